// Fixed-point noise suppressor: quantile noise estimate, speech/noise
// probability from three features, Wiener gain with a floor, overlap-add
// synthesis and, at 32 kHz, one time-domain gain for the high band.
#include "modules/audio_processing/ns/nsx_core.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "modules/signal_processing/include/signal_processing_library.h"

namespace ruvedor {

namespace {

// Log2 of an unsigned value in Q8: integer part from the leading one, the
// fraction from the 8 bits after it.
int32_t Log2Q8(uint32_t v) {
  // Zero has no logarithm and yields 0, the same as an input of 1, so callers that must tell them
  // apart test the magnitude themselves.
  if (v == 0) return 0;
  const int zeros = __builtin_clz(v);
  const int top = 31 - zeros;
  // Values below 256 have fewer than 8 bits after the leading one and are shifted up instead. For
  // v = 3, top is 1 and the fraction is 128, so the result is 256 plus table entry 128.
  const uint32_t frac = top >= 8 ? (v >> (top - 8)) & 0xFF : (v << (8 - top)) & 0xFF;
  return top * 256 + RuveDorNsx_kLogTableFrac[frac];
}

// Log2 (Q8) of each magnitude: the analysis' copy when it is of these.
const int16_t* Log2Magnitudes(const NsxInst_t_* inst, const uint16_t* magn, int16_t* scratch) {
  // The cached logs are recognised by the address of the array, not its contents. Magnitudes
  // changed in place after RuveDorNsx_DataAnalysis would therefore still get the old logs. On a
  // miss the result points into scratch, which has to outlive its use.
  if (magn == inst->log2MagnOf) return inst->log2MagnQ8;
  for (int i = 0; i < inst->magnLen; ++i) scratch[i] = (int16_t)Log2Q8(magn[i]);
  return scratch;
}

// Floor of the square root, exact for every 32-bit value (the double root
// is corrected by one step either way).
uint32_t SqrtFloorU32(uint32_t v) {
  // The products in the correction are 64 bits wide because r + 1 can reach 65536, whose square
  // does not fit in 32 bits.
  uint32_t r = (uint32_t)std::sqrt((double)v);
  while ((uint64_t)r * r > v) --r;
  while ((uint64_t)(r + 1) * (r + 1) <= v) ++r;
  return r;
}

// 2^x for x in Q11 (two-piece line for the fraction), in Q0.
uint32_t Pow2Q11(int32_t x) {
  // The arithmetic shift rounds down and the mask keeps the fraction non-negative, so negative
  // exponents work too.
  const int ip = x >> 11;
  const int32_t f = x & 0x7FF;
  // The two lines meet at 804 for a fraction of one half. For x = 7168 (3.5), ip is 3 and mant is
  // 2048 + 804 = 2852; shifted right by 8 that gives 11, where the exact value is 11.3.
  int32_t frac = f < 1024 ? (f * 804) >> 10 : 2048 - (((2048 - f) * 1244) >> 10);
  const uint32_t mant = 2048 + frac;  // Q11
  if (ip >= 32) return 0xFFFFFFFFu;
  const int shift = ip - 11;
  if (shift >= 0) {
    const uint64_t v = (uint64_t)mant << shift;
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)v;
  }
  // Shifting a 32-bit value by 32 or more is undefined, so such tiny results are returned as 0
  // directly.
  return shift <= -32 ? 0 : mant >> -shift;
}

// 2^frac for a Q12 fraction, in Q12 (quadratic).
int32_t Pow2FracQ12(int32_t frac) {
  // Stays within 32 bits for fractions below 4096. One half (2048) gives 4096 + 352 + 1344 = 5792,
  // which is 1.414 in Q12.
  return 4096 + ((frac * frac * 44) >> 19) + ((frac * 84) >> 7);
}

// Quotient of non-negative values; the 32-bit divide when both fit (much
// cheaper than the 64-bit one on common cores, same result).
inline int64_t DivNonNeg(int64_t a, int64_t b) {
  // b must not be zero; the callers either test the divisor or keep it at 1 or more. The unsigned
  // casts are why negative values are not allowed.
  const uint64_t ua = (uint64_t)a, ub = (uint64_t)b;
  return ((ua | ub) >> 32) == 0 ? (int64_t)((uint32_t)ua / (uint32_t)ub) : (int64_t)(ua / ub);
}

// a when cond, else b, without a branch (keeps per-bin loops vectorisable).
inline int32_t Select(bool cond, int32_t a, int32_t b) { return b ^ ((a ^ b) & -(int32_t)cond); }

uint16_t SatU16(int64_t v) { return (uint16_t)(v < 0 ? 0 : (v > 65535 ? 65535 : v)); }

int64_t ShiftBy(int64_t v, int s) { return s >= 0 ? v << s : v >> -s; }

// Sigmoid indicator (Q14) for d, with 2^14 per table step.
int32_t Indicator(int32_t d) {
  // Callers clamp d to 2^30 either way, so the negation cannot overflow. Beyond 16 steps the curve
  // is flat at 0 or 16384. In between, the table is interpolated: d = 24576 is 1.5 steps and lands
  // midway between entries 1 and 2. Entry 16 is read too, as the upper neighbour of entry 15.
  const int32_t a = d < 0 ? -d : d;
  const int idx = a >> 14;
  if (idx > 15) return d > 0 ? 16384 : 0;
  const int32_t frac = a & 0x3FFF;
  const int32_t t = kIndicatorTable[idx] +
                    (((kIndicatorTable[idx + 1] - kIndicatorTable[idx]) * frac) >> 14);
  return d > 0 ? 8192 + t : 8192 - t;
}

// Sums over the bins of the startup pink-noise fit: log2 of the bin index in
// Q12, its square in Q24, the bin count and the determinant (Q24).
struct PinkSums {
  int64_t sumX = 0;
  int64_t sumX2 = 0;
  int n = 0;
  int64_t det = 0;
};

PinkSums MakePinkSums(int anaLen2) {
  PinkSums p;
  // The fit leaves out the bins below 5; the startup model in RuveDorNsx_ProcessCore gives them
  // the value of bin 5 in turn.
  for (int i = 5; i <= anaLen2; ++i) {
    p.sumX += kLogIndex[i];
    p.sumX2 += (int64_t)kLogIndex[i] * kLogIndex[i];
    ++p.n;
  }
  // The usual least-squares determinant, n times the sum of squares minus the square of the sum.
  // It depends on the transform size alone, so it is computed once per size.
  p.det = p.n * p.sumX2 - p.sumX * p.sumX;
  return p;
}

const PinkSums& Pink(int anaLen2) {
  // Function statics are initialised once even when several instances on different threads get
  // here together; afterwards they are read only.
  static const PinkSums p128 = MakePinkSums(64);
  static const PinkSums p256 = MakePinkSums(128);
  return anaLen2 == 64 ? p128 : p256;
}

// ---- Portable per-frame primitives ----

void NoiseEstimationC(NsxInst_t_* inst, uint16_t* magn, uint32_t* noise, int16_t* qNoise) {
  // Magnitudes carry this block's normalisation and the scaling of the transform. logTerm takes
  // both out in the log domain, so that the quantiles of loud and quiet blocks can be compared.
  const int tableShift = inst->stages - inst->normData;
  const int32_t logTerm = tableShift >= 0 ? RuveDorNsx_kLogTable[std::min(tableShift, 8)]
                                          : -RuveDorNsx_kLogTable[std::min(-tableShift, 8)];
  int16_t lmagn[kNsxMaxMagnLen], scratch[kNsxMaxMagnLen];
  const int16_t* log2 = Log2Magnitudes(inst, magn, scratch);
  for (int i = 0; i < inst->magnLen; ++i) {
    // 22713 / 32768 is ln 2, which turns the Q8 log2 into a natural logarithm in Q8. An empty bin
    // gets logTerm alone, the log of a magnitude of 1.
    lmagn[i] = (int16_t)(magn[i] ? ((log2[i] * 22713) >> 15) + logTerm : logTerm);
  }
  const int16_t* chosen = nullptr;
  for (int s = 0; s < kNsxSimult; ++s) {
    const int offset = s * inst->magnLen;
    // The counter runs from 1 up to kNsxQuantileFrames, since it is incremented right after being
    // reset to 0. It indexes the divisor table directly, so its start values in
    // RuveDorNsx_InitCore must stay within that range.
    const int c = inst->noiseEstCounter[s];
    const int32_t div = RuveDorNsx_kCounterDiv[c];
    const int32_t cd = c * div;
    const int32_t densityStep = (21845 * div + 16384) >> 15;
    const int32_t lowDelta = inst->blockIndex < kNsxQuantileFrames ? 1024 : 5120;
    int16_t* __restrict quant = inst->noiseEstLogQuantile + offset;
    int16_t* __restrict dens = inst->noiseEstDensity + offset;
    const int len = inst->magnLen;  // read once: the stores below are 16-bit too
    // Branch-free so that the bins run as vectors; the step for a density above
    // 512 is (40 << 16) >> (14 - norm), written as a sum over the norm's ranges.
    for (int i = 0; i < len; ++i) {
      const int32_t q = quant[i], density = dens[i], lm = lmagn[i];
      // A high density means many magnitudes fell close to the quantile, and the step is then
      // small. A density of 20000 gives 160, while 1000 passes all five tests and gives 5120.
      const int32_t wide = 160 + (160 & -(int32_t)(density < 16384)) +
                           (320 & -(int32_t)(density < 8192)) + (640 & -(int32_t)(density < 4096)) +
                           (1280 & -(int32_t)(density < 2048)) + (2560 & -(int32_t)(density < 1024));
      const int32_t delta = Select(density > 512, wide, lowDelta);
      const int32_t t = (delta * div) >> 14;
      // An upward step is about a quarter of t and a downward one about three quarters: t = 100
      // gives 25 up and 75 down. The value therefore settles where about one magnitude in four
      // lies below it, a level that short bursts of speech hardly move.
      const int32_t up = Select(q + ((t + 2) >> 2) > 32767, 32767, q + ((t + 2) >> 2));
      const int32_t fall = q - ((3 * ((t + 1) >> 1)) >> 1);
      // The quantile may not fall below the log of a magnitude of 1 in this block's scale.
      const int32_t down = Select(fall < logTerm, logTerm, fall);
      const int32_t nq = Select(lm > q, up, down);
      const int32_t grown = ((density * cd + 16384) >> 15) + densityStep;
      const int32_t nd = Select(grown > 32767, 32767, grown);
      // The density grows when the new quantile is within 2 of the magnitude; otherwise it keeps
      // its value.
      const bool near = lm - nq < 3 && nq - lm < 3;
      quant[i] = (int16_t)nq;
      dens[i] = (int16_t)Select(near, nd, density);
    }
    if (inst->noiseEstCounter[s] >= kNsxQuantileFrames) {
      inst->noiseEstCounter[s] = 0;
      // After the startup an estimator is used just when its window ends. Their counters start
      // staggered, so the windows end at different blocks and the estimate is refreshed more often
      // than once per window.
      if (inst->blockIndex >= kNsxQuantileFrames) chosen = inst->noiseEstLogQuantile + offset;
    }
    ++inst->noiseEstCounter[s];
  }
  // Before any full window exists, the last estimator is read at each block, however short its
  // history.
  if (inst->blockIndex < kNsxQuantileFrames)
    chosen = inst->noiseEstLogQuantile + (kNsxSimult - 1) * inst->magnLen;
  // Without a finished window the stored quantiles and their qNoise stand and go out again, so the
  // two must be changed together.
  if (chosen) {
    int16_t maxQ = chosen[0];
    for (int i = 1; i < inst->magnLen; ++i) maxQ = std::max(maxQ, chosen[i]);
    // 11819 / 8192 is 1 / ln 2, so the rounded term is the integer log2 of the largest bin, and
    // qNoise brings that bin near 2^14. A maximum of 2048 (8.0 in Q8) is 11.5 in log2, rounds to
    // 12 and gives qNoise = 2.
    inst->qNoise = 14 - ((maxQ * 11819 + (1 << 20)) >> 21);
    for (int i = 0; i < inst->magnLen; ++i) {
      // Q8 log2 of the value in the noise domain, then 2^x with a Q11 argument.
      const int32_t l2 = ((chosen[i] * 11819) >> 13) + inst->qNoise * 256;
      inst->noiseEstQuantile[i] = SatU16(std::min<uint32_t>(Pow2Q11(l2 * 8), 32767));
    }
  }
  for (int i = 0; i < inst->magnLen; ++i) noise[i] = inst->noiseEstQuantile[i];
  *qNoise = (int16_t)inst->qNoise;
}

void PrepareSpectrumC(NsxInst_t_* inst, int16_t* __restrict freqBuf) {
  const int n = inst->anaLen;
  const int h = inst->anaLen2;
  const int16_t* __restrict re = inst->real;
  const int16_t* __restrict im = inst->imag;
  const uint16_t* __restrict gain = inst->noiseSupFilter;
  for (int i = 0; i <= h; ++i) {
    // The gain is in Q14, so 16384 leaves a bin unchanged.
    freqBuf[2 * i] = (int16_t)((re[i] * gain[i]) >> 14);
    freqBuf[2 * i + 1] = (int16_t)((im[i] * gain[i]) >> 14);
  }
  for (int i = h + 1; i < n; ++i) {
    // The upper half is the complex conjugate of the lower, which makes the inverse transform
    // real.
    freqBuf[2 * i] = freqBuf[2 * (n - i)];
    freqBuf[2 * i + 1] = (int16_t)-freqBuf[2 * (n - i) + 1];
  }
}

void DenormalizeC(NsxInst_t_* inst, const int16_t* __restrict in, int factor) {
  const int n = inst->anaLen;
  // Takes back the normalisation of the input and the scaling the inverse transform reported. The
  // time signal overwrites inst->real, so the spectrum is gone after this step.
  const int shift = factor - inst->normData;
  int16_t* __restrict out = inst->real;
  for (int i = 0; i < n; ++i) {
    const int32_t v = (int32_t)ShiftBy(in[2 * i], shift);
    out[i] = RuveDorSpl_SatW32ToW16(v);
  }
}

// Outputs the first block of the synthesis buffer and shifts in zeros.
void ShiftOut(NsxInst_t_* inst, int16_t* outFrame) {
  // The first block has received all its overlapping windows and is final. What remains, 48 of 128
  // or 96 of 256 samples, waits for the next block's window to be added.
  std::memcpy(outFrame, inst->synthesisBuffer, sizeof(int16_t) * inst->blockLen10ms);
  std::memmove(inst->synthesisBuffer, inst->synthesisBuffer + inst->blockLen10ms,
               sizeof(int16_t) * (inst->anaLen - inst->blockLen10ms));
  std::memset(inst->synthesisBuffer + inst->anaLen - inst->blockLen10ms, 0,
              sizeof(int16_t) * inst->blockLen10ms);
}

// The high band waits in its delay buffer as long as the low band in synthesis.
void PushHighBand(NsxInst_t_* inst, const int16_t* speechFrameHB) {
  const int b = inst->blockLen10ms;
  // New samples enter at the end and the caller reads from the front, a delay of 256 - 160 = 96
  // samples. The push has to come before the read.
  std::memmove(inst->dataBufHBFX, inst->dataBufHBFX + b, sizeof(int16_t) * (inst->anaLen - b));
  std::memcpy(inst->dataBufHBFX + inst->anaLen - b, speechFrameHB, sizeof(int16_t) * b);
}

void SynthesisUpdateC(NsxInst_t_* inst, int16_t* outFrame, int16_t gainFactor) {
  const int n = inst->anaLen;
  const int16_t* __restrict window = inst->window;
  const int16_t* __restrict re = inst->real;
  int16_t* __restrict synth = inst->synthesisBuffer;
  for (int i = 0; i < n; ++i) {
    // The same window that shaped the analysis is applied again before the overlap-add. gainFactor
    // is in Q13, so 8192 means 1.0.
    const int32_t w = (window[i] * re[i] + 8192) >> 14;  // Q0
    const int32_t g = (w * gainFactor + 4096) >> 13;
    synth[i] = RuveDorSpl_SatW32ToW16(synth[i] + g);
  }
  ShiftOut(inst, outFrame);
}

void AnalysisUpdateC(NsxInst_t_* inst, int16_t* out, const int16_t* newSpeech) {
  // Each frame keeps the last 48 or 96 samples of the one before. This has to run for silent
  // frames too, or the next window would join samples that do not follow each other.
  std::memmove(inst->analysisBuffer, inst->analysisBuffer + inst->blockLen10ms,
               sizeof(int16_t) * (inst->anaLen - inst->blockLen10ms));
  std::memcpy(inst->analysisBuffer + inst->anaLen - inst->blockLen10ms, newSpeech,
              sizeof(int16_t) * inst->blockLen10ms);
  const int n = inst->anaLen;
  const int16_t* __restrict window = inst->window;
  const int16_t* __restrict buf = inst->analysisBuffer;
  int16_t* __restrict o = out;
  for (int i = 0; i < n; ++i) o[i] = (int16_t)((window[i] * buf[i] + 8192) >> 14);
}

void CreateComplexBufferC(NsxInst_t_* inst, const int16_t* __restrict in, int16_t* __restrict out) {
  const int n = inst->anaLen;
  const int norm = inst->normData;
  for (int i = 0; i < n; ++i) {
    // normData comes from the peak of this same buffer, so the shift cannot push a sample out of
    // 16 bits. It must be set before this call.
    out[2 * i] = (int16_t)(in[i] << norm);
    out[2 * i + 1] = 0;
  }
}

std::once_flag g_pointers_once;

void SetPointers() {
  // The pointers are shared by all instances, and instances may be initialised on several threads
  // at once. RuveDorNsx_ProcessCore refuses an instance without initFlag, so they are set before
  // they are called.
  std::call_once(g_pointers_once, [] {
    RuveDorNsx_NoiseEstimation = NoiseEstimationC;
    RuveDorNsx_PrepareSpectrum = PrepareSpectrumC;
    RuveDorNsx_SynthesisUpdate = SynthesisUpdateC;
    RuveDorNsx_AnalysisUpdate = AnalysisUpdateC;
    RuveDorNsx_Denormalize = DenormalizeC;
    RuveDorNsx_CreateComplexBuffer = CreateComplexBufferC;
  });
}

// Peak of a histogram pair search: the two highest bins (ties keep the
// earlier), merged when close and similar.
void HistogramPeak(const int16_t* hist, int& pos, int& weight) {
  int max1 = 0, max2 = 0, pos1 = 0, pos2 = 0;
  for (int i = 0; i < kNsxHistSize; ++i) {
    if (hist[i] > max1) {
      max2 = max1;
      pos2 = pos1;
      max1 = hist[i];
      pos1 = i;
    } else if (hist[i] > max2) {
      max2 = hist[i];
      pos2 = i;
    }
  }
  pos = pos1;
  weight = max1;
  // Counts of 100 in bin 20 and 60 in bin 22 are less than 4 bins apart and 120 exceeds 100, so
  // they merge into position 21 with weight 160. An empty histogram gives position 0 and weight 0.
  if (std::abs(pos2 - pos1) < 4 && max2 * 2 > max1) {
    pos = (pos1 + pos2) / 2;
    weight = max1 + max2;
  }
}

}  // namespace

