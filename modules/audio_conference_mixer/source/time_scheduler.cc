#include "modules/audio_conference_mixer/source/time_scheduler.h"

#include <chrono>

#include "system_wrappers/interface/critical_section_wrapper.h"

namespace ruvedor {

namespace {
int64_t SteadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

TimeScheduler::TimeScheduler(uint32_t periodMs, ClockNs clock)
    : _crit(CriticalSectionWrapper::CreateCriticalSection("/ruvedor/audio/mixer", __FILE__, __LINE__)),
      _periodInMs(periodMs),
      _periodInTicks(static_cast<int64_t>(periodMs) * 1000000),
      _clock(clock ? clock : SteadyNs)
{
}

TimeScheduler::~TimeScheduler() { delete _crit; }

void TimeScheduler::SetClock(ClockNs clock)
{
    CriticalSectionScoped cs(_crit);
    _clock = clock ? clock : SteadyNs;
}

int64_t TimeScheduler::Now() const { return _clock(); }

int32_t TimeScheduler::UpdateScheduler()
{
    CriticalSectionScoped cs(_crit);
    if (!_isStarted) {
        _isStarted = true;
        _lastPeriodMark = Now();
        return 0;
    }
    if (_missedPeriods > 0) {
        _missedPeriods--;
        return 0;
    }
    const int64_t elapsedMs = (Now() - _lastPeriodMark) / 1000000;
    const int64_t periods = _periodInMs ? elapsedMs / _periodInMs : 0;
    const int64_t missed = periods > 1 ? periods - 1 : 0;
    _lastPeriodMark += _periodInTicks * (missed + 1);
    _missedPeriods = static_cast<uint32_t>(missed);
    return 0;
}

int32_t TimeScheduler::TimeToNextUpdate(int32_t& updateTimeInMS) const
{
    CriticalSectionScoped cs(_crit);
    if (_missedPeriods > 0) {
        updateTimeInMS = 0;
        return 0;
    }
    if (!_isStarted) {
        updateTimeInMS = 0;
        return 0;
    }
    const int64_t elapsedMs = (Now() - _lastPeriodMark) / 1000000;
    const int64_t left = static_cast<int64_t>(_periodInMs) - elapsedMs;
    updateTimeInMS = left < 0 ? 0 : static_cast<int32_t>(left);
    return 0;
}

} // namespace ruvedor
