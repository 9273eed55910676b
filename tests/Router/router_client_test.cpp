// wexo:sanitize
// The router client: start and settings as tables (errors, server groups, backup lists, access
// keys with the secret kept out of the logs), location, the router selection over items with
// injected costs, and, against the test router on loopback, the client as the application's
// driver: it links from the learned list, saves it for a second process, and carries "arc" and
// "varc" traffic between two applications through one router, with ports, unreachable notices
// and path properties read by jq.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "Common/CommonTypes.h"
#include "Common/Constants.h"
#include "Common/EndpointText.h"
#include "Router/RouterClientI.h"
#include "tests/Common/CommonI/adapter_test_util.h"
#include "tests/support/coturn.h"
#include "tests/support/jq_read.h"
#include "tests/Router/pinned_driver.h"
#include "tests/Router/router_item_probe.h"
#include "tests/Router/router_item_test_util.h"
#include "tests/support/raw_socket.h"

namespace {

// A UDP port free on every host given: the load tests name one port for
// routers on several hosts, and fixed ports met those of another checkout's
// run on the same machine.
int freeUdpPortOn(std::initializer_list<const char*> hosts)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::vector<std::unique_ptr<wexo::test::RawSocket>> held;
        int port = 0;
        for (const char* h : hosts) {
            held.push_back(std::make_unique<wexo::test::RawSocket>(h, static_cast<uint16_t>(port)));
            if (!held.back()->ok()) break;
            if (port == 0) port = held.back()->port();
        }
        if (held.back()->ok()) return port;
    }
    ADD_FAILURE() << "no UDP port free on every host";
    return 0;
}

using namespace Common;
using routertest::jq;
using routertest::hexOf;
using routertest::portOf;
using routertest::published;
using routertest::routerOptions;
using rpctest::FakeTicks;
using wexo::test::runPython;
using wexo::test::TestRouter;
using wexo::test::TestRouterFabric;
using wexo::test::TestRouterOptions;
using wexo::test::waitFor;

