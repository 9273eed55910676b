#include "voice_engine/main/source/voe_base_impl.h"

#include <cstdio>
#include <cstring>

#include "modules/audio_processing/apm/external_apm.h"
#include "system_wrappers/interface/trace.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/output_mixer.h"
#include "voice_engine/main/source/transmit_mixer.h"
#include "voice_engine/main/source/voice_engine_defines.h"
#include "voice_engine/main/source/voice_engine_impl.h"

namespace ruvedor {

namespace {
const char kVoiceEngineVersion[] = "VoiceEngine 4.1.0\n";
const char kBuildText[] = "Oct 14 2024 10:34:09 r";
const int kMaxTracePiece = 180;
} // namespace

VoEBase* VoEBase::GetInterface(VoiceEngine* voiceEngine)
{
    if (!voiceEngine)
        return nullptr;
    VoEBaseImpl* d = static_cast<VoiceEngineImpl*>(voiceEngine);
    (*d)++;
    return d;
}

VoEBaseImpl::VoEBaseImpl()
    : _voiceEngineObserverPtr(nullptr),
      _callbackCritSect(*CriticalSectionWrapper::CreateCriticalSection()),
      _voiceEngineObserver(false),
      _oldVoEMicLevel(0),
      _oldMicLevel(0),
      _mixedFrameCritSect(*CriticalSectionWrapper::CreateCriticalSection()),
      _playoutMixedChannel(-1),
      _playoutMixedEncode(1),
      _channelsPerThread(32)
{
    Trace::Add(kTraceMemory, kTraceVoice, TraceIdEngine(), "VoEBaseImpl() - ctor");
}

VoEBaseImpl::~VoEBaseImpl()
{
    Trace::Add(kTraceMemory, kTraceVoice, TraceIdEngine(), "~VoEBaseImpl() - dtor");
    TerminateInternal();
    delete &_callbackCritSect;
    delete &_mixedFrameCritSect;
    _connectedChannels.clear();
}

int32_t VoEBaseImpl::TraceIdEngine() const { return VoEId(_instanceId, -1); }

int VoEBaseImpl::Release()
{
    return ReleaseReference(_engineStatistics, TraceIdEngine(), "VoEBaseImpl::Release()",
                            "VoEBaseImpl reference counter = %d");
}

bool VoEBaseImpl::CheckInitialized()
{
    if (_engineStatistics.Initialized())
        return true;
    _engineStatistics.SetLastError(VE_NOT_INITED, kTraceError);
    return false;
}

voe::Channel* VoEBaseImpl::Locate(voe::ScopedChannel& sc, const char* notFound)
{
    return voe::LocateChannel(sc, _engineStatistics, notFound);
}

int VoEBaseImpl::NotSupported(const char* operation)
{
    _engineStatistics.SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceError, operation);
    return -1;
}

// ---- observers ----

int VoEBaseImpl::RegisterVoiceEngineObserver(VoiceEngineObserver& observer)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "RegisterVoiceEngineObserver(observer=0x%p)",
               static_cast<void*>(&observer));
    CriticalSectionScoped cs(_callbackCritSect);
    if (_voiceEngineObserverPtr) {
        _engineStatistics.SetLastError(VE_INVALID_OPERATION, kTraceError,
                                       "RegisterVoiceEngineObserver() observer already enabled");
        return -1;
    }
    voe::ScopedChannel sc(_channelManager);
    void* iterator = nullptr;
    for (voe::Channel* channel = sc.GetFirstChannel(iterator); channel; channel = sc.GetNextChannel(iterator))
        channel->RegisterVoiceEngineObserver(observer);
    _transmitMixerPtr->RegisterVoiceEngineObserver(observer);
    _outputMixerPtr->RegisterVoiceEngineObserver(observer);
    _voiceEngineObserverPtr = &observer;
    _voiceEngineObserver = true;
    return 0;
}

int VoEBaseImpl::DeRegisterVoiceEngineObserver()
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "DeRegisterVoiceEngineObserver()");
    CriticalSectionScoped cs(_callbackCritSect);
    if (!_voiceEngineObserverPtr) {
        _engineStatistics.SetLastError(VE_INVALID_OPERATION, kTraceError,
                                       "DeRegisterVoiceEngineObserver() observer already disabled");
        return 0;
    }
    _voiceEngineObserver = false;
    _voiceEngineObserverPtr = nullptr;
    voe::ScopedChannel sc(_channelManager);
    void* iterator = nullptr;
    for (voe::Channel* channel = sc.GetFirstChannel(iterator); channel; channel = sc.GetNextChannel(iterator))
        channel->DeRegisterVoiceEngineObserver();
    // The mixers let go of it too, so that the application may delete it.
    _transmitMixerPtr->DeRegisterVoiceEngineObserver();
    _outputMixerPtr->DeRegisterVoiceEngineObserver();
    return 0;
}

