// TVCP: the sender's packets byte for byte against a Python struct writer
// made from the item tables, its repeats, counters, schedule and failures;
// the receiver's reactions to each item, to bad packets and to repeated
// application data; and two ends over a delayed fake link measuring the
// round trip and the loss. All on the test clock. wexo:sanitize (the
// receiver reads outside input).
#include "utils/plon/transport/tvcp_receiver.h"
#include "utils/plon/transport/tvcp_sender.h"

#include "tests/support/clock_drive.h"
#include "tests/support/test_support.h"
#include "tools/pcap_io.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <deque>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace plon_tvcp_test {

using Bytes = std::vector<uint8_t>;

// Engine double shared by sender and receiver: it hands the sender set values and records what the
// receiver reports. Where a test joins both halves of one end, it also passes the questions one
// half asks about the other.
struct FakeEngine : plon::TvcpEngine {
    // While false, ReportBlockStatistics returns -1 and reports go out without a block: an RR is
    // then the two bytes 02 00, an SR 12 bytes instead of 32.
    bool stats = false;
    plon::TVCPReportBlock block{};
    uint32_t packets = 0, bytes = 0;
    // Used only while receiver is null; otherwise LastReceivedNTP takes both values from the
    // receiver.
    uint32_t ntpArrival = 0, ntpSend = 0;
    uint16_t rtt = 0;
    // The last sequence number given out for each application data id.
    std::map<uint16_t, uint16_t> wadSeq;
    // Both pointers are borrowed and may stay null; they must not be followed once the sender or
    // receiver they point to is gone.
    plon::TVCPSender *sender = nullptr;       // this end's SR history
    plon::TVCPReceiver *receiver = nullptr;   // this end's last received SR
    std::vector<std::vector<uint16_t>> nacks;
    std::vector<std::pair<uint16_t, uint16_t>> wads, awads;
    std::vector<uint32_t> tmmbrs;
    std::vector<int> bwStatus;

    int ReportBlockStatistics(uint8_t *f, uint32_t *c, uint32_t *e, uint32_t *j) override
    {
        if (!stats)
            return -1;
        *f = block.fractionLost;
        *c = block.cumulativeLost;
        *e = block.extendedHighestSequence;
        *j = block.jitter;
        return 0;
    }
    uint32_t PacketCountSent() override { return packets; }
    uint32_t ByteCountSent() override { return bytes; }
    void LastReceivedNTP(uint32_t *arrival, uint32_t *send) override
    {
        // The two calls order their arguments differently: NTP takes the send time first, this
        // method the arrival. Swapping them would go unnoticed by the compiler, as both are
        // uint32_t pointers.
        if (receiver) {
            receiver->NTP(send, arrival);
            return;
        }
        *arrival = ntpArrival;
        *send = ntpSend;
    }
    // Each id counts by itself from 0. The first request for an id gets 0 even as a resend; later
    // a resend repeats the last number and new data takes the next, wrapping from 65535 to 0.
    uint16_t GenerateWADSeqNum(uint16_t id, bool resend, const uint8_t *, uint16_t) override
    {
        auto it = wadSeq.find(id);
        if (it == wadSeq.end())
            return wadSeq[id] = 0;
        if (!resend)
            ++it->second;
        return it->second;
    }
    uint16_t RTT() override { return rtt; }
    void OnBwSatusChanged(int direction, int status) override { bwStatus.push_back(direction * 10 + status); }
    void OnReceivedNACK(uint16_t count, const uint16_t *list) override { nacks.emplace_back(list, list + count); }
    void OnReceiveWAD(uint16_t id, uint16_t seq) override { wads.emplace_back(id, seq); }
    void OnReceiveAWAD(uint16_t id, uint16_t seq) override { awads.emplace_back(id, seq); }
    void OnTmmbrReceived(uint32_t bps) override { tmmbrs.push_back(bps); }
    // Without a sender the answer is 0, the same value the sender gives for a time it has no SR
    // for, so the receiver takes no round-trip sample.
    uint32_t SendTimeOfSendReport(uint32_t key) override { return sender ? sender->SendTimeOfSendReport(key) : 0; }
    std::string prompt(const char *separator, uint16_t index) override
    {
        return std::to_string(index) + separator + "me";
    }
};

// Transport that keeps a copy of each packet. A negative result makes it answer as a failing
// transport.
struct Capture : plon::TVMTransport {
    std::vector<Bytes> packets;
    int result = 0;
    int SendPacket(const char *, const uint8_t *data, int length, uint8_t kind) override
    {
        EXPECT_EQ(kind, 0);
        // Stored before the result is looked at, so that attempts on a failing transport can be
        // counted too.
        packets.emplace_back(data, data + length);
        return result < 0 ? result : length;
    }
};

// Writes the calls of both callback interfaces into one list of strings, so a test checks their
// order across the interfaces as well as their content. Loss and round trip go to a list of their
// own.
struct Listener : plon::TvcpFeedback, plon::TvcpVideoFeedback {
    std::vector<std::string> events;
    std::vector<std::pair<uint8_t, uint16_t>> network;
    void OnSendReportReceived(int index) override { events.push_back("SR " + std::to_string(index)); }
    void OnReceiveReportReceived(int index) override { events.push_back("RR " + std::to_string(index)); }
    void OnReceivedWADData(int, uint16_t id, uint16_t length, const uint8_t *data, bool discontinuity) override
    {
        events.push_back("WAD " + std::to_string(id) + " " + std::string(data, data + length) +
                         (discontinuity ? " gap" : ""));
    }
    void OnNetworkChanged(uint8_t loss, uint16_t rtt) override { network.emplace_back(loss, rtt); }
    void OnBandwidthEstimateUpdate(bool fromPeer, uint32_t bps) override
    {
        events.push_back(std::string(fromPeer ? "BW peer " : "BW own ") + std::to_string(bps));
    }
    void OnUploadNetworkUpdate(const uint8_t *data, uint32_t length) override
    {
        events.push_back("UP " + std::string(data, data + length));
    }
    void OnServerReportUpdate(const uint8_t *data, uint32_t length) override
    {
        // The first byte is the report's type and is printed as a number, the rest as text; length
        // must be at least 1.
        events.push_back("SRV " + std::to_string(data[0]) + " " + std::string(data + 1, data + length));
    }
    void OnReceivedIntraFrameRequest(int streamId, uint8_t type) override
    {
        events.push_back("KEY " + std::to_string(streamId) + " " + std::to_string(type));
    }
};

