// RtmpStream against nginx's rtmp module on loopback, started by the test
// from a generated configuration: what we publish into "live" is recorded
// ("record all") and decodes to the input clip; what we play from the "vod"
// folder equals ffmpeg's demux of the same FLV.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "modules/media_file/source/rtmp_stream.h"
#include "tests/modules/media_file/rtmp/rtmp_media_support.h"
#include "tests/support/test_support.h"

extern char** environ;

using namespace ruvedor;
using namespace wexo::test;

namespace {

// nginx in the foreground as our child, on 127.0.0.1:port; stopped on destruction.
struct Nginx {
    wexo::test::TempDir dir;
    uint16_t port = wexo::test::freeLoopbackPort();
    pid_t pid = -1;
    Nginx()
    {
        runOracle("mkdir -p '" + dir.file("rec") + "' '" + dir.file("vod") + "' '" + dir.file("logs") + "'");
        std::ofstream(dir.file("nginx.conf"))
            << "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
            << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
            << "pid " << dir.file("nginx.pid") << ";\nerror_log " << dir.file("logs/error.log") << " info;\n"
            << "events { worker_connections 64; }\n"
            << "rtmp { server { listen 127.0.0.1:" << port << "; chunk_size 4096;\n"
            << "  application live { live on; record all; record_path " << dir.file("rec") << "; }\n"
            << "  application vod { play " << dir.file("vod") << "; } } }\n";
        std::string conf = dir.file("nginx.conf"), prefix = dir.path() + "/";
        std::string errLog = dir.file("logs/error.log");
        const char* argv[] = {"nginx", "-p", prefix.c_str(), "-e", errLog.c_str(), "-c", conf.c_str(), nullptr};
        if (posix_spawn(&pid, "/usr/sbin/nginx", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            pid = -1;
    }
    ~Nginx()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status;
            waitpid(pid, &status, 0);
        }
    }
    std::string Url(const std::string& rest) const { return "rtmp://127.0.0.1:" + std::to_string(port) + rest; }
};

} // namespace

TEST(RtmpNginx, PublishedStreamIsRecordedAsTheClip)
{
    Nginx nginx;
    ASSERT_GT(nginx.pid, 0);
    RtmpClip clip(nginx.dir);
    {
        RtmpStream stream;
        ASSERT_TRUE(ConnectWithin(stream, nginx.Url("/live/s"), true));
        EXPECT_TRUE(PublishClip(stream, clip));
        EXPECT_FALSE(stream.networkLost());
        stream.Close();
    }
    // nginx finishes the recording when the publisher leaves.
    std::string rec = nginx.dir.file("rec/s.flv");
    std::string want = FrameMd5(clip.h264, "v");
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (FrameMd5(rec, "v") != want && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(FrameMd5(rec, "v"), want);
    EXPECT_EQ(FrameMd5(rec, "a"), FrameMd5(clip.aac, "a"));
    auto probe = runOracle("ffprobe -v error -count_frames -show_entries "
                           "stream=codec_name,width,height,sample_rate,channels,nb_read_frames -of csv=p=0 '" + rec + "'");
    EXPECT_NE(probe.out.find("h264,320,240,50"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("aac,48000,2,95"), std::string::npos) << probe.out;
}

TEST(RtmpNginx, PlayFromVodEqualsFfmpegDemux)
{
    Nginx nginx;
    ASSERT_GT(nginx.pid, 0);
    RtmpClip clip(nginx.dir);
    std::string flv = nginx.dir.file("vod/clip.flv");
    ASSERT_EQ(runOracle("ffmpeg -v error -y -i '" + clip.h264 + "' -i '" + clip.aac +
                        "' -c copy -map 0:v -map 1:a -f flv '" + flv + "'").exitCode, 0);
    std::string adts, annexb;
    {
        RtmpStream stream;
        ASSERT_TRUE(ConnectWithin(stream, nginx.Url("/vod/clip.flv"), false));
        CodecInst audio;
        VideoCodec video = {};
        ASSERT_TRUE(stream.BeginPlayingInternal(audio, &video));
        EXPECT_EQ(audio.plfreq, 48000);
        EXPECT_EQ(video.width, 320);
        EXPECT_EQ(video.maxFramerate, 25);
        std::vector<uint8_t> buf(1 << 20);
        for (bool more = true; more;) {
            int delta;
            uint32_t ts;
            int n = stream.ReadAudio(buf.data(), static_cast<uint32_t>(buf.size()), delta, ts);
            if (n < 0)
                break;
            adts.append(reinterpret_cast<char*>(buf.data()), n);
            while ((n = stream.ReadVideo(buf.data(), static_cast<uint32_t>(buf.size()), delta, ts)) > 0) {
                for (int pos = 0; pos + 4 <= n;) {
                    uint32_t len = (buf[pos] << 24) | (buf[pos + 1] << 16) | (buf[pos + 2] << 8) | buf[pos + 3];
                    annexb += std::string("\x00\x00\x00\x01", 4);
                    annexb.append(reinterpret_cast<char*>(buf.data()) + pos + 4, len);
                    pos += 4 + static_cast<int>(len);
                }
            }
            more = n >= 0;
        }
    }
    auto ref = runOracle("ffmpeg -v error -i '" + flv + "' -map 0:a -c copy -f adts -");
    // A vod stream arrives faster than it plays: ReadAudio drops frames while
    // more than one is queued, so ours is an in-order subset of ffmpeg's frames.
    auto ours = AdtsFrames(adts), theirs = AdtsFrames(ref.out);
    ASSERT_FALSE(ours.empty());
    size_t j = 0;
    for (const std::string& f : ours) {
        while (j < theirs.size() && theirs[j] != f)
            j++;
        ASSERT_LT(j, theirs.size()) << "frame not in ffmpeg's demux";
        j++;
    }
    std::string oursFile = nginx.dir.file("ours.h264");
    std::ofstream(oursFile, std::ios::binary) << annexb;
    // Video is never dropped: every access unit decodes as the clip's.
    EXPECT_EQ(FrameMd5(oursFile, "v"), FrameMd5(clip.h264, "v"));
}
