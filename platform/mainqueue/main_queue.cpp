/*
 * Runs posted functions, repeating ticks and delayed one-shots one at a time on the thread that is
 * inside loop(). The run, runFor and drain calls differ just in whether loop() waits and until
 * when. Each turn takes one due item under mu_, releases the lock to run it, then looks again, so
 * a running function may itself post, cancel or stop. Adding work or asking for a stop changes the
 * shared state under mu_ and then signals cv_, which makes a sleeping loop work out its deadline
 * anew.
 */
#include "platform/mainqueue/main_queue.h"

#include <algorithm>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace wexo::platform {

namespace {
// Whether this thread is the process's first one: -1 not yet known. Asked on every log line, so
// each thread makes the two system calls once; a fork makes the forking thread the child's first.
thread_local int t_initial = -1;

// Runs in the child after a fork. The forking thread is the sole thread there, so clearing its own
// copy is enough: a worker that had cached 0 finds its thread id equal to the new process id and
// gets 1.
void forgetInitial() { t_initial = -1; }

bool isInitialThread()
{
    if (t_initial < 0) {
        // The static makes the registration happen once per process, whichever thread asks first.
        static const int registered = pthread_atfork(nullptr, nullptr, forgetInitial);
        (void)registered;
        t_initial = static_cast<pid_t>(syscall(SYS_gettid)) == getpid() ? 1 : 0;
    }
    return t_initial == 1;
}
} // namespace

MainQueue::MainQueue() = default;

MainQueue::~MainQueue()
{
    // A std::thread destroyed while still joinable terminates the process, so the worker has to be
    // ended first.
    stopThread();
}

MainQueue& MainQueue::instance()
{
    // Never destroyed: OS-layer threads may still post while the process exits.
    static MainQueue* q = new MainQueue();
    return *q;
}

bool MainQueue::post(Task fn)
{
    // An empty function would throw when the loop called it, so it is refused here.
    if (!fn)
        return false;
    {
        std::lock_guard<std::mutex> lk(mu_);
        tasks_.push_back(std::move(fn));
    }
    cv_.notify_one();
    return true;
}

void MainQueue::run()
{
    // The largest time point stands for no deadline.
    loop(true, Clock::time_point::max());
}

size_t MainQueue::runFor(Clock::duration d)
{
    // The limit is checked when nothing is due, so work that is already due still runs after it
    // has passed.
    return loop(true, now() + d);
}

size_t MainQueue::drain()
{
    // Functions posted by the ones being run are picked up too; the call returns once a turn finds
    // nothing due.
    return loop(false, now());
}

void MainQueue::stop()
{
    {
        std::lock_guard<std::mutex> lk(mu_);
        stopRequested_ = true;
    }
    cv_.notify_all();
}

// Hands out at most one item per call, through tickFn for a tick and through out for the rest. The
// caller must hold mu_ and run the item after releasing it.
bool MainQueue::takeDueLocked(Clock::time_point now, Task& out, std::shared_ptr<Task>& tickFn)
{
    // Ticks that are due go first so a busy queue cannot starve them.
    for (auto& t : ticks_) {
        if (t.next <= now) {
            tickFn = t.fn;
            t.next += t.period;
            // Skips missed periods but keeps the phase. With period 10, next 100 and now 135, next
            // becomes 110, missed is 25 / 10 + 1 = 3, and next ends at 140.
            if (t.next <= now) {
                auto missed = (now - t.next) / t.period + 1;
                t.next += missed * t.period;
            }
            return true;
        }
    }
    // The list is unsorted, so the whole of it is searched; end() means no candidate yet. Ties on
    // due go by seq, not id, because ids wrap round.
    auto first = delayed_.end();
    for (auto it = delayed_.begin(); it != delayed_.end(); ++it)
        if (it->due <= now && (first == delayed_.end() || it->due < first->due ||
                               (it->due == first->due && it->seq < first->seq)))
            first = it;
    if (first != delayed_.end()) {
        out = std::move(first->fn);
        delayed_.erase(first);
        return true;
    }
    if (!tasks_.empty()) {
        out = std::move(tasks_.front());
        tasks_.pop_front();
        return true;
    }
    return false;
}

size_t MainQueue::loop(bool wait, Clock::time_point until)
{
    size_t ran = 0;
    std::unique_lock<std::mutex> lk(mu_);
    mainId_ = std::this_thread::get_id();
    mainIdSet_ = true;
    for (;;) {
        if (stopRequested_) {
            // Clearing the flag as it is consumed makes a stop end one loop and lets a later run
            // start normally.
            stopRequested_ = false;
            break;
        }
        auto now = this->now();
        Task task;
        std::shared_ptr<Task> tickFn;
        if (takeDueLocked(now, task, tickFn)) {
            // mu_ is not recursive, so a function that posts or cancels would deadlock if it ran
            // under the lock.
            lk.unlock();
            if (tickFn)
                (*tickFn)();
            else
                task();
            ++ran;
            // Releases the captures before the lock is taken again, since a captured object's
            // destructor may call back into the queue.
            task = nullptr;
            tickFn.reset();
            lk.lock();
            continue;
        }
        if (!wait || now >= until)
            break;
        // Sleeps until the earliest of the limit, the next tick and the next delayed post. Early
        // or spurious wake-ups do no harm, as the next turn checks everything again.
        auto deadline = until;
        for (const auto& t : ticks_)
            if (t.next < deadline)
                deadline = t.next;
        for (const auto& d : delayed_)
            if (d.due < deadline)
                deadline = d.due;
        if (deadline == Clock::time_point::max())
            cv_.wait(lk);
        else
            cv_.wait_until(lk, deadline);
    }
    return ran;
}