// Every log line written while it lives, at every level.
class Logs {
public:
    Logs()
    {
        std::lock_guard<std::mutex> g(mu());
        lines().clear();
        setLogLevel(3);
        setLogCallback(&Logs::keep);
    }
    ~Logs()
    {
        setLogCallback(nullptr);
        setLogLevel(-1);
    }
    bool has(const std::string& text)
    {
        std::lock_guard<std::mutex> g(mu());
        for (const std::string& l : lines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    std::string dump()
    {
        std::lock_guard<std::mutex> g(mu());
        std::string out;
        for (const std::string& l : lines()) out += l + "\n";
        return out;
    }

private:
    static std::mutex& mu()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> l;
        return l;
    }
    static void keep(int, const char*, const String& text)
    {
        std::lock_guard<std::mutex> g(mu());
        lines().push_back(text.c_str());
    }
};

// One process: a router client over its own inner driver and the application that runs it.
// Most tests file their routers themselves (and name hosts no test may reach): the server-group
// load runs only where a test turns it on.
class QuietClient : public RouterClientI {
public:
    using RouterClientI::RouterClientI;
    void startLoad() override
    {
        if (!loads) return;
        started++;
        RouterClientI::startLoad();
    }
    void loadNow() { RouterClientI::startLoad(); }
    std::atomic<bool> loads{false};
    std::atomic<int> started{0};   // loads the scheduler started
};

// Names of the router object with several addresses, answered from the test's table.
class TableResolver : public ResolveManager {
public:
    Handle<ResolveItem> createItem(const Handle<ResolveManager>&, const String&) override
    {
        return Handle<ResolveItem>();
    }
    bool resolveHosts(const std::set<String>& hosts, std::map<String, ResolveResult>& out, int) override
    {
        for (const String& h : hosts) {
            auto it = table.find(h.c_str());
            if (it != table.end()) out[h] = it->second;
        }
        return !out.empty();
    }
    std::map<std::string, ResolveResult> table;
};

struct Process {
    explicit Process(const char* name = "RouterClientTest", bool loads = false,
                     const Handle<NetDriver>& driver = Handle<NetDriver>())
    {
        inner = driver ? driver : NetDriver::create(256, 1);
        QuietClient* quiet = new QuietClient(inner);
        quiet->loads = loads;
        client = quiet;
        app = Application::create(name, "", client.get(), StrStrMap());
    }
    ~Process()
    {
        if (app) {
            if (Handle<ApplicationI> a = app.dynamicCast<ApplicationI>()) a->shutdown();
        }
        client->onShutdown();
        inner->shutdown();
    }
    bool start(const String& oid, const Stream& learned = Stream())
    {
        // Router items connect as they are filed: the application runs by then.
        return app && app->activate() && client->start(app, oid, learned);
    }
    Handle<NetDriver> inner;
    Handle<RouterClientI> client;
    Handle<Application> app;
};


Stream learnedStream(const IntStrMap& routers)
{
    OputStreamPtr out = OputStream::create(StreamData);
    __write_IntStrMap(out, routers);
    return out->save();
}

IntStrMap readLearned(const Stream& s)
{
    IntStrMap m;
    IputStreamPtr in = IputStream::create(s);
    if (in) __read_IntStrMap(in, m);
    return m;
}

TEST(RouterClient, StartAsATable)
{
    struct Case {
        const char* oid;
        int code; // 0: started
        const char* group;
        const char* main;
        const char* backup;
    };
    const Case cases[] = {
        {"Router:udp -h 10.0.0.1 -p 9", 0, "", "Router:udp -h 10.0.0.1 -p 9;", ""},
        {"Router/eu-west:udp -h 10.0.0.1 -p 9", 0, "eu-west", "Router:udp -h 10.0.0.1 -p 9;", ""},
        {"Router:udp -h 10.0.0.1 -p 9 -bu", 0, "", "Router:udp -h 10.0.0.1 -p 9 -bu;", ""},
        {"Router:udp -h 10.0.0.1 -p 9;tcp -h 10.0.0.2 -p 9 -bu", 0, "", "Router:udp -h 10.0.0.1 -p 9;",
         "Router:tcp -h 10.0.0.2 -p 9 -bu;"},
        {"A/B/Router:udp -h 10.0.0.1 -p 9", 490, "", "", ""},
        {"Locator:udp -h 10.0.0.1 -p 9", 490, "", "", ""},
        {"Router:udp -h", 490, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oid);
        Process p;
        const bool ok = p.client->start(p.app, c.oid, Stream());
        Error e;
        if (c.code == 0) {
            ASSERT_TRUE(ok);
            EXPECT_STREQ(p.client->serverGroup().c_str(), c.group);
            EXPECT_STREQ(p.client->mainServer().c_str(), c.main);
            EXPECT_STREQ(p.client->backupServer().c_str(), c.backup);
            EXPECT_EQ(p.client->msToLoad(), 0); // the first tick loads
            // A second start is refused and changes nothing.
            EXPECT_FALSE(p.client->start(p.app, "Router:udp -h 10.9.9.9 -p 1", Stream()));
            ASSERT_TRUE(getError(e));
            EXPECT_EQ(e._code, 4022);
            EXPECT_EQ(e._reason, "AlreadyStarted");
            EXPECT_STREQ(p.client->mainServer().c_str(), c.main);
        } else {
            EXPECT_FALSE(ok);
            ASSERT_TRUE(getError(e));
            EXPECT_EQ(e._code, c.code);
            EXPECT_EQ(e._suffix, "B21");
            EXPECT_EQ(e._reason, "InvalidEndpoint");
            EXPECT_EQ(std::string(e._location.c_str()).rfind("RouterClientI.cpp:", 0), 0u) << e._location.c_str();
            // Left unstarted: a good start is taken afterwards.
            EXPECT_TRUE(p.client->start(p.app, "Router:udp -h 10.0.0.1 -p 9", Stream()));
        }
    }
}

TEST(RouterClient, SettingsAsATableAndTheSecretNeverLogged)
{
    Process p;
    Logs logs;
    struct Key {
        const char* value;
        const char* id; // "" refused
        bool secret;
    };
    const Key keys[] = {
        {",s3cr3t-a", "", false},          {"key-only", "", false},   {"key-b,   ", "", false},
        {"  key-c , s3cr3t-c  ", "key-c", true}, {"key-d,s3cr3t-d,x", "key-d", true},
    };
    for (const Key& k : keys) {
        SCOPED_TRACE(k.value);
        RouterClientI fresh(Handle<NetDriver>(p.inner));
        fresh.setConfig("RouterClient.AccessKey", k.value);
        EXPECT_EQ(fresh.accessKeyId(), k.id);
        EXPECT_EQ(fresh.hasAccessSecret(), k.secret);
    }
    for (const char* secret : {"s3cr3t-a", "s3cr3t-c", "s3cr3t-d"}) EXPECT_FALSE(logs.has(secret)) << secret;
    EXPECT_TRUE(logs.has("RouterClient.AppKey set to key-c,***"));
    EXPECT_TRUE(logs.has("invalid accessKey "));

    struct Setting {
        const char* key;
        const char* value;
        std::function<int()> read;
        int expect;
    };
    RouterClientI& c = *p.client;
    const Setting settings[] = {
        {"RouterClient.ResolveTimeout", "2500", [&] { return c.resolveTimeout(); }, 2500},
        {"RouterClient.ResolveTimeout", "0", [&] { return c.resolveTimeout(); }, 6000},
        {"RouterClient.ResolveTimeout", "-4", [&] { return c.resolveTimeout(); }, 6000},
        {"RouterClient.ResolveTimeout", "soon", [&] { return c.resolveTimeout(); }, 6000},
        {"RouterClient.ConnectPath", "http", [&] { return c.connectPath(); }, 2},
        {"RouterClient.ConnectPath", "quic", [&] { return c.connectPath(); }, 2},
        {"RouterClient.ConnectPath", "tcp", [&] { return c.connectPath(); }, 1},
        {"RouterClient.PathSelectAlgo", "IntervalBest", [&] { return c.pathSelectAlgo(); }, 0},
        {"RouterClient.PathSelectAlgo", "Best", [&] { return c.pathSelectAlgo(); }, 0},
        {"RouterClient.PathSelectAlgo", "AllTimeBest", [&] { return c.pathSelectAlgo(); }, 1},
        {"RouterClient.TlsOnly", "yes", [&] { return c.tlsOnly(); }, 0},
        {"RouterClient.TlsOnly", "true", [&] { return c.tlsOnly(); }, 1},
    };
    for (const Setting& s : settings) {
        c.setConfig(s.key, s.value);
        EXPECT_EQ(s.read(), s.expect) << s.key << "=" << s.value;
    }
    EXPECT_TRUE(logs.has("RouterClient.TlsOnly set to  true"));
    EXPECT_EQ(c.getConfig("RouterClient.ReportCDR"), "");
    EXPECT_EQ(c.getConfig("RouterClient.SendServerBytes"), "0");
    // Unknown keys reach the inner driver.
    c.setConfig("Network.EmulatorLoss", "0");
    EXPECT_EQ(c.getConfig("Network.EmulatorLoss"), p.inner->getConfig("Network.EmulatorLoss"));
    // With TLS only, a router without a TLS-class endpoint is not filed.
    EXPECT_FALSE(c.setRouterItem(5, "udp -h 127.0.0.1 -p 9;tcp -h 127.0.0.1 -p 9"));
    c.setConfig("RouterClient.TlsOnly", "false");
    // Without an inner driver every key reads empty.
    RouterClientI bare{Handle<NetDriver>()};
    EXPECT_EQ(bare.getConfig("RouterClient.SendServerBytes"), "");
    EXPECT_FALSE(bare.listen("udp", "127.0.0.1", 0, Handle<NetReceiver>(), false));
}

TEST(RouterClient, LocationMovesForceALoadAfterAMinute)
{
    FakeTicks ticks;
    Process p;
    ASSERT_TRUE(p.client->start(p.app, "Router:udp -h 10.0.0.1 -p 9", Stream()));
    // The first tick would load; pretend it did at (0, 0) just now.
    p.client->onSchd();
    EXPECT_GT(p.client->msToLoad(), 0);
    // 4.49 degrees of latitude are 499 km, 4.5 are 500.4 km.
    ticks.clock.advanceMs(59999);
    p.client->setLocation(0, 4.5);
    EXPECT_GT(p.client->msToLoad(), 0) << "within a minute of the load";
    ticks.clock.advanceMs(1);
    p.client->setLocation(0, 4.49);
    EXPECT_GT(p.client->msToLoad(), 0);
    p.client->setLocation(0, 4.5);
    EXPECT_EQ(p.client->msToLoad(), 0);

    // Without routers the selection asks for a load at once, after a blocked domain in 600 s.
    p.client->onSchd();
    EXPECT_TRUE(p.client->getRouterItems(0).empty());
    EXPECT_EQ(p.client->msToLoad(), 0);
    p.client->setClientLoadError("domain-blocked-error:eu");
    p.client->getRouterItems(0);
    EXPECT_EQ(p.client->msToLoad(), 600000);
    // Offline only records the state; back online in the foreground forces the load.
    p.client->onSchd();
    p.client->setClientLoadError("");
    p.client->onSchd();
    const int due = p.client->msToLoad();
    p.client->setNetworkChanged(false, true);
    EXPECT_EQ(p.client->msToLoad(), due);
    p.client->setNetworkChanged(false, false);
    EXPECT_EQ(p.client->msToLoad(), 0);
}

TEST(RouterClient, StartCompletedAndTheRouterSelection)
{
    FakeTicks ticks;
    Process p;
    ASSERT_TRUE(p.client->start(p.app, "Router:udp -h 10.0.0.1 -p 9", Stream()));
    EXPECT_FALSE(p.client->startCompleted(0));
    EXPECT_FALSE(p.client->startCompleted(3000));
    ticks.clock.advanceMs(3000);
    EXPECT_TRUE(p.client->startCompleted(3000));
    EXPECT_FALSE(p.client->startCompleted(0));

    // Items that fill slots but never connect, their costs injected.
    auto item = [&](int id) { return p.client->setRouterItem(id, "https -h 127.0.0.1 -p 9"); };
    auto costs = [&](const Handle<RouterItemI>& i, int link, int allTime) {
        RouterItemProbe::set(*i, i->itemId() < 0 ? 40 : i->itemId(), link);
        RouterItemProbe::allTime(*i, allTime);
        p.client->updateRouterItem(i);
    };
    auto ids = [&](int wanted) {
        std::vector<int> v;
        for (const auto& i : p.client->getRouterItems(wanted)) v.push_back(i->itemId());
        return v;
    };
    Handle<RouterItemI> a = item(1), b = item(2);
    costs(a, 500, 400);
    costs(b, 20000, 32000);
    EXPECT_EQ(ids(0), std::vector<int>{1});
    EXPECT_EQ(ids(2), (std::vector<int>{1, 2}));
    p.client->onSchd();
    EXPECT_TRUE(p.client->startCompleted(0));

    // None connected: every router, lowest all-time cost first, up to six.
    for (int id = 3; id <= 8; ++id) costs(item(id), 32000, 20000 + id);
    costs(a, 32000, 32000);
    costs(b, 32000, 32000);
    EXPECT_EQ(ids(0), (std::vector<int>{3, 4, 5, 6, 7, 8}));
    std::vector<RouterClientAgent> agents;
    p.client->getRouterServers(agents);
    EXPECT_EQ(agents.size(), 6u);
    Handle<RouterItemI> temp = item(-1005);
    costs(temp, 32000, 32000);
    EXPECT_EQ(ids(-1005).back(), -1005);
    EXPECT_FALSE(p.client->findRouterItem(-1001, 0));
    EXPECT_EQ(p.client->findRouterItem(40, 0), temp); // by router id
    // Good before, none now: the selection forces a load each time.
    costs(item(3), 32000, 300);
    p.client->onSchd();
    EXPECT_GT(p.client->msToLoad(), 0);
    EXPECT_EQ(ids(0), (std::vector<int>{3}));
    EXPECT_EQ(p.client->msToLoad(), 0);
    // The saved list: up to six by all-time cost below 16000, then by link cost up to 3000.
    costs(item(4), 2500, 20004);
    costs(item(5), 3001, 20005);
    IntStrMap saved = readLearned(p.client->saveConfigs());
    EXPECT_EQ(saved.size(), 2u);
    EXPECT_TRUE(saved.count(3) && saved.count(4));
    for (int id = 3; id <= 8; ++id) costs(item(id), 500 + id, 1000 + id);
    costs(item(1), 100, 100);
    saved = readLearned(p.client->saveConfigs());
    EXPECT_EQ(saved.size(), 6u);
    EXPECT_FALSE(saved.count(8)) << "the seventh";
    EXPECT_EQ(saved[1], "https -h 127.0.0.1 -p 9");
    costs(item(1), 32000, 32000);
    for (int id = 3; id <= 8; ++id) costs(item(id), 32000, 20000 + id);
    costs(item(3), 32000, 300);
    // Only the all-time cost changed: the link order is as it was.
    EXPECT_EQ(p.client->getConfig("RouterClient.AllRouters").c_str(),
              std::string("40:32000/32000 1:32000/32000 2:32000/32000 3:32000/300 4:32000/20004 5:32000/20005 "
                          "6:32000/20006 7:32000/20007 8:32000/20008"));
}

TEST(RouterClient, RemoteItemsStepOnceASecondAndCloseIdle)
{
    FakeTicks ticks;
    Process p;
    ASSERT_TRUE(p.client->start(p.app, "Router:udp -h 10.0.0.1 -p 9", Stream()));
    p.client->getRemoteItem(7, 5);
    Handle<RemoteItemI> busy = p.client->remoteItem(7, 6, true);
    busy->addConnection(1);
    EXPECT_EQ(p.client->remoteItemCount(), 2u);
    // Stepped each second; the idle one without connections goes at 60 s.
    for (int s = 1; s < 60; ++s) {
        ticks.clock.advanceMs(1000);
        p.client->onSchd();
    }
    EXPECT_EQ(p.client->remoteItemCount(), 2u);
    ticks.clock.advanceMs(1000);
    p.client->onSchd();
    EXPECT_FALSE(p.client->findRemoteItem(7, 5));
    EXPECT_TRUE(p.client->findRemoteItem(7, 6));
    busy->addConnection(-1);
}

TEST(RouterClient, BackupListAfterThreeSecondsWithoutARouter)
{
    FakeTicks ticks;
    Process p;
    ASSERT_TRUE(p.client->start(p.app, "Router:udp -h 10.0.0.1 -p 9;udp -h 10.0.0.2 -p 9 -bu", Stream()));
    p.client->onSchd();
    ticks.clock.advanceMs(2999);
    p.client->onSchd();
    EXPECT_FALSE(p.client->useBackup());
    ticks.clock.advanceMs(1);
    p.client->onSchd();
    EXPECT_TRUE(p.client->useBackup());
    EXPECT_EQ(p.client->msToLoad(), 0);
}

TEST(RouterClient, AllocClientHostWaitsOnceForALoneSlowRouter)
{
    Process p;
    ASSERT_TRUE(p.client->start(p.app, "Router:udp -h 10.0.0.1 -p 9", Stream()));
    std::vector<Handle<RouterItemI>> items;
    for (int id = 1; id <= 3; ++id) {
        items.push_back(p.client->setRouterItem(id, "https -h 127.0.0.1 -p 9"));
        RouterItemProbe::set(*items.back(), id, 100 * id);
        RouterItemProbe::host(*items.back(), id == 1 ? 100001 : 0, id == 1);
        p.client->updateRouterItem(items.back());
    }
    ASSERT_EQ(p.client->getRouterItems(0).size(), 3u);
    Logs logs;
    int router = 0, client = 0, interval = 0;
    // Router 1 answers without a measured link (16000 ms), 2 and 3 have no host yet.
    EXPECT_FALSE(p.client->allocClientHost(router, client, interval));
    ASSERT_TRUE(p.client->allocClientHost(router, client, interval));
    EXPECT_EQ(router, 1);
    EXPECT_EQ(client, 100001);
    EXPECT_EQ(interval, 6000);
    EXPECT_TRUE(logs.has("allocClientHost allocated 1.100001"));
    // The same router again: no wait.
    EXPECT_TRUE(p.client->allocClientHost(router, client, interval));
    int out = 0;
    EXPECT_TRUE(p.client->checkClientHost(1, 100001, out));
    EXPECT_FALSE(p.client->checkClientHost(2, 5, out));
    p.client->setNetworkChanged(false, true);
    EXPECT_FALSE(p.client->allocClientHost(router, client, interval)) << "offline";
}

// Two applications whose router clients start from the test router's endpoints: both on router
// 7, or A on 7 and B on 9 of a fabric that links the two.
struct TwoProcesses {
    explicit TwoProcesses(bool twoRouters = false) : router(routerOptions(7))
    {
        started = router.start();
        fabric.add(router);
        if (twoRouters) {
            far.reset(new TestRouter(routerOptions(9)));
            started = far->start() && started;
            fabric.add(*far);
            fabric.connect(7, 9);
            routerB = 9;
        }
        auto learned = [](TestRouter& r) { return learnedStream(IntStrMap{{r.routerId(), String(published(r, {0}).c_str())}}); };
        for (Process* p : {&a, &b}) {
            p->client->setConfig("RouterClient.AccessKey", "app-key,app-secret");
            started = started && p->start("Router:udp -h 127.0.0.1 -p 1", learned(p == &b && far ? *far : router));
        }
        connected = started && waitFor([&] { return linked(a, 7) && linked(b, routerB); });
    }
    // A connect cycle that ended without a link (a UDP handshake over 4 s on a loaded machine)
    // starts again, as the next send or load would.
    static bool linked(Process& p, int routerId)
    {
        Handle<RouterItemI> i = p.client->findRouterItem(routerId, 0);
        if (i && i->isDisconnected()) i->connectLocal();
        return i && i->isConnected() && p.client->startCompleted(0);
    }
    int idB() { return b.client->findRouterItem(routerB, 0)->clientIdValue(); }
    TestRouterFabric fabric; // outlives the routers
    TestRouter router;
    std::unique_ptr<TestRouter> far;
    int routerB = 7;
    Process a{"RouterClientA"}, b{"RouterClientB"};
    bool started = false, connected = false;
};

class Receiver : public NetReceiver {
public:
    void recv(const unsigned char* data, int len) override
    {
        std::lock_guard<std::mutex> g(mu);
        got.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
    }
    void recv(int, int, const unsigned char* data, int len) override { recv(data, len); }
    void onConnReady() override { ++ready; }
    void onConnClose() override { ++closed; }
    Handle<NetReceiver> recvConnection(const Handle<NetSender>& conn) override
    {
        std::lock_guard<std::mutex> g(mu);
        accepted.push_back(conn);
        return this;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> g(mu);
        return got.size();
    }
    std::mutex mu;
    std::vector<std::string> got;
    std::vector<Handle<NetSender>> accepted;
    std::atomic<int> ready{0}, closed{0};
};

TEST(RouterClientDriver, LinksFromTheLearnedListAndSavesItForTheNextProcess)
{
    Logs logs;
    TwoProcesses t;
    ASSERT_TRUE(t.connected) << logs.dump();
    const std::string connected = t.a.client->getConfig("RouterClient.ConnectedRouters").c_str();
    EXPECT_EQ(connected.rfind("7:", 0), 0u) << connected;
    const IntStrMap saved = readLearned(t.a.client->saveConfigs());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved.begin()->first, 7);
    EXPECT_EQ(saved.begin()->second, published(t.router, {0}).c_str());
    // A second process starts from it and links without a load.
    Process next("RouterClientNext");
    next.client->setConfig("RouterClient.AccessKey", "app-key,app-secret");
    ASSERT_TRUE(next.start("Router:udp -h 127.0.0.1 -p 1", t.a.client->saveConfigs()));
    EXPECT_TRUE(waitFor([&] { return TwoProcesses::linked(next, 7); }));
    const std::string stats = t.a.client->getStatistics().c_str();
    EXPECT_NE(stats.find("Path: 7."), std::string::npos) << stats;
    EXPECT_NE(stats.find("  Step1:Delay/Loss(S/R): "), std::string::npos) << stats;
}

