// The UDP network emulator: its settings, delay, jitter and bandwidth timing on a fake clock,
// size limits and port rules as one table, and random loss on real loopback datagrams.
#include <gtest/gtest.h>

#include <climits>

#include "Common/NetI/NetEmulatorI.h"
#include "tests/Common/NetI/net_test_util.h"

namespace net_emulator_test {

namespace {

using namespace nettest;
using Common::NetDriver;
using Common::NetDriverI;
using Common::NetEmulatorI;

// The cast to NetDriverI gives the tests access to members such as _emulator.
Handle<NetDriverI> makeDriver() { return NetDriver::create(1000, 1).dynamicCast<NetDriverI>(); }

net_addr addr(const char* host, int port)
{
    net_addr a;
    net_host2addr(host, port, 3, &a);
    return a;
}

// Records the sequence number (first 4 bytes) of each datagram and the tick it arrived at.
class TimedRecorder : public NetReceiver {
public:
    // Runs inside the delivery itself, so both tick values are those in force when the emulator
    // hands the datagram over. A datagram shorter than 4 bytes is recorded with sequence number 0.
    void recv(const unsigned char* data, int len) override
    {
        int seq = 0;
        if (len >= 4) std::memcpy(&seq, data, 4);
        // The lock covers only the push. The tests call count() while datagrams may still be due,
        // and read got directly once runUntil has returned.
        std::lock_guard<std::mutex> g(mu);
        got.push_back({seq, Common::getCurTicks(), len, Common::getArrivalTicks()});
    }
    struct Item {
        int seq;
        unsigned tick;
        int len;
        // What getArrivalTicks() reports during the delivery; DelayFromArrivalAndNextDue compares
        // it with the tick the datagram was due at.
        unsigned arrival;
    };
    size_t count()
    {
        std::lock_guard<std::mutex> g(mu);
        return got.size();
    }
    std::mutex mu;
    std::vector<Item> got;
};

std::vector<unsigned char> datagram(int seq, int len)
{
    // The buffer starts with at least 4 bytes so that the sequence number always fits, then is cut
    // to len. With len 1 only the first byte of the number is left.
    std::vector<unsigned char> d(static_cast<size_t>(std::max(len, 4)), 0x5A);
    std::memcpy(d.data(), &seq, 4);
    d.resize(static_cast<size_t>(len));
    return d;
}

// Runs the packets together in order, so the boundaries between datagrams are lost and only the
// text can be compared.
std::string joined(Recorder* r)
{
    std::string s;
    for (auto& p : r->takePackets()) s += p;
    return s;
}

// Steps the fake clock a millisecond at a time up to `until`, running the schedulers at each.
void runUntil(ClockScope& cs, NetEmulatorI* e, int64_t until)
{
    // Single steps make each recorded tick the datagram's due tick; one large jump would deliver
    // everything at the final tick. If `until` is not ahead of the clock, schd() is not called at
    // all.
    while (cs.clock.nowMs() < until) {
        cs.clock.advanceMs(1);
        e->schd();
    }
}

TEST(NetEmulator, SettingsAndActiveFlags)
{
    // One emulator takes all the steps in turn, so each row's flags depend on the rows before it.
    // RecvMtu 1200 is never cleared, for example, which is why the receive side is still active in
    // the SendBwKbps row.
    Handle<NetEmulatorI> e = new NetEmulatorI;
    struct Step {
        const char* key;
        const char* value;
        bool sendActive, recvActive;
    };
    const Step steps[] = {
        {"NetEmulator.Udp.SendBufTime", "100", false, false}, // buffer and exempt ports alone: inactive
        {"NetEmulator.Udp.SendExceptPorts", "5000", false, false},
        {"NetEmulator.Udp.SendBlockPorts", "5000 5001", true, false},
        {"NetEmulator.Udp.SendBlockPorts", "", false, false},
        {"NetEmulator.Udp.RecvDelay", "-5", false, false},
        {"NetEmulator.Udp.RecvJitter", "3", false, true},
        {"NetEmulator.Udp.RecvJitter", "0", false, false},
        {"NetEmulator.Udp.SendLoss", "1000", true, false},
        {"NetEmulator.Udp.SendLoss", "0", false, false},
        {"NetEmulator.Udp.RecvMtu", "1200", false, true},
        {"NetEmulator.Udp.SendBwKbps", "64", true, true},
        {"Other.Key", "x", true, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.key) + "=" + s.value);
        e->setConfig(s.key, s.value);
        EXPECT_EQ(e->_send.active.load(), s.sendActive);
        EXPECT_EQ(e->_recv.active.load(), s.recvActive);
        // The text comes back as it was set, not as it was parsed: RecvDelay reads "-5" here
        // although the delay in force is 0, as checked after the loop. A key the emulator has no
        // use for is kept too.
        EXPECT_EQ(e->getConfig(s.key), s.value);
    }
    EXPECT_EQ(e->_recv.Delay, 0);
    // A key that was never set reads as empty text.
    EXPECT_EQ(e->getConfig("NetEmulator.Udp.SendDelay"), "");

