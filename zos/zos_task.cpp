// Tasks and the OS layer's locks over the platform port.
#include "zos/zos_task.h"

#include <stdlib.h>
#include <string.h>

#include "zos/zos_cfg.h"
#include "zos/zos_env.h"
#include "zos/zos_log.h"
#include "zos/zos_mod.h"
#include "zos/zos_osdep.h"
#include "zos/zos_print.h"
#include "zos/zos_time.h"

namespace {

// Runs tasks as threads over the platform port and provides the mutex, shared lock and semaphore
// calls. A spawn uses a slot of the module manager's task table and starts taskWrapper, which runs
// the task's function and then marks and frees the slot itself. For a running thread,
// Zos_TaskDelete only changes the slot's state and waits for the slot to go. Slot fields are
// guarded by the module lock, while the state word is atomic, so a task can poll it without that
// lock. Lock calls look up a support switch and a port function each time.
uint32_t stateOf(const ST_ZOS_MOD_TASK *t) { return __atomic_load_n(&t->iState, __ATOMIC_ACQUIRE); }

// The release store pairs with the acquire load in stateOf, so a reader that sees the new state
// also sees what was written before it.
void setState(ST_ZOS_MOD_TASK *t, uint32_t s) { __atomic_store_n(&t->iState, s, __ATOMIC_RELEASE); }

// The function every task thread runs; the argument is the slot's id and state pair.
uint32_t taskWrapper(void *pArg)
{
    auto *pair = static_cast<uint32_t *>(pArg);
    uint32_t id = pair[0];
    // spawnInSlot holds this lock until the handle is recorded, so a thread that starts early
    // waits here instead of reading an empty hThread.
    Zos_ModLock();
    ST_ZOS_MOD_TASK *t = Zos_ModFindTask(id);
    PFN_ZOSTASKFUNC fn = t ? t->pfnThread : nullptr;
    uintptr_t handle = t ? t->hThread : 0;
    char name[ZOS_TASK_NAME_SIZE] = ZOS_TASK_UNKNOWN_NAME;
    if (t)
        memcpy(name, t->acName, sizeof name);
    Zos_ModUnlock();
    if (!t)
        return 1;

    if (auto setName = zosdep::slot<PFN_ZOSOSDEP_TASKSETNAME>(ZOS_OSDEP_TASK_SET_THREAD_NAME))
        setName(name);
    uintptr_t cookie = 0;
    if (auto enter = zosdep::slot<PFN_ZOSOSDEP_TASKENTER>(ZOS_OSDEP_TASK_ENTER))
        enter(handle, &cookie);
    // Found now: once the slot is freed this thread must not touch the environment.
    auto leave = zosdep::slot<PFN_ZOSOSDEP_TASKLEAVE>(ZOS_OSDEP_TASK_LEAVE);

    Zos_ModLock();
    uint32_t s = stateOf(t);
    // A delete asked before the thread got here stays asked.
    if (s == ZOS_TASK_STATE_READY || s == ZOS_TASK_STATE_PENDING)
        setState(t, ZOS_TASK_STATE_RUNING);
    Zos_ModUnlock();

    uint32_t result = fn ? fn(pair) : 0;

    Zos_ModLock();
    t = Zos_ModFindTask(id);
    PFN_ZOSMODDESTROY destroy = t ? t->pfnDestroy : nullptr;
    if (t) {
        // Taken out under the lock and called after it is released, so the callback runs once and
        // can itself use functions that take the module lock.
        t->pfnDestroy = nullptr;
        memcpy(name, t->acName, sizeof name);
    } else {
        memcpy(name, ZOS_TASK_UNKNOWN_NAME, sizeof ZOS_TASK_UNKNOWN_NAME);
    }
    Zos_ModUnlock();
    Zos_LogInfo(Zos_LogGetZosId(), 0, "task<%s> mission complete.", name);
    if (destroy)
        destroy(name, id);

    // Only this thread frees a slot whose thread ran: a deleter that gave up
    // waiting never does, so the slot cannot go while the thread still uses it.
    Zos_ModLock();
    t = Zos_ModFindTask(id);
    if (t)
        setState(t, ZOS_TASK_STATE_DELETED);
    Zos_ModUnlock();
    Zos_ModPutTask(id);

    // Uses only local values, because the slot was given back above and may already belong to
    // another task.
    if (leave)
        leave(handle, cookie);
    return result;
}

// Shared last part of both spawn calls. With thread support off nothing is started, yet the
// function logs success and returns 0, and the task keeps its slot. Otherwise the new thread gets
// the address of the id inside the slot, with the live state word behind it.
uint32_t spawnInSlot(ST_ZOS_MOD_TASK *t, uint32_t stackSize, PFN_ZOSTASKFUNC fn)
{
    // The log lines below use copies of id and name, since a short task can finish and free its
    // slot before the spawner gets there.
    uint32_t id = t->iTaskId;
    char name[ZOS_TASK_NAME_SIZE];
    memcpy(name, t->acName, sizeof name);
    t->pfnThread = fn;
    if (Zos_CfgGetOsThreadSupt()) {
        auto spawn = zosdep::slot<PFN_ZOSOSDEP_TASKSPAWN>(ZOS_OSDEP_TASK_SPAWN);
        uintptr_t tid = 0;
        uintptr_t handle = 0;
        // Held across the spawn so that the new thread sees the recorded handle.
        Zos_ModLock();
        uint32_t rc = spawn ? spawn(name, t->ucPriority, stackSize, taskWrapper, &t->iTaskId,
                                    &tid, &handle)
                            : 1;
        if (rc == 0) {
            t->hThread = handle;
            t->iThreadId = tid;
        }
        Zos_ModUnlock();
        if (rc != 0) {
            Zos_LogError(Zos_LogGetZosId(), 0, "task<%s> spawn failed.", name);
            // A failed spawn gives the slot back, also one supplied by the caller of
            // Zos_TaskSpawnX, so that caller must not use it again.
            Zos_ModPutTask(id);
            return 1;
        }
    }
    Zos_LogInfo(Zos_LogGetZosId(), 0, "task<%s:%u> spawn ok.", name, id);
    return 0;
}

// Keeps priorities within 1 to 8: 0 becomes 1 and 12 becomes 8.
uint32_t clampPriority(uint32_t p) { return p < 1 ? 1 : (p > 8 ? 8 : p); }

// Applies f under the module lock, and only to a task without a thread of its own (hThread 0). An
// unknown id or a spawned task is left alone, and the result is still 0.
template <typename F>
uint32_t statUpdate(uint32_t id, F f)
{
    Zos_ModLock();
    ST_ZOS_MOD_TASK *t = Zos_ModFindTask(id);
    if (t && t->hThread == 0)
        f(t);
    Zos_ModUnlock();
    return 0;
}

} // namespace

