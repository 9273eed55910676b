// wexo:sanitize
// The screen-share link in one process: the host end on a loopback port of
// the test's own, the real extension end fed with the moving test scene, and
// a Python socket client playing a hostile local process beside them.
#include "tests/zez/zez_test_util.h"

#include "platform/datadir/data_dir.h"
#include "platform/mainqueue/main_queue.h"
#include "platform/screen/app_group.h"
#include "platform/screen/darwin_notify.h"
#include "platform/screen/screen_source.h"
#include "zez/ios/zez_appex_share.h"
#include "zez/ios/zez_broadcast_handler.h"
#include "zez/ios/zez_elapsed.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zez_screen_link_test {

using wexo::platform::MainQueue;
using wexo::test::waitFor;
using zez::ios::AppExScreenShare;
using zez::ios::BroadcastSampleHandler;
namespace screenlink = zez::ios::screenlink;

namespace {

const char kGroup[] = "group.com.wexo.linktest";
const char kCapture[] = "window_capture_id_1";

TEST(ScreenLinkHead, ParsesWhatTheExtensionWritesAndBoundsTheRest)
{
    using R = screenlink::HeadResult;
    struct Case {
        const char *name;
        std::string head;
        bool video;
        R want;
    } cases[] = {
        {"extension's video head", screenlink::videoHeadText(2551680, 886, 1920, 90, "ab12") + "\r\n", true, R::Ok},
        {"extension's audio head", screenlink::audioHeadText(2048, 48000, "ab12") + "\r\n", false, R::Ok},
        {"numbers as numbers", "{\"size\":6,\"width\":2,\"height\":2,\"orient\":0}\r\n", true, R::Ok},
        {"not JSON", "hello\r\n", true, R::NotJson},
        {"array", "[1,2]\r\n", true, R::NotJson},
        {"nested object", "{\"size\":{\"a\":\"1\"}}\r\n", true, R::NotJson},
        {"trailing bytes", "{\"size\":\"6\"} x\r\n", true, R::NotJson},
        {"no CR LF", "{\"size\":\"6\"}", true, R::NotJson},
        {"head over 8 KiB", "{\"pad\":\"" + std::string(8200, 'a') + "\"}\r\n", true, R::NotJson},
        {"size mismatch", screenlink::videoHeadText(100, 64, 48, 0, "t") + "\r\n", true, R::Invalid},
        {"w x h beyond size", screenlink::videoHeadText(4608, 4096, 4096, 0, "t") + "\r\n", true, R::Invalid},
        {"odd width", screenlink::videoHeadText(885 * 1920 * 3 / 2, 885, 1920, 0, "t") + "\r\n", true, R::Invalid},
        {"side over 4096", screenlink::videoHeadText(4098 * 2 * 3, 4098, 4, 0, "t") + "\r\n", true, R::Invalid},
        {"orientation 45", screenlink::videoHeadText(6, 2, 2, 45, "t") + "\r\n", true, R::Invalid},
        {"video size 0", screenlink::videoHeadText(0, 64, 48, 0, "t") + "\r\n", true, R::Invalid},
        {"huge size", "{\"size\":\"99999999999\",\"width\":\"2\",\"height\":\"2\",\"orient\":\"0\"}\r\n", true,
         R::Oversize},
        {"size of 13 digits", "{\"size\":\"0000000000006\"}\r\n", true, R::Oversize},
        {"negative size", "{\"size\":\"-6\"}\r\n", true, R::Oversize},
        {"no size", "{\"width\":\"2\"}\r\n", true, R::Oversize},
        {"audio size 0", screenlink::audioHeadText(0, 48000, "t") + "\r\n", false, R::Invalid},
        {"audio over 1 s", screenlink::audioHeadText(96002, 48000, "t") + "\r\n", false, R::Oversize},
        {"audio 1 s at 8 kHz", screenlink::audioHeadText(16000, 8000, "t") + "\r\n", false, R::Ok},
        {"audio beyond 1 s at 8 kHz", screenlink::audioHeadText(16002, 8000, "t") + "\r\n", false, R::Invalid},
        {"audio at 96 kHz", screenlink::audioHeadText(2048, 96000, "t") + "\r\n", false, R::Invalid},
        {"audio odd size", screenlink::audioHeadText(2047, 48000, "t") + "\r\n", false, R::Invalid},
        {"audio stereo", "{\"size\":\"8\",\"sampleRate\":\"48000\",\"channels\":\"2\"}\r\n", false, R::Invalid},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.video) {
            screenlink::VideoHead h;
            EXPECT_EQ(screenlink::parseVideoHead(c.head.data(), c.head.size(), h), c.want);
        } else {
            screenlink::AudioHead h;
            EXPECT_EQ(screenlink::parseAudioHead(c.head.data(), c.head.size(), h), c.want);
        }
    }
    screenlink::VideoHead h;
    const std::string t = screenlink::videoHeadText(2551680, 886, 1920, 270, "ab12") + "\r\n";
    ASSERT_EQ(screenlink::parseVideoHead(t.data(), t.size(), h), R::Ok);
    EXPECT_EQ(h.width, 886);
    EXPECT_EQ(h.orient, 270);
    EXPECT_EQ(h.token, "ab12");
    EXPECT_TRUE(screenlink::sameToken("ab12", "ab12"));
    EXPECT_FALSE(screenlink::sameToken("ab12", "ab13"));
    EXPECT_FALSE(screenlink::sameToken("", ""));
}