    // Entries that are no usable port are dropped one by one without spoiling the list: 0 and
    // 70000 lie outside 1 to 65535 and abc is no number, so only 443 stays. The set holds ports in
    // network byte order, hence htons.
    e->setConfig("NetEmulator.Udp.RecvExceptPorts", "0, 70000, abc, 443");
    EXPECT_EQ(e->_recv.ExceptPorts, std::set<uint16_t>({htons(443)}));
    // A space before or after a comma does not matter.
    e->setConfig("NetEmulator.Udp.RecvExceptPorts", "80,443 ,8080");
    EXPECT_EQ(e->_recv.ExceptPorts, std::set<uint16_t>({htons(80), htons(443), htons(8080)}));

    // The driver hands the keys it does not know to its emulator.
    Handle<NetDriverI> driver = makeDriver();
    driver->setConfig("NetEmulator.Udp.SendDelay", "7");
    EXPECT_EQ(driver->getConfig("NetEmulator.Udp.SendDelay"), "7");
    EXPECT_EQ(driver->_emulator->_send.Delay, 7);
    driver->shutdown();
}

TEST(NetEmulator, DelayAndJitterOnAFakeClock)
{
    // Declared before the emulator and so destroyed after it: the emulator lives entirely under
    // the fake clock.
    ClockScope cs;
    Handle<NetEmulatorI> e = new NetEmulatorI;
    e->setConfig("NetEmulator.Udp.RecvDelay", "100");
    e->setConfig("NetEmulator.Udp.RecvJitter", "20");
    Handle<TimedRecorder> rec = new TimedRecorder;
    net_addr local = addr("127.0.0.1", 4000), source = addr("127.0.0.1", 5000);
    const int n = 400;
    std::vector<unsigned> sentAt(n);
    for (int i = 0; i < n; ++i) {
        // The clock moves on even i only, so datagrams 0 and 1 share a tick, 2 and 3 the next, and
        // 400 datagrams span 200 ticks. Pairs sent at one tick also test the order of those that
        // draw the same jitter.
        if (i % 2 == 0) runUntil(cs, e.get(), cs.clock.nowMs() + 1); // two datagrams per tick
        sentAt[static_cast<size_t>(i)] = Common::getCurTicks();
        auto d = datagram(i, 32);
        e->recvUdp(&local, &source, rec.get(), d.data(), 32);
    }
    // The longest possible delay is 100 + 19 = 119 ms, so 120 ms after the last send nothing can
    // still be waiting.
    runUntil(cs, e.get(), cs.clock.nowMs() + 120);
    ASSERT_EQ(rec->got.size(), static_cast<size_t>(n));
    std::set<unsigned> delays;
    bool overtaken = false;
    for (size_t k = 0; k < rec->got.size(); ++k) {
        const auto& it = rec->got[k];
        // Unsigned subtraction gives the right difference even if the tick counter wraps between
        // the two readings.
        unsigned d = it.tick - sentAt[static_cast<size_t>(it.seq)];
        EXPECT_GE(d, 100u);
        // The jitter setting is an exclusive bound: 20 adds 0 to 19 ms.
        EXPECT_LE(d, 119u);
        delays.insert(d);
        if (k > 0) {
            const auto& prev = rec->got[k - 1];
            // Jitter alone causes this: a datagram sent at tick 10 with 119 ms arrives at 129, one
            // sent at tick 11 with 100 ms already at 111.
            if (prev.seq > it.seq) overtaken = true;
            // Delivered at one tick means due at that tick: in the order of sending.
            if (prev.tick == it.tick) {
                EXPECT_LT(prev.seq, it.seq);
            }
        }
    }
    // With even draws, a given value is missing from 400 of them with a chance of 0.95^400, about
    // one in a billion, so this does not fail by bad luck.
    EXPECT_EQ(delays.size(), 20u); // every jitter value from 0 to 19 occurred
    EXPECT_TRUE(overtaken);
}

TEST(NetEmulator, BandwidthPacesAndBuffers)
{
    ClockScope cs;
    Handle<NetEmulatorI> e = new NetEmulatorI;
    e->setConfig("NetEmulator.Udp.RecvBwKbps", "100");
    // The ten datagrams make up about 781 ms of link time, well below 2000, so none is turned
    // away.
    e->setConfig("NetEmulator.Udp.RecvBufTime", "2000");
    Handle<TimedRecorder> rec = new TimedRecorder;
    net_addr local = addr("127.0.0.1", 4000), source = addr("127.0.0.1", 5000);
    const unsigned t0 = Common::getCurTicks();
    for (int i = 0; i < 10; ++i) {
        auto d = datagram(i, 1000);
        e->recvUdp(&local, &source, rec.get(), d.data(), 1000);
    }
    // The last datagram is due at 703 ms, so 800 ms lets all ten through.
    runUntil(cs, e.get(), cs.clock.nowMs() + 800);
    // 1000 bytes at 100 kbps take 78.13 ms of link time; the remainders add up without drift.
    const unsigned expected[] = {0, 78, 156, 234, 312, 390, 468, 546, 625, 703};
    ASSERT_EQ(rec->got.size(), 10u);
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(rec->got[i].seq, static_cast<int>(i));
        // Datagram i is due at i * 78.125 ms rounded down. Number 8 shows that the fractions are
        // kept: 8 * 78.125 is exactly 625, while adding up 78 eight times would give 624.
        EXPECT_EQ(rec->got[i].tick - t0, expected[i]) << i;
    }

