#include "voice_engine/main/source/voe_dtmf_impl.h"

#include "voice_engine/main/source/voice_engine_impl.h"

namespace ruvedor {

VoEDtmf* VoEDtmf::GetInterface(VoiceEngine* voiceEngine)
{
    if (!voiceEngine)
        return nullptr;
    VoEDtmfImpl* d = static_cast<VoiceEngineImpl*>(voiceEngine);
    (*d)++;
    return d;
}

VoEDtmfImpl::VoEDtmfImpl() {}

VoEDtmfImpl::~VoEDtmfImpl() {}

int VoEDtmfImpl::Release()
{
    return ReleaseReference(_engineStatistics, VoEId(_instanceId, -1), "VoEDtmfImpl::Release()",
                            "VoEDtmf reference counter = %d");
}

} // namespace ruvedor
