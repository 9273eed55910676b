/*
 * Runs the fixed-ratio and sinc resamplers over one table of rate pairs, and calls some of the
 * kernels below them directly. A Resampler is set up by its constructor or Reset, then used either
 * through Push, which converts at once, or through Insert and Pull, which go through a queue.
 * Filter state lasts from call to call, so tests that compare two routes start both from new
 * objects and feed them the same samples in the same order. Sox is the outside reference for tone
 * quality; the other checks use exact values, small tolerances or agreement between two routes.
 */
#include "modules/signal_processing/include/resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>

#include "modules/signal_processing/include/signal_processing_library.h"
#include "modules/signal_processing/include/sinc_resampler.h"
#include "tests/modules/signal_processing/audio_oracles.h"

using namespace ruvedor;
namespace audio = wexo::test::audio;

namespace {

// One conversion in Hz. The tests take rate / 100 as the samples in a 10 ms frame, with integer
// division, so 22050 Hz gives 220.
struct RatioCase {
  int in;
  int out;
  // 1 means there is no block rule to test. For 48000 to 32000 it is 240, half a 10 ms frame.
  int block;  // input length must be a multiple of it
  Resampler::Mode mode;
  // 0 leaves the row out of the comparison with sox.
  double min_snr_db;  // of a converted tone below 0.4 of the lower rate
};

// Every fixed ratio with its typical rates, and the sinc path.
const RatioCase kRatios[] = {
    {16000, 16000, 1, Resampler::kResamplerMode1To1, 0},
    {8000, 16000, 1, Resampler::kResamplerMode1To2, 82},
    {16000, 48000, 160, Resampler::kResamplerMode1To3, 75},
    {8000, 32000, 1, Resampler::kResamplerMode1To4, 80},
    {8000, 48000, 80, Resampler::kResamplerMode1To6, 76},
    {4000, 48000, 40, Resampler::kResamplerMode1To12, 74},
    {32000, 48000, 160, Resampler::kResamplerMode2To3, 75},
    {8000, 44000, 80, Resampler::kResamplerMode2To11, 72},
    {16000, 44000, 80, Resampler::kResamplerMode4To11, 71},
    {32000, 44000, 160, Resampler::kResamplerMode8To11, 71},
    {22000, 32000, 110, Resampler::kResamplerMode11To16, 76},
    {22000, 64000, 110, Resampler::kResamplerMode11To32, 76},
    {16000, 8000, 1, Resampler::kResamplerMode2To1, 83},
    {48000, 16000, 480, Resampler::kResamplerMode3To1, 82},
    {32000, 8000, 1, Resampler::kResamplerMode4To1, 84},
    {48000, 8000, 480, Resampler::kResamplerMode6To1, 83},
    {48000, 4000, 480, Resampler::kResamplerMode12To1, 83},
    {48000, 32000, 240, Resampler::kResamplerMode3To2, 80},
    {44000, 8000, 220, Resampler::kResamplerMode11To2, 82},
    {44000, 16000, 220, Resampler::kResamplerMode11To4, 78},
    {44000, 32000, 220, Resampler::kResamplerMode11To8, 77},
    {44100, 48000, 441, Resampler::kResamplerModeSinc, 69},
    {48000, 44100, 480, Resampler::kResamplerModeSinc, 71},
    {22050, 16000, 220, Resampler::kResamplerModeSinc, 0},
};

std::string Name(const RatioCase& c) {
  return std::to_string(c.in) + "->" + std::to_string(c.out);
}

// Whole 10 ms frames of `x` through a fresh synchronous mono resampler.
std::vector<int16_t> Convert(const RatioCase& c, const std::vector<int16_t>& x) {
  Resampler r;
  EXPECT_EQ(r.Reset(c.in, c.out, kResamplerSynchronous), 0);
  const int frame = c.in / 100;
  std::vector<int16_t> y;
  // The spare room of 16 samples is never part of the result, because only the len samples that
  // Push reports are appended.
  std::vector<int16_t> out(c.out / 100 + 16);
  // A last piece shorter than a frame is dropped, so the result may cover slightly less time than
  // x.
  for (size_t i = 0; i + frame <= x.size(); i += frame) {
    int len = 0;
    EXPECT_EQ(r.Push(&x[i], frame, out.data(), (int)out.size(), len), 0);
    y.insert(y.end(), out.begin(), out.begin() + len);
  }
  return y;
}

}  // namespace

