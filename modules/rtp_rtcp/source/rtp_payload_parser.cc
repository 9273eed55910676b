#include "modules/rtp_rtcp/source/rtp_payload_parser.h"

#include "system_wrappers/interface/trace.h"

#include <cstring>

namespace ruvedor {

void RTPVideoHeaderVP9::InitRTPVideoHeaderVP9()
{
    memset(this, 0, sizeof(*this));
    pictureId = -1;
    maxPictureId = 0x7FFF;
    tl0PicIdx = -1;
    temporalIdx = 0xFF;
    spatialIdx = 0xFF;
    gofIdx = 0xFF;
    numSpatialLayers = 1;
    endOfPicture = true;
}

namespace ModuleRTPUtility {

namespace {

bool startCodeAt(const uint8_t* p, int len)
{
    if (len >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1)
        return true;
    return len >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1;
}

bool h264KeyType(uint8_t t) { return t == 5 || t == 7 || t == 8; }
bool h265KeyType(uint8_t t) { return t == 19 || t == 20 || t == 32 || t == 33 || t == 34; }
// Types 0..31 are slice segments (TRAIL, TSA, STSA, RADL, RASL, BLA, IDR, CRA
// and the reserved ones); each begins with first_slice_segment_in_pic_flag.
bool h265SliceType(uint8_t t) { return t <= 31; }

} // namespace

bool H264AnnexBOpensPicture(const uint8_t* data, int length)
{
    if (data == nullptr || !startCodeAt(data, length))
        return false;
    const int nal = data[2] == 1 ? 3 : 4;
    if (length <= nal)
        return false;
    const uint8_t type = data[nal] & 0x1F;
    if (type == 6 || type == 7 || type == 9)
        return true;
    return (type == 1 || type == 5) && length > nal + 1 && (data[nal + 1] & 0x80);
}

RTPPayloadParser::RTPPayloadParser(RtpVideoCodecTypes payloadType, const uint8_t* payloadData,
                                   uint16_t payloadDataLength, int32_t id)
    : _id(id), _dataPtr(payloadData), _dataLength(payloadDataLength), _videoType(payloadType)
{
}

bool RTPPayloadParser::Parse(RTPPayload& parsedPacket) const
{
    switch (_videoType) {
    case kRtpVp8Video:
    case kRtpH264Video:
    case kRtpH264SvcVideo:
    case kRtpH263Video:
    case kRtpH265Video:
    case kRtpVp9Video:
    case kRtpH263_1998Video:
    case kRtpAv1Video:
        break;
    default:
        return false;
    }
    parsedPacket.type = _videoType;
    if (!_dataPtr || _dataLength == 0)
        return false;
    switch (_videoType) {
    case kRtpVp8Video: {
        RTPPayloadVP8& v = parsedPacket.info.VP8;
        v = RTPPayloadVP8{};
        v.pictureID = -1;
        v.tl0PicIdx = -1;
        v.tID = -1;
        return ParseVP8(parsedPacket);
    }
    case kRtpVp9Video:
        return ParseVP9(parsedPacket);
    case kRtpH264Video:
        parsedPacket.info.H264 = RTPPayloadH264{};
        return ParseH264(parsedPacket);
    case kRtpH264SvcVideo:
        parsedPacket.info.SVC = RTPPayloadSVC{};
        return ParseSVC(parsedPacket);
    case kRtpH265Video:
        parsedPacket.info.H264 = RTPPayloadH264{};
        return ParseH265(parsedPacket);
    case kRtpH263_1998Video:
        parsedPacket.info.H264 = RTPPayloadH264{};
        return ParseH263_1998(parsedPacket);
    case kRtpH263Video:
        parsedPacket.info.H264 = RTPPayloadH264{};
        return ParseH263(parsedPacket);
    case kRtpAv1Video:
        parsedPacket.info.H264 = RTPPayloadH264{};
        return ParseAV1(parsedPacket);
    default:
        return false;
    }
}

// ---- H.264 and H.264 SVC -------------------------------------------------

bool RTPPayloadParser::ParseH264(RTPPayload& parsedPacket) const
{
    return ParseH26xCommon(parsedPacket, false);
}

bool RTPPayloadParser::ParseSVC(RTPPayload& parsedPacket) const
{
    return ParseH26xCommon(parsedPacket, true);
}

int RTPPayloadParser::ParseH264Aggregation(RTPPayloadH264& h264, bool& key, int headerBytes,
                                           int unitHeaderBytes) const
{
    const int len = _dataLength;
    if (len < headerBytes)
        return -1;
    int rest = len - headerBytes;
    int pos = headerBytes;
    int units = 0;
    while (rest > 2) {
        if (units == 32)
            return -1;
        const int size = (_dataPtr[pos] << 8) | _dataPtr[pos + 1];
        if (size == 0)
            break;
        const int unitLength = size + unitHeaderBytes;
        if (rest < unitLength)
            return -1;
        const int nal = pos + unitHeaderBytes;
        const uint8_t type = _dataPtr[nal] & 0x1F;
        if (h264KeyType(type))
            key = true;
        if (units == 0) {
            // As for a single unit: an access unit delimiter (MPEG-TS sources) opens the picture too.
            if (type == 6 || type == 7 || type == 9)
                h264.startOfFrame = true;
            else if (type == 1 || type == 5)
                h264.startOfFrame = size >= 2 && (_dataPtr[nal + 1] & 0x80);
        }
        ++units;
        rest -= unitLength;
        pos += unitLength;
    }
    return units == 0 ? -1 : 0;
}

int RTPPayloadParser::ParseH264FU_A(RTPPayloadH264& h264, bool& key, bool svc) const
{
    const uint8_t* d = _dataPtr;
    const int len = _dataLength;
    if (len < 2)
        return -1;
    const uint8_t t = d[1] & 0x1F;
    const bool s = d[1] & 0x80;
    if (h264KeyType(t))
        key = true;
    if (svc && (t == 14 || t == 20)) {
        if (len < 3)
            return -1;
        if (d[2] >= 0xC0)
            key = true;
    }
    if (t == 0) {
        if (!startCodeAt(d + 2, len - 2))
            return -1;
        h264.hasStartCode = true;
        h264.startOfFrame = s;
        key = true;
        return 0;
    }
    if (s) {
        if (t == 6 || t == 7) {
            h264.startOfFrame = true;
        } else if (t == 1 || t == 5) {
            if (len < 3)
                return -1;
            h264.startOfFrame = d[2] & 0x80;
        } else if (svc && t == 20) {
            if (len < 6)
                return -1;
            h264.startOfFrame = d[5] & 0x80;
        }
    }
    Trace::Add(kTraceDebug, kTraceVideoCoding, -1, "ParseH264FU_A %d", t);
    return 0;
}

bool RTPPayloadParser::ParseH26xCommon(RTPPayload& parsedPacket, bool svc) const
{
    RTPPayloadH264& h264 = parsedPacket.info.H264;
    const uint8_t* d = _dataPtr;
    const int len = _dataLength;
    h264.startOfFrame = false;
    h264.hasParameterSet = false;
    h264.hasStartCode = false;
    const uint8_t type = d[0] & 0x1F;
    bool key = false;

    if (type == 0) {
        if (!startCodeAt(d, len))
            return false;
        h264.hasStartCode = true;
        h264.startOfFrame = true;
        parsedPacket.frameType = kIFrame;
        h264.data = d;
        h264.dataLength = _dataLength;
        return true;
    }
    if (type <= 23) {
        switch (type) {
        case 1:
        case 5:
            if (len < 2)
                return false;
            key = type == 5;
            h264.startOfFrame = d[1] & 0x80;
            break;
        case 6:
        case 9:
            h264.startOfFrame = true;
            break;
        case 7:
            key = true;
            h264.startOfFrame = true;
            h264.hasParameterSet = true;
            break;
        case 8:
            key = true;
            h264.hasParameterSet = true;
            break;
        case 13:
        case 15:
            h264.hasParameterSet = true;
            break;
        case 14:
        case 20:
            if (!svc)
                break;
            if (len < (type == 20 ? 5 : 2))
                return false;
            key = d[1] >= 0xC0;
            if (type == 14) {
                h264.hasParameterSet = true;
                h264.startOfFrame = true;
            } else {
                h264.startOfFrame = d[4] & 0x80;
            }
            break;
        default:
            break;
        }
        Trace::Add(kTraceDebug, kTraceVideoCoding, -1, "ParseH264SingleNALU %d", type);
    } else if (type == 24) {
        if (ParseH264Aggregation(h264, key, 1, 2) != 0)
            return false;
    } else if (type == 25) {
        if (len < 3 || ParseH264Aggregation(h264, key, 3, 2) != 0)
            return false;
    } else if (type == 26) {
        if (len < 3 || ParseH264Aggregation(h264, key, 3, 5) != 0)
            return false;
    } else if (type == 27) {
        if (len < 3 || ParseH264Aggregation(h264, key, 3, 6) != 0)
            return false;
    } else if (type == 28) {
        if (ParseH264FU_A(h264, key, svc) != 0)
            return false;
        if (h264.hasStartCode) {
            parsedPacket.frameType = kIFrame;
            h264.data = d;
            h264.dataLength = _dataLength;
            return true;
        }
    } else if (type == 29) {
        if (len < 2)
            return false;
        const uint8_t t = d[1] & 0x1F;
        if (h264KeyType(t))
            key = true;
        if (d[1] & 0x80) {
            if (t == 6 || t == 7) {
                h264.startOfFrame = true;
            } else if (t == 1 || t == 5) {
                if (len < 5)
                    return false;
                h264.startOfFrame = d[4] & 0x80;
            }
        }
    } else {
        return false;
    }
    h264.data = d;
    h264.dataLength = _dataLength;
    parsedPacket.frameType = key ? kIFrame : kPFrame;
    return true;
}

// ---- H.265 ---------------------------------------------------------------

bool RTPPayloadParser::ParseH265(RTPPayload& parsedPacket) const
{
    RTPPayloadH264& h = parsedPacket.info.H264;
    const uint8_t* d = _dataPtr;
    const int len = _dataLength;
    h.startOfFrame = false;
    h.hasParameterSet = false;
    h.hasStartCode = false;
    const uint8_t t = (d[0] >> 1) & 0x3F;
    bool key = false;
    if (t == 49) {
        if (len < 3)
            return false;
        const uint8_t u = d[2] & 0x3F;
        key = h265KeyType(u);
        if (d[2] & 0x80) {
            if (h265SliceType(u)) {
                if (len < 4)
                    return false;
                h.startOfFrame = d[3] & 0x80;
            } else if (u == 32 || u == 35) {
                h.startOfFrame = true;
            }
        }
        Trace::Add(kTraceDebug, kTraceVideoCoding, -1, "ParseH265FU %d", u);
    } else if (t == 48) {
        if (len < 4)
            return false;
        const int size = (d[2] << 8) | d[3];
        if (size + 6 > len)
            return false;
        const uint8_t u = (d[4] >> 1) & 0x3F;
        key = h265KeyType(u);
        if (u == 32 || u == 33 || u == 34)
            h.hasParameterSet = true;
        if (u == 32 || u == 35)
            h.startOfFrame = true;
        else if (h265SliceType(u)) {
            // size + 6 may equal the length: byte 6 can still lie past the end.
            if (len < 7)
                return false;
            h.startOfFrame = d[6] & 0x80;
        }
        Trace::Add(kTraceDebug, kTraceVideoCoding, -1, "ParseH265AP %d", u);
    } else if (t == 0 && (len < 2 || d[1] == 0)) {
        // A start code, not a TRAIL_N header: that has a temporal id + 1 of 1..7.
        if (!startCodeAt(d, len))
            return false;
        h.hasStartCode = true;
        h.startOfFrame = true;
        parsedPacket.frameType = kIFrame;
        h.data = d;
        h.dataLength = _dataLength;
        return true;
    } else {
        key = h265KeyType(t);
        if (t == 32 || t == 33 || t == 34)
            h.hasParameterSet = true;
        if (t == 32 || t == 35) {
            h.startOfFrame = true;
        } else if (h265SliceType(t)) {
            if (len < 3)
                return false;
            h.startOfFrame = d[2] & 0x80;
        }
        Trace::Add(kTraceDebug, kTraceVideoCoding, -1, "ParseH265SingleNALU %d", t);
    }
    h.data = d;
    h.dataLength = _dataLength;
    parsedPacket.frameType = key ? kIFrame : kPFrame;
    return true;
}

// ---- VP8 -----------------------------------------------------------------

bool RTPPayloadParser::ParseVP8(RTPPayload& parsedPacket) const
{
    RTPPayloadVP8& vp8 = parsedPacket.info.VP8;
    const uint8_t* d = _dataPtr;
    int left = _dataLength;
    vp8.nonReferenceFrame = d[0] & 0x20;
    vp8.beginningOfPartition = d[0] & 0x10;
    vp8.partitionID = d[0] & 0x0F;
    if (vp8.partitionID > 8)
        return false;
    const bool x = d[0] & 0x80;
    ++d;
    --left;
    if (x) {
        const int used = ParseVP8Extension(&vp8, d, left);
        if (used < 0)
            return false;
        d += used;
        left -= used;
    }
    if (left <= 0) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id,
                   "Error parsing VP8 payload descriptor; payload too short");
        return false;
    }
    if (!vp8.beginningOfPartition || vp8.partitionID != 0) {
        parsedPacket.frameType = kPFrame;
    } else {
        parsedPacket.frameType = (d[0] & 0x01) ? kPFrame : kIFrame;
        if (parsedPacket.frameType == kIFrame) {
            if (left < 10)
                return false;
            vp8.frameWidth = ((d[7] << 8) | d[6]) & 0x3FFF;
            vp8.frameHeight = ((d[9] << 8) | d[8]) & 0x3FFF;
        }
    }
    vp8.data = d;
    vp8.dataLength = static_cast<uint16_t>(left);
    return true;
}

