// wexo:sanitize
// The server DNS path over a scripted resolver in the OS layer's look-up slots (64, 65) on a fake
// clock: the rewritten network the session opens with (address order, "ri" numbering, backups),
// the retry after 2 s, failures, sleep and wake-up, a close during a look-up, the client-inited
// tasks; and real look-ups of "localhost" logging in through the local service's test router.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>

#include "arc/Client/arc_adns.h"
#include "tests/arc/Client/arc_test_env.h"
#include "tests/arc/Client/cloud_client_util.h"
#include "tests/support/clock_drive.h"
#include "zos/zos_inet.h"

namespace arc_adns_test {

using arctest::ArcTest;
using arctest::UiCalls;
using wexo::test::waitFor;

// The resolver's look-ups waiting for the test's answer, by cookie.
class Resolver {
public:
    // Holds its own copy of the host name, so the entry stays readable after start has returned to
    // its caller.
    struct Pending {
        uint64_t cookie;
        PFN_ZOSINETHOSTCB cb;
        std::string host;
    };
    // The object is never deleted, so the static hooks can still reach it from threads that run
    // while the process is exiting.
    static Resolver& instance()
    {
        static Resolver* r = new Resolver;
        return *r;
    }
    // Empties the lists and counters of an earlier test and puts both hooks into the OS table.
    // calling_ is left alone, since its entries belong to answer calls that remove them
    // themselves.
    void install()
    {
        std::lock_guard<std::mutex> l(mu_);
        pending_.clear();
        started_.clear();
        cancels_ = 0;
        refuse_ = false;
        ST_ZOS_OSDEP* t = Zos_OsenvLocate()->pstOsdep;
        // The table holds one generic pointer type, so the compiler does not check the signature
        // here. Change the parameters of start or cancel and the module would call them wrongly
        // without any build error.
        t->apfnOp[64] = reinterpret_cast<PFN_ZOSOSDEP>(&start);
        t->apfnOp[65] = reinterpret_cast<PFN_ZOSOSDEP>(&cancel);
    }
    // Only queues the look-up and never calls back from inside, so the module is not re-entered
    // while it is still starting one. Returning 1 means that nothing was recorded, neither as
    // pending nor as started.
    static uint32_t start(uint64_t cookie, PFN_ZOSINETHOSTCB cb, const char* host)
    {
        Resolver& r = instance();
        std::lock_guard<std::mutex> l(r.mu_);
        if (r.refuse_)
            return 1;
        r.pending_.push_back({cookie, cb, host});
        r.started_.push_back(host);
        return 0;
    }
    // As the OS layer's resolver: once this returns, the look-up never calls back, and a
    // callback of it already running has ended.
    static void cancel(uint64_t cookie)
    {
        Resolver& r = instance();
        std::unique_lock<std::mutex> l(r.mu_);
        // Counts calls, not look-ups removed: a cancel for a cookie that is no longer pending adds
        // one too.
        ++r.cancels_;
        r.pending_.erase(std::remove_if(r.pending_.begin(), r.pending_.end(),
                                        [&](const Pending& p) { return p.cookie == cookie; }),
                         r.pending_.end());
        // The wait gives up mu_, which the answering thread needs to take its cookie out of
        // calling_. A callback must not cancel its own cookie: the entry goes only after that
        // callback returns, so the wait would not end.
        r.done_.wait(l, [&] { return std::find(r.calling_.begin(), r.calling_.end(), cookie) == r.calling_.end(); });
    }
    // Answers the oldest look-up of the host ("" any host; false when there is none); no
    // addresses fail it.
    bool answer(const std::string& host, const std::vector<std::string>& addrs)
    {
        Pending p;
        {
            std::lock_guard<std::mutex> l(mu_);
            // New look-ups are appended, so the first match from the front is the oldest one.
            auto it = std::find_if(pending_.begin(), pending_.end(),
                                   [&](const Pending& q) { return host.empty() || q.host == host; });
            if (it == pending_.end())
                return false;
            p = *it;
            pending_.erase(it);
            // Leaving pending_ and entering calling_ happen under one lock. A cancel therefore
            // finds the cookie in one list or the other; with a gap between the two it could
            // return while the callback was about to run.
            calling_.push_back(p.cookie);
        }
        // Takes the cookie out of calling_ when answer returns, after the callback, and wakes the
        // cancels that wait for it. It erases one entry, the one pushed above, so the find cannot
        // miss.
        struct Called {
            Resolver& r;
            uint64_t cookie;
            ~Called()
            {
                std::lock_guard<std::mutex> l(r.mu_);
                r.calling_.erase(std::find(r.calling_.begin(), r.calling_.end(), cookie));
                r.done_.notify_all();
            }
        } called{*this, p.cookie};
        ST_ZOS_INET_IPS ips{};
        for (const std::string& a : addrs) {
            // iCount is both the next free slot and the final count. Nothing here compares it with
            // the array's size, so a test must not pass more addresses than astAddrs holds.
            ST_ZOS_INET_ADDR& ad = ips.astAddrs[ips.iCount++];
            const bool v6 = a.find(':') != std::string::npos;
            ad.wType = v6 ? ZOS_INET_TYPE_IPV6 : ZOS_INET_TYPE_IPV4;
            // One buffer serves both families: inet_pton writes 4 bytes for IPv4 and 16 for IPv6.
            inet_pton(v6 ? AF_INET6 : AF_INET, a.c_str(), ad.u.aucIpv6);
        }
        // mu_ is not held here, so the callback may start another look-up without locking the
        // mutex twice. The addresses live on this stack frame and are valid only during the call.
        // An empty list gives status 1 and a null pointer.
        p.cb(p.cookie, addrs.empty() ? 1 : 0, addrs.empty() ? nullptr : &ips);
        return true;
    }
    // A look-up whose callback is running is no longer counted, because answer removes it before
    // calling.
    size_t pending()
    {
        std::lock_guard<std::mutex> l(mu_);
        return pending_.size();
    }
    // Returns a copy of the hosts in starting order, including those answered or cancelled since.
    // Refused starts are not in it.
    std::vector<std::string> started()
    {
        std::lock_guard<std::mutex> l(mu_);
        return started_;
    }
    int cancels()
    {
        std::lock_guard<std::mutex> l(mu_);
        return cancels_;
    }
    // Affects later starts only; look-ups that are already pending can still be answered.
    void refuse(bool on)
    {
        std::lock_guard<std::mutex> l(mu_);
        refuse_ = on;
    }

private:
    // Guards the fields below. It is released before a look-up's callback is called.
    std::mutex mu_;
    // Notified each time a cookie leaves calling_; cancel is what waits on it.
    std::condition_variable done_;
    // Cookies whose callbacks are running at this moment, between their removal from pending_ and
    // the end of answer.
    std::vector<uint64_t> calling_;
    std::vector<Pending> pending_;
    std::vector<std::string> started_;
    int cancels_ = 0;
    bool refuse_ = false;
};

// The networks the session's client was asked to be made with.
std::mutex g_madeMu;
std::vector<std::string> g_made;

// Stands in for the session's client maker. It notes the router text it was given and passes on
// everything else unchanged, so tests can check what the session would have dialled.
Common::Handle<Client::Client> recordingMaker(const Common::String& router, const Common::String& entry,
                                              const Common::String& appkey, const Common::StrStrMap& configs,
                                              const Common::StrStrMap& routerConfigs,
                                              const Common::Stream& storage,
                                              const Common::Handle<Client::ClientListener>& listener,
                                              const Common::String& trace)
{
    {
        // The inner block ends the lock before Client::create runs, so made() is not held up by
        // the creation of a client.
        std::lock_guard<std::mutex> l(g_madeMu);
        g_made.push_back(router.c_str());
    }
    // The client itself goes to one address that answers nothing: routers being dialled on the
    // frozen clock would outlive the test.
    return Client::create("Router:udp -h 127.0.0.1 -p 9;", entry, appkey, configs, routerConfigs, storage, listener,
                          trace);
}

// Returns a copy, so the caller can compare it without holding the lock.
std::vector<std::string> made()
{
    std::lock_guard<std::mutex> l(g_madeMu);
    return g_made;
}

// Writes the outcome as "inited 1" or "inited 0", the exact lines that heard compares with.
void onInited(const char*, uintptr_t, uintptr_t ok)
{
    arctest::Events::instance().add("inited " + std::to_string(static_cast<int>(ok)));
}

// Names of the tasks in the order they ran. The two tasks return 5 and 6, so a 0 from
// Arc_AcPerformClientInitedTask can be told apart from a task's own result.
std::vector<std::string> g_ran;
// The sign records whether a client could be retained at the moment the task ran: "A+" with one,
// "A-" without.
int32_t taskA()
{
    g_ran.push_back(std::string("A") + (Arc_AcRetainClient() ? "+" : "-"));
    return 5;
}
int32_t taskB()
{
    g_ran.push_back("B");
    return 6;
}

class ArcAdns : public ArcTest {
protected:
    // The order matters: the fake clock and the resolver hooks are in place before startArc, so
    // the module's timers and look-ups use them from the beginning. The settings that follow are
    // read by the Arc_AcOpen in each test.
    void SetUp() override
    {
        ArcTest::SetUp();
        drive_ = std::make_unique<wexo::test::ClockDrive>(clock_.driveAll());
        Resolver::instance().install();
        {
            std::lock_guard<std::mutex> l(g_madeMu);
            g_made.clear();
        }
        g_ran.clear();
        startArc();
        // Subscribes to the event that tells whether the session got its client; without it heard
        // would wait in vain for the "inited" lines.
        ASSERT_EQ(Zos_ModSubEvnt(Arc_AcFormatEvent(ARC_EVNT_DID_CLIENT_INITED), eventTask_, 0,
                                 reinterpret_cast<PFN_ZOSEHCB>(onInited)),
                  0u);
        Arc_AcSetClientMaker(recordingMaker);
        Arc_CfgSetAcServer("AccountEntry:tcp -h 127.0.0.1 -p 9;");
        Arc_CfgSetAcAppKey("00112233445566778899aabb");
        // Sends Arc_AcOpen through the look-ups. The tests that need the direct path set this back
        // to 0.
        Arc_CfgSetAcAsyncDns(1);
    }
    void TearDown() override
    {
        // The clients' threads read the clock slots until the teardown has stopped them.
        ArcTest::TearDown();
        drive_.reset();
    }
    // Runs the main-thread calls until the event line arrives.
    bool heard(const std::string& line)
    {
        // Each poll pumps first, because results reach the session through main-thread calls that
        // nobody else runs here. The whole list is searched, so a line from an earlier session
        // also matches; tests that open twice clear the events in between.
        return waitFor([&] {
            UiCalls::instance().pump();
            for (const auto& l : events().lines())
                if (l == line)
                    return true;
            return false;
        });
    }
    // After a successful round the session stores the rewritten text in the setting, so this reads
    // the result. After a failure it still reads the text that was set.
    std::string network() { return Arc_CfgGetAcNetwork(); }

