// A negotiated voice call on 127.0.0.1 as Wireshark reads it: dumpcap
// captures the loopback interface while A sends to B with what B's receive
// description announced, and tshark reads the capture and B's incoming
// rtpdump (turned into a pcap): SSRC and CNAME of the description, the
// negotiated payload type, no sequence gap, SR, RR and SDES, and the
// push-to-talk, play-duration and audio-level elements.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "modules/utility/source/rtp_file_reader.h"
#include "tests/support/lo_capture.h"
#include "tests/support/test_support.h"
#include "tests/voice_engine/main/source/voice_pair.h"
#include "tools/pcap_io.h"

namespace {

using namespace ruvedor;
using wexo::test::voe::bindLoopback;
using wexo::test::voe::VoiceEnd;
using wexo::test::voe::waitUntil;

const uint32_t kSsrc = 0x12345678;
const char kCname[] = "alice@wexo";
const int kPt = 121;  // G.722 under a dynamic payload type

// tshark's fields of a file, one line per packet.
std::vector<std::string> tshark(const std::string& file, const std::string& decode, const std::string& filter,
                                const std::string& fields)
{
    const auto r = wexo::test::runOracle("tshark -n -r " + wexo::test::shellQuote(file) + " " + decode + " -Y " +
                                         wexo::test::shellQuote(filter) + " -T fields -E separator=';' " + fields +
                                         " 2>/dev/null");
    EXPECT_EQ(0, r.exitCode);
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// One tshark pass over a capture: every RTP packet with our SSRC, the
// negotiated payload type and no sequence gap; the push-to-talk,
// play-duration and audio-level elements; A's SR with its SDES CNAME; and,
// when `rrFrom` is not 0, that side's RR about A's stream.
void checkCall(const std::string& file, const std::string& decode, uint32_t rtpPackets, uint32_t rrFrom)
{
    const auto lines = tshark(file, decode, "rtp || rtcp",
                              "-e rtp.ssrc -e rtp.p_type -e rtp.seq -e rtp.ext.rfc5285.id -e rtp.ext.rfc5285.data "
                              "-e rtcp.pt -e rtcp.senderssrc -e rtcp.ssrc.identifier -e rtcp.sdes.text");
    char ssrc[16], ssrcRr[16];
    std::snprintf(ssrc, sizeof ssrc, "0x%08x", kSsrc);
    std::snprintf(ssrcRr, sizeof ssrcRr, "0x%08x", rrFrom);
    uint32_t rtp = 0;
    long previous = -1;
    bool sr = false, rr = false;
    int lastLevel = -1;
    for (const auto& line : lines) {
        std::vector<std::string> f;
        std::istringstream in(line);
        std::string field;
        while (std::getline(in, field, ';'))
            f.push_back(field);
        f.resize(9);
        if (!f[0].empty()) {
            ++rtp;
            ASSERT_EQ(ssrc, f[0]) << line;
            ASSERT_EQ(std::to_string(kPt), f[1]) << line;
            const long seq = std::stol(f[2]);
            if (previous >= 0) {
                EXPECT_EQ((previous + 1) & 0xFFFF, seq) << line;
            }
            previous = seq;
            std::map<int, std::string> elements;
            std::istringstream ids(f[3]), data(f[4]);
            std::string id, bytes;
            while (std::getline(ids, id, ',') && std::getline(data, bytes, ','))
                elements[std::stoi(id)] = bytes;
            // Push-to-talk: type 5, squ 1, id 65 cut to 1, pm 1, ptts 0,
            // sct 1, extension data 0xbeef.
            EXPECT_EQ("b069beef", elements[9]) << line;
            EXPECT_EQ("0007", elements[11]) << line;  // the play mark's duration
            ASSERT_EQ(2u, elements[2].size()) << line;  // one byte of audio level
            lastLevel = std::stoi(elements[2], nullptr, 16) & 0x7F;
        } else {
            if (f[5].rfind("200", 0) == 0 && f[6] == ssrc && f[8].find(kCname) != std::string::npos)
                sr = true;
            if (f[5].rfind("201", 0) == 0 && f[6] == ssrcRr && f[7].find(ssrc) != std::string::npos)
                rr = true;
        }
    }
    EXPECT_EQ(rtpPackets, rtp);
    // The tone's amplitude of 8000 is -15 dBov (RMS against full scale).
    EXPECT_GE(lastLevel, 14);
    EXPECT_LE(lastLevel, 16);
    EXPECT_TRUE(sr) << ::testing::PrintToString(lines);
    EXPECT_EQ(rrFrom != 0, rr) << ::testing::PrintToString(lines);
}

} // namespace

TEST(VoiceWire, TsharkReadsTheNegotiatedCall)
{
    wexo::test::TempDir dir;
    VoiceEnd a, b;
    const int portA = bindLoopback(a), portB = bindLoopback(b);
    ASSERT_GT(portA, 0);
    ASSERT_GT(portB, 0);
    const uint16_t sentinel = wexo::test::freeLoopbackPort(true);
    std::ostringstream filter;
    filter << "udp and (port " << portA << " or port " << portA + 1 << " or port " << portB << " or port "
           << portB + 1 << " or port " << sentinel << ")";
    wexo::test::LoCapture capture(dir.file("lo.pcap"), filter.str(), dir.file("dumpcap.log"));
    ASSERT_TRUE(capture.started()) << "dumpcap cannot capture on lo: " << capture.log();
    ASSERT_TRUE(wexo::test::markCaptured(dir.file("lo.pcap"), sentinel, "start")) << "dumpcap captures nothing on lo: "
                                                                       << capture.log();

    // B receives G.722 under payload type 121, with the audio-level,
    // push-to-talk and play-duration elements.
    CodecInst g722;
    ASSERT_EQ(0, AudioCodingModule::Codec("G722", g722, 16000));
    g722.pltype = kPt;
    ASSERT_EQ(0, b.ch->GetAudioCodingModule()->RegisterReceiveCodec(g722));
    ASSERT_EQ(0, b.module->RegisterReceivePayload(g722));
    ASSERT_EQ(0, b.module->RegisterReceiveRtpHeaderExtension(kRtpExtensionAudioLevel, 2));
    ASSERT_EQ(0, b.rtp->SetPttHeaderExtension(b.id, true));
    ASSERT_EQ(0, b.rtp->SetAudioPlayMark(b.id, true, nullptr, 0));
    ASSERT_EQ(0, b.rtp->StartRTPDump(b.id, dir.file("in.rtp").c_str(), kRtpIncoming));
    std::vector<char> buffer(kVoEMaxReceiveDescriptionLength + 1);
    ASSERT_GT(b.base->GetReceiveDescription(b.id, buffer.data(), "G722"), 0);
    const std::string description = std::string("v=0\no=- 1 1 IN IP4 127.0.0.1\ns=-\nt=0 0\n") + buffer.data() +
                                    "a=ssrc:" + std::to_string(kSsrc) + " cname:" + kCname + "\n";
    ASSERT_NE(std::string::npos, description.find("a=rtpmap:121 G722/16000\n")) << description;

    // A sends from B's description, with level, push-to-talk and a play mark.
    ASSERT_EQ(0, a.base->SetSendDescription(a.id, description.c_str()));
    ASSERT_EQ(0, a.rtp->SetRTPAudioLevelIndicationStatus(a.id, true, 2));
    ASSERT_EQ(0, a.rtp->SetPttParams(a.id, 5, 1, 65, 1, 0, 1, true, 0xBEEF, 0));
    AudioDurationObserver marks[] = {{0, 7}};
    ASSERT_EQ(0, a.rtp->SetAudioPlayMark(a.id, true, marks, 1));
    ASSERT_EQ(0, a.ch->SetAudioPlayDuration(0, 0));

    // And B answers with A's description, which gives its reports a way back.
    ASSERT_GT(a.base->GetReceiveDescription(a.id, buffer.data(), nullptr), 0);
    ASSERT_EQ(0, b.base->SetSendDescription(
                     b.id, (std::string("v=0\no=- 2 1 IN IP4 127.0.0.1\ns=-\nt=0 0\n") + buffer.data()).c_str()));

    ASSERT_EQ(0, b.ch->StartReceiving());
    ASSERT_EQ(0, b.ch->StartPlayout());
    ASSERT_EQ(0, a.ch->StartReceiving());
    ASSERT_EQ(0, a.ch->StartSend());
    wexo::test::voe::receiveOnlyFrom(b, a);
    uint32_t sent = 0, received = 0, unused = 0;
    AudioFrame out;
    for (int tick = 0; tick < 100; ++tick) {
        a.pushTone(16000, long(tick) * 160);
        a.module->DataCountersRTP(&unused, &sent, &unused, &unused);
        ASSERT_TRUE(waitUntil([&] {
            b.module->DataCountersRTP(&unused, &unused, &unused, &received);
            return received >= sent;
        }));
        out.sample_rate_hz_ = 16000;
        ASSERT_EQ(0, b.ch->GetAudioFrame(b.id, out));
    }
    // One report each way, and both heard.
    ASSERT_EQ(0, a.module->SendRTCP(kRtcpReport));
    ASSERT_EQ(0, b.module->SendRTCP(kRtcpReport));
    unsigned short fl = 0;
    unsigned cl = 0, al = 0, em = 0, jt = 0, h = 0, lo = 0, ts = 0, po = 0;
    int rtt = 0;
    ASSERT_TRUE(waitUntil([&] {
        return a.rtp->GetSentRTCPStatistics(a.id, fl, cl, al, em, jt, rtt) == 0 &&
               b.rtp->GetRemoteRTCPData(b.id, h, lo, ts, po) == 0;
    }));
    ASSERT_EQ(0, b.rtp->StopRTPDump(b.id, kRtpIncoming));

    // Everything sent before the end mark is in the file once it is.
    ASSERT_TRUE(wexo::test::markCaptured(dir.file("lo.pcap"), sentinel, "end")) << capture.log();
    capture.stop();

    unsigned ssrcB = 0;
    ASSERT_EQ(0, b.rtp->GetLocalSSRC(b.id, ssrcB));
    std::ostringstream decode;
    decode << "-d udp.port==" << portB << ",rtp -d udp.port==" << portB + 1 << ",rtcp -d udp.port==" << portA + 1
           << ",rtcp";
    {
        SCOPED_TRACE("loopback capture");
        checkCall(dir.file("lo.pcap"), decode.str(), sent, ssrcB);
    }

    // B's incoming dump as a pcap: RTP to B's port, RTCP to the next.
    std::unique_ptr<RtpFileReader> reader(RtpFileReader::Create(RtpFileReader::kRtpDump, dir.file("in.rtp").c_str()));
    ASSERT_TRUE(reader);
    std::vector<wexo::tools::UdpDatagram> datagrams;
    RtpFileReader::Packet packet;
    while (reader->NextPacket(&packet)) {
        wexo::tools::UdpDatagram d;
        d.timeUs = packet.time_ms * 1000;
        const bool rtcp = packet.length > 1 && packet.data[1] >= 200 && packet.data[1] <= 204;
        d.srcPort = uint16_t(portA + (rtcp ? 1 : 0));
        d.dstPort = uint16_t(portB + (rtcp ? 1 : 0));
        d.data.assign(packet.data, packet.data + packet.length);
        datagrams.push_back(d);
    }
    ASSERT_TRUE(wexo::tools::writePcap(dir.file("in.pcap"), datagrams));
    {
        SCOPED_TRACE("incoming rtpdump");
        std::ostringstream dumpDecode;
        dumpDecode << "-d udp.port==" << portB << ",rtp -d udp.port==" << portB + 1 << ",rtcp";
        checkCall(dir.file("in.pcap"), dumpDecode.str(), sent, 0);
    }
}
