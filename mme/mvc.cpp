// Voice channels: the layer records, the "MVC" task, the calling frame of
// every Mvc_* function, the layer's log and last error, codec encodings.
#include "mme/mvc.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "mme/mme_frame.h"
#include "mme/mme_util.h"
#include "mme/mvcw.h"
#include "zos/zos_evnt.h"
#include "zos/zos_log.h"
#include "zos/zos_mod.h"

namespace {

ST_MVC_CFG g_mvcCfg{};
ST_MVC_ENV g_mvcEnv{-1, {0}, {0}, {}, {0}};
// Handed to MmeCfgLocate together with the function that fills the table. Calls through the slots
// do not take it.
std::mutex g_tblMutex;

// Sequentially consistent with the stop's flag store and count load: a
// caller's count and a stop's flag form a Dekker pair, where weaker orders
// let each side miss the other.
bool usable(const ST_MVC_ENV *e)
{
    // Both flags are needed: while Mvc_TaskStop waits for callers to leave, iStarted is still 1
    // and iTerminating alone turns new ones away.
    return e->iStarted.load() && !e->iTerminating.load();
}

// The layer's identity for the shared MmeFrame* helpers. The small wrappers below bind it, so the
// functions in this layer report under one name and number.
const MmeLayer kMvc{MVC_LOG_NAME, 24000};

int notInit(const char *full, uint32_t id)
{
    return MmeFrameNotInit(kMvc, full, id);
}

int argFail(const char *full, uint32_t id, const char *msg)
{
    return MmeFrameArgFail(kMvc, full, id, msg);
}

int noSlot(const char *full, uint32_t id, bool ed)
{
    return MmeFrameNoSlot(kMvc, full, id, ed);
}

// Scope guard over g_mvcEnv. Ask failure() before touching a slot: a nonzero answer is the result
// to return. Its scope also decides how long Mvc_TaskStop has to wait, so keep it around the slot
// call alone.
struct Hold : MmeHold<ST_MVC_ENV> {
    explicit Hold(ST_MVC_ENV *e) : MmeHold<ST_MVC_ENV>(e, kMvc) {}
};

void finish(uint32_t id, int r, const char *fmt, va_list ap)
{
    MmeFrameFinishV(kMvc, id, r, fmt, ap);
}

// Failure of the open variant: only negative results, with the call format.
void finishOpen(uint32_t id, int r, const char *fmt, va_list ap)
{
    if (r >= 0)
        return;
    finish(id, r, fmt, ap);
}

// These must be expanded in the public function itself, since __func__ inside a helper or a lambda
// would name that one. That is why the helpers take the name as a parameter.
#define MVC_FULL __func__
// Skips the four characters "Mvc_", so Mvc_Close logs as "Close". It suits only functions whose
// names begin with that prefix.
#define MVC_SHORT (__func__ + 4)

// Steps 1-2 of the frame.
#define MVC_READY(id)                                                                                         \
    do {                                                                                                      \
        Mvc_CfgLocate();                                                                                      \
        if (!usable(&g_mvcEnv))                                                                                  \
            return notInit(MVC_FULL, (id));                                                                   \
    } while (0)
// cond describes the bad case, not the good one. The macro returns from the enclosing function,
// which must therefore return int.
#define MVC_CHECK(cond, id, msg)                                                                              \
    do {                                                                                                      \
        if (cond)                                                                                             \
            return argFail(MVC_FULL, (id), (msg));                                                            \
    } while (0)

// The basic frame around a lambda that calls the slot.
template <class F>
int basic(const char *full, uint32_t id, bool present, F &&f, const char *fmt, ...)
{
    // A missing slot is answered before the hold is taken, unlike in openRun, so that answer never
    // waits for another caller.
    if (!present)
        return noSlot(full, id, false);
    int r;
    {
        // The inner block ends the hold before finish() runs, so formatting and writing the result
        // line do not delay other callers.
        Hold h(&g_mvcEnv);
        if (int e = h.failure(full, id))
            return e;
        r = f();
    }
    va_list ap;
    va_start(ap, fmt);
    finish(id, r, fmt, ap);
    va_end(ap);
    return r;
}

// The open variant: the slot is tested inside the lock.
template <class F>
int openRun(const char *full, uint32_t id, bool present, F &&f, const char *fmt, ...)
{
    int r;
    {
        Hold h(&g_mvcEnv);
        if (int e = h.failure(full, id))
            return e;
        // An absent slot becomes a negative result here and so takes the same reporting path as a
        // failed call.
        r = present ? f() : MVC_ERR_NO_IMPL;
    }
    // Success leaves no line, which suits calls made as often as Mvc_TptRecvData.
    if (r < 0) {
        va_list ap;
        va_start(ap, fmt);
        finishOpen(id, r, fmt, ap);
        va_end(ap);
    }
    return r;
}

// The text variant: the slot's text or null, no result line.
// The adapter's texts change on the task and between readers: the caller
// gets a copy made under the mutex, its thread's own until its next call.
template <class F>
const char *textRun(const char *full, uint32_t id, bool present, std::string &copy, F &&f)
{
    if (!present) {
        noSlot(full, id, true);
        return nullptr;
    }
    Hold h(&g_mvcEnv);
    if (h.failure(full, id))
        return nullptr;
    const char *text = f();
    if (!text)
        return nullptr;
    // Copied while the hold is still in force, as the adapter may change its text afterwards. When
    // the adapter gives null, the function has returned already and the old copy is kept but not
    // shown.
    copy.assign(text);
    return copy.c_str();
}

// The read-back variant: the result line shows the values read back.
template <class F, class L>
int readBack(const char *full, const char *shortName, uint32_t id, bool present, F &&f, L &&logOk)
{
    if (!present)
        return noSlot(full, id, false);
    int r;
    {
        Hold h(&g_mvcEnv);
        if (int e = h.failure(full, id))
            return e;
        r = f();
    }
    if (r == 0) {
        // A callable rather than plain format arguments: arguments would be evaluated before the
        // slot ran and show the old values. It runs on success alone, when the outputs have been
        // filled.
        logOk();
    } else {
        // MVC_ERR_ENGINE leaves this thread's stored last error as it is. Other failures store the
        // positive form of the result. Both kinds get an error line.
        if (r != MVC_ERR_ENGINE)
            MvcSetLastError(static_cast<uint32_t>(-r), "%s failed", shortName);
        MvcLogCollection(MVC_LOG_NAME, id, ZOS_LOG_LEVEL_ERROR, "%d=%s failed", r, shortName);
    }
    return r;
}

const char *onOff(int b, const char *on, const char *off)
{
    // Any nonzero value counts as on. This affects the log text alone, and the slot still receives
    // the caller's number.
    return b ? on : off;
}

// The slot is read where the macro stands, so Mvc_CfgLocate must have run first. MVC_READY takes
// care of that in the public functions.
#define TBL (g_mvcCfg.stTbl)
// Basic member: slot, log id, call arguments, then the text and its values.
#define MVC_BASIC(slot, id, callargs, ...)                                                                    \
    basic(MVC_FULL, (id), TBL.slot != nullptr, [&] { return TBL.slot callargs; }, __VA_ARGS__)

// Speed within [0.5, 2.0]; NaN fails every comparison and is refused.
bool speedOk(float f)
{
    return f >= 0.5f && f <= 2.0f;
}

// Packet time of at least n, cut to a multiple of n.
uint32_t cutPtime(uint32_t t, uint32_t n)
{
    // With n = 20, 45 is cut to 40, while 10 and 0 are raised to 20. The result is never 0.
    return t < n ? n : t / n * n;
}

// steps must rise. Picks the smallest step that is not below br: with the AMR list 7000 gives 7400
// and 0 gives 4750. Anything above the last step gives top, so 11000 becomes 12200.
int32_t raiseTo(int32_t br, const int32_t *steps, size_t count, int32_t top)
{
    for (size_t i = 0; i < count; i++)
        if (br <= steps[i])
            return steps[i];
    return top;
}

// The codec checks and normalisation of Mvc_SetCdc; 0 or the failure.
int normaliseCdc(const char *full, uint32_t id, ST_MVC_CODEC *c)
{
    // The record is changed in place, so the caller of Mvc_SetCdc sees the values that were really
    // used. A null or unknown name is refused here, which means later code may print pcName
    // without a test.
    uint8_t enc = Mvc_GetCdcEncoding(c->pcName);
    if (enc == MVC_CDC_UNKNOWN) {
        MvcSetLastError(24001, "%s invalid codec %s.", full, c->pcName ? c->pcName : "(null)");
        MvcLogCollection(MVC_LOG_NAME, id, ZOS_LOG_LEVEL_ERROR, "%d=%s invalid codec %s.", MVC_ERR_PARM, full,
                         c->pcName ? c->pcName : "(null)");
        return MVC_ERR_PARM;
    }
    static const int32_t kAmr[] = {4750, 5150, 5900, 6700, 7400, 7950, 10200};
    static const int32_t kAmrWb[] = {6600, 8850, 12650, 14250, 15850, 18250, 19850, 23050};
    auto badPtime = [&](const char *what) {
        MvcSetLastError(24001, "%s %s invalid ptime %d.", full, what, static_cast<int>(c->dwPtime));
        MvcLogCollection(MVC_LOG_NAME, id, ZOS_LOG_LEVEL_ERROR, "%d=%s %s invalid ptime %d.", MVC_ERR_PARM, full,
                         what, static_cast<int>(c->dwPtime));
        return MVC_ERR_PARM;
    };
    // The case numbers are the values returned by Mvc_GetCdcEncoding, mostly positions in its
    // kExact table, so a change of order there has to be matched here.
    switch (enc) {
    case 2: // G723
        c->dwPtime = cutPtime(c->dwPtime, 30);
        // Just two rates come out: 5300 or less becomes 5300, anything above becomes 6300.
        c->iBitRate = c->iBitRate > 5300 ? 6300 : 5300;
        break;
    case 5:
    case 33: // AAC, AAC-16
        c->dwPtime = cutPtime(c->dwPtime, 16);
        break;
    case 13: // G729
        c->dwPtime = cutPtime(c->dwPtime, 10);
        break;
    case 16: // iLBC
        // Either multiple will do, so 20, 30, 40 and 60 pass while 50 is refused (remainders 10
        // and 20). Unlike most cases this one rejects instead of rounding. A packet time of 0
        // passes unchanged.
        if (c->dwPtime % 20 && c->dwPtime % 30)
            return badPtime("iLBC");
        break;
    // AMR: the packet time is cut to a multiple of 20 and the bit rate is raised to the next
    // listed mode, with 12200 as the top.
    case 20:
        c->dwPtime = cutPtime(c->dwPtime, 20);
        c->iBitRate = raiseTo(c->iBitRate, kAmr, std::size(kAmr), 12200);
        break;
    case 21:
        // Same scheme with the second rate list: 13000 becomes 14250, and anything above 23050
        // becomes 23850.
        c->dwPtime = cutPtime(c->dwPtime, 20);
        c->iBitRate = raiseTo(c->iBitRate, kAmrWb, std::size(kAmrWb), 23850);
        break;
    case 28: // iSAC
        // Multiples of 30 pass, others are refused. 0 passes too and reaches the adapter as 0.
        if (c->dwPtime % 30)
            return badPtime("iSAC");
        break;
    case 34: // AAC-48
        // The caller's packet time is discarded for this codec, whatever it was.
        c->dwPtime = 0;
        break;
    default:
        // Every codec without a case of its own gets multiples of 20, at least 20. The bit rate
        // stays as given.
        c->dwPtime = cutPtime(c->dwPtime, 20);
        break;
    }
    return 0;
}

} // namespace

