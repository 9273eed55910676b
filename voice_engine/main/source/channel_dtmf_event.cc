// Out-of-band telephone events of the voice channel (RFC 4733 packets sent by
// the RTP/RTCP module), the decoder's DTMF playout, detection of received
// events in band and out of band, and the relay of a bridged peer's events.
#include <cstring>

#include "system_wrappers/interface/trace.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/output_mixer.h"
#include "voice_engine/main/source/statistics.h"
#include "voice_engine/main/source/voice_engine_defines.h"

namespace ruvedor {
namespace voe {

// The casts keep just the low bits, so callers must stay within 0 to 65535 for lengthMs and 0 to
// 255 for attenuationDb. The result only says whether the module accepted the event; local playing
// is done in OnPlayTelephoneEvent.
int32_t Channel::SendTelephoneEventOutband(uint8_t eventCode, int lengthMs, int attenuationDb, bool playDtmfEvent)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SendTelephoneEventOutband(..., playDtmfEvent=%d)",
               playDtmfEvent);
    // Set before the event is handed over, so a play report for this event finds the new choice.
    // The flag is one for the whole channel, so it also applies to later reports until the next
    // send or relayed event changes it.
    _outOfBandDtmfPlayEvent = playDtmfEvent;
    if (_rtpRtcpModule->SendTelephoneEventOutband(eventCode, static_cast<uint16_t>(lengthMs),
                                                  static_cast<uint8_t>(attenuationDb)) != 0) {
        _engineStatisticsPtr->SetLastError(VE_SEND_DTMF_FAILED, kTraceWarning,
                                           "SendTelephoneEventOutband() failed to send event");
        return -1;
    }
    return 0;
}

int32_t Channel::SetSendTelephoneEventPayloadType(unsigned char type)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetSendTelephoneEventPayloadType()");
    // RTP payload types have seven bits, so 127 is the highest usable number.
    if (type > 127) {
        _engineStatisticsPtr->SetLastError(VE_INVALID_ARGUMENT, kTraceError,
                                           "SetSendTelephoneEventPayloadType() invalid type");
        return -1;
    }
    CodecInst codec;
    // Clears the fields that are not set below, so the module does not read leftover stack
    // contents.
    std::memset(&codec, 0, sizeof codec);
    codec.pltype = type;
    // The name is the one RFC 4733 registers for these events, and 8000 is the usual clock rate
    // for them. With its terminator the name takes 16 bytes of plname.
    std::strcpy(codec.plname, "telephone-event");
    codec.plfreq = 8000;
    if (_rtpRtcpModule->RegisterSendPayload(codec) != 0) {
        // The number may already belong to another send codec: it is freed and the registration
        // tried once more. The second attempt decides the outcome.
        _rtpRtcpModule->DeRegisterSendPayload(codec.pltype);
        if (_rtpRtcpModule->RegisterSendPayload(codec) != 0) {
            _engineStatisticsPtr->SetLastError(VE_RTP_RTCP_MODULE_ERROR, kTraceError,
                                               "Channel::SetSendTelephoneEventPayloadType() failed");
            return -1;
        }
    }
    // Stored only after the module has accepted the type, so GetSendTelephoneEventPayloadType
    // reports the last accepted number, not a refused one.
    _sendTelephoneEventPayloadType = type;
    return 0;
}

int32_t Channel::GetSendTelephoneEventPayloadType(unsigned char& type)
{
    type = _sendTelephoneEventPayloadType;
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetSendTelephoneEventPayloadType() => type=%u", type);
    return 0;
}

int32_t Channel::SetDtmfPlayoutStatus(bool enable)
{
    if (_audioCodingModule->SetDtmfPlayoutStatus(enable) != 0) {
        _engineStatisticsPtr->SetLastError(VE_AUDIO_CODING_MODULE_ERROR, kTraceWarning,
                                           "SetDtmfPlayoutStatus() failed to set Dtmf playout");
        return -1;
    }
    return 0;
}

bool Channel::DtmfPlayoutStatus() const { return _audioCodingModule->DtmfPlayoutStatus(); }

