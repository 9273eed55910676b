// The login client against the local cloud service on a fake clock: the configuration fetch and
// the login that follows it, the stored record, the failure words with their reasons and delays,
// the back-off, logout, token errors, ENC values and malformed replies.
#include <gtest/gtest.h>

#include "tests/arc/Client/Client/client_util.h"
#include "tests/support/enc_writer.h"

namespace {

using namespace clienttest;
using Common::RecLock;

std::string str(const String& s) { return s.c_str(); }

TEST(ClientLogin, FetchesTheConfigurationThenLogsInOnTheNextTick)
{
    ClientLog log;
    ClientFixture f;
    ASSERT_TRUE(f.started);
    f.loginAs("alice");
    ASSERT_TRUE(f.waitStatus(Client::StatusLogined)) << f.status() << "/" << f.reason();
    EXPECT_EQ(f.listener->lastStatus().second, Client::ReasonSuccess);
    EXPECT_EQ(f.listener->lastConfig(), std::make_pair(int(Client::ConfigReady), int(Client::ReasonSuccess)));
    EXPECT_EQ(str(f.client->getAccountId()), "[username:alice@wexo.test]");
    EXPECT_EQ(str(f.client->getUserId()), f.svc.uidOf("alice"));
    EXPECT_EQ(str(f.client->getSessionId()), "s1");
    EXPECT_EQ(str(f.client->getCc()), "86");
    // DomainId and AppId come enciphered and are sent deciphered (the service checked "__domain").
    EXPECT_EQ(str(f.client->getAppConfig("DomainId")), "100645");
    EXPECT_EQ(f.svc.sessions("alice").size(), 1u);
    EXPECT_EQ(log.count("getAppConfigs_begin"), 1);
    EXPECT_EQ(log.count("loginSession_begin"), 1);
    // The password never reaches a log line, nor does the whole token.
    std::string token = str(f.ci->token);
    ASSERT_FALSE(token.empty());
    std::string pwd = svctest::passwordOf("alice");
    EXPECT_FALSE(log.any([&](const std::string& l) { return l.find(pwd) != std::string::npos; }));
    EXPECT_EQ(str(f.ci->__serverInfoLine()).find(token), std::string::npos);
    EXPECT_NE(str(f.ci->__serverInfoLine()).find("token:***" + token.substr(token.size() - 4)), std::string::npos);
    // Short-lived statuses are not reported: Logining came and went between two ticks or was
    // reported once; nothing else was reported but Logined.
    for (auto [s, r] : f.listener->statusList())
        EXPECT_TRUE(s == Client::StatusLogining || s == Client::StatusLogined) << s;
}

TEST(ClientLogin, AStoredRecordLogsInWithoutAFetchAndAnotherKeysIsIgnored)
{
    Stream stored;
    {
        ClientFixture f;
        f.loginAs("alice");
        ASSERT_TRUE(f.waitStatus(Client::StatusLogined));
        ASSERT_TRUE(waitFor([&] { return f.listener->lastStorage().size() > 0; }));
        stored = f.listener->lastStorage();
        Client::ClientI::LocalStorage rec;
        ASSERT_TRUE(rec.decode(stored));
        EXPECT_EQ(str(rec.accountEntry), f.svc.entryId());
        EXPECT_EQ(str(rec.aliveEntry), f.svc.aliveId());
        EXPECT_EQ(str(rec.cc), "86");
        EXPECT_GT(rec.configTime, 0);

        // A second client of the same service, router, entry and app key: no fetch.
        ClientLog log;
        f.client->close();
        f.create(StrStrMap(), stored);
        EXPECT_EQ(str(f.client->getCc()), "86");
        f.loginAs("alice", "s2");
        ASSERT_TRUE(f.waitStatus(Client::StatusLogined));
        EXPECT_EQ(log.count("getAppConfigs_begin"), 0);
        EXPECT_EQ(log.count("loginSession_begin"), 1);

        // The same record under another entry id: ignored, the client fetches again.
        f.client->close();
        f.create(StrStrMap(), stored, f.svc.entryId("tcp") + " ");
        EXPECT_EQ(str(f.client->getCc()), "");
        EXPECT_TRUE(f.ci->appConfigs.empty());
    }
    // Another app key's record (same router and entry) is ignored as well.
    cloudtest::CloudConfig other = svctest::config();
    other.appKey = "00000000111111112222222a";
    ClientFixture g(other, StrStrMap(), stored);
    EXPECT_EQ(str(g.client->getCc()), "");
    EXPECT_EQ(str(g.ci->localStorage.appkey), other.appKey);
}

TEST(ClientLogin, TheRouterStateIsSavedOnceLoggedInForThreeMinutes)
{
    ClientFixture f;
    f.loginAs("alice");
    ASSERT_TRUE(f.waitStatus(Client::StatusLogined));
    ASSERT_TRUE(waitFor([&] { return f.listener->storages >= 1; }));
    Stream before = f.listener->lastStorage();
    Client::ClientI::LocalStorage rec;
    ASSERT_TRUE(rec.decode(before));
    EXPECT_EQ(rec.routerState.size(), 0);
    // 61 s of the fixture's start wait have passed since the creation: not yet.
    f.stepMs(118000);
    ASSERT_TRUE(f.tick());
    EXPECT_EQ(f.listener->lastStorage(), before);
    // Saved at the first tick past 180 s in StatusLogined (an exchange that a starved service
    // let time out in the jumps above makes it Connecting for a while: it comes back).
    auto saved = [&] { return f.listener->lastStorage() != before; };
    for (int i = 0; i < 60 && !saved(); ++i) {
        f.ticks.clock.advanceMs(i == 0 ? 2000 : 1000);
        waitFor(saved, 100);
    }
    ASSERT_TRUE(saved());
    ASSERT_TRUE(rec.decode(f.listener->lastStorage()));
    EXPECT_EQ(rec.routerState, f.client->getRouterClient()->saveConfigs());
    EXPECT_EQ(str(rec.accountEntry), f.svc.entryId());
}

TEST(ClientLogin, ATraceIdGivenAtCreationTravelsWithTheLogin)
{
    ClientLog log;
    ClientFixture f;
    const char* traces[] = {"{\"ZizCallParamsTraceIdKey\":\"t1\",\"ZizCallParamsParentSpanIdKey\":\"p1\"}",
                            "{\"ZizCallParamsTraceIdKey\":\"\"}", "[1,2]", "{not json"};
    for (const char* t : traces) {
        SCOPED_TRACE(t);
        f.client->close();
        f.create(StrStrMap(), Stream(), std::string(), t);
        f.loginAs("alice");
        ASSERT_TRUE(waitFor([&] { return f.status() == Client::StatusLogined; }));
    }
    EXPECT_EQ(log.count("doLoginSession enable trace traceId:t1, parentSpanId:p1"), 1);
    EXPECT_EQ(log.count("doLoginSession enable trace"), 1);
}

TEST(ClientLogin, FailureWordsGiveStatusReasonDelayAndKickOffReason)
{
    ClientFixture f;
    f.loginAs("alice");
    ASSERT_TRUE(f.waitStatus(Client::StatusLogined));
    f.client->stopConnect();
    ASSERT_TRUE(f.waitStatus(Client::StatusStopped));
    // erin refuses a second device while alice's... erin's own first session lives.
    {
        svctest::Peer peer;
        svctest::Session s;
        std::string why;
        ASSERT_TRUE(svctest::login(peer, f.svc, svctest::bracket("username", "erin"), "other",
                                   svctest::passwordOf("erin"), s, &why))
            << why;
        struct Case {
            std::string account, pwd;
            int reason, delay;
            std::string kickOff;
            std::function<void()> before;
        } cases[] = {
            {"username:alice", "wrong", Client::ReasonInvalidPassword, 600000, "invalid password", nullptr},
            {"username:carol", svctest::passwordOf("carol"), Client::ReasonBannedAccount, 600000, "", nullptr},
            {"username:dave", svctest::passwordOf("dave"), Client::ReasonDeletedAccount, 600000, "", nullptr},
            {"username:zed", "x", Client::ReasonInvalidAccount, 600000, "", nullptr},
            {"username:erin", svctest::passwordOf("erin"), Client::ReasonAnotherDeviceLogined, 600000, "", nullptr},
            {"username:alice", svctest::passwordOf("alice"), Client::ReasonServerBusy, -1, "",
             [&] { f.svc.busyLogins(1); }},
            {"username:alice", svctest::passwordOf("alice"), Client::ReasonServerBusy, -1, "",
             [&] { f.svc.emptyTokens(1); }},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.account + " " + std::to_string(c.reason));
            if (c.before)
                c.before();
            f.client->startConnect(c.account.c_str(), "s1", c.pwd.c_str());
            ASSERT_TRUE(waitFor([&] { return f.status() == Client::StatusLoginError; })) << f.status();
            EXPECT_EQ(f.reason(), c.reason);
            EXPECT_EQ(str(f.client->getKickOffReason()), c.kickOff);
            RecLock lock(f.ci.get());
            if (c.delay >= 0) {
                EXPECT_EQ(f.ci->loginRetryDelay, c.delay);
            } else {
                EXPECT_GE(f.ci->loginRetryDelay, 0);
                EXPECT_LE(f.ci->loginRetryDelay, 300000);
            }
            EXPECT_NE(f.ci->loginRetryTick, 0u);
        }
    }
    // The table's remaining word, and one the table does not know (a network error): it clears
    // the configuration time.
    f.loginAs("alice");
    ASSERT_TRUE(f.waitStatus(Client::StatusLogined));
    struct Word {
        const char* word;
        int reason;
        const char* kickOff;
    } words[] = {
        {"third-auth-error:no-ticket", Client::ReasonThirdAuthError, "no-ticket"},
        {"domain-error:unknown realm", Client::ReasonInvalidDomain, ""},
        {"pwd-error:", Client::ReasonInvalidPassword, ""},
        {"agent-error:request timeout", Client::ReasonNetworkError, ""},
    };
    for (const Word& w : words) {
        SCOPED_TRACE(w.word);
        RecLock lock(f.ci.get());
        f.ci->clientStatus = Client::StatusLogining;
        f.ci->configTime = 5;
        f.ci->kickOffReason.clear();
        f.ci->onLoginResult(f.ci->loginTime, false, "", "", StrStrMap(), w.word);
        EXPECT_EQ(f.ci->clientStatus, Client::StatusLoginError);
        EXPECT_EQ(f.ci->clientReason, w.reason);
        EXPECT_EQ(str(f.ci->kickOffReason), w.kickOff);
        EXPECT_EQ(f.ci->configTime, w.reason == Client::ReasonNetworkError ? 0 : 5);
    }
}

