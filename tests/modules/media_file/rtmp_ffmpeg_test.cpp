// RtmpStream against ffmpeg's own RTMP peer on loopback: what we publish,
// recorded by ffmpeg, and our local FLV copy decode to the input clip's
// frames; what we play from ffmpeg equals ffmpeg's demux of the same FLV.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "modules/media_file/source/mp4_annexb.h"
#include "modules/media_file/source/rtmp_stream.h"
#include "tests/support/test_support.h"

using namespace ruvedor;
using wexo::test::runOracle;

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Decoded frame checksums of one stream kind ("v" or "a") of a file.
std::string FrameMd5(const std::string& file, const char* kind)
{
    auto r = runOracle("ffmpeg -v error -i '" + file + "' -map 0:" + kind +
                       " -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}'");
    EXPECT_EQ(r.exitCode, 0) << file;
    return r.out;
}

std::vector<std::string> AdtsFrames(const std::string& data)
{
    std::vector<std::string> frames;
    size_t pos = 0;
    const auto* b = reinterpret_cast<const uint8_t*>(data.data());
    while (pos + 7 <= data.size() && b[pos] == 0xff) {
        size_t len = ((b[pos + 3] & 3) << 11) | (b[pos + 4] << 3) | (b[pos + 5] >> 5);
        if (len < 7 || pos + len > data.size())
            break;
        frames.push_back(data.substr(pos, len));
        pos += len;
    }
    return frames;
}

// Connects until the peer listens, within a deadline.
bool ConnectWithin(RtmpStream& stream, const std::string& url, bool publish, int ms = 15000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (stream.Connect(url.c_str(), publish))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

struct Clip {
    wexo::test::TempDir dir;
    std::string h264 = dir.file("in.h264");
    std::string aac = dir.file("in.aac");
    Clip()
    {
        EXPECT_EQ(runOracle("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 2 -c:v libx264 -g 25 "
                            "-bf 0 -pix_fmt yuv420p -f h264 '" + h264 + "'").exitCode, 0);
        EXPECT_EQ(runOracle("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -c:a aac "
                            "-ac 2 -f adts '" + aac + "'").exitCode, 0);
    }
};

// Publishes the clip interleaved by timestamp at 25 frames per second.
bool Publish(RtmpStream& stream, const Clip& clip)
{
    std::string h264 = ReadAll(clip.h264), aac = ReadAll(clip.aac);
    auto units = mp4::SplitAnnexB(reinterpret_cast<const uint8_t*>(h264.data()), h264.size());
    auto frames = AdtsFrames(aac);
    if (units.size() != 50 || frames.empty())
        return false;
    if (!stream.BeginPublishingInternal(320, 240, 25.0f, 300, 48000, 16, 2, 128))
        return false;
    size_t v = 0, a = 0;
    while (v < units.size() || a < frames.size()) {
        uint32_t vts = static_cast<uint32_t>(v * 40);
        uint32_t ats = static_cast<uint32_t>(a * 1024000 / 48000);
        if (v < units.size() && (a >= frames.size() || vts <= ats)) {
            const std::string& au = units[v++].bytes;
            for (size_t pos = 0; pos + 4 <= au.size();) {
                uint32_t len = (static_cast<uint8_t>(au[pos]) << 24) | (static_cast<uint8_t>(au[pos + 1]) << 16) |
                               (static_cast<uint8_t>(au[pos + 2]) << 8) | static_cast<uint8_t>(au[pos + 3]);
                if (!stream.SendAVCPacket(reinterpret_cast<const uint8_t*>(au.data()) + pos + 4, len, vts,
                                          pos + 4 + len >= au.size()))
                    return false;
                pos += 4 + len;
            }
        } else {
            const std::string& f = frames[a++];
            if (!stream.SendAACPacket(reinterpret_cast<const uint8_t*>(f.data()), static_cast<uint32_t>(f.size()), ats))
                return false;
        }
    }
    return true;
}

} // namespace

