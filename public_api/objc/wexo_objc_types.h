// The C++ types the media, channel and bridge classes' core tables name.
#pragma once

#include "public_api/wexo_advanced.h"
#include "public_api/wexo_channel.h"
#include "public_api/wexo_channel_participant.h"
#include "public_api/wexo_media_device.h"
#include "public_api/wexo_params.h"
#include "public_api/wexo_result.h"
#include "public_api/wexo_screen_sharing.h"
#include "public_api/wexo_video_canvas.h"
#include "public_api/zez_engine.h"

#include <memory>

namespace wexo::api {
// Declared but not defined here: enough to name the engine in a pointer, a reference or a
// shared_ptr without pulling in its header. Code that calls its methods has to include
// public_api/wexo_engine.h itself, as wexo_objc_engine.h does.
class WexoEngine;
}

namespace wexo::objc {
using api::WexoText;
using CppCanvas = std::shared_ptr<api::WexoVideoCanvas>;
using CppCamera = std::shared_ptr<api::WexoMediaDeviceCamera>;
using Device = api::WexoMediaDevice;
using Manager = api::WexoScreenSharingManager;
using CppSharingCallback = std::shared_ptr<api::WexoScreenSharingCallback>;
using Channel = api::WexoChannel;
using Participant = api::WexoChannelParticipant;
using CppParticipant = std::shared_ptr<Participant>;
using CppZezCallback = std::shared_ptr<api::ZezEngineCallback>;
} // namespace wexo::objc
