// The media framework's millisecond clock for frame pacing and renderer
// timing: milliseconds of the monotonic clock (platform/clock, which tests
// replace), cut to 32 bits.
#pragma once

#include <cstdint>

namespace zez {

uint32_t elapsed_ms();

} // namespace zez
