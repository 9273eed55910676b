// wexo:sanitize  (receive path and address parsers)
#include "modules/udp_transport/interface/udp_transport.h"
#include "modules/udp_transport/source/udp_socket_manager_posix.h"
#include "modules/udp_transport/source/udp_socket_posix.h"
#include "modules/udp_transport/source/udp_transport_impl.h"
#include "tests/modules/udp_transport/udp_test_util.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>

namespace udp_transport_test {

using namespace ruvedor;
using namespace udptest;
using udptest::Receiver;

namespace {

// The returned pointer's deleter calls UdpTransport::Destroy, so a test that leaves early on a
// failed ASSERT still gives the transport back.
TransportPtr makeTransport(int id = 0)
{
    uint8_t threads = 1;
    return TransportPtr(UdpTransport::Create(id, threads));
}

// Tells by trying: a plain UDP socket is opened on ::1, and a machine without IPv6 loopback makes
// that fail. Tests use the answer to skip, or to leave out the part that has to bind.
bool haveIpV6Loopback()
{
    RawSocket s("::1");
    return s.ok();
}

} // namespace

// Each row runs one text through the parser of one family. The strict cases matter most: leading
// zeros, blanks, trailing characters and an IPv6 zone suffix are refused, and dotted IPv4 text is
// not valid IPv6 unless it is embedded as in ::ffff:10.0.0.1.
TEST(UdpTransportAddress, ValidityTable)
{
    struct Case {
        const char* text;
        bool ipV6;
        bool valid;
    } cases[] = {
        {"192.168.1.10", false, true}, {"0.0.0.0", false, true},
        {"255.255.255.255", false, true}, {"1.2.3", false, false},
        {"256.1.1.1", false, false},   {"1.2.999.4", false, false},
        {"1234.1.1.1", false, false},  {"a.b.c.d", false, false},
        {"1.2.3.4.", false, false},    {"1.2.3.4x", false, false},
        {" 1.2.3.4", false, false},    {"01.2.3.4", false, false},
        {"1..3.4", false, false},      {"", false, false},
        {"::1", true, true},           {"fe80::1", true, true},
        {"::ffff:10.0.0.1", true, true}, {"2001:db8:0:0:1:0:0:1", true, true},
        {"1:2:3:4:5:6:7:8:9", true, false}, {"1:::2", true, false},
        {"12345::1", true, false},     {"::ffff:10.0.0.256", true, false},
        {"1.2.3.4", true, false},      {"fe80::1%eth0", true, false},
        {"g::1", true, false},         {"::1:2:3.4", true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UdpTransport::IsIpAddressValid(c.text, c.ipV6), c.valid)
            << c.text << (c.ipV6 ? " (IPv6)" : " (IPv4)");
    EXPECT_FALSE(UdpTransport::IsIpAddressValid(nullptr, false));
    EXPECT_EQ(UdpTransport::InetAddrIPV4("a.b.c.d"), static_cast<uint32_t>(INADDR_NONE));
    EXPECT_EQ(UdpTransport::InetAddrIPV4("10.0.0.1"), htonl(0x0A000001));
    uint8_t v6[16];
    // Success is 0 and failure -1 here, unlike inet_pton, which returns 1 for success and 0 for
    // bad text.
    EXPECT_EQ(UdpTransport::InetPresentationToNumeric(AF_INET6, "::1", v6), 0);
    EXPECT_EQ(v6[15], 1);
    EXPECT_EQ(UdpTransport::InetPresentationToNumeric(AF_INET, "1.2.3", v6), -1);
}

TEST(UdpTransportAddress, IPAddressRoundTrip)
{
    SocketAddress a;
    std::memset(&a, 0, sizeof(a));
    a._sockaddr_in.sin_family = kAfInet;
    a._sockaddr_in.sin_port = htons(5004);
    a._sockaddr_in.sin_addr = htonl(0x7F000001);
    char ip[64];
    uint32_t size = sizeof(ip);
    uint16_t port = 0;
    ASSERT_EQ(UdpTransport::IPAddress(a, ip, size, port), 0);
    EXPECT_STREQ(ip, "127.0.0.1");
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(port, 5004);

    // Both families are views of the same storage, so the IPv4 bytes have to be wiped first; left
    // in place they would show up in the IPv6 address instead of the zeros that shorten to "::1".
    std::memset(&a, 0, sizeof(a));
    a._sockaddr_in6.sin6_family = kAfInet6;
    a._sockaddr_in6.sin6_port = htons(6000);
    a._sockaddr_in6.sin6_addr[15] = 1;
    // The last call replaced the capacity with the text length, so it is set again before the
    // buffer is reused.
    size = sizeof(ip);
    ASSERT_EQ(UdpTransport::IPAddress(a, ip, size, port), 0);
    EXPECT_STREQ(ip, "::1");
    EXPECT_EQ(port, 6000);
    size = 2;   // too small for the text
    EXPECT_EQ(UdpTransport::IPAddress(a, ip, size, port), -1);
    a._sockaddr_in.sin_family = 99;
    // Full capacity again, so that the unknown family is the reason for the failure and not the
    // short buffer of the step before.
    size = sizeof(ip);
    EXPECT_EQ(UdpTransport::IPAddress(a, ip, size, port), -1);

    uint32_t local = 0;
    EXPECT_EQ(UdpTransport::LocalHostAddress(local), 0);
    EXPECT_NE(local, htonl(0x7F000001));   // never the loopback
}

// Covers the manager's two forms: the shared instance handed out by Create, where each Create is
// paired with a Return, and objects built directly, whose worker count and start-up rules can be
// looked at.
TEST(UdpSocketManager, SharedInstanceAndWorkerLimit)
{
    uint8_t one = 1;
    UdpSocketManager* a = UdpSocketManager::Create(1, one);
    UdpSocketManager* b = UdpSocketManager::Create(2, one);
    EXPECT_EQ(a, b);
    UdpSocketManager::Return();
    UdpSocketManager::Return();

    UdpSocketManagerPosix mgr;
    uint8_t twenty = 20;
    ASSERT_TRUE(mgr.Init(0, twenty));
    // The requested number is kept as asked while the workers really made stop at 8, so the two
    // getters differ for a request of 20. A second Init on the same object is refused.
    EXPECT_EQ(mgr.WorkThreads(), 20);
    EXPECT_EQ(mgr.WorkersCreated(), 8);
    EXPECT_FALSE(mgr.Init(0, twenty));
    EXPECT_TRUE(mgr.Start());
    EXPECT_TRUE(mgr.Stop());

    UdpSocketManagerPosix none;
    uint8_t zero = 0;
    // Zero workers is not an error for Init; it shows later, when AddSocket finds nobody to serve
    // the socket and returns false.
    EXPECT_TRUE(none.Init(0, zero));
    UdpSocketPosix s(0, &none);
    EXPECT_FALSE(none.AddSocket(&s));   // no worker to take it
}

namespace {
// Stands in for a transport as the target of a raw socket's callback. The manager's thread appends
// while the test thread waits or copies, so both sides go through the mutex.
struct SocketSink {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> got;
    // The socket hands back the pointer given to CreateSocket as obj, which is how this static
    // function finds its sink. The bytes are copied into a string, so nothing refers to the
    // caller's buffer after the return.
    static void Callback(void* obj, const int8_t* data, int32_t len, const SocketAddress*)
    {
        auto* self = static_cast<SocketSink*>(obj);
        std::lock_guard<std::mutex> lock(self->m);
        self->got.emplace_back(reinterpret_cast<const char*>(data), len);
        self->cv.notify_all();
    }
    bool waitFor(size_t n, int ms = 5000)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return got.size() >= n; });
    }
    // Returns a copy made under the lock, so the caller can walk through it while further
    // datagrams come in.
    std::vector<std::string> all()
    {
        std::lock_guard<std::mutex> lock(m);
        return got;
    }
};

