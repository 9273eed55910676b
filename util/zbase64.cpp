/*
 * Converts bytes to and from base64, in the standard or URL-safe alphabet, and to and from
 * upper-case hex. Encoders and decoders share one protocol: with a null output buffer they only
 * store the needed size in *piOutLen; otherwise it must hold the capacity on entry and receives
 * the result length on success. They return 0 on success, whereas Zbase64_IsValid returns 1 for
 * valid text. Base64 decoding and validation both pass each group of four characters through
 * decodeGroup, which carries the alphabet seen so far from one group to the next.
 */
#include "util/zbase64.h"

#include "util/zbase64_table.h"

namespace {

constexpr char g_acStdAlpha[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char g_acUrlAlpha[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
const char g_acHex[] = "0123456789ABCDEF";

// Lower-case digits give -1, so Zbase16_Decode refuses them.
inline int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr uint8_t kInvalid = 0xFF;

// Every byte to its 6-bit value in either alphabet; '=' counts as 0.
struct DecodeTable {
    constexpr DecodeTable() : v{}
    {
        for (int i = 0; i < 256; ++i) v[i] = kInvalid;
        for (int i = 0; i < 64; ++i) {
            v[(unsigned char)g_acStdAlpha[i]] = (uint8_t)i;
            // The alphabets differ only in the last two places, so this adds "-" as 62 and "_" as
            // 63 and rewrites the other entries with the same values.
            v[(unsigned char)g_acUrlAlpha[i]] = (uint8_t)i;
        }
        v[(unsigned char)'='] = 0;
    }
    uint8_t v[256];
};

constexpr DecodeTable g_stDecode;

} // namespace

namespace zbase64 {

// Packs four 6-bit values into 24 bits and writes three bytes, padding included: "TWFu" gives 19,
// 22, 5, 46 and so 4D 61 6E. The caller sets *piMark to kMarkNone before the first group. On
// failure aucOut is untouched.
bool decodeGroup(const char *pcGroup, int *piMark, uint8_t aucOut[3])
{
    uint32_t iBits = 0;
    int iGroupMark = kMarkNone;
    for (int i = 0; i < 4; ++i) {
        unsigned char c = (unsigned char)pcGroup[i];
        uint8_t ucVal = g_stDecode.v[c];
        if (ucVal == kInvalid) return false;
        if (c == '+' || c == '/')
            iGroupMark = kMarkStd;
        else if ((c == '-' || c == '_') && iGroupMark != kMarkStd)
            iGroupMark = kMarkUrl;
        iBits = (iBits << 6) | ucVal;
    }
    if (iGroupMark != kMarkNone) {
        // A group without any of the four special characters fits either alphabet; once a mark is
        // set, a later group with the other mark is refused.
        if (*piMark != kMarkNone && *piMark != iGroupMark) return false;
        *piMark = iGroupMark;
    }
    aucOut[0] = (uint8_t)(iBits >> 16);
    aucOut[1] = (uint8_t)(iBits >> 8);
    aucOut[2] = (uint8_t)iBits;
    return true;
}

} // namespace zbase64

extern "C" {

int Zbase64_Encode(const void *pData, uint32_t iLen, int bUrlSafe, char *pcOut, uint32_t *piOutLen)
{
    if (!pData || !iLen || !piOutLen) return 1;
    if (iLen > 0xBFFFFFFCu) return 1; /* encoded length must fit 32 bits */
    // Each started group of three takes four characters: 4 bytes need 8. At the limit above this
    // gives 0xFFFFFFFC. No terminating NUL is counted or written.
    uint32_t iNeed = (iLen + 2) / 3 * 4;
    if (!pcOut) {
        *piOutLen = iNeed;
        return 0;
    }
    if (*piOutLen < iNeed) return 1;

    const char *pcAlpha = bUrlSafe ? g_acUrlAlpha : g_acStdAlpha;
    const uint8_t *p = static_cast<const uint8_t *>(pData);
    char *o = pcOut;
    uint32_t i = 0;
    for (; i + 3 <= iLen; i += 3) {
        uint32_t v = ((uint32_t)p[i] << 16) | ((uint32_t)p[i + 1] << 8) | p[i + 2];
        o[0] = pcAlpha[v >> 18];
        o[1] = pcAlpha[(v >> 12) & 0x3F];
        o[2] = pcAlpha[(v >> 6) & 0x3F];
        o[3] = pcAlpha[v & 0x3F];
        o += 4;
    }
    // One byte left fills two characters, the second with four zero bits: 4D becomes "TQ==".
    if (iLen - i == 1) {
        uint32_t v = (uint32_t)p[i] << 16;
        o[0] = pcAlpha[v >> 18];
        o[1] = pcAlpha[(v >> 12) & 0x3F];
        o[2] = '=';
        o[3] = '=';
    } else if (iLen - i == 2) {
        uint32_t v = ((uint32_t)p[i] << 16) | ((uint32_t)p[i + 1] << 8);
        o[0] = pcAlpha[v >> 18];
        o[1] = pcAlpha[(v >> 12) & 0x3F];
        o[2] = pcAlpha[(v >> 6) & 0x3F];
        o[3] = '=';
    }
    *piOutLen = iNeed;
    return 0;
}

int Zbase64_Decode(const char *pcText, uint32_t iLen, void *pOut, uint32_t *piOutLen)
{
    if (!pcText || !piOutLen || !iLen || (iLen & 3)) return 1;
    uint32_t iMax = iLen / 4 * 3;
    if (!pOut) {
        *piOutLen = iMax;
        return 0;
    }
    // The capacity must cover the unpadded size because decodeGroup writes three bytes per group:
    // "TQ==" needs 3 although 1 is reported.
    if (*piOutLen < iMax) return 1;

    uint8_t *o = static_cast<uint8_t *>(pOut);
    int iMark = zbase64::kMarkNone;
    for (uint32_t i = 0; i < iLen; i += 4, o += 3) {
        // On failure the groups already decoded stay in the output and *piOutLen keeps its old
        // value.
        if (!zbase64::decodeGroup(pcText + i, &iMark, o)) return 1;
    }
    uint32_t iCount = iMax;
    if (pcText[iLen - 1] == '=') {
        --iCount;
        if (pcText[iLen - 2] == '=') --iCount;
    }
    *piOutLen = iCount;
    return 0;
}

int Zbase64_IsValid(const char *pcText, uint32_t iLen)
{
    if (!pcText || !iLen || (iLen & 3)) return 0;
    int iMark = zbase64::kMarkNone;
    uint8_t aucTmp[3];
    for (uint32_t i = 0; i < iLen; i += 4) {
        if (!zbase64::decodeGroup(pcText + i, &iMark, aucTmp)) return 0;
    }
    return 1;
}

int Zbase16_Encode(const void *pData, uint32_t iLen, char *pcOut, uint32_t *piOutLen)
{
    // The length limit keeps the doubled size within 32 bits.
    if (!pData || !iLen || !piOutLen || iLen > 0x7FFFFFFFu) return 1;
    uint32_t iNeed = iLen * 2;
    if (!pcOut) {
        *piOutLen = iNeed;
        return 0;
    }
    if (*piOutLen < iNeed) return 1;
    const uint8_t *p = static_cast<const uint8_t *>(pData);
    for (uint32_t i = 0; i < iLen; ++i) {
        pcOut[2 * i] = g_acHex[p[i] >> 4];
        pcOut[2 * i + 1] = g_acHex[p[i] & 0xF];
    }
    *piOutLen = iNeed;
    return 0;
}

int Zbase16_Decode(const char *pcText, uint32_t iLen, void *pOut, uint32_t *piOutLen)
{
    if (!pcText || !piOutLen || !iLen || (iLen & 1)) return 1;
    uint32_t iNeed = iLen / 2;
    if (!pOut) {
        *piOutLen = iNeed;
        return 0;
    }
    if (*piOutLen < iNeed) return 1;
    uint8_t *o = static_cast<uint8_t *>(pOut);
    for (uint32_t i = 0; i < iNeed; ++i) {
        int hi = hexValue(pcText[2 * i]);
        int lo = hexValue(pcText[2 * i + 1]);
        // As in base64 decoding, bytes before the bad pair have already been written.
        if (hi < 0 || lo < 0) return 1;
        o[i] = (uint8_t)((hi << 4) | lo);
    }
    *piOutLen = iNeed;
    return 0;
}

} // extern "C"
