// wexo:sanitize
// The local cloud service's user objects: every UserEntry, User, Status and NoticeEvent operation
// through the generated proxies over loopback "tcp" against what the store holds; an account story
// written by a Python struct model (tests/arc/Client/cloud_user_model.py) whose answers and final
// store it predicts, with getAccountStatus and sendOnlineMessage following each step; codes and
// auth modes; pushes; the login outcomes as one table; scripts; malformed requests; the exchange;
// the router's arc@UserEntry; the app configuration's further values.
#include "tests/arc/Client/cloud_user_util.h"

#include <json-c/json.h>

#include <sstream>
#include <thread>

#include "Common/Constants.h"
#include "tests/Common/NetI/net_test_util.h"
#include "tests/support/test_support.h"
#include "ziz/msp/msp.h"
#include "zos/zos_mem.h"

namespace {

using namespace svctest;
using cloudtest::CloudService;
using cloudtest::RawReply;
using Rel = CloudService::Relation;

// The script has two modes here: "story" prints the requests to send, and "check" takes the
// answers and the final store and reports on them. Both runs of one test must get the same uids
// and codes, because the model builds its requests and predictions from them.
std::string modelScript() { return wexo::test::sourceDir() + "/tests/arc/Client/cloud_user_model.py"; }

// The requests of the model's story: name, object ("User:alice": whose token), command, data.
struct StoryStep {
    // An empty who means the request carries no token, as for the entry object, which is called
    // before a login.
    std::string name, object, who, cmd;
    Stream data;
};
// Runs the model and parses one step per output line, as four tab-separated fields: name, object,
// command and the request bytes in hex. A failed run is recorded but still returns what was
// parsed, possibly nothing, so callers check afterwards how many steps or commands they saw.
std::vector<StoryStep> story(const std::vector<std::string>& args)
{
    std::string argText;
    // The arguments go through a shell, so each is quoted and set off by its own leading space.
    for (const auto& a : args)
        argText += " " + wexo::test::shellQuote(a);
    auto r = wexo::test::runOracle("/usr/bin/python3 " + wexo::test::shellQuote(modelScript()) + " story" + argText);
    EXPECT_EQ(r.exitCode, 0);
    std::vector<StoryStep> steps;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream l(line);
        StoryStep st;
        std::string object, hex;
        std::getline(l, st.name, '\t');
        std::getline(l, object, '\t');
        std::getline(l, st.cmd, '\t');
        std::getline(l, hex, '\t');
        // "User:alice" splits into object "User" and who "alice". Without a colon, find gives
        // npos, substr(0, npos) keeps the whole text as the object, and who stays empty.
        const size_t colon = object.find(':');
        st.object = object.substr(0, colon);
        st.who = colon == std::string::npos ? "" : object.substr(colon + 1);
        st.data = cloudtest::fromHex(hex);
        steps.push_back(st);
    }
    return steps;
}

User::Relations relations(std::initializer_list<std::pair<const char*, const char*>> l)
{
    User::Relations s;
    for (const auto& [t, i] : l)
        s.insert(User::Relation(t, i));
    return s;
}

// Makes one call through the entry proxy and returns whether it succeeded, with the reason for a
// refusal in why. What info holds depends on the mode: "directAuth" leaves it empty, while
// "clientAuth" and "rsaAuth" return a code or nonce under "authCode".
bool requestAuth(Peer& p, const CloudService& svc, const std::string& type, const std::string& id,
                 const std::string& device, const std::string& mode, const StrStrMap& params, StrStrMap& info,
                 std::string* why)
{
    User::UserEntryAgent e(p.agent(objectId(svc, "UserEntry")));
    return call([&](auto cb) { e.requestAuth_begin(cb, User::Relation(type.c_str(), id.c_str()), device.c_str(),
                                                   User::AuthMode(mode.c_str(), params)); },
                [&](int r, const Common::IputStreamPtr& in) { return User::UserEntryAgent::requestAuth_end(r, in, info); },
                why);
}

// Has a code issued and then reads it from the service object itself, since the answer of
// "directAuth" does not carry it. Codes are kept by identity and device, so the same device name
// must be given again when the code is used.
std::string directCode(Peer& p, CloudService& svc, const std::string& type, const std::string& id,
                       const std::string& device)
{
    StrStrMap info;
    std::string why;
    EXPECT_TRUE(requestAuth(p, svc, type, id, device, "directAuth", {}, info, &why)) << why;
    return svc.issuedCode({type, id}, device);
}

// Returns the registration status of an identity. The tests see 1 for one held by an account, 0
// for an unknown one and 4 for one whose account was deleted. The starting value -1 is what
// remains if the call fails, so it cannot pass for one of these.
int registerInfo(Peer& p, const CloudService& svc, const std::string& type, const std::string& id)
{
    User::UserEntryAgent e(p.agent(objectId(svc, "UserEntry")));
    int status = -1;
    std::string why;
    EXPECT_TRUE(call([&](auto cb) { e.getRegisterInfo_begin(cb, User::Relation(type.c_str(), id.c_str())); },
                     [&](int r, const Common::IputStreamPtr& in) {
                         return User::UserEntryAgent::getRegisterInfo_end(r, in, status);
                     },
                     &why))
        << why;
    return status;
}

// Logs in and records a failure without stopping, because a gtest ASSERT cannot be used in a
// function that returns a value. After a failed login the returned session is not usable. Tests
// pass another sid when they want a login beside a session that is still in use.
Session loginAs(Fixture& f, const std::string& account, const std::string& pwd, const std::string& sid = "s1")
{
    Session s;
    std::string why;
    EXPECT_TRUE(login(f.peer, f.svc, account, sid, pwd, s, &why)) << account << ": " << why;
    return s;
}