// One sender on a capturing transport, on the test clock.
class TvcpSenderTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse: the clock is under the test's
    // control before the sender exists, and the engine whose address the sender takes outlives it.
    wexo::test::FakeClock clock{100000};
    wexo::test::ClockDrive drive = clock.driveAll();
    FakeEngine engine;
    Capture capture;
    plon::TVCPSender sender{&engine, "me"};
    void SetUp() override { sender.RegisterSendTransport(&capture); }
};

// The writer from the item tables: one JSON case per line, hex per line.
const char *kPythonWriter = R"(
import json, struct, sys
MAX = 1399
def item(t, data):
    n = len(data)
    return (bytes([t, n]) if n < 252 else bytes([t]) + struct.pack(">H", n | 0xFC00)) + data
def block(b):
    f, cum, ext, jit, lsr, dlsr = b
    return struct.pack(">B", f) + struct.pack(">I", cum)[1:] + struct.pack(">IIII", ext, jit, lsr, dlsr)
def nack(seqs, used):
    if used + 6 > MAX:
        return b""
    pairs, i = [], 0
    while i < len(seqs) and len(pairs) < 62 and used + 2 + 4 * (len(pairs) + 1) <= MAX:
        first = seqs[i]; i += 1; mask = 0; end = (first + 16) & 0xFFFF
        while i < len(seqs):
            e = seqs[i]; d = (e - first) & 0xFFFF
            if d == 0:
                i += 1; continue
            if not end > e or (end > 65280 and e < 4095) or d > 15:
                break
            mask |= 1 << (d - 1); i += 1
        pairs.append((first, mask))
    return item(9, b"".join(struct.pack(">HH", *p) for p in pairs))
for line in sys.stdin:
    case = json.loads(line)
    out = struct.pack(">HB", case["index"], 0x05)
    for it in case["items"]:
        kind = it[0]
        if kind == "SR":
            _, packets, count, now, b = it
            body = struct.pack(">III", packets | (0x80000000 if b else 0), count, now) + (block(b) if b else b"")
            out += item(1, body)
        elif kind == "RR":
            out += item(2, block(it[1]) if it[1] else b"")
        elif kind == "KEY":
            out += item(3, struct.pack(">HB", it[1], it[2] << 4 | it[3]))
        elif kind == "WAD":
            out += item(7, struct.pack(">HH", it[1] & 0x3FFF, it[2]) + bytes.fromhex(it[3]))
        elif kind == "AWAD":
            out += item(8, struct.pack(">HHH", it[1] & 0x3FFF, it[2], 0))
        elif kind == "TMMBR":
            out += item(4, struct.pack(">I", it[1]))
        elif kind == "NACK":
            out += nack(it[1], len(out))
        elif kind == "UP":
            out += item(10, bytes.fromhex(it[1]))
        elif kind == "SRV":
            out += item(11, bytes([it[1]]) + bytes.fromhex(it[2]))
    print(out.hex())
)";

// Built from iterators rather than from a C string, so zero bytes in a packet do not end the text.
std::string hexOf(const Bytes &b) { return wexo::test::toHex(std::string(b.begin(), b.end())); }
// The order of the fields must match the unpacking in the Python function block.
std::string blockJson(const plon::TVCPReportBlock &b)
{
    std::ostringstream o;
    // Without the cast the uint8_t would be streamed as a character and break the JSON.
    o << '[' << int(b.fractionLost) << ',' << b.cumulativeLost << ',' << b.extendedHighestSequence << ','
      << b.jitter << ',' << b.lastSR << ',' << b.delaySinceLastSR << ']';
    return o.str();
}
std::string listJson(const std::vector<uint16_t> &v)
{
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i)
        s += (i ? "," : "") + std::to_string(v[i]);
    return s + "]";
}

