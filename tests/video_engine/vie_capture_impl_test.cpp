// wexo:sanitize
// The capture sub-interface through the engine: every refusal code with the
// call that earns it, connections and merge sources, and a camera of the
// framework table allocated, connected, started and fed to an encoder.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/mono_clock.h"
#include "tests/support/test_support.h"
#include "tests/support/video_fakes.h"
#include "tests/video_engine/vie_engine_fixture.h"
#include "video_engine/include/vie_errors.h"
#include "video_engine/vie_capturer.h"
#include "video_engine/vie_input_manager.h"

namespace vie_capture_impl_test {

using namespace ruvedor;
using wexo::test::FakeZezVideo;
using wexo::test::vie::Engine;

class NullObserver : public ViECaptureObserver {
public:
    void BrightnessAlarm(int, Brightness) override {}
    void CapturedFrameRate(int, unsigned char) override {}
    void NoPictureAlarm(int, CaptureAlarm) override {}
};

TEST(ViECaptureImpl, EachRefusalSetsItsCode)
{
    // Declared before the engine, so the fake cameras are in place when it looks for them and are
    // destroyed after it.
    FakeZezVideo zez;
    zez.cameras.push_back({"cam0", "Front", 1, 0, {{640, 480, 30}}});
    Engine e;
    const int channel = e.Channel();
    int receive_only = -1;
    ASSERT_EQ(e.base->CreateReceiveChannel(receive_only, channel), 0);
    int camera = -1;
    ASSERT_EQ(e.capture->AllocateCaptureDevice("cam0", 4, camera), 0);
    // The first id handed out. Ids run from 4097 to 4106, so the table's 4096 lies just below the
    // range and 4200 above it, while 4106 is in range but not allocated yet.
    EXPECT_EQ(camera, 4097);
    const int device = e.External();
    NullObserver observer;
    // The two devices are put into opposite states for the table: camera is started but
    // unconnected and unobserved, device is connected and observed but not started. Changing this
    // setup changes which code a row earns.
    ASSERT_EQ(e.capture->StartCapture(camera), 0);
    ASSERT_EQ(e.capture->RegisterObserver(device, observer), 0);
    ASSERT_EQ(e.capture->ConnectCaptureDevice(device, channel), 0);

    struct Case {
        const char* what;
        std::function<int()> call;
        int code;
    };
    int id = 0;
    float x = 0, y = 0, scale = 1;
    const Case cases[] = {
        {"start an unknown device", [&] { return e.capture->StartCapture(4200); }, 21301},
        {"release an unknown device", [&] { return e.capture->ReleaseCaptureDevice(4106); }, 21301},
        {"clip an id below the range", [&] { return e.capture->SetClipping(4096, x, y, scale, false); }, 21301},
        {"connect to no channel", [&] { return e.capture->ConnectCaptureDevice(camera, 99); }, 21302},
        {"connect to a receive-only channel", [&] { return e.capture->ConnectCaptureDevice(camera, receive_only); },
         21302},
        {"a second one source", [&] { return e.capture->ConnectCaptureDevice(camera, channel, 0); }, 21300},
        {"disconnect from no channel", [&] { return e.capture->DisconnectCaptureDevice(99, device); }, 21302},
        {"disconnect what feeds no one", [&] { return e.capture->DisconnectCaptureDevice(channel, camera); }, 21303},
        {"start twice", [&] { return e.capture->StartCapture(camera); }, 21305},
        {"stop a stopped device", [&] { return e.capture->StopCapture(device); }, 21304},
        {"the same camera twice", [&] { return e.capture->AllocateCaptureDevice("cam0", 4, id); }, 21306},
        {"a second observer", [&] { return e.capture->RegisterObserver(device, observer); }, 21308},
        {"no observer to remove", [&] { return e.capture->DeregisterObserver(camera); }, 21309},
        {"camera frame rate", [&] { return e.capture->SetCameraFps(camera, 15); }, 21310},
        {"external frame rate", [&] { return e.capture->SetCameraFps(device, 15); }, 21310},
        {"rotate an external input", [&] { return e.capture->SetRotateCapturedFrames(device, RotateCapturedFrame_90); },
         21310},
        {"capability of no camera",
         [&] {
             CaptureCapability c;
             return e.capture->GetCaptureCapability("none", 4, 0, c);
         },
         21310},
    };
    for (const Case& c : cases) {
        // Drops the code of an earlier call, so a row cannot pass on a stale one.
        e.base->LastError();
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(e.base->LastError(), c.code) << c.what;
    }

    // No settings dialog here; it sets no code.
    EXPECT_EQ(e.capture->ShowCaptureSettingsDialogBox("cam0", 4, "Settings"), -1);
    // The loop's last read already cleared the final row's code, so 0 means the dialog call
    // recorded nothing.
    EXPECT_EQ(e.base->LastError(), 0);
    // A rotation that is none of the four is no rotation, not an error.
    EXPECT_EQ(e.capture->SetRotateCapturedFrames(camera, static_cast<RotateCapturedFrame>(45)), 0);

    // Ten ids, then none.
    std::vector<int> more;
    // camera and device already hold two of the ten ids. Eight more use up the rest, the last
    // being 4097 + 9 = 4106.
    for (int i = 0; i < 8; ++i)
        more.push_back(e.External());
    EXPECT_EQ(more.back(), 4106);
    ViEExternalCapture* in = nullptr;
    EXPECT_EQ(e.capture->AllocateExternalCaptureDevice(id, in), -1);
    EXPECT_EQ(e.base->LastError(), 21307);
    for (int d : more)
        EXPECT_EQ(e.capture->ReleaseCaptureDevice(d), 0);

    EXPECT_EQ(e.capture->DisconnectCaptureDevice(channel, 0), 0);
    // observer is declared after e and destroyed before it, so it has to be taken off before the
    // test ends.
    EXPECT_EQ(e.capture->DeregisterObserver(device), 0);
    EXPECT_EQ(e.capture->StopCapture(camera), 0);
    EXPECT_EQ(e.capture->ReleaseCaptureDevice(camera), 0);
    EXPECT_EQ(e.capture->ReleaseCaptureDevice(device), 0);
}

TEST(ViECaptureImpl, BeforeInitTheListingCallsRefuse)
{
    Engine e(/*init=*/false);
    int id = 0;
    ViEExternalCapture* in = nullptr;
    EXPECT_EQ(e.capture->NumberOfCaptureDevices(), -1);
    EXPECT_EQ(e.base->LastError(), 21000);
    EXPECT_EQ(e.capture->AllocateExternalCaptureDevice(id, in), -1);
    EXPECT_EQ(e.base->LastError(), 21000);
    // Connecting does not report the missing Init: 4097 would be the first id, but no device has
    // been allocated, so the code is that of an unknown device.
    EXPECT_EQ(e.capture->ConnectCaptureDevice(4097, 1), -1);
    EXPECT_EQ(e.base->LastError(), 21301);
}

TEST(ViECaptureImpl, MergeSourcesAndDisconnectionByIdOrByChannel)
{
    Engine e;
    const int channel = e.Channel();
    const int first = e.External();
    const int second = e.External();
    ASSERT_EQ(e.capture->ConnectCaptureDevice(first, channel, 0), 0);
    // Type 0 asks to be the only source, which is refused while first feeds the encoder. Type 1
    // joins as a merge source and is accepted beside it.
    EXPECT_EQ(e.capture->ConnectCaptureDevice(second, channel, 0), -1);
    ASSERT_EQ(e.capture->ConnectCaptureDevice(second, channel, 1), 0);
    auto feeds = [&](int device) {
        bool fed = false;
        e.WithChannel(channel, [&](ViEChannel*, ViEEncoder* encoder) {
            ViEInputManagerScoped is(*e.shared().input_manager());   // after the channel manager's, as the engine does
            fed = is.Capture(device)->IsFrameCallbackRegistered(encoder);
        });
        return fed;
    };
    EXPECT_TRUE(feeds(first));
    EXPECT_TRUE(feeds(second));
    // A positive id takes that device off, whatever else feeds the encoder.
    ASSERT_EQ(e.capture->DisconnectCaptureDevice(channel, second), 0);
    EXPECT_TRUE(feeds(first));
    EXPECT_FALSE(feeds(second));
    ASSERT_EQ(e.capture->DisconnectCaptureDevice(channel, 0), 0);
    EXPECT_FALSE(feeds(first));
    // second was taken off by its id and first through id 0, so nothing feeds the channel any more
    // and there is nothing to disconnect.
    EXPECT_EQ(e.capture->DisconnectCaptureDevice(channel, 0), -1);
    EXPECT_EQ(e.base->LastError(), 21303);
    // Deleting a channel takes its encoder off its device.
    ASSERT_EQ(e.capture->ConnectCaptureDevice(first, channel), 0);
    ASSERT_EQ(e.base->DeleteChannel(channel), 0);
    ViEInputManagerScoped is(*e.shared().input_manager());
    EXPECT_EQ(is.Capture(first)->NumberOfRegisteredFrameCallbacks(), 0);
}

TEST(ViECaptureImpl, CameraDevicesAreListedAndDriveTheFramework)
{
    FakeZezVideo zez;
    zez.cameras.push_back({"cam0", "Front", 1, 90, {{640, 480, 30}, {320, 240, 15}}});
    Engine e;
    EXPECT_EQ(e.capture->NumberOfCaptureDevices(), 1);
    char name[64] = {}, unique[64] = {};
    ASSERT_EQ(e.capture->GetCaptureDevice(0, name, sizeof name, unique, sizeof unique), 0);
    EXPECT_STREQ(unique, "cam0");
    EXPECT_EQ(e.capture->NumberOfCapabilities("cam0", 4), 2);
    CaptureCapability c;
    // Capabilities count from 0, so index 1 is the second entry, 320 by 240 at 15.
    ASSERT_EQ(e.capture->GetCaptureCapability("cam0", 4, 1, c), 0);
    EXPECT_EQ(c.width, 320u);
    RotateCapturedFrame orientation = RotateCapturedFrame_0;
    bool back = true;
    ASSERT_EQ(e.capture->GetOrientation("cam0", orientation, back), 0);
    EXPECT_EQ(orientation, RotateCapturedFrame_90);

    int camera = -1;
    ASSERT_EQ(e.capture->AllocateCaptureDevice("cam0", 4, camera), 0);
    ASSERT_EQ(e.capture->StartCapture(camera), 0);
    ASSERT_EQ(e.capture->StopCapture(camera), 0);
    ASSERT_EQ(e.capture->ReleaseCaptureDevice(camera), 0);
    // The whole list is compared, so listing, allocating and releasing must add no request of
    // their own. StartCapture was given no capability, and the 352x288@30 it asks for matches
    // neither of the two listed.
    EXPECT_EQ(zez.requests, (std::vector<std::string>{"start cam0 352x288@30", "stop cam0"}));
}

// API threads connect and disconnect devices while an application feeds them
// and their capture threads deliver; run under the thread sanitizer.
TEST(ViECaptureImpl, ConnectionsChangeWhileFramesFlow)
{
    Engine e;
    const int channels[2] = {e.Channel(), e.Channel()};
    int devices[2];
    ViEExternalCapture* inputs[2] = {};
    // These ASSERTs run before a thread exists. A fatal failure returns from the test, and
    // destroying a std::thread that is still joinable would end the process.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(e.capture->AllocateExternalCaptureDevice(devices[i], inputs[i]), 0);
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        // One buffer serves both inputs for the whole run; an I420 picture of 64 by 48 takes 64 *
        // 48 * 3 / 2 = 4608 bytes.
        std::vector<uint8_t> picture = wexo::test::SyntheticI420(64, 48, 0);
        for (unsigned long long t = 1; !stop; ++t)
            for (ViEExternalCapture* in : inputs)
                in->IncomingFrame(picture.data(), static_cast<unsigned>(picture.size()), 64, 48, kVideoI420, t);
    });
    std::vector<std::thread> api;
    // The thread captures a by value, since the loop variable changes and is gone while the thread
    // still runs.
    for (int a = 0; a < 2; ++a)
        api.emplace_back([&, a] {
            for (int i = 0; i < 200; ++i) {
                // Thread 0 takes devices 0, 1, 0, 1 and thread 1 takes 1, 0, 1, 0, while each
                // keeps to its own channel. The devices are thus shared between the threads, and
                // one may feed both encoders at once.
                const int device = devices[(a + i) % 2];
                e.capture->ConnectCaptureDevice(device, channels[a], 1);
                // The arguments are the other way round from the connect call: channel first, then
                // device.
                e.capture->DisconnectCaptureDevice(channels[a], device);
            }
        });
    // The feeder runs until both API threads are done, so frames keep coming during the changes.
    // It is joined before the devices are released because it calls into their inputs.
    for (auto& t : api)
        t.join();
    stop = true;
    feeder.join();
    for (int d : devices)
        EXPECT_EQ(e.capture->ReleaseCaptureDevice(d), 0);
}

} // namespace vie_capture_impl_test
