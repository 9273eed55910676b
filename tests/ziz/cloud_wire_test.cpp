// wexo:sanitize
// The cloud interfaces' wire forms against an independent Python model of the operations' and
// records' tables (tests/ziz/cloud_wire_model.py): the request bodies the generated proxies write
// and the replies the generated skeletons write, as one table; then 1,000 random values of every
// record written by C++, read and written again by the model, and read back by C++.
#include <gtest/gtest.h>

#include <sstream>

// The framework's test applications first: their Common::Endpoint is not the module Endpoint.
#include "tests/support/cloud/loopback.h"
#include "tests/Common/proxy_test_util.h"
#include "tests/support/cloud/AccountPub1Mirror.h"
#include "tests/support/cloud/ContentPubMirror.h"
#include "tests/support/cloud/EndpointPubMirror.h"
#include "tests/support/cloud/NoticeEventMirror.h"
#include "tests/support/cloud/StatusPub1Mirror.h"
#include "tests/support/cloud/UserEntryMirror.h"
#include "tests/support/cloud/UserMirror.h"
#include "tests/support/test_support.h"

namespace {

using namespace Common;
using cloudtest::hexOf;
using proxytest::ScriptedAgent;

std::string modelScript() { return wexo::test::sourceDir() + "/tests/ziz/cloud_wire_model.py"; }

std::map<std::string, std::string> modelVectors()
{
    const auto& v = cloudtest::wireModelVectors();
    EXPECT_FALSE(v.empty());
    return v;
}

// The one request a proxy call sends, as hex; `lists` are version lists held by the agent.
template <class F>
std::string sent(F call, const std::map<String, std::vector<short>>& lists = {})
{
    Handle<ScriptedAgent> agent = new ScriptedAgent;
    for (auto& [cmd, list] : lists)
        agent->lists[cmd] = new VerListI(list);
    call(Handle<ObjectAgent>(agent.get()));
    EXPECT_EQ(agent->requests.size(), 1u);
    return agent->requests.empty() ? std::string() : hexOf(agent->requests[0]);
}

template <class F>
std::string written(F write)
{
    OputStreamPtr out = OputStream::create(StreamData);
    write(out);
    return hexOf(out->save());
}

TEST(CloudWire, TableEqualsTheModel)
{
    const auto model = modelVectors();
    const Handle<AgentAsync> none;
    const User::Relation username("username", "abc");

    cloudtest::Loopback service;
    Handle<Account::mirror::AccountEntryRecorder> account = new Account::mirror::AccountEntryRecorder;
    Handle<User::mirror::UserEntryRecorder> entry = new User::mirror::UserEntryRecorder;
    service.serve("AccountEntry", account.get());
    service.serve("UserEntry", entry.get());
    User::mirror::UserEntryRecorder::getRegisterInfo_out four;
    four.status = 4;
    entry->getRegisterInfo_answer(four);

    // A reply as the generated skeleton writes it through the framework's server call.
    auto reply = [&](const char* cmd, const char* request, const char* name) {
        auto r = service.dispatch(cmd, cloudtest::fromHex(model.at(request)), name);
        EXPECT_EQ(r->rslt.load(), 0);
        return hexOf(r->data);
    };

    Status::StatusTimes two;
    two["b"].statusValue = "x";
    two["b"].timeStamp = 2;
    two["a"].statusValue = "y";
    two["a"].timeStamp = 1;

    struct Row {
        const char* name;
        std::string cpp;
    };
    const Row rows[] = {
        {"logoutSession", sent([&](auto a) { Account::AccountEntryAgent(a).logoutSession_begin(none, "u1", "s1"); })},
        {"logoutSession_reply", reply("logoutSession.AccountEntry.Account", "logoutSession", "AccountEntry")},
        {"swapCalls_empty", written([](auto os) { Account::__write_SwapCalls(os, Account::SwapCalls()); })},
        {"bindRelation", sent([&](auto a) { User::UserAgent(a).bindRelation_begin(none, username); })},
        {"getRegisterInfo", sent([&](auto a) { User::UserEntryAgent(a).getRegisterInfo_begin(none, username); })},
        {"getRegisterInfo_reply", reply("getRegisterInfo.UserEntry.User", "getRegisterInfo", "UserEntry")},
        {"createUser",
         sent([&](auto a) { User::UserEntryAgent(a).createUser_begin(none, User::Relations(), "x", false, StrStrMap()); })},
        {"requestAuth", sent([&](auto a) {
             User::UserEntryAgent(a).requestAuth_begin(none, username, "dev-1", User::AuthMode("rsaAuth", StrStrMap()));
         })},
        {"p2pSync", sent([&](auto a) {
             ::Endpoint::P2pHost host;
             host.mappedHost = "ab";
             host.mappedPort = 1;
             host.localPort = 2;
             ::Endpoint::P2pEndpointAgent(a).p2pSync_begin(none, host);
         })},
        {"release", sent([&](auto a) { ::Endpoint::EndpointAgent(a).release_begin(none, ::Endpoint::EndpointStatistics()); })},
        {"release_negative",
         sent([&](auto a) { ::Endpoint::EndpointAgent(a).release_begin(none, ::Endpoint::EndpointStatistics()); },
              {{"release.Endpoint.Endpoint", {0, -1}}})},
        {"reconnect", sent([&](auto a) { ::Endpoint::EndpointAgent(a).reconnect_begin(none); })},
        {"getRelations", sent([&](auto a) { User::UserAgent(a).getRelations_begin(none); })},
        {"setStatus", sent([&](auto a) { Status::StatusEntryAgent(a).setStatus_begin(none, "a", "b", 0); })},
        {"setStatuses_empty", sent([&](auto a) { Status::StatusEntryAgent(a).setStatuses_begin(none, Status::StatusTimes()); })},
        {"setStatuses", sent([&](auto a) { Status::StatusEntryAgent(a).setStatuses_begin(none, two); })},
        {"deleteUser", sent([&](auto a) { User::UserAgent(a).deleteUser_begin(none, -1); })},
        {"relations", written([](auto os) {
             User::__write_Relations(os, User::Relations{{"phone", "1"}, {"qq", "2"}, {"email", "3"}});
         })},
        {"relations_twice", written([](auto os) {
             User::__write_Relations(os, User::Relations{{"phone", "1"}, {"phone", "1"}});
         })},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(model.count(r.name));
        EXPECT_EQ(r.cpp, model.at(r.name));
    }
    // The sizes the tables give, codec byte not counted.
    EXPECT_EQ(model.at("logoutSession").size() / 2, 17u);
    EXPECT_EQ(model.at("logoutSession_reply").size() / 2, 6u);
    EXPECT_EQ(model.at("swapCalls_empty").size() / 2 - 1, 32u);
    EXPECT_EQ(entry->getRegisterInfo_calls().at(0).relation.type, "username");

    // The replies decode as the service meant them.
    EXPECT_TRUE(Account::AccountEntryAgent::logoutSession_end(0, cloudtest::prefix(cloudtest::fromHex(model.at("logoutSession_reply")), 6)));
    User::RELATION_STATUS status = -1;
    EXPECT_TRUE(User::UserEntryAgent::getRegisterInfo_end(
        0, IputStream::create(cloudtest::fromHex(model.at("getRegisterInfo_reply"))), status));
    EXPECT_EQ(status, 4);
}

// Every record the generated code reads or writes, both ways through the model.
TEST(CloudWire, RandomValuesCrossTheModel)
{
    std::vector<cloudtest::TypeCase> cases;
    Account::mirror::AccountPub1TypeCases(cases);
    Content::mirror::ContentPubTypeCases(cases);
    ::Endpoint::mirror::EndpointPubTypeCases(cases);
    ::Event::mirror::NoticeEventTypeCases(cases);
    Status::mirror::StatusPub1TypeCases(cases);
    User::mirror::UserTypeCases(cases);
    User::mirror::UserEntryTypeCases(cases);
    ASSERT_EQ(cases.size(), 13u);
    std::mt19937 rng(20240531);
    std::vector<std::pair<std::string, std::function<bool(const Stream&)>>> checks;
    std::vector<std::string> sentHex;
    std::string input;
    for (const auto& c : cases) {
        for (int i = 0; i < 1000; ++i) {
            Stream bytes;
            std::function<bool(const Stream&)> check;
            c.make(rng, bytes, check);
            // C++ reads its own bytes back before the model sees them.
            ASSERT_TRUE(check(bytes)) << c.name;
            checks.emplace_back(c.name, check);
            sentHex.push_back(hexOf(bytes));
            input += std::string(c.name) + " " + sentHex.back() + "\n";
        }
    }
    auto r = wexo::test::runOracle("/usr/bin/python3 " + wexo::test::shellQuote(modelScript()) + " roundtrip", input);
    ASSERT_EQ(r.exitCode, 0);
    std::istringstream out(r.out);
    std::string name, hex;
    size_t i = 0;
    int failures = 0;
    for (; out >> name >> hex && i < checks.size(); ++i) {
        if (name == checks[i].first && hex == sentHex[i] && checks[i].second(cloudtest::fromHex(hex)))
            continue;
        if (++failures <= 5)
            ADD_FAILURE() << checks[i].first << ": sent " << sentHex[i] << ", model gave " << name << " " << hex;
    }
    EXPECT_EQ(i, checks.size());
    EXPECT_EQ(failures, 0);
}

} // namespace
