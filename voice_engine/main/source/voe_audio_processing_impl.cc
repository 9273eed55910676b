#include "voice_engine/main/source/voe_audio_processing_impl.h"

#include "system_wrappers/interface/trace.h"
#include "voice_engine/main/source/audio_processing_modes.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/voice_engine_defines.h"
#include "voice_engine/main/source/voice_engine_impl.h"

namespace ruvedor {

VoEAudioProcessing* VoEAudioProcessing::GetInterface(VoiceEngine* voiceEngine)
{
    if (!voiceEngine)
        return nullptr;
    VoEAudioProcessingImpl* d = static_cast<VoiceEngineImpl*>(voiceEngine);
    (*d)++;
    return d;
}

VoEAudioProcessingImpl::VoEAudioProcessingImpl() : _isAecMode(false) {}

VoEAudioProcessingImpl::~VoEAudioProcessingImpl() {}

int VoEAudioProcessingImpl::Release()
{
    return ReleaseReference(_engineStatistics, VoEId(_instanceId, -1), "VoEAudioProcessing::Release()",
                            "VoEAudioProcessing reference counter = %d");
}

int32_t VoEAudioProcessingImpl::TraceId() const { return VoEId(_instanceId, -1); }

bool VoEAudioProcessingImpl::Ready()
{
    if (_engineStatistics.Initialized() && _audioProcessingModulePtr)
        return true;
    _engineStatistics.SetLastError(VE_NOT_INITED, kTraceError);
    return false;
}

int VoEAudioProcessingImpl::ApmError(const char* text, TraceLevel level)
{
    _engineStatistics.SetLastError(VE_APM_ERROR, level, text);
    return -1;
}

voe::Channel* VoEAudioProcessingImpl::Locate(voe::ScopedChannel& sc, const char* notFound)
{
    return voe::LocateChannel(sc, _engineStatistics, notFound);
}

// ---- noise suppression, gain control, typing detection ----

int VoEAudioProcessingImpl::SetNsStatus(bool enable, NsModes mode)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetNsStatus(enable=%d, mode=%d)", enable,
               static_cast<int>(mode));
    if (!Ready())
        return -1;
    NoiseSuppression* ns = _audioProcessingModulePtr->noise_suppression();
    if (ns->set_level(voe::NsLevelOfMode(mode, ns->level())) != 0)
        return ApmError("SetNsStatus() failed to set Ns mode");
    if (ns->Enable(enable) != 0)
        return ApmError("SetNsStatus() failed to set Ns state");
    return 0;
}

int VoEAudioProcessingImpl::GetNsStatus(bool& enabled, NsModes& mode)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetNsStatus(enabled=?, mode=?)");
    if (!Ready())
        return -1;
    NoiseSuppression* ns = _audioProcessingModulePtr->noise_suppression();
    enabled = ns->is_enabled();
    mode = voe::NsModeOfLevel(ns->level());
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetNsStatus() => enabled=% d, mode=%d", enabled,
               static_cast<int>(mode));
    return 0;
}

int VoEAudioProcessingImpl::GetNoiseLevel(float& noiseLevel, float& snr)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetNoiseLevel(noiseLevel=?, snr=?)");
    if (!Ready())
        return -1;
    if (_audioProcessingModulePtr->noise_suppression()->GetNoiseLevel(&noiseLevel, &snr) != 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "GetNoiseLevel(), AudioProcessingModule error");
        return -1;
    }
    return 0;
}

int VoEAudioProcessingImpl::SetAgcStatus(bool enable, AgcModes mode)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetAgcStatus(enable=%d, mode=%d)", enable,
               static_cast<int>(mode));
    if (!Ready())
        return -1;
    GainControl* gc = _audioProcessingModulePtr->gain_control();
    GainControl::Mode agcMode;
    if (!voe::AgcModeOfMode(mode, gc->mode(), false, agcMode)) {
        _engineStatistics.SetLastError(VE_INVALID_ARGUMENT, kTraceError,
                                       "SetAgcStatus() invalid Agc mode for mobile device");
        return -1;
    }
    if (gc->set_mode(agcMode) != 0)
        return ApmError("SetAgcStatus() failed to set Agc mode");
    if (gc->Enable(enable) != 0)
        return ApmError("SetAgcStatus() failed to set Agc state");
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(),
               "SetAgcStatus() => targetLeveldBOv=%d, digitalCompressionGaindB=%d, limiterEnable=%d, mode=%d, "
               "enabled=%d",
               gc->target_level_dbfs(), gc->compression_gain_db(), gc->is_limiter_enabled(),
               static_cast<int>(agcMode), enable);
    return 0;
}

