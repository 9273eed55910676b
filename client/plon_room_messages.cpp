// The messages the room service pushes to a room's members: actors joining,
// leaving and changing, chats, the room record and the render focus. Each
// becomes notifications, delivered after the message lock is released (an
// event callback may leave the room, which takes that lock).
#include <cctype>
#include <cstring>
#include <vector>

#include "client/plon_app.h"
#include "client/plon_room.h"
#include "utils/plon/json_text.h"
#include "utils/plon/plon_log.h"

namespace plon {

using plon::json_o;

// A pushed message is turned into a list of outcomes while the message lock is held, and the list
// is delivered once the lock is free. _onMessage picks a handler by the message's "pub" word; the
// handler updates the actor list or room record, tells the media client, and appends what the
// application should hear. A raw outcome already holds the complete notification and goes straight
// to onEvent, while the others pass through report with their codes. The text helpers copy the
// message's own escapes instead of decoding and encoding them again.
struct Room::Outcome {
    bool error;
    int32_t code;
    int32_t number;
    std::string text;
    int32_t event;
    bool raw;   // a whole notification for the event delivery
};

namespace {

const char *const kBadMessage = "onMessage json type is not correct, parse message failed";

// "PlonActor":{<body>} as a notification's text.
std::string actorText(const std::string &body) { return "{\"PlonActor\":{" + body + "}}"; }

bool hex4(const std::string &s, size_t at)
{
    // Keeps the loop inside the string; four digits that end exactly at its end are accepted.
    if (at + 4 > s.size())
        return false;
    for (size_t i = at; i < at + 4; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(s[i])))
            return false;
    return true;
}

// A text of the message between quotes: its escapes kept, and what a strict
// reader would refuse (raw control bytes or quotes, unknown escapes) escaped.
void appendSource(std::string &out, const std::string &s)
{
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\\') {
            // A backslash at the very end gives n = 0. That has to be ruled out before strchr,
            // which would find the terminator and report a match.
            const char n = i + 1 < s.size() ? s[i + 1] : 0;
            if (n && std::strchr("\"\\/bfnrt", n)) {
                out.append(s, i, 2);
                ++i;
            } else if (n == 'u' && hex4(s, i + 2)) {
                // Backslash, u and four digits make six characters; five are skipped here and the
                // loop steps over the sixth.
                out.append(s, i, 6);
                i += 5;
            } else {
                // Only the backslash is doubled, and the next character gets its own turn: \q
                // becomes \\q.
                out += "\\\\";
            }
        } else if (c == '"') {
            out += "\\\"";
        } else if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            // Bytes from 0x80 up pass unchanged, which keeps UTF-8 sequences whole.
            out += static_cast<char>(c);
        }
    }
}

// A scalar of the message as a JSON string: strings keep their escapes, a
// bare token is escaped.
void appendScalar(std::string &out, const json_o &value)
{
    out += '"';
    // str() is dereferenced in both branches, so callers must have tested it. The bare token 42
    // comes out as "42".
    if (value.type == kJsonString)
        appendSource(out, *value.str());
    else
        appendJsonText(*value.str(), out);
    out += '"';
}

// value must already be finished JSON, as it is appended untouched: bob with 0 adds "bob":0, after
// a comma if body has content.
void addMember(std::string &body, const std::string &key, const std::string &value)
{
    if (!body.empty())
        body += ',';
    body += '"';
    appendSource(body, key);   // keys keep the escaping of the message
    body += "\":";
    body += value;
}

// An actor object of at most two characters ("{}") is left out.
void addActor(std::string &body, const std::string &key, const std::string &object)
{
    if (object.size() > 2)
        addMember(body, key, object);
}

} // namespace

std::string Room::selfId()
{
    // Takes the message lock, so the handlers, which already run under it, read selfId_ directly.
    fenra::Lock l(messages_.handle());
    return selfId_;
}

void Room::keepHeartValues()
{
    // The copies are atomics, so they can be read without the message lock that guards room_.
    heartTimeout_ = room_.heartTimeout;
    heartInterval_ = room_.heartInterval;
}

