#include "utils/plon/transport/tvm_sender.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "utils/plon/plon_log.h"

namespace plon {

namespace {
constexpr uint32_t kMaxPacket = 1500;
constexpr uint32_t kMaxRecent = 100;

bool After(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }
bool AtOrAfter(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) >= 0; }
} // namespace

void TVMPacketHistory::SetStorePacketsStatus(bool enable, bool copyPackets, uint16_t capacity)
{
    fenra::Lock lock(lock_.handle());
    if (enable) {
        if (storing_ || capacity == 0)
            return;
        slots_.assign(capacity, Slot{});
        if (copyPackets)
            for (Slot &slot : slots_)
                slot.bytes.resize(kMaxPacket);
        copy_ = copyPackets;
        storing_ = true;
    } else {
        slots_.clear();
        storing_ = false;
    }
    write_ = 0;
    any_ = false;
}

bool TVMPacketHistory::StorePackets()
{
    fenra::Lock lock(lock_.handle());
    return storing_;
}

int TVMPacketHistory::PutTVMPacket(const uint8_t *packet, uint16_t length, uint16_t context)
{
    fenra::Lock lock(lock_.handle());
    if (!storing_)
        return 0;
    if (!packet || length < kTvmHeaderLength || length > kMaxPacket)
        return -1;
    Slot &slot = slots_[write_];
    slot.sequence = BufferToUWord16(packet + 8);
    slot.sendTime = BufferToUWord32(packet + 4);
    slot.resendTime = 0;
    slot.length = length;
    slot.context = context;
    if (copy_)
        std::memcpy(slot.bytes.data(), packet, length);
    write_ = (write_ + 1) % slots_.size();
    any_ = true;
    return 0;
}

int TVMPacketHistory::Find(uint16_t sequence) const
{
    if (!storing_ || !any_)
        return -1;
    const size_t n = slots_.size();
    const size_t newest = (write_ + n - 1) % n;
    const uint16_t back = static_cast<uint16_t>(slots_[newest].sequence - sequence);
    if (back < n) {
        const size_t guess = (newest + n - back) % n;
        if (slots_[guess].length != 0 && slots_[guess].sequence == sequence)
            return static_cast<int>(guess);
    }
    for (size_t i = 0; i < n; ++i)
        if (slots_[i].length != 0 && slots_[i].sequence == sequence)
            return static_cast<int>(i);
    return -1;
}

bool TVMPacketHistory::GetTVMPacket(uint16_t sequence, uint32_t minInterval, uint8_t *buffer, uint16_t *length)
{
    fenra::Lock lock(lock_.handle());
    const int at = Find(sequence);
    if (at < 0 || !copy_ || !length)
        return false;
    Slot &slot = slots_[at];
    if (slot.length == 0 || slot.length > kMaxPacket)
        return false;
    if (!buffer || *length < slot.length) {
        TVM_LOG(kLogWarn, "Input buffer too short for packet %u", sequence);
        return false;
    }
    if (minInterval != 0 && slot.resendTime != 0 && GetTimeInMs() - slot.resendTime < minInterval) {
        *length = 0;
        return true;
    }
    std::memcpy(buffer, slot.bytes.data(), slot.length);
    *length = slot.length;
    return true;
}

void TVMPacketHistory::UpdateResendTime(uint16_t sequence)
{
    fenra::Lock lock(lock_.handle());
    const int at = Find(sequence);
    if (at >= 0)
        slots_[at].resendTime = GetTimeInMs();
}

std::vector<std::vector<uint8_t>> TVMPacketHistory::GetRecentPackets(uint32_t maxCount, uint32_t now)
{
    std::vector<std::vector<uint8_t>> out;
    fenra::Lock lock(lock_.handle());
    if (!storing_ || !copy_ || !any_)
        return out;
    const size_t n = slots_.size();
    for (size_t k = 1; k <= n && out.size() < maxCount; ++k) {
        const Slot &slot = slots_[(write_ + n - k) % n];
        if (slot.length == 0 || slot.length > kMaxPacket || now - slot.sendTime > 100)
            break;
        out.emplace_back(slot.bytes.begin(), slot.bytes.begin() + slot.length);
    }
    return out;
}

TVMSender::TVMSender(const std::string &name, ProcessPacingThreadPool *pool)
    : name_(name), pacer_(true, pool), nextKeepAlive_(GetTimeInMs() + 300)
{
    std::mt19937 random(std::random_device{}() ^ GetTimeInMs());
    sequence_ = static_cast<uint16_t>(random() % 32768);
    pacer_.RegisterSender(this);
}

TVMSender::~TVMSender()
{
    // Leaves the pacing thread before the sender goes.
    pacer_.RegisterSender(nullptr);
}

