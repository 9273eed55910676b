// wexo:sanitize
// The camera manager and its capture devices over the platform's camera
// system: format and frame-rate choice, pacing on a fake clock, the NV12 to
// I420 road against ffmpeg, brightness and smart exposure, events, controls.
#include "tests/zez/zez_test_util.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "platform/appinfo/app_info.h"
#include "platform/appinfo/app_state.h"
#include "platform/camera/capture_session.h"
#include "platform/camera/synthetic_camera.h"
#include "platform/clock/mono_clock.h"
#include "platform/mainqueue/main_queue.h"
#include "tests/support/test_support.h"
#include "zez/ios/zez_api.h"
#include "zez/ios/zez_camera.h"
#include "zez/ios/zez_capture_device.h"
#include "zez/ios/zez_facade.h"

namespace zez_camera_test {

namespace {

namespace platform = wexo::platform;
using platform::CameraFormat;
using platform::FrameRateRange;
using zez::ios::CaptureDevice;
using zez::ios::ZezCamera;
namespace choice = zez::ios::camera_choice;

// The ids under which the platform's camera system lists its two default cameras; the tests use
// them both for the manager and to reach the camera behind it.
const char *const kFront = "com.wexo.camera.front";
const char *const kBack = "com.wexo.camera.back";

// Binning and stabilisation default to on, so a case spells them out only when they are what it
// compares.
CameraFormat fmt(int w, int h, uint32_t pf, double maxRate, bool binned = true, bool stab = true)
{
    return CameraFormat::make(w, h, pf, maxRate, binned, stab);
}

// The lowest score wins. The first check adds 480000 for the columns, 480000 for the rows and a
// weight of 4 times the asked 800x600 area, 2880000 in all.
TEST(CameraChoice, FormatScores)
{
    using platform::kPixel420f, platform::kPixel420v, platform::kPixelJpeg, platform::kPixelYuvs;
    // Asked 800x600: a 640x480 format misses 160 columns and 120 rows, each at five times.
    EXPECT_EQ(choice::formatScore(fmt(640, 480, kPixel420v, 30, false, false), 800, 600, 30, 16),
              5 * 160 * 600 + 5 * 120 * 800 + 4 * 480000);
    // Two formats that differ only in which stabilisation flag they carry, so the OS version alone
    // decides between them.
    CameraFormat oldStab = fmt(640, 480, kPixel420v, 30), newStab = fmt(640, 480, kPixel420v, 30);
    oldStab.standardStabilisation = false;
    newStab.stabilisation = false;
    struct Case {
        const char *what;
        std::vector<CameraFormat> formats;
        int w, h, fps;
        float os;
        // In most cases the winner stands second, because equal scores go to the first format and
        // a rule that had no effect would then pick index 0.
        int expected;
    } cases[] = {
        {"smaller costs five times", {fmt(640, 480, kPixel420v, 30), fmt(1280, 720, kPixel420v, 30)}, 800, 600, 30, 16, 1},
        {"exact size wins", {fmt(1280, 720, kPixel420v, 30), fmt(640, 480, kPixel420v, 30)}, 640, 480, 30, 16, 1},
        {"420f before 420v", {fmt(640, 480, kPixel420v, 30), fmt(640, 480, kPixel420f, 30)}, 640, 480, 30, 16, 1},
        {"small jpeg weighs 5", {fmt(640, 480, kPixelJpeg, 30), fmt(640, 480, kPixelYuvs, 30)}, 640, 480, 30, 16, 1},
        {"large jpeg weighs 2", {fmt(1280, 720, kPixelJpeg, 30), fmt(1280, 720, kPixelYuvs, 30)}, 1280, 720, 30, 16, 0},
        {"binned wins", {fmt(640, 480, kPixel420v, 30, false), fmt(640, 480, kPixel420v, 30, true)}, 640, 480, 30, 16, 1},
        {"stabilised wins", {fmt(640, 480, kPixel420v, 30, true, false), fmt(640, 480, kPixel420v, 30)}, 640, 480, 30, 16, 1},
        {"standard mode from OS 8", {oldStab, newStab}, 640, 480, 30, 16, 1},
        {"yes/no test before OS 8", {newStab, oldStab}, 640, 480, 30, 7.1f, 1},
        {"rate reach scales the weight", {fmt(640, 480, kPixel420f, 15), fmt(640, 480, kPixel420v, 60)}, 640, 480, 60, 16, 1},
        {"first of equal scores", {fmt(640, 480, kPixel420f, 30), fmt(640, 480, kPixel420v, 60)}, 640, 480, 60, 16, 0},
    };
    // With 800x600 asked, 1280x720 has 480 columns and 120 rows too many, which cost 288000 +
    // 96000 = 384000, against 960000 for the pixels 640x480 lacks.
    for (const auto &c : cases)
        EXPECT_EQ(choice::chooseFormat(c.formats, c.w, c.h, c.fps, c.os), c.expected) << c.what;
    // An empty list has no index to give, so callers must expect -1.
    EXPECT_EQ(choice::chooseFormat({}, 640, 480, 30, 16), -1);
}

TEST(CameraChoice, FrameRateRangeAndDurations)
{
    // The same maxima appear in different orders, so the result has to follow from the values and
    // not from the position in the list.
    struct Case {
        std::vector<FrameRateRange> ranges;
        int fps, expected;
    } cases[] = {
        {{{1, 30}, {1, 60}, {1, 24}}, 25, 0},           // smallest maximum not below
        {{{1, 24}, {1, 60}, {1, 30}}, 25, 2},
        {{{1, 24}, {1, 20}, {1, 15}}, 30, 0},           // else the largest
        {{{1, 15}, {1, 20}, {1, 24}}, 30, 2},
        {{{1, 60}, {1, 24}, {1, 25}}, 24, 1},           // stops at an equal maximum
        {{{1, 60}, {1, 30}, {1, 30}}, 30, 1},
    };
    // For 25 fps, the maxima 30 and 60 both reach the rate and 30 is the smaller. For 30 fps, none
    // of 24, 20 and 15 does, so 24 is taken.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(choice::chooseRange(cases[i].ranges, cases[i].fps), cases[i].expected) << i;

    struct Dur {
        FrameRateRange range;
        int fps, minFps;
        // Frame durations in seconds. The shortest belongs to the highest rate and the longest to
        // the lowest, so they pair with maxOut and minOut in that order.
        double shortest, longest;
        int maxOut, minOut;
    } durs[] = {
        {{1, 30}, 60, 25, 1.0 / 30, 1.0 / 25, 30, 25},  // above the range: its fastest, bound lowered
        {{1, 30}, 15, 15, 1.0 / 15, 1.0 / 15, 15, 15},  // inside: 1/F and 1/minFps
        {{15, 30}, 10, 10, 1.0 / 15, 1.0 / 15, 15, 15}, // below: its slowest, both bounds raised
        {{1, 20}, 20, 25, 1.0 / 20, 1.0 / 20, 20, 20},  // minFps above the range: its fastest
    };
    for (size_t i = 0; i < std::size(durs); ++i) {
        // The asked rate goes in as both the second and the fourth argument. In the first case 60
        // fps meets a range ending at 30, so the shortest duration is 1/30 and maxFps comes back
        // as 30.
        auto d = choice::frameDurations(durs[i].range, durs[i].fps, durs[i].minFps, durs[i].fps);
        EXPECT_NEAR(d.shortest.seconds(), durs[i].shortest, 1e-6) << i;
        EXPECT_NEAR(d.longest.seconds(), durs[i].longest, 1e-6) << i;
        EXPECT_EQ(d.maxFps, durs[i].maxOut) << i;
        EXPECT_EQ(d.minFps, durs[i].minOut) << i;
    }
}

TEST(CameraChoice, BrightnessGridAgainstNumPy)
{
    // Neither side divides evenly: the steps are 117 / 5 = 23 rows and 203 / 6 = 33 columns. The
    // grid therefore reads rows 23 to 92 and columns 33 to 165, and rounding the steps differently
    // would read other pixels.
    const int w = 203, h = 117;
    std::vector<uint8_t> luma(w * h);
    // The fixed seed gives the same picture on each run, so a mismatch can be reproduced.
    std::mt19937 rng(7);
    for (auto &b : luma)
        b = static_cast<uint8_t>(rng());
    std::string input(luma.begin(), luma.end());
    auto r = zeztest::python(
        "import sys, numpy as np\n"
        "w, h = 203, 117\n"
        "y = np.frombuffer(sys.stdin.buffer.read(), dtype=np.uint8).reshape(h, w).astype(int)\n"
        "print(y[[j * (h // 5) for j in range(1, 5)]][:, [k * (w // 6) for k in range(1, 6)]].sum() // 20)\n",
        input);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // Four rows by five columns give 20 samples, and both sides drop the fraction of their mean.
    EXPECT_EQ(choice::gridBrightness(luma.data(), w, h), std::stoi(r.out));
}

TEST(CameraChoice, FocusPointAgainstNumPy)
{
    // (front, mode, para, x, y) at a 640x480 crop of a 648x488 picture.
    struct Case {
        int front, mode;
        // In mode 1 the first two values are margins in crop pixels, taken off both ends. In mode
        // 2 the last two are the visible shares of the picture along y and x.
        float p[4];
        float x, y;
    } cases[] = {
        {1, 1, {40, 0, 1, 1}, 0.25f, 0.75f}, {0, 1, {0, 30, 1, 1}, 0.1f, 0.9f},
        {1, 2, {0, 0, 0.8f, 0.6f}, 0.4f, 0.3f}, {0, 2, {0, 0, 0.8f, 0.6f}, 0.45f, 0.55f},
        {1, 2, {0, 0, 0.5f, 0.5f}, 0.05f, 0.5f}, // outside the picture: the centre
    };
    std::string input, ours;
    for (const auto &c : cases) {
        float ox, oy;
        // The axes swap: the screen's y gives the picture's x. The first case has px = 40 + 560 *
        // 0.75 = 460 and py = 480 * 0.25 = 120, so ox = 0.5 + 140 / 648 = 0.716049 and oy = 0.5 -
        // 120 / 488 = 0.254098. For the back camera x is first turned into 1 - x.
        choice::focusPoint(c.front, c.p, c.mode, c.x, c.y, 640, 480, 648, 488, ox, oy);
        char line[256];
        // Nine significant digits carry a float through text without loss, so NumPy starts from
        // the very same inputs.
        snprintf(line, sizeof line, "%d %d %.9g %.9g %.9g %.9g %.9g %.9g\n", c.front, c.mode, c.p[0], c.p[1], c.p[2],
                 c.p[3], c.x, c.y);
        input += line;
        snprintf(line, sizeof line, "%.6f %.6f\n", ox, oy);
        ours += line;
    }
    auto r = zeztest::python(
        "import sys, numpy as np\n"
        "cw, ch, W, H = 640, 480, 648, 488\n"
        "for line in sys.stdin:\n"
        "    f, m, p0, p1, p2, p3, x, y = line.split()\n"
        "    p0, p1, p2, p3, x, y = (np.float64(np.float32(v)) for v in (p0, p1, p2, p3, x, y))\n"
        "    xs = x if f == '1' else 1 - x\n"
        "    if m == '1':\n"
        "        px, py = p0 + (cw - 2 * p0) * y, p1 + (ch - 2 * p1) * xs\n"
        "    elif abs(y - 0.5) <= p2 / 2 and abs(xs - 0.5) <= p3 / 2:\n"
        "        px, py = (y - (1 - p2) / 2) / p2 * cw, (xs - (1 - p3) / 2) / p3 * ch\n"
        "    else:\n"
        "        px, py = cw // 2, ch // 2\n"
        "    print('%.6f %.6f' % (np.float32(0.5 + (px - cw / 2) / W), np.float32(0.5 + (py - ch / 2) / H)))\n",
        input);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // The results are compared as text with six decimals, which keeps differences in the last
    // float bits from mattering.
    EXPECT_EQ(ours, r.out);
}

// ---- devices on the platform's cameras ----

std::atomic<int64_t> g_now{1000000};
// The clock hook takes a plain function, so the time lives in a global. It is atomic because the
// capture queue and timers read it while a test moves it.
int64_t FakeNow() { return g_now.load(); }

// Every picture the capture pipeline delivers.
struct Tap {
    struct Frame {
        std::string id;
        int face, rotation, angle, w, h;
        std::vector<uint8_t> bytes;
        // The fake clock's time at delivery, which has a meaning only in tests that install
        // FakeNow.
        int64_t at;
    };
    // A static function, as the callback interface asks for; user is the Tap given at
    // registration.
    static void On(void *user, const char *id, int face, int rotation, int angle, int *w, int *h, int, int,
                   unsigned char *picture, ZezVideoCaptureEncoder *)
    {
        auto *t = static_cast<Tap *>(user);
        std::lock_guard<std::mutex> l(t->m);
        // Size of an I420 picture with the chroma sides rounded up: 64x48 gives 3072 + 2 * 32 * 24
        // = 4608 bytes.
        const size_t n = static_cast<size_t>(*w) * *h + 2 * static_cast<size_t>((*w + 1) / 2) * ((*h + 1) / 2);
        // Copies the pixels, so a test can look at a frame after the callback has returned.
        t->frames.push_back({id, face, rotation, angle, *w, *h, std::vector<uint8_t>(picture, picture + n), g_now.load()});
        t->cv.notify_all();
    }
    // Waits until n frames have been collected in total, not n new ones; a caller that wants new
    // ones adds the current count. Returns false when the time runs out.
    bool waitFor(size_t n, int seconds = 10)
    {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::seconds(seconds), [&] { return frames.size() >= n; });
    }
    size_t count()
    {
        std::lock_guard<std::mutex> l(m);
        return frames.size();
    }
    std::mutex m;
    std::condition_variable cv;
    std::vector<Frame> frames;
};

class CameraTest : public zeztest::ZezTest {
protected:
    // Clock, cameras, OS version and the Zez instance are shared by the whole process, so each
    // test starts by putting them back to their defaults.
    void SetUp() override
    {
        ZezTest::SetUp();
        platform::setMonoClock(nullptr);
        platform::CameraSystem::shared().reset();
        Papp_SetOsVersion(nullptr);
        zez::ios::Zez::resetForTest();
        Zez_KelvraIntialize();
        // The handle is needed again to read this registration's events and to deregister it in
        // TearDown.
        kelvra_ = Zez_KelvraRegister();
        Zez_VideoCaptureAddCallback(&tap, Tap::On);
    }
    void TearDown() override
    {
        // The manager goes first, while the callback, the hooks and the event log that its devices
        // use are still in place.
        mgr.reset();
        platform::DispatchQueue::global().cancelTimers();   // no-frame checks of this test
        // The callback holds the address of tap, which is destroyed with the fixture.
        Zez_VideoCaptureRemoveCallback(&tap);
        // The hooks are static and may refer to a test's local variables, so they must not stay
        // behind for the next test.
        CaptureDevice::setBeautyHooks({});
        Zez_KelvraDeregister(kelvra_);
        Zez_KelvraTerminate();
        platform::setMonoClock(nullptr);
        platform::CameraSystem::shared().reset();
        Papp_SetOsVersion(nullptr);
        zez::ios::Zez::resetForTest();
        ZezTest::TearDown();
    }
    // Not part of SetUp, because some tests change the cameras or the clock before the manager
    // looks for its devices.
    void makeManager()
    {
        mgr = std::make_unique<ZezCamera>();
        mgr->waitForDevices();
    }
    // A started device whose session has stopped filming, so the test hands
    // it pictures itself on the fake clock.
    std::shared_ptr<CaptureDevice> startQuiet(const char *id, int w, int h, int fps)
    {
        // The clock is replaced before the manager exists, so the device's start time is 1000000
        // and later times can be reckoned from it.
        g_now = 1000000;
        platform::setMonoClock(FakeNow);
        makeManager();
        EXPECT_EQ(mgr->VideoCaptureStart(id, w, h, fps), 0);
        // The start runs on the manager's queue. The empty block returns once that work is done,
        // so the session is not stopped before it was started.
        mgr->queue()->sync([] {});
        mgr->session()->stopRunning();
        mgr->queue()->sync([] {});   // pictures the session queued are gone
        // Frames filmed before the stop are thrown away, so the test counts only the pictures it
        // hands in.
        std::lock_guard<std::mutex> l(tap.m);
        tap.frames.clear();
        return mgr->GetCaptureDevice(id);
    }
    std::string kelvra() { return Zez_GetKelvraData(99, 2, kelvra_); }
    // Any severity letter before the code.
    static bool hasEvent(const std::string &data, int code)
    {
        // The search text ends with the closing quote, so code 24 cannot match an event 245.
        for (char severity : {'E', 'W', 'I'})
            if (data.find(std::string("\"event_code\":\"") + severity + std::to_string(code) + "\"") != std::string::npos)
                return true;
        return false;
    }
    // Repeatable noise in all three planes, so a swapped or shifted plane shows up in a
    // comparison.
    static std::vector<uint8_t> randomI420(int w, int h, unsigned seed)
    {
        std::vector<uint8_t> p(static_cast<size_t>(w) * h + 2 * static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2));
        std::mt19937 rng(seed);
        for (auto &b : p)
            b = static_cast<uint8_t>(rng());
        return p;
    }
    // One luma value over the whole picture and 128, which is neutral, in both chroma planes, so
    // measured brightness depends on luma alone.
    static std::shared_ptr<platform::PixelBuffer> flat(int w, int h, int luma)
    {
        std::vector<uint8_t> p(static_cast<size_t>(w) * h + 2 * static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2), 128);
        memset(p.data(), luma, static_cast<size_t>(w) * h);
        return platform::PixelBuffer::fromI420(p.data(), w, h, platform::kPixel420v, 0, 0);
    }

    // Declared before mgr and therefore destroyed after it.
    Tap tap;
    std::unique_ptr<ZezCamera> mgr;
    int kelvra_ = 0;
};

