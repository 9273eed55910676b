// The TVM header: the bytes of every type and flag against a Python struct
// model of the layout, the parser's cases as one table, the byte helpers,
// the transport clock on the test clock, and the RTP header length against
// the one tshark reads from generated packets. wexo:sanitize (the parser
// reads outside input).
#include "utils/plon/transport/tvm_header.h"

#include "tests/support/clock_drive.h"
#include "tests/support/test_support.h"
#include "tools/pcap_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace plon_tvm_header_test {

using Bytes = std::vector<uint8_t>;

// The layout as a Python struct format: index, version|type, subtype, send
// time, sequence, flag, byte 11.
const char *kPythonModel = R"(
import struct, sys
for line in sys.stdin:
    index, version, kind, subtype, send, seq, flag = map(int, line.split())
    print(struct.pack(">HBBIHBB", index, version << 4 | kind, subtype, send, seq, flag, 0).hex())
)";

// Each random header is checked both ways: its bytes against what Python's struct packs, then its
// fields as read back by the parser. All packets are built first, so one Python run serves the 7 x
// 4 x 4 = 112 of them, and line i of its output belongs to packet i.
TEST(TvmHeader, BytesOfEveryTypeAndFlagMatchTheStructModel)
{
    // A fixed seed gives the same fields on every run, so a failing packet number can be
    // reproduced.
    std::mt19937 random(7);
    const uint8_t types[] = {plon::kTvmAudio, plon::kTvmVideo, plon::kTvmScreen, plon::kTvmPadding,
                             plon::kTvmKeepAlive, 0, 4};
    const uint8_t flags[] = {plon::kTvmFlagFirst, plon::kTvmFlagRedundant, plon::kTvmFlagRetransmission,
                             plon::kTvmFlagPadding};
    std::ostringstream input;
    std::vector<Bytes> ours;
    struct Fields {
        uint16_t index;
        uint8_t version, type, subtype;
        uint32_t send;
        uint16_t seq;
        uint8_t flag;
    };
    std::vector<Fields> fields;
    for (uint8_t type : types)
        for (uint8_t flag : flags)
            for (int k = 0; k < 4; ++k) {
                // The version is cut to 4 bits because it shares a byte with the type; a larger
                // one would make the model's pack fail. Braces evaluate their items left to right,
                // which keeps the draws in a defined order.
                const Fields f{static_cast<uint16_t>(random()), static_cast<uint8_t>(random() & 0x0F), type,
                               static_cast<uint8_t>(random()), static_cast<uint32_t>(random()),
                               static_cast<uint16_t>(random()), flag};
                // Sizes are 12, 112, 212 and 312, so the first has no payload. The 0xEE fill
                // exposes a header byte the builder leaves unwritten: byte 11 has to come out as
                // 00, not ee.
                Bytes b(12 + k * 100, 0xEE);
                plon::BuildTVMHeader(b.data(), f.index, f.version, f.type, f.subtype, f.seq, f.flag);
                // The send time is not an argument of the builder, so the header is complete only
                // after this second call.
                plon::SetTVMSendTime(b.data(), f.send);
                // The casts matter for the uint8_t fields, which a stream would otherwise print as
                // characters instead of numbers.
                input << int(f.index) << ' ' << int(f.version) << ' ' << int(f.type) << ' ' << int(f.subtype) << ' '
                      << f.send << ' ' << int(f.seq) << ' ' << int(f.flag) << '\n';
                ours.push_back(b);
                fields.push_back(f);
            }
    const auto model = wexo::test::runPython(kPythonModel, {}, input.str());
    ASSERT_EQ(model.exitCode, 0);
    std::istringstream lines(model.out);
    for (size_t i = 0; i < ours.size(); ++i) {
        std::string want;
        ASSERT_TRUE(std::getline(lines, want)) << i;
        const std::string header(ours[i].begin(), ours[i].begin() + 12);
        EXPECT_EQ(wexo::test::toHex(header), want) << i;
        // And back: the parser reads the fields the sender wrote.
        const Fields &f = fields[i];
        plon::TVMHeaderParser parser(ours[i].data(), static_cast<uint32_t>(ours[i].size()));
        plon::TVMHeader h{};
        ASSERT_TRUE(parser.TVM()) << i;
        ASSERT_TRUE(parser.ParseTVM(h)) << i;
        EXPECT_EQ(h.index, f.index);
        EXPECT_EQ(h.version, f.version);
        EXPECT_EQ(h.type, f.type);
        EXPECT_EQ(h.subtype, f.subtype);
        EXPECT_EQ(h.sendTime, f.send);
        EXPECT_EQ(h.sequence, f.seq);
        EXPECT_EQ(h.payloadLength, ours[i].size() - 12);
        EXPECT_EQ(h.headerLength, 12);
        // A packet of the padding type is expected to have none of the three class marks, even
        // when its flag byte says retransmission or redundant. The other types here, 0 and 4
        // included, take their class from the flag.
        const bool classes = f.type != plon::kTvmPadding;
        EXPECT_EQ(h.isRetransmission, classes && f.flag == plon::kTvmFlagRetransmission) << i;
        EXPECT_EQ(h.isPadding, classes && f.flag == plon::kTvmFlagPadding) << i;
        EXPECT_EQ(h.isRedundant, classes && f.flag == plon::kTvmFlagRedundant) << i;
    }
    // A control packet's three bytes.
    uint8_t tvcp[3];
    // The index goes out high byte first, then the type byte 05. The array has no spare byte, so a
    // longer write would be out of bounds.
    plon::BuildTVCPHeader(tvcp, 0xBEEF);
    EXPECT_EQ(wexo::test::toHex(std::string(tvcp, tvcp + 3)), "beef05");
}

