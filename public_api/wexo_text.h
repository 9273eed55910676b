// Text helpers of the public classes (not exported): UTF-8 checks, the white
// space Foundation trims, and RFC 3986 percent-encoding.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace wexo::api {

// Length (1 to 4) of the well-formed UTF-8 sequence at p, 0 when there is none
// (overlong forms, surrogates and code points above U+10FFFF are not).
size_t utf8SequenceLength(const char *p, size_t n);
bool validUtf8(const char *p, size_t n);

// The text without the white space and line breaks at both ends (Unicode's
// separators Z*, U+0009 to U+000D and U+0085).
std::string_view trimWhitespaceAndNewlines(std::string_view text);

// The text, or "(null)" for nil (as a format prints it).
inline const char *textOrNull(const std::optional<std::string> &text)
{
    return text ? text->c_str() : "(null)";
}

// Every byte but the unreserved A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex).
std::string percentEncode(std::string_view text);

} // namespace wexo::api
