// wexo:sanitize
// RtmpStream's reading side against a scripted server that sends a chosen
// sequence of FLV messages after Play.Start.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <functional>
#include <string>
#include <vector>

#include "modules/media_file/source/rtmp_stream.h"
#include "tests/modules/media_file/rtmp/rtmp_script_server.h"
#include "tests/support/test_support.h"

namespace rtmp_stream_play_test {

using namespace ruvedor;
using wexo::test::Amf0;
using wexo::test::RtmpMsg;
using wexo::test::RtmpScriptServer;

namespace {

// One message for the server to send: type 8 is audio, 9 video and 18 data. ts is in milliseconds,
// and body is the FLV tag body without the tag header.
struct Media {
    int type;
    uint32_t ts;
    std::string body;
};

// 0xaf marks AAC, and the zero byte after it says that a configuration follows, not a frame. Index
// 3 with 2 channels gives 0x11 0x90: the index is split, its upper bits ending the first byte and
// its low bit starting the second. The cases use index 3 (48 kHz), 4 (44.1 kHz), 5 (32 kHz) and 8
// (16 kHz).
std::string AacHeader(int index, int channels)
{
    // AudioSpecificConfig: object type 2 (LC), sampling index, channels.
    uint8_t b2 = static_cast<uint8_t>((2 << 3) | (index >> 1));
    uint8_t b3 = static_cast<uint8_t>(((index & 1) << 7) | (channels << 3));
    return std::string{'\xaf', '\x00', static_cast<char>(b2), static_cast<char>(b3)};
}

// n counts only the raw AAC bytes after the two tag bytes. The default 6 comes back from ReadAudio
// as 13 bytes, because a 7-byte ADTS header is put in front.
std::string AacFrame(char fill, size_t n = 6)
{
    return std::string("\xaf\x01", 2) + std::string(n, fill);
}

// An AVC configuration record with one SPS and one PPS, each behind a 16-bit big-endian length.
// After the NAL type byte both are filler, so only their lengths carry meaning; each length must
// be at least 1, or the "- 1" fill count wraps.
std::string AvcHeader(size_t spsLen = 25, size_t ppsLen = 4)
{
    // The length 11 is passed explicitly because the literal holds zero bytes, which would
    // otherwise end the string early.
    std::string b("\x17\x00\x00\x00\x00\x01\x64\x00\x1f\xff\xe1", 11);
    b += static_cast<char>(spsLen >> 8);
    b += static_cast<char>(spsLen & 0xff);
    b += '\x67' + std::string(spsLen - 1, 's');
    b += '\x01';
    b += static_cast<char>(ppsLen >> 8);
    b += static_cast<char>(ppsLen & 0xff);
    b += '\x68' + std::string(ppsLen - 1, 'p');
    return b;
}

// One NAL unit behind a 4-byte length. Only the low length byte is filled in, so n must stay
// within 1 to 255. A key frame uses 0x17 with NAL byte 0x65 (IDR), another frame 0x27 with 0x41.
std::string AvcFrame(bool key, size_t n = 8)
{
    std::string b = key ? std::string("\x17\x01\x00\x00\x00", 5) : std::string("\x27\x01\x00\x00\x00", 5);
    b += std::string{0, 0, 0, static_cast<char>(n)};
    b += (key ? '\x65' : '\x41') + std::string(n - 1, 'x');
    return b;
}

// The entries callback writes its keys inside the open object, in the order it calls them; that
// order is part of what the metadata cases test.
std::string Meta(const std::function<void(Amf0&)>& entries, bool setDataFrame = false)
{
    Amf0 a;
    if (setDataFrame)
        a.str("@setDataFrame");
    a.str("onMetaData").beginObject();
    entries(a);
    a.endObject();
    return a.out;
}

// Serves Play.Start and then `media` on stream 1; the server keeps the connection open.
struct PlayFixture {
    // Declared before the server, whose initializer uses it; members are built in declaration
    // order.
    uint16_t port = wexo::test::freeLoopbackPort();
    RtmpScriptServer server;
    // Declared last, so it is destroyed first, while the server it talks to still exists.
    RtmpStream stream;
    // The handler copies the list because it runs long after this constructor's parameter is gone.
    explicit PlayFixture(std::vector<Media> media)
        : server(port, [media](RtmpScriptServer& s, const RtmpMsg& m) {
              // The default script goes first, so its answer to "play" is sent ahead of the media.
              RtmpScriptServer::DefaultScript(s, m);
              if (m.command == "play") {
                  for (const Media& x : media)
                      s.Send(x.type, x.type == 18 ? 5 : 6, 1, x.ts, x.body);
              }
          })
    {
    }
    // Extra options are appended to the URL as they are, so each must begin with a space, as in "
    // delay=1". The final false opens the stream for playing; the publishing test passes true.
    bool Connect(const std::string& options = "")
    {
        return stream.Connect(("rtmp://127.0.0.1:" + std::to_string(port) + "/live/s waitfor=1" + options).c_str(),
                              false);
    }
};

} // namespace

TEST(RtmpPlay, MetadataAndCodecLearningCases)
{
    // The width comes before the codec id here. The case that expects a rejection puts
    // videocodecid first.
    auto videoOnlyMeta = Meta([](Amf0& a) { a.key("width").num(640).key("height").num(360).key("videocodecid").num(7); });
    std::vector<Media> videoRun;
    videoRun.push_back({9, 0, AvcHeader()});
    for (int i = 0; i < 80; i++)
        videoRun.push_back({9, static_cast<uint32_t>(i * 40), AvcFrame(i == 0)});
    // When ok is false, the remaining expectations are not looked at. A plfreq of 0 means no audio
    // was found, and then channels is not checked either; width counts only when withVideo is set.
    struct {
        const char* name;
        std::vector<Media> media;
        bool withVideo;
        bool ok;
        int plfreq;
        int channels;
        int width;
    } cases[] = {
        {"video only with metadata", [&] {
             std::vector<Media> m = {{18, 0, videoOnlyMeta}};
             m.insert(m.end(), videoRun.begin(), videoRun.end());
             return m;
         }(), true, true, 0, 0, 640},
        {"no metadata, no audio", videoRun, true, true, 0, 0, 1920},
        {"videocodecid 7 first is rejected",
         {{18, 0, Meta([](Amf0& a) { a.key("videocodecid").num(7).key("width").num(1); })}}, true, false, 0, 0, 0},
        {"audio only passes the same metadata",
         {{18, 0, Meta([](Amf0& a) { a.key("videocodecid").num(7).key("width").num(1); })},
          {8, 0, AacHeader(3, 2)}, {8, 20, AacFrame('a')}}, false, true, 48000, 2, 0},
        {"audio only ends at the sequence header", {{8, 0, AacHeader(8, 1)}, {8, 20, AacFrame('a')}}, false, true,
         16000, 1, 0},
        {"audiosamplesize 8 rejects",
         {{18, 0, Meta([](Amf0& a) { a.key("width").num(2).key("audiosamplesize").num(8); }, true)}}, true, false, 0,
         0, 0},
        {"an empty sequence header before the real one (ffmpeg's FLV)",
         {{8, 0, std::string("\xaf\x00", 2)}, {8, 0, AacHeader(3, 2)}, {8, 0, AacFrame('a')}}, false, true, 48000, 2,
         0},
        {"44.1 kHz is refused", {{8, 0, AacHeader(4, 2)}}, false, false, 0, 0, 0},
        {"mp3 audio is invalid", {{8, 0, std::string("\x2f\x00\x00\x00", 4)}}, false, false, 0, 0, 0},
        {"video and audio with metadata",
         {{18, 0, Meta([](Amf0& a) {
              // Here the codec ids are strings, where the other metadata uses the number 7. The
              // sample rate and mono flag agree with the AAC header that follows: index 5 is 32000
              // Hz, with 1 channel.
              a.key("width").num(320).key("height").num(240).key("framerate").num(25).key("videocodecid").str("avc1");
              a.key("audiocodecid").str("mp4a").key("audiosamplerate").num(32000).key("stereo").boolean(false);
          }, true)},
          {9, 0, AvcHeader()}, {8, 0, AacHeader(5, 1)}, {8, 0, AacFrame('a')}, {9, 0, AvcFrame(true)}},
         true, true, 32000, 1, 320},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new port, server and stream for each case, so nothing learned from one sequence
        // reaches the next.
        PlayFixture f(c.media);
        ASSERT_TRUE(f.Connect());
        CodecInst audio;
        VideoCodec video = {};
        bool ok = f.stream.BeginPlayingInternal(audio, c.withVideo ? &video : nullptr);
        EXPECT_EQ(ok, c.ok);
        if (!ok)
            continue;
        EXPECT_EQ(audio.plfreq, c.plfreq);
        EXPECT_STREQ(audio.plname, "AAC");
        if (c.plfreq) {
            EXPECT_EQ(audio.channels, c.channels);
            EXPECT_EQ(audio.cookielen, 4);
            // The string comparison also needs a zero byte right after the four cookie bytes.
            EXPECT_STREQ(reinterpret_cast<char*>(audio.cookie), "adts");
        }
        if (c.withVideo) {
            EXPECT_EQ(video.width, c.width);
            EXPECT_STREQ(video.payloadName, "H264");
        }
    }
}

TEST(RtmpPlay, DelayThresholdCountsQueuedAudio)
{
    // At 48 kHz and 1024 samples, "delay" 21 waits for 985 frames; 22 overflows the queue.
    std::vector<Media> media = {{8, 0, AacHeader(3, 2)}};
    // The list is longer than either delay needs: 21 x 48000 / 1024 is 984.4, rounded up to 985
    // frames, and 22 gives 1031.25, so 1032. The failure at 22 is therefore not caused by running
    // out of frames.
    for (int i = 0; i < 1100; i++)
        media.push_back({8, static_cast<uint32_t>(i * 21), AacFrame('a')});
    for (int delay : {21, 22}) {
        SCOPED_TRACE(delay);
        PlayFixture f(media);
        ASSERT_TRUE(f.Connect(" delay=" + std::to_string(delay)));
        CodecInst audio;
        VideoCodec video = {};
        EXPECT_EQ(f.stream.BeginPlayingInternal(audio, &video), delay == 21);
    }
}

TEST(RtmpPlay, ReadAudioAndVideoConversions)
{
    std::vector<Media> media = {{8, 0, AacHeader(3, 2)}, {8, 10, AacFrame('1')}, {8, 20, AacFrame('2')},
                                {8, 30, AacFrame('3')}};
    PlayFixture f(media);
    ASSERT_TRUE(f.Connect(" delay=0"));
    CodecInst audio;
    ASSERT_TRUE(f.stream.BeginPlayingInternal(audio, nullptr));
    // Wait for the three frames to be queued by a read: the first read drops
    // frames while more than one is queued behind.
    uint8_t buf[64];
    int delta = -1;
    uint32_t ts = 0;
    int n = f.stream.ReadAudio(buf, sizeof(buf), delta, ts);
    ASSERT_EQ(n, 13);
    // The first frame has no predecessor to measure from, so the -1 set above must be overwritten
    // with 0.
    EXPECT_EQ(delta, 0);
    // ADTS: FF F1, LC, index 3, 2 channels, length 13, fullness 7FF.
    EXPECT_EQ(buf[0], 0xff);
    EXPECT_EQ(buf[1], 0xf1);
    // Byte 2 is 0x40 for LC plus index 3 shifted left by 2, 0x0c. The length 13 is spread over
    // bytes 3 to 5: 13 >> 3 gives 0x01, and its low three bits, 5, give 0xa0, joined by 0x1f from
    // the fullness field.
    EXPECT_EQ(buf[2], 0x4c);
    EXPECT_EQ(buf[3], 0x80);
    EXPECT_EQ(buf[4], 0x01);
    EXPECT_EQ(buf[5], 0xbf);
    EXPECT_EQ(buf[6], 0xfc);

    // ReadVideoPacket: one 25-byte SPS and one 4-byte PPS -> 37 bytes, 2 units.
    std::string hdr = AvcHeader(25, 4);
    RTMPPacket p = {};
    p.m_packetType = RTMP_PACKET_TYPE_VIDEO;
    // The packet only borrows the string's bytes, so the string must outlive the calls and
    // RTMPPacket_Free must not be used on it.
    p.m_body = hdr.data();
    p.m_nBodySize = static_cast<uint32_t>(hdr.size());
    std::vector<uint8_t> out(64);
    int count = 0;
    // Each unit is written behind a 4-byte length: 4 + 25 + 4 + 4 = 37. The second length field
    // therefore starts at offset 29, and an output of 36 bytes is one too few.
    EXPECT_EQ(f.stream.ReadVideoPacket(&p, out.data(), static_cast<uint32_t>(out.size()), &count), 37);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(out[3], 25);
    EXPECT_EQ(out[4], 0x67);
    EXPECT_EQ(out[29 + 3], 4);
    // Too small an output, a unit past the end, a short NAL message.
    EXPECT_EQ(f.stream.ReadVideoPacket(&p, out.data(), 36, &count), -1);
    std::string bad = AvcFrame(true);
    // Five tag bytes come first, so the NAL length occupies bytes 5 to 8. Its low byte now claims
    // 100 bytes where 8 follow.
    bad[8] = 100;
    p.m_body = bad.data();
    p.m_nBodySize = static_cast<uint32_t>(bad.size());
    EXPECT_EQ(f.stream.ReadVideoPacket(&p, out.data(), 64, &count), -1);
    // Only one byte is left after the five tag bytes, too few for a length field. That yields 0
    // bytes rather than the error -1.
    std::string shortMsg("\x17\x01\x00\x00\x00\x00", 6);
    p.m_body = shortMsg.data();
    p.m_nBodySize = 6;
    EXPECT_EQ(f.stream.ReadVideoPacket(&p, out.data(), 64, &count), 0);
}

TEST(RtmpPlay, ReadAudioKeepsOneFrameQueuedAndVideoDeltas)
{
    {
        // "delay" 1 at 16 kHz: preloading ends with 16 frames queued; the first
        // read drops frames until one is left behind the one returned.
        std::vector<Media> media = {{8, 0, AacHeader(8, 1)}};
        // 16000 / 1024 is 15.6, so one second of delay takes 16 frames, exactly the number sent.
        // 1024 samples last 64 ms, and the differing fill letters show which frame a read
        // returned.
        for (int i = 0; i < 16; i++)
            media.push_back({8, static_cast<uint32_t>(10 + i * 64), AacFrame(static_cast<char>('a' + i))});
        PlayFixture f(media);
        ASSERT_TRUE(f.Connect(" delay=1"));
        CodecInst audio;
        VideoCodec video = {};
        ASSERT_TRUE(f.stream.BeginPlayingInternal(audio, &video));
        uint8_t buf[64];
        int delta;
        uint32_t ts;
        ASSERT_EQ(f.stream.ReadAudio(buf, sizeof(buf), delta, ts), 13);
        // Byte 7 is the first after the ADTS header. Frames 0 to 13 were dropped, and frame 14
        // carries timestamp 10 + 14 x 64 = 906.
        EXPECT_EQ(buf[7], 'a' + 14);
        EXPECT_EQ(ts, 10u + 14 * 64);
        ASSERT_EQ(f.stream.ReadAudio(buf, sizeof(buf), delta, ts), 13);
        EXPECT_EQ(buf[7], 'a' + 15);
    }
    {
        std::vector<Media> media = {{9, 0, AvcHeader()}};
        for (int i = 0; i < 62; i++)
            media.push_back({9, static_cast<uint32_t>(i * 40), AvcFrame(i == 0)});
        PlayFixture f(media);
        ASSERT_TRUE(f.Connect());
        CodecInst audio;
        VideoCodec video = {};
        ASSERT_TRUE(f.stream.BeginPlayingInternal(audio, &video));
        EXPECT_EQ(audio.plfreq, 0);
        std::vector<uint8_t> buf(4096);
        // The frames lie at 0, 40 and 80 ms. The first delta is 1 instead of 0, and the second
        // gives that millisecond back, so the running sums are 1, 40 and 80 and the reader's clock
        // does not drift.
        std::vector<int> deltas;
        for (int i = 0; i < 3; i++) {
            int delta = -1;
            uint32_t ts = 0;
            int n = f.stream.ReadVideo(buf.data(), static_cast<uint32_t>(buf.size()), delta, ts);
            ASSERT_GT(n, 0);
            deltas.push_back(delta);
        }
        // The first access unit carries the parameter sets and the key frame at 0.
        EXPECT_EQ(deltas, (std::vector<int>{1, 39, 40}));
    }
}

TEST(RtmpPlay, StopFromAnotherThreadEndsABlockedRead)
{
    PlayFixture f({});
    ASSERT_TRUE(f.Connect(" waitfor=30"));
    // Atomic because the reader thread writes it while this thread exists alongside; the join
    // below orders the final read.
    std::atomic<bool> returned{false};
    std::thread reader([&] {
        CodecInst audio;
        EXPECT_FALSE(f.stream.BeginPlayingInternal(audio, nullptr));
        returned = true;
    });
    // The read blocks for up to 30 s; Stop must end it at once. (Stopping
    // before the read starts ends it as well: the pause only makes the
    // blocked case the usual one.)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    f.stream.Stop();
    // The connection is inspected only after the join, when the reader can no longer be using it.
    reader.join();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(RTMP_IsConnected(f.stream.connection()));
    // Stop ends the session in order: the last message the server sees is deleteStream, not just a
    // dropped socket.
    EXPECT_TRUE(f.server.WaitFor([](const std::vector<RtmpMsg>& m) {
        return !m.empty() && m.back().command == "deleteStream";
    }));
    EXPECT_TRUE(f.stream.Close());
}

TEST(RtmpPublish, LocalCopyGrowsAfterTheConnectionIsLost)
{
    wexo::test::TempDir dir;
    // The folder is a static setting shared by all streams, which is why it is cleared again at
    // the end.
    RtmpStream::SetLocalCopyFolder(dir.path().c_str());
    uint16_t port = wexo::test::freeLoopbackPort();
    RtmpScriptServer server(port, [](RtmpScriptServer& s, const RtmpMsg& m) {
        RtmpScriptServer::DefaultScript(s, m);
        if (m.type == 8)
            s.CloseClient();   // the first audio message ends the connection
    });
    RtmpStream stream;
    ASSERT_TRUE(stream.Connect(("rtmp://127.0.0.1:" + std::to_string(port) + "/live/s?filepath=c.flv").c_str(), true));
    ASSERT_TRUE(stream.BeginPublishingInternal(0, 0, 0, 0, 48000, 16, 2, 128));
    // The ADTS length field must match the buffer: 107 >> 3 is 0x0d, and the low three bits, 3,
    // give 0x60 | 0x1f = 0x7f.
    uint8_t adts[7 + 100] = {0xff, 0xf1, 0x4c, 0x80, 0x0d, 0x7f, 0xfc};
    uint32_t sent = 0;
    ASSERT_TRUE(stream.SendAACPacket(adts, sizeof(adts), sent * 21));
    sent++;
    // Once the server has closed, sends fail on the network within a few
    // frames; each still "succeeds" into the local copy.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server.Closed() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(server.Closed(), 1);
    // A send can still succeed locally after the peer has closed, so the loss shows only after
    // some more frames. The cap of 5000 ends the loop if it never shows.
    while (!stream.networkLost() && sent < 5000) {
        EXPECT_TRUE(stream.SendAACPacket(adts, sizeof(adts), sent * 21));
        sent++;
    }
    EXPECT_TRUE(stream.networkLost());
    EXPECT_EQ(stream.connection(), nullptr);
    for (int i = 0; i < 100; i++, sent++)
        EXPECT_TRUE(stream.SendAACPacket(adts, sizeof(adts), sent * 21));
    // The copy is closed before ffprobe opens it, so that the count covers a finished file.
    stream.Close();
    RtmpStream::SetLocalCopyFolder(nullptr);
    // Every frame is in the copy: ffprobe counts them.
    auto probe = wexo::test::runOracle("ffprobe -v error -count_packets -show_entries stream=codec_name,nb_read_packets "
                                       "-of csv=p=0 '" + dir.file("c.flv") + "'");
    EXPECT_EQ(probe.out, "aac," + std::to_string(sent) + "\n");
}

}  // namespace rtmp_stream_play_test
