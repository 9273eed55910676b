// Pull parser over one received RTCP datagram: one item per RTCP packet and
// sub-items for its blocks, chunks and feedback entries. It copies only the
// current item's fields and never reads outside the datagram.
#pragma once

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"

#include <cstdint>

namespace ruvedor {
namespace RTCPUtility {

enum RTCPPacketTypes {
    kRtcpNotValidCode = 0,
    kRtcpRrCode = 1,
    kRtcpSrCode = 2,
    kRtcpReportBlockItemCode = 3,
    kRtcpSdesCode = 4,
    kRtcpSdesChunkCode = 5,
    kRtcpByeCode = 6,
    kRtcpExtendedIjCode = 7,
    kRtcpExtendedIjItemCode = 8,
    kRtcpRtpfbNackCode = 9,
    kRtcpRtpfbNackItemCode = 10,
    kRtcpPsfbPliCode = 11,
    kRtcpPsfbRpsiCode = 12,
    kRtcpPsfbSliCode = 13,
    kRtcpPsfbSliItemCode = 14,
    kRtcpPsfbAppCode = 15,
    kRtcpPsfbRembCode = 16,
    kRtcpRtpfbTmmbrCode = 17,
    kRtcpRtpfbTmmbrItemCode = 18,
    kRtcpRtpfbTmmbnCode = 19,
    kRtcpRtpfbTmmbnItemCode = 20,
    kRtcpPsfbFirCode = 21,
    kRtcpPsfbFirItemCode = 22,
    kRtcpRtpfbSrReqCode = 23,
    kRtcpXrVoipMetricCode = 24,
    kRtcpAppCode = 25,
    kRtcpAppItemCode = 26
};

struct RTCPPacketRR {
    uint32_t SenderSSRC;
    uint8_t NumberOfReportBlocks;
};
struct RTCPPacketSR {
    uint32_t SenderSSRC;
    uint8_t NumberOfReportBlocks;
    uint32_t NTPMostSignificant;
    uint32_t NTPLeastSignificant;
    uint32_t RTPTimestamp;
    uint32_t SenderPacketCount;
    uint32_t SenderOctetCount;
};
struct RTCPPacketReportBlockItem {
    uint32_t SSRC;
    uint8_t FractionLost;
    uint32_t CumulativeNumOfPacketsLost;
    uint32_t ExtendedHighestSequenceNumber;
    uint32_t Jitter;
    uint32_t LastSR;
    uint32_t DelayLastSR;
};
struct RTCPPacketSDESCName {
    uint32_t SenderSSRC;
    char CName[256];
    uint8_t NameLength;
    uint8_t Name[255];
};
struct RTCPPacketBYE {
    uint32_t SenderSSRC;
};
struct RTCPPacketExtendedJitterReportItem {
    uint32_t Jitter;
};
struct RTCPPacketRTPFBNACK {
    uint32_t SenderSSRC;
    uint32_t MediaSSRC;
};
struct RTCPPacketRTPFBNACKItem {
    uint16_t PacketID;
    uint16_t BitMask;
};
struct RTCPPacketPSFBPLI {
    uint32_t SenderSSRC;
    uint32_t MediaSSRC;
};
struct RTCPPacketPSFBRPSI {
    uint32_t SenderSSRC;
    uint32_t MediaSSRC;
    uint8_t PayloadType;
    uint16_t NumberOfValidBits;
    uint8_t NativeBitString[30];
};
struct RTCPPacketPSFBSLI {
    uint32_t SenderSSRC;
    uint32_t MediaSSRC;
};
struct RTCPPacketPSFBSLIItem {
    uint16_t FirstMB;
    uint16_t NumberOfMB;
    uint8_t PictureId;
};
struct RTCPPacketPSFBAPP {
    uint32_t SenderSSRC;
    uint32_t MediaSSRC;
};
struct RTCPPacketPSFBREMBItem {
    uint32_t BitRate;
};
struct RTCPPacketRTPFBTMMBR {
    uint32_t SenderSSRC;
    uint32_t MediaSSRC;
};
struct RTCPPacketRTPFBTMMBRItem {
    uint32_t SSRC;
    uint32_t MaxTotalMediaBitRate;   // kbit/s
    uint32_t MeasuredOverhead;
};
struct RTCPPacketRTPFBTMMBN {
    uint32_t SenderSSRC;
    uint32_t MediaSSRC;
};
struct RTCPPacketRTPFBTMMBNItem {
    uint32_t SSRC;
    uint32_t MaxTotalMediaBitRate;
    uint32_t MeasuredOverhead;
};
struct RTCPPacketPSFBFIR {
    uint32_t SenderSSRC;
    uint32_t MediaSSRC;
};
struct RTCPPacketPSFBFIRItem {
    uint32_t SSRC;
    uint8_t CommandSequenceNumber;
};
struct RTCPPacketRTPFBSRREQ {
    uint32_t SenderSSRC;
    uint32_t MediaSSRC;
};
struct RTCPPacketXRVOIPMetricItem {
    uint32_t SSRC;
    RTCPVoIPMetric metric;
};
struct RTCPPacketAPP {
    uint8_t SubType;
    uint32_t Name;
    uint8_t Data[128];
    uint16_t Size;
};

// One record for every item: a sub-item overwrites its packet's fields.
union RTCPPacket {
    RTCPPacketRR RR;
    RTCPPacketSR SR;
    RTCPPacketReportBlockItem ReportBlockItem;
    RTCPPacketSDESCName CName;
    RTCPPacketBYE BYE;
    RTCPPacketExtendedJitterReportItem ExtendedJitterReportItem;
    RTCPPacketRTPFBNACK NACK;
    RTCPPacketRTPFBNACKItem NACKItem;
    RTCPPacketPSFBPLI PLI;
    RTCPPacketPSFBRPSI RPSI;
    RTCPPacketPSFBSLI SLI;
    RTCPPacketPSFBSLIItem SLIItem;
    RTCPPacketPSFBAPP PSFBAPP;
    RTCPPacketPSFBREMBItem REMBItem;
    RTCPPacketRTPFBTMMBR TMMBR;
    RTCPPacketRTPFBTMMBRItem TMMBRItem;
    RTCPPacketRTPFBTMMBN TMMBN;
    RTCPPacketRTPFBTMMBNItem TMMBNItem;
    RTCPPacketPSFBFIR FIR;
    RTCPPacketPSFBFIRItem FIRItem;
    RTCPPacketRTPFBSRREQ SRREQ;
    RTCPPacketXRVOIPMetricItem XRVOIPMetricItem;
    RTCPPacketAPP APP;
};

class RTCPParserV2 {
public:
    RTCPParserV2(const uint8_t* rtcpData, uint32_t rtcpDataLength, bool rtcpReducedSizeEnable);
    ~RTCPParserV2() {}

