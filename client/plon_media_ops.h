// What the media controls and the statistics share: the room-id rules of
// their lookups and the formatted configuration texts for the media client.
#pragma once

#include <cstdint>

#include "client/plon_app.h"

namespace plon::media {

enum class RoomRule {
    NullIsNoRoom,     // a null id: -30003
    NullIsEmpty,      // a null id is looked up as ""
    NeedsId,          // a null or empty id: -30002
};

// The room of the id under the rule into room (a reference), else the refusal.
int32_t findRoom(PlonApp &app, const char *roomId, RoomRule rule, RoomRef &room);

// fn(Room &) on the room of the id, or the refusal; the lookup's reference
// is held for the call only.
template <class Fn>
int32_t onRoom(PlonApp &app, const char *roomId, RoomRule rule, Fn fn)
{
    RoomRef room;
    if (const int32_t r = findRoom(app, roomId, rule, room))
        return r;
    return fn(*room.get());
}

// One "Key:values" setting for the client (null: the process-wide environment).
int32_t configure(tvm_t client, const char *format, ...) __attribute__((format(printf, 2, 3)));

// A null text as empty.
inline const char *orEmpty(const char *text) { return text ? text : ""; }

} // namespace plon::media
