#include "voice_engine/main/source/voe_dtmf_impl.h"

#include "system_wrappers/interface/trace.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/output_mixer.h"
#include "voice_engine/main/source/transmit_mixer.h"
#include "voice_engine/main/source/voice_engine_defines.h"
#include "voice_engine/main/source/voice_engine_impl.h"

namespace ruvedor {

VoEDtmf* VoEDtmf::GetInterface(VoiceEngine* voiceEngine)
{
    if (!voiceEngine)
        return nullptr;
    VoEDtmfImpl* d = static_cast<VoiceEngineImpl*>(voiceEngine);
    (*d)++;
    return d;
}

VoEDtmfImpl::VoEDtmfImpl()
{
    Trace::Add(kTraceMemory, kTraceVoice, TraceIdEngine(), "VoEDtmfImpl::VoEDtmfImpl() - ctor");
}

VoEDtmfImpl::~VoEDtmfImpl()
{
    Trace::Add(kTraceMemory, kTraceVoice, TraceIdEngine(), "VoEDtmfImpl::~VoEDtmfImpl() - dtor");
}

int VoEDtmfImpl::Release()
{
    return ReleaseReference(_engineStatistics, VoEId(_instanceId, -1), "VoEDtmfImpl::Release()",
                            "VoEDtmf reference counter = %d");
}

int32_t VoEDtmfImpl::TraceIdEngine() const { return VoEId(_instanceId, -1); }

bool VoEDtmfImpl::Initialized()
{
    if (_engineStatistics.Initialized())
        return true;
    _engineStatistics.SetLastError(VE_NOT_INITED, kTraceError);
    return false;
}

bool VoEDtmfImpl::DevicePlaying(const char* notPlaying)
{
    if (_audioDevicePtr && _audioDevicePtr->Playing())
        return true;
    _engineStatistics.SetLastError(VE_CANNOT_START_PLAYOUT, kTraceError, notPlaying);
    return false;
}

// The initialisation test and the channel lookup of every per-channel
// operation.
#define VOE_DTMF_CHANNEL(msg)                                          \
    if (!Initialized())                                                \
        return -1;                                                     \
    voe::ScopedChannel sc(_channelManager, channel);                   \
    voe::Channel* ch = voe::LocateChannel(sc, _engineStatistics, msg); \
    if (!ch)                                                           \
        return -1;

int VoEDtmfImpl::SendTelephoneEvent(int channel, int eventCode, bool outOfBand, int lengthMs, int attenuationDb)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(),
               "SendTelephoneEvent(channel=%d, eventCode=%d, outOfBand=%d, length=%d, attenuationDb=%d)", channel,
               eventCode, outOfBand, lengthMs, attenuationDb);
    VOE_DTMF_CHANNEL("SendTelephoneEvent() failed to locate channel");
    if (!ch->Sending()) {
        _engineStatistics.SetLastError(VE_NOT_SENDING, kTraceError, "SendTelephoneEvent() sending is not active");
        return -1;
    }
    const int maxEventCode = outOfBand ? 255 : 15;
    if (eventCode < 0 || eventCode > maxEventCode || attenuationDb < 0 || attenuationDb > 36 || lengthMs < 100 ||
        lengthMs > 60000) {
        _engineStatistics.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "SendTelephoneEvent() invalid parameter(s)");
        return -1;
    }
    bool feedback, direct;
    {
        CriticalSectionScoped cs(_apiCritPtr);
        feedback = _dtmfFeedback;
        direct = _dtmfDirectFeedback;
    }
    if (eventCode <= 15 && feedback && direct) {
        if (_transmitMixerPtr)
            _transmitMixerPtr->UpdateMuteMicrophoneTime(static_cast<uint32_t>(lengthMs));
        if (_outputMixerPtr)
            _outputMixerPtr->PlayDtmfTone(static_cast<uint8_t>(eventCode), lengthMs - 80, attenuationDb);
    }
    const bool playDtmfEvent = feedback && !direct;
    if (outOfBand)
        return ch->SendTelephoneEventOutband(static_cast<uint8_t>(eventCode), lengthMs, attenuationDb, playDtmfEvent);
    return ch->SendTelephoneEventInband(static_cast<uint8_t>(eventCode), lengthMs, attenuationDb, playDtmfEvent);
}

int VoEDtmfImpl::SetSendTelephoneEventPayloadType(int channel, unsigned char type)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "SetSendTelephoneEventPayloadType(channel=%d, type=%u)",
               channel, type);
    VOE_DTMF_CHANNEL("SetSendTelephoneEventPayloadType() failed to locate channel");
    return ch->SetSendTelephoneEventPayloadType(type);
}

