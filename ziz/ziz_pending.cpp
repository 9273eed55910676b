// Placeholders of calls whose owners are not built yet (ziz/ziz_pending.h).
#include "ziz/ziz_pending.h"

#include "ziz/ziz_log.h"

extern "C" {

uint32_t Arc_AcSetLoginOkFlag(uint32_t bLoginOk)
{
    ZIZ_LOGE("Arc_AcSetLoginOkFlag %u not built yet.", bLoginOk);
    return 1;
}

// The certificate is not logged: only that a name was handed over.
uint32_t Arc_CfgSetAcTrustCert(const char *pcName, const char *)
{
    ZIZ_LOGE("Arc_CfgSetAcTrustCert <%s> not built yet.", pcName ? pcName : "");
    return 1;
}

uint32_t Arc_AcSetTcpMode(uint32_t bTcpMode)
{
    ZIZ_LOGE("Arc_AcSetTcpMode %u not built yet.", bTcpMode);
    return 1;
}

// Nothing of the password is logged.
uint32_t Ziz_UeSetClientPassword(const char *) { return 1; }

uint32_t Ziz_UePromptAuthCodeInner(const char *pcCode)
{
    ZIZ_LOGE("Ziz_UePromptAuthCodeInner %s code not built yet.", pcCode ? "with" : "without");
    return 1;
}

} // extern "C"
