/*
 * Feeds the automatic gain control cores and keeps the microphone level they work with. For a
 * capture frame, AnalyzeCaptureAudio must run before ProcessCaptureAudio, since in adaptive
 * digital mode it produces the levels that the second step hands to the cores. In adaptive analog
 * mode the caller also reports the level in use through set_stream_analog_level before each
 * processed frame, and afterwards reads the new one from stream_analog_level. Limits and mode take
 * effect by initializing again, the other settings by configuring alone.
 */
#include "modules/audio_processing/gain_control_impl.h"

#include "modules/audio_processing/agc/gain_control.h"
#include "modules/audio_processing/apm/external_apm.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/audio_processing_impl.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace ruvedor {

// The analog level of 0 is only a placeholder until Initialize moves it to the middle of the
// range.
GainControlImpl::GainControlImpl(const AudioProcessingImpl* apm)
    : ProcessingComponent(apm), apm_(apm), mode_(kAdaptiveAnalog), minimum_capture_level_(0),
      maximum_capture_level_(255), limiter_enabled_(true), target_level_dbfs_(3),
      compression_gain_db_(9), analog_capture_level_(0), was_analog_level_set_(false),
      stream_is_saturated_(false) {}

GainControlImpl::~GainControlImpl() {}

int GainControlImpl::ProcessRenderAudio(AudioBuffer* audio) {
    if (!is_component_enabled()) return AudioProcessing::kNoError;
    const int16_t* far = audio->low_pass_split_data(0);
    // The cores take a single far-end signal, so several channels are mixed to one first. The mix
    // must be made before its buffer is read, and every core then gets the same block.
    if (audio->num_channels() > 1) {
        audio->CopyAndMixLowPass(1);
        far = audio->mixed_low_pass_data(0);
    }
    for (int i = 0; i < num_handles(); ++i) {
        if (RuveDorAgc_AddFarend(handle(i), far, (int16_t)audio->samples_per_split_channel()) != 0)
            return GetHandleError(handle(i));
    }
    return AudioProcessing::kNoError;
}

int GainControlImpl::AnalyzeCaptureAudio(AudioBuffer* audio) {
    if (!is_component_enabled()) return AudioProcessing::kNoError;
    const int16_t n = (int16_t)audio->samples_per_split_channel();
    for (int i = 0; i < num_handles(); ++i) {
        int err = 0;
        // Only the two adaptive modes analyze the signal; in fixed digital mode the loop does
        // nothing.
        if (mode_ == kAdaptiveAnalog) {
            err = RuveDorAgc_AddMic(handle(i), audio->low_pass_split_data(i),
                                    audio->high_pass_split_data(i), n);
        } else if (mode_ == kAdaptiveDigital) {
            int32_t level = capture_levels_[i];
            // All cores start from the same analog level, but each returns a level of its own,
            // which ProcessCaptureAudio passes on for that channel.
            err = RuveDorAgc_VirtualMic(handle(i), audio->low_pass_split_data(i),
                                        audio->high_pass_split_data(i), n,
                                        analog_capture_level_.load(), &level);
            capture_levels_[i] = level;  // kept even when the call fails
        }
        if (err != 0) return GetHandleError(handle(i));
    }
    return AudioProcessing::kNoError;
}

int GainControlImpl::ProcessCaptureAudio(AudioBuffer* audio) {
    if (!is_component_enabled()) return AudioProcessing::kNoError;
    // A level is good for one frame: the flag is cleared at the end of this method, so the caller
    // must report again before the next one.
    if (mode_ == kAdaptiveAnalog && !was_analog_level_set_.load())
        return AudioProcessing::kStreamParameterNotSetError;
    // Cleared per frame, then set if any single core warns.
    stream_is_saturated_ = false;
    const int16_t echo = apm_->selected_stream_has_echo() ? 1 : 0;
    for (int i = 0; i < num_handles(); ++i) {
        int32_t level = 0;
        uint8_t warning = 0;
        int16_t* low = audio->low_pass_split_data(i);
        int16_t* high = audio->high_pass_split_data(i);
        // Works in place on both bands. The core reads the channel's current level and returns the
        // next one separately, so the stored level changes only when the call succeeds.
        if (RuveDorAgc_Process(handle(i), low, high, (int16_t)audio->samples_per_split_channel(), low,
                               high, capture_levels_[i], &level, echo, &warning) != 0)
            return GetHandleError(handle(i));
        capture_levels_[i] = level;
        if (warning == 1) stream_is_saturated_ = true;
    }
    // Callers see one level for all channels, the average rounded down: 100 and 103 give 101. The
    // handle count is tested to avoid dividing by zero. In the digital modes the level the caller
    // reported is left alone.
    if (mode_ == kAdaptiveAnalog && num_handles() > 0) {
        int64_t sum = 0;
        for (int i = 0; i < num_handles(); ++i) sum += capture_levels_[i];
        analog_capture_level_.store((int)(sum / num_handles()));
    }
    was_analog_level_set_.store(false);
    return AudioProcessing::kNoError;
}

