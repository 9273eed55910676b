// Converts 16-bit PCM between two sampling rates, mono or interleaved stereo,
// synchronously (Push) or through a queue (Insert, then Pull).
#ifndef RUVEDOR_RESAMPLER_H_
#define RUVEDOR_RESAMPLER_H_

#include <cstdint>

namespace ruvedor {

class CriticalSectionWrapper;
class PushSincResampler;

// Bit 0: asynchronous; high nibble: 1 mono, 2 stereo.
enum ResamplerType {
  kResamplerSynchronous = 0x10,
  kResamplerAsynchronous = 0x11,
  kResamplerSynchronousStereo = 0x20,
  kResamplerAsynchronousStereo = 0x21,
  kResamplerInvalid = 0xff
};

class Resampler {
public:
  Resampler();
  Resampler(int in_freq, int out_freq, ResamplerType type);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Starts afresh for the given rates and type. Returns 0, or -1 for rates
  // that cannot be converted: not positive, or (outside the fixed ratios) an
  // input block of 10 ms shorter than the sinc kernel or an empty output block.
  int Reset(int in_freq, int out_freq, ResamplerType type);
  // Resets only when a rate or the type differs from the current ones.
  int ResetIfNeeded(int in_freq, int out_freq, ResamplerType type);

  // Converts one block; 0 with out_len set, or -1 (state unchanged) when the
  // length breaks the block rule of the rate pair or max_len is too small.
  int Push(const int16_t* samples_in, int length_in, int16_t* samples_out, int max_len,
           int& out_len);

  // Asynchronous types: queue converted input; take exactly `desired_len`.
  int Insert(const int16_t* samples_in, int length_in);
  int Pull(int16_t* samples_out, int desired_len, int& out_len);

  // Frees all state; back to the never-set state.
  void Clear();

  // Output samples a Push of `length_in` samples gives, or -1 when the length
  // is not accepted. Mono view: for stereo types pass the interleaved length.
  int OutputLength(int length_in) const;

  int in_freq() const { return my_in_frequency_; }
  int out_freq() const { return my_out_frequency_; }
  ResamplerType type() const { return my_type_; }

  enum Mode {
    kResamplerMode1To1,
    kResamplerMode1To2,
    kResamplerMode1To3,
    kResamplerMode1To4,
    kResamplerMode1To6,
    kResamplerMode1To12,
    kResamplerMode2To3,
    kResamplerMode2To11,
    kResamplerMode4To11,
    kResamplerMode8To11,
    kResamplerMode11To16,
    kResamplerMode11To32,
    kResamplerMode2To1,
    kResamplerMode3To1,
    kResamplerMode4To1,
    kResamplerMode6To1,
    kResamplerMode12To1,
    kResamplerMode3To2,
    kResamplerMode11To2,
    kResamplerMode11To4,
    kResamplerMode11To8,
    kResamplerModeSinc
  };
  Mode mode() const { return my_mode_; }

private:
  int PushMono(const int16_t* in, int n, int16_t* out, int max_len, int& out_len);
  void RunComposition(const int16_t* in, int n, int16_t* out);
  int BlockSize() const;
  // Input samples converted at a time: whole blocks, at most 480 where blocks allow.
  int PieceLength() const;
  bool Asynchronous() const { return (my_type_ & 0x0f) == 1 && my_type_ != kResamplerInvalid; }
  bool Stereo() const { return (my_type_ & 0xf0) == 0x20; }

  void* state1_ = nullptr;
  void* state2_ = nullptr;
  void* state3_ = nullptr;
  PushSincResampler* sinc_ = nullptr;
  CriticalSectionWrapper* lock_ = nullptr;

  int16_t* in_buffer_ = nullptr;
  int16_t* out_buffer_ = nullptr;
  int in_buffer_size_ = 0;
  int out_buffer_size_ = 0;
  int in_buffer_size_max_ = 0;
  int out_buffer_size_max_ = 0;

  int my_in_frequency_ = 0;
  int my_out_frequency_ = 0;
  Mode my_mode_ = kResamplerMode1To1;
  ResamplerType my_type_ = kResamplerInvalid;

  Resampler* resampler_left_ = nullptr;
  Resampler* resampler_right_ = nullptr;
  int16_t* stereo_buffer_ = nullptr;  // one piece of each channel, in and out
  int stereo_piece_ = 0;
};

}  // namespace ruvedor

#endif  // RUVEDOR_RESAMPLER_H_
