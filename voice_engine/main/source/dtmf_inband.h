// Generator of DTMF tones (ITU-T Q.23 pairs) in 10 ms blocks at 8, 16 or
// 32 kHz: two fixed-point resonators, the row tone 3 dB below the column
// tone, attenuated 0..36 dB. Consecutive blocks join without a break.
//
// Tones are added from application threads and generated on the audio
// threads: every operation takes the generator's lock.
#pragma once

#include <cstdint>

#include "system_wrappers/interface/critical_section_wrapper.h"

namespace ruvedor {

// Coefficient tables, in the order 697, 770, 852, 941, 1209, 1336, 1477,
// 1633 Hz: 2cos(2πf/fs) and the start value sin(2πf/fs), both in Q14.
extern const int16_t Dtmf_a_times2Tab8Khz[8];
extern const int16_t Dtmf_a_times2Tab16Khz[8];
extern const int16_t Dtmf_a_times2Tab32Khz[8];
extern const int16_t Dtmf_ym2Tab8Khz[8];
extern const int16_t Dtmf_ym2Tab16Khz[8];
extern const int16_t Dtmf_ym2Tab32Khz[8];
// Gain per attenuation 0..36 dB in Q14.
extern const int16_t Dtmf_dBm0kHz[37];

class DtmfInband {
public:
    explicit DtmfInband(int32_t id);
    virtual ~DtmfInband();

    // Back to idle; the sampling frequency and an untimed tone's flag stay.
    void Init();

    // 8000, 16000 or 32000, else -1.
    int SetSampleRate(uint16_t frequency);
    int GetSampleRate(uint16_t& frequency);

    // A timed tone: event 0..15, attenuation 0..36 dB. Replaces a tone that
    // is going on.
    int AddTone(uint8_t eventCode, int32_t lengthMs, int32_t attenuationDb);
    // Restarts the current timed tone's full length (after a rate change).
    int ResetTone();
    // An untimed tone until StopTone; -1 while any tone is going on.
    int StartTone(uint8_t eventCode, int32_t attenuationDb);
    // Ends an untimed tone only.
    int StopTone();
    bool IsAddingTone();

    // One 10 ms block of the current tone; -1 for an unsupported frequency.
    // output holds at least 320 samples.
    int Get10msTone(int16_t output[320], uint16_t& outputSizeInSamples);

    uint32_t DelaySinceLastTone() const;
    void UpdateDelaySinceLastTone();

private:
    void ReInit();
    int16_t DtmfFix_generate(int16_t* decoded, int16_t value, int16_t volume, int16_t frameLen,
                             int16_t fs);

    CriticalSectionWrapper& _critSect;
    int32_t _id;
    uint16_t _outputFrequencyHz;
    int16_t _oldOutputLow[2];   // y[n-2], y[n-1] of the row resonator
    int16_t _oldOutputHigh[2];  // of the column resonator
    int16_t _frameLengthSamples;
    int32_t _remainingSamples;
    int16_t _eventCode;
    int16_t _attenuationDb;
    int32_t _lengthMs;
    bool _reinit;
    bool _playing;
    uint32_t _delaySinceLastToneMS;
};

} // namespace ruvedor
