/*
 * Reduces each far and near spectrum to a 32-bit pattern and finds the stored far pattern that
 * differs least, over time, from the near one. The Process functions check their arguments,
 * binarise both spectra against running means and hand the patterns to
 * RuveDor_ProcessBinarySpectrum. That keeps a far history and one smoothed mismatch per candidate,
 * and changes its answer only when the best candidate stands out. Create allocates but does not
 * set the starting values, so Init has to run before the first spectrum.
 */
#include "modules/audio_processing/utility/delay_estimator.h"

#include <cstdlib>
#include <cstring>

namespace ruvedor {
namespace {

constexpr int kFirstBin = 12;
constexpr int kBinaryBins = 32;
constexpr int kMinBinCount = 43;
constexpr int32_t kMeanStart = 10240;       // 20 differing bits, Q9
constexpr int32_t kMaxBest = 9728;          // 19 bits
constexpr int32_t kMinSpread = 1024;        // best must beat worst by 2 bits
constexpr int32_t kThresholdSpread = 2816;
constexpr int32_t kThresholdCeiling = 8704;
constexpr int32_t kThresholdFloor = 7680;

struct DelayEstimator {
  void* far_means;   // float[bin_count] or int32_t[bin_count]
  void* near_means;
  int32_t far_means_ready;
  int32_t near_means_ready;
  int32_t bin_count;
  BinaryDelayEstimator* core;
};

// Bit count without a library call on machines without a popcount instruction.
inline int PopCount(uint32_t v) {
  // Counts are summed in place over pairs, nibbles and bytes, and the multiplication gathers the
  // four byte counts in the top byte. For 0xFF the steps give 0xAA, 0x44 and 0x08, so the result
  // is 8.
  v = v - ((v >> 1) & 0x55555555u);
  v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
  v = (v + (v >> 4)) & 0x0F0F0F0Fu;
  return (int)((v * 0x01010101u) >> 24);
}

// Last bin of the binary spectrum that the spectrum really has.
inline int LastBin(int bin_count) {
  // With the smallest accepted bin_count, 43, this gives 42 instead of 43, so bit 31 of the
  // pattern stays 0.
  const int last = kFirstBin + kBinaryBins - 1;
  return bin_count - 1 < last ? bin_count - 1 : last;
}

uint32_t BinaryFloat(const float* spectrum, float* means, int32_t* ready, int bin_count) {
  const int last = LastBin(bin_count);
  // The flag is tested once, before the loop, so every positive bin of the first non-silent
  // spectrum is seeded with half its value. A bin of 100 starts at 50, moves to about 50.8 below
  // and sets its bit. A silent spectrum leaves the flag clear, and seeding waits for the next one.
  if (!*ready) {
    for (int i = kFirstBin; i <= last; ++i) {
      if (spectrum[i] > 0.0f) {
        means[i] = 0.5f * spectrum[i];
        *ready = 1;
      }
    }
  }
  uint32_t bits = 0;
  for (int i = kFirstBin; i <= last; ++i) {
    means[i] += (spectrum[i] - means[i]) * (1.0f / 64.0f);
    if (spectrum[i] > means[i]) bits |= 1u << (i - kFirstBin);
  }
  return bits;
}

uint32_t BinaryFix(const uint16_t* spectrum, int q, int32_t* means, int32_t* ready,
                   int bin_count) {
  const int last = LastBin(bin_count);
  // Brings the input to Q15 so that means stay comparable when q changes between calls. The caller
  // guarantees q in 0..15, and even 65535 << 15 still fits in int32_t.
  const int shift = 15 - q;
  if (!*ready) {
    for (int i = kFirstBin; i <= last; ++i) {
      if (spectrum[i] > 0) {
        means[i] = ((int32_t)spectrum[i] << shift) >> 1;
        *ready = 1;
      }
    }
  }
  uint32_t bits = 0;
  for (int i = kFirstBin; i <= last; ++i) {
    const int32_t value = (int32_t)spectrum[i] << shift;
    RuveDor_MeanEstimatorFix(value, 6, &means[i]);
    if (value > means[i]) bits |= 1u << (i - kFirstBin);
  }
  return bits;
}

// Slides entries to higher indices, that is to greater age, and fills the slots opened at index 0.
// Needs 0 <= by <= count; with by == count only the fill remains.
template <typename T>
void ShiftTowardOld(T* a, int count, int by, T fill) {
  std::memmove(a + by, a, sizeof(T) * (size_t)(count - by));
  for (int i = 0; i < by; ++i) a[i] = fill;
}

// The reverse move: the first `by` entries drop out and the oldest end is filled.
template <typename T>
void ShiftTowardNew(T* a, int count, int by, T fill) {
  std::memmove(a, a + by, sizeof(T) * (size_t)(count - by));
  for (int i = count - by; i < count; ++i) a[i] = fill;
}

}  // namespace

extern "C" {

// Moves the mean by 1/2^factor of the difference. The magnitude is shifted, not the signed value,
// so both directions round toward zero: with factor 6 a difference of -10 changes nothing, whereas
// -10 >> 6 would be -1 and make the mean drift down.
void RuveDor_MeanEstimatorFix(int32_t new_value, int factor, int32_t* mean) {
  const int32_t diff = new_value - *mean;
  if (diff < 0)
    *mean -= (-diff) >> factor;
  else
    *mean += diff >> factor;
}

int RuveDor_CreateBinaryDelayEstimator(BinaryDelayEstimator** out, int max_delay, int lookahead) {
  if (out == nullptr) return -1;
  *out = nullptr;
  // At least two candidates are needed, because acceptance compares the best one with the worst.
  if (max_delay < 0 || lookahead < 0 || max_delay + lookahead <= 1) return -1;
  auto* self = static_cast<BinaryDelayEstimator*>(std::calloc(1, sizeof(BinaryDelayEstimator)));
  if (self == nullptr) return -1;
  self->candidates = max_delay + lookahead;
  self->near_depth = lookahead + 1;
  const size_t c = (size_t)self->candidates;
  self->mismatch_means = static_cast<int32_t*>(std::calloc(c, sizeof(int32_t)));
  self->far_ones = static_cast<int32_t*>(std::calloc(c, sizeof(int32_t)));
  self->mismatches = static_cast<int32_t*>(std::calloc(c, sizeof(int32_t)));
  self->far_patterns = static_cast<uint32_t*>(std::calloc(c, sizeof(uint32_t)));
  self->near_patterns = static_cast<uint32_t*>(std::calloc((size_t)self->near_depth, sizeof(uint32_t)));
  if (!self->mismatch_means || !self->far_ones || !self->mismatches || !self->far_patterns ||
      !self->near_patterns) {
    // calloc left the pointers that were not allocated null, so the normal release function can
    // take a half-built object.
    RuveDor_FreeBinaryDelayEstimator(self);
    return -1;
  }
  *out = self;
  return 0;
}

void RuveDor_FreeBinaryDelayEstimator(BinaryDelayEstimator* self) {
  if (self == nullptr) return;
  std::free(self->mismatch_means);
  std::free(self->far_ones);
  std::free(self->mismatches);
  std::free(self->far_patterns);
  std::free(self->near_patterns);
  std::free(self);
}

int RuveDor_InitBinaryDelayEstimator(BinaryDelayEstimator* self) {
  if (self == nullptr) return -1;
  const size_t c = (size_t)self->candidates;
  std::memset(self->mismatches, 0, c * sizeof(int32_t));
  std::memset(self->far_ones, 0, c * sizeof(int32_t));
  std::memset(self->far_patterns, 0, c * sizeof(uint32_t));
  std::memset(self->near_patterns, 0, (size_t)self->near_depth * sizeof(uint32_t));
  // All candidates start level at 20 bits, so none is preferred until the patterns have taught
  // something.
  for (size_t i = 0; i < c; ++i) self->mismatch_means[i] = kMeanStart;
  self->accept_threshold = kMeanStart;
  self->quality = 0.0f;
  self->delay = -2;
  return 0;
}

// Adds one far and one near pattern, updates the mismatch of each candidate and returns the
// accepted candidate index, or -2 while there is none. Call it once per block, since history
// positions are counted in calls.
int RuveDor_ProcessBinarySpectrum(BinaryDelayEstimator* self, uint32_t binary_far,
                                  uint32_t binary_near) {
  const int n = self->candidates;
  ShiftTowardOld(self->far_patterns, n, 1, binary_far);
  ShiftTowardOld(self->far_ones, n, 1, (int32_t)PopCount(binary_far));
  uint32_t near = binary_near;
  // The near pattern is taken from `lookahead` calls ago, so a far end that arrives later than the
  // near end can still match. The returned index includes this offset: with lookahead 2,
  // simultaneous signals match at candidate 2.
  if (self->near_depth > 1) {
    ShiftTowardOld(self->near_patterns, self->near_depth, 1, binary_near);
    near = self->near_patterns[self->near_depth - 1];
  }
  for (int i = 0; i < n; ++i) self->mismatches[i] = PopCount(self->far_patterns[i] ^ near);

  for (int i = 0; i < n; ++i) {
    if (self->far_ones[i] <= 0) continue;  // a silent far end teaches nothing
    // The more bits the far pattern has set, the faster the mean adapts: 1 bit gives shift 13, 16
    // bits give 10 and 32 bits give 7. With 16 set bits, 4 mismatches (2048) against a mean of
    // 10240 lower it by 8192 >> 10 = 8.
    const int shift = 13 - ((3 * self->far_ones[i]) >> 4);
    const int32_t diff = self->mismatches[i] * 512 - self->mismatch_means[i];
    self->mismatch_means[i] += diff < 0 ? -((-diff) >> shift) : diff >> shift;
  }

  // 16384 is 32 bits in Q9, the largest mean possible. The strict comparison below gives a tie to
  // the lower index.
  int32_t best = 16384, worst = 0;
  int candidate = 0;
  for (int i = 0; i < n; ++i) {
    if (self->mismatch_means[i] < best) {
      best = self->mismatch_means[i];
      candidate = i;
    }
    if (self->mismatch_means[i] > worst) worst = self->mismatch_means[i];
  }
  // Once the candidates spread by more than 5.5 bits the threshold may fall, but not below 8704.
  // Best 6000 and worst 10000 give 7680 + 1024 = 8704. It rises again only through Init or
  // RuveDor_MoveFarHistory.
  if (worst - best > kThresholdSpread && self->accept_threshold > kThresholdCeiling) {
    const int32_t threshold = (best > kThresholdFloor ? best : kThresholdFloor) + kMinSpread;
    if (threshold < self->accept_threshold) self->accept_threshold = threshold;
  }
  // If one test fails, the previous delay and quality stand. Best 6000 against worst 10000 passes
  // with quality 0.6, so a lower quality value means a clearer match. The first test also keeps
  // the divisor above zero.
  if (worst > best + kMinSpread && best < kMaxBest && best < self->accept_threshold) {
    self->delay = candidate;
    self->quality = (float)best / (float)worst;
  }
  return self->delay;
}

float RuveDor_binary_last_delay_quality(BinaryDelayEstimator* self) {
  return self == nullptr ? -1.0f : self->quality;
}

int RuveDor_CreateDelayEstimator(void** handle, int bin_count, int max_delay, int lookahead) {
  if (handle == nullptr) return -1;
  *handle = nullptr;
  if (bin_count < kMinBinCount) return -1;
  auto* self = static_cast<DelayEstimator*>(std::calloc(1, sizeof(DelayEstimator)));
  if (self == nullptr) return -1;
  if (RuveDor_CreateBinaryDelayEstimator(&self->core, max_delay, lookahead) != 0) {
    std::free(self);
    return -1;
  }
  self->bin_count = bin_count;
  // 32-bit values either way: floats for the float front end, Q15 for the fixed one.
  self->far_means = std::calloc((size_t)bin_count, sizeof(int32_t));
  self->near_means = std::calloc((size_t)bin_count, sizeof(int32_t));
  if (self->far_means == nullptr || self->near_means == nullptr) {
    RuveDor_FreeDelayEstimator(self);
    return -1;
  }
  *handle = self;
  return 0;
}

int RuveDor_FreeDelayEstimator(void* handle) {
  auto* self = static_cast<DelayEstimator*>(handle);
  if (self == nullptr) return -1;
  std::free(self->far_means);
  std::free(self->near_means);
  RuveDor_FreeBinaryDelayEstimator(self->core);
  std::free(self);
  return 0;
}

int RuveDor_InitDelayEstimator(void* handle) {
  auto* self = static_cast<DelayEstimator*>(handle);
  if (self == nullptr || RuveDor_InitBinaryDelayEstimator(self->core) != 0) return -1;
  // All-zero bytes mean 0 for int32_t and 0.0f for IEEE floats, so one memset serves both front
  // ends.
  std::memset(self->far_means, 0, (size_t)self->bin_count * sizeof(int32_t));
  std::memset(self->near_means, 0, (size_t)self->bin_count * sizeof(int32_t));
  self->far_means_ready = self->near_means_ready = 0;
  return 0;
}

int RuveDor_DelayEstimatorProcessFloat(void* handle, const float* far_spectrum,
                                       const float* near_spectrum, int bin_count) {
  auto* self = static_cast<DelayEstimator*>(handle);
  if (self == nullptr || far_spectrum == nullptr || near_spectrum == nullptr ||
      bin_count != self->bin_count)
    return -1;
  // The mean buffers hold floats here but Q15 integers in the fixed-point path, so an instance has
  // to stay with one path until it is initialised again.
  const uint32_t far = BinaryFloat(far_spectrum, static_cast<float*>(self->far_means),
                                   &self->far_means_ready, bin_count);
  const uint32_t near = BinaryFloat(near_spectrum, static_cast<float*>(self->near_means),
                                    &self->near_means_ready, bin_count);
  return RuveDor_ProcessBinarySpectrum(self->core, far, near);
}

int RuveDor_DelayEstimatorProcessFix(void* handle, const uint16_t* far_spectrum,
                                     const uint16_t* near_spectrum, int bin_count, int far_q,
                                     int near_q) {
  auto* self = static_cast<DelayEstimator*>(handle);
  if (self == nullptr || far_spectrum == nullptr || near_spectrum == nullptr ||
      bin_count != self->bin_count || far_q > 15 || near_q > 15 || far_q < 0 || near_q < 0)
    return -1;
  const uint32_t far = BinaryFix(far_spectrum, far_q, static_cast<int32_t*>(self->far_means),
                                 &self->far_means_ready, bin_count);
  const uint32_t near = BinaryFix(near_spectrum, near_q, static_cast<int32_t*>(self->near_means),
                                  &self->near_means_ready, bin_count);
  return RuveDor_ProcessBinarySpectrum(self->core, far, near);
}

float RuveDor_last_delay_quality(void* handle) {
  auto* self = static_cast<DelayEstimator*>(handle);
  return self == nullptr ? -1.0f : RuveDor_binary_last_delay_quality(self->core);
}

// Realigns the history when the far stream jumps. A positive shift drops the newest entries and
// lowers every candidate index, so a match at 10 moves to 7 for shift 3; a negative one raises
// them. Opened slots have no set far bits and therefore do not learn until real patterns reach
// them. The mismatches array is not moved because each step recomputes it.
int RuveDor_MoveFarHistory(void* handle, int shift) {
  auto* self = static_cast<DelayEstimator*>(handle);
  if (self == nullptr) return -1;
  BinaryDelayEstimator* core = self->core;
  const int n = core->candidates;
  if (shift > n || shift < -n) return -1;
  if (shift == 0) return 0;
  if (shift > 0) {
    ShiftTowardNew(core->far_patterns, n, shift, 0u);
    ShiftTowardNew(core->far_ones, n, shift, 0);
    ShiftTowardNew(core->mismatch_means, n, shift, kMeanStart);
  } else {
    ShiftTowardOld(core->far_patterns, n, -shift, 0u);
    ShiftTowardOld(core->far_ones, n, -shift, 0);
    ShiftTowardOld(core->mismatch_means, n, -shift, kMeanStart);
  }
  // The accepted index belongs to the old alignment, so a delay has to be accepted afresh.
  core->accept_threshold = kMeanStart;
  core->delay = -2;
  return shift;
}

}  // extern "C"
}  // namespace ruvedor
