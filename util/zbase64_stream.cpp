// Streaming Base64 decoder for text that arrives in pieces, and the
// allocating one-shot forms.
#include "util/zbase64.h"

#include <string.h>

#include "util/zbase64_table.h"
#include "zos/zos_log.h"
#include "zos/zos_mem.h"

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
