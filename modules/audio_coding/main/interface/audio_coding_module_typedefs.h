// Small value types of the audio coding module's interface.
#pragma once

#include <cstdint>

namespace ruvedor {

enum AudioPlayoutMode : int { voice = 0, fax = 1, streaming = 2, off = 3 };
enum ACMVADMode : int { VADNormal = 0, VADLowBitrate = 1, VADAggr = 2, VADVeryAggr = 3 };
enum ACMBackgroundNoiseMode : int { On = 0, Fade = 1, Off = 2 };

// Network statistics as the coding module reports them.
struct ACMNetworkStatistics {
    uint16_t currentBufferSize;     // ms
    uint16_t preferredBufferSize;   // ms
    bool jitterPeaksFound;
    uint16_t currentPacketLossRate; // Q14
    uint16_t currentDiscardRate;
    uint16_t currentExpandRate;
    uint16_t currentPreemptiveRate;
    uint16_t currentAccelerateRate;
    int32_t clockDriftPPM;
    int32_t meanWaitingTimeMs;
    int32_t medianWaitingTimeMs;
    int32_t minWaitingTimeMs;
    int32_t maxWaitingTimeMs;
};

} // namespace ruvedor
