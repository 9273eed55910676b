// The login client's object agents on a fake clock against the local cloud service: the rules
// texts, the rate limit's windows, the agent cache and its sweep, calls refused while stopped,
// echo calls through the exchange (asynchronous and blocking), and calls held by a service that
// loses every exchange (their trace, time-out, the 2000-call bound and the end of the exchange).
#include <gtest/gtest.h>

#include <thread>

#include "tests/arc/Client/Client/client_agent_util.h"

namespace agenttest {

using namespace clienttest;
using Common::RecLock;

// Writes the loaded rules as one line, "oid=expire/max;" for each. They appear in the map's order
// and not in that of the input: "Global:1:2;#A:3:4" gives "#A=3/4;Global=1/2;".
std::string rulesText(const Limit::RateLimitMgr& m)
{
    std::string s;
    for (const auto& [oid, r] : m.rules)
        s += std::string(oid.c_str()) + "=" + std::to_string(r.expire) + "/" + std::to_string(r.max) + ";";
    return s;
}

// Each rule has the form oid:expire:max. A rule that cannot be used is skipped by itself, and the
// others in the same text still apply.
TEST(ClientLimits, RulesTextsAsATable)
{
    struct Row {
        const char* text;
        const char* rules;
    } rows[] = {
        {"", ""},
        {"#A:10:5", "#A=10/5;"},
        {"#A:0:5;#B:2:3", "#B=2/3;"},         // expire 0 skipped
        {"#A:ten:5;#B:2:3", "#B=2/3;"},       // a word skipped
        {"#A:10;#B:2:3;", "#B=2/3;"},         // two parts skipped
        {"#A:1:2:3;#B:2:3", "#B=2/3;"},       // four parts skipped
        {"#A:10:-1;#B:2:0", ""},              // counts above 0 only
        {"#A:10:5;#A:1:1", "#A=10/5;"},       // the first rule wins
        {"Global:1:2;#A:3:4", "#A=3/4;Global=1/2;"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        Limit::RateLimitMgr m;
        // Loaded first so that each row also shows that a load replaces the old rules. "#Old" must
        // be gone even when the new text is empty.
        m.loadRules("#Old:1:1");
        m.loadRules(row.text);
        EXPECT_EQ(rulesText(m), row.rules);
    }
    // "Global" applies to every object; without it only the oid's own rule.
    Limit::RateLimitMgr m;
    m.loadRules("#A:3:4");
    // No rule for "#B" and no "Global" means no limit item at all, so calls on such an object are
    // not counted.
    EXPECT_FALSE(m.createLimitItem(Handle<Common::Application>(), "#B"));
    ASSERT_TRUE(m.createLimitItem(Handle<Common::Application>(), "#A"));
    EXPECT_EQ(m.createLimitItem(Handle<Common::Application>(), "#A")->max, 4);
    m.loadRules("#A:3:4;Global:1:2");
    Handle<Limit::LimitItem> g = m.createLimitItem(Handle<Common::Application>(), "#B");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->max, 2);
    // Each call makes a new item, so two agents of one object do not share a count. g is still
    // held here, so different pointers really mean two objects.
    EXPECT_NE(g.get(), m.createLimitItem(Handle<Common::Application>(), "#B").get());
}

// With "Global:1:2" an agent may make two calls in each window of one second. The third is refused
// in the client itself, and the count starts again with the next window.
TEST(ClientLimits, GlobalRuleRefusesTheThirdCallInASecondAndResetsOnTheNextWindow)
{
    cloudtest::CloudConfig cfg = svctest::config();
    cfg.rateLimitRules = "Global:1:2";
    ClientFixture f(cfg);
    f.loginAs("alice");
    ASSERT_TRUE(f.waitStatus(Client::StatusLogined));
    Handle<Common::ObjectAgent> agent = f.client->createAgent("#Echo", true);
    Handle<Client::ObjectAgentI> ai = agent.dynamicCast<Client::ObjectAgentI>();
    // Without this item the calls below would not be counted, and the test could not show a
    // refusal.
    ASSERT_TRUE(ai && ai->limit);
    Handle<Results> r = new Results;
    for (int i = 0; i < 3; ++i)
        echo(agent, r, i, "w1-" + std::to_string(i));
    ASSERT_TRUE(drive(f.ticks, [&] { return r->count(0) && r->count(1) && r->count(2); }, 5));
    EXPECT_EQ(r->first(0).payload, "w1-0");
    EXPECT_EQ(r->first(1).payload, "w1-1");
    EXPECT_EQ(r->first(2).rslt, 0x60000);
    EXPECT_EQ(r->first(2).reason, "agent-error:exceed-limit");
    EXPECT_EQ(r->first(2).code, "410B02");
    // The service never saw the third call, so the refusal cost no exchange.
    EXPECT_EQ(f.svc.echoed("w1-2"), 0);
    // The plain blocking call throws, the other fills the error.
    Handle<Common::IputStream> in;
    EXPECT_THROW(agent->ex_sync(echoCmd(), echoOut("x"), in, Handle<Common::CallParams>(), Handle<Common::LogContext>()),
                 Common::Exception);
    Common::CallError err;
    // This form reports the refusal through its return value of -1 and leaves the reason in err,
    // where the form above throws.
    EXPECT_EQ(agent->ex_sync(echoCmd(), echoOut("x"), in, Handle<Common::CallParams>(), err,
                             Handle<Common::LogContext>()),
              -1);
    EXPECT_EQ(std::string(err.reason().c_str()), "agent-error:exceed-limit");
    // The window ends a second after the item's start.
    f.ticks.clock.advanceMs(1000);
    // The count is cleared by the clock's handler and not by the next call. Calling before it is
    // back at 0 could still be refused, so the test waits for that first.
    ASSERT_TRUE(waitFor([&] { return ai->limit->count.load() == 0; }));
    echo(agent, r, 3, "w2");
    ASSERT_TRUE(drive(f.ticks, [&] { return r->count(3) == 1; }));
    EXPECT_EQ(r->first(3).payload, "w2");
}

// The client keeps two records of its agents: the cache, which finds an agent by its object id,
// and a linked list of all those still alive. The counts below show how they differ.
TEST(ClientAgents, CachedAgentsSharedUncachedNewEndpointsOrdinaryAndTheSweep)
{
    ClientLog log;
    ClientFixture f;
    Handle<Common::ObjectAgent> a1 = f.client->createAgent("#PlonRoom/1", true);
    Handle<Common::ObjectAgent> a2 = f.client->createAgent("#PlonRoom/1", true);
    Handle<Common::ObjectAgent> a3 = f.client->createAgent("#PlonRoom/1", false);
    ASSERT_TRUE(a1.dynamicCast<Client::ObjectAgentI>());
    EXPECT_EQ(a1.get(), a2.get());
    ASSERT_TRUE(a3.dynamicCast<Client::ObjectAgentI>());
    EXPECT_NE(a1.get(), a3.get());
    EXPECT_GE(log.count("createAgent:#PlonRoom/1:1"), 1);
    // A name that carries its own endpoints gives an ordinary agent that does not go through the
    // login client's exchange. An empty name gives no agent.
    Handle<Common::ObjectAgent> direct = f.client->createAgent("Echo:tcp -h 127.0.0.1 -p 9", false);
    EXPECT_TRUE(direct);
    EXPECT_FALSE(direct.dynamicCast<Client::ObjectAgentI>());
    EXPECT_FALSE(f.client->createAgent("", true));
    {
        RecLock lock(f.ci.get());
        // The cache holds the one shared agent, while the list holds two, a1 and the uncached a3.
        // The ordinary agent is in neither.
        EXPECT_EQ(f.ci->agents.size(), 1u);
        EXPECT_EQ(f.ci->_linkAgents.node_num, 2);
    }
    a3 = Handle<Common::ObjectAgent>();
    {
        RecLock lock(f.ci.get());
        // Nothing but a3 held the uncached agent, so letting go of it ends the agent and takes it
        // off the list at once.
        EXPECT_EQ(f.ci->_linkAgents.node_num, 1);
    }
    // An hour unused: out of the cache, alive while its holder keeps it.
    a2 = Handle<Common::ObjectAgent>();
    // One second short of an hour, so the sweep must leave the agent in the cache. The next step
    // brings the total to 3630 seconds.
    f.ticks.clock.advanceMs(3599000);
    ASSERT_TRUE(f.tick());
    {
        RecLock lock(f.ci.get());
        EXPECT_EQ(f.ci->agents.size(), 1u);
    }
    f.ticks.clock.advanceMs(31000);
    ASSERT_TRUE(f.tick());
    {
        RecLock lock(f.ci.get());
        EXPECT_EQ(f.ci->agents.size(), 0u);
        // The agent left the cache, but a1 still holds it, so it stays on the list.
        EXPECT_EQ(f.ci->_linkAgents.node_num, 1);
    }
    EXPECT_FALSE(a1.dynamicCast<Client::ObjectAgentI>()->cached);
    // The name is no longer in the cache, so a new agent is made although the old one is alive.
    // The new one goes into the cache and counts in the total below.
    EXPECT_NE(f.client->createAgent("#PlonRoom/1", true).get(), a1.get());
    a1 = Handle<Common::ObjectAgent>();
    // Above 1023 cached agents the sweep's visits drop them.
    for (int i = 0; i < 1025; ++i)
        f.client->createAgent(("#Room/" + std::to_string(i)).c_str(), true);
    {
        RecLock lock(f.ci.get());
        // 1025 new agents and the one for "#PlonRoom/1" made above.
        EXPECT_EQ(f.ci->agents.size(), 1026u);
    }
    f.ticks.clock.advanceMs(31000);
    ASSERT_TRUE(f.tick());
    RecLock lock(f.ci.get());
    // None of them is an hour old, so it is their number that drives them out: three go, from 1026
    // down to 1023. Nobody else holds these three, so they leave the list as well.
    EXPECT_EQ(f.ci->agents.size(), 1023u);
    EXPECT_EQ(f.ci->_linkAgents.node_num, 1023);
}

TEST(ClientAgents, ACallWhileStoppedIsRefusedBeforeExAsyncReturns)
{
    ClientLog log;
    ClientFixture f;
    Handle<Common::ObjectAgent> agent = f.client->createAgent("#Echo", false);
    Handle<Results> r = new Results;
    echo(agent, r, 1, "never");
    // Checked without any wait: the callback must already have run when ex_async returns, so a
    // caller has to be ready for it inside its own call.
    ASSERT_EQ(r->count(1), 1);
    EXPECT_EQ(r->first(1).rslt, 0x60000);
    EXPECT_EQ(r->first(1).reason, "terminated-error:not-logined");
    EXPECT_EQ(log.count("AgentCall finished,reason[terminated-error:not-logined],cmd[echo.Echo.Cloud],oid[#Echo]"), 1);
    Common::CallError err;
    Handle<Common::IputStream> in;
    EXPECT_EQ(agent->ex_sync(echoCmd(), echoOut("x"), in, Handle<Common::CallParams>(), err,
                             Handle<Common::LogContext>()),
              -1);
    EXPECT_EQ(std::string(err.reason().c_str()), "terminated-error:not-logined");
    RecLock lock(f.ci.get());
    // A refused call leaves nothing behind, neither a waiting entry nor a request in the packet
    // being filled, so it cannot be sent after a later login.
    EXPECT_TRUE(f.ci->incomingCalls.empty());
    EXPECT_TRUE(f.ci->swapCurrent->empty());
}

TEST(ClientAgents, EchoCallsRunThroughTheExchangeAsynchronousAndBlocking)
{
    ClientFixture f;
    f.loginAs("alice");
    ASSERT_TRUE(f.waitStatus(Client::StatusLogined));
    Handle<Common::ObjectAgent> agent = f.client->createAgent("#Echo", true);
    Handle<Results> r = new Results;
    for (int i = 0; i < 40; ++i)
        echo(agent, r, i, "e" + std::to_string(i));
    // Blocking calls from threads of their own.
    std::vector<std::string> got(4);
    std::atomic<int> synced{0};
    std::vector<std::thread> threads;
    // A blocking call returns only after the exchange has run, and the main thread has to drive
    // that exchange, so these calls cannot be made from it.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            Handle<Common::IputStream> in;
            Common::CallError err;
            int rslt = agent->ex_sync(echoCmd(), echoOut("sync" + std::to_string(t)), in,
                                      Handle<Common::CallParams>(), err, Handle<Common::LogContext>());
            // The answer begins with a flag, and the payload is read only if it is set. Otherwise
            // the slot gets a text that cannot match "sync0" to "sync3".
            if (rslt == 0 && in && cloudtest::wire::flag(in)) {
                Stream p = cloudtest::wire::stream(in);
                got[t] = p.toString().c_str();
            } else {
                got[t] = "failed:" + std::string(err.reason().c_str());
            }
            ++synced;
        });
    // EXPECT and not ASSERT: returning here with threads that are not joined would end the whole
    // program.
    EXPECT_TRUE(drive(f.ticks, [&] { return synced.load() == 4 && r->calls() == 40; }));
    for (auto& t : threads)
        t.join();
    ASSERT_EQ(r->calls(), 40);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(r->count(i), 1);
        EXPECT_EQ(r->first(i).payload, "e" + std::to_string(i));
        // Exactly one arrival at the service for each call, so none was lost or sent twice.
        EXPECT_EQ(f.svc.echoed("e" + std::to_string(i)), 1);
    }
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(got[t], "sync" + std::to_string(t));
    // A fail answer comes back as the service's error.
    Handle<Common::OputStream> out = Common::OputStream::create(Common::StreamData);
    // The request is written by hand: two shorts, then the reason with which the service is to
    // fail.
    out->write(short(1));
    out->write(short(0));
    out->write(String("test-error:refused"));
    agent->ex_async(r.get(), "fail.Echo.Cloud", out, Handle<Common::CallParams>(), new Tag(100),
                    Handle<Common::LogContext>());
    ASSERT_TRUE(drive(f.ticks, [&] { return r->count(100) == 1; }));
    EXPECT_GE(r->first(100).rslt, 0x20000);
    EXPECT_EQ(r->first(100).reason, "test-error:refused");
}

