// Voice activity detector: rate reduction, band features, the two-Gaussian
// noise and speech models with their update, and the hang-over logic.
#include "modules/audio_processing/vad/vad_core.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "modules/signal_processing/include/signal_processing_library.h"

namespace ruvedor {
namespace {

// Model tables, index channel + 6 k.
constexpr int16_t kNoiseMeansInit[kTableSize] = {6738, 4892, 7065, 6715, 6771, 3369,
                                                 7646, 3863, 7820, 7266, 5020, 4362};
constexpr int16_t kSpeechMeansInit[kTableSize] = {8306, 10085, 10078, 11823, 11843, 6309,
                                                  9473, 9571,  10879, 7581,  8180,  7483};
constexpr int16_t kNoiseStdsInit[kTableSize] = {378, 1064, 493, 582, 688, 593,
                                                474, 697,  475, 688, 421, 455};
constexpr int16_t kSpeechStdsInit[kTableSize] = {555, 505, 567, 524, 585,  1231,
                                                 509, 828, 492, 1540, 1079, 850};
// For each channel the two weights add up to 128, here and in the speech table, so a weighted sum
// of means shifted right by 7 is their average.
constexpr int16_t kNoiseDataWeights[kTableSize] = {34, 62, 72, 66, 53, 25,
                                                   94, 66, 56, 62, 75, 103};
constexpr int16_t kSpeechDataWeights[kTableSize] = {48, 82, 45, 87, 50, 47,
                                                    80, 46, 83, 41, 78, 81};
constexpr int16_t kSpectrumWeight[kNumChannels] = {6, 8, 10, 12, 14, 16};
constexpr int16_t kMinimumMean[kNumGaussians] = {640, 768};
constexpr int16_t kMinimumDifference[kNumChannels] = {544, 544, 576, 576, 576, 576};
constexpr int16_t kMaximumSpeech[kNumChannels] = {11392, 11392, 11520, 11520, 11520, 11520};
constexpr int16_t kMaximumNoise[kNumChannels] = {9216, 9088, 8960, 8832, 8704, 8576};
constexpr int16_t kOffsetVector[kNumChannels] = {368, 368, 272, 176, 176, 176};

// Mode tables, columns for 10, 20 and 30 ms.
constexpr int16_t kOverHangMax1[4][3] = {{8, 4, 3}, {8, 4, 3}, {6, 3, 2}, {6, 3, 2}};
constexpr int16_t kOverHangMax2[4][3] = {{14, 7, 5}, {14, 7, 5}, {9, 5, 3}, {9, 5, 3}};
constexpr int16_t kLocalThreshold[4][3] = {{24, 21, 24}, {37, 32, 37}, {82, 78, 82}, {94, 94, 94}};
constexpr int16_t kGlobalThreshold[4][3] = {
    {57, 48, 57}, {100, 80, 100}, {285, 260, 285}, {1100, 1050, 1100}};

constexpr int16_t kMinStd = 384;
constexpr int kMaxSpeechFrames = 6;
constexpr int16_t kNoiseUpdateConst = 655;
constexpr int16_t kSpeechUpdateConst = 6554;
constexpr int32_t kBackEtaQ16 = 19712;
constexpr int16_t kMaxSpeechStart = 12800;

// Multiplies modulo 2^32; the unsigned detour avoids undefined signed overflow.
inline int32_t Mul32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }

// ---- Filter bank ----

void AllPassFilter(const int16_t* in, int count, int16_t c, int16_t* state, int16_t* out) {
  // 32-bit wrapping arithmetic, as the filter is defined.
  uint32_t s = (uint32_t)(int32_t)(*state) << 16;
  // The input pointer advances by two, so one call filters every other sample and the output has
  // half the rate.
  for (int i = 0; i < count; ++i, in += 2) {
    // c * x shifted down by 16 is half of a Q15 product, so the branch has gain one half. The
    // state carries the previous input and output into the next sample.
    const int32_t t = (int32_t)(s + (uint32_t)(c * *in));
    const int16_t y = (int16_t)(t >> 16);
    out[i] = y;
    s = ((uint32_t)(int32_t)*in * 16384u - (uint32_t)(y * c)) * 2u;
  }
  *state = (int16_t)((int32_t)s >> 16);
}

// Splits a signal into two half-rate bands: even and odd samples pass through different all-pass
// branches, whose sum is the low band and difference the high band. A steady 1000 settles near 500
// in each branch, giving about 1000 low and 0 high. The outputs must not overlap the input,
// because `high` is filled before the odd samples are read.
void SplitFilter(const int16_t* in, int length, int16_t* upper, int16_t* lower, int16_t* high,
                 int16_t* low) {
  const int half = length / 2;
  AllPassFilter(in, half, 20972, upper, high);
  AllPassFilter(in + 1, half, 5571, lower, low);
  for (int i = 0; i < half; ++i) {
    // Saved because high[i] is overwritten before low[i] has used it.
    const int16_t h = high[i];
    high[i] = (int16_t)(h - low[i]);
    low[i] = (int16_t)(low[i] + h);
  }
}

// Second-order filter in Q14. state holds the last two inputs, then the last two outputs, newest
// first. As 2 * 6631 equals 13262, a constant input cancels out. Each older entry is copied before
// the newer one is replaced.
void VadHighPassFilter(const int16_t* in, int length, int16_t* state, int16_t* out) {
  for (int i = 0; i < length; ++i) {
    int32_t acc = 6631 * (in[i] + state[1]) - 13262 * state[0];
    state[1] = state[0];
    state[0] = in[i];
    acc += 7756 * state[2] - 5620 * state[3];
    state[3] = state[2];
    state[2] = (int16_t)(acc >> 14);
    out[i] = state[2];
  }
}

// Turns the energy of one band into a logarithmic feature plus its offset, and adds to the frame's
// running energy in `total`. Doubling the energy adds about 48 (24660 / 512) to the feature.
void LogOfEnergy(const int16_t* signal, int length, int16_t offset, int16_t* total,
                 int16_t* feature) {
  int r = 0;
  uint32_t energy = (uint32_t)RuveDorSpl_Energy(signal, length, &r);
  // Zero has no logarithm, so a silent band yields the bare offset and leaves the total alone.
  if (energy == 0) {
    *feature = offset;
    return;
  }
  // Normalises the energy so that its top bit is bit 14, with q keeping the power of two taken
  // out. For 65536 and r = 0, z is 15, q is 2 and e is 16384.
  const int z = RuveDorSpl_NormU32(energy);
  const int q = r + 17 - z;
  if (z > 17)
    energy <<= (z - 17);
  else
    energy >>= (17 - z);
  const int32_t e = (int32_t)energy;
  // 14336 is 14 in Q10 and the ten bits below the top bit serve as a linear fraction. An energy of
  // 65536 gives 674 + 96 = 770.
  const int32_t log2 = 14336 + ((e >> 4) & 1023);  // Q10
  int16_t f = (int16_t)(((log2 * 24660) >> 19) + ((q * 24660) >> 9));
  // Rounding can push very small energies below zero: energy 1 gives 674 - 675 = -1.
  if (f < 0) f = 0;
  *feature = (int16_t)(f + offset);
  // The total only serves the comparison with kMinEnergy, so adding stops once it is above. A band
  // with q >= 0 lifts it over the limit at once; a weaker one adds its energy, which e >> -q
  // restores.
  if (*total <= kMinEnergy) {
    if (q >= 0)
      *total = (int16_t)(*total + kMinEnergy + 1);
    else
      *total = (int16_t)(*total + (e >> -q));
  }
}

// ---- Models ----

int32_t WeightedSum(const int16_t* means, int channel, const int16_t* weights) {
  int32_t sum = 0;
  for (int k = 0; k < kNumGaussians; ++k)
    sum += means[channel + k * kNumChannels] * weights[channel + k * kNumChannels];
  return sum;
}

// Decides speech or noise for one 8 kHz frame and then adapts the models with that decision. Each
// channel's feature is scored against two noise and two speech Gaussians; one strong channel or
// the weighted sum over all channels can raise the flag. Returns 1 for speech, 0 for none, and
// remaining hang-over + 2 while the hang-over runs. Model tables use index c + 6 k, the local
// delta and share arrays 2 c + k.
int16_t GmmProbability(VadInstT_* self, const int16_t* features, int16_t total, int length) {
  const int column = length == 80 ? 0 : (length == 160 ? 1 : 2);
  const int16_t overhead1 = self->over_hang_max_1[column];
  const int16_t overhead2 = self->over_hang_max_2[column];
  const int16_t individual = self->individual[column];
  const int16_t total_test = self->total[column];

  int16_t vadflag = 0;
  // Frames at or below kMinEnergy leave models, minima and frame_counter untouched; they count as
  // non-speech but still use up hang-over.
  if (total > kMinEnergy) {
    int16_t delta_n[kTableSize], delta_s[kTableSize];
    int16_t noise_share[kTableSize] = {}, speech_share[kTableSize] = {};
    int32_t sum_llr = 0;
    for (int c = 0; c < kNumChannels; ++c) {
      int32_t h0 = 0, h1 = 0, noise_p[kNumGaussians], speech_p[kNumGaussians];
      for (int k = 0; k < kNumGaussians; ++k) {
        const int g = c + k * kNumChannels;
        const int gi = 2 * c + k;
        noise_p[k] = kNoiseDataWeights[g] * RuveDorVad_GaussianProbability(
                                                features[c], self->noise_means[g],
                                                self->noise_stds[g], &delta_n[gi]);
        h0 += noise_p[k];
        speech_p[k] = kSpeechDataWeights[g] * RuveDorVad_GaussianProbability(
                                                  features[c], self->speech_means[g],
                                                  self->speech_stds[g], &delta_s[gi]);
        h1 += speech_p[k];
      }
      // The difference of the normalisation shifts approximates log2(h1 / h0) in whole steps: h0 =
      // 2^20 and h1 = 2^23 give 10 - 7 = 3. A zero probability counts as shift 31.
      const int s0 = h0 >= 1 ? RuveDorSpl_NormW32(h0) : 31;
      const int s1 = h1 >= 1 ? RuveDorSpl_NormW32(h1) : 31;
      const int llr = s0 - s1;
      sum_llr += llr * kSpectrumWeight[c];
      // In mode 0 with 10 ms frames the limit is 24, so a ratio of 7 (28) decides alone and 6 does
      // not.
      if (llr * 4 > individual) vadflag = 1;

      const int16_t a0 = (int16_t)(h0 >> 12);
      if (a0 > 0) {
        // Share of the first Gaussian in the channel's probability, in Q14; the second takes the
        // rest up to 16384.
        noise_share[2 * c] = (int16_t)RuveDorSpl_DivW32W16(
            (int32_t)(((uint32_t)noise_p[0] << 2) & 0xFFFFC000u), a0);
        noise_share[2 * c + 1] = (int16_t)(16384 - noise_share[2 * c]);
      } else {
        // If the noise model hardly explains the feature, the first Gaussian takes the full share.
        // The speech side leaves both shares at 0 in that case, so its update steps come out as
        // zero.
        noise_share[2 * c] = 16384;
      }
      const int16_t a1 = (int16_t)(h1 >> 12);
      if (a1 > 0) {
        speech_share[2 * c] = (int16_t)RuveDorSpl_DivW32W16(
            (int32_t)(((uint32_t)speech_p[0] << 2) & 0xFFFFC000u), a1);
        speech_share[2 * c + 1] = (int16_t)(16384 - speech_share[2 * c]);
      }
    }
    // The channel weights add up to 66, so in mode 0 at 10 ms a ratio of 1 in every channel
    // already reaches the limit of 57.
    if (sum_llr >= total_test) vadflag = 1;

    // The cap for the speech means carries over between channels: channel 0 starts from 12800,
    // each later one uses the limit of the channel before it.
    int16_t max_speech = kMaxSpeechStart;
    for (int c = 0; c < kNumChannels; ++c) {
      const int16_t minimum = RuveDorVad_FindMinimum(self, features[c], c);
      const int32_t noise_global = WeightedSum(self->noise_means, c, kNoiseDataWeights);
      // Distance in Q8 from the noise average to the tracked minimum, scaled by 19712 / 65536. An
      // average of 4700 against a minimum of 600 (4800 in Q7) gives 200, so the means move up by
      // 60.
      const int32_t delt = (int16_t)((minimum << 4) - (noise_global >> 6)) * kBackEtaQ16;

      for (int k = 0; k < kNumGaussians; ++k) {
        const int g = c + k * kNumChannels;
        const int gi = 2 * c + k;
        const int16_t nm = self->noise_means[g];
        const int16_t sm = self->speech_means[g];
        int16_t nsd = self->noise_stds[g];
        int16_t ssd = self->speech_stds[g];

        int32_t noise_mean = nm;
        // The noise mean learns from the feature only in frames judged noise, but the pull toward
        // the minimum below acts in speech frames too, so a rising noise floor is still followed.
        if (!vadflag) {
          // Share (Q14) times delta (Q11), brought back to Q14. With a full share and delta 2048
          // the noise mean moves by 2, while the speech mean, with its ten times larger constant,
          // moves by 26.
          const int16_t step = (int16_t)((noise_share[gi] * delta_n[gi]) >> 11);
          noise_mean += (step * kNoiseUpdateConst) >> 22;
        }
        noise_mean += delt >> 16;
        // Both limits are 128 higher for the second Gaussian, and the upper one falls by 128 per
        // channel.
        if (noise_mean < 640 + 128 * k) noise_mean = 640 + 128 * k;
        if (noise_mean > (72 - c + k) * 128) noise_mean = (72 - c + k) * 128;
        self->noise_means[g] = (int16_t)noise_mean;

        if (vadflag) {
          const int16_t step = (int16_t)((speech_share[gi] * delta_s[gi]) >> 11);
          int32_t speech_mean = sm + ((((step * kSpeechUpdateConst) >> 21) + 1) >> 1);
          const int32_t max_mean = max_speech + 640;
          if (speech_mean < kMinimumMean[k]) speech_mean = kMinimumMean[k];
          if (speech_mean > max_mean) speech_mean = max_mean;
          self->speech_means[g] = (int16_t)speech_mean;

          // Uses the mean from before this frame's update, as delta_s was computed from it.
          const int16_t diff = (int16_t)(features[c] - ((sm + 4) >> 3));
          // diff * delta is the squared distance over the variance; 4096 is 1 in Q12. The
          // deviation therefore grows when the feature lies more than one deviation from the mean
          // and shrinks when it is nearer.
          const int32_t t = Mul32(((diff * delta_s[gi]) >> 3) - 4096, speech_share[gi] >> 2);
          const int16_t divisor = (int16_t)(ssd * 10);
          const int32_t u = t >= 16 ? RuveDorSpl_DivW32W16(t >> 4, divisor)
                                    : -RuveDorSpl_DivW32W16(-(t >> 4), divisor);
          // Keeps the low 16 bits of u as a signed value and divides by 256 with rounding: 384
          // gives 2. The noise branch does the same with 64.
          int32_t sd = ssd + ((int32_t)((uint32_t)u * 65536u + (1u << 23)) >> 24);
          // The floor stops a steady signal from narrowing the Gaussian toward zero, which would
          // make the inverse in RuveDorVad_GaussianProbability grow; at 384 that inverse is 341.
          if (sd < kMinStd) sd = kMinStd;
          self->speech_stds[g] = (int16_t)sd;
        } else {
          const int16_t diff = (int16_t)(features[c] - (nm >> 3));
          const int32_t t = Mul32(((diff * delta_n[gi]) >> 3) - 4096, (noise_share[gi] + 2) >> 2);
          const int32_t u = t >= 16384 ? RuveDorSpl_DivW32W16(t >> 14, nsd)
                                       : -RuveDorSpl_DivW32W16(-(t >> 14), nsd);
          int32_t sd = nsd + ((int32_t)((uint32_t)u * 65536u + (1u << 21)) >> 22);
          if (sd < kMinStd) sd = kMinStd;
          self->noise_stds[g] = (int16_t)sd;
        }
      }

      // Keep the two models apart and within their ranges.
      int32_t speech_global = WeightedSum(self->speech_means, c, kSpeechDataWeights);
      int32_t noise_after = WeightedSum(self->noise_means, c, kNoiseDataWeights);
      // Both averages are reduced to Q5 here, the scale of kMinimumDifference.
      const int16_t diff = (int16_t)((speech_global >> 9) - (noise_after >> 9));
      if (diff < kMinimumDifference[c]) {
        const int16_t t = (int16_t)(kMinimumDifference[c] - diff);
        // Closes the whole gap, mostly by raising speech. A shortfall of 100 in Q5 is 400 in Q7:
        // speech goes up by 325 and noise down by 75.
        const int16_t up = (int16_t)((13 * t) >> 2), down = (int16_t)((3 * t) >> 2);
        for (int k = 0; k < kNumGaussians; ++k) {
          self->speech_means[c + k * kNumChannels] += up;
          self->noise_means[c + k * kNumChannels] -= down;
        }
        // Recomputed so that the caps below see the shifted means. The speech cap comes last and
        // may narrow the gap again.
        speech_global = WeightedSum(self->speech_means, c, kSpeechDataWeights);
        noise_after = WeightedSum(self->noise_means, c, kNoiseDataWeights);
      }
      max_speech = kMaximumSpeech[c];
      const int16_t speech_level = (int16_t)(speech_global >> 7);
      if (speech_level > max_speech) {
        // Both Gaussians move by the same amount, which lowers the average to the cap and keeps
        // their distance.
        for (int k = 0; k < kNumGaussians; ++k)
          self->speech_means[c + k * kNumChannels] -= (int16_t)(speech_level - max_speech);
      }
      const int16_t noise_level = (int16_t)(noise_after >> 7);
      if (noise_level > kMaximumNoise[c]) {
        for (int k = 0; k < kNumGaussians; ++k)
          self->noise_means[c + k * kNumChannels] -= (int16_t)(noise_level - kMaximumNoise[c]);
      }
    }
    self->frame_counter++;
  }

  if (vadflag) {
    // Longer runs of speech earn a longer hang-over. In mode 0 at 10 ms the first six flagged
    // frames in a row set 8, and from the seventh on it is 14.
    if (++self->num_of_speech > kMaxSpeechFrames) {
      self->num_of_speech = kMaxSpeechFrames;
      self->over_hang = overhead2;
    } else {
      self->over_hang = overhead1;
    }
    return 1;
  }
  int16_t result = 0;
  if (self->over_hang > 0) {
    // Stays above 1, so callers can tell hang-over from detected speech: a hang-over of 8 yields
    // 10, 9 and so on down to 3.
    result = (int16_t)(self->over_hang + 2);
    self->over_hang--;
  }
  self->num_of_speech = 0;
  return result;
}

}  // namespace

