// Control requests of a member: actor and room attributes, kick-outs and
// chats to the room service, and the video subscriptions of the room's media
// client. Set actors, set room and kick-out hold the room's request permit
// until their reply; a chat and the subscriptions take none.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "client/plon_app.h"
#include "client/plon_room.h"
#include "client/plon_utf8.h"
#include "utils/plon/json_text.h"
#include "utils/plon/plon_log.h"

namespace plon {

using plon::json_o;

namespace {

// Each application call turns a room id into a counted room reference, checks its arguments and
// passes the work to the room. Attribute changes and kick-outs first obtain a ticket through
// permitted, and that ticket then goes either to refuse, which ends the request at once, or to
// sendRequest, which starts it with a time-out. Chats look the room up without a ticket, and the
// video calls go straight to the media client. Failures reach the caller as error events, except
// in the two calls that return a code.
constexpr int32_t kControlTimeoutMs = 60000;

// Whether name, when present, is a scalar.
bool scalarOrAbsent(const json_o &attributes, const char *name)
{
    // An absent member reads as kJsonNone, so it passes; an object or array has no str() and
    // fails.
    const json_o &v = attributes[name];
    return v.type == kJsonNone || v.str() != nullptr;
}

// The attribute text of a format and its values (printf rules); empty when
// formatting fails.
std::string formatAttributes(const char *format, va_list ap)
{
    // A null format gives the same empty text as a formatting failure, which the callers refuse as
    // invalid json.
    if (!format)
        return std::string();
    char small[4096];
    va_list again;
    // The first vsnprintf uses up ap, so a second pass over the same values needs this copy, made
    // beforehand.
    va_copy(again, ap);
    const int n = std::vsnprintf(small, sizeof small, format, ap);
    std::string out;
    // n leaves out the terminator: 4095 characters still fit in the 4096 bytes, while 4096 take
    // the second pass with a buffer of 4097.
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        out.assign(small, static_cast<size_t>(n));
    } else if (n >= 0) {
        std::vector<char> big(static_cast<size_t>(n) + 1);
        std::vsnprintf(big.data(), big.size(), format, again);
        out.assign(big.data(), static_cast<size_t>(n));
    }
    // Pairs with va_copy whether or not the second pass ran.
    va_end(again);
    return out;
}

} // namespace

void Room::setActor(uint64_t ticket, bool inverse, const char *const *actorIds, const std::string &attributes)
{
    json_o attrs;
    attrs.from(attributes);
    // Text that does not parse to an object has no members and is refused below.
    bool ok = attrs.members() != nullptr;
    // A mask is checked together with its value: {"PlonActorRoles":1,"PlonActorRolesMask":[1]} is
    // refused.
    if (ok && attrs["PlonActorRoles"].type != kJsonNone)
        ok = scalarOrAbsent(attrs, "PlonActorRoles") && scalarOrAbsent(attrs, "PlonActorRolesMask");
    if (ok && attrs["PlonActorStates"].type != kJsonNone)
        ok = scalarOrAbsent(attrs, "PlonActorStates") && scalarOrAbsent(attrs, "PlonActorStatesMask");
    if (!ok) {
        // The permit is already held here, so the error must go through refuse; a bare error event
        // would leave the gate taken and later requests waiting.
        refuse(ticket, -1, 30011, "setActor json type is not correct, setActor failed", protocol::kEventActor);
        return;
    }
    // The copy must outlive the request text, because selfList keeps a pointer into it.
    const std::string self = selfId();
    const char *selfList[] = {self.c_str(), nullptr};
    sendRequest(protocol::kEventActor, protocol::requestSetActors(inverse, actorIds ? actorIds : selfList, attrs),
                kControlTimeoutMs, ticket);
}

