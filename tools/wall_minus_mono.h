// The wall clock less the transport's monotonic clock (fenra_time), in ms,
// which moves a TVM header's send time to a capture's clock. The wall clock
// is read between two readings of the monotonic one that agree: a thread
// preempted between the two clocks would shift the offset by its wait.
#pragma once

#include <chrono>
#include <cstdint>

#include "utils/fenra/fenra.h"

namespace wexo::tools {

inline long long wallMinusMono()
{
    long long offset = 0;
    for (int tries = 0; tries < 1000; ++tries) {
        const uint64_t before = fenra_time();
        const long long wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
        const uint64_t after = fenra_time();
        offset = wall - static_cast<long long>(after);
        if (after == before)
            break;
    }
    return offset;
}

} // namespace wexo::tools