// Before the first link nothing else sends (the sign-in waits for the start to complete): a
// connect cycle that ended without a link starts again on the scheduler's next second.
TEST(RouterClientDriver, AFailedFirstLinkRetriesBeforeTheStartCompletes)
{
    Logs logs;
    TestRouter router(routerOptions(7));
    ASSERT_TRUE(router.start());
    router.setBadRegistrations(TestRouter::BadReg_Empty, 1);
    Process p("RouterClientRetry");
    p.client->setConfig("RouterClient.AccessKey", "app-key,app-secret");
    ASSERT_TRUE(p.start("Router:udp -h 127.0.0.1 -p 1",
                        learnedStream(IntStrMap{{router.routerId(), String(published(router, {1}).c_str())}})));
    Handle<RouterItemI> item;
    ASSERT_TRUE(waitFor([&] { return (item = p.client->findRouterItem(7, 0)) && router.requestCount("clientConnect1") >= 1; }))
        << logs.dump();
    ASSERT_TRUE(waitFor([&] { return item->isDisconnected() || item->isConnected(); })) << logs.dump();
    EXPECT_TRUE(waitFor([&] { return item->isConnected() && p.client->startCompleted(0); })) << logs.dump();
}

TEST(RouterClientDriver, ArcAndVarcTrafficThroughOneRouter)
{
    TwoProcesses t;
    ASSERT_TRUE(t.connected);
    t.b.client->setDomainId(12);
    Handle<Receiver> server = new Receiver, client = new Receiver;
    Handle<NetSender> listener = t.b.app->getDriver()->listen("varc", "", 0, server.get(), false);
    ASSERT_TRUE(listener);
    String host;
    int port = 0;
    ASSERT_TRUE(waitFor([&] { return listener->getLocal(host, port) && port != 0; }));
    EXPECT_GE(port, 10000);
    const int idB = t.b.client->findRouterItem(7, 0)->clientIdValue();
    EXPECT_EQ(host, String("7.") + String(idB));

    Handle<NetSender> conn = t.a.app->getDriver()->connect("arc", "", 0, host, port, client.get(), false);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(waitFor([&] { return conn->send(reinterpret_cast<const unsigned char*>("ping"), 4) == 4 &&
                                     waitFor([&] { return server->count() > 0; }, 200); }));
    EXPECT_EQ(server->got[0], "ping");
    Handle<NetSender> accepted;
    {
        std::lock_guard<std::mutex> g(server->mu);
        ASSERT_FALSE(server->accepted.empty());
        accepted = server->accepted[0];
    }
    EXPECT_EQ(accepted->send(reinterpret_cast<const unsigned char*>("pong"), 4), 4);
    ASSERT_TRUE(waitFor([&] { return client->count() > 0; }));
    EXPECT_EQ(client->got[0], "pong");
    EXPECT_TRUE(t.a.client->findRemoteItem(7, idB));
    EXPECT_GT(t.a.client->getConfig("RouterClient.SendClientTransferBytes").toInt(0), 0);

    // A second listen on the port is refused and keeps the first.
    Logs logs;
    Handle<Receiver> other = new Receiver;
    Handle<NetSender> again = t.b.app->getDriver()->listen("arc", "", port, other.get(), false);
    if (again) {
        EXPECT_TRUE(waitFor([&] { return again->isClosed(); }));
    }
    EXPECT_TRUE(logs.has("rccode:4005B21\tcontent:port-inuse:" + std::to_string(port)));
    EXPECT_TRUE(t.b.client->findPortReceiver(port));
    // A stale stop leaves the listener in place.
    ArcAddr at{7, idB, port};
    t.b.client->onStopListen(at, -1);
    EXPECT_TRUE(t.b.client->findPortReceiver(port));

    // Unreachable notices close the connection only with the whole right digest.
    auto notice = [&](int code, const std::string& digest) {
        RouterPacket p;
        p._packetType = Packet_Control;
        p._src._flags = p._dst._flags = RouterAddr::Flag_Router | RouterAddr::Flag_Client;
        p._src._router = p._dst._router = 7;
        p._src._client = idB;
        p._src._port = port;
        ArcAddr local;
        String lh;
        int lp = 0;
        conn->getLocal(lh, lp);
        NetArcDriverI::decodeArcAddr(local, lh, lp);
        p._dst._client = local._client;
        p._dst._port = local._port;
        std::string body(1, static_cast<char>(code));
        body += digest;
        p._body.putTail(body.data(), static_cast<int>(body.size()));
        t.a.client->onPortRecvData(p);
    };
    const std::string info = "7." + std::to_string(idB) + ":" + std::to_string(port);
    auto py = runPython("import sys,hashlib;print(hashlib.md5(sys.argv[1].encode()).hexdigest(),end='')",
                        {info + kRouterUnreachPortText});
    ASSERT_EQ(py.exitCode, 0);
    notice(3, py.out.substr(0, 31));
    notice(3, std::string(32, '0'));
    notice(2, py.out); // the port's digest under the host code
    EXPECT_FALSE(conn->isClosed());
    notice(3, py.out);
    EXPECT_TRUE(waitFor([&] { return conn->isClosed(); }));
    listener->close();
}

