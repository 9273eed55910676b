// wexo:sanitize
// Router packet layouts by hand-checked bytes, overlay address texts and hashing.
#include "Router/RouterNetI.h"
#include "Router/RouterPacket.h"

#include "Common/Util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

using namespace Common;

namespace {

std::string headersHex(RouterPacket p)
{
    p._body = Stream();
    p.encodePacket();
    int n = 0;
    const unsigned char* d = p._body.getData(n);
    return wexo::test::toHex(std::string(reinterpret_cast<const char*>(d), static_cast<size_t>(n)));
}

RouterPacket decodeHex(const std::string& hex, bool channel = false)
{
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    RouterPacket p;
    p._channel = channel ? -1 : 0;
    const unsigned char* cur = reinterpret_cast<const unsigned char*>(bytes.data());
    int len = static_cast<int>(bytes.size());
    EXPECT_TRUE(p.decodePacket(cur, len)) << hex;
    EXPECT_EQ(len, 0);
    return p;
}

} // namespace

TEST(RouterPacket, BodyHeaderLayouts)
{
    RouterPacket bare; // both addresses without groups, no hops, no options
    bare._did = 0x01020304;
    bare._level = 2;
    bare._src._port = 0x1111;
    bare._dst._port = 0x2222;
    bare._src._overflow = 7;
    bare._dst._overflow = 9;
    EXPECT_EQ(headersHex(bare), "0102030402000709" "1111" "2222");
    EXPECT_EQ(headersHex(bare).size(), 2u * (8 + 2 + 2));

    RouterPacket v4; // client group: the IPv4 field follows the destination
    v4._src._flags = RouterAddr::Flag_Client;
    v4._src._client = 0x0A0B0C0D;
    v4._host = "10.1.2.3";
    EXPECT_EQ(headersHex(v4), "00000000" "00" "08" "0000" "0a0b0c0dffff0000" "0000" "0a010203");

    RouterPacket v6 = v4; // IPv6 host: no IPv4 field, block of 2 + 17
    v6._host = "2001:db8::1";
    EXPECT_EQ(headersHex(v6), "00000000" "c0" "08" "0000" "0a0b0c0dffff0000" "0000"
                              "0011" "1f20010db8000000000000000000000001");
    EXPECT_EQ(decodeHex(headersHex(v6))._host, "2001:db8:0:0:0:0:0:1");

    RouterPacket port = v4; // host port as option 0x21, after the IPv4 field
    port._hostPort = 5060;
    EXPECT_EQ(headersHex(port), "00000000" "80" "08" "0000" "0a0b0c0dffff0000" "0000" "0a010203" "0003" "2113c4");

    RouterPacket bad = v4; // neither IPv4 nor IPv6: zeros
    bad._host = "host.example";
    EXPECT_EQ(headersHex(bad).substr(headersHex(bad).size() - 8), "00000000");

    // Host texts go through the same IPv4 reading as everywhere else (C notation included).
    for (const char* host : {"010.1.2.3", "0x0a.1.2.3", " 10.1.2.3", "256.1.1.1", "1.2.3.4.5", "1.2.3.", "00.1.2.3",
                             "1.2.3.4444", "9.99.199.255"}) {
        RouterPacket p = v4;
        p._host = host;
        unsigned char want[4] = {0, 0, 0, 0};
        if (ipv4_decode(host, want) != 0) std::memset(want, 0, 4);
        char hex[9];
        std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", want[0], want[1], want[2], want[3]);
        const std::string got = headersHex(p);
        EXPECT_EQ(got.substr(got.size() - 8), hex) << host;
    }

    RouterPacket hops; // four hops travel as three
    hops._hops._count = 4;
    hops._hops._ids[0] = 1;
    hops._hops._ids[1] = 2;
    hops._hops._ids[2] = 3;
    EXPECT_EQ(headersHex(hops), "0000000000030000" "000100020003" "0000" "0000");
}

// Hosts change from packet to packet; a read host is a text of its own that its owner may change.
TEST(RouterPacket, HostTextsFromPacketToPacket)
{
    RouterPacket v4;
    v4._src._flags = RouterAddr::Flag_Client;
    std::vector<RouterPacket> read;
    for (const char* host : {"10.1.2.3", "10.1.2.4", "10.1.2.3", "0.0.0.0", "255.0.99.7", "10.1.2.3", "10.1.2.3"}) {
        v4._host = host;
        RouterPacket in = decodeHex(headersHex(v4));
        EXPECT_EQ(in._host, host);
        read.push_back(in);
        read.back()._host += "x";
        EXPECT_EQ(in._host, host);
    }
    EXPECT_EQ(read[0]._host, "10.1.2.3x");
    EXPECT_EQ(read[1]._host, "10.1.2.4x");
    // The same String written again after it changed in place.
    RouterPacket same = v4;
    same._host = "10.9.9.9";
    EXPECT_EQ(headersHex(same).substr(headersHex(same).size() - 8), "0a090909");
    same._host.assign("10.9.9.8", 8);
    EXPECT_EQ(headersHex(same).substr(headersHex(same).size() - 8), "0a090908");
}

