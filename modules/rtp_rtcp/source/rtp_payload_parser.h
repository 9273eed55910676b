// Video codec headers and the reader of video payload headers.
#pragma once

#include "modules/interface/module_common_types.h"
#include "modules/rtp_rtcp/source/bit_buffer.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"

#include <cstddef>
#include <cstdint>

namespace ruvedor {

namespace ModuleRTPUtility {

// Shared by H.264, H.264 SVC, H.265, H.263, H.263-1998 and AV1.
struct RTPPayloadH264 {
    bool startOfFrame;
    bool hasParameterSet;
    bool hasStartCode;
    const uint8_t* data;
    uint16_t dataLength;
};
typedef RTPPayloadH264 RTPPayloadSVC;

struct RTPPayloadVP8 {
    bool nonReferenceFrame;
    bool beginningOfPartition;
    int partitionID;
    bool hasPictureID;
    bool hasTl0PicIdx;
    bool hasTID;
    bool hasKeyIdx;
    int pictureID;
    int tl0PicIdx;
    int tID;
    bool layerSync;
    int keyIdx;
    int frameWidth;
    int frameHeight;
    const uint8_t* data;
    uint16_t dataLength;
};

struct RTPPayloadVP9 {
    RTPVideoHeaderVP9 hdr;
    bool isFirstPacketInFrame;
    const uint8_t* data;
    uint16_t dataLength;
};

union RTPPayloadUnion {
    RTPPayloadH264 H264;
    RTPPayloadSVC SVC;
    RTPPayloadVP8 VP8;
    RTPPayloadVP9 VP9;
};

enum FrameTypes { kIFrame = 0, kPFrame = 1 };

struct RTPPayload {
    RtpVideoCodecTypes type;
    int frameType;          // 0 key (intra), 1 delta
    RTPPayloadUnion info;
};

// An H.264 byte-stream payload that opens a picture: a start code, then an
// access unit delimiter, SEI, SPS, or a slice whose first macroblock is 0.
// Judged from the bytes alone, so a retransmitted or reordered packet is
// judged as it would have been in order.
bool H264AnnexBOpensPicture(const uint8_t* data, int length);

// Classifies one received video payload; points into it, copies nothing.
class RTPPayloadParser {
public:
    RTPPayloadParser(RtpVideoCodecTypes payloadType, const uint8_t* payloadData,
                     uint16_t payloadDataLength, int32_t id);
    ~RTPPayloadParser() {}

    bool Parse(RTPPayload& parsedPacket) const;

private:
    bool ParseVP8(RTPPayload& parsedPacket) const;
    int ParseVP8Extension(RTPPayloadVP8* vp8, const uint8_t* dataPtr, int dataLength) const;
    bool ParseVP9(RTPPayload& parsedPacket) const;
    static bool ParseLayerInfoCommon(BitBuffer* parser, RTPVideoHeaderVP9* vp9);
    static bool ParseSsData(BitBuffer* parser, RTPVideoHeaderVP9* vp9);
    bool ParseH264(RTPPayload& parsedPacket) const;
    bool ParseSVC(RTPPayload& parsedPacket) const;
    bool ParseH26xCommon(RTPPayload& parsedPacket, bool svc) const;
    bool ParseH265(RTPPayload& parsedPacket) const;
    bool ParseH263_1998(RTPPayload& parsedPacket) const;
    bool ParseH263(RTPPayload& parsedPacket) const;
    bool ParseAV1(RTPPayload& parsedPacket) const;

    // Aggregation walk shared by STAP-A, STAP-B, MTAP16 and MTAP24.
    int ParseH264Aggregation(RTPPayloadH264& h264, bool& key, int headerBytes,
                             int unitHeaderBytes) const;
    int ParseH264FU_A(RTPPayloadH264& h264, bool& key, bool svc) const;

    int32_t _id;
    const uint8_t* _dataPtr;
    uint16_t _dataLength;
    RtpVideoCodecTypes _videoType;
};

} // namespace ModuleRTPUtility
} // namespace ruvedor
