// Screen capture through the media device: the in-app window capture, the
// broadcast start's system checks and its stop report; the screen-sharing
// manager's signals within one process (callbacks once each, nothing after
// destroy, the close request on termination), a disable racing the
// extension's close signal; and the two processes of a real share, the host
// here and build/tools/wexo-broadcast-ext as the app's extension going
// through WexoBroadcastSampleHandler.
#include "platform/datadir/data_dir.h"
#include "platform/screen/app_group.h"
#include "platform/screen/darwin_notify.h"
#include "tests/public_api/media_device_fixture.h"
#include "tests/support/test_support.h"
#include "zez/ios/zez_api.h"
#include "zez/ios/zez_appex_share.h"
#include "zez/ios/zez_facade.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char **environ;

namespace media_device_test {

using wexo::platform::MainQueue;

const char *const kGroup = "group.wexo.sharing-test";
const char *const kExtension = "com.wexo.app.broadcast";

// A callback object as the channel would be, or one that answers nothing.
class Listener : public WexoScreenSharingCallback {
public:
    explicit Listener(uint32_t bits) : WexoScreenSharingCallback(bits) {}
    void onBroadcastBegin() override { begins++; }
    void onBroadcastClosed() override { closes++; }
    std::atomic<int> begins{0}, closes{0};
};

class ScreenSharing : public DeviceFixture {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Pdata_SetDir(dataDir.path().c_str()), 0);
        saved = zez::ios::Zez::factories();
        DeviceFixture::SetUp();
    }
    void TearDown() override
    {
        DeviceFixture::TearDown();
        zez::ios::Zez::setFactories(saved);
        Pdata_SetDir(nullptr);
    }
    // The framework's host side replaced by a recorder answering `result`.
    void recordShares(int startResult = 0, int stopResult = 0)
    {
        auto f = saved;
        f.screenShareStart = [this, startResult](const char *id, int fps, const char *group, const char *ext, bool) {
            std::lock_guard<std::mutex> l(callsMu);
            calls.push_back(std::string(id) + " " + std::to_string(fps) + " " + group + " " + ext);
            return startResult;
        };
        f.screenShareStop = [this, stopResult] {
            std::lock_guard<std::mutex> l(callsMu);
            calls.push_back("stop");
            return stopResult;
        };
        zez::ios::Zez::setFactories(f);
    }
    std::vector<std::string> takeCalls()
    {
        std::lock_guard<std::mutex> l(callsMu);
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
    std::shared_ptr<wexo::platform::DarwinNotifyCenter> center()
    {
        return wexo::platform::DarwinNotifyCenter::forDir(wexo::platform::AppGroupDefaults(kGroup).dir());
    }
    // Posts a signal and runs the main queue until an observer of our own has
    // seen it: every observer of that centre has been given it by then.
    void signal(const std::string &name)
    {
        auto c = center();
        std::atomic<bool> seen{false};
        const uint64_t id = c->addObserver(name, [&](const std::string &) { seen = true; });
        ASSERT_NE(id, 0u);
        ASSERT_TRUE(c->post(name));
        EXPECT_TRUE(wexo::test::waitFor([&] {
            MainQueue::instance().drain();
            return seen.load();
        }));
        c->removeObserver(id);
    }

    wexo::test::TempDir dataDir;
    zez::ios::ZezFactories saved;
    std::mutex callsMu;
    std::vector<std::string> calls;
};

