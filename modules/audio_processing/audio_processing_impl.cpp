#include "modules/audio_processing/audio_processing_impl.h"

#include <algorithm>
#include <chrono>

#include "modules/audio_processing/apm/external_apm.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/echo_cancellation_fraunhofer.h"
#include "modules/audio_processing/echo_cancellation_impl.h"
#include "modules/audio_processing/echo_control_mobile_impl.h"
#include "modules/audio_processing/gain_control_impl.h"
#include "modules/audio_processing/high_pass_filter_impl.h"
#include "modules/audio_processing/level_estimator_impl.h"
#include "modules/audio_processing/noise_suppression_impl.h"
#include "modules/audio_processing/voice_detection_impl.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace ruvedor {

namespace {

int64_t MonotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr int kMaxStreamDelayMs = 500;

}  // namespace

AudioProcessing* AudioProcessing::Create(int id, const char*, const char*, int) {
    auto* apm = new AudioProcessingImpl(id);
    if (apm->Initialize() != kNoError) {
        delete apm;
        return nullptr;
    }
    return apm;
}

void AudioProcessing::Destroy(AudioProcessing* apm, const char*) { delete apm; }

AudioProcessingImpl::AudioProcessingImpl(int id)
    : id_(id), external_apm_(nullptr), external_apm_enabled_(false), outside_echo_control_(false),
      echo_cancellation_fraunhofer_(nullptr), echo_cancellation_(nullptr),
      echo_control_mobile_(nullptr), gain_control_(nullptr), high_pass_filter_(nullptr),
      level_estimator_(nullptr), noise_suppression_(nullptr), voice_detection_(nullptr),
      crit_(CriticalSectionWrapper::CreateCriticalSection("/ruvedor/audio/processing", __FILE__,
                                                          __LINE__)),
      render_audio_(nullptr), capture_audio_(nullptr), sample_rate_hz_(16000),
      split_sample_rate_hz_(16000), samples_per_channel_(160), stream_delay_ms_(0),
      delay_offset_ms_(0), was_stream_delay_set_(false), num_reverse_channels_(1),
      num_input_channels_(1), num_output_channels_(1), clock_(MonotonicMs) {
    echo_cancellation_fraunhofer_ = new EchoCancellationFraunhofer(this);
    component_list_.push_back(echo_cancellation_fraunhofer_);
    echo_cancellation_ = new EchoCancellationImpl(this);
    component_list_.push_back(echo_cancellation_);
    echo_control_mobile_ = new EchoControlMobileImpl(this);
    component_list_.push_back(echo_control_mobile_);
    gain_control_ = new GainControlImpl(this);
    component_list_.push_back(gain_control_);
    high_pass_filter_ = new HighPassFilterImpl(this);
    component_list_.push_back(high_pass_filter_);
    level_estimator_ = new LevelEstimatorImpl(this);
    component_list_.push_back(level_estimator_);
    noise_suppression_ = new NoiseSuppressionImpl(this);
    component_list_.push_back(noise_suppression_);
    voice_detection_ = new VoiceDetectionImpl(this);
    component_list_.push_back(voice_detection_);
    // Every new module tries the outside library at once.
    enable_external_apm(true);
}

AudioProcessingImpl::~AudioProcessingImpl() {
    for (ProcessingComponent* component : component_list_) {
        component->Destroy();
        delete component;
    }
    component_list_.clear();
    delete crit_;
    delete render_audio_;
    delete capture_audio_;
    apm::AudioProcessing::DestroyAudioProcessing(external_apm_.load());
}

void AudioProcessingImpl::set_clock(Clock clock) { clock_.store(clock ? clock : MonotonicMs); }

apm::AudioProcessing* AudioProcessingImpl::active_external_apm() const {
    return external_apm_enabled_.load() ? external_apm_.load() : nullptr;
}

