/*
 * Runs the one application object that ties rooms to the network callbacks, the event listener and
 * the timers. Received TCP texts are parsed and routed by room id as replies or messages; requests
 * leave through sendRequest, and outcomes reach the listener through onSuccess and onError.
 * Separate locks guard the callbacks, the room map with its pending releases, the timer map and
 * the set of live rooms. Initialize must come before joins, as createTimer needs its task, and
 * Config is refused while a room is listed. A logged-out room waits in pending_ until a heartbeat
 * or Terminate drops it.
 */
#include "client/plon_app.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "mme/mme_util.h"
#include "platform/notify/notification_center.h"
#include "utils/plon/plon_log.h"

namespace plon {

// Key in rooms_ for a room whose id is not known yet. _onReply moves the room to its real id when
// the join reply comes, and until then sendRequest passes a null peer.
const char *const _CreatingRoomId = "___________________";
std::atomic<PlonApp *> _contex{nullptr};
std::atomic<bool> Plon_bDisableDecoderRender{false};
std::atomic<fenra_t *> _plon_fenra{nullptr};

namespace {

// Marks heartTimer_ as holding no timer. It differs from 0, which the task layer's create returns
// on failure.
constexpr uint32_t kNoTimer = UINT32_MAX;
constexpr uint32_t kHeartbeatType = 1;
// onTimer tells the heartbeat from room timers by these types and ignores a tick of another type.
constexpr uint32_t kRoomTimerType = 2;

// The build identifier: commit, build date, version.
const char *buildId()
{
#ifdef WEXO_BUILD_ID
    return WEXO_BUILD_ID;
#else
    return "0000000(000000)-1.0.0";
#endif
}

void onTaskTimer(void *app, uint32_t id, uint32_t type, uint64_t parm)
{
    static_cast<PlonApp *>(app)->onTimer(id, type, parm);
}

// The default listener: the notification on the main queue, its JSON as the user info.
void _iosEventListener(int32_t replyFlag, int32_t, const char *json, int32_t length)
{
    if (!json || length < 0) {
        PLON_LOG(kLogFatal, "json != NULL");
        return;
    }
    std::string text(json, static_cast<size_t>(length));
    json_o parsed;
    // Only a text that parses as a JSON object is posted; anything else is logged and dropped.
    if (!parsed.from(text) || parsed.type != kJsonObject) {
        PLON_LOG(kLogFatal, "dictionary != nil");
        return;
    }
    wexo::platform::NotificationCenter::defaultCenter().postOnMainQueue(
        replyFlag ? "PlonReplyNotification" : "PlonNewsNotification", text);
}

// The part between the first ':' and the next '@', or up to the end without an '@'; empty without
// a colon. For "x:bob@host" the colon is at 1 and the '@' at 5, so 3 characters from index 2 give
// "bob".
std::string nameOfUri(const std::string &uri)
{
    const size_t colon = uri.find(':');
    if (colon == std::string::npos)
        return std::string();
    const size_t at = uri.find('@', colon + 1);
    return uri.substr(colon + 1, at == std::string::npos ? std::string::npos : at - colon - 1);
}

// The 1 here and the 0 in fenraUdp choose on_tcp or on_udp. A length above 2147483647 turns
// negative in the cast, and both receivers drop it.
void fenraTcp(void *app, const char *peer, const void *data, uint32_t length)
{
    static_cast<PlonApp *>(app)->OnReceived(1, peer, data, static_cast<int32_t>(length));
}

void fenraUdp(void *app, const char *peer, const void *data, uint32_t length)
{
    static_cast<PlonApp *>(app)->OnReceived(0, peer, data, static_cast<int32_t>(length));
}

// Calls fn with the text as a log line may show it (the OS layer's print
// engine takes NUL-terminated texts only).
template <class Fn>
void loggable(const std::string &text, Fn fn)
{
    if (!protocol::hasSecrets(text))
        return fn(text.c_str());
    fn(protocol::hideSecrets(text).c_str());
}

// True for a packet of at least 6 bytes that starts with four 0xFF bytes; with 5 bytes it is false
// whatever they hold. Both receivers discard a marked packet before looking up a room.
bool markedDrop(const void *data, int32_t length)
{
    const unsigned char *b = static_cast<const unsigned char *>(data);
    return length >= 6 && b[0] == 0xFF && b[1] == 0xFF && b[2] == 0xFF && b[3] == 0xFF;
}

} // namespace

int32_t plon_sendTCP(const char *roomId, const void *data, int32_t length)
{
    // Null unless Config was given an endpoint and made the context; sending then fails with -1,
    // which sendRequest turns into an error for the room.
    fenra_t *a = _plon_fenra.load();
    return a ? fenra_sendTCP(a, roomId, data, length) : -1;
}

int32_t plon_sendUDP(const char *peer, const void *data, int32_t length, uint8_t)
{
    fenra_t *a = _plon_fenra.load();
    return a ? fenra_sendUDP(a, peer, data, length) : -1;
}

PlonApp::PlonApp() : tasks_(&osTasks())
{
    const char *v = std::getenv("PlonDisableDecoderRender");
    // Only the exact text "true" sets the flag; an unset variable or another spelling leaves it
    // false.
    Plon_bDisableDecoderRender = v && std::strcmp(v, "true") == 0;
}

PlonApp::~PlonApp()
{
    Terminate();
}

PlonApp &PlonApp::instance()
{
    // The acquire load pairs with the release store below, so a thread that sees the pointer also
    // sees the constructed object. Later calls skip the mutex, and the second load under it keeps
    // two first callers from each making an object.
    if (PlonApp *app = _contex.load(std::memory_order_acquire))
        return *app;
    // Never destroyed: threads of the application may still call in at exit.
    static std::mutex *made = new std::mutex;
    std::lock_guard<std::mutex> l(*made);
    PlonApp *app = _contex.load(std::memory_order_acquire);
    if (!app) {
        app = new PlonApp;
        _contex.store(app, std::memory_order_release);
    }
    return *app;
}

const char *PlonApp::GetVersion()
{
    // The text is built once and stays in the member buffer, so the returned pointer remains valid
    // as long as the object does.
    std::call_once(versionOnce_, [this] {
        // Cut at the buffer, never past it.
        std::snprintf(version_, sizeof version_, "%s_%d_%s\n%s_%s", buildId(), 2, tvmApi().getVersion(),
                      Fesko_GetVersion(), Mme_GetVer());
    });
    return version_;
}

int32_t PlonApp::Initialize(const char *workDir, PlonEventFn onEvent, const char *sdkVersion)
{
    PlonEventFn fn = onEvent ? onEvent : _iosEventListener;
    {
        fenra::Lock l(callbackLock_.handle());
        // A set event_ is the mark of an initialized object. A second call only swaps the listener
        // and returns 0; its workDir and sdkVersion are ignored.
        if (event_.load()) {
            event_ = fn;
            PLON_LOG(kLogWarn, "PLON already initialized");
            return 0;
        }
        // Remembers whether a directory was given, because Terminate must pass the same flag to
        // finalize2.
        if (workDir)
            workDir_ = true;
        tvmApi().initialize2(workDir, workDir != nullptr);
        PLON_LOG(kLogInfo, "VERSION: %s", buildId());
        {
            std::lock_guard<std::mutex> live(liveLock_);
            // Cleared before rooms can join: while it is set, enlist closes the gate of each new
            // room at once.
            terminated_ = false;
        }
        bool ok = tasks_->startTask(onTaskTimer, this);
        if (!ok) {
            PLON_LOG(kLogWarn, "create plon task process");
        } else {
            task_ = true;
            const uint32_t t = tasks_->create(1, kHeartbeatType);
            if (!t) {
                PLON_LOG(kLogWarn, "create heart beat timer failed");
                ok = false;
            } else {
                heartTimer_ = t;
                // Set only after the task and the heartbeat timer exist, so a failed start does
                // not count as initialized.
                event_ = fn;
                // -1 marks these settings as not set.
                mtu_ = minSnd_ = minRcv_ = maxSnd_ = maxRcv_ = fec_ = red_ = -1;
                eventCounter_ = 0;
                if (sdkVersion)
                    sdkVersion_ = sdkVersion;
                return 0;
            }
        }
    }
    // Undoes a partial start. It has to run after the block above, since Terminate takes
    // callbackLock_ for writing itself.
    Terminate();
    return kPlonInitFailed;
}

void PlonApp::Terminate()
{
    // First, in one step, every room's request is cancelled and every waiter
    // released: the request timers stop below, so nothing else would end them.
    {
        std::lock_guard<std::mutex> l(liveLock_);
        terminated_ = true;
        for (Room *room : live_)
            room->gate().close();
    }
    // The exchange lets only one caller stop the task, and createTimer refuses new timers from
    // here on.
    if (task_.exchange(false))
        tasks_->stopTask();
    if (fenra_t *a = _plon_fenra.exchange(nullptr))
        fenra_delete(a);
    for (int32_t t = 1; t <= 3; ++t)
        tvmApi().stopTest(t);
    cleanAutoTest();

    // The callbacks go under the write lock; a network thread may wait for
    // its read lock, so the rooms are left and joined after it is released.
    bool dir;
    {
        fenra::Lock l(callbackLock_.handle());
        rtp_ = nullptr;
        udp_ = nullptr;
        event_ = nullptr;
        tcp_ = nullptr;
        const uint32_t h = heartTimer_.exchange(kNoTimer);
        if (h != kNoTimer) {
            tasks_->stop(h);
            tasks_->remove(h);
        }
        dir = workDir_;
        workDir_ = false;
    }
    // Swapped out under the lock and left without it. A logout of one of these ids now finds
    // nothing in rooms_, so no room is queued in pending_ again by that path.
    std::map<std::string, RoomRef> rooms;
    std::vector<RoomRef> pending;
    {
        fenra::Lock l(roomLock_.handle());
        rooms.swap(rooms_);
        pending.swap(pending_);
    }
    pending.clear();
    for (auto &[id, room] : rooms)
        room->leave(-1);
    rooms.clear();
    std::map<uint64_t, RoomRef> timers;
    {
        fenra::Lock l(timerLock_.handle());
        timers.swap(timers_);
    }
    // These references kept the rooms alive for their timers. Each timer is stopped and removed
    // first, and the clear below then lets the rooms go.
    for (auto &[id, room] : timers) {
        tasks_->stop(static_cast<uint32_t>(id));
        tasks_->remove(static_cast<uint32_t>(id));
    }
    timers.clear();
    tvmApi().finalize2(dir);
}

int32_t PlonApp::Config(const char *uri, const char *endpoint, PlonTcpSendFn tcp, PlonUdpSendFn udp,
                        PlonRtpSendFn rtp)
{
    if (!uri || !*uri || !json_atomic(uri))
        return kPlonBadArgument;
    // With an endpoint, one missing callback replaces both by the built-in senders, so TCP and UDP
    // never go different ways. Without an endpoint the caller has to supply both.
    if (endpoint && (!tcp || !udp)) {
        tcp = plon_sendTCP;
        udp = plon_sendUDP;
    }
    if (!tcp || !udp)
        return kPlonBadArgument;
    {
        fenra::Lock l(roomLock_.handle(), true);
        if (!rooms_.empty()) {
            PLON_LOG(kLogWarn, "in meeting");
            return kPlonInMeeting;
        }
    }
    {
        fenra::Lock l(callbackLock_.handle());
        tcp_ = tcp;
        udp_ = udp;
        rtp_ = rtp;
        uri_ = uri;
        userName_ = nameOfUri(uri_);
    }
    // The exchange takes the old context out of use before it is deleted, so later sends fail with
    // -1 until a new one is stored.
    if (fenra_t *a = _plon_fenra.exchange(nullptr))
        fenra_delete(a);
    if (!endpoint)
        return 0;
    fenra_t *a = fenra_context(this, uri, endpoint, "/", 1, fenraTcp, fenraUdp, nullptr);
    if (!a)
        return kPlonNoActor;
    _plon_fenra = a;
    return 0;
}

void PlonApp::OnReceived(int32_t isTcp, const char *roomId, const void *data, int32_t length)
{
    if (isTcp)
        on_tcp(roomId, data, length);
    else
        on_udp(roomId, data, length);
}

void PlonApp::on_tcp(const char *roomId, const void *data, int32_t length)
{
    // Length 0 passes, even with null data: an empty text counts as a reply below. on_udp drops
    // empty packets instead.
    if (length < 0 || (length > 0 && !data) || markedDrop(data, length))
        return;
    const std::string id = roomId ? roomId : "";
    const char *text = length > 0 ? static_cast<const char *>(data) : "";
    if (plonLogOn(kLogInfo))
        loggable(std::string(text, static_cast<size_t>(length)),
                 [&](const char *t) { PLON_LOG(kLogInfo, "<%s: %s", id.c_str(), t); });
    json_o value;
    if (length > 0)
        json_obj(value, text, static_cast<uint32_t>(length));
    RoomRef room = getRoom(id);
    // A text that reads as something other than an object is a malformed message.
    if (value.type != kJsonNone && value.type != kJsonObject) {
        if (room)
            room->_onMessage(value);
        return;
    }
    if (length != 0) {
        // A text with "rep" answers a request; one without it is news and goes to _onMessage, or
        // is dropped when the id has no room.
        if (static_cast<const json_o &>(value)["rep"].type == kJsonNone) {
            if (room)
                room->_onMessage(value);
            return;
        }
    }
    // A reply whose id has no room may be the join reply that names the room still being created,
    // so it is tried there.
    if (room)
        room->_onReply(value, static_cast<uint32_t>(length));
    else
        _onReply(id.c_str(), value, static_cast<uint32_t>(length));
}

void PlonApp::_onReply(const char *roomId, const json_o &value, uint32_t length)
{
    // Without a room being created, the reply is dropped.
    RoomRef room = getRoom(_CreatingRoomId);
    if (!room)
        return;
    if (value.type == kJsonObject) {
        // Only a join reply names the room being created.
        const std::string *rep = protocol::scalarText(value["rep"]);
        if (!rep || *rep != "join")
            return;
        RoomRef replaced;   // released outside the lock
        {
            fenra::Lock l(roomLock_.handle());
            auto it = rooms_.find(_CreatingRoomId);
            // The lock was free since getRoom, so the entry may have gone or changed. Only the
            // room found above is moved to its new id.
            if (it != rooms_.end() && it->second.get() == room.get()) {
                RoomRef held = std::move(it->second);
                rooms_.erase(it);
                RoomRef &slot = rooms_[roomId];
                replaced = std::move(slot);
                slot = std::move(held);
            }
        }
        // The room learns its id before it handles the reply. An empty text skips this block and
        // reaches _onReply with the room still unnamed.
        room->_done(roomId);
    }
    room->_onReply(value, length);
}

void PlonApp::on_udp(const char *roomId, const void *data, int32_t length)
{
    if (!data || length <= 0 || markedDrop(data, length))
        return;
    const std::string id = roomId ? roomId : "";
    if (RoomRef room = getRoom(id)) {
        room->_onRecvData(roomId, data, static_cast<uint32_t>(length));
        return;
    }
    // An id that matches no room sends the packet to every listed room. The copy holds references,
    // so the rooms stay alive while they are called without roomLock_.
    std::map<std::string, RoomRef> copy;
    {
        fenra::Lock l(roomLock_.handle(), true);
        copy = rooms_;
    }
    for (auto &[key, room] : copy)
        room->_onRecvData(roomId, data, static_cast<uint32_t>(length));
}

Room *PlonApp::LockRoom(const char *roomId, tvm_t *media)
{
    if (media)
        *media = nullptr;
    if (!roomId || !*roomId) {
        setLastError(30002, "LockRoom(%s, %p)", roomId ? roomId : "(null)", static_cast<void *>(media));
        PLON_LOG(kLogFatal, "LockRoom(%s, %p): %d", roomId ? roomId : "(null)", static_cast<void *>(media),
                 kPlonBadArgument);
        return nullptr;
    }
    RoomRef room = getRoom(roomId);
    if (!room) {
        setLastError(30003, "LockRoom(%s, %p)", roomId, static_cast<void *>(media));
        PLON_LOG(kLogFatal, "LockRoom(%s, %p): %d", roomId, static_cast<void *>(media), kPlonNoRoom);
        return nullptr;
    }
    if (media)
        *media = room->mediaClient();
    // Gives the reference to the caller uncounted down; UnlockRoom adopts the pointer and drops
    // it. One UnlockRoom has to follow each successful call.
    return room.release();
}

void PlonApp::UnlockRoom(Room *room)
{
    if (room)
        RoomRef::adopt(room).reset();
}

RoomRef PlonApp::addRoom(const std::string &id)
{
    // Made before the lock is taken, so a room refused for a duplicate id is also released after
    // the unlock. The caller gets a null reference then.
    RoomRef room = RoomRef::adopt(new Room(*this, id));
    fenra::Lock l(roomLock_.handle());
    if (rooms_.count(id))
        return RoomRef();
    rooms_[id] = room;
    // Started under roomLock_, because _onHeartBeat decides under the same lock to stop. Otherwise
    // it could see an empty map and stop the timer just after this room was added.
    startHeartbeat();
    return room;
}

RoomRef PlonApp::replaceRoom(const std::string &id)
{
    RoomRef room = RoomRef::adopt(new Room(*this, id));
    RoomRef old;
    {
        fenra::Lock l(roomLock_.handle());
        RoomRef &slot = rooms_[id];
        old = std::move(slot);
        slot = room;
        startHeartbeat();
    }
    // A concurrent Join of the same id put it there: it is logged out as
    // any replaced room, or its request timer would keep it to Terminate.
    if (old) {
        old->destroy();
        fenra::Lock l(roomLock_.handle());
        pending_.push_back(std::move(old));
    }
    return room;
}

void PlonApp::startHeartbeat()
{
    const uint32_t h = heartTimer_.load();
    // A cyclic timer of 10000 ms; a running one is left alone, so adding rooms does not push back
    // the next beat.
    if (h != kNoTimer && !tasks_->running(h))
        tasks_->start(h, kHeartbeatType, 10000, 0);
}

RoomRef PlonApp::getRoom(const std::string &id)
{
    fenra::Lock l(roomLock_.handle(), true);
    auto it = rooms_.find(id);
    // The reference is taken while the lock is held, or a logout on another thread could free the
    // room between the lookup and the count.
    return it == rooms_.end() ? RoomRef() : RoomRef::take(it->second.get());
}

// Null means either that no such room exists or that _lockRequest refused.
RoomRef PlonApp::lockRoom(const std::string &id)
{
    RoomRef room = getRoom(id);
    if (room && room->_lockRequest())
        return room;
    return RoomRef();
}

void PlonApp::enlist(Room *room)
{
    // live_ holds plain pointers, so a room must be delisted before it is freed. One enlisted
    // after Terminate closed the gates gets its own closed here, or its waiter would not be
    // released.
    std::lock_guard<std::mutex> l(liveLock_);
    live_.insert(room);
    if (terminated_)
        room->gate().close();
}

void PlonApp::delist(Room *room)
{
    std::lock_guard<std::mutex> l(liveLock_);
    live_.erase(room);
}

bool PlonApp::terminated()
{
    std::lock_guard<std::mutex> l(liveLock_);
    return terminated_;
}

void PlonApp::logout(const std::string &id, const Room *only)
{
    RoomRef room;
    {
        fenra::Lock l(roomLock_.handle());
        auto it = rooms_.find(id);
        // With only set, a newer room under the same id is left in place. Taking the entry out
        // under the lock also means a second logout finds nothing, so destroy runs once for it.
        if (it == rooms_.end() || (only && it->second.get() != only))
            return;
        room = std::move(it->second);
        rooms_.erase(it);
    }
    room->destroy();
    PLON_LOG(kLogInfo, "%s: <logout ref=%d>", id.c_str(), room->refs());
    fenra::Lock l(roomLock_.handle());
    // The caller may still be using the room, so its reference is parked for the heartbeat instead
    // of being dropped here.
    pending_.push_back(std::move(room));
}

uint32_t PlonApp::createTimer(Room *room, uint32_t mode, uint32_t type, uint32_t ms)
{
    if (!task_)
        return 0;
    const uint32_t id = tasks_->create(mode, type);
    if (!id) {
        PLON_LOG(kLogWarn, "create timer");
        return 0;
    }
    // Mode 1 is cyclic and starts at once; for another mode the timer waits for startTimer. A tick
    // before the entry below is stored finds no room and is ignored.
    if (mode == 1 && !tasks_->start(id, type, ms, 0)) {
        PLON_LOG(kLogWarn, "start cycle timer");
        tasks_->remove(id);
        return 0;
    }
    RoomRef old;
    {
        fenra::Lock l(timerLock_.handle());
        RoomRef &slot = timers_[id];
        old = std::move(slot);
        // The map's own reference keeps the room alive until deleteTimer or Terminate takes the
        // entry out.
        slot = RoomRef::take(room);
    }
    return id;
}

void PlonApp::deleteTimer(uint32_t id)
{
    if (!id)
        return;
    // Outlives the stop and remove calls below, so the room is released last and without
    // timerLock_. Id 0 and an id already deleted do nothing.
    RoomRef gone;
    {
        fenra::Lock l(timerLock_.handle());
        auto it = timers_.find(id);
        if (it == timers_.end())
            return;
        gone = std::move(it->second);
        timers_.erase(it);
    }
    tasks_->stop(id);
    tasks_->remove(id);
}

bool PlonApp::startTimer(uint32_t id, uint32_t ms, uint64_t parm)
{
    return id && tasks_->start(id, kRoomTimerType, ms, parm);
}

void PlonApp::stopTimer(uint32_t id)
{
    if (id)
        tasks_->stop(id);
}

void PlonApp::sendRequest(int32_t event, Room *room, const std::string &text)
{
    const std::string id = room->id();
    const char *peer = id == _CreatingRoomId ? nullptr : id.c_str();
    {
        // Held for reading during the send, so Terminate and Config, which write, wait until the
        // callback returns.
        fenra::Lock l(callbackLock_.handle(), true);
        if (PlonTcpSendFn fn = tcp_.load()) {
            if (plonLogOn(kLogInfo))
                loggable(text, [&](const char *t) { PLON_LOG(kLogInfo, ">%s: %s", peer ? peer : "(null)", t); });
            if (fn(peer, text.data(), static_cast<int32_t>(text.size())) >= 0)
                return;
        }
    }
    // Reached without a callback or on a negative result, after the read lock is released.
    // PlonApp::onError logs a room out on code -2.
    room->onError(-2, 30121, "no send", event, event != 0);
}

int32_t PlonApp::sendRtp(const char *roomId, bool media, const void *data, int32_t length)
{
    PlonRtpSendFn fn = rtp_.load();
    return fn ? fn(roomId, media, data, length) : -1;
}

void PlonApp::onEvent(int32_t replyFlag, int32_t event, const std::string &text)
{
    bool log = event != 1 && event != 9 && event != 12;
    if (event == 13) {
        // Event 13 is logged on every tenth call: the counter returns 0 to 8 silently, then 9 logs
        // and resets it.
        log = eventCounter_.fetch_add(1) >= 9;
        if (log)
            eventCounter_ = 0;
    }
    if (log && plonLogOn(kLogInfo))
        loggable(text, [&](const char *t) { PLON_LOG(kLogInfo, "%s: %s", replyFlag ? "REP" : "MSG", t); });
    // The listener runs under the read lock, so Terminate cannot clear event_ while a call is in
    // progress.
    fenra::Lock l(callbackLock_.handle(), true);
    if (PlonEventFn fn = event_.load())
        fn(replyFlag, event, text.c_str(), static_cast<int32_t>(text.size()));
}

void PlonApp::onSuccess(int32_t event, const std::string &roomId, const std::string &text, int32_t replyFlag,
                        const Room *room)
{
    // Logged out before the listener hears of it, so the room that left is no longer found under
    // its id during the callback.
    if (event == protocol::kEventLeave)
        logout(roomId, room);
    onEvent(replyFlag, event, protocol::notifySuccess(event, roomId, text));
}

void PlonApp::onError(const std::string &roomId, int32_t event, int32_t code, int32_t number,
                      const std::string &reason, int32_t replyFlag, const Room *room)
{
    // A failed join or leave, and these codes for any event, end the room; other errors leave it
    // listed. The listener gets kEventError, with the original event inside the text.
    if (event == protocol::kEventJoin || event == protocol::kEventLeave || code == -7 || code == -3 || code == -2)
        logout(roomId, room);
    const std::string text = protocol::notifyError(roomId, event, code, number, reason);
    fenra::Lock l(callbackLock_.handle(), true);
    if (PlonEventFn fn = event_.load())
        fn(replyFlag, protocol::kEventError, text.c_str(), static_cast<int32_t>(text.size()));
}

void PlonApp::onTimer(uint32_t id, uint32_t type, uint64_t parm)
{
    if (type == kHeartbeatType) {
        _onHeartBeat();
        return;
    }
    if (type != kRoomTimerType)
        return;
    // Only the lookup is locked. _timeOut runs on the counted reference with timerLock_ free, as
    // deleteTimer needs that lock for writing. A tick of a timer deleted meanwhile finds no entry
    // and is dropped.
    RoomRef room;
    {
        fenra::Lock l(timerLock_.handle(), true);
        auto it = timers_.find(id);
        if (it == timers_.end())
            return;
        room = RoomRef::take(it->second.get());
    }
    if (room)
        room->_timeOut(parm);
}

void PlonApp::_onHeartBeat()
{
    std::vector<RoomRef> taken;
    {
        fenra::Lock l(roomLock_.handle());
        // Pending rooms are taken in the same locked step that may stop the timer, so those queued
        // so far are still released on this last beat.
        taken.swap(pending_);
        const uint32_t h = heartTimer_.load();
        if (rooms_.empty() && h != kNoTimer && tasks_->running(h))
            tasks_->stop(h);
    }
    executeCmdFile(userName());
    // Dropped one by one with roomLock_ free. A room still held through LockRoom survives until
    // UnlockRoom.
    while (!taken.empty())
        taken.pop_back();
}

std::string PlonApp::sdkVersion()
{
    fenra::Lock l(callbackLock_.handle(), true);
    return sdkVersion_;
}

std::string PlonApp::userName()
{
    // Returns a copy made under the lock, since Config may replace the name on another thread.
    fenra::Lock l(callbackLock_.handle(), true);
    return userName_;
}

size_t PlonApp::roomCount()
{
    fenra::Lock l(roomLock_.handle(), true);
    return rooms_.size();
}

size_t PlonApp::pendingReleases()
{
    fenra::Lock l(roomLock_.handle(), true);
    return pending_.size();
}

bool PlonApp::heartbeatRunning()
{
    const uint32_t h = heartTimer_.load();
    return h != kNoTimer && tasks_->running(h);
}

} // namespace plon