TEST(RouterClientDriver, PortsWrapAndAreNeverTakenTwice)
{
    TwoProcesses t;
    ASSERT_TRUE(t.connected);
    t.b.client->setLastPort(65534);
    std::vector<Handle<NetSender>> ls;
    std::vector<int> ports;
    for (int i = 0; i < 3; ++i) {
        Handle<Receiver> r = new Receiver;
        ls.push_back(t.b.app->getDriver()->listen("arc", "", 0, r.get(), false));
        String h;
        int port = 0;
        ASSERT_TRUE(waitFor([&] { return ls.back()->getLocal(h, port) && port != 0; }));
        ports.push_back(port);
        if (i == 1) t.b.client->setLastPort(65535); // 10000 is held: the next is 10001
    }
    EXPECT_EQ(ports, (std::vector<int>{65535, 10000, 10001}));
    for (auto& l : ls) l->close();
}

// A listen on a fixed port closed while it waits for the client's host gives the port back, at
// once and when the host comes: the adapter's next listen on it is not refused for good.
TEST(RouterClientDriver, AListenClosedBeforeTheHostFreesItsPort)
{
    Logs logs;
    TestRouter router(routerOptions(7));
    ASSERT_TRUE(router.start());
    Process p("RouterClientListen");
    p.client->setConfig("RouterClient.AccessKey", "app-key,app-secret");
    ASSERT_TRUE(p.app->activate());
    Handle<Receiver> first = new Receiver, second = new Receiver;
    Handle<NetSender> waiting = p.app->getDriver()->listen("arc", "", 102, first.get(), false);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(p.client->listenPortCount(), 1u);
    waiting->close();
    EXPECT_EQ(p.client->listenPortCount(), 0u);
    ASSERT_TRUE(p.client->start(p.app, "Router:udp -h 127.0.0.1 -p 1",
                                learnedStream(IntStrMap{{router.routerId(), String(published(router, {0}).c_str())}})));
    ASSERT_TRUE(waitFor([&] { return TwoProcesses::linked(p, 7); })) << logs.dump();
    Handle<NetSender> again = p.app->getDriver()->listen("arc", "", 102, second.get(), false);
    ASSERT_TRUE(again) << logs.dump();
    String host;
    int port = 0;
    EXPECT_TRUE(waitFor([&] { return again->getLocal(host, port) && port == 102; })) << logs.dump();
    EXPECT_FALSE(again->isClosed());
    EXPECT_FALSE(logs.has("port-inuse"));
    again->close();
}

TEST(RouterClientDriver, PathPropertiesReadByJq)
{
    Process p;
    ASSERT_TRUE(p.client->start(p.app, "Router:udp -h 10.0.0.1 -p 9", Stream()));
    String out;
    EXPECT_FALSE(p.client->getPathProperties(7, 0, out));
    EXPECT_EQ(jq(out, ".reason + \"|\" + .subReason + \"|\" + .server"),
              "clientLoad failed|unknown|Router:udp -h 10.0.0.1 -p 9;");
    p.client->setClientLoadError("domain-blocked-error:\"x\\y\"\n");
    EXPECT_FALSE(p.client->getPathProperties(7, 0, out));
    EXPECT_EQ(jq(out, ".subReason"), "domain-blocked-error:\"x\\y\"");
    p.client->setRouterItem(7, "https -h 127.0.0.1 -p 9");
    EXPECT_FALSE(p.client->getPathProperties(7, 0, out));
    EXPECT_EQ(jq(out, ".reason + \"|\" + .endpoints"), "connectRouter failed|https -h 127.0.0.1 -p 9");
}

} // namespace

