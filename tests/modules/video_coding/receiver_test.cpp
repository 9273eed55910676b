// wexo:sanitize
// The receiver on the fake module clock: flushes when the stream jumps in
// time, the misordered key frame that restarts a stream, hand-out at render
// time, the NACK list's room and the dual receiver's state.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "modules/video_coding/main/interface/video_coding_defines.h"
#include "modules/video_coding/main/source/receiver.h"
#include "tests/modules/video_coding/vcm_test_clock.h"
#include "tests/modules/video_coding/vcm_test_packet.h"

namespace receiver_test {

using namespace ruvedor;
using wexo::test::VcmFakeClock;

namespace {

// Teaches the timing a steady 30 frames/s that reaches ts now.
void Anchor(VCMTiming& timing, VcmFakeClock& clock, uint32_t ts)
{
    for (int i = 10; i >= 0; --i) {
        timing.IncomingTimestamp(ts - 3000 * i, clock.MillisecondTimestamp());
        if (i > 0)
            clock.AdvanceMs(33);
    }
}

class ReceiverTest : public ::testing::Test {
protected:
    ReceiverTest() : clock(100000), timing(&clock), receiver(timing, &clock, 0, 1, true)
    {
        receiver.Initialize();
    }

    int32_t Insert(uint16_t seq, uint32_t ts, bool first, bool marker, FrameType type = kVideoFrameDelta)
    {
        VCMPacket packet(payload, sizeof(payload), wexo::test::VideoPacketHeader(seq, ts, first, marker, type));
        return receiver.InsertPacket(packet, 176, 144);
    }
    // Hands out the next frame at once (render timing, no wait); its time stamp or -1.
    int64_t TakeFrame(bool* complete = nullptr)
    {
        int64_t render = 0;
        VCMEncodedFrame* f = receiver.FrameForDecoding(0, render, true, nullptr);
        if (f == nullptr)
            return -1;
        const int64_t ts = f->timeStamp;
        if (complete)
            *complete = f->completeFrame != 0;
        EXPECT_EQ(f->encodedWidth, 176u);
        receiver.ReleaseFrame(f);
        return ts;
    }

