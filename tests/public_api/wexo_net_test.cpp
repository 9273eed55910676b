// The network monitor: the fan-out of type changes driven through a fake
// reachability source, and the real rtnetlink monitor in a network namespace
// of its own (unshare -n) where dummy links (veth pairs where the kernel has
// no dummy links) and default routes give the types.
#include "public_api/wexo_net.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/mainqueue/main_queue.h"
#include "platform/notify/notification_center.h"
#include "platform/reachability/reachability.h"
#include "tests/public_api/public_api_test_util.h"
#include "tests/support/test_support.h"

namespace wexo_net_test {

using namespace wexo::api;
using public_api_test::LogCapture;
using wexo::platform::MainQueue;
using wexo::platform::Reachability;

class Recorder : public WexoNetListener {
public:
    explicit Recorder(uint32_t implemented = kOnNetChange) : WexoNetListener(implemented) {}
    void onNetChange(int64_t n, int64_t o) override
    {
        std::lock_guard<std::mutex> l(mu_);
        changes_.emplace_back(n, o);
    }
    std::vector<std::pair<int64_t, int64_t>> changes()
    {
        std::lock_guard<std::mutex> l(mu_);
        return changes_;
    }

private:
    std::mutex mu_;
    std::vector<std::pair<int64_t, int64_t>> changes_;
};

using Changes = std::vector<std::pair<int64_t, int64_t>>;

// Counts the monitor's change notifications, so a test knows a change was handled.
class ChangeCounter {
public:
    ChangeCounter()
    {
        id_ = wexo::platform::NotificationCenter::defaultCenter().addObserver(
            wexo::platform::kReachabilityChangedNotification, [this](const wexo::platform::Notification &) {
                std::lock_guard<std::mutex> l(mu_);
                ++n_;
            });
    }
    ~ChangeCounter() { wexo::platform::NotificationCenter::defaultCenter().removeObserver(id_); }
    int count()
    {
        std::lock_guard<std::mutex> l(mu_);
        return n_;
    }

private:
    uint64_t id_;
    std::mutex mu_;
    int n_ = 0;
};

class WexoNetFake : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake = std::make_shared<wexo::platform::FakeReachability>();
        fake->set(1, "wlan0");
        auto &monitor = Reachability::forInternetConnection();
        monitor.setSourceForTesting(fake);
        monitor.startNotifier();
        // Observing again after an earlier test's uninit.
        auto again = std::make_shared<Recorder>();
        WexoNet::shared().addCallback(again);
        WexoNet::shared().removeCallback(again);
        // Known state: no network, nobody listening.
        fake->set(0);
        MainQueue::instance().drain();
        ASSERT_EQ(WexoNet::shared().netType(), 0);
        log = LogCapture::install();
    }
    void TearDown() override
    {
        LogCapture::done();
        Reachability::forInternetConnection().setSourceForTesting(nullptr);
        MainQueue::instance().drain();
    }
    void change(int status, const std::string &route = "fake0")
    {
        fake->set(status, route);
        MainQueue::instance().drain();
    }
    std::shared_ptr<wexo::platform::FakeReachability> fake;
    std::shared_ptr<LogCapture> log;
};

TEST_F(WexoNetFake, ChangesReachListenersInOrder)
{
    auto &net = WexoNet::shared();
    auto a = std::make_shared<Recorder>(), b = std::make_shared<Recorder>();
    auto silent = std::make_shared<Recorder>(0); // does not answer onNetChange
    net.addCallback(a);
    net.addCallback(silent);
    net.addCallback(b);
    net.addCallback(a); // once only
    change(1, "wlan0");
    EXPECT_TRUE(net.hasNet());
    change(1, "wlan1"); // another Wi-Fi: the same type
    change(2, "wwan0");
    change(0);
    EXPECT_FALSE(net.hasNet());
    change(7); // beyond what the monitor names
    EXPECT_EQ(net.netType(), 3);
    const Changes want = {{1, 0}, {2, 1}, {0, 2}, {3, 0}};
    EXPECT_EQ(a->changes(), want);
    EXPECT_EQ(b->changes(), want);
    EXPECT_TRUE(silent->changes().empty());
    EXPECT_EQ(log->count("WexoLogInfo-(null):WexoNet notifyNetChange net change 0 -> 1"), 1u);
    EXPECT_EQ(log->count("net change 1 -> 2"), 1u);
    EXPECT_EQ(log->count("net change"), 4u);

    net.removeCallback(b);
    net.removeCallback(b);
    net.removeCallback(nullptr);
    change(1);
    EXPECT_EQ(a->changes().size(), 5u);
    EXPECT_EQ(b->changes().size(), 4u);
    net.removeCallback(a);
    net.removeCallback(silent);
}

TEST_F(WexoNetFake, UninitStopsObservingUntilAListenerIsAdded)
{
    auto &net = WexoNet::shared();
    auto a = std::make_shared<Recorder>();
    net.addCallback(a);
    net.uninit();
    change(2);
    EXPECT_TRUE(a->changes().empty());
    EXPECT_EQ(net.netType(), 0); // not read while nobody observes
    // An engine made again adds itself: the changes are heard again.
    auto later = std::make_shared<Recorder>();
    net.addCallback(later);
    change(1);
    EXPECT_EQ(later->changes(), (Changes{{1, 0}}));
    EXPECT_EQ(a->changes(), (Changes{{1, 0}}));
    net.removeCallback(a);
    net.removeCallback(later);
}

