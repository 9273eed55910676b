// wexo:sanitize
#include "Common/EndpointText.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/Common/codec_test_util.h"

using namespace Common;

namespace {

const String kOriginal("__origianal__");

std::string encode(const Endpoint& ep, const char* mapKey = "__origianal__")
{
    return encodeEndpoint(ep, String(mapKey)).c_str();
}

} // namespace

TEST(EndpointText, DecodeAndEncodeTable)
{
    struct {
        const char* text;
        bool ok;
        const char* original; // re-encoded as configured (when ok)
        const char* published; // encoded with the empty map key (when ok)
    } cases[] = {
        {"tcp -h 10.0.0.1 -p 8000", true, "tcp -h 10.0.0.1 -p 8000;", "tcp -h 10.0.0.1 -p 8000;"},
        {"  udp  -p 5000..5010 ", true, "udp -p 5000..5010;", "udp;"},
        {"tcp -h a -z 5", true, "tcp -h a -z 128;", "tcp -h a -z 128;"},
        {"tcp -h a -z 1024", true, "tcp -h a -z 1024;", "tcp -h a -z 1024;"},
        {"tcp -foo bar -h a", true, "tcp -h a;", "tcp -h a;"},
        {"tcp -h a -m b", true, "tcp -h a -m b;", "tcp -h a;"},
        {"udp -h a -pt -kx -dr -bu -ri 5 -S 3 -hb b -lp 9000 -mdflt", true,
         "udp -h a -S 3 -bu -dr -hb b -kx -lp 9000 -pt -ri 5 -mdflt;", "udp -h a -hb b -pt -kx -ri 5 -dr -bu -S 3;"},
        {"tcp -h [::1] -p 1 -m:10. x -mx y -pm 1:2 -pmx 1:3 -pm:10. 1:4", true,
         "tcp -h [::1] -p 1 -mx y -pm 1:2 -pmx 1:3 -m:10. x -pm:10. 1:4;", "tcp -h [::1] -p 1;"},
        {"tcp -h a;udp -h b", true, "tcp -h a;", "tcp -h a;"},
        {"-h a", false, "", ""},
        {"ftp -h a", false, "", ""},
        {"", false, "", ""},
        {"tcp -h", false, "", ""},
        {"tcp -h ;", false, "", ""},
        {"tcp -p 0", false, "", ""},
        {"tcp -p 65536", false, "", ""},
        {"tcp -p 10..5", false, "", ""},
        {"tcp -p 10..10", false, "", ""},
        {"tcp -p 0..10", false, "", ""},
        {"tcp -p 1..65536", false, "", ""},
        {"tcp -p x", false, "", ""},
        {"tcp -z -1", false, "", ""},
        {"tcp -z", false, "", ""},
        {"tcp -hb -x", false, "", ""},
        {"tcp -lp 0", false, "", ""},
        {"tcp -h a -pt", false, "", ""},
        {"arc -h a -m b", false, "", ""},
        {"varc -h a -mdflt", false, "", ""},
        {"sarc -h a -ri 3", false, "", ""},
        {"tcp -h a -m -p 1", false, "", ""},
        {"tcp -h a -pm:10.", false, "", ""},
        {"tcp -ri 0", false, "", ""},
        {"tcp -S 4", false, "", ""},
        {"tcp -S -1", false, "", ""},
        {"tcp -X", false, "", ""},
        {"tcp -Sx 1", false, "", ""},
    };
    for (auto& c : cases) {
        Endpoint ep;
        ASSERT_EQ(decodeEndpoint(String(c.text), ep), c.ok) << c.text;
        if (!c.ok)
            continue;
        EXPECT_EQ(encode(ep), c.original) << c.text;
        EXPECT_EQ(encode(ep, ""), c.published) << c.text;
        Endpoint again;
        ASSERT_TRUE(decodeEndpoint(encodeEndpoint(ep, kOriginal), again)) << c.text;
        EXPECT_EQ(encode(again), c.original) << c.text;
    }

    Endpoint ep;
    ASSERT_TRUE(decodeEndpoint(String("udp -p 5000..5010"), ep));
    EXPECT_EQ(ep.port, 0);
    EXPECT_EQ(findValue(ep.options, String("pmin")), "5000");
    EXPECT_EQ(findValue(ep.options, String("pmax")), "5010");
    EXPECT_EQ(findValue(ep.options, String("none")), "");
    ASSERT_TRUE(decodeEndpoint(String("udp -pt"), ep));
    EXPECT_EQ(findValue(ep.options, String("pt")), "1");
}

