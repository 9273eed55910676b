// wexo:sanitize
// The RTP/RTCP module: packet classification, packet sizes, configuration
// checks, NACK and key-frame requests, simulcast rates, lip sync, SSRC
// collisions and default modules with children.
#include "modules/rtp_rtcp/source/rtcp_utility.h"
#include "tests/modules/rtp_rtcp/rtp_module_test_util.h"

#include <gtest/gtest.h>

#include <memory>

namespace rtp_rtcp_module_test {

using namespace ruvedor;
using namespace rtptest;

namespace {

using Strings = std::vector<std::string>;
// The fixture's RTP packet and both report builders use this SSRC, so the reports seem to come
// from the very source the module is receiving.
constexpr uint32_t kRemoteSsrc = 0x11223344;

// RTP and RTCP fields travel in network byte order, highest byte first: 0x11223344 becomes 11 22
// 33 44.
Bytes word32(uint32_t v)
{
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

// An RTCP receiver report from the remote side about `about` with the given fraction lost.
Bytes receiverReport(uint32_t about, uint8_t fractionLost, uint32_t cumulative = 10,
                     uint32_t extHigh = 1000)
{
    // 0x81 is version 2 with one report block, and 201 is the receiver report type. The length
    // field holds the packet's 32-bit words minus one: one header word and the seven appended
    // below make 8, so it says 7.
    Bytes b = {0x81, 201, 0x00, 0x07};
    // Fraction and cumulative loss share a word, 8 bits over 24: fraction 51 and cumulative 10
    // give 0x3300000A. A cumulative value of 2^24 or more would spill into the fraction. The three
    // zero words are jitter, last SR and delay since last SR; a zero last SR means the block
    // offers nothing to compute a round trip from.
    for (const Bytes& w : {word32(kRemoteSsrc), word32(about),
                           word32((static_cast<uint32_t>(fractionLost) << 24) | cumulative), word32(extHigh),
                           word32(0), word32(0), word32(0)})
        b.insert(b.end(), w.begin(), w.end());
    return b;
}

// An RTCP sender report from the remote side.
Bytes senderReport(uint32_t ntpSecs, uint32_t ntpFrac)
{
    // 0x80 is version 2 with no report blocks, and 200 is the sender report type. Six words follow
    // the header word, hence length 6. The RTP timestamp, packet count and byte count are fixed,
    // because the tests vary the NTP time alone.
    Bytes b = {0x80, 200, 0x00, 0x06};
    for (const Bytes& w : {word32(kRemoteSsrc), word32(ntpSecs), word32(ntpFrac), word32(1234), word32(5),
                           word32(500)})
        b.insert(b.end(), w.begin(), w.end());
    return b;
}

// RTCP packet types in one captured datagram, in order.
std::vector<int> rtcpTypes(const Bytes& d)
{
    std::vector<int> out;
    // A compound datagram is walked by each packet's own length field: length 7 moves on by 4 * (1
    // + 7) = 32 bytes. Even a length of 0 advances by 4, so the loop ends, and the condition keeps
    // the four header bytes readable.
    for (size_t pos = 0; pos + 4 <= d.size();) {
        out.push_back(d[pos + 1]);
        pos += 4 * (1 + ((d[pos + 2] << 8) | d[pos + 3]));
    }
    return out;
}

// Counts packets rather than datagrams, so two packets of one type in a compound count twice. It
// takes the transport's mutex, which is not recursive: a caller must not already hold it.
size_t countRtcp(CapturingTransport& t, int type)
{
    std::lock_guard<std::mutex> lock(t.m);
    size_t n = 0;
    for (const auto& d : t.rtcp)
        for (int pt : rtcpTypes(d))
            n += (pt == type);
    return n;
}

TEST(RtpRtcpModule, ClassifiesIncomingPackets)
{
    ModuleOnClock m(true);
    const Bytes rr = {0x80, 201, 0x00, 0x01, 0x11, 0x22, 0x33, 0x44};   // 8 bytes, no blocks
    struct Case {
        Bytes packet;
        int32_t result;
    } cases[] = {
        {rr, 0},
        {Bytes(rr.begin(), rr.end() - 1), -1},
        {{0xC0, 201, 0x00, 0x01, 0x11, 0x22, 0x33, 0x44}, -1},   // version 3
        {{0x40, 201, 0x00, 0x01, 0x11, 0x22, 0x33, 0x44}, -1},   // version 1
        {{0x80, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, -1},   // RTP shorter than its header
    };
    for (const auto& c : cases)
        EXPECT_EQ(m.in(c.packet), c.result) << hex(c.packet);
    // A null packet is refused although the length given with it would be long enough.
    EXPECT_EQ(m.module.IncomingPacket(nullptr, 20), -1);
    // Kinds that are not being received are dropped quietly.
    m.module.SetReceivingStatus(false, false);
    // Index 2 is the version 3 packet, so the order of the cases above matters here. It still
    // fails with receiving switched off, while the well-formed report and the RTP packet after it
    // return 0.
    EXPECT_EQ(m.in(cases[2].packet), -1);   // the version is checked first
    EXPECT_EQ(m.in(rr), 0);
    RtpPacket p;
    p.payload = {1, 2, 3};
    EXPECT_EQ(m.in(p), 0);
    // Return code 0 alone would not tell a dropped packet from a handled one; the empty event list
    // shows that nothing was passed on to the recorder.
    EXPECT_TRUE(m.rec.take().empty());
}

TEST(RtpRtcpModule, PacketSizes)
{
    ModuleOnClock m(false);
    EXPECT_EQ(m.module.SetMaxTransferUnit(1501), -1);
    ASSERT_EQ(m.module.SetMaxTransferUnit(1500), 0);
    // 1500 less 20 bytes of IPv4 header and 8 of UDP header.
    EXPECT_EQ(m.module.MaxPayloadLength(), 1472);
    ASSERT_EQ(m.module.SetTransportOverhead(false, true, 10), 0);   // 40 + 8 + 10
    EXPECT_EQ(m.module.MaxPayloadLength(), 1442);
    // Setting the same overhead again must replace the old value, not add to it; subtracting twice
    // would give 1384.
    ASSERT_EQ(m.module.SetTransportOverhead(false, true, 10), 0);
    EXPECT_EQ(m.module.MaxPayloadLength(), 1442);
    // The data size also leaves out the 12-byte fixed RTP header.
    EXPECT_EQ(m.module.MaxDataPayloadLength(), 1442 - 12);
    // A default module answers the smallest of its children.
    ModuleOnClock child(false, 2, 1);
    // The child's 1000 - 20 - 8 - 12 = 960 is below the 1430 of the default module, so the answer
    // below has to come from the child.
    ASSERT_EQ(child.module.SetMaxTransferUnit(1000), 0);
    ASSERT_EQ(child.module.RegisterDefaultModule(&m.module), 0);
    EXPECT_EQ(m.module.MaxDataPayloadLength(), 1000 - 28 - 12);
    // A module cannot be its own default.
    EXPECT_EQ(child.module.RegisterDefaultModule(&child.module), -1);
    child.module.DeRegisterDefaultModule();
}

TEST(RtpRtcpModule, ConfigurationChecks)
{
    ModuleOnClock m(true);
    EXPECT_EQ(m.module.GetExternalEstimatedRtt(), -1);
    m.module.SetExternalEstimatedRtt(42);
    EXPECT_EQ(m.module.GetExternalEstimatedRtt(), 42);

    // A period of 0 is refused even when the call switches the feature off.
    EXPECT_EQ(m.module.SetPeriodicDeadOrAliveStatus(false, 0), -1);
    EXPECT_EQ(m.module.SetPeriodicDeadOrAliveStatus(true, 5), 0);
    EXPECT_EQ(m.module.SetPeriodicDeadOrAliveStatus(false, 5), 0);
    // Both variables start with values other than the expected ones, so the checks fail if the
    // getter leaves them untouched.
    bool on = true;
    uint8_t period = 0;
    m.module.PeriodicDeadOrAliveStatus(on, period);
    EXPECT_FALSE(on);
    EXPECT_EQ(period, 5);

    struct Keepalive {
        int pt;
        uint16_t interval;
        int32_t result;
    } cases[] = {{13, 999, -1}, {13, 60001, -1}, {13, 1000, 0}, {13, 60000, 0}, {-1, 5000, -1}};
    // The interval is accepted from 1000 to 60000 with both ends included, and the cases probe one
    // step outside each end. A payload type of -1 is refused even with a valid interval.
    for (const auto& c : cases) {
        EXPECT_EQ(m.module.SetRTPKeepaliveStatus(true, c.pt, c.interval), c.result)
            << c.pt << " " << c.interval;
        if (c.result == 0) {
            bool enabled = false;
            int pt = 0;
            uint16_t interval = 0;
            m.module.RTPKeepaliveStatus(&enabled, &pt, &interval);
            EXPECT_TRUE(enabled);
            EXPECT_EQ(pt, c.pt);
            EXPECT_EQ(interval, c.interval);
            EXPECT_EQ(m.module.SetSendingStatus(false), -1);   // not while keep-alive runs
            m.module.SetRTPKeepaliveStatus(false, 0, 0);
        }
    }
    // Sixteen CSRCs do not fit the count nibble: refused, the list kept.
    const uint32_t csrcs[16] = {7, 8};
    EXPECT_EQ(m.module.SetCSRCs(csrcs, 2), 0);
    // The RTP header has four bits for the CSRC count, so 15 is the most it can state.
    EXPECT_EQ(m.module.SetCSRCs(csrcs, 16), -1);
    uint32_t kept[kRtpCsrcSize] = {};
    EXPECT_EQ(m.module.CSRCs(kept), 2);
    EXPECT_EQ(kept[1], 8u);

    ModuleOnClock video(false, 2);
    // Lip sync is set up from the video side: the video module takes the audio module as its
    // partner, and neither call with the roles swapped is accepted.
    EXPECT_EQ(m.module.RegisterSyncModule(&video.module), -1);   // audio cannot sync to video
    EXPECT_EQ(video.module.RegisterVideoModule(&m.module), -1);
    EXPECT_EQ(video.module.RegisterSyncModule(&m.module), 0);
}

// A video module that has already received one RTP packet from kRemoteSsrc, with compound RTCP and
// NACK over RTCP enabled. What it sends lands in `transport`, where the tests count it by RTCP
// packet type.
struct Feedback : ::testing::Test {
    ModuleOnClock m{false};
    CapturingTransport transport;
    void SetUp() override
    {
        m.module.RegisterSendTransport(&transport);
        ASSERT_EQ(m.module.InitSender(), 0);
        ASSERT_EQ(m.module.SetRTCPStatus(kRtcpCompound), 0);
        // Payload type 99 has to be known before the packet below, which uses it, is fed in.
        ASSERT_EQ(m.module.RegisterReceivePayload(videoCodec("I420", 99, kVideoCodecI420)), 0);
        RtpPacket p;
        p.pt = 99;
        p.ssrc = kRemoteSsrc;
        p.payload = {1, 2, 3, 4};
        ASSERT_EQ(m.in(p), 0);
        m.module.SetNACKStatus(kNackRtcp);
    }
    // 205 is the transport-layer feedback type that carries generic NACKs; the format field within
    // it is not examined.
    size_t nacks() { return countRtcp(transport, 205); }
};

TEST_F(Feedback, SendNackLimitsAndDeduplication)
{
    // With PLI as the request method, the fallback for an overlong list shows up as a
    // payload-specific packet, type 206.
    m.module.SetKeyFrameRequestMethod(kKeyFrameReqPliRtcp);
    std::vector<uint16_t> list(257);
    for (size_t i = 0; i < list.size(); ++i)
        list[i] = static_cast<uint16_t>(100 + i);
    // 256 sequence numbers is the limit. One more makes the call return -1 and ask for a key frame
    // instead.
    EXPECT_EQ(m.module.SendNACK(list.data(), 257), -1);
    EXPECT_EQ(countRtcp(transport, 206), 1u);   // a PLI instead
    EXPECT_EQ(m.module.SendNACK(list.data(), 256), 0);

    // The lists share their first number and differ in the last, so b must count as new although
    // it starts like a.
    const uint16_t a[] = {10, 11}, b[] = {10, 12};
    // Moves well clear of the 256-number request above, whose packets `before` then leaves out of
    // the count.
    m.advance(1000);
    const size_t before = nacks();
    EXPECT_EQ(m.module.SendNACK(a, 2), 0);
    m.advance(50);
    EXPECT_EQ(m.module.SendNACK(a, 2), 0);   // the same list again within 100 ms
    EXPECT_EQ(m.module.SendNACK(b, 2), 0);
    m.advance(101);
    EXPECT_EQ(m.module.SendNACK(b, 2), 0);   // waited long enough
    // With a first sent at 0 ms, its repeat at 50 ms is suppressed yet returns 0, b goes out at 50
    // ms and again at 151 ms: three packets from four calls.
    EXPECT_EQ(nacks() - before, 3u);

    m.module.SetNACKStatus(kNackOff);
    m.advance(1000);
    EXPECT_EQ(m.module.SendNACK(a, 2), -1);
}

TEST_F(Feedback, NackRedundancyGrowsWithLoss)
{
    // The loss over the last second comes from the counters of the last two reports.
    struct Case {
        uint8_t fraction;   // of 255
        uint32_t lost;      // of 100 since the report before
        size_t copies;
    } cases[] = {{128, 50, 5}, {204, 80, 9}, {51, 20, 1}};
    uint16_t seq = 1;
    uint32_t cumulative = 0, extHigh = 1000;
    for (const auto& c : cases) {
        // The counters in a report are running totals, so they add up over the cases: 50, 130 and
        // 150 lost at highest sequence numbers 1100, 1200 and 1300.
        cumulative += c.lost;
        extHigh += 100;
        ASSERT_EQ(m.in(receiverReport(m.module.SSRC(), c.fraction, cumulative, extHigh)), 0);
        m.advance(1000);
        const size_t before = nacks();
        // A fresh number for every case keeps the suppression of repeated lists out of the result.
        const uint16_t list[] = {seq++};
        EXPECT_EQ(m.module.SendNACK(list, 1), 0);
        EXPECT_EQ(nacks() - before, c.copies) << int(c.fraction);
    }
}

TEST_F(Feedback, KeyFrameRequestsAreThrottled)
{
    m.module.SetKeyFrameRequestMethod(kKeyFrameReqPliRtcp);
    EXPECT_EQ(m.module.RequestKeyFrame(), 0);
    // At 150 ms the request still returns 0 but sends nothing; the further 50 ms bring the gap to
    // 200 ms, and the next one goes out.
    m.advance(150);
    EXPECT_EQ(m.module.RequestKeyFrame(), 0);
    EXPECT_EQ(countRtcp(transport, 206), 1u);
    m.advance(50);
    EXPECT_EQ(m.module.RequestKeyFrame(), 0);
    EXPECT_EQ(countRtcp(transport, 206), 2u);
    m.module.SetKeyFrameRequestMethod(kKeyFrameReqFirRtcp);
    m.advance(200);
    EXPECT_EQ(m.module.RequestKeyFrame(), 0);
    EXPECT_EQ(countRtcp(transport, 206), 3u);   // FIR is a payload-specific message too
    m.module.SetKeyFrameRequestMethod(static_cast<KeyFrameRequestMethod>(0));
    // Waiting out the throttle first shows that the -1 comes from the missing method and not from
    // the interval.
    m.advance(200);
    EXPECT_EQ(m.module.RequestKeyFrame(), -1);
}

TEST_F(Feedback, LastReceivedNtpIsCompact)
{
    uint32_t secs = 0, frac = 0, compact = 0;
    EXPECT_EQ(m.module.LastReceivedNTP(secs, frac, compact), -1);
    ASSERT_EQ(m.in(senderReport(0x12345678, 0x9ABCDEF0)), 0);
    ASSERT_EQ(m.module.LastReceivedNTP(secs, frac, compact), 0);
    // The compact form is the middle 32 bits of the 64-bit NTP time: the low half of the seconds,
    // 5678, followed by the high half of the fraction, 9ABC.
    EXPECT_EQ(compact, 0x56789ABCu);
    // The seconds returned are the local arrival time, not the 0x12345678 written in the report.
    EXPECT_EQ(secs, m.clock.ntpSecs);
}

TEST_F(Feedback, LipSyncWithinASecond)
{
    const uint32_t vSecs = 3900000100u, vFrac = 0x40000000;
    // This first report serves to obtain the local arrival time, which the cases reuse for the
    // audio side. The clock stands still throughout, so both arrivals coincide and the offset is
    // purely audio NTP time minus video NTP time.
    ASSERT_EQ(m.in(senderReport(vSecs, vFrac)), 0);
    uint32_t arrSecs = 0, arrFrac = 0, compact = 0;
    ASSERT_EQ(m.module.LastReceivedNTP(arrSecs, arrFrac, compact), 0);
    m.rec.take();
    struct Case {
        uint32_t audioSecs, audioFrac;
        Strings events;
    } cases[] = {
        {vSecs + 1, vFrac, {"lipsync 1000"}},
        {vSecs + 1, vFrac + 6442451, {}},   // 1.5 ms more: 1001, dropped
        {vSecs - 1, vFrac, {"lipsync -1000"}},
    };
    for (const auto& c : cases) {
        m.module.IncomingAudioNTP(c.audioSecs, c.audioFrac, arrSecs, arrFrac);
        // The audio times have to be in place first, since it is the incoming video report that
        // produces the event.
        ASSERT_EQ(m.in(senderReport(vSecs, vFrac)), 0);
        EXPECT_EQ(m.rec.only("lipsync"), c.events) << c.audioSecs - vSecs;
        m.rec.take();
    }
}

// A REMB that falls 3 % or more goes at once; one that holds or rises waits
// for the next report.
TEST_F(Feedback, FallingRembGoesAtOnce)
{
    const uint32_t ssrc[] = {kRemoteSsrc};
    ASSERT_EQ(m.module.SetREMBStatus(true), 0);
    struct Case {
        uint32_t bitrate;
        size_t sent;   // REMB packets sent at once
    } cases[] = {{1000000, 0}, {980000, 0}, {950000, 1}, {1200000, 0}, {700000, 1}};
    // 980000 is 2 % below 1000000 and waits. 950000 is more than 3 % below both earlier values and
    // goes out, as does the drop from 1200000 to 700000. The first value has nothing to fall from.
    for (const Case& c : cases) {
        const size_t before = countRtcp(transport, 206);
        ASSERT_EQ(m.module.SetREMBData(c.bitrate, 1, ssrc), 0);
        EXPECT_EQ(countRtcp(transport, 206) - before, c.sent) << c.bitrate;
    }
    ASSERT_EQ(m.module.SetREMBStatus(false), 0);
    const size_t before = countRtcp(transport, 206);
    // 300000 is far below the last 700000 and would go out at once with REMB on. With it off, the
    // call still succeeds but sends nothing.
    ASSERT_EQ(m.module.SetREMBData(300000, 1, ssrc), 0);
    EXPECT_EQ(countRtcp(transport, 206), before) << "REMB off";
}

TEST_F(Feedback, TmmbrSmoothing)
{
    int32_t value = 0;
    EXPECT_EQ(m.module.SetRTCPRefTmmbrToLog(&value), 1);
    EXPECT_EQ(value, 50);
    m.module.OnReceivedBandwidthEstimateUpdate(10000);
    m.module.SetRTCPRefTmmbrToLog(&value);
    EXPECT_EQ(value, 50);
    // Smoothing starts from 150 rather than from the logged 50. The first step gives 150 + 105 =
    // 255, the second 150 + 178.5 = 328.5, which is cut to 328.
    m.module.OnReceivedBandwidthEstimateUpdate(500);   // 0.3 x 500 + 0.7 x 150
    m.module.OnReceivedBandwidthEstimateUpdate(500);   // 0.3 x 500 + 0.7 x 255
    m.module.SetRTCPRefTmmbrToLog(&value);
    EXPECT_EQ(value, 328);
    uint32_t last = 0;
    // This getter returns the last value received, without smoothing.
    m.module.GetCurReceivedTmmbr(last);
    EXPECT_EQ(last, 500u);
}

TEST(RtpRtcpModule, SsrcCollisionSendsByeAndTakesANewSsrc)
{
    ModuleOnClock m(true);
    CapturingTransport transport;
    m.module.RegisterSendTransport(&transport);
    ASSERT_EQ(m.module.InitSender(), 0);
    ASSERT_EQ(m.module.SetRTCPStatus(kRtcpCompound), 0);
    ASSERT_EQ(m.module.RegisterReceivePayload(audioCodec("PCMU", 0, 8000)), 0);
    // The second round collides with the SSRC taken in the first, so the replacement has to be
    // guarded like the original. `ours` is therefore read anew each time.
    for (int round = 0; round < 2; ++round) {
        const uint32_t ours = m.module.SSRC();
        RtpPacket p;
        p.ssrc = ours;
        p.seq = static_cast<uint16_t>(round + 1);
        p.payload.assign(10, 0);
        ASSERT_EQ(m.in(p), 0);
        EXPECT_NE(m.module.SSRC(), ours) << round;
        EXPECT_EQ(countRtcp(transport, 203), static_cast<size_t>(round + 1));
        // Taken after countRtcp, which locks the same mutex and would otherwise deadlock.
        std::lock_guard<std::mutex> lock(transport.m);
        // 203 is the BYE type. Reading the last four bytes relies on the BYE closing the datagram,
        // with a single source and no reason text after it.
        const Bytes& bye = transport.rtcp.back();
        // The BYE names the SSRC we gave up.
        EXPECT_EQ(ModuleRTPUtility::BufferToUWord32(&bye[bye.size() - 4]), ours);
    }
}

struct RembObserver : RtpRemoteBitrateObserver {
    std::vector<uint32_t> remb;
    void OnReceiveBitrateChanged(uint32_t, uint32_t) override {}
    void OnReceivedRemb(uint32_t bitrate) override { remb.push_back(bitrate); }
};

// A default module with three children, one for each simulcast stream 0 to 2. `def` is declared
// before `children`, so the children are destroyed while the default they are registered with
// still exists.
struct Simulcast : ::testing::Test {
    ModuleOnClock def{false, 1};
    std::vector<std::unique_ptr<ModuleOnClock>> children;
    void SetUp() override
    {
        VideoCodec codec = videoCodec("VP8", 100, kVideoCodecVP8, 2500);
        codec.numberOfSimulcastStreams = 3;
        const uint32_t maxima[] = {300000, 700000, 1500000};
        for (int i = 0; i < 3; ++i) {
            codec.simulcastStreams[i].maxBitrate = maxima[i];
            children.push_back(std::make_unique<ModuleOnClock>(false, 10 + i, static_cast<uint8_t>(i)));
            ASSERT_EQ(children.back()->module.RegisterDefaultModule(&def.module), 0);
        }
        ASSERT_EQ(def.module.RegisterSendPayload(codec), 0);
        // Start rate in bit/s, then the minimum and maximum in kbit/s. The children take on the
        // start rate, so all three begin at 1000 kbit/s.
        def.module.SetSendBitrate(1000000, 30, 3000);
    }
};

TEST_F(Simulcast, EstimateIsDistributedOverTheStreams)
{
    EXPECT_EQ(def.module.NumberChildModules(), 3u);
    for (auto& c : children)
        EXPECT_EQ(c->module.TargetSendBitrateKbit(), 1000);
    // The streams are filled from the lowest up: the first takes its maximum of 300000, the second
    // gets the remaining 500000 of its 700000, and the third, with nothing left for it, keeps its
    // earlier 1000 kbit/s.
    EXPECT_EQ(def.module.SetMaximumBitrateEstimate(800000), 0);
    EXPECT_EQ(children[0]->module.TargetSendBitrateKbit(), 300);
    EXPECT_EQ(children[1]->module.TargetSendBitrateKbit(), 500);
    EXPECT_EQ(children[2]->module.TargetSendBitrateKbit(), 1000);
    // Distributing an estimate is up to the default module; a child refuses it.
    EXPECT_EQ(children[0]->module.SetMaximumBitrateEstimate(1), -1);
}

TEST_F(Simulcast, RembOnAChildReachesTheObserverOnly)
{
    RembObserver observer;
    children[1]->module.SetRemoteBitrateObserver(&observer);
    children[1]->module.OnReceivedEstimatedMaxBitrate(123000);
    EXPECT_EQ(observer.remb, (std::vector<uint32_t>{123000}));
    // The child's own rate stays as it was: with an observer set, the estimate is handed over and
    // not applied.
    EXPECT_EQ(children[1]->module.TargetSendBitrateKbit(), 1000);
}

TEST_F(Simulcast, IntraRequestsNameTheStream)
{
    def.module.RegisterIncomingVideoCallback(&def.rec);
    children[2]->module.OnReceivedIntraFrameRequest(static_cast<RTCPModuleOperations*>(&children[2]->module));
    def.module.OnReceivedIntraFrameRequest(nullptr);
    // The last number is the stream: 2 for the request from the third child. A null source names
    // no child and yields 3, one past the last stream index.
    EXPECT_EQ(def.rec.only("intra"), (Strings{"intra 3 2", "intra 3 3"}));
}

TEST_F(Simulcast, FramesGoToTheChildOfTheirStream)
{
    CapturingTransport t[3];
    for (int i = 0; i < 3; ++i) {
        children[i]->module.RegisterSendTransport(&t[i]);
        ASSERT_EQ(children[i]->module.RegisterSendPayload(videoCodec("I420", 99, kVideoCodecI420)), 0);
    }
    const uint8_t frame[100] = {};
    // Without a video header there is no stream index to choose a child by, so the frame is
    // refused.
    EXPECT_EQ(def.module.SendOutgoingData(kVideoFrameKey, 99, 9000, frame, sizeof(frame)), -1);
    RTPVideoHeader header{};
    header.simulcastIdx = 1;
    EXPECT_EQ(def.module.SendOutgoingData(kVideoFrameKey, 99, 9000, frame, sizeof(frame), nullptr, &header), 0);
    EXPECT_TRUE(t[0].packets.empty());
    EXPECT_EQ(t[1].packets.size(), 1u);
    EXPECT_TRUE(t[2].packets.empty());
}

TEST_F(Simulcast, DestroyingTheDefaultReleasesItsChildren)
{
    // A raw pointer, because DestroyRtpRtcp below deletes the module. It borrows the clock of
    // `def`, which outlives it.
    auto* lone = new ModuleRtpRtcpImpl(5, 0, false, &def.clock);
    children[0]->module.RegisterDefaultModule(lone);
    // Registering with another default moves the child: `def` drops from three children to two
    // without an explicit deregistration.
    EXPECT_EQ(def.module.NumberChildModules(), 2u);
    EXPECT_EQ(lone->NumberChildModules(), 1u);
    RtpRtcp::DestroyRtpRtcp(lone);
    EXPECT_FALSE(children[0]->module.DefaultModuleRegistered());
    EXPECT_TRUE(children[1]->module.DefaultModuleRegistered());
}

} // namespace

namespace {

TEST_F(Feedback, ReceiverReportsReachTheEncoder)
{
    m.module.SetSendBitrate(500000, 30, 2000);
    m.rec.take();
    // The first report only sets the bandwidth manager's reference time.
    ASSERT_EQ(m.in(receiverReport(m.module.SSRC(), 0, 10, 1000)), 0);
    EXPECT_TRUE(m.rec.only("network").empty());
    m.advance(1000);
    // The highest sequence number grows by 100 while the cumulative loss stays at 10, so this
    // interval is free of loss.
    ASSERT_EQ(m.in(receiverReport(m.module.SSRC(), 0, 10, 1100)), 0);
    const auto network = m.rec.only("network");
    ASSERT_EQ(network.size(), 1u);
    // Loss starts at 1 so that the 0 expected below must have been parsed from the event.
    unsigned bitrate = 0, loss = 1;
    ASSERT_EQ(sscanf(network[0].c_str(), "network %u %u", &bitrate, &loss), 2) << network[0];
    EXPECT_GE(bitrate, 500000u);
    EXPECT_EQ(loss, 0u);
    EXPECT_EQ(m.module.TargetSendBitrateKbit(), bitrate / 1000);
    // Reliable UDP: loss reports leave the rate alone.
    m.module.SetRUdpParm(true);
    m.rec.take();
    m.advance(1000);
    // 50 of the last 100 packets lost, which would otherwise be a strong reason to change the
    // rate.
    ASSERT_EQ(m.in(receiverReport(m.module.SSRC(), 128, 60, 1200)), 0);
    EXPECT_TRUE(m.rec.only("network").empty());
}

TEST(RtpRtcpModule, DefaultAggregatesItsChildren)
{
    ModuleOnClock def(false, 1);
    ModuleOnClock a(false, 2, 1), b(false, 3, 2);
    ASSERT_EQ(a.module.RegisterDefaultModule(&def.module), 0);
    ASSERT_EQ(b.module.RegisterDefaultModule(&def.module), 0);
    a.module.InitSender();
    a.module.SetRTCPStatus(kRtcpCompound);
    a.module.SetSendBitrate(300000, 30, 2000);
    b.module.SetSendBitrate(700000, 30, 2000);
    // Without any report block the encoder hears the placeholder.
    def.module.ProcessDefaultModuleBandwidth();
    EXPECT_EQ(def.rec.only("network"), (std::vector<std::string>{"network 10000 0 0"}));
    def.rec.take();
    // A report about child a (20 % lost), then a TMMBR result on child b: the
    // default takes the smallest child rate and the mean loss.
    ASSERT_EQ(a.in(receiverReport(a.module.SSRC(), 51)), 0);
    b.module.OnReceivedBandwidthEstimateUpdate(900);
    const auto network = def.rec.only("network");
    ASSERT_FALSE(network.empty());
    // 51 is a's loss undivided: b has had no report and does not pull the mean down to 25. The
    // comparison is by prefix, leaving the third number open, and the trailing space keeps a loss
    // such as 510 from matching.
    EXPECT_EQ(network.back().rfind("network 300000 51 ", 0), 0u) << network.back();
    a.module.DeRegisterDefaultModule();
    b.module.DeRegisterDefaultModule();
}

} // namespace

}  // namespace rtp_rtcp_module_test
