#include "voice_engine/main/source/voe_volume_control_impl.h"

#include "system_wrappers/interface/trace.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/output_mixer.h"
#include "voice_engine/main/source/transmit_mixer.h"
#include "voice_engine/main/source/voice_engine_defines.h"
#include "voice_engine/main/source/voice_engine_impl.h"

namespace ruvedor {

namespace {
enum {
    VE_FUNC_NO_STEREO = 23040,
    VE_MIC_VOL_ERROR = 23202,
    VE_SPEAKER_VOL_ERROR = 23203,
    VE_GET_MIC_VOL_ERROR_OR_MUTE = 23206
};
const int kMinScaling = 0, kMaxScaling = 10;
} // namespace

VoEVolumeControl* VoEVolumeControl::GetInterface(VoiceEngine* voiceEngine)
{
    if (!voiceEngine)
        return nullptr;
    VoEVolumeControlImpl* d = static_cast<VoiceEngineImpl*>(voiceEngine);
    (*d)++;
    return d;
}

VoEVolumeControlImpl::VoEVolumeControlImpl() {}

VoEVolumeControlImpl::~VoEVolumeControlImpl() {}

int VoEVolumeControlImpl::Release()
{
    return ReleaseReference(_engineStatistics, VoEId(_instanceId, -1), "VoEVolumeControl::Release()",
                            "VoEVolumeControl reference counter = %d");
}

int32_t VoEVolumeControlImpl::TraceId() const { return VoEId(_instanceId, -1); }

bool VoEVolumeControlImpl::Ready()
{
    if (_engineStatistics.Initialized() && _audioDevicePtr)
        return true;
    _engineStatistics.SetLastError(VE_NOT_INITED, kTraceError);
    return false;
}

int VoEVolumeControlImpl::Fail(int code, const char* text)
{
    _engineStatistics.SetLastError(code, kTraceError, text);
    return -1;
}

voe::Channel* VoEVolumeControlImpl::Locate(voe::ScopedChannel& sc, const char* notFound)
{
    return voe::LocateChannel(sc, _engineStatistics, notFound);
}

bool VoEVolumeControlImpl::StereoPlayout(const char* refused)
{
    bool available = false;
    if (_audioDevicePtr->StereoPlayoutIsAvailable(&available) == 0 && available)
        return true;
    _engineStatistics.SetLastError(VE_FUNC_NO_STEREO, kTraceError, refused);
    return false;
}

// ---- device volumes and system mute ----

int VoEVolumeControlImpl::SetSpeakerVolume(unsigned int volume)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetSpeakerVolume(volume=%u)", volume);
    if (!Ready())
        return -1;
    if (volume > 255)
        return Fail(VE_INVALID_ARGUMENT, "SetSpeakerVolume() invalid argument");
    uint32_t max = 0;
    if (_audioDevicePtr->MaxSpeakerVolume(&max) != 0)
        return Fail(VE_SPEAKER_VOL_ERROR, "SetSpeakerVolume() failed to get max volume");
    if (_audioDevicePtr->SetSpeakerVolume(ToDevice(volume, max)) != 0)
        return Fail(VE_SPEAKER_VOL_ERROR, "SetSpeakerVolume() failed to set speaker volume");
    return 0;
}

int VoEVolumeControlImpl::GetSpeakerVolume(unsigned int& volume)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetSpeakerVolume()");
    if (!Ready())
        return -1;
    uint32_t device = 0, max = 0;
    if (_audioDevicePtr->SpeakerVolume(&device) != 0)
        return Fail(VE_GET_MIC_VOL_ERROR_OR_MUTE, "GetSpeakerVolume() unable to get speaker volume");
    if (_audioDevicePtr->MaxSpeakerVolume(&max) != 0)
        return Fail(VE_GET_MIC_VOL_ERROR_OR_MUTE, "GetSpeakerVolume() unable to get max speaker volume");
    volume = FromDevice(device, max);
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetSpeakerVolume() => volume=%u", volume);
    return 0;
}

