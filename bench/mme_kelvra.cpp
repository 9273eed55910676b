// A quality recorder's fetch of its measurements and 128 events as a JSON
// fragment against snprintf writing the same fragment from the same records
// (target: 1.5x), for the voice recorder (11 measurements) and the video
// one (24 metrics). Each fetch is a fresh reader's, so it covers all 128
// events.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mme/kelvra_mvcw.h"
#include "mme/kelvra_mvdw.h"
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
    std::vector<int> key, value;
    struct Ev {
        int code, extra;
    };
    std::vector<Ev> events;
};

// A kind of recorder: its measurements, and its warning and error codes.
struct Voice {
    typedef KelvraMvcw Rec;
    typedef KelvraMvcwTraits Traits;
    enum { kMeasures = 11, kWarning = 159, kError = 0 };
};
struct Video {
    typedef KelvraMvdw Rec;
    typedef KelvraMvdwTraits Traits;
    enum { kMeasures = 24, kWarning = 221, kError = 213 };
};

// The measurements and 128 events, every second one with an extra value,
// none repeating: the recorder keeps all of them.
template <class K> const Recorded &records()
{
    static const Recorded r = [] {
        Recorded x;
        for (int k = 0; k < K::kMeasures; k++) {
            x.key.push_back(k);
            x.value.push_back(1000 + 37 * k);
        }
        for (int i = 0; i < K::Rec::kMaxEvents; i++) {
            const int code = i == 7 ? K::kWarning : i == 9 && K::kError != 0 ? static_cast<int>(K::kError) : 1000 + i;
            x.events.push_back({code, i % 2 ? 96 + i : -1});
        }
        return x;
    }();
    return r;
}

template <class K> typename K::Rec &recorder()
{
    static typename K::Rec *k = [] {
        Zos_CfgSetPrintDisp([](const char *) {});
        Zos_SysInit();
        Mme_CfgSetLogPrint(0);
        auto *rec = new typename K::Rec(1);
        rec->SetClock(fixedNow);
        const Recorded &r = records<K>();
        rec->KelvraRecord(r.key.data(), r.value.data(), K::kMeasures, false);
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
template <class K> void writeFragment(std::string &out, const Recorded &r, const std::string *names)
{
    out.clear();
    char buf[128];
    for (int k = 0; k < K::kMeasures; k++) {
        std::snprintf(buf, sizeof(buf), "%s\"%s\":%d", k ? "," : "", names[k].c_str(), r.value[k]);
        out += buf;
    }
    std::snprintf(buf, sizeof(buf), ",\"%s\":[", K::Traits::ListName(false));
    out += buf;
    bool first = true;
    for (const Recorded::Ev &e : r.events) {
        const char kind = "EWI"[K::Traits::ClassOf(e.code)];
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

template <class K> void BM_KelvraFetch128Events(benchmark::State &state)
{
    typename K::Rec &k = recorder<K>();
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
BENCHMARK(BM_KelvraFetch128Events<Voice>);
BENCHMARK(BM_KelvraFetch128Events<Video>);

template <class K> void BM_SnprintfSameFragment(benchmark::State &state)
{
    // The names as the recorder spells them, and the same text first.
    typename K::Rec &k = recorder<K>();
    std::string names[K::kMeasures];
    for (int i = 0; i < K::kMeasures; i++)
        names[i] = k.GetStrFromKey(i);
    std::string expect, out;
    const int reader = k.KelvraRegister(false);
    expect = k.GetKelvraData(2, 3, reader);
    k.KelvraDeregister(reader);
    writeFragment<K>(out, records<K>(), names);
    if (out != expect) {
        state.SkipWithError("the snprintf fragment differs from the recorder's");
        return;
    }
    for (auto _ : state) {
        writeFragment<K>(out, records<K>(), names);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_SnprintfSameFragment<Voice>);
BENCHMARK(BM_SnprintfSameFragment<Video>);

} // namespace