int GainControlImpl::Enable(bool enable) {
    CriticalSectionScoped lock(apm_->crit());
    if (apm_->MirrorToExternal(&apm::AudioProcessingConfig::gain_control, enable) != 0)
        return AudioProcessing::kUnspecifiedError;
    return EnableComponent(enable);
}

int GainControlImpl::set_stream_analog_level(int level) {
    // Raised before the range check, so even a rejected level lets the next frame through; that
    // frame then uses the levels already stored.
    was_analog_level_set_.store(true);
    if (level < minimum_capture_level_ || level > maximum_capture_level_)
        return AudioProcessing::kBadParameterError;
    // A caller that simply applied the last average changes nothing, so the channels keep their
    // separate levels: with 100 and 103 stored, 101 leaves them as they are, while 110 sets both
    // to 110. The lock is taken only for such a change.
    if (mode_ == kAdaptiveAnalog && level != analog_capture_level_.load()) {
        // Reset every core's level to the one the caller applied.
        CriticalSectionScoped lock(apm_->crit());
        for (auto& l : capture_levels_) l = level;
    }
    analog_capture_level_.store(level);
    return AudioProcessing::kNoError;
}

int GainControlImpl::set_mode(Mode mode) {
    CriticalSectionScoped lock(apm_->crit());
    if (mode < kAdaptiveAnalog || mode > kFixedDigital) return AudioProcessing::kBadParameterError;
    mode_ = mode;
    // The mode reaches a core only through InitializeHandle, so a full initialization is needed,
    // which also resets the levels.
    return Initialize();
}

int GainControlImpl::set_target_level_dbfs(int level) {
    CriticalSectionScoped lock(apm_->crit());
    if (level < 0 || level > 31) return AudioProcessing::kBadParameterError;
    target_level_dbfs_ = level;
    // Passed to the cores by ConfigureHandle, so the current capture levels are kept.
    return Configure();
}

int GainControlImpl::set_compression_gain_db(int gain) {
    CriticalSectionScoped lock(apm_->crit());
    if (gain < 0 || gain > 90) return AudioProcessing::kBadParameterError;
    compression_gain_db_ = gain;
    return Configure();
}

int GainControlImpl::enable_limiter(bool enable) {
    CriticalSectionScoped lock(apm_->crit());
    limiter_enabled_ = enable;
    return Configure();
}

int GainControlImpl::set_analog_level_limits(int minimum, int maximum) {
    CriticalSectionScoped lock(apm_->crit());
    // Equal limits are allowed and pin the level to one value.
    if (minimum < 0 || maximum > 65535 || maximum < minimum)
        return AudioProcessing::kBadParameterError;
    minimum_capture_level_ = minimum;
    maximum_capture_level_ = maximum;
    // Levels stored under the old limits may lie outside the new ones; initializing moves them to
    // the new middle.
    return Initialize();
}

int GainControlImpl::Initialize() {
    const int err = ProcessingComponent::Initialize();
    if (err != AudioProcessing::kNoError || !is_component_enabled()) return err;
    // Start in the middle of the range.
    const int start = minimum_capture_level_ + (maximum_capture_level_ - minimum_capture_level_) / 2;
    analog_capture_level_.store(start);
    // Sizes the vector to the cores, which the frame loops index without a check. This has to
    // follow the base's initialization, so that the count is the current one.
    capture_levels_.assign(num_handles(), start);
    was_analog_level_set_.store(false);
    return AudioProcessing::kNoError;
}

void* GainControlImpl::CreateHandle() const {
    void* h = nullptr;
    return RuveDorAgc_Create(&h) == 0 ? h : nullptr;
}

int GainControlImpl::InitializeHandle(void* handle) const {
    // The core numbers its modes one higher than the interface: 0 becomes 1 and 2 becomes 3. A
    // value of 3 or more is sent as -1.
    const int16_t mode = mode_ + 1 >= 4 ? -1 : (int16_t)(mode_ + 1);
    return RuveDorAgc_Init(handle, minimum_capture_level_, maximum_capture_level_, mode,
                           (uint32_t)apm_->sample_rate_hz());
}

int GainControlImpl::ConfigureHandle(void* handle) const {
    RuveDorAgc_config_t config;
    config.targetLevelDbfs = (int16_t)target_level_dbfs_;
    config.compressionGaindB = (int16_t)compression_gain_db_;
    config.limiterEnable = limiter_enabled_ ? 1 : 0;
    return RuveDorAgc_set_config(handle, config);
}

int GainControlImpl::DestroyHandle(void* handle) const { return RuveDorAgc_Free(handle); }

// The capture loops use the handle index as the channel index, so the capture buffer must hold at
// least this many channels.
int GainControlImpl::num_handles_required() const { return apm_->num_output_channels(); }

// No code is read from the core, so all failures look alike to the caller.
int GainControlImpl::GetHandleError(void*) const { return AudioProcessing::kUnspecifiedError; }

}  // namespace ruvedor