void Room::setRoom(uint64_t ticket, const std::string &attributes)
{
    json_o attrs;
    attrs.from(attributes);
    if (!attrs.members()) {
        refuse(ticket, -1, 30011, "setRoom json type is not correct, setRoom failed", protocol::kEventRoom);
        return;
    }
    std::string param;
    // An absent or empty screen value skips the media client's part; the request to the service
    // still goes out.
    const std::string *screen = protocol::scalarText(attrs["PlonRoomScreen"]);
    if (screen && !screen->empty()) {
        // This member starts or keeps sharing its screen.
        const json_o &p = attrs["PlonRoomScreenParam"];
        // Without parameters param stays empty, and both the setting and the request carry it that
        // way.
        if (p.type != kJsonNone)
            param = p.to_str();
        configure("TvmScreenParam:" + param);
        const std::string owner = readJsonText(*screen);
        bool current;
        {
            // Pushed room messages change room_.screen under this lock. It is held for the
            // comparison alone and released before the media client is called.
            fenra::Lock l(messages_.handle());
            current = owner == room_.screen;
        }
        // New parameters of the current owner take effect at once.
        if (current)
            if (tvm_t c = media_.load())
                tvmApi().onScreenChanged(c, id().c_str(), owner.c_str());
    }
    sendRequest(protocol::kEventRoom, protocol::requestSetRoom(attrs, param), kControlTimeoutMs, ticket);
}

void Room::kickOut(uint64_t ticket, bool inverse, const char *const *actorIds)
{
    sendRequest(protocol::kEventKick, protocol::requestKickout(inverse, actorIds), kControlTimeoutMs, ticket);
}

// Sent as kEventNone with a limit of 0 and no ticket, so a chat neither waits for an outstanding
// request nor times out.
void Room::chat(const std::string &text, bool inverse, const char *const *actorIds)
{
    // sendRequest drops it while the room is leaving.
    sendRequest(protocol::kEventNone, protocol::requestChat(inverse, actorIds, text), 0);
}

// The three arrays run in parallel: actorIds ends with a null, and sizes and rates need an entry
// for each id before it. The first failure ends the loop, and subscriptions already made stay in
// place.
int32_t Room::subscribeVideos(const char *const *actorIds, const int32_t *sizes, const int32_t *rates)
{
    tvm_t c = media_.load();
    const TvmApi &api = tvmApi();
    const std::string self = selfId();
    for (int i = 0; actorIds[i]; ++i) {
        // The size level picks the byte that holds the rate: size 2 with rate 15 gives {0, 0, 15,
        // 0}. Just the low eight bits are kept, so a rate of 300 becomes 44.
        uint8_t request[4] = {0, 0, 0, 0};
        // A size level outside 0..3 leaves all four at 0: no video.
        if (sizes[i] >= 0 && sizes[i] <= 3)
            request[sizes[i]] = static_cast<uint8_t>(rates[i] & 0xFF);
        // This member's own id is passed over before the media client is tested, so a list naming
        // only itself returns 0 even without one.
        if (self == actorIds[i])
            continue;
        const int32_t r = c && api.subscribeVideo ? api.subscribeVideo(c, actorIds[i], request, self.c_str())
                                                  : kPlonNoMedia;
        if (r != 0)
            return r;
    }
    return 0;
}

void Room::unsubscribeVideos(const char *const *actorIds)
{
    tvm_t c = media_.load();
    const TvmApi &api = tvmApi();
    if (!c || !api.subscribeVideo)
        return;
    const std::string self = selfId();
    // A null request marks the unsubscription, unlike the four bytes passed when subscribing.
    // Results are ignored, so one failing actor does not stop the rest.
    for (int i = 0; actorIds[i]; ++i)
        api.subscribeVideo(c, actorIds[i], nullptr, self.c_str());
}

// The room with its request permit held, or empty after the "invalid room
// id" error for event.
static RoomRef permitted(PlonApp &app, const std::string &id, int32_t event, uint64_t &ticket)
{
    // Stays 0 when the room is not found, which leads to the invalid room id error below.
    ticket = 0;
    RoomRef room = app.getRoom(id);
    if (room)
        ticket = room->_lockRequest();
    // Ticket 0 alone does not tell why the take failed; an open gate in a running application
    // means the room still exists, so it gets its own error.
    if (!ticket && room && !room->gate().closed() && !app.terminated()) {
        // A command file's take gave up on an outstanding request: the room stays.
        app.onError(id, event, -1, 30121, "request outstanding", 1);
        return RoomRef();
    }
    if (!ticket) {
        app.onError(id, event, -3, 30003, "invalid room id", 1);
        return RoomRef();
    }
    // The caller now owns the ticket and must pass it to refuse or to a request.
    return room;
}

