// L16 (RFC 3551): 16-bit linear PCM in network byte order.
#pragma once

#include <cstdint>

namespace ruvedor {

// 2 x count bytes, each sample high byte first.
int16_t RuveDorPcm16b_Encode(const int16_t* speech, int16_t count, uint8_t* encoded);
// byteCount / 2 samples; the speech type is always 1 (normal speech).
int16_t RuveDorPcm16b_DecodeW16(void* state, const uint8_t* encoded, int16_t byteCount,
                                int16_t* speech, int16_t* speechType);

} // namespace ruvedor