    // Declared before drive_, so it is destroyed after it and outlives the drive that refers to
    // it.
    wexo::test::FakeClock clock_{100000};
    std::unique_ptr<wexo::test::ClockDrive> drive_;
};

TEST_F(ArcAdns, EachEndpointOncePerAddressIpv4FirstInEndpointOrder)
{
    Arc_CfgSetAcNetwork("Router:udp -h router.test -p 7000;tcp -h router.test -p 7001;");
    ASSERT_EQ(Arc_AcOpen(), 0u);
    // Two endpoints share the host, yet one look-up serves both, and no client is made until its
    // answer has come.
    EXPECT_EQ(Resolver::instance().started(), std::vector<std::string>{"router.test"}); // one item per host
    EXPECT_TRUE(made().empty());
    // IPv6 comes first and one IPv4 address comes twice, so the answer tests both the sorting and
    // the removal of duplicates.
    ASSERT_TRUE(Resolver::instance().answer("router.test", {"::1", "127.0.0.7", "127.0.0.7"}));
    ASSERT_TRUE(heard("inited 1"));
    // Two endpoints times two distinct addresses give four entries. The endpoints keep their
    // order, and within each one IPv4 goes before IPv6.
    const std::string want = "Router:udp -h 127.0.0.7 -p 7000;udp -h ::1 -p 7000;"
                             "tcp -h 127.0.0.7 -p 7001;tcp -h ::1 -p 7001;";
    EXPECT_EQ(made(), std::vector<std::string>{want});
    EXPECT_EQ(network(), want);
    EXPECT_TRUE(Arc_AcRetainClient());
    EXPECT_TRUE(Arc_AdnsDescribe().empty()); // the round ended
}

TEST_F(ArcAdns, AFailureRetriesAfterTwoSecondsThenTheBackupIsUsed)
{
    struct Case {
        const char* backup;
        const char* want;
    };
    const Case cases[] = {
        {"127.0.0.9", "Router:udp -h 127.0.0.9 -p 7000 -hb 127.0.0.9;"},
        // Longer than 16 characters: an IPv6 address, after every IPv4 text.
        {"fd00:0:0:0:0:0:0:9", "Router:udp -h fd00:0:0:0:0:0:0:9 -p 7000 -hb fd00:0:0:0:0:0:0:9;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.backup);
        // Without this the second pass would take the first pass's "inited 1" for its own.
        events().clear();
        Arc_AcClose();
        // Set again in each pass, since a finished round replaces the setting with the rewritten
        // text, which no longer names dead.test.
        Arc_CfgSetAcNetwork((std::string("Router:udp -h dead.test -p 7000 -hb ") + c.backup + ";").c_str());
        ASSERT_EQ(Arc_AcOpen(), 0u);
        ASSERT_TRUE(Resolver::instance().answer("dead.test", {}));
        // The first failure does not ask again at once; it only starts the 2 s delay.
        EXPECT_EQ(Resolver::instance().pending(), 0u);
        clock_.advanceMs(1980);
        // The OS timers step 10 ms: nothing before 2000 ms.
        EXPECT_FALSE(waitFor([] { return Resolver::instance().pending() > 0; }, 100));
        // 1980 + 30 = 2010 ms, one timer step past the 2000 ms delay, so the retry must have
        // started.
        clock_.advanceMs(30);
        ASSERT_TRUE(waitFor([] { return Resolver::instance().pending() == 1; }));
        EXPECT_TRUE(logHas("AsyncDnsItem::reQuery:dead.test"));
        // The second failure in a row ends the retries and the backup takes the host's place. Its
        // -hb option stays in the rewritten text.
        ASSERT_TRUE(Resolver::instance().answer("dead.test", {}));
        ASSERT_TRUE(heard("inited 1"));
        EXPECT_EQ(network(), c.want);
        EXPECT_TRUE(logHas(std::string("AsyncDnsItem::useBackup:") + c.backup));
    }
}

TEST_F(ArcAdns, AHostFailingWithoutBackupLeavesTheOthersAndNoneGivesTheFailureEvents)
{
    Arc_CfgSetAcNetwork("Router:udp -h dead.test -p 7000;udp -h live.test -p 7002;");
    ASSERT_EQ(Arc_AcOpen(), 0u);
    // live.test is answered before dead.test, although it stands second. Its result has to be kept
    // through the other host's retry.
    ASSERT_TRUE(Resolver::instance().answer("live.test", {"127.0.0.5"}));
    ASSERT_TRUE(Resolver::instance().answer("dead.test", {}));
    clock_.advanceMs(2010);
    ASSERT_TRUE(waitFor([] { return Resolver::instance().pending() == 1; }));
    ASSERT_TRUE(Resolver::instance().answer("dead.test", {}));
    ASSERT_TRUE(heard("inited 1"));
    // The endpoint that failed twice is left out altogether, and one usable address is enough to
    // make the client.
    EXPECT_EQ(network(), "Router:udp -h 127.0.0.5 -p 7002;");

    Arc_AcClose();
    events().clear();
    Arc_CfgSetAcNetwork("Router:udp -h dead.test -p 7000;");
    // The first half of the test already made one client, so the check below compares with this
    // count and not with zero.
    const auto before = made().size();
    ASSERT_EQ(Arc_AcOpen(), 0u);
    ASSERT_TRUE(Resolver::instance().answer("dead.test", {}));
    clock_.advanceMs(2010);
    ASSERT_TRUE(waitFor([] { return Resolver::instance().pending() == 1; }));
    ASSERT_TRUE(Resolver::instance().answer("dead.test", {}));
    ASSERT_TRUE(heard("inited 0"));
    ASSERT_TRUE(heard("provision 0 11"));
    EXPECT_EQ(made().size(), before);
    EXPECT_FALSE(Arc_AcRetainClient());
    // A failed round leaves the setting as it was, so the next open can look up the same host
    // again.
    EXPECT_EQ(network(), "Router:udp -h dead.test -p 7000;");
}

TEST_F(ArcAdns, ARewrittenNetworkTooLongForTheRecordIsAFailure)
{
    // 16 distinct IPv6 addresses for each of 3 endpoints: about 48 texts of 40 characters.
    Arc_CfgSetAcNetwork("Router:udp -h big.test -p 7000;tcp -h big.test -p 7001;sudp -h big.test -p 7002;");
    ASSERT_EQ(Arc_AcOpen(), 0u);
    // The rewritten text comes to 7 + 16 * (55 + 55 + 56) = 2663 characters: each address has 39,
    // and scheme, options and semicolon add 16, or 17 for sudp. The network setting takes at most
    // 2047.
    std::vector<std::string> addrs;
    for (int i = 0; i < 16; ++i)
        addrs.push_back("fd00:1111:2222:3333:4444:5555:6666:" + std::to_string(1000 + i));
    ASSERT_TRUE(Resolver::instance().answer("big.test", addrs));
    // The look-up itself succeeded; it is storing the result that fails, and this is reported with
    // the same two events as a host that cannot be resolved.
    ASSERT_TRUE(heard("inited 0"));
    ASSERT_TRUE(heard("provision 0 11"));
    EXPECT_TRUE(made().empty());
    EXPECT_EQ(network(), "Router:udp -h big.test -p 7000;tcp -h big.test -p 7001;sudp -h big.test -p 7002;");
}

TEST_F(ArcAdns, NoEndpointsStartNothing)
{
    // No colon, a colon with nothing after it, and a name with two slashes. The last does have an
    // endpoint, but gets no look-up either.
    for (const char* text : {"Router", "Router:", "a/b/c:udp -h x.test -p 1;"}) {
        SCOPED_TRACE(text);
        Arc_CfgSetAcNetwork(text);
        // Open reports success even though it starts neither a look-up nor a client.
        EXPECT_EQ(Arc_AcOpen(), 0u);
        EXPECT_TRUE(Resolver::instance().started().empty());
        EXPECT_TRUE(made().empty());
        Arc_AcClose();
    }
}

TEST_F(ArcAdns, NegativeRouterIndexesCountDownToMinus900ThenStartAgain)
{
    // One endpoint per item, so each finished item numbers its own copy.
    std::string text = "Router:";
    // Two more than the 900 numbers there are, so items 900 and 901 show the count starting again
    // at -1 and -2.
    const int hosts = 902;
    for (int i = 0; i < hosts; ++i)
        text += "udp -h h" + std::to_string(i) + ".test -p 7000 -ri -5;";
    text += "udp -h plain.test -p 7000 -ri 4;";
    // Uses the look-up module directly, without a session, so the items can be finished by hand in
    // a known order.
    ASSERT_EQ(Arc_AdnsOpen(), 0u);
    ASSERT_EQ(Arc_AdnsStartQuery(text.c_str()), 0u);
    ASSERT_EQ(Arc_AdnsDescribe().size(), size_t(hosts + 1));
    ST_ARC_ENV* env = nullptr;
    // The context is reached through the module's environment, which stays retained until the
    // Arc_EnvRelease below. That has to come before Arc_AdnsClose.
    ST_ARC_ADNS* ctx = Arc_AdnsRetainEx(&env);
    ASSERT_NE(ctx, nullptr);
    std::vector<std::string> ri;
    // Numbers are given out as items finish, so walking the list in order makes item i receive -(i
    // + 1) for the first 900.
    for (AsyncDnsItem* item : ctx->items) {
        ASSERT_EQ(item->notifySucceed([] {
            static ST_ZOS_INET_IPS ips{};
            ips.iCount = 1;
            ips.astAddrs[0].wType = ZOS_INET_TYPE_IPV4;
            inet_pton(AF_INET, "127.0.0.1", ips.astAddrs[0].u.aucIp);
            return &ips;
        }()),
                  0u);
        std::string r = item->getResult().c_str();
        // Cuts out the text between "-ri " and the first semicolon. That is the right one because
        // each item has a single endpoint and a single address.
        const size_t at = r.find("-ri ");
        ri.push_back(at == std::string::npos ? "none" : r.substr(at + 4, r.find(';') - at - 4));
    }
    Arc_EnvRelease(env);
    EXPECT_EQ(ri[0], "-1");
    EXPECT_EQ(ri[1], "-2");
    EXPECT_EQ(ri[899], "-900");
    EXPECT_EQ(ri[900], "-1");
    EXPECT_EQ(ri[901], "-2");
    EXPECT_EQ(ri[902], "4"); // not negative: left alone
    Arc_AdnsClose();
}

TEST_F(ArcAdns, SleepCancelsTheLookupWakeUpStartsItsReplacementAndEndsTheRound)
{
    Arc_CfgSetAcNetwork("Router:udp -h a.test -p 7000;udp -h b.test -p 7001;");
    ASSERT_EQ(Arc_AcOpen(), 0u);
    ASSERT_TRUE(Resolver::instance().answer("a.test", {"127.0.0.3"}));
    // a.test already has its result and is not cancelled, hence the single cancel below.
    Arc_AdnsWakeup(0); // b.test querying: cancelled, a new item waits
    EXPECT_EQ(Resolver::instance().cancels(), 1);
    EXPECT_EQ(Resolver::instance().pending(), 0u);
    const auto items = Arc_AdnsDescribe();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], "a.test 3 0 0");
    EXPECT_EQ(items[1], "b.test 0 2 0"); // the cancelled item went when its cancel returned
    // Only the item still without a result gets its retry count reset; a.test is finished and is
    // left alone.
    Arc_AdnsNetworkChanged();
    EXPECT_TRUE(logHas("AsyncDnsItem::resetRetryCount:b.test"));
    EXPECT_FALSE(logHas("AsyncDnsItem::resetRetryCount:a.test"));
    // Starts the look-up that was waiting since the sleep. a.test is not asked again, so exactly
    // one is pending.
    Arc_AdnsWakeup(1);
    ASSERT_EQ(Resolver::instance().pending(), 1u);
    ASSERT_TRUE(Resolver::instance().answer("b.test", {"127.0.0.4"}));
    ASSERT_TRUE(heard("inited 1"));
    EXPECT_EQ(network(), "Router:udp -h 127.0.0.3 -p 7000;udp -h 127.0.0.4 -p 7001;");
}

