#include "modules/interface/zez_log_hook.h"

#include <atomic>

namespace ruvedor {

namespace {
std::atomic<RuveDorZezLogSetCallbackFn> g_setter{nullptr};
}

extern "C" void RuveDor_SetZezLogSetter(RuveDorZezLogSetCallbackFn fn) { g_setter.store(fn); }

extern "C" int RuveDor_ZezLogSetCallback(RuveDorZezLogCallback callback)
{
    const RuveDorZezLogSetCallbackFn fn = g_setter.load();
    return fn ? fn(callback) : -1;
}

} // namespace ruvedor
