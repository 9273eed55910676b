// wexo:sanitize
#include "Common/ValueCodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <json-c/json.h>

#include "tests/support/test_support.h"
#include "tests/Common/codec_test_util.h"

namespace value_codec_json_test {

using namespace Common;
using namespace codec_test;
using wexo::test::runPython;
using wexo::test::toHex;

namespace {

std::string text(const String& s)
{
    return std::string(s.c_str(), (size_t)s.size());
}

IputStreamPtr reader(const std::string& json)
{
    return IputStream::create(stream("\x02" + json));
}

struct WriterCase {
    const char* what;
    std::function<void(OputStream&)> write;
    const char* json;     // our text
    const char* python;   // json.dumps(json.loads(ours), separators=(',', ':')) by Python
};

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

std::vector<WriterCase> writerCases()
{
    const String a("a"), b("b"), l("l"), m("m"), none;
    return {
        {"nothing", [](OputStream&) {}, "{}", "{}"},
        {"members", [=](OputStream& o) { o.textWrite(a, 1); o.textWrite(b, true); }, R"({"a":1,"b":true})",
         R"({"a":1,"b":true})"},
        {"shorter names first",
         [=](OputStream& o) { o.textWrite(String("aa"), false); o.textWrite(b, (short)-3); },
         R"({"b":-3,"aa":false})", R"({"b":-3,"aa":false})"},
        {"array", [=](OputStream& o) { o.textArray(l); o.textWrite(l, 1); o.textWrite(l, 2); }, R"({"l":[1,2]})",
         R"({"l":[1,2]})"},
        {"bare array", [=](OputStream& o) { o.textArray(none); o.textWrite(none, 1); o.textWrite(none, 2); },
         "[1,2]", "[1,2]"},
        {"empty bare array", [=](OputStream& o) { o.textArray(none); }, "[]", "[]"},
        {"nested object",
         [=](OputStream& o) {
             o.textStart(m);
             o.textWrite(String("k"), "v");
             o.textEnd();
             o.textEnd();
             o.textWrite(String("n"), (unsigned char)255);
         },
         R"({"m":{"k":"v"},"n":255})", R"({"m":{"k":"v"},"n":255})"},
        {"array of objects",
         [=](OputStream& o) {
             o.textArray(l);
             for (int i = 0; i < 2; ++i) {
                 o.textStart(l);
                 o.textWrite(String("i"), i);
                 o.textEnd();
             }
         },
         R"({"l":[{"i":0},{"i":1}]})", R"({"l":[{"i":0},{"i":1}]})"},
        {"escapes", [=](OputStream& o) { o.textWrite(a, str(std::string("q\"s/b\\\b\f\n\r\t", 11))); },
         R"({"a":"q\"s\/b\\\b\f\n\r\t"})", R"({"a":"q\"s/b\\\b\f\n\r\t"})"},
        {"control and zero bytes", [=](OputStream& o) { o.textWrite(a, str(std::string("x\x01y\0z\x7f", 6))); },
         "{\"a\":\"x\\u0001y\\u0000z\x7f\"}", "{\"a\":\"x\\u0001y\\u0000z\\u007f\"}"},
        {"escaped name", [=](OputStream& o) { o.textWrite(String("k\"1"), 1); }, R"({"k\"1":1})", R"({"k\"1":1})"},
        {"non-ASCII stays bytes", [=](OputStream& o) { o.textWrite(a, "h\xc3\xa9"); },
         "{\"a\":\"h\xc3\xa9\"}", R"({"a":"h\u00e9"})"},
        {"doubles",
         [=](OputStream& o) {
             o.textArray(l);
             for (double d : {3.0, 0.1, -2.5, 1e-7, 1e300, 0.0})
                 o.textWrite(l, d);
             o.textWrite(l, 0.1f);
             o.textWrite(l, (long long)-9007199254740993LL);
         },
         R"({"l":[3,0.1,-2.5,1e-07,1e+300,0,0.1,-9007199254740993]})",
         R"({"l":[3,0.1,-2.5,1e-07,1e+300,0,0.1,-9007199254740993]})"},
        {"non-finite doubles are null",
         [=](OputStream& o) {
             o.textArray(l);
             o.textWrite(l, kNan);
             o.textWrite(l, -kInf);
             o.textWrite(l, (float)kInf);
         },
         R"({"l":[null,null,null]})", R"({"l":[null,null,null]})"},
        {"streams",
         [=](OputStream& o) {
             o.textWrite(a, stream("\x02{}"));
             o.textWrite(b, stream(std::string("\x00\x01", 2)));
             o.textWrite(l, Stream());
             o.textWriteData(m, stream("\x02{}"));
         },
         R"({"a":{},"b":"AAE=","l":{},"m":"Ant9"})", R"({"a":{},"b":"AAE=","l":{},"m":"Ant9"})"},
    };
}

} // namespace