    // With the smallest buffer (20 ms: 250 bytes at 100 kbps) a datagram waits while the queue
    // holds 250 bytes at most, whatever its own size; beyond that the send is refused.
    Handle<NetDriverI> driver = makeDriver();
    int raw = rawSocket(SOCK_DGRAM, "127.0.0.1", 0, false);
    sockaddr_in a{};
    socklen_t alen = sizeof(a);
    // The socket was bound to port 0, so the system chose the port, and this reads it back.
    getsockname(raw, reinterpret_cast<sockaddr*>(&a), &alen);
    Handle<NetSender> conn = driver->connect("udp", "", 0, "127.0.0.1", ntohs(a.sin_port), new Recorder, false);
    ASSERT_TRUE(conn);
    // A bare pointer to the socket that conn holds, so conn must stay open until the last sendUdp.
    Common::NetUdpListenI* sock = conn.dynamicCast<Common::NetUdpConnI>()->_listen.get();
    net_addr dest = addr("127.0.0.1", ntohs(a.sin_port));
    e->setConfig("NetEmulator.Udp.SendBwKbps", "100");
    // The 1000 bytes leave at once and do not count as waiting. The next three find 0, 100 and 200
    // bytes queued and are accepted, making 300. That is over 250, so even a single byte is then
    // refused with -1.
    const int sizes[] = {1000, 100, 100, 100, 1, 100};
    const int results[] = {1000, 100, 100, 100, -1, -1};
    for (size_t i = 0; i < 6; ++i) {
        auto d = datagram(static_cast<int>(i), sizes[i]);
        EXPECT_EQ(e->sendUdp(sock, &dest, d.data(), sizes[i]), results[i]) << i;
    }
    EXPECT_EQ(rawRead(raw, 2000, 1000).size(), 1000u); // the first left at once
    // The first datagram occupies the link for 78 ms of fake time. The clock stands still during
    // this real wait, so nothing more may come out.
    EXPECT_EQ(rawRead(raw, 2000, 50), "");
    runUntil(cs, e.get(), cs.clock.nowMs() + 78);
    EXPECT_EQ(rawRead(raw, 2000, 1000).size(), 100u);
    // 100 bytes take about 7.8 ms, so the remaining two are due some 8 and 16 ms later and both
    // fall within these 30 ms.
    runUntil(cs, e.get(), cs.clock.nowMs() + 30);
    EXPECT_EQ(rawRead(raw, 2000, 1000).size(), 100u);
    EXPECT_EQ(rawRead(raw, 2000, 1000).size(), 100u);
    close(raw);
    conn->close();
    driver->shutdown();
}

