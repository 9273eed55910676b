#include "platform/camera/synthetic_camera.h"

#include "platform/clock/mono_clock.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace wexo::platform {

namespace {

constexpr int kBlocks = 32;
// Longest single wait: a test clock that moves is noticed within this.
constexpr int64_t kMaxWaitMs = 5;

int64_t dueMs(int64_t startMs, int fps, uint32_t n)
{
    return startMs + static_cast<int64_t>(n) * 1000 / fps;
}

} // namespace

SyntheticCamera::~SyntheticCamera()
{
    stop();
    if (thread_.joinable())   // stopped from its own thread earlier
        thread_.detach();
}

bool SyntheticCamera::start(int width, int height, int fps, Sink sink)
{
    if (width < 2 || width > 4096 || height < 2 || height > 4096 || fps < 1 || fps > 60 || !sink)
        return false;
    if (thread_.get_id() == std::this_thread::get_id())
        return false;
    stop();
    if (thread_.joinable())
        thread_.join();
    {
        std::lock_guard<std::mutex> l(mu_);
        stopping_ = false;
    }
    thread_ = std::thread(&SyntheticCamera::run, this, width, height, fps, std::move(sink), monoNowMs());
    return true;
}

void SyntheticCamera::stop()
{
    {
        std::lock_guard<std::mutex> l(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

bool SyntheticCamera::running() const
{
    std::lock_guard<std::mutex> l(mu_);
    return thread_.joinable() && !stopping_;
}

void SyntheticCamera::run(int width, int height, int fps, Sink sink, int64_t startMs)
{
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    std::vector<uint8_t> picture(static_cast<size_t>(width) * height + 2 * static_cast<size_t>(cw) * ch);
    uint32_t n = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> l(mu_);
            for (;;) {
                if (stopping_)
                    return;
                const int64_t now = monoNowMs();
                if (now >= dueMs(startMs, fps, n))
                    break;
                const int64_t wait = std::min(dueMs(startMs, fps, n) - now, kMaxWaitMs);
                cv_.wait_for(l, std::chrono::milliseconds(wait));
            }
            // Behind by more than a picture: skip to the newest due one.
            const int64_t now = monoNowMs();
            while (dueMs(startMs, fps, n + 1) <= now)
                ++n;
        }
        paint(picture.data(), width, height, fps, n);
        // Stamped with its due instant, as a camera stamps its exposure: a
        // thread late to hand it on does not move its capture time.
        sink(picture.data(), width, height, n, dueMs(startMs, fps, n));
        ++n;
    }
}

void SyntheticCamera::paint(uint8_t *picture, int width, int height, int fps, uint32_t number)
{
    const size_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    uint8_t *y = picture;
    // Grey ramp from top to bottom, then the bar (crosses in two seconds).
    for (int r = 0; r < height; ++r)
        memset(y + static_cast<size_t>(r) * width, 32 + r * 160 / height, width);
    const int barWidth = std::max(2, width / 16);
    const int barX = static_cast<int>(static_cast<uint64_t>(number) * width / (2u * fps) % width);
    for (int r = 0; r < height; ++r)
        for (int c = barX; c < barX + barWidth && c < width; ++c)
            y[static_cast<size_t>(r) * width + c] = 235;
    // The number, one block per bit.
    const int bw = std::max(1, width / kBlocks), bh = std::max(1, height / 16);
    for (int b = 0; b < kBlocks && b * bw < width; ++b) {
        const uint8_t v = (number >> (kBlocks - 1 - b)) & 1 ? 235 : 16;
        for (int r = 0; r < bh; ++r)
            memset(y + static_cast<size_t>(r) * width + b * bw, v, std::min(bw, width - b * bw));
    }
    // Neutral chroma with a blue cast on the bar.
    uint8_t *u = picture + static_cast<size_t>(width) * height, *v = u + cw * ch;
    memset(u, 128, cw * ch);
    memset(v, 128, cw * ch);
    for (size_t r = 0; r < ch; ++r)
        for (int c = barX / 2; c < (barX + barWidth + 1) / 2 && c < static_cast<int>(cw); ++c)
            u[r * cw + c] = 170;
}

uint32_t SyntheticCamera::readNumber(const uint8_t *picture, int width, int height)
{
    const int bw = std::max(1, width / kBlocks), bh = std::max(1, height / 16);
    uint32_t n = 0;
    for (int b = 0; b < kBlocks; ++b) {
        const int x = b * bw + bw / 2;
        n = n << 1 | (x < width && picture[static_cast<size_t>(bh / 2) * width + x] > 128 ? 1 : 0);
    }
    return n;
}

} // namespace wexo::platform
