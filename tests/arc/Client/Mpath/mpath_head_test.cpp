// wexo:sanitize
// The multipath head and report against an independent Python model of their tables (random ones
// read both ways, byte for byte), and the packets a payload of each size leaves as.
#include "tests/arc/Client/Mpath/mpath_test_util.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace mpath_head_test {

namespace {

using namespace mpath_test;
using Mpath::MpathPacket;
using Mpath::ReportEntry;

std::string model() { return "/usr/bin/python3 " + wexo::test::sourceDir() + "/tests/arc/Client/Mpath/mpath_model.py"; }

Stream unhex(const std::string& h)
{
    std::string b;
    for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return stream(b);
}

std::string hexOf(const Stream& s) { return wexo::test::toHex(bytes(s)); }

std::string fields(const ReportEntry (&e)[4])
{
    std::ostringstream o;
    for (const ReportEntry& x : e) o << (x.valid ? 1 : 0) << ' ';
    for (const ReportEntry& x : e) o << x.clock << ' ';
    for (const ReportEntry& x : e) o << x.extraDelay << ' ';
    for (const ReportEntry& x : e) o << x.loss << ' ';
    for (const ReportEntry& x : e) o << x.sendDelay << ' ';
    std::string s = o.str();
    s.pop_back();
    return s;
}

TEST(MpathHead, ModelPacketsReadByUs)
{
    wexo::test::OracleResult r = wexo::test::runOracle(model() + " gen 400 11");
    ASSERT_EQ(r.exitCode, 0);
    std::istringstream in(r.out);
    std::string what;
    int heads = 0, reports = 0;
    while (in >> what) {
        if (what == "head") {
            long long kind, path, seq, stamp;
            std::string hex;
            in >> kind >> path >> seq >> stamp >> hex;
            Stream s = unhex(hex);
            s.putTail(std::string("xy").data(), 2);
            MpathPacket h(s);
            ASSERT_TRUE(h.valid()) << hex;
            EXPECT_EQ(h._kind, kind);
            EXPECT_EQ(h._path, path);
            EXPECT_EQ(h._seq, seq % 16384);
            EXPECT_EQ(h._stamp, (stamp / 4 * 4) % 65536) << hex;
            EXPECT_EQ(bytes(s), "xy") << "the head is taken off";
            // Written back from the raw values: the model's bytes again.
            Stream w;
            MpathPacket(static_cast<int>(kind), static_cast<int>(path), static_cast<int>(seq), static_cast<int>(stamp))
                .encodeHead(w);
            EXPECT_EQ(hexOf(w), hex);
            ++heads;
        } else {
            ASSERT_EQ(what, "report");
            std::string values, hex;
            for (int i = 0; i < 20; ++i) {
                std::string v;
                in >> v;
                values += (i ? " " : "") + v;
            }
            in >> hex;
            Stream s = unhex(hex);
            int n = 0;
            const unsigned char* p = s.getData(n, 0);
            ReportEntry e[4];
            ASSERT_TRUE(Mpath::decodeReport(p, n, e));
            EXPECT_EQ(fields(e), values);
            Stream w;
            Mpath::encodeReport(e, w);
            EXPECT_EQ(hexOf(w), hex);
            ++reports;
        }
    }
    EXPECT_EQ(heads, 400);
    EXPECT_EQ(reports, 400);
}

TEST(MpathHead, OurPacketsReadByTheModel)
{
    std::mt19937 rng(5);
    std::string input, expected;
    for (int i = 0; i < 400; ++i) {
        MpathPacket h(static_cast<int>(rng() % 4), static_cast<int>(rng() % 4), static_cast<int>(rng()),
                      static_cast<int>(rng()));
        Stream w;
        h.encodeHead(w);
        input += "head " + hexOf(w) + "\n";
        expected += "head " + std::to_string(h._kind) + " " + std::to_string(h._path) + " " +
                    std::to_string(static_cast<unsigned>(h._seq) % 16384) + " " +
                    std::to_string((static_cast<unsigned>(h._stamp) / 4 * 4) % 65536) + "\n";
        ReportEntry e[4];
        for (ReportEntry& x : e) {
            x.valid = rng() % 2;
            x.clock = static_cast<uint16_t>(rng());
            x.extraDelay = static_cast<uint16_t>(rng());
            x.loss = static_cast<uint16_t>(rng());
            x.sendDelay = static_cast<uint16_t>(rng());
        }
        Stream r;
        Mpath::encodeReport(e, r);
        ASSERT_EQ(r.size(), Mpath::REPORT_LEN);
        input += "report " + hexOf(r) + "\n";
        expected += "report " + fields(e) + "\n";
    }
    wexo::test::OracleResult r = wexo::test::runOracle(model() + " read", input);
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, expected);
}

