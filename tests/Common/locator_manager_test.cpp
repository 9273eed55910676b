// wexo:sanitize
// Locating through the locator service end to end on 127.0.0.1: a server application whose
// adapter "Test" listens through an adapter endpoint and also serves "Locator"; a client whose
// "Locators" names it calls "obj@server.Test" (sync and async), reads the locate reply's log
// context and the last call's reply parameters, and sees its call magics count up. Then 200
// calls to an adapter the locator does not know share one locate, and the locate throttle.
#include <gtest/gtest.h>

#include "Common/CommonAgent.h"
#include "tests/Common/CommonI/adapter_test_util.h"

namespace {

using namespace rpctest;

// Members are built in declaration order and destroyed in reverse, so the client application goes
// away before the server it talks to. The constructor body relies on the servants already
// existing, since their initialisers run before it.
struct LocatedPair {
    LocatedPair() : server("server")
    {
        adapter = server.app->createAdapter("Test", false).dynamicCast<AdapterI>();
        adapter->addServer("obj", obj.get(), true);
        adapter->addServer("Locator", locator.get(), true);
        adapter->activate(0);
        // The address text names no port, so the usable endpoint is known once listening has
        // begun. The locator's table and the client's configuration are both built from this text
        // and have to come after it.
        endpoint = encodeEndpoint(listenOn(adapter, "tcp -h 127.0.0.1"), String());
        // Both names map to the same endpoint because one adapter serves the object and the
        // locator. Without the "Locator" entry the client's locate of the locator itself would
        // find nothing.
        locator->table["server.Test"] = {endpoint};
        locator->table["Locator"] = {endpoint};
        // The "global." keys are read back by the application without that prefix, as the first
        // test does with "Locators". The value pairs the locator's id with a direct endpoint, so
        // reaching it needs no earlier locate.
        client.reset(new RpcApp("client", {{"global.Locators", "Locator:" + endpoint},
                                           {"global.LocateManager.ReadPassword", "pw"},
                                           {"global.LocateManager.Identity", "me"}}));
    }
    RpcApp server;
    std::unique_ptr<RpcApp> client;
    Handle<AdapterI> adapter;
    Handle<ObjServant> obj = new ObjServant;
    Handle<LocatorServant> locator = new LocatorServant;
    String endpoint;
};

// Builds a fresh argument stream for each call: the shorts 1 and 0, then the payload. The order is
// part of the format, and the payload is what the servant sends back.
Handle<OputStream> payloadArgs(const Stream& payload)
{
    Handle<OputStream> out = OputStream::create(StreamData);
    out->write(static_cast<short>(1));
    out->write(static_cast<short>(0));
    out->write(payload);
    return out;
}

// Decodes a locateAdapter answer on the delivering thread, keeping the request's log context.
class LocateAdapterResult : public AgentAsync {
public:
    // Runs on the thread that delivers the reply while the test thread polls done. A failed locate
    // arrives as an exception from locateAdapter_end; its reason is kept so that the test can
    // print it.
    void cmdResult(int rslt, const Handle<IputStream>& in, const Handle<Shared>&) override
    {
        Handle<AgentCallI> call = AgentCallI::current();
        try {
            result = LocatorAgent::locateAdapter_end(rslt, in, endpoints, mainCount);
        } catch (const Exception& e) {
            reason = e.reason();
        }
        // The context is copied after decoding, so that it holds the "rpc_out." fields as well as
        // the "rpc_in." ones. With no current call it stays empty.
        if (call)
            context = call->_logContext->fields();
        // Set last: the other members are plain fields, and this atomic store is what makes them
        // readable by the thread that sees done as true.
        done = true;
    }
    std::atomic<bool> done{false};
    bool result = false;
    StrVec endpoints;
    // Starts at -1 so that a count which was not decoded differs from the expected 1.
    int mainCount = -1;
    String reason;
    StrStrMap context;
};

TEST(Locator, CallsReachAnAdapterFoundThroughTheLocator)
{
    LocatedPair p;
    // These checks come before the first call, so a broken listen or configuration shows up here
    // and not as a failed locate later.
    ASSERT_GT(p.endpoint.size(), 0);
    ASSERT_EQ(p.client->locate->_locatorsText, "Locator:" + p.endpoint) << p.client->app->getAppConfig("Locators").c_str();
    ASSERT_TRUE(p.client->locate->_locator);
    Handle<ObjectAgent> agent = p.client->app->createAgent("obj@server.Test", true);
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent.get(), p.client->app->createAgent("obj@server.Test", true).get()) << "cached agent";

