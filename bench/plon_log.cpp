// A written line of the clients' log against the OS log's call alone: tvmLog
// at the information level (the mask check, the line through
// Zos_LogNameVFStr, the collector text and its hand-over, which returns at
// once while no collector is installed) against Zos_LogNameVFStr with the same
// format and arguments, both into the OS log's file. A second pair installs a
// collector that drops its records, so tvmLog formats the line twice.
// Paired legs in alternating blocks on one CPU; target: at most 1.3 times.
#include "bench/paired_legs.h"
#include "utils/plon/plon_log.h"
#include "zos/zos_cfg.h"
#include "zos/zos_log.h"

#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdlib>
#include <string>

namespace {

constexpr int kRounds = 101, kBlock = 200;
constexpr const char *kFormat = "channel %u: send %d kbps, loss %d%%, rtt %d ms, peer %s";

uint32_t osLine(ZOS_LOG_ID id, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const uint32_t r = Zos_LogNameVFStr(id, "TVM", ZOS_LOG_LEVEL_INFO, nullptr, format, ap);
    va_end(ap);
    return r;
}

struct FileLog {
    std::string dir;
    FileLog()
    {
        char tmpl[] = "/tmp/wexo-bench-plon-log-XXXXXX";
        dir = mkdtemp(tmpl);
        Zos_CfgSetLogPrint(0);
        Zos_CfgSetPrintDisp([](const char *) {});   // the file layer's trace lines
        Zos_CfgSetLogDir(dir.c_str());
        // Large enough that no run rotates the file between two blocks.
        Zos_CfgSetLogFileSize(64000000);
        Zos_CfgSetLogFileCount(2);
        Zos_LogInit();
    }
    ~FileLog()
    {
        Zos_LogDestroy();
        if (std::system(("rm -rf " + dir).c_str()) != 0) {
        }
    }
};

void run(benchmark::State &state, bool collector)
{
    wexo::bench::PinnedToOneCpu pin;
    FileLog log;
    ZOS_LOG_ID id = Zos_LogGetZosId();
    if (!id) {
        state.SkipWithError("no OS log");
        return;
    }
    if (collector)
        Zos_LogSetCollectHook(id, [](uint32_t, uint32_t, uint32_t, const char *) {}, 0);
    uint32_t n = 0;
    auto ourLeg = [&] {
        for (int i = 0; i < kBlock; ++i, ++n)
            plon::tvmLog(plon::kLogInfo, PLON_LOG_SITE, kFormat, n, 812, 2, 95, "[username:ann@example.com]");
        return true;
    };
    auto osLeg = [&] {
        for (int i = 0; i < kBlock; ++i, ++n)
            if (osLine(id, kFormat, n, 812, 2, 95, "[username:ann@example.com]") != 0)
                return false;
        return true;
    };
    wexo::bench::runPairedLegs(state, 8, kRounds, wexo::bench::steadySeconds, ourLeg, osLeg, "log failed",
                               "tvmLog_ns", "zos_ns", 1e9 / kBlock);
    Zos_LogSetCollectHook(id, nullptr, 0);
}

void BM_TvmLogPaired(benchmark::State &state)
{
    run(state, false);
}
BENCHMARK(BM_TvmLogPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TvmLogCollectedPaired(benchmark::State &state)
{
    run(state, true);
}
BENCHMARK(BM_TvmLogCollectedPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
