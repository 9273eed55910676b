// MD5 (RFC 1321, computed by OpenSSL), CRC-32 (IEEE 802.3, computed by zlib),
// Base64 and great-circle distance.
#pragma once

#include <cstddef>
#include <cstdint>

// MD5 context in the RFC 1321 layout.
struct MD5Context {
    uint32_t state[4];     // A, B, C, D
    uint32_t count[2];     // bit count, low word first
    unsigned char buffer[64];
};

void MD5_init(MD5Context* ctx);
void MD5_update(MD5Context* ctx, const unsigned char* data, uint32_t len);
// Writes the 16-byte digest and wipes the context.
void MD5_fini(unsigned char digest[16], MD5Context* ctx);
// Digest of the bytes as 32 lowercase hex digits and a terminating zero.
void MD5_sign(const unsigned char* data, int len, char out[33]);

namespace Common {

class String;
class Stream;

// The CRC-32 of IEEE 802.3 and zlib (reflected polynomial 0xEDB88320), as
// zlib computes it, and zlib's table of it.
class CRC32 {
public:
    constexpr CRC32() = default;
    uint32_t operator[](int i) const;
    // The CRC-32 of zlib and IEEE 802.3: pass the previous result to continue a sum.
    uint32_t calc(const void* data, size_t len, uint32_t crc = 0) const;
};

// The process-wide instance, ready before any user runs.
extern const CRC32 __crc32;

// MD5 of the string's bytes as 32 lowercase hex digits.
String md5(const String& text);
// Base64 of every byte; alphabet 1 is the URL-safe one, anything else the standard one.
String encodeBase64(const Stream& data, int alphabet);
// Accepts both alphabets (mixed too) and surrounding blanks; false on malformed text.
bool decodeBase64(const String& text, Stream& out);
// Kilometres between two points given in degrees (haversine).
double distance(double lat1, double lon1, double lat2, double lon2);

} // namespace Common
