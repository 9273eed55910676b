// wexo:sanitize
#include "Common/Common.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using Common::String;

namespace {

std::string str(const String& s)
{
    int n = 0;
    const char* p = s.getData(n, 0);
    return std::string(p, static_cast<size_t>(n));
}

std::vector<std::string> strs(const std::vector<String>& v)
{
    std::vector<std::string> out;
    for (const auto& s : v) out.push_back(str(s));
    return out;
}

} // namespace

TEST(String, NumbersToText)
{
    EXPECT_EQ(str(String(-5)), "-5");
    EXPECT_EQ(str(String(3000000000LL)), "3000000000");
    EXPECT_EQ(str(String(4000000000u)), "4000000000");
    EXPECT_EQ(str(String(-0.5)), "-0.5");
    EXPECT_EQ(str(String(1e-7)), "0");
    EXPECT_EQ(str(String(1.5)), "1.5");
    EXPECT_EQ(str(String(2.0)), "2");
    EXPECT_EQ(str(String(100.0)), "100");
    EXPECT_EQ(str(String(12.5)), "12.5");
}

TEST(String, TextToNumbers)
{
    struct Case {
        const char* text;
        int asInt;
        long long asLong;
    } cases[] = {
        {"12abc", 7, 7},
        {" \t12 \t", 12, 12},
        {"4294967297", 7, 4294967297LL}, // does not fit 32 bits: the default, not a wrapped value
        {"0xFFFFFFFF", -1, 4294967295LL},
        {"-2147483648", -2147483647 - 1, -2147483648LL},
        {"0x10", 16, 16},
        {"0x1F", 31, 31},
        {"010", 8, 8},
        {"", 7, 7},
        {"   ", 7, 7},
        {"-", 7, 7},
        {"+42", 42, 42},
        {"99999999999999999999", 7, 9223372036854775807LL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(String(c.text).toInt(7), c.asInt) << c.text;
        EXPECT_EQ(String(c.text).toLong(7), c.asLong) << c.text;
    }
    EXPECT_EQ(String(" 2.5 ").toDouble(1), 2.5);
    EXPECT_EQ(String("2.5x").toDouble(1), 1);
}

TEST(String, SearchAndSubstrings)
{
    String h("hello");
    EXPECT_EQ(str(h.substr(2, -1)), "llo");
    EXPECT_EQ(str(h.substr(9, 1)), "");
    EXPECT_EQ(str(h.substr(-3, 2)), "he");
    EXPECT_EQ(str(h.substr(1, 0)), "");
    EXPECT_EQ(h.find("", 0), -1);
    EXPECT_EQ(h.find('l', 3), 3);
    EXPECT_EQ(h.find('l', -4), 2);
    EXPECT_EQ(h.find('l', 5), -1);
    EXPECT_EQ(h.rfind('l', -1), 3);
    EXPECT_EQ(h.rfind('l', 2), 2);
    EXPECT_EQ(h.find_first_of("lo", 0), 2);
    EXPECT_EQ(h.find_last_of("h", -1), 0);
    EXPECT_EQ(h.find("llo"), 2);
    EXPECT_EQ(h.find(String("lo"), 0), 3);
    EXPECT_EQ(h.rfind("l"), 3);
    EXPECT_EQ(h.rfind("he", 3), 0);
    EXPECT_EQ(h.rfind("xyz"), -1);
    String ab("ab");
    EXPECT_TRUE(ab.subequ(3, ""));
    EXPECT_FALSE(ab.subequ(1, "bc"));
    EXPECT_TRUE(ab.subequ(1, "b"));
    EXPECT_FALSE(ab.subequ(-1, "a"));
    EXPECT_TRUE(ab.subequ(0, String("ab")));
}

TEST(String, LengthFirstOrdering)
{
    EXPECT_TRUE(String("b") < String("aa"));
    EXPECT_FALSE(String("aa") < String("b"));
    EXPECT_TRUE(String("ab") < String("ac"));
    EXPECT_TRUE(String("\x01") < String("\xFF"));
    String a("same");
    String c(a);
    EXPECT_TRUE(a == c);
    EXPECT_FALSE(a < c);
    std::map<String, int> m{{"__errors", 1}, {"__error_context", 2}, {"b", 3}};
    EXPECT_EQ(str(m.begin()->first), "b");
    EXPECT_EQ(str(std::next(m.begin())->first), "__errors");
    EXPECT_TRUE(String("abc") == "abc");
    EXPECT_TRUE(String("abc") != "abcd");
    EXPECT_TRUE("abc" == String("abc"));
}

// Equal-length texts order by unsigned bytes wherever they first differ, in one piece or
// several (a shared long piece behind a short one), as memcmp orders them.
TEST(String, EqualLengthOrderMatchesMemcmp)
{
    std::mt19937 rng(99);
    for (int i = 0; i < 3000; ++i) {
        size_t n = 1 + rng() % 40;
        std::string a(n, '\0');
        for (auto& c : a) c = static_cast<char>(rng() % 4 == 0 ? 0x80 + rng() % 128 : 'a' + rng() % 3);
        std::string b = a;
        size_t at = rng() % n;
        b[at] = static_cast<char>(rng() & 0xFF);
        if (rng() % 3 == 0) for (size_t k = at + 1; k < n; ++k) b[k] = static_cast<char>(rng() & 0xFF);
        String sa(a.data(), static_cast<int>(n));
        String sb(b.data(), static_cast<int>(n));
        if (i % 5 == 0) {
            // Several views: a one-byte start, then a shared piece above the copy limit cut back.
            Common::Stream st("x", 1);
            st.putTail(Common::Stream(std::string(200, 'y').data(), 200));
            st.cutHead(1);
            st.cutTail(200);
            st.putTail(b.data(), static_cast<int>(n));
            sb = st.toString();
        }
        int exp = std::memcmp(a.data(), b.data(), n);
        ASSERT_EQ(sa < sb, exp < 0) << i;
        ASSERT_EQ(sb < sa, exp > 0) << i;
        ASSERT_EQ(sa == sb, exp == 0) << i;
    }
}

TEST(String, Concatenation)
{
    EXPECT_EQ(str(String("b") / "a/"), "a/b");
    EXPECT_EQ(str("x" + String()), "x");
    EXPECT_EQ(str(String("x") + ""), "x");
    EXPECT_EQ(str(String() / "t"), "t");
    EXPECT_EQ(str(String("ab") + String("cd")), "abcd");
    EXPECT_EQ(str("pre" + String("fix")), "prefix");
    String s("abc");
    s += s;
    EXPECT_EQ(str(s), "abcabc");
    std::string big(300, 'k');
    String b(big.c_str());
    b += b;
    EXPECT_EQ(str(b), big + big);
    EXPECT_EQ(str(String::join({String("a"), String("b"), String("c")}, ", ")), "a, b, c");
    EXPECT_EQ(str(String::join({}, ",")), "");
    String t("  \t mid \r\n");
    t.trim();
    EXPECT_EQ(str(t), "mid");
    String l("  left ");
    l.trimLeft();
    EXPECT_EQ(str(l), "left ");
}

TEST(String, Split)
{
    struct Case {
        const char* text;
        const char* seps;
        int max;
        std::vector<std::string> pieces;
        bool ok;
    } cases[] = {
        {"a,,b", ",", -1, {"a", "b"}, true},
        {"a;b;c", ";", 1, {"a", "b;c"}, true},
        {"a;b", ";", 2, {"a", "b"}, true}, // exactly max pieces: no repeated last piece
        {"x", ";", 1, {"x"}, true},
        {"first;second", ";", 1, {"first", "second"}, true},
        {"  one two  three ", " ", -1, {"one", "two", "three"}, true},
        {"a;;;b;c", ";", 1, {"a", "b;c"}, true},
        {"a b", " ", 0, {}, false},
        {"a b", "", -1, {}, false},
        {"k1=v1; k2\tk3\r\n", "; \t\r\n", -1, {"k1=v1", "k2", "k3"}, true},
    };
    for (const auto& c : cases) {
        std::vector<String> out{String("keep")};
        EXPECT_EQ(String(c.text).split(out, c.seps, c.max), c.ok) << c.text;
        std::vector<std::string> exp{"keep"};
        exp.insert(exp.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(strs(out), exp) << c.text;
    }
}

TEST(String, FormatCutsLongTexts)
{
    std::string big(9000, 'f');
    String s;
    s.format("%s", big.c_str());
    EXPECT_EQ(s.size(), 8190);
    EXPECT_EQ(str(String::formatString("%d-%s", 5, "x")), "5-x");
}

TEST(String, CStrStaysValidAfterAppend)
{
    String s("abc");
    const char* p = s.c_str();
    s.append("defgh");
    s += String(std::string(400, 'z').c_str());
    EXPECT_STREQ(p, "abc");
    EXPECT_STREQ(s.substr(0, 8).c_str(), "abcdefgh");
    int len = 0;
    EXPECT_STREQ(String().c_str(len), "");
    EXPECT_EQ(len, 0);
    // Embedded zero bytes are part of the string.
    String z("a\0b", 3);
    EXPECT_EQ(z.size(), 3);
    EXPECT_EQ(z[2], 'b');
    EXPECT_EQ(z.find('b'), 2);
}

TEST(String, SharesBodyWithStreams)
{
    std::string big(500, 'p');
    String s(big.c_str());
    Common::Stream st = s.toStream();
    EXPECT_EQ(st.size(), 500);
    String back = st.toString();
    EXPECT_TRUE(back == s);
    st.putTail(static_cast<unsigned char>('!'));
    EXPECT_EQ(s.size(), 500);
    EXPECT_EQ(st.size(), 501);
}

TEST(String, RandomOperationsMatchModel)
{
    std::mt19937 rng(777);
    const char alphabet[] = "ab;, c";
    for (int round = 0; round < 30; ++round) {
        String s;
        std::string m;
        for (int step = 0; step < 150; ++step) {
            int n = static_cast<int>(rng() % 300);
            std::string piece;
            for (int i = 0; i < n; ++i) piece += alphabet[rng() % 6];
            switch (rng() % 8) {
            case 0: s.append(piece.data(), n); m += piece; break;
            case 1: s = s / piece.c_str(); m = piece + m; break;
            case 2: s += String(piece.c_str()); m += piece; break;
            case 3: {
                int a = static_cast<int>(rng() % (m.size() + 3)) - 1;
                int l = static_cast<int>(rng() % 200) - 10;
                String sub = s.substr(a, l);
                size_t a0 = static_cast<size_t>(std::max(a, 0));
                std::string e = a0 >= m.size() || l == 0 ? std::string()
                                : (l < 0 ? m.substr(a0) : m.substr(a0, static_cast<size_t>(l)));
                ASSERT_EQ(str(sub), e);
                break;
            }
            case 4: {
                std::string pat = piece.substr(0, std::min<size_t>(piece.size(), 3));
                int from = static_cast<int>(rng() % (m.size() + 2));
                size_t e = pat.empty() ? std::string::npos : m.find(pat, static_cast<size_t>(from));
                ASSERT_EQ(s.find(pat.c_str(), from), e == std::string::npos ? -1 : static_cast<int>(e));
                size_t r = pat.empty() ? std::string::npos : m.rfind(pat, static_cast<size_t>(from));
                ASSERT_EQ(s.rfind(pat.c_str(), from), r == std::string::npos ? -1 : static_cast<int>(r));
                size_t fo = m.find_first_of(";,", static_cast<size_t>(from));
                ASSERT_EQ(s.find_first_of(";,", from), fo == std::string::npos ? -1 : static_cast<int>(fo));
                break;
            }
            case 5: {
                std::vector<String> out;
                s.split(out, ";,", -1);
                std::vector<std::string> e;
                std::string cur;
                for (char c : m) {
                    if (c == ';' || c == ',') {
                        if (!cur.empty()) e.push_back(cur);
                        cur.clear();
                    } else {
                        cur += c;
                    }
                }
                if (!cur.empty()) e.push_back(cur);
                ASSERT_EQ(strs(out), e);
                break;
            }
            case 6: {
                String c(s);
                c.append("X");
                ASSERT_EQ(str(c), m + "X");
                ASSERT_TRUE(s < c);
                ASSERT_FALSE(c == s);
                break;
            }
            case 7:
                if (m.size() > 2000) { s.clear(); m.clear(); }
                break;
            }
            ASSERT_EQ(s.size(), static_cast<int>(m.size()));
            ASSERT_EQ(str(s), m);
            ASSERT_STREQ(s.c_str(), m.c_str());
        }
    }
}
