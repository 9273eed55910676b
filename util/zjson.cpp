/* JSON library: tree, parser, printers and the compressed form. */
#include "util/zjson.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "util/zbase64.h"
#include "util/zz.h"
#include "zos/zos_cbuf.h"
#include "zos/zos_dbuf.h"
#include "zos/zos_log.h"
#include "zos/zos_mem.h"
#include "zos/zos_walk_ahead.h"

// Turns JSON text into a tree of nodes, lets callers build, query and edit that tree, and prints
// it as plain, formatted or deflated Base64 text. Zjson_Parse hands text that starts with '{' or
// '[' to a recursive parser driven by one Cursor; other text is first Base64-decoded and inflated,
// then goes through the same parser. A node sits in its own Cbuf, and joining a container takes
// two paired steps: attaching that Cbuf to the container's, and linking the node into the child
// list. Printing collects the text in a buffer kept per thread, and the caller's Dbuf or string is
// filled from it once the walk has succeeded.
typedef struct tagZOS_CBUF ZOS_CBUF;
typedef struct tagZOS_DBUF ZOS_DBUF;

#define ZJSON_LOG_ERR(...) Zos_LogNameStr("ZJSON", ZOS_LOG_LEVEL_ERROR, 0, __VA_ARGS__)
#define ZJSON_LOG_FUNC(...) Zos_LogNameStr("ZJSON", ZOS_LOG_LEVEL_FUNC, 0, __VA_ARGS__)
#define ZJSON_LOG_DBG(...) Zos_LogNameStr("ZJSON", ZOS_LOG_LEVEL_DEBUG, 0, __VA_ARGS__)

