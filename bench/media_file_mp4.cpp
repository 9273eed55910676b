// MP4 recording costs beside the tools that do the same work: writing the
// frames of a 300-frame H.264 clip with side files flushed after every frame
// (what makes a recording recoverable) against `ffmpeg -c copy` muxing the
// same stream, and the MD5 tail of a 64 MiB file against `openssl dgst -md5`.
#include "modules/media_file/source/mp4_annexb.h"
#include "modules/media_file/source/mp4_file.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using namespace ruvedor;

namespace {

constexpr int kFrames = 300;

std::string tempName(const char* stem)
{
    std::string name = std::string("/tmp/wexo_bench_") + stem + "XXXXXX";
    // mkstemp creates the file and writes the chosen name over the X characters in name itself.
    // Callers need only the name, so the descriptor is closed at once.
    const int fd = mkstemp(name.data());
    if (fd >= 0)
        close(fd);
    return name;
}

// Reads in binary mode until fread returns 0. A file that cannot be opened gives an empty string,
// the same as an empty file.
std::string slurp(const std::string& path)
{
    std::string out;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
            out.append(buf, n);
        fclose(f);
    }
    return out;
}

struct Clip {
    std::string h264Path;
    std::vector<std::pair<std::string, bool>> frames;   // length-prefixed, key flag
};

// Encodes the clip once, on the first call, and keeps it for the benchmarks that share it. If the
// ffmpeg command fails, the result has a path but no frames.
const Clip& clip()
{
    static const Clip c = [] {
        Clip c;
        c.h264Path = tempName("h264") + ".h264";
        const std::string cmd =
            "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=640x480:rate=30 "
            "-frames:v " + std::to_string(kFrames) +
            " -pix_fmt yuv420p -c:v libx264 -g 30 -bf 0 -x264-params aud=1 -f h264 " + c.h264Path;
        if (system(cmd.c_str()) != 0)
            return c;
        const std::string s = slurp(c.h264Path);
        // The split units are temporary, so their bytes are moved into the clip and not copied.
        for (auto& u : mp4::SplitAnnexB(reinterpret_cast<const uint8_t*>(s.data()), s.size()))
            c.frames.emplace_back(std::move(u.bytes), u.key);
        return c;
    }();
    return c;
}

void BM_Mp4WriteFramesWithSideFiles(benchmark::State& state)
{
    const Clip& c = clip();
    const std::string out = tempName("mp4") + ".mp4";
    VideoCodec codec;
    memset(&codec, 0, sizeof(codec));
    codec.codecType = kVideoCodecH264;
    codec.width = 640;
    codec.height = 480;
    codec.maxFramerate = 30;
    for (auto _ : state) {
        // One benchmark argument drives both flags: 0 turns the two off and 1 turns the two on, so
        // they are never measured separately.
        Mp4File w(true, state.range(0) != 0, state.range(0) != 0);
        w.CreateVideoStream(codec);
        w.Create(out.c_str(), 0);
        int64_t t = 1;
        for (const auto& [bytes, key] : c.frames) {
            w.WriteVideo(reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()), key, t);
            // Whole milliseconds close to 30 frames per second: the frames fall at 1, 34, 67 and
            // so on, up to 9868 for the 300th.
            t += 33;
        }
        w.Close();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(c.frames.size()));
    std::remove(out.c_str());
}
BENCHMARK(BM_Mp4WriteFramesWithSideFiles)->Arg(0)->Arg(1)->ArgName("scrambled_digest")
    ->Unit(benchmark::kMillisecond);

// Each pass starts a shell and an ffmpeg process, so the time includes process start and parsing
// the raw stream as well as muxing. The -y option lets every pass overwrite the output.
void BM_FfmpegCopySameStream(benchmark::State& state)
{
    const Clip& c = clip();
    const std::string out = tempName("ff") + ".mp4";
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -framerate 30 -i " + c.h264Path +
                            " -c copy " + out;
    for (auto _ : state)
        if (system(cmd.c_str()) != 0)
            state.SkipWithError("ffmpeg failed");
    state.SetItemsProcessed(state.iterations() * int64_t(c.frames.size()));
    std::remove(out.c_str());
}
BENCHMARK(BM_FfmpegCopySameStream)->Unit(benchmark::kMillisecond);

const std::string& bigFile()
{
    static const std::string path = [] {
        const std::string p = tempName("md5");
        FILE* f = fopen(p.c_str(), "wb");
        // A block of 1 MiB written 64 times gives 67,108,864 bytes, the figure both MD5 benchmarks
        // report per pass. Changing either number means changing those calls too.
        std::vector<uint8_t> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = uint8_t(i * 2654435761u >> 13);
        for (int i = 0; i < 64 && f; ++i)
            fwrite(block.data(), 1, block.size(), f);
        if (f)
            fclose(f);
        return p;
    }();
    return path;
}

void BM_Md5FileOf64MiB(benchmark::State& state)
{
    for (auto _ : state) {
        FILE* f = fopen(bigFile().c_str(), "rb");
        uint8_t* digest = md5File(f);
        benchmark::DoNotOptimize(digest);
        // The digest comes back as an array that the caller owns, so it is released on every pass.
        delete[] digest;
        fclose(f);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t(64) << 20));
}
BENCHMARK(BM_Md5FileOf64MiB)->Unit(benchmark::kMillisecond);

void BM_OpensslDgstMd5Of64MiB(benchmark::State& state)
{
    // Building the command calls bigFile() before the loop, so creating the file is not timed
    // here. Each pass still includes starting the shell and openssl.
    const std::string cmd = "openssl dgst -md5 " + bigFile() + " > /dev/null";
    for (auto _ : state)
        if (system(cmd.c_str()) != 0)
            state.SkipWithError("openssl failed");
    state.SetBytesProcessed(state.iterations() * (int64_t(64) << 20));
}
BENCHMARK(BM_OpensslDgstMd5Of64MiB)->Unit(benchmark::kMillisecond);

} // namespace
