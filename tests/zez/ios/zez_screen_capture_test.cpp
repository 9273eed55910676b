// The in-app screen capture fed by the platform's screen recorder: frames on
// the test thread (standing for the recorder's), time on fake clocks (the
// media framework's for the rate gate, the main queue's for the watchdog).
#include "tests/zez/zez_test_util.h"

#include "platform/clock/mono_clock.h"
#include "platform/mainqueue/main_queue.h"
#include "platform/notify/notification_center.h"
#include "platform/screen/screen_recorder.h"
#include "platform/screen/screen_source.h"
#include "zez/ios/zez_api.h"
#include "zez/ios/zez_screen_capture.h"

#include <json-c/json.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using wexo::platform::MainQueue;
using wexo::platform::ScreenRecorder;
using wexo::platform::ScreenSource;
using zez::ios::ScreenCapture;
using zeztest::ZezTest;

namespace {

struct Frame {
    int width, height;
    std::vector<uint8_t> picture;
};

std::mutex g_mu;
std::vector<Frame> g_frames;

// The picture is planar 4:2:0, so width x height x 3 / 2 bytes are copied: 1168 x 2532 gives
// 4436064. The copy lets a test look at it after the callback has returned.
void onCapture(void *, const char *id, int, int, int, int *w, int *h, int, int, unsigned char *pic,
               ZezVideoCaptureEncoder *)
{
    EXPECT_STREQ(id, "window_capture_id_0");
    std::lock_guard<std::mutex> l(g_mu);
    g_frames.push_back({*w, *h, std::vector<uint8_t>(pic, pic + size_t(*w) * *h * 3 / 2)});
}

// Two separate times: g_clock drives the media clock and with it the rate gate, g_queueMs the main
// queue and with it the watchdog. A test can move one without setting off the other.
wexo::test::FakeClock g_clock(50000);
int64_t g_queueMs = 0;

// Holds one capture with its callback and error observer. The recorder is a shared object, so it
// is reset on both sides of each test.
class ScreenCaptureTest : public ZezTest {
protected:
    void SetUp() override
    {
        ZezTest::SetUp();
        ScreenRecorder::shared().resetForTest();
        g_clock.makeCurrent();
        wexo::platform::setMonoClock(wexo::test::FakeClock::currentNowMs);
        g_queueMs = 0;
        // The lambda reads g_queueMs at each call, so a test moves the queue's time by raising the
        // number and then draining.
        MainQueue::instance().setClockForTesting(
            [] { return MainQueue::Clock::time_point(std::chrono::milliseconds(g_queueMs)); });
        {
            std::lock_guard<std::mutex> l(g_mu);
            g_frames.clear();
        }
        Zez_VideoCaptureAddCallback(this, onCapture);
        errorsId_ = wexo::platform::NotificationCenter::defaultCenter().addObserver(
            "ZezVideoErrorOccurred", [this](const wexo::platform::Notification &n) { errors_.push_back(n.userInfo); });
        capture_ = ScreenCapture::create();
    }
    void TearDown() override
    {
        // The capture goes first and the queue is drained while the observer, the callback and the
        // fake clocks are still in place. The observer holds this and must be removed before the
        // fixture is gone.
        capture_.reset();
        MainQueue::instance().drain();
        wexo::platform::NotificationCenter::defaultCenter().removeObserver(errorsId_);
        Zez_VideoCaptureRemoveCallback(this);
        MainQueue::instance().setClockForTesting(nullptr);
        wexo::platform::setMonoClock(nullptr);
        ScreenRecorder::shared().resetForTest();
        ZezTest::TearDown();
    }
    // Starts and lets the recorder's completion run.
    void start(int w, int h, int fps)
    {
        // A return of 0 means no more than that the start was accepted; its outcome arrives
        // through the main queue, which is drained next.
        ASSERT_EQ(capture_->VideoCaptureStart(ScreenCapture::kId, w, h, fps), 0);
        MainQueue::instance().drain();
    }
    std::vector<Frame> frames()
    {
        std::lock_guard<std::mutex> l(g_mu);
        return g_frames;
    }
    // The detail of each screen error event, after checking its form with Python.
    std::vector<std::string> errorDetails()
    {
        // Reports may still wait in the queue, so it is drained first. The list is not cleared
        // here; a test that wants just the later events clears errors_ itself.
        MainQueue::instance().drain();
        std::vector<std::string> texts, inner, details;
        std::vector<std::vector<std::string>> outerKeys, innerKeys;
        for (auto &e : errors_) {
            json_object *o = json_tokener_parse(e.c_str());
            json_object *v = nullptr;
            json_object_object_get_ex(o, "VideoError", &v);
            // The value of VideoError is itself JSON text. It is copied before the outer object is
            // released, because json-c owns the string it returns.
            std::string in = v ? json_object_get_string(v) : "";
            json_object_put(o);
            json_object *io = json_tokener_parse(in.c_str());
            json_object *d = nullptr, *t = nullptr;
            json_object_object_get_ex(io, "detail", &d);
            json_object_object_get_ex(io, "type", &t);
            EXPECT_STREQ(t ? json_object_get_string(t) : "", "Screen");
            details.push_back(d ? json_object_get_string(d) : "");
            json_object_put(io);
            texts.push_back(e);
            outerKeys.push_back({"VideoError"});
            texts.push_back(in);
            outerKeys.push_back({"type", "detail"});
        }
        EXPECT_EQ(zeztest::checkJsonKeys(texts, outerKeys), "");
        return details;
    }

