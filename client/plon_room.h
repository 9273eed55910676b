// One joined (or joining) room: its one outstanding request with its
// time-out, the join and leave requests, and the replies, of which the join
// reply creates and configures the room's media client.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/plon.h"
#include "client/plon_actors.h"
#include "client/plon_protocol.h"
#include "client/plon_tvm.h"
#include "utils/fenra/fenra.h"

namespace plon {

class PlonApp;
class Room;

// A counted reference on a room.
class RoomRef {
public:
    RoomRef() = default;
    // Takes over one reference already counted.
    static RoomRef adopt(Room *room)
    {
        RoomRef r;
        r.room_ = room;
        return r;
    }
    // A new reference, or an empty one when the room is being destroyed.
    static RoomRef take(Room *room);
    RoomRef(const RoomRef &other);
    RoomRef(RoomRef &&other) noexcept : room_(other.room_) { other.room_ = nullptr; }
    RoomRef &operator=(RoomRef other) noexcept
    {
        std::swap(room_, other.room_);
        return *this;
    }
    ~RoomRef() { reset(); }
    void reset();
    Room *get() const { return room_; }
    Room *operator->() const { return room_; }
    explicit operator bool() const { return room_ != nullptr; }
    // Gives the reference up to the caller.
    Room *release()
    {
        Room *r = room_;
        room_ = nullptr;
        return r;
    }

private:
    Room *room_ = nullptr;
};

// A room's one outstanding request as a one-permit gate. Taking the permit
// marks the request outstanding in the same step, so a cancel at any moment
// after a take hands the permit over; each take gets a ticket, so a holder
// whose permit went to another thread cannot start its request. A closed gate
// (the room logged out, the application terminated) wakes every waiter and
// refuses every later take at once.
class RequestGate {
public:
    // Ticket 0 in begin and end: whichever holder.
    static constexpr uint64_t kAnyHolder = 0;

    // Waits for the permit: a ticket (never 0), or 0 once the gate is closed
    // or the calling thread's limit (limitTakes) has passed.
    uint64_t take();
    // The longest a take of the calling thread waits from now on (0: no
    // limit): the task "Plon" runs command files, and a command waiting for
    // a reply there would hold up the very time-outs that end requests.
    static void limitTakes(uint32_t ms);
    // The holder of ticket names its request; false when it no longer holds.
    bool begin(uint64_t ticket, uint32_t kind);
    // Ends the request of ticket's holder; false when that holder holds nothing.
    bool end(uint64_t ticket);
    // Hands a held permit over; kind shows what the next request will be.
    void cancel(uint32_t kind);
    // Cancels the request outstanding and refuses every take from now on.
    void close();

    struct State {
        bool held;
        uint32_t kind;
        uint64_t ticket;
    };
    State state();
    // The kind outstanding without the gate's lock (the media path's test).
    uint32_t kindNow() const { return kindNow_.load(std::memory_order_relaxed); }
    bool closed();
    size_t waiters();
    // Runs on the taking thread right after each take (tests).
    void afterTake(std::function<void()> fn);

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool held_ = false;
    bool closed_ = false;
    uint32_t kind_ = 0;
    std::atomic<uint32_t> kindNow_{0};
    uint64_t ticket_ = 0;
    uint64_t tickets_ = 0;
    size_t waiters_ = 0;
    std::function<void()> afterTake_;
};

// The media client's senders and DTMF receiver; the context is the room.
// A packet is dropped (0) while the room is not active or leaving.
int32_t sendUdpData(void *context, const char *peer, const void *data, int32_t length);
int32_t sendRtpData(void *context, bool media, const void *data, int32_t length);
void onDtmfCallback(void *context, const char *actorId, int32_t event, int32_t end, int32_t inband);
// Stores value under the actor id in a std::map<std::string, int32_t>.
void ActorVisitor(void *map, const char *actorId, int32_t value);

// Failure reason word of a reply to its error code (0 for an unknown word).
int32_t getErrorCodeByReason(const std::string &reason);

class Room {
public:
    Room(PlonApp &app, const std::string &id);
    virtual ~Room();
    Room(const Room &) = delete;
    Room &operator=(const Room &) = delete;

