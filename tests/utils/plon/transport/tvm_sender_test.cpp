// The TVM sender on the test clock, its pacer's passes run by the test: the
// MTU, redundant copies, NACK resends (copies by round trip and loss, audio
// never, one resend per interval, the rate guard against long lists),
// padding from recent packets or type 6, keep-alives only when idle, and
// the probing schedule after a bad link.
#include "utils/plon/transport/tvm_sender.h"

#include "tests/support/clock_drive.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace plon_tvm_sender_test {

using Bytes = std::vector<uint8_t>;

struct Capture : plon::TVMTransport {
    struct Sent {
        Bytes bytes;
        uint8_t kind;
    };
    std::vector<Sent> sent;
    int SendPacket(const char *, const uint8_t *data, int length, uint8_t kind) override
    {
        sent.push_back({Bytes(data, data + length), kind});
        return 0;
    }
    int count(uint8_t type, int flag = -1) const
    {
        int n = 0;
        for (const Sent &s : sent)
            n += (s.bytes[2] & 0x0F) == type && (flag < 0 || s.bytes[10] == flag);
        return n;
    }
};

class TvmSenderTest : public ::testing::Test {
protected:
    wexo::test::FakeClock clock{100000};
    wexo::test::ClockDrive drive = clock.driveAll();
    Capture capture;
    std::unique_ptr<plon::TVMSender> sender = make();

    std::unique_ptr<plon::TVMSender> make()
    {
        auto s = std::make_unique<plon::TVMSender>("me", nullptr);
        s->RegisterSendTransport(&capture);
        s->setTargetrate(0, 100000, 0);
        return s;
    }
    // Passes every 5 ms until the pacer is empty.
    void drain(plon::TVMSender &s)
    {
        for (int i = 0; i < 2000 && s.Pacer().QueuedPackets() > 0; ++i) {
            clock.advanceMs(5);
            s.Pacer().ProcessPackets();
        }
    }
    void drain() { drain(*sender); }
    uint16_t send(plon::TVMSender &s, uint16_t payload, uint8_t type = plon::kTvmVideo, uint32_t copies = 0)
    {
        Bytes data(payload, 0xAB);
        EXPECT_EQ(s.BuildTVMheaderAndSend(3, 1, type, 9, data.data(), payload, copies, true), 0);
        drain(s);
        return plon::BufferToUWord16(capture.sent.back().bytes.data() + 8);
    }
};