namespace {

// Nesting limit, loaded by enter() for each container, so a change reaches a parse already under
// way. It is atomic because the setter may run on another thread; relaxed loads are enough since
// no other data depends on the value.
std::atomic<uint32_t> g_maxDepth{ZJSON_DFT_MAX_DEPTH};
// Limit on plain bytes after inflation, not on the compressed input. inflateRaw loads it once per
// call, so one inflation works with one limit throughout.
std::atomic<uint32_t> g_maxInflate{ZJSON_DFT_MAX_INFLATE};

// Expected size for nodes made one at a time, where the later name and value are still unknown.
// The parser passes the estimate of itemExpect instead for members and elements.
constexpr uint32_t kNodeCbufSize = 256;
// With ZJSON_PRINT_COMP_LONG the test is strict: 200 bytes stay plain, 201 are compressed.
constexpr uint32_t kCompressAbove = 200;

/* ---- memory: every node in a Cbuf of its own ---- */

/* Blank node in a new Cbuf, optionally under a parent Cbuf; the expected
 * size sets the Cbuf's bucket size. */
ZJSON* Zjson_Alloc(ZOS_CBUF* parent, uint32_t expect = kNodeCbufSize)
{
    /* Cbuf pieces are 4-byte aligned; the node wants 8. */
    void* first = nullptr;
    // The extra 4 bytes pay for the rounding below: a piece at an address ending in 4 moves up by
    // 4 to reach an 8-byte boundary, and the node must still fit behind it.
    ZOS_CBUF* cbuf = Zos_CbufCreateXClrdSmall(parent, expect, sizeof(ZJSON) + 4, &first);
    if (cbuf == nullptr || first == nullptr) {
        ZJSON_LOG_ERR("Alloc allocate buffer.");
        if (cbuf != nullptr) {
            Zos_CbufDelete(cbuf);
        }
        return nullptr;
    }
    // Rounds up to a multiple of 8: 0x1004 + 7 = 0x100b, masked to 0x1008, while 0x1008 stays
    // where it is. The rounded address is not the start of the piece, so the node can't be freed
    // on its own, just together with its Cbuf.
    ZJSON* node = reinterpret_cast<ZJSON*>((reinterpret_cast<uintptr_t>(first) + 7) & ~uintptr_t(7));
    node->pstCbuf = cbuf;
    node->ucType = ZJSON_NULL;
    // Lists link the embedded stLink, not the node, and this back pointer is how every list walk
    // gets from a link to its node. A node without it could not be printed, searched or fetched by
    // index.
    node->stLink.pstOwner = node;
    return node;
}

// Deletes one Cbuf and visits no children: they go along because their Cbufs were attached below
// this one. Null is accepted, which lets the create functions call it after a failed allocation.
void Zjson_Free(ZJSON* node)
{
    if (node != nullptr && node->pstCbuf != nullptr) {
        Zos_CbufDelete(node->pstCbuf);
    }
}

/* Copy of bytes, NUL-terminated, from the node's Cbuf; an empty text is null. */
bool copyStr(ZJSON* node, const char* text, uint32_t len, ZJSON_STR* out)
{
    // Set before anything can fail, so that on an empty text or a failed allocation the caller
    // finds a null pointer with length 0 rather than leftovers.
    out->pcData = nullptr;
    out->iLen = 0;
    if (len == 0) {
        return true;
    }
    char* p = static_cast<char*>(Zos_CbufAlloc(node->pstCbuf, len + 1));
    if (p == nullptr) {
        return false;
    }
    memcpy(p, text, len);
    p[len] = '\0';
    out->pcData = p;
    out->iLen = len;
    return true;
}

// Public constructors start here, with a Cbuf that has no parent until the node is added to a
// container. The parser doesn't use it: it allocates with Zjson_Alloc and sets the type once it
// has seen the first character.
ZJSON* Zjson_Create(ZJSON_TYPE type)
{
    // Relies on ZJSON_NONE being numbered above the types a node can have, so a new type must be
    // placed before it.
    if (type >= ZJSON_NONE) {
        ZJSON_LOG_ERR("Create invalid type %d", type);
        return nullptr;
    }
    ZJSON* node = Zjson_Alloc(nullptr);
    if (node == nullptr) {
        ZJSON_LOG_ERR("Create allocate for %d.", type);
        return nullptr;
    }
    node->ucType = type;
    // The child list shares a union with the scalar values, so it may be set up for these two
    // types alone, and must be before a child is added or counted.
    if (type == ZJSON_OBJECT || type == ZJSON_ARRAY) {
        Zos_DlistCreate(&node->u.stChilds, ZOS_LIST_UNLIMITED);
    }
    return node;
}

/* ---- child lists ---- */

void listAppend(ZJSON* parent, ZJSON* child)
{
    ZJSON_LIST* l = &parent->u.stChilds;
    Zos_DlistInsert(l, l->pstLast, &child->stLink);
}

// Zos_DlistInsert takes the link to insert behind: listAppend passes the last one, and this passes
// the predecessor of the given child.
void listInsertBefore(ZJSON* parent, ZJSON_LINK* before, ZJSON* child)
{
    Zos_DlistInsert(&parent->u.stChilds, before->pstPrev, &child->stLink);
}

void listRemove(ZJSON* parent, ZJSON* child)
{
    Zos_DlistRemove(&parent->u.stChilds, &child->stLink);
    // Clears the old neighbours so that a node handed back to the caller holds no pointers into
    // the list it left.
    child->stLink.pstNext = child->stLink.pstPrev = nullptr;
}

// Walks from the first child, so a loop over all indexes costs quadratic time on long lists. An
// index at or past the count gives null, which Zjson_ArrayAdd takes to mean "append".
ZJSON* childAt(ZJSON* parent, uint32_t index)
{
    if (index >= parent->u.stChilds.iCount) {
        return nullptr;
    }
    ZJSON_LINK* k = ZJSON_LIST_FIRST(&parent->u.stChilds);
    for (uint32_t i = 0; i < index && k != nullptr; ++i) {
        k = k->pstNext;
    }
    return k != nullptr ? k->pstOwner : nullptr;
}

/* First member with exactly that name (names of length 0 never match). */
ZJSON* Zjson_ObjectSearch(ZJSON* obj, const char* name)
{
    const size_t len = strlen(name);
    if (len == 0) {
        return nullptr;
    }
    for (ZJSON_LINK* k = ZJSON_LIST_FIRST(&obj->u.stChilds); k != nullptr; k = k->pstNext) {
        ZJSON* m = k->pstOwner;
        // Lengths are compared first, which rejects most candidates cheaply and also keeps memcmp
        // away from the null pointer of an unnamed node, whose length is 0.
        if (m->stName.iLen == len && memcmp(m->stName.pcData, name, len) == 0) {
            return m;
        }
    }
    return nullptr;
}

/* ---- parser ---- */

/* A string end found by the look-ahead (see itemExpect), kept for the parse. */
struct SeenString {
    const char* at = nullptr; /* first byte after the opening quote */
    uint32_t end = 0;
    bool esc = false;
};

// The unread rest of the input: p and n move together, and the text needs no terminating NUL
// because n is tested before reads. depth counts the containers open around the cursor.
struct Cursor {
    const char* p;
    uint32_t n;
    uint32_t depth;
    SeenString seen[2] = {}; /* a member's name and value */
};

inline bool isWs(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

inline void Zjson_ParseIgnWs(Cursor& c)
{
    while (c.n > 0 && isWs(*c.p)) {
        c.p++;
        c.n--;
    }
}

// Doesn't check k against n; the caller must have made sure that k bytes are left, or n would wrap
// to a huge count.
inline void advance(Cursor& c, uint32_t k)
{
    c.p += k;
    c.n -= k;
}

// Builds the value four bits at a time: "00e9" goes 0, 0, 0xe, 0xe9. The cursor moves only when
// the four digits are good, and both upper and lower case are taken.
bool Zjson_ReadHex(Cursor& c, uint32_t* out)
{
    if (c.n < 4) {
        return false;
    }
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const char h = c.p[i];
        v <<= 4;
        if (h >= '0' && h <= '9') {
            v |= uint32_t(h - '0');
        } else if (h >= 'a' && h <= 'f') {
            v |= uint32_t(h - 'a' + 10);
        } else if (h >= 'A' && h <= 'F') {
            v |= uint32_t(h - 'A' + 10);
        } else {
            return false;
        }
    }
    advance(c, 4);
    *out = v;
    return true;
}

// Writes one to four bytes without a NUL and returns their count. For 0x20AC the three-byte branch
// gives 0xE2 0x82 0xAC: the top 4 bits, then two groups of 6. The caller provides the room.
uint32_t putUtf8(char* o, uint32_t cp)
{
    if (cp < 0x80) {
        o[0] = char(cp);
        return 1;
    }
    if (cp < 0x800) {
        o[0] = char(0xC0 | (cp >> 6));
        o[1] = char(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        o[0] = char(0xE0 | (cp >> 12));
        o[1] = char(0x80 | ((cp >> 6) & 0x3F));
        o[2] = char(0x80 | (cp & 0x3F));
        return 3;
    }
    o[0] = char(0xF0 | (cp >> 18));
    o[1] = char(0x80 | ((cp >> 12) & 0x3F));
    o[2] = char(0x80 | ((cp >> 6) & 0x3F));
    o[3] = char(0x80 | (cp & 0x3F));
    return 4;
}

/* Offset of the closing quote of the string whose text starts at p (just
 * after its opening quote), escapes counted as written; n when it does not
 * end. *esc tells whether the text holds a backslash. */
uint32_t stringEnd(const char* p, uint32_t n, bool* esc)
{
    /* Most names and values are short: a plain loop finds their end sooner
     * than two library scans. */
    const uint32_t shortRun = n < 32 ? n : 32;
    for (uint32_t i = 0; i < shortRun; ++i) {
        if (p[i] == '"') {
            *esc = false;
            return i;
        }
        if (p[i] == '\\') {
            break;
        }
    }
    // Reached when the short loop saw a backslash or ran out of bytes. The second scan is limited
    // to the text before the first quote: if no backslash lies there, that quote is the real end.
    const char* q = static_cast<const char*>(memchr(p, '"', n));
    uint32_t end = q != nullptr ? uint32_t(q - p) : n;
    const char* b = static_cast<const char*>(memchr(p, '\\', end));
    *esc = b != nullptr;
    if (b == nullptr) {
        return end;
    }
    end = uint32_t(b - p);
    while (end < n && p[end] != '"') {
        // Steps over a backslash together with the byte after it, so an escaped quote doesn't end
        // the string: in a\"b" the steps go from 1 to 3 to 4, the closing quote. A backslash as
        // the last byte carries the offset past n, which the return line brings back to n.
        end += (p[end] == '\\') ? 2 : 1;
    }
    return end < n ? end : n;
}

/* The cursor is at the opening quote. Escapes never make the text longer
 * than its source, so the stored text is allocated once, at the source's
 * length. */
bool Zjson_ParseString(ZJSON* node, Cursor& c, ZJSON_STR* out)
{
    advance(c, 1);
    bool esc = false;
    uint32_t end = 0;
    // itemExpect has often scanned this very string already. Results are matched by the address of
    // the text, so an entry left from an earlier item doesn't match: the cursor moves forward only
    // and doesn't come back to that address.
    if (c.seen[0].at == c.p || c.seen[1].at == c.p) {
        const SeenString& k = c.seen[0].at == c.p ? c.seen[0] : c.seen[1];
        end = k.end;
        esc = k.esc;
    } else {
        end = stringEnd(c.p, c.n, &esc);
    }
    // No closing quote in the rest of the input. Testing before the allocation means an
    // unterminated string takes no memory.
    if (end >= c.n) {
        return false;
    }
    // Allocated even for "", so a parsed empty string has a non-null pointer to a NUL, whereas
    // copyStr leaves the pointer null for an empty text.
    char* buf = static_cast<char*>(Zos_CbufAlloc(node->pstCbuf, end + 1));
    if (buf == nullptr) {
        ZJSON_LOG_ERR("ParseString allocate %d", int(end + 1));
        return false;
    }
    uint32_t len = 0;
    // Without escapes the text is copied in one piece and the cursor then stands on the closing
    // quote, so the decoding loop below ends at once.
    if (!esc) {
        memcpy(buf, c.p, end);
        len = end;
        advance(c, end);
    }
    while (c.n > 0 && *c.p != '"') {
        if (*c.p != '\\') {
            /* a run of plain bytes up to the next escape or the closing quote */
            uint32_t k = 1;
            while (k < c.n && c.p[k] != '"' && c.p[k] != '\\') {
                ++k;
            }
            memcpy(buf + len, c.p, k);
            len += k;
            advance(c, k);
            continue;
        }
        if (c.n < 2) {
            return false;
        }
        const char e = c.p[1];
        advance(c, 2);
        switch (e) {
        case '"': case '\\': case '/': buf[len++] = e; break;
        case 'b': buf[len++] = '\b'; break;
        case 'f': buf[len++] = '\f'; break;
        case 'n': buf[len++] = '\n'; break;
        case 'r': buf[len++] = '\r'; break;
        case 't': buf[len++] = '\t'; break;
        case 'u': {
            uint32_t cp = 0;
            if (!Zjson_ReadHex(c, &cp)) {
                return false;
            }
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                uint32_t lo = 0;
                if (c.n < 2 || c.p[0] != '\\' || c.p[1] != 'u') {
                    return false;
                }
                advance(c, 2);
                if (!Zjson_ReadHex(c, &lo) || lo < 0xDC00 || lo > 0xDFFF) {
                    return false;
                }
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            }
            len += putUtf8(buf + len, cp);
            break;
        }
        // An unknown escape is kept as written, backslash included: \q stays two bytes. Printing
        // later escapes that backslash, giving \\q.
        default:
            buf[len++] = '\\';
            buf[len++] = e;
            break;
        }
    }
    if (c.n == 0) {
        return false;
    }
    advance(c, 1);
    buf[len] = '\0';
    out->pcData = buf;
    out->iLen = len;
    return true;
}

// Splits the number into its integer, fraction and exponent digits, then stores an int64 when
// there is neither '.' nor exponent and the value fits, and a double otherwise. The two forms
// share a union, and bInt tells which member is valid.
bool Zjson_ParseNumber(ZJSON* node, Cursor& c)
{
    bool neg = false;
    if (c.n > 0 && *c.p == '-') {
        neg = true;
        advance(c, 1);
    }
    /* Each part's digits are one run of the input: read in place. */
    std::string_view intD, fracD, expD;
    // Extends a view by one byte without copying. This holds because the digits of one part lie
    // next to each other: a sign, '.' or 'e' switches to another part and there is no way back.
    auto grow = [&c](std::string_view& part) {
        part = part.empty() ? std::string_view(c.p, 1) : std::string_view(part.data(), part.size() + 1);
    };
    bool dot = false, exp = false, expNeg = false;
    while (c.n > 0) {
        const char ch = *c.p;
        if (ch >= '0' && ch <= '9') {
            grow(exp ? expD : dot ? fracD : intD);
        } else if (ch == '.') {
            if (dot && !exp) {
                return false;
            }
            if (exp) {
                break; /* a '.' inside the exponent ends the number */
            }
            dot = true;
        } else if (ch == 'e' || ch == 'E') {
            if (exp) {
                return false;
            }
            exp = true;
            if (c.n > 1 && (c.p[1] == '+' || c.p[1] == '-')) {
                expNeg = c.p[1] == '-';
                // Skips the 'e' here and leaves the sign to the common advance at the end of the
                // loop, so "e-5" goes on at the 5.
                advance(c, 1);
            }
        } else {
            break;
        }
        advance(c, 1);
    }
    node->ucType = ZJSON_NUMBER;
    // Nineteen digits are at most 9999999999999999999, which is below 2^64, so the sum can't wrap
    // before it is compared with the limit. Leading zeros count as digits here, and a longer run
    // goes to the double conversion.
    if (!dot && !exp && intD.size() <= 19) {
        uint64_t v = 0;
        for (char d : intD) {
            v = v * 10 + uint64_t(d - '0');
        }
        // Negative numbers reach one further than positive ones: 9223372036854775808 is accepted
        // with a minus sign and becomes a double without it. The negation below is done unsigned,
        // since that value has no positive int64.
        const uint64_t limit = neg ? (uint64_t(1) << 63) : uint64_t(INT64_MAX);
        if (v <= limit) {
            node->u.stNum.bInt = 1;
            node->u.stNum.u.llVal = neg ? int64_t(0 - v) : int64_t(v);
            return true;
        }
    }
    /* "<int>.<frac>e<exp>" for the conversion, on the stack when it fits. */
    const size_t need = intD.size() + fracD.size() + expD.size() + 6;
    char small[128];
    std::string big;
    char* text = small;
    if (need > sizeof(small)) {
        big.resize(need);
        text = big.data();
    }
    size_t len = 0;
    auto put = [&](std::string_view part, char dflt) {
        if (part.empty()) {
            text[len++] = dflt;
        } else {
            memcpy(text + len, part.data(), part.size());
            len += part.size();
        }
    };
    put(intD, '0');
    text[len++] = '.';
    put(fracD, '0');
    text[len++] = 'e';
    if (expNeg) {
        text[len++] = '-';
    }
    put(expD, '0');
    double d = 0;
    // from_chars ignores the locale, unlike strtod, so a '.' is the decimal point whatever the
    // process has set. The number's own sign is kept out of the text and applied to the result.
    const auto r = std::from_chars(text, text + len, d);
    if (r.ec == std::errc::result_out_of_range) {
        /* Too large or too small for a double: the limit it tends to. */
        const bool tiny = expNeg || (intD.find_first_not_of('0') == std::string_view::npos &&
                                     fracD.find_first_not_of('0') == std::string_view::npos);
        d = tiny ? 0.0 : HUGE_VAL;
    } else if (r.ec != std::errc()) {
        return false;
    }
    node->u.stNum.bInt = 0;
    // Remembers that the source used an exponent, so that Zjson_PrintNumber writes the value in
    // scientific form again.
    node->u.stNum.bExp = exp ? 1 : 0;
    node->u.stNum.u.dVal = neg ? -d : d;
    return true;
}

bool Zjson_ParseValue(ZJSON* node, Cursor& c);

// Counts up for one container and leaves the matching decrement to Zjson_ParseValue. A failed
// container doesn't count back down, which is harmless as the failure ends the whole parse. The
// limit protects the stack, because parsing recurses per level.
bool enter(Cursor& c)
{
    if (c.depth >= g_maxDepth.load(std::memory_order_relaxed)) {
        ZJSON_LOG_ERR("Parse nesting deeper than %u.", g_maxDepth.load(std::memory_order_relaxed));
        return false;
    }
    c.depth++;
    return true;
}

/* Arrays and objects share their shape: an opening bracket, members or
 * elements separated by ',' (or by white space alone), a closing bracket. */
struct ContainerText {
    ZJSON_TYPE type;
    char close;
    const char* unexpectedEnd;
    const char* invalidEnd;
    const char* getValue;
};

const ContainerText kArrayText{ZJSON_ARRAY, ']', "ParseArray unexpected end.", "ParseArray invalid end",
                               "ParseArray get value."};
const ContainerText kObjectText{ZJSON_OBJECT, '}', "ParseObject unexpected end.", "ParseObject invalid end",
                                "ParseObject get value."};

/* An object member's name and ':'; false when they are not there. */
bool memberName(ZJSON* item, Cursor& c)
{
    if (*c.p != '"') {
        return false;
    }
    if (!Zjson_ParseString(item, c, &item->stName)) {
        ZJSON_LOG_ERR("ParseObject get name.");
        return false;
    }
    Zjson_ParseIgnWs(c);
    if (c.n == 0 || *c.p != ':') {
        return false;
    }
    advance(c, 1);
    return true;
}

/* Bytes a Cbuf piece of n bytes takes from a bucket: its 4-byte header,
 * 8-byte steps, and a unit that may be skipped to align it. */
constexpr uint32_t pieceBytes(uint32_t n)
{
    return ((n + 4 + 7) & ~7u) + 4;
}

/* Length of the string whose opening quote is at p, escapes counted as
 * written; n when it does not end. The scan is kept for the parse. */
uint32_t quotedLen(const char* p, uint32_t n, SeenString& seen)
{
    seen.at = p + 1;
    seen.end = stringEnd(p + 1, n - 1, &seen.esc);
    return seen.end < n - 1 ? seen.end : n;
}

/* Expected size for the Cbuf of the member or element starting at the
 * cursor: room for the node, its name and a string value in one bucket, so
 * that a short member takes a small bucket and a long one no second bucket.
 * Only a hint: the pieces are allocated as they are parsed. */
uint32_t itemExpect(Cursor& c, bool member)
{
    uint32_t need = pieceBytes(sizeof(ZJSON) + 4);
    const char* p = c.p;
    uint32_t n = c.n;
    if (member) {
        uint32_t len = quotedLen(p, n, c.seen[0]);
        if (len >= n) {
            // The name has no end, so the parse is about to fail and the default size will do.
            return kNodeCbufSize;
        }
        need += pieceBytes(len + 1);
        p += len + 2;
        n -= len + 2;
        // A loose skip that accepts white space and ':' in any order, as it serves an estimate;
        // memberName does the strict check.
        while (n > 0 && (isWs(*p) || *p == ':')) {
            p++;
            n--;
        }
    }
    if (n > 0 && *p == '"') {
        uint32_t len = quotedLen(p, n, c.seen[1]);
        // Longer values are left out, as they could not share a bucket of at most 4096 bytes with
        // the node anyway.
        if (len < n && len < 4096) {
            need += pieceBytes(len + 1);
        }
    }
    /* The bucket is the smallest power of two above half the expected size
     * plus 31 (at least 32, at most 4096): p - 31 asks for p. */
    uint32_t bucket = 128;
    // With need = 200 the size goes from 128 to 256 and 225 is returned. Starting at 128 keeps
    // small items from asking for less.
    while (bucket < need && bucket < 4096) {
        bucket <<= 1;
    }
    return bucket - 31;
}

// Reads children until the closing bracket, starting with the cursor on the opening one. On
// failure it leaves the children read so far in place; whoever owns the container frees it, and
// they go with it.
bool parseContainer(ZJSON* node, Cursor& c, const ContainerText& t)
{
    node->ucType = t.type;
    Zos_DlistCreate(&node->u.stChilds, ZOS_LIST_UNLIMITED);
    advance(c, 1);
    Zjson_ParseIgnWs(c);
    if (c.n == 0) {
        ZJSON_LOG_ERR("%s", t.unexpectedEnd);
        return false;
    }
    if (*c.p == t.close) {
        advance(c, 1);
        return true;
    }
    // Each round starts with at least one byte left and no white space in front. The checks before
    // the loop, after a value and after a comma keep it so, and the read of *c.p below needs it.
    for (;;) {
        if (t.type == ZJSON_OBJECT && *c.p != '"') {
            return false;
        }
        /* Its Cbuf joins the container's at once: a failed item is deleted
         * from there again. */
        ZJSON* item = Zjson_Alloc(node->pstCbuf, itemExpect(c, t.type == ZJSON_OBJECT));
        if (item == nullptr) {
            return false;
        }
        if (t.type == ZJSON_OBJECT && !memberName(item, c)) {
            Zjson_Free(item);
            return false;
        }
        if (!Zjson_ParseValue(item, c)) {
            ZJSON_LOG_ERR("%s", t.getValue);
            Zjson_Free(item);
            return false;
        }
        Zjson_ParseIgnWs(c);
        // Linked only after the value has parsed, so the failure paths above can free the item
        // without leaving a dead link in the list.
        listAppend(node, item);
        if (c.n == 0) {
            ZJSON_LOG_ERR("%s", t.invalidEnd);
            return false;
        }
        if (*c.p == ',') {
            advance(c, 1);
            Zjson_ParseIgnWs(c);
            if (c.n == 0) {
                ZJSON_LOG_ERR("%s", t.unexpectedEnd);
                return false;
            }
        } else if (*c.p == t.close) {
            // Anything other than ',' or the closing bracket falls through to the next round and
            // is read as a further item: [1 2] gives two elements. A comma before the closing
            // bracket fails instead, since a value or name must follow it.
            advance(c, 1);
            return true;
        }
    }
}

bool Zjson_ParseArray(ZJSON* node, Cursor& c)
{
    return parseContainer(node, c, kArrayText);
}

bool Zjson_ParseObject(ZJSON* node, Cursor& c)
{
    return parseContainer(node, c, kObjectText);
}

bool literal(Cursor& c, const char* lit, uint32_t len)
{
    if (c.n < len || memcmp(c.p, lit, len) != 0) {
        return false;
    }
    advance(c, len);
    return true;
}

// Chooses by the first character and fills a node the caller has already allocated, then leaves
// the cursor just behind the value. It and parseContainer call each other, one pair of calls per
// nesting level.
bool Zjson_ParseValue(ZJSON* node, Cursor& c)
{
    Zjson_ParseIgnWs(c);
    if (c.n == 0) {
        return false;
    }
    const char ch = *c.p;
    if (ch == '"') {
        node->ucType = ZJSON_STRING;
        if (!Zjson_ParseString(node, c, &node->u.stStr)) {
            ZJSON_LOG_ERR("ParseValue parse string");
            return false;
        }
        return true;
    }
    if (ch == '{' || ch == '[') {
        if (!enter(c)) {
            return false;
        }
        if (ch == '{' ? !Zjson_ParseObject(node, c) : !Zjson_ParseArray(node, c)) {
            ZJSON_LOG_ERR(ch == '{' ? "ParseValue parse object" : "ParseValue parse array");
            return false;
        }
        // Leaving the container frees its level, so siblings don't add up: [[],[],[]] reaches a
        // depth of 2.
        c.depth--;
        return true;
    }
    if (ch == '-' || (ch >= '0' && ch <= '9')) {
        if (!Zjson_ParseNumber(node, c)) {
            ZJSON_LOG_ERR("ParseValue parse number");
            return false;
        }
        return true;
    }
    if (literal(c, "null", 4)) {
        node->ucType = ZJSON_NULL;
        return true;
    }
    if (literal(c, "true", 4)) {
        node->ucType = ZJSON_BOOL;
        node->u.bBool = 1;
        return true;
    }
    if (literal(c, "false", 5)) {
        node->ucType = ZJSON_BOOL;
        node->u.bBool = 0;
        return true;
    }
    ZJSON_LOG_ERR("ParseValue unknown type for ch %c", ch);
    return false;
}

/* Inflates raw deflate bytes, at most the configured size. */
bool inflateRaw(const uint8_t* in, uint32_t len, std::string& out)
{
    ZZ_STRM strm = Zz_DecompCreate(15, ZZ_FORMAT_RAW);
    if (strm == nullptr) {
        ZJSON_LOG_ERR("ParseC create stream");
        return false;
    }
    const uint32_t limit = g_maxInflate.load(std::memory_order_relaxed);
    // The whole input is handed over at once; the loop then draws the output in pieces of at most
    // 512 bytes until the stream reports its end.
    bool ok = Zz_DecompWrite(strm, in, len) >= 0;
    while (ok) {
        char piece[512];
        uint32_t got = sizeof(piece);
        const int st = Zz_DecompRead(strm, piece, &got);
        if (st < 0) {
            ok = false;
            break;
        }
        // Tested before the piece is appended, so out doesn't grow past the limit however far a
        // small input would expand. Exactly the limit is still accepted.
        if (out.size() + got > limit) {
            ZJSON_LOG_ERR("ParseC inflates past %u bytes.", limit);
            ok = false;
            break;
        }
        out.append(piece, got);
        if (st == ZZ_STATUS_END) {
            break;
        }
        // No output and no end means there is nothing left to wait for; without this exit a
        // truncated stream would loop for good.
        if (got == 0) {
            ok = false; /* the input ended before the stream did */
            break;
        }
    }
    Zz_DecompDelete(strm);
    if (!ok) {
        ZJSON_LOG_ERR("ParseC decompress.");
    }
    return ok;
}

// Undoes Zjson_CompSysStr: Base64, then inflation, then the normal parser. The inner text may be
// any JSON value, even a bare number, because the printer can compress any node. Strings are
// copied into node Cbufs while parsing, so the local buffers may vanish on return.
ZJSON* Zjson_ParseC(ZOS_CBUF* parent, const char* text, uint32_t len)
{
    // Base64 codes three bytes as four characters, so a padded text has a length divisible by 4;
    // other lengths are refused before anything is allocated.
    if (len == 0 || len % 4 != 0) {
        ZJSON_LOG_ERR("ParseC invalid length %d.", int(len));
        return nullptr;
    }
    ZJSON* root = Zjson_Alloc(parent);
    if (root == nullptr) {
        return nullptr;
    }
    std::string bin(len, '\0');
    // Goes in as the room in bin and comes back as the number of bytes decoded. The decoded data
    // is shorter than its text, so len bytes are enough.
    uint32_t binLen = len;
    if (Zbase64_Decode(text, len, bin.data(), &binLen) != 0) {
        ZJSON_LOG_ERR("ParseC decode base64.");
        Zjson_Free(root);
        return nullptr;
    }
    std::string plain;
    if (!inflateRaw(reinterpret_cast<const uint8_t*>(bin.data()), binLen, plain)) {
        Zjson_Free(root);
        return nullptr;
    }
    Cursor c{plain.data(), uint32_t(plain.size()), 0};
    Zjson_ParseIgnWs(c);
    if (c.n == 0) {
        ZJSON_LOG_ERR("ParseC empty string");
        Zjson_Free(root);
        return nullptr;
    }
    if (!Zjson_ParseValue(root, c)) {
        ZJSON_LOG_ERR("ParseC json");
        Zjson_Free(root);
        return nullptr;
    }
    ZJSON_LOG_FUNC("ParseC <%p> ok", root);
    return root;
}

/* ---- printer ---- */

/* Printed text collects in a buffer the thread keeps from one print to the
 * next (up to kKeepOut bytes), so that a large print neither grows nor
 * faults in a new buffer every time. After kShrinkAfter prints in a row that
 * used less than an eighth of it, a large buffer is let go. A print inside a
 * print gets its own. */
constexpr size_t kKeepOut = size_t(16) << 20;
// Buffers up to this size don't count as underused and stay with the thread.
constexpr size_t kKeepSmall = size_t(64) << 10;
constexpr uint32_t kShrinkAfter = 32;
struct OutScratch {
    char* p = nullptr;
    size_t cap = 0;
    uint32_t underused = 0;
    bool busy = false;
    ~OutScratch() { free(p); }
};
thread_local OutScratch t_out;

struct Out {
    char* base = nullptr;
    char* cur = nullptr;
    char* end = nullptr;
    bool shared;
    bool failed = false;
    // The first Out on a thread borrows the kept buffer and marks it busy; a second one alive at
    // the same time starts empty and owns what it allocates. t_out.p may go stale while the buffer
    // grows, so nobody else may read it until the destructor writes it back.
    Out() : shared(!t_out.busy)
    {
        if (shared) {
            t_out.busy = true;
            base = cur = t_out.p;
            end = base + t_out.cap;
        }
    }
    ~Out()
    {
        if (!shared) {
            free(base);
            return;
        }
        const size_t cap = size_t(end - base);
        // Fullness is judged by the text just printed: with a 1 MiB buffer, a print below 128 KiB
        // counts as underused. One larger print sets the count back to 0.
        if (cap > kKeepSmall && size() < cap / 8) {
            ++t_out.underused;
        } else {
            t_out.underused = 0;
        }
        if (cap > kKeepOut || t_out.underused > kShrinkAfter) {
            free(base);
            base = end = nullptr;
            t_out.underused = 0;
        }
        t_out.p = base;
        t_out.cap = size_t(end - base);
        t_out.busy = false;
    }
    Out(const Out&) = delete;
    Out& operator=(const Out&) = delete;
    size_t size() const { return size_t(cur - base); }
    /* Room for n more bytes; false (and the print fails) when memory runs out. */
    bool room(size_t n) { return size_t(end - cur) >= n || grow(n); }
    // At least doubles the capacity, from 4096 up. With 4000 of 4096 bytes used and 10000 more
    // wanted, 8192 leaves 4192 free, which is too little, so it becomes 16384. cur and end must be
    // set anew because realloc may move the block.
    bool grow(size_t n)
    {
        if (failed) {
            return false;
        }
        const size_t used = size();
        size_t cap = std::max<size_t>(size_t(end - base) * 2, 4096);
        while (cap - used < n) {
            cap *= 2;
        }
        char* p = static_cast<char*>(realloc(base, cap));
        if (p == nullptr) {
            // Stays set: the old block is still valid and owned, later requests to grow fail at
            // once, and Zjson_PrintTree turns the flag into a failed print.
            failed = true;
            return false;
        }
        base = p;
        cur = p + used;
        end = p + cap;
        return true;
    }
    void put(char c)
    {
        if (cur != end || grow(1)) {
            *cur++ = c;
        }
    }
    void put(const char* p, size_t n)
    {
        // The zero test also covers the null pointer that an empty name or string carries.
        if (n != 0 && room(n)) {
            memcpy(cur, p, n);
            cur += n;
        }
    }
    template <size_t N>
    void put(const char (&lit)[N])
    {
        // N counts the literal's closing NUL, which must not be printed.
        put(lit, N - 1);
    }
    void fill(char c, size_t n)
    {
        if (n != 0 && room(n)) {
            memset(cur, c, n);
            cur += n;
        }
    }
};

/* Bytes that print escaped: control characters, '"', '\\' and '/'. */
struct EscapeTable {
    bool v[256];
    constexpr EscapeTable() : v()
    {
        for (int i = 0; i < 0x20; ++i) {
            v[i] = true;
        }
        v[int('"')] = v[int('\\')] = v[int('/')] = true;
    }
};
constexpr EscapeTable kEscape;

// Copies the plain stretch before an escaped byte in one go, then the escape. For a/b it writes a,
// \/ and b. Bytes from 0x80 up are not in the table, so UTF-8 text passes unchanged.
void Zjson_PrintString(Out& o, const char* p, uint32_t n)
{
    static const char hex[] = "0123456789abcdef";
    o.put('"');
    uint32_t run = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const unsigned char ch = static_cast<unsigned char>(p[i]);
        if (!kEscape.v[ch]) {
            continue;
        }
        o.put(p + run, i - run);
        run = i + 1;
        switch (ch) {
        case '"': o.put("\\\""); break;
        case '\\': o.put("\\\\"); break;
        case '/': o.put("\\/"); break;
        case '\b': o.put("\\b"); break;
        case '\f': o.put("\\f"); break;
        case '\n': o.put("\\n"); break;
        case '\r': o.put("\\r"); break;
        case '\t': o.put("\\t"); break;
        default: {
            /* control characters, the zero byte included */
            const char u[] = {'\\', 'u', '0', '0', hex[ch >> 4], hex[ch & 15]};
            o.put(u, sizeof(u));
            break;
        }
        }
    }
    o.put(p + run, n - run);
    o.put('"');
}

