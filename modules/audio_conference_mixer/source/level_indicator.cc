#include "modules/audio_conference_mixer/source/level_indicator.h"

namespace ruvedor {

namespace {
const int8_t kPermutation[33] = {0, 1, 2, 3, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 7, 7,
                                 7, 7, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
}

void LevelIndicator::ComputeLevel(const int16_t* speech, uint16_t nrOfSamples)
{
    int32_t maxPos = 0;
    int32_t minNeg = 0;
    for (uint16_t i = 0; i < nrOfSamples; ++i) {
        if (speech[i] > maxPos)
            maxPos = speech[i];
        if (speech[i] < minNeg)
            minNeg = speech[i];
    }
    if (maxPos > _max)
        _max = maxPos;
    if (-minNeg > _max)
        _max = -minNeg;

    if (_count == 10) {
        int32_t index;
        if (_max >= 1000)
            index = _max / 1000;
        else
            index = _max > 250 ? 1 : 0;
        if (index > 32)
            index = 32;
        _currentLevel = kPermutation[index];
        _count = 0;
        _max >>= 1;
    } else {
        _count++;
    }
}

} // namespace ruvedor
