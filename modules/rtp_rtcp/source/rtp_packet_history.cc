#include "modules/rtp_rtcp/source/rtp_packet_history.h"

#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

#include <cstring>

namespace ruvedor {

RTPPacketHistory::RTPPacketHistory(RtpRtcpClock* clock)
    : _clock(clock), _critsect(CriticalSectionWrapper::CreateCriticalSection("/ruvedor/rtp"))
{
}

RTPPacketHistory::~RTPPacketHistory()
{
    Free();
    delete _critsect;
}

void RTPPacketHistory::SetStorePacketsStatus(bool enable, uint16_t numberToStore)
{
    if (!enable) {
        Free();
        return;
    }
    {
        CriticalSectionScoped lock(_critsect);
        if (_store && _storedPackets.size() < numberToStore) {
            // Grows: start afresh with the larger ring.
        } else if (_store) {
            Trace::Add(kTraceWarning, kTraceRtpRtcp, -1,
                       "SetStorePacketsStatus already set, number: %d", numberToStore);
            return;
        }
    }
    Free();
    Allocate(numberToStore);
}

void RTPPacketHistory::Allocate(uint16_t numberToStore)
{
    CriticalSectionScoped lock(_critsect);
    if (_store) {
        Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "SetStorePacketsStatus already set, number: %d",
                   numberToStore);
        return;
    }
    _store = true;
    _storedPackets.assign(numberToStore, std::vector<uint8_t>());
    _storedSeqNums.assign(numberToStore, 0);
    _storedLengths.assign(numberToStore, 0);
    _storedTimes.assign(numberToStore, 0);
    _storedResendTimes.assign(numberToStore, 0);
    _storedTypes.assign(numberToStore, kDontStore);
}

void RTPPacketHistory::Free()
{
    CriticalSectionScoped lock(_critsect);
    if (!_store)
        return;
    _storedPackets.clear();
    _storedSeqNums.clear();
    _storedLengths.clear();
    _storedTimes.clear();
    _storedResendTimes.clear();
    _storedTypes.clear();
    _fecPackets.clear();
    _fecLengths.clear();
    _fecSeqNums.clear();
    _store = false;
    _prevIndex = 0;
    _fecIndex = 0;
    _maxPacketLength = 0;
}

bool RTPPacketHistory::StorePackets() const
{
    CriticalSectionScoped lock(_critsect);
    return _store;
}

uint16_t RTPPacketHistory::NumberToStore() const
{
    CriticalSectionScoped lock(_critsect);
    return static_cast<uint16_t>(_storedPackets.size());
}

int32_t RTPPacketHistory::PutRTPPacket(const uint8_t* packet, uint16_t packetLength,
                                       uint16_t maxPacketLength, StorageType type)
{
    if (type == kDontStore)
        return 0;
    CriticalSectionScoped lock(_critsect);
    if (!_store || _storedPackets.empty())
        return 0;
    if (maxPacketLength > _maxPacketLength) {
        Trace::Add(kTraceStateInfo, kTraceRtpRtcp, -1, "RTPPacketHistory set store packet length: %d",
                   maxPacketLength);
        for (auto& b : _storedPackets)
            b.resize(maxPacketLength);
        for (auto& b : _fecPackets)
            b.resize(maxPacketLength);
        _maxPacketLength = maxPacketLength;
    }
    if (packetLength > _maxPacketLength || packetLength < 4) {
        Trace::Add(kTraceError, kTraceRtpRtcp, -1, "Failed to store RTP packet, length: %d",
                   packetLength);
        return -1;
    }
    const uint16_t seqNum = ModuleRTPUtility::BufferToUWord16(packet + 2);
    if (type == kFecPacket) {
        if (_fecPackets.empty()) {
            _fecPackets.assign(_storedPackets.size(), std::vector<uint8_t>(_maxPacketLength));
            _fecLengths.assign(_storedPackets.size(), 0);
            _fecSeqNums.assign(_storedPackets.size(), 0);
            _fecIndex = 0;
        }
        memcpy(_fecPackets[_fecIndex].data(), packet, packetLength);
        _fecSeqNums[_fecIndex] = seqNum;
        _fecLengths[_fecIndex] = packetLength;
        _fecIndex = (_fecIndex + 1) % _fecPackets.size();
        return 0;
    }
    memcpy(_storedPackets[_prevIndex].data(), packet, packetLength);
    _storedSeqNums[_prevIndex] = seqNum;
    _storedLengths[_prevIndex] = packetLength;
    _storedTimes[_prevIndex] = _clock->GetTimeInMS();
    _storedResendTimes[_prevIndex] = 0;
    _storedTypes[_prevIndex] = type;
    _prevIndex = (_prevIndex + 1) % _storedPackets.size();
    return 0;
}

