// wexo:sanitize
#include "modules/utility/source/pcap_reader.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/modules/audio_processing/trace_lines.h"
#include "tests/support/test_support.h"

using namespace ruvedor;
using wexo::test::apm::TraceLines;

namespace {

// The captures of pcap_cases.py, made once for all tests.
const std::string& casesDir()
{
    // Both statics are built on the first call and live until the program exits, so the captures
    // stay on disk for every later test. The order matters: the lambda uses dir, which has to
    // exist first, and as a static it needs no capture.
    static wexo::test::TempDir dir;
    static bool made = [] {
        const auto r = wexo::test::runOracle(
            "/usr/bin/python3 " +
            wexo::test::shellQuote(wexo::test::sourceDir() + "/tests/modules/utility/pcap_cases.py") + " " +
            wexo::test::shellQuote(dir.path()));
        return r.exitCode == 0;
    }();
    // Checked on each call rather than inside the initializer, so a failed generation shows up in
    // every test that asks for the directory, not only in the first.
    EXPECT_TRUE(made);
    return dir.path();
}

// One RTP packet as tshark reports it. The number counts all frames of the capture, RTP or not;
// payloadLength excludes the UDP header; offsetMs is relative to the first packet kept.
struct Expected {
    uint32_t number;
    uint32_t ssrc;
    int pt;
    int seq;
    uint32_t payloadLength;
    uint32_t offsetMs;
    std::string payloadHex;
};

// What tshark finds in a capture, less what the reader leaves out on purpose:
// IPv4 fragments and UDP payloads over 4096 bytes. Also the record count.
std::vector<Expected> tsharkRtp(const std::string& path, uint32_t* records)
{
    // The order of the -e options fixes the column indexes f[0] to f[8] used below. Reassembly is
    // off so that fragments appear as frames of their own and can be filtered, and the two ports
    // are forced to RTP because tshark does not assume it.
    const auto r = wexo::test::runOracle(
        "tshark -r " + wexo::test::shellQuote(path) +
        " -o ip.defragment:FALSE -d udp.port==5004,rtp -d udp.port==5006,rtp -T fields -e frame.number"
        " -e rtp.ssrc -e rtp.p_type -e rtp.seq -e udp.length -e frame.time_epoch -e ip.flags.mf"
        " -e ip.frag_offset -e udp.payload -E occurrence=f 2>/dev/null");
    EXPECT_EQ(r.exitCode, 0);
    std::vector<Expected> out;
    std::istringstream lines(r.out);
    std::string line;
    int64_t start = -1;
    *records = 0;
    while (std::getline(lines, line)) {
        // Counted before any filtering: tshark prints a row for each frame, including those
        // without RTP fields.
        ++*records;
        std::vector<std::string> f;
        std::istringstream cols(line);
        std::string c;
        while (std::getline(cols, c, '\t'))
            f.push_back(c);
        // getline yields nothing after a trailing tab, so a row whose last column is empty comes
        // out short; padding keeps the indexing below in bounds.
        f.resize(9);
        // An empty SSRC means the frame is not RTP. The offset is tested as well as the flag
        // because a last fragment has the more-fragments flag clear but a nonzero offset.
        if (f[1].empty() || f[6] == "1" || (!f[7].empty() && f[7] != "0"))
            continue;
        // udp.length includes the 8-byte UDP header: 2008 there is a payload of 2000.
        const uint32_t payload = std::stoul(f[4]) - 8;
        if (payload > 4096)
            continue;
        const size_t dot = f[5].find('.');
        const int64_t us = std::stoll(f[5].substr(0, dot)) * 1000000 + std::stoll(f[5].substr(dot + 1, 6));
        // Each absolute time is rounded to a millisecond before the subtraction, which can differ
        // from rounding the difference: packets at 0.4 and 1.5 ms become 0 and 2, so the offset is
        // 2 although they lie 1.1 ms apart.
        const int64_t ms = (us + 500) / 1000;
        if (start < 0)
            start = ms;
        out.push_back({static_cast<uint32_t>(std::stoul(f[0])), static_cast<uint32_t>(std::stoul(f[1], nullptr, 16)),
                       std::stoi(f[2]), std::stoi(f[3]), payload, static_cast<uint32_t>(ms - start), f[8]});
    }
    return out;
}

} // namespace

