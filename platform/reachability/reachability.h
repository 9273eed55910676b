// The network reachability monitor of the internet connection: whether the
// default IPv4 route (the zero address) leads anywhere, and through which
// kind of interface. Linux has no reachability service, so the monitor reads
// the kernel's routing table over rtnetlink: the main table's default unicast
// route of the lowest metric whose interface is up decides; an interface
// named "wwan..." is cellular (status 2), any other Wi-Fi or wired (1), no
// such route gives 0.
//
// Change notifications: once started, a watcher thread follows the kernel's
// link, address and route messages and, whenever the chosen route's
// interface or status changes, posts kReachabilityChangedNotification (no
// user information) through the default NotificationCenter on the main
// queue, where the application's run loop would have delivered it.
//
// Tests replace the route reader with a source of their own (FakeReachability).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace wexo::platform {

extern const char *const kReachabilityChangedNotification;

enum : int {
    kReachabilityNotReachable = 0,
    kReachabilityViaWiFi = 1,
    kReachabilityViaWWAN = 2,
};

// Where the monitor's status comes from.
class ReachabilitySource {
public:
    virtual ~ReachabilitySource() = default;
    // The current status, and in `route` a text naming what decided it (an
    // interface): a change of either is a reachability change.
    virtual int read(std::string &route) = 0;
    // Calls `changed` (any thread) whenever the status may have changed, until
    // stop(); false when the source cannot watch.
    virtual bool start(std::function<void()> changed) = 0;
    virtual void stop() = 0;
};

// The rtnetlink reader (the default source).
std::shared_ptr<ReachabilitySource> makeNetlinkReachabilitySource();

// A source whose status the test sets; set() announces a change at once on the
// calling thread (the notification itself still goes through the main queue).
class FakeReachability : public ReachabilitySource {
public:
    void set(int status, const std::string &route = "fake0");
    int read(std::string &route) override;
    bool start(std::function<void()> changed) override;
    void stop() override;

private:
    std::mutex mu_;
    int status_ = kReachabilityNotReachable;
    std::string route_;
    std::function<void()> changed_;
};

class Reachability {
public:
    // The monitor of the internet connection, one per process, never destroyed.
    static Reachability &forInternetConnection();

    // The current status: 0 not reachable, 1 reachable not through a cellular
    // interface, 2 through a cellular one (a test source may report others).
    int currentStatus();
    // Starts the change notifications; true when they run (also when they already did).
    bool startNotifier();
    void stopNotifier();

    // Tests: the source the monitor reads from now on (null: rtnetlink); stops
    // the notifications of the old one.
    void setSourceForTesting(std::shared_ptr<ReachabilitySource> source);

private:
    Reachability();
    void onChanged();

    std::mutex mu_;
    std::shared_ptr<ReachabilitySource> source_;
    bool started_ = false;
    bool known_ = false;
    int lastStatus_ = 0;
    std::string lastRoute_;
};

} // namespace wexo::platform
