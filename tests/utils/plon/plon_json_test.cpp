// The JSON value tree: the tokenizer's results and the printed trees as one
// table, the tree's own operations, and 10000 random strict documents read
// and printed as jq reads and prints them (jq -c -S). wexo:sanitize
#include "utils/plon/plon_json.h"
#include "utils/plon/json_text.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace plon_json_test {

using plon::json_o;

// The tokenizer's result and, when json_obj reads the text, its print.
int tokenize(const std::string &text, std::vector<plon::json_t> *out = nullptr)
{
    plon::json_p p;
    std::vector<plon::json_t> tokens(4);
    int r;
    while ((r = plon::json_parse(&p, text.data(), uint32_t(text.size()), tokens.data(), uint32_t(tokens.size()))) ==
           plon::kJsonNoMemory)
        tokens.resize(tokens.size() * 2);
    if (out && r > 0)
        out->assign(tokens.begin(), tokens.begin() + r);
    return r;
}

struct Case {
    const char *what;
    std::string text;
    int tokens;           // json_parse's result
    const char *printed;  // null: json_obj fails
};

std::string nested(int depth, const std::string &inner = "")
{
    return std::string(size_t(depth), '[') + inner + std::string(size_t(depth), ']');
}

TEST(PlonJson, ParseAndPrint)
{
    const Case cases[] = {
        {"members in byte order, escapes kept", "{ \"b\" : 1,\n \"a\": [true, null, \"say \\\"hi\\\"\"] }", 8,
         "{\"a\":[true,null,\"say \\\"hi\\\"\"],\"b\":1}"},
        {"unquoted names and values; c is no member", "{a:b c}", 4, "{\"a\":b}"},
        {"one-element array at the top: a bare list", "[5]", 2, "[[5]]"},
        {"the same one level down", "[[1,2]]", 4, "[[[1,2]]]"},
        {"a longer array stays", "[1,2]", 3, "[1,2]"},
        {"bare values", "1,2,3", 3, "[1,2,3]"},
        {"bare pairs", "a:1,b:2", 4, "{\"a\":1,\"b\":2}"},
        {"a bare value", "hello", 1, "hello"},
        {"empty containers", "{\"a\":[],\"b\":{}}", 5, "{\"a\":[],\"b\":{}}"},
        {"duplicate member: the later value", "{\"a\":1,\"a\":2}", 5, "{\"a\":2}"},
        {"shorter name first", "{\"ab\":1,\"a\":2,\"B\":3}", 7, "{\"B\":3,\"a\":2,\"ab\":1}"},
        {"a stray closing bracket is ignored", "[1]]", 2, "[[1]]"},
        {"text after a NUL is not read", std::string("[1,2]\0[", 7), 3, "[1,2]"},
        {"mismatched bracket", "[1,2}", plon::kJsonInvalid, nullptr},
        {"unclosed object", "{\"a\":1", plon::kJsonPartial, nullptr},
        {"lone quote", "\"abc", plon::kJsonPartial, nullptr},
        {"empty text", "", 0, nullptr},
        {"only blanks", " \t\r\n", 0, nullptr},
        {"lone closing brace", "}", plon::kJsonInvalid, nullptr},
        {"unknown escape", "\"a\\qb\"", plon::kJsonInvalid, nullptr},
        {"\\u with two digits and the quote", "\"\\u12\"", plon::kJsonInvalid, nullptr},
        {"\\u with two digits at the end", "\"\\u12", plon::kJsonPartial, nullptr},
        {"\\u with four digits", "\"\\u00e9\"", 1, "\"\\u00e9\""},
        {"every simple escape", "\"\\\" \\\\ \\/ \\b \\f \\n \\r \\t\"", 1, "\"\\\" \\\\ \\/ \\b \\f \\n \\r \\t\""},
        {"a backslash last", "\"ab\\", plon::kJsonPartial, nullptr},
        {"0x80 in a string", "[\"caf\xc3\xa9\",1]", 3, "[\"caf\xc3\xa9\",1]"},
        {"0x80 outside a string", "[caf\xc3\xa9,1]", plon::kJsonInvalid, nullptr},
        {"a control character outside a string", "[a\x01,1]", plon::kJsonInvalid, nullptr},
        {"512 levels, read as a bare list", nested(512, "1,2"), 514, nullptr},   // printed below
        {"513 levels are refused", nested(513, "1,2"), 515, nullptr},
        {"100000 levels are refused", nested(100000, "1,2"), 100002, nullptr},
        {"100000 levels left open", std::string(100000, '['), plon::kJsonPartial, nullptr},
        {"a name inside closed brackets", "[[1]]:2]", 4, "{\"[[1]]\":[1]}"},
        {"the same 2000 levels deep, closed again and again", nested(2000, "1") + ":" + std::string(100000, ']'),
         plon::kJsonInvalid, nullptr},
        {"objects 600 deep", [] {
             std::string s;
             for (int i = 0; i < 600; ++i)
                 s += "{\"a\":";
             return s + "1" + std::string(600, '}');
         }(),
         1201, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tokenize(c.text), c.tokens);
        json_o v;
        const int ok = plon::json_obj(v, c.text.data(), uint32_t(c.text.size()));
        if (c.printed) {
            ASSERT_EQ(ok, 1);
            EXPECT_EQ(v.to_str(), c.printed);
        } else if (c.tokens != 514) {
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(v.type, plon::kJsonNone);
        } else {
            ASSERT_EQ(ok, 1);
            EXPECT_EQ(v.to_str(), nested(513, "1,2"));
        }
    }
}

