/*
 * Walks the OBUs of a unit from header to header, using the sizes to skip payloads and looking at
 * no more than the first payload byte. Av1ReadUnit collects the findings, and Av1IsKeyUnit reduces
 * them to a yes or no.
 */
#include "modules/video_coding/codecs/av1/av1_obu.h"

namespace ruvedor {

namespace {

constexpr int kObuSequenceHeader = 1;
constexpr int kObuFrameHeader = 3;
constexpr int kObuFrame = 6;

// leb128 of at most 8 bytes; false past the end or above 32 bits.
bool ReadLeb128(const uint8_t* p, size_t n, size_t& at, uint64_t& value)
{
    value = 0;
    for (int i = 0; i < 8; ++i) {
        if (at >= n)
            return false;
        const uint8_t b = p[at++];
        // Seven bits per byte, lowest first: 0x80 0x01 gives 128.
        value |= uint64_t(b & 0x7f) << (7 * i);
        if (!(b & 0x80))
            return value <= 0xffffffffu;
    }
    return false;
}

} // namespace

bool Av1ReadUnit(const uint8_t* data, size_t length, Av1UnitInfo& info)
{
    info = Av1UnitInfo();
    if (!data)
        return false;
    // Carried from the sequence header to a frame header later in the same unit.
    bool reducedStill = false, temporalSeen = false;
    size_t at = 0;
    while (at < length) {
        const uint8_t header = data[at++];
        if (header & 0x80)
            return false;   // the forbidden bit
        const int type = (header >> 3) & 0x0f;
        const bool extension = header & 0x04, hasSize = header & 0x02;
        if (extension) {
            if (at >= length)
                return false;
            if (!temporalSeen) {
                info.temporalId = data[at] >> 5;
                temporalSeen = true;
            }
            ++at;
        }
        // Without a size field the OBU takes all that is left. ReadLeb128 moves the position, so
        // the check below must measure the remainder afresh.
        uint64_t size = length - at;
        if (hasSize && !ReadLeb128(data, length, at, size))
            return false;
        if (size > length - at)
            return false;
        const uint8_t* payload = data + at;
        if (type == kObuSequenceHeader && size >= 1) {
            info.sequenceHeader = true;
            // seq_profile f(3), still_picture f(1), reduced_still_picture_header f(1)
            reducedStill = payload[0] & 0x08;
        } else if ((type == kObuFrameHeader || type == kObuFrame) && !info.frame && size >= 1) {
            info.frame = true;
            // A reduced still picture's frame header lacks both fields read below and is a key
            // frame by definition.
            if (reducedStill) {
                info.keyFrame = true;
            } else {
                // show_existing_frame f(1), then frame_type f(2) (0: KEY_FRAME)
                info.showExisting = payload[0] & 0x80;
                // A first byte of 0x10 gives type 0, a key frame; 0x30 gives type 1. After
                // show_existing_frame these bits mean something else, hence the first test.
                info.keyFrame = !info.showExisting && ((payload[0] >> 5) & 0x03) == 0;
            }
        }
        at += size;
    }
    return true;
}

bool Av1IsKeyUnit(const uint8_t* data, size_t length)
{
    Av1UnitInfo info;
    return Av1ReadUnit(data, length, info) && info.sequenceHeader && info.keyFrame;
}

} // namespace ruvedor
