// The clock of the rate measures that judge a camera (the coding module's
// incoming frame rate, the processing module's decimator). A camera's rate is
// the spacing of its capture times: the thread that hands pictures on may be
// parked for tens of ms on a busy machine and then deliver two at once,
// which, timed on arrival, reads as a camera above its rate, and pictures go
// unsent.
//
// The measures keep capture times when pictures carry them, arrival times
// otherwise. The capture time may come from another clock (an application's
// own): readings between pictures are taken at now less the least delay seen
// from capture to arrival, on the capture clock. A picture without a capture
// time, one stamped no later than its predecessor, or a delay that moves by
// more than the jump limit (another clock, a clock jump) starts the kept
// times afresh on the clock it brings.
// Not thread-safe: each owner calls it under its own lock.
#pragma once

#include <cstdint>

namespace ruvedor {

class CaptureTimeline {
public:
    static constexpr int64_t kJumpMs = 2000;

    // The time to keep for a picture captured at `captureMs` (0: unknown)
    // arriving at `nowMs`, both in ms. `restart` is set when the times kept
    // so far are on another clock and must be dropped.
    int64_t Place(int64_t captureMs, int64_t nowMs, bool& restart)
    {
        restart = false;
        if (captureMs > 0 && captureMs > lastCaptureMs_) {
            const int64_t delay = nowMs - captureMs;
            if (!stamped_ || delay < leastDelay_ - kJumpMs || delay > leastDelay_ + kJumpMs) {
                restart = started_;
                stamped_ = true;
                leastDelay_ = delay;
            } else if (delay < leastDelay_) {
                leastDelay_ = delay;
            }
            lastCaptureMs_ = captureMs;
            started_ = true;
            return captureMs;
        }
        restart = started_ && stamped_;
        stamped_ = false;
        leastDelay_ = 0;
        lastCaptureMs_ = captureMs > 0 ? captureMs : 0;
        started_ = true;
        return nowMs;
    }
    // `nowMs` on the clock of the kept times.
    int64_t Now(int64_t nowMs) const { return nowMs - leastDelay_; }
    void Reset() { *this = CaptureTimeline(); }

private:
    int64_t leastDelay_ = 0;
    int64_t lastCaptureMs_ = 0;
    bool stamped_ = false;
    bool started_ = false;
};

} // namespace ruvedor