TEST(NetEmulator, SizeLimitsAndPortRules)
{
    // Now means delivered within the call itself, Later exactly when the 100 ms delay is over,
    // Never dropped.
    enum Fate { Now, Later, Never };
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> settings; // beside a delay of 100 ms
        const char* host; // the peer's (IPv6 peers are told apart by it)
        int localPort, peerPort, length;
        Fate fate;
    };
    // The MTU is inclusive: 500 bytes pass and 501 do not. A port rule applies if either the local
    // or the peer port is listed, and blocking is stronger than exemption.
    const std::vector<Case> cases = {
        {"plain", {}, "127.0.0.1", 4000, 5000, 10, Later},
        {"longer than the MTU", {{"Mtu", "500"}}, "127.0.0.1", 4000, 5000, 501, Never},
        {"as long as the MTU", {{"Mtu", "500"}}, "127.0.0.1", 4000, 5000, 500, Later},
        {"blocked peer port", {{"BlockPorts", "5000,5001"}}, "127.0.0.1", 4000, 5000, 10, Never},
        {"blocked local port, IPv6", {{"BlockPorts", "5000,5001"}}, "::1", 5001, 6000, 10, Never},
        {"exempt peer port", {{"ExceptPorts", "5000"}}, "127.0.0.1", 4000, 5000, 10, Now},
        {"exempt local port", {{"ExceptPorts", "4000"}}, "127.0.0.1", 4000, 6000, 10, Now},
        {"IPv4 exemption, IPv6 peer", {{"ExceptPorts", "5000"}}, "::1", 4000, 5000, 10, Later},
        {"IPv6 exemption, IPv6 peer", {{"ExceptPorts", "5000"}, {"ExceptIpv6Ports", "5000"}}, "::1", 4000, 5000, 10,
         Now},
        {"blocked beats exempt", {{"ExceptPorts", "5000"}, {"BlockPorts", "5000"}}, "127.0.0.1", 4000, 5000, 10, Never},
    };
    // The receive side with made-up addresses, the send side with a real socket whose local port
    // stands in for the case's.
    Handle<NetDriverI> driver = makeDriver();
    int raw = rawSocket(SOCK_DGRAM, "127.0.0.1", 0, false);
    sockaddr_in a{};
    socklen_t alen = sizeof(a);
    getsockname(raw, reinterpret_cast<sockaddr*>(&a), &alen);
    const int rawPort = ntohs(a.sin_port);
    Handle<NetSender> conn = driver->connect("udp", "", 0, "127.0.0.1", rawPort, new Recorder, false);
    ASSERT_TRUE(conn);
    Common::NetUdpListenI* sock = conn.dynamicCast<Common::NetUdpConnI>()->_listen.get();
    const int sockPort = net_addr_port(&sock->_addr);
    for (const Case& c : cases) {
        for (bool send : {false, true}) {
            if (send && std::string(c.host) == "::1") continue; // the real socket is IPv4
            SCOPED_TRACE(std::string(c.name) + (send ? " (send)" : " (receive)"));
            // Each case and direction gets its own clock and emulator, so no setting or queued
            // datagram carries over.
            ClockScope cs;
            Handle<NetEmulatorI> e = new NetEmulatorI;
            const std::string prefix = send ? "NetEmulator.Udp.Send" : "NetEmulator.Udp.Recv";
            // Without a delay, an exempt datagram could not be told from an ordinary one.
            e->setConfig((prefix + "Delay").c_str(), "100");
            // On the send side the real ports stand in for 4000 (local) and 5000 (peer).
            auto portText = [&](const char* v) {
                std::vector<String> pieces;
                String(v).split(pieces, ",");
                std::string t;
                for (const String& p : pieces) {
                    // Every setting passes through here, the MTU too, which comes out unchanged.
                    // With a real peer port of 40123, "5000,5001" becomes "40123,5001" on the send
                    // side.
                    int port = p.toInt(0);
                    if (send && port == 4000) port = sockPort;
                    if (send && port == 5000) port = rawPort;
                    t += (t.empty() ? "" : ",") + std::to_string(port);
                }
                return t;
            };
            for (auto& [k, v] : c.settings) e->setConfig((prefix + k).c_str(), portText(v).c_str());
            auto d = datagram(1, c.length);
            size_t got = 0;
            Handle<TimedRecorder> rec = new TimedRecorder;
            if (send) {
                if (c.localPort != 4000 || c.peerPort != 5000) continue; // only these map to real ports
                net_addr dest = addr("127.0.0.1", rawPort);
                // A datagram dropped by the MTU or a port rule is still reported as sent in full,
                // unlike one refused by a full buffer, which gives -1.
                EXPECT_EQ(e->sendUdp(sock, &dest, d.data(), c.length), c.length);
                // Reading removes the datagram from the socket, so the second count cannot see the
                // first one again and the sum stays right.
                auto count = [&] { return rawRead(raw, 2000, 20).empty() ? 0u : 1u; };
                got = count();
                EXPECT_EQ(got, c.fate == Now ? 1u : 0u);
                runUntil(cs, e.get(), cs.clock.nowMs() + 100);
                got += count();
            } else {
                net_addr local = addr(std::string(c.host) == "::1" ? "::1" : "127.0.0.1", c.localPort);
                net_addr peer = addr(c.host, c.peerPort);
                e->recvUdp(&local, &peer, rec.get(), d.data(), c.length);
                EXPECT_EQ(rec->count(), c.fate == Now ? 1u : 0u);
                // Stopping at 99 ms and then adding 1 ms pins the delivery to the hundredth
                // millisecond, neither earlier nor later.
                runUntil(cs, e.get(), cs.clock.nowMs() + 99);
                EXPECT_EQ(rec->count(), c.fate == Now ? 1u : 0u);
                runUntil(cs, e.get(), cs.clock.nowMs() + 1);
                got = rec->count();
            }
            EXPECT_EQ(got, c.fate == Never ? 0u : 1u);
        }
    }
    close(raw);
    conn->close();
    driver->shutdown();
}

