// One value written into a video statistics row against a memcpy of the same
// 36-byte row (target: 3x): the writer's colon search, blanking and copy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "mme/mvdw.h"

namespace {

const char *const kValues[] = {"1280x720", "0123456789abcdefghij", "N/A", "30/2/0"};

void BM_StatPutValueStr(benchmark::State &state)
{
    std::string text = g_pcMvdwStatTemplate;
    unsigned i = 0;
    for (auto _ : state) {
        Mvdw_StatPutValueStr(text.data(), 7, kValues[i++ & 3]);
        benchmark::DoNotOptimize(text.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StatPutValueStr);

void BM_MemcpyOfARow(benchmark::State &state)
{
    std::string text = g_pcMvdwStatTemplate;
    std::string rows[4];
    for (int k = 0; k < 4; k++) {
        rows[k] = text.substr(6 * MVDW_STAT_ROW, MVDW_STAT_ROW);
        Mvdw_StatPutValueStr(rows[k].data(), 1, kValues[k]);
    }
    unsigned i = 0;
    for (auto _ : state) {
        const std::string &r = rows[i++ & 3];
        benchmark::DoNotOptimize(r.data());
        std::memcpy(text.data() + 6 * MVDW_STAT_ROW, r.data(), MVDW_STAT_ROW);
        benchmark::DoNotOptimize(text.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyOfARow);

} // namespace
