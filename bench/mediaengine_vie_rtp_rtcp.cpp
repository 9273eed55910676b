// The RTP/RTCP sub-interface's cost over the channel it forwards to: the
// received RTCP statistics through ViERTP_RTCP (one scoped lookup, the
// conversions and two filtered traces) against the channel's own call
// (target within 1.3x). Compare on one core with
// --benchmark_enable_random_interleaving and repetitions.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "tests/video_engine/vie_receive_stream.h"
#include "video_engine/include/vie_base.h"
#include "video_engine/include/vie_rtp_rtcp.h"
#include "video_engine/video_engine_impl.h"
#include "video_engine/vie_channel.h"
#include "video_engine/vie_channel_manager.h"

namespace {

using namespace ruvedor;

// An engine with one channel that has received a few packets, RTCP off so
// that every query computes its figures.
struct Receiving {
    VideoEngine* engine = VideoEngine::Create();
    ViEBase* base = ViEBase::GetInterface(engine);
    ViERTP_RTCP* rtp = ViERTP_RTCP::GetInterface(engine);
    wexo::test::vie::NullTransport transport;
    int channel = -1;

    Receiving()
    {
        base->Init();
        base->CreateChannel(channel);
        ViEChannel& c = Channel();
        wexo::test::vie::ReceiveH264(c, transport);
        rtp->SetRTCPStatus(channel, kViERtcpNone);
        for (uint16_t seq = 1; seq <= 20; ++seq) {
            const auto packet = wexo::test::vie::H264Packet(seq, seq * 3000u, 1200);
            c.ReceivedRTPPacket(packet.data(), static_cast<int>(packet.size()));
        }
    }
    ~Receiving()
    {
        Channel().StopReceive();
        Channel().DeregisterSendTransport();
        base->DeleteChannel(channel);
        rtp->Release();
        base->Release();
        VideoEngine::Delete(engine);
    }
    ViEChannel& Channel()
    {
        ViEChannelManagerScoped cs(*static_cast<VideoEngineImpl*>(engine)->shared_data()->channel_manager());
        return *cs.Channel(channel);
    }
};

void BM_ReceivedRtcpStatisticsThroughInterface(benchmark::State& state)
{
    Receiving r;
    unsigned short fraction = 0;
    unsigned int cumulative = 0, percent = 0, extended = 0, jitter = 0;
    int rtt = 0;
    for (auto _ : state) {
        const int result =
            r.rtp->GetReceivedRTCPStatistics(r.channel, fraction, cumulative, percent, extended, jitter, rtt);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(jitter);
    }
    if (r.rtp->GetReceivedRTCPStatistics(r.channel, fraction, cumulative, percent, extended, jitter, rtt) != 0)
        state.SkipWithError("no statistics");
}
BENCHMARK(BM_ReceivedRtcpStatisticsThroughInterface);

void BM_ReceivedRtcpStatisticsOnTheChannel(benchmark::State& state)
{
    Receiving r;
    ViEChannel& channel = r.Channel();
    uint16_t fraction = 0;
    uint32_t cumulative = 0, percent = 0, extended = 0, jitter = 0;
    int32_t rtt = 0;
    for (auto _ : state) {
        const int result = channel.GetReceivedRtcpStatistics(fraction, cumulative, percent, extended, jitter, rtt);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(jitter);
    }
    if (channel.GetReceivedRtcpStatistics(fraction, cumulative, percent, extended, jitter, rtt) != 0)
        state.SkipWithError("no statistics");
}
BENCHMARK(BM_ReceivedRtcpStatisticsOnTheChannel);

} // namespace