// Every operation of the four objects through W1's proxies; each answer against the store.
TEST(CloudUser, EveryOperationThroughTheProxies)
{
    // One account, "gina", is carried through the whole test: created, logged in, changed through
    // her session and at last deleted. Later steps depend on the password, user name and relations
    // left by earlier ones, so the blocks cannot be reordered freely.
    Fixture f;
    Peer& p = f.peer;
    User::UserEntryAgent entry(p.agent(objectId(f.svc, "UserEntry")));
    std::string why;

    // requestAuth "directAuth": a code for the identity and device, its "sp_*" map kept.
    StrStrMap sp, info;
    sp["sp_template"] = "tpl-1";
    sp["sp_lang"] = "en";
    sp["sp_channel"] = "sms";
    ASSERT_TRUE(requestAuth(p, f.svc, "phone", "5550100", "dev-1", "directAuth", sp, info, &why)) << why;
    EXPECT_TRUE(info.empty());
    // The code is read before it is spent, because creating the account below uses it up.
    const std::string code = f.svc.issuedCode({"phone", "5550100"}, "dev-1");
    EXPECT_EQ(code.size(), 6u);
    EXPECT_EQ(f.svc.issuedParams({"phone", "5550100"})["sp_template"], "tpl-1");

    // createUserWithAuthCode: the proven identity and the others.
    String uid, name;
    ASSERT_TRUE(call([&](auto cb) { entry.createUserWithAuthCode_begin(cb, "dev-1", code.c_str(), User::Relation("phone", "5550100"),
                                                                        relations({{"username", "gina"}}), "gina pw", true, StrStrMap()); },
                     [&](int r, const Common::IputStreamPtr& in) {
                         return User::UserEntryAgent::createUserWithAuthCode_end(r, in, uid, name);
                     },
                     &why))
        << why;
    // The name returned comes from the "username" relation in the set, not from the phone that was
    // proven. The uid is chosen by the service, and the next check shows that it resolves to the
    // same account as an identity of type "uid".
    EXPECT_EQ(name, "gina");
    EXPECT_EQ(f.svc.holder({"uid", uid.c_str()}), "gina");
    EXPECT_EQ(f.svc.holder({"phone", "5550100"}), "gina");
    EXPECT_EQ(registerInfo(p, f.svc, "phone", "5550100"), 1);
    EXPECT_EQ(registerInfo(p, f.svc, "phone", "5550199"), 0);

    // createUser without relations: an anonymous account under a name the service picks.
    String anonUid, anonName;
    ASSERT_TRUE(call([&](auto cb) { entry.createUser_begin(cb, User::Relations(), "anon pw", false, StrStrMap()); },
                     [&](int r, const Common::IputStreamPtr& in) {
                         return User::UserEntryAgent::createUser_end(r, in, anonUid, anonName);
                     },
                     &why))
        << why;
    EXPECT_FALSE(anonName.empty());
    // The picked name must be a usable "username" identity, so logging in with it is the real
    // check.
    loginAs(f, bracket("username", anonName.c_str()), "anon pw");

    // getPwd hands out a password that logs in (the old one no longer does).
    String pwd;
    ASSERT_TRUE(call([&](auto cb) { entry.getPwd_begin(cb, User::Relation("username", "gina")); },
                     [&](int r, const Common::IputStreamPtr& in) { return User::UserEntryAgent::getPwd_end(r, in, pwd); },
                     &why))
        << why;
    Session gina = loginAs(f, bracket("phone", "5550100"), pwd.c_str());
    // Receives the result of logins that are expected to fail, here and after the deletion.
    Session old;
    EXPECT_FALSE(login(f.peer, f.svc, bracket("username", "gina"), "s2", "gina pw", old, &why));

    // "clientAuth": the code comes back as "authCode"; getPwdWithAuthCode takes it.
    StrStrMap auth;
    auth["clientAuthPwd"] = Common::kClientAuthPwd;
    ASSERT_TRUE(requestAuth(p, f.svc, "username", "gina", "dev-2", "clientAuth", auth, info, &why)) << why;
    ASSERT_EQ(info["authCode"].size(), 6);
    ASSERT_TRUE(call([&](auto cb) { entry.getPwdWithAuthCode_begin(cb, User::Relation("username", "gina"), "dev-2", info["authCode"]); },
                     [&](int r, const Common::IputStreamPtr& in) {
                         return User::UserEntryAgent::getPwdWithAuthCode_end(r, in, pwd);
                     },
                     &why))
        << why;
    // getPwdWithAuthCode has replaced pwd, so the session is opened again with the new password.
    // That value of pwd is also the current password which resetPwd has to present further down.
    gina = loginAs(f, bracket("username", "gina"), pwd.c_str());

    // aidToUid: the identities held, by uid.
    User::RelationsMap uids;
    ASSERT_TRUE(call([&](auto cb) { entry.aidToUid_begin(cb, relations({{"phone", "5550100"}, {"username", "alice"}, {"username", "zed"}})); },
                     [&](int r, const Common::IputStreamPtr& in) { return User::UserEntryAgent::aidToUid_end(r, in, uids); },
                     &why))
        << why;
    // Three identities were asked for and two come back: "zed" belongs to no account and is left
    // out, not reported as an error. Each uid maps to the identity that was asked about, so gina's
    // entry shows her phone although she has a username too.
    ASSERT_EQ(uids.size(), 2u);
    EXPECT_EQ(uids[uid].type, "phone");
    EXPECT_EQ(uids[f.svc.uidOf("alice").c_str()].id, "alice");

    // "#User" of gina's session.
    UserClient g(p, f.svc, gina);
    const std::string emailCode = directCode(p, f.svc, "email", "gina@wexo.test", "dev-3");
    EXPECT_TRUE(call([&](auto cb) { g.users().authRelation_begin(cb, "dev-3", emailCode.c_str(), User::Relation("email", "gina@wexo.test")); },
                     User::UserAgent::authRelation_end, &why))
        << why;
    // Binding takes no code, so the relation is stored as unproven. authRelation above took a code
    // and stores a proven one.
    EXPECT_TRUE(call([&](auto cb) { g.users().bindRelation_begin(cb, User::Relation("qq", "12345")); },
                     User::UserAgent::bindRelation_end, &why))
        << why;
    EXPECT_TRUE(call([&](auto cb) { g.users().removeRelation_begin(cb, User::Relation("phone", "5550100")); },
                     User::UserAgent::removeRelation_end, &why))
        << why;
    User::RelationsWithAuthInfo rels;
    ASSERT_TRUE(call([&](auto cb) { g.users().getRelations_begin(cb); },
                     [&](int r, const Common::IputStreamPtr& in) { return User::UserAgent::getRelations_end(r, in, rels); },
                     &why))
        << why;
    // Each relation becomes "type:id" with "+" for proven and "-" for unproven. The phone is
    // missing since it was just removed, and the types come in order of length: "qq" has 2
    // characters, "email" 5, "username" 8.
    std::vector<std::string> seen;
    for (const auto& r : rels)
        seen.push_back(std::string(r.type.c_str()) + ":" + r.id.c_str() + (r.authenticated ? "+" : "-"));
    // The framework's order: shorter texts first.
    EXPECT_EQ(seen, (std::vector<std::string>{"qq:12345-", "email:gina@wexo.test+", "username:gina+"}));
    EXPECT_TRUE(call([&](auto cb) { g.users().resetUserName_begin(cb, "gina2"); }, User::UserAgent::resetUserName_end, &why))
        << why;
    // The new password comes first and the current one second. Swapping them would present "gina
    // pw 3" as the current password and be refused.
    EXPECT_TRUE(call([&](auto cb) { g.users().resetPwd_begin(cb, "gina pw 3", pwd); }, User::UserAgent::resetPwd_end, &why))
        << why;
    loginAs(f, bracket("username", "gina2"), "gina pw 3", "s3");
    // This path needs no current password: a code for an identity that the account holds takes its
    // place. The code must be for the relation and the device named in the call.
    const std::string resetCode = directCode(p, f.svc, "email", "gina@wexo.test", "dev-4");
    EXPECT_TRUE(call([&](auto cb) { g.users().resetPwdWithAuthCode_begin(cb, User::Relation("email", "gina@wexo.test"), "dev-4",
                                                                           resetCode.c_str(), "gina pw 4"); },
                     User::UserAgent::resetPwdWithAuthCode_end, &why))
        << why;
    loginAs(f, bracket("email", "gina@wexo.test"), "gina pw 4", "s4");
    StrStrMap props;
    props["Public.LoginInfo"] = "{\"Brand\":\"x\"}";
    props["StrangerForbid"] = "T";
    EXPECT_TRUE(call([&](auto cb) { g.users().setUserProps_begin(cb, props); }, User::UserAgent::setUserProps_end, &why)) << why;
    StrStrMap got;
    ASSERT_TRUE(call([&](auto cb) { g.users().getUserProps_begin(cb, Common::StrVec{"StrangerForbid", "Basic.NickName"}); },
                     [&](int r, const Common::IputStreamPtr& in) { return User::UserAgent::getUserProps_end(r, in, got); },
                     &why))
        << why;
    // Two keys were asked for and one comes back. "Basic.NickName" was never set and is left out,
    // not returned empty, and "Public.LoginInfo" was set but not asked for.
    EXPECT_EQ(got.size(), 1u);
    EXPECT_EQ(got["StrangerForbid"], "T");

    // "#Status".
    EXPECT_TRUE(call([&](auto cb) { g.statuses().setStatus_begin(cb, "Presence", "online", 0); },
                     Status::StatusEntryAgent::setStatus_end, &why))
        << why;
    Status::StatusTimes st;
    st["Mood"].statusValue = "calm";
    // The value does not fit in 32 bits, so a time stamp cut short on its way to the store would
    // show in the comparison with the stored statuses below.
    st["Mood"].timeStamp = 1700000000123LL;
    EXPECT_TRUE(call([&](auto cb) { g.statuses().setStatuses_begin(cb, st); }, Status::StatusEntryAgent::setStatuses_end, &why))
        << why;

    // "#NoticeEvent": into alice's box.
    StrStrMap msg, result;
    msg["notify"] = "kZizImOnlineMessage";
    msg["ZizImTextKey"] = "hello";
    ASSERT_TRUE(call([&](auto cb) { g.notices().sendOnlineMessageAndNotice_begin(cb, bracket("username", "alice").c_str(), msg); },
                     [&](int r, const Common::IputStreamPtr& in) {
                         return Event::NoticeEventAgent::sendOnlineMessageAndNotice_end(r, in, result);
                     },
                     &why))
        << why;
    // The index counts from 0 and travels as text. The first message in an empty box gets "0", and
    // the box then holds one.
    EXPECT_EQ(result["MsgIdx"], "0");
    EXPECT_EQ(f.svc.boxSize("alice"), 1);

    CloudService::UserInfo info2;
    // The store still finds the account as "gina" although its user name is now "gina2". Renaming
    // changes the relation, not the name the test looks it up by.
    ASSERT_TRUE(f.svc.userInfo("gina", info2));
    // This map is ordered by std::string, so "email" comes before "qq", unlike the order in which
    // getRelations answered above.
    EXPECT_EQ(info2.relations, (std::map<Rel, bool>{{{"email", "gina@wexo.test"}, true}, {{"qq", "12345"}, false},
                                                    {{"username", "gina2"}, true}}));
    EXPECT_EQ(info2.props.at("Public.LoginInfo"), "{\"Brand\":\"x\"}");
    EXPECT_EQ(info2.statuses.at("Presence"), std::make_pair(std::string("online"), 0LL));
    EXPECT_EQ(info2.statuses.at("Mood"), std::make_pair(std::string("calm"), 1700000000123LL));

    // deleteUser: the account's sessions end, telling why; its identities are free again.
    EXPECT_TRUE(call([&](auto cb) { g.users().deleteUser_begin(cb, 3); }, User::UserAgent::deleteUser_end, &why)) << why;
    // The record outlives the deletion and is only marked, so the lookup must still succeed.
    ASSERT_TRUE(f.svc.userInfo("gina", info2));
    EXPECT_TRUE(info2.deleted);
    // Status 4 keeps a deleted account's identity apart from one never registered, which gives 0.
    EXPECT_EQ(registerInfo(p, f.svc, "username", "gina2"), 4);
    // The sessions may end after the answer to deleteUser has arrived, so the test waits for it.
    // The checks that follow rely on the session being gone.
    EXPECT_TRUE(wexo::test::waitFor([&] { return f.svc.sessions("gina").empty(); }));
    EXPECT_FALSE(setProps(gina, {}, &why));
    // The last part is the reason number given to deleteUser: 3 there becomes ":3" here.
    EXPECT_EQ(why, "token-error:server-kick-off:account-deleted-error:3");
    EXPECT_FALSE(login(f.peer, f.svc, bracket("username", "gina2"), "s5", "gina pw 4", old, &why));
    // 21 is the length of "account-deleted-error". Only the beginning is compared, because more
    // text may follow.
    EXPECT_EQ(why.compare(0, 21, "account-deleted-error"), 0) << why;

    // Every request was recorded decoded, secrets masked.
    bool sawCreate = false;
    // "gina pw" is the common beginning of the passwords typed in this test, so one search also
    // covers "gina pw 3" and "gina pw 4". The create request is then checked to show what is kept
    // readable and what is masked.
    for (const auto& r : f.svc.userRequests()) {
        for (const auto& [k, v] : r.fields)
            EXPECT_EQ(v.find("gina pw"), std::string::npos) << r.op << " " << k;
        if (r.op == "createUserWithAuthCode") {
            sawCreate = true;
            EXPECT_EQ(r.fields.at("relation"), "phone:5550100");
            EXPECT_EQ(r.fields.at("authCode"), "***");
            EXPECT_EQ(r.fields.at("deviceId"), "dev-1");
        }
    }
    // Without this the loop would pass on an empty record.
    EXPECT_TRUE(sawCreate);
}