int VoEBaseImpl::RegisterGeneralProcessObserver(int, int, int, int, bool, bool, bool) { return -1; }

int VoEBaseImpl::DeRegisterGeneralProcessObserver(int channel, bool, bool)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "DeRegisterGeneralProcessObserver(channel=%d)", channel);
    CriticalSectionScoped cs(_apiCritPtr);
    if (!CheckInitialized())
        return -1;
    return NotSupported("DeRegisterGeneralProcessObserver() not supported");
}

// ---- engine state ----

int VoEBaseImpl::Init(AudioDeviceModule* external_adm)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "Init(external_adm=0x%p)",
               static_cast<void*>(external_adm));
    CriticalSectionScoped cs(_apiCritPtr);

    if (_engineStatistics.Initialized())
        return 0;

    Trace::Add(kTraceStateInfo, kTraceVoice, TraceIdEngine(), "Zandrefig version %s", VoiceEngine::GetVersion());

    if (_moduleProcessThreadPtr->Start("VoiceProcessModule") != 0) {
        _engineStatistics.SetLastError(VE_THREAD_ERROR, kTraceError, "Init() failed to start module process thread");
        return -1;
    }

    if (!_audioDevicePtr) {
        AudioDeviceModule* adm = external_adm;
        if (adm) {
            Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(),
                       "An external ADM implementation will be used in VoiceEngine");
        } else {
            adm = CreateAudioDeviceModule(VoEId(_instanceId, -1), _audioDeviceLayer);
            if (!adm) {
                _engineStatistics.SetLastError(VE_NO_MEMORY, kTraceCritical, "Init() failed to create the ADM");
                return -1;
            }
        }
        adm->AddRef();
        _audioDevicePtr = adm;
    }

    if (_moduleProcessThreadPtr->RegisterModule(_audioDevicePtr) != 0) {
        _engineStatistics.SetLastError(VE_AUDIO_DEVICE_MODULE_ERROR, kTraceError, "Init() failed to register the ADM");
        return -1;
    }

    if (_audioDevicePtr->RegisterEventObserver(this) != 0)
        _engineStatistics.SetLastError(VE_AUDIO_DEVICE_MODULE_ERROR, kTraceWarning,
                                       "Init() failed to register event observer for the ADM");
    if (_audioDevicePtr->RegisterAudioCallback(this) != 0)
        _engineStatistics.SetLastError(VE_AUDIO_DEVICE_MODULE_ERROR, kTraceWarning,
                                       "Init() failed to register audio callback for the ADM");
    if (_audioDevicePtr->Init() != 0) {
        _engineStatistics.SetLastError(VE_AUDIO_DEVICE_MODULE_ERROR, kTraceError,
                                       "Init() failed to initialize the ADM");
        return -1;
    }

    if (_audioDevicePtr->SetPlayoutDevice(AudioDeviceModule::kDefaultCommunicationDevice) != 0)
        _engineStatistics.SetLastError(VE_AUDIO_DEVICE_MODULE_ERROR, kTraceInfo,
                                       "Init() failed to set the default output device");
    bool available = false;
    if (_audioDevicePtr->SpeakerIsAvailable(&available) != 0)
        _engineStatistics.SetLastError(
            VE_SPEAKER_NOT_AVAILABLE, kTraceInfo,
            "Init() failed to check speaker availability, trying to initialize speaker anyway");
    else if (!available)
        _engineStatistics.SetLastError(VE_SPEAKER_NOT_AVAILABLE, kTraceInfo,
                                       "Init() speaker not available, trying to initialize speaker anyway");
    if (_audioDevicePtr->InitSpeaker() != 0)
        _engineStatistics.SetLastError(VE_SPEAKER_NOT_AVAILABLE, kTraceInfo,
                                       "Init() failed to initialize the speaker");

    if (_audioDevicePtr->SetRecordingDevice(AudioDeviceModule::kDefaultCommunicationDevice) != 0)
        _engineStatistics.SetLastError(VE_SOUNDCARD_ERROR, kTraceInfo,
                                       "Init() failed to set the default input device");
    available = false;
    if (_audioDevicePtr->MicrophoneIsAvailable(&available) != 0)
        _engineStatistics.SetLastError(
            VE_MIC_NOT_AVAILABLE, kTraceInfo,
            "Init() failed to check microphone availability, trying to initialize microphone anyway");
    else if (!available)
        _engineStatistics.SetLastError(VE_MIC_NOT_AVAILABLE, kTraceInfo,
                                       "Init() microphone not available, trying to initialize microphone anyway");
    if (_audioDevicePtr->InitMicrophone() != 0)
        _engineStatistics.SetLastError(VE_MIC_NOT_AVAILABLE, kTraceInfo,
                                       "Init() failed to initialize the microphone");

    available = false;
    if (_audioDevicePtr->StereoPlayoutIsAvailable(&available) != 0)
        _engineStatistics.SetLastError(VE_SOUNDCARD_ERROR, kTraceWarning, "Init() failed to query stereo playout mode");
    if (_audioDevicePtr->SetStereoPlayout(available) != 0)
        _engineStatistics.SetLastError(VE_SOUNDCARD_ERROR, kTraceWarning,
                                       "Init() failed to set mono/stereo playout mode");
    available = false;
    _audioDevicePtr->StereoRecordingIsAvailable(&available);
    if (_audioDevicePtr->SetStereoRecording(available) != 0)
        _engineStatistics.SetLastError(VE_SOUNDCARD_ERROR, kTraceWarning,
                                       "Init() failed to set mono/stereo recording mode");

    if (!_audioProcessingModulePtr) {
        _audioProcessingModulePtr = CreateAudioProcessing(VoEId(_instanceId, -1));
        if (!_audioProcessingModulePtr) {
            _engineStatistics.SetLastError(VE_NO_MEMORY, kTraceCritical, "Init() failed to create the AP module");
            return -1;
        }
        _outputMixerPtr->SetAudioProcessingModule(_audioProcessingModulePtr);
        _transmitMixerPtr->SetAudioProcessingModule(_audioProcessingModulePtr);

        AudioProcessing* ap = _audioProcessingModulePtr;
        struct Setting {
            int result;
            int code;
            const char* message;
        };
        // Applied in this order; the first failure ends Init.
        auto apply = [&](int result, int code, const char* message) {
            if (result == 0)
                return true;
            _engineStatistics.SetLastError(code, kTraceError, message);
            return false;
        };
        if (!apply(ap->echo_cancellation()->set_device_sample_rate_hz(48000), VE_APM_ERROR,
                   "Init() failed to set the device sample rate to 48K for AP  module") ||
            !apply(ap->set_sample_rate_hz(8000), VE_APM_ERROR,
                   "Init() failed to set the sample rate to 8K for AP module") ||
            !apply(ap->set_num_channels(2, 1), VE_SOUNDCARD_ERROR,
                   "Init() failed to set channels for the primary audio stream") ||
            !apply(ap->set_num_reverse_channels(1), VE_SOUNDCARD_ERROR,
                   "Init() failed to set channels for the primary audio stream") ||
            !apply(ap->high_pass_filter()->Enable(true), VE_APM_ERROR,
                   "Init() failed to set the high-pass filter for AP module") ||
            !apply(ap->echo_cancellation()->enable_drift_compensation(false), VE_APM_ERROR,
                   "Init() failed to set drift compensation for AP module") ||
            !apply(ap->echo_cancellation()->Enable(false), VE_APM_ERROR,
                   "Init() failed to set echo cancellation state for AP module") ||
            !apply(ap->noise_suppression()->set_level(NoiseSuppression::kModerate), VE_APM_ERROR,
                   "Init() failed to set noise reduction level for AP module") ||
            !apply(ap->noise_suppression()->Enable(false), VE_APM_ERROR,
                   "Init() failed to set noise reduction state for AP module") ||
            !apply(ap->gain_control()->set_analog_level_limits(0, 255), VE_APM_ERROR,
                   "Init() failed to set AGC analog level for AP module") ||
            !apply(ap->gain_control()->set_mode(GainControl::kAdaptiveDigital), VE_APM_ERROR,
                   "Init() failed to set AGC mode for AP module") ||
            !apply(ap->gain_control()->Enable(false), VE_APM_ERROR,
                   "Init() failed to set AGC state for AP module") ||
            !apply(ap->voice_detection()->Enable(false), VE_APM_ERROR,
                   "Init() failed to set VAD state for AP module"))
            return -1;
    }

    if (_audioProcessingModulePtr->gain_control()->mode() != GainControl::kFixedDigital &&
        _audioDevicePtr->SetAGC(_audioProcessingModulePtr->gain_control()->is_enabled()) != 0)
        _engineStatistics.SetLastError(VE_AUDIO_DEVICE_MODULE_ERROR, kTraceError,
                                       "Init() failed to set default AGC mode in ADM 0");

    _engineStatistics.SetInitialized();
    return 0;
}

