/*
 * Collects packets into frames from a growing pool and gives the frames to a decoder in sequence
 * order. GetFrame picks the frame for a packet and InsertPacket fills it, links it into frameList_
 * and signals waiting threads; the decoding side takes a frame out through HandOut and returns it
 * with ReleaseFrame. The frame's state tells who holds it: the pool, the filling side or the
 * decoder. lastDecodedState_ decides what is old and what follows on, and after the first decode
 * it is also the low end of the NACK range. lock_ guards this state and is released during waits.
 */
#include "modules/video_coding/main/source/jitter_buffer.h"

#include <algorithm>
#include <cassert>

#include "modules/video_coding/main/interface/video_coding_defines.h"
#include "modules/video_coding/main/source/jitter_buffer_common.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {

// States in which a frame counts for the NACK range. A frame in kFbDecoding has left the list, so
// it neither moves the high end nor strikes out candidates.
bool Listed(VCMFrameBufferStateEnum s)
{
    return s != kFbFree && s != kFbEmpty && s != kFbDecoding;
}

} // namespace

VCMJitterBuffer::VCMJitterBuffer(TickTimeBase* clock, int vcmId, int receiverId, bool master)
    : vcmId_(vcmId),
      receiverId_(receiverId),
      clock_(clock),
      lock_(CriticalSectionWrapper::CreateCriticalSection()),
      master_(master),
      frameEvent_(EventWrapper::Create()),
      packetEvent_(EventWrapper::Create()),
      jitterEstimate_(clock, vcmId, receiverId),
      interFrameDelay_(clock->MillisecondTimestamp())
{
    std::fill(std::begin(nackSeqNumInternal_), std::end(nackSeqNumInternal_), -1);
    for (int i = 0; i < kStartNumberOfFrames; ++i)
        frameBuffers_[i] = new VCMFrameBuffer();
}

VCMJitterBuffer::~VCMJitterBuffer()
{
    // Waking waiters is not waiting for them: no other thread may still be inside the buffer when
    // it is destroyed.
    Stop();
    for (VCMFrameBuffer*& f : frameBuffers_) {
        delete f;
        f = nullptr;
    }
}

// Clears counters, events and NACK history for a new run, but not the frames or lastDecodedState_,
// which Stop cleared after an earlier run. While running_ is false, GetFrame returns
// kVcmUninitialized and the decoding calls return null.
void VCMJitterBuffer::Start()
{
    CriticalSectionScoped cs(lock_.get());
    running_ = true;
    incomingFrameCount_ = 0;
    incomingFrameRate_ = 0;
    incomingBitCount_ = 0;
    incomingBitRate_ = 0;
    std::fill(std::begin(receiveStatistics_), std::end(receiveStatistics_), 0);
    timeLastIncomingFrameCount_ = clock_->MillisecondTimestamp();
    consecutiveOldFrames_ = 0;
    consecutiveOldPackets_ = 0;
    discardedPackets_ = 0;
    frameEvent_->Reset();
    packetEvent_->Reset();
    waitingSample_ = VCMJitterSample();
    // Makes the next InsertPacket restart the inter-frame delay, so the idle time before the first
    // packet is not taken for jitter.
    firstPacket_ = true;
    nackSeqNumLength_ = 0;
    waitingForKeyFrame_ = false;
    rttMs_ = 0;
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(vcmId_, receiverId_), "JB(0x%x): Jitter buffer: start",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
}

// Unlike FlushLocked, this also frees frames in kFbDecoding, so a pointer handed out earlier must
// not be used after it.
void VCMJitterBuffer::Stop()
{
    {
        CriticalSectionScoped cs(lock_.get());
        running_ = false;
        lastDecodedState_.Reset();
        frameList_.clear();
        for (int i = 0; i < maxNumberOfFrames_; ++i) {
            if (frameBuffers_[i])
                frameBuffers_[i]->SetState(kFbFree);
        }
    }
    // Signalled with lock_ released and running_ already false: a thread woken in
    // GetCompleteFrameForDecoding or GetNextTimeStamp takes the lock, sees that and returns
    // without a frame instead of waiting out its time.
    frameEvent_->Set();
    packetEvent_->Set();
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(vcmId_, receiverId_), "JB(0x%x): Jitter buffer: stop",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
}

bool VCMJitterBuffer::Running() const
{
    CriticalSectionScoped cs(lock_.get());
    return running_;
}

void VCMJitterBuffer::Flush()
{
    CriticalSectionScoped cs(lock_.get());
    FlushLocked();
}

// For callers that already hold lock_. A frame in kFbDecoding keeps its state because the decoder
// still has it; ReleaseFrame returns it to the pool later.
void VCMJitterBuffer::FlushLocked()
{
    frameList_.clear();
    for (int i = 0; i < maxNumberOfFrames_; ++i) {
        if (frameBuffers_[i]->GetState() != kFbDecoding)
            frameBuffers_[i]->SetState(kFbFree);
    }
    // Continuity starts anew from here: where losses are waited for, the next request for a frame
    // sets waitingForKeyFrame_.
    lastDecodedState_.Reset();
    frameEvent_->Reset();
    packetEvent_->Reset();
    consecutiveOldFrames_ = 0;
    consecutiveOldPackets_ = 0;
    jitterEstimate_.Reset();
    interFrameDelay_.Reset(clock_->MillisecondTimestamp());
    waitingSample_ = VCMJitterSample();
    firstPacket_ = true;
    nackSeqNumLength_ = 0;
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(vcmId_, receiverId_), "JB(0x%x): Jitter buffer: flush",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
}

void VCMJitterBuffer::SetNackMode(VCMNackMode mode, int low, int high)
{
    CriticalSectionScoped cs(lock_.get());
    nackMode_ = mode;
    lowRttNackThresholdMs_ = low;
    highRttNackThresholdMs_ = high;
    Trace::Add(kTraceInfo, kTraceVideoCoding, TraceId(vcmId_, receiverId_),
               "%s(%p) mode %d, rtt threshold(low %d, high %d)", "SetNackMode", static_cast<void*>(this),
               static_cast<int>(mode), low, high);
    if (mode == kNackOff)
        jitterEstimate_.ResetNackCount();
}

