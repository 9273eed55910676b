#include "voice_engine/main/source/voe_encryption_impl.h"

#include "voice_engine/main/source/voice_engine_impl.h"

namespace ruvedor {

VoEEncryption* VoEEncryption::GetInterface(VoiceEngine* voiceEngine)
{
    if (!voiceEngine)
        return nullptr;
    VoEEncryptionImpl* d = static_cast<VoiceEngineImpl*>(voiceEngine);
    (*d)++;
    return d;
}

VoEEncryptionImpl::VoEEncryptionImpl() {}

VoEEncryptionImpl::~VoEEncryptionImpl() {}

int VoEEncryptionImpl::Release()
{
    return ReleaseReference(_engineStatistics, VoEId(_instanceId, -1), "VoEEncryption::Release()",
                            "VoEEncryption reference counter = %d");
}

} // namespace ruvedor
