// Object agents, their manager and endpoint lists: setters, domain hosts, the agent cache and
// its eviction (fake clock), the proxy map (with a cycle), restart queue and no-endpoint
// failures on a fake clock, failover in list order and at random over a refused and a good
// endpoint and past a silent one (fake clock), list rebuilds, and ranking by measured delay at
// most every 3 s.
#include <gtest/gtest.h>

#include "tests/Common/CommonI/adapter_test_util.h"

namespace {

using namespace rpctest;

Handle<ObjectAgentI> agentOf(const Handle<ObjectAgent>& a) { return a.dynamicCast<ObjectAgentI>(); }

// Adapter "Test" with servant "obj" listening on loopback; `good` is its endpoint.
struct ObjServer {
    ObjServer()
    {
        Handle<AdapterI> adapter = server.app->createAdapter("Test", false).dynamicCast<AdapterI>();
        adapter->addServer("obj", obj.get(), false);
        adapter->activate(0);
        good = encodeEndpoint(listenOn(adapter, "tcp -h 127.0.0.1"), String());
    }
    RpcApp server{"server"};
    Handle<ObjServant> obj = new ObjServant;
    String good;
};

Handle<OputStream> objArgs(int seed)
{
    Handle<OputStream> out = OputStream::create(StreamData);
    out->write(static_cast<short>(1));
    out->write(static_cast<short>(0));
    out->write(pattern(8, seed));
    return out;
}

int callObj(const Handle<ObjectAgent>& agent, int seed, CallError& error)
{
    Handle<IputStream> in;
    return agent->ex_sync("call.Obj.Test", objArgs(seed), in, Handle<CallParams>(), error, Handle<LogContext>());
}

TEST(ObjectAgent, SettersAndDomainHosts)
{
    RpcApp app("app", {}, false);
    Handle<ObjectAgentI> a = agentOf(app.app->createAgent("obj@x", true));
    for (auto [in, ms] : {std::pair{0, 0}, {1, 3000}, {-5, 3000}, {3, 3000}, {30, 30000}}) {
        a->setRqstTimeout(in);
        EXPECT_EQ(a->_rqstTimeout, ms) << in;
    }
    for (auto [in, ms] : {std::pair{90, 60000}, {-1, 0}, {7, 7000}}) {
        a->setNetworkErrorRetry(in);
        EXPECT_EQ(a->_networkErrorRetry, ms) << in;
    }
    for (auto [host, domain] : {std::pair{"1.2.3.4", false}, {"::1", false}, {"123", false}, {"1.2", false},
                                {"1.2.3", true}, {"a", true}, {"example.com", true}, {"-1", true}})
        EXPECT_EQ(ObjectAgentI::addrIsDomain(host), domain) << host;
}

TEST(AgentManager, CacheEvictionAndProxyMap)
{
    FakeTicks ticks;
    RpcApp app("app", {{"global.AgentManager.CacheTimeout", "10"},
                       {"global.AgentManager.CacheSize", "5"},
                       {"global.AgentManager.ProxyMap", " A , B :Router@x;bad;:y;z:;C:C@y"}},
               false);
    EXPECT_EQ(app.agents->_cacheSize, 100);
    EXPECT_EQ(app.agents->_cacheTimeout, 10000);
    EXPECT_EQ(app.app->getStatistic("AgentManager.ProxyMap"), "A,B:Router@x;C:C@y;");

    Handle<ObjectAgent> first = app.app->createAgent("obj@x", true);
    EXPECT_EQ(first.get(), app.app->createAgent("obj@x", true).get());
    // Bound to two connections: two agents, keyed by the id text and the connection.
    int fd = occupy(0);
    String target = "tcp -h 127.0.0.1 -p " + String(boundPort(fd));
    Handle<ConnectionI> c1 = app.conns->getConnection(target, false);
    Handle<ConnectionI> c2 = app.conns->getConnection(target, false);
    ASSERT_TRUE(c1 && c2);
    Handle<ObjectAgentI> b1 = agentOf(app.agents->createAgent("obj@x", c1));
    Handle<ObjectAgentI> b2 = agentOf(app.agents->createAgent("obj@x", c2));
    EXPECT_NE(b1.get(), b2.get());
    EXPECT_TRUE(b1->_cacheKey.subequ(0, "obj@x:"));
    close(fd);

    // Idle past the timeout: gone at the first pass 30 s after the last examination.
    ticks.clock.advanceMs(30000);
    app.tick();
    EXPECT_NE(first.get(), app.app->createAgent("obj@x", true).get());

    // The proxy map: A goes through the cached agent of Router@x; an id with endpoints does not
    // take a router agent unless forced; a map entry leading to its own name is cut.
    Handle<ObjectAgentI> a = agentOf(app.app->createAgent("A", true));
    ASSERT_TRUE(a->_routerAgent);
    EXPECT_EQ(a->_routerAgent.get(), agentOf(app.app->createAgent("Router@x", true)).get());
    Handle<ObjectAgentI> direct = agentOf(app.app->createAgent("Z:tcp -h 127.0.0.1 -p 1", true));
    EXPECT_FALSE(direct->setRouter(a.get(), false));
    EXPECT_TRUE(direct->setRouter(a.get(), true));
    Handle<ObjectAgentI> c = agentOf(app.app->createAgent("C", true));
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->_routerAgent);
    EXPECT_FALSE(c->_routerAgent->_routerAgent) << "the cycle is cut";
}

