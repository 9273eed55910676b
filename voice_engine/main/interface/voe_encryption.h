// VoEEncryption: External packet encryption of the voice channels.
// Obtained from an engine and given back with Release; its further
// operations arrive with the parts of the engine that serve them.
#pragma once

#include <cstdint>

namespace ruvedor {

class VoiceEngine;

class VoEEncryption {
public:
    // Null for a null engine; otherwise one more reference, given back with
    // Release.
    static VoEEncryption* GetInterface(VoiceEngine* voiceEngine);

    // The references still held; -1 (last error 23216) when released
    // more often than obtained.
    virtual int Release() = 0;

protected:
    VoEEncryption() {}
    virtual ~VoEEncryption() {}
};

} // namespace ruvedor