TEST(EndpointText, HostAndPortPublishedToEachClient)
{
    Endpoint ep;
    ASSERT_TRUE(decodeEndpoint(String("tcp -h 10.0.0.5 -p 8001 -hb 10.0.0.6 -m 192.0.2.1 -m:10. 192.0.2.2 "
                                      "-m:10.1. 192.0.2.4 -mx 192.0.2.3 -pm 8000:18000,8001:18001 "
                                      "-pm:10.1. 8001:28001 -pm:10.2. 9999:1"),
                               ep));
    struct {
        const char* mapKey;
        const char* text;
    } cases[] = {
        {"10.9.2.3", "tcp -h 192.0.2.2 -p 18001 -hb 192.0.2.2;"},
        {"10.1.2.3", "tcp -h 192.0.2.4 -p 28001 -hb 192.0.2.4;"}, // longest prefix wins
        {"10.2.0.1", "tcp -h 192.0.2.2 -p 18001 -hb 192.0.2.2;"}, // its port map has no 8001
        {"192.168.0.1", "tcp -h 192.0.2.1 -p 18001 -hb 192.0.2.1;"},
        {"anything#10.9.9.9", "tcp -h 192.0.2.2 -p 18001 -hb 192.0.2.2;"},
        {"2001:db8::1", "tcp -h 192.0.2.3 -p 18001 -hb 192.0.2.3;"},
        {"::ffff:10.0.0.1", "tcp -h 192.0.2.1 -p 18001 -hb 192.0.2.1;"},
        {"", "tcp -h 10.0.0.5 -p 8001 -hb 10.0.0.6;"},
    };
    for (auto& c : cases)
        EXPECT_EQ(encode(ep, c.mapKey), c.text) << c.mapKey;

    // No options at all: nothing is mapped.
    EndpointOptions none;
    EXPECT_EQ(endpointMapHost(String("h"), none, String("10.0.0.1")), "h");
    EXPECT_EQ(endpointMapPort(80, none, String("10.0.0.1")), 80);
    // An IPv6 client without an IPv6 map falls back to the general one.
    EndpointOptions general;
    general[String("m:")] = String("192.0.2.1");
    EXPECT_EQ(endpointMapHost(String("h"), general, String("2001:db8::1")), "192.0.2.1");
}

TEST(EndpointText, PortMapsMatchWholeEntries)
{
    struct {
        const char* map;
        int port;
        int result;
    } cases[] = {
        {"8000:18000,8001:18001", 8001, 18001},
        {"8000:18000,8001:18001", 9000, -1},
        {"18000:1,8000:2", 8000, 2},
        {"18000:1,8000:2", 18000, 1},
        {"8000: 18000 ,8001:x", 8000, 18000},
        {"8000:18000,8001:x", 8001, -1},
        {"800:1", 8000, -1},
        {"", 8000, -1},
    };
    for (auto& c : cases)
        EXPECT_EQ(__getMapPort(String(c.map), c.port), c.result) << c.map << " " << c.port;

    EndpointOptions maps;
    maps[String("pm:")] = String("18000:1,8000:2");
    EXPECT_EQ(endpointMapPort(8000, maps, String("1.2.3.4")), 2);
    EXPECT_EQ(endpointMapPort(9000, maps, String("1.2.3.4")), 9000);
}