// Port and address are stored in network byte order, as the socket calls expect. The memset clears
// the bytes that the IPv4 fields don't cover.
SocketAddress loopback(uint16_t port)
{
    SocketAddress a;
    std::memset(&a, 0, sizeof(a));
    a._sockaddr_in.sin_family = kAfInet;
    a._sockaddr_in.sin_port = htons(port);
    a._sockaddr_in.sin_addr = htonl(0x7F000001);
    return a;
}
} // namespace

// Follows one socket through its life: bound but not receiving, receiving, renewed after repeated
// calls of ReCreateSocket, and closed. A second socket is closed straight after creation. Since
// the reads happen on the manager's thread, each step waits for an effect it can see before the
// next one starts.
TEST(UdpSocket, ReceivingFlagCloseAndReCreate)
{
    uint8_t one = 1;
    UdpSocketManager* mgr = UdpSocketManager::Create(0, one);
    SocketSink sink;
    auto* s = static_cast<UdpSocketPosix*>(
        UdpSocketWrapper::CreateSocket(0, mgr, &sink, &SocketSink::Callback));
    ASSERT_NE(s, nullptr);
    uint16_t port = twoPorts().first;
    ASSERT_TRUE(s->Bind(loopback(port)));
    RawSocket peer("127.0.0.1");

    // Not yet receiving: read and dropped. The manager reads in order, so once
    // the second datagram has left the queue the first one was handled; only
    // the second may meet StartReceiving.
    auto sendAndWaitRead = [&](const char* text) {
        peer.sendTo("127.0.0.1", port, text);
        return wexo::test::waitFor([&] {
            int queued = -1;
            // For UDP, FIONREAD gives the size of the next waiting datagram, so 0 means the queue
            // is empty as long as no empty datagram is sent; the texts used here are not empty.
            return ioctl(s->GetFd(), FIONREAD, &queued) == 0 && queued == 0;
        });
    };
    ASSERT_TRUE(sendAndWaitRead("dropped"));
    ASSERT_TRUE(sendAndWaitRead("dropped too"));
    EXPECT_TRUE(sink.all().empty());
    s->StartReceiving();
    peer.sendTo("127.0.0.1", port, "first");
    // Looks at the last entry instead of the number of entries, because "dropped too" may or may
    // not have been delivered ahead of "first".
    ASSERT_TRUE(wexo::test::waitFor([&] {
        auto got = sink.all();
        return !got.empty() && got.back() == "first";
    }));
    auto got = sink.all();
    EXPECT_EQ(std::count(got.begin(), got.end(), "dropped"), 0);
    // Either 1 or 2, depending on whether "dropped too" slipped in. The later waits count from
    // here, so they hold in both cases.
    const size_t base = got.size();

    // Three broken pipes leave the socket alone; the fourth renews it,
    // bound to the same address and still served by the manager.
    const int fd = s->GetFd();
    // The descriptor number stays the same across a renewal, so it can't show that the socket was
    // replaced. The inode can, since each open socket has its own.
    auto inode = [&] {
        struct stat st {};
        fstat(s->GetFd(), &st);
        return st.st_ino;
    };
    const auto before = inode();
    for (int i = 0; i < 3; ++i)
        s->ReCreateSocket();
    EXPECT_EQ(inode(), before);
    // Traffic between the third and fourth call shows that the first three left a working socket,
    // not just an unchanged inode.
    peer.sendTo("127.0.0.1", port, "second");
    ASSERT_TRUE(sink.waitFor(base + 1));
    s->ReCreateSocket();
    EXPECT_EQ(s->GetFd(), fd);   // a new socket under the same descriptor
    EXPECT_NE(inode(), before);
    peer.sendTo("127.0.0.1", port, "after renewal");
    // "second" sits at index base and "after renewal" at base + 1, hence the wait for base + 2
    // entries.
    ASSERT_TRUE(sink.waitFor(base + 2));
    EXPECT_EQ(sink.all()[base + 1], "after renewal");
    // The callback writes into sink, a local of this test, so the socket is closed before the
    // function ends.
    s->CloseBlocking();

    // Closed right after creation, before the worker took it in.
    UdpSocketWrapper* quick = UdpSocketWrapper::CreateSocket(0, mgr, &sink, &SocketSink::Callback);
    ASSERT_NE(quick, nullptr);
    quick->CloseBlocking();
    UdpSocketManager::Return();
}

