// Instance record of the gain control (analog loop, virtual microphone and
// the digital state); callers outside agc/ use gain_control.h.
#pragma once

#include <cstdint>

#include "modules/audio_processing/agc/digital_agc.h"
#include "modules/audio_processing/agc/gain_control.h"

namespace ruvedor {

struct Agc_t {
  uint32_t fs;
  int16_t compressionGaindB;
  int16_t targetLevelDbfs;
  int16_t agcMode;
  uint8_t limiterEnable;
  RuveDorAgc_config_t defaultConfig;
  RuveDorAgc_config_t usedConfig;
  int16_t initFlag;
  int16_t lastError;

  int32_t analogTargetLevel;
  int32_t startUpperLimit;
  int32_t startLowerLimit;
  int32_t upperPrimaryLimit;
  int32_t lowerPrimaryLimit;
  int32_t upperSecondaryLimit;
  int32_t lowerSecondaryLimit;
  int16_t targetIdx;
  int16_t analogTarget;

  int32_t filterState[8];
  int32_t upperLimit;
  int32_t lowerLimit;
  int32_t Rxx160w32;
  int32_t Rxx16_LPw32;
  int32_t Rxx160_LPw32;
  int32_t Rxx16_LPw32Max;
  int32_t Rxx16_vectorw32[10];
  int16_t Rxx16pos;

  int32_t Rxx16w32_array[2][5];
  int32_t env[2][10];
  int16_t inQueue;

  uint16_t envSum;
  int16_t vadThreshold;
  int16_t msTooLow;
  int16_t msTooHigh;
  int16_t changeToSlowMode;
  int16_t msZero;
  int16_t muteGuardMs;
  int16_t firstCall;
  int16_t msecSpeechOuterChange;
  int16_t msecSpeechInnerChange;
  int16_t activeSpeech;

  int32_t micRef;
  int16_t gainTableIdx;
  int32_t micGainIdx;
  int32_t micVol;
  int32_t maxLevel;
  int32_t maxAnalog;
  int32_t maxInit;
  int32_t minLevel;
  int32_t minOutput;
  int32_t zeroCtrlMax;
  int16_t scale;

  AgcVad_t vadMic;
  DigitalAgc_t digitalAgc;
  int16_t lowLevelSignal;
};

void RuveDorAgc_SaturationCtrl(Agc_t* stt, uint8_t* saturated, const int32_t* env);
int32_t RuveDorAgc_ProcessAnalog(Agc_t* stt, int32_t inMicLevel, int32_t* outMicLevel,
                                 int16_t vadLogRatio, int16_t echo, uint8_t* saturationWarning);

}  // namespace ruvedor
