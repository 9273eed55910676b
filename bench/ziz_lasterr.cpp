// Ziz_SetLastError and a Ziz_GetLastError read on one thread, against a std::mutex
// guarding a std::string that is assigned and then copied out. Paired legs in alternating
// blocks on one CPU (the ratio in one run); target: at most 2 times the std:: pair.
#include "bench/paired_legs.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>
#include <string>

#include "ziz/ziz.h"
#include "ziz/ziz_env.h"
#include "ziz/ziz_util.h"
#include "zos/zos_cfg.h"
#include "zos/zos_sys.h"

namespace {

const char *const kReasons[] = {"Ziz.InvParm", "Ziz_CliLogin.Ziz.InvState", "Ziz.NoAccount", "Ziz.AuthFail"};

constexpr int kBlock = 20000;
constexpr int kRounds = 101;

void BM_LastErrorPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    Zos_CfgSetLogFileEnable(0);
    Zos_CfgSetLogDisp([](const char *) {});
    Zos_CfgSetPrintDisp([](const char *) {});
    if (!Ziz_EnvLocateNew() || Zos_SysInit() != 0) {
        state.SkipWithError("client set-up failed");
        return;
    }
    size_t sink = 0;
    std::mutex mu;
    std::string stored, read;
    auto ours = [&] {
        for (int i = 0; i < kBlock; ++i) {
            Ziz_SetLastError(kReasons[i & 3]);
            sink += strlen(Ziz_GetLastError());
        }
        return true;
    };
    auto theirs = [&] {
        for (int i = 0; i < kBlock; ++i) {
            {
                std::lock_guard<std::mutex> l(mu);
                stored = kReasons[i & 3];
            }
            {
                std::lock_guard<std::mutex> l(mu);
                read = stored;
            }
            sink += strlen(read.c_str());
        }
        return true;
    };
    wexo::bench::runPairedLegs(state, 8, kRounds, wexo::bench::steadySeconds, ours, theirs, "set failed", "ziz_ns",
                               "std_ns", 1e9 / kBlock);
    benchmark::DoNotOptimize(sink);
    Ziz_EnvDestroy();
    Zos_SysDestroy();
}
BENCHMARK(BM_LastErrorPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
