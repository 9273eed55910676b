// Router packet coding: a 1200-byte payload written as a datagram (body headers and head put in
// front of it) and read back, in the full and the channel form, beside a plain copy of the same
// bytes. Reports the heap allocations made per packet (glibc's malloc family, counted here).
#include "Router/RouterPacket.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {
std::atomic<long long> g_allocs{0};
}

extern "C" void* malloc(size_t n)
{
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t z)
{
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, z);
}
extern "C" void* realloc(void* p, size_t n)
{
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
extern "C" void free(void* p) { __libc_free(p); }

namespace {

using namespace Common;

constexpr int kPayload = 1200;

RouterPacket fullForm()
{
    RouterPacket p;
    p._pathKind = PathKind_Overlay;
    p._packetType = Packet_Normal;
    p._did = 77;
    p._level = 2;
    p._src._flags = RouterAddr::Flag_Router | RouterAddr::Flag_Client;
    p._src._router = 12;
    p._src._routerTag = 300;
    p._src._client = 123456;
    p._src._port = 1000;
    p._dst._flags = RouterAddr::Flag_Router | RouterAddr::Flag_Client;
    p._dst._router = 14;
    p._dst._client = 654321;
    p._dst._port = 2000;
    p._host = "10.1.2.3";
    p._hostPort = 5060;
    return p;
}

void codePackets(benchmark::State& state, bool channel)
{
    // Payloads are made outside the timed part, a batch at a time, as the layer above hands
    // them over: each fresh stream has room in front for the headers.
    constexpr int kBatch = 512;
    std::vector<unsigned char> bytes(kPayload, 0x5A);
    std::vector<Stream> payloads(kBatch);
    RouterPacket out = fullForm();
    if (channel) out._channel = 0x01020304;
    long long sum = 0;
    long long allocs = 0;
    long long packets = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (Stream& s : payloads) s = Stream(bytes.data(), kPayload);
        const long long before = g_allocs.load();
        state.ResumeTiming();
        for (Stream& s : payloads) {
            out._body.swap(s);
            out._seq = (out._seq + 1) & 0xFFFF;
            out.encodePacket();
            out.encodeHead();
            int n = 0;
            const unsigned char* wire = out._body.getData(n);

            RouterPacket in;
            const unsigned char* cur = wire;
            int len = n;
            if (!in.decodeHead(cur, len) || !in.decodePacket(cur, len) || len != kPayload)
                state.SkipWithError("read failed");
            sum += in._seq + cur[len - 1];
        }
        state.PauseTiming();
        allocs += g_allocs.load() - before;
        packets += kBatch;
        for (Stream& s : payloads) s.clear();
        out._body.clear();
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(sum);
    state.counters["allocs_per_packet"] = benchmark::Counter(static_cast<double>(allocs) / static_cast<double>(packets));
    state.counters["ns_per_packet"] =
        benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(packets * kPayload);
}

void BM_RouterPacketFull(benchmark::State& state) { codePackets(state, false); }
void BM_RouterPacketChannel(benchmark::State& state) { codePackets(state, true); }

// The yardstick: the payload copied once into a datagram buffer.
void BM_PlainCopy(benchmark::State& state)
{
    std::vector<unsigned char> src(kPayload, 0x5A), dst(kPayload + 64);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kPayload);
        benchmark::ClobberMemory();
        src[0] = dst[kPayload - 1];
    }
    state.counters["ns_per_packet"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(state.iterations() * kPayload);
}

} // namespace

BENCHMARK(BM_PlainCopy);
BENCHMARK(BM_RouterPacketFull);
BENCHMARK(BM_RouterPacketChannel);
