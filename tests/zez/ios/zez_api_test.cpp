/*
 * Calls the Zez_ C functions against fake devices and checks three things: the returned code, the
 * calls that reach a device, and the traces left in the last error, the log and the quality
 * events. The fixture installs the fakes as factories and resets the facade, so a test starts with
 * a fresh facade and picks its device model or OS version before the facade is built. The fakes
 * write the calls of interest to one shared list, and many of them return one shared result, which
 * a test sets to simulate a device error. Motion and event tests also step a fake clock, a
 * scripted motion source and the main queue by hand, so nothing has to sleep.
 */
#include "tests/zez/zez_test_util.h"

#include "platform/appinfo/app_info.h"
#include "platform/clock/mono_clock.h"
#include "platform/mainqueue/main_queue.h"
#include "platform/motion/motion_source.h"
#include "platform/notify/notification_center.h"
#include "tests/support/test_support.h"
#include "zez/ios/zez_api.h"
#include "zez/ios/zez_facade.h"

#include <string.h>

#include <string>
#include <vector>

using zeztest::ZezTest;
using namespace zez::ios;

namespace {

// Shared by the fakes, in call order, so a test sees which device was called and with what
// arguments after the wrapper has converted them. An empty list proves that a refused call stopped
// before the device.
std::vector<std::string> g_calls;
// What the fakes' start calls return. It stays set until a test or SetUp changes it, so a value of
// -11005 set for the input start also makes a later output start fail.
int g_result = 0;

// The attribute makes the compiler check the arguments against the format string. It sits on a
// separate declaration because GCC does not accept it in this place on a definition.
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...)
{
    // Longer text is cut at 511 characters; vsnprintf still terminates it.
    char b[512];
    va_list ap;
    va_start(ap, f);
    vsnprintf(b, sizeof b, f, ap);
    va_end(ap);
    return b;
}

// One input and one output, both with the id VoiceIO. The stop-all calls return 0 whatever
// g_result is, so a simulated start error does not spread to them.
struct FakeAudio : ZezAudioDevice {
    int AudioSessionSetMode(uint32_t m) override { g_calls.push_back(fmt("mode %x", m)); return g_result; }
    int AudioSetup() override { return g_result; }
    int AudioInit() override { return g_result; }
    int AudioUnitStart() override { return g_result; }
    int AudioUnitStop() override { return g_result; }
    int AudioDispose() override { return g_result; }
    int AudioOutputGetCount() override { return 1; }
    // strcpy knows no buffer size: id and name must each hold at least 8 bytes, 7 letters and the
    // terminator.
    int AudioOutputGetName(int, char *id, char *name) override { strcpy(id, "VoiceIO"); strcpy(name, "VoiceIO"); return 0; }
    int AudioOutputStart(const char *id, int r, int c) override { g_calls.push_back(fmt("out %s %d %d", id, r, c)); return g_result; }
    int AudioOutputStop(const char *) override { return g_result; }
    int AudioOutputStopAll() override { g_calls.push_back("out stop all"); return 0; }
    int AudioInputGetCount() override { return 1; }
    int AudioInputGetName(int, char *id, char *name) override { strcpy(id, "VoiceIO"); strcpy(name, "VoiceIO"); return 0; }
    // aec and agc are bools here while the C function takes ints, so a mode of -1 arrives as true
    // and is recorded as 1.
    int AudioInputStart(const char *id, int r, int c, bool aec, bool agc) override
    {
        g_calls.push_back(fmt("in %s %d %d %d %d", id, r, c, aec, agc));
        return g_result;
    }
    int AudioInputStop(const char *) override { return g_result; }
    int AudioInputStopAll() override { g_calls.push_back("in stop all"); return 0; }
    void AudioDeviceTerminate() override { g_calls.push_back("terminate"); }
};

