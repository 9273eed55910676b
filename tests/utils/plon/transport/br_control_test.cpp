// The padding decision: the start schedule of a flat estimate well above
// the send rate (the first decision after 15 s, then attempts^2 x 6 s
// apart), a climbing estimate keeping padding on, stopPadding on and off,
// the exact log lines, the slope against NumPy's least-squares fit, and
// concurrent callers under ThreadSanitizer.
#include "utils/plon/transport/br_control.h"

#include "tests/support/test_support.h"
#include "tests/utils/plon/plon_log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace plon_br_control_test {

constexpr uint32_t kStart = 50000;

size_t withPrefix(const plon_test::LogCapture &log, const std::string &prefix)
{
    size_t n = 0;
    for (const auto &l : log.lines())
        n += l.text.rfind(prefix, 0) == 0;
    return n;
}

// Feeds (estimate, send rate) every 600 ms and asks every 100 ms, from
// kStart to kStart + span; returns the times (from kStart) at which
// padding switched on and off, "+T" and "-T".
std::vector<std::string> drive(plon::BrControl &c, uint32_t span, uint32_t (*estimate)(uint32_t))
{
    std::vector<std::string> changes;
    bool on = false;
    for (uint32_t t = 0; t <= span; t += 100) {
        if (t % 600 == 0)
            c.updateBitrate(estimate(t), 500, kStart + t);
        const bool now = c.needPadding(kStart + t);
        if (now != on)
            changes.push_back((now ? "+" : "-") + std::to_string(t));
        on = now;
    }
    return changes;
}

TEST(BrControl, FlatEstimateStartsPaddingFurtherApart)
{
    plon_test::LogCapture log;
    plon::BrControl c;
    c.setActorId(7);
    const auto changes = drive(c, 110000, [](uint32_t) { return 1000u; });
    // Each start pads 4 s and finds the estimate flat; the next start needs
    // attempts^2 x 6 s since the previous one, checked every 3 s.
    const std::vector<std::string> want = {"+15000", "-19000", "+22000", "-26000", "+47000", "-51000", "+102000",
                                           "-106000"};
    EXPECT_EQ(changes, want);
    const std::string ten = "1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 ";
    EXPECT_EQ(log.lines()[0].text, "[BrControl 7] estBr statistic: " + ten + ", avg=1000, max=1000, min=1000, rate=0.0");
    EXPECT_EQ(log.lines()[0].level, uint32_t(ZOS_LOG_LEVEL_INFO));
    EXPECT_EQ(withPrefix(log, "[BrControl 7] estBr statistic: "), withPrefix(log, "[BrControl 7] check "))
        << "one statistics line per decision";
    EXPECT_EQ(log.count("[BrControl 7] check start padding: true, sendBr=500, maxBr=1000(1)"), 1u);
    EXPECT_EQ(log.count("[BrControl 7] check start padding: true, sendBr=500, maxBr=1000(2)"), 1u);
    EXPECT_EQ(log.count("[BrControl 7] check start padding: true, sendBr=500, maxBr=1000(3)"), 1u);
    EXPECT_EQ(log.count("[BrControl 7] check continue padding: false"), 4u);
    // 22000 to 47000: the decisions at 29000 ... 44000 are too early.
    EXPECT_EQ(log.count("[BrControl 7] check start padding: false, sendBr=500, maxBr=1000(2)"), 6u);
}

TEST(BrControl, ClimbingEstimateKeepsPadding)
{
    plon_test::LogCapture log;
    plon::BrControl c;
    // Flat until 15 s (padding starts), climbing 2 % a slot until 30 s, then flat.
    const auto changes = drive(c, 45000, [](uint32_t t) {
        if (t <= 15000)
            return 1000u;
        const uint32_t steps = (std::min(t, 30000u) - 15000) / 600;
        return static_cast<uint32_t>(1000 * std::pow(1.02, steps));
    });
    ASSERT_GE(changes.size(), 2u);
    EXPECT_EQ(changes[0], "+15000");
    // Still on at the decisions of 19, 23, 27 and 31 s, whose slots climb;
    // off at 35 s, whose slots are flat but for the oldest.
    EXPECT_EQ(log.count("[BrControl -1] check continue padding: true"), 4u);
    EXPECT_EQ(changes[1], "-35000");
}

