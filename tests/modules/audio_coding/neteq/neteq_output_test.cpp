// wexo:sanitize
// Whole NetEQ instances under loss, jitter, reordering, duplicates, SSRC
// change, a stall and clock drift: every call gives exactly 10 ms.
#include <gtest/gtest.h>

#include "tests/modules/audio_coding/neteq/neteq_sim.h"

using namespace wexo::test::neteq;

namespace {

struct Case {
    const char* name;
    NetworkPlan plan;
    int maxBufferMs;
};

TEST(NetEqOutput, ExactlyTenMsPerCallWhateverTheNetworkDoes)
{
    auto mk = [](auto f) {
        NetworkPlan p;
        f(p);
        return p;
    };
    const Case cases[] = {
        {"clean", mk([](NetworkPlan&) {}), 300},
        {"loss 5%", mk([](NetworkPlan& p) { p.lossPct = 5; }), 300},
        {"loss 20%", mk([](NetworkPlan& p) { p.lossPct = 20; }), 300},
        {"burst loss 10% x3", mk([](NetworkPlan& p) { p.lossPct = 10; p.burst = 3; }), 300},
        {"jitter 60 ms", mk([](NetworkPlan& p) { p.jitterMs = 60; }), 500},
        {"jitter 200 ms", mk([](NetworkPlan& p) { p.jitterMs = 200; }), 900},
        {"reorder", mk([](NetworkPlan& p) { p.reorder = 2; p.jitterMs = 20; }), 500},
        {"duplicates", mk([](NetworkPlan& p) { p.duplicates = true; }), 300},
        {"ssrc change", mk([](NetworkPlan& p) { p.ssrcChangeAt = 100; }), 300},
        {"2 s stall", mk([](NetworkPlan& p) { p.stallAtMs = 1500; p.stallMs = 2000; }), 3000},
        {"everything", mk([](NetworkPlan& p) { p.lossPct = 15; p.burst = 2; p.jitterMs = 120; p.reorder = 3; p.duplicates = true; }), 900},
        {"drift +0.5%", mk([](NetworkPlan& p) { p.driftPct = 0.5; p.seconds = 300; }), 400},
        {"drift -0.5%", mk([](NetworkPlan& p) { p.driftPct = -0.5; p.seconds = 300; }), 400},
    };
    const auto signal = testSignal(8000 * 300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NetEqInstance n;
        std::vector<int16_t> sig(signal.begin(), signal.begin() + 8000 * c.plan.seconds);
        const auto packets = plan(c.plan, sig, 7);
        const RunResult r = run(n, packets, c.plan);
        EXPECT_GT(r.calls, (c.plan.seconds * 990 - std::max(0, c.plan.stallMs)) / 10);
        EXPECT_EQ(r.wrongLength, 0);
        EXPECT_EQ(r.failures, 0) << "last error " << r.lastError;
        EXPECT_LE(r.maxBufferMs, c.maxBufferMs);
        EXPECT_EQ(std::count(r.played.begin(), r.played.end(), int16_t{0x5555}), 0);
    }
}

} // namespace
