// The voice engine's playout path per 10 ms block: NeedMorePlayData for a
// 48 kHz mono device with 1, 3 and 10 playing PCMU channels, each fed a
// 20 ms packet every second block, audio processing off or on (the far-end
// analysis of the echo canceller). The counter share_of_10ms is the block's
// cost as a share of its real-time budget.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "modules/audio_device/main/interface/audio_device_defines.h"
#include "tests/voice_engine/main/source/recording_adm.h"
#include "voice_engine/main/interface/voe_audio_processing.h"
#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/interface/voe_network.h"
#include "voice_engine/main/source/output_mixer.h"
#include "voice_engine/main/source/voice_engine_impl.h"

namespace {

using namespace ruvedor;

// Claims every packet as sent by returning its length, while nothing leaves the process.
struct NullTransport : Transport {
    int SendPacket(int, const void*, int len, uint32_t, uint32_t) override { return len; }
    int SendRTCPPacket(int, const void*, int len) override { return len; }
};

// Encodes one sample as G.711 mu-law: sign, 3-bit exponent and 4-bit mantissa, all inverted. For
// 1000 the biased value is 1132, whose top bit is bit 10, so the exponent is 3, the mantissa is
// (1132 >> 6) & 15 = 1 and the byte is ~0x31 = 0xCE.
uint8_t Ulaw(int16_t pcm)
{
    const int sign = pcm < 0 ? 0x80 : 0;
    int x = pcm < 0 ? -pcm : pcm;
    // Clipping at 32635 keeps the biased value within 15 bits (32635 + 132 = 32767), and the bias
    // sets bit 7 or a higher one, so the search below finds a bit by exponent 0.
    x = (x > 32635 ? 32635 : x) + 0x84;
    int exponent = 7;
    for (int mask = 0x4000; !(x & mask) && exponent > 0; mask >>= 1)
        --exponent;
    return static_cast<uint8_t>(~(sign | (exponent << 4) | ((x >> (exponent + 3)) & 0x0F)));
}

class Engine {
public:
    Engine(int playing, bool apm)
    {
        engine_ = VoiceEngine::Create();
        base_ = VoEBase::GetInterface(engine_);
        network_ = VoENetwork::GetInterface(engine_);
        ap_ = VoEAudioProcessing::GetInterface(engine_);
        base_->Init(&adm_);
        for (int i = 0; i < playing; ++i) {
            const int ch = base_->CreateChannel();
            network_->RegisterExternalTransport(ch, transport_);
            base_->StartReceive(ch);
            base_->StartPlayout(ch);
            ids_.push_back(ch);
        }
        if (apm)
            ap_->SetEcStatus(true, kEcAec);
        else
            static_cast<VoiceEngineImpl*>(engine_)->output_mixer()->SetAudioProcessingModule(nullptr);
    }
    // The engine is shut down and each interface released before the engine is deleted; adm_ and
    // transport_, which it was given by address or reference, are members and so outlive this
    // body.
    ~Engine()
    {
        base_->Terminate();
        ap_->Release();
        network_->Release();
        base_->Release();
        VoiceEngine::Delete(engine_);
    }
    // One 20 ms PCMU packet of a tone to every channel.
    void Feed()
    {
        uint8_t packet[12 + 160];
        for (size_t k = 0; k < ids_.size(); ++k) {
            packet[0] = 0x80;
            packet[1] = 0;
            packet[2] = static_cast<uint8_t>(seq_ >> 8);
            packet[3] = static_cast<uint8_t>(seq_);
            for (int b = 0; b < 4; ++b) {
                packet[4 + b] = static_cast<uint8_t>(ts_ >> (24 - 8 * b));
                packet[8 + b] = static_cast<uint8_t>((0x1000 + k) >> (24 - 8 * b));
            }
            // The phase runs on from ts_, so the tone is continuous across packets. At 8 kHz, 0.3
            // radians per sample is about 382 Hz, and channel k plays k + 1 times that.
            for (int i = 0; i < 160; ++i)
                packet[12 + i] = Ulaw(static_cast<int16_t>(4000 * std::sin(0.3 * (ts_ + i) * (k + 1))));
            network_->ReceivedRTPPacket(ids_[k], packet, sizeof packet);
        }
        // Advanced once per round, not per channel: all channels share one sequence number and
        // timestamp, and 160 samples are 20 ms at 8 kHz.
        ++seq_;
        ts_ += 160;
    }
    AudioTransport& transport() { return *static_cast<VoiceEngineImpl*>(engine_); }

private:
    wexo::test::voe::RecordingAdm adm_;
    NullTransport transport_;
    VoiceEngine* engine_;
    VoEBase* base_;
    VoENetwork* network_;
    VoEAudioProcessing* ap_;
    std::vector<int> ids_;
    uint16_t seq_ = 1;
    uint32_t ts_ = 0;
};

void BM_PlayoutPath(benchmark::State& state)
{
    Engine e(static_cast<int>(state.range(0)), state.range(1) != 0);
    std::vector<int16_t> block(480);
    uint32_t written = 0;
    for (int i = 0; i < 4; ++i)
        e.Feed();
    std::chrono::steady_clock::duration spent{};
    int64_t n = 0;
    for (auto _ : state) {
        // Blocks 0, 2, 4 and so on are preceded by a 20 ms packet, which matches the two 10 ms
        // blocks played per packet, so the four packets queued up front stay as a reserve.
        if (n++ % 2 == 0) {
            state.PauseTiming();
            e.Feed();
            state.ResumeTiming();
        }
        const auto start = std::chrono::steady_clock::now();
        e.transport().NeedMorePlayData(480, 2, 1, 48000, block.data(), written);
        spent += std::chrono::steady_clock::now() - start;
    }
    // kAvgIterations divides the total by the block count: 1000 blocks taking 0.1 s give 0.1 /
    // 0.010 / 1000 = 0.01, or 1 % of real time.
    state.counters["share_of_10ms"] =
        benchmark::Counter(std::chrono::duration<double>(spent).count() / 0.010, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PlayoutPath)->ArgNames({"playing", "apm"})->ArgsProduct({{1, 3, 10}, {0, 1}})->Unit(benchmark::kMicrosecond);

} // namespace