extern "C" {

// Takes a slot, stores the argument in it and starts the thread. The id is written out before the
// thread starts; when no slot was obtained it reads ZOS_TASK_ID_ANY. pArg is not passed to
// pfnFunc, which gets the id and state pair, but stays in the slot as pThreadArg.
uint32_t Zos_TaskSpawn(const char *pcName, uint32_t iPriority, uint32_t iStackSize,
                       PFN_ZOSTASKFUNC pfnFunc, void *pArg, uint32_t *piTaskId)
{
    if (piTaskId)
        *piTaskId = ZOS_TASK_ID_ANY;
    if (!pfnFunc)
        return 1;
    // Checked before a slot is taken, so nothing has to be given back when the port cannot spawn.
    if (Zos_CfgGetOsThreadSupt() && !Zos_OsdepFind(ZOS_OSDEP_TASK_SPAWN))
        return 1;
    ST_ZOS_MOD_TASK *t = Zos_ModGetTask(pcName, clampPriority(iPriority));
    if (!t)
        return 1;
    if (piTaskId)
        *piTaskId = t->iTaskId;
    t->pThreadArg = pArg;
    return spawnInSlot(t, iStackSize, pfnFunc);
}

uint32_t Zos_TaskSpawnX(void *pstSlot, uint32_t iStackSize, PFN_ZOSTASKFUNC pfnFunc)
{
    auto *t = static_cast<ST_ZOS_MOD_TASK *>(pstSlot);
    if (!t || !pfnFunc)
        return 1;
    if (Zos_CfgGetOsThreadSupt() && !Zos_OsdepFind(ZOS_OSDEP_TASK_SPAWN))
        return 1;
    t->pThreadArg = nullptr;
    return spawnInSlot(t, iStackSize, pfnFunc);
}

// Gives 0 only for a known task with an entry function; a task without one and an unknown id both
// give 1.
uint32_t Zos_TaskIsSpawn(uint32_t iTaskId)
{
    Zos_ModLock();
    ST_ZOS_MOD_TASK *t = Zos_ModFindTask(iTaskId);
    uint32_t r = (!t || !t->pfnEntry) ? 1 : 0;
    Zos_ModUnlock();
    return r;
}

// A task with an entry function is passed to Zos_ModTaskStop, one without a thread loses its slot
// at once, and a threaded one is asked to stop and waited for, unless it deletes itself. An
// unknown id returns 1, but a thread that outlasts the wait still gives 0.
uint32_t Zos_TaskDelete(uint32_t iTaskId)
{
    if (Zos_ModLock() != 0)
        return 1;
    ST_ZOS_MOD_TASK *t = Zos_ModFindTask(iTaskId);
    if (!t) {
        Zos_ModUnlock();
        return 1;
    }
    if (t->pfnEntry) {
        Zos_ModUnlock();
        return Zos_ModTaskStop(iTaskId);
    }
    char name[ZOS_TASK_NAME_SIZE];
    memcpy(name, t->acName, sizeof name);
    uint32_t s = stateOf(t);
    if (s == ZOS_TASK_STATE_READY || s == ZOS_TASK_STATE_PENDING || s == ZOS_TASK_STATE_RUNING)
        setState(t, ZOS_TASK_STATE_WAIT_DELETE);
    uintptr_t handle = t->hThread;
    uintptr_t tid = t->iThreadId;
    // A slot can be taken again under the same id, so the serial tells this task from a later one.
    uint32_t serial = t->iSerial;
    Zos_ModUnlock();

    if (handle == 0) {
        // No thread runs for this task: the slot goes now.
        Zos_LogInfo(Zos_LogGetZosId(), 0, "task<%s:%u> delete ok.", name, iTaskId);
        Zos_ModPutTask(iTaskId);
        return 0;
    }

    auto isCurrent = reinterpret_cast<PFN_ZOSOSDEP_TASKISCURRENT>(Zos_OsdepFind(ZOS_OSDEP_TASK_IS_CURRENT));
    bool self = isCurrent && isCurrent(tid);
    // A task deleting itself does not wait, as it would be waiting for its own end; gaveUp is
    // false for it from the start.
    bool gaveUp = !self;
    // Checks soon at first (a thread usually leaves at once), then every 30 ms.
    uint32_t step = 1;
    // The delays run 1, 2, 4, 8, 16 and then 30 ms. The first five add up to 31, so after 199 more
    // the sum is 6001 and the loop ends, about six seconds in all.
    for (uint32_t waited = 0; !self && waited < 200 * 30; waited += step, step = step * 2 > 30 ? 30 : step * 2) {
        Zos_ModLock();
        ST_ZOS_MOD_TASK *c = Zos_ModFindTask(iTaskId);
        // Until the thread has freed the slot: it still uses the environment before.
        bool left = !c || c->iSerial != serial;
        Zos_ModUnlock();
        if (left) {
            gaveUp = false;
            break;
        }
        Zos_TaskDelay(step);
    }
    if (auto del = reinterpret_cast<PFN_ZOSOSDEP_TASKDELETE>(Zos_OsdepFind(ZOS_OSDEP_TASK_DELETE)))
        del(handle, gaveUp ? 1 : 0);
    Zos_LogInfo(Zos_LogGetZosId(), 0, "task<%s:%u> delete ok.", name, iTaskId);
    return 0;
}

uint32_t Zos_TaskDelay(uint32_t iMs)
{
    auto fn = zosdep::slot<PFN_ZOSOSDEP_TASKDELAY>(ZOS_OSDEP_TASK_DELAY);
    return fn ? fn(iMs) : 0;
}

// The result points into the slot, not at a copy, so it is good only while the task keeps that
// slot.
const char *Zos_TaskGetName(uint32_t iTaskId)
{
    Zos_ModLock();
    ST_ZOS_MOD_TASK *t = Zos_ModFindTask(iTaskId);
    const char *name = t ? t->acName : ZOS_TASK_UNKNOWN_NAME;
    Zos_ModUnlock();
    return name;
}

uint32_t Zos_TaskIsCurrent(uint32_t iTaskId)
{
    auto fn = zosdep::slot<PFN_ZOSOSDEP_TASKISCURRENT>(ZOS_OSDEP_TASK_IS_CURRENT);
    if (!fn || Zos_ModLock() != 0)
        return 0;
    ST_ZOS_MOD_TASK *t = Zos_ModFindTask(iTaskId);
    uint32_t r = (t && t->iThreadId) ? fn(t->iThreadId) : 0;
    Zos_ModUnlock();
    return r;
}

uint32_t Zos_TaskIsMainThread(void)
{
    auto fn = zosdep::slot<PFN_ZOSOSDEP_TASKISMAIN>(ZOS_OSDEP_TASK_IS_MAIN_THREAD);
    return fn ? fn() : 0;
}

uintptr_t Zos_TaskGetCurrent(void)
{
    auto fn = zosdep::slot<PFN_ZOSOSDEP_TASKGETCURRENT>(ZOS_OSDEP_TASK_GET_CURRENT);
    return fn ? fn() : 0;
}

char *Zos_TaskGetThreadName(char *pcBuf)
{
    auto fn = zosdep::slot<PFN_ZOSOSDEP_TASKGETNAME>(ZOS_OSDEP_TASK_GET_THREAD_NAME);
    if (!fn || !pcBuf)
        return nullptr;
    fn(pcBuf);
    return pcBuf;
}

// The peak follows the count upwards and is not lowered here: with both at 3, one more makes both
// 4, and a later decrement leaves the peak at 4.
uint32_t Zos_TaskQueueSizeInc(uint32_t iTaskId)
{
    return statUpdate(iTaskId, [](ST_ZOS_MOD_TASK *t) {
        if (++t->iQueueCount > t->iQueuePeak)
            t->iQueuePeak = t->iQueueCount;
    });
}

uint32_t Zos_TaskQueueSizeDec(uint32_t iTaskId)
{
    return statUpdate(iTaskId, [](ST_ZOS_MOD_TASK *t) {
        if (t->iQueueCount)
            t->iQueueCount--;
    });
}

uint32_t Zos_TaskTimerCountInc(uint32_t iTaskId)
{
    return statUpdate(iTaskId, [](ST_ZOS_MOD_TASK *t) {
        if (++t->iTimerCount > t->iTimerPeak)
            t->iTimerPeak = t->iTimerCount;
    });
}

uint32_t Zos_TaskTimerCountDec(uint32_t iTaskId)
{
    return statUpdate(iTaskId, [](ST_ZOS_MOD_TASK *t) {
        if (t->iTimerCount)
            t->iTimerCount--;
    });
}

// Watches for a queue that keeps failing. llFailTime holds the time of the first failure in a row,
// with 0 meaning none, and one success resets it. Later failures only warn until more than the
// configured seconds have passed: with a wait of 30 and a first failure at 1000, one at 1030 warns
// and one at 1031 takes the abort path. A configured wait of 0 turns the abort off.
uint32_t Zos_TaskUpdateQueueResult(uint32_t iTaskId, uint32_t bFailed)
{
    if (Zos_ModLock() != 0)
        return 1;
    ST_ZOS_MOD_TASK *t = Zos_ModFindTask(iTaskId);
    if (!t) {
        Zos_ModUnlock();
        return 1;
    }
    if (!bFailed) {
        t->llFailTime = 0;
        Zos_ModUnlock();
        return 0;
    }
    int64_t now = Zos_Time(nullptr);
    if (t->llFailTime == 0) {
        t->llFailTime = now;
        Zos_ModUnlock();
        return 0;
    }
    long long first = static_cast<long long>(t->llFailTime);
    long long passed = static_cast<long long>(now - t->llFailTime);
    uint32_t wait = Zos_CfgGetWaitSecBeforeAbort();
    if (wait != 0 && passed > static_cast<long long>(wait)) {
        Zos_LogFatal(Zos_LogGetZosId(), 0, "Failed From %lld Wait %llds. ABORT!!!", first, passed);
        Zos_LogDestroy();
        char name[ZOS_TASK_NAME_SIZE];
        // Copied because the slot may go once the lock is released, and the callback runs outside
        // the lock.
        memcpy(name, t->acName, sizeof name);
        Zos_ModUnlock();
        PFN_ZOSABORT cb = Zos_CfgGetAbortCallback();
        if (!cb || cb(Zos_CfgGetAbortCookie(), name) == 0)
            abort();
        return 0;
    }
    Zos_LogWarn(Zos_LogGetZosId(), 0, "Failed From %lld Wait %llds.", first, passed);
    Zos_ModUnlock();
    return 0;
}

} // extern "C"

