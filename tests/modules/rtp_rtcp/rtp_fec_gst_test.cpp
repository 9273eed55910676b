// ULPFEC between GStreamer and us, both ways: packets are dropped from a
// protected stream and the other side's decoder must rebuild them.
#include "modules/rtp_rtcp/source/receiver_fec.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/rtp_rtcp/source/rtp_sender_video.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "tests/modules/rtp_rtcp/rtp_test_util.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace rtp_fec_gst_test {

using namespace ruvedor;
using namespace rtptest;
using wexo::test::runOracle;
using wexo::test::shellQuote;

namespace {

// The GStreamer chains below spell these payload types out again as pt=116, pt=117 and payload=96,
// so a new value here has to go into those strings as well.
constexpr uint8_t kMediaPt = 96, kRedPt = 116, kFecPt = 117;

// RFC 4571 in, the GStreamer chain given, RFC 4571 out.
const char* kChainProgram = R"PY(
import sys, gi
gi.require_version('Gst', '1.0')
from gi.repository import Gst
Gst.init(None)
src, chain, out, ssrc = sys.argv[1:5]
p = Gst.parse_launch('filesrc location=%s ! application/x-rtp-stream ! rtpstreamdepay ! '
                     'application/x-rtp,media=video,clock-rate=90000,encoding-name=VP8,payload=96,ssrc=(uint)%s ! %s ! '
                     'rtpstreampay ! filesink location=%s' % (src, ssrc, chain, out))
st, dec = p.get_by_name('st'), p.get_by_name('dec')
if st and dec:
    dec.set_property('storage', st.get_property('internal-storage'))
p.set_state(Gst.State.PLAYING)
msg = p.get_bus().timed_pop_filtered(20 * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
p.set_state(Gst.State.NULL)
if msg and msg.type == Gst.MessageType.ERROR: print(msg.parse_error())
sys.exit(0 if msg and msg.type == Gst.MessageType.EOS else 1)
)PY";

// Collects what the FEC receiver hands back, keyed by sequence number, so the test can look up
// each dropped packet directly. A second packet with the same number replaces the first.
struct Sink : RecoveredPacketReceiver {
    int32_t ReceiveRecoveredPacketCallback(RuveDorRTPHeader* h, const uint8_t* payload, uint16_t length) override
    {
        // The callback gets a pointer to the payload, but the comparison needs the whole packet,
        // so this steps back over the header. It relies on header and payload lying next to each
        // other in one buffer.
        got[h->sequenceNumber] = Bytes(payload - h->headerLength, payload + length);
        return 0;
    }
    std::map<uint16_t, Bytes> got;
};

} // namespace

