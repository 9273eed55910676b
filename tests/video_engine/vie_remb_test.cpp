// The REMB coordinator on a fake clock against recording RTP modules, a
// report through real modules read back by tshark, and its entries on
// their own threads.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "modules/utility/interface/process_thread.h"
#include "platform/clock/mono_clock.h"
#include "tests/modules/rtp_rtcp/rtp_module_test_util.h"
#include "tests/video_engine/vie_module_doubles.h"
#include "video_engine/vie_remb.h"

namespace {

using namespace ruvedor;
using namespace wexo::test::vie;

struct ProcessThreadDeleter {
    void operator()(ProcessThread* t) const { ProcessThread::DestroyProcessThread(t); }
};

// A coordinator on the fake monotonic clock, registered with a thread that
// never runs: the test calls Process itself.
struct RembFixture {
    RembFixture()
    {
        clock.makeCurrent();
        wexo::platform::setMonoClock(&wexo::test::FakeClock::currentNowMs);
        remb = std::make_unique<VieRemb>(thread.get());
    }
    ~RembFixture()
    {
        remb.reset();
        wexo::platform::setMonoClock(nullptr);
    }
    wexo::test::FakeClock clock{50000};
    rtptest::FakeRtpClock rtpClock;
    CallLog log;
    RecordingRtpRtcp sender{"sender", log, &rtpClock};
    RecordingRtpRtcp other{"other", log, &rtpClock};
    RecordingRtpRtcp s1{"s1", log, &rtpClock}, s2{"s2", log, &rtpClock}, s3{"s3", log, &rtpClock};
    std::unique_ptr<ProcessThread, ProcessThreadDeleter> thread{ProcessThread::CreateProcessThread()};
    std::unique_ptr<VieRemb> remb;
};

TEST(VieRemb, SumsEstimatesOnceASecondAndAtOnceAfterADrop)
{
    RembFixture f;
    f.remb->AddRembSender(&f.sender);
    f.remb->AddRembSender(&f.other);   // only the first carries the report
    f.remb->OnReceiveBitrateChanged(7, 300000);
    f.remb->OnReceiveBitrateChanged(3, 200000);
    EXPECT_EQ(1000, f.remb->TimeUntilNextProcess());
    f.remb->Process();
    EXPECT_TRUE(f.log.takeCalls().empty());
    f.clock.advanceMs(1000);
    EXPECT_EQ(0, f.remb->TimeUntilNextProcess());
    EXPECT_EQ(0, f.remb->Process());
    EXPECT_EQ(std::vector<std::string>{"sender remb 500000 3 7"}, f.log.takeCalls());
    EXPECT_EQ(500000u, f.remb->LastSentBitrate());

    // 500000 - 300000 + 290000 = 490000 is not below 485000: the regular second.
    f.clock.advanceMs(10);
    f.remb->OnReceiveBitrateChanged(7, 290000);
    EXPECT_EQ(990, f.remb->TimeUntilNextProcess());
    f.remb->Process();
    EXPECT_TRUE(f.log.takeCalls().empty());
    // 500000 - 300000 + 100000 = 300000 is: at once.
    f.remb->OnReceiveBitrateChanged(7, 100000);
    EXPECT_LE(f.remb->TimeUntilNextProcess(), 0);
    f.remb->Process();
    EXPECT_EQ(std::vector<std::string>{"sender remb 300000 3 7"}, f.log.takeCalls());
    EXPECT_EQ(300000u, f.remb->LastSentBitrate());
    EXPECT_EQ(1000, f.remb->TimeUntilNextProcess());
}

TEST(VieRemb, WithoutSenderOrEstimatesNothingIsSent)
{
    RembFixture f;
    f.clock.advanceMs(1000);
    f.remb->Process();   // no estimates: nothing, and 0 stays recorded
    EXPECT_EQ(0u, f.remb->LastSentBitrate());
    f.remb->OnReceiveBitrateChanged(7, 300000);
    f.remb->OnReceiveBitrateChanged(3, 200000);
    f.clock.advanceMs(1000);
    f.remb->Process();
    EXPECT_TRUE(f.log.takeCalls().empty());
    EXPECT_EQ(500000u, f.remb->LastSentBitrate());
}

TEST(VieRemb, ReceivedRembIsSplitOverTheSendModules)
{
    RembFixture f;
    f.remb->OnReceivedRemb(1000000);   // no send module: nothing
    for (RtpRtcp* m : {&f.s1, &f.s2, &f.s3, &f.s2})
        f.remb->AddSendChannel(m);
    f.remb->OnReceivedRemb(1000000);
    EXPECT_EQ((std::vector<std::string>{"s1 max 333333", "s2 max 333333", "s3 max 333333"}), f.log.takeCalls());
    f.remb->RemoveSendChannel(&f.s1);
    f.remb->RemoveSendChannel(&f.s1);   // absent: nothing changes
    f.remb->OnReceivedRemb(1000001);
    EXPECT_EQ((std::vector<std::string>{"s2 max 500000", "s3 max 500000"}), f.log.takeCalls());
}

TEST(VieRemb, RemovedReceiveChannelLeavesTheSum)
{
    RembFixture f;
    f.s1.remoteSsrc = 7;
    f.remb->AddReceiveChannel(&f.s1);
    f.remb->AddReceiveChannel(&f.s1);
    f.remb->AddRembSender(&f.sender);
    f.remb->OnReceiveBitrateChanged(7, 300000);
    f.remb->OnReceiveBitrateChanged(3, 200000);
    f.remb->RemoveReceiveChannel(&f.s1);
    f.remb->RemoveRembSender(&f.other);   // absent
    f.clock.advanceMs(1000);
    f.remb->Process();
    EXPECT_EQ(std::vector<std::string>{"sender remb 200000 3"}, f.log.takeCalls());
    f.remb->RemoveRembSender(&f.sender);
    f.clock.advanceMs(1000);
    f.remb->Process();
    EXPECT_TRUE(f.log.takeCalls().empty());
}

// The report a real module builds from the coordinator's sum, as tshark
// reads it, and the same report received by a real module whose observer is
// a second coordinator that splits it over its send modules.
TEST(VieRemb, RealModulesCarryTheReport)
{
    wexo::test::TempDir dir;
    RembFixture f;
    rtptest::CapturingTransport wire;
    ModuleRtpRtcpImpl a(1, 0, false, &f.rtpClock);
    a.RegisterSendTransport(&wire);
    ASSERT_EQ(0, a.InitSender());
    ASSERT_EQ(0, a.SetSSRC(0x0A0A0A0A));
    ASSERT_EQ(0, a.SetRTCPStatus(kRtcpCompound));
    ASSERT_EQ(0, a.SetREMBStatus(true));
    f.remb->AddRembSender(&a);
    f.remb->OnReceiveBitrateChanged(0x11111111, 300000);
    f.remb->OnReceiveBitrateChanged(0x2222, 200000);
    f.clock.advanceMs(1000);
    f.remb->Process();
    ASSERT_EQ(0, a.SendRTCP(kRtcpReport));
    ASSERT_FALSE(wire.rtcp.empty());
    rtptest::writePcap(dir.file("remb.pcap"), {wire.rtcp.back()}, 5005);
    const auto rows = rtptest::tsharkFields(dir.file("remb.pcap"), "-d udp.port==5005,rtcp",
                                            {"rtcp.psfb.fmt", "rtcp.psfb.remb.identifier",
                                             "rtcp.psfb.remb.fci.number_ssrcs", "rtcp.psfb.remb.fci.br_exp",
                                             "rtcp.psfb.remb.fci.br_mantissa", "rtcp.psfb.remb.fci.ssrc"});
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("15", rows[0][0]);
    EXPECT_EQ("REMB", rows[0][1]);
    EXPECT_EQ("2", rows[0][2]);
    EXPECT_EQ(500000ull, std::stoull(rows[0][4]) << std::stoi(rows[0][3]));
    EXPECT_EQ("0x00002222,0x11111111", rows[0][5]);

    // A received REMB reaches the observer of a module with a default module.
    CallLog log;
    ModuleRtpRtcpImpl b(2, 0, false, &f.rtpClock), defaultModule(3, 0, false, &f.rtpClock);
    ASSERT_EQ(0, b.SetRTCPStatus(kRtcpCompound));
    ASSERT_EQ(0, b.SetReceivingStatus(true, true));
    ASSERT_EQ(0, b.RegisterDefaultModule(&defaultModule));
    RecordingRtpRtcp s1{"s1", log, &f.rtpClock}, s2{"s2", log, &f.rtpClock};
    VieRemb far(f.thread.get());
    far.AddSendChannel(&s1);
    far.AddSendChannel(&s2);
    ASSERT_TRUE(b.SetRemoteBitrateObserver(&far));
    ASSERT_EQ(0, b.IncomingPacket(wire.rtcp.back().data(), static_cast<uint16_t>(wire.rtcp.back().size())));
    EXPECT_EQ((std::vector<std::string>{"s1 max 250000", "s2 max 250000"}), log.takeCalls());
    b.SetRemoteBitrateObserver(nullptr);
    b.DeRegisterDefaultModule();
}

// Estimates, received reports, list changes and Process on threads of their
// own (the thread sanitizer's case).
TEST(VieRemb, EntriesOnTheirThreads)
{
    rtptest::FakeRtpClock rtpClock;
    CallLog log;
    RecordingRtpRtcp m1{"m1", log, &rtpClock}, m2{"m2", log, &rtpClock};
    std::unique_ptr<ProcessThread, ProcessThreadDeleter> thread{ProcessThread::CreateProcessThread()};
    VieRemb remb(thread.get());
    remb.AddRembSender(&m1);
    ASSERT_EQ(0, thread->Start("RembTest"));
    std::atomic<bool> stop{false};
    std::thread estimates([&] {
        for (uint32_t i = 0; !stop; ++i)
            remb.OnReceiveBitrateChanged(i % 5, 100000 + (i % 7) * 100000);
    });
    std::thread reports([&] {
        while (!stop)
            remb.OnReceivedRemb(900000);
    });
    for (int i = 0; i < 2000; ++i) {
        remb.AddSendChannel(&m2);
        remb.AddReceiveChannel(&m1);
        remb.RemoveSendChannel(&m2);
        remb.RemoveReceiveChannel(&m1);
        remb.Process();
    }
    // Until a report went out through the process thread as well.
    EXPECT_TRUE(wexo::test::waitFor([&] {
        std::lock_guard<std::mutex> lock(log.m);
        for (const auto& c : log.calls)
            if (c.rfind("m1 remb", 0) == 0)
                return true;
        return false;
    }));
    stop = true;
    estimates.join();
    reports.join();
    EXPECT_EQ(0, thread->Stop());
}

} // namespace
