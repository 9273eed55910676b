// wexo:sanitize
#include "modules/utility/interface/rtp_dump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using ruvedor::RtpDump;
using wexo::test::readFile;
using wexo::test::TempDir;

// 30 bytes in all: 14 for the text line with its space and line end, and 16 zero bytes for the
// header. The zeros are a separate string because a string built from a plain literal would end at
// the first zero.
const std::string kFileStart = std::string("#!rtpplay1.0 \n") + std::string(16, '\0');

// Creates and destroys the dump with the scope. A test that destroys the dump itself must set d to
// null, or it would be destroyed twice.
struct Dump {
    RtpDump* d = RtpDump::CreateRtpDump("/test", __FILE__, __LINE__);
    ~Dump() { RtpDump::DestroyRtpDump(d, "/test"); }
};

// Fills a packet with a pattern that changes from byte to byte, so shifted or lost data shows in a
// comparison. The second byte is what decides between RTP and RTCP in these tests. The length must
// be at least 1, because the first byte is written without a check.
std::vector<uint8_t> packet(size_t length, uint8_t secondByte)
{
    std::vector<uint8_t> p(length);
    for (size_t i = 0; i < length; ++i)
        p[i] = static_cast<uint8_t>(i * 7 + 3);
    p[0] = 0x80;
    if (length > 1)
        p[1] = secondByte;
    return p;
}

// Walks the records after the file start the way the RTP tools' reader does
// (record length, RTP length, offset, packet); fails on a torn record.
struct Record {
    // The record length includes the 8 header bytes, so a 172-byte packet has 180 here. The second
    // field is the packet's own length, or 0 for RTCP.
    uint16_t length, plen;
    uint32_t offset;
    std::string data;
};
std::vector<Record> records(const std::string& file)
{
    std::vector<Record> out;
    EXPECT_EQ(kFileStart, file.substr(0, kFileStart.size()));
    size_t pos = kFileStart.size();
    // Goes through an unsigned byte because char may be signed, and a byte such as 0xb4 would
    // otherwise spread its sign into the higher bits when combined.
    auto u8 = [&](size_t i) { return static_cast<uint8_t>(file[i]); };
    while (pos < file.size()) {
        EXPECT_LE(pos + 8, file.size());
        Record r;
        r.length = static_cast<uint16_t>(u8(pos) << 8 | u8(pos + 1));
        r.plen = static_cast<uint16_t>(u8(pos + 2) << 8 | u8(pos + 3));
        // The fields are big-endian. The first byte is widened to 32 bits before the shift so that
        // its top bit does not land in the sign of an int.
        r.offset = static_cast<uint32_t>(u8(pos + 4)) << 24 | u8(pos + 5) << 16 | u8(pos + 6) << 8 | u8(pos + 7);
        EXPECT_GE(r.length, 8);
        EXPECT_LE(pos + r.length, file.size());
        // The record length counts its own header, so 8 is taken off to get the packet bytes.
        r.data = file.substr(pos + 8, r.length - 8u);
        out.push_back(r);
        pos += r.length;
    }
    return out;
}

TEST(RtpDump, EmptyDumpIsTheFirstLineAndAZeroHeader)
{
    TempDir dir;
    Dump w;
    EXPECT_FALSE(w.d->IsActive());
    // Start alone already puts the file start in place: no packet is written before the file is
    // compared below.
    ASSERT_EQ(0, w.d->Start(dir.file("a.rtp").c_str()));
    EXPECT_TRUE(w.d->IsActive());
    EXPECT_EQ(0, w.d->Stop());
    EXPECT_FALSE(w.d->IsActive());
    const std::string f = readFile(dir.file("a.rtp"));
    EXPECT_EQ(30u, f.size());
    EXPECT_EQ(kFileStart, f);
}

