// The video receive path of an RTP receiver: feeds the over-use detector,
// routes packets through the FEC receiver when ULPFEC is registered and
// depacketises each codec. The receive lock guards parsing state and the FEC
// receiver (media recovered by FEC is delivered under it); the callback lock
// only the video observer.
#pragma once

#include "modules/interface/module_common_types.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/source/receiver_fec.h"
#include "modules/rtp_rtcp/source/rtp_header_extension.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"

#include <cstdint>
#include <memory>

namespace ruvedor {

class BwDetector;
class CriticalSectionWrapper;
class ModuleRtpRtcpImpl;

// Header codec value written into a received video header, by codec type.
uint32_t VideoHeaderCodecValue(RtpVideoCodecTypes type);

// The rate that arrived over the last half second, in 10 ms bins: what the
// bottleneck let through lately, which a cut of the estimate goes from (the
// receiver's own two-second rate still holds the time before a queue built).
class RecentRate {
public:
    void Add(uint32_t bytes, int64_t nowMs);
    uint32_t BitsPerSecond(int64_t nowMs);
    void Reset();

private:
    static constexpr int kBinMs = 10;
    static constexpr int kBins = 50;
    void Advance(int64_t bin);
    uint32_t _bytes[kBins] = {};
    uint64_t _sum = 0;
    int64_t _lastBin = -1;
    int64_t _firstMs = -1;
};

class RTPReceiverVideo : public RecoveredPacketReceiver {
public:
    // owner may be null (no rate feedback).
    RTPReceiverVideo(int32_t id, ModuleRtpRtcpImpl* owner);
    ~RTPReceiverVideo() override;
    RTPReceiverVideo(const RTPReceiverVideo&) = delete;
    RTPReceiverVideo& operator=(const RTPReceiverVideo&) = delete;

    virtual void ChangeUniqueId(int32_t id);
    int32_t ReceiveRecoveredPacketCallback(RuveDorRTPHeader* rtpHeader, const uint8_t* payloadData,
                                           uint16_t payloadDataLength) override;

    ModuleRTPUtility::Payload* RegisterReceiveVideoPayload(const char* payloadName,
                                                           int8_t payloadType, uint32_t maxRate);
    int32_t ParseVideoCodecSpecific(RuveDorRTPHeader* rtpHeader, const uint8_t* payloadData,
                                    uint16_t payloadDataLength, RtpVideoCodecTypes videoType,
                                    bool isRED, const uint8_t* incomingRtpPacket,
                                    uint16_t incomingRtpPacketSize, int64_t nowMS,
                                    const RtpHeaderExtensionMap* extensionMap);
    int8_t FecPayloadType() const;
    void UpdateBandwidthManagement(uint32_t bitrateBps, uint8_t fractionLost, uint16_t roundTripTimeMs);
    void SetPacketOverHead(uint16_t packetOverHead);
    int32_t RegisterIncomingVideoCallback(RtpVideoFeedback* incomingMessagesCallback);
    int32_t Init();

protected:
    virtual int32_t CallbackOfReceivedPayloadData(const uint8_t* payloadData, uint16_t payloadSize,
                                                  const RuveDorRTPHeader* rtpHeader) = 0;
    virtual uint32_t TimeStamp() const = 0;
    virtual uint16_t SequenceNumber() const = 0;
    virtual int32_t PayloadTypeToPayload(uint8_t payloadType,
                                         ModuleRTPUtility::Payload*& payload) const = 0;
    virtual bool RetransmitOfOldPacket(uint16_t sequenceNumber, uint32_t rtpTimeStamp) const = 0;
    virtual int8_t REDPayloadType() const = 0;

private:
    int32_t ParseVideoCodecSpecificSwitch(RuveDorRTPHeader* rtpHeader, const uint8_t* payloadData,
                                          uint16_t payloadDataLength, RtpVideoCodecTypes videoType);
    int32_t Deliver(const uint8_t* data, uint16_t length, RuveDorRTPHeader* rtpHeader);

    int32_t _id;
    ModuleRtpRtcpImpl* _owner;
    CriticalSectionWrapper* _criticalSectionFeedback;
    RtpVideoFeedback* _cbVideoFeedback = nullptr;
    CriticalSectionWrapper* _criticalSectionReceiverVideo;
    bool _h264StartCodeMode = false;
    std::unique_ptr<ReceiverFEC> _receiveFEC;
    int8_t _payloadTypeFEC = -1;
    std::unique_ptr<BwDetector> _overUseDetector;
    // What the detector was last given: it keeps both, so a packet passes only changes.
    RateControlRegion _detectorRegion = kRcMaxUnknown;
    bool _detectorHasEstimate = false;
    uint32_t _detectorEstimateKbit = 0;
    uint16_t _detectorRtt = 0;
    RecentRate _recentRate;
    uint16_t _packetOverHead = 28;
    uint8_t _lastH263EndBits = 0;
    uint16_t _lastSequenceNumber = 0;
    uint32_t _lastAv1Timestamp = 0;
};

} // namespace ruvedor
