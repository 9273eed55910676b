// Streaming Base64 decoder for text that arrives in pieces, and the
// allocating one-shot forms.
#include "util/zbase64.h"

#include <string.h>

#include "util/zbase64_table.h"
#include "zos/zos_log.h"
#include "zos/zos_mem.h"
#include "zos/zos_sbuf.h"

struct tagZBASE64_DEC {
    char *pcBuf;
    uint32_t iCap;
    uint32_t iCount;   /* buffered characters from iPos on */
    uint32_t iPos;
    uint8_t bEnd;      /* the written text ended with '=' */
    int iMark;         /* alphabet seen so far */
};

extern "C" {

ZBASE64_DEC *Zbase64_DecodeCreate(void)
{
    return static_cast<ZBASE64_DEC *>(Zos_MallocClrd(sizeof(ZBASE64_DEC)));
}

uint32_t Zbase64_DecodeWrite(ZBASE64_DEC *d, const char *pcText, uint32_t iLen)
{
    if (!d || !pcText || !iLen || d->bEnd) return 1;
    if (d->iPos && d->iCount) memmove(d->pcBuf, d->pcBuf + d->iPos, d->iCount);
    d->iPos = 0;
    uint64_t ullNeed = (uint64_t)d->iCount + iLen;
    if (ullNeed > d->iCap) {
        uint64_t ullCap = ullNeed * 2;
        if (ullCap > ZOS_MEM_MAX_SIZE) return 1;
        char *p = static_cast<char *>(Zos_Malloc((size_t)ullCap));
        if (!p) return 1;
        if (d->iCount) memcpy(p, d->pcBuf, d->iCount);
        Zos_Free(d->pcBuf);
        d->pcBuf = p;
        d->iCap = (uint32_t)ullCap;
    }
    memcpy(d->pcBuf + d->iCount, pcText, iLen);
    d->iCount += iLen;
    if (pcText[iLen - 1] == '=') d->bEnd = 1;
    return 0;
}

int32_t Zbase64_DecodeRead(ZBASE64_DEC *d, void *pOut, uint32_t iSize)
{
    if (!d || !pOut || iSize < 3) return -1;
    uint32_t n = d->iCount & ~3u;
    uint32_t iMaxChars = iSize / 3 * 4;
    if (n > iMaxChars) n = iMaxChars;
    if (n == 0) return 0;
    const char *pcIn = d->pcBuf + d->iPos;
    uint8_t *o = static_cast<uint8_t *>(pOut);
    for (uint32_t i = 0; i < n; i += 4, o += 3) {
        if (!zbase64::decodeGroup(pcIn + i, &d->iMark, o)) return -1;
    }
    uint32_t iBytes = n / 4 * 3;
    if (d->bEnd) {
        if (pcIn[n - 1] == '=') --iBytes;
        if (pcIn[n - 2] == '=') --iBytes;
    }
    d->iCount -= n;
    d->iPos = d->iCount ? d->iPos + n : 0;
    return (int32_t)iBytes;
}

void Zbase64_DecodeDelete(ZBASE64_DEC *d)
{
    if (!d) return;
    Zos_Free(d->pcBuf);
    Zos_Free(d);
}

} // extern "C"

namespace {

/* Zeroed memory from the block, or a system string without one. */
char *allocOut(void *pMemBuf, uint32_t iSize)
{
    if (!pMemBuf) {
        char *p = Zos_SysStrAllocN(iSize);
        if (p) memset(p, 0, iSize + 1);
        return p;
    }
    return static_cast<char *>(Zos_UbufAllocClrdT(nullptr, pMemBuf, iSize + 1));
}

void freeOut(void *pMemBuf, char *p)
{
    if (!p) return;
    if (!pMemBuf)
        Zos_SysStrFree(p);
    else
        Zos_UbufFree(pMemBuf, p);
}

#define ZBASE64_LOG_ERR(...) Zos_LogError(Zos_LogGetZosId(), 0, __VA_ARGS__)

} // namespace

extern "C" {

uint32_t Zbase64_EncodeX(void *pMemBuf, const void *pData, uint32_t iLen, int bUrlSafe, char **ppcOut,
                         uint32_t *piOutLen)
{
    if (ppcOut) *ppcOut = nullptr;
    if (piOutLen) *piOutLen = 0;
    if (!ppcOut || !piOutLen) return 1;
    uint32_t iNeed = 0;
    if (!pData || !iLen || Zbase64_Encode(pData, iLen, bUrlSafe, nullptr, &iNeed) != 0) {
        ZBASE64_LOG_ERR("Zbase64_EncodeX get length.");
        return 1;
    }
    char *p = allocOut(pMemBuf, iNeed);
    if (!p) {
        ZBASE64_LOG_ERR("Zbase64_EncodeX allocate buffer.");
        return 1;
    }
    uint32_t n = iNeed;
    if (Zbase64_Encode(pData, iLen, bUrlSafe, p, &n) != 0) {
        ZBASE64_LOG_ERR("Zbase64_EncodeX encode data.");
        freeOut(pMemBuf, p);
        return 1;
    }
    *ppcOut = p;
    *piOutLen = n;
    return 0;
}

uint32_t Zbase64_DecodeX(void *pMemBuf, const char *pcText, uint32_t iLen, uint8_t **ppucOut, uint32_t *piOutLen)
{
    if (ppucOut) *ppucOut = nullptr;
    if (piOutLen) *piOutLen = 0;
    if (!ppucOut || !piOutLen) return 1;
    uint32_t iMax = 0;
    if (!pcText || !iLen || Zbase64_Decode(pcText, iLen, nullptr, &iMax) != 0) {
        ZBASE64_LOG_ERR("Zbase64_DecodeX get length.");
        return 1;
    }
    char *p = allocOut(pMemBuf, iMax);
    if (!p) {
        ZBASE64_LOG_ERR("Zbase64_DecodeX allocate buffer.");
        return 1;
    }
    uint32_t n = iMax;
    if (Zbase64_Decode(pcText, iLen, p, &n) != 0) {
        ZBASE64_LOG_ERR("Zbase64_DecodeX decode data.");
        freeOut(pMemBuf, p);
        return 1;
    }
    *ppucOut = reinterpret_cast<uint8_t *>(p);
    *piOutLen = n;
    return 0;
}

} // extern "C"
