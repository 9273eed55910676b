// The video adapter's task side: the function table's filling, the adapter
// environment, the stream lookup and record defaults, and MvdwEngine's
// message entry, timers, key frames and event registry.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mme/mme_frame.h"
#include "mme/mvdw.h"
#include "mme/mvdw_engine.h"
#include "zos/zos_evnt.h"
#include "zos/zos_log.h"
#include "zos/zos_timer.h"

namespace {

// Connects the video layer's function table to the adapter and runs the adapter's message and
// timer handling. Calls through the event and message slots find the manager environment, then its
// MvdwEngine, and return an error code if either is absent. Stream ids are slot numbers plus one;
// a timer event carries the id, so ProcTmr can look the stream up again and drop events for a
// closed one. The fill hook held here takes effect only if it is set before Mvdw_InitFuncTbl runs.
PFN_MVDWTBLFILL g_mvdwTblFill = nullptr;

// The zeroed block means no stream is in use and pEngine is null, so forwarded calls return
// MVD_ERR_NO_ENGINE until an engine is attached. On allocation failure *ppEnv is still written, as
// null.
int mvdwEnvBorn(void **ppEnv)
{
    auto *m = static_cast<ST_MVDW_MGR *>(std::calloc(1, sizeof(ST_MVDW_MGR)));
    *ppEnv = m;
    if (!m)
        return MVD_ERR_NO_ENV;
    m->dwRecFrameRate = 20;
    m->ucRecQuality = 1;
    m->ucRecAudioType = 1;
    // This pointer lives outside the environment, so calloc does not reset it; without this line a
    // pair stored earlier would carry over into the new environment.
    g_mvdwRecFilterPair.store(nullptr);
    return 0;
}

// The adapter object, or the code that tells why there is none.
int mvdwEngine(MvdwEngine **ppEngine)
{
    ST_MVDW_MGR *m = Mvdw_LocateMgr();
    if (!m)
        return MVD_ERR_NO_ENV;
    if (!m->pEngine)
        return MVD_ERR_NO_ENGINE;
    *ppEngine = m->pEngine;
    return 0;
}

// Ends the calling function on both paths: with the lookup's error code, or with the result of the
// engine method. It therefore fits only functions that return int and have nothing left to do
// afterwards. The argument is pasted after e->, so it must be a member call.
#define MVDW_FORWARD(call)                                                                                    \
    do {                                                                                                      \
        MvdwEngine *e = nullptr;                                                                              \
        if (int r = mvdwEngine(&e))                                                                           \
            return r;                                                                                         \
        return e->call;                                                                                       \
    } while (0)

int mvdwEntry(struct tagZOS_MSG *pstMsg)
{
    MVDW_FORWARD(Entry(pstMsg));
}

int mvdwEvntSetCallback(PFN_MVDEVNTCB pfnCb, unsigned long ulCookie)
{
    MVDW_FORWARD(EvntSetCallback(pfnCb, ulCookie));
}

int mvdwEvntAddCallback(unsigned long ulCookie, PFN_MVDEVNTCB pfnCb, uint32_t dwMask)
{
    MVDW_FORWARD(EvntAddCallback(ulCookie, pfnCb, dwMask));
}

int mvdwEvntRemoveCallback(unsigned long ulCookie)
{
    MVDW_FORWARD(EvntRemoveCallback(ulCookie));
}

int mvdwEvntGetCallback(PFN_MVDEVNTCB *ppfnCb, unsigned long *pulCookie, uint32_t *pdwMask)
{
    MVDW_FORWARD(EvntGetCallback(ppfnCb, pulCookie, pdwMask));
}

int mvdwEvntRegister(uint32_t dwMask, int bOn)
{
    MVDW_FORWARD(EvntRegister(dwMask, bOn));
}

} // namespace

