// The screen that the recorder and the broadcast extension film: pixel buffers
// made from I420 pictures (the platform's moving test scene, or pictures the
// caller reads from a file) in the layout a device gives (NV12 with rows
// padded and a gap before the chroma plane, or BGRA), and app audio as the
// platform delivers it (16-bit linear PCM, big-endian, interleaved).
//
// Threads: one source per thread; a buffer stays valid until the next call.
#pragma once

#include "platform/screen/screen_buffers.h"

#include <cstdint>
#include <vector>

namespace wexo::platform {

class ScreenSource {
public:
    struct Layout {
        uint32_t pixelFormat = kPixelFormat420v;
        size_t rowPadding = 0; // bytes after each row of every plane
        size_t chromaGap = 0;  // bytes between the luma and the chroma plane
        int imageOrientation = 0;
    };

    ScreenSource(int width, int height, Layout layout);

    int width() const { return width_; }
    int height() const { return height_; }

    // Frame `number` of the moving test scene (a ramp, a crossing bar and the
    // frame number in blocks, as the synthetic camera paints at 30 fps).
    const ScreenPixelBuffer &scene(uint32_t number);
    // A frame from a packed I420 picture of this source's size.
    const ScreenPixelBuffer &fromI420(const uint8_t *i420);
    // The last frame as packed I420 (what a lossless reader would recover;
    // BGRA frames keep only what the colour conversion kept).
    const std::vector<uint8_t> &lastI420() const { return i420_; }

private:
    int width_, height_;
    Layout layout_;
    std::vector<uint8_t> i420_, storage_;
    ScreenPixelBuffer buffer_;
};

class AppAudioSource {
public:
    AppAudioSource(int sampleRate, int channels) : rate_(sampleRate), channels_(channels) {}
    // A buffer of `frames` interleaved host-order samples, written big-endian.
    ScreenSampleBuffer fromSamples(const int16_t *samples, int frames);
    // `frames` of a tone (a different pitch per channel), continuing the last.
    ScreenSampleBuffer tone(int frames);
    const AudioStreamDescription &description() const { return desc_; }

private:
    int rate_, channels_;
    uint64_t phase_ = 0;
    std::vector<int16_t> hostOrder_;
    std::vector<uint8_t> bigEndian_;
    AudioStreamDescription desc_;
};

} // namespace wexo::platform
