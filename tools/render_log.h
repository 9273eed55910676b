// A far video's rendered pictures, shared by the party tools (wexo-mme-peer,
// wexo-tvm-peer): a line per picture and the pictures as Y4M.
#pragma once

#include <chrono>
#include <cstdio>

#include "video_engine/include/vie_render.h"

namespace wexo::tools {

// --vrender: for each picture the far stream renders, "MONO_NS MEAN_LUMA
// RTP_TS" (CLOCK_MONOTONIC, the clock of --stamps; the picture's RTP
// timestamp, which tells which of the sender's pictures it is); --vpics: the
// pictures as Y4M (those of the first size only).
class RenderLog : public ruvedor::ExternalRenderer {
public:
    RenderLog(FILE *log, FILE *pics, int fps) : log_(log), pics_(pics), fps_(fps) {}
    int FrameSizeChange(unsigned int w, unsigned int h, unsigned int) override
    {
        w_ = w;
        h_ = h;
        return 0;
    }
    int DeliverRawFrame(unsigned char *buffer, int size, unsigned int timeStamp, int64_t) override
    {
        const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
        const size_t luma = static_cast<size_t>(w_) * h_;
        const size_t whole = luma + 2 * static_cast<size_t>((w_ + 1) / 2) * ((h_ + 1) / 2);
        if (!buffer || luma == 0 || static_cast<size_t>(size) < whole)
            return 0;
        if (log_) {
            unsigned long long sum = 0;
            for (size_t i = 0; i < luma; i++)
                sum += buffer[i];
            std::fprintf(log_, "%lld %.1f %u\n", ns, static_cast<double>(sum) / static_cast<double>(luma), timeStamp);
        }
        if (pics_) {
            if (picW_ == 0) {
                picW_ = w_;
                picH_ = h_;
                std::fprintf(pics_, "YUV4MPEG2 W%u H%u F%d:1 Ip A1:1 C420jpeg\n", picW_, picH_, fps_);
            }
            if (w_ == picW_ && h_ == picH_) {
                std::fputs("FRAME\n", pics_);
                std::fwrite(buffer, 1, whole, pics_);
            }
        }
        return 0;
    }

private:
    FILE *log_, *pics_;
    int fps_;
    unsigned w_ = 0, h_ = 0, picW_ = 0, picH_ = 0;
};

} // namespace wexo::tools
