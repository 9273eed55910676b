// The local cloud service, legs paired (bench/paired_legs.h), its client on loopback "tcp":
// - 32 echo requests in one swap exchange (the service runs each on its "#Echo" object and sends
//   the answers back in the exchange's reply) against 32 echo calls in flight on one connection
//   to the same servant (target: per call at most 1.0x);
// - 100 logins (a salted hash checked, a session and its token made, the one before ended) against
//   100 echo calls, one after the other (target: at most 3x).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "arc/Client/Account/AccountPub1Agent.h"
#include "bench/cloud_bench.h"
#include "bench/paired_legs.h"
#include "bench/rpc_bench_app.h"
#include "tests/support/cloud/cloud_service.h"
#include "tests/support/cloud/swap_client.h"

namespace {

using namespace Common;

using wexo::bench::Gather;
using wexo::bench::echoArgs;

struct Service {
    Service()
    {
        cloudtest::CloudAccount a;
        a.name = "alice";
        a.password = "bench pass";

        config.accounts.push_back(a);
        svc.reset(new cloudtest::CloudService(config));
        ok = svc->start() && client.conns;
        if (!ok)
            return;
        entry = client.app->createAgent(svc->entryId().c_str(), false);
        echo = client.app->createAgent(("Echo:" + svc->entryId().substr(svc->entryId().find(':') + 1)).c_str(), false);
        ok = entry && echo && login("s1");
    }
    bool login(const char* sid)
    {
        StrStrMap props;
        props["__appKey"] = config.appKey.c_str();
        props["__domain"] = config.domainId.c_str();
        Handle<Gather> g = new Gather(1);
        Account::AccountEntryAgent(entry).loginSession_begin(g.get(), "[username:alice@wexo.test]", sid, props,
                                                             CallParams::create("pwd", "bench pass"));
        String u, t;
        StrStrMap out;
        if (!g->wait() || !Account::AccountEntryAgent::loginSession_end(g->rslt, g->reply, u, t, out) || t.empty())
            return false;
        uid = u;
        token = t;
        return true;
    }
    cloudtest::CloudConfig config;
    std::unique_ptr<cloudtest::CloudService> svc;
    wexo::bench::RpcBenchApp client{"BenchClient"};
    Handle<ObjectAgent> entry, echo;
    String uid, token;
    bool ok = false;
};

constexpr int kBatch = 32, kSwapRounds = 201;

void BM_SwapBatchPaired(benchmark::State& state)
{
    Service s;
    if (!s.ok) {
        state.SkipWithError("no service");
        return;
    }
    s.entry->setParams(CallParams::create("token", s.token));
    const Account::AccountEntryAgent proxy(s.entry);
    const Stream payload("0123456789abcdef0123456789abcdef", 32);
    Account::SwapCalls batch;
    batch.senderEpoch = 0x5eed;
    int nextId = 0;
    // One exchange carrying 32 requests; its reply carries their 32 answers (the service waits
    // for them), and acknowledges the packet, as the next batch acknowledges the reply's.
    auto swap = [&] {
        batch.requests.clear();
        for (int i = 0; i < kBatch; ++i) {
            Account::Request& r = batch.requests[++nextId];
            r.command = "echo.Echo.Cloud";
            r.data = echoArgs(payload)->save();
            r.params["id"] = "#Echo";
        }
        batch.senderNextId += 1;
        batch.senderMask = 1;
        std::set<int> want;
        for (auto& [id, r] : batch.requests)
            want.insert(id);
        for (int tries = 0; tries < 20 && !want.empty(); ++tries) {
            Handle<Gather> g = new Gather(1);
            proxy.swapCalls_begin(g.get(), s.uid, "s1", batch);
            Account::SwapCalls reply;
            StrStrMap out;
            if (!g->wait() || !Account::AccountEntryAgent::swapCalls_end(g->rslt, g->reply, reply, out))
                return false;
            for (auto& [id, r] : reply.replies)
                want.erase(id);
            batch.ackEpoch = reply.senderEpoch;
            batch.ackNextId = reply.senderNextId;
            batch.ackMask = reply.senderMask;
            batch.requests.clear(); // acknowledged: a later try only polls
            batch.senderMask = 0;
        }
        return want.empty();
    };
    auto direct = [&] {
        Handle<Gather> g = new Gather(kBatch);
        for (int i = 0; i < kBatch; ++i)
            s.echo->ex_async(g.get(), "echo.Echo.Cloud", echoArgs(payload), Handle<CallParams>(), Handle<Shared>(),
                             Handle<LogContext>());
        return g->wait();
    };
    wexo::bench::runPairedLegs(state, 4, kSwapRounds, wexo::bench::steadySeconds, swap, direct, "call failed",
                               "swap_us_per_call", "direct_us_per_call", 1e6 / kBatch);
}
BENCHMARK(BM_SwapBatchPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

constexpr int kLogins = 100, kLoginRounds = 31;

void BM_LoginPaired(benchmark::State& state)
{
    Service s;
    if (!s.ok) {
        state.SkipWithError("no service");
        return;
    }
    const Stream payload("0123456789abcdef", 16);
    auto logins = [&] {
        for (int i = 0; i < kLogins; ++i)
            if (!s.login("bench"))
                return false;
        return true;
    };
    auto echoes = [&] {
        for (int i = 0; i < kLogins; ++i) {
            Handle<Gather> g = new Gather(1);
            s.echo->ex_async(g.get(), "echo.Echo.Cloud", echoArgs(payload), Handle<CallParams>(), Handle<Shared>(),
                             Handle<LogContext>());
            if (!g->wait())
                return false;
        }
        return true;
    };
    wexo::bench::runPairedLegs(state, 2, kLoginRounds, wexo::bench::steadySeconds, logins, echoes, "call failed",
                               "login_us", "echo_us", 1e6 / kLogins);
}
BENCHMARK(BM_LoginPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
