// wexo:sanitize  (RTCP receiver over parsed datagrams)
#include "modules/rtp_rtcp/source/rtcp_receiver.h"
#include "modules/rtp_rtcp/source/rtcp_sender.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "system_wrappers/interface/datagram_receive_time.h"
#include "tests/modules/rtp_rtcp/rtcp_fake_module.h"
#include "tests/modules/rtp_rtcp/rtp_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

using namespace ruvedor;
using namespace rtptest;

namespace {

// The receiver under test owns the first SSRC and expects its reports from the second; the
// fixture's remote sender has the two swapped.
constexpr uint32_t kOwnSsrc = 0x11223344;
constexpr uint32_t kRemoteSsrc = 0x55667788;

// Counts the callbacks, so that a test can tell what reached the registered feedback from what
// reached the module.
struct Feedback : RtcpFeedback {
    int senderReports = 0, receiverReports = 0, timeouts = 0;
    std::vector<uint8_t> sdesName;
    void OnSendReportReceived(int, uint32_t) override { ++senderReports; }
    void OnReceiveReportReceived(int, uint32_t) override { ++receiverReports; }
    void OnRTCPPacketTimeout(int) override { ++timeouts; }
    // The name comes as pointer and length, and is copied while the callback runs.
    void OnSDESNameReceived(int, const uint8_t* n, uint8_t l) override { sdesName.assign(n, n + l); }
};

// Appends in network byte order: 0x11223344 becomes 11 22 33 44.
void put32(Bytes& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<uint8_t>(v >> s));
}

// A full intra request by hand: 0x84 is version 2 with format 4, and length 4 means (4 + 1) * 4 =
// 20 bytes. The stream asked about stands in the request entry; the header's own media field stays
// 0. The caller picks seq, which FirGate varies.
Bytes fir(uint32_t sender, uint32_t media, uint8_t seq)
{
    Bytes b = {0x84, 206, 0, 4};
    put32(b, sender);
    put32(b, 0);
    put32(b, media);
    b.insert(b.end(), {seq, 0, 0, 0});
    return b;
}

// Joins a receiver to a sender that plays the peer. A test builds packets into buf, collects them
// with take() and hands them to feed(). clock and module are declared ahead of rx and remote
// because those are constructed with their addresses, and members are built in declaration order.
struct Receiver : ::testing::Test {
    FakeRtpClock clock{100000};
    FakeRtcpModule module;
    RTCPReceiver rx{1, false, &clock, &module};
    // The remote side's builders write what we receive.
    RTCPSender remote{2, false, &clock, nullptr};
    Feedback feedback;
    // The builders append at pos and move it on, so several Build calls in a row make one compound
    // datagram.
    uint8_t buf[kRtcpMaxPacketLength] = {};
    uint32_t pos = 0;

    void SetUp() override
    {
        rx.SetSSRC(kOwnSsrc);
        rx.SetRemoteSSRC(kRemoteSsrc);
        rx.SetRTCPStatus(kRtcpCompound);
        remote.SetSSRC(kRemoteSsrc);
        remote.SetRemoteSSRC(kOwnSsrc);
        clock.ntpSecs = 3900000000u;
    }
    // Rewinds pos as it hands out the bytes; otherwise the next packet would be appended to the
    // ones already taken.
    Bytes take()
    {
        Bytes b(buf, buf + pos);
        pos = 0;
        return b;
    }
    // Runs both stages of the receiver: parsing collects into info, then the callbacks act on
    // info, so module and feedback counts are up to date on return. Reduced size is allowed, which
    // lets a test feed a lone BYE.
    RTCPHelp::RTCPPacketInformation feed(const Bytes& d)
    {
        RTCPUtility::RTCPParserV2 parser(d.data(), static_cast<uint32_t>(d.size()), true);
        RTCPHelp::RTCPPacketInformation info;
        EXPECT_EQ(rx.IncomingRTCPPacket(info, &parser), 0);
        rx.TriggerCallbacksFromRTCPPacket(info);
        return info;
    }
    // Drains the buffer through take(), so call it before building other packets, not between
    // them. The block's source is the sender's remote SSRC, our own unless a test changes it.
    Bytes rr(const RTCPReportBlock* block = nullptr)
    {
        EXPECT_EQ(remote.BuildRR(buf, pos, clock.ntpSecs, clock.ntpFrac, block), 0);
        return take();
    }
    // The fake clock's NTP time in milliseconds, the scale in which module.sendTimeOfSR is set.
    uint32_t nowNtpMs() { return ModuleRTPUtility::ConvertNTPTimeToMS(clock.ntpSecs, clock.ntpFrac); }
};

