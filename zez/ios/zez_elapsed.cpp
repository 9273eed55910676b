/*
 * Narrows a monotonic reading, which wraps to 0 about every 49.7 days.
 */
#include "zez/ios/zez_elapsed.h"

#include "platform/clock/mono_clock.h"

namespace zez {

uint32_t elapsed_ms()
{
    return static_cast<uint32_t>(wexo::platform::monoNowMs());
}

} // namespace zez
