// Client-to-client packets through one test router on loopback UDP, beside a plain UDP relay
// of the same driver: 1200-byte payloads in batches of 1000 with at most 64 in flight, counted
// at the receiving client (items per second). Through the router each packet crosses two path
// links (numbering, statistics, headers) and the router's table look-up.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "Common/CommonI/ApplicationI.h"
#include "bench/router_bench_util.h"
#include "tests/support/router/test_router.h"
#include "tests/support/test_support.h"

namespace {

using namespace Common;
using namespace routerbench;

// The relay: what arrives from the sender goes out on its socket towards the receiver.
class Relay : public NetReceiver {
public:
    Handle<NetReceiver> recvConnection(const Handle<NetSender>&) override { return this; }
    void recv(const unsigned char* data, int len) override { out->send(data, len); }
    Handle<NetSender> out;
};

class Listen : public NetReceiver {
public:
    explicit Listen(const Handle<NetReceiver>& r) : receiver(r) {}
    Handle<NetReceiver> recvConnection(const Handle<NetSender>&) override { return receiver; }
    Handle<NetReceiver> receiver;
};

// One client: a path link on a UDP socket to the router with the RPC connection on it,
// registered with clientConnect3.
struct Client {
    Client(const Handle<ApplicationI>& app, int port)
    {
        conn = app->createConnection("udp", true, false, -1);
        path = new RouterPathI(app, conn);
        path->setPathReceiver(new PathCounter);
        udp = app->getDriver()->connect("udp", "", 0, "127.0.0.1", port, path.get(), false);
        path->setNetSender(udp);
        conn->connect(path.get());
        RouterClientAgent router(conn->createAgent("Router", true));
        Handle<wexo::test::AsyncReply> w = new wexo::test::AsyncReply;
        router.clientConnect3_begin(w.get(), 0, static_cast<int>(getRand(0x7FFFFFFF)));
        w->wait();
        RouterClientAgent::clientConnect3_end(w->rslt, w->reply, routerId, clientId);
    }
    ~Client()
    {
        path->close();
        conn->release("done");
    }
    Handle<Connection> conn;
    Handle<RouterPathI> path;
    Handle<NetSender> udp;
    int routerId = 0, clientId = 0;
};

void BM_PlainUdpRelay(benchmark::State& state)
{
    Handle<NetDriver> driver = NetDriver::create(64, 1);
    int relayPort = wexo::test::freeLoopbackPort(true), sinkPort = wexo::test::freeLoopbackPort(true);
    Handle<NetSender> sink = driver->listen("udp", "127.0.0.1", sinkPort, new Listen(new Counter), false);
    Handle<Relay> relay = new Relay;
    relay->out = driver->connect("udp", "", 0, "127.0.0.1", sinkPort, new Counter, false);
    Handle<NetSender> relayIn = driver->listen("udp", "127.0.0.1", relayPort, relay.get(), false);
    Handle<NetSender> from = driver->connect("udp", "", 0, "127.0.0.1", relayPort, new Counter, false);
    Stream payload;
    payload.putTail(std::string(kPayload, 'p').data(), kPayload);
    long long got = 0;
    for (auto _ : state) got += runBatch([&] { from->send(payload); });
    state.SetItemsProcessed(got);
    state.counters["lost"] = static_cast<double>(state.iterations() * kBatch - got);
    from->close();
    relayIn->close();
    relay->out->close();
    sink->close();
    driver->shutdown();
}

void BM_TestRouterUdp(benchmark::State& state)
{
    wexo::test::TestRouterOptions o;
    o.routerId = 2;
    wexo::test::TestRouter router(o);
    router.start();
    const std::string ep = router.endpoints()[0];
    const int port = std::stoi(ep.substr(ep.rfind(' ') + 1));
    Handle<NetDriver> driver = NetDriver::create(64, 1);
    Handle<ApplicationI> app =
        Application::create("BenchClient", "", driver, StrStrMap()).dynamicCast<ApplicationI>();
    app->activate();
    long long got = 0;
    {
        Client a(app, port), b(app, port);
        if (!a.clientId || !b.clientId) {
            state.SkipWithError("registration failed");
            return;
        }
        std::string bytes(kPayload, 'p');
        for (auto _ : state) {
            got += runBatch([&] {
                RouterPacket p;
                p._packetType = Packet_Normal;
                p._src._flags = p._dst._flags = RouterAddr::Flag_Router | RouterAddr::Flag_Client;
                p._src._router = p._dst._router = a.routerId;
                p._src._client = a.clientId;
                p._dst._client = b.clientId;
                p._body.putTail(bytes.data(), kPayload);
                a.path->pathSendPkt(p);
            });
        }
    }
    state.SetItemsProcessed(got);
    state.counters["lost"] = static_cast<double>(state.iterations() * kBatch - got);
    app->shutdown();
    driver->shutdown();
}

} // namespace

BENCHMARK(BM_PlainUdpRelay)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_TestRouterUdp)->UseRealTime()->MinTime(2.0);
