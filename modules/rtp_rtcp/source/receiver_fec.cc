/*
 * Copies the media and FEC blocks of incoming packets into a received list, lets the decoder turn
 * that list into a recovered list, and passes each entry of the latter to the owner once. The two
 * Add methods only check and queue, one for RED packets and one for plain ones; nothing reaches
 * the owner until ProcessReceivedFEC runs. Both refuse packets until a FEC payload type is set.
 * The two lists and the last media SSRC carry over from call to call until Reset.
 */
#include "modules/rtp_rtcp/source/receiver_fec.h"

#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "system_wrappers/interface/trace.h"

#include <cstring>

namespace ruvedor {

ReceiverFEC::ReceiverFEC(int32_t id, RecoveredPacketReceiver* owner)
    : _id(id), _owner(owner), _fec(new ForwardErrorCorrection(id)), _payloadTypeFEC(-1),
      _lastMediaSSRC(0)
{
}

ReceiverFEC::~ReceiverFEC()
{
    // Reset needs the decoder to empty the recovered list, so it runs before the delete.
    Reset();
    delete _fec;
}

void ReceiverFEC::SetPayloadTypeFEC(int8_t payloadType) { _payloadTypeFEC = payloadType; }

// Joins head and body into one new packet and appends it to the received list, which then owns it.
// The sum of the lengths is not checked against the packet buffer here: callers must have bounded
// it by kMaxPacketLength. An empty result queues nothing.
void ReceiverFEC::Queue(uint16_t seq, uint32_t ssrc, bool isFec, const uint8_t* head,
                        int headLength, const uint8_t* body, int bodyLength)
{
    const int length = headLength + bodyLength;
    if (length <= 0)
        return;
    auto* rx = new ForwardErrorCorrection::ReceivedPacket();
    rx->seqNum = seq;
    rx->ssrc = ssrc;
    rx->isFec = isFec;
    rx->pkt = new ForwardErrorCorrection::Packet();
    if (headLength > 0)
        memcpy(rx->pkt->data, head, static_cast<size_t>(headLength));
    if (bodyLength > 0)
        memcpy(rx->pkt->data + headLength, body, static_cast<size_t>(bodyLength));
    rx->pkt->length = static_cast<uint16_t>(length);
    _receivedPacketList.push_back(rx);
}

int32_t ReceiverFEC::AddReceivedFECPacket(const RuveDorRTPHeader* rtpHeader,
                                          const uint8_t* incomingRtpPacket,
                                          uint16_t payloadDataLength, bool& FECpacket)
{
    FECpacket = false;
    if (_payloadTypeFEC == -1 || !rtpHeader || !incomingRtpPacket)
        return -1;
    const int h = rtpHeader->headerLength;
    const int n = payloadDataLength;
    // The RTP header is at least 12 bytes, which the type rewrite and the SSRC read at offset 8
    // rely on. The upper bound covers the copies made here and in Queue.
    if (n < 1 || h < 12 || h + n > ForwardErrorCorrection::kMaxPacketLength)
        return -1;
    const uint8_t* red = incomingRtpPacket + h;
    uint8_t blockType = red[0] & 0x7F;
    int blockStart = 1;   // offset of the block data after the RTP header
    int blockLength = 0;
    bool twoBlocks = false;
    // The top bit announces another block: a four-byte header, then a one-byte final header, so
    // the data starts at offset 5.
    if (red[0] & 0x80) {
        if (n < 5)
            return -1;
        // The offset is 14 bits and the length 10. Bytes 2 and 3 of 0x01 and 0x10 give offset 0
        // (if byte 1 is 0) and length 272, so n must be at least 277.
        const int tsOffset = (red[1] << 6) | (red[2] >> 2);
        if (tsOffset != 0) {
            Trace::Add(kTraceWarning, kTraceRtpRtcp, _id, "Corrupt payload found in %s",
                       "AddReceivedFECPacket");
            return -1;
        }
        blockLength = ((red[2] & 0x03) << 8) | red[3];
        // A top bit here would announce a third block, which is refused. The length test keeps the
        // second block's size from going negative.
        if ((red[4] & 0x80) || blockLength > n - 5)
            return -1;
        if (blockLength > 0) {
            twoBlocks = true;
        } else {
            // An empty first block: the packet is the block behind the final header.
            blockType = red[4] & 0x7F;
            blockStart = 5;
        }
    }
    FECpacket = blockType == static_cast<uint8_t>(_payloadTypeFEC);
    uint8_t header[ForwardErrorCorrection::kMaxPacketLength];
    memcpy(header, incomingRtpPacket, static_cast<size_t>(h));
    // Restores the block's own payload type and keeps the marker bit: 0xFF with block type 96
    // becomes 0xE0.
    header[1] = static_cast<uint8_t>((header[1] & 0x80) | blockType);
    if (twoBlocks) {
        Queue(rtpHeader->sequenceNumber, rtpHeader->ssrc, false, header, h, red + 5, blockLength);
        Queue(rtpHeader->sequenceNumber, rtpHeader->ssrc, true, nullptr, 0, red + 5 + blockLength,
              n - 5 - blockLength);
    } else if (FECpacket) {
        Queue(rtpHeader->sequenceNumber, ModuleRTPUtility::BufferToUWord32(incomingRtpPacket + 8),
              true, nullptr, 0, red + blockStart, n - blockStart);
    } else {
        Queue(rtpHeader->sequenceNumber, rtpHeader->ssrc, false, header, h, red + blockStart,
              n - blockStart);
    }
    return 0;
}

int32_t ReceiverFEC::AddReceivedFECPacket2(const RuveDorRTPHeader* rtpHeader,
                                           const uint8_t* incomingRtpPacket,
                                           uint16_t payloadDataLength)
{
    if (_payloadTypeFEC == -1 || !rtpHeader || !incomingRtpPacket)
        return -1;
    const int h = rtpHeader->headerLength;
    const int n = payloadDataLength;
    if (h < 12 || h + n > ForwardErrorCorrection::kMaxPacketLength)
        return -1;
    // A FEC packet is queued under the SSRC of the media packet before it, or 0 if none came since
    // Reset. It goes in without its RTP header, while media is queued whole.
    if ((incomingRtpPacket[1] & 0x7F) == static_cast<uint8_t>(_payloadTypeFEC)) {
        Queue(rtpHeader->sequenceNumber, _lastMediaSSRC, true, nullptr, 0, incomingRtpPacket + h, n);
    } else {
        _lastMediaSSRC = ModuleRTPUtility::BufferToUWord32(incomingRtpPacket + 8);
        Queue(rtpHeader->sequenceNumber, _lastMediaSSRC, false, incomingRtpPacket, h + n, nullptr, 0);
    }
    return 0;
}

// Delivery also runs when nothing new was received, because a failed delivery ends the call early
// and leaves later entries for the next one.
int32_t ReceiverFEC::ProcessReceivedFEC(const RtpHeaderExtensionMap* extensionMap)
{
    if (!_receivedPacketList.empty())
        _fec->DecodeFEC(_receivedPacketList, _recoveredPacketList);
    // Hand on, in list order, the entries not handed on yet. They are mostly
    // the newest, so the first of them is found by walking back from the end.
    size_t pending = _fec->Undelivered();
    if (pending == 0)
        return 0;
    auto it = _recoveredPacketList.end();
    // With handed-on flags yes, yes, no, yes, no and two pending, the walk stops at the third
    // entry; the loop below then delivers the third and fifth and skips the fourth.
    for (size_t seen = 0; it != _recoveredPacketList.begin() && seen < pending;)
        if (!(*--it)->wasRecovered)
            ++seen;
    for (; it != _recoveredPacketList.end() && pending > 0; ++it) {
        ForwardErrorCorrection::RecoveredPacket* r = *it;
        if (r->wasRecovered)
            continue;
        // Marked before delivery, so a packet that fails to parse or is refused by the owner is
        // not offered again.
        _fec->MarkDelivered(r);
        --pending;
        if (ParseAndReceivePacket(r->pkt, extensionMap) != 0)
            return -1;
    }
    return 0;
}

int ReceiverFEC::ParseAndReceivePacket(const ForwardErrorCorrection::Packet* packet,
                                       const RtpHeaderExtensionMap* extensionMap)
{
    RuveDorRTPHeader header;
    memset(&header, 0, sizeof(header));
    ModuleRTPUtility::RTPHeaderParser parser(packet->data, packet->length);
    if (!parser.Parse(header, extensionMap))
        return -1;
    // The parsed header length must fit in the packet, or the payload length passed on below would
    // wrap around.
    if (packet->length > ForwardErrorCorrection::kMaxPacketLength ||
        packet->length < header.headerLength) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "FEC:packet length:%i,header length:%i",
                   packet->length, header.headerLength);
        return -1;
    }
    if (!_owner)
        return -1;
    if (_owner->ReceiveRecoveredPacketCallback(&header, packet->data + header.headerLength,
                                               static_cast<uint16_t>(packet->length - header.headerLength)) != 0)
        return -1;
    return 0;
}

// Empties both lists, the recovered one through the decoder. The FEC payload type stays, so
// packets can be added again at once.
int32_t ReceiverFEC::Reset()
{
    while (!_receivedPacketList.empty()) {
        ForwardErrorCorrection::ReceivedPacket* p = _receivedPacketList.front();
        _receivedPacketList.pop_front();
        p->pkt->Release();
        delete p;
    }
    _fec->ResetState(_recoveredPacketList);
    _lastMediaSSRC = 0;
    return 0;
}

} // namespace ruvedor