int TVMSender::RegisterSendTransport(TVMTransport *transport)
{
    fenra::Lock lock(transportLock_.handle());
    transport_ = transport;
    return 0;
}

int TVMSender::SetMtu(uint16_t mtu)
{
    fenra::Lock lock(state_.handle());
    // At least a header and a byte; at most what the history keeps.
    mtu_ = std::clamp<uint16_t>(mtu, kTvmHeaderLength + 1, kMaxPacket);
    return 0;
}

int TVMSender::BuildTVMheaderAndSend(uint16_t index, uint8_t version, uint8_t type, uint8_t subtype,
                                     const uint8_t *payload, uint16_t length, uint32_t copies, bool store)
{
    uint8_t packet[kMaxPacket];
    uint16_t sequence;
    {
        fenra::Lock lock(state_.handle());
        if (uint32_t(length) + kTvmHeaderLength > mtu_) {
            TVM_LOG(kLogWarn, "%s, %s payload length %d exceed mtu %d", name_.c_str(), "BuildTVMheaderAndSend",
                    int(length), int(mtu_));
            return -1;
        }
        sequence = ++sequence_;
    }
    if (length && !payload)
        return -1;
    BuildTVMHeader(packet, index, version, type, subtype, sequence, kTvmFlagFirst);
    SetTVMSendTime(packet, 0);
    if (length)
        std::memcpy(packet + kTvmHeaderLength, payload, length);
    const uint32_t total = kTvmHeaderLength + length;
    const uint32_t now = GetTimeInMs();
    int result = pacer_.EnqueuePacket(packet, total, kTvmKindFirst, now, store, 0);
    packet[10] = kTvmFlagRedundant;
    for (uint32_t n = 0; n < copies; ++n)
        result |= pacer_.EnqueuePacket(packet, total, static_cast<int>(kTvmKindCopy + n), now, false, 0);
    return result;
}

void TVMSender::SendToNetwork(const uint8_t *data, uint32_t length, uint32_t kind, bool store, uint16_t context)
{
    if (!data || length < kTvmHeaderLength || length > kMaxPacket)
        return;
    uint8_t packet[kMaxPacket];
    std::memcpy(packet, data, length);
    const uint32_t now = GetTimeInMs();
    {
        fenra::Lock lock(state_.handle());
        const uint32_t payload = length - kTvmHeaderLength;
        if (kind == kTvmKindFirst) {
            ++stats_.mediaPackets;
        } else if (kind == kTvmKindRetransmission) {
            ++stats_.retransmittedPackets;
            retransmitted_.Update(payload, now);
        } else if (kind == kTvmKindPadding) {
            ++stats_.paddingPackets;
            padding_.Update(payload, now);
        } else {
            ++stats_.redundantPackets;
        }
        stats_.payloadBytes += payload;
        all_.Update(payload, now);
        if (kind != kTvmKindPadding)
            nextKeepAlive_ = now + keepAliveInterval_;
    }
    SetTVMSendTime(packet, now);
    if (store && history_.PutTVMPacket(packet, static_cast<uint16_t>(length), context) != 0)
        TVM_LOG(kLogWarn, "%s, failed to store tvm packet, length %d", name_.c_str(), int(length));
    fenra::Lock lock(transportLock_.handle());
    if (transport_)
        transport_->SendPacket(name_.c_str(), packet, static_cast<int>(length), static_cast<uint8_t>(kind));
}

void TVMSender::SendPure(const uint8_t *packet, uint32_t length, bool direct)
{
    if (direct)
        SendToNetwork(packet, length, kTvmKindPadding, false, 0);
    else
        pacer_.EnqueuePacket(packet, length, kTvmKindPadding, GetTimeInMs(), false, 0);
}