TEST_F(CameraTest, StartPicksFormatRateAndDurations)
{
    struct Case {
        int w, h, fps;
        int formatW, formatH;
        // Length of a slot in whole milliseconds, rounded down: 1000 / 15 = 66, 1000 / 30 = 33,
        // 1000 / 60 = 16.
        uint32_t durationMS;
        double shortest;
    } cases[] = {
        {640, 480, 15, 640, 480, 66, 1.0 / 15},
        {640, 480, 0, 640, 480, 33, 1.0 / 30},      // no rate: 30
        {1280, 720, 90, 1280, 720, 16, 1.0 / 60},   // capped at 60
        {700, 500, 30, 640, 480, 33, 1.0 / 30},     // nearest, the missing pixels at five times
    };
    // In the last case 640x480 lacks 60 columns and 20 rows, which cost 5 * 60 * 500 + 5 * 20 *
    // 700 = 220000. 1280x720 has 580 and 220 too many, which cost 444000, so the smaller format
    // wins.
    for (const auto &c : cases) {
        auto d = startQuiet(kBack, c.w, c.h, c.fps);
        ASSERT_TRUE(d);
        auto cam = platform::CameraSystem::shared().deviceWithUniqueID(kBack);
        const CameraFormat f = cam->activeFormat();
        EXPECT_EQ(f.width, c.formatW) << c.w << "x" << c.h;
        EXPECT_EQ(f.height, c.formatH);
        EXPECT_EQ(d->state().durationMS, c.durationMS);
        EXPECT_NEAR(cam->activeMinFrameDuration().seconds(), c.shortest, 1e-6);
        // The threshold comes from the chosen format, so it must be read again after each start.
        EXPECT_EQ(d->upscaleThreshold(), f.zoomUpscaleThreshold);
        EXPECT_EQ(mgr->VideoCaptureStop(kBack), 0);
        // Otherwise the next case would build its manager while the old one still held the
        // cameras.
        mgr.reset();
    }
}

