// wexo:sanitize
// A real H.264 stream into the receiving coding module: ffmpeg's libx264
// (baseline) clip packetized by GStreamer's rtph264pay (single NAL units,
// FU-A and STAP-A), through the RTP receive module into IncomingPacket, and
// OpenH264 behind Decode. Every picture comes out once, in order, and as
// ffmpeg decodes the clip (framemd5), also with packets reordered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "modules/video_coding/codecs/h264/h264_codec_factories.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "modules/video_coding/main/source/codec_database.h"
#include "tests/modules/rtp_rtcp/rtp_test_util.h"
#include "tests/modules/video_coding/codec_factories_scope.h"
#include "tests/support/test_support.h"

// A named namespace: the unity batches must not see ruvedor's names unqualified.
namespace vcm_gst_h264 {

using namespace ruvedor;
using rtptest::Bytes;
using wexo::test::runOracle;
using wexo::test::shellQuote;

// Builds an H.264 clip with ffmpeg, has it packetized into a file of RTP packets, and replays
// those through ReceiveAll on a simulated clock. Receiver sits on both sides of the coding module:
// it passes payloads from the RTP module in and collects the pictures that come out. FrameMd5s
// then reduces the source clip and the collected pictures to comparable hash lists. H264Factories
// has to be set up before ReceiveAll creates a module, and only the loop in ReceiveAll moves the
// clock, so timing does not depend on the machine.
constexpr int kW = 320, kH = 240, kFrames = 30;

// Serves both clock interfaces from one counter, so the RTP module and the coding module agree on
// the time.
class Clock : public RtpRtcpClock, public TickTimeBase {
public:
    uint32_t GetTimeInMS() override { return static_cast<uint32_t>(ms); }
    void CurrentNTP(uint32_t& secs, uint32_t& frac) override
    {
        // NTP time moves in whole seconds: ms from 1000000 to 1000999 gives 3900001000.
        secs = 3900000000u + static_cast<uint32_t>(ms / 1000);
        frac = 0;
    }
    int64_t MillisecondTimestamp() override { return ms; }
    int64_t MicrosecondTimestamp() override { return ms * 1000; }
    int64_t ms = 1000000;
};

struct H264Factories {
    H264Factories()
    {
        VCMCodecFactories table;
        AddH264CodecFactories(table);
        VCMSetCodecFactories(&table);
    }
    // Members are initialised before the constructor body runs, so this scope exists before the
    // H.264 table is installed.
    wexo::test::CodecFactoriesScope saved{nullptr};
};

class Receiver : public RtpData, public VCMReceiveCallback {
public:
    int32_t OnReceivedPayloadData(const uint8_t* data, uint16_t size, const RuveDorRTPHeader* header) override
    {
        // Folds every negative module result into -1; zero and positive results count as success.
        return vcm->IncomingPacket(data, size, *header) < 0 ? -1 : 0;
    }
    int32_t FrameToRender(VideoFrame& frame) override
    {
        // Pictures are joined without separators, which is the layout of a raw video file.
        pictures.append(reinterpret_cast<const char*>(frame.buffer), frame.length);
        timestamps.push_back(frame.timeStamp);
        return 0;
    }
    // Must be set before the first packet arrives. ReceiveAll owns the module, so this pointer is
    // not to be used once that function has returned.
    VideoCodingModule* vcm = nullptr;
    std::string pictures;
    std::vector<uint32_t> timestamps;
    int decodeErrors = 0;
};

// Reads the big-endian timestamp at bytes 4 to 7 of the RTP header, so p needs at least 8 bytes.
// Bytes 00 00 0B B8 give 3000.
uint32_t TimestampOf(const Bytes& p)
{
    return uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7];
}

// Packets go in at their picture's time (plus a hold-back for the reordered
// ones) on a simulated clock; the module decodes whatever is due each ms.
Receiver ReceiveAll(const std::vector<Bytes>& packets, const std::vector<int>& holdMs)
{
    // Declared ahead of both modules, which get its address, so it is destroyed after them.
    Clock clock;
    ModuleRtpRtcpImpl rtp(21, 0, false, &clock);
    std::unique_ptr<VideoCodingModule> vcm(VideoCodingModule::Create(3, &clock));
    Receiver receiver;
    receiver.vcm = vcm.get();
    VideoCodec codec{};
    EXPECT_EQ(VideoCodingModule::Codec(kVideoCodecH264, &codec), 0);
    // Size and payload type are filled in before the same settings go to both the RTP and the
    // coding module.
    codec.width = kW;
    codec.height = kH;
    codec.payloadType = 96;   // rtph264pay's
    rtp.InitReceiver();
    rtp.SetReceivingStatus(true, true);
    EXPECT_EQ(rtp.RegisterReceivePayload(codec), 0);
    rtp.RegisterIncomingDataCallback(&receiver);
    EXPECT_EQ(vcm->InitializeReceiver(), 0);
    EXPECT_EQ(vcm->RegisterReceiveCodec(&codec, 1, false), 0);
    vcm->RegisterReceiveCallback(&receiver);
    // NACK mode: the jitter buffer waits for a frame's late packets.
    vcm->SetVideoProtection(kProtectNackReceive, true);
    vcm->SetReceiveChannelParameters(20);

    const uint32_t ts0 = TimestampOf(packets.front());
    std::vector<std::pair<int64_t, size_t>> due;
    // Video timestamps run at 90 ticks per ms. A packet 3000 ticks after the first with a hold of
    // 7 is due at 1000000 + 33 + 7 = 1000040. The unsigned subtraction also holds across a
    // timestamp wrap.
    for (size_t k = 0; k < packets.size(); ++k)
        due.emplace_back(clock.ms + (TimestampOf(packets[k]) - ts0) / 90 + holdMs[k], k);
    // Stability keeps packets with the same due time in sending order; without it even the case
    // with no holds could be shuffled.
    std::stable_sort(due.begin(), due.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The list is sorted, so the last entry is the latest arrival; the extra second lets the
    // remaining pictures come out.
    const int64_t end = due.back().first + 1000;
    size_t next = 0;
    for (; clock.ms < end; ++clock.ms) {
        for (; next < due.size() && due[next].first <= clock.ms; ++next) {
            const Bytes& p = packets[due[next].second];
            rtp.IncomingPacket(p.data(), static_cast<uint16_t>(p.size()));
        }
        // No process thread runs here, so the module's timers are served from this loop in
        // simulated time.
        if (vcm->TimeUntilNextProcess() <= 0)
            vcm->Process();
        // The bound keeps the loop moving even if Decode goes on returning something other than
        // kVcmFrameNotReady.
        for (int i = 0; i < 10; ++i) {
            const int32_t r = vcm->Decode(0);
            if (r == kVcmFrameNotReady)
                break;
            if (r < 0)
                ++receiver.decodeErrors;
        }
    }
    return receiver;
}

// Drops the header lines and keeps the last column, the hash, so timing columns cannot make the
// clip and the raw pictures differ. The input is pasted into a shell command as options, so
// callers quote their paths.
std::string FrameMd5s(const std::string& input)
{
    auto r = runOracle("ffmpeg -v error " + input + " -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}'");
    EXPECT_EQ(r.exitCode, 0);
    return r.out;
}

} // namespace vcm_gst_h264

