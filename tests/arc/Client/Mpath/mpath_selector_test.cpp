// The path selector on a fake clock: scores against Python's math, the hold rule, ties, the
// order without scores, smooth switches, mute and freeze, the report period and both forms of
// the swap flags over simulated links, the keys, the statistics text, close and the driver's tick.
#include "tests/arc/Client/Mpath/mpath_test_util.h"
#include "tests/support/channel_link_sim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>

namespace mpath_selector_test {

namespace {

using namespace mpath_test;
using Mpath::MpathPacket;
using Mpath::ReportEntry;

// Hands the selector a report as from the far side, made of (path, clock offset, extra delay,
// loss) entries; the clock offset is how far the far side's clock estimate runs behind ours.
struct Entry {
    int path;
    int behind;
    int extra;
    int loss;
};
void report(Side& s, std::initializer_list<Entry> entries, uint32_t now)
{
    ReportEntry e[4];
    for (const Entry& x : entries) {
        e[x.path].valid = true;
        e[x.path].clock = static_cast<uint16_t>(now - static_cast<uint32_t>(x.behind));
        e[x.path].extraDelay = static_cast<uint16_t>(x.extra);
        e[x.path].loss = static_cast<uint16_t>(x.loss);
    }
    Stream r;
    Mpath::encodeReport(e, r);
    int n = 0;
    const unsigned char* p = r.getData(n, 0);
    s.selector->recvReport(p, n);
}

// The path the next payload leaves on (-1 when refused).
int sentPath(Side& s)
{
    Stream d = stream("payload");
    if (s.selector->sendData(1, d) != 0) return -1;
    std::vector<Recorder::Sent> sent = s.recorder->takeSent();
    return sent.empty() ? -2 : sent.back().head._path;
}

void openAll(Side& s)
{
    for (int p = 0; p < 4; ++p) s.selector->openPath(Mpath::PacketPath(p), "udp");
}

TEST(MpathSelector, ScoresAgainstPythonMath)
{
    FakeTicks ticks;
    // (send delay ms, loss percent, factor); the clock offsets and extra delays below make the
    // send delay with a base delay of 0.
    struct Case {
        int delay, loss;
        double factor;
    };
    const Case cases[] = {{20, 0, 1}, {100, 5, 1}, {0, 0, 1},   {12, 1, 1},   {13, 2, 0.5},   {300, 10, 1.3},
                          {2079, 1, 1}, {2100, 0, 1}, {50, 36, 1}, {50, 37, 1}, {700, 20, 0.25}, {33, 100, 1}};
    std::ostringstream args;
    for (const Case& c : cases) args << c.delay << ' ' << c.loss << ' ' << c.factor << '\n';
    wexo::test::OracleResult py = wexo::test::runPython(
        "import math, sys\n"
        "clamp = lambda v: min(100.0, max(0.0, v))\n"
        "for line in sys.stdin:\n"
        "    d, l, f = map(float, line.split())\n"
        "    d = d if d > 0 else 0.0001\n"
        "    l = l / 100 if l > 0 else 0.000001\n"
        "    print(repr(f * clamp(149.58 - 19.58 * math.log(d)) * clamp(-29.637 - 29.43 * math.log(l)) / 100))\n",
        {}, args.str());
    ASSERT_EQ(py.exitCode, 0);
    std::istringstream want(py.out);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.delay << " ms, " << c.loss << " %, factor " << c.factor);
        Side s;
        openAll(s);
        const double f[4] = {c.factor, 1, 1, 1};
        s.selector->setPathFactor(f);
        // Path 0 a third of its delay behind in clock, the rest as the extra delay the far side
        // measures; path 3 as the best path's clock (the base delay stays 0).
        report(s, {{0, c.delay / 3, c.delay - c.delay / 3, c.loss}, {3, 0, 0, 0}}, ticks.now());
        EXPECT_EQ(s.selector->_baseDelay, 0);
        s.selector->__calcScore();
        double expected = 0;
        want >> expected;
        EXPECT_NEAR(s.selector->_scores[0], expected, 1e-9);
        if (c.delay == 20 && c.loss == 0) {
            EXPECT_NEAR(s.selector->_scores[0], 90.924, 5e-4);
        }
        if (c.delay == 100 && c.loss == 5) {
            EXPECT_NEAR(s.selector->_scores[0], 34.772, 5e-4);
        }
        String v;
        ASSERT_TRUE(s.selector->getStatistic("Mpath.Path0.SendDelay", v));
        EXPECT_EQ(v, String(c.delay));
    }
}

