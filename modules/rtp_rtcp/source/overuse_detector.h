// Over-use detection from packet arrival against send times: a growing
// queuing delay means the path is over-used.
#pragma once

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"

#include <cstdint>

namespace ruvedor {

class BwDetector {
public:
    virtual ~BwDetector() {}
    virtual void Reset() = 0;
    // Send times in ms (RTP timestamp, header extension; 0 = none). 1 when the
    // packet was taken into the estimate, 0 when it became the reference.
    virtual int Update(uint32_t rtpSendTimeMs, uint32_t packetSize, int64_t arrivalTimeMs,
                       uint32_t extSendTimeMs) = 0;
    virtual int State() const = 0;
    virtual int OveruseTrend() const = 0;
    virtual void SetRateControlRegion(RateControlRegion region) = 0;
    virtual void UpdateCurEst(uint32_t estimateKbit, uint32_t rttMs, MediaType mediaType) = 0;
};

// The arguments identify the caller for diagnostics only.
BwDetector* CreateBwDetector(const char* name = nullptr, const char* file = nullptr, int line = 0);

} // namespace ruvedor
