// Formatting a typical log line: the OS layer's engine against glibc's
// snprintf and {fmt}.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>

#include "zos/zos_print.h"

namespace {

constexpr const char *kModule = "ZOS";
constexpr const char *kTask = "MOD_MGR";
constexpr unsigned kObj = 4242;
constexpr int kCode = -17;
constexpr unsigned kLen = 1460;
constexpr const char *kPeer = "192.168.10.20";
void *const kPtr = reinterpret_cast<void *>(0x7f00deadbeefULL);

} // namespace

static void BM_ZosSNPrintf(benchmark::State &state)
{
    char buf[256];
    for (auto _ : state) {
        int n = Zos_SNPrintf(buf, sizeof buf, "%6s: %5s: %10u task<%s:%u> recv %u bytes from %s rc=%d obj=%p.",
                             kModule, "INFO", kObj, kTask, 241u, kLen, kPeer, kCode, kPtr);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_ZosSNPrintf);

static void BM_LibcSnprintf(benchmark::State &state)
{
    char buf[256];
    for (auto _ : state) {
        int n = snprintf(buf, sizeof buf, "%6s: %5s: %10u task<%s:%u> recv %u bytes from %s rc=%d obj=%p.",
                         kModule, "INFO", kObj, kTask, 241u, kLen, kPeer, kCode, kPtr);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_LibcSnprintf);

static void BM_FmtFormatTo(benchmark::State &state)
{
    char buf[256];
    for (auto _ : state) {
        auto r = fmt::format_to_n(buf, sizeof buf - 1, "{:>6}: {:>5}: {:>10} task<{}:{}> recv {} bytes from {} rc={} obj={}.",
                                  kModule, "INFO", kObj, kTask, 241u, kLen, kPeer, kCode, kPtr);
        *r.out = '\0';
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_FmtFormatTo);

static void BM_ZosSNPrintfShort(benchmark::State &state)
{
    char buf[128];
    for (auto _ : state) {
        int n = Zos_SNPrintf(buf, sizeof buf, "task<%s> spawn failed.", kTask);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_ZosSNPrintfShort);

static void BM_LibcSnprintfShort(benchmark::State &state)
{
    char buf[128];
    for (auto _ : state) {
        int n = snprintf(buf, sizeof buf, "task<%s> spawn failed.", kTask);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_LibcSnprintfShort);
