// The login client's swap-calls exchange against direct calls to the same servant (the local
// cloud service's "#Echo" on loopback "tcp"), legs paired (bench/paired_legs.h):
// - 64 echo calls in flight through the client's object agent and the exchange against 64 in
//   flight on a direct agent (target: the exchange at 0.5 of the direct rate or more, a time
//   ratio of at most 2.0);
// - one call on an idle session (Alived, no exchange out: the call starts one) against one direct
//   round trip (target: at most 1.5x); the session is made idle between rounds on a fake clock;
// - 64 calls in flight with the calls' verbose dump at 16 (4 KiB of each request and reply as
//   hex in the log record) against the dump at 1 (target: at most 1.5x).
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "arc/Client/Client/ClientI.h"
#include "bench/cloud_bench.h"
#include "bench/paired_legs.h"
#include "bench/rpc_bench_app.h"
#include "tests/support/cloud/cloud_service.h"

namespace {

using namespace Common;

using wexo::bench::Gather;

class Quiet : public Client::ClientListener {
public:
    void onConfigsChanged(Client::ConfigStatus, Client::ErrorReason) override {}
    void onStatusChanged(Client::ClientStatus, Client::ErrorReason) override {}
    void onLocalStorageChanged(const Stream&) override {}
    void onVoipSocketOpen(int) override {}
    void onVoipSocketClose(int) override {}
    void onOfflineMessagePosChanged(long long) override {}
    bool onNotification_begin(long long, const StrStrMap&) override { return true; }
};

// A tick source that follows the steady clock and jumps forward by hand (the idle leg).
std::atomic<int64_t> g_fakeMs{0};
int64_t fakeTicks()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
               .count() +
           g_fakeMs.load();
}

bool waitUntil(const std::function<bool()>& done, int ms, const std::function<void()>& step = nullptr)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        if (step)
            step();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct Setup {
    explicit Setup(bool keepAlive, bool fake = false) : fakeClock(fake)
    {
        Common::setLogLevel(3); // the dump is built; the records go nowhere
        if (fakeClock) {
            g_fakeMs = 0;
            Common::setTickSource(&fakeTicks);
        }
        cloudtest::CloudAccount a;
        a.name = "alice";
        a.password = "bench pass";
        config.accounts.push_back(a);
        config.hashRounds = 10;
        svc.reset(new cloudtest::CloudService(config, true)); // a router the client starts on
        svc->setEntriesByRouter(false);
        std::string failure;
        if (!svc->start(&failure) || !direct.conns) {
            why = "service: " + failure;
            return;
        }
        echo = direct.app->createAgent(("Echo:" + svc->entryId().substr(svc->entryId().find(':') + 1)).c_str(), false);
        for (int verbose : {16, 1}) {
            StrStrMap cfg;
            cfg["global.Log.Verbose.AgentCall"] = String(verbose);
            Handle<Client::Client> c =
                Client::create(svc->routerId().c_str(), svc->entryId().c_str(), config.appKey.c_str(), cfg,
                               StrStrMap(), Stream(), new Quiet, "");
            if (!c) {
                why = "no client";
                return;
            }
            if (!keepAlive)
                c->setAliveEnable(false, 0);
            clients.push_back(c.dynamicCast<Client::ClientI>());
        }
        for (size_t i = 0; i < clients.size(); ++i)
            clients[i]->startConnect("username:alice", ("s" + std::to_string(i)).c_str(), "bench pass");
        const Client::ClientStatus want = keepAlive ? Client::StatusAlived : Client::StatusLogined;
        ok = echo && waitUntil(
                         [&] {
                             for (const auto& c : clients) {
                                 Client::ErrorReason r;
                                 if (c->getClientStatus(r) != want)
                                     return false;
                             }
                             return true;
                         },
                         20000);
        for (const auto& c : clients) {
            Client::ErrorReason r;
            why += std::to_string(int(c->getClientStatus(r))) + "/" + std::to_string(int(r)) + " ";
            agents.push_back(c->createAgent("#Echo", true));
        }
    }
    ~Setup()
    {
        agents.clear();
        for (const auto& c : clients)
            c->close();
        clients.clear();
        svc.reset();
        if (fakeClock)
            Common::setTickSource(nullptr);
    }
    bool calls(const Handle<ObjectAgent>& agent, int n, const Stream& payload)
    {
        Handle<Gather> g = new Gather(n, 20);
        for (int i = 0; i < n; ++i)
            agent->ex_async(g.get(), "echo.Echo.Cloud", wexo::bench::echoArgs(payload), Handle<CallParams>(), Handle<Shared>(),
                            Handle<LogContext>());
        return g->wait();
    }
    bool fakeClock;
    cloudtest::CloudConfig config;
    std::unique_ptr<cloudtest::CloudService> svc;
    wexo::bench::RpcBenchApp direct{"BenchDirect"};
    Handle<ObjectAgent> echo;
    std::vector<Handle<Client::ClientI>> clients;
    std::vector<Handle<ObjectAgent>> agents;
    bool ok = false;
    std::string why; // the clients' statuses and reasons
};