TEST_F(ArcAdns, NetworkChangeResetsTheRetryCount)
{
    Arc_CfgSetAcNetwork("Router:udp -h dead.test -p 7000 -hb 127.0.0.2;");
    ASSERT_EQ(Arc_AcOpen(), 0u);
    ASSERT_TRUE(Resolver::instance().answer("dead.test", {}));
    // Comes after the first failure. Without the reset, the failure after the first retry would
    // already be the second and would bring in the backup.
    Arc_AdnsNetworkChanged();
    clock_.advanceMs(2010);
    ASSERT_TRUE(waitFor([] { return Resolver::instance().pending() == 1; }));
    ASSERT_TRUE(Resolver::instance().answer("dead.test", {})); // a first failure again: one more retry
    clock_.advanceMs(2010);
    ASSERT_TRUE(waitFor([] { return Resolver::instance().pending() == 1; }));
    // Nothing is queued for the main thread, which shows that the second failure did not end the
    // round.
    EXPECT_EQ(UiCalls::instance().pump(), 0u); // no result yet
    // The third failure overall, but the second since the reset, so now the backup is used.
    ASSERT_TRUE(Resolver::instance().answer("dead.test", {}));
    ASSERT_TRUE(heard("inited 1"));
    EXPECT_EQ(network(), "Router:udp -h 127.0.0.2 -p 7000 -hb 127.0.0.2;");
}

