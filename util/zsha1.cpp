#include "util/zsha1.h"

#include <string.h>

namespace {
constexpr uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
}

extern "C" {

int Zsha1_Reset(ZSHA1_CTX *pstCtx)
{
    if (!pstCtx) return ZSHA1_NULL;
    pstCtx->iLenLow = 0;
    pstCtx->iLenHigh = 0;
    pstCtx->wBlockIndex = 0;
    pstCtx->aulHash[0] = 0x67452301;
    pstCtx->aulHash[1] = 0xEFCDAB89;
    pstCtx->aulHash[2] = 0x98BADCFE;
    pstCtx->aulHash[3] = 0x10325476;
    pstCtx->aulHash[4] = 0xC3D2E1F0;
    pstCtx->iComputed = 0;
    pstCtx->iCorrupted = 0;
    return ZSHA1_SUCCESS;
}

void Zsha1_ProcMsgBlock(ZSHA1_CTX *pstCtx)
{
    static const uint32_t K[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
    uint32_t W[80];
    for (int t = 0; t < 16; ++t) {
        W[t] = ((uint32_t)pstCtx->aucBlock[t * 4] << 24) | ((uint32_t)pstCtx->aucBlock[t * 4 + 1] << 16) |
               ((uint32_t)pstCtx->aucBlock[t * 4 + 2] << 8) | (uint32_t)pstCtx->aucBlock[t * 4 + 3];
    }
    for (int t = 16; t < 80; ++t) W[t] = rotl(W[t - 3] ^ W[t - 8] ^ W[t - 14] ^ W[t - 16], 1);

    uint32_t A = pstCtx->aulHash[0], B = pstCtx->aulHash[1], C = pstCtx->aulHash[2];
    uint32_t D = pstCtx->aulHash[3], E = pstCtx->aulHash[4];
#define ZSHA1_ROUND(f, k, t)                                 \
    do {                                                     \
        uint32_t temp = rotl(A, 5) + (f) + E + W[t] + (k);   \
        E = D;                                               \
        D = C;                                               \
        C = rotl(B, 30);                                     \
        B = A;                                               \
        A = temp;                                            \
    } while (0)
    for (int t = 0; t < 20; ++t) ZSHA1_ROUND((B & C) | (~B & D), K[0], t);
    for (int t = 20; t < 40; ++t) ZSHA1_ROUND(B ^ C ^ D, K[1], t);
    for (int t = 40; t < 60; ++t) ZSHA1_ROUND((B & C) | (B & D) | (C & D), K[2], t);
    for (int t = 60; t < 80; ++t) ZSHA1_ROUND(B ^ C ^ D, K[3], t);
#undef ZSHA1_ROUND
    pstCtx->aulHash[0] += A;
    pstCtx->aulHash[1] += B;
    pstCtx->aulHash[2] += C;
    pstCtx->aulHash[3] += D;
    pstCtx->aulHash[4] += E;
    pstCtx->wBlockIndex = 0;
}

void Zsha1_PadMsg(ZSHA1_CTX *pstCtx)
{
    /* 0x80, zeros, then the 64-bit length; a second block when the first is too full. */
    if (pstCtx->wBlockIndex > 55) {
        pstCtx->aucBlock[pstCtx->wBlockIndex++] = 0x80;
        while (pstCtx->wBlockIndex < 64) pstCtx->aucBlock[pstCtx->wBlockIndex++] = 0;
        Zsha1_ProcMsgBlock(pstCtx);
        while (pstCtx->wBlockIndex < 56) pstCtx->aucBlock[pstCtx->wBlockIndex++] = 0;
    } else {
        pstCtx->aucBlock[pstCtx->wBlockIndex++] = 0x80;
        while (pstCtx->wBlockIndex < 56) pstCtx->aucBlock[pstCtx->wBlockIndex++] = 0;
    }
    for (int i = 0; i < 4; ++i) {
        pstCtx->aucBlock[56 + i] = (uint8_t)(pstCtx->iLenHigh >> (24 - 8 * i));
        pstCtx->aucBlock[60 + i] = (uint8_t)(pstCtx->iLenLow >> (24 - 8 * i));
    }
    Zsha1_ProcMsgBlock(pstCtx);
}

int Zsha1_Input(ZSHA1_CTX *pstCtx, const void *pData, size_t zLen)
{
    if (!zLen) return ZSHA1_SUCCESS;
    if (!pstCtx || !pData) return ZSHA1_NULL;
    if (pstCtx->iComputed) {
        pstCtx->iCorrupted = ZSHA1_STATE_ERROR;
        return ZSHA1_STATE_ERROR;
    }
    if (pstCtx->iCorrupted) return pstCtx->iCorrupted;

    const uint8_t *pucIn = static_cast<const uint8_t *>(pData);
    while (zLen) {
        size_t zTake = 64 - (size_t)pstCtx->wBlockIndex;
        if (zTake > zLen) zTake = zLen;
        uint64_t ulBits = ((uint64_t)pstCtx->iLenHigh << 32) | pstCtx->iLenLow;
        if (ulBits + (uint64_t)zTake * 8 < ulBits) {
            pstCtx->iCorrupted = 1; /* message longer than 2^64 bits */
            break;
        }
        ulBits += (uint64_t)zTake * 8;
        pstCtx->iLenLow = (uint32_t)ulBits;
        pstCtx->iLenHigh = (uint32_t)(ulBits >> 32);
        memcpy(pstCtx->aucBlock + pstCtx->wBlockIndex, pucIn, zTake);
        pstCtx->wBlockIndex = (int16_t)(pstCtx->wBlockIndex + zTake);
        pucIn += zTake;
        zLen -= zTake;
        if (pstCtx->wBlockIndex == 64) Zsha1_ProcMsgBlock(pstCtx);
    }
    return ZSHA1_SUCCESS;
}

int Zsha1_Result(ZSHA1_CTX *pstCtx, uint8_t aucDigest[ZSHA1_DIGEST_LEN])
{
    if (!pstCtx || !aucDigest) return ZSHA1_NULL;
    if (pstCtx->iCorrupted) return pstCtx->iCorrupted;
    if (!pstCtx->iComputed) {
        Zsha1_PadMsg(pstCtx);
        memset(pstCtx->aucBlock, 0, sizeof(pstCtx->aucBlock));
        pstCtx->iLenLow = 0;
        pstCtx->iLenHigh = 0;
        pstCtx->iComputed = 1;
    }
    for (int i = 0; i < ZSHA1_DIGEST_LEN; ++i)
        aucDigest[i] = (uint8_t)(pstCtx->aulHash[i >> 2] >> (8 * (3 - (i & 3))));
    return ZSHA1_SUCCESS;
}

} // extern "C"
