// Placeholders of calls whose owners are not built yet (ziz/ziz_pending.h).
#include "ziz/ziz_pending.h"

#include "ziz/ziz_log.h"

extern "C" {

// Nothing of the password is logged.
uint32_t Ziz_UeSetClientPassword(const char *) { return 1; }

uint32_t Ziz_UePromptAuthCodeInner(const char *pcCode)
{
    ZIZ_LOGE("Ziz_UePromptAuthCodeInner %s code not built yet.", pcCode ? "with" : "without");
    return 1;
}

} // extern "C"
