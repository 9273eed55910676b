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

namespace {

using namespace Common;

constexpr int kPayload = 1200;
constexpr int kBatch = 1000;
constexpr int kWindow = 64;

std::atomic<long long> g_received{0};

class Counter : public NetReceiver {
public:
    void recv(const unsigned char*, int) override { g_received.fetch_add(1, std::memory_order_relaxed); }
};

class PathCounter : public PathReceiver {
public:
    void onPathCostChanged(const Handle<RouterPathI>&, int) override {}
    bool onPathCheckClose(const Handle<RouterPathI>&) override { return false; }
    void onPathClosed(const Handle<RouterPathI>&) override {}
    void onPathRecvPkt(const Handle<RouterPathI>&, RouterPacket&) override
    {
        g_received.fetch_add(1, std::memory_order_relaxed);
    }
};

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

// Sends one batch through send(), keeping at most kWindow datagrams in flight; returns the count
// that arrived (a lost one ends the wait after 200 ms).
template <typename Send>
long long runBatch(Send send)
{
    long long base = g_received.load();
    for (int i = 0; i < kBatch; ++i) {
        while (i - (g_received.load() - base) >= kWindow) std::this_thread::yield();
        send();
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (g_received.load() - base < kBatch && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    return g_received.load() - base;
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
