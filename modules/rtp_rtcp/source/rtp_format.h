// Packetizers: one encoded frame in, RTP payloads (payload header + media) out.
#pragma once

#include "modules/interface/module_common_types.h"
#include "modules/rtp_rtcp/source/rtp_payload_parser.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace ruvedor {

// H.264 (RFC 6184): single NAL unit packets and FU-A; no aggregation.
class RtpFormatH264 {
public:
    RtpFormatH264(const uint8_t* payloadData, int maxPayloadLen, uint32_t payloadSize,
                  const RTPFragmentationHeader& fragmentation);
    // Index of the fragment the payload starts in; -1 when nothing is left or
    // a NAL unit cannot be cut at this maximum.
    int NextPacket(uint8_t* buffer, int* bytesToSend, bool* lastPacket);

private:
    const uint8_t* _payloadData;
    int _payloadSize;
    RTPFragmentationHeader _fragmentation;
    int _firstFragment;
    int _fragment;
    int _readPos;
    int _maxPayloadLen;
    int _state;
};

// H.265 (RFC 7798): single NAL unit packets and FUs; no aggregation.
class RtpFormatH265 {
public:
    RtpFormatH265(const uint8_t* payloadData, int maxPayloadLen, uint32_t payloadSize,
                  const RTPFragmentationHeader& fragmentation);
    int NextPacket(uint8_t* buffer, int* bytesToSend, bool* lastPacket);

private:
    const uint8_t* _payloadData;
    int _payloadSize;
    RTPFragmentationHeader _fragmentation;
    int _firstFragment;
    int _fragment;
    int _readPos;
    int _maxPayloadLen;
    int _state;
};

// VP8 with the whole frame as partition 0, cut into near-equal payloads.
class RtpFormatVp8 {
public:
    RtpFormatVp8(const uint8_t* payloadData, uint32_t payloadSize,
                 const RTPVideoHeaderVP8& hdrInfo, int maxPayloadLen);
    int NextPacket(uint8_t* buffer, int* bytesToSend, bool* lastPacket);

    struct InfoStruct {
        int payloadStartPos;
        int size;
        bool firstFragment;
        int partitionIndex;
    };

private:
    int PayloadDescriptorExtraLength() const;
    int PictureIdLength() const;
    bool GeneratePackets();

    const uint8_t* _payloadData;
    int _payloadSize;
    RTPFragmentationHeader _partInfo;
    int _vp8FixedPayloadDescriptorBytes;
    RTPVideoHeaderVP8 _hdrInfo;
    int _maxPayloadLen;
    std::deque<InfoStruct> _packets;
    bool _packetsCalculated;
};

class RtpFormatVp9 {
public:
    struct PacketInfo {
        size_t payloadStartPos;
        size_t size;
        bool layerBegin;
        bool layerEnd;
    };

    RtpFormatVp9(const RTPVideoHeaderVP9& hdr, size_t maxPayloadLength,
                 size_t lastPacketReductionLen);
    size_t SetPayloadData(const uint8_t* payload, size_t payloadSize);
    bool NextPacket(uint8_t* buffer, int* bytesToSend, bool* lastPacket);

private:
    bool WriteHeader(const PacketInfo& info, uint8_t* buffer, size_t* headerLength) const;
    size_t HeaderLength() const;
    size_t SsDataLength() const;

    RTPVideoHeaderVP9 _hdr;
    size_t _maxPayloadLength;
    const uint8_t* _payload;
    size_t _payloadSize;
    size_t _lastPacketReductionLen;
    std::deque<PacketInfo> _packets;
};

// AV1: one OBU (or a piece of one) per payload behind an aggregation byte.
class RtpFormatAv1 {
public:
    RtpFormatAv1(const uint8_t* payloadData, uint32_t payloadSize, FrameType frameType);
    // Payload counter from 0, or -1 (parse failed, no OBU, or all sent).
    int NextPacket(int maxPayloadLen, uint8_t* buffer, int* bytesToSend, bool* lastPacket);

private:
    struct Obu {
        uint8_t header;
        const uint8_t* data;
        int size;
    };
    bool ParseObus();

    const uint8_t* _payloadData;
    uint32_t _payloadSize;
    FrameType _frameType;
    std::vector<Obu> _obus;
    int _obuIndex;
    int _offset;
    int _packetCounter;
    bool _parseOk;
};

// H.263-1998 (RFC 4629) with its two-byte payload header.
class RtpFormatH263_1998 {
public:
    RtpFormatH263_1998(const uint8_t* payloadData, uint32_t payloadSize);
    int NextPacket(int maxPayloadLen, uint8_t* buffer, int* bytesToSend, bool* lastPacket);

private:
    const uint8_t* _payloadData;
    int _payloadSize;
    int _bytesSent;
    int _packetCounter;
};

} // namespace ruvedor
