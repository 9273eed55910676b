// The media framework bridge and the video canvas on the landed framework and
// its default devices: the platform cameras, the voice-processing unit, the
// offscreen GLES renderers on host views. The framework's call lines show what
// reached it; render events come back through the notification centre.
#include "public_api/wexo_video_canvas.h"
#include "public_api/zez_engine.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/appinfo/app_state.h"
#include "platform/audio/audio_session.h"
#include "platform/camera/capture_session.h"
#include "platform/mainqueue/main_queue.h"
#include "platform/notify/notification_center.h"
#include "platform/render/display_link.h"
#include "platform/render/host_view.h"
#include "tests/public_api/public_api_test_util.h"
#include "tests/support/test_support.h"
#include "zez/ios/zez_api.h"
#include "zez/ios/zez_facade.h"

namespace zez_engine_test {

using namespace wexo::api;
using public_api_test::LogCapture;
using wexo::platform::HostView;
using wexo::platform::MainQueue;

const char *const kFront = "com.wexo.camera.front";
const char *const kBack = "com.wexo.camera.back";

std::mutex g_linesMu;
std::vector<std::string> g_lines;

int zezLog(int, const char *text)
{
    std::lock_guard<std::mutex> l(g_linesMu);
    g_lines.push_back(text ? text : "");
    return 0;
}

// The callback object the engine would be: every event with its arguments.
class Events : public ZezEngineCallback {
public:
    struct Event {
        std::string name;
        int cookie;
        std::string info;
    };
    void onZezNotify(const char *name, int cookie, const char *info) override
    {
        std::lock_guard<std::mutex> l(mu_);
        events_.push_back({name, cookie, info});
    }
    std::vector<Event> events()
    {
        std::lock_guard<std::mutex> l(mu_);
        return events_;
    }
    std::vector<Event> named(const std::string &name)
    {
        std::vector<Event> out;
        for (auto &e : events())
            if (e.name == name)
                out.push_back(e);
        return out;
    }

private:
    std::mutex mu_;
    std::vector<Event> events_;
};

std::vector<uint8_t> flatFrame(int w, int h, uint8_t y, uint8_t u = 128, uint8_t v = 128)
{
    std::vector<uint8_t> f(size_t(w) * h * 3 / 2, u);
    std::fill(f.begin(), f.begin() + size_t(w) * h, y);
    std::fill(f.begin() + size_t(w) * h * 5 / 4, f.end(), v);
    return f;
}

void sendFrame(const char *id, std::vector<uint8_t> &f, int w, int h)
{
    Zez_OnVideoRender(id, 2, 0, 0, &w, &h, f.data(), 0);
}

class ZezBridge : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        wexo::platform::DisplayLink::setStepped(true);
    }
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> l(g_linesMu);
            g_lines.clear();
        }
        Zez_LogSetLevel(0);
        Zez_LogSetCallback(zezLog);
        log = LogCapture::install();
        wexo::platform::CameraSystem::shared().reset();
        wexo::platform::appBecomeActive();
        ASSERT_TRUE(engine().initialize().succ);
        events = std::make_shared<Events>();
        engine().addCallback(events);
        MainQueue::instance().drain();
    }
    void TearDown() override
    {
        engine().destroy();
        engine().removeCallback(events);
        MainQueue::instance().drain();
        LogCapture::done();
        Zez_LogSetCallback(nullptr);
        wexo::platform::CameraSystem::shared().reset();
    }
    static ZezEngine &engine() { return ZezEngine::shared(); }
    static std::vector<std::string> lines(const std::string &part)
    {
        std::lock_guard<std::mutex> l(g_linesMu);
        std::vector<std::string> out;
        for (auto &s : g_lines)
            if (s.find(part) != std::string::npos)
                out.push_back(s);
        return out;
    }
    static void clearLines()
    {
        std::lock_guard<std::mutex> l(g_linesMu);
        g_lines.clear();
    }
    static std::string ptr(const void *p)
    {
        char b[32];
        snprintf(b, sizeof b, "%p", p);
        return b;
    }
    static void refresh()
    {
        MainQueue::instance().drain();
        wexo::platform::DisplayLink::stepAll();
        MainQueue::instance().drain();
    }
    std::shared_ptr<HostView> newView() { return std::make_shared<HostView>(320, 240, true); }

    std::shared_ptr<LogCapture> log;
    std::shared_ptr<Events> events;
};