namespace {

// The support switch of a lock operation and its OS function.
struct LockFn {
    PFN_ZOSOSDEP fn;
    bool supported;
};

// By the full walk, which also makes the environment when there is none yet.
template <uint8_t (*Supported)(void)>
[[gnu::noinline, gnu::cold]] LockFn lockFnSlow(uint32_t slot)
{
    if (!Supported())
        return {nullptr, false};
    return {Zos_OsdepFind(slot), true};
}

// Both are read again on each call (the switch may be turned off and the
// table refilled at run time), through the quick pointers once the
// environment has set them.
template <uint8_t ST_ZOS_CFG::*Flag, uint8_t (*Supported)(void)>
inline LockFn lockFn(uint32_t slot)
{
    ST_ZOS_CFG *c = zosdep::quickCfg();
    ST_ZOS_OSDEP *t = zosdep::quickOsdep();
    if (!c || !t) [[unlikely]]
        return lockFnSlow<Supported>(slot);
    if (!__atomic_load_n(&(c->*Flag), __ATOMIC_RELAXED))
        return {nullptr, false};
    return {t->apfnOp[slot], true};
}

// The switch is tested before the object, so with support off even a null object gives 0. With
// support on, a null object or an absent port function gives 1; otherwise the port's own result is
// returned.
template <uint8_t ST_ZOS_CFG::*Flag, uint8_t (*Supported)(void)>
uint32_t lockOp(void *obj, uint32_t slot)
{
    LockFn f = lockFn<Flag, Supported>(slot);
    if (!f.supported)
        return 0;
    if (!obj || !f.fn)
        return 1;
    return reinterpret_cast<PFN_ZOSOSDEP_LOCKOP>(f.fn)(obj);
}

uint32_t semOp(ST_ZOS_SEM *sem, uint32_t slot)
{
    LockFn f = lockFn<&ST_ZOS_CFG::bOsSemSupt, Zos_CfgGetOsSemSupt>(slot);
    if (!f.supported)
        return 0;
    if (!sem || !f.fn)
        return 1;
    // The port gets the address of the handle word, not the handle itself, so that creation can
    // store a new handle in it.
    return reinterpret_cast<PFN_ZOSOSDEP_SEMOP>(f.fn)(&sem->hSem);
}

} // namespace

