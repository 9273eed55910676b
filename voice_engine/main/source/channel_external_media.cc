// The channel's application hooks: one on the send frame before encoding,
// one on the playout frame before its level is measured.
#include "system_wrappers/interface/trace.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/statistics.h"
#include "voice_engine/main/source/voice_engine_defines.h"

namespace ruvedor {
namespace voe {

// Holds one hook per direction. Registering over an existing hook gives -1 and keeps the old one,
// so a hook must be removed before it is replaced. The object is kept by address and must live
// until it is deregistered.
int Channel::RegisterExternalMediaProcessing(ProcessingTypes type, VoEMediaProcess& processObject)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::RegisterExternalMediaProcessing()");
    CriticalSectionScoped cs(_callbackCritSect);
    if (type == kRecordingPerChannel) {
        if (_inputExternalMediaCallbackPtr) {
            _engineStatisticsPtr->SetLastError(VE_INVALID_OPERATION, kTraceError,
                                               "Channel::RegisterExternalMediaProcessing() input external media "
                                               "already enabled");
            return -1;
        }
        _inputExternalMediaCallbackPtr = &processObject;
        // The flag follows the pointer, and removal clears them in the opposite order, so the flag
        // is not set while the pointer is still null.
        _inputExternalMedia = true;
    } else if (type == kPlaybackPerChannel) {
        if (_outputExternalMediaCallbackPtr) {
            _engineStatisticsPtr->SetLastError(VE_INVALID_OPERATION, kTraceError,
                                               "Channel::RegisterExternalMediaProcessing() output external media "
                                               "already enabled");
            return -1;
        }
        _outputExternalMediaCallbackPtr = &processObject;
        _outputExternalMedia = true;
    }
    // A type other than the two per-channel ones changes nothing and also returns 0.
    return 0;
}

// Removing a hook that is not there counts as success: the last error gets a warning and 0 is
// returned. Because the callback lock is held, code that uses the hook under the same lock has
// finished with it when this returns.
int Channel::DeRegisterExternalMediaProcessing(ProcessingTypes type)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::DeRegisterExternalMediaProcessing()");
    CriticalSectionScoped cs(_callbackCritSect);
    if (type == kRecordingPerChannel) {
        if (!_inputExternalMediaCallbackPtr) {
            _engineStatisticsPtr->SetLastError(VE_INVALID_OPERATION, kTraceWarning,
                                               "Channel::DeRegisterExternalMediaProcessing() input external media "
                                               "already disabled");
            return 0;
        }
        // Cleared before the pointer, so the flag does not announce a hook that has already gone.
        _inputExternalMedia = false;
        _inputExternalMediaCallbackPtr = nullptr;
    } else if (type == kPlaybackPerChannel) {
        if (!_outputExternalMediaCallbackPtr) {
            _engineStatisticsPtr->SetLastError(VE_INVALID_OPERATION, kTraceWarning,
                                               "Channel::DeRegisterExternalMediaProcessing() output external media "
                                               "already disabled");
            return 0;
        }
        _outputExternalMedia = false;
        _outputExternalMediaCallbackPtr = nullptr;
    }
    return 0;
}

} // namespace voe
} // namespace ruvedor
