// System time: clock readings through the port.
#include "zos/zos_time.h"

#include <string.h>
#include <time.h>

#include "zos/zos_env.h"
#include "zos/zos_log.h"
#include "zos/zos_osdep.h"

extern "C" {

int64_t Zos_Time(int64_t *pllTime)
{
    auto fn = reinterpret_cast<PFN_ZOSOSDEP_TIME>(Zos_OsdepFind(ZOS_OSDEP_TIME));
    int64_t t = fn ? fn(nullptr) : 0;
    if (pllTime)
        *pllTime = t;
    return t;
}

int64_t Zos_GetHrTime(void)
{
    auto fn = reinterpret_cast<PFN_ZOSOSDEP_GETHRTIME>(Zos_OsdepFind(ZOS_OSDEP_GET_HR_TIME));
    return fn ? fn() : 0;
}

uint32_t Zos_TimeInit(void)
{
    auto init = reinterpret_cast<PFN_ZOSOSDEP_TIMEINIT>(Zos_OsdepFind(ZOS_OSDEP_TIME_INIT));
    if (init && init() != 0)
        return 1;
    ST_ZOS_ENV *env = Zos_EnvLocate();
    if (!env)
        return 1;
    env->llStartTime = Zos_GetHrTime();
    return 0;
}

void Zos_TimeDestroy(void)
{
    auto fn = reinterpret_cast<PFN_ZOSOSDEP_TIMEDESTROY>(Zos_OsdepFind(ZOS_OSDEP_TIME_DESTROY));
    if (fn)
        fn();
}

} // extern "C"