TEST_F(ZezBridge, Translations)
{
    const int aec[][2] = {{1, 0}, {2, -1}, {0, 1}, {3, 1}, {-1, 1}};
    for (auto &c : aec) {
        EXPECT_EQ(ZezEngine::translateAecType(c[0]), c[1]) << c[0];
        EXPECT_EQ(ZezEngine::translateAgcType(c[0]), c[1]) << c[0];
    }
    const int mirror[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 0}, {6, 0}, {7, 0}, {8, 8}, {9, 0}, {-1, 0}};
    for (auto &c : mirror)
        EXPECT_EQ(ZezEngine::translateMirrorType(c[0]), c[1]) << c[0];
    for (int t = -1; t <= 11; ++t)
        EXPECT_EQ(ZezEngine::translateEffectType(t), t >= 1 && t <= 9 ? t : 0) << t;
    const int modes[][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 3}, {7, 3}, {-1, 3}};
    for (auto &c : modes)
        EXPECT_EQ(WexoVideoCanvas::initWithVideoSource(std::string("r"), c[0], nullptr)->translateRenderTypeToMic(),
                  c[1])
            << c[0];
}

TEST_F(ZezBridge, RenderRequestsReachTheRenderer)
{
    auto view = newView();
    const std::string v = ptr(view.get());
    WexoVideoRenderParam p;
    p.type = 0;
    p.view = view;
    p.videoSource = "remote1";
    p.renderType = 3;
    EXPECT_TRUE(engine().dealRender(p).succ);
    EXPECT_EQ(lines("0=Zez_VideoRenderStart(" + v + ")").size(), 1u);
    EXPECT_EQ(lines("0=Zez_VideoRenderAdd(" + v + ",remote1,0,3)").size(), 1u);
    EXPECT_EQ(lines("0=Zez_VideoRenderRotate(" + v + ",-2)").size(), 1u);
    EXPECT_EQ(zez::ios::Zez::sharedInstance()->renderCount(), 1u);
    // The picture reaches the view.
    auto frame = flatFrame(64, 48, 200);
    sendFrame("remote1", frame, 64, 48);
    refresh();
    EXPECT_GT(view->presentCount(), 0u);

    p.type = 2;
    p.oldVideoSource = "remote1";
    p.videoSource = "remote2";
    EXPECT_TRUE(engine().dealRender(p).succ);
    EXPECT_EQ(lines("0=Zez_VideoRenderReplace(" + v + ",remote1,remote2)").size(), 1u);
    p.type = 3;
    p.angle = 90;
    EXPECT_TRUE(engine().dealRender(p).succ);
    EXPECT_EQ(lines("0=Zez_VideoRenderRotate(" + v + ",90)").size(), 1u);
    p.type = 1;
    EXPECT_TRUE(engine().dealRender(p).succ);
    EXPECT_EQ(lines("0=Zez_VideoRenderRemoveAll(" + v + ")").size(), 1u);
    EXPECT_EQ(lines("0=Zez_VideoRenderStop(" + v + ")").size(), 1u);
    EXPECT_EQ(zez::ios::Zez::sharedInstance()->renderCount(), 0u);
    // An unknown request does nothing; the framework's own refusals are not looked at.
    clearLines();
    p.type = 5;
    EXPECT_FALSE(engine().dealRender(p).succ);
    EXPECT_TRUE(lines("Zez_VideoRender").empty());
    p.type = 0;
    p.view = nullptr;
    EXPECT_TRUE(engine().dealRender(p).succ);
    EXPECT_EQ(lines("-10001=Zez_VideoRenderStart(").size(), 1u);
}