// Reads selfId_ without locking, so the message lock must be held by the caller.
void Room::announce(const std::string &actorId, const ActorInfo &entry, bool joinForm)
{
    tvm_t c = media_.load();
    const bool self = actorId == selfId_;
    // An actor without the player role is announced with index -1, whatever its entry holds.
    const int32_t index = (entry.role & protocol::kRolePlayer) ? entry.index : -1;
    if (self)
        configure(std::string("TvmVideoAsScreen:") + ((entry.role & protocol::kRoleVideoAsScreen) ? "1" : "0"));
    // In the join form, another actor that is not a sender is announced with audio on; otherwise
    // the entry's own audio state counts.
    const bool audio =
        joinForm && !self && !(entry.role & protocol::kRoleSender) ? true : entry.audioActive();
    if (c)
        tvmApi().onSenderChanged(c, id().c_str(), actorId.c_str(), index, audio, entry.videoActive(), nullptr);
    if (!self && entry.videoActive() && (entry.role & protocol::kRoleMergeFocus))
        configure("TvmVideoMergeFocus:" + actorId);
}

void Room::_onMessage(const json_o &message)
{
    // Set before any check, so even a message that is then dropped counts as received.
    lastRecv_ = fenra_time();
    // While a leave is outstanding, pushed messages are ignored without an error.
    if (currentRequest() == protocol::kEventLeave)
        return;
    if (!message.members() || message["pub"].type == kJsonNone) {
        report(true, -1, 30011, kBadMessage, protocol::kEventNone, false);
        return;
    }
    std::vector<Outcome> out;
    {
        fenra::Lock l(messages_.handle());
        // Tested under the lock, so the handler runs against the same state; a message arriving
        // before the first join reply is dropped silently.
        if (!active_.load() || !haveActors_.load())
            return;
        const std::string *pub = protocol::scalarText(message["pub"]);
        const std::string kind = pub ? *pub : std::string();
        // An empty object fails this test and matches no later branch, so it ends without an
        // outcome, just like an unknown kind.
        auto nonEmpty = [](const json_o &v) { return v.members() && !v.members()->empty(); };
        if (kind == "join" && nonEmpty(message["actor"]))
            onJoinMessage(message["actor"], out);
        else if (kind == "leave" && message["actor"].members())
            onLeaveMessage(message["actor"], out);
        else if (kind == "chat" && message["chat"].members())
            onChatMessage(message["chat"], out);
        else if (kind == "room" && message["room"].type != kJsonNone)
            onRoomMessage(message["room"], out);
        else if (kind == "actor" && nonEmpty(message["actor"]))
            onActorMessage(message["actor"], out);
        else if (kind == "focus" && nonEmpty(message["render"]))
            onFocusMessage(message["render"], out);
    }
    // out is local, so delivery no longer depends on the lock or on the message handling that
    // filled it.
    for (const Outcome &o : out) {
        if (o.raw)
            app_.onEvent(0, o.event, o.text);
        else
            report(o.error, o.code, o.number, o.text, o.event, false);
    }
}

void Room::onJoinMessage(const json_o &actors, std::vector<Outcome> &out)
{
    const std::string roomId = id();
    std::string joined, changed;
    for (const auto &[actorId, value] : *actors.members()) {
        // An entry under the room's own id is not an actor and must not enter the list.
        if (actorId == roomId)
            continue;
        // Set by updateActorInfo; it decides whether a sender is reported as joined or merely
        // changed.
        bool fresh = false;
        ActorRef entry = actors_.updateActorInfo(actorId, value, fresh);
        announce(actorId, *entry, true);
        const bool self = actorId == selfId_;
        if (self) {
            // This member's own entry counts as a change even when it is new to the list.
            addActor(changed, actorId, actors_.notifyActor(actorId));
        } else if (entry->role & protocol::kRoleSender) {
            // A player that is not a sender reaches neither list: the media client hears of it,
            // the application does not.
            addActor(fresh ? joined : changed, actorId, actors_.notifyActor(actorId));
        } else if (!(entry->role & protocol::kRolePlayer)) {
            PLON_LOG(kLogWarn, "no player or no sender in join msg:%s", actorId.c_str());
        }
    }
    if (!joined.empty())
        out.push_back({false, 0, 0, actorText(joined), protocol::kEventActorsJoined, false});
    if (!changed.empty())
        out.push_back({false, 0, 0, actorText(changed), protocol::kEventActor, false});
}

