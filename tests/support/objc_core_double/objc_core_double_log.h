// The double's table of WexoLog.
#pragma once

#include "public_api/objc/wexo_objc_core_log.h"

namespace wexo::test {

// uploadLog answers intFor("uploadLog", 0); timeValueTODate the time
// intFor("timeValueTODate", ms) milliseconds after 1970.
const WexoObjcCoreLog &objcCoreDoubleLog();

} // namespace wexo::test
