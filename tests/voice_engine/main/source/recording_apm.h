// An audio-processing double for the voice engine's tests: records the
// settings made on it by name, fails those it is told to fail, and forwards
// everything to a real module.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "modules/audio_processing/interface/audio_processing.h"

namespace wexo::test::voe {

using namespace ruvedor;

// Shared by the module and its components.
class Recorder {
public:
    // Names whose calls must answer failure, spelled exactly as they are noted. Component calls
    // carry a prefix, as in "EchoCancellation::Enable", and the module's own do not, as in
    // "Initialize"; a bare "Enable" matches nothing. It takes effect for methods that return an
    // int status or value. Queries returning bool or an enum, and the void setters, note their
    // name but ignore this set.
    std::set<std::string> fail;
    // Adds the name first and then looks it up, so a call that is made to fail still appears in
    // calls(). Returns true when the caller should answer failure instead of forwarding. Being
    // const, it can be used from the const getters. The lock is released on return, so it is not
    // held during the real call.
    bool record(const std::string& name) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(name);
        return fail.count(name) != 0;
    }
    // Copies the list under the lock, so the result stays put while other threads add names.
    // Nothing here empties the list: to look at one step alone, note the size before it and read
    // from there. If 12 names were present before, the step's calls start at index 12.
    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    // Makes the recorder non-copyable, which fits its use: the module and its components hold
    // references to one recorder, so their calls end up in one list in a single order.
    mutable std::mutex mutex_;
    mutable std::vector<std::string> calls_;
};

