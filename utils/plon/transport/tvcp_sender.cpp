#include "utils/plon/transport/tvcp_sender.h"

#include <cmath>
#include <cstring>

namespace plon {

void WriteTVCPReportBlock(uint8_t *buffer, const TVCPReportBlock &block)
{
    buffer[0] = block.fractionLost;
    AssignUWord24ToBuffer(buffer + 1, block.cumulativeLost);
    AssignUWord32ToBuffer(buffer + 4, block.extendedHighestSequence);
    AssignUWord32ToBuffer(buffer + 8, block.jitter);
    AssignUWord32ToBuffer(buffer + 12, block.lastSR);
    AssignUWord32ToBuffer(buffer + 16, block.delaySinceLastSR);
}

TVCPReportBlock ReadTVCPReportBlock(const uint8_t *buffer)
{
    TVCPReportBlock block;
    block.fractionLost = buffer[0];
    block.cumulativeLost = BufferToUWord24(buffer + 1);
    block.extendedHighestSequence = BufferToUWord32(buffer + 4);
    block.jitter = BufferToUWord32(buffer + 8);
    block.lastSR = BufferToUWord32(buffer + 12);
    block.delaySinceLastSR = BufferToUWord32(buffer + 16);
    return block;
}

uint32_t WriteTVCPItemHeader(uint8_t *buffer, uint8_t type, uint32_t length)
{
    buffer[0] = type;
    if (length < 252) {
        buffer[1] = static_cast<uint8_t>(length);
        return 2;
    }
    AssignUWord16ToBuffer(buffer + 1, static_cast<uint16_t>((length & 0x3FF) | 0xFC00));
    return 3;
}

TVCPSender::TVCPSender(TvcpEngine *engine, const std::string &name)
    : engine_(engine), name_(name), control_(CreateBwEstimator()), random_(std::random_device{}())
{
}

TVCPSender::~TVCPSender() = default;

bool TVCPSender::Sending()
{
    fenra::Lock lock(state_.handle());
    return sending_;
}

void TVCPSender::SetSendingStatus(bool sending)
{
    fenra::Lock lock(state_.handle());
    if (sending && !sending_)
        nextReport_ = GetTimeInMs();
    sending_ = sending;
}

int TVCPSender::RegisterSendTransport(TVMTransport *transport)
{
    fenra::Lock lock(transportLock_.handle());
    transport_ = transport;
    return 0;
}

bool TVCPSender::TimeToSendTVCPReport(bool)
{
    const uint32_t now = GetTimeInMs();
    fenra::Lock lock(state_.handle());
    // Unsigned difference: the clock wraps.
    return static_cast<int32_t>(now - nextReport_) >= 0;
}

uint32_t TVCPSender::SendTimeOfSendReport(uint32_t key)
{
    if (key == 0)
        return 0;
    fenra::Lock lock(state_.handle());
    for (uint32_t t : srTimes_)
        if (t == key)
            return key;
    return 0;
}

uint32_t TVCPSender::LatestBandwidthEstimate()
{
    fenra::Lock lock(state_.handle());
    if (fixedTmmbr_ >= 0)
        return static_cast<uint32_t>(fixedTmmbr_) * 1000;
    return control_->LatestEstimate();
}

bool TVCPSender::ValidBitrateEstimate()
{
    fenra::Lock lock(state_.handle());
    return fixedTmmbr_ >= 0 || control_->ValidEstimate();
}

int TVCPSender::UpdateOverUseState(const RateControlInput &input, bool &sendTmmbrNow)
{
    const uint32_t now = GetTimeInMs();
    fenra::Lock lock(state_.handle());
    return control_->Update(input, sendTmmbrNow, now, static_cast<int>(currentTmmbr_));
}

bool TVCPSender::TMMBR()
{
    fenra::Lock lock(state_.handle());
    return tmmbrEnabled_;
}

void TVCPSender::SetFixedTmmbrSend(int kbps)
{
    fenra::Lock lock(state_.handle());
    fixedTmmbr_ = kbps < 0 ? -1 : kbps;
    if (kbps >= 1)
        currentTmmbr_ = static_cast<uint32_t>(kbps);
}

void TVCPSender::SetRangeTmmbrSend(uint32_t minKbps, uint32_t maxKbps)
{
    fenra::Lock lock(state_.handle());
    fixedTmmbr_ = -1;
    control_->SetBwEstScope(static_cast<int>(minKbps), static_cast<int>(maxKbps));
}

void TVCPSender::SetStartTmmbr(uint32_t kbps)
{
    fenra::Lock lock(state_.handle());
    control_->SetStartTmmbr(static_cast<int>(kbps));
}

void TVCPSender::SetAsufficentTmmbr(uint32_t bps)
{
    fenra::Lock lock(state_.handle());
    control_->SetAsufficBitRate(static_cast<int>(bps));
}

void TVCPSender::UpdateSendTimes(int lossPercent)
{
    uint32_t r = 1;
    if (lossPercent > 78)
        r = 13;
    else if (lossPercent >= 31)
        r = static_cast<uint32_t>(std::log10(0.05) / std::log10(lossPercent / 100.0) + 0.5);
    fenra::Lock lock(state_.handle());
    repeat_ = r;
}

uint32_t TVCPSender::RepeatCount()
{
    fenra::Lock lock(state_.handle());
    return repeat_;
}

uint32_t TVCPSender::NextReportTime()
{
    fenra::Lock lock(state_.handle());
    return nextReport_;
}

uint32_t TVCPSender::CurrentTmmbrKbps()
{
    fenra::Lock lock(state_.handle());
    return currentTmmbr_;
}

void TVCPSender::ScheduleReport(uint32_t now)
{
    nextReport_ = now + 500 + static_cast<uint32_t>(random_() % 1000);
}

uint32_t TVCPSender::BuildSR(uint8_t *packet, uint32_t at, const TVCPReportBlock *block, uint32_t now)
{
    if (at + (block ? 34u : 14u) > kTvcpMaxPacket)
        return 0;
    std::memmove(srTimes_ + 1, srTimes_, sizeof(srTimes_) - sizeof(srTimes_[0]));
    srTimes_[0] = now;
    uint8_t *p = packet + at;
    p[0] = kTvcpItemSR;
    p[1] = block ? 32 : 12;
    uint32_t packets = engine_ ? engine_->PacketCountSent() : 0;
    if (block)
        packets |= 0x80000000u;
    else
        packets &= 0x7FFFFFFFu;
    AssignUWord32ToBuffer(p + 2, packets);
    AssignUWord32ToBuffer(p + 6, engine_ ? engine_->ByteCountSent() : 0);
    AssignUWord32ToBuffer(p + 10, now);
    if (!block)
        return 14;
    WriteTVCPReportBlock(p + 14, *block);
    return 34;
}

uint32_t TVCPSender::BuildNACK(uint8_t *packet, uint32_t at, uint16_t count, const uint16_t *list)
{
    if (at + 6 > kTvcpMaxPacket)
        return 0;
    uint8_t *p = packet + at;
    p[0] = kTvcpItemNACK;
    uint32_t pos = 2, pairs = 0, i = 0;
    if (!list)
        count = 0;
    while (i < count && pairs < kTvcpMaxNackPairs && at + pos + 4 <= kTvcpMaxPacket) {
        const uint16_t first = list[i++];
        uint16_t mask = 0;
        const uint16_t end = static_cast<uint16_t>(first + 16);
        for (; i < count; ++i) {
            const uint16_t e = list[i];
            const uint16_t d = static_cast<uint16_t>(e - first);
            if (d == 0)
                continue;   // a repeated entry is covered already
            // The peers' packing rule near the wrap, kept as they read it.
            const bool outside = !(end > e) || (end > 65280 && e < 4095) || d > 15;
            if (outside)
                break;
            mask = static_cast<uint16_t>(mask | (1u << (d - 1)));
        }
        AssignUWord16ToBuffer(p + pos, first);
        AssignUWord16ToBuffer(p + pos + 2, mask);
        pos += 4;
        ++pairs;
    }
    p[1] = static_cast<uint8_t>(pairs * 4);
    return pos;
}

int TVCPSender::SendTVCP(uint32_t flags, uint16_t index, bool resend, uint16_t keyFrameStreamId, uint8_t byteArgument,
                         uint16_t wadId, const uint8_t *data, uint32_t dataLength, uint16_t ackSequence,
                         uint16_t nackCount, const uint16_t *nackList)
{
    uint8_t packet[kTvcpMaxPacket];
    BuildTVCPHeader(packet, index);
    uint32_t at = 3;

    // The engine's statistics come before the state lock.
    TVCPReportBlock block{};
    bool haveBlock = false;
    uint16_t rtt = 0;
    const uint32_t now = GetTimeInMs();
    if (engine_ && (flags & 0x007)) {
        haveBlock = engine_->ReportBlockStatistics(&block.fractionLost, &block.cumulativeLost,
                                                   &block.extendedHighestSequence, &block.jitter) == 0;
        if (haveBlock) {
            uint32_t arrival = 0, sendTime = 0;
            engine_->LastReceivedNTP(&arrival, &sendTime);
            block.lastSR = sendTime;
            block.delaySinceLastSR = arrival ? now - arrival : 0;
        }
    }
    if (engine_ && (flags & kTvcpTMMBR))
        rtt = engine_->RTT();

    uint32_t sends = 1;
    bool failed = false;
    {
        fenra::Lock lock(state_.handle());
        if (haveBlock && tmmbrEnabled_)
            control_->UpdateLossMetric(block.fractionLost, static_cast<int>(block.cumulativeLost),
                                       block.extendedHighestSequence, now);
        if (flags & kTvcpReport) {
            sends = (repeat_ + 1) / 2;
            flags |= sending_ ? kTvcpSR : kTvcpRR;
        }
        bool room = true;
        if (flags & kTvcpSR) {
            const uint32_t n = BuildSR(packet, at, haveBlock ? &block : nullptr, now);
            room = n != 0;
            at += n;
            if (room)
                ScheduleReport(now);
        } else if (flags & kTvcpRR) {
            if (at + (haveBlock ? 22u : 2u) > kTvcpMaxPacket) {
                room = false;
            } else {
                packet[at] = kTvcpItemRR;
                packet[at + 1] = haveBlock ? 20 : 0;
                if (haveBlock)
                    WriteTVCPReportBlock(packet + at + 2, block);
                at += haveBlock ? 22 : 2;
                ScheduleReport(now);
            }
        }
        if (room && (flags & kTvcpKeyFrame)) {
            sends = (repeat_ + 1) / 2;
            if (at + 5 > kTvcpMaxPacket) {
                room = false;
            } else {
                if (!resend)
                    keyFrameCounter_ = static_cast<uint8_t>((keyFrameCounter_ + 1) & 0x0F);
                packet[at] = kTvcpItemKeyFrame;
                packet[at + 1] = 3;
                AssignUWord16ToBuffer(packet + at + 2, keyFrameStreamId);
                packet[at + 4] = static_cast<uint8_t>(byteArgument << 4 | (keyFrameCounter_ & 0x0F));
                at += 5;
            }
        }
        if (room && (flags & kTvcpWAD)) {
            if (!data || dataLength > kTvcpMaxWadData) {
                failed = true;
            } else {
                const uint32_t length = dataLength + 4;
                if (at + TVCPItemHeaderSize(length) + length > kTvcpMaxPacket) {
                    room = false;
                } else {
                    at += WriteTVCPItemHeader(packet + at, kTvcpItemWAD, length);
                    AssignUWord16ToBuffer(packet + at, wadId & 0x3FFF);
                    const uint16_t seq = engine_ ? engine_->GenerateWADSeqNum(wadId, resend, data,
                                                                             static_cast<uint16_t>(dataLength))
                                                 : 0;
                    AssignUWord16ToBuffer(packet + at + 2, seq);
                    std::memcpy(packet + at + 4, data, dataLength);
                    at += length;
                }
            }
        }
        if (!failed && room && (flags & kTvcpAWAD)) {
            if (at + 8 > kTvcpMaxPacket) {
                room = false;
            } else {
                packet[at] = kTvcpItemAWAD;
                packet[at + 1] = 6;
                AssignUWord16ToBuffer(packet + at + 2, wadId & 0x3FFF);
                AssignUWord16ToBuffer(packet + at + 4, ackSequence);
                AssignUWord16ToBuffer(packet + at + 6, 0);
                at += 8;
            }
        }
        if (!failed && room && (flags & kTvcpTMMBR)) {
            if (at + 6 > kTvcpMaxPacket) {
                room = false;
            } else if (fixedTmmbr_ >= 0 || control_->ValidEstimate()) {
                uint32_t value;
                if (fixedTmmbr_ >= 0) {
                    value = static_cast<uint32_t>(fixedTmmbr_) * 1000;
                } else {
                    value = control_->UpdateBandwidthEstimate(rtt ? rtt : 100, now);
                    if (engine_)
                        engine_->OnBwSatusChanged(2, control_->GetBandWidthStatus());
                }
                currentTmmbr_ = value / 1000;
                if (!tmmbrAnnounced_ || currentTmmbr_ < lastTmmbr_ || now - lastTmmbrTime_ >= 1000) {
                    packet[at] = kTvcpItemTMMBR;
                    packet[at + 1] = 4;
                    AssignUWord32ToBuffer(packet + at + 2, currentTmmbr_ * 1000);
                    at += 6;
                    lastTmmbr_ = currentTmmbr_;
                    lastTmmbrTime_ = now;
                    tmmbrAnnounced_ = true;
                }
            }
        }
        if (!failed && room && (flags & kTvcpNACK)) {
            if (flags == kTvcpNACK)
                sends = repeat_;
            const uint32_t n = BuildNACK(packet, at, nackCount, nackList);
            room = n != 0;
            at += n;
        }
        if (!failed && room && (flags & kTvcpUpload)) {
            if (!data || dataLength > kTvcpMaxItemData) {
                failed = true;
            } else if (at + TVCPItemHeaderSize(dataLength) + dataLength > kTvcpMaxPacket) {
                room = false;
            } else {
                at += WriteTVCPItemHeader(packet + at, kTvcpItemUpload, dataLength);
                std::memcpy(packet + at, data, dataLength);
                at += dataLength;
            }
        }
        if (!failed && room && (flags & kTvcpServerReport)) {
            if (!data || dataLength > kTvcpMaxItemData - 1) {
                failed = true;
            } else {
                const uint32_t length = dataLength + 1;
                if (at + TVCPItemHeaderSize(length) + length <= kTvcpMaxPacket) {
                    at += WriteTVCPItemHeader(packet + at, kTvcpItemServerReport, length);
                    packet[at] = byteArgument;
                    std::memcpy(packet + at + 1, data, dataLength);
                    at += length;
                }
            }
        }
    }
    if (failed || at < 4)
        return -1;
    int result = 0;
    for (uint32_t k = 0; k < sends; ++k) {
        fenra::Lock lock(transportLock_.handle());
        if (!transport_ || transport_->SendPacket(name_.c_str(), packet, static_cast<int>(at), 0) < 0)
            result = -1;
    }
    return result;
}

} // namespace plon
