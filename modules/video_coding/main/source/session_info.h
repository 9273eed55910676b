// The packets of one frame (one RTP time stamp): kept in sequence-number
// order with their payloads back to back in the frame's buffer, the first at
// offset 0. Knows whether the frame is complete, which numbers to NACK, and
// how to cut out NAL units that a loss has broken.
//
// Not thread-safe: it lives in a frame buffer and the jitter buffer calls it
// under its own lock.
#pragma once

#include <cstdint>
#include <list>

#include "modules/interface/module_common_types.h"
#include "modules/video_coding/main/source/packet.h"

namespace ruvedor {

class VCMSessionInfo {
public:
    enum { kMaxPacketsInSession = 800 };

    VCMSessionInfo();

    void Reset();

    // Stores a copy of the packet and its payload at its place in frameBuffer,
    // which must hold SessionLength() + packet.payloadSize bytes. Returns the
    // bytes added, 0 for an empty packet, -1 when the session is full (or the
    // packet claims bytes it has no pointer to), -2 for a duplicate. The last
    // two arguments are accepted for the callers' sake and have no effect.
    int InsertPacket(const VCMPacket& packet, uint8_t* frameBuffer, bool decodableWanted,
                     int rttMs);

    bool complete() const { return complete_; }
    bool decodable() const { return decodable_; }
    int packets_not_decodable() const { return packetsNotDecodable_; }

    // Drops the packets of NAL units broken by a loss; returns the bytes
    // removed from the frame buffer.
    int MakeDecodable();

    // Mark in list (candidate sequence numbers) with -1 the numbers this frame
    // holds and that need no NACK; the soft list also marks empty packets -2
    // and leaves out higher temporal layers. 0, or -1 for a null list or a
    // length below 1.
    int BuildHardNackList(int* list, int length);
    int BuildSoftNackList(int* list, int length, int rttMs);

    // One fragment per stored packet, in order; returns frameLength.
    int BuildFragmentationHeader(const uint8_t* frameBuffer, int frameLength,
                                 RTPFragmentationHeader* fragmentation) const;

    // After the frame buffer moved from oldBase to newBase.
    void UpdateDataPointers(const uint8_t* oldBase, const uint8_t* newBase);

    // Bytes of the stored payloads.
    int SessionLength() const;
    int NumPackets() const { return static_cast<int>(packets_.size()); }

    int LowSequenceNumber() const;
    int HighSequenceNumber() const;
    int PictureId() const;
    int TemporalId() const;
    bool LayerSync() const;
    int Tl0PicId() const;
    bool HaveFirstPacket() const;

    FrameType frameType() const { return frameType_; }
    void SetPreviousFrameLoss() { previousFrameLoss_ = true; }
    bool PreviousFrameLoss() const { return previousFrameLoss_; }
    bool NackWanted() const { return nackWanted_; }
    void ClearNackWanted() { nackWanted_ = false; }

private:
    using PacketList = std::list<VCMPacket>;
    using Iter = PacketList::iterator;

    Iter FindNaluEnd(Iter start);
    // Drops start..end inclusive and closes the gap; returns the bytes dropped.
    int DeletePackets(Iter start, Iter end);

    bool nackWanted_ = false;
    bool complete_ = false;
    bool decodable_ = false;
    FrameType frameType_ = kVideoFrameDelta;
    bool previousFrameLoss_ = false;
    PacketList packets_;
    int emptyLowSeqNum_ = -1;
    int emptyHighSeqNum_ = -1;
    int packetsNotDecodable_ = 0;
};

} // namespace ruvedor
