#include "util/zdes.h"

#include <string.h>

#include "util/zendian.h"

namespace {

using zutil::load32le;
using zutil::store32le;

const uint8_t IP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                        62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                        57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                        61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

const uint8_t IP_INV[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                            38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                            36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                            34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

const uint8_t E[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                       12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                       22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

const uint8_t P[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                       2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

const uint8_t PC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                         10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                         63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                         14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

const uint8_t PC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                         23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                         41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                         44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

const uint8_t SHIFTS[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

const uint8_t S[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4, 13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7, 8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

const uint8_t FILLER[7] = {0x3E, 0x2E, 0x1E, 0x0E, 0x5A, 0x5A, 0x5A};

/* Output bit j (1-based, most significant first, of n bits) is input bit T[j]
 * of an input iWidth bits wide. */
uint64_t permute(uint64_t ulIn, int iWidth, const uint8_t *T, int n)
{
    uint64_t ulOut = 0;
    for (int j = 0; j < n; ++j) ulOut = (ulOut << 1) | ((ulIn >> (iWidth - T[j])) & 1);
    return ulOut;
}

uint32_t feistel(uint32_t R, const uint32_t aulKey[2])
{
    uint64_t ulX = permute(R, 32, E, 48) ^ (((uint64_t)aulKey[0] << 24) | aulKey[1]);
    uint32_t iOut = 0;
    for (int i = 0; i < 8; ++i) {
        uint32_t b = (uint32_t)(ulX >> (42 - 6 * i)) & 0x3F;
        uint32_t row = ((b >> 4) & 2) | (b & 1);
        uint32_t col = (b >> 1) & 0xF;
        iOut = (iOut << 4) | S[i][row * 16 + col];
    }
    return (uint32_t)permute(iOut, 32, P, 32);
}

void runBlock(const ZDES_KEY_SCHED *pstSched, const uint8_t *pIn, uint8_t *pOut)
{
    uint32_t aulIn[2] = {load32le(pIn), load32le(pIn + 4)};
    uint32_t aulOut[2];
    Zdes_Run(pstSched, aulIn, aulOut);
    store32le(pOut, aulOut[0]);
    store32le(pOut + 4, aulOut[1]);
}

} // namespace

extern "C" {

void Zdes_MakeEncKey(ZDES_KEY_SCHED *pstSched, const uint8_t aucKey[8])
{
    if (!pstSched || !aucKey) return;
    uint64_t ulKey = ((uint64_t)load32le(aucKey) << 32) | load32le(aucKey + 4);
    uint64_t ulCD = permute(ulKey, 64, PC1, 56);
    uint32_t C = (uint32_t)(ulCD >> 28) & 0xFFFFFFF;
    uint32_t D = (uint32_t)ulCD & 0xFFFFFFF;
    for (int i = 0; i < 16; ++i) {
        int s = SHIFTS[i];
        C = ((C << s) | (C >> (28 - s))) & 0xFFFFFFF;
        D = ((D << s) | (D >> (28 - s))) & 0xFFFFFFF;
        uint64_t ulSub = permute(((uint64_t)C << 28) | D, 56, PC2, 48);
        pstSched->aaulSubKey[i][0] = (uint32_t)(ulSub >> 24) & 0xFFFFFF;
        pstSched->aaulSubKey[i][1] = (uint32_t)ulSub & 0xFFFFFF;
    }
}

void Zdes_Run(const ZDES_KEY_SCHED *pstSched, const uint32_t aulIn[2], uint32_t aulOut[2])
{
    if (!pstSched || !aulIn || !aulOut) return;
    uint64_t ulBlock = permute(((uint64_t)aulIn[0] << 32) | aulIn[1], 64, IP, 64);
    uint32_t L = (uint32_t)(ulBlock >> 32), R = (uint32_t)ulBlock;
    for (int i = 0; i < 16; ++i) {
        uint32_t T = R;
        R = L ^ feistel(R, pstSched->aaulSubKey[i]);
        L = T;
    }
    ulBlock = permute(((uint64_t)R << 32) | L, 64, IP_INV, 64);
    aulOut[0] = (uint32_t)(ulBlock >> 32);
    aulOut[1] = (uint32_t)ulBlock;
}

int Zdes_EncData(const uint8_t aucKey[8], const void *pData, uint32_t iLen, void *pOut, uint32_t *piOutLen)
{
    if (!aucKey || !pData || !pOut || !piOutLen || !iLen || iLen > 255) return 1;
    uint32_t iFramed = (iLen + 1 + 7) & ~7u;
    if (*piOutLen < iFramed) return 1;

    uint8_t aucWork[256];
    aucWork[0] = (uint8_t)iLen;
    memcpy(aucWork + 1, pData, iLen);
    memcpy(aucWork + 1 + iLen, FILLER, iFramed - 1 - iLen);

    ZDES_KEY_SCHED stSched;
    Zdes_MakeEncKey(&stSched, aucKey);
    uint8_t *pucOut = static_cast<uint8_t *>(pOut);
    for (uint32_t i = 0; i < iFramed; i += 8) runBlock(&stSched, aucWork + i, pucOut + i);
    *piOutLen = iFramed;
    return 0;
}

int Zdes_DecData(const uint8_t aucKey[8], const void *pData, uint32_t iLen, void *pOut, uint32_t *piOutLen)
{
    if (!aucKey || !pData || !pOut || !piOutLen || !iLen || (iLen & 7)) return 1;

    ZDES_KEY_SCHED stEnc, stDec;
    Zdes_MakeEncKey(&stEnc, aucKey);
    for (int i = 0; i < 16; ++i) {
        stDec.aaulSubKey[i][0] = stEnc.aaulSubKey[15 - i][0];
        stDec.aaulSubKey[i][1] = stEnc.aaulSubKey[15 - i][1];
    }

    /* Only the blocks that hold the length byte and the data need deciphering. */
    const uint8_t *pucIn = static_cast<const uint8_t *>(pData);
    uint8_t aucWork[256];
    runBlock(&stDec, pucIn, aucWork);
    uint32_t L = aucWork[0];
    if (L >= iLen || L > *piOutLen) return 1;
    uint32_t iNeed = (L + 1 + 7) & ~7u;
    for (uint32_t i = 8; i < iNeed; i += 8) runBlock(&stDec, pucIn + i, aucWork + i);
    memcpy(pOut, aucWork + 1, L);
    *piOutLen = L;
    return 0;
}

} // extern "C"
