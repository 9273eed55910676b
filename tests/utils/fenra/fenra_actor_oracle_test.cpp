// Our actor and our test actor server against an independent peer written
// with pyzmq from the frame tables (actor_peer.py): every frame kind, both
// ways, byte for byte.
#include "utils/fenra/fenra_actor.h"

#include "tests/support/actor_server/actor_server.h"
#include "tests/support/clock_drive.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fenra_actor_oracle_test {

using wexo::test::waitFor;

struct Got {
    std::string peer, data;
    bool operator==(const Got &o) const { return peer == o.peer && data == o.data; }
};

// Filled by the actor's callbacks while the test thread polls, so m guards the three lists; ready
// is atomic because it is read without m. add() takes the list as a member pointer, so one body
// serves all three callbacks.
struct Inbox {
    std::mutex m;
    std::vector<Got> stream, datagrams, bus;
    std::atomic<bool> ready{false};
    static void add(void *u, std::vector<Got> Inbox::*list, const char *peer, const void *data, uint32_t len)
    {
        auto *in = static_cast<Inbox *>(u);
        std::lock_guard<std::mutex> g(in->m);
        // A datagram callback with null data announces that the UDP path is up. It is kept out of
        // the list, so the exact comparison of datagrams in the first test still holds.
        if (list == &Inbox::datagrams && !data) {
            in->ready = true;
            return;
        }
        (in->*list).push_back({peer, data ? std::string(static_cast<const char *>(data), len) : ""});
    }
    static void onStream(void *u, const char *p, const void *d, uint32_t n) { add(u, &Inbox::stream, p, d, n); }
    static void onDatagram(void *u, const char *p, const void *d, uint32_t n) { add(u, &Inbox::datagrams, p, d, n); }
    static void onBus(void *u, const char *p, const void *d, uint32_t n) { add(u, &Inbox::bus, p, d, n); }
    bool has(std::vector<Got> Inbox::*list, const Got &want)
    {
        std::lock_guard<std::mutex> g(m);
        for (const auto &x : this->*list)
            if (x == want)
                return true;
        return false;
    }
    std::vector<Got> copy(std::vector<Got> Inbox::*list)
    {
        std::lock_guard<std::mutex> g(m);
        return this->*list;
    }
};

std::string script() { return wexo::test::shellQuote(wexo::test::sourceDir() + "/tests/utils/fenra/actor_peer.py"); }

// Runs the peer in a thread of its own; its verdict comes at join().
struct PyPeer {
    wexo::test::OracleResult result;
    // Declared after result, and so constructed after it: the thread starts at once and writes
    // into result.
    std::thread thread;
    explicit PyPeer(const std::string &args)
        : thread([this, args] { result = wexo::test::runOracle("/usr/bin/python3 " + script() + " " + args); })
    {
    }
    // Waits for the script to exit, since result may not be read while the thread can still write
    // it. A second call finds nothing to join and returns the same text.
    std::string verdict()
    {
        if (thread.joinable())
            thread.join();
        return result.out;
    }
};

int send(fenra_t *h, bool stream, const char *peer, const std::string &data)
{
    return stream ? fenra_sendTCP(h, peer, data.data(), int(data.size()))
                  : fenra_sendUDP(h, peer, data.data(), int(data.size()));
}

TEST(FenraActorOracle, OurActorWithAPyzmqServer)
{
    wexo::test::FakeClock clock(50000);
    auto drive = clock.driveAll();
    // Of these ports our actor is told just the router's; the others go to the peer alone, so the
    // actor has to learn them from it.
    const uint16_t router = wexo::test::freeLoopbackPort(), pub = wexo::test::freeLoopbackPort(),
                   sub = wexo::test::freeLoopbackPort(), udp = wexo::test::freeLoopbackPort(true);
    PyPeer peer("server 127.0.0.1 " + std::to_string(router) + " " + std::to_string(pub) + " " + std::to_string(sub) +
                " " + std::to_string(udp));
    Inbox in;
    const std::string ep = "tcp://127.0.0.1:" + std::to_string(router);
    fenra_t *h = fenra_context(&in, "alice", ep.c_str(), "/room", 1, &Inbox::onStream, &Inbox::onDatagram,
                               &Inbox::onBus);
    ASSERT_TRUE(h);
    auto *actor = static_cast<fenra::Actor *>(h);
    // verdict() blocks until the peer exits, so a failing step reports all that the script
    // printed. The && chain below then stops and later steps are not tried.
    auto step = [&](bool ok, const char *what) {
        if (!ok)
            ADD_FAILURE() << what << "; the peer said: " << peer.verdict();
        return ok;
    };
    // The first wait is longer because it includes starting Python. It also has to come first: a
    // send made too early may return 1, queued, and not the 0 expected here.
    if (step(waitFor([&] { return in.ready.load(); }, 15000), "UDP path") &&
        step(send(h, true, "bob", "to bob") == 0, "stream send") &&
        step(waitFor([&] { return in.has(&Inbox::stream, {"carol", "to alice"}); }), "stream from the server") &&
        step(send(h, false, "bob", "dgram one") == 0, "first datagram") &&
        step(waitFor([&] { return in.has(&Inbox::datagrams, {"bob", "from bob"}); }), "datagram from bob") &&
        step(send(h, false, "bob", "dgram two") == 0, "second datagram") &&
        step(waitFor([&] { return in.has(&Inbox::datagrams, {"dave", "unknown"}); }), "the inquiry's answer") &&
        step(actor->subscribe("room") == 0, "subscribe") &&
        step(waitFor([&] { return in.has(&Inbox::bus, {"room", "part1part2"}); }), "bus message") &&
        step(waitFor([&] {
                 // Sent again at each poll, because a publisher's messages are lost until the
                 // subscriber has joined. The peer's "bus ok" on the stream ends it.
                 actor->boardcast("news", "flash", 5);
                 return in.has(&Inbox::stream, {"server", "bus ok"});
             }),
             "published")) {
        // One millisecond past the 17 seconds without datagrams after which a keep-alive is due;
        // the nudge, a stream message, wakes the actor to notice it.
        clock.advanceMs(17001);
        step(send(h, true, "server", "nudge") == 0, "nudge");
    }
    EXPECT_EQ(peer.verdict(), "OK\n");
    EXPECT_EQ(in.copy(&Inbox::datagrams), (std::vector<Got>{{"bob", "from bob"}, {"dave", "unknown"}}))
        << "nothing delivered from an id without a name";
    // Deleted before in goes out of scope, since the callbacks write to it.
    fenra_delete(h);
}

