// wexo:sanitize
// The capturer: waiting frames in order and their bounds, the capture thread, the format
// Start and FrameCallbackChanged choose, image processing with and without a
// processing module, the effect filter, brightness reports, teardown of the
// module, the camera behind the framework table (with its size reports) and
// application-fed input.
#include <gtest/gtest.h>

#include <pthread.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "modules/utility/interface/process_thread.h"
#include "platform/clock/mono_clock.h"
#include "tests/support/test_support.h"
#include "tests/support/video_fakes.h"
#include "video_engine/include/vie_image_process.h"
#include "video_engine/vie_capturer.h"

namespace vie_capturer_test {

using namespace ruvedor;
using wexo::test::FakeZezVideo;
using wexo::test::SyntheticI420;
using wexo::test::waitFor;

// A capture module that records what the capturer asks of it; the test hands
// its frames to the capturer as the module's thread would.
class FakeModule : public VideoCaptureModule {
public:
    // Guards the recorded calls and formats, which the test may read while another thread is using
    // the module.
    std::mutex m;
    // Merely counted: reaching 0 deletes nothing, because the module is a member of the fixture.
    // The capturer is expected to hold one reference from its creation to its end.
    int refs = 0;
    bool started = false;
    bool data_registered = false;
    bool feedback_registered = false;
    std::vector<std::string> calls;
    std::vector<VideoCaptureCapability> starts, requests;
    VideoCaptureCapability settings;
    // Set when the capturer registers itself. Push calls through it without a check, so a capturer
    // must exist before frames are pushed.
    VideoCaptureDataCallback* data = nullptr;

    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    int32_t ChangeUniqueId(int32_t) override { return 0; }
    int32_t TimeUntilNextProcess() override { return 1000; }
    int32_t Process() override { return 0; }
    int32_t RegisterCaptureDataCallback(VideoCaptureDataCallback& cb) override
    {
        data = &cb;
        data_registered = true;
        return 0;
    }
    int32_t DeRegisterCaptureDataCallback() override
    {
        // Calls are noted just for rotation, stop and this one. The destruction test compares the
        // complete list, so noting another call here would change what it has to expect.
        Note("deregister data");
        data_registered = false;
        return 0;
    }
    int32_t RegisterCaptureCallback(VideoCaptureFeedBack&) override
    {
        feedback_registered = true;
        return 0;
    }
    int32_t DeRegisterCaptureCallback() override
    {
        feedback_registered = false;
        return 0;
    }
    // Records the format and also makes it the current one, so that CaptureSettings answers with
    // exactly what the capturer asked for.
    int32_t StartCapture(const VideoCaptureCapability& c) override
    {
        std::lock_guard<std::mutex> l(m);
        starts.push_back(c);
        settings = c;
        started = true;
        return 0;
    }
    int32_t StopCapture() override
    {
        Note("stop");
        started = false;
        return 0;
    }
    int32_t RestartCapture() override { return 0; }
    int32_t StartSendImage(const VideoFrame&, int32_t) override { return 0; }
    int32_t StopSendImage() override { return 0; }
    const char* CurrentDeviceName() const override { return "fake"; }
    bool CaptureStarted() override { return started; }
    int32_t CaptureSettings(VideoCaptureCapability& s) override
    {
        std::lock_guard<std::mutex> l(m);
        s = settings;
        return 0;
    }
    int32_t SetCaptureDelay(int32_t) override { return 0; }
    // The destruction test expects this -1 to come back from the capturer's own SetCameraFps.
    int32_t SetCameraFps(int32_t) override { return -1; }
    int32_t SetClipping(float&, float&, float&, bool) override { return 0; }
    // Logs the request without touching settings, which keeps the format changes asked for while
    // running apart from those of StartCapture.
    int32_t SetRequestedCapability(const VideoCaptureCapability& c) override
    {
        std::lock_guard<std::mutex> l(m);
        requests.push_back(c);
        return 0;
    }
    int32_t CaptureDelay() override { return 0; }
    int32_t SetCaptureRotation(VideoCaptureRotation r) override
    {
        Note("rotation " + std::to_string(r));
        return 0;
    }
    // With no encoder in the camera, everything this module delivers has to go the raw way.
    VideoCaptureEncodeInterface* GetEncodeInterface(const VideoCodec&) override { return nullptr; }
    int32_t EnableFrameRateCallback(bool) override { return 0; }
    int32_t EnableNoPictureAlarm(bool) override { return 0; }
    int32_t CaptureAdaptiveAspectSet(bool) override { return 0; }

