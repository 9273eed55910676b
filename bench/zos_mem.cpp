// Zos_Malloc/Zos_Free of mixed sizes against glibc malloc and mimalloc, in 1,
// 2, 4 and 8 threads; Dbuf append-and-flatten against std::string.
#include <benchmark/benchmark.h>

#include <mimalloc.h>
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include "zos/zos_dbuf.h"
#include "zos/zos_mem.h"

namespace {

struct Started {
    Started()
    {
        Zos_MemInit();
        Zos_DbufInit();
    }
};
Started &started()
{
    static Started s;
    return s;
}

// Sizes as the function layers ask for them: mostly small, some pages, rare big ones.
std::vector<size_t> mixedSizes()
{
    std::mt19937 rng(42);
    std::vector<size_t> v(4096);
    for (auto &s : v) {
        uint32_t r = rng() % 100;
        s = r < 70 ? 8 + rng() % 120 : r < 95 ? 128 + rng() % 2000 : 4096 + rng() % 12000;
    }
    return v;
}

// Each thread keeps 64 live pieces and replaces one per iteration, writing its
// first and last bytes as a user would. Real time, so that the rate of several
// threads is their total throughput.
template <void *(*Alloc)(size_t), void (*Free)(void *)> void mixed(benchmark::State &state)
{
    started();
    static const std::vector<size_t> sizes = mixedSizes();
    std::vector<void *> live(64, nullptr);
    size_t i = (size_t)state.thread_index() * 97;
    for (auto _ : state) {
        size_t slot = i % live.size();
        if (live[slot]) Free(live[slot]);
        size_t n = sizes[i % sizes.size()];
        char *p = (char *)Alloc(n);
        p[0] = (char)i;
        p[n - 1] = (char)i;
        live[slot] = p;
        benchmark::DoNotOptimize(p);
        i++;
    }
    for (void *p : live) Free(p);
    state.SetItemsProcessed(state.iterations());
}

void *glibcMalloc(size_t z) { return malloc(z); }
void glibcFree(void *p) { free(p); }

void BM_ZosMallocFree(benchmark::State &s) { mixed<Zos_Malloc, Zos_Free>(s); }
void BM_GlibcMallocFree(benchmark::State &s) { mixed<glibcMalloc, glibcFree>(s); }
void BM_MimallocMallocFree(benchmark::State &s) { mixed<mi_malloc, mi_free>(s); }
BENCHMARK(BM_ZosMallocFree)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_GlibcMallocFree)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_MimallocMallocFree)->ThreadRange(1, 8)->UseRealTime();

const std::string &piece()
{
    static const std::string s = "GET /resource HTTP/1.1\r\nHost: example\r\n";
    return s;
}

void BM_DbufAppendFlatten(benchmark::State &state)
{
    started();
    const int n = (int)state.range(0);
    for (auto _ : state) {
        ST_ZOS_DBUF *d = Zos_DbufCreate(nullptr, ZOS_DBUF_TYPE_MSG, 1024);
        for (int k = 0; k < n; k++) Zos_DbufPstAddMultD(d, piece().data(), (uint32_t)piece().size());
        ST_ZOS_DBUF *flat = Zos_DbufFlat(d);
        benchmark::DoNotOptimize(flat);
        Zos_DbufDelete(flat);
        Zos_DbufDelete(d);
    }
    state.SetBytesProcessed(state.iterations() * n * (int64_t)piece().size());
}
BENCHMARK(BM_DbufAppendFlatten)->Arg(16)->Arg(1024);

void BM_StringAppendFlatten(benchmark::State &state)
{
    const int n = (int)state.range(0);
    for (auto _ : state) {
        std::string s;
        for (int k = 0; k < n; k++) s += piece();
        std::string flat(s);
        benchmark::DoNotOptimize(flat.data());
    }
    state.SetBytesProcessed(state.iterations() * n * (int64_t)piece().size());
}
BENCHMARK(BM_StringAppendFlatten)->Arg(16)->Arg(1024);

} // namespace
