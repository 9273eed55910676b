#include "modules/video_coding/main/source/receiver.h"

#include <algorithm>

#include "modules/video_coding/main/interface/video_coding_defines.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

VCMReceiver::VCMReceiver(VCMTiming& timing, TickTimeBase* clock, int vcmId, int receiverId, bool master)
    : lock_(CriticalSectionWrapper::CreateCriticalSection()),
      vcmId_(vcmId),
      clock_(clock),
      receiverId_(receiverId),
      master_(master),
      jitterBuffer_(clock, vcmId, receiverId, master),
      timing_(timing),
      renderWaitEvent_(EventWrapper::Create("/ruvedor/video/codec"))
{
}

VCMReceiver::~VCMReceiver()
{
    renderWaitEvent_->Set();
}

void VCMReceiver::Reset()
{
    CriticalSectionScoped cs(lock_.get());
    if (!jitterBuffer_.Running())
        jitterBuffer_.Start();
    else
        jitterBuffer_.Flush();
    renderWaitEvent_->Reset();
    state_ = master_ ? kRecvActive : kRecvPassive;
}

void VCMReceiver::Release()
{
    CriticalSectionScoped cs(lock_.get());
    jitterBuffer_.Stop();
    renderWaitEvent_->Reset();
}

int32_t VCMReceiver::Initialize()
{
    CriticalSectionScoped cs(lock_.get());
    Reset();
    if (!master_)
        SetNackMode(kNackOff, 30, 300);
    return kVcmOk;
}

void VCMReceiver::SetNackMode(VCMNackMode mode, int low, int high)
{
    CriticalSectionScoped cs(lock_.get());
    jitterBuffer_.SetNackMode(mode, low, high);
    maxVideoDelayMs_ = mode == kNackOff ? kMaxVideoDelayMs : kMaxVideoDelayNackMs;
    if (!master_)
        state_ = kRecvPassive;
}

VCMNackMode VCMReceiver::NackMode() const
{
    CriticalSectionScoped cs(lock_.get());
    return jitterBuffer_.GetNackMode();
}

void VCMReceiver::UpdateRtt(uint32_t rttMs)
{
    jitterBuffer_.UpdateRtt(rttMs);
}

uint32_t VCMReceiver::MaxVideoDelayMs() const
{
    CriticalSectionScoped cs(lock_.get());
    return maxVideoDelayMs_;
}

void VCMReceiver::FlushAndReset(int64_t nowMs)
{
    jitterBuffer_.Flush();
    timing_.Reset(nowMs);
}

int32_t VCMReceiver::InsertPacket(const VCMPacket& packet, uint16_t frameWidth, uint16_t frameHeight)
{
    // Held from taking the frame until the packet is in it: a reset, or the
    // dual receiver's copy replacing its frames, must not come in between.
    CriticalSectionScoped whole(lock_.get());
    VCMEncodedFrame* frame = nullptr;
    int32_t r = jitterBuffer_.GetFrame(packet, frame);
    if (r == kVcmOldPacket) {
        const int64_t now = clock_->MillisecondTimestamp();
        const int64_t render = timing_.RenderTimeMs(packet.timeStamp, now);
        const uint32_t limit = MaxVideoDelayMs();
        if (packet.frameType == kVideoFrameKey && render >= 0 && render < now - 10 * int64_t{limit}) {
            // A key frame long behind: the stream restarted, not a late packet.
            Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(vcmId_, receiverId_),
                       "Jitter buffer flush due to received key frame with timestamp %u misordered.",
                       packet.timeStamp);
            FlushAndReset(now);
            r = jitterBuffer_.GetFrame(packet, frame);
            if (r != 0)
                return r;
        } else {
            return kVcmOk;
        }
    } else if (r != 0) {
        return r;
    }

    VCMJitterBuffer::FrameSetup setup;
    setup.width = frameWidth;
    setup.height = frameHeight;
    {
        CriticalSectionScoped cs(lock_.get());
        if (master_)
            Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(vcmId_, receiverId_),
                       "Packet seqNo %u of frame %u at %u", packet.sequenceNumber, packet.timeStamp,
                       static_cast<uint32_t>(clock_->MillisecondTimestamp()));
        const int64_t now = clock_->MillisecondTimestamp();
        const int64_t render = timing_.RenderTimeMs(packet.timeStamp, now);
        if (render < 0) {
            FlushAndReset(now);
            return kVcmFlushIndicator;
        }
        if (render < now - int64_t{maxVideoDelayMs_}) {
            Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(vcmId_, receiverId_),
                       "This frame should have been rendered more than %u ms ago.Flushing jitter buffer and "
                       "resetting timing.",
                       maxVideoDelayMs_);
            FlushAndReset(now);
            return kVcmFlushIndicator;
        }
        if (timing_.TargetVideoDelay() > maxVideoDelayMs_) {
            Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(vcmId_, receiverId_),
                       "More than %u ms target delay. Flushing jitter buffer and resetting timing.",
                       maxVideoDelayMs_);
            FlushAndReset(now);
            return kVcmFlushIndicator;
        }
        setup.renderTimeMs = render;
    }
    // The frame's fields are the jitter buffer's to write: the decode thread
    // takes and releases frames under its lock only.
    bool firstData = false;
    const VCMInsertResult result = jitterBuffer_.InsertPacket(frame, packet, setup, &firstData);
    if (firstData && master_)
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(vcmId_, receiverId_), "First packet of frame %u at %u",
                   packet.timeStamp, static_cast<uint32_t>(clock_->MillisecondTimestamp()));
    if (result == kInsertFlushed)
        return kVcmFlushIndicator;
    if (result < 0) {
        Trace::Add(kTraceError, kTraceVideoCoding, TraceId(vcmId_, receiverId_),
                   "Error inserting packet seqNo=%u, timeStamp=%u", packet.sequenceNumber, packet.timeStamp);
        return kVcmJitterBufferError;
    }
    return kVcmOk;
}

