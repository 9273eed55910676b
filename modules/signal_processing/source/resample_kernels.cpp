// Fixed-ratio resampling kernels: by-2 all-pass filters, fractional polyphase
// kernels and the composite 10 ms kernels built from them.
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define RUVEDOR_SPL_X86 1
#endif

#include "modules/signal_processing/include/signal_processing_library.h"
#include "modules/signal_processing/source/spl_internal.h"

namespace ruvedor {
using namespace spl;
namespace {

// ---- 16-bit by-2 filters: F(d)c = G(d)c = floor(d c / 65536) ----
constexpr uint16_t kChainA[3] = {3284, 24441, 49528};
constexpr uint16_t kChainB[3] = {12199, 37471, 60255};

inline int32_t MulFloor16(int32_t d, uint16_t c) { return (int32_t)(((int64_t)d * c) >> 16); }

inline int32_t Chain16(int32_t x, const uint16_t* c, int32_t* s) {
  const int32_t t1 = WrapAdd(s[0], MulFloor16(WrapSub(x, s[1]), c[0]));
  const int32_t t2 = WrapAdd(s[1], MulFloor16(WrapSub(t1, s[2]), c[1]));
  const int32_t t3 = WrapAdd(s[2], MulFloor16(WrapSub(t2, s[3]), c[2]));
  s[0] = x;
  s[1] = t1;
  s[2] = t2;
  s[3] = t3;
  return t3;
}

// ---- 32-bit by-2 filters ----
constexpr int32_t kChainC[3] = {821, 6110, 12382};
constexpr int32_t kChainD[3] = {3050, 9368, 15063};

inline int32_t F32(int32_t d) { return (int32_t)(((int64_t)d + 8192) >> 14); }
inline int32_t G32(int32_t d) { return d < 0 ? (d >> 14) + 1 : d >> 14; }

inline int32_t Chain32(int32_t x, const int32_t* c, int32_t* s) {
  const int32_t t1 = WrapAdd(s[0], WrapMul(F32(WrapSub(x, s[1])), c[0]));
  const int32_t t2 = WrapAdd(s[1], WrapMul(G32(WrapSub(t1, s[2])), c[1]));
  const int32_t t3 = WrapAdd(s[2], WrapMul(G32(WrapSub(t2, s[3])), c[2]));
  s[0] = x;
  s[1] = t1;
  s[2] = t2;
  s[3] = t3;
  return t3;
}

inline int32_t ScaleUp(int16_t v) { return v * 32768 + 16384; }

// Sum of products of a Q15 row with `n` consecutive inputs, plus 16384, in
// 32-bit wrapping arithmetic.
inline int32_t Dot(const int32_t* p, const int16_t* row, int n, bool reversed) {
  uint32_t acc = 16384;
  if (reversed) {
    for (int i = 0; i < n; ++i) acc += (uint32_t)(int32_t)row[n - 1 - i] * (uint32_t)p[i];
  } else {
    for (int i = 0; i < n; ++i) acc += (uint32_t)(int32_t)row[i] * (uint32_t)p[i];
  }
  return (int32_t)acc;
}

constexpr int16_t k48To32[8] = {778, -2050, 1087, 23285, 12903, -3783, 441, 222};
constexpr int16_t k32To24a[8] = {767, -2362, 2434, 24406, 10620, -3838, 721, 90};
constexpr int16_t k32To24b[8] = {386, -381, -2646, 19062, 19062, -2646, -381, 386};
constexpr int16_t k44To32[4][9] = {
    {117, -669, 2245, -6183, 26267, 13529, -3245, 845, -138},
    {-101, 612, -2283, 8532, 29790, -5138, 1789, -524, 91},
    {50, -292, 1016, -3064, 32010, 3933, -1147, 315, -53},
    {-156, 974, -3863, 18603, 21691, -6246, 2353, -712, 126}};
constexpr int16_t k32To22[5][9] = {
    {127, -712, 2359, -6333, 23456, 16775, -3695, 945, -154},
    {-39, 230, -830, 2785, 32366, -2324, 760, -218, 38},
    {117, -663, 2222, -6133, 26634, 13070, -3174, 831, -137},
    {-77, 457, -1677, 5958, 31175, -4136, 1405, -408, 71},
    {98, -560, 1900, -5406, 29240, 9423, -2480, 663, -110}};

// One 16-in/11-out block of the 32 to 22 kHz kernel into `o`.
inline void Block32To22(const int32_t* p, int32_t* o) {
  o[0] = WrapAdd(WrapMul(p[3], 32768), 16384);
  o[1] = Dot(p + 0, k32To22[0], 9, false);
  o[2] = Dot(p + 2, k32To22[1], 9, false);
  o[3] = Dot(p + 3, k32To22[2], 9, false);
  o[4] = Dot(p + 5, k32To22[3], 9, false);
  o[5] = Dot(p + 6, k32To22[4], 9, false);
  o[6] = Dot(p + 8, k32To22[4], 9, true);
  o[7] = Dot(p + 9, k32To22[3], 9, true);
  o[8] = Dot(p + 11, k32To22[2], 9, true);
  o[9] = Dot(p + 12, k32To22[1], 9, true);
  o[10] = Dot(p + 14, k32To22[0], 9, true);
}

// Places the 8 intermediate samples kept from the previous call before the
// new ones at `buf + 8` (n of them) and keeps the last 8 for the next call.
inline void SwapMemory(int32_t* buf, int n, int32_t* memory) {
  std::memcpy(buf, memory, 8 * sizeof(int32_t));
  std::memcpy(memory, buf + n, 8 * sizeof(int32_t));
}

#ifdef RUVEDOR_SPL_X86
// The 48 to 16 kHz kernel in one pass, with the same integer arithmetic as the
// three stages above. One 8-lane vector holds all six all-pass chains: lanes
// 0-3 the low-pass chains, lanes 4-5 the down-by-2 chains, which step twice
// for every three low-pass steps (their state is kept over the third) and run
// a round behind, on 3-in/2-out blocks made from low-pass output already
// stored. The intermediate signal stays in registers and L1.
#define RUVEDOR_AVX2 __attribute__((target("avx2")))

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// s + floor((d + 8192) / 2^14) * c, where d = x - next: the rounding bit is
// bit 13 of d, added as a masked c, so nothing leaves 32 bits.
RUVEDOR_AVX2 inline __m256i SectionF(__m256i x, __m256i s, __m256i next, __m256i c) {
  const __m256i d = _mm256_sub_epi32(x, next);
  const __m256i half = _mm256_and_si256(_mm256_srai_epi32(_mm256_slli_epi32(d, 18), 31), c);
  return _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(d, 14), c), _mm256_add_epi32(s, half));
}

