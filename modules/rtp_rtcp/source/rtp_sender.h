// The sending half of one RTP/RTCP module: stream identity, numbering,
// payload types, header building, keep-alive, counters, and the send path
// (history, pacing, NACK answers, RTX).
//
// Locks: the send lock (recursive) guards identity, numbering, payloads,
// header state and counters; the transport lock only the transport pointer
// and the transport call, and is never held together with the send lock;
// the application-data lock only the application-data queue (taken inside
// the send lock while a header is built). The audio sub-sender's lock is
// taken before the send lock.
#pragma once

#include "modules/interface/module_common_types.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/source/bitrate.h"
#include "modules/rtp_rtcp/source/rtp_header_extension.h"
#include "modules/rtp_rtcp/source/rtp_packet_history.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "modules/rtp_rtcp/source/transmission_bucket.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

namespace ruvedor {

class CriticalSectionWrapper;
class RTPSenderAudio;
class RTPSenderVideo;
class SSRCDatabase;

enum { kRtpMaxPacketBuffer = 1500 };

// What the sub-senders call back into.
class RTPSenderInterface {
public:
    RTPSenderInterface() {}
    virtual ~RTPSenderInterface() {}

    virtual uint32_t SSRC() const = 0;
    virtual uint32_t Timestamp() const = 0;
    virtual int32_t BuildRTPheader(uint8_t* dataBuffer, int8_t payloadType, bool markerBit,
                                   uint32_t captureTimeStamp, bool keyFrame,
                                   bool timeStampProvided = true, bool incSequenceNumber = true,
                                   bool cut = true, int16_t pictureId = -1,
                                   int8_t temporalId = -1) = 0;
    virtual uint16_t RTPHeaderLength() const = 0;
    virtual uint32_t FecSSRC() const = 0;
    virtual uint16_t IncrementFecSequenceNumber() = 0;
    virtual uint16_t IncrementSequenceNumber() = 0;
    virtual uint16_t SequenceNumber() const = 0;
    virtual uint16_t MaxPayloadLength() const = 0;
    virtual uint16_t MaxDataPayloadLength() const = 0;
    virtual uint16_t PacketOverHead() const = 0;
    virtual uint16_t TargetSendBitrateKbit() const = 0;
    virtual uint16_t ActualSendBitrateKbit() const = 0;
    virtual int32_t SendToNetwork(uint8_t* dataBuffer, uint16_t payloadLength,
                                  uint16_t rtpHeaderLength, StorageType storage,
                                  uint16_t layerWord) = 0;
    virtual int32_t ReSendPacket(int32_t sequenceNumber, uint32_t minResendTime = 0,
                                 bool recordResendTime = true) = 0;
    virtual int32_t ReSendLastFecPacket(int32_t sequenceNumber, uint32_t copies) = 0;
    // Straight to the transport: not stored for resending, not counted as media.
    virtual int32_t SendRawPacket(const uint8_t* data, uint32_t length) = 0;
};

class RTPSender : public RTPSenderInterface {
public:
    RTPSender(int32_t id, bool audio, RtpRtcpClock* clock);
    ~RTPSender() override;
    RTPSender(const RTPSender&) = delete;
    RTPSender& operator=(const RTPSender&) = delete;

    int32_t Init(uint32_t remoteSSRC);
    void ChangeUniqueId(int32_t id);
    void CopyFrom(const RTPSender& rhs);

    // RTPSenderInterface
    uint32_t SSRC() const override;
    uint32_t Timestamp() const override;
    int32_t BuildRTPheader(uint8_t* dataBuffer, int8_t payloadType, bool markerBit,
                           uint32_t captureTimeStamp, bool keyFrame, bool timeStampProvided = true,
                           bool incSequenceNumber = true, bool cut = true, int16_t pictureId = -1,
                           int8_t temporalId = -1) override;
    uint16_t RTPHeaderLength() const override;
    uint32_t FecSSRC() const override;
    uint16_t IncrementFecSequenceNumber() override;
    uint16_t IncrementSequenceNumber() override;
    uint16_t SequenceNumber() const override;
    uint16_t MaxPayloadLength() const override;
    uint16_t MaxDataPayloadLength() const override;
    uint16_t PacketOverHead() const override;
    uint16_t TargetSendBitrateKbit() const override;
    uint16_t ActualSendBitrateKbit() const override;
    int32_t SendToNetwork(uint8_t* dataBuffer, uint16_t payloadLength, uint16_t rtpHeaderLength,
                          StorageType storage, uint16_t layerWord) override;
    int32_t ReSendPacket(int32_t sequenceNumber, uint32_t minResendTime = 0,
                         bool recordResendTime = true) override;
    int32_t ReSendLastFecPacket(int32_t sequenceNumber, uint32_t copies) override;
    int32_t SendRawPacket(const uint8_t* data, uint32_t length) override;

