// The local service's conference objects, legs paired (bench/paired_legs.h), the client on
// loopback "tcp" to the service's port:
// - 32 query2 calls in flight on the room entry against 32 echo calls in flight to the service's
//   "Echo" on the same connection (target: at most 1.5x);
// - 8 rooms created on the channel entry with their relay attached (a socket and the relay's
//   threads per room) and destroyed again, against the same on the service's entry without a
//   relay (target: at most 1.2x).
#include <benchmark/benchmark.h>

#include "bench/cloud_bench.h"
#include "bench/paired_legs.h"
#include "bench/rpc_bench_app.h"
#include "tests/support/cloud/PLONEMirror.h"
#include "tests/support/cloud/ChannelMirror.h"
#include "tests/support/cloud/cloud_service.h"
#include "tests/support/cloud/conf/conf_objects.h"
#include "tests/support/tvm_relay/tvm_relay.h"

using namespace Common;

using wexo::bench::echoArgs;
using wexo::bench::Gather;

namespace {

// One service with its client, built anew by each benchmark. Members are destroyed in reverse
// order: the agents and the client go first, then the conference objects, the relay they point to,
// and the service last.
struct Service {
    Service()
    {
        svc.reset(new cloudtest::CloudService(config));
        // On failure `ok` stays false and the agents stay null, so callers must test `ok` before
        // using them.
        ok = svc->start() && client.conns;
        if (!ok)
            return;
        for (const auto& o : withRelay.servants())
            svc->addObject(o.first, o.second);
        // The relay-less channel entry gets a name of its own, because both sets of objects live
        // in the same service. This relies on the channel entry being the first servant.
        svc->addObject("#ChannelBare", bare.servants()[0].second);
        std::string id = svc->entryId();
        // Keeps everything from the first colon on, so an id of the form "name:endpoints" yields
        // "Echo:endpoints". An id without a colon would make substr throw.
        std::string eps = id.substr(id.find(':'));
        echo = client.app->createAgent(("Echo" + eps).c_str(), false);
        channel = client.app->createAgent(("#Channel" + eps).c_str(), false);
        channelBare = client.app->createAgent(("#ChannelBare" + eps).c_str(), false);
        std::string answer;
        // Room "r1" must exist before BM_Query2VsEchoPaired queries it. The command runs only if
        // all three agents were created.
        ok = echo && channel && channelBare && withRelay.command("member add r1 alice", answer);
    }
    cloudtest::CloudConfig config;
    std::unique_ptr<cloudtest::CloudService> svc;
    wexo::test::TvmRelay relay;
    cloudtest::conf::ConfObjects withRelay{nullptr, &relay};
    cloudtest::conf::ConfObjects bare;
    wexo::bench::RpcBenchApp client{"BenchClient"};
    Handle<ObjectAgent> echo, channel, channelBare;
    bool ok = false;
};

constexpr int kBatch = 32, kRounds = 201;

void BM_Query2VsEchoPaired(benchmark::State& state)
{
    Service s;
    if (!s.ok) {
        state.SkipWithError("service not started");
        return;
    }
    const PLON::PLONEAgent plone(s.channel);
    const Stream payload("r1-query2-payload", 17);
    // All 32 queries are started before the wait, so the leg times a batch in flight and not 32
    // round trips in a row.
    auto queries = [&] {
        Handle<Gather> g = new Gather(kBatch);
        for (int i = 0; i < kBatch; ++i)
            plone.query2_begin(g.get(), "r1", StrStrMap());
        return g->wait();
    };
    auto echoes = [&] {
        Handle<Gather> g = new Gather(kBatch);
        for (int i = 0; i < kBatch; ++i)
            s.echo->ex_async(g.get(), "echo.Echo.Cloud", echoArgs(payload), Handle<CallParams>(), Handle<Shared>(),
                             Handle<LogContext>());
        return g->wait();
    };
    // The last argument turns seconds per batch into microseconds per call: 1e6 / 32 is 31250, so
    // a batch of 0.0016 s counts as 50.
    wexo::bench::runPairedLegs(state, 10, kRounds, wexo::bench::steadySeconds, queries, echoes, "call failed",
                               "query2_us_per_call", "echo_us_per_call", 1e6 / kBatch);
}
BENCHMARK(BM_Query2VsEchoPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

constexpr int kRooms = 8, kRoomRounds = 41;

void BM_CreateWithRelayPaired(benchmark::State& state)
{
    Service s;
    if (!s.ok) {
        state.SkipWithError("service not started");
        return;
    }
    // Both legs share this body. `objects` must be the set behind `agent`, since the numbers
    // needed for destroying come from it.
    auto rooms = [&](const Handle<ObjectAgent>& agent, cloudtest::conf::ConfObjects& objects) {
        const Channel::ChannelAgent proxy(agent);
        Handle<Gather> g = new Gather(kRooms);
        for (int i = 0; i < kRooms; ++i)
            proxy.create_begin(g.get(), ("room" + std::to_string(i)).c_str(), StrStrMap{{"clientId", "alice"}});
        // The creates must all be answered before numberOf is asked for the rooms.
        if (!g->wait())
            return false;
        Handle<Gather> d = new Gather(kRooms);
        for (int i = 0; i < kRooms; ++i)
            proxy.destroy_begin(d.get(), objects.numberOf("room" + std::to_string(i)), StrStrMap());
        // Waiting here frees the names "room0" to "room7" before the next round creates them
        // again.
        return d->wait();
    };
    auto relayed = [&] { return rooms(s.channel, s.withRelay); };
    auto plain = [&] { return rooms(s.channelBare, s.bare); };
    wexo::bench::runPairedLegs(state, 2, kRoomRounds, wexo::bench::steadySeconds, relayed, plain, "call failed",
                               "relayed_us_per_room", "plain_us_per_room", 1e6 / kRooms);
}
BENCHMARK(BM_CreateWithRelayPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
