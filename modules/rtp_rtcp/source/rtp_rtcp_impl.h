// One RTP/RTCP session: owns the RTP sender and receiver, the RTCP sender and
// receiver and the send-side bandwidth manager, classifies received packets,
// runs the periodic work, routes frames to itself or to its simulcast
// children and turns RTCP feedback into NACKs, key frames, lip sync and rates.
//
// Locks: the module-pointers lock guards the default, sync and video module
// pointers, the receiving flags and the child list during fan-out; the
// feedback-pointers lock the child list during registration and rate
// distribution; the callback lock the RTP observer copy and the bandwidth
// states and is taken alone. Across modules a child takes its own
// module-pointers lock, then its default's, then the default's
// feedback-pointers lock. The default's aggregation only tries its lock.
#pragma once

#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/bandwidth_management.h"
#include "modules/rtp_rtcp/source/rtcp_module_operations.h"
#include "modules/rtp_rtcp/source/rtcp_receiver.h"
#include "modules/rtp_rtcp/source/rtcp_sender.h"
#include "modules/rtp_rtcp/source/rtp_receiver.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"

#include <atomic>
#include <list>
#include <mutex>

namespace ruvedor {

class CriticalSectionWrapper;

class ModuleRtpRtcpImpl : public RtpRtcp, public RTCPModuleOperations {
public:
    // clock is not owned unless SetOwnsClock is called.
    ModuleRtpRtcpImpl(int32_t id, uint8_t streamIndex, bool audio, RtpRtcpClock* clock);
    ~ModuleRtpRtcpImpl() override;
    ModuleRtpRtcpImpl(const ModuleRtpRtcpImpl&) = delete;
    ModuleRtpRtcpImpl& operator=(const ModuleRtpRtcpImpl&) = delete;

    void SetOwnsClock() { _owningClock = true; }
    // Seeds the spread of the report intervals: simulations vary it per run.
    void SetReportIntervalSeed(uint32_t seed) { _rtcpSender.SetReportIntervalSeed(seed); }

    // Module.
    int32_t ChangeUniqueId(int32_t id) override;
    int32_t TimeUntilNextProcess() override;
    int32_t Process() override;

    // Child, default and sync modules.
    int32_t RegisterDefaultModule(RtpRtcp* module) override;
    int32_t DeRegisterDefaultModule() override;
    bool DefaultModuleRegistered() override;
    uint32_t NumberChildModules() override;
    int32_t RegisterSyncModule(RtpRtcp* module) override;
    int32_t DeRegisterSyncModule() override;
    int32_t CopyFrom(const RtpRtcp& rhs) override;
    int32_t DeRegisterChildModule(RtpRtcp* module);

    // Receiver.
    int32_t InitReceiver() override;
    int32_t RegisterIncomingDataCallback(RtpData* callback) override;
    int32_t RegisterIncomingRTPCallback(RtpFeedback* callback) override;
    int32_t SetPacketTimeout(uint32_t rtpTimeoutMs, uint32_t rtcpTimeoutMs) override;
    int32_t SetPeriodicDeadOrAliveStatus(bool enable, uint8_t sampleTimeSeconds) override;
    int32_t PeriodicDeadOrAliveStatus(bool& enable, uint8_t& sampleTimeSeconds) override;
    int32_t RegisterReceivePayload(const CodecInst& codec) override;
    int32_t RegisterReceivePayload(const VideoCodec& codec) override;
    int32_t ReceivePayloadType(const CodecInst& codec, int8_t* payloadType) override;
    int32_t ReceivePayloadType(const VideoCodec& codec, int8_t* payloadType) override;
    int32_t DeRegisterReceivePayload(int8_t payloadType) override;
    int32_t RegisterReceiveRtpHeaderExtension(RTPExtensionType type, uint8_t id) override;
    int32_t GetReceiveRtpHeaderExtension(RTPExtensionType type, uint8_t& id) override;
    int32_t DeregisterReceiveRtpHeaderExtension(RTPExtensionType type) override;
    uint32_t RemoteTimestamp() const override;
    int32_t EstimatedRemoteTimeStamp(uint32_t& timestamp) const override;
    uint32_t RemoteSSRC() const override;
    int32_t RemoteCSRCs(uint32_t arrOfCSRC[kRtpCsrcSize]) const override;
    int32_t SSRCFilter(uint32_t& allowedSSRC) const override;
    int32_t SetSSRCFilter(bool enable, uint32_t allowedSSRC) override;
    int32_t IncomingPacket(const uint8_t* incomingPacket, uint16_t incomingPacketLength) override;
    int32_t IncomingAudioNTP(uint32_t audioReceivedNTPsecs, uint32_t audioReceivedNTPfrac,
                             uint32_t audioRTCPArrivalTimeSecs,
                             uint32_t audioRTCPArrivalTimeFrac) override;

