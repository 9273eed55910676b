// A serial work queue with its own thread, as the camera's dispatch queue:
// blocks run one at a time in the order queued; a delayed block runs once the
// platform clock (platform/clock, which tests replace) reaches its time.
//
// Threads: async, asyncAfter and sync may be called from any thread; sync from
// the queue's own thread runs the block at once (no self-deadlock). The
// destructor runs the blocks already queued, drops delayed ones and joins;
// destroyed from inside one of its blocks, it lets the thread end by itself.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace wexo::platform {

class DispatchQueue {
public:
    explicit DispatchQueue(std::string label);
    ~DispatchQueue();
    DispatchQueue(const DispatchQueue &) = delete;
    DispatchQueue &operator=(const DispatchQueue &) = delete;

    const std::string &label() const { return label_; }
    void async(std::function<void()> fn);
    // Runs fn on the queue once monoNowMs() >= now + delayMs.
    void asyncAfter(int64_t delayMs, std::function<void()> fn);
    // Runs fn on the queue after everything queued before it, and waits.
    void sync(const std::function<void()> &fn);
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }
    // Delayed blocks not yet run.
    size_t pendingTimers() const;
    // Drops the delayed blocks not yet due.
    void cancelTimers();

    // A process-wide queue standing for the system's global queues.
    static DispatchQueue &global();

private:
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        std::multimap<int64_t, std::function<void()>> timers;  // due time -> block
        std::multimap<uint64_t, std::function<void()>> blocks; // sequence -> block
        uint64_t seq = 0;
        bool stopping = false;
    };
    // The thread keeps the state alive, so it may outlive the queue object.
    static void run(std::shared_ptr<State> s, std::string name);

    const std::string label_;
    std::shared_ptr<State> s_;
    std::thread thread_;
};

} // namespace wexo::platform