extern "C" {

ST_MVC_CFG *Mvc_CfgLocate(void)
{
    // Every public call passes through here, so the first one fills the function table even if the
    // task was never started.
    return MmeCfgLocate(&g_mvcCfg, g_tblMutex, Mvcw_InitFuncTbl);
}

ST_MVC_ENV *Mvc_EnvLocate(void)
{
    return &g_mvcEnv;
}

ST_MVCW_ENV *Mvc_EnvLocateAdpEnv(void)
{
    ST_MVC_CFG *c = Mvc_CfgLocate();
    // Created on first use. Mvc_TaskStop releases the record with std::free and clears the
    // pointer, so pfnEnvBorn must hand out memory that free can take, and the next call after a
    // stop creates a new one.
    if (!c->pstAdpEnv && c->stTbl.pfnEnvBorn)
        c->stTbl.pfnEnvBorn(&c->pstAdpEnv);
    return c->pstAdpEnv;
}

uint32_t Mvc_TaskInit(const char *, uint32_t iTaskId)
{
    ST_MVC_ENV *e = Mvc_EnvLocate();
    if (!e)
        return static_cast<uint32_t>(-1);
    // Stored before pfnInit runs, so the adapter's initialisation can already ask Mvc_TaskGetId.
    e->iTaskId = static_cast<int32_t>(iTaskId);
    ST_MVC_CFG *c = Mvc_CfgLocate();
    // No slot counts as success here. Mvc_TaskStart has already refused to start without one.
    if (!c->stTbl.pfnInit)
        return 0;
    if (c->stTbl.pfnInit() != 0) {
        MvcLogCollection(MVC_LOG_NAME, 0, ZOS_LOG_LEVEL_ERROR, "task init failed.");
        return static_cast<uint32_t>(-1);
    }
    return 0;
}

void Mvc_TaskDestroy(const char *, uint32_t) {}

int32_t Mvc_TaskEntry(ST_ZOS_MSG *pstMsg)
{
    ST_MVC_ENV *e = Mvc_EnvLocate();
    // The message is handled with stMutex held. The mutex therefore has to exist before the task
    // starts and must outlive it, which is the order Mvc_TaskStart and Mvc_TaskStop keep.
    if (!e || Zos_MutexLock(&e->stMutex) != 0)
        return -1;
    ST_MVC_CFG *c = Mvc_CfgLocate();
    int r = c->stTbl.pfnEntry ? c->stTbl.pfnEntry(pstMsg) : 0;
    // Released before the result is judged, so the success and the failure path both leave it
    // unlocked.
    Zos_MutexUnlock(&e->stMutex);
    if (r != 0) {
        MvcLogCollection(MVC_LOG_NAME, 0, ZOS_LOG_LEVEL_DEBUG, "task entry failed.");
        return -1;
    }
    return 0;
}

// Returns 0 at once when already started. Each failure path deletes the mutex it created, so a
// later attempt begins from a clean state.
int Mvc_TaskStart(void)
{
    ST_MVC_ENV *e = Mvc_EnvLocate();
    ST_MVC_CFG *c = Mvc_CfgLocate();
    if (e->iStarted.load())
        return 0;
    // Comes before the task, because Mvc_TaskEntry locks this mutex for its first message.
    if (Zos_MutexCreate(&e->stMutex) != 0) {
        MvcLogCollection(MVC_LOG_NAME, 0, ZOS_LOG_LEVEL_ERROR, "mvc create mutex.");
        return MVC_ERR_OS;
    }
    if (!c->stTbl.pfnInit) {
        MvcLogCollection(MVC_LOG_NAME, 0, ZOS_LOG_LEVEL_ERROR, "mvc no init.");
        Zos_MutexDelete(&e->stMutex);
        return MVC_ERR_NO_INIT_SLOT;
    }
    uint32_t id = ZOS_TASK_ID_ANY;
    if (Zos_ModTaskStart(MVC_TASK_NAME, MVC_TASK_PRIORITY, 0, 0, 0, Mvc_TaskInit, Mvc_TaskDestroy, Mvc_TaskEntry,
                         &id) != 0) {
        // Mvc_TaskInit may have stored an id before the start failed. -1 marks that there is no
        // task.
        e->iTaskId = -1;
        Zos_MutexDelete(&e->stMutex);
        return MVC_ERR_OS;
    }
    e->iTaskId = static_cast<int32_t>(id);
    // From here on usable() lets callers in, so the mutex, the task and its id must all be ready
    // before this store.
    e->iStarted.store(1, std::memory_order_release);
    // Placed after the started flag, because any Mvc_* call made before it would be answered as
    // not initialised.
    Mme_ProvApplyAudio();
    MvcLogCollection(MVC_LOG_NAME, 0, ZOS_LOG_LEVEL_INFO, "MVC %s actual function.", c->ucTblFlag ? "has" : "has no");
    return 0;
}

int Mvc_TaskStop(void)
{
    ST_MVC_ENV *e = Mvc_EnvLocate();
    ST_MVC_CFG *c = Mvc_CfgLocate();
    // A second stop, also one made while the first is still at work, returns 0 without waiting for
    // the first to finish.
    if (!e->iStarted.load() || e->iTerminating.load())
        return 0;
    e->iTerminating.store(1);
    // Callers that got in before the flag finish first; the ones after it
    // see the flag (both sides sequentially consistent, see usable()).
    while (e->iInside.load() != 0)
        std::this_thread::yield();
    // The order matters: callers have left, then the task stops, and only then is the adapter
    // destroyed, so neither a caller nor a message can be inside a slot at that moment.
    Zos_ModTaskStop(static_cast<uint32_t>(e->iTaskId));
    if (c->stTbl.pfnDestroy)
        c->stTbl.pfnDestroy();
    std::free(c->pstAdpEnv);
    // Cleared so that Mvc_EnvLocateAdpEnv creates a fresh record next time instead of returning
    // freed memory.
    c->pstAdpEnv = nullptr;
    std::atomic_ref<uint8_t>(c->ucInitCount).store(0, std::memory_order_release);
    e->iTaskId = -1;
    // iStarted must fall before iTerminating. The other way round there would be a moment with
    // started 1 and terminating 0, and usable() would let a caller into a layer that has been torn
    // down.
    e->iStarted.store(0, std::memory_order_release);
    e->iTerminating.store(0, std::memory_order_release);
    // Deleted last, after the task and the callers that could lock it are gone.
    Zos_MutexDelete(&e->stMutex);
    return 0;
}

int Mvc_TaskGetId(void)
{
    return Mvc_EnvLocate()->iTaskId;
}

void MvcLogCollectionV(const char *pcModName, uint32_t iId, uint32_t iLevel, const char *pcFmt, va_list ap)
{
    MmeLogCollectionV(pcModName, iId, iLevel, pcFmt, ap);
}

void MvcLogCollection(const char *pcModName, uint32_t iId, uint32_t iLevel, const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    MvcLogCollectionV(pcModName, iId, iLevel, pcFmt, ap);
    va_end(ap);
}

void MvcSetLastError(uint32_t iCode, const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    MmeSetLastErrorV(iCode, pcFmt, ap);
    va_end(ap);
}

uint8_t Mvc_GetCdcEncoding(const char *pcName)
{
    if (!pcName) {
        MvcLogCollection(MVC_LOG_NAME, 0, ZOS_LOG_LEVEL_ERROR, "GetCdcEncoding null name");
        return MVC_CDC_UNKNOWN;
    }
    // The position is the encoding number, so entries may be added at the end but not moved. The
    // null holes at 12 and 21 keep the count for two encodings found by prefix, and 33 and 34 lie
    // past the end.
    static const char *const kExact[] = {
        "PCMU",    "GSM",     "G723",    "PCMA",    "G722",  "AAC",    "G7221",  "G726-16", "G726-24",
        "G726-32", "G726-40", "G728",    nullptr,   "G729",  "G729D",  "G729E",  "iLBC",    "telephone-event",
        "tone",    "DVI4",    "AMR",     nullptr,   "EVRC",  "EVRC0",  "EVRC1",  "EVRCB",   "EVRCB0",
        "EVRCB1",  "iSAC",    "opus",    "parityfec", "ulpfec", "red"};
    // Prefix tests come first and ignore what follows, so any name that begins with "CN" is 12.
    // All comparisons are case-sensitive: "pcmu" is unknown.
    if (!std::strncmp(pcName, "CN", 2))
        return 12;
    if (!std::strncmp(pcName, "AAC-16", 6))
        return 33;
    if (!std::strncmp(pcName, "AAC-48", 6))
        return 34;
    // Any longer name that starts with "AMR", such as "AMR-WB", is 21. Plain "AMR" falls through
    // to the table and gives 20.
    if (!std::strncmp(pcName, "AMR", 3) && pcName[3] != '\0')
        return 21;
    for (size_t i = 0; i < std::size(kExact); i++)
        if (kExact[i] && !std::strcmp(pcName, kExact[i]))
            return static_cast<uint8_t>(i);
    return MVC_CDC_UNKNOWN;
}

/* ---- Streams ---- */

int Mvc_Open(const char *pcIp, uint16_t wPort, uint32_t *piStrmId)
{
    // The stream id for errors is 0, since no stream exists yet. The null test has to stay ahead
    // of the length test, which reads the text.
    MVC_READY(0);
    MVC_CHECK(!pcIp, 0, "null IP.");
    // The stream record keeps the text: one that does not fit is refused.
    MVC_CHECK(std::strlen(pcIp) >= sizeof(ST_MVCW_STRM::acLocalIp), 0, "invalid IP.");
    MVC_CHECK(!piStrmId, 0, "null stream.");
    MVC_CHECK(wPort == 0, 0, "invalid port.");
    *piStrmId = 0;
    // The caller's id has been zeroed by now, so a failed open leaves 0 there and not a stale
    // stream number.
    return openRun(
        MVC_FULL, 0, TBL.pfnOpen != nullptr,
        [&] {
            // The provisioned audio settings go onto the new stream before the caller learns its
            // id. Their outcome does not alter the result of the open.
            int r = TBL.pfnOpen(pcIp, wPort, piStrmId);
            if (r == 0)
                Mme_ProvApplyAudioStrm(*piStrmId);
            return r;
        },
        "%s(%s,%d)", MVC_FULL, pcIp, wPort);
}

} // extern "C"