    // Sync, three times: each call's magic is the prefix and a counter, one higher once located.
    for (int i = 0; i < 3; ++i) {
        Handle<IputStream> in;
        CallError error;
        ASSERT_EQ(agent->ex_sync("call.Obj.Test", payloadArgs(pattern(64, i)), in, Handle<CallParams>(), error,
                                 Handle<LogContext>()),
                  0)
            << error._reason.c_str();
        Stream echoed;
        in->read(echoed);
        EXPECT_EQ(echoed, pattern(64, i));
        // The payload has to be read before processFinal takes what follows it in the reply. The
        // reply parameters are then fetched within the same round, before the next call replaces
        // them.
        ObjectAgent::processFinal(in);
        Handle<CallParams> last = ObjectAgent::getLastParams();
        ASSERT_TRUE(last);
        EXPECT_EQ(last->getParam("served-by"), "obj");
    }
    std::vector<Stream> magics = p.obj->all();
    ASSERT_EQ(magics.size(), 3u);
    for (size_t i = 0; i < magics.size(); ++i) {
        ASSERT_EQ(magics[i].size(), 16);
        if (i == 0)
            continue;
        // A magic is 16 bytes: 12 that stay equal between calls, then a four-byte counter with the
        // highest byte first. Bytes 00 00 01 02 give 258. The cast to uint8_t keeps bytes from
        // 0x80 up from being sign-extended.
        std::string a = calltest::bytesOf(magics[i - 1]), b = calltest::bytesOf(magics[i]);
        EXPECT_EQ(a.substr(0, 12), b.substr(0, 12));
        auto counter = [](const std::string& s) {
            return (uint32_t(uint8_t(s[12])) << 24) | (uint32_t(uint8_t(s[13])) << 16) |
                   (uint32_t(uint8_t(s[14])) << 8) | uint32_t(uint8_t(s[15]));
        };
        // The first call's locate requests took the numbers between the first two calls.
        if (i == 1)
            EXPECT_GT(counter(b), counter(a));
        else
            EXPECT_EQ(counter(b), counter(a) + 1);
    }
    // One locate of the locator itself (through its direct endpoints) and one of the adapter
    // served every call; they carried the locate identity and password.
    EXPECT_EQ(p.locator->count("Locator"), 1);
    EXPECT_EQ(p.locator->count("server.Test"), 1);
    // Two recorded requests match the two counts above. Index 1 is the second of them, the locate
    // of the adapter.
    ASSERT_EQ(p.locator->params.size(), 2u);
    EXPECT_EQ(p.locator->params[1]->getParam("LocateIdentity"), "me");
    EXPECT_EQ(p.locator->params[1]->getParam("LocatePassword"), "pw");

    // Async.
    Handle<AsyncResult> async = new AsyncResult;
    agent->ex_async(async.get(), "call.Obj.Test", payloadArgs(pattern(10, 9)), Handle<CallParams>(), Handle<Shared>(),
                    Handle<LogContext>());
    // The reply comes on another thread, so the test waits for the callback count to reach 1
    // before it reads the result code.
    ASSERT_TRUE(waitFor([&] { return async->count.load() == 1; }));
    EXPECT_EQ(async->rslt.load(), 0);

    // The locator proxy itself: outputs and the "rpc_in."/"rpc_out." log context.
    LocatorAgent proxy(p.client->app->createAgent("Locator:" + p.endpoint, true));
    Handle<LocateAdapterResult> r = new LocateAdapterResult;
    proxy.locateAdapter_begin(r.get(), "server.Test");
    ASSERT_TRUE(waitFor([&] { return r->done.load(); }));
    EXPECT_TRUE(r->result) << r->reason.c_str();
    ASSERT_EQ(r->endpoints.size(), 1u);
    EXPECT_EQ(r->endpoints[0], p.endpoint);
    EXPECT_EQ(r->mainCount, 1);
    EXPECT_EQ(r->context["rpc_in.aid"], "server.Test");
    EXPECT_EQ(r->context["rpc_out.mainCount"], "1");
    // Checks for the key with count, because operator[] would insert a missing one; the value
    // itself is not compared.
    EXPECT_TRUE(r->context.count("rpc_out.eps"));
}