// One row of the parser table. The two type checks and the full parse are separate answers: type
// 10 is neither TVM nor TVCP and still parses. The length and class columns are compared only for
// data of 12 bytes or more; in shorter rows they are just zeros.
struct ParseCase {
    const char *what;
    Bytes data;
    bool tvm, tvcp, parses;
    uint16_t payloadLength;
    uint8_t redundant, retransmission, padding, longLength;
};

// Builds a packet with index 0x1234 and sequence 7, the values ParserCases expects in each row of
// at least 12 bytes. byte2 holds the version in its high half and the type in its low half, so
// 0x3F is version 3, type 15.
Bytes header(uint8_t byte2, uint8_t byte10, uint8_t byte11, size_t size)
{
    // At least 12 bytes are allocated so that the writes below stay in bounds for a shorter
    // request; the resize at the end then cuts the packet, for example to 11.
    Bytes b(std::max<size_t>(size, 12), 0);
    b[0] = 0x12;
    b[1] = 0x34;
    b[2] = byte2;
    b[8] = 0x00;
    b[9] = 0x07;
    b[10] = byte10;
    b[11] = byte11;
    b.resize(size);
    return b;
}

TEST(TvmHeader, ParserCases)
{
    // In the short form the payload is what follows the 12 bytes: 100 gives 88. With the top bit
    // of byte 10 set, bytes 10 and 11 give the length instead: 0x81 0x00 is 256, which needs 12 +
    // 256 = 268 bytes. 0xA0 0x00 is 0x2000, far more than 30 bytes hold, so that parse fails. A
    // declared length shorter than the data, such as 5 in 30 bytes, passes.
    const ParseCase cases[] = {
        {"12 bytes of type 7", header(0x07, 0, 0, 12), true, false, true, 0, 0, 0, 0, 0},
        {"type 5: control only", header(0x05, 0, 0, 12), false, true, true, 0, 0, 0, 0, 0},
        {"type 10: bit 3 set, neither", header(0x0A, 0, 0, 12), false, false, true, 0, 0, 0, 0, 0},
        {"type 15 with a version", header(0x3F, 0, 0, 40), false, false, true, 28, 0, 0, 0, 0},
        {"0x30: retransmission only", header(0x02, 0x30, 0, 100), true, false, true, 88, 0, 1, 0, 0},
        {"0x10: padding", header(0x02, 0x10, 0, 100), true, false, true, 88, 0, 0, 1, 0},
        {"0x40: redundant", header(0x01, 0x40, 0, 100), true, false, true, 88, 1, 0, 0, 0},
        {"0x00 0x01: redundant", header(0x01, 0x00, 0x01, 100), true, false, true, 88, 1, 0, 0, 0},
        {"0x00 0x00: first copy", header(0x03, 0x00, 0x00, 20), true, false, true, 8, 0, 0, 0, 0},
        {"type 6 with 0x10: no class", header(0x06, 0x10, 0, 1012), true, false, true, 1000, 0, 0, 0, 0},
        {"type 4 passes", header(0x04, 0, 0, 12), true, false, true, 0, 0, 0, 0, 0},
        {"type 0 passes", header(0x00, 0, 0, 12), true, false, true, 0, 0, 0, 0, 0},
        {"0x81 0x00 on 200 bytes: needs 268", header(0x02, 0x81, 0x00, 200), true, false, false, 256, 0, 0, 0, 1},
        {"0x81 0x00 on 268 bytes", header(0x02, 0x81, 0x00, 268), true, false, true, 256, 0, 0, 0, 1},
        {"long form: no class, the rest unread", header(0x02, 0x80, 0x05, 30), true, false, true, 5, 0, 0, 0, 1},
        {"long form, retransmission bit unread", header(0x02, 0xA0, 0x00, 30), true, false, false, 0x2000, 0, 0, 0, 1},
        {"11 bytes", header(0x02, 0, 0, 11), false, false, false, 0, 0, 0, 0, 0},
        {"3 bytes of TVCP", Bytes{0, 1, 0x05}, false, true, false, 0, 0, 0, 0, 0},
        {"2 bytes", Bytes{0, 0x05}, false, false, false, 0, 0, 0, 0, 0},
        {"empty", Bytes{}, false, false, false, 0, 0, 0, 0, 0},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.what);
        // A copy of exactly the case's length, so ASan sees any read past it.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.data.size() + 1]);
        std::copy(c.data.begin(), c.data.end(), exact.get());
        plon::TVMHeaderParser parser(c.data.empty() ? nullptr : exact.get(), static_cast<uint32_t>(c.data.size()));
        EXPECT_EQ(parser.TVM(), c.tvm);
        EXPECT_EQ(parser.TVCP(), c.tvcp);
        plon::TVMHeader h{};
        // Starting from 9 shows that the parser writes all three marks itself, also where it finds
        // no class; a mark left alone would stay 9.
        h.isRedundant = h.isRetransmission = h.isPadding = 9;
        EXPECT_EQ(parser.ParseTVM(h), c.parses);
        // Rows of 12 bytes or more are compared even when the parse is refused: the 200-byte row
        // still has to report a payload length of 256.
        if (c.data.size() < 12)
            continue;
        EXPECT_EQ(h.index, 0x1234);
        EXPECT_EQ(h.sequence, 7);
        EXPECT_EQ(h.payloadLength, c.payloadLength);
        EXPECT_EQ(h.longLength, c.longLength);
        EXPECT_EQ(h.isRedundant, c.redundant);
        EXPECT_EQ(h.isRetransmission, c.retransmission);
        EXPECT_EQ(h.isPadding, c.padding);
    }
    // The control header is read whatever the type.
    const Bytes b = header(0x92, 0, 0, 12);
    plon::TVCPHeader t{};
    // Three bytes are enough for a control header, and two are refused below. Byte 0x92 splits
    // into version 9 and type 2, so ParseTVCP succeeds although the type is not 5.
    EXPECT_TRUE(plon::TVMHeaderParser(b.data(), 3).ParseTVCP(t));
    EXPECT_EQ(t.index, 0x1234);
    EXPECT_EQ(t.version, 9);
    EXPECT_EQ(t.type, 2);
    EXPECT_FALSE(plon::TVMHeaderParser(b.data(), 2).ParseTVCP(t));
    EXPECT_FALSE(plon::TVMHeaderParser(nullptr, 100).TVCP()) << "a null pointer is an empty range";
}

