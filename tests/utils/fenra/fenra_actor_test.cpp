// Actors against the test actor server on loopback: the stream, the bus and
// the relayed datagrams, frame by frame as the server sees them; refusals,
// deletion while the server stays silent, keep-alives on the test clock, a
// load of two actors with four receive threads each, and a server that
// garbles every frame kind (outside input: wexo:sanitize).
#include "utils/fenra/fenra_actor.h"

#include "tests/support/actor_server/actor_server.h"
#include "tests/support/clock_drive.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fenra_actor_test {

using wexo::test::ActorServer;
using wexo::test::ActorServerOptions;
using wexo::test::waitFor;
using Clock = std::chrono::steady_clock;

// The ids that head the datagrams travel in this form: 999 is 0x3E7 and gives E7 03 00 00.
std::string le32(uint32_t v)
{
    return std::string(reinterpret_cast<const char *>(&v), 4);   // little-endian host
}

struct Message {
    std::string peer, data, thread;
    bool nullData = false;
};

// What one actor's callbacks were given.
struct Inbox {
    // Guards everything below: receive threads write through the callbacks while the test thread
    // reads. Mutable so that the const readers can lock it.
    mutable std::mutex m;
    std::vector<Message> stream, datagrams, bus;
    // Counts the notices that the UDP path is up; they are kept out of datagrams, so dgrams()
    // counts real ones alone.
    int udpReady = 0;
    std::string readyName;

    // Reports the calling thread, so it has to run inside the callback. Linux limits a thread name
    // to 16 bytes with its NUL.
    static std::string threadName()
    {
        char name[16] = "";
        pthread_getname_np(pthread_self(), name, sizeof name);
        return name;
    }
    // Copies peer and payload, so nothing points into the caller's buffers once the callback
    // returns. An identity made by a ZeroMQ router starts with NUL and would look like an empty C
    // string, hence the fixed length of 5.
    static Message make(const char *peer, const void *data, uint32_t len)
    {
        // A peer whose first byte is NUL is a 5-byte identity.
        Message msg{peer[0] ? std::string(peer) : std::string(peer, 5),
                    data ? std::string(static_cast<const char *>(data), len) : std::string(), threadName(), !data};
        return msg;
    }
    static void onStream(void *u, const char *peer, const void *data, uint32_t len)
    {
        auto *in = static_cast<Inbox *>(u);
        std::lock_guard<std::mutex> g(in->m);
        in->stream.push_back(make(peer, data, len));
    }
    static void onDatagram(void *u, const char *peer, const void *data, uint32_t len)
    {
        auto *in = static_cast<Inbox *>(u);
        std::lock_guard<std::mutex> g(in->m);
        // Null data with length 0 is the readiness notice. Its peer is the actor's own name as the
        // server knows it, which for an unnamed actor is the 5-byte identity.
        if (!data && len == 0) {
            ++in->udpReady;
            in->readyName = peer[0] ? peer : std::string(peer, 5);
            return;
        }
        in->datagrams.push_back(make(peer, data, len));
    }
    static void onBus(void *u, const char *topic, const void *data, uint32_t len)
    {
        auto *in = static_cast<Inbox *>(u);
        std::lock_guard<std::mutex> g(in->m);
        in->bus.push_back(make(topic, data, len));
    }
    size_t streams() const
    {
        std::lock_guard<std::mutex> g(m);
        return stream.size();
    }
    size_t dgrams() const
    {
        std::lock_guard<std::mutex> g(m);
        return datagrams.size();
    }
    size_t buses() const
    {
        std::lock_guard<std::mutex> g(m);
        return bus.size();
    }
    // A copy taken under the lock: deliveries go on meanwhile.
    std::vector<Message> get(std::vector<Message> Inbox::*list) const
    {
        std::lock_guard<std::mutex> g(m);
        return this->*list;
    }
    bool ready() const
    {
        std::lock_guard<std::mutex> g(m);
        return udpReady > 0;
    }
};

// A false member passes a null callback. Without the bus callback the actor opens no bus sockets,
// and without the datagram one no readiness notice reaches the inbox, so such tests wait on
// running instead.
struct Callbacks {
    bool stream = true, datagram = true, bus = false;
};

