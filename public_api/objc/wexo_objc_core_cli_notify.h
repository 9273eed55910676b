// Core entry points of WexoCliNotify.
#pragma once

#include "public_api/objc/wexo_objc_core.h"
#include "public_api/wexo_cli_notify.h"

struct WexoObjcCoreCliNotify {
    bool (*canDeal)(const char *name) = [](const char *name) { return wexo::api::WexoCliNotify::canDeal(name); };
    bool (*isCliNotify)(const char *name) = [](const char *name) {
        return wexo::api::WexoCliNotify::isCliNotify(name);
    };
    wexo::api::WexoCliNotify (*initWithData)(const char *name, int cookie, const char *json) =
        [](const char *name, int cookie, const char *json) {
            return wexo::api::WexoCliNotify::initWithData(name, cookie, json);
        };
};
WEXO_OBJC_CORE_TABLE(CliNotify)
