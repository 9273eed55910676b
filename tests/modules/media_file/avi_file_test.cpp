// wexo:sanitize
// AVI files written from ffmpeg-made H.264 and raw pictures, read by ffprobe,
// ffmpeg's decoder and GStreamer's avidemux; ffmpeg-made AVIs read back packet
// for packet; a writer killed mid-recording completed by Recover.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "modules/media_file/source/avi_file.h"
#include "tests/support/test_support.h"

namespace ruvedor {
namespace {

using wexo::test::readFile;
using wexo::test::runOracle;
using wexo::test::runPython;
using wexo::test::shellQuote;
using wexo::test::TempDir;
using wexo::test::writeFile;

// A clock that moves only when a test assigns ms, so rates worked out from it do not depend on how
// fast the machine runs. The AviFile under test holds a pointer to it, so declare the clock first:
// locals are destroyed in reverse order, and the file's destructor may still close the file.
class ManualClock : public TickTimeBase {
public:
    int64_t MillisecondTimestamp() override { return ms; }
    // Starts away from zero so that a time used as such, instead of as a difference, gives a wrong
    // result. In the rate test without a pause the last frame is stamped 15000, but the span that
    // counts is 10000.
    int64_t ms = 5000;
};

// One chunk's worth of video, either an H.264 access unit or a raw picture. The bytes carry no
// padding, because the readers have to hand back exactly this length even where the chunk in the
// file is padded to an even size.
struct Frame {
    std::string data;
    bool key;
};

// Gives the digest as hex text, the form in which ffmpeg's framemd5 and Python's hexdigest print
// it, so results compare as plain strings. EVP_Digest sets n to the digest length, 16 bytes for
// MD5, which makes 32 characters.
std::string Md5Hex(const std::string& data)
{
    unsigned char digest[16];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), digest, &n, EVP_md5(), nullptr);
    return wexo::test::toHex(std::string(reinterpret_cast<char*>(digest), n));
}

// Reads a little-endian 32-bit field, as RIFF stores its numbers: the bytes 10 08 01 00 give
// 0x00010810. Each char goes through uint8_t first, since a signed char of 0x90 would otherwise
// widen to 0xFFFFFF90 and spoil the upper bytes. Nothing checks the range, so the caller needs at
// + 3 to lie inside the string.
uint32_t Le32At(const std::string& s, size_t at)
{
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 |
           uint32_t(uint8_t(s[at + 2])) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}

// Comma-separated lines of an oracle's output, split into fields.
std::vector<std::vector<std::string>> Csv(const std::string& text)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // framemd5 output opens with header lines marked by '#', which are not packets. With empty
        // lines skipped too, a row that is kept has at least one field, so callers may use
        // row.back().
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string f; std::getline(in, f, ',');) {
            // framemd5 pads its columns with blanks after the comma, so "0,   12,ab" has to become
            // "0", "12", "ab". A field of nothing but blanks becomes an empty string; blanks at
            // the end of a field stay.
            const size_t start = f.find_first_not_of(' ');
            fields.push_back(start == std::string::npos ? "" : f.substr(start));
        }
        rows.push_back(fields);
    }
    return rows;
}

// Access units of an ffmpeg-made H.264 stream with their key flags, as
// ffprobe splits them.
std::vector<Frame> H264Frames(const TempDir& dir, int frames, int gop)
{
    // The name is fixed because tests later decode dir.file("in.h264") as the reference for what
    // the AVI should show. A second call with the same directory overwrites it.
    const std::string path = dir.file("in.h264");
    // The key frame spacing is pinned from both sides (-g and -keyint_min) and scene cuts are off,
    // so with a gop of 30 the key frames are 0, 30, 60 and so on. Without B-frames, coding order
    // equals display order, which lets tests compare a prefix of the frames with a prefix of the
    // pictures. EXPECT is used instead of ASSERT because ASSERT needs a function returning void.
    EXPECT_EQ(0, runOracle("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=30 -frames:v " +
                           std::to_string(frames) + " -c:v libx264 -g " + std::to_string(gop) +
                           " -keyint_min " + std::to_string(gop) +
                           " -sc_threshold 0 -bf 0 -pix_fmt yuv420p -f h264 " + path)
                     .exitCode);
    const std::string stream = readFile(path);
    const auto packets = Csv(runOracle("ffprobe -v error -show_packets -show_entries "
                                       "packet=size,flags -of csv " + path).out);
    std::vector<Frame> out;
    size_t at = 0;
    for (const auto& p : packets) {
        // A row reads like "packet,5123,K__": the section name, the size, then the flags, where a
        // leading K marks a key frame. ffprobe gives no offsets here, so the position in the
        // stream is the sum of the sizes before it.
        const size_t size = std::stoul(p[1]);
        out.push_back({stream.substr(at, size), p[2][0] == 'K'});
        at += size;
    }
    // The cutting above holds only if the packets cover the stream without a gap. A difference
    // here means the frames are misaligned and later comparisons say nothing.
    EXPECT_EQ(stream.size(), at);
    return out;
}

