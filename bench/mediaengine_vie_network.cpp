// The network sub-interface's packet entry against the channel's own: a
// 1200-byte RTP packet through ViENetwork::ReceivedRTPPacket (the engine
// check, one scoped channel lookup, the stream trace's filter test) and
// through the same channel's ReceivedRTPPacket (target within 1.1x). Compare
// on one core with --benchmark_enable_random_interleaving and repetitions.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "modules/interface/common_types.h"
#include "video_engine/include/vie_base.h"
#include "video_engine/include/vie_codec.h"
#include "video_engine/include/vie_network.h"
#include "video_engine/video_engine_impl.h"
#include "video_engine/vie_channel.h"
#include "video_engine/vie_channel_manager.h"
#include "bench/vie_rtp_packets.h"

namespace {

using namespace ruvedor;

using vie_bench::kPacket;
using vie_bench::NullTransport;
using vie_bench::Packets;

// An engine with one receiving channel on an external transport.
struct EngineSide {
    EngineSide()
    {
        base->Init();
        base->CreateChannel(channel);
        VideoCodec codec{};
        codec.codecType = kVideoCodecI420;
        std::strcpy(codec.payloadName, "I420");
        codec.payloadType = 99;
        codec.width = 1280;
        codec.height = 720;
        codec.startBitrateKbps = 300;
        codec.minBitrateKbps = 30;
        codec.maxBitrateKbps = 1000;
        codec.maxFramerate = 30;
        ok = codecs->SetReceiveCodec(channel, codec) == 0;
        network->RegisterSendTransport(channel, transport);
        base->StartReceive(channel);
    }
    ~EngineSide()
    {
        base->StopReceive(channel, false);
        network->DeregisterSendTransport(channel);
        base->DeleteChannel(channel);
        network->Release();
        codecs->Release();
        base->Release();
        VideoEngine::Delete(engine);
    }
    // The channel itself; nothing deletes it while the benchmark runs.
    ViEChannel* Channel()
    {
        ViEChannelManagerScoped cs(*static_cast<VideoEngineImpl*>(engine)->shared_data()->channel_manager());
        return cs.Channel(channel);
    }
    VideoEngine* engine = VideoEngine::Create();
    ViEBase* base = ViEBase::GetInterface(engine);
    ViECodec* codecs = ViECodec::GetInterface(engine);
    ViENetwork* network = ViENetwork::GetInterface(engine);
    NullTransport transport;
    int channel = -1;
    bool ok = false;
};

void BM_NetworkReceivedRtp(benchmark::State& state)
{
    EngineSide side;
    Packets packets;
    if (!side.ok)
        state.SkipWithError("no receive codec");
    for (auto _ : state)
        benchmark::DoNotOptimize(side.network->ReceivedRTPPacket(side.channel, packets.next(), kPacket));
}
BENCHMARK(BM_NetworkReceivedRtp);

void BM_ChannelOwnReceivedRtp(benchmark::State& state)
{
    EngineSide side;
    if (!side.ok)
        state.SkipWithError("no receive codec");
    ViEChannel* channel = side.Channel();
    Packets packets;
    for (auto _ : state)
        benchmark::DoNotOptimize(channel->ReceivedRTPPacket(packets.next(), kPacket));
}
BENCHMARK(BM_ChannelOwnReceivedRtp);

} // namespace
