// The RTP/RTCP module of one media stream: created per voice channel, per
// video channel and per further simulcast stream, driven by a module process
// thread (Process about every 5 ms) and by the transport's receive thread
// (IncomingPacket). Results are 0 on success and -1 on failure unless a value
// is named. A module with children (a default module) fans most settings out
// to them.
#pragma once

#include "modules/interface/common_types.h"
#include "modules/interface/module.h"
#include "modules/interface/module_common_types.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"

#include <cstdint>
#include <vector>

namespace ruvedor {

class TMMBRSet;
struct RTCPSenderInfo;

class RtpRtcp : public Module {
public:
    // The SDP extmap URI of a header-extension type: "" for types without a
    // published name among 0..9, null for 10..12 and anything else.
    static const char* RTPExtensionURI(RTPExtensionType type);

    // A module with the system clock; the last three arguments are diagnostics.
    static RtpRtcp* CreateRtpRtcp(int32_t id, uint8_t streamIndex, bool audio,
                                  const char* path = nullptr, const char* file = nullptr,
                                  int line = 0);
    static void DestroyRtpRtcp(RtpRtcp* module, const char* path = nullptr);

    // Child, default and sync modules.
    virtual int32_t RegisterDefaultModule(RtpRtcp* module) = 0;
    virtual int32_t DeRegisterDefaultModule() = 0;
    virtual bool DefaultModuleRegistered() = 0;
    virtual uint32_t NumberChildModules() = 0;
    virtual int32_t RegisterSyncModule(RtpRtcp* module) = 0;
    virtual int32_t DeRegisterSyncModule() = 0;
    virtual int32_t CopyFrom(const RtpRtcp& rhs) = 0;

    // Receiver.
    virtual int32_t InitReceiver() = 0;
    virtual int32_t RegisterIncomingDataCallback(RtpData* callback) = 0;
    virtual int32_t RegisterIncomingRTPCallback(RtpFeedback* callback) = 0;
    virtual int32_t SetPacketTimeout(uint32_t rtpTimeoutMs, uint32_t rtcpTimeoutMs) = 0;
    virtual int32_t SetPeriodicDeadOrAliveStatus(bool enable, uint8_t sampleTimeSeconds) = 0;
    virtual int32_t PeriodicDeadOrAliveStatus(bool& enable, uint8_t& sampleTimeSeconds) = 0;
    virtual int32_t RegisterReceivePayload(const CodecInst& codec) = 0;
    virtual int32_t RegisterReceivePayload(const VideoCodec& codec) = 0;
    virtual int32_t ReceivePayloadType(const CodecInst& codec, int8_t* payloadType) = 0;
    virtual int32_t ReceivePayloadType(const VideoCodec& codec, int8_t* payloadType) = 0;
    virtual int32_t DeRegisterReceivePayload(int8_t payloadType) = 0;
    virtual int32_t RegisterReceiveRtpHeaderExtension(RTPExtensionType type, uint8_t id) = 0;
    // 1 when the type is registered, else 0.
    virtual int32_t GetReceiveRtpHeaderExtension(RTPExtensionType type, uint8_t& id) = 0;
    virtual int32_t DeregisterReceiveRtpHeaderExtension(RTPExtensionType type) = 0;
    virtual uint32_t RemoteTimestamp() const = 0;
    virtual int32_t EstimatedRemoteTimeStamp(uint32_t& timestamp) const = 0;
    virtual uint32_t RemoteSSRC() const = 0;
    virtual int32_t RemoteCSRCs(uint32_t arrOfCSRC[kRtpCsrcSize]) const = 0;
    virtual int32_t SSRCFilter(uint32_t& allowedSSRC) const = 0;
    virtual int32_t SetSSRCFilter(bool enable, uint32_t allowedSSRC) = 0;
    // Any received RTP or RTCP datagram; the bytes are not changed.
    virtual int32_t IncomingPacket(const uint8_t* incomingPacket, uint16_t incomingPacketLength) = 0;
    virtual int32_t IncomingAudioNTP(uint32_t audioReceivedNTPsecs, uint32_t audioReceivedNTPfrac,
                                     uint32_t audioRTCPArrivalTimeSecs,
                                     uint32_t audioRTCPArrivalTimeFrac) = 0;