// Each case is sent by a new sender and described a second time as a list of items; one Python run
// then packs all the descriptions, and the two hex strings must be equal.
TEST_F(TvcpSenderTest, PacketsMatchTheStructWriter)
{
    struct Case {
        const char *what;
        // As the expectations below read the bits: 0x001 report, 0x002 SR, 0x004 RR, 0x008 key
        // frame, 0x010 TMMBR, 0x080 WAD, 0x100 AWAD, 0x200 NACK, 0x400 upload report, 0x800 server
        // report.
        uint32_t flags;
        bool sending, stats;
        uint32_t data;               // bytes of application data
        std::vector<uint16_t> nack;
        // In kbps, while the item carries bps: 800 is written as 800000. -1 means no fixed value,
        // and then no TMMBR is expected.
        int fixedTmmbr;
    };
    std::vector<uint16_t> many;     // more than 62 pairs' worth
    // The gaps run from 3 to 22, so one pair and the gap after it cover at most 37 numbers. The
    // list spans 1000 to 4747, which takes over 100 pairs.
    for (uint16_t s = 1000; many.size() < 300; s = static_cast<uint16_t>(s + 3 + many.size() % 20))
        many.push_back(s);
    // The sizes sit on the limits. A WAD carries 4 bytes before its data, so 247 gives a length of
    // 251, the last that fits one byte. A WAD of 1019 makes a packet of 3 + 3 + 4 + 1019 = 1029
    // bytes; 62 NACK pairs add 250 and stay within 1399, but an upload report of 1019 would add
    // 1022 and is left out.
    const std::vector<Case> cases = {
        {"report while sending, with statistics and a due TMMBR", 0x011, true, true, 0, {}, 800},
        {"report receive-only without statistics", 0x011, false, false, 0, {}, -1},
        {"RR with statistics", 0x004, false, true, 0, {}, -1},
        {"SR without statistics", 0x002, true, false, 0, {}, -1},
        {"key-frame request", 0x008, false, false, 0, {}, -1},
        {"WAD of 247 bytes: one length byte", 0x080, false, false, 247, {}, -1},
        {"WAD of 248 bytes: two length bytes", 0x080, false, false, 248, {}, -1},
        {"AWAD", 0x100, false, false, 0, {}, -1},
        {"NACK with a gap", 0x200, false, false, 0, {100, 101, 103, 117}, -1},
        {"NACK across the wrap", 0x200, false, false, 0, {65534, 2}, -1},
        {"NACK near the wrap keeps its pairs apart", 0x200, false, false, 0, {65270, 65275, 5}, -1},
        {"NACK stops at 62 pairs", 0x200, false, false, 0, many, -1},
        {"empty NACK", 0x200, false, false, 0, {}, -1},
        {"upload report of 300 bytes", 0x400, false, false, 300, {}, -1},
        {"server report", 0x800, false, false, 60, {}, -1},
        {"everything in order", 0xF9B, true, true, 40, {7, 9}, 300},
        {"a full WAD beside 62 NACK pairs", 0x280, false, false, 1019, many, -1},
        {"a full WAD and an upload report: the report has no room", 0x480, false, false, 1019, {}, -1},
    };
    // A fixed seed, so a failing case fails again with the same bytes.
    std::mt19937 random(3);
    std::ostringstream input;
    std::vector<std::string> ours;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        // New objects for each case start the counters afresh; the expectations rely on it with
        // key-frame counter 1 and WAD sequence number 0.
        FakeEngine e;
        Capture cap;
        plon::TVCPSender s(&e, "me");
        s.RegisterSendTransport(&cap);
        s.SetSendingStatus(c.sending);
        s.SetFixedTmmbrSend(c.fixedTmmbr);
        e.stats = c.stats;
        // The cumulative loss is cut to 24 bits because the block has three bytes for it. The last
        // two fields stay 0 here: the sender fills them from LastReceivedNTP.
        e.block = {static_cast<uint8_t>(random()), static_cast<uint32_t>(random() & 0xFFFFFF),
                   static_cast<uint32_t>(random()), static_cast<uint32_t>(random() % 500), 0, 0};
        e.ntpSend = static_cast<uint32_t>(random());
        // An SR that arrived 321 ms ago makes the delay since the last SR exactly 321, as the
        // clock stands still during the case.
        e.ntpArrival = plon::GetTimeInMs() - 321;
        // Only 31 bits: the top bit of this word in an SR says that a report block follows.
        e.packets = static_cast<uint32_t>(random() & 0x7FFFFFFF);
        e.bytes = static_cast<uint32_t>(random());
        // Parentheses make a vector of c.data bytes; braces would ask for a list holding that one
        // value.
        Bytes data(c.data);
        for (auto &b : data)
            b = static_cast<uint8_t>(random());
        const uint16_t index = static_cast<uint16_t>(random());
        // The expectations below repeat these arguments in decimal: 0x1234 is stream 4660, 3 the
        // key-frame type, 0x7ABC the id 31420 (of which 14 bits, 0x3ABC, are written), and 4321
        // the sequence number of the AWAD.
        ASSERT_EQ(s.SendTVCP(c.flags, index, false, 0x1234, 3, 0x7ABC, data.data(), c.data, 4321,
                             static_cast<uint16_t>(c.nack.size()), c.nack.data()),
                  0)
            << c.what;
        ASSERT_EQ(cap.packets.size(), 1u) << c.what;
        ours.push_back(hexOf(cap.packets[0]));

        // The block as the sender should complete it, with the time of the last SR and how long
        // ago that arrived.
        plon::TVCPReportBlock b = e.block;
        b.lastSR = e.ntpSend;
        b.delaySinceLastSR = 321;
        const std::string dataHex = hexOf(data);
        std::string items;
        auto add = [&](const std::string &it) { items += (items.empty() ? "" : ",") + it; };
        uint32_t flags = c.flags;
        // Bit 0x001 leaves the kind open: an end that is sending reports with an SR, a
        // receive-only one with an RR.
        if (flags & 1)
            flags |= c.sending ? 2 : 4;
        if (flags & 2)
            add("[\"SR\"," + std::to_string(e.packets) + "," + std::to_string(e.bytes) + "," +
                std::to_string(plon::GetTimeInMs()) + "," + (c.stats ? blockJson(b) : "null") + "]");
        else if (flags & 4)
            add(std::string("[\"RR\",") + (c.stats ? blockJson(b) : "null") + "]");
        if (flags & 0x008)
            add("[\"KEY\",4660,3,1]");
        if (flags & 0x080)
            add("[\"WAD\",31420,0,\"" + dataHex + "\"]");
        if (flags & 0x100)
            add("[\"AWAD\",31420,4321]");
        // The order of these add calls is the order in the packet, and it does not follow the
        // bits: TMMBR, bit 0x010, comes after WAD and AWAD.
        if ((flags & 0x010) && c.fixedTmmbr >= 0)
            add("[\"TMMBR\"," + std::to_string(c.fixedTmmbr * 1000) + "]");
        if (flags & 0x200)
            add("[\"NACK\"," + listJson(c.nack) + "]");
        // The full WAD case leaves no room for the upload report.
        if ((flags & 0x400) && c.data < 1000)
            add("[\"UP\",\"" + dataHex + "\"]");
        if (flags & 0x800)
            add("[\"SRV\",3,\"" + dataHex + "\"]");
        input << "{\"index\":" << index << ",\"items\":[" << items << "]}\n";
    }
    // One run for all cases, with one JSON line in and one hex line out per case, so the output is
    // matched to the cases by position.
    const auto model = wexo::test::runPython(kPythonWriter, {}, input.str());
    ASSERT_EQ(model.exitCode, 0);
    std::istringstream lines(model.out);
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string want;
        ASSERT_TRUE(std::getline(lines, want)) << cases[i].what;
        EXPECT_EQ(ours[i], want) << cases[i].what;
        // Two hex digits a byte, hence the division.
        EXPECT_LE(ours[i].size() / 2, plon::kTvcpMaxPacket) << cases[i].what;
    }
    // The Part's literal cases, beside the model.
    EXPECT_EQ(ours[1].substr(6), "0200");
    // The first six digits are the three header bytes, the index and 0x05; the items start after
    // them.
    EXPECT_EQ(ours[5].substr(6, 4), "07fb");     // 247 + 4 = 251
    EXPECT_EQ(ours[6].substr(6, 6), "07fcfc");   // 252 | 0xFC00
    // The first pair is 100 with mask 0x0005: bit 0 is 101, bit 2 is 103. The mask reaches 15
    // numbers past the first, so 117, which is 17 past, starts a pair of its own.
    EXPECT_EQ(ours[8].substr(6), "0908" "00640005" "00750000");
    // 2 is 4 past 65534 across the wrap, so it becomes bit 3, 0x0008. The next case differs: a
    // pair from 65270 ends at 65286, above 65280, so the 5 is not joined to it but gets its own
    // pair.
    EXPECT_EQ(ours[9].substr(6), "0904" "fffe0008");
    // The 62 pairs are 248 bytes, still below 252, so the length takes one byte.
    EXPECT_EQ(ours[11].size() / 2, 3u + 2 + 62 * 4);
    // 12 bytes of counts and time and a block of 20 make 32, 0x20.
    EXPECT_EQ(ours[0].substr(6, 4), "0120");     // SR of 32 bytes
}

