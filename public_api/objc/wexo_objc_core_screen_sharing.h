// Core entry points of WexoScreenSharingManager and WexoBroadcastSampleHandler (wexo_objc_core.h).
#pragma once

#include "public_api/objc/wexo_objc_core.h"
#include "public_api/objc/wexo_objc_types.h"
#include "platform/screen/screen_buffers.h"
#include "platform/screen/screen_recorder.h"

#include <any>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wexo::objc {

struct WexoObjcCoreScreenSharing {
    std::shared_ptr<Manager> (*create)(const std::shared_ptr<Device> &device, const CppSharingCallback &callback) =
        +[](const std::shared_ptr<Device> &d, const CppSharingCallback &c) { return Manager::create(d, c); };
    std::shared_ptr<Manager> (*shared)() =
        +[]() { return Manager::shared(); };
    void (*destroy)() =
        +[]() { Manager::destroy(); };
    void (*addCallback)(Manager *m, const CppSharingCallback &callback) =
        +[](Manager *m, const CppSharingCallback &c) { m->addCallback(c); };
    void (*removeCallback)(Manager *m, const CppSharingCallback &callback) =
        +[](Manager *m, const CppSharingCallback &c) { m->removeCallback(c); };
    WexoText (*appGroupId)(Manager *m) =
        +[](Manager *m) { return m->appGroupId(); };
    void (*setAppGroupId)(Manager *m, const WexoText &appGroupId) =
        +[](Manager *m, const WexoText &id) { m->setAppGroupId(id); };
    std::shared_ptr<Device> (*mediaDevice)(Manager *m) =
        +[](Manager *m) { return m->mediaDevice(); };
    std::vector<CppSharingCallback> (*callbacks)(Manager *m) =
        +[](Manager *m) { return m->callbacks(); };
    std::any (*picker)(Manager *m) =
        +[](Manager *m) { return m->picker; };
    void (*setPicker)(Manager *m, const std::any &picker) =
        +[](Manager *m, const std::any &p) { m->picker = p; };
    void (*startSignal)() =
        +[]() { api::sampleHandlerStartScreenSharing(nullptr, nullptr, nullptr, nullptr, nullptr); };
    void (*closeSignal)() =
        +[]() { api::sampleHandlerCloseScreenSharing(nullptr, nullptr, nullptr, nullptr, nullptr); };
    void (*broadcastStarted)(const WexoText &appGroupId, void *sampleHandler) =
        +[](const WexoText &group, void *handler) {
                api::WexoBroadcastSampleHandler::broadcastStartedWithAppGroupId(
                    group, static_cast<platform::BroadcastController *>(handler));
            };
    void (*processSampleBuffer)(const void *sampleBuffer, int64_t type) =
        +[](const void *buffer, int64_t type) {
                if (buffer)
                    api::WexoBroadcastSampleHandler::processSampleBuffer(
                        *static_cast<const platform::ScreenSampleBuffer *>(buffer), type);
            };
    void (*broadcastFinished)() =
        +[]() { api::WexoBroadcastSampleHandler::broadcastFinished(); };
    void (*broadcastResumed)() =
        +[]() { api::WexoBroadcastSampleHandler::broadcastResumed(); };
    void (*broadcastPaused)() =
        +[]() { api::WexoBroadcastSampleHandler::broadcastPaused(); };
};
WEXO_OBJC_CORE_TABLE(ScreenSharing)

} // namespace wexo::objc
