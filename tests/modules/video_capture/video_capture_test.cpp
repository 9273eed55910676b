// The capture modules on a fake clock: external input (cut, raw bytes,
// lengths, repeated times, black start pictures, clipping), the camera module
// over a synthetic camera behind the framework table (aspect crop, zoom,
// restart, pre-encoded pieces and their controls), reports from Process, and
// the device questions.
#include <gtest/gtest.h>

#include <cstring>

#include "modules/video_capture/main/interface/video_capture.h"
#include "modules/video_conversion/interface/video_conversion.h"
#include "platform/clock/mono_clock.h"
#include "tests/modules/audio_processing/trace_lines.h"
#include "tests/support/test_support.h"
#include "tests/support/video_fakes.h"

namespace {

using namespace ruvedor;
using wexo::test::FakeZezVideo;
using wexo::test::RecordingCaptureCallback;
using wexo::test::SyntheticI420;
using Bytes = std::vector<uint8_t>;

// The w x h I420 picture cut from a W x H one at (x, y), x and y even.
Bytes CutI420(const Bytes& p, int W, int H, int x, int y, int w, int h)
{
    // Luma rows come first: row r of the cut starts at (y + r) * W + x of the source.
    Bytes out;
    for (int r = 0; r < h; ++r)
        out.insert(out.end(), p.begin() + (y + r) * W + x, p.begin() + (y + r) * W + x + w);
    // The source's chroma planes are rounded up for odd sizes, as the 4:2:0 layout has one chroma
    // sample for each started pair.
    const int CW = (W + 1) / 2, CH = (H + 1) / 2;
    for (int plane = 0; plane < 2; ++plane) {
        // U starts right after the luma and V one chroma plane later. For 640x480 that is 307200
        // and 384000. The start inside a plane is x / 2, y / 2, which is exact for even x and y
        // alone.
        const size_t base = size_t(W) * H + size_t(plane) * CW * CH;
        for (int r = 0; r < (h + 1) / 2; ++r)
            out.insert(out.end(), p.begin() + base + (y / 2 + r) * CW + x / 2,
                       p.begin() + base + (y / 2 + r) * CW + x / 2 + (w + 1) / 2);
    }
    return out;
}

// Time moves only when a test advances clock_, so rates, windows and waiting times come out as
// exact numbers. cb_ gathers everything the module reports.
class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The platform takes a plain function, which can't carry an object, so this clock is made
        // the current one before the function is installed.
        clock_.makeCurrent();
        wexo::platform::setMonoClock(&wexo::test::FakeClock::currentNowMs);
    }
    // The function is taken out again before clock_ is destroyed, so that later code doesn't ask a
    // clock that no longer exists.
    void TearDown() override { wexo::platform::setMonoClock(nullptr); }

    // Makes a module fed by hand. Create also sets the input pointer the pictures are pushed into.
    // The reference taken here is given back by the Release at the end of each test. cb_ is
    // registered twice, once for pictures and once for events such as rates and alarms.
    VideoCaptureModule* External(VideoCaptureExternal*& in)
    {
        VideoCaptureModule* m = VideoCaptureFactory::Create(5, in);
        m->AddRef();
        m->RegisterCaptureDataCallback(cb_);
        m->RegisterCaptureCallback(cb_);
        return m;
    }
    static VideoCaptureCapability I420Caps(int w, int h)
    {
        VideoCaptureCapability c;
        c.width = w;
        c.height = h;
        c.rawType = kVideoI420;
        return c;
    }
    // Takes the bytes by value, so the caller's copy stays as a reference if the module changes
    // the buffer. The clock moves 33 ms first, about 30 pictures a second. A capture time of 0
    // means none is given: many pictures in a row use it without counting as repeated.
    int32_t Push(VideoCaptureExternal* in, Bytes p, const VideoCaptureCapability& c, int64_t t = 0)
    {
        clock_.advanceMs(33);
        return in->IncomingFrame(p.data(), static_cast<int32_t>(p.size()), c, t);
    }

    wexo::test::FakeClock clock_{100000};
    RecordingCaptureCallback cb_;
};