TEST(EndpointText, ListsHostsAndConfiguredMaps)
{
    std::vector<Endpoint> eps;
    EXPECT_TRUE(decodeEndpointVec(String("tcp -h a; udp -h b;  ;bad"), eps));
    ASSERT_EQ(eps.size(), 2u);
    EXPECT_EQ(encodeEndpointVec(eps, kOriginal), "tcp -h a;udp -h b;");
    EXPECT_FALSE(decodeEndpointVec(String("bad;ftp -h x"), eps));
    EXPECT_TRUE(eps.empty());
    EXPECT_EQ(encodeEndpointVec(eps, kOriginal), "");

    std::vector<String> hosts{String("keep")};
    EXPECT_TRUE(decodeEndpointHosts(String(" a, ,b ,"), hosts));
    ASSERT_EQ(hosts.size(), 3u);
    EXPECT_EQ(hosts[1], "a");
    EXPECT_EQ(hosts[2], "b");

    EndpointOptions maps;
    EXPECT_TRUE(decodeEndpointMaps(String("-m a -pm 1:2 -mx b; -m:10. c -m d -x"), maps));
    EXPECT_EQ(maps.size(), 3u);
    EXPECT_EQ(findValue(maps, String("m:")), "d");
    EXPECT_EQ(findValue(maps, String("mx:")), "b");
    EXPECT_EQ(findValue(maps, String("m:10.")), "c");
    EndpointOptions ports;
    EXPECT_FALSE(decodePortMaps(String("-pm 1:2 -pmx -m"), ports));
    EXPECT_EQ(findValue(ports, String("pm:")), "1:2");
    EXPECT_EQ(ports.size(), 1u);
    EXPECT_TRUE(decodePortMaps(String(""), ports));
}

TEST(EndpointText, SecurityLevels)
{
    struct {
        const char* text;
        bool secure;
        int level;
        bool ok;
    } cases[] = {
        {"tcp -h a", false, 0, true}, {"tcp -h a", true, 1, true},     {"stcp -h a", false, 1, true},
        {"stcp -h a -kx", false, 2, true}, {"tcp -h a -kx", false, 0, true}, {"tls -h a", true, 0, true},
        {"wss -h a", true, 0, true},  {"tcp -S 3", false, 3, true},    {"sudp -S 0 -kx", true, 0, true},
    };
    for (auto& c : cases) {
        Endpoint ep;
        ASSERT_TRUE(decodeEndpoint(String(c.text), ep)) << c.text;
        SecurityType level;
        EXPECT_EQ(getEndpointSecurity(ep, level, c.secure), c.ok) << c.text;
        EXPECT_EQ((int)level, c.level) << c.text;
    }
    Endpoint ep;
    ep.protocol = String("tcp");
    ep.options[String("S")] = String("9");
    SecurityType level;
    EXPECT_FALSE(getEndpointSecurity(ep, level, false));
    ep.options[String("S")] = String("x");
    EXPECT_FALSE(getEndpointSecurity(ep, level, false));
    EXPECT_EQ((int)level, -1);
}

