// Inter-frame delay: for consecutive frames, how much later the second arrived
// than its 90 kHz time stamp says it should, with time-stamp wrap handled.
// No lock; the jitter buffer calls it under its own.
#pragma once

#include <cstdint>

namespace ruvedor {

class VCMInterFrameDelay {
public:
    explicit VCMInterFrameDelay(int64_t nowMs) { Reset(nowMs); }

    void Reset(int64_t nowMs);
    // False (delay 0, nothing stored) for a frame older than the previous one.
    bool CalculateDelay(uint32_t timeStamp, int64_t* delay, int64_t nowMs);

private:
    int64_t startMs = 0;
    int wrapCount = 0;
    uint32_t previousTimeStamp = 0;
    int64_t previousWallClockMs = 0;
    int64_t timeStampDeltaMs = 0;
};

} // namespace ruvedor
