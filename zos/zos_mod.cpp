// The module manager's task table: slots shared by module tasks and plain
// spawned tasks, guarded by the manager's recursive mutex.
#include "zos/zos_mod.h"

#include <string.h>

#include "zos/zos_cfg.h"
#include "zos/zos_env.h"
#include "zos/zos_log.h"
#include "zos/zos_mem.h"

namespace {

ST_ZOS_MOD_TASK *findLocked(ST_ZOS_MOD_MGR *mgr, uint32_t id)
{
    if (id < ZOS_TASK_ID_BASE || id - ZOS_TASK_ID_BASE >= mgr->iSlotCount)
        return nullptr;
    ST_ZOS_MOD_TASK *t = &mgr->pstSlots[id - ZOS_TASK_ID_BASE];
    if (__atomic_load_n(&t->iState, __ATOMIC_ACQUIRE) == ZOS_TASK_STATE_FREE)
        return nullptr;
    return t;
}

void clearSlot(ST_ZOS_MOD_TASK *t)
{
    uint32_t serial = t->iSerial;
    memset(t, 0, sizeof *t);
    t->iSerial = serial;
    t->iTaskId = ZOS_TASK_ID_ANY;
}

} // namespace

extern "C" {

uint32_t Zos_ModInit(void)
{
    ST_ZOS_ENV *env = Zos_EnvLocate();
    if (!env)
        return 1;
    ST_ZOS_MOD_MGR *mgr = &env->stModMgr;
    if (mgr->bStarted)
        return 0;
    memset(mgr, 0, sizeof *mgr);
    mgr->bOwnThreadMode = (Zos_CfgGetOsThreadSupt() && Zos_CfgGetModDrvMode()) ? 1 : 0;
    uint32_t count = Zos_CfgGetTaskCount();
    mgr->iSlotCount = count <= 4 ? 5 : count;
    mgr->iMgrTaskId = ZOS_TASK_ID_ANY;
    if (Zos_MutexCreate(&mgr->stMutex) != 0)
        return 1;
    mgr->pstSlots = static_cast<ST_ZOS_MOD_TASK *>(
        Zos_MallocClrd(sizeof(ST_ZOS_MOD_TASK) * mgr->iSlotCount));
    if (!mgr->pstSlots) {
        Zos_LogError(Zos_LogGetZosId(), 0, "ModInit alloc memory.");
        Zos_MutexDelete(&mgr->stMutex);
        return 1;
    }
    for (uint32_t i = 0; i < mgr->iSlotCount; ++i)
        mgr->pstSlots[i].iTaskId = ZOS_TASK_ID_ANY;
    mgr->bStarted = 1;
    Zos_LogInfo(Zos_LogGetZosId(), 0, "module init ok.");
    return 0;
}

void Zos_ModDestroy(void)
{
    ST_ZOS_MOD_MGR *mgr = Zos_EnvLocateModMgr();
    if (!mgr)
        return;
    for (uint32_t i = mgr->iSlotCount; i-- > 0;) {
        uint32_t id = ZOS_TASK_ID_BASE + i;
        Zos_ModLock();
        ST_ZOS_MOD_TASK *t = findLocked(mgr, id);
        bool plain = t && !t->pfnEntry;
        Zos_ModUnlock();
        if (t)
            plain ? (void)Zos_TaskDelete(id) : (void)Zos_ModTaskStop(id);
    }
    Zos_LogInfo(Zos_LogGetZosId(), 0, "module all tasks were destroied.");
    Zos_Free(mgr->pstSlots);
    mgr->pstSlots = nullptr;
    Zos_MutexDelete(&mgr->stMutex);
    mgr->bStarted = 0;
}

uint32_t Zos_ModLock(void)
{
    ST_ZOS_MOD_MGR *mgr = Zos_EnvLocateModMgr();
    return mgr ? Zos_MutexLock(&mgr->stMutex) : 1;
}

uint32_t Zos_ModUnlock(void)
{
    ST_ZOS_MOD_MGR *mgr = Zos_EnvLocateModMgr();
    return mgr ? Zos_MutexUnlock(&mgr->stMutex) : 1;
}

ST_ZOS_MOD_TASK *Zos_ModGetTask(const char *pcName, uint32_t iPriority)
{
    ST_ZOS_MOD_MGR *mgr = Zos_EnvLocateModMgr();
    if (!mgr)
        return nullptr;
    Zos_MutexLock(&mgr->stMutex);
    if (pcName && *pcName) {
        for (uint32_t i = 0; i < mgr->iSlotCount; ++i) {
            ST_ZOS_MOD_TASK *t = &mgr->pstSlots[i];
            if (t->iState != ZOS_TASK_STATE_FREE && strncmp(t->acName, pcName, ZOS_TASK_NAME_SIZE - 1) == 0) {
                Zos_MutexUnlock(&mgr->stMutex);
                Zos_LogError(Zos_LogGetZosId(), 0, "task<%s:%u> already exist.", pcName, t->iTaskId);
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
        Zos_LogError(Zos_LogGetZosId(), 0, "module no free task memory.");
        return nullptr;
    }
    clearSlot(t);
    t->iSerial++;
    t->iTaskId = ZOS_TASK_ID_BASE + i;
    t->ucPriority = static_cast<uint8_t>(iPriority);
    if (pcName && *pcName) {
        size_t n = strnlen(pcName, ZOS_TASK_NAME_SIZE - 1);
        memcpy(t->acName, pcName, n);
        t->acName[n] = '\0';
    } else {
        t->acName[0] = 'T';
        t->acName[1] = 'A';
        t->acName[2] = 'S';
        t->acName[3] = 'K';
        t->acName[4] = static_cast<char>('0' + (i / 10) % 10);
        t->acName[5] = static_cast<char>('0' + i % 10);
        t->acName[6] = '\0';
    }
    __atomic_store_n(&t->iState, ZOS_TASK_STATE_READY, __ATOMIC_RELEASE);
    uint32_t id = t->iTaskId;
    char name[ZOS_TASK_NAME_SIZE];
    memcpy(name, t->acName, sizeof name);
    Zos_MutexUnlock(&mgr->stMutex);
    Zos_LogInfo(Zos_LogGetZosId(), 0, "task<%s:%u> alloc ok.", name, id);
    return t;
}

uint32_t Zos_ModPutTask(uint32_t iTaskId)
{
    ST_ZOS_MOD_MGR *mgr = Zos_EnvLocateModMgr();
    if (!mgr)
        return 1;
    Zos_MutexLock(&mgr->stMutex);
    ST_ZOS_MOD_TASK *t = findLocked(mgr, iTaskId);
    if (!t) {
        Zos_MutexUnlock(&mgr->stMutex);
        return 1;
    }
    PFN_ZOSMODDESTROY destroy = t->pfnDestroy;
    t->pfnDestroy = nullptr;
    char name[ZOS_TASK_NAME_SIZE];
    memcpy(name, t->acName, sizeof name);
    Zos_MutexUnlock(&mgr->stMutex);
    if (destroy)
        destroy(name, iTaskId);
    Zos_MutexLock(&mgr->stMutex);
    if (t->bMutexCreated)
        Zos_MutexDelete(&t->stMutex);
    clearSlot(t);
    __atomic_store_n(&t->iState, ZOS_TASK_STATE_FREE, __ATOMIC_RELEASE);
    Zos_MutexUnlock(&mgr->stMutex);
    Zos_LogInfo(Zos_LogGetZosId(), 0, "task<%s:%u> free ok.", name, iTaskId);
    return 0;
}

ST_ZOS_MOD_TASK *Zos_ModFindTask(uint32_t iTaskId)
{
    ST_ZOS_MOD_MGR *mgr = Zos_EnvLocateModMgr();
    return mgr ? findLocked(mgr, iTaskId) : nullptr;
}

uint32_t Zos_ModTaskSetWaitDelete(uint32_t iTaskId)
{
    ST_ZOS_MOD_MGR *mgr = Zos_EnvLocateModMgr();
    if (!mgr)
        return 0;
    Zos_MutexLock(&mgr->stMutex);
    ST_ZOS_MOD_TASK *t = findLocked(mgr, iTaskId);
    if (t)
        __atomic_store_n(&t->iState, ZOS_TASK_STATE_WAIT_DELETE, __ATOMIC_RELEASE);
    Zos_MutexUnlock(&mgr->stMutex);
    return 0;
}

uint32_t Zos_ModTaskStop(uint32_t iTaskId)
{
    ST_ZOS_MOD_MGR *mgr = Zos_EnvLocateModMgr();
    if (!mgr)
        return 1;
    Zos_MutexLock(&mgr->stMutex);
    ST_ZOS_MOD_TASK *t = findLocked(mgr, iTaskId);
    bool plain = t && !t->pfnEntry;
    Zos_MutexUnlock(&mgr->stMutex);
    if (!t)
        return 1;
    if (plain)
        return Zos_TaskDelete(iTaskId);
    return Zos_ModPutTask(iTaskId);
}

uint32_t Zos_ModDriveMsg(void) { return 1; }

} // extern "C"