TEST_F(CaptureTest, ExternalInputCutsConvertsAndRefuses)
{
    wexo::test::apm::TraceLines trace;
    VideoCaptureExternal* in = nullptr;
    VideoCaptureModule* m = External(in);

    // Right and bottom remainder cut to multiples of 4.
    const Bytes odd = SyntheticI420(642, 482, 1);
    // 642 and 482 both leave 2 when divided by 4, so the last two columns and rows go and 640x480
    // remains.
    ASSERT_EQ(Push(in, odd, I420Caps(642, 482)), 0);
    ASSERT_EQ(cb_.frames.size(), 1u);
    EXPECT_EQ(cb_.frames[0].width, 640u);
    EXPECT_EQ(cb_.frames[0].height, 480u);
    EXPECT_EQ(cb_.frames[0].bytes, CutI420(odd, 642, 482, 0, 0, 640, 480));
    // The timestamp is the render time in 90 kHz ticks, cut to 32 bits in the same way on both
    // sides.
    EXPECT_EQ(cb_.frames[0].timeStamp, uint32_t(cb_.frames[0].renderTimeMs * 90));
    // The size reported is the one that came in and not the size after the cut.
    EXPECT_EQ(cb_.sizes, (std::vector<std::pair<int32_t, int32_t>>{{642, 482}}));

    // No raw format: the bytes as they came.
    VideoCaptureCapability raw = I420Caps(10, 10);
    // Without a raw format the stated 10x10 isn't compared with the five bytes given.
    raw.rawType = kVideoUnknown;
    const Bytes blob = {1, 2, 3, 4, 5};
    ASSERT_EQ(Push(in, blob, raw), 0);
    EXPECT_EQ(cb_.frames.back().bytes, blob);

    // A YUY2 picture of the wrong length is refused; the right length converts.
    VideoCaptureCapability yuy2 = I420Caps(64, 48);
    yuy2.rawType = kVideoYUY2;
    // YUY2 takes two bytes per pixel, 6144 for 64x48, and this buffer has 6143.
    EXPECT_EQ(Push(in, Bytes(64 * 48 * 2 - 1, 90), yuy2), -1);
    Bytes packed(64 * 48 * 2);
    // YUY2 alternates luma and chroma bytes, so even positions hold Y and odd ones U or V.
    for (size_t i = 0; i < packed.size(); ++i)
        packed[i] = i % 2 ? 128 : 77;   // Y 77, U and V 128
    ASSERT_EQ(Push(in, packed, yuy2), 0);
    // In I420 the same flat colour is 3072 bytes of 77 followed by 1536 bytes of 128.
    EXPECT_EQ(cb_.frames.back().bytes, [] {
        Bytes e(64 * 48 * 3 / 2, 128);
        std::fill(e.begin(), e.begin() + 64 * 48, 77);
        return e;
    }());

    // The same capture time twice: the second picture is not delivered.
    const size_t before = cb_.frames.size();
    // The same bytes were already accepted at the top of the test and are accepted again here, so
    // the refusal that follows is due to the repeated time and not to the repeated content.
    EXPECT_EQ(Push(in, odd, I420Caps(642, 482), 777000), 0);
    EXPECT_EQ(Push(in, odd, I420Caps(642, 482), 777000), -1);
    EXPECT_EQ(cb_.frames.size(), before + 1);
    EXPECT_EQ(cb_.frames.back().renderTimeMs, 777000);

    // A bottom-up picture arrives upright.
    Bytes up = SyntheticI420(64, 48, 3);
    // A negative height marks the rows as running from bottom to top, so the first row delivered
    // has to be row 47 of the input.
    ASSERT_EQ(Push(in, up, I420Caps(64, -48)), 0);
    EXPECT_EQ(Bytes(cb_.frames.back().bytes.begin(), cb_.frames.back().bytes.begin() + 64),
              Bytes(up.begin() + 47 * 64, up.begin() + 48 * 64));
    const auto lines = trace.drain();
    // One line, from the short YUY2 picture; the picture with the repeated time is refused without
    // this message.
    EXPECT_EQ(wexo::test::apm::TraceLines::count(lines, "Wrong incoming frame length."), 1u);
    m->Release();
}

