/*
 * Keeps a room's actors in a map and hands out counted references, so an entry that a caller holds
 * outlives its removal. Both updateActorInfo overloads get their entry from entry(), which finds
 * or creates it, and change its fields once the map's lock is released.
 */
#include "client/plon_actors.h"

namespace plon {

ActorRef ActorList::entry(const std::string &actorId, bool &inserted)
{
    inserted = false;
    {
        fenra::Lock l(lock_.handle(), true);
        auto it = actors_.find(actorId);
        if (it != actors_.end())
            return it->second;
    }
    // Allocated between the two locks, so lookups are not held up. When emplace finds the id
    // already there, made is dropped at return and the caller gets the listed entry.
    ActorRef made = allocActorInfo(actorId);
    fenra::Lock l(lock_.handle());
    auto [it, fresh] = actors_.emplace(actorId, made);
    inserted = fresh;   // another thread may have put the id in meanwhile
    return it->second;
}

ActorRef ActorList::updateActorInfo(const std::string &actorId, const protocol::ActorInfo &info, bool &changed)
{
    bool inserted = false;
    ActorRef e = entry(actorId, inserted);
    const uint32_t before = e->role;
    e->update(info);
    // A known actor that stays a sender, or loses the bit, leaves changed false.
    changed = inserted || (!(before & protocol::kRoleSender) && (e->role & protocol::kRoleSender));
    return e;
}

ActorRef ActorList::updateActorInfo(const std::string &actorId, const plon::json_o &value, bool &changed)
{
    bool inserted = false;
    ActorRef e = entry(actorId, inserted);
    const uint32_t before = e->role;
    e->update(value);
    changed = inserted || (!(before & protocol::kRoleSender) && (e->role & protocol::kRoleSender));
    return e;
}

ActorRef ActorList::find(const std::string &actorId)
{
    fenra::Lock l(lock_.handle(), true);
    auto it = actors_.find(actorId);
    return it == actors_.end() ? ActorRef() : it->second;
}

void ActorList::remove(const std::string &actorId)
{
    // Declared before the lock and so destroyed after the unlock: a last Release deletes the entry
    // with the lock free.
    ActorRef gone;
    fenra::Lock l(lock_.handle());
    auto it = actors_.find(actorId);
    if (it == actors_.end())
        return;
    gone = std::move(it->second);
    actors_.erase(it);
}

void ActorList::clear()
{
    Map gone;
    fenra::Lock l(lock_.handle());
    gone.swap(actors_);
}

std::string ActorList::notifyActor(const std::string &actorId)
{
    fenra::Lock l(lock_.handle(), true);
    auto it = actors_.find(actorId);
    return it == actors_.end() ? std::string("{}") : protocol::notifyActor(*it->second);
}

size_t ActorList::size()
{
    fenra::Lock l(lock_.handle(), true);
    return actors_.size();
}

} // namespace plon
