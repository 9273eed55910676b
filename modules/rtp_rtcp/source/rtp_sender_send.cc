// Send path of RTPSender: history, pacing, NACK answers and RTX.
#include "modules/rtp_rtcp/source/rtp_sender.h"

#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/datagram_receive_time.h"
#include "system_wrappers/interface/trace.h"

#include <cstring>

namespace ruvedor {

using namespace ModuleRTPUtility;

// Sends under the transport's own lock, so the send lock need not be held during a slow call.
// Returns -1 when no transport is set.
int32_t RTPSender::CallTransport(const uint8_t* data, uint32_t length, uint16_t layerWord)
{
    CriticalSectionScoped lock(_transportCritsect);
    if (!_transport)
        return -1;
    // A packet sent while a received one is handled (a resend asked for) is
    // not that datagram: a receiver the transport hands it to stamps its own.
    const ScopedDatagramReceiveTime outgoing(0);
    return _transport->SendPacket(_id, data, static_cast<int>(length), layerWord, 0);
}

// Bypasses history, pacing and the counters, for data that must not be resent or counted as media.
int32_t RTPSender::SendRawPacket(const uint8_t* data, uint32_t length)
{
    if (!data || length == 0 || length > kRtpMaxPacketBuffer)
        return -1;
    return CallTransport(data, length, 0);
}

// The header size is subtracted to keep payload totals apart from packet totals. The comparison
// comes first so that a short send cannot wrap the unsigned subtraction.
void RTPSender::CountSent(int32_t bytesSent, uint16_t headerLength)
{
    CriticalSectionScoped lock(_sendCritsect);
    _bitrateSent.Update(bytesSent);
    _packetsSent++;
    _totalPacketsSent++;
    if (bytesSent > headerLength) {
        _payloadBytesSent += static_cast<uint32_t>(bytesSent - headerLength);
        _totalPayloadBytesSent += bytesSent - headerLength;
    }
}

// Stores the packet before sending it. That order matters with smoothing on: the bucket is given
// the sequence number and length but no data, and SendBucketPackets fetches the packet from the
// history later. A return of 0 then means queued, not sent, and counting waits for the real send.
int32_t RTPSender::SendToNetwork(uint8_t* buffer, uint16_t payloadLength, uint16_t rtpHeaderLength,
                                 StorageType storage, uint16_t layerWord)
{
    const uint32_t length = static_cast<uint32_t>(payloadLength) + rtpHeaderLength;
    if (length > kRtpMaxPacketBuffer)
        return -1;
    if (_packetHistory.PutRTPPacket(buffer, static_cast<uint16_t>(length), MaxPayloadLength(),
                                    storage) != 0)
        return -1;
    if (TransmissionSmoothingStatus()) {
        _sendBucket.Fill(BufferToUWord16(buffer + 2), length, false,
                         storage == kFecPacket ? kBucketFec : kBucketMedia);
        return 0;
    }
    const int32_t bytesSent = CallTransport(buffer, length, layerWord);
    if (bytesSent < 1)
        return -1;
    CountSent(bytesSent, rtpHeaderLength);
    return 0;
}

// Sends bytes that are already in the caller's buffer, without storing them. For an RTX packet the
// header length is that of the packet before wrapping, so the two added bytes count as payload.
int32_t RTPSender::ReSendToNetwork(const uint8_t* packet, uint32_t length,
                                   const RuveDorRTPHeader& rtpHeader)
{
    const int32_t bytesSent = CallTransport(packet, length, 0);
    if (bytesSent < 1)
        return -1;
    CountSent(bytesSent, rtpHeader.headerLength);
    return bytesSent;
}

void RTPSender::ProcessSendToNetwork()
{
    uint32_t elapsed = 0;
    uint16_t target = 0;
    // Most modules do not smooth: no lock taken on each Process tick.
    if (!_transmissionSmoothing)
        return;
    {
        CriticalSectionScoped lock(_sendCritsect);
        // Checked again because smoothing may have been switched off between the first test and
        // taking the lock.
        if (!_transmissionSmoothing)
            return;
        const uint32_t now = _clock->GetTimeInMS();
        // Unsigned arithmetic keeps the interval right across a clock wrap.
        elapsed = now - _timeLastSendToNetworkUpdate;
        _timeLastSendToNetworkUpdate = now;
        target = _targetSendBitrate;
    }
    // The send lock is free from here on: a slow transport never blocks encoders.
    _sendBucket.UpdateBytesPerInterval(elapsed, target);
    SendBucketPackets();
}

// Drains the bucket until it is empty or its budget holds the next packet back. Entries whose
// packet cannot be fetched or parsed are dropped and the loop goes on with the next one.
void RTPSender::SendBucketPackets()
{
    while (!_sendBucket.Empty()) {
        bool retransmission = false;
        uint16_t kind = 0;
        const int32_t seq = _sendBucket.GetNextPacket(&retransmission, &kind);
        if (seq < 0)
            break;
        // The two spare bytes are for the sequence number that WrapRtx may insert.
        uint8_t buffer[kRtpMaxPacketBuffer + 2];
        if (kind == kBucketFec) {
            uint16_t length = kRtpMaxPacketBuffer;
            if (!_packetHistory.GetFECPacket(seq, buffer, &length))
                continue;
            RuveDorRTPHeader header = {};
            if (!RTPHeaderParser(buffer, length).Parse(header))
                continue;
            bool rtx;
            {
                CriticalSectionScoped lock(_sendCritsect);
                rtx = _RTX;
            }
            if (rtx && !WrapRtx(buffer, &length, header, true))
                continue;
            ReSendToNetwork(buffer, length, header);
            continue;
        }
        uint16_t length = kRtpMaxPacketBuffer;
        // The resend interval is passed as 0 here because ReSendPacket already applied it when the
        // packet was queued.
        uint32_t storedTime = 0;
        StorageType type = kDontStore;
        if (!_packetHistory.GetRTPPacket(seq, 0, buffer, &length, &storedTime, &type) || length == 0)
            continue;   // gone from the history
        RuveDorRTPHeader header = {};
        if (!RTPHeaderParser(buffer, length).Parse(header))
            continue;
        // Time spent waiting in the bucket is reported to the receiver. storedTime dates from when
        // the packet entered the history, so a packet held for 20 ms carries an offset of 1800
        // ticks.
        UpdateTransmissionTimeOffset(buffer, length, header,
                                     static_cast<int64_t>(_clock->GetTimeInMS() - storedTime));
        if (retransmission)
            SendFetchedPacket(buffer, length, kind == kBucketResendRecorded);
        else
            ReSendToNetwork(buffer, length, header);
    }
}

// Turns a stored packet into an RTX packet in place, growing it by two bytes. The buffer must have
// room for kRtpMaxPacketBuffer + 2. The checks come before the first write, so on false the packet
// is unchanged. FEC packets use a sequence counter and SSRC of their own.
bool RTPSender::WrapRtx(uint8_t* buffer, uint16_t* length, const RuveDorRTPHeader& header, bool fec)
{
    CriticalSectionScoped lock(_sendCritsect);
    auto it = _rtxPayloadTypes.find(static_cast<int8_t>(header.payloadType));
    if (it == _rtxPayloadTypes.end()) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id,
                   "failed to resend packet: missing rtx payload type for %d", header.payloadType);
        return false;
    }
    const uint16_t headerLength = header.headerLength;
    if (headerLength > *length || *length + 2 > kRtpMaxPacketBuffer + 2)
        return false;
    // Original sequence number goes in front of the payload.
    memmove(buffer + headerLength + 2, buffer + headerLength, *length - headerLength);
    AssignUWord16ToBuffer(buffer + headerLength, header.sequenceNumber);
    // The marker is carried over while the payload type changes: type 97 with the marker set
    // becomes 0xE1.
    buffer[1] = static_cast<uint8_t>((it->second & 0x7F) | (header.markerBit ? 0x80 : 0));
    if (fec) {
        AssignUWord16ToBuffer(buffer + 2, _sequenceNumberRtxFec++);
        AssignUWord32ToBuffer(buffer + 8, _ssrcRtxFec);
    } else {
        AssignUWord16ToBuffer(buffer + 2, _sequenceNumberRtx++);
        AssignUWord32ToBuffer(buffer + 8, _ssrcRtx);
    }
    *length = static_cast<uint16_t>(*length + 2);
    Trace::Add(kTraceStream, kTraceRtpRtcp, _id, "Resent rtp packet seqno %d, length %d",
               header.sequenceNumber, *length);
    return true;
}

