// wexo:sanitize
// The generated-proxy pattern and reply processing, against a scripted agent: version answers
// (a list of [0], of [-1], three in a row), a null proxy, _end on replies of another version,
// error blocks and reply trailers, and failures raised on the calling side.
#include <gtest/gtest.h>

#include <deque>

#include "Common/CommonAgent.h"
#include "Common/ObjectLocatorAgent.h"
#include "Common/CommonI/AgentCallI.h"
#include "tests/Common/proxy_test_util.h"

namespace {

using namespace Common;
using proxytest::Caller;
using proxytest::ScriptedAgent;

Stream adapterReply(bool result, const StrVec& eps, int main, const StrStrMap& trailer = {})
{
    Handle<OputStream> out = OputStream::create(StreamData);
    out->write(result);
    __write_StrVec(out, eps);
    out->write(main);
    out->write(String());
    if (!trailer.empty()) {
        out->write(static_cast<int>(trailer.size()));
        for (auto& kv : trailer) {
            out->write(kv.first);
            out->write(kv.second);
        }
    }
    return out->save();
}

// The version written in a request (after the type byte and the count).
short requestVersion(const Stream& request)
{
    Handle<IputStream> in = IputStream::create(request);
    short count = 0, version = 0;
    in->read(count);
    in->read(version);
    return version;
}

TEST(ProxyCall, VersionAnswers)
{
    struct Case {
        const char* name;
        std::vector<ScriptedAgent::Answer> answers;
        size_t requests;
        int rslt;
        const char* reason;
    };
    Stream ok = adapterReply(true, {"tcp -h 1.2.3.4 -p 5"}, 1);
    const Case cases[] = {
        {"list [0], then a reply", {{0x10000, {0}, Stream()}, {0, {}, ok}}, 2, 0, ""},
        {"list [-1]: no second request", {{0x10000, {-1}, Stream()}}, 1, 0x60000, "agent-error:vers error"},
        {"three version answers", {{0x10000, {0}, Stream()}, {0x10000, {0}, Stream()}, {0x10000, {0}, Stream()}},
         3, 0x60000, "agent-error:vers error"},
        {"exhausted list (4095) gives version 0", {{0x10000, {4095}, Stream()}, {0, {}, ok}}, 2, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle<ScriptedAgent> agent = new ScriptedAgent;
        agent->answers.assign(c.answers.begin(), c.answers.end());
        Handle<Caller> caller = new Caller;
        Handle<Shared> cookie = CallParams::create();
        LocatorAgent(Handle<ObjectAgent>(agent.get())).locateAdapter_begin(caller.get(), "A", Handle<CallParams>(), cookie);
        EXPECT_EQ(agent->requests.size(), c.requests);
        ASSERT_EQ(caller->count, 1);
        EXPECT_EQ(caller->rslt, c.rslt);
        EXPECT_EQ(caller->userdata.get(), cookie.get());
        for (const Stream& r : agent->requests)
            EXPECT_EQ(requestVersion(r), 0);
        StrVec eps;
        int main = 0;
        if (c.rslt == 0) {
            EXPECT_TRUE(LocatorAgent::locateAdapter_end(caller->rslt, caller->reply, eps, main));
            EXPECT_EQ(main, 1);
            continue;
        }
        try {
            LocatorAgent::locateAdapter_end(caller->rslt, caller->reply, eps, main);
            ADD_FAILURE() << "no exception";
        } catch (const CallException& e) {
            EXPECT_EQ(e.reason(), c.reason);
            EXPECT_EQ(e.error()._context.at("rpc_cmd"), "locateAdapter.Locator.Common");
        }
    }
}

TEST(ProxyCall, RequestBodyAndContext)
{
    Handle<ScriptedAgent> agent = new ScriptedAgent;
    Handle<Caller> caller = new Caller;
    ObjectLocatorAgent(Handle<ObjectAgent>(agent.get())).locateObject_begin(caller.get(), "cat/x", true);
    ASSERT_EQ(agent->requests.size(), 1u);
    Handle<IputStream> in = IputStream::create(agent->requests[0]);
    short count = 0, version = -5;
    String oid;
    bool next = false;
    in->read(count);
    in->read(version);
    in->read(oid);
    in->read(next);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(version, 0);
    EXPECT_EQ(oid, "cat/x");
    EXPECT_TRUE(next);
    EXPECT_EQ(in->remain(), 0);
    EXPECT_EQ(agent->contexts[0].at("rpc_in.nextTime"), "true");
    EXPECT_EQ(agent->contexts[0].at("rpc_in.oid"), "cat/x");

    // A null proxy sends nothing and fails the caller with kind 6.
    Handle<Caller> nullCaller = new Caller;
    LocatorAgent(0).locateAdapter_begin(nullCaller.get(), "A");
    EXPECT_EQ(nullCaller->rslt, 0x60000);
}

TEST(ProxyCall, EndReadsRepliesAndTrailers)
{
    StrVec eps;
    int main = 0;
    // A kind-0 reply of version 1 is a version error; nothing is read.
    try {
        LocatorAgent::locateAdapter_end(1, IputStream::create(adapterReply(true, {"x"}, 1)), eps, main);
        ADD_FAILURE();
    } catch (const CallException& e) {
        EXPECT_EQ(e.reason(), "agent-error:vers error");
    }
    EXPECT_TRUE(eps.empty());
    // A false result still has its outputs read; the trailer's pairs become the last params,
    // "__error_context" the context.
    Handle<OputStream> ctx = OputStream::create(StreamData);
    writeStrStrMap(ctx, StrStrMap{{"k", "v"}});
    Stream reply = adapterReply(false, {"a", "b"}, 7, {{"p", "1"}, {"__error_context", ctx->save().toString()}});
    EXPECT_FALSE(LocatorAgent::locateAdapter_end(0, IputStream::create(reply), eps, main));
    EXPECT_EQ(eps.size(), 2u);
    EXPECT_EQ(main, 7);
    Handle<CallParams> last = ObjectAgent::getLastParams();
    ASSERT_TRUE(last);
    StrStrMap params;
    last->getParams(params);
    EXPECT_EQ(params, (StrStrMap{{"p", "1"}}));
    // A trailer that is only an empty reason leaves an empty record.
    LocatorAgent::locateAdapter_end(0, IputStream::create(adapterReply(true, {}, 0)), eps, main);
    EXPECT_FALSE(ObjectAgent::getLastParams());
    EXPECT_EQ(ObjectAgent::getLastReason(false), "");
    // A reply too short for its outputs throws, and the outputs read stay.
    Handle<OputStream> shortReply = OputStream::create(StreamData);
    shortReply->write(true);
    EXPECT_THROW(LocatorAgent::locateAdapter_end(0, IputStream::create(shortReply->save()), eps, main), Exception);
}

TEST(ReplyProcessing, ErrorBlocks)
{
    Stream empty = OputStream::create(StreamData)->save();
    EXPECT_EQ(ObjectAgent::processFirst(0x10001, IputStream::create(empty)), 0x10001);
    // Empty location and reason: the error stack's root gives them.
    Handle<ErrorStack> stack = ErrorStack::create(Handle<IputStream>());
    stack->append(Error("B01", 410, "root-error:why", "here.cpp:1"));
    Handle<OputStream> es = OputStream::create(StreamData);
    stack->write(es);
    Handle<OputStream> out = OputStream::create(StreamData);
    out->write(String());
    out->write(String());
    out->write(1);
    out->write(String("__errors"));
    out->write(es->save().toString());
    Stream block = out->save();
    try {
        ObjectAgent::processFirst(0x20000, IputStream::create(block));
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.reason(), "root-error:why");
        EXPECT_EQ(e.location(), "here.cpp:1");
    }
    CallError error;
    EXPECT_FALSE(ObjectAgent::processException(0x1FFFF, IputStream::create(block), error));
    EXPECT_TRUE(ObjectAgent::processException(0x50000, IputStream::create(block), error));
    EXPECT_EQ(error.reason(), "root-error:why");
    // An unreadable block is still an error.
    CallError broken;
    EXPECT_TRUE(ObjectAgent::processException(0x20000, IputStream::create(empty), broken));

    // Failures raised on the calling side reach the caller as kind 6 with a readable block.
    Handle<Caller> caller = new Caller;
    ObjectAgent::throwException(Handle<AgentAsync>(), Exception("x"), Handle<Shared>());
    ObjectAgent::throwException(caller.get(), CallException(ObjectAgent::versionError("op.I.M")), Handle<Shared>());
    EXPECT_EQ(caller->rslt, 0x60000);
    CallError back;
    ASSERT_TRUE(ObjectAgent::processException(caller->rslt, caller->reply, back));
    EXPECT_EQ(back.reason(), "agent-error:vers error");
    EXPECT_EQ(back._context["rpc_cmd"], "op.I.M");
}

} // namespace