// A call that can never find endpoints (its agent is closed): restarted each second for 3 s.
TEST(AgentManager, RestartsThenNoEndpointsAndShutdownOfQueuedCalls)
{
    FakeTicks ticks;
    RpcApp app("app", {}, false);
    Handle<ObjectAgentI> agent = agentOf(app.app->createAgent("obj:tcp -h 127.0.0.1 -p 1", false));
    agent->close();
    Handle<AsyncResult> r = new AsyncResult;
    agent->ex_async(r.get(), "x.Y.Z", OputStream::create(StreamData), Handle<CallParams>(), Handle<Shared>(),
                    Handle<LogContext>());
    for (int i = 0; i < 5 && r->count.load() == 0; ++i) {
        ticks.clock.advanceMs(1000);
        app.tick();
        waitFor([&] { return r->count.load() == 1; }, 50);
    }
    ASSERT_TRUE(waitFor([&] { return r->count.load() == 1; }));
    EXPECT_EQ(r->rslt.load(), 0x60000);
    EXPECT_EQ(r->reason(), "agent-error:no endpoints");

    std::vector<Handle<AsyncResult>> queued = {new AsyncResult, new AsyncResult};
    for (auto& q : queued)
        agent->ex_async(q.get(), "x.Y.Z", OputStream::create(StreamData), Handle<CallParams>(), Handle<Shared>(),
                        Handle<LogContext>());
    EXPECT_EQ(app.agents->_restartCalls.size(), 2u);
    app.agents->deactivate();
    for (auto& q : queued) {
        ASSERT_TRUE(waitFor([&] { return q->count.load() == 1; }));
        EXPECT_EQ(q->rslt.load(), 0x60000);
        EXPECT_EQ(q->reason(), "agent-error:shutdown");
    }
}

TEST(EndpointList, FailoverPastARefusedEndpointInEitherOrder)
{
    ObjServer server;
    const String& good = server.good;
    String refused = "tcp -h 127.0.0.1 -p " + String(wexo::test::freeLoopbackPort());
    RpcApp client("client");
    for (bool random : {false, true}) {
        SCOPED_TRACE(random ? "random" : "in order");
        Handle<ObjectAgent> agent = client.app->createAgent("obj:" + refused + ";" + good, false);
        agent->setRqstRandom(random);
        for (int i = 0; i < 3; ++i) {
            CallError error;
            EXPECT_EQ(callObj(agent, i, error), 0) << error._reason.c_str();
        }
        Handle<EndpointListI> list = agentOf(agent)->_endpointList.dynamicCast<EndpointListI>();
        ASSERT_TRUE(list);
        ASSERT_EQ(list->items().size(), 2u);
        EXPECT_EQ(list->items()[0]->_endpoint, refused + ";");
        EXPECT_EQ(list->mainCount(), 2);
    }
    // Only the refused endpoint: the call fails with a network error.
    Handle<ObjectAgent> lost = client.app->createAgent("obj:" + refused, false);
    Handle<IputStream> in;
    CallError error;
    EXPECT_EQ(lost->ex_sync("call.Obj.Test", OputStream::create(StreamData), in, Handle<CallParams>(), error,
                            Handle<LogContext>()),
              -1);
}

