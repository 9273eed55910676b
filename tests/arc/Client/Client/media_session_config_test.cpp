// The media session's configuration keys and statistics: the request timeout's clamping, the
// selector's keys before and after a connect, the statistic keys, and the statistics text of
// multipath mode byte for byte (typed from its layout) with the blocks it may hold.
#include <gtest/gtest.h>

#include <thread>

#include "Router/RouterClientI.h"
#include "tests/arc/Client/Client/media_session_util.h"
#include "tests/arc/Client/cloud_client_util.h"
#include "tests/support/router/test_router.h"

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

// Multipath mode over an "arc" Endpoint connection: the service's Endpoint object served on an
// overlay adapter behind the test router, a session connecting to it through a router client
// of its own. The text then has the connection's "[CHL0] local<-->remote" block with
// "LastRecvPaths:" and the router client's text; their values are read from the same objects
// while the layout around them is typed here.
TEST(MediaSessionStatistics, MultipathTextOverArcHasTheOverlayBlocks)
{
    MediaBlock servers;
    ASSERT_TRUE(servers.started) << servers.why;
    wexo::test::TestRouterOptions o;
    o.listens = {{"udp", 0}};
    o.clientConnections = true;
    wexo::test::TestRouter router(o);
    ASSERT_TRUE(router.start());
    wexo::test::TestRouter::LoadAnswer load;
    load.routers[router.routerId()] = router.endpointText();
    router.setLoadAnswer(load);
    const std::string routerId = "Router:" + router.endpointText();
    svctest::RouterPeer far, near;
    ASSERT_TRUE(far.start(routerId) && near.start(routerId));
    far.app->setConfig("global.MediaArc.Endpoints", "sarc -h -1 -p 1500;");
    Handle<Common::Adapter> adapter = far.app->createAdapter("MediaArc", false);
    ASSERT_TRUE(adapter && adapter->activate(0));
    adapter->addServer("Endpoint", servers.m().servant("Endpoint"), false);
    adapter.dynamicCast<Common::AdapterI>()->updateConfigs();
    std::string host;
    ASSERT_TRUE(waitFor([&] {
        host = far.driver.dynamicCast<Common::RouterClientI>()->getLocalHost().c_str();
        return host.find('.') != std::string::npos && host.compare(0, 2, "0.") != 0;
    }, 20000));
    servers.m().setConnectReply({}, {}, false);

    Handle<cloudtest::SessionClient> client = new cloudtest::SessionClient("", near.driver, near.app);
    Handle<SessionListener> listener = new SessionListener;
    Handle<Client::MediaSessionI> session = Client::MediaSession::create(client, listener).dynamicCast<Client::MediaSessionI>();
    ASSERT_TRUE(session);
    client->startTicker();
    ASSERT_TRUE(session->connect(("Endpoint:sarc -h " + host + " -p 1500;").c_str(), "arc", {}, {}));
    ASSERT_TRUE(waitFor([&] { return listener->all().size() == 1; }, 20000));
    ASSERT_TRUE(listener->all()[0]);
    ASSERT_TRUE(waitFor([&] { return session->serverConnection(false); }, 20000));
    Handle<Common::NetSender> sender = session->serverConnection(false)->getSender();
    ASSERT_TRUE(sender);
    EXPECT_EQ(std::string(sender->protocol().c_str()), "arc");

    auto stat = [&](const std::string& key) {
        String v;
        return session->getStatistic(key.c_str(), v) ? std::string(v.c_str()) : std::string("?");
    };
    std::string text, expect;
    const bool same = waitFor([&] {
        // The selector's block of path 0 from its keys (see the udp case for its layout).
        std::string chl = "[CHL0] arc\r\nScore: " + stat("Mpath.Path0.Score");
        if (stat("Mpath.FirstPath") == "0")
            chl += " (" + stat("Mpath.FirstPathPercent") + " percent)";
        chl += "\r\nSend delay/loss: " + stat("Mpath.Path0.SendDelay") + "/" + stat("Mpath.Path0.SendLossrate") +
               "\r\nRecv delay/loss: " + stat("Mpath.Path0.RecvDelay") + "/" + stat("Mpath.Path0.RecvLossrate") +
               "\r\n\r\n";
        String lh, rh;
        int lp = 0, rp = 0;
        sender->getLocal(lh, lp);
        sender->getRemote(rh, rp);
        const std::string last = sender->getParam("lastPaths").c_str();
        const std::string routerText = near.driver->getStatistics().c_str();
        text = session->getStatistics().c_str();
        expect = "Server1: " + host + "\r\nServer2: " + stat("ContentHost") + "\r\n\r\n" + chl + "[CHL0] " +
                 lh.c_str() + "<-->" + rh.c_str() + "\r\n" + (last.empty() ? "" : "LastRecvPaths:" + last + "\r\n") +
                 "\r\n" + routerText + "\r\n";
        // The far end's reports cross the overlay at once, so its last paths come soon.
        return text == expect && !last.empty();
    }, 20000);
    EXPECT_TRUE(same) << text << "\n----\n" << expect;
    session->close();
    client->shutdown();
}

} // namespace
} // namespace media_session_config_test