TEST(MpathSelector, BaseDelayFromTheLatestClock)
{
    FakeTicks ticks;
    Side s;
    openAll(s);
    // The far side's estimate of our clock: 30 ms behind on path 0, 80 on path 3. The base
    // delay follows the smallest, smoothed from below; path 3 adds the 50 ms and its extra delay.
    for (int i = 0; i < 60; ++i) {
        report(s, {{0, 30, 0, 0}, {3, 80, 6, 0}}, ticks.now());
        ticks.advance(1000);
    }
    EXPECT_NEAR(s.selector->_baseDelay, 30, 0.1);
    EXPECT_EQ(s.selector->_sendDelay[0], 0);
    EXPECT_EQ(s.selector->_sendDelay[3], 56);
    EXPECT_EQ(s.stat("Mpath.Path3.SendDelay"), "85");
    // A sample below the base takes over at once; one above moves it a tenth of the way.
    report(s, {{0, 10, 0, 0}}, ticks.now());
    EXPECT_EQ(s.selector->_baseDelay, 10);
    report(s, {{0, 20, 0, 0}}, ticks.now());
    EXPECT_DOUBLE_EQ(s.selector->_baseDelay, 11);
    EXPECT_FALSE(s.selector->_sendValid[3]) << "a report without the path's entry";
    EXPECT_EQ(s.stat("Mpath.Path3.SendDelay"), "-1");
    // A clock ahead of ours counts 0.
    report(s, {{0, -50, 0, 0}}, ticks.now());
    EXPECT_DOUBLE_EQ(s.selector->_baseDelay, 0);
    // Too short: ignored.
    const unsigned char shortReport[35] = {1, 1, 1, 1};
    s.selector->recvReport(shortReport, 35);
    EXPECT_TRUE(s.selector->_sendValid[0]);
}

// Reports every 500 ms with path 0 at `f0` and path 3 at `f3` (both 100 before their factor);
// `sentPath` every 100 ms. Returns the time from the start to the first payload on path 3, or -1.
int switchAfter(FakeTicks& ticks, Side& s, double f0, double f3, int maxMs)
{
    const double f[4] = {f0, 1, 1, f3};
    s.selector->setPathFactor(f);
    const uint32_t start = ticks.now();
    for (int t = 0; t <= maxMs; t += 100) {
        if (t % 500 == 0) report(s, {{0, 0, 0, 0}, {3, 0, 0, 0}}, ticks.now());
        if (sentPath(s) == 3) return static_cast<int>(ticks.now() - start);
        ticks.advance(100);
    }
    return -1;
}

TEST(MpathSelector, ChallengerHeldByItsLead)
{
    FakeTicks ticks;
    Side s;
    openAll(s);
    const double only0[4] = {0.8, 1, 1, 0.9};
    s.selector->setPathFactor(only0);
    report(s, {{0, 0, 0, 0}}, ticks.now());
    ticks.advance(1001);
    EXPECT_EQ(sentPath(s), 0);
    EXPECT_EQ(s.stat("Mpath.FirstPath"), "0");
    // 90 against 80: the hold is 20 s less 10 points of 400 ms, counted from the last
    // calculation in which path 0 was still best (the one just made).
    const int held = switchAfter(ticks, s, 0.8, 0.9, 30000);
    EXPECT_GT(held, 16000);
    EXPECT_LE(held, 16000 + s.selector->_period + 100);
    EXPECT_EQ(s.stat("Mpath.Path3.Score"), "90");
    // Path 0 back at a lead of 60 points: the next calculation switches.
    const double f[4] = {1.4, 1, 1, 0.8};
    s.selector->setPathFactor(f);
    int t = 0;
    while (sentPath(s) != 0 && t <= 3000) {
        ticks.advance(100);
        t += 100;
    }
    EXPECT_LE(t, s.selector->_period + 100);
    EXPECT_EQ(s.stat("Mpath.Path0.Score"), "140");
}

