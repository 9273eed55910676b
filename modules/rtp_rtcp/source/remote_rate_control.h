// Remote rate controller: the bitrate the remote sender should use, from the
// over-use verdicts, the incoming rate, the RTT and the loss of the stream.
#pragma once

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"

#include <cstdint>

namespace ruvedor {

class BwEstimator {
public:
    virtual ~BwEstimator() {}
    virtual void Reset() = 0;
    virtual void SetAsufficBitRate(int bitrate, MediaType mediaType) = 0;
    virtual void SetCpuLimitedRemoteBR(int kbit) = 0;
    virtual void SetBwEstScope(int minKbit, int maxKbit) = 0;
    // Returns the rate-control region.
    virtual int Update(const RateControlInput& input, bool& firstOverUse, int64_t nowMs,
                       int hintKbit) = 0;
    virtual void UpdateLossMetric(int fractionLost, int cumulativeLost, uint32_t extHighSeq,
                                  int64_t nowMs) = 0;
    virtual bool ValidEstimate() const = 0;
    virtual uint32_t LatestEstimate() const = 0;
    virtual uint32_t UpdateBandwidthEstimate(int rttMs, int64_t nowMs) = 0;
    virtual NetwBandwidthStatus GetBandWidthStatus() const = 0;
};

// The arguments identify the caller for diagnostics only.
BwEstimator* CreateBwEstimator(const char* name = nullptr, const char* file = nullptr,
                               int line = 0);

} // namespace ruvedor