namespace {
// Mvc_OpenEN and Mvc_OpenEL: the same checks and open variant around their slot.
template <class Send>
int openExternal(const char *full, int (*const &slot)(Send, void *, int, uint32_t *), Send pfnSend, void *pCookie,
                 int bSuspend, uint32_t *piStrmId)
{
    // slot is a reference into the table, not a copy: the caller names it before the table is sure
    // to be filled, and it is read after this line. Taken by value it could still be null on a
    // first call.
    Mvc_CfgLocate();
    if (!usable(&g_mvcEnv))
        return notInit(full, 0);
    // Written out instead of using MVC_CHECK, because __func__ would name this helper rather than
    // the public function passed in full.
    if (!pfnSend)
        return argFail(full, 0, "null callback.");
    if (!piStrmId)
        return argFail(full, 0, "null stream.");
    *piStrmId = 0;
    return openRun(
        full, 0, slot != nullptr,
        [&] {
            int r = slot(pfnSend, pCookie, bSuspend, piStrmId);
            if (r == 0)
                Mme_ProvApplyAudioStrm(*piStrmId);
            return r;
        },
        "%s(%p,%p,%d)", full, reinterpret_cast<void *>(pfnSend), pCookie, bSuspend);
}
} // namespace

extern "C" {

int Mvc_OpenEN(PFN_MVCSENDEN pfnSend, void *pCookie, int bSuspend, uint32_t *piStrmId)
{
    return openExternal(MVC_FULL, TBL.pfnOpenEN, pfnSend, pCookie, bSuspend, piStrmId);
}

int Mvc_OpenEL(PFN_MVCSENDEL pfnSend, void *pCookie, int bSuspend, uint32_t *piStrmId)
{
    return openExternal(MVC_FULL, TBL.pfnOpenEL, pfnSend, pCookie, bSuspend, piStrmId);
}

int Mvc_Close(uint32_t iStrmId)
{
    // Typical of the stream calls below: readiness first, then argument checks, then the slot
    // inside the basic frame. An unknown stream id is not caught here, so the slot has to answer
    // for it.
    MVC_READY(iStrmId);
    return MVC_BASIC(pfnClose, iStrmId, (iStrmId), "%s stream [%u].", MVC_SHORT, iStrmId);
}

int Mvc_SetRmtAddr(uint32_t iStrmId, const char *pcIp, uint16_t wPort)
{
    MVC_READY(iStrmId);
    MVC_CHECK(!pcIp, iStrmId, "null IP.");
    MVC_CHECK(std::strlen(pcIp) >= sizeof(ST_MVCW_STRM::acRmtIp), iStrmId, "invalid IP.");
    MVC_CHECK(wPort == 0, iStrmId, "invalid port.");
    return MVC_BASIC(pfnSetRmtAddr, iStrmId, (iStrmId, pcIp, wPort), "%s stream [%u] address[%s:%d].", MVC_SHORT,
                     iStrmId, pcIp, wPort);
}

// Pastes name into both the function and its slot: SetSend gives Mvc_SetSend calling pfnSetSend,
// so a slot must exist under the same name. fmt has to take a text, an unsigned id and a text, in
// that order.
#define MVC_ONOFF_FN(name, fmt, on, off)                                                                      \
    int Mvc_##name(uint32_t iStrmId, int bOn)                                                                 \
    {                                                                                                         \
        MVC_READY(iStrmId);                                                                                   \
        return MVC_BASIC(pfn##name, iStrmId, (iStrmId, bOn), fmt, MVC_SHORT, iStrmId, onOff(bOn, on, off));   \
    }

MVC_ONOFF_FN(SetSend, "%s stream [%u] set %s.", "start", "stop")
MVC_ONOFF_FN(SetRecv, "%s stream [%u] set %s.", "start", "stop")
MVC_ONOFF_FN(SetPlay, "%s stream [%u] set %s.", "start", "stop")
MVC_ONOFF_FN(OutputSetMute, "%s stream [%u] set %s.", "mute", "unmute")
MVC_ONOFF_FN(SetRec, "%s stream [%u] set %s.", "start", "stop")

int Mvc_JitbufSetParmX(uint32_t iStrmId, int iInitDelay, int iMaxDelay)
{
    MVC_READY(iStrmId);
    // Neither delay is checked or compared with the other here, so they reach the slot as given.
    return MVC_BASIC(pfnJitbufSetParmX, iStrmId, (iStrmId, iInitDelay, iMaxDelay), "%s stream [%u] jitter %d max %d.",
                     MVC_SHORT, iStrmId, iInitDelay, iMaxDelay);
}

int Mvc_DevSetInput(const char *pcName)
{
    MVC_READY(0);
    // A null name is allowed and reaches the slot as null. The empty text replaces it just for the
    // log line.
    return MVC_BASIC(pfnDevSetInput, 0, (pcName), "%s %s", MVC_SHORT, pcName ? pcName : "");
}

int Mvc_DevSetOutput(const char *pcName)
{
    MVC_READY(0);
    return MVC_BASIC(pfnDevSetOutput, 0, (pcName), "%s %s", MVC_SHORT, pcName ? pcName : "");
}

/* ---- Codecs and protection ---- */

int Mvc_SetSendPayload(uint32_t iStrmId, uint8_t ucPayload)
{
    MVC_READY(iStrmId);
    return MVC_BASIC(pfnSetSendPayload, iStrmId, (iStrmId, ucPayload), "%s stream [%u] payload <%d>.", MVC_SHORT,
                     iStrmId, ucPayload);
}

int Mvc_SetCdc(uint32_t iStrmId, ST_MVC_CODEC *pstCdc)
{
    MVC_READY(iStrmId);
    MVC_CHECK(!pstCdc, iStrmId, "null parameter.");
    // Has to run before the call, so that the adapter and the log line both see the adjusted
    // values. For a G729 record with packet time 25, the slot receives 20.
    if (int r = normaliseCdc(MVC_FULL, iStrmId, pstCdc))
        return r;
    return MVC_BASIC(pfnSetCdc, iStrmId, (iStrmId, pstCdc), "%s stream [%u] codec %s pl %d br %d len %d.", MVC_SHORT,
                     iStrmId, pstCdc->pcName, static_cast<int>(pstCdc->dwPayload), pstCdc->iBitRate,
                     static_cast<int>(pstCdc->dwPtime));
}

int Mvc_GetCdc(uint32_t iStrmId, const char *pcName, ST_MVC_CODEC *pstCdc)
{
    MVC_READY(iStrmId);
    MVC_CHECK(!pcName, iStrmId, "null codec name.");
    MVC_CHECK(!pstCdc, iStrmId, "null codec config.");
    return readBack(
        MVC_FULL, MVC_SHORT, iStrmId, TBL.pfnGetCdc != nullptr, [&] { return TBL.pfnGetCdc(iStrmId, pcName, pstCdc); },
        [&] {
            // The name is spelled out because MVC_SHORT inside this lambda would give the lambda's
            // own function name. pcName is the codec asked for, while the numbers are those the
            // slot wrote.
            MvcLogCollection(MVC_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_INFO, "%s stream [%u] codec %s pl %d br %d len %d.",
                             "GetCdc", iStrmId, pcName, static_cast<int>(pstCdc->dwPayload), pstCdc->iBitRate,
                             static_cast<int>(pstCdc->dwPtime));
        });
}

MVC_ONOFF_FN(ArsEnable, "%s stream [%u] %s ars.", "enable", "disable")

int Mvc_RedEnable(uint32_t iStrmId, int bOn, int iPayload)
{
    MVC_READY(iStrmId);
    return MVC_BASIC(pfnRedEnable, iStrmId, (iStrmId, bOn, iPayload), "%s stream [%u] set red %s, payload %d.",
                     MVC_SHORT, iStrmId, onOff(bOn, "unable", "disable"), iPayload);
}

MVC_ONOFF_FN(TptEnableNack, "%s stream [%u] %s NACK.", "enable", "disable")

/* ---- RTP, RTCP, transport, encryption and DTMF ---- */

MVC_ONOFF_FN(RtcpEnable, "%s stream [%u] set rtcp %s.", "enable", "disable")

int Mvc_RtcpEnableMux(uint32_t iStrmId, int bOn)
{
    MVC_READY(iStrmId);
    return MVC_BASIC(pfnRtcpEnableMux, iStrmId, (iStrmId, bOn), "%s port mux %s", MVC_SHORT,
                     onOff(bOn, "enable", "disable"));
}

int Mvc_TptRecvData(uint32_t iStrmId, const uint8_t *pucData, int iLen)
{
    MVC_READY(iStrmId);
    MVC_CHECK(!pucData, iStrmId, "null data.");
    MVC_CHECK(iLen <= 0, iStrmId, "invalid length.");
    // Runs for incoming data, so it uses the open variant: success writes no result line, a
    // failure logs the pointer and length but not the bytes.
    return openRun(
        MVC_FULL, iStrmId, TBL.pfnTptRecvData != nullptr, [&] { return TBL.pfnTptRecvData(iStrmId, pucData, iLen); },
        "%s(%d,%p,%d)", MVC_FULL, static_cast<int>(iStrmId), static_cast<const void *>(pucData), iLen);
}

int Mvc_IndicateAudioLevel(uint32_t iStrmId, int bOn, int bSend, uint8_t ucExtId)
{
    MVC_READY(iStrmId);
    return MVC_BASIC(pfnIndicateAudioLevel, iStrmId, (iStrmId, bOn, bSend, ucExtId), "%s IndicateAudioLevel %s",
                     MVC_SHORT, "");
}

int Mvc_ResetSsrcOnSeqWrap(uint32_t iStrmId, int bOn)
{
    MVC_READY(iStrmId);
    return MVC_BASIC(pfnResetSsrcOnSeqWrap, iStrmId, (iStrmId, bOn), "%s ResetSsrcOnSeqWrap %d %s", MVC_SHORT,
                     static_cast<int>(iStrmId), onOff(bOn, "enable", "disable"));
}

int Mvc_SrtpSetSend(uint32_t iStrmId, uint8_t ucCipher, int iKeyLen, uint8_t ucAuth, int iAuthKeyLen, int iTagLen,
                    const uint8_t *pucKey, uint8_t ucRtpSvc, uint8_t ucRtcpSvc)
{
    MVC_READY(iStrmId);
    // The line lists cipher, lengths and policy but leaves out pucKey, so that the key stays out
    // of the log. Keep it that way when the text changes.
    return MVC_BASIC(pfnSrtpSetSend, iStrmId,
                     (iStrmId, ucCipher, iKeyLen, ucAuth, iAuthKeyLen, iTagLen, pucKey, ucRtpSvc, ucRtcpSvc),
                     "%s stream [%u] srtp send type %d keylen %d auth %d authkeylen %d taglen=%d policy %d %d",
                     MVC_SHORT, iStrmId, ucCipher, iKeyLen, ucAuth, iAuthKeyLen, iTagLen, ucRtpSvc, ucRtcpSvc);
}

MVC_ONOFF_FN(SrtpEnableSend, "%s stream [%u] send srtp %s", "enable", "disable")

int Mvc_SrtpSetRecv(uint32_t iStrmId, uint8_t ucCipher, int iKeyLen, uint8_t ucAuth, int iAuthKeyLen, int iTagLen,
                    const uint8_t *pucKey, uint8_t ucRtpSvc, uint8_t ucRtcpSvc)
{
    MVC_READY(iStrmId);
    // Receive-side twin of Mvc_SrtpSetSend with the same nine arguments in the same order. Here
    // too the key is left out of the line.
    return MVC_BASIC(pfnSrtpSetRecv, iStrmId,
                     (iStrmId, ucCipher, iKeyLen, ucAuth, iAuthKeyLen, iTagLen, pucKey, ucRtpSvc, ucRtcpSvc),
                     "%s stream [%u] srtp recv type %d keylen %d auth %d authkeylen %d taglen=%d policy %d %d",
                     MVC_SHORT, iStrmId, ucCipher, iKeyLen, ucAuth, iAuthKeyLen, iTagLen, ucRtpSvc, ucRtcpSvc);
}

MVC_ONOFF_FN(SrtpEnableRecv, "%s stream [%u] recv srtp %s", "enable", "disable")

int Mvc_DtmfSend(uint32_t iStrmId, uint8_t ucEvent, int iLen, int bInband)
{
    MVC_READY(iStrmId);
    return MVC_BASIC(pfnDtmfSend, iStrmId, (iStrmId, ucEvent, iLen, bInband), "%s stream [%u] dtmf <%d> %s.",
                     MVC_SHORT, iStrmId, ucEvent, onOff(bInband, "inband", "outband"));
}

MVC_ONOFF_FN(DtmfEnableInbandDetection, "%s stream [%u] %s.", "enable", "disable")

/* ---- Events ---- */

int Mvc_EvntAddCallback(unsigned long ulCookie, PFN_MVCEVNTCB pfnCb, uint32_t dwMask)
{
    MVC_READY(0);
    MVC_CHECK(!pfnCb, 0, "null callback.");
    // Callbacks belong to the whole layer and not to one stream, hence id 0. The mask is passed on
    // unchecked.
    return MVC_BASIC(pfnEvntAddCallback, 0, (ulCookie, pfnCb, dwMask), "%s mask %u, set %p cookie %zu.", MVC_SHORT,
                     dwMask, reinterpret_cast<void *>(pfnCb), static_cast<size_t>(ulCookie));
}

int Mvc_EvntRemoveCallback(unsigned long ulCookie)
{
    MVC_READY(0);
    // Removal goes by the cookie alone, so the caller has to use the same value it gave to
    // Mvc_EvntAddCallback.
    return MVC_BASIC(pfnEvntRemoveCallback, 0, (ulCookie), "%s cookie %zu.", MVC_SHORT, static_cast<size_t>(ulCookie));
}

/* ---- Audio processing, levels and filters ---- */

#define MVC_GLOBAL_ONOFF_FN(name)                                                                             \
    int Mvc_##name(int bOn)                                                                                   \
    {                                                                                                         \
        MVC_READY(0);                                                                                         \
        return MVC_BASIC(pfn##name, 0, (bOn), "%s set %s", MVC_SHORT, onOff(bOn, "enable", "disable"));       \
    }
// For settings without a stream. Any mode from 0 to 255 is passed on, and the slot decides which
// ones it accepts.
#define MVC_GLOBAL_MODE_FN(name, fmt)                                                                         \
    int Mvc_##name(uint8_t ucMode)                                                                            \
    {                                                                                                         \
        MVC_READY(0);                                                                                         \
        return MVC_BASIC(pfn##name, 0, (ucMode), fmt, MVC_SHORT, ucMode);                                     \
    }
// limit is the first refused value: 32u allows 0 to 31 and 91u allows 0 to 90. The parameter is
// unsigned, so a negative number given by a caller turns into a huge one and is refused as well.
#define MVC_GLOBAL_LIMIT_FN(name, limit)                                                                      \
    int Mvc_##name(uint32_t dwValue)                                                                          \
    {                                                                                                         \
        MVC_READY(0);                                                                                         \
        MVC_CHECK(dwValue >= (limit), 0, "invalid parameter.");                                               \
        return MVC_BASIC(pfn##name, 0, (dwValue), "%s set %d.", MVC_SHORT, static_cast<int>(dwValue));        \
    }

MVC_GLOBAL_ONOFF_FN(DspSetAecEnable)
MVC_GLOBAL_MODE_FN(DspSetAecMode, "%s mode %d.")
MVC_GLOBAL_MODE_FN(DspSetAecInitSuppMode, "%s mode %d.")
MVC_GLOBAL_MODE_FN(DspSetAecSelfCancellationMode, "%s mode %d.")
MVC_GLOBAL_MODE_FN(DspSetAecSingletalkSuppMode, "%s mode %d.")
MVC_GLOBAL_ONOFF_FN(DspSetAnrEnable)
MVC_GLOBAL_MODE_FN(DspSetAnrMode, "%s mode %d.")
MVC_GLOBAL_ONOFF_FN(DspSetAgcEnable)
MVC_GLOBAL_MODE_FN(DspSetAgcMode, "%s mode %d")
MVC_GLOBAL_LIMIT_FN(DspSetAgcTgt, 32u)
MVC_GLOBAL_LIMIT_FN(DspSetAgcGain, 91u)
MVC_GLOBAL_LIMIT_FN(DspSetSpkAgcGain, 91u)

MVC_ONOFF_FN(DspSetRxAnrEnable, "%s stream [%u] set %s.", "enable", "disable")

int Mvc_DspSetRxAnrMode(uint32_t iStrmId, uint8_t ucMode)
{
    MVC_READY(iStrmId);
    return MVC_BASIC(pfnDspSetRxAnrMode, iStrmId, (iStrmId, ucMode), "%s stream [%u] mode %d.", MVC_SHORT, iStrmId,
                     ucMode);
}

MVC_ONOFF_FN(DspSetRxAgcEnable, "%s stream [%u] set %s.", "enable", "disable")

int Mvc_DspSetRxAgcMode(uint32_t iStrmId, uint32_t dwMode)
{
    MVC_READY(iStrmId);
    // Modes 0 and 1 are accepted. The global mode functions above leave this test to the slot.
    MVC_CHECK(dwMode >= 2, iStrmId, "invalid mode.");
    return MVC_BASIC(pfnDspSetRxAgcMode, iStrmId, (iStrmId, dwMode), "%s stream [%u] mode %d.", MVC_SHORT, iStrmId,
                     static_cast<int>(dwMode));
}

int Mvc_DspSetRxAgcTgt(uint32_t iStrmId, uint32_t dwTarget)
{
    MVC_READY(iStrmId);
    // Same range as the global Mvc_DspSetAgcTgt, 0 to 31, but for one stream.
    MVC_CHECK(dwTarget >= 32, iStrmId, "invalid parameter.");
    return MVC_BASIC(pfnDspSetRxAgcTgt, iStrmId, (iStrmId, dwTarget), "%s stream [%u] set %d.", MVC_SHORT, iStrmId,
                     static_cast<int>(dwTarget));
}

MVC_ONOFF_FN(DspSetVadEnable, "%s stream [%u] set vad %s.", "enable", "disable")

int Mvc_DspSetVadMode(uint32_t iStrmId, uint8_t ucMode)
{
    MVC_READY(iStrmId);
    return MVC_BASIC(pfnDspSetVadMode, iStrmId, (iStrmId, ucMode), "%s stream [%u] set vad mode %d.", MVC_SHORT,
                     iStrmId, ucMode);
}

int Mvc_EnableExtApm(int bOn)
{
    MVC_READY(0);
    return MVC_BASIC(pfnEnableExtApm, 0, (bOn), "%s set ExtApm %s.", MVC_SHORT, onOff(bOn, "enable", "disable"));
}

int Mvc_SpkGetLv(uint32_t iStrmId, uint32_t *piLevel)
{
    MVC_READY(iStrmId);
    MVC_CHECK(!piLevel, iStrmId, "null parameter.");
    return readBack(
        MVC_FULL, MVC_SHORT, iStrmId, TBL.pfnSpkGetLv != nullptr, [&] { return TBL.pfnSpkGetLv(iStrmId, piLevel); },
        [&] {
            // *piLevel is read here and not in the argument list, so the line shows the level the
            // slot has just written.
            MvcLogCollection(MVC_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_INFO, "%s stream [%u] level %d.", "SpkGetLv", iStrmId,
                             static_cast<int>(*piLevel));
        });
}

int Mvc_SpkSetScale(uint32_t iStrmId, float fScale)
{
    MVC_READY(iStrmId);
    return MVC_BASIC(pfnSpkSetScale, iStrmId, (iStrmId, fScale), "%s stream [%u] scale %f.", MVC_SHORT, iStrmId,
                     static_cast<double>(fScale));
}

int Mvc_MicGetLv(uint32_t *piLevel)
{
    MVC_READY(0);
    MVC_CHECK(!piLevel, 0, "null parameter.");
    return readBack(
        MVC_FULL, MVC_SHORT, 0, TBL.pfnMicGetLv != nullptr, [&] { return TBL.pfnMicGetLv(piLevel); },
        [&] {
            MvcLogCollection(MVC_LOG_NAME, 0, ZOS_LOG_LEVEL_INFO, "%s level %d.", "MicGetLv",
                             static_cast<int>(*piLevel));
        });
}

int Mvc_SetPlayoutFilter(uint32_t iStrmId, PFN_MVCFILTER pfnFilter, unsigned long ulCookie)
{
    MVC_READY(iStrmId);
    // No checks on filter or cookie: a null filter goes through to the slot like any other.
    return MVC_BASIC(pfnSetPlayoutFilter, iStrmId, (iStrmId, pfnFilter, ulCookie), "%s SetPlayoutFilter %d %p %zu",
                     MVC_SHORT, static_cast<int>(iStrmId), reinterpret_cast<void *>(pfnFilter),
                     static_cast<size_t>(ulCookie));
}

int Mvc_SetRecordFilter(uint32_t iStrmId, PFN_MVCFILTER pfnFilter, unsigned long ulCookie)
{
    MVC_READY(iStrmId);
    return MVC_BASIC(pfnSetRecordFilter, iStrmId, (iStrmId, pfnFilter, ulCookie), "%s SetRecordFilter %d %p %zu",
                     MVC_SHORT, static_cast<int>(iStrmId), reinterpret_cast<void *>(pfnFilter),
                     static_cast<size_t>(ulCookie));
}

/* ---- Sounds, files and recording ---- */

int Mvc_SndPlayStartX(const char *pcName, uint8_t ucType, int iLen, int iCycle, int iStart, int iStop)
{
    MVC_READY(0);
    MVC_CHECK(!pcName, 0, "null file name.");
    // The type, length, cycle and the two times are passed on without range checks. Just the name
    // must not be null, as it is also printed.
    return MVC_BASIC(pfnSndPlayStartX, 0, (pcName, ucType, iLen, iCycle, iStart, iStop),
                     "%s file %s type %d len %dms cycle %d startTime %d stopTime %d", MVC_SHORT, pcName, ucType, iLen,
                     iCycle, iStart, iStop);
}

int Mvc_SndPlayStop(void)
{
    MVC_READY(0);
    return MVC_BASIC(pfnSndPlayStop, 0, (), "%s %s", MVC_SHORT, "");
}

int Mvc_SndPlaySetSpeed(float fSpeed)
{
    MVC_READY(0);
    // Speeds from 0.5 to 2.0 pass, both ends included. The test is written as a negated range so
    // that NaN is refused too.
    MVC_CHECK(!speedOk(fSpeed), 0, "speed must in [0.5, 2.0].");
    return MVC_BASIC(pfnSndPlaySetSpeed, 0, (fSpeed), "%s fSpeed %.2f.", MVC_SHORT, static_cast<double>(fSpeed));
}

int Mvc_SndSendStartX(uint32_t iStrmId, const char *pcName, uint8_t ucType, int iLen, int iLoop, int bMix)
{
    MVC_READY(iStrmId);
    MVC_CHECK(!pcName, iStrmId, "null file name.");
    // Shares its slot with Mvc_SndSendStartByTime. The two closing zeros are the start and stop
    // times, which this form does not offer.
    return MVC_BASIC(pfnSndSendStartX, iStrmId, (iStrmId, pcName, ucType, iLen, iLoop, bMix, 0u, 0u),
                     "%s stream [%u] file %s type %d len %dms loop %d mix %s", MVC_SHORT, iStrmId, pcName, ucType, iLen,
                     iLoop, onOff(bMix, "enable", "disable"));
}

int Mvc_SndSendStartByTime(uint32_t iStrmId, const char *pcName, uint8_t ucType, int iLoop, int bMix,
                           uint32_t dwStart, uint32_t dwStop)
{
    MVC_READY(iStrmId);
    MVC_CHECK(!pcName, iStrmId, "null file name.");
    // Same slot as Mvc_SndSendStartX, with length 0 and the real start and stop times. The line
    // carries the name "SndSendStartX", so look for that one in a log.
    return MVC_BASIC(pfnSndSendStartX, iStrmId, (iStrmId, pcName, ucType, 0, iLoop, bMix, dwStart, dwStop),
                     "%s stream [%u] file %s type %d loop %d mix %s start %ums stop %ums", "SndSendStartX", iStrmId,
                     pcName, ucType, iLoop, onOff(bMix, "enable", "disable"), dwStart, dwStop);
}

int Mvc_SndSendStartXX(uint32_t iStrmId, const char *pcName, uint8_t ucType, int iLoop)
{
    MVC_READY(iStrmId);
    MVC_CHECK(!pcName, iStrmId, "null file name.");
    // Unlike the two functions above, this one has a slot of its own and takes neither a length
    // nor a mix flag.
    return MVC_BASIC(pfnSndSendStartXX, iStrmId, (iStrmId, pcName, ucType, iLoop), "%s stream [%u] file %s type %d loop %d",
                     MVC_SHORT, iStrmId, pcName, ucType, iLoop);
}

int Mvc_SndSendStop(uint32_t iStrmId)
{
    MVC_READY(iStrmId);
    return MVC_BASIC(pfnSndSendStop, iStrmId, (iStrmId), "%s stream [%u].", MVC_SHORT, iStrmId);
}

int Mvc_SndSendSuspend(uint32_t iStrmId, int bPause)
{
    MVC_READY(iStrmId);
    return MVC_BASIC(pfnSndSendSuspend, iStrmId, (iStrmId, bPause), "%s stream [%u] pause %s.", MVC_SHORT, iStrmId,
                     onOff(bPause, "paused", "resumed"));
}

int Mvc_SndSendSetSpeed(uint32_t iStrmId, float fSpeed)
{
    MVC_READY(iStrmId);
    // Same range test as Mvc_SndPlaySetSpeed, reported against the stream.
    MVC_CHECK(!speedOk(fSpeed), iStrmId, "speed must in [0.5, 2.0].");
    return MVC_BASIC(pfnSndSendSetSpeed, iStrmId, (iStrmId, fSpeed), "%s stream [%u] fSpeed %.2f.", MVC_SHORT, iStrmId,
                     static_cast<double>(fSpeed));
}

int Mvc_GetSendFilePosition(uint32_t iStrmId, uint32_t *piPosition)
{
    MVC_READY(iStrmId);
    MVC_CHECK(!piPosition, iStrmId, "null file position.");
    // Logs the address and not the position: the format arguments are evaluated before the slot
    // runs, so the value would be the old one.
    return MVC_BASIC(pfnGetSendFilePosition, iStrmId, (iStrmId, piPosition), "%s stream [%u] piFilePosition %p",
                     MVC_SHORT, iStrmId, static_cast<void *>(piPosition));
}

int Mvc_SetAudioPlayMark(uint32_t iStrmId, int bOn, const struct tagMVC_AUDIO_PLAY_MARK *pstMarks, int iCount)
{
    MVC_READY(iStrmId);
    // The engine keeps at most 65535 marks; switching off reads none.
    MVC_CHECK(bOn && (iCount < 0 || iCount > 65535), iStrmId, "invalid count.");
    // A count of 0 may come with null marks. For instance, on with count 3 and null is refused, on
    // with count 0 and null passes, and off passes with anything.
    MVC_CHECK(bOn && iCount > 0 && !pstMarks, iStrmId, "null marks.");
    return MVC_BASIC(pfnSetAudioPlayMark, iStrmId, (iStrmId, bOn, pstMarks, iCount),
                     "%s stream [%u] bEnable %s ptrMarks %p iSize %d", MVC_SHORT, iStrmId,
                     onOff(bOn, "enable", "disable"), static_cast<const void *>(pstMarks), iCount);
}

int Mvc_RecPlayStart(uint32_t iStrmId, const char *pcName, uint8_t ucType)
{
    MVC_READY(iStrmId);
    // Must come before the empty-name test, which reads the first character.
    MVC_CHECK(!pcName, iStrmId, "null file name.");
    // An empty name would record to no file and answer success.
    MVC_CHECK(!*pcName, iStrmId, "empty file name.");
    return MVC_BASIC(pfnRecPlayStart, iStrmId, (iStrmId, pcName, ucType), "%s stream [%u] %s %d.", MVC_SHORT, iStrmId,
                     pcName, ucType);
}

int Mvc_RecPlayStop(uint32_t iStrmId)
{
    MVC_READY(iStrmId);
    return MVC_BASIC(pfnRecPlayStop, iStrmId, (iStrmId), "%s stream [%u].", MVC_SHORT, iStrmId);
}

int Mvc_RecCallStart(uint32_t iStrmId, const char *pcName, uint8_t ucType)
{
    MVC_READY(iStrmId);
    // The order of these two checks matters, as the second one reads through the pointer.
    MVC_CHECK(!pcName, iStrmId, "null file name.");
    // An empty name would record to no file and answer success.
    MVC_CHECK(!*pcName, iStrmId, "empty file name.");
    return MVC_BASIC(pfnRecCallStart, iStrmId, (iStrmId, pcName, ucType), "%s stream [%u].%s %d.", MVC_SHORT, iStrmId,
                     pcName, ucType);
}

int Mvc_RecCallStop(uint32_t iStrmId)
{
    MVC_READY(iStrmId);
    return MVC_BASIC(pfnRecCallStop, iStrmId, (iStrmId), "%s stream [%u].", MVC_SHORT, iStrmId);
}

int Mvc_RecRegisterGeneralProcessObserver(uint32_t iStrmId, int iInstanceId, int iGdStrmId, int iTrackId, int iLocal,
                                          int iMerger)
{
    MVC_READY(iStrmId);
    return MVC_BASIC(pfnRecRegisterGeneralProcessObserver, iStrmId,
                     (iStrmId, iInstanceId, iGdStrmId, iTrackId, iLocal, iMerger),
                     "%s stream [%u] iGDInstanceId %d iGDStreamId %d iGDTrackId %d iGDLocal %d iGDMerger %d",
                     MVC_SHORT, iStrmId, iInstanceId, iGdStrmId, iTrackId, iLocal, iMerger);
}

int Mvc_RecDeRegisterGeneralProcessObserver(uint32_t iStrmId, int iMerger)
{
    MVC_READY(iStrmId);
    return MVC_BASIC(pfnRecDeRegisterGeneralProcessObserver, iStrmId, (iStrmId, iMerger),
                     "%s stream [%u] iGDMerger %d", MVC_SHORT, iStrmId, iMerger);
}

int Mvc_MediaSelfHelpCaptStop(void)
{
    // There is no stream here, and the calls are logged under the unsigned form of -1 instead of
    // the 0 used by the other global functions. It is a local because both macros below need it.
    const uint32_t id = static_cast<uint32_t>(-1);
    MVC_READY(id);
    return MVC_BASIC(pfnMediaSelfHelpCaptStop, id, (), "%s %s", MVC_SHORT, "");
}

/* ---- Statistics and quality events ---- */

int Mvc_GetSessionReport(uint32_t iStrmId, struct tagMVC_SESSION_REPORT *pstReport)
{
    MVC_READY(iStrmId);
    // The adapter writes the report at once: a null one is refused here.
    MVC_CHECK(!pstReport, iStrmId, "null parameter.");
    // Tested ahead of openRun so that a missing slot is answered by noSlot. This is why openRun
    // gets a plain true, and its own no-slot branch is not reached from here.
    if (!TBL.pfnGetSessionReport)
        return noSlot(MVC_FULL, iStrmId, true);
    return openRun(
        MVC_FULL, iStrmId, true, [&] { return TBL.pfnGetSessionReport(iStrmId, pstReport); }, "%s(%d)", MVC_FULL,
        static_cast<int>(iStrmId));
}

// Cannot use MVC_READY, which returns an int, so the same test is written out and answers null.
// The buffer is declared inside each generated function: a thread's text from GetSentStats
// survives its call to GetRecvStats, but not its next GetSentStats.
#define MVC_TEXT_FN(name)                                                                                     \
    const char *Mvc_##name(uint32_t iStrmId)                                                                  \
    {                                                                                                         \
        Mvc_CfgLocate();                                                                                      \
        if (!usable(&g_mvcEnv)) {                                                                                \
            notInit(MVC_FULL, iStrmId);                                                                       \
            return nullptr;                                                                                   \
        }                                                                                                     \
        static thread_local std::string copy;                                                                 \
        return textRun(MVC_FULL, iStrmId, TBL.pfn##name != nullptr, copy,                                     \
                       [&] { return TBL.pfn##name(iStrmId); });                                               \
    }

MVC_TEXT_FN(GetSentStats)
MVC_TEXT_FN(GetRecvStats)
MVC_TEXT_FN(GetConfigStats)

int Mvc_KelvraRegister(uint32_t iStrmId, int bOn)
{
    MVC_READY(iStrmId);
    return MVC_BASIC(pfnKelvraRegister, iStrmId, (iStrmId, bOn), "%s KelvraRegister %d, %s", MVC_SHORT,
                     static_cast<int>(iStrmId), onOff(bOn, "true", "false"));
}

const char *Mvc_GetKelvraData(uint32_t iStrmId, int iSel1, int iSel2, int iSel3)
{
    Mvc_CfgLocate();
    if (!usable(&g_mvcEnv)) {
        notInit(MVC_FULL, iStrmId);
        return nullptr;
    }
    // One buffer per thread for all selector values, so a call with other selectors overwrites the
    // text returned before. Copy it first if both are needed.
    static thread_local std::string copy;
    return textRun(MVC_FULL, iStrmId, TBL.pfnGetKelvraData != nullptr, copy,
                   [&] { return TBL.pfnGetKelvraData(iStrmId, iSel1, iSel2, iSel3); });
}

int Mvc_KelvraSetCallback(uint32_t iStrmId, void *pCookie, PFN_MVCKELVRACB pfnCb, int bAll0, int bAll1)
{
    MVC_READY(iStrmId);
    // Just the cookie is required. A null callback is passed on to the slot.
    MVC_CHECK(!pCookie, iStrmId, "null parameter value.");
    return MVC_BASIC(pfnKelvraSetCallback, iStrmId, (iStrmId, pCookie, pfnCb, bAll0, bAll1),
                     "%s KelvraSetCallback %d, %p, %p, %d, %d", MVC_SHORT, static_cast<int>(iStrmId), pCookie,
                     reinterpret_cast<void *>(pfnCb), bAll0, bAll1);
}

int Mvc_KelvraSubscribeEvent(uint32_t iStrmId, void *pCookie, int32_t iEventCode)
{
    MVC_READY(iStrmId);
    MVC_CHECK(!pCookie, iStrmId, "null parameter value.");
    // Event codes start at 1, so 0 and negative ones are refused before the slot is asked.
    MVC_CHECK(iEventCode <= 0, iStrmId, "iEventCode invalid.");
    return MVC_BASIC(pfnKelvraSubscribeEvent, iStrmId, (iStrmId, pCookie, iEventCode),
                     "%s KelvraSubscribeEvent %d, %p, %d", MVC_SHORT, static_cast<int>(iStrmId), pCookie, iEventCode);
}

int Mvc_KelvraUnsubscribeEvent(uint32_t iStrmId, void *pCookie, int32_t iEventCode)
{
    MVC_READY(iStrmId);
    MVC_CHECK(!pCookie, iStrmId, "null parameter value.");
    // Carries the same cookie and code as the subscription. The code is not range-checked here and
    // goes to the slot as given.
    return MVC_BASIC(pfnKelvraUnsubscribeEvent, iStrmId, (iStrmId, pCookie, iEventCode),
                     "%s KelvraUnsubscribeEvent %d, %p, %d", MVC_SHORT, static_cast<int>(iStrmId), pCookie, iEventCode);
}

} // extern "C"