    // Identity and numbering.
    uint32_t StartTimestamp() const;
    int32_t SetSSRC(uint32_t ssrc, int32_t streamKind = kRtpMediaStream);
    uint32_t GenerateNewSSRC();
    void SetSequenceNumber(uint16_t seq);
    void SetStartTimestamp(uint32_t timestamp, bool force);
    void SetCSRCStatus(bool include);
    int32_t SetCSRCs(const uint32_t arrOfCSRC[kRtpCsrcSize], uint8_t arrLength);
    int32_t CSRCs(uint32_t arrOfCSRC[kRtpCsrcSize]) const;
    int32_t ResetSsrcOnSeqWrap(bool reset);

    // Payload types.
    int32_t RegisterPayload(const char payloadName[kRtpPayloadNameSize], int8_t payloadType,
                            uint32_t frequency, uint8_t channels, uint32_t rate);
    int32_t DeRegisterSendPayload(int8_t payloadType);
    int8_t SendPayloadType() const;
    int SendPayloadFrequency() const;
    int32_t CheckPayloadType(int8_t payloadType, RtpVideoCodecTypes* videoType);

    // Sending.
    int32_t SendOutgoingData(FrameType frameType, int8_t payloadType, uint32_t captureTimeStamp,
                             const uint8_t* payloadData, uint32_t payloadSize,
                             const RTPFragmentationHeader* fragmentation,
                             const void* codecInfo = nullptr, const void* rtpTypeHdr = nullptr,
                             bool cut = true, int sendRatio = 0);
    void SetSendingStatus(bool enabled);
    void SetSendingMediaStatus(bool enabled);
    bool SendingMedia() const;
    int32_t RegisterSendTransport(Transport* transport);
    int32_t SetMaxPayloadLength(uint16_t length, uint16_t packetOverHead);

    // Keep-alive.
    int32_t EnableRTPKeepalive(int8_t unknownPayloadType, uint16_t deltaTransmitTimeMS);
    int32_t DisableRTPKeepalive();
    bool RTPKeepalive() const;
    int32_t RTPKeepaliveStatus(bool* enable, int8_t* unknownPayloadType,
                               uint16_t* deltaTransmitTimeMS) const;
    bool TimeToSendRTPKeepalive() const;
    int32_t SendRTPKeepalivePacket();

    // Rates and counters.
    void SetTargetSendBitrate(uint32_t bits);
    void SetMinMaxSendBitrate(uint16_t minKbit, uint16_t maxKbit);
    uint32_t NackOverheadRate() const;
    uint32_t VideoBitrateSent() const;
    uint32_t FecOverheadRate() const;
    // Total sent bitrate of the last process interval, bit/s.
    uint32_t BitrateSent() const;
    void ProcessBitrate();
    uint32_t Packets() const;
    uint32_t Bytes() const;
    int32_t TotalPackets() const;
    int32_t TotalBytes() const;
    void ResetDataCounters();

    // History, smoothing and RTX.
    int32_t SetStorePacketsStatus(bool enable, uint16_t numberToStore);
    bool StorePackets() const;
    void SetTransmissionSmoothingStatus(bool enable);
    bool TransmissionSmoothingStatus() const;
    void SetRTXStatus(bool enable);
    void SetRTXPayloadType(int8_t payloadType, int8_t rtxPayloadType);
    void RTXStatus(bool* enable, uint32_t* ssrc) const;

