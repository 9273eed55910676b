// Mobile echo canceller core in fixed point. Intermediate products that the
// 32-bit formats cannot hold are taken in 64 bits and saturated back.
#include "modules/audio_processing/aecm/aecm_core.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "modules/audio_processing/utility/delay_estimator.h"
#include "modules/audio_processing/utility/ring_buffer.h"
#include "modules/signal_processing/include/signal_processing_library.h"
#include "modules/signal_processing/source/spl_internal.h"

namespace ruvedor {

using spl::Sat16;
using spl::Sat32;
using spl::Shift64;

extern "C" {

// Rising half of the window in Q14, where 16384 is 1.0. The falling half is the same table read
// backwards at AECM_PART_LEN - i, and the window is applied both before the forward and after the
// inverse transform, so overlapping halves add up to roughly unity gain.
const int16_t RuveDorAecm_kSqrtHanning[AECM_PART_LEN1] = {
    0,     399,   798,   1196,  1594,  1990,  2386,  2780,  3172,  3562,  3951,  4337,  4720,
    5101,  5478,  5853,  6224,  6591,  6954,  7313,  7668,  8019,  8364,  8705,  9040,  9370,
    9695,  10013, 10326, 10633, 10933, 11227, 11514, 11795, 12068, 12335, 12594, 12845, 13089,
    13325, 13553, 13773, 13985, 14189, 14384, 14571, 14749, 14918, 15079, 15231, 15373, 15506,
    15631, 15746, 15851, 15947, 16034, 16111, 16179, 16237, 16286, 16325, 16354, 16373, 16384};

// Start-up echo path gains in Q12, one per bin: 2040 is about 0.5.
const int16_t kChannelStored8kHz[AECM_PART_LEN1] = {
    2040, 1815, 1590, 1498, 1405, 1395, 1385, 1418, 1451, 1506, 1562, 1644, 1726, 1804, 1882,
    1918, 1953, 1982, 2010, 2025, 2040, 2034, 2027, 2021, 2014, 1997, 1980, 1925, 1869, 1800,
    1732, 1683, 1635, 1604, 1572, 1545, 1517, 1481, 1444, 1405, 1367, 1331, 1294, 1270, 1245,
    1239, 1233, 1247, 1260, 1282, 1303, 1338, 1373, 1407, 1441, 1470, 1499, 1524, 1549, 1565,
    1582, 1601, 1621, 1649, 1676};

// Bins are twice as wide at 16 kHz, so entries 0 to 32 repeat every second entry of the 8 kHz
// table: entry 1 here equals entry 2 there, 1590.
const int16_t kChannelStored16kHz[AECM_PART_LEN1] = {
    2040, 1590, 1405, 1385, 1451, 1562, 1726, 1882, 1953, 2010, 2040, 2027, 2014, 1980, 1869,
    1732, 1635, 1572, 1517, 1444, 1367, 1294, 1245, 1233, 1260, 1303, 1373, 1441, 1499, 1549,
    1582, 1621, 1676, 1741, 1802, 1861, 1921, 1983, 2040, 2102, 2170, 2265, 2375, 2515, 2651,
    2781, 2922, 3075, 3253, 3471, 3738, 3976, 4151, 4258, 4308, 4288, 4270, 4253, 4237, 4179,
    4086, 3947, 3757, 3484, 3153};

// These pointers are shared by all cores and stay null until the first RuveDorAecm_InitCore
// installs them, so no block may be processed before that.
RuveDorAecm_WindowAndFFT_t RuveDorAecm_WindowAndFFT = nullptr;
RuveDorAecm_InverseFFTAndWindow_t RuveDorAecm_InverseFFTAndWindow = nullptr;
RuveDorAecm_CalcLinearEnergies_t RuveDorAecm_CalcLinearEnergies = nullptr;
RuveDorAecm_StoreAdaptiveChannel_t RuveDorAecm_StoreAdaptiveChannel = nullptr;
RuveDorAecm_ResetAdaptiveChannel_t RuveDorAecm_ResetAdaptiveChannel = nullptr;

}  // extern "C"

namespace {

// Log levels are log2 in Q8 plus kLogLowValue, so 256 is one doubling. Far-end blocks at or below
// this level leave the level trackers untouched.
constexpr int16_t kFarEnergyMin = 1025;
constexpr int16_t kFarEnergyDiff = 929;
// Level reported for zero energy, and also the offset added to all other log energies.
constexpr int16_t kLogLowValue = 896;
// Far magnitude, before Q scaling, that a bin must exceed for its channel gain to adapt.
constexpr int kChannelVad = 16;
// Number of newest log-energy entries summed per comparison; the histories must hold at least this
// many.
constexpr int kMinMseCount = 20;
constexpr int kMseCountAt = 30;

// One full turn in one-degree steps, Q13, so 8192 is 1.0.
struct Tables {
  int16_t cos[360], sin[360];
};
Tables g_tables;
std::once_flag g_once;

void FillTables() {
  for (int i = 0; i < 360; ++i) {
    g_tables.cos[i] = (int16_t)std::lround(8192.0 * std::cos(2 * M_PI * i / 360.0));
    g_tables.sin[i] = (int16_t)std::lround(8192.0 * std::sin(2 * M_PI * i / 360.0));
  }
}

// Floor of the square root. The floating-point root is only a first guess, which the two loops
// correct in either direction. The caller passes the sum of two squared 16-bit values, at most
// 2^31, so the squares in the loops cannot wrap.
uint32_t SqrtFloor64(uint64_t v) {
  uint64_t r = (uint64_t)std::sqrt((double)v);
  while (r * r > v) --r;
  while ((r + 1) * (r + 1) <= v) ++r;
  return (uint32_t)r;
}

// log2 of an unsigned sum in Q8 with an offset, minus the sum's Q domain.
int16_t LogOfEnergyQ8(uint32_t energy, int q) {
  if (energy == 0) return kLogLowValue;
  const int zeros = RuveDorSpl_NormU32(energy);
  // The bits below the leading one serve as a linear approximation of the fraction. Energy 6 with
  // q 0 has 29 leading zeros, giving frac 128 and a result of 896 + 512 + 128 = 1536.
  const int frac = (int)(((energy << zeros) & 0x7FFFFFFFu) >> 23);
  return (int16_t)(kLogLowValue + ((31 - zeros) << 8) + frac - (q << 8));
}

// Windows 128 real samples, already scaled up by the given shift, and keeps bins 0 to 64 because a
// real input makes the rest redundant. The imaginary parts are stored negated, which
// InverseFFTAndWindowC relies on.
void WindowAndFFTC(int16_t* fft, const int16_t* time, ComplexInt16* freq, int scaling) {
  for (int i = 0; i < AECM_PART_LEN; ++i) {
    const int32_t a = (int32_t)(time[i] * (1 << scaling));
    const int32_t b = (int32_t)(time[AECM_PART_LEN + i] * (1 << scaling));
    fft[2 * i] = (int16_t)((a * RuveDorAecm_kSqrtHanning[i]) >> 14);
    fft[2 * i + 1] = 0;
    fft[2 * (AECM_PART_LEN + i)] =
        (int16_t)((b * RuveDorAecm_kSqrtHanning[AECM_PART_LEN - i]) >> 14);
    fft[2 * (AECM_PART_LEN + i) + 1] = 0;
  }
  RuveDorSpl_ComplexBitReverse(fft, 7);
  RuveDorSpl_ComplexFFT(fft, 7, 1);
  for (int i = 0; i < AECM_PART_LEN1; ++i) {
    freq[i].real = fft[2 * i];
    freq[i].imag = (int16_t)-fft[2 * i + 1];
  }
  // The first and last bins of a real signal have no imaginary part; clearing them drops rounding
  // residue.
  freq[0].imag = 0;
  freq[AECM_PART_LEN].imag = 0;
}

// Turns the suppressed spectrum into 64 output samples by overlap-add, then slides the input
// buffers. Any replacement installed in the function pointer must do the slide too, because
// ProcessBlock fills only the upper halves.
void InverseFFTAndWindowC(AecmCore_t* core, int16_t* fft, ComplexInt16* efw, int16_t* output,
                          const int16_t* nearendClean) {
  (void)nearendClean;
  // The stored spectrum is conjugated; rebuild the full symmetric one.
  for (int i = 0; i < AECM_PART_LEN1; ++i) {
    fft[2 * i] = efw[i].real;
    fft[2 * i + 1] = (int16_t)-efw[i].imag;
  }
  // Bins above the middle are the conjugates of those below it: bin 1 is mirrored to bin 127.
  for (int i = 1; i < AECM_PART_LEN; ++i) {
    fft[2 * (AECM_PART_LEN2 - i)] = efw[i].real;
    fft[2 * (AECM_PART_LEN2 - i) + 1] = efw[i].imag;
  }
  RuveDorSpl_ComplexBitReverse(fft, 7);
  const int c = RuveDorSpl_ComplexIFFT(fft, 7, 1);
  // The inverse transform reports its own down-scaling in c; subtracting the clean Q domain also
  // undoes the up-scaling made before the forward transform.
  const int shift = c - core->dfaCleanQDomain;
  for (int i = 0; i < AECM_PART_LEN; ++i) {
    const int64_t y = ((int64_t)fft[2 * i] * RuveDorAecm_kSqrtHanning[i] + 8192) >> 14;
    output[i] = Sat16(Shift64(y, shift) + core->outBuf[i]);
    const int64_t o = ((int64_t)fft[2 * (AECM_PART_LEN + i)] *
                       RuveDorAecm_kSqrtHanning[AECM_PART_LEN - i]) >> 14;
    // The tail is saved for the next block, and only after the line above has consumed the
    // previous tail.
    core->outBuf[i] = Sat16(Shift64(o, shift));
  }
  std::memcpy(core->xBuf, core->xBuf + AECM_PART_LEN, sizeof(int16_t) * AECM_PART_LEN);
  std::memcpy(core->dBufNoisy, core->dBufNoisy + AECM_PART_LEN, sizeof(int16_t) * AECM_PART_LEN);
  std::memcpy(core->dBufClean, core->dBufClean + AECM_PART_LEN, sizeof(int16_t) * AECM_PART_LEN);
}

// Sums far energy and the echo energy predicted by both channels. The per-bin estimate comes from
// the stored channel, never the adaptive one, and is in Q(12 + far Q). A gain of at most 32767
// times a magnitude of at most 65535 still fits int32_t.
void CalcLinearEnergiesC(AecmCore_t* core, const uint16_t* far, int32_t* echoEst,
                         uint32_t* farEnergy, uint32_t* adapt, uint32_t* stored) {
  uint32_t f = 0, a = 0, s = 0;
  for (int i = 0; i < AECM_PART_LEN1; ++i) {
    echoEst[i] = (int32_t)((uint32_t)(uint16_t)core->channelStored[i] * far[i]);
    f += far[i];
    a += (uint32_t)(uint16_t)core->channelAdapt16[i] * far[i];
    s += (uint32_t)echoEst[i];
  }
  *farEnergy = f;
  *adapt = a;
  *stored = s;
}

// Promotes the adaptive channel to the stored one and recomputes the echo estimate, so that the
// current block is already suppressed with the new channel.
void StoreAdaptiveChannelC(AecmCore_t* core, const uint16_t* far, int32_t* echoEst) {
  std::memcpy(core->channelStored, core->channelAdapt16, sizeof core->channelStored);
  for (int i = 0; i < AECM_PART_LEN1; ++i)
    echoEst[i] = (int32_t)((uint32_t)(uint16_t)core->channelStored[i] * far[i]);
}

// Falls back to the stored channel. The 32-bit copy is the same gain in Q28, 16 bits finer than
// the Q12 table, and must be reloaded too because adaptation continues from it.
void ResetAdaptiveChannelC(AecmCore_t* core) {
  std::memcpy(core->channelAdapt16, core->channelStored, sizeof core->channelAdapt16);
  for (int i = 0; i < AECM_PART_LEN1; ++i)
    core->channelAdapt32[i] = (int32_t)core->channelStored[i] * 65536;
}

// Runs once per process even when several threads initialise cores at the same time; afterwards
// the tables and pointers are only read.
void InstallPrimitives() {
  std::call_once(g_once, [] {
    FillTables();
    RuveDorAecm_WindowAndFFT = WindowAndFFTC;
    RuveDorAecm_InverseFFTAndWindow = InverseFFTAndWindowC;
    RuveDorAecm_CalcLinearEnergies = CalcLinearEnergiesC;
    RuveDorAecm_StoreAdaptiveChannel = StoreAdaptiveChannelC;
    RuveDorAecm_ResetAdaptiveChannel = ResetAdaptiveChannelC;
  });
}

// Spectrum of the 128-sample buffer; returns its Q domain.
int TimeToFrequencyDomain(const int16_t* time, ComplexInt16* freq, uint16_t* abs_out,
                          uint32_t* sum) {
  int16_t fft[4 * AECM_PART_LEN2];
  const int16_t peak = RuveDorSpl_MaxAbsValueW16(time, AECM_PART_LEN2);
  // Uses the headroom of the loudest sample to keep precision in quiet blocks. A peak of 1000
  // allows a shift of 5, giving 32000. The shift becomes the block's Q domain and varies from
  // block to block, so values from different blocks need aligning.
  const int scaling = RuveDorSpl_NormW16(peak);
  RuveDorAecm_WindowAndFFT(fft, time, freq, scaling);
  uint32_t total = 0;
  for (int i = 0; i < AECM_PART_LEN1; ++i) {
    const int re = freq[i].real, im = freq[i].imag;
    uint32_t mag;
    if (im == 0)
      mag = (uint32_t)std::abs(re);
    else if (re == 0)
      mag = (uint32_t)std::abs(im);
    else
      mag = SqrtFloor64((uint64_t)((int64_t)re * re + (int64_t)im * im));
    abs_out[i] = (uint16_t)(mag > 65535 ? 65535 : mag);
    total += abs_out[i];
  }
  *sum = total;
  return scaling;
}

// Smoother with separate rise and fall rates given as shifts; a larger shift is slower. From 1000,
// input 2000 with up 2 gives 1250, and input 600 with down 3 gives 950. A rise smaller than 2^up
// shifts to zero and leaves the value unchanged.
int16_t AsymFilt(int16_t filt, int16_t in, int up, int down) {
  // The two extremes mark a tracker that has no value yet, as set by InitCore, so the first input
  // is taken whole.
  if (filt == 32767 || filt == -32768) return in;
  int32_t f = filt;
  if (in > f)
    f += (in - f) >> up;
  else
    f -= (f - in) >> down;
  return Sat16(f);
}

// The result is a right shift applied to the channel step: 0 stops adaptation, 1 is fastest and 10
// slowest. Louder far-end blocks adapt faster because their echo is a better reference.
int16_t CalcStepSize(const AecmCore_t* core) {
  if (!core->currentVADValue) return 0;
  if (core->startupState == 0) return 1;
  if (core->farEnergyMin >= core->farEnergyMax) return 10;
  // The check above guarantees a non-zero range. With minimum 1500, maximum 3300 and level 2400, t
  // is 900 * 9 / 1800 = 4 and the shift is 5.
  const int32_t t = (core->farLogEnergy - core->farEnergyMin) * 9 / core->farEnergyMaxMin;
  const int32_t mu = 9 - t;
  return (int16_t)(mu < 1 ? 1 : mu);
}

// Decides which channel to trust. During start-up each active block stores the adaptive channel.
// Later, after 30 consecutive blocks at or above farEnergyMSE, both channels are compared by how
// far their predicted log energy lies from the near-end one.
void StoreOrReset(AecmCore_t* core, const uint16_t* far, int32_t* echoEst) {
  if (core->startupState == 0 && core->currentVADValue) {
    RuveDorAecm_StoreAdaptiveChannel(core, far, echoEst);
    return;
  }
  if (core->farLogEnergy < core->farEnergyMSE) {
    core->mseChannelCount = 0;
    return;
  }
  if (++core->mseChannelCount < kMseCountAt) return;
  int32_t mseStored = 0, mseAdapt = 0;
  for (int i = 0; i < kMinMseCount; ++i) {
    mseStored += std::abs(core->echoStoredLogEnergy[i] - core->nearLogEnergy[i]);
    mseAdapt += std::abs(core->echoAdaptLogEnergy[i] - core->nearLogEnergy[i]);
  }
  // The stored channel must win by more than 3/32 in two windows running before the adaptive one
  // is discarded. Sums of 2800 against 3200 qualify; 2900 against 3200 do not.
  if ((int64_t)mseStored * 32 < (int64_t)mseAdapt * 29 &&
      (int64_t)core->mseStoredOld * 32 < (int64_t)core->mseAdaptOld * 29) {
    RuveDorAecm_ResetAdaptiveChannel(core);
  } else if ((int64_t)mseStored * 29 > (int64_t)mseAdapt * 32 && mseAdapt < core->mseThreshold &&
             core->mseAdaptOld < core->mseThreshold) {
    RuveDorAecm_StoreAdaptiveChannel(core, far, echoEst);
    if (core->mseThreshold == INT32_MAX) {
      // The first store after initialisation has no limit to respect, so the limit is seeded from
      // the two latest errors.
      core->mseThreshold = mseAdapt + core->mseAdaptOld;
    } else {
      // Moves the limit about 0.8 of the way by which the error differs from 5/8 of it. Limit 8000
      // and error 4000 give a step of -801, hence 7199.
      const int64_t step =
          ((int64_t)(mseAdapt - core->mseThreshold * 5 / 8) * 205) >> 8;
      core->mseThreshold = Sat32(core->mseThreshold + step);
    }
  }
  core->mseChannelCount = 0;
  core->mseStoredOld = mseStored;
  core->mseAdaptOld = mseAdapt;
}

// Maps the gap between near-end level and predicted echo level to an over-suppression gain in Q8.
// A small gap means the near end is mostly echo, so the gain is high: gap 0 gives 3072, 100 gives
// 2304, 200 gives 1536, and 400 or more gives 256.
int16_t SuppressionTarget(const AecmCore_t* core) {
  if (!core->currentVADValue) return 0;
  const int dE = std::abs(core->nearLogEnergy[0] - core->echoStoredLogEnergy[0]);
  if (dE < 200)
    return (int16_t)(core->supGainErrParamA - (core->supGainErrParamDiffAB * dE + 100) / 200);
  if (dE < 400)
    return (int16_t)(core->supGainErrParamD + (core->supGainErrParamDiffBD * (400 - dE) + 100) / 200);
  return core->supGainErrParamD;
}

// Tracks a noise floor per bin and adds random-phase noise where the suppressor removed signal.
// The floor falls quickly and rises slowly, so speech barely lifts it.
void ComfortNoise(AecmCore_t* core, const uint16_t* dfa, ComplexInt16* out, const int16_t* gain) {
  // The first 100 blocks use a faster fall so that the initial guess settles early.
  const int shift = core->noiseEstCtr < 100 ? 6 : 9;
  if (core->noiseEstCtr < 100) core->noiseEstCtr++;
  const int q = core->dfaCleanQDomain;
  int16_t noise[AECM_PART_LEN1];
  for (int i = 0; i < AECM_PART_LEN1; ++i) {
    // The floor is kept in Q15 whatever the block's own scaling, which makes it comparable between
    // blocks.
    const int64_t value = (int64_t)dfa[i] << (15 - q);
    int64_t est = core->noiseEst[i];
    if (value < est) {
      core->noiseEstTooLowCtr[i] = 0;
      // Below this value the shifted difference could be zero and the floor would stick, so it
      // drops by one on every fifth such block instead.
      if (est < (1 << shift)) {
        if (++core->noiseEstTooHighCtr[i] >= 5) {
          est -= 1;
          core->noiseEstTooHighCtr[i] = 0;
        }
      } else {
        est -= (est - value) >> shift;
      }
    } else {
      core->noiseEstTooHighCtr[i] = 0;
      // Both larger ranges grow by 1/2048 per block. Under 2048 that growth would round to
      // nothing, so small floors take a bigger step on every fifth block: 1024 rises by 3.
      if (est >= (1 << 19)) {
        est = (est >> 11) * 2049;
      } else if (est >= (1 << 11)) {
        est = (est * 2049) >> 11;
      } else if (++core->noiseEstTooLowCtr[i] >= 5) {
        est += (est >> 9) + 1;
        core->noiseEstTooLowCtr[i] = 0;
      }
    }
    int64_t n = est >> (15 - q);
    if (n > 32767) {
      n = 32767;
      est = (int64_t)32767 << (15 - q);
    }
    core->noiseEst[i] = (int32_t)est;
    // Noise is weighted by the removed share: a bin at gain 16384 gets none, a fully muted bin
    // gets the whole floor.
    noise[i] = (int16_t)((n * (16384 - gain[i])) >> 14);
  }
  int16_t rnd[AECM_PART_LEN];
  RuveDorSpl_RandUArray(rnd, AECM_PART_LEN, &core->seed);
  for (int i = 1; i < AECM_PART_LEN1; ++i) {
    // Maps a random value from 0 to 32767 to a table index from 0 to 358.
    const int k = (359 * rnd[i - 1]) >> 15;
    const int32_t re = (noise[i] * g_tables.cos[k]) >> 13;
    const int32_t im = (-noise[i] * g_tables.sin[k]) >> 13;
    out[i].real = Sat16(out[i].real + re);
    // The last bin must stay real for the output to be real; bin 0 gets no noise at all.
    out[i].imag = Sat16(out[i].imag + (i == AECM_PART_LEN ? 0 : im));
  }
}

}  // namespace

extern "C" {

// Allocates a core that still needs InitCore before use. The zeroed memory lets FreeCore release a
// partly built core, and *out stays null on every failure after the first check.
int RuveDorAecm_CreateCore(AecmCore_t** out) {
  if (out == nullptr) return -1;
  *out = nullptr;
  auto* core = static_cast<AecmCore_t*>(std::calloc(1, sizeof(AecmCore_t)));
  if (core == nullptr) return -1;
  void** bufs[] = {&core->farFrameBuf, &core->nearNoisyFrameBuf, &core->nearCleanFrameBuf,
                   &core->outFrameBuf};
  for (void** b : bufs) {
    if (RuveDor_CreateBuffer(b, 144, sizeof(int16_t)) != 0) {
      RuveDorAecm_FreeCore(core);
      return -1;
    }
  }
  if (RuveDor_CreateDelayEstimator(&core->delay_estimator, AECM_PART_LEN1, AECM_MAX_DELAY, 0) != 0) {
    RuveDorAecm_FreeCore(core);
    return -1;
  }
  *out = core;
  return 0;
}

int RuveDorAecm_FreeCore(AecmCore_t* core) {
  if (core == nullptr) return -1;
  void* bufs[] = {core->farFrameBuf, core->nearNoisyFrameBuf, core->nearCleanFrameBuf,
                  core->outFrameBuf};
  for (void* b : bufs)
    if (b != nullptr) RuveDor_FreeBuffer(b);
  if (core->delay_estimator != nullptr) RuveDor_FreeDelayEstimator(core->delay_estimator);
  std::free(core);
  return 0;
}

// Loads 65 gains in Q12 into both channels, so they start identical. The equal old errors keep the
// first comparison window from triggering a reset, and the INT32_MAX limit lets the first store
// pass on its error ratio alone.
void RuveDorAecm_InitEchoPathCore(AecmCore_t* core, const int16_t* echo_path) {
  std::memcpy(core->channelStored, echo_path, sizeof core->channelStored);
  std::memcpy(core->channelAdapt16, echo_path, sizeof core->channelAdapt16);
  for (int i = 0; i < AECM_PART_LEN1; ++i) core->channelAdapt32[i] = (int32_t)echo_path[i] * 65536;
  core->mseAdaptOld = 1000;
  core->mseStoredOld = 1000;
  core->mseThreshold = INT32_MAX;
  core->mseChannelCount = 0;
}

// Also restarts a used core. It overwrites fixedDelay, cngMode and nlpFlag, so a caller's own
// settings must be applied afterwards.
int RuveDorAecm_InitCore(AecmCore_t* core, int samplingFreq) {
  if (core == nullptr || (samplingFreq != 8000 && samplingFreq != 16000)) return -1;
  InstallPrimitives();
  core->mult = samplingFreq / 8000;
  void* bufs[] = {core->farFrameBuf, core->nearNoisyFrameBuf, core->nearCleanFrameBuf,
                  core->outFrameBuf};
  for (void* b : bufs)
    if (RuveDor_InitBuffer(b) != 0) return -1;
  if (RuveDor_InitDelayEstimator(core->delay_estimator) != 0) return -1;
  core->seed = 666;
  core->totCount = 0;
  core->startupState = 0;
  std::memset(core->xBuf, 0, sizeof core->xBuf);
  std::memset(core->dBufNoisy, 0, sizeof core->dBufNoisy);
  std::memset(core->dBufClean, 0, sizeof core->dBufClean);
  std::memset(core->outBuf, 0, sizeof core->outBuf);
  std::memset(core->farHistory, 0, sizeof core->farHistory);
  std::memset(core->farQDomains, 0, sizeof core->farQDomains);
  core->farHistoryPos = AECM_MAX_DELAY;
  // A negative value means the estimated delay is used.
  core->fixedDelay = -1;
  core->dfaCleanQDomain = core->dfaCleanQDomainOld = 0;
  core->dfaNoisyQDomain = core->dfaNoisyQDomainOld = 0;
  std::memset(core->nearLogEnergy, 0, sizeof core->nearLogEnergy);
  core->farLogEnergy = 0;
  std::memset(core->echoAdaptLogEnergy, 0, sizeof core->echoAdaptLogEnergy);
  std::memset(core->echoStoredLogEnergy, 0, sizeof core->echoStoredLogEnergy);
  RuveDorAecm_InitEchoPathCore(core, samplingFreq == 8000 ? kChannelStored8kHz : kChannelStored16kHz);
  std::memset(core->echoFilt, 0, sizeof core->echoFilt);
  std::memset(core->nearFilt, 0, sizeof core->nearFilt);
  // Both extremes are the "no value yet" markers of AsymFilt.
  core->farEnergyMin = 32767;
  core->farEnergyMax = -32768;
  core->farEnergyMaxMin = 0;
  core->farEnergyVAD = kFarEnergyMin;
  core->farEnergyMSE = 0;
  core->currentVADValue = 0;
  core->vadUpdateCount = 0;
  core->firstVAD = 1;
  core->supGain = core->supGainOld = 256;
  // The two slopes must meet at gap 200: 3072 - 1536 and 256 + 1280 are both 1536. Change one
  // value and the others must follow, or the gain jumps there.
  core->supGainErrParamA = 3072;
  core->supGainErrParamD = 256;
  core->supGainErrParamDiffAB = 1536;
  core->supGainErrParamDiffBD = 1280;
  // The initial floor slopes down from 65 squared at bin 0 to 34 squared from bin 31 on.
  for (int i = 0; i < AECM_PART_LEN1; ++i) {
    const int b = i < 31 ? 65 - i : 34;
    core->noiseEst[i] = b * b * 256;
    core->noiseEstTooLowCtr[i] = core->noiseEstTooHighCtr[i] = 0;
  }
  core->noiseEstCtr = 0;
  core->cngMode = 1;
  core->nlpFlag = 1;
  return 0;
}

// Pushes this block's log energies to the front of the histories, then updates the far-end
// thresholds and the activity flag. It must run before the step size, channel update and
// suppression gain, which all read these results.
void RuveDorAecm_CalcEnergies(AecmCore_t* core, const uint16_t* far, int16_t far_q,
                              uint32_t nearEner, int32_t* echoEst) {
  std::memmove(core->nearLogEnergy + 1, core->nearLogEnergy, sizeof(int16_t) * (AECM_MAX_LOG_LEN - 1));
  core->nearLogEnergy[0] = LogOfEnergyQ8(nearEner, core->dfaNoisyQDomain);
  uint32_t farEnergy = 0, adapt = 0, stored = 0;
  RuveDorAecm_CalcLinearEnergies(core, far, echoEst, &farEnergy, &adapt, &stored);
  std::memmove(core->echoAdaptLogEnergy + 1, core->echoAdaptLogEnergy,
               sizeof(int16_t) * (AECM_MAX_LOG_LEN - 1));
  std::memmove(core->echoStoredLogEnergy + 1, core->echoStoredLogEnergy,
               sizeof(int16_t) * (AECM_MAX_LOG_LEN - 1));
  core->farLogEnergy = LogOfEnergyQ8(farEnergy, far_q);
  core->echoAdaptLogEnergy[0] = LogOfEnergyQ8(adapt, 12 + far_q);
  core->echoStoredLogEnergy[0] = LogOfEnergyQ8(stored, 12 + far_q);

  if (core->farLogEnergy > kFarEnergyMin) {
    const bool start = core->startupState == 0;
    // The minimum falls fast and rises slowly and the maximum does the reverse, so together they
    // bracket the far-end level; start-up uses quicker rates.
    core->farEnergyMin = AsymFilt(core->farEnergyMin, core->farLogEnergy, start ? 8 : 11, start ? 2 : 3);
    core->farEnergyMax = AsymFilt(core->farEnergyMax, core->farLogEnergy, start ? 2 : 4, 11);
    core->farEnergyMaxMin = Sat16(core->farEnergyMax - core->farEnergyMin);
    const int over = 2560 - core->farEnergyMin;
    // The margin above the minimum widens for quiet far ends: a minimum of 1500 gives 230 + 476 =
    // 706, while 2560 or more gives 230.
    const int16_t region = (int16_t)(230 + (((over > 0 ? over : 0) * 230) >> 9));
    if (start || core->vadUpdateCount > 1024) {
      core->farEnergyVAD = Sat16(core->farEnergyMin + region);
    } else if (core->farEnergyVAD > core->farLogEnergy) {
      core->farEnergyVAD =
          Sat16(core->farEnergyVAD + ((core->farLogEnergy + region - core->farEnergyVAD) >> 6));
      core->vadUpdateCount = 0;
    } else {
      core->vadUpdateCount = Sat16(core->vadUpdateCount + 1);
    }
    // Channel comparison demands one doubling more energy than activity detection.
    core->farEnergyMSE = Sat16(core->farEnergyVAD + (1 << 8));
  }

  // A level above the threshold with too small a range after start-up matches neither branch, and
  // the flag then keeps its previous value.
  if (core->farLogEnergy <= core->farEnergyVAD) {
    core->currentVADValue = 0;
  } else if (core->startupState == 0 || core->farEnergyMaxMin > kFarEnergyDiff) {
    core->currentVADValue = 1;
  }
  if (core->currentVADValue && core->firstVAD) {
    core->firstVAD = 0;
    // An echo estimate above the whole near-end level means the initial channel is too strong. The
    // gains are cut to an eighth, the log level drops by the matching three doublings, and
    // firstVAD stays set so the next active block checks again.
    if (core->echoAdaptLogEnergy[0] > core->nearLogEnergy[0]) {
      for (int i = 0; i < AECM_PART_LEN1; ++i) core->channelAdapt16[i] >>= 3;
      core->echoAdaptLogEnergy[0] -= (3 << 8);
      core->firstVAD = 1;
    }
  }
}

// Normalised gradient step per bin towards the gain that would explain the near-end magnitude. It
// touches only the adaptive channel; StoreOrReset decides whether the result is used.
void RuveDorAecm_UpdateChannel(AecmCore_t* core, const uint16_t* far, int16_t far_q,
                               const uint16_t* dfa, int16_t mu, int32_t* echoEst) {
  (void)echoEst;
  if (mu == 0) return;
  for (int i = 0; i < AECM_PART_LEN1; ++i) {
    if (far[i] <= (kChannelVad << far_q)) continue;
    // Error in the channel-times-far domain, Q(28 + far_q).
    const int64_t nearAligned = Shift64(dfa[i], 28 + far_q - core->dfaNoisyQDomain);
    const int64_t estimate = (int64_t)core->channelAdapt32[i] * far[i];
    const int64_t err = nearAligned - estimate;
    if (err == 0) continue;
    // Normalised by the far magnitude and the bin index, Q28.
    int64_t step = err / ((int64_t)far[i] * (i + 1));
    // With true gain 1.0, current gain 0.5 and mu 1, bin 0 moves to 0.75 but bin 4 only to 0.55,
    // as higher bins are divided by i + 1.
    step = Shift64(step, -mu);
    int32_t ch = Sat32((int64_t)core->channelAdapt32[i] + step);
    // The channel is a ratio of magnitudes and is later read as unsigned, so it may not go
    // negative.
    if (ch < 0) ch = 0;
    core->channelAdapt32[i] = ch;
    core->channelAdapt16[i] = (int16_t)(ch >> 16);
  }
}

// Processes one 64-sample block: transforms, delay alignment, channel adaptation, gain
// computation, comfort noise and synthesis. nearendClean may be null; the noisy signal is then the
// one suppressed. Returns -1 if delay estimation fails, leaving output unwritten.
int RuveDorAecm_ProcessBlock(AecmCore_t* core, const int16_t* farend, const int16_t* nearendNoisy,
                             const int16_t* nearendClean, int16_t* output) {
  // State 0 covers the first 512 blocks, state 1 the next 512, and state 2 everything after.
  if (core->startupState < 2)
    core->startupState = (int16_t)((core->totCount >= 512) + (core->totCount >= 1024));

  std::memcpy(core->xBuf + AECM_PART_LEN, farend, sizeof(int16_t) * AECM_PART_LEN);
  std::memcpy(core->dBufNoisy + AECM_PART_LEN, nearendNoisy, sizeof(int16_t) * AECM_PART_LEN);
  if (nearendClean != nullptr)
    std::memcpy(core->dBufClean + AECM_PART_LEN, nearendClean, sizeof(int16_t) * AECM_PART_LEN);

  ComplexInt16 freq[AECM_PART_LEN1];
  uint16_t xfa[AECM_PART_LEN1], dfaNoisy[AECM_PART_LEN1], dfaClean[AECM_PART_LEN1];
  uint32_t xfaSum = 0, dfaNoisySum = 0, dfaCleanSum = 0;
  // freq is overwritten by each transform, so the signal to be suppressed must be transformed
  // last; the far end needs only its magnitudes.
  const int far_q = TimeToFrequencyDomain(core->xBuf, freq, xfa, &xfaSum);
  core->dfaNoisyQDomainOld = core->dfaNoisyQDomain;
  core->dfaNoisyQDomain = (int16_t)TimeToFrequencyDomain(core->dBufNoisy, freq, dfaNoisy, &dfaNoisySum);
  core->dfaCleanQDomainOld = core->dfaCleanQDomain;
  const uint16_t* dfaCleanPtr;
  if (nearendClean == nullptr) {
    dfaCleanPtr = dfaNoisy;
    core->dfaCleanQDomain = core->dfaNoisyQDomain;
  } else {
    core->dfaCleanQDomain = (int16_t)TimeToFrequencyDomain(core->dBufClean, freq, dfaClean, &dfaCleanSum);
    dfaCleanPtr = dfaClean;
  }
  // freq now holds the clean spectrum (the noisy one when there is no clean input).

  core->farHistoryPos = (core->farHistoryPos + 1) % AECM_MAX_DELAY;
  std::memcpy(&core->farHistory[core->farHistoryPos * AECM_PART_LEN1], xfa, sizeof xfa);
  // Each history slot keeps its own Q domain because scaling differs per block.
  core->farQDomains[core->farHistoryPos] = far_q;
  int delay = RuveDor_DelayEstimatorProcessFix(core->delay_estimator, xfa, dfaNoisy, AECM_PART_LEN1,
                                               far_q, core->dfaNoisyQDomain);
  if (delay == -1) return -1;
  // -2 means there is no estimate yet, so the newest far-end block is used.
  if (delay == -2) delay = 0;
  if (core->fixedDelay >= 0) delay = core->fixedDelay;
  // The second modulo handles a negative difference: position 2 with delay 5 yields AECM_MAX_DELAY
  // - 3.
  const int pos = ((core->farHistoryPos - delay) % AECM_MAX_DELAY + AECM_MAX_DELAY) % AECM_MAX_DELAY;
  const uint16_t* farAligned = &core->farHistory[pos * AECM_PART_LEN1];
  const int16_t farAlignedQ = (int16_t)core->farQDomains[pos];

  int32_t echoEst[AECM_PART_LEN1];
  RuveDorAecm_CalcEnergies(core, farAligned, farAlignedQ, dfaNoisySum, echoEst);
  const int16_t mu = CalcStepSize(core);
  core->totCount++;
  // Adaptation comes first so that a store in the next call copies the freshly updated channel.
  RuveDorAecm_UpdateChannel(core, farAligned, farAlignedQ, dfaNoisy, mu, echoEst);
  StoreOrReset(core, farAligned, echoEst);

  const int16_t target = SuppressionTarget(core);
  // Taking the larger of the new and previous targets holds a peak for one more block. The gain
  // then moves a sixteenth of the way: from 256 towards 3072 it becomes 432.
  const int16_t towards = target > core->supGainOld ? target : core->supGainOld;
  core->supGainOld = target;
  core->supGain = Sat16(core->supGain + ((towards - core->supGain) >> 4));

  // Wiener gains, Q14.
  int16_t gains[AECM_PART_LEN1];
  int numPos = 0;
  const int cleanQ = core->dfaCleanQDomain;
  for (int i = 0; i < AECM_PART_LEN1; ++i) {
    core->echoFilt[i] = Sat32(core->echoFilt[i] + (((int64_t)echoEst[i] - core->echoFilt[i]) * 50 >> 8));
    // echoFilt is Q(12 + far_q), the gain Q8: bring the product to the clean domain.
    const int64_t gained = Shift64((int64_t)core->echoFilt[i] * core->supGain, cleanQ - 20 - farAlignedQ);
    // Brings the smoothed near-end magnitude from the previous block's scaling to the current one
    // before the two are mixed.
    int64_t nf = Shift64(core->nearFilt[i], cleanQ - core->dfaCleanQDomainOld);
    if (nf > 32767) nf = 32767;
    nf += ((int64_t)dfaCleanPtr[i] - nf) >> 4;
    core->nearFilt[i] = Sat16(nf);
    int32_t g;
    if (gained == 0) {
      g = 16384;
    } else if (core->nearFilt[i] == 0) {
      g = 0;
    } else {
      // The gain is one minus the echo-to-near ratio, with rounding. An echo of 300 against 1200
      // gives ratio 4096 and gain 12288, or 0.75; an echo larger than the near end gives 0.
      const int64_t ratio = (gained * 16384 + core->nearFilt[i] / 2) / core->nearFilt[i];
      g = ratio > 16384 ? 0 : ratio < 0 ? 16384 : (int32_t)(16384 - ratio);
    }
    if (g > 0) ++numPos;
    gains[i] = (int16_t)g;
  }
  if (core->mult == 2) {
    // Squaring deepens suppression at 16 kHz: 12288 becomes 9216. Bins from 24 up are then capped
    // at the mean of bins 4 to 24, so the upper band cannot stay open while the speech band is
    // suppressed.
    for (int i = 0; i < AECM_PART_LEN1; ++i) gains[i] = (int16_t)((gains[i] * gains[i]) >> 14);
    int32_t avg = 0;
    for (int i = 4; i <= 24; ++i) avg += gains[i];
    avg /= 21;
    for (int i = 24; i < AECM_PART_LEN1; ++i)
      if (gains[i] > avg) gains[i] = (int16_t)avg;
  }
  ComplexInt16 efw[AECM_PART_LEN1];
  for (int i = 0; i < AECM_PART_LEN1; ++i) {
    if (gains[i] > 16384) gains[i] = 16384;
    // Gains up to about 0.2 are muted, and the whole block is muted when fewer than three bins had
    // a positive gain. Comfort noise sees these final gains and fills the muted bins.
    if (gains[i] <= 3276 || numPos < 3) gains[i] = 0;
    efw[i].real = (int16_t)(((int32_t)freq[i].real * gains[i] + 8192) >> 14);
    efw[i].imag = (int16_t)(((int32_t)freq[i].imag * gains[i] + 8192) >> 14);
  }
  if (core->cngMode) ComfortNoise(core, dfaCleanPtr, efw, gains);

  int16_t fft[4 * AECM_PART_LEN2];
  RuveDorAecm_InverseFFTAndWindow(core, fft, efw, output, nearendClean);
  return 0;
}

// Adapts frames to 64-sample blocks; leftover samples wait for the next call. The loop counts only
// far-end samples, so a stream must pass nearendClean on each call or on none to keep the buffers
// in step.
int RuveDorAecm_ProcessFrame(AecmCore_t* core, const int16_t* farend, const int16_t* nearendNoisy,
                             const int16_t* nearendClean, int16_t* out) {
  RuveDor_WriteBuffer(core->farFrameBuf, farend, AECM_FRAME_LEN);
  RuveDor_WriteBuffer(core->nearNoisyFrameBuf, nearendNoisy, AECM_FRAME_LEN);
  if (nearendClean != nullptr) RuveDor_WriteBuffer(core->nearCleanFrameBuf, nearendClean, AECM_FRAME_LEN);
  while (RuveDor_available_read(core->farFrameBuf) >= AECM_PART_LEN) {
    int16_t f[AECM_PART_LEN], n[AECM_PART_LEN], c[AECM_PART_LEN], o[AECM_PART_LEN];
    void* p = nullptr;
    RuveDor_ReadBuffer(core->farFrameBuf, &p, f, AECM_PART_LEN);
    std::memcpy(f, p, sizeof f);
    RuveDor_ReadBuffer(core->nearNoisyFrameBuf, &p, n, AECM_PART_LEN);
    std::memcpy(n, p, sizeof n);
    const int16_t* cp = nullptr;
    if (nearendClean != nullptr) {
      RuveDor_ReadBuffer(core->nearCleanFrameBuf, &p, c, AECM_PART_LEN);
      std::memcpy(c, p, sizeof c);
      cp = c;
    }
    if (RuveDorAecm_ProcessBlock(core, f, n, cp, o) != 0) return -1;
    RuveDor_WriteBuffer(core->outFrameBuf, o, AECM_PART_LEN);
  }
  const int avail = (int)RuveDor_available_read(core->outFrameBuf);
  // When the finished blocks do not yet fill a frame, the read position moves back by the
  // shortfall, so the frame begins with older buffer content and the output is delayed by that
  // amount.
  if (avail < AECM_FRAME_LEN) RuveDor_MoveReadPtr(core->outFrameBuf, avail - AECM_FRAME_LEN);
  void* p = nullptr;
  int16_t tmp[AECM_FRAME_LEN];
  RuveDor_ReadBuffer(core->outFrameBuf, &p, tmp, AECM_FRAME_LEN);
  std::memcpy(out, p, sizeof tmp);
  return 0;
}

}  // extern "C"
}  // namespace ruvedor