TEST(MpathSelector, TiesGoToTheLowerPathAndNoScoresToTheHighestOpen)
{
    FakeTicks ticks;
    {
        Side s;
        openAll(s);
        report(s, {{1, 0, 30, 2}, {2, 0, 30, 2}, {3, 0, 30, 2}}, ticks.now());
        s.selector->__calcScore();
        EXPECT_EQ(s.stat("Mpath.FirstPath"), "1");
    }
    Side s;
    EXPECT_EQ(sentPath(s), -1) << "no path open";
    for (int p : {0, 1, 2, 3}) {
        s.selector->openPath(Mpath::PacketPath(p), "udp");
        EXPECT_EQ(sentPath(s), p);
    }
    EXPECT_EQ(s.stat("Mpath.FirstPath"), "none");
    EXPECT_EQ(s.stat("Mpath.FirstPathPercent"), "none");
    // Every score 0 (reports without entries): still no choice.
    ticks.advance(1001);
    report(s, {}, ticks.now());
    EXPECT_EQ(sentPath(s), 3);
    EXPECT_EQ(s.stat("Mpath.FirstPath"), "none");
}

TEST(MpathSelector, SmoothSwitchRamps)
{
    FakeTicks ticks;
    Side s;
    openAll(s);
    EXPECT_TRUE(s.selector->setConfig("Mpath.SmoothSwitch", "true"));
    const double f[4] = {0.4, 1, 1, 1};
    s.selector->setPathFactor(f);
    report(s, {{0, 0, 0, 0}}, ticks.now());
    ticks.advance(1001);
    EXPECT_EQ(sentPath(s), 0);
    EXPECT_EQ(s.stat("Mpath.FirstPathPercent"), "100") << "the first choice has nothing to ramp from";
    report(s, {{0, 0, 0, 0}, {3, 0, 0, 0}}, ticks.now());
    ticks.advance(1001);
    sentPath(s);
    EXPECT_EQ(s.stat("Mpath.FirstPath"), "3");
    EXPECT_EQ(s.stat("Mpath.SecondPath"), "0");
    EXPECT_EQ(s.stat("Mpath.FirstPathPercent"), "25");
    const std::string text = s.selector->getStatistics().c_str();
    EXPECT_NE(text.find("[CHL0] udp\r\nScore: 40 (75 percent)\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[CHL3] udp\r\nScore: 100 (25 percent)\r\n"), std::string::npos) << text;
    // Until the next calculation payloads split 25/75.
    int on3 = 0;
    for (int i = 0; i < 2000; ++i) on3 += sentPath(s) == 3;
    EXPECT_NEAR(on3, 500, 80);
    // About 1 % per 100 ms between calculations; path 0 goes at 100.
    std::vector<int> percents;
    while (s.stat("Mpath.SecondPath") != "none" && percents.size() < 20) {
        report(s, {{0, 0, 0, 0}, {3, 0, 0, 0}}, ticks.now());
        ticks.advance(s.selector->_period + 1);
        sentPath(s);
        percents.push_back(s.stat("Mpath.FirstPathPercent").toInt(-1));
    }
    EXPECT_EQ(percents, (std::vector<int>{35, 45, 55, 65, 75, 85, 95, 100}));
    EXPECT_EQ(s.stat("Mpath.FirstPath"), "3");
    for (int i = 0; i < 50; ++i) EXPECT_EQ(sentPath(s), 3);
}