TEST(RtpFecInterop, GStreamerUlpfecRecoveredByteForByteByReceiverFec)
{
    // Eight frames of 2-9 packets, random sizes and bytes, across the sequence wrap.
    std::mt19937 rng(21);
    std::vector<Bytes> media;
    // Sixteen numbers are left before the 16-bit counter wraps to 0.
    uint16_t seq = 65520;
    for (int frame = 0; frame < 8; ++frame) {
        const int count = 2 + static_cast<int>(rng() % 8);
        for (int i = 0; i < count; ++i) {
            // Sizes run from 52 to 951 bytes: a 12-byte fixed RTP header, 40 bytes at least, and
            // up to 899 more. Unequal sizes matter because FEC has to restore the length too.
            Bytes p(12 + 40 + rng() % 900);
            p[0] = 0x80;
            // The marker bit goes on the last packet of a frame only; the low seven bits carry the
            // payload type.
            p[1] = static_cast<uint8_t>((i == count - 1 ? 0x80 : 0) | kMediaPt);
            p[2] = static_cast<uint8_t>(seq >> 8);
            p[3] = static_cast<uint8_t>(seq);
            const uint32_t ts = 3000u * frame;
            for (int b = 0; b < 4; ++b) p[4 + b] = static_cast<uint8_t>(ts >> (24 - 8 * b));
            // This SSRC is 287454020 in decimal, the number passed as last argument to the
            // GStreamer script. The two must agree.
            p[8] = 0x11, p[9] = 0x22, p[10] = 0x33, p[11] = 0x44;
            for (size_t b = 12; b < p.size(); ++b) p[b] = static_cast<uint8_t>(rng());
            media.push_back(p);
            ++seq;
        }
    }
    wexo::test::TempDir dir;
    const std::string in = dir.file("media.rtp"), out = dir.file("fec.rtp");
    writeFramed(in, media);
    // The arguments follow the order the script unpacks from sys.argv: input, chain, output, SSRC.
    // Stderr is merged into the output so that a pipeline error shows up in the assertion message.
    const auto r = runOracle("/usr/bin/python3 -c " + shellQuote(kChainProgram) + " " + shellQuote(in) + " " +
                             shellQuote("rtpulpfecenc pt=117 percentage=50 multipacket=true ! "
                                        "rtpredenc pt=116 allow-no-red-blocks=true") +
                             " " + shellQuote(out) + " 287454020 2>&1");
    // The script returns 0 only when end of stream arrives; a pipeline error or 20 seconds without
    // either message gives 1.
    ASSERT_EQ(0, r.exitCode) << r.out;
    const std::vector<Bytes> sent = readFramed(out);
    // Media alone would give equal counts, so more packets out than in shows that FEC was added.
    ASSERT_GT(sent.size(), media.size());

    // Drop every fourth media packet; everything else goes to the receiver.
    Sink sink;
    ReceiverFEC rx(1, &sink);
    rx.SetPayloadTypeFEC(static_cast<int8_t>(kFecPt));
    std::map<uint16_t, Bytes> dropped;
    int mediaSeen = 0, fecSeen = 0;
    for (const Bytes& p : sent) {
        ASSERT_EQ(kRedPt, p[1] & 0x7F);
        // With no CSRCs or extension the RTP header ends at byte 12, so this byte is the RED
        // header, whose low seven bits name the wrapped payload type.
        const bool fec = (p[12] & 0x7F) == kFecPt;
        fecSeen += fec;
        // The short circuit keeps FEC packets out of the count, so the 2nd, 6th, 10th and so on of
        // the media packets are dropped.
        if (!fec && mediaSeen++ % 4 == 1) {
            // Kept without its RED wrapping, because the packet that comes back from recovery is
            // compared in plain RTP form.
            dropped[static_cast<uint16_t>(p[2] << 8 | p[3])] = unwrapRed(p);
            continue;
        }
        RuveDorRTPHeader h{};
        ASSERT_TRUE(ModuleRTPUtility::RTPHeaderParser(p.data(), static_cast<uint32_t>(p.size())).Parse(h));
        bool isFec = false;
        // The data pointer is the start of the packet, while the length counts only what follows
        // the RTP header.
        ASSERT_EQ(0, rx.AddReceivedFECPacket(&h, p.data(), static_cast<uint16_t>(p.size() - h.headerLength), isFec));
        // Runs after every packet, so a loss can be rebuilt as soon as enough of its group has
        // arrived.
        ASSERT_EQ(0, rx.ProcessReceivedFEC());
    }
    EXPECT_GT(fecSeen, 0);
    RecordProperty("fec_packets", fecSeen);
    RecordProperty("dropped", static_cast<int>(dropped.size()));
    // Without this an empty map would let the loop below pass with nothing checked.
    ASSERT_FALSE(dropped.empty());
    for (const auto& [s, bytes] : dropped) {
        SCOPED_TRACE(s);
        // Must stop the test here, since operator[] in the next check would otherwise insert an
        // empty entry for a missing packet.
        ASSERT_TRUE(sink.got.count(s)) << "not recovered";
        EXPECT_EQ(bytes, sink.got[s]);
    }
}

