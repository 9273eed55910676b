/*
 * Runs one fixed-point suppressor per output channel over the split bands of the capture frame.
 * Enable and set_level change the setup under the module's lock, and ProcessCaptureAudio hands
 * each channel's two bands to the core with the same index. Initialising a core puts it back to
 * policy 0, so ConfigureHandle has to follow InitializeHandle for level_ to take effect.
 */
#include "modules/audio_processing/noise_suppression_impl.h"

#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/audio_processing_impl.h"
#include "modules/audio_processing/ns/noise_suppression_x.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace ruvedor {

NoiseSuppressionImpl::NoiseSuppressionImpl(const AudioProcessingImpl* apm)
    : ProcessingComponent(apm), apm_(apm), level_(kModerate) {}

NoiseSuppressionImpl::~NoiseSuppressionImpl() {}

int NoiseSuppressionImpl::ProcessCaptureAudio(AudioBuffer* audio) {
    if (!is_component_enabled()) return AudioProcessing::kNoError;
    for (int i = 0; i < num_handles(); ++i) {
        int16_t* low = audio->low_pass_split_data(i);
        int16_t* high = audio->high_pass_split_data(i);
        // Input and output are the same arrays, so the bands are cleaned in place. The first core
        // that fails ends the loop and leaves the later channels as they were.
        if (RuveDorNsx_Process(static_cast<NsxHandleT>(handle(i)), low, high, low, high) != 0)
            return GetHandleError(handle(i));
    }
    return AudioProcessing::kNoError;
}

int NoiseSuppressionImpl::Enable(bool enable) {
    CriticalSectionScoped lock(apm_->crit());
    return EnableComponent(enable);
}

int NoiseSuppressionImpl::set_level(Level level) {
    CriticalSectionScoped lock(apm_->crit());
    if (level < kLow || level > kVeryHigh) return AudioProcessing::kBadParameterError;
    level_ = level;
    return Configure();
}

int NoiseSuppressionImpl::GetNoiseLevel(float* noise_level, float* snr_peak) {
    CriticalSectionScoped lock(apm_->crit());
    if (!noise_level || !snr_peak) return AudioProcessing::kNullPointerError;
    if (!is_component_enabled()) return AudioProcessing::kNotEnabledError;
    // Reports the first output channel's core alone, also when there are two.
    return RuveDorNsx_GetNoiseLevel(static_cast<NsxHandleT>(handle(0)), noise_level, snr_peak);
}

void* NoiseSuppressionImpl::CreateHandle() const {
    NsxHandleT h = nullptr;
    return RuveDorNsx_Create(&h) == 0 ? h : nullptr;
}

int NoiseSuppressionImpl::InitializeHandle(void* handle) const {
    // The core takes 8000, 16000 and 32000 Hz; at another rate its -1 is handed back.
    return RuveDorNsx_Init(static_cast<NsxHandleT>(handle), (uint32_t)apm_->sample_rate_hz());
}

int NoiseSuppressionImpl::ConfigureHandle(void* handle) const {
    return RuveDorNsx_set_policy(static_cast<NsxHandleT>(handle), level_ >= 4 ? -1 : level_);
}

int NoiseSuppressionImpl::DestroyHandle(void* handle) const {
    return RuveDorNsx_Free(static_cast<NsxHandleT>(handle));
}

int NoiseSuppressionImpl::num_handles_required() const { return apm_->num_output_channels(); }

int NoiseSuppressionImpl::GetHandleError(void*) const { return AudioProcessing::kUnspecifiedError; }

}  // namespace ruvedor