    void createJoin(const std::string &title, const std::string &password, const std::string &actorId,
                    const std::string &nick, uint32_t role, uint32_t state, uint32_t mode, const char *profile);
    void join(const std::string &password, const std::string &actorId, const std::string &nick, uint32_t role,
              uint32_t state, const char *profile);
    // ms < 0: leave locally; 0: send the leave and go; > 0: wait that long for its reply.
    void leave(int32_t ms);

    // The permit for one request: a ticket, or 0 (logged) when the room is
    // leaving, logged out or the application terminated.
    uint64_t _lockRequest();
    // Sends a request as the permit's holder; ms > 0 times it out.
    void sendRequest(int32_t kind, const std::string &text, int32_t ms)
    {
        sendRequest(kind, text, ms, RequestGate::kAnyHolder);
    }
    void _timeOut(uint64_t sequence);
    void onError(int32_t code, int32_t number, const std::string &reason, int32_t event, bool completes);
    void onSuccess(const std::string &text, int32_t event, bool completes);
    // A reply (length 0: the empty reply of a service that lacks the room).
    void _onReply(const plon::json_o &reply, uint32_t length);
    // A pushed message: actors joining, leaving and changing, chats, the room
    // record, the render focus. Notifications go out after the message lock.
    void _onMessage(const plon::json_o &message);
    void onDtmfReceived(const char *actorId, int32_t event, int32_t end, int32_t inband);
    // The media path: 0 without a media client.
    int32_t _onRecvData(const char *peer, const void *data, uint32_t length);
    // -1 without a media client.
    int32_t recvRtp(bool media, const void *data, int32_t length);
    int32_t DtmfSend(int32_t digit, int32_t duration, int32_t flag);

    // The media pipeline and its templates (client/plon_media.cpp).
    struct MediaTemplateContext {
        int32_t first;    // process ids; second -1 when there is none
        int32_t second;
        int32_t output;
    };
    // Kind 5 names an actor of the room (or the room itself) in url.
    int32_t MediaAddStream(int32_t kind, const char *url, bool yuv, bool merger, bool audio, bool video);
    // A template id of 1 to 9999, or a negative code.
    int32_t MediaAddTemplate(int32_t streamType, const PlonMediaTrackInfo *tracks,
                             const PlonMediaTemplateContext *context);
    int32_t MediaDeleteTemplate(int32_t id);
    // Forgets the templates (the media client's MediaStop ends them) and
    // starts the ids at 1 again.
    int32_t MediaStop();
    size_t templateCount();
    // The actor statistics text into an 8192-byte buffer.
    int32_t getStatistics(const char *actorId, char *buffer);

    // Control requests; ticket is the request permit (_lockRequest). A null
    // actor list means the self actor.
    void setActor(uint64_t ticket, bool inverse, const char *const *actorIds, const std::string &attributes);
    void setRoom(uint64_t ticket, const std::string &attributes);
    void kickOut(uint64_t ticket, bool inverse, const char *const *actorIds);
    // Ends the held request with an error (a refused control request).
    void refuse(uint64_t ticket, int32_t code, int32_t number, const char *reason, int32_t event)
    {
        finish(true, code, number, reason, event, true, ticket);
    }
    // text escaped; dropped while leaving.
    void chat(const std::string &text, bool inverse, const char *const *actorIds);
    int32_t subscribeVideos(const char *const *actorIds, const int32_t *sizes, const int32_t *rates);
    void unsubscribeVideos(const char *const *actorIds);

    // One cycle of the network thread (heartbeat, silence, media tick, events).
    void _networkProcess();
    // Cycles the network thread has run (tests wait on it).
    uint64_t cycles() const { return cycles_.load(); }
    ActorList &actors() { return actors_; }
    std::string selfId();
    bool createTimer();
    void deleteTimer();
    void destroy();
    void _done(const std::string &id);