TEST_F(ZezBridge, EventsReachCallbacksAsJson)
{
    auto second = std::make_shared<Events>();
    engine().addCallback(second);
    engine().addCallback(second); // listed once
    engine().addCallback(nullptr);
    auto view = newView();
    auto canvas = WexoVideoCanvas::initWithVideoSource(std::string("remote1"), 0, view);
    canvas->resume();
    auto frame = flatFrame(64, 48, 90);
    ASSERT_TRUE(wexo::test::waitFor([&] {
        sendFrame("remote1", frame, 64, 48);
        refresh();
        return !events->named(ZezVideoRenderDidStart).empty();
    }));
    auto received = events->named(ZezVideoRenderDidReceive);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].cookie, -1);
    // Compact JSON that Python reads back to the same text, holding the render id.
    auto r = wexo::test::runPython("import json,sys; t=sys.stdin.read(); v=json.loads(t);"
                                   "print(v['Render'], json.dumps(v, separators=(',', ':'), ensure_ascii=False) == t)",
                                   {}, received[0].info);
    EXPECT_EQ(r.out, "remote1 True\n") << received[0].info;
    const WexoMediaNotify n = WexoMediaNotify::initWithData(received[0].name.c_str(), received[0].info.c_str());
    ASSERT_EQ(n.type, 1);
    EXPECT_EQ(n.renderReceived->renderId, WexoText("remote1"));
    const auto started = events->named(ZezVideoRenderDidStart);
    EXPECT_EQ(WexoMediaNotify::initWithData(started[0].name.c_str(), started[0].info.c_str()).renderStart->renderId,
              WexoText("remote1"));

    // The video error is heard too; events of names not listened to are not.
    Zez_OnVideoErrorOccurred2(12345, "Render", "lost remote1");
    Zez_VideoCaptureRequestStart("cam", 640, 480, 15);
    MainQueue::instance().drain();
    auto errors = events->named(ZezVideoErrorOccurred);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].info, "{\"ErrorCode\":\"12345B08.\",\"ErrorNumber\":12345,"
                              "\"VideoError\":{\"type\":\"Render\",\"detail\":\"lost remote1\"}}");
    // Its error is an object here, not a text: no render id.
    const WexoMediaNotify error = WexoMediaNotify::initWithData(errors[0].name.c_str(), errors[0].info.c_str());
    EXPECT_EQ(error.type, 3);
    EXPECT_EQ(error.videoError->renderId, std::nullopt);
    const std::vector<std::string> heard = {ZezVideoRenderDidReceive, ZezVideoRenderDidStart, ZezVideoErrorOccurred};
    for (auto &e : events->events())
        EXPECT_NE(std::find(heard.begin(), heard.end(), e.name), heard.end()) << e.name;
    EXPECT_EQ(second->events().size(), events->events().size());

    // User information that is absent or not JSON forwards as "".
    auto &center = wexo::platform::NotificationCenter::defaultCenter();
    center.post(ZezAudioInterrupted, "");
    center.post(ZezAudioInputVolume, "{\"Volume\":3");
    center.post(ZezAudioOutputVolume, " {\"Volume\" : 4} ");
    EXPECT_EQ(events->named(ZezAudioInterrupted).at(0).info, "");
    EXPECT_EQ(events->named(ZezAudioInputVolume).at(0).info, "");
    EXPECT_EQ(events->named(ZezAudioOutputVolume).at(0).info, "{\"Volume\":4}");

    // The app's end tears the bridge down: nothing more is heard, callbacks stay listed.
    engine().removeCallback(second);
    wexo::platform::appWillTerminate();
    EXPECT_EQ(lines("=Zez_AudioTerminate()").size(), 1u);
    const size_t before = events->events().size();
    center.post(ZezAudioDidResume, "{}");
    EXPECT_EQ(events->events().size(), before);
    EXPECT_EQ(second->events().size(), before);
    engine().initialize();
    center.post(ZezAudioDidResume, "{}");
    EXPECT_EQ(events->named(ZezAudioDidResume).size(), 1u); // heard once after a second initialise
    canvas->pause();
}