TEST(FenraActorOracle, APyzmqActorOnOurServer)
{
    wexo::test::ActorServerOptions o;
    // A fixed id for c makes the header bytes compared at the end predictable; py's id is asked of
    // the server there.
    o.ids = {{"c", 11}};
    wexo::test::ActorServer server(o);
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;
    Inbox in;
    fenra_t *h = fenra_context(&in, "c", server.tcpEndpoint().c_str(), "/", 1, &Inbox::onStream, &Inbox::onDatagram,
                               &Inbox::onBus);
    ASSERT_TRUE(h);
    // Our actor is up before the peer starts, so that the peer's "hello c" has someone to reach.
    ASSERT_TRUE(waitFor([&] { return in.ready.load(); }));
    PyPeer peer("client " + server.tcpEndpoint() + " " + std::to_string(server.udpPort()));
    auto *actor = static_cast<fenra::Actor *>(h);
    auto step = [&](bool ok, const char *what) {
        if (!ok)
            ADD_FAILURE() << what << "; the peer said: " << peer.verdict();
        return ok;
    };
    // Lets "bus ok" go out once although the step below polls: it is sent when py's news has
    // arrived, and a failed send is tried again at the next poll. The broadcasts go on until py
    // confirms its side with "got bus".
    bool acknowledged = false;
    (void)(step(waitFor([&] { return in.has(&Inbox::stream, {"py", "hello c"}); }), "stream from py") &&
           step(send(h, true, "py", "hello py") == 0, "stream to py") &&
           step(waitFor([&] { return in.has(&Inbox::datagrams, {"py", "u1"}); }), "datagram by name") &&
           step(send(h, false, "py", "u2") == 0, "datagram to py") &&
           step(waitFor([&] { return in.has(&Inbox::datagrams, {"py", "u3"}); }), "datagram by id") &&
           step(waitFor([&] {
                    actor->boardcast("py", "c news", 6);
                    if (!acknowledged && in.has(&Inbox::bus, {"c", "py news"}))
                        acknowledged = send(h, true, "py", "bus ok") == 0;
                    return acknowledged && in.has(&Inbox::stream, {"py", "got bus"});
                }),
                "bus both ways") &&
           step(waitFor([&] { return in.has(&Inbox::stream, {"py", "done"}); }), "the end"));
    EXPECT_EQ(peer.verdict(), "OK\n");

    // What py sent, as the server read it.
    std::vector<std::string> fromPy;
    for (const auto &d : server.datagrams())
        if (d.from == "py")
            fromPy.push_back(wexo::test::toHex(d.bytes));
    const uint32_t py = server.idOf("py");
    auto hex = [](const std::string &s) { return wexo::test::toHex(s); };
    auto le = [](uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); };
    // Four datagrams in order: to c by name, 00000000 01 63 and then u1; to c by id, 0B000000 and
    // then u3; a keep-alive, py's own id alone; an inquiry, py's id followed by the datagram asked
    // about, c's id and "again". The literal is split because "\x01c" would be read as the single
    // byte 0x1C.
    EXPECT_EQ(fromPy, (std::vector<std::string>{hex(le(0) + "\x01" "c" "u1"), hex(le(11) + "u3"), hex(le(py)),
                                                hex(le(py) + le(11) + "again")}));
    EXPECT_EQ(server.keepAlives("py"), 1u);
    EXPECT_EQ(server.inquiries("py"), 1u);
    ASSERT_FALSE(server.hellos().empty());
    fenra_delete(h);
}

} // namespace fenra_actor_oracle_test
