// Audio frames to RTP: marker rules, RFC 2198 RED, the RFC 6464 audio level
// and RFC 4733 telephone events. The send-audio lock guards all state and is
// taken before the sender's send lock; the observer is called under the
// callback lock only, after the send-audio lock is released.
#pragma once

#include "modules/interface/module_common_types.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"

#include <cstdint>

namespace ruvedor {

class CriticalSectionWrapper;
class RTPSenderInterface;

// Pending telephone events in arrival order, at most 20.
class DTMFqueue {
public:
    DTMFqueue();
    virtual ~DTMFqueue();
    DTMFqueue(const DTMFqueue&) = delete;
    DTMFqueue& operator=(const DTMFqueue&) = delete;

    int32_t AddDTMF(uint8_t DTMFKey, uint16_t len, uint8_t level);
    int8_t NextDTMF(uint8_t* DTMFKey, uint16_t* len, uint8_t* level);
    bool PendingDTMF();
    void ResetDTMF();

private:
    enum { kDtmfOutbandMax = 20 };
    CriticalSectionWrapper* _DTMFCritsect;
    uint8_t _nextEmptyIndex = 0;
    uint8_t _DTMFKey[kDtmfOutbandMax] = {};
    uint16_t _DTMFLen[kDtmfOutbandMax] = {};
    uint8_t _DTMFLevel[kDtmfOutbandMax] = {};
};

class RTPSenderAudio : public DTMFqueue {
public:
    RTPSenderAudio(int32_t id, RtpRtcpClock* clock, RTPSenderInterface* rtpSender);
    ~RTPSenderAudio() override;

    int32_t Init();
    void ChangeUniqueId(int32_t id) { _id = id; }
    int32_t RegisterAudioCallback(RtpAudioFeedback* messagesCallback);

    void SetAudioFrequency(uint32_t f);
    int AudioFrequency() const;
    int32_t SetAudioPacketSize(uint16_t packetSizeSamples);

    // A record for the sender's registry, or none (telephone-event); -1 for a
    // comfort-noise rate the engine does not know.
    int32_t RegisterAudioPayload(const char payloadName[kRtpPayloadNameSize], int8_t payloadType,
                                 uint32_t frequency, uint8_t channels, uint32_t rate,
                                 ModuleRTPUtility::Payload** payload);

    int32_t SendAudio(FrameType frameType, int8_t payloadType, uint32_t captureTimeStamp,
                      const uint8_t* payloadData, uint32_t payloadSize,
                      const RTPFragmentationHeader* fragmentation, int duplicates = 0);

    int32_t SendTelephoneEvent(uint8_t key, uint16_t time, uint8_t level);
    bool SendTelephoneEventActive(int8_t& telephoneEvent) const;

    int32_t SetAudioLevelIndicationStatus(bool enable, uint8_t ID);
    int32_t AudioLevelIndicationStatus(bool& enable, uint8_t& ID) const;
    int32_t SetAudioLevel(uint8_t level);

    int32_t SetRED(int8_t payloadType);
    int32_t RED(int8_t& payloadType) const;

private:
    int32_t SendTelephoneEventPacket(bool ended, uint32_t dtmfTimeStamp, uint16_t duration,
                                     bool markerBit);
    bool IsCNPayloadType(int8_t payloadType) const;
    // Adds the audio-level element to the header at dataBuffer; new length.
    uint16_t AddAudioLevel(uint8_t* dataBuffer, uint16_t headerLength, FrameType frameType) const;

    int32_t _id;
    RtpRtcpClock* _clock;
    RTPSenderInterface* _rtpSender;
    CriticalSectionWrapper* _audioFeedbackCritsect;
    RtpAudioFeedback* _audioFeedback = nullptr;
    CriticalSectionWrapper* _sendAudioCritsect;

    uint32_t _frequency = 8000;
    uint16_t _packetSizeSamples = 160;

    bool _dtmfEventIsOn = false;
    int8_t _dtmfPayloadType = -1;
    uint32_t _dtmfTimestamp = 0;
    uint8_t _dtmfKey = 0;
    uint32_t _dtmfLengthSamples = 0;
    uint8_t _dtmfLevel = 0;
    uint32_t _dtmfTimeLastSent = 0;
    uint32_t _dtmfTimestampLastSent = 0;
    bool _dtmfEventMarked = false;   // the event's first packet went out with the marker

    int8_t _REDPayloadType = -1;
    bool _inbandVADactive = false;
    int8_t _cngNBPayloadType = -1;
    int8_t _cngWBPayloadType = -1;
    int8_t _cngSWBPayloadType = -1;
    int8_t _cngFBPayloadType = -1;
    int8_t _lastPayloadType = -1;

    bool _includeAudioLevelIndication = false;
    uint8_t _audioLevelIndicationID = 0;
    uint8_t _audioLevel_dBov = 0;
};

} // namespace ruvedor
