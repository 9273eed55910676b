/*
 * Checks the fixed-point signal library against hand-worked values, floating-point recursions, and
 * NumPy or Python run as a helper process. Results that are exact by definition are compared for
 * equality, while approximations and rounded filters get a tolerance. Where a routine keeps state,
 * as the extended-precision AR filter and the band split do, the tests own the buffers and carry
 * them from call to call. Transforms overwrite their data and expect bit-reversed order, so the
 * NumPy comparison works on a reordered copy.
 */
#include "modules/signal_processing/include/signal_processing_library.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "tests/modules/signal_processing/audio_oracles.h"

using namespace ruvedor;
namespace audio = wexo::test::audio;

TEST(SignalProcessingLibrary, DivisionsAndExtremesAtTheirEdges) {
  // Division by zero has a defined result, the largest value of the result type. Signed quotients
  // truncate towards zero, so -7 / 2 is -3.
  EXPECT_EQ(RuveDorSpl_DivW32W16(100, 0), 0x7FFFFFFF);
  EXPECT_EQ(RuveDorSpl_DivW32W16(5, -1), -5);
  EXPECT_EQ(RuveDorSpl_DivW32W16(-7, 2), -3);
  EXPECT_EQ(RuveDorSpl_DivW32W16ResW16(5, 0), 0x7FFF);
  EXPECT_EQ(RuveDorSpl_DivU32U16(7, 0), 0xFFFFFFFFu);
  EXPECT_EQ(RuveDorSpl_DivU32U16(4000000000u, 2), 2000000000u);

  const int16_t minus[] = {-32768};
  // The magnitude of -32768 does not fit in 16 bits and saturates to 32767. Length 0 gives -1,
  // which no magnitude can equal.
  EXPECT_EQ(RuveDorSpl_MaxAbsValueW16(minus, 1), 32767);
  EXPECT_EQ(RuveDorSpl_MaxAbsValueW16(minus, 0), -1);
  const int32_t minus32[] = {INT32_MIN};
  EXPECT_EQ(RuveDorSpl_MaxAbsValueW32(minus32, 1), 0x7FFFFFFF);
  const int16_t v[] = {3, 7, 7};
  // On a tie the earliest index wins; below, -9 at index 1 likewise beats 9 at index 2.
  EXPECT_EQ(RuveDorSpl_MaxIndexW16(v, 3), 1);
  EXPECT_EQ(RuveDorSpl_MaxIndexW16(v, 1), 0);
  const int16_t w[] = {5, -9, 9, 2};
  EXPECT_EQ(RuveDorSpl_MaxAbsIndexW16(w, 4), 1);
  EXPECT_EQ(RuveDorSpl_MaxValueW16(w, 4), 9);

  // Counts the left shifts that keep the sign: 1 can move 30 places to 0x40000000, -1 can move 31.
  // Zero has no such limit and gives 0.
  EXPECT_EQ(RuveDorSpl_NormW32(0), 0);
  EXPECT_EQ(RuveDorSpl_NormW32(1), 30);
  EXPECT_EQ(RuveDorSpl_NormW32(-1), 31);
  EXPECT_EQ(RuveDorSpl_NormW32(0x40000000), 0);
  EXPECT_EQ(RuveDorSpl_NormU32(1), 31);
  EXPECT_EQ(RuveDorSpl_GetSizeInBits(160), 8);
}