TEST(VcmGstH264, GStreamerPacketsDecodeAsFfmpegDecodesTheClip)
{
    using namespace vcm_gst_h264;
    H264Factories factories;
    wexo::test::TempDir dir;
    const std::string clip = dir.file("c.h264");
    // Baseline has no B-frames, so decoding order is display order. A key frame comes at least
    // every 10 pictures.
    ASSERT_EQ(runOracle("ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=30 -frames:v " +
                        std::to_string(kFrames) +
                        " -pix_fmt yuv420p -c:v libx264 -profile:v baseline -g 10 -f h264 " + shellQuote(clip))
                  .exitCode,
              0);
    const std::string rtp = dir.file("c.rtp");
    // The small mtu forces large NAL units into fragments, zero-latency aggregation produces
    // STAP-A, and config-interval=-1 repeats the parameter sets with every IDR picture.
    const auto pay = runOracle("/usr/bin/python3 " +
                               shellQuote(wexo::test::sourceDir() + "/tests/support/gst_rtp_pay.py") + " h264 " +
                               shellQuote(clip) + " 'video/x-h264,stream-format=byte-stream,alignment=au' " +
                               "'rtph264pay mtu=600 aggregate-mode=zero-latency config-interval=-1' " +
                               shellQuote(rtp));
    ASSERT_EQ(pay.exitCode, 0) << pay.out;
    bool whole = false;
    const std::vector<Bytes> packets = rtptest::readFramed(rtp, &whole);
    ASSERT_TRUE(whole);
    ASSERT_GT(packets.size(), static_cast<size_t>(kFrames));
    int single = 0, stap = 0, fu = 0;
    for (const Bytes& p : packets) {
        // Byte 12 is read next, the first one after the fixed 12-byte RTP header.
        ASSERT_GT(p.size(), 12u);
        // The low five bits are the NAL unit type: 0x67 gives 7, a single unit, and 0x7C gives 28,
        // an FU-A.
        const int type = p[12] & 0x1F;
        single += type >= 1 && type <= 23;
        stap += type == 24;
        fu += type == 28;
    }
    // Without all three packet kinds in the stream the test would pass while leaving a
    // depacketizing path untried.
    EXPECT_GT(single, 0);
    EXPECT_GT(stap, 0);
    EXPECT_GT(fu, 0);
    const std::string expected = FrameMd5s("-i " + shellQuote(clip));
    // One line per picture; this stops an empty reference from matching an empty result.
    ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), kFrames);

    struct Case {
        const char* name;
        int reorderPct;
    } cases[] = {{"in order", 0}, {"20 % held back 5 to 20 ms", 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixed seed repeats the same holds on every run.
        std::mt19937 rng(11);
        std::vector<int> hold(packets.size(), 0);
        int held = 0;
        for (int& h : hold) {
            if (static_cast<int>(rng() % 100) < c.reorderPct) {
                // The remainder is 0 to 15, so the hold is 5 to 20 ms.
                h = 5 + static_cast<int>(rng() % 16);
                ++held;
            }
        }
        if (c.reorderPct > 0) {
            EXPECT_GT(held, 10);
        }
        const Receiver r = ReceiveAll(packets, hold);
        EXPECT_EQ(r.decodeErrors, 0);
        ASSERT_EQ(r.timestamps.size(), static_cast<size_t>(kFrames));
        // Equal neighbours would pass this check; a repeated picture shows up in the count or the
        // hashes.
        EXPECT_TRUE(std::is_sorted(r.timestamps.begin(), r.timestamps.end()));
        const std::string out = dir.file("out.yuv");
        wexo::test::writeFile(out, r.pictures);
        // Raw video has no header, so size and format must be given: 320 x 240 in 4:2:0 is 115200
        // bytes a picture.
        EXPECT_EQ(FrameMd5s("-f rawvideo -pix_fmt yuv420p -s 320x240 -i " + shellQuote(out)), expected);
    }
}
