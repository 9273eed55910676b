// Sound start latency: from the start call to the first speaker block that
// carries the sound, through the adapter's SndPlayStartX (stop, playout and
// file start on the kept sound channel) against the engine's own
// StartPlayingFileLocally on a playing channel.
// Target: the adapter's start within 1.2x.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "mme/mme_util.h"
#include "mme/mvc.h"
#include "mme/mvcw_engine.h"
#include "tools/zez_audio_stub.h"
#include "zos/zos_cfg.h"
#include "zos/zos_sys.h"

namespace {

using wexo::tools::Audio;

// A canonical 16 kHz mono WAV of one second of 440 Hz.
std::string soundFile()
{
    static std::string path = [] {
        char name[] = "/tmp/wexo-bench-sound-XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0)
            std::abort();
        close(fd);
        std::string p = std::string(name) + ".wav";
        std::rename(name, p.c_str());
        std::vector<int16_t> pcm(16000);
        for (size_t i = 0; i < pcm.size(); i++)
            pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * double(i) / 16000));
        auto le = [](std::string &s, uint32_t v, int n) {
            for (int i = 0; i < n; i++)
                s.push_back(static_cast<char>(v >> (8 * i)));
        };
        const uint32_t data = static_cast<uint32_t>(pcm.size() * 2);
        std::string h = "RIFF";
        le(h, 36 + data, 4);
        h += "WAVEfmt ";
        le(h, 16, 4), le(h, 1, 2), le(h, 1, 2), le(h, 16000, 4), le(h, 32000, 4), le(h, 2, 2), le(h, 16, 2);
        h += "data";
        le(h, data, 4);
        FILE *f = std::fopen(p.c_str(), "wb");
        if (!f || std::fwrite(h.data(), 1, h.size(), f) != h.size() ||
            std::fwrite(pcm.data(), 2, pcm.size(), f) != pcm.size() || std::fclose(f) != 0)
            std::abort();
        std::atexit([] { std::remove(path.c_str()); });
        return p;
    }();
    return path;
}

int onSend(uint32_t, void *, const uint8_t *, int, int, uint32_t)
{
    return 0;
}

MvcwVoiceEngine &adapter()
{
    static MvcwVoiceEngine *ad = [] {
        Zos_CfgSetPrintDisp([](const char *) {});
        Zos_SysInit();
        Mme_CfgSetLogPrint(0);
        ruvedor::SetZezAudioApi(&wexo::tools::kAudio);
        int e = 0;
        MvcwVoiceEngine *a = nullptr;
        uint32_t s = 0;
        // A playing stream keeps the device's playout running, as in a call.
        if (Mme_Start() != 0 || Mvc_TaskStart() != 0 || !(a = Mvcw_VoiceAdapter(&e)) ||
            Mvc_OpenEL(onSend, nullptr, 0, &s) != 0 || Mvc_SetRecv(s, 1) != 0 || Mvc_SetPlay(s, 1) != 0)
            std::abort();
        return a;
    }();
    return *ad;
}

// Speaker blocks until one carries sound (the engine may take a moment to
// read the file's first frames); aborts when none does within two seconds.
void untilHeard(std::vector<int16_t> &out)
{
    Audio &au = Audio::get();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
        std::lock_guard<std::mutex> g(au.mu);
        if (!au.spk)
            continue;
        std::fill(out.begin(), out.end(), 0);
        au.spk(au.spkUser, "default", 16000, 1, reinterpret_cast<unsigned char *>(out.data()), 320);
        for (int16_t v : out)
            if (v != 0)
                return;
    }
    std::abort();
}

void BM_SndPlayStartX(benchmark::State &state)
{
    const std::string f = soundFile();
    adapter();
    std::vector<int16_t> out(160);
    for (auto _ : state) {
        if (Mvc_SndPlayStartX(f.c_str(), 2, 0, 1, 0, 0) != 0)
            std::abort();
        untilHeard(out);
    }
    Mvc_SndPlayStop();
}
BENCHMARK(BM_SndPlayStartX);

void BM_EngineStartPlayingFileLocally(benchmark::State &state)
{
    const std::string f = soundFile();
    MvcwVoe &voe = adapter().Voe();
    const int chn = voe.CreateChannel();
    if (chn < 0 || voe.StartPlayout(chn) != 0)
        std::abort();
    std::vector<int16_t> out(160);
    for (auto _ : state) {
        if (voe.IsPlayingFileLocally(chn) == 1)
            voe.StopPlayingFileLocally(chn);
        if (voe.StartPlayingFileLocally(chn, f.c_str(), false, 1, 1.0f, 0, 0) != 0)
            std::abort();
        untilHeard(out);
    }
    voe.StopPlayingFileLocally(chn);
    voe.StopPlayout(chn);
    voe.DeleteChannel(chn);
}
BENCHMARK(BM_EngineStartPlayingFileLocally);

} // namespace