TEST(MpathHead, ShortStreamsAndReports)
{
    for (int n = 0; n < 4; ++n) {
        Stream s = stream(std::string(static_cast<size_t>(n), '\x55'));
        MpathPacket h(s);
        EXPECT_FALSE(h.valid());
        EXPECT_EQ(s.size(), n) << "a stream too short for a head is left as it is";
    }
    ReportEntry e[4];
    const unsigned char b[36] = {};
    EXPECT_FALSE(Mpath::decodeReport(b, 35, e));
    EXPECT_FALSE(Mpath::decodeReport(nullptr, 36, e));
    EXPECT_TRUE(Mpath::decodeReport(b, 36, e));
    // The entry of a path without statistics.
    ReportEntry none[4];
    Stream w;
    Mpath::encodeReport(none, w);
    EXPECT_EQ(hexOf(w), "00000000" + std::string(16, '0') + std::string(16, '0') + std::string(32, 'f'));
}

// The packets a payload of n bytes leaves as, and the sequences it takes.
TEST(MpathHead, PayloadSizes)
{
    FakeTicks ticks;
    Side side;
    ASSERT_TRUE(side.selector->openPath(Mpath::PathContent, "udp"));
    struct Case {
        int n;
        int result;
        std::vector<int> packets; // bytes on the wire
    };
    const Case cases[] = {
        {1, 0, {6}},
        {1459, 0, {1464}},
        {1460, 0, {4 + 1 + 730, 4 + 730}},
        {2917, 0, {4 + 1 + 1458, 4 + 1459}},
        {2918, 0, {1464, 1463}},
        {0, -1, {}},
        {2919, -1, {}},
    };
    unsigned next = side.selector->_seqs[Mpath::PathContent] & Mpath::kSeqMask;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        std::string data(static_cast<size_t>(c.n), '\0');
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 1);
        Stream s = stream(data);
        EXPECT_EQ(side.selector->sendData(9, s), c.result);
        EXPECT_EQ(bytes(s), data) << "the caller's stream is left as it is";
        std::vector<Recorder::Sent> sent = side.recorder->takeSent();
        ASSERT_EQ(sent.size(), c.packets.size());
        std::string joined;
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(static_cast<int>(sent[i].wire.size()), c.packets[i]);
            Stream w = stream(sent[i].wire);
            MpathPacket h(w);
            EXPECT_EQ(h._kind, c.packets.size() == 1 ? 0 : static_cast<int>(i) + 1);
            EXPECT_EQ(h._path, Mpath::PathContent);
            EXPECT_EQ(static_cast<unsigned>(h._seq), (next + i) & Mpath::kSeqMask) << "consecutive sequences";
            EXPECT_LE(static_cast<int>(sent[i].wire.size()), Mpath::DATA_MAX_LEN);
            joined += bytes(w);
        }
        if (c.result == 0) {
            EXPECT_EQ(joined, std::string(1, '\x09') + data);
        }
        next += static_cast<unsigned>(sent.size());
    }
    EXPECT_EQ(side.selector->_seqs[Mpath::PathContent] & Mpath::kSeqMask, next & Mpath::kSeqMask)
        << "a refused payload takes no sequence";
}

TEST(MpathHead, NewSelectorStartsEveryPathAtOneRandomSequence)
{
    std::set<unsigned> starts;
    for (int i = 0; i < 20; ++i) {
        Side side;
        const unsigned* s = side.selector->_seqs;
        EXPECT_TRUE(s[0] == s[1] && s[1] == s[2] && s[2] == s[3]);
        EXPECT_LE(s[0], 65535u);
        starts.insert(s[0]);
    }
    EXPECT_GT(starts.size(), 15u);
}

} // namespace

} // namespace mpath_head_test
