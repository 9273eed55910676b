#include "modules/interface/module_common_types.h"
#include "modules/video_coding/codecs/interface/video_codec_interface.h"
#include "modules/video_conversion/interface/video_conversion.h"
#include "platform/clock/mono_clock.h"
#include "system_wrappers/interface/tick_util.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace ruvedor;

TEST(VideoFrame, GrowCopyAndSwap)
{
    VideoFrame f;
    EXPECT_EQ(f.frameFlags, 1u);
    EXPECT_STREQ(f.label, "/");
    // Growing without a buffer gives zeros; growing again keeps the bytes.
    f.VerifyAndAllocate(8);
    ASSERT_NE(f.buffer, nullptr);
    EXPECT_EQ(f.size, 8u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(f.buffer), 8), std::string(8, '\0'));
    memcpy(f.buffer, "abcdefgh", 8);
    f.VerifyAndAllocate(4);   // smaller: nothing changes
    EXPECT_EQ(f.size, 8u);
    f.VerifyAndAllocate(12);
    EXPECT_EQ(f.size, 12u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(f.buffer), 12), std::string("abcdefgh\0\0\0\0", 12));

    f.length = 10;
    f.width = 4;
    f.height = 2;
    f.sourceWidth = 2;
    f.sourceHeight = 4;
    f.rotation = 90;
    f.timeStamp = 9000;
    f.renderTimeMs = 77;
    f.frameFlags = 3;
    f.paddingWidth = 1;
    f.paddingHeight = 2;
    f.label = "/a";

    VideoFrame g;
    g.label = "/b";
    g.VerifyAndAllocate(10);
    uint8_t* before = g.buffer;
    ASSERT_EQ(g.CopyFrame(f), 0);
    EXPECT_EQ(g.buffer, before);   // big enough: no new buffer
    EXPECT_EQ(memcmp(g.buffer, f.buffer, 10), 0);
    EXPECT_EQ(g.length, 10u);
    EXPECT_EQ(g.width, 4u);
    EXPECT_EQ(g.height, 2u);
    EXPECT_EQ(g.sourceWidth, 2u);
    EXPECT_EQ(g.sourceHeight, 4u);
    EXPECT_EQ(g.rotation, 90u);
    EXPECT_EQ(g.timeStamp, 9000u);
    EXPECT_EQ(g.renderTimeMs, 77);
    EXPECT_EQ(g.frameFlags, 3u);
    EXPECT_EQ(g.paddingWidth, 1);
    EXPECT_EQ(g.paddingHeight, 2);
    EXPECT_STREQ(g.label, "/b");

    f.length = 20;   // more than the buffer holds
    EXPECT_EQ(g.CopyFrame(f), -1);
    f.length = 10;

    // Buffers circulate between a frame and an image without copying.
    RawImage image;
    image.label = "/dec";
    g.SwapFrame(image);   // the image had no buffer: the frame keeps its label
    EXPECT_EQ(g.buffer, nullptr);
    EXPECT_STREQ(g.label, "/b");
    EXPECT_EQ(image.buffer, before);
    EXPECT_EQ(image.length, 10u);
    EXPECT_STREQ(image.label, "/b");
    image.label = "/dec";
    g.SwapFrame(image);
    EXPECT_EQ(g.buffer, before);
    EXPECT_EQ(g.size, 10u);
    EXPECT_STREQ(g.label, "/dec");
    EXPECT_EQ(image.buffer, nullptr);
    EXPECT_STREQ(image.label, "/dec");
}

