// Collects the packets of received video frames, keeps the frames ordered by
// time stamp and decides which frame the decoder gets next: a complete frame
// that continues the decoded sequence, or the oldest one when waiting longer
// makes no sense. Builds the NACK list, recycles frames when the pool runs
// out or the stream restarts, feeds the jitter estimator and counts rates.
//
// Threads: packets arrive on the RTP thread, frames are taken on the decode
// thread, the NACK list and statistics are read by the periodic process.
// One lock guards everything; waits release it. CopyFrom takes this
// buffer's lock first, then the other's.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "modules/video_coding/main/source/decoding_state.h"
#include "modules/video_coding/main/source/frame_buffer.h"
#include "modules/video_coding/main/source/inter_frame_delay.h"
#include "modules/video_coding/main/source/jitter_estimator.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/tick_util.h"

namespace ruvedor {

enum VCMNackMode : uint32_t { kNackAlways = 0, kNackHybridFec = 1, kNackOff = 2 };

// The last frame handed out incomplete, still collecting late packets.
struct VCMJitterSample {
    uint32_t timeStamp = 0;
    uint32_t frameSize = 0;
    int64_t latestPacketTimeMs = -1;
    int temporalId = -1;
};

class VCMJitterBuffer {
public:
    // Packets asked for before a first key frame that lacks its first packet.
    static constexpr int kLeadingPacketsAsked = 8;
    enum {
        kStartNumberOfFrames = 6,
        kMaxNumberOfFrames = 150,
        kMaxNumberOfFramesReliable = 600,
        kNackHistoryLength = 1000,
        kMaxConsecutiveOldFrames = 60,
        kMaxConsecutiveOldPackets = 300,
        kMaxIncompleteWaitMs = 2000,
        kOperatingSystemJitterMs = 10
    };

    VCMJitterBuffer(TickTimeBase* clock, int vcmId = 0, int receiverId = 0, bool master = true);
    ~VCMJitterBuffer();
    VCMJitterBuffer(const VCMJitterBuffer&) = delete;
    VCMJitterBuffer& operator=(const VCMJitterBuffer&) = delete;

    void Start();
    void Stop();
    bool Running() const;
    void Flush();

    void SetNackMode(VCMNackMode mode, int lowRttNackThresholdMs, int highRttNackThresholdMs);
    VCMNackMode GetNackMode() const;

    // The frame for the packet's time stamp, or a new one (0). Negative:
    // kVcmUninitialized, kVcmOldPacket, kVcmJitterBufferError; or
    // kVcmFlushIndicator after a long run of old packets.
    int GetFrame(const VCMPacket& packet, VCMEncodedFrame*& frame);
    VCMInsertResult InsertPacket(VCMEncodedFrame* frame, const VCMPacket& packet);
    // What the receiver sets on the packet's frame, applied under the
    // buffer's lock and only while the frame still takes packets: between
    // GetFrame and the insert the decoder may have taken the frame or given
    // it back to the pool.
    struct FrameSetup {
        uint16_t width = 0;        // with height: the encoded size, when both are set
        uint16_t height = 0;
        int64_t renderTimeMs = -1; // set when the frame holds no data yet
    };
    // firstData, when given, tells whether the render time was set.
    VCMInsertResult InsertPacket(VCMEncodedFrame* frame, const VCMPacket& packet, const FrameSetup& setup,
                                 bool* firstData = nullptr);

    // Time stamp of the oldest frame, -1 when none came within maxWaitMs.
    int64_t GetNextTimeStamp(uint32_t maxWaitMs, FrameType& frameType, int64_t& renderTimeMs);
    VCMEncodedFrame* GetCompleteFrameForDecoding(uint32_t maxWaitMs);
    VCMEncodedFrame* GetFrameForDecoding();
    // Returns when a packet came in since the last wait on packets (at once
    // when one already has), when the buffer stops, or after maxWaitMs.
    void WaitForPacket(uint32_t maxWaitMs);
    bool CompleteSequenceWithNextFrame();
    void ReleaseFrame(VCMEncodedFrame* frame);

