// Video channels: the layer records, the "MVD" task, the calling frame of
// every Mvd_* function and its shapes, the layer's log and last error.
#include "mme/mvd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "mme/mme_frame.h"
#include "mme/mme_util.h"
#include "mme/mvdw.h"
#include "zos/zos_log.h"
#include "zos/zos_mod.h"

namespace {

// Holds the layer's function table and the adapter's environment pointer. The table is filled by
// way of Mvd_CfgLocate, so a read of TBL has to come after that call. A slot may be null, and the
// wrappers below test it before they use it.
ST_MVD_CFG g_mvdCfg{};
// State shared by the API calls and the task. iStarted and iTerminating form the gate that calls
// test, iInside counts the callers a stop has to wait for, and stMutex serializes slot calls with
// message handling. MVDW_NONE stands for no task.
ST_MVD_ENV g_mvdEnv{{}, MVDW_NONE, {0}, {0}, {0}};
// Guards the filling of the table. It can't be g_mvdEnv.stMutex, because that one exists only from
// Mvd_TaskStart to Mvd_TaskStop, while the table is needed before a start.
std::mutex g_mvdTblMutex;
// Passed to the shared frame helpers so that they report for this layer. The codes written by hand
// below lie in the same series: 22001 bad parameter, 22002 not started, 22006 no environment.
const MmeLayer kMvd{MVD_LOG_NAME, 22000};

// A snapshot without a lock: a stop can begin right after it gives true. The wrappers therefore
// look at the state again through MvdHold before they call a slot.
bool mvdUsable()
{
    return g_mvdEnv.iStarted.load() && !g_mvdEnv.iTerminating.load();
}

const char *mvdOnOff(int b)
{
    return b ? "enable" : "disable";
}

// Passing null to %s is undefined in printf, so the word is printed instead, and the log can tell
// null from an empty string.
const char *orNull(const char *s)
{
    return s ? s : "null";
}

// For log arguments alone: the slot is still handed the caller's pointer, null included, while the
// log shows an empty string.
const char *orEmpty(const char *s)
{
    return s ? s : "";
}

using MvdHold = MmeHold<ST_MVD_ENV>;

// Frame steps 3 to 5: 0 with the slot's result, or the frame's failure.
template <class F>
int mvdHeld(const char *full, uint32_t id, bool present, F &&f, int *r)
{
    // Tested ahead of the lock, so an operation the table doesn't offer is answered without
    // waiting for the mutex.
    if (!present)
        return MmeFrameNoSlot(kMvd, full, id, false);
    // The hold lasts until this function returns, so f() runs inside it. Moving f() out of this
    // scope would let a slot run beside Mvd_TaskMsgProc, which takes the same mutex.
    MvdHold h(&g_mvdEnv, kMvd);
    if (int e = h.failure(full, id))
        return e;
    *r = f();
    // 0 means that the slot ran, not that it succeeded. The slot's own result, failures included,
    // is in *r, so a caller has to look at both.
    return 0;
}

// Frame steps 3 to 8 around a lambda that calls the slot.
template <class F>
int mvdBasic(const char *full, uint32_t id, bool present, F &&f, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));
// The values behind fmt are evaluated before this function is entered, hence before the slot runs.
// Numbers read from a structure for the log are therefore the ones the caller passed, even when
// the slot changes the structure.
template <class F>
int mvdBasic(const char *full, uint32_t id, bool present, F &&f, const char *fmt, ...)
{
    int r = 0;
    // A frame failure has had its text by now; returning here keeps it from being reported again
    // as a result of the slot.
    if (int e = mvdHeld(full, id, present, f, &r))
        return e;
    va_list ap;
    va_start(ap, fmt);
    // Runs after mvdHeld has returned and its hold has ended, so the formatting and logging of the
    // result don't keep other callers off the mutex.
    MmeFrameFinishV(kMvd, id, r, fmt, ap);
    va_end(ap);
    return r;
}

// A failure line in a call's own format: "-code=<text>", and the last error
// unless the adapter set it already (when `engineLogged`).
void mvdFailLine(uint32_t id, int r, bool setLast, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
// Formats once and uses the text twice, for the last error and for the log, so the two can't
// differ. It expects a negative r: with -22006 the last error gets 22006 and the log line starts
// with "-22006=".
void mvdFailLine(uint32_t id, int r, bool setLast, const char *fmt, ...)
{
    // Text longer than this buffer is cut by vsnprintf, which still terminates it.
    char msg[MME_LASTERR_MSG_LEN];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof(msg), fmt, ap);
    va_end(ap);
    // False when the adapter has recorded a more exact reason; writing here would replace that
    // with the plain argument list. The usual caller passes r != MVD_ERR_ENGINE.
    if (setLast)
        MmeSetLastError(static_cast<uint32_t>(-r), "%s", msg);
    MvdLogCollection(MVD_LOG_NAME, id, ZOS_LOG_LEVEL_ERROR, "%d=%s", r, msg);
}

// The slot call of the silent shapes (open, receive, external RTT): the
// slot is tested inside the lock; a lock or state failure has its frame text.
template <class F>
int mvdSilent(const char *full, uint32_t id, bool present, F &&f)
{
    // Takes the hold before looking at the slot, the reverse of mvdHeld. A state or lock failure
    // thus wins over a missing slot.
    MvdHold h(&g_mvdEnv, kMvd);
    if (int e = h.failure(full, id))
        return e;
    // A missing slot yields a bare code with no text. The callers log it themselves, because it
    // isn't among the codes they leave out of their failure line.
    return present ? f() : MVD_ERR_NO_IMPL;
}

// The started test of the report and getter shapes: only the started count;
// a stop in progress answers -22006 as its environment is being torn down.
int mvdReadable(const char *full, uint32_t id)
{
    // Tested first because Mvd_TaskStop clears iStarted before iTerminating: near the end of a
    // stop the answer is "no init", while during the teardown, with both set, the second test
    // gives "no environment".
    if (!g_mvdEnv.iStarted.load()) {
        MvdSetLastError(22002, "%s no init", full);
        MvdLogCollection(MVD_LOG_NAME, id, ZOS_LOG_LEVEL_ERROR, "%d=%s no init", MVD_ERR_NOT_INIT, full);
        return MVD_ERR_NOT_INIT;
    }
    if (g_mvdEnv.iTerminating.load()) {
        MvdSetLastError(22006, "%s no environment", full);
        MvdLogCollection(MVD_LOG_NAME, id, ZOS_LOG_LEVEL_ERROR, "%d=%s no environment", MVD_ERR_NO_ENV, full);
        return MVD_ERR_NO_ENV;
    }
    return 0;
}

// Report and getter shapes: the slot call under the mutex.
template <class F>
int mvdRead(const char *full, uint32_t id, bool present, F &&f)
{
    // State comes before the slot test, so a stopped layer is reported as stopped even when the
    // slot is missing too.
    if (int e = mvdReadable(full, id))
        return e;
    if (!present)
        return MmeFrameNoSlot(kMvd, full, id, true);
    MvdHold h(&g_mvdEnv, kMvd);
    if (h.code() == MVD_ERR_NOT_INIT) // the stop began after the test above
    {
        // Asks again to report which state it is now. If the flags look usable once more, for
        // example after a stop and a new start, the result is still MVD_ERR_NO_ENV, because the
        // slot was not called.
        int e = mvdReadable(full, id);
        return e ? e : MVD_ERR_NO_ENV;
    }
    // What is left here is a failure other than the stop race, such as the lock itself.
    if (int e = h.failure(full, id))
        return e;
    return f();
}

// Getter shape: a copy of the adapter's text, the calling thread's own until
// its next getter call (the adapter rewrites its texts on the task).
template <class F>
const char *mvdText(const char *full, uint32_t id, bool present, F &&f)
{
    // A static inside a template exists once per instantiation, and each getter passes a lambda
    // type of its own. So each getter has a separate copy per thread: reading the receive
    // statistics doesn't overwrite the sent statistics fetched before on the same thread.
    thread_local std::string copy;
    const char *text = nullptr;
    int r = mvdRead(full, id, present, [&] {
        // Fetch and copy both happen inside the lambda, under the hold. Copying after mvdRead
        // would race with the task rewriting the adapter's text.
        text = f();
        if (text)
            copy.assign(text);
        // With a fixed 0 here, a nonzero r below can only come from the frame.
        return 0;
    });
    // text is just tested for null at this point, its contents are no longer read. A null from the
    // adapter gives nullptr, not the text left in copy by an earlier call.
    return r == 0 && text ? copy.c_str() : nullptr;
}

