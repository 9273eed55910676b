#include "voice_engine/main/source/voe_audio_processing_impl.h"

#include "voice_engine/main/source/voice_engine_impl.h"

namespace ruvedor {

VoEAudioProcessing* VoEAudioProcessing::GetInterface(VoiceEngine* voiceEngine)
{
    if (!voiceEngine)
        return nullptr;
    VoEAudioProcessingImpl* d = static_cast<VoiceEngineImpl*>(voiceEngine);
    (*d)++;
    return d;
}

VoEAudioProcessingImpl::VoEAudioProcessingImpl() {}

VoEAudioProcessingImpl::~VoEAudioProcessingImpl() {}

int VoEAudioProcessingImpl::Release()
{
    return ReleaseReference(_engineStatistics, VoEId(_instanceId, -1), "VoEAudioProcessing::Release()",
                            "VoEAudioProcessing reference counter = %d");
}

} // namespace ruvedor
