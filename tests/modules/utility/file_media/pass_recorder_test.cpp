// wexo:sanitize
// The pass-through recorder writes pre-encoded H.264 into MP4 and AVI files
// that ffmpeg decodes to the input's pictures; the frame queue's due frames,
// limit and re-use on a fake clock; the frame scaler's buffer exchange.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "modules/utility/interface/file_recorder.h"
#include "modules/utility/source/file_media/frame_scaler.h"
#include "modules/utility/source/file_media/video_frames_queue.h"
#include "tests/modules/media_file/mp4_test_support.h"
#include "tests/support/test_support.h"

namespace ruvedor {
namespace pass_recorder_test {

namespace {

using wexo::test::TempDir;
namespace mp4t = wexo::test::mp4;

struct FakeClock : TickTimeBase {
    int64_t ms = 1000;
    int64_t MillisecondTimestamp() override { return ms; }
};

void Fill(VideoFrame& f, int64_t renderTimeMs, uint8_t fill, uint32_t w = 16, uint32_t h = 16)
{
    f.VerifyAndAllocate(w * h * 3 / 2);
    std::memset(f.buffer, fill, w * h * 3 / 2);
    f.length = w * h * 3 / 2;
    f.width = w;
    f.height = h;
    f.renderTimeMs = renderTimeMs;
}

void Add(VideoFramesQueue& q, int64_t renderTimeMs, uint8_t fill)
{
    VideoFrame f;
    Fill(f, renderTimeMs, fill);
    ASSERT_NE(nullptr, q.AddFrame(f));
}

TEST(VideoFramesQueue, DueFramesLimitAndReuse)
{
    FakeClock clock;
    VideoFramesQueue q(&clock);
    EXPECT_EQ(nullptr, q.FrameToRecord(true));
    // Render delay 10 ms: 5 ms ahead is due, 20 ms ahead is not.
    Add(q, clock.ms + 20, 1);
    EXPECT_EQ(nullptr, q.FrameToRecord(false));
    q.FreeFrame();
    EXPECT_EQ(1u, q.spare());
    Add(q, clock.ms + 5, 2);
    EXPECT_EQ(0u, q.spare());  // the spare buffer was taken
    VideoFrame* f = q.FrameToRecord(false);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(2, f->buffer[0]);
    q.FreeFrame();

    // Three due frames: the newest; the two older ones become spares.
    for (uint8_t i = 0; i < 3; ++i)
        Add(q, clock.ms - 30 + 10 * i, uint8_t(10 + i));
    Add(q, clock.ms + 100, 99);
    f = q.FrameToRecord(true);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(12, f->buffer[0]);
    EXPECT_EQ(1u, q.queued());
    // With a newer frame queued the taken one goes to the spares...
    EXPECT_EQ(0, q.ReturnFrame2(f));
    EXPECT_EQ(nullptr, q.FrameToRecord(true));
    // ...and with none it is due again: a stalled source repeats its frame.
    clock.ms += 200;
    f = q.FrameToRecord(true);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(99, f->buffer[0]);
    EXPECT_EQ(0, q.ReturnFrame2(f));
    VideoFrame* again = q.FrameToRecord(true);
    EXPECT_EQ(f, again);
    EXPECT_EQ(99, again->buffer[0]);
    q.ReturnFrame2(again);

    // The 151st frame drops the oldest.
    q.FreeFrame();
    for (int i = 0; i < 151; ++i)
        Add(q, clock.ms + 1000 + i, uint8_t(i));
    EXPECT_EQ(150u, q.queued());
    clock.ms += 5000;
    f = q.FrameToRecord(false);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(150, f->buffer[0]);
}

TEST(FrameScaler, ExchangesBuffersWithTheScaledPicture)
{
    FrameScaler scaler;
    VideoFrame f;
    Fill(f, 7, 128, 640, 480);
    f.timeStamp = 900;
    ASSERT_EQ(0, scaler.ResizeFrameIfNeeded(f, 640, 480));
    EXPECT_EQ(460800u, f.length);
    ASSERT_EQ(0, scaler.ResizeFrameIfNeeded(f, 320, 240));
    EXPECT_EQ(115200u, f.length);
    EXPECT_EQ(320u, f.width);
    EXPECT_EQ(240u, f.height);
    EXPECT_EQ(900u, f.timeStamp);
    EXPECT_EQ(7, f.renderTimeMs);
    EXPECT_EQ(460800u, scaler.spareSize());
    for (uint32_t i = 0; i < f.length; ++i)
        ASSERT_EQ(128, f.buffer[i]) << i;
    VideoFrame empty;
    EXPECT_EQ(-1, scaler.ResizeFrameIfNeeded(empty, 320, 240));
}

// The clip's access units as a send path hands them over: NAL units in one
// payload with a fragment per unit.
struct Unit {
    std::string payload;
    RTPFragmentationHeader fragmentation;
};

Unit Fragments(const std::string& lengthPrefixed)
{
    Unit u;
    std::vector<std::pair<uint32_t, uint32_t>> parts;
    for (size_t at = 0; at + 4 <= lengthPrefixed.size();) {
        const uint32_t n = uint32_t(uint8_t(lengthPrefixed[at])) << 24 |
                           uint32_t(uint8_t(lengthPrefixed[at + 1])) << 16 |
                           uint32_t(uint8_t(lengthPrefixed[at + 2])) << 8 |
                           uint8_t(lengthPrefixed[at + 3]);
        parts.emplace_back(uint32_t(u.payload.size()), n);
        u.payload += lengthPrefixed.substr(at + 4, n);
        at += 4 + n;
    }
    u.fragmentation.SetCapacity(uint16_t(parts.size()));
    u.fragmentation.fragmentationVectorSize = uint16_t(parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        u.fragmentation.fragmentationOffset[i] = parts[i].first;
        u.fragmentation.fragmentationLength[i] = parts[i].second;
        u.fragmentation.fragmentationTimeDiff[i] = 0;
        u.fragmentation.fragmentationPlType[i] = 121;
    }
    return u;
}

TEST(PassRecorder, PreEncodedH264DecodesAsTheInputInMp4AndAvi)
{
    TempDir dir;
    const mp4t::Clip& clip = mp4t::clip();
    const auto want = mp4t::decodedFrameMd5(clip.h264Path);
    ASSERT_EQ(90u, want.size());
    for (FileFormats format : {kFormatMp4, kFormatAvi}) {
        SCOPED_TRACE(format);
        const std::string path = dir.file(format == kFormatMp4 ? "pass.mp4" : "pass.avi");
        FileRecorder* r = FileRecorder::CreateFileRecorder(1, format, false, nullptr, nullptr, 0, true);
        ASSERT_NE(nullptr, r);
        VideoCodec video = mp4t::H264();
        std::snprintf(video.payloadName, sizeof video.payloadName, "H264");
        video.payloadType = 121;
        ASSERT_EQ(0, r->StartRecordingVideoFile(path.c_str(), CodecInst{}, video, AMRFileStorage, true));
        Unit first = Fragments(clip.video[0].bytes);
        EXPECT_EQ(-1, r->RecordVideoToFile(kVideoFrameKey, 96, 0,
                                           reinterpret_cast<const uint8_t*>(first.payload.data()),
                                           uint32_t(first.payload.size()), &first.fragmentation));
        for (size_t i = 0; i < clip.video.size(); ++i) {
            Unit u = Fragments(clip.video[i].bytes);
            ASSERT_EQ(1, r->RecordVideoToFile(clip.video[i].key ? kVideoFrameKey : kVideoFrameDelta, 121,
                                              int64_t(i) * 33,
                                              reinterpret_cast<const uint8_t*>(u.payload.data()),
                                              uint32_t(u.payload.size()), &u.fragmentation))
                << i;
        }
        EXPECT_EQ(0, r->StopRecording());
        FileRecorder::DestroyFileRecorder(r);
        // The writers stamp frames with their own clock, which a test runs
        // through at once: every decoded picture is kept, whatever its time.
        const auto decoded = wexo::test::runOracle("ffmpeg -v error -i " + path +
                                             " -map 0:v -fps_mode passthrough -pix_fmt yuv420p -f framemd5 -");
        std::vector<std::string> got;
        std::istringstream lines(decoded.out);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line[0] != '#')
                got.push_back(line.substr(line.rfind(',') + 1));
        }
        for (std::string& g : got)
            g.erase(0, g.find_first_not_of(' '));
        EXPECT_EQ(want, got);
        if (format == kFormatMp4) {
            // Past the first (whose parameter sets move into avcC) the samples
            // are the input's access units byte for byte.
            std::vector<mp4t::Sample> samples;
            ASSERT_TRUE(mp4t::readVideo(path, samples));
            ASSERT_EQ(clip.video.size(), samples.size());
            for (size_t i = 1; i < samples.size(); ++i)
                ASSERT_EQ(clip.video[i].bytes, samples[i].bytes) << i;
        }
        const auto packets = wexo::test::runOracle("ffprobe -v error -count_packets -show_entries "
                                                   "stream=nb_read_packets -of csv=p=0 " + path);
        EXPECT_EQ("90\n", packets.out);
    }
}

} // namespace

}  // namespace pass_recorder_test
} // namespace ruvedor