TEST(ClientLogin, NetworkFailuresRetryAfter6To384SecondsThenEvery600)
{
    ClientFixture f;
    f.loginAs("alice");
    ASSERT_TRUE(f.waitStatus(Client::StatusLogined));
    f.client->stopConnect();
    f.svc.stop(); // connections refused: each attempt fails at once with an agent error
    ClientLog log;
    f.loginAs("alice");
    ASSERT_TRUE(f.waitStatus(Client::StatusLoginError, 30000));
    EXPECT_EQ(f.reason(), Client::ReasonNetworkError);
    const int waits[] = {6, 12, 24, 48, 96, 192, 384, 600, 600};
    int attempts = log.count("loginSession_begin");
    for (int w : waits) {
        SCOPED_TRACE(w);
        f.ticks.clock.advanceMs(int64_t(w) * 1000 - 1);
        ASSERT_TRUE(f.tick());
        EXPECT_EQ(log.count("loginSession_begin"), attempts);
        f.ticks.clock.advanceMs(1);
        ASSERT_TRUE(waitFor([&] { return log.count("loginSession_begin") == attempts + 1; }));
        ASSERT_TRUE(waitFor([&] { return f.status() == Client::StatusLoginError; }));
        ++attempts;
    }
}

TEST(ClientLogin, ConfigurationFailuresByWord)
{
    // A refused app key: ConfigError with everything cleared, and no login.
    ClientFixture f;
    f.client->close();
    f.client = Client::create(f.routerId.c_str(), f.svc.entryId().c_str(), "ffffffff0000000011111111", {}, {},
                              Stream(), f.listener.get(), "");
    f.ci = impl(f.client);
    f.client->addScheduler(f.ticker.get());
    f.ticks.clock.advanceMs(61000);
    f.client->startConnect("username:alice", "s1", "x");
    ASSERT_TRUE(waitFor([&] { return f.listener->lastConfig().first == Client::ConfigError; }));
    EXPECT_EQ(f.listener->lastConfig().second, Client::ReasonInvalidAppKey);
    EXPECT_EQ(f.status(), Client::StatusStopped);
    {
        RecLock lock(f.ci.get());
        EXPECT_TRUE(f.ci->accountEntry.empty());
        EXPECT_GT(f.ci->configFailTime, 0);
    }

    // After a good configuration: "agent-error" keeps it (status 1, reason 1), another word
    // keeps it with reason 17, an answer without an account entry clears it with reason 3.
    f.client->close();
    f.create();
    f.loginAs("alice");
    ASSERT_TRUE(f.waitStatus(Client::StatusLogined));
    struct Case {
        bool ok;
        const char* account;
        const char* word;
        int status, reason;
        bool kept;
    } cases[] = {
        {false, "", "agent-error:request timeout", Client::ConfigReady, Client::ReasonNetworkError, true},
        {false, "", "server-error:boom", Client::ConfigReady, Client::ReasonUnknown, true},
        {true, "", "", Client::ConfigError, Client::ReasonServerNotReady, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        String entry = f.ci->accountEntry;
        ASSERT_FALSE(entry.empty());
        f.ci->onAppConfigsResult(c.ok, StrStrMap(), c.account, "", "", c.word);
        Client::ErrorReason r;
        EXPECT_EQ(f.client->getConfigStatus(r), c.status);
        EXPECT_EQ(r, c.reason);
        EXPECT_EQ(f.ci->accountEntry == entry, c.kept);
        EXPECT_EQ(str(f.client->getAppConfig("DomainId")), c.kept ? "100645" : "");
        // Reported when the status moved (a reason alone is not).
        if (c.status != Client::ConfigReady) {
            ASSERT_TRUE(waitFor([&] { return f.listener->lastConfig() == std::make_pair(c.status, c.reason); }));
        }
        // Put the good configuration back.
        f.ci->onAppConfigsResult(true, {{"DomainId", "100645"}, {"CC", "86"}}, entry, "", "", "");
    }
}

TEST(ClientLogin, OneFetchWhileOneRunsAndNoAccountEntryGivesReason3)
{
    // An entry that takes connections and never answers: the fetch stays running.
    uint16_t port = wexo::test::freeLoopbackPort();
    int fd = wexo::test::listenLoopbackTcp(port, 8);
    ASSERT_GE(fd, 0);
    ClientLog log;
    ClientFixture f;
    f.client->close();
    f.create(StrStrMap(), Stream(), "AccountEntry:tcp -h 127.0.0.1 -p " + std::to_string(port));
    f.loginAs("alice");
    ASSERT_TRUE(waitFor([&] { return log.count("getAppConfigs_begin") == 1; }));
    auto failures = [&] {
        std::string out;
        log.any([&](const std::string& l) {
            if (l.find("getAppConfigs_end") != std::string::npos)
                out += l + "; ";
            return false;
        });
        return out;
    };
    // Two retries of the back-off (6 and 12 s) while it runs send no second fetch.
    for (int s : {6, 12}) {
        f.ticks.clock.advanceMs(s * 1000);
        ASSERT_TRUE(f.tick());
        EXPECT_EQ(log.count("getAppConfigs_begin"), 1) << failures();
    }
    Client::ErrorReason r;
    EXPECT_EQ(f.client->getConfigStatus(r), Client::ConfigGetting) << failures();
    EXPECT_EQ(f.status(), Client::StatusStopped);
    // The fetch answers without an account entry: the configuration is cleared, reason 3.
    f.ci->onAppConfigsResult(true, {{"CC", "1"}}, "", "a", "u", "");
    EXPECT_EQ(f.client->getConfigStatus(r), Client::ConfigError);
    EXPECT_EQ(r, Client::ReasonServerNotReady);
    EXPECT_EQ(str(f.client->getCc()), "");
    ::close(fd);
}

TEST(ClientLogin, EncValuesUnderTheDefaultASetAndAnEmptyPassPhrase)
{
    std::vector<std::string> enc = wexo::test::encValues(
        {{str(Common::getFixedPassword()), "plain one"}, {"my phrase 42", "plain two"}, {"my phrase 42", "100645"}});
    ASSERT_EQ(enc.size(), 3u);
    struct Case {
        const char* phrase; // null: the default
        const char* key;
        std::string written, read;
    } cases[] = {
        {nullptr, "A", "x ENC(" + enc[0] + ") y", "x plain one y"},
        {nullptr, "B", "ENC(" + enc[0], "ENC(" + enc[0]},           // no ")": as written
        {nullptr, "C", "ENC(" + enc[1] + ")", "ENC(" + enc[1] + ")"}, // another phrase's: as written
        {nullptr, "D", "no marker", "no marker"},
        {"my phrase 42", "A", "ENC(" + enc[1] + ")!", "plain two!"},
        {"my phrase 42", "B", "ENC(" + enc[0] + ")", "ENC(" + enc[0] + ")"},
        {"", "A", "ENC(" + enc[0] + ")", "ENC(" + enc[0] + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.phrase ? c.phrase : "<default>") + " " + c.key);
        StrStrMap configs;
        if (c.phrase)
            configs["Config.PassPhrase"] = c.phrase;
        ClientLog log;
        Handle<Client::Client> client =
            Client::create("Router:udp -h 127.0.0.1 -p 9", "AccountEntry:tcp -h 127.0.0.1 -p 9",
                           "5f3a1c7e9b2d4f6a8c0e1b3d", configs, {}, Stream(), Handle<Client::ClientListener>(), "");
        ASSERT_TRUE(client);
        Closer closer{client};
        EXPECT_EQ(log.count("create pbe fail."), c.phrase && !*c.phrase ? 1 : 0);
        Handle<Client::ClientI> ci = impl(client);
        ci->onAppConfigsResult(true, {{c.key, c.written.c_str()}}, "AccountEntry:tcp -h 127.0.0.1 -p 9", "", "", "");
        EXPECT_EQ(str(client->getAppConfig(c.key)), c.read);
    }

    // The service's own ENC values under a set phrase, end to end: the login sends the
    // deciphered domain.
    cloudtest::CloudConfig cfg = svctest::config();
    cfg.passPhrase = "my phrase 42";
    ClientFixture f(cfg, {{"Config.PassPhrase", "my phrase 42"}});
    f.loginAs("alice");
    ASSERT_TRUE(f.waitStatus(Client::StatusLogined));
    EXPECT_EQ(str(f.client->getAppConfig("DomainId")), "100645");
    EXPECT_NE(str(f.ci->appConfigs["DomainId"]).find("ENC("), std::string::npos);
    // A login out parameter beats the configuration.
    {
        RecLock lock(f.ci.get());
        f.ci->loginOutParams["DomainId"] = "ENC(" + String(enc[2].c_str()) + ")";
        f.ci->loginOutParams["CC"] = "44";
    }
    EXPECT_EQ(str(f.client->getAppConfig("CC")), "44");
    EXPECT_EQ(str(f.client->getAppConfig("DomainId")), "100645");
}