NoiseEstimation RuveDorNsx_NoiseEstimation = nullptr;
PrepareSpectrum RuveDorNsx_PrepareSpectrum = nullptr;
SynthesisUpdate RuveDorNsx_SynthesisUpdate = nullptr;
AnalysisUpdate RuveDorNsx_AnalysisUpdate = nullptr;
Denormalize RuveDorNsx_Denormalize = nullptr;
CreateComplexBuffer RuveDorNsx_CreateComplexBuffer = nullptr;

int RuveDorNsx_InitCore(NsxInst_t_* inst, uint32_t fs) {
  if (!inst) return -1;
  if (fs != 8000 && fs != 16000 && fs != 32000) return -1;
  // Has to precede the assignments below. The arguments are checked first, so a refused rate
  // leaves a running instance as it was.
  std::memset(inst, 0, sizeof(*inst));
  inst->fs = fs;
  static const struct {
    int block;
    int16_t anaLen, stages;
    const int16_t* window;
    int32_t lrtInit, lrtMax, lrtMin;
  } kNarrow = {80, 128, 7, kBlocks80w128x, 131072, 262144, 52429},
    kWide = {160, 256, 8, kBlocks160w256x, 212644, 524288, 104858};
  // 32000 Hz uses the wide row because its low band holds 160 samples per block, just as 16000 Hz
  // does. The window length is 2 to the power of stages in both rows.
  const auto& row = fs == 8000 ? kNarrow : kWide;
  inst->blockLen10ms = row.block;
  inst->anaLen = row.anaLen;
  inst->stages = row.stages;
  inst->window = row.window;
  inst->thresholdLogLrt = row.lrtInit;
  inst->maxLrt = row.lrtMax;
  inst->minLrt = row.lrtMin;
  inst->anaLen2 = inst->anaLen / 2;
  inst->magnLen = inst->anaLen2 + 1;
  for (int i = 0; i < kNsxSimult * kNsxMaxMagnLen; ++i) {
    inst->noiseEstLogQuantile[i] = 2048;
    inst->noiseEstDensity[i] = 153;
  }
  // Staggered start values keep the three windows from ending at the same block.
  inst->noiseEstCounter[0] = 66;
  inst->noiseEstCounter[1] = 133;
  inst->noiseEstCounter[2] = 200;
  // A gain of 1.0 in Q14; the first block uses it as the gain of the block before.
  for (int i = 0; i < kNsxMaxMagnLen; ++i) inst->noiseSupFilter[i] = 16384;
  inst->priorNonSpeechProb = 8192;
  inst->featureLogLrt = inst->thresholdLogLrt;
  inst->thresholdSpecDiff = 50;
  inst->featureSpecDiff = 50;
  inst->thresholdSpecFlat = 20480;
  inst->featureSpecFlat = 20480;
  // The likelihood ratio carries the whole weight at first; the other two weights stay 0 from the
  // memset until the first model update.
  inst->weightLogLrt = 6;
  // RuveDorNsx_ProcessCore increments before use, so the first block that is not silent has index
  // 0.
  inst->blockIndex = -1;
  inst->modelUpdate = 512;
  // Higher than the normalisation of any non-silent block, so the first one sets the real value.
  inst->minNorm = 15;
  // Needed after the memset, which cleared the policy fields; a policy chosen before an init is
  // lost.
  RuveDorNsx_set_policy_core(inst, 0);
  SetPointers();
  inst->initFlag = 1;
  return 0;
}

