// Sent or received byte and packet rates over up to 20 process intervals.
// No lock of its own: owners call it under theirs.
#pragma once

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"

#include <cstdint>
#include <list>
#include <memory>

namespace ruvedor {

class Bitrate {
public:
    explicit Bitrate(RtpRtcpClock* clock);
    void Init();
    void Update(int32_t bytes, int32_t packets = 1);
    // Takes a sample when more than 100 ms passed since the last one.
    void Process();
    uint32_t BitrateLast() const { return _bitrate; }
    uint32_t PacketRate() const { return _packetRate; }
    // Bits per second including what was counted since the last Process.
    uint32_t BitrateNow() const;

private:
    enum { kRingSize = 20 };
    RtpRtcpClock* _clock;
    uint32_t _packetRate = 0;
    uint32_t _bitrate = 0;
    uint8_t _bitrateNextIdx = 0;
    uint32_t _packetRateArray[kRingSize] = {};
    uint32_t _bitrateArray[kRingSize] = {};
    uint32_t _bitrateDiffMS[kRingSize] = {};
    uint32_t _timeLastRateUpdate = 0;
    uint32_t _bytesCount = 0;
    uint32_t _packetCount = 0;
};

// Owning list kept by the video receiver; nothing but construction and
// destruction is defined for it.
class BitRateStats {
public:
    BitRateStats() {}
    ~BitRateStats() {}

private:
    struct Entry {
        std::unique_ptr<uint8_t[]> data;
    };
    std::list<std::unique_ptr<Entry>> _dataSamples;
};

} // namespace ruvedor