// Serves as both the camera and the screen device. The name given at construction leads the
// recorded start and stop calls, which is how a test tells the two apart.
struct FakeCamera : ZezVideoCapture {
    explicit FakeCamera(const char *n) : name(n) {}
    std::string name;
    int VideoCaptureGetCount() override { return 2; }
    // The id is the name plus the index, for example camera0 and camera1 for the two devices
    // counted above.
    int VideoCaptureGetName(int i, char *id, char *n) override { sprintf(id, "%s%d", name.c_str(), i); strcpy(n, "cam"); return 0; }
    int VideoCaptureGetOrient(const char *, int *face, int *angle) override
    {
        if (face)
            *face = 1;
        if (angle)
            *angle = 90;
        return 0;
    }
    int VideoCaptureStart(const char *id, int w, int h, int f) override
    {
        g_calls.push_back(fmt("%s start %s %d %d %d", name.c_str(), id, w, h, f));
        return g_result;
    }
    int VideoCaptureStop(const char *id) override { g_calls.push_back(name + " stop " + id); return 0; }
    int VideoCaptureStopAll() override { g_calls.push_back(name + " stop all"); return 0; }
    int VideoCaptureFace(const char *, int) override { return 0; }
    int VideoCaptureRotate(const char *, int) override { return 0; }
    // A null JSON is recorded as a dash, since a null must not be passed to a %s.
    int VideoCaptureEffect(int e, const char *j) override { g_calls.push_back(fmt("effect %d %s", e, j ? j : "-")); return 0; }
    int VideoCaptureGetCapability(const char *, ZezCaptureCapability *, int *len) override { *len = 0; return 0; }
    // Of the rectangle, just the first value is recorded; it is enough to show that the renderer's
    // rectangle arrived.
    int VideoCaptureFocus(const char *id, const float *rect, int mode, float x, float y) override
    {
        g_calls.push_back(fmt("focus %s %.1f %d %.2f %.2f", id, static_cast<double>(rect[0]), mode,
                              static_cast<double>(x), static_cast<double>(y)));
        return 0;
    }
    int VideoCaptureGetMinMaxZoom(const char *, float *mn, float *mx, float *t) override
    {
        if (mn)
            *mn = 1;
        if (mx)
            *mx = 4;
        if (t)
            *t = 2;
        return 0;
    }
    int VideoCaptureBeauty(const char *, bool on) override { g_calls.push_back(fmt("beauty %d", on)); return 0; }
};

// Keeps the view pointer without reading through it, so the address of a plain int will do as a
// view.
struct FakeRender : ZezRender {
    FakeRender(void *v, int t) : view_(v), type(t) {}
    void *view_;
    int type;
    // Answers whether the renderer still shows sources. A test clears it by hand to let the facade
    // drop the renderer.
    bool active = true;
    // The 0.5 in front and the fill mode 2 below turn up again in the recorded focus calls as "0.5
    // 2", which shows that both values were taken from the renderer of the tapped view.
    float rect[4] = {0.5f, 0, 1, 1};
    void *view() override { return view_; }
    bool isActive() override { return active; }
    int VideoRenderAdd(const char *id, int z, int m) override { g_calls.push_back(fmt("add %s %d %d", id, z, m)); return 0; }
    int VideoRenderReplace(const char *, const char *) override { return 0; }
    int VideoRenderRemove(const char *) override { return 0; }
    int VideoRenderRemoveAll() override { return 0; }
    int VideoRenderMove(const char *, float, float, float, float) override { return 0; }
    int VideoRenderMirror(const char *, int) override { return 0; }
    int VideoRenderFreeze(const char *, int) override { return 0; }
    int VideoRenderEffect(const char *, int, const char *) override { return 0; }
    int VideoRenderMatch(const char *, int, const char *) override { return 0; }
    int VideoRenderSetOrient(int) override { return 0; }
    int VideoRenderStart(int t) override { g_calls.push_back(fmt("render start %d", t)); return 0; }
    int VideoRenderStop() override { return 0; }
    int VideoRenderActualFillMode(const char *) override { return 2; }
    const float *VideoRenderRectPara(const char *) override { return rect; }
};

struct FakeBeauty : ZezBeauty {
    int Beauty_Strength(int, int, int, int, int, int, int) override { g_calls.push_back("strength"); return 0; }
    int Filterselect(int f) override { g_calls.push_back(fmt("filter %d", f)); return 0; }
    int ReadJson(const char *j) override { g_calls.push_back(fmt("json %s", j)); return 0; }
    int StartBeauty(int w, int h) override { g_calls.push_back(fmt("start beauty %d %d", w, h)); return 0; }
    int StopBeauty() override { g_calls.push_back("stop beauty"); return 0; }
};

