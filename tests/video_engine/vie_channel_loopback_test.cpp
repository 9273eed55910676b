// H.264 from libx264 between two video RTP modules over the channel paths
// and real UDP sockets on 127.0.0.1, encrypted with libsrtp2: the wire is
// checked in a dumpcap capture, both rtpdumps through tshark, and the
// payloads reaching the coding module against the sent ones.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "modules/udp_transport/interface/udp_transport.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "tests/modules/rtp_rtcp/rtp_module_test_util.h"
#include "tests/support/lo_capture.h"
#include "tests/video_engine/vie_module_doubles.h"
#include "tests/video_engine/vie_srtp_encryption.h"
#include "tools/video_clip.h"
#include "video_engine/vie_receiver.h"
#include "video_engine/vie_sender.h"

namespace {

using namespace ruvedor;
using namespace wexo::test::vie;
using wexo::test::runOracle;
using wexo::test::shellQuote;

constexpr int8_t kH264Pt = 96;
constexpr uint32_t kSendSsrc = 0x1234ABCD;

// What the sending module produced, before the sender dumps and encrypts it.
class Tap : public Transport {
public:
    explicit Tap(Transport& next) : next_(next) {}
    int SendPacket(int channel, const void* data, int len, uint32_t a, uint32_t b) override
    {
        keep(rtp, data, len);
        return next_.SendPacket(channel, data, len, a, b);
    }
    int SendRTCPPacket(int channel, const void* data, int len) override
    {
        keep(rtcp, data, len);
        return next_.SendRTCPPacket(channel, data, len);
    }
    std::mutex m;
    std::vector<Bytes> rtp, rtcp;

private:
    void keep(std::vector<Bytes>& to, const void* data, int len)
    {
        std::lock_guard<std::mutex> lock(m);
        const auto* p = static_cast<const uint8_t*>(data);
        to.emplace_back(p, p + len);
    }
    Transport& next_;
};

struct UdpDeleter {
    void operator()(UdpTransport* t) const { UdpTransport::Destroy(t); }
};
using UdpPtr = std::unique_ptr<UdpTransport, UdpDeleter>;

UdpPtr newUdp(int id)
{
    uint8_t threads = 1;
    return UdpPtr(UdpTransport::Create(id, threads));
}

// The payload after the 12-byte header (the module sends no CSRCs or extensions).
Bytes payloadOf(const Bytes& packet) { return Bytes(packet.begin() + 12, packet.end()); }

std::vector<std::vector<std::string>> rows(const std::string& text)
{
    std::vector<std::vector<std::string>> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> row;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '|');)
            row.push_back(cell);
        out.push_back(row);
    }
    return out;
}

uint16_t seqOf(const Bytes& p) { return static_cast<uint16_t>(p[2] << 8 | p[3]); }

