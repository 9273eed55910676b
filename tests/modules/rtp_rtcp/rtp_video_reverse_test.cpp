// GStreamer's payloaders packetize ffmpeg clips (tests/support/gst_rtp_pay.py);
// our payload parsers must find the frame starts, key frames and parameter
// sets that ffprobe reports.
#include "modules/rtp_rtcp/source/rtp_payload_parser.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "tests/modules/rtp_rtcp/rtp_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ruvedor;
using namespace rtptest;
using ModuleRTPUtility::RTPPayload;
using ModuleRTPUtility::RTPPayloadParser;
using wexo::test::runOracle;
using wexo::test::shellQuote;

namespace {

// What the parser reported over all packets that share one RTP timestamp. A single packet is
// enough to set key or parameterSet, starts is a count, and firstIsStart comes from the first
// packet alone.
struct FrameSeen {
    uint32_t timestamp = 0;
    bool key = false;
    bool parameterSet = false;
    int starts = 0;          // packets flagged as a frame's first
    bool firstIsStart = false;
};

} // namespace

// ffprobe's key flags and the parsed packets become two lists for the same ten frames, compared
// index by index at the end.
TEST(RtpVideoInterop, OurParsersClassifyGStreamerPayloadsAsFfprobeDoes)
{
    struct Case {
        const char* name;
        const char* encoder;   // ffmpeg output options
        const char* file;
        const char* kind;      // how the clip is cut into frames
        const char* caps;
        const char* pay;
        RtpVideoCodecTypes type;
        // Chooses the closing check: parameter sets on key frames for H264 and H265, exactly one
        // start per frame for the others.
        bool parameterSets;
    } cases[] = {
        {"H264", "-c:v libx264 -g 4 -bf 0 -x264-params aud=1 -f h264", "c.h264", "h264",
         "video/x-h264,stream-format=byte-stream,alignment=au", "rtph264pay mtu=300 config-interval=-1",
         kRtpH264Video, true},
        {"H265", "-c:v libx265 -x265-params keyint=4:min-keyint=4:bframes=0:aud=1:log-level=error -f hevc",
         "c.h265", "h265", "video/x-h265,stream-format=byte-stream,alignment=au",
         "rtph265pay mtu=300 config-interval=-1", kRtpH265Video, true},
        {"VP8", "-c:v libvpx -g 4 -f ivf", "c8.ivf", "ivf", "video/x-vp8", "rtpvp8pay mtu=200", kRtpVp8Video, false},
        {"VP9", "-c:v libvpx-vp9 -g 4 -f ivf", "c9.ivf", "ivf", "video/x-vp9", "rtpvp9pay mtu=200", kRtpVp9Video,
         false},
        {"H263-1998", "-c:v h263p -g 4 -f h263", "c.h263", "h263", "video/x-h263,variant=itu",
         "rtph263ppay mtu=200", kRtpH263_1998Video, false},
    };
    wexo::test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string clip = dir.file(c.file);
        // 176x144 is one of the standard H.263 picture sizes; 320x240 is not.
        const std::string size = c.type == kRtpH263_1998Video ? "176x144" : "320x240";
        // Ten frames with a key frame interval of 4 put key frames after the first one too, so the
        // parsers have to find them in mid-stream.
        auto e = runOracle("ffmpeg -v error -f lavfi -i testsrc=size=" + size + ":rate=10 -frames:v 10 -pix_fmt yuv420p " +
                           std::string(c.encoder) + " " + shellQuote(clip));
        ASSERT_EQ(0, e.exitCode);
        const auto probe = runOracle("ffprobe -v error -select_streams v -show_entries frame=key_frame -of csv=p=0 " +
                                     shellQuote(clip));
        ASSERT_EQ(0, probe.exitCode);
        std::vector<bool> keys;
        // Taking only the digits 0 and 1 skips line ends and separators in the CSV text.
        for (char ch : probe.out)
            if (ch == '0' || ch == '1') keys.push_back(ch == '1');
        ASSERT_EQ(10u, keys.size());

        const std::string rtp = dir.file(std::string(c.file) + ".rtp");
        const auto pay = runOracle("/usr/bin/python3 " + shellQuote(wexo::test::sourceDir() + "/tests/support/gst_rtp_pay.py") +
                                   " " + c.kind + " " + shellQuote(clip) + " " + shellQuote(c.caps) + " " +
                                   shellQuote(c.pay) + " " + shellQuote(rtp));
        ASSERT_EQ(0, pay.exitCode) << pay.out;

        bool whole = false;
        const std::vector<Bytes> packets = readFramed(rtp, &whole);
        ASSERT_TRUE(whole);
        std::vector<FrameSeen> frames;
        for (const Bytes& packet : packets) {
            const uint8_t* p = packet.data();
            const size_t len = packet.size();
            RuveDorRTPHeader h{};
            ASSERT_TRUE(ModuleRTPUtility::RTPHeaderParser(p, static_cast<uint32_t>(len)).Parse(h));
            // Packets are read in file order, so a change of timestamp opens a new frame. If a
            // timestamp came back after another, it would open a second entry and the frame count
            // below would not match.
            const bool first = frames.empty() || frames.back().timestamp != h.timestamp;
            if (first) frames.push_back({h.timestamp});
            FrameSeen& f = frames.back();
            RTPPayload parsed{};
            // Padding at the end is not payload and must be taken off with the header: a 200-byte
            // packet with a 12-byte header and 4 bytes of padding leaves 184.
            ASSERT_TRUE(RTPPayloadParser(c.type, p + h.headerLength,
                                         static_cast<uint16_t>(len - h.headerLength - h.paddingLength), 1)
                            .Parse(parsed));
            bool start = false;
            switch (c.type) {
            case kRtpVp8Video:
                // VP8 marks the beginning of every partition, so the flag alone would also report
                // later partitions of the same frame.
                start = parsed.info.VP8.beginningOfPartition && parsed.info.VP8.partitionID == 0;
                break;
            case kRtpVp9Video: start = parsed.info.VP9.isFirstPacketInFrame; break;
            // H.264, H.265 and H.263-1998 all report their frame starts through the H264 fields.
            default:
                start = parsed.info.H264.startOfFrame;
                f.parameterSet |= parsed.info.H264.hasParameterSet;
                break;
            }
            f.key |= parsed.frameType == ModuleRTPUtility::kIFrame;
            f.starts += start;
            if (first) f.firstIsStart = start;
        }
        // Must hold before the loop, which uses one index for both lists.
        ASSERT_EQ(keys.size(), frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(keys[i], frames[i].key);
            EXPECT_TRUE(frames[i].firstIsStart);
            // config-interval=-1 has the payloader send parameter sets with each key frame, so a
            // set must be seen on key frames and on no others.
            if (c.parameterSets) {
                // Delimiters, SEI and parameter sets may each open a picture too.
                EXPECT_EQ(keys[i], frames[i].parameterSet);
            } else {
                EXPECT_EQ(1, frames[i].starts);
            }
        }
    }
}