VideoCodec Video(const char* name, uint16_t width, uint16_t height, uint8_t fps)
{
    // Value initialisation zeroes the fields not set below, so no test depends on leftover stack
    // contents.
    VideoCodec c{};
    std::snprintf(c.payloadName, sizeof c.payloadName, "%s", name);
    c.width = width;
    c.height = height;
    c.maxFramerate = fps;
    return c;
}

CodecInst Audio(const char* name, int freq)
{
    CodecInst c{};
    // The payload type is left at -1 for the writer. A reader fills in its own value, as the PCMU
    // test checks by expecting 0.
    c.pltype = -1;
    std::snprintf(c.plname, sizeof c.plname, "%s", name);
    c.plfreq = freq;
    // Packet size in samples for 10 ms: 8000 Hz gives 80 and 16000 Hz gives 160.
    c.pacsize = freq / 100;
    c.channels = 1;
    return c;
}

// Writes the frames at 30 per second of the manual clock.
void WriteAvi(const std::string& path, const std::vector<Frame>& frames,
              const CodecInst* audio = nullptr, const char* codec = "H264")
{
    ManualClock clock;
    AviFile avi(&clock);
    // Streams have to be announced before Create, because a file already being written refuses new
    // ones. The ASSERTs here leave just this helper on failure; the calling test goes on and fails
    // at its own checks.
    ASSERT_EQ(0, avi.CreateVideoStream(Video(codec, 160, 120, 30)));
    if (audio != nullptr) {
        ASSERT_EQ(0, avi.CreateAudioStream(*audio));
    }
    ASSERT_EQ(0, avi.Create(path.c_str(), 1));
    // 80 bytes are 10 ms of 8 kHz audio at one byte per sample. The content is arbitrary, as no
    // test decodes it.
    std::string samples(80, '\x55');
    for (size_t i = 0; i < frames.size(); ++i) {
        // Multiplying before dividing keeps rounding from piling up: the offsets run 0, 33, 66,
        // 100, so each third frame is back on an exact multiple of 100 ms. Adding a fixed 33 ms
        // per frame would drift towards 30.3 frames per second.
        clock.ms = 5000 + int64_t(i) * 100 / 3;
        const Frame& f = frames[i];
        const int32_t added = avi.WriteVideo(reinterpret_cast<const uint8_t*>(f.data.data()),
                                             int32_t(f.data.size()), f.key, clock.ms);
        // The return value counts what the chunk takes up in the file: 8 bytes of header, the
        // data, and one pad byte if the size is odd. A 3-byte frame gives 12, and so does a 4-byte
        // one.
        ASSERT_EQ(int32_t(8 + f.data.size() + (f.data.size() & 1)), added);
        for (int k = 0; audio != nullptr && k < 3; ++k) {  // 30 ms of 8 kHz G.711 per frame
            ASSERT_EQ(88, avi.WriteAudio(reinterpret_cast<const uint8_t*>(samples.data()), 80,
                                         false, clock.ms));
        }
    }
    EXPECT_EQ(0, avi.Close());
}

// Decoded pictures of a file as ffmpeg lists them: one MD5 per picture.
std::vector<std::string> DecodedMd5(const std::string& path)
{
    std::vector<std::string> md5;
    // Decoding, not stream copy, is wanted here, so there is no "-c copy" and each hash covers a
    // picture rather than a packet. The hash is the last column of a row.
    for (const auto& row : Csv(runOracle("ffmpeg -v error -i " + shellQuote(path) +
                                         " -map 0:v -f framemd5 -").out))
        md5.push_back(row.back());
    return md5;
}