void TVMSender::SendPurePacket(uint32_t bytes, uint16_t index, uint32_t now, bool direct)
{
    uint32_t mtu;
    bool firstProbe;
    {
        fenra::Lock lock(state_.handle());
        mtu = mtu_;
        firstProbe = probing_ && firstProbe_;
    }
    uint32_t remaining = bytes;
    const auto recent = history_.GetRecentPackets(kMaxRecent, now);
    if (!recent.empty()) {
        uint32_t shortest = mtu;
        for (const auto &p : recent)
            if (p.size() > kTvmHeaderLength)
                shortest = std::min<uint32_t>(shortest, static_cast<uint32_t>(p.size()));
        const uint32_t minPayload = shortest - kTvmHeaderLength;
        if (remaining < minPayload)
            return;
        for (int pass = 0; pass < 2 && remaining >= minPayload; ++pass)
            for (const auto &p : recent) {
                if (remaining < minPayload)
                    break;
                if (p.size() < 13 || p.size() > remaining + kTvmHeaderLength)
                    continue;
                std::vector<uint8_t> copy(p);
                copy[10] = kTvmFlagPadding;
                SendPure(copy.data(), static_cast<uint32_t>(copy.size()), direct);
                remaining -= static_cast<uint32_t>(p.size()) - kTvmHeaderLength;
            }
        if (remaining < minPayload)
            return;
    }
    if (remaining == 0)
        return;
    const uint32_t maxPayload = mtu - kTvmHeaderLength;
    uint32_t n = remaining <= maxPayload ? 1 : remaining / maxPayload + 1;
    if (firstProbe)
        n = std::max<uint32_t>(n, 3);
    const uint32_t each = remaining / n;
    if (each == 0)
        return;
    std::vector<uint8_t> packet(kTvmHeaderLength + each, 0);
    BuildTVMHeader(packet.data(), index, 0, kTvmPadding, 0, 0, kTvmFlagPadding);
    for (uint32_t k = 0; k < n; ++k)
        SendPure(packet.data(), static_cast<uint32_t>(packet.size()), direct);
}

void TVMSender::GeneratePadding(uint16_t index, uint32_t bytes)
{
    SendPurePacket(bytes, index, GetTimeInMs(), false);
}

void TVMSender::setTargetrate(uint16_t index, uint32_t pacingKbps, uint32_t paddingKbps)
{
    pacer_.UpdatePacingRate(index, static_cast<int>(pacingKbps), static_cast<int>(paddingKbps));
}

void TVMSender::OnReceivedNACK(uint16_t count, const uint16_t *list, uint16_t rtt, uint32_t loss)
{
    if (!list || count == 0)
        return;
    uint32_t copies = 1;
    if (rtt >= 150 && loss > 79)
        copies = 6;
    else if ((rtt >= 100 && loss > 74) || (rtt >= 200 && loss > 69))
        copies = 4;
    else if (loss > 69 || (rtt > 199 && loss > 64))
        copies = 3;
    else if (loss > 49 || (rtt > 199 && loss > 29))
        copies = 2;
    const uint32_t interval = rtt > 200 ? 200 : uint32_t(rtt) + 10;
    // What this list already queued counts in the guard at once: the 2 s
    // rates would let a long (or forged) list queue megabytes first.
    uint64_t queuedBits = 0;
    uint8_t packet[kMaxPacket];
    for (uint16_t i = 0; i < count; ++i) {
        uint16_t length = sizeof(packet);
        if (!history_.GetTVMPacket(list[i], interval, packet, &length) || length < kTvmHeaderLength)
            continue;
        if ((packet[2] & 0x0F) == kTvmAudio)
            continue;
        {
            fenra::Lock lock(state_.handle());
            const uint32_t now = GetTimeInMs();
            const uint64_t all = uint64_t(all_.BitRate(now)) + queuedBits;
            const uint64_t resent = uint64_t(retransmitted_.BitRate(now)) + queuedBits;
            if (all > 330000 && resent > 1.1 * nackCap_)
                return;
        }
        packet[10] = kTvmFlagRetransmission;
        const uint32_t now = GetTimeInMs();
        for (uint32_t c = 0; c < copies; ++c)
            pacer_.EnqueuePacket(packet, length, kTvmKindRetransmission, now, false, 0);
        queuedBits += uint64_t(length - kTvmHeaderLength) * 8 * copies;
        history_.UpdateResendTime(list[i]);
    }
}

void TVMSender::StopProbe(uint32_t now, uint32_t interval)
{
    probing_ = false;
    firstProbe_ = false;
    refTime_ = now;
    interval_ = interval;
}

