// The ARC environment record, its module state, the element map, the "ARC" task with its
// message handling and timed callbacks, and the small utilities the other ARC files share.
#include <string.h>

#include <atomic>

#include "arc/Client/arc_ac.h"
#include "zos/zos_cbuf.h"
#include "zos/zos_evnt.h"
#include "zos/zos_mod.h"
#include "zos/zos_omap.h"
#include "zos/zos_osdep.h"
#include "zos/zos_time.h"
#include "zos/zos_timer.h"

namespace {

std::atomic<const ST_ARC_ZIZ_FUNCS*> g_ziz{nullptr};
ST_ARC_ZIZ_FUNCS g_zizCopy[2];
std::atomic<int> g_zizSlot{0};

// The OS layer numbers timers from 0: only ARC_TASK_NONE means none.
bool hasTimer(const ST_ARC_ENV* env) { return env->iTimerId != ARC_TASK_NONE; }

} // namespace

extern "C" {

void Arc_SetZizFuncs(const ST_ARC_ZIZ_FUNCS* pstFuncs)
{
    if (!pstFuncs) {
        g_ziz.store(nullptr);
        return;
    }
    // Two copies taken in turn: a reader of the previous table never sees it change.
    int slot = g_zizSlot.fetch_add(1) & 1;
    g_zizCopy[slot] = *pstFuncs;
    g_ziz.store(&g_zizCopy[slot]);
}

uint32_t Arc_ZizGetVersionMakerInner(void)
{
    const ST_ARC_ZIZ_FUNCS* f = g_ziz.load();
    return f && f->pfnGetVersionMakerInner ? f->pfnGetVersionMakerInner() : 0;
}

int Arc_ZizGetGroupMessageRecvEnable(void)
{
    const ST_ARC_ZIZ_FUNCS* f = g_ziz.load();
    return f && f->pfnUeDbGetGroupMessageRecvEnable ? f->pfnUeDbGetGroupMessageRecvEnable() : 1;
}

// ------------------------------------------------------------------ environment

ST_ARC_ENV* Arc_EnvLocateNew(void)
{
    void* p = nullptr;
    if (Zos_SysEnvLocate(ARC_SYS_ID, &p) == 0 && p)
        return static_cast<ST_ARC_ENV*>(p);
    if (Zos_SysEnvAttach(ARC_SYS_ID, sizeof(ST_ARC_ENV), &p) != 0 || !p) {
        // A second thread may have attached it meanwhile.
        if (Zos_SysEnvLocate(ARC_SYS_ID, &p) == 0 && p)
            return static_cast<ST_ARC_ENV*>(p);
        ARC_LOGE("arc attach enviroment.");
        return nullptr;
    }
    auto* env = static_cast<ST_ARC_ENV*>(p);
    env->iTaskId = ARC_TASK_NONE;
    env->iTimerId = ARC_TASK_NONE;
    return env;
}

uint32_t Arc_EnvBorn(ST_ARC_ENV** ppstEnv)
{
    ST_ARC_ENV* env = Arc_EnvLocateNew();
    if (ppstEnv)
        *ppstEnv = env;
    return !env || env->bStarted;
}

ST_ARC_ENV* Arc_EnvLocate(void)
{
    void* p = nullptr;
    return Zos_SysEnvLocate(ARC_SYS_ID, &p) == 0 ? static_cast<ST_ARC_ENV*>(p) : nullptr;
}

ST_ARC_ENV* Arc_EnvRetain(void)
{
    ST_ARC_ENV* env = Arc_EnvLocate();
    if (!env || !env->bLockMade || Zos_MutexLock(&env->stLock) != 0)
        return nullptr;
    return env;
}

ST_ARC_ENV* Arc_EnvRetainEx(void) { return Arc_EnvRetain(); }

void Arc_EnvRelease(ST_ARC_ENV* pstEnv)
{
    if (pstEnv && pstEnv->bLockMade)
        Zos_MutexUnlock(&pstEnv->stLock);
}

void Arc_EnvReleaseEx(ST_ARC_ENV* pstEnv) { Arc_EnvRelease(pstEnv); }

uint32_t Arc_SresLock(ST_ARC_ENV* pstEnv)
{
    return pstEnv && pstEnv->bLockMade ? Zos_MutexLock(&pstEnv->stLock) : 1;
}

uint32_t Arc_SresUnlock(ST_ARC_ENV* pstEnv)
{
    return pstEnv && pstEnv->bLockMade ? Zos_MutexUnlock(&pstEnv->stLock) : 1;
}

uint32_t Arc_SresLockEx(ST_ARC_ENV* pstEnv) { return Arc_SresLock(pstEnv); }
uint32_t Arc_SresUnlockEx(ST_ARC_ENV* pstEnv) { return Arc_SresUnlock(pstEnv); }

void Arc_EnvDestroy(void) { Zos_SysEnvDetach(ARC_SYS_ID); }

// ------------------------------------------------------------------ module state

uint32_t Arc_ModInit(ST_ARC_ENV* pstEnv)
{
    if (!pstEnv)
        return 1;
    pstEnv->iTaskId = ARC_TASK_NONE;
    pstEnv->iTimerId = ARC_TASK_NONE;
    if (Zos_MutexCreate(&pstEnv->stLock) != 0) {
        ARC_LOGE("ModInit create lock.");
        return 1;
    }
    pstEnv->bLockMade = 1;
    pstEnv->pstBuf = Zos_CbufCreate(0);
    if (!pstEnv->pstBuf) {
        ARC_LOGE("ModInit create buffer.");
        Arc_ModDestroy(pstEnv);
        return 1;
    }
    pstEnv->pstElemMap = Zos_OmapCreateX(pstEnv->pstBuf, ZOS_OMAP_ID_CYCLIC, ZOS_OMAP_STORE_RBT, 0xFFFFFFFFu, 1, 0);
    if (!pstEnv->pstElemMap) {
        ARC_LOGE("ModInit create element map.");
        Arc_ModDestroy(pstEnv);
        return 1;
    }
    Zos_DlistCreate(&pstEnv->stTmrList, 0xFFFFFFFFu);
    ARC_LOGI("init ok.");
    return 0;
}

void Arc_ModDestroy(ST_ARC_ENV* pstEnv)
{
    if (!pstEnv)
        return;
    if (hasTimer(pstEnv))
        Zos_TimerDelete(pstEnv->iTimerId);
    if (pstEnv->pstElemMap) {
        while (Zos_OmapGetCnt(pstEnv->pstElemMap) > 0) {
            auto* e = static_cast<ST_ARC_ELEM*>(Zos_OmapEnumObj(pstEnv->pstElemMap, 0));
            if (!e)
                break;
            if (e->ucKind == ARC_ELEM_MC)
                Arc_McDelete(pstEnv, reinterpret_cast<ST_ARC_MC*>(e));
            else
                Arc_ElemDelete(pstEnv, e);
        }
        Zos_OmapDelete(pstEnv->pstElemMap);
    }
    // The entries live in the buffer deleted next.
    Zos_DlistCreate(&pstEnv->stTmrList, 0xFFFFFFFFu);
    if (pstEnv->pstBuf)
        Zos_CbufDelete(pstEnv->pstBuf);
    if (pstEnv->bLockMade)
        Zos_MutexDelete(&pstEnv->stLock);
    const uint32_t index = __atomic_load_n(&pstEnv->iEvntIndex, __ATOMIC_RELAXED);
    memset(static_cast<void*>(pstEnv), 0, sizeof *pstEnv);
    // The index lives on: subscriptions of an earlier start must not match a later one.
    __atomic_store_n(&pstEnv->iEvntIndex, index, __ATOMIC_RELAXED);
    pstEnv->iTaskId = ARC_TASK_NONE;
    pstEnv->iTimerId = ARC_TASK_NONE;
}

// ------------------------------------------------------------------ elements

const char* Arc_GetElemDesc(uint8_t ucKind)
{
    switch (ucKind) {
    case ARC_ELEM_AC: return "Access Client";
    case ARC_ELEM_MC: return "Sip Router";
    default: return "UNKNOWN";
    }
}

ST_ARC_ELEM* Arc_ElemCreate(ST_ARC_ENV* pstEnv, uint8_t ucKind)
{
    if (!pstEnv || !pstEnv->pstBuf || !pstEnv->pstElemMap)
        return nullptr;
    if (ucKind != ARC_ELEM_MC) {
        ARC_LOGE("ElemCreate invalid type %s.", Arc_GetElemDesc(ucKind));
        return nullptr;
    }
    void* p = nullptr;
    ST_ZOS_CBUF* buf = Zos_CbufCreateXClrd(pstEnv->pstBuf, 0, sizeof(ST_ARC_MC), &p);
    if (!buf || !p) {
        ARC_LOGE("ElemCreate allocate %s.", Arc_GetElemDesc(ucKind));
        if (buf)
            Zos_CbufDelete(buf);
        return nullptr;
    }
    auto* e = static_cast<ST_ARC_ELEM*>(p);
    uint32_t id = 0;
    if (Zos_OmapAddObj(pstEnv->pstElemMap, e, &id) != 0) {
        ARC_LOGE("ElemCreate map element %s.", Arc_GetElemDesc(ucKind));
        Zos_CbufDelete(buf);
        return nullptr;
    }
    e->ucKind = ucKind;
    e->wUseCnt = 1;
    e->iId = id;
    e->pstBuf = buf;
    ARC_LOGI("ElemCreate %s elem@%p.", Arc_GetElemDesc(ucKind), static_cast<void*>(e));
    return e;
}

void Arc_ElemDelete(ST_ARC_ENV* pstEnv, ST_ARC_ELEM* pstElem)
{
    if (!pstEnv || !pstElem)
        return;
    if (pstEnv->pstElemMap)
        Zos_OmapRmvObj(pstEnv->pstElemMap, pstElem->iId, pstElem);
    ARC_LOGI("ElemDelete %s elem@%p.", Arc_GetElemDesc(pstElem->ucKind), static_cast<void*>(pstElem));
    Zos_CbufDelete(pstElem->pstBuf);
}

ST_ARC_ELEM* Arc_ElemFind(ST_ARC_ENV* pstEnv, uint32_t iId)
{
    if (!pstEnv || !pstEnv->pstElemMap || iId == 0)
        return nullptr;
    return static_cast<ST_ARC_ELEM*>(Zos_OmapFindObj(pstEnv->pstElemMap, iId));
}

ST_ARC_ELEM* Arc_ElemRetain(ST_ARC_ENV* pstEnv, uint32_t iId)
{
    ST_ARC_ELEM* e = Arc_ElemFind(pstEnv, iId);
    if (e)
        ++e->wUseCnt;
    return e;
}

void Arc_ElemRelease(ST_ARC_ENV* pstEnv, ST_ARC_ELEM* pstElem)
{
    if (!pstElem || pstElem->wUseCnt == 0)
        return;
    if (--pstElem->wUseCnt == 0)
        Arc_ElemDelete(pstEnv, pstElem);
}

// ------------------------------------------------------------------ task

uint32_t Arc_TaskStart(void)
{
    ST_ARC_ENV* env = nullptr;
    if (Arc_EnvBorn(&env) != 0) {
        ARC_LOGE("task not born or borned.");
        return env ? 0 : 1;
    }
    if (!Arc_CfgLocate()) {
        Arc_EnvDestroy();
        return 1;
    }
    if (Arc_ModInit(env) != 0) {
        ARC_LOGE("init module failed.");
        Arc_EnvDestroy();
        Arc_CfgDestroy(Arc_CfgLocate());
        return 1;
    }
    uint32_t id = ARC_TASK_NONE;
    const int32_t prio = Arc_CfgGetTaskPriority();
    if (Zos_ModTaskStart(ARC_TASK_NAME, prio > 0 ? static_cast<uint32_t>(prio) : 4u, ARC_TASK_QUEUE, 0, 1, nullptr,
                         Arc_TaskDestroy, Arc_MgrModEntry, &id) != 0) {
        ARC_LOGE("MgrStart start manager module.");
        ARC_LOGE("start manager failed.");
        Arc_ModDestroy(env);
        Arc_EnvDestroy();
        Arc_CfgDestroy(Arc_CfgLocate());
        return 1;
    }
    env->iTaskId = id;
    ARC_LOGI("arc task run.");
    env->bStarted = 1;
    ARC_LOGI("task start ok.");
    return 0;
}

void Arc_TaskStop(void)
{
    ST_ARC_ENV* env = Arc_EnvLocate();
    if (env && env->bStarted)
        Zos_ModTaskStop(env->iTaskId);
    void* cfg = nullptr;
    if (Zos_SysCfgLocate(ARC_SYS_ID, &cfg) == 0 && cfg)
        Arc_CfgDestroy(cfg);
}

uint32_t Arc_TaskGetId(void)
{
    ST_ARC_ENV* env = Arc_EnvLocate();
    return env ? env->iTaskId : ARC_TASK_NONE;
}

void Arc_TaskDestroy(const char*, uint32_t)
{
    ARC_LOGI("Arc_TaskDestroy.");
    // The DNS path first: its look-ups are cancelled with the lock free.
    Arc_AcCloseAdns();
    ST_ARC_ENV* env = Arc_EnvRetainEx();
    if (!env)
        return;
    // A session still open goes first: its client holds references into the buffer.
    ArcDeferred later;
    if (env->stAc.pstBuf) {
        Common::Handle<Client::Client> client = env->stAc.pstObjs->client;
        env->stAc.wUseCnt = 1;
        Arc_AcDestroy(&env->stAc);
        later = Arc_AcTakeDeferred();
        later.client = client;
        later.close = true;
    }
    // The lock is deleted with the rest of the module state.
    Zos_MutexUnlock(&env->stLock);
    Arc_ModDestroy(env);
    env->bStarted = 0;
    later.run();
}

uintptr_t Arc_EvntGetPerform(ST_ZOS_EVNT* pstEvnt)
{
    return pstEvnt ? static_cast<uintptr_t>(Zos_EParmGetUlong(pstEvnt, ARC_EPARM_PERFORM)) : 0;
}

uintptr_t Arc_EvntGetSemId(ST_ZOS_EVNT* pstEvnt)
{
    return pstEvnt ? static_cast<uintptr_t>(Zos_EParmGetUlong(pstEvnt, ARC_EPARM_SEM)) : 0;
}

int32_t Arc_MgrModEntry(ST_ZOS_MSG* pstMsg)
{
    ST_ARC_ENV* env = Arc_EnvRetainEx();
    if (!env)
        return 1;
    int32_t rc = 0;
    const uint32_t type = Zos_MsgGetType(pstMsg);
    if (type != 0) {
        rc = Zos_MsgGetSendTaskId(pstMsg) == Zos_TimerGetTaskId() ? static_cast<int32_t>(Arc_TmrProc(env)) : 1;
    } else {
        ST_ZOS_EVNT* e = Zos_MsgGetEvntId(pstMsg);
        auto fn = reinterpret_cast<void (*)(ST_ARC_ENV*, ST_ZOS_EVNT*)>(Arc_EvntGetPerform(e));
        auto* sem = reinterpret_cast<ST_ZOS_SEM*>(Arc_EvntGetSemId(e));
        if (fn)
            fn(env, e);
        if (sem)
            Zos_SemPost(sem);
    }
    Arc_EnvReleaseEx(env);
    return rc;
}

uint32_t Arc_TmrAdd(ST_ARC_ENV* pstEnv, int64_t llDueMs, PFN_ARCTMRCB pfnCb, uint8_t ucArg1, uint32_t iArg,
                    uint8_t ucArg2)
{
    if (!pstEnv || !pstEnv->pstBuf || !pfnCb)
        return 1;
    auto* t = static_cast<ST_ARC_TMR*>(Zos_CbufAllocClrd(pstEnv->pstBuf, sizeof(ST_ARC_TMR)));
    if (!t)
        return 1;
    t->ucArg1 = ucArg1;
    t->ucArg2 = ucArg2;
    t->iArg = iArg;
    t->llDueMs = llDueMs;
    t->pfnCb = pfnCb;
    // In due order; equal times keep the order they came in.
    ST_ARC_TMR* after = nullptr;
    for (auto* n = reinterpret_cast<ST_ARC_TMR*>(pstEnv->stTmrList.pstLast); n; n = n->pstPrev)
        if (n->llDueMs <= llDueMs) {
            after = n;
            break;
        }
    Zos_DlistInsert(&pstEnv->stTmrList, after, t);
    if (!hasTimer(pstEnv) && Zos_TimerCreateX(pstEnv->iTaskId, 2, 0, 0, nullptr, &pstEnv->iTimerId) != 0)
        pstEnv->iTimerId = ARC_TASK_NONE;
    if (reinterpret_cast<ST_ARC_TMR*>(pstEnv->stTmrList.pstFirst) == t && hasTimer(pstEnv)) {
        const int64_t now = Arc_GetTsMs();
        const int64_t len = llDueMs - now;
        if (Zos_TimerIsRun(pstEnv->iTimerId))
            Zos_TimerStop(pstEnv->iTimerId);
        pstEnv->iTmrArmedMs = static_cast<uint32_t>(len > 0 ? len : 0);
        Zos_TimerStart(pstEnv->iTimerId, 0, pstEnv->iTmrArmedMs, 0, nullptr);
    }
    return 0;
}

uint32_t Arc_TmrProc(ST_ARC_ENV* pstEnv)
{
    if (!pstEnv)
        return 0;
    const int64_t now = Arc_GetTsMs();
    while (auto* t = reinterpret_cast<ST_ARC_TMR*>(pstEnv->stTmrList.pstFirst)) {
        if (t->llDueMs < now + 10) {
            Zos_DlistRemove(&pstEnv->stTmrList, t);
            PFN_ARCTMRCB cb = t->pfnCb;
            const uint8_t a1 = t->ucArg1, a2 = t->ucArg2;
            const uint32_t w = t->iArg;
            Zos_CbufFree(pstEnv->pstBuf, t);
            cb(pstEnv, a1, w, a2);
            continue;
        }
        if (t->llDueMs != now && hasTimer(pstEnv)) {
            if (Zos_TimerIsRun(pstEnv->iTimerId))
                Zos_TimerStop(pstEnv->iTimerId);
            pstEnv->iTmrArmedMs = static_cast<uint32_t>(t->llDueMs - now);
            Zos_TimerStart(pstEnv->iTimerId, 0, pstEnv->iTmrArmedMs, 0, nullptr);
        }
        break;
    }
    return 0;
}

// ------------------------------------------------------------------ utilities

int64_t Arc_GetTsMs(void) { return Zos_GetHrTime() / 1000000; }

uint32_t Arc_ChkSessId(const char* pcSessId)
{
    if (!pcSessId || !*pcSessId)
        return 0;
    for (const char* p = pcSessId; *p; ++p) {
        const char c = *p;
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '#' ||
                        c == '-' || c == '.' || c == '/' || c == '<' || c == '>' || c == '@' || c == '_';
        if (!ok)
            return 0;
    }
    return 1;
}

} // extern "C"