TEST_F(ZezBridge, SnapshotDecodesWithDjpeg)
{
    if (!wexo::test::haveProgram("djpeg"))
        GTEST_SKIP() << "djpeg (libjpeg-turbo-progs) is not installed";
    wexo::test::TempDir tmp;
    const std::string file = tmp.file("shot.jpg");
    auto canvas = WexoVideoCanvas::initWithVideoSource(std::string("remote9"), 1, newView());
    // Before the source has shown a picture the framework does not know it.
    EXPECT_EQ(canvas->snapshot(160, 120, file), 7);
    EXPECT_EQ(log->count("WexoLogError-(null):WexoVideoCanvas screen capture failed"), 1u);
    auto frame = flatFrame(320, 240, 180, 90, 200);
    sendFrame("remote9", frame, 320, 240);
    EXPECT_EQ(canvas->snapshot(160, 120, file), 0);
    EXPECT_EQ(log->count("WexoVideoCanvas screen capture success"), 1u);
    EXPECT_EQ(canvas->snapshot(160, 120, file), 7); // one at a time
    sendFrame("remote9", frame, 320, 240);
    auto r = wexo::test::runOracle("djpeg -pnm " + wexo::test::shellQuote(file));
    ASSERT_EQ(r.exitCode, 0);
    ASSERT_EQ(r.out.rfind("P6\n160 120\n255\n", 0), 0u) << r.out.substr(0, 20);
    const std::string px = r.out.substr(15);
    ASSERT_EQ(px.size(), 160u * 120 * 3);
    // Y 180, U 90, V 200 in BT.601 video range: R 1.164 (Y - 16) + 1.596 (V - 128) beyond 255,
    // G ... - 0.813 (V - 128) - 0.391 (U - 128) = 147, B ... + 2.018 (U - 128) = 114.
    const int want[3] = {255, 147, 114};
    int worst = 0;
    for (size_t i = 0; i < px.size(); ++i)
        worst = std::max(worst, std::abs(int(uint8_t(px[i])) - want[i % 3]));
    EXPECT_LE(worst, 6) << int(uint8_t(px[0])) << " " << int(uint8_t(px[1])) << " " << int(uint8_t(px[2]));
}

TEST_F(ZezBridge, CanvasRules)
{
    auto view = newView();
    const std::string v = ptr(view.get());
    for (auto [type, mode] : {std::pair{0, 1}, {1, 2}, {2, 3}, {9, 3}}) {
        auto c = WexoVideoCanvas::initWithVideoSource(std::string("m") + std::to_string(type), type, view);
        c->resume();
        EXPECT_EQ(lines("=Zez_VideoRenderAdd(" + v + ",m" + std::to_string(type) + ",0," + std::to_string(mode) + ")")
                      .size(),
                  1u)
            << type;
    }
    auto own = WexoVideoCanvas::initWithVideoSource(std::string("x"), 0);
    ASSERT_TRUE(own->videoView());
    EXPECT_TRUE(own->videoView()->hasDrawingLayer());
    EXPECT_FALSE(own->autoRotate);
    EXPECT_EQ(own->rotateAngleToScreen, 0);

    auto remote = WexoVideoCanvas::initWithVideoSource(std::string("remote1"), 0, view);
    remote->resume();
    clearLines();
    remote->switchCamera(std::string(kBack));
    EXPECT_EQ(remote->videoSource(), WexoText("remote1"));
    EXPECT_EQ(log->count("WexoVideoCanvas remote image is not supported"), 1u);
    EXPECT_TRUE(lines("Zez_VideoRenderReplace").empty());
    EXPECT_EQ(remote->replace(std::string("remote2")), 0);
    EXPECT_EQ(remote->videoSource(), WexoText("remote2"));
    EXPECT_EQ(lines("0=Zez_VideoRenderReplace(" + v + ",remote1,remote2)").size(), 1u);
    EXPECT_EQ(log->count("WexoLogInfo-(null):WexoVideoCanvas replace"), 1u);

    auto camera = WexoVideoCanvas::initWithVideoSource(std::string(kFront), 0, view);
    camera->camera = true;
    camera->resume();
    camera->switchCamera(std::string(kBack));
    EXPECT_EQ(camera->videoSource(), WexoText(kBack));
    EXPECT_EQ(lines("=Zez_VideoRenderReplace(" + v + "," + kFront + "," + kBack + ")").size(), 1u);

    // Mirror: no view refuses before the framework; the type is translated.
    auto viewless = WexoVideoCanvas::initWithVideoSource(std::string("remote2"), 0, nullptr);
    EXPECT_EQ(viewless->videoMirror(1), 7);
    EXPECT_EQ(log->count("WexoLogError-(null):WexoVideoCanvas videoMirror fail, surfaceView is empty"), 1u);
    EXPECT_TRUE(lines("Zez_VideoRenderMirror").empty());
    EXPECT_EQ(remote->videoMirror(8), 0);
    EXPECT_EQ(remote->videoMirror(5), 0);
    EXPECT_EQ(lines("0=Zez_VideoRenderMirror(" + v + ",remote2,8)").size(), 1u);
    EXPECT_EQ(lines("0=Zez_VideoRenderMirror(" + v + ",remote2,0)").size(), 1u);

    EXPECT_EQ(remote->rotate(90), 0);
    EXPECT_EQ(log->count("WexoLogError-(null):WexoVideoCanvas rotate angle:90"), 1u);
    EXPECT_EQ(lines("0=Zez_VideoRenderRotate(" + v + ",90)").size(), 1u);
    EXPECT_EQ(remote->enableFreeze(true), 0);
    EXPECT_EQ(lines("0=Zez_VideoRenderFreeze(" + v + ",remote2,1)").size(), 1u);
    EXPECT_EQ(remote->setvideoEffect(2, std::string("{}")), 0);
    EXPECT_EQ(remote->setvideoEffect(12, std::nullopt), 0);
    EXPECT_EQ(lines("0=Zez_VideoRenderEffect(" + v + ",remote2,0,(null))").size(), 1u);
    EXPECT_EQ(remote->setvideoEffect(1, std::string("{not json")), 7);
    EXPECT_EQ(log->count("WexoVideoCanvas video effect fail"), 1u);
    EXPECT_EQ(viewless->enableFreeze(true), 7);
    EXPECT_EQ(log->count("WexoVideoCanvas video freeze fail"), 1u);
    // Focus needs a camera behind the render id.
    EXPECT_EQ(remote->focus(0.5f, 0.5f), 7);
    EXPECT_EQ(log->count("WexoVideoCanvas video focus fail"), 1u);

    remote->pause();
    EXPECT_EQ(lines("0=Zez_VideoRenderRemoveAll(" + v + ")").size(), 1u);
}