int VoEAudioProcessingImpl::GetAgcStatus(bool& enabled, AgcModes& mode)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetAgcStatus(enabled=?, mode=?)");
    if (!Ready())
        return -1;
    GainControl* gc = _audioProcessingModulePtr->gain_control();
    enabled = gc->is_enabled();
    switch (gc->mode()) {
    case GainControl::kAdaptiveAnalog: mode = kAgcAdaptiveAnalog; break;
    case GainControl::kAdaptiveDigital: mode = kAgcAdaptiveDigital; break;
    default: mode = kAgcFixedDigital; break;
    }
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetAgcStatus() => enabled=%d, mode=%d", enabled,
               static_cast<int>(mode));
    return 0;
}

int VoEAudioProcessingImpl::SetAgcConfig(AgcConfig config)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetAgcConfig()");
    if (!Ready())
        return -1;
    GainControl* gc = _audioProcessingModulePtr->gain_control();
    if (gc->set_target_level_dbfs(config.targetLeveldBOv) != 0)
        return ApmError("SetAgcConfig() failed to set target peak |level| (or envelope) of the Agc");
    if (gc->set_compression_gain_db(config.digitalCompressionGaindB) != 0)
        return ApmError("SetAgcConfig() failed to set the range in |gain| the digital compression stage may apply");
    if (gc->enable_limiter(config.limiterEnable) != 0)
        return ApmError("SetAgcConfig() failed to set hard limiter to the signal");
    return 0;
}

int VoEAudioProcessingImpl::GetAgcConfig(AgcConfig& config)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetAgcConfig(config=?)");
    if (!Ready())
        return -1;
    GainControl* gc = _audioProcessingModulePtr->gain_control();
    config.targetLeveldBOv = static_cast<uint16_t>(gc->target_level_dbfs());
    config.digitalCompressionGaindB = static_cast<uint16_t>(gc->compression_gain_db());
    config.limiterEnable = gc->is_limiter_enabled();
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(),
               "GetAgcConfig() => targetLeveldBOv=%u, digitalCompressionGaindB=%u, limiterEnable=%d",
               config.targetLeveldBOv, config.digitalCompressionGaindB, config.limiterEnable);
    return 0;
}

int VoEAudioProcessingImpl::SetTypingDetectionStatus(bool enable)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetTypingDetectionStatus(enable=%d)", enable);
    if (!Ready())
        return -1;
    VoiceDetection* vd = _audioProcessingModulePtr->voice_detection();
    if (vd->Enable(enable) != 0)
        return ApmError("SetTypingDetectionStatus() failed to set VAD state", kTraceWarning);
    if (vd->set_likelihood(VoiceDetection::kVeryLowLikelihood) != 0)
        return ApmError("SetTypingDetectionStatus() failed to set VAD likelihood to low", kTraceWarning);
    return 0;
}

int VoEAudioProcessingImpl::GetTypingDetectionStatus(bool& enabled)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetTypingDetectionStatus()");
    if (!Ready())
        return -1;
    enabled = _audioProcessingModulePtr->voice_detection()->is_enabled();
    return 0;
}

// ---- echo control ----

int VoEAudioProcessingImpl::SetEcStatus(bool enable, EcModes mode)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetEcStatus(enable=%d, mode=%d)", enable,
               static_cast<int>(mode));
    if (!Ready())
        return -1;
    AudioProcessing* apm = _audioProcessingModulePtr;
    // Every call chooses between the standard and the alternative canceller.
    apm->set_echo_cancellation(mode == kEcOutside);
    if (static_cast<int>(mode) > kEcOutside || static_cast<int>(mode) < 0) {
        _engineStatistics.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "SetEcStatus() invalid EC mode");
        return -1;
    }
    EchoCancellation* ec = apm->echo_cancellation();
    EchoControlMobile* ecm = apm->echo_control_mobile();
    const bool aecFamily = mode == kEcUnchanged ? _isAecMode : mode != kEcAecm;
    if (aecFamily) {
        if (enable && ecm->is_enabled()) {
            _engineStatistics.SetLastError(VE_APM_ERROR, kTraceWarning, "SetEcStatus() disable AECM before enabling AEC");
            if (ecm->Enable(false) != 0)
                return ApmError("SetEcStatus() failed to disable AECM");
        }
        if (ec->Enable(enable) != 0)
            return ApmError("SetEcStatus() failed to set AEC state");
        if (ec->enable_drift_compensation(false) != 0)
            return ApmError("SetEcStatus() failed to disable drift compensation");
        if (mode == kEcConference) {
            if (ec->set_suppression_level(EchoCancellation::kHighSuppression) != 0)
                return ApmError("SetEcStatus() failed to set aggressiveness to high");
        } else if (ec->set_suppression_level(EchoCancellation::kModerateSuppression) != 0) {
            return ApmError("SetEcStatus() failed to set aggressiveness to moderate");
        }
        if (ec->enable_sndcard_independent(mode == kEcSndcardIndependent) != 0)
            return ApmError("SetEcStatus() failed to set sndcard independent");
        if (ec->enable_delay_logging(mode == kEcDelayLogging) != 0)
            return ApmError("SetEcStatus() failed to set delay logging");
        if (ec->enable_aes(mode == kEcAes) != 0)
            return ApmError(mode == kEcAes ? "SetEcStatus() failed to set on aes" : "SetEcStatus() failed to set off aes");
        _isAecMode = true;
        return 0;
    }
    if (enable && ec->is_enabled()) {
        _engineStatistics.SetLastError(VE_APM_ERROR, kTraceWarning, "SetEcStatus() disable AEC before enabling AECM");
        if (ec->Enable(false) != 0)
            return ApmError("SetEcStatus() failed to disable AEC");
    }
    if (ecm->Enable(enable) != 0)
        return ApmError("SetEcStatus() failed to set AECM state");
    _isAecMode = false;
    return 0;
}

