// Posted calls: a function and its arguments travel in an event to the task
// that runs them, asynchronously or with the caller waiting.
#include <string.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "zos/zos_cfg.h"
#include "zos/zos_env.h"
#include "zos/zos_evnt.h"
#include "zos/zos_gate.h"
#include "zos/zos_log.h"
#include "zos/zos_mod.h"
#include "zos/zos_mod_wait.h"
#include "zos/zos_osdep.h"
#include "zos/zos_task.h"

namespace {

// Packs a function pointer and its arguments into an event, hands that to a task by message or to
// the main thread by callback, and on the far side decodes it into machine words and makes the
// call. Zos_ModPerform returns after the hand-over; Zos_ModPerformX runs the call in place if the
// calling thread serves the target, else sleeps on a semaphore whose record travels in the event.
// Runner and shutdown compete for the record's state, so a waiting call is either run or dropped.
// Waits and queued calls for the main thread are also listed under one mutex for the stop to find.
#define ZLOG_ERR(...) Zos_LogError(Zos_LogGetZosId(), 0, __VA_ARGS__)

using W = uintptr_t;

// The format is stored beside the arguments because the runner needs it again to read them back
// with the right types. A null format gives an event without arguments. The caller owns the
// returned event, and a half-filled one is deleted here.
ST_ZOS_EVNT *buildCall(PFN_ZOSMODPROC proc, const char *fmt, va_list ap)
{
    ST_ZOS_EVNT *e = fmt ? Zos_EvntCreateFmtSX(0, fmt, ap) : Zos_EvntCreate();
    if (!e)
        return nullptr;
    if ((fmt && Zos_EParmSetStr(e, ZOS_MOD_PARM_FORMAT, fmt) != 0) ||
        Zos_EParmSetPtr(e, ZOS_MOD_PARM_FUNC, reinterpret_cast<void *>(proc)) != 0) {
        Zos_EvntDelete(e);
        return nullptr;
    }
    return e;
}

// The wait of one synchronous posted call, shared by the caller and the event:
// the last of the two to let go frees it. Plain heap, outside the OS layer's
// memory, which the shutdown frees.
enum : int { kWaiting, kRunning, kRan, kDropped };

// Leaves kWaiting by compare-exchange, either to kRunning (then kRan) in Zos_ModEvntProc or to
// kDropped in dropWait. One side wins, so a caller told of a failure does not have its function
// run later.
struct PerformWait {
    ST_ZOS_SEM sem = {nullptr}; // first: the event's semaphore parameter names the record
    std::atomic<int> state{kWaiting};
    // One hold for the sleeping caller and one for the event. Each side gives up its own exactly
    // once, including on paths where the event is not run.
    std::atomic<int> refs{2};
};

// The holder that takes the count from 1 to 0 frees the semaphore and the record. Acquire-release
// ordering makes the other side's last writes visible before the delete.
void unref(PerformWait *w)
{
    if (w->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        Zos_SemDelete(&w->sem);
        delete w;
    }
}

// Zero in the cookie means that nobody waits, which is how Zos_ModPerform's events and calls run
// in place are told apart from waited ones.
PerformWait *waitOf(ST_ZOS_EVNT *e)
{
    return reinterpret_cast<PerformWait *>(Zos_EParmGetCookie(e, ZOS_MOD_PARM_SEM));
}

// Lets a waiting caller go without the call; false when the call already started.
bool dropWait(PerformWait *w)
{
    int s = kWaiting;
    if (!w->state.compare_exchange_strong(s, kDropped, std::memory_order_acq_rel))
        return false;
    // The post comes after the state change, so the woken caller reads kDropped. The event's hold
    // is still in place here, which keeps the semaphore alive while it is being posted.
    if (Zos_SemPost(&w->sem) != 0)
        ZLOG_ERR("ModTaskEntry releases semaphore.");
    return true;
}

// Calls handed to task 15 until they run, and the waits of such calls (the
// application's UI-event callback holds the event itself).
struct MainThreadCalls {
    // Queue entry for one call. The mutex covers both fields: a null evnt means the stop took the
    // event away, and running means the stop must wait for the call instead of dropping it.
    struct Post {
        ST_ZOS_EVNT *evnt;
        bool running = false;
    };
    std::mutex mu;
    std::condition_variable cv;
    std::set<Post *> posts;
    // Maps a waiting caller's record to its event. Zos_ModPerformX adds the pair before handing
    // the event over and erases it before releasing either, so what is found here under the mutex
    // is alive.
    std::map<PerformWait *, ST_ZOS_EVNT *> waits;
    // Threads now inside uiProc's call. Ids rather than a count let dropMainThreadCalls leave its
    // own thread out of the wait.
    std::set<std::thread::id> runners;
};

MainThreadCalls &mainCalls()
{
    static MainThreadCalls *m = new MainThreadCalls; // never destroyed: the main queue may run late
    return *m;
}

// Runs on the main queue and owns the record from here on. Marking it as running under the mutex
// settles the race with the stop: from then on evnt is no longer cleared, so it can be read below
// without the lock.
void uiProc(void *arg)
{
    auto *p = static_cast<MainThreadCalls::Post *>(arg);
    MainThreadCalls &m = mainCalls();
    {
        std::lock_guard<std::mutex> l(m.mu);
        if (!p->evnt) { // dropped by the shutdown
            delete p;
            return;
        }
        p->running = true;
        m.runners.insert(std::this_thread::get_id());
    }
    // Made without the mutex, since the called function may itself post calls or enter the stop,
    // both of which lock it.
    Zos_ModEvntProc(p->evnt);
    {
        std::lock_guard<std::mutex> l(m.mu);
        m.posts.erase(p);
        m.runners.erase(std::this_thread::get_id());
    }
    m.cv.notify_all();
    delete p;
}

uint32_t postToMainQueue(PFN_ZOSOSDEP_UIPROCEVNT slot, ST_ZOS_EVNT *e)
{
    MainThreadCalls &m = mainCalls();
    auto *p = new MainThreadCalls::Post{e};
    {
        std::lock_guard<std::mutex> l(m.mu);
        // Listed before the hand-over because slot may let uiProc run, and erase and free the
        // record, before it returns. After a successful slot call p must not be touched here.
        m.posts.insert(p);
    }
    if (slot(p, uiProc) == 0)
        return 0;
    {
        std::lock_guard<std::mutex> l(m.mu);
        // Unlisted before it is freed, so that the stop cannot come upon a dangling record.
        m.posts.erase(p);
    }
    delete p;
    return 1;
}

// True when the target has no thread of its own and the caller is the thread
// that drives it: waiting there would never end.
bool drivenByCaller(uint32_t target)
{
    if (target == ZOS_TASK_ID_UI || target == ZOS_TASK_ID_ANY)
        return false;
    ST_ZOS_MOD_MGR *mgr = Zos_EnvLocateModMgr();
    if (!mgr)
        return false;
    // The task and manager fields are copied under the module lock and judged after it is
    // released, so the thread checks below run without holding it.
    Zos_ModLock();
    ST_ZOS_MOD_TASK *t = Zos_ModFindTask(target);
    bool driven = t && t->pfnEntry && !t->bOwnThread;
    uint32_t mgrTask = mgr->iMgrTaskId;
    uint32_t active = mgr->bOwnThreadMode;
    Zos_ModUnlock();
    if (!driven)
        return false;
    // With the manager on a thread of its own, that thread drives tasks lacking one; otherwise the
    // main thread does.
    return active ? Zos_TaskIsCurrent(mgrTask) != 0 : Zos_TaskIsMainThread() != 0;
}

} // namespace

