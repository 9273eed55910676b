#pragma once

#include "utils/plon/thread_wrapper.h"

#include <atomic>

namespace ruvedor {
class EventWrapper;
class ThreadWrapper;
}

namespace plon {

class ThreadPosix : public ThreadWrapper {
public:
    static ThreadPosix *Create(ThreadRunFunction func, void *object, ThreadPriority prio, const char *name);
    ~ThreadPosix() override;

    void SetNotAlive() override;
    bool Start(unsigned int &threadId) override;
    bool SetAffinity(const int *processorNumbers, unsigned int amountOfProcessors) override;
    bool Stop() override;
    bool Shutdown() override;

    const char *Name() const { return name_; }

    // The first-in first-out priority of prio between the policy's minimum
    // and maximum; 0 for a value outside the enumeration.
    static int ConvertToSystemPriority(int prio, int minPrio, int maxPrio);

private:
    ThreadPosix(ThreadRunFunction func, void *object, ThreadPriority prio);
    static bool Run(void *self);
    bool ApplyPriority();

    std::atomic<ThreadRunFunction> runFunction_;
    void *obj_;
    ThreadPriority prio_;
    char name_[kThreadMaxNameLength];
    ruvedor::ThreadWrapper *thread_ = nullptr;
    ruvedor::EventWrapper *started_ = nullptr;   // set by the thread's first pass
    bool firstPass_ = true;                       // the thread's own
    std::atomic<bool> priorityOk_{true};
};

} // namespace plon
