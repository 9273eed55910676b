// The "MVD" task's side of the engine notices: what each notice the
// observers posted writes into the statistics texts, the quality values and
// events it records, the record keeping (captures, renders, key-frame
// requests, remote zoom) and the event it delivers. Runs under the layer's
// lock, which also serialises the closes.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mme/kelvra_mvdw.h"
#include "mme/mme_strm.h"
#include "mme/mme_util.h"
#include "mme/mvdw_engine.h"
#include "mme/mvdw_msg.h"
#include "platform/clock/mono_clock.h"
#include "zos/zos_evnt.h"
#include "zos/zos_log.h"

namespace {

// Rows of the 75-row text, and of the sent and received texts.
enum {
    kRowKeyF = 6, kRowSendRes = 7, kRowBrTotal = 8, kRowCdcSet = 9, kRowFec = 10, kRowNack = 11, kRowRed = 12,
    kRowQp = 13, kRowSendCodec = 14, kRowSpMos = 15, kRowPsnr = 16, kRowEncTime = 17, kRowFramerate = 23,
    kRowRecvRes = 24, kRowRecvBr = 25, kRowRecvCodec = 26, kRowDecTime = 28, kRowCapRes = 30, kRowCapFr = 31,
    kRowRenderFr = 32, kRowCpuLoad = 35, kRowFallback = 49,
};
enum { kSentCapRes = 2, kSentCapFr = 3, kSentFpsIdr = 4, kSentRes = 5, kSentBr = 6, kSentQp = 7, kSentEnc = 8,
       kSentCodec = 9 };
enum { kRecvBr = 2, kRecvFpsFir = 3, kRecvRes = 4, kRecvRenderFr = 5, kRecvDec = 6, kRecvCodec = 7 };

// Quality keys.
enum { kQSmos = 0, kQCapFps = 1, kQEnc = 2, kQSendW = 3, kQSendH = 4, kQLvl = 5, kQSendFps = 6, kQEncTime = 8,
       kQRecvW = 9, kQRecvH = 10, kQRecvFps = 11, kQRendFps = 12, kQDecTime = 14 };

constexpr int64_t kZoomReplyGapMs = 100;

int64_t ntfyNowSec()
{
    return wexo::platform::monoNowMs() / 1000;
}

template <class... A> void ntfyPut(char *pcText, unsigned iRow, const char *pcFmt, A... a)
{
    MmeStatPutf(Mvdw_StatPutValueStr, pcText, iRow, pcFmt, a...);
}

// The first stream in use, with an engine channel, whose first capture is the id.
ST_MVDW_STRM *ntfyStrmOfCapture(uint32_t dwId)
{
    ST_MVDW_MGR *m = Mvdw_LocateMgr();
    if (!m || dwId == 0)
        return nullptr;
    for (ST_MVDW_STRM &s : m->astStrm)
        if (s.bInUse && s.iChnId != -1 && s.adwCaptureId[0] == dwId)
            return &s;
    return nullptr;
}

bool ntfyIsFree(uint32_t iType)
{
    switch (iType) {
    case MVDW_MSG_REC_SPLIT:
    case MVDW_MSG_PLAY_BEGIN:
    case MVDW_MSG_PLAY_END:
    case MVDW_MSG_RTCP_APP:
    case MVDW_MSG_REC_ERROR:
    case MVDW_MSG_REC_END: return true;
    default: return false;
    }
}

// The engine's size words of a record, or the last send size for 0 x 0.
void ntfySendSize(ST_MVDW_STRM *s, uint32_t *pdwW, uint32_t *pdwH)
{
    if (*pdwW == 0 && *pdwH == 0) {
        *pdwW = s->dwOutWidth;
        *pdwH = s->dwOutHeight;
    }
}

// A region value of 0 to 1 as its byte (the engine may hand back any float).
uint8_t ntfyByte(float v)
{
    long b = std::lround(v * 255.0f);
    return static_cast<uint8_t>(b < 0 ? 0 : b > 255 ? 255 : b);
}

} // namespace

void MvdwVideoEngine::kelvraValue(ST_MVDW_STRM *pstStrm, int iKey, int iValue)
{
    if (pstStrm->pKelvra)
        pstStrm->pKelvra->KelvraRecord(&iKey, &iValue, 1, false);
}

