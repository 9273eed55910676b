// Analog loop of the gain control: long-term speech energy against target
// limits moves the recommended microphone level, with saturation, zero-signal
// and echo guards; the virtual microphone applies a level digitally.
#include "modules/audio_processing/agc/analog_agc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "modules/signal_processing/include/signal_processing_library.h"

namespace ruvedor {

namespace {

constexpr int16_t kInitCheck = 42;

bool ValidCount(uint32_t fs, int samples, bool farEnd) {
  (void)farEnd;
  if (fs == 8000) return samples == 80 || samples == 160;
  if (fs == 16000) return samples == 160 || samples == 320;
  if (fs == 32000) return farEnd ? samples == 160 || samples == 320 : samples == 160;
  return false;
}

int16_t SatW16(int32_t v) { return RuveDorSpl_SatW32ToW16(v); }

// Volume moved from the range's minimum by a Q15 factor.
int32_t ScaleFromMin(const Agc_t* stt, int32_t vol, int32_t q15) {
  return stt->minLevel + (int32_t)(((int64_t)(vol - stt->minLevel) * q15) >> 15);
}

void ResetToStartLimits(Agc_t* stt) {
  stt->upperLimit = stt->startUpperLimit;
  stt->lowerLimit = stt->startLowerLimit;
}

// Raise when the long-term energy is too low, with the curve (offset, slope).
int32_t RaisedVolume(const Agc_t* stt, const uint16_t* offset, const uint16_t* slope) {
  int32_t v = 16384;
  if (stt->maxInit != stt->minLevel)
    v = (int32_t)(((int64_t)(stt->micVol - stt->minLevel) << 14) / (stt->maxInit - stt->minLevel));
  static const int32_t kThresholds[7] = {1311, 2621, 3932, 5243, 6554, 7864, 12124};
  int idx = 0;
  while (idx < 7 && v > kThresholds[idx]) ++idx;
  const int32_t weight = offset[idx] - (int32_t)(((int64_t)slope[idx] * v) >> 13);  // Q14
  return stt->minLevel + (int32_t)(((int64_t)(stt->micVol - stt->minLevel) * weight) >> 14);
}

}  // namespace

void RuveDorAgc_SaturationCtrl(Agc_t* stt, uint8_t* saturated, const int32_t* env) {
  for (int i = 0; i < 10; ++i) {
    if (env[i] > 0x36BFFFFF) stt->envSum = (uint16_t)(stt->envSum + (env[i] >> 20));
  }
  if (stt->envSum > 25000) {
    *saturated = 1;
    stt->envSum = 0;
  }
  stt->envSum = (uint16_t)((stt->envSum * 4055) >> 12);
}

int32_t RuveDorAgc_ProcessAnalog(Agc_t* stt, int32_t inMicLevel, int32_t* outMicLevel,
                                 int16_t vadLogRatio, int16_t echo, uint8_t* saturationWarning) {
  if (inMicLevel < stt->minLevel || inMicLevel > stt->maxAnalog) return -1;
  const int32_t raiseTo = stt->minLevel + (((stt->maxAnalog - stt->minLevel) * 51) >> 9);
  if (stt->firstCall == 0) {
    if (stt->agcMode == kAgcModeAdaptiveAnalog && inMicLevel < raiseTo) inMicLevel = raiseTo;
    stt->micVol = inMicLevel;
    stt->firstCall = 1;
  }
  if (inMicLevel == stt->maxAnalog && stt->micVol > stt->maxAnalog) inMicLevel = stt->micVol;
  if (inMicLevel != stt->micVol) {
    if (inMicLevel < stt->minOutput) inMicLevel = raiseTo;
    stt->micVol = inMicLevel;
  }
  if (stt->micVol > stt->maxLevel) stt->maxLevel = stt->micVol;
  const int32_t lastMicVol = stt->micVol;

  uint8_t saturated = 0;
  RuveDorAgc_SaturationCtrl(stt, &saturated, stt->env[0]);
  if (saturated) {
    stt->Rxx160_LPw32 = (stt->Rxx160_LPw32 / 8) * 7;
    stt->zeroCtrlMax = stt->micVol;
    stt->micVol = std::min(ScaleFromMin(stt, stt->micVol, 29591), lastMicVol - 2);
    if (stt->micVol < stt->minOutput) *saturationWarning = 1;
    stt->msTooHigh = -100;
    stt->changeToSlowMode = 0;
    stt->activeSpeech = 0;
    stt->Rxx16_LPw32Max = 0;
    stt->muteGuardMs = 0;
    stt->msecSpeechOuterChange = 340;
    stt->msecSpeechInnerChange = 520;
    ResetToStartLimits(stt);
  } else {
    // Digital silence for half a second lifts a low level once and then
    // blocks increases for a while.
    int64_t envSum = 0;  // ten envelopes of up to 2^30 each
    for (int i = 0; i < 10; ++i) envSum += stt->env[0][i];
    if (envSum < 500) stt->msZero = (int16_t)(stt->msZero + 10);
    else stt->msZero = 0;
    if (stt->muteGuardMs > 0) stt->muteGuardMs = (int16_t)(stt->muteGuardMs - 10);
    if (stt->msZero > 500) {
      stt->msZero = 0;
      if (stt->micVol < (stt->maxAnalog + stt->minLevel + 1) / 2)
        stt->micVol = std::min((int32_t)(((int64_t)stt->micVol * 1126) >> 10), stt->zeroCtrlMax);
      stt->activeSpeech = 0;
      stt->Rxx16_LPw32Max = 0;
      stt->muteGuardMs = 8000;
    }

    if (stt->vadMic.stdLongTerm < 2500) {
      stt->vadThreshold = 1500;
    } else {
      const int32_t t = stt->vadMic.stdLongTerm < 4500
                            ? 400 + (4500 - stt->vadMic.stdLongTerm) / 2
                            : 400;
      stt->vadThreshold = (int16_t)((31 * stt->vadThreshold + t) >> 5);
    }

    for (int i = 0; i < 5; ++i) {
      const int32_t e = stt->Rxx16w32_array[0][i];
      stt->Rxx160w32 += (e - stt->Rxx16_vectorw32[stt->Rxx16pos]) >> 3;
      stt->Rxx16_vectorw32[stt->Rxx16pos] = e;
      stt->Rxx16pos = (int16_t)((stt->Rxx16pos + 1) % 10);
      stt->Rxx16_LPw32 += (e - stt->Rxx16_LPw32) >> 6;
      if (vadLogRatio <= stt->vadThreshold) continue;

      if (stt->activeSpeech < 250) {
        stt->activeSpeech = (int16_t)(stt->activeSpeech + 2);
        stt->Rxx16_LPw32Max = std::max(stt->Rxx16_LPw32Max, stt->Rxx16_LPw32);
      } else if (stt->activeSpeech == 250) {
        stt->activeSpeech = 252;
        stt->Rxx160_LPw32 = (stt->Rxx16_LPw32Max >> 3) * 10;
      }
      stt->Rxx160_LPw32 += (stt->Rxx160w32 - stt->Rxx160_LPw32) >> 10;

      // Too loud: lower the volume once the timer passes the change time.
      auto tooHigh = [&](int16_t changeTime, int32_t q15, bool restartSpeech) {
        stt->msTooHigh = (int16_t)(stt->msTooHigh + 2);
        stt->msTooLow = 0;
        stt->changeToSlowMode = 0;
        if (stt->msTooHigh <= changeTime) return;
        stt->msTooHigh = 0;
        stt->Rxx160_LPw32 = (stt->Rxx160_LPw32 >> 6) * 53;
        stt->maxLevel = std::max((15 * stt->maxLevel + stt->micVol) >> 4, stt->maxAnalog);
        stt->zeroCtrlMax = stt->micVol;
        stt->micVol = std::min(ScaleFromMin(stt, stt->micVol, q15), lastMicVol - 1);
        if (restartSpeech) {
          stt->activeSpeech = 0;
          stt->Rxx16_LPw32Max = 0;
        }
      };
      // Too quiet: raise it along the curve, by at least minStep.
      auto tooLow = [&](int16_t changeTime, const uint16_t* offset, const uint16_t* slope,
                        int32_t minStep) {
        stt->msTooHigh = 0;
        stt->changeToSlowMode = 0;
        stt->msTooLow = (int16_t)(stt->msTooLow + 2);
        if (stt->msTooLow <= changeTime) return;
        stt->msTooLow = 0;
        stt->Rxx160_LPw32 = (stt->Rxx160_LPw32 >> 6) * 67;
        stt->micVol = std::max(RaisedVolume(stt, offset, slope), lastMicVol + minStep);
      };
      if (stt->Rxx160_LPw32 > stt->upperSecondaryLimit) {
        tooHigh(stt->msecSpeechOuterChange, 31130, true);
      } else if (stt->Rxx160_LPw32 > stt->upperLimit) {
        tooHigh(stt->msecSpeechInnerChange, 31621, false);
      } else if (stt->Rxx160_LPw32 < stt->lowerSecondaryLimit) {
        tooLow(stt->msecSpeechOuterChange, kOffset1, kSlope1, 2);
      } else if (stt->Rxx160_LPw32 < stt->lowerLimit) {
        tooLow(stt->msecSpeechInnerChange, kOffset2, kSlope2, 1);
      } else {
        if (stt->changeToSlowMode < 4000) {
          stt->changeToSlowMode = (int16_t)(stt->changeToSlowMode + 2);
        } else {
          stt->msecSpeechOuterChange = 500;
          stt->msecSpeechInnerChange = 1000;
          stt->upperLimit = stt->upperPrimaryLimit;
          stt->lowerLimit = stt->lowerPrimaryLimit;
        }
        stt->msTooLow = 0;
        stt->msTooHigh = 0;
      }
    }
  }

  if ((echo || (stt->muteGuardMs > 0 && stt->muteGuardMs < 8000)) && stt->micVol > lastMicVol)
    stt->micVol = lastMicVol;
  stt->micVol = std::clamp(stt->micVol, stt->minOutput, std::max(stt->minOutput, stt->maxLevel));
  *outMicLevel = std::min(stt->micVol, stt->maxAnalog);
  return 0;
}

}  // namespace ruvedor

