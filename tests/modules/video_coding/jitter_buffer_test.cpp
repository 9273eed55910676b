// wexo:sanitize
// The jitter buffer on the fake module clock: hand-out order (B-frames too), pool growth and
// recycling, flushes after runs of late data, NACK lists across the wrap and
// past their limit, the hybrid RTT limit, the NACK wait and the rates.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "modules/video_coding/main/interface/video_coding_defines.h"
#include "modules/video_coding/main/source/jitter_buffer.h"
#include "tests/modules/video_coding/vcm_test_clock.h"
#include "tests/modules/video_coding/vcm_test_packet.h"

namespace jitter_buffer_test {

using namespace ruvedor;
using wexo::test::VcmFakeClock;

namespace {

class JitterBufferTest : public ::testing::Test {
protected:
    JitterBufferTest() : jb(&clock) { jb.Start(); }

    // Inserts one I420 packet; returns the jitter buffer's answer, or the
    // GetFrame code when no frame was given.
    int Insert(uint16_t seq, uint32_t ts, bool first, bool marker, FrameType type = kVideoFrameDelta,
               uint32_t size = 100)
    {
        payload.assign(size, static_cast<uint8_t>(seq));
        VCMPacket packet(size ? payload.data() : nullptr, size,
                         wexo::test::VideoPacketHeader(seq, ts, first, marker, type));
        VCMEncodedFrame* frame = nullptr;
        const int r = jb.GetFrame(packet, frame);
        if (r != 0)
            return r;
        return jb.InsertPacket(frame, packet);
    }
    // A whole frame of one packet.
    int InsertFrame(uint16_t seq, uint32_t ts, FrameType type = kVideoFrameDelta)
    {
        return Insert(seq, ts, true, true, type);
    }
    // Hands the next complete frame out and back; its time stamp or -1.
    int64_t DecodeComplete()
    {
        VCMEncodedFrame* f = jb.GetCompleteFrameForDecoding(0);
        if (f == nullptr)
            return -1;
        const int64_t ts = f->timeStamp;
        jb.ReleaseFrame(f);
        return ts;
    }
    int64_t DecodeAny()
    {
        VCMEncodedFrame* f = jb.GetFrameForDecoding();
        if (f == nullptr)
            return -1;
        const int64_t ts = f->timeStamp;
        jb.ReleaseFrame(f);
        return ts;
    }
    std::vector<int> NackList(bool* extended = nullptr)
    {
        uint16_t size = 0;
        bool ext = false;
        uint16_t* list = jb.GetNackList(size, ext);
        if (extended)
            *extended = ext;
        if (list == nullptr)
            return {-static_cast<int>(size) - 1};   // -1: nothing, -65536: key frame wanted
        return std::vector<int>(list, list + size);
    }

