// Shared by the video engine tools: decoded pictures of a channel written to
// a Y4M file, the engine's trace on stderr, and whole-number arguments.
#pragma once

#include <cstdio>
#include <cstdlib>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "modules/interface/common_types.h"
#include "system_wrappers/interface/trace.h"
#include "tools/y4m_reader.h"
#include "video_engine/vie_frame_provider_base.h"

namespace wexo::tools {

inline void WriteY4mHeader(FILE* f, int w, int h, int fps)
{
    std::fprintf(f, "YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C420jpeg\n", w, h, fps);
}

// Pictures of the first picture's size go to the file; others are skipped
// with a note, as a Y4M file holds one size.
class Y4mSink : public ruvedor::ViEFrameCallback {
public:
    // `stop` (a signal handler's flag) ends a Wait early; `fps` is the header's.
    Y4mSink(FILE* out, int fps, const std::atomic<bool>& stop) : out_(out), fps_(fps), stop_(stop) {}
    // Called under the sink's lock for each picture written.
    void OnWritten(std::function<void(const ruvedor::VideoFrame&)> written) { written_ = std::move(written); }

    int DeliverFrame(int, ruvedor::VideoFrame& frame, int, const uint32_t*) override
    {
        std::lock_guard<std::mutex> lock(m_);
        if (frames_ == 0) {
            width_ = frame.width;
            height_ = frame.height;
            WriteY4mHeader(out_, int(width_), int(height_), fps_);
        }
        const size_t size = I420Size(int(width_), int(height_));
        if (frame.width != width_ || frame.height != height_ || frame.length < size) {
            std::fprintf(stderr, "skipped a %ux%u picture\n", frame.width, frame.height);
            return 0;
        }
        std::fputs("FRAME\n", out_);
        std::fwrite(frame.buffer, 1, size, out_);
        if (written_)
            written_(frame);
        ++frames_;
        last_ = std::chrono::steady_clock::now();
        cv_.notify_all();
        return 0;
    }
    void DelayChanged(int, int) override {}
    int GetPreferedFrameSettings(int&, int&, int&, float&) override { return -1; }
    void InformRotateAngle(int, int, int, bool, uint32_t) override {}
    void ProviderDestroyed(int) override {}

    int Count()
    {
        std::lock_guard<std::mutex> lock(m_);
        return frames_;
    }
    // Until `wanted` pictures (none: no count), `idle` without one, or stop.
    int Wait(int wanted, std::chrono::milliseconds idle)
    {
        std::unique_lock<std::mutex> lock(m_);
        last_ = std::chrono::steady_clock::now();
        while (!stop_ && (wanted <= 0 || frames_ < wanted)) {
            cv_.wait_for(lock, std::chrono::milliseconds(50));
            if (std::chrono::steady_clock::now() - last_ > idle)
                break;
        }
        return frames_;
    }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }

private:
    FILE* out_;
    const int fps_;
    const std::atomic<bool>& stop_;
    std::function<void(const ruvedor::VideoFrame&)> written_;
    std::mutex m_;
    std::condition_variable cv_;
    int frames_ = 0;
    uint32_t width_ = 0, height_ = 0;
    std::chrono::steady_clock::time_point last_;
};

// --trace: the engine's trace lines on stderr.
class StderrTrace : public ruvedor::TraceCallback {
public:
    void Print(ruvedor::TraceLevel, const char* text, int) override { std::fprintf(stderr, "trace: %s\n", text); }
};

inline bool ParseInt(const char* text, long low, long high, long& out)
{
    char* end = nullptr;
    out = std::strtol(text, &end, 10);
    return end && *end == '\0' && end != text && out >= low && out <= high;
}

} // namespace wexo::tools
