// wexo:sanitize  (video payload parsers)
#include "modules/rtp_rtcp/source/bit_buffer.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_payload_parser.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace ruvedor;
using ModuleRTPUtility::RTPPayload;
using ModuleRTPUtility::RTPPayloadParser;

namespace {

using Bytes = std::vector<uint8_t>;

// What one NextPacket call gave: the bytes written, the return value and the last flag.
struct Out {
    Bytes payload;
    int ret;
    bool last;
};

// Runs a packetizer's NextPacket until the last payload (or a failure).
std::vector<Out> drain(const std::function<int(uint8_t*, int*, bool*)>& next)
{
    std::vector<Out> out;
    // The bound ends the loop even if a packetizer neither fails nor reports its last payload.
    for (int guard = 0; guard < 100; ++guard) {
        uint8_t buf[1500] = {};
        int len = 0;
        bool last = false;
        const int r = next(buf, &len, &last);
        // Stored before the exit test, so a failing call is recorded too and back().ret shows its
        // error. A length of zero or less gives an empty payload.
        out.push_back({Bytes(buf, buf + (len > 0 ? len : 0)), r, last});
        if (r < 0 || last)
            break;
    }
    return out;
}

// Builds a fragmentation header for NAL units lying back to back: lengths 20 and 30 give offsets 0
// and 20.
RTPFragmentationHeader frags(std::initializer_list<uint32_t> lengths)
{
    RTPFragmentationHeader f;
    // The capacity has to be set before the loop writes to the offset and length arrays.
    f.SetCapacity(static_cast<uint16_t>(lengths.size()));
    f.fragmentationVectorSize = static_cast<uint16_t>(lengths.size());
    uint32_t off = 0;
    int i = 0;
    for (uint32_t l : lengths) {
        f.fragmentationOffset[i] = off;
        f.fragmentationLength[i] = l;
        off += l;
        ++i;
    }
    return f;
}

// Makes repeatable test bytes with a chosen first byte, which serves as NAL header or frame
// header. The bytes after it start 10, 17, 24, so no start code appears at the front unless a test
// writes one.
Bytes pattern(size_t n, uint8_t first = 0)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + 3);
    // An empty vector has no byte 0 to overwrite.
    if (n)
        b[0] = first;
    return b;
}

bool parse(RtpVideoCodecTypes type, const Bytes& b, RTPPayload& p)
{
    // Callers reuse one result object for several payloads; the reset keeps fields of an earlier
    // parse from satisfying a later check.
    p = RTPPayload{};
    return RTPPayloadParser(type, b.data(), static_cast<uint16_t>(b.size()), 7).Parse(p);
}

} // namespace

TEST(BitBuffer, ReadLimitsAndWriterKeepsNeighbourBits)
{
    const uint8_t data[5] = {0xA5, 0x0F, 0xFF, 0x00, 0x81};
    BitBuffer r(data, 5);
    uint32_t v = 0;
    // 33 bits do not fit the 32-bit result. This refusal and the null one after it must not move
    // the position, because the next read still expects the first nibble, 0xA.
    EXPECT_FALSE(r.ReadBits(&v, 33));
    EXPECT_FALSE(r.ReadBits(nullptr, 1));
    ASSERT_TRUE(r.ReadBits(&v, 4));
    EXPECT_EQ(0xAu, v);
    ASSERT_TRUE(r.ReadBits(&v, 12));   // spans two bytes
    // The low nibble of 0xA5 followed by 0x0F gives 0x50F.
    EXPECT_EQ(0x50Fu, v);
    // Sixteen of the 40 bits are used, so 24 remain and 25 is one too many. The refused call must
    // consume nothing, or the 24-bit read would fail.
    EXPECT_FALSE(r.ConsumeBits(25));
    ASSERT_TRUE(r.ReadBits(&v, 24));
    EXPECT_EQ(0xFF0081u, v);
    EXPECT_EQ(0u, r.RemainingBitCount());
    EXPECT_FALSE(r.ReadBits(&v, 1));

    uint8_t byte = 0xFF;
    BitBufferWriter w(&byte, 1);
    ASSERT_TRUE(w.WriteBits(0b101, 3));
    // Writing 101 into the top three bits of 11111111 gives 10111111; the five bits after them
    // stay set.
    EXPECT_EQ(0xBF, byte);
    uint8_t one = 0;
    BitBufferWriter w1(&one, 1);
    EXPECT_TRUE(w1.WriteBits(0x5A, 8));
    EXPECT_FALSE(w1.WriteBits(1, 1));
    // The refused ninth bit must leave the full byte as it was.
    EXPECT_EQ(0x5A, one);
}

