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

// The state bits only the service clears: video hidden, audio muted.
constexpr int kHiddenMuted = 1 | 2;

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
                      ",\"psswrd\":" + q(room.password) + ",\"screen\":" + q(room.screen) + ",\"dat\":" + q(room.data) +
                      ",\"mode\":" + std::to_string(room.mode) +
                      (room.hto ? ",\"hto\":" + std::to_string(room.hto) : std::string()) +
                      (room.hnf ? ",\"hnf\":" + std::to_string(room.hnf) : std::string()) + "},\"actor\":{";
    bool first = true;
    for (const auto &[id, a] : room.actors) {
        if (!first)
            out += ',';
        first = false;
        out += q(id) + ":" + actorObject(a);
    }
    out += "},\"srtp\":{\"aud\":" + q(room.keys[0]) + ",\"vid\":" + q(room.keys[1]) + ",\"scr\":" + q(room.keys[2]) +
           "},\"media\":{\"mdver\":\"2.0\"";
    if (!room.relay.empty())
        out += ",\"relay\":" + q(room.relay);
    out += "}}";
    return out;
}

std::string RoomEngine::actorObject(const Actor &a) const
{
    return "{\"nick\":" + q(a.nick) + ",\"role\":" + std::to_string(a.role) + ",\"state\":" +
           std::to_string(a.state) + ",\"idx\":" + std::to_string(a.index) + "}";
}

std::vector<RoomEngine::Reply> RoomEngine::fanOut(const std::string &roomId, const RoomState &room,
                                                  const std::string &message, const std::string &except) const
{
    std::vector<Reply> out;
    for (const std::string &m : room.connected)
        if (m != except)
            out.push_back({roomId, message, m});
    return out;
}

std::vector<std::string> RoomEngine::targets(const RoomState &room, const json_o &request) const
{
    std::vector<std::string> listed;
    if (const plon::json_array *a = request["actorId"].array())
        for (const json_o &e : *a)
            listed.push_back(text(e));
    if (text(request["inverse"]) != "t")
        return listed;
    std::vector<std::string> out;
    for (const auto &[id, actor] : room.actors)
        if (std::find(listed.begin(), listed.end(), id) == listed.end())
            out.push_back(id);
    return out;
}

std::vector<RoomEngine::Reply> RoomEngine::handle(const char *roomId, const std::string &request,
                                                  const std::string &fromMember)
{
    return run(roomId, request, fromMember, false);
}

std::vector<RoomEngine::Reply> RoomEngine::handleAs(const char *roomId, const std::string &request,
                                                    const std::string &member)
{
    return run(roomId, request, member, !member.empty());
}

void RoomEngine::open(const std::string &roomId, const std::string &title, const std::string &password)
{
    std::lock_guard<std::mutex> l(mu_);
    RoomState &room = rooms_[roomId];
    room.title = title;
    room.password = password;
    if (room.keys[0].empty())
        for (int i = 0; i < 3; ++i)
            room.keys[i] = key(++created_ * 3 + i);
}

