#include "modules/video_coding/main/source/timestamp_extrapolator.h"

#include <algorithm>

#include "system_wrappers/interface/trace.h"

namespace ruvedor {

VCMTimestampExtrapolator::VCMTimestampExtrapolator(TickTimeBase* clock, int vcmId, int id)
    : rwLock(RWLockWrapper::CreateRWLock("VCMTimestampExtrapolator")), vcmId(vcmId), id(id), clock(clock)
{
    ResetLocked(clock->MillisecondTimestamp());
}

VCMTimestampExtrapolator::~VCMTimestampExtrapolator() = default;

void VCMTimestampExtrapolator::Reset(int64_t nowMs)
{
    WriteLockScoped l(*rwLock);
    ResetLocked(nowMs < 0 ? clock->MillisecondTimestamp() : nowMs);
}

void VCMTimestampExtrapolator::ResetLocked(int64_t nowMs)
{
    startMs = nowMs;
    prevMs = nowMs;
    firstTimeStamp = 0;
    w0 = 90.0;
    w1 = 0;
    p[0][0] = 1;
    p[0][1] = 0;
    p[1][0] = 0;
    p[1][1] = p11Reset;
    wrapArounds = 0;
    prevTs90khz = 0;
    firstAfterReset = true;
    packetCount = 0;
    detectorAccumulatorPos = 0;
    detectorAccumulatorNeg = 0;
}

void VCMTimestampExtrapolator::Update(int64_t nowMs, uint32_t t, bool trace)
{
    WriteLockScoped l(*rwLock);
    if (nowMs - prevMs > 10000)
        ResetLocked(clock->MillisecondTimestamp());   // a long pause starts a new fit
    else
        prevMs = nowMs;

    int before = wrapArounds;
    if (prevTs90khz != 0) {
        if (t < prevTs90khz) {
            if (static_cast<int32_t>(t - prevTs90khz) > 0)
                ++wrapArounds;
        } else if (static_cast<int32_t>(prevTs90khz - t) > 0) {
            --wrapArounds;
        }
    }
    prevTs90khz = t;
    int w = wrapArounds - before;

    double tMs = static_cast<double>(nowMs - startMs);
    if (firstAfterReset) {
        w1 = -w0 * tMs;
        firstTimeStamp = t;
        firstAfterReset = false;
    }
    w1 = w1 - w * 4294967295.0;
    double residual = (static_cast<double>(t) - static_cast<double>(firstTimeStamp)) - tMs * w0 - w1;
    if (DelayChangeDetection(residual, trace) && packetCount >= startUpFilterDelayInPackets)
        p[1][1] = p11Reset;   // the offset follows the new delay

    double k0 = p[0][0] * tMs + p[0][1];
    double k1 = p[1][0] * tMs + p[1][1];
    double d = lambda + tMs * k0 + k1;
    k0 /= d;
    k1 /= d;
    w0 += k0 * residual;
    w1 += k1 * residual;
    double p00 = p[0][0], p01 = p[0][1], p10 = p[1][0], p11 = p[1][1];
    p[0][0] = (p00 - (k0 * tMs * p00 + k0 * p10)) / lambda;
    p[0][1] = (p01 - (k0 * tMs * p01 + k0 * p11)) / lambda;
    p[1][0] = (p10 - (k1 * tMs * p00 + k1 * p10)) / lambda;
    p[1][1] = (p11 - (k1 * tMs * p01 + k1 * p11)) / lambda;
    if (packetCount < startUpFilterDelayInPackets)
        ++packetCount;
    if (trace)
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(vcmId, id), "w[0]=%f w[1]=%f ts=%u tMs=%u",
                   w0, w1, t, static_cast<uint32_t>(static_cast<int64_t>(tMs)));   // tMs may be negative
}

int64_t VCMTimestampExtrapolator::ExtrapolateLocalTime(uint32_t t) const
{
    ReadLockScoped l(*rwLock);
    if (packetCount == 0)
        return -1;
    if (packetCount < startUpFilterDelayInPackets)
        return prevMs + static_cast<int64_t>(static_cast<uint32_t>(t - prevTs90khz) / 90.0 + 0.5);
    if (w0 < 0.001)
        return startMs;
    return static_cast<int64_t>((static_cast<double>(t) - static_cast<double>(firstTimeStamp) - w1) / w0 +
                                static_cast<double>(startMs) + 0.5);
}

bool VCMTimestampExtrapolator::DelayChangeDetection(double e, bool trace)
{
    e = std::clamp(e, -accMaxError, accMaxError);
    detectorAccumulatorPos = std::max(detectorAccumulatorPos + e - accDrift, 0.0);
    detectorAccumulatorNeg = std::min(detectorAccumulatorNeg + e + accDrift, 0.0);
    if (detectorAccumulatorPos > alarmThreshold || detectorAccumulatorNeg < -alarmThreshold) {
        if (trace)
            Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(vcmId, id), "g1=%f g2=%f alarm=1",
                       detectorAccumulatorPos, detectorAccumulatorNeg);
        detectorAccumulatorPos = 0;
        detectorAccumulatorNeg = 0;
        return true;
    }
    if (trace)
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(vcmId, id), "g1=%f g2=%f alarm=0",
                   detectorAccumulatorPos, detectorAccumulatorNeg);
    return false;
}

} // namespace ruvedor