    bool IsValid() const { return _validPacket; }
    RTCPPacketTypes PacketType() const { return _packetType; }
    const RTCPPacket& Packet() const { return _packet; }
    // Bytes from the current position to the datagram end.
    int32_t LengthLeft() const;

    RTCPPacketTypes Begin();
    RTCPPacketTypes Iterate();

private:
    enum ParseState {
        State_TopLevel,
        State_ReportBlockItem,
        State_SDESChunk,
        State_BYEItem,
        State_ExtendedJitterItem,
        State_RTPFB_NACKItem,
        State_RTPFB_TMMBRItem,
        State_RTPFB_TMMBNItem,
        State_PSFB_SLIItem,
        State_PSFB_RPSIItem,
        State_PSFB_FIRItem,
        State_PSFB_AppItem,
        State_PSFB_REMBItem,
        State_XRItem,
        State_AppItem
    };

    struct CommonHeader {
        uint8_t V;
        bool P;
        uint8_t IC;
        uint8_t PT;
        uint32_t LengthInOctets;
    };

    void IterateTopLevel();
    void EndCurrentBlock();
    bool ParseCommonHeader(CommonHeader& header) const;
    bool ParseRR();
    bool ParseSR();
    bool ParseReportBlockItem();
    bool ParseSDESChunk();
    bool ParseIJItem();
    bool ParseFBCommon(const CommonHeader& header);
    bool ParseNACKItem();
    bool ParseTMMBItem(bool tmmbn);
    bool ParseSLIItem();
    bool ParseRPSIItem();
    bool ParseFIRItem();
    bool ParsePsfbAppItem();
    bool ParsePsfbREMBItem();
    bool ParseAPP(const CommonHeader& header);
    bool ParseAPPItem();
    bool ParseXR();
    bool ParseXRVOIPMetricItem();

    const uint8_t* const _ptrRTCPDataBegin;
    const bool _RTCPReducedSizeEnable;
    const uint8_t* const _ptrRTCPDataEnd;

    bool _validPacket = false;
    const uint8_t* _ptrRTCPData;
    const uint8_t* _ptrRTCPBlockEnd = nullptr;

    ParseState _state = State_TopLevel;
    uint8_t _numberOfBlocks = 0;
    RTCPPacketTypes _packetType = kRtcpNotValidCode;
    RTCPPacket _packet;   // fields are written before an item is handed out
};

} // namespace RTCPUtility
} // namespace ruvedor
