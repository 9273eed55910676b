#include "utils/plon/event_posix.h"

#include "system_wrappers/interface/event_wrapper.h"

namespace plon {

EventWrapper *EventWrapper::Create() { return EventPosix::Create(); }

EventWrapper *EventPosix::Create() { return Over(ruvedor::EventWrapper::Create()); }

EventWrapper *EventPosix::Over(ruvedor::EventWrapper *event) { return event ? new EventPosix(event) : nullptr; }

EventPosix::~EventPosix() { delete event_; }

bool EventPosix::Set() { return event_->Set(); }

bool EventPosix::Reset() { return event_->Reset(); }

EventTypeWrapper EventPosix::Wait(uint32_t ms)
{
    const unsigned long limit = ms == kEventInfinite ? ruvedor::kEventInfinite : ms;
    return static_cast<EventTypeWrapper>(event_->Wait(limit));
}

bool EventPosix::StartTimer(bool periodic, uint32_t ms) { return event_->StartTimer(periodic, ms); }

bool EventPosix::StopTimer() { return event_->StopTimer(); }

} // namespace plon
