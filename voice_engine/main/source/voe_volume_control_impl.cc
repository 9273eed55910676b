#include "voice_engine/main/source/voe_volume_control_impl.h"

#include "voice_engine/main/source/voice_engine_impl.h"

namespace ruvedor {

VoEVolumeControl* VoEVolumeControl::GetInterface(VoiceEngine* voiceEngine)
{
    if (!voiceEngine)
        return nullptr;
    VoEVolumeControlImpl* d = static_cast<VoiceEngineImpl*>(voiceEngine);
    (*d)++;
    return d;
}

VoEVolumeControlImpl::VoEVolumeControlImpl() {}

VoEVolumeControlImpl::~VoEVolumeControlImpl() {}

int VoEVolumeControlImpl::Release()
{
    return ReleaseReference(_engineStatistics, VoEId(_instanceId, -1), "VoEVolumeControl::Release()",
                            "VoEVolumeControl reference counter = %d");
}

} // namespace ruvedor
