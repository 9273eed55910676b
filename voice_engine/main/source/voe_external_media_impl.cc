#include "voice_engine/main/source/voe_external_media_impl.h"

#include "system_wrappers/interface/trace.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/output_mixer.h"
#include "voice_engine/main/source/transmit_mixer.h"
#include "voice_engine/main/source/voice_engine_defines.h"
#include "voice_engine/main/source/voice_engine_impl.h"

namespace ruvedor {

VoEExternalMedia* VoEExternalMedia::GetInterface(VoiceEngine* voiceEngine)
{
    if (!voiceEngine)
        return nullptr;
    VoEExternalMediaImpl* d = static_cast<VoiceEngineImpl*>(voiceEngine);
    (*d)++;
    return d;
}

VoEExternalMediaImpl::VoEExternalMediaImpl() {}

VoEExternalMediaImpl::~VoEExternalMediaImpl() {}

int VoEExternalMediaImpl::Release()
{
    return ReleaseReference(_engineStatistics, VoEId(_instanceId, -1), "VoEExternalMediaImpl::Release()",
                            "VoEExternalMedia reference counter = %d");
}

bool VoEExternalMediaImpl::CheckInitialized()
{
    if (_engineStatistics.Initialized())
        return true;
    _engineStatistics.SetLastError(VE_NOT_INITED, kTraceError);
    return false;
}

voe::Channel* VoEExternalMediaImpl::Locate(voe::ScopedChannel& sc, const char* notFound)
{
    return voe::LocateChannel(sc, _engineStatistics, notFound);
}

int VoEExternalMediaImpl::RegisterExternalMediaProcessing(int channel, ProcessingTypes type,
                                                          VoEMediaProcess& processObject)
{
    Trace::Add(kTraceApiCall, kTraceVoice, VoEId(_instanceId, -1),
               "RegisterExternalMediaProcessing(channel=%d, type=%d, processObject=0x%x)", channel, type,
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(&processObject)));
    if (!CheckInitialized())
        return -1;
    switch (type) {
    case kPlaybackPerChannel:
    case kRecordingPerChannel: {
        voe::ScopedChannel sc(_channelManager, channel);
        voe::Channel* channelPtr = Locate(sc, "RegisterExternalMediaProcessing() failed to locate channel");
        return channelPtr ? channelPtr->RegisterExternalMediaProcessing(type, processObject) : -1;
    }
    case kPlaybackAllChannelsMixed:
        return _outputMixerPtr->RegisterExternalMediaProcessing(processObject);
    case kRecordingAllChannelsMixed:
        return _transmitMixerPtr->RegisterExternalMediaProcessing(processObject);
    }
    return -1;
}

int VoEExternalMediaImpl::DeRegisterExternalMediaProcessing(int channel, ProcessingTypes type)
{
    Trace::Add(kTraceApiCall, kTraceVoice, VoEId(_instanceId, -1),
               "DeRegisterExternalMediaProcessing(channel=%d, type=%d)", channel, type);
    if (!CheckInitialized())
        return -1;
    switch (type) {
    case kPlaybackPerChannel:
    case kRecordingPerChannel: {
        voe::ScopedChannel sc(_channelManager, channel);
        voe::Channel* channelPtr = Locate(sc, "DeRegisterExternalMediaProcessing() failed to locate channel");
        return channelPtr ? channelPtr->DeRegisterExternalMediaProcessing(type) : -1;
    }
    case kPlaybackAllChannelsMixed:
        return _outputMixerPtr->DeRegisterExternalMediaProcessing();
    case kRecordingAllChannelsMixed:
        return _transmitMixerPtr->DeRegisterExternalMediaProcessing();
    }
    return -1;
}

int VoEExternalMediaImpl::RegisterAPMDataOutput(void* cookie, APMDataOutputCallback callback)
{
    Trace::Add(kTraceApiCall, kTraceVoice, VoEId(_instanceId, -1), "RegisterAPMDataOutput(cookie=%p, callback=%p)",
               cookie, reinterpret_cast<void*>(callback));
    _transmitMixerPtr->RegisterAPMDataOutput(cookie, callback);
    return 0;
}

int VoEExternalMediaImpl::DeRegisterAPMDataOutput()
{
    Trace::Add(kTraceApiCall, kTraceVoice, VoEId(_instanceId, -1), "DeRegisterAPMDataOutput()");
    _transmitMixerPtr->DeRegisterAPMDataOutput();
    return 0;
}

int VoEExternalMediaImpl::SetExternalRecordingStatus(bool enable)
{
    Trace::Add(kTraceApiCall, kTraceVoice, VoEId(_instanceId, -1), "SetExternalRecordingStatus(enable=%d)", enable);
    _engineStatistics.SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceError,
                                   "SetExternalRecordingStatus() external recording is not supported");
    return -1;
}

int VoEExternalMediaImpl::ExternalRecordingInsertData(const int16_t*, int lengthSamples, int samplingFreqHz,
                                                      int currentDelayMs)
{
    Trace::Add(kTraceStream, kTraceVoice, VoEId(_instanceId, -1),
               "ExternalRecordingInsertData(lengthSamples=%d, samplingFreqHz=%d, current_delay_ms=%d)",
               lengthSamples, samplingFreqHz, currentDelayMs);
    _engineStatistics.SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceError,
                                   "ExternalRecordingInsertData() external recording is not supported");
    return -1;
}

int VoEExternalMediaImpl::SetExternalPlayoutStatus(bool enable)
{
    Trace::Add(kTraceApiCall, kTraceVoice, VoEId(_instanceId, -1), "SetExternalPlayoutStatus(enable=%d)", enable);
    _engineStatistics.SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceError,
                                   "SetExternalPlayoutStatus() external playout is not supported");
    return -1;
}

int VoEExternalMediaImpl::ExternalPlayoutGetData(int16_t*, int samplingFreqHz, int&)
{
    Trace::Add(kTraceStream, kTraceVoice, VoEId(_instanceId, -1), "ExternalPlayoutGetData(samplingFreqHz=%d)",
               samplingFreqHz);
    _engineStatistics.SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceError,
                                   "ExternalPlayoutGetData() external playout is not supported");
    return -1;
}

} // namespace ruvedor