TEST(MpathSelector, MuteSwitchesAtOnceAndFreezeHolds)
{
    FakeTicks ticks;
    Side s;
    openAll(s);
    const double f[4] = {1, 1, 1, 0.95};
    s.selector->setPathFactor(f);
    auto calc = [&] {
        report(s, {{0, 0, 0, 0}, {3, 0, 0, 0}}, ticks.now());
        ticks.advance(s.selector->_period + 1);
        return sentPath(s);
    };
    EXPECT_EQ(calc(), 0);
    EXPECT_TRUE(s.selector->setConfig("Mpath.Path0.Mute", "1"));
    EXPECT_EQ(calc(), 3) << "no hold for a muted path";
    EXPECT_FALSE(s.selector->setConfig("Mpath.Path0.Mute", "0"));
    EXPECT_EQ(calc(), 3) << "path 0 is 5 points better: held";
    // Frozen: scores still change, the choice does not.
    EXPECT_TRUE(s.selector->setConfig("Mpath.FreezeSwitch", "1"));
    const double g[4] = {1, 1, 1, 0.2};
    s.selector->setPathFactor(g);
    EXPECT_EQ(calc(), 3);
    EXPECT_EQ(s.stat("Mpath.Path3.Score"), "20");
    EXPECT_TRUE(s.selector->setConfig("Mpath.Path3.Mute", "true"));
    EXPECT_EQ(calc(), 3);
    const std::string text = s.selector->getStatistics().c_str();
    EXPECT_NE(text.find("[CHL3] udp\r\nScore: 20 (100 percent)(freeze)\r\n"), std::string::npos) << text;
    s.selector->setConfig("Mpath.FreezeSwitch", "0");
    EXPECT_EQ(calc(), 0);
}

// Two selectors joined path by path through simulated links on the fake clock; each side
// sends `rate` payloads of `size` bytes a second and both drivers are ticked every 10 ms.
class Link2 {
public:
    Link2(bool farClient, bool farSwap) : far(farClient, farSwap)
    {
        near.recorder->forward = [this](MpathPacket& h, Stream& d) { up[h._path]->send(ticks.now(), d); };
        far.recorder->forward = [this](MpathPacket& h, Stream& d) { down[h._path]->send(ticks.now(), d); };
    }
    void open(int path, const channel_sim::LinkParams& upward, const channel_sim::LinkParams& downward,
              const char* nearName = "udp")
    {
        up[path] = std::make_unique<channel_sim::Link>(upward, 11 + path);
        down[path] = std::make_unique<channel_sim::Link>(downward, 23 + path);
        near.selector->openPath(Mpath::PacketPath(path), nearName);
        far.selector->openPath(Mpath::PacketPath(path), "udp");
    }
    void run(int ms)
    {
        for (int i = 0; i < ms; ++i) {
            ticks.advance(1);
            const uint32_t now = ticks.now();
            for (int p = 0; p < 4; ++p) {
                if (!up[p]) continue;
                up[p]->deliver(now, [&](const Stream& d) { take(far, d); });
                down[p]->deliver(now, [&](const Stream& d) { take(near, d); });
            }
            if (now % 10 == 0) {
                near.driver->schd();
                far.driver->schd();
            }
            if (rate > 0 && now % static_cast<uint32_t>(1000 / rate) == 0) {
                Stream a = stream(std::string(static_cast<size_t>(size), 'n'));
                near.selector->sendData(1, a);
                Stream b = stream(std::string(static_cast<size_t>(size), 'f'));
                far.selector->sendData(1, b);
            }
        }
    }
    static void take(Side& s, const Stream& d)
    {
        Stream copy(d);
        MpathPacket h(copy);
        s.selector->recvPacket(h, copy);
    }

