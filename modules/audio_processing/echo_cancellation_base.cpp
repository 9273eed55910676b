#include "modules/audio_processing/echo_cancellation_base.h"

#include "modules/audio_processing/audio_processing_impl.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace ruvedor {

namespace {
// Capture frames further apart than this restart the cores.
constexpr int64_t kCapturePauseMs = 2000;
}  // namespace

EchoCancellationBase::EchoCancellationBase(const AudioProcessingImpl* apm,
                                           int max_suppression_level)
    : ProcessingComponent(apm), apm_(apm), drift_compensation_enabled_(false),
      metrics_enabled_(false), suppression_level_(kModerateSuppression),
      device_sample_rate_hz_(48000), stream_drift_samples_(0), was_stream_drift_set_(false),
      stream_has_echo_(false), delay_logging_enabled_(false), init_supp_mode_(0),
      self_cancellation_mode_(0), singletalk_suppress_mode_(0), sndcard_independent_(false),
      aes_(false), last_capture_time_ms_(-1), max_suppression_level_(max_suppression_level) {}

EchoCancellationBase::~EchoCancellationBase() {}

template <typename T>
int EchoCancellationBase::SetAndConfigure(T& field, T value) {
    CriticalSectionScoped lock(apm_->crit());
    field = value;
    return Configure();
}

int EchoCancellationBase::enable_drift_compensation(bool enable) {
    CriticalSectionScoped lock(apm_->crit());
    drift_compensation_enabled_ = enable;
    return Configure();
}

int EchoCancellationBase::set_device_sample_rate_hz(int rate) {
    CriticalSectionScoped lock(apm_->crit());
    if (rate < 8000 || rate > 96000) return AudioProcessing::kBadParameterError;
    device_sample_rate_hz_ = rate;
    return Initialize();
}

int EchoCancellationBase::set_stream_drift_samples(int drift) {
    was_stream_drift_set_.store(true);
    stream_drift_samples_.store(drift);
    return AudioProcessing::kNoError;
}

int EchoCancellationBase::set_suppression_level(SuppressionLevel level) {
    if (level < kLowSuppression || level > max_suppression_level_)
        return AudioProcessing::kBadParameterError;
    return SetAndConfigure(suppression_level_, level);
}

int EchoCancellationBase::enable_metrics(bool enable) {
    return SetAndConfigure(metrics_enabled_, enable);
}

int EchoCancellationBase::enable_sndcard_independent(bool enable) {
    return SetAndConfigure(sndcard_independent_, enable);
}

int EchoCancellationBase::enable_aes(bool enable) { return SetAndConfigure(aes_, enable); }

int EchoCancellationBase::enable_delay_logging(bool enable) {
    return SetAndConfigure(delay_logging_enabled_, enable);
}

int EchoCancellationBase::set_init_supp_mode(int mode) {
    return SetAndConfigure(init_supp_mode_, mode);
}

int EchoCancellationBase::set_self_cancellation_mode(int mode) {
    return SetAndConfigure(self_cancellation_mode_, mode);
}

int EchoCancellationBase::set_singletalk_suppress_mode(int mode) {
    return SetAndConfigure(singletalk_suppress_mode_, mode);
}

int EchoCancellationBase::Initialize() {
    const int err = ProcessingComponent::Initialize();
    if (err == AudioProcessing::kNoError && is_component_enabled())
        was_stream_drift_set_.store(false);
    return err;
}

int EchoCancellationBase::num_handles_required() const {
    return apm_->num_output_channels() * apm_->num_reverse_channels();
}

int EchoCancellationBase::HandleIndex(int capture, int far) const {
    return capture * apm_->num_reverse_channels() + far;
}

int EchoCancellationBase::CheckMobileOff() const {
    return apm_->echo_control_mobile()->is_enabled() ? AudioProcessing::kBadParameterError
                                                     : AudioProcessing::kNoError;
}

int EchoCancellationBase::StartCaptureFrame() {
    if (!apm_->was_stream_delay_set()) return AudioProcessing::kStreamParameterNotSetError;
    if (drift_compensation_enabled_ && !was_stream_drift_set_.load())
        return AudioProcessing::kStreamParameterNotSetError;
    const int64_t now = apm_->NowMs();
    if (last_capture_time_ms_ >= 0 && now - last_capture_time_ms_ > kCapturePauseMs)
        Initialize();  // its result does not stop the frame
    last_capture_time_ms_ = now;
    stream_has_echo_.store(false);
    return AudioProcessing::kNoError;
}

}  // namespace ruvedor
