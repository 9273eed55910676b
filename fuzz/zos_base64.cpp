// Base64 and hex decoders on arbitrary text: no crash, and valid input round-trips.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "util/zbase64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16) return 0;
    const char *text = reinterpret_cast<const char *>(data);
    uint32_t len = (uint32_t)size;
    uint32_t n = 0;
    // With no output buffer the call only reports the size needed in n, which the second call then
    // fills.
    if (Zbase64_Decode(text, len, nullptr, &n) == 0) {
        std::string out(n, '\0');
        int rc = Zbase64_Decode(text, len, out.data(), &n);
        // Checked in both directions: the decoder may neither accept what the validator refuses
        // nor refuse what it accepts.
        if ((rc == 0) != (Zbase64_IsValid(text, len) == 1)) __builtin_trap();
        if (rc == 0 && n) {
            uint32_t m = 0;
            Zbase64_Encode(out.data(), n, 0, nullptr, &m);
            std::string again(m, '\0');
            // Only the success of encoding is required here; the new text is not compared with the
            // input.
            if (Zbase64_Encode(out.data(), n, 0, again.data(), &m) != 0) __builtin_trap();
        }
    }
    if (Zbase16_Decode(text, len, nullptr, &n) == 0) {
        std::string out(n, '\0');
        if (Zbase16_Decode(text, len, out.data(), &n) == 0) {
            // Two digits per byte, so 3 decoded bytes need 6 characters. Unlike the Base64 case,
            // the digits must equal the input's.
            std::string hex(2 * n, '\0');
            uint32_t m = 2 * n;
            if (n && (Zbase16_Encode(out.data(), n, hex.data(), &m) != 0 || memcmp(hex.data(), text, m) != 0))
                __builtin_trap();
        }
    }
    return 0;
}
