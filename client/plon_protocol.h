// The room protocol: the records of a room and its actors, the JSON requests
// to the room service, the readers of its replies and messages, and the
// notifications with long Plon* keys handed up to the application.
//
// Wire texts use short keys ("req", "rep", "psswrd" ...); notifications the
// application's keys ("PlonRoomTitle" ...). Every free text is escaped once,
// where it enters JSON: callers pass plain texts and records hold them plain.
// Nothing here keeps state.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "utils/plon/plon_json.h"

namespace protocol {

// Request kinds and notification events share these numbers.
enum RoomEvent : int32_t {
    kEventNone = 0,   // no request (chat, heartbeat)
    kEventError = 1,
    kEventJoin = 2,
    kEventLeave = 3,
    kEventActorsJoined = 4,
    kEventKick = 5,   // kick done; actors left
    kEventActor = 6,
    kEventChat = 7,
    kEventRoom = 8,
    kEventVolumes = 9,
    kEventFocus = 11,
    kEventNetwork = 12,
    kEventStats = 13,
    kEventDtmf = 14,
};

// Role bits of an actor.
constexpr uint32_t kRolePlayer = 2;
constexpr uint32_t kRoleSender = 4;
constexpr uint32_t kRoleOwner = 8;
constexpr uint32_t kRoleMergeFocus = 16;
constexpr uint32_t kRoleVideoAsScreen = 32;
// State bits of an actor.
constexpr uint32_t kStateVideoHidden = 1;
constexpr uint32_t kStateAudioMuted = 2;
constexpr uint32_t kStateVideoStarted = 4;
constexpr uint32_t kStateAudioStarted = 8;
// Room mode bit of P2P media.
constexpr uint32_t kModeP2P = 4;

struct RoomInfo {
    std::string title;      // plain
    std::string password;
    std::string screen;     // id of the actor sharing its screen
    std::string data;       // plain
    std::string audioKey;   // SRTP keys of the join reply
    std::string videoKey;
    std::string screenKey;
    uint32_t mode = 0;
    int32_t heartTimeout = 60;   // seconds of silence before the room is given up
    int32_t heartInterval = 20;  // idle seconds before a heartbeat

    // Empties title, password, screen and data only.
    void clear();
    // Applies a message's room object (never its mode); false when not an object.
    bool update(const plon::json_o &value);
};

class ActorInfo {
public:
    virtual ~ActorInfo() = default;

    std::string nick;   // plain
    uint32_t role = 0;
    uint32_t state = 0;
    int32_t index = -1;
    int32_t updateCount = 0;
    std::string sdkVersion;   // only written

    // Applies a message's actor object ("nick", "role", "idx", "state", quoted
    // or bare); false, and nothing changed, when not an object.
    bool update(const plon::json_o &value);
    bool audioActive() const { return (state & (kStateAudioMuted | kStateAudioStarted)) == kStateAudioStarted; }
    bool videoActive() const { return (state & (kStateVideoHidden | kStateVideoStarted)) == kStateVideoStarted; }
};

using ActorMap = std::map<std::string, ActorInfo>;

struct MediaProfileInfo {
    std::string mediaVersion = "0.0";
    int32_t videoQualityGrade = -1;
    int32_t videoBitrate = 0;
    int32_t videoFramerate = 0;
    int32_t preferTemporal = -1;
    int32_t defaultSub = -1;
    int32_t keyInterval = -1;
    int32_t srtpMode = -1;
    std::string srtpKey;   // kept by the room, never written
    float videoAspect = 0.0f;
    std::string svcParam;
    std::string roomText;
    int32_t maxActors = 0;
    int32_t maxSenders = -1;
    int32_t startTmmbr = -1;
    std::string videoCodec;
    int32_t temporalLayers = -1;
    std::string audioCodec;
};

struct SRTPKeys {
    std::string audio, video, screen;
};

struct MediaSRTPKeys {
    std::string audio, video, screen;

    // Three keys of 30 random lowercase letters.
    MediaSRTPKeys();
    // Copies each non-empty key of keys.
    void setKeys(const SRTPKeys &keys);
    // Fills keys and returns {"aud":"..","vid":"..","scr":".."}.
    std::string getKeys(SRTPKeys &keys) const;
};

// Requests. Id lists end with a null entry; a null list is empty.
std::string requestJoin(const std::string &actorId, bool create, const RoomInfo &room, const ActorInfo &actor,
                        const MediaProfileInfo &media);
std::string requestLeave();
std::string requestKickout(bool inverse, const char *const *actorIds);
std::string requestSetActors(bool inverse, const char *const *actorIds, const plon::json_o &attributes);
std::string requestChat(bool inverse, const char *const *actorIds, const std::string &text);
std::string requestSetRoom(const plon::json_o &attributes, const std::string &screenParam);
std::string heartBeat();

// The request kind named by the reply's "rep" ("kick" reads as 5); 0 when none.
int32_t parseReplyEvent(const plon::json_o &reply);
// Fills room and actors from a join reply; null on success, else the failure
// text. Entries made before a failure stay in actors.
const char *parseJoinReply(const plon::json_o &reply, RoomInfo &room, ActorMap &actors);
// Applies a media profile object; each out-value keeps its value when absent.
void parseJoinMediaProfInfo(const plon::json_o &profile, MediaProfileInfo &media, uint32_t &role,
                            int32_t &heartTimeout, int32_t &heartInterval);

// Notifications.
std::string notifyRoom(const RoomInfo &room);   // "PlonRoom":{...}, no outer braces
void notifyRoom(const RoomInfo &room, std::string &out);
std::string notifyActor(const ActorInfo &actor);
void notifyActor(const ActorInfo &actor, std::string &out);
std::string notifySuccess(int32_t event, const std::string &roomId, const std::string &text);
std::string notifyError(const std::string &roomId, int32_t event, int32_t code, int32_t number,
                        const std::string &reason);
std::string notifyJoin(const RoomInfo &room, const ActorMap &actors, int32_t grade, const std::string &sizeDetail);

// The text for a log line: the values of "psswrd", "PlonRoomPassword" and
// "PlonSrtpKey" as ***, and the members of an "srtp" object as one ***.
std::string hideSecrets(std::string_view text);
// Whether hideSecrets would change the text.
bool hasSecrets(std::string_view text);

// The scalar text of a value, or null when it is no scalar.
const std::string *scalarText(const plon::json_o &value);

} // namespace protocol
