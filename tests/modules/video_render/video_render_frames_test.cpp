// The render queue on a fake clock: age limits, pool limit, newest due
// picture, wake-up times, buffers exchanged rather than copied.
#include <gtest/gtest.h>

#include "modules/video_render/main/source/video_render_frames.h"
#include "platform/clock/mono_clock.h"
#include "tests/modules/audio_processing/trace_lines.h"
#include "tests/support/test_support.h"

namespace {

using ruvedor::VideoFrame;
using ruvedor::VideoRenderFrames;

// Drives the render queue with render times set relative to a fake clock, so what is due depends
// only on the test. Pictures enter through AddFrame, leave through FrameToRender and go back
// through ReturnFrame; skipped and returned ones show up in EmptyFrames. Each test gets its own
// fixture, hence an empty queue.
class RenderFramesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock is made current before its static reader is installed, as that function has no
        // object of its own to read from.
        clock_.makeCurrent();
        wexo::platform::setMonoClock(&wexo::test::FakeClock::currentNowMs);
    }
    void TearDown() override { wexo::platform::setMonoClock(nullptr); }
    static void Picture(VideoFrame& f, int64_t renderTimeMs, uint32_t ts = 0, uint32_t length = 6)
    {
        // A length of 0 still allocates one byte, so the picture has a buffer but reports no data.
        f.VerifyAndAllocate(length ? length : 1);
        f.length = length;
        f.width = 2;
        f.height = 2;
        f.timeStamp = ts;
        f.renderTimeMs = renderTimeMs;
    }
    int64_t now() const { return clock_.nowMs(); }

    wexo::test::FakeClock clock_{100000};
    VideoRenderFrames q_;
};

TEST_F(RenderFramesTest, RenderTimeLimits)
{
    struct Case {
        int64_t offset;
        bool accepted;
    } cases[] = {{-4001, false}, {-4000, true}, {10000, true}, {10001, false}};
    // Both limits are inclusive: 4000 ms late and 10000 ms early are still taken. AddFrame returns
    // a count on success, so any value from 0 up means accepted.
    for (const auto& c : cases) {
        VideoFrame f;
        Picture(f, now() + c.offset);
        EXPECT_EQ(q_.AddFrame(&f) >= 0, c.accepted) << c.offset;
    }
}

TEST_F(RenderFramesTest, PoolLimitAndBufferExchange)
{
    wexo::test::apm::TraceLines trace;
    VideoFrame f;
    Picture(f, now() + 1000);
    uint8_t* given = f.buffer;
    ASSERT_EQ(q_.AddFrame(&f), 1);
    EXPECT_NE(f.buffer, given);   // the caller holds the pool picture's buffer now
    EXPECT_GE(f.size, 6u);
    // The limit is passed only once more than 300 pictures wait, so the 301st still goes in and
    // the 302nd gets -1. `f` is filled anew each time because the exchange leaves it with another
    // buffer.
    for (int i = 2; i <= 301; ++i) {
        Picture(f, now() + 1000);
        ASSERT_EQ(q_.AddFrame(&f), i);
    }
    Picture(f, now() + 1000);
    EXPECT_EQ(q_.AddFrame(&f), -1);
    EXPECT_EQ(wexo::test::apm::TraceLines::count(trace.drain(), "too many frames, limit: 300"), 1u);

    // A picture without bytes cannot fill a pool picture without a buffer.
    VideoRenderFrames fresh;
    VideoFrame empty;
    Picture(empty, now(), 0, 0);
    EXPECT_EQ(fresh.AddFrame(&empty), -1);
    EXPECT_EQ(wexo::test::apm::TraceLines::count(trace.drain(), "Failed to allocate frame buffer."), 1u);
}

TEST_F(RenderFramesTest, NewestDuePictureAndWakeUps)
{
    EXPECT_EQ(q_.TimeToNextFrameRelease(), 200u);
    VideoFrame f;
    for (uint32_t ts : {1u, 2u, 3u}) {
        // The render times are now - 29, - 28 and - 27, so all three are due and only the last is
        // worth showing.
        Picture(f, now() - 30 + ts, ts);
        q_.AddFrame(&f);
    }
    Picture(f, now() + 11, 4);
    q_.AddFrame(&f);
    VideoFrame* due = q_.FrameToRender();
    ASSERT_NE(due, nullptr);
    EXPECT_EQ(due->timeStamp, 3u);
    // The two older pictures are passed over and recycled with their fields cleared, so no stale
    // time or size remains.
    ASSERT_EQ(q_.EmptyFrames().size(), 2u);
    for (const VideoFrame* dropped : q_.EmptyFrames()) {
        EXPECT_EQ(dropped->renderTimeMs, 0);
        EXPECT_EQ(dropped->width, 0u);
        EXPECT_EQ(dropped->length, 0u);
        EXPECT_EQ(dropped->timeStamp, 0u);
    }
    // A picture is released 10 ms before its render time: 11 - 10 leaves 1.
    EXPECT_EQ(q_.TimeToNextFrameRelease(), 1u);   // now + 11 is due in 1 ms
    EXPECT_EQ(q_.FrameToRender(), nullptr);
    clock_.advanceMs(1);
    VideoFrame* next = q_.FrameToRender();   // now + 10: due
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->timeStamp, 4u);
    q_.ReturnFrame(due);
    q_.ReturnFrame(next);
    // Returned pictures join the end of the list, so the last one returned is at the back.
    EXPECT_EQ(q_.EmptyFrames().back(), next);
    // With nothing waiting, the wake-up time falls back to the 200 ms of an empty queue.
    EXPECT_EQ(q_.TimeToNextFrameRelease(), 200u);
}

} // namespace
