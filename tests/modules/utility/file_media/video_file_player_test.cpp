// The video file player on a fake clock over ffmpeg-made H.264 AVI files:
// pictures come due 33 or 34 ms apart (30 in exactly 1000 ms) and equal
// ffmpeg's decoding of the file; the window's depth follows the key-frame
// interval; pause, stepping, the end of the file and seeking; pictures timed
// by the sound played when sound plays, also with the sound pulled on a
// thread of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "modules/media_file/interface/media_file.h"
#include "modules/media_file/source/mp4_file.h"
#include "modules/utility/source/file_media/video_file_player_impl.h"
#include "modules/video_coding/codecs/codec_factories.h"
#include "tests/modules/media_file/mp4_test_support.h"
#include "tests/support/test_support.h"
#include "tests/support/video_fakes.h"

namespace ruvedor {
namespace video_file_player_test {

namespace {

using wexo::test::runOracle;
using wexo::test::shellQuote;
using wexo::test::TempDir;
using wexo::test::mp4::md5Hex;

struct FakeClock : TickTimeBase {
    int64_t ms = 50000;
    int64_t MillisecondTimestamp() override { return ms; }
};

struct Ended : FileCallback {
    std::vector<int32_t> statuses;
    void PlayNotification(int32_t, const char*, uint32_t) override {}
    void RecordNotification(int32_t, const char*, uint32_t) override {}
    void PlayFileEnded(int32_t, const char*, int32_t status) override { statuses.push_back(status); }
    void RecordFileEnded(int32_t, const char*, int32_t) override {}
};

// A 160x120 30 fps H.264 AVI of ffmpeg's test source, with 8 kHz G.711 sound
// when asked.
std::string MakeAvi(const TempDir& dir, const std::string& name, int frames, int gop,
                    bool sound = false)
{
    const std::string path = dir.file(name);
    const std::string audio =
        sound ? " -f lavfi -i sine=f=440:r=8000 -c:a pcm_mulaw -ac 1" : "";
    EXPECT_EQ(0, runOracle("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=30" + audio +
                           " -frames:v " + std::to_string(frames) + " -c:v libx264 -g " +
                           std::to_string(gop) + " -keyint_min " + std::to_string(gop) +
                           " -sc_threshold 0 -bf 0 -profile:v baseline -pix_fmt yuv420p " + shellQuote(path))
                     .exitCode);
    return path;
}

std::vector<std::string> DecodedMd5(const std::string& path)
{
    std::vector<std::string> md5;
    std::istringstream lines(
        runOracle("ffmpeg -v error -i " + shellQuote(path) + " -map 0:v -f framemd5 -").out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#')
            md5.push_back(line.substr(line.rfind(' ') + 1));
    return md5;
}

std::string Md5(const VideoFrame& f)
{
    return md5Hex(std::string(reinterpret_cast<const char*>(f.buffer), f.length));
}

struct Player {
    FakeClock clock;
    VideoFilePlayerImpl player;
    VideoFrame frame;
    explicit Player(FileFormats format = kFormatAvi) : player(7, format, &clock)
    {
        VCMInstallCodecFactories();
    }

    // One request; the picture's MD5 when one came out.
    int32_t Ask(std::string* md5 = nullptr)
    {
        frame.length = 0;
        const int32_t wait = player.TimeUntilNextVideoFrame(frame);
        if (md5 != nullptr)
            *md5 = frame.length > 0 ? Md5(frame) : "";
        return wait;
    }
    // Pictures delivered until the player pauses (90000) or limit requests.
    std::vector<std::string> Drain(int limit = 10000)
    {
        std::vector<std::string> got;
        for (int i = 0; i < limit; ++i) {
            std::string md5;
            const int32_t wait = Ask(&md5);
            if (!md5.empty())
                got.push_back(md5);
            if (wait == 90000 || wait < 0)
                break;
            clock.ms += 1;
        }
        return got;
    }
};

TEST(VideoFilePlayer, PicturesDueAtTheFrameRateEqualFfmpegsDecoding)
{
    TempDir dir;
    const std::string path = MakeAvi(dir, "a.avi", 40, 30);
    const std::vector<std::string> ref = DecodedMd5(path);
    ASSERT_EQ(40u, ref.size());
    Player p;
    Ended ended;
    ASSERT_EQ(0, p.player.RegisterModuleFileCallback(&ended));
    VideoCodec codec{};
    uint32_t frames = 0, key = 0;
    EXPECT_EQ(-1, p.player.video_codec_info(codec, frames, key));
    ASSERT_EQ(0, p.player.StartPlayingVideoFile(path.c_str(), false, true));

    // Step the clock 1 ms at a time: picture k is handed out once its due
    // time is less than 10 ms away; the AVI's frame durations (33 or 34 ms)
    // put it at 1 + 1000 k / 30 ms.
    const int64_t start = p.clock.ms;
    std::vector<int64_t> at;
    std::vector<std::string> got;
    while (got.size() < 40 && p.clock.ms - start < 3000) {
        std::string md5;
        const int32_t wait = p.Ask(&md5);
        ASSERT_GE(wait, 0);
        if (!md5.empty()) {
            at.push_back(p.clock.ms - start);
            got.push_back(md5);
        }
        p.clock.ms += 1;
    }
    ASSERT_EQ(40u, got.size());
    EXPECT_EQ(ref, got);
    for (size_t k = 0; k < at.size(); ++k) {
        const int64_t due = 1 + 1000 * int64_t(k) / 30;
        EXPECT_EQ(std::max<int64_t>(0, due - 9), at[k]) << k;
    }
    EXPECT_EQ(1000 + 1 - 9, at[30]);  // a second of pictures takes 1000 ms

    ASSERT_EQ(0, p.player.video_codec_info(codec, frames, key));
    EXPECT_EQ(40u, frames);
    EXPECT_EQ(30u, key);
    EXPECT_EQ(30, codec.maxFramerate);
    EXPECT_EQ(160, codec.width);
    // The end pauses the player and is told once.
    EXPECT_EQ(90000, p.Ask());
    EXPECT_EQ(std::vector<int32_t>{0}, ended.statuses);
    uint32_t durationMs = 0;
    EXPECT_EQ(0, p.player.VideoFileDuration(durationMs));
    EXPECT_NEAR(1333, int(durationMs), 34);
    EXPECT_EQ(0, p.player.StopPlayingFile());
    EXPECT_EQ(-1, p.Ask());
}

TEST(VideoFilePlayer, WindowDepthFollowsTheKeyFrameInterval)
{
    TempDir dir;
    struct Case {
        int frames, gop;
        bool loop;
        uint32_t depth;
    } cases[] = {
        {40, 30, false, 60},    // twice the interval
        {100, 1000, false, 120},  // one key frame: interval 0, whole file fits
        {150, 100, false, 0},   // twice 100 is too many, and so is the file
        {40, 30, true, 0},      // looping keeps no window
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames, gop " + std::to_string(c.gop));
        const std::string path = MakeAvi(dir, "w" + std::to_string(c.frames) + ".avi", c.frames, c.gop);
        Player p;
        ASSERT_EQ(0, p.player.StartPlayingVideoFile(path.c_str(), c.loop, true));
        ASSERT_GE(p.Ask(), 0);
        EXPECT_EQ(c.depth, p.player.WindowDepth());
    }
}

TEST(VideoFilePlayer, PauseStepAndSeek)
{
    TempDir dir;
    const std::string path = MakeAvi(dir, "s.avi", 12, 4);
    const std::vector<std::string> ref = DecodedMd5(path);
    ASSERT_EQ(12u, ref.size());
    Player p;
    ASSERT_EQ(0, p.player.StartPlayingVideoFile(path.c_str(), false, true));
    EXPECT_EQ(-1, p.player.Proceed(1));  // not paused
    std::vector<std::string> got;
    for (int i = 0; got.size() < 9 && i < 2000; ++i) {
        std::string md5;
        ASSERT_GE(p.Ask(&md5), 0);
        if (!md5.empty())
            got.push_back(md5);
        p.clock.ms += 1;
    }
    // Paused on picture 10 of 12: nothing is due; five steps asked, three left.
    EXPECT_EQ(0, p.player.SetPlayStatus(true));
    EXPECT_EQ(90000, p.Ask());
    p.clock.ms += 5000;
    EXPECT_EQ(90000, p.Ask());
    EXPECT_EQ(-1, p.player.Proceed(-1));
    EXPECT_EQ(0, p.player.Proceed(5));
    const std::vector<std::string> stepped = p.Drain();
    EXPECT_EQ(3u, stepped.size());
    got.insert(got.end(), stepped.begin(), stepped.end());
    EXPECT_EQ(ref, got);
    EXPECT_EQ(0, p.player.Proceed(5));  // at the end: nothing to step
    EXPECT_EQ(90000, p.Ask());

    // Back to 200 ms: from the key frame before on, the file plays to its end.
    ASSERT_EQ(0, p.player.SeekAvi(200));
    EXPECT_EQ(0, p.player.SetPlayStatus(false));
    const std::vector<std::string> tail = p.Drain();
    ASSERT_GE(tail.size(), 5u);
    ASSERT_LE(tail.size(), 12u);
    EXPECT_EQ(std::vector<std::string>(ref.end() - long(tail.size()), ref.end()), tail);
    EXPECT_EQ(0u, (12 - tail.size()) % 4);  // it starts on a key frame
}

TEST(VideoFilePlayer, PicturesFollowTheSoundPlayed)
{
    TempDir dir;
    const std::string path = MakeAvi(dir, "av.avi", 30, 30, true);
    Player p;
    // Looping keeps no window, so the sound's position times the pictures.
    ASSERT_EQ(0, p.player.StartPlayingVideoFile(path.c_str(), true, false));
    std::string md5;
    ASSERT_EQ(1, p.Ask(&md5));
    EXPECT_FALSE(md5.empty());
    p.clock.ms += 10000;  // the clock alone brings no picture
    EXPECT_EQ(33 + 1, p.Ask(&md5));
    EXPECT_TRUE(md5.empty());
    int16_t block[80];
    int delivered = 0;
    for (int blocks = 1; blocks <= 30; ++blocks) {
        int32_t count = 0;
        ASSERT_EQ(0, p.player.Get10msAudioFromFile(block, count, 8000, 0));
        ASSERT_EQ(80, count);
        const int32_t wait = p.Ask(&md5);
        if (!md5.empty()) {
            ++delivered;
            // Due at 34 and 67 ms of sound: handed out within 10 ms of that.
            EXPECT_LT(34 + 33 * (delivered - 1) - blocks * 10, 10) << blocks;
        }
        EXPECT_GE(wait, 0);
    }
    EXPECT_EQ(9, delivered);  // due at 34 .. 298 ms, within reach of 300 ms
}

// The engine's two threads at once: the sound's thread pulls blocks while
// the pictures' thread asks for pictures, which the sound's position times.
TEST(VideoFilePlayer, SoundAndPictureThreadsTogether)
{
    TempDir dir;
    const std::string path = MakeAvi(dir, "t.avi", 30, 30, true);
    Player p;
    ASSERT_EQ(0, p.player.StartPlayingVideoFile(path.c_str(), true, false));
    ASSERT_GE(p.Ask(), 0);  // sets both decoders up
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread sound([&] {
        int16_t block[80];
        for (int i = 0; i < 300; ++i) {
            int32_t count = 0;
            if (p.player.Get10msAudioFromFile(block, count, 8000, 0) != 0 || count != 80)
                ++failures;
        }
        done = true;
    });
    int pictures = 0;
    // A loaded machine may run the sound thread to its end while this one
    // looked only before the second picture was due: a few rounds after the
    // end take the picture due by then.
    for (int after = 0; !done.load() || (pictures == 0 && after < 3); after += done.load()) {
        p.frame.length = 0;
        if (p.player.TimeUntilNextVideoFrame(p.frame) < 0)
            ++failures;
        pictures += p.frame.length > 0;
    }
    sound.join();
    EXPECT_EQ(0, failures.load());
    // 3 s of sound make up to 90 pictures due; the first is handed out at once.
    EXPECT_GE(pictures, 1);
    EXPECT_LE(pictures, 91);
    // Once the sound has been pulled, the pictures due by then all come.
    for (int i = 0; i < 200; ++i) {
        p.frame.length = 0;
        ASSERT_GE(p.player.TimeUntilNextVideoFrame(p.frame), 0);
        pictures += p.frame.length > 0;
    }
    EXPECT_GE(pictures, 89);
    EXPECT_LE(pictures, 91);
}

// High profile with two B-frames in MP4 and AVI: the decoder holds pictures
// back and hands them out in display order, the last ones only when flushed
// at the end; a seek drops the held ones and starts again at a key picture.
TEST(VideoFilePlayer, ReorderedH264PlaysEveryPictureOnceInDisplayOrder)
{
    TempDir dir;
    constexpr int kFrames = 45;
    constexpr size_t kPicture = 160 * 120 * 3 / 2;
    struct Case {
        const char* name;
        FileFormats format;
        bool loop;  // looping keeps no window: pictures go straight out
    } cases[] = {{"window.mp4", kFormatMp4, false},
                 {"loop.mp4", kFormatMp4, true},
                 {"seek.avi", kFormatAvi, false}};  // the MP4 reader does not seek
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int gop = 15;
        const std::string path = dir.file(c.name);
        ASSERT_EQ(0, runOracle("ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=30 -frames:v " +
                               std::to_string(kFrames) + " -c:v libx264 -profile:v high -bf 2 -g " +
                               std::to_string(gop) + " -keyint_min " + std::to_string(gop) +
                               " -sc_threshold 0 -pix_fmt yuv420p " + shellQuote(path))
                         .exitCode);
        const std::string ref =
            runOracle("ffmpeg -v error -i " + shellQuote(path) + " -f rawvideo -pix_fmt yuv420p -").out;
        ASSERT_EQ(kFrames * kPicture, ref.size());
        // The stream really reorders: some packet shows later than it decodes.
        const std::string probe = runOracle("ffprobe -v error -select_streams v -show_entries "
                                            "packet=pts,dts -of csv=p=0 " + shellQuote(path)).out;
        bool reordered = false;
        std::istringstream rows(probe);
        for (std::string row; std::getline(rows, row);) {
            const size_t comma = row.find(',');
            if (comma != std::string::npos && row.substr(0, comma) != row.substr(comma + 1))
                reordered = true;
        }
        EXPECT_TRUE(reordered);

        Player p(c.format);
        Ended ended;
        ASSERT_EQ(0, p.player.RegisterModuleFileCallback(&ended));
        ASSERT_EQ(0, p.player.StartPlayingVideoFile(path.c_str(), c.loop, true));
        const int64_t start = p.clock.ms;
        std::vector<int64_t> at;
        std::vector<std::string> got;
        std::vector<uint32_t> stamps;
        while (got.size() < size_t(kFrames) && p.clock.ms - start < 3000) {
            p.frame.length = 0;
            const int32_t wait = p.player.TimeUntilNextVideoFrame(p.frame);
            ASSERT_GE(wait, 0);
            if (p.frame.length > 0) {
                at.push_back(p.clock.ms - start);
                got.emplace_back(reinterpret_cast<const char*>(p.frame.buffer), p.frame.length);
                stamps.push_back(p.frame.timeStamp);
            }
            p.clock.ms += 1;
        }
        EXPECT_EQ(c.loop, p.player.WindowDepth() == 0);
        ASSERT_EQ(size_t(kFrames), got.size());
        for (int k = 0; k < kFrames; ++k) {
            const std::string want = ref.substr(k * kPicture, kPicture);
            EXPECT_GE(wexo::test::BytePsnr(want, got[k]), 40.0) << "picture " << k;
            // Each is nearer its own reference than its neighbours'.
            for (int n : {k - 1, k + 1}) {
                if (n >= 0 && n < kFrames) {
                    EXPECT_LT(wexo::test::BytePsnr(ref.substr(n * kPicture, kPicture), got[k]),
                              wexo::test::BytePsnr(want, got[k]))
                        << "picture " << k << " vs " << n;
                }
            }
            // On time, flushed ones included, with rising time stamps.
            EXPECT_EQ(std::max<int64_t>(0, 1 + 1000 * int64_t(k) / 30 - 9), at[k]) << k;
            if (k > 0) {
                EXPECT_GT(stamps[k], stamps[k - 1]) << k;
            }
        }
        if (!c.loop) {
            EXPECT_EQ(90000, p.Ask());
            EXPECT_EQ(std::vector<int32_t>{0}, ended.statuses);
        }
        if (c.format == kFormatAvi) {
            // Back to 700 ms: from the key picture before on, to the end again.
            ASSERT_EQ(0, p.player.SeekAvi(700));
            EXPECT_EQ(0, p.player.SetPlayStatus(false));
            std::vector<std::string> tail;
            for (int i = 0; i < 3000; ++i) {
                p.frame.length = 0;
                const int32_t wait = p.player.TimeUntilNextVideoFrame(p.frame);
                if (p.frame.length > 0)
                    tail.emplace_back(reinterpret_cast<const char*>(p.frame.buffer), p.frame.length);
                if (wait == 90000 || wait < 0)
                    break;
                p.clock.ms += 1;
            }
            ASSERT_EQ(size_t(kFrames - gop), tail.size());
            for (size_t k = 0; k < tail.size(); ++k)
                EXPECT_GE(wexo::test::BytePsnr(ref.substr((gop + k) * kPicture, kPicture), tail[k]), 40.0)
                    << "after the seek, picture " << gop + k;
        }
    }
}

// AV1 as standard encoders and muxers write it: ffmpeg's MP4 of a real-time
// libaom stream (samples without temporal delimiters, as the AV1-in-MP4
// binding has them) and libaom's default good-quality mode (hidden alt-ref
// frames, shown later by a frame header alone), in ffmpeg's MP4 and AVI and
// in our MP4: every picture once, in order, equal to ffmpeg's decode.
TEST(VideoFilePlayer, Av1OfStandardEncodersAndMuxersPlaysEveryPicture)
{
    TempDir dir;
    constexpr int kFrames = 40;
    struct Case {
        const char* name;
        const char* mode;
        bool ours;  // written by our MP4 writer from the OBU stream
    } cases[] = {{"realtime.mp4", "-usage realtime -cpu-used 8", false},
                 {"realtime.avi", "-usage realtime -cpu-used 8", false},
                 {"good.mp4", "-cpu-used 8", false},
                 {"good.avi", "-cpu-used 8", false},
                 {"good-ours.mp4", "-cpu-used 8", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string obu = dir.file(std::string(c.name) + ".obu"), path = dir.file(c.name);
        ASSERT_EQ(0, runOracle("ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=30 -frames:v " +
                               std::to_string(kFrames) + " -c:v libaom-av1 " + c.mode + " -b:v 300k -f obu " +
                               shellQuote(obu))
                         .exitCode);
        const auto units = wexo::test::mp4::temporalUnits(wexo::test::readFile(obu));
        if (std::string(c.mode).find("realtime") == std::string::npos) {
            // The good-quality mode hides frames: some unit shows none of its own.
            const std::string trace =
                runOracle("ffmpeg -v info -i " + shellQuote(obu) + " -c copy -bsf:v trace_headers -f null - 2>&1")
                    .out;
            EXPECT_TRUE(std::regex_search(trace, std::regex("show_existing_frame +1 = 1")))
                << "no hidden frame shown later";
        }
        if (c.ours) {
            Mp4File w(true, false, false);
            VideoCodec v = wexo::test::mp4::H264(160, 120, 30);
            v.codecType = kVideoCodecAV1;
            ASSERT_EQ(0, w.CreateVideoStream(v));
            ASSERT_EQ(0, w.Create(path.c_str(), 0));
            for (size_t i = 0; i < units.size(); ++i)
                ASSERT_EQ(int32_t(units[i].first.size()),
                          w.WriteVideo(reinterpret_cast<const uint8_t*>(units[i].first.data()),
                                       int32_t(units[i].first.size()), units[i].second, 1 + int64_t(i) * 33));
        } else {
            ASSERT_EQ(0, runOracle("ffmpeg -v error -y -framerate 30 -i " + shellQuote(obu) + " -c copy " +
                                   shellQuote(path))
                             .exitCode);
        }
        const std::vector<std::string> ref = DecodedMd5(path);
        ASSERT_EQ(size_t(kFrames), ref.size());
        Player p(path.substr(path.size() - 3) == "avi" ? kFormatAvi : kFormatMp4);
        ASSERT_EQ(0, p.player.StartPlayingVideoFile(path.c_str(), false, true));
        EXPECT_EQ(ref, p.Drain());
    }
}

TEST(VideoFilePlayer, Refusals)
{
    TempDir dir;
    Player p;
    VideoFrame f;
    EXPECT_EQ(-1, p.player.TimeUntilNextVideoFrame(f));  // not playing
    EXPECT_EQ(-1, p.player.StartPlayingVideoFile(dir.file("missing.avi").c_str(), false, true));
    wexo::test::writeFile(dir.file("junk.avi"), std::string(4000, 'x'));
    EXPECT_EQ(-1, p.player.StartPlayingVideoFile(dir.file("junk.avi").c_str(), false, true));
    // The audio player's factory serves video formats with this player.
    FilePlayer* mp4 = FilePlayer::CreateFilePlayer(1, kFormatMp4);
    ASSERT_NE(nullptr, mp4);
    EXPECT_EQ(-1, mp4->TimeUntilNextVideoFrame(f));
    FilePlayer::DestroyFilePlayer(mp4);
}

} // namespace

}  // namespace video_file_player_test
} // namespace ruvedor
