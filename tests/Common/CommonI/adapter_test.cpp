// wexo:sanitize
// Adapters: the dispatch table (not activated, another adapter, no servant with and without an
// object-adapter locate, a server locator's servant, redirect and errors, foreign cloud, bad
// ids), in-process calls through the local adapter, registration rules, and adapter endpoints:
// port choice, pmin/pmax sweep, the "pt" listener pair, the same port after an "agent-error"
// close, and the black list (refused for 300 s on a fake clock).
#include <gtest/gtest.h>

#include "tests/Common/CommonI/adapter_test_util.h"

namespace {

using namespace rpctest;

// A server locator answering with a servant, a redirect or an error, as told.
class TestLocator : public ServerLocator {
public:
    void locateServer(const String& locate, const ObjectId&, const Handle<ServerLocateResult>& result) override
    {
        lastLocate = locate;
        result->locateServer_end(server, redirect, failure, error);
    }
    Handle<ObjectServer> server;
    String redirect;
    bool failure = false;
    CallError error;
    String lastLocate;
};

Stream callArgs(const Stream& payload)
{
    Handle<OputStream> out = OputStream::create(StreamData);
    out->write(static_cast<short>(1));
    out->write(static_cast<short>(0));
    out->write(payload);
    return out->save();
}

struct Dispatch {
    Dispatch() : app("app", {}, true)
    {
        adapter = app.app->createAdapter("Test", false).dynamicCast<AdapterI>();
        adapter->addServer("obj", obj.get(), false);
        adapter->addServerLocator("cat", locator.get(), false);
    }
    // Dispatches one call to the id; waits for its answer.
    Handle<ResultCollector> call(const String& oid, const String& locate = String())
    {
        Handle<CallParams> params = CallParams::create("id", oid);
        if (!locate.empty())
            params->setParam("__locate", locate);
        Handle<ResultCollector> r = new ResultCollector;
        adapter->dispatchRequest("call.Obj.Test", callArgs(pattern(16, 1)), params, r.get());
        waitFor([&] { return r->count.load() == 1; });
        return r;
    }
    RpcApp app;
    Handle<AdapterI> adapter;
    Handle<ObjServant> obj = new ObjServant;
    Handle<TestLocator> locator = new TestLocator;
};

TEST(Adapter, DispatchAnswersEachRoutingCase)
{
    Dispatch d;
    Handle<ResultCollector> r = d.call("obj@app.Test");
    EXPECT_EQ(r->rslt.load(), 0x30000);
    EXPECT_EQ(r->error()._reason, "server-error:adapter not activated");
    ASSERT_TRUE(d.adapter->activate(0));

    struct Case {
        const char* name;
        const char* oid;
        const char* locate;
        int rslt;
        const char* reason;
        const char* contextKey;
        const char* contextValue;
    };
    const Case cases[] = {
        {"own adapter", "obj@app.Test", "", 0, "", "", ""},
        {"no adapter", "obj", "", 0, "", "", ""},
        {"another adapter", "obj@app.Other", "", 0x30000, "server-error:invalid adapter", "adapterId", "app.Other"},
        {"no servant", "nobody", "", 0x60000, "server-error:object not found", "", ""},
        {"no servant, object-adapter locate", "nobody", "objectAdapter", 0x40000, "server-error:object not found", "", ""},
        {"no servant of the adapter's id", "nobody@app.Test", "objectAdapter", 0x60000, "server-error:object not found", "", ""},
        {"empty id", "", "", 0x60000, "server-error:invalid oid", "oid", ""},
        {"unreadable id", "a//b", "", 0x60000, "server-error:invalid oid", "oid", "a//b"},
        {"another cloud", "obj@$far", "", 0x60000, "server-error:object not found", "oid", "obj@$far"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle<ResultCollector> r = d.call(c.oid, c.locate);
        ASSERT_EQ(r->count.load(), 1);
        EXPECT_EQ(r->rslt.load(), c.rslt);
        if (c.rslt == 0)
            continue;
        CallError e = r->error();
        EXPECT_EQ(e._reason, c.reason);
        if (*c.contextKey) {
            EXPECT_EQ(e._context[c.contextKey], c.contextValue);
        }
    }

    // A category with a server locator: its servant, a redirect forwarded through a new agent,
    // its error (kind 4 when the locate failed), and nothing found.
    d.locator->server = d.obj.get();
    EXPECT_EQ(d.call("cat/x", "L1")->rslt.load(), 0);
    EXPECT_EQ(d.locator->lastLocate, "L1");
    d.locator->server = 0;
    d.locator->redirect = "obj@app.Test";
    size_t served = d.obj->all().size();
    EXPECT_EQ(d.call("cat/x")->rslt.load(), 0);
    EXPECT_EQ(d.obj->all().size(), served + 1) << "the forwarded call reached the servant";
    d.locator->redirect = String();
    d.locator->failure = true;
    d.locator->error = CallError("B99", 901, "object-error:gone", __FILE__, __LINE__, Handle<ErrorStack>(), nullptr);
    r = d.call("cat/x");
    EXPECT_EQ(r->rslt.load(), 0x40000);
    EXPECT_EQ(r->error().reason(), "object-error:gone");
    d.locator->failure = false;
    d.locator->error = CallError();
    r = d.call("cat/x");
    EXPECT_EQ(r->rslt.load(), 0x60000);
    EXPECT_EQ(r->error()._reason, "server-error:object not found");
}

TEST(Adapter, InProcessCallsGoThroughTheLocalAdapter)
{
    Dispatch d;
    ASSERT_TRUE(d.adapter->activate(0));
    Handle<ObjectAgent> agent = d.app.app->createAgent("obj@app.Test", true);
    ASSERT_TRUE(agent.dynamicCast<ObjectAgentI>()->_localAdapter);
    Handle<IputStream> in;
    CallError error;
    Handle<OputStream> out = OputStream::create(StreamData);
    out->write(static_cast<short>(1));
    out->write(static_cast<short>(0));
    out->write(pattern(100, 4));
    ASSERT_EQ(agent->ex_sync("call.Obj.Test", out, in, Handle<CallParams>(), error, Handle<LogContext>()), 0)
        << error._reason.c_str();
    Stream echoed;
    in->read(echoed);
    EXPECT_EQ(echoed, pattern(100, 4));
    EXPECT_EQ(d.app.conns->outCount(), 0u) << "no connection for an in-process call";
    // The in-process magic: 16 bytes from the adapter manager.
    ASSERT_EQ(d.obj->all().back().size(), 16);

    // Without an adapter in the id only a famous identity is served in process.
    EXPECT_FALSE(d.app.adapters->getLocalAdapter(ObjectId{{"obj", {}}, "", "", {}}));
    d.adapter->addServer("obj", d.obj.get(), true);
    EXPECT_EQ(d.app.adapters->getLocalAdapter(ObjectId{{"obj", {}}, "", "", {}}).get(), d.adapter.get());
    d.adapter->localOptimize(false);
    EXPECT_FALSE(d.app.adapters->getLocalAdapter(ObjectId{{"obj", {}}, "app.Test", "", {}}));
}

TEST(Adapter, RegistrationRules)
{
    Dispatch d;
    for (const char* bad : {"", "a/b", "a@b", "a:b", "a;b", "a[b", "a]b"})
        EXPECT_FALSE(d.adapter->addServer(bad, d.obj.get(), false)) << bad;
    EXPECT_TRUE(d.adapter->addServer("ok", d.obj.get(), true));
    EXPECT_TRUE(d.adapter->checkServer("ok", true, false));
    // Not active, then inside the service delay, then served.
    EXPECT_FALSE(d.adapter->checkServer("ok", true, true));
    {
        FakeTicks ticks;
        ASSERT_TRUE(d.adapter->activate(5000));
        EXPECT_FALSE(d.adapter->checkServer("ok", true, true));
        ticks.clock.advanceMs(5000);
        EXPECT_TRUE(d.adapter->checkServer("ok", true, true));
        d.app.app->setOutOfService(true);
        EXPECT_FALSE(d.adapter->checkServer("ok", true, true));
        d.app.app->setOutOfService(false);
    }
    Handle<Adapter> client = d.app.app->createClientAdapter();
    ASSERT_TRUE(client);
    EXPECT_TRUE(client->addServer("x", d.obj.get(), true));
    EXPECT_FALSE(client->checkServer("x", true, false)) << "the client adapter has no famous identities";
    EXPECT_EQ(client->getObjectId("x", String()), "");
    EXPECT_EQ(d.adapter->getObjectId("x", String()), "x@app.Test");
    // The same name twice: the second fails to activate.
    Handle<Adapter> twin = d.app.app->createAdapter("Test", false);
    EXPECT_FALSE(twin->activate(0));
    d.app.adapters->shutdown();
    EXPECT_FALSE(d.app.app->createAdapter("Late", false));
    EXPECT_FALSE(d.app.app->createClientAdapter());
}

// A listener stand-in whose close reason is set by the test.
class ClosedListener : public NetSender {
public:
    explicit ClosedListener(const String& reason) : _reason(reason) {}
    void close() override {}
    bool isSendReady() override { return false; }
    bool isClosed() override { return true; }
    String getParam(const String& key) override { return key == "closeReason" ? _reason : String(); }
    String protocol() override { return "tcpp"; }
    int getSocket() override { return -1; }
    bool getLocal(String&, int&) override { return false; }
    String _reason;
};

TEST(AdapterEndpoint, ChoosesPortsAndRecoversItsListener)
{
    Dispatch d;
    ASSERT_TRUE(d.adapter->activate(0));
    Endpoint any = listenOn(d.adapter, "tcp -h 127.0.0.1");
    ASSERT_EQ(any.protocol, "tcp");
    EXPECT_GE(any.port, 10000);
    EXPECT_LE(any.port, 20000);

    // A range whose first port is taken: the sweep goes on to the next. Both outside the
    // ephemeral range, where an outgoing connection of a parallel test could take the second.
    int taken = -1, p = 0;
    for (int attempt = 0; attempt < 20 && taken < 0; ++attempt) {
        p = wexo::test::freeLoopbackPort();
        int next = occupy(p + 1);
        if (next < 0)
            continue;
        close(next);
        taken = occupy(p);
    }
    ASSERT_GE(taken, 0);
    Endpoint swept = listenOn(d.adapter, "tcp -h 127.0.0.1 -p " + String(p) + ".." + String(p + 1));
    EXPECT_EQ(swept.port, p + 1);
    close(taken);
    // A one-port range listens on that port.
    Endpoint one = endpointOf("tcp -h 127.0.0.1");
    one.options["pmin"] = String(p);
    one.options["pmax"] = String(p);
    Handle<AdapterEndpointI> single = new AdapterEndpointI(d.adapter, one);
    Endpoint got;
    ASSERT_TRUE(single->getEndpoint(got));
    EXPECT_EQ(got.port, p);
    single->close();

    // "pt": a datagram listener and a stream listener on one port.
    Handle<AdapterEndpointI> pair;
    Endpoint udp = listenOn(d.adapter, "udp -h 127.0.0.1 -pt", &pair);
    ASSERT_EQ(udp.protocol, "udp");
    ASSERT_TRUE(pair->_tcpListener);
    String host;
    int tcpPort = 0;
    ASSERT_TRUE(pair->_tcpListener->getLocal(host, tcpPort));
    EXPECT_EQ(tcpPort, udp.port);

    // A listener closed with an "agent-error" reason listens again on its port; any other
    // reason lets the next listen choose a new one.
    Handle<AdapterEndpointI> e;
    Endpoint first = listenOn(d.adapter, "tcp -h 127.0.0.1", &e);
    e->_listener->close();
    e->_listener = new ClosedListener("agent-error:peer gone");
    e->onConnClose();
    EXPECT_FALSE(e->getEndpoint(got));
    ASSERT_TRUE(e->checkListen());
    ASSERT_TRUE(e->getEndpoint(got));
    EXPECT_EQ(got.port, first.port);
    e->_listener->close();
    e->_listener = new ClosedListener("reset");
    e->onConnClose();
    EXPECT_EQ(e->_lastPort, 0);
    d.adapter->deactivate();
    std::vector<Endpoint> none;
    d.adapter->getEndpoints(none);
    EXPECT_TRUE(none.empty());
}

TEST(AdapterEndpoint, BlackListedPeerIsRefusedForFiveMinutes)
{
    Dispatch d;
    ASSERT_TRUE(d.adapter->activate(0));
    String text = encodeEndpoint(listenOn(d.adapter, "tcp -h 127.0.0.1"), String());
    // Each call from a new application, so that each opens a new connection.
    auto call = [&] {
        RpcApp client("client");
        Handle<ObjectAgent> agent = client.app->createAgent("obj:" + text, false);
        Handle<IputStream> in;
        CallError error;
        Handle<OputStream> out = OputStream::create(StreamData);
        out->write(static_cast<short>(1));
        out->write(static_cast<short>(0));
        out->write(pattern(4, 1));
        return agent->ex_sync("call.Obj.Test", out, in, Handle<CallParams>(), error, Handle<LogContext>());
    };
    ASSERT_EQ(call(), 0);
    d.adapter->AddIpToBlackList("127.0.0.1");
    EXPECT_NE(call(), 0) << "refused while listed";

    FakeTicks ticks;
    d.adapter->AddIpToBlackList("10.0.0.9", "domain");
    ticks.clock.advanceMs(299999);
    EXPECT_TRUE(d.adapter->IsInBlackList("10.0.0.9"));
    ticks.clock.advanceMs(1);
    EXPECT_FALSE(d.adapter->IsInBlackList("10.0.0.9"));
    EXPECT_EQ(d.adapter->_blackList.count("10.0.0.9"), 0u) << "the stale entry is dropped";
}

} // namespace