/* Numbers print so that they read back to the same value: integers in full,
 * doubles with six decimals when that is exact enough, else in their
 * shortest exact form; non-finite values have no JSON form and print null. */
void Zjson_PrintNumber(Out& o, const ZJSON* node)
{
    char buf[128];
    if (node->u.stNum.bInt) {
        const auto r = std::to_chars(buf, buf + sizeof(buf), static_cast<long long>(node->u.stNum.u.llVal));
        o.put(buf, size_t(r.ptr - buf));
        return;
    }
    const double d = node->u.stNum.u.dVal;
    if (!std::isfinite(d)) {
        o.put("null");
        return;
    }
    if (node->u.stNum.bExp) {
        const auto r = std::to_chars(buf, buf + sizeof(buf), d, std::chars_format::scientific);
        o.put(buf, size_t(r.ptr - buf));
        return;
    }
    /* Six decimals are exact when the value is a whole number of millionths:
     * print those with integer arithmetic. */
    const double m = d * 1e6;
    if (std::fabs(m) < 0x1p50 && m == std::trunc(m) && m / 1e6 == d) {
        const uint64_t u = uint64_t(std::fabs(m));
        char* q = buf;
        // Taken from the sign bit, not from d < 0, so that negative zero keeps its sign:
        // "-0.000000".
        if (std::signbit(d)) {
            *q++ = '-';
        }
        q = std::to_chars(q, buf + sizeof(buf), u / 1000000u).ptr;
        *q++ = '.';
        uint32_t frac = uint32_t(u % 1000000u);
        // Fills the six digits from the right, so leading zeros of the fraction are written too:
        // 62500 becomes 062500.
        for (int k = 5; k >= 0; --k) {
            q[k] = char('0' + frac % 10u);
            frac /= 10u;
        }
        o.put(buf, size_t(q + 6 - buf));
        return;
    }
    // Very large values don't fit into buf in fixed form and very small ones read back as another
    // number: 1e-7 would print as 0.000000. Both fall through to the shortest form.
    const auto f = std::to_chars(buf, buf + sizeof(buf), d, std::chars_format::fixed, 6);
    if (f.ec == std::errc()) {
        double back = 0;
        std::from_chars(buf, f.ptr, back);
        if (back == d) {
            o.put(buf, size_t(f.ptr - buf));
            return;
        }
    }
    const auto r = std::to_chars(buf, buf + sizeof(buf), d);
    o.put(buf, size_t(r.ptr - buf));
}