    // Null with size 0 (nothing to ask for) or 0xFFFF (ask for a key frame).
    uint16_t* GetNackList(uint16_t& size, bool& listExtended);
    uint32_t GetEstimatedJitterMS();
    void UpdateRtt(uint32_t rttMs);
    int64_t LastPacketTime(VCMEncodedFrame* frame, bool& retransmitted) const;
    uint32_t LastDecodedTimestamp() const;
    int GetUpdate(uint32_t& frameRate, uint32_t& bitRate);
    int GetFrameStatistics(uint32_t& deltaFrames, uint32_t& keyFrames) const;
    uint32_t DiscardedPackets() const;
    void RUdpSetEnable(bool enable);
    void CopyFrom(VCMJitterBuffer& other);

    int NumberOfFrameBuffers() const;
    bool WaitingForKeyFrame() const;

private:
    using FrameList = std::list<VCMFrameBuffer*>;

    bool WaitForNack() const;
    bool WaitForNackKeyFactor() const;
    VCMFrameBuffer* GetEmptyFrame();
    void FlushLocked();
    bool RecycleFramesUntilKeyFrame();
    void CleanUpOldFrames();
    FrameList::iterator FindOldestCompleteContinuous(bool decodableAllowed);
    int UpdateFrameState(VCMFrameBuffer* frame);
    void UpdateJitterEstimate(uint32_t timeStamp, uint32_t size, int64_t latestPacketTimeMs,
                              int temporalId, bool incomplete);
    void FeedFrame(VCMFrameBuffer* frame);
    void HandOut(VCMFrameBuffer* frame, bool repair);
    VCMEncodedFrame* GetFrameForDecodingNack();
    void LowHighSeqNum(int& low, int& high) const;
    uint16_t* CreateNackList(uint16_t& size, bool& listExtended);
    void InsertInList(VCMFrameBuffer* frame);
    void ReleaseListFrame(VCMFrameBuffer* frame);

    int vcmId_;
    int receiverId_;
    TickTimeBase* clock_;
    bool running_ = false;
    std::unique_ptr<CriticalSectionWrapper> lock_;
    bool master_;
    std::unique_ptr<EventWrapper> frameEvent_;
    std::unique_ptr<EventWrapper> packetEvent_;
    int maxNumberOfFrames_ = kStartNumberOfFrames;
    int frameLimit_ = kMaxNumberOfFrames;
    VCMFrameBuffer* frameBuffers_[kMaxNumberOfFramesReliable] = {};
    FrameList frameList_;
    VCMDecodingState lastDecodedState_;
    uint8_t receiveStatistics_[4] = {};
    uint8_t incomingFrameRate_ = 0;
    uint32_t incomingFrameCount_ = 0;
    int64_t timeLastIncomingFrameCount_ = 0;
    uint32_t incomingBitCount_ = 0;
    uint32_t incomingBitRate_ = 0;
    uint32_t dropCount_ = 0;
    uint32_t consecutiveOldFrames_ = 0;
    uint32_t consecutiveOldPackets_ = 0;
    uint32_t discardedPackets_ = 0;
    VCMJitterEstimator jitterEstimate_;
    VCMInterFrameDelay interFrameDelay_;
    VCMJitterSample waitingSample_;
    uint32_t rttMs_ = 0;
    VCMNackMode nackMode_ = kNackOff;
    int lowRttNackThresholdMs_ = -1;
    int highRttNackThresholdMs_ = -1;
    int nackSeqNumInternal_[kNackHistoryLength + 1];   // candidates, with the first frame's own first packet
    uint16_t nackSeqNum_[kNackHistoryLength] = {};
    uint32_t nackSeqNumLength_ = 0;
    bool waitingForKeyFrame_ = false;
    bool firstPacket_ = true;
};

} // namespace ruvedor
