// wexo:sanitize
#include "Common/CommonI/CallData.h"
#include "Common/CommonI/CallFraming.h"
#include "Common/CommonI/StreamFrame.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/Common/CommonI/call_test_util.h"
#include "tests/support/test_support.h"

using namespace Common;
using namespace wexo::test;
using namespace calltest;

namespace {



// Reads transport messages (each as u32 length + bytes) written from the framing and data-layer
// tables alone: reassembles fragments, unpacks compressed payloads through `bzip2 -d`, and
// prints one line per request or reply.
const char* kDecoder = R"PY(
import struct, subprocess, sys
data = sys.stdin.buffer.read()
msgs, pos = [], 0
while pos < len(data):
    n = struct.unpack('>I', data[pos:pos+4])[0]; pos += 4
    msgs.append(data[pos:pos+n]); pos += n
def s(b, p):
    n = struct.unpack('>i', b[p:p+4])[0]
    return b[p+4:p+4+n], p + 4 + n
def i32(b, p): return struct.unpack('>i', b[p:p+4])[0], p + 4
out, frag, total, ftype = [], None, 0, 0
for m in msgs:
    t, body = m[0], m[1:]
    if t & 0x0F == 3:
        frag += body
        if len(frag) < total: continue
        t, body, frag = ftype, frag, None
    elif t & 0x20:
        total = struct.unpack('>I', body[:4])[0]; frag = body[4:]; ftype = t; continue
    if t & 0x10:
        n = struct.unpack('>I', body[:4])[0]
        body = subprocess.run(['bzip2', '-d', '-c'], input=body[4:], capture_output=True, check=True).stdout
        assert len(body) == n
    kind = t & 0x0F
    assert body[0] == 0
    p = 1
    if kind == 0:
        cid, p = i32(body, p); cnt, p = i32(body, p); ent = []
        for _ in range(cnt):
            k, p = s(body, p); v, p = s(body, p); ent.append(k.decode() + '=' + v.decode())
        cmd, p = s(body, p); args, p = s(body, p)
        assert p == len(body)
        out.append('req %d %s %s %d %s' % (cid, ','.join(ent), cmd.decode(), len(args), 'z' if t & 0x10 else '-'))
    elif kind == 1:
        cid, p = i32(body, p); r, p = i32(body, p); res, p = s(body, p)
        assert p == len(body)
        out.append('rep %d %x %d %s' % (cid, r & 0xFFFFFFFF, len(res), 'z' if t & 0x10 else '-'))
print('\n'.join(out))
)PY";

} // namespace

TEST(CallFraming, PythonDecoderReadsRequestsAndReplies)
{
    Recorder tx;
    tx._zipThreshold = 1024;
    std::string textArgs;
    for (int i = 0; i < 40000; ++i)
        textArgs += "arg" + std::to_string(i % 13);

    RequestBody r1;
    r1.callId = 77;
    r1.params = {{"id", "Obj"}, {"__magic", "m1"}};
    r1.cmd = "echo.Test.Common";
    r1.args = streamOf("abc");
    Stream b1 = r1.encode("dom");
    ASSERT_TRUE(tx.__sendCallData(DataRequest, b1));

    RequestBody r2 = r1;
    r2.callId = 78;
    r2.params["domain"] = "own";
    r2.args = streamOf(textArgs);
    Stream b2 = r2.encode("dom");
    ASSERT_TRUE(tx.__sendCallData(DataRequest, b2));

    ReplyBody rep;
    rep.callId = 77;
    rep.rslt = 0x60000;
    std::mt19937 gen(3);
    std::string rnd(150000, '\0');
    for (auto& ch : rnd)
        ch = static_cast<char>(gen());
    rep.results = streamOf(rnd);
    Stream b3 = rep.encode();
    ASSERT_TRUE(tx.__sendCallData(DataReply, b3));

    std::string wire;
    for (auto& m : tx.sent) {
        uint32_t n = static_cast<uint32_t>(m.size());
        char h[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
        wire.append(h, 4);
        wire += m;
    }
    OracleResult r = runPython(kDecoder, {}, wire);
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "req 77 domain=dom,id=Obj,__magic=m1 echo.Test.Common 3 -\n"
                     "req 78 id=Obj,domain=own,__magic=m1 echo.Test.Common " +
                         std::to_string(textArgs.size()) + " z\n"
                     "rep 77 60000 150000 -\n");

    // Our own decoder agrees and refuses damaged bodies with the codec's exception.
    RequestBody back = RequestBody::decode(b1);
    EXPECT_EQ(back.params.size(), 3u);
    EXPECT_EQ(back.params["domain"], "dom");
    EXPECT_EQ(ReplyBody::decode(rep.encode()).rslt, 0x60000);
    EXPECT_EQ(tx.sent.size(), 5u); // the random reply went as three fragments
    for (const std::string& bad : {std::string(), std::string("\x01"), std::string("\x02{}", 3),
                                   std::string("\0\0\0\0\x01\xff\xff\xff\xff", 9), bytesOf(b1).substr(0, 11)}) {
        EXPECT_THROW(RequestBody::decode(streamOf(bad)), Exception) << toHex(bad);
        EXPECT_THROW(ReplyBody::decode(streamOf(bad)), Exception) << toHex(bad);
    }
}

