#include "tests/support/cloud/room/room_engine.h"

#include <algorithm>

#include "utils/plon/json_text.h"
#include "utils/plon/plon_json.h"

namespace wexo::test {

namespace {

using plon::json_o;

std::string q(const std::string &plain)
{
    std::string out = "\"";
    plon::appendJsonText(plain, out);
    return out + "\"";
}

std::string text(const json_o &v)
{
    const std::string *s = v.str();
    return s ? plon::readJsonText(*s) : std::string();
}

int number(const json_o &v)
{
    const std::string *s = v.str();
    return s ? std::atoi(s->c_str()) : 0;
}

std::string failed(const char *rep, const std::string &reason)
{
    return std::string("{\"rep\":\"") + rep + "\",\"ret\":\"f\",\"reason\":" + q(reason) + "}";
}

std::string key(int seed)
{
    std::string k;
    for (int i = 0; i < 30; ++i)
        k += static_cast<char>('a' + (seed * 7 + i * 3) % 26);
    return k;
}

} // namespace

std::string RoomEngine::joinReply(const RoomState &room) const
{
    std::string out = "{\"rep\":\"join\",\"ret\":\"t\",\"room\":{\"title\":" + q(room.title) +
                      ",\"psswrd\":" + q(room.password) + ",\"screen\":\"\",\"dat\":" + q(room.data) +
                      ",\"mode\":" + std::to_string(room.mode) + ",\"hto\":60,\"hnf\":20},\"actor\":{";
    bool first = true;
    for (const auto &[id, a] : room.actors) {
        if (!first)
            out += ',';
        first = false;
        out += q(id) + ":{\"nick\":" + q(a.nick) + ",\"role\":" + std::to_string(a.role) +
               ",\"state\":" + std::to_string(a.state) + ",\"idx\":" + std::to_string(a.index) + "}";
    }
    out += "},\"srtp\":{\"aud\":" + q(room.keys[0]) + ",\"vid\":" + q(room.keys[1]) + ",\"scr\":" + q(room.keys[2]) +
           "},\"media\":{\"mdver\":\"2.0\"";
    if (!room.relay.empty())
        out += ",\"relay\":" + q(room.relay);
    out += "}}";
    return out;
}

std::vector<RoomEngine::Reply> RoomEngine::handle(const char *roomId, const std::string &request)
{
    std::lock_guard<std::mutex> l(mu_);
    json_o req;
    req.from(request);
    const json_o &r = req;
    const std::string kind = text(r["req"]);
    std::string id = roomId ? roomId : "";
    auto it = rooms_.find(id);
    if (kind == "join") {
        const bool create = r["room"]["title"].type != plon::kJsonNone;
        if (it == rooms_.end()) {
            if (!create)
                return {{id, ""}};
            if (id.empty())
                id = "room" + std::to_string(++created_);
            it = rooms_.emplace(id, RoomState()).first;
            RoomState &n = it->second;
            n.title = text(r["room"]["title"]);
            n.password = text(r["room"]["psswrd"]);
            n.mode = number(r["room"]["mode"]);
            for (int i = 0; i < 3; ++i)
                n.keys[i] = key(created_ * 3 + i);
        }
        RoomState &room = it->second;
        const plon::json_members *actors = r["actor"].members();
        if (!actors || actors->empty())
            return {{id, failed("join", "protocol")}};
        const std::string actorId = actors->begin()->first;
        if (!room.failure.empty()) {
            const std::string reason = room.failure;
            room.failure.clear();
            return {{id, failed("join", reason)}};
        }
        if (std::find(room.banned.begin(), room.banned.end(), actorId) != room.banned.end())
            return {{id, failed("join", "kick")}};
        if (text(r["room"]["psswrd"]) != room.password)
            return {{id, failed("join", "password")}};
        const json_o &self = actors->begin()->second;
        Actor &a = room.actors[actorId];
        a.nick = text(self["nick"]);
        a.role = number(self["role"]) | 2;   // the service makes every joined actor a player
        a.state = number(self["state"]);
        if (!a.index)
            a.index = room.nextIndex++;
        return {{id, joinReply(room)}};
    }
    if (it == rooms_.end())
        return {{id, ""}};
    RoomState &room = it->second;
    if (!room.failure.empty()) {
        const std::string reason = room.failure;
        room.failure.clear();
        return {{id, failed(kind.c_str(), reason)}};
    }
    if (kind == "leave") {
        // The leaving actor is the connection's; the engine keeps one per room, the first.
        if (!room.actors.empty())
            room.actors.erase(room.actors.begin());
        return {{id, "{\"rep\":\"leave\",\"ret\":\"t\"}"}};
    }
    if (kind == "heart") {
        ++room.heartbeats;
        return {{id, "{\"rep\":\"heart\",\"ret\":\"t\"}"}};
    }
    return {{id, failed(kind.c_str(), "protocol")}};
}

void RoomEngine::failNext(const std::string &roomId, const std::string &reason)
{
    std::lock_guard<std::mutex> l(mu_);
    rooms_[roomId].failure = reason;
}

void RoomEngine::ban(const std::string &roomId, const std::string &actorId)
{
    std::lock_guard<std::mutex> l(mu_);
    rooms_[roomId].banned.push_back(actorId);
    rooms_[roomId].actors.erase(actorId);
}

void RoomEngine::attachRelay(const std::string &roomId, const std::string &hostPort)
{
    std::lock_guard<std::mutex> l(mu_);
    rooms_[roomId].relay = hostPort;
}

void RoomEngine::addActor(const std::string &roomId, const std::string &actorId, const std::string &nick, int role,
                          int state)
{
    std::lock_guard<std::mutex> l(mu_);
    RoomState &room = rooms_[roomId];
    if (room.keys[0].empty())
        for (int i = 0; i < 3; ++i)
            room.keys[i] = key(++created_ * 3 + i);
    Actor &a = room.actors[actorId];
    a.nick = nick;
    a.role = role;
    a.state = state;
    a.index = room.nextIndex++;
}

void RoomEngine::restart()
{
    std::lock_guard<std::mutex> l(mu_);
    rooms_.clear();
}

bool RoomEngine::hasRoom(const std::string &roomId)
{
    std::lock_guard<std::mutex> l(mu_);
    return rooms_.count(roomId) != 0;
}

std::vector<std::string> RoomEngine::actors(const std::string &roomId)
{
    std::lock_guard<std::mutex> l(mu_);
    std::vector<std::string> out;
    auto it = rooms_.find(roomId);
    if (it != rooms_.end())
        for (const auto &[id, a] : it->second.actors)
            out.push_back(id);
    return out;
}

int RoomEngine::heartbeats(const std::string &roomId)
{
    std::lock_guard<std::mutex> l(mu_);
    auto it = rooms_.find(roomId);
    return it == rooms_.end() ? 0 : it->second.heartbeats;
}

} // namespace wexo::test
