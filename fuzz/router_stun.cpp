// STUN address attributes walked over arbitrary messages; every address read is written again
// and reads back the same. The binding-answer reader on the raw bytes.
#include "Router/P2pMessage.h"
#include "Router/RouterNetI.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Common;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 2048) return 0;
    std::vector<unsigned char> raw(data, data + size);
    if (size >= 12) {
        String host;
        int port = 0;
        stunReadBindingResponse(raw.data(), static_cast<int>(raw.size()), raw.data() + size - 12, host, port);
    }
    if (size < 20) return 0;

    // Callers only walk messages whose length field fits what arrived.
    std::vector<unsigned char> m(data, data + size);
    int msgLen = (m[2] << 8) | m[3];
    if (20 + msgLen > static_cast<int>(size)) {
        msgLen = static_cast<int>(size) - 20;
        m[2] = static_cast<unsigned char>(msgLen >> 8);
        m[3] = static_cast<unsigned char>(msgLen);
    }
    int offset = 20;
    while (offset + 4 <= 20 + msgLen) {
        int type = -1, port = -1;
        char text[kStunTextSize] = "";
        const int before = offset;
        if (stun_decode(m.data(), offset, type, text, port) != 0) {
            if (offset != before) std::abort();
            break;
        }
        if (offset <= before) std::abort();
        if (std::strlen(text) >= static_cast<size_t>(kStunTextSize)) std::abort();
        if (type == STUN_ATTR_MAPPED_ADDRESS || type == STUN_ATTR_XOR_MAPPED_ADDRESS || type == STUN_ATTR_RESPONSE_ORIGIN) {
            // Written into a fresh message with the same transaction id, it reads the same.
            unsigned char out[64] = {};
            std::memcpy(out, m.data(), 20);
            int at = 20;
            if (stun_encode(out, at, type, text, port) != 0) std::abort();
            int t2 = -1, p2 = -1;
            char text2[kStunTextSize] = "";
            int back = 20;
            if (stun_decode(out, back, t2, text2, p2) != 0 || back != at) std::abort();
            if (t2 != type || p2 != port || std::strcmp(text, text2) != 0) std::abort();
        }
    }
    return 0;
}