// "FromArrival": the delay runs from the arrival of the datagram the thread delivers (a late
// thread does not lengthen the path), never from a time ahead of now; a datagram already due
// goes at once; nextDueIn tells a sleeping caller when to run schd again.
TEST(NetEmulator, DelayFromArrivalAndNextDue)
{
    struct Case {
        const char* name;
        bool fromArrival;
        int arrivalAgo; // ticks before now; INT32_MIN: no delivery under way
        unsigned dueIn;
    };
    const int kNone = INT32_MIN;
    // With a delay of 20, an arrival 7 ticks ago leaves 20 - 7 = 13. An arrival 5 ticks ahead
    // counts as now and gives 20, not 25. One 25 ticks ago was due 5 ticks back, so it goes at
    // once.
    const Case cases[] = {
        {"held up 7 ms", true, 7, 13},
        {"held up 7 ms, setting off", false, 7, 20},
        {"no delivery under way", true, kNone, 20},
        {"arrival ahead of the clock", true, -5, 20},
        {"held up past the delay", true, 25, 0},
    };
    Handle<NetDriverI> driver = makeDriver();
    int raw = rawSocket(SOCK_DGRAM, "127.0.0.1", 0, false);
    sockaddr_in a{};
    socklen_t alen = sizeof(a);
    getsockname(raw, reinterpret_cast<sockaddr*>(&a), &alen);
    Handle<NetSender> conn = driver->connect("udp", "", 0, "127.0.0.1", ntohs(a.sin_port), new Recorder, false);
    ASSERT_TRUE(conn);
    Common::NetUdpListenI* sock = conn.dynamicCast<Common::NetUdpConnI>()->_listen.get();
    net_addr dest = addr("127.0.0.1", ntohs(a.sin_port));
    net_addr local = addr("127.0.0.1", 4000), source = addr("127.0.0.1", 5000);
    for (const Case& c : cases) {
        for (bool send : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (send ? " (send)" : " (receive)"));
            ClockScope cs;
            Handle<NetEmulatorI> e = new NetEmulatorI;
            const std::string prefix = send ? "NetEmulator.Udp.Send" : "NetEmulator.Udp.Recv";
            e->setConfig((prefix + "Delay").c_str(), "20");
            e->setConfig((prefix + "FromArrival").c_str(), c.fromArrival ? "1" : "0");
            // -1 stands for an empty queue: there is nothing to wake up for.
            EXPECT_EQ(e->nextDueIn(), -1);
            const unsigned t0 = Common::getCurTicks();
            Handle<TimedRecorder> rec = new TimedRecorder;
            auto d = datagram(1, 32);
            {
                // The pointer allows the scope to be left out for the case without a delivery. The
                // block ends it before the clock moves, so the later schd() calls do not run
                // inside it.
                std::unique_ptr<Common::ArrivalScope> scope;
                // For -5 the conversion to unsigned wraps, and so does the subtraction, which
                // yields t0 + 5.
                if (c.arrivalAgo != kNone) scope.reset(new Common::ArrivalScope(t0 - static_cast<unsigned>(c.arrivalAgo)));
                if (send) EXPECT_EQ(e->sendUdp(sock, &dest, d.data(), 32), 32);
                else e->recvUdp(&local, &source, rec.get(), d.data(), 32);
            }
            // A datagram that must be there gets up to two seconds to cross the loopback. Where
            // none is expected, a short wait keeps the test quick.
            auto arrived = [&] { return send ? !rawRead(raw, 64, c.dueIn == 0 ? 2000 : 20).empty() : rec->count() == 1; };
            if (c.dueIn == 0) {
                EXPECT_TRUE(arrived());
                // It left within the call and was never queued.
                EXPECT_EQ(e->nextDueIn(), -1);
                continue;
            }
            EXPECT_EQ(e->nextDueIn(), static_cast<int>(c.dueIn));
            // Stops one tick short of the due time: for 13 the clock runs 12 ms, one remains, and
            // nothing may have arrived yet.
            runUntil(cs, e.get(), cs.clock.nowMs() + c.dueIn - 1);
            EXPECT_EQ(e->nextDueIn(), 1);
            EXPECT_FALSE(arrived());
            runUntil(cs, e.get(), cs.clock.nowMs() + 1);
            if (!send) {
                ASSERT_EQ(rec->count(), 1u);
                EXPECT_EQ(rec->got[0].tick, t0 + c.dueIn);
                // The receiver sees the due tick as the arrival, not the earlier tick of the
                // delivery that was held up.
                EXPECT_EQ(rec->got[0].arrival, t0 + c.dueIn) << "the emulated link hands it over when due";
            } else {
                EXPECT_FALSE(rawRead(raw, 64, 2000).empty());
            }
            EXPECT_EQ(e->nextDueIn(), -1);
        }
    }
    // A datagram waiting for the bandwidth moves on at its direction's next tick.
    ClockScope cs;
    Handle<NetEmulatorI> e = new NetEmulatorI;
    e->setConfig("NetEmulator.Udp.RecvBwKbps", "100");
    Handle<TimedRecorder> rec = new TimedRecorder;
    for (int i = 0; i < 2; ++i) {
        auto d = datagram(i, 1000);
        e->recvUdp(&local, &source, rec.get(), d.data(), 1000);
    }
    // With no delay set, the first datagram finds the link free and passes within the call. The
    // second must wait the 78.125 ms the first one takes, rounded down to 78.
    EXPECT_EQ(rec->count(), 1u);
    EXPECT_EQ(e->nextDueIn(), 78);
    close(raw);
    conn->close();
    driver->shutdown();
}

