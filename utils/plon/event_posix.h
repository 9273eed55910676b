#pragma once

#include "utils/plon/event_wrapper.h"

namespace ruvedor {
class EventWrapper;
}

namespace plon {

// The media engine's event under the transport's interface.
class EventPosix : public EventWrapper {
public:
    static EventWrapper *Create();
    // The transport's interface over an engine event, which it then owns; null for null.
    static EventWrapper *Over(ruvedor::EventWrapper *event);
    ~EventPosix() override;

    bool Set() override;
    bool Reset() override;
    EventTypeWrapper Wait(uint32_t ms) override;
    bool StartTimer(bool periodic, uint32_t ms) override;
    bool StopTimer() override;

private:
    explicit EventPosix(ruvedor::EventWrapper *event) : event_(event) {}
    ruvedor::EventWrapper *event_;
};

} // namespace plon
