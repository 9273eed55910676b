// The multipath layer's cost per payload, each against a yardstick in the same run:
// - in process, 1200-byte payloads from one selector through its channel, the head on and off,
//   into a second selector's channel and out to its listener, against a copy of the payload and
//   a direct call to the same listener (target: at most 3 times as long), with the allocations
//   the multipath leg makes per payload counted (target: none);
// - over loopback UDP, one path of two selectors against the same driver's plain UDP sockets,
//   1200-byte payloads in batches of 1000 with at most 64 in flight, counted where they arrive
//   (target: the path moves at least 0.7 times the packets per second).
// Each comparison alternates blocks of its two legs on one CPU (bench/paired_legs.h); "ratio"
// is the multipath leg's time over the yardstick's in process, the plain sockets' time over the
// path's over UDP (so the packet rate ratio).
#include "arc/Client/Mpath/MpathI.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Common/Net.h"
#include "bench/paired_legs.h"

// Counts the C library's allocations of the measuring thread (operator new comes through here).
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);
namespace {
thread_local long t_allocs = 0;
}
extern "C" void* malloc(size_t n)
{
    ++t_allocs;
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t m)
{
    ++t_allocs;
    return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, size_t n)
{
    ++t_allocs;
    return __libc_realloc(p, n);
}
extern "C" void free(void* p) { __libc_free(p); }