TEST_F(TvcpSenderTest, KeyFrameCounterRepeatsAndTheRepeatRule)
{
    std::vector<int> counters;
    // Sixteen new requests take the counter through 15 and round to 0; the seventeenth is marked
    // as a resend.
    for (int k = 0; k < 17; ++k) {
        ASSERT_EQ(sender.SendTVCP(0x008, 1, k == 16, 5, 2), 0);
        // Byte 7 follows the 3 header bytes, the item's type and length and the 2 bytes of stream
        // id. Its high half is the key-frame type, its low half the counter.
        counters.push_back(capture.packets.back()[7] & 0x0F);
        EXPECT_EQ(capture.packets.back()[7] >> 4, 2);
    }
    std::vector<int> want = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 0};
    EXPECT_EQ(counters, want);   // a resend keeps the counter

    // Pairs of loss in percent and repeat count. Both edges are covered: up to 30 nothing is
    // repeated and 31 jumps to 3; from 79 on the count stays at 13.
    const std::vector<std::pair<int, uint32_t>> repeats = {{0, 1},  {30, 1},  {31, 3},  {43, 4}, {50, 4},
                                                           {52, 5}, {64, 7}, {78, 12}, {79, 13}, {100, 13}};
    for (auto [loss, r] : repeats) {
        sender.UpdateSendTimes(loss);
        EXPECT_EQ(sender.RepeatCount(), r) << loss;
    }
    // At R = 4: reports and key-frame requests twice, NACK-only four times, others once.
    sender.UpdateSendTimes(50);
    const uint16_t list[] = {9};
    const uint8_t data[] = {1, 2};
    // 0x300 shows that the full count is for a NACK alone, since an AWAD beside it brings the
    // packet down to one send. 0x201 shows that a report beside it sets the count to the report's
    // two.
    const std::vector<std::pair<uint32_t, size_t>> sends = {{0x001, 2}, {0x008, 2}, {0x200, 4}, {0x300, 1},
                                                            {0x100, 1}, {0x080, 1}, {0x201, 2}};
    for (auto [flags, n] : sends) {
        capture.packets.clear();
        ASSERT_EQ(sender.SendTVCP(flags, 1, false, 0, 2, 1, data, 2, 0, 1, list), 0);
        EXPECT_EQ(capture.packets.size(), n) << flags;
    }
}

TEST_F(TvcpSenderTest, TmmbrWrittenOncePerSecondUnlessLower)
{
    // Returns the TMMBR in the packet just sent, or -1 if it has none. The flags include an RR
    // because a packet left without any item fails; the signed 64-bit result keeps -1 apart from
    // every uint32_t rate.
    auto tmmbrOf = [&]() -> int64_t {
        capture.packets.clear();
        EXPECT_EQ(sender.SendTVCP(0x014, 0), 0);
        const Bytes &p = capture.packets.at(0);
        // Starts after the header and steps over type, length and data. Reading one length byte is
        // enough, as both items are far shorter than 252 bytes.
        for (size_t at = 3; at + 2 <= p.size(); at += 2 + p[at + 1])
            if (p[at] == plon::kTvcpItemTMMBR)
                return plon::BufferToUWord32(&p[at + 2]);
        return -1;
    };
    EXPECT_EQ(tmmbrOf(), -1);   // no estimate yet, no fixed value
    sender.SetFixedTmmbrSend(500);
    EXPECT_EQ(tmmbrOf(), 500000);
    // Both sides of the limit: 999 ms after the last TMMBR the same value is held back, at 1000 ms
    // it is written.
    clock.advanceMs(999);
    EXPECT_EQ(tmmbrOf(), -1);
    clock.advanceMs(1);
    EXPECT_EQ(tmmbrOf(), 500000);
    clock.advanceMs(10);
    sender.SetFixedTmmbrSend(400);
    EXPECT_EQ(tmmbrOf(), 400000);   // lower: at once
    clock.advanceMs(10);
    sender.SetFixedTmmbrSend(450);
    EXPECT_EQ(tmmbrOf(), -1);       // higher: waits for the second
    // The new value counts as the estimate at once, although no packet has carried it yet.
    EXPECT_EQ(sender.LatestBandwidthEstimate(), 450000u);
    EXPECT_TRUE(sender.ValidBitrateEstimate());
    // Setting a range drops the fixed value, and as nothing was measured here, no valid estimate
    // remains.
    sender.SetRangeTmmbrSend(100, 2000);
    EXPECT_FALSE(sender.ValidBitrateEstimate());
}

TEST_F(TvcpSenderTest, FailuresSendNothing)
{
    const Bytes big(1024, 7);
    struct Case {
        const char *what;
        uint32_t flags;
        const uint8_t *data;
        uint32_t length;
    };
    // The first case also asks for a report, which would be sendable by itself: one bad argument
    // voids the whole packet. Data that is valid but finds no room beside other items is treated
    // differently and merely left out. The last two cases fail because no item would be written.
    const Case cases[] = {
        {"WAD without data", 0x081, nullptr, 0},
        {"WAD of 1020 bytes", 0x080, big.data(), 1020},
        {"upload of 1024 bytes", 0x400, big.data(), 1024},
        {"server report of 1023 bytes", 0x800, big.data(), 1023},
        {"server report without data", 0x800, nullptr, 5},
        {"no item", 0x000, nullptr, 0},
        {"TMMBR without an estimate", 0x010, nullptr, 0},
    };
    for (const Case &c : cases) {
        capture.packets.clear();
        EXPECT_EQ(sender.SendTVCP(c.flags, 1, false, 0, 0, 1, c.data, c.length), -1) << c.what;
        EXPECT_TRUE(capture.packets.empty()) << c.what;
    }
    // The largest data that fits.
    EXPECT_EQ(sender.SendTVCP(0x400, 1, false, 0, 0, 1, big.data(), 1023), 0);
    // Three header bytes, three for the item's type and two-byte length, then the data.
    EXPECT_EQ(capture.packets.back().size(), 3u + 3 + 1023);
    EXPECT_EQ(sender.SendTVCP(0x800, 1, false, 0, 9, 1, big.data(), 1022), 0);
    // The type byte counts as data: 1 + 1022 is the same 1023 as the largest upload report, which
    // is why 1023 bytes failed above.
    EXPECT_EQ(capture.packets.back().size(), 3u + 3 + 1023);

    // A failing transport: -1, the repeats still sent.
    sender.UpdateSendTimes(90);
    capture.packets.clear();
    // At 90 % loss a lone NACK goes out 13 times, and an error on one send must not stop the
    // others.
    capture.result = -5;
    const uint16_t list[] = {3};
    EXPECT_EQ(sender.SendTVCP(0x200, 1, false, 0, 0, 0, nullptr, 0, 0, 1, list), -1);
    EXPECT_EQ(capture.packets.size(), 13u);
    sender.RegisterSendTransport(nullptr);
    EXPECT_EQ(sender.SendTVCP(0x004, 1), -1);
}

