// The application's main queue: a serial executor standing for the main thread
// of the host application. Functions posted to it run one at a time, in the
// order they were posted, on whichever thread runs the queue: the application's
// own thread (run) or an internal one (startThread). Repeating ticks and
// delayed one-shot posts run on the same queue, on the queue's clock. All
// times are monotonic.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace wexo::platform {

class MainQueue {
public:
    using Task = std::function<void()>;
    using Clock = std::chrono::steady_clock;

    MainQueue();
    ~MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    // The process-wide queue used by the OS layer's port.
    static MainQueue& instance();

    // Queues fn; returns false only when fn is empty.
    bool post(Task fn);

    // Runs queued functions and ticks on the calling thread until stop().
    // A stop() that arrives before run() starts makes run() return at once.
    void run();
    // Runs for at most `d` or until stop(); returns the number of functions and ticks run.
    size_t runFor(Clock::duration d);
    // Runs what is due now without waiting; returns how many ran.
    size_t drain();
    // Makes the running loop return after the function it is running, if any.
    // Functions still queued stay queued for the next run.
    void stop();

    // Runs the queue on an internal thread; false if it already runs there.
    bool startThread();
    // Stops and joins the internal thread; queued functions stay queued.
    void stopThread();

    // True on the thread that runs the queue; before any thread has run it,
    // the process's initial thread counts as the main thread.
    bool isMainThread() const;

    // Adds a repeating tick; returns its id (> 0), or 0 when period <= 0 or fn empty.
    // Ticks keep their phase: a late tick does not push the following ones back,
    // and missed periods are skipped rather than run in a burst.
    uint32_t addTick(Clock::duration period, Task fn);
    // Removes a tick; a tick running now finishes its current call.
    bool removeTick(uint32_t id);

    // Runs fn once, `delay` after now on the queue's clock (a delay <= 0: at the next
    // turn); returns its id (> 0, never one of a live tick), or 0 when fn is empty. Due
    // posts run before plain posts, earliest first, those due together in posting order.
    uint32_t postAfter(Clock::duration delay, Task fn);
    // Cancels a delayed post that has not started; false when it ran, runs or is unknown.
    bool cancel(uint32_t id);
    // Delayed posts not yet run.
    size_t delayedPending() const;

    size_t pending() const;

    // Replaces the queue's clock for ticks and drain() (null: the steady clock), so tests
    // can step time; waits in run() and runFor() still sleep on the steady clock.
    void setClockForTesting(std::function<Clock::time_point()> now);

private:
    struct Tick {
        uint32_t id;
        Clock::duration period;
        Clock::time_point next;
        std::shared_ptr<Task> fn;
    };

    struct Delayed {
        uint32_t id;
        Clock::time_point due;
        uint64_t seq;
        Task fn;
    };

    size_t loop(bool wait, Clock::time_point until);
    uint32_t nextIdLocked();
    bool takeDueLocked(Clock::time_point now, Task& out, std::shared_ptr<Task>& tickFn);

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Task> tasks_;
    std::vector<Tick> ticks_;
    std::vector<Delayed> delayed_;
    uint64_t delayedSeq_ = 0;
    uint32_t nextTickId_ = 1;
    bool stopRequested_ = false;
    std::thread::id mainId_;
    bool mainIdSet_ = false;
    std::thread worker_;
    std::function<Clock::time_point()> now_;

    Clock::time_point now() const { return now_ ? now_() : Clock::now(); }
};

} // namespace wexo::platform