struct Seen {
    std::mutex mu;
    std::vector<std::pair<int, int>> frames;
    std::vector<int> orients;
    size_t audioBytes = 0;
    int audioRate = 0;
    std::atomic<int> peerAudio{0}; // packets of 960 bytes: the hostile peer's good ones
} g_seen;

void onCapture(void *, const char *id, int, int rotation, int, int *w, int *h, int, int, unsigned char *,
               ZezVideoCaptureEncoder *)
{
    if (strcmp(id, kCapture) != 0)
        return;
    std::lock_guard<std::mutex> l(g_seen.mu);
    g_seen.frames.emplace_back(*w, *h);
    g_seen.orients.push_back(rotation);
}

void onAudio(void *, const char *id, int rate, int, unsigned char *, int len, int *, int, int, int)
{
    if (strcmp(id, "ScreenAudio") != 0)
        return;
    std::lock_guard<std::mutex> l(g_seen.mu);
    g_seen.audioBytes += size_t(len);
    if (len == 960)
        g_seen.peerAudio++;
    g_seen.audioRate = rate;
}

struct Controller : wexo::platform::BroadcastController {
    std::atomic<int> ended{0};
    std::atomic<long> code{0};
    std::string reason;
    void finishBroadcastWithError(const wexo::platform::ScreenError &e) override
    {
        reason = e.description;
        code = e.code;
        ended++;
    }
};

size_t rssKiB()
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoul(line.substr(6));
    return 0;
}