namespace {

// RPC between two applications whose adapter and agent run over the router clients, through one
// router and through two.
class RouterClientRpc : public ::testing::TestWithParam<bool> {};

TEST_P(RouterClientRpc, AnAdapterOnSvarcAnswersCallsThroughTheRouters)
{
    TwoProcesses t(GetParam());
    ASSERT_TRUE(t.connected);
    // Host -1: listen at whichever routers the client reaches.
    t.b.app->setConfig("global.Srv.Endpoints", "svarc -h -1 -p 40;");
    Handle<Adapter> adapter = t.b.app->createAdapter("Srv", false);
    ASSERT_TRUE(adapter);
    Handle<rpctest::ObjServant> servant = new rpctest::ObjServant;
    adapter->addServer("obj", servant.get(), false);
    ASSERT_TRUE(adapter->activate(0));
    ASSERT_TRUE(waitFor([&] { return t.b.client->findPortReceiver(40); }));
    Handle<ObjectAgent> agent =
        t.a.app->createAgent("obj:svarc -h " + String(t.routerB) + "." + String(t.idB()) + " -p 40", true);
    ASSERT_TRUE(agent);
    for (int i = 0; i < 1000; ++i) {
        Handle<IputStream> in;
        CallError error;
        Handle<OputStream> out = OputStream::create(StreamData);
        out->write(static_cast<short>(1));
        out->write(static_cast<short>(0));
        const Stream payload = rpctest::pattern(100, i);
        out->write(payload);
        ASSERT_EQ(agent->ex_sync("call.Obj.Test", out, in, Handle<CallParams>(), error, Handle<LogContext>()), 0)
            << i << " " << error._reason.c_str();
        Stream echoed;
        in->read(echoed);
        ASSERT_EQ(echoed, payload) << i;
    }
    EXPECT_EQ(servant->all().size(), 1000u);
    adapter->deactivate();
}

INSTANTIATE_TEST_SUITE_P(Routers, RouterClientRpc, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Two" : "One"; });

// Answers of the requests through the routers, kept for the test.
struct Answers : GetPortStates_Result, UploadLog_Result, GetPathQualitys_Result, SecondPathListener {
    void onGetPortStates_Result(bool ok, const String& reason, const IntStrMap& states) override
    {
        std::lock_guard<std::mutex> g(mu);
        this->ok = ok;
        this->reason = reason.c_str();
        ports = states;
        ++answers;
    }
    void onUploadLog_Result(bool ok, const String& reason) override
    {
        std::lock_guard<std::mutex> g(mu);
        this->ok = ok;
        this->reason = reason.c_str();
        ++answers;
    }
    void onGetPathQualitys_Result(bool ok, const String& reason, const PathQualityVec& q) override
    {
        std::lock_guard<std::mutex> g(mu);
        this->ok = ok;
        this->reason = reason.c_str();
        qualities = q;
        ++answers;
    }
    void onSecondPathActive() override { ++heard; }
    bool await(int n, int ms = -1)
    {
        auto done = [&] {
            std::lock_guard<std::mutex> g(mu);
            return answers >= n;
        };
        return ms < 0 ? waitFor(done) : waitFor(done, ms);
    }
    std::mutex mu;
    int answers = 0;
    bool ok = false;
    std::string reason;
    IntStrMap ports;
    PathQualityVec qualities;
    std::atomic<int> heard{0};
};

TEST(RouterClientRequests, ArcNamesPortStatesQualitiesAndLogsGoThroughTheRouter)
{
    std::vector<String> v4, v6;
    bool v6First = false;
    {
        // Before onActivate nobody is asked.
        Process idle;
        EXPECT_FALSE(idle.client->resolveHosts("arc@bob", v4, v6, v6First, 100));
    }
    TwoProcesses t;
    ASSERT_TRUE(t.connected);
    const std::string bob = "7." + std::to_string(t.idB());
    t.router.setResolve("bob", {bob});
    ASSERT_TRUE(t.a.client->resolveHosts("arc@bob", v4, v6, v6First, 6000));
    ASSERT_EQ(v4.size(), 1u);
    EXPECT_EQ(v4[0], bob.c_str());
    EXPECT_TRUE(v6.empty());
    v4.clear();
    EXPECT_FALSE(t.a.client->resolveHosts("arc@nobody", v4, v6, v6First, 6000));

    Handle<Answers> ports = new Answers;
    t.router.setPortStates({{10, "listen"}, {20, "closed"}, {500, "out of range"}});
    t.a.client->getPortStates_begin(7, 1, 100, ports.get());
    ASSERT_TRUE(ports->await(1));
    EXPECT_TRUE(ports->ok) << ports->reason;
    EXPECT_EQ(ports->ports, (IntStrMap{{10, "listen"}, {20, "closed"}}));

    PathQuality q;
    q._pathName = "7>9";
    q._delay = 12;
    q._sendLoss = 1;
    q._recvLoss = 2;
    t.router.setPathQualitys("7>", {q});
    Handle<Answers> quality = new Answers;
    t.a.client->getPathQualitys_begin("arc@bob", 4, quality.get()); // the level is masked to 0
    ASSERT_TRUE(quality->await(1));
    EXPECT_TRUE(quality->ok) << quality->reason;
    ASSERT_FALSE(quality->qualities.empty());
    EXPECT_EQ(quality->qualities[0]._pathName, "7>9");
    EXPECT_EQ(quality->qualities[0]._delay, 12);
    Handle<Answers> bad = new Answers;
    t.a.client->getPathQualitys_begin("arc@nobody", 0, bad.get());
    ASSERT_TRUE(bad->await(1));
    EXPECT_FALSE(bad->ok);
    EXPECT_EQ(bad->reason, "invalid toHost");

    Handle<Answers> upload = new Answers;
    t.a.client->uploadLog_begin("line one\nline two", upload.get(), Handle<CallParams>());
    ASSERT_TRUE(upload->await(1));
    EXPECT_TRUE(upload->ok) << upload->reason;
    const auto logs = t.router.uploadedLogs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0], "line one\nline two");
    // The upload goes with the key id at most, never the access secret.
    for (const auto& params : t.router.uploadedLogParams())
        for (const auto& [k, v] : params) EXPECT_EQ(v.find("app-secret"), std::string::npos) << k << "=" << v;
    // Null answers are simply not called.
    t.a.client->getPortStates_begin(7, 1, 100, Handle<GetPortStates_Result>());
    t.a.client->uploadLog_begin("x", Handle<UploadLog_Result>(), Handle<CallParams>());
    EXPECT_TRUE(waitFor([&] { return t.router.uploadedLogs().size() == 2; }));
}

// The load from the router object id alone: the map of the router's "clientLoad" answer is
// filed, and the answering router ("dr") gets the contacted host; "ri" endpoints skip the request.
TEST(RouterClientLoad, TheAnsweringRouterIsFiledFromTheObjectIdAlone)
{
    TestRouter router(routerOptions(7));
    ASSERT_TRUE(router.start());
    const std::string ep = router.endpoints()[0]; // "udp -h 127.0.0.1 -p N"
    TestRouter::LoadAnswer answer;
    answer.routers = {{7, ep + " -dr"}, {8, "udp -h 127.0.0.1 -p 9"}};
    answer.serverGroup = "eu";
    router.setLoadAnswer(answer);
    Process p("RouterClientLoad", true);
    p.client->setConfig("RouterClient.AccessKey", "app-key,app-secret");
    ASSERT_TRUE(p.start(("Router:" + ep).c_str()));
    p.client->onSchd();
    ASSERT_TRUE(waitFor([&] {
        Handle<RouterItemI> seven = p.client->findRouterItem(7, 0), eight = p.client->findRouterItem(8, 0);
        return seven && eight && !seven->endpointText().empty() && !eight->endpointText().empty();
    }));
    // Without "RouterClient.GetServerGroupFromRouter" the request is version 0: no group back.
    EXPECT_EQ(p.client->serverGroup(), "");
    Handle<RouterItemI> seven = p.client->findRouterItem(7, 0);
    EXPECT_EQ(seven->endpointText(), (ep + ";").c_str()); // the contacted host, "dr" gone
    EXPECT_TRUE(waitFor([&] { return seven->isConnected(); }));
    router.stop();
}

TEST(RouterClientLoad, RiEndpointsSkipTheRequestAndKeepTheirIds)
{
    Process p("RouterClientRi", true);
    ASSERT_TRUE(p.start("Router:udp -h 127.0.0.1 -p 1 -ri 5;tcp -h 127.0.0.1 -p 2 -ri 5"));
    p.client->onSchd();
    // The item is filed first and given its endpoints just after.
    ASSERT_TRUE(waitFor([&] {
        Handle<RouterItemI> item = p.client->findRouterItem(5, 0);
        return item && !item->endpointText().empty();
    }));
    EXPECT_STREQ(p.client->findRouterItem(5, 0)->endpointText().c_str(), "udp -h 127.0.0.1 -p 1;tcp -h 127.0.0.1 -p 2;");
}

// Both families raced through routers on ::1 and on this test's block 127.49.4.0/24, one port.
TEST(RouterClientLoad, TheFasterFamilyWinsAndTheSlowerAddsOnlyNewRouters)
{
    Logs logs;
    setLogLevel(4);
    const int port = freeUdpPortOn({"127.49.4.1", "::1"});
    TestRouterOptions o6 = routerOptions(1), o4 = routerOptions(2);
    o6.host = "::1";
    o4.host = "127.49.4.1";
    o6.listens = o4.listens = {{"udp", port}};
    TestRouter r6(o6), r4(o4);
    ASSERT_TRUE(r6.start() && r4.start());
    TestRouter::LoadAnswer slow, fast;
    slow.routers = {{1, "udp -h ::1 -p " + std::to_string(port)}, {2, "udp -h 127.49.4.1 -p 1"}};
    slow.delayMs = 600;
    fast.routers = {{2, "udp -h 127.49.4.1 -p " + std::to_string(port)}};
    r6.setLoadAnswer(slow);
    r4.setLoadAnswer(fast);
    Process p("RouterClientRace", true);
    Handle<TableResolver> names = new TableResolver;
    ResolveResult both;
    both.ipv6 = {"::1"};
    both.ipv4 = {"127.49.4.1"};
    names->table["routers.test"] = both;
    p.client->setLoadResolver(names.get());
    p.client->setConfig("RouterClient.AccessKey", "app-key,app-secret");
    ASSERT_TRUE(p.start(("Router:udp -h routers.test -p " + std::to_string(port)).c_str()));
    p.client->onSchd();
    ASSERT_TRUE(waitFor([&] { return p.client->findRouterItem(2, 0); }));
    EXPECT_FALSE(p.client->findRouterItem(1, 0)) << "the IPv6 answer is held for 600 ms";
    ASSERT_TRUE(waitFor([&] { return p.client->findRouterItem(1, 0); }));
    EXPECT_TRUE(waitFor([&] { return logs.has("clientLoad success, ignored:2,"); })) << logs.dump();
    // Router 2 keeps the faster family's endpoints.
    EXPECT_STREQ(p.client->findRouterItem(2, 0)->endpointText().c_str(),
                 ("udp -h 127.49.4.1 -p " + std::to_string(port)).c_str());
    r6.stop();
    r4.stop();
}