TEST_F(TvcpSenderTest, ReportScheduleAndSrHistory)
{
    EXPECT_TRUE(sender.TimeToSendTVCPReport());   // the first report is due at once
    sender.SetSendingStatus(true);
    std::vector<uint32_t> times;
    // One SR more than the history holds. The 7 ms steps give each SR a time of its own, and that
    // time is the key it is looked up by.
    for (int k = 0; k < 61; ++k) {
        clock.advanceMs(7);
        ASSERT_EQ(sender.SendTVCP(0x001, 0), 0);
        times.push_back(plon::GetTimeInMs());
        // The unsigned difference stays right even if the millisecond counter wraps between the
        // two times.
        const uint32_t wait = sender.NextReportTime() - times.back();
        EXPECT_GE(wait, 500u);
        EXPECT_LE(wait, 1499u);
        EXPECT_FALSE(sender.TimeToSendTVCPReport());
    }
    // The history keeps 60 SRs: the 61st replaces the oldest, while the second is still found. An
    // unknown time gives 0.
    EXPECT_EQ(sender.SendTimeOfSendReport(times[0]), 0u);   // the 61st SR pushed it out
    EXPECT_EQ(sender.SendTimeOfSendReport(times[1]), times[1]);
    EXPECT_EQ(sender.SendTimeOfSendReport(times[60]), times[60]);
    EXPECT_EQ(sender.SendTimeOfSendReport(times[60] + 1), 0u);
    EXPECT_EQ(sender.SendTimeOfSendReport(0), 0u);
    sender.SetSendingStatus(false);
    sender.SetSendingStatus(true);   // starting again: due at once
    EXPECT_TRUE(sender.TimeToSendTVCPReport());
}

// One receiver with a listener, on the test clock.
class TvcpReceiverTest : public ::testing::Test {
protected:
    wexo::test::FakeClock clock{100000};
    wexo::test::ClockDrive drive = clock.driveAll();
    FakeEngine engine;
    Listener listener;
    plon::TVCPReceiver receiver{&engine, "me"};
    void SetUp() override
    {
        receiver.RegisterIncomingTVCPCallback(&listener);
        receiver.RegisterIncomingTVCPVideoCallback(&listener);
    }
    // Puts the three header bytes, index and 0x05, before the items and passes the same header
    // already parsed. The default index 4 is the number seen in events such as "RR 4".
    int feed(const Bytes &items, uint16_t index = 4)
    {
        Bytes p = {static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index), 0x05};
        p.insert(p.end(), items.begin(), items.end());
        plon::TVCPHeader h{index, 0, 5};
        return receiver.IncomingTVCPPacket(h, p.data(), static_cast<uint32_t>(p.size()));
    }
    // An RR item of 22 bytes: type, length 20 and the block, with the fraction lost fixed at 10.
    static Bytes rr(uint32_t ext, uint32_t lost, uint32_t lastSR = 0, uint32_t delay = 0, uint32_t jitter = 0)
    {
        Bytes b(22);
        b[0] = 2;
        b[1] = 20;
        plon::WriteTVCPReportBlock(b.data() + 2, {10, lost, ext, jitter, lastSR, delay});
        return b;
    }
    // The item length is the text plus 4 bytes for id and sequence number. It is written as one
    // byte, so the text must stay at 247 characters or fewer.
    static Bytes wad(uint16_t seq, const std::string &text, uint16_t id = 9)
    {
        Bytes b = {7, static_cast<uint8_t>(text.size() + 4), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id),
                   static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq)};
        b.insert(b.end(), text.begin(), text.end());
        return b;
    }
};