/* Large trees print with look-ahead lanes running in front of the printer,
 * each walking one later subtree (a sibling from the outermost list being
 * printed) and fetching its nodes and texts ahead. The output never depends
 * on them. */
struct PrintWalk {
    static void fetch(const ZJSON_LINK* k)
    {
        /* The node around its link (the link sits inside it), both of its lines. */
        const char* n = reinterpret_cast<const char*>(k) - offsetof(ZJSON, stLink);
        __builtin_prefetch(n);
        __builtin_prefetch(n + sizeof(ZJSON) - 1);
    }
    // Reads the node itself, which fetch should have brought in by now, then prefetches its texts.
    // The union is looked at only after the type is known; a scalar leaves *child untouched.
    static bool visit(const ZJSON_LINK* k, const ZJSON_LINK** child)
    {
        const ZJSON* n = k->pstOwner;
        text(n->stName.pcData);
        if (n->ucType == ZJSON_STRING) {
            text(n->u.stStr.pcData);
        } else if (n->ucType == ZJSON_OBJECT || n->ucType == ZJSON_ARRAY) {
            *child = ZJSON_LIST_FIRST(&n->u.stChilds);
        }
        return true;
    }
    static void text(const void* p)
    {
        if (p != nullptr) {
            __builtin_prefetch(p);
        }
    }
};

