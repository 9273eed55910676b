/*
 * Implements an auto-reset event on a pthread mutex and condition, with an optional timer that
 * sets it. Set raises the state and wakes the waiters, and a finished wait lowers it again. The
 * timer is a thread that repeats Process: it sleeps on a second event, timerEvent_, until the next
 * deadline and then sets this one. A restart or stop sets timerEvent_ to cut that sleep short.
 */
#include "system_wrappers/source/event_posix.h"

#include "system_wrappers/interface/thread_wrapper.h"
#include "system_wrappers/source/time_util.h"

#include <cerrno>

namespace ruvedor {

EventWrapper* EventWrapper::Create(const char*, const char*, int) { return EventPosix::Create(); }

int EventWrapper::KeyPressed() { return -1; }

EventWrapper* EventPosix::Create()
{
    EventPosix* e = new EventPosix();
    // Construct can fail halfway; the destructor then destroys only what the two initialised flags
    // report as made.
    if (e->Construct() != 0) {
        delete e;
        return nullptr;
    }
    return e;
}

EventPosix::EventPosix()
    : condInitialized_(false),
      mutexInitialized_(false),
      timerThread_(nullptr),
      timerEvent_(nullptr),
      starts_(0),
      seenStarts_(0),
      startNs_(0),
      periodic_(false),
      time_(0),
      count_(0),
      state_(kDown),
      sets_(0)
{
}

int EventPosix::Construct()
{
    if (pthread_mutex_init(&mutex_, nullptr) != 0)
        return -1;
    mutexInitialized_ = true;
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0)
        return -1;
    // Deadlines are on the monotonic clock: changes of the wall clock must
    // neither stretch nor cut a wait.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    int r = pthread_cond_init(&cond_, &attr);
    pthread_condattr_destroy(&attr);
    if (r != 0)
        return -1;
    condInitialized_ = true;
    return 0;
}

EventPosix::~EventPosix()
{
    // Comes first because the timer thread calls Set, which uses the mutex and condition destroyed
    // below.
    StopTimer();
    if (condInitialized_)
        pthread_cond_destroy(&cond_);
    if (mutexInitialized_)
        pthread_mutex_destroy(&mutex_);
}

bool EventPosix::Set()
{
    if (pthread_mutex_lock(&mutex_) != 0)
        return false;
    state_ = kUp;
    ++sets_;
    pthread_cond_broadcast(&cond_);
    pthread_mutex_unlock(&mutex_);
    return true;
}

bool EventPosix::Reset()
{
    if (pthread_mutex_lock(&mutex_) != 0)
        return false;
    state_ = kDown;
    pthread_mutex_unlock(&mutex_);
    return true;
}

EventWaitResult EventPosix::Wait(unsigned long maxTimeMs)
{
    // A negative deadline stands for no deadline at all.
    if (maxTimeMs == kEventInfinite)
        return WaitUntil(-1);
    return WaitUntil(MonotonicNs() + static_cast<int64_t>(maxTimeMs) * 1000000);
}

EventWaitResult EventPosix::WaitUntil(int64_t deadlineNs)
{
    if (pthread_mutex_lock(&mutex_) != 0)
        return kEventError;
    EventWaitResult result = kEventSignaled;
    if (state_ != kUp) {
        timespec deadline = NsToTimespec(deadlineNs < 0 ? 0 : deadlineNs);
        const uint64_t sets = sets_;
        // Spurious wakeups go round again. If two threads wait and a set moves sets_ from 4 to 5,
        // the second one still leaves after the first has lowered state_.
        while (state_ != kUp && sets_ == sets) {
            int r = deadlineNs < 0 ? pthread_cond_wait(&cond_, &mutex_)
                                   : pthread_cond_timedwait(&cond_, &mutex_, &deadline);
            if (r == ETIMEDOUT) {
                // A set may arrive between the timeout and getting the mutex back; it counts as
                // signaled and is not lost.
                result = state_ == kUp || sets_ != sets ? kEventSignaled : kEventTimeout;
                break;
            }
            if (r != 0) {
                result = kEventError;
                break;
            }
        }
    }
    // Uses up the set: one made while nobody waits lets at most one later wait through.
    state_ = kDown;
    pthread_mutex_unlock(&mutex_);
    return result;
}

bool EventPosix::StartTimer(bool periodic, unsigned long timeMs)
{
    // The thread stays until StopTimer, even after a one-shot timer has fired. A periodic timer
    // has to be stopped before it can be started again.
    if (timerThread_) {
        if (periodic_.load())
            return false;
        // Restart a one-shot timer: the timer thread takes a new start time.
        time_.store(timeMs);
        // Counted after time_ is stored, so a timer thread that sees the new count also reads the
        // new time.
        starts_.fetch_add(1);
        timerEvent_->Set();
        return true;
    }
    timerEvent_ = static_cast<EventPosix*>(EventPosix::Create());
    if (!timerEvent_)
        return false;
    timerThread_ = ThreadWrapper::CreateThread(Run, this, kRealtimePriority, "event_timer_thread");
    if (!timerThread_) {
        delete timerEvent_;
        timerEvent_ = nullptr;
        return false;
    }
    periodic_.store(periodic);
    time_.store(timeMs);
    // Leaves seenStarts_ one behind starts_, which makes the first pass take a start time. It is
    // written before the thread starts, as that thread owns it afterwards.
    seenStarts_ = starts_.load();
    starts_.fetch_add(1);
    unsigned int id = 0;
    return timerThread_->Start(id, true);
}

bool EventPosix::Run(void* obj) { return static_cast<EventPosix*>(obj)->Process(); }

bool EventPosix::Process()
{
    const uint64_t starts = starts_.load();
    if (starts != seenStarts_) {
        seenStarts_ = starts;
        startNs_ = MonotonicNs();
        count_ = 0;
    }
    // Fixed steps from the start time: the time a step takes does not add up.
    int64_t deadline = startNs_ + static_cast<int64_t>(count_ + 1) * time_.load() * 1000000;
    // The deadline belongs to step count_ + 1: with time_ 20 and count_ 2 it lies 60 ms after
    // startNs_.
    EventWaitResult r = timerEvent_->WaitUntil(deadline);
    if (r == kEventSignaled)
        return true;   // restarted or stopped: the next pass looks
    if (r == kEventError)
        return false;
    if (starts_.load() != seenStarts_)
        return true;   // restarted as the wait ended
    ++count_;
    // A one-shot timer sets the event on its first step only. The thread keeps stepping silently,
    // ready for a restart.
    if (periodic_.load() || count_ == 1)
        Set();
    return true;
}

bool EventPosix::StopTimer()
{
    if (!timerThread_)
        return true;
    // Marked before the wake-up, so the woken thread ends its loop instead of sleeping through
    // another period.
    timerThread_->SetNotAlive();
    timerEvent_->Set();
    if (!timerThread_->Stop())
        return false;   // the thread may still run: keep what it uses
    delete timerThread_;
    timerThread_ = nullptr;
    delete timerEvent_;
    timerEvent_ = nullptr;
    count_ = 0;
    return true;
}

} // namespace ruvedor
