// An incoming stream with its delivery thread, times on a fake clock: the
// thread wakes on real events, so each check waits for a delivery with a
// deadline and the clock is moved between pictures.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "modules/video_render/main/source/incoming_video_stream.h"
#include "platform/clock/mono_clock.h"
#include "tests/support/test_support.h"
#include "tests/support/video_fakes.h"

namespace {

using ruvedor::IncomingVideoStream;
using ruvedor::VideoFrame;
using wexo::test::RecordingRenderCallback;
using wexo::test::RecordingRenderObserver;

class StreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clock_.makeCurrent();
        wexo::platform::setMonoClock(&wexo::test::FakeClock::currentNowMs);
        stream_ = new IncomingVideoStream(1, 7);
        stream_->SetRenderCallback(&cb_);
    }
    void TearDown() override
    {
        delete stream_;
        wexo::platform::setMonoClock(nullptr);
    }
    // Queues a w x h picture due at now + dueInMs.
    void Push(uint32_t ts, int64_t dueInMs = 0, int w = 4, int h = 4)
    {
        VideoFrame f;
        const auto p = wexo::test::SyntheticI420(w, h, static_cast<int>(ts));
        f.VerifyAndAllocate(static_cast<uint32_t>(p.size()));
        memcpy(f.buffer, p.data(), p.size());
        f.length = static_cast<uint32_t>(p.size());
        f.width = w;
        f.height = h;
        f.timeStamp = ts;
        f.renderTimeMs = clock_.nowMs() + dueInMs;
        ASSERT_EQ(stream_->RenderFrame(7, f), 0);
    }
    // Queues a picture due now and waits until it is delivered (start or
    // time-out images may be delivered meanwhile).
    void PushAndWait(uint32_t ts)
    {
        const size_t n = cb_.FrameCount();
        Push(ts);
        ASSERT_TRUE(wexo::test::WaitUntil(cb_.m, cb_.cv, [&] {
            return std::any_of(cb_.frames.begin() + n, cb_.frames.end(),
                               [&](const wexo::test::SeenFrame& f) { return f.timeStamp == ts; });
        })) << ts;
    }
    std::vector<std::string> EventsFrom(size_t first)
    {
        const auto all = cb_.Events();
        return std::vector<std::string>(all.begin() + std::min(first, all.size()), all.end());
    }

    wexo::test::FakeClock clock_{100000};
    RecordingRenderCallback cb_;
    IncomingVideoStream* stream_ = nullptr;
};

TEST_F(StreamTest, OnlyTheNewestDuePictureIsDelivered)
{
    VideoFrame f;
    f.VerifyAndAllocate(24);
    f.length = 24;
    EXPECT_EQ(stream_->RenderFrame(7, f), -1);   // not running
    ASSERT_EQ(stream_->Start(), 0);
    EXPECT_EQ(stream_->Start(), 0);
    for (uint32_t ts : {1u, 2u, 3u})
        Push(ts, 50);
    clock_.advanceMs(50);
    ASSERT_TRUE(cb_.WaitFrames(1));
    PushAndWait(4);
    std::vector<uint32_t> seen;
    {
        std::lock_guard<std::mutex> l(cb_.m);
        for (const auto& s : cb_.frames)
            seen.push_back(s.timeStamp);
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{3, 4}));
    EXPECT_EQ(stream_->Stop(), 0);
    EXPECT_EQ(stream_->Stop(), 0);
}

TEST_F(StreamTest, ScheduledRotationAndMirroringApplyByTimeStamp)
{
    ASSERT_EQ(stream_->Start(), 0);
    stream_->SetRotation(90, 100, true, false);
    stream_->SetRotation(180, 200, false, false);
    EXPECT_EQ(stream_->Rotation(), 180u);
    stream_->SetRotation(90, 50, true, false);     // older than the newest entry: ignored
    stream_->SetRotation(180, 200, false, false);  // the newest entry again: ignored
    EXPECT_EQ(stream_->Rotation(), 180u);

    const size_t start = cb_.Events().size();
    PushAndWait(80);    // before every entry: nothing applies
    PushAndWait(150);   // passes the entry at 100, stops at 200: nothing applies
    PushAndWait(200);
    EXPECT_EQ(EventsFrom(start),
              (std::vector<std::string>{"frame 80", "frame 150", "rotation 180", "mirror 0 1", "frame 200"}));
    stream_->SetRotation(270, 200, true, false);   // same time stamp: goes into the following entry
    EXPECT_EQ(stream_->Rotation(), 270u);
    const size_t later = cb_.Events().size();
    PushAndWait(201);
    EXPECT_EQ(EventsFrom(later), (std::vector<std::string>{"rotation 270", "mirror 0 0", "frame 201"}));
}

