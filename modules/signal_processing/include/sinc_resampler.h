// Windowed-sinc resampler for arbitrary ratios (float samples, pull model)
// and its 16-bit push wrapper working on fixed blocks (10 ms in the engine).
#ifndef RUVEDOR_SINC_RESAMPLER_H_
#define RUVEDOR_SINC_RESAMPLER_H_

#include <cstdint>

namespace ruvedor {

// Supplies input to a SincResampler.
class SincResamplerCallback {
public:
  virtual ~SincResamplerCallback() {}
  // Fill exactly `frames` input samples into `destination`.
  virtual void Run(int frames, float* destination) = 0;
};

class SincResampler {
public:
  static constexpr int kKernelSize = 32;
  static constexpr int kKernelOffsetCount = 32;
  static constexpr int kKernelStorageSize = kKernelSize * (kKernelOffsetCount + 1);

  // ratio: input rate / output rate; request_size: input samples per callback.
  SincResampler(double ratio, int request_size, SincResamplerCallback* callback);
  virtual ~SincResampler();
  SincResampler(const SincResampler&) = delete;
  SincResampler& operator=(const SincResampler&) = delete;

  // Produces exactly `frames` output samples, pulling input as needed.
  void Resample(int frames, float* destination);
  // Output samples one block of input yields.
  int ChunkSize() const;

  const float* KernelForTesting() const { return kernel_storage_; }

  // One output from the 32 inputs at `input` and the kernels for the two
  // neighbouring sub-sample offsets. Four running sums per kernel, combined
  // as (0 + 2) + (1 + 3); the vector form gives bit-identical results.
  static float Convolve_C(const float* input, const float* k1, const float* k2, double factor);
#if defined(__SSE2__)
  static float Convolve_SSE(const float* input, const float* k1, const float* k2, double factor);
#endif

private:
  void InitializeKernel();

  double io_sample_rate_ratio_;
  double virtual_source_idx_ = 0.0;
  bool buffer_primed_ = false;
  SincResamplerCallback* read_cb_;
  int request_frames_;
  int block_size_;
  int input_buffer_size_;
  float* kernel_storage_;
  float* kernel_pre_sinc_storage_;
  float* kernel_window_storage_;
  float* input_buffer_;
  float* r0_;
  float* r1_;
  float* r2_;
  float* r3_;
  float* r4_;
};

class PushSincResampler : public SincResamplerCallback {
public:
  PushSincResampler(int source_frames, int destination_frames);
  ~PushSincResampler() override;
  PushSincResampler(const PushSincResampler&) = delete;
  PushSincResampler& operator=(const PushSincResampler&) = delete;

  // Converts whole input blocks while source samples and destination room
  // remain; returns the number of output samples written.
  int Resample(const int16_t* source, int source_length, int16_t* destination,
               int destination_capacity);
  // Converts exactly one input block into one output block.
  int Resample(const int16_t* source, int16_t* destination);

  void Run(int frames, float* destination) override;

  int source_frames() const { return source_frames_; }
  int destination_frames() const { return destination_frames_; }

  // Rounds a float sample to 16 bits (clamped, halves away from zero).
  static int16_t FloatToS16(float v);

private:
  SincResampler* resampler_;
  float* float_buffer_;
  const int16_t* source_ptr_ = nullptr;
  int destination_frames_;
  bool first_pass_ = true;
  int source_available_ = 0;
  int source_frames_;
};

}  // namespace ruvedor

#endif  // RUVEDOR_SINC_RESAMPLER_H_
