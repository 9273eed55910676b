// The voice engine's capture path per 10 ms block: PrepareDemux (48 kHz
// microphone resampled to 16 kHz, audio processing off or on with AEC, NS
// and AGC), DemuxAndMix and EncodeAndSend into 1, 8 and 32 L16 senders; and
// the local conference pass with 4 of 8 members against the plain copy to
// 8 senders. The counter share_of_10ms is the block's cost as a share of
// its real-time budget.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "modules/audio_coding/main/interface/audio_coding_module.h"
#include "tests/voice_engine/main/source/recording_adm.h"
#include "voice_engine/main/interface/voe_audio_processing.h"
#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/interface/voe_network.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/channel_manager.h"
#include "voice_engine/main/source/transmit_mixer.h"
#include "voice_engine/main/source/voice_engine_impl.h"

namespace {

using namespace ruvedor;

struct NullTransport : Transport {
    int SendPacket(int, const void*, int len, uint32_t, uint32_t) override { return len; }
    int SendRTCPPacket(int, const void*, int len) override { return len; }
};

// An initialised engine with `senders` L16 16 kHz channels, `members` of
// them in the local conference.
class Engine {
public:
    Engine(int senders, int members, bool apm)
    {
        engine_ = VoiceEngine::Create();
        base_ = VoEBase::GetInterface(engine_);
        network_ = VoENetwork::GetInterface(engine_);
        ap_ = VoEAudioProcessing::GetInterface(engine_);
        base_->Init(&adm_);
        CodecInst codec;
        AudioCodingModule::Codec("L16", codec, 16000);
        for (int i = 0; i < senders; ++i) {
            const int ch = base_->CreateChannel();
            network_->RegisterExternalTransport(ch, transport_);
            channel(ch)->SetSendCodec(codec);
            base_->StartSend(ch);
            if (i < members)
                ap_->SetConfStatus(ch, true);
            ids_.push_back(ch);
        }
        if (apm) {
            ap_->SetEcStatus(true, kEcAec);
            ap_->SetNsStatus(true, kNsModerateSuppression);
            ap_->SetAgcStatus(true, kAgcAdaptiveDigital);
        } else {
            mixer().SetAudioProcessingModule(nullptr);
        }
        received_.sample_rate_hz_ = 16000;
        received_.samples_per_channel_ = 160;
        for (int i = 0; i < 160; ++i)
            received_.data_[i] = static_cast<int16_t>((i * 97) % 4000 - 2000);
        mic_.resize(480);
        for (size_t i = 0; i < mic_.size(); ++i)
            mic_[i] = static_cast<int16_t>((i * 131) % 6000 - 3000);
    }
    ~Engine()
    {
        base_->Terminate();
        ap_->Release();
        network_->Release();
        base_->Release();
        VoiceEngine::Delete(engine_);
    }
    voe::TransmitMixer& mixer() { return *static_cast<VoiceEngineImpl*>(engine_)->transmit_mixer(); }
    voe::Channel* channel(int id)
    {
        voe::ScopedChannel sc(static_cast<VoiceEngineImpl*>(engine_)->channel_manager(), id);
        return sc.ChannelPtr();
    }
    // What the playout side does for the members every 10 ms.
    void Receive()
    {
        for (int id : ids_) {
            received_.id_ = id;
            channel(id)->PushRecvAudioFrame(received_);
        }
    }
    void Prepare() { mixer().PrepareDemux(mic_.data(), 480, 1, 48000, 20, 0, 128); }

private:
    wexo::test::voe::RecordingAdm adm_;
    NullTransport transport_;
    VoiceEngine* engine_;
    VoEBase* base_;
    VoENetwork* network_;
    VoEAudioProcessing* ap_;
    std::vector<int> ids_;
    AudioFrame received_;
    std::vector<int16_t> mic_;
};

void ShareOf10ms(benchmark::State& state, std::chrono::steady_clock::duration spent)
{
    state.counters["share_of_10ms"] =
        benchmark::Counter(std::chrono::duration<double>(spent).count() / 0.010, benchmark::Counter::kAvgIterations);
}

void BM_CapturePath(benchmark::State& state)
{
    Engine e(static_cast<int>(state.range(0)), 0, state.range(1) != 0);
    std::chrono::steady_clock::duration spent{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        e.Prepare();
        e.mixer().DemuxAndMix();
        e.mixer().EncodeAndSend(-1, true, true);
        spent += std::chrono::steady_clock::now() - start;
    }
    ShareOf10ms(state, spent);
}
BENCHMARK(BM_CapturePath)->ArgNames({"senders", "apm"})->ArgsProduct({{1, 8, 32}, {0, 1}})->Unit(benchmark::kMicrosecond);

// DemuxAndMix alone over 8 senders: 4 conference members against none.
void BM_ConferencePass(benchmark::State& state)
{
    Engine e(8, static_cast<int>(state.range(0)), false);
    e.Prepare();
    for (int i = 0; i < 3; ++i)
        e.Receive();
    std::chrono::steady_clock::duration spent{};
    for (auto _ : state) {
        state.PauseTiming();
        e.Receive();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        e.mixer().DemuxAndMix();
        spent += std::chrono::steady_clock::now() - start;
    }
    ShareOf10ms(state, spent);
}
BENCHMARK(BM_ConferencePass)->ArgName("members")->Arg(0)->Arg(4)->Unit(benchmark::kMicrosecond);

} // namespace
