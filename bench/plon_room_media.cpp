// A room's media path and its chat check, paired legs in alternating blocks
// on one CPU (the ratio in one run). plon::sendUdpData on an active room
// (the leave and active tests, the application's sender under its callback
// lock) beside the same callback called directly through a function pointer
// (target 1.2). The chat UTF-8 check beside glib's g_utf8_validate on the
// same mixed text of 4 KiB (target 1.5).
#include "bench/paired_legs.h"
#include "client/plon_app.h"
#include "client/plon_utf8.h"
#include "tests/support/still_tasks.h"

#include <benchmark/benchmark.h>

#ifdef WEXO_BENCH_GLIB
#include <glib.h>
#endif

#include <cstring>
#include <string>

namespace {

constexpr int kRounds = 101;

volatile int32_t g_bytes = 0;

int32_t onTcp(const char *, const void *, int32_t) { return 0; }
int32_t onUdp(const char *, const void *, int32_t length, uint8_t)
{
    g_bytes = g_bytes + length;
    return 0;
}
void onEvent(int32_t, int32_t, const char *, int32_t) {}

constexpr char kJoinReply[] = R"({"rep":"join","ret":"t","room":{"title":"T","mode":4},)"
                              R"("actor":{"me":{"nick":"M","role":6,"state":12,"idx":1}},"srtp":{"aud":"a","vid":"v","scr":"s"},)"
                              R"("media":{"mdver":"2.0"}})";

void BM_SendUdpDataPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    wexo::test::StillTasks tasks;
    plon::PlonApp app;
    app.setTasks(&tasks);
    app.Initialize(nullptr, onEvent, "bench");
    app.Config("sip:me@x", nullptr, onTcp, onUdp, nullptr);
    plon::RoomRef room = app.addRoom("a");
    room->join("", "me", "M", 4, 12, nullptr);
    app.OnReceived(1, "a", kJoinReply, sizeof kJoinReply - 1);
    if (!room->active()) {
        state.SkipWithError("the room did not become active");
        return;
    }
    static char packet[1200] = {0};
    constexpr int kBlock = 20000;
    plon::PlonUdpSendFn direct = onUdp;
    benchmark::DoNotOptimize(direct);
    auto viaRoom = [&] {
        int32_t r = 0;
        for (int i = 0; i < kBlock; ++i)
            r |= plon::sendUdpData(room.get(), "1.2.3.4:5", packet, sizeof packet);
        return r == 0;
    };
    auto viaPointer = [&] {
        int32_t r = 0;
        for (int i = 0; i < kBlock; ++i) {
            benchmark::DoNotOptimize(direct);
            r |= direct("1.2.3.4:5", packet, sizeof packet, 0);
        }
        return r == 0;
    };
    wexo::bench::runPairedLegs(state, 8, kRounds, wexo::bench::steadySeconds, viaRoom, viaPointer, "a send failed",
                               "send_udp_data_ns", "function_pointer_ns", 1e9 / kBlock);
    room.reset();
    app.Terminate();
}
BENCHMARK(BM_SendUdpDataPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

#ifdef WEXO_BENCH_GLIB
void BM_ChatUtf8Paired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    std::string text;
    while (text.size() < 4096)
        text += "plain ascii words, \xC3\xA9t\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 ";
    constexpr int kBlock = 500;
    int ok = 0;
    auto ours = [&] {
        for (int i = 0; i < kBlock; ++i)
            ok += plon::utf8Valid(text.data(), text.size());
        return true;
    };
    auto glib = [&] {
        for (int i = 0; i < kBlock; ++i)
            ok += g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
        return true;
    };
    wexo::bench::runPairedLegs(state, 8, kRounds, wexo::bench::steadySeconds, ours, glib, "", "plon_utf8_ns",
                               "g_utf8_validate_ns", 1e9 / kBlock);
    benchmark::DoNotOptimize(ok);
}
BENCHMARK(BM_ChatUtf8Paired)->Unit(benchmark::kMillisecond)->Iterations(1);
#endif

} // namespace
