// wexo:sanitize
// The MP4 container against tools we did not write: ffprobe and ffmpeg's
// decoder read our recordings (plain, scrambled with digest, split, paused,
// recovered after a SIGKILL, merged), openssl checks the digest tail, and our
// reader reads ffmpeg-made files packet for packet.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <sstream>

#include "modules/media_file/source/mp4_file.h"
#include "platform/clock/mono_clock.h"
#include "tests/modules/audio_processing/trace_lines.h"
#include "tests/modules/media_file/mp4_test_support.h"

namespace ruvedor {
namespace {

using wexo::test::OracleResult;
using wexo::test::TempDir;
using wexo::test::readFile;
using wexo::test::runOracle;
using wexo::test::shellQuote;
using wexo::test::toHex;
namespace tm4 = wexo::test::mp4;
using tm4::H264;
using tm4::Aac32k;
using tm4::exists;
using tm4::md5Hex;
using tm4::layout;
using tm4::slice;
using tm4::expectDigestTail;
using tm4::writeRecording;

struct MatrixCase {
    const char* name;
    bool audio, scrambled, split, pause;
    bool digest;   // the MD5 tail, with every scrambled case but one
};

class Mp4Matrix : public ::testing::TestWithParam<MatrixCase> {};

// Each recording, and each piece of a split one, is complete: ffprobe sees its
// codecs, sizes and counts, every frame decodes to the input's picture, and
// the checker finds the fixed layout; the scrambled form carries a digest
// that openssl agrees with and unscrambles to such a file.
TEST_P(Mp4Matrix, RecordingsReadInFfmpeg)
{
    const MatrixCase c = GetParam();
    const tm4::Clip& clip = tm4::clip();
    ASSERT_EQ(90u, clip.video.size());
    TempDir dir;
    wexo::test::FakeClock clock(100000);
    clock.makeCurrent();
    wexo::platform::setMonoClock(&wexo::test::FakeClock::currentNowMs);

    const std::string names[2] = {dir.file("a.mp4"), dir.file("b.mp4")};
    {
        Mp4File w(true, c.scrambled, c.digest);
        ASSERT_EQ(0, w.CreateVideoStream(H264()));
        if (c.audio) {
            ASSERT_EQ(0, w.CreateAudioStream(Aac32k()));
        }
        ASSERT_EQ(0, w.Create(names[0].c_str(), 0));
        EXPECT_TRUE(exists(names[0] + ".vie"));
        EXPECT_EQ(c.audio, exists(names[0] + ".voe"));
        ASSERT_TRUE(tm4::record(w, clip, 0, 45, c.audio, 1));
        int64_t resume = 1501;
        if (c.split) {
            ASSERT_EQ(0, w.SplitWrite(names[1].c_str()));
            EXPECT_FALSE(exists(names[0] + ".vie"));
        } else if (c.pause) {
            ASSERT_EQ(0, w.Pause(true));
            clock.advanceMs(2000);
            ASSERT_EQ(0, w.Pause(false));
            resume += 2000;
        }
        ASSERT_TRUE(tm4::record(w, clip, 45, 90, c.audio && c.split, resume));
        if (c.audio && !c.split) {
            // Audio of the second half after the video, as a recorder may lag.
            for (size_t k = 47; k < clip.audio.size(); ++k)
                ASSERT_GT(w.WriteAudio(reinterpret_cast<const uint8_t*>(clip.audio[k].data()),
                                       int32_t(clip.audio[k].size()), false, -1),
                          0);
        }
        EXPECT_EQ(0, w.Close());
    }
    wexo::platform::setMonoClock(nullptr);

    const int files = c.split ? 2 : 1;
    for (int f = 0; f < files; ++f) {
        const std::string& stored = names[f];
        SCOPED_TRACE(stored);
        EXPECT_FALSE(exists(stored + ".vie"));
        EXPECT_FALSE(exists(stored + ".voe"));
        std::string plain = stored;
        if (c.digest)
            expectDigestTail(stored);
        if (c.scrambled) {
            plain = stored + ".plain.mp4";
            int failed = 0;
            ASSERT_EQ(0, Mp4File::Merge(std::vector<const char*>{stored.c_str()}.data(), 1, true,
                                        c.digest, plain.c_str(), failed));
            EXPECT_EQ(readFile(stored).size() - (c.digest ? 16 : 0), readFile(plain).size());
            // Our reader takes the scrambled file as it is.
            std::vector<tm4::Sample> a, b;
            ASSERT_TRUE(tm4::readVideo(stored, a));
            ASSERT_TRUE(tm4::readVideo(plain, b));
            ASSERT_EQ(a.size(), b.size());
            for (size_t i = 0; i < a.size(); ++i)
                EXPECT_EQ(a[i].bytes, b[i].bytes);
        }
        const size_t from = c.split && f == 1 ? 45 : 0;
        const size_t to = c.split && f == 0 ? 45 : 90;
        const std::string v = tm4::probe(plain, "v:0");
        EXPECT_EQ("h264", tm4::field(v, "codec_name"));
        // Profile and level from the SPS, not fixed constants.
        EXPECT_EQ("Constrained Baseline", tm4::field(v, "profile"));
        EXPECT_EQ("320", tm4::field(v, "width"));
        EXPECT_EQ("240", tm4::field(v, "height"));
        EXPECT_EQ(std::to_string(to - from), tm4::field(v, "nb_read_packets"));
        EXPECT_EQ(slice(clip.frameMd5, from, to), tm4::decodedFrameMd5(plain));

        EXPECT_EQ("['isom', 512, 'isom', 'iso2', 'avc1']", layout(stored, c.scrambled, c.digest, "d['brands']"));
        EXPECT_EQ("1", layout(stored, c.scrambled, c.digest, "d['tracks'][0]['keys'][0]"));
        EXPECT_EQ("30000", layout(stored, c.scrambled, c.digest, "d['tracks'][0]['timescale']"));
        const int movieMs = std::stoi(layout(stored, c.scrambled, c.digest, "d['movie_duration']"));
        // Without audio ffprobe's video duration is the movie's. (With audio
        // the last stts delta moves the video's end to the audio's, away
        // from the media duration; ffprobe then takes the shorter.)
        if (!c.audio) {
            EXPECT_NEAR(movieMs, std::stod(tm4::field(v, "duration")) * 1000, 1.0);
        }
        if (c.audio) {
            const std::string a = tm4::probe(plain, "a:0");
            EXPECT_EQ("aac", tm4::field(a, "codec_name"));
            EXPECT_EQ("32000", tm4::field(a, "sample_rate"));
            std::vector<std::string> frames;
            ASSERT_TRUE(tm4::readAudio(plain, frames));
            EXPECT_EQ(std::to_string(frames.size()), tm4::field(a, "nb_read_packets"));
            EXPECT_NEAR(frames.size() * 32.0, std::stod(tm4::field(a, "duration")) * 1000, 1.0);
            // The video's last stts entry stretches it to the audio's length.
            const int audioMs = int(frames.size() * 1024 / 32);
            EXPECT_EQ(std::to_string(int64_t(audioMs) * 30),
                      layout(stored, c.scrambled, c.digest, "d['tracks'][0]['stts_sum']"));
        } else {
            EXPECT_EQ("1000", layout(stored, c.scrambled, c.digest, "d['tracks'][0]['stts_last']"));
            EXPECT_EQ("1", layout(stored, c.scrambled, c.digest, "len(d['tracks'])"));
            // Frames 1000/30 ms apart: the last time less the first, plus one frame;
            // paused time is not counted.
            EXPECT_EQ(int((to - from - 1) * 1000 / 30) + 33, movieMs);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Mp4Matrix,
    ::testing::Values(MatrixCase{"VideoOnly", false, false, false, false, false},
                      MatrixCase{"WithAudio", true, false, false, false, false},
                      MatrixCase{"ScrambledWithDigest", true, true, false, false, true},
                      MatrixCase{"ScrambledNoDigest", true, true, false, false, false},
                      MatrixCase{"Split", true, false, true, false, false},
                      MatrixCase{"ScrambledSplit", false, true, true, false, true},
                      MatrixCase{"Paused", false, false, false, true, false},
                      MatrixCase{"PausedScrambled", true, true, false, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// GStreamer's demuxer and Python's mutagen read the same recording.
TEST(Mp4Oracles, QtdemuxAndMutagenReadARecording)
{
    TempDir dir;
    const std::string path = writeRecording(dir, "r.mp4", true, 0, 90);
    const std::string raw = dir.file("gst.yuv");
    const OracleResult g = runOracle(
        "gst-launch-1.0 -q filesrc location=" + shellQuote(path) +
        " ! qtdemux name=d d.video_0 ! avdec_h264 ! videoconvert ! "
        "video/x-raw,format=I420 ! filesink location=" + shellQuote(raw));
    ASSERT_EQ(0, g.exitCode);
    const OracleResult ref =
        runOracle("ffmpeg -hide_banner -loglevel error -i " + shellQuote(tm4::clip().h264Path) +
                  " -pix_fmt yuv420p -f rawvideo - | md5sum");
    EXPECT_EQ(ref.out.substr(0, 32), md5Hex(readFile(raw)));
    EXPECT_EQ(size_t(320 * 240 * 3 / 2 * 90), readFile(raw).size());

    const OracleResult m = wexo::test::runPython(
        "import sys, mutagen.mp4 as m\n"
        "f = m.MP4(sys.argv[1]); i = f.info\n"
        "print(i.codec, i.sample_rate, i.channels, round(i.length, 1))\n",
        {path});
    ASSERT_EQ(0, m.exitCode);
    EXPECT_EQ("mp4a.40.2 32000 1 3.0\n", m.out);
}

// Files that ffmpeg made: our reader hands out the same packets ffmpeg lists,
// the first video sample with the parameter sets in front.
TEST(Mp4Reader, ReadsFfmpegMadeFilesPacketByPacket)
{
    TempDir dir;
    const tm4::Clip& clip = tm4::clip();
    const std::string ref = dir.file("ref.mp4");
    ASSERT_EQ(0, runOracle("ffmpeg -hide_banner -loglevel error -framerate 30 -i " +
                           shellQuote(clip.h264Path) + " -i " + shellQuote(clip.aacPath) +
                           " -c copy " + shellQuote(ref))
                     .exitCode);
    auto packets = [&](const std::string& stream) {
        const OracleResult r = runOracle("ffmpeg -hide_banner -loglevel error -i " + shellQuote(ref) +
                                         " -map 0:" + stream + " -c copy -f framemd5 -");
        std::vector<std::pair<size_t, std::string>> out;
        std::istringstream in(r.out);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            std::vector<std::string> f;
            std::istringstream cols(line);
            std::string col;
            while (std::getline(cols, col, ','))
                f.push_back(col.substr(col.find_first_not_of(' ')));
            out.emplace_back(std::stoul(f[4]), f[5]);
        }
        return out;
    };
    const auto videoPackets = packets("v");
    std::vector<tm4::Sample> video;
    ASSERT_TRUE(tm4::readVideo(ref, video));
    ASSERT_EQ(90u, videoPackets.size());
    ASSERT_EQ(videoPackets.size(), video.size());
    // The first sample: SPS and PPS with 4-byte lengths, then the packet.
    const std::string& first = video[0].bytes;
    ASSERT_GT(first.size(), 8u);
    EXPECT_EQ(std::string("\0\0\0", 3), first.substr(0, 3));
    EXPECT_EQ(0x67, uint8_t(first[4]));
    const size_t spsLen = uint8_t(first[3]);
    EXPECT_EQ(0x68, uint8_t(first[4 + spsLen + 4]));
    const size_t ppsLen = uint8_t(first[4 + spsLen + 3]);
    video[0].bytes = first.substr(8 + spsLen + ppsLen);
    for (size_t i = 0; i < video.size(); ++i) {
        EXPECT_EQ(videoPackets[i].first, video[i].bytes.size()) << i;
        EXPECT_EQ(videoPackets[i].second, md5Hex(video[i].bytes)) << i;
        EXPECT_EQ(i % 15 == 0, video[i].key) << i;
    }
    const auto audioPackets = packets("a");
    std::vector<std::string> audio;
    ASSERT_TRUE(tm4::readAudio(ref, audio));
    ASSERT_EQ(audioPackets.size(), audio.size());
    for (size_t i = 0; i < audio.size(); ++i)
        EXPECT_EQ(audioPackets[i].second, md5Hex(audio[i])) << i;
}

// The payload types of AAC by rate; others refused with their trace.
TEST(Mp4Reader, AacRatesMapToPayloadTypes)
{
    TempDir dir;
    struct Case {
        int rate;
        int32_t result, pltype;
    };
    for (const Case& c : {Case{16000, 0, 112}, Case{32000, 0, 111}, Case{48000, 0, 113},
                          Case{44100, -1, 0}}) {
        SCOPED_TRACE(c.rate);
        const std::string path = dir.file(std::to_string(c.rate) + ".mp4");
        ASSERT_EQ(0, runOracle("ffmpeg -hide_banner -loglevel error -f lavfi -i sine=sample_rate=" +
                               std::to_string(c.rate) + " -t 0.5 -c:a aac " + shellQuote(path))
                         .exitCode);
        wexo::test::apm::TraceLines trace;
        Mp4File f(false, false, false);
        ASSERT_EQ(0, f.Open(kGenericStreamAudio, path.c_str(), false));
        CodecInst inst;
        memset(&inst, 0, sizeof(inst));
        MediaFileUtility_CodecType type = kCodecNone;
        EXPECT_EQ(c.result, f.GetAudioStreamInfo(inst, type));
        if (c.result == 0) {
            EXPECT_EQ(c.pltype, inst.pltype);
            EXPECT_STREQ("AAC", inst.plname);
            EXPECT_EQ(1024, inst.pacsize);
            EXPECT_EQ(kCodecAac, type);
            EXPECT_GT(inst.cookielen, 2);
        } else {
            EXPECT_EQ(1u, trace.count(trace.drain(), "Unsupported aac frequency 44100"));
        }
    }
}

// Cursor rules: a short buffer leaves the sample in place; looping reads the
// second pass like the first; without stss only the first sample is a key.
TEST(Mp4Reader, CursorRules)
{
    TempDir dir;
    const std::string path = writeRecording(dir, "r.mp4", false, 0, 20);
    {
        Mp4File f(false, false, false);
        ASSERT_EQ(0, f.Open(kGenericStreamVideo, path.c_str(), false));
        std::vector<tm4::Sample> all;
        ASSERT_TRUE(tm4::readVideo(path, all));
        ASSERT_EQ(20u, all.size());
        std::string buf(1 << 20, '\0');
        int32_t length = int32_t(all[0].bytes.size()) - 1;
        int32_t duration = 0;
        bool key = false;
        wexo::test::apm::TraceLines trace;
        EXPECT_EQ(-1, f.ReadVideo(reinterpret_cast<uint8_t*>(buf.data()), length, duration, key));
        EXPECT_EQ(0, length);
        EXPECT_EQ(1u, trace.count(trace.drain(), "too small buffer"));
        length = int32_t(all[0].bytes.size());
        ASSERT_EQ(0, f.ReadVideo(reinterpret_cast<uint8_t*>(buf.data()), length, duration, key));
        EXPECT_EQ(all[0].bytes, buf.substr(0, size_t(length)));
        EXPECT_TRUE(key);
        EXPECT_EQ(33, duration);
    }
    std::vector<tm4::Sample> looped;
    ASSERT_TRUE(tm4::readVideo(path, looped, true, 41));
    ASSERT_EQ(41u, looped.size());
    for (size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(looped[i].bytes, looped[i + 20].bytes) << i;
        EXPECT_EQ(looped[i].key, looped[i + 20].key) << i;
    }
    EXPECT_EQ(looped[0].bytes, looped[40].bytes);

    const std::string intra = dir.file("intra.mp4");
    ASSERT_EQ(0, runOracle("ffmpeg -hide_banner -loglevel error -f lavfi -i "
                           "testsrc=size=64x48:rate=10 -frames:v 20 -c:v libx264 -g 1 " +
                           shellQuote(intra))
                     .exitCode);
    std::vector<tm4::Sample> s;
    ASSERT_TRUE(tm4::readVideo(intra, s));
    ASSERT_EQ(20u, s.size());
    for (size_t i = 0; i < s.size(); ++i)
        EXPECT_EQ(i == 0, s[i].key) << i;
}

// Files the reader refuses, each with its code and trace; the lock is free
// after a refusal.
TEST(Mp4Reader, RefusesBrokenFiles)
{
    TempDir dir;
    const tm4::Clip& clip = tm4::clip();
    const std::string two = dir.file("two.mp4");
    ASSERT_EQ(0, runOracle("ffmpeg -hide_banner -loglevel error -framerate 30 -i " +
                           shellQuote(clip.h264Path) + " -framerate 30 -i " +
                           shellQuote(clip.h264Path) + " -map 0 -map 1 -c copy " + shellQuote(two))
                     .exitCode);
    {
        // ffmpeg enables one track of a kind; mark the second one enabled too.
        std::string b = readFile(two);
        const size_t second = b.find("tkhd", b.find("tkhd") + 4);
        ASSERT_NE(std::string::npos, second);
        b[second + 7] = 0x0F;
        wexo::test::writeFile(two, b);
    }
    const std::string good = writeRecording(dir, "good.mp4", true, 0, 30);
    std::string bytes = readFile(good);
    const std::string size5 = dir.file("size5.mp4");
    wexo::test::writeFile(size5, std::string("\0\0\0\5ftyp", 8) + bytes.substr(8));
    const std::string noMoov = dir.file("nomoov.mp4");
    wexo::test::writeFile(noMoov, bytes.substr(0, 2000));
    std::string badStsz = bytes;
    const size_t at = badStsz.find("stsz");
    badStsz[at + 11] = 0x7F;   // sample count far beyond the table
    const std::string stsz = dir.file("stsz.mp4");
    wexo::test::writeFile(stsz, badStsz);

    struct Case {
        std::string path;
        GenericStreamType stream;
        int32_t result;
        const char* trace;
    };
    const Case cases[] = {
        {two, kGenericStreamVideo, -2, "more than one enabled video track"},
        {size5, kGenericStreamVideo, -1, "invalid atom format!"},
        {noMoov, kGenericStreamVideo, -2, "Unsupported or corrupt MP4 format"},
        {stsz, kGenericStreamVideo, -2, "failed to read moov!"},
        {dir.file("missing.mp4"), kGenericStreamVideo, -1, "Could not open file!"},
        {writeRecording(dir, "v.mp4", false, 0, 10), kGenericStreamAudio, -2,
         "no valid audio/video track!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        wexo::test::apm::TraceLines trace;
        Mp4File f(false, false, false);
        EXPECT_EQ(c.result, f.Open(c.stream, c.path.c_str(), false));
        EXPECT_EQ(1u, trace.count(trace.drain(), c.trace));
        auto other = std::async(std::launch::async, [&] { return f.Close(); });
        ASSERT_EQ(std::future_status::ready, other.wait_for(std::chrono::seconds(10)));
    }
}

// Writer rules at the first key frame and for time stamps.
TEST(Mp4Writer, FirstKeyFrameAndDeltas)
{
    TempDir dir;
    const tm4::Clip& clip = tm4::clip();
    const std::string path = dir.file("w.mp4");
    {
        Mp4File w(true, false, false);
        ASSERT_EQ(0, w.CreateVideoStream(H264(320, 240, 25)));
        ASSERT_EQ(0, w.Create(path.c_str(), 0));
        EXPECT_EQ(-1, w.CreateVideoStream(H264()));
        // Delta frames before the first key frame are taken and dropped.
        const auto& d = clip.video[1].bytes;
        EXPECT_EQ(int32_t(d.size()), w.WriteVideo(reinterpret_cast<const uint8_t*>(d.data()),
                                                  int32_t(d.size()), false, 20));
        for (int i = 0; i < 3; ++i) {
            const auto& v = clip.video[size_t(i)].bytes;
            EXPECT_EQ(int32_t(v.size()), w.WriteVideo(reinterpret_cast<const uint8_t*>(v.data()),
                                                      int32_t(v.size()), i == 0, 40 * (i + 1)));
        }
    }
    EXPECT_EQ("25000", layout(path, false, "d['tracks'][0]['timescale']"));
    EXPECT_EQ("3 3000 1000", layout(path, false,
                                     "d['tracks'][0]['stts_entries'], d['tracks'][0]['stts_sum'],"
                                     " d['tracks'][0]['stts_last']"));
    EXPECT_EQ("120", layout(path, false, "d['movie_duration']"));
    // The first sample is the key frame without its SPS and PPS (in avcC now).
    const std::string& key = clip.video[0].bytes;
    std::vector<tm4::Sample> s;
    ASSERT_TRUE(tm4::readVideo(path, s));
    ASSERT_EQ(3u, s.size());
    EXPECT_EQ(key, s[0].bytes);
    const size_t spsLen = uint8_t(key[3]);
    const size_t ppsLen = uint8_t(key[4 + spsLen + 3]);
    EXPECT_EQ(std::to_string(key.size() - 8 - spsLen - ppsLen + s[1].bytes.size() +
                             s[2].bytes.size()),
              layout(path, false, "d['tracks'][0]['bytes']"));
}

}  // namespace
}  // namespace ruvedor

namespace ruvedor {
namespace {


// The payload of a file's first av1C box, as hex.
std::string av1cHex(const std::string& path)
{
    const std::string d = readFile(path);
    const size_t at = d.find("av1C");
    if (at == std::string::npos || at < 4)
        return "";
    const uint32_t size = (uint32_t(uint8_t(d[at - 4])) << 24) | (uint32_t(uint8_t(d[at - 3])) << 16) |
                          (uint32_t(uint8_t(d[at - 2])) << 8) | uint8_t(d[at - 1]);
    if (size < 8 || at - 4 + size > d.size())
        return "";
    return toHex(d.substr(at + 4, size - 8));
}

struct Av1Case {
    const char* name;
    const char* pixelFormat;   // what libaom encodes
    const char* size;
    int frames;
    const char* profileLevel;  // av1C bytes 1 and 2 expected, as hex
    bool withAac = false;      // the clip's AAC beside the video
    bool scrambled = false;    // scrambled with the digest tail
};

class Mp4Av1 : public ::testing::TestWithParam<Av1Case> {};

// An AV1 recording of an aomenc-made stream (via ffmpeg's libaom) decodes to
// the same pictures, the brand says "mp41", and av1C holds the same bytes as
// ffmpeg's own MP4 muxer writes for the stream: profile, level, tier, bit
// depth, chroma layout and the sequence header OBU.
TEST_P(Mp4Av1, RecordingDecodesAndAv1cMatchesFfmpeg)
{
    const Av1Case c = GetParam();
    TempDir dir;
    const std::string obu = dir.file("in.obu");
    ASSERT_EQ(0, runOracle(std::string("ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc=size=") +
                           c.size + ":rate=10 -frames:v " + std::to_string(c.frames) +
                           " -pix_fmt " + c.pixelFormat +
                           " -c:v libaom-av1 -cpu-used 8 -g 5 -f obu " + shellQuote(obu))
                     .exitCode);
    const auto units = tm4::temporalUnits(readFile(obu));
    ASSERT_EQ(size_t(c.frames), units.size());
    const std::string stored = dir.file("av1.mp4");
    const tm4::Clip& aac = tm4::clip();
    size_t audioFrames = 0;
    {
        Mp4File w(true, c.scrambled, c.scrambled);
        VideoCodec v = H264(64, 48, 10);
        v.codecType = kVideoCodecAV1;
        ASSERT_EQ(0, w.CreateVideoStream(v));
        if (c.withAac) {
            ASSERT_EQ(0, w.CreateAudioStream(Aac32k()));
        }
        ASSERT_EQ(0, w.Create(stored.c_str(), 0));
        if (c.withAac) {
            ASSERT_LE(0, w.WriteAudio(reinterpret_cast<const uint8_t*>(aac.esDescriptor.data()),
                                      int32_t(aac.esDescriptor.size()), true, -1));
        }
        for (size_t i = 0; i < units.size(); ++i) {
            const int64_t t = 1 + int64_t(i) * 100;
            ASSERT_EQ(int32_t(units[i].first.size()),
                      w.WriteVideo(reinterpret_cast<const uint8_t*>(units[i].first.data()),
                                   int32_t(units[i].first.size()), units[i].second, t));
            // AAC frames of 32 ms that start before the next picture.
            for (; c.withAac && audioFrames * 32 < (i + 1) * 100; ++audioFrames) {
                ASSERT_EQ(int32_t(aac.audio[audioFrames].size()),
                          w.WriteAudio(reinterpret_cast<const uint8_t*>(aac.audio[audioFrames].data()),
                                       int32_t(aac.audio[audioFrames].size()), false, t));
            }
        }
    }
    std::string path = stored;
    if (c.scrambled) {
        expectDigestTail(stored);
        path = dir.file("plain.mp4");
        int failed = 0;
        ASSERT_EQ(0, Mp4File::Merge(std::vector<const char*>{stored.c_str()}.data(), 1, true, true,
                                    path.c_str(), failed));
    }
    if (c.withAac) {
        const std::string a = tm4::probe(path, "a:0");
        EXPECT_EQ("aac", tm4::field(a, "codec_name"));
        EXPECT_EQ(std::to_string(audioFrames), tm4::field(a, "nb_read_packets"));
    }
    const std::string reference = dir.file("ffmpeg.mp4");
    ASSERT_EQ(0, runOracle("ffmpeg -hide_banner -loglevel error -i " + shellQuote(obu) +
                           " -c copy " + shellQuote(reference))
                     .exitCode);
    const std::string ours = av1cHex(path);
    EXPECT_EQ(av1cHex(reference), ours);
    EXPECT_EQ(std::string("81") + c.profileLevel + "00", ours.substr(0, 8));

    EXPECT_EQ("mp41 av01", layout(path, false, "d['brands'][4], d['tracks'][0]['entry']"));
    EXPECT_EQ("av1", tm4::field(tm4::probe(path, "v:0"), "codec_name"));
    EXPECT_EQ(std::to_string(c.frames), tm4::field(tm4::probe(path, "v:0"), "nb_read_packets"));
    EXPECT_EQ(tm4::decodedFrameMd5(obu), tm4::decodedFrameMd5(path));
    Mp4File r(false, false, false);
    ASSERT_EQ(0, r.Open(kGenericStreamVideo, stored.c_str(), false));
    VideoCodec info;
    uint32_t frames = 0, interval = 0;
    ASSERT_EQ(0, r.GetVideoStreamInfo(info, frames, interval));
    EXPECT_STREQ("AV1", info.payloadName);
    EXPECT_EQ(kVideoCodecAV1, info.codecType);
}

// Main 4:2:0 (chroma sample position unknown), High 4:4:4, 10-bit Main,
// monochrome, a picture big enough for a level above 2.0, and AV1 beside AAC
// in the scrambled form with its digest (read by our reader as it is stored).
INSTANTIATE_TEST_SUITE_P(
    Streams, Mp4Av1,
    ::testing::Values(Av1Case{"Main420", "yuv420p", "64x48", 10, "000c"},
                      Av1Case{"High444", "yuv444p", "64x48", 4, "2000"},
                      Av1Case{"Main10bit", "yuv420p10le", "64x48", 4, "004c"},
                      Av1Case{"Monochrome", "gray", "64x48", 4, "001c"},
                      Av1Case{"Level", "yuv420p", "1280x720", 2, "050c"},
                      Av1Case{"WithAacScrambled", "yuv420p", "64x48", 10, "000c", true, true}),
    [](const ::testing::TestParamInfo<Av1Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace ruvedor
