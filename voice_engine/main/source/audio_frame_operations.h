// Stateless operations on one 10 ms frame. Used on the thread of the audio
// path that owns the frame.
#pragma once

#include <cstdint>

#include "modules/interface/module_common_types.h"

namespace ruvedor {
namespace voe {

class AudioFrameOperations {
public:
    // -1 unless the frame is mono with fewer than 2880 samples per channel
    // (the stereo result must fit the frame).
    static int32_t MonoToStereo(AudioFrame& audioFrame);
    // -1 unless the frame is stereo; each sample is (left >> 1) + (right >> 1).
    static int32_t StereoToMono(AudioFrame& audioFrame);
    // Zeroes the samples and sets the energy to 0.
    static int32_t Mute(AudioFrame& audioFrame);
    // -1 for a mono frame. Products truncate toward zero without saturation:
    // callers pass factors in 0..1.
    static int32_t Scale(float left, float right, AudioFrame& audioFrame);
    // Products truncate toward zero and are clamped to 16 bits.
    static int32_t ScaleWithSat(float scale, AudioFrame& audioFrame);
    // Whether a frame's header describes a payload that fits: 1 or 2
    // channels, at most the payload's samples.
    static bool Copyable(const AudioFrame& audioFrame);
    // Header and samples; `from` must be Copyable.
    static void Copy(AudioFrame& to, const AudioFrame& from);
};

} // namespace voe
} // namespace ruvedor
