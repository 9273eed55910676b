// One received RTP video packet as the jitter buffer sees it. It never owns
// its payload: at construction the payload points into the caller's packet,
// once stored in a session it points into that frame's buffer.
#pragma once

#include <cstdint>

#include "modules/interface/common_types.h"
#include "modules/interface/module_common_types.h"

namespace ruvedor {

// Which part of a NAL unit (or codec partition) a packet carries.
enum VCMNaluPart : uint32_t {
    kNaluWhole = 1,   // whole NAL units, or a codec without NAL structure
    kNaluFirst = 2,   // starts a NAL unit that continues
    kNaluMiddle = 3,
    kNaluLast = 4     // ends a NAL unit
};

class VCMPacket {
public:
    VCMPacket();
    VCMPacket(const uint8_t* payload, uint32_t payloadSize, const RuveDorRTPHeader& rtpHeader);

    // Maps the header's codec value to a codec and, for codecs with NAL
    // structure, derives naluPart from the first-packet and marker bits.
    void CopyCodecSpecifics(const RTPVideoHeader& header);

    uint8_t payloadType = 0;
    uint32_t timeStamp = 0;
    uint16_t sequenceNumber = 0;
    const uint8_t* payload = nullptr;   // null once its data was dropped
    uint32_t payloadSize = 0;           // 0 once its data was dropped
    bool marker = false;
    FrameType frameType = kFrameEmpty;
    VideoCodecType codec = kVideoCodecNone;
    bool firstPacketOfFrame = false;
    VCMNaluPart naluPart = kNaluWhole;
    uint16_t extPictureId = 0xFFFF;     // 0xFFFF: absent
    uint8_t extTemporalId = 255;        // 255: absent
    RTPVideoHeader videoHeader{};
};

} // namespace ruvedor
