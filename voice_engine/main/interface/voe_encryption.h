// VoEEncryption: External packet encryption of the voice channels.
// Obtained from an engine and given back with Release. Built-in SRTP does
// not exist: protection comes from the application's hook.
#pragma once

#include <cstdint>

#include "modules/interface/module_common_types.h"

namespace ruvedor {

class VoiceEngine;

enum CipherTypes { kCipherNull = 0, kCipherAes128CounterMode = 1 };
enum AuthenticationTypes { kAuthNull = 0, kAuthHmacSha1 = 3 };
enum SecurityLevels { kNoProtection = 0, kEncryption = 1, kAuthentication = 2, kEncryptionAndAuthentication = 3 };

class VoEEncryption {
public:
    // Null for a null engine; otherwise one more reference, given back with
    // Release.
    static VoEEncryption* GetInterface(VoiceEngine* voiceEngine);

    // The references still held; -1 (last error 23216) when released
    // more often than obtained.
    virtual int Release() = 0;
    // The hook stays installed until deregistered; the caller keeps it alive.
    virtual int RegisterExternalEncryption(int channel, Encryption& encryption) = 0;
    virtual int DeRegisterExternalEncryption(int channel) = 0;
    // Not supported: -1 and 23003, whatever the channel.
    virtual int EnableSRTPSend(int channel, CipherTypes cipherType, int cipherKeyLength,
                               AuthenticationTypes authType, int authKeyLength, int authTagLength,
                               SecurityLevels level, const uint8_t key[30], bool useForRTCP = false) = 0;
    virtual int DisableSRTPSend(int channel) = 0;
    virtual int EnableSRTPReceive(int channel, CipherTypes cipherType, int cipherKeyLength,
                                  AuthenticationTypes authType, int authKeyLength, int authTagLength,
                                  SecurityLevels level, const uint8_t key[30], bool useForRTCP = false) = 0;
    virtual int DisableSRTPReceive(int channel) = 0;

protected:
    VoEEncryption() {}
    virtual ~VoEEncryption() {}
};

} // namespace ruvedor
