// The media device on the landed framework and the platform's camera system:
// creation, the camera list and default over camera configurations, camera
// controls, the advanced entry points; then (real-time cameras, under the
// measured calls' lock) starting, switching and failing cameras, canvases,
// and app-fed frames from two threads while the cameras switch.
#include "platform/render/host_view.h"
#include "public_api/wexo_advanced.h"
#include "tests/public_api/media_device_fixture.h"
#include "tests/support/test_support.h"
#include "zez/ios/zez_api.h"

#include <map>
#include <thread>

namespace media_device_test {

using wexo::platform::CameraPosition;
using wexo::platform::CameraSystem;

// These are the cameras the platform offers when a test does not call withCameras; the back one is
// then the default.
const char *const kFront = "com.wexo.camera.front";
const char *const kBack = "com.wexo.camera.back";

// Adds camera set-ups to the device fixture. A device keeps a camera list that is not empty, so
// withCameras makes a new device rather than changing the cameras under the old one.
class MediaDevice : public DeviceFixture {
protected:
    // The device made again over these cameras.
    void withCameras(std::vector<std::shared_ptr<wexo::platform::CameraDevice>> cams)
    {
        // The cameras go in before the device is made, so that the new device finds them when it
        // reads its list.
        CameraSystem::shared().setDevices(std::move(cams));
        makeDevice();
    }
    static std::shared_ptr<wexo::platform::CameraDevice> cam(const std::string &id, CameraPosition p)
    {
        return CameraSystem::makeCamera(id, "name " + id, p);
    }
    static std::vector<std::string> ids(const WexoCameraList &list)
    {
        std::vector<std::string> out;
        // A camera without an id shows up as "nil" in a failed comparison; reading the empty
        // optional directly would be undefined.
        for (auto &c : list)
            out.push_back(c->cameraId.value_or("nil"));
        return out;
    }
};

TEST_F(MediaDevice, CreationAndDefaults)
{
    // There is one device at a time: a second init hands back the existing one and leaves its
    // engine in place.
    EXPECT_EQ(WexoMediaDevice::initWithRtcEngine(std::make_shared<FakeEngine>()), device);
    EXPECT_EQ(logged("inited"), 1u);
    EXPECT_EQ(device->rtcEngine(), engine); // the second engine is not taken
    EXPECT_EQ(device->videoFileId(), "6e946949562a5cee94987c91ae53162b");
    EXPECT_EQ(device->screenCaptureVideoFileId(), "6e946949562a5cee94987c91ae53162a");
    const auto c = device->mediaConfig();
    EXPECT_EQ(std::vector<int>({c->captureWidth, c->captureHeight, c->framerate, c->audioInputSamplingRate}),
              std::vector<int>({640, 360, 30, 0}));
    EXPECT_TRUE(c->autoStartAudioInputDevice && c->autoStartAudioOutputDevice && !c->defaultSpeakerOn);
    EXPECT_EQ(c->aecType, 1);
    EXPECT_EQ(c->agcMode, 1);
    // -1 is the state before an angle is set; setVideoAngle(-1) goes back to it.
    EXPECT_EQ(device->videoAngle(), -1);
    EXPECT_TRUE(device->useInternalAudioDeviceLogic);
    EXPECT_FALSE(device->cameraOpen() || device->videoFileOpen() || device->audioStart() || device->speakerOn());
    EXPECT_EQ(device->currentScreenCaptureId(), std::nullopt);
    ASSERT_TRUE(device->screenSharingManager());
    EXPECT_EQ(device->screenSharingManager(), WexoScreenSharingManager::shared());
    EXPECT_EQ(device->screenSharingManager()->mediaDevice(), device);

    // Without an engine nothing is made; below OS 12 no manager.
    WexoMediaDevice::destroy();
    // Destroying the device takes the shared screen sharing manager with it.
    EXPECT_FALSE(WexoScreenSharingManager::shared());
    EXPECT_EQ(WexoMediaDevice::initWithRtcEngine(nullptr), nullptr);
    EXPECT_EQ(log->count("WexoLogError-(null):WexoMediaDevice please pass in the WexoEngine object"), 1u);
    // The version is set before the device is made, since whether it gets a manager is settled at
    // creation.
    Papp_SetOsVersion("11.4");
    makeDevice();
    EXPECT_FALSE(device->screenSharingManager());
}

TEST_F(MediaDevice, CameraListAndDefault)
{
    // In these cases the default is the last camera listed, wherever it points: front then back
    // gives "b", back then front gives "f". Type 1 is a front camera and 2 a back one.
    struct Case {
        std::vector<std::pair<std::string, CameraPosition>> cams;
        std::vector<int64_t> types;
        const char *defaultId; // null: none
    } cases[] = {
        {{{"f", CameraPosition::front}, {"b", CameraPosition::back}}, {1, 2}, "b"},
        {{{"b", CameraPosition::back}, {"f", CameraPosition::front}}, {2, 1}, "f"},
        // The framework reports any camera not at the back as a front one.
        {{{"o1", CameraPosition::unspecified}, {"o2", CameraPosition::unspecified}}, {1, 1}, "o2"},
        {{}, {}, nullptr},
    };
    for (auto &c : cases) {
        std::vector<std::shared_ptr<wexo::platform::CameraDevice>> list;
        for (auto &[id, pos] : c.cams)
            list.push_back(cam(id, pos));
        withCameras(list);
        const auto got = device->cameras();
        std::vector<int64_t> types;
        for (auto &g : got)
            types.push_back(g->cameraType);
        EXPECT_EQ(types, c.types) << c.cams.size();
        if (!got.empty()) {
            // The device keeps the platform's order, so its first camera carries the name cam()
            // made for the first entry, such as "name f".
            EXPECT_EQ(got[0]->cameraName, "name " + c.cams[0].first);
        }
        if (c.defaultId) {
            ASSERT_TRUE(device->defaultCamera());
            EXPECT_EQ(device->defaultCamera()->cameraId, c.defaultId);
            // Until the app switches, the current camera is the default one, the very same object.
            EXPECT_EQ(device->camera(), device->defaultCamera());
        } else {
            EXPECT_FALSE(device->defaultCamera());
            EXPECT_FALSE(device->camera());
            EXPECT_FALSE(device->startCamera());
            EXPECT_FALSE(device->startCameraVideo(0));
            // One message comes from startCamera and one from startCameraVideo; both fail before
            // anything opens.
            EXPECT_EQ(log->count("WexoLogError-(null):WexoMediaDevice no default camera"), 2u);
            EXPECT_EQ(device->switchCamera(), 201);
            EXPECT_EQ(device->stopCamera(), 201);
        }
    }

    // An empty list is read again; a default the app set stays while listed.
    auto mine = std::make_shared<WexoMediaDeviceCamera>();
    // This part builds on the last case above, which left a device with an empty list. Once the
    // list holds cameras, later changes in the platform no longer show.
    mine->cameraId = "b";
    device->setDefaultCamera(mine);
    CameraSystem::shared().setDevices({cam("b", CameraPosition::back), cam("f", CameraPosition::front)});
    EXPECT_EQ(ids(device->cameras()), std::vector<std::string>({"b", "f"}));
    EXPECT_EQ(device->defaultCamera(), mine);
    // The app's object is not the one in the list, and it carries just an id, so the match is by
    // id. The default remains the app's own object.
    EXPECT_TRUE(device->hasCamera(mine));
    EXPECT_FALSE(device->hasCamera(nullptr));
    // A list that holds cameras is kept.
    CameraSystem::shared().setDevices({cam("x", CameraPosition::back)});
    EXPECT_EQ(ids(device->cameras()), std::vector<std::string>({"b", "f"}));
    auto gone = std::make_shared<WexoMediaDeviceCamera>();
    // The platform does have "x" by now, but the device's kept list does not, and the list
    // decides.
    gone->cameraId = "x";
    EXPECT_FALSE(device->hasCamera(gone));
}

TEST_F(MediaDevice, CameraControls)
{
    // The default is the back camera: bias -8..8, zoom 1..16, a torch.
    ASSERT_EQ(device->camera()->cameraId, kBack);
    EXPECT_EQ(device->getMinExposureCompensation(), -8);
    EXPECT_EQ(device->getMaxExposureCompensation(), 8);
    EXPECT_FLOAT_EQ(device->getExposureCompensationStep(), 1.0f);
    // Both limits are inclusive: 8 and -8 are taken, 9 and -9 answer 7. The log is cleared on each
    // pass so that the message count belongs to one call. The value 3 comes last because the
    // checks after the loop expect it.
    for (auto [value, result] : {std::pair{8, 0}, {-8, 0}, {9, 7}, {-9, 7}, {3, 0}}) {
        log->clear();
        EXPECT_EQ(device->setExposureCompensation(value), result) << value;
        EXPECT_EQ(logged("setExposureCompensation error: value out of range"), result ? 1u : 0u);
    }
    EXPECT_EQ(logged("setExposureCompensation :0 cameraid:com.wexo.camera.back exposureValue:3"), 1u);
    // The bias is read from the platform's camera, which shows that the value got past the
    // device's own bookkeeping.
    EXPECT_FLOAT_EQ(CameraSystem::shared().deviceWithUniqueID(kBack)->exposureTargetBias(), 3);
    EXPECT_FLOAT_EQ(device->getCameraMinZoom(), 1);
    EXPECT_FLOAT_EQ(device->getCameraMaxZoom(), 16);
    EXPECT_EQ(device->setCameraZoom(2.5f), 0);
    EXPECT_EQ(logged("setZoom :0 cameraid:com.wexo.camera.back zoom:2.500000"), 1u);
    EXPECT_FLOAT_EQ(CameraSystem::shared().deviceWithUniqueID(kBack)->videoZoomFactor(), 2.5f);
    EXPECT_EQ(device->setCameraZoom(17), 7);
    EXPECT_TRUE(device->isCameraFlashSupported());
    EXPECT_EQ(device->enableFlash(true), 0);
    EXPECT_EQ(CameraSystem::shared().deviceWithUniqueID(kBack)->torchMode(), 1);

    // No camera at all: limits 0 and -1, set operations 201.
    withCameras({});
    EXPECT_EQ(device->getMinExposureCompensation(), 0);
    EXPECT_EQ(device->getMaxExposureCompensation(), 0);
    EXPECT_FLOAT_EQ(device->getExposureCompensationStep(), 0);
    EXPECT_FLOAT_EQ(device->getCameraMaxZoom(), -1);
    EXPECT_FLOAT_EQ(device->getCameraMinZoom(), -1);
    // A missing camera is checked before the range: zoom 1 lies outside the limits of -1, yet the
    // answer is 201 and not 7.
    EXPECT_EQ(device->setExposureCompensation(0), 201);
    EXPECT_EQ(device->setCameraZoom(1), 201);
    EXPECT_EQ(device->enableFlash(true), 201);
    EXPECT_FALSE(device->isCameraFlashSupported());
}

TEST_F(MediaDevice, CaptureAngleAndAdvanced)
{
    // No media device behind the instance: the angle does nothing and answers 0.
    WexoAdvanced::initWithMediaDevice(nullptr);
    // The answer 0 here does not mean that an angle was set, while the two calls further down
    // answer 7 in the same state.
    EXPECT_EQ(WexoAdvanced::setLocalCaptureAngle(90), 0);
    EXPECT_EQ(device->videoAngle(), -1);
    EXPECT_EQ(log->count("setLocalCaptureAngle"), 0u);
    EXPECT_EQ(WexoAdvanced::inputCustomAudioData("ab", 2, 16000, 1, 0, 0, 0), 7);
    EXPECT_EQ(WexoAdvanced::setRenderMirror(nullptr, 1), 7);

    // A second instance takes over.
    auto second = WexoAdvanced::initWithMediaDevice(device);
    EXPECT_EQ(log->count("WexoAdvancedTAG advanced inited"), 1u);
    EXPECT_EQ(WexoAdvanced::shared(), second);
    clearLines();
    EXPECT_EQ(WexoAdvanced::setLocalCaptureAngle(90), 0);
    EXPECT_EQ(log->count("WexoAdvancedTAG setLocalCaptureAngle 90"), 1u);
    EXPECT_EQ(device->videoAngle(), 90);
    EXPECT_EQ(lines("Zez_VideoCaptureListenRotation(0,90)").size(), 1u);
    device->setVideoAngle(-1);
    // An angle of -1 is not passed on as it is: the call's first argument becomes 15 and the angle
    // 0.
    EXPECT_EQ(lines("Zez_VideoCaptureListenRotation(15,0)").size(), 1u);
    EXPECT_EQ(logged("setVideoAngle -1"), 1u);
    // Only multiples of 90 reach the framework's rotation.
    device->setVideoAngle(45);
    // The device hands the 45 over without checking it; the result in front of the equals sign
    // comes from the framework.
    EXPECT_EQ(lines("-10001=Zez_VideoCaptureListenRotation(0,45)").size(), 1u);

    WexoAdvanced::enableVideoFile(true);
    EXPECT_TRUE(device->videoFileOpen());
    // I420 takes one and a half bytes a pixel: 128 for the luma of 16 by 8 and 32 for each chroma
    // plane, 192 in all.
    const std::vector<uint8_t> i420(16 * 8 * 3 / 2, 128);
    EXPECT_EQ(WexoAdvanced::setVideoFileFrame(i420.data(), i420.size(), ZEZ_FMT_I420, 16, 8), 0);
    WexoAdvanced::enableVideoFile(false);
    EXPECT_FALSE(device->videoFileOpen());
    // The same frame was taken a moment ago, so the closed source is what makes the answer 7.
    EXPECT_EQ(WexoAdvanced::setVideoFileFrame(i420.data(), i420.size(), ZEZ_FMT_I420, 16, 8), 7);
    // Canvas operations go to the canvas given.
    auto canvas = WexoVideoCanvas::initWithVideoSource(std::string("remote1"), 0, nullptr);
    EXPECT_EQ(WexoAdvanced::setRenderMirror(canvas, 1), 7); // no view: refused by the canvas
    // The shared instance outlives this test, so it is left without a device, as at the start.
    WexoAdvanced::initWithMediaDevice(nullptr);
}

// ---- cameras in real time ----

class MediaDeviceCameras : public MediaDevice {
protected:
    // On top of the camera set-ups, records the size of each captured frame under its source id.
    // The callback sees the app-fed source too, so its frames can be counted in the same way as a
    // camera's.
    void SetUp() override
    {
        MediaDevice::SetUp();
        {
            std::lock_guard<std::mutex> l(framesMu);
            frames.clear();
        }
        Zez_VideoCaptureAddCallback(this, [](void *user, const char *id, int, int, int, int *w, int *h, int, int,
                                             unsigned char *, ZezVideoCaptureEncoder *) {
            auto *self = static_cast<MediaDeviceCameras *>(user);
            std::lock_guard<std::mutex> l(self->framesMu);
            self->frames[id].push_back({*w, *h});
        });
    }
    void TearDown() override
    {
        // The callback holds a pointer to this fixture, so it goes before the base class is torn
        // down.
        Zez_VideoCaptureRemoveCallback(this);
        MediaDevice::TearDown();
    }
    size_t count(const std::string &id)
    {
        std::lock_guard<std::mutex> l(framesMu);
        // Asking for an unknown id adds an empty entry to the map. Even this read therefore
        // changes it and needs the lock; the answer is then 0.
        return frames[id].size();
    }
    std::pair<int, int> lastSize(const std::string &id)
    {
        std::lock_guard<std::mutex> l(framesMu);
        // A source without frames gives 0 by 0, which no requested size matches.
        return frames[id].empty() ? std::pair{0, 0} : frames[id].back();
    }

