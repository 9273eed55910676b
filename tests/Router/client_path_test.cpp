// A client path against the test router on loopback: each transport class carries the RPC
// connection with the router's proxy and the owner's "Channel" servant; a router-side reset
// reaches the owner as closed; refused protocols and a socket on the avoided address leave
// nothing behind; callbacks of another connection are ignored and a reset needs no path lock.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "Router/ClientPathI.h"
#include "tests/Common/NetI/net_test_util.h"
#include "tests/Router/test_router_client.h"

namespace {

using namespace routertest;
using wexo::test::TestRouter;
using wexo::test::TestRouterOptions;
using wexo::test::waitFor;
using nettest::LogCapture;

class Owner : public ClientPathOwner {
public:
    Owner(const Handle<Application>& app, const Handle<NetDriver>& driver) : app(app), driver(driver) {}
    Handle<Application> clientPathApplication() override { return app; }
    Handle<NetDriver> clientPathDriver() override { return driver; }
    void onClientReady(const Handle<ClientPathI>&) override { ++ready; }
    void onClientClosed(const Handle<ClientPathI>&) override { ++closed; }
    void onClientReset(const Handle<ClientPathI>&) override { ++resets; }
    void onPathCostChanged(const Handle<RouterPathI>&, int) override {}
    bool onPathCheckClose(const Handle<RouterPathI>&) override { return false; }
    void onPathClosed(const Handle<RouterPathI>&) override {}
    void onPathRecvPkt(const Handle<RouterPathI>&, RouterPacket&) override {}
    bool channelBind(const Handle<ServerCall>&, int, int, int, int, int, int, int, int, int channelNum,
                     int) override
    {
        boundChannel = channelNum;
        return true;
    }

