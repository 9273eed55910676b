// The audio processing module: cleans 10 ms capture frames (8, 16, 32 or
// 48 kHz, one or two channels) with a high-pass filter, gain control, echo
// control, noise suppression, voice detection and a level meter, and analyses
// the far-end frames the echo control needs.
//
// Threads: ProcessStream runs on the capture thread, AnalyzeReverseStream on
// the playout thread; both hold the module's one recursive lock for the whole
// frame, and every component setter takes the same lock. The per-frame setters
// (set_stream_delay_ms, set_stream_drift_samples, set_stream_analog_level,
// set_stream_has_voice), set_echo_cancellation, external_apm and the plain
// getters take no lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modules/interface/module.h"
#include "modules/interface/module_common_types.h"

namespace apm {
class AudioProcessing;
}

namespace ruvedor {

class OutStream;
class EchoCancellation;
class EchoControlMobile;
class GainControl;
class HighPassFilter;
class LevelEstimator;
class NoiseSuppression;
class VoiceDetection;

class AudioProcessing : public Module {
public:
    enum Error : int {
        kNoError = 0,
        kUnspecifiedError = -1,
        kCreationFailedError = -2,
        kNoExternalError = -3,
        kUnsupportedFunctionError = -4,
        kNullPointerError = -5,
        kBadParameterError = -6,
        kBadSampleRateError = -7,
        kBadDataLengthError = -8,
        kBadNumberChannelsError = -9,
        kStreamParameterNotSetError = -11,
        kNotEnabledError = -12,
        kStreamParameterClampedWarning = -13
    };

    // Null when the module cannot be initialised. The texts and the line are
    // the caller's trace path, source file and line, for diagnostics only.
    static AudioProcessing* Create(int id, const char* path = nullptr, const char* file = nullptr,
                                   int line = 0);
    static void Destroy(AudioProcessing* apm, const char* path = nullptr);

    virtual ~AudioProcessing() {}

    virtual int Initialize() = 0;
    virtual int ResetFarend() = 0;
    virtual int ResetNearend() = 0;
    virtual int set_sample_rate_hz(int rate) = 0;
    virtual int sample_rate_hz() const = 0;
    virtual int set_num_channels(int input_channels, int output_channels) = 0;
    virtual int num_input_channels() const = 0;
    virtual int num_output_channels() const = 0;
    virtual int set_num_reverse_channels(int channels) = 0;
    virtual int num_reverse_channels() const = 0;
    // Cleans one capture frame in place; 0 or a negative code above.
    virtual int ProcessStream(AudioFrame* frame) = 0;
    // Analyses one far-end frame; the far-end scale (1, or 2 and more while
    // howling is reported) or a negative code.
    virtual int AnalyzeReverseStream(AudioFrame* frame) = 0;
    virtual int set_stream_delay_ms(int delay) = 0;
    virtual int stream_delay_ms() const = 0;
    virtual void set_delay_offset_ms(int offset) = 0;
    virtual int delay_offset_ms() const = 0;
    virtual int StartDebugRecording(const char* filename) = 0;
    virtual int StopDebugRecording() = 0;
    // Hands the processing to the outside library (-3 when it cannot be loaded).
    virtual int enable_external_apm(bool enable) = 0;
    virtual apm::AudioProcessing* external_apm(bool& enabled) = 0;
    // Selects the canceller over the outside echo-control library.
    virtual void set_echo_cancellation(bool outside) = 0;
    virtual EchoCancellation* echo_cancellation() const = 0;
    virtual EchoControlMobile* echo_control_mobile() const = 0;
    virtual GainControl* gain_control() const = 0;
    virtual HighPassFilter* high_pass_filter() const = 0;
    virtual LevelEstimator* level_estimator() const = 0;
    virtual NoiseSuppression* noise_suppression() const = 0;
    virtual VoiceDetection* voice_detection() const = 0;
};

class EchoCancellation {
public:
    enum SuppressionLevel : int {
        kLowSuppression = 0,
        kModerateSuppression = 1,
        kHighSuppression = 2,
        kVeryHighSuppression = 3,
        kMaxSuppression = 4
    };
    struct Metrics {
        int32_t values[16];  // the canceller's sixteen metrics, in its order
    };

