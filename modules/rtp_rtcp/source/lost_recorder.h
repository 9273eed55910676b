// The last ten seconds of loss counters of one stream, answering a loss
// percentage over a recent window. The owner's lock guards it.
#pragma once

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"

#include <cstdint>
#include <deque>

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
    std::deque<int64_t> _times;
    std::deque<uint32_t> _lost;
    std::deque<uint32_t> _seq;
};

} // namespace ruvedor
