// The room's media server for tests, on our own transport: each open room
// listens on a UDP socket of its own on a loopback address, and every
// participant that sends to it gets a transport engine of its own (the
// participant's index from its first packet; the relay speaks as index 0).
//
// Media a participant publishes goes again to each subscriber under the
// publisher's index: audio to those that asked for audio (control message 4),
// a spatial layer of video or screen (bits 2..3 of the TVM subtype byte) to
// those asking for that layer or a higher one. The subscribers' level
// requests are merged per publisher (the most any asks of each layer, a key
// frame when any asks) and sent on to the publisher; key-frame requests go
// to the publisher of the stream meant and share data (message 7) to
// everyone else. Each second every participant gets the room's upload
// records (index, cap 5, loss, RTT, jitter as measured here), the relay
// state (message 5: loss, RTT) and the server report when one is set.
//
// Faults on demand: loss and delay on what the relay sends, control messages
// of one sub-type dropped unseen (unacknowledged, so they come again) for a
// while, a relay state set in place of the measured one, a fixed TMMBR in
// place of the relay's estimate, a receive thread running late.
//
// Threads: one receive thread and one tick thread (transport work every
// 30 ms, the records each second) per relay, shared by its rooms; the
// engines' pacers run on the process's pacing threads. Every operation may be
// called from any thread; close returns once the relay's threads are done
// with the room and nothing more is sent.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wexo::test {

class TvmRelayRoom;
class TvmRelayHub;

class TvmRelay {
public:
    // Rooms listen on host, an IPv4 loopback address.
    explicit TvmRelay(std::string host = "127.0.0.1");
    ~TvmRelay();
    TvmRelay(const TvmRelay &) = delete;
    TvmRelay &operator=(const TvmRelay &) = delete;

    // The "host:port" the room's participants send to (the room's own when it
    // is open already); port 0 takes a free one. Empty when the socket cannot
    // be bound or the id is empty.
    std::string open(const std::string &roomId, uint16_t port = 0);
    // Ends the room; false when it is not open.
    bool close(const std::string &roomId);
    // Takes the room out at once (rooms() no longer lists it, an open makes
    // a new one) and hands it over: it ends when the holder lets it go, so a
    // server can answer before the room's threads are joined. Null when it
    // is not open.
    std::shared_ptr<void> detach(const std::string &roomId);
    std::vector<std::string> rooms();

    // Faults; false when the room is not open.
    bool setLoss(const std::string &roomId, int percent);
    bool setDelay(const std::string &roomId, int ms);
    // Control messages of sub-type wadId from the participants are dropped
    // before the transport sees them, for ms from now.
    bool dropSubType(const std::string &roomId, uint16_t wadId, int ms);
    // Message 5 carries these in place of what is measured; loss < 0 goes
    // back to the measured values.
    bool setRelayState(const std::string &roomId, int loss, uint32_t rtt);
    // The server report sent each second: format 0 plain, 1 compressed
    // (bytes as the short-text scheme packs them); empty bytes: none.
    bool setServerReport(const std::string &roomId, uint8_t format, const std::string &bytes);
    // Announces this TMMBR to every participant in place of the estimate
    // (kbps; negative: the estimate again), for tests that need a known rate.
    bool setFixedRate(const std::string &roomId, int kbps);
    // The rate each subscriber's media is paced at (kbps; 50000 unless set).
    bool setPacingRate(const std::string &roomId, uint32_t kbps);
    // Each receive pass of the room first waits 0 to maxMs (drawn anew each
    // pass; 0: none), as the receive thread of a relay starved of CPU runs
    // late; the datagrams wait in the socket meanwhile.
    bool setReceiveLag(const std::string &roomId, int maxMs);

    struct Stats {
        int participants = 0;
        uint64_t received = 0;    // datagrams taken
        uint64_t forwarded = 0;   // media packets sent on to subscribers
        uint64_t dropped = 0;     // control packets dropped on demand
        uint64_t refused = 0;     // datagrams that are neither TVM nor TVCP
        std::map<uint16_t, uint64_t> byIndex;   // TVM and TVCP datagrams per participant index
    };
    Stats stats(const std::string &roomId);
    // What the relay last asked of a publisher's video (2) or screen (3);
    // false when it asked nothing.
    bool merged(const std::string &roomId, uint16_t index, uint8_t type, uint8_t levels[4]);

private:
    std::shared_ptr<TvmRelayRoom> find(const std::string &roomId);

    std::string host_;
    std::shared_ptr<TvmRelayHub> hub_;
    std::mutex lock_;
    std::map<std::string, std::shared_ptr<TvmRelayRoom>> rooms_;
};

} // namespace wexo::test
