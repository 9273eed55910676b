// The actors' costs beside what they wrap. SendData: the local actor framing
// a 1200-byte video packet for the server channel through the channel
// manager against the manager's SendData alone (target: at most 1.15 times).
// GetNetWorkStatus over 32 remote actors with video against the 32 session
// report reads it makes, on the engine double with its log off (target: at
// most 1.5 times). Between blocks the pacer is emptied off the clock. Paired
// legs in alternating blocks on one CPU.
#include "bench/paired_legs.h"
#include "client/media/actor.h"
#include "client/media/actor_list.h"
#include "client/media/channel_manager.h"
#include "tests/support/mme_double/mme_double.h"

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

namespace {

constexpr int kRounds = 101, kBlock = 250, kPayload = 1200, kRemotes = 32;

struct NullClient : tvmc::ChannelPacketSink {
    int SendPacket(const std::string &, const uint8_t *data, int length, uint8_t, void *) override
    {
        benchmark::DoNotOptimize(data);
        return length;
    }
    void OnShareData(const uint8_t *, int) override {}
};

double untimed = 0;
double legClock() { return wexo::bench::steadySeconds() - untimed; }

void BM_LocalActorSendPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    plon::MediaProfile profile;
    NullClient sink;
    tvmc::ChannelManager manager(nullptr);
    manager.SetPacketSink(&sink);
    manager.SetMediaProfile(&profile);
    manager.SetSelfIdx(1);
    tvmc::ChannelPtr channel = manager.AddChannel("room", "me");
    channel->Transport().SetMtu(1500);
    channel->Transport().UpdateTargetRate(2000000000u, 0);
    const uint8_t levels[4] = {15, 15, 15, 0};
    channel->SetVideoSendLevels(levels, 3);
    auto actor = fenra::_SharedPtr<tvmc::LocalActor>::adopt(new tvmc::LocalActor("me"));
    actor->SetMediaProfile(&profile);
    actor->SetMediaDataCallback(&manager);
    actor->update("room", 1, false, false);
    actor->OnFecChanged(false, 40, 0);
    std::array<uint8_t, kPayload> packet{};
    packet[0] = 0x80, packet[1] = 96;
    plon::PaceController &pacer = channel->Transport().tvmSender().Pacer();
    auto drain = [&] {
        const double t0 = wexo::bench::steadySeconds();
        while (pacer.QueuedPackets() > 0)
            pacer.ProcessPackets();
        untimed += wexo::bench::steadySeconds() - t0;
    };
    auto viaActor = [&] {
        drain();
        for (int i = 0; i < kBlock; ++i)
            actor->SendData(plon::kTvmVideo, packet.data(), kPayload, 0);
        return pacer.QueuedPackets() == size_t(kBlock);
    };
    auto direct = [&] {
        drain();
        for (int i = 0; i < kBlock; ++i)
            manager.SendData(plon::kTvmVideo, 1, packet.data(), kPayload, 0, 3);
        return pacer.QueuedPackets() == size_t(kBlock);
    };
    wexo::bench::runPairedLegs(state, 8, kRounds, legClock, viaActor, direct, "leg failed", "actor_ns", "manager_ns",
                               1e9 / kBlock);
    drain();
    actor->Clear();
    channel = tvmc::ChannelPtr();
    manager.Clear();
}
BENCHMARK(BM_LocalActorSendPaired)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_NetworkStatusPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    wexo::test::MmeDouble &dbl = wexo::test::MmeDouble::instance();
    dbl.reset();
    dbl.install();
    dbl.setLogging(false);
    {
        plon::MediaProfile profile;
        tvmc::StreamManager streams;
        streams.init(&profile, nullptr, nullptr, nullptr, nullptr, nullptr);
        tvmc::ActorList list;
        std::vector<uint32_t> videos;
        for (int i = 0; i < kRemotes; ++i) {
            tvmc::RemoteActorPtr r = list.AddActor("r" + std::to_string(100 + i));
            r->SetStreamManager(&streams);
            r->SetMediaProfile(&profile);
            r->update("room", 2 + i, false, true);
            r->Subscribe(2, 0, 5, false);
            r->SetNetworkStatus(2 + i % 4, 0, 0);
            videos.push_back(r->VideoStream());
        }
        int seen = 0;
        auto count = [](void *cookie, const char *, int) { ++*static_cast<int *>(cookie); };
        auto visit = [&] {
            for (int i = 0; i < kBlock / 10; ++i)
                list.GetNetWorkStatus(&seen, count);
            return videos.front() != 0;
        };
        auto reads = [&] {
            for (int i = 0; i < kBlock / 10; ++i)
                for (uint32_t v : videos) {
                    ST_MVD_SESSION_REPORT r{};
                    benchmark::DoNotOptimize(streams.VideoGetSesstionStats(v, &r));
                    benchmark::DoNotOptimize(r.fRecvMos);
                }
            return true;
        };
        wexo::bench::runPairedLegs(state, 8, kRounds, legClock, visit, reads, "leg failed", "visitor_ns", "reads_ns",
                                   1e9 / (kBlock / 10));
        list.Clear();
        streams.fin();
        tvmc::StreamManager::term();
    }
    dbl.setLogging(true);
    dbl.uninstall();
}
BENCHMARK(BM_NetworkStatusPaired)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
