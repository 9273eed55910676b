// wexo:sanitize
// The local cloud service against the generated Account proxies over loopback "tcp": the app
// configuration and its ENC values (read back by openssl), the login refusals as one table, the
// token and session checks of every session operation, box pages, session states, the push line
// into the client's generated skeletons, restarts, and malformed replies of every operation.
#include "tests/arc/Client/cloud_client_util.h"

#include <sstream>

#include "Common/Constants.h"
#include "Common/Pbe.h"
#include "tests/support/test_support.h"

namespace {

using namespace svctest;
using cloudtest::CloudService;
using cloudtest::RawReply;

// PBEWithMD5AndDES read the long way (MD5 1000 times over pass phrase and salt, openssl's DES-CBC).
std::string decipher(const std::string& phrase, const std::string& value)
{
    const char* program = R"(
import base64, hashlib, subprocess, sys
pw, value = sys.argv[1], sys.argv[2]
assert value.startswith('ENC(') and value.endswith(')'), value
raw = base64.b64decode(value[4:-1])
salt, ct = raw[:8], raw[8:]
d = pw.encode() + salt
for _ in range(1000):
    d = hashlib.md5(d).digest()
r = subprocess.run(['openssl', 'enc', '-d', '-des-cbc', '-provider', 'legacy', '-provider', 'default',
                    '-K', d[:8].hex(), '-iv', d[8:16].hex()], input=ct, capture_output=True)
sys.stdout.write(r.stdout.decode() if r.returncode == 0 else 'REFUSED')
)";
    auto r = wexo::test::runPython(program, {phrase, value});
    EXPECT_EQ(r.exitCode, 0);
    return r.out;
}

TEST(CloudService, AppConfigurationWithEncValuesAndEntries)
{
    Fixture f;
    StrStrMap configs;
    String entry, alive, user;
    std::string why;
    EXPECT_FALSE(appConfigs(f.peer, f.svc, "000000000000000000000000", configs, entry, alive, user, &why));
    EXPECT_EQ(why, "appkey-error:invalid-appkey");

    ASSERT_TRUE(appConfigs(f.peer, f.svc, f.svc.config().appKey, configs, entry, alive, user, &why)) << why;
    EXPECT_EQ(configs["DomainName"], "wexo.test");
    EXPECT_EQ(configs["CC"], "86");
    EXPECT_TRUE(configs.count("RateLimitRules"));
    EXPECT_EQ(decipher(Common::getFixedPassword().c_str(), configs["DomainId"].c_str()), "100645");
    EXPECT_EQ(decipher(Common::getFixedPassword().c_str(), configs["AppId"].c_str()), "wexo-local");
    EXPECT_EQ(entry.c_str(), f.svc.entryId());
    EXPECT_EQ(alive.c_str(), f.svc.aliveId());
    EXPECT_EQ(user.c_str(), f.svc.userEntryId());

    // Another pass phrase: the values open under it alone.
    cloudtest::CloudConfig c = config();
    c.passPhrase = "another phrase";
    c.encrypt = {"CC"};
    Fixture g(c);
    ASSERT_TRUE(appConfigs(g.peer, g.svc, c.appKey, configs, entry, alive, user, &why)) << why;
    EXPECT_EQ(configs["DomainId"], "100645");
    EXPECT_EQ(decipher("another phrase", configs["CC"].c_str()), "86");
    String plain;
    Common::Handle<Common::Pbe> builtIn = Common::Pbe::create(Common::PBEWithMD5AndDES, Common::getFixedPassword().c_str());
    std::string sealed = configs["CC"].c_str();
    EXPECT_FALSE(builtIn->decrypt(sealed.substr(4, sealed.size() - 5).c_str(), plain) && plain == "86");
}