bool MainQueue::startThread()
{
    std::lock_guard<std::mutex> lk(mu_);
    // A worker whose loop has ended stays joinable, so this returns false until stopThread() has
    // joined it.
    if (worker_.joinable())
        return false;
    // The new loop needs mu_, still held here, so worker_ is set before any function runs and
    // stopThread() can recognise the worker's own id.
    worker_ = std::thread([this] { run(); });
    return true;
}

void MainQueue::stopThread()
{
    std::thread t;
    {
        std::lock_guard<std::mutex> lk(mu_);
        if (!worker_.joinable())
            return;
        // A thread cannot join itself.
        if (worker_.get_id() == std::this_thread::get_id()) {
            // Called from a queued function: let the loop end, detach ourselves.
            stopRequested_ = true;
            worker_.detach();
            return;
        }
        stopRequested_ = true;
        // Moved out so that the join happens without mu_, which the loop needs in order to see the
        // stop.
        t = std::move(worker_);
    }
    cv_.notify_all();
    t.join();
}

bool MainQueue::isMainThread() const
{
    std::lock_guard<std::mutex> lk(mu_);
    // Once a loop has started, mainId_ stays set after it returns, so the last thread to enter
    // loop() keeps counting as the main one.
    if (!mainIdSet_)
        return isInitialThread();
    return mainId_ == std::this_thread::get_id();
}

uint32_t MainQueue::addTick(Clock::duration period, Task fn)
{
    // takeDueLocked() divides by the period, so zero must not get in.
    if (period <= Clock::duration::zero() || !fn)
        return 0;
    uint32_t id;
    {
        std::lock_guard<std::mutex> lk(mu_);
        id = nextIdLocked();
        ticks_.push_back(Tick{id, period, now() + period, std::make_shared<Task>(std::move(fn))});
    }
    cv_.notify_all();
    return id;
}

uint32_t MainQueue::nextIdLocked()
{
    // Ticks and delayed posts share the ids; a wrapped counter skips ids still in use.
    for (;;) {
        uint32_t id = nextTickId_++;
        // 0 is the failure value of addTick() and postAfter(), so after 4294967295 the counter
        // goes on at 1.
        if (nextTickId_ == 0)
            nextTickId_ = 1;
        bool used = false;
        for (const auto& t : ticks_)
            used = used || t.id == id;
        for (const auto& d : delayed_)
            used = used || d.id == id;
        if (!used)
            return id;
    }
}

uint32_t MainQueue::postAfter(Clock::duration delay, Task fn)
{
    if (!fn)
        return 0;
    uint32_t id;
    {
        std::lock_guard<std::mutex> lk(mu_);
        id = nextIdLocked();
        // Without the clamp, a delay of -5 ms would sort ahead of posts that were already due now.
        auto due = now() + std::max(delay, Clock::duration::zero());
        delayed_.push_back(Delayed{id, due, delayedSeq_++, std::move(fn)});
    }
    cv_.notify_all();
    return id;
}

bool MainQueue::cancel(uint32_t id)
{
    Task dropped;
    {
        std::lock_guard<std::mutex> lk(mu_);
        // The loop takes a post off this list before running it, so one that has started is no
        // longer found. Tick ids are not looked up here.
        for (auto it = delayed_.begin(); it != delayed_.end(); ++it) {
            if (it->id == id) {
                dropped = std::move(it->fn);
                delayed_.erase(it);
                break;
            }
        }
    }
    // The function's captures are released outside the lock.
    return static_cast<bool>(dropped);
}

size_t MainQueue::delayedPending() const
{
    std::lock_guard<std::mutex> lk(mu_);
    return delayed_.size();
}

void MainQueue::setClockForTesting(std::function<Clock::time_point()> now)
{
    // The loop, addTick() and postAfter() call this clock with mu_ held, so it must not call back
    // into the queue.
    std::lock_guard<std::mutex> lk(mu_);
    now_ = std::move(now);
}

bool MainQueue::removeTick(uint32_t id)
{
    std::lock_guard<std::mutex> lk(mu_);
    for (auto it = ticks_.begin(); it != ticks_.end(); ++it) {
        if (it->id == id) {
            // If the tick is running now, the loop's own shared pointer keeps its function alive
            // until the call ends.
            ticks_.erase(it);
            return true;
        }
    }
    return false;
}

size_t MainQueue::pending() const
{
    std::lock_guard<std::mutex> lk(mu_);
    return tasks_.size();
}

} // namespace wexo::platform
