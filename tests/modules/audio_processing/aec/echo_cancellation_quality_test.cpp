// Full-band canceller on speech fixtures, against speexdsp's canceller.
#include <gtest/gtest.h>

#include "tests/modules/audio_processing/aec/aec_runner.h"

namespace {

using namespace wexo::test::echo;

ruvedor::AecConfig DefaultConfig() { return {0, 1, 1, 1, 1, 0, 0}; }

TEST(AecQuality, RemovesEchoAtEachRate) {
  for (int rate : {8000, 16000, 32000}) {
    SCOPED_TRACE(rate);
    const Fixture& f = Get(rate, 100);
    ASSERT_TRUE(f.ok());
    const auto out = RunAec(f, DefaultConfig(), 100);
    const int lat = Latency(f.mic, out, size_t(6.9 * rate), size_t(8.5 * rate), rate / 50);
    const Measures ours = Measure(f, out, lat);
    const auto sp = RunSpeex(f, 100);
    const Measures speex = Measure(f, sp, 0);
    std::printf("rate %d lat %d: erle %.1f (speex %.1f) near %.2f dB dt %.2f (speex %.2f) frames %d/%d/%d\n",
           rate, lat, ours.median_erle_db, speex.median_erle_db, ours.near_only_db,
           ours.double_talk_corr, speex.double_talk_corr, ours.far_only_frames,
           ours.near_only_frames, ours.double_frames);
    ASSERT_GT(ours.far_only_frames, 100);
    ASSERT_GT(ours.near_only_frames, 50);
    ASSERT_GT(ours.double_frames, 20);
    EXPECT_GE(ours.median_erle_db, 25.0);
    EXPECT_GE(ours.median_erle_db, speex.median_erle_db);
    EXPECT_LT(std::fabs(ours.near_only_db), 1.0);
    EXPECT_GE(ours.double_talk_corr, 0.6);
  }
}

}  // namespace

namespace {

TEST(AecmQuality, RemovesEchoAndGrowsWithEchoMode) {
  for (int rate : {8000, 16000}) {
    SCOPED_TRACE(rate);
    const Fixture& f = Get(rate, 100);
    ASSERT_TRUE(f.ok());
    double previous = -1e9;
    for (int mode = 0; mode <= 4; ++mode) {
      SCOPED_TRACE(mode);
      const auto out = RunAecm(f, mode, 100);
      const int lat = Latency(f.mic, out, size_t(6.9 * rate), size_t(8.5 * rate), rate / 50);
      const Measures m = Measure(f, out, lat);
      std::printf("aecm rate %d mode %d lat %d erle %.1f near %.2f dt %.2f\n", rate, mode, lat,
             m.median_erle_db, m.near_only_db, m.double_talk_corr);
      if (mode == 3) {
        EXPECT_GE(m.median_erle_db, 12.0);
      }
      EXPECT_GE(m.median_erle_db, previous - 0.5);
      previous = m.median_erle_db;
    }
  }
}

}  // namespace
