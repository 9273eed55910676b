#include "modules/audio_processing/aec/aec_resampler.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace ruvedor {
namespace {

constexpr int kEstimateLength = 400;
constexpr int kFrameLength = 160;

struct AecResampler {
  int32_t device_sample_rate_hz;
  int32_t skew_data[kEstimateLength];
  int32_t skew_data_index;  // 0..400 while collecting, 401 once done
  float skew_estimate;
  // History of the linear resampler of the same block (unused by the canceller).
  int16_t buffer[kFrameLength + kFrameLength];
  float position;
};

// Robust slope of the running sum of the drift values; -1 when nothing passes.
int EstimateSkew(const int32_t* raw, int rate, float* out) {
  const int limit_a = (int)(rate * 0.04);
  int n = 0;
  double mean = 0;
  for (int i = 0; i < kEstimateLength; ++i) {
    if (raw[i] > -limit_a && raw[i] < limit_a) {
      mean += raw[i];
      ++n;
    }
  }
  *out = 0.0f;
  if (n == 0) return -1;
  mean /= n;
  double spread = 0;
  for (int i = 0; i < kEstimateLength; ++i)
    if (raw[i] > -limit_a && raw[i] < limit_a) spread += std::fabs(raw[i] - mean);
  const int upper = (int)(mean + 5.0 * spread / n + 1.0);
  const int lower = (int)(mean - 5.0 * spread / n - 1.0);
  const int limit_b = (int)(rate * 0.0025);

  double sum_j = 0, sum_j2 = 0, sum_y = 0, sum_jy = 0, y = 0;
  int m = 0;
  for (int i = 0; i < kEstimateLength; ++i) {
    const int v = raw[i];
    if ((v > -limit_b && v < limit_b) || (v > lower && v < upper)) {
      ++m;
      y += v;
      sum_j += m;
      sum_j2 += (double)m * m;
      sum_y += y;
      sum_jy += m * y;
    }
  }
  if (m == 0) return -1;
  const double denominator = sum_j2 - sum_j * sum_j / m;
  if (denominator != 0.0) *out = (float)((sum_jy - sum_j / m * sum_y) / denominator);
  return 0;
}

}  // namespace

extern "C" {

int RuveDorAec_CreateResampler(void** resampler) {
  if (resampler == nullptr) return -1;
  *resampler = std::calloc(1, sizeof(AecResampler));
  return *resampler == nullptr ? -1 : 0;
}

int RuveDorAec_InitResampler(void* resampler, int device_sample_rate_hz) {
  auto* self = static_cast<AecResampler*>(resampler);
  if (self == nullptr) return -1;
  std::memset(self, 0, sizeof(*self));
  self->device_sample_rate_hz = device_sample_rate_hz;
  return 0;
}

int RuveDorAec_FreeResampler(void* resampler) {
  std::free(resampler);
  return 0;
}

int RuveDorAec_GetSkew(void* resampler, int raw_skew, float* skew) {
  auto* self = static_cast<AecResampler*>(resampler);
  if (self == nullptr || skew == nullptr) return -1;
  if (self->skew_data_index < kEstimateLength) {
    self->skew_data[self->skew_data_index++] = raw_skew;
    return 0;
  }
  if (self->skew_data_index == kEstimateLength) {
    const int result =
        EstimateSkew(self->skew_data, self->device_sample_rate_hz, &self->skew_estimate);
    self->skew_data_index = kEstimateLength + 1;
    if (result != 0) return -1;
  }
  *skew = self->skew_estimate;
  return 0;
}

}  // extern "C"
}  // namespace ruvedor