int AudioProcessingImpl::MirrorToExternal(bool apm::AudioProcessingConfig::*field, bool enable,
                                          bool initialize_on_enable) const {
    apm::AudioProcessing* outside = active_external_apm();
    if (!outside) return kNoError;
    apm::AudioProcessingConfig config;
    if (outside->GetConfig(&config) != 0) return kUnspecifiedError;
    if (config.*field != enable) {
        config.*field = enable;
        outside->SetConfig(&config);
        if (enable && initialize_on_enable) outside->Initialize();
    }
    return kNoError;
}

int32_t AudioProcessingImpl::ChangeUniqueId(int32_t id) {
    CriticalSectionScoped lock(crit_);
    id_.store(id);
    return kNoError;
}

int AudioProcessingImpl::Initialize() {
    CriticalSectionScoped lock(crit_);
    return InitializeLocked();
}

int AudioProcessingImpl::InitializeLocked() {
    delete render_audio_;
    delete capture_audio_;
    render_audio_ = new AudioBuffer(num_reverse_channels_, samples_per_channel_);
    capture_audio_ = new AudioBuffer(num_input_channels_, samples_per_channel_);
    was_stream_delay_set_.store(false);
    for (ProcessingComponent* component : component_list_) {
        const int err = component->Initialize();
        if (err != kNoError) return err;
    }
    return kNoError;
}

int AudioProcessingImpl::ResetFarend() {
    CriticalSectionScoped lock(crit_);
    delete render_audio_;
    render_audio_ = nullptr;
    return kNoError;
}

int AudioProcessingImpl::ResetNearend() {
    CriticalSectionScoped lock(crit_);
    delete capture_audio_;
    capture_audio_ = nullptr;
    return kNoError;
}

int AudioProcessingImpl::set_sample_rate_hz(int rate) {
    CriticalSectionScoped lock(crit_);
    if (rate != 8000 && rate != 16000 && rate != 32000 && rate != 48000) return kBadParameterError;
    sample_rate_hz_ = rate;
    split_sample_rate_hz_ = rate == 32000 ? 16000 : rate;
    samples_per_channel_ = rate / 100;
    return InitializeLocked();
}

int AudioProcessingImpl::set_num_channels(int input_channels, int output_channels) {
    CriticalSectionScoped lock(crit_);
    if (input_channels < 1 || input_channels > 2 || output_channels < 1 || output_channels > 2 ||
        output_channels > input_channels)
        return kBadParameterError;
    num_input_channels_ = input_channels;
    num_output_channels_ = output_channels;
    return InitializeLocked();
}

int AudioProcessingImpl::set_num_reverse_channels(int channels) {
    CriticalSectionScoped lock(crit_);
    if (channels < 1 || channels > 2) return kBadParameterError;
    num_reverse_channels_ = channels;
    return InitializeLocked();
}

