// Round-trip-time smoother of the jitter estimator: a running mean and
// variance over up to 35 samples, with five-sample detectors that let the
// mean follow a sudden jump or a slow drift at once. Zero samples before the
// first real one are ignored; samples are limited to 3000 ms. No lock.
#pragma once

#include <cstdint>

namespace ruvedor {

class VCMRttFilter {
public:
    VCMRttFilter(int vcmId = 0, int receiverId = 0);
    VCMRttFilter& operator=(const VCMRttFilter& rhs);   // state only, not ids

    void Reset();
    void Update(uint32_t rttMs);
    uint32_t RttMs() const;

private:
    static constexpr uint32_t kFilterCountMax = 35;
    static constexpr double kJumpStdDevs = 2.5;
    static constexpr double kDriftStdDevs = 3.5;
    static constexpr int kDetectRunLength = 5;

    bool JumpDetection(uint32_t rttMs);
    bool DriftDetection(uint32_t rttMs);
    void ShortRttFilter(const uint32_t* samples, uint32_t n);

    int vcmId;
    int receiverId;
    bool gotNonZero = false;
    double rttMean = 0;
    double rttVariance = 0;
    uint32_t rttMax = 0;
    uint32_t filterCount = 1;
    int jumpRun = 0;
    int driftRun = 0;
    uint32_t jumpSamples[kDetectRunLength] = {};
    uint32_t driftSamples[kDetectRunLength] = {};
};

} // namespace ruvedor