    std::shared_ptr<ScreenCapture> capture_;
    std::vector<std::string> errors_;
    uint64_t errorsId_ = 0;
};

TEST_F(ScreenCaptureTest, ConvertsAndScalesDownTowardTheAskedSize)
{
    // A request of 0 x 0 asks for the screen's own size. At r = 3.58 the sides of the 1170 x 2532
    // screen become 327 and 707 and end as 320 and 704; unscaled, 1170 columns are cut to 1168.
    // padding and gap lay the rows and planes out differently in memory and must not show in the
    // result.
    struct Case {
        uint32_t format;
        size_t padding, gap;
        int reqW, reqH, outW, outH;
    } cases[] = {
        {wexo::platform::kPixelFormat420v, 0, 0, 360, 640, 320, 704},    // r = 3.58
        {wexo::platform::kPixelFormat420f, 0, 0, 0, 0, 1168, 2532},      // the screen's size
        {wexo::platform::kPixelFormat420v, 64, 4096, 0, 0, 1168, 2532},  // padded rows, a gap before chroma
        {wexo::platform::kPixelFormat420v, 0, 4096, 0, 0, 1168, 2532},   // packed rows, two blocks
        {wexo::platform::kPixelFormat420v, 0, 0, 1064, 2302, 1168, 2532}, // r = 1.1: unscaled
        {wexo::platform::kPixelFormatBGRA, 0, 0, 360, 640, 320, 704},
        {wexo::platform::kPixelFormatBGRA, 16, 0, 0, 0, 1168, 2532},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " pad " << c.padding << " req " << c.reqW << "x" << c.reqH);
        {
            std::lock_guard<std::mutex> l(g_mu);
            g_frames.clear();
        }
        ScreenSource src(1170, 2532, {c.format, c.padding, c.gap, 0});
        start(c.reqW, c.reqH, 30);
        // 40 ms is past the 33 ms interval of 30 frames a second, so the rate gate lets the frame
        // through.
        g_clock.advanceMs(40);
        auto &pb = src.scene(7);
        wexo::platform::ScreenSampleBuffer b;
        b.pixels = &pb;
        ASSERT_TRUE(ScreenRecorder::shared().deliver(b));
        auto got = frames();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].width, c.outW);
        EXPECT_EQ(got[0].height, c.outH);
        // Only the unscaled 4:2:0 cases can be compared byte for byte; a BGRA source goes through
        // a colour conversion and a scaled picture has other pixels.
        if (c.outW == 1168 && c.format != wexo::platform::kPixelFormatBGRA) {
            // NV12 to I420 loses nothing: the delivered picture is the screen cut to 1168 columns.
            const auto &ref = src.lastI420();
            const uint8_t *y = ref.data(), *u = y + 1170 * 2532, *v = u + 585 * 1266;
            std::vector<uint8_t> want;
            // Each luma row is 1170 bytes, of which 1168 are kept; in the chroma planes 584 of 585
            // are kept over 1266 rows.
            for (int r = 0; r < 2532; r++)
                want.insert(want.end(), y + r * 1170, y + r * 1170 + 1168);
            for (const uint8_t *p : {u, v})
                for (int r = 0; r < 1266; r++)
                    want.insert(want.end(), p + r * 585, p + r * 585 + 584);
            EXPECT_TRUE(got[0].picture == want);
        }
        // Stopped at the end of each case, as a second start on a running capture is refused.
        EXPECT_EQ(capture_->Stop(), 0);
    }
}