TEST_F(StreamTest, ObserverHearsGeometryRateAndContinuity)
{
    RecordingRenderObserver obs;
    RecordingRenderObserver other;
    ASSERT_EQ(stream_->RegisterRenderObserver(&obs), 0);
    EXPECT_EQ(stream_->RegisterRenderObserver(&obs), 0);
    EXPECT_EQ(stream_->RegisterRenderObserver(&other), -1);
    EXPECT_EQ(stream_->IncomingRate(), 0u);
    ASSERT_EQ(stream_->Start(), 0);

    // 5 s of pictures every 40 ms, then a 1 s pause, then 4 s more.
    for (int i = 0; i <= 125; ++i) {
        PushAndWait(1000 + i);
        clock_.advanceMs(40);
    }
    clock_.advanceMs(960);
    for (int i = 0; i <= 100; ++i) {
        PushAndWait(5000 + i);
        clock_.advanceMs(40);
    }
    ASSERT_TRUE(wexo::test::WaitUntil(obs.m, obs.cv, [&] { return obs.continuity.size() >= 2; }));
    EXPECT_NEAR(stream_->IncomingRate(), 25, 1);
    std::lock_guard<std::mutex> l(obs.m);
    EXPECT_EQ(obs.continuity[0], std::make_pair(0u, 5000u));
    EXPECT_EQ(obs.continuity[1].first, 1000u);
    EXPECT_EQ(obs.continuity[1].second, 4000u);
    ASSERT_EQ(obs.geometry.size(), 1u);   // one size, no rotation change
    EXPECT_EQ(obs.geometry[0].width, 4);
    EXPECT_EQ(obs.geometry[0].rotation, 0);
    EXPECT_TRUE(obs.geometry[0].mirrorFlag);
    ASSERT_GE(obs.rates.size(), 2u);   // the first measurement spans the time since creation
    EXPECT_NEAR(obs.rates[1], 25, 1);
}

TEST_F(StreamTest, StartAndTimeoutImages)
{
    VideoFrame image;
    image.VerifyAndAllocate(24);
    image.length = 24;
    image.width = image.height = 4;
    image.timeStamp = 11;
    ASSERT_EQ(stream_->SetStartImage(image), 0);
    image.timeStamp = 22;
    ASSERT_EQ(stream_->SetTimeoutImage(image, 500), 0);
    ASSERT_EQ(stream_->Start(), 0);
    ASSERT_TRUE(cb_.WaitFrames(2));   // idle cycles repeat the start image
    {
        // The delivery thread goes on adding to the list.
        std::lock_guard<std::mutex> l(cb_.m);
        EXPECT_EQ(cb_.frames[0].timeStamp, 11u);
        EXPECT_EQ(cb_.frames[1].timeStamp, 11u);
    }

    PushAndWait(33);
    const size_t n = cb_.FrameCount();
    clock_.advanceMs(501);
    ASSERT_TRUE(cb_.WaitFrames(n + 2));
    std::lock_guard<std::mutex> l(cb_.m);
    EXPECT_EQ(cb_.frames[n].timeStamp, 22u);
    EXPECT_EQ(cb_.frames[n + 1].timeStamp, 22u);
}

TEST_F(StreamTest, SnapshotOfARotatedPicture)
{
    stream_->SetRotation(90, 0, true, false);
    ASSERT_EQ(stream_->Start(), 0);
    const size_t n = cb_.FrameCount();
    Push(5, 0, 640, 480);
    ASSERT_TRUE(cb_.WaitFrames(n + 1));
    VideoFrame out;
    out.VerifyAndAllocate(640 * 480 * 3 / 2);
    // The rotated picture is exchanged into the stream after the callback:
    // poll until the snapshot shows it.
    ASSERT_TRUE(wexo::test::waitFor([&] { return stream_->GetLastRenderedFrame(out) == 0 && out.width == 480; }));
    EXPECT_EQ(out.height, 640u);
    EXPECT_EQ(out.length, 460800u);
    // Clockwise: the picture's bottom-left corner becomes the top-left.
    const auto src = wexo::test::SyntheticI420(640, 480, 5);
    for (int y = 0; y < 640; y += 97)
        for (int x = 0; x < 480; x += 89)
            ASSERT_EQ(out.buffer[y * 480 + x], src[(479 - x) * 640 + y]) << x << "," << y;
}

TEST_F(StreamTest, ExternalCallbackTakesThePictures)
{
    RecordingRenderCallback external;
    stream_->SetExternalCallback(&external);
    stream_->SetRotation(90, 0, false, false);
    ASSERT_EQ(stream_->Start(), 0);
    const size_t before = cb_.Events().size();
    Push(9);
    ASSERT_TRUE(external.WaitFrames(1));
    EXPECT_EQ(cb_.Events().size(), before);   // no schedule, no picture for the render callback
    stream_->SetRenderUniqueId("abc");
    EXPECT_EQ(external.Events().back(), "id abc");
}

// A callback that stops its own stream from inside a delivery.
class StoppingCallback : public RecordingRenderCallback {
public:
    int32_t RenderFrame(uint32_t id, VideoFrame& f) override
    {
        RecordingRenderCallback::RenderFrame(id, f);
        stream->Stop();
        stopped = true;
        return 0;
    }
    IncomingVideoStream* stream = nullptr;
    std::atomic<bool> stopped{false};
};

TEST_F(StreamTest, ACallbackStoppingItsStreamDoesNotWaitForItself)
{
    StoppingCallback stopper;
    stopper.stream = stream_;
    stream_->SetRenderCallback(&stopper);
    ASSERT_EQ(stream_->Start(), 0);
    VideoFrame f;
    f.VerifyAndAllocate(24);
    f.length = 24;
    f.width = f.height = 4;
    f.renderTimeMs = clock_.nowMs();
    ASSERT_EQ(stream_->RenderFrame(7, f), 0);
    ASSERT_TRUE(wexo::test::waitFor([&] { return stopper.stopped.load(); }, 2000));
    EXPECT_EQ(stream_->RenderFrame(7, f), -1);
    ASSERT_EQ(stream_->Start(), 0);   // joins the old thread, runs a new one
    stream_->SetRenderCallback(&cb_);
    PushAndWait(12);
}

} // namespace
