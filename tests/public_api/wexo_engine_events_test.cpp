// The engine's device, media and screen events and the raw frame observers,
// on an engine started against the recording double of the client runtime:
// the framework's events as the bridge posts them, route changes from the
// shared audio session, the status bar from the application, frames through
// the framework's own delivery functions.
#include "platform/appinfo/app_state.h"
#include "platform/audio/audio_session.h"
#include "platform/camera/capture_session.h"
#include "platform/mainqueue/main_queue.h"
#include "platform/notify/notification_center.h"
#include "platform/screen/app_group.h"
#include "platform/screen/darwin_notify.h"
#include "public_api/wexo_channel.h"
#include "public_api/wexo_engine.h"
#include "public_api/wexo_frame_callbacks.h"
#include "public_api/wexo_log.h"
#include "public_api/wexo_media_device.h"
#include "public_api/wexo_utils.h"
#include "public_api/ziz_engine.h"
#include "tests/public_api/engine_test_env.h"
#include "tests/support/test_support.h"
#include "tests/support/ziz_cli_double/ziz_cli_double.h"
#include "zez/ios/zez_api.h"
#include "zez/zez.h"
#include "zez/zez_internal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace engine_events_test {

using namespace wexo::api;
using wexo::platform::AudioSession;
using wexo::platform::MainQueue;
using wexo::test::ZizCliDouble;

// Every media method of the app's handler, as "method(argument)" lines.
class MediaHandler : public WexoEventHandler {
public:
    // The mask carries one flag for each method overridden below, so an override added here needs
    // its flag added too.
    MediaHandler()
        : WexoEventHandler(kOnCameraUpdate | kOnAudioOutputTypeChange | kOnRenderReceived | kOnRenderStart |
                           kOnVideoError | kOnScreenCaptureStart | kOnScreenCaptureStop)
    {
    }
    void onCameraUpdate() override { add("onCameraUpdate()"); }
    void onAudioOutputTypeChange(const std::string &type) override { add("onAudioOutputTypeChange(" + type + ")"); }
    void onRenderReceived(const WexoCanvas &canvas) override { addCanvas("onRenderReceived", canvas); }
    void onRenderStart(const WexoCanvas &canvas) override { addCanvas("onRenderStart", canvas); }
    void onVideoError(const WexoCanvas &canvas) override { addCanvas("onVideoError", canvas); }
    void onScreenCaptureStart() override { add("onScreenCaptureStart()"); }
    void onScreenCaptureStop() override { add("onScreenCaptureStop()"); }

    // Swaps the recorded lines out under the lock and returns them, leaving the record empty. Each
    // expectation therefore compares only what arrived since the previous take().
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> l(mu_);
        std::vector<std::string> out;
        out.swap(seen_);
        return out;
    }
    // The canvas of the last render report.
    WexoCanvas lastCanvas;

private:
    // Locked because events can arrive on several threads at once: the broadcast test ends a
    // capture from two threads.
    void add(const std::string &line)
    {
        std::lock_guard<std::mutex> l(mu_);
        seen_.push_back(line);
    }
    // Writes the line with the canvas's video source, so a canvas started for "render-7" gives
    // "onRenderStart(render-7)". A null canvas and a canvas without a source both give "nil".
    void addCanvas(const char *method, const WexoCanvas &canvas)
    {
        lastCanvas = canvas;
        add(std::string(method) + "(" + (canvas && canvas->videoSource() ? *canvas->videoSource() : "nil") + ")");
    }
    std::mutex mu_;
    std::vector<std::string> seen_;
};