int32_t RTPPacketHistory::FindSeqNum(const std::vector<uint16_t>& seqNums,
                                     const std::vector<uint16_t>& lengths, uint32_t nextIndex,
                                     int32_t sequenceNumber)
{
    const int32_t size = static_cast<int32_t>(seqNums.size());
    if (size == 0)
        return -1;
    const int32_t newest = nextIndex == 0 ? size - 1 : static_cast<int32_t>(nextIndex) - 1;
    if (sequenceNumber == -1)
        return lengths[newest] != 0 ? newest : -1;
    const uint16_t wanted = static_cast<uint16_t>(sequenceNumber);
    // Predicted from the newest slot; wraps of the sequence number fall back to the scan.
    const int32_t predicted = newest + (static_cast<int32_t>(wanted) - seqNums[newest]);
    if (predicted >= 0 && predicted < size && seqNums[predicted] == wanted && lengths[predicted] != 0)
        return predicted;
    for (int32_t i = 0; i < size; ++i)
        if (seqNums[i] == wanted && lengths[i] != 0)
            return i;
    return -1;
}

bool RTPPacketHistory::GetRTPPacket(int32_t sequenceNumber, uint32_t minElapsedTimeMs,
                                    uint8_t* packet, uint16_t* packetLength,
                                    uint32_t* storedTimeMs, StorageType* type)
{
    CriticalSectionScoped lock(_critsect);
    if (!_store)
        return false;
    const int32_t index = FindSeqNum(_storedSeqNums, _storedLengths, _prevIndex, sequenceNumber);
    if (index < 0) {
        Trace::Add(kTraceStream, kTraceRtpRtcp, -1, "No match for getting seqNum %u",
                   static_cast<uint32_t>(sequenceNumber));
        return false;
    }
    const uint16_t length = _storedLengths[index];
    if (length == 0 || length > _maxPacketLength) {
        Trace::Add(kTraceStream, kTraceRtpRtcp, -1, "No match for getting seqNum %u, len %d",
                   static_cast<uint32_t>(sequenceNumber), length);
        return false;
    }
    if (length > *packetLength) {
        Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Input buffer too short for packet %u",
                   static_cast<uint32_t>(sequenceNumber));
        return false;
    }
    const uint32_t now = _clock->GetTimeInMS();
    if (minElapsedTimeMs > 0 && now - _storedResendTimes[index] < minElapsedTimeMs) {
        Trace::Add(kTraceStream, kTraceRtpRtcp, -1,
                   "Skip getting packet %u, packet recently resent at %u, now %u, "
                   "min_elapsed_time_ms %u.",
                   static_cast<uint32_t>(sequenceNumber), _storedResendTimes[index], now,
                   minElapsedTimeMs);
        *packetLength = 0;
        return true;
    }
    memcpy(packet, _storedPackets[index].data(), length);
    *packetLength = length;
    if (storedTimeMs)
        *storedTimeMs = _storedTimes[index];
    if (type)
        *type = _storedTypes[index];
    return true;
}

bool RTPPacketHistory::GetFECPacket(int32_t sequenceNumber, uint8_t* packet,
                                    uint16_t* packetLength)
{
    CriticalSectionScoped lock(_critsect);
    if (!_store)
        return false;
    const int32_t index = FindSeqNum(_fecSeqNums, _fecLengths, _fecIndex, sequenceNumber);
    if (index < 0) {
        Trace::Add(kTraceStream, kTraceRtpRtcp, -1, "No match for getting FEC seqNum %u",
                   static_cast<uint32_t>(sequenceNumber));
        return false;
    }
    const uint16_t length = _fecLengths[index];
    if (length == 0 || length > _maxPacketLength) {
        Trace::Add(kTraceStream, kTraceRtpRtcp, -1, "No match for getting FEC seqNum %u, len %d",
                   static_cast<uint32_t>(sequenceNumber), length);
        return false;
    }
    if (length > *packetLength) {
        Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Input buffer too short for FEC packet %u",
                   static_cast<uint32_t>(sequenceNumber));
        return false;
    }
    memcpy(packet, _fecPackets[index].data(), length);
    *packetLength = length;
    return true;
}

void RTPPacketHistory::UpdateResendTime(uint16_t sequenceNumber)
{
    CriticalSectionScoped lock(_critsect);
    if (!_store)
        return;
    const int32_t index = FindSeqNum(_storedSeqNums, _storedLengths, _prevIndex, sequenceNumber);
    if (index < 0) {
        Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Failed to update resend time, seq num: %u.",
                   sequenceNumber);
        return;
    }
    _storedResendTimes[index] = _clock->GetTimeInMS();
}

} // namespace ruvedor
