// Monotonic deadlines for the engine's timed waits.
#pragma once

#include <cstdint>
#include <ctime>

namespace ruvedor {

inline int64_t MonotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

inline int64_t MonotonicMs() { return MonotonicNs() / 1000000; }

inline timespec NsToTimespec(int64_t ns)
{
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    return ts;
}

// Deadline maxTimeMs from now on the monotonic clock.
inline timespec MonotonicDeadline(unsigned long maxTimeMs)
{
    return NsToTimespec(MonotonicNs() + static_cast<int64_t>(maxTimeMs) * 1000000);
}

} // namespace ruvedor