    VcmFakeClock clock;
    VCMJitterBuffer jb;
    std::vector<uint8_t> payload;
};

} // namespace

TEST_F(JitterBufferTest, CompleteFramesLeaveInDecodeOrderWhateverTheArrival)
{
    // Frames of two packets each, their packets arriving reordered.
    EXPECT_EQ(Insert(1, 3000, true, false, kVideoFrameKey), kInsertFirstPacket);
    EXPECT_EQ(Insert(4, 6000, false, true), kInsertFirstPacket);
    EXPECT_EQ(Insert(3, 6000, true, false), kInsertComplete);
    EXPECT_EQ(DecodeComplete(), -1);   // the key frame is still missing a packet
    EXPECT_EQ(Insert(2, 3000, false, true, kVideoFrameKey), kInsertComplete);
    EXPECT_EQ(Insert(2, 3000, false, true, kVideoFrameKey), kInsertDuplicate);
    EXPECT_EQ(DecodeComplete(), 3000);
    EXPECT_EQ(DecodeComplete(), 6000);
    EXPECT_EQ(DecodeComplete(), -1);
    EXPECT_EQ(jb.LastDecodedTimestamp(), 6000u);
    // A packet of a decoded frame is late.
    EXPECT_EQ(Insert(4, 6000, false, true), kVcmOldPacket);
    EXPECT_EQ(jb.DiscardedPackets(), 1u);
    uint32_t delta = 0, key = 0;
    jb.GetFrameStatistics(delta, key);
    EXPECT_EQ(key, 1u);
    EXPECT_EQ(delta, 1u);
}

// FEC packets reach the jitter buffer as empty packets of their frame's time
// stamp, often after the frame completed: the frame is still counted once.
TEST_F(JitterBufferTest, EmptyPacketsAfterCompletionLeaveTheFrameCountedOnce)
{
    EXPECT_EQ(Insert(1, 3000, true, false, kVideoFrameKey), kInsertFirstPacket);
    EXPECT_EQ(Insert(2, 3000, false, true, kVideoFrameKey), kInsertComplete);
    for (uint16_t seq : {3, 4, 5})
        EXPECT_EQ(Insert(seq, 3000, false, false, kFrameEmpty, 0), kInsertComplete) << seq;
    EXPECT_EQ(InsertFrame(6, 6000), kInsertFirstPacket);
    EXPECT_EQ(Insert(7, 6000, false, false, kFrameEmpty, 0), kInsertComplete);
    uint32_t delta = 0, key = 0;
    jb.GetFrameStatistics(delta, key);
    EXPECT_EQ(key, 1u);
    EXPECT_EQ(delta, 1u);
    EXPECT_EQ(DecodeComplete(), 3000);
    EXPECT_EQ(DecodeComplete(), 6000);
}

// The receiver's encoded size and render time go in with the packet: onto a
// frame that still takes packets, the render time with its first data only,
// never onto a frame that the decoder took or gave back after the receiver
// looked it up.
TEST_F(JitterBufferTest, FrameSetupReachesOnlyAFrameStillTakingPackets)
{
    payload.assign(100, 1);
    auto packet = [&](uint16_t seq, bool first, bool marker) {
        return VCMPacket(payload.data(), 100, wexo::test::VideoPacketHeader(seq, 3000, first, marker, kVideoFrameKey));
    };
    const VCMPacket p1 = packet(1, true, false), p2 = packet(2, false, true);
    VCMEncodedFrame* f = nullptr;
    ASSERT_EQ(jb.GetFrame(p1, f), 0);
    bool firstData = false;
    EXPECT_EQ(jb.InsertPacket(f, p1, {640, 480, 1000}, &firstData), kInsertFirstPacket);
    EXPECT_TRUE(firstData);
    EXPECT_EQ(f->encodedWidth, 640u);
    EXPECT_EQ(f->encodedHeight, 480u);
    EXPECT_EQ(f->renderTimeMs, 1000);

    VCMEncodedFrame* same = nullptr;
    ASSERT_EQ(jb.GetFrame(p2, same), 0);
    ASSERT_EQ(same, f);
    EXPECT_EQ(jb.InsertPacket(f, p2, {320, 240, 2000}, &firstData), kInsertComplete);
    EXPECT_FALSE(firstData);
    EXPECT_EQ(f->encodedWidth, 320u);
    EXPECT_EQ(f->renderTimeMs, 1000);

    // A duplicate looked up, then the decoder takes the frame before it goes in.
    ASSERT_EQ(jb.GetFrame(p2, same), 0);
    ASSERT_EQ(same, f);
    ASSERT_EQ(jb.GetCompleteFrameForDecoding(0), f);
    EXPECT_EQ(jb.InsertPacket(f, p2, {1280, 720, 3000}, &firstData), kInsertNoError);
    EXPECT_FALSE(firstData);
    EXPECT_EQ(f->encodedWidth, 320u);
    EXPECT_EQ(f->encodedHeight, 240u);
    EXPECT_EQ(f->renderTimeMs, 1000);
    // And once the decoder gave it back to the pool.
    jb.ReleaseFrame(f);
    jb.InsertPacket(f, p2, {1280, 720, 3000}, &firstData);
    EXPECT_FALSE(firstData);
    EXPECT_NE(f->encodedWidth, 1280u);
    EXPECT_NE(f->renderTimeMs, 3000);
}

// H.264 B-frames: sent in decode order, which is not time-stamp order. An
// earlier time stamp on later packets is a reordered picture, not a late one.
TEST_F(JitterBufferTest, BFramesLeaveInSequenceOrderAndAreNotLate)
{
    EXPECT_EQ(InsertFrame(10, 3000, kVideoFrameKey), kInsertFirstPacket);
    EXPECT_EQ(InsertFrame(11, 12000), kInsertFirstPacket);   // P, shown after the two B
    EXPECT_EQ(DecodeComplete(), 3000);
    EXPECT_EQ(InsertFrame(12, 6000), kInsertFirstPacket);
    EXPECT_EQ(DecodeComplete(), 12000);
    EXPECT_EQ(InsertFrame(13, 9000), kInsertFirstPacket);
    EXPECT_EQ(DecodeComplete(), 6000);
    EXPECT_EQ(DecodeComplete(), 9000);
    EXPECT_EQ(DecodeComplete(), -1);
    // Late packets still are: of a decoded picture, or older in both numbers.
    EXPECT_EQ(InsertFrame(12, 6000), kVcmOldPacket);
    EXPECT_EQ(InsertFrame(9, 1000), kVcmOldPacket);
    EXPECT_EQ(jb.DiscardedPackets(), 2u);
}

TEST_F(JitterBufferTest, PoolGrowsOneFrameAtATimeThenRecyclesToTheKeyFrame)
{
    for (int i = 0; i < 7; ++i)
        ASSERT_EQ(Insert(static_cast<uint16_t>(10 * i), 3000 * (i + 1), true, false), kInsertFirstPacket);
    EXPECT_EQ(jb.NumberOfFrameBuffers(), 7);

    // At the limit: the oldest frames go up to the first key frame.
    for (int i = 7; i < VCMJitterBuffer::kMaxNumberOfFrames; ++i) {
        const FrameType type = i == 100 ? kVideoFrameKey : kVideoFrameDelta;
        ASSERT_EQ(Insert(static_cast<uint16_t>(10 * i), 3000 * (i + 1), true, false, type), kInsertFirstPacket);
    }
    EXPECT_EQ(jb.NumberOfFrameBuffers(), 150);
    EXPECT_EQ(Insert(1500, 3000 * 151, true, true), kInsertFirstPacket);
    EXPECT_FALSE(jb.WaitingForKeyFrame());
    FrameType type = kFrameEmpty;
    int64_t render = 0;
    EXPECT_EQ(jb.GetNextTimeStamp(0, type, render), 3000 * 101);
    EXPECT_EQ(type, kVideoFrameKey);
    EXPECT_EQ(jb.NumberOfFrameBuffers(), 150);
}

TEST_F(JitterBufferTest, FullPoolWithoutKeyFrameWaitsForOne)
{
    jb.SetNackMode(kNackAlways, -1, -1);
    for (int i = 0; i < VCMJitterBuffer::kMaxNumberOfFrames; ++i)
        ASSERT_EQ(Insert(static_cast<uint16_t>(10 * i), 3000 * (i + 1), true, false), kInsertFirstPacket);
    EXPECT_EQ(InsertFrame(2000, 3000 * 200), kInsertFirstPacket);
    EXPECT_TRUE(jb.WaitingForKeyFrame());
    EXPECT_EQ(DecodeComplete(), -1);   // a complete delta frame is not enough
    EXPECT_EQ(DecodeAny(), -1);
    EXPECT_EQ(InsertFrame(2010, 3000 * 201, kVideoFrameKey), kInsertFirstPacket);
    EXPECT_EQ(DecodeAny(), 3000 * 201);   // past the delta frame before it
    EXPECT_FALSE(jb.WaitingForKeyFrame());
}

TEST_F(JitterBufferTest, LongRunsOfLateDataFlush)
{
    ASSERT_EQ(InsertFrame(1000, 90000, kVideoFrameKey), kInsertFirstPacket);
    ASSERT_EQ(DecodeComplete(), 90000);
    // Late packets with payload count; a late empty packet does not.
    for (int i = 0; i < VCMJitterBuffer::kMaxConsecutiveOldPackets; ++i) {
        ASSERT_EQ(Insert(static_cast<uint16_t>(i), 3000, false, false), kVcmOldPacket);
        ASSERT_EQ(Insert(static_cast<uint16_t>(i), 3000, false, false, kFrameEmpty, 0), kVcmOldPacket);
    }
    EXPECT_EQ(Insert(400, 3000, false, false), kVcmFlushIndicator);
    EXPECT_EQ(jb.DiscardedPackets(), 301u);
    // After the flush nothing is old any more.
    EXPECT_EQ(InsertFrame(401, 3000, kVideoFrameKey), kInsertFirstPacket);
}

TEST_F(JitterBufferTest, SixtyFirstLateCompleteFrameFlushes)
{
    // Frames taken for packets before a later frame was decoded, filled after it.
    std::vector<VCMEncodedFrame*> frames;
    std::vector<VCMPacket> packets;
    const uint8_t byte = 1;
    for (int i = 0; i < 61; ++i) {
        packets.emplace_back(&byte, 1, wexo::test::VideoPacketHeader(static_cast<uint16_t>(i), 3000 * (i + 1),
                                                                     true, true));
        VCMEncodedFrame* f = nullptr;
        ASSERT_EQ(jb.GetFrame(packets.back(), f), 0);
        frames.push_back(f);
    }
    ASSERT_EQ(InsertFrame(1000, 900000, kVideoFrameKey), kInsertFirstPacket);
    ASSERT_EQ(DecodeComplete(), 900000);
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(jb.InsertPacket(frames[i], packets[i]), kInsertFirstPacket) << i;
    EXPECT_EQ(jb.InsertPacket(frames[60], packets[60]), kInsertFlushed);
}

TEST_F(JitterBufferTest, HybridModeStopsNackingAboveTheRttLimit)
{
    jb.SetNackMode(kNackHybridFec, 30, 300);
    jb.UpdateRtt(350);
    ASSERT_EQ(InsertFrame(10, 3000, kVideoFrameKey), kInsertFirstPacket);
    ASSERT_EQ(DecodeAny(), 3000);
    ASSERT_EQ(Insert(11, 6000, true, false), kInsertFirstPacket);   // 12 lost
    ASSERT_EQ(InsertFrame(13, 9000), kInsertFirstPacket);
    EXPECT_EQ(NackList(), std::vector<int>{-1});                    // nothing asked for
    EXPECT_EQ(DecodeAny(), 6000);                                   // no waiting

    // With a key frame oldest, the limit is three times higher.
    ASSERT_EQ(DecodeAny(), 9000);
    ASSERT_EQ(Insert(14, 12000, true, false, kVideoFrameKey), kInsertFirstPacket);
    ASSERT_EQ(Insert(16, 12000, false, true, kVideoFrameKey), kInsertIncomplete);
    EXPECT_EQ(NackList(), std::vector<int>{15});
}

TEST_F(JitterBufferTest, NackModeWaitsForRetransmissionsOneRttAndAHalf)
{
    jb.SetNackMode(kNackAlways, -1, -1);
    jb.UpdateRtt(200);
    ASSERT_EQ(InsertFrame(10, 3000, kVideoFrameKey), kInsertFirstPacket);
    ASSERT_EQ(DecodeAny(), 3000);
    ASSERT_EQ(Insert(11, 6000, true, false), kInsertFirstPacket);   // 12 lost
    ASSERT_EQ(Insert(13, 6000, false, true), kInsertIncomplete);
    ASSERT_EQ(InsertFrame(14, 9000), kInsertFirstPacket);
    EXPECT_EQ(NackList(), std::vector<int>{12});
    clock.AdvanceMs(250);   // 1.1 x 200 + 30
    EXPECT_EQ(DecodeAny(), -1);
    clock.AdvanceMs(1);
    VCMEncodedFrame* f = jb.GetFrameForDecoding();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->timeStamp, 6000u);
    EXPECT_TRUE(f->MissingFrame() == false);
    EXPECT_EQ(f->FragmentationHeader()->fragmentationVectorSize, 2);
    jb.ReleaseFrame(f);
    EXPECT_EQ(DecodeAny(), 9000);
}