int VoEBaseImpl::Terminate()
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "Terminate()");
    CriticalSectionScoped cs(_apiCritPtr);
    TerminateInternal();
    return 0;
}

int32_t VoEBaseImpl::TerminateInternal()
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(), "VoEBaseImpl::TerminateInternal()");

    int32_t ids[voe::kVoiceEngineMaxNumOfChannels];
    int32_t numOfChannels = voe::kVoiceEngineMaxNumOfChannels;
    _channelManager.GetChannelIds(ids, numOfChannels);
    for (int32_t i = 0; i < numOfChannels; ++i)
        DeleteChannel(ids[i]);

    if (_moduleProcessThreadPtr) {
        if (_audioDevicePtr && _moduleProcessThreadPtr->DeRegisterModule(_audioDevicePtr) != 0)
            _engineStatistics.SetLastError(VE_THREAD_ERROR, kTraceError,
                                           "TerminateInternal() failed to deregister ADM");
        if (_moduleProcessThreadPtr->Stop() != 0)
            _engineStatistics.SetLastError(VE_THREAD_ERROR, kTraceError,
                                           "TerminateInternal() failed to stop module process thread");
    }

    if (_audioDevicePtr) {
        if (_audioDevicePtr->StopPlayout() != 0)
            _engineStatistics.SetLastError(VE_SOUNDCARD_ERROR, kTraceWarning,
                                           "TerminateInternal() failed to stop playout");
        if (_audioDevicePtr->StopRecording() != 0)
            _engineStatistics.SetLastError(VE_SOUNDCARD_ERROR, kTraceWarning,
                                           "TerminateInternal() failed to stop recording");
        if (_audioDevicePtr->RegisterEventObserver(nullptr) != 0)
            _engineStatistics.SetLastError(VE_AUDIO_DEVICE_MODULE_ERROR, kTraceWarning,
                                           "TerminateInternal() failed to de-register event observer for the ADM");
        if (_audioDevicePtr->RegisterAudioCallback(nullptr) != 0)
            _engineStatistics.SetLastError(VE_AUDIO_DEVICE_MODULE_ERROR, kTraceWarning,
                                           "TerminateInternal() failed to de-register audio callback for the ADM");
        if (_audioDevicePtr->Terminate() != 0)
            _engineStatistics.SetLastError(VE_AUDIO_DEVICE_MODULE_ERROR, kTraceError,
                                           "TerminateInternal() failed to terminate the ADM");
        _audioDevicePtr->Release();
        _audioDevicePtr = nullptr;
    }

    if (_audioProcessingModulePtr) {
        _outputMixerPtr->SetAudioProcessingModule(nullptr);
        _transmitMixerPtr->SetAudioProcessingModule(nullptr);
        AudioProcessing::Destroy(_audioProcessingModulePtr);
        _audioProcessingModulePtr = nullptr;
    }

    return _engineStatistics.SetUnInitialized();
}