namespace {
// Sends count packets from a to b in bursts, waiting for each to arrive.
void exchange(UdpTransport& from, Receiver& rx, uint32_t count, size_t alreadyThere = 0)
{
    const uint32_t burst = 40;   // well inside the default receive buffer
    // Each burst has to arrive before the next is sent, which keeps the receive queue short. With
    // a count of 10000 there are 250 bursts; the last starts at 9960 and std::min stops it at
    // 10000.
    for (uint32_t i = 0; i < count; i += burst) {
        for (uint32_t j = i; j < std::min(count, i + burst); ++j) {
            // Sizes run from 60 to 1159 bytes and depend on the index alone, so the receiving side
            // can rebuild the expected packet from the index it finds.
            std::string p = rtpPacket(j, 60 + j % 1100);
            ASSERT_EQ(from.SendPacket(0, p.data(), static_cast<int>(p.size()), 0, 0),
                      static_cast<int>(p.size()));
        }
        // alreadyThere shifts the target for a receiver that holds packets from earlier; without
        // it the wait would be met too soon.
        ASSERT_TRUE(rx.waitFor(alreadyThere + std::min(count, i + burst))) << "at " << i;
    }
}

// Runs two transports against each other over one loopback address: 10000 RTP packets one way,
// then RTCP back, first multiplexed and then on its own port. The sender's ports are checked on
// arrival, which shows that each side sends from the sockets it receives on.
void loopbackPair(const char* ip, bool ipV6)
{
    Receiver rxA, rxB;   // outlive the transports that deliver into them
    auto a = makeTransport(1);
    auto b = makeTransport(2);
    // Has to come before any socket is set up; once sockets exist, EnableIpV6 returns -1.
    if (ipV6) {
        ASSERT_EQ(a->EnableIpV6(), 0);
        ASSERT_EQ(b->EnableIpV6(), 0);
    }
    auto [aRtp, aRtcp] = twoPorts();
    auto [bRtp, bRtcp] = twoPorts();
    ASSERT_EQ(a->InitializeReceiveSockets(&rxA, aRtp, ip, nullptr, aRtcp), 0);
    ASSERT_EQ(b->InitializeReceiveSockets(&rxB, bRtp, ip, nullptr, bRtcp), 0);
    ASSERT_EQ(a->StartReceiving(), 0);
    ASSERT_EQ(b->StartReceiving(), 0);
    ASSERT_EQ(a->InitializeSendSockets(ip, bRtp, bRtcp), 0);
    ASSERT_EQ(b->InitializeSendSockets(ip, aRtp, aRtcp), 0);

    exchange(*a, rxB, 10000);
    auto got = rxB.packets();
    // A failed ASSERT inside exchange returns from exchange only, so this check is what stops the
    // function when packets are missing.
    ASSERT_EQ(got.size(), 10000u);
    for (uint32_t i = 0; i < got.size(); ++i) {
        uint32_t index = packetIndex(got[i].data);
        // The index comes from the packet itself, so this checks content and length but not order.
        // Index 2345, for example, must have 60 + 145 = 205 bytes.
        ASSERT_EQ(got[i].data, rtpPacket(index, 60 + index % 1100));
        EXPECT_EQ(got[i].ip, ip);
        EXPECT_EQ(got[i].port, aRtp);
        EXPECT_FALSE(got[i].rtcp);
    }

    // RTCP both ways: multiplexed on the RTP ports by default, then apart.
    std::string rtcp = "\x80\xc9\x00\x01rtcp";
    ASSERT_GT(b->SendRTCPPacket(0, rtcp.data(), static_cast<int>(rtcp.size())), 0);
    ASSERT_TRUE(rxA.waitFor(1));
    EXPECT_FALSE(rxA.packets()[0].rtcp);   // arrived on the RTP socket
    ASSERT_EQ(b->EnableRtcpMux(false), 0);
    ASSERT_GT(b->SendRTCPPacket(0, rtcp.data(), static_cast<int>(rtcp.size())), 0);
    ASSERT_TRUE(rxA.waitFor(2));
    EXPECT_TRUE(rxA.packets()[1].rtcp);
    EXPECT_EQ(rxA.packets()[1].port, bRtcp);
    EXPECT_EQ(rxA.packets()[1].data, rtcp);

    char remote[64];
    uint16_t rtpPort = 0, rtcpPort = 0;
    // Reports whom b last heard from. Because a has sent RTP but no RTCP, only the RTP port is
    // compared.
    b->RemoteSocketInformation(remote, rtpPort, rtcpPort);
    EXPECT_STREQ(remote, ip);
    EXPECT_EQ(rtpPort, aRtp);
}

} // namespace

