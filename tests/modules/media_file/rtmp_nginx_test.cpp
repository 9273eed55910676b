// RtmpStream against nginx's rtmp module on loopback, started by the test
// from a generated configuration: what we publish into "live" is recorded
// ("record all") and decodes to the input clip; what we play from the "vod"
// folder equals ffmpeg's demux of the same FLV. Also over IPv6 ([::1]),
// through the scripted RTMPT server (HTTP tunnelling), through danted as a
// SOCKS4 proxy, with ffmpeg pushing into "live" for us to play and pulling
// what we publish, GStreamer reading our local copy, and a recording relay
// whose capture tshark dissects.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "modules/media_file/source/mp4_annexb.h"
#include "modules/media_file/source/rtmp_stream.h"
#include "tests/modules/media_file/rtmp/rtmp_media_support.h"
#include "tests/support/rtmpt_gateway.h"
#include "tests/support/tcp_relay.h"
#include "tests/support/test_support.h"

namespace rtmp_nginx_test {

using namespace ruvedor;
using namespace wexo::test;
namespace mp4 = ruvedor::mp4;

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

namespace {

// Waits until nginx's recording of `name` decodes to the clip's pictures.
std::string RecordedPictures(const Nginx& nginx, const std::string& name, const std::string& want)
{
    std::string rec = nginx.dir.file("rec/" + name + ".flv");
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string got;
    while ((got = FrameMd5(rec, "v")) != want && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return got;
}

// Our ADTS frames are ffmpeg's, in order (a vod stream may outrun ReadAudio,
// which then drops frames); returns how many of ours were found.
size_t AdtsInOrder(const std::string& ours, const std::string& theirs)
{
    auto a = AdtsFrames(ours), b = AdtsFrames(theirs);
    size_t j = 0, found = 0;
    for (const std::string& f : a) {
        while (j < b.size() && b[j] != f)
            j++;
        if (j == b.size())
            break;
        j++;
        found++;
    }
    return found;
}

// danted (Debian's dante-server) as a SOCKS proxy on 127.0.0.1:port, run by
// the test from a generated configuration; stopped on destruction.
struct Danted {
    TempDir dir;
    uint16_t port = freeLoopbackPort();
    std::unique_ptr<Background> proc;
    Danted()
    {
        std::ofstream(dir.file("danted.conf"))
            << "logoutput: " << dir.file("danted.log") << "\n"
            << "internal: 127.0.0.1 port = " << port << "\n"
            << "external: 127.0.0.1\n"
            << "clientmethod: none\nsocksmethod: none\n"
            << "user.privileged: root\nuser.unprivileged: nobody\n"
            << "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  log: connect disconnect error\n}\n"
            << "socks pass {\n  from: 127.0.0.0/8 to: 127.0.0.0/8\n  command: connect\n"
            << "  log: connect disconnect error\n}\n"
            << "socks block {\n  from: 0.0.0.0/0 to: 0.0.0.0/0\n  log: connect error\n}\n";
        proc = std::make_unique<Background>("exec /usr/sbin/danted -f '" + dir.file("danted.conf") + "' -p '" +
                                            dir.file("danted.pid") + "' -N 1 2>>'" + dir.file("stderr.log") + "'");
    }
    std::string Log() const { return ReadFile(dir.file("danted.log")) + ReadFile(dir.file("stderr.log")); }
};

} // namespace

TEST(RtmpNginx, Ipv6PublishIntoLiveAndPlayFromVod)
{
    Nginx nginx(true);
    ASSERT_GT(nginx.pid, 0);
    RtmpClip clip(nginx.dir);
    std::string url6 = "rtmp://[::1]:" + std::to_string(nginx.port);
    {
        RtmpStream stream;
        ASSERT_TRUE(ConnectWithin(stream, url6 + "/live/s6", true));
        EXPECT_EQ(stream.connection()->Link.family, AF_INET6);
        EXPECT_TRUE(PublishClip(stream, clip));
        stream.Close();
    }
    std::string want = FrameMd5(clip.h264, "v");
    EXPECT_EQ(RecordedPictures(nginx, "s6", want), want);
    EXPECT_TRUE(nginx.LogHas("client connected '::1'", 1000) || nginx.LogHas("[::1]", 1000))
        << ReadFile(nginx.dir.file("logs/error.log"));
    std::string flv = nginx.dir.file("vod/clip.flv");
    ASSERT_EQ(runOracle("ffmpeg -v error -y -i '" + clip.h264 + "' -i '" + clip.aac +
                        "' -c copy -map 0:v -map 1:a -f flv '" + flv + "'").exitCode, 0);
    RtmpStream stream;
    ASSERT_TRUE(ConnectWithin(stream, url6 + "/vod/clip.flv", false));
    CodecInst audio;
    VideoCodec video = {};
    ASSERT_TRUE(stream.BeginPlayingInternal(audio, &video));
    PlayedMedia m = PlayAll(stream);
    std::string oursFile = nginx.dir.file("ours6.h264");
    std::ofstream(oursFile, std::ios::binary) << m.annexb;
    EXPECT_EQ(FrameMd5(oursFile, "v"), want);
}

TEST(RtmpNginx, FfmpegLivePushIsPlayedByUs)
{
    Nginx nginx;
    ASSERT_GT(nginx.pid, 0);
    RtmpClip clip(nginx.dir);
    std::string flv = nginx.dir.file("push.flv");
    ASSERT_EQ(runOracle("ffmpeg -v error -y -i '" + clip.h264 + "' -i '" + clip.aac +
                        "' -c copy -map 0:v -map 1:a -f flv '" + flv + "'").exitCode, 0);
    // We subscribe first: nginx holds the idle stream until the push starts.
    RtmpStream stream;
    ASSERT_TRUE(ConnectWithin(stream, nginx.Url("/live/p live=1 waitfor=20"), false));
    ASSERT_TRUE(nginx.LogHas("play: name='p'"));
    Background push("exec ffmpeg -v error -re -i '" + flv + "' -c copy -f flv '" + nginx.Url("/live/p") + "'");
    CodecInst audio;
    VideoCodec video = {};
    ASSERT_TRUE(stream.BeginPlayingInternal(audio, &video));
    EXPECT_EQ(audio.plfreq, 48000);
    EXPECT_EQ(video.width, 320);
    EXPECT_EQ(video.height, 240);
    PlayedMedia m = PlayAll(stream, 50);
    EXPECT_EQ(push.Wait(20000), 0);
    EXPECT_EQ(m.pictures, 50);
    // Every picture as ffmpeg's demux of the FLV gives it, and decoded as the clip.
    auto ref = runOracle("ffmpeg -v error -i '" + flv + "' -map 0:v -c copy -bsf:v h264_mp4toannexb -f h264 -");
    std::string oursFile = nginx.dir.file("ours.h264");
    std::ofstream(oursFile, std::ios::binary) << m.annexb;
    EXPECT_EQ(FrameMd5(oursFile, "v"), FrameMd5(clip.h264, "v"));
    EXPECT_EQ(mp4::SplitAnnexB(reinterpret_cast<const uint8_t*>(m.annexb.data()), m.annexb.size()).size(),
              mp4::SplitAnnexB(reinterpret_cast<const uint8_t*>(ref.out.data()), ref.out.size()).size());
    // ADTS frames: ffmpeg's, in order; a live stream at its own pace loses
    // none up to the last picture (audio runs a few frames past it).
    auto adtsRef = runOracle("ffmpeg -v error -i '" + flv + "' -map 0:a -c copy -f adts -");
    size_t theirs = AdtsFrames(adtsRef.out).size(), ours = AdtsFrames(m.adts).size();
    EXPECT_EQ(AdtsInOrder(m.adts, adtsRef.out), ours);
    EXPECT_GE(ours + 5, theirs) << "ours " << ours << " of " << theirs;
    EXPECT_EQ(m.adts, adtsRef.out.substr(0, m.adts.size()));
}

TEST(RtmpNginx, FfmpegPullsOurStreamAndGstreamerReadsOurCopy)
{
    Nginx nginx;
    ASSERT_GT(nginx.pid, 0);
    RtmpClip clip(nginx.dir);
    std::string pulled = nginx.dir.file("pulled.flv");
    // ffmpeg subscribes first and ends when the publisher leaves.
    // A live stream has no end for ffmpeg: it stops 3 s after the data did.
    Background pull("exec ffmpeg -v error -y -rw_timeout 3000000 -i '" + nginx.Url("/live/q") +
                    "' -c copy -f flv '" + pulled + "'");
    ASSERT_TRUE(nginx.LogHas("play: name='q'", 15000)) << ReadFile(nginx.dir.file("logs/error.log"));
    RtmpStream::SetLocalCopyFolder(nginx.dir.path().c_str());
    std::string copy = nginx.dir.file("copy.flv");
    {
        RtmpStream stream;
        ASSERT_TRUE(ConnectWithin(stream, nginx.Url("/live/q filepath=copy.flv"), true));
        EXPECT_TRUE(PublishClip(stream, clip));
        stream.Close();
    }
    RtmpStream::SetLocalCopyFolder(nullptr);
    EXPECT_NE(pull.Wait(30000), -1);
    std::string want = FrameMd5(clip.h264, "v");
    EXPECT_EQ(FrameMd5(pulled, "v"), want);
    EXPECT_EQ(FrameMd5(pulled, "a"), FrameMd5(clip.aac, "a"));
    EXPECT_EQ(FrameMd5(copy, "v"), want);
    // GStreamer's flvdemux reads the copy: its pictures decode (avdec_h264)
    // as the clip's, frame for frame, and its AAC frames are the clip's.
    std::string yuv = nginx.dir.file("gst.yuv"), adts = nginx.dir.file("gst.aac");
    auto gst = runOracle("gst-launch-1.0 -q filesrc location='" + copy + "' ! flvdemux name=d "
                         "d.video ! queue ! capssetter caps=video/x-h264,alignment=au ! avdec_h264 ! videoconvert ! "
                         "video/x-raw,format=I420 ! filesink location='" + yuv + "' "
                         "d.audio ! queue ! aacparse ! audio/mpeg,stream-format=adts ! filesink location='" + adts +
                         "' 2>&1");
    EXPECT_EQ(gst.exitCode, 0) << gst.out;
    auto frames = runPython("import hashlib, sys\n"
                            "d = open(sys.argv[1], 'rb').read()\n"
                            "n = 320 * 240 * 3 // 2\n"
                            "for i in range(0, len(d), n):\n"
                            "    print(' ' + hashlib.md5(d[i:i + n]).hexdigest())\n",
                            {yuv});
    EXPECT_EQ(frames.out, want);
    auto clipFrames = AdtsFrames(ReadFile(clip.aac)), gstFrames = AdtsFrames(ReadFile(adts));
    ASSERT_EQ(gstFrames.size(), clipFrames.size());
    for (size_t i = 0; i < clipFrames.size(); i++)
        EXPECT_EQ(gstFrames[i].substr(7), clipFrames[i].substr(7)) << i;
}

TEST(RtmpNginx, TunnelledPublishAndPlayThroughTheScriptedRtmptServer)
{
    Nginx nginx;
    ASSERT_GT(nginx.pid, 0);
    RtmpClip clip(nginx.dir);
    uint16_t port = freeLoopbackPort();
    RtmptGateway gateway(port, "127.0.0.1", nginx.port);
    ASSERT_TRUE(gateway.Listening());
    std::string url = "rtmpt://127.0.0.1:" + std::to_string(port);
    {
        RtmpStream stream;
        ASSERT_TRUE(ConnectWithin(stream, url + "/live/t", true));
        EXPECT_TRUE(PublishClip(stream, clip));
        stream.Close();
    }
    std::string want = FrameMd5(clip.h264, "v");
    EXPECT_EQ(RecordedPictures(nginx, "t", want), want);
    EXPECT_EQ(FrameMd5(nginx.dir.file("rec/t.flv"), "a"), FrameMd5(clip.aac, "a"));
    std::string flv = nginx.dir.file("vod/clip.flv");
    ASSERT_EQ(runOracle("ffmpeg -v error -y -i '" + clip.h264 + "' -i '" + clip.aac +
                        "' -c copy -map 0:v -map 1:a -f flv '" + flv + "'").exitCode, 0);
    PlayedMedia m;
    {
        RtmpStream stream;
        ASSERT_TRUE(ConnectWithin(stream, url + "/vod/clip.flv", false));
        CodecInst audio;
        VideoCodec video = {};
        ASSERT_TRUE(stream.BeginPlayingInternal(audio, &video));
        EXPECT_EQ(audio.plfreq, 48000);
        m = PlayAll(stream);
    }
    std::string oursFile = nginx.dir.file("ours.h264");
    std::ofstream(oursFile, std::ios::binary) << m.annexb;
    EXPECT_EQ(FrameMd5(oursFile, "v"), want);
    auto ref = runOracle("ffmpeg -v error -i '" + flv + "' -map 0:a -c copy -f adts -");
    EXPECT_GT(AdtsInOrder(m.adts, ref.out), 0u);
    EXPECT_EQ(AdtsInOrder(m.adts, ref.out), AdtsFrames(m.adts).size());
    EXPECT_EQ(gateway.Sessions(), 2);
    for (const auto& q : gateway.Requests())
        EXPECT_EQ(q.head.find("\n"), q.head.find("\r\n") + 1) << q.head;
}

TEST(RtmpNginx, Socks4ThroughDante)
{
    Nginx nginx;
    ASSERT_GT(nginx.pid, 0);
    Danted dante;
    ASSERT_GT(dante.proc->pid, 0);
    RtmpClip clip(nginx.dir);
    {
        RtmpStream stream;
        ASSERT_TRUE(ConnectWithin(stream, nginx.Url("/live/k socks=127.0.0.1:" + std::to_string(dante.port)), true))
            << dante.Log();
        EXPECT_TRUE(PublishClip(stream, clip));
        stream.Close();
    }
    std::string want = FrameMd5(clip.h264, "v");
    EXPECT_EQ(RecordedPictures(nginx, "k", want), want);
    // The proxy logged the connection it made for us.
    std::string log = dante.Log();
    EXPECT_NE(log.find("127.0.0.1." + std::to_string(nginx.port)), std::string::npos) << log;
}

TEST(RtmpNginx, RelayedPlayShowsCommandOrderAndAcknowledgement)
{
    // nginx announces a window of 2,500,000 bytes (its default is 5,000,000),
    // the client's own default: the acknowledgement is due after 1,250,000.
    Nginx nginx(false, "  ack_window 2500000;\n");
    ASSERT_GT(nginx.pid, 0);
    // A vod file of more than 1.25 MB (noisy pictures), so the client acknowledges.
    std::string flv = nginx.dir.file("vod/big.flv");
    ASSERT_EQ(runOracle("ffmpeg -v error -y -f lavfi -i 'testsrc=size=640x480:rate=25,noise=alls=40:allf=t' -f lavfi "
                        "-i sine=sample_rate=48000 -t 2 -c:v libx264 -preset ultrafast -qp 28 -g 25 -bf 0 "
                        "-pix_fmt yuv420p -c:a aac -ac 2 -f flv '" + flv + "'").exitCode, 0);
    ASSERT_GT(ReadFile(flv).size(), 1400000u);
    uint16_t port = freeLoopbackPort();
    TcpRelay relay(port, nginx.port);
    ASSERT_TRUE(relay.Listening());
    {
        RtmpStream stream;
        ASSERT_TRUE(stream.Connect(("rtmp://127.0.0.1:" + std::to_string(port) + "/vod/big.flv").c_str(), false));
        CodecInst audio;
        VideoCodec video = {};
        ASSERT_TRUE(stream.BeginPlayingInternal(audio, &video));
        PlayedMedia m = PlayAll(stream, 50);
        EXPECT_EQ(m.pictures, 50);
        stream.Close();
    }
    ASSERT_TRUE(relay.WaitClosed());
    std::string pcap = nginx.dir.file("play.pcap");
    auto conv = runOracle("/usr/bin/python3 '" WEXO_SOURCE_DIR "/tests/modules/media_file/rtmp/wire2pcap.py' '" +
                          pcap + "'", relay.WireText());
    ASSERT_EQ(conv.exitCode, 0);
    // Our commands in order, from our side of the connection.
    auto cmds = runOracle("tshark -r '" + pcap + "' -Y 'rtmpt && ip.src==127.0.0.1' -T fields -E occurrence=f "
                          "-e amf.string 2>/dev/null | grep -v '^$'");
    std::vector<std::string> order;
    for (size_t pos = 0; pos < cmds.out.size();) {
        size_t nl = cmds.out.find('\n', pos);
        order.push_back(cmds.out.substr(pos, nl - pos));
        pos = nl == std::string::npos ? cmds.out.size() : nl + 1;
    }
    std::vector<std::string> want = {"connect", "createStream", "play", "deleteStream"};
    EXPECT_EQ(order, want) << cmds.out;
    auto chunk = runOracle("tshark -r '" + pcap + "' -Y 'rtmpt.scm.chunksize && ip.src==127.0.0.1' -T fields "
                           "-e rtmpt.scm.chunksize 2>/dev/null");
    EXPECT_EQ(chunk.out.substr(0, 5), "4096\n");
    // The first acknowledgement, once more than 1,250,000 bytes came in.
    auto ack = runOracle("tshark -r '" + pcap + "' -Y 'rtmpt.header.typeid==3 && ip.src==127.0.0.1' -T fields "
                         "-E occurrence=f -e rtmpt.scm.seq 2>/dev/null");
    ASSERT_FALSE(ack.out.empty());
    long first = atol(ack.out.c_str());
    EXPECT_GT(first, 1250000);
    EXPECT_LT(first, 1250000 + 20000);
}

}  // namespace rtmp_nginx_test