int VoEAudioProcessingImpl::GetEcStatus(bool& enabled, EcModes& mode)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetEcStatus()");
    if (!Ready())
        return -1;
    if (_isAecMode) {
        mode = kEcAec;
        enabled = _audioProcessingModulePtr->echo_cancellation()->is_enabled();
    } else {
        mode = kEcAecm;
        enabled = _audioProcessingModulePtr->echo_control_mobile()->is_enabled();
    }
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetEcStatus() => enabled=%i, mode=%i", enabled,
               static_cast<int>(mode));
    return 0;
}

int VoEAudioProcessingImpl::SetEcInitSuppMode(int mode)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetEcInitSuppMode(mode=%d)", mode);
    if (!Ready())
        return -1;
    _audioProcessingModulePtr->echo_cancellation()->set_init_supp_mode(mode);
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "SetEcInitSuppMode() => mode=%i", mode);
    return 0;
}

int VoEAudioProcessingImpl::SetEcSelfCancellationMode(int mode)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetEcSelfCancellationMode(mode=%d)", mode);
    if (!Ready())
        return -1;
    _audioProcessingModulePtr->echo_cancellation()->set_self_cancellation_mode(mode);
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "SetEcSelfCancellationMode() => mode=%i", mode);
    return 0;
}

int VoEAudioProcessingImpl::SetEcSingletalkSuppMode(int mode)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetEcSingletalkSuppMode(mode=%d)", mode);
    if (!Ready())
        return -1;
    _audioProcessingModulePtr->echo_cancellation()->set_singletalk_suppress_mode(mode);
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "SetEcSingletalkSuppMode() => mode=%d", mode);
    return 0;
}

int VoEAudioProcessingImpl::SetEcNlpSuppLevel(int level)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetEcNlpSuppLevel(level=%d)", level);
    if (!Ready())
        return -1;
    _audioProcessingModulePtr->echo_cancellation()->set_suppression_level(
        static_cast<EchoCancellation::SuppressionLevel>(level));
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "SetEcNlpSuppLevel() => level=%d", level);
    return 0;
}

void VoEAudioProcessingImpl::SetDelayOffsetMs(int offset)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetDelayOffsetMs(offset=%d)", offset);
    if (Ready())
        _audioProcessingModulePtr->set_delay_offset_ms(offset);
}

int VoEAudioProcessingImpl::DelayOffsetMs()
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "DelayOffsetMs()");
    if (!Ready())
        return -1;
    return _audioProcessingModulePtr->delay_offset_ms();
}

int VoEAudioProcessingImpl::SetAecmMode(AecmModes mode, bool enableCNG)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetAECMMode(mode = %d)", static_cast<int>(mode));
    if (!Ready())
        return -1;
    const int routing = mode >= kAecmQuietEarpieceOrHeadset && mode <= kAecmLoudSpeakerphone ? mode : 0;
    EchoControlMobile* ecm = _audioProcessingModulePtr->echo_control_mobile();
    if (ecm->set_routing_mode(static_cast<EchoControlMobile::RoutingMode>(routing)) != 0)
        return ApmError("SetAECMMode() failed to set AECM routing mode");
    if (ecm->enable_comfort_noise(enableCNG) != 0)
        return ApmError("SetAECMMode() failed to set comfort noise state for AECM");
    return 0;
}

