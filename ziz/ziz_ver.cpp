// Version texts of the client and of the base platform.
#include "util/abnf/abnf.h"
#include "ziz/ziz.h"
#include "ziz/ziz_util.h"

extern "C" {

const char *Ziz_GetVersion(void) { return ZIZ_VERSION; }
const char *Ziz_GetVersionInner(void) { return ZIZ_VERSION; }
uint32_t Ziz_GetVersionMakerInner(void) { return ZIZ_VERSION_MAKER; }
const char *Ziz_GetPirolVersion(void) { return ZIZ_PIROL_VERSION; }
const char *Ziz_GetPirolVersionInner(void) { return ZIZ_PIROL_VERSION; }
const char *Ziz_GetOstrelVersion(void) { return Ostrel_GetVersion(); }
const char *Ziz_GetOstrelVersionInner(void) { return Ostrel_GetVersion(); }

} // extern "C"
