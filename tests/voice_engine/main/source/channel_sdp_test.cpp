// wexo:sanitize
// A voice channel's SDP media section: every codec of the catalogue set up
// from the peer's receive description and heard over real sockets on
// 127.0.0.1, both ways; the reader's edge cases and the writer's reference
// order in one table; and the written text read by GStreamer's SDP reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "modules/audio_coding/main/interface/audio_coding_module.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "tests/modules/audio_processing/trace_lines.h"
#include "tests/support/test_support.h"
#include "tests/voice_engine/main/source/voice_pair.h"

namespace channel_sdp_test {

namespace {

using namespace ruvedor;
using wexo::test::apm::TraceLines;
using wexo::test::voe::bindLoopback;
using wexo::test::voe::VoiceEnd;
using wexo::test::voe::waitUntil;

// Media sections get this session part put in front, because the channel's description starts at
// its media line. It has no c= line of its own, so a destination address can come only from the
// media section under test.
const char kSession[] = "v=0\no=- 1 1 IN IP4 127.0.0.1\ns=-\nt=0 0\n";

// Returns the media section alone, cut to the length the call reports. A failed call is recorded
// as a test failure and gives an empty string, so the caller goes on and fails on its own
// comparison. A null reference asks for no particular codec order.
std::string receiveDescription(VoiceEnd& end, const char* reference = nullptr)
{
    // The extra element keeps room for a terminating null when the text has the full maximum
    // length.
    std::vector<char> buffer(kVoEMaxReceiveDescriptionLength + 1);
    const int n = end.base->GetReceiveDescription(end.id, buffer.data(), reference);
    EXPECT_GT(n, 0);
    return n > 0 ? std::string(buffer.data(), size_t(n)) : std::string();
}

// Database indexes of the speech codecs.
std::vector<int> catalogue()
{
    // Indexes are kept instead of CodecInst values so that the test parameter is a plain int.
    // Comfort noise, telephone events and redundancy are left out because none of them can carry
    // the test tone as a codec of its own.
    std::vector<int> out;
    for (int i = 0; i < AudioCodingModule::NumberOfCodecs(); ++i) {
        CodecInst c;
        AudioCodingModule::Codec(uint8_t(i), c);
        const std::string name = c.plname;
        if (name != "CN" && name != "telephone-event" && name != "red")
            out.push_back(i);
    }
    return out;
}

// The index must be below NumberOfCodecs(), as those from catalogue() are. It is narrowed to
// uint8_t and the result of the lookup is not checked.
CodecInst codecAt(int index)
{
    CodecInst c;
    AudioCodingModule::Codec(uint8_t(index), c);
    return c;
}

// GoogleTest wants parameter names that are unique and free of hyphens. The rate keeps apart
// entries that share a name, and AMR-WB at 16000 becomes AMRWB16000.
std::string caseName(int index)
{
    const CodecInst c = codecAt(index);
    std::string n = std::string(c.plname) + std::to_string(c.plfreq);
    n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
    return n;
}

// The parameter is a codec database index from catalogue(), turned back into a codec by codecAt().
struct Catalogue : ::testing::TestWithParam<int> {};

// The receiver announces the codec; the sender takes its description, and
// a 700 Hz tone crosses real sockets with the payload type announced.
void oneWay(VoiceEnd& sender, VoiceEnd& receiver, const CodecInst& codec)
{
    // Registration and binding come before the description is asked for, since the text has to
    // announce this codec's payload type and the port the receiver really listens on. The ASSERT
    // macros leave this function only, so the function has to return void.
    ASSERT_EQ(0, receiver.ch->GetAudioCodingModule()->RegisterReceiveCodec(codec));
    ASSERT_GT(bindLoopback(receiver), 0);
    ASSERT_GT(bindLoopback(sender), 0);
    // Name and rate together, for example L16/16000, move exactly this entry to the front of the
    // offer. The channel announces other codecs too, and the sender settles on the first one it
    // can use, so without the reference another codec could be tested by mistake.
    const std::string reference = std::string(codec.plname) + "/" + std::to_string(codec.plfreq);
    const std::string offer = kSession + receiveDescription(receiver, reference.c_str());
    ASSERT_EQ(0, sender.base->SetSendDescription(sender.id, offer.c_str())) << offer;
    CodecInst sent;
    // The sender's choice is checked before any audio is sent, so a wrong negotiation is reported
    // here and not as a poor tone later. The payload type must be the one the receiver announced.
    ASSERT_EQ(0, sender.ch->GetAudioCodingModule()->SendCodec(sent));
    EXPECT_STREQ(codec.plname, sent.plname);
    EXPECT_EQ(codec.plfreq, sent.plfreq);
    EXPECT_EQ(codec.pltype, sent.pltype);

    wexo::test::voe::receiveOnlyFrom(receiver, sender);
    ASSERT_EQ(0, receiver.ch->StartReceiving());
    ASSERT_EQ(0, receiver.ch->StartPlayout());
    ASSERT_EQ(0, sender.ch->StartSend());
    // Capture and playout run at 16 kHz whatever the codec's own rate is. A tick is 10 ms, so 200
    // ticks make two seconds of audio.
    const int rate = 16000;
    std::vector<double> played;
    AudioFrame out;
    for (int tick = 0; tick < 200; ++tick) {
        // The second argument is the number of samples in the ticks before this one, which keeps
        // the tone continuous across frames: tick 3 starts at 3 * 16000 / 100 = 480.
        sender.pushTone(rate, long(tick) * rate / 100);
        uint32_t bytesSent = 0, packetsSent = 0, bytesIn = 0, packetsIn = 0, unused = 0;
        // The sender's count is read after the push, and the wait below holds playout until the
        // receiver has counted as many packets. This keeps both ends in step although the packets
        // cross real sockets. A tick in which the codec is still collecting a longer frame sends
        // nothing new, so its wait ends at once.
        sender.module->DataCountersRTP(&bytesSent, &packetsSent, &unused, &unused);
        ASSERT_TRUE(waitUntil([&] {
            receiver.module->DataCountersRTP(&unused, &unused, &bytesIn, &packetsIn);
            return packetsIn >= packetsSent;
        })) << tick;
        // The same frame object is used for each pull, so the wanted rate is set again every time.
        // The tone measurement further down assumes this rate.
        out.sample_rate_hz_ = rate;
        ASSERT_EQ(0, receiver.ch->GetAudioFrame(receiver.id, out));
        // The first 80 ticks, 0.8 seconds, are not measured, so start-up does not count against
        // the codec. The samples are interleaved, and the step of num_channels_ takes the first
        // channel: in stereo, i = 5 reads data_[10].
        if (tick >= 80)
            for (int i = 0; i < out.samples_per_channel_; ++i)
                played.push_back(out.data_[i * out.num_channels_]);
    }
    CodecInst heard;
    // Asked after playout, this tells which codec the receiver really decoded, independent of what
    // the sender claimed to use.
    ASSERT_EQ(0, receiver.ch->GetAudioCodingModule()->ReceiveCodec(heard));
    EXPECT_STREQ(codec.plname, heard.plname);
    EXPECT_EQ(codec.pltype, heard.pltype);
    const double snr = wexo::test::voe::toneSnrDb(played, rate);
    // Every codec gives 23 dB or more here.
    EXPECT_GE(snr, 15.0) << codec.plname << "/" << codec.plfreq;
}

TEST_P(Catalogue, AudioFlowsBothWaysAfterTheDescriptions)
{
    {
        // Each direction has its own pair in its own scope, so no registered codec, bound port or
        // jitter state of the first run reaches the second.
        VoiceEnd a, b;
        SCOPED_TRACE("A to B");
        oneWay(a, b, codecAt(GetParam()));
    }
    {
        VoiceEnd a, b;
        SCOPED_TRACE("B to A");
        oneWay(b, a, codecAt(GetParam()));
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, Catalogue, ::testing::ValuesIn(catalogue()),
                         [](const auto& i) { return caseName(i.param); });

// The media line's payload types and the rtpmap lines' payload types, in order.
std::string orderOf(const std::string& description)
{
    std::istringstream lines(description);
    std::string line, media, maps;
    while (std::getline(lines, line)) {
        // Searching backwards from position 0 is a prefix test. RTP/AVP has seven characters, and
        // adding 8 also skips the space, so "m=audio 9 RTP/AVP 0 8" leaves "0 8".
        if (line.rfind("m=audio ", 0) == 0)
            media = line.substr(line.find("RTP/AVP") + 8);
        // The prefix is nine characters long. In "a=rtpmap:13 CN/8000" the space is at 11, so two
        // characters are taken, giving "13".
        if (line.rfind("a=rtpmap:", 0) == 0)
            maps += (maps.empty() ? "" : " ") + line.substr(9, line.find(' ') - 9);
    }
    // Each payload type on the media line needs an rtpmap line in the same place, static types
    // included. Text with neither kind of line passes here with two empty strings and fails when
    // the caller compares the order.
    EXPECT_EQ(media, maps) << description;
    return media;
}

// One row of the table. The reference pointer picks the direction: null reads the text into the
// channel, while any string, even an empty one, writes a description and compares its payload type
// order. Write rows do not use the result field.
struct SdpCase {
    const char* name;
    bool external;        // the channel uses an external transport
    const char* reference;  // not null: a write case with this reference
    std::string text;       // the media section read, or the expected order written
    int result;             // of the read
    const char* trace;      // a trace line part the case must produce, or null
    const char* absent;     // a trace line part it must not produce, or null
    std::function<void(VoiceEnd&)> check;
};

// Produces n rtpmap lines that differ only in payload type, from 0 to n - 1. With 40 lines the
// reader passes its limit on stored entries, yet it must still succeed and use payload type 0 from
// the first line.
std::string manyRtpmaps(int n)
{
    std::string s = "m=audio 5004 RTP/AVP 0\nc=IN IP4 127.0.0.1\n";
    for (int pt = 0; pt < n; ++pt)
        s += "a=rtpmap:" + std::to_string(pt) + " PCMU/8000\n";
    return s;
}

// Reports each packet as sent in full and drops it, so a channel can run with an external
// transport and no socket.
class NullTransport : public Transport {
public:
    int SendPacket(int, const void*, int len, uint32_t, uint32_t) override { return len; }
    int SendRTCPPacket(int, const void*, int len) override { return len; }
};

} // namespace

TEST(ChannelSdp, ReaderEdgeCasesAndReferenceOrder)
{
    const std::string m = "m=audio 5004 RTP/AVP 0\nc=IN IP4 127.0.0.1\n";
    const std::string pcmu = "a=rtpmap:0 PCMU/8000\n";
    // These helpers build the check functions for the rows. The inner lambdas capture by value,
    // because they run long after the helper's own parameters are gone.
    auto sendCodec = [](const char* name, int pt) {
        return [=](VoiceEnd& e) {
            CodecInst c;
            ASSERT_EQ(0, e.ch->GetAudioCodingModule()->SendCodec(c));
            EXPECT_STREQ(name, c.plname);
            EXPECT_EQ(pt, c.pltype);
        };
    };
    auto nack = [](NACKMethod method) { return [=](VoiceEnd& e) { EXPECT_EQ(method, e.module->NACK()); }; };
    // The expected RTCP port is a separate argument, because an a=rtcp line can move it away from
    // the RTP port plus one. The source port is fetched because the call wants it, but it is not
    // compared.
    auto destination = [](int port, const char* ip, int rtcp) {
        return [=](VoiceEnd& e) {
            int p = 0, src = 0, r = 0;
            char addr[64] = {};
            ASSERT_EQ(0, e.ch->GetSendDestination(p, addr, src, r));
            EXPECT_EQ(port, p);
            EXPECT_STREQ(ip, addr);
            EXPECT_EQ(rtcp, r);
        };
    };
    // The two sides of the encoding length limit. Both rows return -1, and only the trace tells
    // them apart: 127 characters are parsed and then match no codec, while 128 are refused as an
    // invalid attribute.
    const std::string word127(127, 'P'), word128(128, 'P');
    // The order written when no reference is given. The expected orders of the other write rows
    // are permutations of this list: the matches move to the front in the order of the reference
    // and the rest keep their places, so "PCMA PCMU" gives 8 0 and then 117 118 119 9 and so on.
    const std::string all = "117 118 119 0 8 9 13 98 99 97 108 114";
    // Most rows that return -1 also name a trace part, since the result alone does not show which
    // check refused the text. In the hexadecimal row 0x3e80 is 16000, so CN/0x3e80 picks payload
    // type 98 alone, while a plain "cn" brings 13, 98 and 99. In that row opus matches nothing,
    // because it is not among the registered types.
    const std::vector<SdpCase> cases = {
        // Reader.
        {"static payload types only", false, nullptr, "m=audio 5004 RTP/AVP 0 8\nc=IN IP4 127.0.0.1\n", -1,
         "none reasonable sendcodec", nullptr, nullptr},
        {"lf lines, destination and rtcp port", false, nullptr,
         "m=audio 23456 RTP/AVP 8\nc=IN IP4 127.0.0.1\na=rtcp:23999 IN IP4 127.0.0.1\na=rtpmap:8 PCMA/8000\n", 0,
         nullptr, nullptr,
         [&](VoiceEnd& e) {
             // The media line gives the RTP port, and the explicit a=rtcp port replaces the
             // default, which would have been 23457.
             destination(23456, "127.0.0.1", 23999)(e);
             sendCodec("PCMA", 8)(e);
         }},
        {"no rtcp line: the next port", false, nullptr, m + pcmu, 0, nullptr, nullptr,
         destination(5004, "127.0.0.1", 5005)},
        {"session c= is not the destination", false, nullptr,
         "v=0\no=- 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio 5004 RTP/AVP 0\n" + pcmu,
         0, nullptr, nullptr, destination(0, "", 0)},
        {"address past 127 characters", false, nullptr,
         "m=audio 5004 RTP/AVP 0\nc=IN IP4 " + std::string(128, '1') + "\n" + pcmu, -1, "invalid addr", nullptr,
         nullptr},
        {"refused address", false, nullptr, "m=audio 5004 RTP/AVP 0\nc=IN IP4 300.1.2.3\n" + pcmu, -1,
         "invalid addr", nullptr, nullptr},
        {"same payload type, other letter case", false, nullptr, m + pcmu + "a=rtpmap:0 pcmu/8000\n", -1,
         "invalid attr", nullptr, nullptr},
        {"same rtpmap twice", false, nullptr, m + pcmu + pcmu, 0, nullptr, "invalid attr", sendCodec("PCMU", 0)},
        {"lower case first is the database's codec", false, nullptr, m + "a=rtpmap:0 pcmu/8000\n", 0, nullptr,
         nullptr, sendCodec("PCMU", 0)},
        {"payload type with a second codec", false, nullptr, m + pcmu + "a=rtpmap:0 PCMA/8000\n", -1,
         "invalid attr", nullptr, nullptr},
        {"unknown codec ignored, next one taken", false, nullptr,
         m + "a=rtpmap:96 x-nothing/8000\na=rtpmap:8 PCMA/8000\n", 0, nullptr, nullptr, sendCodec("PCMA", 8)},
        {"dynamic payload type", false, nullptr, m + "a=rtpmap:120 G722/16000\n", 0, nullptr, nullptr,
         sendCodec("G722", 120)},
        {"rate not a number", false, nullptr, m + "a=rtpmap:0 PCMU/fast\n", -1, "invalid attr", nullptr, nullptr},
        {"text after the channels", false, nullptr, m + "a=rtpmap:0 PCMU/8000/1/x\n", -1, "invalid attr",
         nullptr, nullptr},
        {"rtpmap without encoding", false, nullptr, m + "a=rtpmap:0\n", -1, "invalid attr", nullptr, nullptr},
        {"encoding of 127 characters", false, nullptr, m + "a=rtpmap:0 " + word127 + "\n", -1,
         "none reasonable sendcodec", "invalid attr", nullptr},
        {"encoding of 128 characters", false, nullptr, m + "a=rtpmap:0 " + word128 + "\n", -1, "invalid attr",
         nullptr, nullptr},
        {"40 distinct rtpmaps", false, nullptr, manyRtpmaps(40), 0, "too many rtpmap", nullptr,
         sendCodec("PCMU", 0)},
        {"amr fmtp before its rtpmap", false, nullptr,
         m + "a=fmtp:103 octet-align=1\na=rtpmap:103 AMR/8000\n", 0, "unknown pltype sdp",
         "Channel::SetAMREncFormat()", sendCodec("AMR", 103)},
        {"amr fmtp after its rtpmap", false, nullptr,
         m + "a=rtpmap:103 AMR/8000\na=fmtp:103 mode-set=0,2,5; octet-align=1\n", 0, "Channel::SetAMREncFormat()",
         "TODO AMR fmtp", sendCodec("AMR", 103)},
        {"amr fmtp with an unknown parameter", false, nullptr,
         m + "a=rtpmap:104 AMR-WB/16000\na=fmtp:104 robust-sorting=0;octet-align=0\n", 0, "TODO AMR fmtp",
         nullptr, sendCodec("AMR-WB", 104)},
        {"opus fmtp asking for in-band FEC", false, nullptr,
         m + "a=rtpmap:116 opus/16000\na=fmtp:116 useinbandfec=1\n", 0, "Channel::SetOpusInbandFec()",
         "TODO opus fmtp", sendCodec("opus", 116)},
        {"opus fmtp with other parameters", false, nullptr,
         m + "a=rtpmap:116 opus/16000\na=fmtp:116 maxplaybackrate=16000;useinbandfec=0\n", 0, "TODO opus fmtp",
         nullptr, sendCodec("opus", 116)},
        {"rtcp-fb nack alone", false, nullptr, m + pcmu + "a=rtcp-fb:* nack\n", 0, nullptr, nullptr,
         nack(kNackOff)},
        {"rtcp-fb nack tmmbr", false, nullptr, m + pcmu + "a=rtcp-fb:* nack tmmbr\n", 0, nullptr, nullptr,
         nack(kNackRtcp)},
        {"rtcp-fb for an unknown payload type", false, nullptr, m + pcmu + "a=rtcp-fb:8 nack tmmbr\n", 0,
         "unknown pltype sdp", nullptr, nack(kNackOff)},
        {"rtcp-fb with one word", false, nullptr, m + pcmu + "a=rtcp-fb:*\n", -1, "invalid attr", nullptr,
         nullptr},
        {"rtcp-fb first word of 63", false, nullptr, m + pcmu + "a=rtcp-fb:*" + std::string(62, 'x') + " nack\n",
         0, nullptr, "invalid attr", nullptr},
        {"rtcp-fb first word of 64", false, nullptr, m + pcmu + "a=rtcp-fb:*" + std::string(63, 'x') + " nack\n",
         -1, "invalid attr", nullptr, nullptr},
        {"rtcp-mux", false, nullptr, m + pcmu + "a=rtcp-mux\n", 0, nullptr, nullptr,
         [](VoiceEnd& e) { EXPECT_TRUE(e.ch->GetUdpTransport()->IsRtcpMuxEnabled()); }},
        {"ssrc with cname sets our own", false, nullptr, m + pcmu + "a=ssrc:305419896 cname:peer@host\n", 0,
         nullptr, nullptr,
         [](VoiceEnd& e) {
             EXPECT_EQ(305419896u, e.module->SSRC());
             // An RTCP source description item has a one-byte length, so a CNAME is at most 255
             // bytes and this buffer also holds its null.
             char cname[256] = {};
             ASSERT_EQ(0, e.module->CNAME(cname));
             EXPECT_STREQ("peer@host", cname);
         }},
        {"ssrc with another word", false, nullptr, m + pcmu + "a=ssrc:7 msid:x\n", 0, "TODO `ssrc:7 msid:x'",
         nullptr, nullptr},
        {"ssrc without a word", false, nullptr, m + pcmu + "a=ssrc:7\n", -1, "invalid attr", nullptr, nullptr},
        {"ssrc-group FID", false, nullptr, m + pcmu + "a=ssrc-group:FID 11 22\n", 0, nullptr, nullptr,
         [](VoiceEnd& e) {
             bool on = false;
             uint32_t ssrc = 0;
             // A FID group lists the original stream first and its retransmission stream second,
             // so the second number, 22, must become the RTX SSRC.
             e.module->RTXSendStatus(&on, &ssrc, nullptr);
             EXPECT_EQ(22u, ssrc);
         }},
        {"ssrc-group FID with one ssrc", false, nullptr, m + pcmu + "a=ssrc-group:FID 11\n", -1, "invalid attr",
         nullptr, nullptr},
        {"ssrc-group of other semantics", false, nullptr, m + pcmu + "a=ssrc-group:FEC 11 22\n", 0, "TODO",
         nullptr, nullptr},
        {"extmap known", false, nullptr,
         m + pcmu + "a=extmap:3/sendonly urn:ietf:params:rtp-hdrext:ssrc-audio-level\n", 0,
         "RegisterSendRtpHeaderExtension", nullptr, nullptr},
        {"extmap unknown", false, nullptr, m + pcmu + "a=extmap:3 urn:x:unknown\n", 0, "unknown extmap", nullptr,
         nullptr},
        {"extmap without uri", false, nullptr, m + pcmu + "a=extmap:3/sendrecv\n", -1, "invalid attr", nullptr,
         nullptr},
        {"extmap id out of range is still accepted", false, nullptr,
         m + pcmu + "a=extmap:15 urn:ietf:params:rtp-hdrext:ssrc-audio-level\n", 0,
         "set send rtp header extension", nullptr, nullptr},
        {"no audio section", false, nullptr, "m=video 5004 RTP/AVP 96\na=rtpmap:96 VP8/90000\n", -1,
         "none audio in sdp", nullptr, nullptr},
        {"not sdp", false, nullptr, "hello\n", -1, "Invalid sdp", nullptr, nullptr},
        {"external transport ignores the address", true, nullptr, m + pcmu, 0, nullptr, nullptr,
         sendCodec("PCMU", 0)},
        // Writer: the payload types of the media line (and rtpmap lines).
        {"no reference", false, "", all, 0, nullptr, nullptr, nullptr},
        {"PCMA then PCMU", false, "PCMA PCMU", "8 0 117 118 119 9 13 98 99 97 108 114", 0, nullptr, nullptr,
         nullptr},
        {"only the 16 kHz entry", false, "L16/16000", "118 117 119 0 8 9 13 98 99 97 108 114", 0, nullptr,
         nullptr, nullptr},
        {"every rate of a name, any case", false, "cn", "13 98 99 97 117 118 119 0 8 9 108 114", 0, nullptr,
         nullptr, nullptr},
        {"hexadecimal rate, unknown names skipped", false, "opus x-none CN/0x3e80, G722",
         "98 9 117 118 119 0 8 13 99 97 108 114", 0, nullptr, nullptr, nullptr},
        {"external transport: port 9, no address lines", true, "PCMU", "0 117 118 119 8 9 13 98 99 97 108 114", 0,
         nullptr, nullptr,
         [](VoiceEnd& e) {
             // A second description is written here because orderOf() looks at payload types
             // alone. With an external transport the channel has no address of its own to
             // announce, so neither a c= line nor an a=rtcp line may appear.
             std::vector<char> buffer(kVoEMaxReceiveDescriptionLength + 1);
             ASSERT_GT(e.base->GetReceiveDescription(e.id, buffer.data(), nullptr), 0);
             const std::string d = buffer.data();
             EXPECT_EQ(0u, d.rfind("m=audio 9 RTP/AVP ", 0));
             EXPECT_EQ(std::string::npos, d.find("c="));
             EXPECT_EQ(std::string::npos, d.find("a=rtcp"));
         }},
    };
    for (const SdpCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Tracing starts before the channel exists and outlives it, so lines from its creation are
        // caught as well. Every row gets a new channel, and no setting passes from one row to the
        // next.
        TraceLines trace;
        VoiceEnd e;
        NullTransport transport;
        if (c.external) {
            ASSERT_EQ(0, e.ch->RegisterExternalTransport(transport));
        } else if (c.reference) {
            // A written description announces a local port, so the socket must be bound first.
            // Read rows need no bound socket.
            ASSERT_GT(bindLoopback(e), 0);
        }
        if (c.reference) {
            // Tries twelve pairs of name and rate and registers those the database knows. A pair
            // such as PCMU at 32000 fails the lookup and is passed over. The expected orders in
            // the table depend on this set, so a change here changes them too.
            for (const char* name : {"L16", "PCMU", "PCMA", "G722"})
                for (int rate : {8000, 16000, 32000}) {
                    CodecInst codec;
                    if (AudioCodingModule::Codec(name, codec, rate) == 0) {
                        ASSERT_EQ(0, e.ch->GetAudioCodingModule()->RegisterReceiveCodec(codec));
                    }
                }
            EXPECT_EQ(c.text, orderOf(receiveDescription(e, c.reference)));
        } else {
            // A text that starts with v= brings its own session part, which lets a row put a c=
            // line at session level. Any other text is given the common one.
            const std::string text = c.text.rfind("v=", 0) == 0 ? c.text : kSession + c.text;
            EXPECT_EQ(c.result, e.base->SetSendDescription(e.id, text.c_str()));
        }
        // The trace is taken before the row's check runs, so calls made by the check cannot
        // satisfy or spoil the trace conditions.
        const auto lines = trace.drain();
        if (c.trace) {
            EXPECT_GE(TraceLines::count(lines, c.trace), 1u) << c.trace;
        }
        if (c.absent) {
            EXPECT_EQ(0u, TraceLines::count(lines, c.absent)) << c.absent;
        }
        // Rows with nullptr hold an empty function, and calling that would throw.
        if (c.check)
            c.check(e);
        // The transport is declared after the channel and is destroyed first, so the channel must
        // let go of it here. A failed ASSERT inside a check leaves only that lambda, and this step
        // is still reached.
        if (c.external)
            e.ch->DeRegisterExternalTransport();
    }
}

// The fullest description we write (every receivable codec, RTCP
// multiplexing and feedback, every extension with a URI) fits the stated
// size and reads in GStreamer's SDP reader line for line.
TEST(ChannelSdp, WrittenTextReadsInGstSdp)
{
    VoiceEnd e;
    const int port = bindLoopback(e);
    ASSERT_GT(port, 0);
    for (int i = 0; i < AudioCodingModule::NumberOfCodecs(); ++i) {
        CodecInst codec;
        AudioCodingModule::Codec(uint8_t(i), codec);
        // The result is left unchecked on purpose of coverage: an entry that cannot be registered
        // for receiving is simply absent from the description.
        e.ch->GetAudioCodingModule()->RegisterReceiveCodec(codec);
    }
    ASSERT_EQ(0, e.ch->EnableRtcpMux(true));
    ASSERT_EQ(0, e.ch->SetNackStatus(true));
    uint8_t id = 1;
    // Types without a URI are skipped and use up no id, so the ids stay consecutive. The audio
    // level extension is expected at id 2 below, which holds as long as exactly one type before it
    // has a URI. At most nine ids are given out, within the 1 to 14 of one-byte header extensions.
    for (int type = 1; type <= 9; ++type) {
        const char* uri = RtpRtcp::RTPExtensionURI(RTPExtensionType(type));
        if (uri && *uri) {
            ASSERT_EQ(0, e.module->RegisterReceiveRtpHeaderExtension(RTPExtensionType(type), id++));
        }
    }
    const std::string media = receiveDescription(e, "opus G722");
    // Callers size their buffers by this constant, so the longest description has to fit in it.
    ASSERT_LE(media.size(), size_t(kVoEMaxReceiveDescriptionLength));
    EXPECT_EQ(std::string::npos, media.find('\r'));
    // The searched strings include the line end, so a line with extra text after the expected part
    // does not match.
    EXPECT_NE(std::string::npos, media.find("a=rtcp-mux\n"));
    EXPECT_NE(std::string::npos, media.find("a=rtcp-fb:* nack\n"));
    EXPECT_NE(std::string::npos, media.find("a=fmtp:103 mode-set=0,1,2,3,4,5;octet-align=0\n"));
    EXPECT_NE(std::string::npos, media.find("a=fmtp:104 mode-set=0,1,2,3,4,5,6;octet-align=0\n"));
    EXPECT_NE(std::string::npos, media.find("a=fmtp:116 useinbandfec=1\n")) << "our decoder uses Opus in-band FEC";
    EXPECT_NE(std::string::npos, media.find("a=extmap:2 urn:ietf:params:rtp-hdrext:ssrc-audio-level\n"));

    // What GStreamer should find: our lines in its field form.
    std::istringstream lines(media);
    // The session lines of kSession as the script prints them, with fields parted by bars. The t=
    // line has no counterpart here, and as the final comparison is exact, the script must not
    // print one.
    std::string line, expected = "v=0\no=-|1|1|IN|IP4|127.0.0.1\ns=-\n";
    while (std::getline(lines, line)) {
        if (line.rfind("m=", 0) == 0) {
            // The payload types are joined again with single spaces. "m=audio 5004 RTP/AVP 0 8"
            // becomes "m=audio|5004|0|RTP/AVP|0 8", where the added 0 is the port count, which our
            // line does not state.
            std::istringstream w(line.substr(2));
            std::string kind, p, proto, pt, pts;
            w >> kind >> p >> proto;
            while (w >> pt)
                pts += (pts.empty() ? "" : " ") + pt;
            expected += "m=" + kind + "|" + p + "|0|" + proto + "|" + pts + "\n";
        } else if (line.rfind("c=IN IP4 ", 0) == 0) {
            expected += "mc=IN|IP4|" + line.substr(9) + "\n";
        } else {
            // Whatever is neither a media nor a connection line must be an attribute. A new kind
            // of line in the writer stops the test here and is shown by itself.
            ASSERT_EQ(0u, line.rfind("a=", 0)) << line;
            expected += "m" + line + "\n";
        }
    }
    expected += "--\n";
    wexo::test::TempDir dir;
    ASSERT_TRUE(wexo::test::writeFile(dir.file("offer.sdp"), kSession + media));
    // An independent parser reads the same text, so a mistake shared by our own writer and reader
    // would still show. Both paths are quoted because the command is one shell string.
    const auto oracle = wexo::test::runOracle(
        "/usr/bin/python3 " + wexo::test::shellQuote(wexo::test::sourceDir() + "/tests/support/gst_sdp_fields.py") +
        " " + wexo::test::shellQuote(dir.file("offer.sdp")));
    // The exit code comes first, so a script that could not run is not reported as a difference in
    // the text.
    ASSERT_EQ(0, oracle.exitCode);
    EXPECT_EQ(expected, oracle.out);
}

}  // namespace channel_sdp_test