TEST(JsonCodec, WriterTextsParseInPythonAndJsonC)
{
    auto cases = writerCases();
    std::string input;
    for (auto& c : cases) {
        OputStreamPtr out = OputStream::create(StreamJson);
        EXPECT_EQ(out->type(), StreamJson);
        c.write(*out.get());
        std::string saved = bytes(out->save());
        ASSERT_FALSE(saved.empty());
        EXPECT_EQ(saved[0], '\x02');
        EXPECT_EQ(saved.substr(1), c.json) << c.what;
        EXPECT_EQ(text(out->saveText()), c.json) << c.what;

        json_object* parsed = json_tokener_parse(c.json);
        EXPECT_TRUE(parsed != nullptr) << c.what;
        json_object_put(parsed);
        input += toHex(saved.substr(1)) + "\n";
    }
    auto r = runPython("import json, sys\n"
                       "for line in sys.stdin.read().split('\\n')[:-1]:\n"
                       "    v = json.loads(bytes.fromhex(line).decode('utf-8'))\n"
                       "    print(json.dumps(v, separators=(',', ':')))\n",
                       {}, input);
    ASSERT_EQ(r.exitCode, 0);
    std::string expected;
    for (auto& c : cases)
        expected += std::string(c.python) + "\n";
    EXPECT_EQ(r.out, expected);
}

TEST(JsonCodec, ReaderFollowsNamesIndexesAndNesting)
{
    IputStreamPtr in = reader(R"({"s":"txt","i":-7,"b":true,"d":2.5,"l":[1,2,3],"n":null,
                                  "o":{"k":"v","deep":[{"x":1},{"x":2}]},"e":[]})");
    EXPECT_EQ(in->type(), StreamJson);
    EXPECT_EQ(in->textCount(String("missing")), 0);
    EXPECT_EQ(in->textCount(String("n")), 0); // null counts as absent
    EXPECT_EQ(in->textCount(String("l")), 3);
    EXPECT_EQ(in->textCount(String("e")), 0);
    EXPECT_EQ(in->textCount(String("s")), 1);

    int i = 0;
    EXPECT_TRUE(in->textRead(String("l"), i, 2));
    EXPECT_EQ(i, 3);
    EXPECT_FALSE(in->textRead(String("l"), i, 3));
    EXPECT_FALSE(in->textRead(String("i"), i, 1)); // a scalar has index 0 only
    EXPECT_TRUE(in->textRead(String("i"), i, 0));
    EXPECT_EQ(i, -7);
    String s;
    EXPECT_TRUE(in->textRead(String("s"), s, 0));
    EXPECT_EQ(s, "txt");
    EXPECT_TRUE(in->textRead(String("l"), s, 0)); // a non-string gives its JSON text
    EXPECT_EQ(s, "1");
    double d = 0;
    EXPECT_TRUE(in->textRead(String("d"), d, 0));
    EXPECT_EQ(d, 2.5);
    bool b = false;
    EXPECT_TRUE(in->textRead(String("b"), b, 0));
    EXPECT_TRUE(b);

    std::set<String> names;
    in->textList(names);
    EXPECT_EQ(names.size(), 8u);
    EXPECT_TRUE(names.count(String("deep")) == 0);

    EXPECT_FALSE(in->textStart(String("s"), 0)); // neither object nor array
    EXPECT_FALSE(in->textStart(String("o"), 1));
    ASSERT_TRUE(in->textStart(String("o"), 0));
    EXPECT_TRUE(in->textRead(String("k"), s, 0));
    EXPECT_EQ(s, "v");
    ASSERT_TRUE(in->textStart(String("deep"), 1));
    EXPECT_TRUE(in->textRead(String("x"), i, 0));
    EXPECT_EQ(i, 2);
    EXPECT_TRUE(in->textRead(String(), s, 0)); // the empty name reads the current value
    EXPECT_EQ(s, R"({"x":2})");
    in->textEnd();
    in->textEnd();
    in->textEnd(); // at the root: nothing happens
    EXPECT_TRUE(in->textRead(String("i"), i, 0));
    EXPECT_EQ(i, -7);

    // A bare value at the root.
    IputStreamPtr bare = reader("42");
    EXPECT_TRUE(bare->textRead(String(), i, 0));
    EXPECT_EQ(i, 42);
    EXPECT_EQ(bytes(bare->save()), "\x02" "42");
}

