// The video channel's RTP/RTCP settings over real RTP/RTCP and coding
// modules: two channels joined by an external transport that the test
// drives packet by packet, so what one sends is what the other parses.
// tshark reads the feedback each key-frame method and NACK put on the wire.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/utility/interface/process_thread.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "tests/modules/audio_processing/trace_lines.h"
#include "tests/modules/rtp_rtcp/rtp_test_util.h"
#include "tests/modules/video_coding/vcm_test_clock.h"
#include "tests/support/test_support.h"
#include "tests/video_engine/vie_vcm_double.h"
#include "video_engine/include/vie_rtp_rtcp.h"
#include "video_engine/vie_channel.h"
#include "video_engine/vie_defines.h"

namespace vie_channel_rtp_rtcp_test {

using namespace ruvedor;
using rtptest::Bytes;
using rtptest::CapturingTransport;
using wexo::test::VcmFakeClock;
using wexo::test::apm::TraceLines;
using wexo::test::vie::NewRecordingVcm;
using wexo::test::vie::VcmRecord;

// Drives video channels through their RTP and RTCP settings and checks the state of the modules
// behind them as well as the packets that come out. A Leg ties a channel to a send module and to a
// wire that queues what would have been sent; a test empties that queue with TakeRtp or TakeRtcp
// and hands the bytes to the other leg's ReceivedRTPPacket or ReceivedRTCPPacket. Nothing arrives
// unless the test delivers it, and a queue emptied just before a step shows that step's packets
// alone. The fixture's legs share one process thread and one fake clock, which have to outlive
// them.
constexpr int kEngineId = 1;

// A ProcessThread comes from a factory and goes back through DestroyProcessThread, so a unique_ptr
// needs this in place of plain delete.
struct ThreadDeleter {
    void operator()(ProcessThread* t) const { ProcessThread::DestroyProcessThread(t); }
};

class RtpObserver : public ViERTPObserver {
public:
    void IncomingSSRCChanged(int, unsigned int ssrc) override { ssrcs.push_back(ssrc); }
    void IncomingCSRCChanged(int, unsigned int, bool) override {}
    void OnApplicationDataReceived(int channel, uint8_t sub_type, const uint8_t* data, uint8_t length,
                                   uint32_t) override
    {
        // The RTP callback carries no name, so that field is 0. The bytes are copied, which keeps
        // the record independent of the caller's buffer once the callback returns.
        app.push_back({channel, sub_type, 0, Bytes(data, data + length)});
    }
    struct App {
        int channel;
        uint8_t sub_type;
        uint32_t name;
        Bytes data;
    };
    std::vector<uint32_t> ssrcs;
    std::vector<App> app;
};

// Uses the same App record as the RTP observer, but here the name is filled in from the packet.
class RtcpObserver : public ViERTCPObserver {
public:
    void OnApplicationDataReceived(int channel, uint8_t sub_type, unsigned int name, const uint8_t* data,
                                   uint16_t length) override
    {
        app.push_back({channel, sub_type, name, Bytes(data, data + length)});
    }
    void OnSDESNameReceived(int, const uint8_t*, uint8_t) override {}
    std::vector<RtpObserver::App> app;
};

// One channel with its encoder's send module and a capturing transport.
struct Leg {
    // The checks here are EXPECT because a fatal ASSERT returns from the function, which gtest
    // does not allow in a constructor. After a failure the Leg is still built and the test goes on
    // with it.
    Leg(int id, ProcessThread& thread, TickTimeBase& clock)
    {
        ViEChannel::Parts parts;
        parts.clock = &clock;
        parts.vcm = NewRecordingVcm(vcm);
        channel = std::make_unique<ViEChannel>(id, kEngineId, 1, thread, std::move(parts));
        EXPECT_EQ(0, channel->Init());
        send_module = RtpRtcp::CreateRtpRtcp(ViEId(kEngineId, id), 0, false);
        EXPECT_EQ(0, channel->RegisterSendRtpRtcpModule(*send_module));
        EXPECT_EQ(0, channel->RegisterSendTransport(wire));
    }
    ~Leg()
    {
        // Members are destroyed after this body has run, so without the reset the channel would
        // still exist, with the send module registered in it, when that module is destroyed on the
        // next line.
        channel.reset();
        RtpRtcp::DestroyRtpRtcp(send_module);
    }
    // Sets H.264 with this many simulcast streams (one module fewer).
    void SetCodec(int streams)
    {
        VideoCodec codec{};
        // A failed ASSERT leaves SetCodec but not the test that called it; payload_type then keeps
        // its -1.
        ASSERT_EQ(0, VideoCodingModule::Codec(kVideoCodecH264, &codec));
        codec.numberOfSimulcastStreams = static_cast<uint8_t>(streams);
        // Kept so that tests send frames under the payload type the channel was configured with.
        payload_type = static_cast<int8_t>(codec.payloadType);
        ASSERT_EQ(0, channel->SetSendCodec(codec, true));
    }
    // Moves the queued packets out and leaves the queue empty, so a packet is handed out once. The
    // lock covers the swap, as the transport may be appending.
    std::vector<Bytes> TakeRtcp()
    {
        std::lock_guard<std::mutex> lock(wire.m);
        return std::exchange(wire.rtcp, {});
    }
    std::vector<Bytes> TakeRtp()
    {
        std::lock_guard<std::mutex> lock(wire.m);
        return std::exchange(wire.packets, {});
    }

