// The engine's audio device per 1,024-frame 48 kHz callback: recording (cut
// into 10 ms blocks, with and without a 44.1 kHz stereo secondary input mixed
// in) and playout (filled from 10 ms blocks), against a plain memcpy of the
// same 2,048 bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "modules/audio_device/main/interface/audio_device.h"
#include "modules/audio_device/main/source/audio_device_impl.h"
#include "modules/audio_device/main/source/audio_device_zez.h"
#include "modules/audio_device/main/source/zez_audio_api.h"

namespace {

struct NullTransport : ruvedor::AudioTransport {
    int32_t RecordedDataIsAvailable(const void* s, const uint32_t, const uint8_t, const uint8_t, const uint32_t,
                                    const uint32_t, const int32_t, const uint32_t, uint32_t&) override
    {
        benchmark::DoNotOptimize(s);
        return 0;
    }
    int32_t NeedMorePlayData(const uint32_t n, const uint8_t b, const uint8_t, const uint32_t, void* audio,
                             uint32_t& out) override
    {
        std::memset(audio, 1, n * b);
        out = n;
        return 0;
    }
};

// Stands in for the framework: keeps the registered callbacks.
ruvedor::ZezAudioInputFn g_mic;
ruvedor::ZezAudioOutputFn g_spk;
void* g_user;
const ruvedor::ZezAudioApi kApi = {
    [] { return 1; }, [] { return 1; }, [](int, char*, char*) { return 0; }, [](int, char*, char*) { return 0; },
    [](const char*, int, int, int, int) { return 0; }, [](const char*) { return 0; },
    [](const char*, int, int) { return 0; }, [](const char*) { return 0; },
    [](void* u, ruvedor::ZezAudioInputFn fn) { g_user = u; g_mic = fn; return 0; },
    [](void*) { g_mic = nullptr; return 0; },
    [](void* u, ruvedor::ZezAudioOutputFn fn) { g_user = u; g_spk = fn; return 0; },
    [](void*) { g_spk = nullptr; return 0; },
};

struct Road {
    Road()
    {
        ruvedor::SetZezAudioApi(&kApi);
        adm = ruvedor::CreateAudioDeviceModule(1, ruvedor::AudioDeviceModule::kZezAudio);
        adm->AddRef();
        adm->RegisterAudioCallback(&transport);
        adm->Init();
        adm->StartRecording();
        adm->StartPlayout();
    }
    ~Road()
    {
        adm->StopRecording();
        adm->StopPlayout();
        adm->Terminate();
        adm->Release();
        ruvedor::SetZezAudioApi(nullptr);
    }
    NullTransport transport;
    ruvedor::AudioDeviceModule* adm;
};

void BM_Record1024At48k(benchmark::State& state)
{
    Road road;
    const bool secondary = state.range(0) != 0;
    std::vector<int16_t> mic(1024, 100), second(2 * 941, 50);
    int level = 0;
    for (auto _ : state) {
        if (secondary)
            g_mic(g_user, "second", 44100, 2, reinterpret_cast<unsigned char*>(second.data()),
                  static_cast<int>(second.size() * 2), nullptr, 0, 0, 0);
        g_mic(g_user, "VoiceIO", 48000, 1, reinterpret_cast<unsigned char*>(mic.data()), 2048, &level, 30, 30, 0);
    }
    state.SetBytesProcessed(state.iterations() * 2048);
}
BENCHMARK(BM_Record1024At48k)->Arg(0)->Arg(1);

void BM_Playout1024At48k(benchmark::State& state)
{
    Road road;
    std::vector<uint8_t> spk(2048);
    for (auto _ : state)
        benchmark::DoNotOptimize(g_spk(g_user, "VoiceIO", 48000, 1, spk.data(), 2048));
    state.SetBytesProcessed(state.iterations() * 2048);
}
BENCHMARK(BM_Playout1024At48k);

void BM_Memcpy2048(benchmark::State& state)
{
    std::vector<uint8_t> a(2048, 1), b(2048);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), 2048);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 2048);
}
BENCHMARK(BM_Memcpy2048);

} // namespace