// Shares ownership with the facade, so a test can change a renderer that is in use. Its size
// counts the renderers created, not those still alive: an unchanged size after a second start
// means the first one was reused.
std::vector<std::shared_ptr<FakeRender>> g_renders;
wexo::test::FakeClock g_clock{50'000};

class ZezApi : public ZezTest {
protected:
    // The factories have to be in place before a test first asks for the facade, since the devices
    // are made through them. The drain at the end drops tasks left in the main queue, which would
    // otherwise run inside this test.
    void SetUp() override
    {
        ZezTest::SetUp();
        g_calls.clear();
        g_renders.clear();
        g_result = 0;
        // Built from a default object each time, so the screenShareStart that one test adds does
        // not carry over to the next.
        ZezFactories f;
        f.audioDeviceNew = [] { return std::make_shared<FakeAudio>(); };
        f.videoCaptureNew = [] { return std::make_shared<FakeCamera>("camera"); };
        f.screenCaptureNew = [] { return std::make_shared<FakeCamera>("screen"); };
        // Keeps a second reference in g_renders before handing the renderer over.
        f.renderNew = [](void *v, int t) {
            auto r = std::make_shared<FakeRender>(v, t);
            g_renders.push_back(r);
            return r;
        };
        f.beautyShared = [] { return std::make_shared<FakeBeauty>(); };
        Zez::setFactories(f);
        // Null takes back what an earlier test has set. The tests then rely on the defaults: a
        // model that gets a facade, and OS version 16.4.
        Papp_SetModel(nullptr);
        Papp_SetOsVersion(nullptr);
        Zez::resetForTest();
        g_clock.makeCurrent();
        wexo::platform::setMonoClock(wexo::test::FakeClock::currentNowMs);
        wexo::platform::MainQueue::instance().drain();
    }
    // Terminates first, while the facade and its devices still exist, then runs what is left in
    // the queue, and resets the facade after that. A test may have terminated already or never
    // initialized, so the results are ignored here.
    void TearDown() override
    {
        Zez_AudioTerminate();
        Zez_VideoTerminate();
        wexo::platform::MainQueue::instance().drain();
        Zez::resetForTest();
        wexo::platform::setMonoClock(nullptr);
        Papp_SetModel(nullptr);
        Papp_SetOsVersion(nullptr);
        ZezTest::TearDown();
    }
    // Joins the two parts with a space: code "11001B08." and message
    // "-11001=Zez_AudioInitialize((nil))" come out as one line.
    std::string lastError()
    {
        char code[16], msg[2048];
        Zez_GetLastError(code, msg);
        return std::string(code) + " " + msg;
    }
    // The events as one JSON text. Tests search it for fragments instead of comparing the whole,
    // because an entry has further fields after extend_info.
    std::string kelvra() { return Zez_GetKelvraData(2, 2, 0); }
};

} // namespace

// The model string decides whether there is a facade at all and which speed class it reports. The
// classes are not complements: iPad3,4 is neither low nor high.
TEST_F(ZezApi, MachineFamilies)
{
    struct {
        const char *model;
        bool created, low, high;
    } cases[] = {
        {"iPhone10,3", true, false, true}, {"iPod4,1", true, true, false}, {"iPad3,4", true, false, false},
        {"iPhone3,1", true, true, false},  {"Pixel7", false, false, false},
    };
    for (auto &c : cases) {
        // The shared instance outlives a change of model, so the reset must come before each new
        // model is used.
        Zez::resetForTest();
        Papp_SetModel(c.model);
        Zez *z = Zez::sharedInstance();
        ASSERT_EQ(z != nullptr, c.created) << c.model;
        // Without a facade there is no object to ask for its class.
        if (!z)
            continue;
        EXPECT_EQ(z->isLowMachine(), c.low) << c.model;
        EXPECT_EQ(z->isHighMachine(), c.high) << c.model;
    }
    Zez::resetForTest();
    Papp_SetModel("iPhone15,2");
    // The number after the family name is compared, and an equal one passes: iPhone15,2 is not
    // less than 15.
    EXPECT_TRUE(Zez::sharedInstance()->isMachineNotLess("iPhone", 15));
    EXPECT_FLOAT_EQ(Zez::sharedInstance()->osVersion(), 16.4f);
}

