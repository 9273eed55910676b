// The media client's per-packet paths beside what they wrap, on the engine
// double with its log off. Receiving: Tvm_OnReceived of a 1200-byte video
// packet (the receiver stage, the parser, the channel, the remote actor) to
// the double's Mvd_TptRecvData against the channel's IncomingPacket plus that
// call (target: at most 1.25 times). Sending: the engine's _send_video of a
// 1200-byte packet through the local actor, the channels, the pacer and
// SendPacket to the room's send function against BuildTVMheaderAndSend of
// the same payload through the same pacer (target: at most 1.2 times). The
// client's pacer is run by the bench. Paired legs in alternating blocks on
// one CPU.
#include "bench/paired_legs.h"
#include "client/media/tvm_api.h"
#include "client/media/tvm_client.h"
#include "tests/support/mme_double/mme_double.h"
#include "utils/plon/transport/tvm_header.h"

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <vector>

namespace {

constexpr int kRounds = 101, kBlock = 250, kPayload = 1200;

std::atomic<int> g_sent{0};

int roomSend(void *, const char *, const void *data, int length, unsigned char, void *)
{
    benchmark::DoNotOptimize(data);
    g_sent.fetch_add(1, std::memory_order_relaxed);
    return length;
}

double untimed = 0;
double legClock() { return wexo::bench::steadySeconds() - untimed; }

struct Double {
    Double()
    {
        wexo::test::MmeDouble &d = wexo::test::MmeDouble::instance();
        d.reset();
        d.install();
        d.setLogging(false);
    }
    ~Double()
    {
        tvmc::StreamManager::term();
        wexo::test::MmeDouble::instance().uninstall();
    }
};

void BM_OnReceivedVideoPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    Double dbl;
    {
        tvm_t h = Tvm_Client2("me", nullptr, roomSend, nullptr);
        auto &c = *static_cast<tvmc::tvm_client_impl *>(h);
        c.OnSenderChanged("room", "me", 1, true, 1, nullptr);
        c.OnSenderChanged("room", "bob", 2, true, 1, nullptr);
        const unsigned char request[4] = {0x0F, 0, 0, 0};
        c.SubscribeVideo("bob", request, "me");
        tvmc::ActorPtr bob = c.Actors().GetActor("bob");
        tvmc::ChannelPtr channel = bob->Channel();
        const uint32_t stream = bob->VideoStream();
        std::array<uint8_t, plon::kTvmHeaderLength + kPayload> packet{};
        uint16_t seq = 0;
        const auto next = [&] {
            plon::BuildTVMHeader(packet.data(), 2, 0, plon::kTvmVideo, 0, seq++, 0);
            packet[plon::kTvmHeaderLength] = 0x80;
            packet[plon::kTvmHeaderLength + 1] = 96;
        };
        const tvmc::MmeApi &e = tvmc::mmeApi();
        const int before = wexo::test::MmeDouble::instance().count("Mvd_TptRecvData");
        auto viaClient = [&] {
            for (int i = 0; i < kBlock; ++i) {
                next();
                Tvm_OnReceived(h, "srv", packet.data(), static_cast<int>(packet.size()));
            }
            return stream != 0;
        };
        auto direct = [&] {
            for (int i = 0; i < kBlock; ++i) {
                next();
                plon::TVMHeader header{};
                plon::TVMHeaderParser(packet.data(), packet.size()).ParseTVM(header);
                if (channel->IncomingPacket(header, packet.data(), packet.size()) == 0)
                    e.Mvd_TptRecvData(stream, reinterpret_cast<const char *>(packet.data() + plon::kTvmHeaderLength),
                                      kPayload);
            }
            return stream != 0;
        };
        wexo::bench::runPairedLegs(state, 8, kRounds, legClock, viaClient, direct, "leg failed", "client_ns",
                                   "channel_ns", 1e9 / kBlock);
        if (wexo::test::MmeDouble::instance().count("Mvd_TptRecvData") == before)
            state.SkipWithError("no packet reached the double");
        bob = tvmc::ActorPtr();
        channel = tvmc::ChannelPtr();
        Tvm_Release(h);
        Tvm_Delete(h);
    }
}
BENCHMARK(BM_OnReceivedVideoPaired)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SendVideoPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    Double dbl;
    {
        // The pacer is run here, not by a pacing thread.
        tvmc::tvm_client_impl c("me", nullptr, roomSend, nullptr, nullptr, nullptr);
        c.OnSenderChanged("room", "me", 1, true, 1, nullptr);
        tvmc::ChannelPtr channel = c.Local().Channel();
        channel->Transport().SetMtu(1500);
        channel->Transport().UpdateTargetRate(2000000000u, 0);
        const uint8_t levels[4] = {15, 0, 0, 0};
        channel->SetVideoSendLevels(levels, 0);
        plon::PaceController &pacer = channel->Transport().tvmSender().Pacer();
        std::array<uint8_t, kPayload> rtp{};
        rtp[0] = 0x80, rtp[1] = 96;
        auto drain = [&] {
            while (pacer.QueuedPackets() > 0)
                pacer.ProcessPackets();
        };
        auto viaClient = [&] {
            const int sent = g_sent.load();
            for (int i = 0; i < kBlock; ++i)
                tvmc::tvm_client_impl::_send_video(100, &c, rtp.data(), kPayload, 1, 0);
            drain();
            return g_sent.load() - sent == kBlock;
        };
        auto direct = [&] {
            const int sent = g_sent.load();
            for (int i = 0; i < kBlock; ++i)
                channel->Transport().BuildTVMheaderAndSend(1, 0, plon::kTvmVideo, 0, rtp.data(), kPayload, 0, true);
            drain();
            return g_sent.load() - sent == kBlock;
        };
        wexo::bench::runPairedLegs(state, 8, kRounds, legClock, viaClient, direct, "leg failed", "client_ns",
                                   "transport_ns", 1e9 / kBlock);
        channel = tvmc::ChannelPtr();
        c.Release();
    }
}
BENCHMARK(BM_SendVideoPaired)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