    std::mutex framesMu;
    std::map<std::string, std::vector<std::pair<int, int>>> frames;
};

TEST_F(MediaDeviceCameras, StartSwitchStop)
{
    // The unspecified camera stands last, so it is the default, and the first switch has to wrap
    // round to "a".
    withCameras({cam("a", CameraPosition::front), cam("b", CameraPosition::back),
                 cam("c", CameraPosition::unspecified)});
    ASSERT_EQ(device->camera()->cameraId, "c");
    EXPECT_EQ(device->switchCamera(), 201);
    EXPECT_EQ(logged("camera is not turned on"), 1u);

    // The size and rate set here also hold for the cameras switched to later, as the start lines
    // in the loop show.
    device->setCameraProperty(352, 288, 15);
    EXPECT_EQ(logged("setCameraProperty width:352 height:288 framerate:15"), 1u);
    ASSERT_TRUE(device->startCamera());
    EXPECT_TRUE(device->cameraOpen());
    EXPECT_EQ(logged("open the camera  captureWidth：352 captureHeight：288 framerate：15"), 1u);
    EXPECT_EQ(lines("0=Zez_VideoCaptureStart(c,352,288,15)").size(), 1u);
    // The first start reports true to the engine. Each switch that succeeds adds a false, which
    // gives the list of four checked after the loop.
    EXPECT_EQ(engine->updates(), std::vector<bool>({true}));
    EXPECT_TRUE(device->startCamera());
    EXPECT_EQ(logged("camera has been turned on"), 1u);
    // The callbacks see the size asked for.
    ASSERT_TRUE(wexo::test::waitFor([&] { return count("c") >= 2; }));
    EXPECT_EQ(lastSize("c"), std::make_pair(352, 288));

    // After the last camera the first; the order of the list.
    for (const char *next : {"a", "b", "c"}) {
        // Cleared on each pass so that the one start line found belongs to this switch.
        clearLines();
        EXPECT_EQ(device->switchCamera(), 0) << next;
        EXPECT_EQ(device->camera()->cameraId, next);
        EXPECT_EQ(logged(std::string("switch camera ") + next), 1u);
        EXPECT_EQ(lines(std::string("0=Zez_VideoCaptureStart(") + next + ",352,288,15)").size(), 1u);
    }
    EXPECT_EQ(engine->updates(), std::vector<bool>({true, false, false, false}));
    ASSERT_TRUE(wexo::test::waitFor([&] { return count("c") >= 4; }));

    EXPECT_EQ(device->stopCamera(), 0);
    EXPECT_FALSE(device->cameraOpen());
    EXPECT_EQ(lines("0=Zez_VideoCaptureStop(c)").size(), 1u);
    EXPECT_EQ(device->stopCamera(), 201);
    EXPECT_EQ(logged("camera has been turned off"), 1u);

    // One camera: nothing to switch to.
    withCameras({cam("only", CameraPosition::back)});
    ASSERT_TRUE(device->startCamera());
    // With one camera the switch answers 0 and just logs, unlike the 201 for a camera that is
    // closed.
    EXPECT_EQ(device->switchCamera(), 0);
    EXPECT_EQ(logged("no camera switch"), 1u);
    EXPECT_EQ(device->camera()->cameraId, "only");
    device->stopCamera();
}

TEST_F(MediaDeviceCameras, FailedSwitchKeepsThePreviousCameraRunning)
{
    auto view = std::make_shared<wexo::platform::HostView>(320, 240, true);
    auto canvas = device->startCameraVideo(0, view);
    ASSERT_TRUE(canvas);
    EXPECT_EQ(canvas->videoSource(), kBack);
    ASSERT_TRUE(wexo::test::waitFor([&] { return count(kBack) >= 2; }));
    // The front camera is unplugged after the list was made: the switch to it fails.
    CameraSystem::shared().disconnect(kFront);
    const size_t updates = engine->updates().size();
    EXPECT_EQ(device->switchCamera(), 201);
    EXPECT_EQ(log->count("WexoLogError-(null):WexoMediaDevice switch camera failed"), 1u);
    EXPECT_EQ(device->camera()->cameraId, kBack);
    EXPECT_TRUE(device->cameraOpen());
    EXPECT_EQ(canvas->videoSource(), kBack);
    EXPECT_EQ(engine->updates().size(), updates); // nothing changed for the engine
    // Two more frames after the failed switch prove that the old camera really delivers again;
    // cameraOpen() alone would show just the device's state.
    const size_t before = count(kBack);
    EXPECT_TRUE(wexo::test::waitFor([&] { return count(kBack) >= before + 2; }));
    EXPECT_EQ(count(kFront), 0u);

    // A camera that cannot start again either: the device says it is closed.
    auto ghost = std::make_shared<WexoMediaDeviceCamera>();
    // The id belongs to no camera, so the switch fails; with the back camera unplugged next, the
    // way back fails too.
    ghost->cameraId = "no.camera";
    CameraSystem::shared().disconnect(kBack);
    EXPECT_EQ(device->switchCamera(ghost), 201);
    EXPECT_FALSE(device->cameraOpen());
    // The current camera remains the back one although it is closed: a failed switch does not move
    // the choice.
    EXPECT_EQ(device->camera()->cameraId, kBack);
    // A switch that succeeds would have reported false, as in StartSwitchStop.
    EXPECT_EQ(engine->updates().back(), true);
    EXPECT_EQ(device->switchCamera(nullptr), 201);
    device->stopVideo(canvas);
}

TEST_F(MediaDeviceCameras, Canvases)
{
    auto view = std::make_shared<wexo::platform::HostView>(320, 240, true);
    auto a = device->startCameraVideo(1, view);
    // No view is given here, so the device makes one with a drawing layer of its own.
    auto b = device->startCameraVideo(0);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->camera && b->camera);
    EXPECT_EQ(a->renderType(), 1);
    EXPECT_EQ(a->videoView(), view);
    EXPECT_TRUE(b->videoView() && b->videoView()->hasDrawingLayer());
    EXPECT_EQ(logged("camera has been turned on"), 1u); // the second canvas found it open
    // A remote source under the camera's id: the camera canvas is found first.
    auto other = device->startVideo(std::string(kBack), 0, view);
    auto remote = device->startVideo(std::string("remote1"), 2);
    // Sharing the camera's id does not make it a camera canvas, so it will not hold the camera
    // open when the other two are stopped.
    EXPECT_FALSE(other->camera);
    EXPECT_EQ(device->getCanvasByRenderId(std::string(kBack)), a);
    EXPECT_EQ(device->getCanvasByRenderId(std::string("remote1")), remote);
    EXPECT_EQ(device->getCanvasByRenderId(std::string("nobody")), nullptr);
    EXPECT_EQ(device->startVideo(std::nullopt, 0), nullptr);
    EXPECT_EQ(log->count("WexoLogError-(null):WexoMediaDevice videoSource is empty"), 1u);
    device->stopVideo(nullptr);
    EXPECT_EQ(log->count("WexoLogError-(null):WexoMediaDevice canvas is empty"), 1u);

