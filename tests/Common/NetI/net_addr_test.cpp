// wexo:sanitize
// Address texts and socket addresses, checked against Python's ipaddress module. Where our
// accepted forms differ from Python's on purpose, the case carries its own expected answer.
#include "Common/NetI/net_sock.h"
#include "Common/Util.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/Common/NetI/net_test_util.h"

namespace {

// Writes two lower-case digits per byte, high half first, so 0x7f becomes "7f". The bytes must be
// unsigned: a negative value would shift to a negative index into the digit table.
std::string hex(const unsigned char* p, int n)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Returns what the program printed, one entry per line, with no extra entry for the final newline.
// A failed run is only recorded, because a fatal assertion cannot be used in a function that
// returns a value; callers therefore compare the line count before they index.
std::vector<std::string> pythonLines(const std::string& program, const std::vector<std::string>& args)
{
    auto py = nettest::runPy(program, args);
    EXPECT_EQ(py.exitCode, 0);
    std::vector<std::string> lines;
    std::istringstream in(py.out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

} // namespace

TEST(NetAddr, DecodeTableAgainstPython)
{
    // A null ownRule means that Python's answer is the expected one. A "-" means the text must be
    // refused, the same mark the Python program prints on a ValueError.
    struct Case {
        const char* text;
        int family;          // 4 or 6
        const char* ownRule; // our answer where it differs from Python on purpose (hex or "-")
    } cases[] = {
        {"1.2.3.4", 4, nullptr},
        {" 1 . 2\t. 3 .4 ", 4, "01020304"}, // blanks around each number
        {"0x7f.0.0.01", 4, "7f000001"},     // C notation: hexadecimal and octal
        {"010.0.0.1", 4, "08000001"},
        {"08.0.0.1", 4, "-"},               // not an octal number
        {"255.255.255.255", 4, nullptr},
        {"1.2.3", 4, nullptr},
        {"1.2.3.4.5", 4, nullptr},
        {"256.0.0.1", 4, nullptr},
        {"1.2.3.4/24", 4, nullptr},
        {"1.2.3.x", 4, nullptr},
        {"-1.2.3.4", 4, nullptr},
        {"", 4, nullptr},
        {"::", 6, nullptr},
        {"::1", 6, nullptr},
        {"1::", 6, nullptr},
        {"fe80::1", 6, nullptr},
        {"2001:db8::8a2e:370:7334", 6, nullptr},
        {"1:2:3:4:5:6:7:8", 6, nullptr},
        {"::ffff:1.2.3.4", 6, nullptr},
        {"::ffff:10.0.0.256", 6, nullptr},
        {"::ffff:1.2.3", 6, nullptr},
        {"1:2:3:4:5:6:1.2.3.4", 6, nullptr},
        {"1:2:3:4:5:6:7:1.2.3.4", 6, nullptr},
        {"fe80::1%3", 6, "fe800000000000000000000000000001"},   // zone ignored
        {"fe80::1%zz", 6, "fe800000000000000000000000000001"},  // no hex digits: reads as 0
        {"fe80::1%eth0", 6, "fe800000000000000000000000000001"}, // "e" is hexadecimal: 14
        {"2001:db8::/40", 6, "20010db8000000000000000000000000"}, // prefix 0x40
        {"2001:db8::/200", 6, "-"},                               // 0x200 is beyond 0x80
        {"::1/", 6, "-"},
        {"1:::2", 6, nullptr},
        {"1::2::3", 6, nullptr},
        {":1::2", 6, nullptr},
        {"1:2:3:4:5:6:7:8:9", 6, nullptr},
        {"1:2:3:4::5:6:7:8", 6, nullptr},
        {"12345::", 6, nullptr},
        {"1:2:3:4:5:6:7:", 6, nullptr},
        {"abc", 6, nullptr},
        {"10.0.0.1", 6, nullptr},
        {"", 6, nullptr},
        {"g::1", 6, nullptr},
    };
    std::vector<std::string> args;
    // The family digit goes in front of the text, so "::1" is passed as "6::1" and the empty text
    // as "6". Python picks the class by the first character and parses the rest.
    for (const auto& c : cases) args.push_back(std::to_string(c.family) + c.text);
    auto lines = pythonLines("import ipaddress,sys\n"
                             "for t in sys.argv[1:]:\n"
                             "  try:\n"
                             "    a=(ipaddress.IPv4Address if t[0]=='4' else ipaddress.IPv6Address)(t[1:])\n"
                             "    print(a.packed.hex())\n"
                             "  except ValueError: print('-')\n",
                             args);
    // Fatal, because the loop below pairs cases and lines by index.
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // Cleared for each case, so bytes left by an earlier address cannot make a wrong result
        // look right.
        unsigned char out[16] = {};
        int rc = c.family == 4 ? ipv4_decode(c.text, out) : ipv6_decode(c.text, out);
        // On failure the buffer is not looked at; only the refusal counts. On success 4 or 16
        // bytes are compared, which is 8 or 32 digits.
        std::string got = rc == 0 ? hex(out, c.family == 4 ? 4 : 16) : "-";
        EXPECT_EQ(got, c.ownRule ? c.ownRule : lines[i]) << "'" << c.text << "'";
    }
}

TEST(NetAddr, EncodeAgainstPython)
{
    // The address may be spelled in any way, since only its bytes reach the encoder. Option "0"
    // writes all four digits of each group and no "::", and "X" selects upper-case digits;
    // together they turn the group ab into 00AB.
    struct Case {
        const char* addr; // any text Python reads
        const char* options;
        const char* ownRule; // expected where our rule differs from Python's
    } cases[] = {
        {"1:0:0:2:0:0:3:4", "", "1:0:0:2::3:4"}, // equal runs: the later one wins
        {"1:0:2:3:4:5:6:7", "", "1::2:3:4:5:6:7"}, // a single zero group counts
        {"2001:db8::1", "", nullptr},
        {"::", "", nullptr},
        {"::1", "", nullptr},
        {"1::", "", nullptr},
        {"fe80::1:0:0:0", "", "fe80:0:0:0:1::"}, // tie: the run at the end
        {"1:2:3:4:5:6:7:8", "", nullptr},
        {"2001:db8::1", "0", nullptr},
        {"::ffff:1.2.3.4", "0", nullptr},
        {"2001:DB8::AB", "X", "2001:DB8::AB"},
        {"2001:db8::ab", "0X", "2001:0DB8:0000:0000:0000:0000:0000:00AB"},
    };
    std::vector<std::string> args;
    // The options come first and neither part contains a bar, so the split gives exactly two
    // pieces. With no options the argument is "|::1".
    for (const auto& c : cases) args.push_back(std::string(c.options) + "|" + c.addr);
    auto lines = pythonLines("import ipaddress,sys\n"
                             "for t in sys.argv[1:]:\n"
                             "  o,a=t.split('|')\n"
                             "  x=ipaddress.IPv6Address(a)\n"
                             "  print(x.exploded if '0' in o else str(x))\n",
                             args);
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        unsigned char b[16];
        // The system's parser supplies the bytes, so a mistake in our own decoder cannot hide one
        // in the encoder.
        ASSERT_EQ(inet_pton(AF_INET6, cases[i].addr, b), 1);
        char buf[48];
        int n = ipv6_encode(buf, sizeof(buf), cases[i].options, b);
        ASSERT_GT(n, 0);
        // Building the string from the returned length checks that it counts the characters
        // without the terminator.
        EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), cases[i].ownRule ? cases[i].ownRule : lines[i])
            << cases[i].addr;
    }
    unsigned char zero[16] = {};
    char small[3];
    // Without a buffer the call answers with the size that is enough for any plain address: eight
    // groups of four digits plus seven colons make 39, and the terminator makes 40.
    EXPECT_EQ(ipv6_encode(nullptr, 0, "", zero), 40);
    EXPECT_EQ(ipv6_encode(small, sizeof(small), "", zero), 2); // "::"
    // Two bytes would hold "::" but not its terminator, so the call fails instead of cutting the
    // text.
    EXPECT_EQ(ipv6_encode(small, 2, "", zero), -1);
}