TEST_F(TvmSenderTest, MtuCopiesAndHeader)
{
    Bytes data(1389, 1);
    EXPECT_EQ(sender->BuildTVMheaderAndSend(3, 1, plon::kTvmVideo, 9, data.data(), 1389, 0, true), -1);
    EXPECT_EQ(sender->BuildTVMheaderAndSend(3, 1, plon::kTvmVideo, 9, data.data(), 1388, 2, true), 0);
    EXPECT_EQ(sender->Pacer().QueuedPackets(), 3u);
    const uint32_t before = static_cast<uint32_t>(clock.nowMs());
    drain();
    ASSERT_EQ(capture.sent.size(), 3u);
    std::vector<int> kinds, flags;
    for (const auto &s : capture.sent) {
        kinds.push_back(s.kind);
        flags.push_back(s.bytes[10]);
        EXPECT_EQ(s.bytes.size(), 1400u);
        EXPECT_EQ(plon::BufferToUWord16(s.bytes.data() + 8), plon::BufferToUWord16(capture.sent[0].bytes.data() + 8));
        EXPECT_EQ(plon::BufferToUWord16(s.bytes.data()), 3);
        EXPECT_EQ(s.bytes[2], 0x12);
        EXPECT_EQ(s.bytes[3], 9);
        // Stamped as it left the pacer.
        EXPECT_GT(plon::BufferToUWord32(s.bytes.data() + 4), before);
    }
    EXPECT_EQ(kinds, (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(flags, (std::vector<int>{0, 0x40, 0x40}));
    plon::tvm_stats st{};
    sender->DataCounters(&st);
    EXPECT_EQ(st.mediaPackets, 1u);
    EXPECT_EQ(st.redundantPackets, 2u);
    EXPECT_EQ(st.payloadBytes, 3u * 1388);
    EXPECT_EQ(sender->Packets(), 3u);
}

TEST_F(TvmSenderTest, NackCopiesByRoundTripAndLoss)
{
    struct Case {
        uint16_t rtt;
        uint32_t loss;
        size_t copies;
    } cases[] = {
        {150, 80, 6}, {149, 80, 4}, {100, 75, 4}, {99, 75, 3}, {200, 70, 4}, {199, 70, 3},
        {250, 66, 3}, {200, 65, 3}, {199, 65, 2}, {0, 50, 2},  {200, 30, 2}, {199, 30, 1}, {0, 49, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.rtt) + " ms, " + std::to_string(c.loss) + " %");
        auto s = make();
        s->SetStorePacketsStatus(true, true, 512);
        const uint16_t seq = send(*s, 500);
        s->OnReceivedNACK(1, &seq, c.rtt, c.loss);
        EXPECT_EQ(s->Pacer().QueuedPackets(), c.copies);
        capture.sent.clear();
        drain(*s);
        ASSERT_EQ(capture.sent.size(), c.copies);
        EXPECT_EQ(capture.sent[0].kind, plon::kTvmKindRetransmission);
        EXPECT_EQ(capture.sent[0].bytes[10], plon::kTvmFlagRetransmission);
        EXPECT_EQ(plon::BufferToUWord16(capture.sent[0].bytes.data() + 8), seq);
    }
}

TEST_F(TvmSenderTest, NackSkipsAudioUnstoredAndRecentResends)
{
    sender->SetStorePacketsStatus(true, true, 512);
    const uint16_t audio = send(*sender, 100, plon::kTvmAudio);
    const uint16_t video = send(*sender, 100);
    const uint16_t list[] = {audio, video, static_cast<uint16_t>(video + 1)};
    sender->OnReceivedNACK(3, list, 100, 0);
    EXPECT_EQ(sender->Pacer().QueuedPackets(), 1u);
    drain();
    // Again within RTT + 10 ms: not resent; after it: resent.
    clock.advanceMs(100);
    sender->OnReceivedNACK(3, list, 100, 0);
    EXPECT_EQ(sender->Pacer().QueuedPackets(), 0u);
    clock.advanceMs(15);
    sender->OnReceivedNACK(3, list, 100, 0);
    EXPECT_EQ(sender->Pacer().QueuedPackets(), 1u);
}

TEST_F(TvmSenderTest, LongNackListStopsAtTheRateGuard)
{
    sender->SetStorePacketsStatus(true, true, 512);
    std::vector<uint16_t> list;
    for (int i = 0; i < 400; ++i)
        list.push_back(send(*sender, 1388));
    // The 2 s rates have forgotten the sends; the list alone must trip the guard.
    clock.advanceMs(3000);
    sender->OnReceivedNACK(static_cast<uint16_t>(list.size()), list.data(), 150, 80);
    const size_t queued = sender->Pacer().QueuedPackets();
    EXPECT_GT(queued, 0u);
    EXPECT_LE(queued * 1388 * 8, 330000u + 6 * 1388 * 8);
}

TEST_F(TvmSenderTest, PaddingFromRecentPacketsOrTypeSix)
{
    // Nothing stored: three type-6 packets of 1000 bytes for 3000.
    sender->GeneratePadding(3, 3000);
    drain();
    ASSERT_EQ(capture.sent.size(), 3u);
    for (const auto &s : capture.sent) {
        EXPECT_EQ(s.bytes.size(), 1012u);
        EXPECT_EQ(s.kind, plon::kTvmKindPadding);
        EXPECT_EQ(s.bytes[2], plon::kTvmPadding);
        EXPECT_EQ(s.bytes[10], plon::kTvmFlagPadding);
        EXPECT_EQ(plon::BufferToUWord16(s.bytes.data() + 8), 0);
    }
    struct Case {
        uint16_t recentLength;   // whole packets
        uint32_t bytes;
        int resent, typeSix;
    } cases[] = {
        {1000, 500, 0, 0},   // below the minimum payload 988
        {300, 500, 1, 0},    // one resent (212 left, below 288)
        {300, 1000, 3, 0},   // 1000 - 3 x 288 = 136
        {1000, 3000, 3, 0},  // 36 left
        {300, 2000, 6, 0},   // a second pass over the three: 272 left
        {300, 3000, 6, 1},   // after two passes 1272 go as one type-6 packet
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.recentLength) + "/" + std::to_string(c.bytes));
        auto s = make();
        s->SetStorePacketsStatus(true, true, 512);
        for (int i = 0; i < 3; ++i)
            send(*s, c.recentLength - 12);
        capture.sent.clear();
        s->GeneratePadding(3, c.bytes);
        drain(*s);
        EXPECT_EQ(capture.count(plon::kTvmVideo, plon::kTvmFlagPadding), c.resent);
        EXPECT_EQ(capture.count(plon::kTvmPadding), c.typeSix);
    }
    // Older than 100 ms: no longer recent, type 6 again.
    clock.advanceMs(200);
    capture.sent.clear();
    sender->SetStorePacketsStatus(true, true, 512);
    send(*sender, 288);
    clock.advanceMs(150);
    capture.sent.clear();
    sender->GeneratePadding(3, 500);
    drain();
    EXPECT_EQ(capture.count(plon::kTvmPadding), 1);
}