// Open shape: the out id is 0 before the call; provisioning under the mutex.
template <class F>
int mvdOpen(const char *full, bool present, uint32_t *piStrmId, F &&f, void *pfn, void *cookie, int defer)
{
    *piStrmId = 0;
    // The id passed is 0 since there is no stream yet to log under.
    int r = mvdSilent(full, 0, present, [&] {
        int res = f();
        // The slot must have written *piStrmId by now. Provisioning is applied inside the hold, so
        // another thread's Mvd_* call can't reach the new stream's slots before its settings are
        // in.
        if (res >= 0)
            Mme_ProvApplyVideoStrm(*piStrmId);
        return res;
    });
    // The two codes left out were reported by the hold's failure text. Other failures, a missing
    // slot among them, get one line with the call's arguments.
    if (r < 0 && r != MVD_ERR_NOT_INIT && r != MVD_ERR_LOCK)
        mvdFailLine(0, r, r != MVD_ERR_ENGINE, "%s(%p,%p,%d)", full, pfn, cookie, defer);
    return r;
}

// Add shape: a positive result is the new element's id.
template <class F>
int mvdAdd(const char *full, uint32_t id, bool present, F &&f, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));
// Differs from mvdBasic in what counts as success, so a new element's id isn't taken for an error
// code. It logs the outcome but sets no last error of its own.
template <class F>
int mvdAdd(const char *full, uint32_t id, bool present, F &&f, const char *fmt, ...)
{
    int r = 0;
    if (int e = mvdHeld(full, id, present, f, &r))
        return e;
    va_list ap;
    va_start(ap, fmt);
    // A result of 3 is logged as information, 0 and negative results as errors: 0 is no valid
    // element id.
    MmeLogCollectionV(MVD_LOG_NAME, id, r > 0 ? ZOS_LOG_LEVEL_INFO : ZOS_LOG_LEVEL_ERROR, fmt, ap);
    va_end(ap);
    return r;
}

// A variant whose failures log "<short> failed" only.
template <class F, class L>
int mvdQuery(const char *full, const char *shortName, uint32_t id, bool present, F &&f, L &&logOk)
{
    // The success text is a callable, not a format with values, because it prints what the slot
    // filled in and so has to be built after the call.
    int r = 0;
    if (int e = mvdHeld(full, id, present, f, &r))
        return e;
    // Just 0 counts as success. On failure the outputs aren't touched by the log, and the text
    // names the operation alone.
    if (r == 0)
        logOk();
    else
        mvdFailLine(id, r, r != MVD_ERR_ENGINE, "%s failed", shortName);
    return r;
}

} // namespace

// Has to expand in the body of the Mvd_* function. Inside a lambda __func__ names the lambda's
// call operator, so the macros pass the name as an argument and the log lambdas spell it out.
#define MVD_FULL __func__
// Skips the four characters of "Mvd_": Mvd_Close gives "Close". It fits functions with that prefix
// alone.
#define MVD_SHORT (__func__ + 4)
#undef TBL // the voice frame's, when both share a unity batch
// Names the table itself, not a copy, so a slot is read as it stands at that moment.
#define TBL (g_mvdCfg.stTbl)

// Frame step 1, with the table filled on first use.
#define MVD_READY(id)                                                                                         \
    do {                                                                                                      \
        Mvd_CfgLocate();                                                                                      \
        if (!mvdUsable())                                                                                     \
            return MmeFrameNotInit(kMvd, MVD_FULL, (id));                                                     \
    } while (0)
// cond describes the fault, not the requirement: the function returns when it is true. Place it
// after MVD_READY, so that a stopped layer is reported ahead of a bad argument, and order the
// checks so that a null test precedes a use of the pointer.
#define MVD_CHECK(cond, id, msg)                                                                              \
    do {                                                                                                      \
        if (cond)                                                                                             \
            return MmeFrameArgFail(kMvd, MVD_FULL, (id), (msg));                                              \
    } while (0)
// The whole frame of a member: slot, log id, call arguments, then the detail
// format and its values after the short name.
#define MVD_BASIC(slot, id, callargs, fmt, ...)                                                               \
    mvdBasic(MVD_FULL, (id), TBL.pfn##slot != nullptr, [&] { return TBL.pfn##slot callargs; }, fmt,           \
             MVD_SHORT __VA_OPT__(, ) __VA_ARGS__)
// Contains the return, so code behind it isn't reached. Functions with argument checks either
// write the ready test, the checks and MVD_BASIC in turn, or end in this macro, which then repeats
// the ready test. The slot is looked up after MVD_READY, because that is what makes sure the table
// is filled.
#define MVD_OP(slot, id, callargs, fmt, ...)                                                                  \
    do {                                                                                                      \
        MVD_READY(id);                                                                                        \
        return MVD_BASIC(slot, id, callargs, fmt __VA_OPT__(, ) __VA_ARGS__);                                 \
    } while (0)
// A stream switch: "%s stream [%u] <text>" with the switch as enable/disable.
#define MVD_SWITCH(slot, fmt)                                                                                 \
    MVD_OP(slot, iStrmId, (iStrmId, bOn), "%s stream [%u] " fmt, iStrmId, mvdOnOff(bOn))

