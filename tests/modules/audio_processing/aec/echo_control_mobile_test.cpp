// wexo:sanitize
// Mobile canceller on the speech fixtures (its fixed point under the
// sanitizers too): echo removed, and more of it in higher echo modes; a
// sound-card delay beyond the far-end buffer's reach.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/modules/audio_processing/aec/aec_runner.h"

namespace {

using namespace wexo::test::echo;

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
      EXPECT_GE(m.median_erle_db, previous - 0.1);
      previous = m.median_erle_db;
    }
  }
}

// The sound-card delay reaches as far as the far-end buffer does: 250 ms at
// 16 kHz. A longer one is limited with a warning, and the echo (its delay
// inside the core's own search) is still removed; told unlimited, the far end
// was dropped on every frame and the ERLE fell to about 5 dB.
TEST(AecmQuality, DelayBeyondTheFarEndBufferIsLimited) {
  const Fixture& f = Get(16000, 240);
  ASSERT_TRUE(f.ok());
  for (int told : {240, 300, 500}) {
    SCOPED_TRACE(told);
    const auto out = RunAecm(f, 3, told);
    const int lat = Latency(f.mic, out, size_t(6.9 * 16000), size_t(8.5 * 16000), 16000 / 50);
    const Measures m = Measure(f, out, lat);
    std::printf("aecm delay told %d erle %.1f\n", told, m.median_erle_db);
    EXPECT_GE(m.median_erle_db, 12.0);
  }
}

}  // namespace
