#include "modules/signal_processing/include/resampler.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numeric>
#include <vector>

#include "modules/signal_processing/include/signal_processing_library.h"
#include "modules/signal_processing/include/sinc_resampler.h"

#include "system_wrappers/interface/critical_section_wrapper.h"

namespace ruvedor {
namespace {

using By2State = int32_t[8];

// Input samples converted per piece through the composed kernels.
constexpr int kPiece = 480;

void* NewState(size_t bytes) { return std::calloc(1, bytes); }

template <typename T>
T* As(void* p) {
  return static_cast<T*>(p);
}

int32_t* By2(void* p) { return static_cast<int32_t*>(p); }

// Grows a sample buffer to `size`, keeping its first `keep` samples.
bool Grow(int16_t*& buffer, int& capacity, int64_t size) {
  if (size > (int64_t)INT32_MAX / 2) return false;
  auto* grown = static_cast<int16_t*>(std::realloc(buffer, (size_t)size * sizeof(int16_t)));
  if (grown == nullptr) return false;
  buffer = grown;
  capacity = (int)size;
  return true;
}

// Converting in pieces writes output before the later input is read: an
// input that the output overlaps is copied first (only then is `copy` used).
const int16_t* ReadFirstIfOverlapping(const int16_t* in, int n, const int16_t* out, int out_n,
                                      bool in_pieces, std::vector<int16_t>& copy) {
  const auto a = reinterpret_cast<uintptr_t>(in), b = reinterpret_cast<uintptr_t>(out);
  if (!in_pieces || a >= b + (size_t)out_n * sizeof(int16_t) || b >= a + (size_t)n * sizeof(int16_t))
    return in;
  copy.assign(in, in + n);
  return copy.data();
}

}  // namespace

Resampler::Resampler() = default;

Resampler::Resampler(int in_freq, int out_freq, ResamplerType type) {
  Reset(in_freq, out_freq, type);
}

Resampler::~Resampler() { Clear(); }

void Resampler::Clear() {
  std::free(state1_);
  std::free(state2_);
  std::free(state3_);
  state1_ = state2_ = state3_ = nullptr;
  delete sinc_;
  sinc_ = nullptr;
  delete lock_;
  lock_ = nullptr;
  std::free(in_buffer_);
  std::free(out_buffer_);
  std::free(stereo_buffer_);
  in_buffer_ = out_buffer_ = stereo_buffer_ = nullptr;
  stereo_piece_ = 0;
  in_buffer_size_ = out_buffer_size_ = in_buffer_size_max_ = out_buffer_size_max_ = 0;
  delete resampler_left_;
  delete resampler_right_;
  resampler_left_ = resampler_right_ = nullptr;
  my_in_frequency_ = my_out_frequency_ = 0;
  my_mode_ = kResamplerMode1To1;
  my_type_ = kResamplerInvalid;
}

int Resampler::ResetIfNeeded(int in_freq, int out_freq, ResamplerType type) {
  if (in_freq != my_in_frequency_ || out_freq != my_out_frequency_ || type != my_type_)
    return Reset(in_freq, out_freq, type);
  return 0;
}

int Resampler::Reset(int in_freq, int out_freq, ResamplerType type) {
  Clear();
  const int channels = (type & 0xf0) == 0x20 ? 2 : 1;
  const bool valid_type = type == kResamplerSynchronous || type == kResamplerAsynchronous ||
                          type == kResamplerSynchronousStereo ||
                          type == kResamplerAsynchronousStereo;
  if (!valid_type || in_freq <= 0 || out_freq <= 0) return -1;
  // The queue works in 10 ms blocks, which must not be empty.
  if ((type & 0x0f) == 1 && (in_freq * (int64_t)channels < 100 || out_freq * (int64_t)channels < 100))
    return -1;
  my_in_frequency_ = in_freq;
  my_out_frequency_ = out_freq;
  my_type_ = type;

  if ((type & 0x0f) == 1) {
    lock_ = CriticalSectionWrapper::CreateCriticalSection("/ruvedor/resampler", __FILE__, __LINE__);
    if (lock_ == nullptr) {
      Clear();
      return -1;
    }
  }
  if (channels == 2) {
    const auto child = static_cast<ResamplerType>((type & 0x0f) | 0x10);
    resampler_left_ = new (std::nothrow) Resampler();
    resampler_right_ = new (std::nothrow) Resampler();
    if (resampler_left_ == nullptr || resampler_right_ == nullptr ||
        resampler_left_->Reset(in_freq, out_freq, child) != 0 ||
        resampler_right_->Reset(in_freq, out_freq, child) != 0) {
      Clear();
      return -1;
    }
    // Both channels' input and output of one piece, set aside once.
    stereo_piece_ = resampler_left_->PieceLength();
    const int piece_out = resampler_left_->OutputLength(stereo_piece_);
    stereo_buffer_ = static_cast<int16_t*>(
        std::malloc(2 * ((size_t)stereo_piece_ + (size_t)piece_out) * sizeof(int16_t)));
    if (stereo_buffer_ == nullptr) {
      Clear();
      return -1;
    }
  }

  const int g = std::gcd(in_freq, out_freq);
  const int a = in_freq / g, b = out_freq / g;
  struct Entry {
    int in, out;
    Mode mode;
  };
  static constexpr Entry kTable[] = {
      {1, 1, kResamplerMode1To1},   {1, 2, kResamplerMode1To2},   {1, 3, kResamplerMode1To3},
      {1, 4, kResamplerMode1To4},   {1, 6, kResamplerMode1To6},   {1, 12, kResamplerMode1To12},
      {2, 3, kResamplerMode2To3},   {2, 11, kResamplerMode2To11}, {4, 11, kResamplerMode4To11},
      {8, 11, kResamplerMode8To11}, {11, 16, kResamplerMode11To16},
      {11, 32, kResamplerMode11To32}, {2, 1, kResamplerMode2To1}, {3, 1, kResamplerMode3To1},
      {4, 1, kResamplerMode4To1},   {6, 1, kResamplerMode6To1},   {12, 1, kResamplerMode12To1},
      {3, 2, kResamplerMode3To2},   {11, 2, kResamplerMode11To2}, {11, 4, kResamplerMode11To4},
      {11, 8, kResamplerMode11To8}};
  my_mode_ = kResamplerModeSinc;
  for (const Entry& e : kTable)
    if (e.in == a && e.out == b) my_mode_ = e.mode;

  if (channels == 2) return 0;  // the children hold the filter state

  constexpr size_t kBy2 = sizeof(By2State);
  switch (my_mode_) {
    case kResamplerMode1To1:
      break;
    case kResamplerMode1To2:
    case kResamplerMode2To1:
      state1_ = NewState(kBy2);
      break;
    case kResamplerMode1To3:
      state1_ = NewState(sizeof(RuveDorSpl_State16khzTo48khz));
      break;
    case kResamplerMode1To4:
    case kResamplerMode4To1:
      state1_ = NewState(kBy2);
      state2_ = NewState(kBy2);
      break;
    case kResamplerMode1To6:
      state1_ = NewState(kBy2);
      state2_ = NewState(sizeof(RuveDorSpl_State16khzTo48khz));
      break;
    case kResamplerMode1To12:
      state1_ = NewState(kBy2);
      state2_ = NewState(kBy2);
      state3_ = NewState(sizeof(RuveDorSpl_State16khzTo48khz));
      break;
    case kResamplerMode2To3:
      state1_ = NewState(sizeof(RuveDorSpl_State16khzTo48khz));
      state2_ = NewState(kBy2);
      break;
    case kResamplerMode2To11:
      state1_ = NewState(kBy2);
      state2_ = NewState(sizeof(RuveDorSpl_State8khzTo22khz));
      break;
    case kResamplerMode4To11:
      state1_ = NewState(sizeof(RuveDorSpl_State8khzTo22khz));
      break;
    case kResamplerMode8To11:
      state1_ = NewState(sizeof(RuveDorSpl_State16khzTo22khz));
      break;
    case kResamplerMode11To16:
      state1_ = NewState(kBy2);
      state2_ = NewState(sizeof(RuveDorSpl_State22khzTo16khz));
      break;
    case kResamplerMode11To32:
      state1_ = NewState(kBy2);
      state2_ = NewState(sizeof(RuveDorSpl_State22khzTo16khz));
      state3_ = NewState(kBy2);
      break;
    case kResamplerMode3To1:
      state1_ = NewState(sizeof(RuveDorSpl_State48khzTo16khz));
      break;
    case kResamplerMode6To1:
      state1_ = NewState(sizeof(RuveDorSpl_State48khzTo16khz));
      state2_ = NewState(kBy2);
      break;
    case kResamplerMode12To1:
      state1_ = NewState(sizeof(RuveDorSpl_State48khzTo16khz));
      state2_ = NewState(kBy2);
      state3_ = NewState(kBy2);
      break;
    case kResamplerMode3To2:
      state1_ = NewState(kBy2);
      state2_ = NewState(sizeof(RuveDorSpl_State48khzTo16khz));
      break;
    case kResamplerMode11To2:
      state1_ = NewState(sizeof(RuveDorSpl_State22khzTo8khz));
      state2_ = NewState(kBy2);
      break;
    case kResamplerMode11To4:
      state1_ = NewState(sizeof(RuveDorSpl_State22khzTo8khz));
      break;
    case kResamplerMode11To8:
      state1_ = NewState(sizeof(RuveDorSpl_State22khzTo16khz));
      break;
    case kResamplerModeSinc:
      // 10 ms blocks must hold samples, and the input block a whole kernel.
      if (in_freq / 100 < SincResampler::kKernelSize || out_freq / 100 == 0) {
        Clear();
        return -1;
      }
      sinc_ = new (std::nothrow) PushSincResampler(in_freq / 100, out_freq / 100);
      break;
  }
  const bool need1 = my_mode_ != kResamplerMode1To1 && my_mode_ != kResamplerModeSinc;
  if ((need1 && state1_ == nullptr) || (my_mode_ == kResamplerModeSinc && sinc_ == nullptr)) {
    Clear();
    return -1;
  }
  return 0;
}

int Resampler::BlockSize() const {
  switch (my_mode_) {
    case kResamplerMode1To3:
    case kResamplerMode2To3:
    case kResamplerMode8To11:
      return 160;
    case kResamplerMode1To6:
    case kResamplerMode2To11:
    case kResamplerMode4To11:
      return 80;
    case kResamplerMode1To12:
      return 40;
    case kResamplerMode11To16:
    case kResamplerMode11To32:
      return 110;
    case kResamplerMode3To1:
    case kResamplerMode6To1:
    case kResamplerMode12To1:
      return 480;
    case kResamplerMode3To2:
      return 240;
    case kResamplerMode11To2:
    case kResamplerMode11To4:
    case kResamplerMode11To8:
      return 220;
    case kResamplerModeSinc:
      return my_in_frequency_ / 100;
    default:
      return 1;
  }
}

int Resampler::OutputLength(int n) const {
  if (my_type_ == kResamplerInvalid || n < 0) return -1;
  if (Stereo()) {
    if (n % 2 != 0) return -1;
    const int half = resampler_left_->OutputLength(n / 2);
    return half < 0 ? -1 : 2 * half;
  }
  const int block = BlockSize();
  if (block <= 0 || n % block != 0) return -1;
  switch (my_mode_) {
    case kResamplerMode1To1: return n;
    case kResamplerMode1To2: return 2 * n;
    case kResamplerMode1To3: return 3 * n;
    case kResamplerMode1To4: return 4 * n;
    case kResamplerMode1To6: return 6 * n;
    case kResamplerMode1To12: return 12 * n;
    case kResamplerMode2To3: return 3 * n / 2;
    case kResamplerMode2To11: return 11 * n / 2;
    case kResamplerMode4To11: return 11 * n / 4;
    case kResamplerMode8To11: return 11 * n / 8;
    case kResamplerMode11To16: return 16 * n / 11;
    case kResamplerMode11To32: return 32 * n / 11;
    case kResamplerMode2To1: return n / 2;
    case kResamplerMode3To1: return n / 3;
    case kResamplerMode4To1: return n / 4;
    case kResamplerMode6To1: return n / 6;
    case kResamplerMode12To1: return n / 12;
    case kResamplerMode3To2: return 2 * n / 3;
    case kResamplerMode11To2: return 2 * n / 11;
    case kResamplerMode11To4: return 4 * n / 11;
    case kResamplerMode11To8: return 8 * n / 11;
    case kResamplerModeSinc: return n / block * (my_out_frequency_ / 100);
  }
  return -1;
}

int Resampler::Push(const int16_t* samples_in, int length_in, int16_t* samples_out, int max_len,
                    int& out_len) {
  if (my_type_ == kResamplerInvalid || length_in < 0) return -1;
  if (length_in > 0 && (samples_in == nullptr || samples_out == nullptr)) return -1;
  if (!Stereo()) return PushMono(samples_in, length_in, samples_out, max_len, out_len);

  // Check first, so that a refused block leaves both channels untouched.
  const int total = OutputLength(length_in);
  if (total < 0 || total > max_len) return -1;
  const int half = length_in / 2;
  std::vector<int16_t> copy;
  samples_in = ReadFirstIfOverlapping(samples_in, length_in, samples_out, total,
                                      half > stereo_piece_, copy);
  const int piece_out = resampler_left_->OutputLength(stereo_piece_);
  int16_t* left = stereo_buffer_;
  int16_t* right = left + stereo_piece_;
  int16_t* left_out = right + stereo_piece_;
  int16_t* right_out = left_out + piece_out;
  for (int done = 0; done < half; done += stereo_piece_) {
    const int len = std::min(stereo_piece_, half - done);
    const int16_t* in = samples_in + 2 * done;
    for (int i = 0; i < len; ++i) {
      left[i] = in[2 * i];
      right[i] = in[2 * i + 1];
    }
    int left_len = 0, right_len = 0;
    if (resampler_left_->Push(left, len, left_out, piece_out, left_len) != 0 ||
        resampler_right_->Push(right, len, right_out, piece_out, right_len) != 0 ||
        left_len != right_len)
      return -1;
    int16_t* out = samples_out + 2 * resampler_left_->OutputLength(done);
    for (int i = 0; i < left_len; ++i) {
      out[2 * i] = left_out[i];
      out[2 * i + 1] = right_out[i];
    }
  }
  out_len = total;
  return 0;
}

int Resampler::PieceLength() const {
  const int block = BlockSize();
  return std::max(block, kPiece / block * block);
}

int Resampler::PushMono(const int16_t* in, int n, int16_t* out, int max_len, int& out_len) {
  const int expected = OutputLength(n);
  if (expected < 0 || expected > max_len) return -1;
  // The intermediate signals live on the stack: a long input goes through in
  // pieces of whole blocks, which the causal filters see as one stream. The
  // sinc path goes block by block.
  const int piece = my_mode_ == kResamplerMode1To1 ? n
                    : my_mode_ == kResamplerModeSinc ? BlockSize()
                                                     : PieceLength();
  std::vector<int16_t> copy;
  in = ReadFirstIfOverlapping(in, n, out, expected, piece < n, copy);
  if (my_mode_ == kResamplerModeSinc) {
    out_len = sinc_->Resample(in, n, out, max_len);
    return 0;
  }
  for (int done = 0; done < n; done += piece)
    RunComposition(in + done, std::min(piece, n - done), out + OutputLength(done));
  out_len = expected;
  return 0;
}

void Resampler::RunComposition(const int16_t* in, int n, int16_t* out) {
  // n is at most kPiece outside 1:1; the widest intermediates are 3n and 4n.
  int32_t scratch[RUVEDOR_SPL_SCRATCH_48_TO_16];
  int16_t t1[3 * kPiece], t2[4 * kPiece];
  auto up2 = [](const int16_t* src, int len, int16_t* dst, void* st) {
    RuveDorSpl_UpsampleBy2(src, len, dst, By2(st));
  };
  auto down2 = [](const int16_t* src, int len, int16_t* dst, void* st) {
    RuveDorSpl_DownsampleBy2(src, len, dst, By2(st));
  };
  auto k16to48 = [&](const int16_t* src, int len, int16_t* dst, void* st) {
    for (int i = 0; i < len / 160; ++i)
      RuveDorSpl_Resample16khzTo48khz(src + 160 * i, dst + 480 * i,
                                      As<RuveDorSpl_State16khzTo48khz>(st), scratch);
  };
  auto k48to16 = [&](const int16_t* src, int len, int16_t* dst, void* st) {
    for (int i = 0; i < len / 480; ++i)
      RuveDorSpl_Resample48khzTo16khz(src + 480 * i, dst + 160 * i,
                                      As<RuveDorSpl_State48khzTo16khz>(st), scratch);
  };
  auto k8to22 = [&](const int16_t* src, int len, int16_t* dst, void* st) {
    for (int i = 0; i < len / 80; ++i)
      RuveDorSpl_Resample8khzTo22khz(src + 80 * i, dst + 220 * i,
                                     As<RuveDorSpl_State8khzTo22khz>(st), scratch);
  };
  auto k16to22 = [&](const int16_t* src, int len, int16_t* dst, void* st) {
    for (int i = 0; i < len / 160; ++i)
      RuveDorSpl_Resample16khzTo22khz(src + 160 * i, dst + 220 * i,
                                      As<RuveDorSpl_State16khzTo22khz>(st), scratch);
  };
  auto k22to16 = [&](const int16_t* src, int len, int16_t* dst, void* st) {
    for (int i = 0; i < len / 220; ++i)
      RuveDorSpl_Resample22khzTo16khz(src + 220 * i, dst + 160 * i,
                                      As<RuveDorSpl_State22khzTo16khz>(st), scratch);
  };
  auto k22to8 = [&](const int16_t* src, int len, int16_t* dst, void* st) {
    for (int i = 0; i < len / 220; ++i)
      RuveDorSpl_Resample22khzTo8khz(src + 220 * i, dst + 80 * i,
                                     As<RuveDorSpl_State22khzTo8khz>(st), scratch);
  };

  switch (my_mode_) {
    case kResamplerMode1To1:
      if (n > 0) std::memmove(out, in, (size_t)n * sizeof(int16_t));
      break;
    case kResamplerMode1To2:
      up2(in, n, out, state1_);
      break;
    case kResamplerMode1To3:
      k16to48(in, n, out, state1_);
      break;
    case kResamplerMode1To4:
      up2(in, n, t1, state1_);
      up2(t1, 2 * n, out, state2_);
      break;
    case kResamplerMode1To6:
      up2(in, n, t1, state1_);
      k16to48(t1, 2 * n, out, state2_);
      break;
    case kResamplerMode1To12:
      up2(in, n, t1, state1_);
      up2(t1, 2 * n, t2, state2_);
      k16to48(t2, 4 * n, out, state3_);
      break;
    case kResamplerMode2To3:
      k16to48(in, n, t1, state1_);
      down2(t1, 3 * n, out, state2_);
      break;
    case kResamplerMode2To11:
      up2(in, n, t1, state1_);
      k8to22(t1, 2 * n, out, state2_);
      break;
    case kResamplerMode4To11:
      k8to22(in, n, out, state1_);
      break;
    case kResamplerMode8To11:
      k16to22(in, n, out, state1_);
      break;
    case kResamplerMode11To16:
      up2(in, n, t1, state1_);
      k22to16(t1, 2 * n, out, state2_);
      break;
    case kResamplerMode11To32:
      up2(in, n, t1, state1_);
      k22to16(t1, 2 * n, t2, state2_);
      up2(t2, 16 * n / 11, out, state3_);
      break;
    case kResamplerMode2To1:
      down2(in, n, out, state1_);
      break;
    case kResamplerMode3To1:
      k48to16(in, n, out, state1_);
      break;
    case kResamplerMode4To1:
      down2(in, n, t1, state1_);
      down2(t1, n / 2, out, state2_);
      break;
    case kResamplerMode6To1:
      k48to16(in, n, t1, state1_);
      down2(t1, n / 3, out, state2_);
      break;
    case kResamplerMode12To1:
      k48to16(in, n, t1, state1_);
      down2(t1, n / 3, t2, state2_);
      down2(t2, n / 6, out, state3_);
      break;
    case kResamplerMode3To2:
      up2(in, n, t1, state1_);
      k48to16(t1, 2 * n, out, state2_);
      break;
    case kResamplerMode11To2:
      k22to8(in, n, t1, state1_);
      down2(t1, 4 * n / 11, out, state2_);
      break;
    case kResamplerMode11To4:
      k22to8(in, n, out, state1_);
      break;
    case kResamplerMode11To8:
      k22to16(in, n, out, state1_);
      break;
    case kResamplerModeSinc:
      break;
  }
}

int Resampler::Insert(const int16_t* samples_in, int length_in) {
  if (!Asynchronous() || length_in < 0 || (length_in > 0 && samples_in == nullptr)) return -1;
  CriticalSectionScoped scope(lock_);
  const int c = Stereo() ? 2 : 1;
  const int64_t needed = out_buffer_size_ + ((int64_t)in_buffer_size_ + length_in) *
                                                my_out_frequency_ / my_in_frequency_;
  if (out_buffer_size_max_ < needed) {
    const int64_t block = (int64_t)my_out_frequency_ * c / 100;
    if (!Grow(out_buffer_, out_buffer_size_max_, block * (needed / block + 1)))
      return -1;
  }
  const int in_block = my_in_frequency_ * c / 100;
  int produced = 0;
  if (in_buffer_size_ > 0 || length_in % in_block != 0) {
    const int64_t total = (int64_t)in_buffer_size_ + length_in;
    if (in_buffer_size_max_ < total &&
        !Grow(in_buffer_, in_buffer_size_max_, (int64_t)in_block * (total / in_block + 1)))
      return -1;
    if (length_in > 0)
      std::memcpy(in_buffer_ + in_buffer_size_, samples_in, (size_t)length_in * sizeof(int16_t));
    const int whole = (int)(total / in_block) * in_block;
    if (whole > 0 && Push(in_buffer_, whole, out_buffer_ + out_buffer_size_,
                          out_buffer_size_max_ - out_buffer_size_, produced) == 0)
      out_buffer_size_ += produced;
    in_buffer_size_ = (int)total - whole;
    if (in_buffer_size_ > 0)
      std::memmove(in_buffer_, in_buffer_ + whole, (size_t)in_buffer_size_ * sizeof(int16_t));
  } else if (length_in > 0) {
    if (Push(samples_in, length_in, out_buffer_ + out_buffer_size_,
             out_buffer_size_max_ - out_buffer_size_, produced) == 0)
      out_buffer_size_ += produced;
  }
  return 0;
}

int Resampler::Pull(int16_t* samples_out, int desired_len, int& out_len) {
  if (!Asynchronous() || desired_len < 0 || (desired_len > 0 && samples_out == nullptr))
    return -1;
  CriticalSectionScoped scope(lock_);
  if (out_buffer_size_ < desired_len) return -1;
  if (desired_len > 0) {
    std::memcpy(samples_out, out_buffer_, (size_t)desired_len * sizeof(int16_t));
    out_buffer_size_ -= desired_len;
    std::memmove(out_buffer_, out_buffer_ + desired_len, (size_t)out_buffer_size_ * sizeof(int16_t));
  }
  out_len = desired_len;
  return 0;
}

}  // namespace ruvedor
