// Keeps the mixer on a fixed grid of `period` ms on the monotonic clock. A late
// update records the periods it missed, which the following updates consume
// back to back; the grid mark advances only in whole periods, so it never drifts.
#pragma once

#include <cstdint>

namespace ruvedor {

class CriticalSectionWrapper;

class TimeScheduler {
public:
    // Nanoseconds of a monotonic clock; tests put a fake in its place.
    using ClockNs = int64_t (*)();

    explicit TimeScheduler(uint32_t periodMs, ClockNs clock = nullptr);
    ~TimeScheduler();
    TimeScheduler(const TimeScheduler&) = delete;
    TimeScheduler& operator=(const TimeScheduler&) = delete;

    int32_t UpdateScheduler();
    int32_t TimeToNextUpdate(int32_t& updateTimeInMS) const;

    void SetClock(ClockNs clock);

private:
    int64_t Now() const;

    CriticalSectionWrapper* _crit;
    bool _isStarted = false;
    int64_t _lastPeriodMark = 0;
    uint32_t _periodInMs;
    int64_t _periodInTicks;
    uint32_t _missedPeriods = 0;
    ClockNs _clock;
};

} // namespace ruvedor
