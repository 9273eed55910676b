#include "voice_engine/main/source/voe_hardware_impl.h"

#include "voice_engine/main/source/voice_engine_impl.h"

namespace ruvedor {

VoEHardware* VoEHardware::GetInterface(VoiceEngine* voiceEngine)
{
    if (!voiceEngine)
        return nullptr;
    VoEHardwareImpl* d = static_cast<VoiceEngineImpl*>(voiceEngine);
    (*d)++;
    return d;
}

VoEHardwareImpl::VoEHardwareImpl() {}

VoEHardwareImpl::~VoEHardwareImpl() {}

int VoEHardwareImpl::Release()
{
    return ReleaseReference(_engineStatistics, VoEId(_instanceId, -1), "VoEHardwareImpl::Release()",
                            "VoEHardwareImpl reference counter = %d");
}

} // namespace ruvedor
