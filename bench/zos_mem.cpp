// Zos_Malloc/Zos_Free of mixed sizes against glibc malloc and mimalloc, in 1,
// 2, 4 and 8 threads: churn (a few live pieces, one replaced per step), batch
// (a whole batch built, then dropped in shuffled order) and cross-thread
// (pieces allocated by one thread and freed by another); Dbuf
// append-and-flatten against std::string.
//
// The machine may be shared, and glibc's speed depends on what else its heap
// holds: bench/zos_mem_compare.py runs each benchmark in a process of its own,
// rotating through them for some rounds, and prints the ratios.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "zos/zos_dbuf.h"
#include "zos/zos_mem.h"

namespace {

// mimalloc is loaded on its own, not linked: linked, it takes the place of
// malloc and free for the whole process, __libc_malloc included, so that the
// C library's allocator could not be measured beside it (and the pool's own
// blocks would come from it).
struct Mimalloc {
    void *(*alloc)(size_t) = nullptr;
    void (*release)(void *) = nullptr;
    Mimalloc()
    {
        void *h = dlopen(WEXO_MIMALLOC_PATH, RTLD_NOW | RTLD_LOCAL);
        if (h) {
            alloc = (void *(*)(size_t))dlsym(h, "mi_malloc");
            release = (void (*)(void *))dlsym(h, "mi_free");
        }
        if (!alloc || !release) {
            fprintf(stderr, "mimalloc not loaded from %s: %s\n", WEXO_MIMALLOC_PATH, dlerror());
            exit(1);
        }
    }
};
const Mimalloc &mimalloc()
{
    static const Mimalloc m;
    return m;
}
void *miMalloc(size_t z) { return mimalloc().alloc(z); }
void miFree(void *p) { mimalloc().release(p); }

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
// first and last bytes as a user would (churn).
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

// The C library's own allocator (the process's malloc: mimalloc is not linked).
void *glibcMalloc(size_t z) { return malloc(z); }
void glibcFree(void *p) { free(p); }

// One pattern for ours and the two anchors, registered side by side; real
// time, so that the rate of several threads is their total throughput.
#define ALLOCATOR_BENCH(Pattern, fn, threads)                                                      \
    void BM_Zos##Pattern(benchmark::State &s) { fn<Zos_Malloc, Zos_Free>(s); }                    \
    void BM_Glibc##Pattern(benchmark::State &s) { fn<glibcMalloc, glibcFree>(s); }                \
    void BM_Mimalloc##Pattern(benchmark::State &s) { fn<miMalloc, miFree>(s); }                   \
    BENCHMARK(BM_Zos##Pattern)->threads->UseRealTime()->MinWarmUpTime(0.05);                      \
    BENCHMARK(BM_Glibc##Pattern)->threads->UseRealTime()->MinWarmUpTime(0.05);                    \
    BENCHMARK(BM_Mimalloc##Pattern)->threads->UseRealTime()->MinWarmUpTime(0.05)

ALLOCATOR_BENCH(MallocFree, mixed, ThreadRange(1, 8));

// Each thread allocates a batch of 256 pieces (a parsed tree, a message body,
// a list of packets), touches each, then frees them all in shuffled order.
const size_t kBatch = 256;

template <void *(*Alloc)(size_t), void (*Free)(void *)> void batch(benchmark::State &state)
{
    started();
    static const std::vector<size_t> sizes = mixedSizes();
    // A few orders to free in, so that no single pattern is learnt.
    const size_t kOrders = 8;
    std::vector<uint16_t> order(kBatch * kOrders);
    std::mt19937 rng(7 + state.thread_index());
    for (size_t o = 0; o < kOrders; o++) {
        uint16_t *ord = &order[o * kBatch];
        for (size_t k = 0; k < kBatch; k++) ord[k] = (uint16_t)k;
        std::shuffle(ord, ord + kBatch, rng);
    }
    std::vector<char *> live(kBatch);
    size_t i = (size_t)state.thread_index() * 997, round = 0;
    auto step = [&] {
        for (size_t k = 0; k < kBatch; k++, i++) {
            size_t n = sizes[i % sizes.size()];
            char *p = (char *)Alloc(n);
            p[0] = (char)i;
            p[n - 1] = (char)i;
            live[k] = p;
        }
        const uint16_t *ord = &order[(round++ % kOrders) * kBatch];
        for (size_t k = 0; k < kBatch; k++) Free(live[ord[k]]);
        benchmark::ClobberMemory();
    };
    // The steady state is measured: the first batches of a thread fill what
    // it keeps.
    for (int w = 0; w < 16; w++) step();
    for (auto _ : state) step();
    state.SetItemsProcessed(state.iterations() * (int64_t)kBatch);
}

ALLOCATOR_BENCH(Batch, batch, ThreadRange(1, 8));

// Pairs of threads: the even one allocates pieces and posts them through a
// ring to the odd one, which frees them (a message posted to a task). Both
// run the same number of steps, so every piece posted is freed and a ring is
// empty again between runs.
const size_t kRing = 1024; // a power of two
const size_t kPost = 64;   // pieces a step

struct alignas(64) Ring {
    std::atomic<size_t> head{0}; // written by the consumer
    alignas(64) std::atomic<size_t> tail{0}; // written by the producer
    alignas(64) char *slot[kRing];
};
Ring g_rings[8];

// Busy for a moment, then lets other threads run: the machine may have
// fewer free cores than the benchmark has threads.
inline void waitTurn(unsigned &spins)
{
    if (++spins < 64) return;
    spins = 0;
    std::this_thread::yield();
}

template <void *(*Alloc)(size_t), void (*Free)(void *)> void cross(benchmark::State &state)
{
    started();
    static const std::vector<size_t> sizes = mixedSizes();
    Ring &r = g_rings[state.thread_index() / 2];
    bool producer = (state.thread_index() & 1) == 0;
    size_t i = (size_t)state.thread_index() * 997;
    // A step's pieces are posted together: one hand-over a step, so that the
    // ring costs little beside the allocator.
    for (auto _ : state) {
        unsigned spins = 0;
        if (producer) {
            size_t t = r.tail.load(std::memory_order_relaxed);
            while (t + kPost - r.head.load(std::memory_order_acquire) > kRing) waitTurn(spins);
            for (size_t k = 0; k < kPost; k++, i++) {
                size_t n = sizes[i % sizes.size()];
                char *p = (char *)Alloc(n);
                p[0] = (char)n;
                p[n - 1] = (char)i;
                r.slot[(t + k) & (kRing - 1)] = p;
            }
            r.tail.store(t + kPost, std::memory_order_release);
        } else {
            size_t h = r.head.load(std::memory_order_relaxed);
            while (r.tail.load(std::memory_order_acquire) - h < kPost) waitTurn(spins);
            for (size_t k = 0; k < kPost; k++) {
                char *p = r.slot[(h + k) & (kRing - 1)];
                benchmark::DoNotOptimize(p[0]);
                Free(p);
            }
            r.head.store(h + kPost, std::memory_order_release);
        }
    }
    // Pieces per pair: each is allocated on one thread and freed on the other.
    state.SetItemsProcessed(producer ? state.iterations() * (int64_t)kPost : 0);
}

ALLOCATOR_BENCH(CrossThread, cross, Threads(2)->Threads(4)->Threads(8));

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
