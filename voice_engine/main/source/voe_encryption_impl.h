// VoEEncryption of the voice engine object, on the engine's shared data.
#pragma once

#include "voice_engine/main/interface/voe_encryption.h"
#include "voice_engine/main/source/ref_count.h"
#include "voice_engine/main/source/shared_data.h"

namespace ruvedor {

class VoEEncryptionImpl : public VoEEncryption, public voe::RefCount, public virtual voe::SharedData {
public:
    int Release() override;
    int RegisterExternalEncryption(int channel, Encryption& encryption) override;
    int DeRegisterExternalEncryption(int channel) override;
    int EnableSRTPSend(int channel, CipherTypes cipherType, int cipherKeyLength, AuthenticationTypes authType,
                       int authKeyLength, int authTagLength, SecurityLevels level, const uint8_t key[30],
                       bool useForRTCP) override;
    int DisableSRTPSend(int channel) override;
    int EnableSRTPReceive(int channel, CipherTypes cipherType, int cipherKeyLength, AuthenticationTypes authType,
                          int authKeyLength, int authTagLength, SecurityLevels level, const uint8_t key[30],
                          bool useForRTCP) override;
    int DisableSRTPReceive(int channel) override;

protected:
    VoEEncryptionImpl();
    ~VoEEncryptionImpl() override;
};

} // namespace ruvedor