std::vector<RoomEngine::Reply> RoomEngine::run(const char *roomId, const std::string &request,
                                               const std::string &fromMember, bool asFrom)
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
            if (r["room"]["hto"].str())
                n.hto = number(r["room"]["hto"]);
            if (r["room"]["hnf"].str())
                n.hnf = number(r["room"]["hnf"]);
            for (int i = 0; i < 3; ++i)
                n.keys[i] = key(created_ * 3 + i);
        }
        RoomState &room = it->second;
        const plon::json_members *actors = r["actor"].members();
        if (!actors || actors->empty())
            return {{id, failed("join", "protocol")}};
        const std::string actorId = asFrom ? fromMember : actors->begin()->first;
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
        if (forwarding_)
            a.state &= ~kHiddenMuted;
        if (!a.index)
            a.index = room.nextIndex++;
        std::vector<Reply> out{{id, joinReply(room), actorId}};
        if (std::find(room.connected.begin(), room.connected.end(), actorId) == room.connected.end())
            room.connected.push_back(actorId);
        for (Reply &m : fanOut(id, room, "{\"pub\":\"join\",\"actor\":{" + q(actorId) + ":" + actorObject(a) + "}}",
                               actorId))
            out.push_back(std::move(m));
        return out;
    }
    if (it == rooms_.end())
        return {{id, ""}};
    RoomState &room = it->second;
    if (!room.failure.empty()) {
        const std::string reason = room.failure;
        room.failure.clear();
        return {{id, failed(kind.c_str(), reason)}};
    }
    const std::string from = !fromMember.empty()     ? fromMember
                             : !room.connected.empty() ? room.connected.front()
                                                       : std::string();
    if (kind == "leave") {
        // The leaving actor is the connection's; without one, the room's first.
        if (!from.empty())
            room.actors.erase(from);
        else if (!room.actors.empty())
            room.actors.erase(room.actors.begin());
        room.connected.erase(std::remove(room.connected.begin(), room.connected.end(), from), room.connected.end());
        std::vector<Reply> out{{id, "{\"rep\":\"leave\",\"ret\":\"t\"}", from}};
        if (!from.empty())
            for (Reply &m : fanOut(id, room, "{\"pub\":\"leave\",\"actor\":{" + q(from) + ":\"leave\"}}"))
                out.push_back(std::move(m));
        return out;
    }
    if (kind == "chat") {
        // A chat gets no reply; its text reaches the members it names.
        std::vector<std::string> to = targets(room, r);
        std::string list;
        for (const std::string &t : to)
            list += (list.empty() ? "" : ",") + t;
        room.chats.push_back(from + ">" + list + ":" + text(r["text"]));
        const std::string message = "{\"pub\":\"chat\",\"chat\":{" + q(from) + ":" + q(text(r["text"])) + "}}";
        std::vector<Reply> out;
        for (const std::string &m : room.connected)
            if (m != from && (to.empty() || std::find(to.begin(), to.end(), m) != to.end()))
                out.push_back({id, message, m});
        return out;
    }
    if (kind == "kick") {
        std::string left;
        for (const std::string &t : targets(room, r)) {
            if (!room.actors.erase(t))
                continue;
            left += (left.empty() ? "" : ",") + q(t) + ":\"kick\"";
            room.banned.push_back(t);
        }
        std::vector<Reply> out{{id, "{\"rep\":\"kick\",\"ret\":\"t\"}", from}};
        if (!left.empty())
            for (Reply &m : fanOut(id, room, "{\"pub\":\"leave\",\"actor\":{" + left + "}}"))
                out.push_back(std::move(m));
        for (auto it = room.connected.begin(); it != room.connected.end();)
            it = room.actors.count(*it) ? it + 1 : room.connected.erase(it);
        return out;
    }
    if (kind == "actor") {
        const json_o &attr = r["attr"];
        std::string changed;
        for (const std::string &t : targets(room, r)) {
            auto found = room.actors.find(t);
            if (found == room.actors.end())
                continue;
            Actor &a = found->second;
            auto masked = [&](int &field, const char *value, const char *mask) {
                if (!attr[value].str())
                    return;
                const int m = attr[mask].str() ? number(attr[mask]) : -1;
                field = (field & ~m) | (number(attr[value]) & m);
            };
            masked(a.role, "role", "rolemsk");
            masked(a.state, "state", "statmsk");
            if (attr["nick"].str())
                a.nick = text(attr["nick"]);
            changed += (changed.empty() ? "" : ",") + q(t) + ":" + actorObject(a);
        }
        std::vector<Reply> out{{id, "{\"rep\":\"actor\",\"ret\":\"t\"}", from}};
        if (!changed.empty())
            for (Reply &m : fanOut(id, room, "{\"pub\":\"actor\",\"actor\":{" + changed + "}}"))
                out.push_back(std::move(m));
        return out;
    }
    if (kind == "room") {
        const json_o &attr = r["room"];
        if (attr["title"].str())
            room.title = text(attr["title"]);
        if (attr["dat"].str())
            room.data = text(attr["dat"]);
        if (attr["screen"].str())
            room.screen = text(attr["screen"]);
        std::vector<Reply> out{{id, "{\"rep\":\"room\",\"ret\":\"t\"}", from}};
        const std::string message = "{\"pub\":\"room\",\"room\":{\"title\":" + q(room.title) + ",\"screen\":" +
                                    q(room.screen) + ",\"dat\":" + q(room.data) + ",\"mode\":99}}";
        for (Reply &m : fanOut(id, room, message))
            out.push_back(std::move(m));
        return out;
    }
    if (kind == "heart") {
        ++room.heartbeats;
        return {{id, "{\"rep\":\"heart\",\"ret\":\"t\"}"}};
    }
    return {{id, failed(kind.c_str(), "protocol")}};
}

std::vector<RoomEngine::Reply> RoomEngine::scriptJoin(const std::string &roomId, const std::string &actorId,
                                                      const std::string &nick, int role, int state)
{
    addActor(roomId, actorId, nick, role, state);
    std::lock_guard<std::mutex> l(mu_);
    RoomState &room = rooms_[roomId];
    return fanOut(roomId, room,
                  "{\"pub\":\"join\",\"actor\":{" + q(actorId) + ":" + actorObject(room.actors[actorId]) + "}}");
}

std::vector<RoomEngine::Reply> RoomEngine::scriptLeave(const std::string &roomId, const std::string &actorId,
                                                       const std::string &reason)
{
    std::lock_guard<std::mutex> l(mu_);
    RoomState &room = rooms_[roomId];
    if (reason != "hide")
        room.actors.erase(actorId);
    return fanOut(roomId, room, "{\"pub\":\"leave\",\"actor\":{" + q(actorId) + ":" + q(reason) + "}}");
}

std::vector<RoomEngine::Reply> RoomEngine::scriptFocus(const std::string &roomId,
                                                       const std::map<std::string, std::string> &render)
{
    std::string body;
    for (const auto &[k, v] : render)
        body += (body.empty() ? "" : ",") + q(k) + ":" + q(v);
    return push(roomId, "{\"pub\":\"focus\",\"render\":{" + body + "}}");
}

std::vector<RoomEngine::Reply> RoomEngine::push(const std::string &roomId, const std::string &message)
{
    std::lock_guard<std::mutex> l(mu_);
    return fanOut(roomId, rooms_[roomId], message);
}

std::vector<std::string> RoomEngine::chats(const std::string &roomId)
{
    std::lock_guard<std::mutex> l(mu_);
    return rooms_[roomId].chats;
}

std::string RoomEngine::screen(const std::string &roomId)
{
    std::lock_guard<std::mutex> l(mu_);
    return rooms_[roomId].screen;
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

void RoomEngine::setForwarding(bool on)
{
    std::lock_guard<std::mutex> l(mu_);
    forwarding_ = on;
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