// Pixel7 gets no facade, so even the initialize calls fail, with the same code a device function
// gives before initialization. No fake may be touched.
TEST_F(ZezApi, WithoutAFacadeDeviceFunctionsFail)
{
    Papp_SetModel("Pixel7");
    EXPECT_EQ(Zez_AudioInitialize(nullptr), ZEZ_ERR_AUDIO_NOT_INIT);
    // (nil) is how glibc prints a null through %p; a null string argument shows up as (null) in
    // other tests.
    EXPECT_EQ(lastError(), "11001B08. -11001=Zez_AudioInitialize((nil))");
    EXPECT_EQ(Zez_VideoInitialize(nullptr), ZEZ_ERR_VIDEO_NOT_INIT);
    EXPECT_EQ(Zez_CameraGetCount(), ZEZ_ERR_VIDEO_NOT_INIT);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_FALSE(logsWith("UNKNOWN hw.machine").empty());
}

// Follows one call through its stages: not initialized, bad argument, success, device error. The
// texts are compared exactly, including the spacing: the bad-argument line has no spaces after the
// commas, the others do.
TEST_F(ZezApi, AudioInputStartChecksCallsAndRecords)
{
    EXPECT_EQ(Zez_AudioInputStart("VoiceIO", 16000, 1, 0, 0), ZEZ_ERR_AUDIO_NOT_INIT);
    EXPECT_EQ(lastError(), "11001B08. -11001=Zez_AudioInputStart(VoiceIO, 16000, 1, 0, 0)");
    EXPECT_FALSE(logsWith("audio not initialized").empty());
    ASSERT_EQ(Zez_AudioInitialize(nullptr), 0);
    // Clears the events of the failed call above, so the searches below see just what follows.
    zez::kelvraResetForTest();
    // Echo mode 2 is out of range. The attempt leaves I101 but not I103, and the device is not
    // called.
    EXPECT_EQ(Zez_AudioInputStart("VoiceIO", 16000, 1, 2, 0), ZEZ_ERR_INVALID_ARG);
    EXPECT_EQ(lastError(), "10001B08. -10001=Zez_AudioInputStart(VoiceIO,16000,1,2,0)");
    std::string k = kelvra();
    EXPECT_NE(k.find("I101"), std::string::npos);
    EXPECT_EQ(k.find("I103"), std::string::npos);
    EXPECT_TRUE(g_calls.empty());

    // Mode -1 is accepted. The device sees it as 1, while the event and the log line keep the
    // caller's -1.
    EXPECT_EQ(Zez_AudioInputStart("VoiceIO", 16000, 1, -1, 0), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0], "in VoiceIO 16000 1 1 0");
    EXPECT_NE(kelvra().find("\"I103\",\"extend_info\":\"InputId:VoiceIO,SampleRateHz:16000,Channels:1,AecMode:-1,AgcMode:0\""),
              std::string::npos);
    EXPECT_EQ(logsWith("0=Zez_AudioInputStart(VoiceIO, 16000, 1, -1, 0)").size(), 1u);
    // A device error is returned unchanged and also becomes an event and the last error.
    g_result = -11005;
    EXPECT_EQ(Zez_AudioInputStart("VoiceIO", 16000, 1, 0, 0), -11005);
    EXPECT_NE(kelvra().find("E100"), std::string::npos);
    EXPECT_EQ(lastError(), "11005B08. -11005=Zez_AudioInputStart(VoiceIO, 16000, 1, 0, 0)");

    // Name buffers: argument failures leave them untouched.
    char id[512] = "keep", name[512] = "keep";
    // The error line prints the contents of both buffers, so they must hold terminated strings
    // even for a call that is expected to fail.
    EXPECT_EQ(Zez_AudioInputGetName(-1, id, name), ZEZ_ERR_INVALID_ARG);
    EXPECT_EQ(lastError(), "10001B08. -10001=Zez_AudioInputGetName(-1, keep, keep)");
    EXPECT_EQ(Zez_AudioInputGetName(0, id, nullptr), ZEZ_ERR_INVALID_ARG);
    EXPECT_EQ(lastError(), "10001B08. -10001=Zez_AudioInputGetName(0,keep,(null))");
    EXPECT_STREQ(id, "keep");
    EXPECT_EQ(Zez_AudioInputGetName(0, id, name), 0);
    EXPECT_STREQ(id, "VoiceIO");
    // Still fails with the -11005 set further up; the next line clears it.
    EXPECT_EQ(Zez_AudioOutputStart("VoiceIO", 48000, 2), -11005);
    g_result = 0;
    EXPECT_EQ(Zez_AudioOutputStart("VoiceIO", 48000, 2), 0);
    EXPECT_NE(kelvra().find("\"extend_info\":\"OutputId:VoiceIO,SampleRateHz:48000,Channels:2\""), std::string::npos);
    // The mode is logged in hex without a prefix, so 0x1f reads 1f.
    EXPECT_EQ(Zez_AudioSessionSetMode(0x1f), 0);
    EXPECT_EQ(logsWith("0=Zez_AudioSessionSetMode(1f)").size(), 1u);
    EXPECT_EQ(Zez_AudioTerminate(), 0);
    EXPECT_EQ(g_calls.back(), "terminate");
}

