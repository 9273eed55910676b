// The synthetic call of wexo-record and its benchmark: two sine tones at
// 16 kHz (the parties) and a moving 320x240 picture (the camera).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "modules/interface/module_common_types.h"
#include "modules/video_coding/main/interface/video_coding.h"

namespace wexo::tools {

// 10 ms of a tone at 16 kHz from sample position `at` on.
inline void SyntheticTone(ruvedor::AudioFrame& frame, double hz, int64_t at)
{
    frame.sample_rate_hz_ = 16000;
    frame.num_channels_ = 1;
    frame.samples_per_channel_ = 160;
    for (int i = 0; i < 160; ++i)
        frame.data_[i] = int16_t(8000 * std::sin(2 * M_PI * hz * double(at + i) / 16000.0));
}

// A 320x240 picture that moves with n, stamped at ms.
inline void SyntheticPicture(ruvedor::VideoFrame& f, int n, int64_t ms)
{
    const uint32_t w = 320, h = 240, size = w * h * 3 / 2;
    f.VerifyAndAllocate(size);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            f.buffer[y * w + x] = uint8_t((x + 3 * n) ^ (y + n));
    std::memset(f.buffer + w * h, 96 + (n % 64), w * h / 4);
    std::memset(f.buffer + w * h * 5 / 4, 160 - (n % 64), w * h / 4);
    f.length = size;
    f.width = w;
    f.height = h;
    f.renderTimeMs = ms;
    f.timeStamp = uint32_t(ms * 90);
}

// The recordings' video: H.264, 320x240 at 25 frames per second, 500 kbit/s.
inline ruvedor::VideoCodec SyntheticCallVideoCodec()
{
    ruvedor::VideoCodec vc;
    std::memset(&vc, 0, sizeof vc);
    ruvedor::VideoCodingModule::Codec(ruvedor::kVideoCodecH264, &vc);
    vc.width = 320;
    vc.height = 240;
    vc.maxFramerate = 25;
    vc.startBitrateKbps = vc.maxBitrateKbps = 500;
    return vc;
}

} // namespace wexo::tools
