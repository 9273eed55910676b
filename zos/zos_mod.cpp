// The module manager: task slots, module tasks and their message loops, the
// manager's own queue and its two drivers, and posted calls.
#include "zos/zos_mod.h"

#include <string.h>

#include "zos/zos_cfg.h"
#include "zos/zos_env.h"
#include "zos/zos_evnt.h"
#include "zos/zos_gate.h"
#include "zos/zos_list.h"
#include "zos/zos_log.h"
#include "zos/zos_mem.h"
#include "zos/zos_mod_wait.h"
#include "zos/zos_osdep.h"

namespace {

// Runs module tasks that live in a fixed array of slots and receive messages. Zos_ModPostMsg puts
// a message on the task's own queue, emptied by Zos_ModTaskEntry on that task's thread, or on the
// manager's queue, emptied by the MOD_MGR thread or by Zos_ModDriveMsg. Slot look-ups and state
// changes go through the manager mutex, while entry, init and destroy functions run without it.
// The gate holds off new calls during shutdown, and a slot's serial shows whether an id still
// means the same task after the mutex was let go.
#define ZLOG_ERR(...) Zos_LogError(Zos_LogGetZosId(), 0, __VA_ARGS__)
#define ZLOG_WARN(...) Zos_LogWarn(Zos_LogGetZosId(), 0, __VA_ARGS__)
#define ZLOG_INFO(...) Zos_LogInfo(Zos_LogGetZosId(), 0, __VA_ARGS__)

// First size of a task's queue, and also the least value its maximum can have.
constexpr uint32_t kTaskQueueInit = 20;
constexpr uint32_t kStopPollMs = 30;
// A task that has not stopped after this many polls (about 6 s) is reported.
constexpr uint32_t kStopPolls = 200;

// The task whose entry the MOD_MGR thread runs now (ZOS_TASK_ID_ANY between
// messages), written under the manager mutex; and whether this thread is that
// one. A stop of a task without a thread of its own waits for its message.
uint32_t g_dispatchingTask = ZOS_TASK_ID_ANY;
thread_local bool tl_onMgrThread = false;

ST_ZOS_MOD_MGR *mgrOf() { return Zos_EnvLocateModMgr(); }

// Null means that the waits use Zos_TaskDelay.
PFN_ZOSMODDELAY g_pfnDelay = nullptr;

// The waits of a stop; tests count them on a fake clock.
void stopDelay(uint32_t ms)
{
    PFN_ZOSMODDELAY d = __atomic_load_n(&g_pfnDelay, __ATOMIC_ACQUIRE);
    d ? (void)d(ms) : (void)Zos_TaskDelay(ms);
}

// An id is the base plus the slot index, so base + 3 is pstSlots[3]. The test against the base
// comes first because the unsigned subtraction would wrap for a smaller id. The result stays
// reliable only while the caller holds the manager mutex.
ST_ZOS_MOD_TASK *findLocked(ST_ZOS_MOD_MGR *mgr, uint32_t id)
{
    if (id < ZOS_TASK_ID_BASE || id - ZOS_TASK_ID_BASE >= mgr->iSlotCount)
        return nullptr;
    ST_ZOS_MOD_TASK *t = &mgr->pstSlots[id - ZOS_TASK_ID_BASE];
    if (__atomic_load_n(&t->iState, __ATOMIC_ACQUIRE) == ZOS_TASK_STATE_FREE)
        return nullptr;
    return t;
}

// The task with the manager's mutex held, which the caller releases; null, with
// nothing held, when there is no manager or no such task.
ST_ZOS_MOD_TASK *lockTask(uint32_t id, ST_ZOS_MOD_MGR **ppMgr)
{
    ST_ZOS_MOD_MGR *mgr = mgrOf();
    if (!mgr)
        return nullptr;
    Zos_MutexLock(&mgr->stMutex);
    ST_ZOS_MOD_TASK *t = findLocked(mgr, id);
    if (!t) {
        Zos_MutexUnlock(&mgr->stMutex);
        return nullptr;
    }
    *ppMgr = mgr;
    return t;
}

uint32_t stateOf(const ST_ZOS_MOD_TASK *t) { return __atomic_load_n(&t->iState, __ATOMIC_ACQUIRE); }
void setState(ST_ZOS_MOD_TASK *t, uint32_t s) { __atomic_store_n(&t->iState, s, __ATOMIC_RELEASE); }

// The serial survives the wipe. Zos_ModGetTask raises it at each reuse, which lets a waiter tell
// the old task from a new one in the same slot.
void clearSlot(ST_ZOS_MOD_TASK *t)
{
    uint32_t serial = t->iSerial;
    memset(t, 0, sizeof *t);
    t->iSerial = serial;
    t->iTaskId = ZOS_TASK_ID_ANY;
}

// Delete notes live in the slots and are told by their address, not by their
// words: a slot freed while its note still waits in a queue has cleared them.
bool isNote(const void *p)
{
    // The address range of the slot array decides, so a note is recognised whatever its words
    // hold.
    ST_ZOS_MOD_MGR *mgr = mgrOf();
    if (!mgr || !mgr->pstSlots)
        return false;
    auto a = reinterpret_cast<uintptr_t>(p);
    auto lo = reinterpret_cast<uintptr_t>(mgr->pstSlots);
    return a >= lo && a < lo + sizeof(ST_ZOS_MOD_TASK) * mgr->iSlotCount;
}

bool isPerform(uint32_t type) { return type == ZOS_MSG_TYPE_PERFORM || type == ZOS_MSG_TYPE_PERFORM_WAIT; }

// Drops a queued item that will not run; a caller waiting on a posted call
// that never runs is let go.
void discard(void *p)
{
    // A note is part of a slot and must not be passed to Zos_MsgDelete.
    if (!p || isNote(p))
        return;
    auto *msg = static_cast<ST_ZOS_MSG *>(p);
    if (msg->iMagic == ZOS_MSG_MAGIC && msg->iType == ZOS_MSG_TYPE_PERFORM_WAIT && msg->pstEvnt)
        zos::dropPostedWait(msg->pstEvnt);
    Zos_MsgDelete(msg);
}

// Releases what a queue still holds (notes belong to their slots) and the queue.
void dropQueue(ST_ZOS_PQUEUE *q)
{
    if (!q)
        return;
    void *p = nullptr;
    while (Zos_PQueuePoll(q, 0, nullptr, &p) == 0)
        discard(p);
    // The queue goes last, once a poll reports nothing more to take out.
    Zos_PQueueDelete(q);
}

// Hands one message to a task: posted calls run here, anything else goes to
// the entry function.
int32_t dispatch(PFN_ZOSMODENTRY entry, ST_ZOS_MSG *msg)
{
    if (isPerform(msg->iType)) {
        // The message itself is not released here; the three loops that call this do so after it
        // returns.
        ST_ZOS_EVNT *e = Zos_EvntClone(msg->pstEvnt);
        if (e)
            Zos_ModEvntProc(e);
        return 0;
    }
    return entry ? entry(msg) : 0;
}

uint32_t callPostDriver()
{
    auto drv = reinterpret_cast<PFN_ZOSOSDEP_MODPOSTDRV>(Zos_OsdepFind(ZOS_OSDEP_MOD_POST_DRV));
    // Without an installed driver this reports 1, as a failure.
    return drv ? drv() : 1;
}

// Polls quickly at first (a task usually ends at once), then every 30 ms,
// for at most polls x 30 ms in all.
template <typename P>
bool pollUntil(P done, uint32_t polls)
{
    uint32_t waited = 0, step = 1;
    while (waited < polls * kStopPollMs) {
        if (done())
            return true;
        stopDelay(step);
        waited += step;
        step = step * 2 > kStopPollMs ? kStopPollMs : step * 2;
    }
    // One last look, as the condition may have come true during the final wait.
    return done();
}

// True once the slot that held `serial` is free or taken again.
bool slotLeft(ST_ZOS_MOD_MGR *mgr, uint32_t id, uint32_t serial)
{
    Zos_MutexLock(&mgr->stMutex);
    ST_ZOS_MOD_TASK *t = findLocked(mgr, id);
    bool left = !t || t->iSerial != serial;
    Zos_MutexUnlock(&mgr->stMutex);
    return left;
}

void ehubCreate(ST_ZOS_MOD_MGR *mgr);
void ehubDestroy(ST_ZOS_MOD_MGR *mgr);

} // namespace

