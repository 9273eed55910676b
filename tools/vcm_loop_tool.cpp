// wexo-vcm-loop: a Y4M clip through a sending and a receiving video coding
// module joined by RTP/RTCP modules over a seeded lossy channel, on a
// simulated clock; prints the NACK, key-request and decode figures and
// writes the decoded pictures (in decoding order) for ffplay.
//
//   wexo-vcm-loop --codec i420|h264|av1 [--loss PCT --rtx-loss PCT --burst N --reorder PCT --rtt MS]
//                 [--nack|--fec|--hybrid] [--seed N] [--start-seq N] in.y4m out.y4m
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "modules/video_coding/codecs/codec_factories.h"
#include "tools/vcm_loop.h"
#include "tools/y4m_reader.h"

namespace {

// Gives back 2, the exit status for a bad command line, so callers can end with "return Usage()".
// Failures to open, write or run exit with 1.
int Usage()
{
    fprintf(stderr,
            "usage: wexo-vcm-loop --codec i420|h264|av1 [--loss PCT --rtx-loss PCT --burst N --reorder PCT --rtt MS]\n"
            "                     [--nack|--fec|--hybrid] [--seed N] [--start-seq N] [--clean FRAMES]\n"
            "                     in.y4m out.y4m\n");
    return 2;
}

// Accepts text only when strtol consumes the whole string, so an empty argument, "5x" and a value
// outside low..high are all refused, and out then keeps its old value.
bool Number(const char* text, int low, int high, int& out)
{
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    if (!text[0] || *end || v < low || v > high)
        return false;
    out = static_cast<int>(v);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    ruvedor::VCMInstallCodecFactories();
    wexo::tools::VcmLoopConfig config;
    std::string in, out;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Steps the loop's own i, captured by reference, so the value is not read again as an
        // option or file name; with no argument left it returns false and leaves i alone. The
        // lower bound of 0 on --rtx-loss and --start-seq means their -1 defaults can be had only
        // by leaving the option out.
        auto value = [&](int low, int high, int& field) {
            return i + 1 < argc && Number(argv[++i], low, high, field);
        };
        // The config's seed is unsigned while value() fills an int, so the number passes through
        // this local and its limit is the largest int.
        int seed = 1;
        bool good = true;
        if (a == "--codec" && i + 1 < argc)
            config.codec = argv[++i];
        else if (a == "--loss")
            good = value(0, 100, config.lossPct);
        else if (a == "--rtx-loss")
            good = value(0, 100, config.rtxLossPct);
        else if (a == "--burst")
            good = value(1, 1000, config.burst);
        else if (a == "--reorder")
            good = value(0, 100, config.reorderPct);
        else if (a == "--rtt")
            good = value(0, 10000, config.rttMs);
        else if (a == "--start-seq")
            good = value(0, 65535, config.startSequence);
        else if (a == "--clean")
            good = value(0, 100000, config.cleanStartFrames);
        else if (a == "--seed") {
            good = value(0, 0x7FFFFFFF, seed);
            config.seed = static_cast<uint32_t>(seed);
        } else if (a == "--nack")
            config.nack = true;
        else if (a == "--fec")
            config.fec = true;
        else if (a == "--hybrid")
            config.nack = config.fec = true;
        else if (a.size() > 1 && a[0] == '-')
            return Usage();
        else if (in.empty())
            in = a;
        else if (out.empty())
            out = a;
        else
            return Usage();
        if (!good)
            return Usage();
    }
    if (in.empty() || out.empty())
        return Usage();

