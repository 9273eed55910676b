/*
 * Plays a list of motion samples in a loop to one handler, driven by a repeating tick on the main
 * queue. Starting registers a tick that calls step(), which delivers a sample and moves next_ on;
 * stopping drops both handler and tick. The position in the script survives a stop, and setting a
 * script resets it.
 */
#include "platform/motion/motion_source.h"

#include "platform/mainqueue/main_queue.h"

#include <chrono>

namespace wexo::platform {

MotionSource &MotionSource::instance()
{
    static MotionSource *m = new MotionSource();
    return *m;
}

bool MotionSource::available() const
{
    std::lock_guard<std::mutex> l(mu_);
    return available_;
}

void MotionSource::setAvailable(bool on)
{
    std::lock_guard<std::mutex> l(mu_);
    available_ = on;
}

void MotionSource::setScript(std::vector<MotionSample> samples)
{
    std::lock_guard<std::mutex> l(mu_);
    // An empty script becomes one default sample, because the code takes next_ modulo the script's
    // size.
    script_ = samples.empty() ? std::vector<MotionSample>{MotionSample{}} : std::move(samples);
    next_ = 0;
}

bool MotionSource::start(double intervalSec, Handler fn)
{
    // Called before locking, since stop() takes mu_ itself.
    stop();
    std::lock_guard<std::mutex> l(mu_);
    if (!available_ || !fn || intervalSec <= 0)
        return false;
    handler_ = std::move(fn);
    auto period = std::chrono::duration_cast<MainQueue::Clock::duration>(std::chrono::duration<double>(intervalSec));
    tick_ = MainQueue::instance().addTick(period, [this] { step(); });
    return true;
}

void MotionSource::stop()
{
    uint32_t tick;
    {
        std::lock_guard<std::mutex> l(mu_);
        tick = tick_;
        tick_ = 0;
        handler_ = nullptr;
    }
    if (tick)
        MainQueue::instance().removeTick(tick);
}

bool MotionSource::running() const
{
    std::lock_guard<std::mutex> l(mu_);
    return static_cast<bool>(handler_);
}

MotionSample MotionSource::current() const
{
    std::lock_guard<std::mutex> l(mu_);
    return script_[next_ % script_.size()];
}

void MotionSource::step()
{
    Handler h;
    MotionSample s;
    {
        std::lock_guard<std::mutex> l(mu_);
        // A tick already under way when stop() ran ends here.
        if (!handler_)
            return;
        h = handler_;
        s = script_[next_ % script_.size()];
        next_ = (next_ + 1) % script_.size();
    }
    // Called without mu_, so the handler may call stop() or current().
    h(s);
}

} // namespace wexo::platform