extern "C" {

// Each use defines one exported function. The field and the getter must stand for the same switch,
// because the quick path reads the field and the slow path calls the getter.
#define ZOS_LOCK_OP(name, type, field, supt, slot)                                 \
    uint32_t name(type *p) { return lockOp<&ST_ZOS_CFG::field, supt>(p, slot); }

ZOS_LOCK_OP(Zos_MutexCreate, ST_ZOS_MUTEX, bOsMutexSupt, Zos_CfgGetOsMutexSupt, ZOS_OSDEP_MUTEX_CREATE)
ZOS_LOCK_OP(Zos_MutexDelete, ST_ZOS_MUTEX, bOsMutexSupt, Zos_CfgGetOsMutexSupt, ZOS_OSDEP_MUTEX_DELETE)
ZOS_LOCK_OP(Zos_MutexLock, ST_ZOS_MUTEX, bOsMutexSupt, Zos_CfgGetOsMutexSupt, ZOS_OSDEP_MUTEX_LOCK)
ZOS_LOCK_OP(Zos_MutexUnlock, ST_ZOS_MUTEX, bOsMutexSupt, Zos_CfgGetOsMutexSupt, ZOS_OSDEP_MUTEX_UNLOCK)
ZOS_LOCK_OP(Zos_SharexCreate, ST_ZOS_SHAREX, bOsSharexSupt, Zos_CfgGetOsSharexSupt, ZOS_OSDEP_SHAREX_CREATE)
ZOS_LOCK_OP(Zos_SharexDelete, ST_ZOS_SHAREX, bOsSharexSupt, Zos_CfgGetOsSharexSupt, ZOS_OSDEP_SHAREX_DELETE)
ZOS_LOCK_OP(Zos_SharexLock, ST_ZOS_SHAREX, bOsSharexSupt, Zos_CfgGetOsSharexSupt, ZOS_OSDEP_SHAREX_LOCK)
ZOS_LOCK_OP(Zos_SharexUnlock, ST_ZOS_SHAREX, bOsSharexSupt, Zos_CfgGetOsSharexSupt, ZOS_OSDEP_SHAREX_UNLOCK)
ZOS_LOCK_OP(Zos_SharexLockEx, ST_ZOS_SHAREX, bOsSharexSupt, Zos_CfgGetOsSharexSupt, ZOS_OSDEP_SHAREX_LOCK_EX)
ZOS_LOCK_OP(Zos_SharexUnlockEx, ST_ZOS_SHAREX, bOsSharexSupt, Zos_CfgGetOsSharexSupt, ZOS_OSDEP_SHAREX_UNLOCK_EX)

uint32_t Zos_SemCreateOne(ST_ZOS_SEM *pstSem) { return semOp(pstSem, ZOS_OSDEP_SEM_CREATE_ONE); }

uint32_t Zos_SemDelete(ST_ZOS_SEM *pstSem) { return semOp(pstSem, ZOS_OSDEP_SEM_DELETE); }

uint32_t Zos_SemPost(ST_ZOS_SEM *pstSem) { return semOp(pstSem, ZOS_OSDEP_SEM_POST); }

// Separate from semOp because of the time limit it passes on. With semaphore support off it
// returns 0 at once without waiting.
uint32_t Zos_SemWait(ST_ZOS_SEM *pstSem, uint32_t iMs)
{
    LockFn f = lockFn<&ST_ZOS_CFG::bOsSemSupt, Zos_CfgGetOsSemSupt>(ZOS_OSDEP_SEM_WAIT);
    if (!f.supported)
        return 0;
    if (!pstSem || !f.fn)
        return 1;
    return reinterpret_cast<PFN_ZOSOSDEP_SEMWAIT>(f.fn)(&pstSem->hSem, iMs);
}

} // extern "C"

