// The camera's frame path over pictures of any geometry the platform may hand
// it: size, row padding, plane gap, pixel format, rotation and effect flags
// from the first bytes, the pixels from the rest. Every picture must be
// delivered at its crop size or dropped, never read or written out of bounds.
#include "platform/camera/capture_session.h"
#include "platform/clock/mono_clock.h"
#include "zez/ios/zez_camera.h"
#include "zez/ios/zez_capture_device.h"
#include "zez/zez.h"

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

std::atomic<int64_t> g_now{1000000};
int64_t Now() { return g_now.load(); }

int g_w = 0, g_h = 0, g_angle = 0;
bool g_bad = false;

void OnPicture(void *, const char *, int, int, int, int *w, int *h, int, int, unsigned char *, ZezVideoCaptureEncoder *)
{
    const bool swap = g_angle == 90 || g_angle == 270;
    const int cw = g_w & ~7, ch = g_h & ~7;
    if (*w != (swap ? ch : cw) || *h != (swap ? cw : ch))
        g_bad = true;
}

struct Rig {
    std::unique_ptr<zez::ios::ZezCamera> mgr;
    std::shared_ptr<zez::ios::CaptureDevice> dev;
    Rig()
    {
        Zez_LogSetLevel(4);
        wexo::platform::setMonoClock(Now);
        mgr = std::make_unique<zez::ios::ZezCamera>();
        mgr->waitForDevices();
        const char *id = "com.wexo.camera.back";
        mgr->VideoCaptureStart(id, 64, 48, 30);
        mgr->queue()->sync([] {});
        mgr->session()->stopRunning();
        mgr->queue()->sync([] {});
        dev = mgr->GetCaptureDevice(id);
        Zez_VideoCaptureAddCallback(this, OnPicture);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 8)
        return 0;
    static Rig rig;
    const int w = 1 + (data[0] | (data[1] & 1) << 8), h = 1 + (data[2] | (data[3] & 1) << 8);
    const int pad = data[4] & 63, gap = data[5] & 63;
    static const uint32_t formats[] = {wexo::platform::kPixel420v, wexo::platform::kPixel420f,
                                       wexo::platform::kPixel2vuy, wexo::platform::kPixelJpeg};
    const uint32_t format = formats[data[6] & 3];
    g_angle = 90 * ((data[6] >> 2) & 3);
    rig.dev->VideoCaptureEffect((data[7] & 7), nullptr);
    rig.dev->Rotate(g_angle);
    std::vector<uint8_t> i420(size_t(w) * h + 2 * size_t((w + 1) / 2) * ((h + 1) / 2));
    const size_t n = size - 8;
    for (size_t i = 0; i < i420.size(); ++i)
        i420[i] = n ? data[8 + i % n] : 128;
    auto pb = wexo::platform::PixelBuffer::fromI420(i420.data(), w, h, format, pad, gap);
    g_w = w;
    g_h = h;
    g_now += 100;
    rig.dev->captureOutput(pb);
    if (g_bad)
        __builtin_trap();
    return 0;
}
