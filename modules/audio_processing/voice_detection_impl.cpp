#include "modules/audio_processing/voice_detection_impl.h"

#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/audio_processing_impl.h"
#include "modules/audio_processing/vad/vad.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace ruvedor {

VoiceDetectionImpl::VoiceDetectionImpl(const AudioProcessingImpl* apm)
    : ProcessingComponent(apm), apm_(apm), stream_has_voice_(false), using_external_vad_(false),
      likelihood_(kLowLikelihood), frame_size_ms_(10), frame_size_samples_(0) {}

VoiceDetectionImpl::~VoiceDetectionImpl() {}

int VoiceDetectionImpl::ProcessCaptureAudio(AudioBuffer* audio) {
    if (!is_component_enabled()) return AudioProcessing::kNoError;
    if (using_external_vad_.exchange(false)) return AudioProcessing::kNoError;
    const int16_t* signal = audio->low_pass_split_data(0);
    if (audio->num_channels() > 1) {
        audio->CopyAndMixLowPass(1);
        signal = audio->mixed_low_pass_data(0);
    }
    const int r = RuveDorVad_Process(static_cast<RuveDorVadInst*>(handle(0)),
                                     (int16_t)apm_->split_sample_rate_hz(), signal,
                                     (int16_t)frame_size_samples_);
    if (r == 1) {
        stream_has_voice_.store(true);
        audio->set_activity(AudioFrame::kVadActive);
    } else if (r == 0) {
        stream_has_voice_.store(false);
        audio->set_activity(AudioFrame::kVadPassive);
    } else {
        return AudioProcessing::kUnspecifiedError;
    }
    return AudioProcessing::kNoError;
}

int VoiceDetectionImpl::Enable(bool enable) {
    CriticalSectionScoped lock(apm_->crit());
    return EnableComponent(enable);
}

int VoiceDetectionImpl::set_stream_has_voice(bool has_voice) {
    using_external_vad_.store(true);
    stream_has_voice_.store(has_voice);
    return AudioProcessing::kNoError;
}

int VoiceDetectionImpl::set_likelihood(Likelihood likelihood) {
    CriticalSectionScoped lock(apm_->crit());
    if (likelihood < kVeryLowLikelihood || likelihood > kHighLikelihood)
        return AudioProcessing::kBadParameterError;
    likelihood_ = likelihood;
    return Configure();
}

int VoiceDetectionImpl::set_frame_size_ms(int size) {
    CriticalSectionScoped lock(apm_->crit());
    // Longer frames would ask the detector for more than one 10 ms block holds.
    if (size != 10) return AudioProcessing::kBadParameterError;
    frame_size_ms_ = size;
    return Initialize();
}

int VoiceDetectionImpl::Initialize() {
    const int err = ProcessingComponent::Initialize();
    if (err != AudioProcessing::kNoError || !is_component_enabled()) return err;
    using_external_vad_.store(false);
    frame_size_samples_ = frame_size_ms_ * (apm_->split_sample_rate_hz() / 1000);
    return AudioProcessing::kNoError;
}

void* VoiceDetectionImpl::CreateHandle() const {
    RuveDorVadInst* h = nullptr;
    return RuveDorVad_Create(&h) == 0 ? h : nullptr;
}

int VoiceDetectionImpl::InitializeHandle(void* handle) const {
    return RuveDorVad_Init(static_cast<RuveDorVadInst*>(handle));
}

int VoiceDetectionImpl::ConfigureHandle(void* handle) const {
    return RuveDorVad_set_mode(static_cast<RuveDorVadInst*>(handle),
                               likelihood_ >= 4 ? -1 : 3 - likelihood_);
}

int VoiceDetectionImpl::DestroyHandle(void* handle) const {
    return RuveDorVad_Free(static_cast<RuveDorVadInst*>(handle));
}

int VoiceDetectionImpl::GetHandleError(void*) const { return AudioProcessing::kUnspecifiedError; }

}  // namespace ruvedor
