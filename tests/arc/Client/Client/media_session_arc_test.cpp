// wexo:sanitize
// Media sessions through the test router of the overlay: direct mode (local listens, overlay
// frames both ways between two sessions, frames for empty slots, one-byte frames, the router
// channel's states), arc mode from the Endpoint server's reply, and multipath mode over an
// Endpoint connection that itself runs through the overlay.
#include <gtest/gtest.h>

#include "tests/arc/Client/Client/client_util.h"
#include "tests/arc/Client/Client/media_session_util.h"
#include "tests/arc/Client/cloud_client_util.h"
#include "tests/support/router/test_router.h"

namespace media_session_arc_test {
namespace {

using namespace mediatest;

// A test router, two router clients started from its object id, and a session on each.
struct Overlay {
    explicit Overlay(bool channels = false)
    {
        wexo::test::TestRouterOptions o;
        o.listens = {{"udp", 0}};
        o.clientConnections = true;
        router.reset(new wexo::test::TestRouter(o));
        started = router->start();
        if (started) {
            wexo::test::TestRouter::LoadAnswer load;
            load.routers[router->routerId()] = router->endpointText();
            router->setLoadAnswer(load);
        }
        const std::string id = "Router:" + router->endpointText();
        started = started && pa.start(id) && pb.start(id);
        if (!started)
            return;
        ca = new cloudtest::SessionClient("", pa.driver, pa.app);
        cb = new cloudtest::SessionClient("", pb.driver, pb.app);
        ca->setChannelEnableFlag(channels);
        cb->setChannelEnableFlag(channels);
        la = new SessionListener;
        lb = new SessionListener;
        a = Client::MediaSession::create(ca, la).dynamicCast<Client::MediaSessionI>();
        b = Client::MediaSession::create(cb, lb).dynamicCast<Client::MediaSessionI>();
    }
    ~Overlay()
    {
        if (a)
            a->close();
        if (b)
            b->close();
        for (auto& c : {ca, cb})
            if (c)
                c->stopTicker();
    }
    // Both listen, then each connects to the other's overlay address.
    bool connectBoth()
    {
        if (!a->listenLocal() || !b->listenLocal())
            return fail("listen refused");
        std::string ha, hb;
        int porta = 0, portb = 0;
        if (!waitFor([&] { return la->readyAt(ha, porta) && lb->readyAt(hb, portb); }, 20000))
            return fail("listens not ready");
        String h;
        int p = 0;
        if (!a->getLocalAddr(h, p) || h.c_str() != ha || p != porta)
            return fail("getLocalAddr differs from the ready address");
        if (!a->directConnect(hb.c_str(), portb) || !b->directConnect(ha.c_str(), porta))
            return fail("directConnect refused");
        return true;
    }
    bool fail(const std::string& w)
    {
        why = w;
        return false;
    }
    std::unique_ptr<wexo::test::TestRouter> router;
    svctest::RouterPeer pa, pb;
    Handle<cloudtest::SessionClient> ca, cb;
    Handle<SessionListener> la, lb;
    Handle<Client::MediaSessionI> a, b;
    bool started = false;
    std::string why;
};

// Frames on slot 3 both ways between two connected sessions; then a frame for a slot b has not
// opened is dropped and a frame of the stream id alone reaches b's stream as an empty payload.
void framesCross(Overlay& t, const Handle<PayloadRecorder>& ga, const Handle<PayloadRecorder>& gb)
{
    ASSERT_TRUE(t.a->openStream(3, ga.get()));
    ASSERT_TRUE(t.b->openStream(3, gb.get()));
    // Until both overlay connections carry data, a frame may be lost: send until one arrives.
    ASSERT_TRUE(waitFor([&] {
        t.a->sendStream(3, streamOf("from a"));
        return waitFor([&] { return gb->received() > 0; }, 100);
    }, 20000));
    ASSERT_TRUE(waitFor([&] {
        t.b->sendStream(3, streamOf("from b"));
        return waitFor([&] { return ga->received() > 0; }, 100);
    }, 20000));
    {
        std::lock_guard<std::mutex> g(ga->mu);
        EXPECT_GT(ga->got[std::string("\x03") + "from b"], 0);
    }
    const int before = gb->received();
    ASSERT_TRUE(t.a->sendStream(9, streamOf("nobody")));
    ASSERT_TRUE(t.a->sendStream(3, Stream()));
    ASSERT_TRUE(waitFor([&] { return gb->received() > before; }));
    std::lock_guard<std::mutex> g(gb->mu);
    EXPECT_EQ(gb->got.count(std::string("\x09") + "nobody"), 0u);
    EXPECT_GT(gb->got[std::string("\x03")], 0);
}

// a's statistics text of arc and direct mode, from a (ha:pa) to b (hb:pb), as typed from its
// layout with the overlay connection's own texts (which may move between two readings).
bool overlayTextIs(Overlay& t, const std::string& ha, int pa, const std::string& hb, int pb, std::string& text,
                   std::string& expect)
{
    return waitFor([&] {
        const std::string last = t.a->getSenderStatistics("lastPaths").c_str();
        const std::string level0 = t.a->getSenderStatistics("statisticsLevel0").c_str();
        text = t.a->getStatistics().c_str();
        expect = "Local:  " + ha + ":" + std::to_string(pa) + "\r\nRemote: " + hb + ":" + std::to_string(pb) +
                 "\r\n\r\nLastPaths: " + last + "\r\n\r\n" + level0;
        return text == expect;
    });
}

TEST(MediaSessionArc, FramesBothWaysBetweenTwoDirectSessions)
{
    Overlay t;
    ASSERT_TRUE(t.started) << t.why;
    // Before the listen is ready there is no local address.
    String h;
    int p = 0;
    EXPECT_FALSE(t.a->getLocalAddr(h, p));
    ASSERT_TRUE(t.connectBoth()) << t.why;
    EXPECT_EQ(t.la->all(), std::vector<bool>{true});
    EXPECT_TRUE(t.a->isDirectConnect());
    Handle<PayloadRecorder> ga = new PayloadRecorder, gb = new PayloadRecorder;
    framesCross(t, ga, gb);
    if (HasFatalFailure())
        return;
    // Straight into the receive path: an empty frame and one for an empty slot change nothing.
    const int now = gb->received();
    t.b->recv(reinterpret_cast<const unsigned char*>("\x07zz"), 3);
    t.b->recv(nullptr, 0);
    t.b->recv(reinterpret_cast<const unsigned char*>("\x03"), 1);
    EXPECT_EQ(gb->received(), now + 1);
    // stopConnect ends direct mode: sends fail until the next connect.
    t.a->stopConnect();
    EXPECT_FALSE(t.a->sendStream(3, streamOf("x")));
}

// Direct mode's statistics text: the overlay connection's addresses, its last paths and its
// statistics text (read through getSenderStatistics, which may move between two readings).
TEST(MediaSessionArc, StatisticsTextOfDirectMode)
{
    Overlay t;
    ASSERT_TRUE(t.started) << t.why;
    EXPECT_EQ(std::string(t.a->getSenderStatistics("lastPaths").c_str()), "");
    ASSERT_TRUE(t.connectBoth()) << t.why;
    std::string ha, hb;
    int pa = 0, pb = 0;
    ASSERT_TRUE(t.la->readyAt(ha, pa) && t.lb->readyAt(hb, pb));
    std::string text, expect;
    ASSERT_TRUE(overlayTextIs(t, ha, pa, hb, pb, text, expect)) << text << "\n----\n" << expect;
    EXPECT_EQ(std::string(t.a->getSenderStatistics("no such key").c_str()), "");
}

// Arc mode: the Endpoint server's reply names an overlay address ("Client.Host", "Client.ArcPort"),
// here b's listen, and a's overlay connection goes there from its own listen; b reaches back
// with directConnect. Frames cross both ways, the text is the overlay one, no multipath is set
// up, the channel is bound on a send and stopConnect releases the Endpoint session.
TEST(MediaSessionArc, ArcModeFromTheEndpointReplyCarriesFramesBothWays)
{
    PumpedClock clock;
    MediaBlock servers;
    ASSERT_TRUE(servers.started) << servers.why;
    Overlay t(true);
    ASSERT_TRUE(t.started) << t.why;
    ASSERT_TRUE(t.a->listenLocal() && t.b->listenLocal());
    std::string ha, hb;
    int pa = 0, pb = 0;
    ASSERT_TRUE(waitFor([&] { return t.la->readyAt(ha, pa) && t.lb->readyAt(hb, pb); }, 20000));
    servers.m().setConnectReply({{"Client.Host", hb.c_str()}, {"Client.ArcPort", std::to_string(pb).c_str()}}, {},
                                false);
    ASSERT_TRUE(t.a->connect(servers.m().endpointId("udp").c_str(), "arc-pair", {}, {}));
    ASSERT_TRUE(waitFor([&] { return !t.la->all().empty(); }, 20000));
    ASSERT_EQ(t.la->all(), std::vector<bool>{true});
    EXPECT_TRUE(t.a->isArcMode());
    EXPECT_FALSE(t.a->isDirectConnect());
    EXPECT_FALSE(t.a->serverConnection(false));
    // The connect carried the listen's port, not a random one.
    auto reqs = servers.m().requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(std::string(reqs[0].connect.params["Client.ArcPort"].c_str()), std::to_string(pa));
    ASSERT_TRUE(t.b->directConnect(ha.c_str(), pa));

    Handle<PayloadRecorder> ga = new PayloadRecorder, gb = new PayloadRecorder;
    framesCross(t, ga, gb);
    if (HasFatalFailure())
        return;
    // The statistics text of arc mode, with the overlay connection's own texts.
    std::string text, expect;
    ASSERT_TRUE(overlayTextIs(t, ha, pa, hb, pb, text, expect)) << text << "\n----\n" << expect;
    // The channel: the first send 5 s after the last check binds it.
    clock.held = true;
    clock.clock.advanceMs(5000);
    t.a->sendStream(3, streamOf("x"));
    EXPECT_NE(t.a->channelState(), 0);
    clock.held = false;
    ASSERT_TRUE(waitFor([&] {
        t.a->sendStream(3, streamOf("x"));
        t.b->sendStream(3, streamOf("x"));
        return t.a->channelState() >= 2;
    }, 20000));
    // stopConnect sends the release and ends arc mode.
    t.a->stopConnect();
    EXPECT_FALSE(t.a->isArcMode());
    EXPECT_FALSE(t.a->sendStream(3, streamOf("x")));
    ASSERT_TRUE(waitFor([&] {
        for (auto& r : servers.m().requests())
            if (r.op == "release.Endpoint.Endpoint")
                return true;
        return false;
    }));
}

// Multipath mode over an Endpoint connection that runs through the overlay: the service's
// Endpoint servant also answers on an "sarc" adapter of a third router client, so both sessions'
// connections speak "arc", payloads cross on path 0, and the statistics text carries the
// connection's "[CHL0]" block with its addresses and its last paths.
TEST(MediaSessionArc, MultipathOverAnArcEndpointConnectionShowsItsChannelBlock)
{
    MediaBlock servers;
    ASSERT_TRUE(servers.started) << servers.why;
    Overlay t;
    ASSERT_TRUE(t.started) << t.why;
    svctest::RouterPeer pe;
    ASSERT_TRUE(pe.start("Router:" + t.router->endpointText()));
    pe.app->setConfig("global.MediaArc.Endpoints", "sarc -h -1 -p 40;");
    Handle<Common::Adapter> adapter = pe.app->createAdapter("MediaArc", false);
    ASSERT_TRUE(adapter);
    adapter->addServer("Endpoint", servers.m().servant("Endpoint"), false);
    ASSERT_TRUE(adapter->activate(0));
    Handle<Common::RouterClientI> rc = pe.driver.dynamicCast<Common::RouterClientI>();
    ASSERT_TRUE(waitFor([&] { return rc->findPortReceiver(40) && rc->findRouterItem(t.router->routerId(), 0); }));
    const int id = rc->findRouterItem(t.router->routerId(), 0)->clientIdValue();
    const std::string oid = "Endpoint:sarc -h " + std::to_string(t.router->routerId()) + "." + std::to_string(id) +
                            " -p 40;";
    servers.m().setConnectReply({}, {}, false);
    ASSERT_TRUE(t.a->connect(oid.c_str(), "arc-mpath", {}, {}));
    ASSERT_TRUE(t.b->connect(oid.c_str(), "arc-mpath", {}, {}));
    ASSERT_TRUE(waitFor([&] { return !t.la->all().empty() && !t.lb->all().empty(); }, 20000));
    ASSERT_EQ(t.la->all(), std::vector<bool>{true});
    ASSERT_EQ(t.lb->all(), std::vector<bool>{true});
    EXPECT_FALSE(t.a->isArcMode());
    ASSERT_TRUE(waitFor([&] {
        int attached = 0;
        for (auto& i : servers.m().sessions())
            attached += i.endpoint && i.peer >= 0;
        return attached == 2 && t.a->serverConnection(false) && t.b->serverConnection(false);
    }, 20000));
    Handle<Common::NetSender> sender = t.a->serverConnection(false)->getSender();
    ASSERT_TRUE(sender);
    EXPECT_EQ(std::string(sender->protocol().c_str()), "arc");

    Handle<PayloadRecorder> gb = new PayloadRecorder;
    ASSERT_TRUE(t.a->openStream(3, new PayloadRecorder));
    ASSERT_TRUE(t.b->openStream(3, gb.get()));
    ASSERT_TRUE(waitFor([&] {
        t.a->sendStream(3, streamOf("over the overlay"));
        return waitFor([&] { return gb->received() > 0; }, 100);
    }, 20000));
    // The block as typed from its layout, from the connection's own addresses and last paths.
    std::string text, block;
    ASSERT_TRUE(waitFor([&] {
        String lh, rh;
        int lp = 0, rp = 0;
        sender->getLocal(lh, lp);
        sender->getRemote(rh, rp);
        const std::string last = sender->getParam("lastPaths").c_str();
        block = "[CHL0] " + std::string(lh.c_str()) + "<-->" + rh.c_str() + "\r\n" +
                (last.empty() ? "" : "LastRecvPaths:" + last + "\r\n") + "\r\n";
        text = t.a->getStatistics().c_str();
        return !last.empty() && text.find(block) != std::string::npos;
    }, 20000)) << text << "\n----\n" << block;
    EXPECT_EQ(text.find("[CHL2]"), std::string::npos);
    adapter->deactivate();
}

TEST(MediaSessionArc, ChannelIsBoundOnDirectConnect)
{
    Overlay t(true);
    ASSERT_TRUE(t.started) << t.why;
    EXPECT_EQ(t.a->channelState(), 0);
    ASSERT_TRUE(t.connectBoth()) << t.why;
    const int first = t.a->channelState();
    EXPECT_TRUE(first == 1 || first == 2 || first == 3) << first;
    ASSERT_TRUE(t.a->openStream(3, new PayloadRecorder));
    // The bind answers once the connection has carried data.
    ASSERT_TRUE(waitFor([&] {
        t.a->sendStream(3, streamOf("x"));
        return t.a->channelState() >= 2;
    }, 20000));
    // A network change unbinds; close leaves it unbound.
    t.ca->networkChanged();
    EXPECT_EQ(t.a->channelState(), 0);
    t.a->close();
    EXPECT_EQ(t.a->channelState(), 0);
}

// A send checks the channel at most once in 5 s: unbound by a network change, it is bound again by
// the first send 5000 ms after the last check, not by one at 4999 ms.
TEST(MediaSessionArc, SendsCheckTheChannelOnceInFiveSeconds)
{
    PumpedClock clock;
    Overlay t(true);
    ASSERT_TRUE(t.started) << t.why;
    ASSERT_TRUE(t.connectBoth()) << t.why;
    ASSERT_TRUE(t.a->openStream(3, new PayloadRecorder));
    ASSERT_TRUE(waitFor([&] {
        t.a->sendStream(3, streamOf("x"));
        return t.a->channelState() == 2;
    }, 20000));
    clock.held = true;
    // A check now, while bound, binds nothing and starts the 5 s.
    clock.clock.advanceMs(5000);
    ASSERT_TRUE(t.a->sendStream(3, streamOf("x")));
    EXPECT_EQ(t.a->channelState(), 2);
    t.ca->networkChanged();
    ASSERT_EQ(t.a->channelState(), 0);
    clock.clock.advanceMs(4999);
    t.a->sendStream(3, streamOf("x"));
    EXPECT_EQ(t.a->channelState(), 0);
    clock.clock.advanceMs(1);
    t.a->sendStream(3, streamOf("x"));
    EXPECT_NE(t.a->channelState(), 0);
}

TEST(MediaSessionArc, ChannelGoneFromTheStatisticsIsBoundAgain)
{
    Overlay t(true);
    ASSERT_TRUE(t.started) << t.why;
    ASSERT_TRUE(t.connectBoth()) << t.why;
    ASSERT_TRUE(t.a->openStream(3, new PayloadRecorder));
    ASSERT_TRUE(t.b->openStream(3, new PayloadRecorder));
    auto bound = [&] {
        t.a->sendStream(3, streamOf("x"));
        t.b->sendStream(3, streamOf("x"));
        return t.a->channelState() == 2 &&
               std::string(t.a->getSenderStatistics("jsonStatisticsLevel0").c_str()).find("\"Chan\"") != std::string::npos;
    };
    // Listening from the start: a bind's line is written just after its state shows, and both
    // sides bind (each on its first send).
    clienttest::ClientLog log;
    ASSERT_TRUE(waitFor([&] { return bound() && t.b->channelState() == 2; }, 20000))
        << t.a->channelState() << " " << t.b->channelState() << " "
        << t.a->getSenderStatistics("jsonStatisticsLevel0").c_str();
    ASSERT_TRUE(waitFor([&] { return log.count("onBindChannel success") >= 2; }, 20000));
    // While the channel shows, a check binds nothing.
    const int first = log.count("onBindChannel success");
    t.a->tryCreateChannel();
    EXPECT_EQ(t.a->channelState(), 2);
    EXPECT_EQ(log.count("onBindChannel success"), first);
    // The router lets idle channels go: the next check finds no "Chan" and binds again.
    t.router->setChannelIdleTimeout(200);
    ASSERT_TRUE(waitFor([&] {
        return std::string(t.a->getSenderStatistics("jsonStatisticsLevel0").c_str()).find("\"Chan\"") == std::string::npos;
    }, 20000));
    t.router->setChannelIdleTimeout(600000);
    const int binds = log.count("onBindChannel success");
    t.a->tryCreateChannel();
    ASSERT_TRUE(waitFor([&] { return log.count("onBindChannel success") > binds; }, 20000)) << t.a->channelState();
    ASSERT_TRUE(waitFor(bound, 20000)) << t.a->channelState();
}

TEST(MediaSessionArc, WithoutChannelsNothingIsBound)
{
    Overlay t(false);
    ASSERT_TRUE(t.started) << t.why;
    ASSERT_TRUE(t.connectBoth()) << t.why;
    t.a->tryCreateChannel();
    EXPECT_EQ(t.a->channelState(), 0);
}

TEST(MediaSessionArc, DirectConnectNeedsARouterAHostAndAPort)
{
    SessionSide noRouter("MediaNoRouter");
    EXPECT_FALSE(noRouter.session->directConnect("7.100001", 4000));
    EXPECT_FALSE(noRouter.session->listenLocal());
    String h;
    int p = 0;
    EXPECT_FALSE(noRouter.session->getLocalAddr(h, p));
    Handle<Common::RouterClient> rc = Common::RouterClient::create(Handle<Common::NetDriver>());
    SessionSide side("MediaUnstarted", rc);
    EXPECT_FALSE(side.session->directConnect("", 4000));
    EXPECT_FALSE(side.session->directConnect("7.100001", 0));
    EXPECT_TRUE(side.listener->all().empty());
}

} // namespace
} // namespace media_session_arc_test
