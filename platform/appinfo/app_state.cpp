#include "platform/appinfo/app_state.h"

#include "platform/notify/notification_center.h"

#include <atomic>
#include <string>

namespace wexo::platform {

const char *const kApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
const char *const kApplicationWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
const char *const kApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
const char *const kApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";
const char *const kApplicationDidChangeStatusBarOrientationNotification =
    "UIApplicationDidChangeStatusBarOrientationNotification";

namespace {
std::atomic<bool> g_active{true};
std::atomic<int> g_statusBarOrientation{1};
} // namespace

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

int appStatusBarOrientation()
{
    return g_statusBarOrientation.load(std::memory_order_acquire);
}

bool appSetStatusBarOrientation(int orientation)
{
    if (orientation < 1 || orientation > 4)
        return false;
    if (g_statusBarOrientation.exchange(orientation, std::memory_order_acq_rel) != orientation)
        NotificationCenter::defaultCenter().post(kApplicationDidChangeStatusBarOrientationNotification,
                                                 "{\"orientation\":" + std::to_string(orientation) + "}");
    return true;
}

} // namespace wexo::platform
