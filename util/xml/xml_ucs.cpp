/* Byte classes and the scanners and checkers of the two action tables. One
 * implementation serves both encodings; the UTF-8 flag decides what a byte
 * from 0x80 up means (US-ASCII: it ends every run). */
#include "util/xml/xml_ucs.h"

#include <string.h>

namespace {

constexpr bool inSet(int c, const char* set)
{
    for (; *set; ++set) {
        if (*set == c) {
            return true;
        }
    }
    return false;
}

constexpr uint32_t byteClass(int c)
{
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool digit = c >= '0' && c <= '9';
    uint32_t v = 0;
    if (c == 9 || c == 10 || c == 13 || c == 32) v |= XML_CLS_S;
    if (digit) v |= XML_CLS_DIGIT;
    if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) v |= XML_CLS_HEX;
    if (letter) v |= XML_CLS_LETTER;
    if (c == 10 || c == 13 || c == 32 || (c != 0 && inSet(c, "-()+,./:=?;!*#@$_%"))) v |= XML_CLS_PUBID;
    if (c != 0 && inSet(c, "-._")) v |= XML_CLS_ENC;
    if (c >= 1 && c <= 127 && !letter && !digit && !inSet(c, "\"%&'<")) v |= XML_CLS_OTHER;
    if (c == '<') v |= XML_CLS_LT;
    if (c == '%') v |= XML_CLS_PERCENT;
    if (c == '\'') v |= XML_CLS_APOS;
    if (c == '"') v |= XML_CLS_QUOT;
    if (c == '&') v |= XML_CLS_AMP;
    if (c == ':' || c == '_') v |= XML_CLS_NAME_START;
    if (c != 0 && inSet(c, "-.:_")) v |= XML_CLS_NAME;
    if (c != 0 && inSet(c, "-._")) v |= XML_CLS_NCNAME;
    return v;
}

} // namespace

#define XML_C4(n) byteClass(n), byteClass((n) + 1), byteClass((n) + 2), byteClass((n) + 3)
#define XML_C16(n) XML_C4(n), XML_C4((n) + 4), XML_C4((n) + 8), XML_C4((n) + 12)
#define XML_C64(n) XML_C16(n), XML_C16((n) + 16), XML_C16((n) + 32), XML_C16((n) + 48)

extern "C" const uint32_t g_aiXmlUcsAsciiTable[256] = {
    XML_C64(0), XML_C64(64), XML_C64(128), XML_C64(192)};

namespace {

/* What a multi-byte UTF-8 character must be to join a run. */
enum Multi { MB_NONE, MB_NAME, MB_LETTER, MB_TEXT };

inline uint32_t avail(const XML_SCAN* s)
{
    return s->iRemain - s->iScanned;
}

/* Length of the UTF-8 sequence at p (p[0] >= 0x80) and its code point; 0 when
 * the lead byte is none or the sequence is cut or broken. */
uint32_t utf8Seq(const uint8_t* p, uint32_t n, uint32_t* cp)
{
    const uint8_t b = p[0];
    uint32_t len;
    uint32_t v;
    if ((b & 0xE0) == 0xC0) {
        len = 2; v = b & 0x1Fu;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3; v = b & 0x0Fu;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4; v = b & 0x07u;
    } else if ((b & 0xFC) == 0xF8) {
        len = 5; v = b & 0x03u;
    } else if ((b & 0xFE) == 0xFC) {
        len = 6; v = b & 0x01u;
    } else {
        return 0;
    }
    if (len > n) {
        return 0;
    }
    for (uint32_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            return 0;
        }
        v = (v << 6) | (p[i] & 0x3Fu);
    }
    *cp = v;
    return len;
}

/* Length of the multi-byte character at p (p[0] >= 0x80) when it belongs to
 * the run, else 0. */
uint32_t multiLen(bool utf8, const uint8_t* p, uint32_t n, Multi mb)
{
    if (!utf8 || mb == MB_NONE) {
        return 0;
    }
    uint32_t cp = 0;
    const uint32_t len = utf8Seq(p, n, &cp);
    if (len == 0) {
        return 0;
    }
    bool ok = false;
    switch (mb) {
    case MB_NAME:
        ok = cp >= 1 && cp <= 0xFFFE && Xml_UcsIsNameChr(cp);
        break;
    case MB_LETTER:
        ok = cp >= 1 && cp <= 0xFFFE && Xml_UcsIsLetter(cp);
        break;
    case MB_TEXT:
        ok = cp != 0;
        break;
    case MB_NONE:
        break;
    }
    return ok ? len : 0;
}

