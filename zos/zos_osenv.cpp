// The OS environment, its function table and the system registry.
#include <string.h>

#include "zos/port/zpios.h"
#include "zos/zos_env.h"
#include "zos/zos_log.h"
#include "zos/zos_osdep.h"

namespace {

// Builds and tears down the environment record behind the platform anchor, which owns two heap
// tables: the port's functions and the registry of module slots. Zos_OsenvAttach allocates both,
// has the port fill the first and then registers the layer's own environment record in the second.
// The registry calls reach a slot through slotOf, which reports a missing environment as null and
// never builds one; the variants that go through Zos_OsenvLocateNew build it on demand. The quick
// pointers mirror parts of this state, so they are set only once their target is ready and cleared
// before it is freed.
ST_ZOS_SYS_SLOT *slotOf(uint32_t id)
{
    if (id >= ZOS_SYS_SLOT_COUNT)
        return nullptr;
    ST_ZOS_OSENV *env = Zos_OsenvLocate();
    if (!env || !env->pstSlots)
        return nullptr;
    return &env->pstSlots[id];
}

} // namespace

zosdep::Quick zosdep::g_stQuick = {nullptr, nullptr, nullptr};

extern "C" {

void *Zos_OsdepAlloc(size_t zSize)
{
    // A zero size still asks for one byte, so null means failure alone. Callers rely on the
    // zeroing: a null pointer in a slot means nothing is registered there.
    void *p = Zpios_Malloc(zSize ? zSize : 1);
    if (p)
        memset(p, 0, zSize);
    return p;
}

void Zos_OsdepFree(void *p) { Zpios_Free(p); }

uint32_t Zos_OsdepTrace(const char *pcText, const char *pcFile, uint32_t iLine)
{
    return Zpios_Trace(pcText, pcFile, iLine);
}

ST_ZOS_OSENV *Zos_OsenvLocate(void)
{
    void *anchor = nullptr;
    if (Zpios_OsenvLocate(&anchor) != 0)
        return nullptr;
    return static_cast<ST_ZOS_OSENV *>(anchor);
}

uint32_t Zos_OsenvAttach(void)
{
    void *anchor = nullptr;
    if (Zpios_OsenvAttach(sizeof(ST_ZOS_OSENV), &anchor) != 0 || !anchor)
        return 1;
    auto *env = static_cast<ST_ZOS_OSENV *>(anchor);
    // A repeated attach keeps the existing tables and only publishes the quick pointer again.
    if (env->pstOsdep && env->pstSlots) {
        zosdep::quickSetOsdep(env->pstOsdep);
        return 0;
    }
    zosdep::quickForget();
    memset(env, 0, sizeof *env);
    env->pstSlots = static_cast<ST_ZOS_SYS_SLOT *>(
        Zos_OsdepAlloc(sizeof(ST_ZOS_SYS_SLOT) * ZOS_SYS_SLOT_COUNT));
    env->pstOsdep = static_cast<ST_ZOS_OSDEP *>(Zos_OsdepAlloc(sizeof(ST_ZOS_OSDEP)));
    // Order matters: the port's table is copied into pstOsdep, and Zos_EnvInit needs pstSlots to
    // register its record.
    if (!env->pstSlots || !env->pstOsdep || Zos_OsdepAttach() != 0 || Zos_EnvInit() != 0) {
        Zos_OsenvDetach();
        return 1;
    }
    // Published last, because Zos_OsdepFind reads this table without looking at the environment.
    zosdep::quickSetOsdep(env->pstOsdep);
    return 0;
}

void Zos_OsenvDetach(void)
{
    zosdep::quickForget();
    ST_ZOS_OSENV *env = Zos_OsenvLocate();
    if (!env)
        return;
    // May be null here, since a failed attach also ends in this function.
    if (env->pstSlots) {
        for (uint32_t i = 0; i < ZOS_SYS_SLOT_COUNT; ++i) {
            ST_ZOS_SYS_SLOT *s = &env->pstSlots[i];
            // Only the records themselves are freed; pointers inside them are not followed.
            Zos_OsdepFree(s->pEnv);
            Zos_OsdepFree(s->pCfg);
            Zos_OsdepFree(s->pstParm);
        }
        Zos_OsdepFree(env->pstSlots);
    }
    Zos_OsdepFree(env->pstOsdep);
    memset(env, 0, sizeof *env);
    Zpios_OsenvDetach();
}

ST_ZOS_OSENV *Zos_OsenvLocateNew(void)
{
    ST_ZOS_OSENV *env = Zos_OsenvLocate();
    // The table pointer alone decides, so a call made while attach is still filling the table gets
    // the unfinished record instead of starting a second attach.
    if (env && env->pstOsdep)
        return env;
    if (Zos_OsenvAttach() != 0)
        return nullptr;
    return Zos_OsenvLocate();
}

uint32_t Zos_OsdepAttach(void)
{
    ST_ZOS_OSENV *env = Zos_OsenvLocate();
    if (!env || !env->pstOsdep)
        return 1;
    // Filled on the stack first: if the port fails, the table in place stays as it was.
    ST_ZOS_OSDEP table;
    memset(&table, 0, sizeof table);
    if (Zpios_OsdepAttach(&table) != 0)
        return 1;
    memcpy(env->pstOsdep, &table, sizeof table);
    return 0;
}

PFN_ZOSOSDEP Zos_OsdepFind(uint32_t iSlot)
{
    if (iSlot >= ZOS_OSDEP_SLOT_COUNT)
        return nullptr;
    if (ST_ZOS_OSDEP *t = zosdep::quickOsdep())
        return t->apfnOp[iSlot];
    ST_ZOS_OSENV *env = Zos_OsenvLocateNew();
    if (!env || !env->pstOsdep)
        return nullptr;
    // Null too when the port left the slot empty, so a null result does not prove a bad number.
    return env->pstOsdep->apfnOp[iSlot];
}

uint32_t Zos_SysCfgAttach(uint32_t iId, uint32_t iSize, PFN_ZOSCFGINIT pfnInit,
                          PFN_ZOSCFGRELEASE pfnRelease, void **ppCfg)
{
    if (ppCfg)
        *ppCfg = nullptr;
    ST_ZOS_SYS_SLOT *s = slotOf(iId);
    // One configuration per id: a second attach fails and leaves the first untouched.
    if (!s || s->pCfg)
        return 1;
    void *cfg = Zos_OsdepAlloc(iSize);
    if (!cfg)
        return 1;
    // Stored before pfnInit runs, so the initialiser can already locate its own record; a failure
    // empties the slot again.
    s->pCfg = cfg;
    if (pfnInit && pfnInit(cfg) != 0) {
        Zos_LogError(Zos_LogGetZosId(), 0, "SysCfgAttach init config.");
        Zos_OsdepFree(cfg);
        s->pCfg = nullptr;
        return 1;
    }
    s->pfnCfgRelease = pfnRelease;
    if (iId == ZOS_SYS_ID_ZOS)
        zosdep::quickSetCfg(static_cast<struct tagZOS_CFG *>(cfg));
    if (ppCfg)
        *ppCfg = cfg;
    return 0;
}

uint32_t Zos_SysCfgLocate(uint32_t iId, void **ppCfg)
{
    if (ppCfg)
        *ppCfg = nullptr;
    // The range is tested first, so a bad id does not build an environment.
    if (iId >= ZOS_SYS_SLOT_COUNT || !Zos_OsenvLocateNew())
        return 1;
    ST_ZOS_SYS_SLOT *s = slotOf(iId);
    if (!s || !s->pCfg)
        return 1;
    if (ppCfg)
        *ppCfg = s->pCfg;
    return 0;
}

uint32_t Zos_SysEnvAttach(uint32_t iId, uint32_t iSize, void **ppEnv)
{
    if (ppEnv)
        *ppEnv = nullptr;
    ST_ZOS_SYS_SLOT *s = slotOf(iId);
    if (!s || s->pEnv)
        return 1;
    void *e = Zos_OsdepAlloc(iSize);
    if (!e)
        return 1;
    s->pEnv = e;
    if (ppEnv)
        *ppEnv = e;
    return 0;
}

uint32_t Zos_SysEnvDetach(uint32_t iId)
{
    ST_ZOS_SYS_SLOT *s = slotOf(iId);
    if (!s)
        return 1;
    if (iId == ZOS_SYS_ID_ZOS)
        zosdep::quickSetLogMgr(nullptr); // it was reached through this record
    Zos_OsdepFree(s->pEnv);
    // Emptied so the id can be attached again; the slot's configuration stays.
    s->pEnv = nullptr;
    return 0;
}

uint32_t Zos_SysEnvLocate(uint32_t iId, void **ppEnv)
{
    if (ppEnv)
        *ppEnv = nullptr;
    ST_ZOS_SYS_SLOT *s = slotOf(iId);
    if (!s || !s->pEnv)
        return 1;
    if (ppEnv)
        *ppEnv = s->pEnv;
    return 0;
}

uint32_t Zos_SysEnvLocateNew(uint32_t iId, void **ppEnv)
{
    if (ppEnv)
        *ppEnv = nullptr;
    if (iId >= ZOS_SYS_SLOT_COUNT || !Zos_OsenvLocateNew())
        return 1;
    // Building the environment does not create a module's record: an id never attached still fails
    // here.
    return Zos_SysEnvLocate(iId, ppEnv);
}

uint32_t Zos_SysParmLocate(uint32_t iId, ST_ZOS_SYS_PARM **ppstParm)
{
    if (ppstParm)
        *ppstParm = nullptr;
    // The upper half picks the slot, the lower half the parameter: 0x00030002 is parameter 2 of
    // slot 3.
    uint32_t slot = iId >> 16;
    uint32_t entry = iId & 0xFFFFu;
    ST_ZOS_SYS_SLOT *s = slotOf(slot);
    if (!s || !s->pstParm)
        return 1;
    ST_ZOS_SYS_PARM_TBL *tbl = s->pstParm;
    ST_ZOS_SYS_PARM *found = nullptr;
    // Tries the entry whose index equals its id, then scans. With ids 0, 1, 5, a request for 1
    // hits index 1 directly, while 5 lies past the count of 3 and is found by the scan at index 2.
    if (tbl->pstParms && entry < tbl->iCount && tbl->pstParms[entry].wParmId == entry) {
        found = &tbl->pstParms[entry];
    } else if (tbl->pstParms) {
        for (uint32_t i = 0; i < tbl->iCount; ++i) {
            if (tbl->pstParms[i].wParmId == entry) {
                found = &tbl->pstParms[i];
                break;
            }
        }
    }
    if (!found) {
        Zos_LogError(Zos_LogGetZosId(), 0, "SysParmLocate no parm<%d>.", static_cast<int>(entry));
        return 1;
    }
    if (ppstParm)
        *ppstParm = found;
    return 0;
}

uint32_t Zos_EnvInit(void)
{
    void *e = nullptr;
    return Zos_SysEnvAttach(ZOS_SYS_ID_ZOS, sizeof(ST_ZOS_ENV), &e);
}

ST_ZOS_ENV *Zos_EnvLocate(void)
{
    void *e = nullptr;
    if (Zos_SysEnvLocateNew(ZOS_SYS_ID_ZOS, &e) != 0)
        return nullptr;
    return static_cast<ST_ZOS_ENV *>(e);
}

struct tagZOS_LOG_MGR *Zos_EnvLocateLogMgr(void)
{
    void *e = nullptr;
    if (Zos_SysEnvLocate(ZOS_SYS_ID_ZOS, &e) != 0)
        return nullptr;
    auto *env = static_cast<ST_ZOS_ENV *>(e);
    // The manager's first byte serves as its running flag; while it is zero the manager counts as
    // absent, so that byte must stay first in the record.
    if (!env->pstLogMgr || !*reinterpret_cast<const uint8_t *>(env->pstLogMgr))
        return nullptr;
    return env->pstLogMgr;
}

ST_ZOS_MOD_MGR *Zos_EnvLocateModMgr(void)
{
    void *e = nullptr;
    if (Zos_SysEnvLocate(ZOS_SYS_ID_ZOS, &e) != 0)
        return nullptr;
    auto *env = static_cast<ST_ZOS_ENV *>(e);
    // This manager is embedded in the environment record, so the pointer dies with that record.
    return env->stModMgr.bStarted ? &env->stModMgr : nullptr;
}

struct tagZOS_TMR_MGR *Zos_EnvLocateTmrMgr(void)
{
    void *e = nullptr;
    if (Zos_SysEnvLocate(ZOS_SYS_ID_ZOS, &e) != 0)
        return nullptr;
    auto *env = static_cast<ST_ZOS_ENV *>(e);
    if (!env->pstTmrMgr || !*reinterpret_cast<const uint8_t *>(env->pstTmrMgr))
        return nullptr;
    return env->pstTmrMgr;
}

} // extern "C"

