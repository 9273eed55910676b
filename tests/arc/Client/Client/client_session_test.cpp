// The session's parts beside the login, against the local cloud service on a fake clock: message
// receivers by type, offline pages and their positions, the client properties, the server's
// disconnect and alive check, and the keep-alive period.
#include <gtest/gtest.h>

#include "tests/arc/Client/Client/client_util.h"

namespace sessiontest {

using namespace clienttest;
using Common::RecLock;

std::string str(const String& s) { return s.c_str(); }

class Receiver : public Client::MessageReceiver {
public:
    explicit Receiver(std::string n = "") : name(std::move(n)) {}
    void onOnlineMessage(const String& type, const StrStrMap&, const Stream&) override
    {
        std::lock_guard<std::mutex> g(mu);
        online.push_back(str(type));
    }
    void onOfflineMessage(const String& type, const StrStrMap& params, const Stream&) override
    {
        std::lock_guard<std::mutex> g(mu);
        offline.push_back(str(type) + "/" + str(params.count("k") ? params.at("k") : String()));
        if (onOffline)
            onOffline();
    }
    std::vector<std::string> takeOnline()
    {
        std::lock_guard<std::mutex> g(mu);
        auto v = online;
        online.clear();
        return v;
    }
    std::vector<std::string> takeOffline()
    {
        std::lock_guard<std::mutex> g(mu);
        auto v = offline;
        offline.clear();
        return v;
    }
    std::string name;
    std::mutex mu;
    std::vector<std::string> online, offline;
    std::function<void()> onOffline;
};

class PosListener : public RecordingListener {
public:
    void onOfflineMessagePosChanged(long long pos) override
    {
        std::lock_guard<std::mutex> g(mu);
        positions.push_back(pos);
    }
    std::vector<long long> positions;
};

Stream message(const std::string& type, const std::string& k)
{
    Common::OputStreamPtr os = Common::OputStream::create(Common::StreamData);
    os->write(String(type.c_str()));
    StrStrMap p;
    p["k"] = k.c_str();
    Common::__write_StrStrMap(os, p);
    os->write(Stream("body", 4));
    return os->save();
}

// bob logged in at the fixture's service beside the client.
bool loginBob(ClientFixture& f, svctest::Peer& peer, svctest::Session& bob, std::string& why)
{
    return svctest::login(peer, f.svc, svctest::bracket("username", "bob"), "b1", svctest::passwordOf("bob"), bob, &why);
}

TEST(ClientSession, ReceiversByTypeWithWildcardsAndDuplicates)
{
    ClientLog log;
    ClientFixture f;
    Handle<Receiver> exact = new Receiver, ab = new Receiver, a = new Receiver, any = new Receiver;
    f.client->addMessageReceiver("a.b.c", exact.get());
    f.client->addMessageReceiver("a.b.*", ab.get());
    f.client->addMessageReceiver("a.*", a.get());
    f.client->addMessageReceiver("*", any.get());
    // A name already taken keeps the first receiver.
    Handle<Receiver> dup = new Receiver;
    f.client->addMessageReceiver("a.b.c", dup.get());
    EXPECT_EQ(log.count("addMessageReceiver:a.b.c:4 duplicated"), 1);
    // The same receiver under two names is called once.
    f.client->addMessageReceiver("a.b.c", "second", exact.get());
    struct Row {
        const char* type;
        Receiver* who;
    } rows[] = {{"a.b.c", exact.get()}, {"a.b.d", ab.get()}, {"a.x.y", a.get()}, {"a.b", a.get()},
                {"b.c", any.get()},     {"a", any.get()}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        EXPECT_TRUE(f.ci->recvOnlineMessage(Handle<Common::ServerCall>(), r.type, StrStrMap(), Stream()));
        for (Receiver* x : {exact.get(), ab.get(), a.get(), any.get()})
            EXPECT_EQ(x->takeOnline().size(), x == r.who ? 1u : 0u);
    }
    EXPECT_TRUE(dup->takeOnline().empty());
    f.client->removeMessageReceiver("*");
    EXPECT_FALSE(f.ci->recvOnlineMessage(Handle<Common::ServerCall>(), "b.c", StrStrMap(), Stream()));
    EXPECT_EQ(log.count("recvOnlineMessage no receiver:b.c"), 1);
    f.client->removeMessageReceiver("a.b.c");
    EXPECT_TRUE(f.ci->recvOnlineMessage(Handle<Common::ServerCall>(), "a.b.c", StrStrMap(), Stream()));
    EXPECT_EQ(exact->takeOnline().size(), 1u); // still there under "second"
}

TEST(ClientSession, OfflinePagesAndPositions)
{
    cloudtest::CloudConfig cfg = svctest::config();
    ClientFixture f(cfg);
    Handle<PosListener> pl = new PosListener;
    f.listener = pl;
    f.client->close();
    f.create();
    Handle<Receiver> r = new Receiver;
    f.client->addMessageReceiver("t.*", r.get());
    auto page = [](std::initializer_list<long long> positions, const char* type = "t.x") {
        Common::LongStreamMap m;
        for (long long p : positions)
            m[p] = message(type, std::to_string(p));
        return m;
    };
    {
        RecLock lock(f.ci.get());
        // Positions 5, 6, 7 from 6: all three are handed on and the position is 8.
        f.ci->offlinePos = 6;
        f.ci->__recvOfflineMessages(page({5, 6, 7}), 7);
        EXPECT_EQ(f.ci->offlinePos, 8);
        EXPECT_EQ(f.ci->offlineEnd, 8);
        // A missing receiver stops the page: the position stays past the messages handed on.
        Common::LongStreamMap p = page({8});
        p[9] = message("u.none", "9");
        p[10] = message("t.y", "10");
        f.ci->__recvOfflineMessages(p, 10);
        EXPECT_EQ(f.ci->offlinePos, 9);
        EXPECT_NE(f.ci->offlineRetryTick, 0u);
        // An undecodable message is skipped.
        Common::LongStreamMap bad;
        bad[9] = Stream("\x07zz", 3);
        bad[10] = message("t.y", "10");
        f.ci->__recvOfflineMessages(bad, 10);
        EXPECT_EQ(f.ci->offlinePos, 11);
        // An empty page with last 41 gives 42.
        f.ci->__recvOfflineMessages(Common::LongStreamMap(), 41);
        EXPECT_EQ(f.ci->offlinePos, 42);
        EXPECT_EQ(f.ci->offlineEnd, 42);
    }
    EXPECT_EQ(r->takeOffline(), (std::vector<std::string>{"t.x/5", "t.x/6", "t.x/7", "t.x/8", "t.y/10"}));
    EXPECT_EQ(pl->positions, (std::vector<long long>{8, 11}));
    // Two hints of one position within 6 s act once; after 6 s it is recorded again.
    f.ci->moreOfflineMessages(Handle<Common::ServerCall>(), 60);
    unsigned first;
    {
        RecLock lock(f.ci.get());
        EXPECT_EQ(f.ci->offlineEnd, 61);
        first = f.ci->offlineLastTick;
    }
    f.ticks.clock.advanceMs(3000);
    f.ci->moreOfflineMessages(Handle<Common::ServerCall>(), 60);
    {
        RecLock lock(f.ci.get());
        EXPECT_EQ(f.ci->offlineLastTick, first);
    }
    f.ticks.clock.advanceMs(3000);
    f.ci->moreOfflineMessages(Handle<Common::ServerCall>(), 60);
    {
        RecLock lock(f.ci.get());
        EXPECT_NE(f.ci->offlineLastTick, first);
    }
}

TEST(ClientSession, MessagesSentWhileLoggedOutAreFetchedAtTheNextLogin)
{
    ClientFixture f;
    Handle<Receiver> r = new Receiver;
    f.client->addMessageReceiver("note.*", r.get());
    svctest::Peer peer;
    svctest::Session bob;
    std::string why;
    ASSERT_TRUE(loginBob(f, peer, bob, why)) << why;
    for (int k = 0; k < 3; ++k)
        ASSERT_TRUE(svctest::sendMessage(bob, svctest::bracket("username", "alice"), "note.k", {{"k", String(k)}}, "x",
                                         &why))
            << why;
    f.client->setLoginOkFlag(true);
    f.client->setOfflineMessagePos(0);
    f.loginAs("alice");
    ASSERT_TRUE(f.waitStatus(Client::StatusLogined));
    ASSERT_TRUE(waitFor([&] {
        RecLock lock(f.ci.get());
        return f.ci->offlinePos == 3 && f.ci->offlineEnd == 3;
    }));
    EXPECT_EQ(r->takeOffline(), (std::vector<std::string>{"note.k/0", "note.k/1", "note.k/2"}));
}

TEST(ClientSession, PropertiesAreSent3SecondsAfterAChangeAndClearCancels)
{
    ClientLog log;
    ClientFixture f;
    f.loginAs("alice");
    ASSERT_TRUE(f.waitStatus(Client::StatusLogined));
    f.client->setClientProperty("Push.Token", "secret-push-token");
    f.ticks.clock.advanceMs(2000);
    ASSERT_TRUE(f.tick());
    EXPECT_EQ(log.count("setSessionProps_begin"), 0);
    f.ticks.clock.advanceMs(1000);
    ASSERT_TRUE(waitFor([&] {
        auto s = f.svc.sessions("alice");
        return s.size() == 1 && s[0].props.count("Push.Token") && s[0].props["Push.Token"] == "secret-push-token";
    }));
    ASSERT_TRUE(waitFor([&] { return log.count("setSessionProps_end successed") == 1; }));
    // The client's own lines name the property, never its value (the framework's verbose call
    // dump, kept at its default, shows the request's bytes).
    EXPECT_EQ(log.count("setClientProperty:Push.Token->***"), 1);
    EXPECT_FALSE(log.any([](const std::string& l) {
        return l.find("secret-push-token") != std::string::npos && l.find("rpc_cmd:") == std::string::npos;
    }));
    // A change cleared before it was due is not sent.
    f.client->setClientProperty("Other", "v");
    f.client->clearLocalClientPropertys();
    f.ticks.clock.advanceMs(4000);
    ASSERT_TRUE(f.tick());
    EXPECT_EQ(log.count("setSessionProps_begin"), 1);
}

TEST(ClientSession, DisconnectAndAliveChecksWithoutTheCurrentToken)
{
    ClientFixture f;
    f.loginAs("alice");
    ASSERT_TRUE(f.waitStatus(Client::StatusLogined));
    EXPECT_FALSE(f.ci->notifyDisconnect(Handle<Common::ServerCall>(), "server-kick-off:admin:1"));
    EXPECT_EQ(f.status(), Client::StatusLogined);
    int period = -1;
    EXPECT_FALSE(f.ci->checkAlive(Handle<Common::ServerCall>(), period)); // not alive yet
    EXPECT_EQ(period, 0);
}

TEST(ClientSession, AlivePeriodIsClamped)
{
    ClientFixture f;
    struct Row {
        bool enable;
        int period;
        int want;
    } rows[] = {{true, 30, 60}, {true, 900, 600}, {true, 200, 200}, {false, 200, 0}};
    for (const Row& r : rows) {
        f.client->setAliveEnable(r.enable, r.period);
        RecLock lock(f.ci.get());
        EXPECT_EQ(f.ci->aliveCheckPeriod, r.want) << r.period;
    }
}

} // namespace sessiontest

