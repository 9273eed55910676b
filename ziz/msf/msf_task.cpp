// The "MSF" task: start and stop, its lock, message dispatch to posted
// functions, timer callbacks and components, and the event queue.
#include <string.h>

#include "ziz/msf/msf_log.h"
#include "zos/zos_cbuf.h"
#include "zos/zos_evnt.h"
#include "zos/zos_mod.h"
#include "zos/zos_timer.h"

namespace {

// Runs one task and routes what reaches it. Msf_TaskEntry takes the task lock, then either runs
// the function posted in the event or passes the message to Msf_CompsProcEvnt, which chooses by
// sender: the task itself, the timer task or another task. Components, timers and queued events
// sit in three lists of the shared environment, their records cut from one block buffer;
// Msf_CompsInit builds these and Msf_CompsDestroy takes them down. Adding a component, timer or
// queued event fails until bStarted is set, so Msf_TaskStart has to come first.
constexpr uint32_t kCompsBlockSize = 128;

// Gate for calls that need the lists: null without an environment and also while bStarted is 0.
ST_MSF_ENV *runningEnv()
{
    ST_MSF_ENV *env = Msf_EnvLocate();
    return env && env->bStarted ? env : nullptr;
}

ST_MSF_COMP *compFind(ST_MSF_ENV *env, uintptr_t id)
{
    for (auto *c = reinterpret_cast<ST_MSF_COMP *>(env->stCompList.pstFirst); c; c = c->pstNext)
        if (c->zCompId == id)
            return c;
    return nullptr;
}

// The component of that id takes the event when it has a handler.
ST_MSF_COMP *compDeliver(ST_MSF_ENV *env, uintptr_t id, ST_ZOS_EVNT *evnt)
{
    ST_MSF_COMP *c = compFind(env, id);
    if (!c || !c->pfnProc)
        return nullptr;
    // The handler's result is dropped, so an addressed event counts as processed once a handler
    // exists. In the broadcast of Msf_CompsProcEvnt a result of 0 claims the event.
    c->pfnProc(evnt);
    return c;
}

} // namespace

