/* Core of the mobile echo canceller: fixed-point, 64-sample blocks in the
 * frequency domain, a per-bin magnitude echo channel (adaptive and stored),
 * Wiener-type suppression and comfort noise. One core per instance, one
 * thread at a time. C-compatible; namespace ruvedor in C++. */
#ifndef RUVEDOR_AECM_CORE_H_
#define RUVEDOR_AECM_CORE_H_

#include <stdint.h>

#ifdef __cplusplus
namespace ruvedor {
extern "C" {
#endif

#define AECM_PART_LEN 64
#define AECM_PART_LEN1 65
#define AECM_PART_LEN2 128
#define AECM_FRAME_LEN 80
#define AECM_MAX_DELAY 100
#define AECM_MAX_LOG_LEN 64

typedef struct {
  int16_t real;
  int16_t imag;
} ComplexInt16;

typedef struct AecmCore {
  int mult;
  uint32_t seed;
  uint32_t totCount;
  int16_t startupState;

  void* farFrameBuf;
  void* nearNoisyFrameBuf;
  void* nearCleanFrameBuf;
  void* outFrameBuf;
  int16_t xBuf[AECM_PART_LEN2];
  int16_t dBufNoisy[AECM_PART_LEN2];
  int16_t dBufClean[AECM_PART_LEN2];
  int16_t outBuf[AECM_PART_LEN];

  void* delay_estimator;
  uint16_t farHistory[AECM_MAX_DELAY * AECM_PART_LEN1];
  int farQDomains[AECM_MAX_DELAY];
  int farHistoryPos;
  int16_t fixedDelay;

  int16_t dfaCleanQDomain, dfaCleanQDomainOld;
  int16_t dfaNoisyQDomain, dfaNoisyQDomainOld;

  int16_t nearLogEnergy[AECM_MAX_LOG_LEN];
  int16_t farLogEnergy;
  int16_t echoAdaptLogEnergy[AECM_MAX_LOG_LEN];
  int16_t echoStoredLogEnergy[AECM_MAX_LOG_LEN];

  int16_t channelStored[AECM_PART_LEN1];  /* Q12 */
  int16_t channelAdapt16[AECM_PART_LEN1]; /* Q12 */
  int32_t channelAdapt32[AECM_PART_LEN1]; /* Q28 */
  int32_t echoFilt[AECM_PART_LEN1];
  int16_t nearFilt[AECM_PART_LEN1];

  int mseChannelCount;
  int32_t mseAdaptOld, mseStoredOld, mseThreshold;

  int16_t farEnergyMin, farEnergyMax, farEnergyMaxMin, farEnergyVAD, farEnergyMSE;
  int currentVADValue;
  int16_t vadUpdateCount;
  int16_t firstVAD;

  int16_t supGain, supGainOld;
  int16_t supGainErrParamA, supGainErrParamD, supGainErrParamDiffAB, supGainErrParamDiffBD;

  int32_t noiseEst[AECM_PART_LEN1];
  int noiseEstTooLowCtr[AECM_PART_LEN1];
  int noiseEstTooHighCtr[AECM_PART_LEN1];
  int16_t noiseEstCtr;
  int16_t cngMode;
  int16_t nlpFlag;
} AecmCore_t;

extern const int16_t RuveDorAecm_kSqrtHanning[AECM_PART_LEN1];
extern const int16_t kChannelStored8kHz[AECM_PART_LEN1];
extern const int16_t kChannelStored16kHz[AECM_PART_LEN1];

int RuveDorAecm_CreateCore(AecmCore_t** core);
int RuveDorAecm_FreeCore(AecmCore_t* core);
int RuveDorAecm_InitCore(AecmCore_t* core, int samplingFreq);
void RuveDorAecm_InitEchoPathCore(AecmCore_t* core, const int16_t* echo_path);
int RuveDorAecm_ProcessFrame(AecmCore_t* core, const int16_t* farend, const int16_t* nearendNoisy,
                             const int16_t* nearendClean, int16_t* out);
int RuveDorAecm_ProcessBlock(AecmCore_t* core, const int16_t* farend, const int16_t* nearendNoisy,
                             const int16_t* nearendClean, int16_t* out);
void RuveDorAecm_CalcEnergies(AecmCore_t* core, const uint16_t* far_spectrum, int16_t far_q,
                              uint32_t nearEner, int32_t* echoEst);
void RuveDorAecm_UpdateChannel(AecmCore_t* core, const uint16_t* far_spectrum, int16_t far_q,
                               const uint16_t* dfa, int16_t mu, int32_t* echoEst);

/* Per-block primitives, process-wide, installed once by the first init. */
typedef void (*RuveDorAecm_WindowAndFFT_t)(int16_t* fft, const int16_t* time_signal,
                                           ComplexInt16* freq_signal, int time_signal_scaling);
typedef void (*RuveDorAecm_InverseFFTAndWindow_t)(AecmCore_t* core, int16_t* fft,
                                                  ComplexInt16* efw, int16_t* output,
                                                  const int16_t* nearendClean);
typedef void (*RuveDorAecm_CalcLinearEnergies_t)(AecmCore_t* core, const uint16_t* far_spectrum,
                                                 int32_t* echoEst, uint32_t* far_energy,
                                                 uint32_t* echo_energy_adapt,
                                                 uint32_t* echo_energy_stored);
typedef void (*RuveDorAecm_StoreAdaptiveChannel_t)(AecmCore_t* core,
                                                   const uint16_t* far_spectrum, int32_t* echoEst);
typedef void (*RuveDorAecm_ResetAdaptiveChannel_t)(AecmCore_t* core);
extern RuveDorAecm_WindowAndFFT_t RuveDorAecm_WindowAndFFT;
extern RuveDorAecm_InverseFFTAndWindow_t RuveDorAecm_InverseFFTAndWindow;
extern RuveDorAecm_CalcLinearEnergies_t RuveDorAecm_CalcLinearEnergies;
extern RuveDorAecm_StoreAdaptiveChannel_t RuveDorAecm_StoreAdaptiveChannel;
extern RuveDorAecm_ResetAdaptiveChannel_t RuveDorAecm_ResetAdaptiveChannel;

#ifdef __cplusplus
}  /* extern "C" */
}  /* namespace ruvedor */
#endif

#endif  /* RUVEDOR_AECM_CORE_H_ */
