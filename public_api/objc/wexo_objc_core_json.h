// Core entry points of WexoJson.
#pragma once

#include "public_api/objc/wexo_objc_core.h"
#include "public_api/wexo_json.h"

#include <string>
#include <string_view>

struct WexoObjcCoreJson {
    wexo::api::JsonObj (*jsonToObj)(std::string_view text) = [](std::string_view text) {
        return wexo::api::WexoJson::jsonToObj(text);
    };
    std::string (*objToJson)(const ZJSON *tree) = [](const ZJSON *tree) { return wexo::api::WexoJson::objToJson(tree); };
};
WEXO_OBJC_CORE_TABLE(Json)
