#include "modules/audio_device/main/source/dummy/audio_device_utility_dummy.h"

#include <atomic>
#include <chrono>

#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {
std::atomic<int64_t (*)()> g_utilityClock{nullptr};
}

uint32_t AudioDeviceUtility::GetTimeInMS()
{
    if (auto fn = g_utilityClock.load())
        return static_cast<uint32_t>(fn());
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void AudioDeviceUtility::SetClockForTest(int64_t (*nowMs)()) { g_utilityClock.store(nowMs); }

AudioDeviceUtilityDummy::AudioDeviceUtilityDummy(const int32_t id)
    : _critSect(*CriticalSectionWrapper::CreateCriticalSection("/ruvedor/audio/device", __FILE__, __LINE__)),
      _id(id)
{
    Trace::Add(kTraceMemory, kTraceAudioDevice, id, "%s created", "AudioDeviceUtilityDummy");
}

AudioDeviceUtilityDummy::~AudioDeviceUtilityDummy()
{
    Trace::Add(kTraceMemory, kTraceAudioDevice, _id, "%s destroyed", "~AudioDeviceUtilityDummy");
    delete &_critSect;
}

} // namespace ruvedor
