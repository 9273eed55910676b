#include "platform/screen/screen_source.h"

#include "platform/camera/synthetic_camera.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace wexo::platform {

namespace {

size_t i420Size(int w, int h)
{
    return size_t(w) * h + 2 * size_t((w + 1) / 2) * ((h + 1) / 2);
}

uint8_t clamp255(int v)
{
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

} // namespace

ScreenSource::ScreenSource(int width, int height, Layout layout)
    : width_(width), height_(height), layout_(layout), i420_(i420Size(width, height))
{
}

const ScreenPixelBuffer &ScreenSource::scene(uint32_t number)
{
    SyntheticCamera::paint(i420_.data(), width_, height_, 30, number);
    return fromI420(i420_.data());
}

const ScreenPixelBuffer &ScreenSource::fromI420(const uint8_t *i420)
{
    if (i420 != i420_.data())
        memcpy(i420_.data(), i420, i420_.size());
    const int w = width_, h = height_, cw = (w + 1) / 2, ch = (h + 1) / 2;
    const uint8_t *y = i420_.data(), *u = y + size_t(w) * h, *v = u + size_t(cw) * ch;
    buffer_ = ScreenPixelBuffer{};
    buffer_.pixelFormat = layout_.pixelFormat;
    buffer_.width = w;
    buffer_.height = h;
    buffer_.imageOrientation = layout_.imageOrientation;
    if (layout_.pixelFormat == kPixelFormatBGRA) {
        const size_t stride = size_t(w) * 4 + layout_.rowPadding;
        storage_.assign(stride * h, 0);
        for (int r = 0; r < h; r++) {
            uint8_t *out = storage_.data() + stride * r;
            for (int c = 0; c < w; c++) {
                // BT.601 video range.
                const int Y = y[size_t(r) * w + c] - 16, U = u[size_t(r / 2) * cw + c / 2] - 128,
                          V = v[size_t(r / 2) * cw + c / 2] - 128;
                out[4 * c + 0] = clamp255((298 * Y + 516 * U + 128) >> 8);
                out[4 * c + 1] = clamp255((298 * Y - 100 * U - 208 * V + 128) >> 8);
                out[4 * c + 2] = clamp255((298 * Y + 409 * V + 128) >> 8);
                out[4 * c + 3] = 255;
            }
        }
        buffer_.planes[0] = storage_.data();
        buffer_.bytesPerRow[0] = stride;
        return buffer_;
    }
    // NV12: both planes at width (rounded up to even) plus padding per row.
    const size_t stride = size_t(cw) * 2 + layout_.rowPadding;
    const size_t lumaBytes = stride * h;
    storage_.assign(lumaBytes + layout_.chromaGap + stride * ch, 0);
    for (int r = 0; r < h; r++)
        memcpy(storage_.data() + stride * r, y + size_t(r) * w, w);
    uint8_t *uv = storage_.data() + lumaBytes + layout_.chromaGap;
    for (int r = 0; r < ch; r++)
        for (int c = 0; c < cw; c++) {
            uv[stride * r + 2 * c] = u[size_t(r) * cw + c];
            uv[stride * r + 2 * c + 1] = v[size_t(r) * cw + c];
        }
    buffer_.planes[0] = storage_.data();
    buffer_.planes[1] = uv;
    buffer_.bytesPerRow[0] = buffer_.bytesPerRow[1] = stride;
    return buffer_;
}

ScreenSampleBuffer AppAudioSource::fromSamples(const int16_t *samples, int frames)
{
    const size_t n = size_t(std::max(frames, 0)) * channels_;
    bigEndian_.resize(n * 2);
    for (size_t i = 0; i < n; i++) {
        const uint16_t s = static_cast<uint16_t>(samples[i]);
        bigEndian_[2 * i] = static_cast<uint8_t>(s >> 8);
        bigEndian_[2 * i + 1] = static_cast<uint8_t>(s);
    }
    desc_ = AudioStreamDescription{};
    desc_.formatId = kAudioFormatLinearPCM;
    desc_.formatFlags = kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    desc_.sampleRate = rate_;
    desc_.channelsPerFrame = static_cast<uint32_t>(channels_);
    desc_.bytesPerFrame = 2u * static_cast<uint32_t>(channels_);
    desc_.bitsPerChannel = 16;
    ScreenSampleBuffer b;
    b.type = SampleType::AppAudio;
    b.audioFormat = &desc_;
    b.audioData = bigEndian_.data();
    b.audioFrames = frames;
    return b;
}

ScreenSampleBuffer AppAudioSource::tone(int frames)
{
    hostOrder_.resize(size_t(std::max(frames, 0)) * channels_);
    for (int f = 0; f < frames; f++, phase_++)
        for (int c = 0; c < channels_; c++)
            hostOrder_[size_t(f) * channels_ + c] = static_cast<int16_t>(
                std::lround(12000 * std::sin(2 * M_PI * (440.0 * (c + 1)) * double(phase_) / rate_)));
    return fromSamples(hostOrder_.data(), frames);
}

} // namespace wexo::platform
