#include <cstdio>

#include "Router/RouterJson.h"

namespace Common {

// A JSON string of text: quotes, backslashes and control characters escaped.
String jsonQuote(const String& text)
{
    String out("\"");
    int n = 0;
    const char* p = text.getData(n, 0);
    for (int i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof(buf), "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

} // namespace Common
