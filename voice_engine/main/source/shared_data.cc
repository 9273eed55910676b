#include "voice_engine/main/source/shared_data.h"

#include <atomic>

#include "system_wrappers/interface/trace.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/output_mixer.h"
#include "voice_engine/main/source/transmit_mixer.h"
#include "voice_engine/main/source/voice_engine_defines.h"

namespace ruvedor {
namespace voe {

namespace {
std::atomic<uint32_t> g_sharedDataCounter{0};
std::atomic<SharedData::AudioProcessingFactory> g_apmFactory{nullptr};
} // namespace

void SharedData::SetAudioProcessingFactoryForTesting(AudioProcessingFactory factory) { g_apmFactory = factory; }

AudioProcessing* SharedData::CreateAudioProcessing(int id)
{
    const AudioProcessingFactory factory = g_apmFactory.load();
    return factory ? factory(id) : AudioProcessing::Create(id);
}

SharedData::SharedData()
    : _instanceId(++g_sharedDataCounter),
      _apiCritPtr(CriticalSectionWrapper::CreateCriticalSection()),
      _engineStatistics(_instanceId),
      _channelManager(_instanceId),
      _audioDevicePtr(nullptr),
      _outputMixerPtr(nullptr),
      _transmitMixerPtr(nullptr),
      _audioProcessingModulePtr(nullptr),
      _moduleProcessThreadPtr(ProcessThread::CreateProcessThread()),
      _traceFilter(0),
      _sendChannels(1),
      _audioDeviceLayer(AudioDeviceModule::kPlatformDefaultAudio)
{
    OutputMixer::Create(_outputMixerPtr, _instanceId);
    _outputMixerPtr->SetEngineInformation(_engineStatistics);
    TransmitMixer::Create(_transmitMixerPtr, _instanceId);
    _transmitMixerPtr->SetEngineInformation(*_moduleProcessThreadPtr, _engineStatistics, _channelManager);
}

SharedData::~SharedData()
{
    TransmitMixer::Destroy(_transmitMixerPtr);
    if (_audioDevicePtr)
        _audioDevicePtr->Release();
    OutputMixer::Destroy(_outputMixerPtr);
    AudioProcessing::Destroy(_audioProcessingModulePtr);
    delete _apiCritPtr;
    ProcessThread::DestroyProcessThread(_moduleProcessThreadPtr);
    if (_traceFilter != 0)
        Trace::ReturnTrace();
    // The channel manager then deletes every channel still present, before
    // the statistics go.
}

namespace {
template <typename Flag>
int CountChannels(ChannelManager& manager, Flag flag)
{
    int32_t ids[kVoiceEngineMaxNumOfChannels];
    int32_t numOfChannels = kVoiceEngineMaxNumOfChannels;
    manager.GetChannelIds(ids, numOfChannels);
    int count = 0;
    for (int i = 0; i < numOfChannels; ++i) {
        ScopedChannel sc(manager, ids[i]);
        Channel* channel = sc.ChannelPtr();
        if (channel && flag(*channel))
            ++count;
    }
    return count;
}
} // namespace

int SharedData::NumOfSendingChannels()
{
    return CountChannels(_channelManager, [](const Channel& c) { return c.Sending(); });
}

int SharedData::NumOfPlayingChannels()
{
    return CountChannels(_channelManager, [](const Channel& c) { return c.Playing(); });
}

int32_t SharedData::StartPlayout()
{
    Trace::Add(kTraceInfo, kTraceVoice, VoEId(_instanceId, -1), "SharedData::StartPlayout()");
    if (!_audioDevicePtr)
        return -1;
    if (_audioDevicePtr->Playing())
        return 0;
    if (_audioDevicePtr->InitPlayout() != 0) {
        _engineStatistics.SetLastError(VE_CANNOT_START_PLAYOUT, kTraceError, "InitPlayout() failed to initplayout");
        return -1;
    }
    if (_audioDevicePtr->StartPlayout() != 0) {
        _engineStatistics.SetLastError(VE_CANNOT_START_PLAYOUT, kTraceError,
                                       "StartPlayout() failed to startplayout");
        return -1;
    }
    return 0;
}

} // namespace voe
} // namespace ruvedor
