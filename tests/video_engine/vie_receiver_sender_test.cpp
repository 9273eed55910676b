// wexo:sanitize
// A video channel's receive and send paths against a scripted external
// encryption, recording RTP modules and a recording coding module.
#include <gtest/gtest.h>

#include <list>

#include "modules/video_coding/main/interface/video_coding.h"

#include "modules/utility/interface/rtp_dump.h"
#include "tests/modules/audio_processing/trace_lines.h"
#include "tests/modules/rtp_rtcp/rtp_module_test_util.h"
#include "tests/video_engine/vie_module_doubles.h"
#include "video_engine/vie_receiver.h"
#include "video_engine/vie_sender.h"

namespace {

using namespace ruvedor;
using namespace wexo::test::vie;
using wexo::test::apm::TraceLines;

// The sender tests pass 99 as the channel argument, so a 7 seen by the encryption or the transport
// can only be the id given at construction.
constexpr int kEngine = 3, kChannel = 7;

// The payload repeats the low byte of the sequence number, so packets with different low bytes
// differ in content: seq 5 gives timestamp 45000 and bytes of 0x05. The timestamp product stays
// within 32 bits, as 65535 gives 589815000.
Bytes rtpPacket(uint16_t seq, size_t payload = 20)
{
    rtptest::RtpPacket p;
    p.pt = 96;
    p.seq = seq;
    p.ts = 9000u * seq;
    p.payload.assign(payload, static_cast<uint8_t>(seq));
    return p.bytes();
}

// A receiver report of SSRC 0x1234 with no blocks.
Bytes rtcpPacket()
{
    // The length field counts 32-bit words minus one, so 1 stands for these 8 bytes. The second
    // byte, 201, is the packet type that tells RTCP from RTP when both arrive on one port.
    return {0x80, 201, 0x00, 0x01, 0x00, 0x00, 0x12, 0x34};
}

// Members are built top to bottom and destroyed in reverse. The receiver is handed the channel and
// coding modules, so it must stay last: they exist before it and outlive it.
struct ReceiverFixture {
    rtptest::FakeRtpClock clock;
    // All three modules write to this one log, which is what lets a test check the order of calls
    // across modules.
    CallLog log;
    RecordingRtpRtcp channel{"channel", log, &clock};
    RecordingRtpRtcp sim1{"sim1", log, &clock};
    RecordingRtpRtcp sim2{"sim2", log, &clock};
    VcmRecord vcm;
    std::unique_ptr<VideoCodingModule> vcmModule = NewRecordingVcm(vcm);
    ScriptedEncryption crypt;
    ViEReceiver receiver{kEngine, kChannel, channel, *vcmModule};
};

// The UDP transport's entry.
void insert(ViEReceiver& r, bool rtcp, const Bytes& p)
{
    // The results of both entries are not looked at, so callers judge the outcome by the call log
    // or the encryption's counters.
    if (rtcp)
        r.IncomingRTCPPacket(reinterpret_cast<const int8_t*>(p.data()), static_cast<int32_t>(p.size()), "127.0.0.1",
                             5004);
    else
        r.IncomingRTPPacket(reinterpret_cast<const int8_t*>(p.data()), static_cast<int32_t>(p.size()), "127.0.0.1",
                            5004);
}

// Each row scripts one decryption length and feeds packets through the external entries. It then
// checks the return value, the number of decryptions, what the channel's module received and how
// often the trace text appeared.
TEST(ViEReceiver, DecryptionResultsDecideWhatTheModuleSees)
{
    struct Case {
        const char* name;
        bool rtcp;
        int out;            // scripted decryption output length
        int packets;
        int result;         // of every insertion
        size_t delivered;   // packets the channel's module got
        const char* line;   // trace text expected `lines` times
        size_t lines;
    } cases[] = {
        {"empty output is dropped quietly", false, 0, 3, 0, 0, "decryption failed", 0},
        {"failures traced at 1, 101, 201", false, -1, 201, -1, 0, "RTP packets decryption failed", 3},
        {"1500 bytes accepted", false, 1500, 1, 0, 1, "memory is", 0},
        {"1501 bytes refused", false, 1501, 2, -1, 0,
         "InsertRTPPacket: 1500 bytes is allocated as RTP decrytption output, external decryption used 1501 "
         "bytes. => memory is  now corrupted",
         2},
        {"RTCP failures traced every time", true, -1, 3, -1, 0, "RTCP decryption failed", 3},
        {"RTCP 1501 bytes refused", true, 1501, 1, -1, 0,
         "InsertRTCPPacket: 1500 bytes is allocated as RTP  decrytption output, external decryption used 1501 "
         "bytes.  => memory is now corrupted",
         1},
        {"RTCP empty output", true, 0, 2, 0, 0, "RTCP decryption failed", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Trace and fixture are new for each row. Failure counts therefore start at zero, which
        // the 1, 101, 201 pattern needs, and no row sees lines left by the one before.
        TraceLines trace(kTraceAll);
        ReceiverFixture f;
        ASSERT_EQ(0, f.receiver.RegisterExternalDecryption(&f.crypt));
        // Without this the external entries return -1 before any decryption, and the rows
        // expecting -1 would match for the wrong reason.
        f.receiver.StartReceive();
        f.crypt.decryptOut = c.out;
        for (int i = 0; i < c.packets; ++i) {
            const Bytes p = c.rtcp ? rtcpPacket() : rtpPacket(static_cast<uint16_t>(i));
            const int r = c.rtcp ? f.receiver.ReceivedRTCPPacket(p.data(), static_cast<int>(p.size()))
                                 : f.receiver.ReceivedRTPPacket(p.data(), static_cast<int>(p.size()));
            ASSERT_EQ(c.result, r) << i;
        }
        // Decryption is tried once for every packet, so an earlier failure or overflow must not
        // stop later ones from being attempted.
        EXPECT_EQ(c.packets, f.crypt.calls.load());
        EXPECT_EQ(kChannel, f.crypt.lastChannel.load());
        // The packets are copied out under the log's mutex so that the checks run without holding
        // it.
        std::vector<Bytes> delivered;
        {
            std::lock_guard<std::mutex> lock(f.log.m);
            delivered = f.log.packets;
        }
        ASSERT_EQ(c.delivered, delivered.size());
        if (c.delivered) {
            // The input has only a 20-byte payload, so 1500 bytes of 0xC3 can only be the
            // decryption's output, passed on at the length it reported.
            EXPECT_EQ(Bytes(1500, 0xC3), delivered[0]);
        }
        const auto lines = trace.drain();
        // Rows with a count of zero name text that must be absent. "memory is" occurs in both
        // overflow messages, whose wording differs slightly.
        EXPECT_EQ(c.lines, TraceLines::count(lines, c.line));
        // Only the row with 201 failed RTP packets gets here. The count of trace lines alone would
        // not show which failures were traced, so the number printed in each line is read back.
        if (c.out == -1 && !c.rtcp) {
            EXPECT_EQ(201u, f.receiver.DecryptionFailures());
            std::vector<int> counts;
            for (const auto& l : lines) {
                const size_t at = l.find(" RTP packets decryption failed");
                if (at == std::string::npos)
                    continue;
                // Walks back over the digits just before the match. For "101 RTP packets
                // decryption failed" the match starts at the space, three steps back reach the
                // first digit, and the substring is "101". The cast is needed because isdigit is
                // undefined for negative char values.
                size_t from = at;
                while (from > 0 && isdigit(static_cast<unsigned char>(l[from - 1])))
                    --from;
                counts.push_back(std::stoi(l.substr(from, at - from)));
            }
            EXPECT_EQ((std::vector<int>{1, 101, 201}), counts);
        }
    }
}

TEST(ViEReceiver, DecryptedPacketReachesModuleAndDump)
{
    wexo::test::TempDir dir;
    ReceiverFixture f;
    ASSERT_EQ(0, f.receiver.RegisterExternalDecryption(&f.crypt));
    // A second registration is refused and must leave the first working, since the packet below
    // still has to be decrypted.
    EXPECT_EQ(-1, f.receiver.RegisterExternalDecryption(&f.crypt));
    ASSERT_EQ(0, f.receiver.StartRTPDump(dir.file("in.rtp").c_str()));
    const Bytes plain = rtpPacket(5, 1000);
    // The wire form is made with the key the scripted decryption holds, so the module should
    // receive exactly the plain packet.
    const Bytes wire = flipped(plain, f.crypt.key);
    // StartReceive was never called: the socket entry does not depend on it.
    f.receiver.IncomingRTPPacket(reinterpret_cast<const int8_t*>(wire.data()), static_cast<int32_t>(wire.size()),
                                 "127.0.0.1", 5004);
    {
        std::lock_guard<std::mutex> lock(f.log.m);
        ASSERT_EQ(1u, f.log.packets.size());
        EXPECT_EQ(plain, f.log.packets[0]);
    }
    // Restarting moves the dump to the new file.
    ASSERT_EQ(0, f.receiver.StartRTPDump(dir.file("in2.rtp").c_str()));
    // A null address with port 0 is accepted too, and the packet must still reach the dump.
    f.receiver.IncomingRTPPacket(reinterpret_cast<const int8_t*>(wire.data()), static_cast<int32_t>(wire.size()),
                                 nullptr, 0);
    EXPECT_EQ(0, f.receiver.StopRTPDump());
    // Stopping a dump that is already stopped succeeds, unlike a repeated deregistration, which
    // returns -1.
    EXPECT_EQ(0, f.receiver.StopRTPDump());
    // Plain packets in the files show that the dump is taken after decryption. One packet in each
    // shows that the restart closed off the first file and did not copy into both.
    EXPECT_EQ(std::vector<Bytes>{plain}, dumpedPackets(dir.file("in.rtp")));
    EXPECT_EQ(std::vector<Bytes>{plain}, dumpedPackets(dir.file("in2.rtp")));
    EXPECT_EQ(-1, f.receiver.StartRTPDump(dir.file("no/such/dir.rtp").c_str()));

    ASSERT_EQ(0, f.receiver.DeregisterExternalDecryption());
    EXPECT_EQ(-1, f.receiver.DeregisterExternalDecryption());
    // Two packets are in the log by now. Taking the calls has to clear the packets as well, or the
    // count of 1 below would not hold.
    f.log.takeCalls();
    f.receiver.IncomingRTPPacket(reinterpret_cast<const int8_t*>(plain.data()), static_cast<int32_t>(plain.size()),
                                 nullptr, 0);
    std::lock_guard<std::mutex> lock(f.log.m);
    ASSERT_EQ(1u, f.log.packets.size());
    EXPECT_EQ(plain, f.log.packets[0]);
}

TEST(ViEReceiver, RtcpReachesSimulcastModulesFirstRtpOnlyTheChannel)
{
    ReceiverFixture f;
    f.receiver.RegisterSimulcastRtpRtcpModules({&f.sim1, &f.sim2});
    insert(f.receiver, true, rtcpPacket());
    insert(f.receiver, false, rtpPacket(1));
    // The first three entries come from the RTCP packet, with the simulcast modules in
    // registration order and the channel last. The fourth is the RTP packet, which the simulcast
    // modules must not see.
    EXPECT_EQ((std::vector<std::string>{"sim1 packet", "sim2 packet", "channel packet", "channel packet"}),
              f.log.takeCalls());
    // Registration replaces the list and does not add to it, so an empty list detaches both
    // modules.
    f.receiver.RegisterSimulcastRtpRtcpModules({});
    insert(f.receiver, true, rtcpPacket());
    EXPECT_EQ(std::vector<std::string>{"channel packet"}, f.log.takeCalls());
}

TEST(ViEReceiver, RtcpMultiplexedOnTheRtpPortTakesTheRtcpPath)
{
    ReceiverFixture f;
    f.receiver.RegisterSimulcastRtpRtcpModules({&f.sim1});
    ASSERT_EQ(0, f.receiver.RegisterExternalDecryption(&f.crypt));
    f.crypt.key = 0;
    // This is RTCP handed to the RTP entry. Reaching sim1 and raising the RTCP decryption count
    // both show that the packet was rerouted by its content before it was decrypted.
    insert(f.receiver, false, rtcpPacket());
    EXPECT_EQ((std::vector<std::string>{"sim1 packet", "channel packet"}), f.log.takeCalls());
    EXPECT_EQ(f.crypt.rtcpDecrypts.load(), 1);
    // RTP with the marker bit (second byte 0xE0) stays RTP.
    Bytes marked = rtpPacket(2);
    // Payload type 96 is 0x60, and the marker bit makes it 0xE0, or 224. The report's 201 has its
    // top bit set as well, so that bit alone cannot tell the two apart.
    marked[1] |= 0x80;
    insert(f.receiver, false, marked);
    EXPECT_EQ(std::vector<std::string>{"channel packet"}, f.log.takeCalls());
    // The count staying at 1 shows that the marked packet went through RTP decryption.
    EXPECT_EQ(f.crypt.rtcpDecrypts.load(), 1);
    f.receiver.DeregisterExternalDecryption();
}

TEST(ViEReceiver, ExternalEntryOnlyWhileReceivingSocketEntryAlways)
{
    ReceiverFixture f;
    const Bytes p = rtpPacket(1);
    EXPECT_EQ(-1, f.receiver.ReceivedRTPPacket(p.data(), static_cast<int>(p.size())));
    // An RTP packet will do here, because the entry refuses on state before its content matters.
    EXPECT_EQ(-1, f.receiver.ReceivedRTCPPacket(p.data(), static_cast<int>(p.size())));
    EXPECT_TRUE(f.log.takeCalls().empty());
    insert(f.receiver, false, p);
    EXPECT_EQ(1u, f.log.takeCalls().size());
    f.receiver.StartReceive();
    EXPECT_EQ(0, f.receiver.ReceivedRTPPacket(p.data(), static_cast<int>(p.size())));
    f.receiver.StopReceive();
    EXPECT_EQ(-1, f.receiver.ReceivedRTPPacket(p.data(), static_cast<int>(p.size())));
    // Outside input that no module could take.
    f.receiver.StartReceive();
    EXPECT_EQ(-1, f.receiver.ReceivedRTPPacket(nullptr, 12));
    EXPECT_EQ(-1, f.receiver.ReceivedRTPPacket(p.data(), 0));
    EXPECT_EQ(-1, f.receiver.ReceivedRTPPacket(p.data(), -4));
    // The length does not fit in 16 bits: cut down, 70000 would become 4464 and pass for a
    // plausible packet size.
    EXPECT_EQ(-1, f.receiver.ReceivedRTCPPacket(p.data(), 70000));
    // The single call is the packet accepted between StartReceive and StopReceive. The log was
    // last emptied before that, so none of the refused inputs added to it.
    EXPECT_EQ(1u, f.log.takeCalls().size());
}

TEST(ViEReceiver, PayloadGoesToTheCodingModule)
{
    ReceiverFixture f;
    const uint8_t payload[3] = {1, 2, 3};
    // A null header is not an error to the caller: the result is 0, but nothing is forwarded.
    EXPECT_EQ(0, f.receiver.OnReceivedPayloadData(payload, 3, nullptr));
    EXPECT_TRUE(f.vcm.payloads.empty());
    RuveDorRTPHeader header{};
    header.sequenceNumber = 77;
    EXPECT_EQ(0, f.receiver.OnReceivedPayloadData(payload, 3, &header));
    // The coding module's own code is not passed through: -5 comes back as -1. The payload still
    // reached the module, hence two recorded payloads below.
    f.vcm.incomingResult = -5;
    EXPECT_EQ(-1, f.receiver.OnReceivedPayloadData(payload, 3, &header));
    ASSERT_EQ(2u, f.vcm.payloads.size());
    EXPECT_EQ(Bytes(payload, payload + 3), f.vcm.payloads[0]);
    EXPECT_EQ(77, f.vcm.sequenceNumbers[0]);
}

// Keeps what it is handed and the channel ids it was called with.
struct ChannelTransport : rtptest::CapturingTransport {
    // Records first and then lets the base class capture the packet and choose the result, so the
    // base's scripted result still applies.
    int SendPacket(int channel, const void* data, int len, uint32_t a, uint32_t b) override
    {
        channels.push_back(channel);
        hints.push_back({a, b});
        return CapturingTransport::SendPacket(channel, data, len, a, b);
    }
    int SendRTCPPacket(int channel, const void* data, int len) override
    {
        channels.push_back(channel);
        return CapturingTransport::SendRTCPPacket(channel, data, len);
    }
    // RTP and RTCP calls are mixed here in call order, while hints gets an entry only for RTP. The
    // two vectors share indexes only if no RTCP was sent.
    std::vector<int> channels;
    std::vector<std::pair<uint32_t, uint32_t>> hints;
};

// The sender comes last so that it is destroyed first: several tests leave the encryption and
// transport registered with it.
struct SenderFixture {
    ScriptedEncryption crypt;
    ChannelTransport transport;
    ViESender sender{kEngine, kChannel};
};

// Channel 99 is deliberately not the sender's own, and 5 and 6 are marker values that must arrive
// unchanged in the transport's hints.
int send(ViESender& s, bool rtcp, const Bytes& p)
{
    return rtcp ? s.SendRTCPPacket(99, p.data(), static_cast<int>(p.size()))
                : s.SendPacket(99, p.data(), static_cast<int>(p.size()), 5, 6);
}

// Each row scripts one encryption length. An output that is empty, negative or over 1500 bytes
// must end in -1 with nothing sent, while 1500 itself is the largest that goes out.
TEST(ViESender, EncryptionResultsDecideWhatTheTransportSees)
{
    struct Case {
        const char* name;
        bool rtcp;
        int out;
        int result;    // kCopy: the packet's length
        const char* line;
    } cases[] = {
        {"1501 is an overflow", false, 1501, -1, "ViESender::SendPacket encrypt overflow 1500"},
        {"RTCP 1501 is an overflow", true, 1501, -1, "ViESender::SendPacket encrypt_rtcp overflow 1500"},
        {"empty output dropped", false, 0, -1, "encryption gave 0 bytes"},
        {"negative output dropped", true, -1, -1, "encryption gave -1 bytes"},
        {"1500 sent", false, 1500, 1500, nullptr},
        {"encrypted packet sent", false, ScriptedEncryption::kCopy, ScriptedEncryption::kCopy, nullptr},
        {"encrypted RTCP sent", true, ScriptedEncryption::kCopy, ScriptedEncryption::kCopy, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceLines trace(kTraceAll);
        wexo::test::TempDir dir;
        SenderFixture f;
        ASSERT_EQ(0, f.sender.RegisterExternalEncryption(&f.crypt));
        ASSERT_EQ(0, f.sender.RegisterSendTransport(&f.transport));
        ASSERT_EQ(0, f.sender.StartRTPDump(dir.file("out.rtp").c_str()));
        f.crypt.encryptOut = c.out;
        const Bytes p = c.rtcp ? rtcpPacket() : rtpPacket(9, 200);
        // A row cannot know its packet's length, so kCopy in the result column is replaced here by
        // the real size. Other values are taken as they are.
        const int expect = c.result == ScriptedEncryption::kCopy ? static_cast<int>(p.size()) : c.result;
        EXPECT_EQ(expect, send(f.sender, c.rtcp, p));
        EXPECT_EQ(kChannel, f.crypt.lastChannel.load());
        const auto& sent = c.rtcp ? f.transport.rtcp : f.transport.packets;
        if (expect < 0) {
            EXPECT_TRUE(sent.empty());
        } else {
            ASSERT_EQ(1u, sent.size());
            // A scripted 1500 yields the filler bytes. The kCopy rows must send the packet
            // transformed with the key, not the plain one.
            EXPECT_EQ(c.out == 1500 ? Bytes(1500, 0xC3) : flipped(p, f.crypt.key), sent[0]);
        }
        // The dump is stopped before its file is read back. The packet is expected there in every
        // row, including those where nothing was sent.
        f.sender.StopRTPDump();
        // The dump holds the packet as it was before encryption.
        EXPECT_EQ(std::vector<Bytes>{p}, dumpedPackets(dir.file("out.rtp")));
        if (c.line) {
            EXPECT_EQ(1u, TraceLines::count(trace.drain(), c.line));
        }
    }
}

TEST(ViESender, NoTransportSendsAndDumpsNothing)
{
    wexo::test::TempDir dir;
    SenderFixture f;
    ASSERT_EQ(0, f.sender.RegisterExternalEncryption(&f.crypt));
    ASSERT_EQ(0, f.sender.StartRTPDump(dir.file("out.rtp").c_str()));
    // With no transport the sender gives up before encryption and before the dump, as the zero
    // call count and the empty file show.
    EXPECT_EQ(-1, send(f.sender, false, rtpPacket(1)));
    EXPECT_EQ(-1, send(f.sender, true, rtcpPacket()));
    EXPECT_EQ(0, f.crypt.calls.load());
    f.sender.StopRTPDump();
    EXPECT_TRUE(dumpedPackets(dir.file("out.rtp")).empty());

    // Deregistering when nothing is registered is refused, and so is registering a second
    // transport below. Each registration needs exactly one matching removal.
    EXPECT_EQ(-1, f.sender.DeregisterSendTransport());
    ASSERT_EQ(0, f.sender.RegisterSendTransport(&f.transport));
    EXPECT_EQ(-1, f.sender.RegisterSendTransport(&f.transport));
    ASSERT_EQ(0, f.sender.DeregisterExternalEncryption());
    EXPECT_EQ(-1, f.sender.DeregisterExternalEncryption());
    // Plain: the transport gets the caller's bytes, with the sender's channel id.
    const Bytes p = rtpPacket(2);
    EXPECT_EQ(static_cast<int>(p.size()), send(f.sender, false, p));
    ASSERT_EQ(1u, f.transport.packets.size());
    EXPECT_EQ(p, f.transport.packets[0]);
    // The caller passed 99, yet the transport must see the id the sender was built with.
    EXPECT_EQ(std::vector<int>{kChannel}, f.transport.channels);
    EXPECT_EQ((std::pair<uint32_t, uint32_t>{5, 6}), f.transport.hints[0]);
    ASSERT_EQ(0, f.sender.DeregisterSendTransport());
    EXPECT_EQ(-1, send(f.sender, false, p));
}

TEST(ViESender, ShortSendIsTracedAndReturned)
{
    TraceLines trace(kTraceAll);
    SenderFixture f;
    ASSERT_EQ(0, f.sender.RegisterSendTransport(&f.transport));
    // The transport claims 3 bytes for a longer packet. The sender hands that number back
    // unchanged, not as -1, and leaves one trace line.
    f.transport.result = 3;
    EXPECT_EQ(3, send(f.sender, false, rtpPacket(1)));
    EXPECT_EQ(1u, TraceLines::count(trace.drain(), "ViESender::SendPacket - Transport failed to send RTP packet"));
}

} // namespace
