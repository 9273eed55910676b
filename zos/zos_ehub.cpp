// The event hub: named category/topic events published to the subscribing
// tasks, and the delegate tasks that take posted calls for task -1.
#include <stdio.h>
#include <string.h>

#include "zos/zos_env.h"
#include "zos/zos_evnt.h"
#include "zos/zos_log.h"
#include "zos/zos_mem.h"
#include "zos/zos_mod.h"

namespace {

#define ZLOG_ERR(...) Zos_LogError(Zos_LogGetZosId(), 0, __VA_ARGS__)
#define ZLOG_INFO(...) Zos_LogInfo(Zos_LogGetZosId(), 0, __VA_ARGS__)

int32_t ignoreMsg(ST_ZOS_MSG *) { return 0; }

struct HubMem {
    ST_ZOS_EHUB hub;
    ST_ZOS_EHUB_POLL poll[ZOS_MOD_DELEGATE_NUM];
};

HubMem *memOf(ST_ZOS_EHUB *h) { return reinterpret_cast<HubMem *>(h); }

} // namespace

void zosEhubCreate(ST_ZOS_MOD_MGR *mgr)
{
    ZLOG_INFO("ModEhInit hub.");
    auto *m = static_cast<HubMem *>(Zos_MallocClrd(sizeof(HubMem)));
    if (!m) {
        ZLOG_ERR("ModEhInit allocate memory buffer.");
        return;
    }
    Zos_DlistCreate(&m->hub.stPollList, ZOS_LIST_UNLIMITED);
    mgr->pstEhub = &m->hub;
}

void zosEhubDestroy(ST_ZOS_MOD_MGR *mgr)
{
    ST_ZOS_EHUB *h = mgr->pstEhub;
    if (!h)
        return;
    ZLOG_INFO("ModEhDestroy hub.");
    Zos_MutexLock(&mgr->stMutex);
    uint32_t ids[ZOS_MOD_DELEGATE_NUM];
    uint32_t n = 0;
    for (auto *p = reinterpret_cast<ST_ZOS_EHUB_POLL *>(h->stPollList.pstFirst); p; p = p->pstNext)
        ids[n++] = p->iTaskId;
    h->bPollStarted = 0;
    Zos_MutexUnlock(&mgr->stMutex);
    for (uint32_t i = 0; i < n; ++i)
        if (ids[i] != ZOS_TASK_ID_ANY)
            Zos_ModTaskStop(ids[i]);
    Zos_MutexLock(&mgr->stMutex);
    mgr->pstEhub = nullptr;
    Zos_MutexUnlock(&mgr->stMutex);
    Zos_Free(memOf(h));
}

extern "C" {

uint32_t Zos_ModEhPollTask(uint32_t *piTaskId)
{
    *piTaskId = ZOS_TASK_ID_ANY;
    ST_ZOS_MOD_MGR *mgr = Zos_EnvLocateModMgr();
    if (!mgr)
        return 1;
    Zos_MutexLock(&mgr->stMutex);
    ST_ZOS_EHUB *h = mgr->pstEhub;
    if (!h) {
        Zos_MutexUnlock(&mgr->stMutex);
        return 1;
    }
    if (!h->bPollStarted) {
        h->bPollStarted = 1;
        HubMem *m = memOf(h);
        for (uint32_t i = 0; i < ZOS_MOD_DELEGATE_NUM; ++i) {
            char name[ZOS_TASK_NAME_SIZE];
            snprintf(name, sizeof name, "ZOSD%02u", i);
            ST_ZOS_EHUB_POLL *p = &m->poll[i];
            if (Zos_ModTaskStart(name, 4, 10, 0, 1, nullptr, nullptr, ignoreMsg, &p->iTaskId) != 0)
                p->iTaskId = ZOS_TASK_ID_ANY;
            Zos_DlistInsert(&h->stPollList, h->stPollList.pstLast, p);
        }
    }
    auto *p = static_cast<ST_ZOS_EHUB_POLL *>(Zos_DlistDequeue(&h->stPollList));
    uint32_t r = 1;
    if (p) {
        Zos_DlistInsert(&h->stPollList, h->stPollList.pstLast, p);
        *piTaskId = p->iTaskId;
        r = p->iTaskId == ZOS_TASK_ID_ANY ? 1 : 0;
    }
    Zos_MutexUnlock(&mgr->stMutex);
    return r;
}

} // extern "C"
