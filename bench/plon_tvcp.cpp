// The transport's control packets and pacer against plain references, paired
// legs in alternating blocks on one CPU:
// - BM_PacerPaired: a 1200-byte packet enqueued into the pacer and handed
//   out by a pass, against std::priority_queue push and pop of a copy of the
//   same packet under the same order; target at most 2 times.
// - BM_ReportPaired: an SR with its report block and a NACK list built by the
//   TVCP sender and parsed by the receiver, against the media engine's RTCP
//   composer and receiver on an SR with its block and the same NACK list
//   (bench/mediaengine_rtcp.cpp's legs); target at most 1.5 times.
#include "bench/paired_legs.h"
#include "bench/rtcp_stubs.h"
#include "modules/rtp_rtcp/source/rtcp_receiver.h"
#include "modules/rtp_rtcp/source/rtcp_sender.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "tests/modules/rtp_rtcp/rtcp_fake_module.h"
#include "tests/support/clock_drive.h"
#include "utils/plon/transport/pace_controller.h"
#include "utils/plon/transport/tvcp_receiver.h"
#include "utils/plon/transport/tvcp_sender.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <queue>
#include <vector>

namespace {

constexpr int kRounds = 61;
constexpr int kPackets = 64;   // per pass
constexpr int kPasses = 20;    // per block
constexpr int kReports = 500;  // per block
const uint16_t kNack[] = {100, 101, 103, 140};

struct CountingSender : plon::PacedSender {
    uint64_t bytes = 0;
    void SendToNetwork(const uint8_t *data, uint32_t length, uint32_t, bool, uint16_t) override
    {
        bytes += length + data[8];
    }
    void GeneratePadding(uint16_t, uint32_t) override {}
};

struct Copy {
    std::vector<uint8_t> data;
    uint32_t priority, time;
    uint16_t sequence, number;
};
struct CopyOrder {
    bool operator()(const Copy &a, const Copy &b) const
    {
        if (a.priority != b.priority)
            return b.priority < a.priority;
        if (a.time != b.time)
            return b.time < a.time;
        if (a.sequence != b.sequence)
            return plon::IsOlderSequence(b.sequence, a.sequence);
        return plon::IsOlderSequence(b.number, a.number);
    }
};

void BM_PacerPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    wexo::test::FakeClock clock(100000);
    auto drive = clock.driveAll();
    std::vector<uint8_t> packet(1200, 0x5A);
    plon::BuildTVMHeader(packet.data(), 1, 0, plon::kTvmVideo, 0, 0, 0);

    plon::PaceController pacer(true, nullptr);
    CountingSender sender;
    pacer.RegisterSender(&sender);
    pacer.UpdatePacingRate(0, 2000000000, 0);
    uint16_t seq = 0;
    auto ours = [&] {
        for (int pass = 0; pass < kPasses; ++pass) {
            for (int i = 0; i < kPackets; ++i) {
                plon::AssignUWord16ToBuffer(packet.data() + 8, seq++);
                pacer.EnqueuePacket(packet.data(), 1200, i & 1, plon::GetTimeInMs(), false, 0);
            }
            clock.advanceMs(5);
            pacer.ProcessPackets();
        }
        return pacer.QueuedPackets() == 0;
    };

    std::priority_queue<Copy, std::vector<Copy>, CopyOrder> heap;
    uint64_t theirBytes = 0;
    uint16_t theirSeq = 0, number = 0;
    auto theirs = [&] {
        for (int pass = 0; pass < kPasses; ++pass) {
            for (int i = 0; i < kPackets; ++i) {
                plon::AssignUWord16ToBuffer(packet.data() + 8, theirSeq);
                heap.push(Copy{packet, static_cast<uint32_t>(1 + (i & 1)), plon::GetTimeInMs(), theirSeq++, number++});
            }
            while (!heap.empty()) {
                theirBytes += heap.top().data.size() + heap.top().data[8];
                heap.pop();
            }
        }
        benchmark::DoNotOptimize(theirBytes);
        return true;
    };
    wexo::bench::runPairedLegs(state, 5, kRounds, wexo::bench::steadySeconds, ours, theirs, "packets left queued",
                               "ours_ns", "priority_queue_ns", 1e9 / (kPasses * kPackets));
}
BENCHMARK(BM_PacerPaired)->Iterations(1)->Unit(benchmark::kMillisecond);

