// Shared set-up of the renderer tests: a view in a parent, stepped display
// links, a fake monotonic clock, the video events captured, and pictures of
// flat blocks whose shifts, turns and mirrors show in a read-back.
#pragma once

#include "zez/ios/zez_gl_render.h"

#include "platform/appinfo/app_state.h"
#include "platform/clock/mono_clock.h"
#include "platform/mainqueue/main_queue.h"
#include "platform/render/display_link.h"
#include "tests/support/test_support.h"
#include "tests/zez/zez_test_util.h"

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

namespace zeztest {

// 8x8 blocks (chroma 4x4), each of its own colour.
inline std::vector<uint8_t> blockFrame(int w, int h, int seed = 0)
{
    int cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<uint8_t> f(size_t(w) * h + 2 * size_t(cw) * ch);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            f[size_t(y) * w + x] = uint8_t(30 + (x / 8 * 37 + y / 8 * 53 + seed) % 180);
    uint8_t *u = f.data() + size_t(w) * h, *v = u + size_t(cw) * ch;
    for (int y = 0; y < ch; y++)
        for (int x = 0; x < cw; x++) {
            u[size_t(y) * cw + x] = uint8_t(90 + (x / 4 * 13 + seed) % 70);
            v[size_t(y) * cw + x] = uint8_t(100 + (y / 4 * 17 + x / 4 * 5) % 70);
        }
    return f;
}

class RenderTest : public ZezTest {
protected:
    static void SetUpTestSuite()
    {
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        wexo::platform::DisplayLink::setStepped(true);
    }
    void SetUp() override
    {
        ZezTest::SetUp();
        Zez_VideoSetListener(videoHook);
        clock_.makeCurrent();
        wexo::platform::setMonoClock(wexo::test::FakeClock::currentNowMs);
        wexo::platform::MainQueue::instance().drain();
        wexo::platform::appBecomeActive();
        parent.setSuperview(nullptr);
        view.setSuperview(&parent);
    }
    void TearDown() override
    {
        render.reset();
        wexo::platform::MainQueue::instance().drain();
        wexo::platform::appBecomeActive();
        wexo::platform::setMonoClock(nullptr);
        Zez_VideoSetListener(nullptr);
        ZezTest::TearDown();
    }
    // A renderer of `type` (4: the CPU one) on a view of w x h points.
    zez::ios::ZezGLRender *make(int type, float w = 375, float h = 667);
    static void send(const char *id, const std::vector<uint8_t> &f, int w, int h, int sourceType = 2,
                     int angle = 0, int mirror = 0, unsigned long ts = 0)
    {
        Zez_OnVideoRender(id, sourceType, angle, mirror, &w, &h, const_cast<uint8_t *>(f.data()), ts);
    }
    // One display refresh after the main queue has run what frames posted.
    static void refresh()
    {
        wexo::platform::MainQueue::instance().drain();
        wexo::platform::DisplayLink::stepAll();
    }
    std::vector<uint8_t> pixels(int *w = nullptr, int *h = nullptr);
    // Starts the renderer with `layers` layers fed by a frame thread each
    // while the main thread draws, changes effects, removes, adds, moves and
    // freezes them, until `minSent` frames went out and 20 refreshes were
    // presented (or 20 s passed); the number of frames sent.
    int feedBesideDrawLoop(int layers, int minSent);
    int eventCount(int code);
    std::string lastEvent(int code);

    wexo::test::FakeClock clock_{100'000};
    wexo::platform::HostView parent{375, 667};
    wexo::platform::HostView view{375, 667};
    std::shared_ptr<zez::ios::ZezRender> render;
};

} // namespace zeztest
