// Conference mixer pass: 1, 3 and 10 active participants plus 2 anonymous ones
// at 16 and 48 kHz. Counters: time per participant and the share of the 10 ms
// a pass covers (target well under 1).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "modules/audio_conference_mixer/interface/audio_conference_mixer.h"
#include "modules/interface/module_common_types.h"

namespace {

class Voice : public ruvedor::MixerParticipant {
public:
    Voice(int id, int rate) : id_(id), rate_(rate) {}
    int32_t GetAudioFrame(const int32_t, ruvedor::AudioFrame& f) override
    {
        const int n = f.sample_rate_hz_ / 100;
        f.id_ = id_;
        f.num_channels_ = 1;
        f.samples_per_channel_ = static_cast<uint16_t>(n);
        f.vad_activity_ = ruvedor::AudioFrame::kVadActive;
        f.speech_type_ = ruvedor::AudioFrame::kNormalSpeech;
        for (int i = 0; i < n; ++i)
            f.data_[i] = static_cast<int16_t>(3000 * std::sin(0.05 * (phase_ + i) * (id_ + 1)));
        phase_ += n;
        return 0;
    }
    int32_t NeededFrequency(const int32_t) override { return rate_; }

private:
    int id_, rate_;
    long phase_ = 0;
};

struct Sink : ruvedor::AudioMixerOutputReceiver {
    void NewMixedAudio(const int32_t, const ruvedor::AudioFrame& f, const ruvedor::AudioFrame**,
                       const uint32_t) override
    {
        benchmark::DoNotOptimize(f.data_[0]);
    }
};

void BM_MixerPass(benchmark::State& state)
{
    const int participants = static_cast<int>(state.range(0));
    const int rate = static_cast<int>(state.range(1));
    std::unique_ptr<ruvedor::AudioConferenceMixer> mixer(ruvedor::AudioConferenceMixer::Create(1));
    Sink sink;
    mixer->RegisterMixedStreamCallback(sink);
    std::vector<std::unique_ptr<Voice>> voices;
    for (int i = 0; i < participants + 2; ++i) {
        voices.push_back(std::make_unique<Voice>(i + 1, rate));
        mixer->SetMixabilityStatus(*voices.back(), true);
    }
    mixer->SetAnonymousMixabilityStatus(*voices[participants], true);
    mixer->SetAnonymousMixabilityStatus(*voices[participants + 1], true);
    for (auto _ : state)
        mixer->Process();
    for (auto& v : voices)
        mixer->SetMixabilityStatus(*v, false);
    state.counters["per_participant_us"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * (participants + 2),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["share_of_10ms"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 0.010,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MixerPass)->ArgsProduct({{1, 3, 10}, {16000, 48000}})->Unit(benchmark::kMicrosecond);

} // namespace
