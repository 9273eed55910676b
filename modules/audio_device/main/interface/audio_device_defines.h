// What the engine implements to exchange audio with the audio device module:
// the transport (recorded blocks in, playout blocks out) and the observer of
// device errors and warnings.
#pragma once

#include <cstdint>

namespace ruvedor {

static const int kAdmMaxDeviceNameSize = 128;
static const int kAdmMaxFileNameSize = 512;
static const int kAdmMaxGuidSize = 128;

class AudioDeviceObserver {
public:
    enum ErrorCode { kRecordingError = 0, kPlayoutError = 1 };
    enum WarningCode { kRecordingWarning = 0, kPlayoutWarning = 1 };

    virtual void OnErrorIsReported(const ErrorCode error) = 0;
    virtual void OnWarningIsReported(const WarningCode warning) = 0;

protected:
    virtual ~AudioDeviceObserver() {}
};

class AudioTransport {
public:
    // One recorded block: nSamples per channel, nBytesPerSample over all
    // channels. -1 is a failure; otherwise newMicLevel may hold a new level.
    virtual int32_t RecordedDataIsAvailable(const void* audioSamples, const uint32_t nSamples,
                                            const uint8_t nBytesPerSample, const uint8_t nChannels,
                                            const uint32_t samplesPerSec, const uint32_t totalDelayMS,
                                            const int32_t clockDrift, const uint32_t currentMicLevel,
                                            uint32_t& newMicLevel) = 0;
    // Fills one block of nSamples per channel; 0 is success.
    virtual int32_t NeedMorePlayData(const uint32_t nSamples, const uint8_t nBytesPerSample,
                                     const uint8_t nChannels, const uint32_t samplesPerSec,
                                     void* audioSamples, uint32_t& nSamplesOut) = 0;

protected:
    virtual ~AudioTransport() {}
};

} // namespace ruvedor