extern "C" {

void Mvdw_InitFuncTbl(ST_MVD_FUNC_TBL *pstTbl)
{
    // Clearing first leaves null in slots that nothing below fills; callers such as
    // mvdwSrtpInstall test for that.
    std::memset(pstTbl, 0, sizeof(*pstTbl));
    pstTbl->pfnEnvBorn = mvdwEnvBorn;
    pstTbl->pfnEntry = mvdwEntry;
    pstTbl->pfnEvntSetCallback = mvdwEvntSetCallback;
    pstTbl->pfnEvntAddCallback = mvdwEvntAddCallback;
    pstTbl->pfnEvntRemoveCallback = mvdwEvntRemoveCallback;
    pstTbl->pfnEvntGetCallback = mvdwEvntGetCallback;
    pstTbl->pfnEvntRegister = mvdwEvntRegister;
    pstTbl->pfnSrtpSetSend = Mvdw_SrtpSetSend;
    pstTbl->pfnSrtpEnableSend = Mvdw_SrtpEnableSend;
    pstTbl->pfnSrtpSetRecv = Mvdw_SrtpSetRecv;
    pstTbl->pfnSrtpEnableRecv = Mvdw_SrtpEnableRecv;
    pstTbl->pfnArsGetDftParm = Mvdw_ArsGetDftParm;
    Mvdw_FillAdapterSlots(pstTbl);
    Mvdw_FillCdcSlots(pstTbl);
    Mvdw_FillRelaySlots(pstTbl);
    Mvdw_FillKelvraSlots(pstTbl);
    Mvdw_FillReportSlots(pstTbl);
    // Runs last so that the hook sees the filled table and can replace entries.
    if (g_mvdwTblFill)
        g_mvdwTblFill(pstTbl);
}

void Mvdw_SetTblFill(PFN_MVDWTBLFILL pfnFill)
{
    g_mvdwTblFill = pfnFill;
}

ST_MVDW_MGR *Mvdw_LocateMgr(void)
{
    return static_cast<ST_MVDW_MGR *>(Mvd_EnvLocateAdpEnv());
}

// Id 0 must be refused before the subtraction, which would wrap round to a huge index. With 32
// slots, id 32 maps to slot 31 and id 33 gives null. The bInUse test rejects an id kept after its
// stream was put back, but not one whose slot has since been taken again, because the new stream
// gets the same id.
ST_MVDW_STRM *Mvdw_StrmFromId(uint32_t iStrmId)
{
    ST_MVDW_MGR *m = Mvdw_LocateMgr();
    if (!m || iStrmId == 0 || iStrmId > MVDW_STRM_MAX)
        return nullptr;
    ST_MVDW_STRM *s = &m->astStrm[iStrmId - 1];
    return s->bInUse && s->dwId == iStrmId ? s : nullptr;
}

int Mvdw_ArsGetDftParm(uint32_t *pdwMinBr, uint32_t *pdwMaxBr, uint32_t *pdwMinFr, uint32_t *pdwMaxFr)
{
    // The four pointers are checked together up front, so a failed call writes none of the values.
    if (!pdwMinBr || !pdwMaxBr || !pdwMinFr || !pdwMaxFr)
        return MVD_ERR_PARM;
    *pdwMinBr = 10000;
    *pdwMaxBr = 2000000;
    *pdwMinFr = 1;
    *pdwMaxFr = 30;
    return 0;
}

// Expects a record already zeroed, as Mvdw_StrmGet leaves it: fields not named here are not reset.
void Mvdw_StrmSetDefaults(ST_MVDW_STRM *s, uint32_t iSlot)
{
    s->bInUse = 1;
    s->bSend = 1;
    s->bRecv = 1;
    s->ucRedPayload = 124;
    s->ucFecPayload = 123;
    s->ucArsCpuTarget = 80;
    s->bRtcp = 1;
    s->dwNackRttLow = 30;
    s->dwNackRttHigh = 300;
    // Shifted by one so that 0 stays free to mean "no particular stream", as SendKeyFrame uses it.
    s->dwId = iSlot + 1;
    s->dwKeyInterval = 10000;
    // -1 marks a stream without an engine channel; SendKeyFrame treats it as suspended.
    s->iChnId = -1;
    s->dwKeyTmrId = MVDW_NONE;
    s->dwStatTmrId = MVDW_NONE;
    Mvdw_ArsGetDftParm(&s->dwArsMinBr, &s->dwArsMaxBr, &s->dwArsMinFr, &s->dwArsMaxFr);
    // String literals, not heap copies, so these two pointers must not be passed to free.
    s->pcSendCdc = "";
    s->pcRecvCdc = "";
    s->dwSendQuality = MVDW_NONE;
    s->dwRecvQuality = MVDW_NONE;
    s->dwRtpTimeout = 20;
    s->dwRtcpTimeout = 5;
    s->bKeepAlive = 1;
    s->dwKeepAlivePayload = 126;
    s->dwKeepAliveInterval = 1;
    // Built from the slot, not the id: the stream with id 4 sits in slot 3 and its name ends in
    // 03.
    snprintf(s->acUniqueName, sizeof(s->acUniqueName), "defalut_name%02u", iSlot);
}

} // extern "C"

MvdwEngine::MvdwEngine() = default;
MvdwEngine::~MvdwEngine() = default;