    Handle<Application> app;
    Handle<NetDriver> driver;
    std::atomic<int> ready{0}, closed{0}, resets{0}, boundChannel{0};
};

// The client side: an application with every manager (connections, timers for the path links)
// over its own socket driver.
struct ClientSide {
    ClientSide()
    {
        driver = NetDriver::create(256, 1);
        app = Application::create("Client", "", driver, StrStrMap());
        if (app) app->activate();
        owner = new Owner(app, driver);
    }
    ~ClientSide()
    {
        owner->app = 0;
        if (Handle<ApplicationI> a = app.dynamicCast<ApplicationI>()) a->shutdown();
        driver->shutdown();
    }
    Handle<NetDriver> driver;
    Handle<Application> app;
    Handle<Owner> owner;
};

Endpoint endpoint(const std::string& protocol, const std::string& host, int port)
{
    Endpoint ep;
    ep.protocol = protocol.c_str();
    ep.host = host.c_str();
    ep.port = port;
    return ep;
}

TestRouterOptions routerOptions()
{
    TestRouterOptions o;
    o.routerId = 5;
    o.listens = {{"udp", 0}, {"tcpp", 0}, {"httpp", 0}};
    o.clientConnections = true;
    return o;
}

TEST(ClientPath, CarriesTheRouterConnectionOverEachTransport)
{
    TestRouter router(routerOptions());
    ASSERT_TRUE(router.start());
    const std::vector<std::string> eps = router.endpoints();
    ClientSide client;
    ASSERT_TRUE(client.app);
    struct Case {
        const char* endpointProtocol;
        size_t listen; // index into the router's endpoints
        const char* connProtocol;
        bool stream;
    };
    const Case cases[] = {
        {"udp", 0, "sudp", false}, {"sudp", 0, "sudp", false}, {"tcp", 1, "stcp", true},
        {"stcp", 1, "stcp", true}, {"http", 2, "shttp", true}, {"shttp", 2, "shttp", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.endpointProtocol);
        client.owner->ready = 0;
        client.owner->closed = 0;
        client.owner->boundChannel = 0;
        Handle<ClientPathI> path =
            new ClientPathI(client.owner.get(), endpoint(k.endpointProtocol, "127.0.0.1", portOf(eps[k.listen])),
                            "", "");
        EXPECT_EQ(getCurTicks() - path->connectTicks() - 178000u < 1000u, true);
        ASSERT_TRUE(path->connect());
        EXPECT_LT(getCurTicks() - path->connectTicks(), 1000u);
        EXPECT_EQ(path->connection()->getProtocol(), k.connProtocol);
        // An unbound datagram socket reports the address it sends from, not the wildcard.
        EXPECT_EQ(std::string(path->realLocalHost().c_str()), "127.0.0.1");
        ASSERT_TRUE(waitFor([&] { return client.owner->ready.load() == 1; }));

        // The proxy reaches the router's "Router" object over this connection.
        Handle<Reply> r = new Reply;
        path->agent().clientConnect3_begin(r.get(), 0, 77, Handle<CallParams>());
        ASSERT_TRUE(r->wait());
        int routerId = 0, clientId = 0;
        ASSERT_TRUE(RouterClientAgent::clientConnect3_end(r->rslt, r->reply, routerId, clientId))
            << ObjectAgent::getLastReason(false).c_str();
        EXPECT_EQ(routerId, 5);

        // The router's channel call reaches the owner as "Channel".
        const int args[10] = {1, 0, 5, clientId, 9, 5, 1, 9, 42, 15000};
        EXPECT_TRUE(router.callChannelBind(clientId, args));
        EXPECT_EQ(client.owner->boundChannel.load(), 42);

        if (k.stream) {
            // The router drops the link: its socket closes and the owner hears of it once.
            router.resetClient(clientId);
            ASSERT_TRUE(waitFor([&] { return client.owner->closed.load() == 1; }));
            EXPECT_FALSE(path->connection());
            EXPECT_FALSE(path->path());
            EXPECT_FALSE(path->agent());
        }
        path->close();
        EXPECT_FALSE(path->connection());
        EXPECT_FALSE(path->agent());
    }
}

TEST(ClientPath, RefusesWhatItCannotOpen)
{
    LogCapture logs;
    TestRouter router(routerOptions());
    ASSERT_TRUE(router.start());
    ClientSide client;
    const int udpPort = portOf(router.endpoints()[0]);
    const int tcpPort = portOf(router.endpoints()[1]);
    for (const char* p : {"dtls", "https", "ws", "wss", "sws", "arc", ""}) {
        SCOPED_TRACE(p);
        Handle<ClientPathI> path = new ClientPathI(client.owner.get(), endpoint(p, "127.0.0.1", udpPort), "", "");
        EXPECT_FALSE(path->connect());
        EXPECT_TRUE(logs.containsAt(0, std::string("content:ClientPathI::connect unknown protocol: ") + p));
        EXPECT_FALSE(path->connection());
    }
    // A socket that lands on the avoided address is closed with everything else.
    Handle<ClientPathI> same =
        new ClientPathI(client.owner.get(), endpoint("tcp", "127.0.0.1", tcpPort), "", "127.0.0.1");
    EXPECT_FALSE(same->connect());
    EXPECT_TRUE(logs.containsAt(0, "content:ClientPathI::connect use same local addr: 127.0.0.1, config to use "));
    EXPECT_FALSE(same->connection());
    EXPECT_FALSE(same->path());
    // An unresolvable router host opens no socket.
    Handle<ClientPathI> bad = new ClientPathI(client.owner.get(), endpoint("tcp", "no such host", 1), "", "");
    EXPECT_FALSE(bad->connect());
    EXPECT_FALSE(bad->connection());
    EXPECT_EQ(client.owner->ready.load() + client.owner->closed.load(), 0);
}

TEST(ClientPath, CallbacksOfAnotherConnectionAreIgnoredAndResetTakesNoLock)
{
    TestRouter router(routerOptions());
    ASSERT_TRUE(router.start());
    ClientSide client;
    Handle<ClientPathI> path =
        new ClientPathI(client.owner.get(), endpoint("tcp", "127.0.0.1", portOf(router.endpoints()[1])), "", "");
    ASSERT_TRUE(path->connect());
    ASSERT_TRUE(waitFor([&] { return client.owner->ready.load() == 1; }));
    Handle<Connection> first = path->connection();
    // A second attempt replaces the first; the first one's callbacks no longer count.
    ASSERT_TRUE(path->connect());
    ASSERT_TRUE(waitFor([&] { return client.owner->ready.load() == 2; }));
    path->onConnReady(first);
    path->onConnClose(first);
    path->onConnReset(first);
    EXPECT_EQ(client.owner->ready.load(), 2);
    EXPECT_EQ(client.owner->closed.load(), 0);
    EXPECT_EQ(client.owner->resets.load(), 0);
    EXPECT_TRUE(path->agent());

    // Another thread holds the path; a reset of the current connection still gets through.
    Handle<Connection> current = path->connection();
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        RecLock lock(path.get());
        held = true;
        while (!release.load()) std::this_thread::yield();
    });
    ASSERT_TRUE(waitFor([&] { return held.load(); }));
    path->onConnReset(current);
    EXPECT_EQ(client.owner->resets.load(), 1);
    release = true;
    holder.join();
    path->close();
}

} // namespace
