#include "client/plon_utf8.h"

#include <cstdint>
#include <cstring>

namespace plon {

bool utf8Valid(const char *text, size_t length)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    size_t i = 0;
    while (i < length) {
        // Runs of ASCII go eight bytes at a time.
        while (length - i >= 8) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            if (w & 0x8080808080808080ull)
                break;
            i += 8;
        }
        if (i >= length)
            break;
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t more;
        uint32_t cp;
        if (b >= 0xC2 && b <= 0xDF) {
            more = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            more = 2;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF7) {
            more = 3;
            cp = b & 0x07;
        } else {
            return false;   // C0, C1, a continuation byte or F8..FF in lead position
        }
        if (length - i <= more)
            return false;
        for (size_t k = 1; k <= more; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (more >= 2) {
            if ((more == 2 && cp < 0x800) || (more == 3 && cp < 0x10000))
                return false;
            if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF || (cp & 0xFFFE) == 0xFFFE ||
                (cp >= 0xFDD0 && cp <= 0xFDEF))
                return false;
        }
        i += more + 1;
    }
    return true;
}

} // namespace plon