int AudioProcessingImpl::ProcessStream(AudioFrame* frame) {
    CriticalSectionScoped lock(crit_);
    if (!frame) return kNullPointerError;
    if (frame->sample_rate_hz_ != sample_rate_hz_) return kBadSampleRateError;
    if (frame->num_channels_ != num_input_channels_) return kBadNumberChannelsError;
    if (frame->samples_per_channel_ != samples_per_channel_) return kBadDataLengthError;
    // After ResetNearend the capture path waits for a re-initialisation.
    if (!capture_audio_) return kUnspecifiedError;

    const bool mix = num_output_channels_ < num_input_channels_;
    if (apm::AudioProcessing* outside = active_external_apm()) {
        const int err = outside->ProcessStream(frame->sample_rate_hz_, frame->num_channels_,
                                               frame->data_);
        if (err != 0) return err;
        capture_audio_->DeinterleaveFrom(frame);
        if (mix) {
            capture_audio_->Mix(num_output_channels_);
            frame->num_channels_ = (uint8_t)num_output_channels_;
        }
        level_estimator_->ProcessStream(capture_audio_);
        capture_audio_->InterleaveTo(frame, mix);
        return kNoError;
    }

    capture_audio_->DeinterleaveFrom(frame);
    if (mix) {
        capture_audio_->Mix(num_output_channels_);
        frame->num_channels_ = (uint8_t)num_output_channels_;
    }

    // The bands are split when some component needs them and merged only when
    // the audio can have changed.
    int enabled = 0;
    for (ProcessingComponent* component : component_list_)
        enabled += component->is_component_enabled();
    const bool le = level_estimator_->is_enabled();
    const bool vd = voice_detection_->is_enabled();
    const bool synthesis_needed = enabled > 0 && !(enabled == 1 && (le || vd)) &&
                                  !(enabled == 2 && le && vd);
    const bool analysis_needed = synthesis_needed || vd;
    const int channels = capture_audio_->num_channels();

    if (analysis_needed && sample_rate_hz_ == 32000) {
        for (int i = 0; i < channels; ++i)
            SplittingFilterAnalysis(capture_audio_->data(i), capture_audio_->low_pass_split_data(i),
                                    capture_audio_->high_pass_split_data(i),
                                    capture_audio_->analysis_filter_state1(i),
                                    capture_audio_->analysis_filter_state2(i));
    }

    int err = high_pass_filter_->ProcessCaptureAudio(capture_audio_);
    if (err == kNoError) err = gain_control_->AnalyzeCaptureAudio(capture_audio_);
    if (err == kNoError) {
        err = outside_echo_control_.load()
                  ? echo_cancellation_fraunhofer_->ProcessCaptureAudio(capture_audio_)
                  : echo_cancellation_->ProcessCaptureAudio(capture_audio_);
    }
    if (err == kNoError && echo_control_mobile_->is_enabled() && noise_suppression_->is_enabled())
        capture_audio_->CopyLowPassToReference();
    if (err == kNoError) err = echo_control_mobile_->ProcessCaptureAudio(capture_audio_);
    if (err == kNoError) err = noise_suppression_->ProcessCaptureAudio(capture_audio_);
    if (err == kNoError) err = voice_detection_->ProcessCaptureAudio(capture_audio_);
    if (err == kNoError) err = gain_control_->ProcessCaptureAudio(capture_audio_);
    if (err != kNoError) return err;

    if (synthesis_needed && sample_rate_hz_ == 32000) {
        for (int i = 0; i < channels; ++i)
            SplittingFilterSynthesis(capture_audio_->low_pass_split_data(i),
                                     capture_audio_->high_pass_split_data(i),
                                     capture_audio_->data(i),
                                     capture_audio_->synthesis_filter_state1(i),
                                     capture_audio_->synthesis_filter_state2(i));
    }
    err = level_estimator_->ProcessStream(capture_audio_);
    if (err != kNoError) return err;
    capture_audio_->InterleaveTo(frame, synthesis_needed);
    was_stream_delay_set_.store(false);
    return kNoError;
}

int AudioProcessingImpl::AnalyzeReverseStream(AudioFrame* frame) {
    CriticalSectionScoped lock(crit_);
    if (!frame) return kNullPointerError;
    if (frame->sample_rate_hz_ != sample_rate_hz_) return kBadSampleRateError;
    if (frame->num_channels_ != num_reverse_channels_) return kBadNumberChannelsError;
    if (frame->samples_per_channel_ != samples_per_channel_) return kBadDataLengthError;
    if (apm::AudioProcessing* outside = active_external_apm())
        return outside->ProcessReverseStream(frame->sample_rate_hz_, frame->num_channels_,
                                             frame->data_);
    if (!render_audio_) return kUnspecifiedError;

    render_audio_->DeinterleaveFrom(frame);
    if (sample_rate_hz_ == 32000) {
        for (int i = 0; i < num_reverse_channels_; ++i)
            SplittingFilterAnalysis(render_audio_->data(i), render_audio_->low_pass_split_data(i),
                                    render_audio_->high_pass_split_data(i),
                                    render_audio_->analysis_filter_state1(i),
                                    render_audio_->analysis_filter_state2(i));
    }
    int err = outside_echo_control_.load()
                  ? echo_cancellation_fraunhofer_->ProcessRenderAudio(render_audio_)
                  : echo_cancellation_->ProcessRenderAudio(render_audio_);
    if (err == kNoError) err = echo_control_mobile_->ProcessRenderAudio(render_audio_);
    if (err == kNoError) err = gain_control_->ProcessRenderAudio(render_audio_);
    if (err != kNoError) return err;

    int scale = 1;
    err = echo_cancellation_->GetSuppressFarendScale(&scale);
    return err != kNoError ? err : scale;
}

