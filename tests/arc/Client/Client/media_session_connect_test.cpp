// wexo:sanitize
// The media session's connect, reconnect, tick and close against the local cloud service's
// media servers, time on a fake clock: the retry window of a refused connect, final answers,
// arc or multipath by the reply, the peer-to-peer switch, path factors, reconnects, the tick's
// statistics and echo steps, stopConnect and close.
#include <gtest/gtest.h>

#include <thread>

#include "Router/RouterClientI.h"
#include "tests/arc/Client/Client/client_util.h"
#include "tests/arc/Client/Client/media_session_util.h"

namespace media_session_connect_test {
namespace {

using namespace mediatest;
using cloudtest::MediaFault;
using cloudtest::MediaServers;

const char kConnect[] = "connect.Endpoint.Endpoint";

// The servers, one session on a fake clock; `router` gives the session a router client (not
// started: enough for the arc checks of the reply).
struct Clocked {
    // The RPC layer's own timers run on the clock: it moves with real time until a test holds it
    // to step it exactly.
    explicit Clocked(bool router = false) : clock(pumped.clock), held(pumped.held)
    {
        servers.reset(new MediaBlock);
        if (router)
            rc = Common::RouterClient::create(Handle<Common::NetDriver>());
        // Steps of the clock outrun a loaded machine's answers to the connection's pings: the
        // session's connections do not give up on a silent peer here.
        side.reset(new SessionSide("MediaClocked", rc,
                                   {{"global.ConnectionManager.LooseTimeoutControl", "1"},
                                    {"global.ConnectionManager.ConnectionTimeout", "86400"}}));
    }
    ~Clocked()
    {
        side.reset();
        servers.reset();
    }
    MediaServers& m() { return servers->m(); }
    bool connect(const std::string& protocol = "udp")
    {
        return side->session->connect(m().endpointId(protocol).c_str(), "clocked", {}, {});
    }
    int count(const std::string& op)
    {
        int n = 0;
        for (auto& r : m().requests())
            n += r.op == op;
        return n;
    }
    std::vector<bool> results() { return side->listener->all(); }
    // Moves the clock in half-second steps, so the connections' own timers keep pace.
    void step(int ms)
    {
        for (; ms > 0; ms -= 500) {
            clock.advanceMs(std::min(ms, 500));
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    }
    PumpedClock pumped;
    wexo::test::FakeClock& clock;
    std::atomic<bool>& held;
    std::unique_ptr<MediaBlock> servers;
    Handle<Common::RouterClient> rc;
    std::unique_ptr<SessionSide> side;
};

TEST(MediaSessionConnect, AgentErrorIsResentInsideTheWindowAndFinalAfterIt)
{
    clienttest::ClientLog log;
    Clocked t;
    ASSERT_TRUE(t.servers->started) << t.servers->why;
    t.m().fault(kConnect, MediaFault::refuseLate("agent-error:no agent", 20000));
    t.m().fault(kConnect, MediaFault::refuseLate("agent-error:no agent", 41000));
    ASSERT_TRUE(t.connect("tcp"));
    ASSERT_TRUE(waitFor([&] { return t.count(kConnect) == 1; }));
    t.step(20000);
    ASSERT_TRUE(waitFor([&] { return t.count(kConnect) == 2; }));
    EXPECT_TRUE(t.results().empty());
    t.step(41000);
    ASSERT_TRUE(waitFor([&] { return !t.results().empty(); }));
    EXPECT_EQ(t.results(), std::vector<bool>{false});
    EXPECT_EQ(t.count(kConnect), 2);
    // The second request is the session's, not a resend of the call.
    EXPECT_EQ(log.count("EndpointAgent::connect failed, reconnect ..."), 1);
    // Refused: the id stays, so a second connect needs stopConnect first.
    EXPECT_FALSE(t.connect());
    t.side->session->stopConnect();
    EXPECT_TRUE(t.connect());
    ASSERT_TRUE(waitFor([&] { return t.results().size() == 2; }));
    EXPECT_TRUE(t.results()[1]);
}

// Answers that end the connect at once: the listener hears false once and nothing is resent.
TEST(MediaSessionConnect, FinalAnswersAreReportedOnce)
{
    struct Case {
        const char* name;
        MediaFault fault;
        int advanceMs;
    } cases[] = {
        {"agent-error within a second", MediaFault::refuse("agent-error:no agent"), 0},
        {"another reason later", MediaFault::refuseLate("session-error:gone", 20000), 20000},
        {"error reply", MediaFault::error(6, "server-error:boom"), 0},
        {"cut reply", MediaFault::shortReply(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clocked t;
        ASSERT_TRUE(t.servers->started) << t.servers->why;
        t.m().fault(kConnect, c.fault, -1);
        // Over "tcp": the clock steps would age a datagram connection's silence checks.
        ASSERT_TRUE(t.connect("tcp"));
        ASSERT_TRUE(waitFor([&] { return t.count(kConnect) == 1; }));
        t.step(c.advanceMs);
        ASSERT_TRUE(waitFor([&] { return !t.results().empty(); }));
        EXPECT_EQ(t.results(), std::vector<bool>{false});
        EXPECT_EQ(t.count(kConnect), 1);
        EXPECT_FALSE(t.side->impl->isActive());
    }
}

TEST(MediaSessionConnect, ReplyChoosesArcOrMultipath)
{
    struct Case {
        const char* name;
        StrStrMap values;
        bool arc;
    } cases[] = {
        {"host without port", {{"Client.Host", "127.0.0.9"}}, false},
        {"port not a number", {{"Client.Host", "127.0.0.9"}, {"Client.ArcPort", "x"}}, false},
        {"host and port", {{"Client.Host", "127.0.0.9"}, {"Client.ArcPort", "4000"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clocked t(true);
        ASSERT_TRUE(t.servers->started) << t.servers->why;
        t.m().setConnectReply(c.values, {}, false);
        ASSERT_TRUE(t.connect());
        ASSERT_TRUE(waitFor([&] { return !t.results().empty(); }));
        EXPECT_TRUE(t.results()[0]);
        EXPECT_EQ(t.side->impl->isArcMode(), c.arc);
        EXPECT_EQ(static_cast<bool>(t.side->impl->serverConnection(false)), !c.arc);
        EXPECT_FALSE(t.side->session->isDirectConnect());
        // The local overlay port goes with the connect.
        auto reqs = t.m().requests();
        ASSERT_FALSE(reqs.empty());
        auto port = reqs[0].connect.params.find("Client.ArcPort");
        ASSERT_NE(port, reqs[0].connect.params.end());
        const int p = atoi(port->second.c_str());
        EXPECT_GE(p, 1000);
        EXPECT_LE(p, 61000);
        EXPECT_EQ(p, t.side->impl->arcLocalPort());
    }
}

TEST(MediaSessionConnect, PeerToPeerSwitchAndPathFactors)
{
    Clocked t;
    ASSERT_TRUE(t.servers->started) << t.servers->why;
    t.m().setConnectReply({{"out.p2p", "1"}, {"out.StunServer", "127.0.0.77"}, {"out.mpathFactor", "0.5,3"}});
    ASSERT_TRUE(t.connect("udp"));
    ASSERT_TRUE(waitFor([&] { return !t.results().empty(); }));
    ASSERT_TRUE(t.results()[0]);
    // Over "udp" the STUN server is the Endpoint connection's far host, whatever the reply says.
    EXPECT_TRUE(t.side->impl->p2pEnabled());
    EXPECT_EQ(std::string(t.side->impl->stunServer().c_str()), t.m().endpointHost());
    double f[4];
    t.side->impl->pathFactors(f);
    EXPECT_EQ(std::vector<double>(f, f + 4), (std::vector<double>{0.5, 3, 1, 1}));
    // The Content server named by the reply is connected: its path opens at the far end.
    ASSERT_TRUE(waitFor([&] {
        auto s = t.m().sessions();
        return !s.empty() && s[0].content;
    }));
    ASSERT_TRUE(waitFor([&] { return static_cast<bool>(t.side->impl->serverConnection(true)); }));
}

TEST(MediaSessionConnect, PathFactorTexts)
{
    struct Case {
        const char* text;
        std::vector<double> factors;
    } cases[] = {
        {"2", {2, 1, 1, 1}},        {"0.5,3", {0.5, 3, 1, 1}}, {"1,2,3,4,5", {1, 2, 3, 4}},
        {"x", {1, 1, 1, 1}},        {"", {1, 1, 1, 1}},        {",7,,y", {1, 7, 1, 1}},
    };
    for (const Case& c : cases) {
        double f[4];
        Client::MediaSessionI::parseFactors(c.text, f);
        EXPECT_EQ(std::vector<double>(f, f + 4), c.factors) << c.text;
    }
}

TEST(MediaSessionConnect, DroppedEndpointConnectionReconnectsAndAFailedReconnectStaysDown)
{
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "failed" : "reconnected");
        clienttest::ClientLog log;
        Clocked t;
        ASSERT_TRUE(t.servers->started) << t.servers->why;
        // No Content path: what reaches the far end came on path 0.
        t.m().setConnectReply({}, {}, false);
        ASSERT_TRUE(t.connect("tcp"));
        ASSERT_TRUE(waitFor([&] { return !t.results().empty(); }));
        Handle<Common::Connection> first = t.side->impl->serverConnection(false);
        ASSERT_TRUE(first);
        if (fail)
            t.m().fault("reconnect.Endpoint.Endpoint", MediaFault::refuse("session-error:none"), -1);
        first->release("dropped by the test");
        // The far end has to have noticed the loss before a reconnect can take the session over.
        ASSERT_TRUE(waitFor([&] {
            auto s = t.m().sessions();
            return !s.empty() && !s[0].endpoint;
        }));
        t.side->client->tick();
        ASSERT_TRUE(waitFor([&] { return t.count("reconnect.Endpoint.Endpoint") == 1; }));
        if (!fail) {
            ASSERT_TRUE(waitFor([&] { return static_cast<bool>(t.side->impl->serverConnection(false)); }));
            EXPECT_NE(t.side->impl->serverConnection(false).get(), first.get());
            ASSERT_TRUE(waitFor([&] {
                auto s = t.m().sessions();
                return !s.empty() && s[0].endpoint;
            }));
            // Path 0 is open again: a payload reaches the far end on it.
            ASSERT_TRUE(t.side->session->openStream(1, new PayloadRecorder));
            ASSERT_TRUE(waitFor([&] {
                t.side->session->sendStream(1, streamOf("again"));
                auto s = t.m().sessions();
                return !s.empty() && s[0].received[0] > 0;
            }));
        } else {
            ASSERT_TRUE(waitFor([&] { return log.count("MediaSessionI reconnect Endoint failed.") == 1; }));
            for (int i = 0; i < 5; ++i)
                t.side->client->tick();
            EXPECT_FALSE(t.side->impl->serverConnection(false));
            EXPECT_EQ(t.count("reconnect.Endpoint.Endpoint"), 1);
        }
    }
}

TEST(MediaSessionTick, StatisticsEveryTenSecondsAlsoWhenInactive)
{
    Clocked t;
    clienttest::ClientLog log;
    t.held = true;
    SessionSide side("MediaStats");
    side.client->tick();
    EXPECT_EQ(log.count("MediaSession statistics:"), 0);
    t.clock.advanceMs(9999);
    side.client->tick();
    EXPECT_EQ(log.count("MediaSession statistics:"), 0);
    t.clock.advanceMs(1);
    side.client->tick();
    EXPECT_EQ(log.count("MediaSession statistics:"), 1);
    t.clock.advanceMs(10000);
    side.client->tick();
    EXPECT_EQ(log.count("MediaSession statistics:"), 2);
}

TEST(MediaSessionTick, EchoStepsAtZeroSixAndTwelveSecondsThenNever)
{
    Clocked t;
    ASSERT_TRUE(t.servers->started) << t.servers->why;
    t.m().setConnectReply({{"out.p2p", "1"}}, {}, false);
    // A silent STUN server: every attempt stays at its echo.
    t.m().setStunMode(MediaServers::StunMode::Silent);
    ASSERT_TRUE(t.connect("udp"));
    ASSERT_TRUE(waitFor([&] { return !t.results().empty(); }));
    ASSERT_TRUE(t.side->impl->p2pEnabled());
    clienttest::ClientLog log;
    t.held = true;
    auto echoes = [&] { return log.count("MediaSessionI echo "); };
    t.side->client->tick();
    EXPECT_EQ(echoes(), 1);
    t.clock.advanceMs(5999);
    t.side->client->tick();
    EXPECT_EQ(echoes(), 1);
    t.clock.advanceMs(1);
    t.side->client->tick();
    EXPECT_EQ(echoes(), 2);
    t.clock.advanceMs(6000);
    t.side->client->tick();
    EXPECT_EQ(echoes(), 3);
    for (int i = 0; i < 5; ++i) {
        t.clock.advanceMs(6000);
        t.side->client->tick();
    }
    EXPECT_EQ(echoes(), 3);
    // A network change starts them afresh.
    t.side->client->networkChanged();
    t.side->client->tick();
    EXPECT_EQ(echoes(), 4);
}

TEST(MediaSessionTick, StopConnectReleasesOnceAndCloseEndsEverything)
{
    Clocked t;
    ASSERT_TRUE(t.servers->started) << t.servers->why;
    EXPECT_EQ(t.side->client->workMode(), 1);
    EXPECT_EQ(t.side->client->schedulers(), 1);
    EXPECT_TRUE(t.side->session->isDirectConnect());
    ASSERT_TRUE(t.connect());
    EXPECT_FALSE(t.side->session->isDirectConnect());
    ASSERT_TRUE(waitFor([&] { return t.results().size() == 1; }));
    EXPECT_TRUE(t.side->impl->isActive());
    t.side->session->stopConnect();
    EXPECT_TRUE(t.side->session->isDirectConnect());
    EXPECT_FALSE(t.side->impl->isActive());
    ASSERT_TRUE(waitFor([&] { return t.count("release.Endpoint.Endpoint") == 1; }));
    EXPECT_TRUE(t.connect());
    ASSERT_TRUE(waitFor([&] { return t.results().size() == 2; }));
    t.side->session->close();
    ASSERT_TRUE(waitFor([&] { return t.count("release.Endpoint.Endpoint") == 2; }));
    EXPECT_EQ(t.side->client->schedulers(), 0);
    t.side->session->close();
    EXPECT_EQ(t.side->client->schedulers(), 0);
    EXPECT_FALSE(t.connect());
    EXPECT_FALSE(t.side->session->openStream(3, new PayloadRecorder));
    EXPECT_EQ(t.count("release.Endpoint.Endpoint"), 2);
}

TEST(MediaSessionTick, ListenerMayStopTheSessionFromItsResult)
{
    Clocked t;
    ASSERT_TRUE(t.servers->started) << t.servers->why;
    Handle<Client::MediaSession> s = t.side->session;
    {
        std::lock_guard<std::mutex> g(t.side->listener->mu);
        t.side->listener->onResult = [s](bool) { s->stopConnect(); };
    }
    ASSERT_TRUE(t.connect());
    ASSERT_TRUE(waitFor([&] { return t.count("release.Endpoint.Endpoint") == 1; }));
    EXPECT_FALSE(t.side->impl->isActive());
    {
        std::lock_guard<std::mutex> g(t.side->listener->mu);
        t.side->listener->onResult = nullptr;
    }
    EXPECT_TRUE(t.connect());
}

TEST(MediaSessionTick, CreateWithoutListenerOrClientIsEmpty)
{
    Handle<cloudtest::SessionClient> c = new cloudtest::SessionClient("MediaEmpty");
    EXPECT_FALSE(Client::MediaSession::create(c, Handle<Client::MediaListener>()));
    EXPECT_FALSE(Client::MediaSession::create(Handle<Client::Client>(), new SessionListener));
    EXPECT_EQ(c->schedulers(), 0);
    // A session keeps the client in its work mode until its last handle goes.
    Handle<Client::MediaSession> s = Client::MediaSession::create(c, new SessionListener);
    ASSERT_TRUE(s);
    EXPECT_EQ(c->workMode(), 1);
    EXPECT_EQ(c->schedulers(), 1);
    s->close();
    EXPECT_EQ(c->schedulers(), 0);
    s = Handle<Client::MediaSession>();
    EXPECT_EQ(c->workMode(), 0);
    c->shutdown();
}

} // namespace
} // namespace media_session_connect_test

namespace media_session_slots_test {
namespace {

using namespace mediatest;

class ClosedCounter : public Client::FileListener {
public:
    void onSendData(long long, Stream&) override {}
    void onRecvData(long long, Stream&) override {}
    void onConnectionClosed() override { ++closed; }
    std::atomic<int> closed{0};
};

// The slots without any server: kinds by slot, refusals, and the receive path of a frame.
TEST(MediaSessionSlots, KindsAndRefusals)
{
    SessionSide t("MediaSlots");
    Handle<PayloadRecorder> first = new PayloadRecorder;
    ASSERT_TRUE(t.session->openStream(5, first.get()));
    EXPECT_FALSE(t.session->openStream(5, new PayloadRecorder));
    EXPECT_FALSE(t.session->openFile(5, 0, new ClosedCounter, false));
    t.session->closeStream(9);
    // A plain stream is no file or real-time stream.
    EXPECT_EQ(t.session->getFileSendOffset(5), -1);
    EXPECT_EQ(t.session->getFileRecvOffset(5), -1);
    EXPECT_TRUE(t.session->isFileDisconnect(5));
    EXPECT_FALSE(t.session->sendFileData(5, streamOf("x")));
    EXPECT_FALSE(t.session->sendRealData(5, streamOf("x")));
    // Not connected: nothing is sent.
    EXPECT_FALSE(t.session->sendStream(5, streamOf("x")));
    // A frame reaches the stream of its slot whatever the mode, the first stream kept.
    t.impl->recv(reinterpret_cast<const unsigned char*>("\x05" "abc"), 4);
    t.impl->recv(reinterpret_cast<const unsigned char*>("\xc8" "lost"), 5);
    EXPECT_EQ(first->received(), 1);
    {
        std::lock_guard<std::mutex> g(first->mu);
        EXPECT_EQ(first->got.count("\x05" "abc"), 1u);
    }
    // A file stream opened at an offset sends from there.
    Handle<ClosedCounter> file = new ClosedCounter;
    ASSERT_TRUE(t.session->openFile(2, 1000, file.get(), false));
    EXPECT_EQ(t.session->getFileSendOffset(2), 1000);
    t.session->closeFile(2);
    EXPECT_EQ(t.session->getFileSendOffset(2), -1);
    // The packet stream's end: the listener hears it once, and nothing is sent.
    Handle<Client::MediaFileI> f = new Client::MediaFileI(t.impl, 3, file.get());
    Stream empty;
    f->onSendPkt(empty);
    f->onSendPkt(empty);
    EXPECT_EQ(file->closed.load(), 1);
    // Statistics keys of the slots.
    String v;
    EXPECT_FALSE(t.session->getStatistic("Stream.3.Send.DataKbps", v));
    EXPECT_FALSE(t.session->getStatistic("Stream.300.Send.DataKbps", v));
    EXPECT_FALSE(t.session->getStatistic("Stream.5", v));
    EXPECT_TRUE(t.session->getConfig("RequestTimeout", v));
    EXPECT_EQ(std::string(v.c_str()), "60");
    for (auto [in, out] : std::vector<std::pair<const char*, const char*>>{
             {"0", "3"}, {"-5", "60"}, {"x", "60"}, {"601", "600"}, {"45", "45"}}) {
        t.session->setConfig("RequestTimeout", in);
        ASSERT_TRUE(t.session->getConfig("RequestTimeout", v));
        EXPECT_EQ(std::string(v.c_str()), out) << in;
    }
    EXPECT_TRUE(t.session->getSenderStatistics("lastPaths").empty());
}

} // namespace
} // namespace media_session_slots_test