TEST(RtpFecInterop, OurRedAndUlpfecRecoveredByGStreamer)
{
    FakeRtpClock clock;
    CapturingTransport transport;
    RTPSender sender(1, false, &clock);
    sender.RegisterSendTransport(&transport);
    sender.SetSSRC(0x11223344);
    // The small limit makes frames of 700 to 1499 bytes span several packets, which the loss
    // pattern below needs.
    sender.SetMaxPayloadLength(300, 28);
    ASSERT_EQ(0, sender.RegisterPayload("VP8", kMediaPt, 90000, 0, 0));
    sender.Video()->SetGenericFECStatus(true, kRedPt, kFecPt);
    sender.Video()->SetFECCodeRate(128, 128, 1);
    std::mt19937 rng(5);
    const int frames = 12;
    for (int i = 0; i < frames; ++i) {
        Bytes frame(700 + rng() % 800);
        for (auto& b : frame) b = static_cast<uint8_t>(rng());
        // The low bit of the first VP8 byte is 0 for a key frame. A random byte could contradict
        // the frame type passed to SendOutgoingData.
        frame[0] = static_cast<uint8_t>(i == 0 ? 0x00 : 0x01);  // VP8 key / delta bit
        RTPVideoTypeHeader hdr{};
        hdr.VP8.InitRTPVideoHeaderVP8();
        hdr.VP8.pictureId = static_cast<int16_t>(i);
        ASSERT_EQ(0, sender.SendOutgoingData(i == 0 ? kVideoFrameKey : kVideoFrameDelta, kMediaPt,
                                             static_cast<uint32_t>(3000 * i), frame.data(),
                                             static_cast<uint32_t>(frame.size()), nullptr, nullptr, &hdr));
        clock.advance(33);
    }
    // One media packet of every frame but the last two goes missing.
    std::vector<Bytes> kept, dropped;
    // No frame here has this timestamp, so the first packet starts a new frame.
    uint32_t lastTs = ~0u;
    int inFrame = 0;
    for (const Bytes& p : transport.packets) {
        ASSERT_EQ(kRedPt, p[1] & 0x7F);
        const uint32_t ts = uint32_t(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7];
        if (ts != lastTs) inFrame = 0, lastTs = ts;
        const bool media = (p[12] & 0x7F) == kMediaPt;
        // Only media packets advance inFrame, so the second one of a frame is dropped. The bound
        // is 3000 * 10 = 30000, which spares frames 10 and 11.
        if (media && inFrame++ == 1 && ts < 3000u * (frames - 2)) {
            dropped.push_back(unwrapRed(p));
            continue;
        }
        kept.push_back(p);
    }
    // Ten frames are open to loss; at least eight must really have lost a packet for the run to
    // count.
    ASSERT_GE(dropped.size(), 8u);
    wexo::test::TempDir dir;
    const std::string in = dir.file("ours.rtp"), out = dir.file("decoded.rtp");
    writeFramed(in, kept);
    // The names st and dec are what the script searches for to share the storage with the decoder.
    // The jitter buffer's do-lost turns sequence gaps into loss events, which prompt the decoder
    // to recover.
    const auto r = runOracle("/usr/bin/python3 -c " + shellQuote(kChainProgram) + " " + shellQuote(in) + " " +
                             shellQuote("rtpreddec pt=116 ! rtpstorage name=st size-time=2000000000 ! "
                                        "rtpjitterbuffer do-lost=true latency=300 ! rtpulpfecdec name=dec pt=117") +
                             " " + shellQuote(out) + " 287454020 2>&1");
    ASSERT_EQ(0, r.exitCode) << r.out;
    // The decoder renumbers what it passes on: find each lost packet by its
    // timestamp, marker, payload type and bytes.
    const std::vector<Bytes> got = readFramed(out);
    for (const Bytes& d : dropped) {
        bool found = false;
        // The size test comes first and keeps std::equal inside g. Comparing from byte 4 leaves
        // out the sequence number in bytes 2 and 3; byte 1 holds marker and payload type.
        for (const Bytes& g : got)
            found |= g.size() == d.size() && std::equal(d.begin() + 4, d.end(), g.begin() + 4) && g[1] == d[1];
        EXPECT_TRUE(found) << "timestamp " << (uint32_t(d[4]) << 24 | d[5] << 16 | d[6] << 8 | d[7]);
    }
}

}  // namespace rtp_fec_gst_test
