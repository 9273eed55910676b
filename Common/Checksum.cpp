#include "Common/Checksum.h"

#include <cmath>
#include <cstring>

#include "Common/Base64Raw.h"

// ---------------------------------------------------------------- MD5 (RFC 1321)

namespace {

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t load32le(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void store32le(unsigned char* p, uint32_t v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr int kS[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

void md5Transform(uint32_t state[4], const unsigned char block[64])
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = load32le(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + kT[i] + x[g], kS[i]);
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

void MD5_init(MD5Context* ctx)
{
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xEFCDAB89;
    ctx->state[2] = 0x98BADCFE;
    ctx->state[3] = 0x10325476;
    ctx->count[0] = ctx->count[1] = 0;
}

void MD5_update(MD5Context* ctx, const unsigned char* data, uint32_t len)
{
    uint32_t index = (ctx->count[0] >> 3) & 0x3F;
    uint32_t lowBits = len << 3;
    ctx->count[0] += lowBits;
    if (ctx->count[0] < lowBits)
        ctx->count[1]++;
    ctx->count[1] += len >> 29;

    uint32_t part = 64 - index;
    uint32_t i = 0;
    if (len >= part) {
        std::memcpy(ctx->buffer + index, data, part);
        md5Transform(ctx->state, ctx->buffer);
        for (i = part; i + 63 < len; i += 64)
            md5Transform(ctx->state, data + i);
        index = 0;
    }
    if (len > i)
        std::memcpy(ctx->buffer + index, data + i, len - i);
}

void MD5_fini(unsigned char digest[16], MD5Context* ctx)
{
    unsigned char bits[8];
    store32le(bits, ctx->count[0]);
    store32le(bits + 4, ctx->count[1]);
    uint32_t index = (ctx->count[0] >> 3) & 0x3F;
    uint32_t padLen = index < 56 ? 56 - index : 120 - index;
    static const unsigned char kPad[64] = {0x80};
    MD5_update(ctx, kPad, padLen);
    MD5_update(ctx, bits, 8);
    for (int i = 0; i < 4; ++i)
        store32le(digest + 4 * i, ctx->state[i]);
    // The context may have held secret material: clear it in a way the compiler keeps.
    volatile unsigned char* p = reinterpret_cast<volatile unsigned char*>(ctx);
    for (size_t i = 0; i < sizeof(*ctx); ++i)
        p[i] = 0;
}

void MD5_sign(const unsigned char* data, int len, char out[33])
{
    static const char kHex[] = "0123456789abcdef";
    MD5Context ctx;
    unsigned char digest[16];
    MD5_init(&ctx);
    if (len > 0)
        MD5_update(&ctx, data, (uint32_t)len);
    MD5_fini(digest, &ctx);
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    out[32] = 0;
}

namespace Common {

// ---------------------------------------------------------------- CRC-32

constinit const CRC32 __crc32;

uint32_t CRC32::calc(const void* data, size_t len, uint32_t crc) const
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    crc = ~crc;
    for (size_t i = 0; i < len; ++i)
        crc = _table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// ---------------------------------------------------------------- distance

double distance(double lat1, double lon1, double lat2, double lon2)
{
    const double k = 0.017453293;      // degrees to radians, as the reports have always used
    const double diameter = 12756.274; // km
    double phi1 = lat1 * k, phi2 = lat2 * k, dLambda = (lon1 - lon2) * k;
    double s1 = std::sin((phi1 - phi2) / 2), s2 = std::sin(dLambda / 2);
    double h = s1 * s1 + std::cos(phi1) * std::cos(phi2) * s2 * s2;
    if (h > 1) // rounding can push antipodal points just past the domain of asin
        h = 1;
    return diameter * std::asin(std::sqrt(h));
}

// ---------------------------------------------------------------- Base64 on bytes

namespace detail {

std::string base64Encode(const unsigned char* data, size_t len, bool url)
{
    static const char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static const char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    const char* a = url ? kUrl : kStd;
    std::string out;
    out.reserve((len + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < len; i += 3) {
        uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        out += a[v >> 18];
        out += a[(v >> 12) & 63];
        out += a[(v >> 6) & 63];
        out += a[v & 63];
    }
    if (i < len) {
        uint32_t v = uint32_t(data[i]) << 16;
        if (i + 1 < len)
            v |= uint32_t(data[i + 1]) << 8;
        out += a[v >> 18];
        out += a[(v >> 12) & 63];
        out += i + 1 < len ? a[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

namespace {

int b64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+' || c == '-')
        return 62;
    if (c == '/' || c == '_')
        return 63;
    return -1;
}

} // namespace

bool base64Decode(const char* text, size_t len, std::string& out)
{
    out.clear();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (len > 0 && p[0] <= 0x20) {
        ++p;
        --len;
    }
    while (len > 0 && p[len - 1] <= 0x20)
        --len;
    if (len % 4 != 0)
        return false;
    out.reserve(len / 4 * 3);
    for (size_t g = 0; g < len; g += 4) {
        bool last = g + 4 == len;
        int v[4];
        int pads = 0;
        for (int j = 0; j < 4; ++j) {
            unsigned char c = p[g + j];
            if (c == '=' && last && j >= 2) {
                v[j] = 0;
                ++pads;
                continue;
            }
            if (pads) // a data character after "=": the third is "=" while the fourth is not
                return false;
            v[j] = b64Value(c);
            if (v[j] < 0)
                return false;
        }
        uint32_t w = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
        out += char(w >> 16);
        if (pads < 2)
            out += char((w >> 8) & 0xFF);
        if (pads < 1)
            out += char(w & 0xFF);
    }
    return true;
}

} // namespace detail
} // namespace Common
