// Report composition and timing of RTCPSender, with a recording module.
#include "modules/rtp_rtcp/source/rtcp_sender.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "tests/modules/rtp_rtcp/rtcp_fake_module.h"
#include "tests/modules/rtp_rtcp/rtp_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

namespace rtcp_sender_report_test {

using namespace ruvedor;
using namespace rtptest;

namespace {

// The fixture gives this value to both the sender and the fake module, so an announced TMMBR entry
// with this SSRC counts as the sender's own.
constexpr uint32_t kOwnSsrc = 0x11223344;
constexpr uint32_t kRemoteSsrc = 0x55667788;

// Top-level packets of a compound: (packet type, count/format) pairs.
std::vector<std::pair<int, int>> packets(const Bytes& d)
{
    // Walks by the RTCP length field, which counts 32-bit words less one: a length of 6 moves on
    // 28 bytes. Even a length of 0 moves on 4, so the loop ends on any input. A last packet cut
    // short after its header is still listed.
    std::vector<std::pair<int, int>> out;
    for (size_t p = 0; p + 4 <= d.size();) {
        out.emplace_back(d[p + 1], d[p] & 0x1F);
        p += 4 * (1 + (d[p + 2] << 8 | d[p + 3]));
    }
    return out;
}

// A negative `fmt` matches any count or format, so the default asks for the packet type alone.
bool has(const Bytes& d, int pt, int fmt = -1)
{
    for (auto [t, f] : packets(d))
        if (t == pt && (fmt < 0 || f == fmt))
            return true;
    return false;
}

// Bitrate of the first TMMBR (fmt 3) or TMMBN (fmt 4) item.
uint32_t tmmbBitrate(const Bytes& d, int fmt)
{
    // Returns 0 when no matching item is found, which the tests below read as "no TMMBR sent". An
    // item with a zero mantissa would look the same.
    for (size_t p = 0; p + 4 <= d.size();) {
        // An item starts 12 bytes in, after the header and two SSRCs, and is 8 bytes long, hence
        // the 20. A TMMBN without items at the end of the compound fails this test instead of
        // being read past its end.
        if (d[p + 1] == 205 && (d[p] & 0x1F) == fmt && p + 20 <= d.size()) {
            const uint8_t* i = &d[p + 12];
            const uint32_t exp = i[4] >> 2;
            // The item's last four bytes hold 6 bits of exponent, 17 of mantissa and 9 of
            // overhead, so the lowest bit of `i[6]` belongs to the overhead. Bytes 26 FA F0 give
            // exponent 9 and mantissa 65536 + 32000 + 120 = 97656.
            const uint32_t mantissa = (i[4] & 3u) << 15 | i[5] << 7 | i[6] >> 1;
            return mantissa << exp;
        }
        p += 4 * (1 + (d[p + 2] << 8 | d[p + 3]));
    }
    return 0;
}

// A bitrate as an exponent and mantissa of that many bits carry it.
uint32_t quantised(uint32_t bitrate, uint32_t maxMantissa)
{
    // Takes the smallest exponent that makes the mantissa fit and drops the bits shifted out, so
    // the result is never above the input. 50000000 with 17 bits needs exponent 9: 97656 << 9 =
    // 49999872.
    uint32_t e = 0;
    while ((bitrate >> e) > maxMantissa)
        ++e;
    return (bitrate >> e) << e;
}

// Drives a whole RTCPSender through SendRTCP and reads what reaches the capturing transport. The
// sender holds pointers to the clock, the RTP sender, the module and the transport, so it is
// declared last and destroyed first.
struct Sender : ::testing::Test {
    FakeRtpClock clock{100000};
    RTPSender rtp{1, false, &clock};
    FakeRtcpModule module;
    CapturingTransport transport;
    std::unique_ptr<RTCPSender> rtcp;
    void SetUp() override { make(false); }
    // Replaces the sender, so status, report time and seed start afresh. The module, the clock and
    // the transport are kept: values set in the fake module and packets already captured carry
    // over to the next sender.
    void make(bool audio)
    {
        rtcp = std::make_unique<RTCPSender>(1, audio, &clock, &rtp, &module);
        rtp.Init(0);
        module.ownSsrc = kOwnSsrc;
        rtcp->SetSSRC(kOwnSsrc);
        rtcp->SetRemoteSSRC(kRemoteSsrc);
        rtcp->SetCNAME("wexo@127.0.0.1");
        rtcp->RegisterSendTransport(&transport);
    }
    // Copies the packet under the transport's lock, so a test can keep it while later sends add to
    // the list. Empty if nothing was sent.
    Bytes last()
    {
        std::lock_guard<std::mutex> lock(transport.m);
        return transport.rtcp.empty() ? Bytes{} : transport.rtcp.back();
    }
    size_t sent()
    {
        std::lock_guard<std::mutex> lock(transport.m);
        return transport.rtcp.size();
    }
};

TEST_F(Sender, OffRefusesToSend)
{
    // The collector is set up before the refused call, since it is that call's warning it waits
    // for.
    TraceCollector traces(kTraceWarning);
    EXPECT_FALSE(rtcp->TimeToSendRTCPReport());
    EXPECT_EQ(rtcp->SendRTCP(kRtcpReport), -1);
    EXPECT_TRUE(traces.waitFor("SendRTCP invalid state"));
    EXPECT_EQ(sent(), 0u);
}

TEST_F(Sender, ReportIntervalsOverAThousandDraws)
{
    // `lo` and `hi` bound the time from a report to the next one, in milliseconds.
    struct Case {
        const char* name;
        bool audio, sending;
        uint32_t bitrate;
        uint32_t lo, hi;
    };
    // The bounds run from half to just under one and a half times a nominal interval: 5000 ms for
    // audio, 500 ms at 720 kbit/s and 100 ms at 3.6 Mbit/s. Five times the bitrate gives a fifth
    // of the interval. Slow video and video that is not sending share 1000 ms.
    const Case cases[] = {
        {"audio", true, true, 64000, 2500, 7495},
        {"video 720 kbit/s", false, true, 720000, 250, 749},
        {"video 3.6 Mbit/s", false, true, 3600000, 50, 149},
        {"video 200 kbit/s", false, true, 200000, 500, 1499},
        {"video not sending", false, false, 720000, 500, 1499},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make(c.audio);
        // A fixed seed makes the thousand draws the same on each run, so the checks on their
        // spread below cannot fail by chance.
        rtcp->SetReportIntervalSeed(7);
        module.bitrateSent = c.bitrate;
        rtcp->SetRTCPStatus(kRtcpCompound);
        // The first report time does not depend on the bitrate: all four video cases expect 500
        // ms, even the one at 3.6 Mbit/s whose later intervals stay below 150 ms.
        EXPECT_EQ(rtcp->NextTimeToSendRTCP(), clock.GetTimeInMS() + (c.audio ? 2500u : 500u));
        rtcp->SetSendingStatus(c.sending);
        // Start values at the opposite ends let the first draw replace both.
        uint32_t lo = ~0u, hi = 0;
        for (int i = 0; i < 1000; ++i) {
            // Each report sent draws a new time for the next one, so a thousand sends give a
            // thousand samples, whether or not a report was due.
            ASSERT_EQ(rtcp->SendRTCP(kRtcpReport), 0);
            const uint32_t d = rtcp->NextTimeToSendRTCP() - clock.GetTimeInMS();
            lo = std::min(lo, d);
            hi = std::max(hi, d);
            clock.advance(1);
        }
        EXPECT_GE(lo, c.lo);
        EXPECT_LE(hi, c.hi);
        // The draws span the interval.
        EXPECT_LT(lo, c.lo + (c.hi - c.lo) / 20 + 1);
        // Both ends must come within a twentieth of the range. For audio the range is 4995 and a
        // twentieth is 249, so the smallest draw must be below 2750 and the largest above 7245.
        EXPECT_GT(hi, c.hi - (c.hi - c.lo) / 20 - 1);
    }
}

// Unseeded, two senders (two processes alike) report apart, not in step;
// a seed makes a sender's intervals repeatable.
TEST_F(Sender, EachSenderDrawsItsOwnJitterUnlessSeeded)
{
    // Builds a new sender for each run while the clock stands still. The absolute report times of
    // two runs can therefore be compared directly, and differ just by the jitter drawn.
    auto draws = [&](std::optional<uint32_t> seed) {
        make(false);
        if (seed)
            rtcp->SetReportIntervalSeed(*seed);
        rtcp->SetRTCPStatus(kRtcpCompound);
        std::vector<uint32_t> v;
        for (int i = 0; i < 20; ++i) {
            rtcp->SendRTCP(kRtcpReport);
            v.push_back(rtcp->NextTimeToSendRTCP());
        }
        return v;
    };
    EXPECT_EQ(draws(1), draws(1));
    EXPECT_NE(draws(1), draws(2));
    // With twenty draws per run, two independent senders agreeing on the whole list by chance is
    // negligible.
    EXPECT_NE(draws(std::nullopt), draws(std::nullopt));
}

TEST_F(Sender, ClockWrapAndKeyFrameLead)
{
    rtcp->SetRTCPStatus(kRtcpCompound); // next at now + 500
    clock.advance(450);
    // At 450 of 500 ms the report is still 50 ms away. With the 100 ms lead the sender looks at
    // 550 and finds it due.
    EXPECT_FALSE(rtcp->TimeToSendRTCPReport());
    EXPECT_TRUE(rtcp->TimeToSendRTCPReport(true)) << "video looks 100 ms ahead before a key frame";
    // Setting the status again takes a report time from the new clock, 500 ms on at 0xFFFF11F4.
    // The clock then wraps to 20, which is 61460 ms later but a smaller number, so a plain
    // comparison would not find the report due.
    clock.set(0xFFFF1000u);
    rtcp->SetRTCPStatus(kRtcpCompound);
    clock.set(20);
    EXPECT_TRUE(rtcp->TimeToSendRTCPReport()) << "wrap of the millisecond clock";
}

TEST_F(Sender, ReportThatCouldNotLeaveIsRetriedSoon)
{
    // Audio has intervals of at least 2500 ms, which sets a full interval clearly apart from the
    // short retry checked below.
    make(true);
    rtcp->SetSendingStatus(true);
    rtcp->SetRTCPStatus(kRtcpNonCompound);
    transport.rtcpResult = -1;  // no destination yet
    const uint32_t next = rtcp->NextTimeToSendRTCP();
    const uint16_t nack[] = {10};
    // In reduced-size mode a NACK goes out without a report, so its failure must not move the
    // report time.
    EXPECT_EQ(rtcp->SendRTCP(kRtcpNack, 1, nack), -1);
    EXPECT_EQ(rtcp->NextTimeToSendRTCP(), next) << "a lost NACK alone leaves the report time";
    rtcp->SetRTCPStatus(kRtcpCompound);
    // The switch to compound mode may set another report time, so it is read again here instead of
    // using `next`.
    clock.set(rtcp->NextTimeToSendRTCP() + 1);
    ASSERT_TRUE(rtcp->TimeToSendRTCPReport());
    EXPECT_EQ(rtcp->SendRTCP(kRtcpReport), -1);
    // The failed report moves the time by the retry delay and not by a whole interval. If it
    // stayed in the past, the sender would find a report due on each check.
    EXPECT_EQ(rtcp->NextTimeToSendRTCP(), clock.GetTimeInMS() + kRtcpRetryMs);
    clock.advance(kRtcpRetryMs / 2);
    EXPECT_FALSE(rtcp->TimeToSendRTCPReport());
    transport.rtcpResult = 0;
    // Together with the half delay above, one and a half retry delays have now passed since the
    // failure.
    clock.advance(kRtcpRetryMs);
    ASSERT_TRUE(rtcp->TimeToSendRTCPReport());
    EXPECT_EQ(rtcp->SendRTCP(kRtcpReport), 0);
    EXPECT_TRUE(has(last(), 200));
    EXPECT_GE(rtcp->NextTimeToSendRTCP(), clock.GetTimeInMS() + 2500) << "sent: a whole interval again";
}

TEST_F(Sender, ReducedSizeAndCompoundContents)
{
    const uint16_t nack[] = {10, 12};
    rtcp->SetRTCPStatus(kRtcpNonCompound);
    const uint32_t next = rtcp->NextTimeToSendRTCP();
    // Reduced size allows the NACK to travel alone, without the report and SDES that lead a
    // compound.
    ASSERT_EQ(rtcp->SendRTCP(kRtcpNack, 2, nack), 0);
    EXPECT_EQ(packets(last()), (std::vector<std::pair<int, int>>{{205, 1}}));
    EXPECT_EQ(rtcp->NextTimeToSendRTCP(), next) << "no report, no new report time";

    rtcp->SetRTCPStatus(kRtcpCompound);
    // The same NACK in compound mode is led by a receiver report without blocks and an SDES with
    // one chunk. The PLI comes before the NACK.
    ASSERT_EQ(rtcp->SendRTCP(kRtcpNack | kRtcpPli, 2, nack), 0);
    EXPECT_EQ(packets(last()),
              (std::vector<std::pair<int, int>>{{201, 0}, {202, 1}, {206, 1}, {205, 1}}));

    rtcp->SetSendingStatus(true);
    // An RPSI carries a payload type, so without one the whole send fails.
    module.payloadType = -1;
    EXPECT_EQ(rtcp->SendRTCP(kRtcpRpsi, 0, nullptr, false, 300), -1) << "no payload type";
    module.payloadType = 96;
    // Now that the sender is sending, a sender report (200) takes the place of the receiver report
    // (201).
    ASSERT_EQ(rtcp->SendRTCP(kRtcpFir), 0);
    EXPECT_EQ(packets(last()), (std::vector<std::pair<int, int>>{{200, 0}, {202, 1}, {206, 4}}));
    // Kept as a copy because `last()` changes with each send. The FIR closes the compound, and its
    // last four bytes are the sequence number and three reserved bytes, so `size() - 4` finds the
    // number.
    const Bytes first = last();
    ASSERT_EQ(rtcp->SendRTCP(kRtcpFir, 0, nullptr, true), 0);
    EXPECT_EQ(last()[last().size() - 4], first[first.size() - 4]) << "a repeat keeps the number";
    ASSERT_EQ(rtcp->SendRTCP(kRtcpFir), 0);
    EXPECT_EQ(last()[last().size() - 4], first[first.size() - 4] + 1);
}

TEST_F(Sender, ByeOnStopAndAppAtOnce)
{
    rtcp->SetRTCPStatus(kRtcpCompound);
    rtcp->SetSendingStatus(true);
    const uint32_t csrcs[] = {0xC1, 0xC2};
    // Set before the stop, since the BYE lists these sources next to the own SSRC, which makes its
    // count 3.
    rtcp->SetCSRCs(csrcs, 2);
    const size_t before = sent();
    // Turning sending off sends the BYE from within the call, without a SendRTCP by the test.
    ASSERT_EQ(rtcp->SetSendingStatus(false), 0);
    ASSERT_EQ(sent(), before + 1);
    EXPECT_TRUE(has(last(), 203, 3)) << "BYE with the own SSRC and two CSRCs";

    TraceCollector traces(kTraceError);
    const uint8_t data[4] = {0x00, 0x07, 0xA1, 0x20};
    // APP data has to fill whole 32-bit words, so 3 bytes are refused and 4 accepted.
    EXPECT_EQ(rtcp->SetApplicationSpecificData(3, 0x454E4252, data, 3), -1);
    EXPECT_TRUE(traces.waitFor("SetApplicationSpecificData invalid argument"));
    ASSERT_EQ(rtcp->SetApplicationSpecificData(3, 0x454E4252, data, 4), 0);
    // One more packet than after the BYE: the refused call sent nothing and the accepted one went
    // out at once.
    ASSERT_EQ(sent(), before + 2);
    EXPECT_TRUE(has(last(), 204, 3));
    ASSERT_EQ(rtcp->SendRTCP(kRtcpReport), 0);
    EXPECT_FALSE(has(last(), 204)) << "sent once";
}

TEST_F(Sender, TmmbrFollowsTheEstimateAndTheAnnouncedSet)
{
    rtcp->SetRTCPStatus(kRtcpCompound);
    rtcp->SetTMMBRStatus(true);
    // Two rounds show that the request is repeated with the next report while nothing has been
    // announced.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(rtcp->SendRTCP(kRtcpReport), 0);
        EXPECT_EQ(tmmbBitrate(last(), 3), quantised(50000u * 1000, 0x1FFFF)) << "no estimate yet";
    }

