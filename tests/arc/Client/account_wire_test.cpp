// wexo:sanitize
// The Account operations and the Client module's calls against the independent Python model of
// their tables (tests/ziz/cloud_wire_model.py), from both sides: the requests the generated
// proxies write and the bodies the generated skeletons answer, and the same bytes as the local
// service's own codecs write and read them; the client skeletons' edges (an alive check while
// not alive, a notification never answered, another interface's command, another version); and
// every AccountAlive and Client operation through the generated far side over loopback.
#include "tests/arc/Client/cloud_client_util.h"

#include <sstream>

#include "tests/Common/proxy_test_util.h"
#include "tests/support/cloud/AccountPub1Mirror.h"
#include "tests/support/cloud/ClientPubMirror.h"
#include "tests/support/cloud/service_wire.h"
#include "tests/support/test_support.h"

namespace {

using namespace svctest;
using cloudtest::fromHex;
using cloudtest::hexOf;
using proxytest::ScriptedAgent;
namespace wire = cloudtest::wire;

const std::map<std::string, std::string>& model()
{
    EXPECT_FALSE(cloudtest::wireModelVectors().empty());
    return cloudtest::wireModelVectors();
}

std::string m(const char* name)
{
    EXPECT_TRUE(model().count(name)) << name;
    return model().count(name) ? model().at(name) : std::string();
}

// The one request a proxy call sends.
template <class F>
std::string sentHex(F call)
{
    Handle<ScriptedAgent> agent = new ScriptedAgent;
    call(Handle<Common::ObjectAgent>(agent.get()));
    EXPECT_EQ(agent->requests.size(), 1u);
    return agent->requests.empty() ? std::string() : hexOf(agent->requests[0]);
}

template <class F>
std::string writtenHex(F write)
{
    Common::OputStreamPtr out = Common::OputStream::create(Common::StreamData);
    write(out);
    return hexOf(out->save());
}

// A model request opened as the service's server call opens it: past the version list.
Common::IputStreamPtr modelArgs(const char* name)
{
    Common::IputStreamPtr in = Common::IputStream::create(fromHex(m(name)));
    short n = 0, v = 0;
    in->read(n);
    in->read(v);
    return in;
}

// A model reply body with the empty trailer the server call appends.
Common::IputStreamPtr modelReply(const char* name) { return Common::IputStream::create(fromHex(m(name) + "00000000")); }

Account::SwapCalls batch()
{
    Account::SwapCalls b;
    b.senderEpoch = 1;
    b.senderNextId = 2;
    b.senderMask = 3;
    b.ackEpoch = 4;
    b.ackNextId = 5;
    b.ackMask = 6;
    Account::Request r;
    r.command = "echo.Echo.Cloud";
    r.data = fromHex("000001");
    r.params["id"] = "#Echo";
    b.requests[7] = r;
    b.replies[9] = Account::Reply(0, fromHex("0001"));
    return b;
}

wire::Batch wireBatch()
{
    wire::Batch b;
    b.senderEpoch = 1;
    b.senderNextId = 2;
    b.senderMask = 3;
    b.ackEpoch = 4;
    b.ackNextId = 5;
    b.ackMask = 6;
    b.requests[7] = {"echo.Echo.Cloud", fromHex("000001"), {{"id", "#Echo"}}};
    b.replies[9] = {0, fromHex("0001")};
    return b;
}

TEST(AccountWire, RequestsOfTheProxiesAndTheServiceEqualTheModel)
{
    const Handle<Common::AgentAsync> none;
    using A = Account::AccountEntryAgent;
    const std::pair<const char*, std::string> rows[] = {
        {"getAppConfigs", sentHex([&](auto a) { A(a).getAppConfigs_begin(none, "key1"); })},
        {"getAccountStatus", sentHex([&](auto a) { A(a).getAccountStatus_begin(none, "[uid:u1@r]"); })},
        {"loginSession", sentHex([&](auto a) {
             A(a).loginSession_begin(none, "[uid:u1@r]", "s1", {{"__appKey", "k"}, {"DeviceInfo.CC", "86"}});
         })},
        {"swapCalls", sentHex([&](auto a) { A(a).swapCalls_begin(none, "u1", "s1", batch()); })},
        {"setSessionProps", sentHex([&](auto a) { A(a).setSessionProps_begin(none, "u1", "s1", {{"a", "1"}, {"b", "2"}}); })},
        {"getOfflineMessages", sentHex([&](auto a) { A(a).getOfflineMessages_begin(none, "u1", "s1", -1, 100); })},
        {"sendOnlineMessage", sentHex([&](auto a) {
             A(a).sendOnlineMessage_begin(none, "[uid:u2@r]", "t", {{"k", "v"}}, Stream("c", 1));
         })},
        {"registerAlive", sentHex([&](auto a) {
             Account::AccountAliveAgent(a).registerAlive_begin(none, "u1", "s1", 1700000000000LL, 180);
         })},
        // The service's calls into the client: the generated far side and the service's own.
        {"checkAlive", sentHex([&](auto a) { Client::mirror::ClientExAgent(a).checkAlive_begin(none); })},
        {"notifyCalls", sentHex([&](auto a) { Client::mirror::ClientExAgent(a).notifyCalls_begin(none, 7, {{"why", "calls"}}); })},
        {"notifyDisconnect",
         sentHex([&](auto a) { Client::mirror::ClientExAgent(a).notifyDisconnect_begin(none, "server-kick-off:admin:1"); })},
        {"recvOnlineMessage", sentHex([&](auto a) {
             Client::mirror::MessageReceiverAgent(a).recvOnlineMessage_begin(none, "chat", {{"text", "hi"}}, Stream("body", 4));
         })},
        {"moreOfflineMessages", sentHex([&](auto a) { Client::mirror::MessageReceiverAgent(a).moreOfflineMessages_begin(none, 41); })},
        {"checkAlive", hexOf(wire::checkAliveArgs()->save())},
        {"notifyCalls", hexOf(wire::notifyCallsArgs(7, {{"why", "calls"}})->save())},
        {"notifyDisconnect", hexOf(wire::notifyDisconnectArgs("server-kick-off:admin:1")->save())},
        {"recvOnlineMessage", hexOf(wire::recvOnlineMessageArgs("chat", {{"text", "hi"}}, Stream("body", 4))->save())},
        {"moreOfflineMessages", hexOf(wire::moreOfflineMessagesArgs(41)->save())},
    };
    for (const auto& [name, hex] : rows) {
        SCOPED_TRACE(name);
        EXPECT_EQ(hex, m(name));
    }

    // The service reads the model's requests field by field.
    EXPECT_EQ(wire::getAppConfigs(modelArgs("getAppConfigs")).appKey, "key1");
    EXPECT_EQ(wire::getAccountStatus(modelArgs("getAccountStatus")).accountId, "[uid:u1@r]");
    wire::LoginSession login = wire::loginSession(modelArgs("loginSession"));
    EXPECT_EQ(login.accountId, "[uid:u1@r]");
    EXPECT_EQ(login.sessionId, "s1");
    EXPECT_EQ(login.props, (StrStrMap{{"__appKey", "k"}, {"DeviceInfo.CC", "86"}}));
    wire::SwapCallsArgs swap = wire::swapCalls(modelArgs("swapCalls"));
    EXPECT_EQ(swap.userId, "u1");
    EXPECT_EQ(swap.sessionId, "s1");
    const wire::Batch want = wireBatch();
    EXPECT_EQ(std::vector<int>({swap.calls.senderEpoch, swap.calls.senderNextId, swap.calls.senderMask, swap.calls.ackEpoch,
                                swap.calls.ackNextId, swap.calls.ackMask}),
              std::vector<int>({1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(swap.calls.requests.count(7), 1u);
    EXPECT_EQ(swap.calls.requests[7].command, "echo.Echo.Cloud");
    EXPECT_EQ(swap.calls.requests[7].data, want.requests.at(7).data);
    EXPECT_EQ(swap.calls.requests[7].params, want.requests.at(7).params);
    EXPECT_EQ(swap.calls.replies[9].data, fromHex("0001"));
    wire::SetSessionProps props = wire::setSessionProps(modelArgs("setSessionProps"));
    EXPECT_EQ(props.props, (StrStrMap{{"a", "1"}, {"b", "2"}}));
    wire::GetOfflineMessages page = wire::getOfflineMessages(modelArgs("getOfflineMessages"));
    EXPECT_EQ(page.pos, -1);
    EXPECT_EQ(page.count, 100);
    wire::SendOnlineMessage message = wire::sendOnlineMessage(modelArgs("sendOnlineMessage"));
    EXPECT_EQ(message.receiver, "[uid:u2@r]");
    EXPECT_EQ(message.type, "t");
    EXPECT_EQ(message.params, (StrStrMap{{"k", "v"}}));
    EXPECT_EQ(message.content, Stream("c", 1));
    wire::RegisterAlive alive = wire::registerAlive(modelArgs("registerAlive"));
    EXPECT_EQ(alive.time, 1700000000000LL);
    EXPECT_EQ(alive.period, 180);
}

TEST(AccountWire, RepliesOfTheServiceDecodeAsTheModelSays)
{
    const std::pair<const char*, std::string> rows[] = {
        {"getAppConfigs_reply",
         writtenHex([](auto o) { wire::putAppConfigs(o, true, {{"DomainName", "r"}, {"CC", "86"}}, "e", "a", "u"); })},
        {"getAccountStatus_reply", writtenHex([](auto o) { wire::putAccountStatus(o, true, {{"s10", 1}, {"s1", 2}}); })},
        {"loginSession_reply", writtenHex([](auto o) { wire::putLogin(o, true, "u1", "t0k", {{"mainAccount", "m"}}); })},
        {"logoutSession_body", writtenHex([](auto o) { wire::putBool(o, true); })},
        {"swapCalls_reply", writtenHex([](auto o) { wire::putSwap(o, true, wireBatch(), {}); })},
        {"getOfflineMessages_reply", writtenHex([](auto o) {
             wire::putOffline(o, true, {{3, wire::messageStream("t", {}, Stream("c", 1))}, {10, wire::messageStream("u", {}, Stream())}},
                              10);
         })},
    };
    for (const auto& [name, hex] : rows) {
        SCOPED_TRACE(name);
        EXPECT_EQ(hex, m(name));
    }

    // The generated decoders read them back.
    StrStrMap configs;
    String e, a, u;
    EXPECT_TRUE(Account::AccountEntryAgent::getAppConfigs_end(0, modelReply("getAppConfigs_reply"), configs, e, a, u));
    EXPECT_EQ(configs, (StrStrMap{{"CC", "86"}, {"DomainName", "r"}}));
    EXPECT_EQ(std::vector<String>({e, a, u}), std::vector<String>({"e", "a", "u"}));
    Account::SessionStatus status;
    EXPECT_TRUE(Account::AccountEntryAgent::getAccountStatus_end(0, modelReply("getAccountStatus_reply"), status));
    EXPECT_EQ(status, (Account::SessionStatus{{"s1", 2}, {"s10", 1}}));
    String uid, token;
    StrStrMap out;
    EXPECT_TRUE(Account::AccountEntryAgent::loginSession_end(0, modelReply("loginSession_reply"), uid, token, out));
    EXPECT_EQ(uid, "u1");
    EXPECT_EQ(token, "t0k");
    EXPECT_EQ(out["mainAccount"], "m");
    Account::SwapCalls got;
    EXPECT_TRUE(Account::AccountEntryAgent::swapCalls_end(0, modelReply("swapCalls_reply"), got, out));
    EXPECT_TRUE(Account::mirror::same(got, batch()));
    Common::LongStreamMap messages;
    long long last = 0;
    EXPECT_TRUE(Account::AccountEntryAgent::getOfflineMessages_end(0, modelReply("getOfflineMessages_reply"), messages, last));
    EXPECT_EQ(last, 10);
    ASSERT_EQ(messages.size(), 2u);
    Account::Message msg;
    msg.__read(Common::IputStream::create(messages[3]));
    EXPECT_EQ(msg.type, "t");
    EXPECT_EQ(msg.content, Stream("c", 1));
    for (auto end : {Account::AccountEntryAgent::logoutSession_end, Account::AccountEntryAgent::setSessionProps_end,
                     Account::AccountEntryAgent::sendOnlineMessage_end, Account::AccountAliveAgent::registerAlive_end})
        EXPECT_TRUE(end(0, modelReply("logoutSession_body")));
    // The service reads the client's answers.
    int period = -1;
    EXPECT_TRUE(wire::pushAnswer(0, modelReply("checkAlive_reply"), &period, nullptr));
    EXPECT_EQ(period, 180);
    EXPECT_FALSE(wire::pushAnswer(0, modelReply("checkAlive_reply_false"), &period, nullptr));
    EXPECT_EQ(period, 0);
    EXPECT_TRUE(wire::pushAnswer(0, modelReply("logoutSession_body"), nullptr, nullptr));
    EXPECT_FALSE(wire::pushAnswer(0, Common::IputStream::create(fromHex("00")), nullptr, nullptr));
}

// The client's generated skeletons on the model's requests, through a server call without a
// connection.
TEST(AccountWire, ClientSkeletonsAnswerAsTheModelSays)
{
    Handle<PushServant> servant = new PushServant;
    auto run = [&](const char* cmd, const std::string& hex, Handle<cloudtest::FakeCall>& call) {
        call = new cloudtest::FakeCall;
        Common::IputStreamPtr in = call->start(fromHex(hex));
        const int before = in->remain();
        bool taken = servant->__ex(call.get(), cmd, in);
        return std::make_pair(taken, before - in->remain());
    };
    Handle<cloudtest::FakeCall> call;
    // Not alive: false and a period of 0.
    EXPECT_TRUE(run(wire::kCheckAlive, m("checkAlive"), call).first);
    EXPECT_EQ(call->rsltWord, 0);
    EXPECT_EQ(hexOf(call->reply), m("checkAlive_reply_false"));
    servant->alive = true;
    run(wire::kCheckAlive, m("checkAlive"), call);
    EXPECT_EQ(hexOf(call->reply), m("checkAlive_reply"));
    // A notification the servant holds: no answer from the skeleton.
    EXPECT_TRUE(run(wire::kNotifyCalls, m("notifyCalls"), call).first);
    EXPECT_EQ(call->answers, 0);
    EXPECT_EQ(servant->notifications, std::vector<long long>({7}));
    Client::ClientExServer::notifyCalls_end(call.get(), true);
    EXPECT_EQ(hexOf(call->reply), m("logoutSession_body"));
    run(wire::kNotifyDisconnect, m("notifyDisconnect"), call);
    EXPECT_EQ(servant->disconnects, std::vector<std::string>({"server-kick-off:admin:1"}));
    EXPECT_EQ(hexOf(call->reply), m("logoutSession_body"));
    run(wire::kRecvOnlineMessage, m("recvOnlineMessage"), call);
    ASSERT_EQ(servant->messages.size(), 1u);
    EXPECT_EQ(servant->messages[0].params["text"], "hi");
    EXPECT_EQ(servant->messages[0].content, Stream("body", 4));
    EXPECT_EQ(hexOf(call->reply), m("logoutSession_body"));
    run(wire::kMoreOfflineMessages, m("moreOfflineMessages"), call);
    EXPECT_EQ(servant->more, std::vector<long long>({41}));
    // Another interface's command: not taken, nothing read.
    auto other = run(wire::kRecvOnlineMessage, m("recvOnlineMessage"), call);
    Handle<cloudtest::FakeCall> c2 = new cloudtest::FakeCall;
    Common::IputStreamPtr in = c2->start(fromHex(m("recvOnlineMessage")));
    const int before = in->remain();
    EXPECT_FALSE(servant->::Client::ClientExServer::__ex(c2.get(), wire::kRecvOnlineMessage, in));
    EXPECT_FALSE(servant->::Client::MessageReceiverServer::__ex(c2.get(), wire::kCheckAlive, in));
    EXPECT_EQ(in->remain(), before);
    EXPECT_EQ(c2->answers, 0);
    EXPECT_TRUE(other.first);
    // Another version: the list (1, 0) back, the servant not called.
    const size_t disconnects = servant->disconnects.size();
    for (const char* cmd : {wire::kNotifyDisconnect, wire::kCheckAlive}) {
        run(cmd, m("version1"), call);
        EXPECT_EQ(call->rsltWord, 0x10000);
        EXPECT_EQ(hexOf(call->reply), m("version_reply"));
    }
    EXPECT_EQ(servant->disconnects.size(), disconnects);
    EXPECT_EQ(servant->checks, 2);
    // A short argument stream throws before the servant is called.
    Handle<cloudtest::FakeCall> shortCall = new cloudtest::FakeCall;
    Common::IputStreamPtr cut = shortCall->start(fromHex(m("notifyDisconnect").substr(0, 16)));
    EXPECT_THROW(servant->__ex(shortCall.get(), wire::kNotifyDisconnect, cut), Common::Exception);
    EXPECT_EQ(servant->disconnects.size(), disconnects);
}

void expectNone(const std::vector<std::string>& errors)
{
    for (const std::string& e : errors)
        ADD_FAILURE() << e;
}

// Every AccountAlive and Client operation through the generated far side over loopback, and the
// decoders given every cut of their replies.
TEST(AccountWire, EveryOperationOverLoopback)
{
    cloudtest::Loopback net;
    Handle<Account::mirror::AccountAliveRecorder> alive = new Account::mirror::AccountAliveRecorder;
    Handle<Client::mirror::ClientExRecorder> ex = new Client::mirror::ClientExRecorder;
    Handle<Client::mirror::MessageReceiverRecorder> receiver = new Client::mirror::MessageReceiverRecorder;
    net.serve("AccountAlive", alive.get());
    net.serve("ClientEx", ex.get());
    net.serve("MessageReceiver", receiver.get());
    std::mt19937 rng(5);
    std::vector<std::string> errors;
    for (int round = 0; round < 4; ++round) {
        Account::mirror::roundTrips(Account::AccountAliveAgent(net.agent("AccountAlive")), *alive, rng, errors);
        Client::mirror::roundTrips(Client::mirror::ClientExAgent(net.agent("ClientEx")), *ex, rng, errors);
        Client::mirror::roundTrips(Client::mirror::MessageReceiverAgent(net.agent("MessageReceiver")), *receiver, rng,
                                   errors);
    }
    Account::mirror::AccountPub1Truncations(rng, errors);
    expectNone(errors);
}

} // namespace
