/*
 * Declares the pthread critical section, whose private mutex is opened to ConditionVariablePosix
 * because a pthread wait needs the mutex itself.
 */
#pragma once

#include "system_wrappers/interface/critical_section_wrapper.h"

#include <pthread.h>

namespace ruvedor {

class CriticalSectionPosix : public CriticalSectionWrapper {
public:
    CriticalSectionPosix();
    ~CriticalSectionPosix() override;
    void Enter() override;
    bool TryEnter() override;
    void Leave() override;

private:
    friend class ConditionVariablePosix;
    pthread_mutex_t mutex_;
};

} // namespace ruvedor
