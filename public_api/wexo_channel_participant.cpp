/*
 * Keeps the state of one room member together with the canvas that shows it. A start takes a
 * canvas from the media device first and then, for a remote member, asks the channel for video at
 * the wanted size; a stop closes the canvas and then asks for size 0. The held canvas doubles as
 * the "started" mark that both calls test.
 */
#include "public_api/wexo_channel_participant.h"

#include "public_api/wexo_channel.h"
#include "public_api/wexo_media_device.h"
#include "public_api/wexo_video_canvas.h"


namespace wexo::api {

std::shared_ptr<WexoChannelParticipant> WexoChannelParticipant::initWithSelf(
    bool isSelf, const std::shared_ptr<WexoChannel> &channel, const std::shared_ptr<WexoMediaDevice> &device)
{
    auto p = std::make_shared<WexoChannelParticipant>();
    p->isSelf = isSelf;
    p->netStatus = 3;
    p->rtcChannel_ = channel;
    p->mediaDevice = device;
    return p;
}

int64_t WexoChannelParticipant::typeOfRole(int32_t role)
{
    // The tests run from the highest bit down, so a role with several bits takes the first match:
    // 0x600 gives 1 and 0x300 gives 2.
    if (role & 0x400)
        return 1;
    if (role & 0x200)
        return 2;
    if (role & 0x100)
        return 3;
    return 0;
}

int64_t WexoChannelParticipant::volumeLevel(int32_t volume)
{
    if (volume == 0 || volume == 1)
        return volume;
    if (volume >= 2 && volume <= 30)
        return 2;
    if (volume >= 31 && volume <= 60)
        return 3;
    return 4;
}

void WexoChannelParticipant::setMember(const WexoText &userId, const WexoText &uri, const WexoText &displayName,
                                       int32_t state, int32_t role)
{
    this->userId = userId;
    renderId = uri;
    this->displayName = displayName;
    // A state of 0xC turns both flags on, 0x4 only video; a cleared bit turns its flag off again.
    audio = (state & kStateAudio) != 0;
    video = (state & kStateVideo) != 0;
    type = typeOfRole(role);
}

std::shared_ptr<WexoVideoCanvas> WexoChannelParticipant::startVideo(int64_t renderType, int64_t size)
{
    // Locked once for the whole call. If the channel is gone, the canvas still starts and only the
    // request is left out.
    auto channel = rtcChannel();
    if (!videoCanvas_) {
        if (!mediaDevice)
            return nullptr;
        if (isSelf) {
            videoCanvas_ = mediaDevice->startCameraVideo(renderType);
            return videoCanvas_;
        }
        videoCanvas_ = mediaDevice->startVideo(renderId, renderType);
    } else if (isSelf || size == pictureSize) {
        // Nothing new to ask for. A changed size falls through instead, keeps the canvas and only
        // repeats the request.
        return videoCanvas_;
    }
    // The size is taken whatever the request answers.
    if (channel)
        channel->requestVideo(*this, size);
    pictureSize = size;
    return videoCanvas_;
}

void WexoChannelParticipant::stopVideo()
{
    if (!videoCanvas_)
        return;
    // pictureSize keeps its old value here. A later startVideo finds no canvas, so it sends a
    // request even when the size is the same.
    closeCanvas();
    if (isSelf)
        return;
    if (auto channel = rtcChannel())
        channel->requestVideo(*this, 0);
}

void WexoChannelParticipant::closeCanvas()
{
    if (!videoCanvas_)
        return;
    // The device needs the canvas to stop it, so the reference is dropped only afterwards.
    if (mediaDevice)
        mediaDevice->stopVideo(videoCanvas_);
    videoCanvas_.reset();
}

std::string WexoChannelParticipant::toString() const
{
    auto text = [](const WexoText &t) { return t ? *t : std::string("(null)"); };
    auto num = [](int64_t v) { return std::to_string(v); };
    return "netStatus:" + num(netStatus) + "\nuserId:" + text(userId) + "\nrenderId:" + text(renderId) +
           "\ndisplayName:" + text(displayName) + "\nvolumeStatus:" + num(volumeStatus) + "\naudio:" + num(audio) +
           "\nvideo:" + num(video) + "\nsipTalking:" + num(sipTalking) + "\npictureSize:" + num(pictureSize) +
           "\nlastUpdateTime:" + num(lastUpdateTime) + "\ntype:" + num(type) + "\nisCreator:" + num(isCreator) +
           "\naudioSubscribe:" + num(audioSubscribe) + "\n";
}

UserInfo WexoChannelParticipant::userInfo() const
{
    UserInfo u;
    u.uid = userId;
    u.publishLocalAudio = audio;
    u.publishLocalVideo = video;
    u.pictureSize = static_cast<int32_t>(pictureSize);
    u.netStatus = static_cast<int32_t>(netStatus);
    return u;
}

} // namespace wexo::api