namespace sessiontest {

struct AliveFixture : ClientFixture {
    AliveFixture() : ClientFixture(svctest::config(), StrStrMap(), Stream(), true) {}
    bool alived(const char* name = "alice")
    {
        loginAs(name);
        return waitFor([&] {
            auto s = svc.sessions(name);
            return status() == Client::StatusAlived && s.size() == 1 && s[0].pushLine;
        });
    }
    // Alived with nothing to carry: the exchange the service held 30 s ends the work mode.
    bool idle()
    {
        auto none = [&] {
            Common::RecLock lock(ci.get());
            return !ci->swapSession;
        };
        for (int round = 0; round < 4 && !none(); ++round) {
            ticks.clock.advanceMs(31000);
            waitFor(none, 2000);
        }
        return none();
    }
};

TEST(ClientAlive, RegistersThenServesPushesOnTheLine)
{
    ClientLog log;
    AliveFixture f;
    Handle<Receiver> r = new Receiver;
    f.client->addMessageReceiver("chat.*", r.get());
    ASSERT_TRUE(f.alived());
    EXPECT_EQ(f.svc.sessions("alice")[0].alivePeriod, 180);
    EXPECT_EQ(log.count("registerAlive_end successed"), 1);
    EXPECT_EQ(f.svc.checkAlive("alice"), 1);
    // bob's online message is pushed to her.
    svctest::Peer peer;
    svctest::Session bob;
    std::string why;
    ASSERT_TRUE(loginBob(f, peer, bob, why)) << why;
    ASSERT_TRUE(svctest::sendMessage(bob, svctest::bracket("username", "alice"), "chat.text", {}, "hi", &why)) << why;
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> g(r->mu);
        return r->online.size() == 1;
    }));
    EXPECT_EQ(r->takeOnline(), std::vector<std::string>{"chat.text"});
    // A server kick: notifyDisconnect with her token.
    EXPECT_EQ(f.svc.kick("alice", "admin", 7), 1);
    ASSERT_TRUE(waitFor([&] { return f.status() == Client::StatusLogouted; }));
    EXPECT_EQ(f.reason(), Client::ReasonServerKickOff);
    EXPECT_EQ(str(f.client->getKickOffReason()), "admin");
}

