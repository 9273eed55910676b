// The UI task's events for a tool that runs them on its own main thread: the client posts them
// with `take` (its UI-event callback, any thread), the tool runs each `next` with Ziz_CliDrive.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "zos/zos_evnt.h"

namespace wexo::tools {

class UiEvents {
public:
    static UiEvents &instance()
    {
        static UiEvents *u = new UiEvents;
        return *u;
    }
    static uint32_t take(ST_ZOS_EVNT *e)
    {
        UiEvents &u = instance();
        std::lock_guard<std::mutex> g(u.mu_);
        u.events_.push_back(e);
        u.cv_.notify_one();
        return 0;
    }
    // The next event, waiting until `until`; null when none came by then.
    ST_ZOS_EVNT *next(std::chrono::steady_clock::time_point until)
    {
        std::unique_lock<std::mutex> l(mu_);
        if (!cv_.wait_until(l, until, [this] { return !events_.empty(); }))
            return nullptr;
        ST_ZOS_EVNT *e = events_.front();
        events_.pop_front();
        return e;
    }
    // Deletes what was never run (after the client is gone).
    void discard()
    {
        std::lock_guard<std::mutex> g(mu_);
        for (ST_ZOS_EVNT *e : events_)
            Zos_EvntDelete(e);
        events_.clear();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<ST_ZOS_EVNT *> events_;
};

} // namespace wexo::tools