    uint8_t payload[50] = {};
    VcmFakeClock clock;
    VCMTiming timing;
    VCMReceiver receiver;
};

} // namespace

TEST_F(ReceiverTest, FlushWhenAFrameIsDueTooLongAgo)
{
    struct Case { VCMNackMode mode; int64_t behindMs; int32_t result; };
    for (const Case& c : std::vector<Case>{{kNackOff, 4000, kVcmOk}, {kNackOff, 4001, kVcmFlushIndicator},
                                           {kNackAlways, 8000, kVcmOk}, {kNackAlways, 8001, kVcmFlushIndicator}}) {
        VcmFakeClock clk(100000);
        VCMTiming tim(&clk);
        VCMReceiver rx(tim, &clk, 0, 1, true);
        rx.Initialize();
        rx.SetNackMode(c.mode, -1, -1);
        Anchor(tim, clk, 90000);
        RuveDorRTPHeader h = wexo::test::VideoPacketHeader(0, 90000, true, false, kVideoFrameKey);
        VCMPacket first(payload, 10, h);
        ASSERT_EQ(rx.InsertPacket(first, 0, 0), kVcmOk);
        // Move on until that time stamp is due exactly behindMs ago.
        const int64_t render = tim.RenderTimeMs(90000, clk.MillisecondTimestamp());
        clk.SetUs((render + c.behindMs) * 1000);
        h.sequenceNumber = 1;
        h.type.Video.isFirstPacket = false;
        VCMPacket late(payload, 10, h);
        EXPECT_EQ(rx.InsertPacket(late, 0, 0), c.result) << c.mode << " " << c.behindMs;
    }
}

TEST_F(ReceiverTest, OldDeltaPacketDroppedOldKeyFrameRestartsTheStream)
{
    const uint32_t ts = 41 * 90000 + 90000;
    Anchor(timing, clock, ts);
    ASSERT_EQ(Insert(100, ts, true, true, kVideoFrameKey), kVcmOk);
    ASSERT_EQ(TakeFrame(), ts);
    // A late delta packet: silently dropped.
    EXPECT_EQ(Insert(50, ts - 3000, true, true), kVcmOk);
    EXPECT_EQ(receiver.DiscardedPackets(), 1u);
    EXPECT_EQ(TakeFrame(), -1);
    // A key frame 41 s behind the decoded one: a new stream starts on it.
    EXPECT_EQ(Insert(7, 90000, true, true, kVideoFrameKey), kVcmOk);
    EXPECT_EQ(TakeFrame(), 90000);
}

TEST_F(ReceiverTest, IncompleteFrameWaitsUntilItIsDue)
{
    ASSERT_EQ(Insert(1, 90000, true, true, kVideoFrameKey), kVcmOk);
    ASSERT_EQ(TakeFrame(), 90000);
    ASSERT_EQ(Insert(2, 93000, true, false), kVcmOk);   // its last packet is lost
    ASSERT_EQ(Insert(4, 96000, true, false), kVcmOk);
    EXPECT_EQ(TakeFrame(), -1);   // not due yet, and not allowed to wait
    clock.AdvanceMs(1000);
    bool complete = true;
    EXPECT_EQ(TakeFrame(&complete), 93000);
    EXPECT_FALSE(complete);
}

// NACK mode holds a due frame back while its resend may come. Asked again
// and again meanwhile (the decode thread's loop), the receiver waits for the
// next packet each time instead of answering at once: the loop takes a few
// rounds, not as many as fit before the resend, which a spinning loop delays.
// Alike on both paths: render timing, and a decoder that renders what it
// decodes at once (handed its frame at render time).
TEST_F(ReceiverTest, HeldBackDueFrameWaitsForThePacketThatCompletesIt)
{
    for (const bool renderTiming : {true, false}) {
        SCOPED_TRACE(renderTiming ? "render timing" : "rendered on decoding");
        VcmFakeClock clk(100000);
        VCMTiming tim(&clk);
        VCMReceiver rx(tim, &clk, 0, 1, true);
        rx.Initialize();
        rx.SetNackMode(kNackAlways, -1, -1);
        auto insert = [&](uint16_t seq, uint32_t ts, bool first, bool marker, FrameType type = kVideoFrameDelta) {
            VCMPacket packet(payload, sizeof(payload), wexo::test::VideoPacketHeader(seq, ts, first, marker, type));
            return rx.InsertPacket(packet, 176, 144);
        };
        ASSERT_EQ(insert(1, 90000, true, true, kVideoFrameKey), kVcmOk);
        int64_t render = 0;
        VCMEncodedFrame* key = rx.FrameForDecoding(0, render, true, nullptr);
        ASSERT_NE(key, nullptr);
        rx.ReleaseFrame(key);
        ASSERT_EQ(insert(2, 93000, true, false), kVcmOk);   // 3 lost, its resend to come
        ASSERT_EQ(insert(4, 96000, true, true), kVcmOk);
        clk.AdvanceMs(100);   // 93000 is due; the fake clock keeps the 150 ms give-up away

        std::atomic<int> rounds{0};
        std::atomic<int64_t> got{-1};
        std::atomic<bool> complete{false};
        std::thread decode([&] {
            for (;;) {
                int64_t next = 0;
                VCMEncodedFrame* f = rx.FrameForDecoding(60000, next, renderTiming, nullptr);
                ++rounds;
                if (f) {
                    got = f->timeStamp;
                    complete = f->completeFrame != 0;
                    rx.ReleaseFrame(f);
                    return;
                }
            }
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (rounds.load() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        // A window for a spinning loop to show itself: a waiting one takes
        // no further round however long the resend takes.
        const auto window = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        while (std::chrono::steady_clock::now() < window)
            std::this_thread::yield();
        ASSERT_EQ(insert(3, 93000, false, true), kVcmOk);   // the resend
        decode.join();
        EXPECT_EQ(got.load(), 93000);
        EXPECT_TRUE(complete.load());
        EXPECT_LE(rounds.load(), 3);
    }
}

// A decoder that renders what it decodes gets its frame at render time. A
// frame due after the time the caller may wait leaves the caller's time spent
// in the receiver: each round of the decode loop takes its 20 ms at least,
// where answering at once spun the loop until the frame was due.
TEST_F(ReceiverTest, FrameDueLaterThanTheCallerWaitsSpendsTheWait)
{
    ASSERT_EQ(Insert(1, 90000, true, true, kVideoFrameKey), kVcmOk);
    ASSERT_EQ(TakeFrame(), 90000);
    ASSERT_EQ(Insert(2, 180000, true, true), kVcmOk);   // a second later, complete
    constexpr int kWaitMs = 20;
    std::atomic<int> rounds{0};
    std::atomic<int64_t> got{-1};
    const auto start = std::chrono::steady_clock::now();
    std::thread decode([&] {
        for (;;) {
            int64_t next = 0;
            VCMEncodedFrame* f = receiver.FrameForDecoding(kWaitMs, next, false, nullptr);
            ++rounds;
            if (f) {
                got = f->timeStamp;
                receiver.ReleaseFrame(f);
                return;
            }
        }
    });
    const auto deadline = start + std::chrono::seconds(10);
    while (rounds.load() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    clock.AdvanceMs(2000);   // now it is due
    decode.join();
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(got.load(), 180000);
    // A slow machine only makes the rounds fewer for the time taken.
    EXPECT_LE(rounds.load(), elapsedMs / kWaitMs + 2);
    EXPECT_GE(rounds.load(), 3);
}

TEST_F(ReceiverTest, NackListNeedsRoomOrAsksForAKeyFrame)
{
    receiver.SetNackMode(kNackAlways, -1, -1);
    ASSERT_EQ(Insert(10, 90000, true, true, kVideoFrameKey), kVcmOk);
    ASSERT_EQ(TakeFrame(), 90000);
    ASSERT_EQ(Insert(23, 93000, true, true), kVcmOk);   // 11 ... 22 missing
    uint16_t list[12] = {};
    uint16_t size = 10;
    EXPECT_EQ(receiver.NackList(list, size), kNackListNeedMoreMemory);
    EXPECT_EQ(size, 12);
    EXPECT_EQ(receiver.NackList(list, size), kNackListOk);
    EXPECT_EQ(size, 12);
    EXPECT_EQ(list[0], 11);
    EXPECT_EQ(list[11], 22);
    // A gap above 1000 numbers with no key frame to recover from.
    ASSERT_EQ(Insert(2030, 96000, true, true), kVcmOk);
    size = 12;
    EXPECT_EQ(receiver.NackList(list, size), kNackListKeyFrameRequest);
    EXPECT_EQ(size, 0);
}

TEST_F(ReceiverTest, DualReceiverState)
{
    VCMTiming dualTiming(&clock, 0, 2, &timing);
    VCMReceiver dual(dualTiming, &clock, 0, 2, false);
    dual.Initialize();
    EXPECT_EQ(dual.State(), kRecvPassive);
    VCMEncodedFrame lossy;
    lossy.missingFrame = 1;
    dual.UpdateState(lossy);
    EXPECT_EQ(dual.State(), kRecvPassive);   // NACK off: ignored

    dual.SetNackMode(kNackAlways, -1, -1);
    dual.UpdateState(lossy);
    EXPECT_EQ(dual.State(), kRecvActive);
    VCMEncodedFrame key;
    key.completeFrame = 1;
    key.frameType = kKeyFrame;
    dual.UpdateState(key);
    EXPECT_EQ(dual.State(), kRecvPassive);

    EXPECT_EQ(receiver.MaxVideoDelayMs(), 4000u);
    receiver.RUdpSetEnable(true);
    EXPECT_EQ(receiver.MaxVideoDelayMs(), 8000u);
}

}  // namespace receiver_test