TEST_F(CaptureTest, BlackStartPicturesAreHeldBack)
{
    VideoCaptureExternal* in = nullptr;
    VideoCaptureModule* m = External(in);
    // Black in I420 is luma 0 with both chroma planes at 128. All zero bytes would be a green
    // picture.
    Bytes black(64 * 48 * 3 / 2, 0);
    std::fill(black.begin() + 64 * 48, black.end(), 128);
    EXPECT_EQ(Push(in, black, I420Caps(64, 48)), -1);
    EXPECT_EQ(Push(in, black, I420Caps(64, 48)), -1);
    EXPECT_EQ(cb_.frames.size(), 0u);
    // One picture with content ends the check for good, so the black one after it is delivered.
    ASSERT_EQ(Push(in, SyntheticI420(64, 48, 0), I420Caps(64, 48)), 0);
    EXPECT_EQ(Push(in, black, I420Caps(64, 48)), 0);   // the check is over
    EXPECT_EQ(cb_.frames.size(), 2u);

    // Restarting the capture starts a new window, which ends after 3 s.
    m->StartCapture(I420Caps(64, 48));
    EXPECT_EQ(Push(in, black, I420Caps(64, 48)), -1);
    // With the 33 ms each Push adds, the next picture arrives 3066 ms after the start and is past
    // the window.
    clock_.advanceMs(3000);
    EXPECT_EQ(Push(in, black, I420Caps(64, 48)), 0);
    m->Release();
}

TEST_F(CaptureTest, ClippingSnapsAndRefusesRepeats)
{
    VideoCaptureExternal* in = nullptr;
    VideoCaptureModule* m = External(in);
    // Clipping is snapped to whole pixels of the picture, so the module has to have seen the size
    // first.
    ASSERT_EQ(Push(in, SyntheticI420(640, 480, 0), I420Caps(640, 480)), 0);

    // Variables and not constants, because SetClipping writes the snapped values back through its
    // arguments.
    float x = 0.1f, y = 0.1f, s = 0.5f;
    EXPECT_EQ(m->SetClipping(x, y, s, true), 0);
    EXPECT_FLOAT_EQ(x, 64.f / 640);   // 64.5 -> 64
    EXPECT_FLOAT_EQ(y, 48.f / 480);
    EXPECT_FLOAT_EQ(s, 0.5f);
    // The first call may have changed x, y and s, so the same request is built afresh. Asking for
    // the clipping already in force is refused.
    float x2 = 0.1f, y2 = 0.1f, s2 = 0.5f;
    EXPECT_EQ(m->SetClipping(x2, y2, s2, false), -1);
    // A scale above 1 would reach outside the picture.
    float big = 1.5f;
    EXPECT_EQ(m->SetClipping(x2, y2, big, false), -1);

    const Bytes p = SyntheticI420(640, 480, 2);
    ASSERT_EQ(Push(in, p, I420Caps(640, 480)), 0);
    // Half of 640x480, cut at 0.1 of each side: 320x240 from (64, 48).
    EXPECT_EQ(cb_.frames.back().width, 320u);
    EXPECT_EQ(cb_.frames.back().height, 240u);
    EXPECT_EQ(cb_.frames.back().bytes, CutI420(p, 640, 480, 64, 48, 320, 240));
    EXPECT_EQ(cb_.frames.back().frameFlags & 1, 1u);   // marked once
    ASSERT_EQ(Push(in, p, I420Caps(640, 480)), 0);
    EXPECT_EQ(cb_.frames.back().frameFlags & 1, 0u);

    // Going back to the whole picture is accepted even the second time, unlike a repeated partial
    // clipping.
    for (int i = 0; i < 2; ++i) {
        float a = 0, b = 0, one = 1.0f;
        EXPECT_EQ(m->SetClipping(a, b, one, false), 0);
    }
    m->Release();
}