TEST(ClientAlive, ReRegistersEveryTwoPeriodsUnlessCheckedAndOnAReleasedLine)
{
    ClientLog log;
    AliveFixture f;
    ASSERT_TRUE(f.alived());
    ASSERT_TRUE(f.idle()); // no exchange out that the jumps below would time out
    f.ticks.clock.advanceMs(300000);
    ASSERT_TRUE(f.tick());
    EXPECT_EQ(log.count("registerAlive_begin"), 1);
    // The server's check refreshes the session: nothing at 360 s after the registration.
    ASSERT_EQ(f.svc.checkAlive("alice"), 1);
    f.ticks.clock.advanceMs(60000);
    ASSERT_TRUE(f.tick());
    EXPECT_EQ(log.count("registerAlive_begin"), 1);
    f.ticks.clock.advanceMs(300000);
    ASSERT_TRUE(waitFor([&] { return log.count("registerAlive_end successed") == 2; }));
    EXPECT_EQ(f.status(), Client::StatusAlived);
    // A line the service drops registers again.
    ASSERT_EQ(f.svc.dropLines("alice"), 1);
    ASSERT_TRUE(waitFor([&] { return log.count("registerAlive_end successed") == 3; }));
    ASSERT_TRUE(waitFor([&] { return f.status() == Client::StatusAlived; }));
    // Keep-alive switched off returns to StatusLogined.
    f.client->setAliveEnable(false, 0);
    ASSERT_TRUE(waitFor([&] { return f.status() == Client::StatusLogined; }));
    {
        RecLock lock(f.ci.get());
        EXPECT_FALSE(f.ci->aliveAgent);
        EXPECT_FALSE(f.ci->aliveConnection);
    }
}

