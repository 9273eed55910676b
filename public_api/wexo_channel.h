// WexoChannel: the app's membership in one conference room. It turns the
// app's requests (join, leave, media, messages, video requests, screen
// sharing) into parameter objects for the conference bridge, keeps the
// channel's state (idle, joining, joined), its participants, the local user's
// own participant and a ChannelInfo summary, starts the local media on
// entering joined and stops what is the channel's on returning to idle. Every
// change is reported through the engine's notify methods (posted to the main
// queue); the channel has no listeners of its own.
//
// One channel object per process (initWithToken answers the existing one);
// destroy releases it after a failed join or a leave.
//
// Threads: app calls from any thread and the engine's routing. Each method
// holds the engine's recursive mutex (a channel made without an engine holds
// a mutex of its own), which also covers the participant list; the routing
// takes the same mutex, so a method may call back into the engine.
#pragma once

#include "public_api/wexo_api.h"
#include "public_api/wexo_channel_participant.h"
#include "public_api/wexo_params.h"
#include "public_api/wexo_screen_sharing.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace wexo::api {

class WexoEngine;
class WexoMediaDevice;
class WexoVideoCanvas;
class ZizMediaChannelEngine;

// The channel's summary handed to the app's onChannelUpdate.
struct WEXO_API ChannelInfo {
    bool muteLocalAudioStream = false;
    bool muteLocalVideoStream = false;
    bool audioOutput = true;
    WexoText screenUserId;
};

class WEXO_API WexoChannel : public WexoScreenSharingCallback, public std::enable_shared_from_this<WexoChannel> {
public:
    static constexpr const char *kTag = "WexoChannel"; // of the log lines
    enum : int64_t { kIdle = 0, kJoining = 1, kJoined = 2 };

    // The process's channel: the existing one unchanged when there is one, else a new
    // one of these ids (nil for a nil engine). Registered with the device's
    // screen-sharing manager for the broadcast's begin and end.
    static std::shared_ptr<WexoChannel> initWithToken(const WexoText &token, const WexoText &uid,
                                                      const WexoText &channelId,
                                                      const std::shared_ptr<WexoEngine> &rtcEngine,
                                                      const std::shared_ptr<WexoMediaDevice> &mediaDevice);
    // The process's channel, nil when none.
    static std::shared_ptr<WexoChannel> shared();
    // Releases the process's channel (nothing without one).
    static void destroy();

    // A channel of its own, not the process's and without an engine (tests of the
    // participants and the bridge's requests).
    static std::shared_ptr<WexoChannel> make(const WexoText &token, const WexoText &uid, const WexoText &channelId,
                                             const std::shared_ptr<WexoMediaDevice> &device);

    ~WexoChannel() override;

    // The bridge the requests go to (the shared one unless a test gives its own).
    void setBridge(ZizMediaChannelEngine *bridge) { bridge_ = bridge; }
    ZizMediaChannelEngine &bridge() const;
    // The engine's recursive mutex (or the channel's own) held: channel state and participants.
    struct Lock {
        std::shared_ptr<WexoEngine> engine; // kept alive while its mutex is held
        std::unique_lock<std::recursive_mutex> lock;
    };
    Lock lock() const;

    // Result codes: 0 done, 2 invalid argument, 3 not joined, 7 failed, wrong state or
    // a needed object missing.
    // 0, or 7 (not idle, or the join call failed: then onSelfJoined NO with reason 7
    // and the channel is released). nil: the default configuration.
    int64_t joinChannel(const std::shared_ptr<WexoChannelConfig> &config);
    // 0 when the leave was sent (the state follows the leave report), 7 idle or failed.
    int64_t leaveChannel();
    // Content to the user (nil or empty: the whole room).
    int64_t sendMessage(const WexoText &content, const WexoText &toUserId);
    int64_t publishAudioStream(bool publish);
    int64_t publishVideoStream(bool publish);
    int64_t muteLocalAudioStream(bool mute);
    // While not joined the flag is kept (7) and applied at the join.
    int64_t enableAudioOutput(bool enable);

    // 0 done, 3 not joined, 7 the member sends no video or the call failed. Sizes 1 to 4
    // ask for 256 × size wide, 9/16 of that high; any other size for 0 × 0 (stop).
    int64_t requestVideo(WexoChannelParticipant &participant, int64_t pictureSize);
    int64_t requestVideo(const std::shared_ptr<WexoChannelParticipant> &participant, int64_t pictureSize);
    bool requestScreenVideo(const WexoText &renderId, int64_t pictureSize);
    void enableSelfVideoRatio(bool enable, float ratio);
    int64_t subscribeParticipantAudio(const std::shared_ptr<WexoChannelParticipant> &participant, bool subscribe);
    // The conference's statistics (JSON text), "" when not joined.
    std::string getStatistics();

    // Screen sharing of the local device: by the broadcast extension (OS 12 on, not
    // 13.0) or in the app; announced at once, or at the broadcast's begin.
    int64_t enableScreenShare(bool enable, const WexoText &appGroupId, const WexoText &preferredExtension);
    // The in-app capture of the shared window with its bitrate, frame rate and resolution.
    int64_t enableScreenShare(bool enable, const std::shared_ptr<ScreenShareParam> &param);
    // Announces (or ends) the own screen share; a failed announcement stops the capture.
    int64_t screenShare(bool on);
    // The app starts and stops the screen capture itself.
    void setUseExternalScreenCaptureControl(bool external);
    bool useExternalScreenCaptureControl() const { return useExternalScreenCaptureControl_; }
    // WexoScreenSharingCallback.
    void onBroadcastBegin() override;
    void onBroadcastClosed() override;