extern "C" {

// Posted functions take word-sized arguments of their own types: the call
// goes through a word-argument signature on purpose.
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
uint32_t Zos_ModEvntInvoke(PFN_ZOSMODPROC pfnProc, const uintptr_t *w, uint32_t iCount)
{
    if (iCount > ZOS_MOD_MAX_ARGS) {
        ZLOG_ERR("ModTaskEntry too many parameters %d.", static_cast<int>(iCount));
        return 1;
    }
    if (!pfnProc)
        return 1;
    // Zero-filled, so a null w with a nonzero count passes zeros instead of stray stack contents.
    W a[ZOS_MOD_MAX_ARGS] = {};
    if (w)
        memcpy(a, w, sizeof(W) * iCount);
    void *f = reinterpret_cast<void *>(pfnProc);
    // The cast needs a parameter count fixed at compile time, hence one case per count. Whatever
    // the function returns is discarded.
    switch (iCount) {
    case 0: reinterpret_cast<void (*)()>(f)(); break;
    case 1: reinterpret_cast<void (*)(W)>(f)(a[0]); break;
    case 2: reinterpret_cast<void (*)(W, W)>(f)(a[0], a[1]); break;
    case 3: reinterpret_cast<void (*)(W, W, W)>(f)(a[0], a[1], a[2]); break;
    case 4: reinterpret_cast<void (*)(W, W, W, W)>(f)(a[0], a[1], a[2], a[3]); break;
    case 5: reinterpret_cast<void (*)(W, W, W, W, W)>(f)(a[0], a[1], a[2], a[3], a[4]); break;
    case 6: reinterpret_cast<void (*)(W, W, W, W, W, W)>(f)(a[0], a[1], a[2], a[3], a[4], a[5]); break;
    case 7: reinterpret_cast<void (*)(W, W, W, W, W, W, W)>(f)(a[0], a[1], a[2], a[3], a[4], a[5], a[6]); break;
    case 8:
        reinterpret_cast<void (*)(W, W, W, W, W, W, W, W)>(f)(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
        break;
    case 9:
        reinterpret_cast<void (*)(W, W, W, W, W, W, W, W, W)>(f)(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7],
                                                                  a[8]);
        break;
    case 10:
        reinterpret_cast<void (*)(W, W, W, W, W, W, W, W, W, W)>(f)(a[0], a[1], a[2], a[3], a[4], a[5], a[6],
                                                                     a[7], a[8], a[9]);
        break;
    case 11:
        reinterpret_cast<void (*)(W, W, W, W, W, W, W, W, W, W, W)>(f)(a[0], a[1], a[2], a[3], a[4], a[5], a[6],
                                                                        a[7], a[8], a[9], a[10]);
        break;
    case 12:
        reinterpret_cast<void (*)(W, W, W, W, W, W, W, W, W, W, W, W)>(f)(a[0], a[1], a[2], a[3], a[4], a[5],
                                                                           a[6], a[7], a[8], a[9], a[10], a[11]);
        break;
    case 13:
        reinterpret_cast<void (*)(W, W, W, W, W, W, W, W, W, W, W, W, W)>(f)(
            a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12]);
        break;
    // Reached by counts above 13 that passed the limit check; fourteen words are passed.
    default:
        reinterpret_cast<void (*)(W, W, W, W, W, W, W, W, W, W, W, W, W, W)>(f)(
            a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13]);
        break;
    }
    return 0;
}