int VoEVolumeControlImpl::MaxSpeakerVolume(unsigned int& maxVolume)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "MaxSpeakerVolume()");
    if (!Ready())
        return -1;
    uint32_t max = 0;
    if (_audioDevicePtr->MaxSpeakerVolume(&max) != 0)
        return Fail(VE_GET_MIC_VOL_ERROR_OR_MUTE, "MaxSpeakerVolume() unable to get max speaker volume");
    maxVolume = max;
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "MaxSpeakerVolume() => maxVolume=%u", maxVolume);
    return 0;
}

int VoEVolumeControlImpl::SetSystemOutputMute(bool enable)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetSystemOutputMute(enabled=%d)", enable);
    if (!Ready())
        return -1;
    if (_audioDevicePtr->SetSpeakerMute(enable) != 0)
        return Fail(VE_GET_MIC_VOL_ERROR_OR_MUTE, "SpeakerMute() unable to Set speaker mute");
    return 0;
}

int VoEVolumeControlImpl::GetSystemOutputMute(bool& enabled)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetSystemOutputMute(enabled=?)");
    if (!Ready())
        return -1;
    if (_audioDevicePtr->SpeakerMute(&enabled) != 0)
        return Fail(VE_GET_MIC_VOL_ERROR_OR_MUTE, "SpeakerMute() unable to get speaker mute state");
    return 0;
}

int VoEVolumeControlImpl::SetMicVolume(unsigned int volume)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetMicVolume(volume=%u)", volume);
    if (!Ready())
        return -1;
    if (volume > 255)
        return Fail(VE_INVALID_ARGUMENT, "SetMicVolume() invalid argument");
    uint32_t max = 0;
    if (_audioDevicePtr->MaxMicrophoneVolume(&max) != 0)
        return Fail(VE_MIC_VOL_ERROR, "SetMicVolume() failed to get max volume");
    if (volume == 255) {
        // Already at or above the top: leave a device boosted beyond it.
        uint32_t current = 0;
        if (_audioDevicePtr->MicrophoneVolume(&current) != 0)
            return Fail(VE_GET_MIC_VOL_ERROR_OR_MUTE, "SetMicVolume() unable to get microphone volume");
        if (current >= max)
            return 0;
    }
    if (_audioDevicePtr->SetMicrophoneVolume(ToDevice(volume, max)) != 0)
        return Fail(VE_MIC_VOL_ERROR, "SetMicVolume() failed to set mic volume");
    return 0;
}

int VoEVolumeControlImpl::GetMicVolume(unsigned int& volume)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetMicVolume()");
    if (!Ready())
        return -1;
    uint32_t device = 0, max = 0;
    if (_audioDevicePtr->MicrophoneVolume(&device) != 0)
        return Fail(VE_GET_MIC_VOL_ERROR_OR_MUTE, "GetMicVolume() unable to get microphone volume");
    if (_audioDevicePtr->MaxMicrophoneVolume(&max) != 0)
        return Fail(VE_GET_MIC_VOL_ERROR_OR_MUTE, "GetMicVolume() unable to get max microphone volume");
    volume = device >= max ? 255 : FromDevice(device, max);
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetMicVolume() => volume=%u", volume);
    return 0;
}

int VoEVolumeControlImpl::SetSystemInputMute(bool enable)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetSystemInputMute(enabled=%d)", enable);
    if (!Ready())
        return -1;
    if (_audioDevicePtr->SetMicrophoneMute(enable) != 0)
        return Fail(VE_GET_MIC_VOL_ERROR_OR_MUTE, "MicrophoneMute() unable to set microphone mute state");
    return 0;
}

int VoEVolumeControlImpl::GetSystemInputMute(bool& enabled)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetSystemInputMute(enabled=?)");
    if (!Ready())
        return -1;
    if (_audioDevicePtr->MicrophoneMute(&enabled) != 0)
        return Fail(VE_GET_MIC_VOL_ERROR_OR_MUTE, "MicrophoneMute() unable to get microphone mute state");
    return 0;
}

// ---- engine mute, levels, scaling and pan: channel -1 is the mixer ----