    virtual int Enable(bool enable) = 0;
    virtual bool is_enabled() const = 0;
    virtual int enable_drift_compensation(bool enable) = 0;
    virtual bool is_drift_compensation_enabled() const = 0;
    virtual int set_device_sample_rate_hz(int rate) = 0;
    virtual int device_sample_rate_hz() const = 0;
    virtual int set_stream_drift_samples(int drift) = 0;
    virtual int stream_drift_samples() const = 0;
    virtual int set_suppression_level(SuppressionLevel level) = 0;
    virtual SuppressionLevel suppression_level() const = 0;
    virtual bool stream_has_echo() const = 0;
    virtual int enable_metrics(bool enable) = 0;
    virtual bool are_metrics_enabled() const = 0;
    virtual int enable_sndcard_independent(bool enable) = 0;
    virtual bool is_sndcard_independent_enabled() const = 0;
    virtual int enable_aes(bool enable) = 0;
    virtual int StartAecRecording(OutStream* stream) = 0;
    virtual int StopAecRecording() = 0;
    virtual int GetMetrics(Metrics* metrics) = 0;
    virtual int GetSuppressFarendScale(int* scale) = 0;
    virtual int enable_delay_logging(bool enable) = 0;
    virtual int set_init_supp_mode(int mode) = 0;
    virtual int set_self_cancellation_mode(int mode) = 0;
    virtual int set_singletalk_suppress_mode(int mode) = 0;
    virtual bool is_delay_logging_enabled() const = 0;
    virtual int GetDelayMetrics(int* median, int* std) = 0;

protected:
    virtual ~EchoCancellation() {}
};

class EchoControlMobile {
public:
    enum RoutingMode : int {
        kQuietEarpieceOrHeadset = 0,
        kEarpiece = 1,
        kLoudEarpiece = 2,
        kSpeakerphone = 3,
        kLoudSpeakerphone = 4
    };

    virtual int Enable(bool enable) = 0;
    virtual bool is_enabled() const = 0;
    virtual int set_routing_mode(RoutingMode mode) = 0;
    virtual RoutingMode routing_mode() const = 0;
    virtual int enable_comfort_noise(bool enable) = 0;
    virtual bool is_comfort_noise_enabled() const = 0;
    virtual int SetEchoPath(const void* echo_path, size_t size_bytes) = 0;
    virtual int GetEchoPath(void* echo_path, size_t size_bytes) const = 0;

protected:
    virtual ~EchoControlMobile() {}
};

class GainControl {
public:
    enum Mode : int { kAdaptiveAnalog = 0, kAdaptiveDigital = 1, kFixedDigital = 2 };

    virtual int Enable(bool enable) = 0;
    virtual bool is_enabled() const = 0;
    // Analog microphone level before the frame (modes 0 and 1).
    virtual int set_stream_analog_level(int level) = 0;
    // In mode 0 the level the caller is to set after the frame.
    virtual int stream_analog_level() = 0;
    virtual int set_mode(Mode mode) = 0;
    virtual Mode mode() const = 0;
    virtual int set_target_level_dbfs(int level) = 0;
    virtual int target_level_dbfs() const = 0;
    virtual int set_compression_gain_db(int gain) = 0;
    virtual int compression_gain_db() const = 0;
    virtual int enable_limiter(bool enable) = 0;
    virtual bool is_limiter_enabled() const = 0;
    virtual int set_analog_level_limits(int minimum, int maximum) = 0;
    virtual int analog_level_minimum() const = 0;
    virtual int analog_level_maximum() const = 0;
    virtual bool stream_is_saturated() const = 0;

protected:
    virtual ~GainControl() {}
};

class HighPassFilter {
public:
    virtual int Enable(bool enable) = 0;
    virtual bool is_enabled() const = 0;

protected:
    virtual ~HighPassFilter() {}
};

class LevelEstimator {
public:
    virtual int Enable(bool enable) = 0;
    virtual bool is_enabled() const = 0;
    // RMS since the last call, in -dBFS (0 full scale .. 127 silence).
    virtual int RMS() = 0;

protected:
    virtual ~LevelEstimator() {}
};

class NoiseSuppression {
public:
    enum Level : int { kLow = 0, kModerate = 1, kHigh = 2, kVeryHigh = 3 };

    virtual int Enable(bool enable) = 0;
    virtual bool is_enabled() const = 0;
    virtual int set_level(Level level) = 0;
    virtual Level level() const = 0;
    // Noise level (dB) and peak signal-to-noise ratio (dB).
    virtual int GetNoiseLevel(float* noise_level, float* snr_peak) = 0;

protected:
    virtual ~NoiseSuppression() {}
};

class VoiceDetection {
public:
    enum Likelihood : int {
        kVeryLowLikelihood = 0,
        kLowLikelihood = 1,
        kModerateLikelihood = 2,
        kHighLikelihood = 3
    };

    virtual int Enable(bool enable) = 0;
    virtual bool is_enabled() const = 0;
    virtual bool stream_has_voice() const = 0;
    // An outside decision for the next frame instead of the detector's.
    virtual int set_stream_has_voice(bool has_voice) = 0;
    virtual int set_likelihood(Likelihood likelihood) = 0;
    virtual Likelihood likelihood() const = 0;
    virtual int set_frame_size_ms(int size) = 0;
    virtual int frame_size_ms() const = 0;

protected:
    virtual ~VoiceDetection() {}
};

}  // namespace ruvedor
