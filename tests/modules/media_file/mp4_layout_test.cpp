// wexo:sanitize
// Layout corners that a recording of this test's size cannot reach (sample
// data past 4 GiB, on a sparse file), the scramble map, and a writer whose
// disk is full.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <set>

#include "modules/media_file/source/mp4_file.h"
#include "modules/media_file/source/mp4_layout.h"
#include "tests/modules/audio_processing/trace_lines.h"
#include "tests/modules/media_file/mp4_test_support.h"

namespace ruvedor {
namespace {

using wexo::test::TempDir;
namespace tm4 = wexo::test::mp4;

TEST(Mp4Layout, ScrambleMapIsAByteBijectionThatHidesFtyp)
{
    std::set<int> seen;
    for (int b = 0; b < 256; ++b) {
        seen.insert(mp4::ScrambleByte(uint8_t(b)));
        EXPECT_EQ(b, mp4::UnscrambleByte(mp4::ScrambleByte(uint8_t(b))));
    }
    EXPECT_EQ(256u, seen.size());
    uint8_t ftyp[4] = {'f', 't', 'y', 'p'};
    mp4::ScrambleBytes(ftyp, 4);
    EXPECT_NE(0, memcmp(ftyp, "ftyp", 4));
}

// Sample data ending past 4 GiB: the mdat header takes the free box's place
// in its 64-bit form and every track lists 64-bit offsets; ffprobe agrees.
TEST(Mp4Layout, DataPastFourGigabytesUsesLargeMdatAndCo64)
{
    TempDir dir;
    const std::string path = dir.file("big.mp4");
    FILE* f = fopen(path.c_str(), "w+b");
    ASSERT_NE(nullptr, f);
    mp4::BoxWriter out(f, false, nullptr);
    mp4::Track video;
    memcpy(video.codecFourCc, "avc1", 5);
    video.trackId = 1;
    video.width = 320;
    video.height = 240;
    video.timeScale = 30000;
    const std::string& key = tm4::clip().video[0].bytes;
    mp4::TakeH264ParameterSets(reinterpret_cast<const uint8_t*>(key.data()), key.size(), video);
    mp4::WriteFtyp(out, video);
    mp4::WriteFreeAndMdatHeader(out);
    // Three samples of 1.5 GiB back to back, ending past 4 GiB (a hole).
    const uint32_t sizes[3] = {0x60000000u, 0x60000000u, 0x60000000u};
    uint64_t at = mp4::kSampleDataStart;
    for (int i = 0; i < 3; ++i) {
        video.sizes.push_back(sizes[i]);
        video.offsets.push_back(at);
        video.deltas.push_back(1000);
        at += sizes[i];
    }
    video.keys = {1};
    video.sampleCount = 3;
    ASSERT_EQ(0, fseeko(f, off_t(at - 1), SEEK_SET));
    out.U8(0);
    mp4::FinishMdat(out, at);
    mp4::Movie movie;
    movie.durationMs = 100;
    movie.hasVideo = true;
    video.duration = 100;
    video.mediaDuration = 3000;
    mp4::WriteMoov(out, movie, video, mp4::Track(), true);
    ASSERT_FALSE(out.failed());
    fclose(f);

    EXPECT_EQ("large True 3 " + std::to_string(at),
              tm4::layout(path, false,
                          "d['mdat'], d['tracks'][0]['co64'], d['tracks'][0]['samples'], "
                          "d['samples_end']"));
    // ffprobe takes the tables (and reads no sample of the hole).
    EXPECT_EQ("nb_frames=3\n", wexo::test::runOracle("ffprobe -v error -select_streams v:0 "
                                                     "-show_entries stream=nb_frames -of "
                                                     "default=nw=1 " + wexo::test::shellQuote(path))
                                   .out);
    Mp4File r(false, false, false);
    ASSERT_EQ(0, r.Open(kGenericStreamVideo, path.c_str(), false));
    VideoCodec codec;
    uint32_t frames = 0, interval = 0;
    ASSERT_EQ(0, r.GetVideoStreamInfo(codec, frames, interval));
    EXPECT_EQ(3u, frames);
}

std::atomic<int> g_exceptions{0};
std::atomic<int> g_lastError{0};
void OnException(int kind, int error, const char*)
{
    if (kind == 1)
        g_lastError = error;
    ++g_exceptions;
}

// A disk that takes nothing: every write that falls short fails its call,
// and the exception callback hears of it once.
TEST(Mp4Writer, ShortWritesFailTheCallAndAreReportedOnce)
{
    TempDir dir;
    const std::string path = dir.file("full.mp4");
    ASSERT_EQ(0, symlink("/dev/full", path.c_str()));
    GenericVideoFile::RegisterExceptionEventCallback(&OnException);
    g_exceptions = 0;
    {
        wexo::test::apm::TraceLines trace;
        Mp4File w(true, false, false);
        ASSERT_EQ(0, w.CreateVideoStream(tm4::H264()));
        ASSERT_EQ(0, w.Create(path.c_str(), 0));
        const auto& clip = tm4::clip();
        for (int i = 0; i < 5; ++i) {
            const auto& v = clip.video[size_t(i)];
            EXPECT_EQ(-1, w.WriteVideo(reinterpret_cast<const uint8_t*>(v.bytes.data()),
                                       int32_t(v.bytes.size()), v.key, 1 + 33 * i));
        }
        w.Close();
        EXPECT_EQ(1u, trace.count(trace.drain(), "[error_check] "));
    }
    GenericVideoFile::RegisterExceptionEventCallback(nullptr);
    EXPECT_EQ(1, g_exceptions.load());
    EXPECT_EQ(ENOSPC, g_lastError.load());
}

// Refusals of the stream declarations and of Create.
TEST(Mp4Writer, RefusesBadDeclarations)
{
    TempDir dir;
    wexo::test::apm::TraceLines trace;
    Mp4File w(false, false, false);
    VideoCodec vp8 = tm4::H264();
    vp8.codecType = kVideoCodecVP8;
    EXPECT_EQ(-1, w.CreateVideoStream(vp8));
    CodecInst opus = tm4::Aac32k();
    memcpy(opus.plname, "opus", 5);
    opus.pltype = 120;
    EXPECT_EQ(-1, w.CreateAudioStream(opus));
    VideoCodec noRate = tm4::H264();
    noRate.maxFramerate = 0;
    EXPECT_EQ(-1, w.CreateVideoStream(noRate));
    EXPECT_EQ(-1, w.Create(dir.file("x.mp4").c_str(), 0));
    const auto lines = trace.drain();
    EXPECT_EQ(1u, trace.count(lines, "unsupported video codec 4!"));
    EXPECT_EQ(1u, trace.count(lines, "unsupported audio codec 120!"));
    // Reading refuses declarations too.
    const std::string file = tm4::writeRecording(dir, "r.mp4", false, 0, 5);
    Mp4File r(false, false, false);
    ASSERT_EQ(0, r.Open(kGenericStreamVideo, file.c_str(), false));
    EXPECT_EQ(-1, r.CreateVideoStream(tm4::H264()));
    EXPECT_EQ(-1, r.Open(kGenericStreamVideo, file.c_str(), false));
}

}  // namespace
}  // namespace ruvedor
