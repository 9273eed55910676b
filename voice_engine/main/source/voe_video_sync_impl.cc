#include "voice_engine/main/source/voe_video_sync_impl.h"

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

VoEVideoSyncImpl::VoEVideoSyncImpl(voe::SharedData* shared) : _shared(shared) {}

VoEVideoSyncImpl::~VoEVideoSyncImpl() {}

int VoEVideoSyncImpl::Release()
{
    return ReleaseReference(_shared->statistics(), VoEId(_shared->instance_id(), -1), "VoEVideoSync::Release()",
                            "VoEVideoSync reference counter = %d");
}

} // namespace ruvedor
