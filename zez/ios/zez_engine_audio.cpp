// The table through which the engine's audio device reaches the framework.
#include "modules/audio_device/main/source/zez_audio_api.h"
#include "zez/ios/zez_api.h"
#include "zez/zez.h"
#include "zez/zez_internal.h"

namespace zez {

const void *engineAudioApi()
{
    static const ruvedor::ZezAudioApi api = {
        Zez_AudioInputGetCount,     Zez_AudioOutputGetCount,     Zez_AudioInputGetName,
        Zez_AudioOutputGetName,     Zez_AudioInputRequestStart,  Zez_AudioInputRequestStop,
        Zez_AudioOutputRequestStart, Zez_AudioOutputRequestStop, Zez_AudioInputAddCallback,
        Zez_AudioInputRemoveCallback, Zez_AudioOutputAddCallback, Zez_AudioOutputRemoveCallback,
    };
    return &api;
}

} // namespace zez
