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
    const char *run = text.data();
    const char *const end = run + text.size();
    // Runs of plain bytes go in whole; only the bytes to escape one by one.
    for (const char *p = run; p != end; ++p) {
        const unsigned char u = static_cast<unsigned char>(*p);
        if (u >= 0x20 && u != '"' && u != '\\')
            continue;
        out.append(run, static_cast<size_t>(p - run));
        run = p + 1;
        if (const char *e = json_o::escapeOf(*p)) {
            out.append(e, 2);
        } else {
            out += "\\u00";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    out.append(run, static_cast<size_t>(end - run));
}

} // namespace plon
