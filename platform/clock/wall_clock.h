// The wall clock (real time since 1970) behind NTP times, RTP start
// timestamps and the times written into recorded files. Tests replace its
// source, so that nothing they check hangs on the date or hour they run.
// Safe to call from any thread.
#pragma once

#include <cstdint>

namespace wexo::platform {

// A replacement source in milliseconds since 1970, as
// wexo::test::FakeClock::currentNowMs gives them.
using WallNowMs = int64_t (*)();

// Microseconds since 1970: CLOCK_REALTIME, or the replacement's
// milliseconds x 1000.
int64_t wallNowUs();
// Replaces the source; null returns to CLOCK_REALTIME.
void setWallClock(WallNowMs source);

} // namespace wexo::platform
