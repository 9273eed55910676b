// wexo:sanitize
// The generated NoticeEvent, StatusEntry, User and UserEntry proxies over a real loopback
// connection to the generated far side's recording servants: every operation's inputs arrive
// equal and its outputs decode equal; the exception style of version failures and decoders; the
// readers' edges (counts of 0 or below, repeated entries); every decoder given every cut of its
// reply; passwords and codes kept out of the logs.
// The framework's test applications first: their Common::Endpoint is not the module Endpoint.
#include "tests/support/cloud/loopback.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/Common/proxy_test_util.h"
#include "tests/support/cloud/NoticeEventMirror.h"
#include "tests/support/cloud/StatusPub1Mirror.h"
#include "tests/support/cloud/UserEntryMirror.h"
#include "tests/support/cloud/UserMirror.h"
#include "tests/support/cloud/ploniMirror.h"
#include "ziz/PLON/ploniAgent.h"

namespace {

using Common::Handle;
using Common::IputStream;
using Common::String;
using cloudtest::Action;
using cloudtest::fromHex;
using cloudtest::Waiter;

const char kDeleteUser[] = "deleteUser.User.User";

struct Service {
    Service()
    {
        net.serve("#NoticeEvent", notice.get());
        net.serve("#Status", status.get());
        net.serve("#User", user.get());
        net.serve("UserEntry", entry.get());
    }
    User::UserAgent userProxy() { return User::UserAgent(net.agent("#User")); }
    cloudtest::Loopback net;
    Handle<Event::mirror::NoticeEventRecorder> notice = new Event::mirror::NoticeEventRecorder;
    Handle<Status::mirror::StatusEntryRecorder> status = new Status::mirror::StatusEntryRecorder;
    Handle<User::mirror::UserRecorder> user = new User::mirror::UserRecorder;
    Handle<User::mirror::UserEntryRecorder> entry = new User::mirror::UserEntryRecorder;
};

void expectNoErrors(const std::vector<std::string>& errors)
{
    for (const std::string& e : errors)
        ADD_FAILURE() << e;
}

TEST(ZizProxies, EveryOperationOverLoopback)
{
    Service s;
    std::mt19937 rng(13);
    std::vector<std::string> errors;
    for (int round = 0; round < 4; ++round) {
        Event::mirror::roundTrips(Event::NoticeEventAgent(s.net.agent("#NoticeEvent")), *s.notice, rng, errors);
        Status::mirror::roundTrips(Status::StatusEntryAgent(s.net.agent("#Status")), *s.status, rng, errors);
        User::mirror::roundTrips(s.userProxy(), *s.user, rng, errors);
        User::mirror::roundTrips(User::UserEntryAgent(s.net.agent("UserEntry")), *s.entry, rng, errors);
    }
    expectNoErrors(errors);
}

// The exception style: version failures and send failures reach the caller as a plain exception
// (no location, no error block); the decoders read the server's reason through processFirst.
TEST(ZizProxies, ExceptionStyle)
{
    Service s;
    s.user->script(kDeleteUser, Action::version(), -1);
    Handle<Waiter> w = new Waiter;
    s.userProxy().deleteUser_begin(w.get(), -1);
    ASSERT_TRUE(w->wait());
    EXPECT_EQ(s.user->count(kDeleteUser), 3);
    EXPECT_EQ(w->rslt(), 0x60000);
    Handle<IputStream> in = w->reply();
    String location = "x", reason;
    in->read(location);
    in->read(reason);
    EXPECT_EQ(location, "");
    EXPECT_EQ(reason, "agent-error:vers error");
    EXPECT_EQ(in->remain(), 0);
    EXPECT_FALSE(User::UserAgent::deleteUser_end(w->rslt(), w->reply()));
    EXPECT_EQ(cloudtest::lastReason(), "agent-error:vers error");

    nettest::LogCapture log;
    struct Case {
        const char* name;
        int rslt;
        Common::Stream body;
        bool result;
        std::string reason;
        bool assertion;
    };
    const Case cases[] = {
        {"true", 0, fromHex("000100000000"), true, "", false},
        {"result byte 2", 0, fromHex("000200000000"), true, "", false},
        {"written in version 1", 1, fromHex("000100000000"), false, "agent-error:vers error", false},
        {"kind 1", 0x10000, fromHex("000100000000"), false, "agent-error:vers error", true},
        {"kind 2", 0x20000, Action::error(2, "token-error:token-mismatch").body, false, "token-error:token-mismatch",
         false},
        {"kind 7", 0x70000, Action::error(7, "domain-error:x").body, false, "domain-error:x", false},
        {"no result byte", 0, fromHex("00"), false, "read stream failed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        EXPECT_EQ(User::UserAgent::deleteUser_end(c.rslt, IputStream::create(c.body)), c.result);
        EXPECT_EQ(cloudtest::lastReason(), c.reason);
        EXPECT_EQ(log.contains("content:(__rslt>>16) == 0,"), c.assertion) << log.dump();
    }

    // A held list whose next entry is negative: refused inside _begin, nothing sent.
    Handle<Common::ObjectAgent> agent = s.net.agent("#User");
    agent->setVerList("bindRelation.User.User", {-5});
    Handle<Waiter> refused = new Waiter;
    User::UserAgent(agent).bindRelation_begin(refused.get(), User::Relation("qq", "1"));
    EXPECT_EQ(refused->count(), 1);
    EXPECT_EQ(refused->reason(), "agent-error:vers error");
    // A list held as [0] is read from its start by every call.
    agent->setVerList("removeRelation.User.User", {0});
    for (int i = 0; i < 3; ++i) {
        Handle<Waiter> ok = new Waiter;
        User::UserAgent(agent).removeRelation_begin(ok.get(), User::Relation("qq", "1"));
        ASSERT_TRUE(ok->wait());
        EXPECT_TRUE(User::UserAgent::removeRelation_end(ok->rslt(), ok->reply()));
    }
    EXPECT_EQ(s.user->count("bindRelation.User.User"), 0);
}

// The readers' edges, from replies as the tables give them.
TEST(ZizProxies, ReplyEdges)
{
    auto in = [](const std::string& hex) { return IputStream::create(fromHex(hex)); };
    const std::string empty = "00000000";
    const std::string phone1 = "0000000570686f6e65" "0000000131";

    User::RelationsWithAuthInfo rels;
    rels.insert(User::RelationWithAuthInfo());
    EXPECT_TRUE(User::UserAgent::getRelations_end(0, in("0001" "00000000" + empty), rels));
    EXPECT_TRUE(rels.empty());
    rels.insert(User::RelationWithAuthInfo());
    EXPECT_TRUE(User::UserAgent::getRelations_end(0, in("0001" "ffffffff" + empty), rels));
    EXPECT_TRUE(rels.empty());
    EXPECT_TRUE(User::UserAgent::getRelations_end(0, in("0001" "00000002" + phone1 + "00" + phone1 + "01" + empty), rels));
    EXPECT_EQ(rels.size(), 2u);
    EXPECT_TRUE(User::UserAgent::getRelations_end(0, in("0001" "00000002" + phone1 + "01" + phone1 + "01" + empty), rels));
    EXPECT_EQ(rels.size(), 1u);

    User::RelationsMap uids;
    EXPECT_TRUE(User::UserEntryAgent::aidToUid_end(
        0, in("0001" "00000002" "0000000175" + phone1 + "0000000175" "00000002717100000001" "32" + empty), uids));
    ASSERT_EQ(uids.size(), 1u);
    EXPECT_EQ(uids.begin()->second.type, "phone");

    String uid, name;
    EXPECT_FALSE(User::UserEntryAgent::createUser_end(0, in("0000" "000000023132" "00000001" "61" + empty), uid, name));
    EXPECT_EQ(uid, "12");
    EXPECT_EQ(name, "a");
    EXPECT_EQ(cloudtest::lastReason(), "");

    Common::StrStrMap result{{"k", "v"}};
    EXPECT_TRUE(Event::NoticeEventAgent::sendOnlineMessageAndNotice_end(0, in("0001" "00000000" + empty), result));
    EXPECT_TRUE(result.empty());
    // A repeated property name keeps its first value.
    Common::StrStrMap props;
    EXPECT_TRUE(User::UserAgent::getUserProps_end(
        0, in("0001" "00000002" "000000016e" "0000000131" "000000016e" "0000000132" + empty), props));
    EXPECT_EQ(props.at("n"), "1");

    // An oversized count before a few bytes: a clean failure, nothing sized from it.
    EXPECT_FALSE(User::UserAgent::getUserProps_end(0, in("0001" "7fffffff" "0102030405060708"), props));
    EXPECT_EQ(cloudtest::lastReason(), "read stream failed");
}

// Threads sharing one proxy and one held version list, the servant answering the first two
// requests with a version answer (two at most, so no call can meet a third): every call ends
// once, with its own answer and user data.
TEST(ZizProxies, ThreadsShareOneProxy)
{
    Service s;
    Handle<Common::ObjectAgent> agent = s.net.agent("#User");
    agent->setVerList(kDeleteUser, {0});
    const User::UserAgent proxy(agent);
    s.user->script(kDeleteUser, Action::version(), 2);
    constexpr int kThreads = 8, kCalls = 25;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                Handle<Waiter> w = new Waiter;
                Handle<Common::Shared> mine = Common::CallParams::create();
                proxy.deleteUser_begin(w.get(), t * 1000 + i, Handle<Common::CallParams>(), mine);
                if (w->wait() && w->count() == 1 && w->userdata().get() == mine.get() &&
                    User::UserAgent::deleteUser_end(w->rslt(), w->reply()))
                    good++;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(good.load(), kThreads * kCalls);
    auto calls = s.user->deleteUser_calls();
    ASSERT_EQ(calls.size(), static_cast<size_t>(kThreads * kCalls));
    std::set<int> values;
    for (auto& c : calls)
        values.insert(c.value);
    EXPECT_EQ(values.size(), calls.size());
    EXPECT_EQ(s.user->count(kDeleteUser), kThreads * kCalls + 2);
}

TEST(ZizProxies, EveryCutOfEveryReply)
{
    std::mt19937 rng(17);
    std::vector<std::string> errors;
    Event::mirror::NoticeEventTruncations(rng, errors);
    Status::mirror::StatusPub1Truncations(rng, errors);
    User::mirror::UserTruncations(rng, errors);
    User::mirror::UserEntryTruncations(rng, errors);
    expectNoErrors(errors);
}

// Decodes getPwd inside the callback, as a caller does, so the call's log record gets the output.
class PwdCaller : public Common::AgentAsync {
public:
    void cmdResult(int rslt, const Handle<IputStream>& in, const Handle<Common::Shared>&) override
    {
        String pwd;
        ok = User::UserEntryAgent::getPwd_end(rslt, in, pwd);
        password = pwd.c_str();
        done = true;
    }
    std::atomic<bool> done{false};
    bool ok = false;
    std::string password;
};

TEST(ZizProxies, SecretsStayOutOfTheLogs)
{
    // The request's log context, as the agent receives it.
    Handle<proxytest::ScriptedAgent> scripted = new proxytest::ScriptedAgent;
    User::UserEntryAgent entry(Handle<Common::ObjectAgent>(scripted.get()));
    User::UserAgent user(Handle<Common::ObjectAgent>(scripted.get()));
    const Handle<Common::AgentAsync> none;
    entry.createUser_begin(none, User::Relations(), "pw-0123456789", true, {});
    entry.createUserWithAuthCode_begin(none, "dev", "code-4711", User::Relation("phone", "1"), User::Relations(),
                                       "pw-0123456789", true, {});
    user.resetPwd_begin(none, "pw-new-98765", "pw-0123456789");
    user.resetPwdWithAuthCode_begin(none, User::Relation("phone", "1"), "dev", "code-4711", "pw-new-98765");
    ASSERT_EQ(scripted->contexts.size(), 4u);
    EXPECT_EQ(scripted->contexts[0].at("rpc_in.password"), "***");
    EXPECT_EQ(scripted->contexts[1].at("rpc_in.authCode"), "***");
    EXPECT_EQ(scripted->contexts[1].at("rpc_in.deviceId"), "dev");
    EXPECT_EQ(scripted->contexts[2].at("rpc_in.newPassword"), "***");
    EXPECT_EQ(scripted->contexts[2].at("rpc_in.oldPassword"), "***");
    EXPECT_EQ(scripted->contexts[3].at("rpc_in.newPassword"), "***");
    for (const auto& ctx : scripted->contexts)
        for (const auto& [k, v] : ctx)
            EXPECT_EQ(std::string(v.c_str()).find("pw-"), std::string::npos) << k.c_str();

    // The password getPwd returns reaches the caller and no log line, even with the calls' bytes
    // dumped (the client dumps 16 blocks of them): a call carrying a secret is logged only when it
    // fails, with its reason. Also after an earlier application's shutdown emptied the shield map
    // (a once-only registration was gone for the rest of the process).
    entry.getPwd_begin(none, User::Relation("email", "a@b"));
    Common::logShutdown();
    Service s;
    User::mirror::UserEntryRecorder::getPwd_out answer;
    answer.password = "pw-0123456789";
    s.entry->getPwd_answer(answer);
    nettest::LogCapture log;
    Common::setLogCallVerbose(16, 16);
    Handle<PwdCaller> caller = new PwdCaller;
    User::UserEntryAgent(s.net.agent("UserEntry")).getPwd_begin(caller.get(), User::Relation("email", "a@b"));
    ASSERT_TRUE(wexo::test::waitFor([&] { return caller->done.load(); }));
    EXPECT_TRUE(caller->ok);
    EXPECT_EQ(caller->password, "pw-0123456789");
    s.entry->script("getPwd.UserEntry.User", Action::error(6, "pwd-error:no such relation"));
    Handle<PwdCaller> failing = new PwdCaller;
    User::UserEntryAgent(s.net.agent("UserEntry")).getPwd_begin(failing.get(), User::Relation("email", "a@b"));
    ASSERT_TRUE(wexo::test::waitFor([&] { return failing->done.load(); }));
    EXPECT_FALSE(failing->ok);
    EXPECT_TRUE(wexo::test::waitFor([&] { return log.contains("pwd-error:no such relation"); })) << log.dump();
    Common::setLogCallVerbose(0, 0);
    EXPECT_FALSE(log.contains("pw-0123456789")) << log.dump();
}

class SignalCaller : public Common::AgentAsync {
public:
    void cmdResult(int rslt, const Handle<IputStream>& in, const Handle<Common::Shared>&) override
    {
        ok = PLON::PLONIAgent::signal_end(rslt, in);
        done = true;
    }
    std::atomic<bool> done{false};
    bool ok = false;
};

TEST(ZizProxies, ARoomJoinSignalKeepsItsPasswordOutOfTheCallDumps)
{
    cloudtest::Loopback net;
    Handle<PLON::mirror::PLONIRecorder> room = new PLON::mirror::PLONIRecorder;
    net.serve("PlonRoom", room.get());
    nettest::LogCapture log;
    Common::setLogCallVerbose(16, 16);
    Handle<SignalCaller> caller = new SignalCaller;
    PLON::PLONIAgent(net.agent("PlonRoom"))
        .signal_begin(caller.get(), "r1", R"({"req":"join","psswrd":"pw-room-5150"})");
    ASSERT_TRUE(wexo::test::waitFor([&] { return caller->done.load(); }));
    Common::setLogCallVerbose(0, 0);
    EXPECT_TRUE(caller->ok);
    ASSERT_EQ(room->signal_calls().size(), 1u);
    EXPECT_EQ(room->signal_calls()[0].text, R"({"req":"join","psswrd":"pw-room-5150"})");
    // Neither the text nor its bytes as the dumps print them (hex, and the printable column).
    EXPECT_FALSE(log.contains("pw-room-5150")) << log.dump();
    EXPECT_FALSE(log.contains("70 77 2d 72 6f 6f 6d")) << log.dump();
    EXPECT_FALSE(log.contains("70772d726f6f6d")) << log.dump();
}

} // namespace
