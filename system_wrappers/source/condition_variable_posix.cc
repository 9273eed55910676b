/*
 * Implements the condition variable on a pthread condition that runs on the monotonic clock. Both
 * SleepCS forms wait on the mutex inside a CriticalSectionPosix, which the caller must have
 * entered; it is released during the sleep and held again on return.
 */
#include "system_wrappers/interface/condition_variable_wrapper.h"

#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/source/critical_section_posix.h"
#include "system_wrappers/source/time_util.h"

#include <cerrno>
#include <pthread.h>

namespace ruvedor {

class ConditionVariablePosix : public ConditionVariableWrapper {
public:
    ConditionVariablePosix()
    {
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        // Timed waits read their deadline on this clock, so setting the wall clock does not move a
        // timeout.
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&cond_, &attr);
        pthread_condattr_destroy(&attr);
    }
    ~ConditionVariablePosix() override { pthread_cond_destroy(&cond_); }

    void SleepCS(CriticalSectionWrapper& critSect) override
    {
        // The cast is unchecked: the critical section must be a CriticalSectionPosix.
        auto& cs = static_cast<CriticalSectionPosix&>(critSect);
        pthread_cond_wait(&cond_, &cs.mutex_);
    }

    bool SleepCS(CriticalSectionWrapper& critSect, unsigned long maxTimeMs) override
    {
        auto& cs = static_cast<CriticalSectionPosix&>(critSect);
        if (maxTimeMs == kEventInfinite) {
            pthread_cond_wait(&cond_, &cs.mutex_);
            return true;
        }
        timespec deadline = MonotonicDeadline(maxTimeMs);
        // False means timeout only. True may also be a spurious wakeup, so the caller has to test
        // its condition again.
        return pthread_cond_timedwait(&cond_, &cs.mutex_, &deadline) != ETIMEDOUT;
    }

    void Wake() override { pthread_cond_signal(&cond_); }
    void WakeAll() override { pthread_cond_broadcast(&cond_); }

private:
    pthread_cond_t cond_;
};

ConditionVariableWrapper* ConditionVariableWrapper::CreateConditionVariable(const char*,
                                                                           const char*, int)
{
    return new ConditionVariablePosix();
}

} // namespace ruvedor