TEST_F(CaptureTest, ProcessReportsRateAlarmAndSendsTheStartImage)
{
    VideoCaptureExternal* in = nullptr;
    VideoCaptureModule* m = External(in);
    // Both reports are switched on here before Process is expected to make them.
    m->EnableFrameRateCallback(true);
    m->EnableNoPictureAlarm(true);

    VideoFrame image;
    const Bytes still = SyntheticI420(32, 32, 9);
    // The buffer has to be allocated before the copy below.
    image.VerifyAndAllocate(static_cast<uint32_t>(still.size()));
    memcpy(image.buffer, still.data(), still.size());
    image.length = static_cast<uint32_t>(still.size());
    image.width = image.height = 32;
    // The rate must lie between 1 and 60 pictures a second; 0 and 61 are the first values outside.
    EXPECT_EQ(m->StartSendImage(image, 0), -1);
    EXPECT_EQ(m->StartSendImage(image, 61), -1);
    ASSERT_EQ(m->StartSendImage(image, 5), 0);
    EXPECT_EQ(m->TimeUntilNextProcess(), 0);
    m->Process();   // no pictures yet: alarm, and the start image goes out
    EXPECT_EQ(cb_.alarms, std::vector<VideoCaptureAlarm>{Raised});
    ASSERT_EQ(cb_.frames.size(), 1u);
    EXPECT_EQ(cb_.frames[0].bytes, still);
    // At 5 images a second one is due every 1000 / 5 = 200 ms. After 150 ms the answer is down to
    // 50.
    EXPECT_EQ(m->TimeUntilNextProcess(), 200);
    clock_.advanceMs(150);
    EXPECT_EQ(m->TimeUntilNextProcess(), 50);
    clock_.advanceMs(50);
    m->Process();
    EXPECT_EQ(cb_.frames.size(), 2u);

    // 2 s of pictures at 25 frames/s: the image stops, the rate is reported.
    for (int i = 0; i < 50; ++i) {
        // IncomingFrame is called directly because Push would add its own 33 ms. Fifty steps of 40
        // ms make 2000 ms, which gives exactly the 25 expected below.
        clock_.advanceMs(40);
        VideoCaptureCapability c = I420Caps(32, 32);
        Bytes p = SyntheticI420(32, 32, i);
        ASSERT_EQ(in->IncomingFrame(p.data(), static_cast<int32_t>(p.size()), c), 0);
    }
    EXPECT_EQ(m->TimeUntilNextProcess(), 0);
    m->Process();
    EXPECT_EQ(cb_.alarms, (std::vector<VideoCaptureAlarm>{Raised, Cleared}));
    ASSERT_EQ(cb_.rates.size(), 1u);
    EXPECT_EQ(cb_.rates[0], 25u);
    const size_t n = cb_.frames.size();
    // A second without pictures raises the alarm again, but the start image doesn't come back.
    clock_.advanceMs(1000);
    m->Process();
    EXPECT_EQ(cb_.frames.size(), n);   // the start image ended with the first picture
    EXPECT_EQ(cb_.alarms.back(), Raised);
    m->Release();
}

TEST_F(CaptureTest, CaptureDelayIsReportedOnceAtTheNextPicture)
{
    VideoCaptureExternal* in = nullptr;
    VideoCaptureModule* m = External(in);
    // The delay is stored now and reported with the next picture. The second picture brings no
    // further report, while CaptureDelay goes on answering the value.
    m->SetCaptureDelay(120);
    ASSERT_EQ(Push(in, SyntheticI420(32, 32, 1), I420Caps(32, 32)), 0);
    ASSERT_EQ(Push(in, SyntheticI420(32, 32, 2), I420Caps(32, 32)), 0);
    EXPECT_EQ(cb_.delays, std::vector<int32_t>{120});
    EXPECT_EQ(m->CaptureDelay(), 120);
    // A module fed by hand has no camera behind it, so stopping and rotating are refused.
    EXPECT_EQ(m->StopCapture(), -1);
    EXPECT_EQ(m->SetCaptureRotation(kCameraRotate90), -1);
    m->Release();
}

