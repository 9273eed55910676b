// wexo:sanitize
// The router service proxy and the ArcChannel skeleton against an independent Python writer of
// the operations' tables (tests/Common/router_rpc_model.py): every request body, replies of
// every operation, the skeleton's arguments and answers, and the "accessAuth" digest. Also the
// version choice, the blocking resolve's retries, and the value codecs at their edges.
#include <gtest/gtest.h>

#include <sstream>

#include "Common/Constants.h"
#include "Common/RouterAgent.h"
#include "tests/Common/CommonI/adapter_test_util.h"
#include "tests/Common/proxy_test_util.h"
#include "tests/support/test_support.h"

namespace {

using namespace Common;
using proxytest::Caller;
using proxytest::ScriptedAgent;

// Lines "name number hex" of one mode of the model.
std::vector<std::tuple<std::string, int, std::string>> model(const std::string& mode)
{
    const std::string script = wexo::test::sourceDir() + "/tests/Common/router_rpc_model.py";
    auto r = wexo::test::runOracle("/usr/bin/python3 " + wexo::test::shellQuote(script) + " " + mode);
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::tuple<std::string, int, std::string>> lines;
    std::istringstream in(r.out);
    std::string name, hex;
    int number = 0;
    while (in >> name >> number >> hex)
        lines.emplace_back(name, number, hex);
    return lines;
}

std::string hexOf(const Stream& s)
{
    std::string hex = s.toHexString().c_str();
    for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return hex;
}

Stream fromHex(const std::string& hex)
{
    Stream s;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        unsigned char b = static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        s.putTail(&b, 1);
    }
    return s;
}

RouterClientAgent proxyOf(const Handle<ScriptedAgent>& agent) { return RouterClientAgent(Handle<ObjectAgent>(agent.get())); }

// Sends each operation once with the inputs the model writes.
void sendAll(const RouterClientAgent& p, const Handle<AgentAsync>& cb)
{
    p.clientLoad_begin(cb, 116.25, -39.5);
    StrVec hosts;
    p.clientResolveHosts("arc@room.example", hosts);
    p.clientConnect1_begin(cb, 11, -22, 33);
    p.clientConnect2_begin(cb, 11, -22, 33, 44, 55);
    p.clientConnect3_begin(cb, 11, -22);
    p.clientConnect4_begin(cb, 11, -22, 44, 55);
    p.clientReport_begin(Handle<AgentAsync>(), 11, -22, 0.125, 1e10, ClientQuality{7, 1LL << 40});
    p.clientPortStates_begin(cb, 9, 100, 200);
    p.clientPathQualitys_begin(cb, 3, 70001, 2);
    p.clientUploadLog_begin(cb, "line 1\nline 2");
    p.clientChannelBind_begin(cb, 1, 2, 3, 4, 5, 6, 7, 8, 9, -10);
}

TEST(RouterAgent, RequestBodiesEqualTheModel)
{
    Handle<ScriptedAgent> agent = new ScriptedAgent;
    Handle<Caller> caller = new Caller;
    sendAll(proxyOf(agent), caller.get());
    auto lines = model("requests");
    ASSERT_EQ(lines.size(), 11u);
    ASSERT_EQ(agent->requests.size(), 11u);
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(std::get<0>(lines[i]));
        EXPECT_EQ(hexOf(agent->requests[i]), std::get<2>(lines[i]));
    }
    // Inputs in the log context: doubles in their short text form, the quality left out.
    EXPECT_EQ(agent->contexts[0], (StrStrMap{{"rpc_in.longitude", "116.25"}, {"rpc_in.latitude", "-39.5"}}));
    EXPECT_EQ(agent->contexts[1].at("rpc_in.domain"), "arc@room.example");
    EXPECT_EQ(agent->contexts[6], (StrStrMap{{"rpc_in.clientId", "11"},
                                             {"rpc_in.clientMagic", "-22"},
                                             {"rpc_in.longitude", "0.125"},
                                             {"rpc_in.latitude", "10000000000"}}));
    EXPECT_EQ(agent->contexts[10].size(), 10u);
    EXPECT_EQ(agent->contexts[10].at("rpc_in.refToClientId"), "-10");
}

