/*
 * Scales a monotonic millisecond clock by 1000000, so even microsecond timestamps advance in
 * whole-millisecond steps.
 */
#include "system_wrappers/interface/tick_util.h"

#include "platform/clock/mono_clock.h"

namespace ruvedor {

TickTime TickTime::Now()
{
    return TickTime(wexo::platform::monoNowMs() * 1000000);
}

int64_t TickTime::MillisecondTimestamp()
{
    return Now().Milliseconds();
}

int64_t TickTime::MicrosecondTimestamp()
{
    return Now().Microseconds();
}

} // namespace ruvedor