TEST_F(ScreenCaptureTest, RateGateClampsTheRateAndAppAudioTakesNoSlot)
{
    // A rate of 0 counts as 30 and 90 is held to 60. The first frame also waits a full interval:
    // at 30 the frames pass at 33, 66 and so on to 990 ms, which is 30 frames, where one let
    // through at 1 ms would make 31.
    struct Case {
        int fps;
        size_t expected; // frames in one second of a 1 ms screen
    } cases[] = {{0, 30}, {90, 62}, {15, 15}, {60, 62}};
    ScreenSource src(64, 64, {});
    wexo::platform::AppAudioSource audio(48000, 2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fps);
        {
            std::lock_guard<std::mutex> l(g_mu);
            g_frames.clear();
        }
        start(0, 0, c.fps);
        for (int ms = 1; ms <= 1000; ms++) {
            g_clock.advanceMs(1);
            wexo::platform::ScreenSampleBuffer b;
            b.pixels = &src.scene(uint32_t(ms));
            ScreenRecorder::shared().deliver(b);
            // 48 samples at 48000 a second are 1 ms of sound, as long as the step of the loop. If
            // audio used up the gate's slot, fewer frames would arrive.
            ScreenRecorder::shared().deliver(audio.tone(48)); // app audio between every two frames
        }
        // 1000 / rate ms per frame: 33 ms at 30, 16 ms at 60 (62 frames), 66 ms at 15.
        EXPECT_EQ(frames().size(), c.expected);
        capture_->Stop();
    }
}

TEST_F(ScreenCaptureTest, WatchdogReportsAStartWithoutFramesAfterTenSeconds)
{
    start(0, 0, 30);
    EXPECT_EQ(capture_->status(), 2);
    // 9990 ms after the start nothing is reported, at 10000 ms the report comes, which pins the
    // limit to within 10 ms.
    g_queueMs += 9990;
    MainQueue::instance().drain();
    EXPECT_TRUE(errorDetails().empty());
    g_queueMs += 10;
    MainQueue::instance().drain();
    EXPECT_EQ(errorDetails(), std::vector<std::string>{"can't start, No screen capture callback"});
    EXPECT_EQ(logsWith("**** Fatal Error: No screen capture callback").size(), 1u);

    // With a frame the watchdog stays quiet; after a stop it never runs.
    errors_.clear();
    capture_->Stop();
    start(0, 0, 30);
    ScreenSource src(64, 64, {});
    wexo::platform::ScreenSampleBuffer b;
    b.pixels = &src.scene(1);
    g_clock.advanceMs(40);
    ScreenRecorder::shared().deliver(b);
    g_queueMs += 10000;
    MainQueue::instance().drain();
    capture_->Stop();
    // This start is stopped before its time is up, so 20 seconds later there must be nothing to
    // report; errorDetails drains the queue that would have run the watchdog.
    start(0, 0, 30);
    capture_->Stop();
    g_queueMs += 20000;
    EXPECT_TRUE(errorDetails().empty());
}

