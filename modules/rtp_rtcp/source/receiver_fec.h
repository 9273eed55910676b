// Receive side of ULPFEC: unpacks RED, queues media and FEC, delivers
// received and recovered media in sequence order.
#pragma once

#include "modules/interface/module_common_types.h"
#include "modules/rtp_rtcp/source/forward_error_correction.h"
#include "modules/rtp_rtcp/source/rtp_header_extension.h"

#include <cstdint>

namespace ruvedor {

// The video receiver's entry for media coming out of the FEC receiver.
class RecoveredPacketReceiver {
public:
    virtual ~RecoveredPacketReceiver() {}
    virtual int32_t ReceiveRecoveredPacketCallback(RuveDorRTPHeader* rtpHeader,
                                                   const uint8_t* payloadData,
                                                   uint16_t payloadDataLength) = 0;
};

class ReceiverFEC {
public:
    ReceiverFEC(int32_t id, RecoveredPacketReceiver* owner);
    virtual ~ReceiverFEC();

    void SetPayloadTypeFEC(int8_t payloadType);
    // A RED packet: payloadDataLength counts the bytes after the RTP header.
    int32_t AddReceivedFECPacket(const RuveDorRTPHeader* rtpHeader, const uint8_t* incomingRtpPacket,
                                 uint16_t payloadDataLength, bool& FECpacket);
    // A plain ULPFEC packet or a media packet of the protected stream.
    int32_t AddReceivedFECPacket2(const RuveDorRTPHeader* rtpHeader, const uint8_t* incomingRtpPacket,
                                  uint16_t payloadDataLength);
    int32_t ProcessReceivedFEC(const RtpHeaderExtensionMap* extensionMap = nullptr);
    int32_t Reset();

private:
    int ParseAndReceivePacket(const ForwardErrorCorrection::Packet* packet,
                              const RtpHeaderExtensionMap* extensionMap);
    void Queue(uint16_t seq, uint32_t ssrc, bool isFec, const uint8_t* head, int headLength,
               const uint8_t* body, int bodyLength);

    int32_t _id;
    RecoveredPacketReceiver* _owner;
    ForwardErrorCorrection* _fec;
    ForwardErrorCorrection::ReceivedPacketList _receivedPacketList;
    ForwardErrorCorrection::RecoveredPacketList _recoveredPacketList;
    int8_t _payloadTypeFEC;
    uint32_t _lastMediaSSRC;
};

} // namespace ruvedor