VCMNackMode VCMJitterBuffer::GetNackMode() const
{
    CriticalSectionScoped cs(lock_.get());
    return nackMode_;
}

// Tells whether missing packets are waited for. Hybrid mode does so while the round trip is below
// the high threshold, and a negative threshold removes that limit. The callers hold lock_.
bool VCMJitterBuffer::WaitForNack() const
{
    return nackMode_ == kNackAlways ||
           (nackMode_ == kNackHybridFec &&
            (highRttNackThresholdMs_ < 0 || rttMs_ < static_cast<uint32_t>(highRttNackThresholdMs_)));
}

// As WaitForNack, but the threshold is tripled while the oldest listed frame is a key frame: 100
// ms stays 100 for a delta frame and becomes 300 for a key frame. The answer can therefore change
// with the head of the list.
bool VCMJitterBuffer::WaitForNackKeyFactor() const
{
    if (nackMode_ == kNackAlways)
        return true;
    if (nackMode_ != kNackHybridFec)
        return false;
    if (highRttNackThresholdMs_ < 0)
        return true;
    // A key frame is worth waiting for over a longer round trip.
    const int64_t factor = !frameList_.empty() && frameList_.front()->FrameType() == kVideoFrameKey ? 3 : 1;
    return rttMs_ < highRttNackThresholdMs_ * factor;
}

// Claims a pool frame by setting kFbEmpty, so a second call cannot return the same one. The frame
// is not in frameList_ yet; InsertPacket links it with its first packet. When none is free the
// pool grows by one, up to frameLimit_, and past that the result is null.
VCMFrameBuffer* VCMJitterBuffer::GetEmptyFrame()
{
    if (!running_)
        return nullptr;
    for (int i = 0; i < maxNumberOfFrames_; ++i) {
        if (frameBuffers_[i]->GetState() == kFbFree) {
            frameBuffers_[i]->SetState(kFbEmpty);
            return frameBuffers_[i];
        }
    }
    if (maxNumberOfFrames_ < frameLimit_) {
        VCMFrameBuffer* frame = new VCMFrameBuffer();
        frame->SetState(kFbEmpty);
        frameBuffers_[maxNumberOfFrames_++] = frame;
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(vcmId_, receiverId_),
                   "JB(0x%x) FB(0x%x): Jitter buffer increased to:%d frames",
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)),
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(frame)), maxNumberOfFrames_);
        return frame;
    }
    return nullptr;
}

void VCMJitterBuffer::ReleaseListFrame(VCMFrameBuffer* frame)
{
    if (frame->GetState() != kFbDecoding)
        frame->SetState(kFbFree);
}

// Drops at least the oldest frame, even a key frame, and goes on until a key frame heads the list.
// From delta, delta, key, delta it drops two and returns true. When the list runs out it returns
// false, and FindOldestCompleteContinuous then refuses delta frames until a key frame is handed
// out.
bool VCMJitterBuffer::RecycleFramesUntilKeyFrame()
{
    while (!frameList_.empty()) {
        ++dropCount_;
        VCMFrameBuffer* oldest = frameList_.front();
        Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(vcmId_, receiverId_),
                   "Jitter buffer drop count:%d, lowSeq %d", dropCount_, oldest->GetLowSeqNum());
        frameList_.pop_front();
        ReleaseListFrame(oldest);
        if (!frameList_.empty() && frameList_.front()->FrameType() == kVideoFrameKey) {
            // Moves the decode state up to the key frame, so the NACK range no longer reaches back
            // into the dropped frames.
            lastDecodedState_.SetStateOneBack(frameList_.front());
            return true;
        }
    }
    waitingForKeyFrame_ = true;
    lastDecodedState_.Reset();
    return false;
}

// Drops frames from the head that are too old to decode, and empty ones that merely fill a gap
// while something follows them. It stops at the first frame worth keeping, so frames behind that
// one are not looked at.
void VCMJitterBuffer::CleanUpOldFrames()
{
    while (!frameList_.empty()) {
        VCMFrameBuffer* oldest = frameList_.front();
        const bool old = lastDecodedState_.IsOldFrame(oldest);
        const bool emptyGap = lastDecodedState_.ContinuousFrame(oldest) && oldest->GetState() == kFbEmpty &&
                              frameList_.size() > 1;
        if (!old && !emptyGap)
            break;
        frameList_.pop_front();
        ReleaseListFrame(oldest);
    }
}

// Finds the frame a packet belongs to: the listed one with its time stamp, else an empty one from
// the pool. A new frame must then go to InsertPacket, or back through ReleaseFrame when it is not
// used; otherwise it stays claimed until a flush or stop.
int VCMJitterBuffer::GetFrame(const VCMPacket& packet, VCMEncodedFrame*& frame)
{
    frame = nullptr;
    CriticalSectionScoped cs(lock_.get());
    if (!running_)
        return kVcmUninitialized;
    if (lastDecodedState_.IsOldPacket(&packet)) {
        if (packet.payloadSize > 0) {
            ++consecutiveOldPackets_;
            ++discardedPackets_;
        }
        lastDecodedState_.UpdateOldPacket(&packet);
        // A long unbroken run of old packets suggests that the stream's numbers have jumped back,
        // and the present decode state would go on rejecting them. The flush drops that state. One
        // packet that is not old restarts the count.
        if (consecutiveOldPackets_ <= kMaxConsecutiveOldPackets)
            return kVcmOldPacket;
        FlushLocked();
        return kVcmFlushIndicator;
    }
    consecutiveOldPackets_ = 0;
    for (VCMFrameBuffer* f : frameList_) {
        if (f->timeStamp == packet.timeStamp) {
            frame = f;
            return 0;
        }
    }
    VCMFrameBuffer* empty = GetEmptyFrame();
    if (empty == nullptr) {
        // Dropping up to the next key frame frees buffers. The second attempt can still fail when
        // the frames are with the decoder or claimed but not listed.
        RecycleFramesUntilKeyFrame();
        empty = GetEmptyFrame();
        if (empty == nullptr)
            return kVcmJitterBufferError;
    }
    frame = empty;
    return 0;
}