    // Sender.
    virtual int32_t InitSender() = 0;
    virtual int32_t RegisterSendTransport(Transport* outgoingTransport) = 0;
    virtual int32_t SetMaxTransferUnit(uint16_t size) = 0;
    virtual int32_t SetTransportOverhead(bool TCP, bool IPV6, uint8_t authenticationOverhead = 0) = 0;
    virtual uint16_t MaxPayloadLength() const = 0;
    virtual uint16_t MaxDataPayloadLength() const = 0;
    virtual int32_t SetRTPKeepaliveStatus(bool enable, int unknownPayloadType,
                                          uint16_t deltaTransmitTimeMS) = 0;
    virtual int32_t SetRTPRemoteBitrate(float bitrate) = 0;
    virtual int32_t RTPKeepaliveStatus(bool* enable, int* unknownPayloadType,
                                       uint16_t* deltaTransmitTimeMS) const = 0;
    virtual bool RTPKeepalive() const = 0;
    virtual int32_t RegisterSendPayload(const CodecInst& codec) = 0;
    virtual int32_t RegisterSendPayload(const VideoCodec& codec) = 0;
    virtual int32_t DeRegisterSendPayload(int8_t payloadType) = 0;
    virtual int32_t RegisterSendRtpHeaderExtension(RTPExtensionType type, uint8_t id) = 0;
    virtual int32_t DeregisterSendRtpHeaderExtension(RTPExtensionType type) = 0;
    virtual int32_t SetTransmissionSmoothingStatus(bool enable) = 0;
    virtual bool TransmissionSmoothingStatus() const = 0;
    virtual int32_t SetPttParams(uint8_t pttType, uint8_t squ, uint8_t pttId, uint8_t pm, uint8_t ptts,
                                 uint8_t sct, bool extensionFlag, uint16_t extensionData,
                                 uint16_t reserved) = 0;
    virtual int32_t SetAudioPlayDuration(uint16_t duration) = 0;
    virtual uint32_t StartTimestamp() const = 0;
    virtual int32_t SetStartTimestamp(uint32_t timestamp) = 0;
    virtual uint16_t SequenceNumber() const = 0;
    virtual int32_t SetSequenceNumber(uint16_t seq) = 0;
    virtual uint32_t SSRC() const = 0;
    virtual int32_t SetSSRC(uint32_t ssrc, StreamType type = kRtpMediaStream) = 0;
    virtual int32_t CSRCs(uint32_t arrOfCSRC[kRtpCsrcSize]) const = 0;
    virtual int32_t SetCSRCs(const uint32_t arrOfCSRC[kRtpCsrcSize], uint8_t arrLength) = 0;
    virtual int32_t SetCSRCStatus(bool include) = 0;
    virtual int32_t SetRTXReceiveStatus(bool enable) = 0;
    virtual int32_t SetRTXReceivePayloadType(int8_t rtxPayloadType, int8_t mediaPayloadType) = 0;
    virtual int32_t RTXReceivePayloadTypes(int count, int8_t* rtxPayloadTypes,
                                           int8_t* mediaPayloadTypes) const = 0;
    virtual int32_t RTXReceiveStatus(bool* enable, uint32_t* ssrc, int8_t* unused) const = 0;
    virtual int32_t SetRTXSendStatus(bool enable) = 0;
    virtual int32_t SetRTXSendPayloadType(int8_t mediaPayloadType, int8_t rtxPayloadType) = 0;
    virtual int32_t RTXSendStatus(bool* enable, uint32_t* ssrc, int8_t* unused) const = 0;
    virtual int32_t SetSendingStatus(bool sending) = 0;
    virtual bool Sending() const = 0;
    virtual int32_t SetSendingMediaStatus(bool sending) = 0;
    virtual bool SendingMedia() const = 0;
    virtual int32_t SetReceivingStatus(bool rtp, bool rtcp) = 0;
    virtual bool ReceivingRtcp() const = 0;
    virtual bool ReceivingRtp() const = 0;
    // Outputs optional, bit/s.
    virtual void BitrateSent(uint32_t* totalRate, uint32_t* videoRate, uint32_t* fecRate,
                             uint32_t* nackRate) const = 0;
    virtual int32_t EstimatedSendBandwidth(uint32_t* availableBandwidth) const = 0;
    virtual int32_t EstimatedReceiveBandwidth(uint32_t* availableBandwidth) const = 0;
    virtual int32_t SendOutgoingData(FrameType frameType, int8_t payloadType, uint32_t timeStamp,
                                     const uint8_t* payloadData, uint32_t payloadSize,
                                     const RTPFragmentationHeader* fragmentation = nullptr,
                                     const RTPVideoHeader* rtpVideoHdr = nullptr, bool cut = true,
                                     int32_t sendRatio = 0) = 0;
    virtual int32_t SendVideoPacket(const uint8_t* packet, uint16_t packetLength) = 0;