/* Length of the character at p when it belongs to the run, else 0. ASCII,
 * nearly every byte of real documents, is decided here without a call. */
inline uint32_t chrLen(bool utf8, const uint8_t* p, uint32_t n, uint32_t mask, Multi mb)
{
    const uint8_t b = p[0];
    if (b < 0x80) {
        return (g_aiXmlUcsAsciiTable[b] & mask) ? 1 : 0;
    }
    return multiLen(utf8, p, n, mb);
}

uint32_t runLen(bool utf8, const uint8_t* p, uint32_t n, uint32_t mask, Multi mb)
{
    uint32_t i = 0;
    while (i < n) {
        const uint32_t l = chrLen(utf8, p + i, n - i, mask, mb);
        if (l == 0) {
            break;
        }
        i += l;
    }
    return i;
}

/* A name: one name-start character, then name characters. */
uint32_t nameLen(bool utf8, const uint8_t* p, uint32_t n)
{
    if (n == 0) {
        return 0;
    }
    const uint32_t first = chrLen(utf8, p, n, XML_MASK_NAME_START, MB_LETTER);
    if (first == 0) {
        return 0;
    }
    return first + runLen(utf8, p + first, n - first, XML_MASK_NAME_CHR, MB_NAME);
}

/* The scanned run grows by len; 1 when it did. */
uint32_t scanned(XML_SCAN* s, uint32_t len)
{
    if (len == 0) {
        return 0;
    }
    s->pucCur += len;
    s->iScanned += len;
    return 1;
}

/* Consumes len bytes at the cursor (and the scanned run before it). */
void consume(XML_SCAN* s, uint32_t len)
{
    s->pucCur += len;
    s->iRemain -= s->iScanned + len;
    s->iScanned = 0;
    s->pucTkn = s->pucCur;
}

bool startsWith(const XML_SCAN* s, const char* lit, uint32_t len)
{
    return avail(s) >= len && memcmp(s->pucCur, lit, len) == 0;
}

#define UCS_LIT(s, lit) startsWith((s), (lit), sizeof(lit) - 1)

/* Length of a reference after its "&" (p), up to and including ";", plus one
 * for the "&"; 0 when malformed. */
uint32_t refLen(const uint8_t* p, uint32_t n)
{
    uint32_t j;
    if (n >= 1 && p[0] == '#') {
        if (n >= 2 && p[1] == 'x') {
            j = 2 + runLen(false, p + 2, n - 2, XML_CLS_DIGIT | XML_CLS_HEX, MB_NONE);
        } else {
            j = 1 + runLen(false, p + 1, n - 1, XML_CLS_DIGIT, MB_NONE);
        }
    } else {
        j = nameLen(true, p, n);
        if (j == 0) {
            return 0;
        }
    }
    if (j >= n || p[j] != ';') {
        return 0;
    }
    return j + 2;
}

/* Text up to a terminator, never taking the last `keep` bytes of the input. */
uint32_t textUntil(bool utf8, XML_SCAN* s, const char* stop, uint32_t stopLen, uint32_t keep)
{
    const uint8_t* p = s->pucCur;
    const uint32_t n = avail(s);
    if (n <= keep) {
        return 0;
    }
    const uint32_t limit = n - keep;
    uint32_t i = 0;
    while (i < limit) {
        if (p[i] == static_cast<uint8_t>(stop[0]) && n - i >= stopLen && memcmp(p + i, stop, stopLen) == 0) {
            break;
        }
        const uint32_t l = chrLen(utf8, p + i, n - i, XML_MASK_CHR, MB_TEXT);
        if (l == 0 || i + l > limit) {
            break;
        }
        i += l;
    }
    return scanned(s, i);
}

uint32_t isS(bool utf8, XML_SCAN* s)
{
    return scanned(s, runLen(utf8, s->pucCur, avail(s), XML_CLS_S, MB_NONE));
}

