// Core entry points of WexoNet, the network monitor: the calls on the core's one instance.
#pragma once

#include "public_api/objc/wexo_objc_core.h"
#include "public_api/wexo_net.h"

#include <cstdint>
#include <memory>

struct WexoObjcCoreNet {
    void (*uninit)() = [] { wexo::api::WexoNet::shared().uninit(); };
    void (*addCallback)(const std::shared_ptr<wexo::api::WexoNetListener> &listener) =
        [](const std::shared_ptr<wexo::api::WexoNetListener> &listener) {
            wexo::api::WexoNet::shared().addCallback(listener);
        };
    void (*removeCallback)(const std::shared_ptr<wexo::api::WexoNetListener> &listener) =
        [](const std::shared_ptr<wexo::api::WexoNetListener> &listener) {
            wexo::api::WexoNet::shared().removeCallback(listener);
        };
    void (*reachabilityChanged)() = [] { wexo::api::WexoNet::shared().reachabilityChanged(); };
    void (*notifyNetChange)(int64_t newNetType, int64_t oldNetType) = [](int64_t newNetType, int64_t oldNetType) {
        wexo::api::WexoNet::shared().notifyNetChange(newNetType, oldNetType);
    };
    int64_t (*getNetType)(int status) = [](int status) { return wexo::api::WexoNet::getNetType(status); };
    int64_t (*netType)() = [] { return wexo::api::WexoNet::shared().netType(); };
    bool (*hasNet)() = [] { return wexo::api::WexoNet::shared().hasNet(); };
};
WEXO_OBJC_CORE_TABLE(Net)