    // Sender.
    int32_t InitSender() override;
    int32_t RegisterSendTransport(Transport* outgoingTransport) override;
    int32_t SetMaxTransferUnit(uint16_t size) override;
    int32_t SetTransportOverhead(bool TCP, bool IPV6, uint8_t authenticationOverhead = 0) override;
    uint16_t MaxPayloadLength() const override;
    uint16_t MaxDataPayloadLength() const override;
    int32_t SetRTPKeepaliveStatus(bool enable, int unknownPayloadType,
                                  uint16_t deltaTransmitTimeMS) override;
    int32_t SetRTPRemoteBitrate(float bitrate) override;
    int32_t RTPKeepaliveStatus(bool* enable, int* unknownPayloadType,
                               uint16_t* deltaTransmitTimeMS) const override;
    bool RTPKeepalive() const override;
    int32_t RegisterSendPayload(const CodecInst& codec) override;
    int32_t RegisterSendPayload(const VideoCodec& codec) override;
    int32_t DeRegisterSendPayload(int8_t payloadType) override;
    int32_t RegisterSendRtpHeaderExtension(RTPExtensionType type, uint8_t id) override;
    int32_t DeregisterSendRtpHeaderExtension(RTPExtensionType type) override;
    int32_t SetTransmissionSmoothingStatus(bool enable) override;
    bool TransmissionSmoothingStatus() const override;
    int32_t SetPttParams(uint8_t pttType, uint8_t squ, uint8_t pttId, uint8_t pm, uint8_t ptts,
                         uint8_t sct, bool extensionFlag, uint16_t extensionData,
                         uint16_t reserved) override;
    int32_t SetAudioPlayDuration(uint16_t duration) override;
    uint32_t StartTimestamp() const override;
    int32_t SetStartTimestamp(uint32_t timestamp) override;
    uint16_t SequenceNumber() const override;
    int32_t SetSequenceNumber(uint16_t seq) override;
    uint32_t SSRC() const override;
    int32_t SetSSRC(uint32_t ssrc, StreamType type = kRtpMediaStream) override;
    int32_t CSRCs(uint32_t arrOfCSRC[kRtpCsrcSize]) const override;
    int32_t SetCSRCs(const uint32_t arrOfCSRC[kRtpCsrcSize], uint8_t arrLength) override;
    int32_t SetCSRCStatus(bool include) override;
    int32_t SetRTXReceiveStatus(bool enable) override;
    int32_t SetRTXReceivePayloadType(int8_t rtxPayloadType, int8_t mediaPayloadType) override;
    int32_t RTXReceivePayloadTypes(int count, int8_t* rtxPayloadTypes,
                                   int8_t* mediaPayloadTypes) const override;
    int32_t RTXReceiveStatus(bool* enable, uint32_t* ssrc, int8_t* unused) const override;
    int32_t SetRTXSendStatus(bool enable) override;
    int32_t SetRTXSendPayloadType(int8_t mediaPayloadType, int8_t rtxPayloadType) override;
    int32_t RTXSendStatus(bool* enable, uint32_t* ssrc, int8_t* unused) const override;
    int32_t SetSendingStatus(bool sending) override;
    bool Sending() const override;
    int32_t SetSendingMediaStatus(bool sending) override;
    bool SendingMedia() const override;
    int32_t SetReceivingStatus(bool rtp, bool rtcp) override;
    bool ReceivingRtcp() const override;
    bool ReceivingRtp() const override;
    void BitrateSent(uint32_t* totalRate, uint32_t* videoRate, uint32_t* fecRate,
                     uint32_t* nackRate) const override;
    int32_t EstimatedSendBandwidth(uint32_t* availableBandwidth) const override;
    int32_t EstimatedReceiveBandwidth(uint32_t* availableBandwidth) const override;
    int32_t SendOutgoingData(FrameType frameType, int8_t payloadType, uint32_t timeStamp,
                             const uint8_t* payloadData, uint32_t payloadSize,
                             const RTPFragmentationHeader* fragmentation = nullptr,
                             const RTPVideoHeader* rtpVideoHdr = nullptr, bool cut = true,
                             int32_t sendRatio = 0) override;
    int32_t SendVideoPacket(const uint8_t* packet, uint16_t packetLength) override;