// Works in two stages: flags and observer are set under the callback lock, then the modules are
// configured without it. One observer is allowed at a time, and a second registration gets -1
// until the first is removed. Just the observer's address is kept, so the object must live until
// DeRegisterTelephoneEventDetection returns.
int32_t Channel::RegisterTelephoneEventDetection(TelephoneEventDetectionMethods detectionMethod,
                                                 VoETelephoneEventObserver& observer)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::RegisterTelephoneEventDetection()");
    // Copies of the chosen flags, taken under the lock below and used after its release, so the
    // module setup does not read the members unlocked.
    bool inband = false, outOfBand = false;
    {
        CriticalSectionScoped cs(_callbackCritSect);
        if (_telephoneEventDetectionPtr) {
            _engineStatisticsPtr->SetLastError(VE_INVALID_OPERATION, kTraceError,
                                               "RegisterTelephoneEventDetection() detection already enabled");
            return -1;
        }
        switch (detectionMethod) {
        case kInBand:
            _inbandTelephoneEventDetection = true;
            _outOfBandTelephoneEventDetection = false;
            break;
        case kOutOfBand:
            _inbandTelephoneEventDetection = false;
            _outOfBandTelephoneEventDetection = true;
            break;
        case kInAndOutOfBand:
            _inbandTelephoneEventDetection = true;
            _outOfBandTelephoneEventDetection = true;
            break;
        // An unknown method returns before any flag or the observer pointer is changed, so
        // detection stays off.
        default:
            _engineStatisticsPtr->SetLastError(VE_INVALID_ARGUMENT, kTraceError,
                                               "RegisterTelephoneEventDetection() invalid detection method");
            return -1;
        }
        _telephoneEventDetectionPtr = &observer;
        inband = _inbandTelephoneEventDetection;
        outOfBand = _outOfBandTelephoneEventDetection;
    }
    // The coding and RTP modules report events to the channel while holding
    // their own locks, and the reports take the callback lock: the modules
    // are set up outside it, so the two locks are never taken the other way.
    if (inband && _audioCodingModule->RegisterIncomingMessagesCallback(this, ACMDisableCountryDetection) == -1)
        _engineStatisticsPtr->SetLastError(VE_AUDIO_CODING_MODULE_ERROR, kTraceError,
                                           "RegisterTelephoneEventDetection() failed to enable Dtmf detection");
    // The forwarding setting is read from the module and passed back unchanged, because this call
    // sets all three values at once. For kInBand, outOfBand is false here.
    _rtpRtcpModule->SetTelephoneEventStatus(outOfBand, _rtpRtcpModule->TelephoneEventForwardToDecoder(), true);
    return 0;
}

// Undoes the registration in the same two stages. Having nothing to remove counts as success with
// a warning, so the call may be repeated.
int32_t Channel::DeRegisterTelephoneEventDetection()
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::DeRegisterTelephoneEventDetection()");
    {
        CriticalSectionScoped cs(_callbackCritSect);
        if (!_telephoneEventDetectionPtr) {
            _engineStatisticsPtr->SetLastError(VE_INVALID_OPERATION, kTraceWarning,
                                               "DeRegisterTelephoneEventDetection() detection already disabled");
            return 0;
        }
        // No report reaches the observer once this is cleared.
        _inbandTelephoneEventDetection = false;
        _outOfBandTelephoneEventDetection = false;
        _telephoneEventDetectionPtr = nullptr;
    }
    // The modules are again reached after the callback lock is released, for the lock order
    // described in RegisterTelephoneEventDetection. A report already on its way finds the pointer
    // cleared and is dropped.
    _rtpRtcpModule->SetTelephoneEventStatus(false, _rtpRtcpModule->TelephoneEventForwardToDecoder(), false);
    _audioCodingModule->RegisterIncomingMessagesCallback(nullptr, ACMDisableCountryDetection);
    return 0;
}

int32_t Channel::GetTelephoneEventDetectionStatus(bool& enabled, TelephoneEventDetectionMethods& detectionMethod)
{
    {
        CriticalSectionScoped cs(_callbackCritSect);
        enabled = _telephoneEventDetectionPtr != nullptr;
        // detectionMethod is worked out from the two flags and written only while an observer is
        // registered. With detection disabled the caller's value stays as it was.
        if (enabled) {
            if (_inbandTelephoneEventDetection && _outOfBandTelephoneEventDetection)
                detectionMethod = kInAndOutOfBand;
            else if (_inbandTelephoneEventDetection)
                detectionMethod = kInBand;
            else if (_outOfBandTelephoneEventDetection)
                detectionMethod = kOutOfBand;
            else
                return -1;
        }
    }
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(),
               "GetTelephoneEventDetectionStatus() => enabled=%d,detectionMethod=%d", enabled, detectionMethod);
    return 0;
}

