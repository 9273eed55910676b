// The input manager: capture and file ids, the same-device rule, lookups by
// id range, device questions and destruction under the manager lock.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "modules/utility/interface/process_thread.h"
#include "tests/modules/audio_processing/trace_lines.h"
#include "tests/video_engine/vie_source_doubles.h"
#include "video_engine/include/vie_errors.h"

namespace {

using namespace ruvedor;
using wexo::test::apm::TraceLines;
using wexo::test::vie::FakeSources;

// Members are destroyed in reverse order, so the manager goes first and deletes its remaining
// sources while the process thread and the deletion counters in the fake sources still exist.
struct InputManager {
    FakeSources sources;
    // The process thread comes from a factory function, so the pointer carries the matching
    // destroy function instead of a plain delete.
    std::unique_ptr<ProcessThread, void (*)(ProcessThread*)> thread{ProcessThread::CreateProcessThread(),
                                                                     ProcessThread::DestroyProcessThread};
    // Held by pointer so that a test can reset it and then read the counters in the sources, which
    // outlive it.
    std::unique_ptr<ViEInputManager> manager = std::make_unique<ViEInputManager>(3, &sources);
    // The thread is handed over before a test can create a device, because each capture source is
    // constructed with a reference to it.
    InputManager() { manager->SetModuleProcessThread(*thread); }

