// The voice adapter over the voice engine: streams, switches, codecs and
// protection, RTP/RTCP and transport, encryption chain, engine handlers.
#include "mme/mvcw_engine.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "mme/mme_enc_chain.h"
#include "mme/mme_util.h"
#include "zos/zos_evnt.h"
#include "zos/zos_log.h"
#include "zos/zos_timer.h"

// An ellipsis can't be passed on, so the arguments go to MvcLogCollectionV as a va_list. It is
// used up by that call and has to be closed with va_end before the return.
void mvcw_engine_log::info(uint32_t id, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    MvcLogCollectionV(MVC_LOG_NAME, id, ZOS_LOG_LEVEL_INFO, fmt, ap);
    va_end(ap);
}

// Takes the level as an argument because warnings go through it too, such as the ones for a codec
// that the engine did not accept.
void mvcw_engine_log::err(uint32_t id, uint32_t level, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    MvcLogCollectionV(MVC_LOG_NAME, id, level, fmt, ap);
    va_end(ap);
}

namespace {

// Stands for two things in this file: the id that means all streams, and the mark in dwStatTmrId
// that a stream has no statistics timer.
constexpr uint32_t kAll = 0xFFFFFFFFu;

const char *onOff(int b)
{
    return b ? "on" : "off";
}

using mvcw_engine_log::err;
using mvcw_engine_log::info;

// The trace filter of a log level.
unsigned traceMask(unsigned level)
{
    // Indexed by level, 0 to 11. Each mask keeps the bits of the one before it and adds some, so a
    // higher level lets more through: level 2 gives 6 and level 3 gives 14. From level 12 on, the
    // single value 8192 is used.
    static const unsigned masks[] = {0, 4, 6, 14, 15, 31, 63, 319, 4415, 6463, 6975, 7999};
    return level < sizeof(masks) / sizeof(masks[0]) ? masks[level] : 8192;
}

// True for a stream opened with a send callback instead of a local address. Such a stream has no
// port of the engine, so StrmOpen, StrmSetRmtAddr and RtcpEnableMux skip the address and port
// steps for it.
bool isExternal(const ST_MVCW_STRM *s)
{
    return s->pfnSendE || s->pfnSendEL || s->pfnSendEN;
}

// The engine has a single encryption hook per channel while the adapter has several layers. The
// hook is needed as long as one layer is on, which is what the callers ask here.
bool anyLayer(const ST_MVCW_STRM *s)
{
    for (const ST_MVCW_ENC_LAYER &l : s->astEncLayer)
        if (l.bEnable)
            return true;
    return false;
}

// Fills an engine codec description from an adapter entry.
void fromEntry(ruvedor::CodecInst &ci, const ST_MVC_CODEC &c)
{
    ci.pltype = static_cast<int32_t>(c.dwPayload);
    ci.plfreq = static_cast<int32_t>(c.dwClockRate);
    // Samples per packet, from hertz times milliseconds: 8000 * 20 / 1000 = 160. A packet time of
    // 0, as in the AAC-48 entry, gives 0. The name is not touched, so it must already come from
    // FindCodec.
    ci.pacsize = static_cast<int32_t>(c.dwClockRate * c.dwPtime / 1000);
    ci.channels = static_cast<int32_t>(c.dwChannels);
    ci.rate = c.iBitRate;
}

// The last string is the name under which the engine is asked. It can differ from the adapter's
// name: "iLBC" is "ILBC" there, and the three AAC rows share "AAC" and are told apart by their
// clock rate.
const ST_MVCW_CODEC g_astMvcwCodecTbl[] = {
    {{0, "PCMU", 8000, 16, 1, 20, 64000}, "PCMU"},
    {{8, "PCMA", 8000, 16, 1, 20, 64000}, "PCMA"},
    {{18, "G729", 8000, 16, 1, 20, 8000}, "G729AB"},
    {{9, "G722", 16000, 16, 1, 20, 64000}, "G722"},
    {{111, "AAC", 32000, 16, 1, 32, 32000}, "AAC"},
    {{112, "AAC-16", 16000, 16, 1, 64, 16000}, "AAC"},
    {{113, "AAC-48", 48000, 16, 1, 0, 32000}, "AAC"},
    {{116, "opus", 16000, 16, 1, 60, 16000}, "opus"},
    {{103, "AMR", 8000, 16, 1, 60, 12200}, "AMR"},
    {{104, "AMR-WB", 16000, 16, 1, 20, 23850}, "AMR-WB"},
    {{105, "iLBC", 8000, 16, 1, 20, 15200}, "ILBC"},
    {{108, "telephone-event", 8000, 16, 1, 20, 0}, "telephone-event"},
};

// Compared with the result of Mvc_GetCdcEncoding, so these numbers must stay equal to the ones it
// returns for the codec names.
enum { kKindG722 = 4, kKindAmr = 20, kKindAmrWb = 21, kKindOpus = 29 };

// ARS presets 1 to 5: opus and AMR bounds (bit/s).
struct ArsPreset {
    // One row holds the bounds for both codecs, and ArsApply picks the pair that fits the codec
    // being sent.
    uint32_t opusMin, opusMax, amrMin, amrMax;
};
// Row 0 belongs to level 1, because level 0 means that the bounds come from ArsSetParm. Level 1
// thus lets opus move between 12000 and 22000 bit/s, and AMR between 8000 and 16000.
const ArsPreset kArsPresets[5] = {
    {12000, 22000, 8000, 16000}, {12000, 30000, 8000, 20000}, {20000, 50000, 8000, 28000},
    {20000, 76000, 8000, 42000}, {20000, 50000, 8000, 28000},
};

bool ptimeOk(const ST_MVC_CODEC &c)
{
    const char *n = c.pcName;
    uint32_t p = c.dwPtime;
    // Membership test against the captured packet time; it keeps the codec rules below to one line
    // each.
    auto in = [p](std::initializer_list<uint32_t> l) {
        for (uint32_t v : l)
            if (v == p)
                return true;
        return false;
    };
    if (std::strcmp(n, "telephone-event") == 0)
        return true;
    // iLBC has frames of 30 ms at 13300 bit/s and of 20 ms at 15200. The lower rate therefore
    // allows 30 and 60, and the other rate falls through to the general list at the end.
    if ((std::strcmp(n, "iLBC") == 0 && c.iBitRate == 13300) || std::strcmp(n, "iSAC") == 0)
        return in({30, 60});
    if (std::strcmp(n, "G729") == 0)
        return in({20, 30, 40, 60, 120});
    if (std::strcmp(n, "AAC") == 0 || std::strcmp(n, "AAC-16") == 0)
        return in({16, 32, 64});
    // The table lists AAC-48 with packet time 0. SetSendPayload then leaves the packet size as
    // FindCodec gave it, so a real time would contradict that and is refused.
    if (std::strcmp(n, "AAC-48") == 0)
        return p == 0;
    // Codecs without a rule of their own end here, among them names that the table does not hold.
    // SetCdc finds out about an unknown name afterwards.
    return in({20, 40, 60, 120});
}

} // namespace

// The object comes from new and belongs to the caller. A null pVoe is allowed, as the constructor
// then makes its own MvcwVoe.
MvcwEngine *Mvcw_MakeVoiceEngine(MvcwVoe *pVoe)
{
    return new MvcwVoiceEngine(pVoe);
}

/* ---- Adapter object ---- */

MvcwVoiceEngine::MvcwVoiceEngine(MvcwVoe *pVoe) : m_voe(pVoe ? pVoe : new MvcwVoe())
{
    ForgetPlayDuration();
    m_pVoe = m_voe->Engine();
    // Without an engine the adapter exists but nothing is started. The destructor and SetLogLevel
    // make the same test, so they do not undo or change what was never set up.
    if (!m_voe->HasEngine())
        return;
    // Tracing is arranged before Init, so that what Init reports is already traced.
    if (Mme_CfgGetLogPrint()) {
        const char *name = nullptr;
        // In debug printing the name stays null: SetLogLevel then sets the filter and opens no
        // trace file, and the lines reach the log through Print.
        if (Mme_CfgGetPrintDebug())
            Mme_OpenLogFile();
        else
            name = Mme_CfgGetLogFile();
        SetLogLevel(name, static_cast<unsigned>(Mme_CfgGetLogLevelX()));
        m_voe->SetTraceCallback(this);
    }
    // A failed Init is logged and the constructor goes on, since it has no result to return. The
    // observers are registered in either case.
    if (m_voe->Init() != 0)
        err(0, ZOS_LOG_LEVEL_ERROR, "MvcwEngine init voe base.");
    m_voe->RegisterObserver(*this);
    m_voe->RegisterVoiceEngineObserver(*this);
}

MvcwVoiceEngine::~MvcwVoiceEngine()
{
    if (!m_voe->HasEngine())
        return;
    // The recordings end before Terminate, while the engine still accepts the calls.
    // m_pRecOutStream is deleted after all of them, because a recording could still write into it.
    m_voe->StopRecordingMicrophone();
    m_voe->StopRecordingPlayout(-1);
    if (m_iRecKind == 3) // the engine holds the callback recording's object
        m_voe->StopAecRecording();
    m_voe->Terminate();
    delete m_pRecOutStream;
    m_pRecOutStream = nullptr;
    // Taken away after Terminate, so the messages of the shutdown still arrive, but within the
    // destructor, because the engine must not call into an object that is gone.
    if (Mme_CfgGetLogPrint())
        m_voe->SetTraceCallback(nullptr);
}

int MvcwVoiceEngine::SetLogLevel(const char *pcName, unsigned iLevel)
{
    if (!m_voe->HasEngine())
        return MVC_ERR_NO_VOE;
    m_voe->SetTraceFilter(traceMask(iLevel));
    // Without a name just the filter changes. Level 0 also ends the trace file, by a null path,
    // and sets the filter to 0.
    if (!pcName) {
        if (iLevel == 0) {
            m_voe->SetTraceFile(nullptr, -1, 5, 4000);
            m_voe->SetTraceFilter(0);
        }
        return 0;
    }
    if (!*pcName)
        return 0;
    // At most 1023 characters of "<log directory>/<name>".
    std::string path = std::string(Mme_CfgGetLogDir()) + "/" + pcName;
    // Cuts the path and does not refuse it, so a very long name loses its end and several such
    // names could lead to the same file.
    path.resize(std::min<size_t>(path.size(), 1023));
    const ST_MME_CFG *cfg = Mme_CfgLocate();
    // Without a configuration, 5 files and a size of 4000 are used, the same two numbers that the
    // level 0 case passes.
    int count = cfg ? cfg->iTraceFileCount : 5;
    m_voe->SetTraceFile(path.c_str(), Mme_FindLogFileCount(pcName, count), count, cfg ? cfg->iTraceFileSize : 4000);
    return 0;
}

int MvcwVoiceEngine::InitCodec(ST_MVCW_CODEC *pastCdc, uint8_t *pucNum)
{
    uint8_t n = 0;
    // Keeps the rows whose codec the engine really has, in table order, until the array of
    // MVC_CDC_MAX entries is full. The found ci is thrown away; here just the yes or no counts.
    for (const ST_MVCW_CODEC &row : g_astMvcwCodecTbl) {
        ruvedor::CodecInst ci{};
        if (n < MVC_CDC_MAX &&
            m_voe->FindCodec(row.pcEngName, static_cast<int>(row.stCdc.dwClockRate), ci))
            pastCdc[n++] = row;
    }
    *pucNum = n;
    return 0;
}

int MvcwVoiceEngine::InitDev()
{
    return 0;
}

int MvcwVoiceEngine::DevSetInput(const char *pcName)
{
    return m_voe->SetRecordingDevice(pcName);
}

int MvcwVoiceEngine::DevSetOutput(const char *pcName)
{
    return m_voe->SetPlayoutDevice(pcName);
}

