// wexo:sanitize
// The adapters' configuration pass: clamped connection settings, endpoints from their settings
// ("${key}" hosts, listen routers, "svarc;" by default), rebuilds only on a changed text or, with
// "-mdflt", changed default maps, an undecodable text logged once, and the domain policy, loaded
// and applied to real requests (405 as kind 7, the peer black-listed, the connection closed).
#include <gtest/gtest.h>

#include "tests/Common/CommonI/adapter_test_util.h"

namespace {

using namespace rpctest;

struct ConfigApp {
    ConfigApp() : app("app", {}, true) { adapter = app.app->createAdapter("Test", false).dynamicCast<AdapterI>(); }
    void set(const String& key, const String& value) { app.app->setConfig("global." + key, value); }
    std::string stat(const String& key) { return app.app->getStatistic(key).c_str(); }
    std::vector<Handle<AdapterEndpointI>> endpoints()
    {
        RecLock l(adapter.get());
        return adapter->_endpoints;
    }
    std::vector<std::string> hosts()
    {
        std::vector<std::string> out;
        for (const Handle<AdapterEndpointI>& e : endpoints())
            out.push_back(e->_endpoint.host.c_str());
        return out;
    }
    RpcApp app;
    Handle<AdapterI> adapter;
};

TEST(AdapterConfig, ConnectionSettingsAreClamped)
{
    ConfigApp c;
    struct Row {
        const char* key;
        const char* value; // nullptr: not set
        int expected;
    };
    const Row rows[] = {
        {"IdleTimeout", nullptr, -1}, {"IdleTimeout", "0", 15},      {"IdleTimeout", "14", 15},
        {"IdleTimeout", "15", 15},    {"IdleTimeout", "86401", 86400}, {"IdleTimeout", "-1", -1},
        {"IdleTimeout", "-5", 15},    {"SendBufBytes", nullptr, 0},  {"SendBufBytes", "1", 4096},
        {"SendBufBytes", "4096", 4096}, {"SendBufBytes", "2000000", 1048576}, {"SendBufBytes", "0", 0},
        {"SendBufBytes", "-3", 4096}, {"RecvBufBytes", "-3", 4096},  {"RecvBufBytes", "2000000", 1048576},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.key) + "=" + (r.value ? r.value : "(none)"));
        if (r.value)
            c.set(String("Test.") + r.key, r.value);
        c.adapter->updateConfigs();
        String key(r.key);
        int got = key == "IdleTimeout"    ? c.adapter->_idleTimeout.load()
                  : key == "SendBufBytes" ? c.adapter->_sendBufBytes.load()
                                          : c.adapter->_recvBufBytes.load();
        EXPECT_EQ(got, r.expected);
        EXPECT_EQ(c.stat("Test." + key), std::to_string(r.expected));
    }
}

