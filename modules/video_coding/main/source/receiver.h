// The receive front of the coding module: packets go into the jitter buffer
// after a check against the render timing (a stream that jumps in time
// flushes the buffer), and frames go to the decoder as late as the timing
// allows. The primary receiver (id 1, master) decodes; a dual receiver (id 2)
// can take a copy of the primary's buffer and decode a clean sequence while
// the primary decodes incomplete frames.
//
// Threads: packets on the network path, frames on the decode thread, the
// NACK list from the periodic process. The lock guards the state, the delay
// limit and the per-packet frame preparation; it is never held while
// waiting for a frame; a packet's insertion holds it throughout. The dual
// receiver's copy holds its own lock, the primary's, then the two jitter
// buffers' locks.
#pragma once

#include <cstdint>
#include <memory>

#include "modules/video_coding/main/interface/video_coding_defines.h"
#include "modules/video_coding/main/source/jitter_buffer.h"
#include "modules/video_coding/main/source/timing.h"

namespace ruvedor {

enum VCMReceiverStateEnum : uint32_t {
    kRecvActive = 0,
    kRecvPassive = 1,               // a dual receiver that gets no packets
    kRecvWaitForPrimaryDecode = 2   // the dual decoder caught up
};

enum VCMNackListStatus : int {
    kNackListOk = 0,
    kNackListNeedMoreMemory = 1,    // size receives the needed size
    kNackListKeyFrameRequest = 2
};

class VCMReceiver {
public:
    enum : uint32_t { kMaxVideoDelayMs = 4000, kMaxVideoDelayNackMs = 8000 };

    VCMReceiver(VCMTiming& timing, TickTimeBase* clock, int vcmId = -1, int receiverId = -1,
                bool master = true);
    ~VCMReceiver();
    VCMReceiver(const VCMReceiver&) = delete;
    VCMReceiver& operator=(const VCMReceiver&) = delete;

    void Reset();
    void Release();
    int32_t Initialize();
    void SetNackMode(VCMNackMode mode, int lowRttNackThresholdMs = -1, int highRttNackThresholdMs = -1);
    VCMNackMode NackMode() const;
    void UpdateRtt(uint32_t rttMs);

    // kVcmOk (also for a dropped old packet), kVcmFlushIndicator (ask for a
    // key frame), kVcmJitterBufferError or kVcmUninitialized.
    int32_t InsertPacket(const VCMPacket& packet, uint16_t frameWidth, uint16_t frameHeight);
    VCMEncodedFrame* FrameForDecoding(uint16_t maxWaitTimeMs, int64_t& nextRenderTimeMs, bool renderTiming,
                                      VCMReceiver* dualReceiver);
    void ReleaseFrame(VCMEncodedFrame* frame);
    void ReceiveStatistics(uint32_t& bitRateKbps, uint32_t& frameRate);
    int32_t ReceivedFrameCount(VCMFrameCount& frameCount) const;
    uint32_t DiscardedPackets() const;
    VCMNackListStatus NackList(uint16_t* nackList, uint16_t& size);

    VCMReceiverStateEnum State() const;
    void UpdateState(const VCMEncodedFrame& frame);
    bool DualDecoderCaughtUp(VCMEncodedFrame* dualFrame, VCMReceiver& dualReceiver) const;
    void RUdpSetEnable(bool enable);
    uint32_t MaxVideoDelayMs() const;

private:
    VCMEncodedFrame* FrameForDecodingTiming(uint16_t maxWaitTimeMs, int64_t nextRenderTimeMs,
                                            VCMReceiver* dualReceiver);
    VCMEncodedFrame* FrameForRendering(uint16_t maxWaitTimeMs, int64_t nextRenderTimeMs,
                                       VCMReceiver* dualReceiver);
    VCMEncodedFrame* IncompleteFrame(VCMReceiver* dualReceiver);
    void CopyJitterBufferStateFromReceiver(const VCMReceiver& receiver);
    void SetState(VCMReceiverStateEnum state);
    void FlushAndReset(int64_t nowMs);

    std::unique_ptr<CriticalSectionWrapper> lock_;
    int vcmId_;
    TickTimeBase* clock_;
    int receiverId_;
    bool master_;
    VCMJitterBuffer jitterBuffer_;
    VCMTiming& timing_;
    std::unique_ptr<EventWrapper> renderWaitEvent_;
    VCMReceiverStateEnum state_ = kRecvPassive;
    uint32_t maxVideoDelayMs_ = kMaxVideoDelayMs;
};

} // namespace ruvedor