TEST(Resampler, EveryRatioGivesItsExactLengthAndRefusesBadBlocks) {
  for (const RatioCase& c : kRatios) {
    SCOPED_TRACE(Name(c));
    Resampler r;
    ASSERT_EQ(r.Reset(c.in, c.out, kResamplerSynchronous), 0);
    EXPECT_EQ(r.mode(), c.mode);
    const int n = c.in / 100;  // one 10 ms frame
    // The sinc path works in whole 10 ms blocks, so its length comes from the output rate alone.
    // For 22050 to 16000 that is 160, while the ratio formula would give 220 * 16000 / 22050 =
    // 159.
    const int want = c.mode == Resampler::kResamplerModeSinc
                         ? c.out / 100
                         : (int)((int64_t)n * c.out / c.in);
    // The fill value 123 shows which elements were written: the zeros must come from Push, and the
    // element right after them must keep its 123.
    std::vector<int16_t> in(n, 0), out(want + 8, 123);
    int len = -1;
    ASSERT_EQ(r.Push(in.data(), n, out.data(), want, len), 0);
    EXPECT_EQ(len, want);
    for (int i = 0; i < len; ++i) ASSERT_EQ(out[i], 0) << i;  // silence stays exact zeros
    EXPECT_EQ(out[want], 123);
    // Exactly want samples of room were enough above; one less must be refused and not cut short.
    EXPECT_EQ(r.Push(in.data(), n, out.data(), want - 1, len), -1);
    if (c.block > 1) {
      // A frame is a multiple of block, so one sample less cannot be, as with 479 against 240. The
      // room is ample here, which leaves the input length as the only ground for refusal.
      EXPECT_EQ(r.Push(in.data(), n - 1, out.data(), want + 8, len), -1);
    }
  }
}

TEST(Resampler, EdgeCasesOfTheRateTable) {
  struct Case {
    int in, out, n, room, result, out_len;
  };
  // Most rate pairs come as an accepted push next to one with a sample too little room or a length
  // that is not whole blocks, such as 300 at 44000 Hz, where a block is 220. The last row gives
  // 161 samples to a halving: the odd one is dropped and 80 come out. out_len is compared only for
  // accepted pushes.
  const Case cases[] = {
      {16000, 16000, 160, 159, -1, 0}, {16000, 16000, 160, 160, 0, 160},
      {8000, 16000, 80, 160, 0, 160},  {8000, 16000, 80, 159, -1, 0},
      {16000, 48000, 160, 480, 0, 480}, {16000, 48000, 150, 480, -1, 0},
      {48000, 16000, 480, 160, 0, 160}, {48000, 16000, 240, 160, -1, 0},
      {44000, 16000, 440, 160, 0, 160}, {44000, 16000, 300, 160, -1, 0},
      {32000, 48000, 320, 480, 0, 480}, {44100, 48000, 441, 480, 0, 480},
      {44100, 48000, 441, 479, -1, 0},  {44100, 48000, 400, 480, -1, 0},
      {16000, 8000, 161, 80, 0, 80},
  };
  for (const Case& c : cases) {
    Resampler r(c.in, c.out, kResamplerSynchronous);
    std::vector<int16_t> in(c.n, 7), out(c.room + 1);
    int len = 0;
    EXPECT_EQ(r.Push(in.data(), c.n, out.data(), c.room, len), c.result)
        << c.in << "->" << c.out << " n=" << c.n;
    if (c.result == 0) {
      EXPECT_EQ(len, c.out_len);
    }
  }
  // Rates the sinc path could not cut into 10 ms blocks are refused.
  Resampler r;
  EXPECT_EQ(r.Reset(50, 7, kResamplerSynchronous), -1);
  EXPECT_EQ(r.Reset(3100, 8000, kResamplerSynchronous), -1);  // 31 samples: less than a kernel
  // 32 samples per 10 ms is the smallest input block accepted here, one more than the refused 31.
  EXPECT_EQ(r.Reset(3200, 7000, kResamplerSynchronous), 0);
  ASSERT_EQ(r.Reset(4000, 100, kResamplerSynchronous), 0);  // 40 samples in, 1 out
  {
    // 400 samples are ten blocks of 40, each giving one output. The buffer starts at 5, so the
    // zeros checked below must really have been written.
    std::vector<int16_t> in(400, 0), out(10, 5);
    int n = 0;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(r.Push(in.data(), 400, out.data(), 10, n), 0);
    EXPECT_EQ(n, 10);
    for (int16_t v : out) EXPECT_EQ(v, 0);
  }
  // 50 Hz would be half a sample per 10 ms block.
  EXPECT_EQ(r.Reset(4000, 50, kResamplerAsynchronous), -1);
  EXPECT_EQ(r.Reset(0, 16000, kResamplerSynchronous), -1);
  EXPECT_EQ(r.Reset(16000, 8000, static_cast<ResamplerType>(0x30)), -1);
  int len = 0;
  int16_t s[2] = {};
  EXPECT_EQ(r.Push(s, 2, s, 2, len), -1);  // never set
}

