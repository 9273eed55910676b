// The video sender on a real RTP sender: packets caught at the transport,
// FEC checked by recovering through the FEC receiver.
#include "modules/rtp_rtcp/source/receiver_fec.h"
#include "modules/rtp_rtcp/source/rtp_payload_parser.h"
#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/rtp_rtcp/source/rtp_sender_video.h"
#include "tests/modules/rtp_rtcp/rtp_module_test_util.h"
#include "tests/modules/rtp_rtcp/rtp_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace rtp_sender_video_test {

using namespace ruvedor;
using namespace rtptest;

namespace {

const int8_t kVp8Pt = 100, kH264Pt = 102, kRedPt = 116, kFecPt = 117;

struct VideoFixture {
    FakeRtpClock clock;
    CapturingTransport transport;
    RTPSender sender{3, false, &clock};
    VideoFixture()
    {
        sender.RegisterSendTransport(&transport);
        sender.SetSequenceNumber(1000);
        sender.SetSSRC(0x01020304);
        EXPECT_EQ(0, sender.RegisterPayload("VP8", kVp8Pt, 90000, 0, 0));
        EXPECT_EQ(0, sender.RegisterPayload("H264", kH264Pt, 90000, 0, 0));
        sender.SetStorePacketsStatus(true, 600);
        // With FEC on, 1001 payload bytes per packet (999 VP8 media bytes):
        // 1032 - 2 x 12 - 19 + 12.
        sender.SetMaxPayloadLength(1032, 28);
    }
    RTPSenderVideo& video() { return *sender.Video(); }
    int send(int8_t pt, FrameType type, uint32_t size, uint32_t ts, int sendRatio = 0,
             const RTPFragmentationHeader* frag = nullptr, const RTPVideoTypeHeader* hdr = nullptr)
    {
        Bytes frame(size);
        for (uint32_t i = 0; i < size; ++i)
            frame[i] = static_cast<uint8_t>(i * 11 + ts);
        frame[0] = type == kVideoFrameKey ? 0x10 : 0x11;
        return sender.SendOutgoingData(type, pt, ts, frame.data(), size, frag, nullptr, hdr, true,
                                       sendRatio);
    }
    // Packets of one kind since `from`: RED-wrapped FEC, RED-wrapped media.
    int count(size_t from, bool fec)
    {
        int n = 0;
        for (size_t i = from; i < transport.packets.size(); ++i) {
            const Bytes& p = transport.packets[i];
            if ((p[1] & 0x7F) == kRedPt && ((p[12] & 0x7F) == kFecPt) == fec)
                ++n;
        }
        return n;
    }
};

class Sink : public RecoveredPacketReceiver {
public:
    int32_t ReceiveRecoveredPacketCallback(RuveDorRTPHeader* h, const uint8_t* payload,
                                           uint16_t length) override
    {
        got[h->sequenceNumber] = Bytes(payload - h->headerLength, payload + length);
        return 0;
    }
    std::map<uint16_t, Bytes> got;
};

} // namespace

TEST(RtpSenderVideo, RegistersCodecNames)
{
    FakeRtpClock clock;
    RTPSender sender(1, false, &clock);
    const struct {
        const char* name;
        RtpVideoCodecTypes type;
    } cases[] = {{"vp8", kRtpVp8Video}, {"H264", kRtpH264Video}, {"H264-SVC", kRtpH264SvcVideo},
                 {"H263", kRtpH263Video}, {"h263-1998", kRtpH263_1998Video}, {"AV1", kRtpAv1Video},
                 {"VP9", kRtpVp9Video}, {"JPEG", kRtpMjpegVideo}, {"H265", kRtpH265Video},
                 {"MyCodec", kRtpNoVideo}};
    for (const auto& c : cases) {
        ModuleRTPUtility::Payload* p = nullptr;
        ASSERT_EQ(0, sender.Video()->RegisterVideoPayload(c.name, 96, 0, p));
        EXPECT_EQ(c.type, p->typeSpecific.Video.videoCodecType) << c.name;
        delete p;
    }
    // H.263 (RFC 2190) has no send path.
    VideoFixture f;
    ASSERT_EQ(0, f.sender.RegisterPayload("H263", 34, 90000, 0, 0));
    EXPECT_EQ(-1, f.send(34, kVideoFrameKey, 500, 1));
}

