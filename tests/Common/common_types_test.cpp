// wexo:sanitize
// Container and trace-context codecs against a Python struct reader and writer.
#include "Common/CommonTypes.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

using namespace Common;
using wexo::test::runPython;
using wexo::test::toHex;

namespace {

std::string bytes(const Stream& s)
{
    std::string out;
    for (int i = 0; i < s.size(); ++i) out += (char)s[i];
    return out;
}

IputStreamPtr reader(const std::string& hex)
{
    std::string raw;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) raw += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
    return IputStream::create(Stream(raw.data(), (int)raw.size()));
}

} // namespace

TEST(CommonTypes, WrittenBytesReadByPythonStruct)
{
    OputStreamPtr os = OputStream::create(StreamData);
    __write_StrVec(os, StrVec{"a", "bc", ""});
    __write_StrSet(os, StrSet{"b", "a", "b"});
    __write_IntStrMap(os, IntStrMap{{7, "x"}, {-1, "y"}});
    StrStrMap m;
    m["kk"] = "v";
    m["z"] = "w";
    __write_StrStrMap(os, m);
    __write_SpanContext(os, SpanContext("t1", "s2", ""));
    const char* program = R"(
import struct, sys
b = bytes.fromhex(sys.stdin.read().strip())
assert b[0] == 0
p = 1
def i32():
    global p
    v = struct.unpack_from('>i', b, p)[0]; p += 4; return v
def s():
    global p
    n = i32(); v = b[p:p + n].decode(); p += n; return v
out = []
out.append([s() for _ in range(i32())])
out.append([s() for _ in range(i32())])
out.append([(i32(), s()) for _ in range(i32())])
out.append([(s(), s()) for _ in range(i32())])
out.append([s(), s(), s()])
assert p == len(b)
print(repr(out))
)";
    auto r = runPython(program, {}, toHex(bytes(os->save())));
    ASSERT_EQ(r.exitCode, 0);
    // Sets and maps in key order: negative keys first, shorter strings first.
    EXPECT_EQ(r.out, "[['a', 'bc', ''], ['a', 'b'], [(-1, 'y'), (7, 'x')], [('z', 'w'), ('kk', 'v')], "
                     "['t1', 's2', '']]\n");

    EXPECT_EQ(bytes(SpanContext().encode()).size(), 13u); // type byte and three empty strings
}

TEST(CommonTypes, ReadsWhatPythonWritesAndRefusesTruncatedInput)
{
    const char* program = R"(
import struct
def s(v): return struct.pack('>i', len(v)) + v
out = b'\x00'
out += struct.pack('>i', 2) + s(b'\x01\x02') + s(b'')
out += struct.pack('>i', 2) + struct.pack('>q', 1 << 40) + s(b'big') + struct.pack('>q', -3) + s(b'neg')
out += struct.pack('>i', 2) + struct.pack('>i', 7) + s(b'first') + struct.pack('>i', 7) + s(b'second')
out += struct.pack('>i', -5)
out += struct.pack('>i', 1000) + s(b'one') + s(b'two')
print(out.hex())
)";
    auto r = runPython(program);
    ASSERT_EQ(r.exitCode, 0);
    IputStreamPtr is = reader(r.out);
    StreamVec sv;
    __read_StreamVec(is, sv);
    ASSERT_EQ(sv.size(), 2u);
    EXPECT_EQ(bytes(sv[0]), std::string("\x01\x02", 2));
    LongStreamMap lm;
    __read_LongStreamMap(is, lm);
    ASSERT_EQ(lm.size(), 2u);
    EXPECT_EQ(bytes(lm.begin()->second), "neg");
    EXPECT_EQ(bytes(lm[1LL << 40]), "big");
    IntStrMap im;
    im[1] = "old";
    __read_IntStrMap(is, im);
    ASSERT_EQ(im.size(), 1u);
    EXPECT_EQ(std::string(im[7].c_str()), "first");
    int before = is->remain();
    StrVec negative{"old"};
    __read_StrVec(is, negative);
    EXPECT_TRUE(negative.empty());
    EXPECT_EQ(before - is->remain(), 4);
    StrVec partial;
    try {
        __read_StrVec(is, partial);
        ADD_FAILURE() << "a count beyond the data must fail";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.reason().c_str()), "read stream failed");
    }
    EXPECT_EQ(partial.size(), 2u);

    // Every cut of a valid stream fails cleanly.
    OputStreamPtr os = OputStream::create(StreamData);
    StrStrMap m{{"a", "1"}, {"bb", "22"}};
    __write_StrStrMap(os, m);
    std::string full = bytes(os->save());
    for (size_t cut = 2; cut < full.size(); ++cut) {
        StrStrMap out;
        EXPECT_THROW(__read_StrStrMap(IputStream::create(Stream(full.data(), (int)cut)), out), Exception) << cut;
    }
    StrStrMap back;
    __read_StrStrMap(IputStream::create(Stream(full.data(), (int)full.size())), back);
    EXPECT_EQ(back, m);
}

TEST(CommonTypes, StringMapsAsNamedJsonObjects)
{
    OputStreamPtr json = OputStream::create(StreamJson);
    __textWrite_StrStrMap(json, "tags", StrStrMap{{"k", "v"}, {"q\"", "x"}});
    __textWrite_StrStrMap(json, "none", StrStrMap{});
    auto r = runPython("import json, sys; d = json.loads(sys.stdin.read()); print(d['tags']['k'], d['none'])", {},
                       json->saveText().c_str());
    EXPECT_EQ(r.out, "v {}\n");
    EXPECT_THROW(__textWrite_StrStrMap(OputStream::create(StreamData), "tags", StrStrMap{}), Exception);
    EXPECT_THROW(__write_StrVec(OputStream::create(StreamJson), StrVec{"a"}), Exception);
}
