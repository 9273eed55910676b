// wexo:sanitize
#include "Common/ValueCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "tests/support/test_support.h"
#include "tests/Common/codec_test_util.h"

using namespace Common;
using namespace codec_test;
using wexo::test::runPython;
using wexo::test::toHex;

TEST(BinaryCodec, GoldenBytesMatchPythonStructPack)
{
    OputStreamPtr out = OputStream::create(StreamData);
    EXPECT_EQ(bytes(out->save()), std::string(1, '\0'));
    out->write(true);
    out->write(false);
    out->write((unsigned char)200);
    out->write((short)-2);
    out->write((int)1);
    out->write((int)-123456789);
    out->write((long long)-5000000000LL);
    out->write(1.0f);
    out->write(-0.1f);
    out->write(1.0);
    out->write(3.141592653589793);
    out->write(String("abc"));
    out->write(String());
    out->write(stream(std::string("\x00\xff\x10", 3)));
    out->write("h\xc3\xa9llo"); // bytes, not characters
    EXPECT_EQ(out->type(), StreamData);
    auto r = runPython("import struct, sys\n"
                       "b = struct.pack('>B??BhiiqffddI3sII3sI6s', 0, True, False, 200, -2, 1, -123456789,\n"
                       "    -5000000000, 1.0, -0.1, 1.0, 3.141592653589793, 3, b'abc', 0, 3, b'\\x00\\xff\\x10',\n"
                       "    6, 'h\\u00e9llo'.encode())\n"
                       "sys.stdout.write(b.hex())\n");
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(toHex(bytes(out->save())), r.out);

    // The edge values spelled out.
    struct {
        void (*write)(OputStreamPtr&);
        const char* hex;
    } cases[] = {
        {[](OputStreamPtr& o) { o->write((short)-2); }, "00fffe"},
        {[](OputStreamPtr& o) { o->write(1); }, "0000000001"},
        {[](OputStreamPtr& o) { o->write(1.0f); }, "003f800000"},
        {[](OputStreamPtr& o) { o->write(1.0); }, "003ff0000000000000"},
        {[](OputStreamPtr& o) { o->write(String("abc")); }, "0000000003616263"},
        {[](OputStreamPtr& o) { o->write(String()); }, "0000000000"},
    };
    for (auto& c : cases) {
        OputStreamPtr o = OputStream::create(StreamData);
        c.write(o);
        EXPECT_EQ(toHex(bytes(o->save())), c.hex);
    }
}

TEST(BinaryCodec, RandomValuesRoundTrip)
{
    std::mt19937_64 rng(42);
    for (int round = 0; round < 50; ++round) {
        OputStreamPtr out = OputStream::create(StreamData);
        std::vector<int> kinds;
        std::vector<long long> ints;
        std::vector<double> reals;
        std::vector<std::string> texts;
        for (int i = 0; i < 40; ++i) {
            int kind = (int)(rng() % 9);
            kinds.push_back(kind);
            long long v = (long long)rng();
            double d;
            uint64_t bits = rng();
            std::memcpy(&d, &bits, 8);
            if (std::isnan(d))
                d = 0.5;
            std::string t(rng() % 300, 0); // around the 128-byte sharing threshold
            for (auto& c : t)
                c = (char)rng();
            switch (kind) {
            case 0: out->write(bool(v & 1)); ints.push_back(v & 1); break;
            case 1: out->write((unsigned char)v); ints.push_back((unsigned char)v); break;
            case 2: out->write((short)v); ints.push_back((short)v); break;
            case 3: out->write((int)v); ints.push_back((int)v); break;
            case 4: out->write(v); ints.push_back(v); break;
            case 5: out->write((float)d); reals.push_back((float)d); break;
            case 6: out->write(d); reals.push_back(d); break;
            case 7: out->write(str(t)); texts.push_back(t); break;
            case 8: out->write(stream(t)); texts.push_back(t); break;
            }
        }
        IputStreamPtr in = IputStream::create(out->save());
        EXPECT_EQ(in->type(), StreamData);
        size_t ni = 0, nr = 0, nt = 0;
        for (int kind : kinds) {
            switch (kind) {
            case 0: { bool b; in->read(b); EXPECT_EQ(b, ints[ni++] != 0); break; }
            case 1: { unsigned char b; in->read(b); EXPECT_EQ(b, ints[ni++]); break; }
            case 2: { short b; in->read(b); EXPECT_EQ(b, ints[ni++]); break; }
            case 3: { int b; in->read(b); EXPECT_EQ(b, ints[ni++]); break; }
            case 4: { long long b; in->read(b); EXPECT_EQ(b, ints[ni++]); break; }
            case 5: { float f; in->read(f); EXPECT_EQ(f, (float)reals[nr++]); break; }
            case 6: { double f; in->read(f); EXPECT_EQ(f, reals[nr++]); break; }
            case 7: { String s; in->read(s); EXPECT_EQ(std::string(s.c_str(), s.size()), texts[nt++]); break; }
            case 8: { Stream s; in->read(s); EXPECT_EQ(bytes(s), texts[nt++]); break; }
            }
        }
        EXPECT_EQ(in->remain(), 0);
        EXPECT_EQ(bytes(in->save()), bytes(out->save()));
    }
}

