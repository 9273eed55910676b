// Our video sender's packets (H.264, H.265, VP8, VP9, H.263-1998, with and without
// RED+ULPFEC) depacketized and decoded by GStreamer; the
// decoded frames must equal ffmpeg's decode of the clip itself.
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/rtp_rtcp/source/rtp_sender_video.h"
#include "tests/modules/rtp_rtcp/rtp_test_util.h"
#include "tools/video_clip.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <iterator>
#include <string>
#include <vector>

using namespace ruvedor;
using namespace rtptest;
using wexo::test::runOracle;
using wexo::test::shellQuote;
using ClipFrame = wexo::tools::VideoFrame;  // ruvedor has a VideoFrame too

namespace {

// A clip and ffmpeg's own decode of it, made once per encoder.
struct Clip {
    std::string path;
    // All five frames as planar 4:2:0 bytes, back to back; the GStreamer output is compared with
    // this whole buffer.
    Bytes decoded;
};

} // namespace

// Each row is encoded, cut into frames, sent through RTPSender into a CapturingTransport and
// written to a file, while a pipeline reading that file is added to one string. GStreamer starts
// only after the loop, so a failed ASSERT in one row ends the test before any row is decoded.
TEST(RtpVideoInterop, GStreamerDepacketizesOurPackets)
{
    struct Case {
        const char* name;
        const char* encoder;    // ffmpeg output options
        // Also the key into clips: rows with the same file name must have the same encoder
        // options, because only the first of them encodes. Both H264 rows share clip.h264 this
        // way.
        const char* file;
        const char* rtpName;
        const char* depay;      // GStreamer depayloader and decoder
        bool fec;
        int mtu;
    } cases[] = {
        {"H264", "-c:v libx264 -bf 0 -x264-params aud=1 -f h264", "clip.h264", "H264",
         "rtph264depay ! avdec_h264", false, 300},
        {"VP8", "-c:v libvpx -f ivf", "clip.ivf", "VP8", "rtpvp8depay ! avdec_vp8", false, 200},
        {"VP9", "-c:v libvpx-vp9 -f ivf", "clip9.ivf", "VP9", "rtpvp9depay ! avdec_vp9", false, 150},
        {"VP8 RED+FEC", "-c:v libvpx -f ivf", "clip.ivf", "VP8",
         "rtpvp8depay ! avdec_vp8", true, 200},
        {"H265", "-c:v libx265 -x265-params bframes=0:aud=1:log-level=error -f hevc", "clip.h265", "H265",
         "rtph265depay ! avdec_h265", false, 300},
        {"H264 RED+FEC", "-c:v libx264 -bf 0 -x264-params aud=1 -f h264", "clip.h264", "H264",
         "rtph264depay ! avdec_h264", true, 300},
        {"H263-1998", "-c:v h263p -f h263", "clip.h263", "H263-1998", "rtph263pdepay ! avdec_h263", false, 200},
    };
    wexo::test::TempDir dir;
    // A std::map keeps its elements in place when others are inserted, so the Clip pointers kept
    // in outputs stay valid while later rows add clips.
    std::map<std::string, Clip> clips;
    struct Output {
        std::string name, yuv;
        const Clip* clip;
    };
    std::vector<Output> outputs;
    std::string pipelines;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!clips.count(c.file)) {
            Clip& made = clips[c.file];
            made.path = dir.file(c.file);
            const std::string raw = made.path + ".yuv";
            // The && makes the exit code cover both steps: a failed encode fails the whole
            // command, and the decode then never runs.
            auto e = runOracle("ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=10 -frames:v 5 "
                               "-pix_fmt yuv420p " + std::string(c.encoder) + " " +
                               shellQuote(made.path) + " && ffmpeg -v error -i " +
                               shellQuote(made.path) + " -f rawvideo -pix_fmt yuv420p " +
                               shellQuote(raw));
            ASSERT_EQ(0, e.exitCode);
            made.decoded = readFile(raw);
            // 4:2:0 needs 3/2 bytes per pixel: 64 * 48 * 3 / 2 = 4608 a frame, 23040 for five. A
            // dropped or repeated frame shows up here and not later as a GStreamer mismatch.
            ASSERT_EQ(5u * 64 * 48 * 3 / 2, made.decoded.size());
        }
        const Clip& clip = clips[c.file];
        const Bytes stream = readFile(clip.path);
        const std::string codec = c.rtpName;
        const bool h264 = codec == "H264" || codec == "H265";   // NAL units in a fragmentation header
        std::vector<ClipFrame> frames;
        wexo::tools::IvfInfo ivf;
        if (h264)
            frames = wexo::tools::annexBAccessUnits(stream, codec == "H265");
        else if (codec == "H263-1998")
            frames = wexo::tools::h263Pictures(stream);
        else
            ASSERT_TRUE(wexo::tools::ivfFrames(stream, ivf, frames));
        ASSERT_EQ(5u, frames.size());

        FakeRtpClock clock;
        CapturingTransport transport;
        RTPSender sender(1, false, &clock);
        sender.RegisterSendTransport(&transport);
        sender.SetSequenceNumber(65530);   // crosses the wrap
        sender.SetMaxPayloadLength(static_cast<uint16_t>(c.mtu), 28);
        // Payload type 96 and the 90000 Hz clock must agree with the caps written into the
        // pipeline below.
        ASSERT_EQ(0, sender.RegisterPayload(c.rtpName, 96, 90000, 0, 0));
        if (c.fec) {
            sender.Video()->SetGenericFECStatus(true, 116, 117);
            sender.Video()->SetFECCodeRate(128, 128, 1);
        }
        for (size_t i = 0; i < frames.size(); ++i) {
            const ClipFrame& f = frames[i];
            // Made anew for each frame so that no NAL offsets of the frame before remain; codecs
            // without NAL units pass a null pointer instead.
            RTPFragmentationHeader frag;
            if (h264)
                nalFragmentation(frag, f);
            RTPVideoTypeHeader hdr{};
            hdr.VP8.InitRTPVideoHeaderVP8();
            hdr.VP8.pictureId = static_cast<int16_t>(i);
            if (std::string(c.rtpName) == "VP9") {
                hdr.VP9.InitRTPVideoHeaderVP9();
                hdr.VP9.pictureId = static_cast<int16_t>(i);
                hdr.VP9.interPicPredicted = i > 0;
            } else {
                hdr.H264.mode = 1;
            }
            // The clip runs at 10 frames a second, so timestamps step by 90000 / 10 = 9000: 0,
            // 9000, up to 36000.
            ASSERT_EQ(0, sender.SendOutgoingData(f.key ? kVideoFrameKey : kVideoFrameDelta, 96,
                                                 static_cast<uint32_t>(9000 * i), f.data.data(),
                                                 static_cast<uint32_t>(f.data.size()),
                                                 h264 ? &frag : nullptr, nullptr, &hdr));
        }
        // RFC 4571 framing: a 16-bit length before each packet. With RED the
        // media packets are unwrapped (FEC packets dropped) as a RED decoder would.
        std::vector<Bytes> media;
        size_t fecPackets = 0;
        for (const Bytes& p : transport.packets) {
            if (c.fec) {
                // The low seven bits of byte 1 are the payload type; the top bit is the marker.
                // Byte 12 is the first after the fixed RTP header, so it is the RED block header,
                // whose low seven bits name the wrapped type: 117 for FEC, otherwise media.
                ASSERT_EQ(116, p[1] & 0x7F);
                if ((p[12] & 0x7F) == 117) {
                    ++fecPackets;
                    continue;
                }
                media.push_back(unwrapRed(p));
            } else {
                media.push_back(p);
            }
        }
        EXPECT_EQ(c.fec, fecPackets > 0);
        const std::string rtpFile = dir.file(std::string(c.name) + ".rtp");
        writeFramed(rtpFile, media);
        // All chains run in one gst-launch below: one start-up for the table.
        const std::string yuv = dir.file(std::string(c.name) + ".yuv");
        // I420 has the same plane order as ffmpeg's yuv420p, which makes a byte comparison
        // possible.
        pipelines += " filesrc location=" + shellQuote(rtpFile) +
                     " ! application/x-rtp-stream ! rtpstreamdepay ! "
                     "application/x-rtp,media=video,clock-rate=90000,payload=96,encoding-name=" +
                     c.rtpName + " ! " + c.depay +
                     " ! video/x-raw,format=I420 ! filesink location=" + shellQuote(yuv);
        outputs.push_back({c.name, yuv, &clips[c.file]});
    }
    // timeout kills a stalled pipeline and exits non-zero, and 2>&1 moves GStreamer's messages
    // into r.out for the failure text.
    const auto r = runOracle("timeout 60 gst-launch-1.0 -q" + pipelines + " 2>&1");
    ASSERT_EQ(0, r.exitCode) << r.out;
    for (const auto& o : outputs) {
        SCOPED_TRACE(o.name);
        EXPECT_TRUE(o.clip->decoded == readFile(o.yuv));
    }
}