    wexo::tools::Y4mReader reader;
    std::string error;
    if (!reader.Open(in, error)) {
        fprintf(stderr, "wexo-vcm-loop: %s\n", error.c_str());
        return 1;
    }
    config.width = reader.width;
    config.height = reader.height;
    // Whole frames per second only: 30000/1001 becomes 29, and 1/2 is raised from 0 to 1. The loop
    // and the output header share the result, so the written clip plays at the simulated pace.
    config.fps = std::max(1, reader.fpsNum / reader.fpsDen);
    FILE* f = fopen(out.c_str(), "wb");
    if (!f) {
        fprintf(stderr, "wexo-vcm-loop: cannot write %s\n", out.c_str());
        return 1;
    }
    fprintf(f, "YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C420jpeg\n", config.width, config.height, config.fps);
    int frames = 0;
    const auto result = wexo::tools::RunVcmLoop(
        config,
        [&](int, std::vector<uint8_t>& picture) {
            if (!reader.Next(picture))
                return false;
            // Counts delivered pictures only; the report below takes 0 to frames - 1 as the range
            // of valid frame numbers.
            ++frames;
            return true;
        },
        [&](uint32_t, const uint8_t* picture, uint32_t length) {
            // A Y4M picture carries no length, so a player finds the next FRAME line by size
            // alone. Each picture must fill exactly size bytes: a longer one is cut here, a
            // shorter one filled up below.
            const size_t size = wexo::tools::I420Size(config.width, config.height);
            fputs("FRAME\n", f);
            fwrite(picture, 1, std::min<size_t>(length, size), f);
            for (size_t k = length; k < size; ++k)
                fputc(0, f);   // a damaged picture is padded to its size
        });
    fclose(f);
    // A failed run leaves the pictures written so far in the output file and prints no figures.
    if (!result.ok) {
        fprintf(stderr, "wexo-vcm-loop: %s\n", result.error.c_str());
        return 1;
    }
    // Lost numbers that some NACK list asked for: lost {5, 6} with nacked {6, 9} gives 1.
    size_t answered = 0;
    for (uint16_t s : result.lost)
        answered += result.nacked.count(s);
    printf("frames %d decoded %zu decode-errors %d\n", frames, result.decoded.size(), result.decodeErrors);
    std::vector<int> times(frames + 1, 0);
    int outOfOrder = 0;
    for (size_t k = 0; k < result.decoded.size(); ++k) {
        // A number beyond the array is left out of the tally, yet still counts in the decoded
        // total and the order check.
        if (result.decoded[k] < times.size())
            ++times[result.decoded[k]];
        // Repeats count as well as steps back: 0 1 1 3 2 gives 2, one for the second 1 and one for
        // the final 2.
        if (k > 0 && result.decoded[k] <= result.decoded[k - 1])
            ++outOfOrder;
    }
    printf("never decoded:");
    for (int k = 0; k < frames; ++k)
        if (times[k] == 0)
            printf(" %d", k);
    printf("\ndecoded twice or more:");
    for (int k = 0; k < frames; ++k)
        if (times[k] > 1)
            printf(" %d", k);
    printf("\nout of order %d\n", outOfOrder);
    printf("packets %llu lost %zu reordered %zu retransmitted %llu retransmissions-lost %llu\n",
           static_cast<unsigned long long>(result.mediaPackets), result.lost.size(), result.reordered.size(),
           static_cast<unsigned long long>(result.retransmissions),
           static_cast<unsigned long long>(result.retransmissionsLost));
    printf("nack-lists %llu nacked %zu lost-and-nacked %zu\n", static_cast<unsigned long long>(result.nackLists),
           result.nacked.size(), answered);
    printf("nacked but not lost:");
    int shown = 0;
    // shown moves only for numbers that pass the first test, so the cap is 40 printed, not 40
    // examined. The set is in numeric order, so after a sequence wrap 0 prints ahead of 65535.
    for (uint16_t s : result.nacked)
        if (!result.lost.count(s) && shown++ < 40)
            printf(" %u", s);
    printf("\nlost but not nacked:");
    shown = 0;
    for (uint16_t s : result.lost)
        if (!result.nacked.count(s) && shown++ < 40)
            printf(" %u", s);
    printf("\n");
    printf("key-requests %d key-frames-sent %d", result.keyRequests, result.keyFramesSent);
    for (int64_t d : result.keyRequestDelayMs)
        printf(" %lld", static_cast<long long>(d));
    printf("\n");
    return 0;
}