// s + G(x - next) * c with G(d) = (d >> 14) + (d < 0).
RUVEDOR_AVX2 inline __m256i SectionG(__m256i x, __m256i s, __m256i next, __m256i c) {
  const __m256i d = _mm256_sub_epi32(x, next);
  const __m256i neg = _mm256_and_si256(_mm256_srai_epi32(d, 31), c);
  return _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(d, 14), c), _mm256_add_epi32(s, neg));
}

// Chains held lane-wise: s[k] is state word k of every lane's chain.
struct LaneChains {
  __m256i s[4];
  __m256i c[3];
};

// One step of every chain; lanes set in `Keep` keep their state (idle).
// Returns each lane's (t0 >> 1) + (t1 >> 1) >> 15 pair sums per 128-bit half:
// lanes 0-1 the two low-pass samples, lane 4 the down-by-2 output.
template <int Keep>
RUVEDOR_AVX2 inline __m256i Step(LaneChains& ch, __m256i x) {
  const __m256i t1 = SectionF(x, ch.s[0], ch.s[1], ch.c[0]);
  const __m256i t2 = SectionG(t1, ch.s[1], ch.s[2], ch.c[1]);
  const __m256i t3 = SectionG(t2, ch.s[2], ch.s[3], ch.c[2]);
  if constexpr (Keep == 0) {
    ch.s[0] = x;
    ch.s[1] = t1;
    ch.s[2] = t2;
    ch.s[3] = t3;
  } else {
    ch.s[0] = _mm256_blend_epi32(x, ch.s[0], Keep);
    ch.s[1] = _mm256_blend_epi32(t1, ch.s[1], Keep);
    ch.s[2] = _mm256_blend_epi32(t2, ch.s[2], Keep);
    ch.s[3] = _mm256_blend_epi32(t3, ch.s[3], Keep);
  }
  const __m256i t = _mm256_srai_epi32(t3, 1);
  return _mm256_srai_epi32(_mm256_hadd_epi32(t, t), 15);
}

