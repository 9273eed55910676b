/*
 * Reads real time from CLOCK_REALTIME unless an atomic pointer names another source.
 */
#include "platform/clock/wall_clock.h"

#include <time.h>

#include <atomic>

namespace wexo::platform {

namespace {
std::atomic<WallNowMs> g_wallSource{nullptr};
} // namespace

int64_t wallNowUs()
{
    // One load serves test and call, so a concurrent reset to null cannot slip between.
    if (const WallNowMs source = g_wallSource.load())
        return source() * 1000;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void setWallClock(WallNowMs source) { g_wallSource.store(source); }

} // namespace wexo::platform