    // RTCP.
    virtual int32_t RegisterIncomingRTCPCallback(RtcpFeedback* callback) = 0;
    virtual RTCPMethod RTCP() const = 0;
    virtual int32_t SetRTCPStatus(RTCPMethod method) = 0;
    virtual int32_t SetCNAME(const char* cName) = 0;
    virtual int32_t CNAME(char* cName) = 0;
    virtual int32_t SetRTCPName(const uint8_t* name, uint8_t length) = 0;
    virtual int32_t RemoteCNAME(uint32_t remoteSSRC, char* cName) const = 0;
    virtual int32_t RemoteNTP(uint32_t* receivedNTPsecs, uint32_t* receivedNTPfrac,
                              uint32_t* rtcpArrivalTimeSecs, uint32_t* rtcpArrivalTimeFrac) const = 0;
    virtual int32_t AddMixedCNAME(uint32_t SSRC, const char* cName) = 0;
    virtual int32_t RemoveMixedCNAME(uint32_t SSRC) = 0;
    virtual int32_t RTT(uint32_t remoteSSRC, uint16_t* RTT, uint16_t* avgRTT, uint16_t* minRTT,
                        uint16_t* maxRTT) = 0;
    virtual int32_t ResetRTT(uint32_t remoteSSRC) = 0;
    virtual int32_t SendRTCP(uint32_t rtcpPacketType = kRtcpReport) = 0;
    virtual int32_t SendRTCPReferencePictureSelection(uint64_t pictureID) = 0;
    virtual int32_t SendRTCPSliceLossIndication(uint8_t pictureID) = 0;
    virtual int32_t ResetStatisticsRTP() = 0;
    virtual int32_t StatisticsRTP(uint8_t* fractionLost, uint32_t* cumulativeLost, uint32_t* lostRatio,
                                  uint32_t* extendedMax, uint32_t* jitter,
                                  uint32_t* maxJitter = nullptr) = 0;
    virtual int32_t ResetReceiveDataCountersRTP() = 0;
    virtual int32_t ResetSendDataCountersRTP() = 0;
    virtual int32_t DataCountersRTP(uint32_t* bytesSent, uint32_t* packetsSent,
                                    uint32_t* bytesReceived, uint32_t* packetsReceived) const = 0;
    virtual int32_t TotalDataCountersRTP(uint32_t* bytesSent, uint32_t* packetsSent,
                                         uint32_t* bytesReceived, uint32_t* packetsReceived) const = 0;
    virtual int32_t RemoteRTCPStat(RTCPSenderInfo* senderInfo) = 0;
    virtual int32_t RemoteAverageLost(uint32_t remoteSSRC, uint32_t* loss) = 0;
    virtual int32_t RemoteRTCPStat(std::vector<RTCPReportBlock>* receiveBlocks) const = 0;
    virtual int32_t AddRTCPReportBlock(uint32_t SSRC, const RTCPReportBlock* receiveBlock) = 0;
    virtual int32_t RemoveRTCPReportBlock(uint32_t SSRC) = 0;
    virtual int32_t SetRTCPApplicationSpecificData(uint8_t subType, uint32_t name, const uint8_t* data,
                                                   uint16_t length) = 0;
    virtual int32_t SetRTPApplicationSpecificData(uint8_t type, const uint8_t* data, uint8_t length,
                                                  uint8_t repeatCount, bool priority) = 0;
    virtual int32_t SetRUdpParm(bool reliableUdp) = 0;
    virtual int32_t SetRTCPRefTmmbrToLog(int32_t* value) = 0;
    virtual int32_t GetCurSendTmmbr(uint32_t& kbit) = 0;
    virtual int32_t GetCurReceivedTmmbr(uint32_t& kbit) = 0;
    virtual int32_t SetRTCPVoIPMetrics(const RTCPVoIPMetric* VoIPMetric) = 0;
    virtual bool REMB() const = 0;
    virtual int32_t SetREMBStatus(bool enable) = 0;
    virtual int32_t SetREMBData(uint32_t bitrate, uint8_t numberOfSSRC, const uint32_t* SSRC) = 0;
    virtual int32_t SetMaximumBitrateEstimate(uint32_t bitrate) = 0;
    virtual bool SetRemoteBitrateObserver(RtpRemoteBitrateObserver* observer) = 0;
    virtual bool IJ() const = 0;
    virtual int32_t SetIJStatus(bool enable) = 0;
    virtual bool TMMBR() const = 0;
    virtual int32_t SetTMMBRStatus(bool enable) = 0;
    virtual NACKMethod NACK() const = 0;
    virtual int32_t SetNACKStatus(NACKMethod method) = 0;
    virtual int32_t SelectiveRetransmissions() const = 0;
    virtual int32_t SetSelectiveRetransmissions(uint8_t settings) = 0;
    virtual int32_t SendNACK(const uint16_t* nackList, uint16_t size) = 0;
    virtual int32_t SetStorePacketsStatus(bool enable, uint16_t numberToStore = 200) = 0;