// A story written by the Python model, answered by the servants; the model predicts every answer
// and the store; W2's getAccountStatus and sendOnlineMessage see the steps.
TEST(CloudUser, AccountStoryAsThePythonModelPredicts)
{
    Fixture f;
    RawServer raw(f.svc);
    // Both accounts are logged in before the first step, so the steps can use their tokens and the
    // later status queries have sessions to see.
    Session alice = f.as("alice"), bob = f.as("bob");
    const std::string au = f.svc.uidOf("alice"), bu = f.svc.uidOf("bob");
    // The codes must exist before the model runs, since it writes them into its requests. The same
    // phone gets two codes, one for each device, so that two accounts can prove it one after the
    // other.
    const std::string codeA = directCode(f.peer, f.svc, "phone", "5550001", "dev-a");
    const std::string codeB = directCode(f.peer, f.svc, "phone", "5550001", "dev-b");
    const std::string codeC = directCode(f.peer, f.svc, "email", "dora@wexo.test", "dev-c");
    const std::vector<std::string> args = {au, bu, codeA, codeB, codeC};
    // Built here for the "check" run at the end; story() quotes its own copy of the same
    // arguments.
    std::string argText;
    for (const auto& x : args)
        argText += " " + wexo::test::shellQuote(x);
    std::string answers;
    int steps = 0;
    for (const StoryStep& st : story(args)) {
        const std::string& name = st.name;
        SCOPED_TRACE(name);
        // A step without a user is sent with an empty token.
        const std::string token = st.who == "alice" ? alice.token : st.who == "bob" ? bob.token : "";
        auto [rslt, data] = raw.run(st.object, st.cmd, st.data, token);
        // One line per step: name, result and the raw answer bytes in hex. The model therefore
        // judges the encoding of an answer too, not just its meaning.
        answers += name + "\t" + std::to_string(rslt) + "\t" + cloudtest::hexOf(data) + "\n";
        ++steps;
        // W2's own operations on the same store, after the steps that change what they see.
        Account::SessionStatus status;
        std::string why;
        if (name == "takeover") {
            // The phone now leads to bob, so a message sent to the phone lands in bob's box.
            ASSERT_TRUE(accountStatus(bob, bracket("phone", "5550001"), status, &why)) << why;
            EXPECT_EQ(status.count("s1"), 1u);
            EXPECT_TRUE(sendMessage(alice, bracket("phone", "5550001"), "t", {}, "to the phone", &why)) << why;
            EXPECT_EQ(f.svc.boxSize("bob"), 1);
        } else if (name == "rename") {
            // The new name resolves at once and the old one no longer does, with bob's session
            // still in use throughout.
            EXPECT_TRUE(accountStatus(bob, bracket("username", "bobby"), status, &why)) << why;
            EXPECT_FALSE(accountStatus(bob, bracket("username", "bob"), status, &why));
        } else if (name == "delete") {
            EXPECT_FALSE(accountStatus(bob, bracket("username", "alice"), status, &why));
            // 13 is the length of "account-error". A deleted account's name is free again, so this
            // query finds no account, while a login to one is told "account-deleted-error".
            EXPECT_EQ(why.compare(0, 13, "account-error"), 0) << why;
            EXPECT_FALSE(sendMessage(bob, bracket("username", "alice"), "t", {}, "x", &why));
        } else if (name == "free again") {
            EXPECT_TRUE(accountStatus(bob, bracket("username", "alice"), status, &why)) << why;
            // The name belongs to a new account that nobody has logged in to. An empty list shows
            // that the old account's session was not carried over.
            EXPECT_TRUE(status.empty());
        }
    }
    // If the script had failed or printed nothing, the loop would have checked nothing, so a
    // minimum number of steps is demanded.
    EXPECT_GT(steps, 20);

    // The store as JSON for the model.
    json_object* root = json_object_new_object();
    // These are names in the store, which a change of user name leaves alone: bob is found under
    // "bob" even after becoming "bobby". A name the store does not hold is left out of the JSON.
    for (const char* n : {"alice", "bob", "carl", "dora", "alice+"}) {
        CloudService::UserInfo u;
        if (!f.svc.userInfo(n, u))
            continue;
        json_object* a = json_object_new_object();
        json_object_object_add(a, "uid", json_object_new_string(u.uid.c_str()));
        json_object_object_add(a, "deleted", json_object_new_boolean(u.deleted));
        json_object* rl = json_object_new_array();
        // The relations come from a map ordered by std::string, and are sorted again as
        // Common::String, which puts shorter texts first. The array order matters in the
        // comparison: by std::string "email" would precede "qq", in the framework's order it
        // follows it.
        std::vector<std::tuple<Common::String, Common::String, bool>> ordered;
        for (const auto& [r, authorized] : u.relations)
            ordered.emplace_back(r.first.c_str(), r.second.c_str(), authorized);
        std::sort(ordered.begin(), ordered.end());
        for (const auto& [t, i, v] : ordered) {
            json_object* e = json_object_new_array();
            json_object_array_add(e, json_object_new_string(t.c_str()));
            json_object_array_add(e, json_object_new_string(i.c_str()));
            json_object_array_add(e, json_object_new_boolean(v));
            json_object_array_add(rl, e);
        }
        json_object_object_add(a, "relations", rl);
        json_object* pr = json_object_new_object();
        for (const auto& [k, v] : u.props)
            json_object_object_add(pr, k.c_str(), json_object_new_string(v.c_str()));
        json_object_object_add(a, "props", pr);
        json_object* st = json_object_new_object();
        for (const auto& [k, v] : u.statuses) {
            json_object* e = json_object_new_array();
            json_object_array_add(e, json_object_new_string(v.first.c_str()));
            // Time stamps are 64-bit, so the plain int constructor would cut them.
            json_object_array_add(e, json_object_new_int64(v.second));
            json_object_object_add(st, k.c_str(), e);
        }
        json_object_object_add(a, "statuses", st);
        json_object_object_add(root, n, a);
    }
    // The plain format puts the whole store on one line, which the line-based answers need. Line
    // breaks within values are escaped by JSON.
    answers += std::string("actual ") + json_object_to_json_string_ext(root, JSON_C_TO_STRING_PLAIN) + "\n";
    // Adding a child hands its reference to the parent, so releasing the root frees the whole
    // tree. Releasing a child as well would free it twice.
    json_object_put(root);
    auto check = wexo::test::runOracle("/usr/bin/python3 " + wexo::test::shellQuote(modelScript()) + " check" + argText,
                                       answers);
    ASSERT_EQ(check.exitCode, 0) << check.out;
    EXPECT_EQ(check.out.find("FAIL"), std::string::npos) << check.out;
    // Demands proof that the model got as far as the store: a run that stopped earlier could also
    // print no "FAIL".
    EXPECT_NE(check.out.find("store {"), std::string::npos) << check.out;
}