namespace ruvedor {
extern "C" {

int RuveDorAgc_Create(void** agcInst) {
  if (!agcInst) return -1;
  auto* stt = static_cast<Agc_t*>(std::calloc(1, sizeof(Agc_t)));
  if (!stt) return -1;
  stt->initFlag = 0;
  *agcInst = stt;
  return 0;
}

int RuveDorAgc_Free(void* agcInst) {
  std::free(agcInst);
  return 0;
}

int RuveDorAgc_Init(void* agcInst, int32_t minLevel, int32_t maxLevel, int16_t agcMode,
                    uint32_t fs) {
  auto* stt = static_cast<Agc_t*>(agcInst);
  if (!stt) return -1;
  if (agcMode < kAgcModeUnchanged || agcMode > kAgcModeFixedDigital) return -1;
  RuveDorAgc_InitDigital(&stt->digitalAgc, agcMode);
  stt->envSum = 0;
  stt->agcMode = agcMode;
  stt->fs = fs;
  RuveDorAgc_InitVad(&stt->vadMic);
  stt->scale = 0;
  if (agcMode == kAgcModeAdaptiveDigital) {
    minLevel = 0;
    maxLevel = 255;
  }
  stt->minLevel = minLevel;
  stt->maxAnalog = maxLevel;
  stt->maxLevel = maxLevel + (maxLevel - minLevel) / 4;
  stt->maxInit = stt->maxLevel;
  stt->zeroCtrlMax = stt->maxAnalog;
  stt->micVol = agcMode == kAgcModeAdaptiveDigital ? 127 : stt->maxAnalog;
  stt->micRef = stt->micVol;
  stt->micGainIdx = 127;
  stt->gainTableIdx = 0;
  stt->minOutput = minLevel + (int32_t)(((int64_t)(stt->maxLevel - minLevel) * 10) >> 8);
  stt->msTooLow = stt->msTooHigh = stt->changeToSlowMode = 0;
  stt->msZero = stt->muteGuardMs = 0;
  stt->firstCall = 0;
  stt->activeSpeech = 0;
  stt->Rxx16_LPw32Max = 0;
  stt->msecSpeechOuterChange = 340;
  stt->msecSpeechInnerChange = 520;
  stt->vadThreshold = 400;
  for (int i = 0; i < 10; ++i) stt->Rxx16_vectorw32[i] = 1000;
  stt->Rxx160w32 = 1250;
  stt->Rxx16_LPw32 = 16284;
  stt->Rxx16pos = 0;
  std::memset(stt->Rxx16w32_array, 0, sizeof(stt->Rxx16w32_array));
  std::memset(stt->env, 0, sizeof(stt->env));
  stt->inQueue = 0;
  std::memset(stt->filterState, 0, sizeof(stt->filterState));

  stt->analogTargetLevel = 13420950;
  stt->startUpperLimit = 16895980;
  stt->startLowerLimit = 10660640;
  stt->upperPrimaryLimit = 21270780;
  stt->lowerPrimaryLimit = 8468050;
  stt->upperSecondaryLimit = 42440780;
  stt->lowerSecondaryLimit = 4244080;
  stt->targetIdx = 20;

  stt->initFlag = kInitCheck;
  stt->defaultConfig = {3, 9, 1};
  if (RuveDorAgc_set_config(stt, stt->defaultConfig) != 0) {
    stt->lastError = AGC_UNSPECIFIED_ERROR;
    return -1;
  }
  stt->Rxx160_LPw32 = stt->analogTargetLevel;
  stt->lowLevelSignal = 0;
  // The range test comes last: a refused range leaves the instance marked.
  if ((maxLevel & 0xFC000000) != 0 || minLevel >= maxLevel) return -1;
  return 0;
}

int RuveDorAgc_set_config(void* agcInst, RuveDorAgc_config_t config) {
  auto* stt = static_cast<Agc_t*>(agcInst);
  if (!stt) return -1;
  if (stt->initFlag != kInitCheck) {
    stt->lastError = AGC_UNINITIALIZED_ERROR;
    return -1;
  }
  if (config.limiterEnable != 0 && config.limiterEnable != 1) {
    stt->lastError = AGC_BAD_PARAMETER_ERROR;
    return -1;
  }
  stt->limiterEnable = config.limiterEnable;
  stt->compressionGaindB = config.compressionGaindB;
  if ((uint16_t)config.targetLevelDbfs > 31) {
    stt->lastError = AGC_BAD_PARAMETER_ERROR;
    return -1;
  }
  stt->targetLevelDbfs = config.targetLevelDbfs;
  if (stt->agcMode == kAgcModeFixedDigital)
    stt->compressionGaindB = (int16_t)(stt->compressionGaindB + config.targetLevelDbfs);
  stt->analogTarget = stt->agcMode == kAgcModeFixedDigital
                          ? stt->compressionGaindB
                          : (int16_t)std::max(4, 4 + (5 * stt->compressionGaindB + 5) / 11);
  ResetToStartLimits(stt);
  if (RuveDorAgc_CalculateGainTable(stt->digitalAgc.gainTable, stt->compressionGaindB,
                                    stt->targetLevelDbfs, stt->limiterEnable,
                                    stt->analogTarget) == -1)
    return -1;
  stt->usedConfig = config;
  return 0;
}

int RuveDorAgc_AddFarend(void* agcInst, const int16_t* inFar, int16_t samples) {
  auto* stt = static_cast<Agc_t*>(agcInst);
  if (!stt || !inFar) return -1;
  if (!ValidCount(stt->fs, samples, true)) return -1;
  const int chunk = stt->fs == 8000 ? 80 : 160;
  int result = 0;
  for (int i = 0; i < samples; i += chunk)
    result += RuveDorAgc_AddFarendToDigital(&stt->digitalAgc, inFar + i, (int16_t)chunk);
  return result;
}

int RuveDorAgc_AddMic(void* agcInst, int16_t* inMic, int16_t* inMicH, int16_t samples) {
  auto* stt = static_cast<Agc_t*>(agcInst);
  if (!stt || !inMic) return -1;
  if (!ValidCount(stt->fs, samples, false)) return -1;
  if (stt->fs == 32000 && !inMicH) return -1;
  const int L = stt->fs == 8000 ? 8 : 16;
  const int M = samples / L;

  if (stt->micVol > stt->maxAnalog && stt->maxLevel > stt->maxAnalog) {
    const int32_t target =
        31 * (stt->micVol - stt->maxAnalog) / (stt->maxLevel - stt->maxAnalog);
    if (stt->gainTableIdx < target) ++stt->gainTableIdx;
    else if (stt->gainTableIdx > target) --stt->gainTableIdx;
    const int32_t gain = kGainTableAnalog[std::clamp<int>(stt->gainTableIdx, 0, 31)];
    for (int i = 0; i < samples; ++i) {
      inMic[i] = SatW16((inMic[i] * gain) >> 12);
      if (stt->fs == 32000) inMicH[i] = SatW16((inMicH[i] * gain) >> 12);
    }
  } else {
    stt->gainTableIdx = 0;
  }

  int32_t* env = (M == 10 && stt->inQueue > 0) ? stt->env[1] : stt->env[0];
  for (int k = 0; k < M; ++k) {
    int32_t m = 0;
    for (int i = 0; i < L; ++i) m = std::max(m, (int32_t)inMic[k * L + i] * inMic[k * L + i]);
    env[k] = m;
  }
  int32_t* nrg = (M == 10 && stt->inQueue > 0) ? stt->Rxx16w32_array[1] : stt->Rxx16w32_array[0];
  int16_t block[16];
  for (int b = 0; b < M / 2; ++b) {
    const int16_t* src = inMic + b * 2 * L;
    if (L == 16) {
      RuveDorSpl_DownsampleBy2(src, 32, block, stt->filterState);
      src = block;
    }
    nrg[b] = RuveDorSpl_DotProductWithScale(src, src, 16, 4);
  }
  stt->inQueue = (stt->inQueue == 0 && M == 10) ? 1 : 2;

  const int chunk = stt->fs == 8000 ? 80 : 160;
  for (int i = 0; i < samples; i += chunk)
    RuveDorAgc_ProcessVad(&stt->vadMic, inMic + i, (int16_t)chunk);
  return 0;
}

int RuveDorAgc_VirtualMic(void* agcInst, int16_t* inNear, int16_t* inNearH, int16_t samples,
                          int32_t micLevelIn, int32_t* micLevelOut) {
  auto* stt = static_cast<Agc_t*>(agcInst);
  if (!stt || !inNear || !micLevelOut) return -1;
  if (!ValidCount(stt->fs, samples, false)) return -1;
  if (stt->fs == 32000 && !inNearH) return -1;

  // A quiet or hardly varying signal counts as low-level.
  const uint32_t limit = stt->fs == 8000 ? 5500 : 11000;
  uint32_t energy = (uint32_t)(inNear[0] * inNear[0]);
  int crossings = 0;
  for (int i = 1; i < samples; ++i) {
    if (energy < limit) energy += (uint32_t)(inNear[i] * inNear[i]);
    if ((inNear[i] < 0) != (inNear[i - 1] < 0)) ++crossings;
  }
  if (energy < 500 || crossings <= 5) stt->lowLevelSignal = 1;
  else if (crossings <= 15) stt->lowLevelSignal = 0;
  else if (energy <= limit) stt->lowLevelSignal = 1;
  else if (crossings >= 20) stt->lowLevelSignal = 1;
  else stt->lowLevelSignal = 0;

  int32_t idx;
  if (micLevelIn != stt->micRef) {
    stt->micRef = micLevelIn;
    stt->micVol = 127;
    idx = 127;
  } else {
    idx = std::min(stt->micVol, stt->maxAnalog);
  }
  idx = std::clamp(idx, 0, 255);
  auto gainFor = [](int32_t i, bool reread) -> int32_t {
    if (reread) return i >= 127 ? kGainTableVirtualMic[std::min(i - 127, 127)]
                                : kSuppressionTableVirtualMic[127 - i];
    return i > 127 ? kGainTableVirtualMic[i - 128] : kSuppressionTableVirtualMic[127 - i];
  };
  int32_t gain = gainFor(idx, false);
  for (int i = 0; i < samples; ++i) {
    int32_t v = (inNear[i] * gain) >> 10;
    if (v > 32767 || v < -32768) {
      v = v > 0 ? 32767 : -32768;
      if (idx > 0) --idx;
      gain = gainFor(idx, true);
    }
    inNear[i] = (int16_t)v;
    if (stt->fs == 32000) inNearH[i] = SatW16((inNearH[i] * gain) >> 10);
  }
  stt->micGainIdx = idx;
  stt->micVol = idx;
  *micLevelOut = idx;
  return RuveDorAgc_AddMic(stt, inNear, inNearH, samples) != 0 ? -1 : 0;
}

int RuveDorAgc_Process(void* agcInst, const int16_t* inNear, const int16_t* inNearH,
                       int16_t samples, int16_t* out, int16_t* outH, int32_t inMicLevel,
                       int32_t* outMicLevel, int16_t echo, uint8_t* saturationWarning) {
  auto* stt = static_cast<Agc_t*>(agcInst);
  if (!stt || !inNear || !out || !outMicLevel || !saturationWarning) return -1;
  if (stt->fs != 8000 && stt->fs != 16000 && stt->fs != 32000) return -1;
  if (!ValidCount(stt->fs, samples, true)) return -1;
  if (stt->fs == 32000 && (!inNearH || !outH)) return -1;
  if (stt->initFlag != kInitCheck) {
    stt->lastError = AGC_UNINITIALIZED_ERROR;
    return -1;
  }
  *saturationWarning = 0;
  *outMicLevel = inMicLevel;
  if (out != inNear) std::memmove(out, inNear, samples * sizeof(int16_t));
  if (stt->fs == 32000 && outH != inNearH) std::memmove(outH, inNearH, samples * sizeof(int16_t));

  const int chunk = stt->fs == 8000 ? 80 : 160;
  for (int i = 0; i < samples; i += chunk) {
    if (RuveDorAgc_ProcessDigital(&stt->digitalAgc, out + i, stt->fs == 32000 ? outH + i : nullptr,
                                  out + i, stt->fs == 32000 ? outH + i : nullptr, stt->fs,
                                  stt->lowLevelSignal) == -1)
      return -1;
    if (stt->agcMode < kAgcModeFixedDigital &&
        !(stt->agcMode == kAgcModeAdaptiveDigital && stt->lowLevelSignal == 1)) {
      uint8_t warning = 0;
      if (RuveDorAgc_ProcessAnalog(stt, inMicLevel, outMicLevel, stt->vadMic.logRatio, echo,
                                   &warning) == -1)
        return -1;
      if (warning) *saturationWarning = 1;
    }
    if (stt->inQueue > 1) {
      std::memcpy(stt->env[0], stt->env[1], sizeof(stt->env[0]));
      std::memcpy(stt->Rxx16w32_array[0], stt->Rxx16w32_array[1], sizeof(stt->Rxx16w32_array[0]));
      --stt->inQueue;
    } else if (stt->inQueue == 1) {
      stt->inQueue = 0;
    }
    inMicLevel = *outMicLevel;
  }
  return 0;
}

}  // extern "C"
}  // namespace ruvedor
