// Join, CreateJoin and Leave of the application object, and the chat and
// video-subscription entries that the C API reaches.
#include <cstring>

#include "client/plon_app.h"
#include "client/plon_utf8.h"
#include "utils/plon/plon_log.h"

namespace plon {

namespace {

const char *orEmpty(const char *text) { return text ? text : ""; }

bool utf8(const char *text) { return utf8Valid(orEmpty(text), std::strlen(orEmpty(text))); }

// An optional text that goes into a request as it is.
bool atomicOrEmpty(const char *text) { return !text || json_atomic(text); }

} // namespace

void PlonApp::refuseJoin(const std::string &roomId, int32_t code, int32_t number, const char *reason)
{
    onError(roomId, protocol::kEventJoin, code, number, reason, 1);
}

bool PlonApp::online()
{
    fenra::Lock l(callbackLock_.handle(), true);
    return tcp_.load() && udp_.load() && !uri_.empty();
}

std::string PlonApp::userUri()
{
    fenra::Lock l(callbackLock_.handle(), true);
    return uri_;
}

void PlonApp::Join(const char *roomId, const char *password, const char *nick, uint32_t role, uint32_t state,
                   const char *user, const char *options)
{
    const std::string id = orEmpty(roomId);
    if (!atomicOrEmpty(password))
        return refuseJoin(id, -1, 30002, "invalid password");
    if (id.empty() || !json_atomic(id.c_str()))
        return refuseJoin(id, -1, 30002, "invalid room id");
    if (!utf8(nick))
        return refuseJoin("", -1, 30002, "invalid nick");
    // The user is the actor id the request is keyed by: it must stand in JSON as it is.
    if (!atomicOrEmpty(user))
        return refuseJoin(id, -1, 30002, "invalid user");
    const std::string actor = user && *user ? std::string(user) : userUri();
    if (!online())
        return refuseJoin(id, -2, 30119, "offline");
    logout(id);
    RoomRef room = replaceRoom(id);
    // Plain texts: the request's writer escapes each once.
    room->join(orEmpty(password), actor, orEmpty(nick), role, state, options);
}

void PlonApp::CreateJoin(const char *title, const char *password, const char *nick, uint32_t role, uint32_t state,
                         int32_t mode, const char *options, const char *user)
{
    if (!utf8(title))
        return refuseJoin("", -1, 30002, "invalid utf8");
    if (!atomicOrEmpty(password))
        return refuseJoin("", -1, 30002, "invalid password");
    if (!utf8(nick))
        return refuseJoin("", -1, 30002, "invalid nick");
    if (!atomicOrEmpty(user))
        return refuseJoin("", -1, 30002, "invalid user");
    const std::string actor = user && *user ? std::string(user) : userUri();
    if (!online())
        return refuseJoin("", -2, 30119, "offline");
    if (getRoom(_CreatingRoomId))
        return refuseJoin("", -1, 30120, "multi creating");
    // Empty when another creation got in since the look-up.
    RoomRef room = addRoom(_CreatingRoomId);
    if (!room)
        return refuseJoin("", -1, 30120, "multi creating");
    room->createJoin(orEmpty(title), orEmpty(password), actor, orEmpty(nick), role, state,
                     static_cast<uint32_t>(mode), options);
}

void PlonApp::Leave(const char *roomId, int32_t ms)
{
    const std::string id = orEmpty(roomId);
    if (RoomRef room = getRoom(id)) {
        room->leave(ms);
        return;
    }
    logout(id);
    onEvent(1, protocol::kEventLeave, protocol::notifySuccess(protocol::kEventLeave, id, ""));
}

} // namespace plon
