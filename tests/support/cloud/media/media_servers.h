// The local cloud service's media servers: two applications, E (the Endpoint server) and C (the
// Content server), each with its own network driver and so its own "NetEmulator.Udp.*", and a
// STUN responder on UDP 3478 at E's host. They live on a loopback block of the test's own
// ("127.R.S", from wexo::test::freeLoopbackBlock(3478) or tests/tools/loopback_block.py): E on
// .2, C on .3, both on "udp" and "tcp".
// - "Endpoint" in E: connect (the connect argument pairs two sessions: the first two of one
//   argument are each other's peer; a third waits for one of them to go), reconnect (the newest
//   session of the caller's host whose Endpoint connection was lost takes the new one), release
//   (the session ends), and p2pSync, relayed to the paired session's "Client" object over its
//   Endpoint connection, the peer's answer going back as the answer. The relayed host carries, as
//   its mapped host, the address the service saw the caller's connection come from, unless a test
//   rewrites it. Connect answers true, a set holding "media-session:<id>" and the scripted
//   values ("Client.Host", "Client.ArcPort", "out.p2p", "out.StunServer", "out.directContent",
//   "out.mpathFactor", any other), with "out.directContent" naming C over the caller's protocol
//   unless the script leaves it out.
// - "Content" in C: connect (the set names the session by "media-session:<id>") and reconnect (as
//   the Endpoint's, by the caller's host).
// - The multipath far end: per session a selector (false, true) of one driver, fed by the data of
//   both connections; path 0 (and 1 when "out.p2p" is "1") leave on the Endpoint connection, path
//   2 on the Content connection. Each whole payload is relayed to the paired session's selector;
//   a session without a peer has its payloads dropped and counted.
// - The STUN responder answers a binding request with the 40-byte success response (the
//   requester's address unmasked under 0x0020, lifetime 0x000D), or stays silent, or answers
//   with a wrong transaction id.
// Every object can be scripted per operation: false with a reason, an error of kind 2-7, version
// answers (the proxy sends again), a reply cut inside its outputs, a delay, silence. Every
// request is recorded decoded.
//
// Threads: servants run on E's and C's processor threads, the responder on a thread of its own,
// a worker thread (5 ms steps on Common::getCurTicks) ticks the driver, answers delayed calls and
// notices lost connections. One mutex guards the sessions, the scripts and the records; it is
// never held while a call is answered, a packet sent or a selector fed. Public operations may be
// called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/Rpc.h"
#include "tests/support/cloud/media/media_wire.h"

namespace cloudtest {

// What an object does with a call in place of its answer.
struct MediaFault {
    enum Kind { False, Error, Version, Short, Delay, Silent };
    Kind kind = False;
    int errorKind = 6;  // Error: 2..7
    int ms = 0;         // Delay, and a late False
    std::string reason; // False, Error
    // The call is not carried out (False, Error, Version, Silent), or carried out and its answer
    // cut (Short) or sent late (Delay).
    static MediaFault refuse(const std::string& reason);
    // The refusal sent ms later (on Common::getCurTicks), as a server that took its time.
    static MediaFault refuseLate(const std::string& reason, int ms);
    static MediaFault error(int kind, const std::string& reason);
    static MediaFault version();
    static MediaFault shortReply();
    static MediaFault delay(int ms);
    static MediaFault silent();
};

class MediaServers {
public:
    enum class StunMode { Answer, Silent, WrongId };
    struct Request {
        std::string op;
        std::string remote; // the caller's host
        int session = -1;   // the session it concerned, when known
        mediawire::EndpointConnect connect;
        mediawire::EndpointStatistics statistics;
        mediawire::ContentConnect content;
        mediawire::P2pHost host;
    };
    struct SessionInfo {
        int id = 0;
        std::string pair;
        int peer = -1;
        std::string remote;
        bool endpoint = false; // an Endpoint connection is attached
        bool content = false;
        uint64_t received[4] = {};
        uint64_t relayed = 0; // payloads handed to the peer
        uint64_t dropped = 0; // payloads without a peer, or whose peer had no open path
    };
    struct Stats {
        int stunRequests = 0;
        int stunAnswers = 0;
        int p2pRelayed = 0;
        uint64_t relayed = 0;
        uint64_t dropped = 0;
        uint64_t badPackets = 0; // data shorter than a head
        uint64_t pathThreeEntries = 0; // reports to a session that carried its peer's path-3 entry
    };

    // block: "127.R.S".
    explicit MediaServers(const std::string& block);
    ~MediaServers();
    MediaServers(const MediaServers&) = delete;
    MediaServers& operator=(const MediaServers&) = delete;

    // Listens (the same ports after a stop); false with the reason.
    bool start(std::string* why = nullptr);
    void stop();

    std::string endpointHost() const;
    std::string contentHost() const;
    // "Endpoint:udp -h H -p N;tcp -h H -p M;", or one protocol only.
    std::string endpointId(const std::string& protocol = "") const;
    std::string contentId(const std::string& protocol = "") const;
    // "H:3478".
    std::string stunAddress() const;

    // Scripts. The connect answer's values and extra set members (the session's own member
    // stays); without `withContent` no "out.directContent" is added.
    void setConnectReply(const Common::StrStrMap& values, const Common::StrSet& results = {}, bool withContent = true);
    // op: the command name ("connect.Endpoint.Endpoint", ...); times -1: every call from now on.
    void fault(const std::string& op, const MediaFault& f, int times = 1);
    void clearFaults();
    // The next `times` relayed p2pSync hosts are this one (-1: all).
    void rewriteP2p(const mediawire::P2pHost& host, int times = 1);
    void setStunMode(StunMode mode);
    // "NetEmulator.Udp.SendLoss" and "RecvLoss" (per mille) on E's driver, or on C's.
    void setLoss(bool content, int sendPermille, int recvPermille);
    // "NetEmulator.Udp.SendDelay" and "RecvDelay" (ms) on E's driver, or on C's; the worker
    // releases delayed datagrams every 5 ms.
    void setDelay(bool content, int sendMs, int recvMs);

    std::vector<Request> requests() const;
    std::vector<SessionInfo> sessions() const;
    Stats stats() const;

    // E's "Endpoint" and C's "Content" servants, also before a start.
    Common::Handle<Common::ObjectServer> servant(const std::string& name);
    // A datagram into the far end of a session that has no connection, paired with another such
    // one (both made on first use): what a fuzzer feeds.
    void feed(const Common::Stream& data);

    // A fault line of the tool: "media loss E|C SEND RECV",
    // "media delay E|C SEND_MS RECV_MS", "media stun answer|silent|wrongid",
    // "media fault OP refuse|silent|version|short|errorK|delayMS [TIMES]", "media clear".
    bool command(const std::string& line, std::string& answer);

    class Impl;

private:
    std::shared_ptr<Impl> _impl;
};

} // namespace cloudtest
