// High-pass filter component: a second-order IIR in Q12 with split feedback,
// one filter state per output channel.
#pragma once

#include "modules/audio_processing/interface/audio_processing.h"
#include "modules/audio_processing/processing_component.h"

namespace ruvedor {

class AudioBuffer;

class HighPassFilterImpl : public HighPassFilter, public ProcessingComponent {
public:
    explicit HighPassFilterImpl(const AudioProcessingImpl* apm);
    ~HighPassFilterImpl() override;

    int ProcessCaptureAudio(AudioBuffer* audio);

    int Enable(bool enable) override;
    bool is_enabled() const override { return is_component_enabled(); }

private:
    void* CreateHandle() const override;
    int InitializeHandle(void* handle) const override;
    int ConfigureHandle(void* handle) const override;
    int DestroyHandle(void* handle) const override;
    int num_handles_required() const override;
    int GetHandleError(void* handle) const override;

    const AudioProcessingImpl* apm_;
};

// One filter over `length` samples in place; exposed for tests.
struct HighPassFilterState {
    int16_t y[4];  // y[n-1] high, y[n-1] low, y[n-2] high, y[n-2] low
    int16_t x[2];  // x[n-1], x[n-2]
    const int16_t* ba;  // b0, b1, b2, a1, a2
};
void InitHighPassFilterState(HighPassFilterState* state, int sample_rate_hz);
void HighPassFilterRun(HighPassFilterState* state, int16_t* data, int length);

}  // namespace ruvedor