    // Send path.
    int32_t ReSendToNetwork(const uint8_t* packet, uint32_t length,
                            const RuveDorRTPHeader& rtpHeader);
    void ProcessSendToNetwork();
    void OnReceivedNACK(uint16_t nackSequenceNumbersLength, const uint16_t* nackSequenceNumbers,
                        uint16_t avgRTT, uint16_t lossPercent);

    // Header extensions.
    int32_t RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id);
    int32_t DeregisterRtpHeaderExtension(RTPExtensionType type);
    uint16_t BuildRTPHeaderExtension(uint8_t* dataBuffer, bool keyFrame, bool markerBit,
                                     int16_t pictureId, int8_t temporalId);
    uint8_t BuildApplicationPacketExtension(uint8_t* dataBuffer, bool markerBit);
    uint8_t BuildPttExtension(uint8_t* dataBuffer) const;
    int32_t SetEncodeRotateAngle(int rotateAngle);
    int32_t SetEncodeIsBackCamera(bool isBackCamera);
    int32_t SetPttParams(uint8_t pttType, uint8_t squ, uint8_t pttId, uint8_t pm, uint8_t ptts,
                         uint8_t sct, bool extensionFlag, uint16_t extensionData,
                         uint16_t reserved = 0);
    int32_t SetPaddingSize(uint8_t width, uint8_t height);
    int32_t SetAudioPlayDuration(uint16_t duration);
    int32_t SetRTPApplicationSpecificData(uint8_t type, const uint8_t* data, uint8_t length,
                                          uint8_t repeatCount, bool priority);
    void UpdateTransmissionTimeOffset(uint8_t* rtpPacket, uint16_t rtpPacketLength,
                                      const RuveDorRTPHeader& rtpHeader, int64_t timeDiffMs) const;

    // Audio forwarders (-1 or false on a video sender).
    int32_t RegisterAudioCallback(RtpAudioFeedback* messagesCallback);
    int32_t SendTelephoneEvent(uint8_t key, uint16_t time, uint8_t level);
    bool SendTelephoneEventActive(int8_t& telephoneEvent) const;
    int32_t SetAudioPacketSize(uint16_t packetSizeSamples);
    int32_t SetAudioLevelIndicationStatus(bool enable, uint8_t ID);
    int32_t AudioLevelIndicationStatus(bool& enable, uint8_t& ID) const;
    int32_t SetAudioLevel(uint8_t level);
    int32_t SetRED(int8_t payloadType);
    int32_t RED(int8_t& payloadType) const;

    // Video forwarders (the video sub-sender is also reached through Video()).
    RtpVideoCodecTypes VideoCodecType() const;
    // One built packet of a video frame: plain, or with FEC and RED.
    int32_t SendVideoPacket(FrameType frameType, const uint8_t* dataBuffer,
                            uint16_t payloadLength, uint16_t rtpHeaderLength,
                            StorageType storage, uint16_t layerWord);
    RTPSenderVideo* Video() { return _video.get(); }
    // These reach the video sub-sender; an audio sender answers 0 or -1.
    uint32_t MaxConfiguredBitrateVideo() const;
    int32_t SendRTPIntraRequest();
    int32_t SetGenericFECStatus(bool enable, uint8_t payloadTypeRED, uint8_t payloadTypeFEC);
    int32_t GenericFECStatus(bool& enable, uint8_t& payloadTypeRED, uint8_t& payloadTypeFEC) const;
    int32_t SetFECCodeRate(uint8_t keyFrameCodeRate, uint8_t deltaFrameCodeRate,
                           uint8_t framesPerWindow = 2);
    int32_t SetFECUepProtection(bool keyUseUepProtection, bool deltaUseUepProtection);
    int32_t SetFECFixedProtection(bool enable, uint8_t factor);
    int32_t SelectiveRetransmissions() const;
    int32_t SetSelectiveRetransmissions(uint8_t settings);

    bool Audio() const { return _audioConfigured; }

private:
    struct AppDataEntry {
        uint8_t data[15];
        uint8_t length;
        uint8_t repeatCount;
        bool priority;
    };

