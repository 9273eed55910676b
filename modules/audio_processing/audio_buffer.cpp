#include "modules/audio_processing/audio_buffer.h"

#include <cstring>

#include "modules/signal_processing/include/signal_processing_library.h"

namespace ruvedor {

namespace {
// Average of the first two channels, in 32 bits with an arithmetic shift.
void Average(const int16_t* left, const int16_t* right, int16_t* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = (int16_t)(((int32_t)left[i] + right[i]) >> 1);
}
}  // namespace

AudioBuffer::AudioBuffer(int max_num_channels, int samples_per_channel)
    : max_num_channels_(max_num_channels), num_channels_(0), num_mixed_channels_(0),
      num_mixed_low_pass_channels_(0), data_was_mixed_(false),
      samples_per_channel_(samples_per_channel),
      samples_per_split_channel_(samples_per_channel == 320 ? kSplitBandSamples
                                                            : samples_per_channel),
      reference_copied_(false), activity_(AudioFrame::kVadUnknown), is_muted_(false),
      data_(nullptr) {
    const Channel zeros(kMaxSamplesPerChannel, 0);
    if (max_num_channels_ > 1) {
        channels_.assign(max_num_channels_, zeros);
        mixed_channels_.assign(max_num_channels_, zeros);
        mixed_low_pass_channels_.assign(max_num_channels_, zeros);
    }
    low_pass_reference_channels_.assign(max_num_channels_, zeros);
    if (samples_per_channel_ == 320) split_channels_.assign(max_num_channels_, SplitChannel{});
}

AudioBuffer::~AudioBuffer() {}

int16_t* AudioBuffer::data(int channel) const {
    return data_ ? data_ : channels_[channel].data();
}

int16_t* AudioBuffer::low_pass_split_data(int channel) const {
    return split_channels_.empty() ? data(channel) : split_channels_[channel].low_pass_data;
}

int16_t* AudioBuffer::high_pass_split_data(int channel) const {
    return split_channels_.empty() ? nullptr : split_channels_[channel].high_pass_data;
}

int16_t* AudioBuffer::mixed_data(int channel) const { return mixed_channels_[channel].data(); }

int16_t* AudioBuffer::mixed_low_pass_data(int channel) const {
    return mixed_low_pass_channels_[channel].data();
}

int16_t* AudioBuffer::low_pass_reference(int channel) const {
    return reference_copied_ ? low_pass_reference_channels_[channel].data() : nullptr;
}

int32_t* AudioBuffer::analysis_filter_state1(int channel) const {
    return split_channels_[channel].analysis_filter_state1;
}
int32_t* AudioBuffer::analysis_filter_state2(int channel) const {
    return split_channels_[channel].analysis_filter_state2;
}
int32_t* AudioBuffer::synthesis_filter_state1(int channel) const {
    return split_channels_[channel].synthesis_filter_state1;
}
int32_t* AudioBuffer::synthesis_filter_state2(int channel) const {
    return split_channels_[channel].synthesis_filter_state2;
}

void AudioBuffer::DeinterleaveFrom(AudioFrame* frame) {
    num_channels_ = frame->num_channels_;
    data_was_mixed_ = false;
    num_mixed_channels_ = 0;
    num_mixed_low_pass_channels_ = 0;
    reference_copied_ = false;
    activity_ = frame->vad_activity_;
    is_muted_ = frame->energy_ == 0;
    if (num_channels_ == 1) {
        data_ = frame->data_;
        return;
    }
    for (int ch = 0; ch < num_channels_; ++ch) {
        int16_t* dst = channels_[ch].data();
        for (int i = 0; i < samples_per_channel_; ++i) dst[i] = frame->data_[i * num_channels_ + ch];
    }
}

void AudioBuffer::InterleaveTo(AudioFrame* frame, bool data_changed) const {
    frame->vad_activity_ = activity_;
    if (!data_changed) return;
    if (num_channels_ == 1) {
        if (data_was_mixed_)
            std::memcpy(frame->data_, channels_[0].data(), sizeof(int16_t) * samples_per_channel_);
        return;
    }
    for (int ch = 0; ch < num_channels_; ++ch) {
        const int16_t* src = channels_[ch].data();
        for (int i = 0; i < samples_per_channel_; ++i) frame->data_[i * num_channels_ + ch] = src[i];
    }
}

void AudioBuffer::Mix(int num_mixed_channels) {
    if (channels_.empty()) return;
    Average(channels_[0].data(), channels_[1].data(), channels_[0].data(), samples_per_channel_);
    num_channels_ = num_mixed_channels;
    data_was_mixed_ = true;
}

void AudioBuffer::CopyAndMix(int num_mixed_channels) {
    if (mixed_channels_.empty()) return;
    Average(channels_[0].data(), channels_[1].data(), mixed_channels_[0].data(),
            samples_per_channel_);
    num_mixed_channels_ = num_mixed_channels;
}

void AudioBuffer::CopyAndMixLowPass(int num_mixed_channels) {
    if (mixed_low_pass_channels_.empty()) return;  // one channel: callers use the band itself
    const int16_t* left = low_pass_split_data(0);
    const int16_t* right = num_channels_ > 1 ? low_pass_split_data(1) : left;
    Average(left, right, mixed_low_pass_channels_[0].data(), samples_per_split_channel_);
    num_mixed_low_pass_channels_ = num_mixed_channels;
}

void AudioBuffer::CopyLowPassToReference() {
    reference_copied_ = true;
    for (int ch = 0; ch < num_channels_; ++ch)
        std::memcpy(low_pass_reference_channels_[ch].data(), low_pass_split_data(ch),
                    sizeof(int16_t) * samples_per_split_channel_);
}

void SplittingFilterAnalysis(const int16_t* in, int16_t* low, int16_t* high, int32_t* state1,
                             int32_t* state2) {
    RuveDorSpl_AnalysisQMF(in, low, high, state1, state2);
}

void SplittingFilterSynthesis(const int16_t* low, const int16_t* high, int16_t* out,
                              int32_t* state1, int32_t* state2) {
    RuveDorSpl_SynthesisQMF(low, high, out, state1, state2);
}

}  // namespace ruvedor
