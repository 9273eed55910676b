#include "voice_engine/main/source/voe_encryption_impl.h"

#include "system_wrappers/interface/trace.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/voice_engine_defines.h"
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


int VoEEncryptionImpl::RegisterExternalEncryption(int channel, Encryption& encryption)
{
    Trace::Add(kTraceApiCall, kTraceVoice, VoEId(_instanceId, -1),
               "RegisterExternalEncryption(channel=%d, encryption=0x%p)", channel, static_cast<void*>(&encryption));
    if (!_engineStatistics.Initialized()) {
        _engineStatistics.SetLastError(VE_NOT_INITED, kTraceError);
        return -1;
    }
    voe::ScopedChannel sc(_channelManager, channel);
    voe::Channel* ch = voe::LocateChannel(sc, _engineStatistics, "RegisterExternalEncryption() failed to locate channel");
    if (!ch)
        return -1;
    return ch->RegisterExternalEncryption(encryption);
}

int VoEEncryptionImpl::DeRegisterExternalEncryption(int channel)
{
    Trace::Add(kTraceApiCall, kTraceVoice, VoEId(_instanceId, -1), "DeRegisterExternalEncryption(channel=%d)",
               channel);
    if (!_engineStatistics.Initialized()) {
        _engineStatistics.SetLastError(VE_NOT_INITED, kTraceError);
        return -1;
    }
    voe::ScopedChannel sc(_channelManager, channel);
    voe::Channel* ch = voe::LocateChannel(sc, _engineStatistics, "DeRegisterExternalEncryption() failed to locate channel");
    if (!ch)
        return -1;
    return ch->DeRegisterExternalEncryption();
}

int VoEEncryptionImpl::EnableSRTPSend(int channel, CipherTypes cipherType, int cipherKeyLength,
                                      AuthenticationTypes authType, int authKeyLength, int authTagLength,
                                      SecurityLevels level, const uint8_t*, bool useForRTCP)
{
    Trace::Add(kTraceApiCall, kTraceVoice, VoEId(_instanceId, -1),
               "EnableSRTPSend(channel=%i, cipherType=%i, cipherKeyLength=%i, authType=%i, authKeyLength=%i, "
               "authTagLength=%i, level=%i, key=?, useForRTCP=%d)",
               channel, cipherType, cipherKeyLength, authType, authKeyLength, authTagLength, level, useForRTCP);
    _engineStatistics.SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceError, "EnableSRTPSend() SRTP is not supported");
    return -1;
}

int VoEEncryptionImpl::DisableSRTPSend(int channel)
{
    Trace::Add(kTraceApiCall, kTraceVoice, VoEId(_instanceId, -1), "DisableSRTPSend(channel=%i)", channel);
    _engineStatistics.SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceError, "DisableSRTPSend() SRTP is not supported");
    return -1;
}

int VoEEncryptionImpl::EnableSRTPReceive(int channel, CipherTypes cipherType, int cipherKeyLength,
                                         AuthenticationTypes authType, int authKeyLength, int authTagLength,
                                         SecurityLevels level, const uint8_t*, bool useForRTCP)
{
    Trace::Add(kTraceApiCall, kTraceVoice, VoEId(_instanceId, -1),
               "EnableSRTPReceive(channel=%i, cipherType=%i, cipherKeyLength=%i, authType=%i, authKeyLength=%i, "
               "authTagLength=%i, level=%i, key=?, useForRTCP=%d)",
               channel, cipherType, cipherKeyLength, authType, authKeyLength, authTagLength, level, useForRTCP);
    _engineStatistics.SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceError, "EnableSRTPReceive() SRTP is not supported");
    return -1;
}

int VoEEncryptionImpl::DisableSRTPReceive(int channel)
{
    Trace::Add(kTraceApiCall, kTraceVoice, VoEId(_instanceId, -1), "DisableSRTPReceive(channel=%i)", channel);
    _engineStatistics.SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceError,
                                   "DisableSRTPReceive() SRTP is not supported");
    return -1;
}

} // namespace ruvedor