int VoEBaseImpl::MaxNumOfChannels()
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "MaxNumOfChannels()");
    const int32_t maxNumOfChannels = _channelManager.MaxNumOfChannels();
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceIdEngine(), "MaxNumOfChannels() => %d", maxNumOfChannels);
    return maxNumOfChannels;
}

// ---- channels ----

int VoEBaseImpl::CreateChannel()
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "CreateChannel()");
    CriticalSectionScoped cs(_apiCritPtr);
    if (!CheckInitialized())
        return -1;

    int32_t channelId = -1;
    if (!_channelManager.CreateChannel(channelId)) {
        _engineStatistics.SetLastError(VE_CHANNEL_NOT_CREATED, kTraceError,
                                       "CreateChannel() failed to allocate memory for channel");
        return -1;
    }

    bool destroyChannel = false;
    {
        voe::ScopedChannel sc(_channelManager, channelId);
        voe::Channel* channelPtr = sc.ChannelPtr();
        if (!channelPtr) {
            _engineStatistics.SetLastError(VE_CHANNEL_NOT_CREATED, kTraceError,
                                           "CreateChannel() failed to allocate memory for channel");
            return -1;
        }
        VoiceEngineObserver* observer;
        {
            CriticalSectionScoped cbs(_callbackCritSect);
            observer = _voiceEngineObserverPtr;
        }
        if (channelPtr->SetEngineInformation(_engineStatistics, _outputMixerPtr, _transmitMixerPtr,
                                             _audioProcessingModulePtr, *_moduleProcessThreadPtr,
                                             _audioDevicePtr, observer, &_callbackCritSect) != 0) {
            destroyChannel = true;
            _engineStatistics.SetLastError(VE_CHANNEL_NOT_CREATED, kTraceError,
                                           "CreateChannel() failed to associate engine and channel."
                                           " Destroying channel.");
        } else if (channelPtr->Init() != 0) {
            destroyChannel = true;
            _engineStatistics.SetLastError(VE_CHANNEL_NOT_CREATED, kTraceError,
                                           "CreateChannel() failed to initialize channel. Destroying channel.");
        }
    }
    // Outside the scope: a thread may not delete a channel it holds.
    if (destroyChannel) {
        _channelManager.DestroyChannel(channelId);
        return -1;
    }
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceIdEngine(), "CreateChannel() => %d", channelId);
    return channelId;
}

