#include "platform/camera/dispatch_queue.h"

#include "platform/clock/mono_clock.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

namespace wexo::platform {

namespace {
// Longest single wait for a timer: a test clock that moves is noticed within this.
constexpr int64_t kTimerPollMs = 5;
} // namespace

DispatchQueue::DispatchQueue(std::string label) : label_(std::move(label)), s_(std::make_shared<State>())
{
    thread_ = std::thread(&DispatchQueue::run, s_, label_.substr(0, 15));
}

DispatchQueue::~DispatchQueue()
{
    {
        std::lock_guard<std::mutex> l(s_->mu);
        s_->stopping = true;
    }
    s_->cv.notify_all();
    if (isCurrent())
        thread_.detach();
    else
        thread_.join();
}

void DispatchQueue::async(std::function<void()> fn)
{
    {
        std::lock_guard<std::mutex> l(s_->mu);
        s_->blocks.emplace(s_->seq++, std::move(fn));
    }
    s_->cv.notify_all();
}

void DispatchQueue::asyncAfter(int64_t delayMs, std::function<void()> fn)
{
    {
        std::lock_guard<std::mutex> l(s_->mu);
        s_->timers.emplace(monoNowMs() + std::max<int64_t>(0, delayMs), std::move(fn));
    }
    s_->cv.notify_all();
}

void DispatchQueue::sync(const std::function<void()> &fn)
{
    if (isCurrent()) {
        fn();
        return;
    }
    std::mutex m;
    std::condition_variable done;
    bool ran = false;
    async([&] {
        fn();
        std::lock_guard<std::mutex> l(m);
        ran = true;
        done.notify_all();
    });
    std::unique_lock<std::mutex> l(m);
    done.wait(l, [&] { return ran; });
}

size_t DispatchQueue::pendingTimers() const
{
    std::lock_guard<std::mutex> l(s_->mu);
    return s_->timers.size();
}

void DispatchQueue::cancelTimers()
{
    std::multimap<int64_t, std::function<void()>> gone;
    std::lock_guard<std::mutex> l(s_->mu);
    gone.swap(s_->timers);
}

DispatchQueue &DispatchQueue::global()
{
    static auto *q = new DispatchQueue("com.wexo.global");
    return *q;
}

void DispatchQueue::run(std::shared_ptr<State> s, std::string name)
{
    pthread_setname_np(pthread_self(), name.c_str());
    std::unique_lock<std::mutex> l(s->mu);
    for (;;) {
        // Timers that are due join the blocks in time order.
        const int64_t now = monoNowMs();
        while (!s->stopping && !s->timers.empty() && s->timers.begin()->first <= now) {
            s->blocks.emplace(s->seq++, std::move(s->timers.begin()->second));
            s->timers.erase(s->timers.begin());
        }
        if (!s->blocks.empty()) {
            auto fn = std::move(s->blocks.begin()->second);
            s->blocks.erase(s->blocks.begin());
            l.unlock();
            fn();
            fn = nullptr;   // its captures go before the lock is taken again
            l.lock();
            continue;
        }
        if (s->stopping)
            break;
        if (s->timers.empty())
            s->cv.wait(l);
        else
            s->cv.wait_for(l, std::chrono::milliseconds(std::clamp<int64_t>(s->timers.begin()->first - now, 1, kTimerPollMs)));
    }
    auto timers = std::move(s->timers);
    l.unlock();
}

} // namespace wexo::platform