// One actor handle with its inbox, deleted at the end of the scope.
struct TestActor {
    // The actor is given the address of in, so a TestActor must stay where it was built. The
    // destructor deletes h before in is destroyed, since callbacks may still run until then.
    Inbox in;
    fenra_t *h = nullptr;
    TestActor(const char *name, const std::string &endpoint, Callbacks cb = {}, int threads = 1,
              const char *path = "/")
    {
        h = fenra_context(&in, name, endpoint.c_str(), path, threads, cb.stream ? &Inbox::onStream : nullptr,
                          cb.datagram ? &Inbox::onDatagram : nullptr, cb.bus ? &Inbox::onBus : nullptr);
    }
    ~TestActor() { fenra_delete(h); }
    fenra::Actor *actor() const { return static_cast<fenra::Actor *>(h); }
    int tcp(const char *peer, const std::string &data) { return fenra_sendTCP(h, peer, data.data(), int(data.size())); }
    int udp(const char *peer, const std::string &data) { return fenra_sendUDP(h, peer, data.data(), int(data.size())); }
};

// A failed start is reported as a test failure, but the server is returned all the same and the
// test goes on.
std::unique_ptr<ActorServer> startServer(ActorServerOptions o = {})
{
    auto s = std::make_unique<ActorServer>(std::move(o));
    std::string why;
    EXPECT_TRUE(s->start(&why)) << why;
    return s;
}

// ---------------------------------------------------------------------------

struct Refusal {
    const char *what;
    const char *name;
    const char *endpoint;
    const char *path;
    int threads;
};

TEST(FenraActor, ContextRefusesBadArgumentsAndAcceptsWithoutAServer)
{
    // A datagram header gives a name's length in one byte, so 255 is the longest that fits.
    const std::string longName(256, 'n');
    const Refusal refused[] = {
        {"no endpoint", "a", nullptr, "/", 1},
        {"empty endpoint", "a", "", "/", 1},
        {"no path", "a", "tcp://127.0.0.1:5000", nullptr, 1},
        {"path without /", "a", "tcp://127.0.0.1:5000", "room", 1},
        {"empty name", "", "tcp://127.0.0.1:5000", "/", 1},
        {"name over 255 bytes", longName.c_str(), "tcp://127.0.0.1:5000", "/", 1},
        {"no threads", "a", "tcp://127.0.0.1:5000", "/", 0},
        {"129 threads", "a", "tcp://127.0.0.1:5000", "/", 129},
        {"no port", "a", "tcp://127.0.0.1", "/", 1},
        {"empty port", "a", "tcp://127.0.0.1:", "/", 1},
        {"port too big", "a", "tcp://127.0.0.1:65536", "/", 1},
        {"empty host", "a", "tcp://:5000", "/", 1},
        {"no scheme", "a", "127.0.0.1:5000", "/", 1},
        // Looked up for IPv4, an IPv6 address does not resolve (and asks no name server).
        {"host not resolving", "a", "tcp://::1:5000", "/", 1},
    };
    for (const auto &r : refused) {
        Inbox in;
        fenra_t *h = fenra_context(&in, r.name, r.endpoint, r.path, r.threads, &Inbox::onStream, nullptr, nullptr);
        EXPECT_EQ(h, nullptr) << r.what;
        fenra_delete(h);
    }
    // Nothing listens at these: the handles come back at once all the same.
    wexo::test::TempDir dir;
    const std::string port = std::to_string(wexo::test::freeLoopbackPort());
    for (const std::string &ep : {"tcp://127.0.0.1:" + port, "tcp://localhost:" + port, "ipc://" + dir.file("none")}) {
        // The timing covers creation alone, as a is deleted after it. A quick return for a dead
        // endpoint shows that connecting does not hold up the caller.
        const auto t0 = Clock::now();
        TestActor a("a", ep);
        EXPECT_NE(a.h, nullptr) << ep;
        EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(500)) << ep;
    }
    fenra_delete(nullptr);
}

