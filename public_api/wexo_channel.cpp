/*
 * Sends the app's calls for one conference room to the bridge and mirrors the outcome in local
 * fields. A call typically takes the channel lock, checks the state, fills a parameter object,
 * sends it, then updates the participant or summary and reports through the engine. The conference
 * id returned by a successful join is stamped on the requests that follow. setState is the one
 * place where state changes: entering joined starts the local media, and entering idle clears the
 * membership and releases the devices. The process-wide pointer has a mutex of its own, which must
 * not be held while the channel lock is being taken.
 */
#include "public_api/wexo_channel.h"

#include "public_api/wexo_engine.h"
#include "public_api/wexo_log.h"
#include "public_api/wexo_media_device.h"
#include "public_api/wexo_video_canvas.h"
#include "public_api/ziz_engine.h"
#include "public_api/ziz_media_channel_engine.h"
#include "ziz/ziz_conf_core.h"

namespace wexo::api {

namespace {

// Lock order: a failed join reaches shared() with the engine's mutex already held, so this mutex
// comes second. Code holding it must not ask for a channel lock, or two threads could deadlock.
std::mutex gChannelMu; // the process's channel reference
std::shared_ptr<WexoChannel> gChannel;

// For %s arguments. The pointer leads into t itself, so it is valid only while t lives unchanged.
// An empty text prints as nothing, which tells it apart from nil.
const char *text(const WexoText &t) { return t ? t->c_str() : "(null)"; }
// Nil and "" both count as not given.
bool isSet(const WexoText &t) { return t && !t->empty(); }

int32_t pictureWidth(int64_t size) { return WexoEngine::translateToZizPictureSize(size); }

} // namespace

// Subscribes to the two broadcast events it overrides. The texts listed here start as "" rather
// than nil, while uid, channelId and title stay nil until they are set.
WexoChannel::WexoChannel()
    : WexoScreenSharingCallback(kOnBroadcastBegin | kOnBroadcastClosed), token(""), sessionId(""), channelUri(""),
      screenUserId(""), screenRenderId(""), channelInfo(std::make_shared<ChannelInfo>())
{
}

WexoChannel::~WexoChannel() = default;

std::shared_ptr<WexoChannel> WexoChannel::make(const WexoText &token, const WexoText &uid, const WexoText &channelId,
                                               const std::shared_ptr<WexoMediaDevice> &device)
{
    // The constructor is private, so std::make_shared cannot reach it. The object must still be
    // owned by a shared_ptr at once, because shared_from_this is used throughout.
    std::shared_ptr<WexoChannel> c(new WexoChannel);
    c->uid = uid;
    c->channelId = channelId;
    // A nil token leaves the constructor's "", which joinChannel treats as no token.
    if (token)
        c->token = token;
    c->mediaDevice = device;
    ZizMediaChannelEngine::shared();
    return c;
}

std::shared_ptr<WexoChannel> WexoChannel::initWithToken(const WexoText &token, const WexoText &uid,
                                                        const WexoText &channelId,
                                                        const std::shared_ptr<WexoEngine> &rtcEngine,
                                                        const std::shared_ptr<WexoMediaDevice> &mediaDevice)
{
    WexoLog::info(kTag, "init");
    std::shared_ptr<WexoChannel> c;
    {
        // The check and the store share one lock, so two simultaneous calls cannot create two
        // channels. An existing channel is returned before the engine is looked at, and the new
        // arguments are then ignored.
        std::lock_guard<std::mutex> g(gChannelMu);
        if (gChannel) {
            WexoLog::info(kTag, "inited");
            return gChannel;
        }
        if (!rtcEngine) {
            WexoLog::error(kTag, "please pass in the WexoEngine object");
            return nullptr;
        }
        c = make(token, uid, channelId, mediaDevice);
        // Held weakly: the channel does not keep its engine alive, and rtcEngine() can answer nil
        // later.
        c->rtcEngine_ = rtcEngine;
        gChannel = c;
    }
    // Done after gChannelMu is released, so the device code does not run under it. Version 12 is
    // also the lowest on which enableScreenShare picks the broadcast path.
    if (mediaDevice && WexoMediaDevice::osVersion() >= 12)
        if (auto manager = mediaDevice->screenSharingManager())
            manager->addCallback(c);
    return c;
}

std::shared_ptr<WexoChannel> WexoChannel::shared()
{
    std::lock_guard<std::mutex> g(gChannelMu);
    return gChannel;
}

void WexoChannel::destroy()
{
    // Declared before the lock below, so it is destroyed after it. The channel may own the mutex
    // being held, and this may be the last reference to it.
    std::shared_ptr<WexoChannel> c;
    {
        std::lock_guard<std::mutex> g(gChannelMu);
        // Taking the pointer out under the mutex lets exactly one of several concurrent callers do
        // the release; the others find nil. It also frees gChannelMu before the channel lock is
        // taken.
        c.swap(gChannel);
    }
    if (!c)
        return;
    auto lk = c->lock();
    if (c->mediaDevice)
        if (auto manager = c->mediaDevice->screenSharingManager())
            manager->removeCallback(c);
    // Others may still hold the channel, so the methods that use the device test it for nil. No
    // leave is sent and the state is not changed here.
    c->mediaDevice = nullptr;
}

ZizMediaChannelEngine &WexoChannel::bridge() const
{
    // bridge_ is a plain pointer that is not owned: whoever sets it must keep the bridge alive as
    // long as the channel uses it.
    return bridge_ ? *bridge_ : ZizMediaChannelEngine::shared();
}

WexoChannel::Lock WexoChannel::lock() const
{
    Lock l;
    // The engine is pinned before its mutex is touched. On destruction the members go in reverse
    // order, so the mutex is unlocked before the engine reference is dropped. The mutex has to be
    // recursive because locked methods call one another, as setState does with doWhenJoin and that
    // with enableAudioOutput.
    l.engine = rtcEngine_.lock();
    l.lock = std::unique_lock<std::recursive_mutex>(l.engine ? l.engine->mutex() : ownMutex_);
    return l;
}

// Overwrites type, confId and on in the caller's parameters, so only the extra fields need
// filling. It checks neither state nor lock; that is the caller's part. The types as used here: 0
// own audio, 1 own video, 2 both, 3 picture size of a remote video, 4 capture source, 5 audio
// output, 6 audio mute, 9 screen share, 10 video ratio, 11 a member's audio.
int64_t WexoChannel::mediaRequest(int64_t type, bool on, WexoConfMediaParam *param)
{
    WexoConfMediaParam own;
    WexoConfMediaParam &p = param ? *param : own;
    p.type = type;
    p.confId = confId;
    p.on = on;
    return bridge().confMedia(&p).succ ? 0 : 7;
}

// ---- reports through the engine

void WexoChannel::reportUserUpdate(const std::shared_ptr<WexoChannelParticipant> &participant)
{
    // The weak engine is pinned for the length of the call. Once the engine is gone, this report
    // and the ones below are dropped silently.
    if (auto engine = rtcEngine())
        engine->notifyUserUpdate(shared_from_this(), participant, true);
}

void WexoChannel::reportChannelUpdate()
{
    if (auto engine = rtcEngine())
        engine->notifyChannelUpdate(shared_from_this(), true);
}

void WexoChannel::reportStateChange(int64_t newState, int64_t oldState, bool async)
{
    if (auto engine = rtcEngine())
        engine->notifySelfJoinStateChange(shared_from_this(), newState, oldState, async);
}

void WexoChannel::reportJoinCallFailed()
{
    // destroy gives up the process's reference, yet the notification below still has to hand the
    // channel over.
    auto self = shared_from_this();
    // The channel goes: a surviving one would make the next join reuse its room, user id
    // and token. The engine reports an idle, unlisted channel's failure to the app.
    if (shared() == self)
        destroy();
    if (auto engine = rtcEngine())
        engine->notifySelfJoin(self, false, 7, true);
}

// ---- join and leave

int64_t WexoChannel::joinChannel(const std::shared_ptr<WexoChannelConfig> &config)
{
    // A failed join drops the process's reference to this channel. Being declared before the lock,
    // self keeps the object, and perhaps its own mutex, alive until the lock is released.
    auto self = shared_from_this();
    auto lk = lock();
    // Joining and joined are both refused, so a second call cannot replace the confId of a join
    // under way.
    if (state != kIdle) {
        WexoLog::info(kTag, "already joined the conference");
        return 7;
    }
    const WexoChannelConfig defaults;
    const WexoChannelConfig &cfg = config ? *config : defaults;
    WexoConfJoinParam p;
    p.channelId = channelId;
    // The user id doubles as the display name.
    p.displayName = uid;
    p.video = true;
    p.localAudio = cfg.publishLocalAudio;
    p.localVideo = cfg.publishLocalVideo;
    p.regionId = 0;
    p.capacity = cfg.capacity;
    if (isSet(token))
        p.token = token; // sent only when the app gave one
    // The conference layer's default room password (its setting, else the built-in one).
    p.password = std::string(Ziz_ConfDbGetRoomPwd());
    p.maxResolution = WexoEngine::translateToZizMax(cfg.maxResolution);
    p.degradationMode = cfg.degradationMode;
    p.heartbeatTime = cfg.heartbeatTime;
    p.heartbeatTimeout = cfg.heartbeatTimeout;
    p.frameRate = cfg.frameRate;
    p.defaultBitrate = cfg.defaultBitrate;
    p.resolutionInfo = cfg.customVideoResolution;
    p.imageRatio = cfg.videoRatio;
    // The token is the room's credential: never in the log.
    WexoLog::info(kTag, "joinChannel _channelId:%s _uid:%s _token: %s", text(channelId), text(uid), "***");
    const WexoResult r = bridge().joinConf(&p);
    if (!r.succ) {
        WexoLog::error(kTag, "join function call failed");
        // The state is still idle here, since it moves to joining only after the bridge has
        // accepted the call.
        reportJoinCallFailed();
        return 7;
    }
    // Stored before the state leaves idle, because leaveChannel sends it in any other state. It is
    // not cleared on idle; the state checks keep an old id from being used.
    confId = r.longValue;
    volumeChangeNotify = cfg.volumeChangeNotify;
    WexoLog::info(kTag, "joinChannel ConfId %lld", static_cast<long long>(confId));
    setState(kJoining, true);
    return 0;
}

int64_t WexoChannel::leaveChannel()
{
    auto lk = lock();
    // Only idle is refused, so a join still in progress can be left too.
    if (state == kIdle) {
        WexoLog::info(kTag, "leave not in the meeting");
        return 7;
    }
    WexoConfLeaveParam p;
    p.type = 0;
    p.confId = confId;
    if (!bridge().leaveConf(&p).succ) {
        WexoLog::error(kTag, "leave function call failed");
        return 7;
    }
    WexoLog::info(kTag, "leave the meeting");
    return 0;
}

// ---- messages and media

int64_t WexoChannel::sendMessage(const WexoText &content, const WexoText &toUserId)
{
    auto lk = lock();
    // The state is checked before the content, so an empty message outside the room gives 3, not
    // 2.
    if (state != kJoined) {
        WexoLog::info(kTag, "sendMessage Not in the meeting");
        return 3;
    }
    if (!isSet(content)) {
        WexoLog::info(kTag, "Failed to send message, content cannot be empty");
        return 2;
    }
    WexoConfMessageParam p;
    p.confId = confId;
    p.toUserID = toUserId;
    p.content = content;
    if (!bridge().sendConfMessage(&p).succ) {
        WexoLog::error(kTag, "sendMessage failed");
        return 7;
    }
    // Message texts are the users' own: debug level only.
    WexoLog::debug(kTag, "sendMessage success confId:%lld touserId:%s content:%s", static_cast<long long>(confId),
                   text(toUserId), content->c_str());
    return 0;
}

// Shared gate for requests about the own media; the caller must hold the lock. nullopt means the
// request went through and selfParticipant is set, so callers may dereference it. The codes are
// passed in because they differ: not joined gives 0 for publishAudioStream, 3 for
// publishVideoStream and 7 for enableAudioOutput.
std::optional<int64_t> WexoChannel::ownMedia(const char *name, int64_t type, bool on, int64_t notJoined,
                                             int64_t noSelf, int64_t failed)
{
    if (state != kJoined) {
        WexoLog::info(kTag, "%s not in conference", name);
        return notJoined;
    }
    if (!selfParticipant) {
        WexoLog::error(kTag, "%s no self object", name);
        return noSelf;
    }
    if (mediaRequest(type, on) != 0) {
        WexoLog::error(kTag, "%s function call failed", name);
        return failed;
    }
    return std::nullopt;
}

int64_t WexoChannel::publishAudioStream(bool publish)
{
    auto lk = lock();
    if (auto refused = ownMedia("enableLocalAudioStream", 0, publish, 0, 7, 7))
        return *refused;
    // Changed only after the bridge has accepted the request, so a refusal leaves the flag as it
    // was.
    selfParticipant->audio = publish;
    WexoLog::info(kTag, "enableLocalAudioStream");
    reportUserUpdate(selfParticipant);
    return 0;
}

int64_t WexoChannel::publishVideoStream(bool publish)
{
    auto lk = lock();
    if (auto refused = ownMedia("publishVideoStream", 1, publish, 3, 7, 7))
        return *refused;
    // The summary holds the opposite sense: publish true stores muted false.
    channelInfo->muteLocalVideoStream = !publish;
    selfParticipant->video = publish;
    reportUserUpdate(selfParticipant);
    reportChannelUpdate();
    WexoLog::info(kTag, "publishVideoStream :%d", publish);
    // Comes after selfParticipant->video is set, because bindCameraIfNeed returns early while that
    // flag is false.
    if (publish)
        bindCameraIfNeed();
    return 0;
}

int64_t WexoChannel::muteLocalAudioStream(bool mute)
{
    auto lk = lock();
    // For type 6, on means muted, the reverse of type 0, where on means publishing. The
    // participant's audio flag is left alone; only the summary records the mute.
    if (auto refused = ownMedia("muteLocalAudioStream", 6, mute, 0, 7, 7))
        return *refused;
    channelInfo->muteLocalAudioStream = mute;
    WexoLog::info(kTag, "muteLocalAudioStream :%d", mute);
    reportUserUpdate(selfParticipant);
    return 0;
}

int64_t WexoChannel::enableAudioOutput(bool enable)
{
    auto lk = lock();
    // Does not return here: ownMedia below sees the same state and answers 7.
    if (state != kJoined) {
        // Applied on entering joined.
        audioOutput = enable;
        // audioOutput starts as false, so its value alone cannot tell "asked for off" from "not
        // asked". This flag makes the difference for doWhenJoin.
        audioOutputPending_ = true;
    }
    if (auto refused = ownMedia("enableAudioOutput", 5, enable, 7, 3, 3))
        return *refused;
    channelInfo->audioOutput = enable;
    WexoLog::info(kTag, "enableAudioOutput");
    reportChannelUpdate();
    return 0;
}

int64_t WexoChannel::requestVideo(WexoChannelParticipant &participant, int64_t pictureSize)
{
    auto lk = lock();
    if (state != kJoined) {
        WexoLog::info(kTag, "requestVideo not in conference");
        return 3;
    }
    // Applies to size 0 as well: a stop request for a member without video is answered 7 and not
    // sent.
    if (!participant.video) {
        WexoLog::info(kTag, "requestVideo the other party has not turned on the video");
        return 7;
    }
    WexoConfMediaParam p;
    p.uri = participant.renderId;
    p.pictureWidth = pictureWidth(pictureSize);
    // Integer arithmetic, 16:9. Size 3 gives 768 wide and 768 * 9 / 16 = 432 high; a width of 0
    // gives a height of 0.
    p.pictureHeight = p.pictureWidth * 9 / 16;
    // The on flag is false whether video is wanted or not; the picture size carries the meaning.
    if (mediaRequest(3, false, &p) != 0) {
        WexoLog::error(kTag, "requestVideo function call failed");
        return 7;
    }
    participant.pictureSize = pictureSize;
    WexoLog::info(kTag, "requestVideo");
    // The caller gave a reference, but the report needs the owning pointer, so the entry is found
    // by address. A participant that is not in the list is updated without a report.
    for (const auto &listed : participants)
        if (listed.get() == &participant)
            reportUserUpdate(listed);
    return 0;
}

int64_t WexoChannel::requestVideo(const std::shared_ptr<WexoChannelParticipant> &participant, int64_t pictureSize)
{
    // An empty participant stands in for nil, so the state is still checked first and nil outside
    // the room answers 3.
    WexoChannelParticipant nil;
    return requestVideo(participant ? *participant : nil, pictureSize);
}

// Works from a render id alone, so no participant's video flag is consulted and no size is
// remembered; startScreenShareVideo keeps the size itself. Size 0 asks for 0 × 0, which
// stopScreenShareVideo uses.
bool WexoChannel::requestScreenVideo(const WexoText &renderId, int64_t pictureSize)
{
    auto lk = lock();
    if (state != kJoined) {
        WexoLog::info(kTag, "requestScreenVideo not in conference");
        return false;
    }
    WexoConfMediaParam p;
    p.uri = renderId;
    p.pictureWidth = pictureWidth(pictureSize);
    p.pictureHeight = p.pictureWidth * 9 / 16;
    if (mediaRequest(3, false, &p) != 0) {
        WexoLog::error(kTag, "requestScreenVideo function call failed");
        return false;
    }
    WexoLog::info(kTag, "requestScreenVideo");
    return true;
}

void WexoChannel::enableSelfVideoRatio(bool enable, float ratio)
{
    auto lk = lock();
    if (state != kJoined) {
        WexoLog::info(kTag, "setSelfVideoRatio not joined");
        return;
    }
    WexoConfMediaParam p;
    p.ratio = ratio;
    if (mediaRequest(10, enable, &p) != 0)
        WexoLog::error(kTag, "setSelfVideoRatio fail");
}

int64_t WexoChannel::subscribeParticipantAudio(const std::shared_ptr<WexoChannelParticipant> &participant,
                                               bool subscribe)
{
    auto lk = lock();
    if (state != kJoined) {
        WexoLog::info(kTag, "subscribeParticipantAudio failed, not joined");
        return 3;
    }
    if (!participant) {
        WexoLog::error(kTag, "subscribeParticipantAudio failed, participant nil");
        return 7;
    }
    WexoConfMediaParam p;
    // This type names the member by user id, whereas the picture requests of type 3 use the render
    // id.
    p.userId = participant->userId;
    mediaRequest(11, subscribe, &p);
    WexoLog::info(kTag, "subscribeParticipantAudio userId:%s, subscribe:%d", text(participant->userId), subscribe);
    participant->audioSubscribe = subscribe;
    reportUserUpdate(participant);
    return 0;
}

std::string WexoChannel::getStatistics()
{
    auto lk = lock();
    if (state != kJoined) {
        WexoLog::info(kTag, "getStatistics not in conference");
        return "";
    }
    WexoConfStatisticsParam p;
    p.confId = confId;
    // A member without a user id is sent as "", so the array keeps the length and order of the
    // list.
    for (const auto &m : participants)
        p.partArray.push_back(m->userId.value_or(""));
    const WexoResult r = bridge().getConfStatistics(&p);
    // An answer without text becomes "", the same as when not joined.
    const std::string s = r.strValue.value_or("");
    WexoLog::info(kTag, "getStatistics %s", s.c_str());
    return s;
}

// ---- the state machine

void WexoChannel::setState(int64_t newState, bool async)
{
    auto self = shared_from_this();
    auto lk = lock();
    // A repeated notification neither restarts the media nor reports again.
    if (newState == state)
        return;
    const int64_t old = state;
    // Must be stored before the entry actions: doWhenJoin calls enableAudioOutput and
    // bindCameraIfNeed, which do their work only when the state is already joined.
    state = newState;
    if (newState == kIdle)
        doWhenIdle();
    else if (newState == kJoined)
        doWhenJoin();
    // Reported last, so the engine is told once the entry actions have run.
    reportStateChange(newState, old, async);
}

// Expects addJoinedMember to have set selfParticipant already. Without it no own media is
// requested, and the audio output request is refused with 3.
void WexoChannel::doWhenJoin()
{
    auto lk = lock();
    WexoLog::info(kTag, "doWhenJoin");
    if (selfParticipant) {
        const bool a = selfParticipant->audio, v = selfParticipant->video;
        // One request covers both streams: audio and video send type 2, video alone 1, audio alone
        // 0, and neither sends nothing.
        if (a || v)
            mediaRequest(a && v ? 2 : v ? 1 : 0, true);
    }
    // A request made before the join is the app's latest word on the output.
    const bool output = audioOutputPending_ ? audioOutput : channelInfo->audioOutput;
    // Cleared once read, so a later join without a new request takes the value from channelInfo,
    // which starts as true.
    audioOutputPending_ = false;
    enableAudioOutput(output);
    if (mediaDevice) {
        bindCameraIfNeed();
        mediaDevice->startAudio();
    } else {
        WexoLog::error(kTag, "destroyed");
    }
    // A flag of the shared engine, not of this channel; doWhenIdle takes it back only when the
    // engine lists no other channel.
    ZizEngine::shared().hasMediaChannel = true;
}

void WexoChannel::doWhenIdle()
{
    auto lk = lock();
    token = "";
    channelUri = "";
    deliveryUri.clear();
    sessionId = "";
    channelNumber = -1;
    // Copied before the loop so the own participant can be skipped: only the videos of the other
    // members are stopped here.
    const WexoText selfId = selfParticipant ? selfParticipant->userId : WexoText();
    // Walks a copy of the list, so a change to participants during stopVideo cannot invalidate the
    // iteration.
    for (const auto &p : std::vector<std::shared_ptr<WexoChannelParticipant>>(participants))
        if (p->userId != selfId)
            p->stopVideo();
    // Must come before screenUserId is cleared below, because screenSharedBySelf compares it with
    // the own user id. A capture that the app controls is left running.
    if (screenSharedBySelf() && !useExternalScreenCaptureControl_ && mediaDevice)
        mediaDevice->enableScreenCapture(false, std::nullopt, std::nullopt);
    screenUserId = "";
    screenRenderId = "";
    participants.clear();
    // Checked only after the membership is cleared, so a channel that destroy has stripped of its
    // device still ends up with empty lists and ids.
    if (!mediaDevice) {
        WexoLog::error(kTag, "destroyed");
        return;
    }
    auto engine = rtcEngine();
    // An engine that is already gone counts as having no other channels, so the devices are
    // stopped.
    if (engine && !engine->rtcChannels.empty())
        return; // the other channels keep the devices
    ZizEngine::shared().hasMediaChannel = false;
    mediaDevice->stopAudio();
    mediaDevice->stopVideoFile();
    // On the way in from setState the state is already idle, so the 0 × 0 request inside is
    // refused locally and only the canvas is stopped.
    stopScreenShareVideo();
}

void WexoChannel::bindCameraIfNeed()
{
    auto lk = lock();
    const bool fileOpen = mediaDevice && mediaDevice->videoFileOpen();
    const bool cameraOpen = mediaDevice && mediaDevice->cameraOpen();
    WexoLog::info(kTag, "bindCameraIfNeed %s %d %d", selfParticipant ? text(selfParticipant->userId) : "(null)",
                  fileOpen, cameraOpen);
    // Past this line mediaDevice is not nil, since either open flag can be true only with a
    // device.
    if (state != kJoined || !selfParticipant || !selfParticipant->video || !(fileOpen || cameraOpen))
        return;
    WexoConfMediaParam p;
    // An open video file wins over an open camera.
    if (fileOpen) {
        p.camera = std::string(WexoMediaDevice::kVideoFileId);
        WexoLog::info(kTag, "bindVideoFileId %s", WexoMediaDevice::kVideoFileId);
    } else {
        auto camera = mediaDevice->camera();
        // Without a camera object the id stays unset, and the request still goes out.
        if (camera)
            p.camera = camera->cameraId;
        WexoLog::info(kTag, "bindCameraId %s", text(p.camera));
    }
    mediaRequest(4, false, &p);
}

// ---- screen sharing

bool WexoChannel::screenSharedBySelf() const
{
    // The isSet test matters: otherwise an empty screenUserId would match an own participant whose
    // user id is also empty, and nobody's share would count as ours.
    return isSet(screenUserId) && selfParticipant && screenUserId == selfParticipant->userId;
}

void WexoChannel::setUseExternalScreenCaptureControl(bool external)
{
    auto lk = lock();
    // With this set, enableScreenShare below only announces, the broadcast callbacks do nothing
    // but log, and doWhenIdle leaves the capture alone.
    useExternalScreenCaptureControl_ = external;
}

int64_t WexoChannel::enableScreenShare(bool enable, const WexoText &appGroupId, const WexoText &preferredExtension)
{
    auto lk = lock();
    if (state != kJoined) {
        WexoLog::info(kTag, "enableScreenShare not joined");
        return 3;
    }
    if (!mediaDevice) {
        WexoLog::error(kTag, "enableScreenShare outside app without mediaDevice");
        return 7;
    }
    if (enable) {
        // A missing group or extension is logged but does not refuse the call.
        if (!isSet(appGroupId))
            WexoLog::info(kTag, "enableScreenShare outside app without appGroupId");
        if (!isSet(preferredExtension))
            WexoLog::info(kTag, "enableScreenShare outside app without preferredExtension");
    }
    // Disarmed first, so a stop or an in-app start cannot leave an earlier broadcast's flag set
    // for onBroadcastBegin.
    screenShareFlag_ = false;
    const double os = WexoMediaDevice::osVersion();
    // For example 12.4 and 13.1 take the broadcast path, while 11.0 and exactly 13.0 capture in
    // the app.
    const bool broadcast = os >= 12 && os != 13.0;
    if (!useExternalScreenCaptureControl_) {
        const bool ok = broadcast ? mediaDevice->enableScreenCapture(enable, appGroupId, preferredExtension)
                                  : mediaDevice->enableScreenCapture(enable);
        // Only a failed start ends the call. After a failed stop the end of the share is still
        // announced to the room.
        if (enable && !ok) {
            WexoLog::error(kTag, "enableScreenShare true enableScreenCapture fail");
            return 7;
        }
        // Arms onBroadcastBegin, which makes the announcement. That callback takes the same lock,
        // so a begin arriving on another thread waits until the flag is set.
        if (enable && broadcast)
            screenShareFlag_ = true;
    }
    WexoLog::info(kTag, "enableScreenShare enable=%d outside app appGroupId=%s.preferredExtension=%s", enable,
                  text(appGroupId), text(preferredExtension));
    if (screenShareFlag_)
        return 0; // announced when the broadcast begins
    return screenShare(enable);
}

int64_t WexoChannel::screenShare(bool on)
{
    auto lk = lock();
    if (state != kJoined) {
        WexoLog::info(kTag, "currently not joining the conference");
        return 3;
    }
    WexoConfMediaParam p;
    // The broadcast's capture when one runs, else the in-app capture of a window (the
    // in-app path never sets the broadcast's id, so its share went out without a source).
    const WexoText broadcast = mediaDevice ? mediaDevice->currentScreenCaptureId() : std::nullopt;
    if (mediaDevice)
        p.camera = isSet(broadcast) ? broadcast : mediaDevice->currentScreenshareWindowId();
    if (selfParticipant)
        p.userId = selfParticipant->userId;
    if (mediaRequest(9, on, &p) != 0) {
        WexoLog::error(kTag, "turn on screen sharing failed");
        // Stopped on the path it runs on: the in-app stop left a broadcast going.
        if (mediaDevice && isSet(broadcast))
            mediaDevice->enableScreenCapture(false, std::nullopt, std::nullopt);
        else if (mediaDevice)
            mediaDevice->enableScreenCapture(false);
        return 7;
    }
    WexoLog::info(kTag, "turn on screen sharing");
    return 0;
}

int64_t WexoChannel::enableScreenShare(bool enable, const std::shared_ptr<ScreenShareParam> &param)
{
    auto lk = lock();
    if (state != kJoined) {
        WexoLog::info(kTag, "currently not joining the conference");
        return 3;
    }
    if (!mediaDevice) {
        WexoLog::error(kTag, "destroyed");
        return 7;
    }
    // The capture call must stand first in the condition: with enable tested first, && would skip
    // it on a stop and the capture would go on. Only a failed start is refused.
    if (!mediaDevice->enableScreenCapture(enable) && enable) {
        WexoLog::error(kTag, "screen catpure fail");
        return 7;
    }
    WexoConfMediaParam p;
    // Read after the capture call, so it reflects the window as that call left it.
    p.camera = mediaDevice->currentScreenshareWindowId();
    // On a stop, or with a nil param, the request keeps its default bitrate, frame rate and
    // resolution.
    if (enable && param) {
        p.screenShareBitrate = param->bitrate;
        p.screenShareFrameRate = param->frameRate;
        p.screenShareResolution = param->resolution;
    }
    if (mediaRequest(9, enable, &p) != 0) {
        WexoLog::error(kTag, "turn on screen sharing failed");
        mediaDevice->enableScreenCapture(false);
        return 7;
    }
    WexoLog::info(kTag, "turn on screen sharing");
    return 0;
}

void WexoChannel::onBroadcastBegin()
{
    auto lk = lock();
    WexoLog::info(kTag, "onBroadcastBegin");
    // The flag limits this to a broadcast that enableScreenShare has asked for; one begun
    // otherwise is not announced.
    if (screenShareFlag_ && !useExternalScreenCaptureControl_)
        screenShare(true);
}

void WexoChannel::onBroadcastClosed()
{
    auto lk = lock();
    WexoLog::info(kTag, "onBroadcastClosed");
    // Nothing is sent unless screenUserId names the local user, so a broadcast that was not
    // announced to the room needs no end either.
    if (screenSharedBySelf() && !useExternalScreenCaptureControl_)
        screenShare(false);
}

std::shared_ptr<WexoVideoCanvas> WexoChannel::startScreenShareVideo(int64_t renderType, int64_t pictureSize)
{
    auto lk = lock();
    WexoLog::info(kTag, "startScreenShareVideo renderType:%d pictureSize:%d", static_cast<int>(renderType),
                  static_cast<int>(pictureSize));
    // Only logged at this point, because the own capture is shown without a render id; the path
    // for another member's screen returns nil further down.
    if (!isSet(screenRenderId))
        WexoLog::error(kTag, "screenUserId is nulld");
    if (!mediaDevice)
        return nullptr;
    if (screenSharedBySelf()) {
        // The own capture is shown locally; the room is asked for nothing.
        WexoText source = mediaDevice->currentScreenshareWindowId();
        // No shared window means the capture comes from the broadcast, which has a fixed source
        // id.
        if (!isSet(source))
            source = std::string(WexoMediaDevice::kScreenCaptureVideoFileId);
        screenShareCanvas_ = mediaDevice->startVideo(source, renderType);
        return screenShareCanvas_;
    }
    if (!screenShareCanvas_) {
        if (!isSet(screenRenderId))
            return nullptr;
        screenShareCanvas_ = mediaDevice->startVideo(screenRenderId, renderType);
        requestScreenVideo(screenRenderId, pictureSize);
        // Remembered so that a later call can tell whether the size has changed.
        screenSharePictureSize_ = pictureSize;
        return screenShareCanvas_;
    }
    // The existing canvas is reused and renderType is ignored. After a start with size 2 (512 ×
    // 288), another call with 2 sends nothing, while one with 4 asks for 1024 × 576.
    if (pictureSize != screenSharePictureSize_) {
        screenSharePictureSize_ = pictureSize;
        requestScreenVideo(screenRenderId, pictureSize);
    }
    return screenShareCanvas_;
}

void WexoChannel::stopScreenShareVideo()
{
    auto lk = lock();
    WexoLog::info(kTag, "stopScreenShareVideo");
    // The canvas marks a running display, so a second stop does nothing.
    if (!screenShareCanvas_)
        return;
    requestScreenVideo(screenRenderId, 0);
    if (mediaDevice)
        mediaDevice->stopVideo(screenShareCanvas_);
    // Without this the next start would find the old canvas and, for an unchanged size, send no
    // request.
    screenShareCanvas_ = nullptr;
}

// ---- the participants

std::shared_ptr<WexoChannelParticipant> WexoChannel::getParticipant(const std::string &userId) const
{
    auto lk = lock();
    // An entry whose user id is nil matches no text, not even "". The returned pointer stays valid
    // after the entry leaves the list.
    for (const auto &p : participants)
        if (p->userId == userId)
            return p;
    return nullptr;
}

std::shared_ptr<WexoChannelParticipant> WexoChannel::getParticipant(const WexoText &userId) const
{
    // Nil finds nobody, even if an entry without a user id is listed.
    return userId ? getParticipant(*userId) : nullptr;
}

UserInfo WexoChannel::getSelfUser() const
{
    auto lk = lock();
    UserInfo u;
    if (selfParticipant)
        u = selfParticipant->userInfo();
    // Set from the channel last, so the id is right even before the own participant exists.
    u.uid = uid;
    return u;
}

UserInfo WexoChannel::getUserInfo(const std::shared_ptr<WexoChannelParticipant> &participant)
{
    return participant ? participant->userInfo() : UserInfo{};
}

std::shared_ptr<WexoChannelParticipant> WexoChannel::addJoinedMember(const WexoText &userId, const WexoText &uri,
                                                                     const WexoText &displayName, int32_t state,
                                                                     int32_t role)
{
    auto lk = lock();
    // The delivery member is kept out of the list, so nil here does not mean failure.
    if (WexoChannelParticipant::typeOfRole(role) == 3) {
        deliveryUri = uri.value_or("");
        WexoLog::info(kTag, "filter delivery");
        return nullptr;
    }
    auto p = WexoChannelParticipant::initWithSelf(userId == uid, shared_from_this(), mediaDevice);
    p->setMember(userId, uri, displayName, state, role);
    // Appends without looking for the same user id, unlike addMember, so it relies on the list
    // that doWhenIdle leaves empty.
    participants.push_back(p);
    if (p->isSelf)
        selfParticipant = p;
    return p;
}

std::shared_ptr<WexoChannelParticipant> WexoChannel::addMember(const WexoText &userId, const WexoText &uri,
                                                               const WexoText &displayName, int32_t state, int32_t role)
{
    auto lk = lock();
    // A member added again (it rejoined before its leave was reported) stays one entry.
    std::shared_ptr<WexoChannelParticipant> p = getParticipant(userId);
    // A known member keeps its object, so pointers the app already holds go on showing the current
    // data. The lock spans lookup and append, so two reports cannot both add the member.
    if (!p) {
        p = std::make_shared<WexoChannelParticipant>();
        p->mediaDevice = mediaDevice;
        p->setRtcChannel(shared_from_this());
        participants.push_back(p);
    }
    p->setMember(userId, uri, displayName, state, role);
    return p;
}

std::shared_ptr<WexoChannelParticipant> WexoChannel::removeMember(const WexoText &userId)
{
    auto lk = lock();
    for (auto it = participants.begin(); it != participants.end(); ++it) {
        if ((*it)->userId != userId)
            continue;
        // The pointer is copied out first, because erase invalidates the iterator and may drop the
        // last other reference.
        auto p = *it;
        participants.erase(it);
        // Its canvas would go on showing a member that is gone.
        p->closeCanvas();
        return p;
    }
    WexoLog::info(kTag, "no such member %s", text(userId));
    return nullptr;
}

std::shared_ptr<WexoChannelParticipant> WexoChannel::updateMember(const WexoText &userId, const WexoText &displayName,
                                                                  int32_t state, int32_t role)
{
    auto lk = lock();
    auto p = getParticipant(userId);
    if (!p) {
        WexoLog::info(kTag, "no such member %s", text(userId));
        return nullptr;
    }
    // The update brings no URI, so the present render id is passed back in its place; anything
    // else would cut the member off from its video.
    p->setMember(userId, p->renderId, displayName, state, role);
    return p;
}

} // namespace wexo::api
