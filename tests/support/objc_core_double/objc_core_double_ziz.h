// The double's table of ZizEngine: it keeps the receivers the veneer hands it.
#pragma once

#include "public_api/objc/wexo_objc_core_ziz.h"

#include <vector>

namespace wexo::test {

const WexoObjcCoreZiz &objcCoreDoubleZiz();
std::vector<api::ZizEngineCallback *> &zizDoubleCallbacks();
std::vector<api::ZizEngineInitCallback *> &zizDoubleInitCallbacks();

} // namespace wexo::test