int RTPPayloadParser::ParseVP8Extension(RTPPayloadVP8* vp8, const uint8_t* dataPtr,
                                        int dataLength) const
{
    if (dataLength <= 0)
        return -1;
    int parsed = 1;
    vp8->hasPictureID = dataPtr[0] & 0x80;
    vp8->hasTl0PicIdx = dataPtr[0] & 0x40;
    vp8->hasTID = dataPtr[0] & 0x20;
    vp8->hasKeyIdx = dataPtr[0] & 0x10;
    if (vp8->hasPictureID) {
        if (parsed >= dataLength)
            return -1;
        if (dataPtr[parsed] & 0x80) {
            if (parsed + 1 >= dataLength)
                return -1;
            vp8->pictureID = ((dataPtr[parsed] & 0x7F) << 8) | dataPtr[parsed + 1];
            parsed += 2;
        } else {
            vp8->pictureID = dataPtr[parsed] & 0x7F;
            parsed += 1;
        }
    }
    if (vp8->hasTl0PicIdx) {
        if (parsed >= dataLength)
            return -1;
        vp8->tl0PicIdx = dataPtr[parsed++];
    }
    if (vp8->hasTID || vp8->hasKeyIdx) {
        if (parsed >= dataLength)
            return -1;
        if (vp8->hasTID) {
            vp8->tID = (dataPtr[parsed] >> 6) & 0x03;
            vp8->layerSync = dataPtr[parsed] & 0x20;
        }
        if (vp8->hasKeyIdx)
            vp8->keyIdx = dataPtr[parsed] & 0x1F;
        ++parsed;
    }
    return parsed;
}

