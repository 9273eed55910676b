/*
 * Checks and decodes UTF-8 by hand, and trims and percent-encodes text. utf8SequenceLength alone
 * decides what is well formed: validUtf8 advances by its result, and trimming advances through a
 * decoder that relies on it. Nothing is stored, and the trimmed result is a view into the caller's
 * text, valid only as long as that text.
 */
#include "public_api/wexo_text.h"

#include <cstdint>

namespace wexo::api {

size_t utf8SequenceLength(const char *p, size_t n)
{
    if (n == 0)
        return 0;
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    if (u[0] < 0x80)
        return 1;
    size_t len = 0;
    uint32_t cp = 0, min = 0;
    if ((u[0] & 0xE0) == 0xC0) {
        // cp gathers the payload bits and min is the smallest code point that needs this length.
        // Bytes C0 AF give cp 0x2F, below 0x80, so the overlong form is rejected at the end.
        len = 2, cp = u[0] & 0x1Fu, min = 0x80;
    } else if ((u[0] & 0xF0) == 0xE0) {
        len = 3, cp = u[0] & 0x0Fu, min = 0x800;
    } else if ((u[0] & 0xF8) == 0xF0) {
        len = 4, cp = u[0] & 0x07u, min = 0x10000;
    } else {
        // Bytes 80 to BF only continue a sequence, and F8 to FF never start one.
        return 0;
    }
    if (n < len)
        return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((u[i] & 0xC0) != 0x80)
            return 0;
        cp = cp << 6 | (u[i] & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

bool validUtf8(const char *p, size_t n)
{
    size_t i = 0;
    while (i < n) {
        if (static_cast<unsigned char>(p[i]) < 0x80) {
            ++i;
            continue;
        }
        const size_t k = utf8SequenceLength(p + i, n - i);
        if (k == 0)
            return false;
        i += k;
    }
    return true;
}

namespace {

// Code point and length of the sequence at p (a stray byte counts as itself).
uint32_t decodeAt(std::string_view t, size_t i, size_t &len)
{
    len = utf8SequenceLength(t.data() + i, t.size() - i);
    const auto *u = reinterpret_cast<const unsigned char *>(t.data() + i);
    if (len <= 1) {
        // Turns the 0 of a malformed sequence into 1, so the trimming loops advance on every pass.
        len = 1;
        return u[0];
    }
    uint32_t cp = u[0] & (len == 2 ? 0x1Fu : len == 3 ? 0x0Fu : 0x07u);
    for (size_t k = 1; k < len; ++k)
        cp = cp << 6 | (u[k] & 0x3Fu);
    return cp;
}

bool isSpace(uint32_t cp)
{
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

} // namespace

std::string_view trimWhitespaceAndNewlines(std::string_view text)
{
    size_t begin = 0;
    while (begin < text.size()) {
        size_t len = 0;
        if (!isSpace(decodeAt(text, begin, len)))
            break;
        begin += len;
    }
    // Scans forward and moves end past each non-space character. For " a b " begin is 1 and end is
    // 4, giving "a b"; text of white space alone leaves end at begin, an empty view.
    size_t end = begin;
    for (size_t i = begin; i < text.size();) {
        size_t len = 0;
        const bool space = isSpace(decodeAt(text, i, len));
        i += len;
        if (!space)
            end = i;
    }
    return text.substr(begin, end - begin);
}

std::string percentEncode(std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The unsigned type keeps c >> 4 within 0 to 15 for bytes from 0x80 up: C3 A9 becomes
    // "%C3%A9".
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace wexo::api