TEST(VideoRecords, DefaultsAndConversions)
{
    EncodedImage e;
    EXPECT_EQ(e.frameType, static_cast<uint32_t>(kDeltaFrame));
    EXPECT_EQ(e.qp, 255);
    EXPECT_EQ(e.completeFrame, 0);
    EXPECT_EQ(e.frameFlag, 1);
    EXPECT_EQ(e.length + e.size + e.timeStamp + e.rotation, 0u);

    EXPECT_EQ(ConvertFrameType(kKeyFrame), kVideoFrameKey);
    EXPECT_EQ(ConvertFrameType(kAltRefFrame), kVideoFrameAltRef);
    EXPECT_EQ(ConvertFrameType(static_cast<VideoFrameType>(4)), kVideoFrameDelta);
    EXPECT_EQ(ConvertFrameType(kVideoFrameGolden), kGoldenFrame);
    EXPECT_EQ(ConvertFrameType(static_cast<FrameType>(7)), kDeltaFrame);
    EXPECT_EQ(ConvertFrameType(kAudioFrameSpeech), kDeltaFrame);

    for (int t = 0; t <= 12; t++)
        EXPECT_EQ(IsLayeredCodec(static_cast<VideoCodecType>(t)), t == 3 || t == 5 || t == 7) << t;

    uint16_t d = MakeLayerDescriptor(2, 1, 3, true, 5);
    EXPECT_EQ(d, 2 | 1 << 2 | 2 << 4 | 0x40 | 5 << 8);
    EXPECT_EQ(LayerTemporalId(d), 2);
    EXPECT_EQ(LayerSpatialId(d), 1);
    EXPECT_EQ(LayerSpatialCount(d), 3);
    EXPECT_TRUE(LayerIsKey(d));
    EXPECT_EQ(LayerDropLevel(d), 5);

    EmptyDecodedImageCallback dc;
    RawImage r;
    EXPECT_EQ(dc.OnEncodedImage(nullptr, 0), 1);
    EXPECT_EQ(dc.Decoded(r), 0);
    EXPECT_EQ(dc.ReceivedDecodedReferenceFrame(1), -1);
    EXPECT_EQ(dc.ReceivedDecodedFrame(1), -1);
}

TEST(VideoRecords, BufferSizesAndCaptureTypes)
{
    struct {
        VideoType type;
        int w, h, bytes;
    } cases[] = {
        {kI420, 352, 288, 152064}, {kIYUV, 4, 2, 12},     {kYV12, 5, 3, 15 + 2 * 3 * 2},
        {kNV12, 7, 7, 49 + 2 * 16}, {kNV21, 2, 2, 6},     {kRGB24, 3, 3, 27},
        {kABGR, 3, 1, 12},          {kARGB, 2, 2, 16},    {kBGRA, 1, 1, 4},
        {kARGB4444, 3, 3, 18},      {kRGB565, 2, 2, 8},   {kARGB1555, 1, 5, 10},
        {kYUY2, 4, 2, 16},          {kUYVY, 5, 2, 24},    {kMJPG, 16, 16, -1},
        {kUnknown, 16, 16, -1},     {static_cast<VideoType>(16), 16, 16, -1},
        {kI420, -2, 2, -1},         {kI420, 0, 0, 0},     {kARGB, 65536, 65536, -1},
    };
    for (auto& c : cases)
        EXPECT_EQ(CalcBufferSize(c.type, c.w, c.h), c.bytes) << c.type << " " << c.w << "x" << c.h;

    const VideoType expected[] = {kI420, kYV12, kYUY2, kUYVY, kIYUV, kARGB, kRGB24,
                                  kRGB565, kARGB4444, kARGB1555, kMJPG, kNV12, kNV21, kBGRA};
    for (int t = 0; t < 14; t++)
        EXPECT_EQ(RawVideoTypeToCommonVideoVideoType(static_cast<RawVideoType>(t)), expected[t]) << t;
    EXPECT_EQ(RawVideoTypeToCommonVideoVideoType(static_cast<RawVideoType>(14)), kUnknown);
    EXPECT_EQ(RawVideoTypeToCommonVideoVideoType(static_cast<RawVideoType>(-1)), kUnknown);
    EXPECT_EQ(RawVideoTypeToCommonVideoVideoType(kVideoUnknown), kUnknown);
}

TEST(TickTime, FollowsThePlatformClock)
{
    wexo::test::FakeClock clock(5000);
    clock.makeCurrent();
    wexo::platform::setMonoClock(&wexo::test::FakeClock::currentNowMs);
    EXPECT_EQ(TickTime::Now().Ticks(), 5000LL * 1000000);
    EXPECT_EQ(TickTime::MillisecondTimestamp(), 5000);
    TickTime a = TickTime::Now();
    clock.advanceMs(7);
    TickTimeBase base;
    EXPECT_EQ(base.MillisecondTimestamp(), 5007);
    EXPECT_EQ(base.MicrosecondTimestamp(), 5007000);
    EXPECT_EQ(TickTime::TicksToMilliseconds(TickTime::Now() - a), 7);
    wexo::platform::setMonoClock(nullptr);
    int64_t real = TickTime::MillisecondTimestamp();
    EXPECT_NE(real, 5007);
    EXPECT_LE(real, TickTime::MillisecondTimestamp());
}