TEST(ClientAlive, FailedRegistrationsBackOffAndTheDisableEntryNeverRegisters)
{
    ClientLog log;
    AliveFixture f;
    f.svc.setRawReply("registerAlive", cloudtest::RawReply::Cut, 100);
    f.loginAs("alice");
    ASSERT_TRUE(waitFor([&] { return log.count("registerAlive_end failed") == 1; }));
    // Waits of 6, 12, 24, 48 s.
    for (int wait : {6000, 12000, 24000, 48000}) {
        SCOPED_TRACE(wait);
        int n = log.count("registerAlive_end failed");
        f.ticks.clock.advanceMs(wait - 1000);
        ASSERT_TRUE(f.tick());
        EXPECT_EQ(log.count("registerAlive_begin"), n);
        f.ticks.clock.advanceMs(1000);
        ASSERT_TRUE(waitFor([&] { return log.count("registerAlive_end failed") == n + 1; }));
    }
    EXPECT_EQ(f.status(), Client::StatusLogined);
    {
        RecLock lock(f.ci.get());
        f.ci->__stopAlive();
        f.ci->aliveEntry = "AccountAlive:stcp -h disable -p 8888;";
    }
    int n = log.count("registerAlive_begin");
    f.ticks.clock.advanceMs(700000);
    ASSERT_TRUE(f.tick());
    EXPECT_EQ(log.count("registerAlive_begin"), n);
    // The exchange in flight timed out in the jump (Connecting); 15 s on a new one goes, and its
    // answer (the service holds a poll 30 s) makes the session Logined again.
    for (int i = 0; i < 90 && f.status() != Client::StatusLogined; ++i) {
        f.ticks.clock.advanceMs(1000);
        waitFor([&] { return f.status() == Client::StatusLogined; }, 200);
    }
    EXPECT_EQ(f.status(), Client::StatusLogined);
    EXPECT_EQ(log.count("registerAlive_begin"), n);
}

// Everything fetched, then the box grows while the client is away: the next login's push line
// hears of it and the client fetches the new messages alone.
TEST(ClientAlive, MessagesStoredAfterEverythingWasFetchedComeWithTheNextLogin)
{
    AliveFixture f;
    Handle<Receiver> r = new Receiver;
    f.client->addMessageReceiver("note.*", r.get());
    svctest::Peer peer;
    svctest::Session bob;
    std::string why;
    ASSERT_TRUE(loginBob(f, peer, bob, why)) << why;
    auto send = [&](int k) {
        return svctest::sendMessage(bob, svctest::bracket("username", "alice"), "note.k", {{"k", String(k)}}, "x", &why);
    };
    ASSERT_TRUE(send(0)) << why;
    f.client->setLoginOkFlag(true);
    f.client->setOfflineMessagePos(0);
    ASSERT_TRUE(f.alived());
    auto at = [&](long long pos) {
        return waitFor([&] {
            RecLock lock(f.ci.get());
            return f.ci->offlinePos == pos && f.ci->offlineEnd == pos;
        });
    };
    ASSERT_TRUE(at(1));
    EXPECT_EQ(r->takeOffline(), (std::vector<std::string>{"note.k/0"}));
    f.client->logout();
    ASSERT_TRUE(waitFor([&] { return f.status() == Client::StatusLogouted && f.svc.sessions("alice").empty(); }));
    ASSERT_TRUE(send(1) && send(2)) << why;
    ASSERT_TRUE(f.alived());
    ASSERT_TRUE(at(3));
    EXPECT_EQ(r->takeOffline(), (std::vector<std::string>{"note.k/1", "note.k/2"}));
}