class LookAhead {
public:
    LookAhead() { lanes_.reset(); }

    /* The printer enters a container: when no list feeds the lanes, its later
     * children do, if the list is long or the print already large (small
     * trees stay in cache and print faster without lanes); a lane already
     * walking this container itself stops. */
    void enter(const ZJSON* container)
    {
        const ZJSON_LINK* first = ZJSON_LIST_FIRST(&container->u.stChilds);
        if (lanes_.feeding() != nullptr || first == nullptr || first->pstNext == nullptr ||
            (container->u.stChilds.iCount < Lanes::kLongList && printed_ < Lanes::kLargeTree)) {
            return;
        }
        lanes_.reach(&container->stLink);
        // Starts with the second child, since the printer is about to take the first itself and a
        // lane there would gain no lead.
        lanes_.feed(first->pstNext);
    }

    /* The printer takes the next node. */
    void step()
    {
        ++printed_;
        lanes_.step();
    }

private:
    using Lanes = ZosWalkAhead<ZJSON_LINK, PrintWalk>;
    Lanes lanes_;
    uint32_t printed_ = 0;
};

// State of one print. The functions return false for a broken node only; lack of memory shows in
// o.failed and has to be checked at the end.
struct Printer {
    Out o;
    LookAhead ahead;
    bool formatted;
    explicit Printer(bool fmt) : formatted(fmt) {}
    bool value(const ZJSON* node, uint32_t depth);
    bool array(const ZJSON* node);
    bool object(const ZJSON* node, uint32_t depth);
};

bool Printer::array(const ZJSON* node)
{
    ahead.enter(node);
    o.put('[');
    for (ZJSON_LINK* k = ZJSON_LIST_FIRST(&node->u.stChilds); k != nullptr; k = k->pstNext) {
        // Depth restarts at 0 here, so a formatted object inside an array indents its members by
        // one tab however deep the array lies.
        if (!value(k->pstOwner, 0)) {
            ZJSON_LOG_ERR("PrintArray add value");
            return false;
        }
        if (k->pstNext != nullptr) {
            if (formatted) {
                o.put(", ");
            } else {
                o.put(',');
            }
        }
    }
    o.put(']');
    return true;
}

bool Printer::object(const ZJSON* node, uint32_t depth)
{
    ahead.enter(node);
    if (!formatted) {
        o.put('{');
        for (ZJSON_LINK* k = ZJSON_LIST_FIRST(&node->u.stChilds); k != nullptr; k = k->pstNext) {
            const ZJSON* m = k->pstOwner;
            Zjson_PrintString(o, m->stName.pcData, m->stName.iLen);
            o.put(':');
            if (!value(m, 0)) {
                ZJSON_LOG_ERR("PrintObject add value");
                return false;
            }
            if (k->pstNext != nullptr) {
                o.put(',');
            }
        }
        o.put('}');
        return true;
    }
    if (node->u.stChilds.pstFirst == nullptr) {
        o.put("{}");
        return true;
    }
    // Column width for aligned names, counting the two quotes. A member that doesn't fit widens it
    // by 4, once per member: names of 1 and 6 characters give 12, as 6 + 2 reaches 8, and are
    // padded with 9 and 4 spaces.
    uint32_t width = 8;
    for (ZJSON_LINK* k = ZJSON_LIST_FIRST(&node->u.stChilds); k != nullptr; k = k->pstNext) {
        if (k->pstOwner->stName.iLen + 2 >= width) {
            width += 4;
        }
    }
    o.put('{');
    for (ZJSON_LINK* k = ZJSON_LIST_FIRST(&node->u.stChilds); k != nullptr; k = k->pstNext) {
        const ZJSON* m = k->pstOwner;
        o.put('\n');
        o.fill('\t', depth + 1);
        Zjson_PrintString(o, m->stName.pcData, m->stName.iLen);
        // One very long name can exceed the width, as a member adds 4 at most; the test keeps the
        // unsigned subtraction below from wrapping.
        if (m->stName.iLen + 2 < width) {
            o.fill(' ', width - 2 - m->stName.iLen);
        }
        o.put(": ");
        if (!value(m, depth + 1)) {
            ZJSON_LOG_ERR("PrintObject add value");
            return false;
        }
        if (k->pstNext != nullptr) {
            o.put(", ");
        }
    }
    o.put('\n');
    o.fill('\t', depth);
    o.put('}');
    return true;
}

bool Printer::value(const ZJSON* node, uint32_t depth)
{
    // Called once per node, scalars included, so the look-ahead can keep pace with the printer and
    // count how much has been printed.
    ahead.step();
    switch (node->ucType) {
    case ZJSON_BOOL:
        if (node->u.bBool) {
            o.put("true");
        } else {
            o.put("false");
        }
        return true;
    case ZJSON_NULL:
        o.put("null");
        return true;
    case ZJSON_NUMBER:
        Zjson_PrintNumber(o, node);
        return true;
    case ZJSON_STRING:
        Zjson_PrintString(o, node->u.stStr.pcData, node->u.stStr.iLen);
        return true;
    case ZJSON_OBJECT:
        return object(node, depth);
    case ZJSON_ARRAY:
        return array(node);
    default:
        ZJSON_LOG_ERR("PrintValue invalid type %d", node->ucType);
        return false;
    }
}