TEST(AdapterConfig, EndpointsFromTheirSettings)
{
    ConfigApp c;
    ASSERT_TRUE(c.adapter->activate(0));
    // Nothing configured: "svarc;" over the listen routers, and there are none.
    c.adapter->updateConfigs();
    EXPECT_TRUE(c.endpoints().empty());
    EXPECT_TRUE(c.adapter->_lastEndpoints == "svarc;");
    EXPECT_TRUE(c.adapter->_routerListening);
    // Listen routers given: one router endpoint per router host.
    c.set("DefaultListenRouters", "10.0.0.1,10.0.0.2");
    c.adapter->updateConfigs();
    EXPECT_EQ(c.hosts(), (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
    // "${key}" hosts: two hosts give two endpoints, each listening.
    c.set("Srv.Hosts", "127.0.0.1,127.0.0.2");
    c.set("Test.Endpoints", "tcp -h ${Srv};");
    c.adapter->updateConfigs();
    EXPECT_EQ(c.hosts(), (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
    std::vector<Endpoint> listening;
    c.adapter->getEndpoints(listening);
    EXPECT_EQ(listening.size(), 2u);
    String published;
    ASSERT_TRUE(c.app.app->getStatistic("Test.Endpoints", published));
    EXPECT_NE(published.find("127.0.0.2", 0), -1) << published.c_str();
    // The same text again reopens nothing, even when the routers change (no router endpoint).
    std::vector<Handle<AdapterEndpointI>> before = c.endpoints();
    c.set("DefaultListenRouters", "10.0.0.3");
    c.adapter->updateConfigs();
    EXPECT_TRUE(c.endpoints() == before);
    // A missing "${key}.Hosts" gives one endpoint with an empty host (any address).
    c.set("Test.Endpoints", "tcp -h ${Nothing};");
    c.adapter->updateConfigs();
    ASSERT_EQ(c.hosts().size(), 1u);
    EXPECT_NE(c.hosts()[0].find_first_of("0:"), std::string::npos);
    // The replica key wins over the adapter's own.
    String replica = c.app.app->getReplicaName("Test.ReplicaEndpoints", -1, -1, -1);
    ASSERT_FALSE(replica.empty());
    c.set(replica, "tcp -h 127.0.0.1;");
    c.adapter->updateConfigs();
    EXPECT_EQ(c.hosts(), (std::vector<std::string>{"127.0.0.1"}));
}

TEST(AdapterConfig, DefaultMapsRebuildOnlyMdfltEndpoints)
{
    for (bool mdflt : {false, true}) {
        SCOPED_TRACE(mdflt);
        ConfigApp c;
        ASSERT_TRUE(c.adapter->activate(0));
        c.set("Test.Endpoints", mdflt ? "tcp -h 127.0.0.1 -mdflt;" : "tcp -h 127.0.0.1;");
        c.app.adapters->updateConfigs();
        std::vector<Handle<AdapterEndpointI>> before = c.endpoints();
        ASSERT_EQ(before.size(), 1u);
        c.set("DefaultEndpointMaps", "-m 127.0.0.1:192.0.2.7");
        c.app.adapters->updateConfigs();
        EXPECT_EQ(c.stat("DefaultEndpointMaps"), "-m 127.0.0.1:192.0.2.7");
        std::vector<Handle<AdapterEndpointI>> after = c.endpoints();
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0] != before[0], mdflt);
    }
}

TEST(AdapterConfig, UndecodableEndpointsAreLoggedOnceAndTheOldOnesStay)
{
    ConfigApp c;
    ASSERT_TRUE(c.adapter->activate(0));
    c.set("Test.Endpoints", "tcp -h 127.0.0.1;");
    c.adapter->updateConfigs();
    std::vector<Handle<AdapterEndpointI>> before = c.endpoints();
    ASSERT_EQ(before.size(), 1u);
    nettest::LogCapture log;
    c.set("Test.Endpoints", "nonsense -p x;");
    for (int i = 0; i < 3; ++i)
        c.adapter->updateConfigs();
    EXPECT_EQ(log.count("content:AdapterI::checkEndpoints endpoints error:"), 1) << log.dump();
    EXPECT_TRUE(c.endpoints() == before);
}

TEST(AdapterConfig, DomainPolicyLoads)
{
    struct Row {
        const char* control; // nullptr: not set
        const char* domains;
        bool passMode;
        size_t count;
    };
    const Row rows[] = {
        {nullptr, "a.example b.example", true, 0},
        {"ban", "a.example;b.example", false, 2},
        {"pass", " a.example\tb.example\r\n;c.example ", true, 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.control ? r.control : "(none)");
        ConfigApp c;
        if (r.control)
            c.set("Test.DomainControl", r.control);
        c.set("Test.Domains", r.domains);
        c.adapter->loadDomain();
        bool pass = false;
        std::set<String> domains;
        c.adapter->getDomainContrl(pass, domains);
        EXPECT_EQ(pass, r.passMode);
        EXPECT_EQ(domains.size(), r.count);
        if (!r.control)
            continue;
        EXPECT_EQ(c.stat("Test.DomainControl"), r.passMode ? "pass" : "ban");
        EXPECT_EQ(c.stat("Test.Domains"), std::to_string(r.count));
    }
    // From "ban" to any other control without domains: nothing is refused, the black list empties.
    ConfigApp c;
    c.set("Test.DomainControl", "ban");
    c.set("Test.Domains", "a.example");
    c.adapter->loadDomain();
    c.adapter->AddIpToBlackList("10.0.0.9");
    c.set("Test.DomainControl", "anything");
    c.set("Test.Domains", "");
    c.adapter->loadDomain();
    bool pass = false;
    std::set<String> domains;
    c.adapter->getDomainContrl(pass, domains);
    EXPECT_TRUE(pass && domains.empty());
    EXPECT_FALSE(c.adapter->IsInBlackList("10.0.0.9"));
    EXPECT_EQ(c.stat("Test.BlackListIps"), "0");
}

// Requests over a real connection: a refused one is answered 405 as kind 7, its peer is
// black-listed and the connection closes.
TEST(AdapterConfig, DomainPolicyAppliedToRequests)
{
    struct Row {
        const char* control;
        const char* requestDomain;
        bool accepted;
    };
    const Row rows[] = {
        {"ban", "a.example", true},  {"ban", "c.example", false}, {"ban", "", false},
        {"pass", "a.example", false}, {"pass", "", true},         {"pass", "c.example", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.control) + " " + r.requestDomain);
        ConfigApp c;
        Handle<ObjServant> obj = new ObjServant;
        c.adapter->addServer("obj", obj.get(), false);
        ASSERT_TRUE(c.adapter->activate(0));
        c.set("Test.DomainControl", r.control);
        c.set("Test.Domains", "a.example b.example");
        c.adapter->loadDomain();
        String text = encodeEndpoint(listenOn(c.adapter, "tcp -h 127.0.0.1"), String());
        RpcApp client("client");
        Handle<ObjectAgent> agent = client.app->createAgent("obj:" + text, false);
        Handle<OputStream> out = OputStream::create(StreamData);
        out->write(static_cast<short>(1));
        out->write(static_cast<short>(0));
        out->write(pattern(4, 1));
        Handle<CallParams> params = CallParams::create("domain", r.requestDomain);
        Handle<AsyncResult> result = new AsyncResult;
        agent->ex_async(result.get(), "call.Obj.Test", out, params, Handle<Shared>(), Handle<LogContext>());
        ASSERT_TRUE(waitFor([&] { return result->count.load() == 1; }));
        if (r.accepted) {
            EXPECT_EQ(result->rslt.load(), 0);
            EXPECT_FALSE(c.adapter->IsInBlackList("127.0.0.1"));
            continue;
        }
        EXPECT_EQ(result->rslt.load() >> 16, 7);
        CallError error;
        EXPECT_TRUE(ObjectAgent::processException(result->rslt.load(), result->reply, error));
        EXPECT_NE(error.errorCode().find("405", 0), -1) << error.errorCode().c_str();
        EXPECT_TRUE(error._reason == "domain-blocked-error") << error._reason.c_str();
        EXPECT_TRUE(error._context["domain"] == r.requestDomain);
        EXPECT_TRUE(obj->all().empty());
        EXPECT_TRUE(c.adapter->IsInBlackList("127.0.0.1"));
        // The server's side of the connection goes.
        EXPECT_TRUE(waitFor([&] { return c.app.conns->inCount() == 0; }));
    }
}

} // namespace
