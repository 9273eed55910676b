// The channel manager's fan-out in peer-to-peer mode: one SendData of a
// 1200-byte video packet to eight peers' channels (the table's read lock and
// walk) against eight direct SendData calls on the same channels. Between
// blocks the pacers are emptied off the clock: both legs only queue, as on
// the encoder threads. Paired legs in alternating blocks on one CPU; target:
// at most 1.1 times.
#include "bench/paired_legs.h"
#include "client/media/channel_manager.h"

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

namespace {

constexpr int kRounds = 101, kBlock = 250, kPeers = 8, kPayload = 1200;

struct NullClient : tvmc::ChannelPacketSink {
    int SendPacket(const std::string &, const uint8_t *data, int length, uint8_t, void *) override
    {
        benchmark::DoNotOptimize(data);
        ++sent;
        return length;
    }
    void OnShareData(const uint8_t *, int) override {}
    uint64_t sent = 0;
};

double untimed = 0;
double legClock() { return wexo::bench::steadySeconds() - untimed; }

void BM_PeerFanOutPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    plon::MediaProfile profile;
    NullClient sink;
    tvmc::ChannelManager manager(nullptr);
    manager.SetPacketSink(&sink);
    manager.SetMediaProfile(&profile);
    manager.SetPeerToPeer(true);
    manager.SetSelfIdx(1);
    std::vector<tvmc::ChannelPtr> channels;
    const uint8_t levels[4] = {15, 15, 15, 0};
    for (int i = 0; i < kPeers; ++i) {
        tvmc::ChannelPtr c = manager.AddChannel("room", "peer-" + std::to_string(i));
        c->Transport().SetMtu(1500);
        c->Transport().UpdateTargetRate(2000000000u, 0);
        c->SetVideoSendLevels(levels, 3);
        channels.push_back(c);
    }
    std::array<uint8_t, kPayload> packet{};
    packet[0] = 0x80, packet[1] = 96;
    auto drain = [&] {
        const double t0 = wexo::bench::steadySeconds();
        for (auto &c : channels) {
            plon::PaceController &pacer = c->Transport().tvmSender().Pacer();
            while (pacer.QueuedPackets() > 0)
                pacer.ProcessPackets();
        }
        untimed += wexo::bench::steadySeconds() - t0;
    };
    auto queued = [&] {
        size_t n = 0;
        for (auto &c : channels)
            n += c->Transport().tvmSender().Pacer().QueuedPackets();
        return n;
    };
    auto viaManager = [&] {
        drain();
        for (int i = 0; i < kBlock; ++i)
            manager.SendData(plon::kTvmVideo, 1, packet.data(), kPayload, 0, 0);
        return queued() == size_t(kBlock) * kPeers;
    };
    auto direct = [&] {
        drain();
        for (int i = 0; i < kBlock; ++i)
            for (auto &c : channels)
                c->SendData(plon::kTvmVideo, 1, packet.data(), kPayload, 0, 0);
        return queued() == size_t(kBlock) * kPeers;
    };
    wexo::bench::runPairedLegs(state, 8, kRounds, legClock, viaManager, direct, "leg failed", "manager_ns",
                               "direct_ns", 1e9 / kBlock);
    drain();
    manager.Clear();
}
BENCHMARK(BM_PeerFanOutPaired)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
