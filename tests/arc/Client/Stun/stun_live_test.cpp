// The STUN bind exchange on the wire, on the test's own loopback block: tshark reads our request
// and our 40-byte response (type, length, cookie, id, lifetime, and the 0x0020 address, which it
// XOR-decodes as RFC 5389 says: our plain bytes come out masked), coturn's stunclient asks our
// responder, and our request asks coturn's turnserver, whose masked answer we read plain; an
// answer with a SOFTWARE text before its address, which tshark reads, is walked to the address.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#include "arc/Client/Stun/Stun.h"
#include "tests/support/coturn.h"
#include "tests/support/lo_capture.h"
#include "tests/support/test_support.h"

namespace stun_live_test {
namespace {

using Common::Handle;
using Common::NetDriver;
using Common::NetSender;
using Common::Stream;
using Common::String;
using wexo::test::waitFor;

class Replies : public Stun::StunListener {
public:
    void onBindRequest(const Handle<Stun::StunConn>&) override { ++requests; }
    void onBindReply(const Handle<Stun::StunConn>&, const String& h, int p) override
    {
        std::lock_guard<std::mutex> g(mu);
        host = h.c_str();
        port = p;
    }
    void onRecvData(const Handle<Stun::StunConn>&, Stream&) override {}
    bool answered(std::string& h, int& p)
    {
        std::lock_guard<std::mutex> g(mu);
        h = host;
        p = port;
        return port > 0;
    }
    std::atomic<int> requests{0};
    std::mutex mu;
    std::string host;
    int port = 0;
};

// An IPv4 text XOR the magic cookie, as an RFC 5389 reader decodes our plain bytes.
std::string masked(const std::string& host)
{
    in_addr a{};
    inet_pton(AF_INET, host.c_str(), &a);
    a.s_addr ^= htonl(0x2112A442);
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// A request from `local` to host:3478 until it is answered (the association retransmits).
struct Asker {
    Asker(const Handle<NetDriver>& d, const std::string& local, const std::string& host)
    {
        replies = new Replies;
        conn = new Stun::StunConn(replies.get());
        sender = d->connect("udp", local.c_str(), 0, host.c_str(), 3478, conn.get(), false);
        if (!sender)
            return;
        conn->setSender(sender);
        String h;
        sender->getLocal(h, localPort);
    }
    bool ask(std::string& h, int& p)
    {
        if (!sender)
            return false;
        conn->bindRequest();
        return waitFor([&] {
            conn->schd();
            return replies->answered(h, p);
        }, 10000);
    }
    // The answer names the asking socket itself, read plain (as our own responders write it).
    testing::AssertionResult answersItself(const std::string& local)
    {
        std::string h;
        int p = 0;
        if (!ask(h, p))
            return testing::AssertionFailure() << "no answer";
        if (h != local || p != localPort)
            return testing::AssertionFailure() << h << ":" << p << " for " << local << ":" << localPort;
        return testing::AssertionSuccess();
    }
    Handle<Replies> replies;
    Handle<Stun::StunConn> conn;
    Handle<NetSender> sender;
    int localPort = 0;
};

struct Block {
    Block() : block(wexo::test::freeLoopbackBlock(3478)), driver(NetDriver::create(64, 1)) {}
    ~Block()
    {
        if (driver)
            driver->shutdown();
    }
    std::string host(int n) const { return block + "." + std::to_string(n); }
    // Our responder on .2:3478.
    bool respond()
    {
        responder = new Replies;
        listen = driver->listen("udp", host(2).c_str(), 3478, new Stun::StunListen(responder.get()), false);
        return static_cast<bool>(listen);
    }
    std::string block;
    Handle<NetDriver> driver;
    Handle<Replies> responder;
    Handle<NetSender> listen;
};

// The datagrams from and to one host of the block, captured on lo and read by tshark as STUN.
struct Wire {
    explicit Wire(const std::string& host)
        : file(dir.file("stun.pcap")), mark(wexo::test::freeLoopbackPort(true)),
          cap(file, "udp and (host " + host + " or dst port " + std::to_string(mark) + ")", dir.file("dumpcap.log"))
    {
        started = cap.started() && wexo::test::markCaptured(file, mark, "mark");
    }
    // The rows of `fields` ("-e ..." options, comma-separated values) of the messages that `filter`
    // selects, once there are `atLeast`.
    std::vector<std::string> rows(const std::string& fields, size_t atLeast, const std::string& filter = "stun")
    {
        std::vector<std::string> out;
        waitFor([&] {
            auto r = wexo::test::runOracle("tshark -r " + wexo::test::shellQuote(file) +
                                           " -d udp.port==3478,stun -Y '" + filter + "' -T fields -E separator=, " + fields +
                                           " 2>/dev/null");
            out.clear();
            std::istringstream in(r.out);
            for (std::string line; std::getline(in, line);)
                out.push_back(line);
            return out.size() >= atLeast;
        }, 15000);
        return out;
    }
    wexo::test::TempDir dir;
    std::string file;
    uint16_t mark;
    wexo::test::LoCapture cap;
    bool started = false;
};

TEST(StunLive, TsharkReadsOurRequestAndResponse)
{
    if (!wexo::test::haveProgram("dumpcap") || !wexo::test::haveProgram("tshark"))
        FAIL() << "dumpcap and tshark are needed (scripts/install-deps installs them)";
    Block b;
    ASSERT_FALSE(b.block.empty());
    ASSERT_TRUE(b.respond());
    Wire wire(b.host(2));
    ASSERT_TRUE(wire.started) << wire.cap.log();
    Asker a(b.driver, b.host(3), b.host(2));
    ASSERT_TRUE(a.answersItself(b.host(3)));
    EXPECT_EQ(b.responder->requests.load(), 1);
    const std::vector<std::string> rows = wire.rows("-e stun.type -e stun.length -e stun.cookie -e stun.id"
                                                    " -e stun.att.lifetime -e stun.att.ipv4 -e stun.att.port",
                                                    2);
    ASSERT_EQ(rows.size(), 2u);
    const std::string id = rows[0].substr(rows[0].find(",2112a442,") + 10, 24);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << rows[0];
    EXPECT_EQ(rows[0], "0x0001,0,2112a442," + id + ",,,");
    // tshark unmasks 0x0020: it shows our plain address and port XOR the cookie.
    EXPECT_EQ(rows[1], "0x0101,20,2112a442," + id + ",31536000," + masked(b.host(3)) + "," +
                           std::to_string(a.localPort ^ 0x2112));
}

// A responder of the test's own on host:3478 that answers every request with SOFTWARE "wexo1"
// (5 bytes, 3 of padding) first and then MAPPED-ADDRESS with the requester's address.
struct SoftwareFirst {
    explicit SoftwareFirst(const std::string& host)
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(3478);
        inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return;
        bound = true;
        loop = std::thread([this] {
            while (!quit.load()) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0)
                    continue;
                unsigned char in[64];
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const ssize_t n = recvfrom(fd, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &len);
                if (n != Stun::kBindRequestSize)
                    continue;
                unsigned char out[44] = {0x01, 0x01, 0x00, 24};
                std::memcpy(out + 4, in + 4, 16);
                const unsigned char software[12] = {0x80, 0x22, 0x00, 0x05, 'w', 'e', 'x', 'o', '1', 0, 0, 0};
                std::memcpy(out + 20, software, 12);
                const unsigned char mapped[4] = {0x00, 0x01, 0x00, 0x08};
                std::memcpy(out + 32, mapped, 4);
                out[37] = 1;
                std::memcpy(out + 38, &from.sin_port, 2);
                std::memcpy(out + 40, &from.sin_addr, 4);
                sendto(fd, out, sizeof out, 0, reinterpret_cast<sockaddr*>(&from), len);
            }
        });
    }
    ~SoftwareFirst()
    {
        quit = true;
        if (loop.joinable())
            loop.join();
        if (fd >= 0)
            close(fd);
    }
    int fd = -1;
    bool bound = false;
    std::atomic<bool> quit{false};
    std::thread loop;
};

