// WexoEngine: the app's entry into the system. createEngine makes the one
// engine of the process, turns the app's configuration into the client's
// initialisation (ZizEngine), and then brings up the media framework bridge,
// the network monitor, the media device and the channel table before it
// registers the app's handler. The engine receives the client's
// notifications, the framework's events and the network changes.
//
// Also: the "WexoSDK" log lines of the app (info, error, debug) and the log
// upload, the SDK's version texts.
//
// Threads: creation and destruction are meant for the main thread (the main
// queue of platform/mainqueue); the process's engine reference is kept under
// a lock of its own, and the handler list under the engine's.
#pragma once

#include "public_api/wexo_api.h"
#include "public_api/wexo_media_device.h"
#include "public_api/wexo_net.h"
#include "public_api/wexo_params.h"
#include "public_api/wexo_screen_sharing.h"
#include "public_api/zez_engine.h"
#include "public_api/ziz_engine.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wexo::platform {
struct Notification;
}

namespace wexo::api {

class WexoAdvanced;
class WexoAudioFrameCallback;
class WexoVideoFrameCallback;
class WexoChannel;
class WexoChannelParticipant;
class WexoVideoCanvas;
struct ChannelInfo; // public_api/wexo_channel.h
struct ScreenShareParam;
struct UserInfo;    // public_api/wexo_channel_participant.h

// The app's event handler: optional methods, each with its implemented bit.
// Channel states: 0 idle, 1 joining, 2 joined.
class WEXO_API WexoEventHandler {
public:
    enum : uint32_t {
        kOnClientInitResult = 1u << 0,
        kOnSelfJoined = 1u << 1,
        kOnSelfLeft = 1u << 2,
        kOnSelfJoinStateChange = 1u << 3,
        kOnChannelUpdate = 1u << 4,
        kOnOtherJoined = 1u << 5,
        kOnOtherLeft = 1u << 6,
        kOnUserUpdate = 1u << 7,
        kOnMessageReceived = 1u << 8,
        kOnVolumeChange = 1u << 9,
        kOnCameraUpdate = 1u << 10,
        kOnAudioOutputTypeChange = 1u << 11,
        kOnRenderReceived = 1u << 12,
        kOnRenderStart = 1u << 13,
        kOnVideoError = 1u << 14,
        kOnScreenCaptureStart = 1u << 15,
        kOnScreenCaptureStop = 1u << 16,
    };
    explicit WexoEventHandler(uint32_t implemented) : implemented_(implemented) {}
    virtual ~WexoEventHandler() = default;
    uint32_t implemented() const { return implemented_; }
    // Whether provisioning of the device account succeeded.
    virtual void onClientInitResult(bool result);
    // The join's outcome: reason 0 on success, else the translated conference reason (7: the call failed).
    virtual void onSelfJoined(const WexoText &channelId, bool result, int64_t reason, const UserInfo &userInfo);
    virtual void onSelfLeft(const WexoText &channelId, int64_t reason);
    virtual void onSelfJoinStateChange(const WexoText &channelId, int64_t state, int64_t oldState);
    virtual void onChannelUpdate(const WexoText &channelId, const ChannelInfo &channelInfo);
    virtual void onOtherJoined(const WexoText &channelId, const UserInfo &userInfo);
    virtual void onOtherLeft(const WexoText &channelId, const UserInfo &userInfo);
    virtual void onUserUpdate(const WexoText &channelId, const UserInfo &userInfo);
    virtual void onMessageReceived(const WexoText &channelId, const WexoText &fromUserId, const WexoText &content);
    // The member's speaking level 0 to 4.
    virtual void onVolumeChange(const WexoText &channelId, const WexoText &uid, int64_t volume);
    // Device and media events.
    virtual void onCameraUpdate();
    virtual void onAudioOutputTypeChange(const std::string &type);
    virtual void onRenderReceived(const std::shared_ptr<WexoVideoCanvas> &canvas);
    virtual void onRenderStart(const std::shared_ptr<WexoVideoCanvas> &canvas);
    virtual void onVideoError(const std::shared_ptr<WexoVideoCanvas> &canvas);
    virtual void onScreenCaptureStart();
    virtual void onScreenCaptureStop();

private:
    const uint32_t implemented_;
};

// The app-facing configuration; its defaults are those of a new one.
struct WEXO_API WexoEngineConfig {
    WexoEngineConfig();
    // The defaults, then the folders and server of `given` where not empty, its level and switch.
    static std::shared_ptr<WexoEngineConfig> dealEmptyParam(const WexoEngineConfig &given);