TEST_F(CameraTest, PacingKeepsTheFirstSlotsPhase)
{
    auto d = startQuiet(kBack, 64, 48, 15);   // 66 ms slots from the start
    const int64_t start = g_now;
    auto pb = flat(64, 48, 100);
    std::vector<int64_t> accepted;
    for (int k = 1; k <= 60; ++k) {           // one second of a 60 fps source
        // Source times fall at 16, 33, 50, 66, 83 ms and so on, so pictures rarely meet a slot
        // exactly.
        g_now = start + k * 1000 / 60;
        // Delivery happens inside captureOutput, so comparing the count before and after the call
        // tells whether this picture was accepted.
        const size_t before = tap.count();
        d->captureOutput(pb);
        if (tap.count() > before)
            accepted.push_back(g_now - start);
    }
    // The fifteenth slot opens at 15 * 66 = 990 ms and is filled by the picture at 1000 ms.
    ASSERT_EQ(accepted.size(), 15u);
    // Each accepted picture lies less than one source period behind its slot, counted from the
    // start. Lateness must not add up from slot to slot.
    for (size_t i = 0; i < accepted.size(); ++i) {
        EXPECT_GE(accepted[i], 66 * static_cast<int64_t>(i + 1)) << i;
        EXPECT_LT(accepted[i], 66 * static_cast<int64_t>(i + 1) + 17) << i;
    }
    // A long gap: the slot jumps to the last whole period before now.
    g_now = start + 5000;
    d->captureOutput(pb);
    // 5000 / 66 is 75 whole periods, so the slot lands on 4950 ms and not on the 5000 ms at which
    // the picture came.
    EXPECT_EQ(d->state().lastTimeMS, static_cast<uint32_t>(start + 5000 / 66 * 66));
    // 5015 ms is one millisecond before the next slot at 5016, so the picture must be dropped.
    g_now = start + 5000 / 66 * 66 + 65;
    const size_t before = tap.count();
    d->captureOutput(pb);
    EXPECT_EQ(tap.count(), before);
}