TEST_F(ZezBridge, ScreenShareStartChecksInOrder)
{
    using zez::ios::Zez;
    static std::vector<std::string> calls;
    calls.clear();
    const zez::ios::ZezFactories saved = Zez::factories();
    zez::ios::ZezFactories f = saved;
    f.screenShareStart = [](const char *id, int fps, const char *group, const char *ext, bool audio) {
        calls.push_back(std::string(id) + " " + std::to_string(fps) + " " + group + " " + ext + " " +
                        std::to_string(audio));
        return 0;
    };
    f.screenShareStop = [] { return calls.push_back("stop"), 0; };
    engine().destroy();
    Zez::setFactories(f);
    Zez::resetForTest();
    engine().initialize();
    struct {
        WexoText screen;
        int fps;
        WexoText group, extension;
        const char *refusal; // null: the framework is asked
    } cases[] = {
        {std::nullopt, 15, "group.app", "ext", "startScreenAppEx screenId is illegal!"},
        {" \n", 15, "group.app", "ext", "startScreenAppEx screenId is illegal!"},
        {"screen1", 31, std::nullopt, std::nullopt, "startScreenAppEx framerate is empty!"},
        {"screen1", -1, "group.app", "ext", "startScreenAppEx framerate is empty!"},
        {"screen1", 30, "", "ext", "startScreenAppEx appGroupId is empty!"},
        {"screen1", 0, "group.app", " ", "startScreenAppEx preferredExtension is empty!"},
        {"screen1", 30, "group.app", "ext", nullptr},
        {"screen1", 0, "group.app", "ext", nullptr},
    };
    for (auto &c : cases) {
        log->clear();
        calls.clear();
        const bool succ = engine().startScreenAppExtension(c.screen, c.fps, c.group, c.extension).succ;
        EXPECT_EQ(succ, c.refusal == nullptr) << c.fps;
        if (c.refusal) {
            EXPECT_EQ(log->count(std::string("WexoLogError-(null):ZezEngine ") + c.refusal), 1u) << c.refusal;
            EXPECT_TRUE(calls.empty());
        } else {
            EXPECT_EQ(calls, std::vector<std::string>{"screen1 " + std::to_string(c.fps) + " group.app ext 0"});
        }
    }
    calls.clear();
    EXPECT_TRUE(engine().stopScreenAppExtension().succ);
    EXPECT_EQ(calls, std::vector<std::string>{"stop"});

    // Windows: the in-app screen recorder offers one; without it there is none.
    EXPECT_TRUE(engine().getScreenCaptureWindowId().has_value());
    engine().destroy();
    f.screenCaptureNew = nullptr;
    Zez::setFactories(f);
    Zez::resetForTest();
    engine().initialize();
    EXPECT_EQ(engine().getScreenCaptureWindowId(), std::nullopt);
    EXPECT_EQ(log->count("ZezEngine not getting the desktop!"), 1u);
    engine().destroy();
    Zez::setFactories(saved);
    Zez::resetForTest();
    engine().initialize();
}