TEST(Resampler, KernelsKeepSilenceAndZeroState) {
  int16_t in[480] = {}, out[480];
  int32_t scratch[RUVEDOR_SPL_SCRATCH_48_TO_16];
  RuveDorSpl_State48khzTo16khz s1{};
  RuveDorSpl_State16khzTo48khz s2{};
  RuveDorSpl_State22khzTo16khz s3{};
  RuveDorSpl_State16khzTo22khz s4{};
  RuveDorSpl_State22khzTo8khz s5{};
  RuveDorSpl_State8khzTo22khz s6{};
  RuveDorSpl_Resample48khzTo16khz(in, out, &s1, scratch);
  // This call fills all 480 elements of out, while the others here write only the beginning.
  // Without it the zero check below would read elements that were never set.
  RuveDorSpl_Resample16khzTo48khz(in, out, &s2, scratch);
  RuveDorSpl_Resample22khzTo16khz(in, out, &s3, scratch);
  RuveDorSpl_Resample16khzTo22khz(in, out, &s4, scratch);
  RuveDorSpl_Resample22khzTo8khz(in, out, &s5, scratch);
  RuveDorSpl_Resample8khzTo22khz(in, out, &s6, scratch);
  auto zero = [](const void* p, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i)
      if (static_cast<const uint8_t*>(p)[i] != 0) return false;
    return true;
  };
  EXPECT_TRUE(zero(out, sizeof out));
  // The 16-bit by-2 filters carry no rounding offset, so their state stays zero.
  int32_t up_state[8] = {}, down_state[8] = {};
  // 240 samples become 480 here, so out is completely rewritten before the last check; the next
  // call then writes its first 240 again.
  RuveDorSpl_UpsampleBy2(in, 240, out, up_state);
  RuveDorSpl_DownsampleBy2(in, 480, out, down_state);
  EXPECT_TRUE(zero(up_state, sizeof up_state) && zero(down_state, sizeof down_state));
  EXPECT_TRUE(zero(out, sizeof out));

  // The 44-to-32 and 32-to-22 kernels pass input p3 of each block through.
  int32_t p[40], q[40];
  // A ramp gives each input its own value, so a wrong index cannot pass by chance. p[3] is 1051,
  // expected as 1051 * 32768 + 16384 = 34455552.
  for (int i = 0; i < 40; ++i) p[i] = 1000 + 17 * i;
  RuveDorSpl_Resample44khzTo32khz(p, q, 2);
  EXPECT_EQ(q[0], p[3] * 32768 + 16384);
  // The second block starts 11 inputs and 8 outputs further on, so its input 3 is p[14] and its
  // first output q[8].
  EXPECT_EQ(q[8], p[14] * 32768 + 16384);
  RuveDorSpl_32khzTo22khzIntToInt(p, q, 1);
  EXPECT_EQ(q[0], p[3] * 32768 + 16384);

  // Odd lengths: the last sample is ignored.
  int16_t odd[5] = {1000, 1000, 1000, 1000, 30000}, half[3] = {9, 9, 9};
  int32_t st[8] = {};
  RuveDorSpl_DownsampleBy2(odd, 5, half, st);
  // Five inputs make two outputs, so the third element keeps its 9 and the loud fifth sample has
  // no place to appear.
  EXPECT_EQ(half[2], 9);
}