extern "C" {

// Gives MmeCfgLocate the record, its guard and the function that fills the table. It can be called
// before a start, and Mvd_TaskStart does so to look for the init slot.
ST_MVD_CFG *Mvd_CfgLocate(void)
{
    return MmeCfgLocate(&g_mvdCfg, g_mvdTblMutex, Mvdw_InitFuncTbl);
}

// Hands out the live record also while the layer is stopped. Its mutex may be used only between a
// successful start and the stop that deletes it.
ST_MVD_ENV *Mvd_EnvLocate(void)
{
    return &g_mvdEnv;
}

void *Mvd_EnvLocateAdpEnv(void)
{
    ST_MVD_CFG *c = Mvd_CfgLocate();
    // Created on first demand. The result stays null when there is no such slot or the slot leaves
    // it null, and the next call tries again. The memory has to come from the malloc family, since
    // Mvd_TaskStop gives it to std::free.
    if (!c->pAdpEnv && c->stTbl.pfnEnvBorn)
        c->stTbl.pfnEnvBorn(&c->pAdpEnv);
    return c->pAdpEnv;
}

uint32_t Mvd_TaskInit(const char *, uint32_t iTaskId)
{
    // Stored before the init slot runs, so that Mvd_TaskGetId already answers inside it.
    // Mvd_TaskStart stores its copy only after the task start has returned.
    g_mvdEnv.dwTaskId = iTaskId;
    ST_MVD_CFG *c = Mvd_CfgLocate();
    if (!c->stTbl.pfnInit)
        return 0;
    int r = c->stTbl.pfnInit();
    // The result goes out as unsigned, so a negative code stays nonzero: -1 becomes 4294967295 and
    // is still seen as a failure.
    if (r != 0) {
        MvdLogCollection(MVD_LOG_NAME, 0, ZOS_LOG_LEVEL_ERROR, "task init failed: %d.", r);
        return static_cast<uint32_t>(r);
    }
    return 0;
}

void Mvd_TaskDestroy(const char *, uint32_t) {}

int32_t Mvd_TaskMsgProc(struct tagZOS_MSG *pstMsg)
{
    // Locks directly instead of through MvdHold and so tests neither iStarted nor iTerminating. A
    // message that arrives before the start has stored iStarted is still handled, under the same
    // mutex as the slot calls.
    if (Zos_MutexLock(&g_mvdEnv.stMutex) != 0)
        return -1;
    ST_MVD_CFG *c = Mvd_CfgLocate();
    // Without an entry slot the message counts as handled.
    int r = c->stTbl.pfnEntry ? c->stTbl.pfnEntry(pstMsg) : 0;
    Zos_MutexUnlock(&g_mvdEnv.stMutex);
    // Checked after the unlock, so logging doesn't extend the locked stretch. Whatever nonzero
    // code the slot gave, the task gets -1.
    if (r != 0) {
        MvdLogCollection(MVD_LOG_NAME, 0, ZOS_LOG_LEVEL_DEBUG, "task entry failed.");
        return -1;
    }
    return 0;
}

int Mvd_TaskStart(void)
{
    ST_MVD_ENV *e = &g_mvdEnv;
    // A repeated start is a success without effect: no second mutex or task is made.
    if (e->iStarted.load())
        return 0;
    ST_MVD_CFG *c = Mvd_CfgLocate();
    if (!c->stTbl.pfnInit) {
        MvdLogCollection(MVD_LOG_NAME, 0, ZOS_LOG_LEVEL_ERROR, "mvd no init.");
        return MVD_ERR_NO_INIT_SLOT;
    }
    // Must exist before the task does, because the message handler locks it from the first message
    // on.
    if (Zos_MutexCreate(&e->stMutex) != 0)
        return MVD_ERR_OS;
    uint32_t id = ZOS_TASK_ID_ANY;
    if (Zos_ModTaskStart(MVD_TASK_NAME, MVD_TASK_PRIORITY, MVD_TASK_QUEUE, 0, 1, Mvd_TaskInit, Mvd_TaskDestroy,
                         Mvd_TaskMsgProc, &id) != 0) {
        // Mvd_TaskInit may have stored an id before the start failed, so it is taken back along
        // with the mutex, and a later start begins from the same state as the first.
        e->dwTaskId = MVDW_NONE;
        Zos_MutexDelete(&e->stMutex);
        return MVD_ERR_OS;
    }
    e->dwTaskId = id;
    // Opens the gate. Until this store the Mvd_* calls are answered as not started, so it comes
    // after the mutex, the task and the id are in place.
    e->iStarted.store(1);
    // Comes after the gate is open: a call that goes through an Mvd_* function would be refused
    // before it.
    Mme_ProvApplyVideo();
    MvdLogCollection(MVD_LOG_NAME, 0, ZOS_LOG_LEVEL_INFO, "MVD %s actual function.", c->ucTblFlag ? "has" : "has no");
    return 0;
}

int Mvd_TaskStop(void)
{
    ST_MVD_ENV *e = &g_mvdEnv;
    // Also returns 0 while another stop is running, without waiting for that one to end.
    if (!e->iStarted.load() || e->iTerminating.load())
        return 0;
    ST_MVD_CFG *c = Mvd_CfgLocate();
    // Has to be set before the wait below; otherwise new callers could keep entering and the count
    // might not reach zero.
    e->iTerminating.store(1);
    // Callers that got in before the flag finish first; later ones see it.
    while (e->iInside.load() != 0)
        std::this_thread::yield();
    // The task goes before pfnDestroy, so the adapter isn't torn down while its message task has
    // yet to be stopped.
    Zos_ModTaskStop(e->dwTaskId);
    if (c->stTbl.pfnDestroy)
        c->stTbl.pfnDestroy();
    // Released after pfnDestroy, which may still need the environment. If none was made the
    // pointer is null, and std::free accepts that.
    std::free(c->pAdpEnv);
    c->pAdpEnv = nullptr;
    // Written with release order after the pointer is cleared: a thread that reads this 0 with
    // acquire order also sees the null pAdpEnv.
    std::atomic_ref<uint8_t>(c->ucInitCount).store(0, std::memory_order_release);
    e->dwTaskId = MVDW_NONE;
    // iStarted has to fall before iTerminating. The other way round there would be a moment with
    // started 1 and terminating 0, in which mvdUsable gives true for a layer already torn down.
    e->iStarted.store(0);
    e->iTerminating.store(0);
    // Deleted last, after the gate is shut and the task, its other user, has been stopped.
    Zos_MutexDelete(&e->stMutex);
    return 0;
}

// Gives MVDW_NONE before the first start and after a stop.
uint32_t Mvd_TaskGetId(void)
{
    return g_mvdEnv.dwTaskId;
}

const char *Mvd_GetCdcEncodingName(uint32_t iIndex)
{
    // The position is the index callers use, so a new name belongs at the end; inserting one would
    // shift those behind it.
    static const char *const kNames[] = {"JPEG", "H263", "H263-1998", "H263-2000", "H264",   "H264-SVC", "H265",
                                         "VP8",  "VP9",  "AV1",       "red",       "ulpfec", "parityfec"};
    // With 13 names, index 4 gives "H264", 12 gives "parityfec" and 13 gives "Unknown". The index
    // is unsigned, so a negative value converted to it is out of range too.
    return iIndex < std::size(kNames) ? kNames[iIndex] : "Unknown";
}

// Turns its arguments into a va_list, as a variadic function can't hand them straight to another.
// The same holds for MvdSetLastError.
void MvdLogCollection(const char *pcModName, uint32_t iId, uint32_t iLevel, const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    MmeLogCollectionV(pcModName, iId, iLevel, pcFmt, ap);
    va_end(ap);
}

void MvdSetLastError(uint32_t iCode, const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    MmeSetLastErrorV(iCode, pcFmt, ap);
    va_end(ap);
}

/* ---- Streams ---- */

int Mvd_OpenEN(PFN_MVDSENDEN pfnSend, void *pCookie, int bDefer, uint32_t *piStrmId)
{
    MVD_READY(0);
    MVD_CHECK(!pfnSend, 0, "null callback.");
    // Must precede mvdOpen, which writes 0 through the pointer before anything else.
    MVD_CHECK(!piStrmId, 0, "null stream.");
    return mvdOpen(
        MVD_FULL, TBL.pfnOpenEN != nullptr, piStrmId, [&] { return TBL.pfnOpenEN(pfnSend, pCookie, bDefer, piStrmId); },
        reinterpret_cast<void *>(pfnSend), pCookie, bDefer);
}

int Mvd_OpenEL(PFN_MVDSENDEL pfnSend, void *pCookie, int bDefer, uint32_t *piStrmId)
{
    MVD_READY(0);
    MVD_CHECK(!pfnSend, 0, "null callback.");
    MVD_CHECK(!piStrmId, 0, "null stream.");
    return mvdOpen(
        MVD_FULL, TBL.pfnOpenEL != nullptr, piStrmId, [&] { return TBL.pfnOpenEL(pfnSend, pCookie, bDefer, piStrmId); },
        reinterpret_cast<void *>(pfnSend), pCookie, bDefer);
}

int Mvd_OpenER(PFN_MVDSENDEL pfnSend, void *pCookie, int bDefer, uint32_t iSendStrmId, uint32_t *piStrmId)
{
    MVD_READY(0);
    MVD_CHECK(!pfnSend, 0, "null callback.");
    // An id of 0 is what mvdOpen stores before the open has succeeded, so it can't name an open
    // send stream.
    MVD_CHECK(iSendStrmId == 0, 0, "null send stream.");
    MVD_CHECK(!piStrmId, 0, "null stream.");
    return mvdOpen(
        MVD_FULL, TBL.pfnOpenER != nullptr, piStrmId,
        [&] { return TBL.pfnOpenER(pfnSend, pCookie, bDefer, iSendStrmId, piStrmId); },
        reinterpret_cast<void *>(pfnSend), pCookie, bDefer);
}

// Shows the plain frame. For stream 7 MVD_OP tests the state, mvdHeld tests the slot and takes the
// hold, pfnClose(7) runs, and the detail text reads "Close stream [7].".
int Mvd_Close(uint32_t iStrmId)
{
    MVD_OP(Close, iStrmId, (iStrmId), "%s stream [%u].", iStrmId);
}

int Mvd_SetUniqueName(uint32_t iStrmId, const char *pcName)
{
    MVD_READY(iStrmId);
    // Stands first because strlen on the next check reads the string. That check keeps room for
    // the terminator: with a 512 character field, 511 characters pass and 512 are refused.
    MVD_CHECK(!pcName, iStrmId, "invalid uninque name.");
    // The record keeps the name in 512 characters.
    MVD_CHECK(std::strlen(pcName) >= sizeof(ST_MVDW_STRM::acUniqueName), iStrmId, "invalid uninque name.");
    return MVD_BASIC(SetUniqueName, iStrmId, (iStrmId, pcName), "%s stream [%u] name %s.", iStrmId, pcName);
}

int Mvd_SetAudioSync(uint32_t iStrmId, uint32_t iVoiceStrmId)
{
    MVD_OP(SetAudioSync, iStrmId, (iStrmId, iVoiceStrmId), "%s stream [%u] Audio stream %u.", iStrmId, iVoiceStrmId);
}

/* ---- Send set-up ---- */

int Mvd_SetSendPayload(uint32_t iStrmId, uint8_t ucPayload)
{
    MVD_OP(SetSendPayload, iStrmId, (iStrmId, ucPayload), "%s stream [%u] payload <%d>.", iStrmId, ucPayload);
}

int Mvd_SetSendMode(uint32_t iStrmId, uint8_t ucMode)
{
    MVD_OP(SetSendMode, iStrmId, (iStrmId, ucMode), "%s stream [%u] mode <%d>.", iStrmId, ucMode);
}

// Takes no stream, so it is framed under log id 0.
int Mvd_SetSendLayout(PFN_MVDLAYOUT pfnLayout)
{
    MVD_OP(SetSendLayout, 0, (pfnLayout), "%s layout %p", reinterpret_cast<void *>(pfnLayout));
}

int Mvd_SetRequestLvl(uint32_t iStrmId, void *pUserInfo, PFN_MVDREQLVL pfnLevel)
{
    // Framed under id 0 too; the stream shows in the detail text alone.
    MVD_OP(SetRequestLvl, 0, (iStrmId, pUserInfo, pfnLevel), "%s stream [%u] userinfo %p func %p", iStrmId, pUserInfo,
           reinterpret_cast<void *>(pfnLevel));
}

int Mvd_SetSendMode_i(uint32_t iStrmId, uint8_t ucMode, uint8_t ucScsMode, const char *pcUserName)
{
    // A null user name goes to the slot as null; orEmpty changes just the log argument.
    MVD_OP(SetSendMode_i, iStrmId, (iStrmId, ucMode, ucScsMode, pcUserName),
           "%s stream [%u] mode <%d>  scsMode <%d>  userName <%s>.", iStrmId, ucMode, ucScsMode, orEmpty(pcUserName));
}

int Mvd_SetSendMode_i3(uint32_t iStrmId, uint8_t ucMode, uint8_t ucScsMode, const char *pcUserName,
                       int bOnePicPerRow, uint8_t ucPlatformHeight)
{
    MVD_OP(SetSendMode_i3, iStrmId, (iStrmId, ucMode, ucScsMode, pcUserName, bOnePicPerRow, ucPlatformHeight),
           "%s stream [%u] mode <%d>  scsMode <%d>  userName <%s> allowPerRowOnePic <%d> platformModeHeight <%d>.",
           iStrmId, ucMode, ucScsMode, orEmpty(pcUserName), bOnePicPerRow, ucPlatformHeight);
}

int Mvd_SetRecordBlackFrame(uint32_t iStrmId, int bOn)
{
    MVD_OP(SetRecordBlackFrame, iStrmId, (iStrmId, bOn), "%s stream [%u] is_record <%d>.", iStrmId, bOn);
}

int Mvd_SetBlackScreen(uint32_t iStrmId, int bOn)
{
    MVD_OP(SetBlackScreen, iStrmId, (iStrmId, bOn), "%s stream [%u] is_black <%d>.", iStrmId, bOn);
}

int Mvd_PublishEncoding(uint32_t iStrmId, const char *pcName)
{
    MVD_OP(PublishEncoding, 0, (iStrmId, pcName), "%s stream [%u] publish %s.", iStrmId, orEmpty(pcName));
}

/* ---- Watermarks ---- */

int Mvd_LoadWatermarkLibraries(uint32_t iStrmId, const char *pcDir)
{
    MVD_OP(LoadWatermarkLibraries, iStrmId, (iStrmId, pcDir), "%s stream [%u] dir_path <%s>.", iStrmId,
           orEmpty(pcDir));
}

int Mvd_SetWatermarkState(uint32_t iStrmId, int iState)
{
    MVD_OP(SetWatermarkState, iStrmId, (iStrmId, iState), "%s stream [%u] state <%d>.", iStrmId, iState);
}

int Mvd_SetTextWatermarkStyle(uint32_t iStrmId, const char *pcFontFile, int iFontSize, int iFontColor,
                              int iBackColor, int bBold, int bItalic, int bUnderline, int iAlignment, int iBorderStyle)
{
    MVD_OP(SetTextWatermarkStyle, iStrmId,
           (iStrmId, pcFontFile, iFontSize, iFontColor, iBackColor, bBold, bItalic, bUnderline, iAlignment,
            iBorderStyle),
           "%s stream [%u] font_file <%s> font_size <%d> font_color <%d> back_color <%d> is_bold <%d> is_italic <%d> "
           "is_underline <%d> alignment <%d> borderstyle <%d>.",
           iStrmId, orEmpty(pcFontFile), iFontSize, iFontColor, iBackColor, bBold, bItalic, bUnderline, iAlignment,
           iBorderStyle);
}

int Mvd_SetTextWatermarkEvent(uint32_t iStrmId, int iIndex, int iState, const char *pcText)
{
    MVD_OP(SetTextWatermarkEvent, iStrmId, (iStrmId, iIndex, iState, pcText),
           "%s stream [%u] index <%d> state <%d> text_event <%s>.", iStrmId, iIndex, iState, orEmpty(pcText));
}

int Mvd_SetTimestampWatermark(uint32_t iStrmId, int iState, const char *pcFontFile, int iFontSize, int iColorType,
                              int iBorderWidth, int iPosType, int iX, int iY, int bMs, int iBaseTime)
{
    MVD_READY(iStrmId);
    // The cast folds two tests into one: 0 to 7 pass, 8 is refused, and -1 turns into 4294967295
    // and is refused as well.
    MVD_CHECK(static_cast<unsigned>(iColorType) >= 8, iStrmId, "error color type.");
    return MVD_BASIC(SetTimestampWatermark, iStrmId,
                     (iStrmId, iState, pcFontFile, iFontSize, iColorType, iBorderWidth, iPosType, iX, iY, bMs,
                      iBaseTime),
                     "%s stream [%u] state <%d> font_file <%s> ts_font_size <%d> ts_color_type <%d> ts_border_width "
                     "<%d> ts_pos_type <%d> ts_pos_x <%d> ts_pos_y <%d> ts_is_ms <%d> ts_base_time <%d>.",
                     iStrmId, iState, orEmpty(pcFontFile), iFontSize, iColorType, iBorderWidth, iPosType, iX, iY, bMs,
                     iBaseTime);
}

int Mvd_SetOnePictureWatermark(uint32_t iStrmId, int iIndex, int iState, const char *pcFile, int iStart, int iEnd,
                               int iX, int iY)
{
    MVD_OP(SetOnePictureWatermark, iStrmId, (iStrmId, iIndex, iState, pcFile, iStart, iEnd, iX, iY),
           "%s stream [%u] index <%d> state <%d> url <%s> pic_time_start <%d> pic_time_end <%d> pic_pos_x <%d> "
           "pic_pos_y <%d>.",
           iStrmId, iIndex, iState, orEmpty(pcFile), iStart, iEnd, iX, iY);
}

/* ---- Codecs ---- */

int Mvd_SetCdc(uint32_t iStrmId, ST_MVD_CODEC *pstCdc)
{
    MVD_READY(iStrmId);
    // Needed for the log as much as for the slot, since the arguments below read the structure's
    // fields before the slot is called.
    MVD_CHECK(!pstCdc, iStrmId, "null parameter.");
    return MVD_BASIC(SetCdc, iStrmId, (iStrmId, pstCdc),
                     "%s stream [%u] codec %s pl %d br %d fr %d X %d Y %d doCalPSNR %d.", iStrmId,
                     orEmpty(pstCdc->pcName), static_cast<int>(pstCdc->dwPayload), static_cast<int>(pstCdc->dwBitrate),
                     static_cast<int>(pstCdc->dwFrameRate), static_cast<int>(pstCdc->dwWidth),
                     static_cast<int>(pstCdc->dwHeight), pstCdc->bCalcPsnr);
}

int Mvd_GetCdc(uint32_t iStrmId, const char *pcName, ST_MVD_CODEC *pstCdc)
{
    MVD_READY(iStrmId);
    MVD_CHECK(!pcName, iStrmId, "null codec name.");
    MVD_CHECK(!pstCdc, iStrmId, "null codec config.");
    // Uses the query shape because the codec values worth logging are outputs. With MVD_BASIC they
    // would be read before the slot had filled them.
    return mvdQuery(
        MVD_FULL, MVD_SHORT, iStrmId, TBL.pfnGetCdc != nullptr, [&] { return TBL.pfnGetCdc(iStrmId, pcName, pstCdc); },
        [&] {
            // Runs after the slot has returned 0, so pstCdc holds the answer. The name is written
            // out because MVD_SHORT would take the lambda's name here.
            MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_INFO,
                             "%s stream [%u] codec %s pl %d br %d fr %d X %d Y %d.", "GetCdc", iStrmId, pcName,
                             static_cast<int>(pstCdc->dwPayload), static_cast<int>(pstCdc->dwBitrate),
                             static_cast<int>(pstCdc->dwFrameRate), static_cast<int>(pstCdc->dwWidth),
                             static_cast<int>(pstCdc->dwHeight));
        });
}

