// VoENetEqStats: the jitter-buffer statistics of a voice channel.
// Obtained from an engine and given back with Release.
#pragma once

#include <cstdint>

#include "modules/audio_coding/main/interface/audio_coding_module_typedefs.h"

namespace ruvedor {

class VoiceEngine;

// The coding module's record: current buffer size (ms) first.
using NetworkStatistics = ACMNetworkStatistics;

class VoENetEqStats {
public:
    // Null for a null engine; otherwise one more reference, given back with
    // Release.
    static VoENetEqStats* GetInterface(VoiceEngine* voiceEngine);

    // The references still held; -1 (last error 23216) when released
    // more often than obtained.
    virtual int Release() = 0;

    // -1 without a last error when the coding module has no statistics.
    virtual int GetNetworkStatistics(int channel, NetworkStatistics& stats) = 0;

protected:
    VoENetEqStats() {}
    virtual ~VoENetEqStats() {}
};

} // namespace ruvedor