TEST_F(JitterBufferTest, NackListAcrossTheWrapAndItsExtension)
{
    jb.SetNackMode(kNackAlways, -1, -1);
    ASSERT_EQ(InsertFrame(65530, 3000, kVideoFrameKey), kInsertFirstPacket);
    ASSERT_EQ(DecodeAny(), 3000);
    Insert(65532, 6000, true, false);
    Insert(65534, 6000, false, false);
    Insert(1, 9000, false, false);
    Insert(5, 9000, false, true);
    bool extended = false;
    // 11 candidates, 65531 ... 5, less the four received.
    EXPECT_EQ(NackList(&extended), (std::vector<int>{65531, 65533, 65535, 0, 2, 3, 4}));
    EXPECT_TRUE(extended);
    EXPECT_EQ(NackList(&extended), (std::vector<int>{65531, 65533, 65535, 0, 2, 3, 4}));
    EXPECT_FALSE(extended);
    Insert(7, 12000, false, true);
    EXPECT_EQ(NackList(&extended), (std::vector<int>{65531, 65533, 65535, 0, 2, 3, 4, 6}));
    EXPECT_TRUE(extended);
}

// Before the first decode the list starts at the oldest frame in decode
// order, not at whichever frame the pool's first slot holds; a first key
// frame without its first packet asks for the eight packets before it (how
// many it lacks is unknown; the sender ignores those it never sent), down to
// its first, instead of a key frame.
TEST_F(JitterBufferTest, FirstKeyFrameIsNackedDownToItsFirstPacket)
{
    jb.SetNackMode(kNackAlways, -1, -1);
    ASSERT_EQ(Insert(13, 6000, true, false), kInsertFirstPacket);   // a later delta frame, first slot
    ASSERT_EQ(Insert(12, 3000, false, true, kVideoFrameKey), kInsertFirstPacket);
    EXPECT_EQ(NackList(), (std::vector<int>{4, 5, 6, 7, 8, 9, 10, 11}));
    ASSERT_EQ(Insert(11, 3000, false, false, kVideoFrameKey), kInsertIncomplete);
    EXPECT_EQ(NackList(), (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10}));
    ASSERT_EQ(Insert(10, 3000, true, false, kVideoFrameKey), kInsertComplete);
    EXPECT_TRUE(NackList().empty());
    EXPECT_EQ(DecodeComplete(), 3000);
}

