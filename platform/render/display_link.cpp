/*
 * Each link's callback lives in a shared state that is entered in a process-wide list and, unless
 * stepping is on, also driven by a main queue tick. Both routes end in the same check of the alive
 * flag before the callback runs. Invalidation removes the tick and the list entry, then clears the
 * flag.
 */
#include "platform/render/display_link.h"

#include "platform/mainqueue/main_queue.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace wexo::platform {

struct DisplayLink::State {
    std::function<void()> fn;
    std::atomic<bool> alive{true};
    uint32_t tick = 0;
};

namespace {

std::atomic<bool> g_stepped{false};
std::mutex g_mu;
std::vector<std::shared_ptr<DisplayLink::State>> &links()
{
    // Allocated once and not freed, so links destroyed during process exit still find the list.
    static auto *v = new std::vector<std::shared_ptr<DisplayLink::State>>();
    return *v;
}

void fire(const std::shared_ptr<DisplayLink::State> &s)
{
    if (s->alive.load())
        s->fn();
}

} // namespace

DisplayLink::DisplayLink(std::function<void()> fn) : state_(std::make_shared<State>())
{
    state_->fn = std::move(fn);
    {
        std::lock_guard<std::mutex> l(g_mu);
        links().push_back(state_);
    }
    if (!g_stepped.load()) {
        // The tick holds only a weak reference, so it does not keep an invalidated link's callback
        // alive.
        std::weak_ptr<State> w = state_;
        state_->tick = MainQueue::instance().addTick(std::chrono::microseconds(16667), [w] {
            if (auto s = w.lock())
                fire(s);
        });
    }
}

DisplayLink::~DisplayLink()
{
    invalidate();
}

void DisplayLink::invalidate()
{
    if (!state_)
        return;
    // Zero means that no tick was registered, as for links made in stepped mode.
    if (state_->tick)
        MainQueue::instance().removeTick(state_->tick);
    {
        std::lock_guard<std::mutex> l(g_mu);
        std::erase(links(), state_);
    }
    // A running stepAll may still hold this state in its copy, and the flag stops a later call.
    state_->alive.store(false);
    state_.reset();
}

void DisplayLink::setStepped(bool stepped)
{
    g_stepped.store(stepped);
}

int DisplayLink::stepAll()
{
    // Callbacks run from a copy with the mutex released, since a callback that creates or
    // invalidates a link takes the same mutex and would deadlock.
    std::vector<std::shared_ptr<State>> now;
    {
        std::lock_guard<std::mutex> l(g_mu);
        now = links();
    }
    int n = 0;
    for (auto &s : now) {
        fire(s);
        n++;
    }
    return n;
}

int DisplayLink::liveCount()
{
    std::lock_guard<std::mutex> l(g_mu);
    return int(links().size());
}

} // namespace wexo::platform