    // The canvas of the shared screen (the own capture, or the sharing member's video).
    std::shared_ptr<WexoVideoCanvas> startScreenShareVideo(int64_t renderType, int64_t pictureSize);
    void stopScreenShareVideo();

    // The state machine: the new state stored, entering idle or joined acted on, the
    // engine told (async: through the main queue). The same state: nothing.
    void setState(int64_t newState, bool async);
    void doWhenJoin();
    void doWhenIdle();
    // The own video's capture source (the video file or the camera) bound to the conference.
    void bindCameraIfNeed();

    // The list in step with the member notifications; each takes a member record's
    // fields (user id, URI, display name, state, role) and answers the participant
    // concerned (nil: none).
    // Join OK: a member of type 3 (the delivery member) becomes deliveryUri; every
    // other one a participant with netStatus 3, the local user's (uid) selfParticipant.
    std::shared_ptr<WexoChannelParticipant> addJoinedMember(const WexoText &userId, const WexoText &uri,
                                                            const WexoText &displayName, int32_t state, int32_t role);
    // Member added: a new participant (netStatus 0), or the listed one of that user id updated.
    std::shared_ptr<WexoChannelParticipant> addMember(const WexoText &userId, const WexoText &uri,
                                                      const WexoText &displayName, int32_t state, int32_t role);
    // Member removed: taken out of the list, its canvas stopped.
    std::shared_ptr<WexoChannelParticipant> removeMember(const WexoText &userId);
    // Member changed: display name, audio, video and type; the render id stays.
    std::shared_ptr<WexoChannelParticipant> updateMember(const WexoText &userId, const WexoText &displayName,
                                                         int32_t state, int32_t role);

    // The same from a member record (WexoConfPartp) or a change event (WexoConfParticipantChanged).
    template <typename M>
        requires requires(const M &m) { m.userId; m.uri; m.displayName; m.state + m.role; }
    std::shared_ptr<WexoChannelParticipant> addJoinedMember(const M &m)
    {
        return addJoinedMember(m.userId, m.uri, m.displayName, m.state, m.role);
    }
    template <typename M>
        requires requires(const M &m) { m.userId; m.uri; m.displayName; m.state + m.role; }
    std::shared_ptr<WexoChannelParticipant> addMember(const M &m)
    {
        return addMember(m.userId, m.uri, m.displayName, m.state, m.role);
    }
    template <typename M>
        requires requires(const M &m) { m.userId; m.uri; }
    std::shared_ptr<WexoChannelParticipant> removeMember(const M &m)
    {
        return removeMember(m.userId);
    }
    template <typename M>
        requires requires(const M &m) { m.userId; m.displayName; m.state + m.role; }
    std::shared_ptr<WexoChannelParticipant> updateMember(const M &m)
    {
        return updateMember(m.userId, m.displayName, m.state, m.role);
    }

    std::vector<std::shared_ptr<WexoChannelParticipant>> &getParticipants() { return participants; }
    // The first participant of that user id, or nil.
    std::shared_ptr<WexoChannelParticipant> getParticipant(const std::string &userId) const;
    std::shared_ptr<WexoChannelParticipant> getParticipant(const WexoText &userId) const;
    std::shared_ptr<WexoChannelParticipant> getParticipant(const char *userId) const
    {
        return userId ? getParticipant(std::string(userId)) : nullptr;
    }
    UserInfo getSelfUser() const;
    static UserInfo getUserInfo(const WexoChannelParticipant &participant) { return participant.userInfo(); }
    static UserInfo getUserInfo(const std::shared_ptr<WexoChannelParticipant> &participant);

    std::shared_ptr<WexoEngine> rtcEngine() const { return rtcEngine_.lock(); }

    WexoText uid;
    WexoText channelId;
    WexoText token;       // "" when idle
    int64_t confId = 0;
    int64_t channelNumber = -1;
    WexoText sessionId;   // "" when idle
    WexoText title;
    WexoText channelUri;  // "" when idle
    std::string deliveryUri;
    int64_t state = kIdle;
    std::vector<std::shared_ptr<WexoChannelParticipant>> participants;
    std::shared_ptr<WexoChannelParticipant> selfParticipant;
    WexoText screenUserId;   // "" when idle
    WexoText screenRenderId; // "" when idle
    int64_t maxResolution = 0;
    bool volumeChangeNotify = false;
    bool audioOutput = false; // the flag of an enableAudioOutput made while not joined
    std::shared_ptr<ChannelInfo> channelInfo;
    std::shared_ptr<WexoMediaDevice> mediaDevice;

private:
    WexoChannel();
    // The reports through the engine (posted to the main queue).
    void reportUserUpdate(const std::shared_ptr<WexoChannelParticipant> &participant);
    void reportChannelUpdate();
    void reportStateChange(int64_t newState, int64_t oldState, bool async);
    // A join call that failed: the app hears onSelfJoined NO, 7.
    void reportJoinCallFailed();
    bool screenSharedBySelf() const;
    int64_t mediaRequest(int64_t type, bool on, WexoConfMediaParam *param = nullptr);
    // A request for the own member's media with the "<name> ..." refusals: nothing when it
    // went through, else the result (not joined, no own participant, the call failed).
    std::optional<int64_t> ownMedia(const char *name, int64_t type, bool on, int64_t notJoined, int64_t noSelf,
                                    int64_t failed);

    ZizMediaChannelEngine *bridge_ = nullptr;
    std::weak_ptr<WexoEngine> rtcEngine_;
    mutable std::recursive_mutex ownMutex_;
    bool audioOutputPending_ = false; // audioOutput was set while not joined
    bool useExternalScreenCaptureControl_ = false;
    bool screenShareFlag_ = false;
    std::shared_ptr<WexoVideoCanvas> screenShareCanvas_;
    int64_t screenSharePictureSize_ = 0;
};

} // namespace wexo::api
