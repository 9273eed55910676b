// The local cloud service's user objects, legs paired (bench/paired_legs.h), the client on
// loopback "tcp": 100 getUserProps calls of a logged-in account ("#User" checks the token, reads
// the store's properties and answers a map of two) against 100 "#Echo" calls of the same payload
// size to the same service, one call after the other. Target: getUserProps calls answered per
// second at least 0.7x the echo calls' (the ratio of times at most 1/0.7 = 1.43).
#include <benchmark/benchmark.h>

#include "arc/Client/Account/AccountPub1Agent.h"
#include "bench/paired_legs.h"
#include "bench/rpc_bench_app.h"
#include "tests/support/cloud/cloud_service.h"
#include "tests/support/cloud/mirror_support.h"
#include "tests/support/cloud/swap_client.h"
#include "ziz/User/UserAgent.h"

namespace {

using namespace Common;

// The service's tests' waiter: one result, waited for with a deadline.
using One = cloudtest::Waiter;

bool done(const Handle<One>& w) { return w->wait(1, 10000); }

struct Service {
    Service()
    {
        std::string why;
        ok = cloudtest::parseCloudConfig(R"({"accounts": [{"name": "alice", "password": "bench pass"}]})", config, why);
        svc.reset(new cloudtest::CloudService(config));
        ok = ok && svc->start() && client.conns;
        if (!ok)
            return;
        auto agent = [&](const char* name) {
            return client.app->createAgent((name + svc->entryId().substr(svc->entryId().find(':'))).c_str(), false);
        };
        echo = agent("Echo");
        user = agent("User");
        StrStrMap props, out;
        props["__appKey"] = config.appKey.c_str();
        props["__domain"] = config.domainId.c_str();
        Handle<One> g = new One;
        Account::AccountEntryAgent(agent("AccountEntry"))
            .loginSession_begin(g.get(), "[username:alice@wexo.test]", "s1", props, CallParams::create("pwd", "bench pass"));
        String u, t;
        ok = done(g) && Account::AccountEntryAgent::loginSession_end(g->rslt(), g->reply(), u, t, out) && !t.empty();
        if (!ok)
            return;
        user->setParams(CallParams::create("token", t));
        // Two properties of the account, read back by every call.
        StrStrMap set;
        set["Basic.NickName"] = "Alice of the bench";
        set["StrangerForbid"] = "T";
        Handle<One> s = new One;
        User::UserAgent(user).setUserProps_begin(s.get(), set);
        ok = done(s) && User::UserAgent::setUserProps_end(s->rslt(), s->reply());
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
    const std::string payload = "Basic.NickName..StrangerForbid..";
    auto props = [&] {
        for (int i = 0; i < kCalls; ++i) {
            Handle<One> g = new One;
            proxy.getUserProps_begin(g.get(), names);
            StrStrMap out;
            if (!done(g) || !User::UserAgent::getUserProps_end(g->rslt(), g->reply(), out) || out.size() != 2)
                return false;
        }
        return true;
    };
    auto echoes = [&] {
        for (int i = 0; i < kCalls; ++i) {
            Handle<One> g = new One;
            s.echo->ex_async(g.get(), "echo.Echo.Cloud", OputStream::create(cloudtest::echoArgs(payload)), Handle<CallParams>(),
                             Handle<Shared>(), Handle<LogContext>());
            std::string back;
            if (!done(g) || !cloudtest::echoReply(g->rslt(), g->reply() ? g->reply()->save() : Stream(), back))
                return false;
        }
        return true;
    };
    wexo::bench::runPairedLegs(state, 2, kRounds, wexo::bench::steadySeconds, props, echoes, "call failed",
                               "props_us", "echo_us", 1e6 / kCalls);
}
BENCHMARK(BM_GetUserPropsPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
