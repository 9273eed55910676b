// Jitter estimate of the receive side: a Kalman filter models a frame's extra
// delay as slope x frame-size change + offset, a second filter tracks the
// random remainder, and the estimate is the delay a maximum-size frame needs
// plus a noise margin, plus the round-trip time after repeated NACKs. The
// jitter buffer feeds and reads it under its own lock; no lock here. Times
// are read in microseconds from the given clock (not owned).
#pragma once

#include <cstdint>

#include "modules/video_coding/main/source/rtt_filter.h"
#include "system_wrappers/interface/tick_util.h"

namespace ruvedor {

class VCMJitterEstimator {
public:
    VCMJitterEstimator(TickTimeBase* clock, int vcmId = 0, int receiverId = 0);
    // Copies the filter state and statistics; the channel model's slope,
    // offset and noise variance keep the target's values.
    VCMJitterEstimator& operator=(const VCMJitterEstimator& rhs);

    void Reset();
    void UpdateEstimate(int64_t frameDelayMs, uint32_t frameSizeBytes, bool incompleteFrame = false);
    void UpdateFrameCounter();
    void FrameNacked();
    void ResetNackCount() { nackedFrames = 0; }
    void UpdateRtt(uint32_t rttMs) { rttFilter.Update(rttMs); }
    double GetJitterEstimate(double rttMultiplier);

private:
    static constexpr int kIntervals = 30;

    void UpdateIntervals();
    bool FrameRate(double* fps) const;
    void EstimateRandomJitter(double deviation, bool incomplete);
    void KalmanEstimateChannel(int64_t frameDelayMs, int32_t deltaSize);
    double NoiseThreshold() const;
    double CalculateEstimate();

    double slopeMsPerByte;
    double offsetMs;
    double noiseVariance;
    int vcmId;
    int receiverId;
    const double frameSizeFilterFactor = 0.97;
    const double maxFrameSizeDecay = 0.9999;
    const uint32_t noiseFilterCountMax = 400;
    const double minSlope = 1e-6;
    const uint32_t nackCountLimit = 3;
    const int delayOutlierStdDevs = 15;
    const int frameSizeOutlierStdDevs = 3;
    const double noiseThresholdStdDevs = 2.33;
    const double noiseThresholdOffsetMs = 30.0;
    double estimateCovariance[2][2];
    double processNoiseCovariance[2][2];
    double frameSizeMean;
    double frameSizeVariance;
    double frameSizeMax;
    uint32_t startupSizeSum;
    uint32_t startupSizeCount;
    int64_t lastUpdateUs;
    double previousEstimateMs;
    uint32_t previousFrameSize;
    double noiseMean;
    uint32_t noiseFilterCount;
    double filteredEstimateMs;
    uint32_t startupFrames;
    int64_t lastNackUs;
    uint32_t nackedFrames;
    VCMRttFilter rttFilter;
    const double delayCapStdDevs = 3.5;
    TickTimeBase* clock;
    int64_t frameIntervalsUs[kIntervals];
    int frameIntervalIndex;
};

} // namespace ruvedor
