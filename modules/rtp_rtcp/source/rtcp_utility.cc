#include "modules/rtp_rtcp/source/rtcp_utility.h"

#include "modules/rtp_rtcp/source/rtp_utility.h"

#include <cstddef>
#include <cstring>

namespace ruvedor {
namespace RTCPUtility {

using ModuleRTPUtility::BufferToUWord16;
using ModuleRTPUtility::BufferToUWord24;
using ModuleRTPUtility::BufferToUWord32;

RTCPParserV2::RTCPParserV2(const uint8_t* rtcpData, uint32_t rtcpDataLength,
                           bool rtcpReducedSizeEnable)
    : _ptrRTCPDataBegin(rtcpData),
      _RTCPReducedSizeEnable(rtcpReducedSizeEnable),
      _ptrRTCPDataEnd(rtcpData ? rtcpData + rtcpDataLength : nullptr),
      _ptrRTCPData(rtcpData)
{
    if (!rtcpData || rtcpDataLength < 4)
        return;
    CommonHeader header;
    if (!ParseCommonHeader(header))
        return;
    if (header.PT == 200 || header.PT == 201 || _RTCPReducedSizeEnable)
        _validPacket = true;
}

int32_t RTCPParserV2::LengthLeft() const
{
    return _ptrRTCPData ? static_cast<int32_t>(_ptrRTCPDataEnd - _ptrRTCPData) : 0;
}

RTCPPacketTypes RTCPParserV2::Begin()
{
    _ptrRTCPData = _ptrRTCPDataBegin;
    _state = State_TopLevel;
    return Iterate();
}

RTCPPacketTypes RTCPParserV2::Iterate()
{
    _packetType = kRtcpNotValidCode;
    if (!_validPacket)
        return _packetType;
    bool ok = true;
    switch (_state) {
    case State_TopLevel:
        IterateTopLevel();
        return _packetType;
    case State_ReportBlockItem: ok = ParseReportBlockItem(); break;
    case State_SDESChunk: ok = ParseSDESChunk(); break;
    case State_ExtendedJitterItem: ok = ParseIJItem(); break;
    case State_RTPFB_NACKItem: ok = ParseNACKItem(); break;
    case State_RTPFB_TMMBRItem: ok = ParseTMMBItem(false); break;
    case State_RTPFB_TMMBNItem: ok = ParseTMMBItem(true); break;
    case State_PSFB_SLIItem: ok = ParseSLIItem(); break;
    case State_PSFB_FIRItem: ok = ParseFIRItem(); break;
    case State_PSFB_AppItem: ok = ParsePsfbAppItem(); break;
    case State_PSFB_REMBItem: ok = ParsePsfbREMBItem(); break;
    case State_AppItem: ok = ParseAPPItem(); break;
    default: ok = false; break;
    }
    if (!ok) {
        EndCurrentBlock();
        IterateTopLevel();
    }
    return _packetType;
}

void RTCPParserV2::EndCurrentBlock()
{
    _ptrRTCPData = _ptrRTCPBlockEnd;
    _state = State_TopLevel;
}

bool RTCPParserV2::ParseCommonHeader(CommonHeader& header) const
{
    if (_ptrRTCPDataEnd - _ptrRTCPData < 4)
        return false;
    const uint8_t* p = _ptrRTCPData;
    header.V = p[0] >> 6;
    header.P = (p[0] & 0x20) != 0;
    header.IC = p[0] & 0x1F;
    header.PT = p[1];
    header.LengthInOctets = ((BufferToUWord16(p + 2) * 4u) + 4u) & 0xFFFF;
    return header.V == 2 && header.LengthInOctets != 0;
}

void RTCPParserV2::IterateTopLevel()
{
    _state = State_TopLevel;
    _packetType = kRtcpNotValidCode;
    for (;;) {
        CommonHeader header;
        if (_ptrRTCPDataEnd - _ptrRTCPData < 4)
            return;
        if (!ParseCommonHeader(header) ||
            static_cast<ptrdiff_t>(header.LengthInOctets) > _ptrRTCPDataEnd - _ptrRTCPData) {
            _ptrRTCPData = _ptrRTCPDataEnd;   // the rest cannot be trusted
            return;
        }
        _ptrRTCPBlockEnd = _ptrRTCPData + header.LengthInOctets;
        const ptrdiff_t length = header.LengthInOctets;
        switch (header.PT) {
        case 195:
            _numberOfBlocks = header.IC;
            _ptrRTCPData += 4;
            _packetType = kRtcpExtendedIjCode;
            _state = State_ExtendedJitterItem;
            return;
        case 200:
            if (length < 28) {
                _ptrRTCPData = _ptrRTCPDataEnd;
                return;
            }
            _numberOfBlocks = header.IC;
            ParseSR();
            return;
        case 201:
            if (length < 8) {
                _ptrRTCPData = _ptrRTCPDataEnd;
                return;
            }
            _numberOfBlocks = header.IC;
            ParseRR();
            return;
        case 202:
            if (length >= 8) {
                _numberOfBlocks = header.IC;
                _ptrRTCPData += 4;
                _packetType = kRtcpSdesCode;
                _state = State_SDESChunk;
                return;
            }
            break;
        case 203:
            if (length >= 8 && header.IC >= 1) {
                _packet.BYE.SenderSSRC = BufferToUWord32(_ptrRTCPData + 4);
                _packetType = kRtcpByeCode;
                EndCurrentBlock();   // further SSRCs are not handed out
                return;
            }
            break;
        case 204:
            if (length >= 12 && ParseAPP(header))
                return;
            break;
        case 205:
        case 206:
            if (length >= 12 && ParseFBCommon(header))
                return;
            break;
        case 207:
            if (length >= 8 && ParseXR())
                return;
            break;
        default:
            break;
        }
        // Skip this packet.
        _ptrRTCPData = _ptrRTCPBlockEnd;
    }
}

bool RTCPParserV2::ParseSR()
{
    const uint8_t* p = _ptrRTCPData + 4;
    _packet.SR.SenderSSRC = BufferToUWord32(p);
    _packet.SR.NTPMostSignificant = BufferToUWord32(p + 4);
    _packet.SR.NTPLeastSignificant = BufferToUWord32(p + 8);
    _packet.SR.RTPTimestamp = BufferToUWord32(p + 12);
    _packet.SR.SenderPacketCount = BufferToUWord32(p + 16);
    _packet.SR.SenderOctetCount = BufferToUWord32(p + 20);
    _packet.SR.NumberOfReportBlocks = _numberOfBlocks;
    _ptrRTCPData += 28;
    _packetType = kRtcpSrCode;
    if (_numberOfBlocks != 0)
        _state = State_ReportBlockItem;
    else
        EndCurrentBlock();
    return true;
}

bool RTCPParserV2::ParseRR()
{
    _packet.RR.SenderSSRC = BufferToUWord32(_ptrRTCPData + 4);
    _packet.RR.NumberOfReportBlocks = _numberOfBlocks;
    _ptrRTCPData += 8;
    _packetType = kRtcpRrCode;
    _state = State_ReportBlockItem;
    return true;
}

bool RTCPParserV2::ParseReportBlockItem()
{
    if (_ptrRTCPBlockEnd - _ptrRTCPData < 24 || _numberOfBlocks == 0)
        return false;
    const uint8_t* p = _ptrRTCPData;
    _packet.ReportBlockItem.SSRC = BufferToUWord32(p);
    _packet.ReportBlockItem.FractionLost = p[4];
    _packet.ReportBlockItem.CumulativeNumOfPacketsLost = BufferToUWord24(p + 5);
    _packet.ReportBlockItem.ExtendedHighestSequenceNumber = BufferToUWord32(p + 8);
    _packet.ReportBlockItem.Jitter = BufferToUWord32(p + 12);
    _packet.ReportBlockItem.LastSR = BufferToUWord32(p + 16);
    _packet.ReportBlockItem.DelayLastSR = BufferToUWord32(p + 20);
    _ptrRTCPData += 24;
    _numberOfBlocks--;
    _packetType = kRtcpReportBlockItemCode;
    return true;
}

bool RTCPParserV2::ParseSDESChunk()
{
    while (_numberOfBlocks > 0) {
        _numberOfBlocks--;
        if (_ptrRTCPBlockEnd - _ptrRTCPData < 4)
            return false;
        const uint8_t* const chunkStart = _ptrRTCPData;
        _packet.CName.SenderSSRC = BufferToUWord32(_ptrRTCPData);
        _packet.CName.CName[0] = 0;
        _packet.CName.NameLength = 0;
        _ptrRTCPData += 4;
        bool found = false;
        for (;;) {
            if (_ptrRTCPBlockEnd - _ptrRTCPData < 1)
                return false;
            const uint8_t itemType = *_ptrRTCPData;
            if (itemType == 0) {
                _ptrRTCPData++;
                // Skip the padding to the chunk's next 32-bit boundary.
                const ptrdiff_t used = _ptrRTCPData - chunkStart;
                const ptrdiff_t pad = (4 - used % 4) % 4;
                if (_ptrRTCPBlockEnd - _ptrRTCPData < pad)
                    _ptrRTCPData = _ptrRTCPBlockEnd;
                else
                    _ptrRTCPData += pad;
                break;
            }
            if (_ptrRTCPBlockEnd - _ptrRTCPData < 2)
                return false;
            const uint8_t itemLength = _ptrRTCPData[1];
            // An item reaching the packet end leaves no room for the list end.
            if (_ptrRTCPBlockEnd - _ptrRTCPData <= 2 + itemLength)
                return false;
            const uint8_t* text = _ptrRTCPData + 2;
            if (itemType == 1) {
                for (int i = 0; i < itemLength; ++i) {
                    const uint8_t c = text[i];
                    if (c < 0x20 || c > 0x7B || c == '%' || c == '\\')
                        return false;
                }
                memcpy(_packet.CName.CName, text, itemLength);
                _packet.CName.CName[itemLength] = 0;
                found = true;
            } else if (itemType == 2) {
                memcpy(_packet.CName.Name, text, itemLength);
                _packet.CName.NameLength = itemLength;
                found = true;
            }
            _ptrRTCPData += 2 + itemLength;
        }
        if (found) {
            _packetType = kRtcpSdesChunkCode;
            return true;
        }
    }
    return false;
}

bool RTCPParserV2::ParseIJItem()
{
    if (_ptrRTCPBlockEnd - _ptrRTCPData < 4 || _numberOfBlocks == 0)
        return false;
    _packet.ExtendedJitterReportItem.Jitter = BufferToUWord32(_ptrRTCPData);
    _ptrRTCPData += 4;
    _numberOfBlocks--;
    _packetType = kRtcpExtendedIjItemCode;
    return true;
}

bool RTCPParserV2::ParseFBCommon(const CommonHeader& header)
{
    struct Format {
        uint8_t pt, fmt;
        RTCPPacketTypes type;
        ParseState next;   // State_TopLevel: nothing follows in this packet
    };
    static const Format kFormats[] = {
        {205, 1, kRtcpRtpfbNackCode, State_RTPFB_NACKItem},
        {205, 3, kRtcpRtpfbTmmbrCode, State_RTPFB_TMMBRItem},
        {205, 4, kRtcpRtpfbTmmbnCode, State_RTPFB_TMMBNItem},
        {205, 5, kRtcpRtpfbSrReqCode, State_TopLevel},
        {206, 1, kRtcpPsfbPliCode, State_TopLevel},
        {206, 2, kRtcpPsfbSliCode, State_PSFB_SLIItem},
        {206, 3, kRtcpPsfbRpsiCode, State_PSFB_RPSIItem},
        {206, 4, kRtcpPsfbFirCode, State_PSFB_FIRItem},
        {206, 15, kRtcpPsfbAppCode, State_PSFB_AppItem},
    };
    const Format* format = nullptr;
    for (const auto& f : kFormats)
        if (f.pt == header.PT && f.fmt == header.IC)
            format = &f;
    if (!format)
        return false;
    // Every feedback record starts with the sender and media SSRCs.
    _packet.NACK.SenderSSRC = BufferToUWord32(_ptrRTCPData + 4);
    _packet.NACK.MediaSSRC = BufferToUWord32(_ptrRTCPData + 8);
    _ptrRTCPData += 12;
    if (format->next == State_PSFB_RPSIItem)
        return ParseRPSIItem();
    _packetType = format->type;
    if (format->next == State_TopLevel)
        EndCurrentBlock();   // PLI and SR request: the rest of the packet is not read
    else
        _state = format->next;
    return true;
}

bool RTCPParserV2::ParseRPSIItem()
{
    const ptrdiff_t length = _ptrRTCPBlockEnd - _ptrRTCPData;
    if (length < 4 || length > 32)
        return false;
    const uint8_t paddingBits = _ptrRTCPData[0];
    _packet.RPSI.PayloadType = _ptrRTCPData[1];
    const ptrdiff_t bits = (length - 2) * 8 - paddingBits;
    if (bits < 0)
        return false;
    memcpy(_packet.RPSI.NativeBitString, _ptrRTCPData + 2, static_cast<size_t>(length - 2));
    _packet.RPSI.NumberOfValidBits = static_cast<uint16_t>(bits);
    _packetType = kRtcpPsfbRpsiCode;
    EndCurrentBlock();
    return true;
}

bool RTCPParserV2::ParseNACKItem()
{
    if (_ptrRTCPBlockEnd - _ptrRTCPData < 4)
        return false;
    _packet.NACKItem.PacketID = BufferToUWord16(_ptrRTCPData);
    _packet.NACKItem.BitMask = BufferToUWord16(_ptrRTCPData + 2);
    _ptrRTCPData += 4;
    _packetType = kRtcpRtpfbNackItemCode;
    return true;
}

bool RTCPParserV2::ParseTMMBItem(bool tmmbn)
{
    if (_ptrRTCPBlockEnd - _ptrRTCPData < 8)
        return false;
    const uint8_t* p = _ptrRTCPData;
    const uint32_t ssrc = BufferToUWord32(p);
    const uint8_t exp = p[4] >> 2;
    const uint32_t mantissa = ((p[4] & 0x03u) << 15) | (p[5] << 7) | (p[6] >> 1);
    const uint32_t overhead = ((p[6] & 0x01u) << 8) | p[7];
    const uint32_t kbit = (mantissa << (exp % 32)) / 1000;
    if (tmmbn) {
        _packet.TMMBNItem = {ssrc, kbit, overhead};
        _packetType = kRtcpRtpfbTmmbnItemCode;
    } else {
        _packet.TMMBRItem = {ssrc, kbit, overhead};
        _packetType = kRtcpRtpfbTmmbrItemCode;
    }
    _ptrRTCPData += 8;
    return true;
}

bool RTCPParserV2::ParseSLIItem()
{
    if (_ptrRTCPBlockEnd - _ptrRTCPData < 4)
        return false;
    const uint32_t word = BufferToUWord32(_ptrRTCPData);
    _packet.SLIItem.FirstMB = static_cast<uint16_t>(word >> 19);
    _packet.SLIItem.NumberOfMB = static_cast<uint16_t>((word >> 6) & 0x1FFF);
    _packet.SLIItem.PictureId = static_cast<uint8_t>(word & 0x3F);
    _ptrRTCPData += 4;
    _packetType = kRtcpPsfbSliItemCode;
    return true;
}

bool RTCPParserV2::ParseFIRItem()
{
    if (_ptrRTCPBlockEnd - _ptrRTCPData < 8)
        return false;
    _packet.FIRItem.SSRC = BufferToUWord32(_ptrRTCPData);
    _packet.FIRItem.CommandSequenceNumber = _ptrRTCPData[4];
    _ptrRTCPData += 8;
    _packetType = kRtcpPsfbFirItemCode;
    return true;
}

bool RTCPParserV2::ParsePsfbAppItem()
{
    if (_ptrRTCPBlockEnd - _ptrRTCPData < 4 || memcmp(_ptrRTCPData, "REMB", 4) != 0)
        return false;
    _ptrRTCPData += 4;
    _packetType = kRtcpPsfbRembCode;
    _state = State_PSFB_REMBItem;
    return true;
}

bool RTCPParserV2::ParsePsfbREMBItem()
{
    if (_ptrRTCPBlockEnd - _ptrRTCPData < 4)
        return false;
    const uint8_t* p = _ptrRTCPData;
    const uint8_t exp = p[1] >> 2;
    const uint32_t mantissa = ((p[1] & 0x03u) << 16) | (p[2] << 8) | p[3];
    _packet.REMBItem.BitRate = mantissa << (exp % 32);
    // The SSRC list is not handed out; the bitrate stays in the record while
    // this call reports type 0.
    EndCurrentBlock();
    _packetType = kRtcpNotValidCode;
    return true;
}

bool RTCPParserV2::ParseAPP(const CommonHeader& header)
{
    _packet.APP.SubType = header.IC;
    _packet.APP.Name = BufferToUWord32(_ptrRTCPData + 8);
    _ptrRTCPData += 12;
    _packetType = kRtcpAppCode;
    _state = State_AppItem;
    return true;
}

bool RTCPParserV2::ParseAPPItem()
{
    const ptrdiff_t length = _ptrRTCPBlockEnd - _ptrRTCPData;
    if (length < 4)
        return false;
    const size_t copy = length > 128 ? 128 : static_cast<size_t>(length);
    memcpy(_packet.APP.Data, _ptrRTCPData, copy);
    _packet.APP.Size = static_cast<uint16_t>(copy);
    _ptrRTCPData += copy;
    _packetType = kRtcpAppItemCode;
    return true;
}

bool RTCPParserV2::ParseXR()
{
    _ptrRTCPData += 8;   // header and SSRC
    if (_ptrRTCPBlockEnd - _ptrRTCPData < 4)
        return false;
    const uint8_t blockType = _ptrRTCPData[0];
    const uint8_t reserved = _ptrRTCPData[1];
    const uint16_t blockLength = BufferToUWord16(_ptrRTCPData + 2);
    if (blockType != 7 || reserved != 0 || blockLength != 8)
        return false;
    _ptrRTCPData += 4;
    return ParseXRVOIPMetricItem();
}

bool RTCPParserV2::ParseXRVOIPMetricItem()
{
    if (_ptrRTCPBlockEnd - _ptrRTCPData < 32)
        return false;
    const uint8_t* p = _ptrRTCPData;
    RTCPVoIPMetric& m = _packet.XRVOIPMetricItem.metric;
    _packet.XRVOIPMetricItem.SSRC = BufferToUWord32(p);
    p += 4;
    m.lossRate = p[0];
    m.discardRate = p[1];
    m.burstDensity = p[2];
    m.gapDensity = p[3];
    m.burstDuration = BufferToUWord16(p + 4);
    m.gapDuration = BufferToUWord16(p + 6);
    m.roundTripDelay = BufferToUWord16(p + 8);
    m.endSystemDelay = BufferToUWord16(p + 10);
    m.signalLevel = p[12];
    m.noiseLevel = p[13];
    m.RERL = p[14];
    m.Gmin = p[15];
    m.Rfactor = p[16];
    m.extRfactor = p[17];
    m.MOSLQ = p[18];
    m.MOSCQ = p[19];
    m.RXconfig = p[20];
    m.JBnominal = BufferToUWord16(p + 22);
    m.JBmax = BufferToUWord16(p + 24);
    m.JBabsMax = BufferToUWord16(p + 26);
    _packetType = kRtcpXrVoipMetricCode;
    EndCurrentBlock();   // further XR blocks are not read
    return true;
}

} // namespace RTCPUtility
} // namespace ruvedor