TEST(Resampler, ConstantsSettleAndFullScaleClipsWithoutWrapping) {
  RuveDorSpl_State16khzTo48khz st{};
  int32_t scratch[RUVEDOR_SPL_SCRATCH_16_TO_48];
  std::vector<int16_t> in(160, 1000), out(480);
  // Each pass overwrites out, so only the fifth frame is checked, when the filter has settled from
  // its zero start.
  for (int f = 0; f < 5; ++f) RuveDorSpl_Resample16khzTo48khz(in.data(), out.data(), &st, scratch);
  for (int16_t v : out) EXPECT_NEAR(v, 1000, 3);

  std::vector<int16_t> square(400), up(800);
  // Four samples at each rail make a period of 8, which is 8 outputs per half period after
  // doubling.
  for (int i = 0; i < 400; ++i) square[i] = (i / 4) % 2 ? -32768 : 32767;
  int32_t s8[8] = {};
  RuveDorSpl_UpsampleBy2(square.data(), 400, up.data(), s8);
  int clipped = 0;
  for (int i = 16; i < 800; ++i) {
    // Overshoot clips at the rails; a wrap would flip the sign inside a half period.
    const bool positive_half = ((i - 2) / 8) % 2 == 0;
    if (up[i] == 32767 || up[i] == -32768) ++clipped;
    // Looks only at the middle of each half period, away from the edges. The 2 allows for the
    // filter's delay: i = 20 gives 18 / 8 = 2, even, so positive; i = 28 gives 26 / 8 = 3, so
    // negative.
    if (i % 8 >= 4 && i % 8 <= 6) {
      if (positive_half) {
        EXPECT_GT(up[i], 0) << i;
      } else {
        EXPECT_LT(up[i], 0) << i;
      }
    }
  }
  // Without a clipped sample the signal would never have reached the limits and the sign checks
  // would prove little.
  EXPECT_GT(clipped, 0);

  PushSincResampler sinc(160, 480);
  std::vector<int16_t> s_in(160, 1000), s_out(480);
  // As above, only the last block is kept for the check, after the start-up from silence has
  // passed.
  for (int f = 0; f < 4; ++f) sinc.Resample(s_in.data(), s_out.data());
  for (int16_t v : s_out) EXPECT_NEAR(v, 1000, 10);
}

TEST(Resampler, SincResamplerDetails) {
  struct NullSource : SincResamplerCallback {
    void Run(int frames, float* d) override {
      for (int i = 0; i < frames; ++i) d[i] = 0;
    }
  } source;
  SincResampler sr(441.0 / 480.0, 441, &source);
  // The first chunk is shorter because half a kernel, 16 samples, has no history yet: (441 - 16) *
  // 480 / 441 = 462.6, cut to 462. Once that is over, 441 inputs give the full 480. The 1000
  // samples asked for below run past the first chunk.
  EXPECT_EQ(sr.ChunkSize(), 462);
  std::vector<float> out(2000);
  sr.Resample(1000, out.data());
  EXPECT_EQ(sr.ChunkSize(), 480);
  EXPECT_FLOAT_EQ(sr.KernelForTesting()[16], 0.9f);

  EXPECT_EQ(PushSincResampler::FloatToS16(40000.0f), 32767);
  EXPECT_EQ(PushSincResampler::FloatToS16(-40000.0f), -32768);
  // Halves round away from zero on both sides, and values beyond the range stop at its ends.
  EXPECT_EQ(PushSincResampler::FloatToS16(2.5f), 3);
  EXPECT_EQ(PushSincResampler::FloatToS16(-2.5f), -3);

  // Source length that is not whole blocks and too little room: no overrun.
  PushSincResampler push(441, 480);
  std::vector<int16_t> in(1000, 5), dst(700, 77);
  // 1000 samples hold two blocks of 441, but 600 places hold only one block of 480. One block is
  // converted and the element after it must stay 77.
  EXPECT_EQ(push.Resample(in.data(), 1000, dst.data(), 600), 480);
  EXPECT_EQ(dst[480], 77);
}

