// Gain-control component over the automatic gain control core, one core per
// output channel.
#pragma once

#include <atomic>
#include <vector>

#include "modules/audio_processing/interface/audio_processing.h"
#include "modules/audio_processing/processing_component.h"

namespace ruvedor {

class AudioBuffer;

// Settings are changed under the module's lock, while the members touched by the per-frame calls
// are partly atomic, so that these calls can do without it.
class GainControlImpl : public GainControl, public ProcessingComponent {
public:
    explicit GainControlImpl(const AudioProcessingImpl* apm);
    ~GainControlImpl() override;

    // Not const like the other components' render step, because several channels are mixed inside
    // the buffer.
    int ProcessRenderAudio(AudioBuffer* audio);
    int AnalyzeCaptureAudio(AudioBuffer* audio);
    int ProcessCaptureAudio(AudioBuffer* audio);

    // GainControl
    int Enable(bool enable) override;
    bool is_enabled() const override { return is_component_enabled(); }
    int set_stream_analog_level(int level) override;
    // After a processed frame in adaptive analog mode this is the level to apply to the
    // microphone; otherwise it is the last one reported or the starting level.
    int stream_analog_level() override { return analog_capture_level_.load(); }
    int set_mode(Mode mode) override;
    Mode mode() const override { return mode_; }
    int set_target_level_dbfs(int level) override;
    int target_level_dbfs() const override { return target_level_dbfs_; }
    int set_compression_gain_db(int gain) override;
    int compression_gain_db() const override { return compression_gain_db_; }
    int enable_limiter(bool enable) override;
    bool is_limiter_enabled() const override { return limiter_enabled_; }
    int set_analog_level_limits(int minimum, int maximum) override;
    int analog_level_minimum() const override { return minimum_capture_level_; }
    int analog_level_maximum() const override { return maximum_capture_level_; }
    bool stream_is_saturated() const override { return stream_is_saturated_; }

    int Initialize() override;

private:
    void* CreateHandle() const override;
    int InitializeHandle(void* handle) const override;
    int ConfigureHandle(void* handle) const override;
    int DestroyHandle(void* handle) const override;
    int num_handles_required() const override;
    int GetHandleError(void* handle) const override;

    const AudioProcessingImpl* apm_;
    // Read by the capture path's per-frame setter without the lock.
    std::atomic<Mode> mode_;
    // Both limits are compared with each reported level before any lock is taken.
    std::atomic<int> minimum_capture_level_;
    std::atomic<int> maximum_capture_level_;
    bool limiter_enabled_;
    int target_level_dbfs_;
    int compression_gain_db_;
    // One level per core, sized by Initialize. It is empty until the component has been
    // initialized while enabled.
    std::vector<int32_t> capture_levels_;
    // The single level shared with the caller, as opposed to the separate ones above.
    std::atomic<int> analog_capture_level_;
    // True from the caller's report until a capture frame has been processed successfully.
    std::atomic<bool> was_analog_level_set_;
    // Describes the latest processed frame only.
    bool stream_is_saturated_;
};

}  // namespace ruvedor
