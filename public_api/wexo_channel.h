// WexoChannel: the app's membership in one conference room. So far the part
// its participants and the conference bridge need: the ids, the state, the
// participant list kept in step with the conference's member notifications,
// and video requests through the bridge. The state machine, the join and
// leave, media and screen sharing come with the rest of the channel.
//
// Threads: the engine's notification thread and the app's calls, serialised
// by them; no lock.
#pragma once

#include "public_api/wexo_api.h"
#include "public_api/wexo_channel_participant.h"
#include "public_api/wexo_params.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace wexo::api {

class WexoMediaDevice;
class ZizMediaChannelEngine;

class WEXO_API WexoChannel : public std::enable_shared_from_this<WexoChannel> {
public:
    static constexpr const char *kTag = "WexoChannel"; // of the log lines
    enum : int64_t { kIdle = 0, kJoining = 1, kJoined = 2 };

    static std::shared_ptr<WexoChannel> make(const WexoText &token, const WexoText &uid, const WexoText &channelId,
                                             const std::shared_ptr<WexoMediaDevice> &device);

    // The bridge the requests go to (the shared one unless a test gives its own).
    void setBridge(ZizMediaChannelEngine *bridge) { bridge_ = bridge; }
    ZizMediaChannelEngine &bridge() const;

    // 0 done, 3 not joined, 7 the member sends no video or the call failed. Sizes 1 to 4
    // ask for 256 × size wide, 9/16 of that high; any other size for 0 × 0 (stop).
    int64_t requestVideo(WexoChannelParticipant &participant, int64_t pictureSize);
    int64_t requestVideo(const std::shared_ptr<WexoChannelParticipant> &participant, int64_t pictureSize);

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
    UserInfo getSelfUser() const;
    static UserInfo getUserInfo(const WexoChannelParticipant &participant) { return participant.userInfo(); }

    WexoText uid;
    WexoText channelId;
    WexoText token;
    int64_t confId = 0;
    int64_t channelNumber = -1;
    int64_t state = kIdle;
    std::string deliveryUri;
    bool volumeChangeNotify = false;
    std::vector<std::shared_ptr<WexoChannelParticipant>> participants;
    std::shared_ptr<WexoChannelParticipant> selfParticipant;
    std::shared_ptr<WexoMediaDevice> mediaDevice;

private:
    WexoChannel() = default;
    ZizMediaChannelEngine *bridge_ = nullptr;
};

} // namespace wexo::api
