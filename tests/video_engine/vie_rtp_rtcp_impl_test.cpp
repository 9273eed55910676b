// The RTP/RTCP sub-interface on a real engine: the enumeration conversions,
// what reaches the channel and its RTP module, the codes of refusals and
// missing channels, the keep-alive interval's limit, the send extensions'
// side effects, the statistics traces, and API threads beside channels
// being deleted and created.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "tests/modules/audio_processing/trace_lines.h"
#include "tests/support/test_support.h"
#include "tests/video_engine/vie_engine_fixture.h"
#include "tests/video_engine/vie_receive_stream.h"
#include "video_engine/include/vie_errors.h"
#include "video_engine/include/vie_rtp_rtcp.h"
#include "video_engine/vie_rtp_rtcp_impl.h"

namespace vie_rtp_rtcp_impl_test {

using namespace ruvedor;
using wexo::test::apm::TraceLines;

// Calls the static conversions directly, with no engine or channel, and casts in values outside
// the enumerations, since a caller of the API can pass those too.
TEST(ViERtpRtcpConversions, Table)
{
    // Usages 1 to 3 keep their number and anything else becomes 0. The test below that sets an
    // SSRC with usage 7 rests on this: it lands on the media stream.
    for (int usage : {0, 1, 2, 3, 7, -1})
        EXPECT_EQ(usage >= 1 && usage <= 3 ? usage : 0,
                  ViERTP_RTCPImpl::ToStreamType(static_cast<ViEStreamType>(usage)))
            << usage;
    // Mode 3 and mode -1 both become 0, so an unknown mode switches RTCP off instead of being
    // refused.
    for (int mode : {0, 1, 2, 3, -1})
        EXPECT_EQ(mode == 1 || mode == 2 ? mode : 0,
                  ViERTP_RTCPImpl::ToRtcpMethod(static_cast<ViERTCPMode>(mode)))
            << mode;
    // The way back keeps all three numbers, so a mode that was set reads back as the same mode.
    for (int method : {0, 1, 2})
        EXPECT_EQ(method, ViERTP_RTCPImpl::ToRtcpMode(static_cast<RTCPMethod>(method)));
    // Pairs of API value and module value. The two enumerations number methods 1 and 2 the other
    // way round, so a plain cast would ask for the wrong one. Unknown values such as 9 and -1
    // become 1.
    const std::vector<std::pair<int, int>> key_frame = {{0, 0}, {1, 2}, {2, 1}, {3, 3}, {9, 1}, {-1, 1}};
    for (auto [from, to] : key_frame)
        EXPECT_EQ(to, ViERTP_RTCPImpl::ToKeyFrameMethod(static_cast<ViEKeyFrameRequestMethod>(from))) << from;
    // Indexed by the API's type. The numbers run apart from index 3 on: 3 gives 5 while 4 gives 4,
    // and the module's numbering has gaps. Index 9 gives 0. The receive extension test below
    // repeats this table, so a new type has to go into both.
    const int extension[] = {1, 2, 3, 5, 4, 7, 8, 10, 12, 0};
    for (int type = 0; type <= 9; ++type)
        EXPECT_EQ(extension[type], ViERTP_RTCPImpl::ToExtensionType(static_cast<ViERTPExtensionType>(type)))
            << type;
}

// Gives each test its own engine with one channel. The tests act through rtp and then look at the
// module, channel or encoder behind it, so that a value is checked where it takes effect and not
// only where it was set.
class ViERtpRtcpApi : public ::testing::Test {
protected:
    // The assertions are fatal, so a test body does not run without an interface and a valid
    // channel id.
    void SetUp() override
    {
        rtp = ViERTP_RTCP::GetInterface(e.engine);
        ASSERT_NE(rtp, nullptr);
        channel = e.Channel();
        ASSERT_GE(channel, 0);
    }
    // Runs before the member e is destroyed, so the interface is given back while its engine still
    // exists.
    void TearDown() override { EXPECT_EQ(0, rtp->Release()); }
    // The reference outlives the WithChannel callback it was taken in. That holds only because no
    // test of this fixture deletes the channel; one that does must not keep the result. The
    // channel must exist, as the pointer is used unchecked.
    RtpRtcp& Module()
    {
        RtpRtcp* module = nullptr;
        e.WithChannel(channel, [&](ViEChannel* c, ViEEncoder*) { module = c->rtp_rtcp(); });
        return *module;
    }
    ViEChannel& Channel()
    {
        ViEChannel* found = nullptr;
        e.WithChannel(channel, [&](ViEChannel* c, ViEEncoder*) { found = c; });
        return *found;
    }
    // Same rule as for Module(): usable only as long as the fixture's channel exists.
    ViEEncoder& Encoder()
    {
        ViEEncoder* found = nullptr;
        e.WithChannel(channel, [&](ViEChannel*, ViEEncoder* enc) { found = enc; });
        return *found;
    }
    // Read it straight after the call under test, before another failing call can put its own code
    // there.
    int LastError() { return e.base->LastError(); }