TEST(FenraActor, SendRefusals)
{
    auto server = startServer();
    TestActor a("alice", server->tcpEndpoint());
    ASSERT_TRUE(a.h);
    const char data[] = "x";
    // -2 means refused arguments. None of these may reach the server: the wait below for exactly
    // one stream message relies on it.
    EXPECT_EQ(fenra_sendTCP(nullptr, "bob", data, 1), -2);
    EXPECT_EQ(fenra_sendTCP(a.h, "bob", nullptr, 1), -2);
    EXPECT_EQ(fenra_sendTCP(a.h, "bob", data, 0), -2);
    EXPECT_EQ(fenra_sendUDP(nullptr, "bob", data, 1), -2);
    EXPECT_EQ(fenra_sendUDP(a.h, nullptr, data, 1), -2);
    EXPECT_EQ(fenra_sendUDP(a.h, "bob", nullptr, 1), -2);
    EXPECT_EQ(fenra_sendUDP(a.h, "bob", data, -1), -2);
    // The actor may or may not have been welcomed yet: 0 is sent, 1 is queued for later. Either
    // way the message must arrive.
    const int early = a.tcp(nullptr, "to nobody");   // a null peer: an empty peer frame
    EXPECT_TRUE(early == 0 || early == 1) << early;
    ASSERT_TRUE(waitFor([&] { return a.in.ready(); }));
    ASSERT_TRUE(waitFor([&] { return server->streamCount() == 1; }));
    EXPECT_EQ(server->streamMessages()[0].to, "");
    EXPECT_EQ(a.tcp(std::string(256, 'p').c_str(), "x"), -2) << "a peer name over 255 bytes";
    EXPECT_EQ(a.udp(std::string(256, 'p').c_str(), "x"), -2);
    EXPECT_EQ(a.udp("alice", "x"), -2) << "to itself";
}

TEST(FenraActor, AnActorWhoseThreadEndedRefusesSends)
{
    ActorServerOptions o;
    o.udpEndpoint = "udp://::1:9";   // does not resolve for IPv4: the actor thread ends
    auto server = startServer(o);
    TestActor a("alice", server->tcpEndpoint());
    ASSERT_TRUE(a.h);
    // Waits for the thread to end, so that the sends below meet a dead actor and not one still
    // starting. Their arguments are good, so -1 is about the actor, where -2 would be about the
    // arguments.
    ASSERT_TRUE(waitFor([&] { return !a.h->usable(); }));
    EXPECT_EQ(a.tcp("bob", "x"), -1);
    EXPECT_EQ(a.udp("bob", "x"), -1);
    EXPECT_EQ(a.h->mark.load(), FENRA_DEAD);
}

// '*' in the server's endpoints is the host the actor connected to: an actor
// that used another host would never reach the bus of a server bound on H alone.
struct Transport {
    const char *what;
    bool ipc;
};

class FenraActorTransport : public ::testing::TestWithParam<Transport> {};