// A test asks for its ports, then binds them: ports asked for one after the
// other, none bound yet (as the two ends' pairs of a loopback call), are all
// new, their RTCP neighbours included.
TEST(UdpTransportPorts, NoPortIsHandedOutTwiceBeforeItIsBound)
{
    // Each pair stands for four numbers, the two ports and their neighbours, so 250 rounds must
    // give 1000 different ones. insert reports false in second when a number was there before.
    std::set<uint16_t> seen;
    for (int i = 0; i < 250; ++i) {
        const auto [a, b] = twoPorts();
        for (uint16_t p : {a, uint16_t(a + 1), b, uint16_t(b + 1)})
            EXPECT_TRUE(seen.insert(p).second) << p << " again in pair " << i;
    }
}

TEST(UdpTransport, LoopbackPairIpV4)
{
    loopbackPair("127.0.0.1", false);
}

TEST(UdpTransport, LoopbackPairIpV6)
{
    if (!haveIpV6Loopback())
        GTEST_SKIP() << "no IPv6 loopback";
    loopbackPair("::1", true);
}

TEST(UdpTransport, FilterAndSenderVerificationTable)
{
    RawSocket first("127.0.0.1");
    RawSocket other("127.0.0.2");
    ASSERT_TRUE(first.ok() && other.ok());
    struct Step {
        RawSocket* from;
        bool accepted;
    };
    struct Case {
        const char* name;
        const char* filterIp;     // null: none
        uint16_t rtpFilterPort;   // 0: any
        const char* dest;
        std::vector<Step> steps;
        bool resetDestBeforeLast;
    } cases[] = {
        {"no filter, unverified", nullptr, 0, "127.0.0.9", {{&other, true}, {&first, true}}, false},
        {"IP filter matches", "127.0.0.2", 0, "127.0.0.9", {{&other, true}}, false},
        {"IP filter refuses", "127.0.0.3", 0, "127.0.0.9", {{&other, false}, {&first, false}}, false},
        {"port filter matches", nullptr, first.port(), "127.0.0.9", {{&first, true}}, false},
        {"port filter refuses", nullptr, static_cast<uint16_t>(first.port() ^ 1), "127.0.0.9",
         {{&first, false}}, false},
        {"latched sender refuses others", nullptr, 0, "127.0.0.1",
         {{&first, true}, {&other, false}, {&first, true}}, false},
        {"new destination clears the latch", nullptr, 0, "127.0.0.1",
         {{&first, true}, {&other, true}}, true},
    };
    // Each case gets its own transport and receiver, so no filter, latch or packet count carries
    // over from the case before.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Receiver rx;
        auto t = makeTransport();
        auto [rtp, rtcpPort] = twoPorts();
        ASSERT_EQ(t->InitializeReceiveSockets(&rx, rtp, "127.0.0.1", nullptr, rtcpPort), 0);
        ASSERT_EQ(t->StartReceiving(), 0);
        ASSERT_EQ(t->InitializeSendSockets(c.dest, 9, 9), 0);
        if (c.filterIp) {
            ASSERT_EQ(t->SetFilterIP(c.filterIp), 0);
            char text[64];
            // Read back only when a filter was set, since FilterIP returns -1 without one.
            ASSERT_EQ(t->FilterIP(text), 0);
            EXPECT_STREQ(text, c.filterIp);
        }
        // The 0 for RTCP leaves that side unfiltered.
        t->SetFilterPorts(c.rtpFilterPort, 0);
        size_t expected = 0;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            // Setting the same destination again is enough to open the latch. In the last case
            // this happens before step 1, so the packet from other is taken although first had
            // already been accepted.
            if (c.resetDestBeforeLast && i + 1 == c.steps.size()) {
                ASSERT_EQ(t->SetSendIP(c.dest), 0);
            }
            ASSERT_TRUE(c.steps[i].from->sendTo("127.0.0.1", rtp, "step" + std::to_string(i)));
            // An accepted packet ends its wait on arrival. A refused one can be shown only by time
            // passing, so those steps cost 300 ms each: in the latched case, step 1 waits for a
            // second packet that must not come, and step 2 then becomes the second.
            if (c.steps[i].accepted) {
                ++expected;
                ASSERT_TRUE(rx.waitFor(expected)) << "step " << i;
                EXPECT_EQ(rx.packets().back().data, "step" + std::to_string(i));
            } else {
                EXPECT_FALSE(rx.waitFor(expected + 1, 300)) << "step " << i;
            }
        }
        if (c.rtpFilterPort && !c.steps.back().accepted) {
            // Starts as "x" so that an empty result proves the call wrote to it.
            char last[64] = "x";
            uint16_t p1, p2;
            t->RemoteSocketInformation(last, p1, p2);
            EXPECT_STREQ(last, "");   // a port-filtered packet clears the last sender
        }
    }
}

