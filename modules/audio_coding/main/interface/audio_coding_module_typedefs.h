// Small value types of the audio coding module's interface.
#pragma once

#include <cstdint>

#include "modules/interface/module_common_types.h"

namespace ruvedor {

enum AudioPlayoutMode : int { voice = 0, fax = 1, streaming = 2, off = 3 };
enum ACMVADMode : int { VADNormal = 0, VADLowBitrate = 1, VADAggr = 2, VADVeryAggr = 3 };
enum ACMBackgroundNoiseMode : int { On = 0, Fade = 1, Off = 2 };

// Encoder or decoder settings of one codec object.
struct RuveDorACMCodecParams {
    CodecInst codecInstant;
    bool enableDTX;
    bool enableVAD;
    ACMVADMode vadMode;
};

// Kind of the frame an encode call produced.
enum RuveDorACMEncodingType : int16_t {
    kNoEncoding = 0,
    kActiveNormalEncoded = 1,
    kPassiveNormalEncoded = 2,
    kPassiveDTXNB = 3,
    kPassiveDTXWB = 4,
    kPassiveDTXSWB = 5,
    kPassiveDTXFB = 6
};

// RFC 4867 packing: 0 bandwidth-efficient, 1 octet-aligned, 2 file storage.
enum ACMAMRPackingFormat : int { AMRBandwidthEfficient = 0, AMROctetAlligned = 1, AMRFileStorage = 2 };
typedef ACMAMRPackingFormat AmrMode;

// 0 no redundancy; above 0 allowed; 2 also makes AMR ask for it at its top mode.
enum FecMode : int32_t { kFecOff = 0, kFecOn = 1, kFecAmrTopMode = 2 };

// 0 voice (SILK, wideband), anything else automatic.
enum OpusMode : int { kOpusVoice = 0, kOpusAudio = 1 };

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
