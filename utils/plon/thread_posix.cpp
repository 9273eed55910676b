/*
 * Runs the caller's function on an engine thread whose entry is the static Run, with the
 * ThreadPosix object as its argument. Start launches the thread and blocks on an event until the
 * first pass of Run has applied the priority and signalled. From then on each pass calls the
 * caller's function, and its result is handed back to the engine's loop. The function pointer and
 * the priority result are atomic because the owner and the thread both use them.
 */
#include "utils/plon/thread_posix.h"

#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "system_wrappers/source/thread_posix.h"

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace plon {

namespace {
constexpr unsigned long kStartWaitMs = 10000;
}

ThreadWrapper *ThreadWrapper::CreateThread(ThreadRunFunction func, void *object, ThreadPriority prio,
                                           const char *name)
{
    return ThreadPosix::Create(func, object, prio, name);
}

ThreadPosix::ThreadPosix(ThreadRunFunction func, void *object, ThreadPriority prio)
    : runFunction_(func), obj_(object), prio_(prio)
{
}

ThreadPosix *ThreadPosix::Create(ThreadRunFunction func, void *object, ThreadPriority prio, const char *name)
{
    auto *t = new (std::nothrow) ThreadPosix(func, object, prio);
    if (!t)
        return nullptr;
    // strncpy writes no terminator when the name has 63 characters or more, hence the explicit one
    // in the last place.
    std::strncpy(t->name_, name ? name : "ruvedor", kThreadMaxNameLength - 1);
    t->name_[kThreadMaxNameLength - 1] = '\0';
    t->started_ = ruvedor::EventWrapper::Create();
    // The engine's thread keeps the default policy itself; the first pass here
    // asks for this layer's own first-in first-out mapping.
    t->thread_ = ruvedor::ThreadWrapper::CreateThread(&ThreadPosix::Run, t, ruvedor::kNormalPriority, t->name_);
    // Either part may be missing here; the destructor copes, since deleting a null pointer does
    // nothing.
    if (!t->started_ || !t->thread_) {
        delete t;
        return nullptr;
    }
    return t;
}

ThreadPosix::~ThreadPosix()
{
    // The thread goes before the event, because Run uses the event.
    delete thread_;
    delete started_;
}

int ThreadPosix::ConvertToSystemPriority(int prio, int minPrio, int maxPrio)
{
    // The engine's mapping of the five classes; no class, no priority.
    if (prio < kLowPriority || prio > kRealtimePriority)
        return 0;
    return ruvedor::ThreadPosix::ConvertToSystemPriority(ThreadPriority(prio), minPrio, maxPrio);
}

bool ThreadPosix::ApplyPriority()
{
    if (!ruvedor::ThreadWrapper::RealtimeSchedulingEnabled())
        return true;
    const int minPrio = sched_get_priority_min(SCHED_FIFO);
    const int maxPrio = sched_get_priority_max(SCHED_FIFO);
    if (minPrio == -1 || maxPrio == -1)
        return false;
    sched_param param{};
    // A class outside the enumeration becomes 0, which lies below the first-in first-out range on
    // Linux, so the call below answers EINVAL and Start reports false.
    param.sched_priority = ConvertToSystemPriority(prio_, minPrio, maxPrio);
    // Refused for want of the right, the thread runs on at the default policy.
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != EINVAL;
}

bool ThreadPosix::Run(void *self)
{
    auto *t = static_cast<ThreadPosix *>(self);
    // The priority is set from inside the thread, as ApplyPriority works on pthread_self(). Its
    // result must be stored before the event is set, because Start reads it as soon as its wait
    // ends.
    if (t->firstPass_) {
        t->firstPass_ = false;
        t->priorityOk_.store(t->ApplyPriority());
        t->started_->Set();
    }
    // Loaded afresh on each pass, so that a pointer cleared by Start ends the loop at the next
    // pass.
    ThreadRunFunction f = t->runFunction_.load();
    return f && f(t->obj_);
}

bool ThreadPosix::Start(unsigned int &threadId)
{
    if (!runFunction_.load())
        return false;
    started_->Reset();
    unsigned int unused = 0;
    if (!thread_->Start(unused, true) || started_->Wait(kStartWaitMs) != ruvedor::kEventSignaled) {
        // A thread that comes up after the wait has run out finds no function and returns false at
        // once, without touching the caller's object. Later calls of Start fail as well.
        runFunction_.store(nullptr);
        return false;
    }
    (void)threadId;
    // False here comes from the scheduling parameters alone: the thread is already running with
    // its function set, so the owner still has to stop it.
    return priorityOk_.load();
}

void ThreadPosix::SetNotAlive() { thread_->SetNotAlive(); }

bool ThreadPosix::SetAffinity(const int *, unsigned int) { return false; }

bool ThreadPosix::Stop() { return thread_->Stop(); }

bool ThreadPosix::Shutdown()
{
    thread_->SetNotAlive();
    return true;
}

} // namespace plon
