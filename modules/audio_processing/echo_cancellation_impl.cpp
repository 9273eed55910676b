/*
 * Runs the full-band canceller on split-band audio: far-end blocks are buffered in the cores, then
 * capture blocks are cancelled in place against them. Both paths walk the same pairs of capture
 * and far-end channel, so a core gets the two signals that belong together. The frame methods take
 * no lock themselves, while the switches and getters hold the module's lock. When a frame call
 * into a core fails, GetHandleError asks that same core for its code and translates it. The handle
 * methods at the end are the hooks through which cores are created, set up and freed.
 */
#include "modules/audio_processing/echo_cancellation_impl.h"

#include <cstring>

#include "modules/audio_processing/apm/external_apm.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/audio_processing_impl.h"
#include "modules/audio_processing/echo_cores.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/file_wrapper.h"

namespace ruvedor {

namespace {

// Codes outside the three listed, 0 included, become kUnspecifiedError, so a failed core call is
// not reported as kNoError even when the core left no code behind.
int MapError(int code) {
    switch (code) {
        case 12000: return AudioProcessing::kUnsupportedFunctionError;
        case 12004: return AudioProcessing::kBadParameterError;
        case 12050: return AudioProcessing::kStreamParameterClampedWarning;
        default: return AudioProcessing::kUnspecifiedError;
    }
}

// Writes each recorded block of the core (6 bytes per sample) to the stream.
void RecordToStream(void*, int16_t* samples, int count, void* user) {
    // The user pointer is the stream given to StartAecRecording, so that stream must stay alive
    // while the callback is installed. A block of 80 samples writes 480 bytes.
    static_cast<OutStream*>(user)->Write(samples, count * 6);
}

const EchoCancellerCoreApi* Core() { return EchoCancellerCore(); }

}  // namespace

EchoCancellationImpl::EchoCancellationImpl(const AudioProcessingImpl* apm)
    : EchoCancellationBase(apm, kMaxSuppression) {}

EchoCancellationImpl::~EchoCancellationImpl() {}

int EchoCancellationImpl::ProcessRenderAudio(const AudioBuffer* audio) {
    if (!is_component_enabled()) return AudioProcessing::kNoError;
    for (int i = 0; i < apm_->num_output_channels(); ++i) {
        for (int j = 0; j < audio->num_channels(); ++j) {
            // A far-end block goes to the core of every capture channel: with two capture channels
            // and one far-end channel it is buffered twice. A failure returns at once, so the
            // remaining cores miss this block.
            void* h = handle(HandleIndex(i, j));
            if (Core()->BufferFarend(h, audio->low_pass_split_data(j),
                                     (int16_t)audio->samples_per_split_channel()) != 0)
                return GetHandleError(h);
        }
    }
    return AudioProcessing::kNoError;
}

int EchoCancellationImpl::ProcessCaptureAudio(AudioBuffer* audio) {
    if (!is_component_enabled()) return AudioProcessing::kNoError;
    // Nothing is processed unless the frame start succeeds. EndCaptureFrame is reached only when
    // all pairs went through, not after an early error return.
    const int err = StartCaptureFrame();
    if (err != AudioProcessing::kNoError) return err;
    for (int i = 0; i < audio->num_channels(); ++i) {
        for (int j = 0; j < apm_->num_reverse_channels(); ++j) {
            void* h = handle(HandleIndex(i, j));
            int16_t* low = audio->low_pass_split_data(i);
            int16_t* high = audio->high_pass_split_data(i);
            // Input and output are the same buffers. With several far-end channels the cores
            // therefore work in a chain: the second one receives what the first has already
            // cleaned, and removes its own channel's echo from that.
            if (Core()->Process(h, low, high, low, high,
                                (int16_t)audio->samples_per_split_channel(),
                                (int16_t)apm_->stream_delay_ms(),
                                stream_drift_samples_.load()) != 0) {
                const int mapped = GetHandleError(h);
                // A clamped parameter is only a warning: the core's output is used and the loop
                // goes on. Any other code ends the frame.
                if (mapped != AudioProcessing::kStreamParameterClampedWarning) return mapped;
            }
            int16_t status = 0;
            if (Core()->GetEchoStatus(h, &status) != 0) return GetHandleError(h);
            // The loop only raises the flag, so echo found for one pair is not wiped by a later
            // pair that reports none.
            if (status == 1) stream_has_echo_.store(true);
        }
    }
    EndCaptureFrame();
    return AudioProcessing::kNoError;
}

int EchoCancellationImpl::Enable(bool enable) {
    CriticalSectionScoped lock(apm_->crit());
    // The external module is told first; if that fails, the local component keeps its present
    // state.
    if (apm_->MirrorToExternal(&apm::AudioProcessingConfig::echo_cancellation, enable, true) != 0)
        return AudioProcessing::kUnspecifiedError;
    if (enable) {
        // Only switching on is checked against the mobile canceller, as the two must not run
        // together. Switching off is not held up by it.
        const int err = CheckMobileOff();
        if (err != AudioProcessing::kNoError) return err;
    }
    return EnableComponent(enable);
}

int EchoCancellationImpl::StartAecRecording(OutStream* stream) {
    CriticalSectionScoped lock(apm_->crit());
    if (!is_component_enabled()) return AudioProcessing::kNotEnabledError;
    // Only core 0 is recorded, the pair of the first capture and first far-end channel.
    if (Core()->SetCallback(handle(0), RecordToStream, stream) != 0) return GetHandleError(handle(0));
    return AudioProcessing::kNoError;
}

int EchoCancellationImpl::StopAecRecording() {
    CriticalSectionScoped lock(apm_->crit());
    if (!is_component_enabled()) return AudioProcessing::kNotEnabledError;
    if (Core()->SetCallback(handle(0), nullptr, nullptr) != 0) return GetHandleError(handle(0));
    return AudioProcessing::kNoError;
}

int EchoCancellationImpl::GetMetrics(Metrics* metrics) {
    CriticalSectionScoped lock(apm_->crit());
    // The pointer is tested before the enabled state, so null gives kNullPointerError even while
    // the component is off.
    if (!metrics) return AudioProcessing::kNullPointerError;
    if (!is_component_enabled() || !metrics_enabled_) return AudioProcessing::kNotEnabledError;
    // Cleared before the core is asked, so a failed call leaves zeros rather than old readings.
    std::memset(metrics, 0, sizeof(*metrics));
    AecMetrics core{};
    if (Core()->GetMetrics(handle(0), &core) != 0) return GetHandleError(handle(0));
    // Residual echo return loss, echo return loss, its enhancement and the
    // suppression's attenuation, each as instant, average, max, min.
    const AecLevel* levels[4] = {&core.residual_echo_return_loss, &core.echo_return_loss,
                                 &core.echo_return_loss_enhancement,
                                 &core.suppression_attenuation};
    // Each level takes four consecutive slots in the order of the list above: the enhancement is
    // entry 2, so its maximum lands in slot 2 * 4 + 2 = 10.
    for (int i = 0; i < 4; ++i) {
        metrics->values[i * 4 + 0] = levels[i]->instant;
        metrics->values[i * 4 + 1] = levels[i]->average;
        metrics->values[i * 4 + 2] = levels[i]->max;
        metrics->values[i * 4 + 3] = levels[i]->min;
    }
    return AudioProcessing::kNoError;
}

int EchoCancellationImpl::GetSuppressFarendScale(int* scale) {
    CriticalSectionScoped lock(apm_->crit());
    if (!scale) return AudioProcessing::kNullPointerError;
    // While disabled this reports success and leaves the scale untouched, so the caller must set
    // it beforehand. The metrics getters answer kNotEnabledError instead.
    if (!is_component_enabled()) return AudioProcessing::kNoError;
    // Only a negative status is a failure here; positive results count as success, unlike the
    // other core calls, where any nonzero value is an error.
    return Core()->GetHowlStatus(handle(0), scale) < 0 ? AudioProcessing::kUnspecifiedError
                                                       : AudioProcessing::kNoError;
}

int EchoCancellationImpl::GetDelayMetrics(int* median, int* std) {
    CriticalSectionScoped lock(apm_->crit());
    if (!median || !std) return AudioProcessing::kNullPointerError;
    if (!is_component_enabled() || !delay_logging_enabled_) return AudioProcessing::kNotEnabledError;
    if (Core()->GetDelayMetrics(handle(0), median, std) != 0) return GetHandleError(handle(0));
    return AudioProcessing::kNoError;
}

void* EchoCancellationImpl::CreateHandle() const {
    void* h = nullptr;
    // A missing table is reported as a null handle, just like a failed creation. The other methods
    // use the table unchecked and so depend on a core having been created.
    if (!Core() || Core()->Create(&h) != 0) return nullptr;
    return h;
}

int EchoCancellationImpl::InitializeHandle(void* handle) const {
    return Core()->Init(handle, apm_->sample_rate_hz(), device_sample_rate_hz_);
}

int EchoCancellationImpl::ConfigureHandle(void* handle) const {
    AecConfig config;
    // The core takes one mode, so the flags are ranked: aes_ wins, then delay logging, then
    // sndcard_independent_. With the last two both set the mode is 3, and the sound card flag has
    // no effect.
    config.mode = aes_ ? 1 : delay_logging_enabled_ ? 3 : sndcard_independent_ ? 2 : 0;
    // Levels up to 4 pass through as they are; from 5 on the core is given -1.
    config.suppression_level = suppression_level_ >= 5 ? -1 : (int32_t)suppression_level_;
    config.init_supp_mode = init_supp_mode_;
    config.self_cancellation_mode = self_cancellation_mode_;
    config.singletalk_suppress_mode = singletalk_suppress_mode_;
    config.metrics = metrics_enabled_ ? 1 : 0;
    config.drift_compensation = drift_compensation_enabled_ ? 1 : 0;
    return Core()->SetConfig(handle, config);
}

int EchoCancellationImpl::DestroyHandle(void* handle) const { return Core()->Free(handle); }

int EchoCancellationImpl::GetHandleError(void* handle) const {
    // The code is read from the core that failed, so pass the handle of the failing call and ask
    // before using that core again.
    return MapError(Core()->GetErrorCode(handle));
}

}  // namespace ruvedor
