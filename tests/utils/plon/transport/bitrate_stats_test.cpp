// Two-second bitrates: the windows (a shorter one too), the forgetting and
// the merging of one millisecond's samples as one table, beside the window
// rate the statistics report; a full buffer drops the sample it cannot hold
// and says so. wexo:sanitize
#include "utils/plon/transport/bitrate_stats.h"

#include "tests/utils/plon/plon_log_capture.h"

#include <gtest/gtest.h>

#include <vector>

namespace plon_bitrate_stats_test {

struct Sample {
    uint32_t bytes, time;
};

struct RateCase {
    const char *what;
    std::vector<Sample> samples;
    uint32_t now;
    int bps;
    int windowRate;   // WindowRate: divided by the window once the first sample is a window old
    uint32_t windowMs = 2000;
};

TEST(BitRateStats, WindowsAndForgetting)
{
    const RateCase cases[] = {
        {"nothing", {}, 5000, 0, 0},
        {"only the last 20 ms: divided by 1000 ms", {{1000, 10000}, {1000, 10010}, {500, 10020}}, 10020, 20000, 20000},
        {"a span of 33 ms is the window", {{330, 10000}, {0, 10033}}, 10033, 80000, 80000},
        {"32 ms is not", {{330, 10000}, {0, 10032}}, 10032, 2640, 2640},
        {"half a second", {{1000, 10000}, {1000, 10500}}, 10500, 32000, 32000},
        {"2000 ms old still counts", {{5000, 10000}, {1000, 12000}}, 12000, 24000, 24000},
        {"2001 ms old is gone at the query", {{5000, 10000}, {1000, 12000}}, 12001, 8000, 4000},
        {"and at the next sample", {{5000, 10000}, {1000, 12001}}, 12001, 8000, 4000},
        {"all gone", {{5000, 10000}}, 13000, 0, 0},
        {"one millisecond merges", {{100, 10000}, {100, 10000}, {100, 10100}}, 10100, 24000, 24000},
        {"rounded to the nearest", {{7, 10000}, {0, 10048}}, 10048, 1167, 1167},
        {"rounded down", {{1, 10000}, {1, 10300}}, 10300, 53, 53},
        {"across the clock's wrap", {{1000, 0xFFFFFF00u}, {1000, 0x100u}}, 0x100u, 31250, 31250},
        // A pause at the window's start is time without bytes, not a shorter window.
        {"a pause at the window's start", {{1000, 10000}, {1000, 10500}, {1000, 12200}, {1000, 12600}}, 12600,
         40000, 8000},
        {"packets again after a long silence", {{1000, 10000}, {500, 20000}, {500, 20010}}, 20010, 8000, 4000},
        {"a window old less 1 ms: the span", {{1000, 10000}, {1000, 11999}}, 11999, 8004, 8004},
        {"a 500 ms window: 500 ms old still counts", {{5000, 10000}, {1000, 10500}}, 10500, 96000, 96000, 500},
        {"501 ms old is gone", {{5000, 10000}, {1000, 10501}}, 10501, 8000, 16000, 500},
        {"a window under 33 ms is 33 ms", {{330, 10000}, {330, 10033}}, 10033, 160000, 160000, 1},
    };
    for (const RateCase &c : cases) {
        SCOPED_TRACE(c.what);
        plon::BitRateStats stats(c.windowMs);
        for (const Sample &s : c.samples)
            stats.Update(s.bytes, s.time);
        EXPECT_EQ(stats.BitRate(c.now), c.bps);
        EXPECT_EQ(stats.BitRate(c.now), c.bps) << "a second query sees the same";
        EXPECT_EQ(stats.WindowRate(c.now), c.windowRate);
        EXPECT_EQ(stats.BitRate(c.now), c.bps) << "the window rate changes nothing";
    }
}

// 2002 samples of times going back and forth fill the buffer: a sample of
// the newest's millisecond still merges, another is dropped with a line,
// and the rate counts exactly what was kept.
TEST(BitRateStats, FullBufferDropsTheSample)
{
    plon_test::LogCapture log;
    plon::BitRateStats stats;
    for (uint32_t i = 0; i < 2002; ++i)
        stats.Update(10, 5000 + (i & 1));
    EXPECT_TRUE(log.lines().empty());
    stats.Update(7, 5001);
    EXPECT_TRUE(log.lines().empty()) << "merged into the newest";
    stats.Update(1000, 5000);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].module, "TVM");
    EXPECT_EQ(lines[0].level, uint32_t(ZOS_LOG_LEVEL_FATAL));
    EXPECT_EQ(lines[0].text, "ret == 1 && \"RuveDor_WriteBuffer failed\"");
    EXPECT_EQ(stats.BitRate(5001), (2002 * 10 + 7) * 8);
    // Time moves on: the old samples go and new ones fit again.
    stats.Update(50, 8000);
    EXPECT_EQ(stats.BitRate(8000), 400);
    EXPECT_EQ(stats.WindowRate(8000), 200);
}

} // namespace plon_bitrate_stats_test