class ScreenLinkTest : public zeztest::ZezTest {
protected:
    void SetUp() override
    {
        ZezTest::SetUp();
        Pdata_SetDir(dir_.path().c_str());
        {
            std::lock_guard<std::mutex> l(g_seen.mu);
            g_seen.frames.clear();
            g_seen.orients.clear();
            g_seen.audioBytes = 0;
            g_seen.peerAudio = 0;
        }
        Zez_VideoCaptureAddCallback(this, onCapture);
        Zez_AudioInputAddCallback(this, onAudio);
        MainQueue::instance().startThread();
        AppExScreenShare::setFirstPort(wexo::test::freeLoopbackPort());
    }
    void TearDown() override
    {
        stopFeeding();
        AppExScreenShare::sharedInstance().stopScreenSharing();
        BroadcastSampleHandler::broadcastFinished();
        waitFor([] { return BroadcastSampleHandler::sharedInstance().stats().state == 2; }, 5000);
        MainQueue::instance().stopThread();
        MainQueue::instance().drain();
        Zez_VideoCaptureRemoveCallback(this);
        Zez_AudioInputRemoveCallback(this);
        Pdata_SetDir(nullptr);
        ZezTest::TearDown();
    }
    // The extension films the test scene at about 60 fps, with app audio, until stopped.
    void startFeeding(int width, int height, int orientation = 0)
    {
        feeding_ = true;
        feeder_ = std::thread([this, width, height, orientation] {
            wexo::platform::ScreenSource::Layout layout;
            layout.imageOrientation = orientation;
            wexo::platform::ScreenSource src(width, height, layout);
            wexo::platform::AppAudioSource audio(48000, 2);
            for (uint32_t n = 0; feeding_; n++) {
                wexo::platform::ScreenSampleBuffer b;
                b.pixels = &src.scene(n);
                BroadcastSampleHandler::processSampleBuffer(b, wexo::platform::SampleType::Video);
                BroadcastSampleHandler::processSampleBuffer(audio.tone(800), wexo::platform::SampleType::AppAudio);
                std::this_thread::sleep_for(std::chrono::milliseconds(16));
            }
        });
    }
    void stopFeeding()
    {
        feeding_ = false;
        if (feeder_.joinable())
            feeder_.join();
    }
    size_t framesOf(int w, int h)
    {
        std::lock_guard<std::mutex> l(g_seen.mu);
        size_t n = 0;
        for (auto &f : g_seen.frames)
            n += f.first == w && f.second == h;
        return n;
    }

    wexo::test::TempDir dir_;
    Controller ctl_;
    std::atomic<bool> feeding_{false};
    std::thread feeder_;
};

// Each case on a connection of its own, each ending in "closed" when the
// host closed the connection. A dropped packet is followed by a good one and
// a head that is not JSON: the good one arrives only when the host kept its
// place in the stream, and the last closes the connection.
const char *kHostile = R"PY(
import socket, sys, json
vport, aport, token = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]

def head(**kw):
    return json.dumps({k: str(v) for k, v in kw.items()}, indent=2).encode() + b"\r\n"

def frame(w, h, tok=token):
    return head(size=w * h * 3 // 2, width=w, height=h, orient=0, token=tok) + bytes(w * h * 3 // 2)

def sound(n, tok=token):
    return head(size=n, sampleRate=48000, channels=1, token=tok) + bytes(n)

def run(port, data):
    s = socket.create_connection(("127.0.0.1", port))
    s.settimeout(10)
    try:
        s.sendall(data)
        return "closed" if s.recv(1) == b"" else "data"
    except (ConnectionResetError, BrokenPipeError):
        return "closed"
    except socket.timeout:
        return "open"
    finally:
        s.close()

end = b"not json\r\n"
cases = [
    ("no token", vport, frame(64, 48, tok="")),
    ("wrong token", vport, frame(64, 48, tok="0" * len(token))),
    ("not JSON", vport, b"hello there\r\n" + bytes(100)),
    ("64 KiB without CR LF", vport, b"{" + b"a" * 65536),
    ("huge size", vport, head(size=99999999999, width=2, height=2, orient=0, token=token)),
    ("size mismatch", vport, head(size=100, width=64, height=48, orient=0, token=token) + bytes(100) +
     frame(64, 48) + end),
    ("w x h beyond size", vport, head(size=4608, width=4096, height=4096, orient=0, token=token) + bytes(4608) +
     frame(64, 48) + end),
    ("audio wrong token", aport, sound(960, tok="x")),
    ("audio size 0", aport, head(size=0, sampleRate=48000, channels=1, token=token) + sound(960) + end),
    ("audio at 96 kHz", aport, head(size=960, sampleRate=96000, channels=1, token=token) + bytes(960) +
     sound(960) + end),
    ("audio huge size", aport, head(size=10**9, sampleRate=48000, channels=1, token=token)),
]
for name, port, data in cases:
    print(name + ": " + run(port, data))
)PY";

