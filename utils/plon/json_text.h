// Text pasted between the quotes of printed JSON: json_o::escape's escapes,
// and the other control bytes as \u00XX, so that a strict reader takes it.
// Ordinary text passes unchanged.
#pragma once

#include <string>

#include "utils/plon/plon_json.h"

namespace plon {

inline void appendJsonText(const std::string &text, std::string &out)
{
    static const char kHex[] = "0123456789abcdef";
    for (const char c : json_o::escape(text)) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20) {
            out += "\\u00";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
}

} // namespace plon