TEST(Resampler, StereoKeepsChannelsApartAndRefusesWithoutTouchingEither) {
  Resampler r(16000, 8000, kResamplerSynchronousStereo);
  const auto left = audio::sine(500, 16000, 1600, 8000);
  std::vector<int16_t> in(3200), out(1600);
  for (int i = 0; i < 1600; ++i) {
    in[2 * i] = left[i];
    in[2 * i + 1] = 0;
  }
  int len = 0;
  // Push counts interleaved values: 320 are 160 per channel, halved to 80 each, so 160 come out.
  // The second call takes the other 2880, so the channels must also stay in step between pushes.
  ASSERT_EQ(r.Push(in.data(), 320, out.data(), 160, len), 0);
  EXPECT_EQ(len, 160);
  ASSERT_EQ(r.Push(in.data() + 320, 2880, out.data() + 160, 1440, len), 0);
  double left_energy = 0;
  for (int i = 0; i < 800; ++i) {
    // The right input is all zeros, so a single non-zero value here means that left samples or
    // state leaked across.
    ASSERT_EQ(out[2 * i + 1], 0) << i;
    left_energy += std::fabs(out[2 * i]);
  }
  // A sine of amplitude 8000 has a mean absolute value of about 5093, so an average of 3000 leaves
  // room for the start-up and still rules out a lost channel.
  EXPECT_GT(left_energy, 800 * 3000.0);

  // A refused stereo push leaves both channels where they were.
  Resampler a(16000, 48000, kResamplerSynchronousStereo), b(16000, 48000, kResamplerSynchronousStereo);
  std::vector<int16_t> s(320), o1(960), o2(960), junk(960);
  for (int i = 0; i < 320; ++i) s[i] = (int16_t)(i * 97 % 20000 - 10000);
  ASSERT_EQ(a.Push(s.data(), 320, o1.data(), 960, len), 0);
  ASSERT_EQ(b.Push(s.data(), 320, o2.data(), 960, len), 0);
  EXPECT_EQ(a.Push(s.data(), 300, junk.data(), 960, len), -1);  // not whole blocks
  EXPECT_EQ(a.Push(s.data(), 320, junk.data(), 959, len), -1);  // too little room
  EXPECT_EQ(a.Push(s.data(), 319, junk.data(), 960, len), -1);  // odd interleaved length
  ASSERT_EQ(a.Push(s.data(), 320, o1.data(), 960, len), 0);
  ASSERT_EQ(b.Push(s.data(), 320, o2.data(), 960, len), 0);
  EXPECT_EQ(o1, o2);
}

TEST(Resampler, ResetIfNeededKeepsStateUnlessSomethingChanged) {
  const auto x = audio::sine(1000, 16000, 320, 10000);
  // Pushes the second 10 ms of the tone, so the output depends on whether the resampler has
  // already filtered the first 10 ms.
  auto run = [&](Resampler& r) {
    std::vector<int16_t> out(480);
    int len = 0;
    r.Push(x.data() + 160, 160, out.data(), 480, len);
    return out;
  };
  Resampler warm(16000, 48000, kResamplerSynchronous), fresh(16000, 48000, kResamplerSynchronous);
  std::vector<int16_t> tmp(480);
  int len = 0;
  warm.Push(x.data(), 160, tmp.data(), 480, len);
  EXPECT_EQ(warm.ResetIfNeeded(16000, 48000, kResamplerSynchronous), 0);
  const auto kept = run(warm);
  // The unchanged settings kept the history, so the start of this block differs from that of a
  // resampler starting at zero.
  EXPECT_NE(kept, run(fresh));

  Resampler changed(16000, 48000, kResamplerSynchronous), fresh2(16000, 48000, kResamplerAsynchronous);
  changed.Push(x.data(), 160, tmp.data(), 480, len);
  EXPECT_EQ(changed.ResetIfNeeded(16000, 48000, kResamplerAsynchronous), 0);
  EXPECT_EQ(changed.type(), kResamplerAsynchronous);
  // Here the type differs, so the history is cleared although both rates are the same, and the
  // output equals that of a new object.
  EXPECT_EQ(run(changed), run(fresh2));
}

