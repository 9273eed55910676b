/*
 * Removes the constant offset and the lowest frequencies from the capture signal with a
 * second-order recursive filter in integer arithmetic. Each channel has its own state as the
 * component's handle, carried from block to block so that block edges leave no jump. Only the low
 * band is filtered, in place.
 */
#include "modules/audio_processing/high_pass_filter_impl.h"

#include <algorithm>
#include <cstring>

#include "modules/audio_processing/apm/external_apm.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/audio_processing_impl.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace ruvedor {

namespace {
// Order: b0, b1, b2, a1, a2, where 4096 stands for 1. The b values add up to zero, so a constant
// input is cancelled. The a values carry the sign for adding the feedback.
const int16_t kFilterCoefficients8kHz[5] = {3798, -7596, 3798, 7807, -3733};
const int16_t kFilterCoefficients[5] = {4012, -8024, 4012, 8002, -3913};
}  // namespace

void InitHighPassFilterState(HighPassFilterState* state, int sample_rate_hz) {
    // Every rate other than 8000 uses the second set. The state only points to the constant table
    // and does not own it.
    state->ba = sample_rate_hz == 8000 ? kFilterCoefficients8kHz : kFilterCoefficients;
    std::memset(state->x, 0, sizeof(state->x));
    std::memset(state->y, 0, sizeof(state->y));
}

void HighPassFilterRun(HighPassFilterState* state, int16_t* data, int length) {
    const int16_t* ba = state->ba;
    int16_t* x = state->x;
    int16_t* y = state->y;
    for (int i = 0; i < length; ++i) {
        // y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] + a1 y[n-1] + a2 y[n-2], Q12,
        // the feedback kept with 15 more bits than the output.
        int32_t t = y[1] * ba[3] + y[3] * ba[4];
        t >>= 15;
        t += y[0] * ba[3] + y[2] * ba[4];
        t <<= 1;
        t += data[i] * ba[0] + x[0] * ba[1] + x[1] * ba[2];
        // The history takes the raw sample before the output overwrites it, and the older entries
        // move first.
        x[1] = x[0];
        x[0] = data[i];
        y[2] = y[0];
        y[3] = y[1];
        // For t = 12288, an output of 3, y[0] is 1 and y[1] is 16384, together 1.5.
        y[0] = (int16_t)(t >> 13);
        y[1] = (int16_t)((t & 0x1FFF) << 2);
        // The limits allow for the rounding below: the upper one plus 2048, shifted by 12, gives
        // 32767, and the lower one gives -32768. The feedback was saved before this, so it is not
        // clamped.
        t = std::clamp<int32_t>(t, -134219776, 134215679);
        data[i] = (int16_t)((t + 2048) >> 12);
    }
}

HighPassFilterImpl::HighPassFilterImpl(const AudioProcessingImpl* apm)
    : ProcessingComponent(apm), apm_(apm) {}

HighPassFilterImpl::~HighPassFilterImpl() {}

int HighPassFilterImpl::ProcessCaptureAudio(AudioBuffer* audio) {
    if (!is_component_enabled()) return AudioProcessing::kNoError;
    for (int i = 0; i < num_handles(); ++i)
        HighPassFilterRun(static_cast<HighPassFilterState*>(handle(i)),
                          audio->low_pass_split_data(i), audio->samples_per_split_channel());
    return AudioProcessing::kNoError;
}

int HighPassFilterImpl::Enable(bool enable) {
    CriticalSectionScoped lock(apm_->crit());
    if (apm_->MirrorToExternal(&apm::AudioProcessingConfig::high_pass_filter, enable) != 0)
        return AudioProcessing::kUnspecifiedError;
    return EnableComponent(enable);
}

void* HighPassFilterImpl::CreateHandle() const { return new HighPassFilterState{}; }

int HighPassFilterImpl::InitializeHandle(void* handle) const {
    InitHighPassFilterState(static_cast<HighPassFilterState*>(handle), apm_->sample_rate_hz());
    return AudioProcessing::kNoError;
}

int HighPassFilterImpl::ConfigureHandle(void*) const { return AudioProcessing::kNoError; }

int HighPassFilterImpl::DestroyHandle(void* handle) const {
    // Handles are untyped, so the cast back to the created type is needed for a correct delete.
    delete static_cast<HighPassFilterState*>(handle);
    return AudioProcessing::kNoError;
}

int HighPassFilterImpl::num_handles_required() const { return apm_->num_output_channels(); }

int HighPassFilterImpl::GetHandleError(void*) const { return AudioProcessing::kUnspecifiedError; }

}  // namespace ruvedor
