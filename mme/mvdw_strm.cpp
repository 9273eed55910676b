// The video stream pool: the engine's codec rows, taking and releasing the
// 32 stream slots in rotation, the lookups by channel and first in use, the
// codec lookups, and the address check before a stream is opened.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string.h>

#include "mme/kelvra_mvdw.h"
#include "mme/mme_strm.h"
#include "mme/mme_util.h"
#include "mme/mvdw.h"
#include "zos/zos_log.h"

namespace {

// Hands out video stream records from a fixed array in the manager and routes their SRTP settings.
// Taking a stream starts the search at the cursor dwNextSlot, wipes the record, copies in the
// manager's codec list and gives the stream its own texts and a KelvraMvdw; putting it back frees
// these and zeroes the record, which also clears bInUse. SRTP calls go by stream id to the manager
// embedded in the record, which received the two function-table callbacks when the stream was
// taken. The cursor and slots are shared state changed here without a lock, so callers must
// serialise.
constexpr ST_MVDW_CODEC mvdwCodecRow(uint32_t dwType, uint32_t dwPayload, const char *pcName, const char *pcEngine,
                                     uint32_t dwBitrate, uint32_t dwWidth, uint32_t dwHeight)
{
    // Value initialisation zeroes the fields this helper does not set, so a row without H264 or
    // JPEG extras carries 0 in them.
    ST_MVDW_CODEC c{};
    c.dwType = dwType;
    c.stCdc.dwPayload = dwPayload;
    c.stCdc.pcName = pcName;
    c.stCdc.dwBitrate = dwBitrate;
    c.stCdc.dwFrameRate = 15;
    c.stCdc.dwWidth = dwWidth;
    c.stCdc.dwHeight = dwHeight;
    c.pcEngineName = pcEngine;
    return c;
}

// Starts from the common row at 500000 and 352x288, then adds the profile. Without bSvc, the SVC
// parameter and the layer number keep the 0 of the common row.
constexpr ST_MVDW_CODEC mvdwH264Row(uint32_t dwType, uint32_t dwPayload, const char *pcName, const char *pcEngine,
                                    bool bSvc)
{
    ST_MVDW_CODEC c = mvdwCodecRow(dwType, dwPayload, pcName, pcEngine, 500000, 352, 288);
    c.stCdc.ucProfile = 100;
    if (bSvc) {
        c.stCdc.ucSvcParm = 1;
        c.stCdc.ucLayerNum = 1;
    }
    return c;
}

constexpr ST_MVDW_CODEC mvdwJpegRow()
{
    ST_MVDW_CODEC c = mvdwCodecRow(0, 26, "JPEG", "JPEG", 300000, 352, 288);
    c.stCdc.dwParm1 = 75;
    c.stCdc.dwParm2 = 75;
    return c;
}

// The SRTP manager's layer goes in through the table's encryption slots.
int mvdwSrtpInstall(uint32_t iStrmId, int iSlot, ST_MME_SRTP_MGR *pstMgr, PFN_MMESRTPPROTECT pfnRtpEnc,
                    PFN_MMESRTPUNPROTECT pfnRtpDec, PFN_MMESRTPPROTECT pfnRtcpEnc, PFN_MMESRTPUNPROTECT pfnRtcpDec)
{
    // The slot is read at call time, so a table filled again later takes effect for streams that
    // already exist. An empty slot gives MVD_ERR_NO_IMPL instead of a call through null.
    auto f = Mvd_CfgLocate()->stTbl.pfnEncrypInit;
    return f ? f(iStrmId, static_cast<uint32_t>(iSlot), pstMgr, pfnRtpEnc, pfnRtpDec, pfnRtcpEnc, pfnRtcpDec)
             : MVD_ERR_NO_IMPL;
}

int mvdwSrtpEnable(uint32_t iStrmId, int iSlot, int bOn)
{
    auto f = Mvd_CfgLocate()->stTbl.pfnEncryptEnable;
    return f ? f(iStrmId, static_cast<uint32_t>(iSlot), bOn) : MVD_ERR_NO_IMPL;
}

// The stream's SRTP manager, or null after the slot's error line.
ST_MME_SRTP_MGR *mvdwSrtpOf(uint32_t iStrmId, const char *pcLine)
{
    ST_MVDW_STRM *s = Mvdw_StrmFromId(iStrmId);
    if (!s) {
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_ERROR, "%s", pcLine);
        return nullptr;
    }
    return &s->stSrtp;
}