TEST(ObjectIdText, DecodeAndEncodeTable)
{
    struct {
        const char* text;
        bool ok;
        const char* categories; // joined with "|"
        const char* name;
        const char* adapter;
        const char* suffix;
        size_t endpoints;
        const char* encoded; // with "__origianal__" (when ok)
    } cases[] = {
        {"Account/entry@AccountServer", true, "Account", "entry", "AccountServer", "", 0,
         "Account/entry@AccountServer"},
        {"a/b/c@srv$x", true, "a|b", "c", "srv", "x", 0, "a/b/c@srv$x"},
        {"c@$x", true, "", "c", "", "x", 0, "c@$x"},
        {"c", true, "", "c", "", "", 0, "c"},
        {"c @ srv", true, "", "c", "srv", "", 0, "c@srv"},
        {"c:tcp -h 1.2.3.4 -p 80;udp -h 1.2.3.4 -p 81", true, "", "c", "", "", 2,
         "c:tcp -h 1.2.3.4 -p 80;udp -h 1.2.3.4 -p 81;"},
        {"[::1]:tcp -h [::1] -p 80", true, "", "[::1]", "", "", 1, "[::1]:tcp -h [::1] -p 80;"},
        {"x/<a/b>@s", true, "x", "<a/b>", "s", "", 0, "x/<a/b>@s"},
        {"{a[\\]:]}@s", true, "", "{a[\\]:]}", "s", "", 0, "{a[\\]:]}@s"},
        {"c:ftp -h x", false, "", "c", "", "", 0, ""},
        {"", false, "", "", "", "", 0, ""},
        {"/a", false, "", "", "", "", 0, ""},
        {"a//b", false, "a", "", "", "", 0, ""},
        {"a/", false, "a", "", "", "", 0, ""},
        {"c@srv/x", false, "", "c", "srv", "", 0, ""},
        {"[unclosed", true, "", "[unclosed", "", "", 0, "[unclosed"},
    };
    for (auto& c : cases) {
        ObjectId oid;
        oid.adapterId = String("stale");
        ASSERT_EQ(decodeObjectId(String(c.text), oid), c.ok) << c.text;
        std::string cats;
        for (auto& cat : oid.categories)
            cats += (cats.empty() ? "" : "|") + std::string(cat.c_str());
        EXPECT_EQ(cats, c.categories) << c.text;
        EXPECT_EQ(oid.adapterId, c.adapter) << c.text;
        if (!c.ok)
            continue;
        EXPECT_EQ(oid.name, c.name) << c.text;
        EXPECT_EQ(oid.cloudId, c.suffix) << c.text;
        EXPECT_EQ(oid.endpoints.size(), c.endpoints) << c.text;
        EXPECT_EQ(encodeObjectId(oid, kOriginal), c.encoded) << c.text;
    }

    ServerId sid;
    sid.name = String("n");
    EXPECT_EQ(encodeServerId(sid), "n");
    sid.categories.push_back(String("a"));
    sid.categories.push_back(String("b"));
    EXPECT_EQ(encodeServerId(sid), "a/b/n");
}

TEST(ObjectIdText, WordsAndBrackets)
{
    const char* p = "  [::1] :80";
    char sep = 'x';
    EXPECT_EQ(getObjectIdWord(p, sep), "[::1]");
    EXPECT_EQ(sep, ':');
    EXPECT_EQ(getObjectIdWord(p, sep), "80");
    EXPECT_EQ(sep, 0);
    EXPECT_EQ(*p, 0);

    const char* q = "a<b>c> rest";
    getBracketWord(q, '>');
    EXPECT_STREQ(q, " rest"); // the inner pair is skipped whole
    const char* r = "a[\\]]]x";
    getBracketWord(r, ']');
    EXPECT_STREQ(r, "x");
    const char* s = "no closer";
    getBracketWord(s, '}');
    EXPECT_EQ(*s, 0);

    const char* w = " \tword  next;x";
    EXPECT_EQ(getEndpointWord(w), "word");
    EXPECT_EQ(getEndpointWord(w), "next");
    EXPECT_EQ(getEndpointWord(w), ""); // the ";" ends the endpoint and stays
    EXPECT_EQ(*w, ';');
}

TEST(EndpointText, UnsupportedSecurityLevelIsLogged)
{
    codec_test::LogCapture log;
    Endpoint ep;
    EXPECT_FALSE(decodeEndpoint(String("tcp -h a -S 4"), ep));
    EXPECT_TRUE(decodeEndpoint(String("tcp -h a -S 3"), ep));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "1 Common content:unsupport security setting of endpoint:tcp -h a -S 4, max known type:3");
}
