// Internals of the fixed-point noise suppressor: the instance record, the
// constant tables and the per-frame steps. Callers outside ns/ use
// noise_suppression_x.h; tests read the tables and fields from here.
#pragma once

#include <cstdint>

#include "modules/audio_processing/ns/noise_suppression_x.h"

namespace ruvedor {

constexpr int kNsxMaxAnaLen = 256;
constexpr int kNsxMaxMagnLen = 129;
constexpr int kNsxSimult = 3;
constexpr int kNsxHistSize = 1000;
constexpr int kNsxStartupFrames = 50;
constexpr int kNsxQuantileFrames = 200;

extern const int16_t kBlocks80w128x[128];
extern const int16_t kBlocks160w256x[256];
extern const int16_t RuveDorNsx_kLogTable[9];
extern const int16_t RuveDorNsx_kCounterDiv[201];
extern const int16_t RuveDorNsx_kLogTableFrac[256];
extern const int16_t kLogIndex[129];
extern const int16_t kIndicatorTable[17];
extern const int16_t kFactor1Table[257];
extern const int16_t kFactor2Aggressiveness1[257];
extern const int16_t kFactor2Aggressiveness2[257];
extern const int16_t kFactor2Aggressiveness3[257];

}  // namespace ruvedor

struct ruvedor::NsxInst_t_ {
  // Configuration.
  uint32_t fs;
  int blockLen10ms;
  int16_t anaLen;
  int16_t anaLen2;
  int16_t magnLen;
  int16_t stages;
  const int16_t* window;
  int initFlag;
  int aggrMode;
  uint16_t overdrive;     // Q8
  uint16_t denoiseBound;  // Q14
  int gainMap;
  const int16_t* factor2Table;

  // Time signal buffers and the frame's spectrum.
  int16_t analysisBuffer[kNsxMaxAnaLen];
  int16_t synthesisBuffer[kNsxMaxAnaLen];
  int16_t dataBufHBFX[kNsxMaxAnaLen];
  int16_t real[kNsxMaxAnaLen];
  int16_t imag[kNsxMaxAnaLen];
  int32_t energyIn;
  int scaleEnergyIn;
  int normData;

  // Quantile noise estimator.
  int16_t noiseEstLogQuantile[kNsxSimult * kNsxMaxMagnLen];  // Q8, natural log
  int16_t noiseEstDensity[kNsxSimult * kNsxMaxMagnLen];      // Q9
  int16_t noiseEstCounter[kNsxSimult];
  uint16_t noiseEstQuantile[kNsxMaxMagnLen];
  int qNoise;

  // Startup noise model.
  uint32_t initMagnEst[kNsxMaxMagnLen];
  uint32_t whiteNoiseLevel;
  int32_t pinkNoiseNumerator;  // Q11
  int32_t pinkNoiseExp;        // Q14
  int minNorm;

  // Speech model.
  int32_t logLrtTimeAvgW32[kNsxMaxMagnLen];  // Q12
  int32_t featureLogLrt;
  int32_t thresholdLogLrt;
  int16_t weightLogLrt;
  uint32_t featureSpecFlat;  // Q10
  uint32_t thresholdSpecFlat;
  int16_t weightSpecFlat;
  uint32_t featureSpecDiff;
  uint32_t thresholdSpecDiff;
  int16_t weightSpecDiff;
  int32_t maxLrt;
  int32_t minLrt;
  int32_t avgMagnPause[kNsxMaxMagnLen];  // in the magnitude domain of the previous frame
  uint32_t prevNoiseU32[kNsxMaxMagnLen];  // Q(prevQNoise + 11)
  uint16_t prevMagnU16[kNsxMaxMagnLen];
  int prevQNoise;
  int prevQMagn;
  int16_t priorNonSpeechProb;  // Q14
  uint16_t noiseSupFilter[kNsxMaxMagnLen];  // Q14
  uint32_t magnEnergy;
  uint32_t sumMagn;
  uint32_t curAvgMagnEnergy;
  uint32_t timeAvgMagnEnergy;
  uint32_t timeAvgMagnEnergyTmp;