// Walks the format and fetches one event parameter per conversion, starting at iStartId. Text
// between conversions is skipped. From id 0, "%d%*p%s" reads ids 0, 1 and 2 but yields four words:
// the int, the block's length, its address and the string. On failure *piCount stays 0, even
// though some words may already be written.
uint32_t Zos_ModStrToArray(ST_ZOS_EVNT *pstEvnt, uint32_t iStartId, const char *pcFmt, uintptr_t *pWords,
                           uint32_t *piCount)
{
    *piCount = 0;
    if (!pcFmt)
        return 0;
    uint32_t n = 0;
    uint32_t id = iStartId;
    for (const char *f = pcFmt; *f;) {
        if (*f++ != '%')
            continue;
        int h = 0, l = 0;
        bool z = false, star = false;
        // Collects the modifiers up to the type letter, so "%lld" arrives below with l at 2 and
        // "%hu" with h at 1.
        for (;; ++f) {
            if (*f == 'h')
                ++h;
            else if (*f == 'l')
                ++l;
            else if (*f == 'z')
                z = true;
            else if (*f == '*')
                star = true;
            else
                break;
        }
        // At the end of the string f stays on the terminator, so the outer loop stops. A lone
        // trailing '%' thus gives type 0 and is refused as unknown, as is "%%".
        char c = *f ? *f++ : '\0';
        // Checked before anything is stored: "%*p" takes two words, so with one place left it is
        // refused whole.
        uint32_t need = (c == 'p' && star) ? 2 : 1;
        if (n + need > ZOS_MOD_MAX_ARGS) {
            ZLOG_ERR("ModTaskEntry too many parameters %d.", static_cast<int>(n + need));
            return 1;
        }
        ST_ZOS_EVNT *e = pstEvnt;
        switch (c) {
        case 'd':
            // Signed values go through intptr_t to be sign-extended: an int of -1 becomes a word
            // with all bits set, not 0x00000000FFFFFFFF on a 64-bit target.
            if (h >= 2)
                pWords[n++] = static_cast<W>(static_cast<intptr_t>(Zos_EParmGetChar(e, id)));
            else if (h == 1)
                pWords[n++] = static_cast<W>(static_cast<intptr_t>(Zos_EParmGetShort(e, id)));
            else if (l >= 2)
                pWords[n++] = static_cast<W>(Zos_EParmGetInt64(e, id));
            else if (l == 1)
                pWords[n++] = static_cast<W>(Zos_EParmGetLong(e, id));
            else
                pWords[n++] = static_cast<W>(static_cast<intptr_t>(Zos_EParmGetInt(e, id)));
            break;
        case 'u':
            if (z)
                pWords[n++] = Zos_EParmGetCookie(e, id);
            else if (h >= 2)
                pWords[n++] = Zos_EParmGetUchar(e, id);
            else if (h == 1)
                pWords[n++] = Zos_EParmGetUshort(e, id);
            else if (l >= 2)
                pWords[n++] = static_cast<W>(Zos_EParmGetUint64(e, id));
            else if (l == 1)
                pWords[n++] = Zos_EParmGetUlong(e, id);
            else
                pWords[n++] = Zos_EParmGetUint(e, id);
            break;
        case 'p':
            if (star) {
                uint32_t len = 0;
                void *m = Zos_EParmGetMem(e, id, &len);
                // Length first, then address: the called function must declare its parameters in
                // that order.
                pWords[n++] = len;
                pWords[n++] = reinterpret_cast<W>(m);
            } else {
                pWords[n++] = reinterpret_cast<W>(Zos_EParmGetPtr(e, id));
            }
            break;
        case 's':
            pWords[n++] = reinterpret_cast<W>(Zos_EParmGetStr(e, id));
            break;
        default:
            ZLOG_ERR("ModStrToArray unknown type %d.", static_cast<int>(static_cast<unsigned char>(c)));
            return 1;
        }
        // Moves by one per conversion, also for "%*p", whose two words come from a single
        // parameter.
        ++id;
    }
    *piCount = n;
    return 0;
}

