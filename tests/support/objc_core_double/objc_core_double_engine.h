// The double's table of WexoEngine, WexoEngineConfig and WexoClientBlock:
// it keeps the handlers and observers the veneer hands it, so that a test
// can call them as the core would.
#pragma once

#include "public_api/objc/wexo_objc_core_engine.h"

#include <functional>
#include <memory>
#include <vector>

namespace wexo::test {

const WexoObjcCoreEngine &objcCoreDoubleEngine();

struct EngineDoubleState {
    std::shared_ptr<api::WexoEngine> engine; // made by createEngine, gone with destroy
    std::vector<std::shared_ptr<api::WexoEventHandler>> handlers;
    std::shared_ptr<api::WexoAudioFrameCallback> audio;
    std::shared_ptr<api::WexoVideoFrameCallback> video;
    std::shared_ptr<api::WexoEngineConfig> config;
    std::shared_ptr<api::WexoAdvanced> advanced; // what advanced() answers
    std::vector<std::function<void()>> delayed; // postDelayMillis, run by the test
};
// The state; reset() drops it (and ObjcCoreDouble's reset does not).
EngineDoubleState &engineDouble();
void resetEngineDouble();

} // namespace wexo::test
