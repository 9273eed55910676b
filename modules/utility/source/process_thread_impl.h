// The module process thread: a worker that waits at most 100 ms (at least
// 7 ms) for the soonest module and then calls every module that is due.
#pragma once

#include <vector>

#include "modules/utility/interface/process_thread.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/list_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"

namespace ruvedor {

class ProcessThreadImpl : public ProcessThread {
public:
    ProcessThreadImpl();
    ~ProcessThreadImpl() override;

    int32_t Start(const char* threadName = nullptr) override;
    int32_t Stop() override;
    int32_t RegisterModule(Module* module) override;
    int32_t DeRegisterModule(const Module* module) override;

protected:
    // Takes the wake-up event (tests hand in one they drive).
    explicit ProcessThreadImpl(EventWrapper* timeEvent);
    static bool Run(void* obj);
    bool Process();

private:
    // Under the lock: erases the modules removed and adds those registered
    // while the worker walked the list.
    void ApplyChangesFromCycle();
    bool RemovedInCycle(const Module* module) const;

    EventWrapper& _timeEvent;
    CriticalSectionWrapper* _critSectModules;
    ListWrapper _modules;
    ThreadWrapper* _thread;
    // Set while the worker walks the list under the lock, so only the worker
    // itself (from a module's call) sees it set.
    bool _inCycle = false;
    std::vector<Module*> _addedInCycle;
    std::vector<const Module*> _removedInCycle;
};

} // namespace ruvedor