// Fixture holding one engine with its handler. The main queue, the client double, the audio
// session and the camera system are process-wide, so both SetUp and TearDown put shared state
// back, and a test may leave it changed.
class EngineEventsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { engine_test_env::EngineDevices::setUpSuite(); }
    void SetUp() override
    {
        devices.setUp(tmp.path());
        // Runs whatever an earlier test left on the main queue before the double starts recording
        // for this one.
        MainQueue::instance().drain();
        cli().reset();
        cli().install();
        AudioSession::shared().reset();
        handler = std::make_shared<MediaHandler>();
        engine = WexoEngine::createEngine(std::string("app-1"), handler, nullptr);
        // A fatal failure here skips the test body but TearDown still runs, so TearDown has to
        // cope with a null engine.
        ASSERT_TRUE(engine);
        ASSERT_TRUE(engine->mediaDevice);
        // Creating the engine may leave work on the main queue; it is run and its traces dropped,
        // so that each test starts with empty records.
        MainQueue::instance().drain();
        forget();
    }
    void TearDown() override
    {
        // The fixture gives up its own reference first, then the global engine is destroyed. The
        // drain that follows runs the work still queued while the double is installed.
        engine.reset();
        WexoEngine::destroy();
        MainQueue::instance().drain();
        // Orientation 1 is where the orientation test expects to end its table; that test leaves
        // the status bar at 3, which would otherwise carry over into the next test.
        wexo::platform::appSetStatusBarOrientation(1);
        wexo::platform::CameraSystem::shared().reset();
        AudioSession::shared().reset();
        cli().uninstall();
        WexoLog::setBridge(nullptr);
        devices.tearDown();
        MainQueue::instance().drain();
    }
    static ZizCliDouble &cli() { return ZizCliDouble::instance(); }
    // Drops the double's records and the handler's events, but not the lines that logged() has
    // already moved into `logs`; those go with forgetLogs().
    void forget()
    {
        cli().take();
        handler->take();
    }
    // Starts the log counts from zero and leaves the handler's events alone, so a pending event
    // can still be checked afterwards.
    void forgetLogs()
    {
        cli().take();
        logs.clear();
    }
    // The "WexoSDK" lines since the last forget() that hold `text`.
    int logged(const std::string &text)
    {
        // Taking from the double empties its record, so log lines are moved to `logs` first.
        // Several logged() calls in a row can then each search the same lines; records other than
        // Ziz_AnyLog are dropped here.
        for (const auto &c : cli().take())
            if (c.rfind("Ziz_AnyLog", 0) == 0)
                logs.push_back(c);
        int n = 0;
        // Adds one for each matching line, however often the text occurs within it.
        for (const auto &l : logs)
            n += l.find(text) != std::string::npos;
        return n;
    }

    wexo::test::TempDir tmp;
    engine_test_env::EngineDevices devices;
    std::shared_ptr<MediaHandler> handler;
    std::shared_ptr<WexoEngine> engine;
    std::vector<std::string> logs;
};

// ---- media-framework events ----