// Adds a fake framework with two cameras and a module on the first. Pictures go in through the
// framework, so the tests see both what the module delivers and what the framework is left with.
class CameraTest : public CaptureTest {
protected:
    void SetUp() override
    {
        // The clock is installed before the module is created, and the cameras are listed before
        // it looks for its device.
        CaptureTest::SetUp();
        // Identifier, name, facing, rotation and supported sizes. DeviceInformation shows the
        // facing value 2 read back as a back camera and 1 as a front one. The second camera has no
        // sizes, for the empty cases.
        fake_.cameras.push_back({"cam-back", "Back Camera", 2, 90, {{640, 480, 30}, {1280, 720, 30}, {1920, 1080, 30}}});
        fake_.cameras.push_back({"cam-front", "Front Camera", 1, 270, {}});
        m_ = VideoCaptureFactory::Create(9, "cam-back");
        ASSERT_NE(m_, nullptr);
        m_->AddRef();
        m_->RegisterCaptureDataCallback(cb_);
    }
    void TearDown() override
    {
        // The module goes first, while the fake framework and the clock it may use are still
        // there.
        m_->Release();
        CaptureTest::TearDown();
    }
    // One camera picture; returns the size the framework goes on with.
    std::pair<int, int> Shoot(Bytes& p, int w, int h, const char* id = "cam-back")
    {
        clock_.advanceMs(33);
        // Capture changes w and h through references and may rewrite the picture in p, so a test
        // that needs the input keeps its own copy.
        fake_.Capture(id, w, h, p.data(), nullptr, 2, 90, 0);
        return {w, h};
    }

    FakeZezVideo fake_;
    VideoCaptureModule* m_ = nullptr;
};

TEST_F(CameraTest, StartStopAndAspectCrop)
{
    VideoCaptureCapability want = I420Caps(640, 360);
    want.maxFPS = 15;
    // Without an aspect, as in the other camera tests, a 640x480 picture goes through uncropped.
    want.aspect = 16.f / 9;
    ASSERT_EQ(m_->StartCapture(want), 0);
    EXPECT_TRUE(m_->CaptureStarted());
    EXPECT_EQ(fake_.requests, std::vector<std::string>{"start cam-back 640x360@15"});

    Bytes p = SyntheticI420(640, 480, 4);
    const Bytes original = p;
    Bytes other = p;
    Shoot(other, 640, 480, "cam-front");   // other devices are ignored
    EXPECT_EQ(cb_.frames.size(), 0u);
    // 640 / (16 / 9) = 360 rows stay. The 120 others are split evenly, so the cut starts at row
    // 60.
    EXPECT_EQ(Shoot(p, 640, 480), std::make_pair(640, 360));
    ASSERT_EQ(cb_.frames.size(), 1u);
    const Bytes cut = CutI420(original, 640, 480, 0, 60, 640, 360);
    EXPECT_EQ(cb_.frames[0].bytes, cut);
    EXPECT_EQ(Bytes(p.begin(), p.begin() + cut.size()), cut);   // the framework goes on with the crop
    EXPECT_EQ(cb_.frames[0].rotation, 90u);
    ASSERT_EQ(cb_.rotations.size(), 1u);
    EXPECT_TRUE(cb_.rotations[0].back);

    ASSERT_EQ(m_->StopCapture(), 0);
    EXPECT_FALSE(m_->CaptureStarted());
    // Stopping takes the module off the framework's list as well as asking for the camera to stop.
    EXPECT_EQ(fake_.SinkCount(), 0u);
    EXPECT_EQ(fake_.requests.back(), "stop cam-back");
}

TEST_F(CameraTest, ZoomRestartAndSizeChange)
{
    ASSERT_EQ(m_->StartCapture(I420Caps(640, 480)), 0);
    Bytes p = SyntheticI420(640, 480, 5);
    // Gives the module a picture size for the clipping to be worked out from.
    Shoot(p, 640, 480);
    float x = 0.25f, y = 0.25f, s = 0.5f;
    // A quarter of 640x480 from each edge and half the size: 320x240 from (160, 120).
    ASSERT_EQ(m_->SetClipping(x, y, s, false), 0);
    const Bytes original = SyntheticI420(640, 480, 6);
    p = original;
    EXPECT_EQ(Shoot(p, 640, 480), std::make_pair(640, 480));   // a zoom leaves the framework's picture
    EXPECT_EQ(cb_.frames.back().width, 320u);
    EXPECT_EQ(cb_.frames.back().bytes, CutI420(original, 640, 480, 160, 120, 320, 240));

    // After a restart a picture of the old size is held to be a leftover and dropped. The first
    // one of another size, 320x240 here, is delivered and its size reported.
    ASSERT_EQ(m_->RestartCapture(), 0);
    const size_t n = cb_.frames.size();
    p = original;
    EXPECT_EQ(Shoot(p, 640, 480), std::make_pair(0, 0));   // dropped, and the framework told so
    EXPECT_EQ(cb_.frames.size(), n);
    p = SyntheticI420(320, 240, 7);
    Shoot(p, 320, 240);
    EXPECT_EQ(cb_.frames.size(), n + 1);
    EXPECT_EQ(cb_.sizes.back(), std::make_pair(320, 240));
}