TEST(RtmpFfmpeg, PublishIntoFfmpegAndLocalCopyDecodeToTheClip)
{
    Clip clip;
    uint16_t port = wexo::test::freeLoopbackPort();
    std::string recorded = clip.dir.file("recorded.flv");
    std::thread server([&] {
        runOracle("timeout 60 ffmpeg -v error -y -listen 1 -i rtmp://127.0.0.1:" + std::to_string(port) +
                  "/live/s -c copy -f flv '" + recorded + "'");
    });
    RtmpStream::SetLocalCopyFolder(clip.dir.path().c_str());
    {
        RtmpStream stream;
        bool connected = ConnectWithin(stream, "rtmp://127.0.0.1:" + std::to_string(port) + "/live/s?filepath=copy.flv",
                                       true);
        EXPECT_TRUE(connected);
        if (connected) {
            EXPECT_TRUE(Publish(stream, clip));
        }
        EXPECT_FALSE(stream.networkLost());
        stream.Close();
    }
    server.join();
    RtmpStream::SetLocalCopyFolder(nullptr);
    std::string copy = clip.dir.file("copy.flv");
    std::string videoRef = FrameMd5(clip.h264, "v");
    std::string audioRef = FrameMd5(clip.aac, "a");
    ASSERT_FALSE(videoRef.empty());
    for (const std::string& f : {recorded, copy}) {
        SCOPED_TRACE(f);
        EXPECT_EQ(FrameMd5(f, "v"), videoRef);
        EXPECT_EQ(FrameMd5(f, "a"), audioRef);
        auto probe = runOracle("ffprobe -v error -count_frames -show_entries "
                               "stream=codec_name,width,height,sample_rate,channels,nb_read_frames -of csv=p=0 '" +
                               f + "'");
        EXPECT_EQ(probe.exitCode, 0);
        EXPECT_NE(probe.out.find("h264,320,240,50"), std::string::npos) << probe.out;
        EXPECT_NE(probe.out.find("aac,48000,2,95"), std::string::npos) << probe.out;
    }
    // The copy carries our metadata.
    auto tags = runOracle("ffprobe -v error -show_entries format_tags=encoder -of csv=p=0 '" + copy + "'");
    EXPECT_EQ(tags.out, "Brenvolt V1\n");
}

TEST(RtmpFfmpeg, PlayFromFfmpegEqualsItsDemux)
{
    Clip clip;
    std::string flv = clip.dir.file("source.flv");
    ASSERT_EQ(runOracle("ffmpeg -v error -y -i '" + clip.h264 + "' -i '" + clip.aac +
                        "' -c copy -map 0:v -map 1:a -f flv '" + flv + "'").exitCode, 0);
    uint16_t port = wexo::test::freeLoopbackPort();
    std::thread server([&] {
        runOracle("timeout 60 ffmpeg -v error -re -i '" + flv + "' -c copy -f flv -listen 1 rtmp://127.0.0.1:" +
                  std::to_string(port) + "/live/s");
    });
    std::string adts, annexb;
    {
        RtmpStream stream;
        ASSERT_TRUE(ConnectWithin(stream, "rtmp://127.0.0.1:" + std::to_string(port) + "/live/s", false));
        CodecInst audio;
        VideoCodec video = {};
        ASSERT_TRUE(stream.BeginPlayingInternal(audio, &video));
        EXPECT_EQ(audio.plfreq, 48000);
        EXPECT_EQ(audio.channels, 2);
        std::vector<uint8_t> buf(1 << 20);
        bool more = true;
        while (more) {
            int delta;
            uint32_t ts;
            int n = stream.ReadAudio(buf.data(), static_cast<uint32_t>(buf.size()), delta, ts);
            if (n < 0)
                break;
            adts.append(reinterpret_cast<char*>(buf.data()), n);
            for (;;) {
                n = stream.ReadVideo(buf.data(), static_cast<uint32_t>(buf.size()), delta, ts);
                if (n < 0)
                    more = false;
                if (n <= 0)
                    break;
                for (int pos = 0; pos + 4 <= n;) {
                    uint32_t len = (buf[pos] << 24) | (buf[pos + 1] << 16) | (buf[pos + 2] << 8) | buf[pos + 3];
                    annexb += std::string("\x00\x00\x00\x01", 4);
                    annexb.append(reinterpret_cast<char*>(buf.data()) + pos + 4, len);
                    pos += 4 + static_cast<int>(len);
                }
            }
        }
        stream.Close();
    }
    server.join();
    auto refAdts = runOracle("ffmpeg -v error -i '" + flv + "' -map 0:a -c copy -f adts -");
    ASSERT_EQ(refAdts.exitCode, 0);
    // ReadAudio drops frames only when it lags; at -re pace it keeps up, so
    // every frame arrives, byte for byte as ffmpeg writes ADTS.
    EXPECT_EQ(AdtsFrames(adts).size(), AdtsFrames(refAdts.out).size());
    EXPECT_EQ(adts, refAdts.out);
    std::string ours = clip.dir.file("ours.h264");
    std::ofstream(ours, std::ios::binary) << annexb;
    EXPECT_EQ(FrameMd5(ours, "v"), FrameMd5(clip.h264, "v"));
}
