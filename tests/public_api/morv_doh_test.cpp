// The readers of DNS-over-HTTPS answers and host texts: answer lists, the
// host extraction against pcre2grep -o with the same expression, and the
// server-address entries.
// wexo:sanitize
#include "public_api/morv_doh.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace morv_doh_test {

using namespace wexo::api;

TEST(MorvDohReaders, AnswerLists)
{
    const std::string two = "http:192.0.2.1:8080 -ri -1;http:192.0.2.2:8080 -ri -1;"
                            "tls:192.0.2.1:10900 -ri -2;tls:192.0.2.2:10900 -ri -2;";
    struct {
        const char *body;
        const char *list; // null: nil
    } cases[] = {
        {"[\"192.0.2.1\",\"192.0.2.2\"]", two.c_str()},
        {"[\"192.0.2.1\", \"192.0.2.2\" ]", two.c_str()},
        {"[\"192.0.2.7\"]", "http:192.0.2.7:8080 -ri -1;tls:192.0.2.7:10900 -ri -2;"},
        {"[\"192.0.2.9\",\"cname.example.com.\",\"2001:db8::2\"]", "http:192.0.2.9:8080 -ri -1;tls:192.0.2.9:10900 -ri -2;"},
        {"[]", nullptr},
        {"[ ]", nullptr},
        {"", nullptr},
        {"[", nullptr},
        {"]", nullptr},
        {"[\"192.0.2.1\"", nullptr},
        {"x[\"192.0.2.1\"]", nullptr},
        {"[\"2001:db8::1\"]", nullptr},
        {"[192.0.2.11]", nullptr},
        {"[\"\"]", nullptr},
        {"[\",\"]", nullptr},
        {"[\"01.2.3.4\",\"256.1.1.1\",\"1.2.3\",\"1.2.3.4.5\",\"1.2.3.4 \"]", nullptr},
        {"[\"192.0.2.1\\\"]", nullptr},
        {"{\"Answer\":[]}", nullptr},
    };
    for (auto &c : cases) {
        EXPECT_EQ(MorvDOH::parseResponseBody(std::string(c.body)), c.list ? WexoText(c.list) : WexoText())
            << c.body;
    }
    EXPECT_EQ(MorvDOH::parseResponseBody(std::nullopt), std::nullopt);
    EXPECT_EQ(MorvDOH::getBody("[ab]"), "ab");
    EXPECT_EQ(MorvDOH::getBody("x"), "");
    EXPECT_EQ(MorvDOH::buildAddress("192.0.2.7"), "http:192.0.2.7:8080 -ri -1;tls:192.0.2.7:10900 -ri -2;");
    EXPECT_EQ(MorvDOH::buildHttp("a", 3), "http:a:8080 -ri -3;");
    EXPECT_EQ(MorvDOH::buildTls("a", 4), "tls:a:10900 -ri -4;");
    // A name never looked up that holds an address.
    EXPECT_EQ(MorvDOH::shared().getDohServerAddress(std::string("https://192.0.2.7/x")),
              "http:192.0.2.7:8080 -ri -1;tls:192.0.2.7:10900 -ri -2;");
}

TEST(MorvDohReaders, HostLikePcre2grep)
{
    if (!wexo::test::haveProgram("pcre2grep"))
        GTEST_SKIP() << "pcre2grep (pcre2-utils) is not installed";
    std::vector<std::string> texts = {
        "https://two.example.com/resolve", "//a.b", "a..b", "a.", ".a.b", "a.b.", "abc", "x://1.2.3.4:80/p",
        "A_B.c-d.e", "xn--bcher-kva.example", "a.b.c.d.e.f", "a. b.c", "..", "é.example.com", "ab.é.cd",
        "_._", "1.2", "host:8080", "a.b/c.d", "Mail.Example.COM", "tcp -h a.b -p 1",
    };
    std::mt19937 rng(3);
    const std::vector<std::string> pieces = {"a", "Z", "9", "_", ".", ".", "/", ":", " ", "-", "\xc3\xa9", "ab"};
    for (int i = 0; i < 2000; ++i) {
        std::string s;
        for (int k = int(rng() % 12); k > 0; --k)
            s += pieces[rng() % pieces.size()];
        texts.push_back(s);
    }
    std::string input;
    for (auto &t : texts)
        input += t + "\n";
    auto r = wexo::test::runOracle("LC_ALL=C pcre2grep -n -o -i '(?<=//|)((\\w)+\\.)+\\w+'", input);
    ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 1);
    // The first match of each line.
    std::map<size_t, std::string> first;
    size_t at = 0;
    while (at < r.out.size()) {
        const size_t nl = r.out.find('\n', at);
        const std::string line = r.out.substr(at, nl - at);
        at = nl == std::string::npos ? r.out.size() : nl + 1;
        const size_t colon = line.find(':');
        ASSERT_NE(colon, std::string::npos) << line;
        first.emplace(std::stoul(line.substr(0, colon)), line.substr(colon + 1));
    }
    size_t mismatches = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        auto it = first.find(i + 1);
        const std::string want = it == first.end() ? "" : it->second;
        const std::string got = MorvDOH::getHost(texts[i]);
        if (got != want && mismatches++ < 10)
            ADD_FAILURE() << "'" << texts[i] << "': ours '" << got << "' pcre2grep '" << want << "'";
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(MorvDOH::getHost(std::nullopt), "");
    EXPECT_EQ(MorvDOH::getHost(std::string(" \n\t")), "");
}

} // namespace morv_doh_test