// ---- VP9 -----------------------------------------------------------------

bool RTPPayloadParser::ParseLayerInfoCommon(BitBuffer* parser, RTPVideoHeaderVP9* vp9)
{
    uint32_t t, u, s, d;
    if (!parser->ReadBits(&t, 3) || !parser->ReadBits(&u, 1) || !parser->ReadBits(&s, 3) ||
        !parser->ReadBits(&d, 1))
        return false;
    vp9->temporalIdx = static_cast<uint8_t>(t);
    vp9->temporalUpSwitch = u;
    vp9->spatialIdx = static_cast<uint8_t>(s);
    vp9->interLayerPredicted = d;
    return true;
}

bool RTPPayloadParser::ParseSsData(BitBuffer* parser, RTPVideoHeaderVP9* vp9)
{
    uint32_t ns, y, g;
    if (!parser->ReadBits(&ns, 3) || !parser->ReadBits(&y, 1) || !parser->ReadBits(&g, 1) ||
        !parser->ConsumeBits(3))
        return false;
    vp9->numSpatialLayers = ns + 1;
    vp9->spatialLayerResolutionPresent = y;
    vp9->numFramesInGof = 0;
    if (y) {
        for (size_t i = 0; i < vp9->numSpatialLayers; ++i) {
            if (!parser->ReadUInt16(&vp9->width[i]) || !parser->ReadUInt16(&vp9->height[i]))
                return false;
        }
    }
    if (g) {
        uint8_t ng;
        if (!parser->ReadUInt8(&ng))
            return false;
        for (size_t i = 0; i < ng; ++i) {
            uint32_t tid, up, r;
            if (!parser->ReadBits(&tid, 3) || !parser->ReadBits(&up, 1) ||
                !parser->ReadBits(&r, 2) || !parser->ConsumeBits(2))
                return false;
            vp9->gofTemporalIdx[i] = static_cast<uint8_t>(tid);
            vp9->gofTemporalUpSwitch[i] = up;
            vp9->gofNumRefPics[i] = static_cast<uint8_t>(r);
            for (uint32_t p = 0; p < r; ++p) {
                if (!parser->ReadUInt8(&vp9->gofPidDiff[i][p]))
                    return false;
            }
        }
        vp9->numFramesInGof = ng;
    }
    return true;
}