TEST(JsonCodec, StreamsNestAsJsonOrTravelAsBase64)
{
    OputStreamPtr inner = OputStream::create(StreamJson);
    inner->textWrite(String("x"), 1);
    OputStreamPtr out = OputStream::create(StreamJson);
    out->textWrite(String("nested"), inner->save());
    out->textWrite(String("blob"), stream(std::string("\x00\xfb\xff", 3)));
    out->textWriteData(String("data"), inner->save());
    IputStreamPtr in = IputStream::create(out->save());

    Stream s;
    ASSERT_TRUE(in->textRead(String("nested"), s, 0));
    IputStreamPtr back = IputStream::create(s);
    int x = 0;
    EXPECT_TRUE(back->textRead(String("x"), x, 0));
    EXPECT_EQ(x, 1);
    EXPECT_FALSE(in->textReadData(String("nested"), s, 0)); // an object is no Base64 text

    ASSERT_TRUE(in->textRead(String("blob"), s, 0));
    EXPECT_EQ(bytes(s), std::string("\x00\xfb\xff", 3));
    ASSERT_TRUE(in->textReadData(String("data"), s, 0));
    EXPECT_EQ(bytes(s), bytes(inner->save()));

    IputStreamPtr bad = reader(R"({"s":"not base64!"})");
    Stream keep = stream("kept");
    EXPECT_FALSE(bad->textRead(String("s"), keep, 0));
    EXPECT_EQ(bytes(keep), "kept");
    IputStreamPtr url = reader(R"({"s":"-_8="})");
    EXPECT_TRUE(url->textReadData(String("s"), keep, 0));
    EXPECT_EQ(bytes(keep), "\xfb\xff");
}

TEST(JsonCodec, SameValuesFromBothEncodings)
{
    struct Values {
        bool b = false;
        unsigned char c = 0;
        short s = 0;
        int i = 0;
        long long l = 0;
        float f = 0;
        double d = 0;
        String t;
        Stream blob;
        bool operator==(const Values& o) const
        {
            return b == o.b && c == o.c && s == o.s && i == o.i && l == o.l && f == o.f && d == o.d && t == o.t &&
                   bytes(blob) == bytes(o.blob);
        }
    };
    Values v;
    v.b = true;
    v.c = 250;
    v.s = -32768;
    v.i = 2147483647;
    v.l = -1234567890123456789LL;
    v.f = 0.3f;
    v.d = -1.0 / 3;
    v.t = str(std::string("line\nwith \"quotes\" and \0 zero", 29));
    v.blob = stream(std::string("\x00\x01\x02\xff", 4));

    OputStreamPtr bin = OputStream::create(StreamData);
    bin->write(v.b);
    bin->write(v.c);
    bin->write(v.s);
    bin->write(v.i);
    bin->write(v.l);
    bin->write(v.f);
    bin->write(v.d);
    bin->write(v.t);
    bin->write(v.blob);
    OputStreamPtr json = OputStream::create(StreamJson);
    json->textWrite(String("b"), v.b);
    json->textWrite(String("c"), v.c);
    json->textWrite(String("s"), v.s);
    json->textWrite(String("i"), v.i);
    json->textWrite(String("l"), v.l);
    json->textWrite(String("f"), v.f);
    json->textWrite(String("d"), v.d);
    json->textWrite(String("t"), v.t);
    json->textWrite(String("blob"), v.blob);

    Values fromBin, fromJson;
    IputStreamPtr a = IputStream::create(bin->save());
    a->read(fromBin.b);
    a->read(fromBin.c);
    a->read(fromBin.s);
    a->read(fromBin.i);
    a->read(fromBin.l);
    a->read(fromBin.f);
    a->read(fromBin.d);
    a->read(fromBin.t);
    a->read(fromBin.blob);
    IputStreamPtr j = IputStream::create(json->save());
    EXPECT_TRUE(j->textRead(String("b"), fromJson.b, 0));
    EXPECT_TRUE(j->textRead(String("c"), fromJson.c, 0));
    EXPECT_TRUE(j->textRead(String("s"), fromJson.s, 0));
    EXPECT_TRUE(j->textRead(String("i"), fromJson.i, 0));
    EXPECT_TRUE(j->textRead(String("l"), fromJson.l, 0));
    EXPECT_TRUE(j->textRead(String("f"), fromJson.f, 0));
    EXPECT_TRUE(j->textRead(String("d"), fromJson.d, 0));
    EXPECT_TRUE(j->textRead(String("t"), fromJson.t, 0));
    EXPECT_TRUE(j->textRead(String("blob"), fromJson.blob, 0));
    EXPECT_TRUE(fromBin == v);
    EXPECT_TRUE(fromJson == v);
}

