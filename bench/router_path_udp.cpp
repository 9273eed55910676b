// Two router path links over loopback UDP sockets of the network driver, beside the same driver's
// plain UDP sockets: 1200-byte payloads sent in batches of 1000 with at most 64 in flight, the
// rate counted at the receiver (items per second). The path adds its head, body headers,
// numbering and receive statistics to every datagram.
#include "Router/RouterPathI.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Common/CommonI/ApplicationI.h"
#include "bench/router_bench_util.h"

namespace {

using namespace Common;
using namespace routerbench;

// Hands the listener's peer socket to the receiving side.
class Acceptor : public NetReceiver {
public:
    explicit Acceptor(const Handle<NetReceiver>& r, const Handle<RouterPathI>& p = Handle<RouterPathI>())
        : receiver(r), path(p)
    {
    }
    Handle<NetReceiver> recvConnection(const Handle<NetSender>& s) override
    {
        if (path) path->setNetSender(s);
        return receiver;
    }
    Handle<NetReceiver> receiver;
    Handle<RouterPathI> path;
};

int port()
{
    static std::atomic<int> next{42000 + static_cast<int>(getpid() % 1000) * 7};
    return next.fetch_add(1);
}

void BM_DriverUdp(benchmark::State& state)
{
    Handle<NetDriver> driver = NetDriver::create(64, 1);
    int p = port();
    Handle<NetSender> listener = driver->listen("udp", "127.0.0.1", p, new Acceptor(new Counter), false);
    Handle<NetSender> conn = driver->connect("udp", "", 0, "127.0.0.1", p, new Counter, false);
    Stream payload;
    payload.putTail(std::string(kPayload, 'p').data(), kPayload);
    long long got = 0;
    for (auto _ : state) got += runBatch([&] { conn->send(payload); });
    state.SetItemsProcessed(got);
    state.counters["lost"] = static_cast<double>(state.iterations() * kBatch - got);
    conn->close();
    listener->close();
    driver->shutdown();
}

void BM_PathUdp(benchmark::State& state)
{
    Handle<NetDriver> driver = NetDriver::create(64, 1);
    Handle<ApplicationI> app = new ApplicationI("Bench", "", driver, StrStrMap());
    Handle<RouterPathI> a = new RouterPathI(app, Handle<Connection>());
    Handle<RouterPathI> b = new RouterPathI(app, Handle<Connection>());
    b->setPathReceiver(new PathCounter);
    int p = port();
    Handle<NetSender> listener = driver->listen("udp", "127.0.0.1", p, new Acceptor(b.get(), b), false);
    Handle<NetSender> conn = driver->connect("udp", "", 0, "127.0.0.1", p, a.get(), false);
    a->setNetSender(conn);
    std::string bytes(kPayload, 'p');
    long long got = 0;
    for (auto _ : state) {
        got += runBatch([&] {
            RouterPacket packet;
            packet._packetType = Packet_Normal;
            packet._body.putTail(bytes.data(), kPayload);
            a->pathSendPkt(packet);
        });
    }
    state.SetItemsProcessed(got);
    state.counters["lost"] = static_cast<double>(state.iterations() * kBatch - got);
    a->close();
    b->close();
    listener->close();
    app->shutdown();
    driver->shutdown();
}

} // namespace

BENCHMARK(BM_DriverUdp)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PathUdp)->UseRealTime()->MinTime(2.0);