// Walks from the newest end and inserts behind the first frame that precedes this one. With lowest
// numbers 10 and 20 listed, 15 is not after 20 but is after 10, so it lands between them;
// it.base() is the position right behind *it. Time stamps decide when either frame has no sequence
// number yet.
void VCMJitterBuffer::InsertInList(VCMFrameBuffer* frame)
{
    // Decode order is sequence order: with B-frames it is not time-stamp order.
    const int seq = frame->GetLowSeqNum();
    for (auto it = frameList_.rbegin(); it != frameList_.rend(); ++it) {
        const int other = (*it)->GetLowSeqNum();
        const bool after = seq >= 0 && other >= 0
                               ? SequenceNumberAfter(static_cast<uint16_t>(seq), static_cast<uint16_t>(other))
                               : LatestTimestamp((*it)->timeStamp, frame->timeStamp, nullptr) == frame->timeStamp;
        if (after) {
            frameList_.insert(it.base(), frame);
            return;
        }
    }
    frameList_.push_front(frame);
}

VCMInsertResult VCMJitterBuffer::InsertPacket(VCMEncodedFrame* encoded, const VCMPacket& packet)
{
    return InsertPacket(encoded, packet, FrameSetup{});
}

// Puts a packet into a frame obtained from GetFrame. The order of steps matters: the render time
// is set while the frame has no data, the frame is linked once it knows its sequence number, and
// its state is updated once it is linked. *firstData becomes true when this call sets the render
// time.
VCMInsertResult VCMJitterBuffer::InsertPacket(VCMEncodedFrame* encoded, const VCMPacket& packet,
                                              const FrameSetup& setup, bool* firstData)
{
    if (firstData)
        *firstData = false;
    CriticalSectionScoped cs(lock_.get());
    const int64_t now = clock_->MillisecondTimestamp();
    if (firstPacket_) {
        interFrameDelay_.Reset(now);
        firstPacket_ = false;
    }
    if (packet.frameType != kFrameEmpty) {
        // waitingSample_ describes a frame that GetFrameForDecoding gave out. Late packets of its
        // time stamp still add to its size. Once kMaxIncompleteWaitMs has passed since the last of
        // them, a packet of another time stamp feeds the sample to the estimate as incomplete and
        // clears it.
        if (packet.timeStamp == waitingSample_.timeStamp) {
            waitingSample_.frameSize += packet.payloadSize;
            waitingSample_.latestPacketTimeMs = now;
        } else if (waitingSample_.latestPacketTimeMs >= 0 &&
                   now - waitingSample_.latestPacketTimeMs >= kMaxIncompleteWaitMs) {
            UpdateJitterEstimate(waitingSample_.timeStamp, waitingSample_.frameSize,
                                 waitingSample_.latestPacketTimeMs, waitingSample_.temporalId, true);
            waitingSample_ = VCMJitterSample();
        }
    }
    // Only frames of this buffer's own pool are accepted.
    VCMFrameBuffer* frame = nullptr;
    for (int i = 0; i < maxNumberOfFrames_ && encoded != nullptr; ++i) {
        if (frameBuffers_[i] == encoded)
            frame = frameBuffers_[i];
    }
    if (frame == nullptr)
        return kInsertSizeError;

    const VCMFrameBufferStateEnum before = frame->GetState();
    if (before != kFbFree && before != kFbDecoding) {
        if (setup.width != 0 && setup.height != 0) {
            frame->encodedWidth = setup.width;
            frame->encodedHeight = setup.height;
        }
        // The packet goes in further down, so a length of 0 means that the frame had no data
        // before this call. Once data is there, later packets leave the render time as it is.
        if (setup.renderTimeMs >= 0 && frame->length == 0) {
            frame->renderTimeMs = setup.renderTimeMs;
            if (firstData)
                *firstData = true;
        }
    }
    const bool noPacketYet = frame->GetHighSeqNum() == -1;
    lastDecodedState_.UpdateOldPacket(&packet);
    const VCMInsertResult r =
        frame->InsertPacket(packet, now, nackMode_ == kNackHybridFec, rttMs_);
    VCMInsertResult result = r;
    if (r > 0) {
        incomingBitCount_ += packet.payloadSize * 8;
        // A number on the last NACK list marks the packet as a resend. The frame's NACK count then
        // keeps its arrival time out of the jitter estimate, see FeedFrame.
        for (uint32_t i = 0; i < nackSeqNumLength_; ++i) {
            if (nackSeqNum_[i] == packet.sequenceNumber) {
                frame->IncrementNackCount();
                break;
            }
        }
        if (before == kFbEmpty && noPacketYet) {
            // Linked after the insert because InsertInList sorts by the lowest sequence number,
            // which the frame lacks before its first packet.
            InsertInList(frame);
            result = kInsertFirstPacket;
        }
    }
    // Switches on r, not on result: a one-packet frame has the result kInsertFirstPacket but r is
    // kInsertComplete, and it must still be marked complete and signalled.
    switch (r) {
    case kInsertFrameFreed:
    case kInsertTimeStampError:
    case kInsertSizeError: {
        const bool listed = std::find(frameList_.begin(), frameList_.end(), frame) != frameList_.end();
        frame->Reset();
        frame->SetState(kFbEmpty);
        // A frame that is not listed would otherwise never return to the pool.
        if (!listed)
            frame->SetState(kFbFree);
        break;
    }
    case kInsertComplete:
        // A flush frees this frame along with the others, so kInsertFlushed replaces the result to
        // let the caller know.
        if (UpdateFrameState(frame) == kInsertFlushed)
            result = kInsertFlushed;
        packetEvent_->Set();
        break;
    case kInsertIncomplete:
    case kInsertDecodable:
        packetEvent_->Set();
        break;
    default:
        break;
    }
    return result;
}

