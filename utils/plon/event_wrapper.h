// Wait-and-signal events of the media transport and the clients: one thread
// waits with a time-out, others signal; an event may also signal itself from
// a timer thread ("event_timer_thread"), once or periodically. A thin layer
// over the media engine's events (system_wrappers/interface/event_wrapper.h).
//
// Any thread may call Set, Reset and Wait. Timers and waits run on the
// monotonic clock. StartTimer and StopTimer belong to the event's owner.
#pragma once

#include <cstdint>

namespace plon {

enum EventTypeWrapper {
    kEventSignaled = 1,
    kEventError = 2,
    kEventTimeout = 3
};

// A time-out that never ends.
constexpr uint32_t kEventInfinite = 0xFFFFFFFFu;

class EventWrapper {
public:
    // A new event, reset; null when its lock or condition cannot be made.
    static EventWrapper *Create();

    virtual ~EventWrapper() {}
    // Sets the event and wakes every thread waiting at that moment.
    virtual bool Set() = 0;
    virtual bool Reset() = 0;
    // Returns at once when set, else waits up to ms; the event is reset on
    // return whatever the result (auto-reset), so one Set frees the waiters
    // of that moment only.
    virtual EventTypeWrapper Wait(uint32_t ms) = 0;
    // Sets the event once after ms, or every ms when periodic, counted from
    // the start so that a periodic timer does not drift. A running one-shot
    // timer restarts with the new ms; a running periodic one refuses (false).
    virtual bool StartTimer(bool periodic, uint32_t ms) = 0;
    virtual bool StopTimer() = 0;
};

} // namespace plon
