#include "tests/support/objc_core_double/objc_core_double_media.h"

namespace wexo::test {

ObjcAnswers &ObjcAnswers::instance()
{
    static ObjcAnswers a;
    return a;
}
void ObjcAnswers::reset()
{
    std::lock_guard<std::mutex> g(mu_);
    answers_.clear();
    labels_.clear();
}
void ObjcAnswers::label(const void *object, const std::string &name)
{
    std::lock_guard<std::mutex> g(mu_);
    labels_[object] = name;
}
std::string ObjcAnswers::labelOf(const void *object)
{
    std::lock_guard<std::mutex> g(mu_);
    auto it = labels_.find(object);
    return it == labels_.end() ? "obj" : it->second;
}

std::string arg(const api::ZezView *v)
{
    if (!v)
        return "own-view";
    return *v ? "view:" + ObjcAnswers::instance().labelOf(v->get()) : "view:nil";
}
std::string arg(const std::shared_ptr<api::WexoChannelConfig> &v)
{
    if (!v)
        return "nil";
    return "{" + arg(v->publishLocalAudio) + "," + arg(v->publishLocalVideo) + "," + arg(v->volumeChangeNotify) + "," +
           arg(v->capacity) + "," + arg(v->heartbeatTime) + "," + arg(v->heartbeatTimeout) + "," + arg(v->frameRate) +
           "," + arg(v->videoRatio) + "," + arg(v->defaultBitrate) + "," + arg(v->degradationMode) + "," +
           arg(v->maxResolution) + "," + arg(v->customVideoResolution) + "}";
}
std::string arg(const std::shared_ptr<api::ScreenShareParam> &v)
{
    return v ? "{" + arg(v->bitrate) + "," + arg(v->frameRate) + "," + arg(v->resolution) + "}" : "nil";
}
std::string arg(const std::shared_ptr<api::WexoMediaConfig> &v)
{
    if (!v)
        return "nil";
    return "{" + arg(v->audioInputSamplingRate) + "," + arg(v->audioOutputSamplingRate) + "," +
           arg(v->audioInputChannelNumber) + "," + arg(v->audioOutputChannelNumber) + "," + arg(v->defaultSpeakerOn) +
           "," + arg(v->autoStartAudioOutputDevice) + "," + arg(v->autoStartAudioInputDevice) + "," + arg(v->aecType) +
           "," + arg(v->agcMode) + "," + arg(v->captureWidth) + "," + arg(v->captureHeight) + "," +
           arg(v->framerate) + "}";
}
std::string arg(const std::shared_ptr<api::WexoMediaDeviceCamera> &v)
{
    return v ? "{" + arg(v->cameraId) + "," + arg(v->cameraName) + "," + arg(v->cameraType) + "}" : "nil";
}
std::string arg(const api::WexoCameraParam &p)
{
    return "{" + arg(p.type) + "," + arg(p.switchedCamera) + "," + arg(p.camera) + "," + arg(p.width) + "," +
           arg(p.height) + "," + arg(p.framerate) + "," + arg(p.angle) + "}";
}
std::string arg(const api::WexoAudioParam &p)
{
    return "{" + arg(p.start) + "," + arg(p.inputDeviceId) + "," + arg(p.outputDeviceId) + "," +
           arg(p.outputSamplingRate) + "," + arg(p.outputChannelNumber) + "," + arg(p.inputSamplingRate) + "," +
           arg(p.inputChannelNumber) + "," + arg(p.autoStartAudioOutputDevice) + "," +
           arg(p.autoStartAudioInputDevice) + "," + arg(p.agcMode) + "," + arg(p.aecType) + "}";
}
std::string arg(const api::WexoVideoRenderParam &p)
{
    return "{" + arg(p.type) + "," + arg(p.view) + "," + arg(p.videoSource) + "," + arg(p.oldVideoSource) + "," +
           arg(p.renderType) + "," + arg(p.angle) + "}";
}
std::string arg(const api::WexoVideoMirrorParam &p)
{
    return "{" + arg(p.type) + "," + arg(p.view) + "," + arg(p.videoSource) + "}";
}
std::string arg(const api::WexoVideoFocusParam &p)
{
    return "{" + arg(p.view) + "," + arg(p.videoSource) + "," + arg(p.xPercent) + "," + arg(p.yPercent) + "}";
}
std::string arg(const api::WexoVideoFreezeParam &p)
{
    return "{" + arg(p.view) + "," + arg(p.videoSource) + "," + arg(p.enable) + "}";
}
std::string arg(const api::WexoSnapshotParam &p)
{
    return "{" + arg(p.videoSource) + "," + arg(p.width) + "," + arg(p.height) + "," + arg(p.filePath) + "}";
}
std::string arg(const api::WexoVideoEffectParam &p)
{
    return "{" + arg(p.type) + "," + arg(p.view) + "," + arg(p.videoSource) + "," + arg(p.paramJson) + "}";
}
#define WEXO_FIELDS(...) (p ? "{" + join({__VA_ARGS__}) + "}" : std::string("nil"))
static std::string join(std::initializer_list<std::string> parts)
{
    std::string out;
    for (const auto &x : parts)
        out += (out.empty() ? "" : ",") + x;
    return out;
}
std::string arg(const api::WexoConfQueryParam *p)
{
    return WEXO_FIELDS(arg(p->channelId));
}
std::string arg(const api::WexoConfJoinParam *p)
{
    return WEXO_FIELDS(arg(p->channelId), arg(p->displayName), arg(p->capacity), arg(p->password), arg(p->token),
                       arg(p->heartbeatTime), arg(p->imageRatio));
}
std::string arg(const api::WexoConfJoinExParam *p)
{
    return WEXO_FIELDS(arg(p->confUri), arg(p->displayName), arg(p->password), arg(p->role));
}
std::string arg(const api::WexoConfLeaveParam *p)
{
    return WEXO_FIELDS(arg(p->type), arg(p->confId));
}
std::string arg(const api::WexoConfMediaParam *p)
{
    return WEXO_FIELDS(arg(p->type), arg(p->confId), arg(p->on), arg(p->userId), arg(p->uri), arg(p->camera),
                       arg(p->pictureWidth), arg(p->pictureHeight));
}
std::string arg(const api::WexoConfStatisticsParam *p)
{
    std::string ids;
    if (p)
        for (const auto &id : p->partArray)
            ids += (ids.empty() ? "" : ",") + q(id);
    return WEXO_FIELDS(arg(p->confId), "[" + ids + "]");
}
std::string arg(const api::WexoConfMessageParam *p)
{
    return WEXO_FIELDS(arg(p->confId), arg(p->toUserID), arg(p->content));
}
std::string arg(const api::WexoConfInviteSipUserParam *p)
{
    return WEXO_FIELDS(arg(p->channelNumber), arg(p->userId), arg(p->password), arg(p->callerNum), arg(p->coreNetId),
                       arg(p->param));
}
std::string arg(api::WexoConfCmdParam *p)
{
    return WEXO_FIELDS(arg(p->confId), arg(p->cmdName), arg(p->cmdParam));
}
std::string arg(const api::WexoConfCustomPropertyParam *p)
{
    return WEXO_FIELDS(arg(p->confId), arg(p->customProperty));
}
#undef WEXO_FIELDS

namespace {

using namespace wexo::objc;

WexoObjcCoreCanvas makeCanvas()
{
    WexoObjcCoreCanvas t;
    t.make = [](const WexoText &videoSource, int renderType, const api::ZezView *view) -> CppCanvas { return answer<CppCanvas>("make", videoSource, renderType, view); };
    t.resume = [](api::WexoVideoCanvas *c) -> void { return answer<void>("resume", c); };
    t.pause = [](api::WexoVideoCanvas *c) -> void { return answer<void>("pause", c); };
    t.replace = [](api::WexoVideoCanvas *c, const WexoText &videoSource) -> int64_t { return answer<int64_t>("replace", c, videoSource); };
    t.switchCamera = [](api::WexoVideoCanvas *c, const WexoText &cameraId) -> void { return answer<void>("switchCamera", c, cameraId); };
    t.videoMirror = [](api::WexoVideoCanvas *c, int64_t type) -> int64_t { return answer<int64_t>("videoMirror", c, type); };
    t.rotate = [](api::WexoVideoCanvas *c, int angle) -> int64_t { return answer<int64_t>("rotate", c, angle); };
    t.snapshot = [](api::WexoVideoCanvas *c, int width, int heigh, const WexoText &filePath) -> int64_t { return answer<int64_t>("snapshot", c, width, heigh, filePath); };
    t.focus = [](api::WexoVideoCanvas *c, float x, float y) -> int64_t { return answer<int64_t>("focus", c, x, y); };
    t.setvideoEffect = [](api::WexoVideoCanvas *c, int64_t type, const WexoText &paramJson) -> int64_t { return answer<int64_t>("setvideoEffect", c, type, paramJson); };
    t.enableFreeze = [](api::WexoVideoCanvas *c, bool enable) -> int64_t { return answer<int64_t>("enableFreeze", c, enable); };
    t.translateRenderTypeToMic = [](const api::WexoVideoCanvas *c) -> int { return answer<int>("translateRenderTypeToMic", c); };
    return t;
}

WexoObjcCoreMediaDevice makeMediaDevice()
{
    WexoObjcCoreMediaDevice t;
    t.initWithRtcEngine = [](const std::shared_ptr<api::WexoMediaDeviceEngine> &engine) -> std::shared_ptr<Device> { return answer<std::shared_ptr<Device>>("initWithRtcEngine", engine); };
    t.shared = []() -> std::shared_ptr<Device> { return answer<std::shared_ptr<Device>>("shared"); };
    t.destroy = []() -> void { return answer<void>("destroy"); };
    t.rtcEngine = [](Device *d) -> std::shared_ptr<api::WexoEngine> { return answer<std::shared_ptr<api::WexoEngine>>("rtcEngine", d); };
    t.cameras = [](Device *d) -> api::WexoCameraList { return answer<api::WexoCameraList>("cameras", d); };
    t.hasCamera = [](Device *d, const CppCamera &camera) -> bool { return answer<bool>("hasCamera", d, camera); };
    t.camera = [](Device *d) -> CppCamera { return answer<CppCamera>("camera", d); };
    t.defaultCamera = [](Device *d) -> CppCamera { return answer<CppCamera>("defaultCamera", d); };
    t.setDefaultCamera = [](Device *d, const CppCamera &camera) -> void { return answer<void>("setDefaultCamera", d, camera); };
    t.cameraOpen = [](Device *d) -> bool { return answer<bool>("cameraOpen", d); };
    t.videoFileOpen = [](Device *d) -> bool { return answer<bool>("videoFileOpen", d); };
    t.videoFileId = [](Device *d) -> std::string { return answer<std::string>("videoFileId", d); };
    t.screenCaptureVideoFileId = [](Device *d) -> std::string { return answer<std::string>("screenCaptureVideoFileId", d); };
    t.currentScreenCaptureId = [](Device *d) -> WexoText { return answer<WexoText>("currentScreenCaptureId", d); };
    t.setCurrentScreenCaptureId = [](Device *d, const WexoText &id) -> void { return answer<void>("setCurrentScreenCaptureId", d, id); };
    t.currentScreenshareWindowId = [](Device *d) -> WexoText { return answer<WexoText>("currentScreenshareWindowId", d); };
    t.mediaConfig = [](Device *d) -> std::shared_ptr<api::WexoMediaConfig> { return answer<std::shared_ptr<api::WexoMediaConfig>>("mediaConfig", d); };
    t.setMediaConfig = [](Device *d, const std::shared_ptr<api::WexoMediaConfig> &config) -> void { return answer<void>("setMediaConfig", d, config); };
    t.audioStart = [](Device *d) -> bool { return answer<bool>("audioStart", d); };
    t.audioInterrupt = [](Device *d) -> bool { return answer<bool>("audioInterrupt", d); };
    t.speakerOn = [](Device *d) -> bool { return answer<bool>("speakerOn", d); };
    t.defaultSpeakerOn = [](Device *d) -> bool { return answer<bool>("defaultSpeakerOn", d); };
    t.setDefaultSpeakerOn = [](Device *d, bool on) -> void { return answer<void>("setDefaultSpeakerOn", d, on); };
    t.useInternalAudioDeviceLogic = [](Device *d) -> bool { return answer<bool>("useInternalAudioDeviceLogic", d); };
    t.setUseInternalAudioDeviceLogic = [](Device *d, bool on) -> void { return answer<void>("setUseInternalAudioDeviceLogic", d, on); };
    t.videoAngle = [](Device *d) -> int64_t { return answer<int64_t>("videoAngle", d); };
    t.screenSharingManager = [](Device *d) -> std::shared_ptr<api::WexoScreenSharingManager> { return answer<std::shared_ptr<api::WexoScreenSharingManager>>("screenSharingManager", d); };
    t.startCamera = [](Device *d) -> bool { return answer<bool>("startCamera", d); };
    t.stopCamera = [](Device *d) -> int64_t { return answer<int64_t>("stopCamera", d); };
    t.switchCameraNext = [](Device *d) -> int64_t { return answer<int64_t>("switchCameraNext", d); };
    t.switchCamera = [](Device *d, const CppCamera &camera) -> int64_t { return answer<int64_t>("switchCamera", d, camera); };
    t.startCameraVideo = [](Device *d, int64_t renderType, const api::ZezView *view) -> CppCanvas { return answer<CppCanvas>("startCameraVideo", d, renderType, view); };
    t.startVideo = [](Device *d, const WexoText &source, int64_t renderType, const api::ZezView *view) -> CppCanvas { return answer<CppCanvas>("startVideo", d, source, renderType, view); };
    t.stopVideo = [](Device *d, const CppCanvas &canvas) -> void { return answer<void>("stopVideo", d, canvas); };
    t.stopAllVideos = [](Device *d) -> void { return answer<void>("stopAllVideos", d); };
    t.getCanvasByRenderId = [](Device *d, const WexoText &renderId) -> CppCanvas { return answer<CppCanvas>("getCanvasByRenderId", d, renderId); };
    t.setCameraProperty = [](Device *d, int width, int height, int framerate) -> void { return answer<void>("setCameraProperty", d, width, height, framerate); };
    t.setVideoAngle = [](Device *d, int64_t angle) -> void { return answer<void>("setVideoAngle", d, angle); };
    t.getMinExposureCompensation = [](Device *d) -> int { return answer<int>("getMinExposureCompensation", d); };
    t.getMaxExposureCompensation = [](Device *d) -> int { return answer<int>("getMaxExposureCompensation", d); };
    t.getExposureCompensationStep = [](Device *d) -> float { return answer<float>("getExposureCompensationStep", d); };
    t.setExposureCompensation = [](Device *d, int value) -> int64_t { return answer<int64_t>("setExposureCompensation", d, value); };
    t.setCameraZoom = [](Device *d, float zoom) -> int64_t { return answer<int64_t>("setCameraZoom", d, zoom); };
    t.getCameraMaxZoom = [](Device *d) -> float { return answer<float>("getCameraMaxZoom", d); };
    t.getCameraMinZoom = [](Device *d) -> float { return answer<float>("getCameraMinZoom", d); };
    t.isCameraFlashSupported = [](Device *d) -> bool { return answer<bool>("isCameraFlashSupported", d); };
    t.enableFlash = [](Device *d, bool enable) -> int64_t { return answer<int64_t>("enableFlash", d, enable); };
    t.startVideoFile = [](Device *d) -> int64_t { return answer<int64_t>("startVideoFile", d); };
    t.stopVideoFile = [](Device *d) -> int64_t { return answer<int64_t>("stopVideoFile", d); };
    t.setVideoFileFrameData = [](Device *d, const void *data, size_t length, int64_t format, int width, int height) -> int64_t { return answer<int64_t>("setVideoFileFrameData", d, data, length, format, width, height); };
    t.setVideoFileFramePixels = [](Device *d, void *pixelBuffer, int angle, int mirror) -> int64_t { return answer<int64_t>("setVideoFileFramePixels", d, pixelBuffer, angle, mirror); };
    t.startAudio = [](Device *d) -> bool { return answer<bool>("startAudio", d); };
    t.stopAudio = [](Device *d) -> bool { return answer<bool>("stopAudio", d); };
    t.restartAudio = [](Device *d) -> void { return answer<void>("restartAudio", d); };
    t.isSpeakerOn = [](Device *d) -> bool { return answer<bool>("isSpeakerOn", d); };
    t.enableSpeaker = [](Device *d, bool on) -> int64_t { return answer<int64_t>("enableSpeaker", d, on); };
    t.getAudioOutputType = [](Device *d) -> std::string { return answer<std::string>("getAudioOutputType", d); };
    t.inputCustomAudioData = [](Device *d, const void *data, size_t length, int rate, int channels, int playDelay, int recDelay, int clockDrift) -> int64_t { return answer<int64_t>("inputCustomAudioData", d, data, length, rate, channels, playDelay, recDelay, clockDrift); };
    t.getAudioOutputData = [](Device *d, char *buffer, int length, int rate, int channels) -> int64_t { return answer<int64_t>("getAudioOutputData", d, buffer, length, rate, channels); };
    t.windows = [](Device *d) -> std::vector<api::WexoMediaDeviceWindow> { return answer<std::vector<api::WexoMediaDeviceWindow>>("windows", d); };
    t.setScreenCaptureProperty = [](Device *d, int width, int height, int framerate) -> void { return answer<void>("setScreenCaptureProperty", d, width, height, framerate); };
    t.enableScreenCapture = [](Device *d, bool enable) -> bool { return answer<bool>("enableScreenCapture", d, enable); };
    t.enableBroadcastCapture = [](Device *d, bool enable, const WexoText &appGroupId, const WexoText &extension) -> bool { return answer<bool>("enableBroadcastCapture", d, enable, appGroupId, extension); };
    return t;
}

WexoObjcCoreScreenSharing makeScreenSharing()
{
    WexoObjcCoreScreenSharing t;
    t.create = [](const std::shared_ptr<Device> &device, const CppSharingCallback &callback) -> std::shared_ptr<Manager> { return answer<std::shared_ptr<Manager>>("create", device, callback); };
    t.shared = []() -> std::shared_ptr<Manager> { return answer<std::shared_ptr<Manager>>("shared"); };
    t.destroy = []() -> void { return answer<void>("destroy"); };
    t.addCallback = [](Manager *m, const CppSharingCallback &callback) -> void { return answer<void>("addCallback", m, callback); };
    t.removeCallback = [](Manager *m, const CppSharingCallback &callback) -> void { return answer<void>("removeCallback", m, callback); };
    t.appGroupId = [](Manager *m) -> WexoText { return answer<WexoText>("appGroupId", m); };
    t.setAppGroupId = [](Manager *m, const WexoText &appGroupId) -> void { return answer<void>("setAppGroupId", m, appGroupId); };
    t.mediaDevice = [](Manager *m) -> std::shared_ptr<Device> { return answer<std::shared_ptr<Device>>("mediaDevice", m); };
    t.callbacks = [](Manager *m) -> std::vector<CppSharingCallback> { return answer<std::vector<CppSharingCallback>>("callbacks", m); };
    // The picker kept as the core keeps it, so it comes back.
    t.picker = [](Manager *m) -> std::any { return answer<std::any>("picker", m); };
    t.setPicker = [](Manager *m, const std::any &picker) -> void {
        answer<void>("setPicker", m, picker);
        ObjcAnswers::instance().set("picker", picker);
    };
    t.startSignal = []() -> void { return answer<void>("startSignal"); };
    t.closeSignal = []() -> void { return answer<void>("closeSignal"); };
    t.broadcastStarted = [](const WexoText &appGroupId, void *sampleHandler) -> void { return answer<void>("broadcastStarted", appGroupId, sampleHandler); };
    t.processSampleBuffer = [](const void *sampleBuffer, int64_t type) -> void { return answer<void>("processSampleBuffer", sampleBuffer, type); };
    t.broadcastFinished = []() -> void { return answer<void>("broadcastFinished"); };
    t.broadcastResumed = []() -> void { return answer<void>("broadcastResumed"); };
    t.broadcastPaused = []() -> void { return answer<void>("broadcastPaused"); };
    return t;
}

WexoObjcCoreAdvanced makeAdvanced()
{
    WexoObjcCoreAdvanced t;
    t.initWithMediaDevice = [](const std::shared_ptr<Device> &device) -> std::shared_ptr<api::WexoAdvanced> { return answer<std::shared_ptr<api::WexoAdvanced>>("initWithMediaDevice", device); };
    t.mediaDevice = [](api::WexoAdvanced *a) -> std::shared_ptr<Device> { return answer<std::shared_ptr<Device>>("mediaDevice", a); };
    t.setMediaDevice = [](api::WexoAdvanced *a, const std::shared_ptr<Device> &device) -> void { return answer<void>("setMediaDevice", a, device); };
    t.getAudioOutputData = [](char *buffer, int length, int rate, int channels) -> int64_t { return answer<int64_t>("getAudioOutputData", buffer, length, rate, channels); };
    t.inputCustomAudioData = [](const void *data, size_t length, int rate, int channels, int playDelay, int recDelay, int clockDrift) -> int64_t { return answer<int64_t>("inputCustomAudioData", data, length, rate, channels, playDelay, recDelay, clockDrift); };
    t.setVideoFileFramePixels = [](void *pixelBuffer, int angle, int mirror) -> int64_t { return answer<int64_t>("setVideoFileFramePixels", pixelBuffer, angle, mirror); };
    t.setVideoFileFrameData = [](const void *data, size_t length, int64_t format, int width, int height) -> int64_t { return answer<int64_t>("setVideoFileFrameData", data, length, format, width, height); };
    t.enableVideoFile = [](bool enable) -> void { return answer<void>("enableVideoFile", enable); };
    t.setLocalCaptureAngle = [](int angle) -> int64_t { return answer<int64_t>("setLocalCaptureAngle", angle); };
    t.setRenderAngle = [](const CppCanvas &canvas, int angle) -> int64_t { return answer<int64_t>("setRenderAngle", canvas, angle); };
    t.setRenderEffect = [](const CppCanvas &canvas, int64_t type, const WexoText &json) -> int64_t { return answer<int64_t>("setRenderEffect", canvas, type, json); };
    t.setRenderMirror = [](const CppCanvas &canvas, int64_t mirror) -> int64_t { return answer<int64_t>("setRenderMirror", canvas, mirror); };
    t.takeOnceSnapshot = [](const CppCanvas &canvas, int width, int heigh, const WexoText &path) -> int64_t { return answer<int64_t>("takeOnceSnapshot", canvas, width, heigh, path); };
    t.freezeRenderEffect = [](const CppCanvas &canvas, bool enable) -> int64_t { return answer<int64_t>("freezeRenderEffect", canvas, enable); };
    return t;
}

WexoObjcCoreParticipant makeParticipant()
{
    WexoObjcCoreParticipant t;
    t.initWithSelf = [](bool isSelf, const std::shared_ptr<Channel> &channel, const std::shared_ptr<Device> &device) -> CppParticipant { return answer<CppParticipant>("initWithSelf", isSelf, channel, device); };
    t.startVideo = [](Participant *p, int64_t renderType, int64_t pictureSize) -> CppCanvas { return answer<CppCanvas>("startVideo", p, renderType, pictureSize); };
    t.stopVideo = [](Participant *p) -> void { return answer<void>("stopVideo", p); };
    t.toString = [](const Participant *p) -> std::string { return answer<std::string>("toString", p); };
    return t;
}

WexoObjcCoreChannel makeChannel()
{
    WexoObjcCoreChannel t;
    t.initWithToken = [](const WexoText &token, const WexoText &uid, const WexoText &channelId, const std::shared_ptr<api::WexoEngine> &engine, const std::shared_ptr<Device> &device) -> std::shared_ptr<Channel> { return answer<std::shared_ptr<Channel>>("initWithToken", token, uid, channelId, engine, device); };
    t.destroy = []() -> void { return answer<void>("destroy"); };
    t.rtcEngine = [](Channel *c) -> std::shared_ptr<api::WexoEngine> { return answer<std::shared_ptr<api::WexoEngine>>("rtcEngine", c); };
    t.participants = [](Channel *c) -> std::vector<CppParticipant> { return answer<std::vector<CppParticipant>>("participants", c); };
    t.joinChannel = [](Channel *c, const std::shared_ptr<api::WexoChannelConfig> &config) -> int64_t { return answer<int64_t>("joinChannel", c, config); };
    t.leaveChannel = [](Channel *c) -> int64_t { return answer<int64_t>("leaveChannel", c); };
    t.sendMessage = [](Channel *c, const WexoText &content, const WexoText &toUserId) -> int64_t { return answer<int64_t>("sendMessage", c, content, toUserId); };
    t.publishAudioStream = [](Channel *c, bool publish) -> int64_t { return answer<int64_t>("publishAudioStream", c, publish); };
    t.publishVideoStream = [](Channel *c, bool publish) -> int64_t { return answer<int64_t>("publishVideoStream", c, publish); };
    t.muteLocalAudioStream = [](Channel *c, bool mute) -> int64_t { return answer<int64_t>("muteLocalAudioStream", c, mute); };
    t.enableAudioOutput = [](Channel *c, bool enable) -> int64_t { return answer<int64_t>("enableAudioOutput", c, enable); };
    t.requestVideo = [](Channel *c, const CppParticipant &p, int64_t pictureSize) -> int64_t { return answer<int64_t>("requestVideo", c, p, pictureSize); };
    t.requestScreenVideo = [](Channel *c, const WexoText &renderId, int64_t pictureSize) -> bool { return answer<bool>("requestScreenVideo", c, renderId, pictureSize); };
    t.enableSelfVideoRatio = [](Channel *c, bool enable, float ratio) -> void { return answer<void>("enableSelfVideoRatio", c, enable, ratio); };
    t.subscribeParticipantAudio = [](Channel *c, const CppParticipant &p, bool subscribe) -> int64_t { return answer<int64_t>("subscribeParticipantAudio", c, p, subscribe); };
    t.getStatistics = [](Channel *c) -> std::string { return answer<std::string>("getStatistics", c); };
    t.getParticipant = [](Channel *c, const WexoText &userId) -> CppParticipant { return answer<CppParticipant>("getParticipant", c, userId); };
    t.getSelfUser = [](Channel *c) -> api::UserInfo { return answer<api::UserInfo>("getSelfUser", c); };
    t.getUserInfo = [](const CppParticipant &p) -> api::UserInfo { return answer<api::UserInfo>("getUserInfo", p); };
    t.setState = [](Channel *c, int64_t state, bool async) -> void { return answer<void>("setState", c, state, async); };
    t.enableScreenShareGroup = [](Channel *c, bool enable, const WexoText &appGroupId, const WexoText &extension) -> int64_t { return answer<int64_t>("enableScreenShareGroup", c, enable, appGroupId, extension); };
    t.enableScreenShareParam = [](Channel *c, bool enable, const std::shared_ptr<api::ScreenShareParam> &param) -> int64_t { return answer<int64_t>("enableScreenShareParam", c, enable, param); };
    t.screenShare = [](Channel *c, bool on) -> int64_t { return answer<int64_t>("screenShare", c, on); };
    t.setUseExternalScreenCaptureControl = [](Channel *c, bool external) -> void { return answer<void>("setUseExternalScreenCaptureControl", c, external); };
    t.onBroadcastBegin = [](Channel *c) -> void { return answer<void>("onBroadcastBegin", c); };
    t.onBroadcastClosed = [](Channel *c) -> void { return answer<void>("onBroadcastClosed", c); };
    t.startScreenShareVideo = [](Channel *c, int64_t renderType, int64_t pictureSize) -> CppCanvas { return answer<CppCanvas>("startScreenShareVideo", c, renderType, pictureSize); };
    t.stopScreenShareVideo = [](Channel *c) -> void { return answer<void>("stopScreenShareVideo", c); };
    return t;
}

WexoObjcCoreParams makeParams()
{
    WexoObjcCoreParams t;
    t.isEmpty = [](const std::string &text) -> bool { return answer<bool>("isEmpty", text); };
    return t;
}

WexoObjcCoreZez makeZez()
{
    WexoObjcCoreZez t;
    t.initialize = []() -> api::WexoResult { return answer<api::WexoResult>("initialize"); };
    t.addCallback = [](const CppZezCallback &callback) -> void { return answer<void>("addCallback", callback); };
    t.removeCallback = [](const CppZezCallback &callback) -> void { return answer<void>("removeCallback", callback); };
    t.dealCamera = [](const api::WexoCameraParam &p) -> api::WexoResult { return answer<api::WexoResult>("dealCamera", p); };
    t.dealAudio = [](const api::WexoAudioParam &p) -> api::WexoResult { return answer<api::WexoResult>("dealAudio", p); };
    t.dealRender = [](const api::WexoVideoRenderParam &p) -> api::WexoResult { return answer<api::WexoResult>("dealRender", p); };
    t.videoMirror = [](const api::WexoVideoMirrorParam &p) -> api::WexoResult { return answer<api::WexoResult>("videoMirror", p); };
    t.videoSnapshot = [](const api::WexoSnapshotParam &p) -> api::WexoResult { return answer<api::WexoResult>("videoSnapshot", p); };
    t.videoFocus = [](const api::WexoVideoFocusParam &p) -> api::WexoResult { return answer<api::WexoResult>("videoFocus", p); };
    t.videoFreeze = [](const api::WexoVideoFreezeParam &p) -> api::WexoResult { return answer<api::WexoResult>("videoFreeze", p); };
    t.videoEffect = [](const api::WexoVideoEffectParam &p) -> api::WexoResult { return answer<api::WexoResult>("videoEffect", p); };
    t.getMinExposureCompensation = [](const WexoText &id) -> int { return answer<int>("getMinExposureCompensation", id); };
    t.getMaxExposureCompensation = [](const WexoText &id) -> int { return answer<int>("getMaxExposureCompensation", id); };
    t.setExposureCompensation = [](const WexoText &id, float value) -> int { return answer<int>("setExposureCompensation", id, value); };
    t.getCameraMaxZoom = [](const WexoText &id) -> float { return answer<float>("getCameraMaxZoom", id); };
    t.getCameraMinZoom = [](const WexoText &id) -> float { return answer<float>("getCameraMinZoom", id); };
    t.getCameraUpscaleThreshold = [](const WexoText &id) -> float { return answer<float>("getCameraUpscaleThreshold", id); };
    t.setZoom = [](const WexoText &id, float zoom) -> int { return answer<int>("setZoom", id, zoom); };
    t.isCameraFlashSupported = [](const WexoText &id) -> bool { return answer<bool>("isCameraFlashSupported", id); };
    t.enableFlash = [](const WexoText &id, bool enable) -> api::WexoResult { return answer<api::WexoResult>("enableFlash", id, enable); };
    t.getScreenCaptureWindowId = []() -> WexoText { return answer<WexoText>("getScreenCaptureWindowId"); };
    t.startScreenAppExtension = [](const WexoText &screenId, int framerate, const WexoText &appGroupId, const WexoText &extension) -> api::WexoResult { return answer<api::WexoResult>("startScreenAppExtension", screenId, framerate, appGroupId, extension); };
    t.stopScreenAppExtension = []() -> api::WexoResult { return answer<api::WexoResult>("stopScreenAppExtension"); };
    t.destroy = []() -> void { return answer<void>("destroy"); };
    t.translateAecType = [](int64_t type) -> int { return answer<int>("translateAecType", type); };
    t.translateAgcType = [](int64_t type) -> int { return answer<int>("translateAgcType", type); };
    t.translateMirrorType = [](int64_t type) -> int { return answer<int>("translateMirrorType", type); };
    t.translateEffectType = [](int64_t type) -> int { return answer<int>("translateEffectType", type); };
    t.mediaNotify = [](const char *name, const char *json) -> api::WexoMediaNotify { return answer<api::WexoMediaNotify>("mediaNotify", name, json); };
    return t;
}

WexoObjcCoreFacade makeFacade()
{
    WexoObjcCoreFacade t;
    t.joinChannel = [](const WexoText &channelId, const WexoText &uid, const WexoText &token, const CppChannelConfig &config) -> int64_t { return answer<int64_t>("joinChannel", channelId, uid, token, config); };
    t.leaveChannel = [](const WexoText &channelId) -> int64_t { return answer<int64_t>("leaveChannel", channelId); };
    t.publishAudioStream = [](const WexoText &channelId, bool publish) -> int64_t { return answer<int64_t>("publishAudioStream", channelId, publish); };
    t.publishLocalVideoStream = [](const WexoText &channelId, bool publish) -> int64_t { return answer<int64_t>("publishLocalVideoStream", channelId, publish); };
    t.muteLocalAudioStream = [](const WexoText &channelId, bool mute) -> int64_t { return answer<int64_t>("muteLocalAudioStream", channelId, mute); };
    t.muteLocalVideoStream = [](const WexoText &channelId, bool mute) -> int64_t { return answer<int64_t>("muteLocalVideoStream", channelId, mute); };
    t.playRemoteAudioStream = [](const WexoText &channelId, const WexoText &uid, bool play) -> int64_t { return answer<int64_t>("playRemoteAudioStream", channelId, uid, play); };
    t.playRemoteVideoStream = [](const WexoText &channelId, const WexoText &uid, bool play, int64_t pictureSize, int64_t renderType) -> CppCanvas { return answer<CppCanvas>("playRemoteVideoStream", channelId, uid, play, pictureSize, renderType); };
    t.enableAudioOutput = [](const WexoText &channelId, bool enable) -> int64_t { return answer<int64_t>("enableAudioOutput", channelId, enable); };
    t.sendMessage = [](const WexoText &channelId, const WexoText &content, const WexoText &toUserId) -> int64_t { return answer<int64_t>("sendMessage", channelId, content, toUserId); };
    t.startScreenShareVideo = [](const WexoText &channelId, int64_t renderType, int64_t pictureSize, bool play) -> CppCanvas { return answer<CppCanvas>("startScreenShareVideo", channelId, renderType, pictureSize, play); };
    t.enableScreenShareParam = [](const WexoText &channelId, bool enable, const CppShareParam &param) -> int64_t { return answer<int64_t>("enableScreenShareParam", channelId, enable, param); };
    t.enableScreenShareGroup = [](const WexoText &channelId, bool enable, const WexoText &appGroupId, const WexoText &extension) -> int64_t { return answer<int64_t>("enableScreenShareGroup", channelId, enable, appGroupId, extension); };
    t.getStatistics = [](const WexoText &channelId) -> WexoText { return answer<WexoText>("getStatistics", channelId); };
    t.setMediaConfig = [](const CppMediaConfig &config) -> int64_t { return answer<int64_t>("setMediaConfig", config); };
    t.getCamera = []() -> CppCamera { return answer<CppCamera>("getCamera"); };
    t.getAllCameras = []() -> api::WexoCameraList { return answer<api::WexoCameraList>("getAllCameras"); };
    t.switchCamera = [](const CppCamera &camera) -> int64_t { return answer<int64_t>("switchCamera", camera); };
    t.startLocalVideoDevice = [](const CppCamera &camera, int64_t renderType, bool play) -> CppCanvas { return answer<CppCanvas>("startLocalVideoDevice", camera, renderType, play); };
    t.enableSpeaker = [](bool enable) -> int64_t { return answer<int64_t>("enableSpeaker", enable); };
    t.getAudioRoute = []() -> WexoText { return answer<WexoText>("getAudioRoute"); };
    t.setCameraFocus = [](float x, float y) -> int64_t { return answer<int64_t>("setCameraFocus", x, y); };
    t.setCameraZoom = [](float zoom) -> int64_t { return answer<int64_t>("setCameraZoom", zoom); };
    t.getCameraMaxZoom = []() -> float { return answer<float>("getCameraMaxZoom"); };
    t.getCameraMinZoom = []() -> float { return answer<float>("getCameraMinZoom"); };
    t.isCameraTorchSupported = []() -> bool { return answer<bool>("isCameraTorchSupported"); };
    t.setCameraTorchOn = [](bool on) -> int64_t { return answer<int64_t>("setCameraTorchOn", on); };
    t.setCameraExposureLevel = [](int level) -> int64_t { return answer<int64_t>("setCameraExposureLevel", level); };
    t.getMinExposureCompensation = []() -> int { return answer<int>("getMinExposureCompensation"); };
    t.getMaxExposureCompensation = []() -> int { return answer<int>("getMaxExposureCompensation"); };
    return t;
}

WexoObjcCoreConfBridge makeConfBridge()
{
    WexoObjcCoreConfBridge t;
    t.queryConf = [](const api::WexoConfQueryParam *p) -> api::WexoResult { return answer<api::WexoResult>("queryConf", p); };
    t.joinConf = [](const api::WexoConfJoinParam *p) -> api::WexoResult { return answer<api::WexoResult>("joinConf", p); };
    t.joinConfEx = [](const api::WexoConfJoinExParam *p) -> api::WexoResult { return answer<api::WexoResult>("joinConfEx", p); };
    t.leaveConf = [](const api::WexoConfLeaveParam *p) -> api::WexoResult { return answer<api::WexoResult>("leaveConf", p); };
    t.confMedia = [](const api::WexoConfMediaParam *p) -> api::WexoResult { return answer<api::WexoResult>("confMedia", p); };
    t.confSetRole = [](int64_t confId, const WexoText &userId, int32_t maskRole, int32_t role, int32_t maskCustomRole, int32_t customRole) -> api::WexoResult { return answer<api::WexoResult>("confSetRole", confId, userId, maskRole, role, maskCustomRole, customRole); };
    t.confSetState = [](int64_t confId, const WexoText &userId, int32_t maskState, int32_t state, int32_t maskCustomState, int32_t customState) -> api::WexoResult { return answer<api::WexoResult>("confSetState", confId, userId, maskState, state, maskCustomState, customState); };
    t.confKick = [](int64_t confId, const WexoText &userId) -> api::WexoResult { return answer<api::WexoResult>("confKick", confId, userId); };
    t.getConfStatistics = [](const api::WexoConfStatisticsParam *p) -> api::WexoResult { return answer<api::WexoResult>("getConfStatistics", p); };
    t.sendConfMessage = [](const api::WexoConfMessageParam *p) -> api::WexoResult { return answer<api::WexoResult>("sendConfMessage", p); };
    t.confInviteSipUser = [](const api::WexoConfInviteSipUserParam *p) -> api::WexoResult { return answer<api::WexoResult>("confInviteSipUser", p); };
    t.confSendCmd = [](api::WexoConfCmdParam *p) -> api::WexoResult { return answer<api::WexoResult>("confSendCmd", p); };
    t.confUpdateCustomProperty = [](const api::WexoConfCustomPropertyParam *p) -> api::WexoResult { return answer<api::WexoResult>("confUpdateCustomProperty", p); };
    t.userIdToUserUri = [](const std::string &userId) -> std::string { return answer<std::string>("userIdToUserUri", userId); };
    t.genCookie = []() -> int { return answer<int>("genCookie"); };
    t.beforeCliStart = [](bool statisticsEnabled) -> void { return answer<void>("beforeCliStart", statisticsEnabled); };
    t.afterCliStart = []() -> void { return answer<void>("afterCliStart"); };
    return t;
}

} // namespace

const WexoObjcCoreCanvas &objcCoreDoubleCanvas()
{
    static const WexoObjcCoreCanvas table = makeCanvas();
    return table;
}

const WexoObjcCoreMediaDevice &objcCoreDoubleMediaDevice()
{
    static const WexoObjcCoreMediaDevice table = makeMediaDevice();
    return table;
}

const WexoObjcCoreScreenSharing &objcCoreDoubleScreenSharing()
{
    static const WexoObjcCoreScreenSharing table = makeScreenSharing();
    return table;
}

const WexoObjcCoreAdvanced &objcCoreDoubleAdvanced()
{
    static const WexoObjcCoreAdvanced table = makeAdvanced();
    return table;
}

const WexoObjcCoreParticipant &objcCoreDoubleParticipant()
{
    static const WexoObjcCoreParticipant table = makeParticipant();
    return table;
}

const WexoObjcCoreChannel &objcCoreDoubleChannel()
{
    static const WexoObjcCoreChannel table = makeChannel();
    return table;
}

const WexoObjcCoreParams &objcCoreDoubleParams()
{
    static const WexoObjcCoreParams table = makeParams();
    return table;
}

const WexoObjcCoreZez &objcCoreDoubleZez()
{
    static const WexoObjcCoreZez table = makeZez();
    return table;
}

const WexoObjcCoreFacade &objcCoreDoubleFacade()
{
    static const WexoObjcCoreFacade table = makeFacade();
    return table;
}

const WexoObjcCoreConfBridge &objcCoreDoubleConfBridge()
{
    static const WexoObjcCoreConfBridge table = makeConfBridge();
    return table;
}

} // namespace wexo::test