// Traces the call, checks Init, then runs `mixer` for channel -1 or
// `perChannel` on the named channel.
#define VOE_VOLUME_ROUTE(name, channel, notFound, mixer, perChannel)          \
    do {                                                                      \
        Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), name "(channel=%d)", channel); \
        if (!Ready())                                                         \
            return -1;                                                        \
        if (channel == -1)                                                    \
            return mixer;                                                     \
        voe::ScopedChannel sc(_channelManager, channel);                      \
        voe::Channel* ch = Locate(sc, notFound);                              \
        if (!ch)                                                              \
            return -1;                                                        \
        return perChannel;                                                    \
    } while (0)

int VoEVolumeControlImpl::SetInputMute(int channel, bool enable)
{
    VOE_VOLUME_ROUTE("SetInputMute", channel, "SetInputMute() failed to locate channel",
                     _transmitMixerPtr->SetMute(enable), ch->SetMute(enable));
}

int VoEVolumeControlImpl::GetInputMute(int channel, bool& enabled)
{
    VOE_VOLUME_ROUTE("GetInputMute", channel, "GetInputMute() failed to locate channel",
                     (enabled = _transmitMixerPtr->Mute(), 0), (enabled = ch->Mute(), 0));
}

int VoEVolumeControlImpl::SetOutputMute(int channel, bool enable)
{
    VOE_VOLUME_ROUTE("SetOutputMute", channel, "SetOutputMute() failed to locate channel",
                     _outputMixerPtr->SetMute(enable), ch->SetOutputMute(enable));
}

int VoEVolumeControlImpl::GetOutputMute(int channel, bool& enabled)
{
    VOE_VOLUME_ROUTE("GetOutputMute", channel, "GetOutputMute() failed to locate channel",
                     (enabled = _outputMixerPtr->Mute(), 0), (enabled = ch->OutputMute(), 0));
}

int VoEVolumeControlImpl::SetHowlSuppress(bool enable)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetHowlSuppress(enable=%d)", enable);
    if (!_outputMixerPtr)
        return -1;
    _outputMixerPtr->SetHowlSuppress(enable);
    return 0;
}

int VoEVolumeControlImpl::GetSpeechInputLevel(unsigned int& level)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetSpeechInputLevel()");
    if (!Ready())
        return -1;
    level = static_cast<unsigned int>(_transmitMixerPtr->AudioLevel());
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetSpeechInputLevel() => %d", level);
    return 0;
}

int VoEVolumeControlImpl::GetSpeechInputLevelFullRange(unsigned int& level)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetSpeechInputLevelFullRange(level=?)");
    if (!Ready())
        return -1;
    level = static_cast<unsigned int>(_transmitMixerPtr->AudioLevelFullRange());
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetSpeechInputLevelFullRange() => %d", level);
    return 0;
}

int VoEVolumeControlImpl::GetSpeechInputPitch(unsigned int& pitch)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetSpeechInputPitch(pitch=?)");
    if (!Ready())
        return -1;
    int value = 0;
    const int32_t result = _transmitMixerPtr->AudioPitch(value);
    if (result == 0)
        pitch = static_cast<unsigned int>(value);
    return result;
}

int VoEVolumeControlImpl::GetSpeechOutputLevel(int channel, unsigned int& level)
{
    uint32_t value = 0;
    const auto answer = [&](int result) {
        level = value;
        return result;
    };
    VOE_VOLUME_ROUTE("GetSpeechOutputLevel", channel, "GetSpeechOutputLevel() failed to locate channel",
                     answer(_outputMixerPtr->GetSpeechOutputLevel(value)),
                     (ch->GetSpeechOutputLevel(value), answer(0)));
}

int VoEVolumeControlImpl::GetSpeechOutputLevelFullRange(int channel, unsigned int& level)
{
    uint32_t value = 0;
    const auto answer = [&](int result) {
        level = value;
        return result;
    };
    VOE_VOLUME_ROUTE("GetSpeechOutputLevelFullRange", channel,
                     "GetSpeechOutputLevelFullRange() failed to locate channel",
                     answer(_outputMixerPtr->GetSpeechOutputLevelFullRange(value)),
                     (ch->GetSpeechOutputLevelFullRange(value), answer(0)));
}