int RuveDorNsx_set_policy_core(NsxInst_t_* inst, int mode) {
  // A refused mode, -1 included, leaves the current policy in force.
  if (mode < 0 || mode > 3) return -1;
  // Overdrive is in Q8 and scales the noise: 256 is 1.0, 320 is 1.25. The bound is the lowest gain
  // in Q14: 8192 is 0.5 and 1475 about 0.09. Row 0 has no table, so factor2Table may be read just
  // when gainMap is set.
  static const struct {
    uint16_t overdrive, bound;
    int gainMap;
    const int16_t* table;
  } kRows[4] = {{256, 8192, 0, nullptr},
                {256, 4096, 1, kFactor2Aggressiveness1},
                {282, 2048, 1, kFactor2Aggressiveness2},
                {320, 1475, 1, kFactor2Aggressiveness3}};
  inst->aggrMode = mode;
  inst->overdrive = kRows[mode].overdrive;
  inst->denoiseBound = kRows[mode].bound;
  inst->gainMap = kRows[mode].gainMap;
  inst->factor2Table = kRows[mode].table;
  return 0;
}

void RuveDorNsx_DataAnalysis(NsxInst_t_* inst, const int16_t* speechFrame, uint16_t* magnU16) {
  int16_t winData[kNsxMaxAnaLen];
  int16_t realImag[2 * kNsxMaxAnaLen];
  RuveDorNsx_AnalysisUpdate(inst, winData, speechFrame);
  // Kept with its scale so that RuveDorNsx_DataSynthesis can compare it with the output energy.
  inst->energyIn = RuveDorSpl_Energy(winData, inst->anaLen, &inst->scaleEnergyIn);
  inst->zeroInputSignal = 0;
  const int16_t peak = RuveDorSpl_MaxAbsValueW16(winData, inst->anaLen);
  // An all-zero window has no normalisation. The return leaves the spectrum and the logs of the
  // previous block in place, so the caller must test zeroInputSignal before using them.
  if (peak == 0) {
    inst->zeroInputSignal = 1;
    return;
  }
  // The number of left shifts that fill 16 bits: a peak of 1000 gives 5, as 1000 << 5 is 32000.
  inst->normData = RuveDorSpl_NormW16(peak);
  const int n = inst->anaLen;
  const int h = inst->anaLen2;
  RuveDorNsx_CreateComplexBuffer(inst, winData, realImag);
  RuveDorSpl_ComplexBitReverse(realImag, inst->stages);
  RuveDorSpl_ComplexFFT(realImag, inst->stages, 1);
  (void)n;
  uint32_t sumMagn = 0;
  uint64_t energy = 0;
  for (int i = 0; i <= h; ++i) {
    inst->real[i] = realImag[2 * i];
    // For real input the first and the middle bin have no imaginary part, so their magnitude is
    // the absolute real value.
    inst->imag[i] = (i == 0 || i == h) ? 0 : realImag[2 * i + 1];
    uint32_t m;
    if (i == 0 || i == h) {
      m = (uint32_t)std::abs((int32_t)inst->real[i]);
    } else {
      // Two squares of -32768 add up to 2^31, which fits in an unsigned 32-bit value but not in a
      // signed one.
      const uint32_t sq = (uint32_t)(inst->real[i] * inst->real[i]) +
                          (uint32_t)(inst->imag[i] * inst->imag[i]);
      m = SqrtFloorU32(sq);
    }
    magnU16[i] = (uint16_t)std::min<uint32_t>(m, 65535);
    sumMagn += magnU16[i];
    energy += (uint64_t)magnU16[i] * magnU16[i];
  }
  for (int i = 0; i <= h; ++i) inst->log2MagnQ8[i] = (int16_t)Log2Q8(magnU16[i]);
  // Set after the logs are filled; from here on Log2Magnitudes serves them for this array.
  inst->log2MagnOf = magnU16;
  inst->sumMagn = sumMagn;
  inst->magnEnergy = (uint32_t)std::min<uint64_t>(energy, 0xFFFFFFFFull);
  // The Q format of the magnitudes: a normalisation of 5 and 8 stages give -3, so the true value
  // is 8 times the stored one.
  inst->qMagn = inst->normData - inst->stages;

  if (inst->blockIndex < kNsxStartupFrames) {
    // Startup model: sums in the smallest normalisation seen so far.
    if (inst->normData < inst->minNorm) {
      // A louder block lowers minNorm, and the sums so far are shifted down to match. Quieter
      // blocks are shifted down before they are added: with minNorm 5 and normData 7, by 2 bits.
      const int drop = inst->minNorm - inst->normData;
      for (int i = 0; i < inst->magnLen; ++i) inst->initMagnEst[i] >>= drop;
      inst->whiteNoiseLevel >>= drop;
      inst->minNorm = inst->normData;
    }
    const int down = inst->normData - inst->minNorm;
    for (int i = 0; i < inst->magnLen; ++i) inst->initMagnEst[i] += magnU16[i] >> down;
    inst->whiteNoiseLevel +=
        (uint32_t)(((uint64_t)(sumMagn >> down) * inst->overdrive) >> (inst->stages + 8));
    // Pink-noise fit of log2 magnitude against log2 of the bin index.
    const PinkSums& p = Pink(h);
    int64_t sumY = 0, sumXY = 0;  // Q8, Q20
    for (int i = 5; i <= h; ++i) {
      const int32_t y = inst->log2MagnQ8[i];
      sumY += y;
      sumXY += (int64_t)kLogIndex[i] * y;
    }
    // Intercept of the least-squares line through log2 magnitude over log2 bin index.
    int64_t level = (p.sumX2 * sumY - p.sumX * sumXY) / p.det;  // Q8
    level = (level << 3) + (int64_t)(inst->stages - inst->normData) * 2048;  // Q11, true domain
    if (level > 0) inst->pinkNoiseNumerator += (int32_t)std::min<int64_t>(level, 1 << 24);
    // The negated slope, positive when the spectrum falls towards high frequencies. Rising spectra
    // add nothing, and one block adds at most 16384, an exponent of 1.0.
    const int64_t expNum = p.sumX * sumY - p.n * sumXY;  // Q20
    if (expNum > 0) {
      int64_t e = (expNum << 18) / p.det;  // Q14
      inst->pinkNoiseExp += (int32_t)std::clamp<int64_t>(e, 0, 16384);
    }
  }
}