TEST_F(CameraTest, ConversionMatchesFfmpeg)
{
    // Odd size, padded rows and a gap between the planes: crop 200x112.
    const int w = 203, h = 117, cw = 200, ch = 112;
    // Noise makes each pixel count. The crop rounds 203 and 117 down to multiples of 8, which
    // gives 200 and 112.
    const auto src = randomI420(w, h, 3);
    // The last two arguments add the row padding and the gap, so code that takes the width for the
    // stride would read wrong bytes.
    auto pb = platform::PixelBuffer::fromI420(src.data(), w, h, platform::kPixel420v, 13, 29);
    wexo::test::TempDir dir;
    std::string nv12;   // the same picture packed as ffmpeg reads NV12
    nv12.append(reinterpret_cast<const char *>(src.data()), static_cast<size_t>(w) * h);
    const size_t cwc = (w + 1) / 2, chc = (h + 1) / 2;
    // I420 keeps U and V in separate planes and NV12 interleaves them. Each plane has 102 * 59 =
    // 6018 bytes, so the V of a pair lies 6018 bytes after its U.
    for (size_t i = 0; i < cwc * chc; ++i) {
        nv12 += static_cast<char>(src[w * h + i]);
        nv12 += static_cast<char>(src[w * h + cwc * chc + i]);
    }
    ASSERT_TRUE(wexo::test::writeFile(dir.file("in.nv12"), nv12));
    auto d = startQuiet(kBack, w, h, 15);
    struct Case {
        int angle;
        const char *filter;
    } cases[] = {{0, ""}, {90, ",transpose=clock"}, {180, ",hflip,vflip"}, {270, ",transpose=cclock"}};
    int64_t t = g_now;
    for (const auto &c : cases) {
        // Each angle is paired with the ffmpeg filter for the same clockwise turn; 270 is one
        // quarter turn counterclockwise.
        d->Rotate(c.angle);
        char cmd[512];
        snprintf(cmd, sizeof cmd,
                 "ffmpeg -v error -f rawvideo -pix_fmt nv12 -s %dx%d -i %s -vf crop=%d:%d:0:0%s -f rawvideo "
                 "-pix_fmt yuv420p -",
                 w, h, wexo::test::shellQuote(dir.file("in.nv12")).c_str(), cw, ch, c.filter);
        auto r = wexo::test::runOracle(cmd);
        ASSERT_EQ(r.exitCode, 0);
        // A quarter turn exchanges the sides, so 200x112 arrives as 112x200.
        const bool swap = c.angle == 90 || c.angle == 270;
        // Two pictures: the second is cropped again in source orientation.
        for (int rep = 0; rep < 2; ++rep) {
            // 100 ms is longer than the 66 ms slot, so pacing never drops a picture here.
            t += 100;
            g_now = t;
            const size_t n = tap.count();
            d->captureOutput(pb);
            ASSERT_EQ(tap.count(), n + 1) << c.angle;
            const Tap::Frame &f = tap.frames.back();
            EXPECT_EQ(f.w, swap ? ch : cw) << c.angle;
            EXPECT_EQ(f.h, swap ? cw : ch) << c.angle;
            // An exact comparison of all 33600 bytes, with no tolerance. EXPECT_TRUE keeps the raw
            // pixels out of the failure message.
            EXPECT_TRUE(std::string(f.bytes.begin(), f.bytes.end()) == r.out) << c.angle << " picture " << rep;
        }
    }
}

TEST_F(CameraTest, BrightnessStatusEventAboveFifty)
{
    auto d = startQuiet(kBack, 64, 48, 15);
    Zez_VideoSetListener(zeztest::videoHook);
    struct Case {
        int luma;
        bool event;
    } cases[] = {{156, false}, {154, true}};   // (luma + 0) / 2 against 128: 50 and 51
    int64_t t = g_now;
    // Luma 156 gives brightness 78, which is 50 from 128 and still quiet. Luma 154 gives 77, which
    // is 51 away and raises the event.
    for (const auto &c : cases) {
        d->VideoCaptureEffectInit();
        clearCaptured();
        t += 100;
        g_now = t;
        d->captureOutput(flat(64, 48, c.luma));
        bool seen = false;
        // Counts only an event 33 that carries this picture's own brightness, since other video
        // events may arrive too.
        for (auto &e : videoEvents())
            seen |= e.code == 33 && e.json.find("\"Brightness\":" + std::to_string(c.luma / 2)) != std::string::npos;
        EXPECT_EQ(seen, c.event) << c.luma;
    }
    // The listener is global and would go on receiving the events of later tests.
    Zez_VideoSetListener(nullptr);
}