TEST_F(ZezBridge, CameraControlsAtTheirEdges)
{
    const WexoText front = std::string(kFront), back = std::string(kBack), none = std::string("no.camera");
    EXPECT_EQ(engine().getMinExposureCompensation(front), -8);
    EXPECT_EQ(engine().getMaxExposureCompensation(front), 8);
    struct {
        float value;
        int result;
        bool asked;
    } exposure[] = {{8, 0, true}, {-8, 0, true}, {8.5f, 10001, false}, {-8.25f, 10001, false}, {2.5f, 0, true}};
    for (auto &c : exposure) {
        clearLines();
        EXPECT_EQ(engine().setExposureCompensation(front, c.value), c.result) << c.value;
        EXPECT_EQ(lines("Zez_VideoCaptureSetExposureCompensation(").size(), c.asked ? 1u : 0u) << c.value;
    }
    // A camera the framework does not know: limits 0, and the framework refuses.
    EXPECT_EQ(engine().getMaxExposureCompensation(none), 0);
    EXPECT_LT(engine().setExposureCompensation(none, 0), 0);

    wexo::platform::CameraSystem::shared().deviceWithUniqueID(kBack)->setZoomRange(1, 2.5f);
    EXPECT_FLOAT_EQ(engine().getCameraMinZoom(back), 1);
    EXPECT_FLOAT_EQ(engine().getCameraMaxZoom(back), 2.5f);
    EXPECT_FLOAT_EQ(engine().getCameraUpscaleThreshold(back), 2.5f);
    struct {
        WexoText id;
        float zoom;
        int result;
    } zoom[] = {{back, 2.3f, 0}, {back, 2.5f, 0}, {back, 1, 0}, {back, 2.6f, 10001}, {back, 0.9f, 10001},
                {std::string(""), 1, 10001}, {std::nullopt, 1, 10001}, {none, 0, ZEZ_ERR_UNKNOWN_DEVICE}};
    for (auto &c : zoom) {
        clearLines();
        EXPECT_EQ(engine().setZoom(c.id, c.zoom), c.result) << c.zoom;
        EXPECT_EQ(lines("Zez_VideoCaptureSetZoom(").size(), c.result == 10001 ? 0u : 1u) << c.zoom;
    }
    EXPECT_FLOAT_EQ(wexo::platform::CameraSystem::shared().deviceWithUniqueID(kBack)->videoZoomFactor(), 1);

    EXPECT_TRUE(engine().isCameraFlashSupported(back));
    EXPECT_FALSE(engine().isCameraFlashSupported(front));
    EXPECT_FALSE(engine().isCameraFlashSupported(none));
    EXPECT_EQ(log->count("WexoLogInfo-(null):ZezEngine isCameraFlashSupported com.wexo.camera.back"), 1u);
    EXPECT_TRUE(engine().enableFlash(back, true).succ);
    EXPECT_EQ(wexo::platform::CameraSystem::shared().deviceWithUniqueID(kBack)->torchMode(), 1);
    EXPECT_EQ(log->count("ZezEngine enableFlash com.wexo.camera.back enable 1"), 1u);
    // A camera without a torch takes the request and stays dark.
    EXPECT_TRUE(engine().enableFlash(front, true).succ);
    EXPECT_EQ(wexo::platform::CameraSystem::shared().deviceWithUniqueID(kFront)->torchMode(), 0);
}

// The capture and audio devices run in real time: these share the measured calls' lock.
class ZezEngineDevices : public ZezBridge {};