TEST(SignalProcessingLibrary, VectorArithmeticShiftsRoundsAndSaturates) {
  const int16_t in[] = {1000, -1000, 32767, -32768};
  int16_t out[4];
  RuveDorSpl_VectorBitShiftW16(out, 4, in, 2);
  EXPECT_EQ(out[1], -250);
  RuveDorSpl_VectorBitShiftW16(out, 4, in, -1);
  EXPECT_EQ(out[0], 2000);
  EXPECT_EQ(out[2], -2);  // kept to 16 bits, not saturated
  const int32_t in32[] = {70000, -70000, 40000, 5};
  // Unlike the 16-bit shift above, this one saturates: 70000 >> 1 is 35000 and clamps to 32767.
  RuveDorSpl_VectorBitShiftW32ToW16(out, 4, in32, 1);
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], -32768);
  EXPECT_EQ(out[2], 20000);
  RuveDorSpl_ScaleAndAddVectorsWithRound(in, 3, in, 1, 2, out, 2);
  EXPECT_EQ(out[0], 1000);  // (3000 + 1000 + 2) >> 2
  // The shift floors: (-3000 - 1000 + 2) >> 2 is -3998 >> 2, or -1000.
  EXPECT_EQ(out[1], -1000);
  const int16_t x[] = {100, 200, 300}, y[] = {3, 4, 5};
  EXPECT_EQ(RuveDorSpl_DotProductWithScale(x, y, 3, 1), 150 + 400 + 750);
  EXPECT_EQ(RuveDorSpl_DotProductWithScale(x, y, 0, 1), 0);

  int scale = -1;
  const int16_t loud[4] = {32767, 32767, 32767, 32767};
  const int32_t e = RuveDorSpl_Energy(loud, 4, &scale);
  // Four squares of 32767 add up to about 4.29e9, beyond int32, so a shift is needed. It applies
  // to each square before the sum; a shift of 1 would give 2147352576, just under 2^31.
  EXPECT_GT(scale, 0);
  EXPECT_EQ(e, 4 * ((32767 * 32767) >> scale));
}

TEST(SignalProcessingLibrary, AutoCorrelationAndLevinsonDurbinMatchTheFloatSolution) {
  // An AR(2) process x[n] = 1.3 x[n-1] - 0.6 x[n-2] + e[n].
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 600);
  std::vector<int16_t> x(2000);
  double x1 = 0, x2 = 0;
  for (auto& s : x) {
    const double v = 1.3 * x1 - 0.6 * x2 + noise(rng);
    s = (int16_t)std::lround(std::clamp(v, -32768.0, 32767.0));
    // The recursion goes on from the unrounded, unclamped v, so rounding of the samples does not
    // feed back into the process being estimated.
    x2 = x1;
    x1 = v;
  }
  int32_t r[3];
  int scale = 0;
  ASSERT_EQ(RuveDorSpl_AutoCorrelation(x.data(), (int)x.size(), 2, r, &scale), 3);
  int16_t a[3], k[2];
  ASSERT_EQ(RuveDorSpl_LevinsonDurbin(r, a, k, 2), 1);
  EXPECT_EQ(a[0], 4096);
  // Prediction polynomial 1 - 1.3 z^-1 + 0.6 z^-2 in Q12.
  EXPECT_NEAR(a[1] / 4096.0, -1.3, 0.05);
  // In Q12 4096 stands for 1.0, so the ideal a[1] is about -5325 and a[2] about 2458.
  EXPECT_NEAR(a[2] / 4096.0, 0.6, 0.05);

  // r[1] = 0 makes the first reflection coefficient 0, and r[2] = r[0] puts the second at about
  // -1, on the stability limit, so the call reports 0. The next case reaches that magnitude at
  // order 1, where the script of the exact test has no limit check and reports 1.
  const int32_t unstable[] = {1000, 0, 1000};
  EXPECT_EQ(RuveDorSpl_LevinsonDurbin(unstable, a, k, 2), 0);
  const int32_t first_only[] = {1000, 1000};
  EXPECT_EQ(RuveDorSpl_LevinsonDurbin(first_only, a, k, 1), 1);
}

