// The local cloud service's user objects, legs paired (bench/paired_legs.h), the client on
// loopback "tcp": 100 getUserProps calls of a logged-in account ("#User" checks the token, reads
// the store's properties and answers a map of two) against 100 "#Echo" calls of the same payload
// size to the same service, one call after the other. Target: getUserProps calls answered per
// second at least 0.7x the echo calls' (the ratio of times at most 1/0.7 = 1.43).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "arc/Client/Account/AccountPub1Agent.h"
#include "bench/paired_legs.h"
#include "bench/rpc_bench_app.h"
#include "tests/support/cloud/cloud_service.h"
#include "ziz/User/UserAgent.h"

namespace {

using namespace Common;

class One : public AgentAsync {
public:
    void cmdResult(int r, const Handle<IputStream>& in, const Handle<Shared>&) override
    {
        std::lock_guard<std::mutex> g(mu);
        rslt = r;
        reply = in;
        done = true;
        cv.notify_one();
    }
    bool wait()
    {
        std::unique_lock<std::mutex> g(mu);
        return cv.wait_for(g, std::chrono::seconds(10), [&] { return done; });
    }
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    int rslt = -1;
    Handle<IputStream> reply;
};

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
        const std::string rest = svc->entryId().substr(svc->entryId().find(':'));
        Handle<ObjectAgent> entry = client.app->createAgent(svc->entryId().c_str(), false);
        echo = client.app->createAgent(("Echo" + rest).c_str(), false);
        user = client.app->createAgent(("User" + rest).c_str(), false);
        StrStrMap props;
        props["__appKey"] = config.appKey.c_str();
        props["__domain"] = config.domainId.c_str();
        Handle<One> g = new One;
        Account::AccountEntryAgent(entry).loginSession_begin(g.get(), "[username:alice@wexo.test]", "s1", props,
                                                             CallParams::create("pwd", "bench pass"));
        String u, t;
        StrStrMap out;
        ok = g->wait() && Account::AccountEntryAgent::loginSession_end(g->rslt, g->reply, u, t, out) && !t.empty();
        if (!ok)
            return;
        user->setParams(CallParams::create("token", t));
        // Two properties of the account, read back by every call.
        StrStrMap set;
        set["Basic.NickName"] = "Alice of the bench";
        set["StrangerForbid"] = "T";
        Handle<One> s = new One;
        User::UserAgent(user).setUserProps_begin(s.get(), set);
        ok = s->wait() && User::UserAgent::setUserProps_end(s->rslt, s->reply);
    }
    cloudtest::CloudConfig config;
    std::unique_ptr<cloudtest::CloudService> svc;
    wexo::bench::RpcBenchApp client{"BenchClient"};
    Handle<ObjectAgent> echo, user;
    bool ok = false;
};

constexpr int kCalls = 100, kRounds = 31;

void BM_GetUserPropsPaired(benchmark::State& state)
{
    Service s;
    if (!s.ok) {
        state.SkipWithError("no service");
        return;
    }
    const User::UserAgent proxy(s.user);
    const StrVec names{"Basic.NickName", "StrangerForbid"};
    // The echo carries as many bytes as the property request does.
    const Stream payload("Basic.NickName..StrangerForbid..", 32);
    auto props = [&] {
        for (int i = 0; i < kCalls; ++i) {
            Handle<One> g = new One;
            proxy.getUserProps_begin(g.get(), names);
            StrStrMap out;
            if (!g->wait() || !User::UserAgent::getUserProps_end(g->rslt, g->reply, out) || out.size() != 2)
                return false;
        }
        return true;
    };
    auto echoes = [&] {
        for (int i = 0; i < kCalls; ++i) {
            Handle<OputStream> args = OputStream::create(StreamData);
            args->write(static_cast<short>(1));
            args->write(static_cast<short>(0));
            args->write(payload);
            Handle<One> g = new One;
            s.echo->ex_async(g.get(), "echo.Echo.Cloud", args, Handle<CallParams>(), Handle<Shared>(),
                             Handle<LogContext>());
            if (!g->wait() || g->rslt != 0)
                return false;
        }
        return true;
    };
    wexo::bench::runPairedLegs(state, 2, kRounds, wexo::bench::steadySeconds, props, echoes, "call failed",
                               "props_us", "echo_us", 1e6 / kCalls);
}
BENCHMARK(BM_GetUserPropsPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