    // Audio.
    virtual int32_t RegisterAudioCallback(RtpAudioFeedback* messagesCallback) = 0;
    virtual int32_t SetAudioPacketSize(uint16_t packetSizeSamples) = 0;
    virtual int32_t SetTelephoneEventStatus(bool enable, bool forwardToDecoder,
                                            bool detectEndOfTone = false) = 0;
    virtual bool TelephoneEvent() const = 0;
    virtual bool TelephoneEventForwardToDecoder() const = 0;
    virtual bool SendTelephoneEventActive(int8_t& telephoneEvent) const = 0;
    virtual int32_t SendTelephoneEventOutband(uint8_t key, uint16_t time, uint8_t level) = 0;
    virtual int32_t SetSendREDPayloadType(int8_t payloadType) = 0;
    virtual int32_t SendREDPayloadType(int8_t& payloadType) const = 0;
    virtual int32_t SetRTPAudioLevelIndicationStatus(bool enable, uint8_t ID) = 0;
    virtual int32_t GetRTPAudioLevelIndicationStatus(bool& enable, uint8_t& ID) const = 0;
    virtual int32_t SetAudioLevel(uint8_t level_dBov) = 0;

    // Video.
    virtual int32_t RegisterIncomingVideoCallback(RtpVideoFeedback* incomingMessagesCallback) = 0;
    virtual int32_t SetCameraDelay(int32_t delayMS) = 0;
    virtual void SetSendBitrate(uint32_t startBitrate, uint16_t minBitrateKbit,
                                uint16_t maxBitrateKbit) = 0;
    virtual int32_t SetGenericFECStatus(bool enable, uint8_t payloadTypeRED, uint8_t payloadTypeFEC) = 0;
    virtual int32_t SetFECFixedProtection(bool enable, uint8_t factor) = 0;
    virtual int32_t GenericFECStatus(bool& enable, uint8_t& payloadTypeRED, uint8_t& payloadTypeFEC) = 0;
    virtual int32_t SetFECCodeRate(uint8_t keyFrameCodeRate, uint8_t deltaFrameCodeRate,
                                   int32_t framesPerWindow = 2) = 0;
    virtual int32_t SetFECUepProtection(bool keyUseUepProtection, bool deltaUseUepProtection) = 0;
    virtual int32_t SetKeyFrameRequestMethod(KeyFrameRequestMethod method) = 0;
    virtual KeyFrameRequestMethod KeyFrameReqMethod() const = 0;
    virtual int32_t RequestKeyFrame() = 0;
    virtual uint16_t TargetSendBitrateKbit() const = 0;
    virtual void OnReceiveTMMBN(uint32_t bitrateKbit) = 0;
    virtual void OnReceiveEnoughBr(uint32_t bitrate) = 0;
    virtual int32_t SetLocalEnoughBr(uint32_t bitrate) = 0;
    virtual int32_t SetCpuLimitedRemoteBR(uint32_t kbit) = 0;
    virtual int32_t SetEncodeRotateAngle(int32_t angle, bool backCamera) = 0;
    virtual void OnBwSatusChanged(NetworkDirection direction, NetwBandwidthStatus status) = 0;
    virtual void SetExternalEstimatedRtt(int32_t rtt) = 0;
    virtual int32_t GetExternalEstimatedRtt() const = 0;
    virtual int32_t ResetSsrcOnSeqWrap(bool reset) = 0;
    virtual int32_t SetPaddingSize(uint8_t width, uint8_t height) = 0;
    virtual int32_t RegisterVideoModule(RtpRtcp* videoModule) = 0;
    virtual void DeRegisterVideoModule() = 0;
    virtual int8_t SendPayloadType() const = 0;
    // The last received media payload type, -1 when none.
    virtual int32_t ReceivePayloadType() = 0;
    virtual uint32_t PacketCountSent() const = 0;
    virtual int32_t CurrentSendFrequencyHz() const = 0;
    virtual uint32_t ByteCountSent() const = 0;
    virtual int32_t ReportBlockStatistics(uint8_t* fractionLost, uint32_t* cumulativeLost,
                                          uint32_t* extendedHighSeqNum, uint32_t* jitter,
                                          uint32_t* jitterTransmissionTimeOffset) = 0;
    virtual int32_t SetTMMBN(const TMMBRSet* boundingSet) = 0;
    virtual RtpVideoCodecTypes ReceivedVideoCodec() const = 0;
    virtual RtpVideoCodecTypes SendVideoCodec() const = 0;
    virtual int32_t LastReceivedNTP(uint32_t& rtcpArrivalSecs, uint32_t& rtcpArrivalFrac,
                                    uint32_t& remoteSR) = 0;
    virtual int32_t BoundingSet(bool& tmmbrOwner, TMMBRSet* boundingSet) = 0;
    virtual int32_t SetRemoteSSRC(uint32_t ssrc) = 0;
    virtual uint32_t SendTimeOfSendReport(uint32_t lastSR) = 0;
    virtual int32_t HandleReportBlock(const RTCPReportBlock& block, uint32_t remoteSSRC) = 0;
    virtual void HandleDefaultModuleReportBlock(const RTCPReportBlock& block, uint32_t remoteSSRC) = 0;
    virtual RateControlRegion OnOverUseStateUpdate(const RateControlInput& rateControlInput) = 0;

protected:
    ~RtpRtcp() override {}
};

} // namespace ruvedor