    // Declared first, hence destroyed last, after the members that refer to it.
    wexo::test::vie::Engine e;
    ViERTP_RTCP* rtp = nullptr;
    int channel = -1;
};

TEST_F(ViERtpRtcpApi, ConvertedValuesReachTheChannel)
{
    // Usage 7 is a media stream: the channel's own SSRC changes.
    ASSERT_EQ(0, rtp->SetLocalSSRC(channel, 0x1234, static_cast<ViEStreamType>(7)));
    unsigned int ssrc = 0;
    ASSERT_EQ(0, rtp->GetLocalSSRC(channel, ssrc));
    EXPECT_EQ(0x1234u, ssrc);
    EXPECT_EQ(0x1234u, Module().SSRC());
    // An RTX SSRC leaves the media SSRC alone.
    ASSERT_EQ(0, rtp->SetLocalSSRC(channel, 0x5678, kViEStreamTypeRtx));
    EXPECT_EQ(0x1234u, Module().SSRC());

    // Checked against the module's enumeration and then against the API's: two conversions wrong
    // in opposite ways would cancel out if only the value read back were compared.
    ASSERT_EQ(0, rtp->SetRTCPStatus(channel, kViERtcpNonCompound));
    EXPECT_EQ(kRtcpNonCompound, Module().RTCP());
    ViERTCPMode mode = kViERtcpNone;
    ASSERT_EQ(0, rtp->GetRTCPStatus(channel, mode));
    EXPECT_EQ(kViERtcpNonCompound, mode);
    ASSERT_EQ(0, rtp->SetRTCPStatus(channel, static_cast<ViERTCPMode>(3)));
    EXPECT_EQ(kRtcpOff, Module().RTCP());
    // mode still holds kViERtcpNonCompound from the read before, so finding kViERtcpNone shows
    // that the getter wrote it. The 3 that was set does not come back.
    ASSERT_EQ(0, rtp->GetRTCPStatus(channel, mode));
    EXPECT_EQ(kViERtcpNone, mode);

    // Receive extensions reach the module under its own type; type 9 is
    // none.
    TraceLines trace;
    // The id is type + 1, so no two calls share an id and a swapped pair shows: type 3 must trace
    // "(5, 4)" and type 4 "(4, 5)". The return values are left unchecked, as only what the module
    // was handed matters here.
    for (int type = 0; type <= 9; ++type)
        rtp->RegisterReceiveRtpHeaderExtension(channel, static_cast<ViERTPExtensionType>(type),
                                               static_cast<unsigned char>(type + 1));
    ASSERT_EQ(0, rtp->DeregisterReceiveRtpHeaderExtension(channel, kViERtpExtensionPictureId));
    const auto lines = trace.drain();
    const int module_type[] = {1, 2, 3, 5, 4, 7, 8, 10, 12, 0};
    for (int type = 0; type <= 9; ++type) {
        const std::string line = "RegisterReceiveRtpHeaderExtension(" + std::to_string(module_type[type]) + ", " +
                                 std::to_string(type + 1) + ")";
        EXPECT_EQ(1u, TraceLines::count(lines, line)) << line;
    }
    EXPECT_EQ(1u, TraceLines::count(lines, "DeregisterReceiveRtpHeaderExtension(7)"));
}

TEST_F(ViERtpRtcpApi, RefusalsAndTheirCodes)
{
    // The fixture made a single channel, so this id belongs to none.
    const int missing = channel + 100;
    // The call is stored, not made, when the table is built. Each one then runs right before its
    // own code is read.
    struct Row {
        const char* what;
        std::function<int()> call;
        int code;
    };
    // Targets for the getters' results. The rows capture them by reference and nothing reads them
    // afterwards.
    unsigned int u = 0, u2 = 0, u3 = 0, u4 = 0;
    unsigned short fraction = 0;
    int i = 0;
    bool b = false;
    char name[256] = {};
    int tmmbr[4] = {};
    const unsigned char data16[16] = {};
    // Some rows also pin which check comes first. The 16-byte APP extension goes to the missing
    // channel and still expects kViERtpRtcpInvalidArgument; looking up the channel first would
    // give kViERtpRtcpInvalidChannelId.
    const std::vector<Row> rows = {
        {"SSRC, missing channel", [&] { return rtp->SetLocalSSRC(missing, 1, kViEStreamTypeNormal, 0); },
         kViERtpRtcpInvalidChannelId},
        {"RTCP mode, missing channel", [&] { return rtp->SetRTCPStatus(missing, kViERtcpCompound); },
         kViERtpRtcpInvalidChannelId},
        {"TMMBR log, missing channel", [&] { return rtp->SetRTCPRefTmmbrToLog(missing, tmmbr); },
         kViERtpRtcpInvalidChannelId},
        {"NACK, missing channel", [&] { return rtp->SetNACKStatus(missing, true); }, kViERtpRtcpInvalidChannelId},
        {"statistics, missing channel",
         [&] { return rtp->GetReceivedRTCPStatistics(missing, fraction, u, u2, u3, u4, i); },
         kViERtpRtcpInvalidChannelId},
        {"send estimate, missing encoder", [&] { return rtp->GetEstimatedSendBandwidth(missing, &u); },
         kViERtpRtcpInvalidChannelId},
        {"receive estimate, missing channel", [&] { return rtp->GetEstimatedReceiveBandwidth(missing, &u); },
         kViERtpRtcpInvalidChannelId},
        {"APP extension of 16 bytes before the lookup",
         [&] { return rtp->SendApplicationDefinedRTPExtension(missing, 1, data16, 16, 0); },
         kViERtpRtcpInvalidArgument},
        {"APP extension without data", [&] { return rtp->SendApplicationDefinedRTPExtension(channel, 1, nullptr, 4, 0); },
         kViERtpRtcpInvalidArgument},
        {"APP RTCP of 3 bytes", [&] { return rtp->SendApplicationDefinedRTCPPacket(channel, 1, 0x41424344, "abc", 3); },
         kViERtpRtcpUnknownError},
        {"RTCP with RTCP off",
         [&] {
             // RTCP is off for this one call only, and compound mode is restored for the rows that
             // follow.
             rtp->SetRTCPStatus(channel, kViERtcpNone);
             // Four bytes, where the row above sends three, so the length is no reason to refuse
             // and only the RTCP mode is left. The result is kept because the restoring call comes
             // between it and the return; that call must leave the last error as it is.
             const int r = rtp->SendApplicationDefinedRTCPPacket(channel, 1, 0x41424344, "abcd", 4);
             rtp->SetRTCPStatus(channel, kViERtcpCompound);
             return r;
         },
         kViERtpRtcpRtcpDisabled},
        {"keep-alive of 66 s", [&] { return rtp->SetRTPKeepAliveStatus(channel, true, 120, 66); },
         kViERtpRtcpUnknownError},
        {"no RTP observer", [&] { return rtp->DeregisterRTPObserver(channel); }, kViERtpRtcpObserverNotRegistered},
        {"no RTCP observer", [&] { return rtp->DeregisterRTCPObserver(channel); }, kViERtpRtcpObserverNotRegistered},
        {"keep-alive status, missing channel", [&] { return rtp->GetRTPKeepAliveStatus(missing, b, i, u); },
         kViERtpRtcpInvalidChannelId},
        {"CNAME, missing channel", [&] { return rtp->GetRTCPCName(missing, name); }, kViERtpRtcpInvalidChannelId},
        {"REMB, missing channel: no code", [&] { return rtp->SetRembStatus(missing, true, true); }, 0},
        {"RTCP mux, missing channel",
         [&] { return rtp->EnableRtcpMux(missing, true); }, kViERtpRtcpInvalidChannelId},
    };
    // Non-fatal checks, so one wrong row does not hide the rest. The REMB row expects 0 directly
    // after a row that left a code, so a code must not linger once it has been read.
    for (const Row& row : rows) {
        EXPECT_EQ(-1, row.call()) << row.what;
        EXPECT_EQ(row.code, LastError()) << row.what;
    }

    // Names of missing channels in the error trace.
    TraceLines trace;
    // Traced only from here on: the table already made the same send estimate call for the missing
    // channel, and its line would spoil the count of one.
    rtp->RequestKeyFrame(missing);
    rtp->GetEstimatedSendBandwidth(missing, &u);
    const auto lines = trace.drain();
    EXPECT_EQ(1u, TraceLines::count(lines, "RequestKeyFrame: Channel " + std::to_string(missing) + " doesn't exist"));
    EXPECT_EQ(1u, TraceLines::count(lines, "Could not get encoder for channel " + std::to_string(missing)));
}

// The callbacks stay empty because the test needs an object to register, not events.
class RtpObserver : public ViERTPObserver {
public:
    void IncomingSSRCChanged(int, unsigned int) override {}
    void IncomingCSRCChanged(int, unsigned int, bool) override {}
    void OnApplicationDataReceived(int, uint8_t, const uint8_t*, uint8_t, uint32_t) override {}
};

// A class of its own because OnApplicationDataReceived takes other parameter types here than in
// the RTP observer.
class RtcpObserver : public ViERTCPObserver {
public:
    void OnApplicationDataReceived(int, uint8_t, unsigned int, const uint8_t*, uint16_t) override {}
    void OnSDESNameReceived(int, const uint8_t*, uint8_t) override {}
};

// A second registration is refused even for the same object. The RTCP observer is accepted while
// the RTP one is in place, so the two kinds do not share a slot.
TEST_F(ViERtpRtcpApi, ObserversOnePerKind)
{
    RtpObserver rtp_observer;
    RtcpObserver rtcp_observer;
    ASSERT_EQ(0, rtp->RegisterRTPObserver(channel, rtp_observer));
    EXPECT_EQ(-1, rtp->RegisterRTPObserver(channel, rtp_observer));
    EXPECT_EQ(kViERtpRtcpObserverAlreadyRegistered, LastError());
    ASSERT_EQ(0, rtp->RegisterRTCPObserver(channel, rtcp_observer));
    EXPECT_EQ(-1, rtp->RegisterRTCPObserver(channel, rtcp_observer));
    EXPECT_EQ(kViERtpRtcpObserverAlreadyRegistered, LastError());
    // Both observers are locals, while the channel lives until the fixture goes. They have to be
    // taken out before the test returns.
    EXPECT_EQ(0, rtp->DeregisterRTPObserver(channel));
    EXPECT_EQ(0, rtp->DeregisterRTCPObserver(channel));
    // Refused now, which shows that the call before it really emptied the slot.
    EXPECT_EQ(-1, rtp->DeregisterRTCPObserver(channel));
    EXPECT_EQ(kViERtpRtcpObserverNotRegistered, LastError());
}

TEST_F(ViERtpRtcpApi, SendingRefusesStartSequenceAndCName)
{
    const uint16_t port = wexo::test::freeLoopbackPort(true);
    ASSERT_EQ(0, rtp->SetStartSequenceNumber(channel, 4242));
    // Read before sending starts, since each RTP packet sent moves the sequence number on.
    EXPECT_EQ(4242, Module().SequenceNumber());
    ASSERT_EQ(0, rtp->SetRTCPCName(channel, "left@wexo"));
    // The getter is not told the buffer's size. An RTCP CNAME has at most 255 bytes, so 256 leave
    // room for the terminating zero.
    char cname[256] = {};
    ASSERT_EQ(0, rtp->GetRTCPCName(channel, cname));
    EXPECT_STREQ("left@wexo", cname);

    ASSERT_EQ(0, Channel().SetSendDestination("127.0.0.1", port, port + 1));
    ASSERT_EQ(0, Channel().StartSend());
    TraceLines trace;
    EXPECT_EQ(-1, rtp->SetStartSequenceNumber(channel, 1));
    EXPECT_EQ(kViERtpRtcpAlreadySending, LastError());
    EXPECT_EQ(-1, rtp->SetRTCPCName(channel, "right"));
    EXPECT_EQ(kViERtpRtcpAlreadySending, LastError());
    // Both refusals trace the same text, hence two lines and not one.
    EXPECT_EQ(2u, TraceLines::count(trace.drain(), "Channel " + std::to_string(channel) + " already sending."));
    EXPECT_EQ(0, Channel().StopSend());
}

TEST_F(ViERtpRtcpApi, KeepAliveInSecondsAndItsLimit)
{
    ASSERT_EQ(0, rtp->SetRTPKeepAliveStatus(channel, true, 120, 15));
    bool enabled = false;
    int payload_type = 0;
    // The channel keeps the interval in 16-bit milliseconds, at most 65535. So 65 s (65000 ms) is
    // the longest whole second that fits, and 66 s is the first refused in the table above.
    uint16_t ms = 0;
    ASSERT_EQ(0, Channel().GetKeepAliveStatus(enabled, payload_type, ms));
    EXPECT_TRUE(enabled);
    EXPECT_EQ(120, payload_type);
    EXPECT_EQ(15000, ms);
    unsigned int seconds = 0;
    ASSERT_EQ(0, rtp->GetRTPKeepAliveStatus(channel, enabled, payload_type, seconds));
    EXPECT_EQ(15u, seconds);
    // Switched off first, so that the disabled state found at the end proves the refused call
    // changed nothing.
    ASSERT_EQ(0, rtp->SetRTPKeepAliveStatus(channel, false, 120, 15));
    // 70 s would wrap to 4464 ms, an interval the module takes.
    TraceLines trace;
    EXPECT_EQ(-1, rtp->SetRTPKeepAliveStatus(channel, true, 121, 70));
    EXPECT_EQ(kViERtpRtcpUnknownError, LastError());
    EXPECT_EQ(1u, TraceLines::count(trace.drain(), "interval 70 s above 65 s"));
    ASSERT_EQ(0, Channel().GetKeepAliveStatus(enabled, payload_type, ms));
    EXPECT_FALSE(enabled);
}

TEST_F(ViERtpRtcpApi, SendExtensionsSwitchSmoothingAndRotation)
{
    TraceLines trace;
    // Off to begin with; otherwise finding it on after the registration would prove nothing.
    Module().SetTransmissionSmoothingStatus(false);
    ASSERT_EQ(0, rtp->RegisterSendRtpHeaderExtension(channel, kViERtpExtensionTransmissionTimeOffset, 2));
    EXPECT_TRUE(Module().TransmissionSmoothingStatus());
    ASSERT_EQ(0, rtp->DeregisterSendRtpHeaderExtension(channel, kViERtpExtensionTransmissionTimeOffset));
    EXPECT_FALSE(Module().TransmissionSmoothingStatus());

    ASSERT_FALSE(Encoder().RotationEnabled());
    ASSERT_EQ(0, rtp->RegisterSendRtpHeaderExtension(channel, kViERtpExtensionRotateAngle, 5));
    EXPECT_TRUE(Encoder().RotationEnabled());
    // Each extension has its own side effect: registering the rotation angle must leave smoothing
    // as the deregistration above left it.
    EXPECT_FALSE(Module().TransmissionSmoothingStatus());
    ASSERT_EQ(0, rtp->DeregisterSendRtpHeaderExtension(channel, kViERtpExtensionRotateAngle));
    EXPECT_FALSE(Encoder().RotationEnabled());
    // The module got the rotation angle's own type.
    const auto lines = trace.drain();
    // The arguments are the module's type and then the extension id, so the rotation angle is type
    // 3 with id 5.
    EXPECT_EQ(1u, TraceLines::count(lines, "RegisterSendRtpHeaderExtension(3, 5)"));
    EXPECT_EQ(1u, TraceLines::count(lines, "DeregisterSendRtpHeaderExtension(3)"));
    EXPECT_EQ(1u, TraceLines::count(lines, "RegisterSendRtpHeaderExtension(1, 2)"));

    // Receive registrations have no such side effects.
    ASSERT_EQ(0, rtp->RegisterReceiveRtpHeaderExtension(channel, kViERtpExtensionRotateAngle, 5));
    EXPECT_FALSE(Encoder().RotationEnabled());
}

TEST_F(ViERtpRtcpApi, ProtectionKeyFramesAndRemb)
{
    ASSERT_EQ(0, rtp->SetNACKStatus(channel, true));
    EXPECT_NE(kNackOff, Module().NACK());
    ASSERT_EQ(0, rtp->SetFECStatus(channel, true, 124, 123));
    // FEC alone replaces the NACK set just before, and the hybrid mode below brings NACK back. The
    // order of the three calls is what makes both changes visible.
    EXPECT_EQ(kNackOff, Module().NACK());
    ASSERT_EQ(0, rtp->SetHybridNACKFECStatus(channel, true, 124, 123, 20, 200));
    EXPECT_NE(kNackOff, Module().NACK());
    // Method 9 is accepted as well, because the conversion turns an unknown value into 1 instead
    // of refusing it.
    for (int method : {0, 1, 2, 3, 9})
        EXPECT_EQ(0, rtp->SetKeyFrameRequestMethod(channel, static_cast<ViEKeyFrameRequestMethod>(method))) << method;
    EXPECT_EQ(0, rtp->SetTMMBRStatus(channel, true));
    EXPECT_EQ(0, rtp->SetRembStatus(channel, true, true));
    EXPECT_EQ(0, rtp->SetRembStatus(channel, false, false));
    EXPECT_EQ(0, rtp->SetExternalEstimatedRtt(channel, 40));
    // Shared by both getters; only their return codes are checked, as no media has flowed.
    unsigned int a = 0, b = 0, c = 0, d = 0;
    EXPECT_EQ(0, rtp->GetBandwidthUsage(channel, a, b, c, d));
    EXPECT_EQ(0, rtp->GetRTPStatistics(channel, a, b, c, d));
    // No sockets were set up for this channel, so -1 is an acceptable answer here.
    EXPECT_GE(rtp->GetRtpSocket(channel), -1);
}

TEST_F(ViERtpRtcpApi, StatisticsTraceLossAndJitterInMilliseconds)
{
    // A receive statistics record needs received packets: feed a few RTP
    // packets of one SSRC into the channel's external-transport entry.
    wexo::test::vie::NullTransport sink;
    ASSERT_EQ(0, wexo::test::vie::ReceiveH264(Channel(), sink));
    // Without RTCP the figures are those of the packets so far, not of the
    // last report.
    ASSERT_EQ(0, rtp->SetRTCPStatus(channel, kViERtcpNone));
    // Nine packets arrive out of ten. The first and last numbers are present, so the gap at 4
    // counts as a loss inside the range.
    for (uint16_t seq = 1; seq <= 10; ++seq) {
        if (seq == 4)
            continue;   // one loss
        // The extra 900 ticks on odd numbers make the time stamps advance unevenly: 3900, 6000,
        // 9900 for packets 1 to 3, steps of 2100 and then 3900.
        const auto packet = wexo::test::vie::H264Packet(seq, seq * 3000u + (seq % 2) * 900u);
        ASSERT_EQ(0, Channel().ReceivedRTPPacket(packet.data(), static_cast<int>(packet.size()))) << seq;
    }
    TraceLines trace(kTraceAll);
    unsigned short fraction = 0;
    unsigned int cumulative = 0, percent = 0, extended = 0, jitter = 0;
    int rtt = 0;
    ASSERT_EQ(0, rtp->GetReceivedRTCPStatistics(channel, fraction, cumulative, percent, extended, jitter, rtt));
    EXPECT_EQ(1u, cumulative);
    // The low 16 bits hold the highest sequence number received; the bits above count its wraps.
    EXPECT_EQ(10u, extended & 0xffff);
    // Built from the values the call returned, so trace and result must agree. Jitter is in 90 kHz
    // ticks and the division by 90 drops the fraction: 300 ticks would trace as 3. The text has to
    // match exactly, double space included.
    const std::string expect = "RIDAVEZUDA_TEST:  receivedLoss: " + std::to_string(percent) +
                               ", receivedJitter: " + std::to_string(jitter / 90) + ", receivedRtt: " +
                               std::to_string(rtt);
    const auto lines = trace.drain();
    EXPECT_EQ(1u, TraceLines::count(lines, expect)) << expect;
    EXPECT_EQ(1u, TraceLines::count(lines, "GetReceivedRTCPStatistics(channel: " + std::to_string(channel) +
                                               "): loss " + std::to_string(percent)));
    // No report from the peer yet: the sent figures are unavailable.
    EXPECT_EQ(-1, rtp->GetSentRTCPStatistics(channel, fraction, cumulative, percent, extended, jitter, rtt));
    EXPECT_EQ(kViERtpRtcpUnknownError, LastError());
    // sink is a local and goes before the fixture's channel does, so the channel must let go of it
    // here.
    ASSERT_EQ(0, Channel().DeregisterSendTransport());
}

// Uses an engine of its own, as the channels come and go. The threads check no results: a channel
// may vanish between two calls, so failure codes are expected, and what counts is that the calls
// and deletions get through.
TEST(ViERtpRtcpThreads, CallsBesideChannelsDeletedAndCreated)
{
    wexo::test::vie::Engine e;
    ViERTP_RTCP* rtp = ViERTP_RTCP::GetInterface(e.engine);
    std::atomic<bool> stop{false};
    // Written by the main thread and read by the four API threads, hence atomic like stop.
    std::atomic<int> first{e.Channel()};
    std::vector<std::thread> api;
    // t is captured by value because the loop changes it. The rest is captured by reference and
    // has to stay alive until the threads are joined.
    for (int t = 0; t < 4; ++t)
        api.emplace_back([&, t] {
            unsigned short f = 0;
            unsigned int a = 0, b = 0, c = 0, d = 0;
            int rtt = 0;
            bool on = false;
            int pt = 0;
            while (!stop) {
                // The window around the newest id takes in neighbours that may be just deleted or
                // not yet created. first is read again at every step, so the upper bound can move
                // during the loop.
                for (int id = first - 1; id <= first + 2; ++id) {
                    rtp->SetLocalSSRC(id, 1000 + t, kViEStreamTypeNormal, 0);
                    // Even threads switch NACK on and odd ones off, so calls with opposing values
                    // meet on the same channel.
                    rtp->SetNACKStatus(id, t % 2 == 0);
                    rtp->SetKeyFrameRequestMethod(id, kViEKeyFrameRequestPliRtcp);
                    rtp->GetReceivedRTCPStatistics(id, f, a, b, c, d, rtt);
                    rtp->GetRTPKeepAliveStatus(id, on, pt, a);
                    // The rotation angle also switches the encoder, so this pair reaches into the
                    // encoder as well as the channel while either may be going away.
                    rtp->RegisterSendRtpHeaderExtension(id, kViERtpExtensionRotateAngle, 5);
                    rtp->DeregisterSendRtpHeaderExtension(id, kViERtpExtensionRotateAngle);
                    rtp->SetRembStatus(id, true, t % 2 == 1);
                }
            }
        });
    for (int round = 0; round < 20; ++round) {
        const int old = first;
        // The new channel is created and published before the old one is deleted, so the threads
        // always have a live channel to hit while others may still be inside calls on the old one.
        const int fresh = e.Channel();
        first = fresh;
        EXPECT_EQ(0, e.base->DeleteChannel(old));
    }
    // The threads must be stopped and joined before the interface is released and the engine
    // destroyed, as they use both until then.
    stop = true;
    for (auto& t : api)
        t.join();
    EXPECT_EQ(0, rtp->Release());
}

// The channel's RTP/RTCP operations and the encoder's coding-module
// forwarders trace on entry at DEBUGINFO, with the texts they are read by.
TEST_F(ViERtpRtcpApi, OperationsTraceOnEntryAtDebugInfo)
{
    TraceLines trace;
    // Called directly and not through the interface, because the texts checked are those of the
    // channel and the encoder themselves.
    ViEChannel& c = Channel();
    ViEEncoder& enc = Encoder();
    uint32_t u = 0, v = 0, w = 0, x = 0, y = 0;
    uint16_t fraction = 0;
    int32_t rtt = 0;
    uint32_t csrcs[kRtpCsrcSize] = {};
    char name[256] = {};
    RTCPMethod method;
    // Each call is paired with the texts it must trace. GetRemoteCSRC has two: one on entry and
    // one for the empty list, as no packet has arrived.
    const std::vector<std::pair<std::function<void()>, std::vector<const char*>>> rows = {
        {[&] { c.GetRTCPMode(method); }, {"GetRTCPMode"}},
        {[&] { c.GetLocalSSRC(u); }, {"GetLocalSSRC"}},
        {[&] { c.GetRemoteSSRC(u); }, {"GetRemoteSSRC"}},
        {[&] { c.GetRemoteCSRC(csrcs); }, {"GetRemoteCSRC", "GetRemoteCSRC: CSRC list is empty"}},
        {[&] { c.GetRTCPCName(name); }, {"GetRTCPCName"}},
        {[&] { c.GetRemoteRTCPCName(name); }, {"GetRemoteRTCPCName"}},
        {[&] { c.SetRTXSendStatus(false); }, {"SetRTXSendStatus"}},
        {[&] { c.GetRtpStatistics(u, v, w, x); }, {"GetRtpStatistics"}},
        {[&] { c.GetReceivedRtcpStatistics(fraction, u, v, w, x, rtt); }, {"GetReceivedRtcpStatistics"}},
        {[&] { c.GetSendRtcpStatistics(fraction, u, v, w, x, rtt); }, {"GetSendRtcpStatistics"}},
        {[&] { c.GetBandwidthUsage(u, v, w, y); }, {"GetBandwidthUsage"}},
        {[&] { c.SetMTU(1200); }, {"SetMTU"}},
        {[&] { c.EnableRemb(true); }, {"ViEChannel::EnableRemb: 1"}},
        {[&] { enc.EnableCpuControl(true); }, {"EnableCpuControl(enable 1)"}},
        {[&] { enc.EnableResolutionControl(false); }, {"EnableResolutionControl(enable 0)"}},
        {[&] { enc.EnableResolutionControl(true, 2); }, {"EnableResolutionControl(enable 1)"}},
        {[&] { enc.RUdpSetParm(false, 300); }, {"RUdpSetParm(enable 0)"}},
        {[&] { enc.SendCodecSize(320, 240); }, {"SendCodecSize: send codec size width 320, height 240"}},
        {[&] { enc.CameraOveruseAlert(); }, {"CameraOveruseAlert"}},
    };
    for (const auto& [call, texts] : rows) {
        call();
        const auto lines = trace.drain();
        for (const char* text : texts) {
            // The text must follow "; " and end the line. So "GetRTCPCName" does not match a
            // "GetRemoteRTCPCName" line, and "GetRemoteCSRC" does not match the line that goes on
            // with the empty list.
            const std::string tail = std::string("; ") + text;
            const auto n = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
                std::string t = l;
                // Trailing newlines and spaces would otherwise defeat the comparison with the end
                // of the line.
                while (!t.empty() && (t.back() == '\n' || t.back() == ' '))
                    t.pop_back();
                // The rfind from position 0 tests that the line begins with the level. The size
                // check has to come before the subtraction, which would wrap for a line shorter
                // than the tail and make compare throw.
                return t.rfind("DEBUGINFO", 0) == 0 && t.size() >= tail.size() &&
                       t.compare(t.size() - tail.size(), tail.size(), tail) == 0;
            });
            EXPECT_EQ(1, n) << text;
        }
    }
}

} // namespace vie_rtp_rtcp_impl_test