TEST(ClientAlive, ARestartLosingTheSessionsIsNoticedAndLogsInAgain)
{
    AliveFixture f;
    ASSERT_TRUE(f.alived());
    int logins = f.svc.stats().logins;
    ASSERT_TRUE(f.svc.restart(false));
    // The line goes with the restart: a registration meets the lost token (after a retry when it
    // ran into the restart itself) and the client logs in again.
    auto back = [&] {
        auto s = f.svc.sessions("alice");
        return f.status() == Client::StatusAlived && s.size() == 1 && s[0].pushLine;
    };
    for (int round = 0; round < 8 && !waitFor(back, 2000); ++round)
        f.ticks.clock.advanceMs(7000);
    ASSERT_TRUE(back());
    EXPECT_EQ(f.svc.stats().logins, logins + 1);
}

} // namespace sessiontest

namespace sessiontest {

TEST(ClientSession, BackgroundHoldsTheOfflineFetchAndTheLocationTravelsWithTheEntry)
{
    ClientLog log;
    ClientFixture f;
    f.client->setLocation(1.5, -2.25);
    EXPECT_EQ(f.ci->entryParams->getParam("longitude"), String(1.5));
    EXPECT_EQ(f.ci->entryParams->getParam("latitude"), String(-2.25));
    f.loginAs("alice");
    ASSERT_TRUE(f.waitStatus(Client::StatusLogined));
    f.client->setLoginOkFlag(true);
    f.client->setClientBackground(true);
    f.client->setOfflineMessagePos(0);
    ASSERT_TRUE(f.tick());
    EXPECT_EQ(log.count("getOfflineMessages_begin"), 0);
    f.client->setClientBackground(false);
    // The suspended network may have ended the exchange (Connecting): the fetch waits for the
    // session to come back, 15 s on.
    auto fetched = [&] { return log.count("getOfflineMessages_end successed") >= 1; };
    for (int i = 0; i < 60 && !fetched(); ++i) {
        waitFor(fetched, 100);
        if (!fetched())
            f.ticks.clock.advanceMs(1000);
    }
    EXPECT_TRUE(fetched());
    // The empty box's end is taken once the position set by hand is 6 s old.
    f.ticks.clock.advanceMs(7000);
    EXPECT_TRUE(waitFor([&] {
        RecLock lock(f.ci.get());
        return f.ci->offlinePos == f.ci->offlineEnd;
    }));
}

} // namespace sessiontest

namespace sessiontest {

TEST(ClientAlive, APushedNotifyCallsIsAnsweredAndRefreshesTheKeepAlive)
{
    ClientLog log;
    AliveFixture f;
    ASSERT_TRUE(f.alived());
    ASSERT_TRUE(f.idle());
    EXPECT_GE(log.count("current in idleMode"), 1);
    EXPECT_FALSE(f.client->isInWorkMode());
    unsigned before;
    {
        RecLock lock(f.ci.get());
        before = f.ci->aliveTick;
    }
    f.ticks.clock.advanceMs(1000);
    auto stats = f.svc.stats();
    // A call into the idle client makes the service push notifyCalls on its line.
    std::atomic<int> answered{0};
    ASSERT_TRUE(f.svc.callClient("alice", "", "echo", Stream(), {}, [&](int, const Stream&) { ++answered; }));
    ASSERT_TRUE(waitFor([&] { return log.count("notifyCalls_begin:") >= 1; }));
    // The wake-up starts an exchange, which brings the call and takes its answer back.
    EXPECT_TRUE(waitFor([&] { return answered.load() == 1; }));
    ASSERT_TRUE(waitFor([&] { return f.svc.stats().pushes > stats.pushes; }));
    EXPECT_EQ(f.svc.stats().pushFailures, stats.pushFailures);
    RecLock lock(f.ci.get());
    EXPECT_NE(f.ci->aliveTick, before);
}

} // namespace sessiontest
