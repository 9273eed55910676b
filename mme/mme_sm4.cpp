// SM4 (GB/T 32907-2016) and the SM4-ICM cipher type.
#include "mme/mme_sm4.h"

#include <string.h>

#include <atomic>

#include "mme/mme_cipher_type.h"
#include "mme/mme_internal.h"

namespace {

// Encrypts and decrypts buffers with SM4 in counter mode and offers this to libsrtp as a cipher
// type. Init splits the key into a block key and a salt, set_iv mixes the salt with the IV to form
// the starting counter, and encrypt turns successive counter values into keystream that is XORed
// over the data in place. Init must therefore come before set_iv, and set_iv before the first
// encrypt of each packet. The context holds the round keys, salt and running counter, while an
// atomic count shared by alloc and dealloc is kept for the whole type.
constexpr uint8_t kSbox[256] = {
    0xd6, 0x90, 0xe9, 0xfe, 0xcc, 0xe1, 0x3d, 0xb7, 0x16, 0xb6, 0x14, 0xc2, 0x28, 0xfb, 0x2c, 0x05,
    0x2b, 0x67, 0x9a, 0x76, 0x2a, 0xbe, 0x04, 0xc3, 0xaa, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99,
    0x9c, 0x42, 0x50, 0xf4, 0x91, 0xef, 0x98, 0x7a, 0x33, 0x54, 0x0b, 0x43, 0xed, 0xcf, 0xac, 0x62,
    0xe4, 0xb3, 0x1c, 0xa9, 0xc9, 0x08, 0xe8, 0x95, 0x80, 0xdf, 0x94, 0xfa, 0x75, 0x8f, 0x3f, 0xa6,
    0x47, 0x07, 0xa7, 0xfc, 0xf3, 0x73, 0x17, 0xba, 0x83, 0x59, 0x3c, 0x19, 0xe6, 0x85, 0x4f, 0xa8,
    0x68, 0x6b, 0x81, 0xb2, 0x71, 0x64, 0xda, 0x8b, 0xf8, 0xeb, 0x0f, 0x4b, 0x70, 0x56, 0x9d, 0x35,
    0x1e, 0x24, 0x0e, 0x5e, 0x63, 0x58, 0xd1, 0xa2, 0x25, 0x22, 0x7c, 0x3b, 0x01, 0x21, 0x78, 0x87,
    0xd4, 0x00, 0x46, 0x57, 0x9f, 0xd3, 0x27, 0x52, 0x4c, 0x36, 0x02, 0xe7, 0xa0, 0xc4, 0xc8, 0x9e,
    0xea, 0xbf, 0x8a, 0xd2, 0x40, 0xc7, 0x38, 0xb5, 0xa3, 0xf7, 0xf2, 0xce, 0xf9, 0x61, 0x15, 0xa1,
    0xe0, 0xae, 0x5d, 0xa4, 0x9b, 0x34, 0x1a, 0x55, 0xad, 0x93, 0x32, 0x30, 0xf5, 0x8c, 0xb1, 0xe3,
    0x1d, 0xf6, 0xe2, 0x2e, 0x82, 0x66, 0xca, 0x60, 0xc0, 0x29, 0x23, 0xab, 0x0d, 0x53, 0x4e, 0x6f,
    0xd5, 0xdb, 0x37, 0x45, 0xde, 0xfd, 0x8e, 0x2f, 0x03, 0xff, 0x6a, 0x72, 0x6d, 0x6c, 0x5b, 0x51,
    0x8d, 0x1b, 0xaf, 0x92, 0xbb, 0xdd, 0xbc, 0x7f, 0x11, 0xd9, 0x5c, 0x41, 0x1f, 0x10, 0x5a, 0xd8,
    0x0a, 0xc1, 0x31, 0x88, 0xa5, 0xcd, 0x7b, 0xbd, 0x2d, 0x74, 0xd0, 0x12, 0xb8, 0xe5, 0xb4, 0xb0,
    0x89, 0x69, 0x97, 0x4a, 0x0c, 0x96, 0x77, 0x7e, 0x65, 0xb9, 0xf1, 0x09, 0xc5, 0x6e, 0xc6, 0x84,
    0x18, 0xf0, 0x7d, 0xec, 0x3a, 0xdc, 0x4d, 0x20, 0x79, 0xee, 0x5f, 0x3e, 0xd7, 0xcb, 0x39, 0x48,};

const uint32_t kFk[4] = {0xa3b1bac6, 0x56aa3350, 0x677d9197, 0xb27022dc};

constexpr uint32_t rotl(uint32_t x, int n)
{
    // The mask keeps the right shift below 32 when n is 0, as in the last round table; a shift by
    // 32 would be undefined.
    return (x << n) | (x >> ((32 - n) & 31));
}

// Byte-wise S-box substitution alone, for the key schedule, whose linear step differs from the one
// folded into the round tables.
inline uint32_t tau(uint32_t a)
{
    return (uint32_t(kSbox[a >> 24]) << 24) | (uint32_t(kSbox[(a >> 16) & 0xff]) << 16) |
           (uint32_t(kSbox[(a >> 8) & 0xff]) << 8) | kSbox[a & 0xff];
}

// S-box and the round's linear transform folded into four tables, made at
// compile time so that a cipher self-test during another file's static
// initialisation finds them ready.
struct RoundTables {
    uint32_t t[4][256]{};
    constexpr RoundTables()
    {
        for (int i = 0; i < 256; i++) {
            uint32_t b = kSbox[i];
            uint32_t l = b ^ rotl(b, 2) ^ rotl(b, 10) ^ rotl(b, 18) ^ rotl(b, 24);
            // Table k holds the result for a byte at position k from the top. The linear step
            // commutes with rotation, so turning l by 24, 16, 8 or 0 bits is enough, and roundT
            // can XOR four lookups.
            for (int k = 0; k < 4; k++)
                t[k][i] = rotl(l, 24 - 8 * k);
        }
    }
};
constexpr RoundTables kT;

inline uint32_t roundT(uint32_t a)
{
    return kT.t[0][a >> 24] ^ kT.t[1][(a >> 16) & 0xff] ^ kT.t[2][(a >> 8) & 0xff] ^ kT.t[3][a & 0xff];
}

inline uint32_t load32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline void store32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

std::atomic<int> g_sm4Refs{0};

// Known answer: 30-byte key, zero IV, 32 zero bytes.
const uint8_t kKatKey[30] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc,
                             0xba, 0x98, 0x76, 0x54, 0x32, 0x10, 0xf0, 0xf1, 0xf2, 0xf3,
                             0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd};
