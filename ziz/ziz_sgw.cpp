// The SIP gateway's module "ZIZ_SGW" (ziz/ziz_sgw.h).
#include "ziz/ziz_sgw.h"

#include "ziz/rsd/rsd.h"
#include "ziz/ue/ziz_ue.h"
#include "ziz/ziz_log.h"

extern "C" {

void Ziz_SgwOnLoginOk(const char *, unsigned long, struct tagZJSON *) { ZIZ_LOGI("SgwOnLoginOk."); }

uint32_t Ziz_SgwModStart(void)
{
    Rsd_EnbRegNtfnCb(ZIZ_NTFN_LOGIN_OK, Ziz_SgwOnLoginOk);
    return 0;
}

uint32_t Ziz_SgwModStop(void)
{
    Rsd_EnbUnRegNtfnCb(ZIZ_NTFN_LOGIN_OK, Ziz_SgwOnLoginOk);
    return 0;
}

} // extern "C"
