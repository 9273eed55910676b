// The voice channel's receive-side processing settings (noise suppression,
// gain control) and its voice-activity observer and indicator.
#include "system_wrappers/interface/trace.h"
#include "voice_engine/main/source/audio_processing_modes.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/statistics.h"
#include "voice_engine/main/source/voice_engine_defines.h"

namespace ruvedor {
namespace voe {

namespace {
// The receive module is made with the channel; a channel without one
// refuses the settings.
bool Missing(AudioProcessing* apm, const Statistics* statistics)
{
    if (apm)
        return false;
    statistics->SetLastError(VE_APM_ERROR, kTraceError, "receive-side audio processing not available");
    return true;
}
} // namespace

int32_t Channel::SetRxNsStatus(bool enable, NsModes mode)
{
    if (Missing(_rxAudioProcessingModulePtr, _engineStatisticsPtr))
        return -1;
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetRxNsStatus(enable=%d, mode=%d)", enable,
               static_cast<int>(mode));
    NoiseSuppression* ns = _rxAudioProcessingModulePtr->noise_suppression();
    if (ns->set_level(NsLevelOfMode(mode, ns->level())) != 0) {
        _engineStatisticsPtr->SetLastError(VE_APM_ERROR, kTraceError, "SetRxNsStatus() failed to set Ns level");
        return -1;
    }
    if (ns->Enable(enable) != 0) {
        _engineStatisticsPtr->SetLastError(VE_APM_ERROR, kTraceError, "SetRxNsStatus() failed to set Ns state");
        return -1;
    }
    _rxNsIsEnabled = enable;
    _rxApmIsEnabled = enable || _rxAgcIsEnabled;
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "SetRxNsStatus() => enabled=%d, mode=%d", enable,
               static_cast<int>(mode));
    return 0;
}

int32_t Channel::GetRxNsStatus(bool& enabled, NsModes& mode)
{
    if (Missing(_rxAudioProcessingModulePtr, _engineStatisticsPtr))
        return -1;
    NoiseSuppression* ns = _rxAudioProcessingModulePtr->noise_suppression();
    enabled = ns->is_enabled();
    mode = NsModeOfLevel(ns->level());
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetRxNsStatus() => enabled=%d, mode=%d", enabled,
               static_cast<int>(mode));
    return 0;
}

int32_t Channel::SetRxAgcStatus(bool enable, AgcModes mode)
{
    if (Missing(_rxAudioProcessingModulePtr, _engineStatisticsPtr))
        return -1;
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetRxAgcStatus(enable=%d, mode=%d)", enable,
               static_cast<int>(mode));
    GainControl* gc = _rxAudioProcessingModulePtr->gain_control();
    GainControl::Mode agcMode;
    if (!AgcModeOfMode(mode, gc->mode(), true, agcMode)) {
        _engineStatisticsPtr->SetLastError(VE_INVALID_ARGUMENT, kTraceError, "SetRxAgcStatus() invalid Agc mode");
        return -1;
    }
    if (gc->set_mode(agcMode) != 0) {
        _engineStatisticsPtr->SetLastError(VE_APM_ERROR, kTraceError, "SetRxAgcStatus() failed to set Agc mode");
        return -1;
    }
    if (gc->Enable(enable) != 0) {
        _engineStatisticsPtr->SetLastError(VE_APM_ERROR, kTraceError, "SetRxAgcStatus() failed to set Agc state");
        return -1;
    }
    _rxAgcIsEnabled = enable;
    _rxApmIsEnabled = enable || _rxNsIsEnabled;
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(),
               "SetRxAgcStatus() => targetLeveldBOv=%d, digitalCompressionGaindB=%d, limiterEnable=%d, mode=%d, "
               "enabled=%d",
               gc->target_level_dbfs(), gc->compression_gain_db(), gc->is_limiter_enabled(),
               static_cast<int>(agcMode), enable);
    return 0;
}

int32_t Channel::GetRxAgcStatus(bool& enabled, AgcModes& mode)
{
    if (Missing(_rxAudioProcessingModulePtr, _engineStatisticsPtr))
        return -1;
    GainControl* gc = _rxAudioProcessingModulePtr->gain_control();
    enabled = gc->is_enabled();
    switch (gc->mode()) {
    case GainControl::kAdaptiveDigital: mode = kAgcAdaptiveDigital; break;
    case GainControl::kFixedDigital: mode = kAgcFixedDigital; break;
    default:
        _engineStatisticsPtr->SetLastError(VE_APM_ERROR, kTraceError, "GetRxAgcStatus() invalid Agc mode");
        return -1;
    }
    return 0;
}

int32_t Channel::SetRxAgcConfig(AgcConfig config)
{
    if (Missing(_rxAudioProcessingModulePtr, _engineStatisticsPtr))
        return -1;
    GainControl* gc = _rxAudioProcessingModulePtr->gain_control();
    if (gc->set_target_level_dbfs(config.targetLeveldBOv) != 0) {
        _engineStatisticsPtr->SetLastError(VE_APM_ERROR, kTraceError,
                                           "SetRxAgcConfig() failed to set target peak |level|(or envelope) of the Agc");
        return -1;
    }
    if (gc->set_compression_gain_db(config.digitalCompressionGaindB) != 0) {
        _engineStatisticsPtr->SetLastError(
            VE_APM_ERROR, kTraceError,
            "SetRxAgcConfig() failed to set the range in |gain| the digital compression stage may apply");
        return -1;
    }
    if (gc->enable_limiter(config.limiterEnable) != 0) {
        _engineStatisticsPtr->SetLastError(VE_APM_ERROR, kTraceError,
                                           "SetRxAgcConfig() failed to set hard limiter to the signal");
        return -1;
    }
    return 0;
}

int32_t Channel::GetRxAgcConfig(AgcConfig& config)
{
    if (Missing(_rxAudioProcessingModulePtr, _engineStatisticsPtr))
        return -1;
    GainControl* gc = _rxAudioProcessingModulePtr->gain_control();
    config.targetLeveldBOv = static_cast<uint16_t>(gc->target_level_dbfs());
    config.digitalCompressionGaindB = static_cast<uint16_t>(gc->compression_gain_db());
    config.limiterEnable = gc->is_limiter_enabled();
    return 0;
}

int32_t Channel::RegisterRxVadObserver(VoERxVadCallback& observer)
{
    CriticalSectionScoped cs(_callbackCritSect);
    if (_rxVadObserverPtr) {
        _engineStatisticsPtr->SetLastError(VE_INVALID_OPERATION, kTraceError,
                                           "RegisterRxVadObserver() observer already enabled");
        return -1;
    }
    _rxVadObserverPtr = &observer;
    _rxVadDetection = true;
    return 0;
}

int32_t Channel::DeRegisterRxVadObserver()
{
    CriticalSectionScoped cs(_callbackCritSect);
    if (!_rxVadObserverPtr) {
        _engineStatisticsPtr->SetLastError(VE_INVALID_OPERATION, kTraceWarning,
                                           "DeRegisterRxVadObserver() observer already disabled");
        return 0;
    }
    _rxVadObserverPtr = nullptr;
    _rxVadDetection = false;
    return 0;
}

int32_t Channel::VoiceActivityIndicator(int& activity) const
{
    CriticalSectionScoped cs(_callbackCritSect);
    activity = _lastFrameActiveSpeech;
    return 0;
}

} // namespace voe
} // namespace ruvedor