TEST(RtpDump, RecordsCarryLengthRtpLengthAndOffset)
{
    TempDir dir;
    Dump w;
    // Taken before Start, so the time measured from here is an upper limit for the record offsets,
    // apart from steps of the wall clock.
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(0, w.d->Start(dir.file("b.rtp").c_str()));
    // The last column is the RTP length expected in the record: the full length for RTP, 0 for
    // RTCP. The rows 199 and 200 sit on either side of one edge of the RTCP range, and 193 and 192
    // on either side of another.
    struct Case {
        size_t length;
        uint8_t secondByte;
        uint16_t plen;
    } cases[] = {
        {172, 0x00, 172},  // PCMU payload type 0
        {52, 200, 0},      // sender report
        {32, 192, 0},      // full intra request
        {40, 207, 0},
        {24, 199, 24},     // 193..199 are RTP payload types with the marker bit
        {12, 193, 12},
        {1, 0, 1},         // too short to judge: RTP
    };
    // The temporary packet lives until the end of the full expression, so its pointer is valid for
    // the duration of the call.
    for (const Case& c : cases)
        ASSERT_EQ(0, w.d->DumpPacket(packet(c.length, c.secondByte).data(), static_cast<uint16_t>(c.length)));
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before).count();
    EXPECT_EQ(0, w.d->Stop());

    const std::string f = readFile(dir.file("b.rtp"));
    // The first record begins right after the 30-byte start: 0x00b4 is 180, the 172 bytes plus the
    // header, and 0x00ac is 172.
    EXPECT_EQ("00b400ac", wexo::test::toHex(f.substr(30, 4)));
    const auto recs = records(f);
    ASSERT_EQ(std::size(cases), recs.size());
    for (size_t i = 0; i < recs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].length + 8, recs[i].length);
        EXPECT_EQ(cases[i].plen, recs[i].plen);
        const auto p = packet(cases[i].length, cases[i].secondByte);
        EXPECT_EQ(std::string(p.begin(), p.end()), recs[i].data);
        // The wall clock may step, but not by seconds within a test.
        EXPECT_LE(recs[i].offset, static_cast<uint32_t>(elapsedMs + 1000));
    }
    // The second record starts at 30 + 8 + 172 = 210. Its length 0x003c is 60, from 52 + 8, and
    // the RTP length is 0 for the sender report.
    EXPECT_EQ("003c0000", wexo::test::toHex(f.substr(30 + 8 + 172, 4)));
}

// What we write, turned into a pcap by the shared Python reader of the
// format, reads in tshark as the packets we dumped: RTP fields and bytes, the
// RTCP record to the RTCP port.
TEST(RtpDump, WrittenFileReadsInTsharkThroughPcap)
{
    TempDir dir;
    const std::string dump = dir.file("w.rtp");
    std::vector<std::vector<uint8_t>> sent;
    {
        // The inner scope ends the dump before the converter opens the file.
        Dump w;
        ASSERT_EQ(0, w.d->Start(dump.c_str()));
        for (uint16_t i = 0; i < 12; ++i) {
            // Only the 160 payload bytes of the pattern remain; the 12 header bytes are replaced
            // below by a header with known fields.
            std::vector<uint8_t> p = packet(12 + 160, 0);
            // Starts near the top so that the sequence number wraps: i = 5 gives 65535 and i = 6
            // gives 0.
            const uint16_t seq = uint16_t(65530 + i);
            const uint32_t ts = 160u * i, ssrc = 0xCAFE0000u + (i % 2);
            const uint8_t head[12] = {0x80, 0, uint8_t(seq >> 8), uint8_t(seq), uint8_t(ts >> 24),
                                      uint8_t(ts >> 16), uint8_t(ts >> 8), uint8_t(ts),
                                      uint8_t(ssrc >> 24), uint8_t(ssrc >> 16), uint8_t(ssrc >> 8),
                                      uint8_t(ssrc)};
            std::copy(head, head + 12, p.begin());
            sent.push_back(p);
            // Placed after the seventh RTP packet, so it has index 7 and the list holds 13
            // packets.
            if (i == 6)
                sent.push_back(packet(28, 200));  // a sender report
        }
        for (const auto& p : sent)
            ASSERT_EQ(0, w.d->DumpPacket(p.data(), static_cast<uint16_t>(p.size())));
        ASSERT_EQ(0, w.d->Stop());
    }
    const std::string pcap = dir.file("w.pcap");
    ASSERT_EQ(0, wexo::test::runOracle("/usr/bin/python3 " +
                                       wexo::test::shellQuote(wexo::test::sourceDir() +
                                                              "/tests/support/rtpdump2pcap.py") +
                                       " " + wexo::test::shellQuote(dump) + " " +
                                       wexo::test::shellQuote(pcap))
                     .exitCode);
    // The port is mapped to RTP explicitly, since tshark has no other sure way to tell from the
    // UDP packet. The fields come out tab-separated in the order asked for, one line per packet.
    const auto shark = wexo::test::runOracle(
        "tshark -r " + wexo::test::shellQuote(pcap) +
        " -d udp.port==5004,rtp -T fields -e udp.dstport -e rtp.seq -e rtp.timestamp -e rtp.ssrc"
        " -e udp.payload 2>/dev/null");
    ASSERT_EQ(0, shark.exitCode);
    std::vector<std::string> lines;
    std::istringstream in(shark.out);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    ASSERT_EQ(sent.size(), lines.size());
    // Two counters: i runs over all packets, rtp over the RTP ones alone, because the expected
    // sequence number, timestamp and source follow from the latter.
    for (size_t i = 0, rtp = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string hex = wexo::test::toHex(std::string(sent[i].begin(), sent[i].end()));
        if (sent[i][1] == 200) {
            // The three RTP columns are empty for this packet, which leaves four tabs between the
            // port and the payload.
            EXPECT_EQ("5005\t\t\t\t" + hex, lines[i]);
            continue;
        }
        char want[96];
        // The mask repeats the 16-bit wrap: for rtp = 6, 65536 becomes 0. The timestamp is then
        // 160 * 6 = 960.
        snprintf(want, sizeof want, "5004\t%u\t%u\t0x%08x\t", unsigned((65530 + rtp) & 0xFFFF),
                 unsigned(160 * rtp), 0xCAFE0000u + unsigned(rtp % 2));
        EXPECT_EQ(std::string(want) + hex, lines[i]);
        ++rtp;
    }
}