    // One raw frame of w x h whose bytes all carry `value`.
    void Push(uint32_t time_stamp, uint8_t value, uint32_t w = 16, uint32_t h = 16, uint32_t flags = 0)
    {
        VideoFrame f;
        f.frameFlags = flags;
        // An I420 picture: full-size luma and two quarter-size chroma planes, 16 * 16 * 3 / 2 =
        // 384 bytes at the default size.
        f.VerifyAndAllocate(w * h * 3 / 2);
        std::fill(f.buffer, f.buffer + w * h * 3 / 2, value);
        f.length = w * h * 3 / 2;
        f.width = w;
        f.height = h;
        f.timeStamp = time_stamp;
        // The frame is a local that dies when Push returns, whereas the callbacks get theirs later
        // on the capture thread. The capturer must have taken over the picture before this call
        // ends.
        data->OnIncomingCapturedFrame(1, f, nullptr);
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> l(m);
        return calls;
    }

private:
    void Note(const std::string& c)
    {
        // Takes m itself, so it must not be called by a method that already holds the lock;
        // std::mutex is not recursive.
        std::lock_guard<std::mutex> l(m);
        calls.push_back(c);
    }
};

// Records delivered frames; with a gate, the first delivery waits until opened.
class RecordingCallback : public ViEFrameCallback {
public:
    // A width of 0 stands for a callback without a preferred format. Rate and aspect are passed on
    // as given.
    explicit RecordingCallback(int width = 0, int height = 0, int rate = 0, float aspect = 0, bool gate = false)
        : width_(width), height_(height), rate_(rate), aspect_(aspect), gate_closed_(gate)
    {
    }
    int DeliverFrame(int, VideoFrame& f, int, const uint32_t*) override
    {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        std::unique_lock<std::mutex> l(m_);
        // The frame is recorded before the gate is tested. That is why a test that has seen
        // WaitFrames(1) succeed knows that the capture thread is held inside this very delivery.
        frames_.push_back(wexo::test::SeenFrame::Of(f));
        thread_ = name;
        cv_.notify_all();
        // Waiting releases m_, so the test can go on reading the frames, opening the gate or
        // adding credits while the delivery is held.
        cv_.wait(l, [&] { return !gate_closed_ || credits_ > 0; });
        if (gate_closed_)
            --credits_;
        return 0;
    }
    void DelayChanged(int, int) override {}
    // Without a preference the answer is -1 and the outputs are left as they are.
    int GetPreferedFrameSettings(int& w, int& h, int& rate, float& aspect) override
    {
        if (!width_)
            return -1;
        w = width_;
        h = height_;
        rate = rate_;
        aspect = aspect_;
        return 0;
    }
    void InformRotateAngle(int, int, int, bool, uint32_t) override {}
    void ProviderDestroyed(int) override { destroyed_ = true; }