TEST(CloudService, LoginRefusalsAsOneTable)
{
    Fixture f;
    const std::string uid = f.svc.uidOf("alice");
    ASSERT_FALSE(uid.empty());
    Session erin = f.as("erin", "phone-1");

    StrStrMap badDomain = loginProps(f.svc.config()), badKey = badDomain;
    badDomain["__domain"] = "1";
    badKey["__appKey"] = "ffffffffffffffffffffffff";
    struct Row {
        const char* what;
        std::string account;
        std::string sid;
        std::string pwd;
        StrStrMap props;
        std::function<void()> before;
        std::string reason; // "" for a login that works
    };
    const std::string alicePw = passwordOf("alice");
    const Row rows[] = {
        {"username", bracket("username", "alice"), "a", alicePw, {}, nullptr, ""},
        {"uid", bracket("uid", uid), "b", alicePw, {}, nullptr, ""},
        {"bare uid", uid, "c", alicePw, {}, nullptr, ""},
        {"another identity", bracket("phone", "5551234"), "d", passwordOf("frank"), {}, nullptr, ""},
        {"wrong password", bracket("username", "alice"), "e", "alice pass 2", {}, nullptr, "pwd-error:"},
        {"empty password", bracket("username", "alice"), "e", "", {}, nullptr, "pwd-error:"},
        {"banned", bracket("username", "carol"), "e", passwordOf("carol"), {}, nullptr, "account-banned-error:"},
        {"deleted", bracket("username", "dave"), "e", passwordOf("dave"), {}, nullptr, "account-deleted-error:"},
        {"banned, wrong password", bracket("username", "carol"), "e", "x", {}, nullptr, "pwd-error:"},
        {"no such account", bracket("username", "zed"), "e", "x", {}, nullptr, "account-error:"},
        {"no realm", "[username:alice]", "e", alicePw, {}, nullptr, "account-error:"},
        {"empty id", "", "e", alicePw, {}, nullptr, "account-error:"},
        {"other realm", "[username:alice@other.test]", "e", alicePw, {}, nullptr, "domain-error:"},
        {"wrong domain", bracket("username", "alice"), "e", alicePw, badDomain, nullptr, "domain-error:"},
        {"wrong app key", bracket("username", "alice"), "e", alicePw, badKey, nullptr, "domain-error:"},
        {"empty session id", bracket("username", "alice"), "", alicePw, {}, nullptr, "account-error:"},
        {"another device", bracket("username", "erin"), "phone-2", passwordOf("erin"), {}, nullptr,
         "another-device-logined:phone-1"},
        {"server busy", bracket("username", "alice"), "f", alicePw, {}, [&] { f.svc.busyLogins(1); }, "server-busy:"},
        {"busy once", bracket("username", "alice"), "f", alicePw, {}, nullptr, ""},
    };
    std::set<std::string> tokens;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        if (r.before)
            r.before();
        Session s;
        std::string why;
        bool ok = login(f.peer, f.svc, r.account, r.sid, r.pwd, s, &why, r.props);
        if (r.reason.empty()) {
            EXPECT_TRUE(ok) << why;
            EXPECT_EQ(s.token.size(), 32u);
            EXPECT_EQ(s.token.find_first_not_of("0123456789abcdef"), std::string::npos);
            EXPECT_TRUE(tokens.insert(s.token).second);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(why.compare(0, r.reason.size(), r.reason), 0) << why;
        }
    }

    // A login answered true with an empty token.
    f.svc.emptyTokens(1);
    Session empty;
    std::string why;
    EXPECT_FALSE(login(f.peer, f.svc, bracket("username", "bob"), "s", passwordOf("bob"), empty, &why));
    EXPECT_EQ(why, "");
    EXPECT_EQ(empty.uid, f.svc.uidOf("bob"));
    EXPECT_TRUE(f.svc.sessions("bob").empty());

    // A second device ends the first one's session ("kick"); the same session id ends the older
    // login of it (every policy).
    Session one = f.as("frank", "phone-1"), two = f.as("frank", "phone-2");
    EXPECT_FALSE(setProps(one, {}, &why));
    EXPECT_EQ(why, "token-error:another-device-logined:phone-2");
    EXPECT_TRUE(setProps(two, {}, &why)) << why;
    Session again = f.as("frank", "phone-2");
    EXPECT_FALSE(setProps(two, {}, &why));
    EXPECT_EQ(why, "token-error:same-device-login:phone-2");
    EXPECT_TRUE(setProps(again, {}, &why)) << why;
    EXPECT_EQ(f.svc.sessions("frank").size(), 1u);
}

