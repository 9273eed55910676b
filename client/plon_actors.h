// A room's actor list: entries by actor id (ascending byte order) under a
// reader-writer lock that guards the map only. Entries are counted; their
// fields are read and updated under the room's message lock, and a reader
// takes a reference before it lets the map's lock go.
#pragma once

#include <atomic>
#include <map>
#include <string>

#include "client/plon_protocol.h"
#include "utils/fenra/fenra.h"
#include "utils/fenra/fenra_shared.h"

namespace plon {

// Counted: a new entry has one reference, the last Release deletes it.
class ActorInfo : public protocol::ActorInfo {
public:
    ActorInfo() = default;
    ~ActorInfo() override = default;
    ActorInfo(const ActorInfo &) = delete;
    ActorInfo &operator=(const ActorInfo &) = delete;

    void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void Release()
    {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    // A message's actor object ("nick" unescaped, "role", "idx", "state");
    // counts the update.
    virtual void update(const plon::json_o &value) { protocol::ActorInfo::update(value); }
    // Nick, role, state and index of a join reply's record.
    virtual void update(const protocol::ActorInfo &info)
    {
        nick = info.nick;
        role = info.role;
        state = info.state;
        index = info.index;
        ++updateCount;
    }
    virtual void setSelfIndex(int32_t) {}

private:
    std::atomic<int32_t> refs_{1};
};

using ActorRef = fenra::_SharedPtr<ActorInfo>;

class ActorList {
public:
    using Map = std::map<std::string, ActorRef>;

    ActorList() = default;
    virtual ~ActorList() { clear(); }
    ActorList(const ActorList &) = delete;
    ActorList &operator=(const ActorList &) = delete;

    virtual void setSelfIndex(int32_t) {}
    // A new entry with its one reference.
    virtual ActorRef allocActorInfo(const std::string &) { return ActorRef::adopt(new ActorInfo); }

    // Creates or updates the actor's entry. changed: the entry is new, or its
    // role gained the sender bit.
    ActorRef updateActorInfo(const std::string &actorId, const protocol::ActorInfo &info, bool &changed);
    ActorRef updateActorInfo(const std::string &actorId, const plon::json_o &value, bool &changed);

    ActorRef find(const std::string &actorId);
    bool contains(const std::string &actorId) { return static_cast<bool>(find(actorId)); }
    // Removes the entry; it is released after the lock.
    void remove(const std::string &actorId);
    // Swaps the whole map out; the entries are released after the lock.
    void clear();
    // The entry's notification object, "{}" when the id is not listed.
    std::string notifyActor(const std::string &actorId);
    size_t size();

private:
    ActorRef entry(const std::string &actorId, bool &inserted);

    fenra::Mutex lock_{FENRA_MUTEX_RWLOCK};
    Map actors_;
};

} // namespace plon