// The packetizer examples: payload header bytes and media sizes per payload.
TEST(RtpFormat, PacketizerExamples)
{
    // One packetizer run with its expected result. Entry i of headers and of media belongs to
    // payload i, and headerBytes is the same for all payloads of a case.
    struct Case {
        std::string name;
        std::vector<Out> out;
        size_t headerBytes;
        std::vector<Bytes> headers;
        std::vector<size_t> media;
    };
    std::vector<Case> cases;

    const Bytes h264 = pattern(3000, 0x65);
    const RTPFragmentationHeader f264 = frags({3000});
    RtpFormatH264 p264(h264.data(), 1200, 3000, f264);
    // FU-A drops the NAL header byte, leaving 2999 bytes for three payloads. Its type 5 moves to
    // the FU header: 0x85 has the start bit, 0x05 neither bit and 0x45 the end bit.
    cases.push_back({"H.264 FU-A", drain([&](uint8_t* b, int* l, bool* x) { return p264.NextPacket(b, l, x); }),
                     2, {{0x7C, 0x85}, {0x7C, 0x05}, {0x7C, 0x45}}, {1000, 1000, 999}});

    Bytes h265 = pattern(2500, 0x26);
    // Completes the two-byte NAL header 0x26 0x01, which is type 19, an IDR slice.
    h265[1] = 0x01;
    const RTPFragmentationHeader f265 = frags({2500});
    RtpFormatH265 p265(h265.data(), 1000, 2500, f265);
    // The two NAL header bytes are not sent as media: 833 + 833 + 832 = 2498. The first payload
    // header byte becomes 0x62, type 49 for FU, and the third carries type 19 with the start bit
    // (0x93) or end bit (0x53).
    cases.push_back({"H.265 FU", drain([&](uint8_t* b, int* l, bool* x) { return p265.NextPacket(b, l, x); }),
                     3, {{0x62, 0x01, 0x93}, {0x62, 0x01, 0x13}, {0x62, 0x01, 0x53}}, {833, 833, 832}});

    const Bytes vp8 = pattern(2500, 0x10);
    RTPVideoHeaderVP8 h8;
    h8.InitRTPVideoHeaderVP8();
    h8.pictureId = 300;
    RtpFormatVp8 p8(vp8.data(), 2500, h8, 1003);
    // 300 is 0x012C, beyond seven bits, so it is written as 0x81 0x2C with the top bit marking the
    // long form. The descriptor takes 4 of 1003 bytes, and 2500 bytes at 999 each need three
    // payloads. Only the first has the start bit, 0x10.
    cases.push_back({"VP8 picture id 300", drain([&](uint8_t* b, int* l, bool* x) { return p8.NextPacket(b, l, x); }),
                     4, {{0x90, 0x80, 0x81, 0x2C}, {0x80, 0x80, 0x81, 0x2C}, {0x80, 0x80, 0x81, 0x2C}},
                     {833, 834, 833}});

    RTPVideoHeaderVP9 h9;
    h9.InitRTPVideoHeaderVP9();
    h9.pictureId = 5;
    // A maximum of 0x7F selects the seven-bit picture id, which is why the descriptor is two
    // bytes.
    h9.maxPictureId = 0x7F;
    const Bytes vp9 = pattern(3001);
    RtpFormatVp9 p9(h9, 1200, 0);
    ASSERT_EQ(3u, p9.SetPayloadData(vp9.data(), vp9.size()));
    // This NextPacket returns a bool, which the lambda turns into the 0 or -1 that drain expects.
    // In the first descriptor byte 0x08 marks the start of the frame and 0x04 its end; the odd
    // byte of 3001 goes to the last payload.
    cases.push_back({"VP9 3001", drain([&](uint8_t* b, int* l, bool* x) { return p9.NextPacket(b, l, x) ? 0 : -1; }),
                     2, {{0x88, 0x05}, {0x80, 0x05}, {0x84, 0x05}}, {1000, 1000, 1001}});

    // AV1 key frame: temporal delimiter, 20-byte sequence header, 3000-byte frame OBU.
    Bytes av1 = {0x12, 0x00};
    // The low bits of 0x0A include the has-size flag, so a size byte follows: 2 + 18 gives the 20
    // bytes expected in the first payload.
    av1.push_back(0x0A);   // sequence header, size field 18
    av1.push_back(18);
    for (int i = 0; i < 18; ++i)
        av1.push_back(static_cast<uint8_t>(i));
    av1.push_back(0x32);   // frame OBU, size field 2997 in two bytes
    // LEB128 puts the low seven bits first: 2997 is 23 * 128 + 53, so the bytes are 0xB5, with its
    // continuation bit, and 0x17. Header, size and data add up to 3000.
    av1.push_back(static_cast<uint8_t>(0x80 | (2997 & 0x7F)));
    av1.push_back(static_cast<uint8_t>(2997 >> 7));
    for (int i = 0; i < 2997; ++i)
        av1.push_back(static_cast<uint8_t>(i * 13));
    RtpFormatAv1 pav1(av1.data(), static_cast<uint32_t>(av1.size()), kVideoFrameKey);
    // The temporal delimiter is not sent, and the sequence header travels alone. The frame OBU is
    // then cut into 1199 + 1199 + 602 = 3000 bytes; 0x80 in the header byte marks a continued OBU
    // and 0x40 one that goes on in the next payload.
    cases.push_back({"AV1 key frame", drain([&](uint8_t* b, int* l, bool* x) { return pav1.NextPacket(1200, b, l, x); }),
                     1, {{0x1C}, {0xD4}, {0xD4}, {0x94}}, {20, 1199, 1199, 602}});

    Bytes h263 = pattern(3000, 0);
    h263[1] = 0;
    h263[2] = 0x80;
    RtpFormatH263_1998 p263(h263.data(), 3000);
    // The two leading zeros are left out and the P bit, 0x04, stands for them. That leaves 2998
    // bytes: three times 750, then 748.
    cases.push_back({"H.263-1998", drain([&](uint8_t* b, int* l, bool* x) { return p263.NextPacket(1000, b, l, x); }),
                     2, {{0x04, 0}, {0, 0}, {0, 0}, {0, 0}}, {750, 750, 750, 748}});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to stop the test on a mismatch, because the loop indexes media and headers by
        // payload number.
        ASSERT_EQ(c.media.size(), c.out.size());
        for (size_t i = 0; i < c.out.size(); ++i) {
            SCOPED_TRACE(i);
            const Out& o = c.out[i];
            EXPECT_GE(o.ret, 0);
            EXPECT_EQ(i + 1 == c.out.size(), o.last);
            // Also guards the next line, which takes headerBytes bytes from the payload.
            ASSERT_EQ(c.headerBytes + c.media[i], o.payload.size());
            EXPECT_EQ(c.headers[i], Bytes(o.payload.begin(), o.payload.begin() + c.headerBytes));
        }
    }
    // The H.264/H.265 packetizers report the NAL unit index, AV1/H.263 a counter.
    EXPECT_EQ(0, cases[0].out[2].ret);
    // Cases are addressed by the order they were pushed: 0 is H.264, 4 is AV1 and 5 is H.263-1998.
    // A case inserted earlier shifts these indices.
    EXPECT_EQ(3, cases[4].out[3].ret);
    // AV1: the sequence header OBU (with its own header and size) travels as it stands.
    EXPECT_EQ(Bytes(av1.begin() + 2, av1.begin() + 22), Bytes(cases[4].out[0].payload.begin() + 1, cases[4].out[0].payload.end()));
    // H.263-1998: the two zero bytes of the start code are implied by P.
    EXPECT_EQ(0x80, cases[5].out[0].payload[2]);
}