TEST_F(Receiver, SenderReportsOfTheRemoteAndOthers)
{
    RTCPSenderInfo info{};
    // Nothing has been heard from the remote yet, so there is no sender info to give.
    EXPECT_EQ(rx.SenderInfoReceived(&info), -1);
    ASSERT_EQ(remote.BuildSR(buf, pos, 3900000500u, 0x1000, nullptr), 0);
    EXPECT_EQ(feed(take()).rtcpPacketTypeFlags, uint32_t(kRtcpSr));
    ASSERT_EQ(rx.SenderInfoReceived(&info), 0);
    EXPECT_EQ(info.NTPseconds, 3900000500u);

    // Shares buf and clock with the remote but reports under an SSRC the receiver was not told to
    // follow.
    RTCPSender other{3, false, &clock, nullptr};
    other.SetSSRC(0xABCDEF);
    ASSERT_EQ(other.BuildSR(buf, pos, 3900000900u, 0, nullptr), 0);
    EXPECT_EQ(feed(take()).rtcpPacketTypeFlags, uint32_t(kRtcpRr)) << "treated as an RR";
    ASSERT_EQ(rx.SenderInfoReceived(&info), 0);
    EXPECT_EQ(info.NTPseconds, 3900000500u) << "sender info unchanged";
    EXPECT_EQ(module.calls.size(), 1u); // OnReceivedNTP once
}

