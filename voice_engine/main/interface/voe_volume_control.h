// VoEVolumeControl: the audio device's speaker and microphone volume and
// system mute, the engine's microphone and speaker mute, speech levels, the
// microphone pitch, input and output scaling, stereo panning and howl
// suppression.
//
// Volumes here run 0..255 whatever the device's own range. Channel -1 means
// all channels at once: the transmit side (input) or the mix (output).
// Operations return 0 on success and -1 on failure with the engine's last
// error set; they need VoEBase::Init unless stated.
#pragma once

#include <cstdint>

namespace ruvedor {

class VoiceEngine;

class VoEVolumeControl {
public:
    // Null for a null engine; otherwise one more reference, given back with
    // Release.
    static VoEVolumeControl* GetInterface(VoiceEngine* voiceEngine);

    // The references still held; -1 (last error 23216) when released
    // more often than obtained.
    virtual int Release() = 0;

    virtual int SetSpeakerVolume(unsigned int volume) = 0;
    virtual int GetSpeakerVolume(unsigned int& volume) = 0;
    // In the device's own units.
    virtual int MaxSpeakerVolume(unsigned int& maxVolume) = 0;
    virtual int SetSystemOutputMute(bool enable) = 0;
    virtual int GetSystemOutputMute(bool& enabled) = 0;
    virtual int SetMicVolume(unsigned int volume) = 0;
    virtual int GetMicVolume(unsigned int& volume) = 0;
    virtual int SetInputMute(int channel, bool enable) = 0;
    virtual int GetInputMute(int channel, bool& enabled) = 0;
    virtual int SetOutputMute(int channel, bool enable) = 0;
    virtual int GetOutputMute(int channel, bool& enabled) = 0;
    // No Init needed.
    virtual int SetHowlSuppress(bool enable) = 0;
    virtual int SetSystemInputMute(bool enable) = 0;
    virtual int GetSystemInputMute(bool& enabled) = 0;
    // 0..9.
    virtual int GetSpeechInputLevel(unsigned int& level) = 0;
    virtual int GetSpeechOutputLevel(int channel, unsigned int& level) = 0;
    // 0..32767.
    virtual int GetSpeechInputLevelFullRange(unsigned int& level) = 0;
    // -1 without a sending Opus channel.
    virtual int GetSpeechInputPitch(unsigned int& pitch) = 0;
    virtual int GetSpeechOutputLevelFullRange(int channel, unsigned int& level) = 0;
    // Scaling 0..10.
    virtual int SetChannelInputVolumeScaling(int channel, float scaling) = 0;
    virtual int GetChannelInputVolumeScaling(int channel, float& scaling) = 0;
    virtual int SetChannelOutputVolumeScaling(int channel, float scaling) = 0;
    virtual int GetChannelOutputVolumeScaling(int channel, float& scaling) = 0;
    // Left and right 0..1; needs a device that plays stereo (else 23040).
    virtual int SetOutputVolumePan(int channel, float left, float right) = 0;
    virtual int GetOutputVolumePan(int channel, float& left, float& right) = 0;

protected:
    VoEVolumeControl() {}
    virtual ~VoEVolumeControl() {}
};

} // namespace ruvedor