// The version sent for a stored list; a negative one fails at the caller with nothing sent.
TEST(RouterAgent, VersionChoice)
{
    struct Case {
        const char* name;
        std::vector<short> list; // empty: no list stored
        bool stored;
        int loadVersion;    // -1: nothing sent
        int connectVersion; // -1: nothing sent
    };
    const Case cases[] = {
        {"no list", {}, false, 1, 0},
        {"list [0]", {0}, true, 0, 0},
        {"exhausted (4095)", {4095}, true, 1, 0},
        {"negative", {-1}, true, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle<ScriptedAgent> agent = new ScriptedAgent;
        if (c.stored) {
            agent->lists["clientLoad.RouterClient.Common"] = new VerListI(c.list);
            agent->lists["clientConnect1.RouterClient.Common"] = new VerListI(c.list);
        }
        Handle<Caller> load = new Caller, connect = new Caller;
        proxyOf(agent).clientLoad_begin(load.get(), 1, 2);
        proxyOf(agent).clientConnect1_begin(connect.get(), 1, 2, 3);
        std::vector<int> sent;
        for (const Stream& r : agent->requests) {
            Handle<IputStream> in = IputStream::create(r);
            short count = 0, version = 0;
            in->read(count);
            in->read(version);
            sent.push_back(version);
        }
        std::vector<int> want;
        for (int v : {c.loadVersion, c.connectVersion})
            if (v >= 0)
                want.push_back(v);
        EXPECT_EQ(sent, want);
        if (c.loadVersion < 0) {
            EXPECT_EQ(load->rslt, 0x60000);
            IntStrMap routers;
            String group = "kept";
            EXPECT_FALSE(RouterClientAgent::clientLoad_end(load->rslt, load->reply, routers, group));
            EXPECT_EQ(group, "kept");
            EXPECT_EQ(ObjectAgent::getLastReason(false), "agent-error:vers error");
        }
    }
}

TEST(RouterAgent, ResolveHostsRetriesTwiceThenFails)
{
    Handle<OputStream> ok = OputStream::create(StreamData);
    ok->write(true);
    __write_StrVec(ok, {"127.0.0.5"});
    ok->write(String());
    const ScriptedAgent::Answer again{0x10000, {0}, Stream()};
    struct Case {
        const char* name;
        std::vector<ScriptedAgent::Answer> answers;
        size_t requests;
        bool result;
        const char* reason;
    };
    const Case cases[] = {
        {"two version answers, then the reply", {again, again, {0, {}, ok->save()}}, 3, true, ""},
        {"three version answers", {again, again, again}, 3, false, "agent-error:vers error"},
        {"no connection", {}, 1, false, "agent-error:no answer"},
        {"reply of version 1", {{1, {}, ok->save()}}, 1, false, "agent-error:vers error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle<ScriptedAgent> agent = new ScriptedAgent;
        agent->answers.assign(c.answers.begin(), c.answers.end());
        StrVec hosts;
        EXPECT_EQ(proxyOf(agent).clientResolveHosts("arc@x", hosts), c.result);
        EXPECT_EQ(agent->requests.size(), c.requests);
        EXPECT_EQ(ObjectAgent::getLastReason(false), c.reason);
        if (c.result) {
            EXPECT_EQ(hosts, StrVec{"127.0.0.5"});
            EXPECT_EQ(agent->syncContexts.back()->fields().count("rpc_out.hosts"), 1u);
        }
    }
    // A null proxy fails without throwing.
    StrVec hosts;
    EXPECT_FALSE(RouterClientAgent().clientResolveHosts("arc@x", hosts));
}

TEST(RouterAgent, EndReadsTheModelsReplies)
{
    for (auto& [name, rslt, hex] : model("replies")) {
        SCOPED_TRACE(name + " at " + std::to_string(rslt));
        Handle<IputStream> in = IputStream::create(fromHex(hex));
        LevelCost a, b;
        String text = "unchanged";
        int x = 0, y = 0;
        if (name == "clientLoad") {
            IntStrMap routers;
            EXPECT_TRUE(RouterClientAgent::clientLoad_end(rslt, in, routers, text));
            EXPECT_EQ(routers, (IntStrMap{{1, "udp -h 127.0.0.1 -p 9001"}, {3, "tcp -h 127.0.0.1 -p 9003"}}));
            EXPECT_EQ(text, rslt == 1 ? "group-b" : "unchanged");
        } else if (name == "clientResolveHosts") {
            continue; // blocking: read in the test above
        } else if (name == "clientConnect1") {
            EXPECT_TRUE(RouterClientAgent::clientConnect1_end(rslt, in, x));
            EXPECT_EQ(x, 70001);
        } else if (name == "clientConnect2" || name == "clientConnect4") {
            bool r = name == "clientConnect2" ? RouterClientAgent::clientConnect2_end(rslt, in, x, a, b, text)
                                              : RouterClientAgent::clientConnect4_end(rslt, in, y, x, a, b, text);
            EXPECT_TRUE(r);
            EXPECT_EQ(x, 70001);
            EXPECT_EQ(y, name == "clientConnect4" ? 7 : 0);
            EXPECT_EQ((std::vector<int>{a[0], a[1], a[2], a[3], b[0], b[1], b[2], b[3]}),
                      (std::vector<int>{1, 2, 3, 65535, 5, 6, 7, 8}));
            EXPECT_EQ(text, "udp -h 127.0.0.1 -p 9002");
        } else if (name == "clientConnect3") {
            EXPECT_TRUE(RouterClientAgent::clientConnect3_end(rslt, in, x, y));
            EXPECT_EQ(x, 7);
            EXPECT_EQ(y, 70001);
        } else if (name == "clientPortStates") {
            IntStrMap states;
            EXPECT_TRUE(RouterClientAgent::clientPortStates_end(rslt, in, states));
            EXPECT_EQ(states, (IntStrMap{{100, "open"}, {150, "bound"}}));
        } else if (name == "clientPathQualitys") {
            PathQualityVec q;
            EXPECT_TRUE(RouterClientAgent::clientPathQualitys_end(rslt, in, text, q));
            EXPECT_EQ(text, "via-3");
            ASSERT_EQ(q.size(), 2u);
            EXPECT_EQ(q[0]._pathName, "r3");
            EXPECT_EQ((std::vector<int>{q[0]._delay, q[0]._sendLoss, q[0]._recvLoss, q[1]._delay, q[1]._recvLoss}),
                      (std::vector<int>{40, 1, 2, -1, 300}));
        } else if (name == "clientUploadLog") {
            EXPECT_FALSE(RouterClientAgent::clientUploadLog_end(rslt, in));
            EXPECT_EQ(ObjectAgent::getLastReason(false), "");
        } else if (name == "clientChannelBind") {
            EXPECT_TRUE(RouterClientAgent::clientChannelBind_end(rslt, in, x, y));
            EXPECT_EQ(x, 0x1234);
            EXPECT_EQ(y, 30000);
        } else {
            ADD_FAILURE() << "unknown operation";
        }
    }
}

// Failures return false, never throw, and leave the outputs as they were.
TEST(RouterAgent, FailedRepliesLeaveOutputs)
{
    Handle<Caller> caller = new Caller;
    ObjectAgent::throwException(caller.get(), Exception("no route"), Handle<Shared>());
    int id = 5;
    LevelCost a, b;
    a._level0 = 9;
    String eps = "kept";
    EXPECT_FALSE(RouterClientAgent::clientConnect2_end(caller->rslt, caller->reply, id, a, b, eps));
    EXPECT_EQ(id, 5);
    EXPECT_EQ(a._level0, 9);
    EXPECT_EQ(eps, "kept");
    EXPECT_NE(ObjectAgent::getLastReason(false), "");

    Handle<OputStream> reply = OputStream::create(StreamData);
    reply->write(true);
    reply->write(42);
    // A version this operation does not know, and a reply cut before its trailer.
    EXPECT_FALSE(RouterClientAgent::clientConnect1_end(1, IputStream::create(reply->save()), id));
    EXPECT_EQ(id, 5);
    EXPECT_FALSE(RouterClientAgent::clientConnect3_end(0, IputStream::create(reply->save()), id, id));
    EXPECT_EQ(id, 42); // the first output was read before the cut
}

TEST(RouterAgent, ContainerCodecs)
{
    auto cost = [](Handle<OputStream>& out, int v) {
        for (int i = 0; i < 4; ++i) out->write(static_cast<short>(v + i));
    };
    // Keys differing only in the fourth field are two entries; an equal key keeps the first cost.
    Handle<OputStream> out = OputStream::create(StreamData);
    out->write(3);
    for (auto [fourth, first] : {std::pair{1, 100}, {2, 200}, {1, 150}}) {
        for (int f : {7, 8, 9}) out->write(f);
        out->write(fourth);
        cost(out, first);
    }
    ClientClientCostMap m;
    m[ClientClientCostKey{1, 1, 1, 1}] = LevelCost{};
    __read_ClientClientCostMap(IputStream::create(out->save()), m);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ((m.at(ClientClientCostKey{7, 8, 9, 1})[0]), 100);
    EXPECT_EQ((m.at(ClientClientCostKey{7, 8, 9, 2})[3]), 203);
    EXPECT_TRUE((ClientClientCostKey{-1, 9, 9, 9} < ClientClientCostKey{0, 0, 0, 0}));
    EXPECT_FALSE((ClientClientCostKey{1, 2, 3, 4} < ClientClientCostKey{1, 2, 3, 4}));

    // Counts of 0 or less give empty containers (after clearing the target).
    for (int count : {0, -5, INT32_MIN}) {
        SCOPED_TRACE(count);
        Handle<OputStream> o = OputStream::create(StreamData);
        o->write(count);
        LevelCostMap lm{{1, LevelCost{}}};
        PathQualityVec pv(2);
        __read_LevelCostMap(IputStream::create(o->save()), lm);
        __read_PathQualityVec(IputStream::create(o->save()), pv);
        EXPECT_TRUE(lm.empty());
        EXPECT_TRUE(pv.empty());
    }

    // A cut PathQuality (name and delay only) throws; the entries before it stay.
    Handle<OputStream> q = OputStream::create(StreamData);
    q->write(true);
    q->write(String("path"));
    q->write(3);
    q->write(String("a"));
    q->write(10);
    q->write(static_cast<short>(1));
    q->write(static_cast<short>(2));
    q->write(String("b"));
    q->write(20);
    PathQualityVec pv;
    String name;
    EXPECT_FALSE(RouterClientAgent::clientPathQualitys_end(0, IputStream::create(q->save()), name, pv));
    EXPECT_EQ(name, "path");
    ASSERT_EQ(pv.size(), 1u);
    EXPECT_EQ(pv[0]._pathName, "a");
    EXPECT_EQ(pv[0]._recvLoss, 2);

    // Overflow values are single bytes; the quality is int32 then int64.
    Handle<OputStream> ov = OputStream::create(StreamData);
    for (unsigned char c : {1, 2, 250, 4}) ov->write(c);
    LevelOverflow lo;
    __read(IputStream::create(ov->save()), lo);
    EXPECT_EQ(lo[2], 250);
    Handle<OputStream> cq = OputStream::create(StreamData);
    __write_ClientQuality(cq, ClientQuality{-2, -3});
    EXPECT_EQ(hexOf(cq->save()), "00fffffffefffffffffffffffd");
}

TEST(RouterAgent, AccessAuthEqualsTheModel)
{
    for (const char* secret : {"s3cret", "a much longer secret with spaces"}) {
        Handle<CallParams> params = CallParams::create();
        addAppAuth(params, "key-1", secret);
        EXPECT_EQ(params->getParam("accessKey"), "key-1");
        String auth = params->getParam("accessAuth");
        ASSERT_EQ(auth.size(), 17);
        const std::string nonce = auth.substr(0, 8).c_str();
        const std::string script = wexo::test::sourceDir() + "/tests/Common/router_rpc_model.py";
        auto r = wexo::test::runOracle("/usr/bin/python3 " + wexo::test::shellQuote(script) + " auth " + nonce + " " +
                                       wexo::test::shellQuote(secret));
        EXPECT_EQ(r.out, std::string(auth.c_str()) + "\n");
    }
    Handle<CallParams> none = CallParams::create();
    addAppAuth(none, "key-1", "");
    StrStrMap all;
    none->getParams(all);
    EXPECT_TRUE(all.empty());
}

// The skeleton over a real adapter's dispatch: arguments and answers as the model writes them.
class BindServant : public ArcChannelServer {
public:
    bool channelBind(const Handle<ServerCall>&, int did, int level, int fromRouterId, int fromClientId, int fromPort,
                     int toRouterId, int toClientId, int toPort, int channelNum, int idleTimeout) override
    {
        args = {did, level, fromRouterId, fromClientId, fromPort, toRouterId, toClientId, toPort, channelNum,
                idleTimeout};
        calls++;
        return true;
    }
    std::vector<int> args;
    std::atomic<int> calls{0};
};

TEST(RouterAgent, ArcChannelSkeleton)
{
    std::map<std::string, std::string> arc;
    for (auto& [name, n, hex] : model("arc")) arc[name] = hex;
    rpctest::RpcApp app("arc", {}, true);
    Handle<Adapter> adapter = app.app->createAdapter("Arc", false);
    Handle<BindServant> servant = new BindServant;
    adapter->addServer("item", servant.get(), false);
    ASSERT_TRUE(adapter->activate(0));
    // The request: the version list, then the model's arguments after their type byte.
    auto dispatch = [&](const char* cmd, int version, const std::string& argsHex) {
        char list[16];
        std::snprintf(list, sizeof list, "000001%04x", version);
        Stream body = fromHex(list + argsHex.substr(2));
        Handle<rpctest::ResultCollector> r = new rpctest::ResultCollector;
        adapter->dispatchRequest(cmd, body, CallParams::create("id", "item"), r.get());
        EXPECT_TRUE(wexo::test::waitFor([&] { return r->count.load() == 1; }));
        return r;
    };
    const std::string args = arc["args"];
    auto v0 = dispatch("channelBind.ArcChannel.Common", 0, args);
    EXPECT_EQ(v0->rslt.load(), 0);
    EXPECT_EQ(hexOf(v0->data).substr(0, arc["reply"].size()), arc["reply"]);
    EXPECT_EQ(servant->args, (std::vector<int>{5, 1, 7, 70001, 40, 3, 70002, 41, 0x55, 9000}));

    auto v2 = dispatch("channelBind.ArcChannel.Common", 2, args);
    EXPECT_EQ(v2->rslt.load(), 0x10000);
    EXPECT_EQ(hexOf(v2->data).substr(0, arc["versions"].size()), arc["versions"]);
    EXPECT_EQ(servant->calls.load(), 1);

    auto other = dispatch("clientLoad.RouterClient.Common", 0, args);
    EXPECT_EQ(other->error()._reason, "server-error:cmd not found");
    // Arguments cut short: an error answer, the servant not called.
    auto cut = dispatch("channelBind.ArcChannel.Common", 0, arc["args"].substr(0, 20));
    EXPECT_GE(cut->rslt.load() >> 16, 2);
    EXPECT_EQ(servant->calls.load(), 1);
}

} // namespace
