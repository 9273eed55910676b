#include "video_engine/vie_picture_enhance.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ruvedor {

double ViEGammaCorrection::GammaFor(double s)
{
    if (s >= 90 && s <= 160)
        return 0;
    if (s <= 30)
        return 5.0;
    if (s < 90)
        return s * s * 0.0011111111111111111 - 0.2 * s + 10;
    if (s < 200)
        return 1 + 0.55 * (s - 160) / -40;
    return 0.45;
}

void ViEGammaCorrection::Apply(uint8_t* frame, uint32_t width, uint32_t height)
{
    const uint64_t n = uint64_t{width} * height;
    if (!frame || n == 0)
        return;
    uint64_t sum = 1;
    for (uint64_t i = 0; i < n; ++i)
        sum += frame[i];
    const double mean = double(sum) / double(n);
    if (!initialized_) {
        smoothed_mean_ = mean;
        std::memset(table_, 0, sizeof(table_));
        initialized_ = true;
    }
    smoothed_mean_ = mean * 0.7 + smoothed_mean_ * 0.3;
    const double s = smoothed_mean_;
    if (s >= 90 && s <= 160)
        return;
    const double gamma = s <= 30 ? dark_gamma_ : GammaFor(s);

    const bool rebuild = std::fabs(mean - table_mean_) >= 5 || frames_since_table_++ > 29;
    if (rebuild) {
        const double e = 1 / gamma;
        for (int v = 0; v < 256; ++v)
            table_[v] = static_cast<uint8_t>(std::clamp(std::pow(255.0, 1 - e) * std::pow(double(v), e), 0.0, 255.0));
        frames_since_table_ = 0;
        table_mean_ = mean;
    } else {
        smoothed_mean_ = mean;
    }
    uint64_t new_sum = 0;
    for (uint64_t i = 0; i < n; ++i) {
        frame[i] = table_[frame[i]];
        new_sum += frame[i];
    }

    // More brightness, more saturation.
    const double r = (double(new_sum) / double(n)) / mean;
    double c;
    if (r >= 2)
        c = std::min((r - 2) * 50 + 50, 100.0) + 100;
    else if (r >= 1)
        c = r * 50 - 50 + 100;
    else
        return;
    const double b = c * -128 / 100 + 128.5;
    uint8_t chroma[256];
    for (int v = 0; v < 256; ++v)
        chroma[v] = static_cast<uint8_t>(std::clamp(int(b + c * v / 100), 0, 255));
    for (uint64_t i = n; i < n * 3 / 2; ++i)
        frame[i] = chroma[frame[i]];
}

void EnhanceContrast(uint8_t* frame, uint32_t width, uint32_t height)
{
    const uint64_t n = uint64_t{width} * height;
    if (!frame || n == 0)
        return;
    uint64_t histogram[256] = {};
    uint64_t sum = 0;
    for (uint64_t i = 0; i < n; ++i) {
        ++histogram[frame[i]];
        sum += frame[i];
    }
    const float m = float(sum) / float(n);
    const int mi = int(m);

    int lo = 0;
    if (mi >= 1) {
        const int limit = std::min(mi, 50);
        uint64_t count = 0;
        lo = limit;
        for (int v = 0; v < limit; ++v) {
            count += histogram[v];
            if (double(count) > double(n) * 0.001) {
                lo = v;
                break;
            }
        }
    }
    int hi = 0;
    if (mi < 255) {
        const int bins = std::min(254 - mi, 54) + 1;
        uint64_t count = 0;
        hi = bins;
        for (int k = 0; k < bins; ++k) {
            count += histogram[255 - k];
            if (double(count) > double(n) * 0.01) {
                hi = k;
                break;
            }
        }
    }

    uint8_t table[256];
    int v = 0;
    if (lo > 4)
        for (; v < lo - 4; ++v)
            table[v] = 0;
    v = std::max(lo - 4, 0);
    for (; v <= 254 && v < m; ++v)
        table[v] = static_cast<uint8_t>(std::max(0, int((v - m) * 255 / (255 - lo) + m + 0.5f)));
    if (v <= 255) {
        table[v] = static_cast<uint8_t>(v);
        ++v;
    }
    for (; v <= 255 && v < 261 - hi; ++v)
        table[v] = static_cast<uint8_t>(std::min(255, int((v - m) * 255 / (255 - hi) + m + 0.5f)));
    for (; v <= 255; ++v)
        table[v] = 255;
    for (uint64_t i = 0; i < n; ++i)
        frame[i] = table[frame[i]];
}

} // namespace ruvedor
