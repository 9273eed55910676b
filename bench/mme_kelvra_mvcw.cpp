// A quality recorder's fetch of its 11 measurements and 128 events as a
// JSON fragment against snprintf writing the same fragment from the same
// records (target: 1.5x). Each fetch is a fresh reader's, so it covers all
// 128 events.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mme/kelvra_mvcw.h"
#include "mme/mme_util.h"
#include "zos/zos_cfg.h"
#include "zos/zos_sys.h"

namespace {

const int64_t kNow = 1700000000000;

int64_t fixedNow()
{
    return kNow;
}

struct Recorded {
    int key[11], value[11];
    struct Ev {
        int code, extra;
    };
    std::vector<Ev> events;
};

// 11 measurements and 128 events, every second one with an extra value,
// none repeating: the recorder keeps all of them.
const Recorded &records()
{
    static const Recorded r = [] {
        Recorded x;
        for (int k = 0; k < 11; k++) {
            x.key[k] = k;
            x.value[k] = 1000 + 37 * k;
        }
        for (int i = 0; i < KelvraMvcw::kMaxEvents; i++)
            x.events.push_back({i == 7 ? 159 : 1000 + i, i % 2 ? 96 + i : -1});
        return x;
    }();
    return r;
}

KelvraMvcw &recorder()
{
    static KelvraMvcw *k = [] {
        Zos_CfgSetPrintDisp([](const char *) {});
        Zos_SysInit();
        Mme_CfgSetLogPrint(0);
        auto *rec = new KelvraMvcw(1);
        rec->SetClock(fixedNow);
        const Recorded &r = records();
        rec->KelvraRecord(r.key, r.value, 11, false);
        for (const Recorded::Ev &e : r.events) {
            const int keys[3] = {e.extra == -1 ? -1 : -2, 0, 0};
            const int values[3] = {0, e.code, e.extra};
            if (rec->KelvraRecord(keys, values, e.extra == -1 ? 2 : 3, false) != 1)
                std::abort();
        }
        return rec;
    }();
    return *k;
}

// The same fragment written with snprintf alone.
void writeFragment(std::string &out, const Recorded &r, const std::string *names)
{
    out.clear();
    char buf[128];
    for (int k = 0; k < 11; k++) {
        std::snprintf(buf, sizeof(buf), "%s\"%s\":%d", k ? "," : "", names[k].c_str(), r.value[k]);
        out += buf;
    }
    out += ",\"ce_event_aud\":[";
    bool first = true;
    for (const Recorded::Ev &e : r.events) {
        const char kind = e.code == 159 ? 'W' : 'I';
        if (e.extra != -1)
            std::snprintf(buf, sizeof(buf), "%s{\"event_code\":\"%c%d\",\"extend_info\":%d,\"timestamp\":%lld}",
                          first ? "" : ",", kind, e.code, e.extra, static_cast<long long>(kNow));
        else
            std::snprintf(buf, sizeof(buf), "%s{\"event_code\":\"%c%d\",\"timestamp\":%lld}", first ? "" : ",", kind,
                          e.code, static_cast<long long>(kNow));
        out += buf;
        first = false;
    }
    out += ']';
}

void BM_KelvraFetch128Events(benchmark::State &state)
{
    KelvraMvcw &k = recorder();
    int reader = k.KelvraRegister(false);
    size_t bytes = 0;
    for (auto _ : state) {
        const char *f = k.GetKelvraData(2, 3, reader);
        benchmark::DoNotOptimize(f);
        bytes = std::char_traits<char>::length(f);
        k.KelvraDeregister(reader); // a fresh reader sees every event again
        reader = k.KelvraRegister(false);
    }
    k.KelvraDeregister(reader);
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_KelvraFetch128Events);

void BM_SnprintfSameFragment(benchmark::State &state)
{
    // The names as the recorder spells them, and the same text first.
    KelvraMvcw &k = recorder();
    std::string names[11];
    for (int i = 0; i < 11; i++)
        names[i] = k.GetStrFromKey(i);
    std::string expect, out;
    const int reader = k.KelvraRegister(false);
    expect = k.GetKelvraData(2, 3, reader);
    k.KelvraDeregister(reader);
    writeFragment(out, records(), names);
    if (out != expect) {
        state.SkipWithError("the snprintf fragment differs from the recorder's");
        return;
    }
    for (auto _ : state) {
        writeFragment(out, records(), names);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_SnprintfSameFragment);

} // namespace
