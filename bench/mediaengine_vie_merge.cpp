// One merge pass of a square-grid conference picture at 1280x720 with 4 and
// 9 members of 640x360 whose pictures all changed (queued, taken, cut to a
// square, scaled and copied), beside ffmpeg's xstack on the same inputs and
// cells (each cropped and scaled to the tile, one filter thread). ffmpeg's
// figure is per output picture: two runs of 20 and 120 pictures, so that its
// start-up and file reading cancel out. Time is per picture in both.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "system_wrappers/interface/tick_util.h"
#include "video_engine/vie_frame_merge.h"

namespace {

using ruvedor::ViEFrameMerger;

constexpr int kW = 640, kH = 360;

std::vector<uint8_t> Picture(int seed)
{
    std::vector<uint8_t> p(kW * kH * 3 / 2);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            p[y * kW + x] = static_cast<uint8_t>(16 + (x + 2 * y + 7 * seed) % 220);
    for (size_t i = kW * kH; i < p.size(); ++i)
        p[i] = static_cast<uint8_t>(64 + (i + seed) % 128);
    return p;
}

struct Grid {
    explicit Grid(int members) : merger(0, 0, &clock, focus)
    {
        merger.Enable(2, 1280, 720);
        for (int id = 1; id <= members; ++id) {
            merger.AddFrameMergeMember(id, 1);
            pictures.push_back(Picture(id));
            pictures.push_back(Picture(id + 50));
        }
        frame.VerifyAndAllocate(kW * kH * 3 / 2);
        frame.length = kW * kH * 3 / 2;
        frame.width = kW;
        frame.height = kH;
    }
    void Pass(int n)
    {
        const int members = static_cast<int>(pictures.size() / 2);
        for (int id = 1; id <= members; ++id) {
            const auto& p = pictures[(id - 1) * 2 + (n & 1)];
            std::copy(p.begin(), p.end(), frame.buffer);
            frame.renderTimeMs = 0;
            merger.StoreLastFrame(id, frame, 0);
        }
        merger.Compose(out);
    }
    ruvedor::TickTimeBase clock;
    std::atomic<int> focus{-1};
    ViEFrameMerger merger;
    std::vector<std::vector<uint8_t>> pictures;
    ruvedor::VideoFrame frame, out;
};

void BM_MergeGrid720p(benchmark::State& state)
{
    Grid grid(static_cast<int>(state.range(0)));
    int n = 0;
    for (auto _ : state)
        grid.Pass(n++);
}
BENCHMARK(BM_MergeGrid720p)->Arg(4)->Arg(9)->Unit(benchmark::kMillisecond);

double RunFfmpeg(const std::string& command)
{
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0)
        return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_FfmpegXstack720p(benchmark::State& state)
{
    const int members = static_cast<int>(state.range(0));
    char folder[] = "/tmp/wexo_merge_bench_XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    // The cells our grid uses, from one pass.
    Grid grid(members);
    std::vector<ViEFrameMerger::Draw> cells;
    grid.merger.SetDrawObserver([&](const ViEFrameMerger::Draw& d) {
        if (d.id != -1)
            cells.push_back(d);
    });
    grid.Pass(0);
    std::string inputs, filter, layout;
    for (int id = 1; id <= members; ++id) {
        const std::string path = std::string(folder) + "/in" + std::to_string(id) + ".y4m";
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) {
            state.SkipWithError("cannot write the inputs");
            return;
        }
        std::fprintf(f, "YUV4MPEG2 W%d H%d F30:1 Ip A1:1 C420jpeg\n", kW, kH);
        for (int n = 0; n < 120; ++n) {
            std::fputs("FRAME\n", f);
            const auto& p = grid.pictures[(id - 1) * 2 + (n & 1)];
            std::fwrite(p.data(), 1, p.size(), f);
        }
        std::fclose(f);
        inputs += " -i " + path;
        const auto& c = cells[static_cast<size_t>(id - 1)];
        filter += "[" + std::to_string(id - 1) + ":v]crop=ih:ih,scale=" + std::to_string(c.width) + ":" +
                  std::to_string(c.height) + "[t" + std::to_string(id) + "];";
        layout += (id > 1 ? "|" : "") + std::to_string(c.x) + "_" + std::to_string(c.y);
    }
    // Black around the tiles, on the whole canvas, as the merged picture has.
    for (int id = 1; id <= members; ++id)
        filter += "[t" + std::to_string(id) + "]";
    filter += "xstack=inputs=" + std::to_string(members) + ":layout=" + layout + ":fill=black,pad=1280:720";
    const auto command = [&](int pictures) {
        return "ffmpeg -nostdin -v error -threads 1 -filter_threads 1 -filter_complex_threads 1" + inputs +
               " -filter_complex '" + filter + "' -frames:v " + std::to_string(pictures) + " -f null - 2>/dev/null";
    };
    for (auto _ : state) {
        const double short_run = RunFfmpeg(command(20)), long_run = RunFfmpeg(command(120));
        if (short_run < 0 || long_run < 0) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
        state.SetIterationTime((long_run - short_run) / 100.0 / 1000.0);
    }
    std::system(("rm -rf " + std::string(folder)).c_str());
}
BENCHMARK(BM_FfmpegXstack720p)->Arg(4)->Arg(9)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
