// Auto-resetting events with an optional one-shot or periodic timer.
#pragma once

namespace ruvedor {

enum EventWaitResult {
    kEventSignaled = 1,
    kEventError = 2,
    kEventTimeout = 3
};

// Time limit meaning "wait without limit".
constexpr unsigned long kEventInfinite = 0xFFFFFFFFul;

class EventWrapper {
public:
    static EventWrapper* Create(const char* label = nullptr, const char* file = nullptr,
                                int line = 0);
    // Not available on this platform.
    static int KeyPressed();

    virtual ~EventWrapper() {}
    // Wakes every current waiter; the event stays set until a wait returns.
    virtual bool Set() = 0;
    virtual bool Reset() = 0;
    // The event is not set when Wait returns, whatever the result.
    virtual EventWaitResult Wait(unsigned long maxTimeMs) = 0;
    // Sets the event once after timeMs, or every timeMs when periodic. A running
    // one-shot timer may be restarted; a periodic one may not.
    virtual bool StartTimer(bool periodic, unsigned long timeMs) = 0;
    virtual bool StopTimer() = 0;
};

} // namespace ruvedor