TEST_F(ScreenSharing, InAppWindowCapture)
{
    const auto windows = device->windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].windowId, ZezEngine::shared().getScreenCaptureWindowId());
    EXPECT_TRUE(windows[0].windowName && !windows[0].windowName->empty());
    const std::string id = *windows[0].windowId;

    device->setScreenCaptureProperty(640, 360, 15);
    EXPECT_EQ(logged("setScreenCaptureProperty width:640 height:360 framerate:15"), 1u);
    ASSERT_TRUE(device->enableScreenCapture(true));
    EXPECT_EQ(device->currentScreenshareWindowId(), id);
    EXPECT_EQ(lines("0=Zez_VideoCaptureStart(" + id + ",640,360,15)").size(), 1u);
    // A second start stops the first.
    clearLines();
    ASSERT_TRUE(device->enableScreenCapture(true));
    const size_t stop = lineAt("=Zez_VideoCaptureStop(" + id + ")"), start = lineAt("0=Zez_VideoCaptureStart(" + id);
    EXPECT_LT(stop, start);
    EXPECT_LT(start, lines("").size());
    clearLines();
    EXPECT_TRUE(device->enableScreenCapture(false));
    EXPECT_EQ(device->currentScreenshareWindowId(), std::nullopt);
    EXPECT_EQ(lines("=Zez_VideoCaptureStop(" + id + ")").size(), 1u);
    EXPECT_TRUE(device->enableScreenCapture(false));
    EXPECT_EQ(lines("=Zez_VideoCaptureStop(").size(), 1u);

    // No shareable window.
    auto f = saved;
    f.screenCaptureNew = nullptr;
    zez::ios::Zez::setFactories(f);
    WexoMediaDevice::destroy();
    zez::ios::Zez::resetForTest();
    makeDevice();
    EXPECT_TRUE(device->windows().empty());
    EXPECT_FALSE(device->enableScreenCapture(true));
    EXPECT_EQ(log->count("WexoLogError-(null):WexoMediaDevice screen window not found"), 1u);
    WexoMediaDevice::destroy();
    zez::ios::Zez::setFactories(saved);
    zez::ios::Zez::resetForTest();
}

TEST_F(ScreenSharing, BroadcastSystemChecksAndStopReport)
{
    recordShares();
    const std::string share = std::string(WexoMediaDevice::kScreenCaptureVideoFileId) + " 10 " + kGroup + " " + kExtension;
    struct {
        const char *os;
        const char *refusal; // null: allowed
    } cases[] = {
        {"11.4", "enableScreenCapture off app not surport < iOS 12.0"},
        {"13.0", "enableScreenCapture off app not surport iOS 13.0"},
        {"13", "enableScreenCapture off app not surport iOS 13.0"},
        {"13.0.1", "enableScreenCapture off app not surport iOS 13.0"},
        {"13.1", nullptr},
        {"12.0", nullptr},
        {"16.4", nullptr},
    };
    for (auto &c : cases) {
        Papp_SetOsVersion(c.os);
        log->clear();
        const bool ok = device->enableScreenCapture(true, std::string(kGroup), std::string(kExtension));
        EXPECT_EQ(ok, c.refusal == nullptr) << c.os;
        EXPECT_EQ(logged(std::string("enableScreenCapture systemVersion=") + c.os), 1u);
        if (c.refusal) {
            EXPECT_EQ(log->count(std::string("WexoLogError-(null):WexoMediaDevice ") + c.refusal), 1u) << c.os;
            EXPECT_TRUE(takeCalls().empty()) << c.os;
            EXPECT_EQ(device->currentScreenCaptureId(), std::nullopt);
            continue;
        }
        EXPECT_EQ(takeCalls(), std::vector<std::string>{share}) << c.os;
        EXPECT_EQ(logged(std::string("enableScreenCapture enable=1.appGroupId=") + kGroup + ".preferredExtension=" +
                         kExtension),
                  1u);
        EXPECT_EQ(device->currentScreenCaptureId(), device->screenCaptureVideoFileId());
        // The stop is announced once, only while the id is set.
        const int stops = engine->stops.load();
        EXPECT_TRUE(device->enableScreenCapture(false, std::string(kGroup), std::string(kExtension)));
        EXPECT_EQ(takeCalls(), std::vector<std::string>{"stop"});
        EXPECT_EQ(engine->stops.load(), stops + 1);
        EXPECT_EQ(device->currentScreenCaptureId(), std::nullopt);
        EXPECT_TRUE(device->enableScreenCapture(false, std::string(kGroup), std::string(kExtension)));
        EXPECT_EQ(engine->stops.load(), stops + 1);
        takeCalls();
    }

    // The framework refusing: no id on a start; the stop still clears and reports.
    recordShares(-12001, -1);
    EXPECT_FALSE(device->enableScreenCapture(true, std::string(kGroup), std::string(kExtension)));
    EXPECT_EQ(log->count("WexoLogError-(null):WexoMediaDevice enableScreenCapture true callZezFuc fail"), 1u);
    EXPECT_EQ(device->currentScreenCaptureId(), std::nullopt);
    device->setCurrentScreenCaptureId(device->screenCaptureVideoFileId());
    const int stops = engine->stops.load();
    EXPECT_FALSE(device->enableScreenCapture(false, std::string(kGroup), std::string(kExtension)));
    EXPECT_EQ(log->count("WexoLogError-(null):WexoMediaDevice enableScreenCapture false callZezFuc fail"), 1u);
    EXPECT_EQ(engine->stops.load(), stops + 1);
    // The bridge's own checks.
    recordShares();
    takeCalls();
    EXPECT_FALSE(device->enableScreenCapture(true, std::nullopt, std::string(kExtension)));
    EXPECT_TRUE(takeCalls().empty());
}

