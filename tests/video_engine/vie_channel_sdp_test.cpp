// wexo:sanitize
// A video channel's SDP media section: the receive description of an H.264
// channel byte for byte, the writer's order and lines in one table, the
// reader's cases in another, and the base's choice of send codec from a
// description one channel wrote and another read.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "tests/modules/audio_processing/trace_lines.h"
#include "tests/video_engine/vie_sdp_end.h"
#include "video_engine/include/vie_errors.h"

namespace vie_channel_sdp_test {

using namespace ruvedor;
using wexo::test::apm::TraceLines;

using End = wexo::test::vie::SdpEnd;
using wexo::test::vie::SdpCodec;
using wexo::test::vie::SdpSized;
// Checks both directions of a video channel's SDP: the text it writes from its receive codecs and
// RTCP settings, and what it takes from a peer's text. The reader fills two parallel arrays,
// codecs and settings; feedback for one payload type waits in that codec's slot, while feedback
// for * goes straight to the RTP module. The base then takes the first codec the sender can send
// and applies the settings from the same slot. Table cases build a fresh End each, so no channel
// state passes from one to the next.
constexpr const char* kSession = wexo::test::vie::kSdpSession;

// H.264 at 96 with compound RTCP, NACK and key frames asked by PLI, without
// multiplexing: the lines in the order the peer expects, written for the
// sockets 10.0.0.5:5000/5001 and for the loopback ones the channel holds.
TEST(ViEChannelSdp, H264ReceiveDescriptionByteForByte)
{
    End end;
    end.receive(SdpCodec(kVideoCodecH264, 96));
    // The returned port is the RTP one; RTCP is expected on the next number.
    const uint16_t port = end.bindLoopback();
    end.with([](ViEChannel& c) {
        ASSERT_EQ(0, c.SetNACKStatus(true));
        ASSERT_EQ(0, c.SetKeyFrameRequestMethod(kKeyFrameReqPliRtcp));
    });
    // The PLI line stands before the plain NACK line although NACK was set first: the order is the
    // writer's, not that of the calls. The size limits 352 and 288 and the 30 frames a second are
    // those of the codec as SdpCodec made it.
    auto expected = [](const std::string& address, int rtp, int rtcp) {
        return "m=video " + std::to_string(rtp) + " RTP/AVP 96\n" +
               "c=IN IP4 " + address + "\n" +
               "a=rtcp:" + std::to_string(rtcp) + " IN IP4 " + address + "\n" +
               "a=rtcp-fb:* nack pli\n"
               "a=rtcp-fb:* nack\n"
               "a=rtpmap:96 H264/90000\n"
               "a=fmtp:96 level-asymmetry-allowed=1;profile-level-id=42801f;packetization-mode=1\n"
               "a=imageattr:96 recv [x=[128:8:352],y=[96:8:288]] [fr=[1-30]]\n";
    };
    EXPECT_EQ(expected("127.0.0.1", port, port + 1), end.description());

    // Reading the channel's state and writing it as text are separate steps. The writer is called
    // without a channel, so ports and address can be replaced here without opening such sockets.
    ViEReceiveDescription state;
    end.with([&](ViEChannel& c) { ASSERT_EQ(0, c.ReadReceiveDescription(state, nullptr)); });
    state.rtp_port = 5000;
    state.rtcp_port = 5001;
    std::strcpy(state.address, "10.0.0.5");
    char text[1024];
    const int n = ViEChannel::WriteReceiveDescription(state, text, sizeof text);
    ASSERT_GT(n, 0);
    EXPECT_EQ(expected("10.0.0.5", 5000, 5001), std::string(text, size_t(n)));
    // The returned length leaves out the terminating NUL, which is why a buffer of exactly n bytes
    // is too small below.
    EXPECT_EQ(size_t(n), std::strlen(text));

    // One byte short of the text and its NUL: refused, nothing half written.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(-1, ViEChannel::WriteReceiveDescription(state, text, size_t(n)));
    // 32 bytes end inside the c= line. The refused call has to put the NUL in front itself, as
    // small starts uninitialised.
    char small[32];
    int result = 0;
    end.with([&](ViEChannel& c) { result = c.GetReceiveDescription(small, nullptr, sizeof small); });
    EXPECT_EQ(-1, result);
    EXPECT_EQ('\0', small[0]);
}

// One row of the writer's table. A null setup leaves the channel as constructed, and null
// preferences mean that none are given.
struct WriteCase {
    const char* name;
    std::function<void(End&)> setup = nullptr;
    const char* preferences;
    std::string expected;   // the whole text, written with an external transport
};

TEST(ViEChannelSdp, WriterOrderAndLines)
{
    // An external transport has no socket to describe, so the port is written as 9 and neither a
    // c= nor an a=rtcp line follows.
    const std::string m = "m=video 9 RTP/AVP";
    const std::string fb = "a=rtcp-fb:* fir\n";   // the channel's own key-frame method
    const std::string h264 = "a=rtpmap:96 H264/90000\n"
                             "a=fmtp:96 level-asymmetry-allowed=1;profile-level-id=42801f;packetization-mode=1\n"
                             "a=imageattr:96 recv [x=[128:8:352],y=[96:8:288]] [fr=[1-30]]\n";
    // H.265 and JPEG have no fmtp line here; H.264 is the codec with format parameters to state.
    const std::string h265 = "a=rtpmap:98 H265/90000\na=imageattr:98 recv [x=[128:8:352],y=[96:8:288]] [fr=[1-30]]\n";
    const std::string jpeg = "a=rtpmap:26 JPEG/90000\na=imageattr:26 recv [x=[128:8:352],y=[96:8:288]] [fr=[1-30]]\n";
    // Registered as 26, 98, 96, the reverse of what the first case expects, so the written order
    // cannot simply be that of registration.
    auto three = [](End& e) {
        e.receive(SdpCodec(kVideoCodecMJPEG, 26));
        e.receive(SdpCodec(kVideoCodecH265, 98));
        e.receive(SdpCodec(kVideoCodecH264, 96));
    };
    // Named codecs come first in the order given, and the rest follow in database order. Comma,
    // space and semicolon all separate names. In "h264 x-none; JPEG" the first two match nothing,
    // so JPEG leads and H264 and H265 keep their usual order behind it.
    const std::vector<WriteCase> cases = {
        {"database order without preferences", three, nullptr, m + " 96 98 26\n" + fb + h264 + h265 + jpeg},
        {"H265,H264 puts H265 first", three, "H265,H264", m + " 98 96 26\n" + fb + h265 + h264 + jpeg},
        {"names are case-sensitive, unknown ones skipped", three, "h264 x-none; JPEG", m + " 26 96 98\n" + fb + jpeg + h264 + h265},
        {"no codec", nullptr, nullptr, m + "\n" + fb},
        {"RTCP off: no feedback", [](End& e) { e.with([](ViEChannel& c) { c.SetRTCPMode(kRtcpOff); }); }, nullptr,
         m + "\n"},
        {"TMMBR and FIR by RTCP",
         [](End& e) {
             // FIR by RTCP is written as "ccm fir" and takes the place of the default "fir" line
             // instead of joining it. TMMBR comes first.
             e.with([](ViEChannel& c) {
                 c.EnableTMMBR(true);
                 c.SetKeyFrameRequestMethod(kKeyFrameReqFirRtcp);
             });
         },
         nullptr, m + "\na=rtcp-fb:* ccm tmmbr\na=rtcp-fb:* ccm fir\n"},
        {"aspect ratio, rates, frame rate and RPSI",
         [](End& e) {
             // Each setting adds its own piece: 640/480 is 1.3333, written as the range
             // 1.3333-1.3334; the bit rates add br, which the default codec lacks; 15 becomes the
             // upper end of fr.
             VideoCodec c = SdpSized(SdpCodec(kVideoCodecH264, 100), 640, 480, 200, 800, 15);
             c.aspectRatioAttr = 1;
             // These become the first and last byte of profile-level-id, 64 and 28, around the
             // same middle byte 80 as in the default 42801f.
             c.codecSpecific.H264.profile = 0x64;
             c.codecSpecific.H264.level = 0x28;
             c.codecSpecific.H264.rpsi = 1;
             e.receive(c);
         },
         nullptr,
         m + " 100\n" + fb +
             "a=rtpmap:100 H264/90000\n"
             "a=fmtp:100 level-asymmetry-allowed=1;profile-level-id=648028;packetization-mode=1\n"
             "a=imageattr:100 recv [x=[128:8:640],y=[96:8:480],par=[1.3333-1.3334]] [br=[200-800]] [fr=[1-15]]\n"
             "a=rtcp-fb:100 ack rpsi\n"},
        {"RED with ULPFEC",
         [](End& e) {
             // The m= line lists RED before ULPFEC, but the rtpmap lines come the other way round.
             // RED's fmtp names the ULPFEC type, 117, so without ULPFEC it has nothing to name and
             // the next case expects no such line.
             e.receive(SdpCodec(kVideoCodecH264, 96));
             e.receive(SdpCodec(kVideoCodecRED, 116));
             e.receive(SdpCodec(kVideoCodecULPFEC, 117));
         },
         nullptr, m + " 96 116 117\n" + fb + h264 + "a=rtpmap:117 ulpfec/90000\na=rtpmap:116 red/90000\na=fmtp:116 117\n"},
        {"RED alone: no format line", [](End& e) { e.receive(SdpCodec(kVideoCodecRED, 116)); }, nullptr,
         m + " 116\n" + fb + "a=rtpmap:116 red/90000\n"},
        {"header extensions and RTX",
         [](End& e) {
             // Extension 4 is registered before 3 and still written after it, as the lines go by
             // id.
             e.with([](ViEChannel& c) {
                 ASSERT_EQ(0, c.RegisterReceiveRtpHeaderExtension(kRtpExtensionVideoOrientation, 4));
                 ASSERT_EQ(0, c.RegisterReceiveRtpHeaderExtension(kRtpExtensionRotateAngle, 3));
                 // RTX pairs are written only while RTX receiving is on; the last case sets a pair
                 // without it and gets no line. The first number is the RTX type, the second the
                 // codec type that goes into apt. The pairs appear here even though no codec is
                 // received at 96 or 98.
                 c.SetRTXReceiveStatus(true);
                 c.SetRTXReceivePayloadType(101, 96);
                 c.SetRTXReceivePayloadType(102, 98);
             });
         },
         nullptr,
         m + " 101 102\n" + fb + "a=extmap:3 " + RtpRtcp::RTPExtensionURI(kRtpExtensionRotateAngle) +
             "\na=extmap:4 urn:3gpp:video-orientation\n"
             "a=rtpmap:101 rtx/90000\na=fmtp:101 apt=96\na=rtpmap:102 rtx/90000\na=fmtp:102 apt=98\n"},
        {"RTX pairs without RTX receiving", [](End& e) { e.with([](ViEChannel& c) { c.SetRTXReceivePayloadType(101, 96); }); },
         nullptr, m + "\n" + fb},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        End end;
        // Has to come before the description is asked for, since the expected texts have no socket
        // lines.
        end.useExternalTransport();
        if (c.setup)
            c.setup(end);
        EXPECT_EQ(c.expected, end.description(c.preferences));
    }
}

// The caller's arrays as the base gives them, and what the reader left there.
struct Read {
    // Slot i of settings belongs to slot i of codecs. Both arrays start zeroed, so a field the
    // reader leaves alone reads as zero or false in the checks.
    VideoCodec codecs[16] = {};
    ViEChannel::Settings settings[16] = {};
    int result = 0;
};

// One row of the reader's table. Result and trace are compared for the row itself; check, where
// given, looks further at the arrays or the module.
struct ReadCase {
    const char* name;
    std::string media;      // the media section read after the session lines
    int result;             // codecs filled, or -1
    const char* trace;      // a part of a trace line the case writes, or null
    std::function<void(End&, const Read&)> check;
    // Runs before the text is read, for cases that need the channel in a certain state first. It
    // is last and has a default, so most rows can leave it out.
    std::function<void(End&)> setup = nullptr;
};

TEST(ViEChannelSdp, ReaderCases)
{
    const std::string m = "m=video 5004 RTP/AVP 96\nc=IN IP4 127.0.0.1\n";
    const std::string h264 = "a=rtpmap:96 H264/90000\n";
    auto module = [](End& e) {
        RtpRtcp* module = nullptr;
        e.with([&](ViEChannel& c) { module = c.rtp_rtcp(); });
        return module;
    };
    // Builds a check for the first codec. The returned lambda copies its arguments, because it
    // runs long after this call has ended. Where the text gives no size, 352x288 from the receive
    // codec is expected.
    auto codec0 = [](VideoCodecType type, int pt, int w, int h) {
        return [=](End&, const Read& r) {
            EXPECT_EQ(type, r.codecs[0].codecType);
            EXPECT_EQ(pt, r.codecs[0].payloadType);
            EXPECT_EQ(w, r.codecs[0].width);
            EXPECT_EQ(h, r.codecs[0].height);
        };
    };
    // A settings method of 0 stands for not set, so the flag must be false as well. Checking the
    // module too shows where the feedback went: "96 nack pli" gives 2 in the settings and leaves
    // the module at FirRtp, while "* nack pli" leaves the settings at 0 and changes the module.
    auto keyMethod = [=](int settingsMethod, KeyFrameRequestMethod moduleMethod) {
        return [=](End& e, const Read& r) {
            EXPECT_EQ(settingsMethod != 0, r.settings[0].key_frame_method_set);
            EXPECT_EQ(settingsMethod, r.settings[0].key_frame_method);
            EXPECT_EQ(moduleMethod, module(e)->KeyFrameReqMethod());
        };
    };
    // The spaces between nack and pli push the line past 2048 characters. Cut short it would read
    // as plain nack, a different request, so the reader has to fail instead.
    const std::string fb2048 = "a=rtcp-fb:96 nack" + std::string(2048 - 16, ' ') + "pli\n";
    // The result counts codecs, not attributes, so 0 is a success that found none. Lines that are
    // malformed or contradict an earlier one give -1, while well-formed ones the channel does not
    // know leave a trace line and reading goes on.
    const std::vector<ReadCase> cases = {
        {"one codec from the receive codecs", m + h264, 1, nullptr, codec0(kVideoCodecH264, 96, 352, 288)},
        {"codecs in order of appearance", m + "a=rtpmap:98 H265/90000\n" + h264, 2, nullptr,
         [](End&, const Read& r) {
             // The order is that of the rtpmap lines: the channel registered H264 first, yet H265
             // comes first here. 98 is taken although the m= line lists just 96.
             EXPECT_STREQ("H265", r.codecs[0].payloadName);
             EXPECT_EQ(98, r.codecs[0].payloadType);
             EXPECT_STREQ("H264", r.codecs[1].payloadName);
         }},
        {"the same rtpmap twice", m + h264 + h264, 1, nullptr, nullptr},
        {"a second codec at 96 fails", m + h264 + "a=rtpmap:96 H265/90000\n", -1, "invalid attr", nullptr},
        {"a second payload type of one codec is ignored", m + h264 + "a=rtpmap:97 H264/90000\n", 1,
         "codec listed already", codec0(kVideoCodecH264, 96, 352, 288)},
        {"a codec not received is skipped", m + "a=rtpmap:96 VP8/90000\n", 0, "unknown codec", nullptr},
        {"payload type past 127 fails", m + "a=rtpmap:128 H264/90000\n", -1, "invalid attr", nullptr},
        {"rtpmap without a name fails", m + "a=rtpmap:96\n", -1, "invalid attr", nullptr},
        {"format before its rtpmap only warns", m + "a=fmtp:96 profile-level-id=640028\n" + h264, 1,
         "unknown pltype `fmtp:96", [](End&, const Read& r) { EXPECT_EQ(66u, r.codecs[0].codecSpecific.H264.profile); }},
        {"profile and level", m + h264 + "a=fmtp:96 packetization-mode=1; profile-level-id=64E028;level-asymmetry-allowed=1\n",
         1, nullptr,
         [](End&, const Read& r) {
             // From 64E028 the first byte is the profile and the last the level. The parameter is
             // found between two others, with or without a space after the semicolon.
             EXPECT_EQ(0x64u, r.codecs[0].codecSpecific.H264.profile);
             EXPECT_EQ(0x28u, r.codecs[0].codecSpecific.H264.level);
         }},
        {"an H.264 parameter we do not use", m + h264 + "a=fmtp:96 sprop-parameter-sets=Z0IAH5WoFAFuQA==,aM48gA==\n",
         1, "TODO H264 fmtp `sprop-parameter-sets=Z0IAH5WoFAFuQA==,aM48gA=='", nullptr},
        {"RED 97 with 98: NACK off, FEC on",
         m + h264 + "a=rtpmap:97 red/90000\na=rtpmap:98 ulpfec/90000\na=fmtp:97 98\n", 1, nullptr,
         [=](End& e, const Read&) {
             // The setup turned NACK on, so finding it off shows that RED's format line switched
             // the module to FEC, as the two exclude each other outside hybrid mode.
             EXPECT_EQ(kNackOff, module(e)->NACK());
             bool on = false;
             uint8_t red = 0, fec = 0;
             ASSERT_EQ(0, module(e)->GenericFECStatus(on, red, fec));
             EXPECT_TRUE(on);
             EXPECT_EQ(97, red);
             EXPECT_EQ(98, fec);
         },
         [](End& e) { e.with([](ViEChannel& c) { ASSERT_EQ(0, c.SetNACKStatus(true)); }); }},
        {"RED format without the ULPFEC number fails", m + "a=rtpmap:97 red/90000\na=fmtp:97\n", -1, "invalid attr",
         nullptr},
        {"RTX format", m + h264 + "a=rtpmap:99 rtx/90000\na=fmtp:99 apt=96\n", 1, nullptr,
         [=](End& e, const Read&) {
             // Null is passed for the outputs this check does not need.
             bool on = false;
             module(e)->RTXSendStatus(&on, nullptr, nullptr);
             EXPECT_TRUE(on);
         }},
        {"RTX format without apt fails", m + "a=rtpmap:99 rtx/90000\na=fmtp:99 96\n", -1, "invalid attr", nullptr},
        {"image attribute 640x480, 200-800 kbit/s, 15 fps",
         m + h264 + "a=imageattr:96 recv [x=[128:8:640],y=[96:8:480]] [br=[200-800]] [fr=[1-15]]\n", 1, nullptr,
         [](End&, const Read& r) {
             // For size and frame rate the upper end of the range is taken: [128:8:640] gives 640
             // and [1-15] gives 15. The bit rate range supplies both the minimum and the maximum.
             EXPECT_EQ(640, r.codecs[0].width);
             EXPECT_EQ(480, r.codecs[0].height);
             EXPECT_EQ(200u, r.codecs[0].minBitrateKbps);
             EXPECT_EQ(800u, r.codecs[0].maxBitrateKbps);
             EXPECT_EQ(15, r.codecs[0].maxFramerate);
         }},
        {"what the peer sends is not taken",
         m + h264 + "a=imageattr:96 recv [x=320,y=240,par=[1.3333-1.3334]] send [x=1280,y=720]\n", 1, nullptr,
         codec0(kVideoCodecH264, 96, 320, 240)},
        {"image attribute without recv", m + h264 + "a=imageattr:96 send [x=1280,y=720]\n", 1, nullptr,
         codec0(kVideoCodecH264, 96, 352, 288)},
        {"image attribute past 16 bits fails", m + h264 + "a=imageattr:96 recv [x=70000,y=480]\n", -1, "Invalid set",
         nullptr},
        {"image attribute that does not parse fails", m + h264 + "a=imageattr:96 recv [x=[640:480,y=480]\n", -1,
         "Invalid set", nullptr},
        {"feedback for * sets the module's NACK", m + h264 + "a=rtcp-fb:* nack\n", 1, nullptr,
         [=](End& e, const Read& r) {
             // Feedback for * takes effect at once and leaves nack_set false, so this codec's
             // settings carry no NACK choice of their own.
             EXPECT_EQ(kNackRtcp, module(e)->NACK());
             EXPECT_FALSE(r.settings[0].nack_set);
         }},
        {"feedback for 96 marks that codec's settings only", m + h264 + "a=rtcp-fb:96 nack\n", 1, nullptr,
         [=](End& e, const Read& r) {
             // The opposite of the case before: the module is untouched, and the choice waits in
             // the codec's settings until they are applied with UpdateSettings.
             EXPECT_EQ(kNackOff, module(e)->NACK());
             EXPECT_TRUE(r.settings[0].nack_set);
             EXPECT_EQ(kNackRtcp, r.settings[0].nack_method);
         }},
        {"96 nack pli", m + h264 + "a=rtcp-fb:96 nack pli\n", 1, nullptr, keyMethod(2, kKeyFrameReqFirRtp)},
        {"96 ccm fir", m + h264 + "a=rtcp-fb:96 ccm fir\n", 1, nullptr, keyMethod(3, kKeyFrameReqFirRtp)},
        {"96 fir", m + h264 + "a=rtcp-fb:96 fir\n", 1, nullptr, keyMethod(1, kKeyFrameReqFirRtp)},
        {"* ccm fir", m + h264 + "a=rtcp-fb:* ccm fir\n", 1, nullptr, keyMethod(0, kKeyFrameReqFirRtcp)},
        {"* nack pli", m + h264 + "a=rtcp-fb:* nack pli\n", 1, nullptr, keyMethod(0, kKeyFrameReqPliRtcp)},
        {"TMMBR and RPSI for 96", m + h264 + "a=rtcp-fb:96 ccm tmmbr\na=rtcp-fb:96 ack rpsi\n", 1, nullptr,
         [=](End& e, const Read& r) {
             // The two lines land in different places: TMMBR in the settings, RPSI in the codec's
             // own H.264 parameters.
             EXPECT_TRUE(r.settings[0].tmmbr_set);
             EXPECT_TRUE(r.settings[0].tmmbr);
             EXPECT_EQ(1, r.codecs[0].codecSpecific.H264.rpsi);
             EXPECT_FALSE(module(e)->TMMBR());
         }},
        {"* ccm tmmbr", m + h264 + "a=rtcp-fb:* ccm tmmbr\n", 1, nullptr,
         [=](End& e, const Read&) { EXPECT_TRUE(module(e)->TMMBR()); }},
        {"unknown feedback only warns", m + h264 + "a=rtcp-fb:96 goog-remb\n", 1, "unknown rtcp-fb", nullptr},
        {"feedback for a payload type not mapped", m + h264 + "a=rtcp-fb:100 nack\n", 1, "unknown pltype", nullptr},
        {"feedback without a token fails", m + h264 + "a=rtcp-fb:96\n", -1, "invalid attr", nullptr},
        {"feedback of 2048 characters fails", m + h264 + fb2048, -1, "invalid attr", nullptr},
        {"known header extension", m + "a=extmap:5/sendonly urn:3gpp:video-orientation\n", 0,
         "RegisterSendRtpHeaderExtension, type 5, id 5", nullptr},
        {"unknown header extension", m + "a=extmap:5 urn:x-none\n", 0, "unknown extmap", nullptr},
        {"header extension without a URI fails", m + "a=extmap:5 /sendrecv\n", -1, "invalid attr", nullptr},
        {"ssrc with cname", m + "a=ssrc:305419896 cname:peer@host\n", 0, nullptr,
         [=](End& e, const Read&) {
             // The peer's ssrc line sets this channel's own SSRC and CNAME, not those of the
             // remote side.
             EXPECT_EQ(305419896u, module(e)->SSRC());
             // An SDES item holds at most 255 bytes, so 256 leaves room for the NUL.
             char cname[256] = {};
             ASSERT_EQ(0, module(e)->CNAME(cname));
             EXPECT_STREQ("peer@host", cname);
         }},
        {"ssrc with another attribute", m + "a=ssrc:7 msid:a b\n", 0, "TODO `ssrc:7 msid:a b'", nullptr},
        {"ssrc without an attribute fails", m + "a=ssrc:7\n", -1, "invalid attr", nullptr},
        {"FID group sets the RTX SSRC", m + "a=ssrc-group:FID 11 22\n", 0, nullptr,
         [=](End& e, const Read&) {
             // In a FID group the first SSRC is the media stream and the second its
             // retransmission, so 22 is expected.
             uint32_t ssrc = 0;
             module(e)->RTXSendStatus(nullptr, &ssrc, nullptr);
             EXPECT_EQ(22u, ssrc);
         }},
        {"FID group with one SSRC fails", m + "a=ssrc-group:FID 11\n", -1, "invalid attr", nullptr},
        {"another group only warns", m + "a=ssrc-group:SIM 11 22\n", 0, "TODO `ssrc-group:SIM", nullptr},
        {"address refused", "m=video 5004 RTP/AVP 96\nc=IN IP4 300.1.2.3\n" + h264, -1, "invalid addr:`300.1.2.3'",
         nullptr},
        {"port past 16 bits", "m=video 70000 RTP/AVP 96\nc=IN IP4 127.0.0.1\n" + h264, -1, "invalid addr", nullptr},
        {"no connection line: no destination", "m=video 5004 RTP/AVP 96\n" + h264, 1, nullptr, nullptr},
        {"not a description", "hello\n", -1, "Invalid sdp: ", nullptr},
        {"no video section, key lines masked in the trace",
         "m=audio 5004 RTP/AVP 0\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:c2VjcmV0c2VjcmV0c2VjcmV0\n", -1,
         "a=crypto:***", nullptr},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Listening starts before the channel exists and ends with the drain after the read, so
        // the counts below cover lines from setting up as well.
        TraceLines trace;
        End end;
        // The reader matches names against these receive codecs. They sit at 121 and 120, numbers
        // the cases do not use, so a 96 or 98 in the result must come from the text. VP8 is not
        // among them, which is why its case finds no codec.
        for (VideoCodecType type : {kVideoCodecH264, kVideoCodecH265})
            end.receive(SdpCodec(type, type == kVideoCodecH264 ? 121 : 120));
        if (c.setup)
            c.setup(end);
        Read r;
        const std::string text = kSession + c.media;
        end.with([&](ViEChannel& ch) { r.result = ch.SetSendDescription(text.c_str(), r.codecs, r.settings); });
        EXPECT_EQ(c.result, r.result);
        const auto lines = trace.drain();
        // A null trace demands nothing; it does not mean that the case writes no lines.
        if (c.trace) {
            EXPECT_GE(TraceLines::count(lines, c.trace), 1u) << c.trace;
        }
        // Checked for all cases, though it matters for the crypto line: the key's text must not
        // reach the trace, where the line appears as a=crypto:***.
        EXPECT_EQ(0u, TraceLines::count(lines, "c2VjcmV0"));
        // A reader that reports success must not have complained about a malformed attribute on
        // the way.
        if (c.result >= 0) {
            EXPECT_EQ(0u, TraceLines::count(lines, "invalid attr"));
        }
        if (c.check)
            c.check(end, r);
    }

    // An external transport leaves the destination alone, even a wrong one.
    End end;
    end.receive(SdpCodec(kVideoCodecH264, 121));
    end.useExternalTransport();
    Read r;
    // The same address makes a case in the table fail with -1. Here the codec is counted and the
    // result is 1, because no destination is set.
    const std::string text = std::string(kSession) + "m=video 5004 RTP/AVP 96\nc=IN IP4 300.1.2.3\n" + h264;
    end.with([&](ViEChannel& ch) { r.result = ch.SetSendDescription(text.c_str(), r.codecs, r.settings); });
    EXPECT_EQ(1, r.result);
}

// One channel's description read by another through the base: the first
// codec the reader offers that the sender can send becomes its send codec,
// with the receiver's size, rates and frame rate, and its feedback settings.
TEST(ViEChannelSdp, BaseTakesTheFirstUsableCodec)
{
    End receiver;
    receiver.receive(SdpCodec(kVideoCodecH265, 98));
    receiver.receive(SdpSized(SdpCodec(kVideoCodecH264, 96), 320, 240, 100, 600, 15));
    receiver.bindLoopback();
    // The preferences put H265 in front, so the sender meets the codec it will refuse before the
    // one it can use.
    const std::string offer = kSession + receiver.description("H265 H264");
    ASSERT_NE(std::string::npos, offer.find("RTP/AVP 98 96\n")) << offer;
    // H.265 at a size nothing can send, then feedback for the codec the
    // sender ends up with.
    const std::string unsendable = "a=imageattr:98 recv [x=0,y=0]\n";
    // The added imageattr follows the one the receiver wrote for 98, and its zero size has to
    // replace the earlier one for H265 to be refused. The feedback lines name 96, so they wait in
    // H264's settings until that codec is chosen.
    const std::string with_feedback = offer + unsendable + "a=rtcp-fb:96 nack\na=rtcp-fb:96 ccm fir\n";

    TraceLines trace;
    End sender;
    // The sender knows H264 as 121 but must send as 96, the number the receiver asked for.
    sender.receive(SdpCodec(kVideoCodecH264, 121));
    sender.receive(SdpCodec(kVideoCodecH265, 120));
    sender.bindLoopback();
    ASSERT_EQ(0, sender.e.base->SetSendDescription(sender.id, with_feedback.c_str()));
    VideoCodec sent{};
    ASSERT_EQ(0, sender.codec->GetSendCodec(sender.id, sent));
    EXPECT_STREQ("H264", sent.payloadName);
    EXPECT_EQ(96, sent.payloadType);
    EXPECT_EQ(320, sent.width);
    EXPECT_EQ(240, sent.height);
    EXPECT_EQ(100u, sent.minBitrateKbps);
    EXPECT_EQ(600u, sent.maxBitrateKbps);
    EXPECT_EQ(15, sent.maxFramerate);
    sender.with([](ViEChannel& c) {
        // The settings kept for 96 have reached the module. The receiver's own text also asks for
        // plain "fir" for *, so FirRtcp shows that the chosen codec's settings are applied after
        // it.
        EXPECT_EQ(kNackRtcp, c.rtp_rtcp()->NACK());
        EXPECT_EQ(kKeyFrameReqFirRtcp, c.rtp_rtcp()->KeyFrameReqMethod());
    });
    // Draining also empties the record, so the next count of the same message starts from zero.
    auto lines = trace.drain();
    EXPECT_EQ(1u, TraceLines::count(lines, "don't support H265"));

    // Nothing the sender can send: 21005 after one warning per refusal.
    const std::string h265_only = kSession + std::string("m=video 5004 RTP/AVP 98\nc=IN IP4 127.0.0.1\n") +
                                  "a=rtpmap:98 H265/90000\na=rtpmap:97 VP8/90000\n" + unsendable;
    // VP8 is not a codec this sender knows, so the reader drops it and the base is left with H265
    // alone. That gives one refusal and then the message that nothing was usable.
    EXPECT_EQ(-1, sender.e.base->SetSendDescription(sender.id, h265_only.c_str()));
    EXPECT_EQ(kViEBaseInvalidArgument, sender.e.base->LastError());
    lines = trace.drain();
    EXPECT_EQ(1u, TraceLines::count(lines, "don't support H265"));
    EXPECT_EQ(1u, TraceLines::count(lines, "none reasonable sendcodec"));

    // No channel has the id 99. Both calls have to report that rather than an invalid argument,
    // even though the description itself was accepted above.
    EXPECT_EQ(-1, sender.e.base->SetSendDescription(99, with_feedback.c_str()));
    EXPECT_EQ(kViEBaseInvalidChannelId, sender.e.base->LastError());
    char buffer[64];
    EXPECT_EQ(-1, sender.e.base->GetReceiveDescription(99, buffer, nullptr));
    EXPECT_EQ(kViEBaseInvalidChannelId, sender.e.base->LastError());
}

TEST(ViEChannelSdp, UpdateSettingsRefusesUnknownMethods)
{
    End end;
    end.with([](ViEChannel& c) {
        // The *_set flags say which fields count, so each refusal below is due to the one method
        // that is marked.
        ViEChannel::Settings s{};
        s.key_frame_method_set = true;
        // The reader produces 1, 2 and 3 for the three kinds of key-frame feedback; 4 lies just
        // past them.
        s.key_frame_method = 4;
        EXPECT_EQ(-1, c.UpdateSettings(s));
        // Cleared between attempts, otherwise the bad key-frame method would still be marked and
        // could cause the next refusal.
        s = {};
        s.nack_set = true;
        s.nack_method = 1;
        EXPECT_EQ(-1, c.UpdateSettings(s));
        s = {};
        // Two valid settings in one call: both must reach the module, TMMBR as a switch and PLI as
        // the key-frame method.
        s.tmmbr_set = s.tmmbr = true;
        s.key_frame_method_set = true;
        s.key_frame_method = kKeyFrameReqPliRtcp;
        EXPECT_EQ(0, c.UpdateSettings(s));
        EXPECT_TRUE(c.rtp_rtcp()->TMMBR());
        EXPECT_EQ(kKeyFrameReqPliRtcp, c.rtp_rtcp()->KeyFrameReqMethod());
    });
}

} // namespace vie_channel_sdp_test