TEST_F(WexoNetFake, ListenerMayChangeTheListDuringFanOut)
{
    auto &net = WexoNet::shared();
    struct SelfRemover : Recorder {
        void onNetChange(int64_t n, int64_t o) override
        {
            Recorder::onNetChange(n, o);
            WexoNet::shared().removeCallback(self.lock());
            WexoNet::shared().addCallback(extra);
        }
        std::weak_ptr<WexoNetListener> self;
        std::shared_ptr<Recorder> extra = std::make_shared<Recorder>();
    };
    auto r = std::make_shared<SelfRemover>();
    r->self = r;
    auto after = std::make_shared<Recorder>();
    net.addCallback(r);
    net.addCallback(after);
    change(2);
    change(0);
    EXPECT_EQ(r->changes(), (Changes{{2, 0}}));
    EXPECT_EQ(after->changes(), (Changes{{2, 0}, {0, 2}}));
    EXPECT_EQ(r->extra->changes(), (Changes{{0, 2}}));
    net.removeCallback(after);
    net.removeCallback(r->extra);
}

// The child half runs inside the namespace (WEXO_NETNS_CHILD set), where it
// is root of a network stack holding only a loopback link.
TEST(WexoNetNamespace, DummyLinksAndRoutesGiveTheTypes)
{
    if (getenv("WEXO_NETNS_CHILD") == nullptr) {
        if (!wexo::test::haveProgram("unshare") || !wexo::test::haveProgram("ip") ||
            wexo::test::runOracle("unshare -n true 2>/dev/null").exitCode != 0)
            GTEST_SKIP() << "no network namespace for this user (needs root, unshare and ip)";
        auto r = wexo::test::runOracle("WEXO_NETNS_CHILD=1 unshare -n /proc/" + std::to_string(getpid()) +
                                       "/exe --gtest_filter=WexoNetNamespace.* 2>&1");
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
        return;
    }
    auto ip = [](const std::string &cmd) {
        return wexo::test::runOracle("ip " + cmd + " 2>&1").exitCode;
    };
    ASSERT_EQ(ip("link set lo up"), 0);
    ChangeCounter notes;
    auto &net = WexoNet::shared();
    EXPECT_EQ(net.netType(), 0);
    auto listener = std::make_shared<Recorder>();
    net.addCallback(listener);
    auto waitChanges = [&](size_t n) {
        return wexo::test::waitFor(
            [&] {
                MainQueue::instance().drain();
                return listener->changes().size() >= n;
            },
            10000);
    };
    // A dummy link; where the kernel has no dummy links, one end of a veth pair (both ends up, for the carrier).
    auto link = [&](const std::string &name, const std::string &net24) {
        if (ip("link add " + name + " type dummy") != 0 &&
            (ip("link add " + name + " type veth peer name " + name + "p") != 0 || ip("link set " + name + "p up") != 0))
            return 1;
        return ip("link set " + name + " up") != 0 || ip("addr add " + net24 + ".2/24 dev " + name) != 0 ? 1 : 0;
    };
    ASSERT_EQ(link("eth9", "10.9.0"), 0);
    ASSERT_EQ(ip("route add default via 10.9.0.1 dev eth9"), 0);
    ASSERT_TRUE(waitChanges(1));
    ASSERT_EQ(link("wwan0", "10.8.0"), 0);
    ASSERT_EQ(ip("route replace default via 10.8.0.1 dev wwan0"), 0);
    ASSERT_TRUE(waitChanges(2));
    // Another wired link: a change of route of the same type tells nobody.
    ASSERT_EQ(link("eth8", "10.7.0"), 0);
    ASSERT_EQ(ip("route replace default via 10.7.0.1 dev eth8"), 0);
    ASSERT_TRUE(waitChanges(3));
    const int before = notes.count();
    ASSERT_EQ(ip("route replace default via 10.9.0.1 dev eth9"), 0);
    ASSERT_TRUE(wexo::test::waitFor([&] {
        MainQueue::instance().drain();
        return notes.count() > before;
    }));
    EXPECT_EQ(listener->changes().size(), 3u);
    // The route of the lowest metric decides; a link taken down loses its routes.
    ASSERT_EQ(ip("route add default via 10.8.0.1 dev wwan0 metric 5"), 0);
    ASSERT_EQ(ip("route add default via 10.7.0.1 dev eth8 metric 10"), 0);
    ASSERT_EQ(ip("route del default via 10.9.0.1 dev eth9"), 0);
    ASSERT_TRUE(waitChanges(4));
    ASSERT_EQ(ip("link set wwan0 down"), 0);
    ASSERT_TRUE(waitChanges(5));
    ASSERT_EQ(ip("route del default"), 0);
    ASSERT_TRUE(waitChanges(6));
    EXPECT_EQ(listener->changes(), (Changes{{1, 0}, {2, 1}, {1, 2}, {2, 1}, {1, 2}, {0, 1}}));
    EXPECT_FALSE(net.hasNet());
    net.removeCallback(listener);
}

} // namespace wexo_net_test
