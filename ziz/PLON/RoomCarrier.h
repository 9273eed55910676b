// The room carrier's client side: the room client's signalling over the login client's session.
// `send` is the room client's TCP sender (Plon_Config): each text goes as a `signal` to the room
// instance "#PlonRoom/<id>" through an agent of the login client (its swap-calls exchange), at
// once, numbered per room (the call parameter "sq", SignalOrder.h) so that the service runs
// them in the order the room client wrote them. The service's pushes come back to the
// "RoomSignalClient" servant that `attach` adds to the client (RoomSignalClientI).
//
// One carrier per process, as there is one room client. Every function may be called from any
// thread; the client is called with the carrier's lock released.
#pragma once

#include <cstdint>

#include "arc/Client/Client/Client.h"

namespace PLON {

class RoomCarrier {
public:
    // The room instance that takes a room creation's texts (an empty room id).
    static constexpr const char *kCreatingObject = "#PlonRoom/*";

    // Carries every room's signalling over the client's session from now on (null: no client,
    // so every send fails); serves "RoomSignalClient" on it. The numbering starts anew.
    static void attach(const Common::Handle<Client::Client> &client);
    static void detach() { attach(Common::Handle<Client::Client>()); }

    // The room client's TCP sender: 0 when the text is on its way, -1 without a client that is
    // logged in (the room client then reports 30121) or for a bad text.
    static int32_t send(const char *roomId, const void *data, int32_t length);

    // Texts taken by the service, and those the service refused or that failed on the way.
    static int64_t signalled();
    static int64_t failed();
};

} // namespace PLON