// Stands in front of the real module's echo canceller. Methods returning int give -1 without
// reaching the real component when their name is in the recorder's fail set. Those returning bool
// or SuppressionLevel are noted and then answered by the real component, since these types have no
// value set aside for failure.
class RecordingEchoCancellation : public EchoCancellation {
public:
    RecordingEchoCancellation(EchoCancellation* real, Recorder& rec) : real_(real), rec_(rec) {}
    int Enable(bool enable) override
    {
        if (rec_.record("EchoCancellation::Enable")) return -1;
        return real_->Enable(enable);
    }
    bool is_enabled() const override
    {
        // The result of record() is dropped on purpose in such queries: listing this name in fail
        // changes nothing.
        rec_.record("EchoCancellation::is_enabled");
        return real_->is_enabled();
    }
    int enable_drift_compensation(bool enable) override
    {
        if (rec_.record("EchoCancellation::enable_drift_compensation")) return -1;
        return real_->enable_drift_compensation(enable);
    }
    bool is_drift_compensation_enabled() const override
    {
        rec_.record("EchoCancellation::is_drift_compensation_enabled");
        return real_->is_drift_compensation_enabled();
    }
    int set_device_sample_rate_hz(int rate) override
    {
        if (rec_.record("EchoCancellation::set_device_sample_rate_hz")) return -1;
        return real_->set_device_sample_rate_hz(rate);
    }
    int device_sample_rate_hz() const override
    {
        // A getter returning int can be made to fail as well, so its -1 must be read as an error
        // and not as a rate.
        if (rec_.record("EchoCancellation::device_sample_rate_hz")) return -1;
        return real_->device_sample_rate_hz();
    }
    int set_stream_drift_samples(int drift) override
    {
        if (rec_.record("EchoCancellation::set_stream_drift_samples")) return -1;
        return real_->set_stream_drift_samples(drift);
    }
    int stream_drift_samples() const override
    {
        // Drift is a signed number, so a forced -1 looks just like a drift of one sample below
        // zero.
        if (rec_.record("EchoCancellation::stream_drift_samples")) return -1;
        return real_->stream_drift_samples();
    }
    int set_suppression_level(SuppressionLevel level) override
    {
        if (rec_.record("EchoCancellation::set_suppression_level")) return -1;
        return real_->set_suppression_level(level);
    }
    SuppressionLevel suppression_level() const override
    {
        rec_.record("EchoCancellation::suppression_level");
        return real_->suppression_level();
    }
    bool stream_has_echo() const override
    {
        rec_.record("EchoCancellation::stream_has_echo");
        return real_->stream_has_echo();
    }
    int enable_metrics(bool enable) override
    {
        if (rec_.record("EchoCancellation::enable_metrics")) return -1;
        return real_->enable_metrics(enable);
    }
    bool are_metrics_enabled() const override
    {
        rec_.record("EchoCancellation::are_metrics_enabled");
        return real_->are_metrics_enabled();
    }
    int enable_sndcard_independent(bool enable) override
    {
        if (rec_.record("EchoCancellation::enable_sndcard_independent")) return -1;
        return real_->enable_sndcard_independent(enable);
    }
    bool is_sndcard_independent_enabled() const override
    {
        rec_.record("EchoCancellation::is_sndcard_independent_enabled");
        return real_->is_sndcard_independent_enabled();
    }
    int enable_aes(bool enable) override
    {
        if (rec_.record("EchoCancellation::enable_aes")) return -1;
        return real_->enable_aes(enable);
    }
    int StartAecRecording(OutStream* stream) override
    {
        // On a forced failure the stream is not handed to the real component, so nothing is
        // written to it as a result of this call.
        if (rec_.record("EchoCancellation::StartAecRecording")) return -1;
        return real_->StartAecRecording(stream);
    }
    int StopAecRecording() override
    {
        if (rec_.record("EchoCancellation::StopAecRecording")) return -1;
        return real_->StopAecRecording();
    }
    int GetMetrics(Metrics* metrics) override
    {
        // A forced failure leaves *metrics as the caller had it; the same goes for the scale and
        // delay outputs further down.
        if (rec_.record("EchoCancellation::GetMetrics")) return -1;
        return real_->GetMetrics(metrics);
    }
    int GetSuppressFarendScale(int* scale) override
    {
        if (rec_.record("EchoCancellation::GetSuppressFarendScale")) return -1;
        return real_->GetSuppressFarendScale(scale);
    }
    int enable_delay_logging(bool enable) override
    {
        if (rec_.record("EchoCancellation::enable_delay_logging")) return -1;
        return real_->enable_delay_logging(enable);
    }
    int set_init_supp_mode(int mode) override
    {
        if (rec_.record("EchoCancellation::set_init_supp_mode")) return -1;
        return real_->set_init_supp_mode(mode);
    }
    int set_self_cancellation_mode(int mode) override
    {
        if (rec_.record("EchoCancellation::set_self_cancellation_mode")) return -1;
        return real_->set_self_cancellation_mode(mode);
    }
    int set_singletalk_suppress_mode(int mode) override
    {
        if (rec_.record("EchoCancellation::set_singletalk_suppress_mode")) return -1;
        return real_->set_singletalk_suppress_mode(mode);
    }
    bool is_delay_logging_enabled() const override
    {
        rec_.record("EchoCancellation::is_delay_logging_enabled");
        return real_->is_delay_logging_enabled();
    }
    int GetDelayMetrics(int* median, int* std) override
    {
        // Both outputs are left alone on a forced failure, so neither is half updated.
        if (rec_.record("EchoCancellation::GetDelayMetrics")) return -1;
        return real_->GetDelayMetrics(median, std);
    }

private:
    // Borrowed from the real module and valid until RecordingApm destroys that module. It is not
    // deleted here.
    EchoCancellation* real_;
    Recorder& rec_;
};

