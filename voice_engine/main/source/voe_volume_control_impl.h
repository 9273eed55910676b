// VoEVolumeControl of the voice engine object, on the engine's shared data:
// device volumes through the audio device module (which guards its own
// calls), channel -1 through the mixers, other channels through
// voe::ScopedChannel.
#pragma once

#include "voice_engine/main/interface/voe_volume_control.h"
#include "voice_engine/main/source/ref_count.h"
#include "voice_engine/main/source/shared_data.h"

namespace ruvedor {

class VoEVolumeControlImpl : public VoEVolumeControl, public voe::RefCount, public virtual voe::SharedData {
public:
    int Release() override;

    int SetSpeakerVolume(unsigned int volume) override;
    int GetSpeakerVolume(unsigned int& volume) override;
    int MaxSpeakerVolume(unsigned int& maxVolume) override;
    int SetSystemOutputMute(bool enable) override;
    int GetSystemOutputMute(bool& enabled) override;
    int SetMicVolume(unsigned int volume) override;
    int GetMicVolume(unsigned int& volume) override;
    int SetInputMute(int channel, bool enable) override;
    int GetInputMute(int channel, bool& enabled) override;
    int SetOutputMute(int channel, bool enable) override;
    int GetOutputMute(int channel, bool& enabled) override;
    int SetHowlSuppress(bool enable) override;
    int SetSystemInputMute(bool enable) override;
    int GetSystemInputMute(bool& enabled) override;
    int GetSpeechInputLevel(unsigned int& level) override;
    int GetSpeechOutputLevel(int channel, unsigned int& level) override;
    int GetSpeechInputLevelFullRange(unsigned int& level) override;
    int GetSpeechInputPitch(unsigned int& pitch) override;
    int GetSpeechOutputLevelFullRange(int channel, unsigned int& level) override;
    int SetChannelInputVolumeScaling(int channel, float scaling) override;
    int GetChannelInputVolumeScaling(int channel, float& scaling) override;
    int SetChannelOutputVolumeScaling(int channel, float scaling) override;
    int GetChannelOutputVolumeScaling(int channel, float& scaling) override;
    int SetOutputVolumePan(int channel, float left, float right) override;
    int GetOutputVolumePan(int channel, float& left, float& right) override;

    // Interface volume 0..255 to the device's 0..max and back.
    static uint32_t ToDevice(uint32_t volume, uint32_t max)
    {
        return static_cast<uint32_t>((static_cast<uint64_t>(volume) * max + 127) / 255);
    }
    static uint32_t FromDevice(uint32_t device, uint32_t max)
    {
        return max ? static_cast<uint32_t>((static_cast<uint64_t>(device) * 255 + max / 2) / max) : 0;
    }

protected:
    VoEVolumeControlImpl();
    ~VoEVolumeControlImpl() override;

private:
    // Initialised with a device: true; else 23026.
    bool Ready();
    // A device failure: `code` at error level with the text, -1.
    int Fail(int code, const char* text);
    voe::Channel* Locate(voe::ScopedChannel& sc, const char* notFound);
    // Stereo playout available; else 23040 with the text.
    bool StereoPlayout(const char* refused);
    int32_t TraceId() const;
};

} // namespace ruvedor