  // Counters and histograms.
  int blockIndex;
  int modelUpdate;
  int cntThresUpdate;
  int16_t histLrt[kNsxHistSize];
  int16_t histSpecFlat[kNsxHistSize];
  int16_t histSpecDiff[kNsxHistSize];

  // Level statistics.
  int32_t loudNoiseCount;
  int32_t noisySpeechCounter;
  float noisePowAvg;
  float noiseLevel;
  float sigPowAvg;
  float snr;
  float snrPeak;

  // Per-frame scratch.
  uint16_t magnU16[kNsxMaxMagnLen];
  uint16_t startupGain[kNsxMaxMagnLen];  // Q14
  uint16_t nonSpeechProbFinal[kNsxMaxMagnLen];  // Q8
  // Log2 (Q8, 0 for 0) of the magnitudes the analysis wrote to `log2MagnOf`;
  // flatness and the quantile estimate read them instead of taking them again.
  int16_t log2MagnQ8[kNsxMaxMagnLen];
  const uint16_t* log2MagnOf;
  int qMagn;
  int zeroInputSignal;
};

namespace ruvedor {

int RuveDorNsx_InitCore(NsxInst_t_* inst, uint32_t fs);
int RuveDorNsx_set_policy_core(NsxInst_t_* inst, int mode);
int RuveDorNsx_ProcessCore(NsxInst_t_* inst, const int16_t* speechFrame,
                           const int16_t* speechFrameHB, int16_t* outFrame,
                           int16_t* outFrameHB);
void RuveDorNsx_GetNoiseLevelCore(NsxInst_t_* inst, float* noiseLevel, float* snrPeak);

// The per-frame primitives, reached through process-wide pointers that every
// init sets to the portable versions.
typedef void (*NoiseEstimation)(NsxInst_t_* inst, uint16_t* magn, uint32_t* noise,
                                int16_t* qNoise);
typedef void (*PrepareSpectrum)(NsxInst_t_* inst, int16_t* freqBuf);
typedef void (*SynthesisUpdate)(NsxInst_t_* inst, int16_t* outFrame, int16_t gainFactor);
typedef void (*AnalysisUpdate)(NsxInst_t_* inst, int16_t* out, const int16_t* newSpeech);
typedef void (*Denormalize)(NsxInst_t_* inst, const int16_t* in, int factor);
typedef void (*CreateComplexBuffer)(NsxInst_t_* inst, const int16_t* in, int16_t* out);

extern NoiseEstimation RuveDorNsx_NoiseEstimation;
extern PrepareSpectrum RuveDorNsx_PrepareSpectrum;
extern SynthesisUpdate RuveDorNsx_SynthesisUpdate;
extern AnalysisUpdate RuveDorNsx_AnalysisUpdate;
extern Denormalize RuveDorNsx_Denormalize;
extern CreateComplexBuffer RuveDorNsx_CreateComplexBuffer;

void RuveDorNsx_DataAnalysis(NsxInst_t_* inst, const int16_t* speechFrame, uint16_t* magnU16);
void RuveDorNsx_ComputeSpectralFlatness(NsxInst_t_* inst, const uint16_t* magn);
void RuveDorNsx_ComputeSpectralDifference(NsxInst_t_* inst, const uint16_t* magn);
void RuveDorNsx_FeatureParameterExtraction(NsxInst_t_* inst, int flag);
void RuveDorNsx_SpeechNoiseProb(NsxInst_t_* inst, uint16_t* nonSpeechProbFinal,
                                const uint32_t* priorLocSnr, const uint32_t* postLocSnr);
void RuveDorNsx_DataSynthesis(NsxInst_t_* inst, int16_t* outFrame);

// Level statistics and loud-noise detectors, after a processed frame.
void RuveDorNsx_UpdateLevelStatistics(NsxInst_t_* inst, const uint32_t* noiseU32);

}  // namespace ruvedor