// The TVCP ends' engine: statistics to report and an SR history lookup.
struct ReportEngine : plon::TvcpEngine {
    plon::TVCPSender *sender = nullptr;
    int ReportBlockStatistics(uint8_t *f, uint32_t *c, uint32_t *e, uint32_t *j) override
    {
        *f = 3, *c = 9, *e = 70000, *j = 12;
        return 0;
    }
    uint32_t PacketCountSent() override { return 5000; }
    uint32_t ByteCountSent() override { return 6000000; }
    void LastReceivedNTP(uint32_t *a, uint32_t *s) override { *a = 99000, *s = 98000; }
    uint16_t GenerateWADSeqNum(uint16_t, bool, const uint8_t *, uint16_t) override { return 0; }
    uint16_t RTT() override { return 100; }
    void OnBwSatusChanged(int, int) override {}
    void OnReceivedNACK(uint16_t count, const uint16_t *) override { nacks += count; }
    void OnReceiveWAD(uint16_t, uint16_t) override {}
    void OnReceiveAWAD(uint16_t, uint16_t) override {}
    void OnTmmbrReceived(uint32_t) override {}
    uint32_t SendTimeOfSendReport(uint32_t key) override { return sender ? sender->SendTimeOfSendReport(key) : 0; }
    std::string prompt(const char *, uint16_t) override { return "bench"; }
    uint64_t nacks = 0;
};

struct KeepTvcp : plon::TVMTransport {
    std::vector<uint8_t> last;
    int SendPacket(const char *, const uint8_t *data, int length, uint8_t) override
    {
        last.assign(data, data + length);
        return length;
    }
};

void BM_ReportPaired(benchmark::State &state)
{
    using namespace ruvedor;
    wexo::bench::PinnedToOneCpu pin;
    wexo::test::FakeClock clock(100000);
    auto drive = clock.driveAll();

    ReportEngine engine;
    plon::TVCPSender sender(&engine, "bench");
    plon::TVCPReceiver receiver(&engine, "bench");
    engine.sender = &sender;
    KeepTvcp tvcp;
    sender.RegisterSendTransport(&tvcp);
    sender.SetSendingStatus(true);
    auto ours = [&] {
        for (int i = 0; i < kReports; ++i) {
            if (sender.SendTVCP(plon::kTvcpSR | plon::kTvcpNACK, 1, false, 0, 0, 0, nullptr, 0, 0, 4, kNack) != 0)
                return false;
            const plon::TVCPHeader header{1, 0, 5};
            if (receiver.IncomingTVCPPacket(header, tvcp.last.data(), static_cast<uint32_t>(tvcp.last.size())) != 0)
                return false;
            clock.advanceMs(100);   // every report accepted
        }
        return true;
    };

    wexo::bench::StubClock rtcpClock;
    RTPSender rtp{0, false, &rtcpClock};
    rtptest::FakeRtcpModule module;
    RTCPSender rtcp{0, false, &rtcpClock, &rtp, &module};
    wexo::bench::KeepLast transport;
    rtp.Init(0);
    module.haveStatistics = true;
    module.fractionLost = 3;
    module.cumulativeLost = 9;
    module.extendedHighSeqNum = 70000;
    module.jitter = 12;
    rtcp.SetSSRC(0x11223344);
    rtcp.SetRemoteSSRC(0x55667788);
    rtcp.SetCNAME("user@host.example");
    rtcp.RegisterSendTransport(&transport);
    rtcp.SetRTCPStatus(kRtcpCompound);
    rtcp.SetSendingStatus(true);
    rtptest::FakeRtcpModule rxModule;
    RTCPReceiver rx(0, false, &rtcpClock, &rxModule);
    rx.SetSSRC(0x55667788);
    rx.SetRemoteSSRC(0x11223344);
    rx.SetRTCPStatus(kRtcpCompound);
    auto theirs = [&] {
        for (int i = 0; i < kReports; ++i) {
            if (rtcp.SendRTCP(kRtcpReport | kRtcpNack, 4, kNack) != 0)
                return false;
            RTCPUtility::RTCPParserV2 parser(transport.last.data(), static_cast<uint32_t>(transport.last.size()), true);
            RTCPHelp::RTCPPacketInformation info;
            rx.IncomingRTCPPacket(info, &parser);
            benchmark::DoNotOptimize(info.rtcpPacketTypeFlags);
            rtcpClock.ms += 100;
            rxModule.nacks.clear();
            rxModule.defaultBlocks.clear();
        }
        return true;
    };
    wexo::bench::runPairedLegs(state, 5, kRounds, wexo::bench::steadySeconds, ours, theirs, "report failed",
                               "ours_ns", "rtcp_ns", 1e9 / kReports);
}
BENCHMARK(BM_ReportPaired)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