void RuveDorNsx_ComputeSpectralFlatness(NsxInst_t_* inst, const uint16_t* magn) {
  int16_t scratch[kNsxMaxMagnLen];
  const int16_t* log2 = Log2Magnitudes(inst, magn, scratch);
  int64_t sumLog = 0;
  uint32_t sumMagn = 0;
  for (int i = 1; i < inst->magnLen; ++i) {
    if (magn[i] == 0) {
      // One empty bin makes the geometric mean zero, so the feature moves 30 percent (4915 /
      // 16384) of the way to 0.
      inst->featureSpecFlat -= (inst->featureSpecFlat * 4915) >> 14;
      return;
    }
    sumLog += log2[i];
    sumMagn += magn[i];
  }
  const int bins = inst->magnLen - 1;
  const int32_t avgLog = (int32_t)(sumLog / bins);
  const int32_t logMean = Log2Q8(sumMagn / bins);
  // 2^(avgLog - logMean) in Q10; the difference is never positive.
  const int32_t d = avgLog - logMean;
  // Flatness is the geometric over the arithmetic mean, taken as a difference of logs. If the logs
  // differ by 1.0, d is -256, the argument is 18432 (9.0) and the result is 512, or 0.5 in Q10.
  const uint32_t current = Pow2Q11(d * 8 + 10 * 2048);
  const int32_t diff = (int32_t)current - (int32_t)inst->featureSpecFlat;
  inst->featureSpecFlat = (uint32_t)((int32_t)inst->featureSpecFlat + ((diff * 4915) >> 14));
}