TEST(AviFileWrite, H264FileDecodesLikeItsInputInFfmpegAndGstreamer)
{
    TempDir dir;
    const std::vector<Frame> frames = H264Frames(dir, 65, 30);
    ASSERT_EQ(65u, frames.size());
    const std::string path = dir.file("out.avi");
    WriteAvi(path, frames);
    // readFile yields an empty string for a file that is not there, so this stands for "does not
    // exist". Recover relies on the side file, and a completed recording must not leave one
    // behind.
    EXPECT_EQ("", readFile(path + ".index"));  // the side file is gone

    const std::string file = readFile(path);
    // Fixed offsets work because the headers have a fixed layout: the avih data begins at 32, so
    // its flags are at 44, the frame total at 48 and the stream count at 56.
    EXPECT_EQ(0x10810u, Le32At(file, 44));                   // avih flags
    EXPECT_EQ(1u, Le32At(file, 56));                         // streams
    EXPECT_EQ(65u, Le32At(file, 48));                        // total frames
    // The list type sits at 2044 and the first chunk follows at 2048. The same offsets are checked
    // for raw video and for files with audio, so moving the data list means changing several
    // tests.
    EXPECT_EQ("movi", file.substr(2044, 4));
    EXPECT_EQ("00dc", file.substr(2048, 4));
    // The chunk header stores the size without the pad byte, unlike the value WriteVideo returns.
    EXPECT_EQ(frames[0].data.size(), Le32At(file, 2052));
    // A RIFF size leaves out the 8 bytes of its own identifier and size field.
    EXPECT_EQ(file.size() - 8, Le32At(file, 4));

    const auto probe = runOracle("ffprobe -v error -select_streams v -count_packets -show_entries "
                                 "stream=codec_name,width,height,nb_read_packets -of csv " + path);
    EXPECT_EQ("stream,h264,160,120,65\n", probe.out);
    const std::vector<std::string> decoded = DecodedMd5(path);
    EXPECT_EQ(65u, decoded.size());
    // Both sides go through the same decoder, so a difference can only come from how the frames
    // were stored.
    EXPECT_EQ(DecodedMd5(dir.file("in.h264")), decoded);

    // GStreamer's demuxer hands out every frame as written.
    const auto gst = runPython(R"(
import sys, hashlib, gi
gi.require_version('Gst', '1.0')
from gi.repository import Gst
Gst.init(None)
p = Gst.parse_launch('filesrc location=%s ! avidemux ! appsink name=s sync=false' % sys.argv[1])
sink = p.get_by_name('s')
p.set_state(Gst.State.PLAYING)
while True:
    sample = sink.emit('pull-sample')
    if sample is None:
        break
    b = sample.get_buffer()
    data = b.extract_dup(0, b.get_size())
    key = not b.has_flags(Gst.BufferFlags.DELTA_UNIT)
    print(len(data), int(key), hashlib.md5(data).hexdigest())
p.set_state(Gst.State.NULL)
)",
                               {path});
    // The script stops when pull-sample yields None, so frames that went missing do not change the
    // exit code. They show up as missing lines in the comparison below.
    ASSERT_EQ(0, gst.exitCode);
    std::ostringstream expected;
    // Builds the text the script prints, one line per frame with size, key flag and hash. The
    // demuxer works out the key flag from the AVI, so this also checks that the flags given to
    // WriteVideo reached the file.
    for (const Frame& f : frames)
        expected << f.data.size() << " " << int(f.key) << " " << Md5Hex(f.data) << "\n";
    EXPECT_EQ(expected.str(), gst.out);
}

