#pragma once

#include "system_wrappers/interface/thread_wrapper.h"

#include <atomic>
#include <pthread.h>

namespace ruvedor {

class EventWrapper;

class ThreadPosix : public ThreadWrapper {
public:
    ThreadPosix(ThreadRunFunction func, void* object, ThreadPriority prio, const char* threadName);
    ~ThreadPosix() override;

    int Construct();   // 0 on success

    void SetNotAlive() override;
    bool Start(unsigned int& threadId, bool waitUntilRunning = true) override;
    bool SetAffinity(const int* processorNumbers, unsigned int amountOfProcessors) override;
    bool Stop() override;
    bool Shutdown() override;

    const char* Name() const { return name_; }

    // The SCHED_RR priority for prio between the policy's minimum and maximum.
    static int ConvertToSystemPriority(ThreadPriority prio, int minPrio, int maxPrio);

private:
    static void* StartThread(void* self);
    void Run();
    // Stops the thread and waits for it however long it takes.
    void WaitUntilDead();

    std::atomic<ThreadRunFunction> runFunction_;
    void* obj_;
    std::atomic<bool> alive_;
    std::atomic<bool> dead_;
    ThreadPriority prio_;
    EventWrapper* event_;
    char name_[kThreadMaxNameLength];
    bool setThreadName_;
    pthread_attr_t attr_;
    bool attrInitialized_;
    pthread_t thread_;
    bool started_;
};

} // namespace ruvedor
