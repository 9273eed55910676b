// RtmpStream against ffmpeg's own RTMP peer on loopback: what we publish,
// recorded by ffmpeg, and our local FLV copy decode to the input clip's
// frames; what we play from ffmpeg equals ffmpeg's demux of the same FLV.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "modules/media_file/source/rtmp_stream.h"
#include "tests/modules/media_file/rtmp/rtmp_media_support.h"
#include "tests/support/test_support.h"

using namespace ruvedor;
using namespace wexo::test;

// Both tests follow one pattern: ffmpeg listens on a helper thread for a single connection, the
// stream under test connects and closes, and the join comes before the results are compared.
// Decoded pictures are compared by per-frame MD5, so differences in container or NAL framing do
// not matter.
TEST(RtmpFfmpeg, PublishIntoFfmpegAndLocalCopyDecodeToTheClip)
{
    TempDir dir;
    RtmpClip clip(dir);
    uint16_t port = wexo::test::freeLoopbackPort();
    std::string recorded = dir.file("recorded.flv");
    // runOracle holds its thread until the command ends, so ffmpeg needs a thread of its own while
    // we publish. The 60 s timeout bounds the later join if no client ever connects.
    std::thread server([&] {
        runOracle("timeout 60 ffmpeg -v error -y -listen 1 -i rtmp://127.0.0.1:" + std::to_string(port) +
                  "/live/s -c copy -f flv '" + recorded + "'");
    });
    RtmpStream::SetLocalCopyFolder(dir.path().c_str());
    {
        RtmpStream stream;
        bool connected = ConnectWithin(stream, "rtmp://127.0.0.1:" + std::to_string(port) + "/live/s?filepath=copy.flv",
                                       true);
        // Not an ASSERT: returning here would destroy a joinable std::thread, which terminates the
        // process.
        EXPECT_TRUE(connected);
        if (connected) {
            EXPECT_TRUE(PublishClip(stream, clip));
        }
        EXPECT_FALSE(stream.networkLost());
        stream.Close();
    }
    // ffmpeg has finished writing the recording only once it exits, so the join must precede any
    // read of it.
    server.join();
    // The folder is static state shared by all streams; left set, it would still name this test's
    // temporary directory.
    RtmpStream::SetLocalCopyFolder(nullptr);
    std::string copy = dir.file("copy.flv");
    std::string videoRef = FrameMd5(clip.h264, "v");
    std::string audioRef = FrameMd5(clip.aac, "a");
    // Two empty results would compare equal, so the reference must hold something.
    ASSERT_FALSE(videoRef.empty());
    for (const std::string& f : {recorded, copy}) {
        SCOPED_TRACE(f);
        EXPECT_EQ(FrameMd5(f, "v"), videoRef);
        EXPECT_EQ(FrameMd5(f, "a"), audioRef);
        // ffprobe prints only the fields a stream has: the video line ends in 50 counted frames,
        // the audio line in 95.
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
    TempDir dir;
    RtmpClip clip(dir);
    std::string flv = dir.file("source.flv");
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
        // Each round reads audio once, then drains the queued video. Zero from ReadVideo ends only
        // the inner loop; a negative result from either call ends playback.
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
                // Each NAL unit follows a 4-byte big-endian length, replaced here by a start code.
                // Bytes 00 00 00 05 give len 5, so pos advances by 9.
                for (int pos = 0; pos + 4 <= n;) {
                    uint32_t len = (buf[pos] << 24) | (buf[pos + 1] << 16) | (buf[pos + 2] << 8) | buf[pos + 3];
                    // The explicit count is needed because the literal begins with a NUL, which
                    // would otherwise yield an empty string.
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
    std::string ours = dir.file("ours.h264");
    // The temporary stream closes at the end of this statement, so the file is flushed before
    // FrameMd5 reads it.
    std::ofstream(ours, std::ios::binary) << annexb;
    EXPECT_EQ(FrameMd5(ours, "v"), FrameMd5(clip.h264, "v"));
}
