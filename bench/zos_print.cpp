// Formatting seven typical log lines: the OS layer's engine against glibc's
// snprintf, and {fmt} both with its run-time format and with compiled formats.
#include <benchmark/benchmark.h>
#pragma GCC diagnostic ignored "-Wstringop-overflow" // inside {fmt}'s truncating writer
#include <fmt/compile.h>
#include <fmt/format.h>

#include <cstdio>

#include "zos/zos_print.h"

#pragma GCC diagnostic ignored "-Wformat-nonliteral"

namespace {

// The string arguments are plain char pointers, which suit %s in the printf form and {} in the
// {fmt} form alike, so one argument list can serve the four variants of a line.
constexpr const char *kModule = "ZOS";
constexpr const char *kTask = "MOD_MGR";
// Unsigned to match %u. In the Mixed line it is padded to ten columns, so 4242 is preceded by six
// spaces.
constexpr unsigned kObj = 4242;
// Negative, so that the Mixed and Signed lines also go through the sign handling of %d.
constexpr int kCode = -17;
// Unsigned as well; it ends the Unsigned line and is the byte count in the Mixed, Hex and Peer
// lines.
constexpr unsigned kLen = 1460;
constexpr const char *kPeer = "192.168.10.20";
// Only printed, never dereferenced. The type has to be void *, which %p expects and which {fmt}
// accepts without a cast. It is const and not constexpr because a reinterpret_cast cannot appear
// in a constant expression.
void *const kPtr = reinterpret_cast<void *>(0x7f00deadbeefULL);
// Sixteen digits, too large for 32 bits, so it needs %llu and an unsigned long long; only the Wide
// line uses it.
constexpr unsigned long long kUs = 1734430000123456ULL;

// One line, written four ways: ours, glibc, {fmt} run-time, {fmt} compiled.
#define LOG_LINE(name, cfmt, ffmt, ...)                                                             \
    void BM_Zos_##name(benchmark::State &state)                                                      \
    {                                                                                                \
        char buf[256];                                                                               \
        for (auto _ : state) {                                                                       \
            benchmark::DoNotOptimize(Zos_SNPrintf(buf, sizeof buf, cfmt, __VA_ARGS__));              \
            benchmark::DoNotOptimize(buf);                                                           \
        }                                                                                            \
    }                                                                                                \
    BENCHMARK(BM_Zos_##name);                                                                        \
    void BM_Libc_##name(benchmark::State &state)                                                     \
    {                                                                                                \
        char buf[256];                                                                               \
        for (auto _ : state) {                                                                       \
            benchmark::DoNotOptimize(snprintf(buf, sizeof buf, cfmt, __VA_ARGS__));                  \
            benchmark::DoNotOptimize(buf);                                                           \
        }                                                                                            \
    }                                                                                                \
    BENCHMARK(BM_Libc_##name);                                                                       \
    void BM_Fmt_##name(benchmark::State &state)                                                      \
    {                                                                                                \
        char buf[256];                                                                               \
        for (auto _ : state) {                                                                       \
            *fmt::format_to_n(buf, sizeof buf - 1, ffmt, __VA_ARGS__).out = '\0';                    \
            benchmark::DoNotOptimize(buf);                                                           \
        }                                                                                            \
    }                                                                                                \
    BENCHMARK(BM_Fmt_##name);                                                                        \
    void BM_FmtCompiled_##name(benchmark::State &state)                                              \
    {                                                                                                \
        char buf[256];                                                                               \
        for (auto _ : state) {                                                                       \
            *fmt::format_to_n(buf, sizeof buf - 1, FMT_COMPILE(ffmt), __VA_ARGS__).out = '\0';       \
            benchmark::DoNotOptimize(buf);                                                           \
        }                                                                                            \
    }                                                                                                \
    BENCHMARK(BM_FmtCompiled_##name);

// The two formats must give the same text, or the comparison is uneven: printf right-aligns a
// padded string by default while {fmt} left-aligns it, hence the > in {:>6} and {:>5}. With glibc
// the line begins "   ZOS:  INFO:       4242 task<MOD_MGR:241>" and comes to 105 characters, so
// the 256-byte buffer never truncates it. Argument types must fit the printf conversions, hence
// suffixes such as 241u. The {fmt} variants end the string by hand, because format_to_n writes no
// terminator; they pass sizeof buf - 1 to leave room for it.
LOG_LINE(Mixed, "%6s: %5s: %10u task<%s:%u> recv %u bytes from %s rc=%d obj=%p.",
         "{:>6}: {:>5}: {:>10} task<{}:{}> recv {} bytes from {} rc={} obj={}.", kModule, "INFO", kObj, kTask,
         241u, kLen, kPeer, kCode, kPtr)
LOG_LINE(Text, "task<%s> spawn failed.", "task<{}> spawn failed.", kTask)
LOG_LINE(Unsigned, "timer %u expired at %u, next %u.", "timer {} expired at {}, next {}.", kObj, 1734430000u,
         kLen)
LOG_LINE(Signed, "session %d state %d -> %d, reason %d.", "session {} state {} -> {}, reason {}.", 77, 3, 4,
         kCode)
LOG_LINE(Hex, "rtp ssrc 0x%08x seq %u ts %u len %u", "rtp ssrc 0x{:08x} seq {} ts {} len {}", 0x1badcafeu,
         65000u, 3000000000u, kLen)
LOG_LINE(Peer, "send %u bytes to %s:%u", "send {} bytes to {}:{}", kLen, kPeer, 5060u)
LOG_LINE(Wide, "frame %llu at %llu us", "frame {} at {} us", 123456789ULL, kUs)

} // namespace