TEST_F(EngineEventsTest, RenderEventsReachTheHandlerWithTheCanvasOnTheReportingThread)
{
    auto canvas = engine->mediaDevice->startVideo(std::string("render-7"), 0);
    ASSERT_TRUE(canvas);
    // Events caused by starting the video are run and dropped, so that the cases see only what
    // their own post produces.
    MainQueue::instance().drain();
    handler->take();
    struct Case {
        const char *name;
        std::string json;
        const char *method;
        const char *line;
    };
    // The first two events carry the render id as the whole value. The error event carries it
    // after the colon of its message, so the engine has to cut "render-7" out of "decode
    // failed:render-7" to find the canvas.
    const Case cases[] = {
        {ZezVideoRenderDidReceive, R"({"Render":"render-7"})", "onRenderReceived", "received rendering data render-7"},
        {ZezVideoRenderDidStart, R"({"Render":"render-7"})", "onRenderStart", "render start render-7"},
        {ZezVideoErrorOccurred, R"({"VideoError":"decode failed:render-7"})", "onVideoError", "video error"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The bridge hands the event on the posting thread; the report is made there.
        wexo::platform::NotificationCenter::defaultCenter().post(c.name, c.json);
        // The main queue isn't drained between the post and this check, so a report that went
        // through the queue would fail here.
        EXPECT_EQ(handler->take(), std::vector<std::string>{std::string(c.method) + "(render-7)"});
        EXPECT_EQ(handler->lastCanvas, canvas);
        EXPECT_EQ(logged(c.line), 1);
        // Another render id: no canvas, nothing for the app.
        std::string other = c.json;
        // Replaces the 8 characters of "render-7" wherever they stand, which fits both JSON
        // shapes: the error text becomes "decode failed:render-9".
        other.replace(other.find("render-7"), 8, "render-9");
        wexo::platform::NotificationCenter::defaultCenter().post(c.name, other);
        EXPECT_TRUE(handler->take().empty());
        EXPECT_EQ(logged("WexoLogError-4.0.3:WexoEngine render object not found"), 1);
        // Without this the "render object not found" line of one case would still be counted in
        // the next, giving 2 instead of 1.
        forgetLogs();
    }
    // A last drain shows that none of the events was also queued for a second report.
    MainQueue::instance().drain();
    EXPECT_TRUE(handler->take().empty());
}

TEST_F(EngineEventsTest, AudioErrorRestartsAudioAndTellsTheAppNothing)
{
    // The restart depends on audio running, so it is started first and the traces of the start are
    // dropped.
    ASSERT_TRUE(engine->mediaDevice->startAudio());
    forget();
    wexo::platform::NotificationCenter::defaultCenter().post(ZezAudioErrorOccurred, R"({"AudioError":"unit died"})");
    // The restart is done by the time post() returns; the drain comes only later, to catch a late
    // event for the app.
    EXPECT_EQ(logged("WexoMediaDevice restart audio"), 1);
    EXPECT_TRUE(engine->mediaDevice->audioStart());
    MainQueue::instance().drain();
    EXPECT_TRUE(handler->take().empty());
    // Without audio running there is nothing to restart.
    ASSERT_TRUE(engine->mediaDevice->stopAudio());
    // The first restart line is still in `logs` and contains the text searched for below, so it
    // has to go before expecting 0.
    forgetLogs();
    wexo::platform::NotificationCenter::defaultCenter().post(ZezAudioErrorOccurred, "");
    EXPECT_EQ(logged("restart audio"), 0);
    EXPECT_FALSE(engine->mediaDevice->audioStart());
}

// ---- audio route ----

TEST_F(EngineEventsTest, RouteChangesReapplyTheSpeakerOnlyWhenTheSystemMovedItToTheReceiver)
{
    const std::string receiver = wexo::platform::kAudioSessionPortBuiltInReceiver;
    const std::string speaker = wexo::platform::kAudioSessionPortBuiltInSpeaker;
    const std::string headphones = wexo::platform::kAudioSessionPortHeadphones;
    struct Row {
        const char *what;
        bool internalLogic;
        bool audio;
        bool wantSpeaker;
        bool headphones; // the route after the change offers headphones instead of the receiver
        bool reapplies;  // for reasons 1 and 2
    };
    // The first row is the only one that reapplies the speaker. The second and the last three rows
    // each take away one condition: the wish for the speaker, the receiver as new route, running
    // audio, or the internal logic.
    const Row rows[] = {
        {"speaker wanted, moved to the receiver", true, true, true, false, true},
        {"receiver wanted", true, true, false, false, false},
        {"headphones plugged in", true, true, true, true, false},
        {"audio not started", true, false, true, false, false},
        {"the app routes the audio itself", false, true, true, false, false},
    };
    for (const auto &row : rows) {
        for (int reason : {1, 2, 3}) {
            SCOPED_TRACE(std::string(row.what) + ", reason " + std::to_string(reason));
            auto &session = AudioSession::shared();
            session.reset();
            auto device = engine->mediaDevice;
            // Audio is stopped before the settings change, because the speaker default is checked
            // as the result of the next startAudio().
            device->stopAudio();
            device->mediaConfig()->defaultSpeakerOn = row.wantSpeaker;
            device->useInternalAudioDeviceLogic = row.internalLogic;
            if (row.audio) {
                ASSERT_TRUE(device->startAudio());
                ASSERT_EQ(WexoUtils::isSpeaker(), row.wantSpeaker);
            } else if (row.wantSpeaker) {
                // Puts the session on the speaker by hand, so that in this row only the missing
                // audio can explain why it isn't reapplied.
                ASSERT_TRUE(WexoUtils::setSpeaker(true)); // as it was left by an earlier call
            }
            // The system takes the speaker away (another app's category, a route change).
            ASSERT_EQ(session.setCategory(wexo::platform::kAudioSessionCategoryPlayAndRecord, session.mode(), 0), 0);
            // Clearing the override, after the category was set with no options, takes away what
            // held the output on the speaker. The events this causes are drained and dropped
            // before the change under test.
            ASSERT_EQ(session.overrideOutputAudioPort(false), 0);
            MainQueue::instance().drain();
            handler->take();
            const std::string after = row.headphones ? headphones : receiver;
            session.setRouteOutputs({after}, reason);
            // Handled on the main queue.
            EXPECT_TRUE(handler->take().empty());
            MainQueue::instance().drain();
            const bool reapplied = row.reapplies && reason != 3;
            // For the first row, reasons 1 and 2 end on the speaker again, while reason 3 stays on
            // the receiver. Where nothing is reapplied, the route the system chose stands.
            const std::string now = reapplied ? speaker : after;
            std::vector<std::string> expected;
            // Reapplying the speaker is a route change of its own, so the app gets two lines. Both
            // name the speaker, since the type is the one in force when the report is made; the
            // receiver is never reported in that case.
            if (reapplied)
                expected.push_back("onAudioOutputTypeChange(" + speaker + ")");
            expected.push_back("onAudioOutputTypeChange(" + now + ")");
            EXPECT_EQ(handler->take(), expected);
            EXPECT_EQ(WexoUtils::getAudioOutputType(), now);
        }
    }
    // The last row left this false; it is put back before the engine is taken down.
    engine->mediaDevice->useInternalAudioDeviceLogic = true;
}

// ---- orientation ----

TEST_F(EngineEventsTest, StatusBarTurnsTheFrameworksScreenOrientationDeviceOrientationDoesNothing)
{
    struct Row {
        int orientation;
        int screen;
    };
    // Orientation 1 comes last on purpose: the repeat of 1 after the loop is then a setting that
    // changes nothing.
    const Row rows[] = {{3, 270}, {2, 180}, {4, 90}, {1, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.orientation);
        forgetLogs();
        ASSERT_TRUE(wexo::platform::appSetStatusBarOrientation(row.orientation));
        EXPECT_EQ(engine->statusBarOrientation, row.orientation);
        EXPECT_EQ(zez::screenOrientation(), row.screen);
        EXPECT_EQ(logged("WexoLogError-4.0.3:MorvMediaDevice statusBarOrientationChanged"), 1);
    }
    // Not an orientation of the status bar, and the same one again: no notification.
    forgetLogs();
    EXPECT_FALSE(wexo::platform::appSetStatusBarOrientation(6));
    // The result tells whether the value is accepted, not whether it changed: 6 is refused, while
    // a repeated 1 is accepted without a notification.
    EXPECT_TRUE(wexo::platform::appSetStatusBarOrientation(1));
    EXPECT_EQ(logged("statusBarOrientationChanged"), 0);
    ASSERT_TRUE(wexo::platform::appSetStatusBarOrientation(3));
    // The status bar was just set to 3, so the screen is at 270. Turning the device afterwards
    // must leave both that angle and the engine's stored orientation as they are.
    wexo::platform::CameraSystem::shared().setOrientation(wexo::platform::kOrientationLandscapeRight);
    EXPECT_EQ(zez::screenOrientation(), 270);
    EXPECT_EQ(engine->statusBarOrientation, 3);
}

// ---- screen capture ----

TEST_F(EngineEventsTest, BroadcastEndReportsOneStopPerStart)
{
    auto device = engine->mediaDevice;
    // An end with no begin before it must report nothing to the app.
    engine->onBroadcastClosed();
    EXPECT_TRUE(handler->take().empty());
    engine->onBroadcastBegin();
    EXPECT_EQ(device->currentScreenCaptureId(), device->screenCaptureVideoFileId());
    EXPECT_EQ(handler->take(), std::vector<std::string>{"onScreenCaptureStart()"});
    EXPECT_EQ(logged("WexoLogInfo-4.0.3:WexoEngine notifyScreenCaptureStart async=0"), 1);
    // Two ends at once (the extension's close and a second report): one stop.
    for (int round = 0; round < 40; ++round) {
        // In the first round the capture begun above is still open. Whatever this begin reports is
        // dropped, so that only the ends are counted.
        engine->onBroadcastBegin();
        handler->take();
        // The two ends race each other, and the forty rounds give different interleavings a
        // chance. Exactly one of them may find the capture open and report it.
        std::thread other([&] { engine->onBroadcastClosed(); });
        engine->onBroadcastClosed();
        // Both ends must have returned before the lines are taken, or a second stop could slip
        // into the next round and be dropped there.
        other.join();
        EXPECT_EQ(handler->take(), std::vector<std::string>{"onScreenCaptureStop()"});
        EXPECT_FALSE(device->currentScreenCaptureId());
    }
}

// ---- camera and the channel's screen ----

class EngineChannelTest : public EngineEventsTest {
protected:
    void SetUp() override
    {
        // The base goes first, because the channel and the participant are built on its engine and
        // media device.
        EngineEventsTest::SetUp();
        channel = WexoChannel::initWithToken(std::string("token"), std::string("me"), std::string("room-1"), engine,
                                             engine->mediaDevice);
        ASSERT_TRUE(channel);
        self = WexoChannelParticipant::initWithSelf(true, channel, engine->mediaDevice);
        self->userId = std::string("me");
        // The channel's own participant and the engine's channel map are set under the engine's
        // mutex, which is held to the end of the function. The map key is the same "room-1" the
        // channel was made with.
        std::lock_guard<std::recursive_mutex> l(engine->mutex());
        channel->selfParticipant = self;
        engine->rtcChannels["room-1"] = channel;
    }
    void TearDown() override
    {
        {
            // The block ends the lock before the base TearDown drops the engine whose mutex it
            // holds. The map is emptied first, so that the engine no longer refers to the channel
            // when the fixture lets it go.
            std::lock_guard<std::recursive_mutex> l(engine->mutex());
            engine->rtcChannels.clear();
        }
        self.reset();
        channel.reset();
        WexoChannel::destroy();
        EngineEventsTest::TearDown();
    }
    std::shared_ptr<WexoChannel> channel;
    std::shared_ptr<WexoChannelParticipant> self;
};

TEST_F(EngineChannelTest, CameraChangeBindsTheCameraOfChannelsSendingVideoThenTellsTheApp)
{
    // The app hears of the camera change in both rounds; only the binding depends on whether the
    // own participant is sending video.
    for (bool video : {true, false}) {
        SCOPED_TRACE(video);
        self->video = video;
        forgetLogs();
        // The app-fed camera opening is a camera change the device reports through the main queue.
        ASSERT_EQ(engine->mediaDevice->startVideoFile(), 0);
        EXPECT_TRUE(handler->take().empty());
        MainQueue::instance().drain();
        EXPECT_EQ(handler->take(), std::vector<std::string>{"onCameraUpdate()"});
        EXPECT_EQ(logged("WexoLogInfo-4.0.3:WexoEngine camera change"), 1);
        // The searched text ends in the participant's user id, so this counts the binding of the
        // own participant only.
        EXPECT_EQ(logged("WexoChannel bindCameraIfNeed me"), video ? 1 : 0);
        ASSERT_EQ(engine->mediaDevice->stopVideoFile(), 0);
        // Closing the app-fed camera may report a change too; it is run and dropped here so the
        // next round starts without it.
        MainQueue::instance().drain();
        handler->take();
    }
}

TEST_F(EngineChannelTest, AnotherMembersShareStopsTheOwnWindowCapture)
{
    auto device = engine->mediaDevice;
    // Window capture needs a window to share, so an empty list would make the rows below
    // meaningless.
    ASSERT_FALSE(device->windows().empty());
    struct Row {
        const char *screenUser;
        bool keeps;
    };
    // With "me" as the sharer the own capture is the one being shown and stays; with "other" it
    // has to give way.
    for (const Row &row : {Row{"me", true}, Row{"other", false}}) {
        SCOPED_TRACE(row.screenUser);
        ASSERT_TRUE(device->enableScreenCapture(true));
        ASSERT_TRUE(device->currentScreenshareWindowId());
        channel->screenUserId = std::string(row.screenUser);
        engine->checkCloseScreenOrWindowCapture(channel);
        EXPECT_EQ(device->currentScreenshareWindowId().has_value(), row.keeps);
        // Ends the capture the "me" row kept, so the next row starts a new one.
        device->enableScreenCapture(false);
    }
    // Without an own window capture there is nothing to stop.
    engine->checkCloseScreenOrWindowCapture(channel);
    // The channel still names "other" as the sharer from the last row, so the only thing that
    // differs here is that no window is being captured.
    EXPECT_FALSE(device->currentScreenshareWindowId());
}

TEST_F(EngineEventsTest, TheExtensionsSignalsReachTheEngine)
{
    const std::string group = "group.com.wexo.events";
    auto manager = engine->mediaDevice->screenSharingManager();
    ASSERT_TRUE(manager);
    // The group id has to be set before any signal is posted, as it ties the manager to the same
    // group directory that the test's own notification center is made for.
    manager->setAppGroupId(group);
    auto center = wexo::platform::DarwinNotifyCenter::forDir(wexo::platform::AppGroupDefaults(group).dir());
    // Posts a signal and runs the main queue until an observer of our own has seen it.
    auto signal = [&](const std::string &name) {
        // The observer is added before the post, so the signal can't pass unseen. Draining inside
        // the wait matters because work queued by the signal has to run on this thread.
        std::atomic<bool> seen{false};
        const uint64_t id = center->addObserver(name, [&](const std::string &) { seen = true; });
        ASSERT_TRUE(center->post(name));
        EXPECT_TRUE(wexo::test::waitFor([&] {
            MainQueue::instance().drain();
            return seen.load();
        }));
        center->removeObserver(id);
    };
    signal(WexoScreenSharingManager::kStartSignal);
    EXPECT_EQ(handler->take(), std::vector<std::string>{"onScreenCaptureStart()"});
    signal(WexoScreenSharingManager::kCloseSignal);
    // The repeated close must not produce a second stop, as the single line expected below shows.
    signal(WexoScreenSharingManager::kCloseSignal);
    EXPECT_EQ(handler->take(), std::vector<std::string>{"onScreenCaptureStop()"});
}

// ---- frames ----

// A recorder of frames; `closed` marks that an unregistration of it has returned.
class AudioObserver : public WexoAudioFrameCallback {
public:
    explicit AudioObserver(uint32_t methods) : WexoAudioFrameCallback(methods) {}
    void onAudioInputFrame(const std::string &id, int rate, int channels, unsigned char *buf, int length,
                           int playDelay, int recDelay, int drift) override
    {
        // Adds 1 if the frame begins after the test has set `closed`, and 0 otherwise. Any count
        // above zero means a frame arrived after the unregistration returned.
        late += closed.load();
        inputs++;
        // The counters are atomic; the lock is for `last`, which is a string and can be written by
        // the input and output threads at once.
        std::lock_guard<std::mutex> l(mu);
        // All arguments in order, then the first byte of the buffer, or -1 when there is no
        // buffer.
        last = id + " " + std::to_string(rate) + " " + std::to_string(channels) + " " + std::to_string(length) +
               " " + std::to_string(playDelay) + " " + std::to_string(recDelay) + " " + std::to_string(drift) +
               " " + std::to_string(buf ? buf[0] : -1);
    }
    void onAudioOutputFrame(const std::string &id, int rate, int channels, unsigned char *, int length) override
    {
        late += closed.load();
        outputs++;
        std::lock_guard<std::mutex> l(mu);
        last = id + " " + std::to_string(rate) + " " + std::to_string(channels) + " " + std::to_string(length);
    }
    std::atomic<int> inputs{0}, outputs{0}, late{0};
    std::atomic<bool> closed{false};
    std::mutex mu;
    std::string last;
};

// The video counterpart, with the same `closed` and `late` bookkeeping and a hook that runs inside
// the render callback.
class VideoObserver : public WexoVideoFrameCallback {
public:
    explicit VideoObserver(uint32_t methods) : WexoVideoFrameCallback(methods) {}
    void onVideoCaptureFrame(const std::string &id, int, int, int, int *w, int *h, unsigned char *) override
    {
        late += closed.load();
        captures++;
        std::lock_guard<std::mutex> l(mu);
        last = id + " " + std::to_string(*w) + "x" + std::to_string(*h);
    }
    void onVideoRenderFrame(const std::string &id, int sourceType, int angle, int mirror, int *w, int *h,
                            unsigned char *buf, unsigned long ts) override
    {
        late += closed.load();
        renders++;
        // The hook runs after the counter has gone up, so it sees the current frame included, and
        // before the lock is taken, so it may call back into the engine without holding this
        // observer's mutex.
        if (onRender)
            onRender();
        std::lock_guard<std::mutex> l(mu);
        // For the default picture and a timestamp of 99 this gives "remote-render 1 90 1 64x48 81
        // 99", where 81 is the picture's fill byte 0x51.
        last = id + " " + std::to_string(sourceType) + " " + std::to_string(angle) + " " + std::to_string(mirror) +
               " " + std::to_string(*w) + "x" + std::to_string(*h) + " " + std::to_string(buf[0]) + " " +
               std::to_string(ts);
    }
    std::atomic<int> captures{0}, renders{0}, late{0};
    std::atomic<bool> closed{false};
    std::function<void()> onRender;
    std::mutex mu;
    std::string last;
};

constexpr int kW = 64, kH = 48;

// Buffers and fixed arguments for the four framework delivery functions. Each call is made on the
// caller's thread, so a thread that delivers frames needs its own instance.
struct Frames {
    // 480 samples are 10 ms of mono audio at 48000 Hz, and at two bytes each they make the 960
    // bytes passed below. A change of one number needs the others changed too.
    std::vector<int16_t> tenMs = std::vector<int16_t>(480, 0);
    std::vector<int16_t> out = std::vector<int16_t>(480, 0);
    // One and a half bytes per pixel, the size of a planar 4:2:0 picture: 64 x 48 = 3072 bytes of
    // luma and 1536 of chroma, 4608 in all.
    std::vector<unsigned char> picture = std::vector<unsigned char>(kW * kH * 3 / 2, 0x51);
    Frames()
    {
        // A ramp starting at 0, so the first byte an input observer sees is 0. The largest value
        // is 479 * 37 = 17723, which still fits in 16 bits.
        for (size_t i = 0; i < tenMs.size(); ++i)
            tenMs[i] = static_cast<int16_t>(i * 37);
    }
    void input() { Zez_OnAudioInput("inputId", 48000, 1, bytes(tenMs), 960, nullptr, 12, 34, 5); }
    void output() { Zez_OnAudioOutput("outputId", 48000, 1, bytes(out), 960); }
    void render(unsigned long ts = 7)
    {
        // The size goes in by pointer and could be altered by a callee, so every call starts from
        // fresh copies.
        int w = kW, h = kH;
        Zez_OnVideoRender("remote-render", 1, 90, 1, &w, &h, picture.data(), ts);
    }
    void capture()
    {
        int w = kW, h = kH;
        Zez_OnVideoCapture("cam-1", 1, 0, 90, &w, &h, picture.data(), nullptr);
    }
    static unsigned char *bytes(std::vector<int16_t> &v) { return reinterpret_cast<unsigned char *>(v.data()); }
};

TEST_F(EngineEventsTest, AnOutputOnlyObserverGetsOutputFramesAndAddsNothing)
{
    auto observer = std::make_shared<AudioObserver>(WexoAudioFrameCallback::kOnAudioOutputFrame);
    engine->registerAudioFrameCallback(observer);
    EXPECT_EQ(engine->audioFrameCallback(), observer);
    // A source registered after the engine's entry writes the output; the engine adds nothing to it.
    static int16_t tone = 1234;
    int dummy = 0;
    // The address of `dummy` identifies this entry, and the same address removes it again.
    ASSERT_EQ(Zez_AudioOutputAddCallback(&dummy,
                                         [](void *, const char *, int, int, unsigned char *buf, int len) {
                                             auto *s = reinterpret_cast<int16_t *>(buf);
                                             // The length is in bytes, so it is halved to count
                                             // 16-bit samples: 960 bytes are 480 samples.
                                             for (int i = 0; i < len / 2; ++i)
                                                 s[i] = tone;
                                             return len;
                                         }),
              0);
    Frames f;
    f.input();
    f.output();
    f.output();
    Zez_AudioOutputRemoveCallback(&dummy);
    // One input frame was delivered, but the observer's mask doesn't include the input method.
    EXPECT_EQ(observer->inputs, 0);
    EXPECT_EQ(observer->outputs, 2);
    EXPECT_EQ(observer->last, "outputId 48000 1 960");
    // Every sample has to be exactly the tone; anything mixed in by the engine's entry would shift
    // some of them.
    for (int16_t s : f.out)
        ASSERT_EQ(s, tone);
    // Input frames with every argument when the observer has the input method.
    auto both = std::make_shared<AudioObserver>(WexoAudioFrameCallback::kOnAudioInputFrame |
                                                WexoAudioFrameCallback::kOnAudioOutputFrame);
    // Takes the place of the first observer without an unregistration in between.
    engine->registerAudioFrameCallback(both);
    f.input();
    EXPECT_EQ(both->inputs, 1);
    // The final 0 is the first byte of the ramp, which shows that the buffer itself reached the
    // observer.
    EXPECT_EQ(both->last, "inputId 48000 1 960 12 34 5 0");
    engine->registerAudioFrameCallback(nullptr);
}

TEST_F(EngineEventsTest, RegisteringTwiceKeepsOneFrameworkEntry)
{
    // Static because the log callback can't capture, and set to 0 in the body because a static
    // keeps its value when the test is run again in the same process.
    static std::atomic<int> adds{0};
    adds = 0;
    Zez_LogSetLevel(0);
    Zez_LogSetCallback([](int, const char *text) {
        adds += std::string(text).find("AddCallback(") != std::string::npos;
        return 0;
    });
    auto first = std::make_shared<AudioObserver>(WexoAudioFrameCallback::kOnAudioInputFrame);
    auto second = std::make_shared<AudioObserver>(WexoAudioFrameCallback::kOnAudioInputFrame);
    constexpr uint32_t kBothVideo = VideoObserver::kOnVideoRenderFrame | VideoObserver::kOnVideoCaptureFrame;
    auto video1 = std::make_shared<VideoObserver>(kBothVideo);
    auto video2 = std::make_shared<VideoObserver>(kBothVideo);
    engine->registerAudioFrameCallback(first);
    engine->registerAudioFrameCallback(second);
    engine->registerVideoFrameCallback(video1);
    engine->registerVideoFrameCallback(video2);
    // Both audio observers ask for input only, yet the output entry is added as well. The entries
    // don't follow the observer's mask.
    EXPECT_EQ(adds, 4); // input, output, capture, render: once each
    EXPECT_EQ(logged("WexoLogInfo-4.0.3:MorvMediaDevice registerAudioFrameCallback is registered"), 1);
    EXPECT_EQ(logged("WexoLogInfo-4.0.3:MorvMediaDevice registerVideoFrameCallback is registered"), 1);
    Frames f;
    f.input();
    f.capture(); // also rendered as the local preview
    // The second observer replaces the first rather than joining it, so the first gets nothing.
    EXPECT_EQ(first->inputs, 0);
    EXPECT_EQ(second->inputs, 1);
    EXPECT_EQ(video2->captures, 1);
    // The preview renders of the capture above are taken as a base, so the checks that follow
    // don't depend on how many there were.
    const int previews = video2->renders;
    f.render(99);
    EXPECT_EQ(video1->renders + video1->captures, 0);
    EXPECT_EQ(video2->renders, previews + 1);
    EXPECT_EQ(video2->last, "remote-render 1 90 1 64x48 81 99");

    // The app lets its observer go: frames find none; a new one takes the same entry.
    second.reset();
    // No one owns the observer any more although the framework's entry is still in place. The
    // frame has to pass without a target, which means that registering doesn't keep an observer
    // alive.
    f.input();
    auto third = std::make_shared<AudioObserver>(WexoAudioFrameCallback::kOnAudioInputFrame);
    engine->registerAudioFrameCallback(third);
    f.input();
    EXPECT_EQ(third->inputs, 1);
    engine->registerAudioFrameCallback(nullptr);
    engine->registerVideoFrameCallback(nullptr);
    EXPECT_EQ(logged("MorvMediaDevice removeAudioFrameCallback"), 1);
    EXPECT_EQ(logged("MorvMediaDevice removeVideoFrameCallback"), 1);
    f.input();
    f.render();
    // Both counts stay where they were, as the frames after the unregistration find no observer.
    EXPECT_EQ(third->inputs, 1);
    EXPECT_EQ(video2->renders, previews + 1);
    // Puts in a callback that counts nothing, so the log lines of later tests don't go on changing
    // `adds`.
    Zez_LogSetCallback([](int, const char *) { return 0; });
}

TEST_F(EngineEventsTest, NoFrameReachesAnObserverAfterItsUnregistrationReturned)
{
    // 10 ms audio both ways and 30 fps video both ways for 3 s, while observers come and go.
    std::atomic<bool> stop{false};
    // Makes a thread that delivers one frame per period until `stop` is set. The thread refers to
    // `stop` on this test's stack, so all of them are joined before the test ends.
    auto paced = [&](std::chrono::milliseconds period, auto deliver) {
        return std::thread([&stop, period, deliver]() mutable {
            Frames f;
            auto next = std::chrono::steady_clock::now();
            while (!stop.load()) {
                deliver(f);
                // The next time is counted from the schedule and not from the end of the delivery,
                // so a slow delivery doesn't stretch the period.
                next += period;
                std::this_thread::sleep_until(next);
            }
        });
    };
    std::vector<std::thread> threads;
    threads.push_back(paced(std::chrono::milliseconds(10), [](Frames &f) { f.input(); }));
    threads.push_back(paced(std::chrono::milliseconds(10), [](Frames &f) { f.output(); }));
    threads.push_back(paced(std::chrono::milliseconds(33), [](Frames &f) { f.render(); }));
    threads.push_back(paced(std::chrono::milliseconds(33), [](Frames &f) { f.capture(); }));
    int rounds = 0, late = 0, delivered = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
        auto audio =
            std::make_shared<AudioObserver>(AudioObserver::kOnAudioInputFrame | AudioObserver::kOnAudioOutputFrame);
        auto video =
            std::make_shared<VideoObserver>(VideoObserver::kOnVideoCaptureFrame | VideoObserver::kOnVideoRenderFrame);
        engine->registerAudioFrameCallback(audio);
        engine->registerVideoFrameCallback(video);
        // Until each kind of frame arrived once (or a short while), then away again.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(40 + 13 * (rounds % 5));
        // The wait goes by time alone: 40, 53, 66, 79 or 92 ms by round. Even the shortest is
        // longer than the 33 ms video period, and the changing length moves the unregistration to
        // different points between frames.
        while (std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        engine->registerAudioFrameCallback(nullptr);
        // Set only once the call has returned, since a frame already running during the call is
        // allowed. From here on a frame that begins counts as late.
        audio->closed = true;
        engine->registerVideoFrameCallback(nullptr);
        video->closed = true;
        // Frames go on for a while with nobody registered.
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        // Read after the pause, so that frames sent while nobody was registered had time to show
        // up as late.
        late += audio->late + video->late;
        delivered += audio->inputs + audio->outputs + video->renders + video->captures;
        rounds++;
    }
    stop = true;
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(late, 0);
    // A round lasts about 55 to 107 ms, so some 35 fit into 3 seconds; the limit of 10 leaves room
    // for a slow machine.
    EXPECT_GT(rounds, 10);
    // Guards against passing for the wrong reason: with no frames delivered, none could be late
    // either.
    EXPECT_GT(delivered, rounds);
}

TEST_F(EngineEventsTest, AnObserverMayUnregisterItselfFromItsFrame)
{
    auto video = std::make_shared<VideoObserver>(VideoObserver::kOnVideoRenderFrame);
    // The hook is stored in the observer, so it holds the engine weakly and doesn't prolong its
    // life.
    std::weak_ptr<WexoEngine> weak = engine;
    video->onRender = [&] {
        // The counter has already gone up when the hook runs, so the unregistration happens inside
        // the third frame.
        if (video->renders == 3)
            weak.lock()->registerVideoFrameCallback(nullptr);
    };
    engine->registerVideoFrameCallback(video);
    Frames f;
    for (int i = 0; i < 6; ++i)
        f.render();
    // Six frames were sent; the last three find no observer even though the main queue hasn't run
    // yet.
    EXPECT_EQ(video->renders, 3);
    EXPECT_FALSE(engine->videoFrameCallback());
    // The framework's entry goes on the main queue.
    MainQueue::instance().drain();
    EXPECT_EQ(logged("MorvMediaDevice removeVideoFrameCallback"), 1);
    auto again = std::make_shared<VideoObserver>(VideoObserver::kOnVideoRenderFrame);
    engine->registerVideoFrameCallback(again);
    f.render();
    // After the deferred removal a new registration has to take effect again, and the frame
    // arrives once.
    EXPECT_EQ(again->renders, 1);
    engine->registerVideoFrameCallback(nullptr);
    // The hook refers to locals of this test, so it is cleared before they go.
    video->onRender = nullptr;
}

TEST_F(EngineEventsTest, TheEnginesDestroyEndsTheFramesAndANewEngineDeliversOnce)
{
    auto observer = std::make_shared<AudioObserver>(AudioObserver::kOnAudioInputFrame);
    engine->registerAudioFrameCallback(observer);
    Frames f;
    f.input();
    ASSERT_EQ(observer->inputs, 1);
    // The observer is left registered on purpose: destroying the engine alone has to end its
    // frames.
    engine.reset();
    WexoEngine::destroy();
    MainQueue::instance().drain();
    f.input();
    EXPECT_EQ(observer->inputs, 1);
    // Stored in the fixture's member, so TearDown takes the second engine down like the first.
    engine = WexoEngine::createEngine(std::string("app-1"), handler, nullptr);
    ASSERT_TRUE(engine);
    engine->registerAudioFrameCallback(observer);
    f.input();
    // One frame adds one to the earlier count of 1. An entry left over from the first engine could
    // have delivered it twice and made it 3.
    EXPECT_EQ(observer->inputs, 2);
    engine->registerAudioFrameCallback(nullptr);
}

} // namespace engine_events_test
