#include "voice_engine/main/source/monitor_module.h"

#include "platform/clock/wall_clock.h"

namespace ruvedor {
namespace voe {

int32_t MonitorModule::WallClockMs()
{
    return static_cast<int32_t>(static_cast<uint32_t>(wexo::platform::wallNowUs() / 1000));
}

MonitorModule::MonitorModule(Clock clock)
    : _clock(clock ? clock : WallClockMs),
      _observerPtr(nullptr),
      _callbackCritSect(*CriticalSectionWrapper::CreateCriticalSection()),
      _lastProcessTime(_clock())
{
}

MonitorModule::~MonitorModule() { delete &_callbackCritSect; }

int32_t MonitorModule::RegisterObserver(MonitorObserver& observer)
{
    CriticalSectionScoped lock(_callbackCritSect);
    if (_observerPtr)
        return -1;
    _observerPtr = &observer;
    return 0;
}

int32_t MonitorModule::DeRegisterObserver()
{
    CriticalSectionScoped lock(_callbackCritSect);
    _observerPtr = nullptr;
    return 0;
}

int32_t MonitorModule::ChangeUniqueId(int32_t) { return 0; }

int32_t MonitorModule::TimeUntilNextProcess()
{
    // Differences in unsigned arithmetic survive the 32-bit wrap.
    const uint32_t elapsed = static_cast<uint32_t>(_clock()) - static_cast<uint32_t>(_lastProcessTime);
    return 1000 - static_cast<int32_t>(elapsed);
}

int32_t MonitorModule::Process()
{
    _lastProcessTime = _clock();
    CriticalSectionScoped lock(_callbackCritSect);
    if (_observerPtr)
        _observerPtr->OnPeriodicProcess();
    return 0;
}

} // namespace voe
} // namespace ruvedor
