// wexo:sanitize
#include "zos/zos_inet.h"
#include "zos/port/zpios_inet.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <random>
#include <sstream>
#include <string>

#include "tests/support/test_support.h"
#include "tests/zos/zos_test_env.h"

using namespace wexo::test;

namespace {

std::string ntop6(std::initializer_list<uint16_t> words)
{
    uint8_t b[16];
    int i = 0;
    for (uint16_t w : words) {
        b[2 * i] = (uint8_t)(w >> 8);
        b[2 * i + 1] = (uint8_t)w;
        ++i;
    }
    char buf[64];
    EXPECT_EQ(Zos_InetNtop(ZOS_INET_TYPE_IPV6, b, buf, sizeof(buf)), 0u);
    return buf;
}

std::string pton6(const std::string &text, bool *ok)
{
    uint8_t b[16];
    *ok = Zos_InetPton(ZOS_INET_TYPE_IPV6, text.c_str(), b) == 0;
    std::string hex;
    char d[3];
    for (uint8_t c : b) {
        snprintf(d, sizeof(d), "%02x", c);
        hex += d;
    }
    return hex;
}

} // namespace

class ZosInet : public ZosEnvTest {};

TEST_F(ZosInet, Ipv6TextRules)
{
    EXPECT_EQ(ntop6({1, 0, 2, 3, 4, 5, 6, 7}), "1::2:3:4:5:6:7");
    EXPECT_EQ(ntop6({1, 2, 3, 4, 5, 6, 7, 0}), "1:2:3:4:5:6:7:0");
    EXPECT_EQ(ntop6({1, 2, 3, 4, 5, 6, 0, 0}), "1:2:3:4:5:6::");
    EXPECT_EQ(ntop6({1, 0, 0, 2, 0, 0, 0, 3}), "1:0:0:2::3");
    EXPECT_EQ(ntop6({0, 0, 1, 0, 0, 2, 3, 4}), "::1:0:0:2:3:4");
    EXPECT_EQ(ntop6({0, 0, 0, 0, 0, 0, 0, 0}), "::");
    EXPECT_EQ(ntop6({0, 0, 0, 0, 0, 0, 0, 1}), "::1");
    EXPECT_EQ(ntop6({0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304}), "::ffff:1.2.3.4");
    EXPECT_EQ(ntop6({0, 0, 0, 0, 0, 0, 0x0102, 0x0304}), "::1.2.3.4");
    EXPECT_EQ(ntop6({0, 0, 0, 0, 0xffff, 0, 0x0102, 0x0304}), "::ffff:0:102:304");
    EXPECT_EQ(ntop6({0xfe80, 0xabcd, 0x12, 0, 0, 0, 0, 0}), "fe80:abcd:12::");
    EXPECT_EQ(ntop6({0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff}),
              "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff");

    bool ok = false;
    EXPECT_EQ(pton6("::ffff:1.2.3.4", &ok), "00000000000000000000ffff01020304");
    EXPECT_TRUE(ok);
    EXPECT_EQ(pton6("::1.2.3.4", &ok), "00000000000000000000000001020304");
    EXPECT_TRUE(ok);
    EXPECT_EQ(pton6("1:2:3", &ok), "00010002000300000000000000000000");
    EXPECT_TRUE(ok);
    EXPECT_EQ(pton6("", &ok), std::string(32, '0'));
    EXPECT_TRUE(ok);
    EXPECT_EQ(pton6("1:2:", &ok), "00010002000000000000000000000000");
    EXPECT_TRUE(ok);
    EXPECT_EQ(pton6("FE80::1", &ok), "fe800000000000000000000000000001");
    EXPECT_TRUE(ok);
    for (const char *bad : {"1.2.3.4", "1::2::3", "12345::", "1:2:3:4:5:6:7:8:9", ":1:2", "1:2:3:4:5:6:1.2.3.4",
                            "::1:1.2.3.4", "::ffff:1.2.3.256", "1:g::", "1:::2", "::ffff:1.2.3.4x"}) {
        pton6(bad, &ok);
        EXPECT_FALSE(ok) << bad;
    }
    uint8_t b[16];
    EXPECT_EQ(Zos_InetPton(7, "::", b), 1u);
    EXPECT_EQ(Zos_InetPton(ZOS_INET_TYPE_IPV6, nullptr, b), 1u);
}