    // What the remote side announced with us as owner waits one second.
    module.announced = {{50000, 0, kOwnSsrc}};
    // This report starts the wait: the announced set already holds our own request, so it is left
    // out. At 999 ms it is still left out, and at 1001 ms it is sent again.
    ASSERT_EQ(rtcp->SendRTCP(kRtcpReport), 0);
    EXPECT_EQ(tmmbBitrate(last(), 3), 0u);
    clock.advance(999);
    ASSERT_EQ(rtcp->SendRTCP(kRtcpReport), 0);
    EXPECT_EQ(tmmbBitrate(last(), 3), 0u);
    clock.advance(2);
    ASSERT_EQ(rtcp->SendRTCP(kRtcpReport), 0);
    EXPECT_EQ(tmmbBitrate(last(), 3), quantised(50000u * 1000, 0x1FFFF));

    // Another SSRC's lower request bounds the set: ours is not sent.
    module.announced = {{300, 40, 0xABC}};
    // The other request of 300 kbit/s is far below our 50000, so ours would not limit the remote
    // side any further.
    ASSERT_EQ(rtcp->SendRTCP(kRtcpReport), 0);
    EXPECT_EQ(tmmbBitrate(last(), 3), 0u);

    // An over-use makes the estimate valid; the report asks for its decrease
    // to 0.85 of the incoming rate.
    module.announced.clear();
    bool first = false;
    rtcp->UpdateOverUseState(RateControlInput{1, 400000, 0}, first);
    EXPECT_TRUE(first);
    EXPECT_TRUE(rtcp->ValidBitrateEstimate());
    ASSERT_EQ(rtcp->SendRTCP(kRtcpReport), 0);
    // 340000 is 85000 << 2 and fits the mantissa exactly, so no rounding is needed in the
    // comparison.
    EXPECT_EQ(tmmbBitrate(last(), 3), 340000u);
    EXPECT_EQ(rtcp->LatestBandwidthEstimate(), 340000u);
    ASSERT_FALSE(module.bwStatus.empty());
    EXPECT_EQ(module.bwStatus.back().first, kNetworkDirection2);
}

TEST_F(Sender, TmmbnHintAndEnoughBitrate)
{
    rtcp->SetRTCPStatus(kRtcpCompound);
    // A received TMMBN of 300 kbit/s is the hint once: valid at 150 kbit/s seen.
    bool first = false;
    // The first input gives the estimator a rate before the hint arrives. The 150000 seen
    // afterwards is half of the hinted 300 kbit/s.
    rtcp->UpdateOverUseState(RateControlInput{0, 100000, 0}, first);
    rtcp->OnReceiveTMMBN(300);
    rtcp->UpdateOverUseState(RateControlInput{0, 150000, 0}, first);
    EXPECT_TRUE(rtcp->ValidBitrateEstimate());
    EXPECT_EQ(rtcp->LatestBandwidthEstimate(), 150000u);

    TMMBRSet set;
    // The arrays must be allocated before they are written. As they are filled directly,
    // `lengthOfSet` has to be set by hand.
    set.VerifyAndAllocateSet(1);
    set.ptrTmmbrSet[0] = 800;
    set.ptrPacketOHSet[0] = 40;
    set.ptrSsrcSet[0] = kRemoteSsrc;
    set.lengthOfSet = 1;
    ASSERT_EQ(rtcp->SetTMMBN(&set, 500), 0);
    // A target above both the entry and the limit keeps the RTP sender from lowering the value, so
    // the drop from 800 to 500 kbit/s comes from SetTMMBN's second argument.
    rtp.SetTargetSendBitrate(2000000);
    ASSERT_EQ(rtcp->SendRTCP(kRtcpReport), 0);
    EXPECT_EQ(tmmbBitrate(last(), 4), 500000u) << "capped";
    ASSERT_EQ(rtcp->SendRTCP(kRtcpReport), 0);
    EXPECT_FALSE(has(last(), 205, 4)) << "announced once";
}

TEST_F(Sender, SendTimesOfTheLastSixtySenderReports)
{
    rtcp->SetRTCPStatus(kRtcpCompound);
    rtcp->SetSendingStatus(true);
    std::vector<std::pair<uint32_t, uint32_t>> history; // compact NTP, send time
    // One report more than the 60 that are remembered, so the first one must have been pushed out.
    for (int i = 0; i < 61; ++i) {
        clock.ntpSecs += 1;
        clock.ntpFrac += 0x01000000;
        ASSERT_EQ(rtcp->SendRTCP(kRtcpReport), 0);
        const Bytes d = last();
        // The NTP time is read from the packet itself, behind the header and SSRC, because that is
        // what a receiver echoes in its report blocks.
        const uint32_t sec = ModuleRTPUtility::BufferToUWord32(&d[8]);
        const uint32_t frac = ModuleRTPUtility::BufferToUWord32(&d[12]);
        // The key is the middle 32 bits of the NTP time: the low half of the seconds and the high
        // half of the fraction.
        history.emplace_back(sec << 16 | frac >> 16,
                             ModuleRTPUtility::ConvertNTPTimeToMS(clock.ntpSecs, clock.ntpFrac));
    }
    EXPECT_EQ(rtcp->SendTimeOfSendReport(history[0].first), 0u) << "older than 60";
    for (int i = 1; i < 61; ++i)
        EXPECT_EQ(rtcp->SendTimeOfSendReport(history[i].first), history[i].second) << i;
    // A key that was not sent gives 0, the same answer as one that is too old.
    EXPECT_EQ(rtcp->SendTimeOfSendReport(0), 0u);
}

// The composed report as tshark reads it: SR, block, SDES, REMB, TMMBR and
// TMMBN equal what went in.
TEST_F(Sender, TsharkReadsTheComposedReport)
{
    rtcp->SetRTCPStatus(kRtcpCompound);
    rtcp->SetSendingStatus(true);
    rtcp->SetTMMBRStatus(true);
    rtcp->SetREMBStatus(true);
    const uint32_t rembSsrc[] = {kRemoteSsrc};
    // 1234567 does not fit an 18-bit mantissa exactly. With exponent 3 it becomes 154320 << 3 =
    // 1234560, so the check below compares with the rounded value.
    rtcp->SetREMBData(1234567, 1, rembSsrc);
    module.haveStatistics = true;
    module.fractionLost = 25;
    module.cumulativeLost = 70000;
    module.extendedHighSeqNum = 0x00012345;
    module.jitter = 321;
    module.haveSR = true;
    module.remoteSR = 0xABCD1234;
    clock.ntpSecs = 3900000100u;
    clock.ntpFrac = 0x80000000u;
    module.srArrivalSecs = clock.ntpSecs - 1; // one second ago: DLSR 65536
    module.srArrivalFrac = clock.ntpFrac;
    bool first = false;
    rtcp->UpdateOverUseState(RateControlInput{1, 1000000, 0}, first);
    TMMBRSet set;
    set.VerifyAndAllocateSet(1);
    set.ptrTmmbrSet[0] = 640;
    set.ptrPacketOHSet[0] = 28;
    set.ptrSsrcSet[0] = kRemoteSsrc;
    set.lengthOfSet = 1;
    // A limit of 0 does not cap the set: 640 kbit/s comes out unchanged below.
    rtcp->SetTMMBN(&set, 0);
    rtp.SetTargetSendBitrate(2000000);
    ASSERT_EQ(rtcp->SendRTCP(kRtcpReport), 0);
    // The decrease goes to 0.85 of what arrived: the loss beyond the
    // bottleneck took none of its capacity.
    const uint32_t estimate = rtcp->LatestBandwidthEstimate();
    EXPECT_EQ(estimate, 850000u);

    wexo::test::TempDir dir;
    // The port must match the decode rule given to tshark below, which is what makes it read the
    // payload as RTCP.
    writePcap(dir.file("report.pcap"), {last()}, 5005);
    const std::vector<std::string> fields = {
        "rtcp.pt", "rtcp.senderssrc", "rtcp.timestamp.ntp.msw", "rtcp.timestamp.ntp.lsw",
        "rtcp.timestamp.rtp", "rtcp.sender.packetcount", "rtcp.sender.octetcount",
        "rtcp.ssrc.identifier", "rtcp.ssrc.fraction", "rtcp.ssrc.cum_nr", "rtcp.ssrc.ext_high",
        "rtcp.ssrc.jitter", "rtcp.ssrc.lsr", "rtcp.ssrc.dlsr", "rtcp.sdes.text",
        "rtcp.psfb.remb.fci.br_exp", "rtcp.psfb.remb.fci.br_mantissa",
        "rtcp.rtpfb.tmmbr.fci.exp", "rtcp.rtpfb.tmmbr.fci.mantissa",
        "rtcp.rtpfb.tmmbr.fci.measuredoverhead"};
    auto rows = tsharkFields(dir.file("report.pcap"), "-d udp.port==5005,rtcp", fields);
    ASSERT_EQ(rows.size(), 1u);
    std::map<std::string, std::string> got;
    for (size_t i = 0; i < fields.size(); ++i)
        got[fields[i]] = rows[0][i];
    const Bytes d = last();
    // Sender report, SDES, REMB, TMMBR and TMMBN, in the order they were written.
    EXPECT_EQ(got["rtcp.pt"], "200,202,206,205,205");
    EXPECT_EQ(got["rtcp.timestamp.ntp.msw"], "3900000100");
    EXPECT_EQ(got["rtcp.timestamp.ntp.lsw"], "2147483648");
    EXPECT_EQ(got["rtcp.timestamp.rtp"], std::to_string(ModuleRTPUtility::BufferToUWord32(&d[16])));
    EXPECT_EQ(got["rtcp.sender.packetcount"], std::to_string(rtp.Packets()));
    EXPECT_EQ(got["rtcp.sender.octetcount"], std::to_string(rtp.Bytes()));
    EXPECT_EQ(got["rtcp.ssrc.fraction"], "25");
    EXPECT_EQ(got["rtcp.ssrc.cum_nr"], "70000");
    // 0x00012345 in decimal: one wrap of the sequence number and 0x2345 within it.
    EXPECT_EQ(got["rtcp.ssrc.ext_high"], "74565");
    EXPECT_EQ(got["rtcp.ssrc.jitter"], "321");
    EXPECT_EQ(got["rtcp.ssrc.lsr"], std::to_string(0xABCD1234u));
    EXPECT_EQ(got["rtcp.ssrc.dlsr"], "65536");
    EXPECT_EQ(got["rtcp.sdes.text"], "wexo@127.0.0.1");
    // tshark joins repeated fields with commas. Base 0 lets `stoul` take both decimal and 0x
    // values, and an empty field gives an empty list, which the size checks below catch before
    // indexing.
    auto split = [](const std::string& s) {
        std::vector<uint32_t> v;
        std::stringstream in(s);
        std::string x;
        while (std::getline(in, x, ','))
            v.push_back(static_cast<uint32_t>(std::stoul(x, nullptr, 0)));
        return v;
    };
    const auto rembExp = split(got["rtcp.psfb.remb.fci.br_exp"]);
    const auto rembMan = split(got["rtcp.psfb.remb.fci.br_mantissa"]);
    ASSERT_EQ(rembExp.size(), 1u);
    EXPECT_EQ(rembMan[0] << rembExp[0], quantised(1234567, 0x3FFFF));
    // TMMBR then TMMBN items, as tshark reads their exponent and mantissa.
    const auto exp = split(got["rtcp.rtpfb.tmmbr.fci.exp"]);
    const auto man = split(got["rtcp.rtpfb.tmmbr.fci.mantissa"]);
    ASSERT_EQ(exp.size(), 2u);
    // The estimate is cut to whole kbit/s first, as the request is made in that unit, and then to
    // the mantissa. 850000 passes both steps unchanged as 106250 << 3.
    EXPECT_EQ(man[0] << exp[0], quantised(estimate / 1000 * 1000, 0x1FFFF)) << "the estimate";
    EXPECT_EQ(man[1] << exp[1], 640000u) << "the announced bounding set";
    // Our own request carries no overhead, the announced entry the 28 set above.
    EXPECT_EQ(got["rtcp.rtpfb.tmmbr.fci.measuredoverhead"], "0,28");
}

} // namespace

}  // namespace rtcp_sender_report_test