    // Returns the manager's own result, 0 on success. The length passed leaves out the terminating
    // null, and an empty name is passed on with length 0.
    int Create(const std::string& name, int& id)
    {
        return manager->CreateCaptureDevice(name.c_str(), static_cast<uint32_t>(name.size()), id);
    }
    // The file name picks the outcome in these tests: "clip.avi" gives a player and "missing"
    // makes the open fail.
    int Play(const char* file, int& id)
    {
        return manager->CreateFilePlayer(file, true, false, kFormatAvi, nullptr, id, false);
    }
};

// Counts how often a provider announces its end. It ignores frames and leaves the preferred
// settings unwritten.
class CountingCallback : public ViEFrameCallback {
public:
    int destroyed = 0;
    int DeliverFrame(int, VideoFrame&, int, const uint32_t*) override { return 0; }
    void DelayChanged(int, int) override {}
    int GetPreferedFrameSettings(int&, int&, int&, float&) override { return -1; }
    void InformRotateAngle(int, int, int, bool, uint32_t) override {}
    void ProviderDestroyed(int) override { ++destroyed; }
};

TEST(ViEInputManager, TenCaptureIdsThenRefusalAndTheLowestFreedIdIsReused)
{
    // Declared before the manager, so the trace collector also outlives the manager's own
    // shutdown.
    TraceLines trace;
    InputManager im;
    for (int i = 0; i < 10; ++i) {
        int id = 0;
        // The names differ in their last letter, A to J, so none begins another. Numbers would not
        // do: "device-1" begins "device-10", and the same-device rule would refuse the tenth.
        ASSERT_EQ(im.Create("device-" + std::string(1, static_cast<char>('A' + i)), id), 0);
        EXPECT_EQ(id, 4097 + i);
    }
    // No valid id is negative, so a value still at -5 shows that the refused call did not write
    // its output.
    int id = -5;
    trace.drain();
    EXPECT_EQ(im.Create("device-K", id), kViECaptureDeviceMaxNoDevicesAllocated);
    EXPECT_EQ(id, -5);
    EXPECT_EQ(TraceLines::count(trace.drain(),
                                "CreateCaptureDevice: Maximum supported number of capture devices already in use"),
              1u);
    // The higher id is freed first. Getting 4099 back before 4103 therefore shows that ids are not
    // reused in the order they were freed.
    ASSERT_EQ(im.manager->DestroyCaptureDevice(4103), 0);
    ASSERT_EQ(im.manager->DestroyCaptureDevice(4099), 0);
    EXPECT_EQ(im.sources.captures_deleted, 2);
    ASSERT_EQ(im.Create("device-K", id), 0);
    EXPECT_EQ(id, 4099);
    ASSERT_EQ(im.Create("device-L", id), 0);
    EXPECT_EQ(id, 4103);
    // Failed creation gives its id back.
    im.sources.fail_captures = true;
    // A slot must be free here. With all ten in use the call would stop at the device limit and
    // never reach the failing source factory.
    ASSERT_EQ(im.manager->DestroyCaptureDevice(4097), 0);
    EXPECT_EQ(im.Create("device-M", id), kViECaptureDeviceUnknownError);
    EXPECT_EQ(TraceLines::count(trace.drain(), "CreateCaptureDevice: Could not create capture module for device-M"),
              1u);
    im.sources.fail_captures = false;
    // 4097 is the only free id at this point, so had the failed attempt kept it, this call would
    // be refused for lack of ids.
    ASSERT_EQ(im.Create("device-M", id), 0);
    EXPECT_EQ(id, 4097);
    // The manager deletes what is left.
    im.manager.reset();
    // Devices A to M make 13. Three were destroyed one by one (4103, 4099 and 4097) and the reset
    // deletes the other ten. The failed attempt at device-M adds nothing.
    EXPECT_EQ(im.sources.captures_deleted, 13);
}

TEST(ViEInputManager, ADeviceWhoseNameBeginsTheRequestedIdIsTheSameDevice)
{
    // The rule is not symmetric: an existing "cam1" blocks "cam10", but an existing "cam10" does
    // not block "cam1", because the comparison covers just the length of the existing name.
    const struct {
        const char* existing;
        const char* requested;
        int result;
    } cases[] = {
        {"cam1", "cam10", kViECaptureDeviceAlreadyAllocated},
        {"cam10", "cam1", 0},
        {"cam1", "cam1", kViECaptureDeviceAlreadyAllocated},
        {"cam1", "cam2", 0},
        {"", "anything", kViECaptureDeviceAlreadyAllocated},   // an empty name begins every id
    };
    for (const auto& c : cases) {
        // A fresh manager for each row keeps the names of earlier rows from matching.
        InputManager im;
        int first = 0, second = 0;
        ASSERT_EQ(im.Create(c.existing, first), 0);
        EXPECT_EQ(im.Create(c.requested, second), c.result) << c.existing << " then " << c.requested;
    }
    // Devices without a name (external input) never match.
    InputManager im;
    ViEExternalCapture* external = nullptr;
    int id = 0;
    // An external device takes its id from the same range as named devices, so it gets 4097 and
    // the next device 4098.
    ASSERT_EQ(im.manager->CreateExternalCaptureDevice(external, id), 0);
    EXPECT_EQ(id, 4097);
    // Succeeds beside a device that has no name at all, unlike the row above where the existing
    // device has an empty name.
    ASSERT_EQ(im.Create("cam1", id), 0);
    EXPECT_EQ(id, 4098);
}

TEST(ViEInputManager, LookupsKeepToTheirIdRanges)
{
    InputManager im;
    int capture = 0, file = 0;
    ASSERT_EQ(im.Create("cam0", capture), 0);
    ASSERT_EQ(im.Play("clip.avi", file), 0);
    ASSERT_EQ(file, 8193);
    CountingCallback callback;
    // Holds the manager's lock to the end of the test. The pointers the lookups return are good
    // just as long as this object lives.
    ViEInputManagerScoped scoped(*im.manager);
    // Each range is probed just below, at its first id and just past its end: 4097 + 10 = 4107 for
    // captures and 8193 + 15 = 8208 for files.
    const struct {
        int id;
        bool capture, player;
    } cases[] = {{4096, false, false}, {4097, true, false}, {4107, false, false}, {8192, false, false},
                 {8193, false, true},  {8208, false, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(scoped.Capture(c.id) != nullptr, c.capture) << c.id;
        EXPECT_EQ(scoped.FilePlayer(c.id) != nullptr, c.player) << c.id;
        EXPECT_EQ(scoped.FrameProvider(c.id) != nullptr, c.capture || c.player) << c.id;
    }
    EXPECT_EQ(scoped.FrameProvider(&callback), nullptr);
    scoped.FilePlayer(8193)->RegisterFrameCallback(0, &callback);
    EXPECT_EQ(scoped.FrameProvider(&callback), scoped.FilePlayer(8193));
    // The callback now sits on both providers. The capture device was registered second and is
    // still the one found, so the order of registration does not decide.
    scoped.Capture(4097)->RegisterFrameCallback(0, &callback);
    EXPECT_EQ(scoped.FrameProvider(&callback), scoped.Capture(4097));   // first in id order
    // The callback is destroyed before the manager. Left registered, it would be told of the
    // providers' end after its own.
    scoped.Capture(4097)->DeregisterFrameCallback(&callback);
    scoped.FilePlayer(8193)->DeregisterFrameCallback(&callback);
}

TEST(ViEInputManager, FifteenFilePlayersAndTheirFailures)
{
    TraceLines trace;
    InputManager im;
    for (int i = 0; i < 15; ++i) {
        int id = 0;
        // The same file opens fifteen times, so players have no counterpart to the same-device
        // rule.
        ASSERT_EQ(im.Play("clip.avi", id), 0);
        EXPECT_EQ(id, 8193 + i);
        // Lives for one round, so no lookup is held while the next player is created.
        ViEInputManagerScoped scoped(*im.manager);
        EXPECT_NE(scoped.FilePlayer(id), nullptr) << id;   // every id handed out is one the lookup takes
    }
    int id = -5;
    trace.drain();
    EXPECT_EQ(im.Play("clip.avi", id), kViEFileMaxNoOfFilesOpened);
    EXPECT_EQ(TraceLines::count(trace.drain(),
                                "CreateFilePlayer: Maximum supported number of file players already in use"),
              1u);
    // Frees one id so that the next call gets as far as opening the file instead of meeting the
    // limit.
    ASSERT_EQ(im.manager->DestroyFilePlayer(8200), 0);
    EXPECT_EQ(im.Play("missing", id), kViEFileUnknownError);
    EXPECT_EQ(TraceLines::count(trace.drain(), "CreateFilePlayer: Could not open file missing for playback"), 1u);
    EXPECT_EQ(id, -5);
    ASSERT_EQ(im.Play("clip.avi", id), 0);
    // 8200 is the single free id, so the failed open must have given it back.
    EXPECT_EQ(id, 8200);
    EXPECT_EQ(im.sources.players_deleted, 1);
}

TEST(ViEInputManager, UnknownDestroyFailsAndLeavesTheLockFree)
{
    TraceLines trace;
    InputManager im;
    int capture = 0, file = 0;
    ASSERT_EQ(im.Create("cam0", capture), 0);
    ASSERT_EQ(im.Play("clip.avi", file), 0);
    // In turn: below the range, in range but unused, past the range, the id of a live file player,
    // and far outside. The file player must survive, since it is destroyed by its own call later.
    for (int unknown : {4096, 4098, 4107, 8193, 9000})
        EXPECT_EQ(im.manager->DestroyCaptureDevice(unknown), -1) << unknown;
    for (int unknown : {8192, 8194, 8208, 4097})
        EXPECT_EQ(im.manager->DestroyFilePlayer(unknown), -1) << unknown;
    auto lines = trace.drain();
    EXPECT_EQ(TraceLines::count(lines, "DestroyCaptureDevice(capture_id: 4098) - No such capture device id"), 1u);
    EXPECT_EQ(TraceLines::count(lines, "DestroyFilePlayer(file_id: 8194) - No such file player"), 1u);
    // Another thread can take the lock exclusively at once.
    auto other = std::async(std::launch::async, [&] {
        // Each call gives 0 or -1, so the sum is 0 only when both succeed.
        return im.manager->DestroyCaptureDevice(capture) + im.manager->DestroyFilePlayer(file);
    });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(other.get(), 0);
}

TEST(ViEInputManager, DestroyWithACallbackLeftWarnsAndTellsTheCallback)
{
    TraceLines trace;
    InputManager im;
    int id = 0;
    ASSERT_EQ(im.Create("cam0", id), 0);
    CountingCallback callback;
    {
        // The block ends the lookup before the destroy below. A destroy waits for scoped users, so
        // this thread would otherwise wait for itself.
        ViEInputManagerScoped scoped(*im.manager);
        scoped.Capture(id)->RegisterFrameCallback(0, &callback);
    }
    // A callback left behind is traced as a warning but does not fail the destroy.
    EXPECT_EQ(im.manager->DestroyCaptureDevice(id), 0);
    EXPECT_EQ(callback.destroyed, 1);
    auto lines = trace.drain();
    EXPECT_EQ(TraceLines::count(lines,
                                "DestroyCaptureDevice(capture_id: 4097) - 1 registered callbacks when destroying "
                                "capture device"),
              1u);
    EXPECT_EQ(TraceLines::count(lines, "FrameCallbacks still exist when Provider deleted 1"), 1u);
}

TEST(ViEInputManager, DeviceQuestionsAndOrientationInDegrees)
{
    InputManager im;
    const struct {
        int device;
        RotateCapturedFrame result;
    } cases[] = {{0, RotateCapturedFrame_0},
                 {5, RotateCapturedFrame_90},
                 {10, RotateCapturedFrame_180},
                 {15, RotateCapturedFrame_270},
                 {7, RotateCapturedFrame_180}};   // not a rotation: the value given stays
    for (const auto& c : cases) {
        im.sources.rotation = c.device;
        // Starts at 180 degrees, so the row with device value 7 shows that an unknown rotation
        // leaves the caller's value alone.
        RotateCapturedFrame orientation = RotateCapturedFrame_180;
        bool back = false;
        // The result is 3 in each row, so an unknown rotation does not turn the call into a
        // failure.
        EXPECT_EQ(im.manager->GetOrientation("cam0", orientation, back), 3);
        EXPECT_EQ(orientation, c.result) << c.device;
        EXPECT_TRUE(back);
    }
    EXPECT_EQ(im.manager->NumberOfCaptureDevices(), 2);
    char name[32], unique[32];
    // The index counts from zero: device 1 is the second of the two.
    ASSERT_EQ(im.manager->GetDeviceName(1, name, sizeof(name), unique, sizeof(unique)), 0);
    EXPECT_STREQ(name, "Camera 1");
    EXPECT_STREQ(unique, "cam1");
    CaptureCapability capability;
    ASSERT_EQ(im.manager->GetCaptureCapability("cam0", 0, capability), 0);
    EXPECT_EQ(capability.width, 640u);
    EXPECT_EQ(capability.height, 480u);
    EXPECT_EQ(capability.maxFPS, 30u);
    EXPECT_EQ(capability.rawType, kVideoNV12);
    EXPECT_EQ(capability.codecType, kVideoCodecNone);   // the query's start value
    EXPECT_EQ(capability.expectedCaptureDelay, 120u);
    EXPECT_TRUE(capability.interlaced);
    CaptureCapability untouched;
    // A marker value: the failed query below must return without writing the caller's structure.
    untouched.width = 9;
    EXPECT_EQ(im.manager->GetCaptureCapability("cam1", 0, untouched), -1);
    EXPECT_EQ(untouched.width, 9u);
}

} // namespace
