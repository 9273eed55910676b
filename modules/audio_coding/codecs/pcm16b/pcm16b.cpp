/*
 * Converts between 16-bit samples and big-endian byte pairs, independent of the host's byte order
 * and without any state.
 */
#include "modules/audio_coding/codecs/pcm16b/pcm16b.h"

namespace ruvedor {

int16_t RuveDorPcm16b_Encode(const int16_t* speech, int16_t count, uint8_t* encoded)
{
    if (count <= 0) return 0;
    for (int i = 0; i < count; ++i) {
        const uint16_t v = static_cast<uint16_t>(speech[i]);
        encoded[2 * i] = static_cast<uint8_t>(v >> 8);
        encoded[2 * i + 1] = static_cast<uint8_t>(v & 0xFF);
    }
    // The byte count must fit int16_t, so count may be at most 16383.
    return static_cast<int16_t>(2 * count);
}

int16_t RuveDorPcm16b_DecodeW16(void*, const uint8_t* encoded, int16_t byteCount, int16_t* speech,
                                int16_t* speechType)
{
    // An odd last byte is ignored: 5 bytes give 2 samples.
    const int n = byteCount > 0 ? byteCount / 2 : 0;
    for (int i = 0; i < n; ++i)
        speech[i] = static_cast<int16_t>(static_cast<uint16_t>(encoded[2 * i] << 8 | encoded[2 * i + 1]));
    *speechType = 1;
    return static_cast<int16_t>(n);
}

} // namespace ruvedor