TEST(AviFileWrite, MeasuredRateLeavesPausesOut)
{
    struct Case {
        const char* what;
        int64_t pauseMs;  // a pause of this length after frame 150
    };
    // Both cases expect the same numbers. If the pause were counted, 300 intervals over 12000 ms
    // would come out as 25 frames per second instead of 30.
    for (const Case& c : {Case{"no pause", 0}, Case{"pause of 2 s", 2000}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("r.avi");
        ManualClock clock;
        AviFile avi(&clock);
        // 25 is announced although the frames arrive at 30 per second, so the header checks below
        // can tell a measured rate from a copied one.
        ASSERT_EQ(0, avi.CreateVideoStream(Video("H264", 64, 48, 25)));
        ASSERT_EQ(0, avi.Create(path.c_str(), 0));
        const uint8_t data[3] = {0, 0, 1};
        int64_t paused = 0;
        for (int i = 0; i < 301; ++i) {
            // The clock still shows the time of frame 150 when the pause begins, and moves on by
            // pauseMs before it ends. Frame 151 then follows 33 ms after the end of the pause, so
            // just the pause itself has to be taken out.
            if (i == 151 && c.pauseMs > 0) {
                ASSERT_EQ(0, avi.Pause(true));
                clock.ms += c.pauseMs;
                paused = c.pauseMs;
                ASSERT_EQ(0, avi.Pause(false));
            }
            // 301 frames have 300 intervals between them, spread over 10000 ms, which is exactly
            // 30 per second. With 300 frames the span would fall short and the measured rate would
            // not be a round number.
            clock.ms = 5000 + paused + int64_t(i) * 10000 / 300;
            ASSERT_EQ(12, avi.WriteVideo(data, 3, i % 30 == 0, clock.ms));
        }
        ASSERT_EQ(0, avi.Close());
        const std::string file = readFile(path);
        // Rate divided by scale is the frame rate, 30000 / 1000 = 30, and 1000000 / 30 cut to an
        // integer gives the 33333 microseconds.
        EXPECT_EQ(1000u, Le32At(file, 128));   // scale
        EXPECT_EQ(30000u, Le32At(file, 132));  // measured rate
        EXPECT_EQ(33333u, Le32At(file, 32));   // microseconds per frame
        EXPECT_EQ(301u, Le32At(file, 140));    // stream length
        AviFile reader;
        ASSERT_EQ(0, reader.Open(kGenericStreamVideo, path.c_str(), false));
        int32_t duration = 0;
        ASSERT_EQ(0, reader.GetFileDuration(duration));
        // The duration follows from length and rate in the file: 301 * 1000 / 30 = 10033. It
        // covers the display time of the last frame, hence 33 ms more than the span between the
        // first and last write.
        EXPECT_EQ(10033, duration);
    }
}

TEST(AviFileWrite, I420FileUsesDbChunksAndKeyIntervalOne)
{
    TempDir dir;
    std::vector<Frame> frames;
    for (int i = 0; i < 12; ++i) {
        // An I420 picture has one full plane and two quarter planes, here 64 * 48 * 3 / 2 = 4608
        // bytes. The term i * 31 gives each of the 12 pictures a different first byte, so a
        // swapped or repeated picture changes the list of hashes.
        std::string picture(64 * 48 * 3 / 2, '\0');
        for (size_t k = 0; k < picture.size(); ++k)
            picture[k] = char((k * 7 + i * 31) & 0xFF);
        frames.push_back({picture, true});
    }
    const std::string path = dir.file("raw.avi");
    {
        ManualClock clock;
        AviFile avi(&clock);
        ASSERT_EQ(0, avi.CreateVideoStream(Video("I420", 64, 48, 30)));
        ASSERT_EQ(0, avi.Create(path.c_str(), 0));
        for (const Frame& f : frames) {
            clock.ms += 33;
            // The key flag is passed as false on purpose. The interval of 1 expected further down
            // therefore has to come from the format, since raw pictures do not depend on each
            // other.
            ASSERT_GT(avi.WriteVideo(reinterpret_cast<const uint8_t*>(f.data.data()),
                                     int32_t(f.data.size()), false, clock.ms),
                      0);
        }
    }  // the destructor closes the file
    // Raw pictures are stored under "00db", compressed ones under "00dc".
    EXPECT_EQ("00db", readFile(path).substr(2048, 4));
    std::vector<std::string> expected;
    for (const Frame& f : frames)
        expected.push_back(Md5Hex(f.data));
    EXPECT_EQ(expected, DecodedMd5(path));

    AviFile reader;
    ASSERT_EQ(0, reader.Open(kGenericStreamVideo, path.c_str(), false));
    VideoCodec codec{};
    uint32_t count = 0, interval = 0;
    ASSERT_EQ(0, reader.GetVideoStreamInfo(codec, count, interval));
    EXPECT_STREQ("I420", codec.payloadName);
    EXPECT_EQ(kVideoCodecI420, codec.codecType);
    EXPECT_EQ(64, codec.width);
    EXPECT_EQ(48, codec.height);
    EXPECT_EQ(12u, count);
    EXPECT_EQ(1u, interval);
}

TEST(AviFileRead, SeeksToKeyFramesAndLoops)
{
    TempDir dir;
    const std::vector<Frame> frames = H264Frames(dir, 100, 30);
    const std::string path = dir.file("seek.avi");
    WriteAvi(path, frames);

    AviFile avi;
    ASSERT_EQ(0, avi.Open(kGenericStreamVideo, path.c_str(), true));
    VideoCodec codec{};
    uint32_t count = 0, interval = 0;
    ASSERT_EQ(0, avi.GetVideoStreamInfo(codec, count, interval));
    // H.264 written under the name "H264" is reported as "H264-SVC" with the matching type. Code
    // that compares names after reading must expect this form.
    EXPECT_STREQ("H264-SVC", codec.payloadName);
    EXPECT_EQ(kVideoCodecH264SVC, codec.codecType);
    EXPECT_EQ(100u, count);
    EXPECT_EQ(30u, interval);
    EXPECT_EQ(30, codec.maxFramerate);

    struct Case {
        int64_t positionMs;
        // At 30 frames per second 1500 ms falls in the 46th frame, and the key frame at or before
        // it is the 31st. 990 ms is still in the 30th frame, so it goes back to the first. A
        // position beyond the end gives the last key frame, 91.
        int32_t frameIndex;  // the key frame that serves the position, counted from 1
    };
    const Case cases[] = {{1500, 31}, {2000, 61}, {990, 1}, {0, 1}, {100000, 91}};
    std::vector<uint8_t> buf(20000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.positionMs);
        // Seek takes the position as input and overwrites it with the time of the frame it chose,
        // so a copy keeps the table value for the check.
        int64_t position = c.positionMs;
        int32_t frameIndex = 0;
        uint64_t offset = 0;
        ASSERT_EQ(0, avi.Seek(position, frameIndex, offset));
        EXPECT_EQ(c.frameIndex, frameIndex);
        // The time comes from the index counted from 1, so a request for 1500 ms reports 31 * 1000
        // / 30 = 1033. A request for 0 reports 0 and not 33.
        EXPECT_EQ(c.positionMs == 0 ? 0 : int64_t(frameIndex) * 1000 / 30, position);
        // length is the room in the buffer on entry and the size of the frame on return, so it has
        // to be set again before each read.
        int32_t length = int32_t(buf.size()), duration = 0;
        bool key = false;
        ASSERT_EQ(0, avi.ReadVideo(buf.data(), length, duration, key));
        EXPECT_EQ(frames[c.frameIndex - 1].data,
                  std::string(reinterpret_cast<char*>(buf.data()), length));
    }

    // Durations add up without drift: 33, 33, 34, ...
    int64_t zero = 0;
    int32_t frameIndex = 0;
    uint64_t offset = 0;
    // Reading has moved on since the last case, so the file goes back to the start before the
    // durations are summed.
    ASSERT_EQ(0, avi.Seek(zero, frameIndex, offset));
    // Offsets are counted from the "movi" identifier, which takes 4 bytes itself, so the first
    // chunk is at 4.
    EXPECT_EQ(4u, offset);
    int total = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        int32_t length = int32_t(buf.size()), duration = 0;
        bool key = false;
        ASSERT_EQ(0, avi.ReadVideo(buf.data(), length, duration, key));
        total += duration;
    }
    // 100 * 1000 / 30 cut to an integer. Rounding each frame to 33 ms by itself would give just
    // 3300.
    EXPECT_EQ(3333, total);
    // Looping: the first frame follows the last.
    int32_t length = int32_t(buf.size()), duration = 0;
    bool key = false;
    ASSERT_EQ(0, avi.ReadVideo(buf.data(), length, duration, key));
    EXPECT_EQ(frames[0].data, std::string(reinterpret_cast<char*>(buf.data()), length));
    // A buffer too small fails that read; the next read returns the next chunk.
    length = 10;
    EXPECT_EQ(-1, avi.ReadVideo(buf.data(), length, duration, key));
    EXPECT_EQ(0, length);
    length = int32_t(buf.size());
    ASSERT_EQ(0, avi.ReadVideo(buf.data(), length, duration, key));
    // The looped read took frames[0] and the failed read used up frames[1], so frames[2] is next.
    // A caller cannot repeat a failed read with a larger buffer and get the same frame.
    EXPECT_EQ(frames[2].data, std::string(reinterpret_cast<char*>(buf.data()), length));
    EXPECT_EQ(0, avi.Close());

    // Without looping the end of the data ends reading.
    ASSERT_EQ(0, avi.Open(kGenericStreamVideo, path.c_str(), false));
    for (size_t i = 0; i < frames.size(); ++i) {
        length = int32_t(buf.size());
        ASSERT_EQ(0, avi.ReadVideo(buf.data(), length, duration, key));
    }
    length = int32_t(buf.size());
    EXPECT_EQ(-1, avi.ReadVideo(buf.data(), length, duration, key));
    uint32_t samples = 0;
    EXPECT_EQ(-1, avi.ReadAudio(buf.data(), length, samples));  // opened as video
}