// Random addresses with long zero runs: where the longest run is unique and longer than one group
// our text is Python's, and every text decodes back to the same bytes.
TEST(NetAddr, EncodeRoundTripAgainstPython)
{
    // The fixed seed gives the same addresses in every run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::vector<std::string> hexes;
    std::vector<std::vector<unsigned char>> addrs;
    for (int k = 0; k < 300; ++k) {
        std::vector<unsigned char> b(16);
        for (int g = 0; g < 8; ++g) {
            // About a third of the groups are zero, a sixth are drawn from 0 to 15 and half from
            // the full 16 bits. That mixes zero runs of many lengths with groups whose leading
            // zeros must be dropped.
            unsigned v = (rng() % 3 == 0) ? 0 : (rng() % 4 == 0 ? rng() % 16 : rng() & 0xFFFF);
            // High byte first, the network order in which both our functions and Python read the
            // 16 bytes.
            b[2 * g] = static_cast<unsigned char>(v >> 8);
            b[2 * g + 1] = static_cast<unsigned char>(v);
        }
        addrs.push_back(b);
        hexes.push_back(hex(b.data(), 16));
    }
    // Python starts from the raw bytes, so its text does not depend on anything our encoder wrote.
    auto lines = pythonLines("import ipaddress,sys\n"
                             "for t in sys.argv[1:]: print(ipaddress.IPv6Address(bytes.fromhex(t)))\n",
                             hexes);
    ASSERT_EQ(lines.size(), addrs.size());
    int compared = 0;
    for (size_t i = 0; i < addrs.size(); ++i) {
        const unsigned char* b = addrs[i].data();
        char buf[48];
        ASSERT_GT(ipv6_encode(buf, sizeof(buf), "", b), 0);
        unsigned char back[16];
        // The round trip is required of every address, including those whose text is not compared
        // with Python's further down.
        ASSERT_EQ(ipv6_decode(buf, back), 0) << buf;
        EXPECT_EQ(hex(back, 16), hexes[i]);
        // runs[n] counts the zero runs of exactly n groups; n goes up to 8, hence nine entries.
        int runs[9] = {};
        // The extra step at g = 8 counts as a non-zero group and closes a run that reaches the
        // end; the bounds test comes first, so no byte past the address is read. Groups 0 0 5 0 5
        // 5 0 0 give runs[2] = 2 and runs[1] = 1.
        for (int g = 0, len = 0; g <= 8; ++g) {
            bool z = g < 8 && b[2 * g] == 0 && b[2 * g + 1] == 0;
            if (z) ++len;
            else if (len) runs[len]++, len = 0;
        }
        int longest = 0;
        for (int l = 1; l <= 8; ++l)
            if (runs[l]) longest = l;
        // Skips the cases where the two texts may differ by rule: a tie for the longest run, where
        // ours shortens the later one, and a lone zero group, which ours shortens and Python does
        // not.
        if (longest == 0 || (longest >= 2 && runs[longest] == 1)) {
            EXPECT_EQ(std::string(buf), lines[i]);
            ++compared;
        }
    }
    // Guards against a filter so strict that the comparison above would pass without having
    // compared much.
    EXPECT_GT(compared, 50);
}