TEST_P(FenraActorTransport, StreamBusAndStarHostsAsTheServerSeesThem)
{
    // Declared first so that the directory outlives the server's socket file in it.
    wexo::test::TempDir dir;
    ActorServerOptions o;
    if (GetParam().ipc)
        o.ipcPath = dir.file("actors");   // '*' becomes 127.0.0.1
    else
        o.host = wexo::test::freeLoopbackBlock(0) + ".2";
    auto server = startServer(o);
    const std::string ep = GetParam().ipc ? server->ipcEndpoint() : server->tcpEndpoint();
    TestActor alice("alice", ep, {true, true, true}, 1, "/room\t ");
    TestActor bob("bob", ep, {true, true, true});
    ASSERT_TRUE(alice.h && bob.h);
    ASSERT_TRUE(waitFor([&] { return alice.in.ready() && bob.in.ready(); }));
    EXPECT_EQ(alice.in.readyName, "alice");
    // Keyed by name, since the two hellos can arrive in either order.
    std::map<std::string, std::string> paths;
    for (const auto &h : server->hellos())
        paths[h.name] = h.path;
    EXPECT_EQ(paths, (std::map<std::string, std::string>{{"alice", "/room"}, {"bob", "/"}})) << "paths trimmed";

    // Stream: [peer][payload] at the server, [sender][payload] at the peer.
    EXPECT_EQ(alice.tcp("bob", "hi bob"), 0);
    ASSERT_TRUE(waitFor([&] { return bob.in.streams() == 1; }));
    EXPECT_EQ(bob.in.get(&Inbox::stream)[0].peer, "alice");
    EXPECT_EQ(bob.in.get(&Inbox::stream)[0].data, "hi bob");
    EXPECT_EQ(bob.in.get(&Inbox::stream)[0].thread, "actRcv0");
    const auto seen = server->streamMessages();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].from + "|" + seen[0].to + "|" + seen[0].payload, "alice|bob|hi bob");

    // Bus: both subscribed to their own names at H; a broadcast to "bob"
    // reaches bob (publishers join late: sent until one arrives).
    ASSERT_TRUE(waitFor([&] {
        // A ZeroMQ subscription message is the byte 1 followed by the topic. The byte is kept
        // apart from the name, as "\x01bob" would start with the single byte 0x1B.
        auto subs = server->subscriptions();
        return std::count(subs.begin(), subs.end(), std::string("\x01") + "bob") == 1 &&
               std::count(subs.begin(), subs.end(), std::string("\x01") + "alice") == 1;
    }));
    ASSERT_TRUE(waitFor([&] {
        alice.actor()->boardcast("bob", "news", 4);
        return bob.in.buses() > 0;
    }, 10000));
    // Several copies may have arrived by now, so just the first is examined.
    EXPECT_EQ(bob.in.get(&Inbox::bus)[0].peer, "bob");
    EXPECT_EQ(bob.in.get(&Inbox::bus)[0].data, "news");
    EXPECT_EQ(server->busMessages()[0], "bob|news");
    // Alice is subscribed to her own name, and the topic "bob" does not begin with it.
    EXPECT_EQ(alice.in.buses(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Endpoints, FenraActorTransport,
                         ::testing::Values(Transport{"tcp", false}, Transport{"ipc", true}),
                         [](const auto &info) { return std::string(info.param.what); });

TEST(FenraActor, UnnamedActorsAreReachedByTheirFiveByteIdentity)
{
    auto server = startServer();
    TestActor anon(nullptr, server->tcpEndpoint());
    TestActor bob("bob", server->tcpEndpoint());
    ASSERT_TRUE(waitFor([&] { return anon.in.ready() && bob.in.ready(); }));
    EXPECT_EQ(anon.in.readyName.size(), 5u);
    EXPECT_EQ(anon.in.readyName[0], '\0');
    EXPECT_EQ(anon.actor()->ownName(), anon.in.readyName) << "the server's name replaced the empty one";
    EXPECT_EQ(anon.tcp("bob", "who am i"), 0);
    ASSERT_TRUE(waitFor([&] { return bob.in.streams() == 1; }));
    const std::string id = bob.in.get(&Inbox::stream)[0].peer;
    EXPECT_EQ(id, anon.in.readyName);
    // The string that c_str() points to begins with NUL, so the send has to take five bytes
    // instead of stopping at once.
    EXPECT_EQ(bob.tcp(id.c_str(), "you"), 0);
    ASSERT_TRUE(waitFor([&] { return anon.in.streams() == 1; }));
    EXPECT_EQ(anon.in.get(&Inbox::stream)[0].peer, "bob");
    EXPECT_EQ(anon.in.get(&Inbox::stream)[0].data, "you");
    EXPECT_EQ(bob.udp(id.c_str(), "dgram"), 0);
    ASSERT_TRUE(waitFor([&] { return anon.in.dgrams() == 1; }));
    EXPECT_EQ(anon.in.get(&Inbox::datagrams)[0].peer, "bob");
}

// The datagram headers at the server: a new peer by name, a known one by its
// id once the binding has come back; 2000 bytes in all at most.
// alice (UDP id 3) and bob (id 7) on one server, their UDP paths ready.
class FenraActorPair : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so the tests may rely on both paths
    // being up and on the ids.
    void SetUp() override
    {
        ActorServerOptions o;
        o.ids = {{"alice", 3}, {"bob", 7}};
        server = startServer(o);
        alice = std::make_unique<TestActor>("alice", server->tcpEndpoint());
        bob = std::make_unique<TestActor>("bob", server->tcpEndpoint());
        ASSERT_TRUE(waitFor([&] { return alice->in.ready() && bob->in.ready(); }));
    }
    // Declared before the actors, so it is destroyed after them.
    std::unique_ptr<ActorServer> server;
    std::unique_ptr<TestActor> alice, bob;
};

