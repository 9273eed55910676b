// The room client's media controls and statistics writers against the work
// they stand on, paired legs in alternating blocks on one CPU (the ratio in
// one run). A configuration forwarder, SetVideoMergeMode on a room (lookup,
// reference, text, the media client's setting), beside formatting the same
// text and calling the media client's double's setting directly (target
// 1.3). And one tick of a statistics writer with two keys (header, network
// text of the first key, each key's line and actor text, through the
// getters) beside fprintf of the same texts (target 1.2); both write to
// /dev/null.
#include "bench/paired_legs.h"
#include "client/plon.h"
#include "client/plon_app.h"
#include "mme/mme_util.h"
#include "tests/support/still_tasks.h"
#include "tests/support/tvm_double/tvm_double.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace {

constexpr int kRounds = 101;

void onEvent(int32_t, int32_t, const char *, int32_t) {}
int32_t onTcp(const char *, const void *, int32_t) { return 0; }
int32_t onUdp(const char *, const void *, int32_t, uint8_t) { return 0; }

plon::PlonApp &app() { return *static_cast<plon::PlonApp *>(Plon_GetContext()); }

// Still tasks whose timer of no task the benchmark fires itself.
struct TickTasks : wexo::test::StillTasks {
    uint32_t createFree(uint32_t, uint32_t, uint64_t parm, plon::PlonTimerFn fn) override
    {
        this->fn = fn;
        this->parm = parm;
        return 77;
    }
    plon::PlonTimerFn fn = nullptr;
    uint64_t parm = 0;
};

struct Started {
    TickTasks tasks;
    wexo::test::TvmDouble tvm;
    plon::RoomRef room;
    Started()
    {
        app().setTasks(&tasks);
        Plon_Initialize(nullptr, onEvent, "sdk-1");
        Plon_Config("sip:bench@example.org", nullptr, onTcp, onUdp);
        room = app().addRoom("r1");
    }
    ~Started()
    {
        room.reset();
        Plon_Terminate();
        app().setTasks(nullptr);
    }
};

void BM_ConfigForwarderPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    Started started;
    constexpr int kBlock = 1000;
    int32_t sink = 0;
    plon::tvm_t client = started.room->mediaClient();
    auto forwarder = [&] {
        started.tvm.clear();
        for (int i = 0; i < kBlock; ++i)
            sink |= app().SetVideoMergeMode("r1", i & 7);
        return sink == 0;
    };
    auto direct = [&] {
        started.tvm.clear();
        const plon::TvmApi &api = plon::tvmApi();
        for (int i = 0; i < kBlock; ++i) {
            char text[64];
            std::snprintf(text, sizeof text, "TvmVideoMergeMode:%d", i & 7);
            sink |= api.config(client, text);
        }
        return sink == 0;
    };
    wexo::bench::runPairedLegs(state, 8, kRounds, wexo::bench::steadySeconds, forwarder, direct,
                               "a setting failed", "set_video_merge_mode_ns", "tvm_set_config_ns", 1e9 / kBlock);
}
BENCHMARK(BM_ConfigForwarderPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_StatisticsTickPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    Started started;
    const std::string net(600, 'n'), actA(900, 'a'), actB(900, 'b');
    started.tvm.setText("network a", net);
    started.tvm.setText("actor a", actA);
    started.tvm.setText("actor b", actB);
    const std::string savedDir = Mme_CfgGetLogDir();
    Mme_CfgSetLogDir("/dev");
    if (Plon_StartStatistics("r1", "null", 1000, "a,b") != 0 || !started.tasks.fn) {
        state.SkipWithError("no statistics writer");
        return;
    }
    FILE *out = std::fopen("/dev/null", "w");
    constexpr int kBlock = 200;
    auto tick = [&] {
        started.tvm.clear();
        for (int i = 0; i < kBlock; ++i)
            started.tasks.fn(77, 0, started.tasks.parm);
        return true;
    };
    auto print = [&] {
        started.tvm.clear();
        for (int i = 0; i < kBlock; ++i) {
            char head[128];
            const int n = std::snprintf(head, sizeof head, "#%llu", static_cast<unsigned long long>(fenra_time()));
            const std::time_t now = std::time(nullptr);
            std::tm local{};
            localtime_r(&now, &local);
            std::strftime(head + n, sizeof head - size_t(n), " %H:%M:%S %Y/%m/%d ", &local);
            std::fprintf(out, "%s==================================================\n%sAcotrId: %s\n%sAcotrId: %s\n%s",
                         head, net.c_str(), "a", actA.c_str(), "b", actB.c_str());
        }
        return true;
    };
    wexo::bench::runPairedLegs(state, 8, kRounds, wexo::bench::steadySeconds, tick, print, "a tick failed",
                               "stats_tick_ns", "fprintf_ns", 1e9 / kBlock);
    std::fclose(out);
    Plon_StopStatistics("r1");
    Mme_CfgSetLogDir(savedDir.c_str());
}
BENCHMARK(BM_StatisticsTickPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
