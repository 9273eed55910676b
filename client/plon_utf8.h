// The room client's UTF-8 test for nicks, titles and chat texts: well-formed
// sequences of at most four bytes, no overlong form, no surrogate, nothing
// past U+10FFFF, and none of the noncharacters U+FDD0..U+FDEF or U+xxFFFE/F.
// Pure; any thread.
#pragma once

#include <cstddef>

namespace plon {

// True when text[0, length) is such UTF-8; an empty text is.
bool utf8Valid(const char *text, size_t length);

} // namespace plon