TEST(NetAddr, SocketAddresses)
{
    net_addr a, b;
    char host[64];
    int port = 0;
    // The third argument limits the address families: 2 admits only IPv6, 3 admits both and 0
    // admits none. A mapped address is accepted as IPv6 and reads back in plain IPv4 form.
    ASSERT_EQ(net_host2addr("::ffff:10.1.2.3", 5060, 2, &a), 0);
    net_addr2host(&a, host, sizeof(host), &port);
    EXPECT_STREQ(host, "10.1.2.3");
    EXPECT_EQ(port, 5060);
    ASSERT_EQ(net_host2addr("2001:db8::1", 1, 3, &a), 0);
    net_addr2host(&a, host, sizeof(host), &port);
    // This conversion writes zero groups out in full, unlike the encoder's default with its "::".
    EXPECT_STREQ(host, "2001:db8:0:0:0:0:0:1");
    EXPECT_EQ(a.len, 28);

    ASSERT_EQ(net_host2addr("2001:db8::2", 1, 3, &b), 0);
    EXPECT_EQ(net_addr_hashcmp(&a, &b), -1);
    // The same address made under a different family limit must compare equal and give the same
    // hash key. Otherwise a table keyed by address could miss an entry it holds.
    ASSERT_EQ(net_host2addr("2001:db8::1", 1, 2, &b), 0);
    EXPECT_EQ(net_addr_hashcmp(&a, &b), 0);
    EXPECT_EQ(net_addr_hashkey(&a), net_addr_hashkey(&b));

    // An empty host means the wildcard address, and the family limit decides its kind: IPv6 here,
    // and a failure when no family is admitted.
    ASSERT_EQ(net_host2addr("", 7, 2, &a), 0);
    EXPECT_EQ(a.addr_family, AF_INET6);
    EXPECT_TRUE(net_addr_is_wildcard(&a));
    EXPECT_EQ(net_host2addr("", 7, 0, &a), -1);
    EXPECT_EQ(net_host2addr("1.2.3.4", 7, 2, &a), -1); // IPv4 text with only IPv6 allowed
    // A null host is accepted like an empty one. With both families admitted IPv4 is chosen, as
    // the 16-byte length of its socket address confirms against 28 for IPv6.
    ASSERT_EQ(net_host2addr(nullptr, 9, 3, &a), 0);
    EXPECT_EQ(a.addr_family, AF_INET);
    EXPECT_EQ(a.len, 16);
    EXPECT_EQ(net_addr_port(&a), 9);
}
