// Condition variable that sleeps on an engine critical section.
#pragma once

namespace ruvedor {

class CriticalSectionWrapper;

class ConditionVariableWrapper {
public:
    static ConditionVariableWrapper* CreateConditionVariable(const char* label = nullptr,
                                                             const char* file = nullptr,
                                                             int line = 0);
    virtual ~ConditionVariableWrapper() {}
    // The caller holds critSect, which must come from
    // CriticalSectionWrapper::CreateCriticalSection.
    virtual void SleepCS(CriticalSectionWrapper& critSect) = 0;
    // False only when the time limit passed (0xFFFFFFFF waits without limit).
    virtual bool SleepCS(CriticalSectionWrapper& critSect, unsigned long maxTimeMs) = 0;
    virtual void Wake() = 0;
    virtual void WakeAll() = 0;
};

} // namespace ruvedor