TEST(BinaryCodec, ReadsNonZeroBoolAsTrueAndKeepsSavedBytes)
{
    IputStreamPtr in = IputStream::create(stream(std::string("\x00\x07\x00", 3)));
    bool a = false, b = true;
    EXPECT_EQ(in->remain(), 2);
    in->read(a);
    in->read(b);
    EXPECT_TRUE(a);
    EXPECT_FALSE(b);
    EXPECT_EQ(bytes(in->save()), std::string("\x00\x07\x00", 3));

    // Saving and then writing on leaves the saved bytes as they were.
    OputStreamPtr out = OputStream::create(StreamData);
    out->write(1);
    Stream saved = out->save();
    out->write(2);
    EXPECT_EQ(toHex(bytes(saved)), "0000000001");
    EXPECT_EQ(toHex(bytes(out->save())), "000000000100000002");
}

TEST(BinaryCodec, MalformedInputThrowsInsteadOfReadingPastTheEnd)
{
    struct {
        std::string data;
        int kind; // 0 int, 1 string, 2 stream, 3 long long, 4 double, 5 bool
    } cases[] = {
        {std::string(1, '\0'), 0},
        {std::string(1, '\0'), 5},
        {std::string("\x00\x01\x02\x03", 4), 0},
        {std::string("\x00\x01\x02\x03\x04\x05\x06", 7), 3},
        {std::string("\x00\x01\x02", 3), 4},
        {std::string("\x00\xff\xff\xff\xff", 5), 1},           // length -1
        {std::string("\x00\x80\x00\x00\x00", 5), 2},           // most negative length
        {std::string("\x00\x00\x00\x00\x05" "abcd", 9), 1},    // one byte short
        {std::string("\x00\x7f\xff\xff\xff" "abcd", 9), 2},    // huge length, few bytes
        {std::string("\x00\x00\x00\x02\x00", 5) + std::string(300, 'x'), 2}, // 512 of 300
    };
    for (auto& c : cases) {
        IputStreamPtr in = IputStream::create(stream(c.data));
        EXPECT_EQ(reasonOf([&] {
                      int i;
                      long long l;
                      double d;
                      bool b;
                      String s;
                      Stream st;
                      switch (c.kind) {
                      case 0: in->read(i); break;
                      case 1: in->read(s); break;
                      case 2: in->read(st); break;
                      case 3: in->read(l); break;
                      case 4: in->read(d); break;
                      case 5: in->read(b); break;
                      }
                  }),
                  "read stream failed")
            << toHex(c.data);
    }
}

TEST(BinaryCodec, FactoriesCheckTheTypeByte)
{
    EXPECT_EQ(reasonOf([] { IputStream::create(Stream()); }), "stream is empty");
    EXPECT_EQ(reasonOf([] { IputStream::create(stream("\x01")); }), "invalid stream type");
    EXPECT_EQ(reasonOf([] { OputStream::create((StreamType)1); }), "invalid stream type");
    EXPECT_EQ(reasonOf([] { OputStream::create(Stream()); }), "stream is empty");
    EXPECT_EQ(reasonOf([] { OputStream::create(stream("\x02{}")); }), "not support");
    EXPECT_EQ(reasonOf([] { OputStream::create(stream("\x05")); }), "invalid stream type");

    // Continuing a binary stream appends behind its bytes.
    OputStreamPtr out = OputStream::create(stream(std::string("\x00\x01", 2)));
    out->write((short)0x0203);
    EXPECT_EQ(toHex(bytes(out->save())), "00010203");
}

TEST(BinaryCodec, RefusesTheNamedMembers)
{
    OputStreamPtr out = OputStream::create(StreamData);
    IputStreamPtr in = IputStream::create(out->save());
    int i = 0;
    Stream s;
    std::set<String> names;
    EXPECT_EQ(reasonOf([&] { out->textWrite(String("a"), 1); }), "not support");
    EXPECT_EQ(reasonOf([&] { out->textWrite(String("a"), "x"); }), "not support");
    EXPECT_EQ(reasonOf([&] { out->textStart(String("a")); }), "not support");
    EXPECT_EQ(reasonOf([&] { out->saveText(); }), "not support");
    EXPECT_EQ(reasonOf([&] { in->textRead(String("a"), i, 0); }), "not support");
    EXPECT_EQ(reasonOf([&] { in->textReadData(String("a"), s, 0); }), "not support");
    EXPECT_EQ(reasonOf([&] { in->textList(names); }), "not support");
    EXPECT_EQ(reasonOf([&] { in->textCount(String("a")); }), "not support");
}
