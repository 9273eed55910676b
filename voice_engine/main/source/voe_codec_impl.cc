#include "voice_engine/main/source/voe_codec_impl.h"

#include "voice_engine/main/source/voice_engine_impl.h"

namespace ruvedor {

VoECodec* VoECodec::GetInterface(VoiceEngine* voiceEngine)
{
    if (!voiceEngine)
        return nullptr;
    VoECodecImpl* d = static_cast<VoiceEngineImpl*>(voiceEngine);
    (*d)++;
    return d;
}

VoECodecImpl::VoECodecImpl() {}

VoECodecImpl::~VoECodecImpl() {}

int VoECodecImpl::Release()
{
    return ReleaseReference(_engineStatistics, VoEId(_instanceId, -1), "VoECodecImpl::Release()",
                            "VoECodecImpl reference counter = %d");
}

} // namespace ruvedor