TEST_F(JitterBufferTest, OldestDeltaFrameBeforeAnyDecodeAsksForAKeyFrame)
{
    jb.SetNackMode(kNackAlways, -1, -1);
    ASSERT_EQ(Insert(20, 6000, false, true), kInsertFirstPacket);
    EXPECT_EQ(NackList(), std::vector<int>{-65536});
}

TEST_F(JitterBufferTest, NackRangeBeyondTheLimitAsksForAKeyFrame)
{
    jb.SetNackMode(kNackAlways, -1, -1);
    ASSERT_EQ(InsertFrame(100, 3000, kVideoFrameKey), kInsertFirstPacket);
    ASSERT_EQ(DecodeAny(), 3000);
    ASSERT_EQ(Insert(1102, 6000, false, true), kInsertFirstPacket);
    bool extended = false;
    EXPECT_EQ(NackList(&extended), std::vector<int>{-65536});
    EXPECT_TRUE(extended);
    EXPECT_TRUE(jb.WaitingForKeyFrame());
}

TEST_F(JitterBufferTest, IncomingRatesPerPeriod)
{
    uint32_t fps = 0, bps = 0;
    for (int i = 0; i < 15; ++i)
        InsertFrame(static_cast<uint16_t>(i), 3000 * (i + 1), i == 0 ? kVideoFrameKey : kVideoFrameDelta);
    clock.AdvanceMs(1000);
    jb.GetUpdate(fps, bps);
    EXPECT_EQ(fps, 7u);                 // (0 + 15) / 2
    EXPECT_EQ(bps, 15u * 800u);
    // Half a period later the same figures come back.
    InsertFrame(15, 3000 * 16);
    clock.AdvanceMs(500);
    jb.GetUpdate(fps, bps);
    EXPECT_EQ(fps, 15u);
    EXPECT_EQ(bps, 12000u);
    for (int i = 16; i < 45; ++i)
        InsertFrame(static_cast<uint16_t>(i), 3000 * (i + 1));
    clock.AdvanceMs(500);
    jb.GetUpdate(fps, bps);
    EXPECT_EQ(fps, (15u + 30u) / 2);
    EXPECT_EQ(bps, 30u * 800u);
}

