// wexo:sanitize
// TCP listeners over loopback: accepted connections offered to the owner (framed or not), refused
// offers, health probes answered by message, the enabled-ports text, close without notice.
#include "tests/Common/NetI/net_test_util.h"

#include <gtest/gtest.h>

namespace net_tcp_listen_test {

using namespace Common;
using namespace nettest;

namespace {

Handle<NetDriverI> makeDriver() { return NetDriver::create(1000, 1).dynamicCast<NetDriverI>(); }

std::string frame(const std::string& body)
{
    uint32_t n = htonl(static_cast<uint32_t>(body.size()));
    return std::string(reinterpret_cast<const char*>(&n), 4) + body;
}

} // namespace

TEST(NetTcpListen, OffersPlainAndFramedConnections)
{
    Handle<NetDriverI> driver = makeDriver();
    Handle<Recorder> owner = new Recorder;
    owner->childEcho = true;
    Handle<NetSender> plain = driver->listen("tcp", "127.0.0.1", 0, owner.get(), false);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(waitFor([&] { return owner->ready.load() == 1; })); // usable at once
    int fd = rawSocket(SOCK_STREAM, "127.0.0.1", localPort(plain), true);
    ASSERT_EQ(send(fd, "abc", 3, 0), 3);
    EXPECT_EQ(rawRead(fd, 10), "abc");
    close(fd);

    Handle<Recorder> framedOwner = new Recorder;
    framedOwner->childEcho = true;
    Handle<NetSender> framed = driver->listen("tcpp", "127.0.0.1", 0, framedOwner.get(), false);
    ASSERT_TRUE(framed);
    fd = rawSocket(SOCK_STREAM, "127.0.0.1", localPort(framed), true);
    std::string two = frame("hello") + frame("w");
    ASSERT_EQ(send(fd, two.data(), two.size(), 0), static_cast<ssize_t>(two.size()));
    std::string got;
    while (got.size() < two.size()) {
        std::string part = rawRead(fd, 64);
        if (part.empty()) break;
        got += part;
    }
    EXPECT_EQ(got, two);
    auto kids = framedOwner->takeChildren();
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_EQ(kids[0]->takePackets(), (std::vector<std::string>{"hello", "w"}));
    // A length of 0 ends the connection: the owner's receiver hears onConnClose.
    std::string zero(4, '\0');
    ASSERT_EQ(send(fd, zero.data(), 4, 0), 4);
    EXPECT_TRUE(waitFor([&] { return kids[0]->closed.load() == 1; }));
    EXPECT_EQ(rawRead(fd, 10), ""); // closed by us
    close(fd);

    // A refused offer is logged and the connection closed.
    LogCapture log;
    owner->refuse = true;
    fd = rawSocket(SOCK_STREAM, "127.0.0.1", localPort(plain), true);
    EXPECT_EQ(rawRead(fd, 10), "");
    EXPECT_TRUE(log.contains("content:tcp recvConnection failed local:127.0.0.1:"));
    close(fd);

    plain->close();
    EXPECT_TRUE(plain->isClosed());
    EXPECT_EQ(owner->closed.load(), 0); // a close by the owner tells nobody
    framed->close();
    driver->shutdown();
}

TEST(NetTcpListen, HealthProbesByMessage)
{
    Handle<NetDriverI> driver = makeDriver();
    driver->setConfig("Network.HealthCheck.Whitelist", "10.0.0.1 127.0.0.1");
    struct Case {
        const char* message;
        const char* probe;
        const char* reply; // "" for none
    } cases[] = {
        {"ping***pong", "ping", "pong"}, {"ping***pong", "pi", "pong"},   {"ping***pong", "p", "pong"},
        {"ping***pong", "pingX", ""},    {"ping***pong", "ping\r\n", ""}, {"ping***pong", "hello", ""},
        {"***", "anything", "***"},      {"", "x", "OK"},                 {"hi", "whatever", "hi"},
    };
    for (const Case& c : cases) {
        int port = wexo::test::freeLoopbackPort();
        driver->setConfig("Network.HealthCheck.Ports", (std::to_string(port) + "/tcp").c_str());
        driver->setConfig("Network.HealthCheck.Message", c.message);
        Handle<Recorder> owner = new Recorder;
        Handle<NetSender> l = driver->listen("tcp", "127.0.0.1", port, owner.get(), true);
        ASSERT_TRUE(l) << port;
        int fd = rawSocket(SOCK_STREAM, "127.0.0.1", port, true);
        ASSERT_EQ(send(fd, c.probe, std::strlen(c.probe), 0), static_cast<ssize_t>(std::strlen(c.probe)));
        // Our end then closes its side: the probe reads the text, then the end, and closes; an
        // answer would come before that end.
        shutdown(fd, SHUT_WR);
        std::string got, part;
        while (!(part = rawRead(fd, 100)).empty()) got += part;
        EXPECT_EQ(got, c.reply) << c.message << " / " << c.probe;
        EXPECT_EQ(owner->offered.load(), 0);
        close(fd);
        l->close();
    }
    driver->shutdown();
}

TEST(NetTcpListen, EnabledPortsAndMappedProbes)
{
    Handle<NetDriverI> driver = makeDriver();
    Handle<Recorder> refusing = new Recorder;
    refusing->refuse = true;
    Handle<Recorder> owner2 = new Recorder;
    owner2->childEcho = true;
    driver->setConfig("Network.HealthCheck.Whitelist", "127.0.0.1");
    // A free port can be taken by a test running in parallel before we listen: new ports then.
    int p1 = 0, p2 = 0, p3 = 0;
    Handle<NetSender> early, l1, l2;
    for (int attempt = 0; attempt < 5 && !(l1 && l2 && early); ++attempt) {
        for (Handle<NetSender>* l : {&early, &l1, &l2})
            if (*l) (*l)->close();
        early = l1 = l2 = Handle<NetSender>();
        driver->setConfig("Network.HealthCheck.Ports", "");
        p1 = wexo::test::freeLoopbackPort();
        do p2 = wexo::test::freeLoopbackPort(); while (p2 == p1);
        do p3 = wexo::test::freeLoopbackPort(); while (p3 == p1 || p3 == p2);
        early = driver->listen("tcp", "127.0.0.1", p3, refusing.get(), true);
        driver->setConfig("Network.HealthCheck.Ports",
                          (std::to_string(p1) + " " + std::to_string(p2) + "/tcp " + std::to_string(p3)).c_str());
        l1 = driver->listen("tcp", "127.0.0.1", p1, new Recorder, true);
        l2 = driver->listen("tcp", "::", p2, owner2.get(), true); // dual stack
    }
    ASSERT_TRUE(l1 && l2 && early);
    std::string both = std::to_string(p1) + "/tcp;" + std::to_string(p2) + "/tcp;";
    EXPECT_EQ(driver->getConfig("Network.HealthCheck.EnabledPorts"), both.c_str());

    // From 127.0.0.1 to the IPv6 socket: ::ffff:127.0.0.1 matches the IPv4 entry.
    int fd = rawSocket(SOCK_STREAM, "127.0.0.1", p2, true);
    ASSERT_EQ(send(fd, "x", 1, 0), 1);
    EXPECT_EQ(rawRead(fd, 10), "OK");
    close(fd);
    // ::1 is not whitelisted: an ordinary connection.
    fd = rawSocket(SOCK_STREAM, "::1", p2, true);
    ASSERT_EQ(send(fd, "x", 1, 0), 1);
    EXPECT_EQ(rawRead(fd, 10), "x");
    EXPECT_EQ(owner2->offered.load(), 1);
    close(fd);
    // A listener made before its port was named serves no probes.
    fd = rawSocket(SOCK_STREAM, "127.0.0.1", p3, true);
    ASSERT_EQ(send(fd, "x", 1, 0), 1);
    EXPECT_EQ(rawRead(fd, 10), ""); // offered to its owner, who refuses: closed, no "OK"
    EXPECT_EQ(refusing->offered.load(), 1);
    close(fd);

    l1->close();
    EXPECT_EQ(driver->getConfig("Network.HealthCheck.EnabledPorts"), (std::to_string(p2) + "/tcp;").c_str());
    for (auto& k : owner2->takeChildren()) k->sender->close();
    l2->close();
    early->close();
    EXPECT_EQ(driver->getConfig("Network.HealthCheck.EnabledPorts"), "");
    driver->shutdown();
}

}  // namespace net_tcp_listen_test
