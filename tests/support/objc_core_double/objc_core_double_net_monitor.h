// The double's table of WexoNet: every entry records its line; addCallback
// and removeCallback keep the listeners the core would hold
// (objcCoreDoubleNetListeners, in the order added), so a test can deliver a
// change as the core does; netType and hasNet answer intFor(their name),
// getNetType intFor("getNetType", the status).
#pragma once

#include "public_api/objc/wexo_objc_core_net_monitor.h"

#include <memory>
#include <vector>

namespace wexo::test {

const WexoObjcCoreNet &objcCoreDoubleNet();
std::vector<std::shared_ptr<wexo::api::WexoNetListener>> objcCoreDoubleNetListeners();
void clearObjcCoreDoubleNetListeners();

} // namespace wexo::test