TEST(CloudService, LoginAnswersMainAccountOnRequest)
{
    cloudtest::CloudConfig c = config();
    c.mainAccountServer = "AccountEntry:tcp -h 127.0.0.9 -p 4000";
    c.mainAccount = "main-7";
    Fixture f(c);
    Session s;
    StrStrMap params;
    std::string why;
    ASSERT_TRUE(login(f.peer, f.svc, bracket("username", "bob"), "s1", passwordOf("bob"), s, &why, {}, &params)) << why;
    EXPECT_EQ(params["mainAccountServer"], "AccountEntry:tcp -h 127.0.0.9 -p 4000");
    EXPECT_EQ(params["mainAccount"], "main-7");
}

// Every operation of a session checks the caller: its token, and that the token is the session's.
TEST(CloudService, TokenAndSessionChecksOfEveryOperation)
{
    Fixture f;
    Session bob = f.as("bob");
    using Op = std::function<bool(const Session&, std::string*)>;
    const std::pair<const char*, Op> ops[] = {
        {"setSessionProps", [](const Session& s, std::string* w) { return setProps(s, {{"k", "v"}}, w); }},
        {"getOfflineMessages",
         [](const Session& s, std::string* w) {
             Common::LongStreamMap page;
             long long last = 0;
             return offline(s, 0, 10, page, last, w);
         }},
        {"swapCalls",
         [](const Session& s, std::string* w) {
             Account::SwapCalls out;
             return swap(s, echoBatch(5, 1, "x"), out, w);
         }},
        {"registerAlive", [](const Session& s, std::string* w) { return registerAlive(s, 180, w); }},
        {"logoutSession", [](const Session& s, std::string* w) { return logout(s, w); }},
    };
    struct Case {
        const char* what;
        std::function<Session(Session)> make;
        const char* reason;
    };
    const Case cases[] = {
        {"its own", [](Session s) { return s; }, ""},
        {"no token",
         [&](Session s) {
             s.entry = f.peer.agent(f.svc.entryId());
             s.alive = f.peer.agent(f.svc.aliveId());
             return s;
         },
         "token-error:token-mismatch"},
        {"a made-up token",
         [&](Session s) {
             Handle<Common::CallParams> p = Common::CallParams::create("token", String(std::string(32, 'a').c_str()));
             s.entry = f.peer.agent(f.svc.entryId());
             s.alive = f.peer.agent(f.svc.aliveId());
             s.entry->setParams(p);
             s.alive->setParams(p);
             return s;
         },
         "token-error:token-mismatch"},
        {"expired",
         [&](Session s) {
             EXPECT_EQ(f.svc.expire("alice"), 1);
             return s;
         },
         "token-error:token-mismatch"},
        {"another session id",
         [](Session s) {
             s.sid = "s2";
             return s;
         },
         "session-error:unknown-session"},
        {"another user's id",
         [&](Session s) {
             s.uid = bob.uid;
             return s;
         },
         "session-error:unknown-session"},
    };
    for (const auto& [name, op] : ops) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name) + ", " + c.what);
            Session s = c.make(f.as("alice"));
            std::string why;
            EXPECT_EQ(op(s, &why), c.reason[0] == 0) << why;
            EXPECT_EQ(why, c.reason);
        }
    }
    // bob's session was never touched.
    std::string why;
    EXPECT_TRUE(setProps(bob, {}, &why)) << why;
    // The account-wide operations take any live token.
    Session none = bob;
    none.entry = f.peer.agent(f.svc.entryId());
    Account::SessionStatus status;
    EXPECT_FALSE(accountStatus(none, bracket("username", "bob"), status, &why));
    EXPECT_EQ(why, "token-error:token-mismatch");
    EXPECT_FALSE(sendMessage(none, bracket("username", "bob"), "t", {}, "x", &why));
    EXPECT_EQ(why, "token-error:token-mismatch");
    EXPECT_TRUE(sendMessage(bob, bracket("username", "alice"), "t", {}, "x", &why)) << why;
}