void MvdwVideoEngine::kelvraEvent(ST_MVDW_STRM *pstStrm, int iCode, int iExtend, bool bSkipRepeats)
{
    if (!pstStrm->pKelvra)
        return;
    const int keys[3] = {iExtend == -1 ? -1 : -2, 0, 0};
    const int values[3] = {0, iCode, iExtend};
    pstStrm->pKelvra->KelvraRecord(keys, values, iExtend == -1 ? 2 : 3, bSkipRepeats);
}

int MvdwVideoEngine::ProcMvdMsg(struct tagZOS_MSG *pstMsg)
{
    return HandleNotice(Zos_MsgGetType(pstMsg), reinterpret_cast<void *>(Zos_MsgGetObject(pstMsg)),
                        Zos_MsgGetData(pstMsg), Zos_MsgGetDataLen(pstMsg));
}

int MvdwVideoEngine::HandleNotice(const uint32_t iType, void *pObj, void *pData, uint32_t iLen)
{
    // Records that arrive shorter than their type's fixed part are dropped.
    auto rec = [&](size_t need) -> void * {
        return pData && iLen >= need ? pData : nullptr;
    };
    auto deliver = [&](ST_MVD_EVNT *h, uint32_t dwLen, uint32_t dwStrm) {
        h->dwType = iType;
        h->dwLen = dwLen;
        h->dwStrmId = dwStrm;
        InvokeCallback(iType, h);
    };
    ST_MVDW_MGR *m = Mvdw_LocateMgr();
    auto *st = static_cast<ST_MVDW_EVNT_STAT *>(rec(sizeof(ST_MVDW_EVNT_STAT)));
    auto *hdr = static_cast<ST_MVD_EVNT *>(rec(sizeof(ST_MVD_EVNT)));
    ST_MVDW_STRM *s = nullptr;
    if (hdr && iType != MVDW_MSG_CAPTURE_FR && iType != MVDW_MSG_CAPTURE_SIZE && iType != MVDW_MSG_CPU_LOAD)
        s = Mvdw_StrmFromChannel(static_cast<int32_t>(hdr->dwStrmId));

    switch (iType) {
    case MVDW_MSG_CODEC_ERROR:
        if (st && s)
            ntfyCodecError(s, st);
        break;
    case MVDW_MSG_CAPTURE_FR:
    case MVDW_MSG_CAPTURE_SIZE: {
        auto *e = static_cast<ST_MVDW_EVNT_CAPTURE *>(rec(sizeof(ST_MVDW_EVNT_CAPTURE)));
        ST_MVDW_CAPTURER *c = e ? CaptureFromId(static_cast<uint32_t>(e->llCaptureId)) : nullptr;
        if (!c)
            break;
        const uint32_t id = c->dwCaptureId;
        const uint32_t fps = e->stHdr.dwStrmId;
        if (iType == MVDW_MSG_CAPTURE_FR) {
            c->dwCapFrameRate = fps;
        } else {
            c->dwCapWidth = e->dwWidth;
            c->dwCapHeight = e->dwHeight;
        }
        e->dwWidth = c->dwCapWidth;
        e->dwHeight = c->dwCapHeight;
        const char *name = c->acName;
        std::memcpy(&e->llCaptureId, &name, sizeof(name));
        deliver(&e->stHdr, sizeof(*e), c->dwCapFrameRate);
        ST_MVDW_STRM *cs = ntfyStrmOfCapture(id);
        if (!cs)
            break;
        if (iType == MVDW_MSG_CAPTURE_FR) {
            if (cs->bSend) {
                kelvraValue(cs, kQCapFps, static_cast<int>(fps));
                if (cs->ucSendMode != 1) {
                    if (fps > 4)
                        cs->ucLowCapFrCnt = 0;
                    else if (++cs->ucLowCapFrCnt >= 10) {
                        kelvraEvent(cs, 220, -1, true);
                        cs->ucLowCapFrCnt = 0;
                    }
                }
            }
            Mvdw_StatPutValueInt(cs->pcStatText, kRowCapFr, static_cast<int>(fps));
            Mvdw_StatPutValueInt(cs->pcSentStat, kSentCapFr, static_cast<int>(fps));
        } else {
            const uint32_t w = e->dwWidth, h = e->dwHeight;
            ntfyPut(cs->pcStatText, kRowCapRes, "%ux%u", w, h);
            ntfyPut(cs->pcSentStat, kSentCapRes, "%ux%u", w, h);
            uint32_t &ref = cs->stAcc.dwRefPixels;
            if (ref == 0 || w * h < ref)
                ref = w * h;
        }
        break;
    }
    case MVDW_MSG_RECV_CODEC: {
        auto *e = static_cast<ST_MVDW_EVNT_CODEC *>(rec(sizeof(ST_MVDW_EVNT_CODEC)));
        if (!e || !s)
            break;
        if (!e->pcName) { // a name outside the table travels in the record
            e->acName[sizeof(e->acName) - 1] = '\0';
            e->pcName = e->acName;
        }
        Mvdw_StatPutValueStr(s->pcStatText, kRowRecvCodec, e->pcName);
        Mvdw_StatPutValueStr(s->pcRecvStat, kRecvCodec, e->pcName);
        ntfyPut(s->pcStatText, kRowRecvRes, "%ux%u", e->dwWidth, e->dwHeight);
        ntfyPut(s->pcRecvStat, kRecvRes, "%ux%u", e->dwWidth, e->dwHeight);
        s->dwRecvWidth = e->dwWidth;
        s->dwRecvHeight = e->dwHeight;
        if (s->bRecv) {
            kelvraValue(s, kQRecvW, static_cast<int>(e->dwWidth));
            kelvraValue(s, kQRecvH, static_cast<int>(e->dwHeight));
        }
        deliver(&e->stHdr, sizeof(*e), s->dwId);
        break;
    }
    case MVDW_MSG_KEY_REQUEST:
        if (!s)
            break;
        s->dwKeyReqCount++;
        if (s->bKeyReqNotify)
            deliver(hdr, sizeof(*hdr), s->dwId);
        break;
    case MVDW_MSG_PLAY_BEGIN:
    case MVDW_MSG_PLAY_END: {
        // Message 6's head is shorter than the file record: only its header is read.
        auto *e = static_cast<ST_MVD_EVNT *>(pObj);
        if (!e)
            break;
        const uint32_t id = e->dwStrmId;
        uint32_t strm = 0;
        if (iType == MVDW_MSG_PLAY_BEGIN) {
            if (ST_MVDW_CAPTURER *c = id ? CaptureFromId(id) : nullptr) {
                m_vie->AddRenderer(static_cast<int>(id), reinterpret_cast<void *>(1), 0, 0, 0, 1, 1);
                m_vie->SetRenderUniqueId(static_cast<int>(id), c->acName);
                m_vie->StartRender(static_cast<int>(id));
            }
        } else {
            ST_MVDW_STRM *fs = nullptr;
            for (uint32_t k = 0; m && id != 0 && !fs && k < MVDW_STRM_MAX; k++)
                if (m->astStrm[k].bInUse && m->astStrm[k].adwCaptureId[0] == id)
                    fs = &m->astStrm[k];
            if (fs) {
                CaptureIdRemove(fs, id);
                m_vie->StopSendFileOnChannel(fs->iChnId, static_cast<int>(id));
                strm = fs->dwId;
            }
            m_vie->StopRender(static_cast<int>(id));
            m_vie->RemoveRenderer(static_cast<int>(id));
            m_vie->StopPlayFile(static_cast<int>(id));
        }
        deliver(e, e->dwLen, strm);
        break;
    }
    case MVDW_MSG_RECV_RATE: {
        if (!st || !s)
            break;
        const uint32_t fps = st->dwValue, br = st->dwBitrate, dec = st->dwDecodeTime;
        s->dwLastRecvBr = br;
        Mvdw_StatPutValueInt(s->pcStatText, kRowRecvBr, static_cast<int>(br));
        Mvdw_StatPutValueInt(s->pcRecvStat, kRecvBr, static_cast<int>(br));
        Mvdw_StatPutValueInt(s->pcStatText, kRowFramerate, static_cast<int>(fps));
        ntfyPut(s->pcRecvStat, kRecvFpsFir, "%u/%u", fps, s->dwKeyReqCount);
        if (s->bRecv) {
            kelvraValue(s, kQRecvFps, static_cast<int>(fps));
            kelvraValue(s, kQDecTime, static_cast<int>(dec));
        }
        s->dwRecvFrameRate = fps;
        s->dwRecvBitrate = br;
        s->stAcc.dwDecodeCnt++;
        s->stAcc.dwDecodeSum += st->dwInFrameRate;
        Mvdw_StatPutValueInt(s->pcStatText, kRowDecTime, static_cast<int>(dec));
        Mvdw_StatPutValueInt(s->pcRecvStat, kRecvDec, static_cast<int>(dec));
        s->dwDecodeTime = dec;
        break;
    }
    case MVDW_MSG_SEND_RATE:
        if (st && s)
            ntfySendRate(s, st);
        break;
    case MVDW_MSG_PROTECT_RATE:
        if (!st || !s)
            break;
        ntfyPut(s->pcStatText, kRowBrTotal, "%u/%u", st->dwTotalBitrate / 1000, st->dwTmmbrKbps);
        Mvdw_StatPutValueInt(s->pcStatText, kRowFec, static_cast<int>(st->dwFecBitrate / 1000));
        Mvdw_StatPutValueInt(s->pcStatText, kRowNack, static_cast<int>(st->dwNackBitrate / 1000));
        break;
    case MVDW_MSG_CPU_LOAD:
        if (!st || !(s = Mvdw_StrmGetCur()))
            break;
        s->dwCpuLoad = st->dwLoad1;
        s->dwCpuLoadTotal = st->dwLoad2;
        ntfyPut(s->pcStatText, kRowCpuLoad, "%u/%u", st->dwLoad1, st->dwLoad2);
        deliver(&st->stHdr, sizeof(*st), 0);
        break;
    case MVDW_MSG_SEND_SIZE:
    case MVDW_MSG_SVC_LEVEL: {
        if (!st)
            break;
        if (!s && iType == MVDW_MSG_SEND_SIZE)
            s = ntfyStrmOfCapture(st->stHdr.dwStrmId);
        if (!s)
            break;
        uint32_t w = st->dwWidth, h = st->dwHeight;
        ntfySendSize(s, &w, &h);
        char res[48];
        if (iType == MVDW_MSG_SVC_LEVEL) {
            const uint8_t *l = st->aucLevels;
            char lv[16];
            std::snprintf(lv, sizeof(lv), "%X|%X|%X|%X", l[0] & 15u, l[1] & 15u, l[2] & 15u, l[3] & 15u);
            const unsigned cnt = st->ucByte104 > 4 ? 4 : st->ucByte104;
            lv[cnt ? cnt * 2 - 1 : 0] = '\0';
            std::snprintf(res, sizeof(res), "%ux%u[%s]", w, h, lv);
        } else {
            std::snprintf(res, sizeof(res), "%ux%u", w, h);
        }
        if (s->bSend) {
            kelvraValue(s, kQSendW, static_cast<int>(w));
            kelvraValue(s, kQSendH, static_cast<int>(h));
            if (iType == MVDW_MSG_SVC_LEVEL) {
                const uint8_t *l = st->aucLevels;
                kelvraValue(s, kQLvl, l[0] * 4096 + l[1] * 256 + l[2] * 16 + l[3]);
            }
        }
        Mvdw_StatPutValueStr(s->pcStatText, kRowSendRes, res);
        Mvdw_StatPutValueStr(s->pcSentStat, kSentRes, res);
        s->dwOutWidth = w;
        s->dwOutHeight = h;
        deliver(&st->stHdr, sizeof(*st), s->dwId);
        break;
    }
    case MVDW_MSG_ROTATION: {
        auto *e = static_cast<ST_MVDW_EVNT_ROTATION *>(rec(sizeof(ST_MVDW_EVNT_ROTATION)));
        if (e && s)
            deliver(&e->stHdr, sizeof(*e), s->dwId);
        break;
    }
    case MVDW_MSG_RENDER_FR: {
        if (!st || !s)
            break;
        const uint32_t fps = st->dwValue;
        deliver(&st->stHdr, sizeof(*st), s->dwId);
        if (EvntListens(17)) {
            const int64_t now = ntfyNowSec();
            if (!s->bRecvReported || now - s->tRecvReport > 2) {
                s->bRecvReported = 1;
                ST_MVD_EVNT started{17, sizeof(ST_MVD_EVNT), s->dwId};
                InvokeCallback(17, &started);
            }
            s->tRecvReport = now;
        }
        if (s->bRecv)
            kelvraValue(s, kQRendFps, static_cast<int>(fps));
        Mvdw_StatPutValueInt(s->pcStatText, kRowRenderFr, static_cast<int>(fps));
        Mvdw_StatPutValueInt(s->pcRecvStat, kRecvRenderFr, static_cast<int>(fps));
        if (fps == 0) {
            s->dwZeroFrTicks++;
        } else {
            s->tLastRecvFrame = ntfyNowSec();
            s->dwZeroFrTicks = 0;
        }
        s->stAcc.dwRenderFrSum += fps;
        s->stAcc.dwRenderFrCnt++;
        s->stAcc.dwWindowFrSum += fps;
        s->stAcc.dwWindowFrCnt++;
        break;
    }
    case MVDW_MSG_RENDER_DISCONT:
        if (!st || !s)
            break;
        s->stAcc.dwRenderDiscSum1 += st->dwCount1;
        s->stAcc.dwRenderDiscSum2 += st->dwCount2;
        s->stAcc.dwWindowDiscSum1 += st->dwCount1;
        s->stAcc.dwWindowDiscSum2 += st->dwCount2;
        break;
    case MVDW_MSG_SDES_NAME: {
        auto *e = static_cast<ST_MVDW_EVNT_SDES *>(rec(sizeof(ST_MVDW_EVNT_SDES)));
        if (e && s)
            deliver(&e->stHdr, sizeof(*e), s->dwId);
        break;
    }
    case MVDW_MSG_FIRST_PACKET:
    case MVDW_MSG_RTP_TIMEOUT:
    case MVDW_MSG_RTP_RESTART:
    case MVDW_MSG_RTCP_RECEIVED:
    case MVDW_MSG_RTCP_TIMEOUT:
        if (!s)
            break;
        if (iType == MVDW_MSG_RTCP_RECEIVED)
            s->bRecvAlive = 0;
        else if (iType == MVDW_MSG_RTP_RESTART)
            s->bRecvAlive = 1;
        else if (iType == MVDW_MSG_FIRST_PACKET) {
            s->stAcc.qwRecvStart = s->stAcc.qwRecvPeriodStart = Mme_GetHrTime();
            s->bRecvAlive = 1;
            if (!s->bFirstPktRecorded) {
                s->bFirstPktRecorded = 1;
                kelvraEvent(s, 215, -1, false);
            }
        }
        deliver(hdr, sizeof(*hdr), s->dwId);
        break;
    case MVDW_MSG_RTCP_APP: {
        auto *e = static_cast<ST_MVDW_EVNT_RTCP_APP *>(pObj);
        if (e && (s = Mvdw_StrmFromChannel(static_cast<int32_t>(e->stHdr.dwStrmId))))
            deliver(&e->stHdr, e->wLen + 32u, s->dwId);
        break;
    }
    case MVDW_MSG_RTP_EXT_APP: {
        auto *e = static_cast<ST_MVDW_EVNT_EXT_APP *>(rec(sizeof(ST_MVDW_EVNT_EXT_APP)));
        if (e && s)
            ntfyZoom(s, e);
        break;
    }
    case MVDW_MSG_FIR_RATE:
        if (st && s)
            ntfyRenderStall(s, st);
        break;
    case MVDW_MSG_DECODE_DISCONT:
        if (st && s && s->bRecv)
            kelvraEvent(s, 224, static_cast<int>(st->dwDiscontRate), false);
        break;
    case MVDW_MSG_REC_SPLIT:
    case MVDW_MSG_REC_ERROR:
    case MVDW_MSG_REC_END:
        if (auto *h = static_cast<ST_MVD_EVNT *>(pObj)) {
            h->dwType = iType;
            InvokeCallback(iType, h); // as posted: the split's texts sit in the stream word
        }
        break;
    case MVDW_MSG_REQUEST_LEVEL: {
        ST_MVDW_STRM *ls = Mvdw_StrmFromId(static_cast<uint32_t>(reinterpret_cast<size_t>(pObj)));
        if (ls && ls->pfnRequestLvl)
            ls->pfnRequestLvl(ls->pRequestLvlCookie, static_cast<ST_MVD_LEVEL_ITEM *>(pData),
                              static_cast<int>(iLen / sizeof(ST_MVD_LEVEL_ITEM)));
        return 0; // the object word is an id
    }
    default: break;
    }
    if (ntfyIsFree(iType))
        std::free(pObj);
    return 0;
}