// The id picks the device: an id that goes on after window_capture_id belongs to the screen, the
// bare window_capture_id and ids such as camera0 to the camera. The quality events tell the two
// starts apart by the values 1 and 2.
TEST_F(ZezApi, CaptureRoutingByPrefixAndQualityEvents)
{
    EXPECT_EQ(Zez_VideoCaptureStart("camera0", 640, 480, 30), ZEZ_ERR_VIDEO_NOT_INIT);
    ASSERT_EQ(Zez_VideoInitialize(nullptr), 0);
    zez::kelvraResetForTest();
    EXPECT_EQ(Zez_VideoCaptureStart("window_capture_id", 640, 480, 30), 0);
    EXPECT_EQ(Zez_VideoCaptureStart("window_capture_idX", 640, 480, 30), 0);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0], "camera start window_capture_id 640 480 30");
    EXPECT_EQ(g_calls[1], "screen start window_capture_idX 640 480 30");
    std::string k = kelvra();
    EXPECT_NE(k.find("{\"event_code\":\"I202\",\"extend_info\":1,"), std::string::npos);
    EXPECT_NE(k.find("{\"event_code\":\"I202\",\"extend_info\":2,"), std::string::npos);
    g_result = -12001;
    EXPECT_EQ(Zez_VideoCaptureStart("camera0", 640, 480, 30), -12001);
    EXPECT_NE(kelvra().find("E200"), std::string::npos);
    // The device would still answer -12001 here, so the argument error shows that the width is
    // checked before the device is called.
    EXPECT_EQ(Zez_VideoCaptureStart("camera0", -1, 480, 30), ZEZ_ERR_INVALID_ARG);
    EXPECT_EQ(lastError(), "10001B08. -10001=Zez_VideoCaptureStart(camera0, -1, 480, 30)");
    g_result = 0;
    // Stop routes by the same prefix as start; otherwise a screen capture could be started but not
    // stopped by its id.
    EXPECT_EQ(Zez_VideoCaptureStop("window_capture_id2"), 0);
    EXPECT_EQ(g_calls.back(), "screen stop window_capture_id2");
    // The check covers the last recorded call only, which is the camera's.
    EXPECT_EQ(Zez_VideoCaptureStopAll(), 0);
    EXPECT_EQ(g_calls.back(), "camera stop all");
    EXPECT_EQ(Zez_DesktopCaptureStart("d", 15, 0, 0, 0, 0), ZEZ_ERR_VIDEO_NOT_INIT);
    // The effect type is also kept in a global outside the device, and both places are checked.
    EXPECT_EQ(Zez_VideoCaptureEffect(6, "{\"brightnessSet\":70}"), 0);
    EXPECT_EQ(zez::g_videoCaptureEffectType.load(), 6);
    EXPECT_EQ(g_calls.back(), "effect 6 {\"brightnessSet\":70}");
    // Call lines print an absent out value as -1 and never read through it.
    int face = 0;
    EXPECT_EQ(Zez_VideoCaptureGetOrient("camera0", &face, nullptr), 0);
    EXPECT_EQ(logsWith("0=Zez_VideoCaptureGetOrient(camera0, 1, -1)").size(), 1u);
    EXPECT_EQ(Zez_VideoCaptureGetOrient(nullptr, &face, nullptr), ZEZ_ERR_INVALID_ARG);
    float mn, mx;
    EXPECT_EQ(Zez_VideoCaptureGetMinMaxZoom("camera0", &mn, &mx, nullptr), 0);
    EXPECT_EQ(logsWith("0=Zez_VideoCaptureGetMinMaxZoom(camera0,1.0,4.0,-1.0)").size(), 1u);
    EXPECT_EQ(Zez_VideoCaptureGetMinMaxExposureCompensation("camera0", nullptr, nullptr), ZEZ_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Zez_ARCaptureStart(nullptr), ZEZ_ERR_AR_NOT_INIT);
    EXPECT_EQ(Zez_ARInit(), ZEZ_ERR_NOT_SUPPORTED);
}