    bool WaitFrames(size_t n) { return wexo::test::WaitUntil(m_, cv_, [&] { return frames_.size() >= n; }); }
    // Waits for a frame by its stamp rather than by a count, for use when it is the last one
    // pushed; a later delivery would hide it.
    bool WaitLast(uint32_t stamp)
    {
        return wexo::test::WaitUntil(m_, cv_, [&] { return !frames_.empty() && frames_.back().timeStamp == stamp; });
    }
    // One condition variable serves the held delivery as well as the test's own waits, hence
    // notify_all and not notify_one.
    void Open()
    {
        std::lock_guard<std::mutex> l(m_);
        gate_closed_ = false;
        cv_.notify_all();
    }
    // With the gate closed, lets the waiting delivery (or the next) through.
    void ReleaseOne()
    {
        std::lock_guard<std::mutex> l(m_);
        // Credits add up, so one given before the delivery arrives is not lost: that delivery then
        // passes without stopping.
        ++credits_;
        cv_.notify_all();
    }
    // The next delivery waits until opened again.
    void Close()
    {
        // Nobody is notified, since closing the gate can't satisfy anyone's wait.
        std::lock_guard<std::mutex> l(m_);
        gate_closed_ = true;
    }
    // Returns a copy made under the lock, so later deliveries can't change what a test is
    // comparing.
    std::vector<wexo::test::SeenFrame> Frames()
    {
        std::lock_guard<std::mutex> l(m_);
        return frames_;
    }
    std::string Thread()
    {
        std::lock_guard<std::mutex> l(m_);
        return thread_;
    }
    bool destroyed_ = false;

private:
    const int width_, height_, rate_;
    const float aspect_;
    std::mutex m_;
    std::condition_variable cv_;
    bool gate_closed_;
    int credits_ = 0;
    std::vector<wexo::test::SeenFrame> frames_;
    std::string thread_;
};

// Keeps brightness and size reports in their order of arrival. Both lists are filled under m
// because the reports need not come on the test's thread.
class CaptureObserver : public ViECaptureObserver {
public:
    std::mutex m;
    std::vector<int> brightness;
    void BrightnessAlarm(int, Brightness b) override
    {
        std::lock_guard<std::mutex> l(m);
        brightness.push_back(b);
    }
    void CapturedFrameRate(int, unsigned char) override {}
    void NoPictureAlarm(int, CaptureAlarm) override {}
    void InformActualCaptureSize(int id, int w, int h) override
    {
        std::lock_guard<std::mutex> l(m);
        sizes.push_back(std::to_string(id) + ":" + std::to_string(w) + "x" + std::to_string(h));
    }
    std::vector<std::string> sizes;
    size_t Count()
    {
        std::lock_guard<std::mutex> l(m);
        return brightness.size();
    }
};

// The order of the members is the order of their dependence: the capturer is destroyed first,
// while the module and the thread it was given still exist.
struct Fixture {
    std::unique_ptr<ProcessThread, void (*)(ProcessThread*)> thread{ProcessThread::CreateProcessThread(),
                                                                     ProcessThread::DestroyProcessThread};
    FakeModule module;
    std::unique_ptr<ViECapturer> capturer{ViECapturer::CreateViECapture(4097, 7, module, *thread)};
};

std::vector<uint32_t> StampsOf(const std::vector<wexo::test::SeenFrame>& frames)
{
    std::vector<uint32_t> stamps;
    for (const auto& frame : frames)
        stamps.push_back(frame.timeStamp);
    return stamps;
}

// With the first frame held in delivery, the queue can be filled to an exact length. It covers the
// limit of eight, the order of delivery and what becomes of a dropped frame's flag.
TEST(ViECapturer, AHeldCaptureThreadCatchesUpOnTheWaitingFramesInOrder)
{
    wexo::test::FakeMonoClock time;   // however slow this thread, no frame waits long
    Fixture f;
    ASSERT_TRUE(f.capturer);
    EXPECT_EQ(f.module.refs, 1);
    RecordingCallback cb(0, 0, 0, 0, /*gate=*/true);
    ASSERT_EQ(f.capturer->RegisterFrameCallback(1, &cb), 0);
    f.module.Push(1, 10);
    ASSERT_TRUE(cb.WaitFrames(1));   // the capture thread is held in delivery
    // Nine frames for the eight places: the oldest waiting goes.
    f.module.Push(2, 20, 16, 16, 1); // marked: the first of a new clipping
    // Frames 2 to 10 make nine, so the push of frame 10 drives out frame 2. Each picture's bytes
    // are ten times its stamp, which ties the content to the frame below.
    for (uint32_t t = 3; t <= 10; ++t)
        f.module.Push(t, static_cast<uint8_t>(10 * t));
    cb.Open();
    ASSERT_TRUE(cb.WaitFrames(9));
    // Pushed after the backlog has been delivered, to show that the queue goes on normally once it
    // has run empty.
    f.module.Push(11, 110);
    ASSERT_TRUE(cb.WaitFrames(10));
    const auto frames = cb.Frames();
    EXPECT_EQ(StampsOf(frames), (std::vector<uint32_t>{1, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(frames[1].bytes, std::vector<uint8_t>(16 * 16 * 3 / 2, 30));
    // Index 8 is frame 10, as frame 2 is missing: 10 * 10 = 100.
    EXPECT_EQ(frames[8].bytes, std::vector<uint8_t>(16 * 16 * 3 / 2, 100));
    // The dropped frame's mark goes on with the next one.
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i].frameFlags & 1u, i == 1 ? 1u : 0u) << i;
    // Thread names are cut to 15 characters.
    EXPECT_EQ(cb.Thread(), "ViECaptureThrea");
    // The angle starts at -1 so that the 0 checked below must have been written by GetLastFrame.
    VideoFrame last;
    int angle = -1;
    ASSERT_EQ(f.capturer->GetLastFrame(last, angle), 0);
    EXPECT_EQ(last.timeStamp, 11u);
    EXPECT_EQ(angle, 0);
    // cb was declared after the fixture and so dies before it. Without this the capturer would
    // still hold a pointer to a destroyed callback when it is torn down.
    EXPECT_EQ(f.capturer->DeregisterFrameCallback(&cb), 0);
}

// Steps the fake clock to both sides of the limit: a wait of exactly 300 ms is still allowed, 301
// ms is not.
TEST(ViECapturer, FramesWaitingOver300MsGoButTheNewest)
{
    wexo::test::FakeMonoClock time;
    auto& clock = time.clock;
    {
        Fixture f;
        RecordingCallback cb(0, 0, 0, 0, /*gate=*/true);
        ASSERT_EQ(f.capturer->RegisterFrameCallback(1, &cb), 0);
        f.module.Push(1, 10);
        ASSERT_TRUE(cb.WaitFrames(1));
        // Held in this delivery for a second: what waits now is a standing
        // backlog, no longer a stall being caught up on.
        clock.advanceMs(1000);
        // Carries the mark because this is a frame that will be dropped; the mark has to turn up
        // on the first frame that survives.
        f.module.Push(2, 20, 16, 16, 1);
        f.module.Push(3, 30);
        clock.advanceMs(300);   // 2 and 3 have waited 300 ms: kept
        f.module.Push(4, 40);
        clock.advanceMs(1);     // now 301: they go, 2's mark with 4
        // Frames 2 and 3 have now waited 301 ms and go. Frame 4 has waited 1 ms and stays, so
        // after frame 1 come 4 and 5: three deliveries in all.
        f.module.Push(5, 50);
        cb.Open();
        ASSERT_TRUE(cb.WaitFrames(3));
        // Closing here can't catch frame 5. DeliverFrame keeps m_ from recording a frame until it
        // has passed the open gate, so once the test sees the frame, the gate is behind it.
        cb.Close();
        f.module.Push(6, 60);
        ASSERT_TRUE(cb.WaitFrames(4));
        // Frame 6 is held in delivery, which leaves frame 7 alone in the queue: the oldest and the
        // newest at once.
        f.module.Push(7, 70);
        clock.advanceMs(1000);  // the newest stays however long it waited
        cb.Open();
        ASSERT_TRUE(cb.WaitFrames(5));
        const auto frames = cb.Frames();
        EXPECT_EQ(StampsOf(frames), (std::vector<uint32_t>{1, 4, 5, 6, 7}));
        EXPECT_EQ(frames[1].frameFlags & 1u, 1u);
        EXPECT_EQ(f.capturer->DeregisterFrameCallback(&cb), 0);
    }
}

// The counterpart of the limit above: waits over 300 ms are tolerated as long as the backlog is
// less than a second old.
TEST(ViECapturer, AStallIsCaughtUpWithoutDroppingFrames)
{
    // The capture thread held 460 ms in an encode on a busy machine while a
    // 15 fps camera goes on: the oldest frames waited up to 400 ms.
    wexo::test::FakeMonoClock time;
    RecordingCallback cb(0, 0, 0, 0, /*gate=*/true);
    Fixture f;
    ASSERT_EQ(f.capturer->RegisterFrameCallback(1, &cb), 0);
    f.module.Push(1, 10);
    ASSERT_TRUE(cb.WaitFrames(1));
    // Seven frames at 66 ms apart take 462 ms. Frame 2 has then waited 396 ms, well over the
    // limit, and all seven still fit in the eight places.
    for (uint32_t t = 2; t <= 8; ++t) {
        time.clock.advanceMs(66);
        f.module.Push(t, static_cast<uint8_t>(10 * t));
    }
    cb.Open();
    // Waits for the last stamp, not for a number of frames, so a lost frame shows up in the
    // comparison below as a gap.
    ASSERT_TRUE(cb.WaitLast(8));
    EXPECT_EQ(StampsOf(cb.Frames()), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(f.capturer->DeregisterFrameCallback(&cb), 0);
}

TEST(ViECapturer, AnEncoderSlowerThanTheCameraWaitsUnder300MsOnceItsBacklogStands)
{
    // A 15 fps camera and an encoder taking two frames in the time of three:
    // the backlog grows a frame every 200 ms. It is kept whole for its first
    // second (a stall would be caught up on by then); after that, frames
    // waiting over 300 ms go.
    wexo::test::FakeMonoClock time;
    auto& clock = time.clock;
    RecordingCallback cb(0, 0, 0, 0, /*gate=*/true);
    Fixture f;
    ASSERT_EQ(f.capturer->RegisterFrameCallback(1, &cb), 0);
    const int64_t start = clock.nowMs();
    // Frame 1 was fed at the start and one more follows every 66 ms, so frame 4, for example, was
    // fed at +198 ms.
    auto fed_at = [&](uint32_t stamp) { return start + 66 * static_cast<int64_t>(stamp - 1); };
    f.module.Push(1, 10);
    ASSERT_TRUE(cb.WaitFrames(1));
    // A frame's stamp and the fake time at which the encoder got it.
    struct Taken {
        uint32_t stamp;
        int64_t at;
    };
    std::vector<Taken> taken{{1, start}};
    // Two releases for every three frames: at each stamp divisible by three the encoder is still
    // busy and takes nothing.
    for (uint32_t t = 2; t <= 60; ++t) {
        clock.advanceMs(66);
        f.module.Push(t, static_cast<uint8_t>(t));
        if (t % 3 == 0)
            continue;
        cb.ReleaseOne();
        // Keeps the fake clock in step with the real capture thread: time does not move on until
        // the released delivery has ended and the next frame has been taken. That also makes the
        // newest recorded frame the one taken just now.
        ASSERT_TRUE(cb.WaitFrames(taken.size() + 1));
        taken.push_back({cb.Frames().back().timeStamp, clock.nowMs()});
    }
    for (size_t i = 1; i < taken.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << taken[i].stamp << " taken at +" << taken[i].at - start);
        // At frame 16, +990 ms, five rounds have passed without a release, so frame 11 is taken
        // after 5 * 66 = 330 ms. It still has to follow frame 10 directly. Between 1000 and 1200
        // ms nothing is checked, as the change of rule falls there.
        if (taken[i].at - start <= 1000) {
            EXPECT_EQ(taken[i].stamp, taken[i - 1].stamp + 1) << "a frame lost in the backlog's first second";
        } else if (taken[i].at - start > 1200) {
            // Waits are multiples of 66 ms, so 4 * 66 = 264 ms passes and 5 * 66 = 330 ms fails.
            EXPECT_LE(taken[i].at - fed_at(taken[i].stamp), 300);
        }
    }
    // The loop ends on frame 60 without a release, so the capture thread still sits in a delivery
    // and has to get out before the callback goes away.
    cb.Open();
    EXPECT_EQ(f.capturer->DeregisterFrameCallback(&cb), 0);
}

// Runs a table of cases in which preferred formats of callbacks, a request and the defaults
// compete, and looks at the one format that reaches the module.
TEST(ViECapturer, StartChoosesTheFormat)
{
    struct Case {
        const char* what;
        // Width, height, frame rate and aspect of each callback connected before Start.
        std::vector<std::tuple<int, int, int, float>> callbacks;
        CaptureCapability requested;
        int width, height, fps;
        RawVideoType raw;
    };
    CaptureCapability none;
    CaptureCapability hd;
    hd.width = 1280;
    hd.height = 720;
    hd.maxFPS = 10;
    hd.rawType = kVideoNV12;
    CaptureCapability hd_fixed = hd;
    hd_fixed.fixed = true;
    // In the third case the result is a mix: 640x480 comes from the first callback and 25 fps from
    // the second. Of the request nothing remains, not even its larger size or NV12. Fixing the
    // same request turns that round.
    const Case cases[] = {
        {"nothing connected, nothing asked", {}, none, 352, 288, 30, kVideoI420},
        {"nothing connected: the request", {}, hd, 1280, 720, 10, kVideoNV12},
        {"encoders outrank a loose request", {{640, 480, 15, 0}, {320, 240, 25, 0}}, hd, 640, 480, 25, kVideoI420},
        {"a fixed request outranks encoders", {{640, 480, 15, 0}}, hd_fixed, 1280, 720, 10, kVideoNV12},
    };
    for (const Case& c : cases) {
        // A new fixture for every case, because the module must have seen exactly one start.
        Fixture f;
        std::vector<std::unique_ptr<RecordingCallback>> callbacks;
        for (auto [w, h, fps, aspect] : c.callbacks) {
            callbacks.push_back(std::make_unique<RecordingCallback>(w, h, fps, aspect));
            f.capturer->RegisterFrameCallback(1, callbacks.back().get());
        }
        ASSERT_EQ(f.capturer->Start(c.requested), 0) << c.what;
        ASSERT_EQ(f.module.starts.size(), 1u) << c.what;
        const VideoCaptureCapability& s = f.module.starts[0];
        EXPECT_EQ(std::make_tuple(s.width, s.height, s.maxFPS, s.rawType, s.codecType),
                  std::make_tuple(c.width, c.height, c.fps, c.raw, kVideoCodecNone))
            << c.what;
        EXPECT_EQ(f.capturer->RequestedCapability().width, unsigned(c.width)) << c.what;
        // The callbacks are destroyed before the fixture, so they have to be taken out of the
        // capturer first.
        for (auto& cb : callbacks)
            f.capturer->DeregisterFrameCallback(cb.get());
    }
}

// Follows callbacks that come and go around a running capture. Just the last registration may lead
// to a new request to the module.
TEST(ViECapturer, OnlyANewAspectChangesTheRunningFormat)
{
    Fixture f;
    RecordingCallback same(640, 480, 30, 0);
    RecordingCallback wide(1280, 720, 30, 16.0f / 9);
    ASSERT_EQ(f.capturer->RegisterFrameCallback(1, &same), 0);   // not capturing: nothing asked
    CaptureCapability loose;
    ASSERT_EQ(f.capturer->Start(loose), 0);
    ASSERT_EQ(f.capturer->DeregisterFrameCallback(&same), 0);   // no callbacks left: nothing asked
    ASSERT_EQ(f.capturer->RegisterFrameCallback(1, &same), 0);   // same aspect, valid format
    // One check covers the three steps above, since the list of requests is never cleared.
    EXPECT_TRUE(f.module.requests.empty());
    ASSERT_EQ(f.capturer->RegisterFrameCallback(1, &wide), 0);
    ASSERT_EQ(f.module.requests.size(), 1u);
    EXPECT_EQ(f.module.requests[0].width, 1280);
    EXPECT_EQ(f.module.requests[0].height, 720);
    EXPECT_FLOAT_EQ(f.module.requests[0].aspect, 16.0f / 9);
    // The capturer's own record follows the change, not just the module.
    EXPECT_EQ(f.capturer->RequestedCapability().width, 1280u);
    f.capturer->DeregisterFrameCallback(&same);
    f.capturer->DeregisterFrameCallback(&wide);
}

// A processing factory that has nothing to offer, which makes the switches fail that need a
// module.
VideoProcessingModule* NoProcessing(int32_t) { return nullptr; }

// Marks the first luma byte of every frame with its rotation.
class MarkingFilter : public ViEEffectFilter {
public:
    int Transform(int rotation, uint8_t* frame, uint32_t, uint32_t, uint32_t) override
    {
        // The byte holds the 90 used below; a rotation of 270 would wrap to 14.
        frame[0] = static_cast<uint8_t>(rotation);
        return 0;
    }
};

TEST(ViECapturer, TheEffectFilterSeesEveryFrameBeforeTheEncoders)
{
    Fixture f;
    RecordingCallback cb;
    f.capturer->RegisterFrameCallback(1, &cb);
    MarkingFilter filter, other;
    EXPECT_EQ(f.capturer->RegisterEffectFilter(nullptr), -1);   // none to remove
    ASSERT_EQ(f.capturer->RegisterEffectFilter(&filter), 0);
    // A second filter is refused instead of replacing the first. To change filters, the old one
    // has to be removed with null.
    EXPECT_EQ(f.capturer->RegisterEffectFilter(&other), -1);
    VideoFrame frame;
    frame.VerifyAndAllocate(16 * 16 * 3 / 2);
    frame.length = frame.size;
    frame.width = frame.height = 16;
    frame.rotation = 90;
    // Handed over directly because Push has no parameter for the rotation that the filter is to
    // write.
    f.capturer->OnIncomingCapturedFrame(1, frame, nullptr);
    ASSERT_TRUE(cb.WaitFrames(1));
    EXPECT_EQ(cb.Frames()[0].bytes[0], 90);
    ASSERT_EQ(f.capturer->RegisterEffectFilter(nullptr), 0);
    f.module.Push(2, 7);
    ASSERT_TRUE(cb.WaitFrames(2));
    // The 7 that Push wrote is still there, so the removed filter no longer touches the picture.
    EXPECT_EQ(cb.Frames()[1].bytes[0], 7);
    f.capturer->DeregisterFrameCallback(&cb);
}

TEST(ViECapturer, WithoutAProcessingModuleFramesPassUnprocessed)
{
    Fixture f;
    RecordingCallback cb;
    f.capturer->RegisterFrameCallback(1, &cb);
    // The factory is set for the whole class, not for this capturer, so it is put back with null
    // as soon as both switches have failed.
    ViECapturer::SetProcessingFactoryForTesting(NoProcessing);
    EXPECT_EQ(f.capturer->EnableDenoising(true), -1);
    EXPECT_EQ(f.capturer->EnableDeflickering(true), -1);
    ViECapturer::SetProcessingFactoryForTesting(nullptr);
    EXPECT_EQ(f.capturer->EnableDenoising(false), -1);   // it never went on
    // A frame with one bright speck: denoising would smooth it away.
    VideoFrame frame;
    frame.VerifyAndAllocate(16 * 16 * 3 / 2);
    std::fill(frame.buffer, frame.buffer + frame.size, 100);
    // Row 5, column 5 of the luma plane, at index 5 * 16 + 5 = 85.
    frame.buffer[5 * 16 + 5] = 250;
    frame.length = frame.size;
    frame.width = frame.height = 16;
    // Copied before the frame is handed over, so the comparison doesn't depend on what the call
    // leaves in the buffer.
    const std::vector<uint8_t> sent(frame.buffer, frame.buffer + frame.length);
    f.capturer->OnIncomingCapturedFrame(1, frame, nullptr);
    ASSERT_TRUE(cb.WaitFrames(1));
    EXPECT_EQ(cb.Frames()[0].bytes, sent);
    f.capturer->DeregisterFrameCallback(&cb);
}

// The switches answer -1 when asked for the state they are already in. The brightness part then
// shows that a change is told once, even to an observer who arrives after it.
TEST(ViECapturer, ImageProcessingSwitchesAndALateObserverGetsTheBrightness)
{
    Fixture f;
    RecordingCallback cb;
    f.capturer->RegisterFrameCallback(1, &cb);
    EXPECT_EQ(f.capturer->EnableBrightnessAlarm(false), -1);
    ASSERT_EQ(f.capturer->EnableBrightnessAlarm(true), 0);
    EXPECT_EQ(f.capturer->EnableBrightnessAlarm(true), -1);
    ASSERT_EQ(f.capturer->EnableDenoising(true), 0);
    EXPECT_EQ(f.capturer->EnableDenoising(true), -1);
    // Too dark (three frames in a row), with no observer yet: kept for the first one.
    for (uint32_t t = 1; t <= 3; ++t) {
        f.module.Push(t, 5, 64, 48);
        // Waiting after every push keeps the three dark frames from piling up, so each of them is
        // delivered before the next arrives.
        ASSERT_TRUE(cb.WaitFrames(t));
    }
    CaptureObserver observer;
    ASSERT_EQ(f.capturer->RegisterObserver(observer), 0);
    EXPECT_TRUE(f.module.feedback_registered);
    CaptureObserver second;
    EXPECT_EQ(f.capturer->RegisterObserver(second), -1);
    // The observer missed the three dark frames, and this one brings it the kept alarm.
    f.module.Push(4, 5, 64, 48);
    ASSERT_TRUE(cb.WaitFrames(4));
    ASSERT_TRUE(waitFor([&] { return observer.Count() == 1; }));
    f.module.Push(5, 5, 64, 48);   // unchanged: not told again
    ASSERT_TRUE(cb.WaitFrames(5));
    // One frame of medium brightness is enough to end the alarm, whereas going dark took three.
    f.module.Push(6, 128, 64, 48);
    ASSERT_TRUE(cb.WaitFrames(6));
    ASSERT_TRUE(waitFor([&] { return observer.Count() == 2; }));
    // Exactly two reports for six frames: had frame 5 been told again, Dark would stand here
    // twice.
    EXPECT_EQ(observer.brightness, (std::vector<int>{Dark, Normal}));
    ASSERT_EQ(f.capturer->DeRegisterObserver(), 0);
    EXPECT_FALSE(f.module.feedback_registered);
    EXPECT_EQ(f.capturer->DeRegisterObserver(), -1);
    EXPECT_EQ(f.capturer->EnableDenoising(false), 0);
    EXPECT_EQ(f.capturer->EnableBrightnessAlarm(false), 0);
    f.capturer->DeregisterFrameCallback(&cb);
}

// Leaves the callback registered on purpose, so that the capturer has to stop the module, let go
// of it and tell the callback by itself.
TEST(ViECapturer, DestructionStopsAndReleasesTheModuleAndTellsTheCallbacks)
{
    Fixture f;
    RecordingCallback cb;
    f.capturer->RegisterFrameCallback(1, &cb);
    ASSERT_EQ(f.capturer->Start(), 0);
    ASSERT_EQ(f.capturer->SetRotateCapturedFrames(RotateCapturedFrame_270), 0);
    // 45 is not one of the usual quarter turns. The call still succeeds and reaches the module as
    // rotation 0, as the list below shows.
    ASSERT_EQ(f.capturer->SetRotateCapturedFrames(static_cast<RotateCapturedFrame>(45)), 0);
    EXPECT_EQ(f.capturer->SetCameraFps(15), -1);
    f.capturer.reset();
    // The order counts: the module is stopped before the capturer takes its data callback away.
    EXPECT_EQ(f.module.Calls(), (std::vector<std::string>{"rotation 15", "rotation 0", "stop", "deregister data"}));
    EXPECT_EQ(f.module.refs, 0);
    EXPECT_FALSE(f.module.data_registered);
    EXPECT_TRUE(cb.destroyed_);
}

TEST(ViECapturer, CameraBehindTheFrameworkTableAndApplicationInput)
{
    // The module refuses a picture stamped with the time it was made at.
    wexo::test::FakeClock clock(100000);
    // The mono clock takes a plain function, so the fake one has to be made current before its
    // static reader is installed.
    clock.makeCurrent();
    wexo::platform::setMonoClock(&wexo::test::FakeClock::currentNowMs);
    FakeZezVideo zez;
    zez.cameras.push_back({"cam0", "Front", 1, 0, {{640, 480, 30}}});
    std::unique_ptr<ProcessThread, void (*)(ProcessThread*)> thread{ProcessThread::CreateProcessThread(),
                                                                     ProcessThread::DestroyProcessThread};
    std::unique_ptr<ViECapturer> camera{ViECapturer::CreateViECapture(4097, 7, "cam0", 4, *thread)};
    ASSERT_TRUE(camera);
    EXPECT_STREQ(camera->CurrentDeviceName(), "cam0");
    // A capturer with a real camera offers no input for the application: no interface to ask for,
    // and frames offered directly are refused.
    EXPECT_EQ(camera->ExternalCapture(), nullptr);
    EXPECT_EQ(camera->IncomingFrame(nullptr, 0, 16, 16, kVideoI420), -1);
    // The preference of this callback, not the 640x480 the camera lists, is what the camera gets
    // started with.
    RecordingCallback cb(320, 240, 15, 0);
    camera->RegisterFrameCallback(1, &cb);
    CaptureObserver observer;
    ASSERT_EQ(camera->RegisterObserver(observer), 0);
    ASSERT_EQ(camera->Start(), 0);
    // The camera switches size once after two pictures: one report per size.
    const std::pair<int, int> sizes[] = {{320, 240}, {320, 240}, {640, 480}, {640, 480}};
    for (size_t i = 0; i < 4; ++i) {
        auto [w, h] = sizes[i];
        std::vector<uint8_t> picture = SyntheticI420(w, h, static_cast<int>(i));
        // Moves the time on before each picture, the first included; at an unchanged time the
        // picture would be refused and the wait below would fail.
        clock.advanceMs(33);
        zez.Capture("cam0", w, h, picture.data(), nullptr, 1, 0, 0);
        ASSERT_TRUE(cb.WaitFrames(i + 1));
    }
    EXPECT_EQ(cb.Frames()[0].width, 320u);
    EXPECT_EQ(cb.Frames()[0].bytes, SyntheticI420(320, 240, 0));
    EXPECT_EQ(cb.Frames()[3].bytes, SyntheticI420(640, 480, 3));
    EXPECT_EQ(observer.sizes, (std::vector<std::string>{"4097:320x240", "4097:640x480"}));
    ASSERT_EQ(camera->DeRegisterObserver(), 0);
    ASSERT_EQ(camera->Stop(), 0);
    camera->DeregisterFrameCallback(&cb);
    camera.reset();
    // One stop in the list although the capturer is first stopped and then destroyed: destruction
    // doesn't stop the camera a second time.
    EXPECT_EQ(zez.requests, (std::vector<std::string>{"start cam0 320x240@15", "stop cam0"}));
    EXPECT_EQ(zez.SinkCount(), 0u);

    // No device id and a length of 0 select the capturer that is fed by the application.
    std::unique_ptr<ViECapturer> external{ViECapturer::CreateViECapture(4098, 7, nullptr, 0, *thread)};
    ASSERT_TRUE(external);
    ASSERT_NE(external->ExternalCapture(), nullptr);
    EXPECT_EQ(external->CurrentDeviceName(), nullptr);
    RecordingCallback fed;
    external->RegisterFrameCallback(1, &fed);
    std::vector<uint8_t> pushed = SyntheticI420(64, 48, 2);
    ASSERT_EQ(external->ExternalCapture()->IncomingFrame(pushed.data(), static_cast<unsigned>(pushed.size()), 64, 48,
                                                         kVideoI420, 5000),
              0);
    ASSERT_TRUE(fed.WaitFrames(1));
    EXPECT_EQ(fed.Frames()[0].bytes, pushed);
    // The time passed to IncomingFrame arrives unchanged as the render time.
    EXPECT_EQ(fed.Frames()[0].renderTimeMs, 5000);
    external->DeregisterFrameCallback(&fed);
    external.reset();
    // The installed reader depends on a clock that is local to this test, so the default has to be
    // restored for the tests that follow.
    wexo::platform::setMonoClock(nullptr);
}

} // namespace vie_capturer_test