/* The whole tree into p.o; false (logged) when a node is broken or memory
 * runs out. */
bool Zjson_PrintTree(Printer& p, const ZJSON* root)
{
    return p.value(root, 0) && !p.o.failed;
}

/* Raw deflate (level 9, window 15, memory level 8), then URL-safe Base64. */
char* Zjson_CompSysStr(const char* text, size_t len)
{
    // The compressor takes a 32-bit length, so a longer text must be refused rather than cut by
    // the cast below.
    if (len > UINT32_MAX) {
        ZJSON_LOG_ERR("CompSysStr comp stream.");
        return nullptr;
    }
    ZZ_STRM strm = Zz_CompCreate(9, 15, 8, ZZ_FORMAT_RAW);
    if (strm == nullptr) {
        ZJSON_LOG_ERR("CompSysStr allocate stream.");
        return nullptr;
    }
    std::string comp;
    bool ok = Zz_CompWrite(strm, text, uint32_t(len)) >= 0;
    while (ok) {
        char piece[2048];
        uint32_t got = sizeof(piece);
        const int st = Zz_CompRead(strm, 1, piece, &got);
        if (st < 0) {
            ok = false;
            break;
        }
        comp.append(piece, got);
        if (st == ZZ_STATUS_END) {
            break;
        }
    }
    Zz_CompDelete(strm);
    if (!ok) {
        ZJSON_LOG_ERR("CompSysStr comp stream.");
        return nullptr;
    }
    if (comp.empty()) {
        ZJSON_LOG_ERR("CompSysStr no data.");
        return nullptr;
    }
    uint32_t encLen = 0;
    // Called first without an output buffer to learn the length, then again to write into a string
    // of that size.
    Zbase64_Encode(comp.data(), uint32_t(comp.size()), 1, nullptr, &encLen);
    char* out = Zos_SysStrAllocN(encLen);
    if (out == nullptr) {
        return nullptr;
    }
    if (Zbase64_Encode(comp.data(), uint32_t(comp.size()), 1, out, &encLen) != 0) {
        Zos_SysStrFree(out);
        return nullptr;
    }
    out[encLen] = '\0';
    // Percentage of the plain length: 400 characters for 1000 bytes give 40. The product is taken
    // in 64 bits, as encLen * 100 could pass 32 bits.
    const uint32_t ratio = len == 0 ? 0u : uint32_t(uint64_t(encLen) * 100 / len);
    ZJSON_LOG_DBG("CompSysStr size %u ratio %u%%.", encLen, ratio);
    return out;
}

// Tests null before the type, so getters can check both conditions in one call.
bool validNode(const ZJSON* node, ZJSON_TYPE type)
{
    return node != nullptr && node->ucType == type;
}

} // namespace

/* ---- creation ---- */

extern "C" ZJSON* Zjson_CreateBool(int32_t bTrue)
{
    ZJSON* n = Zjson_Create(ZJSON_BOOL);
    if (n == nullptr) {
        ZJSON_LOG_ERR("CreateBool failed.");
        return nullptr;
    }
    // The value is stored as passed, not reduced to 0 or 1; the getters return the same number, so
    // test it for nonzero rather than comparing with 1.
    n->u.bBool = bTrue;
    ZJSON_LOG_FUNC("CreateBool <%p> %s.", n, bTrue ? "true" : "false");
    return n;
}

extern "C" ZJSON* Zjson_CreateObject(void)
{
    ZJSON* n = Zjson_Create(ZJSON_OBJECT);
    if (n == nullptr) {
        ZJSON_LOG_ERR("CreateObject failed.");
        return nullptr;
    }
    ZJSON_LOG_FUNC("CreateObject <%p>.", n);
    return n;
}

extern "C" ZJSON* Zjson_CreateArray(void)
{
    ZJSON* n = Zjson_Create(ZJSON_ARRAY);
    if (n == nullptr) {
        ZJSON_LOG_ERR("CreateArrary failed.");
        return nullptr;
    }
    ZJSON_LOG_FUNC("CreateArrary <%p>.", n);
    return n;
}

// Holds a double even for whole values: 5 prints as 5.000000, or as 5e+00 when bExp is set.
// Zjson_CreateNumberX is the way to a plain 5. bInt isn't set here and relies on the node starting
// blank.
extern "C" ZJSON* Zjson_CreateNumber(int32_t bExp, double dVal)
{
    ZJSON* n = Zjson_Create(ZJSON_NUMBER);
    if (n == nullptr) {
        ZJSON_LOG_ERR("CreateNumber failed.");
        return nullptr;
    }
    n->u.stNum.bExp = bExp ? 1 : 0;
    n->u.stNum.u.dVal = dVal;
    if (bExp) {
        ZJSON_LOG_FUNC("CreateNumber <%p> %e.", n, dVal);
    } else {
        ZJSON_LOG_FUNC("CreateNumber <%p> %f.", n, dVal);
    }
    return n;
}

extern "C" ZJSON* Zjson_CreateNumberX(int64_t llVal)
{
    ZJSON* n = Zjson_Create(ZJSON_NUMBER);
    if (n == nullptr) {
        ZJSON_LOG_ERR("CreateNumberX failed.");
        return nullptr;
    }
    n->u.stNum.bInt = 1;
    n->u.stNum.u.llVal = llVal;
    ZJSON_LOG_FUNC("CreateNumberX <%p> %lld.", n, static_cast<long long>(llVal));
    return n;
}

// Null and "" both give a string node without text, which prints as "". The text is copied, so the
// caller keeps its own.
extern "C" ZJSON* Zjson_CreateString(const char* pcText)
{
    ZJSON* n = Zjson_Create(ZJSON_STRING);
    if (n == nullptr || !copyStr(n, pcText, pcText != nullptr ? uint32_t(strlen(pcText)) : 0, &n->u.stStr)) {
        Zjson_Free(n);
        ZJSON_LOG_ERR("CreateString failed.");
        return nullptr;
    }
    ZJSON_LOG_FUNC("CreateString <%p> %s.", n, n->u.stStr.pcData != nullptr ? n->u.stStr.pcData : "");
    return n;
}

extern "C" ZJSON* Zjson_CreateStringX(const char* pcText, uint32_t iLen)
{
    ZJSON* n = Zjson_Create(ZJSON_STRING);
    // Takes text with zero bytes inside, as the length is given. Null is accepted only with length
    // 0, since copyStr would read from it otherwise.
    if (n == nullptr || (pcText == nullptr && iLen != 0) || !copyStr(n, pcText, iLen, &n->u.stStr)) {
        Zjson_Free(n);
        ZJSON_LOG_ERR("CreateStringX failed.");
        return nullptr;
    }
    ZJSON_LOG_FUNC("CreateStringX <%p> %p %u.", n, pcText, iLen);
    return n;
}

// Meant for a root or for a node taken out by Zjson_ObjectRmv. It doesn't unlink the node, so
// deleting a child still in a container would leave that container's list pointing at freed
// memory.
extern "C" void Zjson_Delete(ZJSON* pstJson)
{
    if (pstJson == nullptr) {
        return;
    }
    ZJSON_LOG_FUNC("Delete <%p>.", pstJson);
    Zjson_Free(pstJson);
}

/* ---- parse ---- */

extern "C" ZJSON* Zjson_Parse(ZOS_CBUF* pstParent, const char* pcText, uint32_t iLen)
{
    if (pcText == nullptr) {
        iLen = 0;
    }
    Cursor c{pcText, iLen, 0};
    Zjson_ParseIgnWs(c);
    if (c.n == 0) {
        ZJSON_LOG_ERR("Parse empty string");
        return nullptr;
    }
    // Neither character occurs in Base64, so the first one tells the two forms apart. In
    // consequence a bare value such as 5 or "a" at the top level is taken for the compressed form.
    if (*c.p != '{' && *c.p != '[') {
        return Zjson_ParseC(pstParent, pcText, iLen);
    }
    ZJSON* root = Zjson_Alloc(pstParent);
    if (root == nullptr) {
        ZJSON_LOG_ERR("Parse allocate item");
        return nullptr;
    }
    if (!Zjson_ParseValue(root, c)) {
        ZJSON_LOG_ERR("Parse json");
        Zjson_Free(root);
        return nullptr;
    }
    ZJSON_LOG_FUNC("Parse <%p> ok", root);
    return root;
}

/* ---- print ---- */

extern "C" uint32_t Zjson_Print(ZOS_DBUF* pstDbuf, ZJSON* pstJson, uint32_t iMode)
{
    if (pstJson == nullptr || pstDbuf == nullptr) {
        return 1;
    }
    Printer p((iMode & 3) == ZJSON_PRINT_FORMATTED);
    if (!Zjson_PrintTree(p, pstJson)) {
        return 1;
    }
    if (p.o.size() > UINT32_MAX) {
        return 1;
    }
    return Zos_DbufPstAddMultD(pstDbuf, reinterpret_cast<const uint8_t*>(p.o.base), uint32_t(p.o.size()));
}