    // Sends what the bucket releases within its budget.
    void SendBucketPackets();
    // Sends a fetched packet: RTX wrap when on, transport, resend time.
    int32_t SendFetchedPacket(uint8_t* buffer, uint16_t length, bool recordResendTime);
    // Rewrites a stored packet as RTX in place (2 bytes longer); false
    // without a mapping for its payload type.
    bool WrapRtx(uint8_t* buffer, uint16_t* length, const RuveDorRTPHeader& header, bool fec);
    uint8_t BuildRotateByte() const;
    int32_t CallTransport(const uint8_t* data, uint32_t length, uint16_t layerWord);
    void CountSent(int32_t bytesSent, uint16_t headerLength);
    void ReplaceMediaSsrc();

    Bitrate _bitrateSent;
    int32_t _id;
    const bool _audioConfigured;
    RtpRtcpClock* _clock;
    std::unique_ptr<RTPSenderAudio> _audio;
    std::unique_ptr<RTPSenderVideo> _video;

    CriticalSectionWrapper* _sendCritsect;
    CriticalSectionWrapper* _transportCritsect;
    Transport* _transport = nullptr;
    std::atomic<bool> _sendingMedia{true};

    uint16_t _maxPayloadLength = 1472;
    uint16_t _targetSendBitrate = 0;
    uint16_t _minSendBitrate = 0;
    uint16_t _maxSendBitrate = 0;
    uint16_t _packetOverHead = 28;
    int8_t _payloadType = -1;
    std::map<int8_t, ModuleRTPUtility::Payload> _payloadTypeMap;

    RtpHeaderExtensionMap _rtpHeaderExtensionMap;
    uint32_t _transmissionTimeOffset = 0;
    std::atomic<int> _rotateAngle{0};
    std::atomic<bool> _isBackCamera{false};
    bool _secondCamera = false;
    bool _forceRotate = false;
    uint8_t _lastRotateByte = 0;
    uint8_t _paddingWidth = 0;
    uint8_t _paddingHeight = 0;
    uint16_t _audioPlayDuration = 0;

    std::atomic<bool> _keepAliveIsActive{false};   // written under the send lock, read by Process without it
    int8_t _keepAlivePayloadType = -1;
    uint32_t _keepAliveLastSent = 0;
    uint16_t _keepAliveDeltaTimeSend = 0;
    uint16_t _keepAliveCurrentDeltaTime = 0;

    Bitrate _nackBitrate;
    RTPPacketHistory _packetHistory;
    TransmissionBucket _sendBucket;
    uint32_t _timeLastSendToNetworkUpdate;
    std::atomic<bool> _transmissionSmoothing{false};   // written under the send lock

    uint8_t _pttType = 0, _squ = 0, _pttId = 0, _pm = 0, _ptts = 0, _sct = 0;
    bool _pttExtensionFlag = false;
    uint16_t _pttExtensionData = 0;

    uint32_t _packetsSent = 0;
    uint32_t _payloadBytesSent = 0;
    int32_t _totalPacketsSent = 0;
    int32_t _totalPayloadBytesSent = 0;

    bool _startTimeStampForced = false;
    uint32_t _startTimeStamp = 0;
    SSRCDatabase& _ssrcDB;
    uint32_t _remoteSSRC = 0;
    bool _sequenceNumberForced = false;
    uint16_t _sequenceNumber = 0;
    uint16_t _sequenceNumberFec = 0;
    uint16_t _sequenceNumberRtx = 0;
    uint16_t _sequenceNumberRtxFec = 0;
    bool _ssrcForced = false;
    uint32_t _ssrc = 0;
    uint32_t _ssrcFec = 0;
    uint32_t _timeStamp = 0;
    uint8_t _CSRCs = 0;
    uint32_t _CSRC[kRtpCsrcSize] = {};
    std::atomic<bool> _includeCSRCs{true};
    bool _RTX = false;
    uint32_t _ssrcRtx = 0;
    uint32_t _ssrcRtxFec = 0;
    std::map<int8_t, int8_t> _rtxPayloadTypes;

    uint32_t _arsRate = 0;
    uint8_t _arsByte = 0;
    uint32_t _arsLastTime = 0;
    bool _cut = true;
    bool _resetSsrcOnWrap = false;

    CriticalSectionWrapper* _appDataCritsect;
    std::map<uint8_t, AppDataEntry> _appData;
    std::map<uint8_t, AppDataEntry>::iterator _appDataCursor;
    bool _appDataNewPass = true;
};

} // namespace ruvedor
