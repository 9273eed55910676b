// One direction of one medium over the engine's UDP transport on 127.0.0.1:
// a sending and a receiving RTP/RTCP module, each with its own transport.
// Media and the sender's reports leave through the sending transport's
// limiter (delay, loss, capacity); the receiver's reports come back through
// its own limiter (delay and loss only). Shared by the loopback tools.
#pragma once

#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/udp_transport/interface/udp_transport.h"
#include "tools/pcap_io.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

namespace wexo::tools {

// A free UDP port on 127.0.0.1 (0 when none): it is only probed, so another
// process may take it before it is bound.
uint16_t freeLoopbackPort();

// Hands what a transport received to its module; counts the RTP bytes and
// optionally records the datagrams.
struct RtpFeed : ruvedor::UdpTransportData {
    ruvedor::RtpRtcp* module = nullptr;
    std::mutex m;
    std::vector<UdpDatagram>* capture = nullptr;   // under m
    std::chrono::steady_clock::time_point start;
    uint16_t port = 0;
    std::atomic<uint64_t> rtpBytes{0};
    // First arrivals of the original packets of one stream as they left the
    // limiter (set before media flows; retransmission payload types skipped):
    // what the receiver's reports should say was lost.
    uint32_t wireSsrc = 0;
    std::vector<uint8_t> wireSkipPts;
    struct WireCount {
        uint64_t expected = 0, arrived = 0;
    };
    WireCount wire() const;

    void IncomingRTPPacket(const int8_t* p, int32_t n, const char* fromIP, uint16_t fromPort) override;
    void IncomingRTCPPacket(const int8_t* p, int32_t n, const char* fromIP, uint16_t fromPort) override;

private:
    void countWire(const uint8_t* p, int32_t n);
    mutable std::mutex wireMutex;
    std::vector<bool> wireSeen = std::vector<bool>(65536);
    bool wireStarted = false;
    int64_t wireFirst = 0, wireHighest = 0;   // extended sequence numbers
    uint64_t wireArrived = 0;
};

struct RtpLink {
    ruvedor::RtpRtcp* tx = nullptr;
    ruvedor::RtpRtcp* rx = nullptr;
    ruvedor::UdpTransport* txNet = nullptr;
    ruvedor::UdpTransport* rxNet = nullptr;
    RtpFeed txFeed, rxFeed;

    // Creates both modules (ids id and id + 1) and transports, with RTCP
    // compound on both. capBps 0 leaves the capacity open; queuePackets is
    // the limiter's queue. A few attempts with new ports; false when all fail.
    bool open(int32_t id, bool audio, int delayMs, int lossPct, int capBps, int queuePackets = 1000);
    void close();
    // New capacity (bit/s, 0 = open), queue and loss (percent, negative
    // keeps it) of the media direction.
    void setLimit(int capBps, int queuePackets, int lossPct = -1);
    void process();
    // Registers a video payload on both modules; returns the record for
    // further registrations (RED, FEC).
    ruvedor::VideoCodec registerVideo(ruvedor::VideoCodecType type, const char* name, int8_t payloadType,
                                      uint32_t maxBitrateKbps);
    ~RtpLink() { close(); }

private:
    bool openOnce(int32_t id, bool audio, int delayMs, int lossPct, int capBps, int queuePackets);
};

} // namespace wexo::tools