void MvdwVideoEngine::ntfyCodecError(ST_MVDW_STRM *s, ST_MVDW_EVNT_STAT *e)
{
    const char *impl = m_vie->GetEncodeType(s->iChnId);
    uint8_t code = 127;
    const char *name = "H264-SVC";
    UpdateCodec(impl, &code, &name);
    kelvraValue(s, kQEnc, static_cast<int>(code));
    ntfyPut(s->pcStatText, kRowSendCodec, "%s:%s", name, impl ? impl : "");
    ntfyPut(s->pcSentStat, kSentCodec, "%s:%s", name, impl ? impl : "");
    switch (e->dwErrorClass) {
    case 3: kelvraEvent(s, 263, -1, false); break;
    case 2: kelvraEvent(s, 212, e->ucByte104, false); return;
    case 1:
        if (e->dwErrorValue == 0)
            return;
        kelvraEvent(s, 221, static_cast<int>(e->dwErrorValue), false);
        ntfyPut(s->pcStatText, kRowFallback, "%d|1", s->ucCapacityProbe);
        break;
    default: return;
    }
    e->stHdr = {MVDW_MSG_CODEC_ERROR, sizeof(*e), s->dwId};
    InvokeCallback(MVDW_MSG_CODEC_ERROR, &e->stHdr);
}