// One direction's parameters onto the manager; -22103 without one. The
// manager takes its enumerations as bytes: a value past one is refused here
// rather than cut to another (257 is not AES).
int mvdwSrtpSet(int (*pfnSet)(ST_MME_SRTP_MGR *, uint8_t, int, uint8_t, int, int, const uint8_t *, uint8_t, uint8_t),
                ST_MME_SRTP_MGR *pstMgr, const char *pcName, uint32_t iStrmId, int iCipher, int iKeyLen, int iAuth,
                int iAuthKeyLen, int iTagLen, const uint8_t *pucKey, int iRtpSvc, int iRtcpSvc)
{
    // A null manager was already logged by mvdwSrtpOf, so this returns the code without a second
    // log line.
    if (!pstMgr)
        return MVD_ERR_STRM_ID;
    // The test has to run on the ints, before the casts below: 256 would otherwise turn into 0.
    // The key, authentication key and tag lengths are passed on as ints and are not checked here.
    for (int v : {iCipher, iAuth, iRtpSvc, iRtcpSvc})
        if (v < 0 || v > 255) {
            MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_ERROR, "%s parameter out of range.", pcName);
            return -1;
        }
    return pfnSet(pstMgr, static_cast<uint8_t>(iCipher), iKeyLen, static_cast<uint8_t>(iAuth), iAuthKeyLen, iTagLen,
                  pucKey, static_cast<uint8_t>(iRtpSvc), static_cast<uint8_t>(iRtcpSvc));
}

} // namespace

