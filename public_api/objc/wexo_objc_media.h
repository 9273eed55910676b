// The C++ objects behind the canvas, the view, the media device, the
// screen-sharing manager and the advanced class, and the tables of the core
// calls they make (the landed calls by default; a test installs its own).
// Objective-C++ only; not installed.
#pragma once

#include "public_api/objc/wexo_objc_core_canvas.h"
#include "public_api/objc/wexo_objc_core_media_device.h"
#include "public_api/objc/wexo_objc_core_screen_sharing.h"
#include "public_api/objc/wexo_objc_core_advanced.h"

#import "public_api/objc/WexoAdvanced.h"
#import "public_api/objc/WexoMediaDevice.h"
#import "public_api/objc/WexoScreenSharing.h"
#import "public_api/objc/WexoVideoCanvas.h"
#import "public_api/objc/ZezEngine.h"

#include "public_api/objc/wexo_objc_handle.h"
#include "public_api/wexo_advanced.h"
#include "public_api/wexo_media_device.h"
#include "public_api/wexo_screen_sharing.h"
#include "public_api/wexo_video_canvas.h"
#include "public_api/zez_engine.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>


// The Objective-C object of a C++ object (the same one while it lives; nil for null).
@interface ZezView (Core)
+ (ZezView *)wrap:(const wexo::api::ZezView &)view;
- (const wexo::api::ZezView &)core;
@end
@interface WexoVideoCanvas (Core)
+ (WexoVideoCanvas *)wrap:(const wexo::objc::CppCanvas &)canvas;
- (const wexo::objc::CppCanvas &)core;
@end
@interface WexoMediaDeviceCamera (Core)
+ (WexoMediaDeviceCamera *)wrap:(const wexo::objc::CppCamera &)camera;
- (const wexo::objc::CppCamera &)core;
@end
@interface WexoMediaConfig (Core)
+ (WexoMediaConfig *)wrap:(const std::shared_ptr<wexo::api::WexoMediaConfig> &)config;
- (const std::shared_ptr<wexo::api::WexoMediaConfig> &)core;
@end
@interface WexoMediaDevice (Core)
+ (WexoMediaDevice *)wrap:(const std::shared_ptr<wexo::api::WexoMediaDevice> &)device;
- (const std::shared_ptr<wexo::api::WexoMediaDevice> &)core;
@end
@interface WexoAdvanced (Core)
+ (WexoAdvanced *)wrap:(const std::shared_ptr<wexo::api::WexoAdvanced> &)advanced;
- (const std::shared_ptr<wexo::api::WexoAdvanced> &)core;
@end
@interface WexoScreenSharingManager (Core)
+ (WexoScreenSharingManager *)wrap:(const std::shared_ptr<wexo::api::WexoScreenSharingManager> &)manager;
@end

inline const wexo::api::ZezView *wexoView(ZezView *view)
{
    return view ? &[view core] : nullptr;
}

@class WexoEngine;
// The engine's device side (nil: null).
std::shared_ptr<wexo::api::WexoMediaDeviceEngine> wexoDeviceEngine(WexoEngine *engine);

namespace wexo::objc {
// The manager's callback for an object (an adapter made when `make`; null for nil).
CppSharingCallback sharingCallback(id object, bool make);
void forgetSharingCallback(id object);
// The C++ callback an object of ours is itself (the channel, the engine), else null.
CppSharingCallback ownSharingCallback(id object);
// The object of ours a C++ callback is (the channel, the engine), else nil.
id ownSharingObject(const CppSharingCallback &callback);
} // namespace wexo::objc