int VoEAudioProcessingImpl::GetAecmMode(AecmModes& mode, bool& enabledCNG)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetAECMMode(mode=?)");
    if (!Ready())
        return -1;
    EchoControlMobile* ecm = _audioProcessingModulePtr->echo_control_mobile();
    enabledCNG = ecm->is_comfort_noise_enabled();
    const int routing = ecm->routing_mode();
    if (routing >= kAecmQuietEarpieceOrHeadset && routing <= kAecmLoudSpeakerphone)
        mode = static_cast<AecmModes>(routing);
    return 0;
}

int VoEAudioProcessingImpl::SetEcMetricsStatus(bool enable)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetEcMetricsStatus(enable=%d)", enable);
    if (!Ready())
        return -1;
    EchoCancellation* ec = _audioProcessingModulePtr->echo_cancellation();
    if (ec->enable_metrics(enable) != 0 || ec->enable_delay_logging(enable) != 0)
        return ApmError("SetEcMetricsStatus() unable to set EC metrics mode");
    return 0;
}

int VoEAudioProcessingImpl::GetEcMetricsStatus(bool& enabled)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetEcMetricsStatus(enabled=?)");
    if (!Ready())
        return -1;
    EchoCancellation* ec = _audioProcessingModulePtr->echo_cancellation();
    const bool metrics = ec->are_metrics_enabled();
    if (metrics != ec->is_delay_logging_enabled())
        return ApmError("GetEcMetricsStatus() delay logging and echo mode are not the same");
    enabled = metrics;
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetEcMetricsStatus() => enabled=%d", enabled);
    return 0;
}

int VoEAudioProcessingImpl::GetEchoMetrics(int& ERL, int& ERLE, int& RERL, int& A_NLP)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetEchoMetrics(ERL=?, ERLE=?, RERL=?, A_NLP=?)");
    if (!Ready())
        return -1;
    EchoCancellation* ec = _audioProcessingModulePtr->echo_cancellation();
    if (!ec->is_enabled())
        return ApmError("GetEchoMetrics() AudioProcessingModule AEC is not enabled", kTraceWarning);
    EchoCancellation::Metrics metrics;
    if (ec->GetMetrics(&metrics) != 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "GetEchoMetrics(), AudioProcessingModule metrics error");
        return -1;
    }
    // Four statistics of four values each (instant first): RERL, ERL, ERLE, A_NLP.
    RERL = metrics.values[0];
    ERL = metrics.values[4];
    ERLE = metrics.values[8];
    A_NLP = metrics.values[12];
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetEchoMetrics() => ERL=%d, ERLE=%d, RERL=%d, A_NLP=%d",
               ERL, ERLE, RERL, A_NLP);
    return 0;
}

int VoEAudioProcessingImpl::GetEcDelayMetrics(int& delayMedian, int& delayStd)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetEcDelayMetrics(median=?, std=?)");
    if (!Ready())
        return -1;
    EchoCancellation* ec = _audioProcessingModulePtr->echo_cancellation();
    if (!ec->is_enabled())
        return ApmError("GetEcDelayMetrics() AudioProcessingModule AEC is not enabled", kTraceWarning);
    int median = 0, std = 0;
    if (ec->GetDelayMetrics(&median, &std) != 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(),
                   "GetEcDelayMetrics(), AudioProcessingModule delay-logging error");
        return -1;
    }
    delayMedian = median;
    delayStd = std;
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetEcDelayMetrics() => delay_median=%d, delay_std=%d",
               delayMedian, delayStd);
    return 0;
}

int VoEAudioProcessingImpl::StartDebugRecording(const char* fileNameUTF8)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "StartDebugRecording()");
    if (!Ready())
        return -1;
    return _audioProcessingModulePtr->StartDebugRecording(fileNameUTF8);
}

int VoEAudioProcessingImpl::StopDebugRecording()
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "StopDebugRecording()");
    if (!Ready())
        return -1;
    return _audioProcessingModulePtr->StopDebugRecording();
}

int VoEAudioProcessingImpl::StartAecRecording(OutStream& stream)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "StartAecRecording()");
    if (!Ready())
        return -1;
    return _audioProcessingModulePtr->echo_cancellation()->StartAecRecording(&stream);
}

int VoEAudioProcessingImpl::StopAecRecording()
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "StopAecRecording()");
    if (!Ready())
        return -1;
    return _audioProcessingModulePtr->echo_cancellation()->StopAecRecording();
}

