// The task "Plon" and its timers, behind a small interface: the OS layer's
// module task and timers in the product, a clock-driven double in tests.
#pragma once

#include <cstdint>

namespace plon {

// (context, timer id, type, parameter) on the task's thread.
using PlonExpiryFn = void (*)(void *context, uint32_t id, uint32_t type, uint64_t parm);
// (timer id, type, parameter) on the timer thread.
using PlonTimerFn = void (*)(uint32_t id, uint32_t type, uint64_t parm);

class PlonTasks {
public:
    virtual ~PlonTasks() = default;
    // Starts the task; false when it cannot be made.
    virtual bool startTask(PlonExpiryFn expiry, void *context) = 0;
    virtual void stopTask() = 0;
    // A stopped timer of the task (mode 1 cyclic, 2 one-shot); 0 on failure.
    virtual uint32_t create(uint32_t mode, uint32_t type) = 0;
    // A stopped timer of no task whose expiries call fn on the timer thread
    // (started with start, stopped and removed as the others); 0 on failure.
    virtual uint32_t createFree(uint32_t, uint32_t, uint64_t, PlonTimerFn) { return 0; }
    // (Re)starts it for ms with the type and parameter its expiry carries.
    virtual bool start(uint32_t id, uint32_t type, uint32_t ms, uint64_t parm) = 0;
    virtual void stop(uint32_t id) = 0;
    virtual void remove(uint32_t id) = 0;
    virtual bool running(uint32_t id) = 0;
};

// The OS layer's task "Plon" (message priority 4, no thread of its own).
PlonTasks &osTasks();

} // namespace plon
