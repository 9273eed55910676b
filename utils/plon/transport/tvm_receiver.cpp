#include "utils/plon/transport/tvm_receiver.h"

#include <algorithm>
#include <cstring>

namespace plon {

namespace {
constexpr uint32_t kMaxPacket = 1500;
constexpr uint16_t kRecvHistory = 512;
constexpr uint32_t kLostWindow = 10000;
constexpr uint16_t kJumpBehind = 2050;
} // namespace

TVMRecvPacketHistory::TVMRecvPacketHistory() : slots_(kRecvHistory) {}

void TVMRecvPacketHistory::SetStorePacketsStatus(bool enable, uint16_t capacity)
{
    if (enable) {
        Allocate(capacity);
        return;
    }
    fenra::Lock lock(lock_.handle());
    // The slots stay, so duplicates are still found.
    for (Slot &slot : slots_)
        std::vector<uint8_t>().swap(slot.bytes);
    storing_ = false;
}

void TVMRecvPacketHistory::Allocate(uint16_t capacity)
{
    fenra::Lock lock(lock_.handle());
    if (storing_ || capacity == 0)
        return;
    slots_.assign(capacity, Slot{});
    for (Slot &slot : slots_)
        slot.bytes.resize(kMaxPacket);
    storing_ = true;
}

bool TVMRecvPacketHistory::StorePackets()
{
    fenra::Lock lock(lock_.handle());
    return storing_;
}

int TVMRecvPacketHistory::PutTVMPacket(const TVMHeader *header, const uint8_t *data, uint32_t length)
{
    if (!header || !data || length == 0)
        return 0;
    if (length > kMaxPacket)
        return -1;
    const uint32_t payloadAt = header->headerLength;
    const uint32_t key = length < 24u || payloadAt + 8 > length ? header->sendTime : BufferToUWord32(data + payloadAt + 4);
    fenra::Lock lock(lock_.handle());
    Slot &slot = slots_[header->sequence % slots_.size()];
    if (slot.length != 0 && slot.sequence == header->sequence && slot.key == key)
        return -1;
    if (storing_)
        std::memcpy(slot.bytes.data(), data, length);
    slot.sequence = header->sequence;
    slot.length = static_cast<uint16_t>(length);
    slot.key = key;
    return 0;
}

void LostRecorder::Add(uint32_t cumulativeLost, uint32_t extendedHighestSequence)
{
    const uint32_t now = GetTimeInMs();
    while (!entries_.empty() && now - entries_.front().time > kLostWindow)
        entries_.pop_front();
    entries_.push_back({now, cumulativeLost, extendedHighestSequence});
}

int LostRecorder::LostRatio(uint32_t *percent)
{
    uint32_t ratio = 0;
    if (entries_.size() >= 2) {
        const Entry &a = entries_.front(), &b = entries_.back();
        if (b.lost > a.lost && b.sequence > a.sequence)
            ratio = static_cast<uint32_t>(uint64_t(b.lost - a.lost) * 100 / (b.sequence - a.sequence));
    }
    if (percent)
        *percent = ratio;
    return 0;
}

TVMReceiver::TVMReceiver(TvmReceiverEngine *engine, const std::string &name)
    : engine_(engine), name_(name), detector_(CreateBwDetector())
{
}

TVMReceiver::~TVMReceiver() = default;

void TVMReceiver::ShiftTables(uint32_t distance)
{
    if (distance >= static_cast<uint32_t>(kTable)) {
        std::memset(arrival_, 0, sizeof(arrival_));
        std::memset(nackTime_, 0, sizeof(nackTime_));
        return;
    }
    std::memmove(arrival_ + distance, arrival_, (kTable - distance) * sizeof(uint32_t));
    std::memmove(nackTime_ + distance, nackTime_, (kTable - distance) * sizeof(uint32_t));
    std::memset(arrival_, 0, distance * sizeof(uint32_t));
    std::memset(nackTime_, 0, distance * sizeof(uint32_t));
}

void TVMReceiver::UpdateStatistics(const TVMHeader &header, uint32_t now)
{
    const uint16_t seq = header.sequence;
    if (!started_) {
        started_ = true;
        base_ = highest_ = seq;
        lastSendTime_ = header.sendTime;
        lastArrival_ = now;
        arrival_[0] = now;
        savedExtended_ = int64_t(uint32_t(wraps_) << 16 | seq) - 1;
        savedMedia_ = stats_.mediaPackets - (header.isRedundant || header.isRetransmission || header.isPadding ? 0 : 1);
        return;
    }
    const uint16_t behind = static_cast<uint16_t>(highest_ - seq);
    const bool ahead = seq > highest_ && !(seq >= 65281 && highest_ <= 254);
    const bool aheadAcrossWrap = highest_ > 65280 && seq < 255;
    const bool jump = behind > kJumpBehind && !ahead && !aheadAcrossWrap;
    if (header.isRetransmission || !(ahead || aheadAcrossWrap || jump)) {
        if (behind < kTable && arrival_[behind] == 0)
            arrival_[behind] = now;
        return;
    }
    if (jump) {
        // A restarted peer: tracking starts again here, as does the interval.
        base_ = highest_ = seq;
        ShiftTables(kTable);
        arrival_[0] = now;
        savedExtended_ = int64_t(uint32_t(wraps_) << 16 | seq) - 1;
        savedMedia_ = stats_.mediaPackets - (header.isRedundant || header.isPadding ? 0 : 1);
        lost_ = LostRecorder();
        lastArrival_ = now;
        lastSendTime_ = header.sendTime;
        return;
    }
    int32_t distance = int32_t(seq) - int32_t(highest_);
    if (distance < 0) {
        ++wraps_;
        distance += 65536;
    }
    highest_ = seq;
    ShiftTables(static_cast<uint32_t>(distance));
    arrival_[0] = now;
    nackTime_[0] = 0;
    if (header.sendTime != lastSendTime_ && stats_.mediaPackets >= 2) {
        const int64_t d = int64_t(int32_t(now - lastArrival_)) - int64_t(int32_t(header.sendTime - lastSendTime_));
        const int64_t D = d < 0 ? -d : d;
        if (D < 5000) {
            const int64_t j = int64_t(jitter_) + ((16 * D + 8 - int64_t(jitter_)) >> 4);
            jitter_ = static_cast<uint32_t>(std::max<int64_t>(0, j));
        }
    }
    lastArrival_ = now;
    lastSendTime_ = header.sendTime;
}

int TVMReceiver::IncomingTVMPacket(const TVMHeader &header, const uint8_t *data, uint32_t length)
{
    return IncomingTVMPacket(header, data, length, GetTimeInMs());
}

int TVMReceiver::IncomingTVMPacket(const TVMHeader &header, const uint8_t *data, uint32_t length, uint32_t arrivalMs)
{
    const uint32_t now = arrivalMs;
    RateControlInput input{};
    {
        fenra::Lock lock(lock_.handle());
        stats_.payloadBytes += header.payloadLength;
        incoming_.Update(header.payloadLength, now);
        recent_.Update(header.payloadLength, now);
        if (header.type == kTvmPadding) {
            ++stats_.paddingPackets;
        } else {
            if (header.isPadding)
                ++stats_.paddingPackets;
            else if (header.isRedundant)
                ++stats_.redundantPackets;
            else if (header.isRetransmission)
                ++stats_.retransmittedPackets;
            else
                ++stats_.mediaPackets;
            UpdateStatistics(header, now);
        }
        detector_->Update(header.sendTime, header.payloadLength, now, 0);
        input.state = detector_->State();
        input.incomingBitrate = static_cast<uint32_t>(incoming_.BitRate(now));
        input.trend = detector_->OveruseTrend();
        input.recentBitrate = static_cast<uint32_t>(recent_.BitRate(now));
    }
    if (engine_) {
        const int region = engine_->OnOverUseStateUpdate(input);
        uint32_t estimate = 0;
        const bool valid = engine_->EstimatedReceiveBandwidth(&estimate) == 0;
        const uint16_t rtt = valid ? engine_->AverageRTT() : 0;
        fenra::Lock lock(lock_.handle());
        detector_->SetRateControlRegion(region);
        if (valid)
            detector_->UpdateCurEst(estimate / 1000, rtt);
    }
    if (header.type == kTvmPadding || header.type == kTvmKeepAlive)
        return -1;
    return history_.PutTVMPacket(&header, data, length) == 0 ? 0 : -1;
}

int TVMReceiver::Statistics(uint8_t *fractionLost, uint32_t *cumulativeLost, uint32_t *lossRatio,
                            uint32_t *extendedHighestSequence, uint32_t *lastArrival, uint32_t *jitter,
                            uint32_t *averageJitter, bool closeInterval)
{
    fenra::Lock lock(lock_.handle());
    if (!started_)
        return -1;
    uint8_t fraction;
    uint32_t cumulative, extended, arrival, jit, avg;
    if (!closeInterval) {
        if (!closed_)
            return -1;
        fraction = savedFraction_;
        cumulative = savedCumulative_;
        extended = static_cast<uint32_t>(savedExtended_);
        arrival = savedLastArrival_;
        jit = savedJitter_;
        avg = static_cast<uint32_t>(averageJitter_);
    } else {
        // Counted on the extended sequence, so an interval across a wrap
        // expects what it spans; one whose highest did not grow expects 0.
        extended = uint32_t(wraps_) << 16 | highest_;
        const int64_t expected = std::max<int64_t>(0, int64_t(extended) - savedExtended_);
        const int64_t received = int64_t(stats_.mediaPackets - savedMedia_);
        const int64_t lost = std::max<int64_t>(0, expected - received);
        fraction = expected > 0 ? static_cast<uint8_t>(lost * 255 / expected) : 0;
        cumulativeLost_ += static_cast<uint32_t>(lost);
        maxJitter_ = std::max(maxJitter_, jitter_);
        cumulative = cumulativeLost_;
        arrival = lastArrival_;
        jit = jitter_ / 16;
        avg = static_cast<uint32_t>(averageJitter_);
        savedFraction_ = fraction;
        savedExtended_ = extended;
        savedCumulative_ = cumulative;
        savedLastArrival_ = arrival;
        savedJitter_ = jit;
        savedMedia_ = stats_.mediaPackets;
        averageJitter_ = static_cast<uint32_t>((averageJitter_ * jitterCount_ + jit) / (jitterCount_ + 1) + 0.5);
        ++jitterCount_;
        closed_ = true;
        lost_.Add(cumulative, extended);
    }
    if (fractionLost)
        *fractionLost = fraction;
    if (cumulativeLost)
        *cumulativeLost = cumulative;
    if (lossRatio)
        lost_.LostRatio(lossRatio);
    if (extendedHighestSequence)
        *extendedHighestSequence = extended;
    if (lastArrival)
        *lastArrival = arrival;
    if (jitter)
        *jitter = jit;
    if (averageJitter)
        *averageJitter = avg;
    return 0;
}

int TVMReceiver::GetNackList(uint16_t *list, uint16_t *count, uint16_t interval)
{
    if (!count)
        return 0;
    const uint16_t capacity = list ? *count : 0;
    *count = 0;
    const uint32_t now = GetTimeInMs();
    fenra::Lock lock(lock_.handle());
    if (!started_)
        return 0;
    int k = -1;
    for (int d = 0; d < kTable; ++d)
        if (arrival_[d] != 0 && now - arrival_[d] > nackHistory_) {
            k = d;
            break;
        }
    if (k < 0)
        for (int d = kTable - 1; d >= 1; --d)
            if (arrival_[d] != 0 || (nackTime_[d] != 0 && now - nackTime_[d] < interval)) {
                k = d;
                break;
            }
    if (k < 2)
        return 0;
    uint16_t n = 0;
    for (int d = k - 1; d >= 1 && n < capacity; --d) {
        if (arrival_[d] != 0 || (nackTime_[d] != 0 && now - nackTime_[d] < interval))
            continue;
        list[n++] = static_cast<uint16_t>(highest_ - d);
        nackTime_[d] = now;
    }
    *count = n;
    return 0;
}

int TVMReceiver::DataCounters(tvm_stats *stats)
{
    fenra::Lock lock(lock_.handle());
    if (stats)
        *stats = stats_;
    return 0;
}

uint32_t TVMReceiver::BitRate()
{
    fenra::Lock lock(lock_.handle());
    return static_cast<uint32_t>(incoming_.WindowRate(GetTimeInMs()));
}

void TVMReceiver::SetStorePacketsStatus(bool enable, uint16_t capacity)
{
    history_.SetStorePacketsStatus(enable, capacity);
}

void TVMReceiver::SetNackHistoryTime(uint32_t ms)
{
    fenra::Lock lock(lock_.handle());
    nackHistory_ = ms;
}

} // namespace plon