namespace proxy_sync_test {

using namespace Common;
using proxytest::ScriptedAgent;

// The synchronous form of the exception style, on an operation of one int in and one int out.
bool syncCall(const Handle<ObjectAgent>& agent, int in, int& out)
{
    return proxySyncPlain(
        agent, "op.Sync.Test", Handle<CallParams>(), [&](const OputStreamPtr& os) { os->write(in); },
        [&](const IputStreamPtr& is) { __read_value(is, out); });
}

Stream answer(bool result, int out)
{
    Handle<OputStream> os = OputStream::create(StreamData);
    os->write(result);
    os->write(out);
    os->write(String());
    return os->save();
}

Stream errorBlock(const char* reason)
{
    Handle<OputStream> os = OputStream::create(StreamData);
    os->write(String());
    os->write(String(reason));
    return os->save();
}

TEST(ProxyCall, SynchronousForm)
{
    struct Case {
        const char* name;
        std::vector<ScriptedAgent::Answer> answers;
        std::vector<short> held; // a list held before the call
        bool result;
        int out;
        size_t requests;
        const char* reason;
    };
    const Case cases[] = {
        {"two version answers, then the reply", {{0x10000, {0}, Stream()}, {0x10000, {0}, Stream()}, {0, {}, answer(true, 7)}},
         {}, true, 7, 3, ""},
        {"three version answers", {{0x10000, {0}, Stream()}, {0x10000, {0}, Stream()}, {0x10000, {0}, Stream()}},
         {}, false, -1, 3, "agent-error:vers error"},
        {"a reply in version 1", {{1, {}, answer(true, 7)}}, {}, false, -1, 1, "agent-error:vers error"},
        {"an error result", {{0x60000, {}, errorBlock("account-error:gone")}}, {}, false, -1, 1, "account-error:gone"},
        {"a false answer", {{0, {}, answer(false, 3)}}, {}, false, 3, 1, ""},
        {"a held negative entry", {}, {-1}, false, -1, 0, "agent-error:vers error"},
        {"a cut reply", {{0, {}, Stream("\x00\x01\x00\x00", 4)}}, {}, false, -1, 1, "read stream failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle<ScriptedAgent> agent = new ScriptedAgent;
        agent->answers.assign(c.answers.begin(), c.answers.end());
        if (!c.held.empty())
            agent->lists["op.Sync.Test"] = new VerListI(c.held);
        int out = -1;
        EXPECT_EQ(syncCall(Handle<ObjectAgent>(agent.get()), 5, out), c.result);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(agent->requests.size(), c.requests);
        EXPECT_EQ(std::string(ObjectAgent::getLastReason(false).c_str()), c.reason);
        for (const Stream& r : agent->requests)
            EXPECT_EQ(r.toHexString(), "000001000000000005");
    }
    int out = -1;
    EXPECT_FALSE(syncCall(Handle<ObjectAgent>(), 5, out));
    EXPECT_EQ(ObjectAgent::getLastReason(false).find("null pointer"), 0);
}

} // namespace proxy_sync_test