uint32_t isNameChrStr(bool utf8, XML_SCAN* s)
{
    return scanned(s, runLen(utf8, s->pucCur, avail(s), XML_MASK_NAME_CHR, MB_NAME));
}

uint32_t isEq(bool utf8, XML_SCAN* s)
{
    consume(s, runLen(utf8, s->pucCur, avail(s), XML_CLS_S, MB_NONE));
    if (avail(s) == 0 || *s->pucCur != '=') {
        return 0;
    }
    consume(s, 1);
    consume(s, runLen(utf8, s->pucCur, avail(s), XML_CLS_S, MB_NONE));
    return 1;
}

uint32_t isEncNameStr(bool utf8, XML_SCAN* s)
{
    const uint32_t n = avail(s);
    if (n == 0 || !(g_aiXmlUcsAsciiTable[*s->pucCur] & XML_MASK_ENC_FIRST)) {
        return 0;
    }
    return scanned(s, 1 + runLen(utf8, s->pucCur + 1, n - 1, XML_MASK_ENC, MB_NONE));
}

uint32_t isYesnoStr(bool, XML_SCAN* s)
{
    if (UCS_LIT(s, "yes")) {
        return scanned(s, 3);
    }
    if (UCS_LIT(s, "no")) {
        return scanned(s, 2);
    }
    return 0;
}

uint32_t isPubStr(bool utf8, XML_SCAN* s, uint8_t q)
{
    const uint32_t mask = q == XML_QUOTE_DOUBLE ? XML_MASK_PUB_QUOT : XML_MASK_PUB_APOS;
    return scanned(s, runLen(utf8, s->pucCur, avail(s), mask, MB_NONE));
}

uint32_t isSysStr(bool utf8, XML_SCAN* s)
{
    const bool dq = s->pucCur > s->pucBase && s->pucCur[-1] == '"';
    const uint32_t mask = dq ? XML_MASK_SYS_QUOT : XML_MASK_SYS_APOS;
    return scanned(s, runLen(utf8, s->pucCur, avail(s), mask, MB_TEXT));
}

uint32_t isEvStr(bool utf8, XML_SCAN* s, uint8_t q)
{
    const uint32_t mask = q == XML_QUOTE_DOUBLE ? XML_MASK_EV_QUOT : XML_MASK_EV_APOS;
    return scanned(s, runLen(utf8, s->pucCur, avail(s), mask, MB_TEXT));
}

uint32_t isAvStr(bool utf8, XML_SCAN* s, uint8_t q)
{
    const uint32_t mask = q == XML_QUOTE_DOUBLE ? XML_MASK_AV_QUOT : XML_MASK_AV_APOS;
    return scanned(s, runLen(utf8, s->pucCur, avail(s), mask, MB_TEXT));
}

uint32_t isDigitStr(bool utf8, XML_SCAN* s)
{
    return scanned(s, runLen(utf8, s->pucCur, avail(s), XML_CLS_DIGIT, MB_NONE));
}

uint32_t isXDigitStr(bool utf8, XML_SCAN* s)
{
    return scanned(s, runLen(utf8, s->pucCur, avail(s), XML_CLS_DIGIT | XML_CLS_HEX, MB_NONE));
}

uint32_t isNameStr(bool utf8, XML_SCAN* s)
{
    return scanned(s, nameLen(utf8, s->pucCur, avail(s)));
}

uint32_t isNcNameStr(bool utf8, XML_SCAN* s)
{
    return scanned(s, runLen(utf8, s->pucCur, avail(s), XML_MASK_NCNAME_CHR, MB_NAME));
}

uint32_t isCDataStr(bool utf8, XML_SCAN* s)
{
    return textUntil(utf8, s, "]]>", 3, 2);
}

uint32_t isMiscStart(bool, XML_SCAN* s)
{
    if (avail(s) >= 1 && (g_aiXmlUcsAsciiTable[*s->pucCur] & XML_CLS_S)) {
        return 1;
    }
    return (UCS_LIT(s, "<!--") || UCS_LIT(s, "<?")) ? 1 : 0;
}

uint32_t isCommentStr(bool utf8, XML_SCAN* s)
{
    return textUntil(utf8, s, "--", 2, 2);
}

