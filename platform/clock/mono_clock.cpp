#include "platform/clock/mono_clock.h"

#include <time.h>

#include <atomic>

namespace wexo::platform {

namespace {
int64_t systemMono()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
std::atomic<MonoNowMs> g_source{systemMono};
} // namespace

int64_t monoNowMs()
{
    return g_source.load()();
}

void setMonoClock(MonoNowMs source)
{
    g_source.store(source ? source : systemMono);
}

} // namespace wexo::platform
