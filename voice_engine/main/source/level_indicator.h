// Speech level shown to the application: 0..9 and the full 0..32767 range,
// updated every eleventh 10 ms frame and falling by a factor four per update
// once the signal is quiet.
//
// ComputeLevel runs on the audio path that owns the frames; Level and
// LevelFullRange are read from other threads without a lock (each is one
// naturally atomic value).
#pragma once

#include <atomic>
#include <cstdint>

#include "modules/interface/module_common_types.h"

namespace ruvedor {
namespace voe {

class AudioLevel {
public:
    AudioLevel();
    virtual ~AudioLevel();

    void Clear();
    void ComputeLevel(const AudioFrame& audioFrame);
    uint8_t Level() const;
    int16_t LevelFullRange() const;

private:
    int16_t _absMax;
    uint16_t _count;
    std::atomic<uint8_t> _currentLevel;
    std::atomic<int16_t> _currentLevelFullRange;
};

} // namespace voe
} // namespace ruvedor
