// wexo:sanitize
// Recover after a writer child was SIGKILLed mid-recording, and Merge of
// recordings, checked by ffprobe, ffmpeg's decoder and openssl.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "modules/media_file/source/mp4_file.h"
#include "tests/modules/audio_processing/trace_lines.h"
#include "tests/modules/media_file/mp4_test_support.h"

namespace ruvedor {
namespace {

using wexo::test::TempDir;
using wexo::test::readFile;
namespace tm4 = wexo::test::mp4;

// A child records `frames` frames and is killed by SIGKILL before it closes.
void recordAndDie(const std::string& path, size_t frames, bool audio, bool scrambled)
{
    const tm4::Clip& clip = tm4::clip();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Mp4File w(true, scrambled, scrambled);
        bool ok = w.CreateVideoStream(tm4::H264()) == 0 &&
                  (!audio || w.CreateAudioStream(tm4::Aac32k()) == 0) &&
                  w.Create(path.c_str(), 0) == 0 && tm4::record(w, clip, 0, frames, audio);
        if (!ok)
            _exit(3);
        raise(SIGKILL);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_TRUE(tm4::exists(path + ".vie"));
    ASSERT_EQ(audio, tm4::exists(path + ".voe"));
}

struct RecoverCase {
    const char* name;
    bool audio, scrambled;
    size_t tornBytes;   // cut from the end of the file before recovering
};

class Mp4Recover : public ::testing::TestWithParam<RecoverCase> {};

// Every frame whose record and bytes reached the disk reads in ffmpeg after
// Recover; the side files are gone.
TEST_P(Mp4Recover, RebuildsAKilledRecording)
{
    const RecoverCase c = GetParam();
    const tm4::Clip& clip = tm4::clip();
    TempDir dir;
    const std::string path = dir.file("crash.mp4");
    recordAndDie(path, 60, c.audio, c.scrambled);
    if (c.tornBytes > 0) {
        ASSERT_EQ(0, truncate(path.c_str(), off_t(readFile(path).size() - c.tornBytes)));
    }

    Mp4File f(false, false, false);
    ASSERT_EQ(0, f.Recover(path.c_str()));
    EXPECT_FALSE(tm4::exists(path + ".vie"));
    EXPECT_FALSE(tm4::exists(path + ".voe"));

    std::string plain = path;
    if (c.scrambled) {
        tm4::expectDigestTail(path);
        plain = dir.file("plain.mp4");
        int failed = 0;
        ASSERT_EQ(0, Mp4File::Merge(std::vector<const char*>{path.c_str()}.data(), 1, true, true,
                                    plain.c_str(), failed));
    }
    const size_t frames = c.tornBytes > 0 ? 59 : 60;
    EXPECT_EQ(std::to_string(frames), tm4::field(tm4::probe(plain, "v:0"), "nb_read_packets"));
    EXPECT_EQ(tm4::slice(clip.frameMd5, 0, frames), tm4::decodedFrameMd5(plain));
    const int movieMs = std::stoi(tm4::layout(path, c.scrambled, "d['movie_duration']"));
    if (c.audio) {
        std::vector<std::string> audio;
        ASSERT_TRUE(tm4::readAudio(plain, audio));
        EXPECT_EQ(std::to_string(audio.size()), tm4::field(tm4::probe(plain, "a:0"), "nb_read_packets"));
        EXPECT_EQ(int(audio.size() * 1024 / 32), movieMs);
    } else {
        // Without time stamps the duration comes from the count and the rate.
        EXPECT_EQ(int(frames * 1000 / 30), movieMs);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Mp4Recover,
                         ::testing::Values(RecoverCase{"WithAudio", true, false, 0},
                                           RecoverCase{"VideoOnly", false, false, 0},
                                           RecoverCase{"ScrambledWithDigest", true, true, 0},
                                           RecoverCase{"TornLastSample", false, false, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a usable video side file nothing changes and the side files stay
// for another try.
TEST(Mp4RecoverRefusal, KeepsFilesWithoutAUsableVideoSideFile)
{
    TempDir dir;
    struct Case {
        const char* name;
        bool removeVie;
        size_t vieLength;
    };
    for (const Case& c : {Case{"missing", true, 0}, Case{"short", false, 31}}) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".mp4");
        recordAndDie(path, 20, true, false);
        if (c.removeVie)
            std::remove((path + ".vie").c_str());
        else
            ASSERT_EQ(0, truncate((path + ".vie").c_str(), off_t(c.vieLength)));
        const std::string before = readFile(path);
        Mp4File f(false, false, false);
        EXPECT_EQ(-1, f.Recover(path.c_str()));
        EXPECT_EQ(before, readFile(path));
        EXPECT_EQ(!c.removeVie, tm4::exists(path + ".vie"));
        EXPECT_TRUE(tm4::exists(path + ".voe"));
    }
}

// Three pieces of a split recording make one file: every frame decodes to
// the input's picture and the video runs on without a gap.
TEST(Mp4Merge, JoinsThreePiecesOfASplitRecording)
{
    const tm4::Clip& clip = tm4::clip();
    TempDir dir;
    const std::string pieces[3] = {dir.file("p0.mp4"), dir.file("p1.mp4"), dir.file("p2.mp4")};
    {
        Mp4File w(true, false, false);
        ASSERT_EQ(0, w.CreateVideoStream(tm4::H264()));
        ASSERT_EQ(0, w.CreateAudioStream(tm4::Aac32k()));
        ASSERT_EQ(0, w.Create(pieces[0].c_str(), 0));
        for (int p = 0; p < 3; ++p) {
            if (p > 0) {
                ASSERT_EQ(0, w.SplitWrite(pieces[p].c_str()));
            }
            ASSERT_TRUE(tm4::record(w, clip, size_t(30 * p), size_t(30 * (p + 1)), true,
                                    1 + 1000 * p));
        }
    }
    int sum = 0;
    for (const auto& p : pieces)
        sum += std::stoi(tm4::layout(p, false, "d['movie_duration']"));

    const std::string merged = dir.file("merged.mp4");
    const char* names[3] = {pieces[0].c_str(), pieces[1].c_str(), pieces[2].c_str()};
    int failed = 7;
    ASSERT_EQ(0, Mp4File::Merge(names, 3, false, false, merged.c_str(), failed));
    EXPECT_EQ(-1, failed);
    EXPECT_FALSE(tm4::exists(merged + ".vie"));
    const std::string v = tm4::probe(merged, "v:0");
    EXPECT_EQ("90", tm4::field(v, "nb_read_packets"));
    EXPECT_EQ(clip.frameMd5, tm4::decodedFrameMd5(merged));
    std::vector<std::string> audio;
    ASSERT_TRUE(tm4::readAudio(merged, audio));
    size_t pieceAudio = 0;
    for (const auto& p : pieces) {
        std::vector<std::string> a;
        ASSERT_TRUE(tm4::readAudio(p, a));
        pieceAudio += a.size();
    }
    EXPECT_EQ(pieceAudio, audio.size());
    const int mergedMs = std::stoi(tm4::layout(merged, false, "d['movie_duration']"));
    EXPECT_NEAR(sum, mergedMs, 3 * 34);
}

// Refusals carry their code and the index of the source concerned; after a
// failure the destination holds the sources before it as a valid file.
TEST(Mp4Merge, RefusesAndReportsTheSource)
{
    TempDir dir;
    const std::string good = tm4::writeRecording(dir, "good.mp4", true, 0, 30);
    const std::string bytes = readFile(good);
    const std::string stub = dir.file("stub.mp4");
    wexo::test::writeFile(stub, bytes.substr(0, 10000));
    const std::string broken = dir.file("broken.mp4");
    ASSERT_GT(bytes.size(), 10000u);
    wexo::test::writeFile(broken, bytes.substr(0, bytes.size() - 200));   // moov torn
    const std::string tiny = dir.file("tiny.mp4");
    wexo::test::writeFile(tiny, std::string(16, 'x'));
    std::string unlike;
    {
        unlike = dir.file("unlike.mp4");
        Mp4File w(true, false, false);
        ASSERT_EQ(0, w.CreateVideoStream(tm4::H264(160, 120)));
        ASSERT_EQ(0, w.CreateAudioStream(tm4::Aac32k()));
        ASSERT_EQ(0, w.Create(unlike.c_str(), 0));
        ASSERT_TRUE(tm4::record(w, tm4::clip(), 0, 15, true));
    }
    // A key frame whose sample (filler data behind the picture) is one byte
    // over what Merge carries.
    const std::string big = dir.file("big.mp4");
    {
        Mp4File w(true, false, false);
        ASSERT_EQ(0, w.CreateVideoStream(tm4::H264()));
        ASSERT_EQ(0, w.CreateAudioStream(tm4::Aac32k()));
        ASSERT_EQ(0, w.Create(big.c_str(), 0));
        const tm4::Clip& clip = tm4::clip();
        ASSERT_LE(0, w.WriteAudio(reinterpret_cast<const uint8_t*>(clip.esDescriptor.data()),
                                  int32_t(clip.esDescriptor.size()), true, -1));
        const size_t filler = Mp4File::kMergeBufferSize + 1;
        std::string frame = clip.video[0].bytes;
        frame += std::string{char(filler >> 24), char(filler >> 16), char(filler >> 8), char(filler)};
        frame += std::string(1, char(12)) + std::string(filler - 1, char(0xFF));
        ASSERT_EQ(int32_t(frame.size()), w.WriteVideo(reinterpret_cast<const uint8_t*>(frame.data()),
                                                      int32_t(frame.size()), true, 1));
        ASSERT_LE(0, w.WriteAudio(reinterpret_cast<const uint8_t*>(clip.audio[0].data()),
                                  int32_t(clip.audio[0].size()), false, 1));
    }
    const std::string missing = dir.file("missing.mp4");

    struct Case {
        std::vector<std::string> sources;
        bool digest;
        int32_t result;
        int failed;
        const char* trace;
        int framesLeft;   // in the destination afterwards, -1: not checked
    };
    const Case cases[] = {
        {{}, false, -1, -1, "Merge need at least 1 source files", -1},
        {{missing}, false, -2, 0, "Merge unable to open src file", -1},
        {{tiny}, true, -3, 0, "Merge invalid source file", -1},
        {{missing, good}, false, -2, 0, "Unable to open video file (video)", -1},
        {{good, missing}, false, -2, 1, "Unable to open video file (video)", 30},
        {{good, stub}, false, -4, 1, "invalid video file(video)", 30},
        {{good, broken}, false, -4, 1, "invalid video file(video)", 30},
        {{good, unlike}, false, -6, 1, "source unlike the first", 30},
        {{good, big}, false, -4, 1, "Merge sample too large in", 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        std::vector<const char*> names;
        for (const auto& s : c.sources)
            names.push_back(s.c_str());
        const std::string out = dir.file("out.mp4");
        std::remove(out.c_str());
        wexo::test::apm::TraceLines trace;
        int failed = 7;
        EXPECT_EQ(c.result, Mp4File::Merge(names.data(), int(names.size()), false, c.digest,
                                           out.c_str(), failed));
        EXPECT_EQ(c.failed, failed);
        EXPECT_EQ(1u, trace.count(trace.drain(), c.trace));
        if (c.framesLeft >= 0) {
            EXPECT_EQ(std::to_string(c.framesLeft),
                      tm4::field(tm4::probe(out, "v:0"), "nb_read_packets"));
        }
    }
}

}  // namespace
}  // namespace ruvedor
