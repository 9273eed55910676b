// Host views, display links, offscreen GLES contexts and the app's
// foreground state.
#include "platform/appinfo/app_state.h"
#include "platform/audio/audio_session.h"
#include "platform/mainqueue/main_queue.h"
#include "platform/notify/notification_center.h"
#include "platform/render/display_link.h"
#include "platform/render/gles_context.h"
#include "platform/render/host_view.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

using namespace wexo::platform;
using namespace std::chrono_literals;

TEST(HostView, StoresPresentedPicturesTopRowFirst)
{
    HostView v(3, 2);
    std::vector<uint8_t> out;
    int w = 0, h = 0;
    EXPECT_FALSE(v.readBack(out, w, h));
    // Rows as GL reads them: bottom first.
    std::vector<uint8_t> gl(3 * 2 * 4);
    // Two rows of three 4-byte pixels: bytes 0 to 11 are the bottom row, filled with 1, and 12 to
    // 23 the top row, filled with 2.
    for (size_t i = 0; i < gl.size(); i++)
        gl[i] = uint8_t(i < 12 ? 1 : 2);
    v.present(gl.data(), 3, 2);
    ASSERT_TRUE(v.readBack(out, w, h));
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    // The rows have been swapped, so the top row's 2 now comes first and the bottom row starts at
    // byte 12.
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[12], 1);
    // A null picture or a zero width is ignored and not counted.
    v.present(nullptr, 3, 2);
    v.present(gl.data(), 0, 2);
    EXPECT_EQ(v.presentCount(), 1u);
}

TEST(DisplayLink, TicksAtSixtyHertzOnTheMainQueueUntilInvalidated)
{
    auto &q = MainQueue::instance();
    auto now = MainQueue::Clock::time_point{} + 1000h;
    // The shared queue now refers to a local variable, so the clock has to be put back before this
    // test returns.
    q.setClockForTesting([&] { return now; });
    // Runs whatever is already waiting on the shared queue before the link exists.
    q.drain();
    int calls = 0;
    {
        DisplayLink link([&] { calls++; });
        EXPECT_EQ(DisplayLink::liveCount(), 1);
        // One refresh at 60 Hz lasts about 16.7 ms: nothing is due after 16 ms, one call is after
        // 17.
        now += 16ms;
        q.drain();
        EXPECT_EQ(calls, 0);
        now += 1ms;
        q.drain();
        EXPECT_EQ(calls, 1);
        now += 1000ms;
        q.drain(); // missed refreshes are not made up
        EXPECT_EQ(calls, 2);
        link.invalidate();
        now += 100ms;
        q.drain();
        EXPECT_EQ(calls, 2);
    }
    EXPECT_EQ(DisplayLink::liveCount(), 0);
    q.setClockForTesting(nullptr);

    // Stepped: only stepAll calls, and a link may end itself from its call.
    DisplayLink::setStepped(true);
    // Declared ahead of the link so that the callback can reach the link through it.
    std::unique_ptr<DisplayLink> self;
    self = std::make_unique<DisplayLink>([&] {
        calls++;
        self->invalidate();
    });
    DisplayLink other([&] { calls += 10; });
    // The result is the number of links called. calls goes from 2 to 2 + 1 + 10 = 13, and the next
    // step reaches only other, giving 23.
    EXPECT_EQ(DisplayLink::stepAll(), 2);
    EXPECT_EQ(calls, 13);
    EXPECT_EQ(DisplayLink::stepAll(), 1);
    EXPECT_EQ(calls, 23);
    // Stepping is a static setting, so it would otherwise carry over to later links in this
    // process.
    DisplayLink::setStepped(false);
}

TEST(GlesContext, OffersBothVersionsOnTheSoftwareRasteriser)
{
    // Mesa reads this variable when it picks a driver, so it is set before the first context is
    // created.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    auto one = GlesContext::create(1), two = GlesContext::create(2);
    ASSERT_NE(one, nullptr) << GlesContext::lastError();
    ASSERT_NE(two, nullptr) << GlesContext::lastError();
    ASSERT_TRUE(one->makeCurrent());
    // rfind with position 0 tests for a prefix; "ES-CM" marks the Common profile of OpenGL ES 1.x.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(glGetString(GL_VERSION))).rfind("OpenGL ES-CM 1.1", 0), 0u);
    EXPECT_NE(GlesContext::proc("glMatrixMode"), nullptr);
    ASSERT_TRUE(two->makeCurrent());
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(glGetString(GL_VERSION))).rfind("OpenGL ES ", 0), 0u);
    GlesContext::clearCurrent();
    EXPECT_EQ(GlesContext::create(3), nullptr);
    EXPECT_NE(std::string(GlesContext::lastError()).find("not offered"), std::string::npos);
}

TEST(AppState, PostsTheTransitionsOnce)
{
    auto &nc = NotificationCenter::defaultCenter();
    std::vector<std::string> seen;
    uint64_t id = nc.addObserver("", [&](const Notification &n) {
        // Other names are dropped, so notifications from elsewhere cannot disturb the list.
        if (n.name.rfind("UIApplication", 0) == 0)
            seen.push_back(n.name);
    });
    appBecomeActive();
    EXPECT_TRUE(appIsActive());
    appEnterBackground();
    // The repeat adds no entry to the list checked below.
    appEnterBackground();
    EXPECT_FALSE(appIsActive());
    // The audio session's did-become-active is the app's.
    AudioSession::shared().applicationDidBecomeActive();
    EXPECT_TRUE(appIsActive());
    nc.removeObserver(id);
    // Coming back from the background posts two notifications, entering the foreground and then
    // becoming active; the first activation posts only the latter.
    EXPECT_EQ(seen, (std::vector<std::string>{kApplicationDidBecomeActiveNotification,
                                              kApplicationDidEnterBackgroundNotification,
                                              kApplicationWillEnterForegroundNotification,
                                              kApplicationDidBecomeActiveNotification}));
}

} // namespace
