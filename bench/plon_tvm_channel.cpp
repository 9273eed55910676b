// The channel's send path against the engine call it ends in: SendData of a
// 1200-byte video packet (layer filter, copies, NACK storage decision) beside
// BuildTVMheaderAndSend of the same packets on the same engine, whose pacer
// hands them to the same discarding sink. The MTU is raised to 1500 for both
// (the profile's default leaves 1208, too small for 1200 + 12). Between
// blocks the pacer is emptied on the caller's thread, off the clock: both legs
// only queue, as on the encoder threads. Paired legs in alternating blocks on
// one CPU; target: at most 1.1 times.
#include "bench/paired_legs.h"
#include "client/media/tvm_channel.h"

#include <benchmark/benchmark.h>

#include <array>
#include <vector>

namespace {

constexpr int kRounds = 101, kBlock = 2000, kPackets = 64;
constexpr int kPayload = 1200;

class NullHost : public tvmc::ChannelHost {
public:
    plon::MediaProfile *ChannelProfile() override { return &profile; }
    int SelfIndex() override { return 1; }
    bool SendPacket(const std::string &, const uint8_t *data, int length, uint8_t, void *) override
    {
        benchmark::DoNotOptimize(data);
        benchmark::DoNotOptimize(length);
        ++sent;
        return true;
    }
    void OnUploadNetworkUpdate(const uint8_t *, uint32_t) override {}
    void OnReceivedIntraFrameRequest(int, uint8_t) override {}
    void KelvraDataRecord(const int *, const int64_t *, int, bool) override {}

    plon::MediaProfile profile;
    uint64_t sent = 0;
};

// Seconds spent emptying the pacer, left out of both legs' times.
double untimed = 0;
double legClock() { return wexo::bench::steadySeconds() - untimed; }

void BM_SendDataPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    NullHost host;
    tvmc::TvmChannel channel(&host, "room-1", "room-1", nullptr);
    channel.InitTvmTvcp();
    plon::TvmTvcpImpl &engine = channel.Transport();
    engine.SetMtu(1500);
    // A pacing rate that lets one pass put out a whole block.
    engine.UpdateTargetRate(2000000000u, 0);
    const uint8_t levels[4] = {15, 15, 15, 0};
    channel.SetVideoSendLevels(levels, 3);
    channel.SetResend(0, 0, 0);

    // RTP-like video packets (payload type 96), a distinct sequence and timestamp each.
    std::vector<std::array<uint8_t, kPayload>> packets(kPackets);
    for (int i = 0; i < kPackets; ++i) {
        auto &p = packets[size_t(i)];
        p.fill(uint8_t(i));
        p[0] = 0x80, p[1] = 96;
        plon::AssignUWord16ToBuffer(p.data() + 2, uint16_t(i));
        plon::AssignUWord32ToBuffer(p.data() + 4, uint32_t(i) * 3000);
    }
    plon::PaceController &pacer = engine.tvmSender().Pacer();
    auto drain = [&] {
        const double t0 = wexo::bench::steadySeconds();
        while (pacer.QueuedPackets() > 0)
            pacer.ProcessPackets();
        untimed += wexo::bench::steadySeconds() - t0;
    };
    auto sendData = [&] {
        drain();
        int result = 0;
        for (int i = 0; i < kBlock; ++i)
            result |= channel.SendData(plon::kTvmVideo, 1, packets[size_t(i % kPackets)].data(), kPayload, 0, 0);
        return result == 0 && pacer.QueuedPackets() == size_t(kBlock);
    };
    auto engineOnly = [&] {
        drain();
        int result = 0;
        for (int i = 0; i < kBlock; ++i)
            result |= engine.BuildTVMheaderAndSend(1, 0, plon::kTvmVideo, 0, packets[size_t(i % kPackets)].data(),
                                                   kPayload, 0, true);
        return result == 0 && pacer.QueuedPackets() == size_t(kBlock);
    };
    wexo::bench::runPairedLegs(state, 8, kRounds, legClock, sendData, engineOnly, "leg failed", "send_data_ns",
                               "engine_send_ns", 1e9 / kBlock);
    drain();
    // Every packet queued reached the sink.
    if (host.sent != uint64_t(8 + kRounds) * 2 * kBlock)
        state.SkipWithError("packets lost before the sink");
}
BENCHMARK(BM_SendDataPaired)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