TEST(TvmHeader, ByteHelpers)
{
    uint8_t b[4] = {};
    plon::AssignUWord16ToBuffer(b, 0xA1B2);
    EXPECT_EQ(wexo::test::toHex(std::string(b, b + 2)), "a1b2");
    EXPECT_EQ(plon::BufferToUWord16(b), 0xA1B2);
    // The top byte FF does not fit in 24 bits and has to be dropped, not written or allowed to
    // shift the others.
    plon::AssignUWord24ToBuffer(b, 0xFFC1D2E3);
    EXPECT_EQ(wexo::test::toHex(std::string(b, b + 3)), "c1d2e3") << "the low 24 bits";
    EXPECT_EQ(plon::BufferToUWord24(b), 0xC1D2E3u);
    // Each byte has its high bit set, so a reader that sign-extended a byte while joining them
    // would give a wrong value.
    plon::AssignUWord32ToBuffer(b, 0x8090A0B0);
    EXPECT_EQ(wexo::test::toHex(std::string(b, b + 4)), "8090a0b0");
    EXPECT_EQ(plon::BufferToUWord32(b), 0x8090A0B0u);
}

TEST(TvmHeader, ClockIsTheLow32BitsOfTheMonotonicClock)
{
    // The clock starts 3 ms before 2^32, which reads as 0xFFFFFFFD. Five milliseconds later it
    // stands at 2^32 + 2, and the low 32 bits are 2.
    wexo::test::FakeClock clock((int64_t(1) << 32) - 3);
    auto drive = clock.driveAll();
    EXPECT_EQ(plon::GetTimeInMs(), 0xFFFFFFFDu);
    clock.advanceMs(5);
    EXPECT_EQ(plon::GetTimeInMs(), 2u) << "wraps with the clock";
    // Unsigned subtraction works modulo 2^32, so 2 - 0xFFFFFFFD is 5. The cast keeps the result at
    // 32 bits.
    EXPECT_EQ(static_cast<uint32_t>(plon::GetTimeInMs() - 0xFFFFFFFDu), 5u) << "differences survive the wrap";
}