    // RTCP.
    int32_t RegisterIncomingRTCPCallback(RtcpFeedback* callback) override;
    RTCPMethod RTCP() const override;
    int32_t SetRTCPStatus(RTCPMethod method) override;
    int32_t SetCNAME(const char* cName) override;
    int32_t CNAME(char* cName) override;
    int32_t SetRTCPName(const uint8_t* name, uint8_t length) override;
    int32_t RemoteCNAME(uint32_t remoteSSRC, char* cName) const override;
    int32_t RemoteNTP(uint32_t* receivedNTPsecs, uint32_t* receivedNTPfrac,
                      uint32_t* rtcpArrivalTimeSecs, uint32_t* rtcpArrivalTimeFrac) const override;
    int32_t AddMixedCNAME(uint32_t SSRC, const char* cName) override;
    int32_t RemoveMixedCNAME(uint32_t SSRC) override;
    int32_t RTT(uint32_t remoteSSRC, uint16_t* RTT, uint16_t* avgRTT, uint16_t* minRTT,
                uint16_t* maxRTT) override;
    int32_t ResetRTT(uint32_t remoteSSRC) override;
    int32_t SendRTCP(uint32_t rtcpPacketType = kRtcpReport) override;
    int32_t SendRTCPReferencePictureSelection(uint64_t pictureID) override;
    int32_t SendRTCPSliceLossIndication(uint8_t pictureID) override;
    int32_t ResetStatisticsRTP() override;
    int32_t StatisticsRTP(uint8_t* fractionLost, uint32_t* cumulativeLost, uint32_t* lostRatio,
                          uint32_t* extendedMax, uint32_t* jitter,
                          uint32_t* maxJitter = nullptr) override;
    int32_t ResetReceiveDataCountersRTP() override;
    int32_t ResetSendDataCountersRTP() override;
    int32_t DataCountersRTP(uint32_t* bytesSent, uint32_t* packetsSent, uint32_t* bytesReceived,
                            uint32_t* packetsReceived) const override;
    int32_t TotalDataCountersRTP(uint32_t* bytesSent, uint32_t* packetsSent, uint32_t* bytesReceived,
                                 uint32_t* packetsReceived) const override;
    int32_t RemoteRTCPStat(RTCPSenderInfo* senderInfo) override;
    int32_t RemoteAverageLost(uint32_t remoteSSRC, uint32_t* loss) override;
    int32_t RemoteRTCPStat(std::vector<RTCPReportBlock>* receiveBlocks) const override;
    int32_t AddRTCPReportBlock(uint32_t SSRC, const RTCPReportBlock* receiveBlock) override;
    int32_t RemoveRTCPReportBlock(uint32_t SSRC) override;
    int32_t SetRTCPApplicationSpecificData(uint8_t subType, uint32_t name, const uint8_t* data,
                                           uint16_t length) override;
    int32_t SetRTPApplicationSpecificData(uint8_t type, const uint8_t* data, uint8_t length,
                                          uint8_t repeatCount, bool priority) override;
    int32_t SetRUdpParm(bool reliableUdp) override;
    int32_t SetRTCPRefTmmbrToLog(int32_t* value) override;
    int32_t GetCurSendTmmbr(uint32_t& kbit) override;
    int32_t GetCurReceivedTmmbr(uint32_t& kbit) override;
    int32_t SetRTCPVoIPMetrics(const RTCPVoIPMetric* VoIPMetric) override;
    bool REMB() const override;
    int32_t SetREMBStatus(bool enable) override;
    int32_t SetREMBData(uint32_t bitrate, uint8_t numberOfSSRC, const uint32_t* SSRC) override;
    int32_t SetMaximumBitrateEstimate(uint32_t bitrate) override;
    bool SetRemoteBitrateObserver(RtpRemoteBitrateObserver* observer) override;
    bool IJ() const override;
    int32_t SetIJStatus(bool enable) override;
    bool TMMBR() const override;
    int32_t SetTMMBRStatus(bool enable) override;
    NACKMethod NACK() const override;
    int32_t SetNACKStatus(NACKMethod method) override;
    int32_t SelectiveRetransmissions() const override;
    int32_t SetSelectiveRetransmissions(uint8_t settings) override;
    int32_t SendNACK(const uint16_t* nackList, uint16_t size) override;
    int32_t SetStorePacketsStatus(bool enable, uint16_t numberToStore = 200) override;

