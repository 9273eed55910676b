// The client's "RoomSignalClient" servant: what the room service pushes over the cloud session
// (a reply or a message of one room) goes to the room client as signalling received
// (Plon_OnReceived), in the order the service numbered the pushes (SignalOrder.h), whichever RPC
// threads they arrive on. One thread at a time hands texts on; a push that arrives meanwhile
// leaves its texts to that thread. Any RPC thread.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "ziz/PLON/SignalOrder.h"
#include "ziz/PLON/ploniAgent.h"

namespace PLON {

class RoomSignalClientI : public RoomSignalClientServer {
public:
    // The servant's object name on the client's adapter.
    static constexpr const char *kName = "RoomSignalClient";
    // The room instance's object name of a room: "#PlonRoom/<id>" (an id that an object id
    // would split in brackets: "#PlonRoom/<a@b>").
    static ::Common::String roomObject(const ::Common::String &roomId);

    bool push(const ::Common::Handle<::Common::ServerCall> &call, const ::Common::String &roomId,
              const ::Common::String &text) override;

private:
    using Item = std::pair<std::string, std::string>; // room id, text
    std::mutex _mu;
    SignalOrder<Item> _order;
    std::deque<Item> _due;
    bool _handing = false;
};

} // namespace PLON