void PlonApp::SetActors(const char *roomId, int32_t inverse, const char *const *actorIds, const char *format,
                        va_list ap)
{
    const std::string id = roomId ? roomId : "";
    uint64_t ticket;
    RoomRef room = permitted(*this, id, protocol::kEventActor, ticket);
    if (!room)
        return;
    const std::string text = formatAttributes(format, ap);
    // From here on errors go through refuse, since the permit is held.
    if (text.empty())
        return room->refuse(ticket, -1, 30010, "invalid json format", protocol::kEventActor);
    room->setActor(ticket, inverse != 0, actorIds, text);
}

void PlonApp::SetRoom(const char *roomId, const char *format, va_list ap)
{
    const std::string id = roomId ? roomId : "";
    uint64_t ticket;
    RoomRef room = permitted(*this, id, protocol::kEventRoom, ticket);
    if (!room)
        return;
    const std::string text = formatAttributes(format, ap);
    if (text.empty())
        return room->refuse(ticket, -1, 30010, "invalid json format", protocol::kEventRoom);
    room->setRoom(ticket, text);
}

void PlonApp::Kickouts(const char *roomId, int32_t inverse, const char *const *actorIds)
{
    const std::string id = roomId ? roomId : "";
    uint64_t ticket;
    RoomRef room = permitted(*this, id, protocol::kEventKick, ticket);
    if (!room)
        return;
    // Without a list the request would name nobody, or everyone inverted.
    if (!actorIds)
        return room->refuse(ticket, -1, 30002, "invalid actorIds", protocol::kEventKick);
    room->kickOut(ticket, inverse != 0, actorIds);
}

void PlonApp::Chats(const char *roomId, const char *text, int32_t inverse, const char *const *actorIds)
{
    const std::string id = roomId ? roomId : "";
    RoomRef room = getRoom(id);
    if (!room)
        return onError(id, protocol::kEventChat, -3, 30003, "invalid room id", 1);
    // A null text counts as an empty one, here and in the call below.
    if (!utf8Valid(text ? text : "", text ? std::strlen(text) : 0))
        return onError(id, protocol::kEventChat, -1, 30002, "invalid utf8", 1);
    if (!actorIds)
        return onError(id, protocol::kEventChat, -1, 30002, "invalid actorIds", 1);
    // One id that fails json_atomic rejects the whole chat before anything is sent.
    for (const char *const *a = actorIds; *a; ++a)
        if (!json_atomic(*a))
            return onError(id, protocol::kEventChat, -1, 30002, "invalid user", 1);
    // The request's writer escapes the text once.
    room->chat(text ? text : "", inverse != 0, actorIds);
}

int32_t PlonApp::SubscribeVideos(const char *roomId, const char *const *actorIds, const int32_t *sizes,
                                 const int32_t *rates)
{
    // Problems come back as codes here, with no error event.
    if (!roomId || !*roomId || !actorIds || !sizes || !rates)
        return kPlonBadArgument;
    RoomRef room = getRoom(roomId);
    if (!room)
        return kPlonNoRoom;
    return room->subscribeVideos(actorIds, sizes, rates);
}

void PlonApp::UnsubscribeVideos(const char *roomId, const char *const *actorIds)
{
    const std::string id = roomId ? roomId : "";
    if (!actorIds)
        return onError(id, protocol::kEventError, -1, 30002, "invalid param", 1);
    RoomRef room = getRoom(id);
    if (!room)
        return onError(id, protocol::kEventError, -1, 30003, "invalid room id", 1);
    room->unsubscribeVideos(actorIds);
}

int32_t PlonApp::RecvRtp(const char *roomId, bool media, const void *data, int32_t length)
{
    // Refuses a packet no longer than the 12-byte fixed RTP header, before any room lookup.
    if (!data || length < 13)
        return kPlonBadArgument;
    RoomRef room = getRoom(roomId ? roomId : "");
    if (!room)
        return kPlonNoRoom;
    return room->recvRtp(media, data, length);
}

} // namespace plon
