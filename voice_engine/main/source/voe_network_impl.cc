#include "voice_engine/main/source/voe_network_impl.h"

#include "voice_engine/main/source/voice_engine_impl.h"

namespace ruvedor {

VoENetwork* VoENetwork::GetInterface(VoiceEngine* voiceEngine)
{
    if (!voiceEngine)
        return nullptr;
    VoENetworkImpl* d = static_cast<VoiceEngineImpl*>(voiceEngine);
    (*d)++;
    return d;
}

VoENetworkImpl::VoENetworkImpl() {}

VoENetworkImpl::~VoENetworkImpl() {}

int VoENetworkImpl::Release()
{
    return ReleaseReference(_engineStatistics, VoEId(_instanceId, -1), "VoENetworkImpl::Release()",
                            "VoENetworkImpl reference counter = %d");
}

} // namespace ruvedor
