// The client's side of the notification dispatcher: the app's callback and
// the two entries the dispatcher runs with.
#include "ziz/msf/msf.h"
#include "ziz/rsd/rsd.h"
#include "ziz/ziz.h"
#include "ziz/ziz_env.h"
#include "ziz/ziz_log.h"
#include "ziz/ziz_notify.h"
#include "zos/zos_evnt.h"
#include "zos/zos_mod.h"

namespace {

// Holds the app's notification callback in the client environment and moves dispatcher events onto
// the UI task. Ziz_CliSysRunRsdEvnt posts an event, Ziz_CliSysProcRsdEvnt handles it there, and
// Ziz_CliSysRunRsdNotify hands a notification to the app. The callback is read here with acquire
// order, paired with the release store in Ziz_CliCbSetNotify.
PFN_ZIZCLINOTIFY notifyOf(ST_ZIZ_ENV *env) { return __atomic_load_n(&env->pfnNotify, __ATOMIC_ACQUIRE); }

} // namespace

extern "C" {

int Ziz_CliCbSetNotify(PFN_ZIZCLINOTIFY pfnNotify)
{
    ST_ZIZ_ENV *env = Ziz_EnvLocateNew();
    if (!env)
        return 1;
    __atomic_store_n(&env->pfnNotify, pfnNotify, __ATOMIC_RELEASE);
    return 0;
}

PFN_ZIZCLINOTIFY Ziz_CliCbGetNotify(void)
{
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    return env ? notifyOf(env) : nullptr;
}

uint32_t Ziz_CliSysStartUserEnbs(void)
{
    return Rsd_Start(Ziz_CliSysRunRsdEvnt, Ziz_CliSysRunRsdNotify) != 0 ? 1 : 0;
}

void Ziz_CliSysStopUserEnbs(void) { Rsd_Stop(); }

int Ziz_CliSysRunRsdNotify(const char *pcName, unsigned long ulCookie, const char *pcInfo)
{
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    // Read once into a local, so the null test and the call use the same pointer even if the app
    // swaps the callback meanwhile.
    PFN_ZIZCLINOTIFY cb = env ? notifyOf(env) : nullptr;
    ZIZ_LOGF("CliSysRunRsdNotify %p with %s.", reinterpret_cast<void *>(cb), pcName);
    return cb ? cb(pcName, ulCookie, pcInfo) : 1;
}

uint32_t Ziz_CliSysRunRsdEvnt(ST_ZOS_EVNT *pstEvnt)
{
    ZIZ_LOGF("CliSysRunRsdEvnt %p.", static_cast<void *>(pstEvnt));
    // A failed post leaves the event with this function, which must delete it; after a successful
    // one Ziz_CliSysProcRsdEvnt disposes of it.
    if (Zos_ModPerform(ZOS_TASK_ID_UI, reinterpret_cast<PFN_ZOSMODPROC>(Ziz_CliSysProcRsdEvnt), "%p", pstEvnt) !=
        0) {
        Zos_EvntDelete(pstEvnt);
        return 1;
    }
    return 0;
}

uint32_t Ziz_CliSysProcRsdEvnt(ST_ZOS_EVNT *pstEvnt)
{
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    if (!env || (!env->ucStarted && !env->ucOpened)) {
        ZIZ_LOGI("client no started or opened.");
        Zos_EvntDelete(pstEvnt);
        return 1;
    }
    // An event may carry its own handler. It is then run and deleted here, and the dispatcher is
    // driven without an event; otherwise the event itself goes to Rsd_Drive.
    auto perform = reinterpret_cast<void (*)(ST_ZOS_EVNT *)>(Zos_EParmGetPtr(pstEvnt, RSD_EPARM_PERFORM));
    if (perform) {
        perform(pstEvnt);
        Zos_EvntDelete(pstEvnt);
        return Rsd_Drive(nullptr);
    }
    return Rsd_Drive(pstEvnt);
}

} // extern "C"