// Works like the echo canceller wrapper: int methods can be made to fail, while the bool queries
// and mode() are just noted and forwarded.
class RecordingGainControl : public GainControl {
public:
    RecordingGainControl(GainControl* real, Recorder& rec) : real_(real), rec_(rec) {}
    int Enable(bool enable) override
    {
        if (rec_.record("GainControl::Enable")) return -1;
        return real_->Enable(enable);
    }
    bool is_enabled() const override
    {
        rec_.record("GainControl::is_enabled");
        return real_->is_enabled();
    }
    int set_stream_analog_level(int level) override
    {
        // When forced to fail, the real gain control keeps the analog level it was last given, so
        // its later answers still rest on the older value.
        if (rec_.record("GainControl::set_stream_analog_level")) return -1;
        return real_->set_stream_analog_level(level);
    }
    int stream_analog_level() override
    {
        // Here -1 stands for a forced failure. A caller that passes the result on as a microphone
        // volume without checking it would show up in a test that fails this name.
        if (rec_.record("GainControl::stream_analog_level")) return -1;
        return real_->stream_analog_level();
    }
    int set_mode(Mode mode) override
    {
        if (rec_.record("GainControl::set_mode")) return -1;
        return real_->set_mode(mode);
    }
    Mode mode() const override
    {
        rec_.record("GainControl::mode");
        return real_->mode();
    }
    int set_target_level_dbfs(int level) override
    {
        if (rec_.record("GainControl::set_target_level_dbfs")) return -1;
        return real_->set_target_level_dbfs(level);
    }
    int target_level_dbfs() const override
    {
        if (rec_.record("GainControl::target_level_dbfs")) return -1;
        return real_->target_level_dbfs();
    }
    int set_compression_gain_db(int gain) override
    {
        if (rec_.record("GainControl::set_compression_gain_db")) return -1;
        return real_->set_compression_gain_db(gain);
    }
    int compression_gain_db() const override
    {
        if (rec_.record("GainControl::compression_gain_db")) return -1;
        return real_->compression_gain_db();
    }
    int enable_limiter(bool enable) override
    {
        if (rec_.record("GainControl::enable_limiter")) return -1;
        return real_->enable_limiter(enable);
    }
    bool is_limiter_enabled() const override
    {
        rec_.record("GainControl::is_limiter_enabled");
        return real_->is_limiter_enabled();
    }
    int set_analog_level_limits(int minimum, int maximum) override
    {
        // Both limits travel in one call, so a forced failure leaves the old pair in force and
        // never a mix of old and new.
        if (rec_.record("GainControl::set_analog_level_limits")) return -1;
        return real_->set_analog_level_limits(minimum, maximum);
    }
    int analog_level_minimum() const override
    {
        if (rec_.record("GainControl::analog_level_minimum")) return -1;
        return real_->analog_level_minimum();
    }
    int analog_level_maximum() const override
    {
        if (rec_.record("GainControl::analog_level_maximum")) return -1;
        return real_->analog_level_maximum();
    }
    bool stream_is_saturated() const override
    {
        rec_.record("GainControl::stream_is_saturated");
        return real_->stream_is_saturated();
    }

private:
    GainControl* real_;
    Recorder& rec_;
};

// The name prefix keeps this Enable apart from those of the other components, so a test can fail
// the high-pass filter alone while the rest switch on normally.
class RecordingHighPassFilter : public HighPassFilter {
public:
    RecordingHighPassFilter(HighPassFilter* real, Recorder& rec) : real_(real), rec_(rec) {}
    int Enable(bool enable) override
    {
        if (rec_.record("HighPassFilter::Enable")) return -1;
        return real_->Enable(enable);
    }
    bool is_enabled() const override
    {
        rec_.record("HighPassFilter::is_enabled");
        return real_->is_enabled();
    }

private:
    HighPassFilter* real_;
    Recorder& rec_;
};

// Same pattern again: Enable, set_level and GetNoiseLevel can be made to fail, whereas is_enabled
// and level always give the real state.
class RecordingNoiseSuppression : public NoiseSuppression {
public:
    RecordingNoiseSuppression(NoiseSuppression* real, Recorder& rec) : real_(real), rec_(rec) {}
    int Enable(bool enable) override
    {
        if (rec_.record("NoiseSuppression::Enable")) return -1;
        return real_->Enable(enable);
    }
    bool is_enabled() const override
    {
        rec_.record("NoiseSuppression::is_enabled");
        return real_->is_enabled();
    }
    int set_level(Level level) override
    {
        if (rec_.record("NoiseSuppression::set_level")) return -1;
        return real_->set_level(level);
    }
    Level level() const override
    {
        rec_.record("NoiseSuppression::level");
        return real_->level();
    }
    int GetNoiseLevel(float* noise_level, float* snr_peak) override
    {
        // Neither float is written on a forced failure.
        if (rec_.record("NoiseSuppression::GetNoiseLevel")) return -1;
        return real_->GetNoiseLevel(noise_level, snr_peak);
    }

private:
    NoiseSuppression* real_;
    Recorder& rec_;
};

