// The engine's side of the client's notifications: conference events become
// channel state, participants and reports, and every report to the app goes
// through one notify method with its channel-state check.
#include "public_api/wexo_engine.h"

#include "public_api/wexo_channel.h"
#include "public_api/wexo_client_block.h"
#include "public_api/wexo_conf_notify.h"
#include "public_api/wexo_json.h"
#include "public_api/wexo_log.h"
#include "public_api/wexo_notify_value.h"
#include "util/zjson.h"

#include <algorithm>
#include <chrono>

namespace wexo::api {

namespace {

constexpr const char *kRouteTag = "WexoEngine";

// The pointer leads into the text's own string, so it holds only while that text lives and stays
// unchanged. The callers here use it within the same log statement.
const char *printable(const WexoText &text) { return text ? text->c_str() : "(null)"; }

// Unset and empty count as the same, so a share that ends with a missing user id and one that ends
// with "" take the same path in routeScreenShare.
bool blank(const WexoText &text) { return !text || text->empty(); }

// Wall-clock milliseconds since the epoch, so 1.5 seconds past it gives 1500. The system clock can
// be set back, so two stamps need not rise.
int64_t routeNowMillis()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The channel of the event's conference when the event's room number is the channel's, else nil
// with `error` logged when given (a missing channel has no room number).
template <typename E>
std::shared_ptr<WexoChannel> roomChannel(WexoEngine &engine, const std::shared_ptr<E> &e, const char *error)
{
    // A null event gives a null channel and falls through to the error below. The lookup takes
    // channelMu_ again, which a caller already holding it may do because the mutex is recursive.
    auto channel = e ? engine.getConfChannel(e->confId) : nullptr;
    // Both ids must agree: the conference id finds the channel, then the room number confirms it.
    // fillJoin stores the number from the join result, so with 12 stored an event for room 13 is
    // refused.
    if (channel && channel->channelNumber == e->number)
        return channel;
    // The leave and error events pass null here, so a mismatch there ends without a log line.
    if (error)
        WexoLog::error(kRouteTag, "%s", error);
    return nullptr;
}

// Calls the handlers in list order and skips those whose mask lacks the bit: with bit 4, a mask of
// 5 is called and a mask of 3 is not. The list must hold no null pointers.
template <typename Fn>
void eachHandler(const std::vector<std::shared_ptr<WexoEventHandler>> &handlers, uint32_t bit, Fn fn)
{
    for (const auto &handler : handlers)
        if (handler->implemented() & bit)
            fn(*handler);
}

} // namespace

// Scans the whole table because its key is the channel id, not the conference id. The first match
// wins, and the returned shared pointer keeps the channel alive after the lock is released.
std::shared_ptr<WexoChannel> WexoEngine::getConfChannel(int64_t confId)
{
    std::lock_guard<std::recursive_mutex> lock(channelMu_);
    WexoLog::info(kRouteTag, "getConfChannel confid : %d", static_cast<int>(confId));
    for (const auto &entry : rtcChannels)
        if (entry.second && entry.second->confId == confId)
            return entry.second;
    return nullptr;
}

void WexoEngine::onNotify(const std::string &name, int, const std::string &info)
{
    // Names that cannot be handled stop here, before their text is logged or parsed.
    if (!WexoConfNotify::canDeal(name.c_str()))
        return;
    // The text may carry a message's content: debug only.
    if (name != "ZizConfVolumeChangedNotification")
        WexoLog::debug(kRouteTag, "onNotify pcName : %s \n pcInfo: %s", name.c_str(), info.c_str());
    // Read before the lock: the event reads the conference's properties.
    const WexoConfNotify n = WexoConfNotify::initWithData(name.c_str(), info.c_str());
    // The init result concerns no channel, so it is reported before channelMu_ is taken. An event
    // without its result object counts as a failed init.
    if (n.type == WexoConfNotifyTypeClientInitResult) {
        notifyClientInitResult(n.clientInitResult && n.clientInitResult->result, false);
        return;
    }
    // Held through the whole switch, so that finding a channel, changing it and handing over the
    // report are one step for other threads that take this lock. The notify methods take it again
    // on the way.
    std::lock_guard<std::recursive_mutex> lock(channelMu_);
    switch (n.type) {
    case WexoConfNotifyTypeJoinOk: {
        // The lookup goes by conference id alone, since the room number that roomChannel would
        // compare is stored only afterwards, by fillJoin.
        auto channel = n.joinOk ? getConfChannel(n.joinOk->confId) : nullptr;
        if (!channel) {
            WexoLog::error(kRouteTag, "Join meeting id does not match WexoConfNotifyTypeJoinOk");
            return;
        }
        fillJoin(channel, *n.joinOk);
        return;
    }
    case WexoConfNotifyTypeJoinFail: {
        auto channel = n.joinFail ? getConfChannel(n.joinFail->confId) : nullptr;
        if (!channel) {
            WexoLog::error(kRouteTag, "join conference id not match WexoConfNotifyTypeJoinFail");
            return;
        }
        // The channel is still listed here, as the lookup has just found it, so notifySelfJoin
        // takes it out of the table and makes it idle if it was joining.
        notifySelfJoin(channel, false, translateFromZizReason(n.joinFail->reason), false);
        return;
    }
    case WexoConfNotifyTypeLeave: {
        if (auto channel = roomChannel(*this, n.leave, nullptr))
            notifyLeave(channel, translateFromZizReason(n.leave->reason), false);
        return;
    }
    case WexoConfNotifyTypeAddParticipant: {
        const auto &e = n.addParticipant;
        auto channel = roomChannel(*this, e, "the conference number is wrong WexoConfNotifyTypeAddParticipant");
        if (!channel || !e->partp)
            return;
        // The conference also announces the own member: its participant is updated, and
        // nobody is told of an "other" member.
        if (e->partp->userId == channel->uid) {
            // Without an own participant there is nothing to update, and the event is dropped
            // rather than creating one.
            if (channel->selfParticipant)
                channel->addMember(*e->partp);
            return;
        }
        // addMember runs first, as the argument of the call, so the participant is in place before
        // handlers hear of it. A null result would be dropped by notifyMember.
        notifyOtherJoined(channel, channel->addMember(*e->partp), false);
        return;
    }
    case WexoConfNotifyTypeRemoveParticipant: {
        const auto &e = n.removeParticipant;
        auto channel = roomChannel(*this, e, "the conference number is wrong WexoConfNotifyTypeRemoveParticipant");
        if (!channel)
            return;
        // The order matters: each test guards the dereference in the next one. A member the
        // channel does not know ends here, so no leave is reported for someone who was never
        // listed.
        if (!e->partp || !e->partp->userId || !channel->getParticipant(*e->partp->userId)) {
            WexoLog::error(kRouteTag, "no such member");
            return;
        }
        // The member is removed before the report, and the returned pointer keeps its data for the
        // handlers.
        notifyOtherLeft(channel, channel->removeMember(*e->partp), false);
        return;
    }
    case WexoConfNotifyTypeParticipantChanged: {
        const auto &e = n.participantChanged;
        auto channel = roomChannel(*this, e, "the conference number is wrong");
        if (!channel)
            return;
        if (!e->userId || !channel->getParticipant(*e->userId)) {
            WexoLog::error(kRouteTag, "no such member");
            return;
        }
        // The change is applied first, so the user info that notifyMember builds already carries
        // it.
        notifyUserUpdate(channel, channel->updateMember(*e), false);
        return;
    }
    case WexoConfNotifyTypeVolumeChanged:
        routeVolumes(n);
        return;
    // An error on the conference ends the channel as a leave does: the app hears onSelfLeft with
    // the translated reason.
    case WexoConfNotifyTypeError: {
        auto channel = roomChannel(*this, n.errorEvent, nullptr);
        if (!channel)
            return;
        notifyLeave(channel, translateFromZizReason(n.errorEvent->reason), false);
        // The leave report has made the channel idle: this finds nothing to leave.
        channel->leaveChannel();
        return;
    }
    case WexoConfNotifyTypePropChange:
        routeScreenShare(n);
        return;
    case WexoConfNotifyTypeMessageReceived:
        routeMessage(n);
        return;
    case WexoConfNotifyTypeConfNetWorkStatusChanged: {
        const auto &e = n.netStatus;
        auto channel =
            roomChannel(*this, e, "the conference number is wrong WexoConfNotifyTypeConfNetWorkStatusChanged");
        if (!channel)
            return;
        // Each known member gets its own update report: three entries with one unknown user give
        // two reports. Unknown or empty entries are passed over without stopping the rest.
        for (const auto &entry : e->partpNetStatusList) {
            auto participant = entry && entry->userId ? channel->getParticipant(*entry->userId) : nullptr;
            if (!participant)
                continue;
            participant->setNetStatus(entry->status);
            notifyUserUpdate(channel, participant, false);
        }
        return;
    }
    default: return;
    }
}

// Stores the join result in the channel, then reports it. The fields and members come first, so
// that handlers called from the reports find the channel already complete.
void WexoEngine::fillJoin(const std::shared_ptr<WexoChannel> &channel, const WexoConfJoinOk &ok)
{
    channel->channelNumber = ok.number;
    channel->screenUserId = ok.screenUserId;
    channel->screenRenderId = ok.screenRenderId;
    channel->title = ok.title;
    channel->sessionId = ok.sessionId;
    channel->maxResolution = ok.qualityGrade;
    // The user id is kept twice: on the channel for routeScreenShare to compare, and in
    // channelInfo, which is what onChannelUpdate hands to the app. Both must change together.
    channel->channelInfo->screenUserId = ok.screenUserId;
    for (const auto &partp : ok.partps)
        if (partp)
            channel->addJoinedMember(*partp);
    // Must be the first report. It moves the channel to kJoined, and notifyChannelUpdate and
    // notifyMember drop their reports in any other state.
    notifySelfJoin(channel, true, 0, false);
    notifyChannelUpdate(channel, false);
    // A copy: a handler may change the list.
    const auto participants = channel->getParticipants();
    // The own member was covered by the join report. A room of three including the own member
    // gives two onOtherJoined calls.
    for (const auto &participant : participants)
        if (participant != channel->selfParticipant)
            notifyOtherJoined(channel, participant, false);
}

// Goes through an object whose member names are user ids and whose values are volume levels, and
// reports just the members whose translated status has changed.
void WexoEngine::routeVolumes(const WexoConfNotify &n)
{
    const auto &e = n.volumeChanged;
    auto channel = roomChannel(*this, e, "the conference number is wrong WexoConfNotifyTypeVolumeChanged");
    if (!channel)
        return;
    ZJSON *volumes = e->dicVolume.get();
    // A missing volume object counts as zero entries, so the loop does not run.
    for (uint32_t i = 0, count = volumes ? Zjson_ObjectSize(volumes) : 0; i < count; ++i) {
        ZJSON *entry = Zjson_ObjectEnum(volumes, i);
        const char *userId = entry ? Zjson_ValueGetName(entry) : nullptr;
        auto participant = userId ? channel->getParticipant(userId) : nullptr;
        if (!participant) {
            WexoLog::error(kRouteTag, "no such member WexoConfNotifyTypeVolumeChanged");
            continue;
        }
        const int64_t status = translateFromZizVolumeStatus(notify::intOf(entry));
        // Levels are compared after translation: two different levels that translate to the same
        // status cause no second report.
        if (status == participant->volumeStatus)
            continue;
        // Stored even while volume reports are off, so the status stays current. After they are
        // switched on, a member is reported at the next change, not for the status already stored.
        participant->volumeStatus = status;
        if (channel->volumeChangeNotify)
            notifyVolumeChange(channel, participant, false);
    }
}

// Compares the stored sharer with the one in the event and updates the channel for a share that
// starts, ends or changes hands, then reports the channel.
void WexoEngine::routeScreenShare(const WexoConfNotify &n)
{
    const auto &e = n.propChange;
    auto channel = roomChannel(*this, e, "the conference number is wrong");
    if (!channel)
        return;
    const WexoText old = channel->screenUserId;
    const WexoText &now = e->screenUserId;
    WexoLog::info(kRouteTag, "the conference screenshare userid : %s old: %s ", printable(e->screenRenderId),
                  printable(old));
    // Writes the render id and both copies of the user id in one place, so that the start and the
    // takeover cannot leave them out of step.
    auto take = [&] {
        WexoLog::info(kRouteTag, "the conference screenshare userid : %s", printable(e->screenRenderId));
        channel->screenRenderId = e->screenRenderId;
        channel->screenUserId = now;
        channel->channelInfo->screenUserId = now;
    };
    // With nothing stored and "u7" in the event, a share starts and is taken over as it stands.
    // With "u7" stored and nothing in the event, the share has ended and all three fields are
    // unset.
    if (blank(old) && !blank(now)) {
        take();
    } else if (!blank(old) && blank(now)) {
        channel->screenRenderId = std::nullopt;
        channel->screenUserId = std::nullopt;
        channel->channelInfo->screenUserId = std::nullopt;
    } else if (!blank(old) && !blank(now) && !blank(channel->screenRenderId) && !blank(e->screenRenderId) &&
               channel->screenRenderId == e->screenRenderId) {
        // The own share was taken over: the own capture stops first.
        if (now != channel->uid && old == channel->uid && mediaDevice)
            mediaDevice->enableScreenCapture(false, std::nullopt, std::nullopt);
        take();
    }
    // Runs after the fields are settled, so the check sees the new sharer. This and the report
    // below happen for every event that matches the room, even when no field changed.
    checkCloseScreenOrWindowCapture(channel);
    notifyChannelUpdate(channel, false);
}

void WexoEngine::routeMessage(const WexoConfNotify &n)
{
    const auto &e = n.messageReceived;
    auto channel = roomChannel(*this, e, "the conference number is wrong WexoConfNotifyTypeMessageReceived");
    if (!channel)
        return;
    // The sender is the member the room reports; a payload may not name another one.
    const WexoText &sender = e->fromUserId;
    if (e->type) {
        // The type text may hold a JSON object. When it is unset or gives no object there is no
        // name to compare, and the message goes on to the member check.
        if (JsonObj payload = WexoJson::jsonToObj(*e->type)) {
            const ZJSON *named = notify::member(payload.get(), "MESSAGE_SENDER");
            const WexoText claimed = notify::textOf(named);
            // With sender "u7", a payload naming "u9" is dropped, while one without MESSAGE_SENDER
            // goes on.
            if (named && claimed != sender) {
                WexoLog::error(kRouteTag, "message dropped: MESSAGE_SENDER %s is not the sender %s", printable(claimed),
                               printable(sender));
                return;
            }
        }
    }
    // The sender must be set and be a current member of the channel. Otherwise the message ends
    // here without a log line.
    if (!sender || !channel->getParticipant(*sender))
        return;
    notifyMessageReceived(channel, e->content, sender, false);
}

// The block holds a shared pointer to the engine, so the engine lives until the block has run; it
// must therefore be owned by a shared_ptr. No channel is touched, and the block takes no channel
// lock.
void WexoEngine::notifyClientInitResult(bool result, bool async)
{
    WexoLog::info(kRouteTag, "async:%i notifyClientInitResult", async ? 1 : 0);
    auto self = shared_from_this();
    WexoClientBlock::shared().post(
        [self, result] {
            eachHandler(self->callbacks(), WexoEventHandler::kOnClientInitResult,
                        [&](WexoEventHandler &h) { h.onClientInitResult(result); });
        },
        async);
}

// Settles the outcome of a join and reports it. While joining, success leads to kJoined and
// failure to kIdle with the channel unlisted. A repeated success finds kJoined instead of kJoining
// and is dropped, so one join is not reported twice.
void WexoEngine::notifySelfJoin(const std::shared_ptr<WexoChannel> &channel, bool result, int64_t reason, bool async)
{
    WexoLog::info(kRouteTag, "async:%i notifyJoin", async ? 1 : 0);
    if (!channel)
        return;
    auto self = shared_from_this();
    WexoClientBlock::shared().post(
        [self, channel, result, reason] {
            // Taken inside the block, as it may run after the caller has returned. The state is
            // judged at that moment, not when the method was called.
            std::lock_guard<std::recursive_mutex> lock(self->channelMu_);
            const bool listed = self->isListed(channel);
            // A join call that failed leaves its channel idle and out of the table: the app hears
            // of it, and its caller releases the channel.
            const bool failedCall = !result && channel->state == WexoChannel::kIdle && !listed;
            if (channel->state != WexoChannel::kJoining && !failedCall) {
                WexoLog::error(kRouteTag, "notification joined, the status is abnormal %d",
                               static_cast<int>(channel->state));
                return;
            }
            WexoLog::info(kRouteTag, "join result:%d reason:%d", result ? 1 : 0, static_cast<int>(reason));
            if (result) {
                channel->setState(WexoChannel::kJoined, true);
            } else if (!failedCall) {
                // unlist reads the channel id and compares the table entry. A failed call skips
                // this branch because its channel is already idle and out of the table.
                self->unlist(channel);
                channel->setState(WexoChannel::kIdle, true);
                WexoChannel::destroy();
            }
            // The id and user are copied after the state change, so handlers get values of their
            // own and find the new state. They run under channelMu_, and can call back into the
            // engine on this thread because the mutex is recursive.
            const WexoText id = channel->channelId;
            const UserInfo user = channel->getSelfUser();
            eachHandler(self->callbacks(), WexoEventHandler::kOnSelfJoined,
                        [&](WexoEventHandler &h) { h.onSelfJoined(id, result, reason, user); });
        },
        async);
}

// Reports a leave and retires the channel. Whichever cause comes first does the work: a later
// leave for the same channel finds it idle and is logged and dropped.
void WexoEngine::notifyLeave(const std::shared_ptr<WexoChannel> &channel, int64_t reason, bool async)
{
    WexoLog::info(kRouteTag, "async:%i notifyLeave", async ? 1 : 0);
    if (!channel)
        return;
    auto self = shared_from_this();
    WexoClientBlock::shared().post(
        [self, channel, reason] {
            std::lock_guard<std::recursive_mutex> lock(self->channelMu_);
            if (channel->state == WexoChannel::kIdle) {
                WexoLog::error(kRouteTag, "notification leave, the status is abnormal %d",
                               static_cast<int>(channel->state));
                return;
            }
            const WexoText id = channel->channelId;
            // Handlers run before the channel is unlisted and made idle, so during onSelfLeft
            // getConfChannel can still find it. A failed join does it the other way round and
            // reports last.
            eachHandler(self->callbacks(), WexoEventHandler::kOnSelfLeft,
                        [&](WexoEventHandler &h) { h.onSelfLeft(id, reason); });
            self->unlist(channel);
            WexoLog::info(kRouteTag, "reason for leaving:%d", static_cast<int>(reason));
            channel->setState(WexoChannel::kIdle, true);
            WexoChannel::destroy();
        },
        async);
}

// Both states are captured at the call, so the report describes that very step even if the channel
// has moved on. There is no state check, since a change may lead to any state.
void WexoEngine::notifySelfJoinStateChange(const std::shared_ptr<WexoChannel> &channel, int64_t state,
                                           int64_t oldState, bool async)
{
    WexoLog::info(kRouteTag, "async:%i notifySelfJoinStateChange", async ? 1 : 0);
    if (!channel)
        return;
    auto self = shared_from_this();
    WexoClientBlock::shared().post(
        [self, channel, state, oldState] {
            std::lock_guard<std::recursive_mutex> lock(self->channelMu_);
            WexoLog::info(kRouteTag, "state change %d->%d", static_cast<int>(oldState), static_cast<int>(state));
            const WexoText id = channel->channelId;
            eachHandler(self->callbacks(), WexoEventHandler::kOnSelfJoinStateChange,
                        [&](WexoEventHandler &h) { h.onSelfJoinStateChange(id, state, oldState); });
        },
        async);
}

void WexoEngine::notifyChannelUpdate(const std::shared_ptr<WexoChannel> &channel, bool async)
{
    WexoLog::info(kRouteTag, "async:%i notifyChannelUpdate", async ? 1 : 0);
    if (!channel)
        return;
    auto self = shared_from_this();
    WexoClientBlock::shared().post(
        [self, channel] {
            std::lock_guard<std::recursive_mutex> lock(self->channelMu_);
            WexoLog::info(kRouteTag, "property change");
            if (channel->state != WexoChannel::kJoined) {
                WexoLog::error(kRouteTag, "Attribute change, conference status is abnormal");
                return;
            }
            WexoLog::info(kRouteTag, "Attribute change");
            const WexoText id = channel->channelId;
            // Copied when the block runs, so a deferred report carries the info of that moment,
            // including changes made after the call.
            const ChannelInfo info = *channel->channelInfo;
            eachHandler(self->callbacks(), WexoEventHandler::kOnChannelUpdate,
                        [&](WexoEventHandler &h) { h.onChannelUpdate(id, info); });
        },
        async);
}

// The common path of the three member reports. A null channel or participant ends it quietly, so
// callers can pass on the result of a member lookup or removal as it is.
void WexoEngine::notifyMember(const std::shared_ptr<WexoChannel> &channel,
                              const std::shared_ptr<WexoChannelParticipant> &participant, bool async, Member kind)
{
    if (!channel || !participant)
        return;
    auto self = shared_from_this();
    WexoClientBlock::shared().post(
        [self, channel, participant, kind] {
            std::lock_guard<std::recursive_mutex> lock(self->channelMu_);
            // Member reports belong to a joined channel. One that was waiting while the channel
            // left is dropped here.
            if (channel->state != WexoChannel::kJoined) {
                WexoLog::error(kRouteTag, kind == Member::Update ? "User update, conference status is abnormal"
                                                            : "Attribute change, conference status is abnormal");
                return;
            }
            const WexoText id = channel->channelId;
            // Built inside the block, so it shows the participant as it is at delivery. The
            // captured pointer keeps a removed participant readable for the Left report.
            const UserInfo user = WexoChannel::getUserInfo(*participant);
            switch (kind) {
            case Member::Joined:
                WexoLog::info(kRouteTag, "User joins %s", printable(participant->userId));
                eachHandler(self->callbacks(), WexoEventHandler::kOnOtherJoined,
                            [&](WexoEventHandler &h) { h.onOtherJoined(id, user); });
                break;
            case Member::Left:
                WexoLog::info(kRouteTag, "user %s leave", printable(participant->userId));
                eachHandler(self->callbacks(), WexoEventHandler::kOnOtherLeft,
                            [&](WexoEventHandler &h) { h.onOtherLeft(id, user); });
                break;
            case Member::Update: {
                // A member that has left since is not reported.
                const auto &list = channel->getParticipants();
                // Matches by pointer, not by user id: if a member left and came back as a new
                // participant object, an update for the old object is still dropped.
                if (std::find(list.begin(), list.end(), participant) == list.end())
                    return;
                WexoLog::info(kRouteTag, "user update %s", printable(participant->userId));
                eachHandler(self->callbacks(), WexoEventHandler::kOnUserUpdate,
                            [&](WexoEventHandler &h) { h.onUserUpdate(id, user); });
                break;
            }
            }
        },
        async);
}

void WexoEngine::notifyOtherJoined(const std::shared_ptr<WexoChannel> &channel,
                                   const std::shared_ptr<WexoChannelParticipant> &participant, bool async)
{
    WexoLog::info(kRouteTag, "async:%i notifyOtherJoined", async ? 1 : 0);
    notifyMember(channel, participant, async, Member::Joined);
}

void WexoEngine::notifyOtherLeft(const std::shared_ptr<WexoChannel> &channel,
                                 const std::shared_ptr<WexoChannelParticipant> &participant, bool async)
{
    WexoLog::info(kRouteTag, "async:%i notifyOtherLeft", async ? 1 : 0);
    notifyMember(channel, participant, async, Member::Left);
}

void WexoEngine::notifyUserUpdate(const std::shared_ptr<WexoChannel> &channel,
                                  const std::shared_ptr<WexoChannelParticipant> &participant, bool async)
{
    WexoLog::info(kRouteTag, "async:%i notifyUserUpdate", async ? 1 : 0);
    // The stamp marks when the update was raised, not when it is delivered. The lock is released
    // before the report is handed on, and a null participant is left for notifyMember to drop.
    if (participant) {
        std::lock_guard<std::recursive_mutex> lock(channelMu_);
        participant->lastUpdateTime = routeNowMillis();
    }
    notifyMember(channel, participant, async, Member::Update);
}

void WexoEngine::notifyMessageReceived(const std::shared_ptr<WexoChannel> &channel, const WexoText &content,
                                       const WexoText &fromUserId, bool async)
{
    WexoLog::info(kRouteTag, "async:%i notifyMessageReceived", async ? 1 : 0);
    if (!channel)
        return;
    auto self = shared_from_this();
    WexoClientBlock::shared().post(
        [self, channel, content, fromUserId] {
            std::lock_guard<std::recursive_mutex> lock(self->channelMu_);
            if (channel->state != WexoChannel::kJoined) {
                WexoLog::error(kRouteTag, "Received a message, the conference status is abnormal");
                return;
            }
            // The content is the members' own: debug only.
            WexoLog::debug(kRouteTag, "receive message from:%s content:%s", printable(fromUserId), printable(content));
            const WexoText id = channel->channelId;
            eachHandler(self->callbacks(), WexoEventHandler::kOnMessageReceived,
                        [&](WexoEventHandler &h) { h.onMessageReceived(id, fromUserId, content); });
        },
        async);
}

void WexoEngine::notifyVolumeChange(const std::shared_ptr<WexoChannel> &channel,
                                    const std::shared_ptr<WexoChannelParticipant> &participant, bool async)
{
    if (!channel || !participant)
        return;
    {
        std::lock_guard<std::recursive_mutex> lock(channelMu_);
        // Checked here as well as in routeVolumes, so every caller respects the switch, and no
        // time stamp is written while reports are off.
        if (!channel->volumeChangeNotify)
            return;
        WexoLog::info(kRouteTag, "volume change %s volume:%d", printable(participant->userId),
                      static_cast<int>(participant->volumeStatus));
        participant->lastUpdateTime = routeNowMillis();
    }
    auto self = shared_from_this();
    WexoClientBlock::shared().post(
        [self, channel, participant] {
            std::lock_guard<std::recursive_mutex> lock(self->channelMu_);
            if (channel->state != WexoChannel::kJoined) {
                WexoLog::error(kRouteTag, "volume change, the conference status is abnormal");
                return;
            }
            // Read at delivery. If the status goes from 1 to 2 while two deferred reports wait,
            // both carry 2.
            const int64_t volume = participant->volumeStatus;
            WexoLog::info(kRouteTag, "volume change %s  volume:%d", printable(participant->userId),
                          static_cast<int>(volume));
            const WexoText id = channel->channelId, uid = participant->userId;
            eachHandler(self->callbacks(), WexoEventHandler::kOnVolumeChange,
                        [&](WexoEventHandler &h) { h.onVolumeChange(id, uid, volume); });
        },
        async);
}

// The caller must hold channelMu_, as the table is read without taking it. The id alone is not
// enough: if "room1" now leads to channel B, channel A with the same id is not listed.
bool WexoEngine::isListed(const std::shared_ptr<WexoChannel> &channel) const
{
    if (!channel->channelId)
        return false;
    auto it = rtcChannels.find(*channel->channelId);
    return it != rtcChannels.end() && it->second == channel;
}

// The caller must hold channelMu_ and its own pointer to the channel, since the erase drops the
// table's. A channel without an id, or already taken out, is left alone, so a second call does
// nothing.
void WexoEngine::unlist(const std::shared_ptr<WexoChannel> &channel)
{
    // Only this channel's entry: the id may have been given to another since.
    if (isListed(channel))
        rtcChannels.erase(*channel->channelId);
}

void WexoEngine::destroyChannels()
{
    {
        // The lock covers just the clearing and is released before WexoChannel::destroy().
        // Channels whose last owner was the table end inside this scope. No notify method is
        // called from here.
        std::lock_guard<std::recursive_mutex> lock(channelMu_);
        rtcChannels.clear();
    }
    WexoChannel::destroy();
}

} // namespace wexo::api
