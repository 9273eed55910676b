#include "modules/video_coding/main/source/packet.h"

namespace ruvedor {

namespace {

// Codec values of the receive path's video header.
enum : uint32_t {
    kHeaderVP8 = 8,
    kHeaderI420 = 12,
    kHeaderH264 = 13,
    kHeaderH264SVC = 14,
    kHeaderH263 = 15,
    kHeaderH2631998 = 18,
    kHeaderAV1 = 19,
    kHeaderJPEG = 20
};

} // namespace

VCMPacket::VCMPacket() = default;

VCMPacket::VCMPacket(const uint8_t* data, uint32_t size, const RuveDorRTPHeader& rtpHeader)
    : payloadType(rtpHeader.payloadType),
      timeStamp(rtpHeader.timestamp),
      sequenceNumber(rtpHeader.sequenceNumber),
      payload(data),
      payloadSize(size),
      marker(rtpHeader.markerBit != 0),
      frameType(rtpHeader.frameType),
      firstPacketOfFrame(rtpHeader.type.Video.isFirstPacket),
      extPictureId(static_cast<uint16_t>(rtpHeader.pictureId)),
      extTemporalId(static_cast<uint8_t>(rtpHeader.temporalId)),
      videoHeader(rtpHeader.type.Video)
{
    CopyCodecSpecifics(videoHeader);
}

void VCMPacket::CopyCodecSpecifics(const RTPVideoHeader& header)
{
    bool nalRule = true;
    switch (header.codec) {
    case kHeaderVP8:
        codec = kVideoCodecVP8;
        break;
    case kHeaderI420:
        codec = kVideoCodecI420;
        nalRule = false;
        break;
    case kHeaderH264:
    case kHeaderH264SVC:
        codec = header.codec == kHeaderH264 ? kVideoCodecH264 : kVideoCodecH264SVC;
        // A parameter set never ends a frame, whatever its marker says.
        if (header.codecHeader.hasParameterSet)
            marker = false;
        break;
    case kHeaderH263:
        codec = kVideoCodecH263Basic;
        break;
    case kHeaderH2631998:
        codec = kVideoCodecH263;
        break;
    case kHeaderAV1:
        codec = kVideoCodecAV1;
        break;
    case kHeaderJPEG:
        codec = kVideoCodecMJPEG;
        break;
    default:
        codec = kVideoCodecNone;
        nalRule = false;
        break;
    }
    if (!nalRule)
        return;
    if (firstPacketOfFrame && marker)
        naluPart = kNaluWhole;
    else if (firstPacketOfFrame)
        naluPart = kNaluFirst;
    else if (marker)
        naluPart = kNaluLast;
    else
        naluPart = kNaluMiddle;
}

} // namespace ruvedor