TEST(SignalProcessingLibrary, Q12FiltersFollowTheirFloatCounterparts) {
  // y[n] = x[n] + 0.5 y[n-1] - 0.25 y[n-2]  and  z[n] = 0.5 x[n] + 0.25 x[n-1].
  const int16_t ar[] = {4096, -2048, 1024};
  const int16_t ma[] = {2048, 1024};
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> d(-8000, 8000);
  // x has one extra sample in front for x[n-1], y two zeros for y[n-1] and y[n-2]. The filters get
  // pointers past this history and read back into it.
  std::vector<int16_t> x(1 + 200), y(2 + 200), z(200);
  for (auto& s : x) s = (int16_t)d(rng);
  // Feedback coefficients are subtracted, so a gain of 0.5 is stored as -2048 and -0.25 as 1024.
  RuveDorSpl_FilterARFastQ12(x.data() + 1, y.data() + 2, ar, 3, 200);
  RuveDorSpl_FilterMAFastQ12(x.data() + 1, z.data(), ma, 2, 200);
  double y1 = 0, y2 = 0;
  for (int i = 0; i < 200; ++i) {
    const double yf = x[1 + i] + 0.5 * y1 - 0.25 * y2;
    EXPECT_NEAR(y[2 + i], yf, 2.0) << i;
    y2 = y1;
    // Feeds back the fixed-point output, not yf, so one step is checked at a time and rounding
    // errors do not build up.
    y1 = y[2 + i];
    EXPECT_NEAR(z[i], 0.5 * x[1 + i] + 0.25 * x[i], 1.0);
  }

  // The extended-precision filter keeps its state across calls.
  int16_t state[2] = {0, 0}, state_low[2] = {0, 0};
  std::vector<int16_t> out(200), out_low(200), whole(200), whole_low(200);
  int16_t s2[2] = {0, 0}, s2l[2] = {0, 0};
  RuveDorSpl_FilterAR(ar, 3, x.data() + 1, 200, s2, 2, s2l, 2, whole.data(), whole_low.data(), 200);
  // Runs of 80 and 120 samples must give the same bits as one of 200. That needs both state arrays
  // handed on, and the input resumed at 1 + 80 = 81.
  RuveDorSpl_FilterAR(ar, 3, x.data() + 1, 80, state, 2, state_low, 2, out.data(), out_low.data(), 80);
  RuveDorSpl_FilterAR(ar, 3, x.data() + 81, 120, state, 2, state_low, 2, out.data() + 80,
                      out_low.data() + 80, 120);
  EXPECT_EQ(out, whole);
  EXPECT_EQ(out_low, whole_low);
  for (int i = 0; i < 200; ++i) EXPECT_NEAR(whole[i], y[2 + i], 2.0);
}

TEST(SignalProcessingLibrary, DownsampleFastChecksItsSizes) {
  std::vector<int16_t> in(100, 1000), out(10);
  const int16_t taps[] = {2048, 2048};  // average of two, Q12
  // Ten outputs, ten apart and starting at input 10, would end at in[100], one past the end, so
  // the call is refused. Starting at 1 they end at in[91].
  EXPECT_EQ(RuveDorSpl_DownsampleFast(in.data(), 100, out.data(), 10, taps, 2, 10, 10), -1);
  EXPECT_EQ(RuveDorSpl_DownsampleFast(in.data(), 100, out.data(), 0, taps, 2, 10, 1), -1);
  EXPECT_EQ(RuveDorSpl_DownsampleFast(in.data(), 100, out.data(), 10, taps, 2, 10, 1), 0);
  for (int16_t v : out) EXPECT_EQ(v, 1000);
}

namespace {

// Runs the fixed-point transform and NumPy on the same data.
struct FftCase {
  // Base-2 logarithm of the number of complex points: 6 means 64 points and 128 values.
  int stages;
  int mode;
  bool inverse;
};

}  // namespace

