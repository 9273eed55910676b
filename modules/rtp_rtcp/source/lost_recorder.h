// The last ten seconds of loss counters of one stream, answering a loss
// percentage over a recent window. The owner's lock guards it.
#pragma once

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ruvedor {

class LostRecorder {
public:
    // A null clock means the system's monotonic clock.
    explicit LostRecorder(RtpRtcpClock* clock = nullptr);

    void Add(uint32_t cumulativeLost, uint32_t extendedHighSeqNum, int fractionLost);
    // Percent lost over the last windowMs (below 1: the whole record); returns 0.
    int32_t LostRatio(uint32_t& ratio, int windowMs) const;
    void Reset();

private:
    RtpRtcpClock* _clock;
    int _window = 10000;
    uint32_t _lastPercent = 0;
    struct Entry {
        int64_t time;
        uint32_t lost;
        uint32_t seq;
    };
    // A ring that only grows (to a power of two): steady reports allocate nothing.
    const Entry& At(std::size_t i) const { return _ring[(_head + i) & (_ring.size() - 1)]; }
    std::vector<Entry> _ring;
    std::size_t _head = 0;
    std::size_t _count = 0;
};

} // namespace ruvedor
