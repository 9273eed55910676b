// The video streams: opening in the IP, E, EN, EL and ER forms, start and
// stop, send and receive switches, suspend and resume, close.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "mme/mme_frame.h"
#include "mme/mme_util.h"
#include "mme/mvcw.h"
#include "mme/mvdw_engine.h"
#include "zos/zos_log.h"
#include "zos/zos_timer.h"

namespace {

// Engine results that count as success.
constexpr int kMvdwAlreadySending = 21006;
// Checked both against the returned value and against LastError(), so a repeated StartReceive
// passes as success whichever way the engine reports it.
constexpr int kMvdwAlreadyReceiving = 21009;
constexpr int kMvdwRendererExists = 21201;
// Send and receive time shorter than this is not counted as active.
constexpr uint64_t kMvdwActiveMinUs = 2000000;

// Callers pass the stream id so that a line can be traced to its stream.
void mvdwStrmInfo(uint32_t iId, const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    MmeLogCollectionV(MVD_LOG_NAME, iId, ZOS_LOG_LEVEL_INFO, pcFmt, ap);
    va_end(ap);
}

// The caller picks the level because not all of these end the operation: a relay source that
// cannot be found is logged as a warning and the send start goes on. Id 0 is used while no record
// has been obtained yet.
void mvdwStrmErr(uint32_t iId, uint32_t iLevel, const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    MmeLogCollectionV(MVD_LOG_NAME, iId, iLevel, pcFmt, ap);
    va_end(ap);
}

// True once one of the three send callbacks is set. Such a stream gets no local receiver in
// StrmOpen and no send destination in StrmSetRmtAddr; its packets leave through the Transport
// interface of this object. OpenER fills pfnSendEL, so its streams count as external too, while a
// null callback leaves the stream on the IP path.
bool mvdwIsExternal(const ST_MVDW_STRM *s)
{
    return s->pfnSendE || s->pfnSendEN || s->pfnSendEL;
}

// Takes the id by reference and resets it to MVDW_NONE, so a second call does nothing and the next
// start knows it has to create a new timer.
void mvdwTimerDelete(uint32_t &dwTmrId)
{
    if (dwTmrId == MVDW_NONE)
        return;
    // A running timer is stopped before it is deleted.
    if (Zos_TimerIsRun(dwTmrId))
        Zos_TimerStop(dwTmrId);
    Zos_TimerDelete(dwTmrId);
    dwTmrId = MVDW_NONE;
}

// now - start joins the total when it is long enough; both starts cleared.
void mvdwActiveTime(uint64_t &qwStart, uint64_t &qwTotal, uint64_t &qwPeriodStart)
{
    // A start of 0 means that no window is open. With a start of 10000000, a stop at 11500000 adds
    // nothing, since 1500000 is below the minimum, while a stop at 13000000 adds 3000000. The test
    // now > qwStart keeps the unsigned subtraction from wrapping.
    if (qwStart) {
        uint64_t now = Mme_GetHrTime();
        if (now > qwStart && now - qwStart > kMvdwActiveMinUs)
            qwTotal += now - qwStart;
    }
    qwStart = 0;
    qwPeriodStart = 0;
}

} // namespace

/* ---- Record helpers ---- */

void MvdwVideoEngine::setChannel(ST_MVDW_STRM *s, int32_t iChn)
{
    // Exclusive lock: a thread that holds the registry lock shared does not see the channel id
    // change under it. The mutex is not recursive, so a caller must not hold it already.
    std::unique_lock<std::shared_mutex> l(Mvdw_RegistryLock());
    s->iChnId = iChn;
}

// A stream without a statistics text drops the value silently, so callers need not test for one.
void MvdwVideoEngine::statPut(ST_MVDW_STRM *s, unsigned iLine, const char *pcValue)
{
    if (s->pcStatText)
        Mvdw_StatPutValueStr(s->pcStatText, iLine, pcValue);
}

// Adds the channel's counters to the manager's totals. The counters belong to the channel, so
// Close and SuspendStrm call this before DeleteChannel. If the engine gives no counters, the
// totals stay as they are. Example: 50000 bytes in 100 packets count as 54000.
void MvdwVideoEngine::addTraffic(ST_MVDW_MGR *m, ST_MVDW_STRM *s)
{
    unsigned bs = 0, ps = 0, br = 0, pr = 0;
    if (m_vie->GetTotalDataCounters(s->iChnId, bs, ps, br, pr) != 0)
        return;
    // 40 bytes of IP, UDP and RTP headers per packet.
    m->dwSentTotal += bs + 40 * ps;
    m->dwRecvTotal += br + 40 * pr;
}

/* ---- Open and close ---- */

int MvdwVideoEngine::openWith(ST_MVDW_STRM *s, int bDefer, uint32_t *piStrmId)
{
    // Used without a null test: the Open functions have checked the manager before they come here.
    ST_MVDW_MGR *m = Mvdw_LocateMgr();
    // A deferred stream, or one opened while everything is suspended, gets only its record here.
    // Its channel is created later by ResumeStrm, which calls the same StrmOpen.
    if (!bDefer && !m->bAllSuspended) {
        int r = StrmOpen(s);
        if (r != 0) {
            mvdwStrmErr(s->dwId, ZOS_LOG_LEVEL_ERROR, "%s %s Error %d", "Open", "StrmOpen", r);
            // StrmOpen can fail after it has created the channel and stored its id, for example
            // when a codec is refused. The channel has to go before the record does, or nothing
            // would remember its id.
            if (s->iChnId != -1) {
                m_vie->DeleteChannel(s->iChnId);
                setChannel(s, -1);
            }
            // Taken only now because setChannel above locks the same mutex; holding it over that
            // call would deadlock.
            std::unique_lock<std::shared_mutex> l(Mvdw_RegistryLock());
            Mvdw_StrmPut(s);
            return r;
        }
    }
    RedSetEnable(s->dwId, s->bRedEnable);
    // The id is written only on success, and the pointer may be null.
    if (piStrmId)
        *piStrmId = s->dwId;
    return 0;
}

// The address is checked before a record is taken, so a bad one needs no cleanup.
int MvdwVideoEngine::Open(const char *pcIp, uint16_t wPort, int bDefer, uint32_t *piStrmId)
{
    if (!Mvdw_LocateMgr())
        return MVD_ERR_NO_ENV;
    // The record keeps the text in 40 characters.
    if (!Mvdw_CheckIpString(pcIp) || std::strlen(pcIp) >= sizeof(ST_MVDW_STRM::acLocalIp)) {
        mvdwStrmErr(0, ZOS_LOG_LEVEL_ERROR, "%s invalid IP string<%s>", "Open", pcIp ? pcIp : "");
        return MVD_ERR_PARM;
    }
    ST_MVDW_STRM *s = Mvdw_StrmGet();
    if (!s) {
        mvdwStrmErr(0, ZOS_LOG_LEVEL_ERROR, "%s %s", "Open", "get stream.");
        return MVD_ERR_NO_STRM;
    }
    // Port and address must be in the record before openWith, since StrmOpen reads them from there
    // to set the local receiver.
    s->wLocalPort = wPort;
    std::snprintf(s->acLocalIp, sizeof(s->acLocalIp), "%s", pcIp);
    uint32_t id = 0;
    // On failure openWith has already given the record back, so s must not be used after this
    // return.
    if (int r = openWith(s, bDefer, &id))
        return r;
    char port[8];
    std::snprintf(port, sizeof(port), "%u", wPort);
    // Written only now that the open has succeeded and the record is certain to stay.
    statPut(s, 38, s->acLocalIp);
    statPut(s, 39, port);
    if (piStrmId)
        *piStrmId = id;
    return 0;
}