TEST_F(ArcAdns, CloseDuringALookupReturnsAtOnceAndALateResultOpensNothing)
{
    Arc_CfgSetAcNetwork("Router:udp -h a.test -p 7000;");
    ASSERT_EQ(Arc_AcOpen(), 0u);
    ASSERT_EQ(Resolver::instance().pending(), 1u);
    Arc_AcClose();
    EXPECT_EQ(Resolver::instance().cancels(), 1);
    EXPECT_EQ(Resolver::instance().pending(), 0u);
    EXPECT_TRUE(logHas("Arc_AdnsDestroy."));

    // A result posted just before the close reaches the main thread after it.
    Arc_AcOnAsyncDnsResult(0, reinterpret_cast<uintptr_t>("Router:udp -h 127.0.0.1 -p 7000;"));
    EXPECT_TRUE(made().empty());
    EXPECT_FALSE(Arc_AcRetainClient());

    // After a sleep nothing is outstanding either.
    ASSERT_EQ(Arc_AcOpen(), 0u);
    // The sleep cancels the running look-up, the second cancel of this test. The close after it
    // finds nothing running and adds none.
    Arc_AdnsWakeup(0);
    Arc_AcClose();
    EXPECT_EQ(Resolver::instance().pending(), 0u);

    // The module's teardown without a close, with the setting switched off meanwhile.
    ASSERT_EQ(Arc_AcOpen(), 0u);
    ASSERT_EQ(Resolver::instance().pending(), 1u);
    // With the setting off, the teardown has to go by what is actually running and not by the
    // current value; otherwise the look-up would outlive the module.
    Arc_CfgSetAcAsyncDns(0);
    Arc_TaskStop();
    EXPECT_EQ(Resolver::instance().pending(), 0u);
    // One cancel each from the first close, the sleep and Arc_TaskStop.
    EXPECT_EQ(Resolver::instance().cancels(), 3);
}