TEST_F(JitterBufferTest, CompleteFrameWaitEndsWhenTheFrameCompletes)
{
    ASSERT_EQ(Insert(1, 3000, true, false, kVideoFrameKey), kInsertFirstPacket);
    EXPECT_EQ(jb.GetCompleteFrameForDecoding(0), nullptr);
    // The pause only makes the wait likely to be exercised; the result is the
    // same when the packet comes first.
    std::thread late([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Insert(2, 3000, false, true, kVideoFrameKey);
    });
    VCMEncodedFrame* f = jb.GetCompleteFrameForDecoding(5000);
    late.join();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->timeStamp, 3000u);
    jb.ReleaseFrame(f);
    // Stop wakes a waiting decoder at once.
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        jb.Stop();
    });
    EXPECT_EQ(jb.GetCompleteFrameForDecoding(60000), nullptr);
    stopper.join();
}

// Three threads as in a call: packets (reordered, some lost) on one, frames
// taken and released on another, NACK lists, statistics and NACK-mode
// changes on a third. Every frame handed out is newer than the one before.
TEST(JitterBufferThreads, ReceiveDecodeAndApiThreadsTogether)
{
    VcmFakeClock clock;
    VCMJitterBuffer jb(&clock);
    jb.Start();
    std::atomic<bool> done{false};
    std::thread receive([&] {
        std::vector<uint8_t> data(1200, 7);
        uint16_t seq = 60000;   // runs across the wrap
        for (uint32_t frame = 0; frame < 600; ++frame) {
            const uint32_t ts = 3000 * (frame + 1);
            const FrameType type = frame % 60 == 0 ? kVideoFrameKey : kVideoFrameDelta;
            std::vector<VCMPacket> packets;
            for (int p = 0; p < 3; ++p)
                packets.emplace_back(data.data(), 1200,
                                     wexo::test::VideoPacketHeader(seq++, ts, p == 0, p == 2, type));
            if (frame % 7 == 0)
                std::swap(packets[0], packets[2]);
            for (size_t p = 0; p < packets.size(); ++p) {
                if (frame % 11 == 5 && p == 1)
                    continue;   // lost
                VCMEncodedFrame* f = nullptr;
                if (jb.GetFrame(packets[p], f) == 0)
                    jb.InsertPacket(f, packets[p]);
            }
            clock.AdvanceMs(33);
        }
        done = true;
    });
    std::vector<uint32_t> decoded;
    std::thread decode([&] {
        while (!done || jb.GetCompleteFrameForDecoding(0) != nullptr) {
            VCMEncodedFrame* f = jb.GetCompleteFrameForDecoding(10);
            if (f == nullptr)
                f = jb.GetFrameForDecoding();
            if (f == nullptr)
                continue;
            decoded.push_back(f->timeStamp);
            jb.ReleaseFrame(f);
        }
    });
    std::thread api([&] {
        const VCMNackMode modes[] = {kNackAlways, kNackHybridFec, kNackOff};
        for (int i = 0; !done; ++i) {
            jb.SetNackMode(modes[i % 3], 30, 300);
            jb.UpdateRtt(static_cast<uint32_t>(i % 400));
            uint16_t size = 0;
            bool extended = false;
            jb.GetNackList(size, extended);
            uint32_t fps = 0, bps = 0;
            jb.GetUpdate(fps, bps);
            jb.GetEstimatedJitterMS();
            std::this_thread::yield();
        }
    });
    receive.join();
    api.join();
    decode.join();
    jb.Stop();
    ASSERT_FALSE(decoded.empty());
    for (size_t i = 1; i < decoded.size(); ++i)
        ASSERT_GT(decoded[i], decoded[i - 1]) << i;
}

