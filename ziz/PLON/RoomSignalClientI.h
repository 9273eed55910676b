// The client's "RoomSignalClient" servant: what the room service pushes over
// the cloud session (a reply or a message of one room) goes to the room
// client as signalling received (Plon_OnReceived). Any RPC thread.
#pragma once

#include "ziz/PLON/ploniAgent.h"

namespace PLON {

class RoomSignalClientI : public RoomSignalClientServer {
public:
    // The servant's object name on the client's adapter.
    static constexpr const char *kName = "RoomSignalClient";
    // The room instance's object name of a room: "#PlonRoom/<id>".
    static ::Common::String roomObject(const ::Common::String &roomId);

    bool push(const ::Common::Handle<::Common::ServerCall> &call, const ::Common::String &roomId,
              const ::Common::String &text) override;
};

} // namespace PLON