// Hub internals shared with the hub's own file.
void zosEhubCreate(ST_ZOS_MOD_MGR *mgr);
void zosEhubDestroy(ST_ZOS_MOD_MGR *mgr);

namespace {
void ehubCreate(ST_ZOS_MOD_MGR *mgr) { zosEhubCreate(mgr); }
void ehubDestroy(ST_ZOS_MOD_MGR *mgr) { zosEhubDestroy(mgr); }
} // namespace

extern "C" {

uint32_t Zos_ModInit(void)
{
    ST_ZOS_ENV *env = Zos_EnvLocate();
    if (!env)
        return 1;
    ST_ZOS_MOD_MGR *mgr = &env->stModMgr;
    // A second call while started changes nothing; going on would wipe the live slots and mutex
    // below.
    if (mgr->bStarted)
        return 0;
    memset(mgr, 0, sizeof *mgr);
    // With both settings on, the MOD_MGR thread empties the manager queue; otherwise
    // Zos_ModDriveMsg has to be called for it.
    mgr->bOwnThreadMode = (Zos_CfgGetOsThreadSupt() && Zos_CfgGetModDrvMode()) ? 1 : 0;
    uint32_t count = Zos_CfgGetTaskCount();
    // At least five slots: a configured 3 gives 5, while 8 stays 8.
    mgr->iSlotCount = count <= 4 ? 5 : count;
    mgr->iMgrTaskId = ZOS_TASK_ID_ANY;
    if (Zos_MutexCreate(&mgr->stMutex) != 0)
        return 1;
    mgr->pstSlots = static_cast<ST_ZOS_MOD_TASK *>(Zos_MallocClrd(sizeof(ST_ZOS_MOD_TASK) * mgr->iSlotCount));
    if (!mgr->pstSlots) {
        ZLOG_ERR("ModInit alloc memory.");
        Zos_MutexDelete(&mgr->stMutex);
        return 1;
    }
    for (uint32_t i = 0; i < mgr->iSlotCount; ++i)
        mgr->pstSlots[i].iTaskId = ZOS_TASK_ID_ANY;
    Zos_DlistCreate(&mgr->stUsedList, ZOS_LIST_UNLIMITED);
    ehubCreate(mgr);
    // The gate opens before the queue exists, because Zos_ModGetTask hands out no slot while it is
    // shut. A post to the manager queue that comes this early finds a null queue and fails.
    mgr->bStarted = 1;
    zos::modGate().open();

    uint32_t qsize = Zos_CfgGetQueueSize();
    if (qsize == 0)
        qsize = 100;
    // The upper limit is at least 255: a size of 100 may grow to 255, a size of 400 stays at 400.
    uint32_t qmax = qsize > 255 ? qsize : 255;
    bool ok = Zos_PQueueCreate(1, mgr->bOwnThreadMode, qsize, qmax, ZOS_MOD_MAX_PRIORITY, &mgr->pstQueue) == 0;
    if (!ok) {
        ZLOG_ERR("ModMgrStart create priority queue.");
    } else if (mgr->bOwnThreadMode) {
        uint32_t id = ZOS_TASK_ID_ANY;
        if (Zos_TaskSpawn("MOD_MGR", 4, 0, Zos_ModMgrEntry, nullptr, &id) != 0) {
            ZLOG_ERR("ModMgrStart spawn manager task.");
            ok = false;
        } else {
            // Posters are already let in and read it under the lock.
            Zos_MutexLock(&mgr->stMutex);
            mgr->iMgrTaskId = id;
            Zos_MutexUnlock(&mgr->stMutex);
            // Waits for the thread to report itself, since Zos_ModTaskStop reads bMgrRunning to
            // decide whether a message may be in progress.
            while (!__atomic_load_n(&mgr->bMgrRunning, __ATOMIC_ACQUIRE))
                Zos_TaskDelay(10);
            ZLOG_INFO("module manager active run.");
        }
    } else {
        ZLOG_INFO("module manager passive run.");
    }
    if (!ok) {
        ZLOG_ERR("ModInit create priority queue.");
        // Calls may already be inside, so the gate is shut and drained before the mutex and slots
        // they use are released.
        zos::modGate().close();
        zos::modGate().drainAll();
        ehubDestroy(mgr);
        if (mgr->pstQueue)
            Zos_PQueueDelete(mgr->pstQueue);
        mgr->pstQueue = nullptr;
        Zos_MutexDelete(&mgr->stMutex);
        Zos_Free(mgr->pstSlots);
        mgr->pstSlots = nullptr;
        mgr->bStarted = 0;
        return 1;
    }
    ZLOG_INFO("module init ok.");
    return 0;
}

void Zos_ModDestroy(void)
{
    ST_ZOS_MOD_MGR *mgr = mgrOf();
    if (!mgr)
        return;
    // New calls fail from here on; those inside finish first, except the
    // synchronous calls waiting for a task or for the main thread, which the
    // stops below release (the main thread may be the one stopping).
    zos::Gate &gate = zos::modGate();
    gate.close();
    gate.drainActive();
    ehubDestroy(mgr);
    // Runs from the highest slot down. Slots are handed out lowest first, so the manager task,
    // taken during the start, normally goes last and can still finish messages while the others
    // are stopped.
    for (uint32_t i = mgr->iSlotCount; i-- > 0;) {
        uint32_t id = ZOS_TASK_ID_BASE + i;
        Zos_MutexLock(&mgr->stMutex);
        ST_ZOS_MOD_TASK *t = findLocked(mgr, id);
        bool plain = t && !t->pfnEntry;
        // The note brings the MOD_MGR thread out of its poll; it finds its own id in the note and
        // leaves its loop.
        if (t && id == mgr->iMgrTaskId && mgr->pstQueue)
            Zos_PQueueAdd(mgr->pstQueue, 0, t->aiDelNote);
        Zos_MutexUnlock(&mgr->stMutex);
        if (t)
            plain ? (void)Zos_TaskDelete(id) : (void)Zos_ModTaskStop(id);
    }
    ZLOG_INFO("module all tasks were destroied.");
    Zos_MutexLock(&mgr->stMutex);
    ST_ZOS_PQUEUE *q = mgr->pstQueue;
    // Detached under the mutex, so that a look-up from here on finds no queue, and only then
    // emptied and deleted.
    mgr->pstQueue = nullptr;
    Zos_MutexUnlock(&mgr->stMutex);
    dropQueue(q);
    zos::dropMainThreadCalls();
    // Dropping the queued calls has released their waiters. They must be out before the slots and
    // the mutex go.
    gate.drainAll();
    Zos_Free(mgr->pstSlots);
    mgr->pstSlots = nullptr;
    Zos_MutexDelete(&mgr->stMutex);
    mgr->bStarted = 0;
}

void Zos_ModSetDelayHook(PFN_ZOSMODDELAY pfnDelay) { __atomic_store_n(&g_pfnDelay, pfnDelay, __ATOMIC_RELEASE); }

uint32_t Zos_ModLock(void)
{
    ST_ZOS_MOD_MGR *mgr = mgrOf();
    return mgr ? Zos_MutexLock(&mgr->stMutex) : 1;
}

uint32_t Zos_ModUnlock(void)
{
    ST_ZOS_MOD_MGR *mgr = mgrOf();
    return mgr ? Zos_MutexUnlock(&mgr->stMutex) : 1;
}

ST_ZOS_MOD_TASK *Zos_ModGetTask(const char *pcName, uint32_t iPriority)
{
    ST_ZOS_MOD_MGR *mgr = mgrOf();
    if (!mgr)
        return nullptr;
    Zos_MutexLock(&mgr->stMutex);
    // Tested under the mutex. With the gate shut no new slot is handed out behind the shutdown's
    // back.
    if (!zos::modGate().isOpen()) {
        Zos_MutexUnlock(&mgr->stMutex);
        return nullptr;
    }
    if (pcName && *pcName) {
        for (uint32_t i = 0; i < mgr->iSlotCount; ++i) {
            ST_ZOS_MOD_TASK *t = &mgr->pstSlots[i];
            // Compares as many characters as a slot stores, so two long names that differ only
            // beyond that count as the same. Tasks without a name skip this test.
            if (t->iState != ZOS_TASK_STATE_FREE && strncmp(t->acName, pcName, ZOS_TASK_NAME_SIZE - 1) == 0) {
                Zos_MutexUnlock(&mgr->stMutex);
                ZLOG_ERR("task<%s:%u> already exist.", pcName, t->iTaskId);
                return nullptr;
            }
        }
    }
    ST_ZOS_MOD_TASK *t = nullptr;
    uint32_t i = 0;
    for (; i < mgr->iSlotCount; ++i) {
        if (mgr->pstSlots[i].iState == ZOS_TASK_STATE_FREE) {
            t = &mgr->pstSlots[i];
            break;
        }
    }
    if (!t) {
        Zos_MutexUnlock(&mgr->stMutex);
        ZLOG_ERR("module no free task memory.");
        return nullptr;
    }
    clearSlot(t);
    // A new serial marks a new owner of the slot, although the task id is the same as before.
    t->iSerial++;
    t->iTaskId = ZOS_TASK_ID_BASE + i;
    t->ucPriority = static_cast<uint8_t>(iPriority);
    // The second word names the task to delete, and Zos_ModMgrEntry reads it from there. The note
    // lives in the slot, so queuing a delete needs no allocation.
    t->aiDelNote[0] = ZOS_MSG_CTRL_SENDER;
    t->aiDelNote[1] = t->iTaskId;
    t->aiDelNote[2] = ZOS_MSG_TYPE_DELETE;
    if (pcName && *pcName) {
        size_t n = strnlen(pcName, ZOS_TASK_NAME_SIZE - 1);
        memcpy(t->acName, pcName, n);
        t->acName[n] = '\0';
    } else {
        memcpy(t->acName, "TASK", 4);
        // The last two digits of the slot index: slot 7 is "TASK07" and slot 123 is "TASK23".
        t->acName[4] = static_cast<char>('0' + (i / 10) % 10);
        t->acName[5] = static_cast<char>('0' + i % 10);
        t->acName[6] = '\0';
    }
    Zos_DlistInsert(&mgr->stUsedList, mgr->stUsedList.pstLast, t);
    // From here the slot counts as taken, but with pfnEntry still null Zos_ModPostMsg refuses
    // messages for it.
    setState(t, ZOS_TASK_STATE_READY);
    uint32_t id = t->iTaskId;
    // Copied so that the log line after the unlock does not read the slot.
    char name[ZOS_TASK_NAME_SIZE];
    memcpy(name, t->acName, sizeof name);
    Zos_MutexUnlock(&mgr->stMutex);
    ZLOG_INFO("task<%s:%u> alloc ok.", name, id);
    return t;
}

uint32_t Zos_ModPutTask(uint32_t iTaskId)
{
    ST_ZOS_MOD_MGR *mgr = nullptr;
    ST_ZOS_MOD_TASK *t = lockTask(iTaskId, &mgr);
    if (!t)
        return 1;
    uint32_t serial = t->iSerial;
    Zos_DlistRemove(&mgr->stUsedList, t);
    // The pointer is taken and cleared under the mutex, so the function runs once even if
    // Zos_ModTaskSetDelete is also called. It runs with the mutex released, while the slot is
    // still not free and cannot be handed out.
    PFN_ZOSMODDESTROY destroy = t->pfnDestroy;
    t->pfnDestroy = nullptr;
    char name[ZOS_TASK_NAME_SIZE];
    memcpy(name, t->acName, sizeof name);
    Zos_MutexUnlock(&mgr->stMutex);
    if (destroy)
        destroy(name, iTaskId);
    // Logged before the slot is free: a stopper waiting for that may tear
    // the log down next.
    ZLOG_INFO("task<%s:%u> free ok.", name, iTaskId);
    Zos_MutexLock(&mgr->stMutex);
    // While the mutex was released another call may have freed the slot, and it may even have been
    // taken again. A changed serial means there is nothing left to release here.
    if (t->iSerial == serial) {
        if (t->bMutexCreated)
            Zos_MutexDelete(&t->stMutex);
        // Kept aside because clearSlot wipes the field.
        ST_ZOS_PQUEUE *q = t->pstQueue;
        t->pstQueue = nullptr;
        clearSlot(t);
        setState(t, ZOS_TASK_STATE_FREE);
        // Posts add under the manager mutex, so nobody holds the queue now.
        dropQueue(q);
    }
    Zos_MutexUnlock(&mgr->stMutex);
    return 0;
}

// Takes no lock. Hold Zos_ModLock around the call and the use of the result, or the slot may be
// freed meanwhile.
ST_ZOS_MOD_TASK *Zos_ModFindTask(uint32_t iTaskId)
{
    ST_ZOS_MOD_MGR *mgr = mgrOf();
    return mgr ? findLocked(mgr, iTaskId) : nullptr;
}

// Only sets the state. A loop looks at it after its next poll returns, so a thread waiting on an
// empty queue does not notice it until something is queued.
uint32_t Zos_ModTaskSetWaitDelete(uint32_t iTaskId)
{
    ST_ZOS_MOD_MGR *mgr = mgrOf();
    if (!mgr)
        return 0;
    Zos_MutexLock(&mgr->stMutex);
    ST_ZOS_MOD_TASK *t = findLocked(mgr, iTaskId);
    if (t)
        setState(t, ZOS_TASK_STATE_WAIT_DELETE);
    Zos_MutexUnlock(&mgr->stMutex);
    return 0;
}

// Runs the destroy function once and marks the task deleted.
uint32_t Zos_ModTaskSetDelete(uint32_t iTaskId)
{
    ST_ZOS_MOD_MGR *mgr = nullptr;
    ST_ZOS_MOD_TASK *t = lockTask(iTaskId, &mgr);
    if (!t)
        return 1;
    PFN_ZOSMODDESTROY destroy = t->pfnDestroy;
    t->pfnDestroy = nullptr;
    char name[ZOS_TASK_NAME_SIZE];
    memcpy(name, t->acName, sizeof name);
    Zos_MutexUnlock(&mgr->stMutex);
    if (destroy)
        destroy(name, iTaskId);
    Zos_MutexLock(&mgr->stMutex);
    // Looked up again, since the slot may have been freed while the destroy function ran.
    t = findLocked(mgr, iTaskId);
    if (t)
        setState(t, ZOS_TASK_STATE_DELETED);
    Zos_MutexUnlock(&mgr->stMutex);
    return 0;
}

uint32_t Zos_ModTaskStart(const char *pcName, uint32_t iPriority, uint32_t iQueueSize, uint32_t iStackSize,
                          uint32_t bOwnThread, PFN_ZOSMODINIT pfnInit, PFN_ZOSMODDESTROY pfnDestroy,
                          PFN_ZOSMODENTRY pfnEntry, uint32_t *piTaskId)
{
    if (piTaskId)
        *piTaskId = ZOS_TASK_ID_ANY;
    // Held to the end, so that Zos_ModDestroy does not take the slots away in the middle of a
    // start.
    zos::GatePass pass(zos::modGate());
    if (!pass)
        return 1;
    ST_ZOS_MOD_MGR *mgr = mgrOf();
    if (!mgr || !pfnEntry)
        return 1;
    const char *label = pcName ? pcName : "";
    bool own;
    // A wish for an own thread is granted if the platform has threads, else the task is shared.
    // Without that wish it is shared if a post driver is installed, gets a thread if threads
    // exist, and otherwise the start fails.
    if (bOwnThread) {
        own = Zos_CfgGetOsThreadSupt() != 0;
        if (!own)
            ZLOG_WARN("task<%s> driven by main thread.", label);
    } else if (Zos_OsdepFind(ZOS_OSDEP_MOD_POST_DRV)) {
        own = false;
    } else if (Zos_CfgGetOsThreadSupt()) {
        own = true;
    } else {
        ZLOG_WARN("Please set ModPostDrv when no thread supporting.");
        return 1;
    }
    // Clamped to 1 up to the maximum, which keeps level 0 for delete notes: a priority of 0
    // becomes 1.
    uint32_t prio = iPriority < 1 ? 1 : (iPriority > ZOS_MOD_MAX_PRIORITY ? ZOS_MOD_MAX_PRIORITY : iPriority);
    ST_ZOS_MOD_TASK *t = Zos_ModGetTask(pcName, prio);
    if (!t)
        return 1;
    uint32_t id = t->iTaskId;
    if (own) {
        // A size of 0 becomes 10 and is then raised to 20, while 50 stays 50.
        uint32_t qmax = iQueueSize ? iQueueSize : 10;
        if (qmax < kTaskQueueInit)
            qmax = kTaskQueueInit;
        ST_ZOS_PQUEUE *q = nullptr;
        if (Zos_PQueueCreate(1, 1, kTaskQueueInit, qmax, ZOS_MOD_MAX_PRIORITY, &q) != 0) {
            ZLOG_ERR("module create priority queue.");
            Zos_ModPutTask(id);
            return 1;
        }
        Zos_MutexLock(&mgr->stMutex);
        t->pstQueue = q;
        t->bOwnThread = 1;
        Zos_MutexUnlock(&mgr->stMutex);
    }
    // Set before the init function runs, so that it can already use the id.
    if (piTaskId)
        *piTaskId = id;
    // Posts are still refused at this point, so no message reaches the task before its init has
    // succeeded. On failure pfnDestroy is not yet set, and Zos_ModPutTask frees the slot without
    // calling it.
    if (pfnInit && pfnInit(t->acName, id) != 0) {
        ZLOG_ERR("module task<%s> init failed.", label);
        Zos_ModPutTask(id);
        return 1;
    }
    Zos_MutexLock(&mgr->stMutex);
    t->pfnEntry = pfnEntry;
    t->pfnDestroy = pfnDestroy;
    setState(t, ZOS_TASK_STATE_PENDING);
    Zos_MutexUnlock(&mgr->stMutex);
    // Comes last because Zos_ModTaskEntry reads the queue and the entry function once, at its
    // beginning. Messages posted before the thread runs wait in the queue.
    if (own && Zos_TaskSpawnX(t, iStackSize, Zos_ModTaskEntry) != 0) {
        // The spawner has freed the slot already.
        ZLOG_ERR("module spawn task failed.");
        return 1;
    }
    ZLOG_INFO("task<%s:%u> module start ok.", label, id);
    return 0;
}

uint32_t Zos_ModTaskStop(uint32_t iTaskId)
{
    ST_ZOS_MOD_MGR *mgr = nullptr;
    ST_ZOS_MOD_TASK *t = lockTask(iTaskId, &mgr);
    if (!t)
        return 1;
    // A task with no entry function has no message loop here and is ended by Zos_TaskDelete.
    if (!t->pfnEntry) {
        Zos_MutexUnlock(&mgr->stMutex);
        return Zos_TaskDelete(iTaskId);
    }
    char name[ZOS_TASK_NAME_SIZE];
    memcpy(name, t->acName, sizeof name);
    // A task marked for its own thread but with no thread handle is freed directly, as no loop of
    // its own would act on a note.
    bool own = t->bOwnThread && t->hThread;
    uint32_t serial = t->iSerial;
    Zos_MutexUnlock(&mgr->stMutex);
    ZLOG_INFO("task<%s:%u> module stop ok.", name, iTaskId);
    if (!own) {
        // The MOD_MGR thread may be inside the task's entry: no further
        // message starts once the task waits for its delete, and the slot
        // (and whatever the entry uses) stays until this one is done. On the
        // MOD_MGR thread itself nothing else of the task can be running.
        const bool mgrDrives = __atomic_load_n(&mgr->bMgrRunning, __ATOMIC_ACQUIRE) && !tl_onMgrThread;
        Zos_MutexLock(&mgr->stMutex);
        t = findLocked(mgr, iTaskId);
        // Zos_ModMgrEntry tests the state and sets g_dispatchingTask in one hold of the mutex.
        // Once this state is set and the task is seen not busy, its entry cannot be started again.
        if (mgrDrives && t && t->iSerial == serial && stateOf(t) != ZOS_TASK_STATE_DELETED)
            setState(t, ZOS_TASK_STATE_WAIT_DELETE);
        Zos_MutexUnlock(&mgr->stMutex);
        if (mgrDrives && !pollUntil([&] {
                Zos_MutexLock(&mgr->stMutex);
                bool busy = __atomic_load_n(&g_dispatchingTask, __ATOMIC_RELAXED) == iTaskId;
                Zos_MutexUnlock(&mgr->stMutex);
                return !busy;
            }, kStopPolls)) {
            // On a timeout the slot is kept, since the entry may still be using what the destroy
            // function would release.
            ZLOG_ERR("task<%s:%u> module stop timeout.", name, iTaskId);
            return 1;
        }
        return Zos_ModPutTask(iTaskId);
    }

    // Queue the delete note (once), retrying while the queue is full.
    for (;;) {
        Zos_MutexLock(&mgr->stMutex);
        t = findLocked(mgr, iTaskId);
        // The task has ended meanwhile, or its id belongs to a new one: the stop is done.
        if (!t || t->iSerial != serial) {
            Zos_MutexUnlock(&mgr->stMutex);
            return 0;
        }
        // The search keeps a second stop from queuing the same note twice.
        bool queued = !t->pstQueue || Zos_PQueueFind(t->pstQueue, 0, t->aiDelNote) ||
                      Zos_PQueueAdd(t->pstQueue, 0, t->aiDelNote) == 0;
        // Compares the states as numbers, so the order of the ZOS_TASK_STATE_ values matters here.
        if (queued && stateOf(t) >= ZOS_TASK_STATE_WAIT_DELETE)
            setState(t, ZOS_TASK_STATE_WAIT_DELETE);
        Zos_MutexUnlock(&mgr->stMutex);
        if (queued)
            break;
        // Waits without the mutex, which the task's thread needs in order to work its queue down.
        stopDelay(kStopPollMs);
    }
    // A task stopping itself ends after the message it is handling.
    if (Zos_TaskIsCurrent(iTaskId))
        return 0;
    // The task's thread frees the slot when its loop has ended.
    if (!pollUntil([&] { return slotLeft(mgr, iTaskId, serial); }, kStopPolls)) {
        ZLOG_ERR("task<%s:%u> module stop timeout.", name, iTaskId);
        return 1;
    }
    return 0;
}

// Holding this lock keeps the posted calls of an own-thread task from running, as Zos_ModTaskEntry
// takes it around them; ordinary messages run without it.
uint32_t Zos_ModTaskLock(uint32_t iTaskId)
{
    ST_ZOS_MOD_MGR *mgr = mgrOf();
    if (!mgr)
        return 1;
    Zos_MutexLock(&mgr->stMutex);
    ST_ZOS_MOD_TASK *t = findLocked(mgr, iTaskId);
    if (!t) {
        Zos_MutexUnlock(&mgr->stMutex);
        ZLOG_WARN("ModTaskLock invalid task<%u>.", iTaskId);
        return 1;
    }
    // Created on first use, under the manager mutex so that two callers cannot both create it.
    if (!t->bMutexCreated) {
        if (Zos_MutexCreate(&t->stMutex) != 0) {
            Zos_MutexUnlock(&mgr->stMutex);
            ZLOG_ERR("ModTaskLock create mutex.");
            return 1;
        }
        t->bMutexCreated = 1;
    }
    // The manager mutex is let go before waiting for the task's, or one busy task would hold up
    // all posts.
    Zos_MutexUnlock(&mgr->stMutex);
    return Zos_MutexLock(&t->stMutex);
}

uint32_t Zos_ModTaskUnlock(uint32_t iTaskId)
{
    ST_ZOS_MOD_MGR *mgr = mgrOf();
    if (!mgr)
        return 1;
    Zos_MutexLock(&mgr->stMutex);
    ST_ZOS_MOD_TASK *t = findLocked(mgr, iTaskId);
    // Fails for a task whose mutex was never created by Zos_ModTaskLock.
    bool ok = t && t->bMutexCreated;
    Zos_MutexUnlock(&mgr->stMutex);
    return ok ? Zos_MutexUnlock(&t->stMutex) : 1;
}

// The loop of an own-thread task (its thread function).
uint32_t Zos_ModTaskEntry(void *pIdState)
{
    ST_ZOS_MOD_MGR *mgr = mgrOf();
    uint32_t id = static_cast<uint32_t *>(pIdState)[0];
    if (!mgr)
        return 1;
    Zos_MutexLock(&mgr->stMutex);
    ST_ZOS_MOD_TASK *t = findLocked(mgr, id);
    ST_ZOS_PQUEUE *q = t ? t->pstQueue : nullptr;
    PFN_ZOSMODENTRY entry = t ? t->pfnEntry : nullptr;
    Zos_MutexUnlock(&mgr->stMutex);
    if (!q)
        return 1;
    // The queue stays while this thread runs: only the thread frees the slot.
    uint32_t limit = ZOS_MOD_MAX_PRIORITY;
    for (;;) {
        // The limit goes in and the level comes back in the same variable. The first poll uses the
        // highest priority number.
        uint32_t level = limit;
        void *p = nullptr;
        if (Zos_PQueuePoll(q, 1, &level, &p) != 0)
            break;
        // Tested before the item is looked at, so a message that comes out after the stop is
        // dropped and its waiter released instead of being run.
        if (stateOf(t) == ZOS_TASK_STATE_WAIT_DELETE) {
            discard(p);
            break;
        }
        if (isNote(p)) {
            Zos_ModTaskSetDelete(id);
            break;
        }
        auto *msg = static_cast<ST_ZOS_MSG *>(p);
        // Balances the increment made by Zos_ModPostMsg.
        Zos_TaskQueueSizeDec(id);
        Zos_MutexLock(&mgr->stMutex);
        uint32_t s = stateOf(t);
        // Changing just these states, and going back below only from RUNING, keeps a delete state
        // set by another thread from being overwritten.
        if (s == ZOS_TASK_STATE_READY || s == ZOS_TASK_STATE_PENDING)
            setState(t, ZOS_TASK_STATE_RUNING);
        Zos_MutexUnlock(&mgr->stMutex);
        if (isPerform(msg->iType)) {
            Zos_ModTaskLock(id);
            dispatch(entry, msg);
            Zos_ModTaskUnlock(id);
            limit = level;
        } else {
            // A negative result makes the next poll run with limit 0, the level of delete notes;
            // otherwise the level of this message carries over.
            limit = entry(msg) < 0 ? 0 : level;
        }
        Zos_MutexLock(&mgr->stMutex);
        if (stateOf(t) == ZOS_TASK_STATE_RUNING)
            setState(t, ZOS_TASK_STATE_READY);
        Zos_MutexUnlock(&mgr->stMutex);
        Zos_MsgDelete(msg);
    }
    return 0;
}

// The MOD_MGR thread: drives the module tasks without a thread of their own.
uint32_t Zos_ModMgrEntry(void *pIdState)
{
    ST_ZOS_MOD_MGR *mgr = mgrOf();
    if (!mgr)
        return 1;
    uint32_t self = static_cast<uint32_t *>(pIdState)[0];
    auto *selfState = static_cast<uint32_t *>(pIdState) + 1;
    __atomic_store_n(&mgr->bMgrRunning, 1, __ATOMIC_RELEASE);
    // Lets Zos_ModTaskStop, when called from an entry on this thread, skip the wait for a message
    // that cannot end before the stop returns.
    tl_onMgrThread = true;
    for (;;) {
        void *p = nullptr;
        if (Zos_PQueuePoll(mgr->pstQueue, 1, nullptr, &p) != 0)
            break;
        if (__atomic_load_n(selfState, __ATOMIC_ACQUIRE) == ZOS_TASK_STATE_WAIT_DELETE) {
            discard(p);
            break;
        }
        if (isNote(p)) {
            // A note for this thread ends the loop; a note for another task marks that task
            // deleted and the loop goes on.
            uint32_t recv = static_cast<uint32_t *>(p)[1];
            if (recv == self)
                break;
            Zos_ModTaskSetDelete(recv);
            continue;
        }
        auto *msg = static_cast<ST_ZOS_MSG *>(p);
        Zos_MutexLock(&mgr->stMutex);
        ST_ZOS_MOD_TASK *t = findLocked(mgr, msg->iRecvTaskId);
        PFN_ZOSMODENTRY entry = nullptr;
        uint32_t serial = 0;
        if (t && t->pfnEntry && stateOf(t) != ZOS_TASK_STATE_DELETED &&
            stateOf(t) != ZOS_TASK_STATE_WAIT_DELETE) {
            entry = t->pfnEntry;
            // The entry may stop its own task, and the id may be taken again before it returns.
            // The serial keeps the state change afterwards off the new task.
            serial = t->iSerial;
            Zos_TaskQueueSizeDec(msg->iRecvTaskId);
            setState(t, ZOS_TASK_STATE_RUNING);
            // Set in the same hold of the mutex as the state test, so a stopping thread sees
            // either the busy mark or a task that will not be started.
            __atomic_store_n(&g_dispatchingTask, msg->iRecvTaskId, __ATOMIC_RELAXED);
        }
        Zos_MutexUnlock(&mgr->stMutex);
        if (!entry) {
            // The receiver is gone or being deleted; discard also releases a caller waiting on a
            // posted call.
            discard(msg);
            continue;
        }
        dispatch(entry, msg);
        Zos_MutexLock(&mgr->stMutex);
        __atomic_store_n(&g_dispatchingTask, ZOS_TASK_ID_ANY, __ATOMIC_RELAXED);
        t = findLocked(mgr, msg->iRecvTaskId);
        if (t && t->iSerial == serial && stateOf(t) == ZOS_TASK_STATE_RUNING)
            setState(t, ZOS_TASK_STATE_READY);
        Zos_MutexUnlock(&mgr->stMutex);
        Zos_MsgDelete(msg);
    }
    return 0;
}

// Finds the receiver and adds to its queue in one hold of the manager mutex. If the add fails, the
// counters are logged and the message is not released here.
uint32_t Zos_ModPostMsg(ST_ZOS_MSG *pstMsg)
{
    zos::GatePass pass(zos::modGate());
    if (!pass)
        return 1;
    ST_ZOS_MOD_MGR *mgr = mgrOf();
    if (!mgr || !pstMsg)
        return 1;
    uint32_t recv = pstMsg->iRecvTaskId;
    Zos_MutexLock(&mgr->stMutex);
    ST_ZOS_MOD_TASK *t = findLocked(mgr, recv);
    if (!t || !t->pfnEntry) {
        Zos_MutexUnlock(&mgr->stMutex);
        ZLOG_ERR("ModPostMsg invalid recv task.");
        return 1;
    }
    // The add stays under the manager mutex so that a stop cannot delete the
    // queue between the look-up and the add.
    bool own = t->bOwnThread != 0;
    // Own-thread tasks have a private queue, the others share the manager's.
    ST_ZOS_PQUEUE *q = own ? t->pstQueue : mgr->pstQueue;
    // Counted before the add, because the task's thread may take the message and count down at
    // once. A failed add takes it back.
    Zos_TaskQueueSizeInc(recv);
    if (!q || Zos_PQueueAdd(q, t->ucPriority, pstMsg) != 0) {
        Zos_TaskQueueSizeDec(recv);
        uint32_t fr = 0, busy = 0, req = 0, rel = 0, peak = 0, lfree = 0, lbusy = 0;
        if (q)
            Zos_PQueueGetCount(q, &fr, &busy, &req, &rel, &peak, &lfree, &lbusy);
        uint32_t sender = pstMsg->iSendTaskId;
        ST_ZOS_MOD_TASK *s = findLocked(mgr, sender);
        ZLOG_ERR("ModPostMsg <0x%x:%s> ---> <0x%x:%s> type:%u, queue free:%u,%u busy:%u,%u req:%u release:%u peek:%u.",
                 sender, s ? s->acName : ZOS_TASK_UNKNOWN_NAME, recv, t->acName, pstMsg->iType, fr, lfree, busy,
                 lbusy, req, rel, peak);
        Zos_MutexUnlock(&mgr->stMutex);
        Zos_TaskUpdateQueueResult(recv, 1);
        return 1;
    }
    t->llFailTime = 0;
    // The driver is needed only for shared tasks without a MOD_MGR thread. During a driven message
    // no kick is needed, since Zos_ModDriveMsg checks the queue again at its end. The call itself
    // is made after the mutex is released.
    bool kick = !own && !mgr->bOwnThreadMode && !mgr->bDriving && !mgr->bSilence;
    Zos_MutexUnlock(&mgr->stMutex);
    return kick ? callPostDriver() : 0;
}

// Posts stop calling the driver until the next Zos_ModDriveMsg, which clears the flag. During a
// driven message the request has no effect, though 0 is returned.
uint32_t Zos_ModSilence(void)
{
    zos::GatePass pass(zos::modGate());
    if (!pass)
        return 1;
    ST_ZOS_MOD_MGR *mgr = mgrOf();
    if (!mgr || mgr->bOwnThreadMode)
        return 1;
    Zos_MutexLock(&mgr->stMutex);
    if (!mgr->bDriving)
        mgr->bSilence = 1;
    Zos_MutexUnlock(&mgr->stMutex);
    return 0;
}

// Handles at most one message per call and asks the driver for another call if more are queued, so
// the driving thread gets control back in between.
uint32_t Zos_ModDriveMsg(void)
{
    zos::GatePass pass(zos::modGate());
    if (!pass)
        return 1;
    ST_ZOS_MOD_MGR *mgr = mgrOf();
    if (!mgr || mgr->bOwnThreadMode)
        return 1;
    Zos_MutexLock(&mgr->stMutex);
    mgr->bSilence = 0;
    Zos_MutexUnlock(&mgr->stMutex);
    void *p = nullptr;
    if (mgr->pstQueue && Zos_PQueuePoll(mgr->pstQueue, 0, nullptr, &p) == 0 && !isNote(p)) {
        auto *msg = static_cast<ST_ZOS_MSG *>(p);
        Zos_MutexLock(&mgr->stMutex);
        ST_ZOS_MOD_TASK *t = findLocked(mgr, msg->iRecvTaskId);
        PFN_ZOSMODENTRY entry = nullptr;
        // With no task the value is 0, which matches no slot in use, because Zos_ModGetTask raises
        // the serial before handing one out.
        uint32_t serial = t ? t->iSerial : 0;
        if (t && t->pfnEntry) {
            uint32_t s = stateOf(t);
            // A task in another state is not entered, and its message is discarded further down.
            if (s == ZOS_TASK_STATE_READY || s == ZOS_TASK_STATE_PENDING) {
                setState(t, ZOS_TASK_STATE_RUNING);
                Zos_TaskQueueSizeDec(msg->iRecvTaskId);
                entry = t->pfnEntry;
            } else if (s == ZOS_TASK_STATE_WAIT_DELETE) {
                setState(t, ZOS_TASK_STATE_DELETED);
            }
        }
        // Set in the same hold of the mutex as the state, so posts made by the entry do not call
        // the driver.
        mgr->bDriving = 1;
        Zos_MutexUnlock(&mgr->stMutex);
        if (entry)
            dispatch(entry, msg);
        Zos_MutexLock(&mgr->stMutex);
        t = findLocked(mgr, msg->iRecvTaskId);
        // The entry may have stopped its own task. Without a match the slot belongs to someone
        // else and is left alone.
        if (t && t->iSerial == serial) {
            uint32_t s = stateOf(t);
            if (s == ZOS_TASK_STATE_RUNING || s == ZOS_TASK_STATE_READY)
                setState(t, ZOS_TASK_STATE_PENDING);
            else if (s == ZOS_TASK_STATE_WAIT_DELETE)
                setState(t, ZOS_TASK_STATE_DELETED);
        }
        mgr->bDriving = 0;
        Zos_MutexUnlock(&mgr->stMutex);
        // A message that ran is simply deleted. One that did not goes through discard, which lets
        // a waiting caller go.
        entry ? Zos_MsgDelete(msg) : discard(msg);
    }
    // Also picks up messages posted while bDriving was set, for which no kick was made.
    if (mgr->pstQueue && Zos_PQueueGetBusyCount(mgr->pstQueue) > 0)
        callPostDriver();
    return 0;
}

} // extern "C"