// Marks a frame complete, unless the decoder has already moved past it. Such a late frame is
// emptied, and more than kMaxConsecutiveOldFrames of them in a row flush the buffer. It needs
// lock_ held and the frame already listed, or the search at the end could not find it.
int VCMJitterBuffer::UpdateFrameState(VCMFrameBuffer* frame)
{
    if (master_)
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(vcmId_, receiverId_),
                   "JB(0x%x) FB(0x%x): Complete frame added to jitter buffer, size:%d type %d",
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)),
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(frame)), frame->length, frame->FrameType());
    if (frame->length > 0 && !frame->GetCountedFrame()) {
        ++incomingFrameCount_;
        frame->SetCountedFrame(true);
    }
    if (lastDecodedState_.IsOldFrame(frame)) {
        frame->Reset();
        frame->SetState(kFbEmpty);
        ++dropCount_;
        Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(vcmId_, receiverId_),
                   "Jitter buffer drop count: %d, consecutive drops: %u", dropCount_, consecutiveOldFrames_);
        if (++consecutiveOldFrames_ > kMaxConsecutiveOldFrames) {
            FlushLocked();
            return kInsertFlushed;
        }
        return 0;
    }
    consecutiveOldFrames_ = 0;
    // Packets that reach a complete frame (FEC packets arrive as empty
    // packets of its time stamp) complete it again: it is counted once.
    const bool counted = frame->GetState() == kFbComplete;
    frame->SetState(kFbComplete);
    if (!counted && frame->IsSessionComplete()) {
        // Slots 0 to 3 hold key, delta, golden and alt-ref frames; GetFrameStatistics adds them up
        // in pairs.
        switch (frame->FrameType()) {
        case kVideoFrameKey: ++receiveStatistics_[0]; break;
        case kVideoFrameDelta: ++receiveStatistics_[1]; break;
        case kVideoFrameGolden: ++receiveStatistics_[2]; break;
        case kVideoFrameAltRef: ++receiveStatistics_[3]; break;
        default: break;
        }
    }
    // Where losses are waited for, a waiter is woken just for the frame that is next to decode,
    // since a complete frame behind a gap would wake it for nothing. Otherwise a frame that gets
    // this far signals regardless.
    auto oldest = FindOldestCompleteContinuous(false);
    if (!WaitForNack() || (oldest != frameList_.end() && *oldest == frame))
        frameEvent_->Set();
    return 0;
}

// Returns the frame to decode next, or end(). An incomplete frame with a temporal id above 0 is
// stepped over, but one with id 0 or below ends the search, as later frames may depend on it. With
// an incomplete frame of id 1 before a complete one of id 0, the second is the candidate.
VCMJitterBuffer::FrameList::iterator VCMJitterBuffer::FindOldestCompleteContinuous(bool decodableAllowed)
{
    auto it = frameList_.begin();
    for (; it != frameList_.end(); ++it) {
        const VCMFrameBufferStateEnum s = (*it)->GetState();
        if (s == kFbComplete || (decodableAllowed && s == kFbDecodable))
            break;
        // Only a higher temporal layer may be passed over.
        if ((*it)->TemporalId() <= 0)
            return frameList_.end();
    }
    if (it == frameList_.end())
        return it;
    // A key frame needs no earlier picture, so a gap before it does not matter; another frame must
    // follow on from the last one decoded.
    const bool key = (*it)->FrameType() == kVideoFrameKey;
    if (waitingForKeyFrame_ && !key)
        return frameList_.end();
    if (!key && !lastDecodedState_.ContinuousFrame(*it))
        return frameList_.end();
    return it;
}

// Feeds one frame to the jitter estimate. Frames with a temporal id above 0 are counted but not
// measured, so interFrameDelay_ compares frames of the lowest layer with each other. A frame
// without an arrival time (-1) or without bytes is ignored, and one older than the previous sample
// is left out.
void VCMJitterBuffer::UpdateJitterEstimate(uint32_t timeStamp, uint32_t size, int64_t latestPacketTimeMs,
                                           int temporalId, bool incomplete)
{
    if (latestPacketTimeMs == -1 || size == 0)
        return;
    if (temporalId > 0) {
        jitterEstimate_.UpdateFrameCounter();
        return;
    }
    int64_t delay = 0;
    if (interFrameDelay_.CalculateDelay(timeStamp, &delay, latestPacketTimeMs))
        jitterEstimate_.UpdateEstimate(delay, size, incomplete);
}

// A resend costs at least another round trip, which would look like network jitter in the arrival
// time. A frame with a NACK count is therefore reported through FrameNacked, without its delay.
void VCMJitterBuffer::FeedFrame(VCMFrameBuffer* frame)
{
    if (frame->GetNackCount() == 0 && frame->length > 0)
        UpdateJitterEstimate(frame->timeStamp, frame->length, frame->LatestPacketTimeMs(), frame->TemporalId(),
                             false);
    else if (frame->GetNackCount() > 0)
        jitterEstimate_.FrameNacked();
}

// Removes the frame from the list and gives it to the decoder.
void VCMJitterBuffer::HandOut(VCMFrameBuffer* frame, bool repair)
{
    frameList_.remove(frame);
    // repair is set when the frame may be incomplete. The session is made decodable from what it
    // holds, and a frame that is neither a key frame nor next in line is marked as following a
    // loss.
    if (repair) {
        frame->MakeSessionDecodable();
        if (frame->FrameType() != kVideoFrameKey && !lastDecodedState_.ContinuousFrame(frame))
            frame->SetPreviousFrameLoss();
    }
    // Must be read before lastDecodedState_.SetState below makes this frame the last decoded one.
    const bool continuous = lastDecodedState_.ContinuousFrame(frame);
    frame->SetState(kFbDecoding);
    CleanUpOldFrames();
    if (frame->FrameType() == kVideoFrameKey)
        waitingForKeyFrame_ = false;
    lastDecodedState_.SetState(frame);
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(vcmId_, receiverId_), "%s ts %u seqNo %d - %d %s %s",
               repair ? "GetFrameForDecoding()" : "GetCompleteFrameForDecoding()", frame->timeStamp,
               frame->GetLowSeqNum(), frame->GetHighSeqNum(),
               frame->IsSessionComplete() ? "complete" : "incomplete", continuous ? "" : "break");
}