extern "C" {

// Row positions matter: Mvdw_GetEncodingByName holds fixed indexes into this table, so inserting
// or moving a row means changing kNames too. Rows 3 and 4 share type 4 and payload 121 and differ
// in the engine codec name. 34 and 26 are the static RTP payload types of H263 and JPEG; the other
// rows use the dynamic range 96 to 127.
const ST_MVDW_CODEC g_astMvdwCodecTbl[MVDW_CODEC_CNT] = {
    mvdwCodecRow(7, 122, "VP8", "VP8", 500000, 352, 288),
    mvdwCodecRow(8, 118, "VP9", "VP9", 500000, 352, 288),
    mvdwH264Row(5, 125, "H264-SVC", "H264-SVC", true),
    mvdwH264Row(4, 121, "H264", "H264", false),
    mvdwH264Row(4, 121, "H264", "H264-SVC", false),
    mvdwCodecRow(6, 120, "H265", "H265", 500000, 640, 480),
    mvdwCodecRow(1, 34, "H263", "H263", 300000, 352, 288),
    mvdwCodecRow(2, 117, "H263-1998", "H263-1998", 300000, 352, 288),
    mvdwCodecRow(9, 119, "AV1", "AV1", 300000, 352, 288),
    mvdwJpegRow(),
};

// Returns null without a manager or when no slot is free. With 32 slots, a cursor of 30 and slots
// 30 and 31 busy, the search tries 30, 31, 0; if slot 0 is free it is taken, the cursor becomes 1
// and the stream gets id 1. Going round like this puts off the reuse of an id just released.
ST_MVDW_STRM *Mvdw_StrmGet(void)
{
    ST_MVDW_MGR *m = Mvdw_LocateMgr();
    if (!m)
        return nullptr;
    uint32_t next = m->dwNextSlot % MVDW_STRM_MAX;
    int found = -1;
    for (uint32_t n = 0; n < MVDW_STRM_MAX && found < 0; n++) {
        uint32_t i = (next + n) % MVDW_STRM_MAX;
        if (!m->astStrm[i].bInUse)
            found = static_cast<int>(i);
    }
    if (found < 0) {
        MvdLogCollection(MVD_LOG_NAME, 0, ZOS_LOG_LEVEL_ERROR, "video stream overflow %d", MVDW_STRM_MAX);
        return nullptr;
    }
    m->dwNextSlot = static_cast<uint32_t>(found + 1) % MVDW_STRM_MAX;
    ST_MVDW_STRM *s = &m->astStrm[found];
    // Overwrites old pointers without freeing them, which relies on Mvdw_StrmPut having released
    // them before bInUse went to 0.
    std::memset(static_cast<void *>(s), 0, sizeof(*s));
    // Limits the count to the table size, so the loop below stays inside astCdc even if the
    // manager's count is larger.
    uint32_t cdcNum = m->dwCdcNum < MVDW_CODEC_CNT ? m->dwCdcNum : MVDW_CODEC_CNT;
    s->ucCdcNum = static_cast<uint8_t>(cdcNum);
    std::memcpy(s->astCdc, m->astCdc, sizeof(s->astCdc));
    for (uint32_t i = 0; i < cdcNum; i++)
        s->astCdc[i].dwConfigured = 0;
    // Must follow the memset, which would erase the defaults, and precede the SRTP and KelvraMvdw
    // set-up, which need dwId.
    Mvdw_StrmSetDefaults(s, static_cast<uint32_t>(found));
    s->iMergeSrc = -1;
    // Each stream needs its own heap copy because values are written into the text in place, as
    // with the "N/A" below. strdup gives null when memory runs out, hence the check before that
    // write.
    s->pcStatText = strdup(g_pcMvdwStatTemplate);
    s->pcSentStat = strdup(g_pcMvdwSentTemplate);
    s->pcRecvStat = strdup(g_pcMvdwRecvTemplate);
    s->pcRtData = static_cast<char *>(std::calloc(1, MVDW_RTDATA_LEN));
    if (s->pcStatText)
        Mvdw_StatPutValueStr(s->pcStatText, 35, "N/A");
    Mme_SrtpInit(&s->stSrtp, s->dwId, MVD_LOG_NAME, mvdwSrtpInstall, mvdwSrtpEnable);
    s->pKelvra = new KelvraMvdw(s->dwId);
    return s;
}

void Mvdw_StrmPut(ST_MVDW_STRM *pstStrm)
{
    if (!pstStrm)
        return;
    MmeStrmFreeOwned(pstStrm);
    Mvdw_StrmClr(pstStrm);
    std::free(pstStrm->pcExtCdc);
    delete pstStrm->pKelvra;
    // Comes last, since the releases above still read pointers from the record. Zeroing bInUse is
    // what makes the slot free for Mvdw_StrmGet.
    std::memset(static_cast<void *>(pstStrm), 0, sizeof(*pstStrm));
}

ST_MVDW_STRM *Mvdw_StrmFromChannel(int32_t iChnId)
{
    ST_MVDW_MGR *m = Mvdw_LocateMgr();
    if (!m)
        return nullptr;
    return MmeStrmFromChannel(m->astStrm, iChnId);
}

// Gives the in-use stream with the lowest slot, not the one taken last. MvdwEngine::SendKeyFrame
// falls back on this for stream id 0.
ST_MVDW_STRM *Mvdw_StrmGetCur(void)
{
    ST_MVDW_MGR *m = Mvdw_LocateMgr();
    if (!m)
        return nullptr;
    for (ST_MVDW_STRM &s : m->astStrm)
        if (s.bInUse)
            return &s;
    return nullptr;
}

ST_MVDW_CODEC *Mvdw_GetCdcByPayload(ST_MVDW_STRM *pstStrm, uint8_t ucPayload)
{
    return MmeCdcByPayload(pstStrm, ucPayload);
}

// Matches the exact name, case included: "H265" picks row 5 and yields type 6, while "h265"
// returns -1. On -1 the caller's *pdwCode is left untouched.
int Mvdw_GetEncodingByName(const char *pcName, uint32_t *pdwCode)
{
    // Row 4 carries H264 on the SVC engine codec; the name picks row 3.
    static const struct {
        const char *pcName;
        int iRow;
    } kNames[] = {{"VP8", 0}, {"VP9", 1}, {"H264-SVC", 2}, {"H264", 3}, {"H265", 5},
                  {"H263", 6}, {"H263-1998", 7}, {"AV1", 8}, {"JPEG", 9}};
    if (!pcName || !pdwCode)
        return -1;
    for (const auto &n : kNames)
        if (std::strcmp(pcName, n.pcName) == 0) {
            *pdwCode = g_astMvdwCodecTbl[n.iRow].dwType;
            return 0;
        }
    return -1;
}

int Mvdw_SrtpSetSend(uint32_t iStrmId, int iCipher, int iKeyLen, int iAuth, int iAuthKeyLen, int iTagLen,
                     uint8_t *pucKey, int iRtpSvc, int iRtcpSvc)
{
    return mvdwSrtpSet(Mme_SrtpSetSendParm, mvdwSrtpOf(iStrmId, "Mvdw_SrtpSetSend invalid."), "Mvdw_SrtpSetSend",
                       iStrmId, iCipher, iKeyLen, iAuth, iAuthKeyLen, iTagLen, pucKey, iRtpSvc, iRtcpSvc);
}

int Mvdw_SrtpEnableSend(uint32_t iStrmId, int bOn)
{
    ST_MME_SRTP_MGR *m = mvdwSrtpOf(iStrmId, "Mvdw_SrtpEnableSend invalid.");
    return m ? Mme_SrtpEnableSend(m, bOn) : MVD_ERR_STRM_ID;
}

int Mvdw_SrtpSetRecv(uint32_t iStrmId, int iCipher, int iKeyLen, int iAuth, int iAuthKeyLen, int iTagLen,
                     uint8_t *pucKey, int iRtpSvc, int iRtcpSvc)
{
    return mvdwSrtpSet(Mme_SrtpSetRecvParm, mvdwSrtpOf(iStrmId, "Mvdw_SrtpSetRecv invalid."), "Mvdw_SrtpSetRecv",
                       iStrmId, iCipher, iKeyLen, iAuth, iAuthKeyLen, iTagLen, pucKey, iRtpSvc, iRtcpSvc);
}

int Mvdw_SrtpEnableRecv(uint32_t iStrmId, int bOn)
{
    ST_MME_SRTP_MGR *m = mvdwSrtpOf(iStrmId, "Mvdw_SrtpEnableRecv invalid");
    return m ? Mme_SrtpEnableRecv(m, bOn) : MVD_ERR_STRM_ID;
}

int Mvdw_CheckIpString(const char *pcIp)
{
    return Mme_CheckIpString(pcIp);
}

} // extern "C"
