/*
 * Each sample is coded alone by logarithmic companding: the encoder finds the segment holding the
 * magnitude and keeps four bits of position within it, and the decoder rebuilds a value inside
 * that step. The buffer functions check their arguments and loop over the per-sample ones,
 * ignoring the state pointer because nothing carries over between samples.
 */
#include "modules/audio_coding/codecs/g711/g711.h"

#include <algorithm>

namespace ruvedor {

namespace {
// Segment end points of the 14-bit (u-law) and 13-bit (A-law) magnitudes.
const int16_t kSegU[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
const int16_t kSegA[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};

int segment(int v, const int16_t* ends)
{
    for (int i = 0; i < 8; ++i)
        if (v <= ends[i]) return i;
    return 8;
}
} // namespace

extern "C" {

uint8_t RuveDorG711_LinearToU(int16_t sample)
{
    // 14-bit magnitude, rounded to nearest as sox does.
    int v = std::min((sample + 2) >> 2, 8191);
    int mask = 0xFF;
    if (v < 0) {
        v = -v;
        mask = 0x7F;
    }
    if (v > 8159) v = 8159;
    // Sample 1000 is 250 here and 283 with the bias, which is segment 3 with low bits 1, so the
    // code is 0x31 ^ 0xFF = 0xCE. UToLinear turns that back into 988.
    v += 33;
    const int seg = segment(v, kSegU);
    // The clip at 8159 plus the bias gives 8192, one past the last segment end, which takes the
    // top code.
    if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
    return static_cast<uint8_t>(((seg << 4) | ((v >> (seg + 1)) & 0xF)) ^ mask);
}

uint8_t RuveDorG711_LinearToA(int16_t sample)
{
    int v = std::min((sample + 4) >> 3, 4095);  // 13-bit, rounded
    int mask = 0xD5;
    if (v < 0) {
        mask = 0x55;
        // Maps -1 to 0 and -4096 to 4095, so negative input stays inside the segment table.
        v = -v - 1;
    }
    const int seg = segment(v, kSegA);
    if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
    int a = seg << 4;
    a |= seg < 2 ? (v >> 1) & 0xF : (v >> seg) & 0xF;
    return static_cast<uint8_t>(a ^ mask);
}

int16_t RuveDorG711_UToLinear(uint8_t code)
{
    const int u = ~code & 0xFF;
    int t = ((u & 0xF) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return static_cast<int16_t>((u & 0x80) ? 0x84 - t : t - 0x84);
}

int16_t RuveDorG711_AToLinear(uint8_t code)
{
    const int a = code ^ 0x55;
    int t = (a & 0xF) << 4;
    const int seg = (a & 0x70) >> 4;
    // Both branches add half a step to land mid-interval; higher segments also restore the leading
    // bit, 0x100, that the code leaves out. 0xFA gives 504 << 1 = 1008.
    if (seg == 0) {
        t += 8;
    } else {
        t += 0x108;
        t <<= seg - 1;
    }
    return static_cast<int16_t>((a & 0x80) ? t : -t);
}

int16_t RuveDorG711_EncodeU(void*, const int16_t* in, int16_t len, uint8_t* out)
{
    if (!in || !out || len < 0) return -1;
    for (int i = 0; i < len; ++i) out[i] = RuveDorG711_LinearToU(in[i]);
    return len;
}

int16_t RuveDorG711_EncodeA(void*, const int16_t* in, int16_t len, uint8_t* out)
{
    if (!in || !out || len < 0) return -1;
    for (int i = 0; i < len; ++i) out[i] = RuveDorG711_LinearToA(in[i]);
    return len;
}

int16_t RuveDorG711_DecodeU(void*, const int16_t* encoded, int16_t len, int16_t* out, int16_t* type)
{
    if (!encoded || !out || len < 0) return -1;
    const auto* b = reinterpret_cast<const uint8_t*>(encoded);
    for (int i = 0; i < len; ++i) out[i] = RuveDorG711_UToLinear(b[i]);
    if (type) *type = 1;
    return len;
}

int16_t RuveDorG711_DecodeA(void*, const int16_t* encoded, int16_t len, int16_t* out, int16_t* type)
{
    if (!encoded || !out || len < 0) return -1;
    const auto* b = reinterpret_cast<const uint8_t*>(encoded);
    for (int i = 0; i < len; ++i) out[i] = RuveDorG711_AToLinear(b[i]);
    if (type) *type = 1;
    return len;
}

}
} // namespace ruvedor
