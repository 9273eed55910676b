#include "util/zmd5.h"

#include <string.h>

#include "util/zmd5_ssl.h"

namespace {

zutil::Md5Parts parts(ZMD5_CTX *c) { return {c->aulState, c->aulCount, c->aucBuf}; }

} // namespace

extern "C" {

// The digest itself is OpenSSL's; the context keeps its RFC 1321 layout.
void Zmd5_Init(ZMD5_CTX *pstCtx)
{
    if (!pstCtx) return;
    memset(pstCtx, 0, sizeof(*pstCtx));
    zutil::md5Init(parts(pstCtx));
}

void Zmd5_Transform(uint32_t aulState[4], const uint8_t aucBlock[64])
{
    if (aulState && aucBlock) zutil::md5Transform(aulState, aucBlock);
}

void Zmd5_Update(ZMD5_CTX *pstCtx, const void *pData, size_t zLen)
{
    if (!pstCtx || (!pData && zLen)) return;
    if (zLen) zutil::md5Update(parts(pstCtx), pData, zLen);
}

void Zmd5_Final(uint8_t aucDigest[ZMD5_DIGEST_LEN], ZMD5_CTX *pstCtx)
{
    if (!pstCtx) return;
    uint8_t aucOut[ZMD5_DIGEST_LEN];
    zutil::md5Final(aucOut, parts(pstCtx));
    if (aucDigest) memcpy(aucDigest, aucOut, sizeof(aucOut));
    OPENSSL_cleanse(pstCtx, sizeof(*pstCtx));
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
