/*
 * Works in place on the samples of one frame: changing the channel count, silencing, scaling, and
 * copying to another frame. Samples are interleaved, so a stereo pair i sits at 2i and 2i + 1, and
 * the conversions change the channel count only after the samples are rewritten. StereoToMono and
 * the level operations take their length from TotalSamples, while Copy takes it straight from the
 * header and relies on Copyable having been asked first.
 */
#include "voice_engine/main/source/audio_frame_operations.h"

#include <cstring>

namespace ruvedor {
namespace voe {

namespace {
// Samples of all channels that a frame says it holds, kept inside the payload
// whatever the header claims.
int TotalSamples(const AudioFrame& f)
{
    const int n = static_cast<int>(f.samples_per_channel_) * f.num_channels_;
    return n < AudioFrame::kMaxAudioFrameSizeSamples ? n : AudioFrame::kMaxAudioFrameSizeSamples;
}
} // namespace

int32_t AudioFrameOperations::MonoToStereo(AudioFrame& audioFrame)
{
    if (audioFrame.num_channels_ != 1)
        return -1;
    // A stereo result that would exactly fill the payload is refused too.
    if (2 * audioFrame.samples_per_channel_ >= AudioFrame::kMaxAudioFrameSizeSamples)
        return -1;
    // Backwards, in place: sample i goes to 2i and 2i + 1.
    for (int i = audioFrame.samples_per_channel_ - 1; i >= 0; --i) {
        // Going upwards, sample 0 would be written over sample 1 before that was read.
        const int16_t s = audioFrame.data_[i];
        audioFrame.data_[2 * i] = s;
        audioFrame.data_[2 * i + 1] = s;
    }
    audioFrame.num_channels_ = 2;
    return 0;
}

int32_t AudioFrameOperations::StereoToMono(AudioFrame& audioFrame)
{
    if (audioFrame.num_channels_ != 2)
        return -1;
    const int n = TotalSamples(audioFrame) / 2;
    // Upwards works here, as i never passes 2i. Halving before adding keeps the sum in 16 bits:
    // 32767 and 32767 give 32766, 3 and 5 give 3.
    for (int i = 0; i < n; ++i)
        audioFrame.data_[i] = static_cast<int16_t>((audioFrame.data_[2 * i] >> 1) +
                                                   (audioFrame.data_[2 * i + 1] >> 1));
    audioFrame.num_channels_ = 1;
    return 0;
}

int32_t AudioFrameOperations::Mute(AudioFrame& audioFrame)
{
    std::memset(audioFrame.data_, 0, sizeof(int16_t) * TotalSamples(audioFrame));
    audioFrame.energy_ = 0;
    return 0;
}

int32_t AudioFrameOperations::Scale(float left, float right, AudioFrame& audioFrame)
{
    if (audioFrame.num_channels_ == 1)
        return -1;
    const int n = TotalSamples(audioFrame) / 2;
    for (int i = 0; i < n; ++i) {
        // With factor 0.5, 1000 becomes 500 and -3 becomes -1.
        audioFrame.data_[2 * i] = static_cast<int16_t>(static_cast<int>(left * audioFrame.data_[2 * i]));
        audioFrame.data_[2 * i + 1] =
            static_cast<int16_t>(static_cast<int>(right * audioFrame.data_[2 * i + 1]));
    }
    return 0;
}

int32_t AudioFrameOperations::ScaleWithSat(float scale, AudioFrame& audioFrame)
{
    const int n = TotalSamples(audioFrame);
    for (int i = 0; i < n; ++i) {
        const float v = scale * audioFrame.data_[i];
        int32_t s;
        // Compared before narrowing, which would wrap: 20000 scaled by 2 is 40000 and becomes
        // 32767.
        if (v >= 32767.0f)
            s = 32767;
        else if (v <= -32768.0f)
            s = -32768;
        else
            s = static_cast<int32_t>(v);
        audioFrame.data_[i] = static_cast<int16_t>(s);
    }
    return 0;
}

bool AudioFrameOperations::Copyable(const AudioFrame& f)
{
    return f.samples_per_channel_ * f.num_channels_ <= AudioFrame::kMaxAudioFrameSizeSamples &&
           (f.num_channels_ == 1 || f.num_channels_ == 2);
}

void AudioFrameOperations::Copy(AudioFrame& to, const AudioFrame& from)
{
    to.id_ = from.id_;
    to.timeStamp_ = from.timeStamp_;
    to.samples_per_channel_ = from.samples_per_channel_;
    to.sample_rate_hz_ = from.sample_rate_hz_;
    to.num_channels_ = from.num_channels_;
    to.speech_type_ = from.speech_type_;
    to.vad_activity_ = from.vad_activity_;
    to.energy_ = from.energy_;
    to.volume_ = from.volume_;
    // No clamp here, unlike TotalSamples; memmove also allows both frames to be the same one.
    std::memmove(to.data_, from.data_, sizeof(int16_t) * from.samples_per_channel_ * from.num_channels_);
}

} // namespace voe
} // namespace ruvedor