// Returns 0 for a packet that cannot be parsed or has no RTX mapping, and -1 when the transport
// refuses it. OnReceivedNACK depends on the difference: 0 lets it go on with the next number, -1
// ends the whole answer.
int32_t RTPSender::SendFetchedPacket(uint8_t* buffer, uint16_t length, bool recordResendTime)
{
    RuveDorRTPHeader header = {};
    if (!RTPHeaderParser(buffer, length).Parse(header))
        return 0;
    // The history is keyed by the number the packet was first sent with, not by the one WrapRtx
    // writes into the buffer.
    const uint16_t storedSeq = header.sequenceNumber;
    bool rtx;
    {
        CriticalSectionScoped lock(_sendCritsect);
        rtx = _RTX;
    }
    if (rtx && !WrapRtx(buffer, &length, header, false))
        return 0;
    const int32_t bytesSent = ReSendToNetwork(buffer, length, header);
    if (bytesSent < 1) {
        Trace::Add(kTraceWarning, kTraceRtpRtcp, _id, "Transport failed to resend packet_id %u",
                   storedSeq);
        return -1;
    }
    Trace::Add(kTraceStream, kTraceRtpRtcp, _id, "rtp resend seqno %d, length %d", storedSeq,
               length);
    if (recordResendTime)
        _packetHistory.UpdateResendTime(storedSeq);
    return bytesSent;
}