// Generates openers that differ only in name, callback type and the field they fill. Callback and
// cookie are stored before openWith because StrmOpen looks at them to choose between the external
// transport and a local socket.
#define MVDW_OPEN_EXT(Name, Type, field)                                                                          \
    int MvdwVideoEngine::Name(Type pfnSend, void *pCookie, int bDefer, uint32_t *piStrmId)                       \
    {                                                                                                             \
        if (!Mvdw_LocateMgr())                                                                                    \
            return MVD_ERR_NO_ENV;                                                                                \
        ST_MVDW_STRM *s = Mvdw_StrmGet();                                                                         \
        if (!s) {                                                                                                 \
            mvdwStrmErr(0, ZOS_LOG_LEVEL_ERROR, "%s %s", "Open", "get stream.");                                  \
            return MVD_ERR_NO_STRM;                                                                               \
        }                                                                                                         \
        s->field = pfnSend;                                                                                       \
        s->pSendCookie = pCookie;                                                                                 \
        return openWith(s, bDefer, piStrmId);                                                                     \
    }
// OpenE and OpenEL take the same callback type but fill different fields, and the field matters
// later: ProcStart sets up RTP keep-alive for a pfnSendE stream and skips it for pfnSendEN and
// pfnSendEL.
MVDW_OPEN_EXT(OpenE, PFN_MVDSENDEL, pfnSendE)
MVDW_OPEN_EXT(OpenEN, PFN_MVDSENDEN, pfnSendEN)
MVDW_OPEN_EXT(OpenEL, PFN_MVDSENDEL, pfnSendEL)
#undef MVDW_OPEN_EXT

int MvdwVideoEngine::OpenER(PFN_MVDSENDEL pfnSend, void *pCookie, int bDefer, uint32_t iSendStrmId,
                            uint32_t *piStrmId)
{
    if (!Mvdw_LocateMgr())
        return MVD_ERR_NO_ENV;
    ST_MVDW_STRM *s = Mvdw_StrmGet();
    if (!s) {
        mvdwStrmErr(0, ZOS_LOG_LEVEL_ERROR, "%s %s", "Open", "get stream.");
        return MVD_ERR_NO_STRM;
    }
    s->pfnSendEL = pfnSend;
    s->pSendCookie = pCookie;
    // A non-zero id makes this a receive-only stream tied to that send stream. With 0, StrmOpen
    // creates an ordinary channel and the stream can send as well.
    s->dwSendStrmId = iSendStrmId;
    return openWith(s, bDefer, piStrmId);
}

// Creates the channel and gives it what it needs before a start: transport, codecs and filters. It
// is shared by a first open and a resume, so it takes everything from the record. A failure after
// setChannel leaves the new channel's id in the record, which is how openWith finds it to delete.
int MvdwVideoEngine::StrmOpen(ST_MVDW_STRM *s)
{
    const char *F = "StrmOpen";
    const uint32_t id = s->dwId;
    int chn;
    if (s->dwSendStrmId) {
        // The receive channel is built on the send stream's channel, so that stream must exist,
        // must have a channel now and must not be receive-only itself. Chains of receive-only
        // streams are therefore refused.
        ST_MVDW_STRM *snd = Mvdw_StrmFromId(s->dwSendStrmId);
        const char *why = !snd                  ? "invalid send strm id."
                          : snd->dwSendStrmId   ? "send strm also receive only."
                          : snd->iChnId == -1   ? "send strm suspended."
                                                : nullptr;
        if (why) {
            mvdwStrmErr(id, ZOS_LOG_LEVEL_ERROR, "%s %s", F, why);
            return MVD_ERR_PARM;
        }
        chn = m_vie->CreateReceiveChannel(snd->iChnId);
        if (chn < 0)
            return engineFail(id, F, "CreateReceiveChannel", chn);
        // Stored at once, so that a failure in a later step still leaves the id where the caller
        // can find it.
        setChannel(s, chn);
        mvdwStrmInfo(id, "%s created receive channel <%d> of <%d>.", F, chn, snd->iChnId);
    } else {
        chn = m_vie->CreateChannel();
        if (chn < 0)
            return engineFail(id, F, "CreateChannel", chn);
        setChannel(s, chn);
        mvdwStrmInfo(id, "%s created channel <%d>.", F, chn);
    }
    m_vie->RegisterObserver(chn, static_cast<ruvedor::ViENetworkObserver &>(*this));
    // Starting values only. When receiving is switched on, StrmSetRecv replaces them with the
    // stream's own timeouts or turns the notification off.
    m_vie->SetPacketTimeoutNotification(chn, true, 20, 5);
    // Holds until another MTU is set; on a resume, ResumeStrm applies a stored dwMtu after this.
    m_vie->SetMTU(chn, 1400);
    int r;
    if (mvdwIsExternal(s)) {
        // Must be in place before anything is sent, since an external stream has no destination
        // address to fall back on. An EN stream also registers the transport on the codec side.
        m_vie->RegisterSendTransport(chn, static_cast<ruvedor::Transport &>(*this));
        if (s->pfnSendEN)
            m_vie->CodecRegisterSendTransport(chn, static_cast<ruvedor::Transport &>(*this));
    } else {
        // A colon occurs in IPv6 text but not in dotted IPv4, which is enough to tell them apart
        // here. The channel is switched to IPv6 before the address is handed to SetLocalReceiver.
        if (std::strchr(s->acLocalIp, ':'))
            m_vie->EnableIPv6(chn);
        // RTCP takes the port after RTP: 5000 for RTP gives 5001 for RTCP.
        r = m_vie->SetLocalReceiver(chn, s->wLocalPort, static_cast<uint16_t>(s->wLocalPort + 1), s->acLocalIp);
        if (r != 0)
            return engineFail(id, F, "SetLocalReceiver", r);
        mvdwStrmInfo(id, "Set local receiver ip %s, port %d", s->acLocalIp, s->wLocalPort);
    }
    // Bounded by the stream's own codec count and by the size of the engine's table, so a larger
    // count in the record cannot index past it.
    for (int i = 0; i < s->ucCdcNum && i < MVDW_ENGINE_CDC_MAX; i++)
        if ((r = m_vie->SetReceiveCodec(chn, EngineCodec(i))) != 0)
            return engineFail(id, F, "SetReceiveCodec", r);
    // A receive-only stream has no encoder and skips this. For the others, entry 0 of the codec
    // table is the initial send codec.
    if (!s->dwSendStrmId) {
        const ruvedor::VideoCodec &c = EngineCodec(0);
        r = m_vie->SetSendCodec(chn, c, true);
        // Picture size of the initial codec, kept as the reference for the stream's accounting:
        // 1280 by 720 gives 921600.
        s->stAcc.dwRefPixels = static_cast<uint32_t>(c.width) * c.height;
        if (r != 0)
            return engineFail(id, F, "SetSendCodec", r);
    }
    // Reception begins with the open, before ProcStart. This is why the later StartReceive in
    // StrmSetRecv has to accept "already receiving" as success.
    m_vie->StartReceive(chn);
    // Filters set while the stream had no channel (deferred or suspended).
    if (MvdwEffectFilter *fl = s->pstSendFilter) {
        // The filter may have served an earlier channel, so its time base starts anew with this
        // one. A refused filter is logged, and the stream opens without it.
        fl->ResetTimeBase();
        if (m_vie->RegisterSendEffectFilter(chn, *fl) != 0)
            mvdwStrmErr(id, ZOS_LOG_LEVEL_ERROR, "%s", "RegisterSendEffectFilter");
    }
    if (MvdwEffectFilter *fl = s->pstRenderFilter) {
        fl->ResetTimeBase();
        if (m_vie->RegisterRenderEffectFilter(chn, *fl) != 0)
            mvdwStrmErr(id, ZOS_LOG_LEVEL_ERROR, "%s", "RegisterRenderEffectFilter");
    }
    return 0;
}

