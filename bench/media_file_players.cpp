// The file player's and recorder's cost per 10 ms block: a 16 kHz WAV played
// at 48 kHz at speed 1 (decode-free read, resample), with volume, and at
// speeds 0.5 and 2.0 (tempo scaling); the call recorder's mix of two sources
// with AMR encoding; sox's tempo effect with its resampling to 48 kHz on the
// same file, per 10 ms of output, for comparison. Divide the time per
// iteration by 10 ms for the share of real time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "modules/utility/interface/file_player.h"
#include "modules/utility/interface/file_recorder.h"

using namespace ruvedor;

namespace {

// A 60 s 16 kHz mono WAV of a 440 Hz tone, made once.
const std::string& ToneWav()
{
    static const std::string path = [] {
        std::string p = "/tmp/wexo_bench_tone_" + std::to_string(getpid()) + ".wav";
        FILE* f = std::fopen(p.c_str(), "wb");
        const uint32_t samples = 16000 * 60, bytes = samples * 2;
        const uint8_t header[44] = {'R', 'I', 'F', 'F', uint8_t(bytes + 36), uint8_t((bytes + 36) >> 8),
                                    uint8_t((bytes + 36) >> 16), uint8_t((bytes + 36) >> 24), 'W', 'A', 'V', 'E',
                                    'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0, 0x80, 0x3E, 0, 0, 0, 0x7D, 0, 0,
                                    2, 0, 16, 0, 'd', 'a', 't', 'a', uint8_t(bytes), uint8_t(bytes >> 8),
                                    uint8_t(bytes >> 16), uint8_t(bytes >> 24)};
        std::fwrite(header, 1, sizeof header, f);
        for (uint32_t i = 0; i < samples; ++i) {
            const int16_t v = int16_t(8000 * std::sin(2 * M_PI * 440 * i / 16000.0));
            std::fwrite(&v, 2, 1, f);
        }
        std::fclose(f);
        std::atexit([] { std::remove(ToneWav().c_str()); });
        return p;
    }();
    return path;
}

void Play(benchmark::State& state, float speed, float volume)
{
    FilePlayer* player = FilePlayer::CreateFilePlayer(0, kFormatWav);
    player->StartPlayingFile(ToneWav().c_str(), true, 0, volume, 0);
    player->SetAudioPlaySpeed(speed);
    int16_t out[480];
    int32_t count = -1;
    while (count == -1 || count == 0) {  // the decoder's setup thread first
        count = -1;
        player->Get10msAudioFromFile(out, count, 48000, 0);
        if (count == -1)
            usleep(1000);
    }
    for (auto _ : state) {
        player->Get10msAudioFromFile(out, count, 48000, 0);
        benchmark::DoNotOptimize(out[0]);
    }
    FilePlayer::DestroyFilePlayer(player);
}

void BM_PlayerSpeed1(benchmark::State& state) { Play(state, 1.0f, 1.0f); }
void BM_PlayerVolume(benchmark::State& state) { Play(state, 1.0f, 0.5f); }
void BM_PlayerSpeedHalf(benchmark::State& state) { Play(state, 0.5f, 1.0f); }
void BM_PlayerSpeedDouble(benchmark::State& state) { Play(state, 2.0f, 1.0f); }

void BM_RecorderMixAmr(benchmark::State& state)
{
    const std::string path = "/tmp/wexo_bench_rec_" + std::to_string(getpid()) + ".amr";
    FileRecorder* r = FileRecorder::CreateFileRecorder(0, kFormatCompressed, true);
    CodecInst amr{};
    std::snprintf(amr.plname, sizeof amr.plname, "AMR");
    amr.pltype = 103;
    amr.plfreq = 8000;
    amr.pacsize = 160;
    amr.channels = 1;
    amr.rate = 12200;
    r->StartRecordingAudioFile(path.c_str(), amr, 0);
    AudioFrame a, b;
    for (AudioFrame* f : {&a, &b}) {
        f->sample_rate_hz_ = 8000;
        f->samples_per_channel_ = 80;
        for (int i = 0; i < 80; ++i)
            f->data_[i] = int16_t(4000 * std::sin(i * (f == &a ? 0.3 : 0.7)));
    }
    for (auto _ : state) {
        r->RecordAudioToFile(a, nullptr, 0, false);
        r->RecordAudioToFile(b, nullptr, 1, false);
    }
    r->StopRecording();
    FileRecorder::DestroyFileRecorder(r);
    std::remove(path.c_str());
}

} // namespace

// sox on the whole 60 s file; the time is given per 10 ms of output block.
void SoxTempo(benchmark::State& state, const char* speed)
{
    const std::string out = "/tmp/wexo_bench_sox_" + std::to_string(getpid()) + ".wav";
    const std::string command = "sox " + ToneWav() + " -r 48000 " + out + " tempo -s " + speed +
                                " rate 48000 2>/dev/null";
    const double blocks = 6000.0 / std::atof(speed);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("sox failed");
            break;
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count() / blocks);
    }
    std::remove(out.c_str());
}
void BM_SoxTempoHalf(benchmark::State& state) { SoxTempo(state, "0.5"); }
void BM_SoxTempoDouble(benchmark::State& state) { SoxTempo(state, "2.0"); }

BENCHMARK(BM_PlayerSpeed1);
BENCHMARK(BM_PlayerVolume);
BENCHMARK(BM_PlayerSpeedHalf);
BENCHMARK(BM_PlayerSpeedDouble);
BENCHMARK(BM_RecorderMixAmr);
BENCHMARK(BM_SoxTempoHalf)->UseManualTime()->Iterations(3);
BENCHMARK(BM_SoxTempoDouble)->UseManualTime()->Iterations(3);