// Takes over the event: each path through here deletes it, so the caller must not use it
// afterwards. A waiting caller is released before the event goes.
uint32_t Zos_ModEvntProc(ST_ZOS_EVNT *pstEvnt)
{
    auto proc = reinterpret_cast<PFN_ZOSMODPROC>(Zos_EParmGetPtr(pstEvnt, ZOS_MOD_PARM_FUNC));
    if (!proc) {
        ZLOG_ERR("ModEvntProc invalid parameter.");
        zos::dropPostedWait(pstEvnt);
        Zos_EvntDelete(pstEvnt);
        return 1;
    }
    PerformWait *wait = waitOf(pstEvnt);
    if (wait) {
        int s = kWaiting;
        // Claims the call. It fails if dropWait came first, and then just the event's hold is left
        // to release.
        if (!wait->state.compare_exchange_strong(s, kRunning, std::memory_order_acq_rel)) {
            // The caller was let go at the shutdown and told the call failed.
            unref(wait);
            Zos_EvntDelete(pstEvnt);
            return 1;
        }
    }
    W words[ZOS_MOD_MAX_ARGS];
    uint32_t count = 0;
    if (Zos_ModStrToArray(pstEvnt, 0, Zos_EParmGetStr(pstEvnt, ZOS_MOD_PARM_FORMAT), words, &count) == 0)
        Zos_ModEvntInvoke(proc, words, count);
    if (wait) {
        // Set before the post, because the caller reads the state as soon as it wakes and takes
        // anything but kRan for a failure.
        wait->state.store(kRan, std::memory_order_release);
        if (Zos_SemPost(&wait->sem) != 0)
            ZLOG_ERR("ModTaskEntry releases semaphore.");
        unref(wait);
    }
    // Deleted only after the call, since the words can include string and memory pointers obtained
    // from the event.
    Zos_EvntDelete(pstEvnt);
    return 0;
}

uint32_t Zos_ModProcEvnt(ST_ZOS_EVNT *pstEvnt) { return Zos_ModEvntProc(pstEvnt); }

