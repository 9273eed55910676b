// Core entry points of the engine's facade class methods (wexo_objc_core.h).
#pragma once

#include "public_api/objc/wexo_objc_core.h"
#include "public_api/objc/wexo_objc_types.h"
#include "public_api/wexo_engine.h"

#include <cstdint>

namespace wexo::objc {

using Engine = api::WexoEngine;
using CppChannelConfig = std::shared_ptr<api::WexoChannelConfig>;
using CppShareParam = std::shared_ptr<api::ScreenShareParam>;
using CppMediaConfig = std::shared_ptr<api::WexoMediaConfig>;

struct WexoObjcCoreFacade {
    int64_t (*joinChannel)(const WexoText &channelId, const WexoText &uid, const WexoText &token,
                           const CppChannelConfig &config) = +[](const WexoText &channelId, const WexoText &uid,
                                                                 const WexoText &token, const CppChannelConfig &config) {
        return Engine::joinChannel(channelId, uid, token, config);
    };
    int64_t (*leaveChannel)(const WexoText &channelId) = +[](const WexoText &id) { return Engine::leaveChannel(id); };
    int64_t (*publishAudioStream)(const WexoText &channelId, bool publish) =
        +[](const WexoText &id, bool on) { return Engine::publishAudioStream(id, on); };
    int64_t (*publishLocalVideoStream)(const WexoText &channelId, bool publish) =
        +[](const WexoText &id, bool on) { return Engine::publishLocalVideoStream(id, on); };
    int64_t (*muteLocalAudioStream)(const WexoText &channelId, bool mute) =
        +[](const WexoText &id, bool mute) { return Engine::muteLocalAudioStream(id, mute); };
    int64_t (*muteLocalVideoStream)(const WexoText &channelId, bool mute) =
        +[](const WexoText &id, bool mute) { return Engine::muteLocalVideoStream(id, mute); };
    int64_t (*playRemoteAudioStream)(const WexoText &channelId, const WexoText &uid, bool play) =
        +[](const WexoText &id, const WexoText &uid, bool play) { return Engine::playRemoteAudioStream(id, uid, play); };
    CppCanvas (*playRemoteVideoStream)(const WexoText &channelId, const WexoText &uid, bool play, int64_t pictureSize,
                                       int64_t renderType) =
        +[](const WexoText &id, const WexoText &uid, bool play, int64_t size, int64_t type) {
            return Engine::playRemoteVideoStream(id, uid, play, size, type);
        };
    int64_t (*enableAudioOutput)(const WexoText &channelId, bool enable) =
        +[](const WexoText &id, bool on) { return Engine::enableAudioOutput(id, on); };
    int64_t (*sendMessage)(const WexoText &channelId, const WexoText &content, const WexoText &toUserId) =
        +[](const WexoText &id, const WexoText &content, const WexoText &to) {
            return Engine::sendMessage(id, content, to);
        };
    CppCanvas (*startScreenShareVideo)(const WexoText &channelId, int64_t renderType, int64_t pictureSize, bool play) =
        +[](const WexoText &id, int64_t type, int64_t size, bool play) {
            return Engine::startScreenShareVideo(id, type, size, play);
        };
    int64_t (*enableScreenShareParam)(const WexoText &channelId, bool enable, const CppShareParam &param) =
        +[](const WexoText &id, bool on, const CppShareParam &p) { return Engine::enableScreenShare(id, on, p); };
    int64_t (*enableScreenShareGroup)(const WexoText &channelId, bool enable, const WexoText &appGroupId,
                                      const WexoText &extension) =
        +[](const WexoText &id, bool on, const WexoText &group, const WexoText &ext) {
            return Engine::enableScreenShare(id, on, group, ext);
        };
    WexoText (*getStatistics)(const WexoText &channelId) = +[](const WexoText &id) { return Engine::getStatistics(id); };
    int64_t (*setMediaConfig)(const CppMediaConfig &config) =
        +[](const CppMediaConfig &c) { return Engine::setMediaConfig(c); };
    CppCamera (*getCamera)() = +[]() { return Engine::getCamera(); };
    api::WexoCameraList (*getAllCameras)() = +[]() { return Engine::getAllCameras(); };
    int64_t (*switchCamera)(const CppCamera &camera) = +[](const CppCamera &c) { return Engine::switchCamera(c); };
    CppCanvas (*startLocalVideoDevice)(const CppCamera &camera, int64_t renderType, bool play) =
        +[](const CppCamera &c, int64_t type, bool play) { return Engine::startLocalVideoDevice(c, type, play); };
    int64_t (*enableSpeaker)(bool enable) = +[](bool on) { return Engine::enableSpeaker(on); };
    WexoText (*getAudioRoute)() = +[]() { return Engine::getAudioRoute(); };
    int64_t (*setCameraFocus)(float x, float y) = +[](float x, float y) { return Engine::setCameraFocus(x, y); };
    int64_t (*setCameraZoom)(float zoom) = +[](float z) { return Engine::setCameraZoom(z); };
    float (*getCameraMaxZoom)() = +[]() { return Engine::getCameraMaxZoom(); };
    float (*getCameraMinZoom)() = +[]() { return Engine::getCameraMinZoom(); };
    bool (*isCameraTorchSupported)() = +[]() { return Engine::isCameraTorchSupported(); };
    int64_t (*setCameraTorchOn)(bool on) = +[](bool on) { return Engine::setCameraTorchOn(on); };
    int64_t (*setCameraExposureLevel)(int level) = +[](int level) { return Engine::setCameraExposureLevel(level); };
    int (*getMinExposureCompensation)() = +[]() { return Engine::getMinExposureCompensation(); };
    int (*getMaxExposureCompensation)() = +[]() { return Engine::getMaxExposureCompensation(); };
};
WEXO_OBJC_CORE_TABLE(Facade)

} // namespace wexo::objc