void MvdwVideoEngine::ntfySendRate(ST_MVDW_STRM *s, ST_MVDW_EVNT_STAT *e)
{
    const uint32_t packed = e->dwValue;
    uint32_t r[4], sum = 0, top = 0;
    for (int i = 0; i < 4; i++) {
        r[i] = (packed >> (18 - 6 * i)) & 0x3F;
        sum += r[i];
        top = r[i] > top ? r[i] : top;
    }
    if (s->bSend) {
        kelvraValue(s, kQSendFps, static_cast<int>(sum));
        kelvraValue(s, kQEncTime, static_cast<int>(e->dwEncodeTime));
        if (e->dwEncodeTime > 300)
            kelvraEvent(s, 213, static_cast<int>(e->dwEncodeTime), false);
    }
    Mvdw_StatPutValueInt(s->pcStatText, kRowRed, static_cast<int>(e->dwRsv20));
    Mvdw_StatPutValueInt(s->pcStatText, kRowQp, static_cast<int>(e->dwAvgQp));
    Mvdw_StatPutValueInt(s->pcSentStat, kSentQp, static_cast<int>(e->dwAvgQp));

    // The sent picture's estimate, for the codecs it is fitted to.
    const char *cdc = s->pcSendCdc ? s->pcSendCdc : "";
    const bool svc = std::strcmp(cdc, "H264-SVC") == 0 || std::strcmp(cdc, "H264") == 0;
    const bool vp9 = std::strcmp(cdc, "VP9") == 0, av1 = std::strcmp(cdc, "AV1") == 0;
    double score = 0, psnr = 0;
    if (svc || vp9 || av1) {
        double px = static_cast<double>(s->dwSendWidth) * s->dwSendHeight;
        if (s->dwOutWidth || s->dwOutHeight) {
            px = static_cast<double>(s->dwOutWidth) * s->dwOutHeight;
            if (vp9 && e->dwEncWidth && e->dwEncHeight)
                px = static_cast<double>(e->dwEncWidth) * e->dwEncHeight;
        }
        if (e->dwBitrate != 0) {
            // No reference yet counts as the top of the range, no picture as the floor.
            double v = std::log(px / s->stAcc.dwRefPixels) * 0.894 + 5.0355;
            score = std::isnan(v) ? 1.0 : std::fmin(5.0, std::fmax(1.0, v));
        }
        if (s->bCalcPsnr)
            psnr = e->dPsnr;
        else if (svc)
            psnr = 50.278 - 0.48732 * e->dwRealQp + 0.00384 * std::sqrt(px);
        else if (vp9)
            psnr = 50.46155 - 0.22 * e->dwRealQp + 0.001407 * std::sqrt(px);
    }
    if (s->bSend)
        kelvraValue(s, kQSmos, static_cast<int>(score * 100));
    ST_MVDW_SESSION_ACC &a = s->stAcc;
    a.fSentQuality = static_cast<float>(score);
    if (score > 0) {
        a.fSentQualityAvg = static_cast<float>((score + a.fSentQualityAvg * a.dwSentQualityCnt) /
                                               (a.dwSentQualityCnt + 1));
        a.dwSentQualityCnt++;
    }
    ntfyPut(s->pcStatText, kRowPsnr, "%.2f", psnr);
    ntfyPut(s->pcStatText, kRowSpMos, "%.1f", score);
    ntfyPut(s->pcStatText, kRowKeyF, "%u/%u/%u", top, s->dwKeyReqCount, e->dwSliCount);
    ntfyPut(s->pcSentStat, kSentFpsIdr, "[%u|%u|%u|%u]/%u", r[0], r[1], r[2], r[3], e->dwKeyFrames);
    ntfyPut(s->pcStatText, kRowCdcSet, "%u/%u", e->dwBitrate, e->dwTargetBr);
    ntfyPut(s->pcSentStat, kSentBr, "%u/%u", e->dwBitrate, e->dwTargetBr);
    s->dwLastSendBr = e->dwBitrate;
    a.dwLastTargetBr = e->dwTargetBr;
    a.dwSentFrCnt++;
    // The first sent frame opens the send window as the first received one
    // opens the receive window; without the period mark the session report's
    // send bit rate stays 0 while the stream sends.
    if (a.qwSendStart == 0)
        a.qwSendStart = a.qwSendPeriodStart = Mme_GetHrTime();
    // The report averages a frame rate: the fastest layer's, not the packed word.
    a.dwSentFrSum += top;
    s->dwEncFrameRates = packed;
    Mvdw_StatPutValueInt(s->pcStatText, kRowEncTime, static_cast<int>(e->dwEncodeTime));
    Mvdw_StatPutValueInt(s->pcSentStat, kSentEnc, static_cast<int>(e->dwEncodeTime));
    s->dwEncodeTime = e->dwEncodeTime;
}

