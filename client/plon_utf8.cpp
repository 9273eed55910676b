#include "client/plon_utf8.h"

#include <cstdint>
#include <cstring>

namespace plon {

bool utf8Valid(const char *text, size_t length)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *const end = p + length;
    auto cont = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    while (p < end) {
        // Runs of ASCII go eight bytes at a time.
        while (end - p >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            if (w & 0x8080808080808080ull)
                break;
            p += 8;
        }
        if (p >= end)
            break;
        const unsigned char b = *p;
        if (b < 0x80) {
            ++p;
            continue;
        }
        const size_t left = static_cast<size_t>(end - p);
        // The second byte's range rules out overlong forms, surrogates and code points past
        // U+10FFFF without decoding; the noncharacters are fixed byte patterns.
        if (b >= 0xC2 && b <= 0xDF) {
            if (left < 2 || !cont(p[1]))
                return false;
            p += 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            if (left < 3)
                return false;
            const unsigned char c1 = p[1], c2 = p[2];
            const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
            if (c1 < lo || c1 > hi || !cont(c2))
                return false;
            // U+FDD0..U+FDEF (EF B7 90..AF) and U+FFFE/F (EF BF BE/BF).
            if (b == 0xEF && ((c1 == 0xB7 && c2 >= 0x90 && c2 <= 0xAF) || (c1 == 0xBF && c2 >= 0xBE)))
                return false;
            p += 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            if (left < 4)
                return false;
            const unsigned char c1 = p[1], c2 = p[2], c3 = p[3];
            const unsigned char lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
            if (c1 < lo || c1 > hi || !cont(c2) || !cont(c3))
                return false;
            // U+xFFFE/F of every plane: xxxx1111 10111111 1011111x.
            if ((c1 & 0x0F) == 0x0F && c2 == 0xBF && c3 >= 0xBE)
                return false;
            p += 4;
        } else {
            return false; // C0, C1, a continuation byte, or F5..FF in lead position
        }
    }
    return true;
}

} // namespace plon