// Sends to both ports with just the RTCP filter set to a port the peer doesn't have. The two
// datagrams go to different sockets and may be handled in either order, so the 300 ms wait for a
// second packet is what shows that the RTCP one was dropped.
TEST(UdpTransport, RtcpPortFilterBlocksOnlyRtcp)
{
    Receiver rx;
    auto t = makeTransport();
    auto [rtp, rtcp] = twoPorts();
    RawSocket peer("127.0.0.1");
    ASSERT_EQ(t->InitializeReceiveSockets(&rx, rtp, nullptr, nullptr, rtcp), 0);
    ASSERT_EQ(t->StartReceiving(), 0);
    t->SetFilterPorts(0, static_cast<uint16_t>(peer.port() ^ 1));
    peer.sendTo("127.0.0.1", rtcp, "rtcp");
    peer.sendTo("127.0.0.1", rtp, "rtp");
    ASSERT_TRUE(rx.waitFor(1));
    EXPECT_FALSE(rx.waitFor(2, 300));
    EXPECT_EQ(rx.packets()[0].data, "rtp");
    EXPECT_EQ(t->SetFilterIP("300.1.1.1"), -1);
    EXPECT_EQ(t->LastError(), UdpTransport::FILTER_ERROR);
    // Null removes the filter and counts as success; FilterIP then has nothing to report and
    // returns -1.
    EXPECT_EQ(t->SetFilterIP(nullptr), 0);
    char text[64];
    EXPECT_EQ(t->FilterIP(text), -1);
}