// A view address is the key to its renderer. Before video is initialized there is no map to look
// in, which gives a different error from a view that has no renderer in an existing map.
TEST_F(ZezApi, RenderersPerViewAndFocusByTap)
{
    // Used for their distinct addresses; the values are not read.
    int viewA, viewB;
    EXPECT_EQ(Zez_VideoRenderStart(&viewA, 1), ZEZ_ERR_NO_RENDER_MAP);
    ASSERT_EQ(Zez_VideoInitialize(nullptr), 0);
    zez::kelvraResetForTest();
    EXPECT_EQ(Zez_VideoRenderStart(&viewA, 1), 0);
    EXPECT_EQ(Zez_VideoRenderStart(nullptr, 1), ZEZ_ERR_INVALID_ARG);
    std::string k = kelvra();
    EXPECT_NE(k.find("{\"event_code\":\"I262\",\"extend_info\":1,"), std::string::npos);
    EXPECT_NE(k.find("E211"), std::string::npos);
    EXPECT_EQ(Zez_VideoRenderAdd(&viewA, "remote1", 2, 1), 0);
    EXPECT_NE(kelvra().find("\"extend_info\":\"renderId:remote1, zOrder:2, ZezRenderMode:ZezRenderFullScreen\""),
              std::string::npos);
    EXPECT_EQ(Zez_VideoRenderAdd(&viewB, "remote1", 2, 1), ZEZ_ERR_NO_RENDER);
    EXPECT_EQ(Zez_VideoRenderAdd(&viewA, nullptr, 2, 1), ZEZ_ERR_INVALID_ARG);
    // A renderer that still shows sources stays; the next start reuses it.
    EXPECT_EQ(Zez_VideoRenderStop(&viewA), 0);
    EXPECT_EQ(Zez::sharedInstance()->renderCount(), 1u);
    // Another type for the same view does not create a second renderer: the factory has still run
    // once.
    EXPECT_EQ(Zez_VideoRenderStart(&viewA, 4), 0);
    EXPECT_EQ(g_renders.size(), 1u);
    // With no sources left, removing them takes the renderer out of the map too.
    g_renders[0]->active = false;
    EXPECT_EQ(Zez_VideoRenderRemoveAll(&viewA), 0);
    EXPECT_EQ(Zez::sharedInstance()->renderCount(), 0u);

    // Focus: the point turns with the screen orientation.
    Zez_VideoRenderStart(&viewB, 1);
    // The point (0.2, 0.7) becomes (1-y, x) at 90 degrees, which is (0.30, 0.20), then (1-x, 1-y)
    // at 180 and (y, 1-x) at 270. Checking all four catches a swapped axis or a wrong sign.
    struct {
        int orientation;
        const char *call;
    } cases[] = {{0, "focus r 0.5 2 0.20 0.70"}, {90, "focus r 0.5 2 0.30 0.20"},
                 {180, "focus r 0.5 2 0.80 0.30"}, {270, "focus r 0.5 2 0.70 0.80"}};
    for (auto &c : cases) {
        Zez_VideoScreenOrientation(c.orientation);
        EXPECT_EQ(Zez_VideoCaptureHandleFocusMetering("r", &viewB, 0.2f, 0.7f), 0);
        EXPECT_EQ(g_calls.back(), c.call);
    }
    EXPECT_FALSE(logsWith("0=Zez_VideoCaptureHandleFocusMetering(r,").empty());
    // Puts back the orientation, which the loop leaves at 270.
    Zez_VideoScreenOrientation(0);
}