uint8_t g_katIv[16];
const uint8_t kKatPlain[32] = {0};
// Not const, because Mme_SrtpTestBreakKat rewrites the first byte; kKat points here, so the change
// shows in the next self-test.
uint8_t g_katCipher[32] = {0x79, 0xdb, 0xed, 0x82, 0x67, 0x2f, 0x4a, 0x20, 0x4e, 0x29, 0x07,
                           0xdc, 0xf9, 0xbd, 0x47, 0x74, 0x14, 0x7a, 0x15, 0x6a, 0x8f, 0x10,
                           0x34, 0x85, 0x79, 0x41, 0xdc, 0x49, 0xd8, 0x2a, 0x83, 0x0c};

const srtp_cipher_test_case_t kKat = {30, kKatKey, g_katIv, 32, kKatPlain, 32, g_katCipher, 0, nullptr, 0, nullptr};

// Declared early because alloc needs the twin, while the twin is built from srtp_sm4_icm, which
// itself points to alloc.
const srtp_cipher_type_t &sm4Twin();

} // namespace

extern "C" {

// Reads 16 key bytes and writes 32 round keys, so piRoundKeys must have room for all of them.
void Mme_SM4_set_key(const uint8_t *pucKey, uint32_t *piRoundKeys)
{
    uint32_t k[4];
    for (int i = 0; i < 4; i++)
        k[i] = load32(pucKey + 4 * i) ^ kFk[i];
    for (int i = 0; i < 32; i++) {
        uint32_t ck = 0;
        // Each constant byte is its running index times 7, modulo 256: i = 0 gives 0x00070e15, i =
        // 1 gives 0x1c232a31.
        for (int j = 0; j < 4; j++)
            ck = (ck << 8) | uint32_t(((4 * i + j) * 7) & 0xff);
        uint32_t b = tau(k[1] ^ k[2] ^ k[3] ^ ck);
        uint32_t rk = k[0] ^ b ^ rotl(b, 13) ^ rotl(b, 23);
        piRoundKeys[i] = rk;
        k[0] = k[1];
        k[1] = k[2];
        k[2] = k[3];
        k[3] = rk;
    }
}

void Mme_SM4_encrypt(const uint8_t *pucIn, uint8_t *pucOut, const uint32_t *piRoundKeys)
{
    uint32_t x0 = load32(pucIn), x1 = load32(pucIn + 4), x2 = load32(pucIn + 8), x3 = load32(pucIn + 12);
    for (int i = 0; i < 32; i += 4) {
        // Four rounds per pass, each updating one word in place, which saves shifting the words
        // along. The order matters: each line uses the words just changed above it.
        x0 ^= roundT(x1 ^ x2 ^ x3 ^ piRoundKeys[i]);
        x1 ^= roundT(x2 ^ x3 ^ x0 ^ piRoundKeys[i + 1]);
        x2 ^= roundT(x3 ^ x0 ^ x1 ^ piRoundKeys[i + 2]);
        x3 ^= roundT(x0 ^ x1 ^ x2 ^ piRoundKeys[i + 3]);
    }
    // The words leave in reverse order, as SM4 requires. All input was loaded beforehand, so pucIn
    // and pucOut may be the same block.
    store32(pucOut, x3);
    store32(pucOut + 4, x2);
    store32(pucOut + 8, x1);
    store32(pucOut + 12, x0);
}

srtp_err_status_t srtp_sm4_icm_alloc(srtp_cipher_t **c, int key_len, int)
{
    return wexo::mme::cipherAlloc(c, key_len, sizeof(ST_SRTP_SM4_ICM_CTX), &sm4Twin(), SM4_ICM, g_sm4Refs);
}

srtp_err_status_t srtp_sm4_icm_dealloc(srtp_cipher_t *c)
{
    return wexo::mme::cipherDealloc(c, sizeof(ST_SRTP_SM4_ICM_CTX), g_sm4Refs);
}

srtp_err_status_t srtp_sm4_icm_init(void *cv, const uint8_t *key)
{
    auto *ctx = static_cast<ST_SRTP_SM4_ICM_CTX *>(cv);
    if (!ctx || !key)
        return srtp_err_status_bad_param;
    // The 30-byte key is 16 bytes of block key, then 14 of salt. Clearing all 16 bytes first
    // leaves the last two zero, where the block count runs.
    memset(ctx->aucCounter, 0, 16);
    memset(ctx->aucOffset, 0, 16);
    memcpy(ctx->aucCounter, key + 16, 14);
    memcpy(ctx->aucOffset, key + 16, 14);
    Mme_SM4_set_key(key, ctx->aiRoundKeys);
    return srtp_err_status_ok;
}

srtp_err_status_t srtp_sm4_icm_set_iv(void *cv, uint8_t *iv, srtp_cipher_direction_t)
{
    auto *ctx = static_cast<ST_SRTP_SM4_ICM_CTX *>(cv);
    // Starts from the stored salt and not from the current counter, so each packet can set a new
    // IV without another init.
    for (int i = 0; i < 16; i++)
        ctx->aucCounter[i] = ctx->aucOffset[i] ^ iv[i];
    return srtp_err_status_ok;
}

srtp_err_status_t srtp_sm4_icm_encrypt(void *cv, uint8_t *buf, unsigned int *bytes_to_encr)
{
    auto *ctx = static_cast<ST_SRTP_SM4_ICM_CTX *>(cv);
    unsigned len = *bytes_to_encr;
    // The last two counter bytes form a big-endian block number: 0x01, 0x02 gives 258.
    unsigned blocks = (unsigned(ctx->aucCounter[14]) << 8) | ctx->aucCounter[15];
    if (len + blocks > 0xffff)
        return srtp_err_status_terminus;
    uint8_t ks[16];
    while (len > 0) {
        Mme_SM4_encrypt(ctx->aucCounter, ks, ctx->aiRoundKeys);
        // The carry goes from byte 15 into byte 14 and no further, so 0x00ff becomes 0x0100 and
        // the salted part stays unchanged.
        if (++ctx->aucCounter[15] == 0)
            ++ctx->aucCounter[14];
        unsigned n = len < 16 ? len : 16;
        // Whole blocks are XORed as two 64-bit halves; memcpy allows an unaligned buf, and byte
        // order has no effect on XOR. A short tail discards its unused keystream, so a following
        // call starts on a fresh block.
        if (n == 16) {
            uint64_t a, b, k0, k1;
            memcpy(&a, buf, 8);
            memcpy(&b, buf + 8, 8);
            memcpy(&k0, ks, 8);
            memcpy(&k1, ks + 8, 8);
            a ^= k0;
            b ^= k1;
            memcpy(buf, &a, 8);
            memcpy(buf + 8, &b, 8);
        } else {
            for (unsigned i = 0; i < n; i++)
                buf[i] ^= ks[i];
        }
        buf += n;
        len -= n;
    }
    return srtp_err_status_ok;
}

// Encrypt fills the decrypt slot too, since XOR with the same keystream undoes itself. The null
// slots are the additional data and tag hooks, which this mode lacks.
const srtp_cipher_type_t srtp_sm4_icm = {srtp_sm4_icm_alloc,   srtp_sm4_icm_dealloc, srtp_sm4_icm_init,
                                         nullptr,              srtp_sm4_icm_encrypt, srtp_sm4_icm_encrypt,
                                         srtp_sm4_icm_set_iv,  nullptr,              "sm4 icm mode",
                                         &kKat,                static_cast<srtp_cipher_type_id_t>(SM4_ICM)};

debug_module_t srtp_mod_sm4_icm = {0, "sm4 icm"};

int srtp_sm4_icm_ref_count(void)
{
    return g_sm4Refs.load();
}

void Mme_SrtpTestBreakKat(int iOn)
{
    // 0x79 must stay equal to the first byte of g_katCipher's initialiser, or switching the break
    // off would not restore the known answer.
    g_katCipher[0] = iOn ? 0x78 : 0x79;
}

} // extern "C"

namespace {
const srtp_cipher_type_t &sm4Twin()
{
    // Built on the first call and then shared, so every alloc passes the same type object.
    static const srtp_cipher_type_t t = wexo::mme::twinOf(srtp_sm4_icm);
    return t;
}
} // namespace
