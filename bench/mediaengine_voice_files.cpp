// The voice engine's files.
//  - Call recording: one 10 ms block through the engine's capture and
//    playout callbacks with the engine call recorder writing a 16 kHz WAV,
//    against the same two callbacks without a recording and against writing
//    the same mixed WAV directly with a file recorder. Target: the recording
//    adds no more than writing the file directly does.
//  - Conversion: ConvertPCMToWAV of 10 s of 16 kHz PCM against sox doing
//    the same conversion (one process run each). Target: within a few
//    times sox.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "modules/utility/interface/file_recorder.h"
#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/interface/voe_file.h"
#include "voice_engine/main/source/file_helpers.h"
#include "voice_engine/main/source/voice_engine_impl.h"

namespace {

using namespace ruvedor;

std::string TempPath(const char* name)
{
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/wexo-bench-" + std::to_string(getpid()) + "-" + name;
}

std::vector<int16_t> Tone(int samples, double hz)
{
    std::vector<int16_t> v(size_t(samples), 0);
    for (int i = 0; i < samples; ++i)
        v[size_t(i)] = int16_t(6000 * std::sin(2 * M_PI * hz * i / 16000));
    return v;
}

// Capture and playout callbacks of an engine without channels, with
// (range 1) or without (range 0) the engine call recording.
void CallRecordingBlock(benchmark::State& state)
{
    const bool record = state.range(0) != 0;
    VoiceEngine* engine = VoiceEngine::Create();
    VoEBase* base = VoEBase::GetInterface(engine);
    VoEFile* file = VoEFile::GetInterface(engine);
    base->Init();
    AudioTransport& transport = *static_cast<VoiceEngineImpl*>(engine);
    const std::string path = TempPath("call.wav");
    CodecInst l16 = voe::L16Codec(94, 160, 256000);
    if (record && file->StartRecordingCall(-1, path.c_str(), &l16) != 0)
        state.SkipWithError("StartRecordingCall failed");
    const std::vector<int16_t> mic = Tone(160, 700);
    std::vector<int16_t> block(160);
    for (auto _ : state) {
        uint32_t level = 0, written = 0;
        transport.RecordedDataIsAvailable(mic.data(), 160, 2, 1, 16000, 0, 0, 0, level);
        transport.NeedMorePlayData(160, 2, 1, 16000, block.data(), written);
        benchmark::DoNotOptimize(block.data());
    }
    if (record)
        file->StopRecordingCall(-1);
    file->Release();
    base->Terminate();
    base->Release();
    VoiceEngine::Delete(engine);
    std::remove(path.c_str());
}
BENCHMARK(CallRecordingBlock)->Arg(0)->Arg(1);

// The same two sides handed straight to a mixing WAV recorder.
void DirectWavBlock(benchmark::State& state)
{
    const std::string path = TempPath("direct.wav");
    FileRecorder* recorder = FileRecorder::CreateFileRecorder(1, kFormatWav, true);
    const CodecInst l16 = voe::L16Codec(94, 160, 256000);
    if (recorder->StartRecordingAudioFile(path.c_str(), l16, 0) != 0)
        state.SkipWithError("StartRecordingAudioFile failed");
    AudioFrame mic, far;
    for (AudioFrame* f : {&mic, &far}) {
        f->sample_rate_hz_ = 16000;
        f->samples_per_channel_ = 160;
        f->num_channels_ = 1;
    }
    const std::vector<int16_t> a = Tone(160, 700), b = Tone(160, 1500);
    std::copy(a.begin(), a.end(), mic.data_);
    std::copy(b.begin(), b.end(), far.data_);
    for (auto _ : state) {
        recorder->RecordAudioToFile(mic, nullptr, 0, true);
        recorder->RecordAudioToFile(far, nullptr, 1, true);
    }
    recorder->StopRecording();
    FileRecorder::DestroyFileRecorder(recorder);
    std::remove(path.c_str());
}
BENCHMARK(DirectWavBlock);

// 10 s of 16 kHz PCM to WAV: our conversion (range 0) or sox (range 1).
void PcmToWav(benchmark::State& state)
{
    const std::string in = TempPath("in.pcm"), out = TempPath("out.wav");
    const std::vector<int16_t> pcm = Tone(160000, 700);
    if (FILE* f = std::fopen(in.c_str(), "wb")) {
        std::fwrite(pcm.data(), 2, pcm.size(), f);
        std::fclose(f);
    }
    VoiceEngine* engine = VoiceEngine::Create();
    VoEFile* file = VoEFile::GetInterface(engine);
    const std::string sox = "sox -t raw -r 16000 -e signed -b 16 -c 1 " + in + " " + out;
    for (auto _ : state) {
        const int r = state.range(0) == 0 ? file->ConvertPCMToWAV(in.c_str(), out.c_str()) : std::system(sox.c_str());
        if (r != 0)
            state.SkipWithError("conversion failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pcm.size()) * 2);
    file->Release();
    VoiceEngine::Delete(engine);
    std::remove(in.c_str());
    std::remove(out.c_str());
}
BENCHMARK(PcmToWav)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
