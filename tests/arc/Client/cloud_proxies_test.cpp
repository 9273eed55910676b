// wexo:sanitize
// The generated Account, Content and Endpoint proxies and the P2pEndpoint skeleton over a real
// loopback connection to the generated far side's recording servants: every operation's inputs
// arrive equal and its outputs decode equal; the call pattern's version answers, held version
// lists, empty agents and callbacks, and the skeleton's version check and late answers; the
// call-error style of the decoders; every decoder given every cut of its reply.
// The framework's test applications first: their Common::Endpoint is not the module Endpoint.
#include "tests/support/cloud/loopback.h"

#include <gtest/gtest.h>

#include <thread>

#include "Common/CommonI/AgentCallI.h"
#include "tests/support/cloud/AccountPub1Mirror.h"
#include "tests/support/cloud/ContentPubMirror.h"
#include "tests/support/cloud/EndpointPubMirror.h"

namespace {

using Common::Handle;
using Common::String;
using cloudtest::Action;
using cloudtest::Waiter;

const char kContentConnect[] = "connect.ContentDirect.Content";
const char kP2pSync[] = "p2pSync.P2pEndpoint.Endpoint";

struct Service {
    Service()
    {
        net.serve("AccountEntry", account.get());
        net.serve("ContentDirect", content.get());
        net.serve("Endpoint", endpoint.get());
        net.serve("P2pEndpoint", p2p.get());
    }
    cloudtest::Loopback net;
    Handle<Account::mirror::AccountEntryRecorder> account = new Account::mirror::AccountEntryRecorder;
    Handle<Content::mirror::ContentDirectRecorder> content = new Content::mirror::ContentDirectRecorder;
    Handle<::Endpoint::mirror::EndpointRecorder> endpoint = new ::Endpoint::mirror::EndpointRecorder;
    Handle<::Endpoint::mirror::P2pEndpointRecorder> p2p = new ::Endpoint::mirror::P2pEndpointRecorder;
};

void expectNoErrors(const std::vector<std::string>& errors)
{
    for (const std::string& e : errors)
        ADD_FAILURE() << e;
}

Common::Stream reply(const char* hex) { return cloudtest::fromHex(hex); }

TEST(ArcProxies, EveryOperationOverLoopback)
{
    Service s;
    std::mt19937 rng(11);
    std::vector<std::string> errors;
    for (int round = 0; round < 4; ++round) {
        Account::mirror::roundTrips(Account::AccountEntryAgent(s.net.agent("AccountEntry")), *s.account, rng, errors);
        Content::mirror::roundTrips(Content::ContentDirectAgent(s.net.agent("ContentDirect")), *s.content, rng, errors);
        ::Endpoint::mirror::roundTrips(::Endpoint::EndpointAgent(s.net.agent("Endpoint")), *s.endpoint, rng, errors);
        ::Endpoint::mirror::roundTrips(::Endpoint::P2pEndpointAgent(s.net.agent("P2pEndpoint")), *s.p2p, rng, errors);
    }
    expectNoErrors(errors);
}

// Version answers: each one sends the stored copy again, the third fails the call in the
// call-error style (419 "B01", "rpc_cmd"); a held list whose entry is negative fails before
// anything is sent.
TEST(ArcProxies, VersionAnswersAndHeldLists)
{
    Service s;
    Content::ContentDirectAgent proxy(s.net.agent("ContentDirect"));
    const Common::StrSet names{"n1", "n2"};

    s.content->script(kContentConnect, Action::version(), 1);
    Handle<Waiter> once = new Waiter;
    proxy.connect_begin(once.get(), "ep", names);
    ASSERT_TRUE(once->wait());
    EXPECT_TRUE(Content::ContentDirectAgent::connect_end(once->rslt(), once->reply()));
    ASSERT_EQ(s.content->connect_calls().size(), 1u);
    EXPECT_EQ(s.content->connect_calls()[0].names, names);
    EXPECT_EQ(s.content->count(kContentConnect), 2);

    s.content->script(kContentConnect, Action::version(), -1);
    Handle<Common::Shared> cookie = Common::CallParams::create();
    Handle<Waiter> thrice = new Waiter;
    proxy.connect_begin(thrice.get(), "ep", names, Handle<Common::CallParams>(), cookie);
    ASSERT_TRUE(thrice->wait());
    EXPECT_EQ(thrice->rslt(), 0x60000);
    EXPECT_EQ(thrice->userdata().get(), cookie.get());
    EXPECT_EQ(s.content->count(kContentConnect), 5);
    Common::CallError error;
    EXPECT_TRUE(Common::ObjectAgent::processException(thrice->rslt(), thrice->reply(), error));
    EXPECT_EQ(error.reason(), "agent-error:vers error");
    EXPECT_NE(error.errorCode().find("419"), -1) << error.errorCode().c_str();
    EXPECT_NE(error.errorCode().find("B01"), -1) << error.errorCode().c_str();
    EXPECT_EQ(error._context["rpc_cmd"], kContentConnect);
    EXPECT_FALSE(Content::ContentDirectAgent::connect_end(thrice->rslt(), thrice->reply()));
    EXPECT_EQ(cloudtest::lastReason(), "agent-error:vers error");

    // A stored negative entry: the callback hears before _begin returns, the servant never.
    Handle<Common::ObjectAgent> agent = s.net.agent("ContentDirect");
    agent->setVerList(kContentConnect, {-1});
    Handle<Waiter> refused = new Waiter;
    Content::ContentDirectAgent(agent).connect_begin(refused.get(), "ep", names);
    EXPECT_EQ(refused->count(), 1);
    EXPECT_EQ(refused->rslt(), 0x60000);
    EXPECT_EQ(refused->reason(), "agent-error:vers error");
    // Another call on the same connection as a barrier: nothing of the refused one arrived.
    Handle<Waiter> barrier = new Waiter;
    proxy.reconnect_begin(barrier.get(), "ep");
    ASSERT_TRUE(barrier->wait());
    EXPECT_EQ(s.content->count(kContentConnect), 5);
}

TEST(ArcProxies, EmptyAgentAndEmptyCallback)
{
    Service s;
    Handle<Waiter> w = new Waiter;
    ::Endpoint::EndpointAgent().connect_begin(w.get(), "x", {}, {});
    ASSERT_EQ(w->count(), 1);
    EXPECT_EQ(w->rslt(), 0x60000);
    EXPECT_TRUE(w->reason().subequ(0, "null pointer")) << w->reason().c_str();
    Common::StrSet results;
    Common::StrStrMap values;
    EXPECT_FALSE(::Endpoint::EndpointAgent::connect_end(w->rslt(), w->reply(), results, values));
    EXPECT_EQ(cloudtest::lastReason().rfind("null pointer", 0), 0u) << cloudtest::lastReason();

    // No callback: the request still goes, its answer is dropped.
    ::Endpoint::EndpointAgent(s.net.agent("Endpoint")).release_begin(Handle<Common::AgentAsync>(),
                                                                    ::Endpoint::EndpointStatistics());
    EXPECT_TRUE(wexo::test::waitFor([&] { return s.endpoint->release_calls().size() == 1; }));
    EXPECT_EQ(s.endpoint->release_calls()[0].statistics.value1, 0);
}

// The skeleton answers a request of another version (an empty list, or [1]) with the list (1, 0)
// and never calls the servant; a short argument stream is an error answer.
TEST(ArcProxies, SkeletonVersionCheck)
{
    Service s;
    const std::string host = "0000000261620000000100000000" "00000002";
    struct Case {
        const char* name;
        std::string args;
        int rslt;
    };
    const Case cases[] = {
        {"empty list", "000000" + host, 0x10000},
        {"list [1]", "0000010001" + host, 0x10000},
        {"list [0], cut host", "0000010000" + host.substr(0, 12), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = s.net.dispatch(kP2pSync, cloudtest::fromHex(c.args), "P2pEndpoint");
        if (c.rslt >= 0) {
            EXPECT_EQ(r->rslt.load(), c.rslt);
            EXPECT_EQ(cloudtest::hexOf(r->data).substr(0, 10), "0000010000");
        } else {
            EXPECT_GE(r->rslt.load() >> 16, 2);
            EXPECT_EQ(r->error()._reason, "read stream failed");
        }
    }
    EXPECT_TRUE(s.p2p->p2pSync_calls().empty());
    EXPECT_EQ(s.p2p->count(kP2pSync), 3);
    // Another interface's command is not the skeleton's, and nothing is read for it.
    Handle<cloudtest::FakeCall> call = new cloudtest::FakeCall;
    Common::Handle<Common::IputStream> in = call->start(cloudtest::fromHex("0000010000" + host));
    EXPECT_FALSE(s.p2p->::Endpoint::P2pEndpointServer::__ex(call.get(), kContentConnect, in));
    EXPECT_EQ(in->remain(), static_cast<int>(host.size() / 2));
}

// A servant that answers later answers from another thread; a second answer is refused.
TEST(ArcProxies, LateAnswerFromAnotherThread)
{
    Service s;
    s.p2p->script(kP2pSync, Action::hold());
    ::Endpoint::P2pHost mine, theirs;
    mine.mappedHost = "10.0.0.1";
    mine.mappedPort = 4000;
    theirs.localHost = "192.168.1.9";
    theirs.localPort = 5000;
    Handle<Waiter> w = new Waiter;
    nettest::LogCapture log;
    ::Endpoint::P2pEndpointAgent(s.net.agent("P2pEndpoint")).p2pSync_begin(w.get(), mine);
    ASSERT_TRUE(wexo::test::waitFor([&] { return s.p2p->held().size() == 1; }));
    EXPECT_TRUE(s.p2p->p2pSync_calls().at(0).host == mine);
    Handle<Common::ServerCall> call = s.p2p->takeHeld().at(0);
    std::thread other([&] {
        ::Endpoint::P2pEndpointServer::p2pSync_end(call, true, theirs);
        ::Endpoint::P2pEndpointServer::p2pSync_end(call, false, mine);
    });
    other.join();
    ASSERT_TRUE(w->wait());
    ::Endpoint::P2pHost got;
    EXPECT_TRUE(::Endpoint::P2pEndpointAgent::p2pSync_end(w->rslt(), w->reply(), got));
    EXPECT_TRUE(got == theirs);
    EXPECT_TRUE(wexo::test::waitFor([&] { return log.contains("cmdResult too many result"); })) << log.dump();
    EXPECT_EQ(w->count(), 1);
}

// _end's answer to result words and reply bodies, call-error style.
TEST(ArcProxies, DecodersInTheCallErrorStyle)
{
    nettest::LogCapture log;
    const Common::Stream ok = reply("000100000000");
    struct Case {
        const char* name;
        int rslt;
        const char* body;
        bool result;
        const char* reason;
        bool assertion;
    };
    const Case cases[] = {
        {"true", 0, "000100000000", true, "", false},
        {"false answer, no failure", 0, "000000000000", false, "", false},
        {"result byte 2", 0, "000200000000", true, "", false},
        {"written in version 1", 1, "000100000000", false, "agent-error:vers error", false},
        {"kind 1", 0x10000, "000100000000", false, "agent-error:vers error", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        bool got = Content::ContentDirectAgent::connect_end(c.rslt, Common::IputStream::create(reply(c.body)));
        EXPECT_EQ(got, c.result);
        EXPECT_EQ(cloudtest::lastReason(), c.reason);
        EXPECT_EQ(log.contains("content:(__rslt>>16) == 0,"), c.assertion) << log.dump();
        if (c.rslt == 1) {
            Handle<Common::AgentCallLastInfo> last = Common::AgentCallI::lastInfo(false);
            ASSERT_TRUE(last && last->_errorContext);
            EXPECT_EQ(last->_errorContext->getParam("rpc_cmd"), kContentConnect);
            ASSERT_TRUE(last->_errorStack);
            EXPECT_NE(last->_errorStack->errorCode().find("419"), -1);
        }
    }
    // Error kinds: false with the service's reason.
    for (int kind = 2; kind <= 7; ++kind) {
        SCOPED_TRACE(kind);
        const String why = "locate-error:kind " + String(kind);
        const Action a = Action::error(kind, why);
        EXPECT_FALSE(Content::ContentDirectAgent::connect_end(a.rslt, Common::IputStream::create(a.body)));
        EXPECT_EQ(cloudtest::lastReason(), why.c_str());
    }
    // One over the wire (a kind 2 would be sent again by the agent, as a network failure is).
    Service s;
    Content::ContentDirectAgent proxy(s.net.agent("ContentDirect"));
    s.content->script(kContentConnect, Action::error(4, "locate-error:no such object"));
    Handle<Waiter> located = new Waiter;
    proxy.connect_begin(located.get(), "ep", {});
    ASSERT_TRUE(located->wait());
    EXPECT_EQ(located->rslt() >> 16, 4);
    EXPECT_FALSE(Content::ContentDirectAgent::connect_end(located->rslt(), located->reply()));
    EXPECT_EQ(cloudtest::lastReason(), "locate-error:no such object");
    // An exception in the servant: the server call's error answer.
    s.content->script(kContentConnect, Action::thrown("servant broke"));
    Handle<Waiter> w = new Waiter;
    proxy.connect_begin(w.get(), "ep", {});
    ASSERT_TRUE(w->wait());
    EXPECT_EQ(w->rslt() >> 16, 6);
    EXPECT_FALSE(Content::ContentDirectAgent::connect_end(w->rslt(), w->reply()));
    EXPECT_EQ(cloudtest::lastReason(), "servant broke");
}

TEST(ArcProxies, EveryCutOfEveryReply)
{
    std::mt19937 rng(5);
    std::vector<std::string> errors;
    Account::mirror::AccountPub1Truncations(rng, errors);
    Content::mirror::ContentPubTruncations(rng, errors);
    ::Endpoint::mirror::EndpointPubTruncations(rng, errors);
    expectNoErrors(errors);
}

// The release's record follows the agent's version list; P2pHost equality; p2pSync_end on a call
// whose next entry is not 0.
TEST(ArcProxies, EndpointRecords)
{
    struct Case {
        const char* name;
        std::vector<short> list; // empty: no list
        bool written;
        int next; // the list's next entry afterwards
    };
    const Case cases[] = {
        {"no list", {}, true, 0},
        {"entry 0", {0, 9}, true, 9},
        {"negative entry", {-1, 9}, false, 9},
        {"positive entry skips its sub-entries", {1, 0x1005, 0x1006, 7}, true, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle<Common::VerListI> list = c.list.empty() ? Handle<Common::VerListI>() : new Common::VerListI(c.list);
        Common::OputStreamPtr out = Common::OputStream::create(Common::StreamData);
        ::Endpoint::EndpointStatistics stats;
        stats.value2 = 0x0102030405060708LL;
        ::Endpoint::__write_EndpointStatistics(out, stats, list);
        EXPECT_EQ(cloudtest::hexOf(out->save()), c.written ? "00" "0000" "0000000000000000" "0102030405060708" : "00");
        if (list) {
            EXPECT_EQ(list->ver(false), c.next);
        }
    }

    ::Endpoint::P2pHost a, b;
    a.mappedHost = "h";
    b = a;
    EXPECT_TRUE(a == a);
    EXPECT_TRUE(a == b);
    b.localPort = 1;
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);

    Handle<cloudtest::FakeCall> call = new cloudtest::FakeCall;
    call->start(cloudtest::fromHex("00000200000005"));
    call->verList()->ver(true);
    ::Endpoint::P2pEndpointServer::p2pSync_end(call.get(), true, a);
    EXPECT_EQ(call->rsltWord, 5);
    EXPECT_EQ(cloudtest::hexOf(call->reply), "00");
}

} // namespace