VCMEncodedFrame* VCMReceiver::FrameForDecoding(uint16_t maxWaitTimeMs, int64_t& nextRenderTimeMs,
                                               bool renderTiming, VCMReceiver* dualReceiver)
{
    FrameType frameType = kVideoFrameDelta;
    nextRenderTimeMs = -1;
    const int64_t start = clock_->MillisecondTimestamp();
    const int64_t ts = jitterBuffer_.GetNextTimeStamp(maxWaitTimeMs, frameType, nextRenderTimeMs);
    if (ts < 0)
        return nullptr;
    timing_.SetRequiredDelay(jitterBuffer_.GetEstimatedJitterMS());
    timing_.UpdateCurrentDelay(static_cast<uint32_t>(ts));
    const int64_t left = std::max<int64_t>(0, maxWaitTimeMs - (clock_->MillisecondTimestamp() - start));
    const uint16_t timeLeft = static_cast<uint16_t>(std::min<int64_t>(left, 0xFFFF));
    VCMEncodedFrame* frame = renderTiming ? FrameForDecodingTiming(timeLeft, nextRenderTimeMs, dualReceiver)
                                          : FrameForRendering(timeLeft, nextRenderTimeMs, dualReceiver);
    if (frame != nullptr) {
        bool retransmitted = false;
        const int64_t last = jitterBuffer_.LastPacketTime(frame, retransmitted);
        if (last >= 0 && !retransmitted)
            timing_.IncomingTimestamp(static_cast<uint32_t>(ts), last);
        if (dualReceiver != nullptr)
            dualReceiver->UpdateState(*frame);
    }
    return frame;
}

VCMEncodedFrame* VCMReceiver::IncompleteFrame(VCMReceiver* dualReceiver)
{
    if (dualReceiver != nullptr && dualReceiver->State() == kRecvPassive &&
        dualReceiver->NackMode() == kNackAlways && !jitterBuffer_.CompleteSequenceWithNextFrame())
        dualReceiver->CopyJitterBufferStateFromReceiver(*this);
    return jitterBuffer_.GetFrameForDecoding();
}

VCMEncodedFrame* VCMReceiver::FrameForDecodingTiming(uint16_t maxWaitTimeMs, int64_t nextRenderTimeMs,
                                                     VCMReceiver* dualReceiver)
{
    const uint32_t wait = timing_.MaxWaitingTime(nextRenderTimeMs, clock_->MillisecondTimestamp());
    VCMEncodedFrame* frame = jitterBuffer_.GetCompleteFrameForDecoding(0);
    if (frame == nullptr && maxWaitTimeMs == 0 && wait > 0)
        return nullptr;
    if (frame == nullptr && std::min<uint32_t>(wait, maxWaitTimeMs) == 0) {
        frame = IncompleteFrame(dualReceiver);
        // Due, but held back (NACK waits for the resend that completes it,
        // or a lone frame for its next packet): the next packet decides
        // again. Asking at once would spin the decode thread on a core the
        // resend's own threads need.
        if (frame == nullptr && maxWaitTimeMs > 0)
            jitterBuffer_.WaitForPacket(maxWaitTimeMs);
        return frame;
    }
    if (frame == nullptr)
        frame = jitterBuffer_.GetCompleteFrameForDecoding(maxWaitTimeMs);
    if (frame == nullptr) {
        if (timing_.MaxWaitingTime(nextRenderTimeMs, clock_->MillisecondTimestamp()) > 0)
            return nullptr;
        return IncompleteFrame(dualReceiver);
    }
    return frame;
}