TEST_F(ScreenLinkTest, HostilePeersAreClosedOrDroppedWhileTheExtensionKeepsSending)
{
    auto &host = AppExScreenShare::sharedInstance();
    ASSERT_EQ(host.startScreenSharing(kCapture, 30, kGroup, nullptr, true), 0);
    BroadcastSampleHandler::broadcastStartedWithAppGroupId(kGroup, &ctl_);
    startFeeding(320, 240);
    ASSERT_TRUE(waitFor([&] { return framesOf(320, 240) >= 3; }));
    const size_t rssBefore = rssKiB();

    auto token = wexo::platform::AppGroupDefaults(kGroup).stringForKey("ScreenToken");
    ASSERT_TRUE(token && token->size() == 32);
    auto r = zeztest::python(std::string("import sys\nsys.argv = ['x', '") + std::to_string(host.videoPort()) +
                             "', '" + std::to_string(host.audioPort()) + "', '" + *token + "']\n" + kHostile);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, "no token: closed\n"
                     "wrong token: closed\n"
                     "not JSON: closed\n"
                     "64 KiB without CR LF: closed\n"
                     "huge size: closed\n"
                     "size mismatch: closed\n"
                     "w x h beyond size: closed\n"
                     "audio wrong token: closed\n"
                     "audio size 0: closed\n"
                     "audio at 96 kHz: closed\n"
                     "audio huge size: closed\n");
    // The good packet behind each dropped one arrived, and nothing else of the peer's.
    EXPECT_EQ(framesOf(64, 48), 2u);
    EXPECT_EQ(g_seen.peerAudio.load(), 2);
    EXPECT_EQ(logsWith("currentPacketHead is null!").size(), 3u);
    EXPECT_EQ(logsWith("currentAudioPacketHead is null!").size(), 2u);
    // One quality event per video head refused for its form or numbers (audio ones are only logged).
    const std::string kelvra = Zez_GetKelvraData(2, 2, 0);
    size_t events = 0;
    for (size_t at = 0; (at = kelvra.find("\"event_code\":\"E206\",\"extend_info\":3", at)) != std::string::npos; at++)
        events++;
    EXPECT_EQ(events, 6u) << kelvra;
    EXPECT_EQ(logsWith("invalid packet Length!").size(), 6u);
    EXPECT_EQ(logsWith("without the link's token").size(), 3u);
    for (auto &line : logsWith("ExScreenShare"))
        EXPECT_EQ(line.find(*token), std::string::npos) << line;

    // The extension was served throughout, and still is.
    const size_t before = framesOf(320, 240);
    EXPECT_TRUE(waitFor([&] { return framesOf(320, 240) >= before + 3; }));
    EXPECT_EQ(ctl_.ended.load(), 0);
    EXPECT_LT(rssKiB(), rssBefore + 32 * 1024);
    std::lock_guard<std::mutex> l(g_seen.mu);
    EXPECT_EQ(g_seen.audioRate, 48000);
    EXPECT_GT(g_seen.audioBytes, 0u);
}

TEST_F(ScreenLinkTest, SecondStartWhileFramesArriveIsRefusedAndStopEndsTheBroadcast)
{
    auto &host = AppExScreenShare::sharedInstance();
    ASSERT_EQ(host.startScreenSharing(kCapture, 30, kGroup, nullptr, false), 0);
    // Started but nothing received yet: a new start sets the listeners up again.
    ASSERT_EQ(host.startScreenSharing(kCapture, 30, kGroup, "com.wexo.app.broadcast", false), 0);
    EXPECT_EQ(logsWith("ExScreenShare: show RPSystemBroadcastPickerView").size(), 1u);
    EXPECT_EQ(wexo::platform::AppGroupDefaults(kGroup).integerForKey("AudioPort"), 0);
    BroadcastSampleHandler::broadcastStartedWithAppGroupId(kGroup, &ctl_);
    startFeeding(886, 1920, 6);
    ASSERT_TRUE(waitFor([&] { return framesOf(880, 1920) >= 2; }));
    {
        std::lock_guard<std::mutex> l(g_seen.mu);
        EXPECT_EQ(g_seen.orients[0], 270);
    }
    EXPECT_EQ(BroadcastSampleHandler::sharedInstance().stats().framesSkipped, 10);
    EXPECT_EQ(host.startScreenSharing(kCapture, 30, kGroup, nullptr, false), -12001);
    EXPECT_EQ(logsWith("ExScreenShare: already started").size(), 1u);

    // Stop tells the extension, which ends the broadcast with its error.
    EXPECT_EQ(host.stopScreenSharing(), 0);
    ASSERT_TRUE(waitFor([&] { return ctl_.ended.load() == 1; }));
    EXPECT_EQ(ctl_.code.load(), 878);
    EXPECT_EQ(ctl_.reason, "屏幕共享已结束");
    EXPECT_EQ(BroadcastSampleHandler::sharedInstance().stats().state, 2);
    EXPECT_FALSE(wexo::platform::AppGroupDefaults(kGroup).stringForKey("ScreenToken"));
}

