/*
 * Parses one TVCP packet into a local record while holding the state lock, then acts on that
 * record once the lock is released. Parsing also updates the running report values (jitter, round
 * trip, last SR), which the getters read under the same lock. The second step notifies the engine
 * and the registered listeners, filters repeated WADs, measures loss between reports and limits
 * the peer's TMMBR. A second lock guards the listener pointers and the WAD sequences and is held
 * during listener calls. The two locks are never nested here, so values needed by a listener are
 * copied out of the state first.
 */
#include "utils/plon/transport/tvcp_receiver.h"

#include <algorithm>
#include <cstring>

#include "utils/plon/plon_log.h"

namespace plon {

// The record starts zeroed, so StatisticsReceived yields zeros until the first report is accepted.
TVCPReceiver::TVCPReceiver(TvcpEngine *engine, const std::string &name)
    : engine_(engine), name_(name), lastReport_(new TVCPPacketInformation{})
{
}

TVCPReceiver::~TVCPReceiver() = default;

// Listener calls run under this same lock, so replacing the pointer waits for a call in progress
// on another thread; null stops the notifications.
int TVCPReceiver::RegisterIncomingTVCPCallback(TvcpFeedback *feedback)
{
    fenra::Lock lock(callbacks_.handle());
    feedback_ = feedback;
    return 0;
}

int TVCPReceiver::RegisterIncomingTVCPVideoCallback(TvcpVideoFeedback *feedback)
{
    fenra::Lock lock(callbacks_.handle());
    video_ = feedback;
    return 0;
}

// Copies the record as it stood when the last report was accepted; packets without an accepted
// report leave it unchanged.
void TVCPReceiver::StatisticsReceived(TVCPPacketInformation &out)
{
    fenra::Lock lock(state_.handle());
    out = *lastReport_;
}

// Both values are written together under the state lock when an SR is accepted, so the pair
// belongs to one SR. Either pointer may be null.
int TVCPReceiver::NTP(uint32_t *sendTime, uint32_t *arrivalTime)
{
    fenra::Lock lock(state_.handle());
    if (sendTime)
        *sendTime = srSendTime_;
    if (arrivalTime)
        *arrivalTime = srArrival_;
    return 0;
}

// A percentage from 0 to 100 over the last measured interval, unlike the report's fractionLost,
// which is scaled to 255.
uint32_t TVCPReceiver::AvgLoss()
{
    fenra::Lock lock(state_.handle());
    return avgLoss_;
}

int TVCPReceiver::RTT(uint16_t *last, uint16_t *average, uint16_t *minimum, uint16_t *maximum)
{
    fenra::Lock lock(state_.handle());
    if (last)
        *last = lastRtt_;
    if (average)
        *average = avgRtt_;
    if (minimum)
        *minimum = minRtt_;
    if (maximum)
        *maximum = maxRtt_;
    return 0;
}

// Moves with every packet that parses, whatever items it holds, not only with reports.
uint32_t TVCPReceiver::LastTVCPTime()
{
    fenra::Lock lock(state_.handle());
    return lastTvcpTime_;
}

void TVCPReceiver::SetFixedTmmbrRecv(int kbps)
{
    fenra::Lock lock(state_.handle());
    fixedTmmbr_ = kbps < 0 ? -1 : kbps;
}

// Setting a range cancels a fixed rate; the three fields change under one lock so that a reader
// never sees a mix.
void TVCPReceiver::SetRangeTmmbrRecv(int minKbps, int maxKbps)
{
    {
        fenra::Lock lock(state_.handle());
        fixedTmmbr_ = -1;
        minTmmbr_ = minKbps;
        maxTmmbr_ = maxKbps;
    }
    TVM_LOG(kLogInfo, "SetSendBWEScope: min %d kbps, max %d kbps", minKbps, maxKbps);
}

// A fixed rate of 1 kbps or more replaces the argument. Otherwise bps is raised to the minimum and
// then cut to the maximum, so the maximum wins if the two are crossed. The products are 64-bit
// because kbps times 1000 can exceed an int.
uint32_t TVCPReceiver::GetRecommendMaxBitrate(int bps)
{
    fenra::Lock lock(state_.handle());
    if (fixedTmmbr_ >= 1)
        return static_cast<uint32_t>(fixedTmmbr_) * 1000;
    const int64_t low = int64_t(minTmmbr_) * 1000, high = int64_t(maxTmmbr_) * 1000;
    return static_cast<uint32_t>(std::max<int64_t>(0, std::min(std::max<int64_t>(bps, low), high)));
}

void TVCPReceiver::TriggerOnBandwidthEstimateUpdate(bool fromPeer, uint32_t bps)
{
    fenra::Lock lock(callbacks_.handle());
    if (feedback_)
        feedback_->OnBandwidthEstimateUpdate(fromPeer, bps);
}

// Must be entered with the state lock held. It is released around the engine call and taken again
// before returning, so the caller's guard stays balanced, but other threads may read or change the
// state in between.
void TVCPReceiver::HandleReceiverReport(const uint8_t *data, TVCPPacketInformation &info)
{
    info.flags |= kTvcpRR;
    const TVCPReportBlock block = ReadTVCPReportBlock(data);
    info.fractionLost = block.fractionLost;
    info.cumulativeLost = block.cumulativeLost;
    info.extendedHighestSequence = block.extendedHighestSequence;
    info.jitter = block.jitter;
    info.lastSR = block.lastSR;
    info.delaySinceLastSR = block.delaySinceLastSR;
    // Running mean over all report blocks, rounded to a whole number each time: a mean of 10 over
    // 3 blocks and a new 20 give (30 + 20) / 4 = 12.5, stored as 13.
    avgJitter_ = static_cast<uint32_t>((avgJitter_ * jitterCount_ + block.jitter) / (jitterCount_ + 1.0) + 0.5);
    ++jitterCount_;
    info.averageJitter = static_cast<uint32_t>(avgJitter_);

    // The SR history is the sender's: the state lock is not held across it.
    state_.unlock();
    const uint32_t sent = engine_ && block.lastSR ? engine_->SendTimeOfSendReport(block.lastSR) : 0;
    state_.lock();
    if (!sent)
        return;
    const uint32_t now = GetTimeInMs();
    // Time since our SR left, minus the time the peer held it: now 10500, delay 200 and sent 10000
    // give 300 ms. The unsigned subtraction survives a wrap of the clock, and the signed cast lets
    // a negative result be clamped to 1.
    const int64_t rtt = static_cast<int32_t>(now - block.delaySinceLastSR - sent);
    const uint16_t sample = static_cast<uint16_t>(std::clamp<int64_t>(rtt, 1, 65535));
    maxRtt_ = std::max(maxRtt_, sample);
    // Zero means no sample yet for the minimum and the average, which is why a sample is at least
    // 1. After that the average keeps 60 %: 100 followed by a sample of 300 gives 180.
    minRtt_ = minRtt_ ? std::min(minRtt_, sample) : sample;
    avgRtt_ = avgRtt_ ? static_cast<uint16_t>(0.6 * avgRtt_ + 0.4 * sample) : sample;
    lastRtt_ = sample;
    lastRttTime_ = now;
}

// Returns false for a report that is too short or too early, leaving info untouched so that the
// caller keeps the previous record.
bool TVCPReceiver::HandleSenderReceiverReport(uint8_t type, const uint8_t *data, uint32_t length,
                                              TVCPPacketInformation &info, uint32_t now)
{
    if (length < 12)
        return false;
    // The flag lets the first report through whatever the clock reads. All items of a packet share
    // one now, so a second report in the same packet is dropped too.
    if (reportAccepted_ && now - lastReportTime_ < 100)
        return false;
    reportAccepted_ = true;
    lastReportTime_ = now;
    if (type == kTvcpItemSR) {
        const uint32_t packets = BufferToUWord32(data);
        info.flags |= kTvcpSR;
        info.srPacketCount = packets & 0x7FFFFFFFu;
        info.srByteCount = BufferToUWord32(data + 4);
        info.srSendTime = BufferToUWord32(data + 8);
        srPacketCount_ = info.srPacketCount;
        srByteCount_ = info.srByteCount;
        srSendTime_ = info.srSendTime;
        srArrival_ = now;
        // Bit 31 of the packet count announces a report block behind the 12 SR bytes, hence 12 +
        // 20 = 32. That block sets kTvcpRR as well, so an SR can also feed the loss measurement.
        if ((packets & 0x80000000u) && length >= 32)
            HandleReceiverReport(data + 12, info);
    } else {
        info.flags |= kTvcpRR;
        if (length >= 20)
            HandleReceiverReport(data, info);
    }
    return true;
}

// Returns -1 when an item overruns the packet; lengths are checked before the first visit, so such
// a packet changes no state and triggers no callback.
int TVCPReceiver::IncomingTVCPPacket(const TVCPHeader &header, const uint8_t *data, uint32_t length)
{
    // Zeroed, so absent items read as 0; on the heap because its buffers take several kilobytes.
    std::unique_ptr<TVCPPacketInformation> info(new TVCPPacketInformation{});
    const uint32_t now = GetTimeInMs();
    {
        fenra::Lock lock(state_.handle());
        const bool whole = ForEachTVCPItem(data, length, [&](uint8_t type, const uint8_t *p, uint32_t n) {
            switch (type) {
            case kTvcpItemSR:
            case kTvcpItemRR:
                // The copy is taken at this point of the walk, so items after the report are not
                // in the stored record.
                if (HandleSenderReceiverReport(type, p, n, *info, now))
                    *lastReport_ = *info;
                break;
            case kTvcpItemKeyFrame:
                if (n >= 3) {
                    info->flags |= kTvcpKeyFrame;
                    info->keyFrameStreamId = BufferToUWord16(p);
                    info->keyFrameStreamType = p[2] >> 4;
                    info->keyFrameCounter = p[2] & 0x0F;
                }
                break;
            case kTvcpItemTMMBR:
                if (n >= 4) {
                    info->flags |= kTvcpTMMBR;
                    info->tmmbr = BufferToUWord32(p);
                }
                break;
            // An item length is at most 1023, so the data after the 4 bytes of id and sequence
            // fits the 1024-byte buffer.
            case kTvcpItemWAD:
                if (n >= 4) {
                    info->flags |= kTvcpWAD;
                    info->wadId = BufferToUWord16(p) & 0x3FFF;
                    info->wadSequence = BufferToUWord16(p + 2);
                    info->dataLength = static_cast<uint16_t>(n - 4);
                    std::memcpy(info->data, p + 4, n - 4);
                }
                break;
            case kTvcpItemAWAD:
                if (n >= 6) {
                    info->flags |= kTvcpAWAD;
                    info->awadId = BufferToUWord16(p) & 0x3FFF;
                    bool first = true;
                    for (uint32_t at = 2; at + 4 <= n; at += 4) {
                        const uint16_t base = BufferToUWord16(p + at), mask = BufferToUWord16(p + at + 2);
                        // The lowest set bit marks the highest sequence: with base 100, mask
                        // 0x0001 gives 116 and 0x8000 gives 101. A zero mask needs its own branch
                        // because __builtin_ctz(0) is undefined.
                        const uint16_t candidate =
                            mask ? static_cast<uint16_t>(base + 16 - __builtin_ctz(mask)) : base;
                        if (first || candidate > info->awadSequence ||
                            (candidate < 255 && info->awadSequence > 65280))
                            info->awadSequence = candidate;
                        first = false;
                    }
                }
                break;
            case kTvcpItemNACK:
                info->flags |= kTvcpNACK;
                // Here bit 0 stands for the next sequence, the reverse of the AWAD mask: first 100
                // with mask 0x0005 lists 100, 101 and 103. Both loops check the limit, since one
                // pair can add 17 entries.
                for (uint32_t at = 0; at + 4 <= n && info->nackCount < kTvcpMaxNackList; at += 4) {
                    const uint16_t first = BufferToUWord16(p + at), mask = BufferToUWord16(p + at + 2);
                    info->nackList[info->nackCount++] = first;
                    for (int k = 1; k <= 16 && info->nackCount < kTvcpMaxNackList; ++k)
                        if (mask & (1u << (k - 1)))
                            info->nackList[info->nackCount++] = static_cast<uint16_t>(first + k);
                }
                break;
            case kTvcpItemUpload:
                info->flags |= kTvcpUpload;
                info->uploadLength = static_cast<uint16_t>(n);
                std::memcpy(info->uploadData, p, n);
                break;
            case kTvcpItemServerReport:
                info->flags |= kTvcpServerReport;
                info->serverLength = static_cast<uint16_t>(n);
                std::memcpy(info->serverData, p, n);
                break;
            default:
                break;
            }
        });
        if (!whole)
            return -1;
    }
    TriggerCallbacksFromTVCPPacket(header.index, *info);
    return 0;
}

// Expects the state lock to be free, as it takes each lock in turn. An SR that carries a report
// block is announced only as an SR.
void TVCPReceiver::TriggerCallbacksFromTVCPPacket(uint16_t index, const TVCPPacketInformation &info)
{
    {
        fenra::Lock lock(callbacks_.handle());
        if (feedback_) {
            if (info.flags & kTvcpSR)
                feedback_->OnSendReportReceived(index);
            else if (info.flags & kTvcpRR)
                feedback_->OnReceiveReportReceived(index);
        }
        if ((info.flags & kTvcpKeyFrame) && video_)
            video_->OnReceivedIntraFrameRequest(info.keyFrameStreamId, info.keyFrameStreamType);
    }
    if ((info.flags & kTvcpNACK) && engine_)
        engine_->OnReceivedNACK(info.nackCount, info.nackList);
    if (info.flags & kTvcpWAD) {
        // Every WAD is acknowledged, repeats included.
        if (engine_)
            engine_->OnReceiveWAD(info.wadId, info.wadSequence);
        fenra::Lock lock(callbacks_.handle());
        const uint16_t seq = info.wadSequence;
        auto it = wadSequences_.find(info.wadId);
        bool deliver = true, discontinuity = true;
        // An id seen for the first time, or a sequence of 0, starts the tracking afresh and is
        // delivered as a discontinuity.
        if (it == wadSequences_.end() || seq == 0) {
            wadSequences_[info.wadId] = seq;
        } else {
            const uint16_t last = it->second;
            // With last at 7, 8 is delivered as continuous, 10 with the discontinuity flag, and 7
            // or lower (except 0) is withheld. The second condition accepts small numbers after
            // the counter wraps.
            if (seq > last || (last > 65280 && seq < 255)) {
                it->second = seq;
                discontinuity = seq != static_cast<uint16_t>(last + 1);
                if (discontinuity && engine_)
                    TVM_LOG(kLogDebug, "%s: wadskip=last:%u recv:%u", engine_->prompt("<", index).c_str(), last,
                            seq);
            } else {
                deliver = false;
                if (engine_)
                    TVM_LOG(kLogDebug, "%s: wadold=last:%u recv:%u", engine_->prompt("<", index).c_str(), last,
                            seq);
            }
        }
        if (deliver && feedback_)
            feedback_->OnReceivedWADData(index, info.wadId, info.dataLength, info.data, discontinuity);
    }
    if ((info.flags & kTvcpAWAD) && engine_)
        engine_->OnReceiveAWAD(info.awadId, info.awadSequence);

    const uint32_t now = GetTimeInMs();
    bool networkChanged = false;
    uint8_t loss = 0;
    uint16_t rtt = 0;
    int fixed, low, high;
    {
        fenra::Lock lock(state_.handle());
        lastTvcpTime_ = now;
        // The first report only sets the baseline; later ones are measured against it once more
        // than 3 s have passed, and then become the new baseline.
        if ((info.flags & kTvcpRR) && (!haveLossBase_ || now - lossBaseTime_ > 3000)) {
            if (haveLossBase_) {
                // From sequence 1000 with 10 lost to 1200 with 20 lost, 10 of 200 gives 5 %. The
                // unsigned difference survives a sequence wrap, and a zero difference must not
                // reach the division.
                const uint32_t expected = info.extendedHighestSequence - lossBaseSequence_;
                const int64_t lost = int64_t(info.cumulativeLost) - lossBaseLost_;
                // A report from before the baseline (reordered, or the peer restarted) counts as no loss.
                int64_t percent = expected && expected < 0x80000000u ? lost * 100 / expected : 0;
                avgLoss_ = static_cast<uint8_t>(std::clamp<int64_t>(percent, 0, 100));
                loss = avgLoss_;
                rtt = lastRtt_;
                networkChanged = true;
            }
            haveLossBase_ = true;
            lossBaseSequence_ = info.extendedHighestSequence;
            lossBaseLost_ = info.cumulativeLost;
            lossBaseTime_ = now;
        }
        fixed = fixedTmmbr_;
        low = minTmmbr_;
        high = maxTmmbr_;
    }
    if (networkChanged) {
        fenra::Lock lock(callbacks_.handle());
        if (feedback_)
            feedback_->OnNetworkChanged(loss, rtt);
    }
    if (info.flags & kTvcpTMMBR) {
        uint32_t value;
        // A fixed rate, 0 included, overrides what the peer sent. In the other branch the upper
        // bound is raised to at least low, because std::clamp requires ordered bounds; with a
        // range of 100 to 2000 kbps, a request for 5000000 becomes 2000000.
        if (fixed >= 0)
            value = static_cast<uint32_t>(fixed) * 1000;
        else
            value = static_cast<uint32_t>(
                std::clamp<int64_t>(info.tmmbr, int64_t(low) * 1000, std::max(int64_t(low), int64_t(high)) * 1000));
        if (engine_)
            engine_->OnTmmbrReceived(value);
        TriggerOnBandwidthEstimateUpdate(true, value);
    }
    {
        fenra::Lock lock(callbacks_.handle());
        if (feedback_ && (info.flags & kTvcpUpload))
            feedback_->OnUploadNetworkUpdate(info.uploadData, info.uploadLength);
        if (feedback_ && (info.flags & kTvcpServerReport))
            feedback_->OnServerReportUpdate(info.serverData, info.serverLength);
    }
}

} // namespace plon
