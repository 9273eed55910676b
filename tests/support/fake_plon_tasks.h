// The room client's task and timers on a FakeClock: advance moves the clock
// in 10 ms steps and fires what falls due on the calling thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "client/plon_tasks.h"
#include "tests/support/test_support.h"

namespace wexo::test {

// The task's timers on the test clock: due timers fire on the test's thread.
class FakePlonTasks : public plon::PlonTasks {
public:
    // Only a reference is kept, so the clock must outlive this object.
    explicit FakePlonTasks(FakeClock &clock) : clock_(clock) {}
    // Starts no thread: it stores the callback that advance calls later, and refuseTask makes it
    // report failure.
    bool startTask(plon::PlonExpiryFn expiry, void *context) override
    {
        expiry_ = expiry;
        context_ = context;
        return !refuseTask;
    }
    void stopTask() override {}
    // The new timer is idle until start. Ids count up from 1 and are not reused after remove, so 0
    // is free to mean no timer.
    uint32_t create(uint32_t mode, uint32_t type) override
    {
        std::lock_guard<std::mutex> l(mu_);
        timers_[next_] = Timer{mode, type};
        return next_++;
    }
    uint32_t createFree(uint32_t mode, uint32_t type, uint64_t parm, plon::PlonTimerFn fn) override
    {
        std::lock_guard<std::mutex> l(mu_);
        if (refuseFree)
            return 0;
        timers_[next_] = Timer{mode, type};
        timers_[next_].parm = parm;
        timers_[next_].fn = fn;
        return next_++;
    }
    // Starting a running timer again sets its due time afresh from now. The type given here
    // replaces the one from create, while mode and fn stay.
    bool start(uint32_t id, uint32_t type, uint32_t ms, uint64_t parm) override
    {
        std::lock_guard<std::mutex> l(mu_);
        auto it = timers_.find(id);
        // A length of 0 is refused; in mode 1 it would stay due forever and advance would never
        // leave its inner loop.
        if (it == timers_.end() || ms == 0)
            return false;
        it->second.type = type;
        it->second.running = true;
        it->second.len = ms;
        it->second.due = clock_.nowMs() + ms;
        it->second.parm = parm;
        ++starts_[type];
        return true;
    }
    // The entry stays, so it still counts in count() and can be started again; remove drops it.
    void stop(uint32_t id) override
    {
        std::lock_guard<std::mutex> l(mu_);
        auto it = timers_.find(id);
        if (it != timers_.end())
            it->second.running = false;
    }
    void remove(uint32_t id) override
    {
        std::lock_guard<std::mutex> l(mu_);
        timers_.erase(id);
    }
    bool running(uint32_t id) override
    {
        std::lock_guard<std::mutex> l(mu_);
        auto it = timers_.find(id);
        return it != timers_.end() && it->second.running;
    }
    // Starts of timers of the type so far.
    int starts(uint32_t type)
    {
        std::lock_guard<std::mutex> l(mu_);
        return starts_[type];
    }
    size_t count()
    {
        std::lock_guard<std::mutex> l(mu_);
        return timers_.size();
    }
    // Moves the clock in 10 ms steps, firing what falls due.
    void advance(int64_t ms)
    {
        // Whole steps only, so advance(25) moves the clock 30 ms.
        for (int64_t t = 0; t < ms; t += 10) {
            clock_.advanceMs(10);
            // Takes one due timer per pass and calls it with mu_ released, because a callback may
            // start, stop or remove timers, which locks mu_ and can change the map. The search
            // then begins again.
            for (;;) {
                uint32_t id = 0, type = 0;
                uint64_t parm = 0;
                plon::PlonTimerFn fn = nullptr;
                {
                    std::lock_guard<std::mutex> l(mu_);
                    for (auto &[i, tm] : timers_)
                        if (tm.running && tm.due <= clock_.nowMs()) {
                            id = i;
                            type = tm.type;
                            parm = tm.parm;
                            fn = tm.fn;
                            // Mode 1 repeats, counted from the old due time and not from now, so
                            // it doesn't drift: with 25 ms from time 0 it fires at 30, 50 and 80.
                            // With 4 ms it fires twice in the first step, for 4 and 8.
                            if (tm.mode == 1)
                                tm.due += tm.len;
                            else
                                tm.running = false;
                            // Among timers due in the same step the lowest id fires first, even if
                            // another was due earlier.
                            break;
                        }
                }
                if (!id)
                    break;
                if (fn)
                    fn(id, type, parm);   // a timer of no task
                else
                    expiry_(context_, id, type, parm);
            }
        }
    }
    bool refuseTask = false;
    bool refuseFree = false;

private:
    struct Timer {
        uint32_t mode = 0, type = 0;
        bool running = false;
        int64_t due = 0, len = 0;
        uint64_t parm = 0;
        plon::PlonTimerFn fn = nullptr;
    };
    FakeClock &clock_;
    plon::PlonExpiryFn expiry_ = nullptr;
    void *context_ = nullptr;
    std::mutex mu_;
    std::map<uint32_t, Timer> timers_;
    // Successful starts by type, restarts included; a timer's own repeats in advance don't count.
    std::map<uint32_t, int> starts_;
    uint32_t next_ = 1;
};

} // namespace wexo::test