TEST(PlonJson, TokensAndResumedParses)
{
    std::vector<plon::json_t> t;
    ASSERT_EQ(tokenize("{\"k\":[1,\"s\"]}", &t), 5);
    const int want[5][5] = {
        {plon::kJsonObject, 0, 13, 1, -1},
        {plon::kJsonString, 2, 3, 1, 0},
        {plon::kJsonArray, 5, 12, 2, 1},
        {plon::kJsonPrimitive, 6, 7, 0, 2},
        {plon::kJsonString, 9, 10, 0, 2},
    };
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(t[size_t(i)].type, want[i][0]) << i;
        EXPECT_EQ(t[size_t(i)].start, want[i][1]) << i;
        EXPECT_EQ(t[size_t(i)].end, want[i][2]) << i;
        EXPECT_EQ(t[size_t(i)].size, want[i][3]) << i;
        EXPECT_EQ(t[size_t(i)].parent, want[i][4]) << i;
    }

    // 300 tokens: full at 256, resumed once in 512 with the tokens so far.
    std::string text = "[";
    for (int i = 0; i < 299; ++i)
        text += (i ? "," : "") + std::to_string(i);
    text += "]";
    std::vector<plon::json_t> tokens(512);
    plon::json_p p;
    EXPECT_EQ(plon::json_parse(&p, text.data(), uint32_t(text.size()), tokens.data(), 256), plon::kJsonNoMemory);
    EXPECT_EQ(p.used, 256u);
    EXPECT_EQ(plon::json_parse(&p, text.data(), uint32_t(text.size()), tokens.data(), 512), 300);
    EXPECT_EQ(tokens[0].size, 299);
    EXPECT_EQ(tokens[299].start, int32_t(text.rfind(',') + 1));
    json_o v;
    ASSERT_EQ(plon::json_obj(v, text.data(), uint32_t(text.size())), 1);
    EXPECT_EQ(v.to_str(), text);

    // A null array counts.
    plon::json_p counting;
    EXPECT_EQ(plon::json_parse(&counting, text.data(), uint32_t(text.size()), nullptr, 0), 300);
    plon::json_p none;
    EXPECT_EQ(plon::json_parse(&none, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(plon::json_parse(&none, nullptr, 5, nullptr, 0), plon::kJsonInvalid);
}

TEST(PlonJson, IndexingAndLookups)
{
    json_o a;
    a[3];
    ASSERT_NE(a.array(), nullptr);
    EXPECT_EQ(a.array()->size(), 4u);
    for (const json_o &e : *a.array())
        EXPECT_EQ(e.type, plon::kJsonNone);
    EXPECT_EQ(a.to_str(), "[]");
    ASSERT_EQ(a[3].from("5"), 1);
    EXPECT_EQ(a.to_str(), "[5]");

    json_o o("{\"name\":\"%s\",\"n\":%d,\"list\":[1]}", "ann", 7);
    ASSERT_EQ(o.type, plon::kJsonObject);
    const json_o &c = o;
    EXPECT_EQ(*c["name"].str(), "ann");
    EXPECT_EQ(*c[std::string("n")].str(), "7");
    EXPECT_EQ(&c["missing"], &json_o::null);
    EXPECT_EQ(&c["list"]["x"], &json_o::null) << "a name on an array";
    EXPECT_EQ(&c["name"]["x"], &json_o::null) << "a name on a string";
    EXPECT_EQ(&c["list"][1], &json_o::null);
    EXPECT_EQ(&c["list"][-1], &json_o::null);
    EXPECT_EQ(*c["list"][0].str(), "1");
    EXPECT_EQ(&c[0], &json_o::null) << "an index on an object";
    EXPECT_EQ(c.members()->count("missing"), 0u) << "const lookups insert nothing";

    // Another kind or a negative index: a scratch value, the payload untouched.
    json_o &s = o["name"]["first"];
    EXPECT_EQ(s.type, plon::kJsonNone);
    s.from("[1,2]");
    EXPECT_EQ(o["n"][0].type, plon::kJsonNone) << "the scratch value starts empty each time";
    EXPECT_EQ(o[2].type, plon::kJsonNone);
    EXPECT_EQ(o["list"][-1].type, plon::kJsonNone);
    EXPECT_EQ(o.to_str(), "{\"list\":[1],\"n\":7,\"name\":\"ann\"}");
    EXPECT_EQ(o[static_cast<const char *>(nullptr)].type, plon::kJsonNone);

    // Members inserted by indexing print only once they hold a value.
    json_o b;
    b["x"];
    b["y"]["z"].from("\"v\"");
    EXPECT_EQ(b.to_str(), "{\"y\":{\"z\":\"v\"}}");
    json_o none;
    EXPECT_EQ(none.to_str(), "");
    std::ostringstream os;
    plon::pub_obj(b, os);
    EXPECT_EQ(os.str(), b.to_str());
}

TEST(PlonJson, MovesAndBuilding)
{
    json_o v("{\"a\":{\"b\":[1,2]},\"c\":3}");
    json_o w(std::move(v));
    EXPECT_EQ(v.type, plon::kJsonNone);
    EXPECT_EQ(v.data, nullptr);
    w = std::move(w["a"]);   // a member of the value itself
    EXPECT_EQ(w.to_str(), "{\"b\":[1,2]}");
    json_o &same = w;
    w = std::move(same);
    EXPECT_EQ(w.to_str(), "{\"b\":[1,2]}");

    // get_obj over tokens: the sub-tree and the token after it.
    const std::string text = "[{\"k\":1},2]";
    std::vector<plon::json_t> t;
    ASSERT_EQ(tokenize(text, &t), 5);
    json_o sub;
    const plon::json_t *next = plon::get_obj(sub, text.data(), &t[1], t.data() + t.size());
    EXPECT_EQ(sub.to_str(), "{\"k\":1}");
    EXPECT_EQ(next, &t[4]);
    EXPECT_EQ(plon::get_obj(sub, text.data(), t.data() + t.size(), t.data() + t.size()), t.data() + t.size());
    EXPECT_EQ(sub.type, plon::kJsonNone);

    // Text over the 8191 characters of the stack buffer.
    const std::string big(20000, 'q');
    json_o large("[\"%s\",%d]", big.c_str(), 1);
    ASSERT_EQ(large.type, plon::kJsonArray);
    EXPECT_EQ(*large[0].str(), big);
    json_o bad("{%s", "\"a\":");
    EXPECT_EQ(bad.type, plon::kJsonNone);
}

TEST(PlonJson, EscapesAndAtoms)
{
    const std::string raw = "tab\there \"quoted\" back\\slash\b\f\n\r /\x01\xc3\xa9";
    const std::string escaped = json_o::escape(raw);
    EXPECT_EQ(escaped, "tab\\there \\\"quoted\\\" back\\\\slash\\b\\f\\n\\r /\x01\xc3\xa9");
    EXPECT_EQ(json_o::unescape(escaped), raw);
    const struct {
        const char *in, *out;
    } un[] = {{"\\/", "/"}, {"\\u0041", "u0041"}, {"a\\", "a"}, {"\\q", "q"}, {"", ""}};
    for (const auto &u : un)
        EXPECT_EQ(json_o::unescape(u.in), u.out) << u.in;
    // An escaped text pasted into a template reads back as the text.
    json_o pasted("{\"say\":\"%s\"}", escaped.c_str());
    EXPECT_EQ(json_o::unescape(*pasted["say"].str()), raw);

    const struct {
        const char *text;
        int atomic;
    } atoms[] = {{"abc,1:2", 1}, {"", 1}, {"a b", 0}, {"a/b", 0}, {"caf\xc3\xa9", 0}, {"a\"b", 0},
                 {"a\\b", 0},    {"a\tb", 0}, {"a\nb", 0}, {"a\fb", 0}, {"a\rb", 0}, {nullptr, 0}};
    for (const auto &a : atoms)
        EXPECT_EQ(plon::json_atomic(a.text), a.atomic) << (a.text ? a.text : "null");
}

// Strict random documents: integers within +-2^53 (no -0), ASCII strings
// that escape only \" \\ \n \t \r \b \f, duplicate names, one-element arrays
// below the top, nesting to 20, blanks between tokens. Names hold no escapes:
// the tree orders names by their written bytes, jq by the characters.
class RandomDocs {
public:
    explicit RandomDocs(uint32_t seed) : rng_(seed) {}

    std::string document()
    {
        const int top = pick(10);
        if (top < 5)
            return object(1);
        if (top < 9)
            return array(1, 2 + pick(5));
        return scalar();
    }

private:
    int pick(int n) { return int(rng_() % uint32_t(n)); }
    std::string blank()
    {
        static const char *kBlanks[] = {"", "", "", " ", "\t", "\n", "\r\n ", "  "};
        return kBlanks[pick(8)];
    }
    std::string number()
    {
        const int64_t limit = int64_t(1) << 53;
        switch (pick(4)) {
        case 0: return std::to_string(pick(10));
        case 1: return std::to_string(int64_t(rng_() % 2000000) - 1000000);
        default: {
            int64_t v = int64_t((uint64_t(rng_()) << 32 | rng_()) % uint64_t(2 * limit + 1)) - limit;
            return std::to_string(v == 0 ? 1 : v);
        }
        }
    }
    std::string chars(bool escapes)
    {
        std::string s;
        const int n = pick(12);
        for (int i = 0; i < n; ++i) {
            if (escapes && pick(6) == 0) {
                static const char *kEscapes[] = {"\\\"", "\\\\", "\\n", "\\t", "\\r", "\\b", "\\f"};
                s += kEscapes[pick(7)];
                continue;
            }
            char c;
            do
                c = char(0x20 + pick(0x5F));
            while (c == '"' || c == '\\');
            s += c;
        }
        return s;
    }
    std::string scalar()
    {
        switch (pick(6)) {
        case 0: return "true";
        case 1: return "false";
        case 2: return "null";
        case 3:
        case 4: return number();
        default: return "\"" + chars(true) + "\"";
        }
    }
    std::string value(int depth)
    {
        if (depth >= 20 || pick(3) != 0)
            return scalar();
        return pick(2) ? object(depth + 1) : array(depth + 1, pick(5));
    }
    std::string object(int depth)
    {
        std::string s = "{" + blank();
        const int n = pick(6);
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i) {
            std::string name = !names.empty() && pick(5) == 0 ? names[size_t(pick(int(names.size())))] : chars(false);
            names.push_back(name);
            s += (i ? "," + blank() : "") + "\"" + name + "\"" + blank() + ":" + blank() + value(depth) + blank();
        }
        return s + "}";
    }
    std::string array(int depth, int n)
    {
        std::string s = "[" + blank();
        for (int i = 0; i < n; ++i)
            s += (i ? "," + blank() : "") + value(depth) + blank();
        return s + "]";
    }

    std::mt19937 rng_;
};