void RuveDorNsx_ComputeSpectralDifference(NsxInst_t_* inst, const uint16_t* magn) {
  // Variance of the magnitudes minus the part explained by the pause spectrum.
  const int n = inst->magnLen;
  int64_t avgPause = 0, avgMagn = 0;
  for (int i = 0; i < n; ++i) {
    avgPause += inst->avgMagnPause[i];
    avgMagn += magn[i];
  }
  avgPause /= n;
  avgMagn /= n;
  int64_t covMagnPause = 0, varPause = 0, varMagn = 0;
  for (int i = 0; i < n; ++i) {
    const int64_t dm = (int64_t)magn[i] - avgMagn;
    const int64_t dp = (int64_t)inst->avgMagnPause[i] - avgPause;
    covMagnPause += dm * dp;
    varPause += dp * dp;
    varMagn += dm * dm;
  }
  int64_t diff = varMagn;
  if (varPause > 0) {
    const double c = (double)covMagnPause;
    // What remains after a linear fit of the magnitudes to the pause spectrum. Scaling the pause
    // spectrum does not change this term, so it may still be in the previous block's
    // normalisation. The square of the covariance may exceed 64 bits, hence the double.
    diff -= (int64_t)(c / (double)varPause * c);
  }
  if (diff < 0) diff = 0;
  // A variance carries the normalisation twice, so it is shifted by double the amount.
  diff = ShiftBy(diff, -2 * inst->normData);
  diff = std::min<int64_t>(diff, 0x7FFFFFFF);
  const int32_t delta = (int32_t)diff - (int32_t)inst->featureSpecDiff;
  inst->featureSpecDiff = (uint32_t)std::max<int64_t>(
      0, (int64_t)inst->featureSpecDiff + (((int64_t)delta * 77) >> 8));
  // Summed over the model period; RuveDorNsx_ProcessCore divides it by modelUpdate and clears it.
  inst->curAvgMagnEnergy += (uint32_t)ShiftBy(inst->magnEnergy,
                                              -(inst->stages + 2 * inst->normData - 1));
}

void RuveDorNsx_FeatureParameterExtraction(NsxInst_t_* inst, int flag) {
  // With flag 0 the features of one block are counted; with flag 1 the counts become thresholds
  // and weights and are then cleared. Values outside a histogram are dropped.
  if (!flag) {
    const int32_t lrt = inst->featureLogLrt;
    if (lrt >= 0 && lrt < kNsxHistSize) ++inst->histLrt[lrt];
    const uint32_t flat = (inst->featureSpecFlat * 5) >> 8;
    if (flat < kNsxHistSize) ++inst->histSpecFlat[flat];
    if (inst->timeAvgMagnEnergy > 0) {
      const uint32_t d = ((inst->featureSpecDiff * 5) >> inst->stages) / inst->timeAvgMagnEnergy;
      if (d < kNsxHistSize) ++inst->histSpecDiff[d];
    }
    return;
  }
  // (a) average LRT.
  int64_t a = 0, n = 0, sumJ = 0, sumJ2 = 0;
  for (int i = 0; i < kNsxHistSize; ++i) {
    // The middle of bin i in half bins, which keeps the moments in integers.
    const int64_t j = 2 * i + 1;
    if (i < 10) {
      a += inst->histLrt[i] * j;
      n += inst->histLrt[i];
    }
    sumJ += inst->histLrt[i] * j;
    sumJ2 += inst->histLrt[i] * j * j;
  }
  const int64_t fluct = n * sumJ2 - a * sumJ;
  // The ratio must be low on average and vary enough over the period. Otherwise the threshold goes
  // to its maximum, so that the ratio is less easily taken for speech. n > 0 also guards the
  // division below.
  const bool lrtPassed = n > 0 && 6 * a <= 100 * n && fluct >= 10240 * n;
  if (lrtPassed) {
    const int64_t t = ((6 * a) << (inst->stages + 9)) / n / 25;
    inst->thresholdLogLrt = (int32_t)std::clamp<int64_t>(t, inst->minLrt, inst->maxLrt);
  } else {
    inst->thresholdLogLrt = inst->maxLrt;
  }
  int used = 0;
  // (b) flatness.
  int pos, weight;
  HistogramPeak(inst->histSpecFlat, pos, weight);
  bool useFlat = false;
  if (pos >= 24 && weight >= 154) {
    useFlat = true;
    inst->thresholdSpecFlat = (uint32_t)std::clamp(922 * pos, 4096, 38912);
    ++used;
  }
  // (c) spectral difference.
  bool useDiff = false;
  if (lrtPassed) {
    HistogramPeak(inst->histSpecDiff, pos, weight);
    if (weight >= 154) {
      useDiff = true;
      inst->thresholdSpecDiff = (uint32_t)std::clamp(6 * pos, 16, 100);
      ++used;
    }
  }
  // (d) weights.
  const int16_t w = (int16_t)(6 / (1 + used));
  inst->weightLogLrt = w;
  inst->weightSpecFlat = useFlat ? w : 0;
  inst->weightSpecDiff = useDiff ? w : 0;
  std::memset(inst->histLrt, 0, sizeof(inst->histLrt));
  std::memset(inst->histSpecFlat, 0, sizeof(inst->histSpecFlat));
  std::memset(inst->histSpecDiff, 0, sizeof(inst->histSpecDiff));
}