bool RTPPayloadParser::ParseVP9(RTPPayload& parsedPacket) const
{
    RTPPayloadVP9& out = parsedPacket.info.VP9;
    RTPVideoHeaderVP9& vp9 = out.hdr;
    BitBuffer parser(_dataPtr, _dataLength);
    uint32_t flags;
    if (!parser.ReadBits(&flags, 8))
        return false;
    const bool i = flags & 0x80, p = flags & 0x40, l = flags & 0x20, f = flags & 0x10;
    const bool b = flags & 0x08, e = flags & 0x04, v = flags & 0x02, z = flags & 0x01;
    parsedPacket.frameType = p ? kPFrame : kIFrame;
    vp9.InitRTPVideoHeaderVP9();
    vp9.interPicPredicted = p;
    vp9.flexibleMode = f;
    vp9.beginningOfFrame = b;
    vp9.endOfFrame = e;
    vp9.ssDataAvailable = v;
    vp9.noUpperLayerRef = z;

    if (i) {
        uint32_t m, id;
        if (!parser.ReadBits(&m, 1))
            return false;
        if (!parser.ReadBits(&id, m ? 15 : 7))
            return false;
        vp9.pictureId = static_cast<int16_t>(id);
        vp9.maxPictureId = m ? 0x7FFF : 0x7F;
    }
    if (l) {
        if (!ParseLayerInfoCommon(&parser, &vp9))
            return false;
        if (!f) {
            uint8_t tl0;
            if (!parser.ReadUInt8(&tl0))
                return false;
            vp9.tl0PicIdx = tl0;
        }
    }
    if (p && f) {
        if (vp9.pictureId == -1)
            return false;
        for (;;) {
            uint32_t diff, n;
            if (!parser.ReadBits(&diff, 7) || !parser.ReadBits(&n, 1))
                return false;
            const int idx = vp9.numRefPics;
            vp9.pidDiff[idx] = static_cast<uint8_t>(diff);
            if (static_cast<int>(diff) > vp9.pictureId)
                vp9.refPictureId[idx] =
                    static_cast<int16_t>(vp9.pictureId + vp9.maxPictureId + 1 - static_cast<int>(diff));
            else
                vp9.refPictureId[idx] = static_cast<int16_t>(vp9.pictureId - static_cast<int>(diff));
            ++vp9.numRefPics;
            if (!n)
                break;
            if (vp9.numRefPics == kVp9MaxRefPics)
                return false;
        }
    }
    if (v && !ParseSsData(&parser, &vp9))
        return false;
    out.isFirstPacketInFrame = b && (!l || !vp9.interLayerPredicted);
    const uint64_t remaining = parser.RemainingBitCount() / 8;
    if (remaining == 0)
        return false;
    out.dataLength = static_cast<uint16_t>(remaining);
    out.data = _dataPtr + _dataLength - out.dataLength;
    return true;
}