int VoEBaseImpl::DeleteChannel(int channel)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "DeleteChannel(channel=%d)", channel);
    CriticalSectionScoped cs(_apiCritPtr);
    if (!CheckInitialized())
        return -1;
    {
        voe::ScopedChannel sc(_channelManager, channel);
        if (!Locate(sc, "DeleteChannel() failed to locate channel"))
            return -1;
    }
    // A play thread must not serve a channel that is gone.
    DisconnectBridgeOf(channel);
    if (_channelManager.DestroyChannel(channel) != 0) {
        _engineStatistics.SetLastError(VE_CHANNEL_NOT_VALID, kTraceError, "DeleteChannel() failed to destroy channel");
        return -1;
    }
    if (StopSend() != 0)
        return -1;
    if (StopPlayout() != 0)
        return -1;
    if (_channelManager.NumOfChannels() == 0)
        _sendChannels = 1;
    return 0;
}

// ---- per-channel operations ----

int VoEBaseImpl::SetLocalReceiver(int channel, int port, int RTCPport, const char ipAddr[64],
                                  const char multiCastAddr[64])
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(),
               "SetLocalReceiver(channel=%d, port=%d, RTCPport=%d, ipAddr=%s, multiCastAddr=%s)", channel, port,
               RTCPport, ipAddr ? ipAddr : "", multiCastAddr ? multiCastAddr : "");
    CriticalSectionScoped cs(_apiCritPtr);
    if (!CheckInitialized())
        return -1;
    if (port < 0 || port > 65535) {
        _engineStatistics.SetLastError(VE_INVALID_PORT_NMBR, kTraceError, "SetLocalReceiver() invalid RTP port");
        return -1;
    }
    if (RTCPport < -1 || RTCPport > 65535) {
        _engineStatistics.SetLastError(VE_INVALID_PORT_NMBR, kTraceError, "SetLocalReceiver() invalid RTCP port");
        return -1;
    }
    voe::ScopedChannel sc(_channelManager, channel);
    voe::Channel* channelPtr = Locate(sc, "SetLocalReceiver() failed to locate channel");
    if (!channelPtr)
        return -1;
    const uint16_t rtcpPortUW16 = RTCPport == -1 ? 0 : static_cast<uint16_t>(RTCPport);
    return channelPtr->SetLocalReceiver(static_cast<uint16_t>(port), rtcpPortUW16, ipAddr, multiCastAddr);
}

int VoEBaseImpl::GetLocalReceiver(int channel, int& port, int& RTCPport, char ipAddr[64])
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "GetLocalReceiver(channel=%d)", channel);
    if (!CheckInitialized())
        return -1;
    voe::ScopedChannel sc(_channelManager, channel);
    voe::Channel* channelPtr = Locate(sc, nullptr);
    if (!channelPtr)
        return -1;
    const int32_t ret = channelPtr->GetLocalReceiver(port, RTCPport, ipAddr);
    if (ipAddr)
        Trace::Add(kTraceStateInfo, kTraceVoice, VoEId(_instanceId, channel),
                   "GetLocalReceiver() => port=%d, RTCPport=%d, ipAddr=%s", port, RTCPport, ipAddr);
    else
        Trace::Add(kTraceStateInfo, kTraceVoice, VoEId(_instanceId, channel),
                   "GetLocalReceiver() => port=%d, RTCPport=%d", port, RTCPport);
    return ret;
}

int VoEBaseImpl::SetSendDestination(int channel, int port, const char ipaddr[64], int sourcePort, int RTCPport)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(),
               "SetSendDestination(channel=%d, port=%d, ipaddr=%s, sourcePort=%d, RTCPport=%d)", channel, port,
               ipaddr ? ipaddr : "", sourcePort, RTCPport);
    CriticalSectionScoped cs(_apiCritPtr);
    if (!CheckInitialized())
        return -1;
    voe::ScopedChannel sc(_channelManager, channel);
    voe::Channel* channelPtr = Locate(sc, "SetSendDestination() failed to locate channel");
    if (!channelPtr)
        return -1;
    if (port < 0 || port > 65535) {
        _engineStatistics.SetLastError(VE_INVALID_PORT_NMBR, kTraceError, "SetSendDestination() invalid RTP port");
        return -1;
    }
    if (RTCPport < -1 || RTCPport > 65535) {
        _engineStatistics.SetLastError(VE_INVALID_PORT_NMBR, kTraceError, "SetSendDestination() invalid RTCP port");
        return -1;
    }
    if (sourcePort < -1 || sourcePort > 65535) {
        _engineStatistics.SetLastError(VE_INVALID_PORT_NMBR, kTraceError,
                                       "SetSendDestination() invalid source port");
        return -1;
    }
    uint16_t rtcpPortUW16 = 0;
    if (RTCPport != -1) {
        rtcpPortUW16 = static_cast<uint16_t>(RTCPport);
        Trace::Add(kTraceInfo, kTraceVoice, VoEId(_instanceId, channel),
                   "SetSendDestination() non default RTCP port %u will be utilized", rtcpPortUW16);
    }
    return channelPtr->SetSendDestination(static_cast<uint16_t>(port), ipaddr, sourcePort, rtcpPortUW16);
}

