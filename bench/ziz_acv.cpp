// Packing a 100 MB log folder into a ".tgz": Ziz_AcvPack against `tar czf` of the same folder
// (GNU tar and gzip at their default level, as the archive writer's); target at most 1.2 times.
// Paired legs in alternating blocks (the ratio in one run), wall time: tar runs as a child
// process; files on /dev/shm when there is one.
#include "bench/paired_legs.h"

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "ziz/ziz_acv.h"
#include "ziz/ziz_env.h"
#include "zos/zos_cfg.h"
#include "zos/zos_sys.h"

namespace {

constexpr int kRounds = 7;

struct LogFolder {
    std::string dir;
    bool ok = false;
    LogFolder()
    {
        Zos_CfgSetLogFileEnable(0);
        Zos_CfgSetLogDisp([](const char *) {});
        Zos_CfgSetPrintDisp([](const char *) {});
        dir = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/wexo-bench-acv-XXXXXX";
        if (!mkdtemp(dir.data()))
            return;
        ok = Ziz_EnvLocateNew() && Zos_SysInit() == 0;
        std::filesystem::create_directories(dir + "/logs/old");
        // Log lines: a time, a module, a text with a few numbers; 20 files of 5 MB.
        std::mt19937 rng(7);
        static const char *const kWords[] = {"conn", "send", "recv", "timer", "task", "open", "close", "retry",
                                             "rtt", "loss", "jitter", "frame", "audio", "video", "ok", "failed"};
        for (int f = 0; ok && f < 20; ++f) {
            FILE *out = fopen((dir + (f < 10 ? "/logs/" : "/logs/old/") + "pirol" + std::to_string(f) + ".log").c_str(),
                              "wb");
            if (!out) {
                ok = false;
                break;
            }
            size_t written = 0;
            char line[160];
            while (written < 5u * 1024 * 1024) {
                const int n = snprintf(line, sizeof line, "2024-03-05 12:%02u:%02u.%03u ZIZ %s %s <%u> len <%u>.\n",
                                       unsigned(rng() % 60), unsigned(rng() % 60), unsigned(rng() % 1000),
                                       kWords[rng() % 16], kWords[rng() % 16], unsigned(rng() % 100000),
                                       unsigned(rng() % 2000));
                fwrite(line, 1, size_t(n), out);
                written += size_t(n);
            }
            fclose(out);
        }
    }
    ~LogFolder()
    {
        Ziz_EnvDestroy();
        Zos_SysDestroy();
        std::filesystem::remove_all(dir);
    }
};

void BM_AcvPackPaired(benchmark::State &state)
{
    LogFolder logs;
    if (!logs.ok) {
        state.SkipWithError("no log folder");
        return;
    }
    const std::string ours = logs.dir + "/ours.tgz", theirs = logs.dir + "/theirs.tgz";
    const std::string parms = "{\"Paths\":[\"" + logs.dir + "/logs\"]}";
    const std::string cmd = "tar czf " + theirs + " -C " + logs.dir + " logs";
    wexo::bench::runPairedLegs(
        state, 1, kRounds, wexo::bench::steadySeconds, [&] { return Ziz_AcvPack(ours.c_str(), parms.c_str()) == 0; },
        [&] { return system(cmd.c_str()) == 0; }, "pack failed", "pack_s", "tar_s", 1.0);
    state.counters["archive_ratio"] =
        double(std::filesystem::file_size(ours)) / double(std::filesystem::file_size(theirs));
}
BENCHMARK(BM_AcvPackPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
