// wexo:sanitize
// Router packets against an independent Python model of the format: random packets written by
// either side are read byte-equal by the other, halves included, and every cut is refused.
#include "Router/RouterPacket.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

using namespace Common;

namespace {

std::string modelScript() { return wexo::test::sourceDir() + "/tests/Router/router_packet_model.py"; }

std::string hexOf(const unsigned char* p, int n)
{
    return wexo::test::toHex(std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)));
}

std::string hexOf(const Stream& s)
{
    int n = 0;
    const unsigned char* p = s.getData(n);
    return hexOf(p, n);
}

std::vector<unsigned char> unhex(const std::string& h)
{
    std::vector<unsigned char> out;
    if (h == "-") return out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(' ');
    size_t e = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::vector<std::string> splitBars(const std::string& line)
{
    std::vector<std::string> out;
    std::stringstream ss(line);
    std::string part;
    while (std::getline(ss, part, '|')) out.push_back(trim(part));
    return out;
}

// The model's field line: head, body fields, both addresses, host, host port, tags, payload.
void readAddr(std::istringstream& in, RouterAddr& a)
{
    in >> a._flags >> a._overflow >> a._router >> a._routerTag >> a._client >> a._clientTag >> a._originRouter >>
        a._originClient >> a._port;
}

RouterPacket parseFields(const std::string& text)
{
    std::istringstream in(text);
    RouterPacket p;
    in >> p._seq >> p._sendTicks >> p._echoTicks >> p._lossRate >> p._pathKind >> p._packetType >> p._channel >> p._did >>
        p._level;
    in >> p._hops._count >> p._hops._ids[0] >> p._hops._ids[1] >> p._hops._ids[2];
    readAddr(in, p._src);
    readAddr(in, p._dst);
    std::string host, payload;
    in >> host >> p._hostPort >> p._tagList._count;
    for (int& v : p._tagList._values) in >> v;
    in >> payload;
    EXPECT_FALSE(in.fail()) << text;
    if (host != "-") p._host = host.c_str();
    std::vector<unsigned char> bytes = unhex(payload);
    p._body = Stream(bytes.data(), static_cast<int>(bytes.size()));
    return p;
}

void writeAddr(std::ostringstream& out, const RouterAddr& a)
{
    out << ' ' << a._flags << ' ' << a._overflow << ' ' << a._router << ' ' << a._routerTag << ' ' << a._client << ' '
        << a._clientTag << ' ' << a._originRouter << ' ' << a._originClient << ' ' << a._port;
}

std::string fieldsOf(const RouterPacket& p, const std::string& payloadHex)
{
    std::ostringstream out;
    out << p._seq << ' ' << p._sendTicks << ' ' << p._echoTicks << ' ' << p._lossRate << ' ' << p._pathKind << ' '
        << p._packetType << ' ' << p._channel << ' ' << p._did << ' ' << p._level << ' ' << p._hops._count;
    for (int id : p._hops._ids) out << ' ' << id;
    writeAddr(out, p._src);
    writeAddr(out, p._dst);
    out << ' ' << (p._host.empty() ? "-" : p._host.c_str()) << ' ' << p._hostPort << ' ' << p._tagList._count;
    for (int v : p._tagList._values) out << ' ' << v;
    out << ' ' << (payloadHex.empty() ? "-" : payloadHex);
    return out.str();
}

// Whole datagram of a packet: body headers, then the head.
std::string writeDatagram(RouterPacket p)
{
    p.encodePacket();
    p.encodeHead();
    return hexOf(p._body);
}

// Reads a datagram; the fields line of the record, or "refused".
std::string readDatagram(const std::vector<unsigned char>& wire, RouterPacket& p)
{
    const unsigned char* cur = wire.data();
    int len = static_cast<int>(wire.size());
    if (!p.decodeHead(cur, len) || !p.decodePacket(cur, len)) return "refused";
    return fieldsOf(p, hexOf(cur, len));
}

// Every datagram cut inside its head or body headers is refused, the cursor left in place.
void expectCutsRefused(const std::vector<unsigned char>& wire, int payloadLen)
{
    const int headers = static_cast<int>(wire.size()) - payloadLen;
    for (int n = 0; n < headers; ++n) {
        RouterPacket p;
        const unsigned char* cur = wire.data();
        int len = n;
        if (n < kRouterHeadSize) {
            ASSERT_FALSE(p.decodeHead(cur, len)) << n;
            ASSERT_EQ(len, n);
            continue;
        }
        ASSERT_TRUE(p.decodeHead(cur, len));
        const unsigned char* at = cur;
        const int left = len;
        ASSERT_FALSE(p.decodePacket(cur, len)) << "cut at " << n << " of " << hexOf(wire.data(), int(wire.size()));
        ASSERT_EQ(cur, at);
        ASSERT_EQ(len, left);
    }
}

} // namespace

