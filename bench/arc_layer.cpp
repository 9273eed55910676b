// The ARC layer's forwarders beside what a caller would otherwise do: an agent of a cached
// object through Arc_AcRetainAgent against the login client's own createAgent, and the router
// counters in JSON through Arc_AcGetRouterSts against json-c building and printing the same
// object from the same three values.
#include <benchmark/benchmark.h>

#include <string>

#include <json-c/json.h>

#include "Router/RouterClientI.h"
#include "arc/Client/arc_ac.h"
#include "tests/arc/Client/arc_offline_session.h"

namespace {

const char kOid[] = "Echo";

// One OS layer, "ARC" task and session for the whole run; its routers and entry answer nothing.
bool session()
{
    static bool ready = arctest::openOfflineSession();
    return ready;
}

void BM_ArcRetainAgent(benchmark::State& state)
{
    if (!session() || !Arc_AcRetainAgent(kOid))
        state.SkipWithError("no session");
    for (auto _ : state)
        benchmark::DoNotOptimize(Arc_AcRetainAgent(kOid));
}
BENCHMARK(BM_ArcRetainAgent);

void BM_ClientCreateAgent(benchmark::State& state)
{
    Common::Handle<Client::Client> c = session() ? Arc_AcRetainClient() : Common::Handle<Client::Client>();
    if (!c)
        state.SkipWithError("no session");
    for (auto _ : state)
        benchmark::DoNotOptimize(c ? c->createAgent(kOid, true) : Common::Handle<Common::ObjectAgent>());
}
BENCHMARK(BM_ClientCreateAgent);

void BM_ArcGetRouterStsJson(benchmark::State& state)
{
    if (!session() || !Arc_AcGetRouterSts(0, "json"))
        state.SkipWithError("no session");
    for (auto _ : state)
        benchmark::DoNotOptimize(Arc_AcGetRouterSts(0, "json"));
}
BENCHMARK(BM_ArcGetRouterStsJson);

// The same object from the router client's same three values, built and printed by json-c.
void BM_JsonCRouterSts(benchmark::State& state)
{
    Common::Handle<Client::Client> c = session() ? Arc_AcRetainClient() : Common::Handle<Client::Client>();
    Common::Handle<Common::RouterClient> rc = c ? c->getRouterClient() : Common::Handle<Common::RouterClient>();
    if (!rc)
        state.SkipWithError("no router client");
    char buf[512];
    for (auto _ : state) {
        const std::string server = rc->getConfig("RouterClient.SendServerBytes").c_str();
        const std::string transfer = rc->getConfig("RouterClient.SendClientTransferBytes").c_str();
        const std::string p2p = rc->getConfig("RouterClient.SendClientP2pBytes").c_str();
        json_object* o = json_object_new_object();
        json_object_object_add(o, "SendServerBytes", json_object_new_string(server.c_str()));
        json_object_object_add(o, "SendClientTransferBytes", json_object_new_string(transfer.c_str()));
        json_object_object_add(o, "SendClientP2pBytes", json_object_new_string(p2p.c_str()));
        const char* text = json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN);
        snprintf(buf, sizeof buf, "%s", text);
        benchmark::DoNotOptimize(buf);
        json_object_put(o);
    }
}
BENCHMARK(BM_JsonCRouterSts);

} // namespace