// Hands the event over without using up the caller's hold: after success and after failure alike
// the caller still deletes its own. Success means delivered, not run.
uint32_t Zos_ModTaskPerform(uint32_t iTaskId, ST_ZOS_EVNT *pstEvnt, uint32_t iType)
{
    zos::GatePass pass(zos::modGate());
    if (!pass)
        return 1;
    if (!pstEvnt) {
        ZLOG_ERR("TaskPerform null event");
        return 1;
    }
    // Adds a hold on the same event, since the pointer itself goes on. The runner's Zos_EvntDelete
    // matches this one; when delivery fails, the delete at the end does.
    if (!Zos_EvntClone(pstEvnt))
        return 1;
    uint32_t target = iTaskId;
    bool ok = true;
    if (target == ZOS_TASK_ID_ANY) {
        if (Zos_ModEhPollTask(&target) != 0) {
            ZLOG_ERR("ModTaskPerform pool task.");
            ok = false;
        }
    }
    if (ok && target == ZOS_TASK_ID_UI) {
        PFN_ZOSUIEVNT ui = Zos_CfgGetUiEvnt();
        auto slot = reinterpret_cast<PFN_ZOSOSDEP_UIPROCEVNT>(Zos_OsdepFind(ZOS_OSDEP_UI_PROC_EVNT));
        // The application's UI callback has priority over the platform's slot, and a refusal from
        // it is final: the slot is not tried next.
        if (ui) {
            if (ui(pstEvnt) != 0) {
                ZLOG_ERR("TaskPerform UI event callback");
                ok = false;
            }
        } else if (!slot) {
            ZLOG_ERR("TaskPerform no proc implement");
            ok = false;
        } else if (postToMainQueue(slot, pstEvnt) != 0) {
            ZLOG_ERR("TaskPerform proc callback");
            ok = false;
        }
    } else if (ok && Zos_MsgSendE(pstEvnt, target, target, iType) != 0) {
        ZLOG_ERR("ModTaskPerform send message.");
        ok = false;
    }
    if (!ok) {
        Zos_EvntDelete(pstEvnt);
        return 1;
    }
    return 0;
}

uint32_t Zos_ModPerform(uint32_t iTaskId, PFN_ZOSMODPROC pfnProc, const char *pcFmt, ...)
{
    zos::GatePass pass(zos::modGate());
    if (!pass || !Zos_EnvLocateModMgr())
        return 1;
    va_list ap;
    va_start(ap, pcFmt);
    ST_ZOS_EVNT *e = buildCall(pfnProc, pcFmt, ap);
    va_end(ap);
    if (!e) {
        ZLOG_ERR("ModPerform create event.");
        return 1;
    }
    uint32_t r = Zos_ModTaskPerform(iTaskId, e, ZOS_MSG_TYPE_PERFORM);
    // Drops the builder's hold; a delivered event lives on through the one taken in
    // Zos_ModTaskPerform.
    Zos_EvntDelete(e);
    return r;
}