// Returns a complete frame that can be decoded next, waiting up to maxWaitMs, or null on timeout
// or stop. lock_ is entered and left by hand because InsertPacket needs it to add the packets
// waited for; a new return path must leave it too.
VCMEncodedFrame* VCMJitterBuffer::GetCompleteFrameForDecoding(uint32_t maxWaitMs)
{
    lock_->Enter();
    if (!running_) {
        lock_->Leave();
        return nullptr;
    }
    CleanUpOldFrames();
    if (lastDecodedState_.init() && WaitForNack())
        waitingForKeyFrame_ = true;
    auto it = FindOldestCompleteContinuous(false);
    if (it == frameList_.end()) {
        if (maxWaitMs == 0) {
            lock_->Leave();
            return nullptr;
        }
        // A fixed deadline keeps wake-ups that bring no usable frame from extending the wait: of
        // 100 ms, a fruitless wake after 40 ms leaves 60.
        const int64_t deadline = clock_->MillisecondTimestamp() + maxWaitMs;
        int64_t left = maxWaitMs;
        while (left > 0) {
            lock_->Leave();
            const EventWaitResult r = frameEvent_->Wait(static_cast<unsigned long>(left));
            lock_->Enter();
            if (r != kEventSignaled || !running_) {
                lock_->Leave();
                return nullptr;
            }
            // The list may have changed while the lock was free, so the search starts again from
            // its head.
            CleanUpOldFrames();
            it = FindOldestCompleteContinuous(false);
            if (it != frameList_.end())
                break;
            left = deadline - clock_->MillisecondTimestamp();
        }
        if (it == frameList_.end()) {
            lock_->Leave();
            return nullptr;
        }
    } else {
        // No wait was needed, so the signal this frame may have raised is cleared; left set, it
        // could end the next wait early.
        frameEvent_->Reset();
    }
    // The pointer is taken now because HandOut erases the list node that the iterator refers to.
    VCMFrameBuffer* frame = *it;
    FeedFrame(frame);
    HandOut(frame, false);
    lock_->Leave();
    return frame;
}

// running_ is checked under lock_, but the wait runs without it so that InsertPacket can get in
// and set the event. Callers are not told whether a packet came.
void VCMJitterBuffer::WaitForPacket(uint32_t maxWaitMs)
{
    {
        CriticalSectionScoped cs(lock_.get());
        if (!running_)
            return;
    }
    packetEvent_->Wait(maxWaitMs);
}

// Gives out the oldest frame even when it is incomplete. Where losses are waited for,
// GetFrameForDecodingNack chooses instead, under the lock taken here.
VCMEncodedFrame* VCMJitterBuffer::GetFrameForDecoding()
{
    CriticalSectionScoped cs(lock_.get());
    if (!running_)
        return nullptr;
    if (WaitForNackKeyFactor())
        return GetFrameForDecodingNack();
    CleanUpOldFrames();
    // A second frame in the list shows that the stream has moved on, so the first is taken as it
    // is. A lone frame must be complete, as its packets may still be on the way.
    if (frameList_.empty() || (frameList_.size() == 1 && frameList_.front()->GetState() != kFbComplete))
        return nullptr;
    VCMFrameBuffer* frame = frameList_.front();
    if (frame->GetNackCount() == 0 && frame->length > 0) {
        // The previous frame's sample is closed first. This frame's sample then stays open,
        // because more of its packets may arrive and InsertPacket adds them to the size.
        if (waitingSample_.latestPacketTimeMs >= 0)
            UpdateJitterEstimate(waitingSample_.timeStamp, waitingSample_.frameSize,
                                 waitingSample_.latestPacketTimeMs, waitingSample_.temporalId, true);
        waitingSample_.timeStamp = frame->timeStamp;
        waitingSample_.frameSize = frame->length;
        waitingSample_.latestPacketTimeMs = frame->LatestPacketTimeMs();
        waitingSample_.temporalId = frame->TemporalId();
    } else if (frame->GetNackCount() > 0) {
        jitterEstimate_.FrameNacked();
    }
    HandOut(frame, true);
    return frame;
}

// Tries three choices in turn: the next frame in line, the first key frame in the list, and the
// oldest frame as it stands once it has been waited for long enough. In hybrid mode a decodable
// frame is enough for the first choice.
VCMEncodedFrame* VCMJitterBuffer::GetFrameForDecodingNack()
{
    CleanUpOldFrames();
    if (lastDecodedState_.init())
        waitingForKeyFrame_ = true;
    auto it = FindOldestCompleteContinuous(nackMode_ == kNackHybridFec);
    VCMFrameBuffer* frame = it == frameList_.end() ? nullptr : *it;
    if (frame == nullptr) {
        for (VCMFrameBuffer* f : frameList_) {
            if (f->FrameType() != kVideoFrameKey)
                continue;
            if ((f->GetState() == kFbComplete || f->GetState() == kFbDecodable) &&
                lastDecodedState_.ContinuousFrame(f))
                frame = f;
            break;
        }
    }
    if (frame == nullptr && frameList_.size() >= 2) {
        VCMFrameBuffer* oldest = frameList_.front();
        VCMFrameBuffer* second = *std::next(frameList_.begin());
        // The wait is counted from the first packet of the second frame. At a round trip of 200
        // ms, 1.1 * 200 + 30 gives 250 ms, which exceeds the 150 of a delta frame but not the 1000
        // of a key frame.
        const uint32_t base = oldest->FrameType() == kVideoFrameKey ? 1000 : 150;
        const uint32_t wait = std::max(base, static_cast<uint32_t>(1.1 * rttMs_ + 30));
        const int64_t now = clock_->MillisecondTimestamp();
        if (second->FirstPacketTimeMs() >= 0 && now - second->FirstPacketTimeMs() > wait) {
            frame = oldest;
            Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(vcmId_, receiverId_),
                       "get incomplete frame ts %lld, last %lld, wait %u, rtt %u",
                       static_cast<long long>(oldest->timeStamp),
                       static_cast<long long>(lastDecodedState_.time_stamp()), wait, rttMs_);
        }
    }
    if (frame == nullptr)
        return nullptr;
    FeedFrame(frame);
    HandOut(frame, true);
    return frame;
}

