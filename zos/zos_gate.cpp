// Entry gates of the OS layer's managers.
#include "zos/zos_gate.h"

namespace zos {

void Gate::open()
{
    std::lock_guard<std::mutex> l(mu_);
    open_ = true;
}

void Gate::close()
{
    std::lock_guard<std::mutex> l(mu_);
    open_ = false;
}

bool Gate::isOpen()
{
    std::lock_guard<std::mutex> l(mu_);
    return open_;
}

void Gate::drainActive()
{
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [this] { return inside_ == parked_; });
}

void Gate::drainAll()
{
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [this] { return inside_ == 0; });
}

bool Gate::enter()
{
    std::lock_guard<std::mutex> l(mu_);
    if (!open_)
        return false;
    ++inside_;
    return true;
}

void Gate::leave()
{
    std::lock_guard<std::mutex> l(mu_);
    --inside_;
    if (!open_)
        cv_.notify_all();
}

void Gate::park()
{
    std::lock_guard<std::mutex> l(mu_);
    ++parked_;
    if (!open_)
        cv_.notify_all();
}

void Gate::unpark()
{
    std::lock_guard<std::mutex> l(mu_);
    --parked_;
}

Gate &modGate()
{
    static Gate *g = new Gate; // never destroyed: threads may pass it at exit
    return *g;
}

Gate &timerGate()
{
    static Gate *g = new Gate;
    return *g;
}

} // namespace zos
