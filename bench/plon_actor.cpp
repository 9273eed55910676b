// A stream round trip between two actors through the test actor server
// (caller -> actPoll -> server -> actPoll -> receive thread, which answers,
// and back) against the same round trip of two plain libzmq DEALER sockets
// through the same server's ROUTER, the far one answered by a thread of its
// own. Paired in alternating blocks (bench/paired_legs.h). Target: the
// actors' round trip at most 1.5 times the sockets'.
#include "utils/fenra/fenra.h"

#include "bench/paired_legs.h"
#include "tests/support/actor_server/actor_server.h"

#include <benchmark/benchmark.h>
#include <zmq.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr int kRounds = 101, kBlock = 64;

wexo::test::ActorServer &server()
{
    static wexo::test::ActorServer *s = [] {
        wexo::test::ActorServerOptions o;
        o.record = false;
        auto *srv = new wexo::test::ActorServer(o);
        srv->start();
        return srv;
    }();
    return *s;
}

// Two actors: "echo" answers every message; "ping" hands each answer to the caller.
struct ActorPair {
    std::mutex m;
    std::condition_variable cv;
    uint64_t answers = 0;
    fenra_t *ping = nullptr, *echo = nullptr;

    static void onPing(void *u, const char *, const void *, uint32_t)
    {
        auto *p = static_cast<ActorPair *>(u);
        std::lock_guard<std::mutex> g(p->m);
        ++p->answers;
        p->cv.notify_one();
    }
    static void onEcho(void *u, const char *peer, const void *data, uint32_t len)
    {
        fenra_sendTCP(static_cast<ActorPair *>(u)->echo, peer, data, int(len));
    }
    ActorPair()
    {
        const std::string ep = server().tcpEndpoint();
        ping = fenra_context(this, "ping", ep.c_str(), "/", 1, &onPing, nullptr, nullptr);
        echo = fenra_context(this, "echo", ep.c_str(), "/", 1, &onEcho, nullptr, nullptr);
    }
    ~ActorPair()
    {
        fenra_delete(ping);
        fenra_delete(echo);
    }
    bool roundTrip(const std::string &payload)
    {
        std::unique_lock<std::mutex> g(m);
        const uint64_t want = answers + 1;
        g.unlock();
        if (fenra_sendTCP(ping, "echo", payload.data(), int(payload.size())) < 0)
            return false;
        g.lock();
        return cv.wait_for(g, std::chrono::seconds(5), [&] { return answers >= want; });
    }
    // Until both are in their main loops and a round trip goes through.
    bool warm()
    {
        for (int i = 0; i < 100; ++i)
            if (roundTrip("warm"))
                return true;
        return false;
    }
};

// Two DEALER sockets "x" and "y" on the server's ROUTER; y answers on its own thread.
struct SocketPair {
    void *ctx = zmq_ctx_new();
    void *x = nullptr;
    std::thread echo;
    std::atomic<bool> stop{false};

    static void *dealer(void *ctx, const char *name)
    {
        void *s = zmq_socket(ctx, ZMQ_DEALER);
        const int zero = 0, timeout = 5000;
        zmq_setsockopt(s, ZMQ_ROUTING_ID, name, strlen(name));
        zmq_setsockopt(s, ZMQ_LINGER, &zero, sizeof zero);
        zmq_setsockopt(s, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
        zmq_connect(s, server().tcpEndpoint().c_str());
        return s;
    }
    SocketPair()
    {
        x = dealer(ctx, "x");
        void *y = dealer(ctx, "y");
        echo = std::thread([this, y] {
            zmq_pollitem_t item{y, 0, ZMQ_POLLIN, 0};
            char peer[256], data[2048];
            while (!stop.load()) {
                if (zmq_poll(&item, 1, 100) <= 0)
                    continue;
                const int p = zmq_recv(y, peer, sizeof peer, 0);
                const int d = zmq_recv(y, data, sizeof data, 0);
                if (p < 0 || d < 0)
                    continue;
                zmq_send(y, peer, size_t(p), ZMQ_SNDMORE);
                zmq_send(y, data, size_t(d), 0);
            }
            zmq_close(y);
        });
    }
    ~SocketPair()
    {
        stop.store(true);
        echo.join();
        zmq_close(x);
        zmq_ctx_term(ctx);
    }
    bool roundTrip(const std::string &payload)
    {
        if (zmq_send(x, "y", 1, ZMQ_SNDMORE) < 0 || zmq_send(x, payload.data(), payload.size(), 0) < 0)
            return false;
        char peer[256], data[2048];
        return zmq_recv(x, peer, sizeof peer, 0) >= 0 && zmq_recv(x, data, sizeof data, 0) >= 0;
    }
    bool warm()
    {
        for (int i = 0; i < 100; ++i)
            if (roundTrip("warm"))
                return true;
        return false;
    }
};

const std::string kPayload(100, 'p');

void BM_ActorRoundTrip(benchmark::State &state)
{
    ActorPair a;
    if (!a.warm()) {
        state.SkipWithError("no round trip");
        return;
    }
    for (auto _ : state)
        if (!a.roundTrip(kPayload))
            state.SkipWithError("round trip lost");
}
BENCHMARK(BM_ActorRoundTrip)->UseRealTime();

void BM_SocketRoundTrip(benchmark::State &state)
{
    SocketPair s;
    if (!s.warm()) {
        state.SkipWithError("no round trip");
        return;
    }
    for (auto _ : state)
        if (!s.roundTrip(kPayload))
            state.SkipWithError("round trip lost");
}
BENCHMARK(BM_SocketRoundTrip)->UseRealTime();

void BM_ActorRoundTripPaired(benchmark::State &state)
{
    ActorPair a;
    SocketPair s;
    if (!a.warm() || !s.warm()) {
        state.SkipWithError("no round trip");
        return;
    }
    auto actorLeg = [&] {
        for (int i = 0; i < kBlock; ++i)
            if (!a.roundTrip(kPayload))
                return false;
        return true;
    };
    auto socketLeg = [&] {
        for (int i = 0; i < kBlock; ++i)
            if (!s.roundTrip(kPayload))
                return false;
        return true;
    };
    wexo::bench::runPairedLegs(state, 4, kRounds, wexo::bench::steadySeconds, actorLeg, socketLeg, "round trip lost",
                               "actor_us", "socket_us", 1e6 / kBlock);
}
BENCHMARK(BM_ActorRoundTripPaired)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