TEST(AviFileRead, FfmpegFilesReadPacketForPacket)
{
    struct Case {
        const char* what;
        const char* videoArgs;
        const char* name;
        VideoCodecType type;
    };
    const Case cases[] = {
        {"VP8", "-c:v libvpx -b:v 200k", "VP8", kVideoCodecVP8},
        {"H.264", "-c:v libx264 -bf 0 -g 10 -pix_fmt yuv420p", "H264-SVC", kVideoCodecH264SVC},
        {"raw I420", "-c:v rawvideo -pix_fmt yuv420p -vtag I420", "I420", kVideoCodecI420},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("ff.avi");
        ASSERT_EQ(0, runOracle(std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=15 "
                                           "-f lavfi -i sine=f=500:sample_rate=16000 -t 2 ") +
                               c.videoArgs + " -c:a pcm_s16le -ac 1 " + path)
                         .exitCode);
        // Open chooses one stream kind for the object, so reading both streams of a file takes two
        // objects, each with its own read position.
        AviFile video, audio;
        ASSERT_EQ(0, video.Open(kGenericStreamVideo, path.c_str(), false));
        ASSERT_EQ(0, audio.Open(kGenericStreamAudio, path.c_str(), false));
        VideoCodec codec{};
        uint32_t count = 0, interval = 0;
        ASSERT_EQ(0, video.GetVideoStreamInfo(codec, count, interval));
        EXPECT_STREQ(c.name, codec.payloadName);
        EXPECT_EQ(c.type, codec.codecType);
        EXPECT_EQ(96, codec.width);
        EXPECT_EQ(64, codec.height);
        EXPECT_EQ(15, codec.maxFramerate);
        CodecInst audioCodec{};
        MediaFileUtility_CodecType audioType = kCodecNone;
        ASSERT_EQ(0, audio.GetAudioStreamInfo(audioCodec, audioType));
        EXPECT_STREQ("L16", audioCodec.plname);
        EXPECT_EQ(16000, audioCodec.plfreq);
        EXPECT_EQ(kCodecL16_16kHz, audioType);

        for (const char* stream : {"v", "a"}) {
            SCOPED_TRACE(stream);
            // "-c copy" makes framemd5 hash the stored packets instead of decoded pictures. This
            // is what the chunks read back have to equal, byte for byte.
            const auto packets = Csv(runOracle("ffmpeg -v error -i " + path + " -map 0:" + stream +
                                               " -c copy -f framemd5 -").out);
            // Guards the loop below, which would pass without checking anything if the oracle's
            // output were empty.
            ASSERT_GT(packets.size(), 10u);
            // On the video pass the packet count has to match the number of frames the reader
            // reported from the headers.
            EXPECT_EQ(std::string(stream) == "v" ? count : packets.size(), packets.size());
            std::vector<uint8_t> buf(200000);
            for (const auto& p : packets) {
                int32_t length = int32_t(buf.size()), duration = 0;
                uint32_t samples = 0;
                bool key = false;
                if (std::string(stream) == "v")
                    ASSERT_EQ(0, video.ReadVideo(buf.data(), length, duration, key));
                else
                    ASSERT_EQ(0, audio.ReadAudio(buf.data(), length, samples));
                // A framemd5 row holds stream, dts, pts, duration, size and hash, so the size is
                // field 4 and the hash field 5.
                ASSERT_EQ(std::stoi(p[4]), length);
                ASSERT_EQ(p[5], Md5Hex(std::string(reinterpret_cast<char*>(buf.data()), length)));
            }
        }
    }
}