TEST_F(ScreenSharing, SignalsReachEachCallbackOnce)
{
    auto m = device->screenSharingManager();
    ASSERT_TRUE(m);
    auto late = std::make_shared<Listener>(3);
    EXPECT_EQ(WexoScreenSharingManager::create(device, late), m);
    EXPECT_EQ(log->count("MorvScreenSharingManagerTAG already created"), 1u);
    m->setAppGroupId(std::string(kGroup));
    EXPECT_EQ(m->appGroupId(), std::string(kGroup));
    EXPECT_FALSE(m->observeGroup("not a group/id"));
    auto channel = std::make_shared<Listener>(WexoScreenSharingCallback::kOnBroadcastBegin |
                                              WexoScreenSharingCallback::kOnBroadcastClosed);
    auto silent = std::make_shared<Listener>(0);
    m->addCallback(channel);
    m->addCallback(channel);
    m->addCallback(silent);
    m->addCallback(nullptr);
    EXPECT_EQ(m->callbacks().size(), 3u); // the engine, the channel, the silent one

    signal(WexoScreenSharingManager::kStartSignal);
    EXPECT_EQ(std::make_tuple(engine->begins.load(), channel->begins.load(), silent->begins.load(), late->begins.load()),
              std::make_tuple(1, 1, 0, 0));
    EXPECT_EQ(device->currentScreenCaptureId(), device->screenCaptureVideoFileId());
    EXPECT_EQ(log->count("MorvScreenSharingManagerTAG sampleHandlerStartScreenSharing callBcak : "
                         "media_device_test::FakeEngine"),
              1u);
    signal(WexoScreenSharingManager::kCloseSignal);
    EXPECT_EQ(std::make_tuple(engine->closes.load(), channel->closes.load(), silent->closes.load()),
              std::make_tuple(1, 1, 0));
    EXPECT_EQ(engine->stops.load(), 1);
    // A close while no capture id is set tells the app nothing.
    signal(WexoScreenSharingManager::kCloseSignal);
    EXPECT_EQ(engine->closes.load(), 2);
    EXPECT_EQ(engine->stops.load(), 1);
    EXPECT_EQ(channel->closes.load(), 2);
    m->removeCallback(channel);
    signal(WexoScreenSharingManager::kCloseSignal);
    EXPECT_EQ(channel->closes.load(), 2);

    // The app's end asks the extension to end the broadcast.
    {
        auto c = center();
        std::atomic<int> asked{0};
        const uint64_t id = c->addObserver(WexoScreenSharingManager::kCloseRequest, [&](const std::string &) { asked++; });
        wexo::platform::appWillTerminate();
        EXPECT_TRUE(wexo::test::waitFor([&] {
            MainQueue::instance().drain();
            return asked.load() == 1;
        }));
        c->removeObserver(id);
    }

    // After destroy nothing is heard; a new manager hears each signal once.
    WexoScreenSharingManager::destroy();
    EXPECT_FALSE(WexoScreenSharingManager::shared());
    EXPECT_TRUE(m->callbacks().empty());
    EXPECT_EQ(m->mediaDevice(), nullptr);
    signal(WexoScreenSharingManager::kStartSignal);
    EXPECT_EQ(engine->begins.load(), 1);
    auto again = WexoScreenSharingManager::create(device, engine);
    ASSERT_NE(again, m);
    again->addCallback(channel);
    again->observeGroup(kGroup);
    again->observeGroup(kGroup); // once per group
    signal(WexoScreenSharingManager::kStartSignal);
    EXPECT_EQ(engine->begins.load(), 2);
    EXPECT_EQ(channel->begins.load(), 2);
}

