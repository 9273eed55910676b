// Temporal decimation: measures the incoming frame rate over the last two
// seconds and drops pictures in an even pattern down to the target rate.
// Not thread-safe; the module serialises it.
#pragma once

#include <cstdint>

#include "modules/interface/capture_timeline.h"

namespace ruvedor {

class VPMVideoDecimator {
public:
    VPMVideoDecimator() { Reset(); }
    void Reset();
    void EnableTemporalDecimation(bool enable) { enableTemporalDecimation_ = enable; }
    bool GetEnable() const { return enableTemporalDecimation_; }
    // -3 for 0; the target never exceeds the maximum.
    int32_t SetMaxFrameRate(uint32_t maxFrameRate);
    int32_t SetTargetFrameRate(uint32_t frameRate);
    // Adds a picture arriving now (monotonic ms), captured at `captureMs`
    // (0: unknown; any clock): the rate is the camera's, by its capture times,
    // however late the picture is handed on (capture_timeline.h).
    void UpdateIncomingFrameRate(int64_t captureMs = 0);
    bool DropFrame();
    uint32_t DecimatedFrameRate();
    float IncomingFrameRate() const { return incomingFrameRate_; }

    enum { kFrameCountHistorySize = 90, kFrameHistoryWindowMs = 2000, kRateGraceMs = 1000 };

private:
    void ProcessIncomingFrameRate(int64_t now);

    int32_t overShootModifier_;
    uint32_t dropCount_;
    uint32_t keepCount_;
    uint32_t targetFrameRate_;
    float incomingFrameRate_;
    uint32_t maxFrameRate_;
    int64_t incomingFrameTimes_[kFrameCountHistorySize];   // newest first, 0 = empty
    CaptureTimeline captureTimeline_;
    bool enableTemporalDecimation_;
};

} // namespace ruvedor
