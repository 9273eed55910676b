// A router item against the test router on loopback: the connect cycle's attempts on a fake
// clock (silent transports), registration by item id with the link cost taken from it, a
// refused registration closing the link, the same list applied twice, a reset re-registering,
// and endpoint lists only some of whose protocols can connect.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "Common/CommonI/DatagramConnectionI.h"
#include "tests/Router/router_item_test_util.h"

namespace router_item_test {

namespace {

using namespace routertest;
using rpctest::FakeTicks;
using wexo::test::TestRouter;
using wexo::test::TestRouterOptions;
using wexo::test::waitFor;

// A loopback TCP listener whose accept queue is full, so the kernel drops further SYNs and a
// connect to it stays pending.
struct Stalled {
    Stalled()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        listen(fd, 0);
        for (int& f : fillers) {
            f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
    }
    ~Stalled()
    {
        for (int f : fillers) ::close(f);
        ::close(fd);
    }
    int fd = -1;
    int fillers[3] = {-1, -1, -1};
    int port = 0;
};

std::string ep(const char* protocol, int port) { return std::string(protocol) + " -h 127.0.0.1 -p " + std::to_string(port); }

TEST(RouterItem, AttemptsEachClassOnTheConnectTimer)
{
    FakeTicks ticks;
    Stalled tcp, http;
    Side side;
    struct Case {
        const char* name;
        std::string endpoints;
        int firstSlot;
        std::vector<unsigned> starts; // per slot, ms after the update; ~0u: never
    };
    const unsigned never = ~0u;
    const Case cases[] = {
        {"from tcp", ep("tcp", tcp.port) + ";" + ep("http", http.port), 1, {never, 0, 500}},
        // Slot 0 is empty: the timer goes on to TCP.
        {"from http", ep("tcp", tcp.port) + ";" + ep("http", http.port), 2, {never, 500, 0}},
        // Slot 0 is empty: TCP goes at once.
        {"from udp", ep("tcp", tcp.port) + ";" + ep("http", http.port), 0, {never, 0, 500}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Handle<RouterItemI> item = side.make(-1, k.firstSlot);
        const int64_t base = ticks.clock.nowMs();
        const unsigned t0 = getCurTicks();
        item->itemUpdate(k.endpoints.c_str());
        EXPECT_EQ(item->state(), ItemState_Connecting);
        EXPECT_EQ(item->linkCost(), 16000);
        // The wheel fires a timer on the first millisecond after it is due. Each point waits
        // for its attempt, so the wheel has seen the clock before it moves on.
        for (unsigned at : {0u, 501u}) {
            ticks.clock.setMs(base + at);
            for (int s = 0; s < 3; ++s) {
                if (k.starts[s] == never || k.starts[s] > at) continue;
                EXPECT_TRUE(waitFor([&] {
                    unsigned d = item->slot(s)->connectTicks() - t0;
                    return d >= k.starts[s] && d <= k.starts[s] + 2;
                })) << "slot " << s << " at " << at << " got " << (item->slot(s)->connectTicks() - t0);
            }
        }
        // The silent attempts keep the item connecting.
        EXPECT_EQ(item->state(), ItemState_Connecting);
        for (int s = 0; s < 3; ++s) {
            if (k.starts[s] == never) {
                EXPECT_FALSE(item->slot(s));
            }
        }
        item->close();
        EXPECT_EQ(item->state(), ItemState_Disconnected);
        EXPECT_EQ(item->linkCost(), 32000);
    }
}

TEST(RouterItem, RegistersByItsIdAndTakesTheLinkCost)
{
    TestRouter router(routerOptions(7));
    ASSERT_TRUE(router.start());
    Side side;
    struct Case {
        int itemId;
        const char* op;
    };
    for (const Case& k : {Case{-1, "clientConnect3"}, Case{7, "clientConnect1"}}) {
        SCOPED_TRACE(k.op);
        Handle<RouterItemI> item = side.make(k.itemId);
        item->itemUpdate(published(router).c_str());
        ASSERT_TRUE(waitFor([&] { return item->isConnected(); }));
        auto regs = router.registrations();
        ASSERT_FALSE(regs.empty());
        EXPECT_EQ(regs.back().op, k.op);
        EXPECT_EQ(regs.back().transport, "udp");
        EXPECT_NE(regs.back().clientMagic, 0);
        EXPECT_EQ(item->getRouterId(), "7");
        EXPECT_EQ(std::string(item->getArcAddr().c_str()), "7." + std::to_string(regs.back().clientId));
        EXPECT_LT(item->linkCost(), 16000);
        String local;
        EXPECT_EQ(std::string(item->getMainEnpoint(local).c_str()).substr(0, 4), "udp ");
        // UDP won: the later classes were closed.
        EXPECT_FALSE(item->slot(1)->connection());
        EXPECT_FALSE(item->slot(2)->connection());

        // The same list again changes nothing.
        item->itemUpdate(published(router).c_str());
        EXPECT_TRUE(item->isConnected());
        item->close();
    }
}

TEST(RouterItem, RefusedRegistrationClosesTheLink)
{
    TestRouter router(routerOptions(7));
    ASSERT_TRUE(router.start());
    router.setRegistrationError(4006);
    Side side;
    Handle<RouterItemI> item = side.make(-1);
    // Only TCP: a refused registration leaves nothing connecting.
    item->itemUpdate(published(router, {1}).c_str());
    ASSERT_TRUE(waitFor([&] { return !router.registrations().empty() || item->isDisconnected(); }));
    EXPECT_TRUE(waitFor([&] { return item->isDisconnected(); }));
    EXPECT_FALSE(item->slot(1)->connection());
    EXPECT_EQ(item->linkCost(), 32000);
}

// A malformed registration answer is a failed registration: the link closes, and the next
// connect registers on a sound answer.
// A path's close reaches the item after the path's lock is let go: a network change may have
// connected the path again by then, and the late close must leave the new connection alone.
TEST(RouterItem, ALateCloseLeavesTheNewConnectionAlone)
{
    TestRouter router(routerOptions(7));
    ASSERT_TRUE(router.start());
    Side side;
    Handle<RouterItemI> item = side.make(-1);
    item->itemUpdate(published(router, {1}).c_str());
    Handle<ClientPathI> path = item->slot(1);
    ASSERT_TRUE(path && path->connection());
    const Handle<Connection> fresh = path->connection();
    item->onClientClosed(path);
    EXPECT_EQ(path->connection(), fresh);
    EXPECT_TRUE(waitFor([&] { return item->isConnected(); }));
    item->close();
}

// A path's ready also reaches the item after the path's lock is let go: when a network change
// has connected the path again by then, the late ready finds a connection with no proxy yet and
// must wait for that connection's own ready, not register with nothing and hang.
TEST(RouterItem, ALateReadyWaitsForTheNewConnection)
{
    Stalled tcp;
    Side side;
    Handle<RouterItemI> stalled = side.make(-1);
    stalled->itemUpdate(ep("tcp", tcp.port).c_str());
    Handle<ClientPathI> pending = stalled->slot(1);
    ASSERT_TRUE(pending && pending->connection());
    stalled->onClientReady(pending);
    EXPECT_EQ(stalled->state(), ItemState_Connecting);
    stalled->close();

    TestRouter router(routerOptions(7));
    ASSERT_TRUE(router.start());
    Handle<RouterItemI> item = side.make(-1);
    item->itemUpdate(published(router, {1}).c_str());
    item->onClientReady(item->slot(1));
    EXPECT_TRUE(waitFor([&] { return item->isConnected(); })) << item->state();
    item->close();
}

TEST(RouterItem, BadRegistrationReplyClosesTheLinkAndRetries)
{
    for (auto kind : {TestRouter::BadReg_Cut, TestRouter::BadReg_ZeroId, TestRouter::BadReg_Empty}) {
        SCOPED_TRACE(kind);
        TestRouter router(routerOptions(7));
        ASSERT_TRUE(router.start());
        router.setBadRegistrations(kind, 1);
        Side side;
        Handle<RouterItemI> item = side.make(-1);
        item->itemUpdate(published(router, {1}).c_str());
        ASSERT_TRUE(waitFor([&] { return router.requestCount("clientConnect3") >= 1; }));
        EXPECT_TRUE(waitFor([&] { return item->isDisconnected(); }));
        EXPECT_FALSE(item->isConnected());
        EXPECT_EQ(item->linkCost(), 32000);
        item->connectLocal();
        ASSERT_TRUE(waitFor([&] { return item->isConnected(); }));
        EXPECT_EQ(std::string(item->getArcAddr().c_str()), "7." + std::to_string(router.registrations().back().clientId));
        item->close();
    }
}

TEST(RouterItem, RouterResetRegistersAgain)
{
    TestRouter router(routerOptions(7));
    ASSERT_TRUE(router.start());
    Side side;
    Handle<RouterItemI> item = side.make(-1);
    item->itemUpdate(published(router, {1}).c_str());
    ASSERT_TRUE(waitFor([&] { return item->isConnected(); }));
    const std::string addr = item->getArcAddr().c_str();
    const int id = router.registrations().back().clientId;
    // The router forgets the link: the socket closes, the item connects and claims its id again.
    router.resetClient(id);
    ASSERT_TRUE(waitFor([&] { return !item->isConnected(); }));
    item->connectLocal();
    ASSERT_TRUE(waitFor([&] { return item->isConnected(); }));
    EXPECT_EQ(std::string(item->getArcAddr().c_str()), addr);
    EXPECT_GE(router.registrations().size(), 2u);
}

TEST(RouterItem, HostChecksAskTheRouterForAnEcho)
{
    TestRouter router(routerOptions(7));
    ASSERT_TRUE(router.start());
    Side side;
    Handle<RouterItemI> item = side.make(7);
    int clientId = 0, timeout = 0;
    unsigned cost = 0;
    EXPECT_FALSE(item->allocClientHost(clientId, timeout, cost)); // not registered
    item->itemUpdate(published(router, {0}).c_str());
    ASSERT_TRUE(waitFor([&] { return item->isConnected(); }));
    const int id = router.registrations().back().clientId;
    // From here the clock moves only when the test says; it starts where the real one is.
    FakeTicks ticks(getMonoTicks());
    // Nothing came from the router yet: the first call asks for an echo, whose answer makes the
    // host usable.
    ASSERT_TRUE(waitFor([&] { return item->allocClientHost(clientId, timeout, cost); }));
    EXPECT_EQ(clientId, id);
    EXPECT_EQ(timeout, 6000);
    EXPECT_TRUE(cost < 16000 || cost == ~0u);

    struct Case {
        const char* name;
        int clientId;
        int64_t silentMs;
        bool ok;
        int timeout;
    };
    const Case cases[] = {
        {"another id", id + 1, 0, false, -1},
        {"recent packet", id, 0, true, 6000},
        {"silent router", id, 7000, true, 200},
    };
    // Nothing of the item's link in flight: a packet still unacknowledged when the clock jumps
    // past 4 s means a lost link, whose new registration could not go on while the clock stands.
    // The router's acknowledgement may wait for its own timer, so the clock first moves a little.
    auto linkQuiet = [&] {
        Handle<ClientPathI> path = item->slot(0);
        Handle<Connection> c = path ? path->connection() : Handle<Connection>();
        auto* d = dynamic_cast<Common::DatagramConnectionI*>(c.get());
        if (!d)
            return false;
        RecLock lock(d);
        return d->_stream && d->_stream->sendCompleted();
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.silentMs > 0) {
            ticks.clock.advanceMs(1000);
            ASSERT_TRUE(waitFor(linkQuiet));
        }
        ticks.clock.advanceMs(k.silentMs);
        timeout = -1;
        EXPECT_EQ(item->checkClientHost(k.clientId, timeout), k.ok);
        EXPECT_EQ(timeout, k.timeout);
    }
    // The echo the silent case sent is answered: the host is fresh again.
    EXPECT_TRUE(waitFor([&] { return item->checkClientHost(id, timeout) && timeout == 6000; }));
}

TEST(RouterItem, ProtocolsThatCannotConnect)
{
    Side side;
    struct Case {
        const char* endpoints;
        int filled; // slot holding a path, or -1
    };
    const Case cases[] = {
        {"https -h 127.0.0.1 -p 9", 2},
        {"wss -h 127.0.0.1 -p 9", 2},
        {"dtls -h 127.0.0.1 -p 9", 0},
        {"arc -h 127.0.0.1 -p 9", -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.endpoints);
        Handle<RouterItemI> item = side.make(-1);
        item->itemUpdate(k.endpoints);
        EXPECT_TRUE(item->isDisconnected());
        for (int s = 0; s < 3; ++s) EXPECT_EQ(static_cast<bool>(item->slot(s)), s == k.filled);
    }
    // A disconnected item goes back to its owner once it has been so for over a minute, then a
    // minute later again.
    {
        FakeTicks ticks(getMonoTicks());
        Handle<RouterItemI> idle = side.make(-1);
        idle->itemUpdate("https -h 127.0.0.1 -p 9");
        ASSERT_TRUE(idle->isDisconnected());
        const std::pair<int64_t, int> steps[] = {{60000, 0}, {1, 1}, {59999, 1}, {2, 2}};
        for (auto [ms, handed] : steps) {
            ticks.clock.advanceMs(ms);
            idle->schd();
            EXPECT_EQ(side.client->handedBack.load(), handed) << "after " << ms;
        }
    }
    // An undecodable list changes nothing.
    Handle<RouterItemI> item = side.make(-1);
    item->itemUpdate("udp -h");
    EXPECT_FALSE(item->slot(0));
}

} // namespace

}  // namespace router_item_test