TEST(SignalProcessingLibrary, ComplexTransformsAgreeWithNumpy) {
  ASSERT_TRUE(audio::haveNumpy()) << "numpy missing (scripts/debian-packages.txt)";
  const FftCase cases[] = {{6, 0, false}, {8, 1, false}, {10, 0, false}, {7, 1, true},
                           {8, 0, true},  {10, 1, true}};
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> d(-12000, 12000);
  for (const FftCase& c : cases) {
    const int n = 1 << c.stages;
    std::vector<int16_t> data(2 * n);
    for (auto& v : data) v = (int16_t)d(rng);
    std::vector<int16_t> work = data;
    RuveDorSpl_ComplexBitReverse(work.data(), c.stages);
    int scale = 0;
    if (c.inverse)
      scale = RuveDorSpl_ComplexIFFT(work.data(), c.stages, c.mode);
    else
      ASSERT_EQ(RuveDorSpl_ComplexFFT(work.data(), c.stages, c.mode), 0);
    // A refused size returns -1, so the value is checked before it serves as an exponent.
    ASSERT_GE(scale, 0);
    std::ostringstream prog;
    prog << "import numpy as np,sys\n"
            "d=np.frombuffer(sys.stdin.buffer.read(),dtype='<i2').astype(float)\n"
            "z=d[0::2]+1j*d[1::2]\n";
    // NumPy's ifft already divides by the length, so that is multiplied back before the library's
    // 2^scale is applied. The forward transform halves at each stage, which amounts to dividing by
    // the length.
    if (c.inverse)
      prog << "r=np.fft.ifft(z)*len(z)/2.0**" << scale << "\n";
    else
      prog << "r=np.fft.fft(z)/len(z)\n";
    prog << "print(' '.join('%.4f %.4f'%(v.real,v.imag) for v in r))\n";
    const auto res = audio::runNumpy(prog.str(), audio::toBytes(data));
    ASSERT_EQ(res.exitCode, 0);
    const auto ref = audio::toDoubles(res.out);
    ASSERT_EQ(ref.size(), (size_t)2 * n);
    // Each stage truncates by at most about one unit.
    const double tol = c.inverse ? 4.0 * c.stages : 1.0 * c.stages;
    // The largest error over real and imaginary parts decides; 8 stages allow 8 units forward and
    // 32 inverse.
    double worst = 0;
    for (int i = 0; i < 2 * n; ++i) worst = std::max(worst, std::fabs(work[i] - ref[i]));
    EXPECT_LE(worst, tol) << "stages " << c.stages << " mode " << c.mode << " inverse "
                          << c.inverse;
  }
}

TEST(SignalProcessingLibrary, TransformEdgeCases) {
  std::vector<int16_t> data(2 * 2048, 0);
  // The buffer would hold 11 stages, so -1 comes from the size limit, not from lack of room.
  EXPECT_EQ(RuveDorSpl_ComplexFFT(data.data(), 11, 0), -1);
  EXPECT_EQ(RuveDorSpl_ComplexIFFT(data.data(), 11, 0), -1);
  EXPECT_EQ(RuveDorSpl_ComplexIFFT(data.data(), 8, 0), 0);  // zeros: no scaling
  for (int mode = 0; mode < 2; ++mode) {
    std::vector<int16_t> impulse(512, 0);
    // Index 0 is its own bit reversal, so no reordering is needed. The value halves eight times
    // without remainder, which is why both modes give exactly 100.
    impulse[0] = 25600;
    RuveDorSpl_ComplexFFT(impulse.data(), 8, mode);
    for (int k = 0; k < 256; ++k) {
      EXPECT_EQ(impulse[2 * k], 100) << k;  // 25600 / 256
      EXPECT_EQ(impulse[2 * k + 1], 0) << k;
    }
  }
  // Bit reversal over 7 and 9 stages is an involution that moves index 1 to n/2.
  for (int stages : {7, 9}) {
    const int n = 1 << stages;
    std::vector<int16_t> v(2 * n);
    // Real parts carry their own index. With 7 stages, 0000001 becomes 1000000, so point 1 moves
    // to 64.
    for (int i = 0; i < n; ++i) v[2 * i] = (int16_t)i;
    RuveDorSpl_ComplexBitReverse(v.data(), stages);
    EXPECT_EQ(v[2 * (n / 2)], 1);
    RuveDorSpl_ComplexBitReverse(v.data(), stages);
    for (int i = 0; i < n; ++i) ASSERT_EQ(v[2 * i], i);
  }
}