TEST(RouterPacketModel, ModelPacketsReadAndWriteByteEqual)
{
    const auto r = wexo::test::runOracle("/usr/bin/python3 " + wexo::test::shellQuote(modelScript()) + " gen 20261218 1500");
    ASSERT_EQ(r.exitCode, 0);
    std::istringstream lines(r.out);
    std::string line;
    int full = 0, decodeOnly = 0;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        const auto parts = splitBars(line.substr(2));
        if (line[0] == 'D') {
            ASSERT_EQ(parts.size(), 2u);
            RouterPacket got;
            EXPECT_EQ(readDatagram(unhex(parts[1]), got), parts[0]) << parts[1];
            ++decodeOnly;
            continue;
        }
        ASSERT_EQ(parts.size(), 5u) << line;
        const RouterPacket in = parseFields(parts[0]);
        const std::vector<unsigned char> wire = unhex(parts[2]);
        const int payloadLen = in._body.size();

        ASSERT_EQ(writeDatagram(in), parts[2]) << parts[0];
        RouterPacket back;
        ASSERT_EQ(readDatagram(wire, back), parts[1]) << parts[2];
        // The tag list follows the source's router tag, which travels only with the router group.
        if ((in._src._flags & RouterAddr::Flag_Router) || in._src._routerTag == kRouterNoTag) {
            back._body = in._body;
            EXPECT_EQ(writeDatagram(back), parts[2]) << "read and written again";
        }
        expectCutsRefused(wire, payloadLen);

        // The two halves of the encoded body, as a path splits them.
        RouterPacket whole = in;
        whole.encodePacket();
        int n = 0;
        const unsigned char* body = whole._body.getData(n);
        RouterPacket first = in, second = in;
        first._packetType = Packet_FirstHalf;
        first._body = Stream(body, n / 2);
        second._packetType = Packet_SecondHalf;
        second._seq = (in._seq + 1) & 0xFFFF;
        second._body = Stream(body + n / 2, n - n / 2);
        first.encodeHead();
        second.encodeHead();
        EXPECT_EQ(hexOf(first._body), parts[3]);
        EXPECT_EQ(hexOf(second._body), parts[4]);

        // Joined in sequence order, the halves read as the whole packet.
        std::vector<unsigned char> h1 = unhex(parts[3]), h2 = unhex(parts[4]);
        RouterPacket r1, r2;
        const unsigned char* c1 = h1.data();
        const unsigned char* c2 = h2.data();
        int l1 = int(h1.size()), l2 = int(h2.size());
        ASSERT_TRUE(r1.decodeHead(c1, l1));
        ASSERT_TRUE(r2.decodeHead(c2, l2));
        EXPECT_EQ(r1._packetType, Packet_FirstHalf);
        EXPECT_EQ(r2._packetType, Packet_SecondHalf);
        EXPECT_EQ(r2._seq, (r1._seq + 1) & 0xFFFF);
        std::vector<unsigned char> joined(c1, c1 + l1);
        joined.insert(joined.end(), c2, c2 + l2);
        const unsigned char* cur = joined.data();
        int len = static_cast<int>(joined.size());
        ASSERT_TRUE(r1.decodePacket(cur, len));
        r1._packetType = back._packetType;
        EXPECT_EQ(fieldsOf(r1, hexOf(cur, len)), parts[1]);
        ++full;
    }
    EXPECT_EQ(full, 1500);
    EXPECT_GT(decodeOnly, 0);
}

TEST(RouterPacketModel, ModelReadsWhatWeWrite)
{
    std::mt19937 rng(4242);
    auto pick = [&](std::initializer_list<int> v) { return *(v.begin() + rng() % v.size()); };
    const char* hosts[] = {"10.1.2.3", "0.0.0.0", "2001:db8::1", "::1", "fe80::1:2:3:4", "", "host.example", "1.2.3"};
    std::string lines;
    for (int i = 0; i < 1500; ++i) {
        RouterPacket p;
        p._seq = int(rng() & 0xFFFF);
        p._sendTicks = int(rng() & 0xFFFF);
        p._echoTicks = int(rng() & 0xFFFF);
        p._lossRate = int(rng() % 101);
        p._pathKind = int(rng() % 8);
        p._packetType = int(rng() % 2);
        p._channel = rng() % 5 == 0 ? int(rng() | 1) : 0;
        p._did = int(rng());
        p._level = int(rng() % 4);
        p._hops._count = int(rng() % 5);
        for (int& h : p._hops._ids) h = int(rng() & 0xFFFF);
        for (RouterAddr* a : {&p._src, &p._dst}) {
            a->_flags = int(rng() % 8);
            a->_overflow = int(rng() & 0xFF);
            a->_router = int(rng() & 0xFFFF);
            a->_routerTag = rng() % 3 == 0 ? 0xFFFF : int(rng() & 0xFFFF);
            a->_client = int(rng());
            a->_clientTag = int(rng() & 0xFFFF);
            a->_originRouter = int(rng() & 0xFFFF);
            a->_originClient = int(rng());
            a->_port = int(rng() & 0xFFFF);
        }
        p._host = hosts[rng() % (sizeof hosts / sizeof hosts[0])];
        p._hostPort = rng() % 2 ? 0 : int(rng() % 65535 + 1);
        p._tagList._count = pick({-1, 0, 1, 8, 9});
        for (int& v : p._tagList._values) v = int(rng() & 0xFFFF);
        std::string payload(rng() % 48, '\0');
        for (char& c : payload) c = static_cast<char>(rng());
        p._body = Stream(payload.data(), static_cast<int>(payload.size()));
        lines += fieldsOf(p, wexo::test::toHex(payload)) + " | " + writeDatagram(p) + "\n";
    }
    wexo::test::TempDir dir;
    ASSERT_TRUE(wexo::test::writeFile(dir.file("ours.txt"), lines));
    const auto r = wexo::test::runOracle("/usr/bin/python3 " + wexo::test::shellQuote(modelScript()) + " check " +
                                         wexo::test::shellQuote(dir.file("ours.txt")));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("1500 cases, 0 bad"), std::string::npos) << r.out;
}