int AudioProcessingImpl::set_stream_delay_ms(int delay) {
    was_stream_delay_set_.store(true);
    int value = delay + delay_offset_ms_.load();
    int result = kNoError;
    if (value < 0 || value > kMaxStreamDelayMs) {
        value = std::clamp(value, 0, kMaxStreamDelayMs);
        result = kStreamParameterClampedWarning;
    }
    if (apm::AudioProcessing* outside = external_apm_.load()) outside->SetStreamDelayMs(value);
    stream_delay_ms_.store(value);
    return result;
}

void AudioProcessingImpl::set_delay_offset_ms(int offset) {
    CriticalSectionScoped lock(crit_);
    delay_offset_ms_.store(offset);
}

int AudioProcessingImpl::StartDebugRecording(const char* filename) {
    return filename ? kUnsupportedFunctionError : kNullPointerError;
}

int AudioProcessingImpl::StopDebugRecording() { return kUnsupportedFunctionError; }

int AudioProcessingImpl::enable_external_apm(bool enable) {
    CriticalSectionScoped lock(crit_);
    if (external_apm_enabled_.load() == enable) return kNoError;
    if (enable) {
        if (!external_apm_.load()) {
            apm::AudioProcessing* outside = apm::AudioProcessing::CreateAudioProcessing();
            if (!outside) return kNoExternalError;
            external_apm_.store(outside);
            apm::AudioProcessingConfig config;
            if (outside->GetConfig(&config) != 0) return kUnspecifiedError;
            config.echo_cancellation = echo_cancellation_->is_enabled();
            config.echo_control_mobile = echo_control_mobile_->is_enabled();
            config.high_pass_filter = high_pass_filter_->is_enabled();
            config.noise_suppression = noise_suppression_->is_enabled();
            config.gain_control = gain_control_->is_enabled();
            config.gain_control2 = gain_control_->is_enabled();
            outside->SetConfig(&config);
            outside->Initialize();
        }
        external_apm_enabled_.store(true);
        return kNoError;
    }
    if (apm::AudioProcessing* outside = external_apm_.load()) {
        apm::AudioProcessingConfig config;
        if (outside->GetConfig(&config) != 0) return kUnspecifiedError;
        gain_control_->Enable(config.gain_control);
        noise_suppression_->Enable(config.noise_suppression);
    }
    external_apm_enabled_.store(false);
    return kNoError;
}

apm::AudioProcessing* AudioProcessingImpl::external_apm(bool& enabled) {
    enabled = external_apm_enabled_.load();
    return external_apm_.load();
}

EchoCancellation* AudioProcessingImpl::echo_cancellation() const {
    if (outside_echo_control_.load()) return echo_cancellation_fraunhofer_;
    return echo_cancellation_;
}

bool AudioProcessingImpl::selected_stream_has_echo() const {
    return echo_cancellation()->stream_has_echo();
}

EchoControlMobile* AudioProcessingImpl::echo_control_mobile() const { return echo_control_mobile_; }

GainControl* AudioProcessingImpl::gain_control() const {
    if (apm::AudioProcessing* outside = active_external_apm()) return outside->gain_control();
    return gain_control_;
}

HighPassFilter* AudioProcessingImpl::high_pass_filter() const { return high_pass_filter_; }

LevelEstimator* AudioProcessingImpl::level_estimator() const { return level_estimator_; }

NoiseSuppression* AudioProcessingImpl::noise_suppression() const {
    if (apm::AudioProcessing* outside = active_external_apm()) return outside->noise_suppression();
    return noise_suppression_;
}

VoiceDetection* AudioProcessingImpl::voice_detection() const { return voice_detection_; }

}  // namespace ruvedor
