// Noise-suppression component over the fixed-point noise suppressor, one
// core per output channel; its level 0..3 is the core's policy.
#pragma once

#include "modules/audio_processing/interface/audio_processing.h"
#include "modules/audio_processing/processing_component.h"

namespace ruvedor {

class AudioBuffer;

// Setters and GetNoiseLevel hold the module's lock; level() and is_enabled() read without it.
class NoiseSuppressionImpl : public NoiseSuppression, public ProcessingComponent {
public:
    explicit NoiseSuppressionImpl(const AudioProcessingImpl* apm);
    ~NoiseSuppressionImpl() override;

    int ProcessCaptureAudio(AudioBuffer* audio);

    int Enable(bool enable) override;
    bool is_enabled() const override { return is_component_enabled(); }
    int set_level(Level level) override;
    Level level() const override { return level_; }
    int GetNoiseLevel(float* noise_level, float* snr_peak) override;

private:
    void* CreateHandle() const override;
    int InitializeHandle(void* handle) const override;
    int ConfigureHandle(void* handle) const override;
    int DestroyHandle(void* handle) const override;
    // One handle per output channel, so a handle's index is also its channel's index.
    int num_handles_required() const override;
    int GetHandleError(void* handle) const override;

    // Not owned; supplies the lock, the sample rate and the channel count.
    const AudioProcessingImpl* apm_;
    // Kept here as well as in the cores, because initialising a core resets its policy to 0.
    Level level_;
};

}  // namespace ruvedor
