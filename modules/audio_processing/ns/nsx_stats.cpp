// Long-term noise and signal levels of the noise suppressor and the two
// detectors that trace when loud noise or poor speech dominated 30 s.
#include <cmath>

#include "modules/audio_processing/ns/nsx_core.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {
constexpr int kEvalPeriod = 5;            // frames between evaluations
constexpr int kWindowFrames = 3000;       // 30 s of 10 ms frames
constexpr int kReportFrames = 500;        // 5 s
constexpr int kEvalsPerWindow = kWindowFrames / kEvalPeriod;
constexpr float kLoudNoiseDb = 70.0f;
constexpr float kGoodSnrDb = 20.0f;
}  // namespace

void RuveDorNsx_UpdateLevelStatistics(NsxInst_t_* inst, const uint32_t* noiseU32) {
  const int index = inst->blockIndex;
  if (index % kEvalPeriod != 0) return;
  const int bins = inst->magnLen;
  const double noiseScale = std::ldexp(1.0, -(inst->prevQNoise + 11));
  const double magnScale = std::ldexp(1.0, -inst->qMagn);
  double noiseEnergy = 0, signalEnergy = 0;
  for (int i = 0; i < bins; ++i) {
    const double n = noiseU32[i] * noiseScale;
    const double m = inst->magnU16[i] * magnScale;
    noiseEnergy += n * n;
    signalEnergy += m * m;
  }
  inst->noisePowAvg = (float)(0.05 * noiseEnergy + 0.95 * inst->noisePowAvg);
  inst->noiseLevel = (float)(10.0 * std::log10(inst->noisePowAvg / bins / 10.0 + 1e-30));
  inst->sigPowAvg = (float)(0.05 * signalEnergy + 0.95 * inst->sigPowAvg);
  inst->snr = inst->noisePowAvg < inst->sigPowAvg
                  ? (float)(10.0 * std::log10(inst->sigPowAvg / (inst->noisePowAvg + 1e-8)))
                  : 0.0f;
  if (index > 200 && inst->snr > inst->snrPeak) {
    inst->snrPeak = inst->snr;
    inst->noisySpeechCounter += inst->snr >= kGoodSnrDb ? 0x10000 : 1;
  } else {
    inst->snrPeak *= 0.9995f;
  }
  if (inst->noiseLevel > kLoudNoiseDb) ++inst->loudNoiseCount;

  if (index % kWindowFrames == 0) {
    const float ratio = (float)inst->loudNoiseCount / kEvalsPerWindow;
    if (ratio > 0.9f)
      Trace::Add(kTraceWarning, kTraceAudioProcessing, -1,
                 "[ANR]loud noise ratio %f for 30 second detected.", ratio);
    inst->loudNoiseCount = 0;
    if (inst->noisySpeechCounter > 0 && inst->noisySpeechCounter < 0x10000)
      Trace::Add(kTraceWarning, kTraceAudioProcessing, -1,
                 "[ANR]noisy speech %d for 30 second detected.", inst->noisySpeechCounter);
    inst->noisySpeechCounter = 0;
  }
  if (index % kReportFrames == 0) {
    Trace::Add(kTraceStateInfo, kTraceVoice, -1,
               "[ANR]mode %d, noise %f->%f, signal %f->%f, prob %f, ratio %f-%f", inst->aggrMode,
               noiseEnergy / 1e8, inst->noisePowAvg / 1e8, signalEnergy / 1e8,
               inst->sigPowAvg / 1e8, 1.0 - inst->priorNonSpeechProb / 16384.0, inst->snr,
               inst->snrPeak);
  }
}

void RuveDorNsx_GetNoiseLevelCore(NsxInst_t_* inst, float* noiseLevel, float* snrPeak) {
  if (noiseLevel) *noiseLevel = inst->noiseLevel;
  if (snrPeak) *snrPeak = inst->snrPeak;
}

}  // namespace ruvedor
