// The room client's C functions against the work they stand on, paired legs
// in alternating blocks on one CPU (the ratio in one run). A checked
// forwarder, Plon_Config (a successful call: its log line after the call),
// beside the application object's Config called directly (target 1.1). And
// Plon_Join4 until its request text reaches the TCP callback (checks, call
// log, room registration, the permit and the request timer, the request log
// line; each block's logged-out rooms released by a heartbeat) beside
// protocol::requestJoin writing the same text alone (target 1.3).
#include "bench/paired_legs.h"
#include "client/plon.h"
#include "client/plon_app.h"
#include "client/plon_protocol.h"
#include "tests/support/still_tasks.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr int kRounds = 101;

size_t g_sent = 0;
std::string g_last;

int32_t onTcp(const char *, const void *data, int32_t length)
{
    g_sent += size_t(length);
    if (g_last.empty())
        g_last.assign(static_cast<const char *>(data), size_t(length));
    return 0;
}
int32_t onUdp(const char *, const void *, int32_t, uint8_t) { return 0; }
void onEvent(int32_t, int32_t, const char *, int32_t) {}

plon::PlonApp &app() { return *static_cast<plon::PlonApp *>(Plon_GetContext()); }

struct Started {
    wexo::test::StillTasks tasks;
    Started()
    {
        app().setTasks(&tasks);
        Plon_Initialize(nullptr, onEvent, "sdk-1.2.3");
    }
    ~Started()
    {
        Plon_Terminate();
        app().setTasks(nullptr);
    }
};

void BM_CheckedForwarderPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    Started started;
    constexpr int kBlock = 1000;
    int32_t sink = 0;
    auto checked = [&] {
        for (int i = 0; i < kBlock; ++i)
            sink |= Plon_Config("sip:bench@example.org", nullptr, onTcp, onUdp);
        return sink == 0;
    };
    auto direct = [&] {
        for (int i = 0; i < kBlock; ++i)
            sink |= app().Config("sip:bench@example.org", nullptr, onTcp, onUdp, nullptr);
        return sink == 0;
    };
    wexo::bench::runPairedLegs(state, 8, kRounds, wexo::bench::steadySeconds, checked, direct, "Config failed",
                               "plon_config_ns", "app_config_ns", 1e9 / kBlock);
}
BENCHMARK(BM_CheckedForwarderPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_JoinToRequestPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    Started started;
    Plon_Config("alice", nullptr, onTcp, onUdp);
    protocol::RoomInfo room;
    protocol::ActorInfo self;   // what the join above sends
    self.nick = "Alice", self.role = 4, self.state = 12, self.sdkVersion = "sdk-1.2.3";
    protocol::MediaProfileInfo media;
    media.mediaVersion = "2.0";
    const std::string expected = protocol::requestJoin("alice", false, room, self, media);
    g_last.clear();
    Plon_Join4("r1", "", "Alice", 4, 12, "", "");
    if (g_last != expected) {
        state.SkipWithError("the two texts differ");
        return;
    }
    constexpr int kBlock = 200;
    size_t sink = 0;
    auto join = [&] {
        const size_t before = g_sent;
        for (int i = 0; i < kBlock; ++i)
            Plon_Join4("r1", "", "Alice", 4, 12, "", "");
        app()._onHeartBeat();
        sink += g_sent - before;
        return g_sent - before == kBlock * expected.size();
    };
    auto write = [&] {
        for (int i = 0; i < kBlock; ++i)
            sink += protocol::requestJoin("alice", false, room, self, media).size();
        return true;
    };
    wexo::bench::runPairedLegs(state, 8, kRounds, wexo::bench::steadySeconds, join, write, "a join sent nothing",
                               "plon_join4_ns", "request_join_ns", 1e9 / kBlock);
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_JoinToRequestPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
