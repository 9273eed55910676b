// The framework installs the engine's video table at start: a camera module
// of the engine then receives the pictures the framework captures, and the
// device information learns which devices deliver encoded pictures.
#include "tests/zez/zez_test_util.h"

#include <vector>

#include "modules/interface/zez_video_api.h"
#include "modules/video_capture/main/interface/video_capture.h"
#include "platform/clock/mono_clock.h"
#include "tests/support/test_support.h"
#include "tests/support/video_fakes.h"

using zeztest::ZezTest;

namespace {

class ZezEngineVideo : public ZezTest {};

TEST_F(ZezEngineVideo, CameraPicturesReachTheEngine)
{
    wexo::test::FakeClock clock(5000);
    clock.makeCurrent();
    // In place before the framework starts, and taken out again at the end because the clock is a
    // local object.
    wexo::platform::setMonoClock(&wexo::test::FakeClock::currentNowMs);
    Zez_OnIntialize();
    ASSERT_NE(ruvedor::GetZezVideoApi(), nullptr);

    wexo::test::RecordingCaptureCallback cb;
    ruvedor::VideoCaptureModule* m = ruvedor::VideoCaptureFactory::Create(3, "cam0");
    ASSERT_NE(m, nullptr);
    // Paired with the Release near the end, which comes before Zez_OnTerminate, so the module is
    // let go while the framework still runs.
    m->AddRef();
    m->RegisterCaptureDataCallback(cb);
    ruvedor::VideoCaptureCapability want;
    want.width = 64;
    want.height = 48;
    want.maxFPS = 15;
    want.rawType = ruvedor::kVideoI420;
    ASSERT_EQ(m->StartCapture(want), 0);
    ruvedor::VideoCaptureModule::DeviceInfo* info = ruvedor::VideoCaptureFactory::CreateDeviceInfo(3);

    std::vector<uint8_t> pic = wexo::test::SyntheticI420(64, 48, 1);
    // Kept apart because the capture call takes a writable pointer; equality below shows that the
    // picture arrives unturned, with the 90 degrees passed on beside it.
    const std::vector<uint8_t> sent = pic;
    int w = 64, h = 48;
    clock.advanceMs(30);
    Zez_OnVideoCapture("cam0", 2, 90, 0, &w, &h, pic.data(), nullptr);
    ASSERT_EQ(cb.FrameCount(), 1u);
    EXPECT_EQ(cb.frames[0].bytes, sent);
    EXPECT_EQ(cb.frames[0].rotation, 90u);
    ASSERT_EQ(cb.rotations.size(), 1u);
    EXPECT_TRUE(cb.rotations[0].back);

    unsigned char nal[] = {0x65, 1, 2, 3};
    ZezVideoCaptureEncoder enc{const_cast<char *>("H264"), 1234, sizeof nal, ZEZ_ENCODER_FLAG_LAST_NAL, 0};
    // No module was created for usb1: one encoded block is enough for the device information to
    // answer yes for H264.
    Zez_OnVideoCapture("usb1", 1, 0, 0, &w, &h, nal, &enc);
    ruvedor::VideoCodec codec{};
    snprintf(codec.payloadName, sizeof codec.payloadName, "H264");
    EXPECT_TRUE(info->PreEncoder("usb1", codec));

    delete info;
    m->StopCapture();
    m->Release();
    Zez_OnTerminate();
    // Terminating takes the table out again, so the pointer must not be kept beyond this.
    EXPECT_EQ(ruvedor::GetZezVideoApi(), nullptr);
    wexo::platform::setMonoClock(nullptr);
}

} // namespace