// Voice detection wrapper. Its int methods, the frame size getter among them, can be forced to -1;
// the bool queries and likelihood() cannot.
class RecordingVoiceDetection : public VoiceDetection {
public:
    RecordingVoiceDetection(VoiceDetection* real, Recorder& rec) : real_(real), rec_(rec) {}
    int Enable(bool enable) override
    {
        if (rec_.record("VoiceDetection::Enable")) return -1;
        return real_->Enable(enable);
    }
    bool is_enabled() const override
    {
        rec_.record("VoiceDetection::is_enabled");
        return real_->is_enabled();
    }
    bool stream_has_voice() const override
    {
        rec_.record("VoiceDetection::stream_has_voice");
        return real_->stream_has_voice();
    }
    int set_stream_has_voice(bool has_voice) override
    {
        // If this is made to fail, the real detector does not get the caller's verdict, and
        // stream_has_voice() goes on answering from the real detector's own state.
        if (rec_.record("VoiceDetection::set_stream_has_voice")) return -1;
        return real_->set_stream_has_voice(has_voice);
    }
    int set_likelihood(Likelihood likelihood) override
    {
        if (rec_.record("VoiceDetection::set_likelihood")) return -1;
        return real_->set_likelihood(likelihood);
    }
    Likelihood likelihood() const override
    {
        rec_.record("VoiceDetection::likelihood");
        return real_->likelihood();
    }
    int set_frame_size_ms(int size) override
    {
        if (rec_.record("VoiceDetection::set_frame_size_ms")) return -1;
        return real_->set_frame_size_ms(size);
    }
    int frame_size_ms() const override
    {
        if (rec_.record("VoiceDetection::frame_size_ms")) return -1;
        return real_->frame_size_ms();
    }

private:
    VoiceDetection* real_;
    Recorder& rec_;
};

