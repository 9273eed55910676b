// GStreamer's payloaders packetize ffmpeg clips; our payload parsers must find
// the frame starts, key frames and parameter sets that ffprobe reports.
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

// Pushes the frames of a clip (split by Python: Annex B access units at their
// delimiters, IVF frames, H.263 pictures at their start codes) into the
// payloader, 100 ms apart, and writes RFC 4571 framed RTP.
const char* kPayProgram = R"PY(
import sys, gi
gi.require_version('Gst', '1.0')
from gi.repository import Gst
Gst.init(None)
kind, clip, caps, pay, out = sys.argv[1:6]
data = open(clip, 'rb').read()
frames = []
if kind in ('h264', 'h265'):
    aud = (lambda b: (b & 0x1F) == 9) if kind == 'h264' else (lambda b: ((b >> 1) & 0x3F) == 35)
    starts = []
    i = 0
    while True:
        i = data.find(b'\x00\x00\x01', i)
        if i < 0: break
        s = i - 1 if i > 0 and data[i - 1] == 0 else i
        if aud(data[i + 3]): starts.append(s)
        i += 3
    starts.append(len(data))
    frames = [data[a:b] for a, b in zip(starts, starts[1:])]
    if kind == 'h265':  # its delimiter does not open a picture: leave it out
        def drop_aud(f):
            i = f.find(b'\x00\x00\x01', 4)
            return f if i < 0 else f[i - 1 if f[i - 1] == 0 else i:]
        frames = [drop_aud(f) for f in frames]
elif kind == 'ivf':
    pos = int.from_bytes(data[6:8], 'little')
    while pos + 12 <= len(data):
        n = int.from_bytes(data[pos:pos + 4], 'little')
        frames.append(data[pos + 12:pos + 12 + n])
        pos += 12 + n
else:  # h263: pictures start with a byte-aligned 22-bit start code
    starts = [i for i in range(len(data) - 2) if data[i] == 0 and data[i + 1] == 0 and (data[i + 2] & 0xFC) == 0x80]
    starts.append(len(data))
    frames = [data[a:b] for a, b in zip(starts, starts[1:])]
p = Gst.parse_launch('appsrc name=src format=time caps="%s" ! %s ! rtpstreampay ! filesink location=%s' % (caps, pay, out))
src = p.get_by_name('src')
p.set_state(Gst.State.PLAYING)
for k, f in enumerate(frames):
    b = Gst.Buffer.new_wrapped(f)
    b.pts = k * Gst.SECOND // 10
    b.duration = Gst.SECOND // 10
    src.emit('push-buffer', b)
src.emit('end-of-stream')
msg = p.get_bus().timed_pop_filtered(20 * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
p.set_state(Gst.State.NULL)
print(len(frames))
sys.exit(0 if msg and msg.type == Gst.MessageType.EOS else 1)
)PY";

struct FrameSeen {
    uint32_t timestamp = 0;
    bool key = false;
    bool parameterSet = false;
    int starts = 0;          // packets flagged as a frame's first
    bool firstIsStart = false;
};

} // namespace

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
        const std::string size = c.type == kRtpH263_1998Video ? "176x144" : "320x240";
        auto e = runOracle("ffmpeg -v error -f lavfi -i testsrc=size=" + size + ":rate=10 -frames:v 10 -pix_fmt yuv420p " +
                           std::string(c.encoder) + " " + shellQuote(clip));
        ASSERT_EQ(0, e.exitCode);
        const auto probe = runOracle("ffprobe -v error -select_streams v -show_entries frame=key_frame -of csv=p=0 " +
                                     shellQuote(clip));
        ASSERT_EQ(0, probe.exitCode);
        std::vector<bool> keys;
        for (char ch : probe.out)
            if (ch == '0' || ch == '1') keys.push_back(ch == '1');
        ASSERT_EQ(10u, keys.size());

        const std::string rtp = dir.file(std::string(c.file) + ".rtp");
        const auto pay = runOracle("/usr/bin/python3 -c " + shellQuote(kPayProgram) + " " + c.kind + " " +
                                   shellQuote(clip) + " " + shellQuote(c.caps) + " " + shellQuote(c.pay) + " " +
                                   shellQuote(rtp));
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
            const bool first = frames.empty() || frames.back().timestamp != h.timestamp;
            if (first) frames.push_back({h.timestamp});
            FrameSeen& f = frames.back();
            RTPPayload parsed{};
            ASSERT_TRUE(RTPPayloadParser(c.type, p + h.headerLength,
                                         static_cast<uint16_t>(len - h.headerLength - h.paddingLength), 1)
                            .Parse(parsed));
            bool start = false;
            switch (c.type) {
            case kRtpVp8Video:
                start = parsed.info.VP8.beginningOfPartition && parsed.info.VP8.partitionID == 0;
                break;
            case kRtpVp9Video: start = parsed.info.VP9.isFirstPacketInFrame; break;
            default:
                start = parsed.info.H264.startOfFrame;
                f.parameterSet |= parsed.info.H264.hasParameterSet;
                break;
            }
            f.key |= parsed.frameType == ModuleRTPUtility::kIFrame;
            f.starts += start;
            if (first) f.firstIsStart = start;
        }
        ASSERT_EQ(keys.size(), frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(keys[i], frames[i].key);
            EXPECT_TRUE(frames[i].firstIsStart);
            if (c.parameterSets) {
                // Delimiters, SEI and parameter sets may each open a picture too.
                EXPECT_EQ(keys[i], frames[i].parameterSet);
            } else {
                EXPECT_EQ(1, frames[i].starts);
            }
        }
    }
}