constexpr int kKeepDown = 0xf0;  // low-pass steps alone
constexpr int kKeepLowPass = 0x0f;  // down-by-2 steps alone

// Low-pass input of step i, x pointing at scaled sample 2i - 1:
// (x[2i-1], x[2i], x[2i], x[2i+1]) in the chains' lane order.
RUVEDOR_AVX2 inline __m128i LowPassInput(const int32_t* x) {
  return _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x)),
                           _MM_SHUFFLE(2, 1, 1, 0));
}

// The 3-in/2-out block at p: (even, odd, even, odd) intermediate samples.
RUVEDOR_AVX2 inline __m128i Block(const int32_t* p) {
  const __m128i k_lo = _mm_setr_epi32(k48To32[0], k48To32[1], k48To32[2], k48To32[3]);
  const __m128i k_hi = _mm_setr_epi32(k48To32[4], k48To32[5], k48To32[6], k48To32[7]);
  const __m128i r_lo = _mm_setr_epi32(k48To32[7], k48To32[6], k48To32[5], k48To32[4]);
  const __m128i r_hi = _mm_setr_epi32(k48To32[3], k48To32[2], k48To32[1], k48To32[0]);
  const __m128i e = _mm_add_epi32(
      _mm_mullo_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), k_lo),
      _mm_mullo_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4)), k_hi));
  const __m128i o = _mm_add_epi32(
      _mm_mullo_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)), r_lo),
      _mm_mullo_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 5)), r_hi));
  const __m128i h = _mm_hadd_epi32(e, o);
  return _mm_add_epi32(_mm_hadd_epi32(h, h), _mm_set1_epi32(16384));
}

RUVEDOR_AVX2 inline __m256i Join(__m128i low, __m128i high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

RUVEDOR_AVX2 inline void StoreLowPass(__m256i r, int32_t* lp_out) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(lp_out), _mm256_castsi256_si128(r));
}

RUVEDOR_AVX2 inline int16_t DownOutput(__m256i r) {
  const __m128i high = _mm256_extracti128_si256(r, 1);
  return (int16_t)_mm_extract_epi16(_mm_packs_epi32(high, high), 0);
}

// The input is read whole before the first output is written, so the two may
// overlap as they may for the staged kernels.
RUVEDOR_AVX2 void Fused48To16(const int16_t* in, int16_t* out,
                              RuveDorSpl_State48khzTo16khz* __restrict state) {
  // Low-pass chains: D on the previous odd sample, C on the even one, D on the
  // even one, C on the odd one, as in RuveDorSpl_LPBy2ShortToInt; then the
  // down-by-2 chains, D on even and C on odd intermediate samples.
  LaneChains ch;
  for (int k = 0; k < 4; ++k) {
    const int32_t* a = state->S_48_48;
    const int32_t* b = state->S_32_16;
    ch.s[k] = _mm256_setr_epi32(a[k], a[4 + k], a[8 + k], a[12 + k], b[k], b[4 + k], 0, 0);
  }
  for (int k = 0; k < 3; ++k)
    ch.c[k] = _mm256_setr_epi32(kChainD[k], kChainC[k], kChainD[k], kChainC[k], kChainD[k],
                                kChainC[k], 0, 0);

  // Scaled input at x + 8, the previous odd sample just before it.
  alignas(32) int32_t x[8 + 480 + 8];
  x[7] = state->S_48_48[12];
  for (int i = 0; i < 480; i += 8) {
    const __m256i v = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(x + 8 + i),
                       _mm256_add_epi32(_mm256_slli_epi32(v, 15), _mm256_set1_epi32(16384)));
  }
  x[8 + 480] = 0;
  // Low-pass output after the 8 samples kept from the previous call.
  alignas(32) int32_t buf[8 + 480 + 4];
  std::memcpy(buf, state->S_48_32, sizeof(state->S_48_32));

  // Round r: low-pass steps 3r..3r+2 (input samples 6r..6r+5), with the
  // down-by-2 steps of blocks 2(r-L) and 2(r-L)+1, which read low-pass samples
  // up to 6(r-L) + 3: stored rounds ago, so the loads do not wait on partial
  // store forwarding.
  constexpr int kLag = 4;
  const __m128i idle = _mm_setzero_si128();
  const int32_t* xp = x + 7;
  int32_t* lp = buf + 8;
  for (int k = 0; k < 3 * kLag; ++k, xp += 2, lp += 2)
    StoreLowPass(Step<kKeepDown>(ch, Join(LowPassInput(xp), idle)), lp);
  for (int b = 0; b < 160 - 2 * kLag; b += 2, xp += 6, lp += 6) {
    __m256i v = Step<0>(ch, Join(LowPassInput(xp), Block(buf + 3 * b)));
    StoreLowPass(v, lp);
    out[b] = DownOutput(v);
    v = Step<0>(ch, Join(LowPassInput(xp + 2), Block(buf + 3 * b + 3)));
    StoreLowPass(v, lp + 2);
    out[b + 1] = DownOutput(v);
    StoreLowPass(Step<kKeepDown>(ch, Join(LowPassInput(xp + 4), idle)), lp + 4);
  }
  for (int b = 160 - 2 * kLag; b < 160; ++b)
    out[b] = DownOutput(Step<kKeepLowPass>(ch, Join(idle, Block(buf + 3 * b))));

  alignas(32) int32_t v[8];
  for (int k = 0; k < 4; ++k) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(v), ch.s[k]);
    for (int j = 0; j < 4; ++j) state->S_48_48[4 * j + k] = v[j];
    state->S_32_16[k] = v[4];
    state->S_32_16[4 + k] = v[5];
  }
  std::memcpy(state->S_48_32, buf + 480, sizeof(state->S_48_32));
}
#endif

}  // namespace

