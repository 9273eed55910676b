// The delay-trend detector: its cases (steady spacing, over-use after 35 ms
// above the threshold and its reset, reordered and wrapped references, the
// round-trip reset, the lower threshold near the maximum), and the trend
// over a recorded arrival trace against a Python model of the formulas.
// wexo:sanitize (the send times come from the peer's packets).
#include "utils/plon/transport/ou_trend_detect.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace plon_ou_trend_detect_test {

using plon::OUTrendDetect;

std::unique_ptr<OUTrendDetect> detector()
{
    return std::unique_ptr<OUTrendDetect>(plon::CreateBwDetector());
}

TEST(OUTrendDetect, SteadySpacingStaysNormal)
{
    auto d = detector();
    for (uint32_t i = 0; i < 500; ++i) {
        const bool evaluated = d->Update(1000 + 20 * i, 1000, 500000 + 20 * int64_t(i), 0);
        EXPECT_EQ(evaluated, i > 0);
        EXPECT_EQ(d->State(), plon::kBwNormal) << i;
        EXPECT_NEAR(d->Trend(), 0.0, 1e-12) << i;
    }
    EXPECT_EQ(d->OveruseTrend(), -100) << "the trend less the initial delay variation";
}

// Sends 5 ms apart arriving 15 ms apart (dt 15): once the trend value is
// above 75 the state turns to over-use at the third such sample (45 ms),
// not before; one sample below resets the count.
TEST(OUTrendDetect, OveruseAfter35MsAboveTheThreshold)
{
    auto d = detector();
    uint32_t send = 1000;
    int64_t arrival = 900000;
    d->Update(send, 800, arrival, 0);
    auto step = [&] {
        send += 5;
        arrival += 15;
        d->Update(send, 800, arrival, 0);
    };
    int above = 0;
    for (int i = 0; i < 200 && d->State() != plon::kBwOverusing; ++i) {
        step();
        if (d->OveruseTrend() > 75) {
            ++above;
            EXPECT_EQ(d->State() == plon::kBwOverusing, above == 3) << "sample " << above << " above";
        } else {
            ASSERT_EQ(above, 0);
            EXPECT_NE(d->State(), plon::kBwOverusing);
        }
    }
    ASSERT_EQ(d->State(), plon::kBwOverusing);
    // One packet that catches up: far below the threshold, back to normal.
    send += 600;
    d->Update(send, 800, arrival, 0);
    EXPECT_LE(d->OveruseTrend(), 75);
    EXPECT_EQ(d->State(), plon::kBwNormal);
    // Above again: the count starts from 0.
    above = 0;
    while (above < 3) {
        step();
        if (d->OveruseTrend() > 75) {
            ++above;
            EXPECT_EQ(d->State() == plon::kBwOverusing, above == 3) << "again, sample " << above;
        } else {
            EXPECT_EQ(above, 0);
        }
    }
}

TEST(OUTrendDetect, ReferencesOfReorderedWrappedAndTimestampedPackets)
{
    auto d = detector();
    EXPECT_FALSE(d->Update(0, 100, 1000, 0)) << "no time at all";
    EXPECT_FALSE(d->Update(1000, 100, 1000, 0)) << "the first reference";
    EXPECT_TRUE(d->Update(1020, 100, 1020, 0));
    EXPECT_FALSE(d->Update(1010, 100, 1030, 0)) << "older than the reference";
    // Evaluated against 1010 (sent 20 later, arrived 20 later): no delay.
    EXPECT_TRUE(d->Update(1030, 100, 1050, 0));
    EXPECT_NEAR(d->Trend(), 0.0, 1e-12);
    // A timestamp replaces the send time.
    EXPECT_TRUE(d->Update(1, 100, 1070, 1050));
    EXPECT_NEAR(d->Trend(), 0.0, 1e-12);
    // Just after the sender's clock wrapped (a time under 65535 after one
    // above 16711680): only the new reference.
    auto w = detector();
    EXPECT_FALSE(w->Update(0xFFFFFFF0u, 100, 5000, 0));
    EXPECT_FALSE(w->Update(0x10u, 100, 5032, 0));
    EXPECT_TRUE(w->Update(0x30u, 100, 5064, 0));
    EXPECT_NEAR(w->Trend(), 0.0, 1e-12) << "measured from the wrapped reference";
}