TEST_F(FenraActorPair, DatagramHeadersNameANewPeerAndThenItsId)
{
    EXPECT_EQ(alice->actor()->ownUdpId(), 3u);
    auto fromAlice = [&] {
        std::vector<std::string> out;
        for (const auto &d : server->datagrams())
            if (d.from == "alice")
                out.push_back(d.bytes);
        return out;
    };
    // Registrations repeat until answered, so their number can vary; later counts are taken
    // relative to it.
    const size_t registered = fromAlice().size();   // registrations

    EXPECT_EQ(alice->udp("bob", "p1"), 0);
    ASSERT_TRUE(waitFor([&] { return fromAlice().size() == registered + 1; }));
    // Id 0 says that a name follows: 00000000, then 03, then bob and the payload p1, 10 bytes in
    // all. The split literal keeps "\x03b" from being read as the byte 0x3B.
    EXPECT_EQ(wexo::test::toHex(fromAlice().back()), wexo::test::toHex(le32(0) + "\x03" "bob" "p1"));
    ASSERT_TRUE(waitFor([&] { return bob->in.dgrams() == 1; }));
    EXPECT_EQ(bob->in.get(&Inbox::datagrams)[0].peer, "alice");
    EXPECT_EQ(bob->in.get(&Inbox::datagrams)[0].data, "p1");

    // The binding comes back in its own time; without this wait p2 might still go out by name.
    ASSERT_TRUE(waitFor([&] { return alice->actor()->peerId("bob") == 7; }));
    EXPECT_EQ(alice->udp("bob", "p2"), 0);
    ASSERT_TRUE(waitFor([&] { return fromAlice().size() == registered + 2; }));
    EXPECT_EQ(wexo::test::toHex(fromAlice().back()), wexo::test::toHex(le32(7) + "p2"));

    // Both limits come from the 2000-byte total. Bob's id is known: 4 + 1996. Carol's is not, so
    // her header holds the zero id, a length byte and five letters: 4 + 1 + 5 + 1990. One more
    // payload byte is refused in each case.
    const struct {
        const char *peer;
        size_t payload;
        int result;
    } sizes[] = {{"bob", 1996, 0}, {"bob", 1997, -2}, {"carol", 1990, 0}, {"carol", 1991, -2}};
    size_t sent = registered + 2;
    for (const auto &s : sizes) {
        EXPECT_EQ(alice->udp(s.peer, std::string(s.payload, 'z')), s.result) << s.peer << " " << s.payload;
        if (s.result == 0) {
            ++sent;
            ASSERT_TRUE(waitFor([&] { return fromAlice().size() == sent; }));
            EXPECT_EQ(fromAlice().back().size(), 2000u);
        }
    }
    // p1, p2 and the one of 1996 bytes; the refused one and those for carol do not show up here.
    ASSERT_TRUE(waitFor([&] { return bob->in.dgrams() == 3; }));
    EXPECT_EQ(bob->in.get(&Inbox::datagrams)[2].data.size(), 1996u);
}

TEST_F(FenraActorPair, AnUnknownSenderIdIsAskedAboutAndNothingIsDelivered)
{
    // No actor has id 999, so alice cannot put a name to the sender. The inquiry is then 03000000,
    // E7030000 and the eight bytes of text, 16 in all.
    ASSERT_TRUE(server->sendDatagram("alice", le32(999) + "who am i"));
    ASSERT_TRUE(waitFor([&] { return server->inquiries("alice") == 1; }));
    bool found = false;
    for (const auto &d : server->datagrams())
        found = found || d.bytes == le32(3) + le32(999) + "who am i";
    EXPECT_TRUE(found) << "the inquiry: own id, then the whole datagram";
    // A known sender after it: delivered alone, in order on the one receive thread.
    EXPECT_EQ(bob->udp("alice", "known"), 0);
    ASSERT_TRUE(waitFor([&] { return alice->in.dgrams() >= 1; }));
    ASSERT_EQ(alice->in.dgrams(), 1u);
    EXPECT_EQ(alice->in.get(&Inbox::datagrams)[0].peer, "bob");
    EXPECT_EQ(alice->in.get(&Inbox::datagrams)[0].data, "known");
}