extern "C" char* Zjson_PrintSysStr(ZJSON* pstJson, uint32_t iFlags)
{
    if (pstJson == nullptr) {
        return nullptr;
    }
    Printer p((iFlags & 3) == ZJSON_PRINT_FORMATTED);
    if (!Zjson_PrintTree(p, pstJson)) {
        ZJSON_LOG_ERR((iFlags & ZJSON_PRINT_COMP_ALWAYS) ? "PrintSysStrC print <%p>." : "PrintStr print <%p>.",
                      pstJson);
        return nullptr;
    }
    const size_t len = p.o.size();
    if ((iFlags & ZJSON_PRINT_COMP_ALWAYS) || ((iFlags & ZJSON_PRINT_COMP_LONG) && len > kCompressAbove)) {
        return Zjson_CompSysStr(p.o.base, len);
    }
    if (len == 0) {
        ZJSON_LOG_ERR("PrintStr no data <%p>.", pstJson);
        return nullptr;
    }
    // A copy is needed because the print buffer goes back to the thread when p is destroyed, and
    // the next print overwrites it.
    char* out = Zos_SysStrNAlloc(p.o.base, len);
    if (out == nullptr) {
        ZJSON_LOG_ERR("PrintStr allocate string <%p>.", pstJson);
    }
    return out;
}

/* ---- arrays ---- */

extern "C" uint32_t Zjson_ArrayAdd(ZJSON* pstArray, uint32_t iIndex, ZJSON* pstItem)
{
    if (pstArray == nullptr || pstItem == nullptr || pstArray == pstItem) {
        ZJSON_LOG_ERR("ArrayAdd invalid <%p> <%p>.", pstArray, pstItem);
        return 1;
    }
    if (pstArray->ucType != ZJSON_ARRAY) {
        ZJSON_LOG_ERR("ArrayAdd <%p> is not array.", pstArray);
        return 1;
    }
    // Attached before linking, so a refusal leaves the array as it was. From here on the item is
    // deleted together with the array.
    if (Zos_CbufAttach(pstArray->pstCbuf, pstItem->pstCbuf) != 0) {
        ZJSON_LOG_ERR("ArrayAdd invalid <%p> <%p>.", pstArray, pstItem);
        return 1;
    }
    // The item takes the place of the one at iIndex, and later ones move up: index 1 in an array
    // of three puts it second, index 7 puts it last.
    ZJSON* before = childAt(pstArray, iIndex);
    if (before == nullptr) {
        listAppend(pstArray, pstItem);
    } else {
        listInsertBefore(pstArray, &before->stLink, pstItem);
    }
    ZJSON_LOG_FUNC("ArrayAdd <%p> add <%p> at %d.", pstArray, pstItem, int(iIndex));
    return 0;
}

extern "C" uint32_t Zjson_ArraySize(ZJSON* pstArray)
{
    if (pstArray == nullptr) {
        ZJSON_LOG_ERR("ArraySize invalid <%p>.", pstArray);
        return 0;
    }
    if (pstArray->ucType != ZJSON_ARRAY) {
        ZJSON_LOG_ERR("ArraySize <%p> is not array.", pstArray);
        return 0;
    }
    return pstArray->u.stChilds.iCount;
}

extern "C" ZJSON* Zjson_ArrayGet(ZJSON* pstArray, uint32_t iIndex)
{
    if (pstArray == nullptr) {
        ZJSON_LOG_ERR("ArrayGet invalid <%p>.", pstArray);
        return nullptr;
    }
    if (pstArray->ucType != ZJSON_ARRAY) {
        ZJSON_LOG_ERR("ArrayGet <%p> is not array.", pstArray);
        return nullptr;
    }
    return childAt(pstArray, iIndex);
}

extern "C" double Zjson_ArrayGetNumberX(ZJSON* pstArray, uint32_t iIndex)
{
    if (!validNode(pstArray, ZJSON_ARRAY)) {
        ZJSON_LOG_ERR("ArrayGetNumberX invalid <%p>.", pstArray);
        return 0.0;
    }
    ZJSON* n = childAt(pstArray, iIndex);
    if (n == nullptr) {
        ZJSON_LOG_ERR("ArrayGetNumberX invalid index %d.", int(iIndex));
        return 0.0;
    }
    double d = 0.0;
    // A null result isn't needed here: for an element that isn't a number the call logs and leaves
    // d at 0, so the caller can't tell that case from a stored 0.
    Zjson_ValueGetNumber(n, &d);
    return d;
}

extern "C" const char* Zjson_ArrayGetString(ZJSON* pstArray, uint32_t iIndex)
{
    if (!validNode(pstArray, ZJSON_ARRAY)) {
        ZJSON_LOG_ERR("ArrayGetString invalid <%p>.", pstArray);
        return nullptr;
    }
    ZJSON* n = childAt(pstArray, iIndex);
    if (n == nullptr) {
        ZJSON_LOG_ERR("ArrayGetString invalid index %d.", int(iIndex));
        return nullptr;
    }
    // Points into the node and is valid while the node lives; don't free it. An element of another
    // type gives null without a log line.
    return n->ucType == ZJSON_STRING ? n->u.stStr.pcData : nullptr;
}

/* ---- objects ---- */

extern "C" uint32_t Zjson_ObjectAdd(ZJSON* pstObject, const char* pcName, ZJSON* pstItem)
{
    if (pstObject == nullptr || pstItem == nullptr || pstObject == pstItem) {
        ZJSON_LOG_ERR("ObjectAdd invalid <%p> <%p>.", pstObject, pstItem);
        return 1;
    }
    if (pstObject->ucType != ZJSON_OBJECT) {
        ZJSON_LOG_ERR("ObjectAdd <%p> is not object.", pstObject);
        return 1;
    }
    if (pcName == nullptr || pcName[0] == '\0') {
        ZJSON_LOG_ERR("ObjectAdd <%p> add <%p> invalid name.", pstObject, pstItem);
        return 1;
    }
    // Names are kept unique here, whereas the parser appends repeated names as they come; lookups
    // then find the first.
    if (Zjson_ObjectSearch(pstObject, pcName) != nullptr) {
        ZJSON_LOG_ERR("ObjectAdd <%p> duplicate %s.", pstObject, pcName);
        return 1;
    }
    ZJSON_STR name;
    // The copy comes from the item's own Cbuf, so the name stays with the item wherever that goes.
    // It is held in a local first: if attaching fails it is freed again, and the item keeps the
    // name it had.
    if (!copyStr(pstItem, pcName, uint32_t(strlen(pcName)), &name)) {
        ZJSON_LOG_ERR("ObjectAdd <%p> add <%p> invalid name.", pstObject, pstItem);
        return 1;
    }
    if (Zos_CbufAttach(pstObject->pstCbuf, pstItem->pstCbuf) != 0) {
        Zos_CbufFree(pstItem->pstCbuf, name.pcData);
        ZJSON_LOG_ERR("ObjectAdd invalid <%p> <%p>.", pstObject, pstItem);
        return 1;
    }
    // An item removed from an object has lost its name, but a parsed or renamed one may still hold
    // memory that would otherwise stay in its Cbuf unused.
    if (pstItem->stName.pcData != nullptr) {
        Zos_CbufFree(pstItem->pstCbuf, pstItem->stName.pcData);
    }
    pstItem->stName = name;
    listAppend(pstObject, pstItem);
    ZJSON_LOG_FUNC("ObjectAdd <%p> add <%p> for %s.", pstObject, pstItem, pcName);
    return 0;
}

// Hands ownership back: the node returned must be deleted by the caller or added to a container
// again.
extern "C" ZJSON* Zjson_ObjectRmv(ZJSON* pstObject, const char* pcName)
{
    if (pstObject == nullptr) {
        ZJSON_LOG_ERR("ObjectRmv invalid <%p>.", pstObject);
        return nullptr;
    }
    if (pstObject->ucType != ZJSON_OBJECT) {
        ZJSON_LOG_ERR("ObjectRmv <%p> is not object.", pstObject);
        return nullptr;
    }
    if (pcName == nullptr || pcName[0] == '\0') {
        ZJSON_LOG_ERR("ObjectRmv <%p> remove invalid name.", pstObject);
        return nullptr;
    }
    ZJSON* m = Zjson_ObjectSearch(pstObject, pcName);
    if (m == nullptr) {
        ZJSON_LOG_ERR("ObjectRmv <%p> no %s.", pstObject, pcName);
        return nullptr;
    }
    listRemove(pstObject, m);
    Zos_CbufFree(m->pstCbuf, m->stName.pcData);
    m->stName.pcData = nullptr;
    m->stName.iLen = 0;
    // Without this the object's Cbuf would still own the member's and deleting the object would
    // take the returned node along.
    Zos_CbufDetach(m->pstCbuf);
    return m;
}

