#include "public_api/wexo_main_loop.h"

#include "platform/mainqueue/main_queue.h"

#include <chrono>

namespace wexo::api {

int64_t WexoMainLoop::runFor(int64_t ms)
{
    if (ms < 0)
        ms = 0;
    return static_cast<int64_t>(platform::MainQueue::instance().runFor(std::chrono::milliseconds(ms)));
}

void WexoMainLoop::stop()
{
    platform::MainQueue::instance().stop();
}

} // namespace wexo::api
