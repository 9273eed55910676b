// The client environment and the client configuration record.
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "arc/Client/arc.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ziz_env.h"
#include "ziz/ziz_log.h"
#include "ziz/ziz_prof.h"
#include "ziz/ziz_prov_db.h"
#include "ziz/ziz_util.h"
#include "zos/zos_cfg.h"
#include "zos/zos_dbkt.h"
#include "zos/zos_mem.h"
#include "zos/zos_osdep.h"
#include "zos/zos_timer.h"

namespace {

constexpr uint32_t kLogFileSize = 500000;
std::atomic<uint32_t> g_envGeneration{0};

ST_ZIZ_ENV *envInit()
{
    void *p = nullptr;
    // The first call makes the OS layer's environment table too.
    if (Zos_SysEnvLocateNew(ZIZ_SYS_ID, &p) == 0)
        return static_cast<ST_ZIZ_ENV *>(p);
    if (Zos_SysEnvAttach(ZIZ_SYS_ID, sizeof(ST_ZIZ_ENV), &p) != 0 || !p) {
        ZIZ_LOGE("ziz attach enviroment.");
        return nullptr;
    }
    auto *env = static_cast<ST_ZIZ_ENV *>(p);
    // The cloud session reaches the client runtime only through this table.
    static const ST_ARC_ZIZ_FUNCS kArcFuncs = {Ziz_GetVersionMakerInner, Ziz_UeDbGetGroupMessageRecvEnable};
    Arc_SetZizFuncs(&kArcFuncs);
    if (!Zos_CfgGetLogDisp() && !Zos_CfgGetLogDispX())
        Zos_CfgSetLogDisp(Ziz_CliSysPrint);
    if (!Zos_CfgGetPrintDisp() && !Zos_CfgGetLogDispX())
        Zos_CfgSetPrintDisp(Ziz_CliSysPrint);
    Zos_CfgSetLogFileSize(kLogFileSize);
    Zos_CfgSetModDrvMode(0);
    Zos_CfgSetOsMutexSupt(1);
    Zos_CfgSetOsSemSupt(1);
    Zos_CfgSetOsThreadSupt(1);
    Zos_DlistCreate(&env->stAcvSessions, 0xFFFFFFFFu);
    env->zAuthTimer = ZIZ_TIMER_NONE;
    Zos_MutexCreate(&env->zLastErrMutex);
    env->iGeneration = g_envGeneration.fetch_add(1) + 1;
    return env;
}

uint32_t cfgInit(void *p)
{
    memset(p, 0, sizeof(ST_ZIZ_CFG));
    static_cast<ST_ZIZ_CFG *>(p)->bProvUseDft = 1;
    static_cast<ST_ZIZ_CFG *>(p)->bProfUseDft = 1;
    return 0;
}

} // namespace

extern "C" {

ST_ZIZ_ENV *Ziz_EnvLocate(void)
{
    void *p = nullptr;
    return Zos_SysEnvLocate(ZIZ_SYS_ID, &p) == 0 ? static_cast<ST_ZIZ_ENV *>(p) : nullptr;
}

ST_ZIZ_ENV *Ziz_EnvLocateNew(void) { return envInit(); }

uint32_t Ziz_EnvBorn(ST_ZIZ_ENV **ppstEnv)
{
    ST_ZIZ_ENV *env = envInit();
    if (ppstEnv)
        *ppstEnv = env;
    return !env || env->ucInited;
}

ST_ZOS_GAB *Ziz_EnvLocateGab(void)
{
    ST_ZIZ_ENV *env = envInit();
    if (!env)
        return nullptr;
    if (!env->pGab) {
        env->pGab = Zos_GabCreate(1);
        if (!env->pGab)
            ZIZ_LOGE("EnvLocateGab create garbage.");
    }
    return env->pGab;
}

ST_ZIZ_PROVDB_ENV *Ziz_EnvLocateProvDb(void)
{
    ST_ZIZ_ENV *env = envInit();
    if (!env)
        return nullptr;
    if (!env->stProvDb.iInitCount && Ziz_ProvDbInit(&env->stProvDb) != 0)
        return nullptr;
    return &env->stProvDb;
}

ST_ZIZ_PROF_ENV *Ziz_EnvLocateProf(void)
{
    ST_ZIZ_ENV *env = envInit();
    return env ? &env->stProf : nullptr;
}

void Ziz_EnvDestroy(void)
{
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    if (!env)
        return;
    if (env->zAuthTimer != ZIZ_TIMER_NONE)
        Zos_TimerDelete(env->zAuthTimer);
    Zos_MutexDelete(&env->zLastErrMutex);
    Zos_SysStrFree(env->pcLastErr);
    env->pcLastErr = nullptr;
    if (env->pGab)
        Zos_GabDelete(env->pGab);
    env->pGab = nullptr;
    if (env->stProvDb.iInitCount)
        Ziz_ProvDbDestroy(&env->stProvDb);
    Ziz_ProfDestroy();
    Zos_SysEnvDetach(ZIZ_SYS_ID);
}

void Ziz_CliSysPrint(const char *pcText)
{
    fputs(pcText ? pcText : "", stdout);
    fflush(stdout);
}

ST_ZIZ_CFG *Ziz_CfgLocate(void)
{
    void *p = nullptr;
    if (Zos_SysCfgLocate(ZIZ_SYS_ID, &p) == 0)
        return static_cast<ST_ZIZ_CFG *>(p);
    if (Zos_SysCfgAttach(ZIZ_SYS_ID, sizeof(ST_ZIZ_CFG), cfgInit, nullptr, &p) != 0)
        return nullptr;
    return static_cast<ST_ZIZ_CFG *>(p);
}

} // extern "C"