extern "C" {

// Halves the sample rate by adding two all-pass branches, one fed with even and one with odd
// samples. The two state words carry over between frames, so each rate stage needs its own pair
// and frames must arrive in order.
void RuveDorVad_Downsampling(const int16_t* in, int16_t* out, int32_t* state, int length) {
  int32_t s0 = state[0], s1 = state[1];
  for (int i = 0; i < length / 2; ++i) {
    const int32_t a = in[2 * i], b = in[2 * i + 1];
    const int16_t u = (int16_t)(((a * 5243) >> 14) + (s0 >> 1));
    s0 = a - ((u * 5243) >> 12);
    const int16_t v = (int16_t)(((b * 1392) >> 14) + (s1 >> 1));
    s1 = b - ((v * 1392) >> 12);
    out[i] = (int16_t)(u + v);
  }
  state[0] = s0;
  state[1] = s1;
}

// Fills six band features by splitting the band again and again, and returns the energy total for
// the gate in GmmProbability. Each split has its own filter state. The scratch buffers alternate:
// lp_120 must survive the split of hp_120, and the 60-sample buffers are measured before they are
// reused. n is at most 240, so n / 2 fits the larger ones.
int16_t RuveDorVad_CalculateFeatures(VadInstT_* self, const int16_t* frame, int n,
                                     int16_t* features) {
  int16_t hp_120[120], lp_120[120], hp_60[60], lp_60[60];
  int16_t total = 0;
  // 0-4 kHz into 2-4 and 0-2 kHz.
  SplitFilter(frame, n, &self->upper_state[0], &self->lower_state[0], hp_120, lp_120);
  // 2-4 kHz into 3-4 (feature 5) and 2-3 kHz (feature 4).
  SplitFilter(hp_120, n / 2, &self->upper_state[1], &self->lower_state[1], hp_60, lp_60);
  LogOfEnergy(hp_60, n / 4, kOffsetVector[5], &total, &features[5]);
  LogOfEnergy(lp_60, n / 4, kOffsetVector[4], &total, &features[4]);
  // 0-2 kHz into 1-2 (feature 3) and 0-1 kHz.
  SplitFilter(lp_120, n / 2, &self->upper_state[2], &self->lower_state[2], hp_60, lp_60);
  LogOfEnergy(hp_60, n / 4, kOffsetVector[3], &total, &features[3]);
  // 0-1 kHz into 0.5-1 (feature 2) and 0-0.5 kHz.
  SplitFilter(lp_60, n / 4, &self->upper_state[3], &self->lower_state[3], hp_120, lp_120);
  LogOfEnergy(hp_120, n / 8, kOffsetVector[2], &total, &features[2]);
  // 0-500 Hz into 250-500 (feature 1) and 0-250 Hz.
  SplitFilter(lp_120, n / 8, &self->upper_state[4], &self->lower_state[4], hp_60, lp_60);
  LogOfEnergy(hp_60, n / 16, kOffsetVector[1], &total, &features[1]);
  // 80-250 Hz (feature 0).
  VadHighPassFilter(lp_60, n / 16, self->hp_filter_state, hp_120);
  LogOfEnergy(hp_120, n / 16, kOffsetVector[0], &total, &features[0]);
  return total;
}

// Returns the Gaussian density, without its constant factor, in Q20 for a Q4 input with Q7 mean
// and deviation. Through `delta` it also hands back (input - mean) / std^2, which the model update
// reuses. std must not be zero.
int32_t RuveDorVad_GaussianProbability(int16_t input, int16_t mean, int16_t std, int16_t* delta) {
  const int16_t inv = (int16_t)RuveDorSpl_DivW32W16((std >> 1) + 131072, std);  // Q10
  const int16_t w = (int16_t)(inv >> 2);
  const int16_t inv2 = (int16_t)((w * w) >> 2);  // Q14
  const int16_t d = (int16_t)((input << 3) - mean);
  const int32_t t = inv2 * d;
  *delta = (int16_t)(t >> 10);  // Q11
  // Squared distance over the variance in Q18; the shift by 9 below makes it half that value in
  // Q10, the exponent of the Gaussian.
  const int32_t e = (int16_t)(t >> 10) * d;
  int32_t exp_value = 0;
  // Above this bound the result would be 0 anyway, and the limit keeps e >> 9 within int16_t.
  if (e <= 11266559) {
    // Rewrites the exponential as a power of two: whole part as a shift, ten fraction bits as a
    // linear mantissa. One deviation from the mean with std 512 gives e >> 9 = 512, shift 1,
    // fraction 286 and 1310 >> 1 = 655, near 1024 * exp(-0.5) = 621.
    const int32_t g = -(int32_t)(((uint32_t)(int16_t)(e >> 9) * 94544u) & 0xFFFF0000u);
    const int shift = -(g >> 26);
    exp_value = shift >= 31 ? 0 : (int32_t)((uint32_t)(1024 | ((g >> 16) & 1023)) >> shift);
  }
  return exp_value * inv;  // Q20
}

// Tracks a slowly moving minimum of one channel's feature. Sixteen small recent values are kept in
// ascending order with their ages, and the smoothed result is stored in mean_value. Ages count
// calls, so it has to run once per channel in each frame that updates the models.
int16_t RuveDorVad_FindMinimum(VadInstT_* self, int16_t x, int channel) {
  int16_t* age = &self->index_vector[16 * channel];
  int16_t* value = &self->low_value_vector[16 * channel];
  for (int i = 0; i < 16; ++i) {
    if (age[i] != 100) {
      age[i]++;
    } else {
      // An entry that has reached age 100 is dropped, the larger ones move down, and 10000 marks
      // the free end slot as easy to replace.
      for (int j = i; j < 15; ++j) {
        value[j] = value[j + 1];
        age[j] = age[j + 1];
      }
      age[15] = 101;
      value[15] = 10000;
    }
  }
  // This test also guarantees that the search below stops inside the array. Equal values are
  // placed after those already stored.
  if (x < value[15]) {
    int pos = 0;
    while (value[pos] <= x) ++pos;  // first value greater than x
    for (int j = 15; j > pos; --j) {
      value[j] = value[j - 1];
      age[j] = age[j - 1];
    }
    value[pos] = x;
    age[pos] = 1;
  }
  int16_t current = 1600;
  int32_t alpha = 0;
  if (self->frame_counter > 0) {
    // The third smallest value ignores two stray lows, but the smallest is used until enough
    // frames have filled the list. In the very first frame the 1600 set above stands.
    current = self->frame_counter > 2 ? value[2] : value[0];
    // Falls fast and rises slowly: from 1600 toward 800 the next value is 960, from 800 toward
    // 1600 only 808.
    alpha = current < self->mean_value[channel] ? 6553 : 32439;
  }
  const int32_t smoothed = ((alpha + 1) * self->mean_value[channel] + (32767 - alpha) * current + 16384) >> 15;
  self->mean_value[channel] = (int16_t)smoothed;
  return self->mean_value[channel];
}

int RuveDorVad_InitCore(VadInstT_* self) {
  if (self == nullptr) return -1;
  self->vad = 1;
  std::memset(self->downsampling_filter_states, 0, sizeof(self->downsampling_filter_states));
  std::memcpy(self->noise_means, kNoiseMeansInit, sizeof(kNoiseMeansInit));
  std::memcpy(self->speech_means, kSpeechMeansInit, sizeof(kSpeechMeansInit));
  std::memcpy(self->noise_stds, kNoiseStdsInit, sizeof(kNoiseStdsInit));
  std::memcpy(self->speech_stds, kSpeechStdsInit, sizeof(kSpeechStdsInit));
  self->frame_counter = 0;
  self->over_hang = 0;
  self->num_of_speech = 0;
  std::memset(self->index_vector, 0, sizeof(self->index_vector));
  for (int16_t& v : self->low_value_vector) v = 10000;
  for (int16_t& v : self->mean_value) v = 1600;
  std::memset(self->upper_state, 0, sizeof(self->upper_state));
  std::memset(self->lower_state, 0, sizeof(self->lower_state));
  std::memset(self->hp_filter_state, 0, sizeof(self->hp_filter_state));
  // The core function is called because the public one refuses an instance whose init_flag is not
  // yet set.
  RuveDorVad_set_mode_core(self, 0);
  self->init_flag = kInitCheck;
  return 0;
}

int RuveDorVad_set_mode_core(VadInstT_* self, int mode) {
  // Checked before any copy, so a rejected mode leaves the current thresholds in place.
  if (mode < 0 || mode > 3) return -1;
  std::memcpy(self->over_hang_max_1, kOverHangMax1[mode], sizeof(self->over_hang_max_1));
  std::memcpy(self->over_hang_max_2, kOverHangMax2[mode], sizeof(self->over_hang_max_2));
  std::memcpy(self->individual, kLocalThreshold[mode], sizeof(self->individual));
  std::memcpy(self->total, kGlobalThreshold[mode], sizeof(self->total));
  return 0;
}

int RuveDorVad_CalcVad8khz(VadInstT_* self, const int16_t* frame, int length) {
  int16_t features[kNumChannels];
  const int16_t total = RuveDorVad_CalculateFeatures(self, frame, length, features);
  self->vad = GmmProbability(self, features, total, length);
  return self->vad;
}

int RuveDorVad_CalcVad16khz(VadInstT_* self, const int16_t* frame, int length) {
  // Holds half of the longest 16 kHz frame, 480 samples. This stage uses filter states 0 and 1,
  // the 32 kHz stage 2 and 3.
  int16_t low[240];
  RuveDorVad_Downsampling(frame, low, &self->downsampling_filter_states[0], length);
  return RuveDorVad_CalcVad8khz(self, low, length / 2);
}

int RuveDorVad_CalcVad32khz(VadInstT_* self, const int16_t* frame, int length) {
  int16_t mid[480];
  RuveDorVad_Downsampling(frame, mid, &self->downsampling_filter_states[2], length);
  return RuveDorVad_CalcVad16khz(self, mid, length / 2);
}

int RuveDorVad_Create(RuveDorVadInst** handle) {
  if (handle == nullptr) return -1;
  *handle = static_cast<RuveDorVadInst*>(std::calloc(1, sizeof(RuveDorVadInst)));
  return *handle == nullptr ? -1 : 0;
}

int RuveDorVad_Free(RuveDorVadInst* handle) {
  if (handle == nullptr) return -1;
  std::free(handle);
  return 0;
}

int RuveDorVad_Init(RuveDorVadInst* handle) { return RuveDorVad_InitCore(handle); }

int RuveDorVad_set_mode(RuveDorVadInst* handle, int mode) {
  if (handle == nullptr || handle->init_flag != kInitCheck) return -1;
  return RuveDorVad_set_mode_core(handle, mode);
}

int RuveDorVad_Process(RuveDorVadInst* handle, int16_t fs, const int16_t* frame,
                       int16_t length) {
  if (handle == nullptr || frame == nullptr || handle->init_flag != kInitCheck) return -1;
  // For 8000 Hz the accepted lengths are 80, 160 and 240. The limits of the stack buffers further
  // down rest on this check.
  const bool valid_10_20_30 = length == fs / 100 || length == fs / 50 || length == 3 * fs / 100;
  int result;
  if (fs == 8000 && valid_10_20_30)
    result = RuveDorVad_CalcVad8khz(handle, frame, length);
  else if (fs == 16000 && valid_10_20_30)
    result = RuveDorVad_CalcVad16khz(handle, frame, length);
  else if (fs == 32000 && valid_10_20_30)
    result = RuveDorVad_CalcVad32khz(handle, frame, length);
  else
    return -1;
  // Hang-over results such as 10 or 3 are reported as plain speech.
  return result > 0 ? 1 : 0;
}

}  // extern "C"
}  // namespace ruvedor
