// Two selectors joined in process by queues, used from many threads at once: four senders with
// whole and split payloads, a receive thread per direction, the drivers' tick, readers of the
// statistics and switches, and a close while all of them run. Every payload arrives once and
// intact; after the close sends are refused and late packets dropped. Built for ThreadSanitizer.
// A send takes its sequence under the lock and hands its packet on after it, so a sender
// preempted in between lets the others go on, and its packet, once over about 1000 sequences
// late on its path, is dropped as late at the far end: a gate keeps the senders close enough.
#include "tests/arc/Client/Mpath/mpath_test_util.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <set>
#include <thread>

namespace mpath_threads_test {

namespace {

using namespace mpath_test;
using Mpath::MpathPacket;

// Datagrams one way, in order.
class Queue {
public:
    void push(const Stream& d)
    {
        std::lock_guard<std::mutex> g(mu);
        q.push_back(d);
        cv.notify_one();
    }
    // False once stopped and empty.
    bool pop(Stream& d)
    {
        std::unique_lock<std::mutex> g(mu);
        cv.wait(g, [&] { return !q.empty() || stopped; });
        if (q.empty()) return false;
        d = q.front();
        q.pop_front();
        return true;
    }
    void stop()
    {
        std::lock_guard<std::mutex> g(mu);
        stopped = true;
        cv.notify_all();
    }

private:
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Stream> q;
    bool stopped = false;
};

// Payload `n` of sender `s`: 12 to 2918 bytes (whole and split ones), a pattern of both.
std::string payloadOf(int s, int n)
{
    const int size = 12 + (n * 37) % (Mpath::SPLIT_DATA_MAX - 11);
    std::string d(static_cast<size_t>(size), '\0');
    for (int i = 0; i < size; ++i) d[static_cast<size_t>(i)] = static_cast<char>(s * 31 + n * 7 + i);
    std::memcpy(&d[0], &s, 4);
    std::memcpy(&d[4], &n, 4);
    return d;
}

// Keeps every send within kSpan sends of the oldest one still running, so a packet trails the
// newest of its path by a few hundred sequences at most, well inside the receive window.
class SendGate {
public:
    static constexpr int64_t kSpan = 128;
    void enter(int s)
    {
        for (;;) {
            const int64_t done = _done.load();
            bool clear = true;
            for (int j = 0; j < 4; ++j)
                if (j != s && done - _began[j].load() > kSpan) clear = false;
            if (clear) {
                // Stored before the send takes its sequence, so a later one that checks sees it.
                _began[s] = done;
                return;
            }
            std::this_thread::yield();
        }
    }
    void leave(int s)
    {
        _began[s] = kIdle;
        ++_done;
    }

private:
    static constexpr int64_t kIdle = INT64_MAX;
    std::atomic<int64_t> _done{0};
    std::atomic<int64_t> _began[4] = {kIdle, kIdle, kIdle, kIdle};
};

// Checks what arrives: intact, from a known sender, once.
class Checker : public Recorder {
public:
    void onRecvData(int path, unsigned char id, Stream& data) override
    {
        std::string d = bytes(data);
        int s = -1, n = -1;
        if (d.size() >= 8) {
            std::memcpy(&s, &d[0], 4);
            std::memcpy(&n, &d[4], 4);
        }
        std::lock_guard<std::mutex> g(mu);
        if (s < 0 || s > 3 || id != 10 + s || d != payloadOf(s, n)) {
            ++bad;
            return;
        }
        if (!seen.insert({s, n}).second) ++twice;
        last[s] = n;
        (void)path;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> g(mu);
        return seen.size();
    }
    std::set<std::pair<int, int>> seen;
    int bad = 0;
    int twice = 0;
    std::atomic<int> last[4] = {-1, -1, -1, -1}; // each sender's latest payload seen
};

TEST(MpathThreads, SendersReceiversTickAndClose)
{
    Handle<Mpath::MpathDriverI> da = Mpath::MpathDriver::create().dynamicCast<Mpath::MpathDriverI>();
    Handle<Mpath::MpathDriverI> db = Mpath::MpathDriver::create().dynamicCast<Mpath::MpathDriverI>();
    Handle<Checker> ra = new Checker, rb = new Checker;
    Handle<Mpath::MpathSelector> a = da->createSelector(ra.get(), true, true);
    Handle<Mpath::MpathSelector> b = db->createSelector(rb.get(), false, true);
    Queue ab, ba;
    ra->forward = [&](MpathPacket&, Stream& d) { ab.push(d); };
    rb->forward = [&](MpathPacket&, Stream& d) { ba.push(d); };
    for (int p : {0, 2, 3}) {
        a->openPath(Mpath::PacketPath(p), "udp");
        b->openPath(Mpath::PacketPath(p), "udp");
    }
    auto receiver = [](Queue& q, const Handle<Mpath::MpathSelector>& to) {
        Stream d;
        while (q.pop(d)) {
            MpathPacket h(d);
            if (h.valid()) to->recvPacket(h, d);
        }
    };
    std::thread recvB([&] { receiver(ab, b); });
    std::thread recvA([&] { receiver(ba, a); });
    std::atomic<bool> stop{false};
    std::thread ticker([&] {
        while (!stop) {
            da->schd();
            db->schd();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread reader([&] {
        String v;
        int i = 0;
        while (!stop) {
            a->getStatistics();
            a->getStatistic("Mpath.Path2.RecvBytes", v);
            a->getStatistic("Mpath.FirstPath", v);
            a->getConfig("Mpath.ServerBytes", v);
            a->setConfig("Mpath.Path3.Mute", (++i & 1) ? "1" : "0");
            b->getStatistics();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    // A first wave that all arrives, sent until each side has heard the other's reports (the
    // ticks ran beside the sends), then a second one with the close in the middle of it.
    auto reported = [](const Handle<Mpath::MpathSelector>& s) {
        String v;
        return s->getStatistic("Mpath.Path0.SendLossrate", v) && v != "-1";
    };
    std::atomic<int> refused{0};
    std::atomic<int> sent{0};
    std::atomic<bool> closed{false};
    // The first wave numbers its payloads from 0 and stops once both sides reported; the
    // second from 1e7, until the close refuses one. A sender waits for each payload to arrive
    // before the next, and for the gate.
    SendGate gate;
    auto send = [&](int start) {
        std::vector<std::thread> senders;
        for (int s = 0; s < 4; ++s)
            senders.emplace_back([&, s, start] {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                for (int n = start; std::chrono::steady_clock::now() < deadline; ++n) {
                    if (start == 0 && reported(a) && reported(b)) break;
                    Stream d = stream(payloadOf(s, n));
                    ++sent;
                    gate.enter(s);
                    const int r = a->sendData(static_cast<unsigned char>(10 + s), d);
                    gate.leave(s);
                    if (r != 0) {
                        ++refused;
                        break;
                    }
                    while (rb->last[s] != n && !closed && std::chrono::steady_clock::now() < deadline)
                        std::this_thread::yield();
                    if (n % 50 == 0) {
                        Stream back = stream(payloadOf(s, n));
                        b->sendData(static_cast<unsigned char>(10 + s), back);
                    }
                }
            });
        return senders;
    };
    for (std::thread& t : send(0)) t.join();
    EXPECT_TRUE(reported(a) && reported(b));
    EXPECT_EQ(refused.load(), 0);
    const size_t first = static_cast<size_t>(sent.load());
    EXPECT_TRUE(wexo::test::waitFor([&] { return rb->count() == first; }, 20000)) << rb->count() << " of " << first;
    std::vector<std::thread> second = send(10000000);
    EXPECT_TRUE(wexo::test::waitFor([&] { return rb->count() >= first + 400; }, 20000));
    a->close();
    closed = true;
    for (std::thread& t : second) t.join();
    EXPECT_EQ(refused.load(), 4) << "each sender's first send after the close is refused";
    ab.stop();
    recvB.join(); // what a sent is all in b now
    const size_t arrived = rb->count();
    b->close();
    stop = true;
    ticker.join();
    reader.join();
    ba.stop();
    recvA.join();

    EXPECT_EQ(rb->bad, 0);
    EXPECT_EQ(rb->twice, 0);
    EXPECT_GT(ra->count(), 0u);
    EXPECT_EQ(ra->bad, 0);
    EXPECT_EQ(ra->twice, 0);
    // Every payload accepted arrived, but for one per sender whose send met the close between
    // taking its sequence and handing the packet on.
    const size_t accepted = static_cast<size_t>(sent.load() - refused.load());
    EXPECT_LE(arrived, accepted);
    EXPECT_GE(arrived + 4, accepted);
    EXPECT_EQ(da->_nodeNum, 0);
}

} // namespace

} // namespace mpath_threads_test
