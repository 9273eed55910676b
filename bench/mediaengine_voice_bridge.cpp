// Channel bridging and the G.729 pass-through's RED payloads.
//  - Play thread: one tick's work (both directions of every pair: decode
//    10 ms, encode and send it on the other channel) with 1 and 16 pairs of
//    PCMU channels wired back to back, per pair, as a share of the 10 ms of
//    real time a tick stands for. Target: well under 1 % per pair, so 16
//    pairs take a small part of one core.
//  - RED: building and reading one payload of two 60-byte G.729 blocks
//    against copying its bytes. Target: within a few times memcpy.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/interface/voe_network.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/g729_red.h"
#include "voice_engine/main/source/play_thread.h"
#include "voice_engine/main/source/voice_engine_impl.h"

namespace {

using namespace ruvedor;

// Hands each packet to the other channel of the pair.
class BackToBack : public Transport {
public:
    int SendPacket(int, const void* data, int len, uint32_t, uint32_t) override
    {
        if (peer)
            peer->ReceivedRTPPacket(static_cast<const int8_t*>(data), len);
        return len;
    }
    int SendRTCPPacket(int, const void*, int len) override { return len; }
    voe::Channel* peer = nullptr;
};

void PlayThreadTick(benchmark::State& state)
{
    const int pairs = static_cast<int>(state.range(0));
    VoiceEngine* engine = VoiceEngine::Create();
    VoEBase* base = VoEBase::GetInterface(engine);
    VoENetwork* net = VoENetwork::GetInterface(engine);
    base->Init();
    voe::ChannelManager& cm = static_cast<VoiceEngineImpl*>(engine)->channel_manager();
    std::vector<std::unique_ptr<BackToBack>> wires;
    std::vector<std::unique_ptr<voe::ScopedChannel>> scopes;
    PlayThreadImpl thread(0, 0, &cm, false);
    for (int p = 0; p < pairs; ++p) {
        voe::Channel* ch[2];
        for (int k = 0; k < 2; ++k) {
            const int id = base->CreateChannel();
            wires.push_back(std::make_unique<BackToBack>());
            net->RegisterExternalTransport(id, *wires.back());
            scopes.push_back(std::make_unique<voe::ScopedChannel>(cm, id));
            ch[k] = scopes.back()->ChannelPtr();
            ch[k]->StartSend();
            ch[k]->StartPlayout();
        }
        wires[wires.size() - 2]->peer = ch[1];
        wires[wires.size() - 1]->peer = ch[0];
        thread.ConnectChannel(ch[0], ch[1]);
    }
    for (int i = 0; i < 50; ++i)
        thread.ServePairs();
    for (auto _ : state)
        thread.ServePairs();
    // Seconds per tick per pair over the 10 ms a tick stands for.
    state.counters["realtime_share_per_pair"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * pairs * 0.010,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    for (auto& w : wires)
        w->peer = nullptr;
    for (auto& s : scopes)
        s->ChannelPtr()->StopSend();
    for (int p = 0; p < pairs; ++p)
        thread.DisconnectChannel(scopes[size_t(2 * p)]->ChannelPtr(), nullptr);
    scopes.clear();
    net->Release();
    base->Release();
    VoiceEngine::Delete(engine);
}
BENCHMARK(PlayThreadTick)->Arg(1)->Arg(16)->Unit(benchmark::kMicrosecond);

void RedBuild(benchmark::State& state)
{
    uint8_t red[60], primary[60], out[125];
    std::memset(red, 0x11, sizeof red);
    std::memset(primary, 0x22, sizeof primary);
    for (auto _ : state) {
        // Inputs that may have changed, an output that is read.
        benchmark::DoNotOptimize(red);
        benchmark::DoNotOptimize(primary);
        benchmark::DoNotOptimize(voe::BuildG729Red(out, 480, red, 60, primary, 60));
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(RedBuild);

void RedParse(benchmark::State& state)
{
    uint8_t red[60], primary[60], packet[125];
    std::memset(red, 0x11, sizeof red);
    std::memset(primary, 0x22, sizeof primary);
    voe::BuildG729Red(packet, 480, red, 60, primary, 60);
    for (auto _ : state) {
        benchmark::DoNotOptimize(packet);
        voe::RedBlocks b;
        benchmark::DoNotOptimize(voe::ParseG729Red(packet, 125, b));
        benchmark::DoNotOptimize(b);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(RedParse);

void RedMemcpy(benchmark::State& state)
{
    uint8_t in[125], out[125];
    std::memset(in, 0x33, sizeof in);
    for (auto _ : state) {
        benchmark::DoNotOptimize(in);
        std::memcpy(out, in, sizeof in);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(RedMemcpy);

} // namespace
