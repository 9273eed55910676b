// Placeholders of calls whose owners are not built yet (ziz/ziz_pending.h).
#include "ziz/ziz_pending.h"

#include "ziz/ziz_log.h"

extern "C" {

uint32_t Ziz_ProvDbInit(struct tagZIZ_PROVDB_ENV *)
{
    ZIZ_LOGE("Ziz_ProvDbInit not built yet.");
    return 1;
}

uint32_t Ziz_ProvDbDestroy(struct tagZIZ_PROVDB_ENV *)
{
    ZIZ_LOGD("Ziz_ProvDbDestroy not built yet.");
    return 1;
}

uint32_t Arc_AcSetLoginOkFlag(uint32_t bLoginOk)
{
    ZIZ_LOGE("Arc_AcSetLoginOkFlag %u not built yet.", bLoginOk);
    return 1;
}

} // extern "C"
