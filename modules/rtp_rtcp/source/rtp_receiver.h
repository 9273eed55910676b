// The receiving half of an RTP/RTCP module: RTX unwrap, SSRC filter, changes
// of the remote SSRC, payload type and CSRCs, the system's header-extension
// events, delivery through the audio or video receive path, and RFC 3550
// receive statistics with counters, bitrate, timeout and dead-or-alive.
//
// Locks: the receiver lock guards the state; the callback lock the two
// observer pointers and every observer call. The receiver never holds both.
#pragma once

#include "modules/rtp_rtcp/source/bitrate.h"
#include "modules/rtp_rtcp/source/lost_recorder.h"
#include "modules/rtp_rtcp/source/rtp_header_extension.h"
#include "modules/rtp_rtcp/source/rtp_receiver_audio.h"
#include "modules/rtp_rtcp/source/rtp_receiver_video.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"

#include <cstdint>
#include <map>

namespace ruvedor {

class CriticalSectionWrapper;
class ModuleRtpRtcpImpl;

// True when S advances the stream whose highest sequence number is M.
bool InOrderSequenceNumber(uint16_t sequenceNumber, uint16_t highest);

class RTPReceiver : public RTPReceiverAudio, public RTPReceiverVideo {
public:
    // owner may be null: no SSRC collision handling and no RTT.
    RTPReceiver(int32_t id, bool audio, RtpRtcpClock* clock, ModuleRtpRtcpImpl* owner);
    ~RTPReceiver() override;

    void ChangeUniqueId(int32_t id) override;
    int32_t Init();

    // The packet's bytes are not changed (an RTX unwrap works on a copy).
    // extensionMap: the map the header was parsed with (null: our own).
    int32_t IncomingRTPPacket(RuveDorRTPHeader* rtpHeader, const uint8_t* incomingRtpPacket,
                              uint16_t incomingRtpPacketLength,
                              const RtpHeaderExtensionMap* extensionMap = nullptr);

    // Payload registry.
    int32_t RegisterReceivePayload(const char* payloadName, int8_t payloadType, uint32_t frequency,
                                   uint8_t channels, uint32_t rate);
    int32_t DeRegisterReceivePayload(int8_t payloadType);
    int32_t ReceivePayloadType(const char* payloadName, uint32_t frequency, uint8_t channels,
                               uint32_t rate, int8_t* payloadType) const;
    int32_t PayloadTypeToPayload(uint8_t payloadType,
                                 ModuleRTPUtility::Payload*& payload) const override;
    int8_t REDPayloadType() const override;
    int8_t LastReceivedPayloadType() const;
    int8_t LastReceivedMediaPayloadType() const;
    RtpVideoCodecTypes VideoCodecType() const;

    // Header extensions.
    int32_t RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id);
    int32_t DeregisterRtpHeaderExtension(RTPExtensionType type);
    int32_t GetHeaderExtension(RTPExtensionType type, uint8_t& id) const;
    void GetHeaderExtensionMapCopy(RtpHeaderExtensionMap* map) const;
    void CopyFrom(const RTPReceiver& rhs);

    // Observers.
    int32_t RegisterIncomingRTPCallback(RtpFeedback* incomingMessagesCallback);
    int32_t RegisterIncomingDataCallback(RtpData* incomingDataCallback);

    // State.
    uint32_t SSRC() const;
    int32_t CSRCs(uint32_t arrOfCSRC[kRtpCsrcSize]) const;
    uint32_t TimeStamp() const override;
    uint16_t SequenceNumber() const override;
    uint32_t FirstReceiveTime() const;
    int32_t EstimatedRemoteTimeStamp(uint32_t& timestamp) const;
    int32_t SSRCFilter(uint32_t& allowedSSRC) const;
    int32_t SetSSRCFilter(bool enable, uint32_t allowedSSRC);
    int32_t SetPacketTimeout(uint32_t timeoutMS);
    int32_t SetNACKStatus(NACKMethod method);
    NACKMethod NACK() const;

    // RTX.
    void SetRTXStatus(bool enable);
    void SetRTXPayloadType(int8_t rtxPayloadType, int8_t mediaPayloadType);
    int32_t RTXPayloadTypes(int count, int8_t* rtxPayloadTypes, int8_t* mediaPayloadTypes) const;
    int32_t RTXStatus(bool* enable, uint32_t* ssrc, int8_t* unused) const;

    // Statistics.
    int32_t Statistics(uint8_t* fractionLost, uint32_t* cumulativeLost, uint32_t* lostRatio,
                       uint32_t* extendedMax, uint32_t* jitter, uint32_t* maxJitter,
                       uint32_t* jitterTransmissionTimeOffset, int32_t* missing, bool reset);
    int32_t Statistics(uint8_t* fractionLost, uint32_t* cumulativeLost, uint32_t* lostRatio,
                       uint32_t* extendedMax, uint32_t* jitter, uint32_t* maxJitter,
                       uint32_t* jitterTransmissionTimeOffset, bool reset);
    int32_t DataCounters(uint32_t* bytesReceived, uint32_t* packetsReceived) const;
    int32_t TotalDataCounters(uint32_t* bytesReceived, uint32_t* packetsReceived) const;
    int32_t ResetStatistics() override;
    int32_t ResetDataCounters();
    bool InFastRtcpStatus() const;
    uint32_t BitrateNow() const;