extern "C" {

// A call on a started task returns 0 and changes nothing. When a step fails, the earlier ones are
// undone in reverse order.
uint32_t Msf_TaskStart(void)
{
    ST_MSF_ENV *env = Msf_EnvLocateNew();
    if (!env)
        return 1;
    if (env->bStarted)
        return 0;
    ST_MSF_CFG *cfg = Msf_CfgLocate();
    if (!cfg || Msf_ErrsInit() != 0) {
        Msf_EnvDestroy();
        return 1;
    }
    if (Zos_ModTaskStart(MSF_TASK_NAME, cfg->iTaskPriority, cfg->iQueueSize, cfg->iStackSize, 1, Msf_TaskInit,
                         Msf_TaskDestroy, Msf_TaskEntry, &env->iTaskId) != 0) {
        Msf_ErrsDestroy();
        Msf_EnvDestroy();
        return 1;
    }
    MSF_LOGI("start ok.");
    return 0;
}

uint32_t Msf_TaskStop(void)
{
    ST_MSF_ENV *env = runningEnv();
    if (!env)
        return 1;
    Zos_ModTaskStop(env->iTaskId);
    Msf_ErrsDestroy();
    // Cleared only after Zos_ModTaskStop: Msf_CompsDestroy empties the timer list through
    // Msf_TmrDelete, which does nothing while bStarted is 0, so its loop would not end.
    env->bStarted = 0;
    env->iTaskId = MSF_TASK_NONE;
    return 0;
}

uint32_t Msf_TaskGetId(void)
{
    ST_MSF_ENV *env = Msf_EnvLocate();
    return env ? env->iTaskId : MSF_TASK_NONE;
}

// With bUseTaskLock off nothing is locked and the result is still 0, which callers read as leave
// to go on.
uint32_t Msf_TaskLock(void)
{
    ST_MSF_ENV *env = Msf_EnvLocate();
    ST_MSF_CFG *cfg = Msf_CfgLocate();
    if (!env || !cfg)
        return 1;
    return cfg->bUseTaskLock ? Zos_ModTaskLock(env->iTaskId) : 0;
}

uint32_t Msf_TaskUnlock(void)
{
    ST_MSF_ENV *env = Msf_EnvLocate();
    ST_MSF_CFG *cfg = Msf_CfgLocate();
    if (!env || !cfg)
        return 1;
    return cfg->bUseTaskLock ? Zos_ModTaskUnlock(env->iTaskId) : 0;
}

uint32_t Msf_CompLock(void) { return Msf_TaskLock(); }
uint32_t Msf_CompUnlock(void) { return Msf_TaskUnlock(); }

uint32_t Msf_TaskInit(const char *, uint32_t)
{
    if (Msf_CompsInit() != 0) {
        MSF_LOGE("TaskInit comps init.");
        return 1;
    }
    return 0;
}

void Msf_TaskDestroy(const char *, uint32_t) { Msf_CompsDestroy(); }

int32_t Msf_TaskEntry(ST_ZOS_MSG *pstMsg)
{
    const uint32_t sender = Zos_MsgGetSendTaskId(pstMsg);
    const uint32_t type = Zos_MsgGetType(pstMsg);
    if (Msf_TaskLock() != 0)
        return 1;
    ST_ZOS_EVNT *evnt = Zos_MsgGetEvntId(pstMsg);
    // The function pointer is read for the perform type alone; a perform message that carries none
    // goes to the components like any other.
    PFN_MSFPERFORM perform = type == ZOS_MSG_TYPE_PERFORM ? Msf_EvntGetPerform(evnt) : nullptr;
    if (perform)
        perform(evnt);
    else
        Msf_CompsProcEvnt(sender, pstMsg);
    Msf_TaskUnlock();
    return 0;
}

uint32_t Msf_EvntRegCb(PFN_MSFEVNTCB pfnCb)
{
    // Msf_EnvLocateNew, as in Msf_TaskStart, lets the callback be registered before the task is
    // started.
    ST_MSF_ENV *env = Msf_EnvLocateNew();
    if (!env)
        return 1;
    env->pfnEvntCb = pfnCb;
    return 0;
}

uint32_t Msf_EvntUnregCb(void)
{
    ST_MSF_ENV *env = Msf_EnvLocate();
    if (!env)
        return 1;
    env->pfnEvntCb = nullptr;
    return 0;
}

uintptr_t Msf_EvntGetCompId(ST_ZOS_EVNT *pstEvnt)
{
    return reinterpret_cast<uintptr_t>(Zos_EParmGetPtr(pstEvnt, MSF_EPARM_COMP_ID));
}

// Component ids travel in the event as pointer values; the cast gives back the number that
// compFind compares.
uintptr_t Msf_EvntGetDstCompId(ST_ZOS_EVNT *pstEvnt)
{
    return reinterpret_cast<uintptr_t>(Zos_EParmGetPtr(pstEvnt, MSF_EPARM_DST_COMP_ID));
}

PFN_MSFPERFORM Msf_EvntGetPerform(ST_ZOS_EVNT *pstEvnt)
{
    return reinterpret_cast<PFN_MSFPERFORM>(Zos_EParmGetPtr(pstEvnt, MSF_EPARM_PERFORM));
}

uint32_t Msf_CompsInit(void)
{
    ST_MSF_ENV *env = Msf_EnvLocate();
    if (!env)
        return 1;
    env->pstBuf = Zos_CbufCreate(kCompsBlockSize);
    if (!env->pstBuf) {
        MSF_LOGE("CompsInit create buffer.");
        return 1;
    }
    Zos_DlistCreate(&env->stTmrList, 0xFFFFFFFFu);
    Zos_DlistCreate(&env->stCompList, 0xFFFFFFFFu);
    Zos_DlistCreate(&env->stEvntQueue, 0xFFFFFFFFu);
    // Set last, so runningEnv opens the lists only once the buffer and all three of them exist.
    env->bStarted = 1;
    return 0;
}

void Msf_CompsDestroy(void)
{
    ST_MSF_ENV *env = Msf_EnvLocate();
    // A null buffer means nothing was set up or it is already gone, so a repeated call does
    // nothing.
    if (!env || !env->pstBuf)
        return;
    // Destroy callbacks run first, while buffer, timers and queue still exist, so a component can
    // delete its own timers from there.
    for (auto *c = reinterpret_cast<ST_MSF_COMP *>(env->stCompList.pstFirst); c; c = c->pstNext)
        if (c->pfnDestroy)
            c->pfnDestroy(c->zCompId);
    while (env->stTmrList.pstFirst)
        Msf_TmrDelete(reinterpret_cast<ST_MSF_TMR *>(env->stTmrList.pstFirst));
    // The queue owns its events, so undelivered ones are deleted here. Queue nodes and component
    // records are not freed singly; they go with the buffer.
    while (auto *n = static_cast<ST_MSF_EQ_NODE *>(Zos_DlistDequeue(&env->stEvntQueue)))
        Zos_EvntDelete(n->pstEvnt);
    Zos_CbufDelete(env->pstBuf);
    env->pstBuf = nullptr;
    memset(&env->stCompList, 0, sizeof env->stCompList);
    memset(&env->stTmrList, 0, sizeof env->stTmrList);
    memset(&env->stEvntQueue, 0, sizeof env->stEvntQueue);
}

uint32_t Msf_CompsAdd(uintptr_t zCompId, const char *pcName, PFN_MSFCOMPPROC pfnProc,
                      PFN_MSFCOMPDESTROY pfnDestroy)
{
    ST_MSF_ENV *env = runningEnv();
    // A duplicate id is refused: compFind stops at the first match, so a second component would
    // never be addressed.
    if (!env || compFind(env, zCompId))
        return 1;
    const size_t len = pcName ? strlen(pcName) : 0;
    // Record and name share one allocation. For "abc" that is the record plus 4 bytes, and the
    // cleared last byte ends the string.
    auto *c = static_cast<ST_MSF_COMP *>(Zos_CbufAllocClrd(env->pstBuf, sizeof(ST_MSF_COMP) + len + 1));
    if (!c)
        return 1;
    c->pcName = reinterpret_cast<char *>(c + 1);
    if (len)
        memcpy(c->pcName, pcName, len);
    c->zCompId = zCompId;
    c->pfnProc = pfnProc;
    c->pfnDestroy = pfnDestroy;
    Zos_DlistInsert(&env->stCompList, env->stCompList.pstLast, c);
    return 0;
}

uint32_t Msf_CompsProcEvnt(uint32_t iSendTaskId, ST_ZOS_MSG *pstMsg)
{
    ST_MSF_ENV *env = runningEnv();
    if (!env)
        return 1;
    ST_ZOS_EVNT *evnt = Zos_MsgGetEvntId(pstMsg);
    // A message the task sent to itself is addressed to one component by its destination id.
    if (iSendTaskId == env->iTaskId) {
        if (ST_MSF_COMP *c = compDeliver(env, Msf_EvntGetDstCompId(evnt), evnt))
            MSF_LOGD("comp<%s> proc comp evnt.", c->pcName);
        else
            MSF_LOGD("comp evnt not proc.");
    } else if (iSendTaskId == Zos_TimerGetTaskId()) {
        // The event carries the address of the timer record. It is looked up in the list before
        // use, because the timer may have been deleted while its event was waiting.
        ST_MSF_TMR *t = Msf_TmrFind(reinterpret_cast<ST_MSF_TMR *>(Zos_TimerEvntGetParm(evnt)));
        if (!t)
            return 1;
        // The callback may delete its own timer, so t is not touched after this call.
        if (t->pfnCb)
            t->pfnCb(t, t->iValue, t->zCookie);
        else
            compDeliver(env, t->zCompId, evnt);
        Msf_CompsProcEQueue();
        return 0;
    } else {
        ST_MSF_COMP *took = nullptr;
        // Events of other tasks are offered in the order the components were added, until one
        // handler returns 0; the rest do not see the event.
        for (auto *c = reinterpret_cast<ST_MSF_COMP *>(env->stCompList.pstFirst); c && !took; c = c->pstNext)
            if (c->pfnProc && c->pfnProc(evnt) == 0)
                took = c;
        if (took)
            MSF_LOGD("comp<%s> proc evnt.", took->pcName);
        else
            MSF_LOGD("task<%d> evnt not proc .", static_cast<int>(iSendTaskId));
    }
    Msf_CompsProcEQueue();
    return 0;
}

void Msf_CompsProcEQueue(void)
{
    ST_MSF_ENV *env = runningEnv();
    if (!env)
        return;
    // Each node leaves the list before its handler runs, so a handler may queue more events; those
    // are processed in this same loop.
    while (auto *n = static_cast<ST_MSF_EQ_NODE *>(Zos_DlistDequeue(&env->stEvntQueue))) {
        MSF_LOGI("event queue run event.");
        compDeliver(env, Msf_EvntGetDstCompId(n->pstEvnt), n->pstEvnt);
        Zos_EvntDelete(n->pstEvnt);
        Zos_CbufFree(env->pstBuf, n);
    }
}

// On 0 the queue owns the event and deletes it after delivery; on 1 it is untouched and stays with
// the caller.
uint32_t Msf_EQueueAdd(ST_ZOS_EVNT *pstEvnt)
{
    ST_MSF_ENV *env = runningEnv();
    if (!env || !pstEvnt)
        return 1;
    auto *n = static_cast<ST_MSF_EQ_NODE *>(Zos_CbufAllocClrd(env->pstBuf, sizeof(ST_MSF_EQ_NODE)));
    if (!n)
        return 1;
    n->pstEvnt = pstEvnt;
    Zos_DlistInsert(&env->stEvntQueue, env->stEvntQueue.pstLast, n);
    return 0;
}

ST_MSF_TMR *Msf_TmrAdd(uintptr_t zCompId, uintptr_t zCookie, uint32_t iValue, PFN_MSFTMRCB pfnCb, uint32_t iMs)
{
    ST_MSF_ENV *env = runningEnv();
    if (!env)
        return nullptr;
    auto *t = static_cast<ST_MSF_TMR *>(Zos_CbufAllocClrd(env->pstBuf, sizeof(ST_MSF_TMR)));
    if (!t)
        return nullptr;
    t->zCompId = zCompId;
    t->zCookie = zCookie;
    t->iValue = iValue;
    t->pfnCb = pfnCb;
    // Preset so that the failure path below can tell whether Zos_TimerCreate had already given out
    // an id to delete.
    t->iTimerId = MSF_TASK_NONE;
    if (Zos_TimerCreate(env->iTaskId, 0, &t->iTimerId) != 0 ||
        Zos_TimerStart(t->iTimerId, 0, iMs, reinterpret_cast<size_t>(t), nullptr) != 0) {
        if (t->iTimerId != MSF_TASK_NONE)
            Zos_TimerDelete(t->iTimerId);
        Zos_CbufFree(env->pstBuf, t);
        return nullptr;
    }
    // Listed only once it runs, so a failed start leaves no entry behind.
    Zos_DlistInsert(&env->stTmrList, env->stTmrList.pstLast, t);
    return t;
}

// Compares addresses without reading through pstTmr, so a pointer to a deleted timer may be
// passed.
ST_MSF_TMR *Msf_TmrFind(ST_MSF_TMR *pstTmr)
{
    ST_MSF_ENV *env = runningEnv();
    if (!env || !pstTmr)
        return nullptr;
    for (auto *t = reinterpret_cast<ST_MSF_TMR *>(env->stTmrList.pstFirst); t; t = t->pstNext)
        if (t == pstTmr)
            return t;
    return nullptr;
}

void Msf_TmrDelete(ST_MSF_TMR *pstTmr)
{
    ST_MSF_ENV *env = Msf_EnvLocate();
    if (!env || !env->pstBuf || !Msf_TmrFind(pstTmr))
        return;
    if (pstTmr->iTimerId != MSF_TASK_NONE)
        Zos_TimerDelete(pstTmr->iTimerId);
    pstTmr->iTimerId = MSF_TASK_NONE;
    // The list links lie in the record itself, so it has to be unlinked before it is freed.
    Zos_DlistRemove(&env->stTmrList, pstTmr);
    Zos_CbufFree(env->pstBuf, pstTmr);
}

} // extern "C"
