// The receive-side rate controller.
#include "utils/plon/transport/remote_rate_control.h"

#include <algorithm>
#include <cmath>

#include "utils/plon/plon_log.h"

namespace plon {

namespace {

const char *rateStateName(int state)
{
    return state == kRcHold ? "HOLD" : state == kRcIncrease ? "INCREASE" : "DECREASE";
}

const char *regionName(int region)
{
    return region == kRcNearMax ? "NearMax" : region == kRcAboveMax ? "AboveMax" : "Unknown";
}

// A computed rate as bits per second: never negative, never past 32 bits.
uint32_t toBps(double bps)
{
    // The negated test also catches a NaN. Converting a NaN or a value outside 32 bits to an
    // integer would be undefined.
    if (!(bps > 0))
        return 0;
    return bps >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(bps);
}

uint32_t kbpsToBps(int64_t kbps)
{
    return static_cast<uint32_t>(std::clamp<int64_t>(kbps * 1000, 0, UINT32_MAX));
}

} // namespace

// sufficient_ is set here and not in Reset, so a value from SetAsufficBitRate outlives a Reset,
// while the scope limits go back to their defaults.
RemoteRateControl::RemoteRateControl() : sufficient_(500000)
{
    Reset();
}

RemoteRateControl::~RemoteRateControl() = default;

void RemoteRateControl::Reset()
{
    valid_ = false;
    minimum_ = 9000;
    maximum_ = 30000000;
    // A placeholder until valid_ is set; ValidEstimate tells the two apart.
    current_ = 30000000;
    maxHoldRate_ = 0;
    largestIncoming_ = 0;
    // Negative means that no maximum is known yet.
    avgMax_ = -1;
    varMax_ = 0.4;
    status_ = 0;
    state_ = kRcIncrease;
    region_ = kRcMaxUnknown;
    lastInput_ = {0, 0, 0};
    lastChange_ = -1;
    firstInput_ = -1;
    // Starts at its cap, so the 10 s wait after a decrease does not hold back the first loss
    // check.
    sinceDecrease_ = 99999;
    updated_ = false;
    firstStep_ = true;
    beta_ = 0.8;
    avgRtt_ = 0;
    lastRttCut_ = 0;
    lossControl_ = true;
    fractionLost_ = 0;
    smoothedLoss_ = 0;
    baseLoss_ = 0;
    lossTrend_ = 0;
    rateBeforeLossCut_ = 0;
    lossState_ = 0;
    congestCounter_ = 0;
    baseLost_ = 0;
    baseSequence_ = 0;
    baseTime_ = 0;
    reportExcess_ = 0;
    reportSequence_ = -1;
    trendWindowStart_ = 0;
    trendWindowIncoming_ = 0;
    lossMeasured_ = true;
    firstLossWindow_ = true;
    lossInitialised_ = false;
    lastStatus_ = 0;
    beforeFirstDecrease_ = true;
    changed_ = true;
}

void RemoteRateControl::SetBwEstScope(int minKbps, int maxKbps)
{
    // Limits too small to be meant are ignored one by one: (0, 500) sets the maximum alone, and
    // (100, 0) changes nothing because the lower of the two is 0.
    const int low = std::min(minKbps, maxKbps);
    if (low > 9)
        minimum_ = kbpsToBps(low);
    if (maxKbps > 8)
        maximum_ = kbpsToBps(maxKbps);
    TVM_LOG(kLogInfo, "[BWEcontrol]SetRecvBWEScope: min %d kbps, max %d kbps", minKbps, maxKbps);
}

void RemoteRateControl::SetAsufficBitRate(int bps)
{
    sufficient_ = static_cast<uint32_t>(std::clamp(bps, 20000, 2000000));
    TVM_LOG(kLogInfo, "[BWEcontrol]SetAsufficBitRate: %d kbps", static_cast<int>(sufficient_ / 1000));
}

// Can only lower the maximum, and only to a value above the minimum; anything else is ignored.
void RemoteRateControl::SetCpuLimitedRemoteBR(int kbps)
{
    const int64_t bps = static_cast<int64_t>(kbps) * 1000;
    if (bps > minimum_ && bps < maximum_)
        maximum_ = static_cast<uint32_t>(bps);
}

void RemoteRateControl::SetStartTmmbr(int kbps)
{
    // A start value counts only while there is no estimate; afterwards the measured one stands.
    if (kbps <= 0 || valid_)
        return;
    current_ = kbpsToBps(kbps);
    valid_ = true;
    TVM_LOG(kLogInfo, "[BWEcontrol]SetStartTmmbr: %d kbps", kbps);
}

// Stores the input for the next UpdateBandwidthEstimate, which does the real rate change, and
// until then finds the first valid estimate. immediate is true only on the step into over-use, not
// while it lasts. The region returned is the one left by the last estimate.
int RemoteRateControl::Update(const RateControlInput &input, bool &immediate, int64_t now, int startKbps)
{
    immediate = lastInput_.state != kBwOverusing && input.state == kBwOverusing;
    if (!valid_) {
        largestIncoming_ = std::max(largestIncoming_, input.incomingBitrate);
        if (input.state == kBwOverusing) {
            if (firstInput_ < 0)
                firstInput_ = now;
            // Over-use ends the start phase at once: the highest rate seen so far is the best
            // guess of what the path carries.
            current_ = largestIncoming_;
            valid_ = true;
        } else if (firstInput_ < 0) {
            if (input.incomingBitrate != 0)
                firstInput_ = now;
        } else if (startKbps >= 1 && largestIncoming_ >= static_cast<int64_t>(startKbps) * 500) {
            // startKbps * 500 is half the start rate in bps. With 600 kbps, the start ends once
            // 300000 bps have arrived, and the estimate is what arrived, at most 600000.
            current_ = std::min(largestIncoming_, kbpsToBps(startKbps));
            valid_ = true;
        } else if (largestIncoming_ != 0 && now - firstInput_ >= 2001) {
            // After about two seconds the highest rate seen has to do, however low it is.
            current_ = largestIncoming_;
            valid_ = true;
        }
    }
    lastInput_ = input;
    updated_ = true;
    return region_;
}

uint32_t RemoteRateControl::UpdateBandwidthEstimate(int rtt, int64_t now)
{
    // Delay is applied first and loss works on its result; the limits come last, so neither step
    // can leave the scope.
    uint32_t current = ChangeBitRateByState(current_, lastInput_.incomingBitrate, rtt, now);
    if (lossControl_)
        current = ChangeBitRateByLoss(current, lastInput_.incomingBitrate, now, fractionLost_);
    if (now - lastStatus_ >= 1001) {
        lastStatus_ = now;
        // Before the first over-use a low rate may just mean that the estimate is still climbing,
        // so the level does not go below 3: 80000 bps gives 3 here and 2 later.
        if (beforeFirstDecrease_)
            status_ = current > 400000 ? 5 : current >= 200000 ? 4 : 3;
        else
            status_ = current < 50001 ? 1 : current < 100001 ? 2 : current < 200001 ? 3 : current < 400001 ? 4 : 5;
    }
    // Each limit on its own: a scope set in two calls may leave the minimum
    // above the maximum, and then the minimum wins.
    if (current > maximum_)
        current = maximum_;
    if (current < minimum_)
        current = minimum_;
    current_ = current;
    return current_;
}

void RemoteRateControl::ChangeState(int state)
{
    if (state_ != state) {
        state_ = state;
        // Lets the next rate change be logged once per state change instead of on every update.
        changed_ = true;
    }
}

void RemoteRateControl::UpdateMaxStatistics(double kbps, bool mayForget)
{
    // Less than half the average means that the path has changed; the average starts again from
    // the new value instead of creeping down.
    if (mayForget && avgMax_ >= 0 && kbps < 0.5 * avgMax_)
        avgMax_ = -1;
    avgMax_ = avgMax_ < 0 ? kbps : 0.95 * avgMax_ + 0.05 * kbps;
    const double norm = std::max(avgMax_, 1.0);
    // The variance is divided by the average, so one range fits all rates. From 1000 and 0.4, a
    // sample of 800 gives an average of 990 and a variance of 0.38 + 0.05 * 190 * 190 / 990, about
    // 2.2.
    varMax_ = 0.95 * varMax_ + 0.05 * (avgMax_ - kbps) * (avgMax_ - kbps) / norm;
    varMax_ = std::clamp(varMax_, 0.4, 2.5);
}

uint32_t RemoteRateControl::ChangeBitRateByState(uint32_t current, uint32_t incoming, int rtt, int64_t now)
{
    // One rate step per Update: without new input the rate stays, however often the estimate is
    // asked for.
    if (!updated_)
        return current_;
    updated_ = false;
    const uint32_t r = rtt > 0 ? static_cast<uint32_t>(rtt) : 0;
    avgRtt_ = avgRtt_ == 0 ? r : static_cast<uint32_t>(0.5 * r + 0.5 * avgRtt_);

    switch (lastInput_.state) {
    case kBwNearOverusing: ChangeState(kRcHold); break;
    case kBwOverusing: ChangeState(kRcDecrease); break;
    case kBwNormal:
        // One step per input: after a decrease, the first normal input only holds and the second
        // starts the increase, which gives the queue time to empty.
        if (state_ == kRcDecrease) {
            ChangeState(kRcHold);
        } else if (state_ == kRcHold) {
            ChangeState(kRcIncrease);
            if (valid_) {
                region_ = kRcNearMax;
                beta_ = 0.8;
            }
        }
        break;
    default: break;
    }

    // Seconds of round trip with loss: the path is clogged whatever the
    // delay trend says.
    if (avgRtt_ > 2000 && fractionLost_ >= 21 && now - lastRttCut_ >= std::max<int64_t>(r, 2000)) {
        // Returns before the state step, so the two cuts don't add up. The wait of one round trip,
        // at least 2 s, lets a cut show its effect before the next.
        const uint32_t result = static_cast<uint32_t>(current * 0.7);
        lastChange_ = now;
        lastRttCut_ = now;
        TVM_LOG(kLogInfo, "[BWEcontrol]Decrease bitrate by RTT: currentBitrate: %u, rtt: %u, now: %d", result, avgRtt_,
                static_cast<int>(now));
        return result;
    }

    const double loss = smoothedLoss_;
    // Estimates what was sent from what arrived. With loss 51 of 255 and 800000 bps arriving, this
    // gives 800000 / 0.81, about 987700, and the ceiling 1000000. The caps keep the divisors away
    // from zero.
    double compensated = incoming / (1 - std::min(0.95 * loss / 255, 0.6));
    const double ceiling = incoming / (1 - std::min(loss / 255, 0.8));
    // The first change counts as one second; the range keeps a burst of calls or a long pause from
    // giving an extreme step.
    const int64_t dt = lastChange_ < 0 ? 1000 : std::clamp<int64_t>(now - lastChange_, 3, 3000);
    double result = current;
    double alpha = 1, delta = 0;

    switch (state_) {
    case kRcDecrease: {
        // Over-use: the queue grows, so what arrived lately is what the path
        // carries now.
        if (lastInput_.recentBitrate != 0)
            compensated = std::min(compensated, lastInput_.recentBitrate / (1 - std::min(0.95 * loss / 255, 0.6)));
        beforeFirstDecrease_ = false;
        sinceDecrease_ = 0;
        // Remembers a rate for the later increase, which may jump back to beta_ times it. Without
        // a hold before, it stays 0 and there is no jump.
        maxHoldRate_ = std::min(maxHoldRate_, compensated);
        if (firstStep_) {
            // The first cut of an over-use takes the full factor, whatever time has passed.
            result = beta_ * compensated;
            region_ = kRcNearMax;
            beta_ = 0.8;
            firstStep_ = false;
        } else {
            // Later cuts are spread over time: beta_ 0.8 and 200 ms give 0.8 to the power 0.2,
            // about 0.956. The cap of 0.99 still takes 1 % off in very short steps.
            const double f = std::min(std::pow(beta_, static_cast<double>(dt) / 1000.0), 0.99);
            double base = compensated;
            if (compensated < 100000 && lastInput_.trend <= 149) {
                // At low rates with a mild trend, little arriving may just mean little was sent,
                // so the cut starts from the current rate if that is higher.
                base = std::max(compensated, static_cast<double>(current));
                region_ = kRcMaxUnknown;
                beta_ = 0.85;
            }
            result = f * base;
        }
        result -= 2000;
        // When more arrives than was estimated, the result can lie above the current rate. With a
        // long round trip or a steep trend that is not accepted, and the rate goes down a little.
        if (result > current && (avgRtt_ > 800 || lastInput_.trend > 100)) {
            result = static_cast<double>(current) - 2000;
            region_ = kRcMaxUnknown;
            beta_ = 0.85;
        }
        UpdateMaxStatistics(compensated / 1000, true);
        break;
    }
    case kRcIncrease: {
        firstStep_ = true;
        sinceDecrease_ = std::min<int64_t>(sinceDecrease_ + dt, 99999);
        if (avgMax_ < 0) {
            region_ = kRcMaxUnknown;
            beta_ = 0.85;
        } else if (compensated / 1000 > avgMax_ + 3 * std::sqrt(avgMax_ * varMax_)) {
            // Clearly more than the known maximum: with an average of 1000 kbps and a variance of
            // 0.4 the limit is 1000 + 3 * 20 = 1060 kbps.
            region_ = kRcAboveMax;
            beta_ = 0.85;
        }
        // The growth step is 6 % and 4500 bps per round trip plus 300 ms. With a round trip of 100
        // and dt 200, half a step is due: 1000000 bps grows to about 1031800 in the unknown region
        // and to about 1006400 near the maximum.
        const double t = std::min(avgRtt_ + 300.0, 1000.0);
        const double alpha0 = std::min(std::pow(1.06, static_cast<double>(dt) / t), 2.0);
        const double delta0 = static_cast<double>(dt) * 4500 / t;
        if (region_ == kRcNearMax) {
            alpha = 1 + 0.2 * (alpha0 - 1);
            delta = 0.2 * delta0;
        } else if (region_ == kRcAboveMax) {
            alpha = 1 + 0.5 * (alpha0 - 1);
            delta = 0.5 * delta0;
        } else {
            alpha = alpha0;
            delta = delta0;
        }
        result = alpha * current + delta;
        if (maxHoldRate_ > 0 && beta_ * maxHoldRate_ > result) {
            // After a hold or a decrease, returns at once to just below the remembered rate
            // instead of climbing there, and takes it as the new maximum.
            result = beta_ * maxHoldRate_;
            avgMax_ = result / 1000;
            region_ = kRcNearMax;
            beta_ = 0.8;
        }
        maxHoldRate_ = 0;
        break;
    }
    default: {   // kRcHold
        firstStep_ = true;
        sinceDecrease_ = std::min<int64_t>(sinceDecrease_ + dt, 99999);
        const double h = std::max(maxHoldRate_, static_cast<double>(current));
        // Follows the arriving rate but at most doubles per step: from 500000 with 1500000
        // arriving it goes to 1000000, then to 1500000.
        maxHoldRate_ = std::min(std::max(h, compensated), 2 * h);
        UpdateMaxStatistics(maxHoldRate_ / 1000, false);
        // Nearly flat: 300 bps per second, so 60 bps for 200 ms.
        result = current + static_cast<double>(dt) * 300 / 1000;
        break;
    }
    }

    if (state_ == kRcIncrease && result > 1.7 * ceiling && current > sufficient_) {
        // Above the sufficient rate, the estimate must be backed by traffic: with 500000 bps
        // arriving and no loss, a rise past 850000 is not taken.
        result = current;
    } else if (state_ == kRcIncrease && lossState_ != 0) {
        // No rise while a loss cut is being measured, or the measurement would mix two rates.
        result = current;
    } else if (changed_) {
        TVM_LOG(kLogInfo,
                "[BWEcontrol]ChangeBitRateInfo: %s, currentBitRate %d, compIncomingBR %d, alpha %.4f, delta %.0f, "
                "rtt %u, %s",
                rateStateName(state_), static_cast<int>(toBps(result) / 1000), static_cast<int>(toBps(compensated) / 1000),
                alpha, delta, avgRtt_, regionName(region_));
        // Cleared only when the line was written, so a state change during a held rate is still
        // reported later.
        changed_ = false;
    }
    lastChange_ = now;
    return toBps(result);
}

// Runs a loss cut in two steps. Congestion cuts the rate and sets lossState_ to 2; the rate then
// stays until UpdateLossMetric has measured the loss at the lower rate, and that result decides
// whether the cut stays. While it waits, IsCongestWithLoss is not called.
uint32_t RemoteRateControl::ChangeBitRateByLoss(uint32_t current, uint32_t incoming, int64_t now, int fractionLost)
{
    if (lossState_ == 0 && !IsCongestWithLoss(now, fractionLost, incoming, current))
        return current;
    if (lossState_ != 2) {
        // Cut now to 85 % of what arrives; the next measurement settles it.
        baseLoss_ = fractionLost;
        rateBeforeLossCut_ = current;
        lossState_ = 2;
        // Switches UpdateLossMetric to its separate measurement after the cut.
        lossMeasured_ = false;
        return std::max(static_cast<uint32_t>(0.85 * incoming), 80000u);
    }
    if (!lossMeasured_)
        return current;
    double result = current;
    // Under about 2 % loss the cut has worked, and the lower rate is kept.
    if (fractionLost < 5) {
        region_ = kRcNearMax;
        beta_ = 0.8;
        smoothedLoss_ = static_cast<float>(0.85 * fractionLost);
    } else {
        if (baseLoss_ > fractionLost) {
            // The cut helped: what is lost now was sent for nothing.
            result = current / (1 - fractionLost / 255.0);
            region_ = kRcNearMax;
            beta_ = 0.8;
            smoothedLoss_ = static_cast<float>(0.85 * fractionLost);
        } else {
            // Loss did not fall with the rate, so the rate was not its cause: the cut is undone
            // and the loss is treated as a property of the path.
            result = rateBeforeLossCut_;
            smoothedLoss_ = static_cast<float>(0.85 * baseLoss_);
        }
        // From about 60 % loss the rate is limited to the sufficient rate, from about 30 % to
        // twice that; 0 stands for no limit.
        const double cap = fractionLost >= 154 ? sufficient_ : fractionLost >= 78 ? 2.0 * sufficient_ : 0;
        if (cap > 0 && result > cap) {
            result = cap;
            sinceDecrease_ = 0;
            region_ = kRcAboveMax;
            beta_ = 0.85;
        }
    }
    // Closes the cut; the next check opens a new trend window with the new loss as its base.
    lossState_ = 0;
    trendWindowStart_ = 0;
    reportExcess_ = 0;
    return toBps(result);
}

// Judges one window of at least 350 ms by how the loss and the arriving rate changed over it.
// Until the window is long enough it stays open, and the counters keep their values between calls.
bool RemoteRateControl::IsCongestWithLoss(int64_t now, int fractionLost, uint32_t incoming, uint32_t current)
{
    if (trendWindowStart_ == 0) {
        trendWindowStart_ = now;
        trendWindowIncoming_ = incoming;
        baseLoss_ = fractionLost;
    }
    if (incoming < 80000 || now - trendWindowStart_ < 350)
        return false;
    // For 10 s after a decrease, loss may still come from the same over-use and must not cause a
    // second cut.
    if (sinceDecrease_ < 10000)
        return false;
    const double elapsed = static_cast<double>(now - trendWindowStart_) / 1000.0;
    // The change of the loss plus what is left of the earlier trend, which fades by 0.7 per
    // second: a trend of 10, one second and a rise from 20 to 25 give 5 + 7 = 12.
    lossTrend_ = (fractionLost - baseLoss_) + std::pow(0.7, elapsed) * lossTrend_;
    const int64_t bitrateTrend = static_cast<int64_t>(incoming) - trendWindowIncoming_;
    bool congested = false, logIt = true;
    if (reportExcess_ > 12.8) {
        // One report lost 5 % more than was measured: the measured fraction
        // keeps 0.7 of the one before and climbs over reports, and its trend
        // counts only while the rate does not rise.
        congested = true;
        congestCounter_ = 0;
    } else if (lossTrend_ > 7.6 && bitrateTrend <= 0) {
        // Loss grows while the rate does not: twice in a row is congestion.
        congested = congestCounter_ >= 2;
        congestCounter_ = congestCounter_ < 2 ? congestCounter_ + 2 : 0;
    } else if (lossTrend_ <= 12.8) {
        congestCounter_ = 0;
        logIt = false;
    } else {
        // The rate rises along with the loss here, or the counter would have been handled above,
        // so more proof is needed: windows count 1, or 2 above 20.4, and a sum of 4 is congestion.
        // Two steep windows or four moderate ones are enough.
        const int sum = congestCounter_ + (lossTrend_ <= 20.4 ? 1 : 2);
        congested = sum >= 4;
        congestCounter_ = sum < 4 ? sum : 0;
    }
    if (logIt)
        TVM_LOG(kLogInfo,
                "[BWEcontrol]IsCongestWithLossInfo %s, _frLossTrend %.0f, brtr %d, set br %d, incoming br %d, "
                "_baseFrLoss %.0f,  fractionLost %d",
                congested ? "true" : "false", lossTrend_, static_cast<int>(bitrateTrend),
                static_cast<int>(current / 1000), static_cast<int>(incoming / 1000),
                static_cast<double>(smoothedLoss_), fractionLost);
    trendWindowStart_ = now;
    trendWindowIncoming_ = incoming;
    baseLoss_ = fractionLost;
    reportExcess_ = 0;
    return congested;
}

void RemoteRateControl::Rebase(int cumulativeLost, uint32_t extendedHighestSequence, int64_t now)
{
    baseLost_ = cumulativeLost;
    baseSequence_ = extendedHighestSequence;
    baseTime_ = now;
}

void RemoteRateControl::UpdateLossMetric(int fractionLost, int cumulativeLost, uint32_t extendedHighestSequence,
                                         int64_t now)
{
    const int64_t span = reportSequence_ < 0 ? 0 : static_cast<int64_t>(extendedHighestSequence) - reportSequence_;
    // Must come before fractionLost_ is updated, as it compares the raw report with the earlier
    // measurement. Under 50 packets a single loss would weigh too much.
    reportExcess_ = span >= 50 ? fractionLost - fractionLost_ : 0;
    reportSequence_ = extendedHighestSequence;
    if (!lossInitialised_) {
        Rebase(cumulativeLost, extendedHighestSequence, now);
        fractionLost_ = fractionLost;
        smoothedLoss_ = static_cast<float>(fractionLost);
        lossInitialised_ = true;
        return;
    }
    // A report with nothing but a fraction can't be measured by counts, so the fraction is used as
    // it is.
    if (!lossControl_ || (extendedHighestSequence == 0 && cumulativeLost == 0 && now == 0)) {
        smoothedLoss_ = static_cast<float>(0.1 * fractionLost + 0.9 * smoothedLoss_);
        fractionLost_ = fractionLost;
        return;
    }
    const int64_t sequences = static_cast<int64_t>(extendedHighestSequence) - baseSequence_;
    if (sequences < 0) {
        // The sender's numbering started again: measure from here.
        Rebase(cumulativeLost, extendedHighestSequence, now);
        return;
    }
    // Too few packets to judge; the base stays, so they count in the next report.
    if (sequences < 10)
        return;
    const int64_t dT = now - baseTime_;
    // The cumulative count can fall when duplicates arrive, which must not give a negative loss.
    const double lost = static_cast<double>(std::max<int64_t>(cumulativeLost - baseLost_, 0));
    if (lossMeasured_) {
        if (dT < 700)
            return;
        // 76.5 is 0.3 of 255, the weight left beside the old 0.7: from 20, with 10 of 100 lost, 14
        // + 7.65 gives 21.
        fractionLost_ = std::min(static_cast<int>(0.7 * fractionLost_ + 76.5 * lost / sequences), 255);
        smoothedLoss_ = static_cast<float>(fractionLost_);
        Rebase(cumulativeLost, extendedHighestSequence, now);
        return;
    }
    // After a loss cut: skip the interval around the cut, then measure one
    // window of at least the round trip.
    const int64_t windowMax = std::clamp<int64_t>(avgRtt_, 1500, 3000);
    // A round trip of 200 ms gives the limits 1500 for the interval to skip and 500 for the window
    // to measure.
    const int64_t windowMin = std::clamp<int64_t>(avgRtt_, 500, 1000);
    if (dT > windowMax && firstLossWindow_) {
        firstLossWindow_ = false;
        Rebase(cumulativeLost, extendedHighestSequence, now);
        return;
    }
    if (dT <= windowMin || firstLossWindow_)
        return;
    // The old value is left out on purpose, as it belongs to the rate before the cut: 5 of 100
    // lost give 12.
    fractionLost_ = std::min(static_cast<int>(lost * 255 / sequences), 255);
    // Lets ChangeBitRateByLoss settle the cut on its next call, and the line below prepares the
    // skipped interval for a later one.
    lossMeasured_ = true;
    firstLossWindow_ = true;
    Rebase(cumulativeLost, extendedHighestSequence, now);
}

bool RemoteRateControl::ValidEstimate() const
{
    return valid_;
}

uint32_t RemoteRateControl::LatestEstimate() const
{
    return current_;
}

int RemoteRateControl::GetBandWidthStatus() const
{
    return status_;
}

RemoteRateControl *CreateBwEstimator()
{
    // The caller owns the object and has to delete it.
    return new RemoteRateControl();
}

} // namespace plon
