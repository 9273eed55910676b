#include "system_wrappers/source/thread_posix.h"

#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/trace.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ruvedor {

namespace {
std::atomic<bool> realtimeScheduling{false};
constexpr size_t kStackSize = 1024 * 1024;
constexpr unsigned long kStartWaitMs = 10000;
} // namespace

ThreadWrapper* ThreadWrapper::CreateThread(ThreadRunFunction func, void* object,
                                           ThreadPriority prio, const char* threadName,
                                           const char*, const char*, int)
{
    ThreadPosix* t = new ThreadPosix(func, object, prio, threadName);
    if (t->Construct() != 0) {
        delete t;
        return nullptr;
    }
    return t;
}

uint32_t ThreadWrapper::GetThreadId()
{
    // Asked for every trace line: one system call per thread is enough.
    thread_local const uint32_t id = static_cast<uint32_t>(syscall(SYS_gettid));
    return id;
}

void ThreadWrapper::EnableRealtimeScheduling(bool enable) { realtimeScheduling.store(enable); }

bool ThreadWrapper::RealtimeSchedulingEnabled() { return realtimeScheduling.load(); }

ThreadPosix::ThreadPosix(ThreadRunFunction func, void* object, ThreadPriority prio,
                         const char* threadName)
    : runFunction_(func),
      obj_(object),
      alive_(false),
      dead_(true),
      prio_(prio),
      event_(EventWrapper::Create()),
      setThreadName_(true),
      attrInitialized_(false),
      thread_(),
      started_(false)
{
    const char* name = threadName ? threadName : "ruvedor";
    std::strncpy(name_, name, kThreadMaxNameLength - 1);
    name_[kThreadMaxNameLength - 1] = '\0';
}

int ThreadPosix::Construct()
{
    if (!event_)
        return -1;
    int r = pthread_attr_init(&attr_);
    attrInitialized_ = r == 0;
    return r;
}

ThreadPosix::~ThreadPosix()
{
    // A Stop or a Start that gave up on a starved machine leaves the thread
    // running: it still reads this object, so the object outlives it.
    if (started_ && !pthread_equal(thread_, pthread_self()))
        WaitUntilDead();
    if (attrInitialized_)
        pthread_attr_destroy(&attr_);
    delete event_;
}

int ThreadPosix::ConvertToSystemPriority(ThreadPriority prio, int minPrio, int maxPrio)
{
    switch (prio) {
    case kLowPriority: return minPrio + 1;
    case kNormalPriority: return (minPrio + maxPrio) / 2;
    case kHighPriority: return maxPrio - 3;
    case kHighestPriority: return maxPrio - 2;
    case kRealtimePriority: return maxPrio - 1;
    }
    return (minPrio + maxPrio) / 2;
}

bool ThreadPosix::Start(unsigned int&, bool waitUntilRunning)
{
    if (!runFunction_.load())
        return false;
    if (started_)
        return false;   // a thread object is started once
    int r = pthread_attr_setdetachstate(&attr_, PTHREAD_CREATE_DETACHED);
    r |= pthread_attr_setstacksize(&attr_, kStackSize);
    if (waitUntilRunning)
        event_->Reset();
    if (r != 0)
        return false;
    // Alive and not dead from here, so that a Stop before the thread runs
    // waits for it instead of letting the owner delete the object under it.
    alive_.store(true);
    dead_.store(false);
    if (pthread_create(&thread_, &attr_, &StartThread, this) != 0) {
        alive_.store(false);
        dead_.store(true);
        return false;
    }
    started_ = true;
    if (!waitUntilRunning)
        return true;
    if (event_->Wait(kStartWaitMs) == kEventSignaled)
        return true;
    runFunction_.store(nullptr);
    return false;
}

void* ThreadPosix::StartThread(void* self)
{
    static_cast<ThreadPosix*>(self)->Run();
    return nullptr;
}

void ThreadPosix::Run()
{
    // Set last, also when the thread is cancelled: the owner may delete the
    // object once dead is set.
    struct MarkDead {
        std::atomic<bool>& dead;
        ~MarkDead() { dead.store(true); }
    } markDead{dead_};

    event_->Set();

    // The trace's own writer never traces: a trace reference it held could be the last one, and
    // the trace would then be deleted on its writer, which waits for itself and runs on freed.
    const bool traceWriter = std::strcmp(name_, "Trace") == 0;

    if (setThreadName_) {
        // The kernel keeps 15 characters of a thread's name.
        char shortName[16];
        std::strncpy(shortName, name_, sizeof(shortName) - 1);
        shortName[sizeof(shortName) - 1] = '\0';
        pthread_setname_np(pthread_self(), shortName);
        if (!traceWriter)
            Trace::Add(kTraceStateInfo, kTraceUtility, -1, "Thread with name:%s started ", name_);
    }

    // Only the highest and realtime priorities take the real-time policy:
    // low, normal and high threads stay time-shared beside them.
    if (realtimeScheduling.load() && (prio_ == kHighestPriority || prio_ == kRealtimePriority)) {
        int minPrio = sched_get_priority_min(SCHED_RR);
        int maxPrio = sched_get_priority_max(SCHED_RR);
        if (minPrio != -1 && maxPrio != -1) {
            sched_param param;
            param.sched_priority = ConvertToSystemPriority(prio_, minPrio, maxPrio);
            if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) != 0 && !traceWriter)
                Trace::Add(kTraceWarning, kTraceUtility, -1, "Thread %p failed to set prio: %d",
                           reinterpret_cast<void*>(pthread_self()), param.sched_priority);
        }
    }

    do {
        ThreadRunFunction f = runFunction_.load();
        if (!f || !f(obj_)) {
            alive_.store(false);
            break;
        }
    } while (alive_.load());

    if (!traceWriter)
        Trace::Add(kTraceStateInfo, kTraceUtility, -1, "Thread with name:%s stopped", name_);
}

void ThreadPosix::SetNotAlive() { alive_.store(false); }

bool ThreadPosix::SetAffinity(const int*, unsigned int) { return false; }

bool ThreadPosix::Stop()
{
    alive_.store(false);
    // Polled every millisecond, 10 s in all.
    for (int i = 0; i < 10000 && !dead_.load(); ++i) {
        timespec t{0, 1000 * 1000};
        nanosleep(&t, nullptr);
    }
    return dead_.load();
}

void ThreadPosix::WaitUntilDead()
{
    if (Stop())
        return;
    if (std::strcmp(name_, "Trace") != 0)
        Trace::Add(kTraceWarning, kTraceUtility, -1, "Thread with name:%s still running, waiting for it",
                   name_);
    // Without a bound: returning would free what the thread is about to read.
    while (!dead_.load()) {
        timespec t{0, 1000 * 1000};
        nanosleep(&t, nullptr);
    }
}

bool ThreadPosix::Shutdown()
{
    if (!started_)
        return true;
    return pthread_cancel(thread_) == 0;
}

} // namespace ruvedor
