/*
 * Drives an RTPSender through a fake clock and a transport that captures packets, then checks
 * return codes, packet counts and parsed headers. The base fixture registers one audio payload
 * type; the derived one adds a 64-packet history and a start timestamp of 0 for the NACK, pacing
 * and RTX tests. Time moves only when a test advances the clock, so waits and rates can be checked
 * exactly. The transport's settable result stands for the outcome of a send: it makes sends fail,
 * or feeds byte counts to the resend rate. The last test instead runs four threads against one
 * sender.
 */
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "tests/modules/rtp_rtcp/rtp_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <set>
#include <thread>

namespace rtp_sender_test {

using namespace ruvedor;
using namespace rtptest;
using ModuleRTPUtility::RTPHeaderParser;

namespace {

// A parse failure is recorded but does not stop the test; the caller then gets whatever was filled
// in over a zeroed header. No extension map is given, so tests that read an extension parse with
// their own.
RuveDorRTPHeader parse(const Bytes& b)
{
    RuveDorRTPHeader h = {};
    EXPECT_TRUE(RTPHeaderParser(b.data(), static_cast<uint32_t>(b.size())).Parse(h, nullptr));
    return h;
}

struct AudioSender : ::testing::Test {
    // The sender is given this clock's address, so the clock must be declared first and outlive
    // it.
    FakeRtpClock clock{100000};
    CapturingTransport transport;
    RTPSender sender{7, true, &clock};
    void SetUp() override
    {
        sender.Init(0);
        sender.RegisterSendTransport(&transport);
        ASSERT_EQ(sender.RegisterPayload("PCMU", 0, 8000, 1, 64000), 0);
    }
    // The default of 160 bytes is 20 ms of PCMU at 8 kHz. The sender's return code is passed on,
    // so callers can test for refusal as well as success.
    int32_t sendFrame(uint32_t timestamp, size_t size = 160, int8_t pt = 0)
    {
        std::vector<uint8_t> payload(size, 0x55);
        return sender.SendOutgoingData(kAudioFrameSpeech, pt, timestamp, payload.data(),
                                       static_cast<uint32_t>(size), nullptr);
    }
    size_t sent()
    {
        std::lock_guard<std::mutex> lock(transport.m);
        return transport.packets.size();
    }
    // Needs at least one captured packet, since back() on an empty vector is undefined. Takes the
    // transport's mutex, so it must not be called while a test holds it.
    Bytes last()
    {
        std::lock_guard<std::mutex> lock(transport.m);
        return transport.packets.back();
    }
};

} // namespace

TEST_F(AudioSender, NumberingAndLimits)
{
    // Repeated so that a start value above 32767 has more than one chance to show. That bound is
    // the lower half of the 16-bit range, which leaves at least 32768 numbers before the wrap.
    for (int i = 0; i < 20; ++i) {
        sender.Init(0);
        EXPECT_LE(sender.SequenceNumber(), 32767);
        EXPECT_LE(sender.IncrementFecSequenceNumber(), 32767);
    }
    struct Case {
        uint16_t length;
        int32_t result;
    } cases[] = {{99, -1}, {100, 0}, {1500, 0}, {1501, -1}};
    // Both ends of 100 to 1500 are accepted. The refused 1501 comes last and must leave the
    // earlier 1500 in force, which the next check reads.
    for (const auto& c : cases)
        EXPECT_EQ(sender.SetMaxPayloadLength(c.length, 40), c.result) << c.length;
    EXPECT_EQ(sender.MaxPayloadLength(), 1500);
    EXPECT_EQ(sender.PacketOverHead(), 40);
    // Only the 12-byte RTP header is taken off, giving 1488; the 40 bytes of packet overhead are
    // not.
    EXPECT_EQ(sender.MaxDataPayloadLength(), 1500 - 12);
    // A remote SSRC equal to ours makes ours change.
    const uint32_t own = sender.SSRC();
    sender.Init(own);
    EXPECT_NE(sender.SSRC(), own);
}

TEST_F(AudioSender, PayloadRegistry)
{
    // The rows run in order on one sender where SetUp has already put PCMU on type 0, so the first
    // four are repeats or conflicts.
    struct Case {
        const char* name;
        int8_t pt;
        uint32_t freq, rate;
        int32_t result;
    } cases[] = {
        {"PCMU", 0, 8000, 64000, 0},   // same again
        {"PCMU", 0, 16000, 64000, -1},
        {"pcmu", 0, 8000, 0, 0},       // case and a rate of 0 accepted
        {"PCMA", 0, 8000, 64000, -1},  // another name on the type
        {"G722", 9, 16000, 64000, 0},
        {"CN", 13, 16000, 0, 0},
        {"CN", 14, 11025, 0, -1},      // unknown comfort-noise rate
        {"telephone-event", 101, 8000, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sender.RegisterPayload(c.name, c.pt, c.freq, 1, c.rate), c.result) << c.name;
    RtpVideoCodecTypes type;
    EXPECT_EQ(sender.CheckPayloadType(9, &type), 0);
    // CheckPayloadType selects the type whose clock is read here, so the order of these pairs
    // matters. G722 was registered with 16000 and CN with 16000 too, yet both reads give 8000.
    EXPECT_EQ(sender.SendPayloadFrequency(), 8000);   // G.722 runs an 8 kHz RTP clock
    EXPECT_EQ(sender.CheckPayloadType(13, &type), 0);
    EXPECT_EQ(sender.SendPayloadFrequency(), 8000);   // comfort noise leaves it
    EXPECT_EQ(sender.CheckPayloadType(101, &type), -1);   // telephone-event has no record
    EXPECT_EQ(sender.CheckPayloadType(-2, &type), -1);
    EXPECT_EQ(sender.DeRegisterSendPayload(9), 0);
    EXPECT_EQ(sender.DeRegisterSendPayload(9), -1);
    EXPECT_EQ(sendFrame(0, 160, 55), -1);   // unregistered type: nothing sent
    EXPECT_EQ(sent(), 0u);
    // Keep-alive type and a registered type exclude each other.
    EXPECT_EQ(sender.EnableRTPKeepalive(13, 1000), -1);
    EXPECT_EQ(sender.EnableRTPKeepalive(120, 1000), 0);
    EXPECT_EQ(sender.RegisterPayload("L16", 120, 8000, 1, 0), -1);
    // A video sender answers the audio calls with -1.
    RTPSender video(1, false, &clock);
    EXPECT_EQ(video.SetRED(96), -1);
    EXPECT_EQ(video.SetAudioLevel(3), -1);
    EXPECT_EQ(video.SendTelephoneEvent(1, 100, 10), -1);
}

TEST_F(AudioSender, SsrcChangesOnStopAndWrap)
{
    // A set drops duplicates, so a size of 3 proves that each stop picked an SSRC not seen before.
    std::set<uint32_t> ssrcs = {sender.SSRC()};
    sender.SetSendingStatus(false);
    ssrcs.insert(sender.SSRC());
    sender.SetSendingStatus(false);
    ssrcs.insert(sender.SSRC());
    EXPECT_EQ(ssrcs.size(), 3u);
    sender.SetSSRC(0xABCDEF01);
    sender.SetSendingStatus(false);
    EXPECT_EQ(sender.SSRC(), 0xABCDEF01u);
    EXPECT_EQ(sender.GenerateNewSSRC(), 0u);   // forced

    // The wrap check needs an SSRC that is free to change, so the sender is initialised again
    // after the forced one.
    sender.Init(0);
    sender.RegisterPayload("PCMU", 0, 8000, 1, 64000);
    sender.ResetSsrcOnSeqWrap(true);
    EXPECT_EQ(sender.SequenceNumber(), 0);
    // The reset comes well before 65535: with the counter at 65001 the next packet already goes
    // out as number 0 under a new SSRC.
    sender.SetSequenceNumber(65001);
    const uint32_t before = sender.SSRC();
    ASSERT_EQ(sendFrame(160), 0);
    const RuveDorRTPHeader h = parse(last());
    EXPECT_EQ(h.sequenceNumber, 0);
    EXPECT_NE(h.ssrc, before);
    // Start of sending: the timestamp is tied to the NTP clock.
    clock.ntpSecs = 10;
    // A quarter of 2^32, so 0.25 s, or 2000 ticks at 8 kHz. With 10 full seconds the start
    // timestamp is 82000.
    clock.ntpFrac = 0x40000000;
    sender.SetSendingStatus(true);
    EXPECT_EQ(sender.StartTimestamp(), 10u * 8000 + 2000);
}

TEST_F(AudioSender, KeepAliveBacksOff)
{
    ASSERT_EQ(sender.EnableRTPKeepalive(0, 5000), 0);
    // One media packet gives the first gap its starting point; media is then switched off so that
    // only keep-alives follow.
    sendFrame(160);
    sender.SetSendingMediaStatus(false);
    std::vector<uint32_t> gaps;
    uint32_t lastSent = clock.GetTimeInMS();
    // Steps of 1 ms let each gap be measured to the millisecond. The five expected gaps add up to
    // 17005 ms, so 20000 steps are enough and still end the loop if no keep-alive comes due.
    for (int step = 0; step < 20000 && gaps.size() < 5; ++step) {
        clock.advance(1);
        if (sender.TimeToSendRTPKeepalive()) {
            ASSERT_EQ(sender.SendRTPKeepalivePacket(), 0);
            gaps.push_back(clock.GetTimeInMS() - lastSent);
            lastSent = clock.GetTimeInMS();
        }
    }
    // The wait doubles from 1000 ms to 4000 and is then held at the configured 5000. Each gap is
    // one more because the wait must be exceeded, not just reached.
    EXPECT_EQ(gaps, (std::vector<uint32_t>{1001, 2001, 4001, 5001, 5001}));
    // Payload type 0: the fixed 12-byte packet.
    const Bytes k = last();
    ASSERT_EQ(k.size(), 12u);
    // Version 2 with no padding, extension or CSRC; the next byte is a clear marker and type 0.
    EXPECT_EQ(k[0], 0x80);
    EXPECT_EQ(k[1], 0x00);
    EXPECT_EQ(parse(k).ssrc, sender.SSRC());
    // A keep-alive type: a header-only packet with that type.
    sender.SetSendingMediaStatus(true);
    sender.EnableRTPKeepalive(120, 1000);
    clock.advance(1001);
    ASSERT_TRUE(sender.TimeToSendRTPKeepalive());
    ASSERT_EQ(sender.SendRTPKeepalivePacket(), 0);
    EXPECT_EQ(last().size(), 12u);
    EXPECT_EQ(parse(last()).payloadType, 120);
}

TEST_F(AudioSender, CountersAndMediaGate)
{
    sender.SetStartTimestamp(0, true);
    sender.ProcessBitrate();
    for (uint32_t t = 0; t < 5; ++t)
        ASSERT_EQ(sendFrame(160 * t), 0);
    EXPECT_EQ(sender.Packets(), 5u);
    // Counts payload only: 800 bytes, without the five 12-byte headers.
    EXPECT_EQ(sender.Bytes(), 5u * 160);
    EXPECT_EQ(sender.TotalPackets(), 5);
    // Clears the per-period packet count but leaves the running totals, as the next two checks
    // show.
    sender.ResetDataCounters();
    EXPECT_EQ(sender.Packets(), 0u);
    EXPECT_EQ(sender.TotalBytes(), 5 * 160);
    EXPECT_GT(sender.ActualSendBitrateKbit(), 0);
    sender.SetSendingMediaStatus(false);
    // Closed media is not an error: the call returns 0 and the capture count stays at 5.
    EXPECT_EQ(sendFrame(800), 0);
    EXPECT_EQ(sent(), 5u);
    // A transport that fails makes the send fail.
    sender.SetSendingMediaStatus(true);
    transport.result = -1;
    EXPECT_EQ(sendFrame(960), -1);
    sender.RegisterSendTransport(nullptr);
    EXPECT_EQ(sendFrame(1120), -1);
}

// ---- send path: NACK answers, pacing and RTX ----

namespace {

struct SendPath : AudioSender {
    void SetUp() override
    {
        // The base set-up must run too, since it attaches the transport and registers type 0,
        // which store() sends with.
        AudioSender::SetUp();
        sender.SetStorePacketsStatus(true, 64);
        sender.SetStartTimestamp(0, true);
    }
    // Stores n packets of `size` payload bytes; their sequence numbers.
    std::vector<uint16_t> store(int n, size_t size = 160)
    {
        std::vector<uint16_t> seqs;
        for (int i = 0; i < n; ++i) {
            // Read before the send, because SequenceNumber() gives the number the next packet will
            // take. This also works while smoothing holds packets back.
            seqs.push_back(sender.SequenceNumber());
            EXPECT_EQ(sendFrame(160 * i, size), 0);
        }
        return seqs;
    }
};

} // namespace

TEST_F(SendPath, NackCopiesByRttAndLoss)
{
    struct Case {
        uint16_t rtt, loss;
        size_t copies;
    } cases[] = {{160, 85, 6}, {100, 80, 4}, {50, 72, 3}, {250, 35, 2}, {50, 45, 1}, {200, 66, 3}};
    // A new packet per row keeps the minimum resend interval out of the result. Loss alone does
    // not decide the count: 45 % at 50 ms gives one copy, 35 % at 250 ms gives two.
    for (const auto& c : cases) {
        const auto seqs = store(1);
        const size_t before = sent();
        sender.OnReceivedNACK(1, &seqs[0], c.rtt, c.loss);
        EXPECT_EQ(sent() - before, c.copies) << c.rtt << " ms, " << c.loss << " %";
        const Bytes resent = last();
        EXPECT_EQ(parse(resent).sequenceNumber, seqs[0]);
    }
}

TEST_F(SendPath, ResendIntervals)
{
    struct Case {
        uint16_t rtt;
        uint32_t interval;
    } cases[] = {{300, 200}, {200, 205}, {10, 15}};
    for (const auto& c : cases) {
        const auto seqs = store(1);
        size_t before = sent();
        sender.OnReceivedNACK(1, &seqs[0], c.rtt, 0);
        ASSERT_EQ(sent() - before, 1u);
        // One millisecond short must be refused and the exact interval served. A loss of 0 keeps
        // each answer to one copy, and the refused NACK must not restart the wait.
        clock.advance(c.interval - 1);
        before = sent();
        sender.OnReceivedNACK(1, &seqs[0], c.rtt, 0);
        EXPECT_EQ(sent() - before, 0u) << c.rtt;   // resent too recently
        clock.advance(1);
        sender.OnReceivedNACK(1, &seqs[0], c.rtt, 0);
        EXPECT_EQ(sent() - before, 1u) << c.rtt;
    }
    // A sequence number the history no longer holds is passed over silently.
    TraceCollector traces(kTraceWarning);
    const uint16_t gone = static_cast<uint16_t>(sender.SequenceNumber() + 100);
    const size_t before = sent();
    sender.OnReceivedNACK(1, &gone, 50, 0);
    EXPECT_EQ(sent(), before);
    // Stored while the transport still works; with the failing result already set, the send inside
    // store() would fail.
    const uint16_t seq = store(1)[0];
    transport.result = -1;
    sender.OnReceivedNACK(1, &seq, 50, 0);
    EXPECT_TRUE(traces.waitFor("Transport failed to resend packet_id"));
    EXPECT_TRUE(traces.waitFor("Failed resending RTP packet"));
}

TEST_F(SendPath, NackByteBudget)
{
    TraceCollector traces(kTraceWarning);
    sender.SetTargetSendBitrate(500000);
    sender.SetMaxPayloadLength(1500, 28);
    const auto seqs = store(10, 1188);   // 1200-byte packets
    const size_t before = sent();
    // Budget (500 x 100) >> 3 = 6250 bytes: six resends pass it.
    sender.OnReceivedNACK(10, seqs.data(), 100, 10);
    // Five resends make 6000 bytes, still within 6250; the sixth reaches 7200 and ends the run,
    // leaving 4 of the 10 for the trace.
    EXPECT_EQ(sent() - before, 6u);
    EXPECT_TRUE(traces.waitFor("Failed to resend 4 NACK packet due to bandwidth limit"));
}

TEST_F(SendPath, NackRateGate)
{
    sender.SetTargetSendBitrate(800000);
    sender.SetMinMaxSendBitrate(300, 1500);
    const auto seqs = store(2);
    // The resend counter is fed through the transport's answer (bytes accepted).
    struct Case {
        uint32_t bytes1, ms1, bytes2, ms2;
        uint32_t rate;
        bool served;
    } cases[] = {
        {199996, 4000, 300006, 6000, 400001, false},  // (399992 x 4 + 400008 x 6) / 10
        {49999, 1000, 400000, 8000, 399999, true},    // (399992 + 400000 x 8) / 9
    };
    for (const auto& c : cases) {
        sender.ProcessBitrate();
        clock.advance(20000);
        sender.ProcessBitrate();   // a gap clears the window's start
        // Each row starts from a new Init, so the payload type, rates and history are set up again
        // before anything is stored.
        sender.Init(0);
        sender.RegisterPayload("PCMU", 0, 8000, 1, 64000);
        sender.SetTargetSendBitrate(800000);
        sender.SetMinMaxSendBitrate(300, 1500);
        sender.SetStorePacketsStatus(true, 64);
        const auto stored = store(1);
        clock.advance(20000);
        sender.ProcessBitrate();
        // The capturing transport's result is what the resend counts as bytes, so one small packet
        // can stand for any load.
        transport.result = static_cast<int>(c.bytes1);
        sender.OnReceivedNACK(1, &stored[0], 10, 0);
        clock.advance(c.ms1);
        sender.ProcessBitrate();
        transport.result = static_cast<int>(c.bytes2);
        sender.OnReceivedNACK(1, &stored[0], 10, 0);
        clock.advance(c.ms2);
        sender.ProcessBitrate();
        // Keeps the probe below from adding bytes to the rate under test.
        transport.result = 0;
        ASSERT_EQ(sender.NackOverheadRate(), c.rate);
        const size_t before = sent();
        // Far beyond the 15 ms resend interval for an RTT of 10, so a refusal can only come from
        // the rate.
        clock.advance(100);
        sender.OnReceivedNACK(1, &stored[0], 10, 0);
        EXPECT_EQ(sent() - before, c.served ? 1u : 0u) << c.rate;
    }
}

TEST_F(SendPath, SmoothingQueuesUntilTheProcessTick)
{
    sender.SetTargetSendBitrate(64000);
    sender.SetTransmissionSmoothingStatus(true);
    sender.ProcessSendToNetwork();   // starts the pacing clock
    store(3);
    EXPECT_EQ(sent(), 0u);
    clock.advance(20);
    // 20 ms at 64 kbit/s: 160 x 5 bytes: the first packet and the next two fit.
    sender.ProcessSendToNetwork();
    // Each packet is 172 bytes with its header, so all three need 516 of the 800 allowed.
    EXPECT_EQ(sent(), 3u);
    // Switching smoothing off sends what waits at once.
    store(2);
    EXPECT_EQ(sent(), 3u);
    sender.SetTransmissionSmoothingStatus(false);
    EXPECT_EQ(sent(), 5u);
    // Retransmissions queue too and leave first.
    sender.SetTransmissionSmoothingStatus(true);
    sender.ProcessSendToNetwork();
    const auto seqs = store(1);
    const uint16_t older = static_cast<uint16_t>(seqs[0] - 1);
    // A positive result here means accepted: the packet is only queued, and reaches the transport
    // at the next tick.
    EXPECT_GT(sender.ReSendPacket(older, 0, true), 0);
    clock.advance(100);
    sender.ProcessSendToNetwork();
    ASSERT_EQ(sent(), 7u);
    // Held to the end of the test, so the packets are read directly; calling sent() or last() now
    // would lock the same mutex twice.
    std::lock_guard<std::mutex> lock(transport.m);
    EXPECT_EQ(parse(transport.packets[5]).sequenceNumber, older);
    EXPECT_EQ(parse(transport.packets[6]).sequenceNumber, seqs[0]);
}

TEST_F(SendPath, TransmissionTimeOffsetRewrittenWhenPaced)
{
    // Must come before store(), so that the stored packet already has the element that is
    // rewritten when it leaves.
    sender.RegisterRtpHeaderExtension(kRtpExtensionTransmissionTimeOffset, 1);
    sender.SetTargetSendBitrate(64000);
    sender.SetTransmissionSmoothingStatus(true);
    sender.ProcessSendToNetwork();
    store(1);
    clock.advance(40);
    sender.ProcessSendToNetwork();
    ASSERT_EQ(sent(), 1u);
    RtpHeaderExtensionMap map;
    map.Register(kRtpExtensionTransmissionTimeOffset, 1);
    RuveDorRTPHeader h = {};
    const Bytes p = last();
    ASSERT_TRUE(RTPHeaderParser(p.data(), static_cast<uint32_t>(p.size())).Parse(h, &map));
    // The offset counts 90 kHz ticks even for 8 kHz audio: 40 ms in the queue gives 3600.
    EXPECT_EQ(h.transmissionTimeOffset, 40u * 90);
}

// RTX resends read back by scapy's RTP layer.
TEST_F(SendPath, RtxResendsReadByScapy)
{
    sender.SetSSRC(0x11112222, kRtpRtxStream);
    sender.SetRTXStatus(true);
    const auto seqs = store(2, 988);   // 1000-byte packets
    const size_t before = sent();
    EXPECT_EQ(sender.ReSendPacket(seqs[0], 0, true), 0);   // no RTX type mapped yet
    EXPECT_EQ(sent(), before);
    sender.SetRTXPayloadType(0, 97);
    // The 1000-byte packet plus the 2-byte original sequence number placed ahead of its payload.
    EXPECT_EQ(sender.ReSendPacket(seqs[0], 0, true), 1002);
    EXPECT_EQ(sender.ReSendPacket(seqs[1], 0, true), 1002);
    Bytes original, rtx1, rtx2;
    {
        std::lock_guard<std::mutex> lock(transport.m);
        // Indexes 0 and 1 are the first sends, 2 and 3 the RTX resends.
        original = transport.packets[0];
        rtx1 = transport.packets[2];
        rtx2 = transport.packets[3];
    }
    ASSERT_EQ(rtx1.size(), 1002u);
    // Reads one packet per line as hex and prints type, sequence number, SSRC, the first two
    // payload bytes as a number, and the remaining payload as hex.
    const char* program =
        "import sys\n"
        "from scapy.layers.rtp import RTP\n"
        "for line in sys.stdin:\n"
        "    p = RTP(bytes.fromhex(line.strip()))\n"
        "    body = bytes(p.payload)\n"
        "    print(p.payload_type, p.sequence, hex(p.sourcesync), int.from_bytes(body[:2], 'big'), body[2:].hex())\n";
    // The original goes through the same program as a control. It has no RTX prefix, so its fourth
    // field is plain payload, and only its type is checked.
    auto r = debianPython(program, {}, hex(rtx1) + "\n" + hex(rtx2) + "\n" + hex(original) + "\n");
    ASSERT_EQ(r.exitCode, 0);
    std::istringstream out(r.out);
    int pt[3];
    unsigned seq[3], orig[3];
    std::string ssrc[3], body[3];
    for (int i = 0; i < 3; ++i)
        out >> pt[i] >> seq[i] >> ssrc[i] >> orig[i] >> body[i];
    EXPECT_EQ(pt[0], 97);
    EXPECT_EQ(ssrc[0], "0x11112222");
    EXPECT_EQ(orig[0], seqs[0]);
    EXPECT_EQ(orig[1], seqs[1]);
    // The cast keeps the comparison right when the RTX counter wraps from 65535 to 0.
    EXPECT_EQ(seq[1], static_cast<uint16_t>(seq[0] + 1));   // own RTX numbering
    // The payload after the original sequence number is the stored payload.
    EXPECT_EQ(body[0], hex(Bytes(original.begin() + 12, original.end())));
    EXPECT_EQ(pt[2], 0);
}

// Encoder, NACK, pacing and API threads at once: the lock order (audio lock,
// then send lock; transport lock alone) must never deadlock.
TEST_F(SendPath, ThreadsSharingOneSenderFinish)
{
    sender.RegisterPayload("telephone-event", 101, 8000, 1, 0);
    sender.SetTargetSendBitrate(2000000);
    // Atomic because every thread adds to it; the main thread waits for it to reach 4.
    std::atomic<int> done{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (uint32_t i = 0; i < 3000; ++i)
            failures += sendFrame(160 * i) != 0;
        ++done;
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 3000; ++i) {
            // Aims at a packet sent moments ago. The encoder keeps moving the counter, so the
            // number may miss the history, which OnReceivedNACK passes over.
            const uint16_t seq = static_cast<uint16_t>(sender.SequenceNumber() - 3);
            sender.OnReceivedNACK(1, &seq, 20, 0);
        }
        ++done;
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 3000; ++i) {
            // Off on every third pass, which flushes the queue while the encoder is still adding
            // to it.
            sender.SetTransmissionSmoothingStatus(i % 3 != 0);
            sender.ProcessSendToNetwork();
            sender.ProcessBitrate();
        }
        ++done;
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 300; ++i) {
            RtpVideoCodecTypes t;
            // Alternates between the audio type and the event type, while RED is switched on and
            // off under the running encoder.
            sender.CheckPayloadType(static_cast<int8_t>(i % 2 ? 0 : 101), &t);
            sender.SendTelephoneEvent(1, 40, 10);
            sender.SetRED(i % 2 ? 127 : -1);
            sender.SetAudioLevel(static_cast<uint8_t>(i % 128));
            sender.RegisterPayload("CN", 13, 8000, 1, 0);
        }
        ++done;
    });
    EXPECT_TRUE(wexo::test::waitFor([&] { return done.load() == 4; }, 30000));
    for (auto& t : threads)
        t.join();
    // Every frame must be accepted, whatever mix of events, RED and pacing was active when it was
    // sent.
    EXPECT_EQ(failures.load(), 0);
    // Sends what still waits (packets already gone from the 64-slot history are passed over).
    sender.SetTransmissionSmoothingStatus(false);
    EXPECT_GE(sent(), 64u);
}

}  // namespace rtp_sender_test