int Mvd_CdcIsSupported(const char *pcName, int *pbEnc, int *pbDec)
{
    MVD_READY(0);
    MVD_CHECK(!pcName, 0, "null codec name.");
    // Shares its slot with Mvd_CdcIsSupported2. The two nulls stand where that function passes the
    // implementation names.
    return mvdQuery(
        MVD_FULL, MVD_SHORT, 0, TBL.pfnCdcIsSupported != nullptr,
        [&] { return TBL.pfnCdcIsSupported(pcName, nullptr, nullptr, pbEnc, pbDec); },
        [&] { MvdLogCollection(MVD_LOG_NAME, 0, ZOS_LOG_LEVEL_INFO, "%s codec %s", "CdcIsSupported", pcName); });
}

int Mvd_CdcIsSupported2(const char *pcName, const char *pcImplEnc, const char *pcImplDec, int *pbEnc, int *pbDec)
{
    MVD_READY(0);
    MVD_CHECK(!pcName, 0, "null codec name.");
    // The short name is a literal, as MVD_SHORT would give "CdcIsSupported2", and both forms are
    // to log under one name.
    return mvdQuery(
        MVD_FULL, "CdcIsSupported", 0, TBL.pfnCdcIsSupported != nullptr,
        [&] { return TBL.pfnCdcIsSupported(pcName, pcImplEnc, pcImplDec, pbEnc, pbDec); },
        [&] {
            // orNull is used here so that a call without a wanted implementation can be told from
            // one with an empty name.
            MvdLogCollection(MVD_LOG_NAME, 0, ZOS_LOG_LEVEL_INFO, "%s codec %s, implEnc %s, implDec %s",
                             "CdcIsSupported", pcName, orNull(pcImplEnc), orNull(pcImplDec));
        });
}