// Keep-alives on the test clock. A stream message wakes the actor (and does
// not count as datagram traffic); the actor settles its keep-alive before it
// forwards anything, so once the server has the message it has the keep-alive too.
TEST(FenraActor, OneKeepAliveAfterSeventeenIdleSecondsPushedBackBySends)
{
    wexo::test::FakeClock clock(100000);
    auto drive = clock.driveAll();
    ActorServerOptions o;
    o.ids = {{"alice", 3}};
    auto server = startServer(o);
    TestActor alice("alice", server->tcpEndpoint());
    ASSERT_TRUE(waitFor([&] { return alice.in.ready(); }));
    size_t nudges = 0;
    // Sends a stream message, waits for the server to have it, and then returns the keep-alives
    // counted so far. Matching the stream count to nudges makes sure the wait is for this message
    // and not an earlier one.
    auto nudgedKeepAlives = [&] {
        EXPECT_EQ(alice.tcp("nobody", "wake"), 0);
        ++nudges;
        EXPECT_TRUE(waitFor([&] { return server->streamCount() == nudges; }));
        return server->keepAlives("alice");
    };
    clock.advanceMs(16000);
    EXPECT_EQ(nudgedKeepAlives(), 0u);
    EXPECT_EQ(alice.udp("nobody", "traffic"), 0);   // at 116000: the next one is due after 133000
    // 132999 is still inside the 17 s that run from the datagram at 116000. Two more milliseconds
    // give 133001, past 133000, and one is due.
    clock.advanceMs(16999);
    EXPECT_EQ(nudgedKeepAlives(), 0u);
    clock.advanceMs(2);
    EXPECT_EQ(nudgedKeepAlives(), 1u);
    EXPECT_EQ(nudgedKeepAlives(), 1u) << "one, then 17 s to the next";
    // From 133001 the next is due after 150001; this makes it 150002.
    clock.advanceMs(17001);
    EXPECT_EQ(nudgedKeepAlives(), 2u);
    size_t fourBytes = 0;
    for (const auto &d : server->datagrams())
        if (d.from == "alice" && d.bytes.size() == 4) {
            EXPECT_EQ(d.bytes, le32(3));
            ++fourBytes;
        }
    EXPECT_EQ(fourBytes, 2u);
}

TEST(FenraActor, CommandsBeforeTheWelcomeWaitForTheMainLoop)
{
    ActorServerOptions o;
    o.holdHello = true;
    auto server = startServer(o);
    TestActor alice("alice", server->tcpEndpoint(), {true, true, true});
    TestActor plain("plain", server->tcpEndpoint(), {true, false, false});
    TestActor carol("carol", server->tcpEndpoint(), {true, true, true});
    ASSERT_TRUE(alice.h && plain.h && carol.h);
    // All three actors are now waiting for the server's answer, so the commands below meet a main
    // loop that has not begun: 1 means queued.
    ASSERT_TRUE(waitFor([&] { return server->hellos().size() == 3; }));
    EXPECT_EQ(alice.actor()->subscribe("room"), 1);
    EXPECT_EQ(alice.tcp("carol", "early"), 1);
    EXPECT_EQ(plain.actor()->subscribe("room"), 1) << "queued, and then ignored: no bus";
    server->releaseHellos();
    ASSERT_TRUE(waitFor([&] { return carol.in.streams() == 1; }));
    EXPECT_EQ(carol.in.get(&Inbox::stream)[0].data, "early");
    ASSERT_TRUE(waitFor([&] {
        auto subs = server->subscriptions();
        return std::find(subs.begin(), subs.end(), std::string("\x01") + "room") != subs.end();
    }));
    // Repeated because a message published before the connections are complete is lost.
    ASSERT_TRUE(waitFor([&] {
        carol.actor()->boardcast("room", "for the room", 12);
        return alice.in.buses() > 0;
    }, 10000));
    EXPECT_EQ(alice.in.get(&Inbox::bus)[0].peer, "room");
    EXPECT_EQ(alice.in.get(&Inbox::bus)[0].data, "for the room");
    EXPECT_EQ(alice.actor()->unsubscribe("room"), 0);
    // plain has no datagram callback and so gets no readiness notice; running shows that its main
    // loop has begun and takes commands directly.
    ASSERT_TRUE(waitFor([&] { return plain.h->running.load(); }));
    EXPECT_EQ(plain.actor()->boardcast("room", "x", 1), 0);
    // An actor with a bus subscribes to its own name, as the transport test shows, so the absence
    // of that subscription stands for the absence of the sockets.
    for (const auto &s : server->subscriptions())
        EXPECT_NE(s, std::string("\x01") + "plain") << "no bus sockets without a bus callback";
}

