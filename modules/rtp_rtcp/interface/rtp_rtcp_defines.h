// Types, clock and observer interfaces of the RTP/RTCP module. Observers are
// called with the lock that guards their pointer held, on the thread that
// delivered the packet or on the module process thread.
#pragma once

#include "modules/interface/module_common_types.h"

#include <cstdint>

namespace ruvedor {

enum RTPExtensionType : int32_t {
    kRtpExtensionNone = 0,
    kRtpExtensionTransmissionTimeOffset = 1,
    kRtpExtensionAudioLevel = 2,
    kRtpExtensionRotateAngle = 3,
    kRtpExtensionApplicationData = 4,
    kRtpExtensionVideoOrientation = 5,
    kRtpExtensionAudioArs = 6,
    kRtpExtensionPictureId = 7,
    kRtpExtensionTransmissionTimestamp = 8,
    kRtpExtensionPtt = 9,
    kRtpExtensionPaddingSize = 10,
    kRtpExtensionAudioPlayDuration = 11,
    kRtpExtensionTemporalId = 12
};

// How the packet history keeps a sent packet.
enum StorageType : int32_t {
    kDontStore = 0,
    kDontRetransmit = 1,
    kAllowRetransmission = 2,
    kFecPacket = 3
};

// Stream kinds of RTPSender::SetSSRC.
enum RtpStreamKind { kRtpMediaStream = 0, kRtpRtxStream = 1, kRtpFecStream = 2, kRtpRtxFecStream = 3 };

enum RtpRtcpPacketType { kPacketRtp = 0, kPacketKeepAlive = 1 };

enum RTPAliveType { kRtpDead = 0, kRtpNoRtp = 1, kRtpAlive = 2 };

enum NetworkDirection { kNetworkDirection1 = 1, kNetworkDirection2 = 2 };

typedef int32_t NetwBandwidthStatus;

// Rate control between the over-use detector and the remote rate controller.
enum RateControlRegion { kRcNearMax = 0, kRcAboveMax = 1, kRcMaxUnknown = 2 };
enum MediaType { kMediaUnknown = 0, kMediaVoice = 1, kMediaVideo = 2 };

struct RateControlInput {
    int32_t _bwState;          // 0 normal, 1 over-use, 2 rising
    uint32_t _incomingBitRate; // bit/s
    int32_t _overUseTrend;
};

enum { kRtpMaxReportBlocks = 31 };

enum RTCPMethod { kRtcpOff = 0, kRtcpCompound = 1, kRtcpNonCompound = 2 };

enum NACKMethod { kNackOff = 0, kNackRtcp = 2 };

// How a key frame is asked of the remote sender.
enum KeyFrameRequestMethod {
    kKeyFrameReqFirRtp = 1,
    kKeyFrameReqPliRtcp = 2,
    kKeyFrameReqFirRtcp = 3
};

typedef RtpStreamKind StreamType;

// Packet-type flags of an RTCP report request and of a received datagram.
enum RTCPPacketType : uint32_t {
    kRtcpReport = 0x1,
    kRtcpSr = 0x2,
    kRtcpRr = 0x4,
    kRtcpBye = 0x8,
    kRtcpPli = 0x10,
    kRtcpNack = 0x20,
    kRtcpFir = 0x40,
    kRtcpTmmbr = 0x80,
    kRtcpTmmbn = 0x100,
    kRtcpSrReq = 0x200,
    kRtcpXrVoipMetric = 0x400,
    kRtcpApp = 0x800,
    kRtcpSdesName = 0x1000,
    kRtcpSli = 0x4000,
    kRtcpRpsi = 0x8000,
    kRtcpRemb = 0x10000,
    kRtcpTransmissionTimeOffset = 0x20000
};

// One RTCP report block; remoteSSRC and sourceSSRC are bookkeeping only.
struct RTCPReportBlock {
    uint32_t remoteSSRC;
    uint32_t sourceSSRC;
    uint8_t fractionLost;
    uint32_t cumulativeLost;   // 24 bits used
    uint32_t extendedHighSeqNum;
    uint32_t jitter;
    uint32_t lastSR;
    uint32_t delaySinceLastSR;
};

// The 28 bytes of an RTCP XR VoIP metrics report block, in wire order.
struct RTCPVoIPMetric {
    uint8_t lossRate;
    uint8_t discardRate;
    uint8_t burstDensity;
    uint8_t gapDensity;
    uint16_t burstDuration;
    uint16_t gapDuration;
    uint16_t roundTripDelay;
    uint16_t endSystemDelay;
    uint8_t signalLevel;
    uint8_t noiseLevel;
    uint8_t RERL;
    uint8_t Gmin;
    uint8_t Rfactor;
    uint8_t extRfactor;
    uint8_t MOSLQ;
    uint8_t MOSCQ;
    uint8_t RXconfig;
    uint16_t JBnominal;
    uint16_t JBmax;
    uint16_t JBabsMax;
};

// The module's time source.
class RtpRtcpClock {
public:
    virtual ~RtpRtcpClock() {}
    // Monotonic milliseconds.
    virtual uint32_t GetTimeInMS() = 0;
    // Wall-clock NTP time.
    virtual void CurrentNTP(uint32_t& secs, uint32_t& frac) = 0;
};

class RtpData {
public:
    virtual int32_t OnReceivedPayloadData(const uint8_t* payloadData, uint16_t payloadSize,
                                          const RuveDorRTPHeader* rtpHeader) = 0;
    virtual ~RtpData() {}
};

class RtpFeedback {
public:
    virtual int32_t OnInitializeDecoder(int id, int8_t payloadType, const char* payloadName,
                                        int frequency, uint8_t channels, uint32_t rate) = 0;
    virtual void OnPacketTimeout(int id) = 0;
    virtual void OnReceivedPacket(int id, RtpRtcpPacketType packetType) = 0;
    virtual void OnPeriodicDeadOrAlive(int id, RTPAliveType alive) = 0;
    virtual void OnIncomingSSRCChanged(int id, uint32_t ssrc) = 0;
    virtual void OnIncomingCSRCChanged(int id, uint32_t csrc, bool added) = 0;
    virtual void OnReceivedEncodeRotateAngle(int /*id*/, int /*angle*/, uint32_t /*timestamp*/) {}
    virtual void OnReceivedApplicationData(int /*id*/, uint8_t /*type*/, const uint8_t* /*data*/,
                                           uint8_t /*length*/, uint32_t /*timestamp*/) {}
    virtual void OnReceivedAudioArs(int /*id*/, int /*arsRate*/, uint8_t /*arsByte*/) {}
    virtual void OnReceivedPttParams(int /*id*/, uint8_t /*pttType*/, uint8_t /*squ*/,
                                     uint8_t /*pttId*/, uint8_t /*pm*/, uint8_t /*ptts*/,
                                     uint8_t /*sct*/, uint16_t /*extensionData*/) {}
    virtual void OnReceivedPaddingSize(int /*id*/, uint8_t /*width*/, uint8_t /*height*/) {}
    virtual void OnReceivedAudioPlayDuration(int /*id*/, uint16_t /*duration*/) {}
    virtual void OnRtpExtRotationSupportedOrNot(int /*id*/, bool /*supported*/) {}
    virtual void NetwStatusReport(int /*id*/, NetwBandwidthStatus /*second*/,
                                  NetwBandwidthStatus /*first*/) {}
    virtual ~RtpFeedback() {}
};

class RtcpFeedback {
public:
    virtual void OnLipSyncUpdate(int /*id*/, int32_t /*audioVideoOffsetMs*/) {}
    virtual void OnApplicationDataReceived(int /*id*/, uint8_t /*subType*/, uint32_t /*name*/,
                                           uint16_t /*length*/, const uint8_t* /*data*/) {}
    virtual void OnSDESNameReceived(int /*id*/, const uint8_t* /*name*/, uint8_t /*length*/) {}
    virtual void OnXRVoIPMetricReceived(int /*id*/, const RTCPVoIPMetric* /*metric*/,
                                        const int8_t* /*wireBytes*/) {}
    virtual void OnRTCPPacketTimeout(int /*id*/) {}
    virtual void OnTMMBRReceived(int /*id*/, uint16_t /*value*/) {}
    virtual void OnSLIReceived(int /*id*/, uint8_t /*pictureId*/) {}
    virtual void OnRPSIReceived(int /*id*/, uint64_t /*pictureId*/) {}
    virtual void OnReceiverEstimatedMaxBitrateReceived(int /*id*/, uint32_t /*bitrate*/) {}
    virtual void OnSendReportReceived(int /*id*/, uint32_t /*remoteSsrc*/) {}
    virtual void OnReceiveReportReceived(int /*id*/, uint32_t /*remoteSsrc*/) {}
    virtual ~RtcpFeedback() {}
};

class RtpAudioFeedback {
public:
    virtual void OnReceivedTelephoneEvent(int id, uint8_t event, bool endOfEvent) = 0;
    virtual void OnPlayTelephoneEvent(int id, uint8_t event, uint16_t lengthMs, uint8_t volume) = 0;
    virtual ~RtpAudioFeedback() {}
};

class RtpVideoFeedback {
public:
    virtual void OnReceivedIntraFrameRequest(int id, FrameType type, uint8_t streamIndex) = 0;
    virtual void OnReceivedSvcLevelRequest(int id, uint8_t streamIndex, const uint8_t* request,
                                           uint8_t* reply) = 0;
    virtual void OnNetworkChanged(int id, uint32_t bitrateBps, uint8_t fractionLost,
                                  uint16_t rttMs) = 0;
    virtual ~RtpVideoFeedback() {}
};

class RtpRemoteBitrateObserver {
public:
    virtual void OnReceiveBitrateChanged(uint32_t ssrc, uint32_t bitrate) = 0;
    virtual void OnReceivedRemb(uint32_t bitrate) = 0;
    virtual ~RtpRemoteBitrateObserver() {}
};

} // namespace ruvedor