/* ---- Capture and relay ---- */

int Mvd_CaptureAttach(uint32_t iStrmId, const char *pcCaptureId, uint8_t ucKind)
{
    MVD_READY(iStrmId);
    MVD_CHECK(!pcCaptureId, iStrmId, "invalid capture id.");
    return MVD_BASIC(CaptureAttach, iStrmId, (iStrmId, pcCaptureId, ucKind), "%s stream [%u] attach %s %d", iStrmId,
                     pcCaptureId, ucKind);
}

int Mvd_CaptureDetach(uint32_t iStrmId, const char *pcCaptureId)
{
    MVD_READY(iStrmId);
    MVD_CHECK(!pcCaptureId, iStrmId, "invalid capture id.");
    // The ready test inside MVD_OP is a repeat. The one above has to stay, or a null id would be
    // reported ahead of a stopped layer.
    MVD_OP(CaptureDetach, iStrmId, (iStrmId, pcCaptureId), "%s stream [%u] detach %s", iStrmId, orEmpty(pcCaptureId));
}

int Mvd_RelayAttach(uint32_t iStrmId, uint32_t iSrcStrmId, uint8_t ucType)
{
    MVD_READY(iStrmId);
    // A stream can't be its own source: target 5 with source 5 is refused before the slot sees it.
    MVD_CHECK(iStrmId == iSrcStrmId, iStrmId, "relay to itself.");
    MVD_OP(RelayAttach, iStrmId, (iStrmId, iSrcStrmId, ucType), "%s stream relay to [%u] from [%u] with type %d",
           iStrmId, iSrcStrmId, ucType);
}

int Mvd_RelayDetach(uint32_t iStrmId, uint32_t iSrcStrmId)
{
    MVD_OP(RelayDetach, iStrmId, (iStrmId, iSrcStrmId), "%s stream detach to [%u] from [%u]", iStrmId, iSrcStrmId);
}

/* ---- Transport, key frames and processing ---- */

int Mvd_TptSetSendFilter(uint32_t iStrmId, PFN_MVDFILTER pfnFilter, unsigned long ulValue)
{
    // The casts fit the values to the format: %p takes a void pointer and %zu a size_t. The slot
    // gets the unconverted arguments.
    MVD_OP(TptSetSendFilter, iStrmId, (iStrmId, pfnFilter, ulValue), "%s stream [%u] send video width filter %p, type %zu",
           iStrmId, reinterpret_cast<void *>(pfnFilter), static_cast<size_t>(ulValue));
}

int Mvd_TptSetRecvFilter(uint32_t iStrmId, PFN_MVDFILTER pfnFilter, unsigned long ulValue)
{
    MVD_OP(TptSetRecvFilter, iStrmId, (iStrmId, pfnFilter, ulValue), "%s stream [%u] recv video width filter %p, type %zu",
           iStrmId, reinterpret_cast<void *>(pfnFilter), static_cast<size_t>(ulValue));
}

int Mvd_TptSetSend(uint32_t iStrmId, int bOn)
{
    MVD_OP(TptSetSend, iStrmId, (iStrmId, bOn), "%s stream [%u] %s tpt send.", iStrmId, bOn ? "start" : "stop");
}

int Mvd_TptSetRecv(uint32_t iStrmId, int bOn)
{
    MVD_OP(TptSetRecv, iStrmId, (iStrmId, bOn), "%s stream [%u] %s tpt receive.", iStrmId, bOn ? "start" : "stop");
}

int Mvd_ProcStart(uint32_t iStrmId)
{
    MVD_OP(ProcStart, iStrmId, (iStrmId), "%s stream [%u].", iStrmId);
}

int Mvd_ProcStop(uint32_t iStrmId)
{
    MVD_OP(ProcStop, iStrmId, (iStrmId), "%s stream [%u].", iStrmId);
}

int Mvd_EvntAddCallback(unsigned long ulCookie, PFN_MVDEVNTCB pfnCb, uint32_t dwMask)
{
    MVD_READY(0);
    // Only the callback is tested; the cookie and the mask reach the slot as given.
    MVD_CHECK(!pfnCb, 0, "null callback.");
    MVD_OP(EvntAddCallback, 0, (ulCookie, pfnCb, dwMask), "%s mask %u %s.", dwMask, "");
}

int Mvd_EvntRemoveCallback(unsigned long ulCookie)
{
    // Identified by the cookie alone, so removal needs the same value that was passed when the
    // callback was added.
    MVD_OP(EvntRemoveCallback, 0, (ulCookie), "%s %s.", "");
}

int Mvd_RtpSetExt(uint32_t iStrmId, uint32_t iType, uint8_t ucId)
{
    MVD_READY(iStrmId);
    // Written out instead of using MVD_CHECK because the message carries the refused value. Ids 0
    // to 14 pass, 15 is refused, and the last error and the log get the same text.
    if (ucId > 14) {
        MvdSetLastError(22001, "%s invalid id %d", MVD_FULL, ucId);
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_ERROR, "%d=%s invalid id %d", MVD_ERR_PARM, MVD_FULL,
                         ucId);
        return MVD_ERR_PARM;
    }
    return MVD_BASIC(RtpSetExt, iStrmId, (iStrmId, iType, ucId), "%s stream [%u] ext type %d %d.", iStrmId,
                     static_cast<int>(iType), ucId);
}

int Mvd_RtcpEnable(uint32_t iStrmId, int bOn)
{
    // MVD_SWITCH reads its values by the parameter names iStrmId and bOn, so functions built on it
    // must keep those names. For stream 3 and bOn 1 the detail text is "RtcpEnable stream [3]
    // enable rtcp.".
    MVD_SWITCH(RtcpEnable, "%s rtcp.");
}

int Mvd_RtcpEnableMux(uint32_t iStrmId, int bOn)
{
    MVD_SWITCH(RtcpEnableMux, "%s rtcp mux.");
}

int Mvd_TptSetMtu(uint32_t iStrmId, uint32_t dwBytes)
{
    MVD_OP(TptSetMtu, iStrmId, (iStrmId, dwBytes), "%s stream [%u] set MTU bytes <%u>.", iStrmId, dwBytes);
}

int Mvd_TptRecvData(uint32_t iStrmId, const char *pcData, uint32_t dwLen)
{
    MVD_READY(iStrmId);
    // Data and length are tested apart so that the text tells which was wrong; the slot isn't
    // called with an empty packet.
    MVD_CHECK(!pcData, iStrmId, "null data.");
    MVD_CHECK(dwLen == 0, iStrmId, "invalid length.");
    // The silent shape leaves no line for a packet that was accepted. One through MVD_OP would go
    // through the result logging for each packet received.
    int r = mvdSilent(MVD_FULL, iStrmId, TBL.pfnTptRecvData != nullptr,
                      [&] { return TBL.pfnTptRecvData(iStrmId, pcData, dwLen); });
    // Not started and lock failures have been reported by then, so they are left out. For an
    // engine failure the line is logged, but the last error the adapter set stays.
    if (r < 0 && r != MVD_ERR_NOT_INIT && r != MVD_ERR_LOCK)
        mvdFailLine(iStrmId, r, r != MVD_ERR_ENGINE, "%s(%d,%p,%d)", MVD_FULL, static_cast<int>(iStrmId),
                    static_cast<const void *>(pcData), static_cast<int>(dwLen));
    return r;
}

