// wexo:sanitize
// The composite kernels against an independent transcription of their
// integer arithmetic in Python: outputs must agree bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

#include "modules/signal_processing/include/signal_processing_library.h"
#include "tests/modules/signal_processing/audio_oracles.h"

using namespace ruvedor;
namespace audio = wexo::test::audio;

namespace {

// Reads the kernel kind, the sample count and the samples from standard input and prints the
// converted samples. Python integers do not overflow, so this models the kernels only while their
// sums fit 32 bits. scale adds half a unit, so a later >> 15 rounds: 5 becomes 180224 and comes
// back as 5. G adds one after shifting a negative number: -1 shifts to -1 and gives 0, and -16384
// also gives 0. The state lists live outside the frame loop, as filter history passes from frame
// to frame.
const char* kReference = R"PY(
import sys
C = (821, 6110, 12382)
D = (3050, 9368, 15063)
def chain(x, c, s):
    F = lambda d: (d + 8192) >> 14
    G = lambda d: (d >> 14) + 1 if d < 0 else d >> 14
    t1 = s[0] + F(x - s[1]) * c[0]
    t2 = s[1] + G(t1 - s[2]) * c[1]
    t3 = s[2] + G(t2 - s[3]) * c[2]
    s[:] = [x, t1, t2, t3]
    return t3
sat = lambda v: max(-32768, min(32767, v))
scale = lambda v: v * 32768 + 16384
def dot(p, row):
    return 16384 + sum(a * b for a, b in zip(row, p))

def up16to48(frames):
    sc, sd, mem, oc, od = [0]*4, [0]*4, [0]*8, [0]*4, [0]*4
    A = (767, -2362, 2434, 24406, 10620, -3838, 721, 90)
    B = (386, -381, -2646, 19062, 19062, -2646, -381, 386)
    out = []
    for f in frames:
        up = []
        for x in f:
            up.append(chain(scale(x), C, sc) >> 15)
            up.append(chain(scale(x), D, sd) >> 15)
        buf = mem + up
        mem = buf[-8:]
        mid = []
        for b in range(80):
            p = buf[4*b:]
            mid += [dot(p, A), dot(p[1:], B), dot(p[2:], A[::-1])]
        for x in mid:
            out.append(sat(chain(x, C, oc) >> 15))
            out.append(sat(chain(x, D, od) >> 15))
    return out

def down48to16(frames):
    s1, s2, s3, s4, mem, de, do = [0]*4, [0]*4, [0]*4, [0]*4, [0]*8, [0]*4, [0]*4
    K = (778, -2050, 1087, 23285, 12903, -3783, 441, 222)
    out = []
    for f in frames:
        lp = []
        prev = s4[0]
        for i in range(240):
            even, odd = scale(f[2*i]), scale(f[2*i+1])
            lp.append(((chain(prev, D, s1) >> 1) + (chain(even, C, s2) >> 1)) >> 15)
            lp.append(((chain(even, D, s3) >> 1) + (chain(odd, C, s4) >> 1)) >> 15)
            prev = odd
        buf = mem + lp
        mem = buf[-8:]
        mid = []
        for b in range(160):
            p = buf[3*b:]
            mid += [dot(p, K), dot(p[1:], K[::-1])]
        for i in range(160):
            e = chain(mid[2*i], D, de) >> 1
            o = chain(mid[2*i+1], C, do) >> 1
            out.append(sat((e + o) >> 15))
    return out

data = [int(v) for v in sys.stdin.read().split()]
kind, n = data[0], data[1]
samples = data[2:]
size = 160 if kind == 0 else 480
frames = [samples[i:i+size] for i in range(0, len(samples), size)]
res = up16to48(frames) if kind == 0 else down48to16(frames)
print(' '.join(str(v) for v in res))
)PY";

// The fixed seed makes a run repeatable. count must be at least 19 because of the two full-scale
// samples written below.
std::vector<int16_t> Signal(int count, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, 3000);
  auto x = audio::sine(1234.5, 16000, count, 20000);
  // Clamped first, since converting a double outside the int16_t range is undefined.
  for (auto& v : x) v = (int16_t)std::clamp(v + noise(rng), -32768.0, 32767.0);
  x[17] = 32767;  // full scale, to reach the saturation paths
  x[18] = -32768;
  return x;
}

// A failing program is recorded without ending the test. Parsing through double loses nothing,
// since 16-bit values are exact in it.
std::vector<int16_t> Reference(int kind, const std::vector<int16_t>& x) {
  std::ostringstream in;
  in << kind << " " << x.size();
  for (int16_t v : x) in << " " << v;
  const auto res = audio::runNumpy(kReference, in.str());
  EXPECT_EQ(res.exitCode, 0);
  std::vector<int16_t> out;
  for (double v : audio::toDoubles(res.out)) out.push_back((int16_t)v);
  return out;
}

}  // namespace

