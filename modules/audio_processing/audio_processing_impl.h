// Implementation of the audio processing module: eight components run in a
// fixed order over a per-call audio buffer; an outside library can take the
// whole chain over except the level meter.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>

#include "modules/audio_processing/apm/external_apm.h"
#include "modules/audio_processing/interface/audio_processing.h"

namespace ruvedor {

class AudioBuffer;
class CriticalSectionWrapper;
class EchoCancellationFraunhofer;
class EchoCancellationImpl;
class EchoControlMobileImpl;
class GainControlImpl;
class HighPassFilterImpl;
class LevelEstimatorImpl;
class NoiseSuppressionImpl;
class ProcessingComponent;
class VoiceDetectionImpl;

class AudioProcessingImpl : public AudioProcessing {
public:
    // Monotonic milliseconds; the echo components restart their cores after
    // a pause in the capture stream measured with it.
    typedef int64_t (*Clock)();

    explicit AudioProcessingImpl(int id);
    ~AudioProcessingImpl() override;

    CriticalSectionWrapper* crit() const { return crit_; }
    int split_sample_rate_hz() const { return split_sample_rate_hz_; }
    bool was_stream_delay_set() const { return was_stream_delay_set_.load(); }
    // The outside adapter while it exists and is switched on, else null.
    apm::AudioProcessing* active_external_apm() const;
    // Copies a component's switch into the outside library's record while the
    // library processes (and restarts it when asked); -1 when the record
    // cannot be read.
    int MirrorToExternal(bool apm::AudioProcessingConfig::*field, bool enable,
                         bool initialize_on_enable = false) const;
    int64_t NowMs() const { return clock_.load()(); }
    void set_clock(Clock clock);

    // Module
    int32_t ChangeUniqueId(int32_t id) override;
    int32_t TimeUntilNextProcess() override { return -1; }
    int32_t Process() override { return -1; }

    // AudioProcessing
    int Initialize() override;
    int ResetFarend() override;
    int ResetNearend() override;
    int set_sample_rate_hz(int rate) override;
    int sample_rate_hz() const override { return sample_rate_hz_; }
    int set_num_channels(int input_channels, int output_channels) override;
    int num_input_channels() const override { return num_input_channels_; }
    int num_output_channels() const override { return num_output_channels_; }
    int set_num_reverse_channels(int channels) override;
    int num_reverse_channels() const override { return num_reverse_channels_; }
    int ProcessStream(AudioFrame* frame) override;
    int AnalyzeReverseStream(AudioFrame* frame) override;
    int set_stream_delay_ms(int delay) override;
    int stream_delay_ms() const override { return stream_delay_ms_.load(); }
    void set_delay_offset_ms(int offset) override;
    int delay_offset_ms() const override { return delay_offset_ms_.load(); }
    int StartDebugRecording(const char* filename) override;
    int StopDebugRecording() override;
    int enable_external_apm(bool enable) override;
    apm::AudioProcessing* external_apm(bool& enabled) override;
    void set_echo_cancellation(bool outside) override { outside_echo_control_.store(outside); }
    EchoCancellation* echo_cancellation() const override;
    EchoControlMobile* echo_control_mobile() const override;
    GainControl* gain_control() const override;
    HighPassFilter* high_pass_filter() const override;
    LevelEstimator* level_estimator() const override;
    NoiseSuppression* noise_suppression() const override;
    VoiceDetection* voice_detection() const override;

    // The internal full-band canceller, whichever canceller is selected.
    EchoCancellationImpl* internal_echo_cancellation() const { return echo_cancellation_; }
    // stream_has_echo() of the selected canceller.
    bool selected_stream_has_echo() const;

private:
    int InitializeLocked();

    std::atomic<int32_t> id_;
    std::atomic<apm::AudioProcessing*> external_apm_;  // read by set_stream_delay_ms unlocked
    std::atomic<bool> external_apm_enabled_;
    std::atomic<bool> outside_echo_control_;
    EchoCancellationFraunhofer* echo_cancellation_fraunhofer_;
    EchoCancellationImpl* echo_cancellation_;
    EchoControlMobileImpl* echo_control_mobile_;
    GainControlImpl* gain_control_;
    HighPassFilterImpl* high_pass_filter_;
    LevelEstimatorImpl* level_estimator_;
    NoiseSuppressionImpl* noise_suppression_;
    VoiceDetectionImpl* voice_detection_;
    std::list<ProcessingComponent*> component_list_;
    CriticalSectionWrapper* crit_;
    AudioBuffer* render_audio_;
    AudioBuffer* capture_audio_;
    // Read without the lock by the playout side, which resamples the far
    // end to it.
    std::atomic<int> sample_rate_hz_;
    int split_sample_rate_hz_;
    int samples_per_channel_;
    std::atomic<int> stream_delay_ms_;
    std::atomic<int> delay_offset_ms_;
    std::atomic<bool> was_stream_delay_set_;
    std::atomic<int> num_reverse_channels_;
    std::atomic<int> num_input_channels_;
    std::atomic<int> num_output_channels_;
    std::atomic<Clock> clock_;
};

}  // namespace ruvedor