TEST(RtpFormat, H26xSingleUnitsLimitsAndStartCodes)
{
    // Two small NAL units go out whole, one each; the second returns index 1.
    const Bytes two = pattern(50, 0x67);
    const RTPFragmentationHeader f = frags({20, 30});
    RtpFormatH264 p(two.data(), 1200, 50, f);
    auto out = drain([&](uint8_t* b, int* l, bool* x) { return p.NextPacket(b, l, x); });
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ(20u, out[0].payload.size());
    EXPECT_EQ(1, out[1].ret);
    EXPECT_TRUE(out[1].last);

    // The limit is inclusive: 500 bytes at a maximum of 500 go out whole, while 501 have to be
    // split in two.
    for (int extra : {0, 1}) {
        const Bytes nal = pattern(static_cast<size_t>(500 + extra), 0x41);
        const RTPFragmentationHeader fn = frags({static_cast<uint32_t>(nal.size())});
        RtpFormatH264 q(nal.data(), 500, static_cast<uint32_t>(nal.size()), fn);
        EXPECT_EQ(extra ? 2u : 1u, drain([&](uint8_t* b, int* l, bool* x) { return q.NextPacket(b, l, x); }).size());
    }
    // Too small a maximum to cut: the frame fails at once (no spinning).
    const Bytes big = pattern(10, 0x65);
    const RTPFragmentationHeader fb = frags({10});
    // The unit is longer than the maximum and must be cut, but the two FU-A header bytes use up
    // the whole maximum of 2. H.265 meets the same case at 3, the size of its FU header.
    RtpFormatH264 tiny(big.data(), 2, 10, fb);
    EXPECT_EQ(-1, drain([&](uint8_t* b, int* l, bool* x) { return tiny.NextPacket(b, l, x); }).back().ret);
    RtpFormatH265 tiny5(big.data(), 3, 10, fb);
    EXPECT_EQ(-1, drain([&](uint8_t* b, int* l, bool* x) { return tiny5.NextPacket(b, l, x); }).back().ret);
    // A fragmentation header reaching beyond the frame is refused.
    const RTPFragmentationHeader bad = frags({11});
    RtpFormatH264 over(big.data(), 1200, 10, bad);
    EXPECT_EQ(-1, drain([&](uint8_t* b, int* l, bool* x) { return over.NextPacket(b, l, x); }).back().ret);

    // Fragments carrying Annex B start codes travel as NAL type 0 and parse back.
    Bytes annexB = pattern(3000, 0);
    // Together with byte 0 this forms the four-byte start code 0 0 0 1. The first byte also serves
    // as NAL header, hence type 0.
    annexB[1] = 0;
    annexB[2] = 0;
    annexB[3] = 1;
    const RTPFragmentationHeader fa = frags({3000});
    RtpFormatH264 pa(annexB.data(), 1200, 3000, fa);
    out = drain([&](uint8_t* b, int* l, bool* x) { return pa.NextPacket(b, l, x); });
    RTPPayload r;
    ASSERT_TRUE(parse(kRtpH264Video, out[0].payload, r));
    EXPECT_TRUE(r.info.H264.hasStartCode);
    EXPECT_TRUE(r.info.H264.startOfFrame);
    // 0 stands for a key frame. The byte after the start code is 4 * 7 + 3 = 31, not an IDR
    // header, and the fragment is still expected to be classed as key.
    EXPECT_EQ(0, r.frameType);
}

