// Poll threads: at most 255 reads per readiness before others are served, queued callbacks in
// order and outside locks, the process-wide suspension, the watchdog on a fake clock.
#include "tests/Common/NetI/net_test_util.h"

#include <gtest/gtest.h>

using namespace Common;
using namespace nettest;

namespace {

// A socket object that logs each read readiness; `greedy` always claims more is waiting.
class Reader : public NetListener {
public:
    Reader(char id, bool greedy, std::mutex& mu, std::string& log) : _id(id), _greedy(greedy), _mu(mu), _log(log) {}
    void onSend() override {}
    bool onReceive() override
    {
        std::lock_guard<std::mutex> g(_mu);
        _log += _id;
        if (!_greedy) {
            char buf[64];
            net_udp_recvfrom(fd, buf, sizeof(buf));
        }
        return _greedy;
    }
    net_fd* fd = nullptr;

private:
    char _id;
    bool _greedy;
    std::mutex& _mu;
    std::string& _log;
};

// Logs the order of its callbacks.
class Ordered : public NetReceiver {
public:
    void onConnReady() override { add('R'); }
    void onSendReady() override { add('S'); }
    void onConnClose() override { add('C'); }
    std::string seen()
    {
        std::lock_guard<std::mutex> g(mu);
        return log;
    }

private:
    void add(char c)
    {
        std::lock_guard<std::mutex> g(mu);
        log += c;
    }
    std::mutex mu;
    std::string log;
};

int udpPort(net_fd* f) { return net_addr_port(&f->local); }

} // namespace

TEST(NetPollThread, GreedySocketYieldsAfter255Reads)
{
    Handle<PollThreadI> pt = new PollThreadI(Handle<NetDriverI>(), 100);
    std::mutex mu;
    std::string log;
    net_addr any;
    net_host2addr("127.0.0.1", 0, 1, &any);
    net_addr a1 = any, a2 = any;
    Handle<Reader> greedy = new Reader('A', true, mu, log), polite = new Reader('B', false, mu, log);
    greedy->fd = net_udp_open(pt->_netData, &a1, false, 0, 0);
    polite->fd = net_udp_open(pt->_netData, &a2, false, 0, 0);
    ASSERT_TRUE(net_set_userdata(greedy->fd, greedy.get()));
    ASSERT_TRUE(net_set_userdata(polite->fd, polite.get()));
    int raw = rawSocket(SOCK_DGRAM, "127.0.0.1", udpPort(greedy->fd), true);
    ASSERT_EQ(send(raw, "a", 1, 0), 1);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> g(mu);
        return log.size() > 300;
    }));
    close(raw);
    raw = rawSocket(SOCK_DGRAM, "127.0.0.1", udpPort(polite->fd), true);
    {
        // The three go out while the poll thread waits in the greedy reader's next call, so
        // the polite socket has all three queued when it is first served.
        std::lock_guard<std::mutex> g(mu);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(send(raw, "b", 1, 0), 1);
    }
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> g(mu);
        return std::count(log.begin(), log.end(), 'B') == 3 && log.size() > log.rfind('B') + 300;
    }));
    pt->stopRun(true);
    // Once the other socket has data, the greedy one gets 255 calls per turn, then the other
    // socket one (it reads one datagram and says it is done).
    std::string after = log.substr(log.find('B'), log.rfind('B') - log.find('B') + 1);
    size_t run = 0, longest = 0;
    for (char c : after) {
        run = c == 'A' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    EXPECT_EQ(after.substr(0, 258), "B" + std::string(255, 'A') + "BA");
    EXPECT_EQ(longest, 255u);
    net_close(greedy->fd);
    net_close(polite->fd);
    close(raw);
}

TEST(NetPollThread, QueuedCallbacksInOrderAndSuspension)
{
    Handle<PollThreadI> pt = new PollThreadI(Handle<NetDriverI>(), 10);
    Handle<Ordered> r = new Ordered;
    {
        RecLock g(pt.get()); // one pass: all three queued before the thread can look
        pt->addCloseReceiver(r.get());
        pt->addSendReadyReceiver(r.get());
        pt->addConnReadyReceiver(r.get());
        pt->addConnReadyReceiver(Handle<NetReceiver>()); // ignored
    }
    ASSERT_TRUE(waitFor([&] { return r->seen().size() == 3; }));
    EXPECT_EQ(r->seen(), "RSC");

    NetDriver::setNetSuspend(true);
    unsigned beat = pt->_heartbeatTicks;
    ASSERT_TRUE(waitFor([&] { return pt->_heartbeatTicks - beat >= 30; })); // parked, still beating
    pt->addCloseReceiver(r.get());
    unsigned beat2 = pt->_heartbeatTicks;
    ASSERT_TRUE(waitFor([&] { return pt->_heartbeatTicks - beat2 >= 30; }));
    EXPECT_EQ(r->seen(), "RSC"); // waits while suspended
    NetDriver::setNetSuspend(false);
    ASSERT_TRUE(waitFor([&] { return r->seen() == "RSCC"; }));
    pt->stopRun(true);
}

TEST(NetPollThread, WatchdogReportsABlockedThread)
{
    Handle<PollThreadI> pt = new PollThreadI(Handle<NetDriverI>(), 10);
    ASSERT_TRUE(waitFor([&] { return pt->_tid.load() != 0; }));
    pt->stopRun(true); // its last pass stays the last
    wexo::test::FakeClock clock(static_cast<int64_t>(pt->_heartbeatTicks.load()));
    clock.makeCurrent();
    Common::setTickSource(&wexo::test::FakeClock::currentNowMs);
    clock.advanceMs(20000);
    LogCapture log;
    EXPECT_EQ(pt->watchDogCheck(10000), pt->_tid.load());
    EXPECT_EQ(pt->watchDogCheck(30000), 0u);
    EXPECT_EQ(log.count("content:PollThreadI block over(ms): 20000"), 2);
    Common::setTickSource(nullptr);
}
