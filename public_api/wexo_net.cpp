/*
 * Keeps one cached connection type in step with the reachability monitor and passes each change on
 * to the listeners. A monitor notification enters reachabilityChanged, which swaps the cached type
 * under mu_ and hands the new and old values to notifyNetChange. Queries read the cache, not the
 * monitor. observer_ doubles as the "subscribed" flag: observe fills it, uninit clears it, and
 * adding a listener subscribes again if needed.
 */
#include "public_api/wexo_net.h"

#include "platform/notify/notification_center.h"
#include "platform/reachability/reachability.h"
#include "public_api/wexo_log.h"

#include <algorithm>

namespace wexo::api {

void WexoNetListener::onNetChange(int64_t, int64_t) {}

WexoNet &WexoNet::shared()
{
    static WexoNet *net = new WexoNet();
    return *net;
}

WexoNet::WexoNet()
{
    auto &monitor = platform::Reachability::forInternetConnection();
    netType_ = getNetType(monitor.currentStatus());
    monitor.startNotifier();
    observe();
}

void WexoNet::observe()
{
    std::lock_guard<std::mutex> l(mu_);
    // A nonzero id means already subscribed, so repeated calls never register a second observer.
    if (observer_)
        return;
    observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        platform::kReachabilityChangedNotification, [this](const platform::Notification &) { reachabilityChanged(); });
}

void WexoNet::uninit()
{
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> l(mu_);
        id = observer_;
        // Cleared under the lock, so of two overlapping calls only one gets the id to remove.
        observer_ = 0;
    }
    if (id)
        platform::NotificationCenter::defaultCenter().removeObserver(id);
}

void WexoNet::addCallback(const std::shared_ptr<WexoNetListener> &listener)
{
    if (!listener)
        return;
    {
        std::lock_guard<std::mutex> l(mu_);
        if (std::find(callbacks_.begin(), callbacks_.end(), listener) == callbacks_.end())
            callbacks_.push_back(listener);
    }
    // An engine made again after uninit hears the changes again.
    observe();
}

void WexoNet::removeCallback(const std::shared_ptr<WexoNetListener> &listener)
{
    std::lock_guard<std::mutex> l(mu_);
    callbacks_.erase(std::remove(callbacks_.begin(), callbacks_.end(), listener), callbacks_.end());
}

void WexoNet::reachabilityChanged()
{
    // Going from Wi-Fi to cellular with 1 cached stores 2 and reports (2, 1); a repeat reports (2,
    // 2), which notifyNetChange drops.
    const int64_t now = getNetType(platform::Reachability::forInternetConnection().currentStatus());
    int64_t old = 0;
    {
        std::lock_guard<std::mutex> l(mu_);
        old = netType_;
        netType_ = now;
    }
    notifyNetChange(now, old);
}

void WexoNet::notifyNetChange(int64_t newNetType, int64_t oldNetType)
{
    if (newNetType == oldNetType)
        return;
    WexoLog::info("WexoNet notifyNetChange", "net change %d -> %d", static_cast<int>(oldNetType),
                  static_cast<int>(newNetType));
    std::vector<std::shared_ptr<WexoNetListener>> list;
    {
        std::lock_guard<std::mutex> l(mu_);
        // mu_ is not recursive, so listeners run after it is released. The copied pointers keep a
        // listener removed meanwhile alive, and it still hears this change.
        list = callbacks_;
    }
    for (auto &listener : list)
        if (listener->implemented() & WexoNetListener::kOnNetChange)
            listener->onNetChange(newNetType, oldNetType);
}

int64_t WexoNet::getNetType(int status)
{
    return status > 3 ? 3 : status;
}

int64_t WexoNet::netType()
{
    std::lock_guard<std::mutex> l(mu_);
    return netType_;
}

bool WexoNet::hasNet()
{
    return netType() != 0;
}

} // namespace wexo::api
