#include "modules/audio_conference_mixer/source/audio_frame_manipulator.h"

#include <cstring>

#include "modules/interface/module_common_types.h"

namespace ruvedor {

namespace {
// i / 79 to four decimals.
const float kRampArray[80] = {
    0.0000f, 0.0127f, 0.0253f, 0.0380f, 0.0506f, 0.0633f, 0.0759f, 0.0886f, 0.1013f, 0.1139f,
    0.1266f, 0.1392f, 0.1519f, 0.1646f, 0.1772f, 0.1899f, 0.2025f, 0.2152f, 0.2278f, 0.2405f,
    0.2532f, 0.2658f, 0.2785f, 0.2911f, 0.3038f, 0.3165f, 0.3291f, 0.3418f, 0.3544f, 0.3671f,
    0.3797f, 0.3924f, 0.4051f, 0.4177f, 0.4304f, 0.4430f, 0.4557f, 0.4684f, 0.4810f, 0.4937f,
    0.5063f, 0.5190f, 0.5316f, 0.5443f, 0.5570f, 0.5696f, 0.5823f, 0.5949f, 0.6076f, 0.6203f,
    0.6329f, 0.6456f, 0.6582f, 0.6709f, 0.6835f, 0.6962f, 0.7089f, 0.7215f, 0.7342f, 0.7468f,
    0.7595f, 0.7722f, 0.7848f, 0.7975f, 0.8101f, 0.8228f, 0.8354f, 0.8481f, 0.8608f, 0.8734f,
    0.8861f, 0.8987f, 0.9114f, 0.9241f, 0.9367f, 0.9494f, 0.9620f, 0.9747f, 0.9873f, 1.0000f};
const int kRampSize = 80;

inline int16_t Saturate(int32_t v) { return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v)); }
} // namespace

// Adds `frame` into `result` (same channel count, 1 or 2); an empty result takes
// the frame's length and samples.
void AddFrame(AudioFrame& result, const AudioFrame& frame)
{
    if (frame.num_channels_ != result.num_channels_ || (frame.num_channels_ != 1 && frame.num_channels_ != 2))
        return;
    bool copy = false;
    if (result.samples_per_channel_ != frame.samples_per_channel_) {
        if (result.samples_per_channel_ != 0)
            return;
        result.samples_per_channel_ = frame.samples_per_channel_;
        copy = true;
    }
    if (result.vad_activity_ == AudioFrame::kVadActive || frame.vad_activity_ == AudioFrame::kVadActive)
        result.vad_activity_ = AudioFrame::kVadActive;
    else if (result.vad_activity_ == AudioFrame::kVadUnknown || frame.vad_activity_ == AudioFrame::kVadUnknown)
        result.vad_activity_ = AudioFrame::kVadUnknown;
    if (result.speech_type_ != frame.speech_type_)
        result.speech_type_ = AudioFrame::kUndefined;
    const int n = frame.samples_per_channel_ * frame.num_channels_;
    if (copy) {
        std::memcpy(result.data_, frame.data_, n * sizeof(int16_t));
    } else {
        for (int i = 0; i < n; ++i)
            result.data_[i] = Saturate(static_cast<int32_t>(result.data_[i]) + frame.data_[i]);
    }
    result.energy_ = 0xFFFFFFFF;
    result.volume_ = -1;
}

void CalculateEnergy(AudioFrame& audioFrame)
{
    const uint32_t n = audioFrame.samples_per_channel_;
    if (n == 0) {
        audioFrame.energy_ = 0;
        return;
    }
    uint32_t sumAbs = 0;
    int32_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t x = audioFrame.data_[i];
        sum += x;
        sumAbs += static_cast<uint32_t>(x < 0 ? -x : x);
    }
    const uint32_t dc = static_cast<uint32_t>(sum < 0 ? -static_cast<int64_t>(sum) : sum);
    audioFrame.energy_ = (sumAbs - dc) / n;
}

void RampIn(AudioFrame& audioFrame)
{
    for (int i = 0; i < kRampSize; ++i)
        audioFrame.data_[i] = static_cast<int16_t>(kRampArray[i] * audioFrame.data_[i]);
}

void RampOut(AudioFrame& audioFrame)
{
    for (int i = 0; i < kRampSize; ++i)
        audioFrame.data_[i] = static_cast<int16_t>(kRampArray[kRampSize - i - 1] * audioFrame.data_[i]);
    const int n = audioFrame.samples_per_channel_;
    if (n > kRampSize)
        std::memset(&audioFrame.data_[kRampSize], 0, (n - kRampSize) * sizeof(int16_t));
}

} // namespace ruvedor
