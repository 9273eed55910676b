#include "platform/appinfo/app_state.h"

#include "platform/notify/notification_center.h"

#include <atomic>

namespace wexo::platform {

const char *const kApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
const char *const kApplicationWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
const char *const kApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
const char *const kApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";

namespace {
std::atomic<bool> g_active{true};
}

bool appIsActive()
{
    return g_active.load(std::memory_order_acquire);
}

void appEnterBackground()
{
    if (!g_active.exchange(false, std::memory_order_acq_rel))
        return;
    NotificationCenter::defaultCenter().post(kApplicationDidEnterBackgroundNotification, "");
}

void appBecomeActive()
{
    bool wasActive = g_active.exchange(true, std::memory_order_acq_rel);
    if (!wasActive)
        NotificationCenter::defaultCenter().post(kApplicationWillEnterForegroundNotification, "");
    NotificationCenter::defaultCenter().post(kApplicationDidBecomeActiveNotification, "");
}

void appWillTerminate()
{
    NotificationCenter::defaultCenter().post(kApplicationWillTerminateNotification, "");
}

} // namespace wexo::platform
