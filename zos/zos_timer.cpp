// Timers: the timer queue (expiry slots ordered by tick, each with the timers
// due then), the running count, and the two drivers.
#include "zos/zos_timer.h"

#include <string.h>

#include "zos/zos_cfg.h"
#include "zos/zos_env.h"
#include "zos/zos_evnt.h"
#include "zos/zos_gate.h"
#include "zos/zos_log.h"
#include "zos/zos_mem.h"
#include "zos/zos_mod.h"
#include "zos/zos_osdep.h"
#include "zos/zos_time.h"

namespace {

#define ZLOG_ERR(...) Zos_LogError(Zos_LogGetZosId(), 0, __VA_ARGS__)
#define ZLOG_WARN(...) Zos_LogWarn(Zos_LogGetZosId(), 0, __VA_ARGS__)
#define ZLOG_INFO(...) Zos_LogInfo(Zos_LogGetZosId(), 0, __VA_ARGS__)
#define ZLOG_DBG(...) Zos_LogDbg(Zos_LogGetZosId(), 0, __VA_ARGS__)
#define ZLOG_FUNC(...) Zos_LogFunc(Zos_LogGetZosId(), 0, __VA_ARGS__)

using Slot = ST_ZOS_QTIMER_SLOT;
using Node = ST_ZOS_QTIMER_NODE;

ST_ZOS_TMR_MGR *tmrMgr() { return Zos_EnvLocateTmrMgr(); }

// A call refused at the timers' gate is logged only while the module
// manager's gate holds the OS layer (and its log) up.
void refused(const char *text)
{
    zos::GatePass up(zos::modGate());
    if (up)
        ZLOG_ERR("%s", text);
}

// A tick is 10,000,000 ns, that is 10 ms, counted on the monotonic clock, so a change of wall time
// does not move a deadline. A reading of 25,000,000 ns gives tick 2. Start and expiry are both
// kept in this unit.
int64_t nowTick() { return Zos_GetHrTime() / 10000000LL; }

// Turns milliseconds into whole ticks, rounding down: with 10 ms ticks, 25 ms becomes 2 ticks. A
// length below one tick is raised to one in the caller's variable as well, so the result is at
// least 1. shortText is used as the format and must take exactly one unsigned value.
uint32_t toTicks(uint32_t &lenMs, const char *shortText)
{
    if (lenMs < ZOS_TIMER_TICK_MS) {
        ZLOG_WARN(shortText, lenMs);
        lenMs = ZOS_TIMER_TICK_MS;
    }
    return lenMs / ZOS_TIMER_TICK_MS;
}

// Queues a timer at start + length (queue mutex held).
void insertLocked(ST_ZOS_QTIMER *q, Node *n)
{
    // Active slots stay sorted by llExpire, without duplicates. With slots at 100 and 105, a timer
    // started at 98 for 5 ticks expires at 103: the search stops at 105 and a new slot goes in
    // between. A second timer due at 103 joins that slot.
    int64_t expire = n->llStart + n->iLen;
    Slot *s = reinterpret_cast<Slot *>(q->stActiveSlots.pstFirst);
    while (s && s->llExpire < expire)
        s = s->pstNext;
    if (!s || s->llExpire != expire) {
        // The spare slot matters while Zos_QTimerProcess runs: a slot it has just emptied is still
        // in the active list when a timer is queued again. With 3 timers, that slot plus one for
        // each timer makes 4, which is iTimerCount + 1.
        Slot *fresh = static_cast<Slot *>(Zos_DlistDequeue(&q->stFreeSlots));
        // One slot per timer plus one: a free slot is always there.
        fresh->llExpire = expire;
        Zos_DlistCreate(&fresh->stTimers, q->iTimerCount);
        // The new slot goes after the given element, here the one before s. If the search ran off
        // the end, s is null and the slot is appended behind the last one.
        Zos_DlistInsert(&q->stActiveSlots, s ? static_cast<void *>(s->pstPrev) : q->stActiveSlots.pstLast, fresh);
        // High-water mark of slots in use. It is taken after the dequeue, so the new slot is
        // included.
        uint32_t used = q->iSlotCount - q->stFreeSlots.iCount;
        if (used > q->iSlotPeak)
            q->iSlotPeak = used;
        s = fresh;
    } else {
        ZLOG_FUNC("QTimerTmrInsert %p %lld %u.", static_cast<void *>(s), static_cast<long long>(s->llExpire), n->iId);
    }
    // Appending at the tail makes timers with the same expiry fire in the order they were queued.
    Zos_DlistInsert(&s->stTimers, s->stTimers.pstLast, n);
    n->ucState = ZOS_TIMER_RUNNING;
    n->pstSlot = s;
}

// Moves a slot with no timers left from the active to the free list; a slot that still holds
// timers is untouched. The queue mutex must be held, as both lists change together.
void releaseSlotIfEmpty(ST_ZOS_QTIMER *q, Slot *s)
{
    if (s->stTimers.iCount)
        return;
    s->llExpire = 0;
    Zos_DlistRemove(&q->stActiveSlots, s);
    Zos_DlistInsert(&q->stFreeSlots, q->stFreeSlots.pstLast, s);
}

// Takes a timer out of its slot and makes it idle, with the queue mutex held. The run count is not
// touched here: the caller adjusts it after letting go of the queue mutex.
void unqueueLocked(ST_ZOS_QTIMER *q, Node *n)
{
    Slot *s = n->pstSlot;
    if (s) {
        Zos_DlistRemove(&s->stTimers, n);
        releaseSlotIfEmpty(q, s);
    }
    n->pstSlot = nullptr;
    n->ucState = ZOS_TIMER_IDLE;
}

// Schedules or stops the platform tick after the running count changed
// (passive drive; the timer manager's mutex held).
void reviewPlatformLocked(ST_ZOS_TMR_MGR *m)
{
    // In active mode the timer thread paces itself with Zos_TaskDelay, so there is no platform
    // tick to manage.
    if (m->iDrvMode)
        return;
    // The tick is requested again on each call while timers run, not just when the count leaves
    // zero. That is how Zos_QTimerProcess asks for the next tick after a pass.
    if (m->iRunCount > 0) {
        auto sched = zosdep::slot<PFN_ZOSOSDEP_TIMERSCHED>(ZOS_OSDEP_TIMER_SCHED);
        if (sched) {
            ZLOG_FUNC("TimerRealNumChk sched timer %u.", ZOS_TIMER_PLAT_LEN);
            sched(ZOS_TIMER_PLAT_LEN, Zos_TimerModDriven);
            m->iPlatLen = ZOS_TIMER_PLAT_LEN;
        }
        return;
    }
    if (auto stop = zosdep::slot<PFN_ZOSOSDEP_TIMERSTOP>(ZOS_OSDEP_TIMER_STOP))
        stop();
    m->iPlatLen = 0;
}

// Counts one more running timer. Call it without the queue mutex: this code does not hold the
// queue's and the manager's mutex at the same time, which leaves no lock order to get wrong.
void runCountAdd(ST_ZOS_TMR_MGR *m)
{
    Zos_MutexLock(&m->stMutex);
    // True just for the step from 0 to 1. That is when the timer thread may be asleep on the
    // semaphore and needs a post; with timers already running it wakes by its own delay.
    bool wake = m->iRunCount++ == 0;
    reviewPlatformLocked(m);
    Zos_MutexUnlock(&m->stMutex);
    if (wake && m->iDrvMode)
        Zos_SemPost(&m->stSem);
}

void runCountSub(ST_ZOS_TMR_MGR *m, uint32_t n)
{
    Zos_MutexLock(&m->stMutex);
    // The count is left as it is if n is larger, so the subtraction cannot go below zero.
    if (m->iRunCount >= n)
        m->iRunCount -= n;
    reviewPlatformLocked(m);
    Zos_MutexUnlock(&m->stMutex);
}

// Builds the whole queue up front: count nodes and count + 1 slots, all put on free lists, so
// starting a timer later allocates no memory here. Returns null for a count of 0 or when memory or
// the mutex cannot be had, after giving back what was taken.
ST_ZOS_QTIMER *qtimerCreate(uint32_t count)
{
    if (count == 0) {
        ZLOG_ERR("inputs invalid");
        return nullptr;
    }
    auto *q = static_cast<ST_ZOS_QTIMER *>(Zos_MallocClrd(sizeof(ST_ZOS_QTIMER)));
    if (!q)
        return nullptr;
    q->pstNodes = static_cast<Node *>(Zos_MallocClrd(sizeof(Node) * count));
    q->pstSlots = static_cast<Slot *>(Zos_MallocClrd(sizeof(Slot) * (count + 1)));
    if (!q->pstNodes || !q->pstSlots) {
        ZLOG_ERR(q->pstNodes ? "QTimerCreate task alloc qnode." : "QTimerCreate alloc tnode.");
        Zos_Free(q->pstNodes);
        Zos_Free(q->pstSlots);
        Zos_Free(q);
        return nullptr;
    }
    if (Zos_MutexCreate(&q->stMutex) != 0) {
        ZLOG_ERR("QTimerCreate create mutex.");
        Zos_Free(q->pstNodes);
        Zos_Free(q->pstSlots);
        Zos_Free(q);
        return nullptr;
    }
    q->iTimerCount = count;
    q->iSlotCount = count + 1;
    Zos_DlistCreate(&q->stFreeNodes, count);
    Zos_DlistCreate(&q->stFreeSlots, count + 1);
    Zos_DlistCreate(&q->stActiveSlots, count + 1);
    for (uint32_t i = 0; i < count; ++i) {
        // The id is the index into pstNodes and stays fixed for the life of the queue. This is why
        // the calls that take an id can check it against iTimerCount and index directly.
        q->pstNodes[i].iId = i;
        Zos_DlistInsert(&q->stFreeNodes, q->stFreeNodes.pstLast, &q->pstNodes[i]);
    }
    for (uint32_t i = 0; i <= count; ++i)
        Zos_DlistInsert(&q->stFreeSlots, q->stFreeSlots.pstLast, &q->pstSlots[i]);
    ZLOG_INFO("qtimer create ok.");
    return q;
}

// Frees the queue, or returns at once if there is none, so failed starts can call it whether or
// not the queue was made. No driver or caller may still be using the queue, since its memory goes
// without taking the queue mutex.
void qtimerDelete(ST_ZOS_TMR_MGR *m)
{
    ST_ZOS_QTIMER *q = m->pstQTimer;
    if (!q)
        return;
    Zos_MutexLock(&m->stMutex);
    // Setting the count to zero makes the review below stop the platform tick in passive mode
    // before the queue is freed.
    m->iRunCount = 0;
    reviewPlatformLocked(m);
    Zos_MutexUnlock(&m->stMutex);
    m->pstQTimer = nullptr;
    Zos_Free(q->pstNodes);
    Zos_Free(q->pstSlots);
    Zos_MutexDelete(&q->stMutex);
    Zos_Free(q);
    ZLOG_INFO("qtimer delete ok.");
}

ST_ZOS_QTIMER *queueOf(const char *invalidState)
{
    ST_ZOS_TMR_MGR *m = tmrMgr();
    if (!m || !m->pstQTimer) {
        ZLOG_ERR("%s", invalidState);
        return nullptr;
    }
    return m->pstQTimer;
}

// Takes a node from the free list and hands out its id; the timer is idle until started. *out is
// set to ZOS_TASK_ID_ANY first, so a caller that ignores the return value does not go on with an
// old id.
uint32_t createNode(uint32_t owner, uint32_t mode, uint32_t type, size_t parm, PFN_ZOSTIMERCB cb, uint32_t *out,
                    const char *stateText, const char *failText)
{
    if (!out)
        return 1;
    *out = ZOS_TASK_ID_ANY;
    zos::GatePass pass(zos::timerGate());
    if (!pass) {
        refused(stateText);
        return 1;
    }
    ST_ZOS_QTIMER *q = queueOf(stateText);
    if (!q)
        return 1;
    Zos_MutexLock(&q->stMutex);
    // Deleted timers go to the tail and new ones come from the head, so a freed id is reused as
    // late as the free list allows.
    Node *n = static_cast<Node *>(Zos_DlistDequeue(&q->stFreeNodes));
    if (!n) {
        Zos_MutexUnlock(&q->stMutex);
        ZLOG_ERR("QTimerTmrCreate no free node(total:%u).", q->iTimerCount);
        ZLOG_ERR("%s", failText);
        return 1;
    }
    n->ucState = ZOS_TIMER_IDLE;
    // Just the low eight bits of the mode are kept.
    n->ucMode = static_cast<uint8_t>(mode);
    n->iOwner = owner;
    n->iType = type;
    n->ullParm = parm;
    n->pfnCb = cb;
    n->pstSlot = nullptr;
    uint32_t used = q->iTimerCount - q->stFreeNodes.iCount;
    if (used > q->iTimerPeak)
        q->iTimerPeak = used;
    *out = n->iId;
    Zos_MutexUnlock(&q->stMutex);
    // Paired with Zos_TaskTimerCountDec in timerDelete, so the owner's count follows creation and
    // deletion, not starting and stopping.
    Zos_TaskTimerCountInc(owner);
    ZLOG_INFO("qtimer create task<0x%X> timer<%d> ok.", owner, static_cast<int>(n->iId));
    return 0;
}

// Starts an idle timer; `stored` keeps the type, parameter and callback it has.
uint32_t startNode(uint32_t id, uint32_t ticks, bool stored, uint32_t type, size_t parm, PFN_ZOSTIMERCB cb,
                   const char *stateText, const char *notIdleText)
{
    // The caller already holds a pass through the timers' gate, which keeps the manager and its
    // queue in place until this returns.
    ST_ZOS_QTIMER *q = queueOf(stateText);
    if (!q)
        return 1;
    Zos_MutexLock(&q->stMutex);
    if (id >= q->iTimerCount) {
        Zos_MutexUnlock(&q->stMutex);
        ZLOG_ERR("QTimerTmrStart invalid id[%u].", id);
        return 1;
    }
    Node *n = &q->pstNodes[id];
    // Refuses both a running timer, which must be stopped first, and a free one. Queuing a running
    // node again would link it into two slots.
    if (n->ucState != ZOS_TIMER_IDLE) {
        Zos_MutexUnlock(&q->stMutex);
        ZLOG_ERR("%s", notIdleText);
        return 1;
    }
    if (!stored) {
        n->iType = type;
        n->ullParm = parm;
        n->pfnCb = cb;
    }
    n->iLen = ticks;
    n->llStart = nowTick();
    insertLocked(q, n);
    Zos_MutexUnlock(&q->stMutex);
    // Done after the queue mutex is released, because runCountAdd takes the manager's mutex and
    // may call into the platform.
    runCountAdd(tmrMgr());
    return 0;
}

// Frees a timer; true when it was running.
bool deleteNode(ST_ZOS_QTIMER *q, uint32_t id, uint32_t *owner, bool *ok)
{
    Zos_MutexLock(&q->stMutex);
    *ok = false;
    // The return value is false both for a refused id and for a timer that was idle, so *ok tells
    // the two apart. *owner is written only on success.
    if (id >= q->iTimerCount) {
        Zos_MutexUnlock(&q->stMutex);
        ZLOG_ERR("QTimerTmrDelete invalid id[%u].", id);
        return false;
    }
    Node *n = &q->pstNodes[id];
    // A second delete of the same id stops here. Without the check the node would enter the free
    // list twice and could be handed to two callers.
    if (n->ucState == ZOS_TIMER_FREE) {
        Zos_MutexUnlock(&q->stMutex);
        ZLOG_ERR("QTimerTmrDelete invalid state.");
        return false;
    }
    bool wasRunning = n->ucState == ZOS_TIMER_RUNNING;
    if (wasRunning)
        unqueueLocked(q, n);
    *owner = n->iOwner;
    n->ucState = ZOS_TIMER_FREE;
    n->pfnCb = nullptr;
    Zos_DlistInsert(&q->stFreeNodes, q->stFreeNodes.pstLast, n);
    *ok = true;
    Zos_MutexUnlock(&q->stMutex);
    return wasRunning;
}

uint32_t timerDelete(ST_ZOS_TMR_MGR *m, uint32_t id)
{
    uint32_t owner = 0;
    bool ok = false;
    bool wasRunning = deleteNode(m->pstQTimer, id, &owner, &ok);
    if (!ok)
        return 1;
    // Only a timer still queued is taken off the run count here. One that has just expired was
    // made idle by Zos_QTimerProcess, which does its own counting.
    if (wasRunning)
        runCountSub(m, 1);
    Zos_TaskTimerCountDec(owner);
    ZLOG_INFO("qtimer delete timer<%d> ok.", static_cast<int>(id));
    return 0;
}

void sendExpiry(ST_ZOS_TMR_MGR *m, uint32_t id, uint32_t type, uint64_t parm, uint32_t owner)
{
    ST_ZOS_EVNT *e = Zos_EvntCreate();
    if (!e) {
        ZLOG_ERR("qtimer send timeout message to task <0x%X>.", owner);
        return;
    }
    Zos_TimerEvntSetId(e, id);
    Zos_TimerEvntSetType(e, type);
    Zos_TimerEvntSetParm(e, static_cast<size_t>(parm));
    // The event is deleted here only if the send fails; after a successful send it must not be
    // touched.
    if (Zos_MsgSendE(e, m->iTaskId, owner, ZOS_MSG_TYPE_TIMEOUT) != 0) {
        ZLOG_ERR("qtimer send timeout message to task <0x%X>.", owner);
        Zos_EvntDelete(e);
    }
}

/* Drivers. */

int32_t timerModEntry(ST_ZOS_MSG *msg)
{
    uint32_t t = Zos_MsgGetType(msg);
    // Any message type but the two PERFORM ones drives the queue, among them the
    // ZOS_MSG_TYPE_TIMER_TICK that Zos_TimerModDriven posts.
    if (t != ZOS_MSG_TYPE_PERFORM && t != ZOS_MSG_TYPE_PERFORM_WAIT) {
        ST_ZOS_TMR_MGR *m = tmrMgr();
        if (m && m->pstQTimer)
            Zos_QTimerProcess(m->pstQTimer);
    }
    return 0;
}

// Runs as the init hook given to Zos_ModTaskStart and creates the queue in passive mode. It finds
// the manager through tmrMgr(), so the manager must be in the environment by then.
uint32_t timerModInit(const char *, uint32_t id)
{
    ST_ZOS_TMR_MGR *m = tmrMgr();
    if (!m)
        return 1;
    m->pstQTimer = qtimerCreate(Zos_CfgGetTimerCount());
    if (!m->pstQTimer) {
        ZLOG_ERR("TimerModInit create queue timer.");
        return 1;
    }
    m->iTaskId = id;
    return 0;
}

uint32_t timerThread(void *pIdState)
{
    // The argument is read as two 32-bit words, of which the second is the task state. It is
    // loaded atomically because it is changed from another thread.
    auto *state = static_cast<uint32_t *>(pIdState) + 1;
    ST_ZOS_TMR_MGR *m = tmrMgr();
    while (m && __atomic_load_n(state, __ATOMIC_ACQUIRE) != ZOS_TASK_STATE_WAIT_DELETE) {
        Zos_TaskDelay(ZOS_TIMER_TICK_MS);
        Zos_MutexLock(&m->stMutex);
        uint32_t running = m->iRunCount;
        Zos_MutexUnlock(&m->stMutex);
        // With nothing running the thread sleeps until runCountAdd or Zos_TimerDestroy posts. It
        // then goes back to the loop condition, so a wake meant for shutdown ends the thread
        // without processing the queue.
        if (running == 0) {
            Zos_SemWait(&m->stSem, ZOS_WAIT_FOREVER);
            continue;
        }
        if (Zos_QTimerProcess(m->pstQTimer) != 0)
            ZLOG_ERR("TimerTaskProc process.");
    }
    return 0;
}

uint32_t startActive(ST_ZOS_TMR_MGR *m)
{
    // The semaphore and the queue must exist before the thread is spawned, since it may use both
    // at once. On failure they are undone in reverse order.
    if (Zos_SemCreateOne(&m->stSem) != 0) {
        ZLOG_ERR("TimerTaskStart create semaphore.");
        return 1;
    }
    m->pstQTimer = qtimerCreate(Zos_CfgGetTimerCount());
    if (!m->pstQTimer) {
        ZLOG_ERR("TimerTaskStart create queue timer.");
        Zos_SemDelete(&m->stSem);
        return 1;
    }
    int32_t prio = Zos_CfgGetTimerTaskPriority();
    // A negative configured priority means none was chosen, and 4 is used.
    if (Zos_TaskSpawn("TIMER", prio < 0 ? 4u : static_cast<uint32_t>(prio), 0, timerThread, nullptr, &m->iTaskId) !=
        0) {
        ZLOG_ERR("TimerTaskStart spawn task.");
        qtimerDelete(m);
        Zos_SemDelete(&m->stSem);
        return 1;
    }
    ZLOG_INFO("timer task active run.");
    return 0;
}

uint32_t startPassive(ST_ZOS_TMR_MGR *m)
{
    auto init = zosdep::slot<PFN_ZOSOSDEP_TIMERINIT>(ZOS_OSDEP_TIMER_INIT);
    if (!init || init() != 0) {
        ZLOG_ERR("TimerTaskStart init os timer.");
        return 1;
    }
    int32_t prio = Zos_CfgGetTimerTaskPriority();
    uint32_t id = ZOS_TASK_ID_ANY;
    if (Zos_ModTaskStart("TIMER", prio < 0 ? 4u : static_cast<uint32_t>(prio), 0, 0, 1, timerModInit, nullptr,
                         timerModEntry, &id) != 0) {
        if (auto destroy = zosdep::slot<PFN_ZOSOSDEP_TIMERDESTROY>(ZOS_OSDEP_TIMER_DESTROY))
            destroy();
        // The init hook may have built the queue before the start failed; if it did not, this call
        // does nothing.
        qtimerDelete(m);
        return 1;
    }
    ZLOG_INFO("timer task passive run.");
    return 0;
}

} // namespace

