// Worker threads of the media transport: a run function called over and
// over on a named thread until it returns false or the owner stops it. A thin
// layer over the media engine's threads (system_wrappers/interface/thread_wrapper.h).
//
// The owner starts, stops and deletes the thread; the run function runs on
// the thread alone. Real-time scheduling is asked for only when the engine's
// switch allows it (ruvedor::ThreadWrapper::EnableRealtimeScheduling) and
// only where the system grants it: refused, the thread keeps the default
// policy and Start still succeeds.
#pragma once

#include "system_wrappers/interface/thread_wrapper.h"

#include <cstdint>

namespace plon {

// The engine's run function and priority classes (1 low to 5 real time).
using ThreadRunFunction = ruvedor::ThreadRunFunction;
using ThreadPriority = ruvedor::ThreadPriority;
using ruvedor::kHighestPriority;
using ruvedor::kHighPriority;
using ruvedor::kLowPriority;
using ruvedor::kNormalPriority;
using ruvedor::kRealtimePriority;

class ThreadWrapper {
public:
    enum { kThreadMaxNameLength = 64 };

    // A thread not yet started, or null. Without a name it is called
    // "ruvedor"; names are cut to 63 characters (15 reach the kernel). The
    // caller's own cancellation settings are left alone.
    static ThreadWrapper *CreateThread(ThreadRunFunction func, void *object, ThreadPriority prio,
                                       const char *name);

    virtual ~ThreadWrapper() {}
    // The thread ends after the current call of its run function.
    virtual void SetNotAlive() = 0;
    // Starts the thread and waits (at most 10 s) until it runs; false without
    // a run function, when it does not start, or when the system calls the
    // scheduling parameters invalid. threadId is not written.
    virtual bool Start(unsigned int &threadId) = 0;
    // Not supported: false.
    virtual bool SetAffinity(const int *processorNumbers, unsigned int amountOfProcessors) = 0;
    // Ends the loop and waits at most 10 s for the thread; true once it ended.
    virtual bool Stop() = 0;
    // Asks the thread to end after its current call, without waiting. Never
    // cancels it: a thread cancelled inside malloc or a lock corrupts them.
    virtual bool Shutdown() = 0;
};

} // namespace plon