// Tells whether the oldest frame is complete and follows on from the last decoded one. An empty
// list or a lone incomplete frame also gives true. Before anything was decoded, a complete oldest
// frame must be a key frame.
bool VCMJitterBuffer::CompleteSequenceWithNextFrame()
{
    CriticalSectionScoped cs(lock_.get());
    CleanUpOldFrames();
    if (frameList_.empty() || (frameList_.size() == 1 && frameList_.front()->GetState() != kFbComplete))
        return true;
    VCMFrameBuffer* oldest = frameList_.front();
    if (!oldest->completeFrame && !oldest->IsSessionComplete())
        return false;
    if (lastDecodedState_.init())
        return oldest->FrameType() == kVideoFrameKey;
    if (oldest->GetLowSeqNum() == -1)
        return false;
    return lastDecodedState_.ContinuousFrame(oldest);
}

// Returns a frame to the pool by pointer; one from elsewhere is ignored. frameList_ is not
// touched, so the frame must have left the list, as HandOut sees to, or never have entered it.
void VCMJitterBuffer::ReleaseFrame(VCMEncodedFrame* encoded)
{
    CriticalSectionScoped cs(lock_.get());
    for (int i = 0; i < maxNumberOfFrames_; ++i) {
        if (frameBuffers_[i] == encoded) {
            frameBuffers_[i]->SetState(kFbFree);
            return;
        }
    }
}

// Looks at the oldest frame without taking it and returns its time stamp, or -1 with the outputs
// unchanged. The 64-bit result keeps -1 apart from a 32-bit time stamp.
int64_t VCMJitterBuffer::GetNextTimeStamp(uint32_t maxWaitMs, FrameType& frameType, int64_t& renderTimeMs)
{
    lock_->Enter();
    if (!running_) {
        lock_->Leave();
        return -1;
    }
    CleanUpOldFrames();
    if (frameList_.empty()) {
        // Reset while lock_ is held: an earlier signal is dropped, yet a packet inserted once the
        // lock is free sets the event again and is not missed.
        packetEvent_->Reset();
        lock_->Leave();
        if (packetEvent_->Wait(maxWaitMs) == kEventSignaled) {
            lock_->Enter();
            if (!running_) {
                lock_->Leave();
                return -1;
            }
            CleanUpOldFrames();
        } else {
            lock_->Enter();
        }
    }
    if (frameList_.empty()) {
        lock_->Leave();
        return -1;
    }
    VCMFrameBuffer* oldest = frameList_.front();
    frameType = oldest->FrameType();
    renderTimeMs = oldest->renderTimeMs;
    const int64_t ts = oldest->timeStamp;
    lock_->Leave();
    return ts;
}

// Finds the ends of the NACK range: low is the last decoded packet, or the start of a leading key
// frame before anything was decoded, and high is the newest packet received. -1 means that an end
// is not known.
void VCMJitterBuffer::LowHighSeqNum(int& low, int& high) const
{
    low = -1;
    if (!lastDecodedState_.init()) {
        low = lastDecodedState_.sequence_num();
    } else if (!frameList_.empty()) {
        // Before anything was decoded: the oldest frame in decode order, when
        // it is a key frame. Without its first packet the packets before its
        // lowest are asked for too, down to the first: the parameter sets
        // that lead a key frame are single packets whose loss would
        // otherwise cost a key-frame request and every picture until it.
        // How many are missing is unknown, so a few are asked for at once
        // (the sender ignores numbers it never sent): one a round trip, the
        // first picture waited a tick and a resend for each.
        const VCMFrameBuffer* first = frameList_.front();
        const int lowest = first->GetLowSeqNum();
        // Adding 0x10000 keeps the difference from going negative and the mask wraps it: if three
        // packets were asked for, a lowest of 1 would give 1 + 65536 - 3 = 65534.
        if (first->FrameType() == kVideoFrameKey && lowest != -1)
            low = first->HaveFirstPacket() ? lowest : (lowest + 0x10000 - kLeadingPacketsAsked) & 0xFFFF;
    }
    high = -1;
    for (int i = 0; i < maxNumberOfFrames_; ++i) {
        const VCMFrameBuffer* f = frameBuffers_[i];
        if (!Listed(f->GetState()))
            continue;
        const int h = f->GetHighSeqNum();
        if (h != -1)
            high = LatestSequenceNumber(h, high, nullptr);
    }
}

uint16_t* VCMJitterBuffer::GetNackList(uint16_t& size, bool& listExtended)
{
    CriticalSectionScoped cs(lock_.get());
    return CreateNackList(size, listExtended);
}