// One actor keeps the host's context alive while others come and go, often at
// the address of the one before: each gets its in-process sockets and runs.
TEST(FenraActor, ActorsComeAndGoOnASharedContext)
{
    auto server = startServer();
    TestActor keeper("keeper", server->tcpEndpoint());
    ASSERT_TRUE(waitFor([&] { return keeper.in.ready(); }));
    for (int i = 0; i < 30; ++i) {
        // Deleted at the end of each turn, right after its send. All 30 messages must still
        // arrive, so deletion may not drop what has been accepted.
        TestActor a(("visitor" + std::to_string(i)).c_str(), server->tcpEndpoint(), {true, false, false});
        ASSERT_TRUE(a.h) << i;
        ASSERT_TRUE(waitFor([&] { return a.h->running.load(); })) << i;
        EXPECT_EQ(a.tcp("keeper", std::to_string(i)), 0);
    }
    EXPECT_TRUE(waitFor([&] { return keeper.in.streams() == 30; }));
}

// Deleting returns within one poll period while the server stays silent.
TEST(FenraActor, DeleteIsPromptWhileTheServerStaysSilent)
{
    // Each case stalls the actor at another stage: waiting for the welcome, waiting for the reply
    // to its registration, or connecting. 1 << 30 is more registrations than could come during the
    // test.
    const struct {
        const char *what;
        bool dropHello;
        int dropRegistrations;
        bool noServer;
    } cases[] = {{"no welcome", true, 0, false}, {"no registration reply", false, 1 << 30, false},
                 {"no server", false, 0, true}};
    for (const auto &c : cases) {
        ActorServerOptions o;
        o.dropHello = c.dropHello;
        o.dropRegistrations = c.dropRegistrations;
        auto server = startServer(o);
        std::string ep = server->tcpEndpoint();
        if (c.noServer) {
            server->stop();
            ep = "tcp://127.0.0.1:" + std::to_string(wexo::test::freeLoopbackPort());
        }
        // A bare handle in place of a TestActor, so that the deletion can be timed.
        Inbox in;
        fenra_t *h = fenra_context(&in, "alice", ep.c_str(), "/", 1, &Inbox::onStream, &Inbox::onDatagram, nullptr);
        ASSERT_TRUE(h) << c.what;
        // Makes sure the actor has reached the stage in question before it is deleted. Without a
        // server there is nothing to watch for, and deletion follows at once.
        if (c.dropHello) {
            ASSERT_TRUE(waitFor([&] { return server->hellos().size() == 1; }));
        } else if (c.dropRegistrations) {
            ASSERT_TRUE(waitFor([&] { return server->datagramCount() >= 2; })) << "registrations repeat";
        }
        const auto t0 = Clock::now();
        fenra_delete(h);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
        EXPECT_LE(took, 1000) << c.what;
    }
}