TEST(RouterClientLoad, ADeadFirstAddressGivesWayToTheNextASecondLater)
{
    const int port = freeUdpPortOn({"127.49.4.2"});
    TestRouterOptions o = routerOptions(3);
    o.host = "127.49.4.2";
    o.listens = {{"udp", port}};
    TestRouter router(o);
    ASSERT_TRUE(router.start());
    TestRouter::LoadAnswer answer;
    answer.routers = {{3, "udp -h 127.49.4.2 -p " + std::to_string(port)}};
    router.setLoadAnswer(answer);
    Process p("RouterClientDead", true);
    Handle<TableResolver> names = new TableResolver;
    ResolveResult two;
    two.ipv4 = {"127.49.4.9", "127.49.4.2"}; // nothing answers on .9
    names->table["routers.test"] = two;
    p.client->setLoadResolver(names.get());
    p.client->setConfig("RouterClient.AccessKey", "app-key,app-secret");
    ASSERT_TRUE(p.start(("Router:udp -h routers.test -p " + std::to_string(port)).c_str()));
    const auto start = std::chrono::steady_clock::now();
    p.client->onSchd();
    ASSERT_TRUE(waitFor([&] { return p.client->findRouterItem(3, 0); }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    router.stop();
}

TEST(RouterClientLoad, ABlockedFamilyStopsAloneAndABackupLoadMarksBu)
{
    Logs logs;
    const int port = freeUdpPortOn({"127.49.4.3", "::1"});
    TestRouterOptions o6 = routerOptions(4), o4 = routerOptions(5);
    o6.host = "::1";
    o4.host = "127.49.4.3";
    o6.listens = o4.listens = {{"udp", port}};
    TestRouter r6(o6), r4(o4);
    ASSERT_TRUE(r6.start() && r4.start());
    TestRouter::LoadAnswer blocked, fine;
    blocked.error = "domain-blocked-error";
    fine.routers = {{5, "udp -h 127.49.4.3 -p " + std::to_string(port)}};
    r6.setLoadAnswer(blocked);
    r4.setLoadAnswer(fine);
    Process p("RouterClientBlocked", true);
    Handle<TableResolver> names = new TableResolver;
    ResolveResult both;
    both.ipv6 = {"::1"};
    both.ipv4 = {"127.49.4.10", "127.49.4.3"}; // nothing answers on .10
    names->table["backup.test"] = both;
    p.client->setLoadResolver(names.get());
    p.client->setConfig("RouterClient.AccessKey", "app-key,app-secret");
    // The main list resolves to nothing: the backup list is loaded at once.
    const std::string oid = "Router:udp -h nowhere.test -p 1;udp -h backup.test -p " + std::to_string(port) + " -bu";
    ASSERT_TRUE(p.start(oid.c_str()));
    p.client->onSchd();
    ASSERT_TRUE(waitFor([&] { return p.client->useBackup(); }));
    // A tick (the test's or the application's scheduler) starts the backup load once the first
    // one has ended.
    ASSERT_TRUE(waitFor([&] {
        p.client->onSchd();
        Handle<RouterItemI> item = p.client->findRouterItem(5, 0);
        return item && !item->endpointText().empty();
    }));
    EXPECT_TRUE(logs.has("clientLoad failed, reason: domain-blocked-error")) << logs.dump();
    EXPECT_STREQ(p.client->findRouterItem(5, 0)->endpointText().c_str(),
                 ("udp -h 127.49.4.3 -p " + std::to_string(port) + " -bu;").c_str());
    r6.stop();
    r4.stop();
}

// A resolve that hangs until the test lets it go.
class HeldResolver : public ResolveManager {
public:
    Handle<ResolveItem> createItem(const Handle<ResolveManager>&, const String&) override
    {
        return Handle<ResolveItem>();
    }
    bool resolveHosts(const std::set<String>&, std::map<String, ResolveResult>&, int) override
    {
        std::unique_lock<std::mutex> g(mu);
        entered = true;
        cv.wait_for(g, std::chrono::seconds(30), [&] { return released; });
        return false;
    }
    void release()
    {
        std::lock_guard<std::mutex> g(mu);
        released = true;
        cv.notify_all();
    }
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false, released = false;
};

class Fired : public TimerListener {
public:
    void onTimeout(const Handle<Timer>&) override { fired = true; }
    std::atomic<bool> fired{false};
};

// The application's timers (fired on "run2") keep running while a load's resolve hangs.
TEST(RouterClientLoad, TheResolveRunsOffTheSchedulerTick)
{
    Process p("RouterClientHeld", true);
    Handle<HeldResolver> names = new HeldResolver;
    p.client->setLoadResolver(names.get());
    ASSERT_TRUE(p.start("Router:udp -h held.test -p 1"));
    // The application's scheduler starts the load on its own tick.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> g(names->mu);
        return names->entered;
    }));
    Handle<Fired> fired = new Fired;
    Handle<Timer> timer = p.app->createTimer(fired.get());
    ASSERT_TRUE(timer);
    timer->start(50, false);
    EXPECT_TRUE(waitFor([&] { return fired->fired.load(); }, 5000));
    // A second load never starts while the first one runs, even when one is due at once (as a
    // lookup with no routers yet, a refresh or a network change makes it, on any thread).
    auto* quiet = dynamic_cast<QuietClient*>(p.client.get());
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->started.load(), 1);
    p.client->refresh();
    EXPECT_EQ(p.client->msToLoad(), 0);
    p.client->onSchd();
    EXPECT_EQ(quiet->started.load(), 1);
    names->release();
    EXPECT_TRUE(waitFor([&] {
        String out;
        p.client->getPathProperties(7, 0, out);
        return out.find("resolveEndpoints failed") >= 0;
    }));
}

TEST(RouterClientLoad, NegativeRiOverThreeAddressesKeepsItsIds)
{
    Process p("RouterClientRiIds", true);
    Handle<TableResolver> names = new TableResolver;
    ResolveResult three;
    three.ipv4 = {"127.49.4.11", "127.49.4.12", "127.49.4.13"};
    names->table["ri.test"] = three;
    p.client->setLoadResolver(names.get());
    ASSERT_TRUE(p.start("Router:udp -h ri.test -p 1 -ri -1;udp -h 127.49.4.20 -p 1 -ri -1000"));
    auto* quiet = dynamic_cast<QuietClient*>(p.client.get());
    ASSERT_TRUE(quiet);
    for (int round = 0; round < 2; ++round) {
        if (round) quiet->loadNow();
        else p.client->onSchd();
        for (int id : {-1001, -1002, -1003})
            ASSERT_TRUE(waitFor([&] {
                Handle<RouterItemI> item = p.client->findRouterItem(id, 0);
                return item && !item->endpointText().empty();
            })) << id;
        EXPECT_STREQ(p.client->findRouterItem(-1002, 0)->endpointText().c_str(), "udp -h 127.49.4.12 -p 1;");
        EXPECT_FALSE(p.client->findRouterItem(-1004, 0));
    }
}

// One process linked to routers 7, 8 and 9 over the transport of the given listen.
class Qualities : public GetPathQualitys_Result {
public:
    void onGetPathQualitys_Result(bool, const String&, const PathQualityVec&) override { done = true; }
    std::atomic<bool> done{false};
};

struct ThreeRouters {
    explicit ThreeRouters(size_t listen)
    {
        IntStrMap learned;
        bool started = true;
        for (int id : {7, 8, 9}) {
            routers.emplace_back(new TestRouter(routerOptions(id)));
            started = routers.back()->start() && started;
            fabric.add(*routers.back());
            learned[id] = published(*routers.back(), {listen}).c_str();
        }
        p.client->setConfig("RouterClient.AccessKey", "app-key,app-secret");
        linked = started && p.start("Router:udp -h 127.0.0.1 -p 1", learnedStream(learned)) && waitFor([&] {
            return TwoProcesses::linked(p, 7) && TwoProcesses::linked(p, 8) && TwoProcesses::linked(p, 9);
        });
    }
    // A call on every link, as live links carry each second; idle ones close at 30 s.
    void keepLive()
    {
        std::vector<Handle<Qualities>> calls;
        for (int id : {7, 8, 9}) {
            calls.push_back(new Qualities);
            p.client->findRouterItem(id, 0)->getPathQualitys_begin(id, 4, 0, calls.back().get());
        }
        waitFor([&] { return std::all_of(calls.begin(), calls.end(), [](auto& q) { return q->done.load(); }); }, 1000);
    }
    TestRouterFabric fabric; // outlives the routers
    std::vector<std::unique_ptr<TestRouter>> routers;
    Process p;
    bool linked = false;
};

// Port states ask the routers in turn: whichever two of three fail, the third answers, so the
// answer comes after two failures at least once; with all three failing the request fails.
TEST(RouterClientRequests, PortStatesMoveOnOverThreeRouters)
{
    ThreeRouters t(0);
    ASSERT_TRUE(t.linked);
    auto& routers = t.routers;
    Process& p = t.p;
    for (auto& r : routers) r->setPortStates({{10, "router " + std::to_string(r->routerId())}});
    for (size_t good = 0; good <= routers.size(); ++good) {
        for (size_t i = 0; i < routers.size(); ++i)
            routers[i]->setRequestError("clientPortStates", i == good ? 0 : 4030);
        Handle<Answers> a = new Answers;
        p.client->getPortStates_begin(7, 1, 100, a.get());
        ASSERT_TRUE(a->await(1));
        if (good < routers.size()) {
            EXPECT_TRUE(a->ok) << good << " " << a->reason;
            const std::string from = "router " + std::to_string(routers[good]->routerId());
            EXPECT_EQ(a->ports, (IntStrMap{{10, from.c_str()}}));
        } else {
            EXPECT_FALSE(a->ok);
            EXPECT_TRUE(a->ports.empty());
        }
    }
}