    WexoText sdkInfoDir;    // <Documents>/KorvaneCloud
    WexoText sdkLogDir;     // sdkInfoDir + "/log"
    WexoText serverAddress; // "http:<entry host>:8080"
    int64_t sdkLogLevel = 2;
    bool isEncrypt = false;
};

class WEXO_API WexoEngine : public std::enable_shared_from_this<WexoEngine>,
                            public ZizEngineCallback,
                            public ZezEngineCallback,
                            public WexoNetListener,
                            public WexoMediaDeviceEngine,
                            public WexoScreenSharingCallback {
public:
    // The one engine (the existing one when there is one); nil for a nil app id or handler,
    // a folder that cannot be made, or a client that does not initialise.
    static std::shared_ptr<WexoEngine> createEngine(const WexoText &appId,
                                                    const std::shared_ptr<WexoEventHandler> &handler,
                                                    const std::shared_ptr<WexoEngineConfig> &config);
    // Tears the engine down; nothing without one.
    static void destroy();
    // The process's engine, nil when none.
    static std::shared_ptr<WexoEngine> shared();

    static std::string getSdkVersion();
    static std::string getVersionInfo();
    // <main bundle>/Frameworks/<name>.framework/<name>
    static std::string findNativeLibraryPath(const std::string &name);

    // "WexoLog<Level>-<version>:<tag> <message>" into the client log.
    static void info(const char *tag, const char *format, ...) __attribute__((format(printf, 2, 3)));
    static void error(const char *tag, const char *format, ...) __attribute__((format(printf, 2, 3)));
    static void debug(const char *tag, const char *format, ...) __attribute__((format(printf, 2, 3)));
    // 0 when the log commit was accepted, else 7.
    static int64_t uploadLog(const WexoText &memo);

    // ---- facade for apps (wexo_engine_facade.cpp) ----
    // The app's calls on channels and devices: each finds its target in the one
    // engine (a channel of rtcChannels by its id, a participant of it by user id,
    // or the media device) and forwards; only the join makes anything. Codes: 0
    // done, 2 invalid argument, 7 failed or no such channel (nil for the canvas
    // and statistics methods), 101 the channel id is already in the table; the
    // channel's and the device's own codes are passed through. Lines under the
    // tag "WexoEngine". Threads: any; a channel's look-up and the call it leads to
    // (for the join, its call and its entry in the table) hold mutex(), as the
    // routing does; the device methods as the device takes them (one thread at a time).

    // 2 for an empty channel id (first) or user id, 101 for a known channel id, 7 when
    // the channel's join fails or the process's channel is another room's or user's
    // (the table unchanged), 0 with the channel in the table.
    static int64_t joinChannel(const WexoText &channelId, const WexoText &uid, const WexoText &token,
                               const std::shared_ptr<WexoChannelConfig> &channelConfig);
    static int64_t leaveChannel(const WexoText &channelId);
    static int64_t publishAudioStream(const WexoText &channelId, bool publish);
    static int64_t publishLocalVideoStream(const WexoText &channelId, bool publish);
    static int64_t muteLocalAudioStream(const WexoText &channelId, bool mute);
    // Publishes the video when not muted.
    static int64_t muteLocalVideoStream(const WexoText &channelId, bool mute);
    static int64_t playRemoteAudioStream(const WexoText &channelId, const WexoText &uid, bool play);
    // play: the participant's canvas at that size; else its video stopped and nil.
    static WexoCanvas playRemoteVideoStream(const WexoText &channelId, const WexoText &uid, bool play,
                                            int64_t pictureSize, int64_t renderType);
    static int64_t enableAudioOutput(const WexoText &channelId, bool enable);
    static int64_t sendMessage(const WexoText &channelId, const WexoText &content, const WexoText &toUserId);
    static WexoCanvas startScreenShareVideo(const WexoText &channelId, int64_t renderType, int64_t pictureSize,
                                            bool play);
    static int64_t enableScreenShare(const WexoText &channelId, bool enable,
                                     const std::shared_ptr<ScreenShareParam> &screenShareParam);
    static int64_t enableScreenShare(const WexoText &channelId, bool enable, const WexoText &appGroupId,
                                     const WexoText &preferredExtension);
    // The channel's statistics JSON ("" while not joined); nil for no such channel.
    static WexoText getStatistics(const WexoText &channelId);

    // The media device's operations; without a device the code ones answer 7.
    // nil: 7; else kept as the engine's mediaConfig and given to the device, 0.
    static int64_t setMediaConfig(const std::shared_ptr<WexoMediaConfig> &mediaConfig);
    static std::shared_ptr<WexoMediaDeviceCamera> getCamera();
    static WexoCameraList getAllCameras();
    static int64_t switchCamera(const std::shared_ptr<WexoMediaDeviceCamera> &camera);
    // play: the camera's canvas (the camera argument unused); else the camera's canvas
    // stopped with the camera, and that canvas (nil when it had none).
    static WexoCanvas startLocalVideoDevice(const std::shared_ptr<WexoMediaDeviceCamera> &camera,
                                            int64_t renderType, bool play);
    static int64_t enableSpeaker(bool enable);
    static WexoText getAudioRoute();
    // Focus of the current camera's canvas.
    static int64_t setCameraFocus(float xPercent, float yPercent);
    static int64_t setCameraZoom(float zoom);
    static float getCameraMaxZoom();
    static float getCameraMinZoom();
    static bool isCameraTorchSupported();
    static int64_t setCameraTorchOn(bool on);
    static int64_t setCameraExposureLevel(int level);
    static int getMinExposureCompensation();
    static int getMaxExposureCompensation();
    // ---- end of the facade ----

    WexoEngine();
    ~WexoEngine() override;

    void addCallback(const std::shared_ptr<WexoEventHandler> &handler);
    void removeCallback(const std::shared_ptr<WexoEventHandler> &handler);
    std::vector<std::shared_ptr<WexoEventHandler>> callbacks() const;

    void setConfig(const std::shared_ptr<WexoEngineConfig> &config);
    std::shared_ptr<WexoEngineConfig> config() const;
    void setAppkey(const WexoText &appkey);
    WexoText appkey() const;
    // The monitor's view: whether there is a network and its type; the signed-in user id.
    bool hasNet() const;
    int64_t netType() const;
    WexoText serverUid() const;

    int64_t statusBarOrientation = 1;
    bool volumeChangeNotify = false;
    int timeout = 0;
    // channel id -> channel; under mutex().
    std::map<std::string, std::shared_ptr<WexoChannel>> rtcChannels;
    std::shared_ptr<WexoMediaDevice> mediaDevice;
    std::shared_ptr<WexoAdvanced> advanced;
    std::shared_ptr<WexoMediaConfig> mediaConfig;

    // Covers the channel table, the channels and their participants: the routing holds it
    // while it handles a notification, channel methods called from other threads take it.
    // Recursive: handlers called under it may call channel methods.
    std::recursive_mutex &mutex() const { return channelMu_; }

    // ZizEngineCallback: the client's notifications (provisioning and conference routing).
    void onNotify(const std::string &name, int cookie, const std::string &info) override;
    // ZezEngineCallback: the media framework's events.
    void onZezNotify(const char *name, int cookie, const char *info) override;
    // WexoNetListener: the monitor's type changes, handed to the client in its numbering.
    void onNetChange(int64_t newNetType, int64_t oldNetType) override;
    // WexoMediaDeviceEngine.
    void notifyCameraUpdate(bool async) override;
    void notifyScreenCaptureStop(bool async) override;

    // ---- device, media and screen events, frame observers (wexo_engine_events.cpp) ----
    // The app's frame observers, kept weakly; nil stops the frames. An unregistration returns
    // after the deliveries in flight (made from inside a delivery, the framework's entries go on
    // the main queue, the frames stop at once).
    void registerAudioFrameCallback(const std::shared_ptr<WexoAudioFrameCallback> &callback);
    void registerVideoFrameCallback(const std::shared_ptr<WexoVideoFrameCallback> &callback);
    std::shared_ptr<WexoAudioFrameCallback> audioFrameCallback() const;
    std::shared_ptr<WexoVideoFrameCallback> videoFrameCallback() const;
    // WexoScreenSharingCallback: the broadcast extension started, ended (one stop per start).
    void onBroadcastBegin() override;
    void onBroadcastClosed() override;
    // The application observers (route change, device orientation, status bar).
    void audioSessionRouteChange(const platform::Notification &notification);
    void deviceOrientationChanged(const platform::Notification &notification);
    void statusBarOrientationChanged(const platform::Notification &notification);
    // Re-applies the wanted speaker state when the system moved the audio to the receiver.
    void changeAudioOut();
    // Made at creation, undone by destroy (with the frame observers).
    void observeDevice();
    void stopObservingDevice();
    // ---- end of device events ----

    // The first channel of the table with that conference id, or nil.
    std::shared_ptr<WexoChannel> getConfChannel(int64_t confId);
    std::map<std::string, std::shared_ptr<WexoChannel>> &getConfChannels() { return rtcChannels; }

    // Value translations.
    // Monitor type 2 (cellular) -> 0, 1 (Wi-Fi) -> 256, else -2 (none).
    static int translateToZizNetType(int64_t netType);
    // 0, 1, 2 stay; anything else -> 3.
    static int translateToZizLogLevel(int64_t level);
    // Role bit 0x400 -> 1, else 0x200 -> 2, else 0x100 -> 3 (the delivery member), else 0.
    static int64_t translaterFromZizRole(int32_t role);
    static bool hasAudioFromZizRoleState(int32_t state);
    static bool hasVideoFromZizRoleState(int32_t state);
    // The conference's reasons as the app's.
    static int64_t translateFromZizReason(int32_t reason);
    // 0, 1, 2 (2 to 30), 3 (31 to 60), else 4.
    static int64_t translateFromZizVolumeStatus(int32_t volume);
    // 1 to 4 -> 256, 512, 768, 1024; else 0.
    static int translateToZizPictureSize(int64_t pictureSize);
    // 0, 1, 2 stay; anything else -> 2.
    static int translateToZizMax(int64_t maxResolution);

    // Reports to the app's handlers, each after its channel-state check; async YES runs the
    // check and the handlers on the main queue, NO at once on the calling thread.
    void notifyClientInitResult(bool result, bool async);
    void notifySelfJoin(const std::shared_ptr<WexoChannel> &channel, bool result, int64_t reason, bool async);
    void notifyLeave(const std::shared_ptr<WexoChannel> &channel, int64_t reason, bool async);
    void notifySelfJoinStateChange(const std::shared_ptr<WexoChannel> &channel, int64_t state, int64_t oldState,
                                   bool async);
    void notifyChannelUpdate(const std::shared_ptr<WexoChannel> &channel, bool async);
    void notifyOtherJoined(const std::shared_ptr<WexoChannel> &channel,
                           const std::shared_ptr<WexoChannelParticipant> &participant, bool async);
    void notifyOtherLeft(const std::shared_ptr<WexoChannel> &channel,
                         const std::shared_ptr<WexoChannelParticipant> &participant, bool async);
    void notifyUserUpdate(const std::shared_ptr<WexoChannel> &channel,
                          const std::shared_ptr<WexoChannelParticipant> &participant, bool async);
    void notifyMessageReceived(const std::shared_ptr<WexoChannel> &channel, const WexoText &content,
                               const WexoText &fromUserId, bool async);
    void notifyVolumeChange(const std::shared_ptr<WexoChannel> &channel,
                            const std::shared_ptr<WexoChannelParticipant> &participant, bool async);

    // Device, media and screen reports (the device events).
    void notifyRenderReceived(const WexoText &renderId, bool async);
    void notifyRenderStart(const WexoText &renderId, bool async);
    void notifyVideoError(const WexoText &renderId, bool async);
    void notifyAudioOutputTypeChange(const std::string &type, bool async);
    void notifyScreenCaptureStart(bool async);
    // Someone else shares now: the own window capture stops.
    void checkCloseScreenOrWindowCapture(const std::shared_ptr<WexoChannel> &channel);

private:
    enum class Member { Joined, Left, Update };
    // The conference routing's steps, under mutex().
    void fillJoin(const std::shared_ptr<WexoChannel> &channel, const struct WexoConfJoinOk &ok);
    void routeVolumes(const class WexoConfNotify &n);
    void routeScreenShare(const class WexoConfNotify &n);
    void routeMessage(const class WexoConfNotify &n);
    void notifyMember(const std::shared_ptr<WexoChannel> &channel,
                      const std::shared_ptr<WexoChannelParticipant> &participant, bool async, Member kind);
    // Whether the table holds this channel under its id; its entry removed.
    bool isListed(const std::shared_ptr<WexoChannel> &channel) const;
    void unlist(const std::shared_ptr<WexoChannel> &channel);
    // The table emptied and the process's channel released (at destroy).
    void destroyChannels();

    mutable std::mutex mu_;
    mutable std::recursive_mutex channelMu_;
    std::vector<std::shared_ptr<WexoEventHandler>> handlers_;
    std::shared_ptr<WexoEngineConfig> config_;
    WexoText appkey_;
};

} // namespace wexo::api