uint32_t isChrDataStr(bool utf8, XML_SCAN* s)
{
    const uint8_t* p = s->pucCur;
    const uint32_t n = avail(s);
    if (n <= 2) {
        return 0;
    }
    const uint32_t limit = n - 2;
    uint32_t i = 0;
    while (i < limit) {
        const uint8_t b = p[i];
        if (b == '<' || (b == ']' && n - i >= 3 && p[i + 1] == ']' && p[i + 2] == '>')) {
            break;
        }
        if (b == '&') {
            if (!s->bRefInText) {
                break;
            }
            const uint32_t l = refLen(p + i + 1, n - i - 1);
            if (l == 0 || i + l > limit) {
                break;
            }
            i += l;
            continue;
        }
        const uint32_t l = chrLen(utf8, p + i, n - i, XML_MASK_CHR, MB_TEXT);
        if (l == 0 || i + l > limit) {
            break;
        }
        i += l;
    }
    return scanned(s, i);
}

uint32_t isPiTargetStr(bool utf8, XML_SCAN* s)
{
    const uint8_t* p = s->pucCur;
    const uint32_t len = nameLen(utf8, p, avail(s));
    if (len == 3 && (p[0] | 0x20) == 'x' && (p[1] | 0x20) == 'm' && (p[2] | 0x20) == 'l') {
        return 0;
    }
    return scanned(s, len);
}

uint32_t isPiStr(bool utf8, XML_SCAN* s)
{
    return textUntil(utf8, s, "?>", 2, 1);
}

uint32_t chkAsciiChr(bool, XML_SCAN* s, uint8_t c)
{
    if (avail(s) >= 1 && *s->pucCur == c) {
        consume(s, 1);
        return 0;
    }
    return 1;
}

uint32_t chkAsciiStr(bool, XML_SCAN* s, const char* lit, uint32_t len)
{
    if (lit == nullptr || !startsWith(s, lit, len)) {
        return 1;
    }
    consume(s, len);
    return 0;
}

uint32_t chkPairType(bool, XML_SCAN* s, uint8_t* t)
{
    if (avail(s) == 0) {
        return 1;
    }
    if (*s->pucCur == '"') {
        *t = XML_QUOTE_DOUBLE;
    } else if (*s->pucCur == '\'') {
        *t = XML_QUOTE_SINGLE;
    } else {
        return 1;
    }
    consume(s, 1);
    return 0;
}

uint32_t chkMiscType(bool, XML_SCAN* s, uint8_t* t)
{
    if (UCS_LIT(s, "<!--")) {
        *t = 0;
        consume(s, 4);
    } else if (UCS_LIT(s, "<?")) {
        *t = 1;
        consume(s, 2);
    } else if (avail(s) >= 1 && (g_aiXmlUcsAsciiTable[*s->pucCur] & XML_CLS_S)) {
        *t = 2;
        consume(s, 1);
    } else {
        return 1;
    }
    return 0;
}

struct Word {
    const char* text;
    uint32_t len;
    uint8_t code;
};

/* First matching word of a table (longer words listed first); consumed. */
uint32_t chkWords(XML_SCAN* s, const Word* words, size_t count, uint8_t* t)
{
    for (size_t i = 0; i < count; ++i) {
        if (startsWith(s, words[i].text, words[i].len)) {
            *t = words[i].code;
            consume(s, words[i].len);
            return 0;
        }
    }
    return 1;
}

#define XML_WORD(w, c) {w, sizeof(w) - 1, c}

uint32_t chkMarkDeclType(bool, XML_SCAN* s, uint8_t* t)
{
    static const Word words[] = {
        XML_WORD("<!ELEMENT", 0), XML_WORD("<!ATTLIST", 1), XML_WORD("<!ENTITY", 2),
        XML_WORD("<!NOTATION", 3), XML_WORD("<?", 4), XML_WORD("<!--", 5)};
    return chkWords(s, words, sizeof(words) / sizeof(words[0]), t);
}

