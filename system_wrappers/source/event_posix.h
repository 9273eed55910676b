#pragma once

#include "system_wrappers/interface/event_wrapper.h"

#include <atomic>
#include <cstdint>
#include <pthread.h>

namespace ruvedor {

class ThreadWrapper;

class EventPosix : public EventWrapper {
public:
    static EventWrapper* Create();
    ~EventPosix() override;

    bool Set() override;
    bool Reset() override;
    EventWaitResult Wait(unsigned long maxTimeMs) override;
    bool StartTimer(bool periodic, unsigned long timeMs) override;
    bool StopTimer() override;

protected:
    EventPosix();
    int Construct();   // 0 on success

private:
    enum State { kUp = 1, kDown = 2 };

    // Waits until the event is set or the monotonic deadline (ns) passes.
    EventWaitResult WaitUntil(int64_t deadlineNs);
    static bool Run(void* obj);
    bool Process();

    pthread_cond_t cond_;
    pthread_mutex_t mutex_;
    bool condInitialized_;
    bool mutexInitialized_;

    ThreadWrapper* timerThread_;
    EventPosix* timerEvent_;
    // Each start and restart counts one up; the timer thread takes a new start
    // time when the count moved since its last pass, so a restart that comes
    // before the thread's first pass is not lost.
    std::atomic<uint64_t> starts_;
    uint64_t seenStarts_;   // timer thread only, like startNs_ and count_
    int64_t startNs_;
    std::atomic<bool> periodic_;
    std::atomic<unsigned long> time_;
    unsigned long count_;
    State state_;
    // Counts the sets: a waiter woken by a set returns signaled even when an
    // earlier waiter has already reset the event, so one set frees every
    // waiter of that moment.
    uint64_t sets_;
};

} // namespace ruvedor