    // The last camera canvas closes the camera.
    device->stopVideo(a);
    // Canvas b still shows the camera, so stopping a must not close it.
    EXPECT_TRUE(device->cameraOpen());
    device->stopVideo(b);
    EXPECT_EQ(logged("no local video object"), 1u);
    EXPECT_FALSE(device->cameraOpen());
    device->stopVideo(b); // stopped before: nothing more
    EXPECT_EQ(logged("no local video object"), 1u);
    // With both camera canvases gone, the same id now leads to the plain canvas that was hidden
    // behind them.
    EXPECT_EQ(device->getCanvasByRenderId(std::string(kBack)), other);

    // The app-fed camera's canvas closes the camera and opens the app-fed source.
    auto cam = device->startCameraVideo(0);
    ASSERT_TRUE(device->cameraOpen());
    // The camera and the app-fed source exclude each other: opening one closes the other, in
    // either direction.
    auto file = device->startVideo(device->videoFileId(), 0);
    EXPECT_FALSE(device->cameraOpen());
    EXPECT_TRUE(device->videoFileOpen());
    EXPECT_EQ(device->getCanvasByRenderId(device->videoFileId()), file);
    // This was the last canvas of the app-fed source, so the source closes with it, as the camera
    // does with its own.
    device->stopVideo(file);
    EXPECT_EQ(logged("no file video object"), 1u);
    EXPECT_FALSE(device->videoFileOpen());
    // A camera start closes the app-fed source.
    device->startVideoFile();
    EXPECT_TRUE(device->startCamera());
    EXPECT_FALSE(device->videoFileOpen());