    // vcm and wire stand before channel because the channel is given both: they are constructed
    // first and destroyed last.
    VcmRecord vcm;
    CapturingTransport wire;
    int8_t payload_type = -1;
    // Owned by the Leg although it is a raw pointer; the destructor gives it back to the module's
    // own destroy call.
    RtpRtcp* send_module = nullptr;
    std::unique_ptr<ViEChannel> channel;
};

class VieChannelRtpRtcp : public ::testing::Test {
protected:
    // The legs hold on to the clock and the thread by reference, so both are declared first.
    // Moving them below a_ and b_ would pass references to objects not yet constructed.
    VcmFakeClock clock_{100000};
    std::unique_ptr<ProcessThread, ThreadDeleter> thread_{ProcessThread::CreateProcessThread()};
    Leg a_{3, *thread_, clock_};
    Leg b_{4, *thread_, clock_};
};

// Reads one module's FEC switch and drops the two payload types that come with it. If the query
// fails, the test is marked failed and the answer is whatever was written, false by default.
bool FecOn(RtpRtcp& module)
{
    bool on = false;
    uint8_t red = 0, fec = 0;
    EXPECT_EQ(0, module.GenericFECStatus(on, red, fec));
    return on;
}

TEST_F(VieChannelRtpRtcp, ArgumentsAndStatesThatAreRefused)
{
    // Two streams mean the channel's own module and one simulcast module, so further down index 1
    // is the last valid one and index 2 is refused.
    a_.SetCodec(2);
    ViEChannel& ch = *a_.channel;
    ASSERT_EQ(ch.simulcast_rtp_rtcp().size(), 1u);
    const uint8_t twelve[12] = {};
    RtpObserver rtp;
    RtcpObserver rtcp;

    // The data of an RTCP APP packet is counted in 32-bit words: 10 bytes are refused, 12 bytes
    // make three words and pass.
    EXPECT_EQ(-1, ch.SendApplicationDefinedRTCPPacket(1, 0x41424344, twelve, 10));
    EXPECT_EQ(0, ch.SendApplicationDefinedRTCPPacket(1, 0x41424344, twelve, 12));
    // Index 1 is the front of the simulcast list, one more than its position there, because index
    // 0 is left for the channel's own module.
    EXPECT_EQ(0, ch.SetSSRC(0x5151, kRtpMediaStream, 1));
    EXPECT_EQ(ch.simulcast_rtp_rtcp().front()->SSRC(), 0x5151u);
    EXPECT_EQ(-1, ch.SetSSRC(0x5252, kRtpMediaStream, 2));
    EXPECT_EQ(-1, ch.StartRTPDump("/dev/null", static_cast<RTPDirections>(2)));
    EXPECT_EQ(-1, ch.StopRTPDump(static_cast<RTPDirections>(2)));
    // Null asks to unregister, which fails while no observer is set. The null passed for the RTCP
    // observer further down succeeds because one is registered by then.
    EXPECT_EQ(-1, ch.RegisterRtpObserver(nullptr));
    EXPECT_EQ(0, ch.RegisterRtpObserver(&rtp));
    EXPECT_EQ(-1, ch.RegisterRtpObserver(&rtp));
    EXPECT_EQ(0, ch.RegisterRtcpObserver(&rtcp));
    EXPECT_EQ(-1, ch.RegisterRtcpObserver(&rtcp));
    EXPECT_EQ(0, ch.RegisterRtcpObserver(nullptr));
    // No receiver report came back yet.
    uint16_t fraction = 0;
    uint32_t cumulative = 0, average = 0, highest = 0, jitter = 0;
    int32_t rtt = 0;
    EXPECT_EQ(-1, ch.GetSendRtcpStatistics(fraction, cumulative, average, highest, jitter, rtt));

    // Without RTCP: no APP and no NACK.
    ASSERT_EQ(0, ch.SetRTCPMode(kRtcpOff));
    EXPECT_EQ(-1, ch.SendApplicationDefinedRTCPPacket(1, 0x41424344, twelve, 12));
    EXPECT_EQ(-1, ch.SetNACKStatus(true));
    // Starts at a value other than the expected one, so reading kRtcpOff shows that the getter
    // wrote it.
    RTCPMethod mode = kRtcpCompound;
    EXPECT_EQ(0, ch.GetRTCPMode(mode));
    EXPECT_EQ(mode, kRtcpOff);
}

TEST_F(VieChannelRtpRtcp, NackAndFecAreAlternativesOnEveryModuleAndHybridHasBoth)
{
    a_.SetCodec(3);
    ViEChannel& ch = *a_.channel;
    std::vector<RtpRtcp*> modules = {ch.rtp_rtcp()};
    for (RtpRtcp* m : ch.simulcast_rtp_rtcp())
        modules.push_back(m);
    // Three streams: the channel's own module plus two simulcast modules.
    ASSERT_EQ(modules.size(), 3u);
    // True when all modules agree with the argument, so fec_everywhere(false) means off on all
    // three, which is stronger than not being on everywhere.
    auto fec_everywhere = [&](bool on) {
        for (RtpRtcp* m : modules)
            if (FecOn(*m) != on)
                return false;
        return true;
    };

    ASSERT_EQ(0, ch.SetFECStatus(true, 116, 117));
    EXPECT_TRUE(fec_everywhere(true));
    EXPECT_EQ(ch.rtp_rtcp()->NACK(), kNackOff);

    // NACK has to take FEC off on all three modules, while the NACK method itself is read from the
    // channel's own module alone.
    ASSERT_EQ(0, ch.SetNACKStatus(true));
    EXPECT_TRUE(fec_everywhere(false));
    EXPECT_EQ(ch.rtp_rtcp()->NACK(), kNackRtcp);

    // The first SetFECStatus found NACK off already and so proved little; this one starts with
    // NACK on and has to turn it off.
    ASSERT_EQ(0, ch.SetFECStatus(true, 116, 117));
    EXPECT_EQ(ch.rtp_rtcp()->NACK(), kNackOff);

    // Starts from FEC on and NACK off, so the hybrid call has to add NACK without dropping FEC.
    // Turning hybrid off clears both instead of going back to the FEC that was on before.
    ASSERT_EQ(0, ch.SetHybridNACKFECStatus(true, 116, 117, 30, 300));
    EXPECT_TRUE(fec_everywhere(true));
    EXPECT_EQ(ch.rtp_rtcp()->NACK(), kNackRtcp);
    ASSERT_EQ(0, ch.SetHybridNACKFECStatus(false, 116, 117, 30, 300));
    EXPECT_TRUE(fec_everywhere(false));
    EXPECT_EQ(ch.rtp_rtcp()->NACK(), kNackOff);
}

TEST_F(VieChannelRtpRtcp, KeepAliveStartsAndStopsSendingOnce)
{
    ViEChannel& ch = *a_.channel;
    ASSERT_FALSE(ch.Sending());
    EXPECT_EQ(0, ch.SetKeepAliveStatus(true, 120, 1000));
    EXPECT_TRUE(ch.Sending());
    // Already on: the module keeps its first settings.
    EXPECT_EQ(0, ch.SetKeepAliveStatus(true, 121, 2000));
    // These start at values the getter must overwrite: 120 and 1000 come from the first call,
    // since the second returned 0 but changed nothing.
    bool on = false;
    int pt = 0;
    uint16_t delta = 0;
    ASSERT_EQ(0, ch.GetKeepAliveStatus(on, pt, delta));
    EXPECT_TRUE(on);
    EXPECT_EQ(pt, 120);
    EXPECT_EQ(delta, 1000);
    EXPECT_EQ(0, ch.SetKeepAliveStatus(false, 0, 0));
    EXPECT_FALSE(ch.Sending());
    // Turning it off a second time is accepted as well, with sending already stopped.
    EXPECT_EQ(0, ch.SetKeepAliveStatus(false, 0, 0));
}

// RFC 4585 feedback types: (payload type, format).
std::string Feedback(const std::vector<Bytes>& rtcp, uint16_t port)
{
    wexo::test::TempDir dir;
    rtptest::writePcap(dir.file("fb.pcap"), rtcp, port);
    std::string out;
    // The port has to be declared as RTCP, since tshark cannot tell it from the UDP port alone. A
    // transport feedback packet fills the second field and a payload-specific one the third, so
    // joining both gives one format number: a PLI reads "206/1;". Callers search for a part of the
    // text, so other RTCP sent alongside does not matter.
    for (const auto& row : rtptest::tsharkFields(dir.file("fb.pcap"), "-d udp.port==" + std::to_string(port) + ",rtcp",
                                                 {"rtcp.pt", "rtcp.rtpfb.fmt", "rtcp.psfb.fmt"}))
        out += row[0] + "/" + row[1] + row[2] + ";";
    return out;
}

TEST_F(VieChannelRtpRtcp, KeyFrameMethodsAndNackAsTsharkReadsThem)
{
    ViEChannel& ch = *a_.channel;
    // Feedback names the SSRC of the media it is about. No RTP has been received in this test, so
    // the remote SSRC is set by hand.
    ASSERT_EQ(0, ch.rtp_rtcp()->SetRemoteSSRC(0xCAFE));
    struct Case {
        KeyFrameRequestMethod method;
        const char* wire;
    };
    for (const Case& c : {Case{kKeyFrameReqPliRtcp, "206/1"}, Case{kKeyFrameReqFirRtcp, "206/4"}}) {
        ASSERT_EQ(0, ch.SetKeyFrameRequestMethod(c.method));
        // Drops RTCP sent earlier, so the match below must come from this request.
        a_.TakeRtcp();
        ASSERT_EQ(0, ch.RequestKeyFrame());
        EXPECT_NE(Feedback(a_.TakeRtcp(), 5005).find(c.wire), std::string::npos) << c.method;
    }
    ASSERT_EQ(0, ch.SetNACKStatus(true));
    // One NACK entry holds a sequence number and a 16-bit mask for the 16 that follow. An entry
    // starting at 100 reaches 116, so 101 fits its mask and 117 needs a second entry.
    const uint16_t missing[] = {100, 101, 117};
    a_.TakeRtcp();
    ASSERT_EQ(0, ch.ResendPackets(missing, 3));
    EXPECT_NE(Feedback(a_.TakeRtcp(), 5005).find("205/1"), std::string::npos);
}

TEST_F(VieChannelRtpRtcp, ApplicationDataReachesThePeersObservers)
{
    RtcpObserver rtcp;
    RtpObserver rtp;
    ASSERT_EQ(0, b_.channel->RegisterRtcpObserver(&rtcp));
    ASSERT_EQ(0, b_.channel->RegisterRtpObserver(&rtp));
    ASSERT_EQ(0, b_.channel->StartReceive());
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(0, a_.channel->SendApplicationDefinedRTCPPacket(5, 0x54455354, data, 8));
    // Whatever has been sent so far is thrown away, so the APP data has to travel in the report
    // requested next.
    a_.TakeRtcp();
    ASSERT_EQ(0, a_.channel->rtp_rtcp()->SendRTCP(kRtcpReport | kRtcpApp));
    for (const Bytes& p : a_.TakeRtcp())
        b_.channel->ReceivedRTCPPacket(p.data(), static_cast<int>(p.size()));
    ASSERT_EQ(rtcp.app.size(), 1u);
    // The id is that of the receiving channel, b_, not the sender's 3.
    EXPECT_EQ(rtcp.app[0].channel, 4);
    EXPECT_EQ(rtcp.app[0].sub_type, 5);
    EXPECT_EQ(rtcp.app[0].name, 0x54455354u);
    EXPECT_EQ(rtcp.app[0].data, Bytes(data, data + 8));

    // RTP extension data: sub type 0 is the remote rate, others go to the
    // observer; another channel's id and long data are only traced, bounded.
    TraceLines trace(kTraceInfo);
    const Bytes big(200, 0xAB);
    b_.channel->OnReceivedApplicationData(ViEId(kEngineId, 4), 0, big.data(), 200, 0);
    b_.channel->OnReceivedApplicationData(ViEId(kEngineId, 9), 2, big.data(), 200, 0);
    b_.channel->OnReceivedApplicationData(ViEId(kEngineId, 4), 2, big.data(), 200, 7);
    ASSERT_EQ(rtp.app.size(), 1u);
    EXPECT_EQ(rtp.app[0].sub_type, 2);
    // The observer gets all 200 bytes, although the trace shows just the first 32.
    EXPECT_EQ(rtp.app[0].data, big);
    size_t longest = 0;
    for (const std::string& line : trace.drain())
        if (line.find("puData: ") != std::string::npos) {
            // The trace prints two hex digits a byte: 32 bytes give 64 digits and then "...",
            // while all 200 would give 400. A longest line below 200 characters therefore shows
            // the cut, and one above 0 shows that a data line was found at all.
            longest = std::max(longest, line.size());
            std::string first32;
            for (int i = 0; i < 32; ++i)
                first32 += "ab";
            EXPECT_NE(line.find(first32 + "..."), std::string::npos) << line;
        }
    EXPECT_GT(longest, 0u);
    EXPECT_LT(longest, 200u);
}

// NACK turned off on an anti-loss channel keeps the packet store (the
// module keeps a store it already has at its larger size), so the peer's
// NACK is still answered; without anti-loss or smoothing the store goes.
TEST_F(VieChannelRtpRtcp, AntiLossKeepsThePacketStoreAfterNackIsOff)
{
    // An RTP header holds its sequence number in bytes 2 and 3, high byte first.
    auto seq = [](const Bytes& p) { return static_cast<uint16_t>(p[2] << 8 | p[3]); };
    for (bool anti_loss : {true, false}) {
        // New legs for each pass, so a packet store kept by the anti-loss pass cannot answer in
        // the other one.
        Leg a(5, *thread_, clock_), b(6, *thread_, clock_);
        a.SetCodec(0);
        // Set before NACK is switched, because the call that turns NACK off decides whether the
        // packet store stays.
        a.channel->SetAntiLoss(anti_loss);
        ASSERT_EQ(0, a.channel->SetNACKStatus(true));
        ASSERT_EQ(0, a.channel->SetNACKStatus(false));
        ASSERT_EQ(0, a.channel->StartSend());
        const Bytes payload(100, 0x42);
        // A 100-byte payload fits one packet, so 20 frames give 20 packets. At 90 kHz a step of
        // 9000 is a tenth of a second.
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(0, a.channel->rtp_rtcp()->SendOutgoingData(kVideoFrameDelta, a.payload_type, 9000u * i,
                                                                 payload.data(),
                                                                 static_cast<uint32_t>(payload.size())));
        std::vector<Bytes> sent = a.TakeRtp();
        ASSERT_EQ(sent.size(), 20u);

        // The peer asks for packets 5 and 18 by RTCP NACK.
        ASSERT_EQ(0, b.channel->StartReceive());
        // Hearing the stream gives b the sender's SSRC, which its NACK has to name.
        for (const Bytes& p : sent)
            b.channel->ReceivedRTPPacket(p.data(), static_cast<int>(p.size()));
        ASSERT_EQ(0, b.channel->SetNACKStatus(true));
        const uint16_t wanted[] = {seq(sent[5]), seq(sent[18])};
        b.TakeRtcp();
        ASSERT_EQ(0, b.channel->ResendPackets(wanted, 2));
        ASSERT_EQ(0, a.channel->StartReceive());
        for (const Bytes& p : b.TakeRtcp())
            a.channel->ReceivedRTCPPacket(p.data(), static_cast<int>(p.size()));
        std::vector<uint16_t> resent;
        // The queue was emptied when the first 20 packets were taken, so what is in it now was
        // sent again.
        for (const Bytes& p : a.TakeRtp())
            resent.push_back(seq(p));
        EXPECT_EQ(resent, anti_loss ? std::vector<uint16_t>(wanted, wanted + 2) : std::vector<uint16_t>{})
            << anti_loss;
    }
}

// RTX (RFC 4588): with the RTX payload type set for the codec's, a packet
// the peer asks for by NACK comes again under the RTX type with its original
// sequence number in front of the payload.
TEST_F(VieChannelRtpRtcp, NackedPacketsComeAgainUnderTheRtxPayloadType)
{
    auto seq = [](const Bytes& p) { return static_cast<uint16_t>(p[2] << 8 | p[3]); };
    a_.SetCodec(0);
    ASSERT_EQ(0, a_.channel->SetNACKStatus(true));
    ASSERT_EQ(0, a_.channel->SetRTXSendStatus(true));
    // The RTX type comes first, then the type it stands for: resent packets carry 107 instead of
    // the codec's own number.
    ASSERT_EQ(0, a_.channel->SetRTXSendPayloadType(107, a_.payload_type));
    ASSERT_EQ(0, a_.channel->StartSend());
    const Bytes payload(100, 0x42);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(0, a_.channel->rtp_rtcp()->SendOutgoingData(kVideoFrameDelta, a_.payload_type, 9000u * i,
                                                              payload.data(), static_cast<uint32_t>(payload.size())));
    const std::vector<Bytes> sent = a_.TakeRtp();
    ASSERT_EQ(10u, sent.size());
    ASSERT_EQ(0, b_.channel->StartReceive());
    for (const Bytes& p : sent)
        b_.channel->ReceivedRTPPacket(p.data(), static_cast<int>(p.size()));
    ASSERT_EQ(0, b_.channel->SetNACKStatus(true));
    const uint16_t wanted[] = {seq(sent[3]), seq(sent[7])};
    b_.TakeRtcp();
    ASSERT_EQ(0, b_.channel->ResendPackets(wanted, 2));
    ASSERT_EQ(0, a_.channel->StartReceive());
    for (const Bytes& p : b_.TakeRtcp())
        a_.channel->ReceivedRTCPPacket(p.data(), static_cast<int>(p.size()));
    const std::vector<Bytes> resent = a_.TakeRtp();
    ASSERT_EQ(2u, resent.size());
    for (size_t k = 0; k < 2; ++k) {
        // The mask removes the marker bit, which shares this byte with the payload type.
        EXPECT_EQ(107, resent[k][1] & 0x7f) << k;
        // The original sequence number is the first thing after the 12-byte fixed header. Offset
        // 12 holds because these packets carry no CSRC list or extension.
        EXPECT_EQ(wanted[k], static_cast<uint16_t>(resent[k][12] << 8 | resent[k][13])) << k;
        // Those two bytes are the whole difference in size. sent[0] can stand for any of the
        // packets, as all have the same payload length.
        EXPECT_EQ(sent[0].size() + 2, resent[k].size()) << k;
    }
}

TEST_F(VieChannelRtpRtcp, SentCountersAddTheSimulcastModules)
{
    a_.SetCodec(2);
    ViEChannel& ch = *a_.channel;
    ASSERT_EQ(0, ch.StartSend());
    RtpRtcp* second = ch.simulcast_rtp_rtcp().front();
    const Bytes payload(100, 0x42);
    // Different counts tell a real sum from one module counted twice: 3 + 2 is 5, while doubling
    // either would give 6 or 4.
    for (auto [module, count] : {std::pair{ch.rtp_rtcp(), 3}, {second, 2}})
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(0, module->SendOutgoingData(kVideoFrameDelta, a_.payload_type, 9000u * i, payload.data(),
                                                  static_cast<uint32_t>(payload.size())));
    const size_t on_wire = a_.TakeRtp().size();
    ASSERT_EQ(on_wire, 5u);
    uint32_t bytes = 0, packets = 0, bytes_in = 0, packets_in = 0;
    ASSERT_EQ(0, ch.GetRtpStatistics(bytes, packets, bytes_in, packets_in));
    EXPECT_EQ(packets, on_wire);
    // A lower bound of 500 payload bytes, which leaves room for whatever else the byte counter
    // includes.
    EXPECT_GE(bytes, 5 * payload.size());
    ASSERT_EQ(0, ch.GetTotalDataCounters(bytes, packets, bytes_in, packets_in));
    EXPECT_EQ(packets, on_wire);
}

} // namespace vie_channel_rtp_rtcp_test