TEST(Resampler, AsynchronousQueueConvertsWholeBlocks) {
  Resampler r(16000, 48000, kResamplerAsynchronous);
  std::vector<int16_t> in(160, 0), out(480);
  int len = 0;
  ASSERT_EQ(r.Insert(in.data(), 100), 0);
  EXPECT_EQ(r.Pull(out.data(), 1, len), -1);  // nothing queued yet
  ASSERT_EQ(r.Insert(in.data(), 60), 0);
  // 100 + 60 samples complete the 160 of one 10 ms block, and only then is there output to pull.
  EXPECT_EQ(r.Pull(out.data(), 480, len), 0);
  EXPECT_EQ(len, 480);
  // The odd value shows that a failed Pull leaves len as it was.
  len = -5;
  EXPECT_EQ(r.Pull(out.data(), 480, len), -1);
  EXPECT_EQ(len, -5);

  // Stereo queue: interleaved 10 ms blocks, any insert sizes, same result as Push.
  const auto x = audio::sine(700, 32000, 6400, 9000);
  Resampler q(32000, 16000, kResamplerAsynchronousStereo), p(32000, 16000, kResamplerSynchronousStereo);
  size_t pos = 0;
  // The pieces add up to 6400. A stereo block is 640 values, so 100 + 540 complete the first and
  // 2000 ends inside a later one; the queue must join blocks across inserts.
  for (int piece : {100, 540, 640, 2000, 2400, 720}) {
    ASSERT_EQ(q.Insert(x.data() + pos, piece), 0);
    pos += piece;
  }
  std::vector<int16_t> queued(3200), pushed(3200);
  ASSERT_EQ(q.Pull(queued.data(), 3200, len), 0);
  ASSERT_EQ(p.Push(x.data(), 6400, pushed.data(), 3200, len), 0);
  EXPECT_EQ(queued, pushed);
  EXPECT_EQ(q.Insert(x.data(), 10), 0);  // a partial block waits for more
  EXPECT_EQ(q.Pull(queued.data(), 1, len), -1);
  Resampler sync(16000, 8000, kResamplerSynchronous);
  // Only the asynchronous types have a queue to insert into.
  EXPECT_EQ(sync.Insert(x.data(), 160), -1);
}

// Sines through each converter and through sox: signal-to-noise ratio and
// level of the converted tone. The fixed-point kernels are built for speech:
// their pass band reaches to about 0.4 of the lower rate. (22050 Hz runs in
// blocks of 220 samples per 10 ms, a rate of 22000 Hz, so it has no case here.)
TEST(Resampler, SinesConvertCloseToSox) {
  ASSERT_TRUE(wexo::test::haveProgram("sox")) << "sox missing (scripts/debian-packages.txt)";
  for (const RatioCase& c : kRatios) {
    // Equal rates have no filter to measure, and a limit of 0 marks the rows without one.
    if (c.in == c.out || c.min_snr_db == 0) continue;
    const int low = std::min(c.in, c.out);
    // Fractions of the lower rate, up to just under the 0.4 that the table's limits are given for:
    // at 8000 Hz, 0.38 is 3040 Hz.
    for (double rel : {0.03, 0.12, 0.25, 0.38}) {
      const double freq = rel * low;
      const auto x = audio::sine(freq, c.in, c.in, 12000);
      const auto ours = Convert(c, x);
      // -D turns off sox's dither, which would add noise to the reference.
      const auto sox = audio::toSamples(
          wexo::test::runOracle("sox -D -t raw -e signed -b 16 -c 1 -r " + std::to_string(c.in) +
                                    " - -t raw -e signed -b 16 -c 1 -r " + std::to_string(c.out) +
                                    " - rate -h",
                                audio::toBytes(x))
              .out);
      ASSERT_FALSE(sox.empty());
      // Leaves out the first 100 ms and the last 50 ms, where the filters start up or run out of
      // input. The fit finds phase as well as level, so a delay between the two converters does
      // not count as an error.
      const size_t from = c.out / 10, to = std::min(ours.size(), sox.size()) - c.out / 20;
      const auto fo = audio::fitSine(ours, freq, c.out, from, to);
      const auto fs = audio::fitSine(sox, freq, c.out, from, to);
      const double gain_db = 20 * std::log10(fo.amplitude / fs.amplitude);
      SCOPED_TRACE(Name(c) + " at " + std::to_string((int)freq) + " Hz: ours " +
                   std::to_string(fo.snrDb) + " dB, sox " + std::to_string(fs.snrDb) + " dB");
      EXPECT_GE(fo.snrDb, c.min_snr_db);
      // Also ties the result to sox, up to 16 dB below it. The cap at 89 dB means that this line
      // never asks for more than 73 dB.
      EXPECT_GE(fo.snrDb, std::min(fs.snrDb, 89.0) - 16.0);
      // 0.15 dB is a level difference of about 1.7 percent.
      EXPECT_LE(std::fabs(gain_db), 0.15);  // flat pass band
    }
  }
}