TEST(RtpSenderVideo, ShrinksPacketsForFec)
{
    struct Case {
        uint8_t deltaRate;
        uint8_t window;
        bool fec;
        uint32_t size;
        uint32_t expected;   // 0: the sender's own maximum
    } cases[] = {
        {50, 1, true, 1000, 255}, {100, 1, true, 1000, 505}, {120, 1, true, 500, 255},
        {100, 2, true, 1000, 0},  {100, 1, false, 1000, 0},  {255, 1, true, 1000, 0},
        {50, 1, true, 200, 0},
    };
    for (const Case& c : cases) {
        VideoFixture f;
        f.video().SetGenericFECStatus(c.fec, kRedPt, kFecPt);
        f.video().SetFECCodeRate(c.deltaRate, c.deltaRate, c.window);
        ASSERT_EQ(0, f.send(kVp8Pt, kVideoFrameKey, 300, 1));   // takes the first-key factor
        ASSERT_EQ(0, f.send(kVp8Pt, kVideoFrameDelta, c.size, 2));
        const uint32_t want = c.expected ? c.expected : f.sender.MaxDataPayloadLength();
        EXPECT_EQ(want, f.video().MaxPayloadLengthForFrame())
            << int(c.deltaRate) << "/" << int(c.window) << "/" << c.size;
    }
}

TEST(RtpSenderVideo, ProtectionWindowAndLayers)
{
    VideoFixture f;
    f.video().SetGenericFECStatus(true, kRedPt, kFecPt);
    f.video().SetFECCodeRate(255, 255, 2);
    // First key frame: factor 77 whatever the key-frame rate: 10 packets give 3 FEC.
    size_t from = f.transport.packets.size();
    ASSERT_EQ(0, f.send(kVp8Pt, kVideoFrameKey, 10 * 999, 1));
    EXPECT_EQ(10, f.count(from, false));
    EXPECT_EQ(3, f.count(from, true));
    // The second key frame uses the key-frame rate and covers itself only.
    from = f.transport.packets.size();
    ASSERT_EQ(0, f.send(kVp8Pt, kVideoFrameKey, 10 * 999, 2));
    EXPECT_EQ(10, f.count(from, true));
    // Two small delta frames: the window holds both (4 packets), so 4 FEC.
    ASSERT_EQ(0, f.send(kVp8Pt, kVideoFrameDelta, 1500, 3));
    from = f.transport.packets.size();
    ASSERT_EQ(0, f.send(kVp8Pt, kVideoFrameDelta, 1500, 4));
    EXPECT_EQ(4, f.count(from, true));
    // An H.264 frame of temporal layer 1 is not protected.
    RTPFragmentationHeader frag;
    frag.SetCapacity(1);
    frag.fragmentationVectorSize = 1;
    frag.fragmentationOffset[0] = 0;
    frag.fragmentationLength[0] = 3000;
    frag.fragmentationLayer[0] = 1;
    from = f.transport.packets.size();
    ASSERT_EQ(0, f.send(kH264Pt, kVideoFrameDelta, 3000, 5, 0, &frag));
    EXPECT_EQ(0, f.count(from, true));
    EXPECT_GT(f.count(from, false), 0);
}

TEST(RtpSenderVideo, DuplicatesFollowTheSendRatio)
{
    struct Case {
        int ratio;
        int expectedDuplicates;   // of 4 media packets
    } cases[] = {{100, 0}, {150, 1}, {300, 4}};
    for (const Case& c : cases) {
        VideoFixture f;
        f.video().SetGenericFECStatus(true, 0, kFecPt);   // FEC on, no RED
        f.video().SetFECCodeRate(0, 0, 0);
        ASSERT_EQ(0, f.send(kVp8Pt, kVideoFrameDelta, 4 * 999, 1, c.ratio));
        std::map<uint16_t, int> seen;
        int media = 0;
        for (const Bytes& p : f.transport.packets) {
            EXPECT_NE(kRedPt, p[1] & 0x7F);   // RED type 0: plain media
            if ((p[1] & 0x7F) == kVp8Pt) {
                ++media;
                ++seen[static_cast<uint16_t>((p[2] << 8) | p[3])];
            }
        }
        EXPECT_EQ(4u, seen.size()) << c.ratio;
        EXPECT_EQ(4 + c.expectedDuplicates, media) << c.ratio;
    }
}