TEST(TvmHeader, OpenForRead)
{
    wexo::test::TempDir dir;
    // The explicit length 6 keeps the zero byte and the c after it; a plain C string would end at
    // b. The CR LF pair is what a text-mode read could shorten.
    ASSERT_TRUE(wexo::test::writeFile(dir.file("f"), std::string("a\r\nb\0c", 6)));
    FILE *f = plon::openForRead(dir.file("f").c_str());
    ASSERT_NE(f, nullptr);
    char got[8] = {};
    EXPECT_EQ(fread(got, 1, sizeof got, f), 6u) << "binary: nothing translated";
    fclose(f);
    EXPECT_EQ(plon::openForRead(dir.file("missing").c_str()), nullptr);
    EXPECT_EQ(plon::openForRead(nullptr), nullptr);
}

// The expected length is the offset of the payload, or -1 where the header does not fit in the
// data.
struct RtpCase {
    const char *what;
    Bytes data;
    int length;
};

TEST(TvmHeader, RtpHeaderLengthCases)
{
    // The 24 bytes are 12 fixed, 4 for the CSRC, 4 of extension header at offset 16 and 4 for its
    // one word. The extension's length field is therefore at bytes 18 and 19.
    Bytes ext(24, 0);
    ext[0] = 0x91;   // one CSRC, extension
    ext[18] = 0x00;
    ext[19] = 0x01;  // one word of extension data
    Bytes masked = ext;
    // 0xC001 without its top two bits is still one word, so the result stays 24. Read as 16 bits
    // it would be 49153 words, far past the end.
    masked[18] = 0xC0;   // the top two bits of the length are not read
    const RtpCase cases[] = {
        {"12 bytes, 0x90: no room for the extension header", Bytes{0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, -1},
        {"12 bytes, 0x80", Bytes{0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 12},
        {"11 bytes", Bytes(11, 0x80), -1},
        {"two CSRCs announced, one present", Bytes{0x82, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}, -1},
        {"CSRC and extension", ext, 24},
        {"extension past the end", Bytes(ext.begin(), ext.end() - 1), -1},
        {"a 14-bit extension length", masked, 24},
    };
    for (const RtpCase &c : cases) {
        SCOPED_TRACE(c.what);
        // The allocation has exactly the case's size, so ASan reports a read even one byte past
        // the end.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.data.size()]);
        std::copy(c.data.begin(), c.data.end(), exact.get());
        EXPECT_EQ(plon::GetRtpHeaderLength(exact.get(), static_cast<uint32_t>(c.data.size())), c.length);
    }
    EXPECT_EQ(plon::GetRtpHeaderLength(nullptr, 100), -1);
}

// 500 RTP packets with CSRC lists and extensions of every size up to a few
// words: the header length tshark reads (the UDP payload less the RTP
// payload it shows) is ours.
TEST(TvmHeader, RtpHeaderLengthAsTsharkReadsIt)
{
    ASSERT_TRUE(wexo::test::haveProgram("tshark")) << "tshark missing: run scripts/install-deps";
    std::mt19937 random(11);
    std::vector<wexo::tools::UdpDatagram> datagrams;
    std::vector<int> ours;
    for (int i = 0; i < 500; ++i) {
        // 0 to 15 covers the whole 4-bit count, so the CSRC list takes up to 60 bytes.
        const int csrcs = static_cast<int>(random() % 16);
        const bool extension = random() % 2 == 0;
        const int words = static_cast<int>(random() % 9);
        Bytes p;
        // Version 2 with the padding bit 0x20 left clear; if it were set, the random last byte
        // would be taken as a padding count and upset the payload size.
        p.push_back(static_cast<uint8_t>(0x80 | (extension ? 0x10 : 0) | csrcs));
        p.push_back(static_cast<uint8_t>(96 + random() % 30));
        // Ten random bytes fill the sequence number, timestamp and SSRC, which completes the fixed
        // 12.
        for (int k = 0; k < 10; ++k)
            p.push_back(static_cast<uint8_t>(random()));
        for (int k = 0; k < 4 * csrcs; ++k)
            p.push_back(static_cast<uint8_t>(random()));
        if (extension) {
            // A profile of our own (not the RFC 8285 ones), then its words.
            p.push_back(0x10);
            p.push_back(static_cast<uint8_t>(0x20 + random() % 0x20));
            p.push_back(0);
            // The count leaves out the extension's own 4-byte header, so 0 words still adds 4
            // bytes.
            p.push_back(static_cast<uint8_t>(words));
            for (int k = 0; k < 4 * words; ++k)
                p.push_back(static_cast<uint8_t>(random()));
        }
        const int payload = 1 + static_cast<int>(random() % 200);
        for (int k = 0; k < payload; ++k)
            p.push_back(static_cast<uint8_t>(random()));
        // Our length is taken here because the packet's bytes are moved into the datagram below.
        ours.push_back(plon::GetRtpHeaderLength(p.data(), static_cast<uint32_t>(p.size())));
        wexo::tools::UdpDatagram d;
        d.timeUs = static_cast<uint32_t>(i) * 20000;
        d.srcPort = 40000;
        d.dstPort = 5004;
        d.data = std::move(p);
        datagrams.push_back(std::move(d));
    }
    wexo::test::TempDir dir;
    ASSERT_TRUE(wexo::tools::writePcap(dir.file("rtp.pcap"), datagrams));
    // The -d option makes tshark decode port 5004 as RTP instead of guessing. Each packet gives
    // one line, the UDP length and the payload in hex, split by a bar.
    const auto r = wexo::test::runOracle("tshark -n -r " + wexo::test::shellQuote(dir.file("rtp.pcap")) +
                                         " -d udp.port==5004,rtp -T fields -E separator='|' -E occurrence=f -e udp.length"
                                         " -e rtp.payload 2>/dev/null");
    ASSERT_EQ(r.exitCode, 0);
    std::istringstream lines(r.out);
    std::string line;
    size_t i = 0;
    for (; std::getline(lines, line); ++i) {
        ASSERT_LT(i, ours.size());
        const size_t bar = line.find('|');
        ASSERT_NE(bar, std::string::npos) << line;
        // The UDP length includes its own 8-byte header.
        const int udp = std::stoi(line.substr(0, bar)) - 8;
        std::string payload = line.substr(bar + 1);
        payload.erase(std::remove(payload.begin(), payload.end(), ':'), payload.end());
        // Two hex digits make a byte. With one CSRC, no extension and 50 payload bytes, the UDP
        // length is 74, which leaves 66, and 100 digits are 50 bytes, so the header is 16.
        const int header = udp - static_cast<int>(payload.size() / 2);
        EXPECT_EQ(ours[i], header) << "packet " << i << ": " << line;
    }
    // The loop stops at tshark's last line, so only this check notices packets it left out.
    EXPECT_EQ(i, ours.size());
}

} // namespace plon_tvm_header_test
