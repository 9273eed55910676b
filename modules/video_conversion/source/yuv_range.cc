/*
 * Converts 8-bit luma or chroma samples between video range and full range by table lookup. Both
 * public converters pick a table by plane type and hand it to Map; the I420 version runs the luma
 * plane and then both chroma planes in place. The tables are built on first use and then shared.
 */
#include "modules/video_conversion/interface/yuv_range.h"

#include <array>
#include <cmath>

namespace ruvedor {

namespace {

using Table = std::array<uint8_t, 256>;

uint8_t Clamp(double v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v));
}

// Index 0: luma, 1: chroma.
struct Tables {
    Table toFull[2], toVideo[2];
    Tables()
    {
        for (int i = 0; i < 256; ++i) {
            // Levels below 16 or above 235 fall outside 0 to 255 and are clamped: 16 gives 0, 235
            // gives 255, 8 also gives 0.
            toFull[0][i] = Clamp((i - 16) * 255.0 / 219.0);
            toFull[1][i] = Clamp((i - 128) * 255.0 / 224.0 + 128);
            toVideo[0][i] = Clamp(i * 219.0 / 255.0 + 16);
            toVideo[1][i] = Clamp((i - 128) * 224.0 / 255.0 + 128);
        }
    }
};

const Tables& tables()
{
    static const Tables t;
    return t;
}

void Map(const Table& t, const uint8_t* src, uint8_t* dst, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        dst[i] = t[src[i]];
}

} // namespace

void VideoRangeToFull(const uint8_t* src, uint8_t* dst, size_t count, bool luma)
{
    Map(tables().toFull[luma ? 0 : 1], src, dst, count);
}

void FullRangeToVideo(const uint8_t* src, uint8_t* dst, size_t count, bool luma)
{
    Map(tables().toVideo[luma ? 0 : 1], src, dst, count);
}

void I420FullRangeToVideo(uint8_t* picture, int width, int height)
{
    if (!picture || width <= 0 || height <= 0)
        return;
    const size_t luma = static_cast<size_t>(width) * height;
    // Odd sides round up, so 5 x 3 has 3 x 2 samples per chroma plane.
    const size_t chroma = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
    FullRangeToVideo(picture, picture, luma, true);
    FullRangeToVideo(picture + luma, picture + luma, 2 * chroma, false);
}

} // namespace ruvedor
