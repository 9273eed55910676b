// Ring of sent RTP packets for retransmission, plus a ring of FEC packets.
// Every operation takes the history's lock.
#pragma once

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"

#include <cstdint>
#include <vector>

namespace ruvedor {

class CriticalSectionWrapper;

class RTPPacketHistory {
public:
    explicit RTPPacketHistory(RtpRtcpClock* clock);
    ~RTPPacketHistory();
    RTPPacketHistory(const RTPPacketHistory&) = delete;
    RTPPacketHistory& operator=(const RTPPacketHistory&) = delete;

    void SetStorePacketsStatus(bool enable, uint16_t numberToStore);
    bool StorePackets() const;
    uint16_t NumberToStore() const;

    int32_t PutRTPPacket(const uint8_t* packet, uint16_t packetLength, uint16_t maxPacketLength,
                         StorageType type);
    // sequenceNumber -1: the newest packet. *packetLength gives the buffer's
    // capacity on entry. A packet resent less than minElapsedTimeMs ago
    // returns true with length 0.
    bool GetRTPPacket(int32_t sequenceNumber, uint32_t minElapsedTimeMs, uint8_t* packet,
                      uint16_t* packetLength, uint32_t* storedTimeMs, StorageType* type);
    bool GetFECPacket(int32_t sequenceNumber, uint8_t* packet, uint16_t* packetLength);
    void UpdateResendTime(uint16_t sequenceNumber);
    void Free();

private:
    void Allocate(uint16_t numberToStore);
    // Slot index holding the sequence number, or -1.
    static int32_t FindSeqNum(const std::vector<uint16_t>& seqNums, const std::vector<uint16_t>& lengths,
                              uint32_t nextIndex, int32_t sequenceNumber);

    RtpRtcpClock* _clock;
    CriticalSectionWrapper* _critsect;
    bool _store = false;
    uint32_t _prevIndex = 0;   // next main slot to write
    uint16_t _maxPacketLength = 0;

    std::vector<std::vector<uint8_t>> _storedPackets;
    std::vector<uint16_t> _storedSeqNums;
    std::vector<uint16_t> _storedLengths;
    std::vector<uint32_t> _storedTimes;
    std::vector<uint32_t> _storedResendTimes;
    std::vector<StorageType> _storedTypes;

    std::vector<std::vector<uint8_t>> _fecPackets;
    std::vector<uint16_t> _fecLengths;
    std::vector<uint16_t> _fecSeqNums;
    uint32_t _fecIndex = 0;
};

} // namespace ruvedor
