#include "modules/video_coding/main/source/rtt_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "system_wrappers/interface/trace.h"

namespace ruvedor {

VCMRttFilter::VCMRttFilter(int vcmId, int receiverId) : vcmId(vcmId), receiverId(receiverId)
{
    Reset();
}

VCMRttFilter& VCMRttFilter::operator=(const VCMRttFilter& rhs)
{
    if (this != &rhs) {
        gotNonZero = rhs.gotNonZero;
        rttMean = rhs.rttMean;
        rttVariance = rhs.rttVariance;
        rttMax = rhs.rttMax;
        filterCount = rhs.filterCount;
        jumpRun = rhs.jumpRun;
        driftRun = rhs.driftRun;
        std::copy(rhs.jumpSamples, rhs.jumpSamples + kDetectRunLength, jumpSamples);
        std::copy(rhs.driftSamples, rhs.driftSamples + kDetectRunLength, driftSamples);
    }
    return *this;
}

void VCMRttFilter::Reset()
{
    gotNonZero = false;
    rttMean = 0;
    rttVariance = 0;
    rttMax = 0;
    filterCount = 1;
    jumpRun = 0;
    driftRun = 0;
    std::fill(jumpSamples, jumpSamples + kDetectRunLength, 0u);
    std::fill(driftSamples, driftSamples + kDetectRunLength, 0u);
}

uint32_t VCMRttFilter::RttMs() const
{
    return static_cast<uint32_t>(rttMax + 0.5);
}

void VCMRttFilter::Update(uint32_t r)
{
    if (!gotNonZero) {
        if (r == 0)
            return;
        gotNonZero = true;
    }
    r = std::min<uint32_t>(r, 3000);
    double factor = filterCount > 1 ? static_cast<double>(filterCount - 1) / filterCount : 0.0;
    filterCount = std::min(filterCount + 1, kFilterCountMax);
    double oldMean = rttMean;
    double oldVariance = rttVariance;
    rttMean = factor * rttMean + (1 - factor) * r;
    rttVariance = factor * rttVariance + (1 - factor) * (r - rttMean) * (r - rttMean);
    rttMax = std::max(r, rttMax);
    if (!JumpDetection(r)) {
        rttMean = oldMean;
        rttVariance = oldVariance;
    } else {
        DriftDetection(r);
    }
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(vcmId, receiverId),
               "RttFilter Update: sample=%u avgRtt=%f varRtt=%f maxRtt=%u", r, rttMean, rttVariance,
               rttMax);
}

bool VCMRttFilter::JumpDetection(uint32_t r)
{
    double diff = rttMean - r;
    if (std::fabs(diff) <= kJumpStdDevs * std::sqrt(rttVariance)) {
        jumpRun = 0;
        return true;
    }
    int sign = diff >= 0 ? 1 : -1;
    int runSign = jumpRun >= 0 ? 1 : -1;
    if (sign != runSign)
        jumpRun = 0;
    if (std::abs(jumpRun) < kDetectRunLength) {
        jumpSamples[std::abs(jumpRun)] = r;
        jumpRun += sign;
    }
    if (std::abs(jumpRun) < kDetectRunLength)
        return false;
    if (jumpRun != 0)
        ShortRttFilter(jumpSamples, static_cast<uint32_t>(std::abs(jumpRun)));
    filterCount = kDetectRunLength + 1;
    jumpRun = 0;
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(vcmId, receiverId), "Detected an RTT jump");
    return true;
}

bool VCMRttFilter::DriftDetection(uint32_t r)
{
    if (rttMax - rttMean > kDriftStdDevs * std::sqrt(rttVariance)) {
        if (driftRun < kDetectRunLength)
            driftSamples[driftRun++] = r;
        if (driftRun >= kDetectRunLength) {
            ShortRttFilter(driftSamples, static_cast<uint32_t>(driftRun));
            filterCount = kDetectRunLength + 1;
            driftRun = 0;
            Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(vcmId, receiverId),
                       "Detected an RTT drift");
        }
    } else {
        driftRun = 0;
    }
    return true;
}

void VCMRttFilter::ShortRttFilter(const uint32_t* samples, uint32_t n)
{
    if (n == 0)
        return;
    rttMax = 0;
    double sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        rttMax = std::max(rttMax, samples[i]);
        sum += samples[i];
    }
    rttMean = sum / n;
}

} // namespace ruvedor