TEST(Resampler, QueueFedAndDrainedFromTwoThreads) {
  const auto x = audio::sine(440, 48000, 48000, 10000);
  Resampler q(48000, 16000, kResamplerAsynchronous), p(48000, 16000, kResamplerSynchronous);
  std::vector<int16_t> want(16000);
  int len = 0;
  ASSERT_EQ(p.Push(x.data(), 48000, want.data(), 16000, len), 0);
  std::thread feeder([&] {
    // 240 samples are half a 10 ms block, so every second insert completes one and the reader
    // often finds the queue empty.
    for (size_t i = 0; i < x.size(); i += 240) q.Insert(x.data() + i, 240);
  });
  std::vector<int16_t> got;
  std::vector<int16_t> chunk(160);
  // A failed Pull only means that the feeder is behind, so the loop yields and tries again until
  // all 16000 samples have arrived.
  while (got.size() < want.size()) {
    if (q.Pull(chunk.data(), 160, len) == 0)
      got.insert(got.end(), chunk.begin(), chunk.end());
    else
      std::this_thread::yield();
  }
  // Must come before the thread object is destroyed, since destroying a joinable std::thread ends
  // the program.
  feeder.join();
  EXPECT_EQ(got, want);
}

#if defined(__SSE2__)
TEST(Resampler, VectorConvolutionIsBitExactToThePlainOne) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> d(-32768.0f, 32767.0f), k(-1.0f, 1.0f);
  // The kernels are aligned to 16 bytes as SSE's aligned loads require; only the input is tested
  // at other offsets.
  alignas(16) float k1[32], k2[32];
  float input[40];
  for (int trial = 0; trial < 2000; ++trial) {
    for (float& v : k1) v = k(rng);
    for (float& v : k2) v = k(rng);
    for (float& v : input) v = d(rng);
    // At most 7, so 32 taps end within the 40 floats.
    const int offset = trial % 8;  // unaligned input
    const double factor = (trial % 97) / 97.0;
    const float plain = SincResampler::Convolve_C(input + offset, k1, k2, factor);
    const float vector = SincResampler::Convolve_SSE(input + offset, k1, k2, factor);
    // Comparing bytes is stricter than ==, which would treat 0.0 and -0.0 as equal.
    ASSERT_EQ(std::memcmp(&plain, &vector, sizeof(float)), 0) << trial;
  }
}
#endif

// A long block goes through the composed kernels piece by piece, and a stereo
// one through both channels piece by piece: the result must be the one that
// 10 ms pushes give, also when the output buffer is the input buffer.
TEST(Resampler, LongPushesMatchFrameSizedOnesAndMayWorkInPlace) {
  std::mt19937 rng(11);
  std::normal_distribution<double> noise(0, 4000);
  for (const ResamplerType type : {kResamplerSynchronous, kResamplerSynchronousStereo}) {
    const int channels = type == kResamplerSynchronous ? 1 : 2;
    for (const RatioCase& c : kRatios) {
      SCOPED_TRACE(Name(c) + (channels == 2 ? " stereo" : ""));
      const int frame = c.in / 100 * channels;
      // Evaluated from left to right, this rounds down to whole frames: 16000 Hz mono gives 2100 /
      // 160 = 13 frames, 2080 samples; 48000 Hz gives 4 frames, 1920.
      const int n = 2100 * channels / frame * frame;  // several pieces, the last one short
      std::vector<int16_t> x = audio::sine(700, c.in * channels, n, 12000);
      for (auto& v : x) v = (int16_t)std::clamp(v + noise(rng), -32768.0, 32767.0);
      Resampler whole(c.in, c.out, type), in_place(c.in, c.out, type), frames(c.in, c.out, type);
      const int total = whole.OutputLength(n);
      ASSERT_GT(total, 0);
      // shared holds the input first and the output later, so it needs the larger of the two
      // sizes. From 4000 to 48000 Hz, 2080 samples grow to 24960.
      std::vector<int16_t> a(total), b, shared(std::max(n, total));
      std::copy(x.begin(), x.end(), shared.begin());
      int len = 0;
      ASSERT_EQ(whole.Push(x.data(), n, a.data(), total, len), 0);
      ASSERT_EQ(len, total);
      // When the rate goes up, output written from the front would reach input not yet read, so
      // Push has to deal with the overlap itself.
      ASSERT_EQ(in_place.Push(shared.data(), n, shared.data(), total, len), 0);
      std::vector<int16_t> part(total);
      for (int i = 0; i < n; i += frame) {
        ASSERT_EQ(frames.Push(&x[i], frame, part.data(), total, len), 0);
        b.insert(b.end(), part.begin(), part.begin() + len);
      }
      EXPECT_EQ(a, b);
      // Only the first total samples are compared, because after a conversion to a lower rate
      // shared is longer than the output.
      EXPECT_TRUE(std::equal(a.begin(), a.end(), shared.begin()));
    }
  }
}
