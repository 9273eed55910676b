#include "util/zmd5.h"

#include <string.h>

#include "util/zendian.h"

namespace {

using zutil::load32le;
using zutil::store32le;

constexpr uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

#define ZMD5_F(x, y, z) (((x) & (y)) | (~(x) & (z)))
#define ZMD5_G(x, y, z) (((x) & (z)) | ((y) & ~(z)))
#define ZMD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define ZMD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
#define ZMD5_STEP(f, a, b, c, d, x, s, ac) \
    do { (a) += f((b), (c), (d)) + (x) + (uint32_t)(ac); (a) = rotl((a), (s)) + (b); } while (0)

const uint8_t g_aucPadding[64] = {0x80};

} // namespace

extern "C" {

void Zmd5_Init(ZMD5_CTX *pstCtx)
{
    if (!pstCtx) return;
    pstCtx->aulCount[0] = pstCtx->aulCount[1] = 0;
    pstCtx->aulState[0] = 0x67452301;
    pstCtx->aulState[1] = 0xefcdab89;
    pstCtx->aulState[2] = 0x98badcfe;
    pstCtx->aulState[3] = 0x10325476;
}

void Zmd5_Transform(uint32_t aulState[4], const uint8_t aucBlock[64])
{
    uint32_t a = aulState[0], b = aulState[1], c = aulState[2], d = aulState[3];
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = load32le(aucBlock + 4 * i);

    ZMD5_STEP(ZMD5_F, a, b, c, d, x[0], 7, 0xd76aa478);
    ZMD5_STEP(ZMD5_F, d, a, b, c, x[1], 12, 0xe8c7b756);
    ZMD5_STEP(ZMD5_F, c, d, a, b, x[2], 17, 0x242070db);
    ZMD5_STEP(ZMD5_F, b, c, d, a, x[3], 22, 0xc1bdceee);
    ZMD5_STEP(ZMD5_F, a, b, c, d, x[4], 7, 0xf57c0faf);
    ZMD5_STEP(ZMD5_F, d, a, b, c, x[5], 12, 0x4787c62a);
    ZMD5_STEP(ZMD5_F, c, d, a, b, x[6], 17, 0xa8304613);
    ZMD5_STEP(ZMD5_F, b, c, d, a, x[7], 22, 0xfd469501);
    ZMD5_STEP(ZMD5_F, a, b, c, d, x[8], 7, 0x698098d8);
    ZMD5_STEP(ZMD5_F, d, a, b, c, x[9], 12, 0x8b44f7af);
    ZMD5_STEP(ZMD5_F, c, d, a, b, x[10], 17, 0xffff5bb1);
    ZMD5_STEP(ZMD5_F, b, c, d, a, x[11], 22, 0x895cd7be);
    ZMD5_STEP(ZMD5_F, a, b, c, d, x[12], 7, 0x6b901122);
    ZMD5_STEP(ZMD5_F, d, a, b, c, x[13], 12, 0xfd987193);
    ZMD5_STEP(ZMD5_F, c, d, a, b, x[14], 17, 0xa679438e);
    ZMD5_STEP(ZMD5_F, b, c, d, a, x[15], 22, 0x49b40821);

    ZMD5_STEP(ZMD5_G, a, b, c, d, x[1], 5, 0xf61e2562);
    ZMD5_STEP(ZMD5_G, d, a, b, c, x[6], 9, 0xc040b340);
    ZMD5_STEP(ZMD5_G, c, d, a, b, x[11], 14, 0x265e5a51);
    ZMD5_STEP(ZMD5_G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
    ZMD5_STEP(ZMD5_G, a, b, c, d, x[5], 5, 0xd62f105d);
    ZMD5_STEP(ZMD5_G, d, a, b, c, x[10], 9, 0x02441453);
    ZMD5_STEP(ZMD5_G, c, d, a, b, x[15], 14, 0xd8a1e681);
    ZMD5_STEP(ZMD5_G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
    ZMD5_STEP(ZMD5_G, a, b, c, d, x[9], 5, 0x21e1cde6);
    ZMD5_STEP(ZMD5_G, d, a, b, c, x[14], 9, 0xc33707d6);
    ZMD5_STEP(ZMD5_G, c, d, a, b, x[3], 14, 0xf4d50d87);
    ZMD5_STEP(ZMD5_G, b, c, d, a, x[8], 20, 0x455a14ed);
    ZMD5_STEP(ZMD5_G, a, b, c, d, x[13], 5, 0xa9e3e905);
    ZMD5_STEP(ZMD5_G, d, a, b, c, x[2], 9, 0xfcefa3f8);
    ZMD5_STEP(ZMD5_G, c, d, a, b, x[7], 14, 0x676f02d9);
    ZMD5_STEP(ZMD5_G, b, c, d, a, x[12], 20, 0x8d2a4c8a);

    ZMD5_STEP(ZMD5_H, a, b, c, d, x[5], 4, 0xfffa3942);
    ZMD5_STEP(ZMD5_H, d, a, b, c, x[8], 11, 0x8771f681);
    ZMD5_STEP(ZMD5_H, c, d, a, b, x[11], 16, 0x6d9d6122);
    ZMD5_STEP(ZMD5_H, b, c, d, a, x[14], 23, 0xfde5380c);
    ZMD5_STEP(ZMD5_H, a, b, c, d, x[1], 4, 0xa4beea44);
    ZMD5_STEP(ZMD5_H, d, a, b, c, x[4], 11, 0x4bdecfa9);
    ZMD5_STEP(ZMD5_H, c, d, a, b, x[7], 16, 0xf6bb4b60);
    ZMD5_STEP(ZMD5_H, b, c, d, a, x[10], 23, 0xbebfbc70);
    ZMD5_STEP(ZMD5_H, a, b, c, d, x[13], 4, 0x289b7ec6);
    ZMD5_STEP(ZMD5_H, d, a, b, c, x[0], 11, 0xeaa127fa);
    ZMD5_STEP(ZMD5_H, c, d, a, b, x[3], 16, 0xd4ef3085);
    ZMD5_STEP(ZMD5_H, b, c, d, a, x[6], 23, 0x04881d05);
    ZMD5_STEP(ZMD5_H, a, b, c, d, x[9], 4, 0xd9d4d039);
    ZMD5_STEP(ZMD5_H, d, a, b, c, x[12], 11, 0xe6db99e5);
    ZMD5_STEP(ZMD5_H, c, d, a, b, x[15], 16, 0x1fa27cf8);
    ZMD5_STEP(ZMD5_H, b, c, d, a, x[2], 23, 0xc4ac5665);

    ZMD5_STEP(ZMD5_I, a, b, c, d, x[0], 6, 0xf4292244);
    ZMD5_STEP(ZMD5_I, d, a, b, c, x[7], 10, 0x432aff97);
    ZMD5_STEP(ZMD5_I, c, d, a, b, x[14], 15, 0xab9423a7);
    ZMD5_STEP(ZMD5_I, b, c, d, a, x[5], 21, 0xfc93a039);
    ZMD5_STEP(ZMD5_I, a, b, c, d, x[12], 6, 0x655b59c3);
    ZMD5_STEP(ZMD5_I, d, a, b, c, x[3], 10, 0x8f0ccc92);
    ZMD5_STEP(ZMD5_I, c, d, a, b, x[10], 15, 0xffeff47d);
    ZMD5_STEP(ZMD5_I, b, c, d, a, x[1], 21, 0x85845dd1);
    ZMD5_STEP(ZMD5_I, a, b, c, d, x[8], 6, 0x6fa87e4f);
    ZMD5_STEP(ZMD5_I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
    ZMD5_STEP(ZMD5_I, c, d, a, b, x[6], 15, 0xa3014314);
    ZMD5_STEP(ZMD5_I, b, c, d, a, x[13], 21, 0x4e0811a1);
    ZMD5_STEP(ZMD5_I, a, b, c, d, x[4], 6, 0xf7537e82);
    ZMD5_STEP(ZMD5_I, d, a, b, c, x[11], 10, 0xbd3af235);
    ZMD5_STEP(ZMD5_I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
    ZMD5_STEP(ZMD5_I, b, c, d, a, x[9], 21, 0xeb86d391);

    aulState[0] += a;
    aulState[1] += b;
    aulState[2] += c;
    aulState[3] += d;
}

void Zmd5_Update(ZMD5_CTX *pstCtx, const void *pData, size_t zLen)
{
    if (!pstCtx || (!pData && zLen)) return;
    const uint8_t *pucIn = static_cast<const uint8_t *>(pData);
    uint32_t iIndex = (pstCtx->aulCount[0] >> 3) & 0x3F;

    /* 64-bit bit count kept as two words. */
    uint64_t ulBits = ((uint64_t)pstCtx->aulCount[1] << 32) | pstCtx->aulCount[0];
    ulBits += (uint64_t)zLen << 3;
    pstCtx->aulCount[0] = (uint32_t)ulBits;
    pstCtx->aulCount[1] = (uint32_t)(ulBits >> 32);

    size_t zPart = 64 - iIndex;
    size_t i = 0;
    if (zLen >= zPart) {
        memcpy(pstCtx->aucBuf + iIndex, pucIn, zPart);
        Zmd5_Transform(pstCtx->aulState, pstCtx->aucBuf);
        for (i = zPart; i + 63 < zLen; i += 64) Zmd5_Transform(pstCtx->aulState, pucIn + i);
        iIndex = 0;
    }
    if (zLen > i) memcpy(pstCtx->aucBuf + iIndex, pucIn + i, zLen - i);
}

void Zmd5_Final(uint8_t aucDigest[ZMD5_DIGEST_LEN], ZMD5_CTX *pstCtx)
{
    if (!pstCtx) return;
    uint8_t aucBits[8];
    store32le(aucBits, pstCtx->aulCount[0]);
    store32le(aucBits + 4, pstCtx->aulCount[1]);
    uint32_t iIndex = (pstCtx->aulCount[0] >> 3) & 0x3F;
    uint32_t iPad = (iIndex < 56) ? (56 - iIndex) : (120 - iIndex);
    Zmd5_Update(pstCtx, g_aucPadding, iPad);
    Zmd5_Update(pstCtx, aucBits, 8);
    if (aucDigest) {
        for (int i = 0; i < 4; ++i) store32le(aucDigest + 4 * i, pstCtx->aulState[i]);
    }
    memset(pstCtx, 0, sizeof(*pstCtx));
}

void Zmd5_Str(const void *pData, size_t zLen, uint8_t aucDigest[ZMD5_DIGEST_LEN])
{
    ZMD5_CTX stCtx;
    Zmd5_Init(&stCtx);
    Zmd5_Update(&stCtx, pData, zLen);
    Zmd5_Final(aucDigest, &stCtx);
}

char *Zmd5_StrXr(const void *pData, size_t zLen, int bPrefix, const char *pcSep,
                 char *pcBuf, uint32_t iSize)
{
    static const char acHex[] = "0123456789ABCDEF";
    if (!pcBuf) return nullptr;
    size_t zSep = pcSep ? strlen(pcSep) : 0;
    size_t zNeed = ZMD5_DIGEST_LEN * (bPrefix ? 4 : 2) + (ZMD5_DIGEST_LEN - 1) * zSep;
    if (iSize <= zNeed) return nullptr;

    uint8_t aucDigest[ZMD5_DIGEST_LEN];
    Zmd5_Str(pData, zLen, aucDigest);
    char *p = pcBuf;
    for (int i = 0; i < ZMD5_DIGEST_LEN; ++i) {
        if (i && zSep) {
            memcpy(p, pcSep, zSep);
            p += zSep;
        }
        if (bPrefix) {
            *p++ = '0';
            *p++ = 'x';
        }
        *p++ = acHex[aucDigest[i] >> 4];
        *p++ = acHex[aucDigest[i] & 0xF];
    }
    *p = '\0';
    return pcBuf;
}

char *Zmd5_StrX(const void *pData, size_t zLen, int bPrefix, const char *pcSep)
{
    static thread_local char acBuf[128];
    return Zmd5_StrXr(pData, zLen, bPrefix, pcSep, acBuf, sizeof(acBuf));
}

} // extern "C"