TEST(AviFileWrite, AudioAndVideoFile)
{
    TempDir dir;
    const std::vector<Frame> frames = H264Frames(dir, 20, 10);
    const std::string path = dir.file("av.avi");
    const CodecInst pcmu = Audio("PCMU", 8000);
    WriteAvi(path, frames, &pcmu);
    const std::string file = readFile(path);
    // Differs from the video-only value 0x10810 by the bit 0x100, which is present when the file
    // holds both streams.
    EXPECT_EQ(0x10910u, Le32At(file, 44));
    EXPECT_EQ(2u, Le32At(file, 56));
    EXPECT_EQ("movi", file.substr(2044, 4));
    // The first audio chunk comes straight after the first video chunk: 2048, plus 8 bytes of
    // header, the frame, and a pad byte if its size is odd. The prefix 01 is the stream number, as
    // video was stream 00.
    EXPECT_EQ("01wb", file.substr(2048 + 8 + frames[0].data.size() + (frames[0].data.size() & 1), 4));
    // Three audio chunks per video frame make 60 for 20 frames.
    EXPECT_EQ("stream,h264,20\nstream,pcm_mulaw,60\n",
              runOracle("ffprobe -v error -count_packets -show_entries "
                        "stream=codec_name,nb_read_packets -of csv " + path).out);
    AviFile audio;
    ASSERT_EQ(0, audio.Open(kGenericStreamAudio, path.c_str(), false));
    CodecInst codec{};
    MediaFileUtility_CodecType type = kCodecNone;
    ASSERT_EQ(0, audio.GetAudioStreamInfo(codec, type));
    EXPECT_STREQ("PCMU", codec.plname);
    EXPECT_EQ(0, codec.pltype);
    EXPECT_EQ(80, codec.pacsize);
    EXPECT_EQ(kCodecPcmu, type);
    // An audio seek to 100 ms lands on the tenth audio chunk.
    int64_t position = 100;
    int32_t frameIndex = 0;
    uint64_t offset = 0;
    ASSERT_EQ(0, audio.Seek(position, frameIndex, offset));
    EXPECT_EQ(1, frameIndex);
    // The offset returned by Seek is relative to "movi" at 2044, so the sum is the position of a
    // chunk header in the file.
    EXPECT_EQ("01wb", file.substr(2044 + offset, 4));
}

TEST(AviFileWrite, StreamsAndStatesRefused)
{
    TempDir dir;
    AviFile avi;
    // VP8 is refused for writing although such files can be read, as the ffmpeg test shows.
    EXPECT_EQ(-1, avi.CreateVideoStream(Video("VP8", 64, 48, 30)));
    EXPECT_EQ(-1, avi.CreateAudioStream(Audio("opus", 48000)));
    EXPECT_EQ(-1, avi.Create(dir.file("x.avi").c_str(), 0));  // no stream
    const uint8_t data[4] = {};
    EXPECT_EQ(-1, avi.WriteVideo(data, 4, true, 0));
    ASSERT_EQ(0, avi.CreateAudioStream(Audio("L16", 16000)));
    // A failed Create keeps the stream set up: the next Create works without another
    // CreateAudioStream.
    EXPECT_EQ(-1, avi.Create("/nonexistent-dir/x.avi", 0));
    ASSERT_EQ(0, avi.Create(dir.file("a.avi").c_str(), 0));
    EXPECT_EQ(-1, avi.CreateVideoStream(Video("H264", 64, 48, 30)));  // already writing
    EXPECT_EQ(-1, avi.WriteVideo(data, 4, true, 0));                  // no video stream
    EXPECT_EQ(12, avi.WriteAudio(data, 4, false, 0));
    // SplitWrite finishes a.avi and goes on in b.avi with the same stream setup. One chunk is
    // written before it and two after, so a chunk that landed in the wrong file changes both
    // counts.
    ASSERT_EQ(0, avi.SplitWrite(dir.file("b.avi").c_str()));
    EXPECT_EQ(12, avi.WriteAudio(data, 4, false, 0));
    EXPECT_EQ(12, avi.WriteAudio(data, 4, false, 0));
    ASSERT_EQ(0, avi.Close());
    EXPECT_EQ(-1, avi.SplitWrite(dir.file("c.avi").c_str()));
    // An audio-only file: "00wb" chunks; both halves of the split are whole files.
    for (const auto& [name, chunks] : {std::pair{"a.avi", 1}, std::pair{"b.avi", 2}}) {
        EXPECT_EQ("00wb", readFile(dir.file(name)).substr(2048, 4));
        EXPECT_EQ("stream,pcm_s16le," + std::to_string(chunks) + "\n",
                  runOracle("ffprobe -v error -count_packets -show_entries "
                            "stream=codec_name,nb_read_packets -of csv " + dir.file(name)).out);
    }
}

