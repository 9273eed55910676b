// Frame-rate decimator of media optimisation: drops captured frames in an
// even keep/drop pattern so that the encoder sees at most the target frame
// rate, and measures the rate of the frames it keeps. No lock; media
// optimisation calls it under its own.
#pragma once

#include <cstdint>

#include "system_wrappers/interface/tick_util.h"

namespace ruvedor {

class VCMFrameDropper {
public:
    VCMFrameDropper(TickTimeBase* clock, int32_t vcmId = 0);

    // Counters, target and measured rate; the incoming rate and the history stay.
    void Reset();
    void Enable(bool enable) { enabled = enable; }
    void SetRates(float bitRateKbps, float frameRate);
    // frameTimeMs: the frame's time on the camera's clock (capture_timeline.h),
    // on which the kept rate is measured; -1: now on the module clock.
    bool DropFrame(int64_t frameTimeMs = -1);
    // The kept times are on another clock from now on.
    void ClearKeptTimes();
    float ActualFrameRate(uint32_t inputFrameRate);
    // Encoded sizes do not steer the decimator.
    void Fill(uint32_t /*frameSizeBytes*/, bool /*deltaFrame*/) {}

private:
    static constexpr int kHistory = 90;
    static constexpr int kRateWindow = 88;
    static constexpr int64_t kRateWindowMs = 2000;

    void KeptFrame(int64_t nowMs);

    TickTimeBase* clock;
    int32_t vcmId;
    bool enabled = true;
    float targetFrameRate = 30;
    int incomingFrameRate = 0;   // 0: use the measured rate
    float measuredFrameRate = 0;
    float dropRatio = 0;
    int dropCount = 0;
    int keepCount = 0;
    int carry = 0;
    int64_t keptTimes[kHistory];
};

// Whether the encoder keeps up with the frame rate: each picture's encode
// time above the frame budget adds to an overrun.
class VCMEncoderCapacityProbe {
public:
    void Start(uint32_t frameRate);
    void Reset() { active = false; }
    // 0 fine or inactive, 1 no picture for a second, -1 over a second of overrun.
    int Exhausted(int64_t nowMs) const;
    bool Active() const { return active; }
    // One top-layer picture encoded; encodeTimeMs < 0 when unknown.
    void Update(int64_t nowMs, int encodeTimeMs, bool keyFrame);

private:
    bool active = false;
    uint16_t budgetMs = 0;
    uint16_t extraMs = 0;   // the test hook's, see frame_dropper.cc
    uint16_t overrunMs = 0;
    uint32_t lastUpdateMs = 0;
};

} // namespace ruvedor