TEST_F(ZezEngineDevices, CameraStartSwitchAndStop)
{
    static std::mutex mu;
    static std::map<std::string, int> frames;
    {
        std::lock_guard<std::mutex> l(mu);
        frames.clear();
    }
    Zez_VideoCaptureAddCallback(&frames, [](void *, const char *id, int, int, int, int *, int *, int, int,
                                            unsigned char *, ZezVideoCaptureEncoder *) {
        std::lock_guard<std::mutex> l(mu);
        frames[id]++;
    });
    auto count = [](const char *id) {
        std::lock_guard<std::mutex> l(mu);
        return frames[id];
    };
    WexoCameraParam p;
    p.type = 0;
    p.camera = kFront;
    p.width = 640;
    p.height = 480;
    p.framerate = 15;
    p.angle = 90;
    EXPECT_TRUE(engine().dealCamera(p).succ);
    EXPECT_EQ(lines(std::string("0=Zez_VideoCaptureRotate(") + kFront + ",90)").size(), 1u);
    EXPECT_TRUE(wexo::test::waitFor([&] { return count(kFront) >= 3; }));

    // A switch stops the old camera even when the new one cannot start.
    clearLines();
    p.type = 2;
    p.switchedCamera = kFront;
    p.camera = "no.camera";
    p.angle = 0;
    EXPECT_FALSE(engine().dealCamera(p).succ);
    {
        // The camera threads write lines of their own in between: the two calls' order is what counts.
        std::lock_guard<std::mutex> l(g_linesMu);
        auto at = [](const std::string &part) {
            for (size_t i = 0; i < g_lines.size(); ++i)
                if (g_lines[i].find(part) != std::string::npos)
                    return i;
            return g_lines.size();
        };
        const size_t stop = at(std::string("0=Zez_VideoCaptureStop(") + kFront + ")");
        const size_t start = at("=Zez_VideoCaptureStart(no.camera,640,480,15)");
        EXPECT_LT(stop, start);
        EXPECT_LT(start, g_lines.size());
    }
    p.switchedCamera = "no.camera";
    p.camera = kBack;
    EXPECT_TRUE(engine().dealCamera(p).succ);
    EXPECT_TRUE(wexo::test::waitFor([&] { return count(kBack) >= 3; }));

    p.type = 1;
    p.camera = "nobody";
    EXPECT_TRUE(engine().dealCamera(p).succ); // whatever the framework said
    p.camera = kBack;
    EXPECT_TRUE(engine().dealCamera(p).succ);
    p.type = 9;
    EXPECT_FALSE(engine().dealCamera(p).succ);
    Zez_VideoCaptureRemoveCallback(&frames);
}

TEST_F(ZezEngineDevices, AudioStartFailureAndStop)
{
    wexo::platform::AudioSession::shared().reset();
    static std::atomic<int> blocks{0};
    blocks = 0;
    Zez_AudioInputAddCallback(&blocks, [](void *, const char *, int, int, unsigned char *, int, int *, int, int,
                                          int) { blocks++; });
    WexoAudioParam p;
    p.start = true;
    p.inputDeviceId = ZezAudioDeviceVoice;
    p.outputDeviceId = ZezAudioDeviceVoice;
    p.inputSamplingRate = p.outputSamplingRate = 16000;
    p.inputChannelNumber = p.outputChannelNumber = 1;
    p.autoStartAudioInputDevice = p.autoStartAudioOutputDevice = true;
    p.aecType = 1;
    p.agcMode = 2;
    EXPECT_TRUE(engine().dealAudio(p).succ);
    EXPECT_EQ(log->count("WexoLogError-(null):Zez dealAudio start：1 autoStartAudioInputDevice : 1"), 1u);
    EXPECT_EQ(lines("=Zez_AudioSessionSetMode(2)").size(), 1u);
    EXPECT_EQ(lines("0=Zez_AudioOutputStart(VoiceIO, 16000, 1)").size(), 1u);
    EXPECT_EQ(lines("0=Zez_AudioInputStart(VoiceIO, 16000, 1, 0, -1)").size(), 1u);
    EXPECT_EQ(wexo::platform::AudioSession::shared().mode(), wexo::platform::kAudioSessionModeVoiceChat);
    EXPECT_TRUE(wexo::test::waitFor([] { return blocks.load() >= 5; }));

    // A second input start is refused by the framework: the request fails.
    p.autoStartAudioOutputDevice = false;
    EXPECT_FALSE(engine().dealAudio(p).succ);
    EXPECT_EQ(log->count("WexoLogError-(null):Zez inputStart fail"), 1u);
    // Without the auto-start flags nothing is asked of the devices.
    clearLines();
    p.autoStartAudioInputDevice = false;
    EXPECT_TRUE(engine().dealAudio(p).succ);
    EXPECT_TRUE(lines("Zez_AudioInputStart").empty());

    WexoAudioParam stop;
    EXPECT_TRUE(engine().dealAudio(stop).succ);
    EXPECT_EQ(lines("=Zez_AudioInputStopAll()").size(), 1u);
    EXPECT_EQ(lines("=Zez_AudioOutputStopAll()").size(), 1u);
    Zez_AudioInputRemoveCallback(&blocks);
}

} // namespace zez_engine_test
