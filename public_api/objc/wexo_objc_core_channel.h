// Core entry points of WexoChannel (wexo_objc_core.h).
#pragma once

#include "public_api/objc/wexo_objc_core.h"
#include "public_api/objc/wexo_objc_types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wexo::objc {

struct WexoObjcCoreChannel {
    std::shared_ptr<Channel> (*initWithToken)(const WexoText &token, const WexoText &uid, const WexoText &channelId, const std::shared_ptr<api::WexoEngine> &engine, const std::shared_ptr<Device> &device) =
        +[](const WexoText &token, const WexoText &uid, const WexoText &channelId,
                const std::shared_ptr<api::WexoEngine> &engine, const std::shared_ptr<Device> &device) {
                return Channel::initWithToken(token, uid, channelId, engine, device);
            };
    void (*destroy)() =
        +[]() { Channel::destroy(); };
    // The engine that made the channel (null once it is gone).
    std::shared_ptr<api::WexoEngine> (*rtcEngine)(Channel *c) =
        +[](Channel *c) { return c->rtcEngine(); };
    // The list, copied under the channel's lock.
    std::vector<CppParticipant> (*participants)(Channel *c) =
        +[](Channel *c) {
                auto held = c->lock();
                return c->participants;
            };
    int64_t (*joinChannel)(Channel *c, const std::shared_ptr<api::WexoChannelConfig> &config) =
        +[](Channel *c, const std::shared_ptr<api::WexoChannelConfig> &config) { return c->joinChannel(config); };
    int64_t (*leaveChannel)(Channel *c) =
        +[](Channel *c) { return c->leaveChannel(); };
    int64_t (*sendMessage)(Channel *c, const WexoText &content, const WexoText &toUserId) =
        +[](Channel *c, const WexoText &content, const WexoText &to) { return c->sendMessage(content, to); };
    int64_t (*publishAudioStream)(Channel *c, bool publish) =
        +[](Channel *c, bool on) { return c->publishAudioStream(on); };
    int64_t (*publishVideoStream)(Channel *c, bool publish) =
        +[](Channel *c, bool on) { return c->publishVideoStream(on); };
    int64_t (*muteLocalAudioStream)(Channel *c, bool mute) =
        +[](Channel *c, bool mute) { return c->muteLocalAudioStream(mute); };
    int64_t (*enableAudioOutput)(Channel *c, bool enable) =
        +[](Channel *c, bool on) { return c->enableAudioOutput(on); };
    int64_t (*requestVideo)(Channel *c, const CppParticipant &p, int64_t pictureSize) =
        +[](Channel *c, const CppParticipant &p, int64_t size) { return c->requestVideo(p, size); };
    bool (*requestScreenVideo)(Channel *c, const WexoText &renderId, int64_t pictureSize) =
        +[](Channel *c, const WexoText &renderId, int64_t size) { return c->requestScreenVideo(renderId, size); };
    void (*enableSelfVideoRatio)(Channel *c, bool enable, float ratio) =
        +[](Channel *c, bool on, float ratio) { c->enableSelfVideoRatio(on, ratio); };
    int64_t (*subscribeParticipantAudio)(Channel *c, const CppParticipant &p, bool subscribe) =
        +[](Channel *c, const CppParticipant &p, bool on) { return c->subscribeParticipantAudio(p, on); };
    std::string (*getStatistics)(Channel *c) =
        +[](Channel *c) { return c->getStatistics(); };
    CppParticipant (*getParticipant)(Channel *c, const WexoText &userId) =
        +[](Channel *c, const WexoText &userId) { return c->getParticipant(userId); };
    api::UserInfo (*getSelfUser)(Channel *c) =
        +[](Channel *c) { return c->getSelfUser(); };
    api::UserInfo (*getUserInfo)(const CppParticipant &p) =
        +[](const CppParticipant &p) { return Channel::getUserInfo(p); };
    void (*setState)(Channel *c, int64_t state, bool async) =
        +[](Channel *c, int64_t state, bool async) { c->setState(state, async); };
    int64_t (*enableScreenShareGroup)(Channel *c, bool enable, const WexoText &appGroupId, const WexoText &extension) =
        +[](Channel *c, bool on, const WexoText &group, const WexoText &ext) { return c->enableScreenShare(on, group, ext); };
    int64_t (*enableScreenShareParam)(Channel *c, bool enable, const std::shared_ptr<api::ScreenShareParam> &param) =
        +[](Channel *c, bool on, const std::shared_ptr<api::ScreenShareParam> &p) { return c->enableScreenShare(on, p); };
    int64_t (*screenShare)(Channel *c, bool on) =
        +[](Channel *c, bool on) { return c->screenShare(on); };
    void (*setUseExternalScreenCaptureControl)(Channel *c, bool external) =
        +[](Channel *c, bool external) { c->setUseExternalScreenCaptureControl(external); };
    void (*onBroadcastBegin)(Channel *c) =
        +[](Channel *c) { c->onBroadcastBegin(); };
    void (*onBroadcastClosed)(Channel *c) =
        +[](Channel *c) { c->onBroadcastClosed(); };
    CppCanvas (*startScreenShareVideo)(Channel *c, int64_t renderType, int64_t pictureSize) =
        +[](Channel *c, int64_t renderType, int64_t size) { return c->startScreenShareVideo(renderType, size); };
    void (*stopScreenShareVideo)(Channel *c) =
        +[](Channel *c) { c->stopScreenShareVideo(); };
};
WEXO_OBJC_CORE_TABLE(Channel)

} // namespace wexo::objc