TEST_F(TvmSenderTest, KeepAliveOnlyWhenIdle)
{
    sender->EnableNetwUpdate(true);
    auto tick = [&] {
        for (int i = 0; i < 6; ++i) {
            clock.advanceMs(5);
            sender->Pacer().ProcessPackets();
        }
        sender->ProcessNetwUpdate(3);
    };
    for (int i = 0; i < 100; ++i)   // 3 s
        tick();
    const int idle = capture.count(plon::kTvmKeepAlive);
    EXPECT_GE(idle, 9);
    EXPECT_LE(idle, 10);
    for (const auto &s : capture.sent)
        EXPECT_EQ(s.bytes.size(), 12u);
    // Media every 90 ms: no keep-alive.
    capture.sent.clear();
    Bytes data(100, 1);
    for (int i = 0; i < 100; ++i) {
        if (i % 3 == 0)
            sender->BuildTVMheaderAndSend(3, 0, plon::kTvmVideo, 0, data.data(), 100, 0, false);
        tick();
    }
    EXPECT_EQ(capture.count(plon::kTvmKeepAlive), 0);
}

TEST_F(TvmSenderTest, BadLinkPutsTheNextProbeTwoSecondsOff)
{
    sender->SetStorePacketsStatus(true, true, 512);
    sender->SetMaxPredictBitrate(2000000);
    sender->ProcessBitrateDetect(3, 500000, 100, 0);   // a first probe at once
    EXPECT_TRUE(sender->Probing());
    EXPECT_GT(capture.count(plon::kTvmPadding), 0);
    clock.advanceMs(30);
    sender->ProcessBitrateDetect(3, 400000, 100, 0);   // the peer lowered: stop, interval A
    EXPECT_FALSE(sender->Probing());
    clock.advanceMs(30001);
    sender->ProcessBitrateDetect(3, 400000, 100, 0);
    EXPECT_TRUE(sender->Probing());
    clock.advanceMs(30);
    sender->ProcessBitrateDetect(3, 400000, 1200, 0);  // bad link
    EXPECT_FALSE(sender->Probing());
    const int64_t bad = clock.nowMs();
    while (clock.nowMs() - bad < 1980) {
        clock.advanceMs(30);
        sender->ProcessBitrateDetect(3, 400000, 100, 0);
        ASSERT_FALSE(sender->Probing()) << clock.nowMs() - bad;
    }
    clock.advanceMs(30);
    sender->ProcessBitrateDetect(3, 400000, 100, 0);
    EXPECT_TRUE(sender->Probing());
}

} // namespace plon_tvm_sender_test
