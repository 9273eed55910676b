// A process-thread module that calls its observer once a second (the
// transmit mixer's periodic warnings).
//
// Process runs on the process thread; observer registration comes from the
// owner's thread; both take the module's lock.
#pragma once

#include <cstdint>

#include "modules/interface/module.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace ruvedor {
namespace voe {

class MonitorObserver {
public:
    virtual void OnPeriodicProcess() = 0;

protected:
    virtual ~MonitorObserver() {}
};

class MonitorModule : public Module {
public:
    // Milliseconds of the wall clock kept in 32 bits; tests pass their own.
    typedef int32_t (*Clock)();

    explicit MonitorModule(Clock clock = nullptr);
    ~MonitorModule() override;

    // -1 when one is registered already.
    int32_t RegisterObserver(MonitorObserver& observer);
    int32_t DeRegisterObserver();

    int32_t ChangeUniqueId(int32_t id) override;
    // Negative when overdue.
    int32_t TimeUntilNextProcess() override;
    int32_t Process() override;

    static int32_t WallClockMs();

private:
    Clock _clock;
    MonitorObserver* _observerPtr;
    CriticalSectionWrapper& _callbackCritSect;
    int32_t _lastProcessTime;
};

} // namespace voe
} // namespace ruvedor
