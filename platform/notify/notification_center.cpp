/*
 * Keeps a list of observers under a mutex and calls the matching ones on the posting thread, or on
 * the main queue's thread through postOnMainQueue().
 */
#include "platform/notify/notification_center.h"

#include "platform/mainqueue/main_queue.h"

namespace wexo::platform {

NotificationCenter &NotificationCenter::defaultCenter()
{
    static NotificationCenter *c = new NotificationCenter();
    return *c;
}

uint64_t NotificationCenter::addObserver(const std::string &name, Observer fn)
{
    std::lock_guard<std::mutex> l(mu_);
    uint64_t id = nextId_++;
    observers_.push_back({id, name, std::make_shared<Observer>(std::move(fn))});
    return id;
}

void NotificationCenter::removeObserver(uint64_t id)
{
    std::lock_guard<std::mutex> l(mu_);
    std::erase_if(observers_, [&](const Entry &e) { return e.id == id; });
}

void NotificationCenter::post(const std::string &name, const std::string &userInfo)
{
    // Delivery works on a copied list so that observers may add or remove others while mu_ is
    // free. One removed during a delivery can therefore still get that notification.
    std::vector<std::shared_ptr<Observer>> fns;
    {
        std::lock_guard<std::mutex> l(mu_);
        for (auto &e : observers_)
            if (e.name.empty() || e.name == name)
                fns.push_back(e.fn);
    }
    Notification n{name, userInfo};
    for (auto &f : fns)
        (*f)(n);
}

void NotificationCenter::postOnMainQueue(const std::string &name, const std::string &userInfo)
{
    MainQueue::instance().post([this, name, userInfo] { post(name, userInfo); });
}

} // namespace wexo::platform
