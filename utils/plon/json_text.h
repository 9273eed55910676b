// Text pasted between the quotes of printed JSON: json_o::escape's escapes,
// and the other control bytes as \u00XX, so that a strict reader takes it.
// Ordinary text passes unchanged.
#pragma once

#include <cstdint>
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

// The text between the quotes of a value that appendJsonText (or any strict
// writer) wrote: json_o::unescape's rules, and \uXXXX (a surrogate pair
// joined) as UTF-8. A \u that is not four hex digits, or a lone surrogate,
// reads as json_o::unescape reads it.
inline std::string readJsonText(const std::string &text)
{
    auto hex4 = [&](size_t at, uint32_t &v) {
        if (at + 4 > text.size())
            return false;
        v = 0;
        for (size_t k = at; k < at + 4; ++k) {
            const char c = text[k];
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0)
                return false;
            v = v << 4 | static_cast<uint32_t>(d);
        }
        return true;
    };
    auto put = [](std::string &out, uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    };
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\')
            continue;
        if (i + 1 < text.size() && text[i + 1] == 'u') {
            uint32_t v = 0, low = 0;
            if (hex4(i + 2, v)) {
                size_t used = 6;
                bool ok = v < 0xD800 || v > 0xDFFF;
                if (v >= 0xD800 && v <= 0xDBFF && i + 7 < text.size() && text[i + 6] == '\\' &&
                    text[i + 7] == 'u' && hex4(i + 8, low) && low >= 0xDC00 && low <= 0xDFFF) {
                    v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
                    used = 12;
                    ok = true;
                }
                if (ok) {
                    out += json_o::unescape(text.substr(from, i - from));
                    put(out, v);
                    from = i + used;
                    i += used - 1;
                    continue;
                }
            }
        }
        ++i;   // the escaped character is never a backslash that starts another escape
    }
    out += json_o::unescape(text.substr(from));
    return out;
}

} // namespace plon