TEST_F(CameraTest, PreEncodedPiecesCarryTheControls)
{
    ASSERT_EQ(m_->StartCapture(I420Caps(640, 480)), 0);
    VideoCodec codec{};
    // The controls given to this object are kept until the framework next brings an encoded piece.
    VideoCaptureEncodeInterface* e = m_->GetEncodeInterface(codec);
    ASSERT_NE(e, nullptr);
    e->ConfigureEncoder(codec, 1200);
    e->SetRates(800, 25);
    e->SetChannelParameters(12, 70);

    // Each piece starts with a start code. The next byte is the unit header: 0x67 is a parameter
    // set and 0x65 a slice of a key picture.
    Bytes piece1 = {0, 0, 0, 1, 0x67, 1, 2}, piece2 = {0, 0, 0, 1, 0x65, 9, 9, 9};
    // Codec name, time, byte count, flags and round-trip time. The flags and the last field start
    // at zero, so what is found there afterwards was written by the module.
    ZezCaptureEncoder enc{"H264", 5000, static_cast<uint32_t>(piece1.size()), 0, 0};
    int w = 640, h = 480;
    clock_.advanceMs(33);
    fake_.Capture("cam-back", w, h, piece1.data(), &enc);
    // The descriptor works in both directions: the framework describes the piece and the module
    // answers in the same struct. In the flags the bitrate takes the bits from 48 up, the loss the
    // 16 bits from 32 and the frame rate the six bits from 26, so a rate above 63 wouldn't fit.
    EXPECT_EQ(enc.flags & kZezEncoderKeyRequest, kZezEncoderKeyRequest);
    EXPECT_EQ(enc.flags >> 48, 800u);
    EXPECT_EQ((enc.flags >> 26) & 0x3F, 25u);
    EXPECT_EQ((enc.flags >> 32) & 0xFFFF, 12u);
    EXPECT_EQ(enc.rtt, 70);
    // Carries no time of its own. The first piece lacked the last-piece flag, so this one
    // continues the same picture and takes over its 5000.
    ZezCaptureEncoder last{"H264", 0, static_cast<uint32_t>(piece2.size()), kZezEncoderLastPiece, 0};
    clock_.advanceMs(1);
    fake_.Capture("cam-back", w, h, piece2.data(), &last);
    ASSERT_EQ(cb_.frames.size(), 2u);
    EXPECT_EQ(cb_.frames[0].bytes, piece1);
    EXPECT_EQ(cb_.frames[1].bytes, piece2);
    EXPECT_EQ(cb_.frames[0].renderTimeMs, 5000);   // the descriptor's time, for both pieces
    EXPECT_EQ(cb_.frames[1].renderTimeMs, 5000);
    EXPECT_EQ(cb_.frames[1].encoder, &last);
    // Controls are applied once.
    ZezCaptureEncoder next{"H264", 6000, static_cast<uint32_t>(piece2.size()), kZezEncoderLastPiece, 0};
    // Nothing was set in between, so the descriptor comes back with just the flag it was sent
    // with.
    fake_.Capture("cam-back", w, h, piece2.data(), &next);
    EXPECT_EQ(next.flags, kZezEncoderLastPiece);
}

