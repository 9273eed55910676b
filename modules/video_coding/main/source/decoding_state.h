// What was last handed to the decoder, so the jitter buffer can tell old
// frames and packets from new ones and judge whether a frame continues the
// decoded sequence (by picture id, temporal layers or sequence numbers).
// No lock: the jitter buffer calls it under its own.
#pragma once

#include <cstdint>

namespace ruvedor {

class VCMFrameBuffer;
class VCMPacket;

class VCMDecodingState {
public:
    VCMDecodingState();

    void Reset();
    void SetState(const VCMFrameBuffer* frame);
    // A key frame becomes the new starting point: the state sits just before it.
    void SetStateOneBack(const VCMFrameBuffer* frame);
    void UpdateOldPacket(const VCMPacket* packet);
    void SetSeqNum(uint16_t seq) { sequenceNum_ = seq; }

    // A frame or packet of the last decoded time stamp or earlier.
    bool IsOldFrame(const VCMFrameBuffer* frame) const;
    bool IsOldPacket(const VCMPacket* packet) const;
    bool ContinuousFrame(const VCMFrameBuffer* frame) const;

    bool init() const { return initial_; }
    bool full_sync() const { return fullSync_; }
    uint32_t time_stamp() const { return timeStamp_; }
    uint16_t sequence_num() const { return sequenceNum_; }
    int picture_id() const { return pictureId_; }
    int tl0_pic_id() const { return tl0PicId_; }

private:
    void UpdateSyncState(const VCMFrameBuffer* frame);
    bool ContinuousPictureId(int pictureId) const;
    bool ContinuousSeqNum(int lowSeqNum) const;

    bool IsOld(uint32_t timeStamp, int sequenceNumber) const;

    uint16_t sequenceNum_;
    uint32_t timeStamp_;
    int pictureId_;
    int temporalId_;
    int tl0PicId_;
    bool fullSync_;
    bool initial_;
};

} // namespace ruvedor