TEST(CloudService, TokensExpireAfterTheirLifetime)
{
    rpctest::FakeTicks ticks;
    cloudtest::CloudConfig c = config();
    c.tokenLifetime = 60;
    Fixture f(c);
    Session s = f.as("alice");
    std::string why;
    ticks.clock.advanceMs(59000);
    EXPECT_TRUE(setProps(s, {}, &why)) << why;
    ticks.clock.advanceMs(1000);
    EXPECT_FALSE(setProps(s, {}, &why));
    EXPECT_EQ(why, "token-error:token-mismatch");
}

TEST(CloudService, BoxPagesOfN)
{
    cloudtest::CloudConfig c = config();
    c.boxLimit = 9;
    Fixture f(c);
    Session alice = f.as("alice"), bob = f.as("bob");
    std::string why;
    Common::LongStreamMap page;
    long long last = 0;
    ASSERT_TRUE(offline(alice, 0, 3, page, last, &why)) << why;
    EXPECT_TRUE(page.empty());
    EXPECT_EQ(last, -1);
    for (int k = 0; k < 11; ++k)
        ASSERT_TRUE(sendMessage(bob, bracket("username", "alice"), "t." + std::to_string(k), {{"k", String(k)}},
                                "m" + std::to_string(k), &why))
            << why;
    EXPECT_FALSE(sendMessage(bob, bracket("username", "nobody"), "t", {}, "x", &why));
    EXPECT_EQ(why.compare(0, 14, "account-error:"), 0) << why;
    EXPECT_EQ(f.svc.boxSize("alice"), 9); // positions 0 and 1 gave way

    struct Row {
        long long from;
        int n;
        std::vector<long long> positions;
    };
    const Row rows[] = {{0, 3, {2, 3, 4}},  {-1, 3, {2, 3, 4}}, {5, 3, {5, 6, 7}}, {8, 3, {8, 9, 10}},
                        {10, 3, {10}},      {11, 3, {}},         {100, 3, {}},      {3, 0, {}},
                        {3, -5, {}},        {4, 1000000, {4, 5, 6, 7, 8, 9, 10}}};
    for (const Row& r : rows) {
        SCOPED_TRACE("from " + std::to_string(r.from) + " n " + std::to_string(r.n));
        ASSERT_TRUE(offline(alice, r.from, r.n, page, last, &why)) << why;
        EXPECT_EQ(last, 10);
        std::vector<long long> got;
        for (const auto& [pos, data] : page) {
            got.push_back(pos);
            // A whole codec stream holding one message, read with the generated reader.
            Account::Message m;
            m.__read(Common::IputStream::create(data));
            EXPECT_EQ(m.type, ("t." + std::to_string(pos)).c_str());
            EXPECT_EQ(m.params["k"], String(static_cast<int>(pos)));
            EXPECT_EQ(m.content, Stream(("m" + std::to_string(pos)).c_str(), static_cast<int>(1 + std::to_string(pos).size())));
        }
        EXPECT_EQ(got, r.positions);
    }
}

TEST(CloudService, SessionStatesOfAnAccount)
{
    Fixture f;
    Session a1 = f.as("alice", "s1"), a2 = f.as("alice", "s2"), bob = f.as("bob");
    std::string why;
    ASSERT_TRUE(registerAlive(a1, 180, &why)) << why;
    Account::SessionStatus status;
    ASSERT_TRUE(accountStatus(bob, bracket("username", "alice"), status, &why)) << why;
    EXPECT_EQ(status, (Account::SessionStatus{{"s1", 2}, {"s2", 1}}));
    ASSERT_TRUE(accountStatus(bob, bracket("username", "carol"), status, &why)) << why;
    EXPECT_TRUE(status.empty());
    EXPECT_FALSE(accountStatus(bob, bracket("username", "zed"), status, &why));
    EXPECT_EQ(why.compare(0, 14, "account-error:"), 0) << why;
    // Properties reach the store.
    ASSERT_TRUE(setProps(a2, {{"Push.Token", "device"}}, &why)) << why;
    for (const auto& s : f.svc.sessions("alice")) {
        if (s.sessionId == "s2") {
            EXPECT_EQ(s.props.at("Push.Token"), "device");
        }
    }
}

