// The audio receive path of an RTP receiver: audio payload names, RFC 4733
// telephone events, comfort noise and the split of multi-channel payloads.
// The audio lock guards its state and the observer pointer; the observer is
// called under it. Payloads are delivered after it is released.
#pragma once

#include "modules/interface/module_common_types.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"

#include <cstdint>

namespace ruvedor {

class CriticalSectionWrapper;

class RTPReceiverAudio {
public:
    explicit RTPReceiverAudio(int32_t id);
    virtual ~RTPReceiverAudio();
    RTPReceiverAudio(const RTPReceiverAudio&) = delete;
    RTPReceiverAudio& operator=(const RTPReceiverAudio&) = delete;

    virtual void ChangeUniqueId(int32_t id);

    // A new registry entry, or null when the name is refused.
    ModuleRTPUtility::Payload* RegisterReceiveAudioPayload(const char* payloadName, int8_t payloadType,
                                                           uint32_t frequency, uint8_t channels,
                                                           uint32_t rate);
    int32_t ParseAudioCodecSpecific(RuveDorRTPHeader* rtpHeader, const uint8_t* payloadData,
                                    uint16_t payloadLength,
                                    const ModuleRTPUtility::AudioPayload& audioSpecific,
                                    bool isRED, bool isOld);
    uint32_t AudioFrequency() const;
    // True for a comfort-noise type; sets the frequency it stands for.
    bool CNGPayloadType(int8_t payloadType, uint32_t& frequency);
    bool TelephoneEventPayloadType(int8_t payloadType) const;
    int32_t SetTelephoneEventStatus(bool enable, bool forwardToDecoder, bool detectEndOfTone);
    bool TelephoneEvent() const;
    bool TelephoneEventForwardToDecoder() const;
    int32_t RegisterIncomingAudioCallback(RtpAudioFeedback* incomingMessagesCallback);
    int32_t Init();

    // Bytes the channel rearrangement of sample payloads holds.
    enum { kChannelBufferSize = 2048 };

protected:
    virtual int32_t ResetStatistics() = 0;
    virtual int32_t CallbackOfReceivedPayloadData(const uint8_t* payloadData, uint16_t payloadSize,
                                                  const RuveDorRTPHeader* rtpHeader) = 0;

private:
    bool IsCNG(int8_t payloadType) const;
    void EndCurrentEvent();   // under the audio lock
    int32_t DeliverChannels(RuveDorRTPHeader* rtpHeader, const uint8_t* payloadData,
                            uint16_t payloadLength, const ModuleRTPUtility::AudioPayload& audio);

    int32_t _id;
    CriticalSectionWrapper* _critsect;
    RtpAudioFeedback* _cbAudioFeedback = nullptr;

    uint32_t _lastReceivedFrequency = 8000;
    bool _telephoneEvent = false;
    bool _telephoneEventForwardToDecoder = false;
    bool _telephoneEventDetectEndOfTone = false;
    int8_t _telephoneEventPayloadType = -1;
    uint8_t _currentEvent = 255;
    uint32_t _currentEventTimestamp = 0;
    uint16_t _currentEventDuration = 0;
    bool _currentEventEnded = true;
    int8_t _cngPayloadType[4] = {-1, -1, -1, -1};   // 8, 16, 32, 48 kHz
    int8_t _cngLastPayloadType = -1;
    int8_t _G722PayloadType = -1;
    bool _lastReceivedG722 = false;
    bool _lastReceivedOpus = false;
    int8_t _opusPayloadType = -1;
};

} // namespace ruvedor
