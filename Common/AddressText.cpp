// Address texts: IPv4 and IPv6 decoding in the forms the network layer accepts, IPv6 encoding.
#include "Common/Util.h"
#include "Common/CharClass.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Common::isBlank;
bool isDelim(char c) { return c == '.' || c == ':' || c == '/' || c == '%' || c == 0; }

// One token: up to the next delimiter; false when longer than 15 characters.
bool nextToken(const char*& p, char tok[16], char& end)
{
    const char* s = p;
    while (!isDelim(*p)) ++p;
    size_t n = static_cast<size_t>(p - s);
    if (n > 15) return false;
    std::memcpy(tok, s, n);
    tok[n] = 0;
    end = *p;
    return true;
}

// A number in C notation (base 0) with blanks around it.
bool parseNumber(const char* tok, long& v)
{
    while (isBlank(*tok)) ++tok;
    if (*tok == 0 || *tok == '-' || *tok == '+') return false;
    char* e = nullptr;
    v = std::strtol(tok, &e, 0);
    if (e == tok) return false;
    while (isBlank(*e)) ++e;
    return *e == 0;
}

// Four dotted numbers from p; on success p points at the character that ended the fourth.
bool parseDotted(const char*& p, unsigned char out[4])
{
    for (int i = 0; i < 4; ++i) {
        char tok[16];
        char end;
        if (!nextToken(p, tok, end)) return false;
        long v;
        if (!parseNumber(tok, v) || v < 0 || v > 255) return false;
        out[i] = static_cast<unsigned char>(v);
        if (i < 3) {
            if (end != '.') return false;
            ++p;
        }
    }
    return true;
}

// A hexadecimal group of at most 16 bits with blanks around it.
bool parseGroup(const char* tok, unsigned& v)
{
    while (isBlank(*tok)) ++tok;
    v = 0;
    int digits = 0;
    for (; *tok; ++tok, ++digits) {
        char c = *tok;
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else break;
        v = v * 16 + static_cast<unsigned>(d);
        if (v > 0xFFFF) return false;
    }
    if (digits == 0) return false;
    while (isBlank(*tok)) ++tok;
    return *tok == 0;
}

// The zone or prefix after "%" or "/": one non-empty token ending the text, at most 0x80.
bool parseSuffix(const char* p)
{
    char tok[16];
    char end;
    if (!nextToken(p, tok, end) || end != 0 || tok[0] == 0) return false;
    long v = std::strtol(tok, nullptr, 16);
    return v >= 0 && v <= 0x80;
}

} // namespace

int ipv4_decode(const char* text, unsigned char out[4])
{
    if (!text) return -1;
    const char* p = text;
    unsigned char tmp[4];
    if (!parseDotted(p, tmp) || *p != 0) return -1;
    if (out) std::memcpy(out, tmp, 4);
    return 0;
}

int ipv6_decode(const char* text, unsigned char out[16])
{
    if (!text) return -1;
    unsigned char buf[16] = {};
    int filled = 0;
    int gap = -1;
    const char* p = text;
    if (p[0] == ':') {
        if (p[1] != ':') return -1; // a single leading ":" before a group
        gap = 0;
        p += 2;
    }
    for (;;) {
        if (*p == 0) break;
        if (*p == '/' || *p == '%') {
            if (!parseSuffix(p + 1)) return -1;
            break;
        }
        const char* start = p;
        char tok[16];
        char end;
        if (!nextToken(p, tok, end)) return -1;
        if (end == '.') {
            if (filled > 12) return -1;
            p = start;
            if (!parseDotted(p, buf + filled)) return -1;
            filled += 4;
            if (*p == '/' || *p == '%') {
                if (!parseSuffix(p + 1)) return -1;
            } else if (*p != 0) {
                return -1;
            }
            break;
        }
        if (tok[0] == 0) {
            if (end != ':' || gap >= 0) return -1; // "::" only once
            gap = filled;
            ++p;
            continue;
        }
        unsigned v;
        if (!parseGroup(tok, v) || filled + 2 > 16) return -1;
        buf[filled++] = static_cast<unsigned char>(v >> 8);
        buf[filled++] = static_cast<unsigned char>(v);
        if (end == ':') {
            ++p;
            if (*p == 0) return -1; // a trailing single ":"
        }
    }
    if (gap < 0) {
        if (filled != 16) return -1;
    } else {
        if (filled > 14) return -1; // "::" stands for at least one group
        int tail = filled - gap;
        unsigned char res[16] = {};
        std::memcpy(res, buf, static_cast<size_t>(gap));
        std::memcpy(res + 16 - tail, buf + gap, static_cast<size_t>(tail));
        std::memcpy(buf, res, 16);
    }
    if (out) std::memcpy(out, buf, 16);
    return 0;
}

int ipv6_encode(char* buf, int size, const char* options, const unsigned char addr[16])
{
    if (!buf) return 40;
    if (!addr || size <= 0) return -1;
    bool full = options && std::strchr(options, '0');
    bool upper = options && std::strchr(options, 'X');
    unsigned g[8];
    for (int i = 0; i < 8; ++i) g[i] = (static_cast<unsigned>(addr[2 * i]) << 8) | addr[2 * i + 1];
    char tmp[48];
    int n = 0;
    if (full) {
        n = std::snprintf(tmp, sizeof(tmp),
                          upper ? "%04X:%04X:%04X:%04X:%04X:%04X:%04X:%04X" : "%04x:%04x:%04x:%04x:%04x:%04x:%04x:%04x",
                          g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]);
    } else {
        int bestStart = -1, bestLen = 0;
        for (int i = 0; i < 8;) {
            if (g[i] != 0) {
                ++i;
                continue;
            }
            int j = i;
            while (j < 8 && g[j] == 0) ++j;
            if (j - i >= bestLen) { // the later of equal runs wins
                bestStart = i;
                bestLen = j - i;
            }
            i = j;
        }
        const char* fmt = upper ? "%X" : "%x";
        for (int i = 0; i < 8; ++i) {
            if (i == bestStart) {
                n += std::snprintf(tmp + n, sizeof(tmp) - static_cast<size_t>(n), "::");
                i += bestLen - 1;
                continue;
            }
            if (i > 0 && i != bestStart + bestLen) tmp[n++] = ':';
            n += std::snprintf(tmp + n, sizeof(tmp) - static_cast<size_t>(n), fmt, g[i]);
        }
        tmp[n] = 0;
    }
    if (n + 1 > size) return -1;
    std::memcpy(buf, tmp, static_cast<size_t>(n) + 1);
    return n;
}

int ipv6_get_ipv4(const unsigned char addr[16], unsigned char* out4)
{
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (!addr || std::memcmp(addr, kMapped, 12) != 0) return -1;
    if (out4) std::memcpy(out4, addr + 12, 4);
    return 0;
}