    // Audio.
    int32_t RegisterAudioCallback(RtpAudioFeedback* messagesCallback) override;
    int32_t SetAudioPacketSize(uint16_t packetSizeSamples) override;
    int32_t SetTelephoneEventStatus(bool enable, bool forwardToDecoder,
                                    bool detectEndOfTone = false) override;
    bool TelephoneEvent() const override;
    bool TelephoneEventForwardToDecoder() const override;
    bool SendTelephoneEventActive(int8_t& telephoneEvent) const override;
    int32_t SendTelephoneEventOutband(uint8_t key, uint16_t time, uint8_t level) override;
    int32_t SetSendREDPayloadType(int8_t payloadType) override;
    int32_t SendREDPayloadType(int8_t& payloadType) const override;
    int32_t SetRTPAudioLevelIndicationStatus(bool enable, uint8_t ID) override;
    int32_t GetRTPAudioLevelIndicationStatus(bool& enable, uint8_t& ID) const override;
    int32_t SetAudioLevel(uint8_t level_dBov) override;

    // Video.
    int32_t RegisterIncomingVideoCallback(RtpVideoFeedback* incomingMessagesCallback) override;
    int32_t SetCameraDelay(int32_t delayMS) override;
    void SetSendBitrate(uint32_t startBitrate, uint16_t minBitrateKbit,
                        uint16_t maxBitrateKbit) override;
    int32_t SetGenericFECStatus(bool enable, uint8_t payloadTypeRED, uint8_t payloadTypeFEC) override;
    int32_t SetFECFixedProtection(bool enable, uint8_t factor) override;
    int32_t GenericFECStatus(bool& enable, uint8_t& payloadTypeRED, uint8_t& payloadTypeFEC) override;
    int32_t SetFECCodeRate(uint8_t keyFrameCodeRate, uint8_t deltaFrameCodeRate,
                           int32_t framesPerWindow = 2) override;
    int32_t SetFECUepProtection(bool keyUseUepProtection, bool deltaUseUepProtection) override;
    int32_t SetKeyFrameRequestMethod(KeyFrameRequestMethod method) override;
    KeyFrameRequestMethod KeyFrameReqMethod() const override;
    int32_t RequestKeyFrame() override;
    uint16_t TargetSendBitrateKbit() const override;
    void OnReceiveTMMBN(uint32_t bitrateKbit) override;
    void OnReceiveEnoughBr(uint32_t bitrate) override;
    int32_t SetLocalEnoughBr(uint32_t bitrate) override;
    int32_t SetCpuLimitedRemoteBR(uint32_t kbit) override;
    int32_t SetEncodeRotateAngle(int32_t angle, bool backCamera) override;
    void OnBwSatusChanged(NetworkDirection direction, NetwBandwidthStatus status) override;
    void SetExternalEstimatedRtt(int32_t rtt) override;
    int32_t GetExternalEstimatedRtt() const override;
    int32_t ResetSsrcOnSeqWrap(bool reset) override;
    int32_t SetPaddingSize(uint8_t width, uint8_t height) override;
    int32_t RegisterVideoModule(RtpRtcp* videoModule) override;
    void DeRegisterVideoModule() override;
    int8_t SendPayloadType() const override;
    int32_t ReceivePayloadType() override;
    uint32_t PacketCountSent() const override;
    int32_t CurrentSendFrequencyHz() const override;
    uint32_t ByteCountSent() const override;
    int32_t ReportBlockStatistics(uint8_t* fractionLost, uint32_t* cumulativeLost,
                                  uint32_t* extendedHighSeqNum, uint32_t* jitter,
                                  uint32_t* jitterTransmissionTimeOffset) override;
    int32_t SetTMMBN(const TMMBRSet* boundingSet) override;
    RtpVideoCodecTypes ReceivedVideoCodec() const override;
    RtpVideoCodecTypes SendVideoCodec() const override;
    int32_t LastReceivedNTP(uint32_t& rtcpArrivalSecs, uint32_t& rtcpArrivalFrac,
                            uint32_t& remoteSR) override;
    int32_t BoundingSet(bool& tmmbrOwner, TMMBRSet* boundingSet) override;
    int32_t SetRemoteSSRC(uint32_t ssrc) override;
    uint32_t SendTimeOfSendReport(uint32_t lastSR) override;
    int32_t HandleReportBlock(const RTCPReportBlock& block, uint32_t remoteSSRC) override;
    void HandleDefaultModuleReportBlock(const RTCPReportBlock& block, uint32_t remoteSSRC) override;
    RateControlRegion OnOverUseStateUpdate(const RateControlInput& rateControlInput) override;

