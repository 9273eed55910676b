// The per-conference operations beside what they stand for: Ziz_ConfImplGetSpkMute (the table's
// look-up with a counted handle, then the flag) against an atomic read behind a std::shared_mutex
// over a std::unordered_map of shared pointers, on 64 conferences from 1 and 8 threads; and
// Ziz_ConfImplChat to one member of a joined room against the room client's Plon_Chats to the
// same member. The room is joined at the room service's engine through the room client with the
// media client's double; once joined, the chats' requests are taken and dropped, so both legs
// time the same request building.
#include <benchmark/benchmark.h>

#include "bench/ziz_conf_room.h"
#include "bench/ziz_conf_yardstick.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/plon.h"
#include "ziz/ziz_conf_core.h"
#include "ziz/ziz_conf_impl.h"

namespace {

std::vector<ZizConfId> &ids()
{
    static std::vector<ZizConfId> *v = new std::vector<ZizConfId>;
    return *v;
}

bool table()
{
    static bool ready = [] {
        if (!ziz_bench_room::quietStart())
            return false;
        for (int i = 0; i < 64; ++i) {
            Pirol::ZizConfPtr c = Pirol::ZizConfMgr::Locate().GetConf();
            c->spkMute = i & 1;
            ids().push_back(c->id());
        }
        return true;
    }();
    return ready;
}

void BM_ConfImplGetSpkMute(benchmark::State &state)
{
    if (!table()) {
        state.SkipWithError("no table");
        return;
    }
    size_t i = static_cast<size_t>(state.thread_index()) * 7;
    for (auto _ : state)
        benchmark::DoNotOptimize(Ziz_ConfImplGetSpkMute(ids()[i++ & 63]));
}
BENCHMARK(BM_ConfImplGetSpkMute)->Threads(1)->Threads(8)->UseRealTime();

void BM_SharedMutexAtomic(benchmark::State &state)
{
    if (!table()) {
        state.SkipWithError("no table");
        return;
    }
    zizConfSharedMutexLookups(state, ids(), [](const std::shared_ptr<ZizConfPlain> &c) { return c ? c->spkMute.load() : 0; });
}
BENCHMARK(BM_SharedMutexAtomic)->Threads(1)->Threads(8)->UseRealTime();

// ------------------------------------------------------------------ chats

ZizConfId g_room = ZIZ_CONF_ID_NONE;

// alice in "r1" with bob, the conference's member table filled by the room client's events.
bool room()
{
    static bool ready = [] {
        if (!table())
            return false;
        g_room = ziz_bench_room::join("r1", {{"bob", 6}});
        return g_room != ZIZ_CONF_ID_NONE;
    }();
    return ready;
}

void BM_ConfImplChat(benchmark::State &state)
{
    if (!room()) {
        state.SkipWithError("no room");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(Ziz_ConfImplChat(g_room, "bob", "hello bob"));
}
BENCHMARK(BM_ConfImplChat);

void BM_PlonChats(benchmark::State &state)
{
    if (!room()) {
        state.SkipWithError("no room");
        return;
    }
    const char *bob[] = {"bob", nullptr};
    for (auto _ : state)
        benchmark::DoNotOptimize(Plon_Chats("r1", "hello bob", 0, bob));
}
BENCHMARK(BM_PlonChats);

} // namespace