TEST(BrControl, StopPadding)
{
    plon_test::LogCapture log;
    plon::BrControl c;
    c.setActorId(3);
    for (uint32_t t = 0; t <= 14400; t += 600)
        c.updateBitrate(1000, 500, kStart + t);
    // Off: only the next decision moves, to 3 s from now.
    c.stopPadding(kStart + 15000);
    EXPECT_EQ(log.count("[BrControl 3] stop padding."), 0u);
    EXPECT_FALSE(c.needPadding(kStart + 15000));
    EXPECT_FALSE(c.needPadding(kStart + 17999));
    EXPECT_TRUE(log.lines().empty()) << "no decision before its time";
    EXPECT_TRUE(c.needPadding(kStart + 18000));
    // On: stopped with a line, and no decision for 3 s.
    c.stopPadding(kStart + 18500);
    EXPECT_EQ(log.count("[BrControl 3] stop padding.", ZOS_LOG_LEVEL_INFO), 1u);
    EXPECT_FALSE(c.needPadding(kStart + 21499));
    EXPECT_FALSE(c.needPadding(kStart + 21500)) << "3500 ms since the first start: too early for a second";
    EXPECT_TRUE(c.needPadding(kStart + 24500)) << "6500 ms since it";
}

TEST(BrControl, SamplesWithin500MsMerge)
{
    plon_test::LogCapture log;
    plon::BrControl c;
    c.updateBitrate(1000, 500, kStart);
    c.updateBitrate(801, 301, kStart + 499);   // halves, each first: 500 + 400
    c.updateBitrate(400, 500, kStart + 1000);
    c.needPadding(kStart + 15000);
    EXPECT_EQ(log.count("[BrControl -1] estBr statistic: 0 0 0 0 0 0 0 0 900 400 , avg=90, max=900, min=0, "
                        "rate=60.0"),
              1u)
        << "the statistics of the slots before the newest";
}

// The slope of the ten slots, oldest first, against numpy.polyfit over
// random runs of 1 to 25 samples (partly filled and wrapped rings).
TEST(BrControl, SlopeIsTheLeastSquaresFit)
{
    std::mt19937 random(5);
    std::ostringstream input;
    std::vector<float> ours;
    for (int run = 0; run < 60; ++run) {
        plon::BrControl c;
        const int n = 1 + static_cast<int>(random() % 25);
        std::vector<uint32_t> fed;
        for (int i = 0; i < n; ++i) {
            const uint32_t e = static_cast<uint32_t>(random() % 5000000);
            c.updateBitrate(e, 1, kStart + static_cast<uint32_t>(i) * 700);
            fed.push_back(e);
        }
        std::vector<uint32_t> slots(10, 0);
        for (int k = 0; k < 10 && k < n; ++k)
            slots[static_cast<size_t>(9 - k)] = fed[static_cast<size_t>(n - 1 - k)];
        for (uint32_t s : slots)
            input << s << ' ';
        input << '\n';
        ours.push_back(c.bitrateIncreaseRate());
    }
    const auto r = wexo::test::runPython(
        "import sys, numpy\n"
        "for line in sys.stdin:\n"
        "    y = [float(v) for v in line.split()]\n"
        "    print(repr(numpy.polyfit(numpy.arange(10.0), y, 1)[0]))\n",
        {}, input.str());
    ASSERT_EQ(r.exitCode, 0);
    std::istringstream lines(r.out);
    for (size_t i = 0; i < ours.size(); ++i) {
        double fit = 0;
        ASSERT_TRUE(lines >> fit) << i;
        EXPECT_NEAR(ours[i], fit, 1e-6 * std::max(1.0, std::fabs(fit)) + 1e-3) << i;
    }
}

// The three locked calls from four threads at once (ThreadSanitizer).
TEST(BrControl, ConcurrentCallers)
{
    plon::BrControl c;
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&c, k] {
            for (uint32_t i = 0; i < 3000; ++i) {
                const uint32_t t = kStart + i * 50;
                switch ((i + static_cast<uint32_t>(k)) % 3) {
                case 0: c.updateBitrate(1000 + i % 7, 400, t); break;
                case 1: c.needPadding(t); break;
                default: c.stopPadding(t); break;
                }
            }
        });
    for (auto &t : threads)
        t.join();
    c.needPadding(kStart + 1000000);
}

} // namespace plon_br_control_test