TEST_F(TvcpReceiverTest, ItemsReachEngineAndListeners)
{
    Bytes items = {3, 3, 0x01, 0x02, 0x35,                       // key frame: stream 258, screen, counter 5
                   4, 4, 0x00, 0x0F, 0x42, 0x40,                 // TMMBR 1000000
                   8, 10, 0x40, 0x05, 0, 10, 0, 0, 0, 3, 0, 1,   // AWAD (10, 0), (3, 0x0001): 19
                   9, 9, 0x00, 0x64, 0x80, 0x05, 0xFF, 0xFE, 0x00, 0x08, 0x77,   // NACK with a short tail
                   7, 6, 0, 2, 0, 1, 'w', 'd',                   // WAD, upload and server report share a packet
                   10, 2, 'u', 'p',
                   11, 3, 6, 's', 'r',
                   0, 1, 0xAA,                                   // unknown types are skipped
                   12, 0};
    ASSERT_EQ(feed(items), 0);
    // The listener is not called in packet order: the TMMBR stands before the WAD in the packet
    // but is reported after it.
    EXPECT_EQ(listener.events,
              (std::vector<std::string>{"KEY 258 3", "WAD 2 wd gap", "BW peer 1000000", "UP up", "SRV 6 sr"}));
    ASSERT_EQ(engine.awads.size(), 1u);
    // Two pairs make one call, with 19, which is 3 + 16, and not with the 10 of the first pair.
    // The id 0x4005 loses its upper two bits and becomes 5.
    EXPECT_EQ(engine.awads[0], std::make_pair(uint16_t(5), uint16_t(19)));
    ASSERT_EQ(engine.nacks.size(), 1u);
    // Mask 0x8005 has bits 0, 2 and 15, so 100 brings 101, 103 and 116. Bit 3 of the second pair
    // is 65534 + 4, which wraps to 2. The single byte left over is ignored.
    EXPECT_EQ(engine.nacks[0], (std::vector<uint16_t>{100, 101, 103, 116, 65534, 2}));
    EXPECT_EQ(engine.tmmbrs, (std::vector<uint32_t>{1000000}));

    // The peer's TMMBR is clamped; a fixed value replaces it, 0 included.
    listener.events.clear();
    // The range is in kbps: a peer asking for 1 bps is raised to 100000, one asking for 0x7F000000
    // is lowered to 800000.
    receiver.SetRangeTmmbrRecv(100, 800);
    ASSERT_EQ(feed({4, 4, 0, 0, 0, 1}), 0);
    ASSERT_EQ(feed({4, 4, 0x7F, 0, 0, 0}), 0);
    receiver.SetFixedTmmbrRecv(0);
    ASSERT_EQ(feed({4, 4, 0, 0x0F, 0x42, 0x40}), 0);
    EXPECT_EQ(engine.tmmbrs, (std::vector<uint32_t>{1000000, 100000, 800000, 0}));
    EXPECT_EQ(receiver.GetRecommendMaxBitrate(5000000), 800000u);   // a fixed 0 does not count here
    receiver.SetFixedTmmbrRecv(300);
    EXPECT_EQ(receiver.GetRecommendMaxBitrate(5000000), 300000u);

    // 410 NACK entries at most: 62 full pairs would give 1054.
    Bytes nack = {9, 248};
    // A full mask stands for 16 numbers besides the first, 17 a pair and 1054 for all 62.
    for (int k = 0; k < 62; ++k)
        nack.insert(nack.end(), {static_cast<uint8_t>(k), 0, 0xFF, 0xFF});
    ASSERT_EQ(feed(nack), 0);
    EXPECT_EQ(engine.nacks.back().size(), 410u);
}

TEST_F(TvcpReceiverTest, BadPacketsHaveNoEffect)
{
    // In the first three a good key frame comes first. It must not be reported, so the receiver
    // has to check the lengths of all items before it acts on one.
    const std::vector<std::pair<const char *, Bytes>> bad = {
        {"item past the end", {3, 3, 0, 1, 0x21, 4, 9, 0, 0}},
        {"key frame, then an SR running over", {3, 3, 0, 1, 0x21, 1, 32, 0, 0, 0, 0}},
        {"two-byte length past the end", {3, 3, 0, 1, 0x21, 7, 0xFC}},
        {"two-byte length, data past the end", {7, 0xFC, 0xFC, 0, 1}},
    };
    for (const auto &[what, items] : bad) {
        const uint32_t before = receiver.LastTVCPTime();
        // Time has to move, or a wrongly updated time stamp would look the same as the old one.
        clock.advanceMs(200);
        EXPECT_EQ(feed(items), -1) << what;
        EXPECT_EQ(receiver.LastTVCPTime(), before) << what;
    }
    // An RR after the key frame inside a void packet left nothing behind either.
    Bytes overrun = rr(1000, 5);
    // This key frame claims 9 bytes and has 1, which must also undo the good RR before it; flags
    // stay 0 below.
    overrun.insert(overrun.end(), {3, 9, 1});
    EXPECT_EQ(feed(overrun), -1);
    EXPECT_TRUE(listener.events.empty());
    plon::TVCPPacketInformation info;
    receiver.StatisticsReceived(info);
    EXPECT_EQ(info.flags, 0u);
    // Short fixed items are skipped, the packet still processed.
    EXPECT_EQ(feed({3, 2, 0, 1, 4, 3, 0, 0, 1, 8, 4, 0, 1, 0, 2}), 0);
    // Key frame, TMMBR and AWAD were each too short for their kind, with 2, 3 and 4 bytes, but
    // their lengths did fit the packet. That costs only the items, not the packet.
    EXPECT_TRUE(listener.events.empty());
    EXPECT_TRUE(engine.tmmbrs.empty() && engine.awads.empty());
    // A 4-byte packet runs no item but stamps the time.
    clock.advanceMs(5);
    // The one byte after the header cannot hold a type and a length.
    EXPECT_EQ(feed({7}), 0);
    EXPECT_EQ(receiver.LastTVCPTime(), plon::GetTimeInMs());
    EXPECT_TRUE(listener.events.empty());
}

