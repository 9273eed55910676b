// The state every sub-interface of one voice engine works on: instance id,
// API lock, channel table, last error, audio device module, mixers, audio
// processing and the module process thread.
//
// The audio device module and the audio processing exist only between
// VoEBase::Init and Terminate; the rest lives as long as the engine. The
// API lock serialises the state-changing VoEBase operations.
#pragma once

#include <cstdint>

#include "modules/audio_device/main/interface/audio_device.h"
#include "modules/audio_processing/interface/audio_processing.h"
#include "modules/utility/interface/process_thread.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "voice_engine/main/source/channel_manager.h"
#include "voice_engine/main/source/statistics.h"

namespace ruvedor {
namespace voe {

class OutputMixer;
class TransmitMixer;

class SharedData {
protected:
    SharedData();
    virtual ~SharedData();

public:
    uint32_t instance_id() const { return _instanceId; }
    Statistics& statistics() { return _engineStatistics; }
    ChannelManager& channel_manager() { return _channelManager; }
    // Null outside Init .. Terminate.
    AudioProcessing* audio_processing() const { return _audioProcessingModulePtr; }
    AudioDeviceModule* audio_device() const { return _audioDevicePtr; }
    OutputMixer* output_mixer() const { return _outputMixerPtr; }
    TransmitMixer* transmit_mixer() const { return _transmitMixerPtr; }

    // Channels whose sending (playing) flag is set.
    int NumOfSendingChannels();
    int NumOfPlayingChannels();
    // Starts the device's playout unless it plays already (local file play).
    int32_t StartPlayout();

    // Tests only: Init makes its audio processing with this function (null:
    // the real module) from then on.
    typedef AudioProcessing* (*AudioProcessingFactory)(int id);
    static void SetAudioProcessingFactoryForTesting(AudioProcessingFactory factory);
    static AudioProcessing* CreateAudioProcessing(int id);

protected:
    const uint32_t _instanceId;
    CriticalSectionWrapper* _apiCritPtr;
    // Declared first so that it outlives the channels, which report to it.
    Statistics _engineStatistics;
    ChannelManager _channelManager;
    AudioDeviceModule* _audioDevicePtr;
    // Null until the mixers join the engine.
    OutputMixer* _outputMixerPtr;
    TransmitMixer* _transmitMixerPtr;
    AudioProcessing* _audioProcessingModulePtr;
    ProcessThread* _moduleProcessThreadPtr;
    uint32_t _traceFilter;
    int32_t _sendChannels;
    AudioDeviceModule::AudioLayer _audioDeviceLayer;
};

} // namespace voe
} // namespace ruvedor