// Three endpoints in order: refused, silent (accepts TCP, never answers), answering. The
// refused one is passed at once; the request held by the silent one ends by the time rules on
// the fake clock, and the call's result says how.
TEST(EndpointList, FailoverOverRefusedSilentAndAnsweringEndpoints)
{
    FakeTicks ticks;
    ObjServer server;
    const String& good = server.good;
    String refused = "tcp -h 127.0.0.1 -p " + String(wexo::test::freeLoopbackPort());
    RpcApp silentApp("silent");
    Handle<nettest::Recorder> silent = new nettest::Recorder;
    int silentPort = wexo::test::freeLoopbackPort();
    silentApp.listener = silentApp.driver->listen("tcpp", "127.0.0.1", silentPort, silent.get(), false);
    ASSERT_TRUE(silentApp.listener);
    String quiet = "tcp -h 127.0.0.1 -p " + String(silentPort);

    RpcApp client("client", {}, false);
    Handle<ObjectAgent> agent = client.app->createAgent("obj:" + refused + ";" + quiet + ";" + good, false);
    agent->setRqstRandom(false);
    Handle<AsyncResult> r = new AsyncResult;
    agent->ex_async(r.get(), "call.Obj.Test", objArgs(0), Handle<CallParams>(), Handle<Shared>(), Handle<LogContext>());
    ASSERT_TRUE(waitFor([&] {
        for (auto& c : silent->takeChildren())
            if (c->packetCount() > 0)
                return true;
        return false;
    })) << "the refused endpoint is passed and the request reaches the silent one";
    EXPECT_EQ(r->count.load(), 0);
    Handle<EndpointListI> list = agentOf(agent)->_endpointList.dynamicCast<EndpointListI>();
    ASSERT_TRUE(list);
    Handle<ConnectionI> held;
    for (auto& item : list->items())
        if (item->_endpoint == quiet + ";")
            held = item->_connection;
    ASSERT_TRUE(held);
    // Each second of the fake clock runs to its end before the next: the connection's tick
    // (an event of its own) has run, and after the drop the call is answered or waits for a
    // restart on the next second.
    auto restartQueued = [&] {
        RecLock l(client.agents->_restartMutex);
        return !client.agents->_restartCalls.empty();
    };
    int64_t t0 = ticks.clock.nowMs();
    int64_t droppedAt = 0, answeredAt = 0;
    for (int64_t ms = 1000; ms <= 12000 && r->count.load() == 0; ms += 1000) {
        ticks.clock.setMs(t0 + ms);
        client.tick();
        ASSERT_TRUE(waitFor([&] { return held->_schdPending.load() == 0 || held->_closed.load(); }));
        if (held->_closed.load() && !droppedAt)
            droppedAt = ms;
        if (!droppedAt) {
            EXPECT_EQ(r->count.load(), 0) << "answered at " << ms << " ms while the request was held";
            continue;
        }
        ASSERT_TRUE(waitFor([&] { return r->count.load() == 1 || restartQueued(); }));
        if (r->count.load() == 1)
            answeredAt = ms;
    }
    ASSERT_EQ(r->count.load(), 1);
    // The silent connection is dropped by the ping rule near 6 s; the call then moves on to the
    // answering endpoint instead of failing.
    EXPECT_GE(droppedAt, 6000);
    EXPECT_GE(answeredAt, 6000);
    EXPECT_LE(answeredAt, 8000);
    EXPECT_EQ(r->rslt.load(), 0) << r->reason().c_str();

    // The next call goes straight to the answering endpoint: no clock needed.
    CallError error;
    EXPECT_EQ(callObj(agent, 1, error), 0) << error._reason.c_str();
}

TEST(EndpointList, RebuildsAndRanksByDelay)
{
    FakeTicks ticks;
    RpcApp app("app", {}, false);
    std::vector<String> eps;
    std::vector<int> fds;
    for (int i = 0; i < 3; ++i) {
        fds.push_back(occupy(0));
        eps.push_back("tcp -h 127.0.0.1 -p " + String(boundPort(fds.back())) + ";");
    }
    Handle<EndpointListI> list = new EndpointListI(app.conns, true, 1);
    list->updateEndpoints(eps, 0);
    EXPECT_EQ(list->mainCount(), 1);
    list->updateEndpoints({}, 5);
    EXPECT_EQ(list->mainCount(), 1) << "an empty answer changes nothing";
    list->updateEndpoints(eps, 40);
    EXPECT_EQ(list->mainCount(), 16);
    list->updateEndpoints(eps, 2);

    // No measured delay: the ranking is cleared.
    RecLock l(list.get());
    list->__reorder();
    EXPECT_TRUE(list->_index.empty());
    // Delays 20, 30 and 400 ms with two main endpoints: the third is out, weights go inversely
    // with the delay.
    int rtts[] = {20, 30, 400};
    for (int i = 0; i < 3; ++i) {
        Handle<ConnectionI> c = app.conns->getConnection(list->_items[i]->_endpoint, false);
        ASSERT_TRUE(c);
        c->_ping._rtt = rtts[i];
        list->_items[i]->_connection = c;
    }
    list->__schd(nullptr);
    ASSERT_EQ(list->_index.size(), 2u);
    int d0 = list->_index.begin()->_delay, d1 = list->_index.rbegin()->_delay;
    EXPECT_GE(d0, 21);
    EXPECT_LE(d0, 26);
    EXPECT_GE(d1, 31);
    EXPECT_LE(d1, 36);
    int w0 = list->_items[0]->_weight, w1 = list->_items[1]->_weight;
    EXPECT_EQ(w0, 10 * (d0 + d1) / d0);
    EXPECT_EQ(w1, 10 * (d0 + d1) / d1);
    EXPECT_EQ(list->_total, w0 + w1);
    // Faster now, but the ranking waits 3 s.
    list->_items[2]->_connection->_ping._rtt = 1;
    ticks.clock.advanceMs(2999);
    list->__schd(nullptr);
    EXPECT_EQ(list->_index.begin()->_position, 0);
    ticks.clock.advanceMs(1);
    list->__schd(nullptr);
    EXPECT_EQ(list->_index.begin()->_position, 2);
    // A rebuild keeps ranked items with their connections.
    Handle<EndpointItem> kept = list->_items[2];
    list->__updateEndpoints({eps[2], "tcp -h 127.0.0.1 -p 9;"}, String(), 1);
    EXPECT_EQ(list->_items[0].get(), kept.get());
    EXPECT_TRUE(list->_items[0]->_connection);
    EXPECT_FALSE(list->_items[1]->_connection);
    for (int fd : fds)
        close(fd);
}

} // namespace
