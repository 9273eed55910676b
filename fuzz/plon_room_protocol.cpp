// Replies and messages of the room service through the room protocol's
// readers: they never fail on a member they do not use, and what the
// notification writers make of the result is JSON our tree reads again.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "client/plon_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    plon::json_o v;
    v.from(std::string(reinterpret_cast<const char *>(data), size));
    protocol::parseReplyEvent(v);
    protocol::RoomInfo room;
    protocol::ActorMap actors;
    protocol::parseJoinReply(v, room, actors);
    room.update(v["room"]);
    for (auto &[id, actor] : actors)
        actor.update(v["actor"][id]);
    protocol::MediaProfileInfo media;
    uint32_t role = 0;
    int32_t hto = 60, hnf = 20;
    protocol::parseJoinMediaProfInfo(v["media"], media, role, hto, hnf);
    protocol::ActorInfo self;
    const std::string join = protocol::requestJoin("me", true, room, self, media);
    const std::string note = protocol::notifySuccess(2, "r", protocol::notifyJoin(room, actors, 0, ""));
    plon::json_o back;
    if (!back.from(join) || !back.from(note))
        __builtin_trap();
    return 0;
}