TEST_F(CameraTest, SmartExposureStates)
{
    auto d = startQuiet(kBack, 64, 48, 15);
    auto cam = platform::CameraSystem::shared().deviceWithUniqueID(kBack);
    std::atomic<int> scene{0};
    // The script reads scene each time the camera makes a picture, so changing the variable
    // changes the light.
    cam->setBrightnessScript([&](uint32_t) { return scene.load(); });
    ASSERT_EQ(mgr->VideoCaptureEffect(1, "{\"a\":1}"), 0);
    struct Case {
        // State before the picture. The states overlap on purpose: 3 still holds at 100 and 4
        // still holds at 90, so a scene between these does not flip back and forth.
        int16_t state;
        // The last number is the luma expected in the delivered picture. In state 1 it is raised
        // to the threshold, so 25 and 20 both come out as 30; in the other states it is unchanged.
        int brightness, newState, threshold, luma;
    } cases[] = {
        {2, 25, 1, 30, 30}, // dark: state 1 and the luma lifted by 5
        {2, 50, 2, 30, 50}, {2, 80, 3, 30, 80}, {1, 20, 1, 30, 30}, {1, 60, 2, 45, 60},
        {3, 130, 4, 30, 130}, {3, 100, 3, 30, 100}, {3, 50, 2, 45, 50}, {4, 90, 4, 30, 90}, {4, 80, 3, 30, 80},
    };
    int64_t t = g_now;
    uint32_t n = 0;
    for (const auto &c : cases) {
        d->VideoCaptureEffectInit();
        // Takes the brightness first and the state second, the reverse of the order in Case.
        d->setStateForTest(c.brightness, c.state);
        // The scene matches the brightness just set, so the new measurement agrees with the one
        // the state is decided on.
        scene = c.brightness;
        t += 100;
        g_now = t;
        const size_t before = tap.count();
        d->captureOutput(cam->makePicture(n++));
        ASSERT_EQ(tap.count(), before + 1);
        const auto s = d->state();
        EXPECT_EQ(s.brightness, c.brightness);
        EXPECT_EQ(s.smartExposureStatus, c.newState) << c.state << "/" << c.brightness;
        EXPECT_EQ(s.brightThreshold, c.threshold) << c.state << "/" << c.brightness;
        const Tap::Frame &f = tap.frames.back();
        // Looks at the centre pixel, with its index taken from the delivered size and not from the
        // size asked for.
        EXPECT_EQ(f.bytes[static_cast<size_t>(f.h / 2) * f.w + f.w / 2], c.luma) << c.state << "/" << c.brightness;
    }
    // State 1 asked for 11 to 7 fps: with the start's bounds (15) the camera runs at 11.
    d->VideoCaptureEffectInit();
    // Dark while in state 2, so the next picture moves the device into state 1 and changes the
    // frame rate.
    d->setStateForTest(25, 2);
    scene = 25;
    g_now = t += 100;
    d->captureOutput(cam->makePicture(n++));
    // Both durations end up at 1/11, as in the duration case where the lower bound lies above the
    // range and its fastest rate is used for both.
    EXPECT_NEAR(cam->activeMinFrameDuration().seconds(), 1.0 / 11, 1e-6);
    EXPECT_NEAR(cam->activeMaxFrameDuration().seconds(), 1.0 / 11, 1e-6);
    // Off again: back to plain automatic exposure over the start's bounds.
    ASSERT_EQ(mgr->VideoCaptureEffect(0, nullptr), 0);
    g_now = t += 100;
    // The result of switching off is checked after one more picture has passed through the device.
    d->captureOutput(cam->makePicture(n++));
    EXPECT_EQ(d->state().smartExposureStatus, 3);
    EXPECT_TRUE(d->state().atuoExposureStatus);
    EXPECT_NEAR(cam->activeMinFrameDuration().seconds(), 1.0 / d->state().maxFps, 1e-6);
    EXPECT_EQ(logsWith("smart exposure is turned off").size(), 1u);
    EXPECT_EQ(mgr->VideoCaptureEffect(1, "{bad"), ZEZ_ERR_INVALID_JSON);

    // The lift saturates, in the vector body and the tail alike (37 bytes).
    d->VideoCaptureEffectInit();
    d->setStateForTest(20, 1);   // threshold 30: lift by 10
    // 37 bytes are two 16-byte blocks and five more, so both the block loop and the remainder are
    // used.
    std::vector<uint8_t> luma(37), want(37);
    for (size_t i = 0; i < luma.size(); ++i) {
        luma[i] = static_cast<uint8_t>(i * 7 + 5);
        // Every third byte is 240 or more, so clipping occurs all along the row: byte 0 goes from
        // 240 to 250, byte 6 from 246 to 255 instead of wrapping to 0.
        luma[i] = i % 3 ? luma[i] : static_cast<uint8_t>(240 + i % 16);
        want[i] = static_cast<uint8_t>(std::min(255, luma[i] + 10));
    }
    d->BrightnessCompensition(luma.data(), 37, 1);
    EXPECT_EQ(luma, want);
}

TEST_F(CameraTest, StartEventsAndFrameFailures)
{
    auto d = startQuiet(kBack, 640, 480, 15);
    // A second start of a running camera is refused with its own code, and the camera keeps
    // running for the pictures below.
    EXPECT_EQ(mgr->VideoCaptureStart(kBack, 640, 480, 15), zez::ios::ZEZ_ERR_CAPTURE_RUNNING);
    EXPECT_FALSE(logsWith("Video Capture already start:com.wexo.camera.back!").empty());
    int64_t t = g_now;
    g_now = t += 100;
    d->captureOutput(flat(320, 240, 90));   // smaller than asked, first after the start
    g_now = t += 100;
    d->Rotate(0);
    // Rounding 6 down to a multiple of 8 leaves 0, so the conversion has no picture to make and
    // must fail.
    d->captureOutput(flat(6, 6, 90));       // nothing left after the crop to 8
    EXPECT_FALSE(logsWith("Zez_ConvertToI420 failed").empty());
    auto bad = flat(64, 48, 90);
    // Makes locking the buffer fail, so the pixels cannot be reached and nothing may be delivered.
    bad->failLock = true;
    g_now = t += 100;
    const size_t before = tap.count();
    d->captureOutput(bad);
    EXPECT_EQ(tap.count(), before);
    const std::string data = kelvra();
    EXPECT_TRUE(hasEvent(data, 259)) << data;
    EXPECT_TRUE(hasEvent(data, 204)) << data;
    // Searched as one piece of text, so the extend_info found is the one belonging to E203.
    EXPECT_NE(data.find("\"event_code\":\"E203\",\"extend_info\":1"), std::string::npos) << data;
}

TEST_F(CameraTest, FailedStartIsReportedAfterFourSeconds)
{
    g_now = 1000000;
    platform::setMonoClock(FakeNow);
    makeManager();
    // The fault goes in after the manager has found the camera and before the start, which is why
    // this test does not use startQuiet.
    platform::CameraSystem::shared().deviceWithUniqueID(kFront)->faults.addInput = true;
    // The call returns 0 because the input is added later, on the queue. The failure shows only in
    // the running flag, the log and the events.
    EXPECT_EQ(mgr->VideoCaptureStart(kFront, 640, 480, 15), 0);
    mgr->queue()->sync([] {});
    EXPECT_FALSE(mgr->GetCaptureDevice(kFront)->running());
    EXPECT_FALSE(logsWith("canAddInput").empty());
    // One millisecond short of the four seconds, when the report must not have been made yet.
    g_now += 3999;
    platform::DispatchQueue::global().sync([] {});
    std::string data = kelvra();
    EXPECT_FALSE(hasEvent(data, 260));
    g_now += 1;
    // The fake clock stands still here, so the wait is limited by the real one. Each reading is
    // appended, so an event returned by an earlier reading is not lost.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !hasEvent(data, 260) && std::chrono::steady_clock::now() < until;)
        data += kelvra();
    EXPECT_TRUE(hasEvent(data, 245)) << data;
    EXPECT_TRUE(hasEvent(data, 260)) << data;
    EXPECT_FALSE(logsWith("No video data is collected").empty());
}

