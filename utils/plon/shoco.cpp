// The server reports' short-text model and its decoder.
#include "utils/plon/shoco.h"

#include <cstdint>
#include <cstring>

namespace {

// The successor table has a row for each previous character from 32 to 118 ('v'), 87 rows in all.
// The decoder tests a character against this range before using it as an index.
constexpr int kMinChr = 32;        // the first character with a successor row
constexpr int kRows = 118 - 32 + 1;
constexpr int kSuccessors = 16;
constexpr int kMaxChain = 8;

// The lead byte's high bits tell the pack (packOf).
struct Pack {
    // A pack's bytes are read as one big-endian 32-bit word, its first byte on top. Character i
    // has its index at offsets[i] in that word, cut out with masks[i], so the offsets count from
    // bit 0 even for the one-byte pack.
    unsigned bytes;
    unsigned chars;
    unsigned offsets[kMaxChain];
    uint32_t masks[kMaxChain];
};

const Pack kPacks[3] = {
    {1, 2, {26, 24}, {15, 3}},
    {2, 4, {25, 22, 19, 16}, {15, 7, 7, 7}},
    {4, 8, {23, 19, 15, 11, 8, 5, 2, 0}, {31, 15, 15, 15, 7, 7, 7, 3}},
};

// The first character of a pack is an index into this table. The two shorter packs carry four bits
// and reach just the first 16 entries; the longest carries five and reaches all 32, so the order
// of entries is part of the format.
const char kLeading[32] = {'0', ':', ' ', 'f', ',', '1', '(', '2', 'F', 'i', 'n', ')', '3', 'd', 'B', 'v',
                           'S', 'T', 'r', ';', 'A', 'V', 'E', 'e', 'o', 'g', 's', 't', '4', '8', 'p', 'I'};

struct Row {
    unsigned char prev;
    const char *next;   // in column order; columns past its end are 0
};

constexpr Row kRowList[] = {
    {0x20, "\x46\x64\x32\x69\x73\x42\x49\x45\x61\x66\x33\x31\x20\x23\x4F\x6D"},
    {0x28, "\x41\x31\x20\x32\x23\x33\x35"},
    {0x29, "\x2C\x3A"},
    {0x2C, "\x20\x53\x4F\x2C\x45\x30"},
    {0x30, "\x30\x20\x29\x31\x2C\x66\x7C\x36\x35\x34\x32\x38\x63"},
    {0x31, "\x32\x38\x29\x30\x37\x33\x7C\x66\x35\x39"},
    {0x32, "\x30\x33\x29\x37\x31\x32\x35\x34\x39\x38\x7C"},
    {0x33, "\x3A\x30\x29\x28\x2C\x31\x33\x38"},
    {0x34, "\x32\x39\x31"},
    {0x38, "\x42\x29\x30\x32\x36\x38"},
    {0x3A, "\x20\x66\x30\x54\x46\x31\x32\x33"},
    {0x3B, "\x56"},
    {0x41, "\x3A"},
    {0x42, "\x3A\x57\x46"},
    {0x45, "\x43\x34"},
    {0x46, "\x45\x50\x3B\x33\x31\x2C\x29"},
    {0x49, "\x6E"},
    {0x53, "\x55\x3A\x65"},
    {0x54, "\x3B\x2C"},
    {0x56, "\x3A"},
    {0x64, "\x6F\x3A\x28"},
    {0x65, "\x3A\x72\x65\x6E\x28"},
    {0x66, "\x30\x66"},
    {0x67, "\x3A\x28"},
    {0x69, "\x76\x3A\x63\x28\x6E\x73"},
    {0x6E, "\x67\x28\x3A\x20"},
    {0x6F, "\x6E\x6D\x6F"},
    {0x70, "\x72"},
    {0x72, "\x64\x28\x65\x76\x6F"},
    {0x73, "\x70\x63\x20"},
    {0x74, "\x28\x68"},
    {0x76, "\x69\x76\x65"},
};

// Spreads the row strings into a fixed grid in which 0 means no successor. As kSucc is constexpr,
// a row outside the range or with more than 16 successors stops the build rather than writing out
// of bounds.
struct Successors {
    char next[kRows][kSuccessors] = {};
    constexpr Successors()
    {
        for (const Row &r : kRowList)
            for (int c = 0; r.next[c]; ++c)
                next[r.prev - kMinChr][c] = r.next[c];
    }
};
constexpr Successors kSucc;

// The pack a lead byte opens: 0 to 2, -1 for a plain byte, 3 for none.
int packOf(unsigned char b)
{
    if (b < 0x80)
        return -1;
    // Counts the leading one bits: 0x84 has one and gives pack 0, 0xE0 has three and gives pack 2,
    // and 0xF0 has four and gives 3, which the decoder rejects.
    int ones = 0;
    while (ones < 8 && (b & (0x80u >> ones)))
        ++ones;
    return ones - 1 > 2 ? 3 : ones - 1;
}

} // namespace

extern "C" size_t shoco_decompress(const char *in, size_t len, char *out, size_t bufsize)
{
    if (!in)
        len = 0;
    if (!out)
        bufsize = 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(in);
    const unsigned char *end = p + len;
    size_t o = 0;
    while (p < end) {
        const int pack = packOf(*p);
        if (pack < 0) {
            if (o >= bufsize)
                return bufsize + 1;
            // An escape drops the zero byte and copies the next one as it is, so even a zero or a
            // byte of 0x80 and above can pass as text.
            if (*p == 0x00) {
                if (p + 1 >= end)
                    return bufsize + 2;
                ++p;
            }
            out[o++] = static_cast<char>(*p++);
            continue;
        }
        if (pack > 2)
            return bufsize + 2;
        const Pack &k = kPacks[pack];
        // Since o does not exceed bufsize, the subtraction cannot wrap.
        if (bufsize - o < k.chars)
            return bufsize + 1;
        if (static_cast<size_t>(end - p) < k.bytes)
            return bufsize + 2;
        uint32_t w = 0;
        for (unsigned i = 0; i < k.bytes; ++i)
            w |= uint32_t(p[i]) << (24 - 8 * i);
        char chars[kMaxChain];
        // As an example, the byte 0x84 holds index 1 in its four-bit field and 0 in its two-bit
        // field: the lead is ':' and its first successor a blank, giving ": ".
        int last = static_cast<unsigned char>(chars[0] = kLeading[(w >> k.offsets[0]) & k.masks[0]]);
        for (unsigned i = 1; i < k.chars; ++i) {
            const int row = last - kMinChr;
            // This can happen with a valid successor: '|' may follow '0', but at 124 it lies past
            // the last row, so nothing can follow it in a pack.
            if (row < 0 || row >= kRows)
                return bufsize + 2;   // a character without successors
            const char c = kSucc.next[row][(w >> k.offsets[i]) & k.masks[i]];
            if (!c)
                return bufsize + 2;
            chars[i] = c;
            last = static_cast<unsigned char>(c);
        }
        // The characters are gathered aside first, so a pack that fails halfway adds nothing to
        // out; the output of earlier packs stays there.
        std::memcpy(out + o, chars, k.chars);
        o += k.chars;
        p += k.bytes;
    }
    if (o < bufsize)
        out[o] = '\0';
    return o;
}