extern "C" uint32_t Zjson_ObjectSize(ZJSON* pstObject)
{
    if (pstObject == nullptr) {
        ZJSON_LOG_ERR("ObjectSize invalid <%p>.", pstObject);
        return 0;
    }
    if (pstObject->ucType != ZJSON_OBJECT) {
        ZJSON_LOG_ERR("ObjectSize <%p> is not object.", pstObject);
        return 0;
    }
    return pstObject->u.stChilds.iCount;
}

extern "C" ZJSON* Zjson_ObjectEnum(ZJSON* pstObject, uint32_t iIndex)
{
    if (pstObject == nullptr) {
        ZJSON_LOG_ERR("ObjectEnum invalid <%p>.", pstObject);
        return nullptr;
    }
    if (pstObject->ucType != ZJSON_OBJECT) {
        ZJSON_LOG_ERR("ObjectEnum <%p> is not object.", pstObject);
        return nullptr;
    }
    return childAt(pstObject, iIndex);
}

// A missing member gives null without a log line, so it can serve to test whether a name is there.
// The member stays owned by the object.
extern "C" ZJSON* Zjson_ObjectGet(ZJSON* pstObject, const char* pcName)
{
    if (!validNode(pstObject, ZJSON_OBJECT) || pcName == nullptr) {
        ZJSON_LOG_ERR("ObjectGet invalid <%p>.", pstObject);
        return nullptr;
    }
    return Zjson_ObjectSearch(pstObject, pcName);
}

extern "C" int32_t Zjson_ObjectGetBool(ZJSON* pstObject, const char* pcName)
{
    if (!validNode(pstObject, ZJSON_OBJECT) || pcName == nullptr) {
        ZJSON_LOG_ERR("ObjectGetBool invalid <%p>.", pstObject);
        return 0;
    }
    ZJSON* m = Zjson_ObjectSearch(pstObject, pcName);
    return (m != nullptr && m->ucType == ZJSON_BOOL) ? m->u.bBool : 0;
}

// Returns 0 for a missing member, another type or a value out of range as well as for a stored 0;
// use Zjson_ObjectGet with Zjson_ValueGetNumberX where the difference matters.
extern "C" int64_t Zjson_ObjectGetNumber(ZJSON* pstObject, const char* pcName)
{
    if (!validNode(pstObject, ZJSON_OBJECT) || pcName == nullptr) {
        ZJSON_LOG_ERR("ObjectGetNumber invalid <%p>.", pstObject);
        return 0;
    }
    ZJSON* m = Zjson_ObjectSearch(pstObject, pcName);
    if (m == nullptr || m->ucType != ZJSON_NUMBER) {
        return 0;
    }
    if (m->u.stNum.bInt) {
        return m->u.stNum.u.llVal;
    }
    const double d = m->u.stNum.u.dVal;
    /* truncated toward zero; out of range (or NaN) has no integer value */
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) {
        return 0;
    }
    return static_cast<int64_t>(d);
}

extern "C" const char* Zjson_ObjectGetString(ZJSON* pstObject, const char* pcName)
{
    if (!validNode(pstObject, ZJSON_OBJECT) || pcName == nullptr) {
        ZJSON_LOG_ERR("ObjectGetString invalid <%p>.", pstObject);
        return nullptr;
    }
    ZJSON* m = Zjson_ObjectSearch(pstObject, pcName);
    // No copy is made. Text set through Zjson_CreateString("") comes back as null, while a parsed
    // "" comes back as an empty text.
    return (m != nullptr && m->ucType == ZJSON_STRING) ? m->u.stStr.pcData : nullptr;
}

/* ---- values ---- */

extern "C" ZJSON_TYPE Zjson_ValueGetType(ZJSON* pstJson)
{
    if (pstJson == nullptr) {
        ZJSON_LOG_ERR("ValueGetType invalid <%p>.", pstJson);
        return ZJSON_NONE;
    }
    return pstJson->ucType;
}

extern "C" char* Zjson_ValueGetName(ZJSON* pstJson)
{
    if (pstJson == nullptr) {
        ZJSON_LOG_ERR("ValueGetName invalid <%p>.", pstJson);
        return nullptr;
    }
    // The copy lives in the node's Cbuf and each call takes a new piece there, so repeated calls
    // add up until the Cbuf is deleted. An unnamed node gives an empty text, not null.
    char* p = static_cast<char*>(Zos_CbufAlloc(pstJson->pstCbuf, pstJson->stName.iLen + 1));
    if (p == nullptr) {
        ZJSON_LOG_ERR("ValueGetName <%p> copy name.", pstJson);
        return nullptr;
    }
    if (pstJson->stName.iLen != 0) {
        memcpy(p, pstJson->stName.pcData, pstJson->stName.iLen);
    }
    p[pstJson->stName.iLen] = '\0';
    return p;
}

extern "C" uint32_t Zjson_ValueGetBool(ZJSON* pstJson, int32_t* pbVal)
{
    // Cleared before the checks, so a caller that ignores the return code reads 0. Passing null is
    // allowed and turns the call into a type check.
    if (pbVal != nullptr) {
        *pbVal = 0;
    }
    if (pstJson == nullptr) {
        ZJSON_LOG_ERR("ValueGetBool invalid <%p>.", pstJson);
        return 1;
    }
    if (pstJson->ucType != ZJSON_BOOL) {
        ZJSON_LOG_ERR("ValueGetBool <%p> is not boolean.", pstJson);
        return 1;
    }
    if (pbVal != nullptr) {
        *pbVal = pstJson->u.bBool;
    }
    return 0;
}

namespace {

/* The node when it is a number; both number getters log the same texts. */
const ZJSON* numberNode(const ZJSON* node)
{
    if (node == nullptr) {
        ZJSON_LOG_ERR("ValueGetNumber invalid <%p>.", node);
        return nullptr;
    }
    if (node->ucType != ZJSON_NUMBER) {
        ZJSON_LOG_ERR("ValueGetNumber <%p> is not number.", node);
        return nullptr;
    }
    return node;
}

} // namespace

// Returns 0 on success and 1 otherwise. Integers are converted to double, so beyond 2^53 the
// result may be rounded: 9007199254740993 comes back as 9007199254740992. Zjson_ValueGetNumberX
// returns those exactly.
extern "C" uint32_t Zjson_ValueGetNumber(ZJSON* pstJson, double* pdVal)
{
    if (pdVal != nullptr) {
        *pdVal = 0;
    }
    const ZJSON* n = numberNode(pstJson);
    if (n == nullptr) {
        return 1;
    }
    if (pdVal != nullptr) {
        *pdVal = n->u.stNum.bInt ? double(n->u.stNum.u.llVal) : n->u.stNum.u.dVal;
    }
    return 0;
}

extern "C" uint32_t Zjson_ValueGetNumberX(ZJSON* pstJson, int64_t* pllVal)
{
    if (pllVal != nullptr) {
        *pllVal = 0;
    }
    const ZJSON* n = numberNode(pstJson);
    if (n == nullptr) {
        return 1;
    }
    int64_t v;
    if (n->u.stNum.bInt) {
        v = n->u.stNum.u.llVal;
    } else {
        const double d = n->u.stNum.u.dVal;
        // Written as a negated range so that NaN, which fails both comparisons, is caught too. The
        // upper bound is 2^63 and excluded, the lower one is -2^63 and allowed; outside them the
        // cast would be undefined. 1e19 is refused, -2.7 becomes -2.
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) {
            ZJSON_LOG_ERR("ValueGetNumber <%p> invalid.", pstJson);
            return 1;
        }
        v = static_cast<int64_t>(d);
    }
    if (pllVal != nullptr) {
        *pllVal = v;
    }
    return 0;
}

// Unlike the array and object getters, this returns a writable copy that ends in NUL even when the
// string is empty. It comes from the node's Cbuf and goes with it; the stored text stays
// unchanged.
extern "C" char* Zjson_ValueGetString(ZJSON* pstJson)
{
    if (pstJson == nullptr) {
        ZJSON_LOG_ERR("ValueGetString invalid <%p>.", pstJson);
        return nullptr;
    }
    if (pstJson->ucType != ZJSON_STRING) {
        ZJSON_LOG_ERR("ValueGetString <%p> is not string.", pstJson);
        return nullptr;
    }
    const uint32_t len = pstJson->u.stStr.iLen;
    char* p = static_cast<char*>(Zos_CbufAlloc(pstJson->pstCbuf, len + 1));
    if (p == nullptr) {
        ZJSON_LOG_ERR("ValueGetString <%p> copy string.", pstJson);
        return nullptr;
    }
    if (len != 0) {
        memcpy(p, pstJson->u.stStr.pcData, len);
    }
    p[len] = '\0';
    return p;
}

extern "C" void Zjson_CfgSetMaxDepth(uint32_t iDepth)
{
    // Zero restores the default rather than forbidding containers. The value applies to the whole
    // process, for plain and compressed input alike.
    g_maxDepth.store(iDepth != 0 ? iDepth : ZJSON_DFT_MAX_DEPTH);
}

extern "C" void Zjson_CfgSetMaxInflate(uint32_t iBytes)
{
    // Zero means the default here as well, not "no limit". Plain text given to Zjson_Parse isn't
    // measured against it.
    g_maxInflate.store(iBytes != 0 ? iBytes : ZJSON_DFT_MAX_INFLATE);
}
