// Address texts: the IPv4 and IPv6 decoders on arbitrary text; every decoded IPv6 address
// encodes (both forms) to a text that decodes to the same bytes.
#include "Common/Util.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    unsigned char v4[4], v6[16], back[16];
    ipv4_decode(text.c_str(), v4);
    if (ipv6_decode(text.c_str(), v6) == 0) {
        for (const char* opt : {"", "0", "X", "0X"}) {
            char buf[48];
            int n = ipv6_encode(buf, sizeof(buf), opt, v6);
            if (n <= 0 || n >= 40 || std::strlen(buf) != static_cast<size_t>(n)) std::abort();
            if (ipv6_decode(buf, back) != 0 || std::memcmp(back, v6, 16) != 0) std::abort();
        }
    }
    if (size >= 16) {
        char buf[48];
        if (ipv6_encode(buf, sizeof(buf), "", data) <= 0 || ipv6_decode(buf, back) != 0 || std::memcmp(back, data, 16) != 0)
            std::abort();
    }
    return 0;
}