// Codes and auth modes as one table: wrong, expired, too many, other device, blocked, used once;
// the client password of "clientAuth"; the nonce of "rsaAuth" and the app's code for it.
TEST(CloudUser, CodesAndAuthModesAsOneTable)
{
    // Declared first, so the test clock is in place before the service starts and is destroyed
    // after it.
    rpctest::FakeTicks ticks;
    cloudtest::CloudConfig c = config();
    // A lifetime of 60 seconds is 60000 ms on the test clock: the rows below advance it by 60000
    // for a code that has expired and by 59999 for one that still works.
    c.codeLifetime = 60;
    c.codeTries = 3;
    Fixture f(c);
    Session alice = f.as("alice");
    UserClient a(f.peer, f.svc, alice);
    // Each bind is made by alice, for whatever device and code the row gives. She may prove the
    // same phone again while she holds it, which is why more than one row can succeed.
    auto bind = [&](const std::string& id, const std::string& device, const std::string& code, std::string* why) {
        return call([&](auto cb) { a.users().authRelation_begin(cb, device.c_str(), code.c_str(), User::Relation("phone", id.c_str())); },
                    User::UserAgent::authRelation_end, why);
    };
    // The code is a function, not a text, so that issuing it, moving the clock or blocking the
    // identity happens when the row's turn comes and not while the table is being built.
    struct Row {
        const char* what;
        std::function<std::string()> code; // issues what it needs, gives the code to send
        std::string device;
        const char* reason; // "" for a bind that works
    };
    const std::string id = "5550300";
    // Holds the code sent by the row before, until the current row's function returns. The "used
    // once" row depends on this: it sends again what "right code" has just spent.
    std::string last;
    // A code issued to the device, then `then` (the clock moves, the identity is blocked).
    auto issueThen = [&](const char* device, std::function<void()> then) {
        // The device and the action are copied into the returned function, because they are
        // parameters of issueThen and gone by the time the row runs. The rest is captured by
        // reference and lives as long as the test.
        return [&, device, then] {
            std::string code = directCode(f.peer, f.svc, "phone", id, device);
            then();
            return code;
        };
    };
    // The rows build on each other and must stay in order. The three "wrong" rows spend the 3
    // tries of one code issued to "d3": the first two give "auth_code_error", the third
    // "auth_code_error_too_much", and after that the code is gone. The first wrong row sends
    // "000000" unless that happens to be the real code, and then sends "111111".
    const Row rows[] = {
        {"no code issued", [&] { return std::string("123456"); }, "d1", "auth_code_error"},
        {"right code", [&] { return directCode(f.peer, f.svc, "phone", id, "d1"); }, "d1", ""},
        {"used once", [&] { return last; }, "d1", "auth_code_error"},
        {"another device's code", [&] { return directCode(f.peer, f.svc, "phone", id, "d2"); }, "d1", "auth_code_error"},
        {"wrong, 1", [&] { return directCode(f.peer, f.svc, "phone", id, "d3") == "000000" ? "111111" : "000000"; }, "d3",
         "auth_code_error"},
        {"wrong, 2", [&] { return std::string("x"); }, "d3", "auth_code_error"},
        {"wrong, 3", [&] { return std::string("x"); }, "d3", "auth_code_error_too_much"},
        {"gone after too many", [&] { return f.svc.issuedCode({"phone", id}, "d3"); }, "d3", "auth_code_error"},
        {"expired", issueThen("d4", [&] { ticks.clock.advanceMs(60000); }), "d4", "auth_code_expire"},
        {"just in time", issueThen("d5", [&] { ticks.clock.advanceMs(59999); }), "d5", ""},
        {"blocked", issueThen("d6", [&] { f.svc.blockAuth({"phone", id}, true); }), "d6", "auth_blocked"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The code must be fetched before the bind, as the function may also move the clock or
        // block the identity. A code counts its age from its own issue, so the time passed in
        // earlier rows does not matter.
        last = r.code();
        std::string why;
        bool ok = bind(id, r.device, last, &why);
        if (!*r.reason)
            EXPECT_TRUE(ok) << why;
        else {
            EXPECT_FALSE(ok);
            EXPECT_NE(why.find(r.reason), std::string::npos) << why;
            // "auth_code_error" is not "auth_code_error_too_much".
            if (std::string(r.reason) == "auth_code_error") {
                EXPECT_EQ(why.find("too_much"), std::string::npos) << why;
            }
        }
    }
    StrStrMap info;
    std::string why;
    // The last row has left the phone blocked. The block applies to asking for a code as well as
    // to using one, and to a device not seen before. It is lifted afterwards.
    EXPECT_FALSE(requestAuth(f.peer, f.svc, "phone", id, "d7", "directAuth", {}, info, &why));
    EXPECT_NE(why.find("auth_blocked"), std::string::npos) << why;
    f.svc.blockAuth({"phone", id}, false);

    // "clientAuth": the client password is checked.
    StrStrMap pwd;
    pwd["clientAuthPwd"] = "0000000000000000";
    // Three refusals for an identity that exists: a wrong client password, none at all, and an
    // unknown mode.
    EXPECT_FALSE(requestAuth(f.peer, f.svc, "username", "alice", "d8", "clientAuth", pwd, info, &why));
    EXPECT_FALSE(requestAuth(f.peer, f.svc, "username", "alice", "d8", "clientAuth", {}, info, &why));
    EXPECT_FALSE(requestAuth(f.peer, f.svc, "username", "alice", "d8", "noSuchMode", {}, info, &why));

    // "rsaAuth": a nonce for an identity held proven; the app's code for it gives a password.
    EXPECT_FALSE(requestAuth(f.peer, f.svc, "username", "nobody", "d9", "rsaAuth", {}, info, &why));
    EXPECT_NE(why.find("authorized_relation_not_found"), std::string::npos) << why;
    ASSERT_TRUE(requestAuth(f.peer, f.svc, "username", "alice", "d9", "rsaAuth", {}, info, &why)) << why;
    const std::string nonce = info["authCode"].c_str();
    EXPECT_EQ(nonce.size(), 32u);
    // Builds the code that an app would make for the nonce just issued. It is base64 text of four
    // CRLF lines: the id, the two times passed here and the nonce.
    const std::string code = f.svc.rsaCode({"username", "alice"}, 1000, 2000);
    // Python decodes it, so the check does not depend on the base64 code that produced it.
    auto decoded = wexo::test::runPython("import base64,sys; sys.stdout.write(base64.b64decode(sys.argv[1]).decode())", {code});
    EXPECT_EQ(decoded.out, "ID=alice\r\nBegin=1000\r\nEnd=2000\r\nNonce=" + nonce + "\r\n");
    User::UserEntryAgent entry(f.peer.agent(objectId(f.svc, "UserEntry")));
    String period;
    ASSERT_TRUE(call([&](auto cb) { entry.getPwdWithAuthCode_begin(cb, User::Relation("username", "alice"), "d9", code.c_str()); },
                     [&](int r, const Common::IputStreamPtr& in) {
                         return User::UserEntryAgent::getPwdWithAuthCode_end(r, in, period);
                     },
                     &why))
        << why;
    // The login uses "s2", beside the session "s1" that alice already has.
    loginAs(f, bracket("username", "alice"), period.c_str(), "s2");
    // Used once.
    EXPECT_FALSE(call([&](auto cb) { entry.getPwdWithAuthCode_begin(cb, User::Relation("username", "alice"), "d9", code.c_str()); },
                      [&](int r, const Common::IputStreamPtr& in) {
                          return User::UserEntryAgent::getPwdWithAuthCode_end(r, in, period);
                      },
                      &why));

    // An account made in RSA mode carries the placeholder: it opens no login.
    String uid, name;
    ASSERT_TRUE(call([&](auto cb) { entry.createUser_begin(cb, relations({{"username", "rsa1"}}), Common::kRsaPwdPlaceholder, true, StrStrMap()); },
                     [&](int r, const Common::IputStreamPtr& in) { return User::UserEntryAgent::createUser_end(r, in, uid, name); },
                     &why))
        << why;
    Session s;
    // The password sent is exactly the one the account was created with, and it still fails. The
    // placeholder is recognised as such and not compared like an ordinary password.
    EXPECT_FALSE(login(f.peer, f.svc, bracket("username", "rsa1"), "s1", Common::kRsaPwdPlaceholder, s, &why));
    EXPECT_EQ(why.compare(0, 9, "pwd-error"), 0) << why;
}

// A servant of the client's "Client" object that keeps the parameters of notifyCalls too.
class NotifyServant : public PushServant {
public:
    // The inner block ends the lock before the call is answered, so sending the answer does not
    // hold up a test that is reading the lists.
    void notifyCalls_begin(const Handle<Common::ServerCall>& call, long long, const StrStrMap& params) override
    {
        {
            std::lock_guard<std::mutex> g(mu);
            commands.push_back(params);
        }
        ::Client::ClientExServer::notifyCalls_end(call, true);
    }
    // Guarded by mu and filled as calls arrive, so tests read it inside locked().
    std::vector<StrStrMap> commands;
};

// Pushes on the push line, in order; "User.RelationPreempt" to the account that lost the
// relation only.
TEST(CloudUser, PushesInOrderAndPreemptOnlyToTheLoser)
{
    Fixture f;
    // One client application each: a push line serves one "Client" object.
    Peer other("other");
    Session alice = f.as("alice"), bob = f.on(other, "bob");
    std::string why;
    Handle<NotifyServant> pa = new NotifyServant, pb = new NotifyServant;
    // Both push lines are open before the relation changes hands, so the notice can be delivered
    // live and a wrong one to bob would be seen.
    ASSERT_TRUE(pushLine(alice, pa, &why)) << why;
    ASSERT_TRUE(pushLine(bob, pb, &why)) << why;
    UserClient a(f.peer, f.svc, alice), b(other, f.svc, bob);
    const std::string codeA = directCode(f.peer, f.svc, "email", "shared@wexo.test", "da");
    ASSERT_TRUE(call([&](auto cb) { a.users().authRelation_begin(cb, "da", codeA.c_str(), User::Relation("email", "shared@wexo.test")); },
                     User::UserAgent::authRelation_end, &why))
        << why;
    // Issued while alice still holds the address. Proving it is enough to take it from her; she
    // does not have to give it up first.
    const std::string codeB = directCode(f.peer, f.svc, "email", "shared@wexo.test", "db");
    ASSERT_TRUE(call([&](auto cb) { b.users().authRelation_begin(cb, "db", codeB.c_str(), User::Relation("email", "shared@wexo.test")); },
                     User::UserAgent::authRelation_end, &why))
        << why;
    // The push comes in on another thread after bob's call has returned, so the test waits for it.
    // The list is read under the servant's lock.
    ASSERT_TRUE(wexo::test::waitFor([&] { return pa->locked([&] { return pa->messages.size() == 1; }); }));
    pa->locked([&] {
        EXPECT_EQ(pa->messages[0].type, "User.RelationPreempt");
        EXPECT_EQ(pa->messages[0].params["RelationType"], "email");
        EXPECT_EQ(pa->messages[0].params["RelationId"], "shared@wexo.test");
        return 0;
    });
    EXPECT_EQ(f.svc.holder({"email", "shared@wexo.test"}), "bob");

    // Messages of any type, a third server's, and commands, in the order sent.
    for (int i = 0; i < 5; ++i)
        f.svc.pushMessage("bob", i % 2 ? "kZizIm3rdServerOnlineMessage" : "Custom.Type",
                          {{"from", "[username:srv@wexo.test]"}, {"type", "text"}, {"text", std::to_string(i)}});
    // Commands go by notifyCalls and not as messages, so they collect in their own list.
    EXPECT_EQ(f.svc.notifyCommand("bob", {{"Notify.Command", "MessageNew"}, {"Notify.MsgIdx", "7"}, {"Notify.Box", "b1"}}), 1);
    EXPECT_EQ(f.svc.notifyCommand("bob", {{"Notify.Command", "InviteCall"}, {"Notify.CallId", "c9"}, {"Notify.Caller", "x"}}), 1);
    ASSERT_TRUE(wexo::test::waitFor([&] { return pb->locked([&] { return pb->messages.size() == 5 && pb->commands.size() == 2; }); }));
    // Each arrived once (the client's processor threads may take two calls in either order);
    // the box keeps the order they went out in.
    pb->locked([&] {
        // The set forgets the order but not duplicates: exactly 5 messages have arrived, and 5
        // different texts among them means that each came once.
        std::set<std::string> got;
        for (auto& m : pb->messages)
            got.insert(m.type + " " + m.params["text"].c_str());
        EXPECT_EQ(got, (std::set<std::string>{"Custom.Type 0", "kZizIm3rdServerOnlineMessage 1", "Custom.Type 2",
                                              "kZizIm3rdServerOnlineMessage 3", "Custom.Type 4"}));
        // A command here has either "Notify.MsgIdx" or "Notify.CallId". Reading the missing one
        // gives an empty text, so joining both yields "MessageNew 7" and "InviteCall c9".
        std::set<std::string> commands;
        for (auto& c : pb->commands)
            commands.insert(std::string(c["Notify.Command"].c_str()) + " " + c["Notify.MsgIdx"].c_str() + c["Notify.CallId"].c_str());
        EXPECT_EQ(commands, (std::set<std::string>{"MessageNew 7", "InviteCall c9"}));
        return 0;
    });
    Common::LongStreamMap page;
    long long last = -1;
    ASSERT_TRUE(offline(bob, 0, 10, page, last, &why)) << why;
    // Up to 10 entries were asked for from position 0 and 5 come back: the two commands are not
    // kept in the box.
    ASSERT_EQ(page.size(), 5u);
    long long pos = 0;
    for (const auto& [at, data] : page) {
        EXPECT_EQ(at, pos);
        Common::IputStreamPtr in = Common::IputStream::create(data);
        // A stored message is its type followed by its parameters, so the type must be read first
        // even though it is not compared here.
        String type = cloudtest::wire::str(in);
        StrStrMap params = cloudtest::wire::strMap(in);
        EXPECT_EQ(params["text"], std::to_string(pos).c_str());
        ++pos;
    }
    // Alice heard nothing more, the box holds what was pushed.
    EXPECT_EQ(pa->locked([&] { return pa->messages.size(); }), 1u);
    EXPECT_EQ(f.svc.boxSize("bob"), 5);
    // The one entry is the "User.RelationPreempt" notice itself: a push delivered live is kept in
    // the box as well.
    EXPECT_EQ(f.svc.boxSize("alice"), 1);
}

// Each login outcome the client turns into an ARC reason, from the store's table (W2) or from the
// outcomes added here, never both: the word each login gets.
TEST(CloudUser, LoginOutcomesAsOneTable)
{
    Fixture f;
    using cloudtest::LoginFault;
    // The arc number is printed with a failure but never compared, since the service sends words
    // and not numbers. A null word marks a login that must succeed.
    struct Row {
        int arc;
        const char* what;
        std::function<void()> before;
        std::string account, pwd;
        const char* word; // the reason's beginning; "" for no answer
    };
    const std::string alice = bracket("username", "alice"), pw = passwordOf("alice");
    // Returns an action that makes the coming login fail in the given way. The fault is copied,
    // because the parameter is gone when the row runs.
    auto fault = [&](LoginFault how) { return [&f, how] { f.svc.failLogins(how); }; };
    // The first rows use accounts already in that state in the store, and send the right password
    // so that it cannot be the cause. The others send good credentials and queue a fault. The
    // apostrophe in "base64'_payload_error" is part of the word that the service sends and must
    // stay. The last row shows that no queued fault is left over.
    const Row rows[] = {
        {2, "no such account", nullptr, bracket("username", "zed"), pw, "account-error:"},
        {3, "banned", nullptr, bracket("username", "carol"), passwordOf("carol"), "account-banned-error:"},
        {4, "deleted", nullptr, bracket("username", "dave"), passwordOf("dave"), "account-deleted-error:"},
        {5, "password", nullptr, alice, "wrong", "pwd-error:invalid password"},
        {5, "external authentication", fault(LoginFault::ThirdAuth), alice, pw, "third-auth-error:"},
        {6, "locate", fault(LoginFault::Locate), alice, pw, "locate-error:"},
        {8, "domain", nullptr, "[username:alice@other.test]", pw, "domain-error:"},
        {9, "busy", [&] { f.svc.busyLogins(1); }, alice, pw, "server-busy:"},
        {13, "token size", fault(LoginFault::TokenSizeInvalid), alice, pw, "pwd-error:token_size_invalid"},
        {14, "app secret", fault(LoginFault::AppSecretNotFound), alice, pw, "pwd-error:appscret_not_found"},
        {15, "hmac", fault(LoginFault::HmacSha256Error), alice, pw, "pwd-error:hmac_sha256_error"},
        {16, "payload base64", fault(LoginFault::Base64PayloadError), alice, pw, "pwd-error:base64'_payload_error"},
        {17, "payload", fault(LoginFault::PayloadInvalid), alice, pw, "pwd-error:payload_invalid"},
        {18, "signature", fault(LoginFault::VerSigAppKeyError), alice, pw, "pwd-error:ver_sig_appkey_error"},
        {19, "account id", fault(LoginFault::AccountIdMismatch), alice, pw, "pwd-error:accountid_mismatch"},
        {20, "token expired", fault(LoginFault::TokenExpired), alice, pw, "pwd-error:token_expired"},
        {0, "a fault is used once", nullptr, alice, pw, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // A row with nullptr has an empty function, and calling that would throw.
        if (r.before)
            r.before();
        Session s;
        std::string why;
        bool ok = login(f.peer, f.svc, r.account, "s1", r.pwd, s, &why);
        if (!r.word) {
            EXPECT_TRUE(ok) << why;
            continue;
        }
        EXPECT_FALSE(ok);
        // Compares only the beginning, over the length of the expected word, so the service may
        // add details after it.
        EXPECT_EQ(why.compare(0, strlen(r.word), r.word), 0) << r.arc << ": " << why;
    }

    // 7 and 21: the app configuration refused, or without an account entry.
    std::string why;
    StrStrMap configs;
    String entry, alive, user;
    EXPECT_FALSE(appConfigs(f.peer, f.svc, "000000000000000000000000", configs, entry, alive, user, &why));
    f.svc.appConfigsWithoutEntry(1);
    // The call itself succeeds without an account entry; the fault shows only as an empty text.
    // The count of 1 covers this answer alone, so the next call gets the entry again.
    ASSERT_TRUE(appConfigs(f.peer, f.svc, f.svc.config().appKey, configs, entry, alive, user, &why)) << why;
    EXPECT_TRUE(entry.empty());
    ASSERT_TRUE(appConfigs(f.peer, f.svc, f.svc.config().appKey, configs, entry, alive, user, &why)) << why;
    EXPECT_FALSE(entry.empty());

    // 1, 12 and 21 end a live session: a kick (W2), an expiry (W2), an unknown reason.
    Session bob = f.as("bob");
    Handle<PushServant> pb = new PushServant;
    ASSERT_TRUE(pushLine(bob, pb, &why)) << why;
    // The reason text is free: it reaches the client unchanged on the push line, and later calls
    // with the old token get it after "token-error:".
    EXPECT_EQ(f.svc.disconnect("bob", "maintenance-window"), 1);
    ASSERT_TRUE(wexo::test::waitFor([&] { return pb->locked([&] { return pb->disconnects.size() == 1; }); }));
    EXPECT_EQ(pb->locked([&] { return pb->disconnects[0]; }), "maintenance-window");
    EXPECT_FALSE(setProps(bob, {}, &why));
    EXPECT_EQ(why, "token-error:maintenance-window");

    // 6: the link goes under every login try; the agent, which sends again on a new link while
    // its time-out allows, ends with a network failure, not a service word.
    f.svc.failLogins(LoginFault::Drop, 1000);
    Handle<Common::ObjectAgent> e = f.peer.agent(f.svc.entryId());
    // A short time-out bounds how long the agent goes on trying, while 1000 queued drops outlast
    // the tries it can make in that time.
    e->setRqstTimeout(2);
    String uid, token;
    StrStrMap out;
    // Calls the proxy directly and not through login(), because the attempt has to use the agent
    // with the shortened time-out.
    EXPECT_FALSE(call([&](auto cb) { Account::AccountEntryAgent(e).loginSession_begin(cb, alice.c_str(), "s2", loginProps(f.svc.config()),
                                                                                   Common::CallParams::create("pwd", pw.c_str())); },
                      [&](int r, const Common::IputStreamPtr& in) {
                          return Account::AccountEntryAgent::loginSession_end(r, in, uid, token, out);
                      },
                      &why));
    EXPECT_EQ(why.find("pwd-error"), std::string::npos) << why;
    EXPECT_EQ(why.find("server-busy"), std::string::npos) << why;
    EXPECT_FALSE(why.empty());
    // (Left queued: a try the agent sent before giving up may still come in.)
}

// Scripts on every object: false with a reason, a delay, silence; raw replies by the same names.
TEST(CloudUser, ScriptsOnEveryObject)
{
    rpctest::FakeTicks ticks;
    Fixture f;
    Session alice = f.as("alice");
    UserClient a(f.peer, f.svc, alice);
    User::UserEntryAgent entry(f.peer.agent(objectId(f.svc, "UserEntry")));
    std::string why;
    using Op = std::function<bool(std::string*)>;
    StrStrMap props;
    // One operation for each of the four objects. The name is also the key by which scripts and
    // raw replies are set, so it must match the operation that the function calls.
    const std::pair<const char*, Op> ops[] = {
        {"getUserProps",
         [&](std::string* w) {
             return call([&](auto cb) { a.users().getUserProps_begin(cb, Common::StrVec{"x"}); },
                         [&](int r, const Common::IputStreamPtr& in) { return User::UserAgent::getUserProps_end(r, in, props); }, w);
         }},
        {"getRegisterInfo",
         [&](std::string* w) {
             int st = 0;
             return call([&](auto cb) { entry.getRegisterInfo_begin(cb, User::Relation("username", "zz")); },
                         [&](int r, const Common::IputStreamPtr& in) { return User::UserEntryAgent::getRegisterInfo_end(r, in, st); }, w);
         }},
        {"setStatus",
         [&](std::string* w) {
             return call([&](auto cb) { a.statuses().setStatus_begin(cb, "k", "v", 1); }, Status::StatusEntryAgent::setStatus_end, w);
         }},
        {"sendOnlineMessageAndNotice",
         [&](std::string* w) {
             StrStrMap out;
             return call([&](auto cb) { a.notices().sendOnlineMessageAndNotice_begin(cb, bracket("username", "bob").c_str(), StrStrMap()); },
                         [&](int r, const Common::IputStreamPtr& in) {
                             return Event::NoticeEventAgent::sendOnlineMessageAndNotice_end(r, in, out);
                         },
                         w);
         }},
    };
    for (const auto& entry2 : ops) {
        // Named, not bound: lambdas below capture them.
        const char* op = entry2.first;
        const Op& run = entry2.second;
        SCOPED_TRACE(op);
        ASSERT_TRUE(run(&why)) << why;
        // The script object is used twice: first to answer false with a reason, then, with its
        // kind changed, for the delay.
        cloudtest::user::Script s;
        s.reason = "user-error:scripted no";
        f.svc.scriptUser(op, s);
        EXPECT_FALSE(run(&why));
        EXPECT_EQ(why, "user-error:scripted no");
        EXPECT_TRUE(run(&why)) << why; // once

        // A delay: no answer until the clock passes it.
        s.kind = cloudtest::user::Script::Delay;
        s.ms = 5000;
        f.svc.scriptUser(op, s);
        std::atomic<bool> done{false};
        // The call blocks until it is answered, so it runs on its own thread while this one moves
        // the clock. It has its own reason text, because why belongs to the test's thread.
        std::thread t([&] {
            std::string w;
            EXPECT_TRUE(run(&w)) << w;
            done = true;
        });
        // Waits 200 ms of real time for an answer that must not come. This also gives the request
        // time to reach the service before the clock moves.
        EXPECT_FALSE(wexo::test::waitFor([&] { return done.load(); }, 200));
        ticks.clock.advanceMs(5000);
        EXPECT_TRUE(wexo::test::waitFor([&] { return done.load(); }));
        t.join();

        // Raw replies: error kinds, a short reply, version answers (three sends at most).
        for (int kind = 2; kind <= 7; ++kind) {
            // A network error (2) is sent again: every answer of the call is one.
            f.svc.setRawReply(op, RawReply::Kind, kind == 2 ? -1 : 1, kind);
            EXPECT_FALSE(run(&why)) << kind;
        }
        // A count of 0 leaves no forced kind behind, so the cut reply set next is what the client
        // sees. It arrives as an answer but cannot be decoded, and the call fails.
        f.svc.setRawReply(op, RawReply::Kind, 0, 2);
        f.svc.setRawReply(op, RawReply::Cut, 1);
        EXPECT_FALSE(run(&why));
        // Kind 1 is the version answer, after which the client sends again. With two of them the
        // third send gets the real answer.
        f.svc.setRawReply(op, RawReply::Kind, 2, 1);
        EXPECT_TRUE(run(&why)) << why;
        // With three, each of the three sends is used up and the call fails. The count of 0 after
        // it shows that the operation then works as before.
        f.svc.setRawReply(op, RawReply::Kind, 3, 1);
        EXPECT_FALSE(run(&why));
        f.svc.setRawReply(op, RawReply::Kind, 0, 1);
        EXPECT_TRUE(run(&why)) << why;
    }

    // Silence: the call stays unanswered until the service stops.
    cloudtest::user::Script quiet;
    quiet.kind = cloudtest::user::Script::Silence;
    f.svc.scriptUser("getUserProps", quiet);
    // The call is started with a Waiter of its own, since call() would block on an answer that is
    // not going to come.
    Handle<cloudtest::Waiter> w = new cloudtest::Waiter;
    a.users().getUserProps_begin(w.get(), Common::StrVec{"x"});
    EXPECT_FALSE(w->wait(1, 300));
    // Stopping the service completes the open call with an error, so the waiter is released but
    // the answer reads as a failure. Nothing can be called over the network after this point; the
    // command lines below go to the service object directly.
    f.svc.stop();
    EXPECT_TRUE(w->wait(1, 20000));
    EXPECT_FALSE(User::UserAgent::getUserProps_end(w->rslt(), w->reply(), props));

    // The fault lines of the tool.
    std::string answer;
    EXPECT_TRUE(f.svc.command("script getUserProps false user-error:no", answer)) << answer;
    EXPECT_TRUE(f.svc.command("script setStatus delay 100", answer)) << answer;
    EXPECT_TRUE(f.svc.command("raw getUserProps cut", answer)) << answer;
    EXPECT_TRUE(f.svc.command("login token_expired 2", answer)) << answer;
    // An unknown operation, an unknown login fault and an unknown user are refused, so a mistyped
    // line does not pass unnoticed.
    EXPECT_FALSE(f.svc.command("script nothing false x", answer));
    EXPECT_FALSE(f.svc.command("login nothing", answer));
    EXPECT_FALSE(f.svc.command("push zed T a=b", answer));
}

// Malformed requests: every cut of every request of the story, and a count of 2^31-1, get an
// error reply and change nothing.
TEST(CloudUser, MalformedRequestsChangeNothing)
{
    Fixture f;
    RawServer raw(f.svc);
    Session alice = f.as("alice"), bob = f.as("bob");
    // Sums up the store by counts and not by contents: deletion marks, numbers of relations,
    // properties and statuses, who holds "carl", and bob's box. Two equal texts mean that nothing
    // was added, removed or taken over.
    auto snapshot = [&] {
        std::ostringstream o;
        for (const char* n : {"alice", "bob"}) {
            CloudService::UserInfo u;
            f.svc.userInfo(n, u);
            o << n << u.deleted << u.relations.size() << u.props.size() << u.statuses.size() << ";";
        }
        o << f.svc.holder({"username", "carl"}) << f.svc.boxSize("bob");
        return o.str();
    };
    const std::string before = snapshot();
    std::set<std::string> done;
    int cases = 0;
    // The codes "1", "2" and "3" are fillers. No request is sent whole here, so they need only
    // give it the right shape.
    for (const StoryStep& st : story({f.svc.uidOf("alice"), f.svc.uidOf("bob"), "1", "2", "3"})) {
        // A command that occurs in several steps is tested once, with the first request found.
        if (!done.insert(st.cmd).second)
            continue;
        const std::string& cmd = st.cmd;
        SCOPED_TRACE(cmd);
        const Stream& full = st.data;
        const std::string token = st.who.empty() ? "" : st.who == "alice" ? alice.token : bob.token;
        const std::string object = st.object;
        // Cuts after the version list (those before it get a version answer).
        for (int n = 5; n < full.size(); ++n) {
            Stream cut;
            cut.putTail(full, 0, n);
            auto [rslt, data] = raw.run(object, cmd, cut, token);
            // The upper 16 bits of the result hold the kind. Kind 1 is the version answer, so 2 or
            // more means that the cut was treated as an error and not as a request for another
            // version.
            EXPECT_GE(rslt >> 16, 2) << n;
            ++cases;
        }
        // A count of 2^31-1 where the first container's count is.
        if (full.size() > 9) {
            // Keeps the 5 bytes of the version list, then puts the largest signed 32-bit number
            // where the count stands, followed by 8 bytes. The reader has to refuse it when the
            // data runs out, rather than believe the count. Requests of 9 bytes or less have
            // nothing after the 5 + 4 bytes and are skipped.
            Stream big;
            big.putTail(full, 0, 5);
            big.putTail("\x7f\xff\xff\xff", 4);
            big.putTail("abcdefgh", 8);
            auto [rslt, data] = raw.run(object, cmd, big, token);
            EXPECT_NE(rslt, 0);
        }
    }
    // Guards against an empty or shortened story. Adding a command to the story means changing
    // this number.
    EXPECT_EQ(done.size(), 20u);
    EXPECT_GT(cases, 200);
    EXPECT_EQ(snapshot(), before);
}

// Through the exchange the caller is the session: "#User" takes "__uid" from the exchange, not
// from what the client sends.
TEST(CloudUser, ThroughTheExchangeTheSessionIsTheCaller)
{
    cloudtest::CloudConfig c = config();
    c.holdMs = 200;
    Fixture f(c);
    Session bob = f.as("bob");
    cloudtest::SwapClient client(bob.entry, bob.uid, bob.sid);
    client.start();
    // The arguments are written by hand: two shorts first, then a map as its count, 1, and one key
    // with its value. No "__uid" is among them, so the caller recorded below must have come from
    // the exchange.
    Handle<Common::OputStream> args = Common::OputStream::create(Common::StreamData);
    args->write(static_cast<short>(1));
    args->write(static_cast<short>(0));
    args->write(1);
    args->write(String("Basic.NickName"));
    args->write(String("Bobby"));
    // -1 stands for no answer yet, as success is 0. It is atomic because the answer may arrive on
    // a thread of the client.
    std::atomic<int> result{-1};
    client.call("#User", "setUserProps.User.User", args->save(), [&](int r, const Stream&) { result = r; });
    ASSERT_TRUE(wexo::test::waitFor([&] { return result.load() != -1; }, 20000));
    EXPECT_EQ(result.load(), 0);
    client.stop();
    CloudService::UserInfo u;
    ASSERT_TRUE(f.svc.userInfo("bob", u));
    EXPECT_EQ(u.props["Basic.NickName"], "Bobby");
    bool sawCaller = false;
    // The field is looked for before it is read, because at() throws on a missing key. If there
    // were several such requests, the last one would decide.
    for (const auto& r : f.svc.userRequests())
        if (r.op == "setUserProps")
            sawCaller = r.fields.count("caller") && r.fields.at("caller") == bob.uid;
    EXPECT_TRUE(sawCaller);
}

// Direct calls of the logged-in objects take the session's token, as W2's operations do.
TEST(CloudUser, DirectCallsNeedALiveToken)
{
    Fixture f;
    Session bob = f.as("bob");
    // A copy of bob's session that differs in its token alone, so the refusal can have no other
    // cause.
    Session none = bob;
    none.token = "00000000000000000000000000000000";
    UserClient b(f.peer, f.svc, none);
    std::string why;
    StrStrMap props;
    EXPECT_FALSE(call([&](auto cb) { b.users().getUserProps_begin(cb, Common::StrVec{"x"}); },
                      [&](int r, const Common::IputStreamPtr& in) { return User::UserAgent::getUserProps_end(r, in, props); },
                      &why));
    EXPECT_EQ(why, "token-error:token-mismatch");
    EXPECT_FALSE(call([&](auto cb) { b.statuses().setStatus_begin(cb, "k", "v", 0); }, Status::StatusEntryAgent::setStatus_end, &why));
    EXPECT_EQ(why, "token-error:token-mismatch");
    f.svc.kick("bob");
    // Uses the real token this time, but only after the kick. The answer gives the reason for the
    // end of the session and not merely a mismatch.
    UserClient k(f.peer, f.svc, bob);
    EXPECT_FALSE(call([&](auto cb) { k.users().deleteUser_begin(cb, 1); }, User::UserAgent::deleteUser_end, &why));
    EXPECT_EQ(why, "token-error:server-kick-off:admin:1");
    CloudService::UserInfo u;
    // Getting an error is not enough: the refused deleteUser must also have left the account in
    // place.
    ASSERT_TRUE(f.svc.userInfo("bob", u));
    EXPECT_FALSE(u.deleted);
}

// The app configuration's further values; those ending in "Enc" as DES hex the client reads back.
TEST(CloudUser, AppConfigurationValuesAndDesHex)
{
    cloudtest::CloudConfig c = config();
    c.appConfigs = {{"AuthMode", "rsaAuth"},
                    {"AuthSourceInfo", "src-1"},
                    {"LogFeedbackServiceUrl", "http://127.0.0.1:9/upload"},
                    {"publicHost", "127.0.0.1"},
                    {"KelvraAliLogEndpoint", "127.0.0.1:9"},
                    {"KelvraAliLogAccessIdEnc", "access-id-1"},
                    {"KelvraAliLogAccessKeyEnc", "a key of 26 characters.."}};
    Fixture f(c);
    StrStrMap configs;
    String entry, alive, user;
    std::string why;
    ASSERT_TRUE(appConfigs(f.peer, f.svc, c.appKey, configs, entry, alive, user, &why)) << why;
    EXPECT_EQ(configs["AuthMode"], "rsaAuth");
    EXPECT_EQ(configs["AuthSourceInfo"], "src-1");
    EXPECT_EQ(configs["LogFeedbackServiceUrl"], "http://127.0.0.1:9/upload");
    EXPECT_EQ(configs["publicHost"], "127.0.0.1");
    EXPECT_EQ(configs["KelvraAliLogEndpoint"], "127.0.0.1:9");
    for (const char* k : {"KelvraAliLogAccessIdEnc", "KelvraAliLogAccessKeyEnc"}) {
        SCOPED_TRACE(k);
        // The cipher works on blocks of 8 bytes, which are 16 hex digits, so the length is a
        // multiple of 16. A value of 11 characters needs two blocks, that is at least 32 digits.
        const std::string hex = configs[k].c_str();
        EXPECT_EQ(hex.size() % 16, 0u);
        EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
        char* plain = nullptr;
        // Reads the value back with the client's own routine. It returns 0 on success and
        // allocates the plain text, which the caller must release with Zos_SysStrFree.
        ASSERT_EQ(Msp_DecStr(hex.c_str(), static_cast<uint32_t>(hex.size()), &plain), 0u);
        EXPECT_EQ(std::string(plain), c.appConfigs[k]);
        Zos_SysStrFree(plain);
    }
}

// The user entry through the router as arc@UserEntry, the id getAppConfigs names.
TEST(CloudUser, UserEntryThroughTheRouter)
{
    // Runs the service with its router, so this test builds its own instead of using the fixture,
    // and the peer below is started with the router's id.
    CloudService svc(config(), true);
    std::string why;
    ASSERT_TRUE(svc.start(&why)) << why;
    RouterPeer peer;
    ASSERT_TRUE(peer.start(svc.routerId()));
    Handle<Common::ObjectAgent> agent = peer.agent("UserEntry:sarc -h arc@UserEntry -p 98;");
    int status = -1;
    // The call is repeated until it succeeds, because the route to the user entry may not be ready
    // right after the start. Reading the status has no side effect, so repeating it does no harm.
    ASSERT_TRUE(wexo::test::waitFor(
        [&] {
            return call([&](auto cb) { User::UserEntryAgent(agent).getRegisterInfo_begin(cb, User::Relation("username", "alice")); },
                        [&](int r, const Common::IputStreamPtr& in) {
                            return User::UserEntryAgent::getRegisterInfo_end(r, in, status);
                        },
                        &why, 60000);
        },
        60000))
        << why;
    EXPECT_EQ(status, 1);
}

// Eight clients at once on one store (run under ThreadSanitizer too): each binds, sets and reads
// its own properties and statuses while the others do; every answer is its own.
TEST(CloudUser, EightClientsAtOnce)
{
    Fixture f;
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int i = 0; i < 8; ++i) {
        // The index is copied, since the loop goes on changing it while the threads run. Each
        // thread has its own peer, so the service is what they share.
        threads.emplace_back([&, i] {
            Peer peer("client");
            const std::string name = "multi" + std::to_string(i);
            User::UserEntryAgent entry(peer.agent(objectId(f.svc, "UserEntry")));
            String uid, userName;
            std::string why;
            // A failure ends the thread without counting it, so it shows up after the join as
            // fewer than 8 good clients.
            if (!call([&](auto cb) { entry.createUser_begin(cb, relations({{"username", name.c_str()}}), "pw", true, StrStrMap()); },
                      [&](int r, const Common::IputStreamPtr& in) { return User::UserEntryAgent::createUser_end(r, in, uid, userName); },
                      &why))
                return;
            Session s;
            if (!login(peer, f.svc, bracket("username", name), "s1", "pw", s, &why))
                return;
            UserClient c(peer, f.svc, s);
            // Counts the calls that worked: 20 rounds of 4 make 80, and a single failure keeps the
            // client from being counted.
            int ok = 0;
            for (int k = 0; k < 20; ++k) {
                StrStrMap set, got;
                set["k"] = (name + "-" + std::to_string(k)).c_str();
                ok += call([&](auto cb) { c.users().setUserProps_begin(cb, set); }, User::UserAgent::setUserProps_end, &why);
                // The value is compared only after the call has succeeded. It contains the
                // client's name and the round, so another client's value or an older one would not
                // match.
                ok += call([&](auto cb) { c.users().getUserProps_begin(cb, Common::StrVec{"k"}); },
                           [&](int r, const Common::IputStreamPtr& in) { return User::UserAgent::getUserProps_end(r, in, got); }, &why) &&
                      got["k"] == set["k"];
                ok += call([&](auto cb) { c.statuses().setStatus_begin(cb, "n", set["k"], k); }, Status::StatusEntryAgent::setStatus_end, &why);
                // Each id is used once: the names end in one digit, so "multi1" with round 2 gives
                // "multi12", which no other client and round can produce. A clash would move the
                // relation to another account and spoil the counts below.
                ok += call([&](auto cb) { c.users().bindRelation_begin(cb, User::Relation("qq", (name + std::to_string(k)).c_str())); },
                           User::UserAgent::bindRelation_end, &why);
            }
            if (ok == 80)
                ++good;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(good.load(), 8);
    for (int i = 0; i < 8; ++i) {
        CloudService::UserInfo u;
        ASSERT_TRUE(f.svc.userInfo("multi" + std::to_string(i), u));
        // The user name and one "qq" relation for each of the 20 rounds make 21. The status was
        // overwritten in each round, so the last time, 19, remains.
        EXPECT_EQ(u.relations.size(), 21u);
        EXPECT_EQ(u.statuses["n"].second, 19);
    }
}

// Passwords, codes and the client password reach neither a log line (with the calls' bytes
// dumped) nor an event line of the service.
TEST(CloudUser, SecretsStayOutOfTheLogs)
{
    Fixture f;
    std::vector<std::string> lines, events;
    std::mutex mu;
    // Events may come from the service's threads, so the list is written under a lock.
    f.svc.setEventSink([&](const std::string& l) {
        std::lock_guard<std::mutex> g(mu);
        events.push_back(l);
    });
    // Starts with the texts known beforehand. Codes and passwords made by the service join the
    // list as soon as they are received. "hana secret 3" is sent in a call that is refused, so the
    // failing path is covered as well.
    std::vector<std::string> secrets = {"hana secret 1", "hana secret 2", "hana secret 3", Common::kClientAuthPwd};
    {
        nettest::LogCapture log;
        // Makes the log include the bytes of calls, where a secret would be easiest to leak. The
        // setting is not tied to this test, so it is set back to 0 once the calls are done.
        Common::setLogCallVerbose(16, 16);
        User::UserEntryAgent entry(f.peer.agent(objectId(f.svc, "UserEntry")));
        std::string why;
        const std::string code = directCode(f.peer, f.svc, "phone", "5550400", "dh");
        secrets.push_back(code);
        String uid, name, pwd;
        ASSERT_TRUE(call([&](auto cb) { entry.createUserWithAuthCode_begin(cb, "dh", code.c_str(), User::Relation("phone", "5550400"),
                                                                            relations({{"username", "hana"}}), "hana secret 1", true, StrStrMap()); },
                         [&](int r, const Common::IputStreamPtr& in) {
                             return User::UserEntryAgent::createUserWithAuthCode_end(r, in, uid, name);
                         },
                         &why))
            << why;
        StrStrMap auth, info;
        auth["clientAuthPwd"] = Common::kClientAuthPwd;
        ASSERT_TRUE(requestAuth(f.peer, f.svc, "username", "hana", "dh", "clientAuth", auth, info, &why)) << why;
        secrets.push_back(info["authCode"].c_str());
        ASSERT_TRUE(call([&](auto cb) { entry.getPwdWithAuthCode_begin(cb, User::Relation("username", "hana"), "dh", info["authCode"]); },
                         [&](int r, const Common::IputStreamPtr& in) {
                             return User::UserEntryAgent::getPwdWithAuthCode_end(r, in, pwd);
                         },
                         &why))
            << why;
        secrets.push_back(pwd.c_str());
        Session s = loginAs(f, bracket("username", "hana"), pwd.c_str());
        UserClient h(f.peer, f.svc, s);
        EXPECT_TRUE(call([&](auto cb) { h.users().resetPwd_begin(cb, "hana secret 2", pwd); }, User::UserAgent::resetPwd_end, &why))
            << why;
        // The current password is "hana secret 2" by now, so the wrong one given here has to be
        // refused.
        EXPECT_FALSE(call([&](auto cb) { h.users().resetPwd_begin(cb, "hana secret 3", "hana secret 3"); },
                          User::UserAgent::resetPwd_end, &why));
        Common::setLogCallVerbose(0, 0);
        // An empty capture would contain no secret either, so the log must be shown to have
        // recorded the calls.
        EXPECT_TRUE(log.contains("resetPwd")); // the calls were logged
        std::istringstream dump(log.dump());
        for (std::string l; std::getline(dump, l);)
            lines.push_back(l);
    }
    // The service is still running and may report another event, so the lock is held while the
    // events are copied and searched.
    std::lock_guard<std::mutex> g(mu);
    lines.insert(lines.end(), events.begin(), events.end());
    for (const std::string& line : lines)
        for (const std::string& secret : secrets)
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

} // namespace