TEST_F(TvcpReceiverTest, ReportsRoundTripAndSpacing)
{
    plon::TVCPSender mine(&engine, "me");   // this side's SR history
    engine.sender = &mine;
    Capture sink;
    mine.RegisterSendTransport(&sink);
    mine.SetSendingStatus(true);
    ASSERT_EQ(mine.SendTVCP(0x002, 0), 0);
    // The history is keyed by send time, so the peer's reports below must name exactly this value
    // as their last SR.
    const uint32_t srTime = plon::GetTimeInMs();
    clock.advanceMs(300);
    // The peer held our SR 180 ms: round trip 120.
    ASSERT_EQ(feed(rr(500, 0, srTime, 180, 30)), 0);
    uint16_t last = 0, avg = 0, lo = 0, hi = 0;
    receiver.RTT(&last, &avg, &lo, &hi);
    EXPECT_EQ(last, 120);
    EXPECT_EQ(avg, 120);
    // 50 ms later: ignored, also the block.
    clock.advanceMs(50);
    ASSERT_EQ(feed(rr(600, 0, srTime, 100, 90)), 0);
    // The ignored report would have given 350 - 100 = 250.
    receiver.RTT(&last, nullptr, nullptr, nullptr);
    EXPECT_EQ(last, 120);
    EXPECT_EQ(listener.events, (std::vector<std::string>{"RR 4"}));
    // An unknown last SR: no sample; jitter still averaged.
    clock.advanceMs(100);
    ASSERT_EQ(feed(rr(700, 0, srTime + 3, 0, 60)), 0);
    plon::TVCPPacketInformation info;
    receiver.StatisticsReceived(info);
    // The mean of 30 and 60; the 90 of the ignored report is not in it.
    EXPECT_EQ(info.averageJitter, 45u);
    receiver.RTT(&last, &avg, &lo, &hi);
    EXPECT_EQ(last, 120);
    // A second sample moves the average by 0.6 / 0.4.
    clock.advanceMs(100);
    ASSERT_EQ(feed(rr(800, 0, srTime, 350, 60)), 0);
    receiver.RTT(&last, &avg, &lo, &hi);
    // 550 ms have passed since the SR and the peer held it for 350.
    EXPECT_EQ(last, 200);
    // 0.6 x 120 + 0.4 x 200 = 152.
    EXPECT_EQ(avg, 152);
    EXPECT_EQ(lo, 120);
    EXPECT_EQ(hi, 200);

    // An SR with its block; NTP keeps its send time and arrival.
    clock.advanceMs(100);
    Bytes sr = {1, 32};
    sr.resize(34);
    // The top bit announces the block and is not part of the count, which comes out as 77. The
    // offsets follow the item: counts at 2 and 6, time at 10, block at 14.
    plon::AssignUWord32ToBuffer(&sr[2], 0x80000000u | 77);
    plon::AssignUWord32ToBuffer(&sr[6], 9999);
    plon::AssignUWord32ToBuffer(&sr[10], 0xABCDEF01u);
    plon::WriteTVCPReportBlock(&sr[14], {3, 4, 900, 60, 0, 0});
    ASSERT_EQ(feed(sr), 0);
    uint32_t sendTime = 0, arrival = 0;
    receiver.NTP(&sendTime, &arrival);
    EXPECT_EQ(sendTime, 0xABCDEF01u);
    EXPECT_EQ(arrival, plon::GetTimeInMs());
    receiver.StatisticsReceived(info);
    EXPECT_EQ(info.srPacketCount, 77u);
    // 0x002 for the SR and 0x004 for the report block.
    EXPECT_EQ(info.flags, 0x006u);
    EXPECT_EQ(info.extendedHighestSequence, 900u);
    EXPECT_EQ(listener.events.back(), "SR 4");
}

TEST_F(TvcpReceiverTest, RepeatedApplicationDataIsFiltered)
{
    // Only 7, just behind 8, is dropped as old. The jump back from 900 to 0 is taken as a new
    // start, with a gap. The first number of an id has no predecessor and also counts as a gap.
    for (uint16_t seq : {5, 6, 8, 7, 900, 0, 65300, 3})
        ASSERT_EQ(feed(wad(seq, "s" + std::to_string(seq))), 0);
    // Numbers are followed per id: 4 after the 3 of id 9 would be no gap, on id 10 it is one.
    ASSERT_EQ(feed(wad(4, "other", 10)), 0);
    EXPECT_EQ(listener.events, (std::vector<std::string>{"WAD 9 s5 gap", "WAD 9 s6", "WAD 9 s8 gap", "WAD 9 s900 gap",
                                                         "WAD 9 s0 gap", "WAD 9 s65300 gap", "WAD 9 s3 gap",
                                                         "WAD 10 other gap"}));
    EXPECT_EQ(engine.wads.size(), 9u);   // every one acknowledged, the old 7 too
    // Without a listener the filter still records.
    receiver.RegisterIncomingTVCPCallback(nullptr);
    ASSERT_EQ(feed(wad(4, "x")), 0);
    receiver.RegisterIncomingTVCPCallback(&listener);
    ASSERT_EQ(feed(wad(5, "y")), 0);
    // No " gap" here: the 4 that arrived while there was no listener still counted as the last
    // number.
    EXPECT_EQ(listener.events.back(), "WAD 9 y");
}

// Two ends joined by a link with a fixed delay each way.
struct End {
    FakeEngine engine;
    Listener listener;
    plon::TVCPSender sender{&engine, "end"};
    plon::TVCPReceiver receiver{&engine, "end"};
    // Ties the engine to the sender and receiver of the same object. An End must therefore stay
    // where it was built: a copy's engine would still point into the original.
    End()
    {
        engine.sender = &sender;
        engine.receiver = &receiver;
        engine.stats = true;
        receiver.RegisterIncomingTVCPCallback(&listener);
        sender.SetSendingStatus(true);
    }
};

struct Link : plon::TVMTransport {
    // Packets with the time they are due. The delay is the same for all, so the queue is in order
    // of arrival and deliver need look only at its front.
    std::deque<std::pair<uint32_t, Bytes>> queue;
    uint32_t delay = 60;
    int SendPacket(const char *, const uint8_t *data, int length, uint8_t) override
    {
        queue.emplace_back(plon::GetTimeInMs() + delay, Bytes(data, data + length));
        return length;
    }
    void deliver(plon::TVCPReceiver &to)
    {
        // The signed difference decides whether a packet is due and holds across a wrap of the
        // millisecond counter.
        while (!queue.empty() && static_cast<int32_t>(plon::GetTimeInMs() - queue.front().first) >= 0) {
            plon::TVCPHeader h{};
            plon::TVMHeaderParser(queue.front().second.data(), static_cast<uint32_t>(queue.front().second.size()))
                .ParseTVCP(h);
            // The packet is read in place, so it may leave the queue only after this call.
            to.IncomingTVCPPacket(h, queue.front().second.data(), static_cast<uint32_t>(queue.front().second.size()));
            queue.pop_front();
        }
    }
};

