#include "Common/Checksum.h"

#include <cmath>
#include <cstring>

#include "Common/Base64Raw.h"
#include "util/zmd5_ssl.h"

#include <zlib.h>

// ---------------------------------------------------------------- MD5 (RFC 1321)
// The digest is OpenSSL's; the context keeps its RFC 1321 layout.

namespace {

zutil::Md5Parts parts(MD5Context* ctx) { return {ctx->state, ctx->count, ctx->buffer}; }

} // namespace

void MD5_init(MD5Context* ctx)
{
    std::memset(ctx, 0, sizeof(*ctx));
    zutil::md5Init(parts(ctx));
}

void MD5_update(MD5Context* ctx, const unsigned char* data, uint32_t len)
{
    if (len)
        zutil::md5Update(parts(ctx), data, len);
}

void MD5_fini(unsigned char digest[16], MD5Context* ctx)
{
    zutil::md5Final(digest, parts(ctx));
    // The context may have held secret material.
    OPENSSL_cleanse(ctx, sizeof(*ctx));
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
    return static_cast<uint32_t>(crc32_z(crc, static_cast<const Bytef*>(data), len));
}

uint32_t CRC32::operator[](int i) const
{
    return static_cast<uint32_t>(get_crc_table()[i & 0xFF]);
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
