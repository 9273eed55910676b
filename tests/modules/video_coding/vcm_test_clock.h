// A settable module clock for the coding module's tests: time moves only when
// a test moves it.
#pragma once

#include <atomic>
#include <cstdint>

#include "system_wrappers/interface/tick_util.h"

namespace wexo::test {

class VcmFakeClock : public ruvedor::TickTimeBase {
public:
    explicit VcmFakeClock(int64_t startMs = 1000) : us_(startMs * 1000) {}
    int64_t MillisecondTimestamp() override { return us_.load() / 1000; }
    int64_t MicrosecondTimestamp() override { return us_.load(); }
    void AdvanceMs(int64_t ms) { us_ += ms * 1000; }
    void AdvanceUs(int64_t us) { us_ += us; }
    void SetUs(int64_t us) { us_ = us; }

private:
    std::atomic<int64_t> us_;
};

} // namespace wexo::test