TEST(RtpFormat, VpxEdges)
{
    RTPVideoHeaderVP8 h;
    h.InitRTPVideoHeaderVP8();
    const Bytes f = pattern(3000, 0x11);
    // Covers the three picture id forms: -1 leaves the id out and needs one descriptor byte, 127
    // is the largest one-byte id, and 128 is the first that takes two.
    struct {
        int16_t pid;
        Bytes desc;
    } pids[] = {{-1, {0x10}}, {127, {0x90, 0x80, 0x7F}}, {128, {0x90, 0x80, 0x80, 0x80}}};
    for (const auto& c : pids) {
        h.pictureId = c.pid;
        RtpFormatVp8 p(f.data(), 3000, h, 1200);
        auto out = drain([&](uint8_t* b, int* l, bool* x) { return p.NextPacket(b, l, x); });
        EXPECT_EQ(c.desc, Bytes(out[0].payload.begin(), out[0].payload.begin() + c.desc.size()));
    }
    h.pictureId = -1;
    // The one-byte descriptor leaves 1000 bytes per payload, and 3000 / 1000 + 1 gives four. Each
    // then carries 750 media bytes, so the last is 751 bytes with its descriptor.
    RtpFormatVp8 four(f.data(), 3000, h, 1001);   // exact multiple: one packet more
    auto out = drain([&](uint8_t* b, int* l, bool* x) { return four.NextPacket(b, l, x); });
    ASSERT_EQ(4u, out.size());
    EXPECT_EQ(751u, out[3].payload.size());
    h.pictureId = 300;
    // Picture id 300 needs a four-byte descriptor, which leaves no room for media, so the very
    // first call fails.
    RtpFormatVp8 full(f.data(), 3000, h, 4);
    EXPECT_EQ(-1, drain([&](uint8_t* b, int* l, bool* x) { return full.NextPacket(b, l, x); })[0].ret);

    // VP9 with SS (one layer with resolution): first payload 5 media bytes short, V only there.
    RTPVideoHeaderVP9 h9;
    h9.InitRTPVideoHeaderVP9();
    h9.pictureId = 5;
    h9.maxPictureId = 0x7F;
    // The scalability structure adds five bytes to the first payload: one byte of flags and two
    // each for width and height.
    h9.ssDataAvailable = true;
    h9.spatialLayerResolutionPresent = true;
    h9.width[0] = 640;
    h9.height[0] = 480;
    RtpFormatVp9 ss(h9, 1200, 0);
    ASSERT_EQ(3u, ss.SetPayloadData(f.data(), 3000));
    out = drain([&](uint8_t* b, int* l, bool* x) { return ss.NextPacket(b, l, x) ? 0 : -1; });
    ASSERT_EQ(3u, out.size());
    // 0x8A combines the picture id bit 0x80, the frame start bit 0x08 and the structure bit 0x02.
    EXPECT_EQ(0x8A, out[0].payload[0]);
    // The structure is counted when the load is shared out: 3000 + 5 bytes over three payloads are
    // 1001, 1002 and 1002, and the first gives up five of its 1001.
    EXPECT_EQ(2u + 5 + 996, out[0].payload.size());
    EXPECT_EQ(2u + 1002, out[1].payload.size());
    EXPECT_EQ(0, out[1].payload[0] & 0x02);
    RTPPayload r;
    ASSERT_TRUE(parse(kRtpVp9Video, out[0].payload, r));
    EXPECT_EQ(640, r.info.VP9.hdr.width[0]);
    EXPECT_EQ(480, r.info.VP9.hdr.height[0]);
    // Counts media only: the two descriptor bytes and the five of the structure are excluded.
    EXPECT_EQ(996, r.info.VP9.dataLength);
    EXPECT_TRUE(r.info.VP9.isFirstPacketInFrame);

    // Flexible mode: 3 references parse back (third N = 0); 4 fail to write.
    h9.ssDataAvailable = false;
    h9.flexibleMode = true;
    h9.interPicPredicted = true;
    // The earlier fields of h9 stay in force, so picture id 5 is the base from which the three
    // differences are subtracted.
    h9.numRefPics = 3;
    h9.pidDiff[0] = 1;
    h9.pidDiff[1] = 2;
    h9.pidDiff[2] = 7;
    RtpFormatVp9 flex(h9, 1200, 0);
    ASSERT_EQ(1u, flex.SetPayloadData(f.data(), 100));
    out = drain([&](uint8_t* b, int* l, bool* x) { return flex.NextPacket(b, l, x) ? 0 : -1; });
    // Bytes 0 and 1 hold the flags and picture id, bytes 2 to 4 the references. A difference sits
    // above the N bit, so 7 becomes 0x0E, and N = 0 ends the list.
    EXPECT_EQ(0x0E, out[0].payload[4]);
    ASSERT_TRUE(parse(kRtpVp9Video, out[0].payload, r));
    EXPECT_EQ(3, r.info.VP9.hdr.numRefPics);
    EXPECT_EQ(4, r.info.VP9.hdr.refPictureId[0]);
    EXPECT_EQ(126, r.info.VP9.hdr.refPictureId[2]);   // 5 + 127 + 1 - 7
    h9.numRefPics = 4;
    RtpFormatVp9 bad(h9, 1200, 0);
    // The payload count is still 1 with four references; the failure only surfaces when NextPacket
    // writes the descriptor.
    ASSERT_EQ(1u, bad.SetPayloadData(f.data(), 100));
    EXPECT_EQ(-1, drain([&](uint8_t* b, int* l, bool* x) { return bad.NextPacket(b, l, x) ? 0 : -1; })[0].ret);
    // A maximum of 3 is used up by the flags, picture id and references, so no payload can be
    // planned and the count is 0.
    RtpFormatVp9 none(h9, 3, 0);
    EXPECT_EQ(0u, none.SetPayloadData(f.data(), 100));
}

