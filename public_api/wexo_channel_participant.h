// WexoChannelParticipant: one member of a channel's room, the local user
// included, as the conference notifications describe it; it starts and stops
// the canvas that shows its member and asks the channel for that member's
// video at a picture size (once per size change, never for the local user).
// UserInfo: the snapshot of a participant handed to the app's callbacks.
//
// The channel's list owns its participants; a participant refers to its
// channel weakly, so the list and the channel never keep each other alive.
// Threads: the engine's notification thread and the app's calls, serialised
// by them; no lock.
#pragma once

#include "public_api/wexo_api.h"
#include "public_api/wexo_params.h"

#include <cstdint>
#include <memory>
#include <string>

namespace wexo::api {

class WexoChannel;
class WexoMediaDevice;
class WexoVideoCanvas;

struct WEXO_API UserInfo {
    WexoText uid;
    bool publishLocalAudio = false;
    bool publishLocalVideo = false;
    int32_t pictureSize = 0;
    int32_t netStatus = 0;
};

class WEXO_API WexoChannelParticipant {
public:
    // The plain initialiser: every field 0, NO or nil (netStatus 0).
    WexoChannelParticipant() = default;
    // A participant of a join-ok list: netStatus 3.
    static std::shared_ptr<WexoChannelParticipant> initWithSelf(bool isSelf, const std::shared_ptr<WexoChannel> &channel,
                                                                const std::shared_ptr<WexoMediaDevice> &device);

    // The member type of role bits: 1 for 0x400, else 2 for 0x200, else 3 for 0x100 (the delivery member), else 0.
    static int64_t typeOfRole(int32_t role);
    static constexpr int32_t kStateAudio = 0x8, kStateVideo = 0x4;
    // The member's fields as a conference member record gives them: renderId the URI,
    // audio and video from the state bits, the type from the role.
    void setMember(const WexoText &userId, const WexoText &uri, const WexoText &displayName, int32_t state,
                   int32_t role);

    // The member's canvas (nil when it cannot be started); a video request for
    // another member when there was no canvas or the size changed.
    std::shared_ptr<WexoVideoCanvas> startVideo(int64_t renderType, int64_t pictureSize);
    // Stops and forgets the canvas; another member's video is asked at size 0.
    void stopVideo();
    // Stops and forgets the canvas without a request (the member has left).
    void closeCanvas();
    // The speaking level of a reported volume: 0, 1, 2 (2 to 30), 3 (31 to 60), else 4.
    static int64_t volumeLevel(int32_t volume);
    const std::shared_ptr<WexoVideoCanvas> &videoCanvas() const { return videoCanvas_; }

    // One "name:value" line per field, each ended by a line feed.
    std::string toString() const;
    UserInfo userInfo() const;

    void setType(int32_t type) { this->type = type; }
    void setNetStatus(int32_t status) { netStatus = status; }
    void setTalking(bool talking) { sipTalking = talking; }

    std::shared_ptr<WexoChannel> rtcChannel() const { return rtcChannel_.lock(); }
    void setRtcChannel(const std::shared_ptr<WexoChannel> &channel) { rtcChannel_ = channel; }

    WexoText userId;
    WexoText renderId; // the member's URI
    WexoText displayName;
    bool audio = false;
    bool video = false;
    int64_t type = 0;
    int64_t volumeStatus = 0;
    int64_t netStatus = 0;
    int64_t pictureSize = 0;
    bool sipTalking = false;
    bool isCreator = false;
    bool isSelf = false;
    bool audioSubscribe = false;
    int64_t lastUpdateTime = 0; // ms since 1970
    std::shared_ptr<WexoMediaDevice> mediaDevice;

private:
    std::weak_ptr<WexoChannel> rtcChannel_;
    std::shared_ptr<WexoVideoCanvas> videoCanvas_;
};

} // namespace wexo::api