struct RttCase {
    const char *what;
    uint32_t kbps, rtt;
    double trend;   // after the next sample; NAN: no reset
};

TEST(OUTrendDetect, RoundTripReset)
{
    const RttCase cases[] = {
        {"3000 ms at 500 kbps", 500, 3000, 1500},
        {"4000 ms and more: 2000", 500, 4500, 2000},
        {"2501 ms", 31, 2501, 1250},
        {"2500 ms: none", 500, 2500, NAN},
        {"30 kbps: none", 30, 3000, NAN},
    };
    for (const RttCase &c : cases) {
        SCOPED_TRACE(c.what);
        auto d = detector();
        d->Update(1000, 500, 10000, 0);
        d->UpdateCurEst(c.kbps, c.rtt);
        d->Update(1020, 500, 10020, 0);
        if (std::isnan(c.trend)) {
            EXPECT_NEAR(d->Trend(), 0.0, 1e-12);
            continue;
        }
        EXPECT_EQ(d->Trend(), c.trend);
        // Once: the next sample decays it.
        d->Update(1040, 500, 10040, 0);
        EXPECT_LT(d->Trend(), c.trend);
        EXPECT_GT(d->Trend(), c.trend * 0.98);
        // The same round trip again changes nothing; a new one resets again.
        d->UpdateCurEst(c.kbps, c.rtt);
        d->Update(1060, 500, 10060, 0);
        EXPECT_LT(d->Trend(), c.trend * 0.99);
        d->UpdateCurEst(c.kbps, c.rtt + 1);
        d->Update(1080, 500, 10080, 0);
        EXPECT_GE(d->Trend(), std::min(c.trend, 1250.0));
    }
}

// Near the known maximum the threshold is 50: the same packets that only
// bring a detector of another region near over-use make it over-use.
TEST(OUTrendDetect, ThresholdNearTheMaximum)
{
    auto nearMax = detector(), unknown = detector();
    nearMax->SetRateControlRegion(plon::kRcNearMax);
    uint32_t send = 1000;
    int64_t arrival = 700000;
    bool seen = false;
    for (int i = 0; i < 2000 && !seen; ++i) {
        nearMax->Update(send, 900, arrival, 0);
        unknown->Update(send, 900, arrival, 0);
        EXPECT_EQ(nearMax->OveruseTrend(), unknown->OveruseTrend()) << "the region moves the threshold only";
        const int value = nearMax->OveruseTrend();
        if (value <= 50) {
            EXPECT_EQ(nearMax->State(), unknown->State());
        }
        if (nearMax->State() == plon::kBwOverusing) {
            EXPECT_GT(value, 50);
            EXPECT_LE(value, 75);
            EXPECT_EQ(unknown->State(), plon::kBwNearOverusing);
            seen = true;
        }
        // A slowly growing queue: one more millisecond of delay every tenth packet.
        send += 20;
        arrival += 20 + (i % 10 == 0 ? 1 : 0) + i / 400;
    }
    EXPECT_TRUE(seen);
}