TEST_F(CameraTest, BeautyDropsAndRestarts)
{
    auto d = startQuiet(kBack, 64, 48, 15);
    std::atomic<int> result{0}, restarts{0}, calls{0};
    int restartResult = 0;
    // The first hook filters the picture and the second restarts the filter. The byte 7 marks the
    // buffer, which proves that the delivered picture is the filtered one.
    CaptureDevice::setBeautyHooks({[&](uint8_t *p, int, int) {
                                       ++calls;
                                       p[0] = 7;
                                       return result.load();
                                   },
                                   [&](int w, int h) {
                                       EXPECT_EQ(w, 64);
                                       EXPECT_EQ(h, 48);
                                       ++restarts;
                                       return restartResult;
                                   }});
    ASSERT_EQ(mgr->VideoCaptureBeauty(kBack, true), 0);
    struct Case {
        int result, restartResult;
        bool delivered;
        // A running total over the cases, not the number for one picture.
        int restarts;
        bool stillOn;
    } cases[] = {{0, 0, true, 0, true}, {-1, 0, false, 0, true}, {-99, 0, false, 1, true}, {-99, 5, false, 2, false}};
    int64_t t = g_now;
    // 0 delivers the picture. -1 drops it and leaves the filter on. -99 drops it and asks for a
    // restart, and when that restart returns 5 instead of 0 the filter is switched off.
    for (const auto &c : cases) {
        result = c.result;
        restartResult = c.restartResult;
        g_now = t += 100;
        const size_t before = tap.count();
        d->captureOutput(flat(64, 48, 90));
        EXPECT_EQ(tap.count(), before + (c.delivered ? 1 : 0)) << c.result;
        EXPECT_EQ(restarts.load(), c.restarts) << c.result;
        if (c.delivered) {
            EXPECT_EQ(tap.frames.back().bytes[0], 7);
        }
    }
    // Cleared by the refused restart: the next picture skips the filter.
    const int before = calls;
    g_now = t += 100;
    d->captureOutput(flat(64, 48, 90));
    // An unchanged count shows that the filter was not called at all for this picture.
    EXPECT_EQ(calls.load(), before);
    // Another camera's id turns it off for this one.
    EXPECT_EQ(mgr->VideoCaptureBeauty("nope", true), ZEZ_ERR_UNKNOWN_DEVICE);
}

// With the light sensor started, each picture first hands on the brightness
// measured before it; the camera resumes a stopped session after the app
// comes back to the foreground.
TEST_F(CameraTest, LightRecordsAndForegroundResume)
{
    auto d = startQuiet(kBack, 64, 48, 15);
    // Collects copies of the sensor records under a lock, since the callback gets only a pointer
    // to each.
    struct Light {
        std::mutex m;
        std::vector<ZezSensorData> seen;
        static void On(void *user, const ZezSensorData *s)
        {
            auto *l = static_cast<Light *>(user);
            std::lock_guard<std::mutex> g(l->m);
            l->seen.push_back(*s);
        }
    } light;
    Zez_SensorAddCallback(&light, Light::On);
    ASSERT_TRUE(zez::ios::Zez::sharedInstance());
    zez::ios::Zez::sharedInstance()->SensorStart(16, 0);   // from now + 100 ms
    const int64_t t = g_now;
    // 70 ms is past the first 66 ms slot, so the picture is accepted and measured although the
    // sensors have not started.
    g_now = t + 70;                                          // before the sensors' start: nothing
    d->captureOutput(flat(64, 48, 200));
    g_now = t + 150;
    d->captureOutput(flat(64, 48, 200));
    // Once the callback is removed, the records are read without the lock.
    Zez_SensorRemoveCallback(&light);
    ASSERT_EQ(light.seen.size(), 1u);
    EXPECT_EQ(light.seen[0].types, 16u);
    // Time runs from the sensors' start: 150 ms minus 100 ms.
    EXPECT_EQ(light.seen[0].timeStampMs, 50u);
    EXPECT_EQ(light.seen[0].brightness, 100.f);   // the first picture's (200 + 0) / 2

    // startQuiet left the session stopped, which is the condition for seeing it resume.
    ASSERT_FALSE(mgr->session()->isRunning());
    platform::appEnterBackground();
    platform::appBecomeActive();   // will-enter-foreground: resume 1 s later
    g_now += 999;
    mgr->queue()->sync([] {});
    EXPECT_FALSE(mgr->session()->isRunning());
    g_now += 1;
    // The timer is due on the fake clock but fires on another thread, so the test polls for at
    // most ten real seconds.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !mgr->session()->isRunning() && std::chrono::steady_clock::now() < until;)
        mgr->queue()->sync([] {});
    EXPECT_TRUE(mgr->session()->isRunning());
}