// The request of call n in the packets of the client (lock held).
const Account::Request* findRequest(const Handle<Client::ClientI>& ci, unsigned id)
{
    auto in = [&](const Handle<Client::SwapPacketItem>& p) -> const Account::Request* {
        auto it = p->packet.requests.find(int(id));
        return it == p->packet.requests.end() ? nullptr : &it->second;
    };
    if (const Account::Request* r = in(ci->swapCurrent))
        return r;
    for (const auto& [pid, p] : ci->swapPackets)
        if (const Account::Request* r = in(p))
            return r;
    return nullptr;
}

TEST(ClientAgents, HeldCallsCarryTheirTraceTimeOutAreBoundedAndEndWithTheExchange)
{
    ClientFixture f;
    f.loginAs("alice");
    ASSERT_TRUE(f.waitStatus(Client::StatusLogined));
    // Set after the login, which needs working exchanges itself. The count is so high that it does
    // not run out during the test.
    f.svc.loseSwaps(1 << 30);
    Handle<Common::ObjectAgent> agent = f.client->createAgent("#Echo", false);
    // Both the agent and the call set "k". The request must carry the call's value for it and keep
    // "a", which only the agent has.
    StrStrMap own = {{"k", "agent"}, {"a", "1"}};
    agent->setParams(Common::CallParams::create(own));
    Common::SpanContext span("0123456789abcdef0123456789abcdef", "1111111111111111", "2222222222222222");
    Handle<Common::CallParams> params = Common::CallParams::create("k", "call");
    params->setParam("__debug", span.encode().toString());
    Handle<Results> r = new Results;
    echo(agent, r, 0, "held", params);
    unsigned first;
    {
        RecLock lock(f.ci.get());
        ASSERT_EQ(f.ci->incomingCalls.size(), 1u);
        // Kept for later: the late reply below has to name this call after its entry is gone.
        first = f.ci->incomingCalls.begin()->first;
        const Account::Request* req = findRequest(f.ci, first);
        ASSERT_TRUE(req);
        EXPECT_EQ(req->command, echoCmd());
        StrStrMap p = req->params;
        EXPECT_EQ(p["k"], "call");
        EXPECT_EQ(p["a"], "1");
        EXPECT_EQ(p["id"], "#Echo");
        EXPECT_EQ(p.count("__debug"), 0u);
        ASSERT_EQ(p.count("__trace"), 1u);
        // The caller's "__debug" is not sent on; the request has a "__trace" made from it. That
        // keeps the trace id, takes the caller's parent span as its own span, and has zeros for
        // the parent.
        Common::SpanContext t = Common::SpanContext::decode(p["__trace"].toStream());
        EXPECT_EQ(t.traceId, span.traceId);
        EXPECT_EQ(t.spanId, span.parentSpanId);
        EXPECT_EQ(t.parentSpanId, "0000000000000000");
    }
    // No answer within 60 s: the time-out; a reply after it is dropped.
    f.ticks.clock.advanceMs(59000);
    ASSERT_TRUE(f.tick());
    EXPECT_EQ(r->count(0), 0);
    f.ticks.clock.advanceMs(1001); // the wheel fires on the first tick past the length
    ASSERT_TRUE(waitFor([&] { return r->count(0) == 1; }));
    EXPECT_EQ(r->first(0).reason, "agent-error:request timeout");
    EXPECT_EQ(r->first(0).code, "418B02");
    {
        Account::SwapCalls late;
        // Built by hand and passed straight to the receiving function, since this service loses
        // each exchange and would never deliver it.
        late.replies[int(first)] = Account::Reply(0, Stream());
        RecLock lock(f.ci.get());
        f.ci->__recvServerCalls(late);
    }
    EXPECT_EQ(r->count(0), 1);
    // The 2001st outstanding call ends the first.
    for (int i = 1; i <= 2001; ++i)
        echo(agent, r, i, "b");
    ASSERT_TRUE(waitFor([&] { return r->count(1) == 1; }));
    EXPECT_EQ(r->first(1).reason, "terminated-error:too-many-calls");
    // Two ended calls so far: number 0 by its time-out and number 1 by the bound.
    EXPECT_EQ(r->calls(), 2);
    {
        RecLock lock(f.ci.get());
        // Call 0 had already ended, so 2001 were started and one was pushed out, which leaves
        // exactly the bound.
        EXPECT_EQ(f.ci->incomingCalls.size(), 2000u);
    }
    // Stopping the exchange ends the others.
    f.client->stopConnect();
    // Read without a wait, so the remaining 2000 calls must have ended before stopConnect()
    // returns. With the two from before that makes 2002.
    EXPECT_EQ(r->calls(), 2002);
    for (int i = 2; i <= 2001; ++i)
        ASSERT_EQ(r->count(i), 1) << i;
    EXPECT_EQ(r->first(2001).reason, "terminated-error");
}

} // namespace agenttest