// Our sender's RED+FEC with one loss per FEC packet, back through our receiver.
TEST(RtpSenderVideo, FecFromTheSenderRecoversLosses)
{
    VideoFixture f;
    f.video().SetGenericFECStatus(true, kRedPt, kFecPt);
    f.video().SetFECCodeRate(255, 255, 1);
    ASSERT_EQ(0, f.send(kVp8Pt, kVideoFrameKey, 6 * 999, 77));   // 6 media, 1 FEC
    ASSERT_EQ(7u, f.transport.packets.size());
    Sink sink;
    ReceiverFEC rx(1, &sink);
    rx.SetPayloadTypeFEC(kFecPt);
    for (size_t i = 0; i < f.transport.packets.size(); ++i) {
        if (i == 2)
            continue;   // lost
        Bytes& p = f.transport.packets[i];
        RuveDorRTPHeader h{};
        ASSERT_TRUE(ModuleRTPUtility::RTPHeaderParser(p.data(), static_cast<uint32_t>(p.size())).Parse(h));
        bool isFec = false;
        ASSERT_EQ(0, rx.AddReceivedFECPacket(&h, p.data(), static_cast<uint16_t>(p.size() - h.headerLength), isFec));
        EXPECT_EQ(i == 6, isFec);
    }
    ASSERT_EQ(0, rx.ProcessReceivedFEC());
    ASSERT_EQ(6u, sink.got.size());
    // The recovered packet is the media packet without its RED byte.
    Bytes lost = f.transport.packets[2];
    lost[1] = static_cast<uint8_t>((lost[1] & 0x80) | lost[12]);
    lost.erase(lost.begin() + 12);
    const uint16_t seq = static_cast<uint16_t>((lost[2] << 8) | lost[3]);
    EXPECT_EQ(lost, sink.got[seq]);
    ModuleRTPUtility::RTPPayload parsed{};
    const Bytes& r = sink.got[seq];
    ASSERT_TRUE(ModuleRTPUtility::RTPPayloadParser(kRtpVp8Video, r.data() + 12,
                                                    static_cast<uint16_t>(r.size() - 12), 0)
                    .Parse(parsed));
    EXPECT_FALSE(parsed.info.VP8.beginningOfPartition);
}

// The RFC 2032 intra request is RTCP: it goes to the transport as it is,
// is not counted as media and a NACK of its number never resends it.
TEST(RtpSenderVideo, IntraRequestBypassesHistoryAndCounters)
{
    VideoFixture f;
    f.sender.SetSequenceNumber(1);
    ASSERT_EQ(8, f.sender.SendRTPIntraRequest());
    ASSERT_EQ(1u, f.transport.packets.size());
    EXPECT_EQ((Bytes{0x80, 0xC0, 0x00, 0x01, 0x01, 0x02, 0x03, 0x04}), f.transport.packets[0]);
    EXPECT_EQ(0u, f.sender.Packets());
    EXPECT_EQ(0u, f.sender.Bytes());
    EXPECT_EQ(1, f.sender.SequenceNumber());
    const uint16_t nack[] = {0, 1};
    f.sender.OnReceivedNACK(2, nack, 10, 0);
    EXPECT_EQ(1u, f.transport.packets.size());
    // An audio sender has no intra request.
    FakeRtpClock clock;
    RTPSender audio(4, true, &clock);
    EXPECT_EQ(-1, audio.SendRTPIntraRequest());
}

// The module hands its frames-per-window argument on: FEC after the third
// one-packet frame covers that frame alone with 1, the last two with 2.
TEST(RtpSenderVideo, ModuleFramesPerWindowReachesTheSender)
{
    for (int window : {1, 2, 256, -1}) {
        FakeRtpClock clock;
        CapturingTransport transport;
        ModuleRtpRtcpImpl tx(1, 0, false, &clock);
        tx.RegisterSendTransport(&transport);
        ASSERT_EQ(0, tx.RegisterSendPayload(videoCodec("VP8", kVp8Pt, kVideoCodecVP8)));
        ASSERT_EQ(0, tx.SetGenericFECStatus(true, kRedPt, kFecPt));
        const bool valid = window >= 0 && window <= 255;
        ASSERT_EQ(valid ? 0 : -1, tx.SetFECCodeRate(255, 255, window)) << window;
        if (!valid)
            continue;
        const uint8_t frame[100] = {0x10};
        RTPVideoHeader header{};
        header.codecHeader.VP8.InitRTPVideoHeaderVP8();
        size_t from = 0;
        for (uint32_t i = 0; i < 3; ++i) {
            from = transport.packets.size();
            ASSERT_EQ(0, tx.SendOutgoingData(i ? kVideoFrameDelta : kVideoFrameKey, kVp8Pt, 3000 * i,
                                             frame, sizeof(frame), nullptr, &header));
        }
        size_t fec = 0;
        for (size_t p = from; p < transport.packets.size(); ++p)
            fec += (transport.packets[p][12] & 0x7F) == kFecPt;
        EXPECT_EQ(static_cast<size_t>(window), fec) << window;
    }
}

}  // namespace rtp_sender_video_test
