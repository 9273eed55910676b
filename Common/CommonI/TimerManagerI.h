// The application's timers: one hashed timing wheel of 8192 one-millisecond slots, advanced by
// TimerManagerI::schd on "run2". A timer started with length T at tick t fires at the first advance
// whose tick is at least t + T + 1; whole turns of the wheel are counted in rounds.
//
// Locks: the timer lock (TimerI's RecMutex), then the wheel lock (TimerManagerI's RecMutex). schd
// collects due timers under the wheel lock and calls them after releasing it; a listener runs with
// the timer lock released, and the generation counter lets a racing start or stop win.
// The wheel links timers by plain pointers: a timer whose last handle goes unlinks itself, and a
// due timer already being destroyed is skipped.
#pragma once

#include <atomic>
#include <vector>

#include "Common/Application.h"
#include "Common/Common.h"

namespace Common {

class ApplicationI;
class TimerManagerI;

class TimerI : public Timer, public RecMutex {
public:
    TimerI(const Handle<TimerManagerI>& manager, const Handle<TimerListener>& listener);
    ~TimerI() override;
    void start(int timeoutMs, bool periodic) override;
    int timeout() override;
    void stop() override;
    void close() override;
    void doTimeout();

    Handle<TimerManagerI> _manager;
    Handle<TimerListener> _listener;
    int _timeout = -1;
    bool _periodic = false;
    int _timerIndex = -1;
    int _rounds = 0;
    struct {
        TimerI* prev = nullptr;
        TimerI* next = nullptr;
    } _link;
    // Changed under the timer lock, read by schd under the wheel lock.
    std::atomic<int> _generation{0};
    std::atomic<int> _firedGeneration{0};
};

class TimerManagerI : virtual public Shared, public RecMutex {
public:
    // The application may be empty (a wheel of its own).
    explicit TimerManagerI(const Handle<ApplicationI>& application);
    ~TimerManagerI() override;
    Handle<Timer> createTimer(const Handle<TimerListener>& listener);
    void start(TimerI* timer);
    void stop(TimerI* timer);
    void schd();
    void shutdown();

    struct Slot {
        TimerI* head = nullptr;
        TimerI* tail = nullptr;
        int node_num = 0;
    };
    Handle<ApplicationI> _application;
    std::vector<Slot> _linkTimers;
    unsigned int _lastTicks;
    int _curTimerIndex = 0;

private:
    void unlink(TimerI* timer);
};

} // namespace Common
