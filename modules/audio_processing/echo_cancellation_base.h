// Settings and per-frame state shared by the two full-band cancellers (the
// internal one and the one over the outside echo-control library).
#pragma once

#include <atomic>
#include <cstdint>

#include "modules/audio_processing/interface/audio_processing.h"
#include "modules/audio_processing/processing_component.h"

namespace ruvedor {

class EchoCancellationBase : public EchoCancellation, public ProcessingComponent {
public:
    EchoCancellationBase(const AudioProcessingImpl* apm, int max_suppression_level);
    ~EchoCancellationBase() override;

    bool is_enabled() const override { return is_component_enabled(); }
    int enable_drift_compensation(bool enable) override;
    bool is_drift_compensation_enabled() const override { return drift_compensation_enabled_; }
    int set_device_sample_rate_hz(int rate) override;
    int device_sample_rate_hz() const override { return device_sample_rate_hz_; }
    int set_stream_drift_samples(int drift) override;
    int stream_drift_samples() const override { return stream_drift_samples_.load(); }
    int set_suppression_level(SuppressionLevel level) override;
    SuppressionLevel suppression_level() const override { return suppression_level_; }
    bool stream_has_echo() const override { return stream_has_echo_.load(); }
    int enable_metrics(bool enable) override;
    bool are_metrics_enabled() const override { return metrics_enabled_; }
    int enable_sndcard_independent(bool enable) override;
    bool is_sndcard_independent_enabled() const override { return sndcard_independent_; }
    int enable_aes(bool enable) override;
    int enable_delay_logging(bool enable) override;
    int set_init_supp_mode(int mode) override;
    int set_self_cancellation_mode(int mode) override;
    int set_singletalk_suppress_mode(int mode) override;
    bool is_delay_logging_enabled() const override { return delay_logging_enabled_; }

    int Initialize() override;

    int num_handles_required() const override;

protected:
    // The checks before a capture frame: -11 without a delay (or a drift when
    // compensating), then the restart after a pause of more than 2 s.
    int StartCaptureFrame();
    void EndCaptureFrame() { was_stream_drift_set_.store(false); }
    // Mobile echo control excludes an enabled canceller.
    int CheckMobileOff() const;
    int HandleIndex(int capture, int far) const;

    const AudioProcessingImpl* apm_;
    // Read by the capture path without the lock.
    std::atomic<bool> drift_compensation_enabled_;
    bool metrics_enabled_;
    SuppressionLevel suppression_level_;
    int device_sample_rate_hz_;
    std::atomic<int> stream_drift_samples_;
    std::atomic<bool> was_stream_drift_set_;
    std::atomic<bool> stream_has_echo_;
    bool delay_logging_enabled_;
    int init_supp_mode_;
    int self_cancellation_mode_;
    int singletalk_suppress_mode_;
    bool sndcard_independent_;
    bool aes_;
    int64_t last_capture_time_ms_;

private:
    template <typename T>
    int SetAndConfigure(T& field, T value);
    int max_suppression_level_;
};

}  // namespace ruvedor
