/*
 * Encrypts bytes to Base64 text and back with DES in CBC mode, using a key and IV derived by
 * repeated MD5 from a pass phrase and salt. Encryption draws a fresh 8-byte salt and puts it
 * before the cipher blocks; decryption reads it from there to derive the same key. Results are
 * malloc'ed and belong to the caller, who releases them with free.
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/md5.h>
#include <openssl/rand.h>

#include "Common/Base64Raw.h"
#include "Common/Pbe.h"

namespace {

// Counts every MD5 pass, including the first one over pass phrase and salt.
constexpr int kIterations = 1000;

// Key schedule and IV from pass phrase and salt. Weak DES keys are accepted unchecked:
// other PBEWithMD5AndDES implementations use them, and refusing would lose the value.
void prepareKey(const unsigned char* pass, int passLen, const unsigned char salt[8], DES_key_schedule& ks,
                DES_cblock& iv)
{
    unsigned char d[16];
    get_derived_key(d, pass, passLen, salt);
    DES_cblock key;
    // The 16-byte digest is split in half: the first 8 bytes become the key, the last 8 the IV.
    std::memcpy(key, d, 8);
    std::memcpy(iv, d + 8, 8);
    // Parity is set first because the checked call also rejects wrong parity; after this only a
    // weak key can send it to the fallback.
    DES_set_odd_parity(&key);
    if (DES_set_key_checked(&key, &ks) != 0)
        DES_set_key_unchecked(&key, &ks);
    OPENSSL_cleanse(d, sizeof d);
    OPENSSL_cleanse(key, sizeof key);
}

} // namespace

unsigned char* get_derived_key(unsigned char out[16], const unsigned char* pass, int passLen,
                               const unsigned char salt[8])
{
    if (!out || passLen < 0 || (passLen > 0 && !pass) || !salt)
        return nullptr;
    MD5_CTX ctx;
    MD5_Init(&ctx);
    if (passLen > 0)
        MD5_Update(&ctx, pass, (size_t)passLen);
    MD5_Update(&ctx, salt, 8);
    MD5_Final(out, &ctx);
    // Starts at 1 because the digest above was the first pass, leaving 999 more, each hashing the
    // previous 16 bytes in place.
    for (int i = 1; i < kIterations; ++i)
        MD5(out, 16, out);
    return out;
}

char* openssl_base64_encode(const unsigned char* data, int len)
{
    std::string s = Common::detail::base64Encode(data, len > 0 ? (size_t)len : 0, false);
    char* out = static_cast<char*>(std::malloc(s.size() + 1));
    if (out)
        std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

int openssl_base64_decode(const char* text, unsigned char** out, int* outLen)
{
    if (!text || !out || !outLen)
        return -1;
    std::string bytes;
    if (!Common::detail::base64Decode(text, std::strlen(text), bytes))
        return -1;
    unsigned char* buf = static_cast<unsigned char*>(std::malloc(bytes.size() + 1));
    if (!buf)
        return -1;
    std::memcpy(buf, bytes.data(), bytes.size());
    // The extra zero byte lets text be read as a C string; outLen does not count it.
    buf[bytes.size()] = 0;
    *out = buf;
    *outLen = (int)bytes.size();
    return 0;
}

char* PBEWithMD5AndDES_encrypt(const unsigned char* plain, int len, const unsigned char* pass, int passLen,
                               char** out)
{
    // The upper bound leaves room for the salt and up to 8 padding bytes, so total cannot overflow
    // an int.
    if (len < 0 || (len > 0 && !plain) || len > 0x7FFFFFFF - 32)
        return nullptr;
    // Padding is always added, 1 to 8 bytes: 13 bytes get 3, making 24 with the salt, while 8
    // bytes get a full block of 8, also making 24.
    int pad = 8 - len % 8;
    int total = 8 + len + pad;
    unsigned char* buf = static_cast<unsigned char*>(std::malloc((size_t)total));
    unsigned char* enc = static_cast<unsigned char*>(std::malloc((size_t)total));
    char* text = nullptr;
    if (buf && enc && RAND_bytes(buf, 8) == 1) {
        if (len > 0)
            std::memcpy(buf + 8, plain, (size_t)len);
        std::memset(buf + 8 + len, pad, (size_t)pad);
        DES_key_schedule ks;
        DES_cblock iv;
        prepareKey(pass, passLen, buf, ks, iv);
        // The salt travels unencrypted, since decryption needs it before it has a key.
        std::memcpy(enc, buf, 8);
        DES_ncbc_encrypt(buf + 8, enc + 8, len + pad, &ks, &iv, DES_ENCRYPT);
        OPENSSL_cleanse(&ks, sizeof ks);
        text = openssl_base64_encode(enc, total);
    }
    if (buf) {
        OPENSSL_cleanse(buf, (size_t)total);
        std::free(buf);
    }
    std::free(enc);
    // The out parameter receives the same pointer as the return value, so the text must be freed
    // only once.
    if (text && out)
        *out = text;
    return text;
}

unsigned char* PBEWithMD5AndDES_decrypt(const char* text, const unsigned char* pass, int passLen,
                                        unsigned char** out, int* outLen)
{
    unsigned char* raw = nullptr;
    int rawLen = 0;
    if (openssl_base64_decode(text, &raw, &rawLen) != 0)
        return nullptr;
    unsigned char* plain = nullptr;
    int n = rawLen - 8;
    // Salt plus whole DES blocks, at least one.
    if (rawLen > 8 && n % 8 == 0) {
        plain = static_cast<unsigned char*>(std::malloc((size_t)n + 1));
        if (plain) {
            DES_key_schedule ks;
            DES_cblock iv;
            prepareKey(pass, passLen, raw, ks, iv);
            DES_ncbc_encrypt(raw + 8, plain, n, &ks, &iv, DES_DECRYPT);
            OPENSSL_cleanse(&ks, sizeof ks);
            // The last byte gives the padding length, and that many trailing bytes must all hold
            // the same value. With 16 decrypted bytes ending in 3, 3, 3, the plain text is 13
            // bytes long. A wrong pass phrase normally shows up here as bad padding.
            int pad = plain[n - 1];
            bool ok = pad >= 1 && pad <= 8;
            for (int i = 1; ok && i <= pad; ++i)
                ok = plain[n - i] == pad;
            if (ok) {
                // Overwrites the first padding byte, which exists because pad is at least 1, so
                // the result is also terminated.
                plain[n - pad] = 0;
                if (out)
                    *out = plain;
                if (outLen)
                    *outLen = n - pad;
            } else {
                // Rejected output is wiped too, and the caller's out and outLen stay untouched.
                OPENSSL_cleanse(plain, (size_t)n);
                std::free(plain);
                plain = nullptr;
            }
        }
    }
    std::free(raw);
    return plain;
}
