#include "modules/video_coding/main/source/timing.h"

#include <algorithm>

#include "system_wrappers/interface/trace.h"

namespace ruvedor {

VCMTiming::VCMTiming(TickTimeBase* clock, int vcmId, int timingId, VCMTiming* masterTiming)
    : lock(CriticalSectionWrapper::CreateCriticalSection("VCMTiming")),
      vcmId(vcmId),
      clock(clock),
      timingId(timingId),
      master(masterTiming == nullptr),
      extrapolator(masterTiming ? masterTiming->extrapolator
                                : new VCMTimestampExtrapolator(clock, vcmId, timingId))
{
}

VCMTiming::~VCMTiming()
{
    if (master)
        delete extrapolator;
}

void VCMTiming::Reset(int64_t nowMs)
{
    CriticalSectionScoped l(*lock);
    extrapolator->Reset(nowMs < 0 ? clock->MillisecondTimestamp() : nowMs);
    codecTimer.Reset();
    renderDelayMs = 10;
    minTotalDelayMs = 0;
    requiredDelayMs = 0;
    currentDelayMs = 0;
    prevFrameTimeStamp = 0;
}

void VCMTiming::ResetDecodeTime()
{
    codecTimer.Reset();
}

void VCMTiming::SetRenderDelay(uint32_t ms)
{
    CriticalSectionScoped l(*lock);
    renderDelayMs = ms;
}

void VCMTiming::SetMinimumTotalDelay(uint32_t ms)
{
    CriticalSectionScoped l(*lock);
    minTotalDelayMs = ms;
}

void VCMTiming::SetRequiredDelay(uint32_t ms)
{
    CriticalSectionScoped l(*lock);
    if (ms != requiredDelayMs && master)
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(vcmId, timingId),
                   "Desired jitter buffer level: %u ms", ms);
    requiredDelayMs = ms;
}

void VCMTiming::UpdateCurrentDelay(uint32_t t)
{
    CriticalSectionScoped l(*lock);
    uint32_t target = TargetDelayInternal();
    if (currentDelayMs == 0) {
        currentDelayMs = target;
    } else if (target != currentDelayMs) {
        int64_t maxChange;
        if (t < 0x0000FFFF && prevFrameTimeStamp > 0xFFFF0000)
            maxChange = (static_cast<int64_t>(t) + (int64_t{1} << 32) - prevFrameTimeStamp) / 900;
        else
            maxChange = static_cast<int64_t>(static_cast<uint32_t>(t - prevFrameTimeStamp)) * 100 / 90000;
        if (maxChange == 0)
            return;   // the same picture again: the stored time stamp stays
        int64_t change = static_cast<int64_t>(target) - currentDelayMs;
        change = std::clamp(change, -maxChange, maxChange);
        currentDelayMs = static_cast<uint32_t>(currentDelayMs + change);
    }
    prevFrameTimeStamp = t;
}

void VCMTiming::UpdateCurrentDelay(int64_t renderTimeMs, int64_t actualDecodeTimeMs)
{
    CriticalSectionScoped l(*lock);
    uint32_t target = TargetDelayInternal();
    int64_t delayed = actualDecodeTimeMs - (renderTimeMs - MaxDecodeTimeMs() - renderDelayMs);
    if (delayed < 0)
        return;
    currentDelayMs = static_cast<uint32_t>(std::min<int64_t>(currentDelayMs + delayed, target));
}

int32_t VCMTiming::StopDecodeTimer(uint32_t timeStamp, int64_t startTimeMs, int64_t nowMs)
{
    CriticalSectionScoped l(*lock);
    int t = codecTimer.StopTimer(startTimeMs, nowMs);
    if (t < 0)
        Trace::Add(kTraceError, kTraceVideoCoding, TraceId(vcmId, timingId), "Codec timer error: %d", t);
    if (master)
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(vcmId, timingId),
                   "Frame decoded: timeStamp=%u decTime=%d maxDecTime=%u, at %u", timeStamp, t,
                   static_cast<uint32_t>(MaxDecodeTimeMs()), static_cast<uint32_t>(nowMs));
    return 0;
}

void VCMTiming::IncomingTimestamp(uint32_t timeStamp, int64_t nowMs)
{
    CriticalSectionScoped l(*lock);
    extrapolator->Update(nowMs, timeStamp, master);
}

int64_t VCMTiming::RenderTimeMs(uint32_t t, int64_t nowMs) const
{
    CriticalSectionScoped l(*lock);
    int64_t r = RenderTimeMsInternal(t, nowMs);
    if (r >= 0 && master)
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(vcmId, timingId),
                   "Render frame %u at %u. Render delay %u, required delay %u, max decode time %u, "
                   "min total delay %u",
                   t, static_cast<uint32_t>(r), renderDelayMs, requiredDelayMs,
                   static_cast<uint32_t>(MaxDecodeTimeMs()), minTotalDelayMs);
    return r;
}

int64_t VCMTiming::RenderTimeMsInternal(uint32_t t, int64_t nowMs) const
{
    int64_t estimated = extrapolator->ExtrapolateLocalTime(t);
    if (estimated - nowMs > maxEarlyMs) {
        if (master)
            Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(vcmId, timingId),
                       "Frame %u predicted %lld ms early, statistics reset", t, static_cast<long long>(estimated - nowMs));
        return -1;
    }
    if (master)
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(vcmId, timingId), "ExtrapolateLocalTime(%u)=%u ms",
                   t, static_cast<uint32_t>(estimated));
    if (estimated == -1)
        estimated = nowMs;
    return estimated + currentDelayMs;
}

int32_t VCMTiming::MaxDecodeTimeMs() const
{
    int32_t t = codecTimer.RequiredDecodeTimeMs();
    if (t < 0) {
        Trace::Add(kTraceError, kTraceVideoCoding, TraceId(vcmId, timingId),
                   "Negative maximum decode time: %d", t);
        return -1;
    }
    return t;
}

uint32_t VCMTiming::MaxWaitingTime(int64_t renderTimeMs, int64_t nowMs) const
{
    CriticalSectionScoped l(*lock);
    int64_t wait = renderTimeMs - nowMs - MaxDecodeTimeMs() - renderDelayMs;
    return wait < 0 ? 0 : static_cast<uint32_t>(wait);
}

uint32_t VCMTiming::TargetVideoDelay() const
{
    CriticalSectionScoped l(*lock);
    return static_cast<uint32_t>(requiredDelayMs + MaxDecodeTimeMs() + renderDelayMs);
}

uint32_t VCMTiming::TargetDelayInternal() const
{
    uint32_t t = static_cast<uint32_t>(requiredDelayMs + MaxDecodeTimeMs() + renderDelayMs);
    return std::max(minTotalDelayMs, t);
}

} // namespace ruvedor
