#include "modules/rtp_rtcp/source/rtp_receiver_audio.h"

#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

#include <cstring>

namespace ruvedor {

using ModuleRTPUtility::AudioPayload;
using ModuleRTPUtility::Payload;
using ModuleRTPUtility::StringCompare;

namespace {

constexpr uint32_t kCngFrequencies[4] = {8000, 16000, 32000, 48000};

struct NameRule {
    const char* name;
    uint32_t length;
    uint8_t bitsPerSample;
};

// Sample sizes by payload name, tested as prefixes in this order.
constexpr NameRule kSampleRules[] = {
    {"DVI4", 4, 4},    {"G7221", 5, 0},   {"G722", 4, 4},    {"G726-40", 7, 5},
    {"G726-32", 7, 4}, {"G726-24", 7, 3}, {"G726-16", 7, 2}, {"L8", 2, 8},
    {"L16", 3, 16},    {"PCMU", 4, 8},    {"PCMA", 4, 8},
};

} // namespace

RTPReceiverAudio::RTPReceiverAudio(int32_t id)
    : _id(id), _critsect(CriticalSectionWrapper::CreateCriticalSection("/ruvedor/rtp"))
{
}

RTPReceiverAudio::~RTPReceiverAudio()
{
    delete _critsect;
}

void RTPReceiverAudio::ChangeUniqueId(int32_t id)
{
    CriticalSectionScoped lock(_critsect);
    _id = id;
}

int32_t RTPReceiverAudio::Init()
{
    CriticalSectionScoped lock(_critsect);
    _lastReceivedFrequency = 8000;
    _telephoneEvent = false;
    _telephoneEventForwardToDecoder = false;
    _telephoneEventDetectEndOfTone = false;
    _telephoneEventPayloadType = -1;
    _currentEvent = 255;
    _currentEventTimestamp = 0;
    _currentEventDuration = 0;
    _currentEventEnded = true;
    for (auto& t : _cngPayloadType)
        t = -1;
    _cngLastPayloadType = -1;
    _G722PayloadType = -1;
    _lastReceivedG722 = false;
    _lastReceivedOpus = false;
    _opusPayloadType = -1;
    return 0;
}

int32_t RTPReceiverAudio::RegisterIncomingAudioCallback(RtpAudioFeedback* cb)
{
    CriticalSectionScoped lock(_critsect);
    _cbAudioFeedback = cb;
    return 0;
}

int32_t RTPReceiverAudio::SetTelephoneEventStatus(bool enable, bool forwardToDecoder,
                                                  bool detectEndOfTone)
{
    CriticalSectionScoped lock(_critsect);
    _telephoneEvent = enable;
    _telephoneEventForwardToDecoder = forwardToDecoder;
    _telephoneEventDetectEndOfTone = detectEndOfTone;
    return 0;
}

bool RTPReceiverAudio::TelephoneEvent() const
{
    CriticalSectionScoped lock(_critsect);
    return _telephoneEvent;
}

bool RTPReceiverAudio::TelephoneEventForwardToDecoder() const
{
    CriticalSectionScoped lock(_critsect);
    return _telephoneEventForwardToDecoder;
}

bool RTPReceiverAudio::TelephoneEventPayloadType(int8_t payloadType) const
{
    CriticalSectionScoped lock(_critsect);
    return _telephoneEventPayloadType == payloadType;
}

uint32_t RTPReceiverAudio::AudioFrequency() const
{
    CriticalSectionScoped lock(_critsect);
    if (_lastReceivedG722)
        return 8000;
    if (_lastReceivedOpus)
        return 48000;
    return _lastReceivedFrequency;
}

bool RTPReceiverAudio::IsCNG(int8_t payloadType) const
{
    for (int8_t t : _cngPayloadType)
        if (t != -1 && t == payloadType)
            return true;
    return false;
}

bool RTPReceiverAudio::CNGPayloadType(int8_t payloadType, uint32_t& frequency)
{
    bool reset = false;
    {
        CriticalSectionScoped lock(_critsect);
        int slot = -1;
        for (int i = 0; i < 4; ++i)
            if (_cngPayloadType[i] != -1 && _cngPayloadType[i] == payloadType)
                slot = i;
        if (slot < 0) {
            _lastReceivedG722 = (payloadType == _G722PayloadType);
            _lastReceivedOpus = (payloadType == _opusPayloadType);
            return false;
        }
        frequency = kCngFrequencies[slot];
        // The wide-band slot stands for the codec's own clock after G.722 and Opus.
        if (slot == 1 && _lastReceivedG722)
            frequency = 8000;
        else if (slot == 1 && _lastReceivedOpus)
            frequency = 48000;
        reset = (_cngLastPayloadType != -1 && _cngLastPayloadType != payloadType);
        _cngLastPayloadType = payloadType;
    }
    if (reset)
        ResetStatistics();
    return true;
}

Payload* RTPReceiverAudio::RegisterReceiveAudioPayload(const char* payloadName, int8_t payloadType,
                                                       uint32_t frequency, uint8_t channels,
                                                       uint32_t rate)
{
    CriticalSectionScoped lock(_critsect);
    if (StringCompare(payloadName, "telephone-event", 15))
        _telephoneEventPayloadType = payloadType;
    if (StringCompare(payloadName, "cn", 2)) {
        int slot = -1;
        for (int i = 0; i < 4; ++i)
            if (kCngFrequencies[i] == frequency)
                slot = i;
        if (slot < 0)
            return nullptr;
        _cngPayloadType[slot] = payloadType;
    }
    uint8_t bitsPerSample = 0;
    bool joint = false;
    if (StringCompare(payloadName, "opus", 4)) {
        _opusPayloadType = payloadType;
    } else if (StringCompare(payloadName, "G722", 4) && !StringCompare(payloadName, "G7221", 5)) {
        _G722PayloadType = payloadType;
        bitsPerSample = 4;
    } else if (StringCompare(payloadName, "CELT", 4)) {
        joint = true;
    } else {
        for (const auto& r : kSampleRules) {
            if (StringCompare(payloadName, r.name, r.length)) {
                bitsPerSample = r.bitsPerSample;
                break;
            }
        }
    }
    auto* p = new Payload();
    strncpy(p->name, payloadName, kRtpPayloadNameSize - 1);
    p->audio = true;
    p->typeSpecific.Audio.frequency = frequency;
    p->typeSpecific.Audio.channels = channels;
    p->typeSpecific.Audio.bitsPerSample = bitsPerSample;
    p->typeSpecific.Audio.rate = rate;
    p->typeSpecific.Audio.jointChannel = joint;
    return p;
}

void RTPReceiverAudio::EndCurrentEvent()
{
    _currentEventEnded = true;
    if (_telephoneEvent && _cbAudioFeedback)
        _cbAudioFeedback->OnReceivedTelephoneEvent(_id, _currentEvent, true);
}

int32_t RTPReceiverAudio::ParseAudioCodecSpecific(RuveDorRTPHeader* rtpHeader,
                                                  const uint8_t* payloadData, uint16_t payloadLength,
                                                  const AudioPayload& audioSpecific, bool isRED,
                                                  bool isOld)
{
    if (payloadLength == 0)
        return 0;
    bool telephoneEventPacket = false;
    bool isCNG = false;
    uint8_t currentEvent = 255;
    {
        CriticalSectionScoped lock(_critsect);
        telephoneEventPacket = _telephoneEventPayloadType != -1 &&
                               rtpHeader->payloadType == static_cast<uint8_t>(_telephoneEventPayloadType);
        if (telephoneEventPacket) {
            if (payloadLength != 4) {
                Trace::Add(kTraceError, kTraceRtpRtcp, _id,
                           "unsupported telephone event payload length: %d", payloadLength);
                return -1;
            }
            const uint8_t event = payloadData[0];
            const bool end = (payloadData[1] & 0x80) != 0;
            const uint16_t duration = ModuleRTPUtility::BufferToUWord16(payloadData + 2);
            if (duration == 0xFFFF)
                Trace::Add(kTraceWarning, kTraceRtpRtcp, _id,
                           "long duration telephone event is not supported, event: %d", event);
            const uint32_t ts = rtpHeader->timestamp;
            if (event == _currentEvent && ts == _currentEventTimestamp) {
                _currentEventDuration = duration;
                if (end && !_currentEventEnded)
                    EndCurrentEvent();
            } else {
                if (!_currentEventEnded)
                    EndCurrentEvent();
                if (!isOld || _currentEventTimestamp == 0 ||
                    _currentEventTimestamp - ts >= 80000u) {
                    _currentEvent = event;
                    _currentEventTimestamp = ts;
                    _currentEventDuration = duration;
                    if (_telephoneEvent && _cbAudioFeedback)
                        _cbAudioFeedback->OnReceivedTelephoneEvent(_id, event, end);
                    _currentEventEnded = end;
                }
            }
        }
        isCNG = IsCNG(static_cast<int8_t>(rtpHeader->payloadType));
        currentEvent = _currentEvent;
    }
    if (!telephoneEventPacket) {
        CriticalSectionScoped lock(_critsect);
        _lastReceivedFrequency = audioSpecific.frequency;
        if (!_currentEventEnded && !isOld &&
            _currentEventDuration < rtpHeader->timestamp - _currentEventTimestamp)
            EndCurrentEvent();
    }
    rtpHeader->frameType = isCNG ? kAudioFrameCN : kAudioFrameSpeech;
    rtpHeader->type.Audio.isCNG = isCNG;
    if (telephoneEventPacket && !(TelephoneEventForwardToDecoder() && currentEvent <= 15))
        return 0;
    if (isRED && (payloadData[0] & 0x80) == 0) {
        rtpHeader->payloadType = payloadData[0];
        rtpHeader->type.Audio.channel = 1;
        return CallbackOfReceivedPayloadData(payloadData + 1, payloadLength - 1, rtpHeader);
    }
    return DeliverChannels(rtpHeader, payloadData, payloadLength, audioSpecific);
}

int32_t RTPReceiverAudio::DeliverChannels(RuveDorRTPHeader* rtpHeader, const uint8_t* payloadData,
                                          uint16_t payloadLength, const AudioPayload& audio)
{
    const uint32_t n = audio.channels;
    if (n < 2) {
        rtpHeader->type.Audio.channel = 1;
        return CallbackOfReceivedPayloadData(payloadData, payloadLength, rtpHeader);
    }
    const uint32_t part = payloadLength / n;
    if (audio.bitsPerSample == 0) {
        int32_t r = 0;
        for (uint32_t k = 0; k < n && r == 0; ++k) {
            rtpHeader->type.Audio.channel = static_cast<uint8_t>(k + 1);
            if (audio.jointChannel)
                r = CallbackOfReceivedPayloadData(payloadData, payloadLength, rtpHeader);
            else
                r = CallbackOfReceivedPayloadData(payloadData + k * part,
                                                  static_cast<uint16_t>(part), rtpHeader);
        }
        return r;
    }
    // Larger than any datagram the transport delivers.
    if (payloadLength > kChannelBufferSize)
        return -1;
    uint8_t buffer[kChannelBufferSize];
    memset(buffer, 0, sizeof(buffer));
    const uint32_t bits = audio.bitsPerSample;
    if (bits < 8) {
        const uint32_t samples = (payloadLength * 8u / bits) / n;
        for (uint32_t i = 0; i < samples; ++i) {
            for (uint32_t k = 0; k < n; ++k) {
                for (uint32_t b = 0; b < bits; ++b) {
                    const uint32_t src = (i * n + k) * bits + b;
                    const uint32_t dst = k * part * 8 + i * bits + b;
                    if (dst >= payloadLength * 8u)
                        continue;
                    if (payloadData[src >> 3] & (0x80 >> (src & 7)))
                        buffer[dst >> 3] |= static_cast<uint8_t>(0x80 >> (dst & 7));
                }
            }
        }
    } else if ((bits == 8 || bits == 16) && payloadLength >= n) {
        const uint32_t bytes = bits / 8;
        const uint32_t samples = part / bytes;
        for (uint32_t i = 0; i < samples; ++i)
            for (uint32_t k = 0; k < n; ++k)
                memcpy(buffer + k * part + i * bytes, payloadData + (i * n + k) * bytes, bytes);
    } else {
        return -1;
    }
    int32_t r = 0;
    for (uint32_t k = 0; k < n && r == 0; ++k) {
        rtpHeader->type.Audio.channel = static_cast<uint8_t>(k + 1);
        r = CallbackOfReceivedPayloadData(buffer + k * part, static_cast<uint16_t>(part), rtpHeader);
    }
    return r;
}

} // namespace ruvedor
