#include "voice_engine/main/source/voe_external_media_impl.h"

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

} // namespace ruvedor