TEST_F(ArcAdns, QueuedTasksRunInOrderOnceTheClientIsMadeAndACloseDropsThem)
{
    Arc_CfgSetAcNetwork("Router:udp -h a.test -p 7000;");
    ASSERT_EQ(Arc_AcOpen(), 0u);
    // 0 means the task was queued and has not run; its own return value of 5 is not passed back.
    EXPECT_EQ(Arc_AcPerformClientInitedTask(taskA), 0);
    EXPECT_EQ(Arc_AcPerformClientInitedTask(taskB), 0);
    EXPECT_TRUE(g_ran.empty());
    ASSERT_TRUE(Resolver::instance().answer("a.test", {"127.0.0.1"}));
    ASSERT_TRUE(heard("inited 1"));
    ASSERT_TRUE(waitFor([] { return g_ran.size() == 2; }));
    // "A+" shows that the client could already be retained when the first queued task ran.
    EXPECT_EQ(g_ran, (std::vector<std::string>{"A+", "B"}));
    EXPECT_EQ(Arc_AcPerformClientInitedTask(taskB), 6); // the client exists: at once
    EXPECT_EQ(g_ran.size(), 3u);

    Arc_AcClose();
    g_ran.clear();
    ASSERT_EQ(Arc_AcOpen(), 0u);
    // Queued again while the look-up is running, then dropped by the close, so g_ran stays empty.
    EXPECT_EQ(Arc_AcPerformClientInitedTask(taskA), 0);
    Arc_AcClose();
    EXPECT_TRUE(g_ran.empty());

    // There is no session at this point, so the task runs at once without a client: "A-", and its
    // own 5 is returned.
    Arc_CfgSetAcAsyncDns(0); // without the DNS path: at once
    EXPECT_EQ(Arc_AcPerformClientInitedTask(taskA), 5);
    EXPECT_EQ(g_ran, std::vector<std::string>{"A-"});
}