// ---------------------------------------------------------------------------
// Crash and recovery

// A child process writes frames with a header flush every second of frames
// and is killed after `frames` of them.
std::string KilledRecording(const TempDir& dir, const std::vector<Frame>& frames, size_t killAfter)
{
    const std::string path = dir.file("crash.avi");
    int ready[2];
    // The pipe lets the child say when its frames are written. Killing it after a fixed delay
    // could strike too early and make the number of recovered frames vary.
    EXPECT_EQ(0, pipe(ready));
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        // Never deleted, and the child leaves through _exit, so no destructor gets to close the
        // file and tidy up the side file. _exit also keeps the child from running the exit
        // handlers it inherited from the test program.
        AviFile* avi = new AviFile();
        if (avi->CreateVideoStream(Video("H264", 160, 120, 30)) != 0 ||
            avi->Create(path.c_str(), 1) != 0)
            _exit(1);
        for (size_t i = 0; i < killAfter; ++i)
            if (avi->WriteVideo(reinterpret_cast<const uint8_t*>(frames[i].data.data()),
                                int32_t(frames[i].data.size()), frames[i].key, 0) <= 0)
                _exit(2);
        const char one = 1;
        if (write(ready[1], &one, 1) != 1)
            _exit(3);
        for (;;)
            pause();
    }
    // The parent has to close its copy of the write end. If the child exits early, read then
    // returns 0 and the check fails; with the copy open it would wait forever.
    close(ready[1]);
    char got = 0;
    EXPECT_EQ(1, read(ready[0], &got, 1));
    close(ready[0]);
    kill(child, SIGKILL);
    int status = 0;
    // Reaps the child and makes sure it has ended before the files are looked at. WIFSIGNALED
    // tells the kill apart from an early _exit with code 1, 2 or 3.
    EXPECT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status));
    return path;
}

TEST(AviFileRecover, KilledWriterIsCompletedFromTheSideFile)
{
    TempDir dir;
    const std::vector<Frame> frames = H264Frames(dir, 110, 30);
    struct Case {
        const char* what;
        size_t cutBytes;   // bytes taken off the end after the kill
        size_t recovered;  // frames the recovered file holds
    };
    // 110 frames are made but 100 written. Taking 7 bytes off the end damages the last chunk
    // alone, so that one is dropped and 99 remain.
    const Case cases[] = {{"whole chunks", 0, 100}, {"torn last chunk", 7, 99}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = KilledRecording(dir, frames, 100);
        // Confirms that the kill left the side file behind; without it Recover would have nothing
        // to work from.
        ASSERT_NE("", readFile(path + ".index"));
        if (c.cutBytes > 0) {
            const std::string file = readFile(path);
            ASSERT_TRUE(writeFile(path, file.substr(0, file.size() - c.cutBytes)));
        }
        AviFile avi;
        ASSERT_EQ(0, avi.Recover(path.c_str()));
        EXPECT_EQ("", readFile(path + ".index"));
        const std::string file = readFile(path);
        EXPECT_EQ(c.recovered, Le32At(file, 48));   // total frames
        EXPECT_EQ(c.recovered, Le32At(file, 140));  // stream length
        EXPECT_EQ(file.size() - 8, Le32At(file, 4));
        // Searched from the end because the index is the last chunk and the same four characters
        // could turn up in frame data.
        const size_t idx1 = file.rfind("idx1");
        ASSERT_NE(std::string::npos, idx1);
        // An index entry takes 16 bytes, so 100 frames give 1600 and 99 give 1584. The next check
        // demands that the file ends right there, with no torn remains after the index.
        EXPECT_EQ(16 * c.recovered, Le32At(file, idx1 + 4));
        EXPECT_EQ(file.size(), idx1 + 8 + 16 * c.recovered);
        // Every kept frame reads in ffprobe, without complaint, and decodes.
        const auto probe = runOracle("ffprobe -v error -count_packets -show_entries "
                                     "stream=nb_read_packets -of csv " + path + " 2>&1");
        EXPECT_EQ("stream," + std::to_string(c.recovered) + "\n", probe.out);
        std::vector<std::string> expected = DecodedMd5(dir.file("in.h264"));
        // Cutting the reference to the first pictures is valid because the stream has no B-frames:
        // losing the last frame loses the last picture and changes no earlier one.
        expected.resize(c.recovered);
        EXPECT_EQ(expected, DecodedMd5(path));
    }
}