TEST(ViEChannelPaths, SrtpH264OverLoopback)
{
    wexo::test::TempDir dir;
    const std::string clip = dir.file("clip.h264");
    ASSERT_EQ(0, runOracle("ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=10 -frames:v 6 -pix_fmt yuv420p "
                           "-c:v libx264 -g 3 -f h264 " + shellQuote(clip))
                     .exitCode);
    std::vector<uint8_t> stream;
    ASSERT_TRUE(wexo::tools::readBytes(clip, stream));
    const auto frames = wexo::tools::annexBAccessUnits(stream, false);
    ASSERT_EQ(6u, frames.size());

    const uint16_t rtpPort = wexo::test::freeLoopbackPort(true);
    const uint16_t rtcpPort = wexo::test::freeLoopbackPort(true);
    const uint16_t markPort = wexo::test::freeLoopbackPort(true);
    const std::string wire = dir.file("wire.pcap");
    wexo::test::LoCapture capture(wire,
                                  "udp port " + std::to_string(rtpPort) + " or udp port " + std::to_string(rtcpPort) +
                                      " or udp port " + std::to_string(markPort),
                                  dir.file("dumpcap.log"));
    ASSERT_TRUE(capture.started()) << capture.log();
    ASSERT_TRUE(wexo::test::markCaptured(wire, markPort, "start"));

    uint8_t keyA[30], keyB[30];
    for (int i = 0; i < 30; ++i) {
        keyA[i] = static_cast<uint8_t>(i * 7 + 1);
        keyB[i] = static_cast<uint8_t>(i * 13 + 5);
    }
    SrtpEncryption cryptA(keyA, keyB), cryptB(keyB, keyA);
    ASSERT_TRUE(cryptA.ok() && cryptB.ok());
    rtptest::FakeRtpClock clock;

    // Receiving end.
    CallLog log;
    RecordingRtpRtcp rx("rx", log, &clock, true, 2);
    VcmRecord vcm;
    auto vcmModule = NewRecordingVcm(vcm);
    ViEReceiver receiver(1, 0, rx, *vcmModule);
    ASSERT_EQ(0, rx.RegisterIncomingDataCallback(&receiver));
    ASSERT_EQ(0, rx.RegisterReceivePayload(rtptest::videoCodec("H264", kH264Pt, kVideoCodecH264)));
    ASSERT_EQ(0, rx.SetRTCPStatus(kRtcpCompound));
    ASSERT_EQ(0, rx.SetReceivingStatus(true, true));
    ASSERT_EQ(0, receiver.RegisterExternalDecryption(&cryptB));
    ASSERT_EQ(0, receiver.StartRTPDump(dir.file("in.rtp").c_str()));
    UdpPtr udpB = newUdp(2);
    // RTCP on its own port, through the receiver's RTCP entry.
    ASSERT_EQ(0, udpB->EnableRtcpMux(false));
    ASSERT_EQ(0, udpB->InitializeReceiveSockets(&receiver, rtpPort, "127.0.0.1", nullptr, rtcpPort));
    ASSERT_EQ(0, udpB->StartReceiving());

    // Sending end.
    // Its own receive sockets, as a channel has: the send sockets bind to them.
    struct : UdpTransportData {
        void IncomingRTPPacket(const int8_t*, int32_t, const char*, uint16_t) override {}
        void IncomingRTCPPacket(const int8_t*, int32_t, const char*, uint16_t) override {}
    } sinkA;
    UdpPtr udpA = newUdp(1);
    ASSERT_EQ(0, udpA->EnableRtcpMux(false));
    ASSERT_EQ(0, udpA->InitializeReceiveSockets(&sinkA, wexo::test::freeLoopbackPort(true), "127.0.0.1", nullptr,
                                                wexo::test::freeLoopbackPort(true)));
    ASSERT_EQ(0, udpA->InitializeSendSockets("127.0.0.1", rtpPort, rtcpPort));
    ViESender sender(1, 1);
    ASSERT_EQ(0, sender.RegisterSendTransport(udpA.get()));
    ASSERT_EQ(0, sender.RegisterExternalEncryption(&cryptA));
    ASSERT_EQ(0, sender.StartRTPDump(dir.file("out.rtp").c_str()));
    Tap tap(sender);
    ModuleRtpRtcpImpl tx(1, 0, false, &clock);
    ASSERT_EQ(0, tx.RegisterSendTransport(&tap));
    ASSERT_EQ(0, tx.InitSender());
    ASSERT_EQ(0, tx.SetSSRC(kSendSsrc));
    ASSERT_EQ(0, tx.SetMaxTransferUnit(1200));
    ASSERT_EQ(0, tx.RegisterSendPayload(rtptest::videoCodec("H264", kH264Pt, kVideoCodecH264)));
    ASSERT_EQ(0, tx.SetRTCPStatus(kRtcpCompound));
    ASSERT_EQ(0, tx.SetSendingStatus(true));

    for (size_t i = 0; i < frames.size(); ++i) {
        const auto& f = frames[i];
        RTPFragmentationHeader frag;
        rtptest::nalFragmentation(frag, f);
        ASSERT_EQ(0, tx.SendOutgoingData(f.key ? kVideoFrameKey : kVideoFrameDelta, kH264Pt,
                                         static_cast<uint32_t>(9000 * i), f.data.data(),
                                         static_cast<uint32_t>(f.data.size()), &frag));
        clock.advance(100);
    }
    ASSERT_EQ(0, tx.SendRTCP(kRtcpReport));
    const std::vector<Bytes> sent = tap.rtp;
    ASSERT_GT(sent.size(), frames.size());
    const std::vector<Bytes> sentRtcp = tap.rtcp;
    ASSERT_FALSE(sentRtcp.empty());
    size_t fuA = 0;
    for (const Bytes& p : sent)
        fuA += (p[12] & 0x1F) == 28;
    ASSERT_GT(fuA, 4u);

    // Everything arrived: every payload at the coding module, the RTCP at the module.
    ASSERT_TRUE(wexo::test::waitFor([&] {
        std::lock_guard<std::mutex> lock(vcm.m);
        return vcm.payloads.size() >= sent.size();
    })) << vcm.payloads.size() << " of " << sent.size();
    ASSERT_TRUE(wexo::test::waitFor([&] {
        std::lock_guard<std::mutex> lock(log.m);
        return log.packets.size() == sent.size() + sentRtcp.size();
    }));

    EXPECT_EQ(0u, receiver.DecryptionFailures());
    ASSERT_TRUE(wexo::test::markCaptured(wire, markPort, "end"));
    capture.stop();
    receiver.StopRTPDump();
    sender.StopRTPDump();
    udpB->StopReceiving();

    {
        std::lock_guard<std::mutex> lock(vcm.m);
        ASSERT_EQ(sent.size(), vcm.payloads.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(seqOf(sent[i]), vcm.sequenceNumbers[i]);
            EXPECT_EQ(payloadOf(sent[i]), vcm.payloads[i]);
        }
    }

    // The wire: the plain RTP header, then ciphertext and the 10-byte tag;
    // RTCP after its first 8 bytes as well, with index and tag.
    std::vector<wexo::tools::UdpDatagram> datagrams;
    std::string error;
    ASSERT_TRUE(wexo::tools::readPcap(wire, datagrams, error)) << error;
    std::vector<Bytes> wireRtp, wireRtcp;
    for (const auto& d : datagrams) {
        if (d.dstPort == rtpPort)
            wireRtp.push_back(d.data);
        else if (d.dstPort == rtcpPort)
            wireRtcp.push_back(d.data);
    }
    ASSERT_EQ(sent.size(), wireRtp.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(sent[i].size() + 10, wireRtp[i].size());
        EXPECT_TRUE(std::equal(sent[i].begin(), sent[i].begin() + 12, wireRtp[i].begin()));
        size_t same = 0;
        for (size_t b = 12; b < sent[i].size(); ++b)
            same += sent[i][b] == wireRtp[i][b];
        EXPECT_LT(same, 12 + (sent[i].size() - 12) / 32) << "payload left plain";
    }
    ASSERT_EQ(sentRtcp.size(), wireRtcp.size());
    for (size_t i = 0; i < sentRtcp.size(); ++i) {
        const Bytes& plain = sentRtcp[i];
        ASSERT_EQ(plain.size() + 14, wireRtcp[i].size());
        EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 8, wireRtcp[i].begin()));
        EXPECT_FALSE(std::equal(plain.begin() + 8, plain.end(), wireRtcp[i].begin() + 8));
        EXPECT_EQ(0x80, wireRtcp[i][plain.size()] & 0x80);   // the E flag of the SRTCP index
    }

    // Both dumps hold the plain packets: tshark reads their RTP fields and FU-A payloads.
    for (const char* name : {"out.rtp", "in.rtp"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(sent.size() + sentRtcp.size(), dumpedPackets(dir.file(name)).size());
        const std::string pcap = dir.file(std::string(name) + ".pcap");
        ASSERT_EQ(0, runOracle("/usr/bin/python3 " + shellQuote(wexo::test::sourceDir() + "/tests/support/rtpdump2pcap.py") +
                               " " + shellQuote(dir.file(name)) + " " + shellQuote(pcap))
                         .exitCode);
        const auto shark = runOracle("tshark -n -r " + shellQuote(pcap) +
                                     " -d udp.port==5004,rtp -d rtp.pt==96,h264 -Y rtp"
                                     " -T fields -E separator='|' -e rtp.version -e rtp.p_type -e rtp.seq"
                                     " -e rtp.timestamp -e rtp.ssrc -e rtp.marker -e h264.nal_unit_hdr"
                                     " -e h264.start.bit -e h264.end.bit -e rtp.payload 2>/dev/null");
        ASSERT_EQ(0, shark.exitCode) << shark.out;
        const auto got = rows(shark.out);
        ASSERT_EQ(sent.size(), got.size());
        size_t fragments = 0;
        for (size_t i = 0; i < sent.size(); ++i) {
            SCOPED_TRACE(i);
            const Bytes& p = sent[i];
            ASSERT_EQ(10u, got[i].size());
            EXPECT_EQ("2", got[i][0]);
            EXPECT_EQ("96", got[i][1]);
            EXPECT_EQ(std::to_string(seqOf(p)), got[i][2]);
            EXPECT_EQ(std::to_string(uint32_t(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7]), got[i][3]);
            EXPECT_EQ("0x1234abcd", got[i][4]);
            EXPECT_EQ((p[1] & 0x80) ? "1" : "0", got[i][5]);
            EXPECT_EQ(wexo::test::toHex(std::string(p.begin() + 12, p.end())), got[i][9]);
            if ((p[12] & 0x1F) == 28) {
                ++fragments;
                EXPECT_EQ("28", got[i][6].substr(0, got[i][6].find(',')));
                EXPECT_EQ((p[13] & 0x80) ? "1" : "0", got[i][7]);
                EXPECT_EQ((p[13] & 0x40) ? "1" : "0", got[i][8]);
            }
        }
        EXPECT_EQ(fuA, fragments);
    }
}

} // namespace
