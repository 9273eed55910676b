// MD5 by OpenSSL over a context kept in the RFC 1321 layout (four state
// words, the bit count low word first, a 64-byte buffer), the layout the OS
// layer's and the Common library's MD5 contexts both have. Header only, so
// that either library uses it without linking the other.
#pragma once

#include <openssl/crypto.h>
#include <openssl/md5.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace zutil {

struct Md5Parts {
    uint32_t *state; // 4 words
    uint32_t *count; // 2 words
    uint8_t *buffer; // 64 bytes
};

inline void md5Load(const Md5Parts &p, MD5_CTX &c)
{
    c.A = p.state[0];
    c.B = p.state[1];
    c.C = p.state[2];
    c.D = p.state[3];
    c.Nl = p.count[0];
    c.Nh = p.count[1];
    memcpy(c.data, p.buffer, 64);
    c.num = (p.count[0] >> 3) & 0x3F;
}

inline void md5Store(const MD5_CTX &c, const Md5Parts &p)
{
    p.state[0] = c.A;
    p.state[1] = c.B;
    p.state[2] = c.C;
    p.state[3] = c.D;
    p.count[0] = c.Nl;
    p.count[1] = c.Nh;
    memcpy(p.buffer, c.data, 64);
}

inline void md5Init(const Md5Parts &p)
{
    MD5_CTX c;
    MD5_Init(&c);
    md5Store(c, p);
}

inline void md5Update(const Md5Parts &p, const void *data, size_t len)
{
    MD5_CTX c;
    md5Load(p, c);
    MD5_Update(&c, data, len);
    md5Store(c, p);
    OPENSSL_cleanse(&c, sizeof c);
}

inline void md5Final(uint8_t digest[16], const Md5Parts &p)
{
    MD5_CTX c;
    md5Load(p, c);
    MD5_Final(digest, &c);
    OPENSSL_cleanse(&c, sizeof c);
}

inline void md5Transform(uint32_t state[4], const uint8_t block[64])
{
    MD5_CTX c;
    memset(&c, 0, sizeof c);
    c.A = state[0];
    c.B = state[1];
    c.C = state[2];
    c.D = state[3];
    MD5_Transform(&c, block);
    state[0] = c.A;
    state[1] = c.B;
    state[2] = c.C;
    state[3] = c.D;
}

} // namespace zutil