TEST(Locator, ManyCallsToAnUnknownAdapterShareOneLocateAndFailWithItsReason)
{
    LocatedPair p;
    // "server.Nope" is absent from the locator's table, so the locate is answered with an error.
    // Creating the agent does not yet need the adapter to exist.
    Handle<ObjectAgent> agent = p.client->app->createAgent("obj@server.Nope", true);
    std::vector<Handle<AsyncResult>> results;
    for (int i = 0; i < 200; ++i) {
        // The handles stay in the vector so that each result can be checked by itself once all
        // calls have ended.
        results.push_back(new AsyncResult);
        agent->ex_async(results.back().get(), "call.Obj.Test", payloadArgs(pattern(8, i)), Handle<CallParams>(),
                        Handle<Shared>(), Handle<LogContext>());
    }
    ASSERT_TRUE(waitFor([&] {
        for (auto& r : results)
            if (r->count.load() == 0)
                return false;
        return true;
    }));
    for (auto& r : results) {
        // All 200 results must carry the same code and the same text, which holds the adapter's
        // name followed by the locator's own reason. The count of one below then shows that no
        // call started a second locate.
        EXPECT_EQ(r->rslt.load(), 0x60000);
        EXPECT_EQ(r->reason(), "locate-error:server.Nope:adapter-error:not found");
    }
    EXPECT_EQ(p.locator->count("server.Nope"), 1);
}

// Names "cat/..." ids after an adapter that is itself an endpoint list.
class ObjectLocatorServant : public ObjectServer {
public:
    // Returns false for a command it does not handle. The id and the flag must be read in the
    // order sent, and the answer is written as a success flag followed by the adapter text.
    bool __ex(const Handle<ServerCall>& call, const String& cmd, const Handle<IputStream>& in) override
    {
        if (cmd != "locateObject.ObjectLocator.Common")
            return false;
        String oid;
        bool next = false;
        in->read(oid);
        in->read(next);
        asked = oid;
        Handle<OputStream> out = OputStream::create(StreamData);
        out->write(true);
        out->write(adapterId);
        call->cmdResult(0, out);
        return true;
    }
    String adapterId;
    String asked;
};

class CategoryServants : public ServerLocator {
public:
    // Answers at once, within the call, with the same servant whatever id is asked for.
    void locateServer(const String&, const ObjectId&, const Handle<ServerLocateResult>& result) override
    {
        result->locateServer_end(server, String(), false, CallError());
    }
    Handle<ObjectServer> server;
};

TEST(Locator, CategoryWithItsOwnObjectLocator)
{
    LocatedPair p;
    Handle<ObjectLocatorServant> objectLocator = new ObjectLocatorServant;
    objectLocator->adapterId = p.endpoint;
    p.adapter->addServer("ObjLocator", objectLocator.get(), false);
    Handle<CategoryServants> servants = new CategoryServants;
    servants->server = p.obj.get();
    p.adapter->addServerLocator("cat", servants.get(), false);
    // The last part of the key is the category, the text before the slash in "cat/obj". It is set
    // after the client has started but before the agent that needs it is created.
    p.client->app->setConfig("global.Locators.cat", "ObjLocator:" + p.endpoint);

    // The id names no adapter, so the client must ask the category's object locator where the
    // object lives.
    Handle<ObjectAgent> agent = p.client->app->createAgent("cat/obj", true);
    Handle<IputStream> in;
    CallError error;
    ASSERT_EQ(agent->ex_sync("call.Obj.Test", payloadArgs(pattern(5, 5)), in, Handle<CallParams>(), error,
                             Handle<LogContext>()),
              0)
        << error._reason.c_str();
    EXPECT_EQ(objectLocator->asked, "cat/obj");
    EXPECT_EQ(p.locator->count("server.Test"), 0) << "the answer's endpoints are used without an adapter locate";
    // The answer for this one object id is kept in the client's cache.
    EXPECT_EQ(p.client->locate->_objectAdapters.size(), 1u);
}

TEST(Locator, ThrottleSpacesLocatesNineSecondsApartWithThreeForced)
{
    // Replaces the tick clock for the scope of the test, so time moves by the advanceMs steps and
    // no real waiting is needed.
    FakeTicks ticks;
    LocateThrottle t;
    EXPECT_TRUE(t.mayStart(false));
    // The test records the start time by hand. At 8999 ms an ordinary locate is refused and three
    // forced ones pass; one more millisecond makes 9000, and an ordinary locate passes again
    // although the forced ones are used up.
    t._lastLocateTicks = getCurTicks();
    ticks.clock.advanceMs(8999);
    EXPECT_FALSE(t.mayStart(false));
    EXPECT_TRUE(t.mayStart(true));
    EXPECT_TRUE(t.mayStart(true));
    EXPECT_TRUE(t.mayStart(true));
    EXPECT_FALSE(t.mayStart(true)) << "a fourth forced locate";
    ticks.clock.advanceMs(1);
    EXPECT_TRUE(t.mayStart(false));
}

} // namespace