// The failover ends 60 s after the request began. Every router holds its answer; on a fake
// clock the first router's proxy gives up at its 30-s request time-out, the second is asked and
// gives up at 60 s, and the third is never asked.
TEST(RouterClientRequests, PortStatesStopMovingOnAfterSixtySeconds)
{
    // Over TCP: the stream under RPC then moves without the clock.
    ThreeRouters t(1);
    ASSERT_TRUE(t.linked);
    auto& routers = t.routers;
    Process& p = t.p;
    for (auto& r : routers) r->setRequestError("clientPortStates", 4030, 600000);
    auto asked = [&] {
        int n = 0;
        for (auto& r : routers) n += r->requestCount("clientPortStates");
        return n;
    };
    FakeTicks ticks(getMonoTicks());
    Handle<Answers> a = new Answers;
    p.client->getPortStates_begin(7, 1, 100, a.get());
    ASSERT_TRUE(waitFor([&] { return asked() == 1; }));
    int secondAt = -1, s = 0;
    auto keepLive = [&] { t.keepLive(); };
    for (; s < 70 && !a->await(1, 20); ++s) {
        ticks.clock.advanceMs(1000);
        keepLive();
        // Around the time-out each second gets real time for the failover to land.
        if (secondAt < 0 && waitFor([&] { return asked() == 2; }, s >= 28 && s <= 31 ? 1000 : 0)) secondAt = s;
    }
    ASSERT_TRUE(a->await(1));
    EXPECT_FALSE(a->ok);
    EXPECT_GE(secondAt, 29);
    EXPECT_LE(secondAt, 31);
    EXPECT_GE(s, 59);
    EXPECT_EQ(asked(), 2);
}

// An "arc@" name resolves within 60 s of its start: the first router's own proxy gets the
// whole bound as its request time-out (its shared proxy keeps 30 s), so when it holds its
// answer the resolve gives up at 60 s and no second router is asked.
TEST(RouterClientRequests, ArcNamesGiveTheFirstRouterTheWholeBound)
{
    Logs logs;
    ThreeRouters t(1);
    ASSERT_TRUE(t.linked);
    for (auto& r : t.routers) r->setRequestError("clientResolveHosts", 4030, 600000);
    auto asked = [&] {
        int n = 0;
        for (auto& r : t.routers) n += r->requestCount("clientResolveHosts");
        return n;
    };
    FakeTicks ticks(getMonoTicks());
    std::vector<String> v4, v6;
    bool v6First = false;
    // The query goes on on its own thread after the caller's wait.
    EXPECT_FALSE(t.p.client->resolveHosts("arc@held", v4, v6, v6First, 100));
    ASSERT_TRUE(waitFor([&] { return asked() == 1; }));
    const char* gaveUp = "content:resolve timeout, domain:held";
    int s = 0;
    for (; s < 70 && !logs.has(gaveUp); ++s) {
        ticks.clock.advanceMs(1000);
        t.keepLive();
        // Around the old 30-s time-out and the bound each second gets real time to land.
        waitFor([&] { return asked() > 1 || logs.has(gaveUp); }, (s >= 28 && s <= 31) || s >= 58 ? 1000 : 0);
    }
    EXPECT_TRUE(logs.has(gaveUp)) << logs.dump();
    EXPECT_GE(s, 59);
    EXPECT_EQ(asked(), 1);
}

TEST(RouterClientRequests, WithoutRoutersTheRequestsFailAtOnce)
{
    Process p;
    ASSERT_TRUE(p.start("Router:udp -h 127.0.0.1 -p 1"));
    Handle<Answers> a = new Answers;
    p.client->getPortStates_begin(7, 1, 100, a.get());
    ASSERT_TRUE(a->await(1));
    EXPECT_FALSE(a->ok);
    EXPECT_EQ(a->reason, "no-router");
    EXPECT_FALSE(p.client->enableSecondPath(a.get(), 7, 12345, "127.0.0.2"));
}

TEST(RouterClientRequests, SecondPathIdsCountDownAndWrap)
{
    Process p;
    ASSERT_TRUE(p.start("Router:udp -h 127.0.0.1 -p 1"));
    Handle<RemoteItemI> remote = p.client->remoteItem(7, 5, true);
    // Endpoints an item refuses still take an id.
    std::vector<int> ids;
    for (int i = 0; i < 5536; ++i) {
        EXPECT_EQ(p.client->addSecondPathRouter("bogus", "127.0.0.2", "127.0.0.1", remote.get()), -1);
        ids.push_back(p.client->lastSecondPathId());
    }
    EXPECT_EQ(ids.front(), -60001);
    EXPECT_EQ(ids[5533], -65534);
    EXPECT_EQ(ids[5534], -60000);
    EXPECT_EQ(ids[5535], -60001);
    EXPECT_EQ(p.client->secondPathCount(), 0u);
}

TEST(RouterClientRequests, SecondPathRunsOnAnotherLocalAddressAndIsHeardOnce)
{
    TwoProcesses t;
    ASSERT_TRUE(t.connected);
    Handle<Answers> heard = new Answers;
    EXPECT_FALSE(t.a.client->enableSecondPath(heard.get(), 7, t.idB() + 1000, "127.0.0.2"));
    Handle<RemoteItemI> remote = t.a.client->remoteItem(7, t.idB(), true);
    remote->tryConnect();
    ASSERT_TRUE(waitFor([&] { return !remote->getRouterItems().empty(); }));
    // The main path's own local address is no second path.
    EXPECT_FALSE(t.a.client->enableSecondPath(heard.get(), 7, t.idB(), "127.0.0.1"));
    EXPECT_EQ(t.a.client->secondPathCount(), 0u);
    ASSERT_TRUE(t.a.client->enableSecondPath(heard.get(), 7, t.idB(), "127.0.0.2"));
    EXPECT_EQ(t.a.client->secondPathCount(), 1u);
    for (int i = 0; i < 3; ++i) t.a.client->onSecondPathActive();
    EXPECT_EQ(heard->heard.load(), 1);
    // The second link registers from the other local address.
    const auto items = t.a.client->secondPathItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_LE(items[0]->itemId(), -60001);
    ASSERT_TRUE(waitFor([&] { return items[0]->isConnected(); }));
    String local;
    EXPECT_FALSE(items[0]->getMainEnpoint(local).empty());
    EXPECT_EQ(local, "127.0.0.2");
    t.a.client->disableSecondPath();
    EXPECT_EQ(t.a.client->secondPathCount(), 0u);
}

} // namespace

namespace {

// UDP dropped by the inner driver's emulator: the item links over TCP; once UDP passes, the item
// retries it 180 s after its attempt, registers on it and closes TCP. (The emulator is set after
// the activation, which applies the application's own network settings to the driver.)
TEST(RouterClientDriver, TcpWhileUdpIsDroppedThenUdpAfter180Seconds)
{
    TestRouter router(routerOptions(7));
    ASSERT_TRUE(router.start());
    Process p;
    p.client->setConfig("RouterClient.AccessKey", "app-key,app-secret");
    Endpoint udp;
    ASSERT_TRUE(decodeEndpoint(router.endpoints()[0].c_str(), udp));
    Logs logs;
    ASSERT_TRUE(p.app->activate());
    p.client->setConfig("NetEmulator.Udp.SendBlockPorts", String(udp.port));
    ASSERT_TRUE(p.client->start(p.app, "Router:udp -h 127.0.0.1 -p 1",
                                learnedStream(IntStrMap{{7, String(published(router, {0, 1}).c_str())}})));
    ASSERT_TRUE(waitFor([&] { return TwoProcesses::linked(p, 7); })) << logs.dump();
    Handle<RouterItemI> item = p.client->findRouterItem(7, 0);
    EXPECT_STREQ(item->mainPath()->protocol().c_str(), "tcp");
    EXPECT_LT(item->linkCost(), 16000);
    // Through every state from disconnected to connected.
    for (const char* step : {"state 0->1 item:7", "state 1->2 item:7", "state 2->3 item:7", "state 3->4 item:7"})
        EXPECT_TRUE(logs.has(step)) << step;

    // The minutes pass in steps of a second, each with a call to the router, as on a live link;
    // the UDP stream under RPC moves only with the clock, so the steps go on until it is main.
    FakeTicks ticks(getMonoTicks());
    Handle<ApplicationI> app = p.app.dynamicCast<ApplicationI>();
    auto step = [&](int s) {
        ticks.clock.advanceMs(1000);
        // The runtime's own pass sees every second: minutes passing between two of its passes
        // would read as a suspended device and reset the network.
        EXPECT_TRUE(waitFor([&] { return app->lastSchd1Ticks() == static_cast<unsigned>(ticks.clock.nowMs()); })) << s;
        Handle<Qualities> q = new Qualities;
        item->getPathQualitys_begin(3, 4, 0, q.get());
        EXPECT_TRUE(waitFor([&] { return q->done.load(); })) << s;
        item->connectLocal();
    };
    int s = 0;
    // The first UDP attempt's connection gives up 4 s after it was made (its check runs on the
    // connections' own tick, so each second gets a moment of real time).
    auto udpGone = [&] { return !item->slot(0)->path(); };
    for (; s < 10 && !waitFor(udpGone, 300); ++s) step(s);
    ASSERT_TRUE(udpGone());
    p.client->setConfig("NetEmulator.Udp.SendBlockPorts", "");
    // From the retry on, each second gets a moment of real time for the UDP handshake.
    auto ready2 = [&] { return logs.has("onClientReady2"); };
    for (; s < 240 && !waitFor(ready2, s >= 178 ? 100 : 0); ++s) step(s);
    EXPECT_GE(s, 178) << "retried before 180 s";
    ASSERT_TRUE(logs.has("onClientReady2 7:udp")) << logs.dump();
    auto udpMain = [&] {
        Handle<RouterPathI> main = item->mainPath();
        return main && main->protocol() == "udp" && item->isConnected();
    };
    for (int k = 0; k < 10 && !waitFor(udpMain, 200); ++k) step(s + k);
    EXPECT_TRUE(udpMain());
    EXPECT_TRUE(waitFor([&] { return !item->slot(1)->path(); })) << "TCP closed";
}

} // namespace