VCMEncodedFrame* VCMReceiver::FrameForRendering(uint16_t maxWaitTimeMs, int64_t nextRenderTimeMs,
                                                VCMReceiver* dualReceiver)
{
    const uint32_t wait = timing_.MaxWaitingTime(nextRenderTimeMs, clock_->MillisecondTimestamp());
    if (maxWaitTimeMs < wait) {
        // Not due within the caller's time: that time passes here. Answering
        // at once would spin the decode thread until the frame is due, since
        // the next round finds the same frame at once.
        renderWaitEvent_->Wait(maxWaitTimeMs);
        return nullptr;
    }
    renderWaitEvent_->Wait(wait);
    VCMEncodedFrame* frame = jitterBuffer_.GetCompleteFrameForDecoding(0);
    if (frame == nullptr)
        frame = IncompleteFrame(dualReceiver);
    // Due, but held back (NACK waiting for a resend, a lone frame for its
    // next packet): the next packet decides again, as on the timed path.
    if (frame == nullptr && maxWaitTimeMs > wait)
        jitterBuffer_.WaitForPacket(maxWaitTimeMs - wait);
    return frame;
}

void VCMReceiver::ReleaseFrame(VCMEncodedFrame* frame)
{
    jitterBuffer_.ReleaseFrame(frame);
}

void VCMReceiver::ReceiveStatistics(uint32_t& bitRateKbps, uint32_t& frameRate)
{
    jitterBuffer_.GetUpdate(frameRate, bitRateKbps);
    bitRateKbps /= 1000;
}

int32_t VCMReceiver::ReceivedFrameCount(VCMFrameCount& frameCount) const
{
    jitterBuffer_.GetFrameStatistics(frameCount.numDeltaFrames, frameCount.numKeyFrames);
    return 0;
}

uint32_t VCMReceiver::DiscardedPackets() const
{
    return jitterBuffer_.DiscardedPackets();
}

VCMNackListStatus VCMReceiver::NackList(uint16_t* nackList, uint16_t& size)
{
    bool extended = false;
    uint16_t needed = 0;
    const uint16_t* list = jitterBuffer_.GetNackList(needed, extended);
    if (list == nullptr && needed == 0xFFFF) {
        size = 0;
        return kNackListKeyFrameRequest;
    }
    if (needed > size) {
        size = needed;
        return kNackListNeedMoreMemory;
    }
    if (list != nullptr && needed > 0 && nackList != nullptr)
        std::copy(list, list + needed, nackList);
    size = list != nullptr ? needed : 0;
    return kNackListOk;
}

void VCMReceiver::CopyJitterBufferStateFromReceiver(const VCMReceiver& receiver)
{
    // Each receiver fills its frames under its own lock, outside its jitter
    // buffer's: this one's frames are replaced and the other's read here.
    CriticalSectionScoped own(lock_.get());
    CriticalSectionScoped other(receiver.lock_.get());
    jitterBuffer_.CopyFrom(const_cast<VCMJitterBuffer&>(receiver.jitterBuffer_));
}

VCMReceiverStateEnum VCMReceiver::State() const
{
    CriticalSectionScoped cs(lock_.get());
    return state_;
}

void VCMReceiver::SetState(VCMReceiverStateEnum state)
{
    CriticalSectionScoped cs(lock_.get());
    state_ = state;
}

void VCMReceiver::UpdateState(const VCMEncodedFrame& frame)
{
    if (jitterBuffer_.GetNackMode() == kNackOff)
        return;
    const bool complete = frame.completeFrame != 0;
    if (complete && frame.FrameType() == kVideoFrameKey) {
        SetState(kRecvPassive);
        return;
    }
    if (State() == kRecvWaitForPrimaryDecode && complete && !frame.MissingFrame()) {
        SetState(kRecvPassive);
        return;
    }
    if (frame.MissingFrame() || !complete)
        SetState(kRecvActive);
}

bool VCMReceiver::DualDecoderCaughtUp(VCMEncodedFrame* dualFrame, VCMReceiver& dualReceiver) const
{
    if (dualFrame == nullptr)
        return false;
    if (jitterBuffer_.LastDecodedTimestamp() == dualFrame->timeStamp) {
        dualReceiver.SetState(kRecvWaitForPrimaryDecode);
        return true;
    }
    return false;
}

void VCMReceiver::RUdpSetEnable(bool enable)
{
    {
        CriticalSectionScoped cs(lock_.get());
        maxVideoDelayMs_ = enable ? kMaxVideoDelayNackMs : kMaxVideoDelayMs;
    }
    jitterBuffer_.RUdpSetEnable(enable);
}

} // namespace ruvedor
