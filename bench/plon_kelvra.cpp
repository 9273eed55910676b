// A participant recorder's fragment of 128 events (a third with a number as
// extra information) and its 13 measurements (the limits go once to a reader
// and are left out): GetKelvraData by a reader that has seen none of the
// events (registered for the read) against snprintf of the same
// fragment from a plain array of the same events. Both texts are checked to
// be the same first. Paired legs in alternating blocks on one CPU, timed by
// the process's CPU clock (the host is shared; the ratio in one run);
// target: ours at most 1.5 times snprintf.
#include "bench/paired_legs.h"
#include "utils/plon/kelvra_client.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

struct Plain {
    int64_t time;
    int code, extra;
};

int64_t g_now = 1704067200000;
int64_t fixedNow() { return g_now; }

const char *const kNames[13] = {"cr_v_subs_w", "cr_v_subs_h", "cr_v_smos", "cr_s_smos", "su_bw",
                                "su_br",       "su_loss",     "su_jitter", "su_rtt",    "sd_bw",
                                "sd_br",       "sd_loss",     "sd_jitter"};

void snprintfFragment(const int (&metrics)[13], const Plain *events, int n, std::string &out)
{
    char buf[128];
    out.clear();
    for (int k = 0; k < 13; ++k) {
        std::snprintf(buf, sizeof buf, "%s\"%s\":%d", k ? "," : "", kNames[k], metrics[k]);
        out += buf;
    }
    out += ",\"ce_event_plon\":[";
    for (int i = 0; i < n; ++i) {
        const Plain &e = events[i];
        const char letter = e.code == 216 || e.code == 217 ? 'E' : 'W';
        if (e.extra != -1)
            std::snprintf(buf, sizeof buf, "%s{\"event_code\":\"%c%d\",\"extend_info\":%d,\"timestamp\":%lld}",
                          i ? "," : "", letter, e.code, e.extra, static_cast<long long>(e.time));
        else
            std::snprintf(buf, sizeof buf, "%s{\"event_code\":\"%c%d\",\"timestamp\":%lld}", i ? "," : "", letter,
                          e.code, static_cast<long long>(e.time));
        out += buf;
    }
    out += ']';
}

void BM_KelvraFragmentPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    KelvraClient *k = new KelvraClient;
    k->SetClock(fixedNow);
    int metrics[13];
    for (int key = 0; key < 13; ++key) {
        metrics[key] = 1000 + key * 37;
        k->KelvraRecord(&key, &metrics[key], 1, false);
    }
    Plain events[128];
    for (int i = 0; i < 128; ++i) {
        events[i] = {g_now + i, i % 16 == 0 ? 216 : 100 + i, i % 3 == 0 ? i * 11 : -1};
        g_now = events[i].time;
        const int keys[3] = {events[i].extra == -1 ? -1 : -2, 0, 0}, values[3] = {0, events[i].code, events[i].extra};
        k->KelvraRecord(keys, values, 3, false);
    }
    auto fetch = [&]() -> const char * {
        const int id = k->KelvraRegister(false);
        const char *t = k->GetKelvraData(2, 3, id);
        k->KelvraDeregister(id);
        return t;
    };
    std::string theirs;
    snprintfFragment(metrics, events, 128, theirs);
    if (theirs != fetch()) {
        state.SkipWithError("the two texts differ");
        k->Release();
        return;
    }
    constexpr int kBlock = 50;
    size_t sink = 0;
    std::string out;
    auto ourLeg = [&] {
        for (int i = 0; i < kBlock; ++i)
            sink += std::char_traits<char>::length(fetch());
        return true;
    };
    auto theirLeg = [&] {
        for (int i = 0; i < kBlock; ++i) {
            snprintfFragment(metrics, events, 128, out);
            sink += out.size();
        }
        return true;
    };
    wexo::bench::runPairedLegs(state, 8, 101, wexo::bench::processCpuSeconds, ourLeg, theirLeg, "failed",
                               "GetKelvraData_ns", "snprintf_ns", 1e9 / kBlock);
    state.counters["bytes"] = double(theirs.size());
    benchmark::DoNotOptimize(sink);
    k->Release();
}
BENCHMARK(BM_KelvraFragmentPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