// The engine's handling of the extension's close and a disable on another
// thread both clear the capture id; exactly one reports the stop (a
// ThreadSanitizer case).
TEST_F(ScreenSharing, DisableRacingTheCloseSignalReportsOneStop)
{
    recordShares();
    auto c = center();
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(device->enableScreenCapture(true, std::string(kGroup), std::string(kExtension)));
        const int closes = engine->closes.load();
        ASSERT_TRUE(c->post(WexoScreenSharingManager::kCloseSignal));
        std::thread off([&] { device->enableScreenCapture(false, std::string(kGroup), std::string(kExtension)); });
        EXPECT_TRUE(wexo::test::waitFor([&] {
            MainQueue::instance().drain();
            return engine->closes.load() == closes + 1;
        }));
        off.join();
        ASSERT_EQ(engine->stops.load(), i + 1) << i;
        EXPECT_EQ(device->currentScreenCaptureId(), std::nullopt);
    }
}

// ---- two processes ----

// The extension as a process of its own; its console goes to a file.
class Extension {
public:
    Extension(const std::vector<std::string> &args, const std::string &errFile) : err_(errFile)
    {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Extension()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    // Its exit code once it ended within ms (the main queue runs meanwhile), else -1.
    int exitCode(int ms)
    {
        int status = 0;
        const bool ended = wexo::test::waitFor(
            [&] {
                MainQueue::instance().drain();
                return waitpid(pid_, &status, WNOHANG) == pid_;
            },
            ms);
        if (!ended)
            return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    size_t lines(const std::string &text) const
    {
        const std::string all = wexo::test::readFile(err_);
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            n++;
        return n;
    }
    std::string console() const { return wexo::test::readFile(err_); }

private:
    pid_t pid_ = -1;
    std::string err_;
};

class ScreenShareProcesses : public ScreenSharing {
protected:
    void SetUp() override
    {
        ScreenSharing::SetUp();
        zez::ios::AppExScreenShare::setFirstPort(wexo::test::freeLoopbackPort());
        Zez_VideoCaptureAddCallback(this, [](void *user, const char *id, int, int, int, int *w, int *h, int, int,
                                             unsigned char *, ZezVideoCaptureEncoder *) {
            auto *self = static_cast<ScreenShareProcesses *>(user);
            if (std::string(id) != WexoMediaDevice::kScreenCaptureVideoFileId)
                return;
            self->frames++;
            self->width = *w;
            self->height = *h;
        });
        channel = std::make_shared<Listener>(3);
        device->screenSharingManager()->addCallback(channel);
        device->setScreenCaptureProperty(1280, 720, 30);
        // App audio and microphone buffers the extension offers beside its frames.
        std::string wav = "RIFF";
        auto le = [&](uint32_t v, int n) {
            for (int i = 0; i < n; ++i)
                wav.push_back(static_cast<char>(v >> (8 * i)));
        };
        const uint32_t samples = 48000;
        le(36 + samples * 4, 4);
        wav += "WAVEfmt ";
        le(16, 4), le(1, 2), le(2, 2), le(48000, 4), le(48000 * 4, 4), le(4, 2), le(16, 2);
        wav += "data";
        le(samples * 4, 4);
        wav.append(samples * 4, '\x11');
        ASSERT_TRUE(wexo::test::writeFile(dataDir.file("app.wav"), wav));
    }
    void TearDown() override
    {
        Zez_VideoCaptureRemoveCallback(this);
        zez::ios::AppExScreenShare::sharedInstance().stopScreenSharing();
        ScreenSharing::TearDown();
    }
    std::vector<std::string> extensionArgs(const std::string &scene)
    {
        return {wexo::test::binaryDir() + "/tools/wexo-broadcast-ext", "--group", kGroup, "--data-dir",
                dataDir.path(), "--scene", scene, "--handler", "sdk", "--audio", dataDir.file("app.wav")};
    }
    bool pumpUntil(const std::function<bool()> &done, int ms = 20000)
    {
        return wexo::test::waitFor(
            [&] {
                MainQueue::instance().drain();
                return done();
            },
            ms);
    }

    std::shared_ptr<Listener> channel;
    std::atomic<int> frames{0}, width{0}, height{0};
};

TEST_F(ScreenShareProcesses, BroadcastFromStartToFinish)
{
    ASSERT_TRUE(device->enableScreenCapture(true, std::string(kGroup), std::string(kExtension)));
    Extension ext(extensionArgs("64x48x40"), dataDir.file("ext.err"));
    ASSERT_TRUE(ext.started());
    ASSERT_TRUE(pumpUntil([&] { return engine->closes.load() == 1; })) << ext.console();
    EXPECT_EQ(ext.exitCode(10000), 0) << ext.console();
    // The start reached each callback once; the finish closed it once.
    EXPECT_EQ(std::make_tuple(engine->begins.load(), channel->begins.load(), channel->closes.load()),
              std::make_tuple(1, 1, 1));
    EXPECT_EQ(engine->stops.load(), 1);
    EXPECT_EQ(device->currentScreenCaptureId(), std::nullopt);
    EXPECT_GE(frames.load(), 1);
    EXPECT_EQ(std::make_pair(width.load(), height.load()), std::make_pair(64, 48));
    // Every video buffer went to the framework; app audio and microphone buffers did not.
    EXPECT_EQ(ext.lines("MorvBroadcastSampleHandler processSampleBuffer result : 0"), 40u) << ext.console();
    EXPECT_EQ(ext.lines("broadcastStartedWithAppGroupId"), 1u);
    EXPECT_EQ(ext.lines("MorvBroadcastSampleHandler 直播结束"), 1u);
    // The app's own stop afterwards reports nothing more.
    EXPECT_TRUE(device->enableScreenCapture(false, std::string(kGroup), std::string(kExtension)));
    EXPECT_EQ(engine->stops.load(), 1);
}

TEST_F(ScreenShareProcesses, HostTerminationEndsTheBroadcast)
{
    ASSERT_TRUE(device->enableScreenCapture(true, std::string(kGroup), std::string(kExtension)));
    Extension ext(extensionArgs("64x48x100000"), dataDir.file("ext.err"));
    ASSERT_TRUE(ext.started());
    ASSERT_TRUE(pumpUntil([&] { return engine->begins.load() == 1 && frames.load() >= 2; })) << ext.console();
    wexo::platform::appWillTerminate();
    // The extension ends its broadcast (exit 3: the link ended it) and says so.
    EXPECT_EQ(ext.exitCode(20000), 3) << ext.console();
    EXPECT_EQ(ext.lines("BroadcastSampleHandler app request to close screen sharing"), 1u) << ext.console();
    EXPECT_TRUE(pumpUntil([&] { return engine->closes.load() == 1; }));
    EXPECT_EQ(channel->closes.load(), 1);
}

} // namespace media_device_test
