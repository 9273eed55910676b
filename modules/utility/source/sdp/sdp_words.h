// Words and numbers inside one attribute of the SDP reader's record, for the
// channels' description readers. Nothing is copied: the pieces point into the
// attribute, and every step is checked against its end. Stateless.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/utility/source/sdp/sdp_parser.h"

namespace ruvedor::sdp_words {

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Words of one attribute, not NUL-terminated, read from a cursor.
struct Words {
    const char* p;
    const char* end;

    // The next blank-separated word; false at the end.
    bool next(sdp_text& word)
    {
        while (p < end && isBlank(*p))
            ++p;
        if (p == end)
            return false;
        const char* start = p;
        while (p < end && !isBlank(*p))
            ++p;
        word.ptr = start;
        word.len = static_cast<uint32_t>(p - start);
        return true;
    }
};

inline bool equals(const sdp_text& t, const char* s)
{
    const size_t n = std::strlen(s);
    return t.len == n && std::memcmp(t.ptr, s, n) == 0;
}

inline bool startsWith(const sdp_text& t, const char* s)
{
    const size_t n = std::strlen(s);
    return t.len >= n && std::memcmp(t.ptr, s, n) == 0;
}

// A number in C notation (decimal, 0 octal, 0x hexadecimal) covering all of
// [p, end); false for anything else or a value past 32 bits.
inline bool parseNumber(const char* p, const char* end, int64_t& value)
{
    if (p == end || end - p > 32 || !std::isdigit(static_cast<unsigned char>(*p)))
        return false;
    char text[40];
    std::memcpy(text, p, static_cast<size_t>(end - p));
    text[end - p] = '\0';
    char* stop = nullptr;
    const unsigned long long v = std::strtoull(text, &stop, 0);
    if (*stop != '\0' || v > 0xFFFFFFFFull)
        return false;
    value = static_cast<int64_t>(v);
    return true;
}

inline bool parseNumber(const sdp_text& word, int64_t& value)
{
    return parseNumber(word.ptr, word.ptr + word.len, value);
}

// Words after the attribute's first ':'.
inline Words afterColon(const sdp_text& attr)
{
    const char* end = attr.ptr + attr.len;
    const char* colon = static_cast<const char*>(std::memchr(attr.ptr, ':', attr.len));
    return Words{colon ? colon + 1 : end, end};
}

// The header-extension type (1 to 9) whose extmap URI is `uri`, or -1.
inline int extensionType(const sdp_text& uri)
{
    for (int type = 1; type <= 9; ++type) {
        const char* known = RtpRtcp::RTPExtensionURI(static_cast<RTPExtensionType>(type));
        if (known && *known && equals(uri, known))
            return type;
    }
    return -1;
}

} // namespace ruvedor::sdp_words