int Mvd_TptSetKeyInterval(uint32_t iStrmId, uint32_t dwMs)
{
    MVD_OP(TptSetKeyInterval, iStrmId, (iStrmId, dwMs), "%s stream [%u] set key interval <%d>.", iStrmId,
           static_cast<int>(dwMs));
}

int Mvd_TptSetKeyRepeat(uint32_t iStrmId, uint32_t dwCount)
{
    MVD_OP(TptSetKeyRepeat, iStrmId, (iStrmId, dwCount), "%s stream [%u] set key frame repeat count <%d>.", iStrmId,
           static_cast<int>(dwCount));
}

int Mvd_TptEnableKeyReqNotify(uint32_t iStrmId, int bOn)
{
    MVD_SWITCH(TptEnableKeyReqNotify, "%s external key request notification.");
}

int Mvd_TptSendKeyFrame(uint32_t iStrmId)
{
    MVD_OP(TptSendKeyFrame, iStrmId, (iStrmId), "%s stream [%u].", iStrmId);
}

int Mvd_TptEnableFir(uint32_t iStrmId, int bOn)
{
    MVD_SWITCH(TptEnableFir, "%s FIR.");
}

int Mvd_TptEnableNack(uint32_t iStrmId, int bOn)
{
    MVD_SWITCH(TptEnableNack, "%s NCAK.");
}

int Mvd_TptSetNackParam(uint32_t iStrmId, int iLowRtt, int iHighRtt)
{
    MVD_OP(TptSetNackParam, iStrmId, (iStrmId, iLowRtt, iHighRtt), "%s stream [%u] NACK param: low %d, high %d.",
           iStrmId, iLowRtt, iHighRtt);
}

int Mvd_TptEnableTmmbr(uint32_t iStrmId, int bOn)
{
    MVD_SWITCH(TptEnableTmmbr, "%s TMMBR.");
}

int Mvd_TptEnableRpsi(uint32_t iStrmId, int bOn)
{
    MVD_SWITCH(TptEnableRpsi, "%s rpsi.");
}

int Mvd_TptEnableSmallNalu(uint32_t iStrmId, int bOn)
{
    MVD_SWITCH(TptEnableSmallNalu, "%s small nalu.");
}

int Mvd_EnableAdaptiveAspect(uint32_t iStrmId, int bOn, float fRatio)
{
    // The ratio goes to the slot even when bOn is 0; whether it matters then is up to the slot.
    MVD_OP(EnableAdaptiveAspect, iStrmId, (iStrmId, bOn, fRatio), "%s stream [%u] %s %fadaptive aspect.", iStrmId,
           mvdOnOff(bOn), static_cast<double>(fRatio));
}

int Mvd_ResetSsrcOnSeqWrap(uint32_t iStrmId, int bOn)
{
    MVD_SWITCH(ResetSsrcOnSeqWrap, "%s ResetSsrcOnSeqWrap.");
}

/* ---- Protection, SRTP, adaptive rate and picture enhancement ---- */

// The key is never logged.
int Mvd_SrtpSetSend(uint32_t iStrmId, int iCipher, int iKeyLen, int iAuth, int iAuthKeyLen, int iTagLen,
                    uint8_t *pucKey, int iPolicy1, int iPolicy2)
{
    // pucKey stands among the slot's arguments and not among the log values. Keep the two lists
    // apart when either is edited.
    MVD_OP(SrtpSetSend, iStrmId, (iStrmId, iCipher, iKeyLen, iAuth, iAuthKeyLen, iTagLen, pucKey, iPolicy1, iPolicy2),
           "%s stream [%u] srtp send type %d keylen %d auth %d authkeylen %d taglen=%d policy %d %d", iStrmId, iCipher,
           iKeyLen, iAuth, iAuthKeyLen, iTagLen, iPolicy1, iPolicy2);
}

int Mvd_SrtpSetRecv(uint32_t iStrmId, int iCipher, int iKeyLen, int iAuth, int iAuthKeyLen, int iTagLen,
                    uint8_t *pucKey, int iPolicy1, int iPolicy2)
{
    // As on the send side, the log shows the key's length and not the key.
    MVD_OP(SrtpSetRecv, iStrmId, (iStrmId, iCipher, iKeyLen, iAuth, iAuthKeyLen, iTagLen, pucKey, iPolicy1, iPolicy2),
           "%s stream [%u] srtp recv type %d keylen %d auth %d authkeylen %d taglen=%d policy %d %d", iStrmId, iCipher,
           iKeyLen, iAuth, iAuthKeyLen, iTagLen, iPolicy1, iPolicy2);
}

int Mvd_SrtpEnableSend(uint32_t iStrmId, int bOn)
{
    // The switch word may stand anywhere in the text: here bOn 0 gives "send srtp disable".
    MVD_SWITCH(SrtpEnableSend, "send srtp %s");
}

int Mvd_SrtpEnableRecv(uint32_t iStrmId, int bOn)
{
    MVD_SWITCH(SrtpEnableRecv, "recv srtp %s");
}

int Mvd_RedSetPayload(uint32_t iStrmId, uint32_t iRedPt, uint32_t iFecPt)
{
    MVD_OP(RedSetPayload, iStrmId, (iStrmId, iRedPt, iFecPt), "%s stream [%u] set RedPt=%d, FecPt=%d.", iStrmId,
           static_cast<int>(iRedPt), static_cast<int>(iFecPt));
}

int Mvd_RedSetEnable(uint32_t iStrmId, int bOn)
{
    MVD_SWITCH(RedSetEnable, "%s red.");
}

int Mvd_SetFECFixedProtection(uint32_t iStrmId, int bOn, uint8_t ucFactor)
{
    MVD_OP(SetFECFixedProtection, iStrmId, (iStrmId, bOn, ucFactor), "%s stream [%u] bEnable=%u, ucFactor=%u .", iStrmId,
           static_cast<unsigned>(bOn), static_cast<unsigned>(ucFactor));
}

int Mvd_ArsSetEnable(uint32_t iStrmId, int bOn)
{
    MVD_SWITCH(ArsSetEnable, "%s ars.");
}

int Mvd_ArsEnableResize(uint32_t iStrmId, int bOn)
{
    MVD_SWITCH(ArsEnableResize, "%s resize.");
}

int Mvd_ArsEnableCpuCtrl(uint32_t iStrmId, int bOn)
{
    MVD_SWITCH(ArsEnableCpuCtrl, "%s cpu control.");
}

int Mvd_ArsSetCpuCtrlTgt(uint32_t iStrmId, uint32_t dwPercent)
{
    MVD_READY(iStrmId);
    // 0 to 100 pass. The parameter is unsigned, so a negative value handed in by a caller arrives
    // as a large number and is refused too.
    MVD_CHECK(dwPercent > 100, iStrmId, "invalid parameter.");
    return MVD_BASIC(ArsSetCpuCtrlTgtTgt, iStrmId, (iStrmId, dwPercent),
                     "%s stream [%u] set the target CPU load percentage <%d>.", iStrmId, static_cast<int>(dwPercent));
}

int Mvd_ArsEnableFrCtrl(uint32_t iStrmId, int bOn)
{
    MVD_SWITCH(ArsEnableFrCtrl, "%s frame control.");
}

int Mvd_ArsEnableBem(uint32_t iStrmId, int bOn)
{
    MVD_SWITCH(ArsEnableBem, "%s encoding bandwidth efficient mode(bem).");
}

int Mvd_EnhanceColor(uint32_t iStrmId, int bOn)
{
    MVD_SWITCH(EnhanceColor, "%s color enhancement.");
}

int Mvd_EnhanceBrightness(uint32_t iStrmId, int bOn)
{
    MVD_SWITCH(EnhanceBrightness, "%s EnhanceBright.");
}

int Mvd_EnhanceContrast(uint32_t iStrmId, int bOn)
{
    MVD_SWITCH(EnhanceContrast, "%s EnhanceContrast.");
}

int Mvd_ConcealError(uint32_t iStrmId, int bOn)
{
    MVD_SWITCH(ConcealError, "%s error concealing.");
}

int Mvd_SetEncoderSendLevel(uint32_t iStrmId, int bKeyFrame, uint32_t dwLevel)
{
    // The log splits dwLevel into its four bytes, lowest first: 0x04030201 is shown as 1|2|3|4.
    // The slot receives the value whole.
    MVD_OP(SetEncoderSendLevel, iStrmId, (iStrmId, bKeyFrame, dwLevel), "%s stream [%u] bKeyFrame=%u, level=%x|%x|%x|%x .",
           iStrmId, static_cast<unsigned>(bKeyFrame), dwLevel & 0xFFu, (dwLevel >> 8) & 0xFFu, (dwLevel >> 16) & 0xFFu,
           dwLevel >> 24);
}

