// The padding decision of a channel.
#include "utils/plon/transport/br_control.h"

#include <cmath>
#include <string>

#include "utils/plon/plon_log.h"

namespace plon {

BrControl::BrControl() = default;
BrControl::~BrControl() = default;

void BrControl::setActorId(int id)
{
    actorId_ = id;
}

void BrControl::updateBitrate(uint32_t estimate, uint32_t sendRate, uint32_t now)
{
    fenra::Lock hold(lock_.handle());
    // A new maximum clears the attempts, so padding may be tried again without delay. An estimate
    // equal to the maximum changes nothing, which lets the waits between attempts grow while it
    // stays flat. A lower one wears the maximum down by 0.25 % per call, about 2.5 % over ten
    // calls.
    if (estimate > maxEstimate_) {
        maxEstimate_ = estimate;
        maxTime_ = now;
        attempts_ = 0;
    } else if (estimate != maxEstimate_) {
        maxEstimate_ = static_cast<uint32_t>(maxEstimate_ * 0.9975);
    }
    if (newest_ < 0) {
        newest_ = 0;
        slots_[0] = {now, estimate, sendRate};
        nextDecision_ = now + 15000;
        return;
    }
    Slot &last = slots_[newest_];
    if (now - last.time < 500) {
        // Halving before adding keeps the sum within 32 bits at the cost of a unit at times: 101
        // and 103 give 101. The slot's time stays that of its first sample, so it closes 500 ms
        // after it was opened.
        last.estimate = last.estimate / 2 + estimate / 2;
        last.sendRate = last.sendRate / 2 + sendRate / 2;
        return;
    }
    // Must run before the oldest slot is overwritten: the averages then cover ten slots that take
    // no more samples, and hold until the next slot opens.
    updateStatistic();
    newest_ = (newest_ + 1) % kSlots;
    slots_[newest_] = {now, estimate, sendRate};
}

void BrControl::updateStatistic()
{
    uint64_t estimates = 0, sendRates = 0;
    uint32_t most = 0, least = UINT32_MAX;
    for (const Slot &s : slots_) {
        estimates += s.estimate;
        sendRates += s.sendRate;
        most = s.estimate > most ? s.estimate : most;
        least = s.estimate < least ? s.estimate : least;
    }
    avgEstimate_ = static_cast<uint32_t>(estimates / kSlots);
    avgSendRate_ = static_cast<uint32_t>(sendRates / kSlots);
    maxSlotEstimate_ = most;
    minSlotEstimate_ = least;
}

float BrControl::bitrateIncreaseRate()
{
    int64_t weighted = 0, sum = 0;
    for (int k = 0; k < kSlots; ++k) {
        // The slot after the newest is the oldest, so k runs forward in time.
        const int64_t x = slots_[(newest_ + 1 + k) % kSlots].estimate;
        weighted += k * x;
        sum += x;
    }
    // For k from 0 to 9 the sum of k is 45 and that of its squares 285, so the divisor is 10 * 285
    // - 45 * 45 = 825. Estimates of 1000, 1010 and so on up to 1090 give 8250 / 825 = 10.
    return static_cast<float>(10 * weighted - 45 * sum) / 825.0f;
}

bool BrControl::needPadding(uint32_t now)
{
    fenra::Lock hold(lock_.handle());
    // The signed difference keeps the order right when the millisecond clock wraps.
    if (static_cast<int32_t>(now - nextDecision_) < 0)
        return padding_;
    const float rate = bitrateIncreaseRate();
    std::string estimates;
    for (int k = 0; k < kSlots; ++k)
        estimates += std::to_string(slots_[(newest_ + 1 + k) % kSlots].estimate) + " ";
    TVM_LOG(kLogInfo, "[BrControl %d] estBr statistic: %s, avg=%u, max=%u, min=%u, rate=%.1f", actorId_,
            estimates.c_str(), avgEstimate_, maxSlotEstimate_, minSlotEstimate_, static_cast<double>(rate));
    if (padding_) {
        // Go on while the estimate still climbs by 0.75 % of itself per slot.
        if (avgEstimate_ * 0.015 <= 2 * rate) {
            nextDecision_ = now + 4000;
        } else {
            padding_ = false;
            nextDecision_ = now + 3000;
        }
        TVM_LOG(kLogInfo, "[BrControl %d] check continue padding: %s", actorId_, padding_ ? "true" : "false");
        return padding_;
    }
    // At an average estimate of 1000 kbps, padding needs an average send rate under 850 and a
    // slope within 12.5 kbps per slot either way.
    if (avgSendRate_ < 0.85 * avgEstimate_ && std::fabs(2 * rate) <= 0.025 * avgEstimate_) {
        // With no attempts so far the wait is 0 and padding starts at once; after one, two and
        // three attempts it is 6, 24 and 54 s. The 64-bit type keeps the product from overflowing.
        const uint64_t attempts = static_cast<uint64_t>(attempts_);
        if (maxEstimate_ > 1.05 * avgEstimate_) {
            // The estimate was higher a short while ago.
            padding_ = true;
            nextDecision_ = now + 8000;
        } else if (now - maxTime_ < attempts * attempts * 6000) {
            nextDecision_ = now + 3000;
        } else {
            padding_ = true;
            nextDecision_ = now + 4000;
            // The next wait is counted from this attempt, no longer from the last rise of the
            // maximum.
            maxTime_ = now;
            ++attempts_;
        }
    } else {
        nextDecision_ = now + 3000;
    }
    TVM_LOG(kLogInfo, "[BrControl %d] check start padding: %s, sendBr=%u, maxBr=%u(%u)", actorId_,
            padding_ ? "true" : "false", avgSendRate_, maxEstimate_, static_cast<unsigned>(attempts_));
    return padding_;
}

void BrControl::stopPadding(uint32_t now)
{
    fenra::Lock hold(lock_.handle());
    if (padding_)
        TVM_LOG(kLogInfo, "[BrControl %d] stop padding.", actorId_);
    // The attempts stay counted, so stopping does not shorten the wait before the next try at the
    // same estimate.
    padding_ = false;
    nextDecision_ = now + 3000;
}

} // namespace plon