TEST(UdpTransport, SetupPortsAndErrors)
{
    // Shared by the first and the last block below. The blocks' braces matter: the first transport
    // is gone before the last one binds p1 again.
    auto [p1, p2] = twoPorts();
    {
        // Receive ports default to the destination's; RTCP to RTP + 1 when free.
        auto t = makeTransport();
        Receiver rx;
        ASSERT_EQ(t->InitializeSendSockets("127.0.0.1", p1, p2), 0);
        // The RTP port of 0 is filled from the destination, so InitializeSendSockets has to come
        // first. Without a destination the same 0 fails with kPortInvalid, as the next block
        // shows.
        ASSERT_EQ(t->InitializeReceiveSockets(&rx, 0, nullptr, nullptr, p2), 0);
        char ip[64], mc[64];
        uint16_t rtp = 0, rtcp = 0;
        t->ReceiveSocketInformation(ip, rtp, rtcp, mc);
        EXPECT_EQ(rtp, p1);
        EXPECT_EQ(rtcp, p2);
        EXPECT_STREQ(ip, "0.0.0.0");
        EXPECT_TRUE(t->ReceiveSocketsInitialized());
        EXPECT_EQ(t->EnableIpV6(), -1);
        EXPECT_EQ(t->LastError(), UdpTransport::kIpVersion6Error);
        // A DSCP value has six bits, so 63 is the highest and 64 the first to be refused.
        EXPECT_EQ(t->SetToS(64, true), -1);
        EXPECT_EQ(t->LastError(), UdpTransport::kTosInvalid);
        ASSERT_EQ(t->SetToS(46, true), 0);
        for (int fd : {t->GetRtpSocket(), t->GetRtcpSocket()}) {
            int tos = 0;
            socklen_t len = sizeof(tos);
            ASSERT_EQ(getsockopt(fd, IPPROTO_IP, IP_TOS, &tos, &len), 0);
            // The DSCP fills the upper six bits of the ToS byte, so 46 reads back as 46 * 4 = 184.
            EXPECT_EQ(tos, 184);
        }
        EXPECT_EQ(t->SetToS(10, false), -1);   // method switch
        EXPECT_EQ(t->SetPCP(3), -1);
        EXPECT_EQ(t->LastError(), UdpTransport::kPcpError);
        EXPECT_EQ(t->SetQoS(true, 2), -1);
        // Starts as true so that the false below must come from the call: the refused SetQoS left
        // QoS off.
        bool qos = true;
        int32_t st = 0, dscp = 0;
        t->QoS(qos, st, dscp);
        EXPECT_FALSE(qos);
        // A null receiver with port 0 is accepted and keeps the sockets open.
        EXPECT_EQ(t->InitializeReceiveSockets(nullptr, 0), 0);   // sockets stay
        EXPECT_TRUE(t->ReceiveSocketsInitialized());
    }
    {
        auto t = makeTransport();
        Receiver rx;
        EXPECT_EQ(t->InitializeReceiveSockets(&rx, 0), -1);
        EXPECT_EQ(t->LastError(), UdpTransport::kPortInvalid);
        EXPECT_EQ(t->InitializeSendSockets("a.b.c.d", 5000), -1);
        EXPECT_EQ(t->LastError(), UdpTransport::kIpAddressInvalid);
        EXPECT_FALSE(t->SendSocketsInitialized());
        // A bad address gives 2 here, not -1, so only a comparison with 0 tells success from
        // failure.
        EXPECT_EQ(t->SetSendIP("a.b.c.d"), 2);
        EXPECT_EQ(t->SendPacket(0, "x", 1, 0, 0), -1);   // nowhere to send
        EXPECT_EQ(t->InitializeSourcePorts(0), -1);
        EXPECT_EQ(t->StartReceiving(), -1);
        EXPECT_EQ(t->LastError(), UdpTransport::kStartReceiveError);
        ASSERT_EQ(t->SetSendIP("127.0.0.1"), 0);
        ASSERT_EQ(t->SetSendPorts(4000, 4000), 0);
        ASSERT_EQ(t->EnableRtcpMux(false), 0);
        char ip[64];
        uint16_t rtp = 0, rtcp = 0;
        t->SendSocketInformation(ip, rtp, rtcp);
        // Both ports were set to 4000, but with multiplexing off RTCP is reported on the port
        // after RTP.
        EXPECT_EQ(rtcp, 4001);
        EXPECT_STREQ(ip, "127.0.0.1");
        EXPECT_EQ(t->TimeUntilNextProcess(), 100);
        EXPECT_EQ(t->Process(), 0);
    }
    {
        auto t = makeTransport();
        ASSERT_EQ(t->EnableIpV6(), 0);
        EXPECT_TRUE(t->IpV6Enabled());
        Receiver rx;
        // Without IPv6 on the machine just the flag is checked, as the bind below could not work.
        if (haveIpV6Loopback()) {
            ASSERT_EQ(t->InitializeReceiveSockets(&rx, p1, nullptr, nullptr, p2), 0);
            char ip[64], mc[64];
            uint16_t rtp, rtcp;
            t->ReceiveSocketInformation(ip, rtp, rtcp, mc);
            // The any-address comes back with its eight groups written out, not in the short form
            // that IPAddress gives for ::1.
            EXPECT_STREQ(ip, "0000:0000:0000:0000:0000:0000:0000:0000");
        }
    }
}