int Mvd_SetEncoderCapacityProbe(uint32_t iStrmId, int iType)
{
    MVD_OP(SetEncoderCapacityProbe, iStrmId, (iStrmId, iType), "%s stream [%u] type=%u.", iStrmId,
           static_cast<unsigned>(iType));
}

int Mvd_SetExternalRtt(uint32_t iStrmId, int iRttMs)
{
    MVD_READY(iStrmId);
    // Goes through the silent shape, so a successful update leaves no line.
    int r = mvdSilent(MVD_FULL, iStrmId, TBL.pfnSetExternalRtt != nullptr,
                      [&] { return TBL.pfnSetExternalRtt(iStrmId, iRttMs); });
    // Differs from Mvd_TptRecvData in passing true, so the last error is written here for an
    // engine failure as well.
    if (r < 0 && r != MVD_ERR_NOT_INIT && r != MVD_ERR_LOCK)
        mvdFailLine(iStrmId, r, true, "%s(%d,%d)", MVD_FULL, static_cast<int>(iStrmId), iRttMs);
    return r;
}

/* ---- Files, recording and processing observers ---- */

int Mvd_FilePlayAsCamera2(const char *pcFile, uint32_t iVoiceStrmId, int bCircular, int bPlayOnly)
{
    MVD_READY(0);
    MVD_CHECK(!pcFile, 0, "null file name.");
    // The literal short name makes the calls that arrive by way of Mvd_FilePlayAsCamera log under
    // the same name. The text turns the flags into words: bPlayOnly 0 with bCircular 1 reads "send
    // circularly".
    return mvdBasic(
        MVD_FULL, 0, TBL.pfnFilePlayAsCamera != nullptr,
        [&] { return TBL.pfnFilePlayAsCamera(pcFile, iVoiceStrmId, bCircular, bPlayOnly); },
        "%s play %s as camera with audio stream [%u] %s %s", "FilePlayAsCamera", pcFile, iVoiceStrmId,
        bPlayOnly ? "play" : "send", bCircular ? "circularly" : "once");
}

int Mvd_FilePlayAsCamera(const char *pcFile, uint32_t iVoiceStrmId, int bCircular)
{
    // The short form is the long one with bPlayOnly 0. It makes no checks of its own, so its
    // failures carry the long function's name.
    return Mvd_FilePlayAsCamera2(pcFile, iVoiceStrmId, bCircular, 0);
}

int Mvd_FilePlayStop(const char *pcFile)
{
    MVD_READY(0);
    // Tested between two ready tests, as in Mvd_CaptureDetach: state first, then the name.
    MVD_CHECK(!pcFile, 0, "null file name.");
    MVD_OP(FilePlayStop, 0, (pcFile), "%s play %s stop.", orEmpty(pcFile));
}

int Mvd_FileRecSetQuality2(int iFps, int iQuality, int iAudioType, int iFillMode, int iMaxBitrate)
{
    MVD_READY(0);
    // The slot takes three more values than this function offers; they are passed as 0 and don't
    // appear in the log.
    return mvdBasic(
        MVD_FULL, 0, TBL.pfnFileRecSetQuality != nullptr,
        [&] { return TBL.pfnFileRecSetQuality(iFps, iQuality, iAudioType, iFillMode, iMaxBitrate, 0, 0, 0); },
        "%s Set record video quality fps %d, Quality %d AuidoType %d FillMode %d MaxBitrate %d", "FileRecSetQuality",
        iFps, iQuality, iAudioType, iFillMode, iMaxBitrate);
}

int Mvd_FileRecSendPause2(uint32_t iStrmId, int bPause)
{
    MVD_READY(iStrmId);
    // Spelled out because MVD_SHORT would put the trailing 2 into the log.
    return mvdBasic(
        MVD_FULL, iStrmId, TBL.pfnFileRecSendPause != nullptr, [&] { return TBL.pfnFileRecSendPause(iStrmId, bPause); },
        "%s stream [%u] pause %d.", "FileRecSendPause", iStrmId, bPause);
}

int Mvd_FileRecSendStart(uint32_t iStrmId, const char *pcFile, uint8_t ucType, uint32_t dwWidth, uint32_t dwHeight,
                         uint8_t ucAudioSrc)
{
    MVD_READY(iStrmId);
    // One zero dimension is enough for a refusal. With 640 by 0 and a null file name, the size is
    // what gets reported, since it is tested first.
    MVD_CHECK(dwWidth == 0 || dwHeight == 0, iStrmId, "height or width is zero");
    MVD_CHECK(!pcFile, iStrmId, "null file name.");
    return MVD_BASIC(FileRecSendStart, iStrmId, (iStrmId, pcFile, ucType, dwWidth, dwHeight, ucAudioSrc),
                     "%s stream [%u] %s, size %dx%d, type %d audio source %d.", iStrmId, pcFile,
                     static_cast<int>(dwWidth), static_cast<int>(dwHeight), ucType, ucAudioSrc);
}

int Mvd_FileRecSendStop(uint32_t iStrmId)
{
    MVD_OP(FileRecSendStop, iStrmId, (iStrmId), "%s stream [%u].", iStrmId);
}

int Mvd_RecRegisterGeneralProcessObserver(uint32_t iStrmId, int iInstance, int iStream, int iTrack, int bServer,
                                          int bLocal, int bDecode)
{
    MVD_OP(RecRegisterGeneralProcessObserver, iStrmId, (iStrmId, iInstance, iStream, iTrack, bServer, bLocal, bDecode),
           "%s stream [%u] iGDInstanceId %d iGDStreamId %d iGDTrackId %d iGDIsServer %d iGDLocal %d iGDIsDecode %d",
           iStrmId, iInstance, iStream, iTrack, bServer, bLocal, bDecode);
}

int Mvd_RecDeRegisterGeneralProcessObserver(uint32_t iStrmId, int bLocal)
{
    MVD_OP(RecDeRegisterGeneralProcessObserver, iStrmId, (iStrmId, bLocal), "%s stream [%u] iGDLocal %d", iStrmId,
           bLocal);
}

int Mvd_MediaSelfHelpCaptStop(const char *pcName)
{
    // Acts on a name and has no stream, so it is framed under MVDW_NONE, not under a stream id.
    MVD_OP(MediaSelfHelpCaptStop, MVDW_NONE, (pcName), "%s name %s", orEmpty(pcName));
}

/* ---- Media pipeline ---- */

#define MVD_ADD(slot, callargs, fmt, ...)                                                                     \
    do {                                                                                                      \
        MVD_READY(0);                                                                                         \
        return mvdAdd(MVD_FULL, 0, TBL.pfn##slot != nullptr, [&] { return TBL.pfn##slot callargs; }, fmt,    \
                      MVD_SHORT, __VA_ARGS__);                                                                \
    } while (0)

int Mvd_MediaAddStream(int iInstance, int iType, const char *pcUrl)
{
    // The first of the add calls: a positive return is the id of the new element and has to be
    // kept, because the start and delete calls below ask for it. MVD_ADD needs at least one value
    // behind the format.
    MVD_ADD(MediaAddStream, (iInstance, iType, pcUrl), "%s instance_id %d, type %d, url %s", iInstance, iType,
            orEmpty(pcUrl));
}

int Mvd_MediaAddProxy(int iInstance, const struct media_instream_ctx_t *pstIn)
{
    MVD_ADD(MediaAddProxy, (iInstance, pstIn), "%s instance_id %d", iInstance);
}

int Mvd_MediaAddProcess(int iInstance, int iInputs, const int *piInputs, int iModules,
                        const struct media_module_ctx_t *const *ppstModules)
{
    // The log shows the two counts, not the arrays. Each array goes to the slot beside its count,
    // and neither is checked here.
    MVD_ADD(MediaAddProcess, (iInstance, iInputs, piInputs, iModules, ppstModules),
            "%s instance_id %d, nb_id %d, nb_module %d", iInstance, iInputs, iModules);
}

int Mvd_MediaAddOutput(int iInstance, int iInputs, const int *piInputs, const struct media_outstream_ctx_t *pstOut)
{
    MVD_ADD(MediaAddOutput, (iInstance, iInputs, piInputs, pstOut), "%s instance_id %d, nb_id %d", iInstance, iInputs);
}

int Mvd_MediaGetMediaInfo(int iInstance, int iStream, struct media_instream_ctx_t *pstInfo)
{
    // The slot fills pstInfo. The log lists the two ids alone, as the log values are read before
    // the slot has run.
    MVD_OP(MediaGetMediaInfo, 0, (iInstance, iStream, pstInfo), "%s instance_id %d, stream_id %d", iInstance, iStream);
}

