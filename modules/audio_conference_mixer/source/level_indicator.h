// Peak meter of the mixed audio on a 0..9 scale, refreshed every eleventh call
// and halving its held peak at each refresh.
#pragma once

#include <cstdint>

namespace ruvedor {

class LevelIndicator {
public:
    LevelIndicator() = default;
    void ComputeLevel(const int16_t* speech, uint16_t nrOfSamples);
    int32_t GetLevel() const { return _currentLevel; }

private:
    int32_t _max = 0;
    int32_t _count = 0;
    int32_t _currentLevel = 0;
};

} // namespace ruvedor