void MvdwVideoEngine::ntfyRenderStall(ST_MVDW_STRM *s, ST_MVDW_EVNT_STAT *e)
{
    if (e->dwFirFlag != 0 || s->bRUdp || s->ucFirMode == 0 || s->dwLastRecvBr <= 20 || s->dwZeroFrTicks == 0 ||
        s->tLastRecvFrame <= 0)
        return;
    const int64_t limit = s->dwLastRecvBr < 300 ? 5 : s->dwLastRecvBr < 500 ? 4 : 3;
    const int64_t now = ntfyNowSec();
    if (now - s->tLastRecvFrame <= limit)
        return;
    int r = m_vie->RequestKeyFrame(s->iChnId);
    s->dwKeyReqCount++;
    s->tLastRecvFrame = now;
    MvdLogCollection(MVD_LOG_NAME, s->dwId, ZOS_LOG_LEVEL_INFO, "%s key frame request iRet = %d.", "ProcMvdMsg", r);
}

MvdwVideoEngine::NtfyZoom &MvdwVideoEngine::ntfyZoomState(ST_MVDW_STRM *s)
{
    NtfyZoom &z = m_astZoom[(s->dwId - 1) % MVDW_STRM_MAX];
    if (z.iChnId != s->iChnId) { // a new stream or channel in the slot
        z = NtfyZoom{};
        z.iChnId = s->iChnId;
    }
    return z;
}

