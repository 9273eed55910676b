// Full-band echo canceller component: one canceller core per pair of capture
// and far-end channel (handle i * reverse channels + j).
#pragma once

#include "modules/audio_processing/echo_cancellation_base.h"

namespace ruvedor {

class AudioBuffer;

class EchoCancellationImpl : public EchoCancellationBase {
public:
    explicit EchoCancellationImpl(const AudioProcessingImpl* apm);
    ~EchoCancellationImpl() override;

    int ProcessRenderAudio(const AudioBuffer* audio);
    int ProcessCaptureAudio(AudioBuffer* audio);

    int Enable(bool enable) override;
    int StartAecRecording(OutStream* stream) override;
    int StopAecRecording() override;
    int GetMetrics(Metrics* metrics) override;
    int GetSuppressFarendScale(int* scale) override;
    int GetDelayMetrics(int* median, int* std) override;

private:
    void* CreateHandle() const override;
    int InitializeHandle(void* handle) const override;
    int ConfigureHandle(void* handle) const override;
    int DestroyHandle(void* handle) const override;
    int GetHandleError(void* handle) const override;
};

}  // namespace ruvedor
