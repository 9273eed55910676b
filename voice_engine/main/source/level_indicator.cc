#include "voice_engine/main/source/level_indicator.h"

#include "modules/signal_processing/include/signal_processing_library.h"

namespace ruvedor {
namespace voe {

namespace {
// Position (maximum / 1000) to the 0..9 scale.
const int8_t permutation[33] = {0, 1, 2, 3, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 7, 7,
                                7, 7, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
} // namespace

AudioLevel::AudioLevel() : _absMax(0), _count(0), _currentLevel(0), _currentLevelFullRange(0) {}

AudioLevel::~AudioLevel() {}

void AudioLevel::Clear()
{
    _absMax = 0;
    _count = 0;
    _currentLevel = 0;
    _currentLevelFullRange = 0;
}

void AudioLevel::ComputeLevel(const AudioFrame& audioFrame)
{
    int n = audioFrame.samples_per_channel_ * audioFrame.num_channels_;
    if (n > AudioFrame::kMaxAudioFrameSizeSamples)
        n = AudioFrame::kMaxAudioFrameSizeSamples;
    const int16_t absValue = n > 0 ? RuveDorSpl_MaxAbsValueW16(audioFrame.data_, n) : 0;
    if (absValue > _absMax)
        _absMax = absValue;

    if (_count++ == 10) {
        _currentLevelFullRange = _absMax;
        _count = 0;
        int32_t position = _absMax / 1000;
        if (position == 0 && _absMax > 250)
            position = 1;
        _currentLevel = static_cast<uint8_t>(permutation[position]);
        // Decay so that the level falls when the signal goes quiet.
        _absMax >>= 2;
    }
}

uint8_t AudioLevel::Level() const { return _currentLevel; }

int16_t AudioLevel::LevelFullRange() const { return _currentLevelFullRange; }

} // namespace voe
} // namespace ruvedor
