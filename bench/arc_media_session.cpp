// Media sessions against the bare carriage they run on, legs paired (bench/paired_legs.h), on one
// loopback block: blocks of 1,200-byte payloads from one session to its paired one through the
// media servers' far end over one "udp" path (the Endpoint connection, no Content), at most 64
// in flight, against the same payloads from a client that hands them to its own selector, which
// sends each with Connection::sendData on its Endpoint connection (tests/support/cloud/media/
// media_client.h), to a client of the same kind. Reported: "ratio", the bare leg's time per block
// over the sessions', which is the sessions' payload rate over the bare one (target: at least
// 0.8x), and the heap allocations per payload of each leg, whole process, so the difference is
// what the sessions add (target: none), and those made inside the sending session's sendStream.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "arc/Client/Client/MediaSession.h"
#include "bench/paired_legs.h"
#include "tests/support/cloud/cloud_service.h"
#include "tests/support/cloud/media/media_client.h"
#include "tests/support/cloud/media/media_servers.h"
#include "tests/support/cloud/media/session_client.h"
#include "tests/support/test_support.h"

namespace {

std::atomic<long long> g_allocs{0};
// Allocations of the calling thread inside the session's send calls.
thread_local bool t_inSend = false;
thread_local long long t_sendAllocs = 0;

} // namespace

void* operator new(std::size_t n)
{
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    if (t_inSend)
        ++t_sendAllocs;
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace Common;

constexpr int kBlock = 500;
constexpr int kWindow = 64;
constexpr int kPayload = 1200;
constexpr int kRounds = 15;

using wexo::bench::spinUntil;

class Results : public Client::MediaListener {
public:
    void onConnectResult(bool ok, const StrSet&, const StrStrMap&) override { result = ok ? 1 : 2; }
    std::atomic<int> result{0};
};

class Counter : public Client::StreamListener {
public:
    void onRecvData(unsigned char, Stream&) override { got.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<int> got{0};
};

void BM_MediaSessionAgainstBareCarriage(benchmark::State& state)
{
    const std::string block = wexo::test::freeLoopbackBlock(3478);
    cloudtest::CloudConfig c;
    c.mediaBlock = block;
    cloudtest::CloudService svc(c);
    std::string why;
    if (block.empty() || !svc.start(&why)) {
        state.SkipWithError("no media servers");
        return;
    }
    svc.media()->setConnectReply({}, {}, false);
    const std::string id = svc.media()->endpointId("udp");
    // The bare pair first (one pairing argument each pair).
    Handle<cloudtest::MediaClient> x = new cloudtest::MediaClient("bareA"), y = new cloudtest::MediaClient("bareB");
    if (!x->connect(id, "bare", &why) || !y->connect(id, "bare", &why)) {
        state.SkipWithError("no bare clients");
        return;
    }
    Handle<cloudtest::SessionClient> ca = new cloudtest::SessionClient("benchSessionA"),
                                     cb = new cloudtest::SessionClient("benchSessionB");
    Handle<Results> ra = new Results, rb = new Results;
    Handle<Client::MediaSession> a = Client::MediaSession::create(ca, ra), b = Client::MediaSession::create(cb, rb);
    ca->startTicker(10);
    cb->startTicker(10);
    Handle<Counter> got = new Counter;
    if (!a->connect(id.c_str(), "sessions", {}, {}) || !b->connect(id.c_str(), "sessions", {}, {}) ||
        !spinUntil([&] { return ra->result.load() == 1 && rb->result.load() == 1; }) ||
        !b->openStream(3, got.get()) || !spinUntil([&] {
            int attached = 0;
            for (auto& s : svc.media()->sessions())
                attached += s.endpoint && s.peer >= 0;
            return attached == 4;
        })) {
        state.SkipWithError("no sessions");
        return;
    }
    Stream data;
    data.putTail(std::string(kPayload, 'p').data(), kPayload);
    long long allocs[2] = {0, 0}, payloads[2] = {0, 0};
    auto sessions = [&] {
        const long long a0 = g_allocs.load();
        const bool ok = wexo::bench::windowedBlock(kBlock, kWindow, [&] { return got->got.load(); },
                                                   [&] {
                                                       t_inSend = true;
                                                       const bool sent = a->sendStream(3, data);
                                                       t_inSend = false;
                                                       return sent;
                                                   });
        allocs[0] += g_allocs.load() - a0;
        payloads[0] += kBlock;
        return ok;
    };
    auto bare = [&] {
        const long long a0 = g_allocs.load();
        const bool ok = wexo::bench::windowedBlock(kBlock, kWindow, [&] { return y->received(); },
                                                   [&] { return x->send(3, data) == 0; });
        allocs[1] += g_allocs.load() - a0;
        payloads[1] += kBlock;
        return ok;
    };
    wexo::bench::runPairedLegs(state, 2, kRounds, wexo::bench::steadySeconds, bare, sessions, "payloads lost",
                               "bare_us_per_payload", "session_us_per_payload", 1e6 / kBlock);
    if (payloads[0] > 0 && payloads[1] > 0) {
        state.counters["session_allocs_per_payload"] = double(allocs[0]) / double(payloads[0]);
        state.counters["bare_allocs_per_payload"] = double(allocs[1]) / double(payloads[1]);
        state.counters["session_send_allocs_per_payload"] = double(t_sendAllocs) / double(payloads[0]);
    }
    a->close();
    b->close();
    ca->shutdown();
    cb->shutdown();
    x->close();
    y->close();
}
BENCHMARK(BM_MediaSessionAgainstBareCarriage)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