// Writes out the whole range as candidates, lets the frames strike out entries, and closes the
// gaps. The result points into nackSeqNum_, which a later call overwrites and by which
// InsertPacket recognises resends. With a null result, size 0 means that there is nothing to ask
// for now, and 0xFFFF that no list can be made for what is missing.
uint16_t* VCMJitterBuffer::CreateNackList(uint16_t& size, bool& listExtended)
{
    listExtended = false;
    if (!WaitForNackKeyFactor()) {
        size = 0;
        return nullptr;
    }
    int low, high;
    LowHighSeqNum(low, high);
    if (low == -1 || high == -1) {
        size = high == -1 ? 0 : 0xFFFF;
        return nullptr;
    }
    // Distance from lo to hi. From 65530 to 5 the difference exceeds 0xFF, so it is taken for a
    // wrap and gives 5 - 65530 + 65536 = 11. A small step back, such as 100 to 90, means that
    // nothing newer has arrived and gives 0.
    auto countOf = [](int lo, int hi, bool* wrapped) {
        *wrapped = false;
        if (lo > hi) {
            if (lo - hi > 0xFF) {
                *wrapped = true;
                return hi - lo + 65536;
            }
            return 0;
        }
        return hi - lo;
    };
    bool wrapped = false;
    int count = countOf(low, high, &wrapped);
    if (count > kNackHistoryLength) {
        Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(vcmId_, receiverId_),
                   "Nack list too large, try to find a key frame and restart from seq: %d. Lowest seq in jb %d",
                   high, low);
        // Drops frames up to a key frame and measures the range again, until it fits. Even then
        // size 0 is returned, so the list itself is left to a later call.
        bool found = RecycleFramesUntilKeyFrame();
        while (found) {
            LowHighSeqNum(low, high);
            if (high == -1) {
                size = 0;
                return nullptr;
            }
            count = countOf(low, high, &wrapped);
            if (wrapped)
                high = low;
            if (count <= kNackHistoryLength) {
                size = 0;
                return nullptr;
            }
            found = RecycleFramesUntilKeyFrame();
        }
        lastDecodedState_.SetSeqNum(static_cast<uint16_t>(high));
        size = 0xFFFF;
        listExtended = true;
        return nullptr;
    }
    // Before anything was decoded, low is the first packet of the oldest key
    // frame, which that frame must find in the candidates to mark what it holds.
    const int first = lastDecodedState_.init() ? low : low + 1;
    // Here low itself is a candidate, hence one more: 100 to 105 gives the six numbers 100 to 105,
    // against the five from 101 to 105 after a decode.
    if (lastDecodedState_.init())
        ++count;
    for (int i = 0; i < count; ++i)
        nackSeqNumInternal_[i] = static_cast<uint16_t>(first + i);
    for (int i = 0; i < maxNumberOfFrames_; ++i) {
        VCMFrameBuffer* f = frameBuffers_[i];
        if (!Listed(f->GetState()))
            continue;
        if (nackMode_ == kNackHybridFec)
            f->BuildSoftNackList(nackSeqNumInternal_, count, static_cast<int>(rttMs_));
        else
            f->BuildHardNackList(nackSeqNumInternal_, count);
    }
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        // -1 and -2 mark entries that are not to be asked for. kept cannot pass i, so closing the
        // gaps in place does not overwrite an entry still to be read.
        if (nackSeqNumInternal_[i] != -1 && nackSeqNumInternal_[i] != -2)
            nackSeqNumInternal_[kept++] = nackSeqNumInternal_[i];
    }
    // A list is extended when it is longer than the last one or has a number the last one lacked.
    // After {5, 7, 9}, {7, 9} is not extended but {7, 10} is. The inner search can start at j
    // because removing numbers only moves the remaining ones towards the front.
    listExtended = static_cast<uint32_t>(kept) > nackSeqNumLength_;
    for (int j = 0; j < kept; ++j) {
        if (!listExtended && static_cast<uint32_t>(j) < nackSeqNumLength_) {
            bool seen = false;
            for (uint32_t k = static_cast<uint32_t>(j); k < nackSeqNumLength_ && !seen; ++k)
                seen = nackSeqNum_[k] == static_cast<uint16_t>(nackSeqNumInternal_[j]);
            if (!seen)
                listExtended = true;
        }
    }
    // Stored after the comparison above, which still needs the previous list.
    for (int j = 0; j < kept; ++j)
        nackSeqNum_[j] = static_cast<uint16_t>(nackSeqNumInternal_[j]);
    nackSeqNumLength_ = static_cast<uint32_t>(kept);
    size = static_cast<uint16_t>(kept);
    return nackSeqNum_;
}

uint32_t VCMJitterBuffer::GetEstimatedJitterMS()
{
    CriticalSectionScoped cs(lock_.get());
    // Past the high threshold FEC carries the loss, so the RTT share is left out.
    const double multiplier = nackMode_ == kNackHybridFec && highRttNackThresholdMs_ >= 0 &&
                                      rttMs_ > static_cast<uint32_t>(highRttNackThresholdMs_)
                                  ? 0.0
                                  : 1.0;
    // Adding 0.5 before the cast rounds to the nearest millisecond: 12.6 becomes 13, to which the
    // fixed operating-system share is added.
    return static_cast<uint32_t>(jitterEstimate_.GetJitterEstimate(multiplier) + 0.5) + kOperatingSystemJitterMs;
}

// The round trip steers the NACK decisions here as well as the jitter estimate, so both are
// updated under one lock.
void VCMJitterBuffer::UpdateRtt(uint32_t rttMs)
{
    CriticalSectionScoped cs(lock_.get());
    rttMs_ = rttMs;
    jitterEstimate_.UpdateRtt(rttMs);
}

// encoded must be a frame of this buffer's pool, as it is cast without a lookup.
int64_t VCMJitterBuffer::LastPacketTime(VCMEncodedFrame* encoded, bool& retransmitted) const
{
    CriticalSectionScoped cs(lock_.get());
    const VCMFrameBuffer* frame = static_cast<const VCMFrameBuffer*>(encoded);
    retransmitted = frame->GetNackCount() > 0;
    return frame->LatestPacketTimeMs();
}

uint32_t VCMJitterBuffer::LastDecodedTimestamp() const
{
    CriticalSectionScoped cs(lock_.get());
    return lastDecodedState_.time_stamp();
}