// A report that waited 40 ms for the socket's thread arrived 40 ms before
// it is handled: the round trip and a sender report's arrival (from which
// our delay since it is told) are the socket's, not the thread's.
TEST_F(Receiver, ArrivalsAreTheSocketsReceiveTime)
{
    const auto realNowNs = [] {
        timespec t{};
        clock_gettime(CLOCK_REALTIME, &t);
        return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
    RTCPReportBlock block{};
    // RFC 3550 uses zero for "no sender report received", so a round trip needs a nonzero value
    // here.
    block.lastSR = 0x12345678;
    block.delaySinceLastSR = 65536;  // one second
    // Round trip = now - send time - the peer's delay: 1500 - 1000 = 500 ms when handled at once,
    // 460 when the report arrived 40 ms earlier.
    module.sendTimeOfSR = nowNtpMs() - 1500;
    const Bytes report = rr(&block);
    ASSERT_EQ(remote.BuildSR(buf, pos, 3900000500u, 0x1000, nullptr), 0);
    const Bytes sr = take();
    // The real clock moves on while we feed: the age is 40 ms and that much more.
    const int64_t since = realNowNs();
    uint16_t rtt = 0;
    {
        // In nanoseconds, 40 ms back. It holds until the end of this block, so both feeds must
        // stay inside it.
        const ScopedDatagramReceiveTime came(since - 40000000);
        rtt = feed(report).roundTripTime;
        feed(sr);
    }
    // Real time spent since the reading, in whole milliseconds and one more for the rounding. It
    // widens the bounds on one side only, as a slow machine can make the datagram older but not
    // younger.
    const int64_t more = (realNowNs() - since) / 1000000 + 1;
    EXPECT_LE(rtt, 460);
    EXPECT_GE(rtt, 460 - more);
    uint32_t arrivalSecs = 0, arrivalFrac = 0;
    ASSERT_EQ(rx.NTP(nullptr, nullptr, &arrivalSecs, &arrivalFrac), 0);
    // The arrival is kept on the fake clock's scale, so it is compared with that clock and not
    // with the real one.
    const int64_t early = static_cast<int64_t>(nowNtpMs()) - ModuleRTPUtility::ConvertNTPTimeToMS(arrivalSecs, arrivalFrac);
    EXPECT_GE(early, 40);
    EXPECT_LE(early, 40 + more);
    // Fed in any other way: handled now.
    feed(sr);
    ASSERT_EQ(rx.NTP(nullptr, nullptr, &arrivalSecs, &arrivalFrac), 0);
    EXPECT_EQ(ModuleRTPUtility::ConvertNTPTimeToMS(arrivalSecs, arrivalFrac), nowNtpMs());
    // With the block above left, no age is taken off and the full 1500 - 1000 remains.
    EXPECT_EQ(feed(report).roundTripTime, 500);
}

TEST_F(Receiver, RoundTripTimeFromReportBlocks)
{
    RTCPReportBlock block{};
    block.lastSR = 0x12345678;
    block.delaySinceLastSR = 65536; // one second
    // The report says one second passed at the peer, so 1500 - 1000 leaves a round trip of 500 ms.
    module.sendTimeOfSR = nowNtpMs() - 1500;
    const auto info = feed(rr(&block));
    EXPECT_TRUE(info.reportInfoPresent);
    EXPECT_EQ(info.roundTripTime, 500);
    EXPECT_EQ(module.lossUpdates, 1);
    uint16_t rtt = 0, avg = 0, mn = 0, mx = 0;
    ASSERT_EQ(rx.RTT(kRemoteSsrc, &rtt, &avg, &mn, &mx), 0);
    EXPECT_EQ(rtt, 500);

    // Another reporter: samples 100 and 200 average to 150.
    RTCPSender second{3, false, &clock, nullptr};
    second.SetSSRC(0xBEEF);
    second.SetRemoteSSRC(kOwnSsrc);
    for (uint16_t sample : {100, 200}) {
        // Taking off the block's one second leaves exactly the sample: 1000 + 100 - 1000 = 100.
        module.sendTimeOfSR = nowNtpMs() - 1000 - sample;
        ASSERT_EQ(second.BuildRR(buf, pos, 0, 0, &block), 0);
        feed(take());
    }
    // Records are kept by reporter: the 500 ms from the first one does not enter these figures.
    ASSERT_EQ(rx.RTT(0xBEEF, &rtt, &avg, &mn, &mx), 0);
    EXPECT_EQ(rtt, 200);
    EXPECT_EQ(avg, 150);
    EXPECT_EQ(mn, 100);
    EXPECT_EQ(mx, 200);

    // A video module that heard RTCP: an RTT older than 5 s is stale.
    clock.advance(5001);
    // Figures the caller does not want may be passed as null.
    EXPECT_EQ(rx.RTT(0xBEEF, &rtt, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(rx.RTT(0x999, &rtt, nullptr, nullptr, nullptr), -1) << "unknown reporter";
}

// The average is the mean of every sample since the start or the last reset:
// an early high sample fades out instead of holding the average above later
// ones, and a reset starts it afresh.
TEST_F(Receiver, AverageRoundTripTimeIsTheMeanOfItsSamples)
{
    const std::vector<uint16_t> ones(20, 1);
    // Takes head by value, so the caller's vector is left as it was.
    auto with = [](std::vector<uint16_t> head, const std::vector<uint16_t>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // Each average is the rounded mean: {2, 1, 1, 1} is 5 / 4 = 1.25, so 1; a 40 and twenty ones
    // are 60 / 21 = 2.86, so 3. In the last case the mean without the reset would be 90 / 23 =
    // 3.9, so 15 shows that the old samples are gone.
    struct Case {
        const char* name;
        std::vector<uint16_t> beforeReset;   // none: no reset
        std::vector<uint16_t> samples;
        uint16_t average;
    } cases[] = {
        {"two samples", {}, {100, 200}, 150},
        {"half rounds up", {}, {1, 2}, 2},
        {"early 2 ms, then 1 ms", {}, with({2}, {1, 1, 1}), 1},
        {"early 5 ms, then 1 ms", {}, with({5}, ones), 1},
        {"early 40 ms, then 1 ms", {}, with({40}, ones), 3},
        {"after a reset", with({40}, ones), {10, 20}, 15},
    };
    // The peer's delay stays 0 here, so a sample is simply now minus the send time.
    RTCPReportBlock block{};
    block.lastSR = 0x12345678;
    uint32_t ssrc = 0x1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RTCPSender reporter{3, false, &clock, nullptr};
        // A new SSRC for each case gives it a fresh record, and no samples leak in from the case
        // before.
        reporter.SetSSRC(++ssrc);
        reporter.SetRemoteSSRC(kOwnSsrc);
        auto report = [&](const std::vector<uint16_t>& samples) {
            for (uint16_t sample : samples) {
                module.sendTimeOfSR = nowNtpMs() - sample;
                ASSERT_EQ(reporter.BuildRR(buf, pos, 0, 0, &block), 0);
                feed(take());
            }
        };
        report(c.beforeReset);
        // Without earlier samples this SSRC has no record yet that could be reset.
        if (!c.beforeReset.empty()) {
            ASSERT_EQ(rx.ResetRTT(ssrc), 0);
        }
        report(c.samples);
        uint16_t rtt = 0, avg = 0;
        ASSERT_EQ(rx.RTT(ssrc, &rtt, &avg, nullptr, nullptr), 0);
        // The plain figure is the latest sample, not the mean.
        EXPECT_EQ(rtt, c.samples.back());
        EXPECT_EQ(avg, c.average);
    }
}

TEST_F(Receiver, BlocksAboutOtherStreamsGoToTheModule)
{
    remote.SetRemoteSSRC(0x777); // a simulcast child's SSRC
    RTCPReportBlock block{};
    block.fractionLost = 9;
    feed(rr(&block));
    // A block whose source is not our SSRC is passed on whole, with its source, and leaves no
    // round trip record behind.
    ASSERT_EQ(module.defaultBlocks.size(), 1u);
    EXPECT_EQ(module.defaultBlocks[0].sourceSSRC, 0x777u);
    EXPECT_EQ(module.defaultBlocks[0].fractionLost, 9);
    EXPECT_EQ(rx.RTT(kRemoteSsrc, nullptr, nullptr, nullptr, nullptr), -1) << "no record here";
}

TEST_F(Receiver, NackDeduplicationAndMediaSsrc)
{
    const uint16_t list[] = {100, 101, 105};
    // An RR and the NACK in one datagram; the same list each time, so only timing decides whether
    // it counts as a copy.
    auto nack = [&](RTCPSender& s) {
        EXPECT_EQ(s.BuildRR(buf, pos, 0, 0), 0);
        EXPECT_EQ(s.BuildNACK(buf, pos, 3, list), 0);
        return take();
    };
    // The same list again after ms: answered (the count grows) or a copy.
    auto after = [&](int ms, size_t answered, const char *why) {
        // Advances add up from call to call: the list is answered at 0, a copy at 4, answered
        // again at 94 and a copy at that same instant.
        clock.advance(ms);
        feed(nack(remote));
        EXPECT_EQ(module.nacks.size(), answered) << why;
    };
    feed(nack(remote));
    ASSERT_EQ(module.nacks.size(), 1u);
    EXPECT_EQ(module.nacks[0], (std::vector<uint16_t>{100, 101, 105}));
    after(4, 1, "same length and last id within 5 ms, a copy");
    // Asked again after its resend was lost (no sooner than 100 ms on, but the
    // first request may have come late): answered, or the packet never comes.
    after(90, 2, "the same list asked for again");
    ASSERT_EQ(module.nacks.size(), 2u);
    EXPECT_EQ(module.nacks[1], module.nacks[0]);
    after(0, 2, "its copy");

    // With a round trip of 1 ms known a copy comes within 6 ms: the
    // requester's own repeat, no sooner than 1.2 round trips and 10 ms, is
    // answered (100 ms took a low-delay link's second chance away).
    RTCPReportBlock block{};
    block.lastSR = 0x12345678;
    // The block's delay is 0, so this makes a round trip of exactly 1 ms.
    module.sendTimeOfSR = nowNtpMs() - 1;
    ASSERT_EQ(remote.BuildRR(buf, pos, 0, 0, &block), 0);
    feed(take());
    uint16_t avg = 0;
    ASSERT_EQ(rx.RTT(kRemoteSsrc, nullptr, &avg, nullptr, nullptr), 0);
    ASSERT_EQ(avg, 1);
    after(5, 2, "a copy 5 ms on");
    // 5 + 6 = 11 ms after the request that was answered last.
    after(6, 3, "asked again 11 ms on");

    RTCPSender toOther{3, false, &clock, nullptr};
    // The peer's usual SSRC as sender, so the media SSRC is what sets this request apart. The list
    // differs from the earlier ones too, so it cannot have been dropped as a copy.
    toOther.SetSSRC(kRemoteSsrc);
    toOther.SetRemoteSSRC(0x999);
    const uint16_t other[] = {7};
    ASSERT_EQ(toOther.BuildRR(buf, pos, 0, 0), 0);
    ASSERT_EQ(toOther.BuildNACK(buf, pos, 1, other), 0);
    feed(take());
    EXPECT_EQ(module.nacks.size(), 3u) << "not about our stream";
}

TEST_F(Receiver, FirGate)
{
    // advanceMs counts from the previous step, not from the last accepted request. The first three
    // steps fall at 0, 5 and 15 ms and the fourth at 18, which is accepted and starts the count
    // anew; then 17 is still refused and 18 accepted.
    struct Step {
        uint32_t advanceMs;
        uint8_t seq;
        bool request;
    };
    // Times count from the last accepted request; more than 17 ms must pass.
    const Step steps[] = {{0, 1, true},  {5, 1, false}, {10, 2, false},
                          {3, 3, true},  {17, 4, false}, {1, 5, true}};
    feed(rr());
    int expected = 0;
    for (const auto& s : steps) {
        clock.advance(s.advanceMs);
        Bytes d = rr();
        const Bytes f = fir(kRemoteSsrc, kOwnSsrc, s.seq);
        d.insert(d.end(), f.begin(), f.end());
        feed(d);
        // A running total, as the module's counter is not reset between steps.
        expected += s.request ? 1 : 0;
        // Converted to int because a uint8_t would be printed as a character.
        EXPECT_EQ(module.intraRequests, expected) << int(s.seq);
    }
}

TEST_F(Receiver, TmmbrCandidatesExpire)
{
    Bytes d = rr();
    ASSERT_EQ(remote.BuildTMMBR(buf, pos, 300, 40), 0);
    const Bytes t = take();
    d.insert(d.end(), t.begin(), t.end());
    EXPECT_TRUE(feed(d).rtcpPacketTypeFlags & kRtcpTmmbr);
    // Accepting the request makes the receiver announce its set at once, with the one candidate in
    // it.
    ASSERT_EQ(module.tmmbnSet.size(), 1u);
    ASSERT_EQ(module.tmmbnSet[0].size(), 1u);
    EXPECT_EQ(module.tmmbnSet[0][0].bitrateKbit, 300u);
    EXPECT_EQ(module.tmmbnSet[0][0].ssrc, kRemoteSsrc);
    EXPECT_EQ(module.bwUpdates, (std::vector<uint32_t>{300}));

    // Reports keep the record alive but the request is not refreshed.
    clock.advance(20000);
    feed(rr());
    // Now the request is 25001 ms old but the last report only 5001, so the source still counts as
    // alive.
    clock.advance(5001);
    EXPECT_FALSE(rx.UpdateRTCPReceiveInformationTimers());
    // This call drops the stale candidate by the request's own age.
    EXPECT_EQ(rx.UpdateTMMBR(), 0);
    ASSERT_EQ(module.tmmbnSet.size(), 2u);
    EXPECT_TRUE(module.tmmbnSet[1].empty()) << "an empty TMMBN is announced";

    // A silent source: the timer check drops its requests.
    feed(d);
    // This time no report came in between, so the source itself has timed out and the check
    // returns true.
    clock.advance(25001);
    EXPECT_TRUE(rx.UpdateRTCPReceiveInformationTimers());
    EXPECT_EQ(rx.UpdateTMMBR(), 0);
    EXPECT_TRUE(module.tmmbnSet.back().empty());
}

TEST_F(Receiver, TmmbnRembEnbrAndSdes)
{
    Bytes d = rr();
    // The entry names our own SSRC, which is what makes us the owner in the bounding set below.
    std::vector<RTCPTmmbnEntry> set = {{kOwnSsrc, 640, 28}};
    ASSERT_EQ(remote.BuildTMMBN(buf, pos, &set), 0);
    const uint32_t rembSsrc[] = {kOwnSsrc};
    remote.SetREMBData(1000000, 1, rembSsrc);
    ASSERT_EQ(remote.BuildREMB(buf, pos), 0);
    // Big-endian 0x0007A120 = 500000, the value the module is told further down.
    const uint8_t enbr[4] = {0x00, 0x07, 0xA1, 0x20};
    ASSERT_EQ(remote.BuildAPP(buf, pos, 3, 0x454E4252, enbr, 4), 0);
    remote.SetCNAME("peer@127.0.0.1");
    const uint8_t name[] = {'P', 'e', 'e', 'r'};
    // Four bytes with no terminator, so the length has to be passed along.
    remote.SetNAME(name, 4);
    ASSERT_EQ(remote.BuildSDEC(buf, pos), 0);
    // One take() for the TMMBN, REMB, APP and SDES packets, which were built one behind the other.
    const Bytes rest = take();
    d.insert(d.end(), rest.begin(), rest.end());
    // Registered before the feed, or the name and the report would have no feedback to reach.
    rx.RegisterIncomingRTCPCallback(&feedback);
    const auto info = feed(d);
    EXPECT_EQ(module.tmmbnReceived, (std::vector<uint32_t>{0})) << "first item capped by the target";
    EXPECT_EQ(module.enoughBr, (std::vector<uint32_t>{500000}));
    ASSERT_EQ(module.remb.size(), 1u);
    // REMB sends an 18-bit mantissa and an exponent: 1000000 needs a shift of 2, so the value
    // moves in steps of 4 and may come back slightly rounded.
    EXPECT_NEAR(module.remb[0], 1000000u, 8);
    EXPECT_EQ(feedback.sdesName, (std::vector<uint8_t>{'P', 'e', 'e', 'r'}));
    EXPECT_TRUE(info.rtcpPacketTypeFlags & kRtcpSdesName);
    // An SDES text has at most 255 bytes; one more holds the terminator.
    char cname[256];
    ASSERT_EQ(rx.CNAME(kRemoteSsrc, cname), 0);
    EXPECT_STREQ(cname, "peer@127.0.0.1");
    bool owner = false;
    TMMBRSet bounding;
    EXPECT_EQ(rx.BoundingSet(owner, &bounding), 1);
    EXPECT_TRUE(owner);
    EXPECT_EQ(feedback.receiverReports, 1);
}

TEST_F(Receiver, ByeAloneAsksForAKeyFrame)
{
    feed(rr());
    EXPECT_EQ(module.intraRequests, 0);
    ASSERT_EQ(remote.BuildBYE(buf, pos), 0);
    const Bytes bye = take();
    // The BYE goes in with no report ahead of it, and the same bytes are fed again once the
    // feedback is registered.
    feed(bye);
    EXPECT_EQ(module.intraRequests, 0) << "only with an RTCP feedback registered";
    rx.RegisterIncomingRTCPCallback(&feedback);
    feed(bye);
    EXPECT_EQ(module.intraRequests, 1);
}

TEST_F(Receiver, PacketTimeout)
{
    rx.RegisterIncomingRTCPCallback(&feedback);
    rx.SetPacketTimeout(1000);
    // Nothing is reported by this first call; without it the next one would only start the timer.
    rx.PacketTimeout(); // starts the no-RTCP timer
    clock.advance(1001);
    rx.PacketTimeout();
    EXPECT_EQ(module.timeouts, 1) << "video: never heard RTCP";
    EXPECT_EQ(feedback.timeouts, 0);
    feed(rr());
    clock.advance(1001);
    // RTCP has been heard by now, so the silence is reported to the feedback as well as to the
    // module.
    rx.PacketTimeout();
    EXPECT_EQ(module.timeouts, 2);
    EXPECT_EQ(feedback.timeouts, 1);
}

} // namespace
