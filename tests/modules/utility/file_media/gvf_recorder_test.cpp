// The audio and video recorder on a fake clock with the timer's ticks
// driven by the test: a 10 fps source recorded at 25 fps repeats frames into
// an MP4 file with AAC that ffprobe (25 fps, sound and pictures starting
// together) and ffmpeg read; splits by size give
// files that each start with a key frame and add up; raw I420 frames are
// all key frames; lagging audio and a refused start are reported; a call's
// two sides at different rates are both heard in the file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "modules/utility/source/file_media/gvf_recorder.h"
#include "modules/video_coding/codecs/codec_factories.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "video_engine/include/vie_image_process.h"
#include "tests/support/test_support.h"

namespace ruvedor {
namespace gvf_recorder_test {

namespace {

using wexo::test::runOracle;
using wexo::test::TempDir;

struct FakeClock : TickTimeBase {
    int64_t ms = 100000;
    int64_t MillisecondTimestamp() override { return ms; }
};

struct Observer : FileCallback {
    int32_t maxFileSizeKB = 0;
    std::string dir;
    std::vector<std::string> events;
    std::vector<std::string> files;
    void PlayNotification(int32_t, const char*, uint32_t) override {}
    void RecordNotification(int32_t, const char*, uint32_t) override {}
    void PlayFileEnded(int32_t, const char*, int32_t) override {}
    void RecordFileEnded(int32_t, const char*, int32_t status) override
    {
        events.push_back("record-ended " + std::to_string(status));
    }
    void VideoRecordFileEnded(int32_t, const char*, int32_t status, int32_t, int32_t) override
    {
        events.push_back("ended " + std::to_string(status));
    }
    void VideoRecordError(int32_t, const char*, int32_t error, int32_t, int32_t) override
    {
        events.push_back("error " + std::to_string(error));
    }
    void RecordAttributes(int32_t, int32_t&, int32_t& maxKB, int32_t&, int32_t&, bool&,
                          bool&) override
    {
        maxKB = maxFileSizeKB;
    }
    void RecordSplitFile(int32_t, int32_t index, const char*, const char* closed,
                         char* next) override
    {
        if (closed == nullptr) {
            std::snprintf(next, kSplitFileNameRoom, "%s/part%d.mp4", dir.c_str(), index);
            files.push_back(next);
        }
    }
};

VideoCodec Video(const char* name, VideoCodecType type, uint8_t fps)
{
    VCMInstallCodecFactories();
    VideoCodec c;
    std::memset(&c, 0, sizeof c);
    VideoCodingModule::Codec(type, &c);
    std::snprintf(c.payloadName, sizeof c.payloadName, "%s", name);
    c.width = 160;
    c.height = 120;
    c.maxFramerate = fps;
    c.startBitrateKbps = c.maxBitrateKbps = 300;
    return c;
}

CodecInst Aac32k()
{
    CodecInst c{};
    c.pltype = 111;
    std::snprintf(c.plname, sizeof c.plname, "AAC");
    c.plfreq = 32000;
    c.pacsize = 1024;
    c.channels = 1;
    c.rate = 32000;
    return c;
}

// Pictures of ffmpeg's test source at 160x120, made once.
const std::string& Pictures()
{
    static const std::string yuv =
        runOracle("ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=10 -frames:v 60 "
                  "-pix_fmt yuv420p -f rawvideo -").out;
    return yuv;
}

void Picture(VideoFrame& f, int index, int64_t renderTimeMs)
{
    const uint32_t size = 160 * 120 * 3 / 2;
    f.VerifyAndAllocate(size);
    std::memcpy(f.buffer, Pictures().data() + size_t(index % 60) * size, size);
    f.length = size;
    f.width = 160;
    f.height = 120;
    f.renderTimeMs = renderTimeMs;
    f.timeStamp = uint32_t(renderTimeMs * 90);
}

// ms of fake time with 10 ms of a 440 Hz tone every 10 ms (unless audioUntil
// passed), a picture every 100 ms and a tick every 40 ms; ticks made.
int Drive(GvfRecorder& r, FakeClock& clock, int ms, int audioUntil = 1 << 30)
{
    AudioFrame a;
    a.sample_rate_hz_ = 32000;
    a.num_channels_ = 1;
    a.samples_per_channel_ = 320;
    int ticks = 0;
    for (int t = 0; t < ms; t += 10, clock.ms += 10) {
        if (t < audioUntil) {
            for (int i = 0; i < 320; ++i)
                a.data_[i] = int16_t(8000 * std::sin(2 * M_PI * 440 * (t * 32 + i) / 32000.0));
            EXPECT_EQ(0, r.RecordAudioToFile(a, nullptr, 0, false));
        }
        if (t % 100 == 0) {
            VideoFrame f;
            Picture(f, t / 100, clock.ms);
            EXPECT_EQ(0, r.RecordVideoToFile(f));
        }
        if (t % 40 == 0) {
            EXPECT_TRUE(r.ProcessTick());
            ++ticks;
        }
    }
    return ticks;
}

// key flags of the file's video packets, as ffprobe lists them.
std::string KeyFlags(const std::string& path)
{
    const auto out = runOracle("ffprobe -v error -select_streams v:0 -show_entries packet=flags "
                               "-of csv=p=0 " + path).out;
    std::string flags;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        flags += line.empty() || line[0] != 'K' ? '.' : 'K';
    return flags;
}

TEST(GvfRecorder, SlowSourceRepeatsFramesIntoMp4WithAac)
{
    TempDir dir;
    FakeClock clock;
    Observer observer;
    const std::string path = dir.file("rec.mp4");
    GvfRecorder r(1, kFormatMp4, false, &clock);
    r.RegisterModuleFileCallback(&observer);
    ASSERT_EQ(0, r.StartRecordingVideoFile(path.c_str(), Aac32k(), Video("H264", kVideoCodecH264, 25),
                                           AMRFileStorage, false));
    const int ticks = Drive(r, clock, 2000);
    EXPECT_EQ(0, r.StopRecording());
    EXPECT_EQ((std::vector<std::string>{"ended 0"}), observer.events);
    const auto streams = runOracle("ffprobe -v error -count_packets -show_entries "
                                   "stream=codec_name,width,height,nb_read_packets -of csv=p=0 " +
                                   path).out;
    // Every tick wrote a picture, ten a second from the source repeated.
    EXPECT_NE(std::string::npos, streams.find("h264,160,120," + std::to_string(ticks))) << streams;
    EXPECT_NE(std::string::npos, streams.find("aac")) << streams;
    // The pictures are stamped on the recorder's clock: 40 ms apart, and the
    // sound starts with the first one (within a frame).
    const auto rate = runOracle("ffprobe -v error -select_streams v:0 -show_entries "
                                "stream=r_frame_rate -of csv=p=0 " + path).out;
    EXPECT_EQ("25/1\n", rate);
    const auto starts = runOracle("ffprobe -v error -show_entries stream=codec_type,start_time "
                                  "-of csv=p=0 " + path).out;
    double videoStart = -1, audioStart = -1;
    std::istringstream startLines(starts);
    for (std::string line; std::getline(startLines, line);) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos)
            continue;
        (line.compare(0, comma, "video") == 0 ? videoStart : audioStart) = std::stod(line.substr(comma + 1));
    }
    EXPECT_NEAR(videoStart, audioStart, 0.04) << starts;
    const std::string flags = KeyFlags(path);
    ASSERT_FALSE(flags.empty());
    EXPECT_EQ('K', flags[0]);
    // Key frames every two seconds at 25 fps.
    for (size_t i = 0; i < flags.size(); ++i)
        EXPECT_EQ(i % 50 == 0, flags[i] == 'K') << i;
    // ffmpeg decodes every picture.
    const auto decoded = runOracle("ffmpeg -v error -i " + path +
                                   " -map 0:v -fps_mode passthrough -f framemd5 -").out;
    size_t pictures = 0;
    std::istringstream lines(decoded);
    for (std::string line; std::getline(lines, line);)
        pictures += !line.empty() && line[0] != '#';
    EXPECT_EQ(size_t(ticks), pictures);
}

// Darkens each picture and notes what it was given.
struct Darken : ViEEffectFilter {
    std::vector<uint32_t> stamps;
    std::vector<std::string> sizes;
    int Transform(int rotation, uint8_t* buffer, uint32_t stamp, uint32_t w, uint32_t h) override
    {
        stamps.push_back(stamp);
        sizes.push_back(std::to_string(rotation) + ":" + std::to_string(w) + "x" + std::to_string(h));
        std::memset(buffer, 16, size_t(w) * h);  // black luma
        return 0;
    }
};

TEST(GvfRecorder, EffectFilterRunsOncePerSourcePicture)
{
    TempDir dir;
    FakeClock clock;
    Observer observer;
    Darken filter;
    const std::string path = dir.file("dark.mp4");
    GvfRecorder r(4, kFormatMp4, false, &clock);
    r.RegisterModuleFileCallback(&observer);
    ASSERT_EQ(0, r.RegisterEffectFilter(&filter));
    ASSERT_EQ(0, r.StartRecordingVideoFile(path.c_str(), CodecInst{}, Video("H264", kVideoCodecH264, 25),
                                           AMRFileStorage, true));
    const int ticks = Drive(r, clock, 1000, 0);
    EXPECT_EQ(0, r.StopRecording());
    // Ten pictures a second recorded at 25: each filtered once, with its own time stamp.
    ASSERT_EQ(10u, filter.stamps.size()) << ticks;
    for (size_t i = 0; i < filter.stamps.size(); ++i) {
        EXPECT_EQ(uint32_t((100000 + 100 * int64_t(i)) * 90), filter.stamps[i]) << i;
        EXPECT_EQ("0:160x120", filter.sizes[i]);
    }
    // ffmpeg sees the darkened pictures: luma near 16 everywhere.
    const auto luma = runOracle("ffmpeg -v error -i " + path +
                                " -vf extractplanes=y -frames:v 1 -f rawvideo -").out;
    ASSERT_EQ(160u * 120u, luma.size());
    for (unsigned char y : luma)
        ASSERT_NEAR(16, int(y), 6);
}

TEST(GvfRecorder, SplitsBySizeStartOnKeyFramesAndAddUp)
{
    TempDir dir;
    FakeClock clock;
    Observer observer;
    observer.dir = dir.file("");
    observer.maxFileSizeKB = 8;
    const std::string path = dir.file("rec.mp4");
    GvfRecorder r(2, kFormatMp4, false, &clock);
    r.RegisterModuleFileCallback(&observer);
    ASSERT_EQ(0, r.StartRecordingVideoFile(path.c_str(), CodecInst{}, Video("H264", kVideoCodecH264, 25),
                                           AMRFileStorage, true));
    Drive(r, clock, 4000, 0);
    EXPECT_EQ(0, r.StopRecording());
    ASSERT_GE(observer.files.size(), 2u);
    size_t total = 0, written = 0;
    std::vector<std::string> all = {path};
    all.insert(all.end(), observer.files.begin(), observer.files.end());
    for (const std::string& file : all) {
        const std::string flags = KeyFlags(file);
        SCOPED_TRACE(file + " " + flags);
        ASSERT_FALSE(flags.empty());
        EXPECT_EQ('K', flags[0]);
        total += flags.size();
        written += size_t(wexo::test::readFile(file).size());
        // No piece passes the limit by more than a frame.
        EXPECT_LT(wexo::test::readFile(file).size(), size_t(8 + 4) * 1024);
    }
    EXPECT_GE(total, 90u);  // the delta frames before each new key frame are dropped
    EXPECT_LE(total, 101u);
    EXPECT_GT(written, 20u * 1024);
}

TEST(GvfRecorder, RawI420FramesAreAllKeyFrames)
{
    TempDir dir;
    FakeClock clock;
    const std::string path = dir.file("raw.avi");
    GvfRecorder r(3, kFormatAvi, false, &clock);
    ASSERT_EQ(0, r.StartRecordingVideoFile(path.c_str(), CodecInst{}, Video("I420", kVideoCodecI420, 25),
                                           AMRFileStorage, true));
    const int ticks = Drive(r, clock, 400, 0);
    EXPECT_EQ(0, r.StopRecording());
    EXPECT_EQ(std::string(size_t(ticks), 'K'), KeyFlags(path));
}

TEST(GvfRecorder, LaggingAudioAndRefusedStartAreReported)
{
    TempDir dir;
    {
        FakeClock clock;
        Observer observer;
        GvfRecorder r(4, kFormatMp4, false, &clock);
        r.RegisterModuleFileCallback(&observer);
        ASSERT_EQ(0, r.StartRecordingVideoFile(dir.file("lag.mp4").c_str(), Aac32k(),
                                               Video("H264", kVideoCodecH264, 25), AMRFileStorage,
                                               false));
        // 5 s of video, 3 s of audio.
        Drive(r, clock, 5000, 3000);
        EXPECT_EQ(0, r.StopRecording());
        EXPECT_EQ((std::vector<std::string>{"error -21420", "ended -21420"}), observer.events);
    }
    {
        FakeClock clock;
        Observer observer;
        GvfRecorder r(5, kFormatMp4, false, &clock);
        r.RegisterModuleFileCallback(&observer);
        EXPECT_EQ(-1, r.StartRecordingVideoFile("/nonexistent/dir/x.mp4", Aac32k(),
                                                Video("H264", kVideoCodecH264, 25), AMRFileStorage,
                                                false));
        EXPECT_EQ((std::vector<std::string>{"ended -21401"}), observer.events);
        EXPECT_EQ(nullptr, r.callback());
        VideoFrame f;
        Picture(f, 0, clock.ms);
        EXPECT_EQ(-1, r.RecordVideoToFile(f));
    }
}

// A call's two sides at their own rates (a 700 Hz tone at 48 kHz, a
// 1500 Hz tone at 16 kHz) mixed into the file's 32 kHz AAC: ffmpeg's decode
// holds both tones at half their level in every tenth of a second (NumPy's
// FFT), neither side dropped for the other's rate.
TEST(GvfRecorder, CallSidesAtTheirOwnRatesAreBothHeard)
{
    TempDir dir;
    FakeClock clock;
    const std::string path = dir.file("call.mp4");
    GvfRecorder r(7, kFormatMp4, true, &clock);
    ASSERT_EQ(0, r.StartRecordingVideoFile(path.c_str(), Aac32k(), Video("H264", kVideoCodecH264, 25),
                                           AMRFileStorage, false));
    struct Side {
        int rate;
        double hz;
    };
    const Side sides[] = {{48000, 700}, {16000, 1500}};
    AudioFrame a;
    for (int t = 0; t < 3000; t += 10, clock.ms += 10) {
        for (int s = 0; s < 2; ++s) {
            const int n = sides[s].rate / 100;
            a.sample_rate_hz_ = sides[s].rate;
            a.num_channels_ = 1;
            a.samples_per_channel_ = uint16_t(n);
            for (int i = 0; i < n; ++i)
                a.data_[i] = int16_t(8000 * std::sin(2 * M_PI * sides[s].hz * (double(t) / 1000 + double(i) / sides[s].rate)));
            ASSERT_EQ(0, r.RecordAudioToFile(a, nullptr, s, false));
        }
        if (t % 100 == 0) {
            VideoFrame f;
            Picture(f, t / 100, clock.ms);
            ASSERT_EQ(0, r.RecordVideoToFile(f));
        }
        if (t % 40 == 0) {
            ASSERT_TRUE(r.ProcessTick());
        }
    }
    ASSERT_EQ(0, r.StopRecording());
    const std::string pcm = dir.file("call.s16");
    ASSERT_EQ(0, runOracle("ffmpeg -v error -i " + path + " -map 0:a -ac 1 -ar 32000 -f s16le " + pcm).exitCode);
    // Windows of 0.1 s (10 Hz bins) from 0.25 s to the end.
    const auto levels = wexo::test::runPython(
        "import numpy as n, sys\n"
        "x = n.fromfile(sys.argv[1], dtype='<i2').astype(float)\n"
        "w = [2 * abs(n.fft.rfft(x[i:i + 3200])) / 3200 for i in range(8000, len(x) - 3200, 3200)]\n"
        "print(len(w), *('%.0f' % f(v[b] for v in w) for b in (70, 150) for f in (min, max)))\n",
        {pcm});
    ASSERT_EQ(0, levels.exitCode);
    std::istringstream in(levels.out);
    int windows = 0;
    double low_min = 0, low_max = 0, high_min = 0, high_max = 0;
    ASSERT_TRUE(in >> windows >> low_min >> low_max >> high_min >> high_max) << levels.out;
    EXPECT_GE(windows, 20) << levels.out;
    EXPECT_GE(low_min, 4000 * 0.85) << levels.out;
    EXPECT_LE(low_max, 4000 * 1.15) << levels.out;
    EXPECT_GE(high_min, 4000 * 0.85) << levels.out;
    EXPECT_LE(high_max, 4000 * 1.15) << levels.out;
}

// Which of Pictures() each decoded picture of the file is (the nearest).
std::vector<int> PictureIds(const std::string& path)
{
    const std::string got =
        runOracle("ffmpeg -v error -i " + path + " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -").out;
    const size_t size = 160 * 120 * 3 / 2;
    std::vector<int> ids;
    for (size_t at = 0; at + size <= got.size(); at += size) {
        double best = 1e30;
        int id = -1;
        for (int k = 0; k < 60; ++k) {
            double d = 0;
            for (size_t i = 0; i < 160 * 120; ++i)
                d += std::abs(int(uint8_t(got[at + i])) - int(uint8_t(Pictures()[k * size + i])));
            if (d < best) {
                best = d;
                id = k;
            }
        }
        ids.push_back(id);
    }
    return ids;
}

// In real time the timer (every 66 ms at 15 fps, here from 3 ms after the
// first picture) meets a source fed in 10 ms steps (the first step at or
// after k / 15 s): two pictures at times fall between two ticks. Each keeps
// the slot of its arrival, so that every picture is in the file at k / 15 s;
// a burst after a stall keeps only its newest, in its own slot, the slots
// before it holding the last picture again.
TEST(GvfRecorder, OnTheFrameGridEachPictureKeepsTheSlotOfItsArrival)
{
    struct Case {
        const char* name;
        std::vector<int> arrivalsMs;  // picture k's arrival
        std::vector<int> want;        // the file's pictures, a slot each
    };
    std::vector<int> steady, stalled;
    for (int k = 0; k < 30; ++k)
        steady.push_back((k * 1000 / 15 + 9) / 10 * 10);
    stalled = steady;
    stalled[10] = stalled[11] = stalled[12];
    std::vector<int> all, burst;
    for (int k = 0; k < 30; ++k)
        all.push_back(k), burst.push_back(k == 10 || k == 11 ? 9 : k);
    const Case cases[] = {{"steady", steady, all}, {"stalled", stalled, burst}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        FakeClock clock;
        const std::string path = dir.file("grid.mp4");
        GvfRecorder r(1, kFormatMp4, false, &clock);
        r.PlaceOnFrameGrid();
        ASSERT_EQ(0, r.StartRecordingVideoFile(path.c_str(), CodecInst{}, Video("H264", kVideoCodecH264, 15),
                                               AMRFileStorage, true));
        const int64_t start = clock.ms;
        size_t next = 0;
        for (int t = 0; t <= 2000; ++t, ++clock.ms) {
            for (; next < c.arrivalsMs.size() && c.arrivalsMs[next] == t; ++next) {
                VideoFrame f;
                Picture(f, int(next), start + t);
                ASSERT_EQ(0, r.RecordVideoToFile(f));
            }
            if (t % 66 == 3) {
                ASSERT_TRUE(r.ProcessTick());
            }
        }
        EXPECT_EQ(0, r.StopRecording());
        EXPECT_EQ(c.want, PictureIds(path));
        const std::string times = runOracle("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time "
                                            "-of csv=p=0 " + path).out;
        std::istringstream in(times);
        double pts = 0;
        for (int k = 0; in >> pts; ++k)
            EXPECT_NEAR(k / 15.0, pts, 0.001) << "picture " << k;
    }
}

TEST(GvfRecorder, RecorderThreadWritesWhileFramesArriveAndStops)
{
    TempDir dir;
    const std::string path = dir.file("live.mp4");
    FileRecorder* r = FileRecorder::CreateFileRecorder(6, kFormatMp4);
    ASSERT_NE(nullptr, r);
    ASSERT_EQ(0, r->StartRecordingVideoFile(path.c_str(), Aac32k(), Video("H264", kVideoCodecH264, 25),
                                            AMRFileStorage, false));
    // Frames and audio from this thread, written by the recorder's own
    // thread at its timer's pace, until the file holds some pictures.
    AudioFrame a;
    a.sample_rate_hz_ = 32000;
    a.samples_per_channel_ = 320;
    int index = 0;
    EXPECT_TRUE(wexo::test::waitFor([&] {
        VideoFrame f;
        Picture(f, index++, TickTime::MillisecondTimestamp());
        EXPECT_EQ(0, r->RecordVideoToFile(f));
        EXPECT_EQ(0, r->RecordAudioToFile(a));
        return wexo::test::readFile(path).size() > 8000;
    }));
    EXPECT_EQ(0, r->StopRecording());
    FileRecorder::DestroyFileRecorder(r);
    const std::string flags = KeyFlags(path);
    ASSERT_FALSE(flags.empty());
    EXPECT_EQ('K', flags[0]);
}

} // namespace

}  // namespace gvf_recorder_test
} // namespace ruvedor