    // This clears the remote canvases as well as the camera's, so the lookups by both ids come
    // back empty.
    device->stopAllVideos();
    EXPECT_FALSE(device->cameraOpen());
    EXPECT_EQ(device->getCanvasByRenderId(std::string(kBack)), nullptr);
    EXPECT_EQ(device->getCanvasByRenderId(std::string("remote1")), nullptr);
}

// Frames from two threads, through both paths, while the main thread switches
// cameras and turns the app-fed source on and off (a ThreadSanitizer case).
TEST_F(MediaDeviceCameras, FramesFromTwoThreadsDuringCameraSwitches)
{
    // A frame counts as taken on 0 and as refused on 7, the answer while the app-fed source is
    // closed. Anything else goes into odd, which has to stay zero.
    std::atomic<bool> stop{false};
    std::atomic<int> taken{0}, refused{0}, odd{0};
    std::vector<uint8_t> i420(64 * 48 * 3 / 2, 90);
    // The flag selects the path: a pixel buffer with an angle of 90, or the raw I420 bytes. Each
    // thread builds its own pixel buffer, and both just read the shared bytes.
    auto feeder = [&](bool pixels) {
        auto pb = wexo::platform::PixelBuffer::fromI420(i420.data(), 64, 48, wexo::platform::kPixel420v, 8, 4);
        while (!stop.load()) {
            const int64_t r = pixels ? device->setVideoFileFrame(pb.get(), 90, 1)
                                     : device->setVideoFileFrame(i420.data(), i420.size(), ZEZ_FMT_I420, 64, 48);
            (r == 0 ? taken : r == 7 ? refused : odd)++;
        }
    };
    // The threads use locals of this test by reference, so they must be joined before it returns.
    // That is why the loop below uses EXPECT: an ASSERT would leave with both still running.
    std::thread one(feeder, true), two(feeder, false);
    for (int i = 0; i < 30; ++i) {
        device->startCamera();
        device->switchCamera();
        device->startVideoFile();
        // The total has to reach i + 1 while the source is open: 1 on the first pass and 30 on the
        // last, which is where the bound of 30 below comes from. A thread may run ahead, so this
        // is a minimum.
        EXPECT_TRUE(wexo::test::waitFor([&] { return taken.load() > i; }));
        // The camera is closed at this point, so this switch is a refused one, made while frames
        // are flowing.
        device->switchCamera();
        device->stopVideoFile();
    }
    stop = true;
    one.join();
    two.join();
    device->stopCamera();
    EXPECT_EQ(odd.load(), 0);
    EXPECT_GE(taken.load(), 30);
    // The accepted frames must also have reached the capture callback, under the app-fed source's
    // id.
    EXPECT_GT(count(device->videoFileId()), 0u);
}

} // namespace media_device_test
