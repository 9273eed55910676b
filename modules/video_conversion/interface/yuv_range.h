// Sample ranges of YCbCr pictures. The engine's I420 is BT.601 video range
// (luma 16-235, chroma 16-240, as cameras, encoders and renderers here take
// it); a JPEG (JFIF) holds full range, 0-255 for every component, so what
// goes into a JPEG is stretched and what comes out of one is narrowed.
//
// Plain tables, no state; any thread. src and dst may be the same buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ruvedor {

void VideoRangeToFull(const uint8_t* src, uint8_t* dst, size_t count, bool luma);
void FullRangeToVideo(const uint8_t* src, uint8_t* dst, size_t count, bool luma);

// The same over the three planes of an I420 picture of w x h (the project's
// layout: chroma planes of ((w + 1) / 2) x ((h + 1) / 2)), in place.
void I420FullRangeToVideo(uint8_t* picture, int width, int height);

} // namespace ruvedor