// ---------------------------------------------------------------------------
// The direct path between two router clients, over a real P2P client
// ---------------------------------------------------------------------------

namespace {

// Router 7 on host .2 of a block whose .2 and .3 run coturn; clients A on .5 and B on .6. The
// router stamps a transit cost into what it delivers, as a relay on the way would add.
struct DirectPair {
    DirectPair()
        : router([&] {
              TestRouterOptions o = routerOptions(7);
              o.host = stun.block + ".2";
              return o;
          }()),
          a("RouterClientA", false, new routertest::PinnedDriver(stun.block + ".5")),
          b("RouterClientB", false, new routertest::PinnedDriver(stun.block + ".6"))
    {
        if (!stun.ready() || !router.start()) return;
        router.setSourceTags(40, 40);
        const Stream learned = learnedStream(IntStrMap{{7, String(published(router, {0}).c_str())}});
        for (Process* p : {&a, &b}) {
            p->client->setConfig("RouterClient.AccessKey", "app-key,app-secret");
            if (!p->start("Router:udp -h 127.0.0.1 -p 1", learned)) return;
        }
        ready = waitFor([&] { return TwoProcesses::linked(a, 7) && TwoProcesses::linked(b, 7); });
    }
    p2ptest::StunBlock stun;
    TestRouter router;
    Process a, b;
    bool ready = false;
};

long long counter(Process& p, const char* key) { return p.client->getConfig(key).toLong(0); }

} // namespace

// A calls B through the router; once data flows on an open connection the P2P client finds the
// direct path, which takes over as the cheaper one and carries the packets in the channel form
// (a loopback capture read by the packet model); blocked by the emulator, it closes (32000)
// and the traffic is back on the router within about 9 s.
TEST(RouterClientP2p, TheDirectPathTakesOverAndGivesWayWhenBlocked)
{
    DirectPair t;
    ASSERT_TRUE(t.ready);
    const std::string& block = t.stun.block;
    Handle<Receiver> server = new Receiver, client = new Receiver;
    Handle<NetSender> listener = t.b.app->getDriver()->listen("arc", "", 0, server.get(), false);
    ASSERT_TRUE(listener);
    String hostB;
    int portB = 0;
    ASSERT_TRUE(waitFor([&] { return listener->getLocal(hostB, portB) && portB != 0; }));
    const int idB = t.b.client->findRouterItem(7, 0)->clientIdValue();
    Handle<NetSender> conn = t.a.app->getDriver()->connect("arc", "", 0, hostB, portB, client.get(), false);
    ASSERT_TRUE(conn);

    // Data both ways: each side's remote item sees data while its connection is open.
    int sent = 0;
    auto exchange = [&](const std::string& text) {
        conn->send(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        ++sent;
        Handle<NetSender> accepted;
        {
            std::lock_guard<std::mutex> g(server->mu);
            if (!server->accepted.empty()) accepted = server->accepted[0];
        }
        if (accepted) accepted->send(reinterpret_cast<const unsigned char*>("pong"), 4);
    };
    Handle<RemoteItemI> remote;
    ASSERT_TRUE(waitFor([&] {
        exchange("ping");
        remote = t.a.client->findRemoteItem(7, idB).dynamicCast<RemoteItemI>();
        return remote && remote->remoteP2p() && client->count() > 0;
    }));
    String hostA;
    int portA = 0;
    ASSERT_TRUE(conn->getLocal(hostA, portA));

    // The direct path appears below the router's cost and becomes the choice (after its hold).
    auto directCost = [&] {
        auto order = remote->costOrder(0);
        int direct = -1, routed = -1;
        for (auto& [path, cost] : order) (path->_routerItem ? routed : direct) = cost;
        return std::make_pair(direct, routed);
    };
    ASSERT_TRUE(waitFor(
        [&] {
            exchange("ping");
            auto [direct, routed] = directCost();
            RemotePath* chosen = remote->getSendPath(0);
            return direct >= 0 && direct < routed && chosen && !chosen->_routerItem;
        },
        30000))
        << remote->getStatistics(0).c_str();
    Handle<RemoteP2pI> p2p = remote->remoteP2p();
    ASSERT_TRUE(p2p);
    EXPECT_EQ(p2p->peerVersion(), 0x02000000);
    String p2pHost;
    int p2pPort = 0;
    // B's P2P socket, where A's direct flow goes.
    ASSERT_TRUE(p2p->p2pClient()->getRemote(p2pHost, p2pPort));
    EXPECT_EQ(p2pHost, String((block + ".6").c_str()));

    // The reports list the direct path with the P2P client's own.
    const String text = remote->getStatistics(0);
    EXPECT_NE(text.find("Path: p2p [udp]\r\n"), -1) << text.c_str();
    EXPECT_NE(text.find("try p2p: nattype"), -1) << text.c_str();
    const String json = remote->getJsonStats(ArcAddr{7, 0, portA}, ArcAddr{7, idB, portB}, 0);
    EXPECT_EQ(jq(json, "[.Paths[].Path] | index(\"p2p[udp]\") != null"), "true");
    EXPECT_EQ(jq(json, ".P2p.State"), "try");

    // What A sends now travels to B's P2P socket, in the channel form with both ports.
    routertest::PortCapture cap(p2pPort);
    ASSERT_TRUE(cap.started()) << cap.cap.log();
    const long long p2pBytes = counter(t.a, "RouterClient.SendClientP2pBytes");
    const size_t before = server->count();
    for (int i = 0; i < 20; ++i) exchange("direct");
    EXPECT_TRUE(waitFor([&] { return server->count() >= before + 20; }));
    EXPECT_GT(counter(t.a, "RouterClient.SendClientP2pBytes"), p2pBytes);
    const std::string want = hexOf("direct") + " channel=" + std::to_string(portA) + ":" + std::to_string(portB);
    std::string seen;
    EXPECT_TRUE(cap.shows(want, seen)) << seen;
    cap.cap.stop();

    // The emulator drops everything but the router's and STUN's datagrams: the link closes
    // after 9 s without an answer, and the router carries the traffic again.
    const String routerPort = String(portOf(t.router.endpoints()[0]));
    for (const char* dir : {"Send", "Recv"}) {
        t.a.client->setConfig(String("NetEmulator.Udp.") + dir + "ExceptPorts", routerPort + ",3478");
        t.a.client->setConfig(String("NetEmulator.Udp.") + dir + "Loss", "1000");
    }
    const auto blockedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor(
        [&] {
            exchange("blocked");
            auto [direct, routed] = directCost();
            RemotePath* chosen = remote->getSendPath(0);
            return direct == kPathCostUnreachable && chosen && chosen->_routerItem;
        },
        30000))
        << remote->getStatistics(0).c_str();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - blockedAt);
    EXPECT_GE(took.count(), 8000);
    EXPECT_LE(took.count(), 15000);
    const long long routed = counter(t.a, "RouterClient.SendClientTransferBytes");
    const size_t now = server->count();
    for (int i = 0; i < 10; ++i) exchange("routed");
    EXPECT_TRUE(waitFor([&] { return server->count() >= now + 10; }));
    EXPECT_GT(counter(t.a, "RouterClient.SendClientTransferBytes"), routed);
    listener->close();
    conn->close();
}