TEST(ClientLogin, LogoutStopConnectAndAnAbandonedAttempt)
{
    ClientFixture f;
    f.loginAs("alice");
    ASSERT_TRUE(f.waitStatus(Client::StatusLogined));
    f.client->logout();
    ASSERT_TRUE(f.waitStatus(Client::StatusLogouted));
    EXPECT_TRUE(waitFor([&] { return f.svc.sessions("alice").empty(); }));
    EXPECT_EQ(str(f.client->getUserId()), "");
    // Logouted never retries.
    f.ticks.clock.advanceMs(700000);
    ASSERT_TRUE(f.tick());
    EXPECT_EQ(f.status(), Client::StatusLogouted);

    // A logout while the attempt runs ends it: status 9, reason 15, and the session the late
    // reply brings is logged out again.
    {
        RecLock lock(f.ci.get());
        f.loginAs("alice", "s2");
        EXPECT_EQ(f.status(), Client::StatusLogining);
        f.client->logout();
        EXPECT_EQ(f.status(), Client::StatusLogoutError);
        EXPECT_EQ(f.reason(), Client::ReasonNotLogined);
        EXPECT_EQ(f.ci->loginTime, 0);
    }
    ASSERT_TRUE(waitFor([&] { return f.svc.stats().logins == 2; }));
    EXPECT_TRUE(waitFor([&] { return f.svc.sessions("alice").empty(); }));
    ASSERT_TRUE(f.tick());
    EXPECT_EQ(f.status(), Client::StatusLogoutError);

    // stopConnect: status 0 and no retry.
    f.loginAs("alice");
    ASSERT_TRUE(f.waitStatus(Client::StatusLogined));
    f.client->stopConnect();
    ASSERT_TRUE(f.waitStatus(Client::StatusStopped));
    EXPECT_EQ(str(f.client->getSessionId()), "");
    f.ticks.clock.advanceMs(700000);
    ASSERT_TRUE(f.tick());
    EXPECT_EQ(f.status(), Client::StatusStopped);

    // An empty session id: status 8, reason 5, nothing sent, the connect flag as it was.
    f.client->startConnect("username:alice", "", "x");
    EXPECT_EQ(f.status(), Client::StatusLoginError);
    EXPECT_EQ(f.reason(), Client::ReasonInvalidAccount);
    EXPECT_FALSE(f.ci->startConnectFlag);
}

