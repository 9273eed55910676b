// A recording AudioTransport for the audio device tests: keeps every recorded
// block with its delay, and plays out a running counter (or a given stream).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "modules/audio_device/main/interface/audio_device_defines.h"

namespace wexo::test::adm {

// Stands at the far end of the audio path: it stores what the device records and supplies what it
// plays, with results set by the test. The mutex guards the two callbacks only; tests read and
// change the fields without it, so they must do so while no callback is running.
class FakeTransport : public ruvedor::AudioTransport {
public:
    struct Block {
        uint32_t samples, rate, delay;
        uint8_t bytesPerSample, channels;
        uint32_t micLevel;
    };
    int32_t RecordedDataIsAvailable(const void* audio, const uint32_t nSamples, const uint8_t nBytesPerSample,
                                    const uint8_t nChannels, const uint32_t samplesPerSec,
                                    const uint32_t totalDelayMS, const int32_t, const uint32_t currentMicLevel,
                                    uint32_t& newMicLevel) override
    {
        std::lock_guard<std::mutex> l(mu);
        blocks.push_back({nSamples, samplesPerSec, totalDelayMS, nBytesPerSample, nChannels, currentMicLevel});
        const int16_t* s = static_cast<const int16_t*>(audio);
        // Bytes per sample span all channels, so 480 stereo samples of 4 bytes append 960 values.
        recorded.insert(recorded.end(), s, s + nSamples * nBytesPerSample / 2);
        // Just -1 leaves the caller's level untouched; any other result writes micLevelToSet,
        // including its default of 0.
        if (recordResult != -1)
            newMicLevel = micLevelToSet;
        return recordResult;
    }
    int32_t NeedMorePlayData(const uint32_t nSamples, const uint8_t nBytesPerSample, const uint8_t,
                             const uint32_t, void* audio, uint32_t& nSamplesOut) override
    {
        std::lock_guard<std::mutex> l(mu);
        playRequests++;
        int16_t* out = static_cast<int16_t*>(audio);
        const uint32_t n = nSamples * nBytesPerSample / 2;
        // Audio is written and the counter advances even if playResult reports failure, so a test
        // can check that such data is not played.
        for (uint32_t i = 0; i < n; ++i)
            out[i] = static_cast<int16_t>(playCounter++);
        nSamplesOut = nSamples;
        return playResult;
    }

    std::mutex mu;
    std::vector<Block> blocks;
    std::vector<int16_t> recorded;
    int32_t recordResult = 0;
    uint32_t micLevelToSet = 0;
    int32_t playResult = 0;
    int playRequests = 0;
    // Starts at 1 so that the first played sample differs from silence. The cast to 16 bits makes
    // later values wrap.
    uint32_t playCounter = 1;
};

} // namespace wexo::test::adm