// Real datagrams on loopback through the driver's own emulator.
TEST(NetEmulator, LossOnLoopback)
{
    Handle<NetDriverI> driver = makeDriver();
    int raw = rawSocket(SOCK_DGRAM, "127.0.0.1", 0, false);
    int big = 16 << 20;
    // SO_RCVBUFFORCE is Linux only and needs CAP_NET_ADMIN; if it fails, the default size stays. A
    // datagram the kernel drops for lack of room would be counted as emulated loss.
    setsockopt(raw, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof(big));
    sockaddr_in a{};
    socklen_t alen = sizeof(a);
    getsockname(raw, reinterpret_cast<sockaddr*>(&a), &alen);
    Handle<NetSender> conn = driver->connect("udp", "", 0, "127.0.0.1", ntohs(a.sin_port), new Recorder, false);
    ASSERT_TRUE(conn);
    // Counts what has arrived until the socket stays silent for the length of the wait.
    auto drain = [&] {
        int n = 0;
        while (!rawRead(raw, 64, 50).empty()) ++n;
        return n;
    };

    // Loss is given in thousandths: 100 drops one datagram in ten, 1000 all of them.
    driver->setConfig("NetEmulator.Udp.SendLoss", "100");
    const unsigned char d[16] = {1};
    int arrived = 0;
    // Draining after every 1000 sends keeps the kernel's queue short, so that the losses counted
    // are the emulator's.
    for (int batch = 0; batch < 20; ++batch) {
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(conn->send(d, 16), 16);
        arrived += drain();
    }
    // Of 20000 datagrams 18000 should arrive, with a standard deviation of about 42. The limits
    // lie 200 away, more than four deviations, so chance hardly ever breaks them.
    EXPECT_GE(arrived, 17800); // 9 to 11 % lost
    EXPECT_LE(arrived, 18200);

    driver->setConfig("NetEmulator.Udp.SendLoss", "1000");
    for (int i = 0; i < 100; ++i) ASSERT_EQ(conn->send(d, 16), 16); // reported sent, all lost
    EXPECT_EQ(drain(), 0);
    driver->setConfig("NetEmulator.Udp.SendLoss", "0");
    // With its only setting back at 0 the send side is inactive again, and all of the next 100
    // must arrive.
    EXPECT_FALSE(driver->_emulator->_send.active.load());
    for (int i = 0; i < 100; ++i) conn->send(d, 16);
    EXPECT_EQ(drain(), 100);

    // The receive side: datagrams from a blocked source port vanish, others come after the delay.
    Handle<Recorder> rec = new Recorder;
    int port = wexo::test::freeLoopbackPort(true);
    Handle<NetSender> listen = driver->listen("udp", "127.0.0.1", port, rec.get(), false);
    ASSERT_TRUE(listen);
    // Matches the source port of raw. Both settings are made before the first datagram is sent to
    // the listener.
    driver->setConfig("NetEmulator.Udp.RecvBlockPorts", std::to_string(ntohs(a.sin_port)).c_str());
    driver->setConfig("NetEmulator.Udp.RecvDelay", "30");
    int other = rawSocket(SOCK_DGRAM, "127.0.0.1", 0, false);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(raw, "blocked", 7, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    sendto(other, "delayed", 7, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    // Two children are awaited although one source is blocked: its data vanishes, but a child for
    // it is still expected. The call below reads the same children again.
    ASSERT_TRUE(waitFor([&] { return rec->takeChildren().size() == 2; }));
    auto children = rec->takeChildren();
    // Both texts are 7 bytes long, so the count only shows that one of them came; the comparison
    // below tells which. Joining both children avoids relying on their order.
    ASSERT_TRUE(waitFor([&] { return children[0]->byteCount() + children[1]->byteCount() == 7; }));
    std::string got = joined(children[0].get()) + joined(children[1].get());
    EXPECT_EQ(got, "delayed");
    close(other);
    close(raw);
    conn->close();
    listen->close();
    driver->shutdown();
}

} // namespace

}  // namespace net_emulator_test
