// The SDK demo client's media: the pushed speech with its bursts, the WAV
// files, and the luma code that carries a frame's number and send time.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace sdk_client {

constexpr int kRate = 16000;
constexpr int kBlock = 160; // 10 ms
constexpr int kWidth = 640, kHeight = 360;
constexpr int kCodeRows = 16, kCodeBlockWidth = 10, kCodeBits = 64;

// A 20 ms 2 kHz Hann-windowed sine at half full scale.
inline std::vector<double> burst()
{
    const int n = kRate / 50;
    std::vector<double> b(n);
    for (int i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / (n - 1));
        b[i] = 0.5 * w * std::sin(2 * M_PI * 2000.0 * i / kRate);
    }
    return b;
}

// `total` samples: the speech (looped, peak at 0.4) with a burst from each whole second on.
inline std::vector<int16_t> mixSpeech(const std::vector<int16_t> &speech, size_t total)
{
    int peak = 1;
    for (int16_t s : speech)
        peak = std::max(peak, std::abs(int(s)));
    const double gain = 0.4 * 32767.0 / peak;
    std::vector<double> mix(total, 0.0);
    if (!speech.empty())
        for (size_t i = 0; i < total; ++i)
            mix[i] = speech[i % speech.size()] * gain / 32767.0;
    const auto b = burst();
    for (size_t k = 1; size_t(k) * kRate < total; ++k)
        for (size_t i = 0; i < b.size() && k * kRate + i < total; ++i)
            mix[k * kRate + i] += b[i];
    std::vector<int16_t> out(total);
    for (size_t i = 0; i < total; ++i)
        out[i] = int16_t(std::lround(std::max(-1.0, std::min(1.0, mix[i])) * 32767.0));
    return out;
}

// 16-bit mono PCM WAV: header written at open, sizes at close.
class WavWriter {
public:
    bool open(const std::string &path)
    {
        f_ = std::fopen(path.c_str(), "wb");
        if (!f_)
            return false;
        header(0);
        return true;
    }
    void write(const int16_t *s, size_t n)
    {
        if (f_ && n) {
            std::fwrite(s, 2, n, f_);
            samples_ += n;
        }
    }
    void close()
    {
        if (!f_)
            return;
        std::fseek(f_, 0, SEEK_SET);
        header(samples_);
        std::fclose(f_);
        f_ = nullptr;
    }
    ~WavWriter() { close(); }

private:
    void header(size_t samples)
    {
        auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f_); };
        auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f_); };
        const uint32_t data = uint32_t(samples * 2);
        std::fwrite("RIFF", 1, 4, f_);
        u32(36 + data);
        std::fwrite("WAVEfmt ", 1, 8, f_);
        u32(16);
        u16(1);
        u16(1);
        u32(kRate);
        u32(kRate * 2);
        u16(2);
        u16(16);
        std::fwrite("data", 1, 4, f_);
        u32(data);
    }
    std::FILE *f_ = nullptr;
    size_t samples_ = 0;
};

// A 16-bit mono PCM WAV at 16 kHz; false with the reason for anything else.
inline bool readWav(const std::string &path, std::vector<int16_t> &out, std::string &why)
{
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        why = "cannot open " + path;
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && bytes.size() < (64u << 20))
        bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    auto u32 = [&](size_t at) { uint32_t v; std::memcpy(&v, &bytes[at], 4); return v; };
    auto u16 = [&](size_t at) { uint16_t v; std::memcpy(&v, &bytes[at], 2); return v; };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) || std::memcmp(&bytes[8], "WAVE", 4)) {
        why = path + " is not a WAV file";
        return false;
    }
    bool fmt = false;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = u32(at + 4);
        const size_t body = at + 8;
        if (size > bytes.size() - body) {
            if (std::memcmp(&bytes[at], "data", 4) != 0)
                break;
        }
        const size_t len = std::min<size_t>(size, bytes.size() - body);
        if (!std::memcmp(&bytes[at], "fmt ", 4) && len >= 16) {
            if (u16(body) != 1 || u16(body + 2) != 1 || u32(body + 4) != kRate || u16(body + 14) != 16) {
                why = path + ": 16-bit mono PCM at 16000 Hz expected";
                return false;
            }
            fmt = true;
        } else if (!std::memcmp(&bytes[at], "data", 4) && fmt) {
            out.resize(len / 2);
            std::memcpy(out.data(), &bytes[body], out.size() * 2);
            return true;
        }
        at = body + len + (len & 1);
    }
    why = path + ": no PCM data";
    return false;
}

// The luma code: rows 0-15 hold 64 blocks of 10x16, the frame number's 32 bits then the
// send time's low 32, MSB first, 235 for 1 and 16 for 0. The rest a moving gradient.
inline void drawFrame(uint8_t *i420, uint32_t frame, uint32_t sentUs)
{
    uint8_t *y = i420, *u = i420 + kWidth * kHeight, *v = u + kWidth * kHeight / 4;
    for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c < kWidth; ++c)
            y[r * kWidth + c] = uint8_t(40 + (c + r + 4 * frame) % 160);
    const uint64_t bits = (uint64_t(frame) << 32) | sentUs;
    for (int b = 0; b < kCodeBits; ++b) {
        const uint8_t level = (bits >> (63 - b)) & 1 ? 235 : 16;
        for (int r = 0; r < kCodeRows; ++r)
            std::memset(y + r * kWidth + b * kCodeBlockWidth, level, kCodeBlockWidth);
    }
    std::memset(u, 128, kWidth * kHeight / 4);
    std::memset(v, 128, kWidth * kHeight / 4);
}

// The code read back from a picture of any size (the block grid scaled to it): each block's
// mean > 125.5 is a 1. False when the picture is too small to hold the blocks, or a block's
// mean is far from both levels (a damaged picture), so no wrong number is read.
inline bool readCode(const uint8_t *y, int width, int height, int stride, uint32_t &frame, uint32_t &sentUs)
{
    const double sx = double(width) / kWidth, sy = double(height) / kHeight;
    const int rows = int(kCodeRows * sy);
    if (width < kCodeBits || rows < 1 || !y)
        return false;
    uint64_t bits = 0;
    for (int b = 0; b < kCodeBits; ++b) {
        const int x0 = int(std::lround(b * kCodeBlockWidth * sx)), x1 = int(std::lround((b + 1) * kCodeBlockWidth * sx));
        if (x1 <= x0)
            return false;
        uint64_t sum = 0;
        for (int r = 0; r < rows; ++r)
            for (int c = x0; c < x1; ++c)
                sum += y[r * stride + c];
        const double mean = double(sum) / (double(rows) * (x1 - x0));
        if (mean > 60 && mean < 190)
            return false;
        bits = (bits << 1) | (mean > 125.5 ? 1 : 0);
    }
    frame = uint32_t(bits >> 32);
    sentUs = uint32_t(bits);
    return true;
}

} // namespace sdk_client