TEST_F(ZezApi, MotionSamplesBecomeSensorDataAndRotation)
{
    // Static, so that the callback can reach it without a capture, and cleared because it would
    // keep its samples if the test ran twice in one process. Its address is also the key under
    // which the callback is added and removed.
    static std::vector<ZezSensorData> got;
    got.clear();
    Zez_SensorAddCallback(&got, [](void *, const ZezSensorData *d) { got.push_back(*d); });
    auto &motion = wexo::platform::MotionSource::instance();
    std::vector<wexo::platform::MotionSample> script(4);
    // The x and y of gravity in four upright or sideways positions. The step that gets dropped
    // uses up the first row, so the loop below sees rows 1, 2, 3 and then 0 again: (0, 1) gives
    // 180, (-1, 0) gives 90, (1, 0) gives 270 and (0, -1) gives 0.
    double g[4][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};
    for (int i = 0; i < 4; i++) {
        script[static_cast<size_t>(i)].gravity[0] = g[i][0];
        script[static_cast<size_t>(i)].gravity[1] = g[i][1];
        script[static_cast<size_t>(i)].userAcceleration[0] = 0.5;
    }
    motion.setScript(script);
    EXPECT_EQ(Zez_SensorInitialize(nullptr), 0);
    EXPECT_EQ(Zez_SensorStart(7, 0), 0);
    motion.step(); // within the first 100 ms: dropped
    EXPECT_TRUE(got.empty());
    // Exactly 100 ms is enough. The clock then stands still for four delivered samples, so the
    // wait applies after the start and not between samples.
    g_clock.advanceMs(100);
    const int rotations[4] = {180, 90, 270, 0};
    for (int i = 0; i < 4; i++) {
        motion.step();
        EXPECT_EQ(Zez_DeviceOrientation(), rotations[i]) << i;
    }
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].types, 7u);
    EXPECT_EQ(got[0].timeStampMs, 0u);
    EXPECT_FLOAT_EQ(got[0].acceleration[0], 0.5f); // gravity plus the user's acceleration
    uint32_t types;
    EXPECT_EQ(Zez_SensorGetTypes(&types), 0);
    EXPECT_EQ(types, 7u);
    // Terminating is not supported, so stopping is what ends the motion updates here.
    EXPECT_EQ(Zez_SensorStop(), 0);
    EXPECT_FALSE(motion.running());
    EXPECT_EQ(Zez_SensorTerminate(), ZEZ_ERR_NOT_SUPPORTED);
    Zez_SensorRemoveCallback(&got);
    // The motion source is shared by the whole process; an empty script leaves nothing for later
    // tests.
    motion.setScript({});
}

// Parameters are numbered from 1 in the error text, so the 101 is param 6 and the leading -1 is
// param 1.
TEST_F(ZezApi, BeautyArgumentsAndScreenSharing)
{
    ASSERT_EQ(Zez_VideoInitialize(nullptr), 0);
    EXPECT_EQ(Zez_BeautyStrength(50, 50, 50, 50, 50, 101, 0), ZEZ_ERR_INVALID_ARG);
    EXPECT_EQ(lastError(), "10001B08. -10001=-[Zez BeautyStrength:hue:sat:smooth:filter:whiten:red:]((int, int, "
                           "int ,int, int, int, int): param 6 is error)");
    EXPECT_EQ(Zez_BeautyStrength(-1, 50, 50, 50, 50, 50, 0), ZEZ_ERR_INVALID_ARG);
    EXPECT_NE(lastError().find("param 1 is error"), std::string::npos);
    // 12 is the highest filter accepted.
    EXPECT_EQ(Zez_BeautyFilterSelect(13), ZEZ_ERR_INVALID_ARG);
    EXPECT_EQ(Zez_BeautyFilterSelect(12), 0);
    g_calls.clear();
    // The JSON goes to the beauty device before the size is checked, so the refused call leaves
    // exactly one entry. Param 4 is the width of -1.
    EXPECT_EQ(Zez_BeautyEffect("camera0", 1, "{\"smooth\":3}", -1, 480), ZEZ_ERR_INVALID_ARG);
    EXPECT_EQ(g_calls, std::vector<std::string>{"json {\"smooth\":3}"});
    EXPECT_NE(lastError().find("param 4 is null"), std::string::npos);
    EXPECT_EQ(Zez_BeautyEffect("camera0", 2, nullptr, 640, 480), 0);
    EXPECT_EQ(g_calls.back(), "beauty 1");
    EXPECT_EQ(Zez_BeautyEffect("camera0", 0, nullptr, 640, 480), 0);
    EXPECT_EQ(g_calls.back(), "beauty 0");

    static int started;
    started = 0;
    // Starts from the installed factories, so the other fakes stay. The reset then drops the
    // current facade, and the next one is built with the added function and the version set below.
    ZezFactories f = Zez::factories();
    // The comma counts the call and then returns 0 for success.
    f.screenShareStart = [](const char *, int, const char *, const char *, bool) { return ++started, 0; };
    Zez::setFactories(f);
    Zez::resetForTest();
    Papp_SetOsVersion("12.4");
    zez::kelvraResetForTest();
    EXPECT_EQ(Zez_ScreenAppExStart("screen1", 15, "group.app", "ext"), 0);
    EXPECT_EQ(started, 1);
    // Version 12.4 is enough for the first start function but too old for this one.
    EXPECT_EQ(Zez_ScreenAppExStart2("screen1", 15, "group.app", "ext", 1), ZEZ_ERR_SCREEN_OS);
    EXPECT_EQ(lastError(), "12303B08. -12303=Zez_ScreenAppExStart2(screen1,15,group.app,ext)");
    EXPECT_EQ(Zez_ScreenAppExStart2(nullptr, 15, "group.app", "ext", 0), ZEZ_ERR_INVALID_ARG);
    std::string k = kelvra();
    EXPECT_NE(k.find("{\"event_code\":\"I202\",\"extend_info\":4,"), std::string::npos);
    EXPECT_NE(k.find("E205"), std::string::npos);
}