int Mvd_MediaSetMediaInfo(int iInstance, int iStream, const struct media_instream_ctx_t *pstInfo)
{
    MVD_OP(MediaSetMediaInfo, 0, (iInstance, iStream, pstInfo), "%s instance_id %d, stream_id %d", iInstance, iStream);
}

int Mvd_MediaStartStream(int iInstance, int iStream)
{
    MVD_OP(MediaStartStream, 0, (iInstance, iStream), "%s instance_id %d, stream_id %d", iInstance, iStream);
}

int Mvd_MediaDeleteStream(int iInstance, int iStream)
{
    MVD_OP(MediaDeleteStream, 0, (iInstance, iStream), "%s instance_id %d, stream_id %d", iInstance, iStream);
}

int Mvd_MediaStartProcess(int iInstance, int iProcess)
{
    MVD_OP(MediaStartProcess, 0, (iInstance, iProcess), "%s instance_id %d, process_id %d", iInstance, iProcess);
}

int Mvd_MediaDeleteProcess(int iInstance, int iProcess)
{
    MVD_OP(MediaDeleteProcess, 0, (iInstance, iProcess), "%s instance_id %d, process_id %d", iInstance, iProcess);
}

int Mvd_MediaProcessRegisterTrack(int iInstance, int iProcess, int iTrack)
{
    MVD_OP(MediaProcessRegisterTrack, 0, (iInstance, iProcess, iTrack), "%s instance_id %d, process_id %d, track_id %d",
           iInstance, iProcess, iTrack);
}

int Mvd_MediaProcessDeRegisterTrack(int iInstance, int iProcess, int iTrack)
{
    MVD_OP(MediaProcessDeRegisterTrack, 0, (iInstance, iProcess, iTrack),
           "%s instance_id %d, process_id %d, track_id %d", iInstance, iProcess, iTrack);
}

int Mvd_MediaProcessSetLayout(int iInstance, int iProcess, int iItems, const struct merge_layout_item_t *pstItems)
{
    // Only the item count is logged; the layout items themselves go to the slot by pointer.
    MVD_OP(MediaProcessSetLayout, 0, (iInstance, iProcess, iItems, pstItems),
           "%s instance_id %d, process_id %d, nb_item %d", iInstance, iProcess, iItems);
}

int Mvd_MediaDeleteOutput(int iInstance, int iOutput)
{
    MVD_OP(MediaDeleteOutput, 0, (iInstance, iOutput), "%s instance_id %d, output_id %d", iInstance, iOutput);
}

int Mvd_MediaStartAllStream(int iInstance)
{
    // Acts on a whole pipeline instance, so no stream id is passed or logged.
    MVD_OP(MediaStartAllStream, 0, (iInstance), "%s instance_id %d", iInstance);
}

int Mvd_MediaStop(int iInstance)
{
    MVD_OP(MediaStop, 0, (iInstance), "%s instance_id %d", iInstance);
}

/* ---- Statistics and quality events ---- */

int Mvd_GetSessionReport(uint32_t iStrmId, struct tagMVD_SESSION_REPORT *pstReport)
{
    // The read shape has no MVD_READY, so the table is located here, before TBL is looked at on
    // the next line.
    Mvd_CfgLocate();
    int r = mvdRead(MVD_FULL, iStrmId, TBL.pfnGetSessionReport != nullptr,
                    [&] { return TBL.pfnGetSessionReport(iStrmId, pstReport); });
    // The four codes left out have had their text in mvdRead. What remains is the slot's own
    // failure, logged with the stream; an engine failure keeps the adapter's last error.
    if (r < 0 && r != MVD_ERR_NOT_INIT && r != MVD_ERR_NO_IMPL && r != MVD_ERR_LOCK && r != MVD_ERR_NO_ENV)
        mvdFailLine(iStrmId, r, r != MVD_ERR_ENGINE, "%s(%d)", MVD_FULL, static_cast<int>(iStrmId));
    return r;
}

const char *Mvd_GetSentStats(uint32_t iStrmId)
{
    Mvd_CfgLocate();
    // Gives nullptr both when the frame refuses the call and when the adapter has no text, so the
    // last error helps only in the first case. The pointer belongs to the calling thread: don't
    // free it or hand it to a thread that may outlive this one.
    return mvdText(MVD_FULL, iStrmId, TBL.pfnGetSentStats != nullptr, [&] { return TBL.pfnGetSentStats(iStrmId); });
}

const char *Mvd_GetRecvStats(uint32_t iStrmId)
{
    Mvd_CfgLocate();
    // The copy is separate from that of Mvd_GetSentStats, so a thread may hold both texts at once.
    // A second call of this same function replaces its own.
    return mvdText(MVD_FULL, iStrmId, TBL.pfnGetRecvStats != nullptr, [&] { return TBL.pfnGetRecvStats(iStrmId); });
}

const char *Mvd_GetConfigStats(uint32_t iStrmId)
{
    Mvd_CfgLocate();
    return mvdText(MVD_FULL, iStrmId, TBL.pfnGetConfigStats != nullptr,
                   [&] { return TBL.pfnGetConfigStats(iStrmId); });
}

// The realtime JSON has a table slot but no Mvd_* caller: tools read it here,
// in the getter shape, under the layer's lock like the other texts.
const char *Mvd_ReadRealtimeJson(uint32_t iStrmId)
{
    // As in the other getters, the table must be located first, since this may be the first call
    // to touch it.
    Mvd_CfgLocate();
    return mvdText(MVD_FULL, iStrmId, TBL.pfnGetJsonOfRealtimeData != nullptr,
                   [&] { return TBL.pfnGetJsonOfRealtimeData(iStrmId); });
}

const char *Mvd_GetKelvraData(uint32_t iStrmId, uint32_t dwSel1, uint32_t dwSel2, uint32_t dwSel3)
{
    Mvd_CfgLocate();
    // The three selectors go to the slot untested. Calls with different selectors share one copy
    // per thread, so the second text replaces the first.
    return mvdText(MVD_FULL, iStrmId, TBL.pfnGetKelvraData != nullptr,
                   [&] { return TBL.pfnGetKelvraData(iStrmId, dwSel1, dwSel2, dwSel3); });
}

int Mvd_KelvraRegister(uint32_t iStrmId, int bOn)
{
    MVD_OP(KelvraRegister, iStrmId, (iStrmId, bOn), "%s KelvraRegister %d, %s", static_cast<int>(iStrmId),
           bOn ? "true" : "false");
}

int Mvd_KelvraSetCallback(uint32_t iStrmId, unsigned long ulCookie, PFN_MVDKELVRACB pfnCb, bool bAll0, bool bAll1)
{
    MVD_READY(iStrmId);
    // A cookie of 0 is refused, while a null pfnCb passes and is left to the slot.
    MVD_CHECK(ulCookie == 0, iStrmId, "null parameter value.");
    return MVD_BASIC(KelvraSetCallback, iStrmId, (iStrmId, ulCookie, pfnCb, bAll0, bAll1),
                     "%s KelvraSetCallback %d, %p, %p, %d, %d", static_cast<int>(iStrmId),
                     reinterpret_cast<void *>(ulCookie), reinterpret_cast<void *>(pfnCb), bAll0, bAll1);
}

int Mvd_KelvraSubscribeEvent(uint32_t iStrmId, unsigned long ulCookie, int iEventCode)
{
    MVD_READY(iStrmId);
    MVD_CHECK(ulCookie == 0, iStrmId, "null parameter value.");
    // Codes start at 1: 0 and negative values are refused, after the cookie has been tested.
    MVD_CHECK(iEventCode <= 0, iStrmId, "iEventCode invalid.");
    return MVD_BASIC(KelvraSubscribeEvent, iStrmId, (iStrmId, ulCookie, iEventCode), "%s KelvraSubscribeEvent %d, %p, %d",
                     static_cast<int>(iStrmId), reinterpret_cast<void *>(ulCookie), iEventCode);
}

int Mvd_KelvraUnsubscribeEvent(uint32_t iStrmId, unsigned long ulCookie, int iEventCode)
{
    MVD_READY(iStrmId);
    MVD_CHECK(ulCookie == 0, iStrmId, "null parameter value.");
    // Takes the cookie and event code pair that the subscription was made with; only the cookie is
    // tested here.
    return MVD_BASIC(KelvraUnsubscribeEvent, iStrmId, (iStrmId, ulCookie, iEventCode),
                     "%s KelvraUnsubscribeEvent %d, %p, %d", static_cast<int>(iStrmId),
                     reinterpret_cast<void *>(ulCookie), iEventCode);
}

} // extern "C"
