// The HTTPS proxy's CONNECT answer parser on arbitrary bytes: never reads past its input, and a
// success points inside it, just after a blank line, with a 2xx status.
#include "Common/NetI/NetDriverI.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<unsigned char> copy(data, data + size); // exact bounds for the sanitizer
    int body = -1;
    int r = Common::parseProxyAnswer(copy.data(), static_cast<int>(copy.size()), body);
    if (r < -1 || r > 1) std::abort();
    if (r == 1) {
        if (body < 4 || body > static_cast<int>(size)) std::abort();
        if (std::memcmp(copy.data() + body - 4, "\r\n\r\n", 4) != 0) std::abort();
        if (copy[9] != '2') std::abort();
    }
    return 0;
}