TEST(JitterBufferCopy, DualTakesThePrimarysFramesWithItsOwnBytes)
{
    VcmFakeClock clock;
    VCMJitterBuffer primary(&clock, 0, 1, true);
    VCMJitterBuffer dual(&clock, 0, 2, false);
    primary.Start();
    dual.Start();
    std::vector<uint8_t> data(300);
    for (uint16_t i = 0; i < 4; ++i) {
        std::fill(data.begin(), data.end(), static_cast<uint8_t>(0xA0 + i));
        VCMPacket p(data.data(), 300,
                    wexo::test::VideoPacketHeader(i, 3000 * (i + 1u), true, true,
                                                  i == 0 ? kVideoFrameKey : kVideoFrameDelta));
        VCMEncodedFrame* f = nullptr;
        ASSERT_EQ(primary.GetFrame(p, f), 0);
        primary.InsertPacket(f, p);
    }
    VCMEncodedFrame* first = primary.GetCompleteFrameForDecoding(0);
    ASSERT_NE(first, nullptr);
    primary.ReleaseFrame(first);

    dual.CopyFrom(primary);
    primary.Flush();   // the copy does not share frames with the primary
    EXPECT_EQ(dual.LastDecodedTimestamp(), 3000u);
    for (uint32_t i = 1; i < 4; ++i) {
        VCMEncodedFrame* f = dual.GetCompleteFrameForDecoding(0);
        ASSERT_NE(f, nullptr) << i;
        EXPECT_EQ(f->timeStamp, 3000 * (i + 1));
        ASSERT_EQ(f->length, 300u);
        EXPECT_EQ(f->buffer[299], 0xA0 + i);
        dual.ReleaseFrame(f);
    }
    EXPECT_EQ(dual.GetCompleteFrameForDecoding(0), nullptr);
}

}  // namespace jitter_buffer_test
