#include "modules/signal_processing/include/sinc_resampler.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "system_wrappers/interface/aligned_malloc.h"

namespace ruvedor {
namespace {

constexpr size_t kAlignment = 16;

float* AllocFloats(int count) {
  size_t bytes = (size_t)count * sizeof(float);
  void* p = AlignedMalloc(bytes, kAlignment);
  if (p == nullptr) throw std::bad_alloc();
  std::memset(p, 0, bytes);
  return static_cast<float*>(p);
}

}  // namespace

SincResampler::SincResampler(double ratio, int request_size, SincResamplerCallback* callback)
    : io_sample_rate_ratio_(ratio),
      read_cb_(callback),
      request_frames_(request_size),
      input_buffer_size_(request_size + kKernelSize) {
  kernel_storage_ = AllocFloats(kKernelStorageSize);
  kernel_pre_sinc_storage_ = AllocFloats(kKernelStorageSize);
  kernel_window_storage_ = AllocFloats(kKernelStorageSize);
  input_buffer_ = AllocFloats(input_buffer_size_);
  r1_ = input_buffer_;
  r2_ = input_buffer_ + kKernelSize / 2;
  r0_ = r2_;
  r3_ = r0_ + request_frames_ - kKernelSize;
  r4_ = r0_ + request_frames_ - kKernelSize / 2;
  block_size_ = (int)(r4_ - r2_);
  InitializeKernel();
}

SincResampler::~SincResampler() {
  AlignedFree(kernel_storage_);
  AlignedFree(kernel_pre_sinc_storage_);
  AlignedFree(kernel_window_storage_);
  AlignedFree(input_buffer_);
}

void SincResampler::InitializeKernel() {
  const double scale = io_sample_rate_ratio_ > 1.0 ? 0.9 / io_sample_rate_ratio_ : 0.9;
  const float kPi = 3.14159265358979323846f;
  for (int k = 0; k <= kKernelOffsetCount; ++k) {
    const float f = (float)k / kKernelOffsetCount;
    for (int i = 0; i < kKernelSize; ++i) {
      const int idx = k * kKernelSize + i;
      const float pre_sinc = kPi * ((float)(i - kKernelSize / 2) - f);
      const double x = ((double)i - f) / kKernelSize;
      const double window = 0.42 - 0.5 * std::cos(2.0 * M_PI * x) + 0.08 * std::cos(4.0 * M_PI * x);
      kernel_pre_sinc_storage_[idx] = pre_sinc;
      kernel_window_storage_[idx] = (float)window;
      kernel_storage_[idx] = (float)(pre_sinc == 0.0f
                                         ? scale * window
                                         : std::sin(scale * pre_sinc) * window / pre_sinc);
    }
  }
}

int SincResampler::ChunkSize() const { return (int)(block_size_ / io_sample_rate_ratio_); }

void SincResampler::Resample(int frames, float* destination) {
  if (frames <= 0) return;
  int remaining = frames;
  if (!buffer_primed_) {
    read_cb_->Run(request_frames_, r0_);
    buffer_primed_ = true;
  }
  for (;;) {
    int m = (int)std::ceil((block_size_ - virtual_source_idx_) / io_sample_rate_ratio_);
    for (; m > 0; --m) {
      const int s = (int)virtual_source_idx_;
      const double remainder = virtual_source_idx_ - s;
      const double virtual_offset = remainder * kKernelOffsetCount;
      const int o = (int)virtual_offset;
      const double factor = virtual_offset - o;
      const float* k1 = kernel_storage_ + o * kKernelSize;
      const float* k2 = k1 + kKernelSize;
#if defined(__SSE2__)
      *destination++ = Convolve_SSE(r1_ + s, k1, k2, factor);
#else
      *destination++ = Convolve_C(r1_ + s, k1, k2, factor);
#endif
      virtual_source_idx_ += io_sample_rate_ratio_;
      if (--remaining == 0) return;
    }
    virtual_source_idx_ -= block_size_;
    // Short blocks make the two ranges overlap.
    std::memmove(r1_, r3_, sizeof(float) * kKernelSize);
    if (r0_ == r2_) {
      r0_ = r1_ + kKernelSize;
      r3_ = r0_ + request_frames_ - kKernelSize;
      r4_ = r0_ + request_frames_ - kKernelSize / 2;
      block_size_ = (int)(r4_ - r2_);
    }
    read_cb_->Run(request_frames_, r0_);
  }
}

float SincResampler::Convolve_C(const float* input, const float* k1, const float* k2,
                                double factor) {
  float a1[4] = {0, 0, 0, 0}, a2[4] = {0, 0, 0, 0};
  for (int i = 0; i < kKernelSize; i += 4) {
    for (int l = 0; l < 4; ++l) {
      a1[l] += input[i + l] * k1[i + l];
      a2[l] += input[i + l] * k2[i + l];
    }
  }
  const float sum1 = (a1[0] + a1[2]) + (a1[1] + a1[3]);
  const float sum2 = (a2[0] + a2[2]) + (a2[1] + a2[3]);
  return (float)((1.0 - factor) * sum1 + factor * sum2);
}

#if defined(__SSE2__)
float SincResampler::Convolve_SSE(const float* input, const float* k1, const float* k2,
                                  double factor) {
  __m128 a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps();
  for (int i = 0; i < kKernelSize; i += 4) {
    const __m128 x = _mm_loadu_ps(input + i);
    a1 = _mm_add_ps(a1, _mm_mul_ps(x, _mm_load_ps(k1 + i)));
    a2 = _mm_add_ps(a2, _mm_mul_ps(x, _mm_load_ps(k2 + i)));
  }
  // (0 + 2, 1 + 3), then their sum.
  a1 = _mm_add_ps(a1, _mm_movehl_ps(a1, a1));
  a2 = _mm_add_ps(a2, _mm_movehl_ps(a2, a2));
  a1 = _mm_add_ss(a1, _mm_shuffle_ps(a1, a1, 1));
  a2 = _mm_add_ss(a2, _mm_shuffle_ps(a2, a2, 1));
  const float sum1 = _mm_cvtss_f32(a1), sum2 = _mm_cvtss_f32(a2);
  return (float)((1.0 - factor) * sum1 + factor * sum2);
}
#endif

PushSincResampler::PushSincResampler(int source_frames, int destination_frames)
    : resampler_(nullptr),
      float_buffer_(nullptr),
      destination_frames_(destination_frames),
      source_frames_(source_frames) {
  resampler_ = new SincResampler((double)source_frames / destination_frames, source_frames, this);
  float_buffer_ = new float[destination_frames];
}

PushSincResampler::~PushSincResampler() {
  delete resampler_;
  delete[] float_buffer_;
}

int16_t PushSincResampler::FloatToS16(float v) {
  if (v > 32767.0f) v = 32767.0f;
  if (v < -32768.0f) v = -32768.0f;
  return (int16_t)(v < 0 ? v - 0.5f : v + 0.5f);
}

int PushSincResampler::Resample(const int16_t* source, int16_t* destination) {
  source_ptr_ = source;
  source_available_ = source_frames_;
  if (first_pass_) resampler_->Resample(resampler_->ChunkSize(), float_buffer_);
  resampler_->Resample(destination_frames_, float_buffer_);
  for (int i = 0; i < destination_frames_; ++i) destination[i] = FloatToS16(float_buffer_[i]);
  source_ptr_ = nullptr;
  return destination_frames_;
}

int PushSincResampler::Resample(const int16_t* source, int source_length, int16_t* destination,
                                int destination_capacity) {
  int produced = 0;
  while (source_length >= source_frames_ &&
         destination_capacity - produced >= destination_frames_) {
    produced += Resample(source, destination + produced);
    source += source_frames_;
    source_length -= source_frames_;
  }
  return produced;
}

void PushSincResampler::Run(int frames, float* destination) {
  if (first_pass_) {
    std::memset(destination, 0, sizeof(float) * frames);
    first_pass_ = false;
    return;
  }
  // Only whole blocks are requested; never read past what the caller gave.
  const int n = frames < source_available_ ? frames : source_available_;
  for (int i = 0; i < n; ++i) destination[i] = source_ptr_ ? source_ptr_[i] : 0.0f;
  for (int i = n; i < frames; ++i) destination[i] = 0.0f;
  source_available_ -= n;
}

}  // namespace ruvedor
