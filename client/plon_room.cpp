/*
 * Runs the requests of one room against the room service, one at a time, and turns replies into
 * outcomes for the application. A request takes a ticket from the gate, is named with begin(),
 * sent with a timer, and ended by its reply, its timeout or a cancel; a stale ticket can end
 * nothing. A successful join reply fills the room and actor records and sets up media under the
 * message lock. Closing the gate in destroy() is final for the room. Rooms live by a reference
 * count, and the last RoomRef to let go deletes them.
 */
#include "client/plon_room.h"

#include <cstdlib>
#include <string_view>

#include "client/plon_app.h"
#include "utils/plon/plon_log.h"

namespace plon {

using plon::json_o;

namespace {

const char *const kMalformed = "onReply json type is not correct, parse reply failed";

} // namespace

// Takes a reference only while the count is above zero, so a room whose deletion has begun is not
// revived: a count of 1 becomes 2, a count of 0 gives an empty RoomRef.
RoomRef RoomRef::take(Room *room)
{
    RoomRef r;
    if (!room)
        return r;
    int32_t n = room->refs_.load();
    // A failed exchange reloads n, so the zero test is repeated with the current count.
    while (n > 0 && !room->refs_.compare_exchange_weak(n, n + 1)) {
    }
    if (n > 0)
        r.room_ = room;
    return r;
}

RoomRef::RoomRef(const RoomRef &other) : room_(nullptr)
{
    // The other reference already keeps the count above zero, so a plain increment is enough here.
    if (other.room_) {
        other.room_->refs_.fetch_add(1);
        room_ = other.room_;
    }
}

void RoomRef::reset()
{
    // The member is emptied first, so a second reset() does nothing. fetch_sub returns the count
    // before the decrement: 1 means this was the last reference.
    Room *r = room_;
    room_ = nullptr;
    if (r && r->refs_.fetch_sub(1) == 1)
        delete r;
}

namespace {
// Wait limit for take(), separate for each thread; 0 waits without limit.
thread_local uint32_t t_takeLimitMs = 0;
}

void RequestGate::limitTakes(uint32_t ms) { t_takeLimitMs = ms; }

// Blocks until the gate is free and returns the new ticket, or 0 when the limit passes or the gate
// is closed. Tickets count up from 1, which keeps 0 free to mean failure.
uint64_t RequestGate::take()
{
    uint64_t ticket = 0;
    std::function<void()> hook;
    {
        std::unique_lock<std::mutex> l(m_);
        ++waiters_;
        auto free = [this] { return !held_ || closed_; };
        if (!t_takeLimitMs)
            cv_.wait(l, free);
        else if (!cv_.wait_for(l, std::chrono::milliseconds(t_takeLimitMs), free)) {
            --waiters_;
            return 0;
        }
        --waiters_;
        // The wait ends for a free gate as well as for a closed one, and closing wins.
        if (closed_)
            return 0;
        held_ = true;
        ticket = ticket_ = ++tickets_;
        hook = afterTake_;
    }
    // Called without the lock, so the hook may use the gate itself.
    if (hook)
        hook();
    return ticket;
}

// Names the request of a ticket already taken. It fails once the ticket has been ended, cancelled
// or replaced: if ticket 3 was cancelled and 4 taken since, begin(3) returns false.
bool RequestGate::begin(uint64_t ticket, uint32_t kind)
{
    std::lock_guard<std::mutex> l(m_);
    if (!held_ || (ticket != kAnyHolder && ticket != ticket_))
        return false;
    kind_ = kind;
    kindNow_.store(kind_, std::memory_order_relaxed);
    return true;
}

// Of several callers ending the same ticket, such as a reply and a timeout, just one gets true.
// finish() relies on this to report an outcome once.
bool RequestGate::end(uint64_t ticket)
{
    {
        std::lock_guard<std::mutex> l(m_);
        if (!held_ || (ticket != kAnyHolder && ticket != ticket_))
            return false;
        held_ = false;
        kind_ = 0;
        kindNow_.store(kind_, std::memory_order_relaxed);
    }
    // One wake-up is enough, since a single waiter can hold the gate.
    cv_.notify_one();
    return true;
}

// Takes the gate away from its holder but leaves it marked with the given kind. currentRequest()
// therefore shows the coming join or leave even before its ticket is taken. A free gate is left
// unchanged.
void RequestGate::cancel(uint32_t kind)
{
    {
        std::lock_guard<std::mutex> l(m_);
        if (!held_)
            return;
        held_ = false;
        kind_ = kind;
        kindNow_.store(kind_, std::memory_order_relaxed);
    }
    cv_.notify_one();
}

void RequestGate::close()
{
    {
        std::lock_guard<std::mutex> l(m_);
        closed_ = true;
        held_ = false;
        kind_ = 0;
        kindNow_.store(kind_, std::memory_order_relaxed);
    }
    // All waiters must wake, because each has to return 0.
    cv_.notify_all();
}

RequestGate::State RequestGate::state()
{
    // The three values are read under one lock, so kind and ticket belong to the same request.
    std::lock_guard<std::mutex> l(m_);
    return State{held_, kind_, ticket_};
}

bool RequestGate::closed()
{
    std::lock_guard<std::mutex> l(m_);
    return closed_;
}

size_t RequestGate::waiters()
{
    std::lock_guard<std::mutex> l(m_);
    return waiters_;
}

void RequestGate::afterTake(std::function<void()> fn)
{
    std::lock_guard<std::mutex> l(m_);
    afterTake_ = std::move(fn);
}

// Matches the whole text, not a part: "full" gives -13, "room full" gives 0. An unknown reason is
// still reported as an error, with code 0.
int32_t getErrorCodeByReason(const std::string &reason)
{
    static constexpr struct {
        std::string_view word;
        int32_t code;
    } table[] = {
        {"permission", -8}, {"full", -13},         {"password", -6},       {"timeout", -5},
        {"protocol", -11},  {"mediaversion", -10}, {"signalversion", -10}, {"over", -14},
        {"kick", -7},       {"hide", -15},         {"silent", -16},
    };
    for (const auto &e : table)
        if (reason == e.word)
            return e.code;
    return 0;
}

Room::Room(PlonApp &app, const std::string &id) : app_(app), id_(id)
{
    app_.enlist(this);
}

Room::~Room()
{
    app_.delist(this);
    PLON_LOG(kLogInfo, "%s: <exit>", id().c_str());
    destroy();
    stopThread();
    if (tvm_t c = media_.exchange(nullptr))
        tvmApi().destroy(c);
}

std::string Room::id() const
{
    // Returns a copy under the lock, because _done() can replace the id.
    std::lock_guard<std::mutex> l(idLock_);
    return id_;
}

uint32_t Room::currentRequest()
{
    return gate_.state().kind;
}

bool Room::waiting()
{
    return gate_.state().held;
}

// Returns a ticket, or 0 when the room is leaving or the gate refuses. An outstanding request only
// causes a warning here; take() then waits for it to end.
uint64_t Room::_lockRequest()
{
    if (leaving_) {
        PLON_LOG(kLogFatal, "room is leaving,can't lock request");
        return 0;
    }
    const RequestGate::State now = gate_.state();
    if (now.held)
        PLON_LOG(kLogWarn, "*** muti request before the server reply event = %d", static_cast<int>(now.kind));
    if (const uint64_t ticket = gate_.take())
        return ticket;
    const char *why = app_.terminated()  ? "plon is terminated"
                      : gate_.closed() ? "room is logged out"
                                       : "a request is still outstanding";
    setLastError(30121, "%s: %s, can't lock request", id().c_str(), why);
    PLON_LOG(kLogFatal, "%s: %s, can't lock request", id().c_str(), why);
    return 0;
}

void Room::report(bool error, int32_t code, int32_t number, const std::string &text, int32_t event, bool replyFlag)
{
    if (error)
        app_.onError(id(), event, code, number, text, replyFlag ? 1 : 0, this);
    else
        app_.onSuccess(event, id(), text, replyFlag ? 1 : 0, this);
}

// With completes set, the outcome counts only if the ticket still holds the gate; otherwise it is
// logged and dropped. The gate is freed before the report, so the callback finds it open for a new
// request. Without completes the gate is not touched.
void Room::finish(bool error, int32_t code, int32_t number, const std::string &text, int32_t event,
                  bool completes, uint64_t ticket)
{
    if (completes && !gate_.end(ticket)) {
        PLON_LOG(kLogWarn, "incoming reply %s event = %d without request", error ? "error" : "success", event);
        return;
    }
    report(error, code, number, text, event, completes);
}

void Room::onError(int32_t code, int32_t number, const std::string &reason, int32_t event, bool completes)
{
    finish(true, code, number, reason, event, completes, RequestGate::kAnyHolder);
}

void Room::onSuccess(const std::string &text, int32_t event, bool completes)
{
    finish(false, 0, 0, text, event, completes, RequestGate::kAnyHolder);
}

void Room::createJoin(const std::string &title, const std::string &password, const std::string &actorId,
                      const std::string &nick, uint32_t role, uint32_t state, uint32_t mode, const char *profile)
{
    protocol::RoomInfo info;
    info.title = title;
    info.password = password;
    info.mode = mode;
    startJoin(true, info, actorId, nick, role, state, profile);
}

void Room::join(const std::string &password, const std::string &actorId, const std::string &nick, uint32_t role,
                uint32_t state, const char *profile)
{
    protocol::RoomInfo info;
    info.password = password;
    startJoin(false, info, actorId, nick, role, state, profile && *profile ? profile : nullptr);
}

void Room::startJoin(bool create, protocol::RoomInfo &info, const std::string &actorId, const std::string &nick,
                     uint32_t role, uint32_t state, const char *profile)
{
    // A second join while one is outstanding is ignored without a report.
    if (currentRequest() == protocol::kEventJoin)
        return;
    if (gate_.closed()) {
        report(true, -1, 30121, "the room is leaving or leaved", protocol::kEventJoin, false);
        return;
    }
    leaving_ = false;
    gate_.cancel(protocol::kEventJoin);
    if (!createTimer()) {
        report(true, -1, 30132, "sys error", protocol::kEventJoin, true);
        return;
    }
    const uint64_t ticket = _lockRequest();
    if (!ticket)
        return;
    // Values absent from the profile keep their defaults, so a profile without heartbeat values
    // leaves 60 seconds of silence and 20 idle seconds.
    protocol::MediaProfileInfo media;
    media.mediaVersion = "2.0";
    if (profile) {
        json_o p;
        p.from(profile);
        protocol::parseJoinMediaProfInfo(p, media, role, info.heartTimeout, info.heartInterval);
    }
    // Built after the profile is read, because the profile may change the role.
    protocol::ActorInfo self;
    self.nick = nick;
    self.role = role;
    self.state = state;
    self.sdkVersion = app_.sdkVersion();
    {
        fenra::Lock l(messages_.handle());
        if (!media.srtpKey.empty())
            srtpKey_ = media.srtpKey;
        selfId_ = actorId;
        // The profile's heartbeat values hold until the service names its own.
        room_.heartTimeout = info.heartTimeout;
        room_.heartInterval = info.heartInterval;
        keepHeartValues();
    }
    sendRequest(protocol::kEventJoin, protocol::requestJoin(actorId, create, info, self, media), 60000, ticket);
}

// The sign of ms picks the way out. Above 0 the request waits that long for its reply; 0 sends it
// without a timer and logs out at once; below 0 nothing is sent or reported and the room is just
// logged out.
void Room::leave(int32_t ms)
{
    if (currentRequest() == protocol::kEventLeave)
        return;
    active_ = false;
    // Frees the gate from an outstanding request, so that leaving need not wait behind, say, a
    // join with its 60 seconds.
    gate_.cancel(protocol::kEventLeave);
    const uint64_t ticket = _lockRequest();
    clearActors();
    {
        fenra::Lock l(messages_.handle());
        room_.clear();
    }
    PLON_LOG(kLogInfo, "%s: <leave ref=%d>", id().c_str(), refs_.load());
    if (ms >= 0 && !ticket)
        report(true, -1, 30121, "the room is leaving or leaved", protocol::kEventLeave, false);
    else if (ms >= 0)
        sendRequest(protocol::kEventLeave, protocol::requestLeave(), ms, ticket);
    // Set only after the leave request is sent, since sendRequest() turns requests away once this
    // flag is up.
    leaving_ = true;
    if (ms <= 0) {
        app_.logout(id(), this);
        if (ticket)
            gate_.end(ticket);   // the room may have been logged out already: nothing else gives it back
    }
}

// Kind 0 (chat, heartbeat) expects no reply: it passes by the gate and the timer. Other kinds need
// a ticket that is still valid.
void Room::sendRequest(int32_t kind, const std::string &text, int32_t ms, uint64_t ticket)
{
    if (leaving_) {
        if (kind != 0) {
            gate_.end(ticket);
            report(true, -1, 30121, "the room is leaving or leaved", kind, false);
        }
        return;
    }
    if (kind != 0) {
        if (!gate_.begin(ticket, static_cast<uint32_t>(kind))) {
            PLON_LOG(kLogWarn, "timeout for send request:%d", kind);
            return;
        }
        // A request waited for must be able to time out.
        if (ms > 0 && !createTimer()) {
            finish(true, -1, 30132, "sys error", kind, true, ticket);
            return;
        }
        // The timer of the previous request is stopped even when this one has no limit. The new
        // sequence number lets _timeOut() tell this timer from earlier ones.
        const uint32_t t = timer_.load();
        app_.stopTimer(t);
        if (ms > 0)
            app_.startTimer(t, static_cast<uint32_t>(ms), ++sequence_);
    }
    lastSend_ = fenra_time();
    app_.sendRequest(kind, this, text);
}

// A timeout that lost the race against its reply is ignored: a timer started with 7 finds the
// sequence at 8 after the reply. Number 0 skips this check.
void Room::_timeOut(uint64_t sequence)
{
    if (sequence != 0 && sequence != sequence_.load())
        return;
    onError(-2, 30014, "timeout", static_cast<int32_t>(currentRequest()), true);
}

void Room::_onReply(const json_o &reply, uint32_t length)
{
    lastRecv_ = fenra_time();
    const RequestGate::State now = gate_.state();
    const uint32_t kind = now.kind;
    const bool wait = now.held;
    const uint64_t ticket = now.ticket;   // the request this reply may end, not one started since
    const int32_t event = static_cast<int32_t>(kind);
    // An empty reply means that the service does not know the room.
    if (length == 0) {
        finish(true, -3, 30003, "room does not exist", event, wait, ticket);
        return;
    }
    const std::string *ret = protocol::scalarText(reply["ret"]);
    if (!reply.members() || reply["rep"].type == kJsonNone || !ret || (*ret != "t" && *ret != "f")) {
        finish(true, -1, 30011, kMalformed, event, wait, ticket);
        return;
    }
    // A late reply of another kind must not complete the request outstanding now.
    if (kind != 0 && protocol::parseReplyEvent(reply) != event)
        return;
    // A refusal is reported even when no request is outstanding, then without completing one. The
    // code is looked up from the raw reason, while the application gets the unescaped text.
    if (*ret == "f") {
        ++sequence_;
        const std::string *reason = protocol::scalarText(reply["reason"]);
        if (reason)
            finish(true, getErrorCodeByReason(*reason), 30011, json_o::unescape(*reason), event, wait, ticket);
        else
            finish(true, -1, 30011, "", event, wait, ticket);
        return;
    }
    // A success that nobody waits for has nothing to complete.
    if (!wait)
        return;
    ++sequence_;
    switch (kind) {
    case protocol::kEventJoin:
        processJoinReply(reply, ticket);
        break;
    case protocol::kEventLeave:
    case protocol::kEventKick:
    case protocol::kEventActor:
    case protocol::kEventChat:
    case protocol::kEventRoom:
        finish(false, 0, 0, "", event, true, ticket);
        break;
    default:
        finish(true, -1, 30002, "invalid event", event, true, ticket);
        break;
    }
}

void Room::configure(const std::string &setting)
{
    if (tvm_t c = media_.load())
        tvmApi().config(c, setting.c_str());
}

void Room::processJoinReply(const json_o &reply, uint64_t ticket)
{
    // The outcome goes out after the message lock is released: the event
    // callback may call back into this room.
    std::string joined;
    if (const char *failure = applyJoinReply(reply, joined))
        finish(true, -1, 30011, failure, protocol::kEventJoin, true, ticket);
    else
        finish(false, 0, 0, joined, protocol::kEventJoin, true, ticket);
}

// Returns null on success, else the failure text. Actors are first read into a local map, so a
// failed reply leaves actors_ and the media object as they were.
const char *Room::applyJoinReply(const json_o &reply, std::string &joined)
{
    fenra::Lock l(messages_.handle());
    protocol::ActorMap found;
    if (const char *failure = protocol::parseJoinReply(reply, room_, found))
        return failure;
    const TvmApi &api = tvmApi();
    const std::string roomId = id();
    // Media is created and configured once; a later join reply keeps the existing object and its
    // settings. If creation fails, the join still succeeds, without media.
    if (!media_.load()) {
        tvm_t c = api.create(selfId_.c_str(), this, sendUdpData, app_.hasRtpSender() ? sendRtpData : nullptr);
        // Must be stored before the settings below, because configure() reads media_.
        media_ = c;
        if (c) {
            api.setDtmfReceiver(c, onDtmfCallback);
            if (app_.mtu() > 0)
                configure("TvmNetwMtu:" + std::to_string(app_.mtu()));
            // The minimum counts only when both directions are set: 100 and 0 are sent as "0 0".
            // The maximum is left out altogether in that case.
            const bool minSet = app_.minSnd() > 0 && app_.minRcv() > 0;
            configure("TvmMinSndRecvBWE:" + std::to_string(minSet ? app_.minSnd() : 0) + " " +
                      std::to_string(minSet ? app_.minRcv() : 0));
            if (app_.maxSnd() > 0 && app_.maxRcv() > 0)
                configure("TvmMaxSndRecvBWE:" + std::to_string(app_.maxSnd()) + " " + std::to_string(app_.maxRcv()));
            if (app_.fecLevel() >= 0 || app_.redLevel() >= 0)
                configure("TvmFecRedLevel:" + std::to_string(app_.fecLevel()) + " " +
                          std::to_string(app_.redLevel()));
            configure(std::string("TvmP2PMode:") + ((room_.mode & protocol::kModeP2P) ? "1" : "0"));
            configure(std::string("TvmDisableRender:") + (Plon_bDisableDecoderRender.load() ? "1" : "0"));
            // The room's own key text holds three keys of 30 characters with one separator between
            // them: offsets 0, 31 and 62, so 30+1+30+1+30 = 92 characters. A shorter text is
            // passed over in favour of the keys in the reply.
            if (srtpKey_.size() < 92) {
                configure("TvmSrtpKeys:" + reply["srtp"].to_str());
            } else {
                protocol::MediaSRTPKeys keys;
                keys.setKeys({srtpKey_.substr(0, 30), srtpKey_.substr(31, 30), srtpKey_.substr(62, 30)});
                protocol::SRTPKeys out;
                configure("TvmSrtpKeys:" + keys.getKeys(out));
            }
            configure("TvmMediaProfile:" + reply["media"].to_str());
        }
    }
    tvm_t c = media_.load();
    haveActors_ = true;
    // Every listed actor except the room's own id goes into actors_ and is announced. The local
    // map is then thinned to this actor and the senders, which is what the join notification
    // lists.
    for (auto it = found.begin(); it != found.end();) {
        const std::string &actorId = it->first;
        if (actorId == roomId) {
            it = found.erase(it);
            continue;
        }
        bool changed = false;
        ActorRef entry = actors_.updateActorInfo(actorId, it->second, changed);
        const bool self = actorId == selfId_;
        announce(actorId, *entry, true);
        if (!self && !(entry->role & (protocol::kRolePlayer | protocol::kRoleSender)))
            PLON_LOG(kLogWarn, "no player or no sender in join replay:%s", actorId.c_str());
        if (!self && !(it->second.role & protocol::kRoleSender))
            it = found.erase(it);
        else
            ++it;
    }
    if (c)
        api.onScreenChanged(c, roomId.c_str(), room_.screen.c_str());
    ActorRef self = actors_.find(selfId_);
    // -1 when the reply did not list this actor.
    selfIndex_ = self ? self->index : -1;
    // The reply may have changed the heartbeat values in room_, so they are kept anew.
    keepHeartValues();
    nextStats_ = 0;
    active_ = true;
    int32_t grade = -1;
    char sizes[256] = {0};
    if (c) {
        char buf[32] = {0};
        if (api.query(c, "TvmProfileType", buf, sizeof buf) >= 0)
            grade = std::atoi(buf);
        api.query(c, "TvmVideoSizes", sizes, sizeof sizes);
        // Guarantees a terminated string, whatever the query wrote.
        sizes[sizeof sizes - 1] = 0;
        api.subscribeAudio(c, roomId.c_str(), true, selfId_.c_str());
    }
    joined = protocol::notifyJoin(room_, found, grade, sizes);
    return nullptr;
}

void Room::clearActors()
{
    actors_.clear();
}

// True when a timer already exists or was made now. The closed test stands under the same lock
// that deleteTimer() uses to take the timer away.
bool Room::createTimer()
{
    // Two joins at once must not make two timers, nor a logged-out room one.
    fenra::Lock l(state_.handle());
    if (timer_.load())
        return true;
    if (gate_.closed())
        return false;
    const uint32_t t = app_.createTimer(this, 2, 2, 0);
    if (!t) {
        PLON_LOG(kLogWarn, "create request timeout timer");
        return false;
    }
    timer_ = t;
    startThread();
    return true;
}

void Room::deleteTimer()
{
    // Makes a timeout already on its way stale before the gate is freed.
    ++sequence_;
    gate_.end(RequestGate::kAnyHolder);   // the gate itself lives as long as the room: a thread may still wait on it
    uint32_t t;
    {
        fenra::Lock l(state_.handle());
        // The exchange hands the id to one caller only, so the timer is deleted once; the deletion
        // itself runs outside the state lock.
        t = timer_.exchange(0);
        haltThread();
    }
    if (t)
        app_.deleteTimer(t);
}

void Room::destroy()
{
    active_ = false;
    // A logged-out room gets no reply any more: no request may wait for one.
    gate_.close();
    deleteTimer();
    if (tvm_t c = media_.load())
        tvmApi().release(c);
    clearActors();
    fenra::Lock l(messages_.handle());
    // Resets the whole record, including the keys, mode and heartbeat values that clear() leaves
    // in place.
    room_ = protocol::RoomInfo();
}

// Gives the room a new id and drops its actors. The id lock is released before the actors are
// cleared.
void Room::_done(const std::string &id)
{
    {
        std::lock_guard<std::mutex> l(idLock_);
        id_ = id;
    }
    clearActors();
}


} // namespace plon