int VoEVolumeControlImpl::SetChannelInputVolumeScaling(int channel, float scaling)
{
    if (!(scaling >= kMinScaling && scaling <= kMaxScaling)) {
        Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetChannelInputVolumeScaling(channel=%d)", channel);
        if (!Ready())
            return -1;
        return Fail(VE_INVALID_ARGUMENT, "SetChannelInputVolumeScaling() invalid parameter");
    }
    VOE_VOLUME_ROUTE("SetChannelInputVolumeScaling", channel,
                     "SetChannelInputVolumeScaling() failed to locate channel",
                     _transmitMixerPtr->SetInputVolumeScaling(scaling), ch->SetChannelInputVolumeScaling(scaling));
}

int VoEVolumeControlImpl::GetChannelInputVolumeScaling(int channel, float& scaling)
{
    VOE_VOLUME_ROUTE("GetChannelInputVolumeScaling", channel,
                     "GetChannelInputVolumeScaling() failed to locate channel",
                     _transmitMixerPtr->GetInputVolumeScaling(scaling), ch->GetChannelInputVolumeScaling(scaling));
}

int VoEVolumeControlImpl::SetChannelOutputVolumeScaling(int channel, float scaling)
{
    if (!(scaling >= kMinScaling && scaling <= kMaxScaling)) {
        Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetChannelOutputVolumeScaling(channel=%d)", channel);
        if (!Ready())
            return -1;
        return Fail(VE_INVALID_ARGUMENT, "SetChannelOutputVolumeScaling() invalid parameter");
    }
    VOE_VOLUME_ROUTE("SetChannelOutputVolumeScaling", channel,
                     "SetChannelOutputVolumeScaling() failed to locate channel",
                     _outputMixerPtr->SetOutputVolumeScaling(scaling), ch->SetChannelOutputVolumeScaling(scaling));
}

int VoEVolumeControlImpl::GetChannelOutputVolumeScaling(int channel, float& scaling)
{
    VOE_VOLUME_ROUTE("GetChannelOutputVolumeScaling", channel,
                     "GetChannelOutputVolumeScaling() failed to locate channel",
                     _outputMixerPtr->GetOutputVolumeScaling(scaling), ch->GetChannelOutputVolumeScaling(scaling));
}

int VoEVolumeControlImpl::SetOutputVolumePan(int channel, float left, float right)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetOutputVolumePan(channel=%d, left=%2.1f, right=%2.1f)",
               channel, static_cast<double>(left), static_cast<double>(right));
    if (!Ready())
        return -1;
    if (!StereoPlayout("SetOutputVolumePan() stereo playout not supported"))
        return -1;
    if (!(left >= 0.0f && left <= 1.0f && right >= 0.0f && right <= 1.0f))
        return Fail(VE_INVALID_ARGUMENT, "SetOutputVolumePan() invalid parameter");
    if (channel == -1)
        return _outputMixerPtr->SetOutputVolumePan(left, right);
    voe::ScopedChannel sc(_channelManager, channel);
    voe::Channel* ch = Locate(sc, "SetOutputVolumePan() failed to locate channel");
    return ch ? ch->SetOutputVolumePan(left, right) : -1;
}

int VoEVolumeControlImpl::GetOutputVolumePan(int channel, float& left, float& right)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetOutputVolumePan(channel=%d)", channel);
    if (!Ready())
        return -1;
    if (!StereoPlayout("GetOutputVolumePan() stereo playout not supported"))
        return -1;
    if (channel == -1)
        return _outputMixerPtr->GetOutputVolumePan(left, right);
    voe::ScopedChannel sc(_channelManager, channel);
    voe::Channel* ch = Locate(sc, "GetOutputVolumePan() failed to locate channel");
    return ch ? ch->GetOutputVolumePan(left, right) : -1;
}

#undef VOE_VOLUME_ROUTE

} // namespace ruvedor