// Measures the rates over the time since the last calculation. Within one second the stored values
// are returned if both are above zero, so frequent polling does not measure over tiny intervals.
int VCMJitterBuffer::GetUpdate(uint32_t& frameRate, uint32_t& bitRate)
{
    CriticalSectionScoped cs(lock_.get());
    const int64_t now = clock_->MillisecondTimestamp();
    int64_t diff = now - timeLastIncomingFrameCount_;
    if (diff < 1000 && incomingFrameRate_ > 0 && incomingBitRate_ > 0) {
        frameRate = incomingFrameRate_;
        bitRate = incomingBitRate_;
        return 0;
    }
    if (incomingFrameCount_ == 0) {
        frameRate = 0;
        bitRate = 0;
        // A zero bit rate also makes the next call skip the stored values and calculate again.
        incomingBitRate_ = 0;
        timeLastIncomingFrameCount_ = now;
        return 0;
    }
    if (diff < 2)
        diff = 1;
    float rate = static_cast<float>(incomingFrameCount_) * 1000.0f / static_cast<float>(diff) + 0.5f;
    if (rate < 1.0f)
        rate = 1.0f;
    // The mean of the stored and the new rate is reported, but the new one is stored: 30 frames in
    // 1000 ms after a rate of 20 report 25 and store 30.
    frameRate = (incomingFrameRate_ + static_cast<uint32_t>(rate)) / 2;
    incomingFrameRate_ = static_cast<uint8_t>(static_cast<uint32_t>(rate));
    // Bits per second in steps of 10: 1000000 bits in 2000 ms give 100000000 / 2000 = 50000, and
    // times 10 that is 500000.
    incomingBitRate_ = incomingBitCount_ == 0
                           ? 0
                           : static_cast<uint32_t>(incomingBitCount_ * 100u / static_cast<uint32_t>(diff)) * 10u;
    bitRate = incomingBitRate_;
    incomingFrameCount_ = 0;
    incomingBitCount_ = 0;
    timeLastIncomingFrameCount_ = now;
    return 0;
}

// Golden frames are added to the key frames and alt-ref frames to the delta frames.
int VCMJitterBuffer::GetFrameStatistics(uint32_t& deltaFrames, uint32_t& keyFrames) const
{
    CriticalSectionScoped cs(lock_.get());
    deltaFrames = uint32_t{receiveStatistics_[1]} + receiveStatistics_[3];
    keyFrames = uint32_t{receiveStatistics_[0]} + receiveStatistics_[2];
    return 0;
}

// Counts the old packets with payload that GetFrame turned away; a flush does not clear it, but
// Start does.
uint32_t VCMJitterBuffer::DiscardedPackets() const
{
    CriticalSectionScoped cs(lock_.get());
    return discardedPackets_;
}

// Changes how far GetEmptyFrame may grow the pool. Frames allocated above a lowered limit stay in
// use.
void VCMJitterBuffer::RUdpSetEnable(bool enable)
{
    CriticalSectionScoped cs(lock_.get());
    frameLimit_ = enable ? kMaxNumberOfFramesReliable : kMaxNumberOfFrames;
}

int VCMJitterBuffer::NumberOfFrameBuffers() const
{
    CriticalSectionScoped cs(lock_.get());
    return maxNumberOfFrames_;
}

bool VCMJitterBuffer::WaitingForKeyFrame() const
{
    CriticalSectionScoped cs(lock_.get());
    return waitingForKeyFrame_;
}

// Makes this buffer a copy of the primary with frames of its own. The NACK mode, its thresholds
// and frameLimit_ are not copied. Pointers to this buffer's earlier frames are invalid afterwards.
void VCMJitterBuffer::CopyFrom(VCMJitterBuffer& other)
{
    if (&other == this)
        return;
    // Only the dual buffer copies the primary's; the other direction would
    // take the two locks in the opposite order.
    assert(other.master_ && !master_);
    CriticalSectionScoped cs(lock_.get());
    CriticalSectionScoped csOther(other.lock_.get());
    vcmId_ = other.vcmId_;
    receiverId_ = other.receiverId_;
    running_ = other.running_;
    master_ = !other.master_;
    incomingFrameRate_ = other.incomingFrameRate_;
    incomingFrameCount_ = other.incomingFrameCount_;
    timeLastIncomingFrameCount_ = other.timeLastIncomingFrameCount_;
    incomingBitCount_ = other.incomingBitCount_;
    incomingBitRate_ = other.incomingBitRate_;
    dropCount_ = other.dropCount_;
    consecutiveOldFrames_ = other.consecutiveOldFrames_;
    consecutiveOldPackets_ = other.consecutiveOldPackets_;
    discardedPackets_ = other.discardedPackets_;
    jitterEstimate_ = other.jitterEstimate_;
    interFrameDelay_ = other.interFrameDelay_;
    waitingSample_ = other.waitingSample_;
    rttMs_ = other.rttMs_;
    nackSeqNumLength_ = other.nackSeqNumLength_;
    waitingForKeyFrame_ = other.waitingForKeyFrame_;
    firstPacket_ = other.firstPacket_;
    lastDecodedState_ = other.lastDecodedState_;
    std::copy(std::begin(other.receiveStatistics_), std::end(other.receiveStatistics_), receiveStatistics_);
    std::copy(std::begin(other.nackSeqNumInternal_), std::end(other.nackSeqNumInternal_), nackSeqNumInternal_);
    std::copy(std::begin(other.nackSeqNum_), std::end(other.nackSeqNum_), nackSeqNum_);
    // The list holds bare pointers into the pool, so it is emptied before the frames are deleted.
    frameList_.clear();
    for (VCMFrameBuffer*& f : frameBuffers_) {
        delete f;
        f = nullptr;
    }
    maxNumberOfFrames_ = other.maxNumberOfFrames_;
    for (int i = 0; i < maxNumberOfFrames_; ++i) {
        // The copies are new objects, so the primary's list cannot be reused. It is rebuilt from
        // the frames that hold data, and those without stay out of it.
        frameBuffers_[i] = new VCMFrameBuffer(*other.frameBuffers_[i]);
        if (frameBuffers_[i]->length > 0)
            InsertInList(frameBuffers_[i]);
    }
}

} // namespace ruvedor