void RuveDorNsx_SpeechNoiseProb(NsxInst_t_* inst, uint16_t* nonSpeechProbFinal,
                                const uint32_t* priorLocSnr, const uint32_t* postLocSnr) {
  int64_t sumLrt = 0;
  for (int i = 0; i < inst->magnLen; ++i) {
    const int64_t post = postLocSnr[i];    // Q11
    const int64_t prior = std::max<uint32_t>(priorLocSnr[i], 1);  // Q11
    // With post and prior both 4096 (2.0) this is 4096 - 2048 = 2048, or 1.0. The log of the prior
    // comes to 2873 in Q12, and 4096 - 2873 = 1223 speaks for speech.
    const int64_t bessel = post - DivNonNeg(post << 11, prior);  // Q11
    // ln(prior) in Q12 from a quadratic log2.
    const uint32_t p = (uint32_t)prior;
    // The count of leading zeros is undefined for 0, which is why prior was raised to at least 1.
    const int zeros = __builtin_clz(p);  // p >= 1
    const int top = 31 - zeros;
    const int32_t frac = top >= 12 ? (int32_t)((p >> (top - 12)) & 0xFFF)
                                   : (int32_t)((p << (12 - top)) & 0xFFF);
    const int32_t log2Q12 = (top - 11) * 4096 + ((frac * 5412) >> 12) -
                            (int32_t)(((int64_t)frac * frac * 43) >> 19) + 37;
    const int32_t lnQ12 = (log2Q12 * 178) >> 8;
    int32_t& avg = inst->logLrtTimeAvgW32[i];
    // Moves the average halfway to the new log ratio, which damps single outliers.
    avg += (int32_t)((((bessel << 1) - lnQ12) - avg) >> 1);
    sumLrt += avg;
  }
  inst->featureLogLrt = (int32_t)std::clamp<int64_t>((sumLrt * 5) >> (inst->stages + 10),
                                                     -100000, 100000);

  // Indicators in Q14, 2^14 per step of the sigmoid table.
  int64_t dl = (sumLrt - inst->thresholdLogLrt);
  dl = inst->stages >= 7 ? dl >> (inst->stages - 7) : dl << (7 - inst->stages);
  // Distances below the threshold are doubled, so the sigmoid is twice as steep on the noise side.
  if (dl < 0) dl <<= 1;
  const int32_t indLrt = Indicator((int32_t)std::clamp<int64_t>(dl, -(1 << 30), 1 << 30));

  int32_t indFlat = 0;
  if (inst->weightSpecFlat) {
    // Threshold in Q14, feature in Q10; four table steps per 1.0.
    int64_t d = (int64_t)inst->thresholdSpecFlat - ((int64_t)inst->featureSpecFlat << 4);
    d <<= 2;
    if (d < 0) d <<= 1;
    indFlat = Indicator((int32_t)std::clamp<int64_t>(d, -(1 << 30), 1 << 30));
  }
  int32_t indDiff = 0;
  if (inst->weightSpecDiff) {
    // Difference over the time average in Q9, against the threshold's
    // 2^17/25 scale (threshold units are 25 per 2^8 of the ratio).
    int64_t ratio = 0;
    if (inst->timeAvgMagnEnergy > 0)
      ratio = ((int64_t)inst->featureSpecDiff << 9) / inst->timeAvgMagnEnergy;
    int64_t d = ratio - (((int64_t)inst->thresholdSpecDiff << 17) / 25);
    if (d > 0) d >>= 1;
    indDiff = Indicator((int32_t)std::clamp<int64_t>(d, -(1 << 30), 1 << 30));
  }
  const int32_t indPrior =
      inst->weightLogLrt * indLrt + inst->weightSpecFlat * indFlat + inst->weightSpecDiff * indDiff;
  // The constant is 6 * 16384 + 3, the 3 being for rounding. Indicators at 16384 give a target of
  // 0, and indicators at 8192 give 8192. The prior then moves about a tenth of the way there.
  const int32_t target = (98307 - indPrior) / 6;
  inst->priorNonSpeechProb = (int16_t)std::clamp<int32_t>(
      inst->priorNonSpeechProb + (((target - inst->priorNonSpeechProb) * 1638) >> 14), 0, 16384);

  const int32_t prior = inst->priorNonSpeechProb;
  for (int i = 0; i < inst->magnLen; ++i) {
    nonSpeechProbFinal[i] = 0;
    if (prior <= 0) continue;
    const int32_t avg = inst->logLrtTimeAvgW32[i];
    // From about 15.9 on, speech is taken as certain and the probability stays at 0.
    if (avg >= 65300) continue;
    const int32_t l2 = (int32_t)(((int64_t)avg * 23637) >> 14);  // Q12 log2
    int ip = l2 >> 12;
    const int32_t frac = l2 & 0xFFF;
    if (ip < -8) ip = -8;
    const int64_t m = Pow2FracQ12(frac);  // Q12
    const int64_t e = ip >= 0 ? m << ip : m >> -ip;  // exp(avg), Q12
    // Bayes' rule with the averaged ratio as exponent. A prior of 8192 and an average of 0 make e
    // 4096 and den 2^26, and 2^33 / 2^26 = 128 is 0.5 in Q8.
    const int64_t den = ((int64_t)prior << 12) + (int64_t)(16384 - prior) * e;
    nonSpeechProbFinal[i] = (uint16_t)std::min<int64_t>(256, DivNonNeg((int64_t)prior << 20, den));
  }
}

void RuveDorNsx_DataSynthesis(NsxInst_t_* inst, int16_t* outFrame) {
  int16_t realImag[2 * kNsxMaxAnaLen];
  if (inst->zeroInputSignal) {
    // No new window is added; the tail of earlier blocks still has to go out.
    ShiftOut(inst, outFrame);
    return;
  }
  RuveDorNsx_PrepareSpectrum(inst, realImag);
  RuveDorSpl_ComplexBitReverse(realImag, inst->stages);
  const int scale = RuveDorSpl_ComplexIFFT(realImag, inst->stages, 1);
  RuveDorNsx_Denormalize(inst, realImag, scale);

  int16_t gainFactor = 8192;
  // The energies are compared after 200 blocks, when the noise estimate has had time to settle.
  // gainMap must be tested because policy 0 has no table.
  if (inst->gainMap && inst->blockIndex > 200 && inst->energyIn > 0) {
    int scaleOut = 0;
    const int32_t energyOut = RuveDorSpl_Energy(inst->real, inst->anaLen, &scaleOut);
    // Both energies in the scale of the larger one.
    int64_t eIn = inst->energyIn, eOut = energyOut;
    if (scaleOut > inst->scaleEnergyIn) eIn >>= (scaleOut - inst->scaleEnergyIn);
    else eOut >>= (inst->scaleEnergyIn - scaleOut);
    // Output over input energy in Q8, rounded (the half is a rounding term,
    // not an offset: the factor tables' low rows must stay reachable).
    int32_t ratio = 256;
    if (eIn > 0) ratio = (int32_t)std::clamp<int64_t>(((eOut << 8) + eIn / 2) / eIn, 0, 256);
    const int32_t p = inst->priorNonSpeechProb;
    // Blends the speech table and the noise table by the prior noise probability. The clamp above
    // keeps ratio at 0 to 256 as a table index.
    gainFactor = (int16_t)((((16384 - p) * kFactor1Table[ratio]) >> 14) +
                           ((inst->factor2Table[ratio] * p) >> 14));
  }
  RuveDorNsx_SynthesisUpdate(inst, outFrame, gainFactor);
}