namespace {

const char *stateName(uint32_t s)
{
    switch (s) {
    case ZOS_TASK_STATE_DELETED: return "deleted";
    case ZOS_TASK_STATE_WAIT_DELETE: return "wait delete";
    case ZOS_TASK_STATE_READY: return "ready";
    case ZOS_TASK_STATE_PENDING: return "pending";
    case ZOS_TASK_STATE_RUNING: return "runing";
    default: return "unknown";
    }
}

} // namespace

extern "C" uint32_t Zos_TaskDbgShow(void)
{
    ST_ZOS_MOD_MGR *mgr = Zos_EnvLocateModMgr();
    ST_ZOS_ENV *env = Zos_EnvLocate();
    if (!mgr || !env)
        return 1;
    Zos_Printf("\r\nRUNNING: %lldus", static_cast<long long>((Zos_GetHrTime() - env->llStartTime) / 1000));
    Zos_Printf("\r\nNAME     ID         TYPE   ENTRY    STATE   PRI Q_BUSY Q_PEEK T_BUSY T_PEEK\r\n");
    Zos_Printf("----     --         ----   -----    -----   --- ------ ------ ------ ------\r\n");
    Zos_ModLock();
    for (uint32_t i = 0; i < mgr->iSlotCount; ++i) {
        // Ids run on from ZOS_TASK_ID_BASE by slot index; an index whose id finds no task is
        // skipped.
        ST_ZOS_MOD_TASK *t = Zos_ModFindTask(ZOS_TASK_ID_BASE + i);
        if (!t)
            continue;
        bool spawned = t->hThread != 0;
        auto entry = spawned ? reinterpret_cast<size_t>(t->pfnThread) : reinterpret_cast<size_t>(t->pfnEntry);
        Zos_Printf("%-8s 0x%08X %-6s 0x%zu %-7s %-3d %-6d %-6d %-6d %-6d\r\n", t->acName, t->iTaskId,
                   spawned ? "SPAWN" : "MODULE", entry, stateName(stateOf(t)), t->ucPriority,
                   t->iQueueCount, t->iQueuePeak, t->iTimerCount, t->iTimerPeak);
    }
    Zos_ModUnlock();
    Zos_Printf("\r\n");
    return 0;
}