int VoEDtmfImpl::GetSendTelephoneEventPayloadType(int channel, unsigned char& type)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(), "GetSendTelephoneEventPayloadType(channel=%d)", channel);
    VOE_DTMF_CHANNEL("GetSendTelephoneEventPayloadType() failed to locate channel");
    return ch->GetSendTelephoneEventPayloadType(type);
}

int VoEDtmfImpl::SetDtmfPlayoutStatus(int channel, bool enable)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "SetDtmfPlayoutStatus(channel=%d, enable=%d)", channel,
               enable);
    VOE_DTMF_CHANNEL("SetDtmfPlayoutStatus() failed to locate channel");
    return ch->SetDtmfPlayoutStatus(enable);
}

int VoEDtmfImpl::GetDtmfPlayoutStatus(int channel, bool& enabled)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(), "GetDtmfPlayoutStatus(channel=%d, enabled=?)", channel);
    VOE_DTMF_CHANNEL("GetDtmfPlayoutStatus() failed to locate channel");
    enabled = ch->DtmfPlayoutStatus();
    return 0;
}

int VoEDtmfImpl::SetDtmfFeedbackStatus(bool enable, bool directFeedback)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "SetDtmfFeedbackStatus(enable=%d, directFeeback=%d)",
               enable, directFeedback);
    CriticalSectionScoped cs(_apiCritPtr);
    _dtmfFeedback = enable;
    _dtmfDirectFeedback = directFeedback;
    return 0;
}

int VoEDtmfImpl::GetDtmfFeedbackStatus(bool& enabled, bool& directFeedback)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "GetDtmfFeedbackStatus(enabled=?, directFeeback=?)");
    CriticalSectionScoped cs(_apiCritPtr);
    enabled = _dtmfFeedback;
    directFeedback = _dtmfDirectFeedback;
    return 0;
}

int VoEDtmfImpl::PlayDtmfTone(int eventCode, int lengthMs, int attenuationDb)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "PlayDtmfTone(eventCode=%d, lengthMs=%d, attenuationDb=%d)",
               eventCode, lengthMs, attenuationDb);
    if (!Initialized() || !DevicePlaying("PlayDtmfTone() no channel is playing out"))
        return -1;
    if (attenuationDb < 0 || attenuationDb > 36 || eventCode < 0 || eventCode > 15 || lengthMs < 100 ||
        lengthMs > 60000) {
        _engineStatistics.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "PlayDtmfTone() invalid tone parameter(s)");
        return -1;
    }
    return _outputMixerPtr->PlayDtmfTone(static_cast<uint8_t>(eventCode), lengthMs, attenuationDb);
}

int VoEDtmfImpl::StartPlayingDtmfTone(int eventCode, int attenuationDb)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "StartPlayingDtmfTone(eventCode=%d, attenuationDb=%d)",
               eventCode, attenuationDb);
    if (!Initialized() || !DevicePlaying("StartPlayingDtmfTone() no channel is playing out"))
        return -1;
    if (eventCode < 0 || eventCode > 15 || attenuationDb < 0 || attenuationDb > 36) {
        _engineStatistics.SetLastError(VE_INVALID_ARGUMENT, kTraceError,
                                       "StartPlayingDtmfTone() invalid tone parameter(s)");
        return -1;
    }
    return _outputMixerPtr->StartPlayingDtmfTone(static_cast<uint8_t>(eventCode), attenuationDb);
}

int VoEDtmfImpl::StopPlayingDtmfTone()
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "StopPlayingDtmfTone()");
    if (!Initialized())
        return -1;
    return _outputMixerPtr->StopPlayingDtmfTone();
}

int VoEDtmfImpl::RegisterTelephoneEventDetection(int channel, TelephoneEventDetectionMethods detectionMethod,
                                                 VoETelephoneEventObserver& observer)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(),
               "RegisterTelephoneEventDetection(channel=%d, detectionMethod=%d, observer=0x%p)", channel,
               detectionMethod, static_cast<void*>(&observer));
    VOE_DTMF_CHANNEL("RegisterTelephoneEventDetection() failed to locate channel");
    return ch->RegisterTelephoneEventDetection(detectionMethod, observer);
}

int VoEDtmfImpl::DeRegisterTelephoneEventDetection(int channel)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "DeRegisterTelephoneEventDetection(channel=%d)", channel);
    VOE_DTMF_CHANNEL("DeRegisterTelephoneEventDe tection() failed to locate channel");
    return ch->DeRegisterTelephoneEventDetection();
}

int VoEDtmfImpl::GetTelephoneEventDetectionStatus(int channel, bool& enabled,
                                                  TelephoneEventDetectionMethods& detectionMethod)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(), "GetTelephoneEventDetectionStatus(channel=%d)", channel);
    VOE_DTMF_CHANNEL("GetTelephoneEventDetectionStatus() failed to locate channel");
    return ch->GetTelephoneEventDetectionStatus(enabled, detectionMethod);
}

} // namespace ruvedor