TEST(RtpDump, RefusalsAndInactiveWrites)
{
    TempDir dir;
    Dump w;
    const auto p = packet(20, 0);
    EXPECT_EQ(0, w.d->DumpPacket(p.data(), 20));  // not active: nothing to do
    EXPECT_EQ(-1, w.d->Start(nullptr));
    // The directory does not exist, so the file cannot be opened. A failed Start must leave the
    // dump inactive.
    EXPECT_EQ(-1, w.d->Start(dir.file("missing/dir/c.rtp").c_str()));
    EXPECT_FALSE(w.d->IsActive());

    ASSERT_EQ(0, w.d->Start(dir.file("c.rtp").c_str()));
    EXPECT_EQ(-1, w.d->DumpPacket(nullptr, 20));
    EXPECT_EQ(-1, w.d->DumpPacket(p.data(), 0));
    // 65528 + 8 is 65536, one more than the 16-bit record length can hold, so the packet is
    // refused. 65527 + 8 is 65535 and just fits.
    std::vector<uint8_t> huge(65528, 0);
    EXPECT_EQ(-1, w.d->DumpPacket(huge.data(), 65528));
    std::vector<uint8_t> largest(65527, 0);
    EXPECT_EQ(0, w.d->DumpPacket(largest.data(), 65527));
    EXPECT_EQ(0, w.d->Stop());
    EXPECT_EQ(0, w.d->DumpPacket(p.data(), 20));
    const std::string f = readFile(dir.file("c.rtp"));
    // Room for exactly one record: neither the refused packets nor the one dumped after Stop left
    // bytes in the file.
    ASSERT_EQ(30u + 8 + 65527, f.size());
    EXPECT_EQ("ffff", wexo::test::toHex(f.substr(30, 2)));
}

TEST(RtpDump, RestartClosesTheOldFile)
{
    TempDir dir;
    Dump w;
    const auto p = packet(60, 8);
    ASSERT_EQ(0, w.d->Start(dir.file("1.rtp").c_str()));
    ASSERT_EQ(0, w.d->DumpPacket(p.data(), 60));
    // Started again without a Stop in between. This has to finish the first file and send later
    // packets to the second.
    ASSERT_EQ(0, w.d->Start(dir.file("2.rtp").c_str()));
    ASSERT_EQ(0, w.d->DumpPacket(p.data(), 60));
    ASSERT_EQ(0, w.d->DumpPacket(p.data(), 60));
    // Destruction flushes and closes the second file.
    RtpDump::DestroyRtpDump(w.d);
    // Keeps the holder's destructor from destroying the same dump again; a null pointer is
    // accepted there.
    w.d = nullptr;
    EXPECT_EQ(1u, records(readFile(dir.file("1.rtp"))).size());
    EXPECT_EQ(2u, records(readFile(dir.file("2.rtp"))).size());
    RtpDump::DestroyRtpDump(nullptr);
}

TEST(RtpDump, TwoThreadsNeverInterleaveRecords)
{
    TempDir dir;
    Dump w;
    ASSERT_EQ(0, w.d->Start(dir.file("t.rtp").c_str()));
    // Both threads share the one dump, but each builds its own packet. The return values are not
    // checked here; a lost record shows up in the count of 1000 below.
    auto run = [&](size_t length, uint8_t pt) {
        const auto p = packet(length, pt);
        for (int i = 0; i < 500; ++i)
            w.d->DumpPacket(p.data(), static_cast<uint16_t>(length));
    };
    // The two kinds differ in length and in RTP length, so a header of one mixed with bytes of the
    // other cannot pass as a valid pair.
    std::thread a(run, 172, 0), b(run, 52, 200);
    a.join();
    b.join();
    // After both joins, so no write can come later, and before the read, so that the file is
    // complete.
    w.d->Stop();
    const auto recs = records(readFile(dir.file("t.rtp")));
    ASSERT_EQ(1000u, recs.size());
    // 172 + 8 = 180 with the full RTP length, or 52 + 8 = 60 with 0 for RTCP.
    for (const Record& r : recs)
        EXPECT_TRUE((r.length == 180 && r.plen == 172) || (r.length == 60 && r.plen == 0));
}

} // namespace
