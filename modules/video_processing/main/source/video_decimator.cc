/*
 * Measures the rate of incoming pictures from a history of their times and decides which to drop
 * to reach the target rate. UpdateIncomingFrameRate has to run for each incoming picture before
 * DropFrame, which works only from the last measured rate. The remainder of each drop or keep
 * group is carried in overShootModifier_ to the next, so the average meets targets that do not
 * divide evenly.
 */
#include "modules/video_processing/main/source/video_decimator.h"

#include <cstring>

#include "system_wrappers/interface/tick_util.h"

namespace ruvedor {

void VPMVideoDecimator::Reset()
{
    overShootModifier_ = 0;
    dropCount_ = 0;
    keepCount_ = 0;
    targetFrameRate_ = 30;
    incomingFrameRate_ = 0;
    maxFrameRate_ = 30;
    memset(incomingFrameTimes_, 0, sizeof incomingFrameTimes_);
    captureTimeline_.Reset();
    enableTemporalDecimation_ = false;
}

int32_t VPMVideoDecimator::SetMaxFrameRate(uint32_t maxFrameRate)
{
    if (maxFrameRate == 0)
        return -3;
    maxFrameRate_ = maxFrameRate;
    // A lower maximum pulls the target down; raising the maximum later does not bring the old
    // target back.
    if (targetFrameRate_ > maxFrameRate_)
        targetFrameRate_ = maxFrameRate_;
    return 0;
}

int32_t VPMVideoDecimator::SetTargetFrameRate(uint32_t frameRate)
{
    if (frameRate == 0)
        return -3;
    targetFrameRate_ = frameRate > maxFrameRate_ ? maxFrameRate_ : frameRate;
    return 0;
}

bool VPMVideoDecimator::DropFrame()
{
    // The rate is 0 until two usable times are in the history, so the first pictures pass.
    if (!enableTemporalDecimation_ || incomingFrameRate_ <= 0)
        return false;
    const uint32_t incoming = static_cast<uint32_t>(incomingFrameRate_ + 0.5f);
    const uint32_t target = targetFrameRate_;
    if (target == 0)
        return true;
    if (incoming <= target)
        return false;
    const uint32_t overshoot = incoming - target;
    int32_t modifier = overShootModifier_ + static_cast<int32_t>(overshoot);
    if (modifier < 0) {
        modifier = 0;
        overShootModifier_ = 0;
    }
    if (modifier == 0 || incoming > 2 * target) {
        // More than half goes: drop several in a row, keep one.
        keepCount_ = 0;
        // Length of the run to drop. For 50 down to 20 the overshoot is 30: 30 / 20 drops 1 and
        // carries 10, then 40 / 20 drops 2 and carries 0, so 2 of 5 pictures are kept.
        const uint32_t dropVar = static_cast<uint32_t>(modifier) / target;
        if (dropCount_ < dropVar) {
            ++dropCount_;
            return true;
        }
        overShootModifier_ = modifier - static_cast<int32_t>(dropVar * target);
        dropCount_ = 0;
        return false;
    }
    // Less than half goes: keep several in a row, drop one.
    if (dropCount_ != 0) {
        // A count left from the other branch, after the rates changed in the middle of a run, is
        // ended with one drop.
        dropCount_ = 0;
        return true;
    }
    // For 30 down to 18 the overshoot is 12: 18 / 12 keeps 1 and carries 6, then 24 / 12 keeps 2
    // and carries 0. With one drop after each run, 3 of 5 pictures are kept.
    const uint32_t s = static_cast<uint32_t>(overShootModifier_) + target;
    const uint32_t keepVar = s / overshoot;
    if (keepCount_ < keepVar) {
        ++keepCount_;
        return false;
    }
    overShootModifier_ = static_cast<int32_t>(s - keepVar * overshoot);
    keepCount_ = 0;
    return true;
}

uint32_t VPMVideoDecimator::DecimatedFrameRate()
{
    // Measured afresh, because no update arrives once pictures stop coming.
    ProcessIncomingFrameRate(captureTimeline_.Now(TickTime::MillisecondTimestamp()));
    const uint32_t rate = static_cast<uint32_t>(incomingFrameRate_ + 0.5f);
    if (enableTemporalDecimation_ && rate > targetFrameRate_)
        return targetFrameRate_;
    return rate;
}

void VPMVideoDecimator::UpdateIncomingFrameRate(int64_t captureMs)
{
    bool restart = false;
    const int64_t place = captureTimeline_.Place(captureMs, TickTime::MillisecondTimestamp(), restart);
    if (restart)
        memset(incomingFrameTimes_, 0, sizeof incomingFrameTimes_);
    // An empty first slot is simply filled; otherwise all entries move down one place and the
    // oldest falls off the end.
    if (incomingFrameTimes_[0] != 0)
        memmove(incomingFrameTimes_ + 1, incomingFrameTimes_,
                (kFrameCountHistorySize - 1) * sizeof incomingFrameTimes_[0]);
    incomingFrameTimes_[0] = place;
    ProcessIncomingFrameRate(place);
}

void VPMVideoDecimator::ProcessIncomingFrameRate(int64_t now)
{
    // Read between two pictures (or while a busy thread holds the next ones
    // back) the rate is taken at the newest; a second after it, at now, so
    // that a camera that stops reads slower.
    const int64_t newest = incomingFrameTimes_[0];
    if (newest > 0 && now >= newest && now - newest <= kRateGraceMs)
        now = newest;
    int n = 0;
    for (int i = 1; i < kFrameCountHistorySize - 1; ++i) {
        if (incomingFrameTimes_[i] <= 0 || now - incomingFrameTimes_[i] > kFrameHistoryWindowMs)
            break;
        ++n;
    }
    if (n == 0) {
        incomingFrameRate_ = 0;
        return;
    }
    // Entry n lies n intervals back: 20 intervals over 2000 ms give 10 pictures a second. A span
    // below 1 ms would divide by zero, so it reads as 1.
    const int64_t span = now - incomingFrameTimes_[n];
    incomingFrameRate_ = span < 1 ? 1.0f : static_cast<float>(n * 1000.0 / span);
}

} // namespace ruvedor
