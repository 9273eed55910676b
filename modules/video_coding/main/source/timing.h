// Render timing of received frames: RTP time stamps are mapped to local time
// by the extrapolator, and a playout delay is added that moves towards the
// target (jitter-buffer level + maximum decode time + render delay, never
// below the minimum total delay) by at most 100 ms per second of media, so
// changes play as slow or fast motion instead of freezes. The master timing
// owns the extrapolator and writes the traces; a dual timing shares the
// master's. Every public call but ResetDecodeTime takes the lock.
#pragma once

#include <cstdint>
#include <memory>

#include "modules/video_coding/main/source/codec_timer.h"
#include "modules/video_coding/main/source/timestamp_extrapolator.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/tick_util.h"

namespace ruvedor {

class VCMTiming {
public:
    VCMTiming(TickTimeBase* clock, int vcmId = 0, int timingId = 1, VCMTiming* masterTiming = nullptr);
    ~VCMTiming();

    void Reset(int64_t nowMs = -1);
    void ResetDecodeTime();
    void SetRenderDelay(uint32_t ms);
    void SetMinimumTotalDelay(uint32_t ms);
    void SetRequiredDelay(uint32_t ms);
    void UpdateCurrentDelay(uint32_t frameTimeStamp);
    void UpdateCurrentDelay(int64_t renderTimeMs, int64_t actualDecodeTimeMs);
    int32_t StopDecodeTimer(uint32_t timeStamp, int64_t startTimeMs, int64_t nowMs);
    void IncomingTimestamp(uint32_t timeStamp, int64_t nowMs);
    // -1 when the frame is predicted to complete more than 4 s from now.
    int64_t RenderTimeMs(uint32_t frameTimeStamp, int64_t nowMs) const;
    uint32_t MaxWaitingTime(int64_t renderTimeMs, int64_t nowMs) const;
    uint32_t TargetVideoDelay() const;

private:
    int64_t RenderTimeMsInternal(uint32_t frameTimeStamp, int64_t nowMs) const;
    int32_t MaxDecodeTimeMs() const;
    uint32_t TargetDelayInternal() const;

    std::unique_ptr<CriticalSectionWrapper> lock;
    int vcmId;
    TickTimeBase* clock;
    int timingId;
    bool master;
    VCMTimestampExtrapolator* extrapolator;
    VCMCodecTimer codecTimer;
    uint32_t renderDelayMs = 10;
    uint32_t minTotalDelayMs = 0;
    uint32_t requiredDelayMs = 0;
    uint32_t currentDelayMs = 0;
    uint32_t prevFrameTimeStamp = 0;
    const uint32_t maxEarlyMs = 4000;
};

} // namespace ruvedor
