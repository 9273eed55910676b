// What the OBUs of one AV1 temporal unit say (low-overhead bitstream format:
// every OBU carries its size, except that the last may run to the end, as in
// MP4 samples). Temporal delimiters are optional: MP4 samples carry none, IVF
// and OBU streams begin each unit with one.
//
// No state, no allocation; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ruvedor {

struct Av1UnitInfo {
    bool sequenceHeader = false;   // the unit holds a sequence header OBU
    bool frame = false;            // it holds a frame or frame header OBU
    // Of the unit's first frame header: a key frame, or a frame that only
    // shows one decoded before (a hidden frame's later showing).
    bool keyFrame = false;
    bool showExisting = false;
    int temporalId = 0;            // of the first OBU with an extension
};

// False when the OBUs do not fit the length (the fields read so far stay).
bool Av1ReadUnit(const uint8_t* data, size_t length, Av1UnitInfo& info);

// A unit a decoder can start on: a sequence header and a key frame.
bool Av1IsKeyUnit(const uint8_t* data, size_t length);

} // namespace ruvedor
