// The synthetic camera behind the facade feeds the engine's capture module
// through the real video table: the module asks for a format, the app (here
// the test, as an observer of the request notifications) starts the device,
// and the pictures come back on the camera's thread.
#include "tests/zez/zez_test_util.h"

#include <json-c/json.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "modules/interface/zez_video_api.h"
#include "modules/video_capture/main/interface/video_capture.h"
#include "platform/camera/synthetic_camera.h"
#include "platform/clock/mono_clock.h"
#include "platform/mainqueue/main_queue.h"
#include "platform/notify/notification_center.h"
#include "tests/support/video_fakes.h"
#include "zez/ios/zez_api.h"
#include "zez/ios/zez_facade.h"
#include "zez/ios/zez_synthetic_camera.h"

using wexo::platform::SyntheticCamera;
using zez::ios::ZezSyntheticCamera;
using zeztest::ZezTest;

namespace {

int jsonInt(json_object *o, const char *key)
{
    json_object *v = nullptr;
    return json_object_object_get_ex(o, key, &v) ? json_object_get_int(v) : -1;
}

// Plays the app: starts and stops the device when the engine asks.
class App {
public:
    App()
    {
        auto &nc = wexo::platform::NotificationCenter::defaultCenter();
        auto start = [](const wexo::platform::Notification &n) {
            json_object *o = json_tokener_parse(n.userInfo.c_str());
            json_object *id = nullptr;
            json_object_object_get_ex(o, "Capture", &id);
            EXPECT_EQ(Zez_VideoCaptureStart(json_object_get_string(id), jsonInt(o, "Width"), jsonInt(o, "Height"),
                                            jsonInt(o, "FrameRate")),
                      0);
            json_object_put(o);
        };
        startId_ = nc.addObserver("ZezVideoCaptureRequestStart", start);
        changeId_ = nc.addObserver("ZezVideoCaptureRequestChange", start);
        stopId_ = nc.addObserver("ZezVideoCaptureRequestStop", [](const wexo::platform::Notification &n) {
            json_object *o = json_tokener_parse(n.userInfo.c_str());
            json_object *id = nullptr;
            json_object_object_get_ex(o, "Capture", &id);
            EXPECT_EQ(Zez_VideoCaptureStop(json_object_get_string(id)), 0);
            json_object_put(o);
        });
    }
    ~App()
    {
        auto &nc = wexo::platform::NotificationCenter::defaultCenter();
        nc.removeObserver(startId_);
        nc.removeObserver(stopId_);
        nc.removeObserver(changeId_);
    }
    // Runs the requests the engine has made so far.
    void handleRequests() { wexo::platform::MainQueue::instance().drain(); }

private:
    uint64_t startId_ = 0, changeId_ = 0, stopId_ = 0;
};

// Every picture the framework's capture pipeline sees, as (width, height, number).
struct DeviceTap {
    struct Seen {
        int w, h;
        uint32_t number;
    };
    static void OnPicture(void *user, const char *, int, int, int, int *w, int *h, int, int, unsigned char *picture,
                          ZezVideoCaptureEncoder *)
    {
        auto *self = static_cast<DeviceTap *>(user);
        std::lock_guard<std::mutex> l(self->m);
        self->seen.push_back({*w, *h, SyntheticCamera::readNumber(picture, *w, *h)});
    }
    std::mutex m;
    std::vector<Seen> seen;
};

class ZezSyntheticCameraTest : public ZezTest {
protected:
    void SetUp() override
    {
        ZezTest::SetUp();
        saved_ = zez::ios::Zez::factories();
        zez::ios::Zez::factories().videoCaptureNew = Zez_SyntheticCameraNew;
        zez::ios::Zez::resetForTest();
        wexo::platform::MainQueue::instance().drain();
        Zez_OnIntialize();
        ASSERT_EQ(Zez_VideoInitialize(nullptr), 0);
        api_ = ruvedor::GetZezVideoApi();
        ASSERT_NE(api_, nullptr);
    }
    void TearDown() override
    {
        Zez_VideoTerminate();
        wexo::platform::MainQueue::instance().drain();
        Zez_OnTerminate();
        Zez_OnIntialize();   // as the library's load hook left it
        zez::ios::Zez::resetForTest();
        zez::ios::Zez::setFactories(saved_);
        wexo::platform::setMonoClock(nullptr);
        ZezTest::TearDown();
    }
    ruvedor::VideoCaptureModule *Open(wexo::test::RecordingCaptureCallback &cb)
    {
        ruvedor::VideoCaptureModule *m = ruvedor::VideoCaptureFactory::Create(1, ZezSyntheticCamera::kId);
        m->AddRef();
        m->RegisterCaptureDataCallback(cb);
        return m;
    }
    static ruvedor::VideoCaptureCapability Want(int w, int h, int fps)
    {
        ruvedor::VideoCaptureCapability c;
        c.width = w;
        c.height = h;
        c.maxFPS = fps;
        c.rawType = ruvedor::kVideoI420;
        return c;
    }
    const ruvedor::ZezVideoApi *api_ = nullptr;
    zez::ios::ZezFactories saved_;
};

TEST_F(ZezSyntheticCameraTest, TheTableListsTheCamera)
{
    ASSERT_EQ(api_->cameraGetCount(), 1);
    char id[512], name[512];
    ASSERT_EQ(api_->cameraGetName(0, id, name), 0);
    EXPECT_STREQ(id, "synthetic_camera_0");
    EXPECT_STREQ(name, "Synthetic Camera");
    char other[512];
    EXPECT_LT(api_->cameraGetName(1, other, name), 0);

    ruvedor::ZezCaptureCaps caps[8];
    int count = 8;
    ASSERT_EQ(api_->captureGetCapability(id, caps, &count), 0);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(caps[0].width, 1280);
    EXPECT_EQ(caps[0].height, 720);
    EXPECT_EQ(caps[0].fps, 30);
    count = 1;
    ASSERT_EQ(api_->captureGetCapability(id, caps, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_LT(api_->captureGetCapability("other", caps, &count), 0);

    struct {
        int w, h, fps;
        int result;
    } starts[] = {{0, 240, 30, ZEZ_ERR_INVALID_ARG}, {320, 4097, 30, ZEZ_ERR_INVALID_ARG},
                  {320, 240, 0, ZEZ_ERR_INVALID_ARG}, {320, 240, 61, ZEZ_ERR_INVALID_ARG},
                  {2, 2, 1, 0}};
    for (auto &s : starts)
        EXPECT_EQ(Zez_VideoCaptureStart(id, s.w, s.h, s.fps), s.result) << s.w << "x" << s.h << "@" << s.fps;
    EXPECT_EQ(Zez_VideoCaptureStart("synthetic_camera_1", 320, 240, 30), ZEZ_ERR_INVALID_ARG);
    EXPECT_EQ(Zez_VideoCaptureStop(id), 0);
}

// On a test clock: picture n arrives when the clock reaches n * 1000 / fps,
// stamped with that time, of the asked size; a late camera skips rather than
// bursts; after the stop no picture of the old format follows.
TEST_F(ZezSyntheticCameraTest, PicturesAtTheAskedSizeAndRateUntilStopped)
{
    wexo::test::FakeClock clock(20'000);
    clock.makeCurrent();
    wexo::platform::setMonoClock(&wexo::test::FakeClock::currentNowMs);
    App app;
    DeviceTap tap;
    ASSERT_EQ(Zez_VideoCaptureAddCallback(&tap, DeviceTap::OnPicture), 0);
    wexo::test::RecordingCaptureCallback cb;
    ruvedor::VideoCaptureModule *m = Open(cb);
    clock.advanceMs(10);   // the module drops a picture stamped in its own first millisecond

    ASSERT_EQ(m->StartCapture(Want(160, 120, 15)), 0);
    app.handleRequests();
    const int64_t t0 = clock.nowMs();
    auto waitFrames = [&](size_t n) { return wexo::test::WaitUntil(cb.m, cb.cv, [&] { return cb.frames.size() >= n; }); };
    for (uint32_t n = 0; n <= 15; ++n) {
        clock.setMs(t0 + n * 1000 / 15);
        ASSERT_TRUE(waitFrames(n + 1)) << "picture " << n;
    }
    clock.advanceMs(1000);   // 15 pictures late: only the newest comes
    ASSERT_TRUE(waitFrames(17));
    clock.setMs(t0 + 31 * 1000 / 15);
    ASSERT_TRUE(waitFrames(18));
    {
        std::lock_guard<std::mutex> l(cb.m);
        ASSERT_EQ(cb.frames.size(), 18u);
        for (size_t i = 0; i < cb.frames.size(); ++i) {
            const auto &f = cb.frames[i];
            const uint32_t n = i <= 15 ? static_cast<uint32_t>(i) : static_cast<uint32_t>(i + 14);
            ASSERT_EQ(f.width, 160u);
            ASSERT_EQ(f.height, 120u);
            ASSERT_EQ(f.bytes.size(), 160u * 120 * 3 / 2);
            EXPECT_EQ(SyntheticCamera::readNumber(f.bytes.data(), 160, 120), n) << i;
            EXPECT_EQ(f.renderTimeMs, t0 + n * 1000 / 15) << i;
            std::vector<uint8_t> expected(f.bytes.size());
            SyntheticCamera::paint(expected.data(), 160, 120, 15, n);
            EXPECT_EQ(f.bytes, expected) << i;
        }
    }

    m->StopCapture();
    app.handleRequests();
    size_t stoppedAt;
    {
        std::lock_guard<std::mutex> l(tap.m);
        stoppedAt = tap.seen.size();
    }
    clock.advanceMs(10);
    ASSERT_EQ(m->StartCapture(Want(64, 48, 30)), 0);
    app.handleRequests();
    ASSERT_TRUE(waitFrames(19));
    {
        std::lock_guard<std::mutex> l(tap.m);
        ASSERT_GT(tap.seen.size(), stoppedAt);
        for (size_t i = stoppedAt; i < tap.seen.size(); ++i) {
            EXPECT_EQ(tap.seen[i].w, 64) << i;
            EXPECT_EQ(tap.seen[i].h, 48) << i;
        }
        EXPECT_EQ(tap.seen[stoppedAt].number, 0u);   // the new start numbers from 0
    }
    m->StopCapture();
    app.handleRequests();
    Zez_VideoCaptureRemoveCallback(&tap);
    m->Release();
}

// Starts and stops while pictures flow on the real clock (the thread
// sanitizer build runs it too).
TEST_F(ZezSyntheticCameraTest, StartAndStopWhilePicturesFlow)
{
    App app;
    wexo::test::RecordingCaptureCallback cb;
    ruvedor::VideoCaptureModule *m = Open(cb);
    for (int round = 0; round < 8; ++round) {
        const size_t before = cb.FrameCount();
        const int w = round % 2 ? 320 : 176, h = round % 2 ? 240 : 144;
        ASSERT_EQ(m->StartCapture(Want(w, h, 60)), 0);
        app.handleRequests();
        ASSERT_TRUE(wexo::test::WaitUntil(cb.m, cb.cv, [&] { return cb.frames.size() >= before + 2; }));
        EXPECT_EQ(Zez_VideoCaptureRotate(ZezSyntheticCamera::kId, 90 * round), 0);
        m->StopCapture();
        app.handleRequests();
        std::lock_guard<std::mutex> l(cb.m);
        for (size_t i = before; i < cb.frames.size(); ++i)
            ASSERT_EQ(cb.frames[i].width, static_cast<uint32_t>(w)) << round;
    }
    m->Release();
}

} // namespace
