// Core entry points of WexoConfNotify.
#pragma once

#include "public_api/objc/wexo_objc_core.h"
#include "public_api/wexo_conf_notify.h"

#include <string>

struct WexoObjcCoreConfNotify {
    bool (*canDeal)(const char *name) = [](const char *name) { return wexo::api::WexoConfNotify::canDeal(name); };
    wexo::api::WexoConfNotify (*initWithData)(const char *name, const char *json) = [](const char *name,
                                                                                       const char *json) {
        return wexo::api::WexoConfNotify::initWithData(name, json);
    };
    std::string (*transUserData)(const wexo::api::WexoText &text) = [](const wexo::api::WexoText &text) {
        return wexo::api::WexoConfNotify::transUserData(text);
    };
};
WEXO_OBJC_CORE_TABLE(ConfNotify)
