// The module clock of the coding-module benchmarks: time moves only when the
// benchmark moves it, so the figures do not depend on the timer.
#pragma once

#include <cstdint>

#include "system_wrappers/interface/tick_util.h"

namespace wexo::bench {

class VcmBenchClock : public ruvedor::TickTimeBase {
public:
    int64_t MillisecondTimestamp() override { return us / 1000; }
    int64_t MicrosecondTimestamp() override { return us; }
    int64_t us = 1000000;
};

} // namespace wexo::bench