uint32_t chkItemType(bool utf8, XML_SCAN* s, uint8_t* t)
{
    const uint32_t n = avail(s);
    if (n == 0) {
        return 1;
    }
    const uint8_t* p = s->pucCur;
    if (g_aiXmlUcsAsciiTable[p[0]] & XML_CLS_S) {
        isS(utf8, s);
        *t = XML_CITEM_S;
        return 0;
    }
    if (p[0] == '<') {
        if (n >= 2 && p[1] != '!' && p[1] != '/' && p[1] != '?') {
            *t = XML_CITEM_ELEM;
            return 0;
        }
        if (UCS_LIT(s, "<!--")) {
            *t = XML_CITEM_COMMENT;
            consume(s, 4);
        } else if (UCS_LIT(s, "<![CDATA[")) {
            *t = XML_CITEM_CDSECT;
            consume(s, 9);
        } else if (UCS_LIT(s, "<?")) {
            *t = XML_CITEM_PI;
            consume(s, 2);
        } else {
            return 1;
        }
        return 0;
    }
    if (p[0] == '&' && !s->bRefInText) {
        *t = XML_CITEM_REF;
        consume(s, 1);
        return 0;
    }
    *t = XML_CITEM_CHRDATA;
    return 0;
}

uint32_t chkAttTypeType(bool, XML_SCAN* s, uint8_t* t)
{
    static const Word words[] = {
        XML_WORD("CDATA", 0),    XML_WORD("IDREFS", 3),   XML_WORD("IDREF", 2),
        XML_WORD("ID", 1),       XML_WORD("ENTITY", 4),   XML_WORD("ENTITIES", 5),
        XML_WORD("NMTOKENS", 7), XML_WORD("NMTOKEN", 6),  XML_WORD("NOTATION", 8)};
    if (avail(s) >= 1 && *s->pucCur == '(') {
        *t = 9;
        return 0;
    }
    return chkWords(s, words, sizeof(words) / sizeof(words[0]), t);
}

uint32_t chkContentSpecType(bool, XML_SCAN* s, uint8_t* t)
{
    static const Word words[] = {XML_WORD("EMPTY", 0), XML_WORD("ANY", 1)};
    if (chkWords(s, words, 2, t) == 0) {
        return 0;
    }
    const uint32_t n = avail(s);
    const uint8_t* p = s->pucCur;
    if (n == 0 || p[0] != '(') {
        return 1;
    }
    const uint32_t ws = runLen(false, p + 1, n - 1, XML_CLS_S, MB_NONE);
    if (n - 1 - ws >= 7 && memcmp(p + 1 + ws, "#PCDATA", 7) == 0) {
        *t = 2;
        consume(s, 1 + ws + 7);
        return 0;
    }
    *t = 3;
    return 0;
}

uint32_t chkChildSymType(bool, XML_SCAN* s, uint8_t* t)
{
    if (avail(s) == 0) {
        return 1;
    }
    switch (*s->pucCur) {
    case '?': *t = 0; break;
    case '*': *t = 1; break;
    case '+': *t = 2; break;
    default: return 1;
    }
    consume(s, 1);
    return 0;
}

uint32_t chkDftDeclType(bool, XML_SCAN* s, uint8_t* t)
{
    if (UCS_LIT(s, "#REQUIRED")) {
        *t = 0;
        consume(s, 9);
    } else if (UCS_LIT(s, "#IMPLIED")) {
        *t = 1;
        consume(s, 8);
    } else if (UCS_LIT(s, "#FIXED") || (avail(s) >= 1 && (*s->pucCur == '"' || *s->pucCur == '\''))) {
        *t = 2;
    } else {
        return 1;
    }
    return 0;
}

} // namespace

