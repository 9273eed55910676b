// The file utility's container and RTMP drivers: MP4 and AVI recordings made
// through it read by ffprobe and read back through it (one container per
// stream, seeks that move the audio reader with the video), an RTMP
// recording into nginx decoded by ffmpeg, time-stamp wraps and refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "modules/media_file/source/avi_file.h"
#include "modules/media_file/source/media_file_utility.h"
#include "modules/media_file/source/mp4_annexb.h"
#include "modules/media_file/source/rtmp_stream.h"
#include "modules/utility/interface/video_coder.h"
#include "tests/modules/audio_processing/trace_lines.h"
#include "tests/modules/media_file/mp4_test_support.h"
#include "tests/modules/media_file/rtmp/rtmp_media_support.h"
#include "tests/support/test_support.h"

namespace ruvedor {
namespace media_file_utility_gvf_test {

namespace {

using wexo::test::runOracle;
using wexo::test::TempDir;
namespace mp4t = wexo::test::mp4;

// Time moves only when a test assigns ms, so the interval a writer measures between two frames is
// exact however fast the loop runs.
class ManualClock : public TickTimeBase {
public:
    int64_t MillisecondTimestamp() override { return ms; }
    // The paced AVI recording starts its time stamps at this same value, so the clock does not
    // jump between creating the file and writing the first frame.
    int64_t ms = 5000;
};

// The pointer aliases the string's own buffer. The string must outlive the call that receives it
// and must not be changed meanwhile.
const uint8_t* Bytes(const std::string& s)
{
    return reinterpret_cast<const uint8_t*>(s.data());
}

// Length-prefixed NAL units with start codes in place of the lengths.
std::string ToAnnexB(const std::string& au)
{
    std::string out = au;
    // Hops from one length prefix to the next. The replacement is as long as what it replaces, so
    // later offsets stay valid, and the loop ends once fewer than four bytes remain.
    for (size_t at = 0; at + 4 <= out.size();) {
        // The prefix is big-endian: 00 00 02 10 gives 528, which puts the next prefix 532 bytes
        // further on. The uint8_t casts stop bytes of 0x80 and above from being sign-extended into
        // the sum.
        const size_t n = size_t(uint8_t(out[at])) << 24 | size_t(uint8_t(out[at + 1])) << 16 |
                         size_t(uint8_t(out[at + 2])) << 8 | size_t(uint8_t(out[at + 3]));
        // The explicit count of 4 is needed because the literal begins with NUL bytes; without it
        // the string would come out empty.
        out.replace(at, 4, std::string("\0\0\0\1", 4));
        at += 4 + n;
    }
    return out;
}

// The defaults describe the pictures in the shared clip. The RTMP test passes 25 fps instead,
// because its own clip runs at that rate.
VideoCodec H264(uint16_t w = 320, uint16_t h = 240, uint8_t fps = 30)
{
    VideoCodec c = mp4t::H264(w, h, fps);
    std::snprintf(c.payloadName, sizeof c.payloadName, "H264");
    return c;
}

// PCMU stores one byte per sample, so 80 samples at 8000 Hz are both 10 ms and the 80-byte chunks
// that the AVI test writes.
CodecInst Pcmu()
{
    CodecInst c{};
    c.pltype = 0;
    std::snprintf(c.plname, sizeof c.plname, "PCMU");
    c.plfreq = 8000;
    c.pacsize = 80;
    c.channels = 1;
    return c;
}

// Records 30 frames with AAC beside them, checks the file with ffprobe, then reads the same file
// back twice, once for video only and once with audio. The writer lives in an inner scope so that
// the file is finished before anything else opens it.
TEST(FileUtilityContainers, Mp4RecordingReadsBackOneContainerPerStream)
{
    TempDir dir;
    const mp4t::Clip& clip = mp4t::clip();
    const std::string path = dir.file("rec.mp4");
    {
        ModuleFileUtility writer(1);
        ASSERT_EQ(0, writer.InitGvfWriting(path.c_str(), mp4t::Aac32k(), H264(), false,
                                           kFormatMp4, 0, false, false, false));
        EXPECT_STREQ(path.c_str(), writer.FileName());
        // The AAC description goes in ahead of all media with the last argument true; ordinary
        // audio frames pass false.
        ASSERT_GT(writer.WriteGvfAudioData(Bytes(clip.esDescriptor), clip.esDescriptor.size(), 0,
                                           true), 0);
        size_t audio = 0;
        for (size_t i = 0; i < 30; ++i) {
            // Each stamp is computed from the index, so truncation does not add up: frames 0, 1
            // and 2 get 1, 34 and 67 ms, and frame 29 gets 967 ms.
            const int64_t t = 1 + int64_t(i) * 1000 / 30;
            ASSERT_GT(writer.WriteGvfVideoData(Bytes(clip.video[i].bytes), clip.video[i].bytes.size(),
                                               clip.video[i].key, t), 0);
            // Interleaves by time. An AAC frame of 1024 samples at 32 kHz lasts 32 ms, so each
            // video frame is followed by the audio frames that have started by then: frame 0 at t
            // = 1 brings audio 0, and frame 1 at t = 34 brings audio 1, since 32 <= 34.
            for (; audio < clip.audio.size() && int64_t(audio) * 32 <= t; ++audio)
                ASSERT_GT(writer.WriteGvfAudioData(Bytes(clip.audio[audio]),
                                                   clip.audio[audio].size(), 1 + int64_t(audio) * 32,
                                                   false), 0);
        }
        EXPECT_EQ(0, writer.CloseGvfFile());
        // Closing also drops the name, so FileName() tells whether a recording is open.
        EXPECT_EQ(nullptr, writer.FileName());
    }
    const std::string v = mp4t::probe(path, "v:0");
    EXPECT_EQ("h264", mp4t::field(v, "codec_name"));
    EXPECT_EQ("30", mp4t::field(v, "nb_read_packets"));
    EXPECT_EQ("aac", mp4t::field(mp4t::probe(path, "a:0"), "codec_name"));

    std::vector<uint8_t> buf(1 << 18);
    for (bool videoOnly : {true, false}) {
        SCOPED_TRACE(videoOnly);
        ModuleFileUtility reader(2);
        ASSERT_EQ(0, reader.InitGvfReading(path.c_str(), videoOnly, false, kFormatMp4));
        VideoCodec codec{};
        uint32_t keyInterval = 0, frames = 0;
        ASSERT_EQ(0, reader.VideoCodecInst(codec, keyInterval, frames));
        EXPECT_EQ(30u, frames);
        EXPECT_EQ(320, codec.width);
        int32_t duration = 0;
        // The sample comes back byte for byte as it was written, still length-prefixed. The AVI
        // test differs here: it writes and reads start codes.
        ASSERT_EQ(int32_t(clip.video[0].bytes.size()),
                  reader.ReadGvfVideoData(buf.data(), uint32_t(buf.size()), duration));
        EXPECT_EQ(clip.video[0].bytes, std::string(reinterpret_cast<char*>(buf.data()),
                                                   clip.video[0].bytes.size()));
        uint32_t samples = 0;
        // The same call is made in both passes; only the pass that opened an audio container may
        // get data from it.
        const int32_t n = reader.ReadGvfAudioData(buf.data(), uint32_t(buf.size()), samples);
        CodecInst audio{};
        if (videoOnly) {
            // No audio container was opened.
            EXPECT_EQ(-1, n);
        } else {
            ASSERT_EQ(int32_t(clip.audio[0].size()), n);
            EXPECT_EQ(clip.audio[0], std::string(reinterpret_cast<char*>(buf.data()), size_t(n)));
            ASSERT_EQ(0, reader.codec_info(audio));
            EXPECT_EQ(32000, audio.plfreq);
            EXPECT_EQ(kCodecAac, reader.codec_type());
        }
        EXPECT_EQ(0, reader.CloseGvfFile());
    }
}

// The first recording goes through the utility and is judged by packet counts. The second is made
// with AviFile directly under a manual clock, because the seek checks need an exact frame rate.
TEST(FileUtilityContainers, AviRecordingAndSeekThatMovesTheAudioReader)
{
    TempDir dir;
    const mp4t::Clip& clip = mp4t::clip();
    // Through the utility: the container gets both streams.
    const std::string recorded = dir.file("rec.avi");
    {
        ModuleFileUtility writer(1);
        ASSERT_EQ(0, writer.InitGvfWriting(recorded.c_str(), Pcmu(), H264(), false, kFormatAvi, 1,
                                           false, false, false));
        for (size_t i = 0; i < 30; ++i) {
            // AVI video is handed over with start codes, whereas the MP4 recording took the clip's
            // bytes unchanged.
            const std::string annexB = ToAnnexB(clip.video[i].bytes);
            ASSERT_GT(writer.WriteGvfVideoData(Bytes(annexB), annexB.size(), clip.video[i].key,
                                               int64_t(i) * 33), 0);
            const std::string chunk(80, char(i));
            ASSERT_GT(writer.WriteGvfAudioData(Bytes(chunk), chunk.size(), int64_t(i) * 33, false), 0);
        }
        EXPECT_EQ(0, writer.CloseGvfFile());
    }
    // One packet per write is expected in both streams, so a dropped, merged or split chunk
    // changes the counts.
    EXPECT_EQ("stream,h264,30\nstream,pcm_mulaw,30\n",
              runOracle("ffprobe -v error -count_packets -show_entries "
                        "stream=codec_name,nb_read_packets -of csv " + recorded).out);

    // The writer measures its frame rate on its clock: a manual one gives 30 fps.
    const std::string path = dir.file("paced.avi");
    {
        ManualClock clock;
        AviFile avi(&clock);
        // Both streams are declared before Create, and the file is closed before the reader opens
        // it.
        ASSERT_EQ(0, avi.CreateVideoStream(H264()));
        ASSERT_EQ(0, avi.CreateAudioStream(Pcmu()));
        ASSERT_EQ(0, avi.Create(path.c_str(), 1));
        for (size_t i = 0; i < 60; ++i) {
            // Thirds of 100 ms truncated from the index give 0, 33, 66, 100 and so on. The spacing
            // alternates between 33 and 34 ms but averages exactly 30 fps.
            clock.ms = 5000 + int64_t(i) * 100 / 3;
            const std::string annexB = ToAnnexB(clip.video[i].bytes);
            ASSERT_GT(avi.WriteVideo(Bytes(annexB), int32_t(annexB.size()), clip.video[i].key,
                                     clock.ms), 0);
            // Audio chunk i holds the byte i, so a read tells where the reader stands.
            const std::string chunk(80, char(i));
            ASSERT_GT(avi.WriteAudio(Bytes(chunk), 80, false, clock.ms), 0);
        }
        ASSERT_EQ(0, avi.Close());
    }
    ModuleFileUtility reader(2);
    ASSERT_EQ(0, reader.InitGvfReading(path.c_str(), false, false, kFormatAvi));
    CodecInst audio{};
    ASSERT_EQ(0, reader.codec_info(audio));
    EXPECT_STREQ("PCMU", audio.plname);
    int32_t durationMs = 0;
    EXPECT_EQ(0, reader.GetGvfFileDuration(durationMs));
    // 60 frames at 30 fps last 2000 ms; the tolerance is a little more than one frame.
    EXPECT_NEAR(2000, durationMs, 40);
    std::vector<uint8_t> buf(1 << 18);
    struct Case {
        uint32_t positionMs;
        int32_t frameIndex;  // the key frame serving the position, counted from 1
    } cases[] = {{1100, 31}, {700, 16}, {1999, 46}};
    // Each position falls between key frames and must be served by the key frame before it. 700 ms
    // is the 22nd frame, served by key frame 16. Since 700 follows 1100, the table also seeks
    // backwards.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.positionMs);
        int32_t frameIndex = -1;
        ASSERT_EQ(0, reader.SeekGvf(c.positionMs, frameIndex));
        EXPECT_EQ(c.frameIndex, frameIndex);
        // The position counts the key frame as already played: frame 31 gives 31 * 1000 / 30 =
        // 1033 ms, not the 1000 ms at which it starts.
        EXPECT_NEAR(frameIndex * 1000 / 30, int(reader.PlayoutPositionMs()), 2);
        int32_t duration = 0;
        const int32_t n = reader.ReadGvfVideoData(buf.data(), uint32_t(buf.size()), duration);
        // The index returned by the seek counts from 1 and the clip's vector from 0, hence the
        // subtraction here and in the audio check below.
        const std::string want = ToAnnexB(clip.video[size_t(frameIndex - 1)].bytes);
        ASSERT_EQ(int32_t(want.size()), n);
        EXPECT_EQ(want, std::string(reinterpret_cast<char*>(buf.data()), size_t(n)));
        uint32_t samples = 0;
        ASSERT_EQ(80, reader.ReadGvfAudioData(buf.data(), uint32_t(buf.size()), samples));
        // Audio chunk k was written beside video frame k, so this byte shows that the audio reader
        // moved to the key frame's time and not to the requested position.
        EXPECT_EQ(frameIndex - 1, buf[0]);
    }
}

// A utility that never opened a container must answer each of these calls with a plain failure and
// not touch a missing reader or writer.
TEST(FileUtilityContainers, RefusalsWithoutAContainerOrWithAnUnknownCodec)
{
    TempDir dir;
    ModuleFileUtility u(3);
    uint8_t buf[64] = {};
    int32_t duration = 0;
    uint32_t samples = 0;
    int32_t frameIndex = 0;
    EXPECT_EQ(-1, u.WriteGvfAudioData(buf, 10, 0, false));
    EXPECT_EQ(-1, u.WriteGvfVideoData(buf, 10, true, 0));
    EXPECT_EQ(-1, u.ReadGvfVideoData(buf, sizeof buf, duration));
    EXPECT_EQ(-1, u.ReadGvfAudioData(buf, sizeof buf, samples));
    EXPECT_EQ(-1, u.SeekGvf(0, frameIndex));
    EXPECT_EQ(-1, u.GetGvfFileDuration(duration));
    EXPECT_EQ(-1, u.SplitGvfFile("next.mp4"));
    // Pausing is the exception: it succeeds even though nothing is recording.
    EXPECT_EQ(0, u.PauseGvfFile(true));
    VideoCodec vc{};
    uint32_t a = 0, b = 0;
    EXPECT_EQ(-1, u.VideoCodecInst(vc, a, b));
    // Opus has no container description; the start fails and leaves no file open.
    CodecInst opus = Pcmu();
    std::snprintf(opus.plname, sizeof opus.plname, "opus");
    EXPECT_EQ(-1, u.InitGvfWriting(dir.file("x.mp4").c_str(), opus, H264(), false,
                                   kFormatMp4, 0, false, false, false));
    EXPECT_EQ(nullptr, u.FileName());
    EXPECT_EQ(-1, u.InitGvfReading(dir.file("missing.avi").c_str(), false, false, kFormatAvi));
    EXPECT_EQ(-1, u.InitGvfReading(dir.file("x.wav").c_str(), false, false, kFormatWav));
}

// The clock turns 32-bit stamps at 90 ticks per ms into milliseconds since the first stamp it saw.
TEST(FileUtilityRtmp, VideoClockCountsWraps)
{
    RtmpVideoClock clock;
    // The first stamp becomes the zero point whatever its value. This one lies 0x100 ticks below
    // the 32-bit limit, so the next stamp crosses it.
    EXPECT_EQ(0u, clock.ToMs(0xFFFFFF00u));
    EXPECT_EQ(0u, clock.wraps());
    // 0x200 ticks later across the wrap.
    EXPECT_EQ(0x200u / 90, clock.ToMs(0x00000100u));
    EXPECT_EQ(1u, clock.wraps());
    // Ticks are summed before the division: (512 + 90000) / 90 = 1005 ms. The wrap counted earlier
    // must stay in the sum but not be added again.
    EXPECT_EQ((0x200u + 90000u) / 90, clock.ToMs(0x00000100u + 90000u));
    clock.Reset();
    // 5000 is lower than the stamp before it, yet after Reset it is a new zero point and not a
    // wrap.
    EXPECT_EQ(0u, clock.ToMs(5000));
    EXPECT_EQ(0u, clock.wraps());
}

TEST(FileUtilityRtmp, UrlsAreMaskedInTraces)
{
    char out[256];
    struct Case {
        const char* url;
        const char* masked;
    } cases[] = {
        {"rtmp://127.0.0.1:1935/live/secretkey", "rtmp://127.0.0.1:1935/live/***"},
        {"rtmp://host/live", "rtmp://host/live"},
        {"rtmp://user:pw@host/app/key?token=1", "rtmp://***@host/app/***"},
        {"rtmp://host/app?auth=x", "rtmp://host/app***"},
        {"rtmp://host/app/key live=1", "rtmp://host/app/***"},
    };
    // Whatever follows the application name is hidden, as are user details before the host and a
    // query string. Options after a space vanish together with the key, and a URL with only an
    // application has nothing to hide.
    for (const Case& c : cases)
        EXPECT_STREQ(c.masked, RtmpStream::MaskedUrl(c.url, out, sizeof out)) << c.url;

    // The collector is created before the utility so that it catches the trace lines of the failed
    // connections below.
    wexo::test::apm::TraceLines lines;
    ModuleFileUtility u(4);
    CodecInst aac = mp4t::Aac32k();
    // Nothing listens on port 9 of loopback.
    EXPECT_EQ(-1, u.InitRtmpWriting("rtmp://127.0.0.1:9/live/streamkey123", aac, H264(),
                                    false));
    EXPECT_EQ(-1, u.InitRtmpReading("rtmp://127.0.0.1:9/live/streamkey123", false, false,
                                    kFormatRtmp));
    EXPECT_EQ(-1, u.InitRtmpReading("rtmp://127.0.0.1:9/live/k", false, false, kFormatMp4));
    const auto traced = lines.drain();
    // One line comes from the writing attempt and one from the reading attempt. The kFormatMp4
    // call would mask to the same text, so a count of two also shows that it was refused before
    // connecting.
    EXPECT_EQ(2u, lines.count(traced, "Failed to connect`rtmp://127.0.0.1:9/live/***'"));
    EXPECT_EQ(0u, lines.count(traced, "streamkey123"));
    EXPECT_FALSE(u.CloseRtmpUrl());
    u.ForceStop();
}

// Publishes a clip as a live stream, lets nginx record it, and compares the decoded frames of the
// recording with those of the source file.
TEST(FileUtilityRtmp, RecordingIntoNginxDecodesAsTheClip)
{
    wexo::test::Nginx nginx;
    ASSERT_GT(nginx.pid, 0);
    wexo::test::RtmpClip clip(nginx.dir);
    const std::string h264 = wexo::test::ReadFile(clip.h264);
    // The split units carry length prefixes, which is why each one goes through ToAnnexB again
    // before it is sent.
    const auto units = mp4::SplitAnnexB(Bytes(h264), h264.size());
    const auto adts = wexo::test::AdtsFrames(wexo::test::ReadFile(clip.aac));
    ASSERT_EQ(50u, units.size());
    CodecInst aac{};
    std::snprintf(aac.plname, sizeof aac.plname, "AAC");
    aac.plfreq = 48000;
    aac.pacsize = 1024;
    aac.channels = 2;
    aac.rate = 64000;
    VideoCodec video = H264(320, 240, 25);
    ModuleFileUtility u(5);
    bool connected = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // The server may not accept connections the moment its process exists, so the connection is
    // retried every 50 ms for up to 15 seconds.
    while (!connected && std::chrono::steady_clock::now() < end) {
        connected = u.InitRtmpWriting(nginx.Url("/live/u").c_str(), aac, video, false) == 0;
        if (!connected)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(connected);
    EncodedAudioData cookie{};
    cookie.frameDurationMs = 0;
    // Two bytes are too short for an ADTS header, so the record is refused. The stream must stay
    // usable, because the real frames follow on the same connection.
    cookie.SetPayload(Bytes(adts[0]), 2);
    EXPECT_EQ(-1, u.WriteRtmpAudioData(cookie));

    size_t a = 0;
    // Frames are 40 ms apart, which is 3600 ticks at 90 kHz. The stamps start 65536 ticks below
    // the 32-bit limit, so frame 18 (64800 ticks on) is the last before the wrap and frame 19
    // (68400) the first after it.
    for (size_t i = 0; i < units.size(); ++i) {
        EncodedVideoData frame;
        const std::string annexB = ToAnnexB(units[i].bytes);
        frame.payload = new uint8_t[annexB.size()];
        std::memcpy(frame.payload, annexB.data(), annexB.size());
        frame.payloadSize = frame.bufferSize = uint32_t(annexB.size());
        // Wraps once in the middle of the clip.
        frame.timeStamp = 0xFFFF0000u + uint32_t(i) * 3600;
        // Describes the frame as one fragment per NAL unit. Each fragment starts at its start code
        // and runs to the next one or to the end of the frame.
        size_t count = 0;
        for (size_t at = 0; at < annexB.size(); ++count) {
            // The search begins behind the current start code, or it would find the same one again
            // and the loop would never advance.
            const size_t next = annexB.find(std::string("\0\0\0\1", 4), at + 4);
            // The table grows by one entry at a time, so entries filled in earlier rounds have to
            // survive SetCapacity.
            frame.fragmentation.SetCapacity(uint16_t(count + 1));
            frame.fragmentation.fragmentationVectorSize = uint16_t(count + 1);
            frame.fragmentation.fragmentationOffset[count] = uint32_t(at);
            frame.fragmentation.fragmentationLength[count] =
                uint32_t((next == std::string::npos ? annexB.size() : next) - at);
            at = next == std::string::npos ? annexB.size() : next;
        }
        ASSERT_EQ(int32_t(annexB.size()), u.WriteRtmpVideoData(frame));
        // Audio frame a starts at a * 1024 * 1000 / 48000 ms. Video frame 1 at 40 ms therefore
        // brings audio frame 1 (21 ms), while audio frame 2 (42 ms) waits for the next picture.
        for (; a < adts.size() && a * 1024 * 1000 / 48000 <= i * 40; ++a) {
            EncodedAudioData record{};
            record.frameDurationMs = 21;
            ASSERT_TRUE(record.SetPayload(Bytes(adts[a]), adts[a].size()));
            ASSERT_EQ(int32_t(adts[a].size()), u.WriteRtmpAudioData(record));
        }
    }
    EXPECT_TRUE(u.CloseRtmpUrl());
    const std::string rec = nginx.dir.file("rec/u.flv");
    const std::string want = wexo::test::FrameMd5(clip.h264, "v");
    // nginx finishes the recording on its own time after the stream closes, so the comparison is
    // repeated for up to ten seconds.
    EXPECT_TRUE(wexo::test::waitFor([&] { return wexo::test::FrameMd5(rec, "v") == want; }, 10000));
    const auto probe = runOracle("ffprobe -v error -show_entries stream=codec_name,duration "
                                 "-of csv=p=0 '" + rec + "'");
    EXPECT_NE(probe.out.find("h264"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("aac"), std::string::npos) << probe.out;
}

} // namespace

}  // namespace media_file_utility_gvf_test
} // namespace ruvedor
