// Mobile echo control component: one mobile canceller core per pair of
// capture and far-end channel; it sees the capture signal from before noise
// suppression when the suppressor runs. Excludes the full-band canceller.
#pragma once

#include <vector>

#include "modules/audio_processing/interface/audio_processing.h"
#include "modules/audio_processing/processing_component.h"

namespace ruvedor {

class AudioBuffer;

class EchoControlMobileImpl : public EchoControlMobile, public ProcessingComponent {
public:
    explicit EchoControlMobileImpl(const AudioProcessingImpl* apm);
    ~EchoControlMobileImpl() override;

    int ProcessRenderAudio(const AudioBuffer* audio);
    int ProcessCaptureAudio(AudioBuffer* audio);

    int Enable(bool enable) override;
    bool is_enabled() const override { return is_component_enabled(); }
    int set_routing_mode(RoutingMode mode) override;
    RoutingMode routing_mode() const override { return routing_mode_; }
    int enable_comfort_noise(bool enable) override;
    bool is_comfort_noise_enabled() const override { return comfort_noise_enabled_; }
    int SetEchoPath(const void* echo_path, size_t size_bytes) override;
    int GetEchoPath(void* echo_path, size_t size_bytes) const override;

    int Initialize() override;

private:
    void* CreateHandle() const override;
    int InitializeHandle(void* handle) const override;
    int ConfigureHandle(void* handle) const override;
    int DestroyHandle(void* handle) const override;
    int num_handles_required() const override;
    int GetHandleError(void* handle) const override;
    size_t EchoPathSize() const;

    const AudioProcessingImpl* apm_;
    RoutingMode routing_mode_;
    bool comfort_noise_enabled_;
    std::vector<unsigned char> external_echo_path_;  // empty: none stored
};

}  // namespace ruvedor
