#include "tests/support/clock_drive.h"

#include "Common/Common.h"
#include "platform/clock/mono_clock.h"
#include "zos/zos_osdep.h"

namespace wexo::test {

namespace {

int64_t drivenTime(int64_t *out)
{
    const int64_t s = (kDrivenEpochMs + FakeClock::currentNowMs()) / 1000;
    if (out)
        *out = s;
    return s;
}

uint32_t drivenEpoch(ST_ZOS_EPOCH_TIME *t)
{
    if (!t)
        return 1;
    const int64_t ms = kDrivenEpochMs + FakeClock::currentNowMs();
    t->llSec = ms / 1000;
    t->llNsec = (ms % 1000) * 1000000;
    return 0;
}

int64_t drivenHr() { return FakeClock::currentNowMs() * 1000000; }

} // namespace

ClockDrive FakeClock::driveAll()
{
    makeCurrent();
    ClockDrive d;
    d.active_ = true;
    platform::setMonoClock(&FakeClock::currentNowMs);
    Common::setTickSource(&FakeClock::currentNowMs);
    if (ST_ZOS_OSENV *env = Zos_OsenvLocate(); env && env->pstOsdep) {
        PFN_ZOSOSDEP *slots = env->pstOsdep->apfnOp;
        d.osSlots_ = true;
        d.savedTime_ = reinterpret_cast<void *>(slots[ZOS_OSDEP_TIME]);
        d.savedEpoch_ = reinterpret_cast<void *>(slots[ZOS_OSDEP_GET_EPOCH_TIME]);
        d.savedHr_ = reinterpret_cast<void *>(slots[ZOS_OSDEP_GET_HR_TIME]);
        slots[ZOS_OSDEP_TIME] = zosdep::op(&drivenTime);
        slots[ZOS_OSDEP_GET_EPOCH_TIME] = zosdep::op(&drivenEpoch);
        slots[ZOS_OSDEP_GET_HR_TIME] = zosdep::op(&drivenHr);
    }
    return d;
}

ClockDrive::ClockDrive() = default;

ClockDrive::ClockDrive(ClockDrive &&other) noexcept
    : active_(other.active_),
      osSlots_(other.osSlots_),
      savedTime_(other.savedTime_),
      savedEpoch_(other.savedEpoch_),
      savedHr_(other.savedHr_)
{
    other.active_ = false;
}

ClockDrive::~ClockDrive()
{
    if (!active_)
        return;
    platform::setMonoClock(nullptr);
    Common::setTickSource(nullptr);
    ST_ZOS_OSENV *env = Zos_OsenvLocate();
    if (!osSlots_ || !env || !env->pstOsdep)
        return;
    // A slot someone else has set since is theirs to restore.
    PFN_ZOSOSDEP *slots = env->pstOsdep->apfnOp;
    auto restore = [](PFN_ZOSOSDEP &slot, PFN_ZOSOSDEP ours, void *saved) {
        if (slot == ours)
            slot = reinterpret_cast<PFN_ZOSOSDEP>(saved);
    };
    restore(slots[ZOS_OSDEP_TIME], zosdep::op(&drivenTime), savedTime_);
    restore(slots[ZOS_OSDEP_GET_EPOCH_TIME], zosdep::op(&drivenEpoch), savedEpoch_);
    restore(slots[ZOS_OSDEP_GET_HR_TIME], zosdep::op(&drivenHr), savedHr_);
}

} // namespace wexo::test