// Takes the stream down from the outside in: captures, timers, counters, transport and relay
// links, then the channel, and the record last. Steps that use the channel must stay ahead of
// DeleteChannel.
int MvdwVideoEngine::Close(uint32_t iStrmId)
{
    const char *F = "Close";
    // Runs first, while the stream can still be found by its id. The slot is optional, hence the
    // test.
    if (auto detach = Mvd_CfgLocate()->stTbl.pfnCaptureDetach)
        detach(iStrmId, nullptr);
    ST_MVDW_MGR *m = Mvdw_LocateMgr();
    if (!m) {
        mvdwStrmErr(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s", F, "locate manager.");
        return MVD_ERR_NO_ENV;
    }
    ST_MVDW_STRM *s = strm(iStrmId, F, "invalid stream id.");
    if (!s)
        return MVD_ERR_STRM_ID;
    // The id is kept in a local copy, with -1 for a suspended or deferred stream. Such a stream
    // skips the channel steps and only loses its timers and its record.
    const int chn = s->iChnId;
    if (chn != -1)
        mvdwStrmInfo(iStrmId, "%s deleted channel <%d>.", F, chn);
    else
        mvdwStrmInfo(iStrmId, "%s deleted suspended channel.", F);
    // The timers were started with this stream's id as their parameter, so they must be gone
    // before the record is given back.
    mvdwTimerDelete(s->dwStatTmrId);
    mvdwTimerDelete(s->dwKeyTmrId);
    if (chn != -1) {
        s->pfnDecodeBypass = nullptr;
        s->pDecodeBypassCookie = nullptr;
        addTraffic(m, s);
        // The channel's reference value is saved in the settings before the channel goes. It stays
        // 0 if the engine does not fill it in.
        int ref = 0;
        m_vie->SetRTCPRefTmmbrToLog(chn, ref);
        Mme_ProvSetValueInt("video.ars.br.ref", ref);
    }
    // The channel loses its way to this object's send callbacks before it is deleted.
    if (mvdwIsExternal(s) && chn != -1)
        m_vie->DeregisterSendTransport(chn);
    if (chn != -1) {
        // The sources' channels hand their pictures to this channel's
        // encoder until disconnected: deleting it first left them a freed one.
        for (int i = 0; s->bRelay && i < 16; i++)
            if (const ST_MVDW_STRM *src = s->adwRelaySrc[i] ? Mvdw_StrmFromId(s->adwRelaySrc[i]) : nullptr)
                if (src->iChnId >= 0)
                    m_vie->DisconnectOtherChannel(src->iChnId, chn);
        // A receive-only stream has no outgoing video to record; the incoming side is stopped for
        // both kinds.
        if (!s->dwSendStrmId)
            m_vie->StopRecordOutgoingVideo(chn);
        m_vie->StopRecordIncomingVideo(chn);
        m_vie->DisconnectAudioChannel(chn);
        m_vie->DeleteChannel(chn);
    }
    // Engine-thread handlers finish with the record before it is zeroed.
    std::unique_lock<std::shared_mutex> l(Mvdw_RegistryLock());
    Mvdw_StrmPut(s);
    return 0;
}

/* ---- Suspend and resume ---- */

int MvdwVideoEngine::SuspendStrm(ST_MVDW_STRM *s)
{
    ST_MVDW_MGR *m = Mvdw_LocateMgr();
    if (!m)
        return MVD_ERR_NO_ENV;
    // Already suspended, or opened deferred: there is nothing to take down, and this counts as
    // success.
    if (s->iChnId == -1)
        return 0;
    // The counters disappear with the channel, so they are added up first.
    addTraffic(m, s);
    if (s->bStarted) {
        // ProcStop clears bStarted. It is set again right after, because ResumeStrm reads it to
        // decide whether the stream has to run again. The stop must come before DeleteChannel,
        // since ProcStop does nothing without a channel.
        ProcStop(s->dwId);
        s->bStarted = 1;
    }
    m_vie->DisconnectAudioChannel(s->iChnId);
    s->bRecvReported = 0;
    int r = m_vie->DeleteChannel(s->iChnId);
    // The id stays in the record when the engine keeps the channel, so the stream goes on counting
    // as one that has a channel.
    if (r != 0) {
        engineFail(s->dwId, "SuspendStrm", "DeleteChannel", r);
        return MVD_ERR_ENGINE;
    }
    setChannel(s, -1);
    return 0;
}

// Builds a new channel from the record, as the engine kept nothing of the old one. The steps run
// in order, and the first that fails ends the resume, apart from those whose result is not tested.
// A stream that has a channel is left alone.
int MvdwVideoEngine::ResumeStrm(ST_MVDW_STRM *s)
{
    if (!Mvdw_LocateMgr())
        return MVD_ERR_NO_ENV;
    if (s->iChnId != -1)
        return 0;
    const uint32_t id = s->dwId;
    // Remembered now because the flag is cleared before ProcStart below. It is set by SuspendStrm
    // for a stream that was running, and by ProcStart when called on a suspended one.
    const bool started = s->bStarted != 0;
    int r = 0;
    // Captures r by reference, so it logs and returns the code that the failing condition has just
    // assigned.
    auto fail = [id, &r](const char *step) {
        mvdwStrmErr(id, ZOS_LOG_LEVEL_ERROR, "%s %s Error %d", "ResumeStrm", step, r);
        return r;
    };
    if ((r = StrmOpen(s)) != 0)
        return fail("ResumeStrm->StrmOpen.");
    // Port 0 means that no remote address was given yet; SetRmtAddr will pass it on when it comes.
    if (s->wRmtRtpPort && (r = StrmSetRmtAddr(s)) != 0)
        return fail("ResumeStrm->StrmSetRmtAddr.");
    // While the stream was suspended, SetAudioSync only noted the voice stream. Now that a channel
    // exists, the same call makes the connection.
    if (s->dwAudioSyncId && (r = SetAudioSync(id, s->dwAudioSyncId)) != 0)
        return fail("ResumeStrm->SetAudioSync.");
    // Each stored setting goes back through its own transport operation.
    if ((r = RtcpEnableMux(id, s->bRtcpMux)) != 0)
        return fail("ResumeStrm->RtcpEnableMux.");
    // The encryption hook belongs to the channel, so the new one needs its own registration, and
    // needs it before ProcStart below lets the stream send.
    if (Mvdw_AnyEncLayer(s)) {
        if ((r = m_vie->RegisterExternalEncryption(s->iChnId, static_cast<ruvedor::Encryption &>(*this))) != 0) {
            r = engineFail(id, "ResumeStrm", "RegisterExternalEncryption", r);
            // A channel without its protection would send in the clear once
            // started while the layer is on: the stream stays suspended and
            // the next resume tries again.
            m_vie->DisconnectAudioChannel(s->iChnId);
            m_vie->DeleteChannel(s->iChnId);
            setChannel(s, -1);
            return fail("ResumeStrm->RegisterExternalEncryption.");
        }
    } else {
        m_vie->DeregisterExternalEncryption(s->iChnId);
    }
    if (s->dwMtu && (r = TptSetMtu(id, s->dwMtu)) != 0)
        return fail("ResumeStrm->TptSetMtu.");
    // The first two limits must both be non-zero for the set to count as given; then all seven
    // values are passed on.
    const uint32_t *l = s->adwLimit;
    if (l[0] && l[1] && (r = TptSetLimit(id, l[0], l[1], l[2], l[3], l[4], l[5], l[6])) != 0)
        return fail("ResumeStrm->TptSetLimit.");
    if (s->bRedEnable && (r = RedSetEnable(id, 1)) != 0)
        return fail("ResumeStrm->RedSetEnable.");
    UpdateRecvCdc(s);
    for (uint32_t kind = 0; kind < 4; kind++)
        if (s->adwSsrc[kind] && (r = RtpSetSsrc(id, kind, s->adwSsrc[kind])) != 0)
            return fail("ResumeStrm->RtpSetSsrc.");
    // The start below starts the stream again; a stream that stays marked
    // as started would be taken for one that runs.
    s->bStarted = 0;
    // Goes through the function table and is skipped when that slot is empty. A payload of 0 means
    // that none was chosen.
    if (s->ucSendPayload) {
        if (auto setPayload = Mvd_CfgLocate()->stTbl.pfnSetSendPayload)
            if ((r = setPayload(id, s->ucSendPayload)) != 0)
                return fail("ResumeStrm->SetSendPayload.");
    }
    // Started only if the stream ran before or was asked to start while suspended. The settings
    // above are then already on the channel.
    if (started && (r = ProcStart(id)) != 0)
        return fail("ResumeStrm->ProcStart.");
    // Unlike the SSRCs above, ids of 0 are passed on too, so each of the nine extension types is
    // brought in line with the record.
    for (uint32_t type = 0; type < 9; type++)
        if ((r = RtpSetExt(id, type, s->aucRtpExtId[type])) != 0)
            return fail("ResumeStrm->RtpSetExt.");
    return 0;
}

/* ---- Start and stop ---- */

int MvdwVideoEngine::ProcStart(uint32_t iStrmId)
{
    const char *F = "ProcStart";
    if (!Mvdw_LocateMgr()) {
        mvdwStrmErr(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s", F, "locate manager.");
        return MVD_ERR_NO_ENV;
    }
    ST_MVDW_STRM *s = strm(iStrmId, F, "invalid stream id.");
    if (!s)
        return MVD_ERR_STRM_ID;
    // Without a channel only the wish is kept; ResumeStrm sees the flag and performs the real
    // start.
    if (s->iChnId == -1) {
        s->bStarted = 1;
        mvdwStrmInfo(iStrmId, "%s do nothing when suspended.", F);
        return 0;
    }
    // A second start changes nothing, so observers are not registered twice and the statistics
    // window is not reset.
    if (s->bStarted)
        return 0;
    const int chn = s->iChnId;
    const bool recvOnly = s->dwSendStrmId != 0;
    // EN and EL streams skip keep-alive, and so do ER streams, whose callback sits in pfnSendEL. A
    // failure is only logged.
    if (!s->pfnSendEN && !s->pfnSendEL &&
        m_vie->SetRTPKeepAliveStatus(chn, s->bKeepAlive != 0, static_cast<int>(s->dwKeepAlivePayload),
                                     s->dwKeepAliveInterval) != 0)
        mvdwStrmErr(iStrmId, ZOS_LOG_LEVEL_ERROR, "SetRTPKeepAliveStatus.");
    // Observers go on before send and receive are switched on, so that early notices already reach
    // this object.
    m_vie->RegisterDecoderObserver(chn, *this);
    m_vie->RegisterRTCPObserver(chn, *this);
    m_vie->RegisterRTPObserver(chn, *this);
    if (!recvOnly)
        m_vie->RegisterEncoderObserver(chn, *this);
    // The else branch removes a bypass hook that an earlier start may have left on the channel.
    if (s->pfnDecodeBypass)
        m_vie->RegisterDecodeProcess(chn, static_cast<ruvedor::ViEDecodeProcess &>(*this), false);
    else
        m_vie->DeregisterDecodeProcess(chn);
    // Both results are kept to the end instead of returning at once, so a failed send does not
    // keep the stream from receiving. A receive-only stream keeps sendRet at 0.
    int sendRet = 0, recvRet;
    if (!recvOnly) {
        sendRet = StrmSetSend(s, s->bSend);
        mvdwStrmInfo(iStrmId, "%s start send ret = %d.", "StrmStartTpt", sendRet);
    }
    recvRet = StrmSetRecv(s, s->bRecv);
    mvdwStrmInfo(iStrmId, "%s start recv ret = %d.", "StrmStartTpt", recvRet);
    StrmApplySettings(s);
    s->bStarted = 1;
    s->stAcc.qwWindowStart = Mme_GetHrTime();
    // StrmSetRecv registers this observer only when receiving is on; here it is done whatever
    // bRecv says.
    m_vie->RegisterRenderObserver(chn, *this);
    StatFillCfg(s);
    s->dwStatTicks = 1;
    // MVDW_NONE marks "no timer"; ProcStop restores that value when it deletes the timer.
    if (s->dwStatTmrId == MVDW_NONE) {
        if (Zos_TimerCreate(Mvd_TaskGetId(), 2, &s->dwStatTmrId) != 0 || s->dwStatTmrId == MVDW_NONE) {
            // Put back so that the next attempt creates a timer instead of using an invalid id.
            s->dwStatTmrId = MVDW_NONE;
            mvdwStrmErr(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s", F, "create stats timer.");
            return MVD_ERR_OS;
        }
    }
    // The timer carries the stream's id and not the address of the record, which can be given to
    // another stream after a close.
    if (!Zos_TimerIsRun(s->dwStatTmrId) &&
        Zos_TimerStart(s->dwStatTmrId, MVDW_TMR_STAT, MVDW_STAT_TMR_LEN, s->dwId, nullptr) != 0) {
        mvdwStrmErr(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s", F, "start stats timer.");
        return MVD_ERR_OS;
    }
    // Started, but a stream that cannot send or receive is not reported as such.
    return sendRet != 0 || recvRet != 0 ? kErrSuspended : 0;
}

// Undoes ProcStart but leaves the wishes bSend and bRecv alone, because it passes 0 to the path
// functions directly. The next start therefore brings back the same directions.
int MvdwVideoEngine::ProcStop(uint32_t iStrmId)
{
    const char *F = "ProcStop";
    if (!Mvdw_LocateMgr())
        return MVD_ERR_NO_ENV;
    ST_MVDW_STRM *s = strm(iStrmId, F, "invalid stream id.");
    if (!s)
        return MVD_ERR_STRM_ID;
    if (s->iChnId == -1) {
        mvdwStrmInfo(iStrmId, "%s do nothing when suspended.", F);
        return 0;
    }
    if (!s->bStarted)
        return 0;
    const int chn = s->iChnId;
    // Observers come off before the paths stop, so the shutdown itself raises no notices here.
    m_vie->DeregisterDecoderObserver(chn);
    m_vie->DeregisterRTPObserver(chn);
    m_vie->DeregisterRTCPObserver(chn);
    if (!s->dwSendStrmId) {
        m_vie->DeregisterEncoderObserver(chn);
        // Send goes before receive on purpose: once bSendActive is 0, StrmSetRecv stops the
        // transport fully instead of keeping it open for RTCP.
        int r = StrmSetSend(s, 0);
        mvdwStrmInfo(iStrmId, "%s stop send ret = %d.", "StrmStopTpt", r);
    }
    int r = StrmSetRecv(s, 0);
    mvdwStrmInfo(iStrmId, "%s stop recv ret = %d.", "StrmStopTpt", r);
    // Switched off for every form of stream, also for those where ProcStart did not set it up.
    m_vie->SetRTPKeepAliveStatus(chn, false, 126, 15);
    mvdwTimerDelete(s->dwStatTmrId);
    s->bStarted = 0;
    return 0;
}

// Common body of TptSetSend and TptSetRecv. The wish is stored first and acted on only if the
// stream runs, so a switch made on an idle or suspended stream takes effect at the next ProcStart.
int MvdwVideoEngine::tptSwitch(uint32_t iStrmId, int bOn, bool bSendSide)
{
    const char *F = bSendSide ? "TptSetSend" : "TptSetRecv";
    const char *what = bSendSide ? "send" : "recv";
    ST_MVDW_STRM *s = strm(iStrmId, F, "invalid stream id.");
    if (!s)
        return MVD_ERR_STRM_ID;
    // A reference to the field of the chosen side, normalised to 0 or 1 whatever non-zero value
    // came in.
    uint8_t &wish = bSendSide ? s->bSend : s->bRecv;
    wish = bOn ? 1 : 0;
    mvdwStrmInfo(iStrmId, "%s set %s %s at %s.", F, what, bOn ? "start" : "stop", s->bStarted ? "running" : "idle");
    if (!s->bStarted)
        return 0;
    if (s->iChnId == -1) {
        mvdwStrmInfo(iStrmId, "%s do nothing when suspended.", F);
        return 0;
    }
    // The outcome on the engine side goes to the log only; the caller gets 0 once the wish is
    // stored.
    int r = bSendSide ? StrmSetSend(s, wish) : StrmSetRecv(s, wish);
    mvdwStrmInfo(iStrmId, "%s set %s %d ret=%d.", F, what, wish, r);
    return 0;
}

int MvdwVideoEngine::TptSetSend(uint32_t iStrmId, int bOn)
{
    return tptSwitch(iStrmId, bOn, true);
}

int MvdwVideoEngine::TptSetRecv(uint32_t iStrmId, int bOn)
{
    return tptSwitch(iStrmId, bOn, false);
}

/* ---- Send and receive paths ---- */

int MvdwVideoEngine::StrmSetSend(ST_MVDW_STRM *s, int bOn)
{
    const char *F = "StrmSetSend";
    ST_MVDW_MGR *m = Mvdw_LocateMgr();
    if (!m) {
        mvdwStrmErr(s->dwId, ZOS_LOG_LEVEL_ERROR, "%s %s", F, "locate manager.");
        return MVD_ERR_NO_ENV;
    }
    const uint32_t id = s->dwId;
    const int chn = s->iChnId;
    if (bOn) {
        // Already sending: without this test, captures and relays would be connected a second
        // time.
        if (s->bSendActive)
            return 0;
        // This object answers layout requests if the manager or the stream has a callback for
        // them. Otherwise nullptr takes off a layout left from an earlier start.
        bool layout = m->pfnLayout || s->pfnRequestLvl;
        m_vie->SetEncoderLayout(chn, layout ? static_cast<ruvedor::ViELayout *>(this) : nullptr);
        if (s->bRelay) {
            for (int i = 0; i < 16; i++) {
                // Relay slots may have gaps, so an empty one is skipped and does not end the loop.
                // A source that no longer exists is only a warning, and the stream still sends its
                // other pictures.
                if (!s->adwRelaySrc[i])
                    continue;
                if (ST_MVDW_STRM *src = Mvdw_StrmFromId(s->adwRelaySrc[i])) {
                    int r = m_vie->ConnectOtherChannel(src->iChnId, chn, s->aucRelayType[i]);
                    mvdwStrmInfo(id, "connect to relay from stream [%u] with type %d, ret = %d", s->adwRelaySrc[i],
                                 s->aucRelayType[i], r);
                } else {
                    mvdwStrmErr(id, ZOS_LOG_LEVEL_WARN, "invalid relay from stream [%u]", s->adwRelaySrc[i]);
                }
            }
        }
        // Captures are connected only after this succeeds, so a failed start leaves none attached.
        int r = m_vie->StartSend(chn);
        if (r != 0 && m_vie->LastError() != kMvdwAlreadySending && r != kMvdwAlreadySending) {
            mvdwStrmErr(id, ZOS_LOG_LEVEL_ERROR, "%s %s", F, "start send.");
            return -1;
        }
        MvdLogCollection(MVD_LOG_NAME, id, ZOS_LOG_LEVEL_DEBUG, "start send.");
        // The capture list ends at its first 0, unlike the relay slots: ids 5, 0, 7 connect only
        // 5.
        for (int i = 0; i < 16 && s->adwCaptureId[i]; i++) {
            int cap = static_cast<int>(s->adwCaptureId[i]);
            r = IsFilePlayerId(s->adwCaptureId[i]) ? m_vie->SendFileOnChannel(cap, chn, s->aucCaptureKind[i])
                                                     : m_vie->ConnectCaptureDevice(cap, chn, s->aucCaptureKind[i]);
            mvdwStrmInfo(id, "connect capture[%d], ret = %d", cap, r);
        }
        s->bSendActive = 1;
        // The send window opens with the sending, as the byte count does: a
        // mark set only at the first encoder notice (a second later) left the
        // first second's bytes over a shorter window.
        if (!s->stAcc.qwSendStart)
            s->stAcc.qwSendStart = s->stAcc.qwSendPeriodStart = Mme_GetHrTime();
        // Receiving is off, but a sender still needs the RTCP feedback of the other side.
        if (!s->bRecv && s->bRtcp) {
            // Decoding stays off, the transport keeps receiving RTCP.
            r = m_vie->StartReceive(chn);
            if (r != 0 && m_vie->LastError() != kMvdwAlreadyReceiving && r != kMvdwAlreadyReceiving) {
                mvdwStrmErr(id, ZOS_LOG_LEVEL_ERROR, "%s %s", F, "start receive.");
                return -1;
            }
            m_vie->StopReceive(chn, true);
        }
        // A pending key frame repeat takes precedence over the configured interval. If there is no
        // repeat and the interval is 0, no timer is needed.
        uint32_t period = s->dwKeyRepeat ? MVDW_KEY_REPEAT_LEN : s->dwKeyInterval;
        s->dwKeyCount = 0;
        // An existing timer is kept, so a restart does not create a second one and lose the id of
        // the first.
        if (period == 0 || s->dwKeyTmrId != MVDW_NONE)
            return 0;
        if (Zos_TimerCreate(Mvd_TaskGetId(), 2, &s->dwKeyTmrId) != 0 || s->dwKeyTmrId == MVDW_NONE) {
            s->dwKeyTmrId = MVDW_NONE;
            // Trouble with the key frame timer is logged but does not fail the start: the stream
            // sends without timed key frames.
            mvdwStrmErr(id, ZOS_LOG_LEVEL_ERROR, "%s create keyframe timer.", F);
        } else if (Zos_TimerStart(s->dwKeyTmrId, MVDW_TMR_KEY, period, id, nullptr) != 0) {
            mvdwStrmErr(id, ZOS_LOG_LEVEL_ERROR, "%s start keyframe timer.", F);
        }
        return 0;
    }
    // Runs whether or not sending was active, unlike the capture step below. The sources must let
    // go of this channel's encoder before the send stops.
    if (s->bRelay) {
        for (int i = 0; i < 16; i++) {
            if (!s->adwRelaySrc[i])
                continue;
            if (ST_MVDW_STRM *src = Mvdw_StrmFromId(s->adwRelaySrc[i])) {
                int r = m_vie->DisconnectOtherChannel(src->iChnId, chn);
                mvdwStrmInfo(id, "disconnect to relay from stream [%u], ret = %d", s->adwRelaySrc[i], r);
            } else {
                mvdwStrmErr(id, ZOS_LOG_LEVEL_WARN, "invalid relay from stream [%u]", s->adwRelaySrc[i]);
            }
        }
    }
    // Captures were connected only by a successful start, so there is nothing to detach otherwise.
    // The disconnect calls take the channel first and the capture second, the reverse of the
    // connect calls.
    if (s->bSendActive) {
        for (int i = 0; i < 16 && s->adwCaptureId[i]; i++) {
            int cap = static_cast<int>(s->adwCaptureId[i]);
            int r = IsFilePlayerId(s->adwCaptureId[i]) ? m_vie->StopSendFileOnChannel(chn, cap)
                                                         : m_vie->DisconnectCaptureDevice(chn, cap);
            mvdwStrmInfo(id, "disconnect capture, ret = %d", r);
        }
    }
    int r = m_vie->StopSend(chn);
    mvdwStrmInfo(id, "%s stop send ret = %d", F, r);
    s->bSendActive = 0;
    // With receiving switched off, the transport was open only for RTCP; now that sending ends it
    // can close completely.
    if (!s->bRecv)
        m_vie->StopReceive(chn, false);
    mvdwTimerDelete(s->dwKeyTmrId);
    // Closes the send window and adds it to the total. The start is 0 again, so a second stop adds
    // nothing.
    mvdwActiveTime(s->stAcc.qwSendStart, s->stAcc.qwSendActiveTotal, s->stAcc.qwSendPeriodStart);
    return 0;
}

int MvdwVideoEngine::StrmSetRecv(ST_MVDW_STRM *s, int bOn)
{
    const char *F = "StrmSetRecv";
    const uint32_t id = s->dwId;
    const int chn = s->iChnId;
    int r;
    if (bOn) {
        // StrmOpen has normally started reception already, so the "already receiving" result is
        // expected here.
        r = m_vie->StartReceive(chn);
        if (r != 0 && m_vie->LastError() != kMvdwAlreadyReceiving && r != kMvdwAlreadyReceiving) {
            mvdwStrmErr(id, ZOS_LOG_LEVEL_ERROR, "%s %s", F, "start receive.");
            return -1;
        }
        // An RTP timeout of 0 turns the notification off and makes the RTCP value irrelevant: 10
        // and 5 are passed as on, 10, 5, while 0 and 5 are passed as off, 0, 0.
        bool timeout = s->dwRtpTimeout != 0;
        if (m_vie->SetPacketTimeoutNotification(chn, timeout, timeout ? static_cast<int>(s->dwRtpTimeout) : 0,
                                                timeout ? static_cast<int>(s->dwRtcpTimeout) : 0) != 0)
            mvdwStrmErr(id, ZOS_LOG_LEVEL_ERROR, "start receive set timeout.");
        // The window value is a cookie the render module knows, not a window.
        r = m_vie->AddRenderer(chn, reinterpret_cast<void *>(1), 0, 0.0f, 0.0f, 1.0f, 1.0f);
        // A renderer left from an earlier start is reused.
        if (r != 0 && m_vie->LastError() != kMvdwRendererExists && r != kMvdwRendererExists) {
            mvdwStrmErr(id, ZOS_LOG_LEVEL_ERROR, "Add full display render failed.");
            return -1;
        }
        m_vie->RegisterRenderObserver(chn, *this);
        if ((r = m_vie->StartRender(chn)) != 0) {
            mvdwStrmErr(id, ZOS_LOG_LEVEL_ERROR, "%s %s Error %d", F, "start display renderer.", r);
            return -1;
        }
        // The name is attached to the renderer, so it is set after AddRenderer. SetUniqueName
        // relies on this step when the name changes while receiving is off.
        if (m_vie->SetRenderUniqueId(chn, s->acUniqueName) != 0) {
            mvdwStrmErr(id, ZOS_LOG_LEVEL_ERROR, "set render unique id.");
            return -1;
        }
        statPut(s, 75, s->acUniqueName);
        // The receive window opens here only if the stream is known to be getting data, and one
        // that is already open keeps its start.
        if (!s->stAcc.qwRecvStart && s->bRecvAlive)
            s->stAcc.qwRecvStart = s->stAcc.qwRecvPeriodStart = Mme_GetHrTime();
        return 0;
    }
    s->bRecvReported = 0;
    // While the stream still sends with RTCP on, only the media stops and the transport stays up
    // for the feedback.
    if ((r = m_vie->StopReceive(chn, s->bSendActive && s->bRtcp)) != 0) {
        mvdwStrmErr(id, ZOS_LOG_LEVEL_ERROR, "%s %s Error %d", F, "stop receive.", r);
        return -1;
    }
    // From here on failures are only logged, so that the renderer is removed and the figures are
    // cleared in any case.
    r = m_vie->StopRender(chn);
    mvdwStrmInfo(id, "%s stop render ret = %d.", F, r);
    r = m_vie->RemoveRenderer(chn);
    mvdwStrmInfo(id, "%s remove render ret = %d.", F, r);
    mvdwActiveTime(s->stAcc.qwRecvStart, s->stAcc.qwRecvActiveTotal, s->stAcc.qwRecvPeriodStart);
    // Points at a literal, so there is nothing to free. The figures are cleared with it, so that a
    // stopped stream does not show its last picture size and rates.
    s->pcRecvCdc = "";
    s->dwRecvBitrate = s->dwRecvFrameRate = s->dwRecvWidth = s->dwRecvHeight = 0;
    return 0;
}

// Brings the running channel in line with the record. Each setting stands alone: a refused one is
// logged, the next is still tried, and the function returns 0.
int MvdwVideoEngine::StrmApplySettings(ST_MVDW_STRM *s)
{
    const char *F = "StrmApplySettings";
    const uint32_t id = s->dwId;
    const int chn = s->iChnId;
    auto onOff = [](bool b) { return b ? "enable" : "disable"; };
    if (m_vie->SetRTCPStatus(chn, s->bRtcp ? 1 : 0) != 0)
        mvdwStrmErr(id, ZOS_LOG_LEVEL_ERROR, "%s %s rtcp failed.", F, onOff(s->bRtcp));
    // Mode 0 stays 0, mode 2 becomes 1, and any other mode, such as 1, becomes 3.
    int method = s->ucFirMode == 0 ? 0 : s->ucFirMode == 2 ? 1 : 3;
    if (m_vie->SetKeyFrameRequestMethod(chn, method) != 0)
        mvdwStrmErr(id, ZOS_LOG_LEVEL_ERROR, "%s mode:%d key frame request mothod failed.", F, s->ucFirMode);
    if (m_vie->SetTMMBRStatus(chn, s->bTmmbr != 0) != 0)
        mvdwStrmErr(id, ZOS_LOG_LEVEL_ERROR, "%s %s tmmbr.", F, onOff(s->bTmmbr));
    // RED counts as on only with a FEC payload type; the switch alone is not enough.
    bool red = s->bRedEnable && s->ucFecPayload;
    // One of four cases: RED with NACK uses the hybrid mode and its round-trip bounds, RED alone
    // uses FEC, NACK alone uses NACK, and with neither both are switched off. The single | in the
    // last case makes both calls run even if the first one fails.
    int r;
    if (red)
        r = s->bNack ? m_vie->SetHybridNACKFECStatus(chn, true, s->ucRedPayload, s->ucFecPayload,
                                                     static_cast<int>(s->dwNackRttLow),
                                                     static_cast<int>(s->dwNackRttHigh))
                     : m_vie->SetFECStatus(chn, true, s->ucRedPayload, s->ucFecPayload);
    else if (s->bNack)
        r = m_vie->SetNACKStatus(chn, true);
    else
        r = m_vie->SetFECStatus(chn, false, 0, 0) | m_vie->SetNACKStatus(chn, false);
    if (r != 0)
        mvdwStrmErr(id, ZOS_LOG_LEVEL_ERROR, "%s %s red with %d/%d, %s nack.", F, onOff(red), s->ucRedPayload,
                    s->ucFecPayload, s->bNack ? "true" : "false");
    // Again | and not ||, so the receive side is set even when the send side reports an error.
    if ((m_vie->SetRTXSendStatus(chn, s->bRtx != 0) | m_vie->SetRTXReceiveStatus(chn, s->bRtx != 0)) != 0)
        mvdwStrmErr(id, ZOS_LOG_LEVEL_ERROR, "%s %s RTX.", F, onOff(s->bRtx));
    if (m_vie->EnableColorEnhancement(chn, s->bEnhanceColor != 0) != 0)
        mvdwStrmErr(id, ZOS_LOG_LEVEL_ERROR, "%s %s color enhancement.", F, onOff(s->bEnhanceColor));
    // These settings act on outgoing pictures, which a receive-only stream does not have.
    if (!s->dwSendStrmId) {
        if (m_vie->EnhanceBrightness(chn, s->bEnhanceBright != 0) != 0)
            mvdwStrmErr(id, ZOS_LOG_LEVEL_ERROR, "%s %s bright enhancement.", F, onOff(s->bEnhanceBright));
        if (m_vie->EnhanceContrast(chn, s->bEnhanceContrast != 0) != 0)
            mvdwStrmErr(id, ZOS_LOG_LEVEL_ERROR, "%s %s contrast enhancement.", F, onOff(s->bEnhanceContrast));
        if (m_vie->EnableBrSaveMode(chn, s->bBem != 0) != 0)
            mvdwStrmErr(id, ZOS_LOG_LEVEL_ERROR, "%s toggle bitrate save mode failed.", F);
        if (m_vie->EnableAdaptiveAspect(chn, s->bAdaptiveAspect != 0, s->fAspectRatio) != 0)
            mvdwStrmErr(id, ZOS_LOG_LEVEL_ERROR, "%s %s enable adaptive aspect.", F, onOff(s->bAdaptiveAspect));
        // The rotate-angle extension carries rotation itself; the others ask
        // the encoder to rotate.
        if (s->aucRtpExtId[2])
            s->bRotation = 0;
        else if (s->aucRtpExtId[1] || s->aucRtpExtId[0])
            s->bRotation = 1;
        // With an id in slot 2 rotation is off, with one in slot 1 or 0 it is on, and with none of
        // them bRotation keeps its stored value. The result is written back to the record, so it
        // also holds after a resume.
        if (m_vie->EnableRotation(chn, s->bRotation != 0) != 0)
            mvdwStrmErr(id, ZOS_LOG_LEVEL_ERROR, "%s %s rotation.", F, onOff(s->bRotation));
    }
    // Not tied to a setting: it is switched on for each stream that starts.
    if (m_vie->SetKeyFrameRequestCallbackStatus(chn, true) != 0)
        mvdwStrmErr(id, ZOS_LOG_LEVEL_ERROR, "%s %s key frame request callback status.", F, onOff(true));
    return 0;
}

/* ---- Addresses, names, lip sync ---- */

int MvdwVideoEngine::SetRmtAddr(uint32_t iStrmId, const char *pcIp, uint16_t wRtpPort, uint16_t wRtcpPort)
{
    const char *F = "SetRmtAddr";
    if (!Mvdw_CheckIpString(pcIp) || std::strlen(pcIp) >= sizeof(ST_MVDW_STRM::acRmtIp)) {
        mvdwStrmErr(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s invalid IP string<%s>", F, pcIp ? pcIp : "");
        return MVD_ERR_PARM;
    }
    ST_MVDW_STRM *s = strm(iStrmId, F, "invalid stream id.");
    if (!s)
        return MVD_ERR_STRM_ID;
    // Stored even without a channel, because ResumeStrm sends the address to the new channel from
    // here.
    std::snprintf(s->acRmtIp, sizeof(s->acRmtIp), "%s", pcIp);
    s->wRmtRtpPort = wRtpPort;
    // An RTCP port of 0 is derived: with RTP port 5000 it becomes 5000 when RTCP is multiplexed
    // and 5001 otherwise. The mux flag is read now, so the flag should be set before the address.
    s->wRmtRtcpPort = wRtcpPort ? wRtcpPort : s->bRtcpMux ? wRtpPort : static_cast<uint16_t>(wRtpPort + 1);
    return s->iChnId != -1 ? StrmSetRmtAddr(s) : 0;
}

int MvdwVideoEngine::StrmSetRmtAddr(ST_MVDW_STRM *s)
{
    // Counts as success: the packets go through the callback, so the address is merely kept in the
    // record.
    if (mvdwIsExternal(s)) {
        mvdwStrmInfo(s->dwId, "%s use external transport", "StrmSetRmtAddr");
        return 0;
    }
    int r = m_vie->SetSendDestination(s->iChnId, s->acRmtIp, s->wRmtRtpPort, s->wRmtRtcpPort);
    if (r != 0)
        return engineFail(s->dwId, "StrmSetRmtAddr", "SetSendDestination", r);
    char port[8];
    std::snprintf(port, sizeof(port), "%u", s->wRmtRtpPort);
    // Shown only after the engine has accepted the destination.
    statPut(s, 40, s->acRmtIp);
    statPut(s, 41, port);
    return 0;
}

int MvdwVideoEngine::SetUniqueName(uint32_t iStrmId, const char *pcName)
{
    const char *F = "SetUniqueName";
    if (!Mvdw_LocateMgr())
        return MVD_ERR_NO_ENV;
    ST_MVDW_STRM *s = strm(iStrmId, F, "invalid stream id.");
    if (!s)
        return MVD_ERR_STRM_ID;
    // The name must leave room for its terminator; a longer one is refused rather than cut.
    if (!pcName || std::strlen(pcName) >= sizeof(s->acUniqueName)) {
        mvdwStrmErr(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s", F, "invalid name.");
        return MVD_ERR_PARM;
    }
    if (std::strcmp(s->acUniqueName, pcName) == 0)
        return 0;
    std::snprintf(s->acUniqueName, sizeof(s->acUniqueName), "%s", pcName);
    // There is no running renderer to name in these states. StrmSetRecv takes the name from the
    // record when it starts one.
    if (s->iChnId == -1 || !s->bRecv || !s->bStarted)
        return 0;
    int r = m_vie->SetRenderUniqueId(s->iChnId, s->acUniqueName);
    if (r != 0)
        return engineFail(iStrmId, F, "SetRenderUniqueId.", r);
    statPut(s, 75, s->acUniqueName);
    return 0;
}

int MvdwVideoEngine::GetUniqueName(uint32_t iStrmId, char *pcName)
{
    if (!Mvdw_LocateMgr())
        return MVD_ERR_NO_ENV;
    ST_MVDW_STRM *s = strm(iStrmId, "GetUniqueName", "invalid stream id.");
    if (!s)
        return MVD_ERR_STRM_ID;
    if (!pcName)
        return MVD_ERR_PARM;
    // Copies the whole field and not just the text, so the caller's buffer must be at least as
    // large as acUniqueName, however short the name is.
    std::memcpy(pcName, s->acUniqueName, sizeof(s->acUniqueName));
    return 0;
}

int MvdwVideoEngine::SetAudioSync(uint32_t iStrmId, uint32_t iVoiceStrmId)
{
    const char *F = "SetAudioSync";
    ST_MVDW_STRM *s = strm(iStrmId, F, "invalid stream id.");
    if (!s)
        return MVD_ERR_STRM_ID;
    // Only noted for now; ResumeStrm calls this function again once the channel exists.
    if (s->iChnId == -1) {
        s->dwAudioSyncId = iVoiceStrmId;
        mvdwStrmInfo(iStrmId, "%s video(%u) audio(%u) when suspended.", F, iStrmId, iVoiceStrmId);
        return 0;
    }
    if (iVoiceStrmId) {
        ruvedor::VoiceEngine *voe = nullptr;
        int32_t voiceChn = -1;
        int r = voiceEngineChannel(iVoiceStrmId, &voe, &voiceChn);
        // Both the engine and a channel are needed. On failure the earlier dwAudioSyncId stays in
        // the record.
        if (!voe || voiceChn == -1) {
            mvdwStrmErr(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s get voe channel. %p, %u return %d.", F,
                        static_cast<void *>(voe), iVoiceStrmId, r);
            return MVD_ERR_VOE_CHANNEL;
        }
        AudioSyncEnable(1);
        r = m_vie->ConnectAudioChannel(s->iChnId, voiceChn);
        mvdwStrmInfo(iStrmId, "%s connect audio channel returns %d.", F, r);
        s->dwAudioSyncId = iVoiceStrmId;
        return 0;
    }
    // A voice stream id of 0 ends the lip sync. With the stored id cleared, a later resume does
    // not connect it again.
    s->dwAudioSyncId = 0;
    AudioSyncEnable(0);
    int r = m_vie->DisconnectAudioChannel(s->iChnId);
    mvdwStrmInfo(iStrmId, "%s disconnect audio channel returns %d.", F, r);
    return 0;
}

/* ---- Table slots ---- */

namespace {

// The short form does not ask for a deferred open, though openWith still holds the channel back
// while all streams are suspended.
int mvdwSlotOpen(const char *pcIp, uint16_t wPort, uint32_t *piStrmId)
{
    return Mvdw_Forward<&MvdwVideoEngine::Open>(pcIp, wPort, 0, piStrmId);
}

// Passes 0 as the RTCP port, which lets SetRmtAddr derive it from the RTP port and the mux flag.
int mvdwSlotSetRmtAddr(uint32_t iStrmId, const char *pcIp, uint16_t wPort)
{
    return Mvdw_Forward<&MvdwVideoEngine::SetRmtAddr>(iStrmId, pcIp, wPort, static_cast<uint16_t>(0));
}

// Suspend-all and resume-all: every stream with (without) a channel; the
// flag defers the streams opened meanwhile.
int mvdwSlotSuspendAll(void)
{
    int err = 0;
    MvdwVideoEngine *a = Mvdw_VideoAdapter(&err);
    if (!a)
        return err;
    ST_MVDW_MGR *m = Mvdw_LocateMgr();
    // Set before the loops, so that a stream opened from now on gets no channel.
    m->bAllSuspended = 1;
    // Receive-only streams first: their channels hang on their send streams'.
    for (int pass = 0; pass < 2; pass++)
        for (ST_MVDW_STRM &s : m->astStrm)
            if (s.bInUse && s.iChnId != -1 && (s.dwSendStrmId != 0) == (pass == 0))
                a->SuspendStrm(&s);
    return 0;
}

// Also gives a channel to streams that were opened deferred, since these have none either. The
// result of each ResumeStrm is not collected, so one stream that fails does not hold up the rest
// and the call still returns 0.
int mvdwSlotResumeAll(void)
{
    int err = 0;
    MvdwVideoEngine *a = Mvdw_VideoAdapter(&err);
    if (!a)
        return err;
    ST_MVDW_MGR *m = Mvdw_LocateMgr();
    // Cleared before the loops, so that new streams open with a channel again.
    m->bAllSuspended = 0;
    // Send streams first: a receive-only stream needs its send stream's channel.
    for (int pass = 0; pass < 2; pass++)
        for (ST_MVDW_STRM &s : m->astStrm)
            if (s.bInUse && s.iChnId == -1 && (s.dwSendStrmId != 0) == (pass == 1))
                a->ResumeStrm(&s);
    return 0;
}

} // namespace

// Connects the stream part of the public function table to the engine. Methods whose parameters
// match their slot go through Mvdw_Forward directly; the short forms and the two loops over all
// streams have wrappers above.
void Mvdw_FillStrmSlots(ST_MVD_FUNC_TBL *t)
{
    t->pfnOpen = mvdwSlotOpen;
    // The X slots expose the full parameter lists: here the defer flag, and for pfnSetRmtAddrX the
    // separate RTCP port.
    t->pfnOpenX = Mvdw_Forward<&MvdwVideoEngine::Open>;
    t->pfnOpenE = Mvdw_Forward<&MvdwVideoEngine::OpenE>;
    t->pfnOpenEN = Mvdw_Forward<&MvdwVideoEngine::OpenEN>;
    t->pfnOpenEL = Mvdw_Forward<&MvdwVideoEngine::OpenEL>;
    t->pfnOpenER = Mvdw_Forward<&MvdwVideoEngine::OpenER>;
    t->pfnSetUniqueName = Mvdw_Forward<&MvdwVideoEngine::SetUniqueName>;
    t->pfnGetUniqueName = Mvdw_Forward<&MvdwVideoEngine::GetUniqueName>;
    t->pfnClose = Mvdw_Forward<&MvdwVideoEngine::Close>;
    t->pfnSuspendAllStrm = mvdwSlotSuspendAll;
    t->pfnResumeAllStrm = mvdwSlotResumeAll;
    t->pfnSetAudioSync = Mvdw_Forward<&MvdwVideoEngine::SetAudioSync>;
    t->pfnSetRmtAddr = mvdwSlotSetRmtAddr;
    t->pfnSetRmtAddrX = Mvdw_Forward<&MvdwVideoEngine::SetRmtAddr>;
    t->pfnTptSetSend = Mvdw_Forward<&MvdwVideoEngine::TptSetSend>;
    t->pfnTptSetRecv = Mvdw_Forward<&MvdwVideoEngine::TptSetRecv>;
    t->pfnProcStart = Mvdw_Forward<&MvdwVideoEngine::ProcStart>;
    t->pfnProcStop = Mvdw_Forward<&MvdwVideoEngine::ProcStop>;
}