TEST_F(CameraTest, ManagerControls)
{
    makeManager();
    EXPECT_EQ(mgr->VideoCaptureGetCount(), 2);
    char id[512], name[512];
    // The list is counted from 0 with the front camera first, so with two cameras index 2 is the
    // first one refused.
    EXPECT_EQ(mgr->VideoCaptureGetName(1, id, name), 0);
    EXPECT_STREQ(id, kBack);
    EXPECT_STREQ(name, "Back Camera");
    EXPECT_EQ(mgr->VideoCaptureGetName(2, id, name), zez::ios::ZEZ_ERR_CAMERA_INDEX);
    EXPECT_EQ(mgr->VideoCaptureGetName(-1, id, name), zez::ios::ZEZ_ERR_CAMERA_INDEX);
    int face = 0, angle = 0;
    EXPECT_EQ(mgr->VideoCaptureGetOrient(kBack, &face, &angle), 90);
    EXPECT_EQ(face, 2);
    // The return value and the angle are separate results: for the front camera the call returns
    // 270 and stores 90.
    EXPECT_EQ(mgr->VideoCaptureGetOrient(kFront, &face, &angle), 270);
    EXPECT_EQ(face, 1);
    EXPECT_EQ(angle, 90);

    // Capabilities.
    zez::ios::ZezCaptureCapability caps[10] = {};
    // On entry len is the room in the array, on return the number of entries filled. The result is
    // the room left over: 2 - 2 = 0 here, and 10 - 4 = 6 below.
    int len = 2;
    EXPECT_EQ(mgr->VideoCaptureGetCapability(kBack, caps, &len), 0);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(caps[0].width, 352);
    EXPECT_EQ(caps[0].height, 288);
    EXPECT_EQ(caps[1].width, 640);
    EXPECT_EQ(caps[1].fps, 30);
    len = 10;
    EXPECT_EQ(mgr->VideoCaptureGetCapability(kBack, caps, &len), 6);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(caps[3].width, 1920);
    EXPECT_EQ(mgr->VideoCaptureGetCapability(nullptr, caps, &len), ZEZ_ERR_UNKNOWN_DEVICE);
    EXPECT_EQ(mgr->VideoCaptureGetCapability(kBack, nullptr, &len), ZEZ_ERR_INVALID_ARG);

    // Exposure bias.
    auto cam = platform::CameraSystem::shared().deviceWithUniqueID(kBack);
    cam->setBiasRange(-2.5f, 2.5f);
    int lo = 0, hi = 0;
    // The limits are reported as whole numbers cut towards zero, so -2.5 becomes -2, while the
    // setter below checks against the true range and accepts -2.5.
    EXPECT_EQ(mgr->VideoCaptureGetMinMaxExposureCompensation(kBack, &lo, &hi), 0);
    EXPECT_EQ(lo, -2);
    EXPECT_EQ(hi, 2);
    EXPECT_EQ(mgr->VideoCaptureSetExposureCompensation(kBack, -2.5f), 0);
    EXPECT_EQ(cam->exposureTargetBias(), -2.5f);
    // The nearest float below the limit, so the bound must be exact and without tolerance.
    EXPECT_EQ(mgr->VideoCaptureSetExposureCompensation(kBack, std::nextafter(-2.5f, -3.f)), ZEZ_ERR_INVALID_ARG);
    cam->faults.lockForConfiguration = true;   // no lock: 0 and nothing changes
    EXPECT_EQ(mgr->VideoCaptureSetExposureCompensation(kBack, 1), 0);
    EXPECT_EQ(cam->exposureTargetBias(), -2.5f);
    // The calls below change the camera as well and need the configuration lock to work again.
    cam->faults.lockForConfiguration = false;

    // Torch and lens.
    EXPECT_EQ(mgr->VideoCaptureHasFlash(kBack), 1);
    EXPECT_EQ(mgr->VideoCaptureHasFlash(kFront), 0);
    EXPECT_EQ(mgr->VideoCaptureSetFlash(kBack, true), 0);
    EXPECT_EQ(cam->torchMode(), 1);
    EXPECT_EQ(mgr->VideoCaptureFocusLensPosition(kBack, 1.5f), ZEZ_ERR_INVALID_ARG);
    EXPECT_EQ(mgr->VideoCaptureFocusLensPosition(kBack, 0.25f), 0);
    EXPECT_EQ(cam->lensPosition(), 0.25f);
    // Setting a lens position also locks the focus, so autofocus cannot move the lens away again.
    EXPECT_EQ(cam->focusMode(), platform::FocusMode::locked);

    // Unknown ids.
    for (int r : {mgr->VideoCaptureStart("nope", 640, 480, 15), mgr->VideoCaptureStop("nope"),
                  mgr->VideoCaptureFace("nope", 1), mgr->VideoCaptureRotate("nope", 90),
                  mgr->VideoCaptureHasFlash("nope"), mgr->VideoCaptureSetZoom("nope", 1),
                  mgr->VideoCaptureStart(nullptr, 640, 480, 15)})
        EXPECT_EQ(r, ZEZ_ERR_UNKNOWN_DEVICE);
    EXPECT_TRUE(hasEvent(kelvra(), 200));

    // Rotation reports.
    Zez_OnDeviceRotation(0);
    platform::CameraSystem::shared().setOrientation(platform::kOrientationLandscapeRight);
    EXPECT_EQ(Zez_DeviceOrientation(), 270);
    // Lying flat says nothing about rotation, so the last angle, 270, must stay.
    platform::CameraSystem::shared().setOrientation(platform::kOrientationFaceUp);
    EXPECT_EQ(Zez_DeviceOrientation(), 270);
    platform::CameraSystem::shared().setOrientation(platform::kOrientationLandscapeLeft);
    EXPECT_EQ(Zez_DeviceOrientation(), 90);

    // A camera unplugged leaves the map.
    ASSERT_TRUE(mgr->GetCaptureDevice(kFront));
    // The handler has run by the time disconnect returns, since the lookup on the next line must
    // already fail.
    platform::CameraSystem::shared().disconnect(kFront);
    EXPECT_FALSE(mgr->GetCaptureDevice(kFront));
    EXPECT_EQ(mgr->VideoCaptureGetCount(), 1);
}

TEST_F(CameraTest, NoCamerasAndCreationFaults)
{
    auto &sys = platform::CameraSystem::shared();
    // Has to come before the manager is made, which looks for the cameras as it starts.
    sys.setDevices({});
    makeManager();
    char id[512];
    EXPECT_EQ(mgr->VideoCaptureGetCount(), 0);
    // With no cameras at all the error is the unknown device, not the index error that a bad index
    // gets when cameras exist.
    EXPECT_EQ(mgr->VideoCaptureGetName(0, id, nullptr), ZEZ_ERR_UNKNOWN_DEVICE);
    EXPECT_EQ(mgr->VideoCaptureHasFlash(kBack), ZEZ_ERR_UNKNOWN_DEVICE);
    EXPECT_TRUE(hasEvent(kelvra(), 243));
    mgr.reset();

    struct Case {
        // Points at a switch in the camera system that makes creating one of its objects fail.
        std::atomic<bool> *fault;
        int event;
    } cases[] = {{&sys.failQueue, 241}, {&sys.failOutput, 246}, {&sys.failSession, 242}};
    for (const auto &c : cases) {
        // Brings back the default cameras, which the empty list above had removed, so that the
        // fault is the only reason for the failure.
        sys.reset();
        *c.fault = true;
        makeManager();
        // A manager that could not create its parts has no devices, so even a valid id is unknown;
        // only the event tells which part failed.
        EXPECT_EQ(mgr->VideoCaptureStart(kBack, 640, 480, 15), ZEZ_ERR_UNKNOWN_DEVICE) << c.event;
        EXPECT_TRUE(hasEvent(kelvra(), c.event)) << c.event;
        mgr.reset();
        *c.fault = false;
    }
}