TEST(SignalProcessingLibrary, HanningWindowAndTables) {
  int16_t w[256];
  RuveDorSpl_GetHanningWindow(w, 256);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(w[i], kHanningTable[i]);
  EXPECT_EQ(kHanningTable[255], 16384);
  // One turn takes 1024 steps, so 256 is a quarter turn and 768 three quarters.
  EXPECT_EQ(kSinTable1024[256], 32767);
  EXPECT_EQ(kSinTable1024[768], -32767);
  const int16_t first[] = {9178, -7260, 40, 10189, 4894, -3531, -13779, 14764};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(kRandNTable[i], first[i]);
  double mean = 0, sq = 0;
  for (int16_t v : kRandNTable) mean += v;
  mean /= 256;
  // The mean must be finished before this second pass.
  for (int16_t v : kRandNTable) sq += (v - mean) * (v - mean);
  EXPECT_NEAR(mean, 5, 20);
  EXPECT_NEAR(std::sqrt(sq / 256), 7880, 300);
}

TEST(SignalProcessingLibrary, SquareRoots) {
  EXPECT_EQ(RuveDorSpl_Sqrt(0), 0);
  EXPECT_NEAR(RuveDorSpl_Sqrt(65536), 256, 2);
  EXPECT_EQ(RuveDorSpl_SqrtFloor(99), 9);
  EXPECT_EQ(RuveDorSpl_SqrtFloor(100), 10);
  // The approximate root stays within a fraction of a percent of the true one.
  std::mt19937 rng(5);
  std::uniform_int_distribution<int32_t> d(1, INT32_MAX);
  for (int i = 0; i < 2000; ++i) {
    const int32_t v = i < 1000 ? d(rng) : d(rng) >> (i % 31);
    // The shift can leave 0, which is checked above.
    if (v <= 0) continue;
    const double want = std::sqrt((double)v);
    // The fixed 1.0 covers integer results of small roots, the 0.5 percent large ones: a root of
    // 32768 may be off by about 165.
    EXPECT_NEAR(RuveDorSpl_Sqrt(v), want, 1.0 + want * 0.005) << v;
  }
}