// The push line: calls reach the client's generated skeletons on the connection that registered.
TEST(CloudService, PushLineIntoTheClientsSkeletons)
{
    Fixture f;
    Peer other("other");
    Session alice = f.as("alice"), bob;
    std::string why;
    ASSERT_TRUE(login(other, f.svc, bracket("username", "bob"), "s1", passwordOf("bob"), bob, &why)) << why;
    Handle<PushServant> servant = new PushServant;
    ASSERT_TRUE(pushLine(alice, servant, &why)) << why;

    // checkAlive while the client is not alive: false with 0.
    EXPECT_EQ(f.svc.checkAlive("alice"), 0);
    servant->locked([&] { return servant->alive = true; });
    EXPECT_EQ(f.svc.checkAlive("alice"), 1);
    EXPECT_EQ(servant->locked([&] { return servant->checks; }), 2);

    // An online message: pushed, and kept in the box.
    ASSERT_TRUE(sendMessage(bob, bracket("username", "alice"), "chat", {{"text", "hi"}}, "body", &why)) << why;
    ASSERT_TRUE(wexo::test::waitFor([&] { return servant->locked([&] { return servant->messages.size(); }) == 1u; }));
    auto m = servant->locked([&] { return servant->messages[0]; });
    EXPECT_EQ(m.type, "chat");
    EXPECT_EQ(m.params["text"], "hi");
    EXPECT_EQ(m.content, Stream("body", 4));
    EXPECT_EQ(f.svc.boxSize("alice"), 1);
    // No receiver took it: the box's last position is announced.
    servant->locked([&] { return servant->takeMessages = false; });
    ASSERT_TRUE(sendMessage(bob, bracket("username", "alice"), "other", {}, "", &why)) << why;
    ASSERT_TRUE(wexo::test::waitFor([&] { return servant->locked([&] { return servant->more.size(); }) == 1u; }));
    EXPECT_EQ(servant->locked([&] { return servant->more[0]; }), 1);

    // A call into the client while no exchange waits: notifyCalls wakes it (held here: unanswered).
    ASSERT_TRUE(f.svc.callClient("alice", "", "ping.Test.Test", cloudtest::echoArgs("p"), {{"id", "Obj"}}, nullptr));
    ASSERT_TRUE(wexo::test::waitFor([&] { return servant->locked([&] { return servant->notifications.size(); }) == 1u; }));

    // A dropped line: the next push fails, the message waits in the box.
    const int failuresBefore = f.svc.stats().pushFailures;
    EXPECT_EQ(f.svc.dropLines("alice"), 1);
    ASSERT_TRUE(sendMessage(bob, bracket("username", "alice"), "late", {}, "", &why)) << why;
    ASSERT_TRUE(wexo::test::waitFor([&] { return f.svc.stats().pushFailures == failuresBefore + 1; }));
    EXPECT_EQ(f.svc.boxSize("alice"), 3);
    EXPECT_EQ(servant->locked([&] { return servant->messages.size(); }), 2u);
    EXPECT_FALSE(f.svc.sessions("alice").at(0).pushLine);

    // Registered again, then kicked: notifyDisconnect with the session's token, then its token is dead.
    ASSERT_TRUE(pushLine(alice, servant, &why)) << why;
    EXPECT_EQ(f.svc.kick("alice"), 1);
    ASSERT_TRUE(wexo::test::waitFor([&] { return servant->locked([&] { return servant->disconnects.size(); }) == 1u; }));
    EXPECT_EQ(servant->locked([&] { return servant->disconnects[0]; }), "server-kick-off:admin:1");
    EXPECT_EQ(servant->locked([&] { return servant->disconnectTokens[0]; }), alice.token);
    EXPECT_FALSE(setProps(alice, {}, &why));
    EXPECT_EQ(why, "token-error:server-kick-off:admin:1");
    EXPECT_TRUE(setProps(bob, {}, &why)) << why;
    // The held notification refers to its connection, which serves the servant.
    servant->locked([&] {
        servant->held.clear();
        return 0;
    });
}

