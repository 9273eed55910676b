#include "modules/rtp_rtcp/source/rtp_sender_audio.h"

#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

#include <cstring>

namespace ruvedor {

using namespace ModuleRTPUtility;

DTMFqueue::DTMFqueue() : _DTMFCritsect(CriticalSectionWrapper::CreateCriticalSection("/ruvedor/rtp")) {}

DTMFqueue::~DTMFqueue() { delete _DTMFCritsect; }

int32_t DTMFqueue::AddDTMF(uint8_t key, uint16_t len, uint8_t level)
{
    CriticalSectionScoped lock(_DTMFCritsect);
    if (_nextEmptyIndex >= kDtmfOutbandMax)
        return -1;
    _DTMFKey[_nextEmptyIndex] = key;
    _DTMFLen[_nextEmptyIndex] = len;
    _DTMFLevel[_nextEmptyIndex] = level;
    _nextEmptyIndex++;
    return 0;
}

int8_t DTMFqueue::NextDTMF(uint8_t* key, uint16_t* len, uint8_t* level)
{
    CriticalSectionScoped lock(_DTMFCritsect);
    if (_nextEmptyIndex == 0)
        return -1;
    *key = _DTMFKey[0];
    *len = _DTMFLen[0];
    *level = _DTMFLevel[0];
    memmove(_DTMFKey, _DTMFKey + 1, (_nextEmptyIndex - 1) * sizeof(_DTMFKey[0]));
    memmove(_DTMFLen, _DTMFLen + 1, (_nextEmptyIndex - 1) * sizeof(_DTMFLen[0]));
    memmove(_DTMFLevel, _DTMFLevel + 1, (_nextEmptyIndex - 1) * sizeof(_DTMFLevel[0]));
    _nextEmptyIndex--;
    return 0;
}

bool DTMFqueue::PendingDTMF()
{
    CriticalSectionScoped lock(_DTMFCritsect);
    return _nextEmptyIndex > 0;
}

void DTMFqueue::ResetDTMF()
{
    CriticalSectionScoped lock(_DTMFCritsect);
    _nextEmptyIndex = 0;
}

RTPSenderAudio::RTPSenderAudio(int32_t id, RtpRtcpClock* clock, RTPSenderInterface* rtpSender)
    : _id(id),
      _clock(clock),
      _rtpSender(rtpSender),
      _audioFeedbackCritsect(CriticalSectionWrapper::CreateCriticalSection("/ruvedor/rtp")),
      _sendAudioCritsect(CriticalSectionWrapper::CreateCriticalSection("/ruvedor/rtp"))
{
}

RTPSenderAudio::~RTPSenderAudio()
{
    delete _sendAudioCritsect;
    delete _audioFeedbackCritsect;
}

int32_t RTPSenderAudio::Init()
{
    CriticalSectionScoped lock(_sendAudioCritsect);
    _dtmfPayloadType = -1;
    _inbandVADactive = false;
    _cngNBPayloadType = -1;
    _cngWBPayloadType = -1;
    _cngSWBPayloadType = -1;
    _cngFBPayloadType = -1;
    _lastPayloadType = -1;
    _REDPayloadType = -1;
    _dtmfTimeLastSent = 0;
    _dtmfTimestampLastSent = 0;
    ResetDTMF();
    return 0;
}

int32_t RTPSenderAudio::RegisterAudioCallback(RtpAudioFeedback* messagesCallback)
{
    CriticalSectionScoped lock(_audioFeedbackCritsect);
    _audioFeedback = messagesCallback;
    return 0;
}

void RTPSenderAudio::SetAudioFrequency(uint32_t f)
{
    CriticalSectionScoped lock(_sendAudioCritsect);
    _frequency = f;
}

int RTPSenderAudio::AudioFrequency() const
{
    CriticalSectionScoped lock(_sendAudioCritsect);
    return static_cast<int>(_frequency);
}

int32_t RTPSenderAudio::SetAudioPacketSize(uint16_t packetSizeSamples)
{
    CriticalSectionScoped lock(_sendAudioCritsect);
    _packetSizeSamples = packetSizeSamples;
    return 0;
}

int32_t RTPSenderAudio::RegisterAudioPayload(const char payloadName[kRtpPayloadNameSize],
                                             int8_t payloadType, uint32_t frequency,
                                             uint8_t channels, uint32_t rate, Payload** payload)
{
    CriticalSectionScoped lock(_sendAudioCritsect);
    if (StringCompare(payloadName, "cn", 2)) {
        switch (frequency) {
        case 8000: _cngNBPayloadType = payloadType; break;
        case 16000: _cngWBPayloadType = payloadType; break;
        case 32000: _cngSWBPayloadType = payloadType; break;
        case 48000: _cngFBPayloadType = payloadType; break;
        default: return -1;
        }
    }
    if (StringCompare(payloadName, "telephone-event", 15)) {
        _dtmfPayloadType = payloadType;
        return 0;
    }
    auto* p = new Payload;
    memset(p, 0, sizeof(*p));
    strncpy(p->name, payloadName, kRtpPayloadNameSize - 1);
    p->audio = true;
    p->typeSpecific.Audio.frequency = frequency;
    p->typeSpecific.Audio.channels = channels;
    p->typeSpecific.Audio.rate = rate;
    *payload = p;
    return 0;
}

bool RTPSenderAudio::IsCNPayloadType(int8_t payloadType) const
{
    return payloadType != -1 &&
           (payloadType == _cngNBPayloadType || payloadType == _cngWBPayloadType ||
            payloadType == _cngSWBPayloadType || payloadType == _cngFBPayloadType);
}

uint16_t RTPSenderAudio::AddAudioLevel(uint8_t* dataBuffer, uint16_t headerLength,
                                       FrameType frameType) const
{
    const uint8_t element[4] = {static_cast<uint8_t>(_audioLevelIndicationID << 4),
                                static_cast<uint8_t>(_audioLevel_dBov |
                                                     (frameType == kAudioFrameSpeech ? 0x80 : 0)),
                                0, 0};
    if (dataBuffer[0] & 0x10) {
        // Join the builder's block: the element goes after its padding and
        // the block grows by one word, so the header length covers it.
        const uint16_t blockStart = static_cast<uint16_t>(12 + 4 * (dataBuffer[0] & 0x0F));
        const uint16_t words = BufferToUWord16(dataBuffer + blockStart + 2);
        memcpy(dataBuffer + headerLength, element, 4);
        AssignUWord16ToBuffer(dataBuffer + blockStart + 2, static_cast<uint16_t>(words + 1));
        return static_cast<uint16_t>(headerLength + 4);
    }
    dataBuffer[0] |= 0x10;
    AssignUWord16ToBuffer(dataBuffer + headerLength, kRtpOneByteHeaderExtensionId);
    AssignUWord16ToBuffer(dataBuffer + headerLength + 2, 1);
    memcpy(dataBuffer + headerLength + 4, element, 4);
    return static_cast<uint16_t>(headerLength + 8);
}

int32_t RTPSenderAudio::SendAudio(FrameType frameType, int8_t payloadType,
                                  uint32_t captureTimeStamp, const uint8_t* payloadData,
                                  uint32_t dataSize, const RTPFragmentationHeader* fragmentation,
                                  int duplicates)
{
    const uint16_t maxPayloadLength = _rtpSender->MaxPayloadLength();

    // A pending telephone event starts on this frame.
    if (!_dtmfEventIsOn && PendingDTMF()) {
        bool started = false;
        uint8_t key = 0, level = 0;
        uint16_t lengthMs = 0;
        {
            CriticalSectionScoped lock(_sendAudioCritsect);
            const uint32_t delaySinceLastDTMF = _clock->GetTimeInMS() - _dtmfTimeLastSent;
            if (delaySinceLastDTMF > 100 && NextDTMF(&key, &lengthMs, &level) >= 0) {
                _dtmfTimestamp = captureTimeStamp;
                _dtmfKey = key;
                _dtmfLengthSamples = (_frequency / 1000) * lengthMs;
                _dtmfLevel = level;
                _dtmfEventIsOn = true;
                _dtmfEventMarked = false;
                started = true;
            }
        }
        if (started) {
            CriticalSectionScoped lock(_audioFeedbackCritsect);
            if (_audioFeedback)
                _audioFeedback->OnPlayTelephoneEvent(_id, key, lengthMs, level);
        }
    }

    {
        bool ended = false;
        bool send = false;
        bool split = false;
        bool marker = false;   // a receiver starts a new event on it
        uint32_t eventTimestamp = 0, elapsed = 0;
        {
            CriticalSectionScoped lock(_sendAudioCritsect);
            if (_dtmfEventIsOn) {
                if (frameType == kFrameEmpty &&
                    captureTimeStamp - _dtmfTimestampLastSent < _packetSizeSamples)
                    return 0;
                _dtmfTimestampLastSent = captureTimeStamp;
                elapsed = captureTimeStamp - _dtmfTimestamp;
                if (elapsed >= _dtmfLengthSamples) {
                    ended = true;
                    _dtmfEventIsOn = false;
                    _dtmfTimeLastSent = _clock->GetTimeInMS();
                } else if (elapsed == 0) {
                    return 0;
                }
                eventTimestamp = _dtmfTimestamp;
                split = elapsed >= 65536;
                if (split) {
                    _dtmfTimestamp = captureTimeStamp;
                    _dtmfLengthSamples -= 0xFFFF;
                }
                send = true;
                marker = !_dtmfEventMarked;
                _dtmfEventMarked = true;
            }
        }
        if (send) {
            if (split) {
                if (SendTelephoneEventPacket(ended, eventTimestamp, 0xFFFF, marker) != 0)
                    return -1;
                return SendTelephoneEventPacket(ended, captureTimeStamp,
                                                static_cast<uint16_t>(elapsed - 0xFFFF), false);
            }
            return SendTelephoneEventPacket(ended, eventTimestamp, static_cast<uint16_t>(elapsed),
                                            marker);
        }
    }

    if (!payloadData || dataSize == 0)
        return frameType == kFrameEmpty ? 0 : -1;
    // Fragments must lie inside the payload the caller handed over.
    if (fragmentation) {
        const uint16_t used = fragmentation->fragmentationVectorSize < 2
                                  ? fragmentation->fragmentationVectorSize
                                  : 2;
        for (uint16_t i = 0; i < used; ++i) {
            if (fragmentation->fragmentationOffset[i] > dataSize ||
                fragmentation->fragmentationLength[i] > dataSize - fragmentation->fragmentationOffset[i])
                return -1;
        }
    }

    uint8_t dataBuffer[kRtpMaxPacketBuffer] = {};
    uint16_t rtpHeaderLength;
    uint16_t payloadLength = 0;
    bool markerBit = false;
    {
        CriticalSectionScoped lock(_sendAudioCritsect);
        if (payloadType != _lastPayloadType) {
            if (IsCNPayloadType(payloadType)) {
                markerBit = false;
            } else if (_lastPayloadType == -1 && frameType == kAudioFrameCN) {
                _inbandVADactive = true;
            } else {
                markerBit = true;
            }
            if (_lastPayloadType != -1)
                _inbandVADactive = frameType == kAudioFrameCN;
        } else if (frameType == kAudioFrameCN) {
            _inbandVADactive = true;
        } else if (_inbandVADactive) {
            _inbandVADactive = false;
            markerBit = true;   // first packet of a talk spurt
        }

        const bool red = !markerBit && _REDPayloadType >= 0 && fragmentation &&
                         fragmentation->fragmentationVectorSize >= 2;
        uint16_t timestampOffset = 0;
        int32_t headerLength;
        if (red) {
            const uint32_t oldTimeStamp = _rtpSender->Timestamp();
            headerLength = _rtpSender->BuildRTPheader(dataBuffer, _REDPayloadType, false,
                                                      captureTimeStamp, false, true, true, true,
                                                      -1, -1);
            // The coding module knows how far back the redundant frame lies; the last
            // packet sent may have been a telephone event stamped at its start.
            const uint16_t diff = fragmentation->fragmentationVectorSize == 2
                                      ? fragmentation->fragmentationTimeDiff[1]
                                      : 0;
            timestampOffset = diff ? diff : static_cast<uint16_t>(_rtpSender->Timestamp() - oldTimeStamp);
        } else {
            headerLength = _rtpSender->BuildRTPheader(dataBuffer, payloadType, markerBit,
                                                      captureTimeStamp, false, true, true, true,
                                                      -1, -1);
        }
        if (headerLength <= 0)
            return -1;
        rtpHeaderLength = static_cast<uint16_t>(headerLength);
        if (_includeAudioLevelIndication)
            rtpHeaderLength = AddAudioLevel(dataBuffer, rtpHeaderLength, frameType);

        if (rtpHeaderLength + dataSize > maxPayloadLength)
            return -1;

        if (red) {
            // The RED block headers are payload: the sender report counts them.
            uint8_t* block = dataBuffer + rtpHeaderLength;
            if (timestampOffset >= 0x4000) {
                // Too old to carry as redundancy: primary only.
                const uint32_t primaryLength = fragmentation->fragmentationLength[0];
                if (rtpHeaderLength + 1 + primaryLength > maxPayloadLength)
                    return -1;
                block[0] = static_cast<uint8_t>(fragmentation->fragmentationPlType[0]);
                memcpy(block + 1, payloadData + fragmentation->fragmentationOffset[0], primaryLength);
                payloadLength = static_cast<uint16_t>(1 + primaryLength);
            } else if (fragmentation->fragmentationVectorSize == 2) {
                const uint32_t redLength = fragmentation->fragmentationLength[1];
                if (redLength >= 1024)
                    return -1;
                const uint32_t primaryLength = fragmentation->fragmentationLength[0];
                if (rtpHeaderLength + 5 + redLength + primaryLength > maxPayloadLength)
                    return -1;
                block[0] = static_cast<uint8_t>(fragmentation->fragmentationPlType[1] ^ 0x80);
                AssignUWord24ToBuffer(block + 1,
                                      (static_cast<uint32_t>(timestampOffset) << 10) | redLength);
                block[4] = static_cast<uint8_t>(fragmentation->fragmentationPlType[0]);
                memcpy(block + 5, payloadData + fragmentation->fragmentationOffset[1], redLength);
                memcpy(block + 5 + redLength, payloadData + fragmentation->fragmentationOffset[0],
                       primaryLength);
                payloadLength = static_cast<uint16_t>(5 + redLength + primaryLength);
            } else {
                return -1;
            }
        } else if (fragmentation && fragmentation->fragmentationVectorSize > 0 && payloadType == _REDPayloadType) {
            // The first packet of a talk spurt under the RED type: a bare fragment
            // would be read as block headers, so it carries the primary block alone.
            const uint32_t primaryLength = fragmentation->fragmentationLength[0];
            if (rtpHeaderLength + 1 + primaryLength > maxPayloadLength)
                return -1;
            uint8_t* block = dataBuffer + rtpHeaderLength;
            block[0] = static_cast<uint8_t>(fragmentation->fragmentationPlType[0] & 0x7F);
            memcpy(block + 1, payloadData + fragmentation->fragmentationOffset[0], primaryLength);
            payloadLength = static_cast<uint16_t>(1 + primaryLength);
        } else if (fragmentation && fragmentation->fragmentationVectorSize > 0) {
            payloadLength = static_cast<uint16_t>(fragmentation->fragmentationLength[0]);
            memcpy(dataBuffer + rtpHeaderLength,
                   payloadData + fragmentation->fragmentationOffset[0], payloadLength);
        } else {
            payloadLength = static_cast<uint16_t>(dataSize);
            memcpy(dataBuffer + rtpHeaderLength, payloadData, dataSize);
        }
        _lastPayloadType = payloadType;
    }
    int32_t result = _rtpSender->SendToNetwork(dataBuffer, payloadLength, rtpHeaderLength,
                                               kAllowRetransmission, 0);
    // A duplicate returns the bytes it resent; only a failure counts.
    for (int i = 0; i < duplicates; ++i)
        if (_rtpSender->ReSendPacket(-1, 0, true) < 0)
            result = -1;
    return result;
}

int32_t RTPSenderAudio::SendTelephoneEventPacket(bool ended, uint32_t dtmfTimeStamp,
                                                 uint16_t duration, bool markerBit)
{
    const int copies = ended ? 3 : 1;
    for (int i = 0; i < copies; ++i) {
        uint8_t dataBuffer[kRtpMaxPacketBuffer] = {};
        {
            CriticalSectionScoped lock(_sendAudioCritsect);
            // The copies of an end packet repeat it; only the first can open an event.
            if (_rtpSender->BuildRTPheader(dataBuffer, _dtmfPayloadType, markerBit && i == 0,
                                           dtmfTimeStamp, false, true, true, true, -1, -1) <= 0)
                return -1;
            // Events go out with a plain 12-byte header.
            dataBuffer[0] &= 0xE0;
            dataBuffer[12] = _dtmfKey;
            dataBuffer[13] = static_cast<uint8_t>((ended ? 0x80 : 0) | (_dtmfLevel & 0x3F));
            AssignUWord16ToBuffer(dataBuffer + 14, duration);
        }
        const int32_t ret = _rtpSender->SendToNetwork(dataBuffer, 4, 12, kAllowRetransmission, 0);
        if (ret != 0)
            return ret;
    }
    return 0;
}

int32_t RTPSenderAudio::SendTelephoneEvent(uint8_t key, uint16_t time, uint8_t level)
{
    {
        CriticalSectionScoped lock(_sendAudioCritsect);
        if (_dtmfPayloadType < 0)
            return -1;
    }
    return AddDTMF(key, time, level);
}

bool RTPSenderAudio::SendTelephoneEventActive(int8_t& telephoneEvent) const
{
    CriticalSectionScoped lock(_sendAudioCritsect);
    if (!_dtmfEventIsOn && _clock->GetTimeInMS() - _dtmfTimeLastSent >= 100) {
        telephoneEvent = -1;
        return false;
    }
    telephoneEvent = static_cast<int8_t>(_dtmfKey);
    return true;
}

int32_t RTPSenderAudio::SetAudioLevelIndicationStatus(bool enable, uint8_t ID)
{
    if (ID < 1 || ID > 14)
        return -1;
    CriticalSectionScoped lock(_sendAudioCritsect);
    _includeAudioLevelIndication = enable;
    _audioLevelIndicationID = ID;
    return 0;
}

int32_t RTPSenderAudio::AudioLevelIndicationStatus(bool& enable, uint8_t& ID) const
{
    CriticalSectionScoped lock(_sendAudioCritsect);
    enable = _includeAudioLevelIndication;
    ID = _audioLevelIndicationID;
    return 0;
}

int32_t RTPSenderAudio::SetAudioLevel(uint8_t level)
{
    if (level > 127)
        return -1;
    CriticalSectionScoped lock(_sendAudioCritsect);
    _audioLevel_dBov = level;
    return 0;
}

int32_t RTPSenderAudio::SetRED(int8_t payloadType)
{
    if (payloadType < -1)
        return -1;
    CriticalSectionScoped lock(_sendAudioCritsect);
    _REDPayloadType = payloadType;
    return 0;
}

int32_t RTPSenderAudio::RED(int8_t& payloadType) const
{
    CriticalSectionScoped lock(_sendAudioCritsect);
    if (_REDPayloadType == -1)
        return -1;
    payloadType = _REDPayloadType;
    return 0;
}

} // namespace ruvedor