TEST_F(ZezApi, EventsBecomeNotificationsOnTheMainQueue)
{
    auto &center = wexo::platform::NotificationCenter::defaultCenter();
    std::vector<wexo::platform::Notification> posted;
    // The empty name subscribes to notifications of different names, so an unexpected one would
    // show up in the count below.
    uint64_t obs = center.addObserver("", [&](const wexo::platform::Notification &n) { posted.push_back(n); });
    ASSERT_EQ(Zez_AudioInitialize(nullptr), 0);
    ASSERT_EQ(Zez_VideoInitialize(nullptr), 0);
    // A quote, a backslash, a control character and a two-byte UTF-8 letter: characters that break
    // the JSON if they are copied without escaping or cut apart.
    const std::string id = "mic\"\\\x01\xc3\xa9";
    Zez_AudioInputRequestStart(id.c_str(), 16000, 1, 1, 0);
    Zez_VideoCaptureStateChanged("cam", 1);              // 36: logged and parsed, not posted
    zez::sendVideoEvent(31, "{\"ErrorCode\":", nullptr); // malformed: dropped
    Zez_VideoRenderRequestAdd("r1", 2, 640, 480);
    EXPECT_TRUE(posted.empty()); // nothing before the main queue runs
    // Posting happens while the queue is drained, on the thread that calls it, so the results can
    // be checked right after this line.
    wexo::platform::MainQueue::instance().drain();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].name, "ZezAudioInputRequestStart");
    EXPECT_EQ(posted[1].name, "ZezVideoRenderRequestAdd");
    EXPECT_EQ(zeztest::checkJsonKeys({posted[0].userInfo, posted[1].userInfo},
                                     {{"AudioInput", "SamplingRate", "ChannelNumber", "AcousticEchoCancel",
                                       "AutoGainControl"},
                                      {"Render", "SourceType", "Width", "Height"}}),
              "");
    // Python parses the JSON independently of the code under test. Its repr shows the backslash
    // doubled and the control character as \x01, and the C++ literal below doubles those
    // backslashes once more.
    auto r = zeztest::python("import json,sys; print(repr(json.loads(sys.stdin.read())['AudioInput']))",
                             posted[0].userInfo);
    EXPECT_EQ(r.out, "'mic\"\\\\\\x01é'\n");
    EXPECT_EQ(logsWith("Evt:videoCapStatChanged  ={\"Capture\":\"cam\",\"State\":1}").size(), 1u);
    EXPECT_EQ(logsWith("json invalid").size(), 1u);
    EXPECT_STREQ(Zez_EventNotificationName(34), "ZezVideoSnapshotCompleted");
    EXPECT_EQ(Zez_EventNotificationName(40), nullptr);
    // After terminate the listeners are gone.
    Zez_AudioTerminate();
    // Forgets the earlier notifications, so that the list can show whether the request below posts
    // one.
    posted.clear();
    Zez_AudioInputRequestStart("mic2", 16000, 1, 1, 0);
    // Without this the list would be empty whether or not a listener was still there.
    wexo::platform::MainQueue::instance().drain();
    EXPECT_TRUE(posted.empty());
    // The observer holds a reference to posted, and TearDown drains the queue after this function
    // has returned, so it must be removed first.
    center.removeObserver(obs);
}
