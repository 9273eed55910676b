// Voice detection component over the voice activity detector (one core);
// its verdict goes into the frame's VAD activity. Only 10 ms frames are
// served: the module hands the detector one 10 ms block per frame.
#pragma once

#include <atomic>

#include "modules/audio_processing/interface/audio_processing.h"
#include "modules/audio_processing/processing_component.h"

namespace ruvedor {

class AudioBuffer;

class VoiceDetectionImpl : public VoiceDetection, public ProcessingComponent {
public:
    explicit VoiceDetectionImpl(const AudioProcessingImpl* apm);
    ~VoiceDetectionImpl() override;

    int ProcessCaptureAudio(AudioBuffer* audio);

    int Enable(bool enable) override;
    bool is_enabled() const override { return is_component_enabled(); }
    bool stream_has_voice() const override { return stream_has_voice_.load(); }
    int set_stream_has_voice(bool has_voice) override;
    int set_likelihood(Likelihood likelihood) override;
    Likelihood likelihood() const override { return likelihood_; }
    int set_frame_size_ms(int size) override;
    int frame_size_ms() const override { return frame_size_ms_; }

    int Initialize() override;

private:
    void* CreateHandle() const override;
    int InitializeHandle(void* handle) const override;
    int ConfigureHandle(void* handle) const override;
    int DestroyHandle(void* handle) const override;
    int num_handles_required() const override { return 1; }
    int GetHandleError(void* handle) const override;

    const AudioProcessingImpl* apm_;
    std::atomic<bool> stream_has_voice_;
    std::atomic<bool> using_external_vad_;
    Likelihood likelihood_;
    int frame_size_ms_;
    int frame_size_samples_;
};

}  // namespace ruvedor