int RuveDorNsx_ProcessCore(NsxInst_t_* inst, const int16_t* speechFrame,
                           const int16_t* speechFrameHB, int16_t* outFrame,
                           int16_t* outFrameHB) {
  // The arguments are checked before any state changes, so a refused call does not disturb the
  // stream.
  if (!inst || inst->initFlag != 1) return -1;
  if (inst->fs == 32000 && !speechFrameHB) return -1;
  if (!speechFrame || !outFrame) return -1;
  const int n = inst->magnLen;
  uint16_t* magnU16 = inst->magnU16;
  RuveDorNsx_DataAnalysis(inst, speechFrame, magnU16);
  if (inst->zeroInputSignal) {
    // A silent block leaves blockIndex and the noise models alone but still moves both bands on by
    // one block, which keeps them aligned.
    RuveDorNsx_DataSynthesis(inst, outFrame);
    if (inst->fs == 32000) {
      PushHighBand(inst, speechFrameHB);
      if (outFrameHB) std::memcpy(outFrameHB, inst->dataBufHBFX, sizeof(int16_t) * inst->blockLen10ms);
    }
    return 0;
  }
  ++inst->blockIndex;
  const int index = inst->blockIndex;

  RuveDorNsx_ComputeSpectralFlatness(inst, magnU16);

  uint32_t noiseU32[kNsxMaxMagnLen];
  int16_t qNoise = 0;
  RuveDorNsx_NoiseEstimation(inst, magnU16, noiseU32, &qNoise);

  if (index < kNsxStartupFrames) {
    // Blend the quantile noise with the startup model.
    const int frames = index + 1;
    const int qModel = inst->minNorm - inst->stages;
    uint32_t level[kNsxMaxMagnLen];
    uint32_t modelSum[kNsxMaxMagnLen];
    // A falling spectrum has a usable pink-noise fit; otherwise the average level serves all bins.
    if (inst->pinkNoiseExp > 0) {
      const int32_t avgNum = inst->pinkNoiseNumerator / frames;
      const int32_t avgExp = inst->pinkNoiseExp / frames;
      for (int i = 0; i < n; ++i) {
        const int bin = i < 5 ? 5 : i;
        const int32_t l2 = avgNum + qModel * 2048 - (int32_t)(((int64_t)avgExp * kLogIndex[bin]) >> 15);
        level[i] = Pow2Q11(l2);
        modelSum[i] = (uint32_t)std::min<uint64_t>((uint64_t)level[i] * frames, 0xFFFFFFFFull);
      }
    } else {
      for (int i = 0; i < n; ++i) {
        modelSum[i] = inst->whiteNoiseLevel;
        level[i] = inst->whiteNoiseLevel / frames;
      }
    }
    for (int i = 0; i < n; ++i) {
      const uint64_t s = (uint64_t)inst->initMagnEst[i] << 8;
      const uint64_t m = (uint64_t)modelSum[i] * inst->overdrive;
      uint16_t g = inst->denoiseBound;
      // Spectral subtraction in Q14. With overdrive 256, a magnitude sum of 1000 and a model sum
      // of 250, (256000 - 64000) * 64 / 1000 is 12288, or 0.75. The test for zero guards the
      // division.
      if (inst->initMagnEst[i] && s > m)
        g = (uint16_t)std::clamp<uint64_t>(((s - m) << 6) / inst->initMagnEst[i],
                                           inst->denoiseBound, 16384);
      inst->startupGain[i] = g;
    }
    // The smaller of the two formats makes both shifts go right, so neither value can overflow.
    const int q = std::min<int>(qNoise, qModel);
    uint32_t blended[kNsxMaxMagnLen];
    uint32_t peak = 0;
    for (int i = 0; i < n; ++i) {
      const uint64_t a = (uint64_t)ShiftBy(noiseU32[i], q - qNoise);
      const uint64_t b = (uint64_t)ShiftBy(level[i], q - qModel);
      // Block 0 relies on the model alone; at block 10 the quantile estimate counts for 10 parts
      // in 50.
      blended[i] = (uint32_t)std::min<uint64_t>((a * index + b * (50 - index)) / 50, 0xFFFFFFFFull);
      peak = std::max(peak, blended[i]);
    }
    int shift = 0;
    while ((peak >> shift) > 32767) ++shift;
    for (int i = 0; i < n; ++i) {
      noiseU32[i] = blended[i] >> shift;
      // Stored together with its format below, because the estimator may hand both out again.
      inst->noiseEstQuantile[i] = (uint16_t)noiseU32[i];
    }
    qNoise = (int16_t)(q - shift);
    inst->qNoise = qNoise;
  }

  if (index < kNsxQuantileFrames) {
    inst->timeAvgMagnEnergyTmp +=
        (uint32_t)ShiftBy(inst->magnEnergy, -(inst->stages + 2 * inst->normData - 1));
    inst->timeAvgMagnEnergy = inst->timeAvgMagnEnergyTmp / (uint32_t)(index + 1);
  }

  if (index == 0) {
    // The speech-probability noise starts from the first estimate.
    for (int i = 0; i < n; ++i) inst->prevNoiseU32[i] = noiseU32[i] << 11;
    inst->prevQNoise = qNoise;
    inst->prevQMagn = inst->qMagn;
    for (int i = 0; i < n; ++i) inst->prevMagnU16[i] = magnU16[i];
  }

  // Posterior and prior SNR, Q11.
  uint32_t postLocSnr[kNsxMaxMagnLen];
  uint32_t priorLocSnr[kNsxMaxMagnLen];
  uint32_t prevNearSnr[kNsxMaxMagnLen];
  const uint32_t kSnrMax = (1u << 20) - 1;
  for (int i = 0; i < n; ++i) {
    // magn / noise with magn in Q(qMagn) and noise in Q(qNoise).
    const int64_t num = ShiftBy((int64_t)magnU16[i] << 11, qNoise - inst->qMagn);
    uint32_t post = 2048;
    if (noiseU32[i] > 0) {
      const int64_t r = DivNonNeg(num, noiseU32[i]);
      // The ratio is held at 1.0 or more. A bin without noise gets the maximum if it has any
      // magnitude, and 1.0 if it is empty.
      if (r > 2048) post = (uint32_t)std::min<int64_t>(r, kSnrMax);
    } else if (magnU16[i] > 0) {
      post = kSnrMax;
    }
    postLocSnr[i] = post;
    uint32_t prev = 0;
    if (inst->prevNoiseU32[i] > 0) {
      // prevMagn Q(prevQMagn) * gain Q14 / prevNoise Q(prevQNoise + 11) -> Q11.
      const int64_t pm = (int64_t)inst->prevMagnU16[i] * inst->noiseSupFilter[i];  // Q(prevQMagn+14)
      const int64_t v = ShiftBy(pm, inst->prevQNoise + 11 + 11 - inst->prevQMagn - 14);
      prev = (uint32_t)std::min<int64_t>(DivNonNeg(v, inst->prevNoiseU32[i]), kSnrMax);
    }
    prevNearSnr[i] = prev;
    const int64_t pr =
        2048 + ((((int64_t)post - 2048) * 41 + (int64_t)prev * 2007 + 512) >> 10);
    priorLocSnr[i] = (uint32_t)std::clamp<int64_t>(pr, 1, 0xFFFFFFFF);
  }

  RuveDorNsx_ComputeSpectralDifference(inst, magnU16);

  // Feature thresholds every model-update period.
  ++inst->cntThresUpdate;
  if (inst->cntThresUpdate == inst->modelUpdate) {
    // Consumes the histograms, so it runs once per period and this block's features are not
    // counted.
    RuveDorNsx_FeatureParameterExtraction(inst, 1);
    inst->cntThresUpdate = 0;
    const uint32_t cur = inst->curAvgMagnEnergy / (uint32_t)inst->modelUpdate;
    const uint32_t old = inst->timeAvgMagnEnergy;
    const uint32_t next = (cur + old + 1) / 2;
    inst->timeAvgMagnEnergy = next;
    if (next != old && next && old && inst->featureSpecDiff) {
      // The difference is judged relative to the average energy, so it is scaled along when that
      // average changes.
      const uint64_t f = (uint64_t)inst->featureSpecDiff * next / old;
      inst->featureSpecDiff = (uint32_t)std::min<uint64_t>(f, 0x7FFFFF);
    }
    inst->curAvgMagnEnergy = 0;
  } else {
    RuveDorNsx_FeatureParameterExtraction(inst, 0);
  }

  uint16_t* nonSpeech = inst->nonSpeechProbFinal;
  RuveDorNsx_SpeechNoiseProb(inst, nonSpeech, priorLocSnr, postLocSnr);

  // Noise update with the speech probability, in Q(prevQNoise + 11).
  uint32_t newNoise[kNsxMaxMagnLen];
  int gammaInForce = 26;
  const int qPrev = inst->prevQNoise + 11;
  // Pause spectrum follows the magnitude domain of this frame.
  const int pauseShift = inst->qMagn - inst->prevQMagn;
  uint32_t peakNoise = 0;
  for (int i = 0; i < n; ++i) {
    const int64_t prev = inst->prevNoiseU32[i];
    const int64_t magn = ShiftBy(magnU16[i], qPrev - inst->qMagn);
    const int64_t ns = nonSpeech[i];
    // Both factors are in Q8. With certain noise (256) and rate 26, an estimate of 1000 moves
    // towards 2000 by 101; with probability 100 and rate 3, by 4.
    int64_t upd = prev + ((gammaInForce * ns * (magn - prev)) >> 16);
    const int gammaBin = ns < 205 ? 3 : 26;
    if (gammaBin != gammaInForce) {
      const int64_t alt = prev + ((gammaBin * ns * (magn - prev)) >> 16);
      // Where the rate changes from one bin to the next, both updates are computed and the lower
      // one is kept, which favours speech.
      upd = std::min(upd, alt);
      gammaInForce = gammaBin;
    }
    newNoise[i] = (uint32_t)std::clamp<int64_t>(upd, 0, 0xFFFFFFFF);
    peakNoise = std::max(peakNoise, newNoise[i]);
    // Follows the change of normalisation first, then learns 13 / 256 of the difference in bins
    // that are probably noise.
    int64_t pause = ShiftBy(inst->avgMagnPause[i], pauseShift);
    if (ns > 205) pause += ((int64_t)(magnU16[i] - pause) * 13) >> 8;
    inst->avgMagnPause[i] = (int32_t)std::clamp<int64_t>(pause, INT32_MIN, INT32_MAX);
  }
  // Scales the noise so that the peak keeps five free leading bits, and moves the Q format by the
  // same amount.
  const int renorm = peakNoise ? RuveDorSpl_NormU32(peakNoise) - 5 : 0;
  const int newQNoise = inst->prevQNoise + renorm;
  for (int i = 0; i < n; ++i)
    newNoise[i] = (uint32_t)ShiftBy(newNoise[i], renorm);

  // Wiener gain with the decision-directed prior SNR.
  const int qN = newQNoise + 11;
  for (int i = 0; i < n; ++i) {
    uint32_t cur = 0;
    if (newNoise[i] > 0) {
      const int64_t m = ShiftBy((int64_t)magnU16[i], qN - inst->qMagn);
      if (m > newNoise[i])
        cur = (uint32_t)std::min<int64_t>(DivNonNeg((m - newNoise[i]) << 11, newNoise[i]), kSnrMax);
    }
    const int64_t prior = (int64_t)prevNearSnr[i] * 2007 + (int64_t)cur * 41;  // Q22
    const int64_t den = inst->overdrive + ((prior + 8192) >> 14);                  // Q8
    // With both ratios at 2048 (1.0), prior is 2^22 and den is 256 + 256 = 512 for an overdrive of
    // 256, so the gain is 8192, or 0.5. The overdrive keeps den above zero.
    int64_t g = DivNonNeg(prior + den / 2, den);
    g = std::clamp<int64_t>(g, inst->denoiseBound, 16384);
    if (index < kNsxStartupFrames)
      g = (g * index + (int64_t)inst->startupGain[i] * (kNsxStartupFrames - index)) /
          kNsxStartupFrames;
    inst->noiseSupFilter[i] = (uint16_t)g;
  }

  for (int i = 0; i < n; ++i) {
    // Stored after the gains, which still needed the old values; each array must stay with its Q
    // format below.
    inst->prevNoiseU32[i] = newNoise[i];
    inst->prevMagnU16[i] = magnU16[i];
  }
  inst->prevQNoise = newQNoise;
  inst->prevQMagn = inst->qMagn;

  RuveDorNsx_DataSynthesis(inst, outFrame);

  if (inst->fs == 32000) {
    const int b = inst->blockLen10ms;
    PushHighBand(inst, speechFrameHB);
    int32_t probSum = 0, gainSum = 0;
    // Bins 96 to 127, the top quarter of the low band, stand in for the high band next to them.
    for (int i = inst->anaLen2 - (inst->anaLen >> 3); i < inst->anaLen2; ++i) {
      probSum += nonSpeech[i];
      gainSum += inst->noiseSupFilter[i];
    }
    // Q8 probabilities summed over N/8 bins -> Q12 average speech probability.
    const int32_t avgSpeech = 4096 - (probSum >> (inst->stages - 7));
    const int32_t avgGain = gainSum >> (inst->stages - 3);
    const int32_t g = std::min<int32_t>(avgSpeech, 3607);
    // Probable noise weighs speech probability and low-band gain equally; probable speech gives
    // the gain three quarters. A probability of 1024 with a gain of 8192 gives 2048 + 4096 = 6144,
    // or 0.375.
    int32_t gain = avgSpeech < 2048 ? 2 * g + avgGain / 2 : g + 3 * avgGain / 4;
    gain = std::clamp<int32_t>(gain, inst->denoiseBound, 16384);
    if (outFrameHB)
      for (int i = 0; i < b; ++i)
        outFrameHB[i] = RuveDorSpl_SatW32ToW16((inst->dataBufHBFX[i] * gain) >> 14);
  }

  RuveDorNsx_UpdateLevelStatistics(inst, newNoise);
  return 0;
}

}  // namespace ruvedor