extern "C" {

void RuveDorSpl_DownsampleBy2(const int16_t* in, int length, int16_t* out, int32_t* state) {
  // Filter state in locals: outputs may alias it as far as the compiler knows.
  int32_t local[8];
  std::memcpy(local, state, sizeof(local));
  for (int i = 0; i < length / 2; ++i) {
    const int32_t b = Chain16(in[2 * i] * 1024, kChainB, local);
    const int32_t a = Chain16(in[2 * i + 1] * 1024, kChainA, local + 4);
    out[i] = Sat16(((int64_t)a + b + 1024) >> 11);
  }
  std::memcpy(state, local, sizeof(local));
}

void RuveDorSpl_UpsampleBy2(const int16_t* in, int length, int16_t* out, int32_t* state) {
  // Filter state in locals: outputs may alias it as far as the compiler knows.
  int32_t local[8];
  std::memcpy(local, state, sizeof(local));
  for (int i = 0; i < length; ++i) {
    const int32_t x = in[i] * 1024;
    out[2 * i] = Sat16(((int64_t)Chain16(x, kChainA, local) + 512) >> 10);
    out[2 * i + 1] = Sat16(((int64_t)Chain16(x, kChainB, local + 4) + 512) >> 10);
  }
  std::memcpy(state, local, sizeof(local));
}

void RuveDorSpl_UpBy2ShortToInt(const int16_t* in, int length, int32_t* out, int32_t* state) {
  // Filter state in locals: outputs may alias it as far as the compiler knows.
  int32_t local[8];
  std::memcpy(local, state, sizeof(local));
  for (int i = 0; i < length; ++i) {
    const int32_t x = ScaleUp(in[i]);
    out[2 * i] = Chain32(x, kChainC, local + 4) >> 15;
    out[2 * i + 1] = Chain32(x, kChainD, local) >> 15;
  }
  std::memcpy(state, local, sizeof(local));
}

void RuveDorSpl_UpBy2IntToShort(const int32_t* in, int length, int16_t* out, int32_t* state) {
  // Filter state in locals: outputs may alias it as far as the compiler knows.
  int32_t local[8];
  std::memcpy(local, state, sizeof(local));
  for (int i = 0; i < length; ++i) {
    const int32_t x = in[i];
    out[2 * i] = Sat16(Chain32(x, kChainC, local + 4) >> 15);
    out[2 * i + 1] = Sat16(Chain32(x, kChainD, local) >> 15);
  }
  std::memcpy(state, local, sizeof(local));
}

void RuveDorSpl_DownBy2IntToShort(int32_t* in, int length, int16_t* out, int32_t* state) {
  // Filter state in locals: outputs may alias it as far as the compiler knows.
  int32_t local[8];
  std::memcpy(local, state, sizeof(local));
  const int n = length / 2;
  for (int i = 0; i < n; ++i) in[2 * i] = Chain32(in[2 * i], kChainD, local) >> 1;
  for (int i = 0; i < n; ++i) in[2 * i + 1] = Chain32(in[2 * i + 1], kChainC, local + 4) >> 1;
  for (int i = 0; i < n; ++i) out[i] = Sat16(((int64_t)in[2 * i] + in[2 * i + 1]) >> 15);
  std::memcpy(state, local, sizeof(local));
}

void RuveDorSpl_LPBy2ShortToInt(const int16_t* in, int length, int32_t* out, int32_t* state) {
  // Filter state in locals: outputs may alias it as far as the compiler knows.
  int32_t local[16];
  std::memcpy(local, state, sizeof(local));
  const int n = length / 2;
  int32_t prev_odd = local[12];
  for (int i = 0; i < n; ++i) {
    const int32_t even = ScaleUp(in[2 * i]);
    const int32_t odd = ScaleUp(in[2 * i + 1]);
    const int32_t d_prev = Chain32(prev_odd, kChainD, local) >> 1;
    const int32_t c_even = Chain32(even, kChainC, local + 4) >> 1;
    out[2 * i] = (int32_t)(((int64_t)d_prev + c_even) >> 15);
    const int32_t d_even = Chain32(even, kChainD, local + 8) >> 1;
    const int32_t c_odd = Chain32(odd, kChainC, local + 12) >> 1;
    out[2 * i + 1] = (int32_t)(((int64_t)d_even + c_odd) >> 15);
    prev_odd = odd;
  }
  std::memcpy(state, local, sizeof(local));
}

void RuveDorSpl_Resample48khzTo32khz(const int32_t* in, int32_t* out, int K) {
  for (int b = 0; b < K; ++b, in += 3, out += 2) {
    const int32_t o0 = Dot(in, k48To32, 8, false);
    const int32_t o1 = Dot(in + 1, k48To32, 8, true);
    out[0] = o0;
    out[1] = o1;
  }
}

void RuveDorSpl_Resample32khzTo24khz(const int32_t* in, int32_t* out, int K) {
  for (int b = 0; b < K; ++b, in += 4, out += 3) {
    const int32_t o0 = Dot(in, k32To24a, 8, false);
    const int32_t o1 = Dot(in + 1, k32To24b, 8, false);
    const int32_t o2 = Dot(in + 2, k32To24a, 8, true);
    out[0] = o0;
    out[1] = o1;
    out[2] = o2;
  }
}

void RuveDorSpl_Resample44khzTo32khz(const int32_t* in, int32_t* out, int K) {
  for (int b = 0; b < K; ++b, in += 11, out += 8) {
    int32_t o[8];
    o[0] = WrapAdd(WrapMul(in[3], 32768), 16384);
    o[1] = Dot(in + 0, k44To32[0], 9, false);
    o[2] = Dot(in + 2, k44To32[1], 9, false);
    o[3] = Dot(in + 3, k44To32[2], 9, false);
    o[4] = Dot(in + 5, k44To32[3], 9, false);
    o[5] = Dot(in + 6, k44To32[2], 9, true);
    o[6] = Dot(in + 7, k44To32[1], 9, true);
    o[7] = Dot(in + 9, k44To32[0], 9, true);
    std::memcpy(out, o, sizeof(o));
  }
}

void RuveDorSpl_32khzTo22khzIntToInt(const int32_t* in, int32_t* out, int K) {
  for (int b = 0; b < K; ++b, in += 16, out += 11) {
    int32_t o[11];
    Block32To22(in, o);
    std::memcpy(out, o, sizeof(o));
  }
}

void RuveDorSpl_Resample48khzTo16khz(const int16_t* in, int16_t* out,
                                     RuveDorSpl_State48khzTo16khz* state, int32_t* scratch) {
#ifdef RUVEDOR_SPL_X86
  if (HasAvx2()) {
    Fused48To16(in, out, state);
    return;
  }
#endif
  RuveDorSpl_LPBy2ShortToInt(in, 480, scratch + 16, state->S_48_48);
  SwapMemory(scratch + 8, 480, state->S_48_32);
  RuveDorSpl_Resample48khzTo32khz(scratch + 8, scratch, 160);
  RuveDorSpl_DownBy2IntToShort(scratch, 320, out, state->S_32_16);
}

void RuveDorSpl_Resample16khzTo48khz(const int16_t* in, int16_t* out,
                                     RuveDorSpl_State16khzTo48khz* state, int32_t* scratch) {
  RuveDorSpl_UpBy2ShortToInt(in, 160, scratch + 16, state->S_16_32);
  SwapMemory(scratch + 8, 320, state->S_32_24);
  RuveDorSpl_Resample32khzTo24khz(scratch + 8, scratch, 80);
  RuveDorSpl_UpBy2IntToShort(scratch, 240, out, state->S_24_48);
}

void RuveDorSpl_Resample22khzTo16khz(const int16_t* in, int16_t* out,
                                     RuveDorSpl_State22khzTo16khz* state, int32_t* scratch) {
  for (int k = 0; k < 5; ++k, in += 44, out += 32) {
    RuveDorSpl_UpBy2ShortToInt(in, 44, scratch + 16, state->S_22_44);
    SwapMemory(scratch + 8, 88, state->S_44_32);
    RuveDorSpl_Resample44khzTo32khz(scratch + 8, scratch, 8);
    RuveDorSpl_DownBy2IntToShort(scratch, 64, out, state->S_32_16);
  }
}

void RuveDorSpl_Resample16khzTo22khz(const int16_t* in, int16_t* out,
                                     RuveDorSpl_State16khzTo22khz* state, int32_t* scratch) {
  for (int k = 0; k < 4; ++k, in += 40, out += 55) {
    RuveDorSpl_UpBy2ShortToInt(in, 40, scratch + 8, state->S_16_32);
    SwapMemory(scratch, 80, state->S_32_22);
    const int32_t* p = scratch;
    for (int b = 0; b < 5; ++b, p += 16) {
      int32_t o[11];
      Block32To22(p, o);
      for (int i = 0; i < 11; ++i) out[b * 11 + i] = Sat16(o[i] >> 15);
    }
  }
}

void RuveDorSpl_Resample22khzTo8khz(const int16_t* in, int16_t* out,
                                    RuveDorSpl_State22khzTo8khz* state, int32_t* scratch) {
  for (int k = 0; k < 2; ++k, in += 110, out += 40) {
    RuveDorSpl_LPBy2ShortToInt(in, 110, scratch + 16, state->S_22_22);
    SwapMemory(scratch + 8, 110, state->S_22_16);
    RuveDorSpl_Resample44khzTo32khz(scratch + 8, scratch, 10);
    RuveDorSpl_DownBy2IntToShort(scratch, 80, out, state->S_16_8);
  }
}

void RuveDorSpl_Resample8khzTo22khz(const int16_t* in, int16_t* out,
                                    RuveDorSpl_State8khzTo22khz* state, int32_t* scratch) {
  for (int k = 0; k < 2; ++k, in += 40, out += 110) {
    RuveDorSpl_UpBy2ShortToInt(in, 40, scratch + 18, state->S_8_16);
    SwapMemory(scratch + 10, 80, state->S_16_11);
    RuveDorSpl_32khzTo22khzIntToInt(scratch + 10, scratch, 5);
    RuveDorSpl_UpBy2IntToShort(scratch, 55, out, state->S_11_22);
  }
}

void RuveDorSpl_ResetResample48khzTo16khz(RuveDorSpl_State48khzTo16khz* state) {
  std::memset(state, 0, sizeof(*state));
}
void RuveDorSpl_ResetResample16khzTo48khz(RuveDorSpl_State16khzTo48khz* state) {
  std::memset(state, 0, sizeof(*state));
}
void RuveDorSpl_ResetResample22khzTo16khz(RuveDorSpl_State22khzTo16khz* state) {
  std::memset(state, 0, sizeof(*state));
}
void RuveDorSpl_ResetResample16khzTo22khz(RuveDorSpl_State16khzTo22khz* state) {
  std::memset(state, 0, sizeof(*state));
}
void RuveDorSpl_ResetResample22khzTo8khz(RuveDorSpl_State22khzTo8khz* state) {
  std::memset(state, 0, sizeof(*state));
}
void RuveDorSpl_ResetResample8khzTo22khz(RuveDorSpl_State8khzTo22khz* state) {
  std::memset(state, 0, sizeof(*state));
}

}  // extern "C"
}  // namespace ruvedor
