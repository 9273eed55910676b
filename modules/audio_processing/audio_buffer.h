// Per-call buffer of the audio processing module: deinterleaves a frame into
// channels (a one-channel frame is processed in its own memory), splits
// 32 kHz audio into two 16 kHz bands and keeps down-mixes and the
// pre-suppression reference. Used under the module's lock only.
#pragma once

#include <cstdint>
#include <vector>

#include "modules/interface/module_common_types.h"

namespace ruvedor {

// Every channel has room for 10 ms at 48 kHz.
constexpr int kMaxSamplesPerChannel = 480;
constexpr int kSplitBandSamples = 160;

class AudioBuffer {
public:
    AudioBuffer(int max_num_channels, int samples_per_channel);
    virtual ~AudioBuffer();

    int num_channels() const { return num_channels_; }
    int samples_per_channel() const { return samples_per_channel_; }
    int samples_per_split_channel() const { return samples_per_split_channel_; }

    int16_t* data(int channel) const;
    int16_t* low_pass_split_data(int channel) const;
    int16_t* high_pass_split_data(int channel) const;  // null without band split
    int16_t* mixed_data(int channel) const;
    int16_t* mixed_low_pass_data(int channel) const;
    int16_t* low_pass_reference(int channel) const;  // null unless copied this frame

    int32_t* analysis_filter_state1(int channel) const;
    int32_t* analysis_filter_state2(int channel) const;
    int32_t* synthesis_filter_state1(int channel) const;
    int32_t* synthesis_filter_state2(int channel) const;

    void set_activity(AudioFrame::VADActivity activity) { activity_ = activity; }
    AudioFrame::VADActivity activity() const { return activity_; }
    bool is_muted() const { return is_muted_; }

    void DeinterleaveFrom(AudioFrame* frame);
    void InterleaveTo(AudioFrame* frame, bool data_changed) const;
    void Mix(int num_mixed_channels);
    void CopyAndMix(int num_mixed_channels);
    void CopyAndMixLowPass(int num_mixed_channels);
    void CopyLowPassToReference();

private:
    struct SplitChannel {
        int16_t low_pass_data[kSplitBandSamples];
        int16_t high_pass_data[kSplitBandSamples];
        int32_t analysis_filter_state1[6];
        int32_t analysis_filter_state2[6];
        int32_t synthesis_filter_state1[6];
        int32_t synthesis_filter_state2[6];
    };
    using Channel = std::vector<int16_t>;

    int max_num_channels_;
    int num_channels_;
    int num_mixed_channels_;
    int num_mixed_low_pass_channels_;
    bool data_was_mixed_;
    int samples_per_channel_;
    int samples_per_split_channel_;
    bool reference_copied_;
    AudioFrame::VADActivity activity_;
    bool is_muted_;
    int16_t* data_;
    mutable std::vector<Channel> channels_;
    mutable std::vector<SplitChannel> split_channels_;
    mutable std::vector<Channel> mixed_channels_;
    mutable std::vector<Channel> mixed_low_pass_channels_;
    mutable std::vector<Channel> low_pass_reference_channels_;
};

// Two-band QMF analysis (320 samples into two bands of 160) and synthesis.
void SplittingFilterAnalysis(const int16_t* in, int16_t* low, int16_t* high, int32_t* state1,
                             int32_t* state2);
void SplittingFilterSynthesis(const int16_t* low, const int16_t* high, int16_t* out,
                              int32_t* state1, int32_t* state2);

}  // namespace ruvedor