    // Feedback from the RTCP receiver and the receive path.
    uint32_t BitrateSent() override;
    void OnReceivedNACK(uint16_t length, const uint16_t* nackSequenceNumbers) override;
    void OnReceivedIntraFrameRequest(const void* caller) override;
    void OnReceivedSvcLevelRequest(const uint8_t* request, uint16_t length) override;
    void OnReceivedSliceLossIndication(uint8_t pictureID);
    void OnReceivedReferencePictureSelectionIndication(uint64_t pictureID);
    void OnReceivedBandwidthEstimateUpdate(uint16_t bitrateKbit) override;
    void OnPacketLossStatisticsUpdate(uint8_t fractionLost, uint16_t rtt,
                                      uint32_t extendedHighSeqNum) override;
    void OnReceivedEstimatedMaxBitrate(uint32_t bitrate) override;
    void OnReceivedNTP() override;
    void OnRequestSendReport() override;
    void OnRtcpPacketTimeout(bool hadRtcp) override;
    void ProcessDefaultModuleBandwidth();

    uint8_t StreamIndex() const { return _streamIndex; }

private:
    bool HaveChildModules() const;
    // Calls f for every child under the module-pointers lock; false (and no
    // call) without children. A child without children of its own never takes
    // its module-pointers lock here, so fan-out cannot invert the order of a
    // child calling up to its default.
    template <typename F>
    bool ForEachChild(F&& f) const;
    // Stream index of the caller among the children (the list length for us).
    uint8_t StreamIndexOf(const void* caller);
    // Distributes a bitrate over the children in step with the simulcast streams.
    void DistributeOverChildren(uint32_t bitrate);
    int32_t SendNackList(const uint16_t* nackList, uint16_t size);

    RTPSender _rtpSender;
    RTPReceiver _rtpReceiver;
    RTCPSender _rtcpSender;
    RTCPReceiver _rtcpReceiver;

    bool _owningClock = false;
    RtpRtcpClock* _clock;
    std::atomic<int32_t> _id;
    const uint8_t _streamIndex;
    const bool _audio;
    bool _collisionDetected = false;
    uint32_t _lastProcessTime;
    uint32_t _lastBitrateProcessTime;
    uint32_t _lastPacketTimeoutProcessTime;
    uint32_t _lastStatusReportTime;
    std::atomic<uint16_t> _packetOverHead{28};

    CriticalSectionWrapper* _criticalSectionModulePtrs;
    CriticalSectionWrapper* _criticalSectionModulePtrsFeedback;
    ModuleRtpRtcpImpl* _defaultModule = nullptr;
    RtpRtcp* _syncModule = nullptr;   // video: the audio module
    RtpRtcp* _videoModule = nullptr;  // audio: the video module
    std::list<ModuleRtpRtcpImpl*> _childModules;
    // The list's size, kept under both module locks, read by Process without them.
    std::atomic<size_t> _childCount{0};

    // The dead-or-alive settings, written by callers and read by Process.
    std::mutex _deadOrAliveLock;
    bool _deadOrAliveActive = false;
    uint32_t _deadOrAliveTimeoutMS = 0;
    uint32_t _deadOrAliveLastTimer = 0;

    BandwidthManagement _bandwidthManagement;

    uint32_t _receivedNTPsecsAudio = 0;
    uint32_t _receivedNTPfracAudio = 0;
    uint32_t _RTCPArrivalTimeSecsAudio = 0;
    uint32_t _RTCPArrivalTimeFracAudio = 0;

    bool _receivingRtp = false;
    bool _receivingRtcp = false;

    std::atomic<int> _nackMethod{kNackOff};
    uint32_t _nackLastTimeSent = 0;
    uint16_t _nackLastSeqNumberSent = 0;
    uint32_t _lastKeyFrameRequest = 0;
    bool _keyFrameRequested = false;

    bool _simulcast = false;
    VideoCodec _sendVideoCodec;
    std::atomic<int> _keyFrameReqMethod{kKeyFrameReqFirRtp};

    CriticalSectionWrapper* _criticalSectionCallback;
    // Set from inside the bandwidth estimators' locks: lock-free, so those
    // never lead on to the callback lock and from there to the channel's.
    std::atomic<NetwBandwidthStatus> _bwStatus1{0};
    std::atomic<NetwBandwidthStatus> _bwStatus2{0};
    RtpFeedback* _cbRtpFeedback = nullptr;

    uint32_t _smoothedReceivedTmmbr = 150;
    uint32_t _tmmbrSampleCount = 0;
    uint32_t _lastReceivedTmmbr = 0;
    std::atomic<int32_t> _externalRtt{-1};
    std::atomic<bool> _reliableUdp{false};
    CriticalSectionWrapper* _criticalSectionNack;
};

} // namespace ruvedor
