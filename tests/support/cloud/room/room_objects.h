// The room service of the local cloud service: the room instances "#PlonRoom/<id>" over one
// room engine (room_engine.h). A `signal` acts as the calling session's user (the call
// parameter "__uid" the exchange sets), whatever ids its text holds, so no member speaks for
// another; a call without a session, or for another room than its object names, is refused.
// A member's signals of one room are run in the order the member numbered them, and what the
// engine answers goes to each member's newest session as a `push` to its "RoomSignalClient",
// numbered per member in the engine's order (ziz/PLON/SignalOrder.h), so each end reads the
// other's texts in the order they were written, whatever threads carry them. The rooms forward
// every member's media from its join on (RoomEngine::setForwarding).
//
// Threads: signals run on the service's processor threads. One mutex guards the engine's runs
// and the numbering; it is never held while a push is made.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Common/Rpc.h"
#include "tests/support/cloud/room/room_engine.h"

namespace cloudtest {

class RoomObjects {
public:
    // Calls the member's "RoomSignalClient" push with the room id, the text and its number (the
    // call parameter "sq") through its newest session; `done` gets whether it was taken, once.
    // False (and no `done`) without a session.
    using Push = std::function<bool(const std::string &uid, const std::string &roomId, const std::string &text,
                                    const std::string &seq, std::function<void(bool)> done)>;
    // The category of the room instances' object ids.
    static const char kCategory[];

    explicit RoomObjects(Push push);
    ~RoomObjects();
    RoomObjects(const RoomObjects &) = delete;
    RoomObjects &operator=(const RoomObjects &) = delete;

    // Finds the room instances' servant for the category.
    Common::Handle<Common::ServerLocator> locator();
    // The room instances' servant itself (signal), for a locator that joins it with other
    // operations of the same objects.
    Common::Handle<Common::ObjectServer> servant();
    wexo::test::RoomEngine &engine();
    // One request of a member without a session of its own (a scripted member), run as a signal
    // is; what the engine answers goes to the members.
    void run(const char *roomId, const std::string &request, const std::string &member);
    // A restarted service: every room forgotten, a new numbering of the pushes.
    void restart();
    // Signals taken, signals refused, and pushes made (taken or not).
    int signals() const;
    int refused() const;
    int pushes() const;

    struct State;

private:
    std::shared_ptr<State> _state;
    Common::Handle<Common::ObjectServer> _servant;
    Common::Handle<Common::ServerLocator> _locator;
};

} // namespace cloudtest