ST_MVCW_STRM *MvcwVoiceEngine::strm(uint32_t iStrmId, const char *pcFunc, const char *pcWhat)
{
    // Looks the id up and logs a miss under the caller's name. The callers turn the null into
    // MVC_ERR_STRM_ID.
    ST_MVCW_STRM *s = Mvcw_StrmFromId(iStrmId);
    if (!s)
        err(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s", pcFunc, pcWhat);
    return s;
}

int MvcwVoiceEngine::engineFail(uint32_t iId, const char *pcFunc, const char *pcStep, int iResult)
{
    // The engine's own last error says more than the result of the step, which is often just -1.
    // It wins when it is set, and the result is used otherwise. It has to be read before another
    // engine call can change it.
    int code = m_voe->LastError();
    if (code == 0)
        code = iResult;
    // The last error is stored without its sign, so -1 becomes 1, while the log line keeps it.
    // Callers get MVC_ERR_ENGINE in every case and find the detail in the last error.
    MvcSetLastError(static_cast<uint32_t>(code < 0 ? -code : code), "%s", pcStep);
    err(iId, ZOS_LOG_LEVEL_ERROR, "%s %s Error %d", pcFunc, pcStep, code);
    return MVC_ERR_ENGINE;
}

void MvcwVoiceEngine::statPut(ST_MVCW_STRM *s, int iLine, const char *pcValue)
{
    // The statistics texts may still be empty templates: only a line the
    // text holds is written.
    if (s->pcStatText && std::strlen(s->pcStatText) >= static_cast<size_t>(iLine) * MVCW_STAT_LINE)
        Mvcw_StatPutValue(s->pcStatText, iLine, pcValue);
}

void MvcwVoiceEngine::setChannel(ST_MVCW_STRM *s, int32_t iChn)
{
    // Callbacks of the engine look a stream up by its channel while they hold this lock shared.
    // The change needs it exclusively, so this must not be called by code that already holds the
    // lock.
    std::unique_lock<std::shared_mutex> l(Mvcw_RegistryLock());
    s->iChnId = iChn;
}

int MvcwVoiceEngine::regRecvCdc(ST_MVCW_STRM *s, const ST_MVCW_CODEC &e, bool bByRate)
{
    ruvedor::CodecInst ci{};
    // -1 accepts the codec at whatever rate the engine lists it. StrmOpen asks with the clock
    // rate, which matters for AAC, where one engine name serves several rates.
    int rate = bByRate ? static_cast<int>(e.stCdc.dwClockRate) : -1;
    if (!m_voe->FindCodec(e.pcEngName, rate, ci))
        return 1; // no engine codec: skipped
    // FindCodec supplied the name and the defaults, and the stream's own entry now replaces the
    // numbers. There are three outcomes: 0 for done, 1 for skipped, and the engine's failure;
    // callers test for a negative result so that 1 passes.
    fromEntry(ci, e.stCdc);
    return m_voe->SetRecPayloadType(s->iChnId, ci);
}

/* ---- Streams ---- */

int MvcwVoiceEngine::openWith(ST_MVCW_STRM *s, int bSuspend, uint32_t *piStrmId, bool bIdFirst)
{
    info(s->dwId, "OpenX bSuspend = %d", bSuspend);
    // The EN form gets its id before the channel is opened, so that it is known to the caller
    // should its callback run before Open returns.
    if (bIdFirst && piStrmId)
        *piStrmId = s->dwId;
    // A suspended stream is just a record without a channel. The setters store their values in it,
    // and ResumeStrm opens the channel and applies them.
    if (!bSuspend) {
        int r = StrmOpen(s);
        if (r != 0) {
            err(s->dwId, ZOS_LOG_LEVEL_ERROR, "%s %s Error %d.", "Open", "StrmOpen", r);
            // StrmOpen can fail after it created the channel. The channel is deleted and detached
            // before the record goes back, or the engine would keep a channel for a stream that no
            // longer exists.
            if (s->iChnId >= 0) {
                m_voe->DeleteChannel(s->iChnId);
                setChannel(s, -1);
            }
            Mvcw_StrmPut(s);
            return r;
        }
    }
    if (piStrmId)
        *piStrmId = s->dwId;
    return 0;
}

int MvcwVoiceEngine::Open(const char *pcIp, uint16_t wPort, int bSuspend, uint32_t *piStrmId)
{
    // The address has to be shorter than the field, so that the terminator fits and snprintf below
    // does not cut it. The size comes from a temporary record and follows the declaration.
    if (!Mvcw_CheckIpString(pcIp) || std::strlen(pcIp) >= sizeof(ST_MVCW_STRM{}.acLocalIp)) {
        err(0, ZOS_LOG_LEVEL_ERROR, "%s invalid IP string<%s>", "Open", pcIp ? pcIp : "null");
        return MVC_ERR_PARM;
    }
    ST_MVCW_STRM *s = Mvcw_StrmGet();
    if (!s) {
        err(0, ZOS_LOG_LEVEL_ERROR, "%s %s", "Open", "get stream.");
        return MVC_ERR_NO_STRM;
    }
    s->wLocalPort = wPort;
    std::snprintf(s->acLocalIp, sizeof(s->acLocalIp), "%s", pcIp);
    // The id is held back with nullptr and written at the end, so a failed open leaves the
    // caller's variable alone.
    int r = openWith(s, bSuspend, nullptr, false);
    if (r != 0)
        return r;
    char port[16];
    std::snprintf(port, sizeof(port), "%d", wPort);
    statPut(s, 29, s->acLocalIp);
    statPut(s, 30, port);
    if (piStrmId)
        *piStrmId = s->dwId;
    return 0;
}

// Generates the overloads that take a send callback. They differ in the callback's type, in the
// record field that receives it and in the moment the id is written. The field must be set before
// openWith, as StrmOpen chooses the transport by it.
#define MVCW_OPEN_EXT(Type, field, idFirst)                                                                       \
    int MvcwVoiceEngine::Open(Type pfnSend, void *pCookie, int bSuspend, uint32_t *piStrmId)                     \
    {                                                                                                             \
        ST_MVCW_STRM *s = Mvcw_StrmGet();                                                                         \
        if (!s) {                                                                                                 \
            err(0, ZOS_LOG_LEVEL_ERROR, "%s %s", "Open", "get stream.");                                          \
            return MVC_ERR_NO_STRM;                                                                               \
        }                                                                                                         \
        s->field = pfnSend;                                                                                       \
        s->pSendCookie = pCookie;                                                                                 \
        return openWith(s, bSuspend, piStrmId, idFirst);                                                          \
    }
MVCW_OPEN_EXT(PFN_MVCSENDE, pfnSendE, false)
MVCW_OPEN_EXT(PFN_MVCSENDEL, pfnSendEL, false)
MVCW_OPEN_EXT(PFN_MVCSENDEN, pfnSendEN, true)
#undef MVCW_OPEN_EXT

int MvcwVoiceEngine::StrmOpen(ST_MVCW_STRM *s)
{
    const char *F = "StrmOpen";
    int chn = m_voe->CreateChannel();
    if (chn < 0)
        return engineFail(s->dwId, F, "CreateChannel", chn);
    // Recorded at once and not at the end: if a later step fails, openWith finds the channel in
    // the record and deletes it.
    setChannel(s, chn);
    info(s->dwId, "%s created channel <%d>.", F, chn);
    // A first setting for the packet timeout. SetRecv replaces it with the stream's own values
    // when receiving is switched on, and RtpSetTimeout does so at any time.
    m_voe->SetPacketTimeoutNotification(chn, true, 20, 0);
    bool ext = isExternal(s);
    info(s->dwId, "%s stream@0x%x %s:%d use %s transport.", F, static_cast<unsigned>(chn), s->acLocalIp,
         s->wLocalPort, ext ? "external" : "internal");
    int r;
    if (ext) {
        // A stream whose transport the engine refused could never send.
        if ((r = m_voe->RegisterExternalTransport(chn, *this)) != 0)
            return engineFail(s->dwId, F, "RegisterExternalTransport", r);
    } else {
        // A colon occurs in IPv6 addresses and not in dotted IPv4 ones. The channel has to be
        // switched before SetLocalReceiver binds the address.
        if (std::strchr(s->acLocalIp, ':'))
            m_voe->EnableIPv6(chn);
        // RTCP is bound to the port after RTP, 5005 for an RTP port of 5004.
        if ((r = m_voe->SetLocalReceiver(chn, s->wLocalPort, s->wLocalPort + 1, s->acLocalIp)) != 0)
            return engineFail(s->dwId, F, "SetLocalReceiver", r);
        // The engine's transport starts with RTCP on the RTP port; the stream's
        // wanted state (off unless set) decides, as after a resume.
        if ((r = m_voe->EnableRtcpMux(chn, s->bRtcpMux != 0)) != 0)
            return engineFail(s->dwId, F, "EnableRtcpMux", r);
    }
    for (int i = 0; i < s->ucCdcNum; i++) {
        // Every codec of the stream is registered for receiving, so the other side may send any of
        // them. A codec that the engine lacks answers 1 and does not stop the opening.
        r = regRecvCdc(s, s->astCdc[i], true);
        if (r < 0)
            return engineFail(s->dwId, F, "SetRecPayloadType", r);
    }
    if ((r = m_voe->RegisterRTCPObserver(chn, *this)) != 0)
        return engineFail(s->dwId, F, "RegisterRTCPObserver", r);
    if ((r = m_voe->RegisterRTPObserver(chn, *this)) != 0)
        return engineFail(s->dwId, F, "RegisterRTPObserver", r);
    // The timer is made on the first opening and again after StrmClose has deleted it. On failure
    // the mark is put back, so that nothing later takes the field for a valid timer.
    if (s->dwStatTmrId == kAll) {
        if (Zos_TimerCreate(static_cast<uint32_t>(Mvc_TaskGetId()), 2, &s->dwStatTmrId) != 0) {
            s->dwStatTmrId = kAll;
            err(s->dwId, ZOS_LOG_LEVEL_ERROR, "%s %s", F, "create stats timer.");
            return MVC_ERR_OS;
        }
    }
    s->dwStatTicks = 1;
    // A timer that is already running is left alone; starting it again is not needed.
    if (Zos_TimerIsRun(s->dwStatTmrId))
        return 0;
    if (Zos_TimerStart(s->dwStatTmrId, MVCW_TMR_STAT, MVCW_STAT_TMR_LEN, Mvcw_StatTmrParm(s), nullptr) != 0) {
        err(s->dwId, ZOS_LOG_LEVEL_ERROR, "%s %s", F, "start stats timer.");
        return MVC_ERR_OS;
    }
    return 0;
}

int MvcwVoiceEngine::StrmClose(ST_MVCW_STRM *s)
{
    ST_MVCW_ENV *env = Mvcw_LocateMgr();
    if (!env) {
        err(s->dwId, ZOS_LOG_LEVEL_ERROR, "%s %s", "StrmClose", "locate manager");
        return MVC_ERR_NO_ENV;
    }
    int chn = s->iChnId;
    if (chn >= 0) {
        // The counters belong to the channel, so they are read before it is deleted and added to
        // totals that outlast the stream. The 12 bytes per packet are the fixed RTP header: 50
        // packets with 8000 bytes count as 8600.
        unsigned bs = 0, ps = 0, br = 0, pr = 0;
        if (m_voe->GetTotalDataCounters(chn, bs, ps, br, pr) == 0) {
            env->dwSentTotal += bs + 12 * ps;
            env->dwRecvTotal += br + 12 * pr;
            info(s->dwId, "STATISTICS %d %d", static_cast<int>(env->dwSentTotal), static_cast<int>(env->dwRecvTotal));
        }
    }
    // Files, recordings and observers end before the streams stop, and all of that before
    // DeleteChannel, so nothing in the engine still uses the channel while it is taken down.
    m_voe->StopRecordingPlayout(chn);
    m_voe->StopSendingFile(chn);
    m_voe->DeRegisterRTCPObserver(chn);
    m_voe->DeRegisterRTPObserver(chn);
    m_voe->StopPlayout(chn);
    m_voe->StopReceive(chn, false);
    m_voe->StopSend(chn);
    // A tick must not arrive for a closed stream. Resetting the mark lets StrmOpen create a new
    // timer on resume.
    if (s->dwStatTmrId != kAll) {
        Zos_TimerDelete(s->dwStatTmrId);
        s->dwStatTmrId = kAll;
    }
    // No engine thread may run the hooks of a channel about to go.
    if (chn >= 0 && anyLayer(s))
        m_voe->DeRegisterExternalEncryption(chn);
    if (isExternal(s) && chn >= 0)
        m_voe->DeRegisterExternalTransport(chn);
    // SetSendPayload tied the playout mix to this stream's channel. The mix goes back to -1 while
    // the channel still exists.
    if (s->pfnSendEN)
        m_voe->SetPlayoutMixedChannelStatus(-1, true);
    int r = m_voe->DeleteChannel(chn);
    // The record loses its channel even when the deletion failed. From here on the stream counts
    // as suspended, and the setters store instead of calling the engine.
    setChannel(s, -1);
    if (r != 0)
        return engineFail(s->dwId, "StrmClose", "DeleteChannel", r);
    return 0;
}

int MvcwVoiceEngine::Close(uint32_t iStrmId)
{
    ST_MVCW_STRM *s = strm(iStrmId, "Close");
    if (!s)
        return MVC_ERR_STRM_ID;
    // A suspended stream has nothing in the engine, so giving its record back is all there is to
    // do.
    if (s->iChnId == -1) {
        info(iStrmId, "%s deleted suspended channel.", "Close");
        Mvcw_StrmPut(s);
        return 0;
    }
    info(iStrmId, "%s deleted channel <%d>.", "Close", s->iChnId);
    int r = StrmClose(s);
    // The record goes back whatever StrmClose answered, so the id is no longer valid for the
    // caller even if Close reports an error.
    Mvcw_StrmPut(s);
    return r;
}

int MvcwVoiceEngine::SuspendStrm(ST_MVCW_STRM *s)
{
    // Takes the engine side down and keeps the record with its settings, from which ResumeStrm
    // rebuilds it. A failed close does not stop the suspend.
    StrmClose(s);
    return 0;
}

int MvcwVoiceEngine::ResumeStrm(ST_MVCW_STRM *s)
{
    const uint32_t id = s->dwId;
    auto fail = [id](const char *step, int r) {
        err(id, ZOS_LOG_LEVEL_ERROR, "%s %s Error %d.", "ResumeStrm", step, r);
        return -1;
    };
    int r;
    // From here the stream has a channel again. The calls below are the ordinary setters fed with
    // their own stored values; the same calls made during the suspend just filled the record.
    if ((r = StrmOpen(s)) != 0)
        return fail("ResumeStrm->StrmOpen.", r);
    // A port of zero means that no remote address was ever given, so there is nothing to repeat.
    if (s->wRmtRtpPort && (r = StrmSetRmtAddr(s)) != 0)
        return fail("ResumeStrm->StrmSetRmtAddr.", r);
    if ((r = RtcpEnableMux(id, s->bRtcpMux)) != 0)
        return fail("ResumeStrm->RtcpEnableMux.", r);
    // Comes before the receive gain control. SetConf switches that control off and clears
    // bRxAgcEnable, so the test two steps below sees 0 and a conference stream does not get it
    // back.
    if (s->bConf && (r = SetConf(id, 1)) != 0)
        return fail("ResumeStrm->SetConf.", r);
    if (s->bRxAnrEnable && (r = DspSetRxAnrEnable(id, 1)) != 0)
        return fail("ResumeStrm->DspSetRxAnrEnable.", r);
    if (s->bRxAgcEnable && (r = DspSetRxAgcEnable(id, 1)) != 0)
        return fail("ResumeStrm->DspSetRxAgcEnable.", r);
    if (s->sRxAgcTgt && (r = DspSetRxAgcTgt(id, static_cast<uint32_t>(s->sRxAgcTgt))) != 0)
        return fail("ResumeStrm->DspSetRxAgcTgt.", r);
    if (s->bVadEnable && (r = DspSetVadEnable(id, 1)) != 0)
        return fail("ResumeStrm->DspSetVadEnable.", r);
    // Zero means that no scale was set. Passing it on would silence the stream.
    if (s->fSpkScale != 0 && (r = SpkSetScale(id, s->fSpkScale)) != 0)
        return fail("ResumeStrm->SpkSetScale.", r);
    if (s->fMicScale != 0 && (r = MicSetScale(id, s->fMicScale)) != 0)
        return fail("ResumeStrm->MicSetScale.", r);
    // Both of the first two limits have to be set before the array counts as given.
    if (s->adwLimit[0] && s->adwLimit[1] && (r = TptSetLimit(id, s->adwLimit)) != 0)
        return fail("ResumeStrm->TptSetLimit.", r);
    if (s->iJitInitDelay >= 0 && s->iJitMaxDelay > 0 &&
        (r = JitbufSetParmX(id, s->iJitInitDelay, s->iJitMaxDelay)) != 0)
        return fail("ResumeStrm->JitbufSetParmX.", r);
    // Repeated without a test, so that the off state is set on the new channel as well.
    if ((r = IndicateAudioLevel(id, s->bAudioLvlEnable, s->bAudioLvlSend, s->ucAudioLvlExtId)) != 0)
        return fail("ResumeStrm->IndicateAudioLevel.", r);
    // The hook is registered directly. EncryptEnable reacts to a change from no layer to one
    // layer, and here the flags are already on.
    if (anyLayer(s) && (r = m_voe->RegisterExternalEncryption(s->iChnId, *this)) != 0)
        return fail("RegisterExternalEncryption.", r);
    if (s->dwTos && (r = TosSetSend(id, s->dwTos)) != 0)
        return fail("ResumeStrm->TosSetSend.", r);
    for (int i = 0; i < s->ucCdcNum; i++) {
        const ST_MVCW_CODEC &e = s->astCdc[i];
        // A codec that can't be registered costs a warning and not the whole stream. The rate is
        // left open here, unlike in StrmOpen.
        if (regRecvCdc(s, e, false) < 0)
            err(id, ZOS_LOG_LEVEL_WARN, "%s set receive codec of %s.", "ResumeStrm", e.stCdc.pcName);
        if (std::strcmp(e.stCdc.pcName, "telephone-event") == 0 &&
            m_voe->SetSendTelephoneEventPayloadType(s->iChnId, static_cast<unsigned char>(e.stCdc.dwPayload)) != 0)
            err(id, ZOS_LOG_LEVEL_WARN, "%s SetSendTelephoneEventPayloadType %d.", "ResumeStrm",
                static_cast<int>(e.stCdc.dwPayload));
    }
    applyDetection(s);
    // The send codec needs the codec list above and has to be in place before sending starts. This
    // call also repeats RTCP, NACK, RTX and the rate bounds from the record.
    if ((r = SetSendPayload(id, s->ucSendPayload)) != 0)
        return fail("ResumeStrm->SetSendPayload.", r);
    if ((r = RedEnable(id, s->bRedEnable, s->iRedPayload)) != 0)
        return fail("ResumeStrm->RedEnable.", r);
    // The four switches are passed with their stored state, so an off state is applied too. They
    // come after addresses, encryption and codecs, so that no packet leaves before those are set.
    if ((r = SetSend(id, s->bSend)) != 0)
        return fail("ResumeStrm->SetSend.", r);
    if ((r = SetRecv(id, s->bRecv)) != 0)
        return fail("ResumeStrm->SetRecv.", r);
    if ((r = SetRec(id, s->bRec)) != 0)
        return fail("ResumeStrm->SetRec.", r);
    if ((r = SetPlay(id, s->bPlay)) != 0)
        return fail("ResumeStrm->SetPlay.", r);
    if ((r = OutputSetMute(id, s->bOutputMute)) != 0)
        return fail("ResumeStrm->OutputSetMute.", r);
    // A tone stored with the stream is sent once sending is on again. If that fails, the stream
    // still counts as resumed.
    if (s->ucDtmfEvnt && (r = DtmfSend(id, s->ucDtmfEvnt, static_cast<int>(s->dwDtmfLen),
                                        static_cast<int>(s->bDtmfInband))) != 0)
        err(id, ZOS_LOG_LEVEL_WARN, "%s ResumeStrm->DtmfSend. %d", "ResumeStrm", r);
    return 0;
}

void MvcwVoiceEngine::AudioDeviceInterruption(bool bBack)
{
    uint32_t type = bBack ? MVC_EVNT_INTERRUPT_END : MVC_EVNT_INTERRUPT_BEGIN;
    // The two numbers are the event type and the size of the message in bytes, the same start that
    // the other notices have.
    int32_t payload[2] = {static_cast<int32_t>(type), 8};
    post(type, 0, payload, sizeof(payload));
}

void MvcwVoiceEngine::post(uint32_t iType, size_t zObj, const void *pData, uint32_t iLen)
{
    // The task sends the message to itself. Engine callbacks just queue their notices this way,
    // and the task handles them in its own time.
    uint32_t t = static_cast<uint32_t>(Mvc_TaskGetId());
    // zObj is a heap block passed as a number. When the send fails nobody else will free the
    // block, so it is released here; callers must not touch it after this call.
    if (Zos_MsgSendX(t, t, iType, zObj, pData, iLen) != 0 && zObj)
        std::free(reinterpret_cast<void *>(zObj));
}

int MvcwVoiceEngine::SetRmtAddr(uint32_t iStrmId, const char *pcIp, uint16_t wRtpPort, uint16_t wRtcpPort)
{
    if (!Mvcw_CheckIpString(pcIp) || std::strlen(pcIp) >= sizeof(ST_MVCW_STRM{}.acRmtIp)) {
        err(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s invalid IP string<%s>", "SetRmtAddr", pcIp ? pcIp : "null");
        return MVC_ERR_PARM;
    }
    ST_MVCW_STRM *s = strm(iStrmId, "SetRmtAddr");
    if (!s)
        return MVC_ERR_STRM_ID;
    std::snprintf(s->acRmtIp, sizeof(s->acRmtIp), "%s", pcIp);
    s->wRmtRtpPort = wRtpPort;
    // Without an RTCP port it is derived: the RTP port itself when both share one, otherwise the
    // next one, so 5004 leads to 5005.
    s->wRmtRtcpPort = wRtcpPort ? wRtcpPort : static_cast<uint16_t>(s->bRtcpMux ? wRtpPort : wRtpPort + 1);
    // The address is in the record by now. Without a channel that is enough, since ResumeStrm
    // hands it to the engine.
    if (s->iChnId >= 0) {
        int r = StrmSetRmtAddr(s);
        if (r != 0) {
            err(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s Error %d.", "SetRmtAddr", "StrRmtAddr", r);
            return r;
        }
    }
    char port[16];
    std::snprintf(port, sizeof(port), "%d", wRtpPort);
    statPut(s, 31, s->acRmtIp);
    statPut(s, 32, port);
    return 0;
}

int MvcwVoiceEngine::StrmSetRmtAddr(ST_MVCW_STRM *s)
{
    if (isExternal(s)) {
        info(s->dwId, "%s use external transport", "StrmSetRmtAddr");
        return 0;
    }
    // Setting the destination switches a running keepalive off, so RtpSetKeepalive has to be
    // called after the address.
    m_voe->SetRTPKeepaliveStatus(s->iChnId, false, 126, 15);
    // A stored RTCP port of 0 is passed as -1, which keeps 0 from being taken as a port number.
    int r = m_voe->SetSendDestination(s->iChnId, s->wRmtRtpPort, s->acRmtIp, -1,
                                      s->wRmtRtcpPort ? s->wRmtRtcpPort : -1);
    return r ? engineFail(s->dwId, "StrmSetRmtAddr", "set destination address", r) : 0;
}

/* ---- Switches ---- */


int MvcwVoiceEngine::SetSend(uint32_t iStrmId, int bOn)
{
    MVCW_STRM("SetSend");
    // The wish is stored before the engine is asked, so it is also kept when the engine refuses,
    // and ResumeStrm repeats it.
    s->bSend = static_cast<uint8_t>(bOn != 0);
    if (chn < 0) {
        info(iStrmId, "SetSend when suspended.");
        return 0;
    }
    int r;
    if (bOn) {
        if ((r = m_voe->StartSend(chn)) != 0)
            return engineFail(iStrmId, "SetSend", "StartSend", r);
        Mvcw_StatSendTime(s, true);
        if (!s->bRecv) {
            // A stream that just sends still gets its receive side started and then stopped with
            // true. SetRecv ends in the same way when it is switched off while the stream sends,
            // so both orders lead to the same state.
            m_voe->StartReceive(chn);
            if ((r = m_voe->StopReceive(chn, true)) != 0)
                return engineFail(iStrmId, "SetSend", "StopReceive", r);
        }
        ST_MVCW_ENV *env = Mvcw_LocateMgr();
        if (!env)
            return 0;
        // The position decides the key: value k goes out under key 11 + k. The canceller mode at
        // position 3 has key 14, the one DspSetAecMode uses, so the order must not change.
        const int values[8] = {env->bAgcEnable, 0, 0, env->ucAecMode, env->ucAscMode, env->ucStsMode,
                               env->bAnrEnable, env->ucAnrMode};
        for (int k = 0; k < 8; k++)
            RecordQualityEvent(s, 11 + k, values[k]);
    } else {
        if ((r = m_voe->StopSend(chn)) != 0)
            return engineFail(iStrmId, "SetSend", "StopSend", r);
        Mvcw_StatSendTime(s, false);
        // With sending gone and no receiving wanted, the receive side is stopped for good, this
        // time with false.
        if (!s->bRecv)
            m_voe->StopReceive(chn, false);
        // The rate is a computed value that would otherwise stay at its last number after the
        // stop. The keys below get -1 for the same reason.
        s->stStat.dwSendBps = 0;
        for (int k : {0, 5, 7, 6})
            RecordQualityEvent(s, k, -1);
    }
    return 0;
}

int MvcwVoiceEngine::SetRecv(uint32_t iStrmId, int bOn)
{
    MVCW_STRM("SetRecv");
    s->bRecv = static_cast<uint8_t>(bOn != 0);
    if (chn < 0) {
        info(iStrmId, "SetRecv when suspended.");
        return 0;
    }
    int r;
    if (bOn) {
        if ((r = m_voe->StartReceive(chn)) != 0)
            return engineFail(iStrmId, "SetRecv", "StartReceive", r);
        Mvcw_StatRecvTime(s, true);
        // A stored RTP timeout of zero switches the notice off and replaces the first setting from
        // StrmOpen. A failure is just a warning, since receiving itself already runs.
        bool to = s->dwRtpTimeout != 0;
        if (m_voe->SetPacketTimeoutNotification(chn, to, to ? static_cast<int>(s->dwRtpTimeout) : 0,
                                                to ? static_cast<int>(s->dwRtcpTimeout) : 0) != 0)
            err(iStrmId, ZOS_LOG_LEVEL_WARN, "%s start recv set timeout.%s", "SetRecv", "");
        return 0;
    }
    // The second argument tells whether the stream still sends, so that stopping the receive side
    // does not disturb it.
    if ((r = m_voe->StopReceive(chn, s->bSend != 0)) != 0)
        return engineFail(iStrmId, "SetRecv", "StopReceive", r);
    Mvcw_StatRecvTime(s, false);
    s->stStat.dwRecvBps = 0;
    for (int k : {8, 10, 9, 4, 3})
        RecordQualityEvent(s, k, -1);
    return 0;
}

int MvcwVoiceEngine::SetPlay(uint32_t iStrmId, int bOn)
{
    if (iStrmId == kAll) {
        ST_MVCW_ENV *env = Mvcw_LocateMgr();
        if (!env) {
            err(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s", "SetPlay", "locate manager.");
            return MVC_ERR_NO_ENV;
        }
        // For all streams, playing is the opposite of muting the whole output: on gives a mute of
        // 0, and bSpkMute follows. The play state of the single streams stays as it is.
        int r = m_voe->SetOutputMute(-1, !bOn);
        if (r != 0)
            return engineFail(iStrmId, "SetPlay", "SetOutputMute", r);
        env->bSpkMute = static_cast<uint8_t>(!bOn);
        return 0;
    }
    MVCW_STRM("SetPlay");
    if (chn < 0) {
        s->bPlay = static_cast<uint8_t>(bOn != 0);
        info(iStrmId, "SetPlay when suspended.");
        return 0;
    }
    int r = bOn ? m_voe->StartPlayout(chn) : m_voe->StopPlayout(chn);
    if (r != 0)
        return engineFail(iStrmId, "SetPlay", bOn ? "StartPlayout" : "StopPlayout", r);
    // Stored after the engine agreed, unlike in SetSend and SetRecv, so GetPlay does not report a
    // playout that failed to start.
    s->bPlay = static_cast<uint8_t>(bOn != 0);
    return 0;
}

int MvcwVoiceEngine::GetPlay(uint32_t iStrmId, int *pbOn)
{
    if (iStrmId == kAll) {
        ST_MVCW_ENV *env = Mvcw_LocateMgr();
        if (!env)
            return MVC_ERR_NO_ENV;
        *pbOn = !env->bSpkMute;
        return 0;
    }
    MVCW_STRM("GetPlay");
    *pbOn = s->bPlay;
    return 0;
}

int MvcwVoiceEngine::OutputSetMute(uint32_t iStrmId, int bOn)
{
    // The mute for all streams is the inverse of SetPlay for all streams, so both share one flag
    // in the manager record.
    if (iStrmId == kAll)
        return SetPlay(kAll, !bOn);
    MVCW_STRM("OutputSetMute");
    if (chn < 0) {
        s->bOutputMute = static_cast<uint8_t>(bOn != 0);
        info(iStrmId, "OutputSetMute when suspended.");
        return 0;
    }
    int r = m_voe->SetOutputMute(chn, bOn != 0);
    if (r != 0)
        return engineFail(iStrmId, "OutputSetMute", "SetOutputMute", r);
    s->bOutputMute = static_cast<uint8_t>(bOn != 0);
    return 0;
}

int MvcwVoiceEngine::OutputGetMute(uint32_t iStrmId, int *pbOn)
{
    if (iStrmId == kAll) {
        ST_MVCW_ENV *env = Mvcw_LocateMgr();
        if (!env)
            return MVC_ERR_NO_ENV;
        *pbOn = env->bSpkMute;
        return 0;
    }
    MVCW_STRM("OutputGetMute");
    *pbOn = s->bOutputMute;
    return 0;
}

int MvcwVoiceEngine::SetRec(uint32_t iStrmId, int bOn)
{
    if (iStrmId == kAll) {
        ST_MVCW_ENV *env = Mvcw_LocateMgr();
        if (!env)
            return MVC_ERR_NO_ENV;
        // Recording is switched by muting the input, here for channel -1, so the argument is
        // inverted and the manager keeps the mute state.
        int r = m_voe->SetInputMute(-1, !bOn);
        if (r != 0)
            return engineFail(iStrmId, "SetRec", "SetInputMute", r);
        env->bMicMute = static_cast<uint8_t>(!bOn);
        return 0;
    }
    MVCW_STRM("SetRec");
    s->bRec = static_cast<uint8_t>(bOn != 0);
    if (chn < 0) {
        info(iStrmId, "SetRec when suspended.");
        return 0;
    }
    int r = m_voe->SetInputMute(chn, !bOn);
    if (r != 0)
        return engineFail(iStrmId, "SetRec", "SetInputMute", r);
    // bRec holds what was asked for and bInputMute what the engine accepted, so the two can differ
    // after a failure.
    s->bInputMute = static_cast<uint8_t>(!bOn);
    return 0;
}

int MvcwVoiceEngine::GetRec(uint32_t iStrmId, int *pbOn)
{
    if (iStrmId == kAll) {
        ST_MVCW_ENV *env = Mvcw_LocateMgr();
        if (!env)
            return MVC_ERR_NO_ENV;
        *pbOn = !env->bMicMute;
        return 0;
    }
    MVCW_STRM("GetRec");
    *pbOn = s->bRec;
    return 0;
}

int MvcwVoiceEngine::SetConf(uint32_t iStrmId, int bOn)
{
    MVCW_STRM("SetConf");
    if (chn < 0) {
        s->bConf = static_cast<uint8_t>(bOn != 0);
        info(iStrmId, "SetConf when suspended.");
        return 0;
    }
    int r = m_voe->SetConfStatus(chn, bOn != 0);
    if (r != 0)
        return engineFail(iStrmId, "SetConf", "set conference status.", r);
    // A conference stream runs without either gain control. The second call acts on the whole
    // adapter and so on the other streams too, and leaving the conference does not switch them on
    // again.
    if (bOn) {
        DspSetRxAgcEnable(iStrmId, 0);
        DspSetAgcEnable(0);
    }
    s->bConf = static_cast<uint8_t>(bOn != 0);
    return 0;
}

int MvcwVoiceEngine::GetConf(uint32_t iStrmId, int *pbOn)
{
    MVCW_STRM("GetConf");
    if (chn < 0) {
        err(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s invalid channel id.", "GetConf");
        return MVC_ERR_NO_CHANNEL;
    }
    // Asked from the engine and not from the record, which is why a suspended stream is refused
    // above.
    bool on = false;
    int r = m_voe->GetConfStatus(chn, on);
    if (r != 0)
        return engineFail(iStrmId, "GetConf", "get conference status.", r);
    *pbOn = on;
    return 0;
}

int MvcwVoiceEngine::GetChannelId(uint32_t iStrmId, ruvedor::VoiceEngine **ppEngine, int32_t *piChnId)
{
    return MvcwEngine::GetChannelId(iStrmId, ppEngine, piChnId);
}

int MvcwVoiceEngine::SetFecStatus(int32_t iChnId, int iMode, int iPayload)
{
    return m_voe->SetFECStatus(iChnId, static_cast<ruvedor::FecMode>(iMode), iPayload);
}

/* ---- Codecs ---- */

int MvcwVoiceEngine::GetSuptCdc(ST_MVC_CODEC *pastCdc, uint32_t *piNum)
{
    ST_MVCW_ENV *env = Mvcw_LocateMgr();
    if (!env) {
        err(0, ZOS_LOG_LEVEL_ERROR, "%s %s", "GetSuptCdc", "locate manager.");
        return MVC_ERR_NO_ENV;
    }
    // *piNum is the room in the caller's array on entry and the number of entries written on
    // return. With room for 4 and 11 codecs known, the first 4 are copied.
    uint32_t n = *piNum < env->ucCdcNum ? *piNum : env->ucCdcNum;
    for (uint32_t i = 0; i < n; i++)
        pastCdc[i] = env->astCdc[i].stCdc;
    *piNum = n;
    return 0;
}

int MvcwVoiceEngine::SetCdc(uint32_t iStrmId, const ST_MVC_CODEC *c)
{
    MVCW_STRM("SetCdc");
    if (!c || !c->pcName || !ptimeOk(*c)) {
        err(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s", "SetCdc", "invalid packet time.");
        return MVC_ERR_PARM;
    }
    // Two things are searched in one pass: the entry with this name, and another entry that
    // already uses the wanted payload number.
    int target = -1, displaced = -1;
    for (int i = 0; i < s->ucCdcNum; i++) {
        if (std::strcmp(s->astCdc[i].stCdc.pcName, c->pcName) == 0)
            target = i;
        else if (s->astCdc[i].stCdc.dwPayload == c->dwPayload)
            displaced = i;
    }
    if (target < 0) {
        err(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s", "SetCdc", "codec not found.");
        return MVC_ERR_CDC_NOT_FOUND;
    }
    ST_MVCW_CODEC &t = s->astCdc[target];
    if (displaced >= 0) {
        ST_MVCW_CODEC &d = s->astCdc[displaced];
        // The two codecs swap numbers, because a payload must lead to one codec. If AMR has 103,
        // AMR-WB has 104 and AMR now asks for 104, AMR-WB gets 103.
        d.stCdc.dwPayload = t.stCdc.dwPayload;
        ruvedor::CodecInst ci{};
        // The engine has to learn the displaced codec's new number as well, or incoming packets
        // with it would be decoded as the old codec.
        if (chn >= 0 && m_voe->FindCodec(d.pcEngName, -1, ci)) {
            ci.pltype = static_cast<int32_t>(d.stCdc.dwPayload);
            if (m_voe->SetRecPayloadType(chn, ci) != 0)
                err(iStrmId, ZOS_LOG_LEVEL_WARN, "%s set receive codec of %s.", "SetCdc", d.stCdc.pcName);
        }
    }
    // Copied field by field and without pcName: the names are equal anyway, and the entry must not
    // depend on a string that belongs to the caller.
    t.stCdc.dwPayload = c->dwPayload;
    t.stCdc.iBitRate = c->iBitRate;
    t.stCdc.dwClockRate = c->dwClockRate;
    t.stCdc.dwReserved = c->dwReserved;
    t.stCdc.dwChannels = c->dwChannels;
    t.stCdc.dwPtime = c->dwPtime;
    if (chn < 0) {
        info(iStrmId, "SetCdc when suspended.");
        return 0;
    }
    if (regRecvCdc(s, t, false) < 0)
        err(iStrmId, ZOS_LOG_LEVEL_WARN, "%s set receive codec of %s.", "SetCdc", t.stCdc.pcName);
    // Telephone events also have a number for sending, and their detection is registered anew: out
    // of band, or both ways when in-band detection is on.
    if (std::strcmp(t.stCdc.pcName, "telephone-event") == 0) {
        if (m_voe->SetSendTelephoneEventPayloadType(chn, static_cast<unsigned char>(t.stCdc.dwPayload)) != 0)
            err(iStrmId, ZOS_LOG_LEVEL_WARN, "%s SetSendTelephoneEventPayloadType %d.", "SetCdc",
                static_cast<int>(t.stCdc.dwPayload));
        s->bTelEvnt = 1;
        m_voe->DeRegisterTelephoneEventDetection(chn);
        m_voe->RegisterTelephoneEventDetection(chn, s->bInbandDetect ? ruvedor::kInAndOutOfBand : ruvedor::kOutOfBand,
                                               *this);
    }
    return 0;
}

int MvcwVoiceEngine::GetCdc(uint32_t iStrmId, const char *pcName, ST_MVC_CODEC *pstCdc)
{
    MVCW_STRM("GetCdc");
    // A null name ends the loop at once and is answered as not found.
    for (int i = 0; pcName && i < s->ucCdcNum; i++)
        if (std::strcmp(s->astCdc[i].stCdc.pcName, pcName) == 0) {
            *pstCdc = s->astCdc[i].stCdc;
            return 0;
        }
    err(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s codec %s not found.", "GetCdc", pcName ? pcName : "null");
    return MVC_ERR_CDC_NOT_FOUND;
}

int MvcwVoiceEngine::GetSendCdc(uint32_t iStrmId, ST_MVC_CODEC *pstCdc)
{
    MVCW_STRM("GetSendCdc");
    ST_MVCW_CODEC *e = Mvcw_GetCdcByPayload(s, s->ucSendPayload);
    if (!e) {
        err(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s codec payload %d not found.", "GetSendCdc", s->ucSendPayload);
        return MVC_ERR_CDC_NOT_FOUND;
    }
    *pstCdc = e->stCdc;
    return 0;
}

int MvcwVoiceEngine::SetCdcParm(uint32_t iStrmId, const char *pcName, uint32_t dwValue)
{
    // These values are just stored, as 0 or 1. They reach the engine when SetSendPayload selects
    // the codec, so a change during sending waits until that is called again.
    MVCW_STRM("SetCdcParm");
    if (pcName && std::strcmp(pcName, "AMR") == 0)
        s->dwAmrParm = dwValue != 0;
    else if (pcName && std::strcmp(pcName, "AMR-WB") == 0)
        s->dwAmrWbParm = dwValue != 0;
    else if (pcName && std::strcmp(pcName, "opus") == 0)
        s->bOpusParm = dwValue != 0;
    else {
        err(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s unknown %s", "SetCdcParm", pcName ? pcName : "null");
        return MVC_ERR_PARM;
    }
    return 0;
}

int MvcwVoiceEngine::SetSendPayload(uint32_t iStrmId, uint8_t ucPayload)
{
    const char *F = "SetSendPayload";
    MVCW_STRM(F);
    // Stored before the number is checked, so a suspended stream accepts any payload and an
    // unknown one shows up when ResumeStrm calls this method.
    s->ucSendPayload = ucPayload;
    if (chn < 0) {
        info(iStrmId, "SetSendPayload when suspended.");
        return 0;
    }
    ST_MVCW_CODEC *e = Mvcw_GetCdcByPayload(s, ucPayload);
    if (!e) {
        err(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s not supported payload<%d>.", F, ucPayload);
        return MVC_ERR_PAYLOAD;
    }
    ruvedor::CodecInst ci{};
    // Found by name alone; clock, packet size and rate of the stream's entry are then put over the
    // engine's defaults.
    if (!m_voe->FindCodec(e->pcEngName, -1, ci)) {
        err(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s Error %d.", F, "GetCodecByName", -1);
        return MVC_ERR_ENGINE_CDC;
    }
    const ST_MVC_CODEC &c = e->stCdc;
    ci.pltype = static_cast<int32_t>(c.dwPayload);
    ci.plfreq = static_cast<int32_t>(c.dwClockRate);
    if (std::strcmp(ci.plname, "ILBC") == 0) {
        // Milliseconds times hertz, which is 1000 times the samples in a packet: 20 ms at 8000 Hz
        // gives 160000.
        long p = static_cast<long>(c.dwPtime) * static_cast<long>(c.dwClockRate);
        // Accepts base up to base + 999, the values that give the same packet size after the
        // division by 1000.
        auto near = [p](long base) { return p - base >= 0 && p - base <= 999; };
        // 20 and 40 ms are made of 20 ms frames, which run at 15200 bit/s. The rate follows from
        // the packet time, and the one in the entry is ignored.
        if (near(160000) || near(320000)) {
            ci.pacsize = static_cast<int32_t>(p / 1000);
            ci.rate = 15200;
        } else if (near(240000)) {
            // 30 ms gives 240 samples and means a 30 ms frame, which runs at 13300 bit/s.
            ci.pacsize = static_cast<int32_t>(p / 1000);
            ci.rate = 13300;
        } else if (near(480000)) {
            // 60 ms can be three frames of 20 ms or two of 30 ms, so here the entry's bit rate has
            // to decide.
            ci.pacsize = static_cast<int32_t>(p / 1000);
            ci.rate = c.iBitRate;
        } else {
            // A packet time that fits none of these is replaced by one 30 ms frame.
            ci.pacsize = 240;
            ci.rate = 13300;
        }
    } else {
        // With packet time 0 the size from FindCodec stays; the product would set it to 0.
        if (c.dwPtime)
            ci.pacsize = static_cast<int32_t>(c.dwPtime * c.dwClockRate / 1000);
        ci.rate = c.iBitRate;
    }
    ci.channels = static_cast<int32_t>(c.dwChannels);
    info(iStrmId, "%s name: '%s'; pacsize: %d; channels: %d; rate: %d; pltype: %d.", F, ci.plname, ci.pacsize,
         ci.channels, ci.rate, ci.pltype);
    // An EN-form stream streams its playout mix: AAC leaves as ADTS frames.
    if (s->pfnSendEN) {
        // Four bytes without a terminator, so cookielen has to carry the length.
        std::memcpy(ci.cookie, "adts", 4);
        ci.cookielen = 4;
    }
    int r;
    // The send codec comes first; the settings further down act on the codec now chosen. The same
    // description is then registered for receiving, with the same number.
    if ((r = m_voe->SetSendCodec(chn, ci)) != 0)
        return engineFail(iStrmId, F, "SetSendCodec", r);
    if ((r = m_voe->SetRecPayloadType(chn, ci)) != 0)
        return engineFail(iStrmId, F, "SetRecPayloadType", r);
    if (s->pfnSendEN && (r = m_voe->SetPlayoutMixedChannelStatus(chn, true)) != 0)
        return engineFail(iStrmId, F, "SetPlayoutMixedChannelStatus", r);
    // The kind selects the options that just one codec has, and ArsApply needs it to choose the
    // rate bounds.
    uint8_t kind = Mvc_GetCdcEncoding(c.pcName);
    if (kind == kKindAmr) {
        m_voe->SetAMREncFormat(chn, static_cast<ruvedor::AmrMode>(s->dwAmrParm));
        m_voe->SetAMRDecFormat(chn, static_cast<ruvedor::AmrMode>(s->dwAmrParm));
    } else if (kind == kKindAmrWb) {
        m_voe->SetAMRWbEncFormat(chn, static_cast<ruvedor::AmrMode>(s->dwAmrWbParm));
        m_voe->SetAMRWbDecFormat(chn, static_cast<ruvedor::AmrMode>(s->dwAmrWbParm));
    } else if (kind == kKindOpus) {
        m_voe->SetOpusMode(chn, s->bOpusParm ? ruvedor::kOpusAudio : ruvedor::kOpusVoice);
    }
    // The stored wishes are applied again now that the codec is set. Their results are not looked
    // at, so a failure here does not undo the change of codec.
    RtcpEnable(iStrmId, s->bRtcp);
    RedEnable(iStrmId, s->bRedEnable, s->iRedPayload);
    TptEnableNack(iStrmId, s->bNack);
    TptEnableRtx(iStrmId, s->bRtx);
    ArsApply(s, kind);
    m_voe->SetVADStatus(chn, s->bVadEnable != 0, ruvedor::kVadConventional, false);
    statPut(s, 55, onOff(s->bVadEnable));
    statPut(s, 56, Mme_ProvGetMapStrX(7, s->ucVadMode));
    m_voe->SetRxAgcStatus(chn, s->bRxAgcEnable != 0, ruvedor::kAgcUnchanged);
    // Read, changed and written back, so that the target from the record goes in and the other
    // fields of the configuration stay.
    ruvedor::AgcConfig cfg{};
    m_voe->GetRxAgcConfig(chn, cfg);
    cfg.targetLeveldBOv = static_cast<uint16_t>(s->sRxAgcTgt);
    m_voe->SetRxAgcConfig(chn, cfg);
    StatFillCdc(s, e);
    return 0;
}

int MvcwVoiceEngine::GetSendPayload(uint32_t iStrmId, uint8_t *pucPayload)
{
    MVCW_STRM("GetSendPayload");
    if (chn < 0) {
        err(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s invalid channel id.", "GetSendPayload");
        return MVC_ERR_NO_CHANNEL;
    }
    ruvedor::CodecInst ci{};
    int r = m_voe->GetSendCodec(chn, ci);
    if (r != 0)
        return engineFail(iStrmId, "GetSendPayload", "GetSendCodec", r);
    *pucPayload = static_cast<uint8_t>(ci.pltype);
    return 0;
}

int MvcwVoiceEngine::SetCnPayload(uint32_t iStrmId, uint8_t ucPayload, uint32_t dwClock)
{
    MVCW_STRM("SetCnPayload");
    // Two clock rates are accepted for comfort noise, and the choice of the packet size below
    // relies on there being just these two.
    if (dwClock != 16000 && dwClock != 32000) {
        err(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s", "SetCnPayload", "invalid frequency.");
        return MVC_ERR_PARM;
    }
    int r = m_voe->SetSendCNPayloadType(chn, ucPayload, static_cast<ruvedor::PayloadFrequencies>(dwClock));
    if (r != 0)
        return engineFail(iStrmId, "SetCnPayload", "SetSendCNPayloadType", r);
    ruvedor::CodecInst ci{};
    std::snprintf(ci.plname, sizeof(ci.plname), "CN");
    ci.pltype = ucPayload;
    ci.plfreq = static_cast<int32_t>(dwClock);
    // 30 ms in both cases: 480 samples at 16000 Hz and 960 at 32000 Hz. The description is built
    // by hand here instead of being looked up with FindCodec.
    ci.pacsize = dwClock == 16000 ? 480 : 960;
    ci.channels = 1;
    ci.rate = 0;
    if ((r = m_voe->SetRecPayloadType(chn, ci)) != 0)
        return engineFail(iStrmId, "SetCnPayload", "SetRecPayloadType", r);
    return 0;
}

int MvcwVoiceEngine::RedEnable(uint32_t iStrmId, int bOn, int iPayload)
{
    MVCW_STRM("RedEnable");
    s->bRedEnable = static_cast<uint8_t>(bOn != 0);
    // A negative payload keeps the stored number, so redundancy can be switched without knowing
    // it. The result is stored before the test for a channel, because ResumeStrm and
    // SetSendPayload pass it in again.
    int pt = iPayload < 0 ? s->iRedPayload : iPayload;
    s->iRedPayload = pt;
    const char *word = bOn ? "enable" : "disable";
    if (chn < 0) {
        info(iStrmId, "%s set red %s pl %d when suspend.", "RedEnable", word, pt);
        return 0;
    }
    info(iStrmId, "%s set red %s pl %d.", "RedEnable", word, pt);
    // When switched off, the engine gets -1 and the record keeps the number for the next time.
    int r = m_voe->SetFECStatus(chn, bOn ? ruvedor::kFecOn : ruvedor::kFecOff, bOn ? pt : -1);
    if (r != 0)
        return engineFail(iStrmId, "RedEnable", "SetFECStatus", r);
    statPut(s, 41, onOff(bOn));
    if (!bOn)
        return 0;
    // Sending redundancy is set by now. The rest teaches the receive side the payload number,
    // which is not needed when switching off.
    ruvedor::CodecInst ci{};
    if (!m_voe->FindCodec("red", -1, ci)) {
        err(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s get RED codec failed.", "RedEnable");
        return MVC_ERR_ENGINE_CDC;
    }
    // A number of 0 counts as none, and the engine's own number for the codec is used.
    if (pt > 0)
        ci.pltype = pt;
    m_voe->SetRecPayloadType(chn, ci);
    return 0;
}

int MvcwVoiceEngine::RedSetParm(uint32_t iStrmId, const ST_MVC_RED_OPTS *pstOpts)
{
    ST_MVCW_STRM *s = strm(iStrmId, "RedSetParm", "invalid stream id.");
    if (!s)
        return MVC_ERR_STRM_ID;
    if (s->iChnId < 0) {
        err(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s invalid channel id.", "RedSetParm");
        return MVC_ERR_NO_CHANNEL;
    }
    if (!pstOpts)
        return MVC_ERR_PARM;
    // As many bytes are copied as the record's field holds. The options are kept there; the engine
    // is told just whether the anti-loss value is zero or not.
    std::memcpy(s->stRedOpts, pstOpts->aucOpts, sizeof(s->stRedOpts));
    s->dwAntiLoss = pstOpts->dwAntiLoss;
    int r = m_voe->SetAntiLossStatus(s->iChnId, s->dwAntiLoss != 0);
    return r ? engineFail(iStrmId, "RedSetParm", "AntiLoss", r) : 0;
}

int MvcwVoiceEngine::GetRedPayload(uint32_t iStrmId, uint8_t *pucPayload)
{
    // 0 is answered while redundancy is off, whatever number is stored.
    MVCW_STRM("GetRedPayload");
    *pucPayload = s->bRedEnable ? static_cast<uint8_t>(s->iRedPayload) : 0;
    return 0;
}

int MvcwVoiceEngine::TptEnableNack(uint32_t iStrmId, int bOn)
{
    MVCW_STRM("TptEnableNack");
    // Stored for a suspended stream and for later: SetSendPayload calls this method again each
    // time a codec is chosen.
    s->bNack = static_cast<uint8_t>(bOn != 0);
    if (chn < 0) {
        info(iStrmId, "%s set nack %s", "TptEnableNack", onOff(bOn));
        return 0;
    }
    m_voe->SetNACKFECStatus(chn, bOn != 0);
    statPut(s, 39, onOff(bOn));
    return 0;
}

// Statistics line 40: RTX on or off and the stored payload pairs.
static void rtxLine(char *out, size_t n, const ST_MVCW_STRM *s, bool pairs)
{
    // Two pairs of numbers, with a zero in slot 0 or slot 2 marking an empty pair. They are
    // printed in hexadecimal: on with the pair 101 and 111 reads "on|65:6f".
    const uint8_t *p = s->aucRtxPt;
    if (pairs && p[0] && p[2])
        std::snprintf(out, n, "%s|%x:%x|%x:%x", onOff(s->bRtx), p[0], p[1], p[2], p[3]);
    else if (pairs && p[0])
        std::snprintf(out, n, "%s|%x:%x", onOff(s->bRtx), p[0], p[1]);
    else
        std::snprintf(out, n, "%s", onOff(s->bRtx));
}

int MvcwVoiceEngine::TptEnableRtx(uint32_t iStrmId, int bOn)
{
    MVCW_STRM("TptEnableRtx");
    s->bRtx = static_cast<uint8_t>(bOn != 0);
    if (chn < 0) {
        info(iStrmId, "%s %s", "TptEnableRtx", bOn ? "enable" : "disable");
        return 0;
    }
    // One switch serves both directions. The pairs appear in the statistics just when it is on.
    m_voe->SetRTXReceiveStatus(chn, bOn != 0);
    m_voe->SetRTXSendStatus(chn, bOn != 0);
    char line[64];
    rtxLine(line, sizeof(line), s, bOn != 0);
    statPut(s, 40, line);
    return 0;
}

int MvcwVoiceEngine::TptSetRtxPayloadType(uint32_t iStrmId, uint8_t ucRtx, uint8_t ucApt)
{
    MVCW_STRM("TptSetRtxPayloadType");
    if (chn < 0) {
        err(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s invalid channel id.", "TptSetRtxPayloadType");
        return MVC_ERR_NO_CHANNEL;
    }
    // The engine gets every pair for both directions, while the record keeps the first two for the
    // statistics line.
    m_voe->SetRTXSendPayloadType(chn, static_cast<char>(ucRtx), static_cast<char>(ucApt));
    m_voe->SetRTXReceivePayloadType(chn, static_cast<char>(ucRtx), static_cast<char>(ucApt));
    uint8_t *p = s->aucRtxPt;
    // The first free pair is filled, slots 0 and 1 before 2 and 3. When both are taken the line
    // stays as it is.
    if (!p[0] || !p[2]) {
        int at = p[0] ? 2 : 0;
        p[at] = ucRtx;
        p[at + 1] = ucApt;
        char line[64];
        rtxLine(line, sizeof(line), s, true);
        statPut(s, 40, line);
    }
    return 0;
}

int MvcwVoiceEngine::ArsEnable(uint32_t iStrmId, int bOn)
{
    MVCW_STRM("ArsEnable");
    // Just a wish: ArsApply reads it the next time SetSendPayload or ArsSetParm runs.
    s->bArsEnable = static_cast<uint8_t>(bOn != 0);
    return 0;
}

int MvcwVoiceEngine::ArsApply(ST_MVCW_STRM *s, uint8_t ucKind)
{
    const int chn = s->iChnId;
    // AMR and opus are switched first and get their bounds afterwards, and none when the control
    // is off. For the other codecs the bounds go first and the switch follows.
    if (ucKind == kKindAmr || ucKind == kKindOpus) {
        if (m_voe->SetAudioArs(chn, s->bArsEnable != 0, true) == 0)
            statPut(s, 63, onOff(s->bArsEnable));
        if (!s->bArsEnable)
            return 0;
        // A level from 1 to 5 overrides the stored bounds. With level 0 the values from ArsSetParm
        // stay in force.
        if (s->ucArsLevel) {
            if (ucKind == kKindAmr)
                s->dwArsMinBr = 8000;
            if (s->ucArsLevel > 5)
                return MVC_ERR_PARM;
            // Levels count from 1 and rows from 0. Level 2 reads row 1, so opus gets 12000 to
            // 30000 bit/s, shown as 12.0 and 30.0 in the statistics.
            const ArsPreset &p = kArsPresets[s->ucArsLevel - 1];
            s->dwArsMinBr = ucKind == kKindOpus ? p.opusMin : p.amrMin;
            s->dwArsMaxBr = ucKind == kKindOpus ? p.opusMax : p.amrMax;
        }
        int r = m_voe->SetAudioArsParams(chn, s->dwArsMinBr, s->dwArsMaxBr);
        if (r != 0)
            return r;
    } else {
        m_voe->SetAudioArsParams(chn, s->dwArsMinBr, s->dwArsMaxBr);
        int r = m_voe->SetAudioArs(chn, s->bArsEnable != 0, false);
        if (r != 0)
            return r;
        statPut(s, 63, onOff(s->bArsEnable));
    }
    char v[32];
    // Shown in kbit/s with one decimal. The tiny addition lifts exact halves: 12250 gives 12.25,
    // which would print as 12.2 when rounded to even, and with it prints as 12.3.
    std::snprintf(v, sizeof(v), "%.1f", s->dwArsMinBr / 1000.0 + 0.000001);
    statPut(s, 64, v);
    std::snprintf(v, sizeof(v), "%.1f", s->dwArsMaxBr / 1000.0 + 0.000001);
    statPut(s, 65, v);
    return 0;
}

int MvcwVoiceEngine::ArsSetParm(uint32_t iStrmId, uint32_t dwMin, uint32_t dwMax)
{
    MVCW_STRM("ArsSetParm");
    // Clearing the level makes the explicit bounds count; otherwise ArsApply would put the preset
    // back over them.
    s->ucArsLevel = 0;
    s->dwArsMinBr = dwMin;
    s->dwArsMaxBr = dwMax;
    if (chn >= 0 && s->ucSendPayload) {
        if (ST_MVCW_CODEC *e = Mvcw_GetCdcByPayload(s, s->ucSendPayload))
            ArsApply(s, Mvc_GetCdcEncoding(e->stCdc.pcName));
        return 0;
    }
    info(iStrmId, "ArsSetParm when suspended.");
    return 0;
}

int MvcwVoiceEngine::ArsSetParmX(uint32_t iStrmId, uint8_t ucLevel)
{
    MVCW_STRM("ArsSetParmX");
    if (ucLevel > 5) {
        err(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s", "ArsSetParmX", "invalid level.");
        return MVC_ERR_PARM;
    }
    // Stored without touching the engine. The preset is looked up by ArsApply when a codec is
    // chosen, because the row alone does not tell which codec's bounds apply.
    s->ucArsLevel = ucLevel;
    return 0;
}

int MvcwVoiceEngine::JitbufSetParmX(uint32_t iStrmId, int iInit, int iMax)
{
    MVCW_STRM("JitbufSetParmX");
    if (chn < 0) {
        s->iJitInitDelay = iInit;
        s->iJitMaxDelay = iMax;
        info(iStrmId, "JitbufSetParmX when suspended.");
        return 0;
    }
    // The engine is asked first and the record written after, so that a refused pair of delays is
    // not repeated on resume.
    int r = m_voe->SetJitterBuffer(chn, iInit, iMax);
    if (r != 0)
        return engineFail(iStrmId, "JitbufSetParmX", "JitbufSetParmX.", r);
    s->iJitInitDelay = iInit;
    s->iJitMaxDelay = iMax;
    return 0;
}

int MvcwVoiceEngine::JitbufGetParmX(uint32_t iStrmId, int *piInit, int *piMax)
{
    MVCW_STRM("JitbufGetParmX");
    // A suspended stream answers from its record, with the values a resume would use; an open one
    // asks the engine.
    if (chn < 0) {
        *piInit = s->iJitInitDelay;
        *piMax = s->iJitMaxDelay;
        return 0;
    }
    int r = m_voe->GetJitterBuffer(chn, *piInit, *piMax);
    return r ? engineFail(iStrmId, "JitbufGetParmX", "JitbufGetParmX.", r) : 0;
}

/* ---- RTP, RTCP, transport ---- */

int MvcwVoiceEngine::RtcpEnable(uint32_t iStrmId, int bOn)
{
    MVCW_STRM("RtcpEnable");
    // Kept in both cases: SetSendPayload calls this again with the stored value, so a resume
    // reaches the engine through it.
    s->bRtcp = static_cast<uint8_t>(bOn != 0);
    if (chn < 0) {
        info(iStrmId, "%s do nothing when suspended.", "RtcpEnable");
        return 0;
    }
    int r = m_voe->SetRTCPStatus(chn, bOn != 0);
    return r ? engineFail(iStrmId, "RtcpEnable", "SetRTCPStatus", r) : 0;
}

int MvcwVoiceEngine::RtcpEnableMux(uint32_t iStrmId, int bOn)
{
    MVCW_STRM("RtcpEnableMux");
    // A stream with its own send callback has no ports that could be shared. The call succeeds
    // without storing anything, which lets ResumeStrm call it for every stream.
    if (isExternal(s)) {
        info(iStrmId, "%s use external transport.", "RtcpEnableMux");
        return 0;
    }
    if (chn < 0) {
        s->bRtcpMux = static_cast<uint8_t>(bOn != 0);
        info(iStrmId, "RtcpEnableMux when suspended.");
        return 0;
    }
    int r = m_voe->EnableRtcpMux(chn, bOn != 0);
    if (r != 0)
        return engineFail(iStrmId, "RtcpEnableMux", "EnableRtcpMux", r);
    s->bRtcpMux = static_cast<uint8_t>(bOn != 0);
    statPut(s, 33, onOff(bOn));
    return 0;
}

int MvcwVoiceEngine::RtpSetKeepalive(uint32_t iStrmId, int bOn, uint8_t ucPayload, uint32_t dwSeconds)
{
    MVCW_STRM("RtpSetKeepalive");
    // Not remembered for a resume, so the caller gets an error instead of a silent success.
    if (chn < 0) {
        info(iStrmId, "%s not set when suspended.", "RtpSetKeepalive");
        return MVC_ERR_NO_CHANNEL;
    }
    int r = m_voe->SetRTPKeepaliveStatus(chn, bOn != 0, ucPayload, static_cast<int>(dwSeconds));
    return r ? engineFail(iStrmId, "RtpSetKeepalive", "SetRTPKeepaliveStatus", r) : 0;
}

int MvcwVoiceEngine::RtpSetSsrc(uint32_t iStrmId, uint32_t dwSsrc)
{
    MVCW_STRM("RtpSetSsrc");
    if (chn < 0) {
        err(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s can't be set when suspended.", "RtpSetSsrc");
        return MVC_ERR_NO_CHANNEL;
    }
    s->dwSsrc = dwSsrc;
    return m_voe->SetLocalSSRC(chn, dwSsrc);
}

int MvcwVoiceEngine::RtpSetTimeout(uint32_t iStrmId, uint32_t dwRtp, uint32_t dwRtcp)
{
    MVCW_STRM("RtpSetTimeout");
    s->dwRtpTimeout = dwRtp;
    s->dwRtcpTimeout = dwRtcp;
    // One value that is not zero is enough to switch the notice on. Both are stored, and SetRecv
    // applies them again when receiving starts.
    bool on = dwRtp || dwRtcp;
    m_voe->SetPacketTimeoutNotification(chn, on, on ? static_cast<int>(dwRtp) : 0, on ? static_cast<int>(dwRtcp) : 0);
    return 0;
}

int MvcwVoiceEngine::IndicateAudioLevel(uint32_t iStrmId, int bOn, int bSend, uint8_t ucExtId)
{
    MVCW_STRM("IndicateAudioLevel");
    if (chn >= 0) {
        int r = m_voe->SetRTPAudioLevelIndicationStatus(chn, bOn != 0, ucExtId, bSend != 0);
        if (r != 0)
            return engineFail(iStrmId, "IndicateAudioLevel", "enleab audio level indication.", r);
    } else {
        info(iStrmId, "IndicateAudioLevel when suspended.");
    }
    // Reached by a suspended stream too, and by an open one just when the engine agreed.
    // ResumeStrm passes all three values back in.
    s->bAudioLvlEnable = static_cast<uint8_t>(bOn != 0);
    s->bAudioLvlSend = static_cast<uint8_t>(bSend != 0);
    s->ucAudioLvlExtId = ucExtId;
    return 0;
}

int MvcwVoiceEngine::ResetSsrcOnSeqWrap(uint32_t iStrmId, int bOn)
{
    ST_MVCW_STRM *s = Mvcw_StrmFromId(iStrmId);
    if (!s)
        return MVC_ERR_STRM_ID;
    if (s->iChnId < 0)
        return MVC_ERR_NO_CHANNEL;
    m_voe->ResetSsrcOnSeqWrap(s->iChnId, bOn != 0);
    return 0;
}

int MvcwVoiceEngine::RtcpAppSend(uint32_t iStrmId, uint8_t ucSubType, uint32_t dwName, const uint8_t *pucData,
                                 uint16_t wLen)
{
    MVCW_STRM("RtcpAppSend");
    if (chn < 0) {
        err(iStrmId, ZOS_LOG_LEVEL_WARN, "RtcpAppSend not send when suspended.");
        return MVC_ERR_NO_CHANNEL;
    }
    int r = m_voe->SendApplicationDefinedRTCPPacket(chn, ucSubType, dwName, reinterpret_cast<const char *>(pucData),
                                                    wLen);
    return r ? engineFail(iStrmId, "RtcpAppSend", "SendApplicationDefinedRTCPPacket", r) : 0;
}

int MvcwVoiceEngine::RtcpSetSDESName(uint32_t iStrmId, const uint8_t *pucName, uint8_t ucLen)
{
    MVCW_STRM("RtcpSetSDESName");
    if (chn < 0) {
        err(iStrmId, ZOS_LOG_LEVEL_WARN, "RtcpSetSDESName not set when suspended.");
        return MVC_ERR_NO_CHANNEL;
    }
    int r = m_voe->SetRTCPName(chn, pucName, ucLen);
    return r ? engineFail(iStrmId, "RtcpSetSDESName", "SetRTCPName", r) : 0;
}

int MvcwVoiceEngine::TosSetSend(uint32_t iStrmId, uint32_t dwTos)
{
    MVCW_STRM("TosSetSend");
    if (chn < 0) {
        s->dwTos = dwTos;
        info(iStrmId, "TosSetSend when suspended.");
        return 0;
    }
    int r = m_voe->SetSendTOS(chn, static_cast<int>(dwTos), -1, false);
    if (r != 0)
        return engineFail(iStrmId, "TosSetSend", "SetSendTOS", r);
    s->dwTos = dwTos;
    return 0;
}

int MvcwVoiceEngine::TosGetSend(uint32_t iStrmId, uint32_t *pdwTos)
{
    MVCW_STRM("TosGetSend");
    if (chn < 0) {
        err(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s invalid channel id.", "TosGetSend");
        return MVC_ERR_NO_CHANNEL;
    }
    int dscp = 0, prio = 0;
    bool sso = false;
    int r = m_voe->GetSendTOS(chn, dscp, prio, sso);
    if (r != 0)
        return engineFail(iStrmId, "TosGetSend", "GetSendTOS", r);
    *pdwTos = static_cast<uint32_t>(dscp);
    return 0;
}

int MvcwVoiceEngine::TptSetLimit(uint32_t iStrmId, const uint32_t adwLimit[7])
{
    MVCW_STRM("TptSetLimit");
    if (!adwLimit)
        return MVC_ERR_PARM;
    // Works on a copy because ResumeStrm passes the record's own array. Copying that onto itself
    // with memcpy is undefined, as source and target would overlap.
    uint32_t v[7];
    std::memcpy(v, adwLimit, sizeof(v));
    if (chn < 0) {
        std::memcpy(s->adwLimit, v, sizeof(v));
        info(iStrmId, "TptSetLimit when suspended.");
        return 0;
    }
    int r = m_voe->SetLimit(chn, static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                            static_cast<int>(v[3]), static_cast<int>(v[4]), static_cast<int>(v[5]),
                            static_cast<int>(v[6]));
    if (r != 0)
        return engineFail(iStrmId, "TptSetLimit", "SetLimit.", r);
    std::memcpy(s->adwLimit, v, sizeof(v));
    return 0;
}

int MvcwVoiceEngine::TptSendData(uint32_t iStrmId, const uint8_t *pucData, int *piLen, const char *pcIp,
                                 uint16_t wPort, int bRtp)
{
    if (!Mvcw_CheckIpString(pcIp)) {
        err(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s invalid IP string<%s>", "TptSendData", pcIp ? pcIp : "null");
        return MVC_ERR_PARM;
    }
    MVCW_STRM("TptSendData");
    if (chn < 0) {
        err(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s invalid channel id.", "TptSendData");
        return MVC_ERR_NO_CHANNEL;
    }
    if (!pucData || !piLen || *piLen <= 0)
        return MVC_ERR_PARM;
    // *piLen is the length to send on entry and the bytes really sent on return; it changes just
    // on success. The engine's flag asks for RTCP, hence the inverted bRtp.
    int sent = 0;
    int r = m_voe->SendUDPPacket(chn, pucData, static_cast<unsigned>(*piLen), sent, !bRtp, wPort, pcIp);
    if (r != 0)
        return engineFail(iStrmId, "TptSendData", "SendUDPPacket", r);
    *piLen = sent;
    return 0;
}

int MvcwVoiceEngine::TptRecvData(uint32_t iStrmId, const uint8_t *pucData, int iLen)
{
    MVCW_STRM("TptRecvData");
    if (chn < 0) {
        err(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s invalid channel id.", "TptRecvData");
        return MVC_ERR_NO_CHANNEL;
    }
    if (!pucData || iLen <= 0)
        return MVC_ERR_PARM;
    // The way in for packets that the application received itself, the counterpart to the send
    // callbacks of an external stream.
    int r = m_voe->ReceivedRTPPacket(chn, pucData, static_cast<unsigned>(iLen));
    return r ? engineFail(iStrmId, "TptRecvData", "ReceivedRTPPacket", r) : 0;
}

int MvcwVoiceEngine::RtcpGetSta(uint32_t iStrmId, uint32_t *pdwFractionPct, uint32_t *pdwCumLost,
                                uint32_t *pdwLossPct, uint32_t *pdwExtMax, uint32_t *pdwJitterMs, int32_t *piRttMs,
                                uint32_t *pdwBytesSent, uint32_t *pdwPktsSent, uint32_t *pdwBytesRecv,
                                uint32_t *pdwPktsRecv)
{
    static const char F[] = "RtcpGetSta";
    MVCW_STRM(F);
    if (chn < 0) {
        err(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s invalid channel id.", F);
        return MVC_ERR_NO_CHANNEL;
    }
    // All ten outputs are required and checked before the engine is asked. They are written after
    // both queries, so a failure leaves the caller's variables untouched.
    if (!pdwFractionPct || !pdwCumLost || !pdwLossPct || !pdwExtMax || !pdwJitterMs || !piRttMs || !pdwBytesSent ||
        !pdwPktsSent || !pdwBytesRecv || !pdwPktsRecv) {
        err(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s null output.", F);
        return MVC_ERR_PARM;
    }
    unsigned short fraction = 0;
    unsigned cumLost = 0, lossPct = 0, extMax = 0, jitter = 0;
    int rtt = 0;
    MVCW_TRY(iStrmId, F, "GetSentRTCPStatistics",
             m_voe->GetSentRTCPStatistics(chn, fraction, cumLost, lossPct, extMax, jitter, rtt));
    ruvedor::CallStatistics call{};
    MVCW_TRY(iStrmId, F, "GetRTCPStatistics", m_voe->GetRTCPStatistics(chn, call));
    ruvedor::CodecInst ci{};
    m_voe->GetSendCodec(chn, ci);
    // The engine gives jitter in ticks of the codec's clock, so milliseconds need that clock: 160
    // ticks at 8000 Hz are 20 ms. The product is formed in 64 bits so that it does not overflow,
    // and a clock of 0 gives 0. The loss fraction counts in 256ths: 64 becomes 25 percent.
    const int clock = Mvcw_JitterClock(ci);
    *pdwFractionPct = fraction * 100u / 256u;
    *pdwCumLost = cumLost;
    *pdwLossPct = lossPct;
    *pdwExtMax = extMax;
    *pdwJitterMs = clock > 0 ? static_cast<uint32_t>(uint64_t{jitter} * 1000u / static_cast<uint32_t>(clock)) : 0;
    *piRttMs = rtt;
    *pdwBytesSent = static_cast<uint32_t>(call.bytesSent);
    *pdwPktsSent = static_cast<uint32_t>(call.packetsSent);
    *pdwBytesRecv = static_cast<uint32_t>(call.bytesReceived);
    *pdwPktsRecv = static_cast<uint32_t>(call.packetsReceived);
    return 0;
}

int MvcwVoiceEngine::SetPttExt(uint32_t iStrmId, int bOn)
{
    static const char F[] = "SetPttExt";
    MVCW_STRM(F);
    // Without a channel the engine is asked for channel -1 and refuses.
    MVCW_TRY(iStrmId, F, "for ptt extension.", m_voe->SetPttHeaderExtension(chn, bOn != 0));
    return 0;
}

int MvcwVoiceEngine::SetPttExtParams(uint32_t iStrmId, int bFlag, const ST_MVC_PTT *pstPtt, uint16_t wValue)
{
    static const char F[] = "SetPttExtParams";
    MVCW_STRM(F);
    if (!pstPtt) {
        err(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s null parameters.", F);
        return MVC_ERR_PARM;
    }
    MVCW_TRY(iStrmId, F, "for set ptt extension params.",
             m_voe->SetPttParams(chn, pstPtt->ptt_type, pstPtt->squ, pstPtt->id, pstPtt->pm, pstPtt->ptts,
                                 pstPtt->sct, bFlag != 0, static_cast<uint16_t>(pstPtt->extension_data), wValue));
    return 0;
}

int MvcwVoiceEngine::DtmfSend(uint32_t iStrmId, uint8_t ucEvent, int iLen, int bInband)
{
    MVCW_STRM("DtmfSend");
    if (chn < 0) {
        // Stored unchecked; the range test below happens when ResumeStrm sends the tone.
        s->ucDtmfEvnt = ucEvent;
        s->dwDtmfLen = static_cast<uint32_t>(iLen);
        s->bDtmfInband = bInband != 0;
        info(iStrmId, "DtmfSend when suspended.");
        return 0;
    }
    // In-band tones exist for the 16 keys 0 to 15. Out of band the whole byte is allowed, so that
    // limit can't be exceeded.
    if (ucEvent > (bInband ? 15 : 255)) {
        err(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s invalid event type.", "DtmfSend");
        return MVC_ERR_PARM;
    }
    info(iStrmId, "%s dtmf[%d] len[%u] inband[%d].", "DtmfSend", ucEvent, static_cast<unsigned>(iLen), bInband);
    // The engine plays 80 more than the caller asked for, so 160 becomes 240. The record keeps the
    // caller's length, or the addition would be made twice on a resume.
    int r = m_voe->SendTelephoneEvent(chn, ucEvent, !bInband, iLen + 80, 10);
    if (r != 0)
        return engineFail(iStrmId, "DtmfSend", "send telephone event.", r);
    s->ucDtmfEvnt = ucEvent;
    s->dwDtmfLen = static_cast<uint32_t>(iLen);
    s->bDtmfInband = bInband != 0;
    return 0;
}

void MvcwVoiceEngine::applyDetection(ST_MVCW_STRM *s)
{
    const int chn = s->iChnId;
    // The old registration goes first, so the new mode replaces it. With both flags off none
    // follows, and detection ends.
    m_voe->DeRegisterTelephoneEventDetection(chn);
    if (s->bInbandDetect && s->bTelEvnt)
        m_voe->RegisterTelephoneEventDetection(chn, ruvedor::kInAndOutOfBand, *this);
    else if (s->bInbandDetect)
        m_voe->RegisterTelephoneEventDetection(chn, ruvedor::kInBand, *this);
    else if (s->bTelEvnt)
        m_voe->RegisterTelephoneEventDetection(chn, ruvedor::kOutOfBand, *this);
}

int MvcwVoiceEngine::DtmfEnableInbandDetection(uint32_t iStrmId, int bOn)
{
    MVCW_STRM("DtmfEnableInbandDetection");
    // The flag is kept for a suspended stream, and ResumeStrm calls applyDetection itself.
    s->bInbandDetect = bOn != 0;
    if (chn >= 0)
        applyDetection(s);
    return 0;
}

int MvcwVoiceEngine::DtmfSetFeedback(int bOn, int bDirect)
{
    return m_voe->SetDtmfFeedbackStatus(bOn != 0, bDirect != 0);
}

/* ---- Encryption layers ---- */

int MvcwVoiceEngine::EncrypInit(uint32_t iStrmId, int iLayer, void *pCookie, PFN_MMESRTPPROTECT pfnEncrypt,
                                PFN_MMESRTPUNPROTECT pfnDecrypt, PFN_MMESRTPPROTECT pfnEncryptRtcp,
                                PFN_MMESRTPUNPROTECT pfnDecryptRtcp)
{
    // Stores the four functions of a layer and nothing more. The layer works once EncryptEnable
    // switches it on.
    return Mvcw_StoreEncLayer(iStrmId, iLayer, pCookie, pfnEncrypt, pfnDecrypt, pfnEncryptRtcp, pfnDecryptRtcp);
}

int MvcwVoiceEngine::EncryptEnable(uint32_t iStrmId, int iLayer, int bOn)
{
    if (!Mvcw_LocateMgr())
        return MVC_ERR_NO_ENV;
    ST_MVCW_STRM *s = Mvcw_StrmFromId(iStrmId);
    if (!s)
        return MVC_ERR_STRM_ID;
    if (iLayer < 0 || iLayer >= MVCW_ENC_LAYERS)
        return MVC_ERR_PARM;
    uint32_t &flag = s->astEncLayer[iLayer].bEnable;
    if (s->iChnId < 0) {
        flag = bOn ? 1 : 0;
        info(iStrmId, "EncryptEnable when suspended.");
        return 0;
    }
    // The engine's hook is tied to the first layer going on and the last one going off. With layer
    // 0 on, switching layer 1 on finds a layer both before and after, so the engine is not called.
    bool before = anyLayer(s);
    uint32_t old = flag;
    {
        // chain and unchain read the flags under the shared lock on the engine's side. The lock
        // ends before the engine is called below, because an engine call that waits for a running
        // encrypt would otherwise block with it.
        std::unique_lock<std::shared_mutex> l(Mvcw_RegistryLock());
        flag = bOn ? 1 : 0;
    }
    bool now = anyLayer(s);
    int r = 0;
    const char *step = nullptr;
    if (now && !before) {
        r = m_voe->RegisterExternalEncryption(s->iChnId, *this);
        step = "RegisterExternalEncryption.";
    } else if (!now && before) {
        r = m_voe->DeRegisterExternalEncryption(s->iChnId);
        step = "DeRegisterExternalEncryption.";
    }
    if (r != 0) {
        // The flag goes back: a layer believed on must really be on.
        std::unique_lock<std::shared_mutex> l(Mvcw_RegistryLock());
        flag = old;
        // Released before engineFail, which calls the engine for its last error.
        l.unlock();
        return engineFail(iStrmId, "EncryptEnable", step, r);
    }
    return 0;
}

// Outgoing: layers 2, 1, 0 (mme/mme_enc_chain.h); a result over 1500 bytes
// is dropped with a warning.
void MvcwVoiceEngine::chain(int channel, bool bRtcp, unsigned char *in, unsigned char *out, int len, int *outLen)
{
    // Held until the layers are done: the record, its keys and its buffers must not go away while
    // a packet passes through them. A layer function must therefore not change the stream's
    // registry entry.
    std::shared_lock<std::shared_mutex> l(Mvcw_RegistryLock());
    ST_MVCW_STRM *s = Mvcw_StrmFromChannel(channel);
    if (!s || !outLen)
        return;
    // RTP and RTCP have buffers of their own, and so have the two directions, so work on one kind
    // of packet does not overwrite another.
    int over = Mme_EncChainOut(s->dwId, s->astEncLayer, bRtcp, bRtcp ? &s->pcRtcpEncBuf : &s->pcEncBuf, in, out,
                               MVCW_ENC_BUF_LEN, len, outLen);
    if (over)
        err(s->dwId, ZOS_LOG_LEVEL_WARN, "%s protected packet of %d bytes dropped.", "encrypt", over);
}

// Incoming: layers 0, 1, 2.
void MvcwVoiceEngine::unchain(int channel, bool bRtcp, unsigned char *in, unsigned char *out, int len, int *outLen,
                              const char *ip, uint16_t port)
{
    // Same locking as in chain. An unknown channel leaves *outLen as the engine set it.
    std::shared_lock<std::shared_mutex> l(Mvcw_RegistryLock());
    ST_MVCW_STRM *s = Mvcw_StrmFromChannel(channel);
    if (!s || !outLen)
        return;
    Mme_EncChainIn(s->dwId, s->astEncLayer, bRtcp, bRtcp ? &s->pcRtcpDecBuf : &s->pcDecBuf, in, out,
                   MVCW_ENC_BUF_LEN, len, outLen, ip, port);
}

void MvcwVoiceEngine::encrypt(int channel, unsigned char *in, unsigned char *out, int len, int *outLen)
{
    // The four hooks of the engine differ in direction and kind of packet; they lead to chain and
    // unchain with a flag for RTCP.
    chain(channel, false, in, out, len, outLen);
}

void MvcwVoiceEngine::encrypt_rtcp(int channel, unsigned char *in, unsigned char *out, int len, int *outLen)
{
    chain(channel, true, in, out, len, outLen);
}

void MvcwVoiceEngine::decrypt(int channel, unsigned char *in, unsigned char *out, int len, int *outLen,
                              const char *ip, uint16_t port)
{
    unchain(channel, false, in, out, len, outLen, ip, port);
}

void MvcwVoiceEngine::decrypt_rtcp(int channel, unsigned char *in, unsigned char *out, int len, int *outLen,
                                   const char *ip, uint16_t port)
{
    unchain(channel, true, in, out, len, outLen, ip, port);
}

/* ---- External transport ---- */

// The engine hands its transport the channel's full id: the engine
// instance in the high 16 bits, the channel in the low ones.
static int transportChannel(int id)
{
    // For example 0x00020005 is channel 5 of instance 2. The registry knows the bare channel, so
    // the lookup would fail with the full id.
    return id & 0xFFFF;
}

int MvcwVoiceEngine::SendPacket(int channel, const void *data, int len, uint32_t attr1, uint32_t attr2)
{
    std::shared_lock<std::shared_mutex> l(Mvcw_RegistryLock());
    ST_MVCW_STRM *s = Mvcw_StrmFromChannel(transportChannel(channel));
    if (!s)
        return 0;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    int r;
    // A stream has one of the three callbacks, set when it was opened. The 1 passed along marks
    // RTP, and SendRTCPPacket passes 0.
    if (s->pfnSendE)
        r = s->pfnSendE(s->dwId, s->pSendCookie, p, len, 1);
    else if (s->pfnSendEL)
        r = s->pfnSendEL(s->dwId, s->pSendCookie, p, len, 1, attr1);
    else if (s->pfnSendEN) {
        r = s->pfnSendEN(s->dwId, s->pSendCookie, p, len, attr2, 1);
        // This form keeps its own count of bytes and packets, and just of those the callback
        // accepted.
        if (r == 0) {
            s->dwEnSentBytes += static_cast<uint32_t>(len);
            s->dwEnSentPkts++;
        }
    } else
        return 0;
    // The callback answers 0 for success, while the engine expects the number of bytes sent, so
    // the meaning is turned round here: 0 tells the engine that nothing went out.
    return r == 0 ? len : 0;
}

int MvcwVoiceEngine::SendRTCPPacket(int channel, const void *data, int len)
{
    std::shared_lock<std::shared_mutex> l(Mvcw_RegistryLock());
    ST_MVCW_STRM *s = Mvcw_StrmFromChannel(transportChannel(channel));
    if (!s)
        return 0;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    // RTCP goes to the first two callback forms. An EN stream has no way for it, and 0 is
    // returned.
    if (s->pfnSendE && s->pfnSendE(s->dwId, s->pSendCookie, p, len, 0) == 0)
        return len;
    // 255 fills the place where SendPacket passes an attribute of the RTP packet.
    if (s->pfnSendEL && s->pfnSendEL(s->dwId, s->pSendCookie, p, len, 0, 255) == 0)
        return len;
    return 0;
}

/* ---- Notices that become task messages ---- */

void MvcwVoiceEngine::CallbackOnError(int channel, int code)
{
    uint32_t type;
    // Translates the engine's numbers into events of the task. Codes without an entry are dropped,
    // so a new notice needs a line here to become visible.
    switch (code) {
    case 23035: type = MVC_EVNT_RTP_TIMEOUT; break;
    case 23041: type = MVC_EVNT_ATTENUATE_BEGIN; break;
    case 23042: type = MVC_EVNT_ATTENUATE_END; break;
    case 23081: type = MVC_EVNT_FIRST_RECV; break;
    case 23082: type = MVC_EVNT_RECV_RESTARTED; break;
    case 23113: type = MVC_EVNT_RTCP_TIMEOUT; break;
    case 23319: type = MVC_EVNT_PLAY_ERROR; break;
    case 23320: type = MVC_EVNT_REC_ERROR; break;
    default: return;
    }
    // Type, size in bytes and channel: three numbers of 4 bytes make the 12. The third is the
    // engine's channel and not the stream id.
    int32_t m[3] = {static_cast<int32_t>(type), 12, channel};
    post(type, 0, m, sizeof(m));
}

void MvcwVoiceEngine::AudioRecvDiscontinuity(int channel, int value)
{
    int32_t m[4] = {MVC_EVNT_RECV_DISCONT, 16, channel, value};
    post(MVC_EVNT_RECV_DISCONT, 0, m, sizeof(m));
}

void MvcwVoiceEngine::OnApplicationDataReceived(int channel, uint8_t subType, uint32_t name, const uint8_t *data,
                                                uint16_t len)
{
    // Header and data share one block, so a single free releases both. The length varies, which is
    // why this event travels as a heap block and not as a message of fixed size.
    size_t size = sizeof(ST_MVC_EVNT_APP) + len;
    auto *e = static_cast<ST_MVC_EVNT_APP *>(std::calloc(1, size));
    if (!e)
        return;
    e->stHdr.iStrmId = channel;
    e->ucSubType = subType;
    e->wDataLen = len;
    e->dwName = name;
    // Without data pucData stays null from calloc. Otherwise it points into the same block, so it
    // is valid just as long as the event itself.
    if (len && data) {
        std::memcpy(e->aucData, data, len);
        e->pucData = e->aucData;
    }
    // The block passes to post, which frees it if the message can't be sent.
    post(MVC_EVNT_RTCP_APP, reinterpret_cast<size_t>(e), nullptr, 0);
}

void MvcwVoiceEngine::OnSDESNameReceived(int channel, const uint8_t *name, uint8_t len)
{
    ST_MVC_EVNT_SDES e{};
    e.stHdr = {MVC_EVNT_SDES_NAME, 268, channel};
    // The length travels with the name, so a receiver does not have to rely on a terminator.
    e.ucNameLen = len;
    if (name)
        std::memcpy(e.acName, name, len);
    post(MVC_EVNT_SDES_NAME, 0, &e, sizeof(e));
}

void MvcwVoiceEngine::OnPttParamsReceived(int channel, uint8_t ptt_type, uint8_t squ, uint8_t id, uint8_t pm,
                                          uint8_t ptts, uint8_t sct, uint16_t value)
{
    ST_MVC_EVNT_PTT e{};
    e.stHdr = {MVC_EVNT_PTT_PARM, 24, channel};
    // The order of the six values is the message's format; a receiver can tell them apart by
    // position alone.
    const uint8_t v[6] = {ptt_type, squ, id, pm, ptts, sct};
    std::memcpy(e.aucValue, v, sizeof(v));
    e.dwValue = value;
    post(MVC_EVNT_PTT_PARM, 0, &e, sizeof(e));
}

void MvcwVoiceEngine::OnReceivedTelephoneEventInband(int channel, int event, bool end)
{
    // The last value tells the two sources apart: 1 for a tone heard in the audio, 0 for an event
    // that came as its own packet.
    ST_MVC_EVNT_DTMF e{{MVC_EVNT_DTMF, 24, channel}, event, end, 1};
    post(MVC_EVNT_DTMF, 0, &e, sizeof(e));
}

void MvcwVoiceEngine::OnReceivedTelephoneEventOutOfBand(int channel, int event, bool end)
{
    ST_MVC_EVNT_DTMF e{{MVC_EVNT_DTMF, 24, channel}, event, end, 0};
    post(MVC_EVNT_DTMF, 0, &e, sizeof(e));
}

/* ---- Trace ---- */

static void collect(uint32_t level, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    Zos_LogCollectLTSVVFStr(Zos_LogGetZosId(), MVC_LOG_NAME, level, 1, fmt, ap);
    va_end(ap);
}

void LogUploadZandrefig(int iLevel, const char *pcText)
{
    uint32_t level;
    // The levels are single bits, so a combined or unknown value matches no case and the line is
    // not collected.
    switch (iLevel) {
    case 1: level = ZOS_LOG_LEVEL_INFO; break;
    case 2: level = ZOS_LOG_LEVEL_WARN; break;
    case 4: level = ZOS_LOG_LEVEL_ERROR; break;
    case 8: level = ZOS_LOG_LEVEL_FATAL; break;
    default: return;
    }
    // A text above 1015 characters is dropped as a whole and not cut.
    if (!pcText || std::strlen(pcText) > 1015)
        return;
    collect(level, "code:B07\tcontent:%s", pcText);
}

void MvcwVoiceEngine::Print(ruvedor::TraceLevel level, const char *text, int len)
{
    if (!text || len < 0)
        return;
    // In debug printing the line also goes to the adapter's own log file. It is copied first
    // because data() of the string gives writable memory, which the engine's const text does not.
    if (Mme_CfgGetPrintDebug()) {
        std::string line(text, static_cast<size_t>(len));
        Mme_WriteLog(line.data(), len);
    }
    // Takes the text up to its terminator, while the copy above uses len.
    LogUploadZandrefig(static_cast<int>(level), text);
}

/* ---- Table slots ---- */

MvcwVoiceEngine *Mvcw_VoiceAdapter(int *piErr)
{
    ST_MVCW_ENV *env = Mvcw_LocateMgr();
    if (!env) {
        *piErr = MVC_ERR_NO_ENV;
        return nullptr;
    }
    // The manager holds the general engine type. The cast gives null both for no engine and for
    // one of another class, and either is answered as MVC_ERR_NO_ENGINE. *piErr is written on
    // failure alone, so a caller has to set it to 0 first.
    auto *a = dynamic_cast<MvcwVoiceEngine *>(env->pEngine);
    if (!a)
        *piErr = MVC_ERR_NO_ENGINE;
    return a;
}

namespace {

// The function table needs plain functions, so each slot finds the adapter anew and forwards to
// the method. The adapter can thus be missing or replaced between two calls, and the slot then
// returns the lookup's error.
#define MVCW_SLOT(Name, params, call)                                                                            \
    int Slot##Name params                                                                                         \
    {                                                                                                             \
        int e = 0;                                                                                                \
        MvcwVoiceEngine *a = Mvcw_VoiceAdapter(&e);                                                                         \
        return a ? a->call : e;                                                                                   \
    }

// The table's Open has no suspend argument and passes 0, so the channel is opened at once.
// SetRmtAddr passes 0 as RTCP port, which makes the method derive it. OpenEN and OpenEL reach
// their overloads through the type of the callback.
MVCW_SLOT(Open, (const char *ip, uint16_t port, uint32_t *id), Open(ip, port, 0, id))
MVCW_SLOT(OpenEN, (PFN_MVCSENDEN cb, void *c, int sus, uint32_t *id), Open(cb, c, sus, id))
MVCW_SLOT(OpenEL, (PFN_MVCSENDEL cb, void *c, int sus, uint32_t *id), Open(cb, c, sus, id))
MVCW_SLOT(Close, (uint32_t id), Close(id))
MVCW_SLOT(SetRmtAddr, (uint32_t id, const char *ip, uint16_t port), SetRmtAddr(id, ip, port, 0))
MVCW_SLOT(SetSendPayload, (uint32_t id, uint8_t pt), SetSendPayload(id, pt))
MVCW_SLOT(SetSend, (uint32_t id, int on), SetSend(id, on))
MVCW_SLOT(SetRecv, (uint32_t id, int on), SetRecv(id, on))
MVCW_SLOT(SetPlay, (uint32_t id, int on), SetPlay(id, on))
MVCW_SLOT(OutputSetMute, (uint32_t id, int on), OutputSetMute(id, on))
MVCW_SLOT(SetRec, (uint32_t id, int on), SetRec(id, on))
MVCW_SLOT(SetCdc, (uint32_t id, ST_MVC_CODEC *c), SetCdc(id, c))
MVCW_SLOT(GetCdc, (uint32_t id, const char *n, ST_MVC_CODEC *c), GetCdc(id, n, c))
MVCW_SLOT(RtcpEnable, (uint32_t id, int on), RtcpEnable(id, on))
MVCW_SLOT(RtcpEnableMux, (uint32_t id, int on), RtcpEnableMux(id, on))
MVCW_SLOT(ArsEnable, (uint32_t id, int on), ArsEnable(id, on))
MVCW_SLOT(RedEnable, (uint32_t id, int on, int pt), RedEnable(id, on, pt))
MVCW_SLOT(TptRecvData, (uint32_t id, const uint8_t *d, int n), TptRecvData(id, d, n))
MVCW_SLOT(IndicateAudioLevel, (uint32_t id, int on, int send, uint8_t ext), IndicateAudioLevel(id, on, send, ext))
MVCW_SLOT(TptEnableNack, (uint32_t id, int on), TptEnableNack(id, on))
MVCW_SLOT(DevSetInput, (const char *n), DevSetInput(n))
MVCW_SLOT(DevSetOutput, (const char *n), DevSetOutput(n))
MVCW_SLOT(DtmfSend, (uint32_t id, uint8_t ev, int len, int inband), DtmfSend(id, ev, len, inband))
MVCW_SLOT(DtmfEnableInbandDetection, (uint32_t id, int on), DtmfEnableInbandDetection(id, on))
MVCW_SLOT(JitbufSetParmX, (uint32_t id, int init, int max), JitbufSetParmX(id, init, max))
MVCW_SLOT(ResetSsrcOnSeqWrap, (uint32_t id, int on), ResetSsrcOnSeqWrap(id, on))
MVCW_SLOT(DspSetRxAnrEnable, (uint32_t id, int on), DspSetRxAnrEnable(id, on))
MVCW_SLOT(DspSetRxAgcEnable, (uint32_t id, int on), DspSetRxAgcEnable(id, on))
MVCW_SLOT(DspSetRxAgcTgt, (uint32_t id, uint32_t t), DspSetRxAgcTgt(id, t))
MVCW_SLOT(DspSetVadEnable, (uint32_t id, int on), DspSetVadEnable(id, on))
MVCW_SLOT(SpkSetScale, (uint32_t id, float f), SpkSetScale(id, f))
MVCW_SLOT(DspSetAgcEnable, (int on), DspSetAgcEnable(on))
MVCW_SLOT(DspSetAecEnable, (int on), DspSetAecEnable(on))
MVCW_SLOT(DspSetAecMode, (uint8_t m), DspSetAecMode(m))
MVCW_SLOT(DspSetAecInitSuppMode, (uint8_t m), DspSetAecInitSuppMode(m))
MVCW_SLOT(DspSetAecSelfCancellationMode, (uint8_t m), DspSetAecSelfCancellationMode(m))
MVCW_SLOT(DspSetAecSingletalkSuppMode, (uint8_t m), DspSetAecSingletalkSuppMode(m))
MVCW_SLOT(DspSetAnrEnable, (int on), DspSetAnrEnable(on))
MVCW_SLOT(DspSetAnrMode, (uint8_t m), DspSetAnrMode(m))
MVCW_SLOT(DspSetRxAnrMode, (uint32_t id, uint8_t m), DspSetRxAnrMode(id, m))
MVCW_SLOT(DspSetAgcMode, (uint8_t m), DspSetAgcMode(m))
MVCW_SLOT(DspSetAgcTgt, (uint32_t t), DspSetAgcTgt(t))
MVCW_SLOT(DspSetAgcGain, (uint32_t g), DspSetAgcGain(g))
MVCW_SLOT(DspSetSpkAgcGain, (uint32_t g), DspSetSpkAgcGain(g))
MVCW_SLOT(DspSetRxAgcMode, (uint32_t id, uint32_t m), DspSetRxAgcMode(id, m))
MVCW_SLOT(DspSetVadMode, (uint32_t id, uint8_t m), DspSetVadMode(id, m))
MVCW_SLOT(EnableExtApm, (int on), EnableExtApm(on))
MVCW_SLOT(SpkGetLv, (uint32_t id, uint32_t *lv), SpkGetLv(id, lv))
MVCW_SLOT(MicGetLv, (uint32_t * lv), MicGetLv(lv))
MVCW_SLOT(SetPlayoutFilter, (uint32_t id, PFN_MVCFILTER f, unsigned long c), SetPlayoutFilter(id, f, c))
MVCW_SLOT(SetRecordFilter, (uint32_t id, PFN_MVCFILTER f, unsigned long c), SetRecordFilter(id, f, c))
MVCW_SLOT(SetAudioPlayMark, (uint32_t id, int on, const struct tagMVC_AUDIO_PLAY_MARK *m, int n),
          SetAudioPlayMark(id, on, m, n))
MVCW_SLOT(RecRegisterGeneralProcessObserver, (uint32_t id, int x, int y, int z, int f1, int f2),
          RecRegisterGeneralProcessObserver(id, x, y, z, f1, f2))
MVCW_SLOT(RecDeRegisterGeneralProcessObserver, (uint32_t id, int f), RecDeRegisterGeneralProcessObserver(id, f))
MVCW_SLOT(MediaSelfHelpCaptStop, (), MediaSelfHelpCaptStop())
MVCW_SLOT(SndPlayStartX, (const char *n, uint8_t t, int len, int loop, int start, int stop),
          SndPlayStartX(n, t, len, loop, start, stop))
MVCW_SLOT(SndPlayStop, (), SndPlayStop())
MVCW_SLOT(SndPlaySetSpeed, (float f), SndPlaySetSpeed(f))
MVCW_SLOT(SndSendStartX,
          (uint32_t id, const char *n, uint8_t t, int len, int loop, int mix, uint32_t start, uint32_t stop),
          SndSendStartX(id, n, t, len, loop, mix, start, stop))
MVCW_SLOT(SndSendStop, (uint32_t id), SndSendStop(id))
MVCW_SLOT(SndSendSuspend, (uint32_t id, int on), SndSendSuspend(id, on))
MVCW_SLOT(SndSendSetSpeed, (uint32_t id, float f), SndSendSetSpeed(id, f))
MVCW_SLOT(SndSendStartXX, (uint32_t id, const char *n, uint8_t t, int loop), SndSendStartXX(id, n, t, loop))
MVCW_SLOT(GetSendFilePosition, (uint32_t id, uint32_t *ms), GetSendFilePosition(id, ms))
MVCW_SLOT(RecPlayStart, (uint32_t id, const char *n, uint8_t t), RecPlayStart(id, n, t))
MVCW_SLOT(RecPlayStop, (uint32_t id), RecPlayStop(id))
MVCW_SLOT(RecCallStart, (uint32_t id, const char *n, uint8_t t), RecCallStart(id, n, t))
MVCW_SLOT(RecCallStop, (uint32_t id), RecCallStop(id))
MVCW_SLOT(TptSetLimit, (uint32_t id, const uint32_t *v), TptSetLimit(id, v))
MVCW_SLOT(RtcpGetSta,
          (uint32_t id, uint32_t *fl, uint32_t *cl, uint32_t *lr, uint32_t *em, uint32_t *j, int32_t *rtt, uint32_t *bs,
           uint32_t *ps, uint32_t *br, uint32_t *pr),
          RtcpGetSta(id, fl, cl, lr, em, j, rtt, bs, ps, br, pr))
MVCW_SLOT(SetPttExt, (uint32_t id, int on), SetPttExt(id, on))
MVCW_SLOT(SetPttExtParams, (uint32_t id, int flag, const ST_MVC_PTT *p, uint16_t v), SetPttExtParams(id, flag, p, v))
MVCW_SLOT(TonePlay, (uint8_t tone, uint32_t len), TonePlay(tone, len))
MVCW_SLOT(ToneStop, (), ToneStop())
MVCW_SLOT(FileGetInfo, (const char *n, uint8_t t, uint32_t *ms), FileGetInfo(n, t, ms))
MVCW_SLOT(SndPlayRtpFileStart, (uint32_t id, const char *n), SndPlayRtpFileStart(id, n))
MVCW_SLOT(SndPlayRtpFileStop, (uint32_t id), SndPlayRtpFileStop(id))
MVCW_SLOT(SndPlayRtpFilePause, (uint32_t id, int on), SndPlayRtpFilePause(id, on))
MVCW_SLOT(SndPlaySetVolume, (float f), SndPlaySetVolume(f))
MVCW_SLOT(SndPlaySuspend, (int on), SndPlaySuspend(on))
MVCW_SLOT(GetSndPlayPosition, (uint32_t *ms), GetSndPlayPosition(ms))
MVCW_SLOT(SndPlayStartByType, (const char *n, uint8_t t, uint32_t len, int loop, uint32_t kind),
          SndPlayStartByType(n, t, len, loop, kind))
MVCW_SLOT(SndPlayStopByType, (int32_t kind), SndPlayStopByType(kind))
MVCW_SLOT(SndSendAndPlayStart, (uint32_t id, const char *n, uint8_t t, int loop, int mix),
          SndSendAndPlayStart(id, n, t, loop, mix))
MVCW_SLOT(SndSendAndPlayStop, (uint32_t id), SndSendAndPlayStop(id))
MVCW_SLOT(SndSendAndPlaySuspend, (uint32_t id, int on), SndSendAndPlaySuspend(id, on))
MVCW_SLOT(SetSndSendAndPlaySpeed, (uint32_t id, float f), SetSndSendAndPlaySpeed(id, f))
MVCW_SLOT(GetSndSendAndPlayPosition, (uint32_t id, uint32_t *ms), GetSndSendAndPlayPosition(id, ms))
MVCW_SLOT(RecRtpStart, (uint32_t id, const char *n, int dir), RecRtpStart(id, n, dir))
MVCW_SLOT(RecRtpStop, (uint32_t id, int dir), RecRtpStop(id, dir))
MVCW_SLOT(RecMicStart, (const char *n, uint8_t t), RecMicStart(n, t))
MVCW_SLOT(RecMicStop, (), RecMicStop())
MVCW_SLOT(RecSndStartX, (uint32_t id, unsigned long c, int kind, PFN_MVCRECWRITE w), RecSndStartX(id, c, kind, w))
MVCW_SLOT(RecSndStop, (uint32_t id), RecSndStop(id))
MVCW_SLOT(ConvertFileX, (const char *src, uint8_t st, const char *dst, uint8_t dt), ConvertFileX(src, st, dst, dt))
#undef MVCW_SLOT

// Needs no adapter: a folder's canonical WAV files repaired.
int SlotFileRecover(const char *pcPath)
{
    return Mvcw_LocateMgr() ? Mvcw_FileRecover(pcPath) : MVC_ERR_NO_ENV;
}

} // namespace

void Mvcw_InitEngineSlots(ST_MVC_FUNC_TBL *t)
{
    // Fills the table that the interface calls through. Slot signatures must match the field
    // types, which the compiler checks; two slots of equal type can still be mixed up without a
    // message. t has to point to a table, as it is not tested.
    t->pfnOpen = SlotOpen;
    t->pfnOpenEN = SlotOpenEN;
    t->pfnOpenEL = SlotOpenEL;
    t->pfnClose = SlotClose;
    // The statistics slots are filled elsewhere. Should that call set a slot that is also assigned
    // further down, the later assignment wins.
    Mvcw_InitStatSlots(t);
    t->pfnSetRmtAddr = SlotSetRmtAddr;
    t->pfnSetSendPayload = SlotSetSendPayload;
    t->pfnSetSend = SlotSetSend;
    t->pfnSetRecv = SlotSetRecv;
    t->pfnSetPlay = SlotSetPlay;
    t->pfnOutputSetMute = SlotOutputSetMute;
    t->pfnSetRec = SlotSetRec;
    t->pfnSetCdc = SlotSetCdc;
    t->pfnGetCdc = SlotGetCdc;
    t->pfnRtcpEnable = SlotRtcpEnable;
    t->pfnRtcpEnableMux = SlotRtcpEnableMux;
    t->pfnArsEnable = SlotArsEnable;
    t->pfnRedEnable = SlotRedEnable;
    t->pfnTptSetLimit = SlotTptSetLimit;
    t->pfnTptRecvData = SlotTptRecvData;
    t->pfnIndicateAudioLevel = SlotIndicateAudioLevel;
    t->pfnTptEnableNack = SlotTptEnableNack;
    t->pfnDevSetInput = SlotDevSetInput;
    t->pfnDevSetOutput = SlotDevSetOutput;
    t->pfnDtmfSend = SlotDtmfSend;
    t->pfnDtmfEnableInbandDetection = SlotDtmfEnableInbandDetection;
    t->pfnJitbufSetParmX = SlotJitbufSetParmX;
    t->pfnResetSsrcOnSeqWrap = SlotResetSsrcOnSeqWrap;
    // The slots for processing per stream take an id and work on a suspended stream too, by
    // storing. The ones without an id act on the whole adapter.
    t->pfnDspSetRxAnrEnable = SlotDspSetRxAnrEnable;
    t->pfnDspSetRxAgcEnable = SlotDspSetRxAgcEnable;
    t->pfnDspSetRxAgcTgt = SlotDspSetRxAgcTgt;
    t->pfnDspSetVadEnable = SlotDspSetVadEnable;
    t->pfnSpkSetScale = SlotSpkSetScale;
    t->pfnDspSetAgcEnable = SlotDspSetAgcEnable;
    t->pfnDspSetAecEnable = SlotDspSetAecEnable;
    t->pfnDspSetAecMode = SlotDspSetAecMode;
    t->pfnDspSetAecInitSuppMode = SlotDspSetAecInitSuppMode;
    t->pfnDspSetAecSelfCancellationMode = SlotDspSetAecSelfCancellationMode;
    t->pfnDspSetAecSingletalkSuppMode = SlotDspSetAecSingletalkSuppMode;
    t->pfnDspSetAnrEnable = SlotDspSetAnrEnable;
    t->pfnDspSetAnrMode = SlotDspSetAnrMode;
    t->pfnDspSetRxAnrMode = SlotDspSetRxAnrMode;
    t->pfnDspSetAgcMode = SlotDspSetAgcMode;
    t->pfnDspSetAgcTgt = SlotDspSetAgcTgt;
    t->pfnDspSetAgcGain = SlotDspSetAgcGain;
    t->pfnDspSetSpkAgcGain = SlotDspSetSpkAgcGain;
    t->pfnDspSetRxAgcMode = SlotDspSetRxAgcMode;
    t->pfnDspSetVadMode = SlotDspSetVadMode;
    t->pfnEnableExtApm = SlotEnableExtApm;
    t->pfnSpkGetLv = SlotSpkGetLv;
    t->pfnMicGetLv = SlotMicGetLv;
    t->pfnSetPlayoutFilter = SlotSetPlayoutFilter;
    t->pfnSetRecordFilter = SlotSetRecordFilter;
    t->pfnSetAudioPlayMark = SlotSetAudioPlayMark;
    t->pfnRecRegisterGeneralProcessObserver = SlotRecRegisterGeneralProcessObserver;
    t->pfnRecDeRegisterGeneralProcessObserver = SlotRecDeRegisterGeneralProcessObserver;
    // The capture can be stopped through the table, while this function sets no slot for starting
    // it.
    t->pfnMediaSelfHelpCaptStop = SlotMediaSelfHelpCaptStop;
    t->pfnSndPlayStartX = SlotSndPlayStartX;
    t->pfnSndPlayStop = SlotSndPlayStop;
    t->pfnSndPlaySetSpeed = SlotSndPlaySetSpeed;
    t->pfnSndSendStartX = SlotSndSendStartX;
    t->pfnSndSendStop = SlotSndSendStop;
    t->pfnSndSendSuspend = SlotSndSendSuspend;
    t->pfnSndSendSetSpeed = SlotSndSendSetSpeed;
    t->pfnSndSendStartXX = SlotSndSendStartXX;
    t->pfnGetSendFilePosition = SlotGetSendFilePosition;
    t->pfnRecPlayStart = SlotRecPlayStart;
    t->pfnRecPlayStop = SlotRecPlayStop;
    t->pfnRecCallStart = SlotRecCallStart;
    t->pfnRecCallStop = SlotRecCallStop;
    t->pfnRtcpGetSta = SlotRtcpGetSta;
    t->pfnSetPttExt = SlotSetPttExt;
    t->pfnSetPttExtParams = SlotSetPttExtParams;
    t->pfnTonePlay = SlotTonePlay;
    t->pfnToneStop = SlotToneStop;
    t->pfnFileGetInfo = SlotFileGetInfo;
    t->pfnSndPlayRtpFileStart = SlotSndPlayRtpFileStart;
    t->pfnSndPlayRtpFileStop = SlotSndPlayRtpFileStop;
    t->pfnSndPlayRtpFilePause = SlotSndPlayRtpFilePause;
    t->pfnSndPlaySetVolume = SlotSndPlaySetVolume;
    t->pfnSndPlaySuspend = SlotSndPlaySuspend;
    t->pfnGetSndPlayPosition = SlotGetSndPlayPosition;
    t->pfnSndPlayStartByType = SlotSndPlayStartByType;
    t->pfnSndPlayStopByType = SlotSndPlayStopByType;
    t->pfnSndSendAndPlayStart = SlotSndSendAndPlayStart;
    t->pfnSndSendAndPlayStop = SlotSndSendAndPlayStop;
    t->pfnSndSendAndPlaySuspend = SlotSndSendAndPlaySuspend;
    t->pfnSetSndSendAndPlaySpeed = SlotSetSndSendAndPlaySpeed;
    t->pfnGetSndSendAndPlayPosition = SlotGetSndSendAndPlayPosition;
    t->pfnRecRtpStart = SlotRecRtpStart;
    t->pfnRecRtpStop = SlotRecRtpStop;
    t->pfnRecMicStart = SlotRecMicStart;
    t->pfnRecMicStop = SlotRecMicStop;
    t->pfnRecSndStartX = SlotRecSndStartX;
    t->pfnRecSndStop = SlotRecSndStop;
    t->pfnConvertFileX = SlotConvertFileX;
    // This slot does not go through Mvcw_VoiceAdapter, so it works as soon as the manager exists,
    // even without a voice engine.
    t->pfnFileRecover = SlotFileRecover;
}