    std::string id() const;
    tvm_t mediaClient() const { return media_.load(); }
    bool active() const { return active_.load(); }
    bool leaving() const { return leaving_.load(); }
    int32_t selfIndex() const { return selfIndex_.load(); }
    uint32_t currentRequest();
    bool waiting();
    const protocol::RoomInfo &roomInfo() const { return room_; }
    RequestGate &gate() { return gate_; }
    int32_t refs() const { return refs_.load(); }

    // The reference count (RoomRef).
    std::atomic<int32_t> refs_{1};

private:
    void startJoin(bool create, protocol::RoomInfo &info, const std::string &actorId, const std::string &nick,
                   uint32_t role, uint32_t state, const char *profile);
    void sendRequest(int32_t kind, const std::string &text, int32_t ms, uint64_t ticket);
    // Reports an outcome; completes ends the request of ticket's holder first.
    void finish(bool error, int32_t code, int32_t number, const std::string &text, int32_t event, bool completes,
                uint64_t ticket);
    void report(bool error, int32_t code, int32_t number, const std::string &text, int32_t event, bool replyFlag);
    void processJoinReply(const plon::json_o &reply, uint64_t ticket);
    // Under the message lock: the failure text, or null with the joined notification's body.
    const char *applyJoinReply(const plon::json_o &reply, std::string &joined);
    void clearActors();
    void configure(const std::string &setting);
    friend int32_t sendUdpData(void *, const char *, const void *, int32_t);
    friend int32_t sendRtpData(void *, bool, const void *, int32_t);
    struct Outcome;
    struct NetThread;
    static void processThread(std::shared_ptr<NetThread> net, Room *room);
    void startThread();
    void stopThread();
    // Under state_: the thread ends at its next wake.
    void haltThread();
    void onJoinMessage(const plon::json_o &actors, std::vector<Outcome> &out);
    void onLeaveMessage(const plon::json_o &actors, std::vector<Outcome> &out);
    void onChatMessage(const plon::json_o &chat, std::vector<Outcome> &out);
    void onRoomMessage(const plon::json_o &room, std::vector<Outcome> &out);
    void onActorMessage(const plon::json_o &actors, std::vector<Outcome> &out);
    void onFocusMessage(const plon::json_o &render, std::vector<Outcome> &out);
    // Announces a sender to the media client (join messages and replies: the
    // join form).
    void announce(const std::string &actorId, const ActorInfo &entry, bool joinForm);
    void keepHeartValues();

    PlonApp &app_;
    mutable std::mutex idLock_;
    std::string id_;
    std::string selfId_;
    std::atomic<int32_t> selfIndex_{-1};
    std::string srtpKey_;
    fenra::Mutex state_;      // the request timer's creation and deletion
    RequestGate gate_;
    fenra::Mutex messages_;   // join reply against message processing
    std::atomic<bool> active_{false};
    std::atomic<bool> leaving_{false};
    std::atomic<uint32_t> timer_{0};
    std::atomic<tvm_t> media_{nullptr};
    ActorList actors_;
    std::atomic<bool> haveActors_{false};   // from the first join reply on
    protocol::RoomInfo room_;
    std::atomic<uint64_t> sequence_{0};
    std::atomic<uint64_t> lastRecv_{0};
    std::atomic<uint64_t> lastSend_{0};
    std::atomic<uint64_t> nextStats_{0};
    std::atomic<int32_t> heartTimeout_{60};   // the room record's, seconds
    std::atomic<int32_t> heartInterval_{20};
    std::atomic<uint64_t> cycles_{0};
    std::shared_ptr<NetThread> net_;   // under state_
    // The templates: one room's are added and deleted by one caller at a
    // time; the lock keeps a second caller from corrupting the table.
    std::mutex templateLock_;
    std::map<int32_t, MediaTemplateContext> templates_;
    int32_t templateHint_ = 1;
};

} // namespace plon
