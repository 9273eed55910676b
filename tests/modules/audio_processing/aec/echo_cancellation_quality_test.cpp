// Full-band canceller on speech fixtures, against speexdsp's canceller.
#include <gtest/gtest.h>

#include "tests/modules/audio_processing/aec/aec_runner.h"
#include "modules/audio_processing/aec/aec_core.h"
#include "tests/modules/audio_processing/aec/aec_test_support.h"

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

class AecDelay : public EchoTest {};

// The echo path grows by 100 ms at 6 s; with delay estimation on the
// canceller re-aligns (event 114) and is above 20 dB again within 3 s.
TEST_F(AecDelay, JumpWithEstimationRealigns) {
  const Fixture& f = Get(16000, 100, 100);
  ASSERT_TRUE(f.ok());
  int first114 = -1, median = 0, spread = -1, metrics_before = 0, metrics_after = -1;
  const int frames = (int)(f.mic.size() / 160);
  const auto out = RunAec(f, {3, 1, 1, 1, 1, 0, 0}, 100, [&](int frame, void* h) {
    if (first114 < 0 && frame >= 600 && CountEvents(114) > 0) first114 = frame;
    if (frame == 1) metrics_before = ruvedor::Aec_GetDelayMetrics(h, &median, &spread);
    if (frame == frames - 1) metrics_after = ruvedor::Aec_GetDelayMetrics(h, &median, &spread);
  });
  // Delay metrics: none while the estimate is not locked, then the first
  // accepted delay in milliseconds.
  EXPECT_EQ(metrics_before, -1);
  EXPECT_EQ(metrics_after, 0);
  EXPECT_EQ(spread, 0);
  EXPECT_GT(median, 40);
  EXPECT_LT(median, 250);
  int after = 0;
  for (const auto& e : Recorded()) after += e.code == 114;
  std::printf("114 events %d, first after the jump at frame %d\n", after, first114);
  ASSERT_GE(first114, 600);
  const Measures before = Measure(f, out, 112, 3.0, 6.0);
  const Measures later = Measure(f, out, 112, 8.5, 9.0);
  std::printf("erle before %.1f, 2.5-3 s after %.1f\n", before.median_erle_db, later.median_erle_db);
  EXPECT_GE(before.median_erle_db, 25.0);
  EXPECT_GE(later.median_erle_db, 20.0);
}

// Metrics on the speech fixture: the echo return loss is the fixture's
// 6 dB, and the enhancement is clearly positive.
TEST(AecMetricsOnSpeech, ReportsReturnLossAndEnhancement) {
  const Fixture& f = Get(16000, 100);
  ASSERT_TRUE(f.ok());
  ruvedor::AecMetrics metrics{};
  const size_t frames = f.mic.size() / 160;
  RunAec(f, {0, 1, 1, 1, 1, 1, 0}, 100, [&](int frame, void* h) {
    if (frame == (int)frames - 1) ruvedor::Aec_GetMetrics(h, &metrics);
  });
  std::printf("erl %d/%d erle %d/%d a_nlp %d rerl %d\n", metrics.echo_return_loss.instant,
              metrics.echo_return_loss.average, metrics.echo_return_loss_enhancement.instant,
              metrics.echo_return_loss_enhancement.average,
              metrics.suppression_attenuation.average,
              metrics.residual_echo_return_loss.average);
  EXPECT_NEAR(metrics.echo_return_loss.average, 6, 4);
  EXPECT_GT(metrics.echo_return_loss_enhancement.average, 10);
  EXPECT_EQ(metrics.residual_echo_return_loss.average,
            metrics.echo_return_loss.average + metrics.echo_return_loss_enhancement.average);
}

}  // namespace

namespace {

// Sound-card-independent mode on 12 s of far speech: the gate holds until
// the signatures align the far end, then the canceller takes over. The
// module reads the howl status after each far frame; so does this run.
TEST(AecAlignment, SignaturesAlignUnknownDelay) {
  const Fixture& f = Get(16000, 100, 100);
  ASSERT_TRUE(f.ok());
  int aligned_at = -1;
  const auto out = RunAec(f, {2, 1, 1, 1, 1, 0, 0}, 0, [&](int frame, void* h) {
    auto* core = static_cast<ruvedor::aec_t*>(ruvedor::Aec_GetCore(h));
    if (aligned_at < 0 && core->align_result != -10000) aligned_at = frame;
    int scale = 0;
    ruvedor::Aec_GetHowlStatus(h, &scale);
  });
  // Gated before, cancelled after the alignment (the echo delay is 200 ms
  // from 6 s on).
  const Measures gated = Measure(f, out, 112, 2.0, 6.0);
  const Measures m = Measure(f, out, 112, 8.0, 12.0);
  std::printf("aligned at frame %d, erle %.1f gated, %.1f aligned\n", aligned_at,
              gated.median_erle_db, m.median_erle_db);
  ASSERT_GT(aligned_at, 0);
  EXPECT_LT(aligned_at, 800);
  EXPECT_GE(gated.median_erle_db, 25.0);
  EXPECT_GE(m.median_erle_db, 25.0);
}

}  // namespace
