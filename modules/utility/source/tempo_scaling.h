// Playing speed of 16-bit mono PCM changed without changing its pitch:
// whole pitch periods are removed to play faster (hardshrink) and synthetic
// periods inserted to play slower (hardexpand). The pitch search is the
// normalised cross-correlation of G.711 Appendix I (coarse on every second
// sample, then +-1 around the best lag, energy floor 250); the concealment
// repeats the last period once per call and fades it out over five calls.
//
// Every call works inside the caller's buffer; nothing of it is kept.
// Threads: none; one caller at a time.
#pragma once

#include <cstdint>
#include <vector>

namespace ruvedor {

// Rate-dependent parameters and the pitch search over a float pitch buffer
// whose end is pitchbufend.
struct PlcBasic {
    int32_t poverlap = 0;    // pitch / 4
    int32_t pitch = 0;
    int32_t pitchmin = 0;    // F / 200
    int32_t pitchmax = 0;    // 3 * (F / 200)
    int32_t pitchdiff = 0;   // pitchmax - pitchmin
    int32_t corrlen = 0;     // 15 ms
    int32_t corrbuflen = 0;  // pitchmax + corrlen
    int32_t histlen = 0;     // valid samples before the current position
    int32_t framesz = 0;     // 10 ms
    uint8_t erasecnt = 0;    // consecutive synthetic periods
    float attenincr = 0.f;   // gain step per sample, 0.2 / pitch
    float* pitchbufend = nullptr;

    // pitchmax - best lag, within [pitchmin, pitchmax]; the caller filled
    // the last corrbuflen samples before pitchbufend.
    int32_t findpitch() const;
};

class TempoScaling : public PlcBasic {
public:
    explicit TempoScaling(int32_t frequencyHz);

    int32_t frequency() const { return frequency_; }

    // Merges the first samples with the synthetic periods before them, when
    // there were any; -1 for another frequency.
    int32_t addgoodframe(int16_t* samples, int32_t frequencyHz, int32_t count);
    // Removes whole periods, up to about wanted samples; returns the count
    // removed (the first count - result samples stay valid), -1 for another
    // frequency.
    int32_t hardshrink(int16_t* samples, int32_t frequencyHz, int32_t count, int32_t wanted);
    // Inserts synthetic periods, up to about wanted samples; returns the count
    // added. The buffer has room for count + min(wanted, count) + pitchmin.
    // -1 for another frequency.
    int32_t hardexpand(int16_t* samples, int32_t frequencyHz, int32_t count, int32_t wanted);

    // The concealment steps, exposed for tests.
    // Fills the pitch buffer with the corrbuflen samples ending at end, zeros
    // in front of the available ones, and searches the pitch there.
    void LoadAndSearch(const int16_t* end, int32_t available);
    // Writes pitch synthetic samples at out; the first call of an erasure
    // also rewrites up to poverlap samples just before it.
    int32_t doplc(int16_t* out);
    // The merge of addgoodframe.
    void Merge(int16_t* samples, int32_t count);

private:
    bool RightFrequency(int32_t frequencyHz, const char* what) const;

    int32_t frequency_;
    std::vector<float> pitchbuf_;
    std::vector<float> lastq_;
    float* pitchbufstart_ = nullptr;
};

} // namespace ruvedor
