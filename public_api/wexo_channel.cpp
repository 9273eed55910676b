#include "public_api/wexo_channel.h"

#include "public_api/wexo_log.h"
#include "public_api/ziz_media_channel_engine.h"

namespace wexo::api {

std::shared_ptr<WexoChannel> WexoChannel::make(const WexoText &token, const WexoText &uid, const WexoText &channelId,
                                               const std::shared_ptr<WexoMediaDevice> &device)
{
    std::shared_ptr<WexoChannel> c(new WexoChannel);
    c->uid = uid;
    c->channelId = channelId;
    c->token = token ? token : WexoText("");
    c->mediaDevice = device;
    ZizMediaChannelEngine::shared();
    return c;
}

ZizMediaChannelEngine &WexoChannel::bridge() const
{
    return bridge_ ? *bridge_ : ZizMediaChannelEngine::shared();
}

int64_t WexoChannel::requestVideo(WexoChannelParticipant &participant, int64_t pictureSize)
{
    if (state != kJoined) {
        WexoLog::info(kTag, "requestVideo not in conference");
        return 3;
    }
    if (!participant.video) {
        WexoLog::info(kTag, "requestVideo the other party has not turned on the video");
        return 7;
    }
    WexoConfMediaParam p;
    p.type = 3;
    p.confId = confId;
    p.uri = participant.renderId;
    p.pictureWidth = pictureSize >= 1 && pictureSize <= 4 ? static_cast<int32_t>(256 * pictureSize) : 0;
    p.pictureHeight = p.pictureWidth * 9 / 16;
    if (!bridge().confMedia(&p).succ) {
        WexoLog::error(kTag, "requestVideo function call failed");
        return 7;
    }
    participant.pictureSize = pictureSize;
    WexoLog::info(kTag, "requestVideo");
    return 0;
}

int64_t WexoChannel::requestVideo(const std::shared_ptr<WexoChannelParticipant> &participant, int64_t pictureSize)
{
    WexoChannelParticipant nil;
    return requestVideo(participant ? *participant : nil, pictureSize);
}

std::shared_ptr<WexoChannelParticipant> WexoChannel::getParticipant(const std::string &userId) const
{
    for (const auto &p : participants)
        if (p->userId == userId)
            return p;
    return nullptr;
}

UserInfo WexoChannel::getSelfUser() const
{
    UserInfo u;
    if (selfParticipant)
        u = selfParticipant->userInfo();
    u.uid = uid;
    return u;
}

std::shared_ptr<WexoChannelParticipant> WexoChannel::addJoinedMember(const WexoText &userId, const WexoText &uri,
                                                                     const WexoText &displayName, int32_t state,
                                                                     int32_t role)
{
    if (WexoChannelParticipant::typeOfRole(role) == 3) {
        deliveryUri = uri.value_or("");
        WexoLog::info(kTag, "filter delivery");
        return nullptr;
    }
    auto p = WexoChannelParticipant::initWithSelf(userId == uid, shared_from_this(), mediaDevice);
    p->setMember(userId, uri, displayName, state, role);
    participants.push_back(p);
    if (p->isSelf)
        selfParticipant = p;
    return p;
}

std::shared_ptr<WexoChannelParticipant> WexoChannel::addMember(const WexoText &userId, const WexoText &uri,
                                                               const WexoText &displayName, int32_t state, int32_t role)
{
    // A member added again (it rejoined before its leave was reported) stays one entry.
    std::shared_ptr<WexoChannelParticipant> p = userId ? getParticipant(*userId) : nullptr;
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
    for (auto it = participants.begin(); it != participants.end(); ++it) {
        if ((*it)->userId != userId)
            continue;
        auto p = *it;
        participants.erase(it);
        // Its canvas would go on showing a member that is gone.
        p->closeCanvas();
        return p;
    }
    WexoLog::info(kTag, "no such member %s", userId ? userId->c_str() : "(null)");
    return nullptr;
}

std::shared_ptr<WexoChannelParticipant> WexoChannel::updateMember(const WexoText &userId, const WexoText &displayName,
                                                                  int32_t state, int32_t role)
{
    auto p = userId ? getParticipant(*userId) : nullptr;
    if (!p) {
        WexoLog::info(kTag, "no such member %s", userId ? userId->c_str() : "(null)");
        return nullptr;
    }
    p->setMember(userId, p->renderId, displayName, state, role);
    return p;
}

} // namespace wexo::api
