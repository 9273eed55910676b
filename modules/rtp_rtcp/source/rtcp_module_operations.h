// The operations of the owning RTP/RTCP module that the RTCP sender, the RTCP
// receiver and the bandwidth manager call. The module implements them; the
// callers never hold their own main lock across a call that may come back.
#pragma once

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"

#include <cstdint>

namespace ruvedor {

class TMMBRSet;

class RTCPModuleOperations {
public:
    virtual ~RTCPModuleOperations() {}

    // RTCP sender.
    // Receive statistics of the incoming stream; -1 when there are none.
    virtual int32_t ReportBlockStatistics(uint8_t* fractionLost, uint32_t* cumulativeLost,
                                          uint32_t* extendedHighSeqNum, uint32_t* jitter,
                                          uint32_t* jitterTransmissionTimeOffset) = 0;
    // Arrival (NTP) and compact NTP value of the last received SR; -1 when none.
    virtual int32_t LastReceivedNTP(uint32_t& rtcpArrivalSecs, uint32_t& rtcpArrivalFrac,
                                    uint32_t& remoteSR) = 0;
    virtual uint32_t BitrateSent() = 0;
    // -1 when no payload type is known.
    virtual int32_t ReceivePayloadType() = 0;
    // The bounding set announced by the remote side: its length into the
    // candidate set, and whether it holds our SSRC.
    virtual int32_t BoundingSet(bool& tmmbrOwner, TMMBRSet* boundingSet) = 0;
    virtual int32_t RTT(uint32_t remoteSSRC, uint16_t* rtt, uint16_t* avgRTT, uint16_t* minRTT,
                        uint16_t* maxRTT) = 0;
    virtual void OnBwSatusChanged(NetworkDirection direction, NetwBandwidthStatus status) = 0;

    // RTCP receiver.
    virtual void HandleDefaultModuleReportBlock(const RTCPReportBlock& block,
                                                uint32_t remoteSSRC) = 0;
    virtual uint32_t SendTimeOfSendReport(uint32_t lastSR) = 0;
    virtual void OnReceiveTMMBN(uint32_t bitrateKbit) = 0;
    virtual void OnReceiveEnoughBr(uint32_t bitrate) = 0;
    virtual void OnReceivedEstimatedMaxBitrate(uint32_t bitrate) = 0;
    virtual void OnPacketLossStatisticsUpdate(uint8_t fractionLost, uint16_t rtt,
                                              uint32_t extendedHighSeqNum) = 0;
    virtual void OnReceivedNTP() = 0;
    virtual void OnRequestSendReport() = 0;
    virtual void OnReceivedNACK(uint16_t length, const uint16_t* nackSequenceNumbers) = 0;
    // caller is null for a request without a sender of its own.
    virtual void OnReceivedIntraFrameRequest(const void* caller) = 0;
    virtual void OnReceivedSvcLevelRequest(const uint8_t* request, uint16_t length) = 0;
    // A null set announces an empty bounding set.
    virtual int32_t SetTMMBN(const TMMBRSet* boundingSet) = 0;
    virtual void OnReceivedBandwidthEstimateUpdate(uint16_t bitrateKbit) = 0;
    virtual void OnRtcpPacketTimeout(bool hadRtcp) = 0;
};

} // namespace ruvedor
