#include "tests/Channel/channel_test_util.h"

#include <sstream>

namespace channel_bwctrl_test {

using namespace Channel;
using ::Channel::TotalTool; // Common has one too

TEST(ChannelBwctrl, NewChannelRatesFromTheStartTarget)
{
    channel_test::FakeTicks ticks;
    struct {
        bool ts;
        int loss;
        int data, max, fec;
    } cases[] = {
        {false, 300, 4386, 8190, 10},
        {true, 300, 3411, 8189, 30},
        {false, 50, 6635, 8191, 10}, // f held at 0.9: fd = 0.81
        {true, 50, 6635, 8191, 10},
        {true, 600, 0, 0, 50},
    };
    for (const auto& c : cases) {
        Bwctrl bw;
        bw.target = static_cast<float>(bw.start_kbps);
        bw.loss_level = c.loss;
        BwctrlRates r = bwctrl_derive_rates(&bw, c.ts);
        if (c.data) {
            EXPECT_EQ(r.data_kbps, c.data) << c.ts << " " << c.loss;
            EXPECT_EQ(r.max_kbps, c.max) << c.ts << " " << c.loss;
            EXPECT_EQ(static_cast<int>(bw.target), c.max);
            EXPECT_EQ(bw.data_kbps, c.data);
        }
        EXPECT_EQ(r.fec_percent, c.fec);
        EXPECT_EQ(r.base_kbps, 0);
    }
}

// The derivation over a sweep of loss levels, targets and floors against a Python model that
// rounds every step to single precision (struct 'f'), as the controller computes.
TEST(ChannelBwctrl, DerivationMatchesASinglePrecisionModel)
{
    channel_test::FakeTicks ticks;
    const char* model = R"PY(
import struct, sys
def f32(x): return struct.unpack('f', struct.pack('f', x))[0]
for line in sys.stdin.read().split("\n"):
    if not line.strip(): continue
    ts, loss, target, base, mx, delay, avg = [float(v) for v in line.split()]
    ts = int(ts); loss = int(loss)
    f = f32(1.0 - f32(loss / 1000.0))
    f = f32(f32(f * f32(f + 1.0)) / 2.0)
    f = min(f, f32(0.9))
    g = 10
    if not ts:
        fd = max(f32(f32(0.9) * f), f32(0.1))
    else:
        g = 10 if loss < 100 else (loss // 10 if loss < 510 else 50)
        if delay > f32(avg + 100) and delay > f32(f32(1.5) * avg): f = f32(f32(0.9) * f)
        fd = max(f32(f * f32(1.0 - f32(g / 100.0))), f32(0.1))
    data = max(int(f32(fd * target)), 32)
    if data >= mx: data = int(mx)
    mk = int(f32(data / fd))
    bk = int(f32(base / fd)) if ts else 0
    print(data, mk, bk, g)
)PY";
    std::ostringstream in;
    struct Row {
        int ts, loss, target, base, max, delay, avg;
    };
    std::vector<Row> rows;
    for (int ts = 0; ts < 2; ++ts)
        for (int loss = 0; loss <= 1000; loss += 37)
            for (int target : {64, 300, 8192, 77777, 1048576})
                rows.push_back({ts, loss, target, loss % 3 ? 500 : 0, loss % 2 ? 1048576 : 5000, loss % 5 ? 40 : 900, 300});
    for (const Row& r : rows)
        in << r.ts << ' ' << r.loss << ' ' << r.target << ' ' << r.base << ' ' << r.max << ' ' << r.delay << ' ' << r.avg << '\n';
    auto res = wexo::test::runPython(model, {}, in.str());
    ASSERT_EQ(res.exitCode, 0);
    std::istringstream out(res.out);
    for (const Row& r : rows) {
        Bwctrl bw;
        bw.target = static_cast<float>(r.target);
        bw.loss_level = r.loss;
        bw.set_base_kbps = r.base;
        bw.set_max_kbps = r.max;
        bw.delay = static_cast<float>(r.delay);
        bw.delay_avg = static_cast<float>(r.avg);
        BwctrlRates got = bwctrl_derive_rates(&bw, r.ts != 0);
        int data, mk, bk, g;
        out >> data >> mk >> bk >> g;
        ASSERT_TRUE(out) << "model output ended";
        EXPECT_EQ(got.data_kbps, data) << r.ts << " " << r.loss << " " << r.target;
        EXPECT_EQ(got.max_kbps, mk) << r.ts << " " << r.loss << " " << r.target;
        EXPECT_EQ(got.base_kbps, bk) << r.ts << " " << r.loss << " " << r.target;
        EXPECT_EQ(got.fec_percent, g);
    }
}

TEST(ChannelBwctrl, OwnerRatesAndRateReset)
{
    channel_test::FakeTicks ticks;
    struct {
        int start, base, max;
        int wantStart, wantBase, wantMax;
    } sets[] = {
        {0, 0, 0, 8192, 0, 1048576},   {0, 0, 1000, 500, 0, 1000},   {0, 200, 100, 64, 100, 100},
        {5000, 300, 2000000, 5000, 300, 1048576}, {10, 0, 10, 64, 0, 64}, {9000, 0, 2000, 2000, 0, 2000},
    };
    for (const auto& c : sets) {
        Bwctrl bw;
        bwctrl_set_kbps(&bw, c.start, c.base, c.max);
        EXPECT_EQ(bw.start_kbps, c.wantStart) << c.start << " " << c.max;
        EXPECT_EQ(bw.set_base_kbps, c.wantBase);
        EXPECT_EQ(bw.set_max_kbps, c.wantMax);
    }
    Bwctrl bw;
    bwctrl_set_kbps(&bw, -1, 0, 0);
    EXPECT_EQ(bw.start_kbps, 8192);

    // A running controller below the new start rate jumps to it only near the ceiling and out of grace.
    bw.target = 1000;
    bw.max_ticks = Common::getCurTicks();
    ticks.advance(3000);
    bwctrl_set_kbps(&bw, 2000, 0, 0);
    EXPECT_EQ(bw.target, 2000.0f);
    ticks.advance(1);
    bwctrl_set_kbps(&bw, 4000, 0, 0);
    EXPECT_EQ(bw.target, 2000.0f);

    struct {
        int dataKbps, setMax, wantStart;
    } resets[] = {{-1, 1048576, 256}, {512, 1048576, 256}, {513, 1048576, 256}, {4386, 1048576, 2193}, {4386, 1000, 500}};
    for (const auto& c : resets) {
        Bwctrl b;
        b.target = 5000;
        b.data_kbps = c.dataKbps;
        b.set_max_kbps = c.setMax;
        b.reset();
        EXPECT_EQ(b.start_kbps, c.wantStart) << c.dataKbps;
        EXPECT_EQ(b.target, 0.0f);
        EXPECT_EQ(b.grace_ticks, Common::getCurTicks());
    }
}

TEST(ChannelBwctrl, SampleAveragerKeepsThirtySeconds)
{
    channel_test::FakeTicks ticks;
    TotalTool t;
    EXPECT_EQ(t.totalAvg(), 0);
    t.totalAdd(10);
    t.totalAdd(11); // same bucket
    ticks.advance(1000);
    t.totalAdd(20); // still within 1000 ms of the bucket's start
    EXPECT_EQ(t.totalAvg(), 13); // 41 / 3, toward zero
    ticks.advance(1);
    t.totalAdd(-100);
    EXPECT_EQ(t.totalAvg(), (41 - 100) / 4);
    ticks.advance(29000);
    EXPECT_EQ(t.totalAvg(), -100); // the first bucket is more than 30 s old
    ticks.advance(1000);
    EXPECT_EQ(t.totalAvg(), -100); // exactly 30 s old still counts
    ticks.advance(1);
    EXPECT_EQ(t.totalAvg(), 0);
    // 40 buckets wrap the ring of 32; only the last 30 s count.
    for (int i = 0; i < 40; ++i) {
        ticks.advance(1001);
        t.totalAdd(i);
    }
    EXPECT_EQ(t.totalAvg(), (10 + 39) * 30 / 2 / 30);
}

}  // namespace channel_bwctrl_test