TEST(CallFraming, CallIdsWrapAndSkipInFlight)
{
    CallIdAllocator a(0x7FFFFFFF);
    std::set<int> inFlight;
    auto busy = [&](int id) { return inFlight.count(id) != 0; };
    EXPECT_EQ(a.take(busy), 0x7FFFFFFF);
    // After the top the ids restart from 1 to 100, both ends reachable.
    std::set<int> lows;
    for (int i = 0; i < 5000; ++i) {
        CallIdAllocator top(0x7FFFFFFF);
        top.take(busy);
        lows.insert(top.take(busy));
    }
    EXPECT_EQ(*lows.begin(), 1);
    EXPECT_EQ(*lows.rbegin(), 100);
    CallIdAllocator b(10);
    inFlight = {10, 11};
    EXPECT_EQ(b.take(busy), 12);
    EXPECT_GE(CallIdAllocator()._next, 0);
}

TEST(CallFraming, MagicTableAnswersRepeatsOnce)
{
    MagicTable t;
    Stream m = streamOf("magic-1");
    unsigned now = 1000;
    EXPECT_FALSE(t.save(m, 5, now));
    EXPECT_TRUE(t.save(m, 9, now + 10));
    int id = 0;
    ASSERT_TRUE(t.load(m, id));
    EXPECT_EQ(id, 9); // the reply of the first request goes out under the newest id
    EXPECT_FALSE(t.load(m, id));

    // Known across one rotation, forgotten after two without use; an empty magic is a key too.
    MagicTable u;
    EXPECT_FALSE(u.save(m, 1, 0));
    EXPECT_FALSE(u.save(streamOf(""), 2, 0));
    EXPECT_TRUE(u.save(streamOf(""), 3, 1));
    EXPECT_TRUE(u.save(m, 4, 200000)); // one rotation since
    EXPECT_FALSE(u.save(streamOf("other"), 5, 390000));
    EXPECT_FALSE(u.save(streamOf("x"), 6, 580000));
    EXPECT_FALSE(u.save(m, 7, 580001)); // two rotations without use
}

