#include "modules/audio_device/main/source/audio_device_generic.h"

#include <atomic>

#include "modules/audio_device/main/source/zez_audio_api.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {
std::atomic<const ZezAudioApi*> g_zezAudioApi{nullptr};

int32_t NotSupported(const char* what)
{
    Trace::Add(kTraceError, kTraceAudioDevice, -1, "%s not supported on this platform", what);
    return -1;
}
} // namespace

void SetZezAudioApi(const ZezAudioApi* api) { g_zezAudioApi.store(api); }
const ZezAudioApi* GetZezAudioApi() { return g_zezAudioApi.load(); }

int32_t AudioDeviceGeneric::SetRecordingSampleRate(const uint32_t) { return NotSupported("Set recording sample rate"); }
int32_t AudioDeviceGeneric::SetPlayoutSampleRate(const uint32_t) { return NotSupported("Set playout sample rate"); }
int32_t AudioDeviceGeneric::SetLoudspeakerStatus(bool) { return NotSupported("Set loudspeaker status"); }
int32_t AudioDeviceGeneric::GetLoudspeakerStatus(bool&) const { return NotSupported("Get loudspeaker status"); }
int32_t AudioDeviceGeneric::ResetAudioDevice() { return NotSupported("Reset audio device"); }
int32_t AudioDeviceGeneric::SoundDeviceControl(unsigned int, unsigned int, unsigned int, unsigned int)
{
    return NotSupported("Sound device control");
}

} // namespace ruvedor