TEST(JsonCodec, OpeningRefusesBadTextsAndThePositionalMembers)
{
    EXPECT_EQ(reasonOf([] { IputStream::create(stream("\x02")); }), "empty json stream");
    for (const char* bad : {"{", "[1,", "{\"a\":}", "{} x", "\"open", "tru", "{}\x01"})
        EXPECT_EQ(reasonOf([&] { reader(bad); }), "invalid json stream") << bad;
    EXPECT_EQ(reasonOf([] { IputStream::create(stream(std::string("\x02{}\0{}", 6))); }), "invalid json stream");
    std::string deep(100000, '[');
    EXPECT_EQ(reasonOf([&] { reader(deep); }), "invalid json stream");
    EXPECT_EQ(reasonOf([] { reader(" {} \n"); }), "(no exception)");

    IputStreamPtr in = reader("{}");
    OputStreamPtr out = OputStream::create(StreamJson);
    int i;
    EXPECT_EQ(reasonOf([&] { in->read(i); }), "not support");
    EXPECT_EQ(reasonOf([&] { in->remain(); }), "not support");
    EXPECT_EQ(reasonOf([&] { out->write(1); }), "not support");
    EXPECT_EQ(reasonOf([&] { out->write("text"); }), "not support");
}

TEST(JsonCodec, SecondValueUnderNonArrayNameIsReported)
{
    LogCapture log;
    OputStreamPtr out = OputStream::create(StreamJson);
    out->textWrite(String("l"), 1);
    out->textWrite(String("l"), 2);
    out->textArray(String("a"));
    out->textWrite(String("a"), 1);
    out->textWrite(String("a"), 2);
    EXPECT_EQ(text(out->saveText()), R"({"a":[1,2],"l":1})");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("non-array name:l"), std::string::npos) << log.lines()[0];
}

TEST(JsonCodec, NestedArraysObjectsAndStreamsRoundTrip)
{
    // A vector of structures, each with a string list and a map, as generated writers lay them out.
    OputStreamPtr out = OputStream::create(StreamJson);
    out->textArray(String("items"));
    for (int i = 0; i < 3; ++i) {
        out->textStart(String("items"));
        out->textWrite(String("id"), i);
        out->textArray(String("tags"));
        for (int t = 0; t < i; ++t)
            out->textWrite(String("tags"), String::formatString("t%d", t));
        out->textStart(String("attrs"));
        out->textWrite(String("k"), String::formatString("v%d", i));
        out->textEnd();
        out->textEnd();
    }
    OputStreamPtr inner = OputStream::create(StreamJson);
    inner->textArray(String());
    inner->textWrite(String(), 1.5);
    inner->textWrite(String(), false);
    out->textWrite(String("inner"), inner->save());

    IputStreamPtr in = IputStream::create(out->save());
    ASSERT_EQ(in->textCount(String("items")), 3);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(in->textStart(String("items"), i));
        int id = -1;
        EXPECT_TRUE(in->textRead(String("id"), id, 0));
        EXPECT_EQ(id, i);
        ASSERT_EQ(in->textCount(String("tags")), i);
        for (int t = 0; t < i; ++t) {
            String tag;
            EXPECT_TRUE(in->textRead(String("tags"), tag, t));
            EXPECT_EQ(tag, String::formatString("t%d", t));
        }
        ASSERT_TRUE(in->textStart(String("attrs"), 0));
        std::set<String> keys;
        in->textList(keys);
        ASSERT_EQ(keys.size(), 1u);
        String v;
        EXPECT_TRUE(in->textRead(*keys.begin(), v, 0));
        EXPECT_EQ(v, String::formatString("v%d", i));
        in->textEnd();
        in->textEnd();
    }
    Stream nested;
    EXPECT_FALSE(in->textRead(String("inner"), nested, 0)); // only an object nests; an array is no Base64
    EXPECT_EQ(in->textCount(String("inner")), 2);
    double d = 0;
    bool b = true;
    EXPECT_TRUE(in->textRead(String("inner"), d, 0));
    EXPECT_TRUE(in->textRead(String("inner"), b, 1));
    EXPECT_EQ(d, 1.5);
    EXPECT_FALSE(b);

    // Reading the saved text again gives the same text.
    IputStreamPtr again = IputStream::create(in->save());
    EXPECT_EQ(bytes(again->save()), bytes(in->save()));
}

}  // namespace value_codec_json_test