// A multicast destination needs an existing socket, because the TTL is an option set on it. So the
// receive sockets come first here, whereas a unicast destination can be set before any socket
// exists.
TEST(UdpTransport, MulticastDestinationSetsTtl)
{
    auto t = makeTransport();
    EXPECT_EQ(t->InitializeSendSockets("239.1.2.3", 5004), -1);   // no socket yet
    EXPECT_EQ(t->LastError(), UdpTransport::kSocketInvalid);
    Receiver rx;
    auto [rtp, rtcp] = twoPorts();
    ASSERT_EQ(t->InitializeReceiveSockets(&rx, rtp, nullptr, nullptr, rtcp), 0);
    ASSERT_EQ(t->InitializeSendSockets("239.1.2.3", 5004), 0);
    for (int fd : {t->GetRtpSocket(), t->GetRtcpSocket()}) {
        int ttl = 0;
        socklen_t len = sizeof(ttl);
        ASSERT_EQ(getsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &len), 0);
        // The system default for multicast is 1, so reading 64 on both sockets shows that the
        // destination call changed it.
        EXPECT_EQ(ttl, 64);
    }
}

// Uses plain sockets as the far end, so the source port of each datagram can be read from
// recvfrom. The first send fails for lack of a free local port; source ports of its own then let
// the same transport send, which shows that a failed bind can be recovered from.
TEST(UdpTransport, SendingCreatesTheSocketAndSourcePortsAreUsed)
{
    auto [dest, destRtcp] = twoPorts();
    RawSocket sink("127.0.0.1", dest);
    RawSocket sinkRtcp("127.0.0.1", destRtcp);
    auto t = makeTransport();
    ASSERT_EQ(t->InitializeSendSockets("127.0.0.1", dest, destRtcp), 0);
    EXPECT_FALSE(t->ReceiveSocketsInitialized());
    // SendPacket on a fresh transport binds an RTP socket to the destination
    // port number, which the sink holds here: the bind fails cleanly.
    int r = t->SendPacket(0, "abc", 3, 0, 0);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(t->LastError(), UdpTransport::kFailedToBindPort);

    auto [src, srcRtcp] = twoPorts();
    ASSERT_EQ(t->InitializeSourcePorts(src, srcRtcp), 0);
    EXPECT_TRUE(t->SourcePortsInitialized());
    ASSERT_EQ(t->SendPacket(0, "abc", 3, 0, 0), 3);
    char buf[16];
    sockaddr_in from{};
    socklen_t fromLen = sizeof(from);
    ASSERT_EQ(recvfrom(sink.fd(), buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fromLen), 3);
    EXPECT_EQ(ntohs(from.sin_port), src);
    // With multiplexing off, RTCP leaves from srcRtcp for destRtcp, so it must turn up at sinkRtcp
    // and not at sink.
    ASSERT_EQ(t->EnableRtcpMux(false), 0);
    ASSERT_EQ(t->SendRTCPPacket(0, "rtcp", 4), 4);
    ASSERT_EQ(recvfrom(sinkRtcp.fd(), buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fromLen), 4);
    EXPECT_EQ(ntohs(from.sin_port), srcRtcp);
    ASSERT_EQ(t->SendRaw(reinterpret_cast<const int8_t*>("raw"), 3, 0), 3);
    ASSERT_EQ(recv(sink.fd(), buf, sizeof(buf), 0), 3);
    // Replaces the destination port for this one packet and keeps the IP address, so the data
    // lands at sinkRtcp although it is sent as RTP.
    ASSERT_EQ(t->SendRTPPacketTo(reinterpret_cast<const int8_t*>("to"), 2, destRtcp), 2);
    ASSERT_EQ(recv(sinkRtcp.fd(), buf, sizeof(buf), 0), 2);
    uint16_t a = 0, b = 0;
    t->SourcePorts(a, b);
    EXPECT_EQ(a, src);
    EXPECT_EQ(b, srcRtcp);
}

