// WexoEngine's class methods for apps: look-ups in the one engine and the
// forwarding to its channels, their participants and its media device.
#include "public_api/wexo_engine.h"

#include "public_api/wexo_channel.h"
#include "public_api/wexo_log.h"
#include "public_api/wexo_media_device.h"
#include "public_api/wexo_screen_sharing.h"

namespace wexo::api {

namespace {

constexpr const char *kFacadeTag = "WexoEngine";

// The result points into `t`, so it is good only while `t` lives, as it does within a log call.
const char *nullable(const WexoText &t) { return t ? t->c_str() : "(null)"; }

// The engine held with its channel mutex (the table, the channels and their participants), so a
// look-up and the call it leads to are one step against the routing of notifications.
class ChannelTable {
public:
    ChannelTable() : engine_(WexoEngine::shared())
    {
        // Without an engine no lock is taken, and find() then returns null for any id.
        if (engine_)
            lock_ = std::unique_lock<std::recursive_mutex>(engine_->mutex());
    }
    const std::shared_ptr<WexoEngine> &engine() const { return engine_; }
    std::shared_ptr<WexoChannel> find(const WexoText &channelId) const
    {
        // Returns null without a log line. joinChannel relies on that, since for a join an
        // unlisted id is the normal case.
        if (!engine_ || !channelId)
            return nullptr;
        auto it = engine_->rtcChannels.find(*channelId);
        return it == engine_->rtcChannels.end() ? nullptr : it->second;
    }
    // The channel, or nil with the line of a missing one.
    std::shared_ptr<WexoChannel> channel(const WexoText &channelId) const
    {
        auto c = find(channelId);
        if (!c)
            WexoLog::error(kFacadeTag, "channel not find!");
        return c;
    }

private:
    // The order of these two members matters. They are destroyed in reverse, so the mutex is
    // released before a reference that may be the engine's last one. Swapped, the lock could
    // unlock a mutex that is already gone.
    std::shared_ptr<WexoEngine> engine_;
    std::unique_lock<std::recursive_mutex> lock_;
};

// `call` on the channel of that id under the engine's channel mutex; `missing` without one.
template <typename R, typename F>
R onChannel(const WexoText &channelId, R missing, F &&call)
{
    // Lives until the function returns, so the call runs under the mutex. The mutex is recursive,
    // so a channel that enters the engine again on this thread does not block itself. The local
    // `channel` keeps the object alive even if the call takes it out of the table.
    ChannelTable table;
    auto channel = table.channel(channelId);
    return channel ? call(*channel) : missing;
}

// Device calls do not go through the channel table and take no channel mutex here. The returned
// shared_ptr keeps the device alive for the caller's call.
std::shared_ptr<WexoMediaDevice> facadeDevice()
{
    auto engine = WexoEngine::shared();
    return engine ? engine->mediaDevice : nullptr;
}

int bit(bool b) { return b ? 1 : 0; }

} // namespace

// Returns 0 once joined and listed, 2 for an empty channel id or uid, 101 for an id already
// listed, and 7 when no channel could be made or its join failed.
int64_t WexoEngine::joinChannel(const WexoText &channelId, const WexoText &uid, const WexoText &token,
                                const std::shared_ptr<WexoChannelConfig> &channelConfig)
{
    if (IsEmpty::isEmpty(channelId)) {
        WexoLog::error(kFacadeTag, "WexoEngine channelId cannot be null!");
        return 2;
    }
    // Held from the duplicate test to the insertion at the end, so two threads joining the same id
    // cannot both pass the test.
    ChannelTable table;
    if (table.find(channelId)) {
        WexoLog::error(kFacadeTag, "WexoEngine channel already join! %s", channelId->c_str());
        return 101;
    }
    // Tested after the duplicate check, so an empty uid for a channel already listed gives 101,
    // not 2.
    if (IsEmpty::isEmpty(uid)) {
        WexoLog::error(kFacadeTag, "WexoEngine uid is empty!");
        return 2;
    }
    const auto &engine = table.engine();
    // A null engine gives a null channel and runs into the failure branch below, so `engine` is
    // not null where the table is written.
    auto channel = engine ? WexoChannel::initWithToken(token, uid, channelId, engine, engine->mediaDevice) : nullptr;
    // The process's channel made earlier for another room or user would join that one and be
    // listed under this id, where no report of its own would ever remove it.
    if (channel && (channel->channelId != channelId || channel->uid != uid)) {
        WexoLog::error(kFacadeTag, "WexoEngine channel of another room %s %s", nullable(channel->channelId),
                       nullable(channel->uid));
        channel = nullptr;
    }
    // Without an engine there is no channel to join: a failure, not the nil object's 0.
    if (!channel || channel->joinChannel(channelConfig) != 0) {
        WexoLog::error(kFacadeTag, "WexoEngine joinChannel failed!");
        return 7;
    }
    WexoLog::info(kFacadeTag, "WexoEngine joinChannel success! channelId ：%s", channelId->c_str());
    // Listed only after the join has succeeded, so a failed attempt leaves the table as it was and
    // the same id can be tried again.
    engine->rtcChannels[*channelId] = channel;
    return 0;
}

// The entry is not erased from rtcChannels here. As long as it stays listed, joinChannel refuses
// the same id with 101.
int64_t WexoEngine::leaveChannel(const WexoText &channelId)
{
    WexoLog::info(kFacadeTag, "leaveChannel channelId ：%s", nullable(channelId));
    // R is given as int64_t because it would be deduced as int from the 7, and the channel's
    // result would be narrowed to that.
    return onChannel<int64_t>(channelId, 7, [&](WexoChannel &c) { return c.leaveChannel(); });
}

int64_t WexoEngine::publishAudioStream(const WexoText &channelId, bool publish)
{
    WexoLog::info(kFacadeTag, "publishAudioStream channelId ：%s publish ：%d", nullable(channelId), bit(publish));
    return onChannel<int64_t>(channelId, 7, [&](WexoChannel &c) { return c.publishAudioStream(publish); });
}

int64_t WexoEngine::publishLocalVideoStream(const WexoText &channelId, bool publish)
{
    WexoLog::info(kFacadeTag, "publishLocalVideoStream channelId ：%s publish ：%d", nullable(channelId),
                  bit(publish));
    return onChannel<int64_t>(channelId, 7, [&](WexoChannel &c) { return c.publishVideoStream(publish); });
}

int64_t WexoEngine::muteLocalAudioStream(const WexoText &channelId, bool mute)
{
    WexoLog::info(kFacadeTag, "muteLocalAudioStream channelId ：%s mute : %d", nullable(channelId), bit(mute));
    return onChannel<int64_t>(channelId, 7, [&](WexoChannel &c) { return c.muteLocalAudioStream(mute); });
}

// Video has no mute of its own here. Muting is publishVideoStream(false), the same switch that
// publishLocalVideoStream uses, so the later of the two calls decides. Audio differs, with
// separate calls for mute and publish.
int64_t WexoEngine::muteLocalVideoStream(const WexoText &channelId, bool mute)
{
    return onChannel<int64_t>(channelId, 7, [&](WexoChannel &c) { return c.publishVideoStream(!mute); });
}

int64_t WexoEngine::playRemoteAudioStream(const WexoText &channelId, const WexoText &uid, bool play)
{
    WexoLog::info(kFacadeTag, "playRemoteAudioStream channelId ：%s uid : %s play ：%d", nullable(channelId),
                  nullable(uid),
                  bit(play));
    // A user id not in the channel gives the channel a nil participant, which it refuses.
    return onChannel<int64_t>(channelId, 7,
                              [&](WexoChannel &c) { return c.subscribeParticipantAudio(c.getParticipant(uid), play); });
}

WexoCanvas WexoEngine::playRemoteVideoStream(const WexoText &channelId, const WexoText &uid, bool play,
                                             int64_t pictureSize, int64_t renderType)
{
    // The 64-bit values are cast because %d reads an int. Only the log line is affected, and the
    // call below gets them in full.
    WexoLog::info(kFacadeTag,
                  "playRemoteVideoStream channelId ：%s uid : %s play ：%d pictureSize ：%d renderType ：%d",
                  nullable(channelId), nullable(uid), bit(play), static_cast<int>(pictureSize),
                  static_cast<int>(renderType));
    return onChannel(channelId, WexoCanvas{}, [&](WexoChannel &c) -> WexoCanvas {
        auto participant = c.getParticipant(uid);
        if (!participant)
            return nullptr;
        // Stopping also returns null, so a null result does not by itself mean a failure. An
        // unknown channel or user gives the same value.
        if (!play) {
            participant->stopVideo();
            return nullptr;
        }
        // The order turns round here: this class method takes the picture size first, startVideo
        // the render type. Both are int64_t, so the compiler would not notice a mix-up.
        return participant->startVideo(renderType, pictureSize);
    });
}

int64_t WexoEngine::enableAudioOutput(const WexoText &channelId, bool enable)
{
    return onChannel<int64_t>(channelId, 7, [&](WexoChannel &c) { return c.enableAudioOutput(enable); });
}

int64_t WexoEngine::sendMessage(const WexoText &channelId, const WexoText &content, const WexoText &toUserId)
{
    return onChannel<int64_t>(channelId, 7, [&](WexoChannel &c) { return c.sendMessage(content, toUserId); });
}

// Takes the render type before the picture size, unlike playRemoteVideoStream. The result is null
// when stopping and when the channel is not listed.
WexoCanvas WexoEngine::startScreenShareVideo(const WexoText &channelId, int64_t renderType, int64_t pictureSize,
                                             bool play)
{
    return onChannel(channelId, WexoCanvas{}, [&](WexoChannel &c) -> WexoCanvas {
        if (!play) {
            c.stopScreenShareVideo();
            return nullptr;
        }
        return c.startScreenShareVideo(renderType, pictureSize);
    });
}

int64_t WexoEngine::enableScreenShare(const WexoText &channelId, bool enable,
                                      const std::shared_ptr<ScreenShareParam> &screenShareParam)
{
    return onChannel<int64_t>(channelId, 7,
                              [&](WexoChannel &c) { return c.enableScreenShare(enable, screenShareParam); });
}

int64_t WexoEngine::enableScreenShare(const WexoText &channelId, bool enable, const WexoText &appGroupId,
                                      const WexoText &preferredExtension)
{
    return onChannel<int64_t>(channelId, 7, [&](WexoChannel &c) {
        return c.enableScreenShare(enable, appGroupId, preferredExtension);
    });
}

// An unlisted channel gives nullopt, with the log line of the missing channel.
WexoText WexoEngine::getStatistics(const WexoText &channelId)
{
    return onChannel(channelId, WexoText{}, [](WexoChannel &c) -> WexoText { return c.getStatistics(); });
}

int64_t WexoEngine::setMediaConfig(const std::shared_ptr<WexoMediaConfig> &mediaConfig)
{
    if (!mediaConfig) {
        WexoLog::error(kFacadeTag, "setMediaConfig mediaConfig cannot be null");
        return 7;
    }
    auto engine = shared();
    if (!engine)
        return 7;
    // The configuration is kept on the engine even when there is no media device yet, and the
    // result is 0 in that case too. An existing device gets it at once.
    engine->mediaConfig = mediaConfig;
    if (engine->mediaDevice)
        engine->mediaDevice->setMediaConfig(mediaConfig);
    return 0;
}

std::shared_ptr<WexoMediaDeviceCamera> WexoEngine::getCamera()
{
    auto d = facadeDevice();
    return d ? d->camera() : nullptr;
}

WexoCameraList WexoEngine::getAllCameras()
{
    auto d = facadeDevice();
    return d ? d->cameras() : WexoCameraList{};
}

int64_t WexoEngine::switchCamera(const std::shared_ptr<WexoMediaDeviceCamera> &camera)
{
    auto d = facadeDevice();
    // Without an engine or device the result is 7, the same code that the channel calls give for a
    // missing channel.
    return d ? d->switchCamera(camera) : 7;
}

WexoCanvas WexoEngine::startLocalVideoDevice(const std::shared_ptr<WexoMediaDeviceCamera> &camera,
                                             int64_t renderType, bool play)
{
    WexoLog::info(kFacadeTag, "startLocalVideoDevice %d", bit(play));
    auto d = facadeDevice();
    if (!d)
        return nullptr;
    // Starting does not use the `camera` argument. It matters only when stopping, where its id
    // finds the canvas.
    if (play)
        return d->startCameraVideo(renderType);
    // Looked up before the video and the camera are stopped, so the stopped canvas can be
    // returned. A null camera is looked up as nullopt.
    auto canvas = d->getCanvasByRenderId(camera ? camera->cameraId : std::nullopt);
    d->stopVideo(canvas);
    d->stopCamera();
    return canvas;
}

int64_t WexoEngine::enableSpeaker(bool enable)
{
    auto d = facadeDevice();
    return d ? d->enableSpeaker(enable) : 7;
}

WexoText WexoEngine::getAudioRoute()
{
    auto d = facadeDevice();
    if (!d)
        return std::nullopt;
    return d->getAudioOutputType();
}

int64_t WexoEngine::setCameraFocus(float xPercent, float yPercent)
{
    auto d = facadeDevice();
    // Each step depends on the one before: no device means no camera, and no camera means no
    // canvas. `d` is used again only when `camera` is set, which implies that `d` is too. A break
    // anywhere in the chain gives 7.
    auto camera = d ? d->camera() : nullptr;
    auto canvas = camera ? d->getCanvasByRenderId(camera->cameraId) : nullptr;
    return canvas ? canvas->focus(xPercent, yPercent) : 7;
}

int64_t WexoEngine::setCameraZoom(float zoom)
{
    auto d = facadeDevice();
    return d ? d->setCameraZoom(zoom) : 7;
}

float WexoEngine::getCameraMaxZoom()
{
    auto d = facadeDevice();
    // -1 stands for no device, in the minimum as in the maximum, so check for it before using the
    // two as a range.
    return d ? d->getCameraMaxZoom() : -1.0f;
}

float WexoEngine::getCameraMinZoom()
{
    auto d = facadeDevice();
    return d ? d->getCameraMinZoom() : -1.0f;
}

bool WexoEngine::isCameraTorchSupported()
{
    auto d = facadeDevice();
    return d && d->isCameraFlashSupported();
}

int64_t WexoEngine::setCameraTorchOn(bool on)
{
    auto d = facadeDevice();
    return d ? d->enableFlash(on) : 7;
}

int64_t WexoEngine::setCameraExposureLevel(int level)
{
    auto d = facadeDevice();
    return d ? d->setExposureCompensation(level) : 7;
}

int WexoEngine::getMinExposureCompensation()
{
    auto d = facadeDevice();
    // Without a device both limits are 0, so a caller sees an empty range and cannot tell it from
    // a device that reports 0.
    return d ? d->getMinExposureCompensation() : 0;
}

int WexoEngine::getMaxExposureCompensation()
{
    auto d = facadeDevice();
    return d ? d->getMaxExposureCompensation() : 0;
}

} // namespace wexo::api