TEST(CloudService, RestartKeepingOrLosingSessions)
{
    Fixture f;
    Session alice = f.as("alice");
    const std::string entry = f.svc.entryId();
    std::string why;
    ASSERT_TRUE(f.svc.restart(true));
    EXPECT_EQ(f.svc.entryId(), entry);
    EXPECT_TRUE(wexo::test::waitFor([&] { return setProps(alice, {}, &why); }, 20000)) << why;
    // A call into the client waiting when the sessions go ends then, once.
    std::atomic<int> ended{0};
    std::atomic<int> rslt{0};
    ASSERT_TRUE(f.svc.callClient("alice", "", "ping.Test.Test", cloudtest::echoArgs("p"), {}, [&](int r, const Stream&) {
        rslt = r;
        ++ended;
    }));
    ASSERT_TRUE(f.svc.restart(false));
    EXPECT_EQ(ended.load(), 1);
    EXPECT_EQ(rslt.load(), 0x60000);
    EXPECT_TRUE(wexo::test::waitFor(
        [&] {
            setProps(alice, {}, &why);
            return why == "token-error:token-mismatch";
        },
        20000))
        << why;
    Session again = f.as("alice");
    EXPECT_TRUE(setProps(again, {}, &why)) << why;
}

// Malformed replies of every operation: the generated decoders give false, the reason of the
// fault, and nothing worse; the next true reply decodes again.
TEST(CloudService, RawRepliesOfEveryOperation)
{
    Fixture f;
    Session alice = f.as("alice", "raw"), bob = f.as("bob");
    using Op = std::function<bool(std::string*)>;
    // Operations without outputs: a damaged trailer after their bool is not the decoder's to refuse.
    const std::set<std::string> noOutputs = {"setSessionProps", "sendOnlineMessage", "registerAlive"};
    const std::pair<const char*, Op> ops[] = {
        {"getAppConfigs",
         [&](std::string* w) {
             StrStrMap c;
             String e, a, u;
             return appConfigs(f.peer, f.svc, f.svc.config().appKey, c, e, a, u, w);
         }},
        {"getAccountStatus",
         [&](std::string* w) {
             Account::SessionStatus st;
             return accountStatus(bob, bracket("username", "alice"), st, w);
         }},
        {"loginSession",
         [&](std::string* w) {
             Session s;
             return login(f.peer, f.svc, bracket("username", "bob"), "other", passwordOf("bob"), s, w);
         }},
        {"swapCalls",
         [&](std::string* w) {
             Account::SwapCalls out;
             return swap(alice, echoBatch(9, 1, "x"), out, w);
         }},
        {"setSessionProps", [&](std::string* w) { return setProps(alice, {}, w); }},
        {"getOfflineMessages",
         [&](std::string* w) {
             Common::LongStreamMap page;
             long long last = 0;
             return offline(alice, 0, 5, page, last, w);
         }},
        {"sendOnlineMessage", [&](std::string* w) { return sendMessage(bob, bracket("username", "alice"), "t", {}, "", w); }},
        {"registerAlive", [&](std::string* w) { return registerAlive(alice, 180, w); }},
    };
    struct Fault {
        const char* what;
        RawReply how;
        int kind;
        std::string reason; // the reason false comes with ("" for any)
    };
    const Fault faults[] = {
        {"cut", RawReply::Cut, 0, "read stream failed"},
        {"count 2^31-1", RawReply::Count, 0, "read stream failed"},
        {"codec byte 7", RawReply::Codec7, 0, ""},
        {"kind 1", RawReply::Kind, 1, "agent-error:vers error"},
        {"kind 2 (sent again)", RawReply::Kind, 2, "-"},
        {"kind 3", RawReply::Kind, 3, "raw-error:kind 3"},
        {"kind 4", RawReply::Kind, 4, "raw-error:kind 4"},
        {"kind 5", RawReply::Kind, 5, "raw-error:kind 5"},
        {"kind 6", RawReply::Kind, 6, "raw-error:kind 6"},
        {"kind 7", RawReply::Kind, 7, "raw-error:kind 7"},
    };
    for (const auto& [name, op] : ops) {
        for (const Fault& fault : faults) {
            SCOPED_TRACE(std::string(name) + ", " + fault.what);
            // A version answer makes the call send again: every one of its requests gets it.
            f.svc.setRawReply(name, fault.how, fault.how == RawReply::Kind && fault.kind == 1 ? 3 : 1, fault.kind);
            std::string why;
            if (fault.reason == "-" || (fault.how == RawReply::Count && noOutputs.count(name))) {
                EXPECT_TRUE(op(&why)) << why;
                continue;
            }
            EXPECT_FALSE(op(&why));
            if (!fault.reason.empty()) {
                EXPECT_EQ(why, fault.reason);
            } else {
                EXPECT_FALSE(why.empty());
            }
            EXPECT_TRUE(op(&why)) << why;
        }
        // Bytes after the trailer are not the decoder's; a 16 MiB string reads or fails whole.
        SCOPED_TRACE(name);
        std::string why;
        f.svc.setRawReply(name, RawReply::Trailing);
        op(&why);
        EXPECT_TRUE(op(&why)) << why;
    }
    for (const char* name : {"getAppConfigs", "loginSession", "setSessionProps"}) {
        SCOPED_TRACE(name);
        std::string why;
        f.svc.setRawReply(name, RawReply::BigString);
        for (const auto& [n, op] : ops)
            if (std::string(n) == name) {
                op(&why);
                EXPECT_TRUE(op(&why)) << why;
            }
    }
}

} // namespace