TEST(AviFileRecover, RefusesWhatItCannotTrust)
{
    TempDir dir;
    const std::string path = dir.file("r.avi");
    // One object is used for all the attempts, so a refused Recover must not keep it from trying
    // again.
    AviFile avi;
    EXPECT_EQ(-1, avi.Recover(path.c_str()));  // no files
    ASSERT_TRUE(writeFile(path, std::string(4096, '\0')));
    EXPECT_EQ(-1, avi.Recover(path.c_str()));  // no side file
    ASSERT_TRUE(writeFile(path + ".index", std::string(20, '\0')));
    EXPECT_EQ(-1, avi.Recover(path.c_str()));  // side file too short
    std::string side(32, '\0');
    side[22] = char(0x10);  // total-frames field at 0x10000000, past the end
    side[25] = char(0x10);
    ASSERT_TRUE(writeFile(path + ".index", side));
    EXPECT_EQ(-1, avi.Recover(path.c_str()));
    // A refusal has to leave the recording as it was, since its bytes may be all that is left of
    // it.
    EXPECT_EQ(std::string(4096, '\0'), readFile(path));  // untouched
}

TEST(AviFileRead, BrokenFilesAreRefused)
{
    TempDir dir;
    const std::vector<Frame> frames = H264Frames(dir, 10, 5);
    const std::string good = dir.file("good.avi");
    WriteAvi(good, frames);
    const std::string file = readFile(good);
    // Overwrites bytes in a copy of the good file without changing its length, so the other
    // offsets stay valid and each case has a single defect.
    auto patched = [&](size_t at, const std::string& bytes) {
        std::string f = file;
        f.replace(at, bytes.size(), bytes);
        return f;
    };
    struct Case {
        const char* what;
        std::string file;
        GenericStreamType type;
    };
    const Case cases[] = {
        {"not RIFF", patched(0, "RIFX"), kGenericStreamVideo},
        {"not AVI", patched(8, "WAVE"), kGenericStreamVideo},
        {"index must be used", patched(44, std::string("\x30\x08\x01\x00", 4)), kGenericStreamVideo},
        {"no audio stream", file, kGenericStreamAudio},
        {"stream length 0", patched(140, std::string(4, '\0')), kGenericStreamVideo},
        {"headers cut short", file.substr(0, 300), kGenericStreamVideo},
        {"no data list", file.substr(0, 2040), kGenericStreamVideo},
        {"stream count huge", patched(56, std::string("\xFF\xFF\xFF\x7F", 4)), kGenericStreamVideo},
        {"strl size 0", patched(92, std::string(4, '\0')), kGenericStreamVideo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("bad.avi");
        ASSERT_TRUE(writeFile(path, c.file));
        AviFile avi;
        EXPECT_EQ(-1, avi.Open(c.type, path.c_str(), false));
        // Close after a refused Open has to succeed, so callers need no special path for the
        // failure.
        EXPECT_EQ(0, avi.Close());
    }
    AviFile avi;
    EXPECT_EQ(-1, avi.Open(kGenericStreamVideo, nullptr, false));
    avi.Close();
    EXPECT_EQ(-1, avi.Open(kGenericStreamVideo, dir.file("missing.avi").c_str(), false));
    avi.Close();
    // A file whose chunks were all lost keeps failing, even when looping.
    std::string noChunks = file;
    // Starts at 2048 to leave the headers alone, so Open still succeeds. Going to the end also
    // renames the entries in the index, and the replacement has the same length, so sizes and
    // offsets still hold.
    for (size_t at = 2048; at + 4 <= noChunks.size(); at += 1)
        if (noChunks.compare(at, 4, "00dc") == 0)
            noChunks.replace(at, 4, "99zz");
    ASSERT_TRUE(writeFile(dir.file("empty.avi"), noChunks));
    // Opened with looping on, where a reader that restarts at the end without having found a chunk
    // would go round forever.
    ASSERT_EQ(0, avi.Open(kGenericStreamVideo, dir.file("empty.avi").c_str(), true));
    uint8_t buf[64];
    int32_t length = sizeof buf, duration = 0;
    bool key = false;
    EXPECT_EQ(-1, avi.ReadVideo(buf, length, duration, key));
}

TEST(AviFileFactory, CreateFileXMakesAnAviFile)
{
    GenericVideoFile* file = GenericVideoFile::CreateFileX(kGenericFileAvi, true, true, true);
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(0, file->CreateVideoStream(Video("AV1", 64, 48, 30)));
    // The factory hands over ownership, so the caller deletes the object through the base class
    // pointer.
    delete file;
}

} // namespace
} // namespace ruvedor
