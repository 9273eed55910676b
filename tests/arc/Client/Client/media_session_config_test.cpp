// The media session's configuration keys and statistics: the request timeout's clamping, the
// selector's keys before and after a connect, the statistic keys, and the statistics text of
// multipath mode byte for byte (typed from its layout) with the blocks it may hold.
#include <gtest/gtest.h>

#include <thread>

#include "tests/arc/Client/Client/media_session_util.h"

namespace media_session_config_test {
namespace {

using namespace mediatest;

TEST(MediaSessionConfig, RequestTimeoutIsClampedNeverRefused)
{
    SessionSide s("MediaConfig");
    String v;
    ASSERT_TRUE(s.session->getConfig("RequestTimeout", v));
    EXPECT_EQ(std::string(v.c_str()), "60");
    const std::pair<const char*, const char*> cases[] = {
        {"0", "3"},   {"-5", "60"},  {"x", "60"},    {"601", "600"}, {"45", "45"}, {"3", "3"},
        {"2", "3"},   {"600", "600"}, {"", "60"},    {"12x", "60"},  {"4", "4"},   {"99999999999", "60"},
    };
    for (const auto& c : cases) {
        s.session->setConfig("RequestTimeout", c.first);
        ASSERT_TRUE(s.session->getConfig("RequestTimeout", v));
        EXPECT_EQ(std::string(v.c_str()), c.second) << c.first;
    }
    // Other keys are ignored and answered false, the value untouched.
    s.session->setConfig("Timeout", "5");
    v = "kept";
    EXPECT_FALSE(s.session->getConfig("Timeout", v));
    EXPECT_FALSE(s.session->getConfig("requesttimeout", v));
    EXPECT_EQ(std::string(v.c_str()), "kept");
    EXPECT_EQ(std::string(s.session->getSenderStatistics("lastPaths").c_str()), "");
    EXPECT_EQ(std::string(s.session->getStatistics().c_str()), "");
}

TEST(MediaSessionConfig, SelectorKeysNeedTheSelector)
{
    SessionPair t("udp", false, {}, true, [](SessionSide& s) {
        // Lost: there is no selector before the connect.
        s.session->setConfig("Mpath.SmoothSwitch", "1");
        String v;
        EXPECT_FALSE(s.session->getConfig("Mpath.SmoothSwitch", v));
        EXPECT_FALSE(s.session->getStatistic("Mpath.FirstPath", v));
    });
    ASSERT_TRUE(t.servers.started) << t.servers.why;
    ASSERT_TRUE(t.ok) << t.why;
    String v;
    ASSERT_TRUE(t.a.session->getConfig("Mpath.SmoothSwitch", v));
    EXPECT_EQ(std::string(v.c_str()), "0");
    t.a.session->setConfig("Mpath.SmoothSwitch", "1");
    ASSERT_TRUE(t.a.session->getConfig("Mpath.SmoothSwitch", v));
    EXPECT_EQ(std::string(v.c_str()), "1");
    EXPECT_TRUE(t.a.session->getStatistic("Mpath.Path0.Score", v));
    EXPECT_FALSE(t.a.session->getStatistic("Path0.Score", v));
}

TEST(MediaSessionConfig, StatisticKeys)
{
    SessionPair t("udp");
    ASSERT_TRUE(t.servers.started) << t.servers.why;
    ASSERT_TRUE(t.ok) << t.why;
    String v;
    ASSERT_TRUE(t.a.session->getStatistic("EndpointHost", v));
    EXPECT_EQ(std::string(v.c_str()), t.servers.m().endpointHost());
    ASSERT_TRUE(waitFor([&] {
        return t.a.session->getStatistic("ContentHost", v) && std::string(v.c_str()) == t.servers.m().contentHost();
    }));
    ASSERT_TRUE(t.a.session->openReal(7, 100, 1000, nullptr, false) ||
                t.a.session->openStream(7, new PayloadRecorder));
    const char* refused[] = {"Stream.3.Send.AllKbps", "Stream.300.Send.AllKbps", "Stream.7",  "Stream.x.Send",
                             "Stream.-1.Send.AllKbps", "Stream..Send",           "Other.Key", "Mpath"};
    for (const char* k : refused) {
        v = "kept";
        EXPECT_FALSE(t.a.session->getStatistic(k, v)) << k;
    }
}

// A real-time stream's listener that takes nothing.
class QuietReal : public Client::RealListener {
public:
    void onRecvData(Stream&) override {}
    void onStreamReset(int) override {}
    void onSendWantKbps(int) override {}
};

class QuietFile : public Client::FileListener {
public:
    void onSendData(long long, Stream&) override {}
    void onRecvData(long long, Stream&) override {}
    void onConnectionClosed() override {}
};

// The clock moves at a tenth of real time until the sessions are connected and then stands
// still: no report period passes, so the selector's block is that of paths without statistics,
// and the text is known to the byte.
TEST(MediaSessionStatistics, MultipathTextOverUdpHasNoOverlayBlocks)
{
    PumpedClock clock(10, 1);
    {
        SessionPair t("udp", true, {{"out.p2p", "1"}}, false);
        ASSERT_TRUE(t.servers.started) << t.servers.why;
        ASSERT_TRUE(t.ok) << t.why;
        clock.held = true;
        ASSERT_TRUE(t.a.session->openReal(2, 100, 1000, new QuietReal, false));
        ASSERT_TRUE(t.a.session->openFile(9, 0, new QuietFile, false));
        ASSERT_TRUE(t.a.session->openStream(11, new PayloadRecorder));
        String real, file;
        for (const char* k : {"Send.WantDataKbps", "Send.AllKbps", "Send.DataKbps", "Send.DataDelay", "Send.Lossrate"}) {
            String v;
            ASSERT_TRUE(t.a.session->getStatistic(String("Stream.2.") + k, v)) << k;
            real = real + v + ",";
            ASSERT_TRUE(t.a.session->getStatistic(String("Stream.9.") + k, v)) << k;
            file = file + v + ",";
        }
        auto field = [](const String& all, int i) {
            std::string s = all.c_str();
            size_t at = 0;
            for (; i > 0; --i)
                at = s.find(',', at) + 1;
            return s.substr(at, s.find(',', at) - at);
        };
        const std::string e = t.servers.m().endpointHost(), c = t.servers.m().contentHost();
        const std::string expect =
            "Server1: " + e + "\r\nServer2: " + c + "\r\n\r\n" +
            "[CHL0] udp\r\nScore: 0\r\nSend delay/loss: -1/-1\r\nRecv delay/loss: -1/-1\r\n\r\n"
            "[CHL1] udp\r\nScore: 0\r\nSend delay/loss: -1/-1\r\nRecv delay/loss: -1/-1\r\n\r\n"
            "[CHL2] udp\r\nScore: 0\r\nSend delay/loss: -1/-1\r\nRecv delay/loss: -1/-1\r\n\r\n"
            "Real media:\r\n    Send want(kbps): " + field(real, 0) + "\r\n    Send all(kbps) : " + field(real, 1) +
            "\r\n    Send data(kbps): " + field(real, 2) + "\r\n    Send delay(ms) : " + field(real, 3) +
            "\r\n    Send loss(%)   : " + field(real, 4) + "\r\n\r\n" +
            "File media:\r\n   Send all(kbps) : " + field(file, 1) + "\r\n   Send data(kbps): " + field(file, 2) +
            "\r\n   Send delay(ms) : " + field(file, 3) + "\r\n   Send loss(%)   : " + field(file, 4) + "\r\n\r\n";
        ASSERT_TRUE(waitFor([&] { return t.a.impl->serverConnection(true); }));
        EXPECT_EQ(std::string(t.a.session->getStatistics().c_str()), expect);
        // The peer-to-peer attempt's block comes last.
        t.a.client->tick();
        t.a.client->tick();
        ASSERT_TRUE(waitFor([&] { return t.a.impl->p2pState() >= 4; }));
        const ::Endpoint::P2pHost l = t.a.impl->p2pLocalHost(), r = t.a.impl->p2pRemoteHost();
        const std::string p2p = "try p2p: \r\n  local:  " + std::string(l.mappedHost.c_str()) + ":" +
                                std::to_string(l.mappedPort) + "/" + std::to_string(l.localPort) +
                                "\r\n  remote: " + r.mappedHost.c_str() + ":" + std::to_string(r.mappedPort) + "/" +
                                std::to_string(r.localPort) + "\r\n";
        const std::string text = t.a.session->getStatistics().c_str();
        ASSERT_GE(text.size(), p2p.size());
        EXPECT_EQ(text.substr(text.size() - p2p.size()), p2p);
    }
}

} // namespace
} // namespace media_session_config_test
