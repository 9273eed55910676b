// One thread that runs the periodic work of engine modules: each registered
// module says how long it can wait and gets Process once that time has come.
//
// Threads: Start, Stop, RegisterModule and DeRegisterModule come from API
// threads and wait for a running cycle to end. A module may register or
// remove modules from inside its TimeUntilNextProcess or Process: a removed
// module is not called again, and the list itself changes once the cycle
// has walked it (a module registered there is first asked in the next
// cycle). Stop must not be called from inside Process.
#pragma once

#include <cstdint>

#include "modules/interface/module.h"

namespace ruvedor {

class ProcessThread {
public:
    static ProcessThread* CreateProcessThread();
    // Null is ignored.
    static void DestroyProcessThread(ProcessThread* module);

    // -1 when already started.
    virtual int32_t Start(const char* threadName = nullptr) = 0;
    // 0 also when none runs; -1 when the thread did not end.
    virtual int32_t Stop() = 0;
    // -1 when already registered.
    virtual int32_t RegisterModule(Module* module) = 0;
    // -1 when not registered.
    virtual int32_t DeRegisterModule(const Module* module) = 0;

    virtual ~ProcessThread() {}
};

} // namespace ruvedor