    FakeTicks ticks;
    Side near;
    Side far;
    std::unique_ptr<channel_sim::Link> up[4], down[4];
    int rate = 50;
    int size = 100;
};

channel_sim::LinkParams link(int delayMs, double loss = 0)
{
    channel_sim::LinkParams p;
    p.delayMs = delayMs;
    p.loss = loss;
    return p;
}

TEST(MpathSelector, DelaysAndLossOverLinks)
{
    {
        Link2 net(false, true);
        net.open(0, link(20, 0.1), link(20));
        net.run(20000);
        // The base delay climbs to the best path's round trip a tenth of the way per report.
        EXPECT_NEAR(net.near.stat("Mpath.Path0.SendDelay").toInt(), 40 * (1 - std::pow(0.9, 19)), 2);
        net.run(20000);
        // Measured from stamps of 4 ms steps.
        EXPECT_GE(net.near.stat("Mpath.Path0.SendDelay").toInt(), 39);
        EXPECT_LE(net.near.stat("Mpath.Path0.SendDelay").toInt(), 48);
        EXPECT_NEAR(net.near.stat("Mpath.Path0.SendLossrate").toInt(), 10, 5);
        EXPECT_EQ(net.far.stat("Mpath.Path0.SendLossrate"), "0");
        EXPECT_NEAR(net.far.stat("Mpath.Path0.RecvLossrate").toInt(), 10, 5) << "what the far side measures";
        EXPECT_NEAR(net.near.stat("Mpath.Path0.RecvDelay").toInt(), net.far.stat("Mpath.Path0.SendDelay").toInt(), 5)
            << "what the far side reported of its own send delay";
        EXPECT_EQ(net.near.selector->_period, 1000) << "50 payloads a second shorten the period";
        const std::string text = net.near.selector->getStatistics().c_str();
        EXPECT_NE(text.find("(data)\r\n\r\n"), std::string::npos) << text;
    }
    // Path 3 runs 30 ms later one way. Payloads start on it, the highest open path, as the
    // first report finds only its statistics; path 0 takes over after the hold.
    Link2 net(false, true);
    net.open(0, link(20), link(20));
    net.open(3, link(50), link(50));
    net.run(5000);
    EXPECT_EQ(net.near.stat("Mpath.FirstPath"), "3");
    EXPECT_NEAR(net.near.selector->_sendDelay[3] - net.near.selector->_sendDelay[0], 30, 3);
    net.run(20000);
    EXPECT_EQ(net.near.stat("Mpath.FirstPath"), "0");
}

TEST(MpathSelector, ReportPeriodFollowsTheData)
{
    Link2 net(false, true);
    net.open(0, link(10), link(10));
    net.open(2, link(10), link(10));
    net.rate = 0;
    std::vector<int> periods;
    for (int i = 0; i < 8; ++i) {
        net.run(3000);
        periods.push_back(net.near.selector->_period);
    }
    EXPECT_EQ(periods.back(), 3000);
    EXPECT_LT(periods.front(), 3000) << "300 ms per report";
    EXPECT_EQ(net.far.selector->_period, 3000);
    // 50 payloads of 100 bytes a second: 147 * 50 bytes charged a second, above 25 * 82 per
    // open path a period even at 1000 ms; 300 ms less per report.
    net.rate = 50;
    net.run(20000);
    EXPECT_EQ(net.near.selector->_period, 1000);
    EXPECT_EQ(net.far.selector->_period, 1000);
}