extern "C" {

uint32_t Zos_TimerInit(void)
{
    ST_ZOS_ENV *env = Zos_EnvLocate();
    if (!env)
        return 1;
    // A second call while the timers are up succeeds and changes nothing.
    if (env->pstTmrMgr && reinterpret_cast<ST_ZOS_TMR_MGR *>(env->pstTmrMgr)->bStarted)
        return 0;
    auto *m = static_cast<ST_ZOS_TMR_MGR *>(Zos_MallocClrd(sizeof(ST_ZOS_TMR_MGR)));
    if (!m)
        return 1;
    m->iDrvMode = Zos_CfgGetTimerDrvMode();
    m->iTaskId = ZOS_TASK_ID_ANY;
    if (Zos_MutexCreate(&m->stMutex) != 0) {
        ZLOG_ERR("TimerInit create mutex.");
        Zos_Free(m);
        return 1;
    }
    m->bStarted = 1;
    // Published before a driver starts, because timerModInit and timerThread fetch the manager
    // through tmrMgr(). A failed start takes it back below.
    env->pstTmrMgr = m;
    if ((m->iDrvMode ? startActive(m) : startPassive(m)) != 0) {
        ZLOG_ERR("TimerInit start task.");
        env->pstTmrMgr = nullptr;
        Zos_MutexDelete(&m->stMutex);
        Zos_Free(m);
        return 1;
    }
    // Opened last, so calls from other tasks are refused until the queue and its driver are ready.
    zos::timerGate().open();
    return 0;
}

void Zos_TimerDestroy(void)
{
    ST_ZOS_TMR_MGR *m = tmrMgr();
    if (!m)
        return;
    // Later calls fail; the manager goes once those inside have left.
    zos::timerGate().close();
    zos::timerGate().drainAll();
    if (m->iDrvMode) {
        // The state is set before the post. In the other order the thread could wake, see no
        // request to end and go back to sleep on the semaphore.
        Zos_ModTaskSetWaitDelete(m->iTaskId);
        Zos_SemPost(&m->stSem);
        Zos_TaskDelete(m->iTaskId);
        Zos_SemDelete(&m->stSem);
    } else {
        Zos_ModTaskStop(m->iTaskId);
        if (auto destroy = zosdep::slot<PFN_ZOSOSDEP_TIMERDESTROY>(ZOS_OSDEP_TIMER_DESTROY))
            destroy();
    }
    // Comes after the driver has been stopped in both modes, as the thread or module task works on
    // the queue's nodes.
    qtimerDelete(m);
    Zos_MutexDelete(&m->stMutex);
    m->bStarted = 0;
    m->iRunCount = 0;
    ST_ZOS_ENV *env = Zos_EnvLocate();
    if (env)
        env->pstTmrMgr = nullptr;
    Zos_Free(m);
}

uint32_t Zos_TimerCreate(uint32_t iOwner, uint32_t iMode, uint32_t *piTimerId)
{
    // With no callback stored, an expiry is sent to the owner as a timeout message. Type and
    // parameter are 0 until Zos_TimerStart sets them.
    return createNode(iOwner, iMode, 0, 0, nullptr, piTimerId, "TimerCreate invalid state.",
                      "TimerCreate create timer node.");
}

uint32_t Zos_TimerCreateX(uint32_t iOwner, uint32_t iMode, uint32_t iType, size_t zParm, PFN_ZOSTIMERCB pfnCb,
                          uint32_t *piTimerId)
{
    // The type, parameter and callback are kept in the node, so Zos_TimerStartX can start the
    // timer again and again with just a length.
    return createNode(iOwner, iMode, iType, zParm, pfnCb, piTimerId, "TimerCreateX invalid state.",
                      "TimerCreateX create timer node.");
}

uint32_t Zos_TimerStart(uint32_t iTimerId, uint32_t iType, uint32_t iLenMs, size_t zParm, PFN_ZOSTIMERCB pfnCb)
{
    zos::GatePass pass(zos::timerGate());
    if (!pass || !tmrMgr()) {
        refused("TimerStart invalid state.");
        return 1;
    }
    if (iLenMs == 0) {
        ZLOG_ERR("TimerStart timer length is 0.");
        return 1;
    }
    uint32_t ticks = toTicks(iLenMs, "TimerStart time len(%ums) too short.");
    // Replaces the type, parameter and callback given at creation; passing a null callback here
    // switches the timer to timeout messages.
    if (startNode(iTimerId, ticks, false, iType, zParm, pfnCb, "TimerStart invalid state.",
                  "QTimerTmrStart timer not idle.") != 0) {
        ZLOG_ERR("TimerStart start timer.");
        return 1;
    }
    return 0;
}

uint32_t Zos_TimerStartX(uint32_t iTimerId, uint32_t iLenMs)
{
    zos::GatePass pass(zos::timerGate());
    if (!pass || !tmrMgr()) {
        refused("TimerStartX invalid state.");
        return 1;
    }
    if (iLenMs == 0) {
        ZLOG_ERR("TimerStartX timer length is 0.");
        return 1;
    }
    uint32_t ticks = toTicks(iLenMs, "TimerStartX time len(%ums) too short.");
    if (startNode(iTimerId, ticks, true, 0, 0, nullptr, "TimerStartX invalid state.",
                  "QTimerTmrStartX timer not idle.") != 0) {
        ZLOG_ERR("TimerStartX start timer.");
        return 1;
    }
    // Logs the length really used, after rounding: with 10 ms ticks, a request for 25 ms shows as
    // 20.
    ZLOG_INFO("TimerStartX start timer:%u len:%u.", iTimerId, ticks * ZOS_TIMER_TICK_MS);
    return 0;
}

uint32_t Zos_TimerStop(uint32_t iTimerId)
{
    zos::GatePass pass(zos::timerGate());
    if (!pass) {
        refused("TimerStop invalid state.");
        return 1;
    }
    ST_ZOS_QTIMER *q = queueOf("TimerStop invalid state.");
    if (!q)
        return 1;
    Zos_MutexLock(&q->stMutex);
    if (iTimerId >= q->iTimerCount) {
        Zos_MutexUnlock(&q->stMutex);
        ZLOG_ERR("TimerStop stop qtimer.");
        return 1;
    }
    Node *n = &q->pstNodes[iTimerId];
    // Stopping a timer that is idle, or has already expired, succeeds without effect. The flag is
    // read under the mutex, so one run is not taken off the count by two stops.
    bool running = n->ucState == ZOS_TIMER_RUNNING;
    if (running)
        unqueueLocked(q, n);
    Zos_MutexUnlock(&q->stMutex);
    if (running)
        runCountSub(tmrMgr(), 1);
    return 0;
}

uint32_t Zos_TimerDelete(uint32_t iTimerId)
{
    zos::GatePass pass(zos::timerGate());
    if (!pass) {
        refused("TimerDelete invalid state.");
        return 1;
    }
    if (!queueOf("TimerDelete invalid state."))
        return 1;
    return timerDelete(tmrMgr(), iTimerId);
}

uint32_t Zos_TimerIsRun(uint32_t iTimerId)
{
    // Gives 0 for a closed gate or a bad id as well as for a timer that is not running. A one-shot
    // timer already reads as not running inside its own callback.
    zos::GatePass pass(zos::timerGate());
    if (!pass)
        return 0;
    ST_ZOS_TMR_MGR *m = tmrMgr();
    if (!m || !m->pstQTimer || iTimerId >= m->pstQTimer->iTimerCount)
        return 0;
    Zos_MutexLock(&m->pstQTimer->stMutex);
    uint32_t r = m->pstQTimer->pstNodes[iTimerId].ucState == ZOS_TIMER_RUNNING ? 1 : 0;
    Zos_MutexUnlock(&m->pstQTimer->stMutex);
    return r;
}

uint32_t Zos_TimerGetTaskId(void)
{
    zos::GatePass pass(zos::timerGate());
    if (!pass)
        return ZOS_TASK_ID_ANY;
    ST_ZOS_TMR_MGR *m = tmrMgr();
    return m ? m->iTaskId : ZOS_TASK_ID_ANY;
}

// Fires every timer due by now, in order of expiry. Each round takes one timer under the queue
// mutex, lets the mutex go for the callback or message, then takes it again and looks at the head
// of the list afresh, as the queue may have changed meanwhile.
uint32_t Zos_QTimerProcess(ST_ZOS_QTIMER *q)
{
    ST_ZOS_TMR_MGR *m = tmrMgr();
    if (!q || !m)
        return 1;
    Zos_MutexLock(&q->stMutex);
    if (!q->stActiveSlots.pstFirst) {
        Zos_MutexUnlock(&q->stMutex);
        return 0;
    }
    // Read once for the whole pass. A timer queued again from this value expires at least one tick
    // later, so a periodic timer fires at most once per pass and cannot keep the loop going.
    int64_t now = nowTick();
    uint32_t finished = 0;
    for (;;) {
        Slot *s = reinterpret_cast<Slot *>(q->stActiveSlots.pstFirst);
        if (!s || s->llExpire > now)
            break;
        // An emptied slot goes back without asking the list (which warns).
        Node *n = s->stTimers.iCount ? static_cast<Node *>(Zos_DlistDequeue(&s->stTimers)) : nullptr;
        // The slot stayed in the active list while its last timer fired; this round returns it and
        // moves on to the next slot.
        if (!n) {
            releaseSlotIfEmpty(q, s);
            continue;
        }
        n->ucState = ZOS_TIMER_IDLE;
        n->pstSlot = nullptr;
        uint8_t mode = n->ucMode;
        // PURGE wins over PERIODIC: with both bits set the timer fires once and is deleted. A
        // periodic timer of 5 ticks due at 100 but handled at 117 is next due at 122. It is queued
        // before its callback runs, so the callback can stop or delete it.
        if ((mode & ZOS_TIMER_MODE_PERIODIC) && !(mode & ZOS_TIMER_MODE_PURGE)) {
            // A late periodic timer catches up by one period, not by all.
            n->llStart = now;
            insertLocked(q, n);
        } else {
            // Counted even when the callback starts it again: that start
            // counts on its own.
            ++finished;
        }
        // Copied while the mutex is held, because once it is released the node may be deleted, or
        // started with other values.
        uint32_t id = n->iId, type = n->iType, owner = n->iOwner;
        uint64_t parm = n->ullParm;
        PFN_ZOSTIMERCB cb = n->pfnCb;
        // Callbacks may start, stop or delete timers, and those calls take this same mutex.
        Zos_MutexUnlock(&q->stMutex);
        if (cb)
            cb(id, type, static_cast<size_t>(parm));
        else
            sendExpiry(m, id, type, parm, owner);
        if (mode & ZOS_TIMER_MODE_PURGE) {
            ZLOG_INFO("qtimer purge timer<%d> ok.", static_cast<int>(id));
            timerDelete(m, id);
        }
        Zos_MutexLock(&q->stMutex);
    }
    Zos_MutexUnlock(&q->stMutex);
    // The expired timers leave the run count in one step. Both branches end in
    // reviewPlatformLocked, so in passive mode the next tick is requested if timers still run.
    if (finished)
        runCountSub(m, finished);
    else {
        Zos_MutexLock(&m->stMutex);
        reviewPlatformLocked(m);
        Zos_MutexUnlock(&m->stMutex);
    }
    return 0;
}

// Tells in milliseconds how long a driver may wait before the next expiry. With 10 ms ticks, a
// head slot 7 ticks ahead gives 70, while one due or overdue gives a single tick. An empty queue,
// or a distance above 36000 ticks, gives ZOS_TIMER_MAX_DRV_LEN.
uint32_t Zos_QTimerTmrGetDrvLen(ST_ZOS_QTIMER *q)
{
    if (!q)
        return ZOS_TIMER_MAX_DRV_LEN;
    Zos_MutexLock(&q->stMutex);
    Slot *s = reinterpret_cast<Slot *>(q->stActiveSlots.pstFirst);
    uint32_t r = ZOS_TIMER_MAX_DRV_LEN;
    if (s) {
        int64_t now = nowTick();
        int64_t ahead = s->llExpire - now;
        if (ahead <= 1)
            r = ZOS_TIMER_TICK_MS;
        else if (ahead <= 36000)
            r = static_cast<uint32_t>(ahead) * ZOS_TIMER_TICK_MS;
        if (r >= 10001)
            ZLOG_DBG("QTimerTmrGetDrvLen %p %lld %lld %u.", static_cast<void *>(s),
                     static_cast<long long>(s->llExpire), static_cast<long long>(now), r);
    }
    Zos_MutexUnlock(&q->stMutex);
    return r;
}

// Entry point of the platform tick in passive mode. With bPost set the work is handed to the timer
// task as a message; otherwise the queue is processed, callbacks included, on the calling thread.
// The gate pass is held throughout, so Zos_TimerDestroy waits for it.
uint32_t Zos_TimerModDriven(uint32_t bPost)
{
    zos::GatePass pass(zos::timerGate());
    if (!pass)
        return 1;
    ST_ZOS_TMR_MGR *m = tmrMgr();
    if (!m)
        return 1;
    if (bPost) {
        Zos_MsgSendX(m->iTaskId, m->iTaskId, ZOS_MSG_TYPE_TIMER_TICK, 0, nullptr, 0);
    } else {
        Zos_ModSilence();
        Zos_QTimerProcess(m->pstQTimer);
    }
    Zos_ModDriveMsg();
    return 0;
}

uint32_t Zos_TimerEvntGetId(ST_ZOS_EVNT *e)
{
    ST_ZOS_EVNT_FIX *f = e ? Zos_EParmFindZ(e, ZOS_EVNT_FIX_TMR_ID) : nullptr;
    // iFlag marks a value that was really set; without it, or without an event, the id reads as
    // ZOS_TASK_ID_ANY.
    return f && f->iFlag ? static_cast<uint32_t>(f->ullValue) : ZOS_TASK_ID_ANY;
}

uint32_t Zos_TimerEvntGetType(ST_ZOS_EVNT *e)
{
    ST_ZOS_EVNT_FIX *f = e ? Zos_EParmFindZ(e, ZOS_EVNT_FIX_TMR_TYPE) : nullptr;
    return f && f->iFlag ? static_cast<uint32_t>(f->ullValue) : ZOS_TASK_ID_ANY;
}

size_t Zos_TimerEvntGetParm(ST_ZOS_EVNT *e)
{
    ST_ZOS_EVNT_FIX *f = e ? Zos_EParmFindZ(e, ZOS_EVNT_FIX_TMR_PARM) : nullptr;
    // Here 0 stands for a missing value, so it cannot be told from a stored parameter of 0.
    return f && f->iFlag ? static_cast<size_t>(f->ullValue) : 0;
}

// Writes one fixed field of an event and marks it as present, which the getters check. Returns 1
// if the event is null or has no such field.
static uint32_t setFix(ST_ZOS_EVNT *e, uint32_t slot, uint64_t v)
{
    ST_ZOS_EVNT_FIX *f = e ? Zos_EParmFindZ(e, slot) : nullptr;
    if (!f)
        return 1;
    f->iFlag = 1;
    f->ullValue = v;
    return 0;
}

uint32_t Zos_TimerEvntSetId(ST_ZOS_EVNT *e, uint32_t v) { return setFix(e, ZOS_EVNT_FIX_TMR_ID, v); }
uint32_t Zos_TimerEvntSetType(ST_ZOS_EVNT *e, uint32_t v) { return setFix(e, ZOS_EVNT_FIX_TMR_TYPE, v); }
uint32_t Zos_TimerEvntSetParm(ST_ZOS_EVNT *e, size_t v) { return setFix(e, ZOS_EVNT_FIX_TMR_PARM, v); }

} // extern "C"
