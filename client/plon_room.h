// One joined (or joining) room: its one outstanding request with its
// time-out, the join and leave requests, and the replies, of which the join
// reply creates and configures the room's media client.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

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

// A one-permit gate: taken by the requesting thread, given back by whichever
// thread ends the request.
class RequestGate {
public:
    void take()
    {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [this] { return free_; });
        free_ = false;
    }
    void give()
    {
        {
            std::lock_guard<std::mutex> l(m_);
            free_ = true;
        }
        cv_.notify_one();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool free_ = true;
};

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

    bool _lockRequest();
    void sendRequest(int32_t kind, const std::string &text, int32_t ms);
    void _timeOut(uint64_t sequence);
    void onError(int32_t code, int32_t number, const std::string &reason, int32_t event, bool completes);
    void onSuccess(const std::string &text, int32_t event, bool completes);
    // A reply (length 0: the empty reply of a service that lacks the room).
    void _onReply(const plon::json_o &reply, uint32_t length);
    // Messages are handled by the room's message layer; for now only counted.
    void _onMessage(const plon::json_o &message);
    void _onRecvData(const char *roomId, const void *data, uint32_t length);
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
    int32_t refs() const { return refs_.load(); }

    // The reference count (RoomRef).
    std::atomic<int32_t> refs_{1};

private:
    void startJoin(bool create, protocol::RoomInfo &info, const std::string &actorId, const std::string &nick,
                   uint32_t role, uint32_t state, const char *profile);
    void cancelRequest(uint32_t kind);
    // Ends the outstanding request; false when none was.
    bool endRequest();
    void report(bool error, int32_t code, int32_t number, const std::string &text, int32_t event, bool replyFlag);
    void processJoinReply(const plon::json_o &reply);
    void clearActors();
    void configure(const std::string &setting);
    static int32_t sendPacket(void *room, const char *peer, const void *data, int32_t length);
    static int32_t sendRtpPacket(void *room, bool media, const void *data, int32_t length);
    static void onDtmf(void *room, const char *actorId, int32_t event, int32_t end, int32_t inband);

    PlonApp &app_;
    mutable std::mutex idLock_;
    std::string id_;
    std::string selfId_;
    std::atomic<int32_t> selfIndex_{-1};
    std::string srtpKey_;
    fenra::Mutex state_;      // the waiting flag and the current request
    RequestGate gate_;
    fenra::Mutex messages_;   // join reply against message processing
    bool waiting_ = false;
    uint32_t request_ = 0;
    std::atomic<bool> active_{false};
    std::atomic<bool> leaving_{false};
    std::atomic<uint32_t> timer_{0};
    std::atomic<tvm_t> media_{nullptr};
    protocol::ActorMap actors_;   // the actor list until the message layer owns one
    bool haveActors_ = false;
    protocol::RoomInfo room_;
    std::atomic<uint64_t> sequence_{0};
    std::atomic<uint64_t> lastRecv_{0};
    std::atomic<uint64_t> lastSend_{0};
};

} // namespace plon
