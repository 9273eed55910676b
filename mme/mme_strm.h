/* What the voice and video stream registries share: the walk over a slot
 * array for an engine channel, the codec-list lookup by payload type, and
 * where a statistics row's value area starts. Callers hold their layer's
 * rules for the slots; these only read. */
#ifndef WEXO_MME_MME_STRM_H
#define WEXO_MME_MME_STRM_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "mme/mme_srtp.h"

/* The first slot in use with that engine channel, or null. */
template <class Strm, size_t N> Strm *MmeStrmFromChannel(Strm (&astStrm)[N], int32_t iChnId)
{
    for (Strm &s : astStrm)
        if (s.bInUse && s.iChnId == iChnId)
            return &s;
    return nullptr;
}

/* The first of the slot's ucCdcNum codec entries with that payload type. */
template <class Strm> auto *MmeCdcByPayload(Strm *pstStrm, uint32_t dwPayload)
{
    constexpr int kMax = static_cast<int>(sizeof(pstStrm->astCdc) / sizeof(pstStrm->astCdc[0]));
    decltype(&pstStrm->astCdc[0]) found = nullptr;
    if (!pstStrm)
        return found;
    for (int i = 0; i < pstStrm->ucCdcNum && i < kMax; i++)
        if (pstStrm->astCdc[i].stCdc.dwPayload == dwPayload)
            return &pstStrm->astCdc[i];
    return found;
}

/* Releases what every stream slot owns: its SRTP manager, the four packet
 * work buffers, the three statistics texts and the realtime JSON buffer.
 * Buffers never allocated are null and skipped. */
template <class Strm> void MmeStrmFreeOwned(Strm *pstStrm)
{
    Mme_SrtpDestroy(&pstStrm->stSrtp);
    free(pstStrm->pcEncBuf);
    free(pstStrm->pcDecBuf);
    free(pstStrm->pcRtcpEncBuf);
    free(pstStrm->pcRtcpDecBuf);
    free(pstStrm->pcStatText);
    free(pstStrm->pcSentStat);
    free(pstStrm->pcRecvStat);
    free(pstStrm->pcRtData);
}

/* A row's value area starts right after a colon among columns 0 to 16, else
 * at column 18. */
inline int MmeStatValueCol(const char *pcRow)
{
    const void *c = memchr(pcRow, ':', 17);
    return c ? static_cast<int>(static_cast<const char *>(c) - pcRow) + 1 : 18;
}

/* A formatted value (at most 63 characters) written into one row of a text
 * by that text's row writer; nothing without a text. */
template <class R, class Row>
void MmeStatPutf(R (*pfnPut)(char *, Row, const char *), char *pcText, Row iRow, const char *pcFmt, ...)
    __attribute__((format(printf, 4, 5)));
template <class R, class Row>
void MmeStatPutf(R (*pfnPut)(char *, Row, const char *), char *pcText, Row iRow, const char *pcFmt, ...)
{
    if (!pcText)
        return;
    char v[64];
    va_list ap;
    va_start(ap, pcFmt);
    vsnprintf(v, sizeof(v), pcFmt, ap);
    va_end(ap);
    pfnPut(pcText, iRow, v);
}

#endif
