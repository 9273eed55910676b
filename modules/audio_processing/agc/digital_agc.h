// Digital half of the gain control: compressor/limiter with its 32-entry gain
// table, and the small energy-based level detector used on both signals.
#pragma once

#include <cstdint>

namespace ruvedor {

extern const uint16_t kGenFuncTable[128];
extern const uint16_t kGainTableAnalog[32];
extern const uint16_t kGainTableVirtualMic[128];
extern const uint16_t kSuppressionTableVirtualMic[128];
extern const uint16_t kOffset1[8];
extern const uint16_t kSlope1[8];
extern const uint16_t kOffset2[8];
extern const uint16_t kSlope2[8];

struct AgcVad_t {
  int32_t downState[8];
  int16_t HPstate;
  int16_t counter;
  int16_t logRatio;           // Q10
  int16_t meanLongTerm;       // Q10
  int32_t varianceLongTerm;   // Q8
  int16_t stdLongTerm;        // Q10
  int16_t meanShortTerm;      // Q10
  int32_t varianceShortTerm;  // Q8
  int16_t stdShortTerm;       // Q10
};

struct DigitalAgc_t {
  int32_t capacitorSlow;
  int32_t capacitorFast;
  int32_t gain;            // Q16
  int32_t gainTable[32];   // Q16, indexed by leading zeros of the envelope
  int16_t gatePrevious;
  int16_t agcMode;
  AgcVad_t vadNearend;
  AgcVad_t vadFarend;
};

int RuveDorAgc_InitDigital(DigitalAgc_t* stt, int16_t agcMode);
void RuveDorAgc_InitVad(AgcVad_t* state);
int RuveDorAgc_AddFarendToDigital(DigitalAgc_t* stt, const int16_t* inFar, int16_t nrSamples);
// Updates the detector with 10 ms (80 or 160 samples); the log ratio, Q10.
int16_t RuveDorAgc_ProcessVad(AgcVad_t* state, const int16_t* in, int16_t nrSamples);
int32_t RuveDorAgc_CalculateGainTable(int32_t* gainTable, int16_t compressionGaindB,
                                      int16_t targetLevelDbfs, uint8_t limiterEnable,
                                      int16_t analogTarget);
int32_t RuveDorAgc_ProcessDigital(DigitalAgc_t* stt, const int16_t* inNear,
                                  const int16_t* inNearH, int16_t* out, int16_t* outH,
                                  uint32_t fs, int16_t lowLevelSignal);

}  // namespace ruvedor