void TVMSender::ProcessBitrateDetect(uint16_t index, uint32_t target, uint16_t rtt, uint32_t loss)
{
    const uint32_t now = GetTimeInMs();
    uint32_t bytes = 0;
    {
        fenra::Lock lock(state_.handle());
        if (!probeEnabled_)
            return;
        const bool bad = rtt > 1000 || loss > 30 || (rtt >= 500 && loss >= 10);
        if (bad) {
            probing_ = false;
            firstProbe_ = false;
            refTime_ = now - smallInterval_ + 2000;
        } else {
            if (lastTarget_ > target)
                interval_ = smallInterval_;
            if (After(now, refTime_ + interval_) && !probing_) {
                firstProbe_ = refTime_ == 0;
                refTime_ = now;
                lastTarget_ = 0;
                probing_ = true;
            }
        }
        if (!probing_ || (lastProbe_ != 0 && now - lastProbe_ < 20))
            return;
        uint32_t elapsed = lastProbe_ == 0 ? 20 : now - lastProbe_;
        elapsed = std::max<uint32_t>(20, std::min<uint32_t>(elapsed, 100));
        lastProbe_ = now;
        bool send;
        if (firstProbe_ && lastTarget_ <= target && After(refTime_ + firstInterval_, now) &&
            (maxPredict_ > target || firstMaxBitrate_ > target)) {
            send = true;
        } else if (lastTarget_ > target) {
            StopProbe(now, smallInterval_);
            send = false;
        } else if (maxPredict_ <= target) {
            StopProbe(now, largeInterval_);
            send = false;
        } else if (AtOrAfter(now, refTime_ + maxTime_)) {
            StopProbe(now, largeInterval_);
            send = false;
        } else {
            send = true;
        }
        if (!send)
            return;
        lastTarget_ = target;
        const int64_t media = std::max<int64_t>(0, int64_t(all_.BitRate(now)) - padding_.BitRate(now));
        if (media < target) {
            const uint64_t x = uint64_t(target - media) * elapsed;
            if (x >= 16000)
                bytes = static_cast<uint32_t>(x / 8000 * 4 / 5);
        }
    }
    if (bytes)
        SendPurePacket(bytes, index, now, true);
}

void TVMSender::ProcessNetwUpdate(uint16_t index)
{
    const uint32_t now = GetTimeInMs();
    uint8_t packet[kTvmHeaderLength];
    {
        fenra::Lock lock(state_.handle());
        if (!keepAlive_ || !AtOrAfter(now, nextKeepAlive_))
            return;
        nextKeepAlive_ = now + keepAliveInterval_;
        BuildTVMHeader(packet, index, 0, kTvmKeepAlive, 0, ++sequence_, kTvmFlagFirst);
    }
    SetTVMSendTime(packet, 0);
    pacer_.EnqueuePacket(packet, kTvmHeaderLength, kTvmKindFirst, now, false, 0);
}

int TVMSender::EnableNetwUpdate(bool enable)
{
    fenra::Lock lock(state_.handle());
    if (enable && !keepAlive_)
        nextKeepAlive_ = GetTimeInMs() + keepAliveInterval_;
    keepAlive_ = enable;
    return 0;
}

void TVMSender::SetUpBandWidthDetection(bool enable)
{
    fenra::Lock lock(state_.handle());
    probeEnabled_ = enable;
    if (!enable)
        probing_ = false;
}

void TVMSender::SetMaxPredictBitrate(uint32_t bps)
{
    fenra::Lock lock(state_.handle());
    if (probeEnabled_ && !probing_ && bps > maxPredict_)
        refTime_ = 0;
    maxPredict_ = bps;
}

void TVMSender::SetNackBitrate(uint32_t bps)
{
    fenra::Lock lock(state_.handle());
    nackCap_ = bps;
}

void TVMSender::SetUpBandWidthDetectParam(uint32_t smallInterval, uint32_t largeInterval, uint32_t closeThreshold,
                                          uint32_t maxTime, uint32_t firstInterval, uint32_t firstMaxBitrate)
{
    fenra::Lock lock(state_.handle());
    smallInterval_ = smallInterval;
    largeInterval_ = largeInterval;
    closeThreshold_ = closeThreshold;
    maxTime_ = maxTime;
    firstInterval_ = firstInterval;
    firstMaxBitrate_ = firstMaxBitrate;
}

void TVMSender::SetStorePacketsStatus(bool enable, bool copyPackets, uint16_t capacity)
{
    history_.SetStorePacketsStatus(enable, copyPackets, capacity);
}

bool TVMSender::StorePackets() { return history_.StorePackets(); }

uint32_t TVMSender::BitRate()
{
    fenra::Lock lock(state_.handle());
    return static_cast<uint32_t>(all_.WindowRate(GetTimeInMs()));
}

uint32_t TVMSender::Packets()
{
    fenra::Lock lock(state_.handle());
    return stats_.mediaPackets + stats_.paddingPackets + stats_.redundantPackets + stats_.retransmittedPackets;
}

uint32_t TVMSender::Bytes()
{
    fenra::Lock lock(state_.handle());
    return stats_.payloadBytes;
}

int TVMSender::DataCounters(tvm_stats *stats)
{
    fenra::Lock lock(state_.handle());
    if (stats)
        *stats = stats_;
    return 0;
}

bool TVMSender::Probing()
{
    fenra::Lock lock(state_.handle());
    return probing_;
}

uint32_t TVMSender::ProbeReferenceTime()
{
    fenra::Lock lock(state_.handle());
    return refTime_;
}

} // namespace plon
