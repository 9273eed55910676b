#include "voice_engine/main/source/voe_video_sync_impl.h"

#include "system_wrappers/interface/trace.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/voice_engine_defines.h"
#include "voice_engine/main/source/voice_engine_impl.h"

namespace ruvedor {

VoEVideoSync* VoEVideoSync::GetInterface(VoiceEngine* voiceEngine)
{
    if (!voiceEngine)
        return nullptr;
    VoEVideoSyncImpl* d = static_cast<VoiceEngineImpl*>(voiceEngine);
    (*d)++;
    return d;
}

VoEVideoSyncImpl::VoEVideoSyncImpl(voe::SharedData* shared) : _shared(shared)
{
    Trace::Add(kTraceMemory, kTraceVoice, TraceIdEngine(), "VoEVideoSyncImpl::VoEVideoSyncImpl() - ctor");
}

VoEVideoSyncImpl::~VoEVideoSyncImpl()
{
    Trace::Add(kTraceMemory, kTraceVoice, TraceIdEngine(), "VoEVideoSyncImpl::~VoEVideoSyncImpl() - dtor");
}

int32_t VoEVideoSyncImpl::TraceIdEngine() const { return VoEId(_shared->instance_id(), -1); }

voe::Channel* VoEVideoSyncImpl::Find(voe::ScopedChannel& sc, const char* notFound)
{
    return voe::LocateChannel(sc, _shared->statistics(), notFound);
}

#define VOE_SYNC_CHANNEL(msg)                                                   \
    if (!_shared->statistics().Initialized()) {                                 \
        _shared->statistics().SetLastError(VE_NOT_INITED, kTraceError);         \
        return -1;                                                              \
    }                                                                           \
    voe::ScopedChannel sc(_shared->channel_manager(), channel);                 \
    voe::Channel* ch = Find(sc, msg);                                           \
    if (!ch)                                                                    \
        return -1;

int VoEVideoSyncImpl::GetPlayoutBufferSize(int& bufferMs)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(), "GetPlayoutBufferSize(bufferMs=?)");
    if (!_shared->statistics().Initialized()) {
        _shared->statistics().SetLastError(VE_NOT_INITED, kTraceError);
        return -1;
    }
    AudioDeviceModule::BufferType type = AudioDeviceModule::kFixedBufferSize;
    uint16_t sizeMs = 0;
    if (!_shared->audio_device() || _shared->audio_device()->PlayoutBuffer(&type, &sizeMs) != 0) {
        _shared->statistics().SetLastError(VE_AUDIO_DEVICE_MODULE_ERROR, kTraceError,
                                           "GetPlayoutBufferSize() failed to read buffer size");
        return -1;
    }
    bufferMs = sizeMs;
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceIdEngine(), "GetPlayoutBufferSize() => bufferMs=%d", bufferMs);
    return 0;
}

int VoEVideoSyncImpl::GetPlayoutTimestamp(int channel, unsigned int& timestamp)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(), "GetPlayoutTimestamp(channel=%d, timestamp=?)", channel);
    VOE_SYNC_CHANNEL("GetPlayoutTimestamp() failed to locate channel");
    uint32_t ts = 0;
    const int r = ch->GetPlayoutTimestamp(ts);
    if (r == 0)
        timestamp = ts;
    return r;
}

int VoEVideoSyncImpl::SetInitTimestamp(int channel, unsigned int timestamp)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "SetInitTimestamp(channel=%d, timestamp=%lu)", channel,
               static_cast<unsigned long>(timestamp));
    VOE_SYNC_CHANNEL("SetInitTimestamp() failed to locate channel");
    return ch->SetInitTimestamp(timestamp);
}

int VoEVideoSyncImpl::SetInitSequenceNumber(int channel, short sequenceNumber)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "SetInitSequenceNumber(channel=%d, sequenceNumber=%hd)",
               channel, sequenceNumber);
    VOE_SYNC_CHANNEL("SetInitSequenceNumber() failed to locate channel");
    return ch->SetInitSequenceNumber(sequenceNumber);
}

int VoEVideoSyncImpl::SetMinimumPlayoutDelay(int channel, int delayMs)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "SetMinimumPlayoutDelay(channel=%d, delayMs=%d)",
               channel, delayMs);
    VOE_SYNC_CHANNEL("SetMinimumPlayoutDelay() failed to locate channel");
    return ch->SetMinimumPlayoutDelay(delayMs);
}

int VoEVideoSyncImpl::GetDelayEstimate(int channel, int& delayMs)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(), "GetDelayEstimate(channel=%d, delayMs=?)", channel);
    VOE_SYNC_CHANNEL("GetDelayEstimate() failed to locate channel");
    return ch->GetDelayEstimate(delayMs);
}

int VoEVideoSyncImpl::GetRtpRtcp(int channel, RtpRtcp*& rtpRtcpModule)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(), "GetRtpRtcp(channel=%i)", channel);
    VOE_SYNC_CHANNEL(nullptr);
    return ch->GetRtpRtcp(rtpRtcpModule);
}

#undef VOE_SYNC_CHANNEL

int VoEVideoSyncImpl::Release()
{
    return ReleaseReference(_shared->statistics(), VoEId(_shared->instance_id(), -1), "VoEVideoSync::Release()",
                            "VoEVideoSync reference counter = %d");
}

} // namespace ruvedor
