// The engine's C++ side for the other classes: its C++ engine, and the
// Objective-C objects of the values its handler's methods carry.
// Objective-C++ only; not installed.
#pragma once

#import "public_api/objc/WexoEngine.h"

#include "public_api/wexo_channel.h"
#include "public_api/wexo_channel_participant.h"
#include "public_api/wexo_engine.h"
#include "public_api/wexo_video_canvas.h"

#include <memory>

// The C++ engine of an engine object (null for nil).
std::shared_ptr<wexo::api::WexoEngine> wexoEngineCore(WexoEngine *engine);
// The one engine object of a C++ engine, made when it has none (nil for null), autoreleased.
WexoEngine *wexoEngineObject(const std::shared_ptr<wexo::api::WexoEngine> &engine);

namespace wexo::objc {

// Made by the classes of those values (UserInfo, ChannelInfo,
// WexoVideoCanvas), autoreleased. Weak: until one is linked in, the handler
// receives nil for it.
id userInfoObject(const api::UserInfo &user) __attribute__((weak));
id channelInfoObject(const api::ChannelInfo &info) __attribute__((weak));
id canvasObject(const std::shared_ptr<api::WexoVideoCanvas> &canvas) __attribute__((weak));

} // namespace wexo::objc