// Random addresses against Python's ipaddress. Where the text rules of this
// layer differ from RFC 5952 (a lone zero word is compressed when it is the
// longest run; the ::a.b.c.d and ::ffff:a.b.c.d forms) the case is checked
// by the rules above instead.
TEST_F(ZosInet, Ipv6MatchesPythonIpaddress)
{
    std::mt19937 rng(6);
    std::string input;
    std::vector<std::array<uint16_t, 8>> addrs;
    for (int i = 0; i < 400; ++i) {
        std::array<uint16_t, 8> w;
        for (auto &x : w) {
            uint32_t r = rng() % 10;
            x = r < 5 ? 0 : (r < 7 ? (uint16_t)(rng() % 16) : (uint16_t)rng());
        }
        addrs.push_back(w);
        std::ostringstream line;
        for (int k = 0; k < 8; ++k) line << (k ? ":" : "") << std::hex << w[k];
        input += line.str() + "\n";
    }
    auto py = runPython("import sys, ipaddress\n"
                        "for l in sys.stdin.read().split():\n"
                        "    a = ipaddress.IPv6Address(l)\n"
                        "    print(a.compressed, a.exploded, a.packed.hex())\n",
                        {}, input);
    ASSERT_EQ(py.exitCode, 0);
    std::istringstream lines(py.out);
    int compared = 0;
    for (auto &w : addrs) {
        std::string compressed, exploded, packed;
        lines >> compressed >> exploded >> packed;
        uint8_t b[16];
        for (int k = 0; k < 8; ++k) {
            b[2 * k] = (uint8_t)(w[k] >> 8);
            b[2 * k + 1] = (uint8_t)w[k];
        }
        char buf[64];
        ASSERT_EQ(Zos_InetNtop(ZOS_INET_TYPE_IPV6, b, buf, sizeof(buf)), 0u);
        // Parsing accepts both of Python's forms.
        bool ok = false;
        EXPECT_EQ(pton6(compressed, &ok), packed) << compressed;
        EXPECT_TRUE(ok);
        EXPECT_EQ(pton6(exploded, &ok), packed) << exploded;
        EXPECT_TRUE(ok);
        EXPECT_EQ(pton6(buf, &ok), packed) << buf;
        EXPECT_TRUE(ok);

        int longest = 0;
        for (int k = 0; k < 8;) {
            int j = k;
            while (j < 8 && w[j] == 0) ++j;
            longest = std::max(longest, j - k);
            k = j == k ? k + 1 : j;
        }
        bool ipv4Form = w[0] == 0 && w[1] == 0 && w[2] == 0 && w[3] == 0 && w[4] == 0 &&
                        ((w[5] == 0 && w[6] != 0) || (w[5] == 0xffff));
        if (longest == 1 || ipv4Form) continue;
        EXPECT_EQ(std::string(buf), compressed);
        ++compared;
    }
    EXPECT_GT(compared, 200);
}

TEST_F(ZosInet, Ipv4TextAndSizes)
{
    uint32_t a = 0;
    ASSERT_EQ(Zos_InetAddr("192.168.1.10", &a), 0u);
    EXPECT_EQ(a, inet_addr("192.168.1.10"));
    char buf[13];
    EXPECT_EQ(Zos_InetNtop(ZOS_INET_TYPE_IPV4, &a, buf, 13), 0u);
    EXPECT_STREQ(buf, "192.168.1.10");
    EXPECT_EQ(Zos_InetNtop(ZOS_INET_TYPE_IPV4, &a, buf, 12), 1u);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(Zos_InetNtop(9, &a, buf, 13), 1u);
    EXPECT_STREQ(Zos_InetNtoaX(a), "192.168.1.10");

    EXPECT_EQ(Zpios_NsInetAddr("255.255.255.255", &a), 0u);
    EXPECT_EQ(a, 0xFFFFFFFFu);
    EXPECT_EQ(Zpios_NsInetAddr("1.2.3.256", &a), 1u);
    EXPECT_EQ(Zpios_NsInetAddr("0xffffffff", &a), 1u);
    EXPECT_EQ(Zos_InetAddr(nullptr, &a), 1u);
    EXPECT_EQ(a, 0u);
    ASSERT_EQ(Zos_InetAddr("10.1", &a), 0u);   // the platform's short form
    EXPECT_STREQ(Zos_InetNtoaX(a), "10.0.0.1");

    ST_ZOS_INET_ADDR rec = {};
    rec.wType = ZOS_INET_TYPE_IPV4;
    uint32_t size = 0;
    EXPECT_EQ(Zos_InetIpToStr(&rec, nullptr, &size), 0u);
    EXPECT_EQ(size, 16u);
    rec.wType = ZOS_INET_TYPE_IPV6;
    size = 10;
    char big[64];
    EXPECT_EQ(Zos_InetIpToStr(&rec, big, &size), 0u);
    EXPECT_EQ(size, 44u);
    size = sizeof(big);
    rec.u.aucIpv6[15] = 1;
    EXPECT_EQ(Zos_InetIpToStr(&rec, big, &size), 0u);
    EXPECT_STREQ(big, "::1");
    EXPECT_EQ(size, 3u);
    rec.wType = 2;
    EXPECT_EQ(Zos_InetIpToStr(&rec, big, &size), 1u);
    EXPECT_EQ(Zos_InetIpToStr(&rec, big, nullptr), 1u);

    EXPECT_EQ(Zos_InetHtons(0x1234), 0x3412);
    EXPECT_EQ(Zos_InetNtohl(0x12345678), 0x78563412u);
    EXPECT_EQ(sizeof(ST_ZOS_INET_ADDR), 24u);
}

TEST_F(ZosInet, LookUpAndLocalAddress)
{
    ST_ZOS_INET_IPS ips;
    ASSERT_EQ(Zos_InetGetHostByName("localhost", &ips), 0u);
    ASSERT_GE(ips.iCount, 1u);
    EXPECT_EQ(ips.astAddrs[0].wType, ZOS_INET_TYPE_IPV4);
    EXPECT_EQ((unsigned)ips.astAddrs[0].u.aucIp[0], 127u);
    ASSERT_EQ(Zos_InetGetHostByName("10.20.30.40", &ips), 0u);
    ASSERT_EQ(ips.iCount, 1u);
    EXPECT_STREQ(Zos_InetNtoaX(ips.astAddrs[0].u.iIp), "10.20.30.40");
    // An address of 0 is never handed out.
    ASSERT_EQ(Zos_InetGetHostByName("0.0.0.0", &ips), 0u);
    EXPECT_EQ(ips.iCount, 0u);
    EXPECT_EQ(Zos_InetGetHostByName("no-such-host.invalid", &ips), 1u);
    EXPECT_EQ(Zos_InetGetHostByName(nullptr, &ips), 1u);

    ASSERT_EQ(Zos_InetGetLocalIp(&ips), 0u);
    ASSERT_LE(ips.iCount, 1u);
    if (ips.iCount) {
        EXPECT_NE(ips.astAddrs[0].u.aucIp[0], 127);
    }
    EXPECT_EQ(Zos_InetGetLocalIp(nullptr), 1u);
}
