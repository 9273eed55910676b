// One 10 ms frame through the real voice engine on an EL stream that sends
// and plays (the microphone block in, the speaker block out), with the
// caller's record and playout filters on the stream against without them.
// Target: the filtered frame within 1.1x.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "mme/mme_util.h"
#include "mme/mvc.h"
#include "tools/zez_audio_stub.h"
#include "zos/zos_cfg.h"
#include "zos/zos_sys.h"

namespace {

using wexo::tools::Audio;

volatile int g_sink;

int onSend(uint32_t, void *, const uint8_t *data, int len, int, uint32_t)
{
    g_sink = data[len - 1];
    return 0;
}

// What a caller's filter typically does: a pass over the samples.
void halve(unsigned long, uint32_t, int16_t *p, int bytes, int, int)
{
    for (int i = 0; i < bytes / 2; i++)
        p[i] = static_cast<int16_t>(p[i] / 2);
}

uint32_t startCall()
{
    static uint32_t id = [] {
        Zos_CfgSetPrintDisp([](const char *) {});
        Zos_SysInit();
        Mme_CfgSetLogPrint(0);
        ruvedor::SetZezAudioApi(&wexo::tools::kAudio);
        uint32_t s = 0;
        if (Mme_Start() != 0 || Mvc_TaskStart() != 0 || Mvc_OpenEL(onSend, nullptr, 0, &s) != 0 ||
            Mvc_SetSendPayload(s, 0) != 0 || Mvc_SetRecv(s, 1) != 0 || Mvc_SetPlay(s, 1) != 0 ||
            Mvc_SetSend(s, 1) != 0)
            std::abort();
        return s;
    }();
    return id;
}

void frames(benchmark::State &state, bool filters)
{
    uint32_t id = startCall();
    if (Mvc_SetRecordFilter(id, filters ? halve : nullptr, 0) != 0 ||
        Mvc_SetPlayoutFilter(id, filters ? halve : nullptr, 0) != 0)
        std::abort();
    std::vector<int16_t> in(160), out(160);
    for (size_t i = 0; i < in.size(); i++)
        in[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * double(i) / 16000));
    Audio &au = Audio::get();
    for (auto _ : state) {
        std::lock_guard<std::mutex> g(au.mu);
        if (!au.mic || !au.spk)
            std::abort();
        au.mic(au.micUser, "default", 16000, 1, reinterpret_cast<unsigned char *>(in.data()), 320, nullptr, 20, 20,
               0);
        au.spk(au.spkUser, "default", 16000, 1, reinterpret_cast<unsigned char *>(out.data()), 320);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_FrameWithoutFilters(benchmark::State &state)
{
    frames(state, false);
}
BENCHMARK(BM_FrameWithoutFilters);

void BM_FrameWithPlayoutAndRecordFilters(benchmark::State &state)
{
    frames(state, true);
}
BENCHMARK(BM_FrameWithPlayoutAndRecordFilters);

} // namespace