// The same traffic behind every link type and in both byte orders, against tshark.
TEST(PcapReader, MatchesTsharkOnEveryCapture)
{
    // A copy, since each reader and its markers end with their loop pass. ether_le must stay ahead
    // of ether_be in the list for the comparison at the end.
    std::vector<RtpPacketMarker> little;
    for (const char* name :
         {"ether_le", "ether_be", "null_le", "null_be", "sll", "sll2", "upper_pdu", "t2p_v4", "t2p_v6"}) {
        SCOPED_TRACE(name);
        const std::string path = casesDir() + "/" + name + ".pcap";
        uint32_t records = 0;
        const auto expected = tsharkRtp(path, &records);
        // Guards against a vacuous pass: with no rows from tshark the loops below would compare
        // nothing.
        ASSERT_GE(expected.size(), 6u);
        PcapReader reader;
        ASSERT_TRUE(reader.Init(path.c_str()));
        EXPECT_EQ(reader.TotalRecords(), records);
        const auto& markers = reader.Markers();
        ASSERT_EQ(markers.size(), expected.size());
        std::map<uint32_t, std::pair<size_t, int>> summary;   // ssrc -> count, first pt
        for (size_t i = 0; i < markers.size(); ++i) {
            const auto& m = markers[i];
            const auto& e = expected[i];
            EXPECT_EQ(m.packet_number, e.number) << i;
            EXPECT_EQ(m.ssrc, e.ssrc) << i;
            EXPECT_EQ(m.payload_type, e.pt) << i;
            EXPECT_EQ(m.sequence_number, e.seq) << i;
            EXPECT_EQ(m.payload_length, e.payloadLength) << i;
            EXPECT_EQ(m.time_offset_ms, e.offsetMs) << i;
            auto& s = summary[e.ssrc];
            if (s.first++ == 0)
                s.second = e.pt;
        }
        // With the sizes equal, an SSRC unknown to tshark still fails below, because the map
        // lookup creates it with a count of 0.
        ASSERT_EQ(reader.SsrcPackets().size(), summary.size());
        for (const auto& [ssrc, numbers] : reader.SsrcPackets())
            EXPECT_EQ(numbers.size(), summary[ssrc].first) << std::hex << ssrc;

        // Playback: the payloads in order, until the 2000-byte one, which does
        // not fit the packet buffer and ends it.
        RtpFileReader::Packet packet;
        size_t played = 0;
        while (reader.NextPacket(&packet)) {
            ASSERT_LT(played, expected.size());
            EXPECT_EQ(wexo::test::toHex(std::string(reinterpret_cast<char*>(packet.data), packet.length)),
                      expected[played].payloadHex);
            EXPECT_EQ(packet.time_ms, expected[played].offsetMs);
            ++played;
        }
        // Counts only the leading packets that fit, so smaller ones after the first oversized
        // payload must not have been played.
        size_t playable = 0;
        while (playable < expected.size() && expected[playable].payloadLength <= 1500)
            ++playable;
        EXPECT_EQ(played, playable);

        if (std::string(name) == "ether_le")
            little = markers;
        // The tshark rows carry no payload position, address or port, so these are checked by
        // comparing the two byte orders with each other.
        if (std::string(name) == "ether_be") {
            ASSERT_EQ(little.size(), markers.size());
            for (size_t i = 0; i < markers.size(); ++i) {
                EXPECT_EQ(little[i].payload_pos, markers[i].payload_pos);
                EXPECT_EQ(little[i].source_ip, markers[i].source_ip);
                EXPECT_EQ(little[i].dest_port, markers[i].dest_port);
            }
        }
    }
}

TEST(PcapReader, SummaryGoesToTheTrace)
{
    TraceLines trace;
    PcapReader reader;
    ASSERT_TRUE(reader.Init((casesDir() + "/three.pcap").c_str()));
    const auto lines = trace.drain();
    // One of the four records is not RTP, yet it takes a number: the second marker below is packet
    // 3.
    EXPECT_EQ(TraceLines::count(lines, "Total packets in file: 4"), 1u);
    EXPECT_EQ(TraceLines::count(lines, "Total RTP/RTCP packets: 3"), 1u);
    EXPECT_EQ(TraceLines::count(lines, "SSRC: 11223344, 3 packets, pt=96"), 1u);
    const auto& m = reader.Markers();
    ASSERT_EQ(m.size(), 3u);
    // Captured on whole milliseconds, then 1234.5 ms and 2 s later.
    EXPECT_EQ(m[0].time_offset_ms, 0u);
    EXPECT_EQ(m[1].time_offset_ms, 1235u);
    EXPECT_EQ(m[2].time_offset_ms, 2000u);
    EXPECT_EQ(m[1].packet_number, 3u);
    // Addresses are held as numbers with the first octet in the highest byte, whatever the host's
    // byte order.
    EXPECT_EQ(m[0].source_ip, 0x0A000001u);
    EXPECT_EQ(m[0].dest_ip, 0x0A000002u);
    EXPECT_EQ(m[0].source_port, 40000);
    EXPECT_EQ(m[0].dest_port, 5004);

    // A payload that does not fit the caller's buffer is not returned.
    uint8_t small[10];
    // len goes in as the buffer's capacity. Ten bytes cannot hold even the fixed 12-byte RTP
    // header, so the first packet is already too large.
    uint32_t len = sizeof(small), t = 0;
    EXPECT_EQ(reader.NextPcap(small, &len, &t), -1);
}

TEST(PcapReader, RefusesWhatItCannotRead)
{
    TraceLines trace;
    struct {
        const char* file;
        const char* line;
    } cases[] = {
        {"link105.pcap", "pcap: unsupported link type 105"},
        {"magic.pcap", "pcap: unknown magic"},
        {"version.pcap", "pcap: unsupported version 2.3"},
        {"truncated.pcap", "Failed reading file!"},
        {"empty.pcap", "pcap: short global header"},
        {"missing.pcap", "ERROR: Can't open file: "},
    };
    for (const auto& c : cases) {
        PcapReader reader;
        EXPECT_FALSE(reader.Init((casesDir() + "/" + c.file).c_str())) << c.file;
        RtpFileReader::Packet packet;
        // A reader whose Init failed must also refuse playback instead of handing out a packet.
        EXPECT_FALSE(reader.NextPacket(&packet)) << c.file;
        EXPECT_EQ(TraceLines::count(trace.drain(), c.line), 1u) << c.file;
    }
    // The factory reports a bad file or an unknown format as null. The second call uses a readable
    // capture, so only the format value 7 can cause the refusal.
    EXPECT_EQ(RtpFileReader::Create(RtpFileReader::kPcap, (casesDir() + "/truncated.pcap").c_str()), nullptr);
    EXPECT_EQ(RtpFileReader::Create(7, (casesDir() + "/three.pcap").c_str()), nullptr);
    RtpFileReader* ok = RtpFileReader::Create(RtpFileReader::kPcap, (casesDir() + "/three.pcap").c_str());
    EXPECT_NE(ok, nullptr);
    // The caller owns what Create returns; deleting null is harmless if the expectation above
    // failed.
    delete ok;
}
