// JSON library: parser edge cases, a differential corpus against Python's
// json module, print/parse round trips and the compressed form.
// wexo:sanitize
#include "util/zjson.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "zos/zos_log.h"
#include "zos/zos_mem.h"

namespace zjson_test {

namespace {

using wexo::test::runPython;

ZJSON* parse(const std::string& s)
{
    return Zjson_Parse(nullptr, s.data(), static_cast<uint32_t>(s.size()));
}

std::string print(ZJSON* j, uint32_t flags = ZJSON_PRINT_COMPACT)
{
    char* s = Zjson_PrintSysStr(j, flags);
    std::string out = s != nullptr ? s : "<null>";
    Zos_SysStrFree(s);
    return out;
}

// Collects the log lines written while it lives.
struct LogLines {
    std::vector<std::string> lines;
    LogLines() { Zos_LogSetTestHook(&LogLines::hook, this); }
    ~LogLines() { Zos_LogSetTestHook(nullptr, nullptr); }
    static void hook(void* ctx, uint32_t, const char* mod, const char* msg)
    {
        static_cast<LogLines*>(ctx)->lines.push_back(std::string(mod) + ": " + msg);
    }
    bool has(const std::string& text) const
    {
        for (const auto& l : lines) {
            if (l.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

TEST(Zjson, ParseEdgeCases)
{
    struct Case {
        const char* text;
        const char* printed; // compact print, or null when the parse fails
    } cases[] = {
        {"[]", "[]"},
        {" { } ", "{}"},
        {"[1 2]", "[1,2]"},
        {"{\"a\":1 \"b\":2}", "{\"a\":1,\"b\":2}"},
        {"{}trailing", "{}"},
        {"[007, -, 9223372036854775807, -9223372036854775808]", "[7,0,9223372036854775807,-9223372036854775808]"},
        {"[1.5, 1e3, 1.5e3, 2E2, 1e+2]", "[1.500000,1e+03,1.5e+03,2e+02,1e+02]"},
        {"[\"\\u00e9\", \"\\ud83d\\ude00\", \"\\q\", \"a\\/b\"]", "[\"\xC3\xA9\",\"\xF0\x9F\x98\x80\",\"\\\\q\",\"a\\/b\"]"},
        {"[\"\\u0001\\u0000\"]", "[\"\\u0001\\u0000\"]"},
        {"[true,false,null]", "[true,false,null]"},
        {"[", nullptr},
        {"{", nullptr},
        {"[1,]", nullptr},
        {"{\"a\":1,}", nullptr},
        {"[1.2.3]", nullptr},
        {"[1e2e3]", nullptr},
        {"[+1]", nullptr},
        {"[\"\\ud83d\"]", nullptr},
        {"[\"\\ud83dx\"]", nullptr},
        {"[\"abc", nullptr},
        {"[\"abc\\", nullptr},
        {"[nul]", nullptr},
        {"[True]", nullptr},
        {"true", nullptr},
        {"", nullptr},
        {"  \n", nullptr},
    };
    for (const Case& c : cases) {
        ZJSON* j = parse(c.text);
        if (c.printed == nullptr) {
            EXPECT_EQ(j, nullptr) << c.text;
        } else {
            ASSERT_NE(j, nullptr) << c.text;
            EXPECT_EQ(print(j), c.printed) << c.text;
        }
        Zjson_Delete(j);
    }
}

TEST(Zjson, FailureMessages)
{
    struct Case {
        const char* text;
        const char* line;
    } cases[] = {
        {"", "Parse empty string"},
        {"[", "ParseArray unexpected end."},
        {"{", "ParseObject unexpected end."},
        {"[1,]", "ParseValue unknown type for ch ]"},
        {"tru", "ParseC invalid length 3."},
        {"tr!e", "ParseC decode base64."},
        {"true", "ParseC decompress."},
    };
    for (const Case& c : cases) {
        LogLines log;
        EXPECT_EQ(parse(c.text), nullptr);
        EXPECT_TRUE(log.has(c.line)) << c.text;
    }
}

TEST(Zjson, NumbersAndGetters)
{
    ZJSON* j = parse("{\"big\":9223372036854775808,\"huge\":20000000000000000000,\"a\":1.9,"
                     "\"b\":-1.9,\"e\":18446744073709551616.0,\"s\":\"x\",\"t\":true,\"a\":2}");
    ASSERT_NE(j, nullptr);
    double d = 0;
    int64_t v = 0;
    ASSERT_EQ(Zjson_ValueGetNumber(Zjson_ObjectGet(j, "big"), &d), 0u);
    EXPECT_EQ(d, 9223372036854775808.0);
    EXPECT_EQ(Zjson_ValueGetNumber(Zjson_ObjectGet(j, "huge"), &d), 0u);
    EXPECT_EQ(d, 2e19);
    EXPECT_EQ(Zjson_ObjectGetNumber(j, "a"), 1);
    EXPECT_EQ(Zjson_ObjectGetNumber(j, "b"), -1);
    {
        LogLines log;
        EXPECT_EQ(Zjson_ValueGetNumberX(Zjson_ObjectGet(j, "e"), &v), 1u);
        EXPECT_TRUE(log.has("invalid."));
    }
    EXPECT_STREQ(Zjson_ObjectGetString(j, "s"), "x");
    EXPECT_EQ(Zjson_ObjectGetBool(j, "t"), 1);
    EXPECT_EQ(Zjson_ObjectGetString(j, "t"), nullptr);
    EXPECT_EQ(Zjson_ObjectSize(j), 8u);
    // Duplicate names: the first is found; adding a third is refused.
    EXPECT_EQ(Zjson_ObjectGetNumber(j, "a"), 1);
    ZJSON* extra = Zjson_CreateNumberX(3);
    EXPECT_EQ(Zjson_ObjectAdd(j, "a", extra), 1u);
    Zjson_Delete(extra);
    EXPECT_STREQ(Zjson_ValueGetName(Zjson_ObjectEnum(j, 5)), "s");
    Zjson_Delete(j);
}

TEST(Zjson, EmptyStrings)
{
    ZJSON* o = Zjson_CreateObject();
    ASSERT_EQ(Zjson_ObjectAdd(o, "made", Zjson_CreateString("")), 0u);
    EXPECT_EQ(Zjson_ObjectGetString(o, "made"), nullptr);
    EXPECT_EQ(print(o), "{\"made\":\"\"}");
    ZJSON* p = parse("{\"parsed\":\"\",\"\":1}");
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(Zjson_ObjectGetString(p, "parsed"), "");
    // A member with an empty name is reached only by position.
    EXPECT_EQ(Zjson_ObjectGet(p, ""), nullptr);
    EXPECT_NE(Zjson_ObjectEnum(p, 1), nullptr);
    Zjson_Delete(o);
    Zjson_Delete(p);
}

TEST(Zjson, BuildModifyAndFormattedPrint)
{
    ZJSON* root = Zjson_CreateObject();
    ZJSON* arr = Zjson_CreateArray();
    ASSERT_EQ(Zjson_ObjectAdd(root, "a", Zjson_CreateNumberX(1)), 0u);
    ASSERT_EQ(Zjson_ArrayAdd(arr, 0, Zjson_CreateNumberX(2)), 0u);
    ASSERT_EQ(Zjson_ArrayAdd(arr, 0, Zjson_CreateNumberX(1)), 0u);
    ASSERT_EQ(Zjson_ArrayAdd(arr, 99, Zjson_CreateString("z")), 0u);
    ASSERT_EQ(Zjson_ObjectAdd(root, "bb", arr), 0u);
    ZJSON* other = Zjson_CreateArray();
    EXPECT_EQ(Zjson_ArrayAdd(other, 0, arr), 1u) << "a node has one parent";
    Zjson_Delete(other);
    EXPECT_EQ(print(root, ZJSON_PRINT_FORMATTED),
              "{\n\t\"a\"     : 1, \n\t\"bb\"    : [1, 2, \"z\"]\n}");
    EXPECT_EQ(Zjson_ArrayGetNumberX(arr, 1), 2.0);
    EXPECT_STREQ(Zjson_ArrayGetString(arr, 2), "z");

    ZJSON* taken = Zjson_ObjectRmv(root, "bb");
    ASSERT_EQ(taken, arr);
    EXPECT_EQ(print(root), "{\"a\":1}");
    Zjson_Delete(root);
    EXPECT_EQ(print(taken), "[1,2,\"z\"]") << "a removed member lives on";
    Zjson_Delete(taken);
}

TEST(Zjson, NonFiniteNumbersPrintAsNull)
{
    ZJSON* a = Zjson_CreateArray();
    Zjson_ArrayAdd(a, 9, Zjson_CreateNumber(0, 1.0 / 0.0));
    Zjson_ArrayAdd(a, 9, Zjson_CreateNumber(1, -1.0 / 0.0));
    Zjson_ArrayAdd(a, 9, Zjson_CreateNumber(0, 0.0 / 0.0));
    EXPECT_EQ(print(a), "[null,null,null]");
    Zjson_Delete(a);
}

// The general rule for doubles: six decimals when they read back to the same
// value, else the shortest exact form.
std::string sixDecimalsOrShortest(double d)
{
    char buf[128];
    const auto f = std::to_chars(buf, buf + sizeof(buf), d, std::chars_format::fixed, 6);
    double back = 0;
    std::from_chars(buf, f.ptr, back);
    if (back == d) {
        return std::string(buf, f.ptr);
    }
    return std::string(buf, std::to_chars(buf, buf + sizeof(buf), d).ptr);
}

TEST(Zjson, DoublesPrintBySixDecimalsOrShortest)
{
    std::vector<double> values = {0.75, -0.75, 0.1, -0.0, 0.0, 1e-6, 5e-7, 1e-7, 123456.789, 1765950000.125,
                                  1765950000.1251, 0.3333333333, 9007199254.740991, 1125899906.842624,
                                  1125899906.8426241, 4503599627.370496, -2.5e9, 1e15 + 0.5, 1e300};
    std::mt19937_64 rng(7);
    for (int i = 0; i < 3000; ++i) {
        values.push_back(double(int64_t(rng() % 2000000000001ull) - 1000000000000) / 1e6);
        values.push_back(double(int64_t(rng() >> 11)) / double(1ull << (rng() % 60)));
        uint64_t bits = rng();
        double d;
        memcpy(&d, &bits, 8);
        if (std::isfinite(d)) {
            values.push_back(d);
        }
    }
    for (double d : values) {
        ZJSON* a = Zjson_CreateArray();
        Zjson_ArrayAdd(a, 0, Zjson_CreateNumber(0, d));
        EXPECT_EQ(print(a), "[" + sixDecimalsOrShortest(d) + "]") << d;
        Zjson_Delete(a);
    }
}

TEST(Zjson, DepthIsBounded)
{
    const std::string ok = std::string(256, '[') + std::string(256, ']');
    const std::string deep = std::string(257, '[') + std::string(257, ']');
    ZJSON* j = parse(ok);
    EXPECT_NE(j, nullptr);
    Zjson_Delete(j);
    EXPECT_EQ(parse(deep), nullptr);
    EXPECT_EQ(parse(std::string(100000, '[')), nullptr);
    Zjson_CfgSetMaxDepth(3);
    EXPECT_EQ(parse("[[[[1]]]]"), nullptr);
    Zjson_CfgSetMaxDepth(0);
}

// Our print of a text (or REJECT) for each corpus case, checked by Python.
const char* kDifferential = R"PY(
import json, sys
cases = json.loads(sys.stdin.read())
# Documented departures from the standard, by case text.
divergent = {
    "[1 2]", "{\"a\":1 \"b\":2}", "[1,2]x", "{}x", "[01]", "[-]", "[1.]", "[-.5]", "[1e]",
    "[\"\\q\"]", "[\"\\x41\"]", "[\"a\tb\"]", "[\"\\udc00\"]", "[\"\\uDFFF\"]", "[\"\\ud83d\"]",
    "true", "1", "\"s\"", "null", "[NaN]", "[Infinity]", "[true false]",
    "[1e400]", "[-1e400]", "[-9223372036854775809]", "[18446744073709551615]",
}
bad = []
for text, ours in cases:
    try:
        theirs = json.loads(text)
        ok = True
    except ValueError:
        ok = False
    if text in divergent:
        continue
    if ok != (ours is not None):
        bad.append("accept differs: %r ours=%r" % (text, ours))
    elif ok and json.loads(ours) != theirs:
        bad.append("value differs: %r ours=%r" % (text, ours))
print("\n".join(bad))
)PY";

TEST(Zjson, DifferentialAgainstPythonJson)
{
    const std::vector<std::string> corpus = {
        "[]", "{}", "[1,2,3]", "{\"a\":[1,{\"b\":null}],\"c\":\"d\"}", "[-0]", "[0.1]", "[1e-7]",
        "[123456789012345678]", "[1.7976931348623157e308]", "[5e-324]", "[2.5E+10]", "[1e400]",
        "[-1e400]", "[1e-400]", "[\"\\u00e9\\n\\t\\\"\\\\\\/\"]", "[\"\\ud83d\\ude00\"]", "[\"\xC3\xA9\"]",
        "{\"a\":1,\"a\":2}", "[1,]", "{\"a\":1,}", "[1 2]", "{\"a\":1 \"b\":2}", "[1,2]x", "{}x",
        "[01]", "[-]", "[1.]", "[-.5]", "[1e]", "[\"\\q\"]", "[\"a\tb\"]", "[\"\\udc00\"]", "true",
        "1", "\"s\"", "null", "[NaN]", "[Infinity]", "[+1]", "[.5]", "[\"\\x41\"]", "[\"\\u12\"]",
        "[\"\\ud83d\"]", "{\"a\"}", "{\"a\":}", "{a:1}", "{'a':1}", "['a']", "[true false]",
        "[[[[[]]]]]", "[1.5e3, -2.25, 3.0e-5, 6.02214076e23]", "[9007199254740993]",
        "[\"\\u0000\"]", " [ 1 , 2 ] ", "\t{\"k\" : \"v\" }\n", "[1,,2]", "[,1]", "{,}", "[[]",
        "{\"a\":{\"b\":{\"c\":[]}}}", "[-9223372036854775808]", "[-9223372036854775809]",
        "[18446744073709551615]", "[\"\\uD834\\uDD1E\"]", "[\"\\uDFFF\"]", "[1E5]",
    };
    std::string input = "[";
    for (size_t i = 0; i < corpus.size(); ++i) {
        ZJSON* j = parse(corpus[i]);
        std::string ours = "null";
        if (j != nullptr) {
            char* s = Zjson_PrintSysStr(j, ZJSON_PRINT_COMPACT);
            ASSERT_NE(s, nullptr) << corpus[i];
            ours = R"(")";
            for (const char* p = s; *p; ++p) {
                const unsigned char ch = static_cast<unsigned char>(*p);
                if (ch == '"' || ch == '\\') {
                    ours += '\\';
                    ours += *p;
                } else if (ch < 0x20) {
                    char u[8];
                    snprintf(u, sizeof(u), "\\u%04x", ch);
                    ours += u;
                } else {
                    ours += *p;
                }
            }
            ours += '"';
            Zos_SysStrFree(s);
            Zjson_Delete(j);
        }
        std::string text = "\"";
        for (unsigned char ch : corpus[i]) {
            if (ch == '"' || ch == '\\') {
                text += '\\';
                text += char(ch);
            } else if (ch < 0x20) {
                char u[8];
                snprintf(u, sizeof(u), "\\u%04x", ch);
                text += u;
            } else {
                text += char(ch);
            }
        }
        text += '"';
        input += (i ? "," : "") + std::string("[") + text + "," + ours + "]";
    }
    input += "]";
    auto r = runPython(kDifferential, {}, input);
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "\n");
}

TEST(Zjson, PrintParseRoundTrip)
{
    const std::vector<std::string> texts = {
        "{\"name\":\"caf\xC3\xA9 \\\"x\\\"\",\"n\":[0.1,-2.5e-300,1e300,123456789.123456789,3.0,0.000001234],"
        "\"i\":-42,\"ok\":true,\"none\":null,\"nested\":{\"a\":{},\"b\":[]},\"ctl\":\"\\u0001\\b\"}",
        "[[1,[2,[3,[4]]]],{\"k\":\"v\"}]",
    };
    for (const auto& t : texts) {
        ZJSON* j = parse(t);
        ASSERT_NE(j, nullptr);
        for (uint32_t mode : {ZJSON_PRINT_COMPACT, ZJSON_PRINT_FORMATTED}) {
            const std::string once = print(j, mode);
            ZJSON* back = parse(once);
            ASSERT_NE(back, nullptr) << once;
            EXPECT_EQ(print(back, mode), once);
            Zjson_Delete(back);
        }
        // Python reads our output to the same values as the input.
        auto r = runPython("import json,sys; a,b=sys.stdin.read().split('\\x01'); print(json.loads(a)==json.loads(b))",
                           {}, t + "\x01" + print(j));
        EXPECT_EQ(r.out, "True\n") << t;
        Zjson_Delete(j);
    }
}

TEST(Zjson, CompressedFormAgainstPythonZlib)
{
    // A print of exactly 200 bytes stays plain with flags 5; 201 bytes is compressed.
    for (size_t len : {200u, 201u}) {
        ZJSON* a = Zjson_CreateArray();
        Zjson_ArrayAdd(a, 0, Zjson_CreateString(std::string(len - 4, 'x').c_str()));
        const std::string out = print(a, 5);
        if (len == 200) {
            EXPECT_EQ(out.size(), 200u);
            EXPECT_EQ(out[0], '[');
        } else {
            EXPECT_NE(out[0], '[');
            EXPECT_EQ(out.size() % 4, 0u);
            auto r = runPython("import sys,zlib,base64; s=sys.stdin.read(); "
                               "sys.stdout.write(zlib.decompress(base64.urlsafe_b64decode(s), -15).decode())",
                               {}, out);
            EXPECT_EQ(r.out, print(a));
            ZJSON* back = parse(out);
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(print(back), print(a));
            Zjson_Delete(back);
        }
        Zjson_Delete(a);
    }
    // Python-made compressed texts parse, also a bare literal at the top.
    auto r = runPython("import zlib,base64\n"
                       "for t in [b'{\"a\": [1, 2.5, \"x\"]}', b'true']:\n"
                       "    c = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
                       "    print(base64.b64encode(c.compress(t) + c.flush()).decode())\n");
    ASSERT_EQ(r.exitCode, 0);
    const size_t nl = r.out.find('\n');
    ZJSON* obj = parse(r.out.substr(0, nl));
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(print(obj), "{\"a\":[1,2.500000,\"x\"]}");
    ZJSON* lit = parse(r.out.substr(nl + 1, r.out.size() - nl - 2));
    ASSERT_NE(lit, nullptr);
    EXPECT_EQ(Zjson_ValueGetType(lit), ZJSON_BOOL);
    Zjson_Delete(obj);
    Zjson_Delete(lit);
}

TEST(Zjson, CompressedInflateIsBounded)
{
    // 64 KiB of spaces around a value, compressed: refused once the bound is lower.
    auto r = runPython("import zlib,base64\n"
                       "c = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
                       "print(base64.urlsafe_b64encode(c.compress(b'[1' + b' ' * 65536 + b']') + c.flush()).decode())\n");
    ASSERT_EQ(r.exitCode, 0);
    const std::string text = r.out.substr(0, r.out.size() - 1);
    ZJSON* j = parse(text);
    EXPECT_NE(j, nullptr);
    Zjson_Delete(j);
    Zjson_CfgSetMaxInflate(4096);
    EXPECT_EQ(parse(text), nullptr);
    Zjson_CfgSetMaxInflate(0);
    EXPECT_EQ(parse("AAAA"), nullptr);
    EXPECT_EQ(parse("!!!!"), nullptr);
}

TEST(Zjson, StringsScannedAroundEscapesAndLongRuns)
{
    const std::string a70(70, 'a'), b70(70, 'b');
    const struct {
        std::string in;
        std::string out; // compact print; empty when refused
    } cases[] = {
        {"[\"" + a70 + a70 + "\"]", "[\"" + a70 + a70 + "\"]"},
        {"[\"ab\\\"cd\"]", "[\"ab\\\"cd\"]"},
        {"[\"\\\\\",\"x\"]", "[\"\\\\\",\"x\"]"},
        {"[\"abc\\\"]", ""},
        {"[\"abc\\", ""},
        {"[\"abc", ""},
        {"{\"k\\\"ey\":\"v\",\"n\":\"" + a70 + "\"}", "{\"k\\\"ey\":\"v\",\"n\":\"" + a70 + "\"}"},
        {"[\"" + a70 + "\\n" + b70 + "\"]", "[\"" + a70 + "\\n" + b70 + "\"]"},
    };
    for (const auto& t : cases) {
        ZJSON* j = parse(t.in);
        if (t.out.empty()) {
            EXPECT_EQ(nullptr, j) << t.in;
            Zjson_Delete(j);
            continue;
        }
        ASSERT_NE(nullptr, j) << t.in;
        char* s = Zjson_PrintSysStr(j, ZJSON_PRINT_COMPACT);
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(t.out, s) << t.in;
        Zos_SysStrFree(s);
        Zjson_Delete(j);
    }
}

} // namespace

}  // namespace zjson_test