TEST_F(CameraTest, DeviceInformation)
{
    wexo::test::apm::TraceLines trace;
    VideoCaptureModule::DeviceInfo* info = VideoCaptureFactory::CreateDeviceInfo(1);
    EXPECT_EQ(info->NumberOfDevices(), 2u);
    // Deliberately small: name has room for seven characters and the terminator, product for
    // three.
    char name[8], id[64], product[4];
    ASSERT_EQ(info->GetDeviceName(0, name, sizeof name, id, sizeof id, product, sizeof product), 0);
    EXPECT_STREQ(name, "Back Ca");   // bounded by the room given
    EXPECT_STREQ(id, "cam-back");
    EXPECT_STREQ(product, "cam");
    EXPECT_EQ(info->GetDeviceName(5, name, sizeof name, id, sizeof id), -1);

    VideoCaptureRotation rot;
    bool back = false;
    ASSERT_EQ(info->GetOrientation("cam-back", rot, back), 0);
    EXPECT_EQ(rot, kCameraRotate90);
    EXPECT_TRUE(back);
    ASSERT_EQ(info->GetOrientation("cam-front", rot, back), 0);
    EXPECT_EQ(rot, kCameraRotate270);
    EXPECT_FALSE(back);
    EXPECT_EQ(info->GetOrientation("nope", rot, back), -1);

    // The order of these three calls matters. Once the exact name has filled the cached map, the
    // upper-case name is found there, so the refusal can be seen only before that.
    EXPECT_EQ(info->NumberOfCapabilities("CAM-BACK"), -1);   // the framework knows it only by its own case
    EXPECT_EQ(info->NumberOfCapabilities("cam-back"), 3);
    EXPECT_EQ(info->NumberOfCapabilities("CAM-BACK"), 3);    // cached map, compared without case
    VideoCaptureCapability c;
    ASSERT_EQ(info->GetCapability("cam-back", 2, c), 0);
    EXPECT_EQ(c.width, 1920);
    EXPECT_EQ(c.rawType, kVideoUnknown);
    // Three capabilities have indices 0 to 2, so the count itself is already out of range. This
    // call leaves the trace line checked below.
    EXPECT_EQ(info->GetCapability("cam-back", 3, c), -1);
    EXPECT_EQ(info->GetCapability(nullptr, 0, c), -1);
    // A known device without sizes answers 0, which differs from the -1 for a name that isn't
    // found.
    EXPECT_EQ(info->NumberOfCapabilities("cam-front"), 0);
    EXPECT_EQ(info->DisplayCaptureSettingsDialogBox("cam-back", "t", nullptr, 0, 0), -1);
    const auto lines = trace.drain();
    EXPECT_EQ(wexo::test::apm::TraceLines::count(lines, "deviceCapabilityNumber 3 is invalid"), 1u);
    EXPECT_EQ(wexo::test::apm::TraceLines::count(lines, "not found Device orient:nope"), 1u);
    delete info;
}

TEST_F(CameraTest, BestMatchedCapability)
{
    // Sizes appear twice with different rates, so the index returned shows which rate was chosen
    // and not just which size.
    fake_.cameras.push_back({"cam-many", "Many", 1, 270,
                             {{320, 240, 15}, {640, 480, 15}, {640, 480, 30}, {1280, 720, 30}, {1280, 720, 60}}});
    VideoCaptureModule::DeviceInfo* info = VideoCaptureFactory::CreateDeviceInfo(1);
    struct Case {
        const char* device;
        int w, h, fps, index;
    } cases[] = {
        {"cam-back", 1280, 720, 30, 1},
        {"cam-back", 800, 600, 30, 1},    // the nearest size not below the request
        {"cam-back", 4000, 3000, 30, 2},  // nothing reaches it: the largest
        {"cam-many", 640, 480, 25, 2},    // the rate that reaches the request
        {"cam-many", 640, 480, 10, 1},    // the lowest rate that reaches it
        {"cam-many", 1280, 720, 50, 4},
        {"cam-front", 640, 480, 30, -1},  // empty map
    };
    for (const auto& c : cases) {
        VideoCaptureCapability want = I420Caps(c.w, c.h), got;
        want.maxFPS = c.fps;
        // Matches the format the capabilities themselves report, so size and rate are left to
        // decide.
        want.rawType = kVideoUnknown;
        EXPECT_EQ(info->GetBestMatchedCapability(c.device, want, got), c.index)
            << c.device << " " << c.w << "x" << c.h << "@" << c.fps;
    }
    delete info;
}

