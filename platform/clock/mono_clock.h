// The monotonic millisecond clock that platform stand-ins and their callers use
// for timers and time stamps. Tests replace its source to drive time-driven
// logic without sleeping.
//
// The default source is CLOCK_MONOTONIC, read in one of two ways: where the
// CPU's time-stamp counter runs at a constant rate through every power state
// (the "constant_tsc" and "nonstop_tsc" flags), the counter scaled to
// CLOCK_MONOTONIC's nanoseconds, re-anchored to CLOCK_MONOTONIC at least every
// 100 ms so it never strays from it by a millisecond (a counter read is about
// half the cost of the vDSO's clock_gettime, and the statistics readers ask
// for the time on every call); elsewhere clock_gettime itself. Either way the
// values never go back, within a thread or across threads.
// All functions are safe to call from any thread.
#pragma once

#include <cstdint>

namespace wexo::platform {

using MonoNowMs = int64_t (*)();

// Milliseconds of the current source (CLOCK_MONOTONIC unless replaced).
int64_t monoNowMs();
// Replaces the source; null returns to the default source.
void setMonoClock(MonoNowMs source);

// CLOCK_MONOTONIC in milliseconds through clock_gettime, whatever the default.
int64_t systemMonoMs();
// Whether the default source reads the time-stamp counter.
bool monoClockUsesTsc();
// Test hook: picks the default source again, the counter only when `allowTsc`
// and the CPU qualifies, and makes it the current source.
void selectMonoClock(bool allowTsc);
// Whether a /proc/cpuinfo text lists both "constant_tsc" and "nonstop_tsc"
// as whole words on a "flags" line.
bool cpuInfoAllowsTsc(const char *cpuInfo);

} // namespace wexo::platform