#define XML_DEFINE_ACTION_OPS(ENC, UTF8)                                                                  \
    extern "C" uint32_t Xml_##ENC##IsS(XML_SCAN* s) { return isS(UTF8, s); }                            \
    extern "C" uint32_t Xml_##ENC##IsNameChrStr(XML_SCAN* s) { return isNameChrStr(UTF8, s); }          \
    extern "C" uint32_t Xml_##ENC##IsEq(XML_SCAN* s) { return isEq(UTF8, s); }                          \
    extern "C" uint32_t Xml_##ENC##IsEncNameStr(XML_SCAN* s) { return isEncNameStr(UTF8, s); }          \
    extern "C" uint32_t Xml_##ENC##IsYesnoStr(XML_SCAN* s) { return isYesnoStr(UTF8, s); }              \
    extern "C" uint32_t Xml_##ENC##IsPubStr(XML_SCAN* s, uint8_t q) { return isPubStr(UTF8, s, q); }    \
    extern "C" uint32_t Xml_##ENC##IsSysStr(XML_SCAN* s) { return isSysStr(UTF8, s); }                  \
    extern "C" uint32_t Xml_##ENC##IsEvStr(XML_SCAN* s, uint8_t q) { return isEvStr(UTF8, s, q); }      \
    extern "C" uint32_t Xml_##ENC##IsAvStr(XML_SCAN* s, uint8_t q) { return isAvStr(UTF8, s, q); }      \
    extern "C" uint32_t Xml_##ENC##IsDigitStr(XML_SCAN* s) { return isDigitStr(UTF8, s); }              \
    extern "C" uint32_t Xml_##ENC##IsXDigitStr(XML_SCAN* s) { return isXDigitStr(UTF8, s); }            \
    extern "C" uint32_t Xml_##ENC##IsNameStr(XML_SCAN* s) { return isNameStr(UTF8, s); }                \
    extern "C" uint32_t Xml_##ENC##IsNcNameStr(XML_SCAN* s) { return isNcNameStr(UTF8, s); }            \
    extern "C" uint32_t Xml_##ENC##IsCDataStr(XML_SCAN* s) { return isCDataStr(UTF8, s); }              \
    extern "C" uint32_t Xml_##ENC##IsMiscStart(XML_SCAN* s) { return isMiscStart(UTF8, s); }            \
    extern "C" uint32_t Xml_##ENC##IsCommentStr(XML_SCAN* s) { return isCommentStr(UTF8, s); }          \
    extern "C" uint32_t Xml_##ENC##IsChrDataStr(XML_SCAN* s) { return isChrDataStr(UTF8, s); }          \
    extern "C" uint32_t Xml_##ENC##IsPiTargetStr(XML_SCAN* s) { return isPiTargetStr(UTF8, s); }        \
    extern "C" uint32_t Xml_##ENC##IsPiStr(XML_SCAN* s) { return isPiStr(UTF8, s); }                    \
    extern "C" uint32_t Xml_##ENC##ChkAsciiChr(XML_SCAN* s, uint8_t c) { return chkAsciiChr(UTF8, s, c); } \
    extern "C" uint32_t Xml_##ENC##ChkAsciiStr(XML_SCAN* s, const char* p, uint32_t n)                  \
    {                                                                                                     \
        return chkAsciiStr(UTF8, s, p, n);                                                                \
    }                                                                                                     \
    extern "C" uint32_t Xml_##ENC##ChkPairType(XML_SCAN* s, uint8_t* t) { return chkPairType(UTF8, s, t); } \
    extern "C" uint32_t Xml_##ENC##ChkMiscType(XML_SCAN* s, uint8_t* t) { return chkMiscType(UTF8, s, t); } \
    extern "C" uint32_t Xml_##ENC##ChkMarkDeclType(XML_SCAN* s, uint8_t* t)                             \
    {                                                                                                     \
        return chkMarkDeclType(UTF8, s, t);                                                               \
    }                                                                                                     \
    extern "C" uint32_t Xml_##ENC##ChkItemType(XML_SCAN* s, uint8_t* t) { return chkItemType(UTF8, s, t); } \
    extern "C" uint32_t Xml_##ENC##ChkAttTypeType(XML_SCAN* s, uint8_t* t)                              \
    {                                                                                                     \
        return chkAttTypeType(UTF8, s, t);                                                                \
    }                                                                                                     \
    extern "C" uint32_t Xml_##ENC##ChkContentSpecType(XML_SCAN* s, uint8_t* t)                          \
    {                                                                                                     \
        return chkContentSpecType(UTF8, s, t);                                                            \
    }                                                                                                     \
    extern "C" uint32_t Xml_##ENC##ChkChildSymType(XML_SCAN* s, uint8_t* t)                             \
    {                                                                                                     \
        return chkChildSymType(UTF8, s, t);                                                               \
    }                                                                                                     \
    extern "C" uint32_t Xml_##ENC##ChkDftDeclType(XML_SCAN* s, uint8_t* t)                              \
    {                                                                                                     \
        return chkDftDeclType(UTF8, s, t);                                                                \
    }                                                                                                     \
    extern "C" void Xml_##ENC##Init(XML_ACTION* a)                                                       \
    {                                                                                                     \
        if (a == nullptr) {                                                                               \
            return;                                                                                       \
        }                                                                                                 \
        a->pfnIsS = Xml_##ENC##IsS;                                                                       \
        a->pfnIsNameChrStr = Xml_##ENC##IsNameChrStr;                                                     \
        a->pfnIsEq = Xml_##ENC##IsEq;                                                                     \
        a->pfnIsEncNameStr = Xml_##ENC##IsEncNameStr;                                                     \
        a->pfnIsYesnoStr = Xml_##ENC##IsYesnoStr;                                                         \
        a->pfnIsPubStr = Xml_##ENC##IsPubStr;                                                             \
        a->pfnIsSysStr = Xml_##ENC##IsSysStr;                                                             \
        a->pfnIsEvStr = Xml_##ENC##IsEvStr;                                                               \
        a->pfnIsAvStr = Xml_##ENC##IsAvStr;                                                               \
        a->pfnIsDigitStr = Xml_##ENC##IsDigitStr;                                                         \
        a->pfnIsXDigitStr = Xml_##ENC##IsXDigitStr;                                                       \
        a->pfnIsNameStr = Xml_##ENC##IsNameStr;                                                           \
        a->pfnIsNcNameStr = Xml_##ENC##IsNcNameStr;                                                       \
        a->pfnIsCDataStr = Xml_##ENC##IsCDataStr;                                                         \
        a->pfnIsMiscStart = Xml_##ENC##IsMiscStart;                                                       \
        a->pfnIsCommentStr = Xml_##ENC##IsCommentStr;                                                     \
        a->pfnIsChrDataStr = Xml_##ENC##IsChrDataStr;                                                     \
        a->pfnIsPiTargetStr = Xml_##ENC##IsPiTargetStr;                                                   \
        a->pfnIsPiStr = Xml_##ENC##IsPiStr;                                                               \
        a->pfnChkAsciiChr = Xml_##ENC##ChkAsciiChr;                                                       \
        a->pfnChkAsciiStr = Xml_##ENC##ChkAsciiStr;                                                       \
        a->pfnChkPairType = Xml_##ENC##ChkPairType;                                                       \
        a->pfnChkMiscType = Xml_##ENC##ChkMiscType;                                                       \
        a->pfnChkMarkDeclType = Xml_##ENC##ChkMarkDeclType;                                               \
        a->pfnChkItemType = Xml_##ENC##ChkItemType;                                                       \
        a->pfnChkAttTypeType = Xml_##ENC##ChkAttTypeType;                                                 \
        a->pfnChkContentSpecType = Xml_##ENC##ChkContentSpecType;                                         \
        a->pfnChkChildSymType = Xml_##ENC##ChkChildSymType;                                               \
        a->pfnChkDftDeclType = Xml_##ENC##ChkDftDeclType;                                                 \
        a->pfnAddPstChr = nullptr;                                                                        \
        a->pfnAddPstStrN = nullptr;                                                                       \
    }

XML_DEFINE_ACTION_OPS(Ascii, false)
XML_DEFINE_ACTION_OPS(Utf8, true)

extern "C" uint32_t Xml_GetContentRefStr(XML_SCAN* pstScan, const uint8_t** ppucRef, uint32_t* piLen)
{
    if (pstScan == nullptr || pstScan->pucCur == nullptr || pstScan->pucCur == pstScan->pucBase) {
        return 1;
    }
    const uint32_t len = refLen(pstScan->pucCur, avail(pstScan));
    if (len == 0) {
        return 1;
    }
    if (ppucRef != nullptr) {
        *ppucRef = pstScan->pucCur - 1;
    }
    if (piLen != nullptr) {
        *piLen = len;
    }
    return 0;
}

extern "C" void Xml_ResetScannedBuf(XML_SCAN* pstScan)
{
    if (pstScan != nullptr) {
        pstScan->pucCur = pstScan->pucTkn;
        pstScan->iScanned = 0;
    }
}