TEST_F(ArcAdns, AResolverThatCannotStartCountsAsAFailedLookup)
{
    // Each start returns 1, so this test never calls answer. The first refusal begins the 2 s
    // delay and the refusal of the retry brings in the backup.
    Resolver::instance().refuse(true);
    Arc_CfgSetAcNetwork("Router:udp -h a.test -p 7000 -hb 127.0.0.8;");
    ASSERT_EQ(Arc_AcOpen(), 0u);
    clock_.advanceMs(2010);
    ASSERT_TRUE(heard("inited 1"));
    EXPECT_EQ(network(), "Router:udp -h 127.0.0.8 -p 7000 -hb 127.0.0.8;");
}

// Look-up callbacks on resolver threads against sleep, wake-up, network changes and closes on
// the test's thread (a race detector's case; here it checks that nothing hangs or is lost).
TEST_F(ArcAdns, LookupCallbacksAgainstSleepWakeUpAndClose)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> answerers;
    for (int t = 0; t < 3; ++t)
        answerers.emplace_back([&, t] {
            // n grows on each attempt, even when nothing is pending, and one attempt in three
            // carries an empty list, which is a failure. Adding t shifts the pattern, so the
            // threads do not all fail at the same step.
            int n = 0;
            while (!stop)
                if (!Resolver::instance().answer("", (++n + t) % 3 ? std::vector<std::string>{"127.0.0.1", "::1"}
                                                                   : std::vector<std::string>{}))
                    std::this_thread::yield();
        });
    Arc_CfgSetAcNetwork("Router:udp -h a.test -p 7000 -hb 127.0.0.2;udp -h b.test -p 7001;tcp -h c.test -p 7002;");
    // 200 rounds give each of the four cases 50 turns, each racing with the three answering
    // threads.
    for (int round = 0; round < 200; ++round) {
        ASSERT_EQ(Arc_AcOpen(), 0u);
        // Case 2 closes while still asleep, and the default case closes a plain open with no other
        // disturbance.
        switch (round % 4) {
        case 0: Arc_AdnsWakeup(0); Arc_AdnsWakeup(1); break;
        case 1: Arc_AdnsNetworkChanged(); break;
        case 2: Arc_AdnsWakeup(0); break;
        default: break;
        }
        // Lets a round that finished in time make its client, so some closes meet an open session
        // and others a look-up still running.
        UiCalls::instance().pump();
        Arc_AcClose();
        // Put the resolved network back for the next round.
        Arc_CfgSetAcNetwork("Router:udp -h a.test -p 7000 -hb 127.0.0.2;udp -h b.test -p 7001;tcp -h c.test -p 7002;");
    }
    // The answering threads run on through the last close, and are joined before the final checks
    // so that none can still be inside a callback.
    stop = true;
    for (auto& t : answerers)
        t.join();
    EXPECT_EQ(Resolver::instance().pending(), 0u);
    UiCalls::instance().pump(); // a late result opens nothing
    EXPECT_FALSE(Arc_AcRetainClient());
}

