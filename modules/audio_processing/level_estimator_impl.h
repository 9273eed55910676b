// Level meter component: RMS of the full-band capture signal since the last
// RMS() call, in -dBFS. RMS() may run on another thread than the capture.
#pragma once

#include <atomic>

#include "modules/audio_processing/interface/audio_processing.h"
#include "modules/audio_processing/processing_component.h"

namespace ruvedor {

class AudioBuffer;

class LevelEstimatorImpl : public LevelEstimator, public ProcessingComponent {
public:
    explicit LevelEstimatorImpl(const AudioProcessingImpl* apm);
    ~LevelEstimatorImpl() override;

    int ProcessStream(AudioBuffer* audio);

    int Enable(bool enable) override;
    bool is_enabled() const override { return is_component_enabled(); }
    int RMS() override;

private:
    void* CreateHandle() const override;
    int InitializeHandle(void* handle) const override;
    int ConfigureHandle(void* handle) const override;
    int DestroyHandle(void* handle) const override;
    int num_handles_required() const override { return 1; }
    int GetHandleError(void* handle) const override;

    const AudioProcessingImpl* apm_;
};

}  // namespace ruvedor