TEST(RouterPacket, TagListFollowsSourceRouterTag)
{
    struct {
        int routerTag;
        int count;
        const char* hex;
    } cases[] = {
        {0xFFFF, 2, "0000000000040000" "0001ffff0000" "0000"},             // no router tag: nothing
        {5, -1, "0000000000040000" "000100050000" "0000"},                 // absent
        {5, 0, "0000000020040000" "000100050000" "0000"},                  // empty: options bit 5
        {5, 2, "0000000080040000" "000100050000" "0000" "0005" "33aaaabbbb"}, // two values: 0x33
        {5, 9, "0000000080040000" "000100050000" "0000" "0011" "3f"},      // cut to 8: 0x3F
    };
    for (const auto& c : cases) {
        RouterPacket p;
        p._src._flags = RouterAddr::Flag_Router;
        p._src._router = 1;
        p._src._routerTag = c.routerTag;
        p._tagList._count = c.count;
        for (int& v : p._tagList._values) v = 0xAAAA;
        p._tagList._values[1] = 0xBBBB;
        std::string want = c.hex;
        want.erase(std::remove(want.begin(), want.end(), ' '), want.end());
        const std::string got = headersHex(p);
        EXPECT_EQ(got.substr(0, want.size()), want) << c.count;
        const RouterPacket back = decodeHex(got);
        const int travelled = c.routerTag == 0xFFFF ? -1 : (c.count > 8 ? 8 : c.count);
        EXPECT_EQ(back._tagList._count, travelled);
    }
}

TEST(RouterPacket, AddressSizesAndHead)
{
    const int sizes[] = {2, 6, 8, 12, 8, 12, 14, 18};
    for (int f = 0; f < 8; ++f) EXPECT_EQ(RouterAddr::size(f), sizes[f]) << f;

    RouterPacket p;
    p._seq = 0x1234;
    p._sendTicks = 0x5678;
    p._echoTicks = 0x9ABC;
    p._lossRate = 100;
    p._packetType = Packet_SecondHalf;
    p._pathKind = PathKind_PingAck;
    p._channel = 77;
    const unsigned char* h = p.encodeHead();
    const unsigned char want[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 100, 0x80 | 0x30 | 0x03};
    EXPECT_EQ(0, std::memcmp(h, want, 8));

    unsigned char refused[8];
    std::memcpy(refused, want, 8);
    refused[7] |= 0x08;
    RouterPacket q;
    const unsigned char* cur = refused;
    int len = 8;
    EXPECT_FALSE(q.decodeHead(cur, len));
    EXPECT_EQ(cur, refused);
    EXPECT_EQ(len, 8);

    // A channel form with channel 0 is refused.
    const unsigned char zero[12] = {0, 0, 0, 0, 0, 0, 0, 0x90, 0, 0, 0, 0};
    cur = zero;
    len = 12;
    ASSERT_TRUE(q.decodeHead(cur, len));
    EXPECT_NE(q._channel, 0);
    EXPECT_FALSE(q.decodePacket(cur, len));
}

TEST(RouterPacket, UnknownOptionsSkippedAndOverrunEndsWalk)
{
    // src with the client group; block: unknown 0x41 (2 bytes), host port, then 0x1F cut short.
    const std::string hex = std::string("0000000080080000") + "00000001ffff" + "0000" + "0000" + "0a000001" + "000b" +
                            "41abcd" + "210050" + "1f01020304";
    const RouterPacket p = decodeHex(hex);
    EXPECT_EQ(p._host, "10.0.0.1");
    EXPECT_EQ(p._hostPort, 80);
}

TEST(ArcAddr, TextFormsAndHash)
{
    struct {
        const char* host;
        int port;
        bool ok;
        int router, client;
    } cases[] = {
        {"", 5, true, 0, 0},
        {"7", 80, true, 7, 0},
        {"7.1234", 80, true, 7, 1234},
        {"65535", 0, true, 65535, 0},
        {"70000", 1, false, 0, 0},
        {"x", 1, false, 0, 0},
        {"3.4294967295", 1, false, 0, 0}, // the client reads as -1
        {"3.4294967294", 1, true, 3, -2},
        {"3.x", 1, false, 0, 0},
        {"65536.1", 1, false, 0, 0},
        {"1", 65536, false, 0, 0},
        {"1", -1, false, 0, 0},
    };
    for (const auto& c : cases) {
        ArcAddr a;
        EXPECT_EQ(NetArcDriverI::decodeArcAddr(a, c.host, c.port), c.ok) << c.host << ":" << c.port;
        if (!c.ok) continue;
        EXPECT_EQ(a._router, c.router) << c.host;
        EXPECT_EQ(a._client, c.client) << c.host;
        EXPECT_EQ(a._port, c.port) << c.host;
    }

    EXPECT_EQ(NetArcDriverI::getArcAddrInfo(ArcAddr{7, 1234, 80}), "7.1234:80");
    EXPECT_EQ(NetArcDriverI::getArcAddrInfo(ArcAddr{7, 0, 5}), "7:5");
    EXPECT_EQ(NetArcDriverI::getArcAddrInfo(ArcAddr{3, 0, 0}), "3:0");

    EXPECT_EQ(ArcAddr_HashKey(ArcAddr{7, 1234, 80}), 1234u * 128 + (7u << 16) + 80);
    EXPECT_EQ(ArcAddr_HashKey(ArcAddr{65535, -1, 65535}), 0xFFFFFFFFu * 128 + (65535u << 16) + 65535); // wraps
    EXPECT_EQ(ArcAddr_HashCmp(ArcAddr{1, 2, 3}, ArcAddr{1, 2, 3}), 0);
    EXPECT_EQ(ArcAddr_HashCmp(ArcAddr{1, 2, 3}, ArcAddr{1, 2, 4}), -1);
}