// Whose path-1 entry the near side reads for its path 1: path 1 takes 10 ms towards the far
// side, path 2 60 ms, so the send delay offsets tell the entries apart.
TEST(MpathSelector, SwapFlags)
{
    struct Case {
        bool farClient, farSwap;
        const char* nearName1;
        bool seesPath1;
    };
    const Case cases[] = {
        {false, true, "udp", true},         // the session's two ends: the swaps cancel
        {false, false, "udp", false},       // only the near side swaps
        {true, true, "udp", false},         // a far side that does not swap what it reports
        {false, true, "arc:direct", false}, // the near side does not swap for a direct path 1
        {false, false, "arc:direct", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.farClient << c.farSwap << " " << c.nearName1);
        Link2 net(c.farClient, c.farSwap);
        net.open(1, link(10), link(10), c.nearName1);
        net.open(2, link(60), link(10));
        net.run(5000);
        ASSERT_TRUE(net.near.selector->_sendValid[1] && net.near.selector->_sendValid[2]);
        const int d1 = net.near.selector->_sendDelay[1], d2 = net.near.selector->_sendDelay[2];
        if (c.seesPath1) {
            EXPECT_LT(d1, 10);
            EXPECT_NEAR(d2, 50, 8);
        } else {
            EXPECT_NEAR(d1, 50, 8);
            EXPECT_LT(d2, 10);
        }
    }
}