TEST_F(ScreenCaptureTest, RefusalsAndErrorEvents)
{
    char id[32], name[32];
    EXPECT_EQ(capture_->VideoCaptureGetName(0, id, name), 0);
    EXPECT_STREQ(id, "window_capture_id_0");
    EXPECT_STREQ(name, "window_capture_id_0");
    EXPECT_EQ(capture_->VideoCaptureGetName(1, id, name), -12030);
    EXPECT_EQ(capture_->VideoCaptureEffect(1, "{}"), -1);
    EXPECT_EQ(capture_->VideoCaptureFace(ScreenCapture::kId, 1), 0);

    start(0, 0, 30);
    EXPECT_EQ(capture_->VideoCaptureStart(ScreenCapture::kId, 0, 0, 30), -12001);
    EXPECT_EQ(logsWith("Screen Capture already start:window_capture_id_0!").size(), 1u);
    ScreenRecorder::shared().deliverError({"", 4, "frame lost"});
    ScreenRecorder::shared().stopWithError({"", 3, "user ended it"});
    capture_->Stop();

    ScreenRecorder::shared().setAvailable(false);
    EXPECT_EQ(capture_->VideoCaptureStart(ScreenCapture::kId, 0, 0, 30), -12300);
    EXPECT_EQ(logsWith("Screen Capture not available now").size(), 1u);
    EXPECT_NE(std::string(Zez_GetKelvraData(2, 2, 0)).find("\"event_code\":\"E205\""), std::string::npos);
    ScreenRecorder::shared().setAvailable(true);

    // The quotes in the message test the escaping: the detail sits in JSON text that is itself a
    // string inside JSON.
    ScreenRecorder::shared().setNextStartError(wexo::platform::ScreenError{"", 7, "denied \"by user\""});
    // The call still returns 0, because the failure comes with the completion that start drains.
    start(0, 0, 30);
    EXPECT_EQ(capture_->status(), 0); // a failed start leaves it stopped: it may start again
    start(0, 0, 30);
    EXPECT_EQ(capture_->status(), 2);

    EXPECT_EQ(errorDetails(), (std::vector<std::string>{"screencapture callback error 4, frame lost",
                                                         "screencapture stopped with error: 3, user ended it",
                                                         "screencapture start failed, error code 7, denied \"by user\""}));
    EXPECT_EQ(logsWith("screencapture availability changed, available status:0,").size(), 1u);
}

TEST_F(ScreenCaptureTest, StopEndsDeliveryAndReportsTheDevice)
{
    Zez_VideoSetListener(zeztest::videoHook);
    start(0, 0, 30);
    ScreenSource src(64, 64, {});
    wexo::platform::ScreenSampleBuffer b;
    b.pixels = &src.scene(1);
    g_clock.advanceMs(40);
    EXPECT_TRUE(ScreenRecorder::shared().deliver(b));
    EXPECT_EQ(capture_->Stop(), 0);
    // The clock is moved past the gate's interval again, so that the refusal below comes from the
    // stop and not from the rate.
    g_clock.advanceMs(40);
    EXPECT_FALSE(ScreenRecorder::shared().deliver(b));
    EXPECT_EQ(frames().size(), 1u);
    // The capture's start event, and the stop, name the screen; Python reads them.
    std::vector<std::string> texts;
    for (auto &e : videoEvents())
        if (e.json.find("\"window_capture_id_0\"") != std::string::npos)
            texts.push_back(e.json);
    ASSERT_GE(texts.size(), 1u);
    EXPECT_EQ(zeztest::checkJsonKeys({texts[0]}, {{"Capture", "Face", "Width", "Height", "Angle"}}), "");
    // The size is that of the 64 x 64 screen, though 0 x 0 was asked for.
    EXPECT_NE(texts[0].find("\"Width\":64,\"Height\":64"), std::string::npos) << texts[0];
    Zez_VideoSetListener(nullptr);
}

TEST_F(ScreenCaptureTest, TheFacadeDrivesItThroughTheDeviceFunctions)
{
    capture_.reset(); // the facade makes its own
    ASSERT_EQ(Zez_VideoInitialize(nullptr), 0);
    EXPECT_EQ(Zez_WindowGetCount(), 1);
    char id[512] = "", name[512] = "";
    EXPECT_EQ(Zez_WindowGetName(0, id, name), 0);
    EXPECT_STREQ(id, "window_capture_id_0");
    ASSERT_EQ(Zez_VideoCaptureStart("window_capture_id_0", 0, 0, 30), 0);
    MainQueue::instance().drain();
    ScreenSource src(64, 64, {});
    wexo::platform::ScreenSampleBuffer b;
    b.pixels = &src.scene(1);
    g_clock.advanceMs(40);
    EXPECT_TRUE(ScreenRecorder::shared().deliver(b));
    EXPECT_EQ(frames().size(), 1u);
    EXPECT_EQ(Zez_VideoCaptureStop("window_capture_id_0"), 0);
    // The stop through the facade must reach the shared recorder, not just end the delivery of
    // frames.
    EXPECT_FALSE(ScreenRecorder::shared().isRecording());
    EXPECT_EQ(Zez_VideoTerminate(), 0);
}

} // namespace