// Sorts messages by the sending task. A message from a sender other than the timer or the video
// task is ignored and reported as 0.
int MvdwEngine::Entry(struct tagZOS_MSG *pstMsg)
{
    uint32_t sender = Zos_MsgGetSendTaskId(pstMsg);
    if (sender == Zos_TimerGetTaskId())
        return ProcTmr(Zos_MsgGetEvntId(pstMsg));
    if (sender == Mvd_TaskGetId())
        return ProcMvdMsg(pstMsg);
    return 0;
}

int MvdwEngine::ProcTmr(struct tagZOS_EVNT *pstEvnt)
{
    if (!pstEvnt)
        return 0;
    uint32_t type = Zos_TimerEvntGetType(pstEvnt);
    uint32_t id = static_cast<uint32_t>(Zos_TimerEvntGetParm(pstEvnt));
    ST_MVDW_STRM *s = Mvdw_StrmFromId(id);
    if (!s) // closed meanwhile: no action and no restart
        return 0;
    if (type == MVDW_TMR_STAT) {
        // Returning before the restart ends the statistics timer for a stream without a text.
        if (!s->pcStatText)
            return 0;
        StatFillRtpRtcp(s);
        Zos_TimerStart(s->dwStatTmrId, MVDW_TMR_STAT, MVDW_STAT_TMR_LEN, id, nullptr);
    } else if (type == MVDW_TMR_KEY) {
        SendKeyFrame(id);
        // The old count decides the delay. With dwKeyRepeat 3, expiries 0, 1 and 2 restart with
        // the short repeat delay, and from expiry 3 on dwKeyInterval applies. The result of
        // SendKeyFrame is not looked at, so a failed key frame does not stop the timer.
        uint32_t n = s->dwKeyCount++;
        uint32_t delay = n < s->dwKeyRepeat ? MVDW_KEY_REPEAT_LEN : s->dwKeyInterval;
        // An interval of 0 ends the periodic key frames, since the timer runs on only when it is
        // started again here.
        if (delay != 0)
            Zos_TimerStart(s->dwKeyTmrId, MVDW_TMR_KEY, delay, id, nullptr);
    }
    return 0;
}

// A suspended stream or one that is not sending counts as success, so the timer path and callers
// need not check the state first. An engine failure becomes MVD_ERR_ENGINE; the engine's own code
// is kept in the last error and the log.
int MvdwEngine::SendKeyFrame(uint32_t iStrmId)
{
    ST_MVDW_STRM *s = iStrmId == 0 ? StrmGetCur() : Mvdw_StrmFromId(iStrmId);
    if (!s)
        return MVD_ERR_STRM_ID;
    if (s->iChnId == -1) {
        MvdLogCollection(MVD_LOG_NAME, s->dwId, ZOS_LOG_LEVEL_INFO, "%s do nothing when suspended.", "SendKeyFrame");
        return 0;
    }
    if (!s->bSendActive)
        return 0;
    int err = EngineSendKeyFrame(s->iChnId);
    if (err == 0)
        return 0;
    MvdSetLastError(static_cast<uint32_t>(err), "SendKeyFrame");
    MvdLogCollection(MVD_LOG_NAME, s->dwId, ZOS_LOG_LEVEL_ERROR, "%s %s Error %d", "SendKeyFrame", "SendKeyFrame", err);
    return MVD_ERR_ENGINE;
}

int MvdwEngine::EvntSetCallback(PFN_MVDEVNTCB pfnCb, unsigned long ulCookie)
{
    m_evnt.Set(pfnCb, ulCookie);
    return 0;
}

int MvdwEngine::EvntAddCallback(unsigned long ulCookie, PFN_MVDEVNTCB pfnCb, uint32_t dwMask)
{
    // The registry refuses an entry by returning false, which callers see as MVD_ERR_COOKIE.
    return m_evnt.Add(ulCookie, pfnCb, dwMask) ? 0 : MVD_ERR_COOKIE;
}

int MvdwEngine::EvntRemoveCallback(unsigned long ulCookie)
{
    m_evnt.Remove(ulCookie);
    return 0;
}

int MvdwEngine::EvntGetCallback(PFN_MVDEVNTCB *ppfnCb, unsigned long *pulCookie, uint32_t *pdwMask)
{
    m_evnt.Get(ppfnCb, pulCookie, pdwMask);
    return 0;
}

int MvdwEngine::EvntRegister(uint32_t dwMask, int bOn)
{
    m_evnt.Register(dwMask, bOn);
    return 0;
}

int MvdwEngine::ProcMvdMsg(struct tagZOS_MSG *)
{
    return 0;
}

void MvdwEngine::StatFillRtpRtcp(ST_MVDW_STRM *) {}

int MvdwEngine::EngineSendKeyFrame(int32_t)
{
    return 0;
}

ST_MVDW_STRM *MvdwEngine::StrmGetCur()
{
    return Mvdw_StrmGetCur();
}