TEST(MpathSelector, KeysAndStatistics)
{
    FakeTicks ticks;
    Side s;
    String v;
    for (const char* key : {"Mpath.SmoothSwitch", "Mpath.FreezeSwitch", "Mpath.Path0.Mute", "Mpath.Path3.Mute"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(s.selector->getConfig(key, v));
        EXPECT_EQ(v, "0");
        EXPECT_TRUE(s.selector->setConfig(key, "1"));
        ASSERT_TRUE(s.selector->getConfig(key, v));
        EXPECT_EQ(v, "1");
        EXPECT_FALSE(s.selector->setConfig(key, "yes"));
        ASSERT_TRUE(s.selector->getConfig(key, v));
        EXPECT_EQ(v, "0");
    }
    for (const char* key : {"Mpath.Path4.Mute", "Mpath.Path0Mute", "Mpath.Other", "Mpath.P2pBytes"})
        EXPECT_FALSE(s.selector->setConfig(key, "1")) << key;
    EXPECT_FALSE(s.selector->getConfig("Mpath.Path4.Mute", v));

    s.selector->openPath(Mpath::PathEndpoint, "tcp");
    Stream d = stream(std::string(99, 'x'));
    ASSERT_EQ(s.selector->sendData(1, d), 0);
    Stream big = stream(std::string(3000, 'x'));
    ASSERT_EQ(s.selector->sendData(1, big), -1);
    s.selector->openPath(Mpath::PathP2p, "udp:p2p");
    ASSERT_EQ(s.selector->sendData(1, d), 0);
    ASSERT_TRUE(s.selector->getConfig("Mpath.ServerBytes", v));
    EXPECT_EQ(v, "100");
    ASSERT_TRUE(s.selector->getConfig("Mpath.P2pBytes", v));
    EXPECT_EQ(v, "100");

    EXPECT_EQ(s.stat("Mpath.Path0.SendBytes"), "104");
    EXPECT_EQ(s.stat("Mpath.Path0.RecvBytes"), "0");
    EXPECT_EQ(s.stat("Mpath.Path0.Score"), "0");
    EXPECT_EQ(s.stat("Mpath.Path0.SendDelay"), "-1");
    EXPECT_EQ(s.stat("Mpath.Path0.SendLossrate"), "-1");
    EXPECT_EQ(s.stat("Mpath.Path0.RecvDelay"), "-1");
    EXPECT_EQ(s.stat("Mpath.Path0.RecvLossrate"), "-1");
    for (const char* key : {"Mpath.Path0.Other", "Mpath.Path5.Score", "Mpath.Path", "Mpath.Path0", "Mpath.Path1.Score",
                            "Mpath.Path0:Score", "Mpath.Pathx.Score", "Other"})
        EXPECT_EQ(s.stat(key), "none") << key;

    report(s, {{0, 0, 20, 0}}, ticks.now());
    s.selector->__calcScore();
    s.selector->recvPacket(MpathPacket(0, 0, 1, 0), payload(1, "x"));
    EXPECT_EQ(s.selector->getStatistics(),
              "[CHL0] tcp\r\nScore: 90 (100 percent)\r\nSend delay/loss: 20/0\r\nRecv delay/loss: -1/-1(data)\r\n\r\n"
              "[CHL3] udp:p2p\r\nScore: 0\r\nSend delay/loss: -1/-1\r\nRecv delay/loss: -1/-1\r\n\r\n");
    ticks.advance(2000);
    EXPECT_EQ(s.selector->getStatistics().find("(data)"), -1);
}

TEST(MpathSelector, ClosePathAndClose)
{
    FakeTicks ticks;
    Side s;
    EXPECT_FALSE(s.selector->openPath(Mpath::PacketPath(4), "udp"));
    EXPECT_FALSE(s.selector->closePath(Mpath::PacketPath(4)));
    openAll(s);
    report(s, {{0, 0, 0, 0}, {3, 0, 50, 0}}, ticks.now());
    s.selector->__calcScore();
    EXPECT_EQ(s.stat("Mpath.FirstPath"), "0");
    ASSERT_TRUE(s.selector->closePath(Mpath::PathEndpoint));
    EXPECT_EQ(s.stat("Mpath.FirstPath"), "3") << "recalculated without path 0";
    EXPECT_EQ(s.stat("Mpath.Path0.Score"), "none");

    const int refs = s.recorder->refCnt();
    EXPECT_EQ(s.driver->_nodeNum, 1);
    s.selector->close();
    s.selector->close();
    EXPECT_EQ(s.driver->_nodeNum, 0);
    EXPECT_EQ(s.recorder->refCnt(), refs - 1) << "the listener is released";
    Stream d = stream("late");
    EXPECT_EQ(s.selector->sendData(1, d), -1);
    s.selector->recvPacket(MpathPacket(0, 3, 1, 0), payload(1, "x"));
    s.selector->_reportTicks = ticks.now() - 100000;
    s.selector->onSchd();
    EXPECT_TRUE(s.recorder->takeGot().empty());
    EXPECT_TRUE(s.recorder->takeSent().empty());
    EXPECT_FALSE(s.selector->openPath(Mpath::PathP2p, "udp"));
    EXPECT_EQ(s.stat("Mpath.FirstPath"), "none");
}

TEST(MpathSelector, DriverTicksEachSelectorAtMostEvery500Ms)
{
    FakeTicks ticks;
    Handle<Mpath::MpathDriverI> driver = Mpath::MpathDriver::create().dynamicCast<Mpath::MpathDriverI>();
    Handle<Recorder> rec = new Recorder;
    std::vector<Handle<Mpath::MpathSelectorI>> sels;
    for (int i = 0; i < 3; ++i) {
        sels.push_back(driver->createSelector(rec.get(), true, true).dynamicCast<Mpath::MpathSelectorI>());
        sels.back()->openPath(Mpath::PathEndpoint, "udp");
    }
    auto reports = [&] { return rec->takeSent().size(); };
    ticks.advance(999);
    driver->schd();
    EXPECT_EQ(reports(), 0u) << "ticked, but the period has not passed";
    EXPECT_EQ(driver->_head, sels[0].get()) << "round robin: back in the order made";
    ticks.advance(499);
    driver->schd();
    EXPECT_EQ(reports(), 0u) << "499 ms after the last tick";
    ticks.advance(1);
    driver->schd();
    EXPECT_EQ(reports(), 3u);
    // A selector dropped without close leaves the list (its channels gone first).
    sels[1]->closePath(Mpath::PathEndpoint);
    sels.erase(sels.begin() + 1);
    EXPECT_EQ(driver->_nodeNum, 2);
    for (auto& s : sels) s->close();
    EXPECT_EQ(driver->_nodeNum, 0);
    EXPECT_EQ(driver->_head, nullptr);
}

} // namespace

} // namespace mpath_selector_test