namespace {

using namespace Common;

constexpr int kPayload = 1200;
constexpr int kBlock = 1000;

// Hands each packet of a selector to another selector, as a transport would: head on, head off.
class Loop : public Mpath::MpathListener {
public:
    void onSendPacket(Mpath::MpathPacket& head, Stream& data) override
    {
        head.encodeHead(data);
        Mpath::MpathPacket h(data);
        peer->recvPacket(h, data);
    }
    void onRecvData(int, unsigned char, Stream& data) override { bytes += data.size(); }
    Handle<Mpath::MpathSelector> peer;
    long long bytes = 0;
};

void BM_InProcessPaired(benchmark::State& state)
{
    wexo::bench::PinnedToOneCpu pin;
    Handle<Mpath::MpathDriver> driver = Mpath::MpathDriver::create();
    Handle<Loop> toB = new Loop, atB = new Loop;
    Handle<Mpath::MpathSelector> a = driver->createSelector(toB.get(), true, true);
    Handle<Mpath::MpathSelector> b = driver->createSelector(atB.get(), false, true);
    toB->peer = b;
    a->openPath(Mpath::PathEndpoint, "udp");
    b->openPath(Mpath::PathEndpoint, "udp");
    const std::string bytes(kPayload, 'p');
    Stream payload(bytes.data(), kPayload);
    long allocs = 0, payloads = 0;
    bool ok = true;
    auto mpath = [&] {
        const long before = t_allocs;
        const long long got = atB->bytes;
        for (int i = 0; i < kBlock; ++i) ok &= a->sendData(1, payload) == 0;
        allocs += t_allocs - before;
        payloads += kBlock;
        return ok && atB->bytes - got == static_cast<long long>(kBlock) * kPayload;
    };
    auto copy = [&] {
        for (int i = 0; i < kBlock; ++i) {
            Stream s(bytes.data(), kPayload);
            atB->onRecvData(0, 1, s);
        }
        return true;
    };
    // Warm the per-thread caches of stream bodies and blocks before counting.
    mpath();
    allocs = payloads = 0;
    wexo::bench::runPairedLegs(state, 5, 301, &wexo::bench::steadySeconds, mpath, copy, "payloads lost", "mpath_ns",
                               "copy_ns", 1e9 / kBlock);
    state.counters["allocs_per_payload"] = payloads ? static_cast<double>(allocs) / static_cast<double>(payloads) : -1;
    a->close();
    b->close();
}

std::atomic<long long> g_received{0};

class Counter : public NetReceiver {
public:
    void recv(const unsigned char*, int) override { g_received.fetch_add(1, std::memory_order_relaxed); }
};

// A selector's path over a socket: packets out through the sender, datagrams in to the selector.
class SocketEnd : public Mpath::MpathListener, public NetReceiver {
public:
    void onSendPacket(Mpath::MpathPacket& head, Stream& data) override
    {
        head.encodeHead(data);
        if (sender) sender->send(data);
    }
    void onRecvData(int, unsigned char, Stream&) override { g_received.fetch_add(1, std::memory_order_relaxed); }
    void recv(const unsigned char* data, int len) override
    {
        Stream s(data, len);
        Mpath::MpathPacket h(s);
        if (h.valid()) selector->recvPacket(h, s);
    }
    Handle<NetReceiver> recvConnection(const Handle<NetSender>& s) override
    {
        sender = s;
        return this;
    }
    Handle<NetSender> sender;
    Handle<Mpath::MpathSelector> selector;
};

class Acceptor : public NetReceiver {
public:
    explicit Acceptor(const Handle<NetReceiver>& r) : receiver(r) {}
    Handle<NetReceiver> recvConnection(const Handle<NetSender>&) override { return receiver; }
    Handle<NetReceiver> receiver;
};

int port()
{
    static std::atomic<int> next{43000 + static_cast<int>(getpid() % 1000) * 5};
    return next.fetch_add(1);
}

long long g_lost = 0;

// One batch through send(), at most 64 in flight; what has not arrived 200 ms after the last
// send counts as lost.
template <typename Send>
bool runBatch(Send send)
{
    const long long base = g_received.load();
    for (int i = 0; i < kBlock; ++i) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (i - (g_received.load() - base) >= 64 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        send();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (g_received.load() - base < kBlock && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    g_lost += kBlock - (g_received.load() - base);
    return true;
}

void BM_UdpPaired(benchmark::State& state)
{
    wexo::bench::PinnedToOneCpu pin;
    Handle<NetDriver> driver = NetDriver::create(64, 1);
    // Plain sockets.
    const int p1 = port();
    Handle<NetSender> plainListen = driver->listen("udp", "127.0.0.1", p1, new Acceptor(new Counter), false);
    Handle<NetSender> plain = driver->connect("udp", "", 0, "127.0.0.1", p1, new Counter, false);
    // One multipath path: the far selector behind a listen, the near one on a connected socket.
    Handle<Mpath::MpathDriver> mdriver = Mpath::MpathDriver::create();
    Handle<SocketEnd> nearEnd = new SocketEnd, farEnd = new SocketEnd;
    nearEnd->selector = mdriver->createSelector(nearEnd.get(), true, true);
    farEnd->selector = mdriver->createSelector(farEnd.get(), false, true);
    const int p2 = port();
    Handle<NetSender> farListen = driver->listen("udp", "127.0.0.1", p2, farEnd.get(), false);
    nearEnd->sender = driver->connect("udp", "", 0, "127.0.0.1", p2, nearEnd.get(), false);
    for (const Handle<SocketEnd>& e : {nearEnd, farEnd}) e->selector->openPath(Mpath::PathEndpoint, "udp");
    if (!plain || !nearEnd->sender || !farListen || !plainListen) {
        state.SkipWithError("no sockets");
        return;
    }
    const std::string bytes(kPayload, 'p');
    Stream payload(bytes.data(), kPayload);
    auto plainLeg = [&] { return runBatch([&] { plain->send(payload); }); };
    auto mpathLeg = [&] { return runBatch([&] { nearEnd->selector->sendData(1, payload); }); };
    wexo::bench::runPairedLegs(state, 3, 41, &wexo::bench::steadySeconds, plainLeg, mpathLeg, "", "plain_ns",
                               "mpath_ns", 1e9 / kBlock);
    state.counters["lost"] = static_cast<double>(g_lost);
    for (const Handle<SocketEnd>& e : {nearEnd, farEnd}) {
        e->selector->close();
        e->selector = 0;
        if (e->sender) e->sender->close();
        e->sender = 0;
    }
    plain->close();
    plainListen->close();
    farListen->close();
    driver->shutdown();
}

} // namespace

BENCHMARK(BM_InProcessPaired)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UdpPaired)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
