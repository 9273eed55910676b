// The local service's conference objects, with state: the channel entry ("#Channel": the room
// entry and its room-entry operations on one object), "#EventServiceServer" (record lists per
// room, by "roomId", "communicationID" or the number in "channelID"), "#PLONConf" (reservations by uuid, managed conferences), "#SipGatewayEntry", and the
// room instance's operations beside the room carrier's `signal` (notify, candidateReject,
// importCandidate, join). Rooms live in the room engine; a room's relay comes from the relay
// when one is given. Operations without state here answer as the recording servants do; every
// operation can be made to fail with a reason, or stay silent (`fail`, `hold`, `command`).
// Threads: servants run on the framework's threads; one mutex guards the state and is never held
// while a call is answered or a push made.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Common/Rpc.h"
#include "tests/support/cloud/conf/conf_reasons.h"
#include "tests/support/cloud/conf/probe_peer.h"

namespace wexo::test {
class RoomEngine;
class TvmRelay;
} // namespace wexo::test

namespace cloudtest {
class CloudService;
}

namespace cloudtest::conf {

class ConfObjects {
public:
    // A push to a member's sessions: the receiver ("PLONInvite" or "PLONNotify"), the room, the
    // notification's parameters (their "type": "invite", "decline", "cancel").
    struct Push {
        std::string to;
        std::string receiver;
        std::string roomId;
        std::map<std::string, std::string> params;
    };
    using Pusher = std::function<void(const Push&)>;

    // engine and relay may be null (rooms kept here alone, no relay address).
    ConfObjects(wexo::test::RoomEngine* engine = nullptr, wexo::test::TvmRelay* relay = nullptr);
    ~ConfObjects();
    ConfObjects(const ConfObjects&) = delete;
    ConfObjects& operator=(const ConfObjects&) = delete;

    // The servants by the names they are served under.
    std::vector<std::pair<std::string, Common::Handle<Common::ObjectServer>>> servants();
    // The room instance's part ("#PlonRoom/<room>"): answers notify, candidateReject,
    // importCandidate and join, and leaves every other command (signal) to the servant it is
    // joined with (its __ex gives false).
    Common::Handle<Common::ObjectServer> roomInstance();
    // The locator of category "#PlonRoom" ("#PlonRoom/<room>" ids): the room instance, joined with
    // the carrier's servant (signal) when one is given.
    Common::Handle<Common::ServerLocator> roomLocator(
        const Common::Handle<Common::ObjectServer>& carrier = Common::Handle<Common::ObjectServer>());
    // Pushes go here (the service: onto the member's push lines); kept in `pushes` too.
    void setPusher(Pusher pusher);
    std::vector<Push> pushes();
    // One name for each user however a call names it (the service: the store's name for a name or
    // a uid); empty for no user. Set, a room instance's notify acts as the calling session's user
    // (the call parameter "__uid"), never as a user its arguments name, and invitations go to
    // the resolved target.
    using Resolver = std::function<std::string(const std::string&)>;
    void setResolver(Resolver resolver);
    // The objects on a service: the servants on its ports and through its exchange, the room
    // instances joined with its room service's signal under "#PlonRoom", its room engine's rooms
    // left as they are, pushes as online messages of the receiver's type ("PLONInvite",
    // "PLONNotify", "Diagnosis") onto the target's push lines, users by the service's store.
    // The service outlives the objects' use.
    void serveOn(CloudService& svc);

    // "#BandwidthDetection": with an Endpoint server (its object id, asked at each start; serveOn
    // gives the service's media servers' "udp" one when it runs them), start answers that id and
    // a pairing argument ("probe-<n>-<nonce>"), and a probe peer (probe_peer.h) connects with
    // them: the client's media connection started with the two ids pairs with it. Without one
    // (or an empty id), both ids name a loopback UDP echo, "Probe/<n>:udp -h 127.0.0.1 -p P;".
    // Stop ends the peer of "id" = n or, without "id", the calling session's peers; a session's
    // new start ends its earlier ones; 32 peers at most.
    void setProbeEndpoint(std::function<std::string()> endpointId);
    struct ProbeInfo {
        int id = 0;
        std::string owner;    // the starting session's id ("" for a direct call)
        std::string firstOid; // the ids start answered
        std::string pair;
        bool media = false; // a peer on a media connection (else a UDP echo)
        bool connected = false;
        int wantKbps = 0;
        ProbeMeter::Rates rates;
        ProbeMeter::Totals totals;
    };
    std::vector<ProbeInfo> probes();

    // The next `times` calls of the operation ("query2", "create.Channel.Channel", ...) fail with
    // the reason (a word of kConfReasons or a text), or stay unanswered.
    bool fail(const std::string& op, const std::string& reason, int times = 1);
    bool hold(const std::string& op, int times = 1);
    // Runs the held calls now (a delay ends); the number.
    int release();
    // Console lines: "fail OP REASON", "hold OP", "unhold", "record ROOM FILE", "member add ROOM USER",
    // "member remove ROOM USER", "diag USER METHOD [EXPIRES]" (a "Diagnosis" push with "Method",
    // "Id" and "Expires"), "probes" (each peer: "ID:media|udp:connected|idle probes=N answers=N
    // kbps=K lost=L delay=D"); false with the answer when the line is not one of them.
    bool command(const std::string& line, std::string& answer);

    // State, for tests and the console.
    void addRecord(const std::string& roomId, const std::string& file);
    std::vector<std::string> members(const std::string& roomId);
    std::string relayOf(const std::string& roomId);
    long long numberOf(const std::string& roomId);
    bool hasReservation(const std::string& uuid);

    struct State;
    struct Parts;

private:
    std::shared_ptr<State> _s;
    std::unique_ptr<Parts> _p;
};

} // namespace cloudtest::conf