int VoEAudioProcessingImpl::SetExtApmStatus(bool enable)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetExtApmStatus(enable=%d)", enable);
    // No initialisation needed, but a module is.
    if (!_audioProcessingModulePtr) {
        _engineStatistics.SetLastError(VE_NOT_INITED, kTraceError);
        return -1;
    }
    return _audioProcessingModulePtr->enable_external_apm(enable);
}

int VoEAudioProcessingImpl::GetExtApmStatus(bool& enabled)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetExtApmStatus()");
    if (!_audioProcessingModulePtr) {
        _engineStatistics.SetLastError(VE_NOT_INITED, kTraceError);
        return -1;
    }
    _audioProcessingModulePtr->external_apm(enabled);
    return 0;
}

// ---- per channel ----

#define VOE_AP_CHANNEL(name, channel, call)                                                              \
    do {                                                                                                 \
        Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), name "(channel=%d)", channel);                 \
        if (!_engineStatistics.Initialized()) {                                                          \
            _engineStatistics.SetLastError(VE_NOT_INITED, kTraceError);                                 \
            return -1;                                                                                   \
        }                                                                                                \
        voe::ScopedChannel sc(_channelManager, channel);                                                 \
        voe::Channel* ch = Locate(sc, name "() failed to locate channel");                               \
        if (!ch)                                                                                         \
            return -1;                                                                                   \
        return ch->call;                                                                                 \
    } while (0)

int VoEAudioProcessingImpl::SetRxNsStatus(int channel, bool enable, NsModes mode)
{
    VOE_AP_CHANNEL("SetRxNsStatus", channel, SetRxNsStatus(enable, mode));
}

int VoEAudioProcessingImpl::GetRxNsStatus(int channel, bool& enabled, NsModes& mode)
{
    VOE_AP_CHANNEL("GetRxNsStatus", channel, GetRxNsStatus(enabled, mode));
}

int VoEAudioProcessingImpl::SetRxAgcStatus(int channel, bool enable, AgcModes mode)
{
    VOE_AP_CHANNEL("SetRxAgcStatus", channel, SetRxAgcStatus(enable, mode));
}

int VoEAudioProcessingImpl::GetRxAgcStatus(int channel, bool& enabled, AgcModes& mode)
{
    VOE_AP_CHANNEL("GetRxAgcStatus", channel, GetRxAgcStatus(enabled, mode));
}

int VoEAudioProcessingImpl::SetRxAgcConfig(int channel, AgcConfig config)
{
    VOE_AP_CHANNEL("SetRxAgcConfig", channel, SetRxAgcConfig(config));
}

int VoEAudioProcessingImpl::GetRxAgcConfig(int channel, AgcConfig& config)
{
    VOE_AP_CHANNEL("GetRxAgcConfig", channel, GetRxAgcConfig(config));
}

int VoEAudioProcessingImpl::RegisterRxVadObserver(int channel, VoERxVadCallback& observer)
{
    VOE_AP_CHANNEL("RegisterRxVadObserver", channel, RegisterRxVadObserver(observer));
}

int VoEAudioProcessingImpl::DeRegisterRxVadObserver(int channel)
{
    VOE_AP_CHANNEL("DeRegisterRxVadObserver", channel, DeRegisterRxVadObserver());
}

int VoEAudioProcessingImpl::VoiceActivityIndicator(int channel)
{
    int activity = -1;
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "VoiceActivityIndicator(channel=%d)", channel);
    if (!_engineStatistics.Initialized()) {
        _engineStatistics.SetLastError(VE_NOT_INITED, kTraceError);
        return -1;
    }
    voe::ScopedChannel sc(_channelManager, channel);
    voe::Channel* ch = Locate(sc, "VoiceActivityIndicator() failed to locate channel");
    if (!ch || ch->VoiceActivityIndicator(activity) != 0)
        return -1;
    return activity;
}

int VoEAudioProcessingImpl::SetConfStatus(int channel, bool enable)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetConfStatus(channel=%d, enable=%d)", channel, enable);
    voe::ScopedChannel sc(_channelManager, channel);
    voe::Channel* ch = Locate(sc, "SetConfStatus() failed to locate channel");
    return ch ? ch->SetConfStatus(enable) : -1;
}

int VoEAudioProcessingImpl::GetConfStatus(int channel, bool& enabled)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetConfStatus(channel=%d)", channel);
    voe::ScopedChannel sc(_channelManager, channel);
    voe::Channel* ch = Locate(sc, "GetConfStatus() failed to locate channel");
    return ch ? ch->GetConfStatus(enabled) : -1;
}

} // namespace ruvedor
