// Two video coding modules over a pair of RTP/RTCP modules and a seeded
// lossy channel, all on one simulated clock: pictures go in at their frame
// times, the sender's packets cross the channel (loss, bursts, reordering,
// half the round trip each way), the receiver's NACK lists, key-frame
// requests and reports come back over RTCP, and the pictures the receiver
// decodes come out. Deterministic for a seed. Shared by wexo-vcm-loop and
// its tests.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace wexo::tools {

struct VcmLoopConfig {
    std::string codec = "i420";   // i420 | h264 | av1
    int width = 64;
    int height = 48;
    int fps = 30;
    int lossPct = 0;       // of media packets, retransmissions included
    int rtxLossPct = -1;   // of retransmissions alone; -1: as lossPct
    int burst = 1;         // mean run of lost packets
    int reorderPct = 0;    // packets held back 5 to 20 ms
    int rttMs = 0;
    bool nack = false;
    bool fec = false;      // both on: hybrid NACK and FEC
    uint32_t seed = 1;
    int startSequence = -1;   // first RTP sequence number; -1 leaves the module's
    // One outage: the media packets from the first of frame outageFrame on,
    // outagePackets of them, are all lost.
    int outageFrame = -1;
    int outagePackets = 0;
    int drainMs = 3000;    // run on after the last picture
    // Pictures sent without loss first (a receiver that never saw a stream's
    // first packet can only ask for a key frame).
    int cleanStartFrames = 0;
};

struct VcmLoopResult {
    bool ok = false;
    std::string error;
    uint64_t mediaPackets = 0;       // first transmissions
    uint64_t retransmissions = 0;
    uint64_t retransmissionsLost = 0;   // by the channel, like first transmissions
    std::set<uint16_t> lost;         // first transmissions the channel dropped
    std::set<uint16_t> reordered;    // first transmissions it held back
    std::set<uint16_t> nacked;       // every number a NACK list asked for
    uint64_t nackLists = 0;
    int keyRequests = 0;
    std::vector<int64_t> keyRequestDelayMs;   // from the first loss before each request
    int keyFramesSent = 0;
    std::vector<uint32_t> decoded;   // frame numbers in decoding order
    int decodeErrors = 0;
};

// Takes frame n's I420 picture (false: no more); gets each decoded picture
// with its frame number.
using VcmLoopSource = std::function<bool(int n, std::vector<uint8_t>& picture)>;
using VcmLoopSink = std::function<void(uint32_t frame, const uint8_t* picture, uint32_t length)>;

VcmLoopResult RunVcmLoop(const VcmLoopConfig& config, const VcmLoopSource& source, const VcmLoopSink& sink);

} // namespace wexo::tools