int VoEBaseImpl::GetSendDestination(int channel, int& port, char ipAddr[64], int& sourcePort, int& RTCPport)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "GetSendDestination(channel=%d)", channel);
    if (!CheckInitialized())
        return -1;
    voe::ScopedChannel sc(_channelManager, channel);
    voe::Channel* channelPtr = Locate(sc, "GetSendDestination() failed to locate channel");
    if (!channelPtr)
        return -1;
    const int32_t ret = channelPtr->GetSendDestination(port, ipAddr, sourcePort, RTCPport);
    Trace::Add(kTraceStateInfo, kTraceVoice, VoEId(_instanceId, channel),
               "GetSendDestination() => port=%d, RTCPport=%d, ipAddr=%s, sourcePort=%d", port, RTCPport,
               ipAddr ? ipAddr : "", sourcePort);
    return ret;
}

int VoEBaseImpl::StartReceive(int channel)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "StartReceive(channel=%d)", channel);
    CriticalSectionScoped cs(_apiCritPtr);
    if (!CheckInitialized())
        return -1;
    voe::ScopedChannel sc(_channelManager, channel);
    voe::Channel* channelPtr = Locate(sc, "StartReceive() failed to locate channel");
    if (!channelPtr)
        return -1;
    return channelPtr->StartReceiving();
}

int VoEBaseImpl::StopReceive(int channel, bool rtpOnly)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "StopReceive(channel=%d, rtpOnly=%d)", channel,
               rtpOnly);
    CriticalSectionScoped cs(_apiCritPtr);
    if (!CheckInitialized())
        return -1;
    voe::ScopedChannel sc(_channelManager, channel);
    voe::Channel* channelPtr = Locate(sc, nullptr);
    if (!channelPtr)
        return -1;
    return channelPtr->StopReceiving(rtpOnly);
}

int VoEBaseImpl::StartPlayout(int channel)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "StartPlayout(channel=%d)", channel);
    CriticalSectionScoped cs(_apiCritPtr);
    if (!CheckInitialized())
        return -1;
    voe::ScopedChannel sc(_channelManager, channel);
    voe::Channel* channelPtr = Locate(sc, "StartPlayout() failed to locate channel");
    if (!channelPtr)
        return -1;
    if (channelPtr->Playing())
        return 0;
    if (StartPlayout() != 0) {
        _engineStatistics.SetLastError(VE_AUDIO_DEVICE_MODULE_ERROR, kTraceError,
                                       "StartPlayout() failed to start playout");
        return -1;
    }
    return channelPtr->StartPlayout();
}

int VoEBaseImpl::StopPlayout(int channel)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "StopPlayout(channel=%d)", channel);
    CriticalSectionScoped cs(_apiCritPtr);
    if (!CheckInitialized())
        return -1;
    {
        voe::ScopedChannel sc(_channelManager, channel);
        voe::Channel* channelPtr = Locate(sc, "StopPlayout() failed to locate channel");
        if (!channelPtr)
            return -1;
        if (channelPtr->StopPlayout() != 0)
            Trace::Add(kTraceWarning, kTraceVoice, VoEId(_instanceId, channel),
                       "StopPlayout() failed to stop playout for channel %d", channel);
    }
    return StopPlayout();
}

int VoEBaseImpl::StartSend(int channel)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "StartSend(channel=%d)", channel);
    CriticalSectionScoped cs(_apiCritPtr);
    if (!CheckInitialized())
        return -1;
    voe::ScopedChannel sc(_channelManager, channel);
    voe::Channel* channelPtr = Locate(sc, "StartSend() failed to locate channel");
    if (!channelPtr)
        return -1;
    if (channelPtr->Sending())
        return 0;
    if (!channelPtr->ExternalTransport() && !channelPtr->GetUdpTransport()->SendSocketsInitialized()) {
        _engineStatistics.SetLastError(VE_DESTINATION_NOT_INITED, kTraceError,
                                       "StartSend() must set send destination first");
        return -1;
    }
    if (StartSend() != 0) {
        _engineStatistics.SetLastError(VE_AUDIO_DEVICE_MODULE_ERROR, kTraceError,
                                       "StartSend() failed to start recording");
        return -1;
    }
    return channelPtr->StartSend();
}

int VoEBaseImpl::StopSend(int channel)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "StopSend(channel=%d)", channel);
    CriticalSectionScoped cs(_apiCritPtr);
    if (!CheckInitialized())
        return -1;
    {
        voe::ScopedChannel sc(_channelManager, channel);
        voe::Channel* channelPtr = Locate(sc, "StopSend() failed to locate channel");
        if (!channelPtr)
            return -1;
        if (channelPtr->StopSend() != 0)
            Trace::Add(kTraceWarning, kTraceVoice, VoEId(_instanceId, channel),
                       "StopSend() failed to stop sending for channel %d", channel);
    }
    return StopSend();
}

