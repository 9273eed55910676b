// Two selectors over real loopback UDP sockets of the network driver, each far socket behind
// its own emulator: whole and split payloads arrive intact and once, the report exchange
// gives both sides statistics for both paths within 6 s, and the fast path is chosen over the
// slow one (its 200 ms are a lead of over 50 points, which no hold keeps waiting).
#include "tests/arc/Client/Mpath/mpath_test_util.h"
#include "tools/mpath_udp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace mpath_udp_test {

namespace {

using namespace mpath_test;

// Payload `n`: 100 bytes, or 2000 (two halves) for every third.
std::string payloadOf(int side, uint32_t n)
{
    std::string d(n % 3 == 2 ? 2000 : 100, '\0');
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<char>(side * 101 + n * 13 + i);
    std::memcpy(&d[0], &n, 4);
    return d;
}

TEST(MpathUdp, PayloadsAndReportsOverEmulatedPaths)
{
    mpathudp::PathSetting paths[4];
    ASSERT_TRUE(mpathudp::parsePathSetting("loss=0,delay=200", paths[0]));
    ASSERT_TRUE(mpathudp::parsePathSetting("loss=0,delay=5", paths[2]));
    std::mutex mu;
    std::map<uint32_t, int> got[2]; // per receiving side: payload -> times
    int bad = 0;
    mpathudp::Pair::Hooks hooks;
    hooks.delivered = [&](int side, int, const Stream& data) {
        std::string d = bytes(data);
        uint32_t n = 0;
        if (d.size() >= 4) std::memcpy(&n, d.data(), 4);
        std::lock_guard<std::mutex> g(mu);
        if (d != payloadOf(1 - side, n)) ++bad;
        else ++got[side][n];
    };
    mpathudp::Pair pair("127.0.0.1", "127.0.0.1", 0, paths, hooks);
    ASSERT_TRUE(pair.start()) << pair.error();
    const auto start = std::chrono::steady_clock::now();
    uint32_t sent = 0;
    for (int ms = 0; ms < 6000; ms += 10) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
        pair.tick(ms);
        if (ms % 20 == 0) {
            for (int side = 0; side < 2; ++side) {
                Stream d = stream(payloadOf(side, sent));
                EXPECT_EQ(pair.send(side, 1, d), 0);
            }
            ++sent;
        }
    }
    auto arrived = [&](int side) {
        std::lock_guard<std::mutex> g(mu);
        return got[side].size();
    };
    wexo::test::waitFor([&] { return arrived(0) == sent && arrived(1) == sent; }, 1000);
    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(side);
        // Nothing is lost on these paths, but for the far side's first payloads, sent before its
        // sockets heard from the near side.
        EXPECT_LE(arrived(side), sent);
        EXPECT_GE(arrived(side) + (side == 0 ? 3 : 0), sent);
        std::lock_guard<std::mutex> g(mu);
        for (auto& [n, times] : got[side]) EXPECT_EQ(times, 1) << n;
        const Handle<Mpath::MpathSelectorI> s = pair.selector(side);
        for (int p : {0, 2}) {
            String v;
            EXPECT_TRUE(s->getStatistic(("Mpath.Path" + std::to_string(p) + ".SendLossrate").c_str(), v) && v != "-1")
                << p;
            EXPECT_TRUE(s->getStatistic(("Mpath.Path" + std::to_string(p) + ".RecvLossrate").c_str(), v) && v != "-1")
                << p;
        }
        String first;
        EXPECT_TRUE(s->getStatistic("Mpath.FirstPath", first));
        EXPECT_EQ(first, "2");
    }
    EXPECT_EQ(bad, 0);
    pair.close();
}

} // namespace

} // namespace mpath_udp_test
