// The engine's module clock: time points in nanoseconds on the monotonic
// clock that platform/clock serves, so that tests replacing that clock move
// every module's time. TickTimeBase is the clock object a module hands to its
// components in place of reading time directly; tests derive from it.
#pragma once

#include <cstdint>

namespace ruvedor {

class TickTime {
public:
    TickTime() = default;
    explicit TickTime(int64_t ticks) : ticks_(ticks) {}

    static TickTime Now();
    static int64_t MillisecondTimestamp();
    static int64_t MicrosecondTimestamp();

    int64_t Ticks() const { return ticks_; }   // nanoseconds
    int64_t Milliseconds() const { return ticks_ / 1000000; }
    int64_t Microseconds() const { return ticks_ / 1000; }

    static int64_t MillisecondsToTicks(int64_t ms) { return ms * 1000000; }
    static int64_t TicksToMilliseconds(int64_t ticks) { return ticks / 1000000; }

    friend int64_t operator-(TickTime a, TickTime b) { return a.ticks_ - b.ticks_; }
    friend bool operator<(TickTime a, TickTime b) { return a.ticks_ < b.ticks_; }

private:
    int64_t ticks_ = 0;
};

class TickTimeBase {
public:
    TickTimeBase() {}
    virtual ~TickTimeBase() {}
    virtual int64_t MillisecondTimestamp() { return TickTime::MillisecondTimestamp(); }
    virtual int64_t MicrosecondTimestamp() { return TickTime::MicrosecondTimestamp(); }
};

} // namespace ruvedor