TEST(StreamFrame, OutOfBandAndClearFrames)
{
    EXPECT_EQ(toHex(bytesOf(StreamFrameCodec::encodeOob(streamOf("\xff\xff\x07")))), "ffffff07");
    EXPECT_EQ(toHex(bytesOf(StreamFrameCodec::encodeOob(streamOf("\xff\x07")))), "ff07");

    struct {
        std::string message;
        StreamFrameCodec::RecvKind kind;
        std::string out;
    } cases[] = {
        {"", StreamFrameCodec::RecvIgnore, ""},
        {"\xff\xff\x01xy", StreamFrameCodec::RecvFrame, "\x01xy"},
        {"\xff\xff\xff\x07", StreamFrameCodec::RecvOob, "\xff\xff\x07"},
        {"hello", StreamFrameCodec::RecvOob, "hello"},
        {"\xff\xff", StreamFrameCodec::RecvOob, "\xff\xff"},
    };
    for (const auto& c : cases) {
        StreamFrameCodec codec;
        Stream out;
        EXPECT_EQ(codec.decodeMessage(streamOf(c.message), 0, out), c.kind) << toHex(c.message);
        EXPECT_EQ(toHex(bytesOf(out)), toHex(c.out));
    }

    // Level 2: key-exchange frames pass in clear before and after the keys; others wait.
    StreamFrameCodec kx;
    Stream f = streamOf(std::string("\x05kx", 3));
    ASSERT_TRUE(kx.encodeFrame(f, 2, 0));
    EXPECT_EQ(toHex(bytesOf(f)), "ffff056b78");
    Stream req = streamOf(std::string("\x00q", 2));
    EXPECT_FALSE(kx.encodeFrame(req, 2, 0));
    Stream out;
    EXPECT_EQ(kx.decodeMessage(streamOf(std::string("\xff\xff\x00q", 4)), 2, out), StreamFrameCodec::RecvBeforeKx);
    ASSERT_TRUE(kx.setSecurityParam(2, 11, 22, 5));
    EXPECT_FALSE(kx.setSecurityParam(2, 1, 2, 5));
    f = streamOf(std::string("\x05kx", 3));
    ASSERT_TRUE(kx.encodeFrame(f, 2, 0));
    EXPECT_EQ(toHex(bytesOf(f)), "ffff056b78");
    req = streamOf(std::string("\x00q", 2));
    ASSERT_TRUE(kx.encodeFrame(req, 2, 0));
    EXPECT_EQ(req.size(), 4); // no seed at level 2

    StreamFrameCodec tiny;
    EXPECT_EQ(tiny.decodeMessage(streamOf(std::string("\xff\xff\x00\x01\x02\x03", 6)), 1, out),
              StreamFrameCodec::RecvTooSmall);
}

TEST(StreamFrame, LevelOneScramblingMatchesPythonModel)
{
    StreamFrameCodec tx, rx;
    std::vector<std::string> frames = {std::string("\x00", 1) + std::string(40, 'a'), std::string("\x01hello", 6),
                                       std::string("\x02", 1)};
    std::string wire;
    for (size_t i = 0; i < frames.size(); ++i) {
        Stream f = streamOf(frames[i]);
        ASSERT_TRUE(tx.encodeFrame(f, 1, 0xA1B2C3D4u));
        std::string m = bytesOf(f);
        EXPECT_EQ(m.size(), frames[i].size() + 2 + (i == 0 ? 4 : 0));
        Stream back;
        ASSERT_EQ(rx.decodeMessage(f, 1, back), StreamFrameCodec::RecvFrame);
        EXPECT_TRUE(bytesOf(back) == frames[i]);
        std::string frame = m.substr(2);
        wire += static_cast<char>(frame.size());
        wire += frame;
    }
    // Independent model of the keystream with the shared constants.
    char prog[2048];
    snprintf(prog, sizeof(prog), R"PY(
import sys
K1, K2 = %u, %u
M = 0xFFFFFFFF
data = sys.stdin.buffer.read(); lines = []; p = 0
while p < len(data):
    lines.append(data[p+1:p+1+data[p]]); p += 1 + data[p]
seed = int.from_bytes(lines[0][1:5], 'big')
m = h = seed; c = 0; blk = b''
def nxt():
    global m, h, c, blk
    if c %% 16 == 0:
        h = (h + K1) & M; b = h.to_bytes(4, 'big')
        h = (h * m) & M; m = (m + K2) & M; b += h.to_bytes(4, 'big')
        h ^= (h << 16) & M; b += h.to_bytes(4, 'big')
        h ^= (m + c // 16) & M; b += h.to_bytes(4, 'big')
        blk = b
    v = blk[c %% 16]; c += 1; return v
out = []
for i, l in enumerate(lines):
    body = l[5:] if i == 0 else l[1:]
    out.append(bytes([l[0]]) + bytes(x ^ nxt() for x in body))
print('%%x' %% seed)
for o in out: print(o.hex())
)PY",
             kKeystreamK1, kKeystreamK2);
    OracleResult r = runPython(prog, {}, wire);
    ASSERT_EQ(r.exitCode, 0);
    std::string expect = "a1b2c3d4\n";
    for (auto& f : frames)
        expect += toHex(f) + "\n";
    EXPECT_EQ(r.out, expect);
}