// The OS layer's own resolver: the test router's endpoints named "localhost" resolve, and the
// session made from the rewritten network logs in through the router.
class ArcAdnsReal : public ArcTest {
protected:
    ArcAdnsReal() : svc(svctest::config(), true) {}
    cloudtest::CloudService svc;
};

TEST_F(ArcAdnsReal, LocalhostResolvesAndTheSessionLogsInThroughTheTestRouter)
{
    std::string why;
    ASSERT_TRUE(svc.start(&why)) << why;
    std::string network = svc.routerId();
    ASSERT_FALSE(network.empty());
    // The loop ends because the replacement does not contain the text searched for. Both strings
    // have 9 characters.
    for (size_t at; (at = network.find("127.0.0.1")) != std::string::npos;)
        network.replace(at, 9, "localhost");
    startArc();
    ASSERT_EQ(Zos_ModSubEvnt(Arc_AcFormatEvent(ARC_EVNT_DID_CLIENT_INITED), eventTask_, 0,
                             reinterpret_cast<PFN_ZOSEHCB>(onInited)),
              0u);
    Arc_CfgSetAcNetwork(network.c_str());
    Arc_CfgSetAcServer(cloudtest::CloudService::kRouterEntry);
    Arc_CfgSetAcAppKey(svc.config().appKey.c_str());
    Arc_CfgSetAcUserId("[username:alice@wexo.test]");
    Arc_CfgSetAcUserPwd(svctest::passwordOf("alice").c_str());
    Arc_CfgSetAcAsyncDns(1);
    ASSERT_EQ(Arc_AcOpen(), 0u);
    // Needs both an event and a client that can be retained: the client exists only after the real
    // look-up has finished and the main-thread calls have been pumped.
    ASSERT_TRUE(waitFor(
        [&] {
            UiCalls::instance().pump();
            return events().size() > 0 && Arc_AcRetainClient();
        },
        20000));
    const std::string resolved = Arc_CfgGetAcNetwork();
    // Every endpoint must have been rewritten; a single "localhost" left over would fail this.
    EXPECT_EQ(resolved.find("localhost"), std::string::npos) << resolved;
    EXPECT_NE(resolved.find("127.0.0.1"), std::string::npos) << resolved;
    ASSERT_EQ(Arc_AcSignIn(0), 0u);
    EXPECT_TRUE(waitFor(
        [&] {
            UiCalls::instance().pump();
            // rfind from position 0 tests for a prefix, so whatever follows "state 3 0" on the
            // line does not matter.
            for (const auto& l : events().lines())
                if (l.rfind("state 3 0", 0) == 0)
                    return true;
            return false;
        },
        60000))
        << (events().lines().empty() ? std::string() : events().lines().back());
}

} // namespace arc_adns_test