// The up kernel gets 6 * 160 = 960 samples and gives 2880; the down kernel gets 4 * 480 = 1920 and
// gives 640. Several frames are needed to test the state carried between them.
TEST(ResampleKernelsExact, SixteenToFortyEightAndBack) {
  struct Case {
    int kind, in_len, out_len, frames;
  };
  for (const Case c : {Case{0, 160, 480, 6}, Case{1, 480, 160, 4}}) {
    const auto x = Signal(c.in_len * c.frames, 1 + c.kind);
    std::vector<int16_t> y(c.out_len * c.frames);
    int32_t scratch[RUVEDOR_SPL_SCRATCH_48_TO_16];
    // Zeroed once per case and kept over the frames, like the zero lists the Python program starts
    // with.
    RuveDorSpl_State16khzTo48khz up{};
    RuveDorSpl_State48khzTo16khz down{};
    for (int f = 0; f < c.frames; ++f) {
      if (c.kind == 0)
        RuveDorSpl_Resample16khzTo48khz(&x[c.in_len * f], &y[c.out_len * f], &up, scratch);
      else
        RuveDorSpl_Resample48khzTo16khz(&x[c.in_len * f], &y[c.out_len * f], &down, scratch);
    }
    EXPECT_EQ(y, Reference(c.kind, x)) << "kernel " << c.kind;
  }
}

// The one-pass 48 to 16 kHz kernel against the three stages it replaces, run
// through the public stage functions: every output sample and every state word
// must agree after every frame, on signals that drive the chains to their
// 32-bit wrap as well as on ordinary audio.
TEST(ResampleKernelsExact, FortyEightToSixteenMatchesTheStagedKernels) {
  constexpr int kFrames = 150;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> any(-32768, 32767);
  auto make = [&](int kind) {
    std::vector<int16_t> x(480 * kFrames);
    for (size_t n = 0; n < x.size(); ++n) {
      const double t = (double)n / 48000;
      switch (kind) {
        case 0: x[n] = (int16_t)any(rng); break;                            // white, full range
        case 1: x[n] = (int16_t)(n % 2 ? 32767 : -32768); break;            // full-scale Nyquist
        case 2: x[n] = (int16_t)(n / 7 % 2 ? 32767 : -32768); break;        // square near 3.4 kHz
        case 3: x[n] = (int16_t)(32767 * std::sin(2 * M_PI * 7900 * t)); break;  // at the band edge
        // The peaks add up to 13000, well inside the range. 11 kHz lies above the 8 kHz that the
        // output can carry, so the low-pass has to remove it.
        case 4: x[n] = (int16_t)(9000 * std::sin(2 * M_PI * 440 * t) + 4000 * std::sin(2 * M_PI * 11000 * t));
                break;
        default: x[n] = (int16_t)(n % 480 == 0 ? 32767 : 0); break;        // impulses
      }
    }
    return x;
  };
  for (int kind = 0; kind < 6; ++kind) {
    const auto x = make(kind);
    // Both forms use the same state type and start at zero, so the structs can be compared byte
    // for byte.
    RuveDorSpl_State48khzTo16khz fused{}, staged{};
    int32_t scratch[RUVEDOR_SPL_SCRATCH_48_TO_16];
    for (int f = 0; f < kFrames; ++f) {
      int16_t got[160], want[160];
      RuveDorSpl_Resample48khzTo16khz(&x[480 * f], got, &fused, scratch);
      // The staged form: low-pass to int, 8 kept samples, 3-in/2-out, down by 2.
      RuveDorSpl_LPBy2ShortToInt(&x[480 * f], 480, scratch + 16, staged.S_48_48);
      // The filter wrote 480 words at scratch[16] to [495]. The eight kept from the last frame go
      // right before them, so the next stage reads one unbroken run from scratch[8]. This copy
      // must come before the next line, which replaces the kept words with this frame's last
      // eight, [488] to [495].
      std::memcpy(scratch + 8, staged.S_48_32, sizeof(staged.S_48_32));
      std::memcpy(staged.S_48_32, scratch + 488, sizeof(staged.S_48_32));
      // 160 blocks of three in and two out, within one buffer: block b writes from 2b while its
      // input begins at 8 + 3b, so the output stays behind the input.
      RuveDorSpl_Resample48khzTo32khz(scratch + 8, scratch, 160);
      RuveDorSpl_DownBy2IntToShort(scratch, 320, want, staged.S_32_16);
      ASSERT_EQ(0, std::memcmp(got, want, sizeof(got))) << "signal " << kind << " frame " << f;
      // Equal output can hide a differing state until a later frame, so the state is checked as
      // well.
      ASSERT_EQ(0, std::memcmp(&fused, &staged, sizeof(fused))) << "signal " << kind << " frame " << f;
    }
  }
}