// ---- AV1, H.263-1998, H.263 ---------------------------------------------

bool RTPPayloadParser::ParseAV1(RTPPayload& parsedPacket) const
{
    RTPPayloadH264& h = parsedPacket.info.H264;
    const uint8_t b0 = _dataPtr[0];
    if ((b0 & 0x30) != 0x10) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1,
                   "ParseAV1 don't support AV1 non-single obu packet %d", b0);
        return false;
    }
    h.startOfFrame = true;
    parsedPacket.frameType = kPFrame;
    if (b0 & 0x08) {
        parsedPacket.frameType = kIFrame;
    } else {
        if (b0 & 0x04)
            parsedPacket.frameType = kIFrame;
        if (b0 & 0x80)
            h.startOfFrame = false;
    }
    h.data = _dataPtr + 1;
    h.dataLength = static_cast<uint16_t>(_dataLength - 1);
    return true;
}

bool RTPPayloadParser::ParseH263_1998(RTPPayload& parsedPacket) const
{
    RTPPayloadH264& h = parsedPacket.info.H264;
    const uint8_t* d = _dataPtr;
    const int len = _dataLength;
    if (len < 2)
        return false;
    if ((d[0] != 0x00 && d[0] != 0x04) || d[1] != 0) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "ParseH263_1998 unsupported header %x%x",
                   d[0], d[1]);
        return false;
    }
    h.data = d + 2;
    h.dataLength = static_cast<uint16_t>(len - 2);
    parsedPacket.frameType = kPFrame;
    if (!(d[0] & 0x04) || len < 3) {
        h.startOfFrame = false;
        return true;
    }
    h.startOfFrame = true;
    if (len >= 8 && (d[2] & 0xFC) == 0x80) {
        bool inter;
        if ((d[4] & 0x1C) == 0x1C) {
            if ((d[4] & 0x03) == 0 && !(d[5] & 0x80))
                inter = (d[5] & 0x70) != 0;
            else
                inter = (d[7] & 0x1C) != 0;
        } else {
            inter = d[4] & 0x02;
        }
        parsedPacket.frameType = inter ? kPFrame : kIFrame;
    }
    return true;
}

bool RTPPayloadParser::ParseH263(RTPPayload& parsedPacket) const
{
    RTPPayloadH264& h = parsedPacket.info.H264;
    const uint8_t* d = _dataPtr;
    const bool modeB = d[0] & 0x80;
    const int headerLength = modeB ? 8 : 4;
    if (_dataLength < headerLength)
        return false;
    h.data = d + headerLength;
    h.dataLength = static_cast<uint16_t>(_dataLength - headerLength);
    const bool inter = modeB ? (d[4] & 0x80) : (d[1] & 0x10);
    parsedPacket.frameType = inter ? kPFrame : kIFrame;
    const uint8_t* m = h.data;
    h.startOfFrame = h.dataLength >= 3 && m[0] == 0 && m[1] == 0 && m[2] >= 0x80 && m[2] <= 0x83;
    return true;
}

} // namespace ModuleRTPUtility
} // namespace ruvedor
