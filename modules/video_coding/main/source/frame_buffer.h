// A received frame in the jitter buffer's pool: the encoded frame, its state,
// the session of its packets, a NACK count and the arrival times of its first
// and latest packet. It also refills a frame from a stored record.
//
// No lock: the jitter buffer calls it under its own, or one thread owns it.
#pragma once

#include <cstdint>

#include "modules/video_coding/main/source/encoded_frame.h"
#include "modules/video_coding/main/source/packet.h"
#include "modules/video_coding/main/source/session_info.h"

namespace ruvedor {

struct EncodedVideoData;

enum VCMFrameBufferStateEnum : uint32_t {
    kFbFree = 0,        // in the pool
    kFbEmpty = 1,       // taken for a time stamp, no media yet
    kFbIncomplete = 2,  // has media packets
    kFbComplete = 3,    // all packets present
    kFbDecoding = 4,    // with the decoder
    kFbDecodable = 5    // decodable although incomplete
};

enum VCMInsertResult : int {
    kInsertFrameFreed = -4,
    kInsertFlushed = -3,
    kInsertTimeStampError = -2,
    kInsertSizeError = -1,
    kInsertNoError = 0,
    kInsertIncomplete = 1,
    kInsertFirstPacket = 2,
    kInsertComplete = 3,
    kInsertDecodable = 4,
    kInsertDuplicate = 5
};

class VCMFrameBuffer : public VCMEncodedFrame {
public:
    enum : uint32_t { kMaxFrameSizeBytes = 4000000, kBufferIncrementBytes = 30000 };

    VCMFrameBuffer();
    ~VCMFrameBuffer() override;
    VCMFrameBuffer(const VCMFrameBuffer& other);
    VCMFrameBuffer& operator=(const VCMFrameBuffer&) = delete;

    void Reset() override;

    VCMInsertResult InsertPacket(const VCMPacket& packet, int64_t nowMs, bool decodableWanted,
                                 uint32_t rttMs);
    void SetState(VCMFrameBufferStateEnum state);
    VCMFrameBufferStateEnum GetState() const { return state_; }

    // Shortens the frame by what the session's NAL repair drops.
    void MakeSessionDecodable();

    // Refills the frame from a stored record, turning length-prefixed H.264
    // into start codes (startCodeForm false) or finding the NAL units of
    // Annex-B data (true). 0, or -1 for unusable data.
    int ExtractFromStorage(const EncodedVideoData& record, bool startCodeForm);

    enum FrameType FrameType() const { return session_.frameType(); }
    int GetLowSeqNum() const { return session_.LowSequenceNumber(); }
    int GetHighSeqNum() const { return session_.HighSequenceNumber(); }
    int PictureId() const { return session_.PictureId(); }
    int TemporalId() const { return session_.TemporalId(); }
    bool LayerSync() const { return session_.LayerSync(); }
    int Tl0PicId() const { return session_.Tl0PicId(); }
    bool IsSessionComplete() const { return session_.complete(); }
    bool HaveFirstPacket() const { return session_.HaveFirstPacket(); }
    int NotDecodablePackets() const { return session_.packets_not_decodable(); }
    bool NackWanted() const { return session_.NackWanted(); }
    int BuildHardNackList(int* list, int length);
    int BuildSoftNackList(int* list, int length, int rttMs);
    void SetPreviousFrameLoss() { session_.SetPreviousFrameLoss(); }

    int16_t GetNackCount() const { return nackCount_; }
    void IncrementNackCount() { ++nackCount_; }
    bool GetCountedFrame() const { return countedFrame_; }
    void SetCountedFrame(bool counted) { countedFrame_ = counted; }
    int64_t LatestPacketTimeMs() const { return latestPacketTimeMs_; }
    int64_t FirstPacketTimeMs() const { return firstPacketTimeMs_; }

private:
    // Grows the buffer to at least minimum bytes and rebases the session.
    void Grow(uint32_t minimum);
    void AddFragment(uint16_t& count, uint32_t offset, uint32_t length);

    VCMFrameBufferStateEnum state_ = kFbFree;
    bool countedFrame_ = false;
    VCMSessionInfo session_;
    int16_t nackCount_ = 0;
    int64_t latestPacketTimeMs_ = -1;
    int64_t firstPacketTimeMs_ = -1;
};

} // namespace ruvedor