// One table for the parsers: codec, payload, result and the classification.
TEST(RtpPayloadParser, ClassifiesPayloads)
{
    // The numeric values are those compared with frameType: 0 for key, 1 for delta.
    enum { K = 0, D = 1 };
    struct Case {
        const char* name;
        RtpVideoCodecTypes type;
        Bytes payload;
        bool ok;
        int frameType;
        bool start;
        bool paramSet;
        // Subtracted from the payload size to get the expected dataLength. It is 0 for H.264 and
        // H.265, whose NAL and aggregation headers count as data, while AV1 and H.263 leave out
        // their payload header.
        int dataOffset;   // where the media bytes begin
    };
    // For a plain H.264 slice the byte after the NAL header opens with first_mb_in_slice as an
    // Exp-Golomb code: 0x80 starts with 1, value 0, so the picture begins here; 0x40 starts with
    // 010, value 1, so it does not. The overrun rows announce a unit of 9 bytes where fewer
    // remain. In fragments, only one with the start bit can open a picture.
    const Case cases[] = {
        {"h264 P slice first mb", kRtpH264Video, {0x41, 0x80, 1}, true, D, true, false, 0},
        {"h264 IDR not first", kRtpH264Video, {0x65, 0x40, 1}, true, K, false, false, 0},
        {"h264 SPS", kRtpH264Video, {0x67, 0x42, 0}, true, K, true, true, 0},
        {"h264 PPS", kRtpH264Video, {0x68, 0xCE}, true, K, false, true, 0},
        {"h264 SEI", kRtpH264Video, {0x06, 5}, true, D, true, false, 0},
        {"h264 start code 4", kRtpH264Video, {0, 0, 0, 1, 0x65}, true, K, true, false, 0},
        {"h264 start code bad", kRtpH264Video, {0, 0, 2, 0x65}, false, 0, false, false, 0},
        {"h264 STAP-A SPS+PPS", kRtpH264Video, {0x78, 0, 2, 0x67, 0x42, 0, 2, 0x68, 0xCE}, true, K, true, false, 0},
        {"h264 STAP-A IDR first", kRtpH264Video, {0x78, 0, 2, 0x65, 0x88, 0, 2, 0x65, 0x10}, true, K, true, false, 0},
        {"h264 STAP-B IDR", kRtpH264Video, {0x79, 0, 0, 0, 2, 0x65, 0x80}, true, K, true, false, 0},
        {"h264 MTAP16 P", kRtpH264Video, {0x7A, 0, 0, 0, 2, 9, 0, 0, 0x41, 0x80}, true, D, true, false, 0},
        {"h264 MTAP24 IDR not first", kRtpH264Video, {0x7B, 0, 0, 0, 2, 9, 0, 0, 0, 0x65, 0x00}, true, K, false, false, 0},
        {"h264 STAP-A overrun", kRtpH264Video, {0x78, 0, 9, 0x67, 0x42}, false, 0, false, false, 0},
        {"h264 STAP-A empty", kRtpH264Video, {0x78, 0, 0}, false, 0, false, false, 0},
        {"h264 FU-A IDR start", kRtpH264Video, {0x7C, 0x85, 0x80, 1}, true, K, true, false, 0},
        {"h264 FU-A P middle", kRtpH264Video, {0x5C, 0x01, 0x80}, true, D, false, false, 0},
        {"h264 FU-A short", kRtpH264Video, {0x7C}, false, 0, false, false, 0},
        {"h264 FU-B IDR", kRtpH264Video, {0x7D, 0x85, 0, 0, 0x80}, true, K, true, false, 0},
        {"h264 type 30", kRtpH264Video, {0x7E, 0}, false, 0, false, false, 0},
        {"svc prefix IDR", kRtpH264SvcVideo, {0x6E, 0xC0, 0, 0}, true, K, true, true, 0},
        {"svc slice ext", kRtpH264SvcVideo, {0x74, 0x80, 0, 0, 0x80}, true, D, true, false, 0},
        {"svc FU-A slice ext IDR", kRtpH264SvcVideo, {0x7C, 0x94, 0xC0, 0, 0, 0x80}, true, K, true, false, 0},
        {"h265 TRAIL_R first", kRtpH265Video, {0x02, 0x01, 0x80}, true, D, true, false, 0},
        {"h265 IDR first", kRtpH265Video, {0x26, 0x01, 0x80}, true, K, true, false, 0},
        {"h265 VPS", kRtpH265Video, {0x40, 0x01, 0x0C}, true, K, true, true, 0},
        {"h265 AP VPS", kRtpH265Video, {0x60, 0x01, 0, 1, 0x40, 0x01, 0x0C}, true, K, true, true, 0},
        {"h265 AP slice cut at byte 6", kRtpH265Video, {0x60, 0x01, 0, 0, 0x26, 0x01}, false, 0, false, false, 0},
        {"h265 AP overrun", kRtpH265Video, {0x60, 0x01, 0, 9, 0x40, 0x01, 0x0C}, false, 0, false, false, 0},
        {"h265 FU IDR start", kRtpH265Video, {0x62, 0x01, 0x93, 0x80}, true, K, true, false, 0},
        {"h265 FU TRAIL end", kRtpH265Video, {0x62, 0x01, 0x41, 0x80}, true, D, false, false, 0},
        {"h265 no start code", kRtpH265Video, {0x00, 0x00, 0x02}, false, 0, false, false, 0},
        {"h265 start code", kRtpH265Video, {0x00, 0x00, 0x01, 0x26}, true, K, true, false, 0},
        {"h265 TRAIL_N first", kRtpH265Video, {0x00, 0x01, 0x80}, true, D, true, false, 0},
        {"h265 TRAIL_N not first", kRtpH265Video, {0x00, 0x01, 0x7F}, true, D, false, false, 0},
        {"h265 TRAIL_N cut", kRtpH265Video, {0x00, 0x01}, false, 0, false, false, 0},
        {"h265 AUD", kRtpH265Video, {0x46, 0x01, 0x50}, true, D, true, false, 0},
        {"h265 AP AUD", kRtpH265Video, {0x60, 0x01, 0, 3, 0x46, 0x01, 0x50, 0, 2, 0x02, 0x01}, true, D, true, false, 0},
        {"h265 prefix SEI", kRtpH265Video, {0x4E, 0x01, 0x05}, true, D, false, false, 0},
        {"av1 key first", kRtpAv1Video, {0x1C, 0x0A}, true, K, true, false, 1},
        {"av1 key continuation", kRtpAv1Video, {0xD4, 0x0A}, true, K, false, false, 1},
        {"av1 delta first", kRtpAv1Video, {0x10, 0x32}, true, D, true, false, 1},
        {"av1 two obus", kRtpAv1Video, {0x20, 0x32}, false, 0, false, false, 0},
        {"h263+ I picture", kRtpH263_1998Video, {0x04, 0, 0x80, 0x02, 0x08, 0, 0, 0}, true, K, true, false, 2},
        {"h263+ P picture", kRtpH263_1998Video, {0x04, 0, 0x80, 0x02, 0x0A, 0, 0, 0}, true, D, true, false, 2},
        {"h263+ PLUSPTYPE P", kRtpH263_1998Video, {0x04, 0, 0x80, 0x02, 0x1C, 0x10, 0, 0}, true, D, true, false, 2},
        {"h263+ middle", kRtpH263_1998Video, {0x00, 0, 5}, true, D, false, false, 2},
        {"h263+ V bit", kRtpH263_1998Video, {0x02, 0, 5}, false, 0, false, false, 0},
        {"h263 mode A 3 bytes", kRtpH263Video, {0, 0, 0}, false, 0, false, false, 0},
        {"h263 mode A empty media", kRtpH263Video, {0, 0, 0, 0}, true, K, false, false, 4},
        {"h263 mode A picture", kRtpH263Video, {0, 0x10, 0, 0, 0, 0, 0x82}, true, D, true, false, 4},
        {"h263 mode B", kRtpH263Video, {0x80, 0, 0, 0, 0, 0, 0, 0, 1}, true, K, false, false, 8},
        {"generic", kRtpNoVideo, {1, 2}, false, 0, false, false, 0},
        {"mjpeg", kRtpMjpegVideo, {1, 2}, false, 0, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RTPPayload r;
        ASSERT_EQ(c.ok, parse(c.type, c.payload, r));
        // For a refused payload only the return value is checked; the other columns of its row are
        // placeholders.
        if (!c.ok)
            continue;
        EXPECT_EQ(c.frameType, r.frameType);
        // The H.264 member is read for every codec in the table, so the H.265, AV1 and H.263
        // parsers have to report through the same fields.
        EXPECT_EQ(c.start, r.info.H264.startOfFrame);
        EXPECT_EQ(c.paramSet, r.info.H264.hasParameterSet);
        EXPECT_EQ(c.payload.size() - c.dataOffset, r.info.H264.dataLength);
    }
}

// Every H.265 slice segment type (TRAIL_N, TRAIL_R, TSA, STSA, RADL, RASL,
// BLA, IDR, CRA, reserved) opens a picture when its first_slice_segment_in_pic_flag
// is set, whether it comes alone, as an FU or as an AP's first unit.
TEST(RtpPayloadParser, EveryH265SliceTypeOpensAPicture)
{
    for (uint8_t t = 0; t <= 31; ++t) {
        // Only the two IDR types count as key here. The BLA types and CRA, type 21, are expected
        // as delta although they are random access points.
        const bool key = t == 19 || t == 20;
        for (const bool firstSlice : {true, false}) {
            SCOPED_TRACE(testing::Message() << "type " << int(t) << (firstSlice ? " first" : " later"));
            // The type occupies bits 1 to 6 of the first NAL header byte, so 19 becomes 0x26. Type
            // 0 gives 0x00 0x01, which must not be taken for a start code.
            const auto h0 = static_cast<uint8_t>(t << 1);
            // The two values differ only in the top bit, which is first_slice_segment_in_pic_flag.
            const uint8_t slice = firstSlice ? 0xC4 : 0x44;
            // A middle or end fragment never opens a picture, whatever its data looks like,
            // because the slice header is in the start fragment. The AP holds a 3-byte unit and
            // then a 2-byte one of type 1, and the first unit alone decides.
            const struct {
                const char* form;
                Bytes payload;
                bool start;
            } forms[] = {
                {"single", {h0, 0x01, slice, 0x11}, firstSlice},
                {"FU start", {0x62, 0x01, static_cast<uint8_t>(0x80 | t), slice}, firstSlice},
                {"FU middle", {0x62, 0x01, t, slice}, false},
                {"FU end", {0x62, 0x01, static_cast<uint8_t>(0x40 | t), slice}, false},
                {"AP first unit", {0x60, 0x01, 0, 3, h0, 0x01, slice, 0, 2, 0x02, 0x01}, firstSlice},
            };
            for (const auto& f : forms) {
                SCOPED_TRACE(f.form);
                RTPPayload r;
                ASSERT_TRUE(parse(kRtpH265Video, f.payload, r));
                EXPECT_EQ(f.start, r.info.H264.startOfFrame);
                EXPECT_EQ(key ? 0 : 1, r.frameType);
                EXPECT_FALSE(r.info.H264.hasParameterSet);
                EXPECT_FALSE(r.info.H264.hasStartCode);
                // The length covers the whole payload, including the FU or AP headers.
                EXPECT_EQ(f.payload.size(), r.info.H264.dataLength);
            }
        }
    }
}

TEST(RtpPayloadParser, VpxDescriptors)
{
    struct Case {
        const char* name;
        RtpVideoCodecTypes type;
        Bytes payload;
        bool ok;
    };
    // A one-byte descriptor with the start bit and partition 0, followed by ten frame bytes. The
    // first of these is 0, whose clear low bit means key frame.
    Bytes key8 = {0x10};
    for (int i = 0; i < 10; ++i)
        key8.push_back(0);
    // Width and height are little-endian at frame bytes 6 to 9, and the added 1 skips the
    // descriptor: 0x80 0x02 is 0x0280 = 640, 0xE0 0x01 is 0x01E0 = 480.
    key8[1 + 6] = 0x80;   // width 640
    key8[1 + 7] = 0x02;
    key8[1 + 8] = 0xE0;   // height 480
    key8[1 + 9] = 0x01;
    // Nine frame bytes are one short of the ten-byte VP8 key frame header, so the size cannot be
    // read in full.
    Bytes short8(key8.begin(), key8.end() - 1);
    // Most rows end before something their flags announce, such as the second picture id byte or
    // any media at all. In the fourth-reference row all three reference bytes are 0x03, whose set
    // N bit asks for yet another.
    const Case cases[] = {
        {"vp8 I+M short", kRtpVp8Video, {0x90, 0x80, 0x80}, false},
        {"vp8 partition 9", kRtpVp8Video, {0x19, 1}, false},
        {"vp8 descriptor only", kRtpVp8Video, {0x90, 0x80, 0x05}, false},
        {"vp8 key 9 bytes", kRtpVp8Video, short8, false},
        {"vp8 key 10 bytes", kRtpVp8Video, key8, true},
        {"vp9 descriptor only", kRtpVp9Video, {0x80, 0x05}, false},
        {"vp9 I M 10 bits", kRtpVp9Video, {0x80, 0x80}, false},
        {"vp9 flexible without picture id", kRtpVp9Video, {0x50, 0x02, 0}, false},
        {"vp9 fourth reference", kRtpVp9Video, {0xD0, 0x02, 0x03, 0x03, 0x03, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RTPPayload r;
        EXPECT_EQ(c.ok, parse(c.type, c.payload, r));
    }
    RTPPayload r;
    ASSERT_TRUE(parse(kRtpVp8Video, key8, r));
    EXPECT_EQ(0, r.frameType);
    EXPECT_EQ(640, r.info.VP8.frameWidth);
    EXPECT_EQ(480, r.info.VP8.frameHeight);
    // The descriptor byte is not counted, so ten of the eleven bytes remain.
    EXPECT_EQ(10, r.info.VP8.dataLength);
    // All extension fields.
    ASSERT_TRUE(parse(kRtpVp8Video, {0xB0, 0xF0, 0x81, 0x2C, 0x07, 0xB3, 0x01}, r));
    // 0xF0 announces all four extension fields. The id 0x81 0x2C is 300 once the long-form bit is
    // removed, and 0x07 is the tl0 index.
    EXPECT_EQ(300, r.info.VP8.pictureID);
    EXPECT_EQ(7, r.info.VP8.tl0PicIdx);
    // 0xB3 packs three fields: the top two bits 10 give layer 2, the next bit is layer sync, and
    // the low five bits, 10011, are key index 19.
    EXPECT_EQ(2, r.info.VP8.tID);
    EXPECT_TRUE(r.info.VP8.layerSync);
    EXPECT_EQ(19, r.info.VP8.keyIdx);
    EXPECT_TRUE(r.info.VP8.nonReferenceFrame);
    // The media byte is 0x01, and its set low bit marks a delta frame.
    EXPECT_EQ(1, r.frameType);
    // VP9 picture id 2 with P_DIFF 5 (7-bit ids) refers to 125.
    ASSERT_TRUE(parse(kRtpVp9Video, {0xD8, 0x02, 0x0A, 0xAA}, r));
    // 0x0A is difference 5 with N = 0. 2 - 5 is -3, and adding 128 brings it back into the
    // seven-bit range as 125.
    EXPECT_EQ(125, r.info.VP9.hdr.refPictureId[0]);
    // Flags, picture id and reference take three of the four bytes, leaving only 0xAA.
    EXPECT_EQ(1, r.info.VP9.dataLength);
}
