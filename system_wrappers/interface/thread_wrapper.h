// Worker threads of the media engine.
#pragma once

#include <cstdint>

namespace ruvedor {

// Called again and again while it returns true; false ends the thread's loop.
typedef bool (*ThreadRunFunction)(void* object);

enum ThreadPriority {
    kLowPriority = 1,
    kNormalPriority = 2,
    kHighPriority = 3,
    kHighestPriority = 4,
    kRealtimePriority = 5
};

class ThreadWrapper {
public:
    enum { kThreadMaxNameLength = 64 };

    // A new, not yet started thread, or null. Without a name the thread is
    // called "ruvedor"; names are cut to 63 characters.
    static ThreadWrapper* CreateThread(ThreadRunFunction func, void* object,
                                       ThreadPriority prio = kNormalPriority,
                                       const char* threadName = nullptr,
                                       const char* label = nullptr, const char* file = nullptr,
                                       int line = 0);

    // The calling thread's kernel thread id.
    static uint32_t GetThreadId();

    // When enabled here, threads of the highest and realtime priorities (4
    // and 5) run under the real-time policy SCHED_RR at their mapped level;
    // the others stay time-shared. Off by default: it needs privileges and
    // can starve the machine.
    static void EnableRealtimeScheduling(bool enable);
    static bool RealtimeSchedulingEnabled();

    virtual ~ThreadWrapper() {}
    // Asks the thread to end after the current call of its run function.
    virtual void SetNotAlive() = 0;
    // threadId is left unchanged. With waitUntilRunning, returns only once the
    // thread runs (at most 10 s).
    virtual bool Start(unsigned int& threadId, bool waitUntilRunning = true) = 0;
    virtual bool SetAffinity(const int* processorNumbers, unsigned int amountOfProcessors) = 0;
    // Ends the loop and waits (at most 10 s) until the thread is done.
    virtual bool Stop() = 0;
    // Cancels the thread forcibly.
    virtual bool Shutdown() = 0;
};

} // namespace ruvedor
