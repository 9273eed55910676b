// Core entry points of the parameter classes (wexo_objc_core.h).
#pragma once

#include "public_api/objc/wexo_objc_core.h"
#include "public_api/objc/wexo_objc_types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wexo::objc {

struct WexoObjcCoreParams {
    bool (*isEmpty)(const std::string &text) =
        +[](const std::string &text) { return api::IsEmpty::isEmpty(text); };
};
WEXO_OBJC_CORE_TABLE(Params)

} // namespace wexo::objc