TEST(UdpTransport, SendPacketMakesItsOwnReceiveSocket)
{
    auto [dest, destRtcp] = twoPorts();
    auto t = makeTransport();
    // Nothing holds the destination port here, so the local bind to the same number succeeds,
    // unlike in the test above.
    ASSERT_EQ(t->InitializeSendSockets("127.0.0.1", dest, destRtcp), 0);
    ASSERT_EQ(t->SendPacket(0, "abc", 3, 0, 0), 3);
    EXPECT_TRUE(t->ReceiveSocketsInitialized());
    ASSERT_EQ(t->SendPacket(0, "abc", 3, 0, 0), 3);   // reused
    char ip[64], mc[64];
    uint16_t rtp = 0, rtcp = 0;
    t->ReceiveSocketInformation(ip, rtp, rtcp, mc);
    EXPECT_EQ(rtp, dest);
    // With multiplexing, RTCP goes out through the RTP socket but an RTCP
    // socket is still made.
    ASSERT_EQ(t->SendRTCPPacket(0, "rtcp", 4), 4);
    EXPECT_NE(t->GetRtcpSocket(), -1);
}

// Calls the static receive callbacks directly, with input that a real socket would hardly produce.
// They run on the test's own thread, so the count can be checked right after each call without
// waiting.
TEST(UdpTransport, ReceivePathRejectsOddInput)
{
    Receiver rx;
    auto t = makeTransport();
    auto [rtp, rtcp] = twoPorts();
    ASSERT_EQ(t->InitializeReceiveSockets(&rx, rtp, nullptr, nullptr, rtcp), 0);
    ASSERT_EQ(t->StartReceiving(), 0);
    // A void pointer loses its type and gets no address adjustment later, so the cast to the
    // implementation class has to come before the conversion.
    void* self = static_cast<UdpTransportImpl*>(t.get());
    const int8_t data[4] = {1, 2, 3, 4};
    SocketAddress odd;
    std::memset(&odd, 0, sizeof(odd));
    odd._sockaddr_in.sin_family = 77;   // unknown family
    UdpTransportImpl::IncomingRTPCallback(self, data, 4, &odd);
    UdpTransportImpl::IncomingRTCPCallback(self, data, 4, &odd);
    SocketAddress v4 = loopback(4000);
    UdpTransportImpl::IncomingRTPCallback(self, data, 0, &v4);   // empty: ignored
    UdpTransportImpl::IncomingRTPCallback(self, nullptr, 4, &v4);
    UdpTransportImpl::IncomingRTPCallback(self, data, 4, nullptr);
    EXPECT_EQ(rx.count(), 0u);
    // The counterpart to the refusals: the same four bytes with a known family are delivered, so
    // the earlier calls failed because of their input and not because the receiver was not
    // connected.
    UdpTransportImpl::IncomingRTCPCallback(self, data, 4, &v4);
    ASSERT_EQ(rx.count(), 1u);
    EXPECT_EQ(rx.packets()[0].port, 4000);

    RawSocket peer("127.0.0.1");
    peer.sendTo("127.0.0.1", rtp, std::string(3000, 'z'));   // cut to what one read takes
    ASSERT_TRUE(rx.waitFor(2));
    // The datagram arrives as one packet of 2048 bytes. The other 952 are lost, since UDP discards
    // what a read does not take, and they don't show up as a further packet.
    EXPECT_EQ(rx.packets()[1].data.size(), 2048u);
}

}  // namespace udp_transport_test