TEST_F(CameraTest, PreEncodedDevices)
{
    VideoCaptureModule::DeviceInfo* info = VideoCaptureFactory::CreateDeviceInfo(1);
    const auto codec = [](const char* name) {
        VideoCodec c{};
        snprintf(c.payloadName, sizeof c.payloadName, "%s", name);
        return c;
    };
    // Expected before any encoded picture has arrived, from the names alone. Case doesn't matter,
    // H264 and H264-SVC count as the same here, and a device named after H263 isn't accepted.
    struct Case {
        const char* device;
        const char* codec;
        bool pre;
    } before[] = {
        {"qx_H264-whatever", "H264-SVC", true}, {"qx_H264x", "H264", true}, {"qx_h264", "H264-SVC", true},
        {"qx_H263", "H263", false},             {"cam-back", "H264", false}, {"qx_AV1", "AV1", true},
    };
    for (const auto& c : before)
        EXPECT_EQ(info->PreEncoder(c.device, codec(c.codec)), c.pre) << c.device << " " << c.codec;

    // A device seen delivering encoded pictures joins the table.
    Bytes piece = {1, 2, 3};
    ZezCaptureEncoder enc{"H264-SVC", 1, 3, kZezEncoderLastPiece, 0};
    int w = 640, h = 480;
    // No capture was started for this device; the picture passing through the framework is enough
    // for it to be learned.
    fake_.Capture("usb-cam", w, h, piece.data(), &enc);
    // Learned as H264-SVC and found when asked for H264.
    EXPECT_TRUE(info->PreEncoder("usb-cam", codec("H264")));
    EXPECT_FALSE(info->PreEncoder("usb-cam", codec("AV1")));
    // A listed device keeps its first codec.
    ZezCaptureEncoder av1{"AV1", 2, 3, kZezEncoderLastPiece, 0};
    fake_.Capture("usb-cam", w, h, piece.data(), &av1);
    EXPECT_FALSE(info->PreEncoder("usb-cam", codec("AV1")));

    // The table holds 64 devices (the preset one and usb-cam among them);
    // ids no module takes and names no codec carries are refused.
    wexo::test::apm::TraceLines trace;
    // Two of the 64 places are taken, which leaves 62: dev-0 to dev-61 fit, dev-62 and dev-63
    // don't. Both are turned away but the message appears once, and the entries already there
    // stay.
    for (int i = 0; i < 64; ++i)
        fake_.Capture("dev-" + std::to_string(i), w, h, piece.data(), &av1);
    for (int i = 0; i < 62; ++i)
        EXPECT_TRUE(info->PreEncoder(("dev-" + std::to_string(i)).c_str(), codec("AV1"))) << i;
    EXPECT_FALSE(info->PreEncoder("dev-62", codec("AV1")));
    EXPECT_FALSE(info->PreEncoder("dev-63", codec("AV1")));
    EXPECT_EQ(wexo::test::apm::TraceLines::count(trace.drain(), "Pre-encoded device table full"), 1u);
    EXPECT_TRUE(info->PreEncoder("usb-cam", codec("H264")));
    delete info;

    info = VideoCaptureFactory::CreateDeviceInfo(2);
    // An id of 1024 characters is one more than Create accepts in DeviceIdLimit. The codec name
    // has 32 characters and is later asked for by its first 31, which shows that it wasn't stored
    // in shortened form either.
    const std::string longId(1024, 'd'), longName(32, 'N');
    ZezCaptureEncoder named{longName.c_str(), 3, 3, kZezEncoderLastPiece, 0};
    fake_.Capture(longId, w, h, piece.data(), &av1);
    fake_.Capture("named-cam", w, h, piece.data(), &named);
    EXPECT_FALSE(info->PreEncoder(longId.c_str(), codec("AV1")));
    EXPECT_FALSE(info->PreEncoder("named-cam", codec(longName.substr(0, 31).c_str())));
    delete info;
    // The fixture's module was never started here, and each information object has taken itself
    // off the framework's list when deleted.
    EXPECT_EQ(fake_.SinkCount(), 0u);
}

TEST(CaptureFactory, DeviceIdLimit)
{
    // 1023 characters is the longest id accepted, and it has to come back whole from
    // CurrentDeviceName.
    EXPECT_EQ(VideoCaptureFactory::Create(1, std::string(1024, 'a').c_str()), nullptr);
    VideoCaptureModule* m = VideoCaptureFactory::Create(1, std::string(1023, 'a').c_str());
    ASSERT_NE(m, nullptr);
    m->AddRef();
    EXPECT_EQ(std::string(m->CurrentDeviceName()).size(), 1023u);
    // Release returns the references left; at 0 the module is gone and m must not be used again.
    EXPECT_EQ(m->Release(), 0);
}

} // namespace