// Two actors with four receive threads each, 10000 stream messages and 10000
// datagrams each way at once: every one delivered once, on actRcv0 to actRcv3.
TEST(FenraActor, TwoActorsExchangeTenThousandOfEachOnFourReceiveThreads)
{
    ActorServerOptions o;
    // This test does not ask the server what it saw, so recording 40000 messages would be wasted.
    o.record = false;
    auto server = startServer(o);
    TestActor alice("alice", server->tcpEndpoint(), {}, 4);
    TestActor bob("bob", server->tcpEndpoint(), {}, 4);
    ASSERT_TRUE(waitFor([&] { return alice.in.ready() && bob.in.ready(); }));
    constexpr int kCount = 10000;
    // UDP has no flow control: at most kWindow datagrams in flight, so that
    // a socket buffer never overflows however slow the machine.
    constexpr size_t kWindow = 200;
    // An ASSERT in here ends just this sender; the final wait then reports the missing messages.
    auto send = [&](TestActor &from, TestActor &to, const char *peer, bool stream) {
        for (int i = 0; i < kCount; ++i) {
            const std::string text = std::to_string(i);
            if (stream) {
                ASSERT_EQ(from.tcp(peer, text), 0);
                continue;
            }
            // Datagram i goes out when fewer than 200 are outstanding: number 200 waits until at
            // least one has arrived. A lost datagram shrinks the window for good and shows up in
            // the final count.
            if (!waitFor([&] { return size_t(i) < to.in.dgrams() + kWindow; }, 20000))
                FAIL() << "datagram " << i << " stalled";
            ASSERT_EQ(from.udp(peer, text), 0);
        }
    };
    std::vector<std::thread> senders;
    // Two threads send on each handle at once, one the stream and one datagrams, so the sends of
    // one actor overlap.
    senders.emplace_back(send, std::ref(alice), std::ref(bob), "bob", true);
    senders.emplace_back(send, std::ref(bob), std::ref(alice), "alice", true);
    senders.emplace_back(send, std::ref(alice), std::ref(bob), "bob", false);
    senders.emplace_back(send, std::ref(bob), std::ref(alice), "alice", false);
    for (auto &t : senders)
        t.join();
    for (TestActor *a : {&alice, &bob}) {
        ASSERT_TRUE(waitFor([&] { return a->in.streams() == kCount && a->in.dgrams() == kCount; }, 60000))
            << a->in.streams() << " stream messages, " << a->in.dgrams() << " datagrams";
        // Held for the whole scan. streams() and dgrams() take the same lock and must not be
        // called while it is held.
        std::lock_guard<std::mutex> g(a->in.m);
        std::set<std::string> threads;
        for (auto *list : {&a->in.stream, &a->in.datagrams}) {
            // The list is already known to have 10000 entries, so 10000 different numbers mean
            // that each came once. Order is left unchecked, since four threads deliver side by
            // side.
            std::set<int> seen;
            for (const auto &m : *list) {
                seen.insert(std::stoi(m.data));
                threads.insert(m.thread);
                EXPECT_EQ(m.peer, a == &alice ? "bob" : "alice");
            }
            EXPECT_EQ(seen.size(), size_t(kCount));
        }
        // All four threads must have had work between the two lists; which one took a given
        // message is left open.
        EXPECT_EQ(threads, (std::set<std::string>{"actRcv0", "actRcv1", "actRcv2", "actRcv3"}));
    }
}

// A server that sends garbage of every frame kind around the real frames:
// the actors drop it, deliver what is real and the process goes on.
TEST(FenraActor, AGarblingServerNeverEndsTheProcess)
{
    ActorServerOptions o;
    o.garble = true;
    auto server = startServer(o);
    TestActor alice("alice", server->tcpEndpoint(), {true, true, true}, 2);
    TestActor bob("bob", server->tcpEndpoint(), {true, true, true}, 2);
    ASSERT_TRUE(waitFor([&] { return alice.in.ready() && bob.in.ready(); }));
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(alice.tcp("bob", "s" + std::to_string(i)), 0);
        EXPECT_EQ(bob.udp("alice", "d" + std::to_string(i)), 0);
    }
    // Exactly 20 of each: garbage delivered as a message would break the equality.
    ASSERT_TRUE(waitFor([&] { return bob.in.streams() == 20 && alice.in.dgrams() == 20; }));
    // The bus's garbage: frames over 2000 bytes joined into 2000.
    ASSERT_TRUE(waitFor([&] { return alice.in.buses() > 0; }));
    EXPECT_EQ(alice.in.get(&Inbox::bus)[0].data.size(), 2000u);
    // The garbage must not have ended an actor's thread either, which usable() would show.
    EXPECT_TRUE(alice.h->usable() && bob.h->usable());
    std::lock_guard<std::mutex> g(bob.in.m);
    for (const auto &m : bob.in.stream)
        EXPECT_EQ(m.peer, "alice") << m.data;
}

} // namespace fenra_actor_test