// Returns the bytes sent, or the stored length if the packet was merely queued for pacing. A
// packet that is missing, was stored as not to be retransmitted, or is held back by minResendTime
// gives 0, which is not an error.
int32_t RTPSender::ReSendPacket(int32_t sequenceNumber, uint32_t minResendTime,
                                bool recordResendTime)
{
    uint8_t buffer[kRtpMaxPacketBuffer + 2];
    uint16_t length = kRtpMaxPacketBuffer;
    uint32_t storedTime = 0;
    StorageType type = kDontStore;
    if (!_packetHistory.GetRTPPacket(sequenceNumber, minResendTime, buffer, &length, &storedTime,
                                     &type))
        return 0;
    if (length == 0 || type == kDontRetransmit)
        return 0;
    if (TransmissionSmoothingStatus()) {
        // The kind remembers whether the resend time is to be recorded, since that can happen only
        // once the bucket has really sent the packet.
        _sendBucket.Fill(BufferToUWord16(buffer + 2), length, true,
                         recordResendTime ? kBucketResendRecorded : kBucketMedia);
        return length;
    }
    return SendFetchedPacket(buffer, length, recordResendTime);
}

// Returns 0 after sending directly, but the queued byte count with smoothing on, so test for a
// negative value to detect failure.
int32_t RTPSender::ReSendLastFecPacket(int32_t sequenceNumber, uint32_t copies)
{
    if (copies == 0)
        return 0;
    uint8_t buffer[kRtpMaxPacketBuffer + 2];
    uint16_t length = kRtpMaxPacketBuffer;
    if (!_packetHistory.GetFECPacket(sequenceNumber, buffer, &length))
        return 0;
    if (TransmissionSmoothingStatus()) {
        for (uint32_t i = 0; i < copies; ++i)
            _sendBucket.Fill(BufferToUWord16(buffer + 2), length, false, kBucketFec);
        return static_cast<int32_t>(copies * length);
    }
    RuveDorRTPHeader header = {};
    if (!RTPHeaderParser(buffer, length).Parse(header))
        return 0;
    bool rtx;
    {
        CriticalSectionScoped lock(_sendCritsect);
        rtx = _RTX;
    }
    if (rtx && !WrapRtx(buffer, &length, header, true))
        return -1;
    for (uint32_t i = 0; i < copies; ++i) {
        // WrapRtx numbered the first copy. Later ones get fresh RTX numbers, as a receiver would
        // otherwise drop them as repeats. Without RTX the copies are identical.
        if (i > 0 && rtx) {
            CriticalSectionScoped lock(_sendCritsect);
            AssignUWord16ToBuffer(buffer + 2, _sequenceNumberRtxFec++);
        }
        if (ReSendToNetwork(buffer, length, header) < 1) {
            Trace::Add(kTraceWarning, kTraceRtpRtcp, _id, "Transport failed to resend fec packet");
            return -1;
        }
    }
    return 0;
}