TEST_F(CameraTest, ZoomRangesAndFocus)
{
    g_now = 1000000;
    platform::setMonoClock(FakeNow);
    makeManager();
    auto cam = platform::CameraSystem::shared().deviceWithUniqueID(kBack);
    float lo, hi, th;
    // From OS 11: the camera's range; the threshold of a running device, else the maximum.
    EXPECT_EQ(mgr->VideoCaptureGetMinMaxZoom(kBack, &lo, &hi, &th), 0);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 16);
    // No device is running yet, so the threshold equals the maximum of 16; once 1280x720 runs it
    // becomes 2.
    EXPECT_EQ(th, 16);
    // No margins and the whole picture visible, so the middle of the screen maps to the middle of
    // the picture.
    const float para[4] = {0, 0, 1, 1};
    EXPECT_EQ(mgr->VideoCaptureFocus(kBack, para, 2, 0.5f, 0.5f), zez::ios::ZEZ_ERR_CAPTURE_NOT_RUNNING);
    ASSERT_EQ(mgr->VideoCaptureStart(kBack, 1280, 720, 30), 0);
    // The front camera is started too, so its focus call further down fails for the missing focus
    // point and not because it is stopped.
    ASSERT_EQ(mgr->VideoCaptureStart(kFront, 1280, 720, 30), 0);
    mgr->queue()->sync([] {});
    EXPECT_EQ(mgr->VideoCaptureGetMinMaxZoom(kBack, &lo, &hi, &th), 0);
    EXPECT_EQ(th, 2);
    // Before OS 11: 1 to the threshold, or 1 to 1 without a running device.
    Papp_SetOsVersion("10.3");
    // The version is set first and the instance reset after it, the same order as in SetUp.
    zez::ios::Zez::resetForTest();
    EXPECT_EQ(mgr->VideoCaptureGetMinMaxZoom(kBack, &lo, &hi, &th), 0);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 2);
    EXPECT_EQ(th, 2);
    // 2.5 lies inside the camera's own range up to 16, but before OS 11 the limit is the threshold
    // of 2.
    EXPECT_EQ(mgr->VideoCaptureSetZoom(kBack, 2.5f), ZEZ_ERR_INVALID_ARG);
    EXPECT_EQ(mgr->VideoCaptureSetZoom(kBack, 1.5f), 0);
    EXPECT_EQ(cam->videoZoomFactor(), 1.5f);

    // Focus: the back camera takes the point, the front one has none.
    EXPECT_EQ(mgr->VideoCaptureFocus(kBack, para, 2, 0.5f, 0.5f), 0);
    float fx, fy;
    cam->focusPoint(fx, fy);
    EXPECT_FLOAT_EQ(fx, 0.5f);
    EXPECT_FLOAT_EQ(fy, 0.5f);
    EXPECT_EQ(cam->focusMode(), platform::FocusMode::autoFocus);
    EXPECT_EQ(mgr->VideoCaptureFocus(kFront, para, 2, 0.5f, 0.5f), zez::ios::ZEZ_ERR_FOCUS_POINT);
    EXPECT_EQ(mgr->VideoCaptureStopAll(), 0);
    mgr->queue()->sync([] {});
    // With the devices stopped the old-OS range shrinks to 1, although the same camera gave 2 a
    // moment ago.
    EXPECT_EQ(mgr->VideoCaptureGetMinMaxZoom(kBack, &lo, &hi, &th), 0);
    EXPECT_EQ(hi, 1);
    EXPECT_EQ(th, 1);
}

// The facade's default camera films the platform scene on the real clock.
TEST_F(CameraTest, FacadeCameraDeliversTheScene)
{
    // A copy, not a reference, so it keeps the factories as they were before the next line changes
    // them.
    const zez::ios::ZezFactories saved = zez::ios::Zez::factories();
    zez::ios::Zez::factories().videoCaptureNew = Zez_VideoCaptureNew;   // other tests install fakes
    zez::ios::Zez::resetForTest();
    Zez_OnIntialize();
    Zez_VideoCaptureAddCallback(&tap, Tap::On);
    ASSERT_EQ(Zez_VideoInitialize(nullptr), 0);
    ASSERT_EQ(Zez_VideoCaptureStart(kBack, 320, 240, 15), 0);
    // Four pictures are enough to show that the numbers rise; at 15 fps they take well under a
    // second.
    ASSERT_TRUE(tap.waitFor(4));
    EXPECT_EQ(Zez_VideoCaptureStop(kBack), 0);
    {
        // The frames may still be written from the camera's side, so they are read under the lock.
        std::lock_guard<std::mutex> l(tap.m);
        for (const auto &f : tap.frames) {
            EXPECT_EQ(f.id, kBack);
            EXPECT_EQ(f.face, 2);
            EXPECT_EQ(f.w, 352);   // 352x288: the nearest larger format, cropped to multiples of 8
            EXPECT_EQ(f.h, 288);
        }
        // The scene's picture numbers rise.
        std::vector<uint32_t> numbers;
        for (const auto &f : tap.frames)
            numbers.push_back(platform::SyntheticCamera::readNumber(f.bytes.data(), f.w, f.h));
        // Repeated numbers pass this check, so the next one makes sure that the scene moved on at
        // all.
        EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
        EXPECT_LT(numbers.front(), numbers.back());
    }
    Zez_VideoTerminate();
    // Runs what is still waiting on the main queue before the instance is taken down.
    wexo::platform::MainQueue::instance().drain();
    Zez_OnTerminate();
    Zez_OnIntialize();
    // Put back last, so that the tests after this one find the factories they installed.
    zez::ios::Zez::setFactories(saved);
}

// Pictures on the camera queue while API threads start, stop, rotate and change effects.
TEST_F(CameraTest, ControlsWhilePicturesFlow)
{
    // Uses the real clock and a filming session, because the point is that pictures arrive while
    // the controls are changed.
    makeManager();
    ASSERT_EQ(mgr->VideoCaptureStart(kBack, 192, 144, 60), 0);
    ASSERT_TRUE(tap.waitFor(2));
    std::atomic<bool> go{true};
    std::vector<std::thread> threads;
    // This thread alone sets the length of the test: after its 100 rounds it clears go and the
    // other two leave their loops.
    threads.emplace_back([&] {
        for (int i = 0; i < 100; ++i) {
            mgr->VideoCaptureStop(kBack);
            // The size changes on each start. The last round, i = 99, ends with a start at
            // 192x144, so the camera is filming when the threads are joined.
            mgr->VideoCaptureStart(kBack, i % 2 ? 192 : 352, i % 2 ? 144 : 288, 60);
        }
        go = false;
    });
    threads.emplace_back([&] {
        for (int i = 0; go; ++i)
            mgr->VideoCaptureRotate(kBack, 90 * (i % 4));
    });
    threads.emplace_back([&] {
        const float para[4] = {0, 0, 1, 1};
        for (int i = 0; go; ++i) {
            // The results are ignored, since a call may meet a camera that is stopped at that
            // moment. Odd effects get an empty object and even ones no text.
            mgr->VideoCaptureEffect(i % 8, i % 2 ? "{}" : nullptr);
            mgr->VideoCaptureBeauty(kBack, false);
            mgr->VideoCaptureFace(kBack, 1 + i % 2);
            mgr->VideoCaptureFocus(kBack, para, 1 + i % 2, 0.3f, 0.6f);
        }
    });
    for (auto &t : threads)
        t.join();
    // Waits for two more pictures than are there now, so frames collected during the loops cannot
    // satisfy the check.
    const size_t before = tap.count();
    EXPECT_TRUE(tap.waitFor(before + 2));
    EXPECT_EQ(mgr->VideoCaptureStopAll(), 0);
    // Lets the queued stop finish before the session is looked at.
    mgr->queue()->sync([] {});
    EXPECT_FALSE(mgr->session()->isRunning());
}

} // namespace

}  // namespace zez_camera_test
