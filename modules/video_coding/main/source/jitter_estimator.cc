/*
 * Turns each frame's size and extra delay into a delay estimate in milliseconds. UpdateEstimate
 * refreshes the size statistics, compares the delay with what the channel model predicts from the
 * size change, gives the deviation to the noise filter and then lets fitting frames correct the
 * model. The noise variance feeds back into the next call, where it sets the delay cap and the
 * outlier limit. GetJitterEstimate is not a pure read: it may clear the NACK count, and it stores
 * the last estimate.
 */
#include "modules/video_coding/main/source/jitter_estimator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "system_wrappers/interface/trace.h"

namespace ruvedor {

VCMJitterEstimator::VCMJitterEstimator(TickTimeBase* clock, int vcmId, int receiverId)
    : vcmId(vcmId), receiverId(receiverId), rttFilter(vcmId, receiverId), clock(clock)
{
    Reset();
}

// The const tuning members rule out a default assignment, so a new filter member needs a line of
// its own here to be carried over.
VCMJitterEstimator& VCMJitterEstimator::operator=(const VCMJitterEstimator& rhs)
{
    if (this == &rhs)
        return *this;
    std::copy(&rhs.estimateCovariance[0][0], &rhs.estimateCovariance[0][0] + 4, &estimateCovariance[0][0]);
    std::copy(&rhs.processNoiseCovariance[0][0], &rhs.processNoiseCovariance[0][0] + 4,
              &processNoiseCovariance[0][0]);
    std::copy(rhs.frameIntervalsUs, rhs.frameIntervalsUs + kIntervals, frameIntervalsUs);
    frameIntervalIndex = rhs.frameIntervalIndex;
    vcmId = rhs.vcmId;
    receiverId = rhs.receiverId;
    frameSizeMean = rhs.frameSizeMean;
    frameSizeVariance = rhs.frameSizeVariance;
    frameSizeMax = rhs.frameSizeMax;
    startupSizeSum = rhs.startupSizeSum;
    startupSizeCount = rhs.startupSizeCount;
    lastUpdateUs = rhs.lastUpdateUs;
    previousEstimateMs = rhs.previousEstimateMs;
    previousFrameSize = rhs.previousFrameSize;
    noiseMean = rhs.noiseMean;
    noiseFilterCount = rhs.noiseFilterCount;
    filteredEstimateMs = rhs.filteredEstimateMs;
    startupFrames = rhs.startupFrames;
    lastNackUs = rhs.lastNackUs;
    nackedFrames = rhs.nackedFrames;
    rttFilter = rhs.rttFilter;
    clock = rhs.clock;
    return *this;
}

void VCMJitterEstimator::Reset()
{
    slopeMsPerByte = 1.0 / (512e3 / 8.0);
    offsetMs = 0;
    noiseVariance = 4.0;
    estimateCovariance[0][0] = 1e-4;
    estimateCovariance[0][1] = 0;
    estimateCovariance[1][0] = 0;
    estimateCovariance[1][1] = 1e2;
    processNoiseCovariance[0][0] = 2.5e-10;
    processNoiseCovariance[0][1] = 0;
    processNoiseCovariance[1][0] = 0;
    processNoiseCovariance[1][1] = 1e-10;
    frameSizeMean = 500;
    frameSizeVariance = 100;
    frameSizeMax = 500;
    startupSizeSum = 0;
    startupSizeCount = 0;
    lastUpdateUs = -1;
    previousEstimateMs = -1.0;
    previousFrameSize = 0;
    noiseMean = 0;
    // Starts at 1 so that the first deviation gets alpha = 0 and is taken whole, and so that the
    // division by the count is never by zero.
    noiseFilterCount = 1;
    filteredEstimateMs = 0;
    startupFrames = 0;
    lastNackUs = 0;
    nackedFrames = 0;
    rttFilter.Reset();
    std::fill(frameIntervalsUs, frameIntervalsUs + kIntervals, 0);
    frameIntervalIndex = 0;
}

void VCMJitterEstimator::UpdateIntervals()
{
    int64_t now = clock->MicrosecondTimestamp();
    if (lastUpdateUs != -1) {
        frameIntervalsUs[frameIntervalIndex] = now - lastUpdateUs;
        frameIntervalIndex = (frameIntervalIndex + 1) % kIntervals;
    }
    lastUpdateUs = now;
}

void VCMJitterEstimator::UpdateFrameCounter()
{
    UpdateIntervals();
}

bool VCMJitterEstimator::FrameRate(double* fps) const
{
    int64_t sum = 0;
    int count = 0;
    for (int64_t v : frameIntervalsUs) {
        sum += v;
        if (v != 0)
            ++count;
    }
    if (sum <= 0 || count == 0)
        return false;
    *fps = count * 1000000.0 / static_cast<double>(sum);
    return true;
}

void VCMJitterEstimator::FrameNacked()
{
    if (nackedFrames < nackCountLimit)
        ++nackedFrames;
    lastNackUs = clock->MicrosecondTimestamp();
}

void VCMJitterEstimator::UpdateEstimate(int64_t frameDelayMs, uint32_t s, bool incomplete)
{
    const int traceId = TraceId(vcmId, receiverId);
    Trace::Add(kTraceDebug, kTraceVideoCoding, traceId,
               "Jitter estimate updated with: frameSize=%u frameDelayMS=%lld", s,
               static_cast<long long>(frameDelayMs));
    if (s == 0)
        return;
    UpdateIntervals();
    if (startupSizeCount < 5) {
        startupSizeSum += s;
        ++startupSizeCount;
    } else if (startupSizeCount == 5) {
        frameSizeMean = startupSizeSum / 5.0;
        startupSizeCount = 6;
    }
    // The size of an incomplete frame is only a lower bound, so it counts only when it is already
    // above the mean.
    if (!incomplete || s > frameSizeMean) {
        double m = frameSizeFilterFactor * frameSizeMean + (1 - frameSizeFilterFactor) * s;
        // A size two or more standard deviations above the mean, such as that of a key frame,
        // widens the variance but does not pull the mean up.
        if (s < frameSizeMean + 2 * std::sqrt(frameSizeVariance))
            frameSizeMean = m;
        frameSizeVariance = frameSizeFilterFactor * frameSizeVariance +
                            (1 - frameSizeFilterFactor) * (s - m) * (s - m);
    }
    frameSizeMax = std::max(maxFrameSizeDecay * frameSizeMax, static_cast<double>(s));
    uint32_t p = previousFrameSize;
    previousFrameSize = s;
    if (p == 0)
        return;
    int32_t deltaSize = static_cast<int32_t>(s - p);
    // With the starting variance of 4 the cap is 3.5 * 2 + 0.5, cut to 7 ms, so a frame that is
    // 200 ms late counts as 7.
    int64_t cap = static_cast<int64_t>(delayCapStdDevs * std::sqrt(noiseVariance) + 0.5);
    frameDelayMs = std::clamp(frameDelayMs, -cap, cap);
    double deviation = frameDelayMs - (slopeMsPerByte * deltaSize + offsetMs);
    double sd = std::sqrt(noiseVariance);
    // A very large frame is let through even with a big deviation, since its delay says much about
    // the slope. Any other outlier reaches only the noise filter, cut to 15 standard deviations.
    if (std::fabs(deviation) < delayOutlierStdDevs * sd ||
        s > frameSizeMean + frameSizeOutlierStdDevs * std::sqrt(frameSizeVariance)) {
        EstimateRandomJitter(deviation, incomplete);
        // With a maximum of 10000 bytes, a drop of 3000 from the frame before is kept out of the
        // model, while a drop of 2000 is used. An incomplete frame corrects the model only when it
        // is no earlier than predicted.
        if ((!incomplete || deviation >= 0.0) && deltaSize > -0.25 * frameSizeMax)
            KalmanEstimateChannel(frameDelayMs, deltaSize);
    } else {
        EstimateRandomJitter(deviation >= 0 ? delayOutlierStdDevs * sd : -delayOutlierStdDevs * sd,
                             incomplete);
    }
    // The first 30 frames that get this far only train the filters. filteredEstimateMs stays 0
    // meanwhile, and GetJitterEstimate relies on its fresh calculation.
    if (startupFrames < 30)
        ++startupFrames;
    else
        filteredEstimateMs = CalculateEstimate();
    Trace::Add(kTraceDebug, kTraceVideoCoding, traceId, "Framesize statistics: max=%f average=%f",
               frameSizeMax, frameSizeMean);
    Trace::Add(kTraceDebug, kTraceVideoCoding, traceId,
               "The estimated slope is: theta=(%f, %f)", slopeMsPerByte, offsetMs);
    Trace::Add(kTraceDebug, kTraceVideoCoding, traceId, "Random jitter: mean=%f variance=%f",
               noiseMean, noiseVariance);
    Trace::Add(kTraceDebug, kTraceVideoCoding, traceId, "Updated estimate: %f", filteredEstimateMs);
    Trace::Add(kTraceDebug, kTraceVideoCoding, traceId, "Rtt max: %u", rttFilter.RttMs());
}

void VCMJitterEstimator::EstimateRandomJitter(double x, bool incomplete)
{
    double n = noiseFilterCount;
    double alpha = (n - 1) / n;
    noiseFilterCount = std::min(noiseFilterCount + 1, noiseFilterCountMax);
    double fps;
    if (FrameRate(&fps)) {
        fps = std::min(fps, 30.0);
        // The weights are meant for 30 fps. At 15 fps the scale is 2 and alpha is squared, so old
        // samples fade at the same pace in time. Early on the scale is blended with 1: at a count
        // of 15 it becomes (2 * 15 + 15) / 30 = 1.5.
        double scale = 30.0 / fps;
        if (noiseFilterCount < 30)
            scale = (scale * noiseFilterCount + (30.0 - noiseFilterCount)) / 30.0;
        alpha = std::pow(alpha, scale);
    }
    double mean = alpha * noiseMean + (1 - alpha) * x;
    double variance = alpha * noiseVariance + (1 - alpha) * (x - noiseMean) * (x - noiseMean);
    if (!incomplete || variance > noiseVariance) {
        noiseMean = mean;
        noiseVariance = variance;
    }
    if (noiseVariance < 1.0)
        noiseVariance = 1.0;
}

void VCMJitterEstimator::KalmanEstimateChannel(int64_t d, int32_t ds)
{
    double(&P)[2][2] = estimateCovariance;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            P[i][j] += processNoiseCovariance[i][j];
    if (frameSizeMax < 1)
        return;
    double mh0 = P[0][0] * ds + P[0][1];
    double mh1 = P[1][0] * ds + P[1][1];
    // Size changes near zero say little about the slope and get the largest measurement noise: the
    // factor is 301 for ds = 0 and about 111 for ds = frameSizeMax.
    double sigma = (300.0 * std::exp(-std::fabs(static_cast<double>(ds)) / frameSizeMax) + 1) *
                   std::sqrt(noiseVariance);
    if (sigma < 1.0)
        sigma = 1.0;
    double denominator = ds * mh0 + mh1 + sigma;
    if (std::fabs(denominator) < 1e-9)
        return;
    double k0 = mh0 / denominator;
    double k1 = mh1 / denominator;
    double residual = d - (slopeMsPerByte * ds + offsetMs);
    slopeMsPerByte += k0 * residual;
    offsetMs += k1 * residual;
    if (slopeMsPerByte < minSlope)
        slopeMsPerByte = minSlope;
    // The second row needs the old values of the first row, which is overwritten before it.
    double t00 = P[0][0];
    double t01 = P[0][1];
    P[0][0] = (1 - k0 * ds) * t00 - k0 * P[1][0];
    P[0][1] = (1 - k0 * ds) * t01 - k0 * P[1][1];
    P[1][0] = P[1][0] * (1 - k1) - k1 * ds * t00;
    P[1][1] = P[1][1] * (1 - k1) - k1 * ds * t01;
}

double VCMJitterEstimator::NoiseThreshold() const
{
    // Variance 400 gives 2.33 * 20 - 30 = 16.6 ms; variance 100 gives a negative value and so the
    // floor of 1 ms.
    double t = noiseThresholdStdDevs * std::sqrt(noiseVariance) - noiseThresholdOffsetMs;
    return t < 1.0 ? 1.0 : t;
}

double VCMJitterEstimator::CalculateEstimate()
{
    double e = slopeMsPerByte * (frameSizeMax - frameSizeMean) + NoiseThreshold();
    // The noise part is at least 1, so this happens only when the mean exceeds the maximum. The
    // last estimate then stands in, or 1 ms when there is none.
    if (e < 1.0)
        e = previousEstimateMs <= 0.01 ? 1.0 : previousEstimateMs;
    previousEstimateMs = e;
    return e;
}

double VCMJitterEstimator::GetJitterEstimate(double rttMultiplier)
{
    if (clock->MicrosecondTimestamp() - lastNackUs > 60000000)
        nackedFrames = 0;
    double e = std::max(filteredEstimateMs, CalculateEstimate());
    if (nackedFrames >= nackCountLimit)
        e += rttFilter.RttMs() * rttMultiplier;
    return e;
}

} // namespace ruvedor
