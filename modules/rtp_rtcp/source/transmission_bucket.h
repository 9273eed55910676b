// Pacing queue of one RTP sender: packet references released within a byte
// budget derived from the target bitrate. Every operation takes its lock.
#pragma once

#include <cstdint>
#include <vector>

namespace ruvedor {

class CriticalSectionWrapper;

enum BucketPacketKind : uint16_t { kBucketMedia = 0, kBucketResendRecorded = 1, kBucketFec = 2 };

class TransmissionBucket {
public:
    TransmissionBucket();
    ~TransmissionBucket();
    TransmissionBucket(const TransmissionBucket&) = delete;
    TransmissionBucket& operator=(const TransmissionBucket&) = delete;

    void Reset();
    // Retransmissions queue ahead of media, in their own arrival order.
    void Fill(uint16_t seqNum, uint32_t numBytes, bool retransmission, uint16_t kind);
    bool Empty();
    void UpdateBytesPerInterval(uint32_t deltaTimeMs, uint16_t targetBitrateKbps);
    // Sequence number of the packet to send now, or -1.
    int32_t GetNextPacket(bool* retransmission, uint16_t* kind);

private:
    struct Packet {
        uint16_t sequenceNumber;
        uint16_t length;
        bool retransmission;
        uint16_t kind;
    };
    CriticalSectionWrapper* _critSect;
    int32_t _accumulator = 0;        // queued bytes
    int32_t _bytesRemInterval = 0;
    int32_t _bytesRemTotal = 0;
    std::vector<Packet> _packets;
    bool _firstPacket = true;
    int32_t _retransmissionCount = 0;
};

} // namespace ruvedor
