// Internal: character classes shared by the text parsers.
#pragma once

namespace Common {

// Space, tab, CR or LF.
inline bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace Common