TEST(StunLive, ASoftwareTextBeforeTheAddressIsWalked)
{
    if (!wexo::test::haveProgram("dumpcap") || !wexo::test::haveProgram("tshark"))
        FAIL() << "dumpcap and tshark are needed (scripts/install-deps installs them)";
    Block b;
    ASSERT_FALSE(b.block.empty());
    SoftwareFirst server(b.host(4));
    ASSERT_TRUE(server.bound);
    Wire wire(b.host(4));
    ASSERT_TRUE(wire.started) << wire.cap.log();
    Asker a(b.driver, b.host(5), b.host(4));
    ASSERT_TRUE(a.answersItself(b.host(5)));
    // An RFC reader finds both attributes in that order, the address where we found it.
    const std::vector<std::string> rows =
        wire.rows("-E aggregator=+ -e stun.att.type -e stun.att.software -e stun.att.ipv4 -e stun.att.port", 1,
                  "stun.type == 0x0101");
    ASSERT_FALSE(rows.empty());
    const std::string& row = rows[0];
    EXPECT_EQ(row, "0x8022+0x0001,wexo1," + b.host(5) + "," + std::to_string(a.localPort));
}

TEST(StunLive, CoturnAgainstOursAndOursAgainstCoturnShowTheMasking)
{
    if (!wexo::test::haveProgram("turnserver") || !wexo::test::haveProgram("turnutils_stunclient"))
        GTEST_SKIP() << "coturn is needed";
    Block b;
    ASSERT_FALSE(b.block.empty());
    ASSERT_TRUE(b.respond());
    // coturn's client reads our plain 0x0020 as masked.
    auto r = wexo::test::runOracle("turnutils_stunclient -L " + b.host(4) + " -p 3478 " + b.host(2) + " 2>&1");
    EXPECT_NE(r.out.find("UDP reflexive addr: " + masked(b.host(4)) + ":"), std::string::npos) << r.out;
    // The responder reports the request after its answer went.
    EXPECT_TRUE(waitFor([&] { return b.responder->requests.load() >= 1; }));
    // And turnserver's masked answer reads masked here; the walk passes its other attributes.
    p2ptest::Coturn turn({b.host(5)});
    ASSERT_TRUE(p2ptest::Coturn::answers(b.host(5)));
    Asker a(b.driver, b.host(6), b.host(5));
    std::string h;
    int p = 0;
    ASSERT_TRUE(a.ask(h, p));
    EXPECT_EQ(h, masked(b.host(6)));
    EXPECT_EQ(p, a.localPort ^ 0x2112);
}

} // namespace
} // namespace stun_live_test