// A recorded trace: packets of a sender whose clock wraps, through a queue
// whose rate changes, with jitter and reordering, the engine's estimates
// and round trips and the controller's regions between them.
std::string recordTrace()
{
    std::mt19937 random(3);
    std::ostringstream trace;
    uint32_t send = 0xFFFFFFFFu - 40000;
    int64_t sendMs = 0;
    double queueMs = 0;
    struct Pending {
        uint32_t send, size;
        int64_t arrival;
    };
    std::vector<Pending> packets;
    for (int i = 0; i < 6000; ++i) {
        const int gap = 5 + static_cast<int>(random() % 30);
        send += static_cast<uint32_t>(gap);
        sendMs += gap;
        const uint32_t size = 100 + static_cast<uint32_t>(random() % 1100);
        // The queue: a second of growth then a second of draining, stronger over time.
        const double rate = std::sin(static_cast<double>(sendMs) / 1500.0) * (0.05 + i / 20000.0);
        queueMs = std::max(0.0, queueMs + rate * gap);
        const int64_t arrival = 2000000 + sendMs + 30 + static_cast<int64_t>(queueMs) + random() % 4;
        packets.push_back({send, size, arrival});
    }
    for (size_t i = 0; i + 1 < packets.size(); ++i)
        if (random() % 50 == 0)
            std::swap(packets[i], packets[i + 1]);   // the later one overtakes
    for (size_t i = 0; i < packets.size(); ++i) {
        if (i % 300 == 0) {
            const uint32_t rtts[] = {80, 120, 3000, 150, 4500, 2600, 90};
            trace << "E " << random() % 2500 << ' ' << rtts[(i / 300) % 7] << '\n';
        }
        if (i % 170 == 0)
            trace << "R " << random() % 3 << '\n';
        // Now and then the caller's timestamp replaces the send time.
        const uint32_t ts = i % 97 == 0 ? packets[i].send + 3 : 0;
        trace << "P " << packets[i].send << ' ' << packets[i].size << ' ' << packets[i].arrival << ' ' << ts << '\n';
    }
    return trace.str();
}

TEST(OUTrendDetect, TrendOfARecordedTraceMatchesTheModel)
{
    const std::string trace = recordTrace();
    wexo::test::TempDir dir;
    ASSERT_TRUE(wexo::test::writeFile(dir.file("trace.txt"), trace));
    const auto model = wexo::test::runOracle(
        "/usr/bin/python3 " +
        wexo::test::shellQuote(wexo::test::sourceDir() + "/tests/utils/plon/transport/trend_model.py") + " " +
        wexo::test::shellQuote(dir.file("trace.txt")));
    ASSERT_EQ(model.exitCode, 0);
    auto d = detector();
    std::istringstream in(trace), want(model.out);
    std::string kind;
    int packets = 0, evaluated = 0, overused = 0, near = 0;
    double largest = 0;
    while (in >> kind) {
        if (kind == "E") {
            uint32_t kbps = 0, rtt = 0;
            in >> kbps >> rtt;
            d->UpdateCurEst(kbps, rtt);
            continue;
        }
        if (kind == "R") {
            int region = 0;
            in >> region;
            d->SetRateControlRegion(region);
            continue;
        }
        uint32_t send = 0, size = 0, ts = 0;
        int64_t arrival = 0;
        in >> send >> size >> arrival >> ts;
        const bool ok = d->Update(send, size, arrival, ts);
        int wantOk = 0, wantValue = 0, wantState = 0;
        double wantTrend = 0;
        ASSERT_TRUE(want >> wantOk >> wantTrend >> wantValue >> wantState) << "packet " << packets;
        ASSERT_EQ(ok, wantOk != 0) << "packet " << packets;
        ASSERT_NEAR(d->Trend(), wantTrend, 1e-9) << "packet " << packets;
        ASSERT_EQ(d->OveruseTrend(), wantValue) << "packet " << packets;
        ASSERT_EQ(d->State(), wantState) << "packet " << packets;
        ++packets;
        evaluated += ok;
        overused += d->State() == plon::kBwOverusing;
        near += d->State() == plon::kBwNearOverusing;
        largest = std::max(largest, d->Trend());
    }
    EXPECT_EQ(packets, 6000);
    // The trace exercises every state and the round-trip resets.
    EXPECT_GT(packets - evaluated, 100) << "references: reordered, wrapped";
    EXPECT_GT(overused, 100);
    EXPECT_GT(near, 100);
    EXPECT_GE(largest, 1500);
}

} // namespace plon_ou_trend_detect_test