void Room::onLeaveMessage(const json_o &actors, std::vector<Outcome> &out)
{
    std::string left;
    tvm_t c = media_.load();
    for (const auto &[actorId, value] : *actors.members()) {
        // Actors not in the list are skipped, so a repeated leave produces no second notification.
        if (!actors_.contains(actorId))
            continue;
        const std::string *word = protocol::scalarText(value);
        const std::string reason = word ? readJsonText(*word) : std::string();
        const int32_t code = getErrorCodeByReason(reason);
        if (actorId == selfId_) {
            // This member was put out: only the error goes up, and the room goes.
            out.clear();
            // Code -14 keeps its own number; whatever other reason put this member out is reported
            // as -7, with the reason word as text.
            if (code == -14)
                out.push_back({true, -14, 30133, reason, protocol::kEventLeave, false});
            else
                out.push_back({true, -7, 30134, reason, protocol::kEventLeave, false});
            return;
        }
        // A hidden actor stays in the list and in the media client, yet is still reported below as
        // gone.
        if (reason != "hide") {
            if (c && tvmApi().onLeave)
                tvmApi().onLeave(c, actorId.c_str());
            actors_.remove(actorId);
        }
        addMember(left, actorId, std::to_string(code));
    }
    if (!left.empty())
        out.push_back({false, 0, 0, actorText(left), protocol::kEventKick, false});
}

void Room::onChatMessage(const json_o &chat, std::vector<Outcome> &out)
{
    std::string body;
    for (const auto &[key, value] : *chat.members()) {
        // Values go in as the message wrote them.
        if (value.str()) {
            std::string one = "[";
            appendScalar(one, value);
            addMember(body, key, one + "]");
        } else if (const json_array *a = value.array(); a && !a->empty()) {
            std::string list = "[";
            bool first = true;
            for (const json_o &e : *a) {
                // Elements that are not scalars are dropped; if none is left, the key still
                // appears with an empty list.
                if (!e.str())
                    continue;
                if (!first)
                    list += ',';
                // Cleared only after an element passes the test, so a skipped first element leaves
                // no stray comma.
                first = false;
                appendScalar(list, e);
            }
            addMember(body, key, list + "]");
        }
    }
    if (!body.empty())
        out.push_back({false, 0, 0, "{\"PlonChat\":{" + body + "}}", protocol::kEventChat, false});
}

void Room::onRoomMessage(const json_o &room, std::vector<Outcome> &out)
{
    // On failure the heartbeat values and the media client are left as they were, and only the
    // error goes out.
    if (!room_.update(room)) {
        out.push_back({true, -1, 30011, "onMessage room info update failed", protocol::kEventRoom, false});
        return;
    }
    keepHeartValues();
    // Called for each accepted room record, whether or not the screen owner changed.
    if (tvm_t c = media_.load())
        tvmApi().onScreenChanged(c, id().c_str(), room_.screen.c_str());
    // Built from the updated record, so it is not limited to what this message carried.
    out.push_back({false, 0, 0, "{" + protocol::notifyRoom(room_) + "}", protocol::kEventRoom, false});
}

void Room::onActorMessage(const json_o &actors, std::vector<Outcome> &out)
{
    const std::string roomId = id();
    std::string changed;
    for (const auto &[actorId, value] : *actors.members()) {
        if (actorId == roomId)
            continue;
        // Required by updateActorInfo but unused afterwards: an actor first seen here is still
        // reported as a change.
        bool fresh = false;
        ActorRef entry = actors_.updateActorInfo(actorId, value, fresh);
        const bool self = actorId == selfId_;
        // Others need the player or sender role to be announced; this member is announced with any
        // role.
        if (self || (entry->role & (protocol::kRolePlayer | protocol::kRoleSender)))
            announce(actorId, *entry, false);
        else
            PLON_LOG(kLogWarn, "no player or no sender in actor msg:%s", actorId.c_str());
        // Narrower than the test above: a change of a mere player goes to the media client but not
        // to the application.
        if (self || (entry->role & protocol::kRoleSender))
            addActor(changed, actorId, actors_.notifyActor(actorId));
    }
    if (!changed.empty())
        out.push_back({false, 0, 0, actorText(changed), protocol::kEventActor, false});
}

void Room::onFocusMessage(const json_o &render, std::vector<Outcome> &out)
{
    // The event number and room id are written here because a raw outcome bypasses report.
    std::string text = "{\"PlonEvent\":11,\"PlonRoomId\":\"";
    appendJsonText(id(), text);
    text += "\",\"PlonRenderTag\":{";
    bool first = true;
    for (const auto &[key, value] : *render.members()) {
        if (!first)
            text += ',';
        first = false;
        text += '"';
        appendSource(text, key);
        text += "\":";
        // Scalars become strings, and an object or array is replaced by an empty string, so each
        // key keeps a value.
        if (value.str())
            appendScalar(text, value);
        else
            text += "\"\"";
    }
    text += "}}";
    out.push_back({false, 0, 0, text, protocol::kEventFocus, true});
}

} // namespace plon
