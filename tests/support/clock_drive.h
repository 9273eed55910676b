// One FakeClock driving every clock slot of the SDK (FakeClock::driveAll).
#pragma once

#include "tests/support/test_support.h"

namespace wexo::test {

// The wall-clock instant a driven clock's 0 ms stands for, in the OS layer's
// epoch slots: a fixed date, so no test depends on today's.
constexpr int64_t kDrivenEpochMs = 1704067200000LL;   // 2024-01-01 00:00:00 UTC

class ClockDrive {
public:
    ClockDrive(ClockDrive &&other) noexcept;
    ClockDrive &operator=(ClockDrive &&) = delete;
    ~ClockDrive();

private:
    friend class FakeClock;
    ClockDrive();
    bool active_ = false;
    bool osSlots_ = false;
    void *savedTime_ = nullptr;
    void *savedEpoch_ = nullptr;
    void *savedHr_ = nullptr;
};

} // namespace wexo::test
