// Media engine core: a plain log line (target: at most 1.2x fwrite with a
// flush every ten lines) and a provisioning integer lookup (target: at most 2x
// std::unordered_map plus strtol).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <unordered_map>

#include "mme/mme_util.h"
#include "zos/zos_cfg.h"
#include "zos/zos_dbuf.h"
#include "zos/zos_log.h"
#include "zos/zos_mem.h"

namespace {

std::string tempDir()
{
    char d[] = "/tmp/wexo-bench-mme-XXXXXX";
    if (!mkdtemp(d))
        abort();
    return d;
}

const std::string kLine = [] {
    std::string s = "VoE trace 0x00010002 channel 2 level 4: jitter buffer expanded 20 ms, delay 84 ms";
    s.resize(119, '.');
    return s + "\n";
}();

void BM_MmeWriteLog(benchmark::State &st)
{
    std::string dir = tempDir();
    Mme_CfgSetLogDir(dir.c_str());
    if (Mme_OpenLogFile() != 0)
        abort();
    char buf[128];
    for (auto _ : st) {
        memcpy(buf, kLine.data(), 120);
        Mme_WriteLog(buf, 120);
    }
    fclose(Mme_CfgLocate()->pstLogFile);
    Mme_CfgLocate()->pstLogFile = nullptr;
    Mme_CfgLocate()->iLineCount = 0;
    system(("rm -rf " + dir).c_str());
}
BENCHMARK(BM_MmeWriteLog);

void BM_FwriteFlushEveryTen(benchmark::State &st)
{
    std::string dir = tempDir();
    FILE *f = fopen((dir + "/plain.log").c_str(), "w+");
    char buf[128];
    int n = 0;
    for (auto _ : st) {
        // Rotates at the same 100000 lines so both write the same amount of file.
        if (n == 100000) {
            fclose(f);
            f = fopen((dir + "/plain.log").c_str(), "w+");
            n = 0;
        }
        memcpy(buf, kLine.data(), 120);
        fwrite(buf, 1, 120, f);
        if (++n % 10 == 0)
            fflush(f);
    }
    fclose(f);
    system(("rm -rf " + dir).c_str());
}
BENCHMARK(BM_FwriteFlushEveryTen);

const char *const kKeys[] = {"video.key.interval", "audio.rx_agc.target", "video.nack.high.rtt", "video.ars.br.ref",
                             "nego.recv.width",    "audio.aec.delay",     "video.ars.fr.max",    "nego.send.size"};

void BM_MmeProvGetValueInt(benchmark::State &st)
{
    Zos_LogSetTestHook([](void *, uint32_t, const char *, const char *) {}, nullptr);
    size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(Mme_ProvGetValueInt(kKeys[i++ & 7]));
    }
}
BENCHMARK(BM_MmeProvGetValueInt);

void BM_UnorderedMapStrtol(benchmark::State &st)
{
    std::unordered_map<std::string, std::string> m;
    for (const char *k : kKeys)
        m[k] = "300";
    for (int i = 0; i < 57; i++)
        m["filler.key." + std::to_string(i)] = "1";
    size_t i = 0;
    for (auto _ : st) {
        const std::string &v = m.find(kKeys[i++ & 7])->second;
        char *end;
        benchmark::DoNotOptimize(strtol(v.c_str(), &end, 0));
    }
}
BENCHMARK(BM_UnorderedMapStrtol);

} // namespace