bool MvdwVideoEngine::ntfyZoomReply(ST_MVDW_STRM *s, uint8_t ucSub, const uint8_t *d, uint8_t ucExtra)
{
    NtfyZoom &z = ntfyZoomState(s);
    const int64_t now = wexo::platform::monoNowMs();
    if (z.tReplyMs != 0 && now - z.tReplyMs < kZoomReplyGapMs)
        return false;
    z.tReplyMs = now;
    m_vie->SendApplicationDefinedRTPExtension(s->iChnId, ucSub, d, 3, ucExtra);
    return true;
}

void MvdwVideoEngine::ntfyZoom(ST_MVDW_STRM *s, ST_MVDW_EVNT_EXT_APP *e)
{
    const uint8_t b = s->ucRicExtId, f = s->ucRicSubId, sub = e->ucSubType;
    const uint8_t *d = e->aucData;
    auto event = [&] {
        e->stHdr = {MVDW_MSG_RTP_EXT_APP, sizeof(*e), s->dwId};
        InvokeCallback(MVDW_MSG_RTP_EXT_APP, &e->stHdr);
    };
    if (b == 0 || e->ucLen < 3) { // no remote zoom on this stream
        event();
        return;
    }
    if (sub == b) {
        // Only a stream that enabled remote zoom lets the peer crop its camera.
        if (!s->dwRicEnable || s->iChnId == -1 || s->adwCaptureId[0] == 0)
            return;
        float x = d[0] / 255.0f, y = d[1] / 255.0f, zs = d[2] / 255.0f;
        int r = m_vie->SetClipping(static_cast<int>(s->adwCaptureId[0]), x, y, zs, true);
        uint8_t out[3] = {ntfyByte(x), ntfyByte(y), ntfyByte(zs)};
        // The peer's request goes on until our answer reaches it, so copies
        // of it come after the answer left and even after the peer
        // acknowledged it. A copy of the region we answered adds nothing
        // while that answer is on its repeats (answering again could put a
        // new train of repeats after the acknowledgement); once it was
        // acknowledged, a copy gets the answer once, whatever the clipping
        // says (the whole picture always counts as a change): the peer
        // acknowledges a region only once and would see 255 repeats.
        NtfyZoom &z = ntfyZoomState(s);
        const bool same = z.bAnswered && std::memcmp(z.aucAnswer, out, 3) == 0;
        if (same && !z.bAnswerAcked)
            return;
        const int64_t now = wexo::platform::monoNowMs();
        if (z.tReplyMs != 0 && now - z.tReplyMs < kZoomReplyGapMs)
            return;
        z.tReplyMs = now;
        if (same)
            m_vie->SendApplicationDefinedRTPExtension(s->iChnId, static_cast<uint8_t>(b + 1), out, 3, 1);
        else if (r != 0)
            m_vie->SendApplicationDefinedRTPExtension(s->iChnId, static_cast<uint8_t>(b + 1), out, 3, f);
        else
            m_vie->SetRtpExtApplicationPackets(s->iChnId, static_cast<uint8_t>(b + 1), out, 3, f, false);
        z.bAnswered = true;
        z.bAnswerAcked = same;
        std::memcpy(z.aucAnswer, out, 3);
    } else if (sub == static_cast<uint8_t>(b + 1)) {
        const float x = d[0] / 255.0f, y = d[1] / 255.0f, zs = d[2] / 255.0f;
        if (std::fabs(x - s->fZoomX) > 0.001f || std::fabs(y - s->fZoomY) > 0.001f ||
            std::fabs(zs - s->fZoomSize) > 0.001f) {
            s->fZoomX = x;
            s->fZoomY = y;
            s->fZoomSize = zs;
        }
        if (s->dwZoomState == 0) {
            s->dwZoomState = 1;
            event();
        }
        // The region acknowledged already gets no second answer: two peers
        // would echo it at each other without end.
        NtfyZoom &z = ntfyZoomState(s);
        if (z.bAcked && std::memcmp(z.aucAck, d, 3) == 0)
            return;
        // A count of 0 takes our request off the packets: it sends nothing,
        // so only the acknowledgement below waits for the reply gap. Only a
        // new answer does: the peer repeats an answer until our
        // acknowledgement reaches it, and a copy of the old one would take
        // off a request made since, before any packet carried it.
        const bool fresh = !z.bPeerAnswered || std::memcmp(z.aucPeerAnswer, d, 3) != 0;
        z.bPeerAnswered = true;
        std::memcpy(z.aucPeerAnswer, d, 3);
        if (fresh)
            m_vie->SendApplicationDefinedRTPExtension(s->iChnId, b, d, 3, 0);
        if (!ntfyZoomReply(s, static_cast<uint8_t>(b + 2), d, 1))
            return;
        z.bAcked = true;
        std::memcpy(z.aucAck, d, 3);
    } else if (sub == static_cast<uint8_t>(b + 2)) {
        // The acknowledgement ends the repeats of our answer at once: held
        // back by the reply gap (it often comes within 100 ms of the answer),
        // the answer went on for all its repeats. One for an older region
        // is late: the answer on the packets now is a newer one, which it
        // would take off before the peer saw it.
        NtfyZoom &z = ntfyZoomState(s);
        if (z.bAnswered && std::memcmp(z.aucAnswer, d, 3) != 0)
            return;
        m_vie->SendApplicationDefinedRTPExtension(s->iChnId, static_cast<uint8_t>(b + 1), d, 3, 0);
        z.bAnswerAcked = z.bAnswered;
    } else {
        event();
    }
}