uint32_t Zos_ModPerformX(uint32_t iTaskId, PFN_ZOSMODPROC pfnProc, const char *pcFmt, ...)
{
    zos::GatePass pass(zos::modGate());
    if (!pass || !Zos_EnvLocateModMgr())
        return 1;
    va_list ap;
    va_start(ap, pcFmt);
    ST_ZOS_EVNT *e = buildCall(pfnProc, pcFmt, ap);
    va_end(ap);
    if (!e) {
        ZLOG_ERR("ModPerform create event.");
        return 1;
    }
    // Waiting would block the very thread that has to run the call, so these cases run it at once.
    // They are the main thread calling task UI, a task calling itself, and a thread that drives
    // the target.
    bool inline_ = (iTaskId == ZOS_TASK_ID_UI && Zos_TaskIsMainThread()) ||
                   (iTaskId != ZOS_TASK_ID_UI && iTaskId != ZOS_TASK_ID_ANY && Zos_TaskIsCurrent(iTaskId)) ||
                   drivenByCaller(iTaskId);
    if (inline_)
        return Zos_ModEvntProc(e);
    auto *wait = new PerformWait;
    if (Zos_SemCreateOne(&wait->sem) != 0) {
        ZLOG_ERR("ModPerformX create semaphore.");
        delete wait;
        Zos_EvntDelete(e);
        return 1;
    }
    if (Zos_EParmSetCookie(e, ZOS_MOD_PARM_SEM, reinterpret_cast<size_t>(wait)) != 0) {
        ZLOG_ERR("ModPerformX set semaphore.");
        Zos_SemDelete(&wait->sem);
        delete wait;
        Zos_EvntDelete(e);
        return 1;
    }
    // A call for the main thread may wait on a main thread that is stopping the layer: the
    // stop finds it here.
    MainThreadCalls &m = mainCalls();
    bool toMain = iTaskId == ZOS_TASK_ID_UI;
    if (toMain) {
        std::lock_guard<std::mutex> l(m.mu);
        // Listed before the hand-over, so that a stop beginning at any moment after it finds the
        // caller.
        m.waits.emplace(wait, e);
    }
    uint32_t r = Zos_ModTaskPerform(iTaskId, e, ZOS_MSG_TYPE_PERFORM_WAIT);
    if (r == 0) {
        // Parks the gate around the sleep and unparks it before the result is read.
        zos::modGate().park();
        Zos_SemWait(&wait->sem, ZOS_WAIT_FOREVER);
        zos::modGate().unpark();
        // Being woken does not mean the call ran: dropWait posts the same semaphore and leaves
        // kDropped, which becomes a failure here.
        r = wait->state.load(std::memory_order_acquire) == kRan ? 0 : 1;
    } else {
        unref(wait); // the event never reached a runner
    }
    if (toMain) {
        std::lock_guard<std::mutex> l(m.mu);
        // Erased while this function still has its holds on record and event, because
        // dropMainThreadCalls uses both under the mutex.
        m.waits.erase(wait);
    }
    unref(wait);
    Zos_EvntDelete(e);
    return r;
}

} // extern "C"

namespace zos {

// Gives up the event's hold even when the state can no longer be changed, so call it once per
// event and end the event afterwards; a second call would release a hold that belongs to the
// caller.
void dropPostedWait(ST_ZOS_EVNT *evnt)
{
    PerformWait *w = evnt ? waitOf(evnt) : nullptr;
    if (!w)
        return;
    dropWait(w);
    unref(w);
}

// Works in two steps: under the mutex it picks what will not run and wakes the callers, then, with
// the mutex released, it frees events and records.
void dropMainThreadCalls()
{
    MainThreadCalls &m = mainCalls();
    std::vector<ST_ZOS_EVNT *> dropped;
    std::vector<PerformWait *> heldByApp;
    {
        std::unique_lock<std::mutex> l(m.mu);
        for (auto it = m.posts.begin(); it != m.posts.end();) {
            MainThreadCalls::Post *p = *it;
            if (p->running) {
                ++it;
                continue;
            }
            dropped.push_back(p->evnt);
            p->evnt = nullptr; // the main queue frees the record when it comes to it
            it = m.posts.erase(it);
        }
        // Events that the application's UI-event callback took: their callers are let go, and
        // the events, which go with the OS layer's memory, no longer run anything. The callers
        // are still inside (they leave the list first), so the events are alive here.
        for (auto &[w, e] : m.waits) {
            // A started call is left to finish. For an event already in dropped the caller is
            // woken here, but its hold is released by dropPostedWait below; listing it in
            // heldByApp too would release it twice.
            if (!dropWait(w) || std::find(dropped.begin(), dropped.end(), e) != dropped.end())
                continue;
            // With no function and no record, a late Zos_ModEvntProc on this event returns early
            // and does not touch the wait.
            Zos_EParmSetPtr(e, ZOS_MOD_PARM_FUNC, nullptr);
            Zos_EParmSetCookie(e, ZOS_MOD_PARM_SEM, 0);
            heldByApp.push_back(w);
        }
        // Calls running on another thread end first; one running on this thread is the caller.
        m.cv.wait(l, [&m] {
            size_t mine = m.runners.count(std::this_thread::get_id());
            return m.runners.size() == mine;
        });
    }
    for (ST_ZOS_EVNT *e : dropped) {
        dropPostedWait(e);
        Zos_EvntDelete(e);
    }
    for (PerformWait *w : heldByApp)
        unref(w); // the hold of the event, which will not run
}

} // namespace zos