// A listener of the test's own that closes each connection it accepts (when
// told to), counting them.
class Closer {
public:
    Closer()
    {
        port_ = wexo::test::freeLoopbackPort();
        fd_ = wexo::test::listenLoopbackTcp(port_, 16);
        thread_ = std::thread([this] { run(); });
    }
    ~Closer()
    {
        stop_ = true;
        thread_.join();
        for (int c : held_)
            close(c);
        close(fd_);
    }
    uint16_t port() const { return port_; }
    int accepted() const { return accepted_.load(); }
    std::atomic<bool> closing{true};

private:
    void run()
    {
        while (!stop_) {
            if (closing)
                for (int c : held_)
                    close(c);
            if (closing)
                held_.clear();
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 5) == 1) {
                int c = accept(fd_, nullptr, nullptr);
                if (c >= 0) {
                    accepted_++;
                    held_.push_back(c);
                }
            }
        }
    }
    uint16_t port_;
    int fd_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::vector<int> held_;
    std::thread thread_;
};

TEST_F(ScreenLinkTest, SixthVideoDisconnectEndsTheBroadcastWhileAudioReconnects)
{
    Closer video, audio;
    video.closing = false;
    wexo::platform::AppGroupDefaults d(kGroup);
    d.setInteger("ScreenPort", video.port());
    d.setInteger("AudioPort", audio.port());
    d.setString("ScreenToken", "00");
    BroadcastSampleHandler::broadcastStartedWithAppGroupId(kGroup, &ctl_);
    // Audio is closed over and over and comes back each time, without ending anything.
    ASSERT_TRUE(waitFor([&] { return audio.accepted() >= 10; }));
    EXPECT_EQ(ctl_.ended.load(), 0);
    EXPECT_EQ(BroadcastSampleHandler::sharedInstance().stats().state, 1);
    video.closing = true;
    ASSERT_TRUE(waitFor([&] { return ctl_.ended.load() == 1; }));
    EXPECT_EQ(ctl_.code.load(), 878);
    EXPECT_EQ(video.accepted(), 6);
    auto s = BroadcastSampleHandler::sharedInstance().stats();
    EXPECT_EQ(s.state, 2);
    EXPECT_EQ(s.setupNumber, 6);
    // Closed: nothing reconnects any more.
    const int a = audio.accepted();
    MainQueue::instance().post([] {});
    EXPECT_TRUE(waitFor([&] { return MainQueue::instance().pending() == 0; }));
    EXPECT_LE(audio.accepted(), a + 1);
    EXPECT_EQ(video.accepted(), 6);
}

TEST_F(ScreenLinkTest, FrameRateSettingSetsTheExtensionsInterval)
{
    struct Case {
        int setting, intervalMs;
    } cases[] = {{0, 100}, {60, 33}, {15, 66}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting);
        wexo::platform::AppGroupDefaults(kGroup).setInteger("ScreenFramerate", c.setting);
        BroadcastSampleHandler::broadcastStartedWithAppGroupId(kGroup, &ctl_);
        EXPECT_EQ(BroadcastSampleHandler::sharedInstance().stats().durationVideoMS, c.intervalMs);
        BroadcastSampleHandler::broadcastFinished();
        ASSERT_TRUE(waitFor([] { return BroadcastSampleHandler::sharedInstance().stats().state == 2; }));
    }
}

} // namespace

}  // namespace zez_screen_link_test