TEST(TvcpLink, RoundTripScheduleAndLossOverAFakeLink)
{
    wexo::test::FakeClock clock{5000};
    auto drive = clock.driveAll();
    End a, b;
    Link toB, toA;
    a.sender.RegisterSendTransport(&toB);
    b.sender.RegisterSendTransport(&toA);
    std::mt19937 random(11);
    // b reports its reception of a: the blocks a's receiver sees.
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> blocks;   // arrival, ext, cumulative
    uint32_t ext = 0, lost = 0, last = 0;
    std::vector<uint32_t> intervals;
    while (intervals.size() < 1000) {
        // Steps of 1 ms hand over each packet in the very millisecond it is due; larger steps
        // would add to the measured round trip.
        clock.advanceMs(1);
        toB.deliver(b.receiver);
        toA.deliver(a.receiver);
        if (a.sender.TimeToSendTVCPReport()) {
            ASSERT_EQ(a.sender.SendTVCP(0x001, 1), 0);
        }
        if (b.sender.TimeToSendTVCPReport()) {
            // 20 to 99 new packets a report, of which at most a quarter are lost.
            const uint32_t got = 20 + random() % 80;
            ext += got;
            lost += random() % (1 + got / 4);
            b.engine.block = {0, lost, ext, 5, 0, 0};
            ASSERT_EQ(b.sender.SendTVCP(0x001, 2), 0);
            const uint32_t now = plon::GetTimeInMs();
            // 0 means that no report was sent yet; the clock starts at 5000, so no real time is 0.
            if (last)
                intervals.push_back(now - last);
            last = now;
            // Arrival, not sending, because the receiver measures its 3 seconds by the time at
            // which the blocks reach it.
            blocks.emplace_back(now + toA.delay, ext, lost);
        }
    }
    uint16_t rtt = 0, avg = 0, lo = 0, hi = 0;
    a.receiver.RTT(&rtt, &avg, &lo, &hi);
    // 60 ms each way. The time a report waits at the peer may be up to 1499 ms and is taken off.
    EXPECT_NEAR(rtt, 120, 2);
    EXPECT_NEAR(avg, 120, 2);
    EXPECT_GE(lo, 118);
    EXPECT_LE(hi, 122);
    double sum = 0;
    for (uint32_t i : intervals) {
        EXPECT_GE(i, 500u);
        EXPECT_LE(i, 1499u);
        sum += i;
    }
    // Intervals spread evenly over 500 to 1499 have a mean of 999.5; over 1000 of them it strays
    // by about 9, so 40 leaves ample room.
    EXPECT_NEAR(sum / intervals.size(), 1000, 40);

    // The 3-second loss: recomputed by NumPy from the blocks as they arrived.
    std::ostringstream input;
    for (auto [t, e, l] : blocks)
        input << t << ' ' << e << ' ' << l << '\n';
    // The first block only sets the base. The first block more than 3000 ms after it closes the
    // window and becomes the next base. With 240 packets expected and 30 lost the result is 30 x
    // 100 / 240 = 12, rounded down.
    const char *model = R"(
import sys, numpy as np
rows = np.loadtxt(sys.stdin, dtype=np.int64, ndmin=2)
base = None
for t, e, l in rows:
    if base is None or t - base[0] > 3000:
        if base is not None:
            exp = e - base[1]
            print(int(np.clip((l - base[2]) * 100 // exp, 0, 100)) if exp > 0 else 0)
        base = (t, e, l)
)";
    const auto out = wexo::test::runPython(model, {}, input.str());
    ASSERT_EQ(out.exitCode, 0);
    std::istringstream lines(out.out);
    std::vector<int> want;
    for (int v; lines >> v;)
        want.push_back(v);
    std::vector<int> got;
    for (auto [loss, r] : a.listener.network) {
        got.push_back(loss);
        EXPECT_NEAR(r, 120, 2);
    }
    // The last blocks may still have been on the link.
    ASSERT_GE(want.size(), got.size());
    // The model knows every block sent, the receiver only those delivered before the loop ended,
    // so the model may be one window ahead.
    ASSERT_GE(got.size(), want.size() - 1);
    want.resize(got.size());
    EXPECT_EQ(got, want);
    // Guards against comparing lists that are nearly empty. A window lasts at most about 4.5 s, so
    // the roughly 1000 s of the run give more than 200.
    EXPECT_GT(got.size(), 200u);
}

TEST_F(TvcpSenderTest, DumpToolPrintsEachItemOfACapture)
{
    sender.SetSendingStatus(true);
    engine.stats = true;
    engine.block = {12, 34, 70000, 9, 0, 0};
    engine.packets = 5;
    engine.bytes = 600;
    const uint8_t data[] = {0xAB, 0xCD};
    const uint16_t list[] = {100, 101, 103, 117};
    // 0x389 asks for a report, key frame, WAD, AWAD and NACK. The id 0x4001 is printed as 1, since
    // only its lower 14 bits are sent.
    ASSERT_EQ(sender.SendTVCP(0x389, 7, false, 3, 2, 0x4001, data, 2, 44, 4, list), 0);
    const uint32_t now = plon::GetTimeInMs();
    std::vector<wexo::tools::UdpDatagram> datagrams;
    datagrams.push_back({1500, 4000, 5000, capture.packets.at(0)});
    datagrams.push_back({2000, 4000, 5000, {0, 7, 0x05, 3, 9, 1}});   // runs past the end
    Bytes media(20, 0);
    plon::BuildTVMHeader(media.data(), 7, 0, plon::kTvmVideo, 0, 1, 0);
    // This datagram has no line in the expected output: the tool passes over media packets.
    datagrams.push_back({2500, 4000, 5000, media});
    const std::string dir = ::testing::TempDir();
    ASSERT_TRUE(wexo::tools::writePcap(dir + "tvcp_dump.pcap", datagrams));
    const std::string tool = wexo::test::binaryDir() + "/tools/wexo-tvcp-dump";
    // The sanitizer build makes no tools; everywhere else the tests depend on it.
    if (access(tool.c_str(), X_OK) != 0)
        GTEST_SKIP() << tool << " is not built here";
    const auto out = wexo::test::runOracle(wexo::test::shellQuote(tool) + " " +
                                           wexo::test::shellQuote(dir + "tvcp_dump.pcap"));
    ASSERT_EQ(out.exitCode, 0);
    const std::string p = "0.000 4000->5000 index=7 ";   // ms from the first record
    // The clock has not moved since the packet was sent, so now is also the time inside the SR.
    EXPECT_EQ(out.out, p + "SR packets=5 bytes=600 time=" + std::to_string(now) +
                           " fraction=12 lost=34 highest=70000 jitter=9 lsr=0 dlsr=0\n" + p +
                           "KEYFRAME stream=3 type=2 counter=1\n" + p + "WAD id=1 seq=0 data=abcd\n" + p +
                           "AWAD id=1 (44,0x0000)\n" + p + "NACK (100,0x0005) (117,0x0000)\n" +
                           "0.500 4000->5000 index=7 void: an item runs past the end\n");
    // A file that cannot be opened and a missing argument both end with exit code 2.
    EXPECT_EQ(wexo::test::runOracle(wexo::test::shellQuote(tool) + " /nonexistent.pcap 2>/dev/null").exitCode, 2);
    EXPECT_EQ(wexo::test::runOracle(wexo::test::shellQuote(tool) + " 2>/dev/null").exitCode, 2);
}

} // namespace plon_tvcp_test