    // Periodic work.
    void PacketTimeout();
    void ProcessBitrate();
    void ProcessDeadOrAlive(bool rtcpAlive, uint32_t now);

protected:
    int32_t CallbackOfReceivedPayloadData(const uint8_t* payloadData, uint16_t payloadSize,
                                          const RuveDorRTPHeader* rtpHeader) override;
    bool RetransmitOfOldPacket(uint16_t sequenceNumber, uint32_t rtpTimeStamp) const override;

private:
    int32_t CheckPayloadChanged(const RuveDorRTPHeader* rtpHeader, uint8_t firstPayloadByte,
                                bool& isRED, ModuleRTPUtility::AudioPayload& audioSpecific,
                                RtpVideoCodecTypes& videoType);
    void CheckSSRCChanged(const RuveDorRTPHeader* rtpHeader, uint8_t firstPayloadByte);
    void CheckCSRC(const RuveDorRTPHeader* rtpHeader);
    void HeaderExtensionEvents(const RuveDorRTPHeader* rtpHeader);
    // arrivalSecs and arrivalFrac: NTP time the packet came in.
    void UpdateStatistics(const RuveDorRTPHeader* rtpHeader, uint16_t bytes, bool oldPacket,
                          bool restored, uint32_t arrivalSecs, uint32_t arrivalFrac);
    void ResetStatisticsLocked();
    int64_t ReceivedSinceReport() const;   // under the receiver lock
    uint32_t FrequencyHz() const;
    void ClearRegistry();

    int32_t _id;
    const bool _audio;
    RtpRtcpClock* _clock;
    ModuleRtpRtcpImpl* _owner;
    Bitrate _bitrate;

    CriticalSectionWrapper* _criticalSectionCbs;
    RtpFeedback* _cbRtpFeedback = nullptr;
    RtpData* _cbRtpData = nullptr;

    CriticalSectionWrapper* _criticalSectionRTPReceiver;
    uint32_t _lastReceiveTime = 0;
    uint32_t _firstReceiveTime = 0;
    bool _inKeepAlive = false;
    uint16_t _lastReceivedPayloadLength = 0;
    int8_t _lastReceivedPayloadType = -1;
    int8_t _lastReceivedMediaPayloadType = -1;
    ModuleRTPUtility::AudioPayload _lastReceivedAudioSpecific = {0, 1, 0, 0, false};
    RtpVideoCodecTypes _lastReceivedVideoCodecType = kRtpNoVideo;
    uint32_t _packetTimeOutMS = 0;
    int8_t _redPayloadType = -1;
    std::map<int8_t, ModuleRTPUtility::Payload*> _payloadTypeMap;
    RtpHeaderExtensionMap _rtpHeaderExtensionMap;

    uint32_t _SSRC = 0;
    uint32_t _fecSSRC = 0;
    uint8_t _numCSRCs = 0;
    uint32_t _currentRemoteCSRC[kRtpCsrcSize] = {};
    uint8_t _numEnergy = 0;
    uint8_t _currentRemoteEnergy[kRtpCsrcSize] = {};
    bool _useSSRCFilter = false;
    uint32_t _SSRCFilter = 0;

    uint32_t _jitterQ4 = 0;
    uint32_t _jitterMaxQ4 = 0;
    uint32_t _jitterQ4TransmissionTimeOffset = 0;
    uint32_t _cumulativeLoss = 0;
    int _lossReports = 0;   // reports that carried loss, up to 2: the early ones
    uint32_t _localTimeLastReceivedTimestamp = 0;
    uint32_t _lastReceivedTimestamp = 0;
    uint16_t _lastReceivedSequenceNumber = 0;
    int32_t _lastReceivedTransmissionTimeOffset = 0;
    // Sequence number 0 is a packet like any other: it does not mean none came.
    bool _receivedAny = false;
    uint16_t _receivedSeqFirst = 0;
    uint16_t _receivedSeqMax = 0;
    uint16_t _receivedSeqWraps = 0;
    uint16_t _receivedPacketOH = 12;
    uint32_t _receivedByteCount = 0;
    uint32_t _receivedOldPacketCount = 0;
    uint32_t _receivedInorderPacketCount = 0;
    uint32_t _receivedRetransmittedPacketCount = 0;
    uint32_t _totalReceivedByteCount = 0;
    uint32_t _totalReceivedOldPacketCount = 0;
    uint32_t _totalReceivedInorderPacketCount = 0;
    uint32_t _receivedFecPacketCount = 0;
    uint32_t _totalReceivedFecPacketCount = 0;
    bool _restoredFromRtx = false;

    uint32_t _lastReportInorderPackets = 0;
    uint32_t _lastReportRetransmittedPackets = 0;
    uint32_t _lastReportOldPackets = 0;
    uint16_t _lastReportSeqMax = 0;
    uint8_t _lastReportFractionLost = 0;
    uint32_t _lastReportCumulativeLost = 0;
    uint32_t _lastReportExtendedHighSeqNum = 0;
    uint32_t _lastReportJitter = 0;
    uint32_t _lastReportJitterTransmissionTimeOffset = 0;
    LostRecorder _lossRecorder;
    uint32_t _lastReportTime = 0;
    uint32_t _firstPacketTime = 0;
    bool _haveReport = false;

    NACKMethod _nackMethod = kNackOff;
    bool _RTX = false;
    uint32_t _ssrcRTX = 0;
    std::map<int8_t, int8_t> _rtxPayloadTypes;
    bool _firstKeyFramePending = true;
    // The packet being handled was refused by the data observer (receive thread only).
    bool _deliveryRefused = false;
};

} // namespace ruvedor
