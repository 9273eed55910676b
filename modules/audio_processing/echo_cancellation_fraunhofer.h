// Echo canceller over an outside echo-control library with six echoControl*
// entry points, working in floating point. The library is loaded from an
// absolute path set with SetEchoControlLibraryPath; without one, placeholder
// entry points fail and the canceller cannot be enabled.
#pragma once

#include <cstdint>
#include <vector>

#include "modules/audio_processing/echo_cancellation_base.h"

namespace ruvedor {

class AudioBuffer;

// An absolute path to the library, or null for the placeholders. False for a
// relative path or a library without the six entry points (placeholders stay).
bool SetEchoControlLibraryPath(const char* path);

// Conversions of the canceller: x / 32768, and back truncated and saturated.
float EchoControlToFloat(int16_t x);
int16_t EchoControlFromFloat(float y);

class EchoCancellationFraunhofer : public EchoCancellationBase {
public:
    explicit EchoCancellationFraunhofer(const AudioProcessingImpl* apm);
    ~EchoCancellationFraunhofer() override;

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

    std::vector<float> near_;
    std::vector<float> out_;
    mutable int frame_length_;
};

}  // namespace ruvedor
