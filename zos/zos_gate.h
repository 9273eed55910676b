// Entry gates of the OS layer's managers (module manager, timers).
//
// Every public call that reaches a manager's records passes its gate first.
// The manager's stop closes the gate, so later calls fail with 1 before they
// touch anything, and waits until the callers already inside have left
// before it frees what they can reach. The gates live outside the
// environment record, which the OS layer's shutdown frees.
//
// A caller that blocks inside (a synchronous posted call waiting for its
// target) parks while it waits: the stop first waits for the callers that
// are not parked, then releases what the parked ones wait on (stopping the
// tasks frees their queues), then waits for every caller.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zos {

class Gate {
public:
    void open();
    void close();
    bool isOpen();
    // Waits until every caller inside is parked.
    void drainActive();
    // Waits until no caller is inside.
    void drainAll();

    bool enter();
    void leave();
    void park();
    void unpark();

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
    uint32_t inside_ = 0;
    uint32_t parked_ = 0;
};

// One caller's passage: check it before touching the manager.
class GatePass {
public:
    explicit GatePass(Gate &g) : gate_(g), in_(g.enter()) {}
    ~GatePass()
    {
        if (in_)
            gate_.leave();
    }
    GatePass(const GatePass &) = delete;
    GatePass &operator=(const GatePass &) = delete;
    explicit operator bool() const { return in_; }

private:
    Gate &gate_;
    bool in_;
};

Gate &modGate();
Gate &timerGate();

} // namespace zos