namespace ruvedor {
extern "C" {

int RuveDorNsx_Create(NsxHandleT* handle) {
  if (!handle) return -1;
  auto* inst = static_cast<NsxInst_t_*>(std::calloc(1, sizeof(NsxInst_t_)));
  if (!inst) return -1;
  // RuveDorNsx_Process returns -1 until RuveDorNsx_Init has set the flag. The caller owns the
  // instance and releases it with RuveDorNsx_Free.
  inst->initFlag = 0;
  *handle = inst;
  return 0;
}

int RuveDorNsx_Free(NsxHandleT handle) {
  std::free(handle);
  return 0;
}

int RuveDorNsx_Init(NsxHandleT handle, uint32_t fs) {
  return RuveDorNsx_InitCore(handle, fs);
}

int RuveDorNsx_set_policy(NsxHandleT handle, int mode) {
  if (!handle) return -1;
  // Call after RuveDorNsx_Init, which goes back to policy 0.
  return RuveDorNsx_set_policy_core(handle, mode);
}

int RuveDorNsx_Process(NsxHandleT handle, const int16_t* speechFrame,
                                const int16_t* speechFrameHB, int16_t* outFrame,
                                int16_t* outFrameHB) {
  return RuveDorNsx_ProcessCore(handle, speechFrame, speechFrameHB, outFrame, outFrameHB);
}

int RuveDorNsx_GetNoiseLevel(NsxHandleT handle, float* noiseLevel, float* snrPeak) {
  if (!handle) return -1;
  RuveDorNsx_GetNoiseLevelCore(handle, noiseLevel, snrPeak);
  return 0;
}

}  // extern "C"
}  // namespace ruvedor