// Owns a real processing module and puts a recording wrapper in front of five of its components.
// The engine reaches those components through the accessors below, so settings made on them are
// noted along with the module's own calls, in one list. The real module works with its own
// components and knows nothing of the wrappers, so what it does internally is not noted.
class RecordingApm : public AudioProcessing {
public:
    // The real accessors are called directly here, so building the double notes nothing. The
    // recorder is kept by reference and must outlive this object.
    explicit RecordingApm(Recorder& rec)
        : real_(AudioProcessing::Create(99)), rec_(rec), ec_(real_->echo_cancellation(), rec),
          gc_(real_->gain_control(), rec), hpf_(real_->high_pass_filter(), rec),
          ns_(real_->noise_suppression(), rec), vd_(real_->voice_detection(), rec)
    {
    }
    // Destroys the real module, and with it the components the wrappers point to. The wrappers go
    // after this body has run, which is fine because their destructors don't use those pointers.
    ~RecordingApm() override { AudioProcessing::Destroy(real_); }
    // This and the two process-thread methods below bypass the recorder, so background ticks don't
    // fill the list between the calls a test looks for.
    int32_t ChangeUniqueId(int32_t id) override { return real_->ChangeUniqueId(id); }
    int32_t TimeUntilNextProcess() override { return real_->TimeUntilNextProcess(); }
    int32_t Process() override { return real_->Process(); }
    int Initialize() override
    {
        // The module's own names have no prefix. With "Initialize" in fail, this is noted, returns
        // -1, and the real module is not initialized by it.
        if (rec_.record("Initialize")) return -1;
        return real_->Initialize();
    }
    int ResetFarend() override
    {
        if (rec_.record("ResetFarend")) return -1;
        return real_->ResetFarend();
    }
    int ResetNearend() override
    {
        if (rec_.record("ResetNearend")) return -1;
        return real_->ResetNearend();
    }
    int set_sample_rate_hz(int rate) override
    {
        if (rec_.record("set_sample_rate_hz")) return -1;
        return real_->set_sample_rate_hz(rate);
    }
    int sample_rate_hz() const override
    {
        if (rec_.record("sample_rate_hz")) return -1;
        return real_->sample_rate_hz();
    }
    int set_num_channels(int input_channels, int output_channels) override
    {
        // One name covers input and output counts together; the values themselves are not noted,
        // here or elsewhere, so a test checks them through the getters.
        if (rec_.record("set_num_channels")) return -1;
        return real_->set_num_channels(input_channels, output_channels);
    }
    int num_input_channels() const override
    {
        if (rec_.record("num_input_channels")) return -1;
        return real_->num_input_channels();
    }
    int num_output_channels() const override
    {
        if (rec_.record("num_output_channels")) return -1;
        return real_->num_output_channels();
    }
    int set_num_reverse_channels(int channels) override
    {
        if (rec_.record("set_num_reverse_channels")) return -1;
        return real_->set_num_reverse_channels(channels);
    }
    int num_reverse_channels() const override
    {
        if (rec_.record("num_reverse_channels")) return -1;
        return real_->num_reverse_channels();
    }
    int ProcessStream(AudioFrame* frame) override
    {
        // Adds a name for each frame, so the list grows with the audio processed. A forced failure
        // returns before the real module sees the frame, which leaves its samples unchanged.
        if (rec_.record("ProcessStream")) return -1;
        return real_->ProcessStream(frame);
    }
    int AnalyzeReverseStream(AudioFrame* frame) override
    {
        // Noted separately from ProcessStream, so the order in which the two directions are fed
        // can be read from the list. A forced failure keeps this frame from the real module.
        if (rec_.record("AnalyzeReverseStream")) return -1;
        return real_->AnalyzeReverseStream(frame);
    }
    int set_stream_delay_ms(int delay) override
    {
        if (rec_.record("set_stream_delay_ms")) return -1;
        return real_->set_stream_delay_ms(delay);
    }
    int stream_delay_ms() const override
    {
        if (rec_.record("stream_delay_ms")) return -1;
        return real_->stream_delay_ms();
    }
    void set_delay_offset_ms(int offset) override
    {
        // Returns void, so there is no way to report a failure: the setting goes through even if
        // its name is in fail.
        rec_.record("set_delay_offset_ms");
        return real_->set_delay_offset_ms(offset);
    }
    int delay_offset_ms() const override
    {
        // An offset may be negative, so a forced -1 cannot be told from a real offset of -1.
        if (rec_.record("delay_offset_ms")) return -1;
        return real_->delay_offset_ms();
    }
    int StartDebugRecording(const char* filename) override
    {
        if (rec_.record("StartDebugRecording")) return -1;
        return real_->StartDebugRecording(filename);
    }
    int StopDebugRecording() override
    {
        if (rec_.record("StopDebugRecording")) return -1;
        return real_->StopDebugRecording();
    }
    int enable_external_apm(bool enable) override
    {
        if (rec_.record("enable_external_apm")) return -1;
        return real_->enable_external_apm(enable);
    }
    ::apm::AudioProcessing* external_apm(bool& enabled) override
    {
        // The object returned comes from the real module without a wrapper, so calls made on it
        // are not noted. The flag is passed by reference straight through.
        rec_.record("external_apm");
        return real_->external_apm(enabled);
    }
    // Just forwards the flag. It does not change what echo_cancellation() returns, which is the
    // wrapper in either case.
    void set_echo_cancellation(bool outside) override
    {
        rec_.record("set_echo_cancellation");
        return real_->set_echo_cancellation(outside);
    }
    // Hands out the wrapper held in this object, the same address each time and valid while this
    // object lives. The accessor is const but must return a pointer to non-const, hence the cast.
    // Fetching the component is not noted; what is then called on it is.
    EchoCancellation* echo_cancellation() const override { return const_cast<RecordingEchoCancellation*>(&ec_); }
    // Has no wrapper: the fetch is noted, but calls on the returned component go to the real one,
    // so they are neither listed nor open to forced failure.
    EchoControlMobile* echo_control_mobile() const override
    {
        rec_.record("echo_control_mobile");
        return real_->echo_control_mobile();
    }
    // Like echo_cancellation(), gives the wrapper without noting the fetch.
    GainControl* gain_control() const override { return const_cast<RecordingGainControl*>(&gc_); }
    HighPassFilter* high_pass_filter() const override { return const_cast<RecordingHighPassFilter*>(&hpf_); }
    // Unwrapped like echo_control_mobile(): only the fetch leaves a name.
    LevelEstimator* level_estimator() const override
    {
        rec_.record("level_estimator");
        return real_->level_estimator();
    }
    NoiseSuppression* noise_suppression() const override { return const_cast<RecordingNoiseSuppression*>(&ns_); }
    VoiceDetection* voice_detection() const override { return const_cast<RecordingVoiceDetection*>(&vd_); }

private:
    // Owned, and freed in the destructor. It must stay declared ahead of the wrappers, because
    // members are initialized in declaration order and each wrapper takes its component from this
    // pointer.
    AudioProcessing* real_;
    Recorder& rec_;
    // The wrappers are held by value, so fetching a component allocates nothing. Each one pairs a
    // borrowed component with the shared recorder.
    RecordingEchoCancellation ec_;
    RecordingGainControl gc_;
    RecordingHighPassFilter hpf_;
    RecordingNoiseSuppression ns_;
    RecordingVoiceDetection vd_;
};

} // namespace wexo::test::voe