namespace {

// Passwords, tokens and the pass phrase reach no log line, whatever the call logs dump.
TEST(CloudService, SecretsStayOutOfTheLogs)
{
    Fixture f;
    std::vector<std::string> lines;
    std::string token;
    {
        nettest::LogCapture log;
        Common::setLogCallVerbose(16, 16);
        Peer other("other");
        Session alice = f.as("alice"), bob;
        token = alice.token;
        std::string why;
        ASSERT_TRUE(login(other, f.svc, bracket("username", "bob"), "s1", passwordOf("bob"), bob, &why)) << why;
        Session wrong;
        EXPECT_FALSE(login(f.peer, f.svc, bracket("username", "alice"), "s9", "alice pass 9", wrong, &why));
        Handle<PushServant> servant = new PushServant;
        ASSERT_TRUE(pushLine(alice, servant, &why)) << why;
        ASSERT_TRUE(setProps(alice, {{"Push.Token", "device"}}, &why)) << why;
        StrStrMap configs;
        String e, a, u;
        ASSERT_TRUE(appConfigs(f.peer, f.svc, f.svc.config().appKey, configs, e, a, u, &why)) << why;
        EXPECT_EQ(f.svc.kick("alice"), 1);
        ASSERT_TRUE(wexo::test::waitFor([&] { return servant->locked([&] { return servant->disconnects.size(); }) == 1u; }));
        EXPECT_FALSE(setProps(alice, {}, &why));
        Common::setLogCallVerbose(0, 0);
        EXPECT_TRUE(log.contains("loginSession")); // the calls were logged
        std::istringstream dump(log.dump());
        for (std::string l; std::getline(dump, l);)
            lines.push_back(l);
    }
    std::string tokenHex;
    for (unsigned char c : token) {
        char b[4];
        snprintf(b, sizeof b, "%02X ", c);
        tokenHex += b;
    }
    const std::string secrets[] = {passwordOf("alice"), passwordOf("bob"), "alice pass 9", token,
                                   tokenHex.substr(0, 3 * 12), Common::getFixedPassword().c_str()};
    for (const std::string& line : lines)
        for (const std::string& secret : secrets)
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

} // namespace
