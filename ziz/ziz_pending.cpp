// Placeholders of calls whose owners are not built yet (ziz/ziz_pending.h).
#include "ziz/ziz_pending.h"

#include "ziz/ziz_log.h"

extern "C" {

// Nothing of the value is logged.
uint32_t Ziz_UeSetPropertyInner(size_t, const char *pcName, const char *)
{
    ZIZ_LOGI("Ziz_UeSetPropertyInner <%s> not built yet.", pcName ? pcName : "");
    return 1;
}

uint32_t Ziz_UeAddOnlineReceivers(void) { return 1; }

void Ziz_CliOnActiveNotifyEvent(const char *, uint64_t, const char *pcCmd, long long, const char *, const char *)
{
    ZIZ_LOGI("Ziz_CliOnActiveNotifyEvent <%s> not built yet.", pcCmd ? pcCmd : "");
}

} // extern "C"

void ZizUeMgr::Init() { ZIZ_LOGI("ZizUeMgr::Init not built yet."); }
void ZizUeMgr::Destroy() { ZIZ_LOGI("ZizUeMgr::Destroy not built yet."); }
