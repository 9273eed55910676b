// A display link: calls its function once per display refresh (60 Hz) on the
// main queue. Tests and tools turn the automatic ticks off with setStepped and
// drive every live link themselves with stepAll, on the thread they treat as
// the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace wexo::platform {

class DisplayLink {
public:
    explicit DisplayLink(std::function<void()> fn);
    ~DisplayLink();
    DisplayLink(const DisplayLink &) = delete;
    DisplayLink &operator=(const DisplayLink &) = delete;

    // No call starts after this returns. Links are made, called and
    // invalidated on the main thread (a link may invalidate itself from its call).
    void invalidate();

    // On: links made from now on do not tick by themselves. Process-wide.
    static void setStepped(bool stepped);
    // Calls every live link once on the calling thread; returns how many ran.
    static int stepAll();
    static int liveCount();

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace wexo::platform
