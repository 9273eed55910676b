#include "voice_engine/main/source/voe_file_impl.h"

#include "voice_engine/main/source/voice_engine_impl.h"

namespace ruvedor {

VoEFile* VoEFile::GetInterface(VoiceEngine* voiceEngine)
{
    if (!voiceEngine)
        return nullptr;
    VoEFileImpl* d = static_cast<VoiceEngineImpl*>(voiceEngine);
    (*d)++;
    return d;
}

VoEFileImpl::VoEFileImpl() {}

VoEFileImpl::~VoEFileImpl() {}

int VoEFileImpl::Release()
{
    return ReleaseReference(_engineStatistics, VoEId(_instanceId, -1), "VoEFile::Release()",
                            "VoEFile reference counter = %d");
}

} // namespace ruvedor
