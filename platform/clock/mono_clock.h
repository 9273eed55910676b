// The monotonic millisecond clock that platform stand-ins and their callers use
// for timers and time stamps. Tests replace its source to drive time-driven
// logic without sleeping.
#pragma once

#include <cstdint>

namespace wexo::platform {

using MonoNowMs = int64_t (*)();

// Milliseconds of the current source (CLOCK_MONOTONIC unless replaced).
int64_t monoNowMs();
// Replaces the source; null returns to CLOCK_MONOTONIC.
void setMonoClock(MonoNowMs source);

} // namespace wexo::platform