TEST(SignalProcessingLibrary, SqrtFloorMatchesPythonIsqrt) {
  std::mt19937 rng(9);
  std::uniform_int_distribution<int32_t> d(0, INT32_MAX);
  // Includes both sides of perfect squares: 46340 squared is 2147395600, the largest square in
  // int32, so one less must give 46339.
  std::vector<int32_t> values = {0, 1, 2, 3, 4, 15, 16, 17, 65535, 65536, 65537,
                                 2147395599, 2147395600, 2147483646, INT32_MAX};
  for (int i = 0; i < 500; ++i) values.push_back(d(rng) >> (i % 31));
  std::string input;
  for (int32_t v : values) input += std::to_string(v) + "\n";
  const auto res = audio::runNumpy(
      "import sys,math\nprint(' '.join(str(math.isqrt(int(l))) for l in sys.stdin if l.strip()))",
      input);
  ASSERT_EQ(res.exitCode, 0);
  const auto want = audio::toDoubles(res.out);
  ASSERT_EQ(want.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(RuveDorSpl_SqrtFloor(values[i]), (int32_t)want[i]) << values[i];
}

TEST(SignalProcessingLibrary, RandomNumbersFromKnownSeeds) {
  uint32_t seed = 0;
  // Seed 0 yields entry 0 of kRandNTable and steps to 1; drawing one uniform number below takes
  // the same step.
  EXPECT_EQ(RuveDorSpl_RandN(&seed), 9178);
  EXPECT_EQ(seed, 1u);
  seed = 0;
  int16_t u[1];
  EXPECT_EQ(RuveDorSpl_RandUArray(u, 1, &seed), 1);
  EXPECT_EQ(u[0], 0);
  EXPECT_EQ(seed, 1u);
  std::vector<int16_t> many(10000);
  RuveDorSpl_RandUArray(many.data(), 10000, &seed);
  double mean = 0;
  for (int16_t v : many) {
    ASSERT_GE(v, 0);
    mean += v;
  }
  // An even spread over 0 to 32767 deviates by about 9459, so the mean of 10000 draws deviates by
  // about 95, far inside 600.
  EXPECT_NEAR(mean / 10000, 16384, 600);
}

TEST(SignalProcessingLibrary, BandSplitOfSilenceStaysSilent) {
  int16_t in[320] = {}, low[160], high[160];
  int32_t s1[6] = {}, s2[6] = {};
  // The rounding offset has to vanish in the final shift: in the exact test's script, (0 + 0 +
  // 1024) >> 11 is 0.
  RuveDorSpl_AnalysisQMF(in, low, high, s1, s2);
  for (int i = 0; i < 160; ++i) ASSERT_TRUE(low[i] == 0 && high[i] == 0);
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(s1[i] == 0 && s2[i] == 0);
}

namespace {

// Sends x through the split and back in frames of 320. Samples after the last whole frame are
// dropped, so y can be shorter than x. Analysis and synthesis have separate memories, carried
// across frames; sharing or clearing them would break the joins.
std::vector<int16_t> SplitAndJoin(const std::vector<int16_t>& x) {
  std::vector<int16_t> y(x.size() / 320 * 320);
  int32_t a1[6] = {}, a2[6] = {}, s1[6] = {}, s2[6] = {};
  for (size_t f = 0; f < y.size(); f += 320) {
    int16_t low[160], high[160];
    RuveDorSpl_AnalysisQMF(&x[f], low, high, a1, a2);
    RuveDorSpl_SynthesisQMF(low, high, &y[f], s1, s2);
  }
  return y;
}

}  // namespace

// Analysis and synthesis together form an all-pass: every frequency comes back
// at its level without aliasing from the other band, delayed by about four
// samples through the voice band (more towards the band edge at 8 kHz).
TEST(SignalProcessingLibrary, BandSplitThenSynthesisReconstructsTheSignal) {
  for (double freq : {150.0, 700.0, 2500.0, 5000.0, 7000.0, 9000.0, 12000.0, 15000.0}) {
    const auto x = audio::sine(freq, 32000, 32000, 12000);
    const auto y = SplitAndJoin(x);
    // The fit starts at sample 3200, a tenth of a second in, to leave out the start-up of the
    // filters.
    const auto fit = audio::fitSine(y, freq, 32000, 3200, y.size());
    EXPECT_NEAR(fit.amplitude / 12000, 1.0, 0.005) << freq;
    EXPECT_GT(fit.snrDb, 55.0) << freq;
  }

  auto x = audio::speech("The quick brown fox jumps over the lazy dog.", 32000, "sinc 60-1200");
  ASSERT_FALSE(x.empty()) << "espeak-ng or sox missing (scripts/debian-packages.txt)";
  const auto y = SplitAndJoin(x);
  int best_delay = 0;
  double best_snr = -100, in_energy = 0, out_energy = 0;
  for (size_t i = 0; i < y.size(); ++i) {
    in_energy += double(x[i]) * x[i];
    out_energy += double(y[i]) * y[i];
  }
  // Tries delays of 0 to 15 samples, comparing y[i + delay] with x[i] over the part where both
  // exist.
  for (int delay = 0; delay < 16; ++delay) {
    double sig = 0, err = 0;
    for (size_t i = 0; i + delay < y.size(); ++i) {
      sig += double(x[i]) * x[i];
      const double e = y[i + delay] - x[i];
      err += e * e;
    }
    // The floor of 1.0 keeps a perfect match from dividing by zero.
    const double snr = 10 * std::log10(sig / std::max(err, 1.0));
    if (snr > best_snr) {
      best_snr = snr;
      best_delay = delay;
    }
  }
  EXPECT_NEAR(out_energy / in_energy, 1.0, 0.01);
  EXPECT_EQ(best_delay, 4);
  // The delay varies with frequency, so one fixed delay cannot line up speech as closely as single
  // tones; hence 20 dB here against 55 above.
  EXPECT_GT(best_snr, 20.0);
}