// What appendJsonText writes, readJsonText gives back, whatever the bytes;
// \u escapes of other writers read as UTF-8.
TEST(PlonJson, StrictTextsReadBack)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        std::string raw;
        const int n = static_cast<int>(rng() % 12);
        for (int k = 0; k < n; ++k)
            raw += static_cast<char>(rng() % 256);
        std::string written;
        plon::appendJsonText(raw, written);
        ASSERT_EQ(plon::readJsonText(written), raw) << written;
    }
    const struct {
        const char *in, *out;
    } cases[] = {
        {"\\u00e9", "\xc3\xa9"},
        {"\\ud83d\\ude00!", "\xf0\x9f\x98\x80!"},
        {"\\u20AC", "\xe2\x82\xac"},
        {"\\\\u0041", "\\u0041"},   // an escaped backslash, then text
        {"\\ud800x", "ud800x"},   // a lone surrogate reads as unescape reads it
        {"\\u12", "u12"},
        {"a\\u0001\\n", "a\x01\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(plon::readJsonText(c.in), c.out) << c.in;
}

TEST(PlonJson, RandomDocumentsAsJqPrintsThem)
{
    if (!wexo::test::haveProgram("jq"))
        GTEST_SKIP() << "jq is not installed";
    RandomDocs gen(20240611);
    std::vector<std::string> docs;
    std::string input;
    for (int i = 0; i < 10000; ++i) {
        docs.push_back(gen.document());
        input += docs.back() + "\n";
    }
    const auto jq = wexo::test::runOracle("jq -c -S .", input);
    ASSERT_EQ(jq.exitCode, 0);
    std::istringstream want(jq.out);
    int same = 0;
    for (size_t i = 0; i < docs.size(); ++i) {
        std::string line;
        ASSERT_TRUE(std::getline(want, line)) << "jq printed fewer documents";
        json_o v;
        ASSERT_EQ(v.from(docs[i]), 1) << docs[i];
        const std::string ours = v.to_str();
        EXPECT_EQ(ours, line) << docs[i];
        same += ours == line;
        // Printed and read again: the same tree.
        json_o again;
        ASSERT_EQ(again.from(ours), 1) << ours;
        EXPECT_EQ(again.to_str(), ours);
    }
    EXPECT_EQ(same, 10000);
}

TEST(PlonJson, PrintedTextsReadBackTheSame)
{
    // Lenient texts too: print(parse(print(parse(x)))) == print(parse(x))
    // unless the print is a one-element array at the top.
    const char *texts[] = {"a:1,b:[x,y],c:{d:e}", "1,2,[3]", "{k:[1]}", "[{}]", "[[]]", "[1,[2]]", "x", "[5]",
                           "{\"a\":\"\\u0041\"}"};
    for (const char *x : texts) {
        json_o first;
        ASSERT_EQ(first.from(x), 1) << x;
        const std::string once = first.to_str();
        json_o second;
        ASSERT_EQ(second.from(once), 1) << x;
        const bool single = first.array() && first.array()->size() == 1;
        if (single)
            EXPECT_EQ(second.to_str(), "[" + once + "]") << x;
        else
            EXPECT_EQ(second.to_str(), once) << x;
    }
}

} // namespace plon_json_test