TEST(ClientLogin, TokenErrorsAsATable)
{
    ClientFixture f;
    f.loginAs("alice");
    ASSERT_TRUE(f.waitStatus(Client::StatusLogined));
    struct Case {
        const char* reason;
        int status, why;
        const char* kickOff;
    } cases[] = {
        {"token-error:server-kick-off:name:7", Client::StatusLogouted, Client::ReasonServerKickOff, "name"},
        {"token-error:server-kick-off:plain", Client::StatusLogouted, Client::ReasonServerKickOff, "plain"},
        {"token-error:another-device-logined:s9", Client::StatusLogouted, Client::ReasonAnotherDeviceLogined, "s9"},
        {"token-error:same-device-login:s1", Client::StatusLogouted, Client::ReasonSameDeviceLogin, "s1"},
        {"token-error:client-logout:bye", Client::StatusLogouted, Client::ReasonUnknown, "bye"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        if (f.status() != Client::StatusLogined) {
            f.loginAs("alice");
            ASSERT_TRUE(waitFor([&] { return f.status() == Client::StatusLogined; }));
        }
        RecLock lock(f.ci.get());
        String token = f.ci->token;
        f.ci->__onTokenError("stale-token", c.reason); // a token no longer current changes nothing
        EXPECT_EQ(f.ci->clientStatus, Client::StatusLogined);
        EXPECT_EQ(f.ci->token, token);
        f.ci->__onTokenError(token, c.reason);
        EXPECT_EQ(f.ci->clientStatus, c.status);
        EXPECT_EQ(f.ci->clientReason, c.why);
        EXPECT_EQ(str(f.ci->kickOffReason), c.kickOff);
        EXPECT_TRUE(f.ci->token.empty());
        EXPECT_TRUE(f.ci->userId.empty());
    }

    // A mismatch logs in again at once, reason 16 until the new login.
    if (f.status() != Client::StatusLogined) {
        f.loginAs("alice");
        ASSERT_TRUE(waitFor([&] { return f.status() == Client::StatusLogined; }));
    }
    {
        RecLock lock(f.ci.get());
        f.ci->__onTokenError(f.ci->token, "token-error:token-mismatch");
        EXPECT_EQ(f.ci->clientStatus, Client::StatusLogining);
        EXPECT_TRUE(f.ci->entryParams->getParam("token").empty());
    }
    ASSERT_TRUE(waitFor([&] { return f.status() == Client::StatusLogined; }));

    // "locate-error": one timer, the login after 16 s.
    ClientLog log;
    {
        RecLock lock(f.ci.get());
        f.ci->__onTokenError(f.ci->token, "session-error:locate-error:x");
        ASSERT_TRUE(f.ci->reloginTimer);
        Handle<Common::Timer> timer = f.ci->reloginTimer;
        f.ci->token = "t2";
        f.ci->__onTokenError("t2", "session-error:locate-error:y");
        EXPECT_EQ(f.ci->reloginTimer, timer);
    }
    f.ticks.clock.advanceMs(15900);
    ASSERT_TRUE(f.tick());
    EXPECT_EQ(log.count("loginSession_begin"), 0);
    f.ticks.clock.advanceMs(200);
    ASSERT_TRUE(waitFor([&] { return log.count("loginSession_begin") == 1; }));
    ASSERT_TRUE(waitFor([&] { return f.status() == Client::StatusLogined; }));
    EXPECT_FALSE(f.ci->reloginTimer);
}

TEST(ClientLogin, ShortLivedStatusesAreNotReportedAndListenersMayCallBack)
{
    ClientFixture f;
    // The listener calls back into the client on its own thread of report.
    std::atomic<int> calls{0};
    f.listener->onStatus = [&](Client::ClientStatus, Client::ErrorReason) {
        Client::ErrorReason r;
        f.client->getClientStatus(r);
        f.client->getAppConfig("CC");
        f.client->getRouterInfo();
        f.client->addScheduler(f.ticker.get());
        ++calls;
    };
    f.loginAs("alice");
    ASSERT_TRUE(f.waitStatus(Client::StatusLogined));
    EXPECT_GE(calls.load(), 1);
    size_t reported = f.listener->statusList().size();
    {
        RecLock lock(f.ci.get());
        f.ci->clientStatus = Client::StatusLoginError;
        f.ci->clientStatus = Client::StatusLogined; // back to the value last reported
    }
    ASSERT_TRUE(f.tick());
    EXPECT_EQ(f.listener->statusList().size(), reported);
    {
        RecLock lock(f.ci.get());
        f.ci->clientStatus = Client::StatusConnecting;
        f.ci->clientStatus = Client::StatusConnected; // the keep-alive (off here) leaves it
    }
    ASSERT_TRUE(f.tick());
    auto list = f.listener->statusList();
    ASSERT_EQ(list.size(), reported + 1);
    EXPECT_EQ(list.back().first, Client::StatusConnected);
}

TEST(ClientLogin, CloseFromTheListenerStartsTheShutdownAndReturns)
{
    ClientFixture f;
    Handle<Common::Application> app = f.client->getApplication();
    std::atomic<bool> returned{false};
    f.listener->onStatus = [&](Client::ClientStatus s, Client::ErrorReason) {
        if (s == Client::StatusLogined) {
            f.client->close();
            returned = true;
        }
    };
    f.loginAs("alice");
    ASSERT_TRUE(waitFor([&] { return returned.load(); }));
    EXPECT_TRUE(waitFor([&] { return app->isShutdown(); }));
    f.client->close(); // a second close does nothing
}

TEST(ClientLogin, MalformedRepliesPerOperation)
{
    // Kind 2 is the answer of a connection dropped under the call: the agent sends it again, so
    // the client sees the true reply, as with bytes behind a reply that reads.
    const std::pair<cloudtest::RawReply, int> kinds[] = {
        {cloudtest::RawReply::Cut, 6},       {cloudtest::RawReply::Trailing, 6}, {cloudtest::RawReply::Count, 6},
        {cloudtest::RawReply::BigString, 6}, {cloudtest::RawReply::Codec7, 6},   {cloudtest::RawReply::Kind, 2},
        {cloudtest::RawReply::Kind, 6}};
    ClientFixture f;
    for (auto [how, kind] : kinds) {
        SCOPED_TRACE(std::to_string(int(how)) + " kind " + std::to_string(kind));
        const bool reads = how == cloudtest::RawReply::Trailing || (how == cloudtest::RawReply::Kind && kind == 2);
        // A configuration reply that does not read fails the fetch (one that reads is taken).
        f.client->stopConnect();
        {
            RecLock lock(f.ci.get());
            f.ci->accountEntry.clear();
        }
        f.svc.setRawReply("getAppConfigs", how, 1, kind);
        f.loginAs("alice");
        ASSERT_TRUE(waitFor([&] {
            Client::ErrorReason r;
            return f.client->getConfigStatus(r) != Client::ConfigGetting;
        }));
        Client::ErrorReason r;
        f.client->getConfigStatus(r);
        if (!reads) {
            EXPECT_NE(r, Client::ReasonSuccess);
        }
        // The next retry fetches a good one and logs in; then a login reply that does not read.
        f.ticks.clock.advanceMs(6000);
        ASSERT_TRUE(waitFor([&] { return f.status() == Client::StatusLogined; }));
        f.client->stopConnect();
        f.svc.setRawReply("loginSession", how, 1, kind);
        f.loginAs("alice");
        ASSERT_TRUE(waitFor([&] { return f.status() == Client::StatusLoginError || f.status() == Client::StatusLogined; }));
        EXPECT_EQ(f.status(), reads ? Client::StatusLogined : Client::StatusLoginError);
        if (!reads) {
            EXPECT_EQ(f.reason(), Client::ReasonNetworkError);
        }
        f.ticks.clock.advanceMs(6000);
        ASSERT_TRUE(waitFor([&] { return f.status() == Client::StatusLogined; }));
        // A logout reply that does not read still ends the session here: status 9, reason 1.
        // (logoutSession has no outputs: a count or a long string where they would stand is
        // behind the whole reply, which reads; the call sent again after a dropped connection
        // finds the session it ended gone.)
        const bool logoutReads = how == cloudtest::RawReply::Trailing || how == cloudtest::RawReply::Count ||
                                 how == cloudtest::RawReply::BigString;
        f.svc.setRawReply("logoutSession", how, 1, kind);
        f.client->logout();
        ASSERT_TRUE(waitFor([&] { return f.status() == Client::StatusLogouted || f.status() == Client::StatusLogoutError; }));
        EXPECT_EQ(f.status(), logoutReads ? Client::StatusLogouted : Client::StatusLogoutError);
        EXPECT_EQ(f.reason(), logoutReads ? Client::ReasonSuccess : Client::ReasonNetworkError);
        EXPECT_EQ(str(f.client->getUserId()), "");
    }
}

// A restart losing the sessions: ClientAlive.ARestartLosingTheSessionsIsNoticedAndLogsInAgain.
TEST(ClientLogin, WrongOrExpiredCredentials)
{
    ClientFixture f;
    f.loginAs("alice");
    ASSERT_TRUE(f.waitStatus(Client::StatusLogined));
    // A changed password: pwd-error, no retry for 600 s.
    f.client->stopConnect();
    f.client->startConnect("username:alice", "s1", "expired password");
    ASSERT_TRUE(waitFor([&] { return f.status() == Client::StatusLoginError; }));
    EXPECT_EQ(f.reason(), Client::ReasonInvalidPassword);
    int logins = f.svc.stats().logins;
    f.client->setClientPassword(svctest::passwordOf("alice").c_str());
    f.ticks.clock.advanceMs(599000);
    ASSERT_TRUE(f.tick());
    EXPECT_EQ(f.status(), Client::StatusLoginError);
    f.ticks.clock.advanceMs(1000);
    ASSERT_TRUE(waitFor([&] { return f.status() == Client::StatusLogined; }));
    EXPECT_EQ(f.svc.stats().logins, logins + 1);
}

} // namespace