// ---- engine-wide device steps ----

int32_t VoEBaseImpl::StartPlayout()
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(), "VoEBaseImpl::StartPlayout()");
    if (_audioDevicePtr->Playing())
        return 0;
    if (_audioDevicePtr->InitPlayout() != 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(), "StartPlayout() failed to initialize playout");
        return -1;
    }
    if (_audioDevicePtr->StartPlayout() != 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(), "StartPlayout() failed to start playout");
        return -1;
    }
    return 0;
}

int32_t VoEBaseImpl::StopPlayout()
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(), "VoEBaseImpl::StopPlayout()");
    // The output mixer's local file keeps playout going once it is part of
    // the engine.
    if (NumOfPlayingChannels() > 0)
        return 0;
    if (_audioDevicePtr->StopPlayout() != 0) {
        _engineStatistics.SetLastError(VE_CANNOT_STOP_PLAYOUT, kTraceError, "StopPlayout() failed to stop playout");
        return -1;
    }
    return 0;
}

int32_t VoEBaseImpl::StartSend()
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(), "VoEBaseImpl::StartSend()");
    if (_audioDevicePtr->Recording())
        return 0;
    if (_audioDevicePtr->InitRecording() != 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(), "StartSend() failed to initialize recording");
        return -1;
    }
    if (_audioDevicePtr->StartRecording() != 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(), "StartSend() failed to start recording");
        return -1;
    }
    return 0;
}

int32_t VoEBaseImpl::StopSend()
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(), "VoEBaseImpl::StopSend()");
    // The transmit mixer's microphone recording keeps it going once it is
    // part of the engine.
    if (NumOfSendingChannels() > 0)
        return 0;
    if (_audioDevicePtr->StopRecording() != 0) {
        _engineStatistics.SetLastError(VE_CANNOT_STOP_RECORDING, kTraceError, "StopSend() failed to stop recording");
        return -1;
    }
    return 0;
}

// ---- version, last error, trace settings ----

int VoEBaseImpl::GetVersion(char version[1024])
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "GetVersion(version=?)");
    if (!version) {
        _engineStatistics.SetLastError(VE_INVALID_ARGUMENT, kTraceError);
        return -1;
    }
    const int n = snprintf(version, 1024, "%sBuild: %s\n", kVoiceEngineVersion, kBuildText);
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceIdEngine(), "GetVersion() =>");
    // In pieces of at most 180 characters, each ending at a line end or at
    // the end of the text.
    const char* p = version;
    const char* end = version + (n < 1023 ? n : 1023);
    while (p < end) {
        const char* cut = p + kMaxTracePiece < end ? p + kMaxTracePiece : end;
        if (cut < end) {
            const char* nl = cut;
            while (nl > p && nl[-1] != '\n')
                --nl;
            if (nl > p)
                cut = nl;
        }
        Trace::Add(kTraceStateInfo, kTraceVoice, TraceIdEngine(), "%.*s", static_cast<int>(cut - p), p);
        p = cut;
    }
    return 0;
}

int VoEBaseImpl::LastError()
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "LastError()");
    return _engineStatistics.LastError();
}

int VoEBaseImpl::SetTraceFilter(unsigned int filter)
{
    const int32_t traceId = VoEId(VoiceEngineCounter(), -1);
    Trace::Add(kTraceApiCall, kTraceVoice, traceId, "SetTraceFilter(filter=0x%x)", filter);
    uint32_t oldFilter = 0;
    Trace::LevelFilter(oldFilter);
    if (filter != 0 && _traceFilter == 0)
        Trace::CreateTrace();
    else if (filter == 0 && _traceFilter != 0)
        Trace::ReturnTrace();
    _traceFilter = filter;
    const int32_t ret = Trace::SetLevelFilter(filter);
    if (oldFilter == 0)
        Trace::Add(kTraceApiCall, kTraceVoice, -1, "SetTraceFilter(filter=0x%x)", filter);
    return ret;
}

int VoEBaseImpl::SetTraceFile(const char* fileNameUTF8, int addFileCounter, int maxFileCounter, int maxFileSizeKiB)
{
    const int32_t ret = Trace::SetTraceFile(fileNameUTF8, addFileCounter, maxFileCounter, maxFileSizeKiB);
    Trace::Add(kTraceApiCall, kTraceVoice, VoEId(VoiceEngineCounter(), -1),
               "SetTraceFile(fileNameUTF8=%s, addFileCounter=%d, maxFileCounter=%d)",
               fileNameUTF8 ? fileNameUTF8 : "", addFileCounter, maxFileCounter);
    return ret;
}