constexpr int kInFlight = 64;

void BM_ExchangeInFlightPaired(benchmark::State& state)
{
    Setup s(false);
    if (!s.ok) {
        state.SkipWithError("no session");
        return;
    }
    const Stream payload("0123456789abcdef0123456789abcdef", 32);
    wexo::bench::runPairedLegs(
        state, 4, 61, wexo::bench::steadySeconds, [&] { return s.calls(s.agents[1], kInFlight, payload); },
        [&] { return s.calls(s.echo, kInFlight, payload); }, "call failed", "exchange_us_per_call",
        "direct_us_per_call", 1e6 / kInFlight);
}
BENCHMARK(BM_ExchangeInFlightPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_VerboseDumpPaired(benchmark::State& state)
{
    Setup s(false);
    if (!s.ok) {
        state.SkipWithError("no session");
        return;
    }
    std::string bytes(4096, 'v');
    const Stream payload(bytes.data(), int(bytes.size()));
    // CPU time of the process: the dump is work, the exchange's pacing is waiting.
    wexo::bench::runPairedLegs(
        state, 4, 61, wexo::bench::processCpuSeconds, [&] { return s.calls(s.agents[0], kInFlight, payload); },
        [&] { return s.calls(s.agents[1], kInFlight, payload); }, "call failed", "dump16_us_per_call",
        "dump1_us_per_call", 1e6 / kInFlight);
}
BENCHMARK(BM_VerboseDumpPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

// Rounds of: the session made idle (untimed: the clock moves past the service's 30 s hold of the
// poll), then one call on it and one direct round trip in alternating order.
void BM_IdleCallPaired(benchmark::State& state)
{
    Setup s(true, true);
    if (!s.ok) {
        state.SkipWithError(("no session: " + s.why).c_str());
        return;
    }
    const Handle<Client::ClientI>& c = s.clients[1];
    const Stream payload("0123456789abcdef", 16);
    auto idle = [&] {
        return waitUntil(
            [&] {
                RecLock lock(c.get());
                return !c->swapSession;
            },
            10000, [&] { g_fakeMs += 1000; });
    };
    std::vector<double> ratios, idleUs, directUs;
    for (auto _ : state) {
        for (int round = -4; round < 61; ++round) {
            if (!idle()) {
                state.SkipWithError("session not idle");
                return;
            }
            double spent[2];
            for (int k = 0; k < 2; ++k) {
                const bool idleLeg = (k == 0) == ((round & 1) == 0);
                const double t0 = wexo::bench::steadySeconds();
                if (!s.calls(idleLeg ? s.agents[1] : s.echo, 1, payload)) {
                    state.SkipWithError("call failed");
                    return;
                }
                spent[idleLeg ? 0 : 1] = wexo::bench::steadySeconds() - t0;
            }
            if (round < 0)
                continue;
            ratios.push_back(spent[0] / spent[1]);
            idleUs.push_back(spent[0] * 1e6);
            directUs.push_back(spent[1] * 1e6);
        }
    }
    std::sort(ratios.begin(), ratios.end());
    const double n = double(ratios.size()), half = 1.96 * std::sqrt(n) / 2;
    state.counters["ratio"] = ratios[ratios.size() / 2];
    state.counters["ratio_lo"] = ratios[size_t(std::max(0.0, std::floor(n / 2 - half)))];
    state.counters["ratio_hi"] = ratios[size_t(std::min(n - 1, std::ceil(n / 2 + half)))];
    state.counters["idle_call_us"] = wexo::bench::medianOf(idleUs);
    state.counters["direct_us"] = wexo::bench::medianOf(directUs);
}
BENCHMARK(BM_IdleCallPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