void Channel::OnReceivedTelephoneEvent(int id, uint8_t event, bool endOfEvent)
{
    Trace::Add(endOfEvent ? kTraceStateInfo : kTraceInfo, kTraceVoice, TraceId(),
               "Channel::OnReceivedTelephoneEvent(id=%d, event=%u, endOfEvent=%d)", id, event, endOfEvent);
    // The lock is held during the observer's call, so deregistration on another thread waits until
    // the report is finished. The observer should therefore return quickly.
    CriticalSectionScoped cs(_callbackCritSect);
    // Both conditions are needed: with kInBand an observer is present, but out-of-band events must
    // not reach it. The observer gets the channel's own number, not the id the module reported.
    if (_outOfBandTelephoneEventDetection && _telephoneEventDetectionPtr)
        _telephoneEventDetectionPtr->OnReceivedTelephoneEventOutOfBand(_channelId, event, endOfEvent);
}

void Channel::OnPlayTelephoneEvent(int id, uint8_t event, uint16_t lengthMs, uint8_t volume)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
               "Channel::OnPlayTelephoneEvent(id=%d, event=%u, lengthMs=%u, volume=%u)", id, event, lengthMs,
               volume);
    // In RFC 4733 the events 0 to 15 are the DTMF digits, star, hash and A to D; higher codes are
    // other signals and are not played. The tone is played 80 ms shorter than the event, so an
    // event of 200 ms is heard for 120 ms.
    if (event < 16 && _outOfBandDtmfPlayEvent && _outputMixerPtr)
        _outputMixerPtr->PlayDtmfTone(event, lengthMs - 80, volume);
}

int32_t Channel::IncomingDtmf(uint8_t digitDtmf, bool end)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::IncomingDtmf(digitDtmf=%u, end=%d)", digitDtmf, end);
    CriticalSectionScoped cs(_callbackCritSect);
    // The in-band flag need not be tested: RegisterTelephoneEventDetection installs the coding
    // module's callback only when in-band detection was asked for.
    if (_telephoneEventDetectionPtr)
        _telephoneEventDetectionPtr->OnReceivedTelephoneEventInband(_channelId, digitDtmf, end);
    return 0;
}

// Turns the start and end reports of a bridged peer into one outgoing event. A start report only
// notes the code and the time; sending waits for the end, when the length is known.
void Channel::OnReceivedTelephoneEventOutOfBand(int, int eventCode, bool endOfEvent)
{
    const int64_t now = _dtmfClock.load()->MillisecondTimestamp();
    if (!endOfEvent) {
        // Start reports for an event still in progress may repeat. Only the first one sets the
        // start time; restarting the clock on each repeat would make the measured length too
        // short.
        if (eventCode != _relayPendingEvent) {
            _relayPendingEvent = eventCode;
            _relayStartMs = now;
        }
        return;
    }
    // The length is kept between 100 and 60000 ms, which fits the 16-bit argument. A digit held
    // for 250 ms is sent as 250, one held for 40 ms as 100 and one held for 70000 ms as 60000. An
    // end without a matching start also gets 100.
    int64_t duration = 100;
    if (eventCode == _relayPendingEvent && now - _relayStartMs >= 100)
        duration = now - _relayStartMs > 60000 ? 60000 : now - _relayStartMs;
    // Relayed digits are not to be played locally, so the flag is cleared before the event goes to
    // the module.
    _outOfBandDtmfPlayEvent = false;
    if (_rtpRtcpModule->SendTelephoneEventOutband(static_cast<uint8_t>(eventCode), static_cast<uint16_t>(duration),
                                                  10) != 0)
        _engineStatisticsPtr->SetLastError(VE_SEND_DTMF_FAILED, kTraceWarning,
                                           "SendTelephoneEventOutband() failed to send event");
    // No event code equals -1, so the next press of the same digit counts as a new start with its
    // own time.
    _relayPendingEvent = -1;
}

// Null selects the channel's own monotonic clock, so the relay has a clock to read whichever
// argument is given. A clock passed in is not owned and must outlive its use.
void Channel::SetTelephoneEventClock(TickTimeBase* clock) { _dtmfClock = clock ? clock : &_monotonicClock; }

} // namespace voe
} // namespace ruvedor