int VoEBaseImpl::SetTraceCallback(TraceCallback* callback)
{
    Trace::Add(kTraceApiCall, kTraceVoice, VoEId(VoiceEngineCounter(), -1), "SetTraceCallback(callback=0x%p)",
               static_cast<void*>(callback));
    return Trace::SetTraceCallback(callback);
}

int VoEBaseImpl::SetLibDir(const char* dir) { return apm::SetSharedLibDir(dir) ? 0 : -1; }

// ---- operations whose channel side arrives with later parts ----

// The common tests of a pass-through: initialised and the channel present.
#define VOE_PASS_THROUGH(name, channel, message)                                          \
    do {                                                                                  \
        Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), name "(channel=%d)", channel); \
        if (!CheckInitialized())                                                          \
            return -1;                                                                    \
        voe::ScopedChannel sc(_channelManager, channel);                                  \
        if (!Locate(sc, message))                                                         \
            return -1;                                                                    \
        return NotSupported(name "() not supported");                                     \
    } while (0)

// Initialised and the channel present, then the channel's own operation.
#define VOE_BASE_CHANNEL(name, channel, message, call)                                    \
    do {                                                                                  \
        Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), name "(channel=%d)", channel); \
        if (!CheckInitialized())                                                          \
            return -1;                                                                    \
        voe::ScopedChannel sc(_channelManager, channel);                                  \
        voe::Channel* ch = Locate(sc, message);                                           \
        if (!ch)                                                                          \
            return -1;                                                                    \
        return ch->call;                                                                  \
    } while (0)

int VoEBaseImpl::SetOnHoldStatus(int channel, bool enable, OnHoldModes mode)
{
    VOE_BASE_CHANNEL("SetOnHoldStatus", channel, "SetOnHoldStatus() failed to locate channel",
                     SetOnHoldStatus(enable, mode));
}
int VoEBaseImpl::GetOnHoldStatus(int channel, bool& enabled, OnHoldModes& mode)
{
    VOE_BASE_CHANNEL("GetOnHoldStatus", channel, "GetOnHoldStatus() failed to locate channel",
                     GetOnHoldStatus(enabled, mode));
}
int VoEBaseImpl::SetNetEQPlayoutMode(int channel, NetEqModes mode)
{
    VOE_BASE_CHANNEL("SetNetEQPlayoutMode", channel, "SetNetEQPlayoutMode() failed to locate channel",
                     SetNetEQPlayoutMode(mode));
}
int VoEBaseImpl::GetNetEQPlayoutMode(int channel, NetEqModes& mode)
{
    VOE_BASE_CHANNEL("GetNetEQPlayoutMode", channel, "GetNetEQPlayoutMode() failed to locate channel",
                     GetNetEQPlayoutMode(mode));
}
int VoEBaseImpl::SetNetEQBGNMode(int channel, NetEqBgnModes mode)
{
    VOE_BASE_CHANNEL("SetNetEQBGNMode", channel, "SetNetEQBGNMode() failed to locate channel",
                     SetNetEQBGNMode(mode));
}
int VoEBaseImpl::GetNetEQBGNMode(int channel, NetEqBgnModes& mode)
{
    VOE_BASE_CHANNEL("GetNetEQBGNMode", channel, "GetNetEQBGNMode() failed to locate channel",
                     GetNetEQBGNMode(mode));
}
int VoEBaseImpl::SetJitterBuffer(int channel, int delayMs, int packets)
{
    VOE_BASE_CHANNEL("SetJitterBuffer", channel, "SetJitterBuffer() failed to locate channel",
                     SetJitterBuffer(delayMs, packets));
}
int VoEBaseImpl::GetJitterBuffer(int channel, int& delayMs, int& packets)
{
    VOE_BASE_CHANNEL("GetJitterBuffer", channel, "GetJitterBuffer() failed to locate channel",
                     GetJitterBuffer(delayMs, packets));
}

#undef VOE_BASE_CHANNEL

int VoEBaseImpl::GetReceiveDescription(int channel, char* buffer, const char* reference)
{
    if (!CheckInitialized())
        return -1;
    voe::ScopedChannel sc(_channelManager, channel);
    voe::Channel* channelPtr = Locate(sc, "GetReceiveDescription() failed to locate channel");
    if (!channelPtr)
        return -1;
    return channelPtr->GetReceiveDescription(buffer, reference);
}
int VoEBaseImpl::SetSendDescription(int channel, const char* description)
{
    if (!CheckInitialized())
        return -1;
    voe::ScopedChannel sc(_channelManager, channel);
    voe::Channel* channelPtr = Locate(sc, nullptr);
    if (!channelPtr)
        return -1;
    return channelPtr->SetSendDescription(description);
}

#undef VOE_PASS_THROUGH

int VoEBaseImpl::SetSpkAgcGain(int gain) { return _outputMixerPtr->SetSpkGain(gain); }

} // namespace ruvedor