namespace {

// Picks how often a lost packet is repeated; the tests run from the strongest answer down, so the
// first match wins. An RTT of 120 with 76 percent loss misses the first test and gives 4; an RTT
// of 50 with 90 percent loss gives 3.
int NackCopies(uint16_t rtt, uint16_t loss)
{
    if (rtt >= 150 && loss > 79)
        return 6;
    if ((rtt >= 100 && loss > 74) || (rtt >= 200 && loss > 69))
        return 4;
    if (loss > 69 || (rtt >= 200 && loss > 64))
        return 3;
    if (loss > 49 || (rtt >= 200 && loss > 29))
        return 2;
    return 1;
}

} // namespace

// Answers a NACK within two limits: the measured resend rate must be below half the target before
// starting, and the bytes sent here must stay near what the target allows in one round trip.
void RTPSender::OnReceivedNACK(uint16_t nackSequenceNumbersLength,
                               const uint16_t* nackSequenceNumbers, uint16_t avgRTT,
                               uint16_t lossPercent)
{
    uint16_t target;
    {
        CriticalSectionScoped lock(_sendCritsect);
        target = _targetSendBitrate;
        if (target != 0 && _minSendBitrate != _maxSendBitrate) {
            // Resends may use up to half of the target (35 % with FEC).
            const uint32_t limit = 500;
            // The target is in kbit/s and the measured rate in bit/s, so 500 * target is half of
            // it: 1000 gives 500000.
            if (_nackBitrate.BitrateLast() >= limit * target) {
                Trace::Add(kTraceStream, kTraceRtpRtcp, _id,
                           "NACK bitrate reached. Skip sending NACK response. Target %d", target);
                return;
            }
        }
    }
    if (!nackSequenceNumbers)
        return;
    const int copies = NackCopies(avgRTT, lossPercent);
    // Requests for the same packet that arrive within about one round trip are held off: an RTT of
    // 80 waits 85 ms, and anything above 200 waits 200 ms.
    const uint32_t minInterval = avgRTT <= 200 ? avgRTT + 5u : 200u;
    // kbit/s times ms gives bits, and the shift turns them into bytes: 800 at an RTT of 100 allows
    // 10000. The floor of 30 ms leaves a usable budget on very short paths. The product of two
    // 16-bit values still fits in 32 bits.
    const uint32_t byteBudget = (static_cast<uint32_t>(target) * (avgRTT > 30 ? avgRTT : 30)) >> 3;
    uint32_t bytesReSent = 0;
    uint32_t packetsReSent = 0;
    for (uint16_t i = 0; i < nackSequenceNumbersLength; ++i) {
        int32_t sum = 0;
        bool failed = false;
        for (int c = 0; c < copies; ++c) {
            // The resend time is recorded with the last copy, so that the earlier copies do not
            // make minInterval block the ones that follow.
            const int32_t r = ReSendPacket(nackSequenceNumbers[i], minInterval, c == copies - 1);
            if (r < 0) {
                failed = true;
                break;
            }
            sum += r;
        }
        if (failed) {
            Trace::Add(kTraceWarning, kTraceRtpRtcp, _id,
                       "Failed resending RTP packet %d, Discard rest of packets",
                       nackSequenceNumbers[i]);
            break;
        }
        if (sum > 0) {
            bytesReSent += static_cast<uint32_t>(sum);
            packetsReSent += static_cast<uint32_t>(copies);
            // Tested after sending, so the budget may be exceeded by the copies of one packet.
            // With no RTT or no target there is no limit.
            if (avgRTT != 0 && target != 0 && bytesReSent > byteBudget) {
                const int left = nackSequenceNumbersLength - i - 1;
                if (left > 0)
                    Trace::Add(kTraceWarning, kTraceRtpRtcp, _id,
                               "Failed to resend %d NACK packet due to bandwidth limit", left);
                break;
            }
        }
    }
    if (bytesReSent > 0) {
        CriticalSectionScoped lock(_sendCritsect);
        _nackBitrate.Update(static_cast<int32_t>(bytesReSent), static_cast<int32_t>(packetsReSent));
    }
}

} // namespace ruvedor
