// wexo:sanitize
#include "Common/Common.h"
#include "Common/StreamBuffer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

using Common::Stream;

namespace {

std::string bytesOf(const Stream& s)
{
    Stream c(s); // a copy shares the body, so reading it leaves s's views as they are
    std::string out(static_cast<size_t>(c.size()), '\0');
    if (!out.empty()) {
        EXPECT_TRUE(c.readStart(0));
        EXPECT_TRUE(c.read(reinterpret_cast<unsigned char*>(out.data()), c.size()));
    }
    return out;
}

std::string randomBytes(std::mt19937& rng, int n)
{
    std::string s(static_cast<size_t>(n), '\0');
    for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

Stream streamOf(const std::string& s) { return Stream(s.data(), static_cast<int>(s.size())); }

int viewCount(const Stream& s)
{
    Common::StreamBuffer* b = s.__body();
    int n = b->count();
    Common::sbUnuse(b);
    return n;
}

} // namespace

TEST(Stream, RandomOperationsMatchModel)
{
    std::mt19937 rng(12345);
    for (int round = 0; round < 40; ++round) {
        Stream s;
        std::string m;
        for (int step = 0; step < 200; ++step) {
            int op = static_cast<int>(rng() % 12);
            int n = static_cast<int>(rng() % 400);
            switch (op) {
            case 0: case 1: {
                std::string b = randomBytes(rng, n);
                s.putTail(reinterpret_cast<const unsigned char*>(b.data()), n);
                m += b;
                break;
            }
            case 2: {
                std::string b = randomBytes(rng, n);
                s.putHead(reinterpret_cast<const unsigned char*>(b.data()), n);
                m = b + m;
                break;
            }
            case 3: case 4: {
                // Pieces above 128 bytes are shared: keep mutating the source afterwards.
                std::string b = randomBytes(rng, n);
                Stream o = streamOf(b);
                s.putTail(o);
                o.putTail(static_cast<unsigned char>(1));
                o.cutHead(3);
                m += b;
                break;
            }
            case 5: {
                std::string b = randomBytes(rng, n);
                Stream o = streamOf(b);
                s.putHead(o);
                o.cutTail(5);
                m = b + m;
                break;
            }
            case 6: {
                int k = static_cast<int>(rng() % (m.size() + 10));
                s.cutHead(k);
                m.erase(0, std::min<size_t>(static_cast<size_t>(k), m.size()));
                break;
            }
            case 7: {
                int k = static_cast<int>(rng() % (m.size() + 10));
                s.cutTail(k);
                m.resize(m.size() - std::min<size_t>(static_cast<size_t>(k), m.size()));
                break;
            }
            case 8: {
                // A copy that changes must leave the original alone, and the other way round.
                Stream c(s);
                c.putTail(static_cast<int>(0x01020304));
                c.cutHead(1);
                std::string cm = m.size() ? m.substr(1) : std::string();
                if (m.empty()) cm = std::string("\x01\x02\x03\x04", 4).substr(1);
                else cm += std::string("\x01\x02\x03\x04", 4);
                ASSERT_EQ(bytesOf(c), cm);
                break;
            }
            case 9: {
                if (m.empty()) break;
                size_t a = rng() % m.size();
                size_t len = 1 + rng() % std::min<size_t>(40, m.size() - a);
                std::string pat = m.substr(a, len);
                std::string sw = bytesOf(s);
                Common::StreamBuffer* b = s.__body();
                int from = static_cast<int>(rng() % (m.size() + 1));
                size_t exp = m.find(pat, static_cast<size_t>(from));
                EXPECT_EQ(Common::sbFind(b, reinterpret_cast<const unsigned char*>(pat.data()), static_cast<int>(len), from),
                          exp == std::string::npos ? -1 : static_cast<int>(exp));
                size_t rexp = m.rfind(pat, static_cast<size_t>(from));
                EXPECT_EQ(Common::sbRfind(b, reinterpret_cast<const unsigned char*>(pat.data()), static_cast<int>(len), from),
                          rexp == std::string::npos ? -1 : static_cast<int>(rexp));
                Common::sbUnuse(b);
                break;
            }
            case 10: {
                int off = static_cast<int>(rng() % (m.size() + 5)) - 2;
                int len = static_cast<int>(rng() % 300) - 20;
                Stream o = streamOf(m);
                Stream t;
                t.putTail(static_cast<unsigned char>(7));
                int got = t.putTail(s, off, len);
                size_t o0 = static_cast<size_t>(std::max(off, 0));
                std::string exp = "\x07";
                if (o0 < m.size()) exp += len < 0 ? m.substr(o0) : m.substr(o0, static_cast<size_t>(len));
                EXPECT_EQ(got, static_cast<int>(exp.size() - 1));
                EXPECT_EQ(bytesOf(t), exp);
                (void)o;
                break;
            }
            case 11:
                if (rng() % 4 == 0) s.merge();
                break;
            }
            ASSERT_EQ(s.size(), static_cast<int>(m.size()));
            ASSERT_LE(viewCount(s), Common::kSlots);
            ASSERT_EQ(bytesOf(s), m) << "round " << round << " step " << step << " op " << op;
        }
        int len = 0;
        const unsigned char* p = s.getData(len, 0);
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(len)), m);
    }
}

TEST(Stream, LargeAppendsShareUntilSlotsRunOutThenMerge)
{
    Stream s;
    std::string m;
    std::vector<Stream> parts;
    for (int i = 0; i < 20; ++i) {
        std::string b(200, static_cast<char>('a' + i));
        parts.push_back(streamOf(b));
        s.putTail(parts.back());
        m += b;
        if (i < 13) {
            EXPECT_EQ(viewCount(s), i + 1) << i; // shared views, slots 3..15
        }
        EXPECT_EQ(bytesOf(s), m);
    }
    // The fourteenth append merged everything into one block, later ones are shared again.
    EXPECT_EQ(viewCount(s), 1 + 6);
    // Shared pieces are unaffected by later changes of their source.
    parts[0].cutHead(100);
    parts[15].putTail(static_cast<unsigned char>(9));
    EXPECT_EQ(bytesOf(s), m);
}

TEST(Stream, CopiesAppendIndependentlyInSharedBlock)
{
    Stream base(reinterpret_cast<const unsigned char*>("abc"), 3);
    Stream a(base), b(base);
    a.putTail(static_cast<unsigned char>('X'));
    b.putTail(static_cast<unsigned char>('Y'));
    EXPECT_EQ(bytesOf(a), "abcX");
    EXPECT_EQ(bytesOf(b), "abcY");
    EXPECT_EQ(bytesOf(base), "abc");
    // The first copy claimed the room behind the shared block in place.
    int la = 0, lbase = 0;
    const unsigned char* pa = a.getData(la, 0);
    const unsigned char* pb = base.getData(lbase, 0);
    EXPECT_EQ(pa, pb);
}

// A tail cut from a block no one else refers to leaves its room for the next
// append in place; with a copy sharing the block the copy's bytes stay intact.
TEST(Stream, CutTailGivesRoomBackOnlyToAPrivateBlock)
{
    Stream a(reinterpret_cast<const unsigned char*>("hello world"), 11);
    unsigned char* p = a.getTailBuf(4); // bytes 11 to 14 of the block
    a.cutTail(4 + 6);
    unsigned char* q = a.getTailBuf(1);
    ASSERT_NE(q, nullptr);
    *q = '!';
    EXPECT_EQ(q, p - 6); // byte 5 of the same block
    EXPECT_EQ(bytesOf(a), "hello!");

    Stream b(reinterpret_cast<const unsigned char*>("hello world"), 11);
    Stream keep(b);
    b.cutTail(6);
    b.putTail(static_cast<int>(0x58595A21));
    EXPECT_EQ(bytesOf(b), "helloXYZ!");
    EXPECT_EQ(bytesOf(keep), "hello world");
    keep.cutTail(6);
    keep.putTail(static_cast<unsigned char>('?'));
    EXPECT_EQ(bytesOf(keep), "hello?");
    EXPECT_EQ(bytesOf(b), "helloXYZ!");
}

TEST(Stream, BigEndianValuesAndCursor)
{
    Stream s;
    s.putTail(static_cast<int>(0x01020304));
    s.putTail(static_cast<short>(-2));
    s.putTail(static_cast<long long>(0x1122334455667788LL));
    s.putTail(true);
    s.putTail(1.5);
    s.putTail(2.25f);
    EXPECT_EQ(bytesOf(s).substr(0, 6), std::string("\x01\x02\x03\x04\xFF\xFE", 6));
    int i;
    EXPECT_FALSE(s.read(i)); // no cursor before readStart
    ASSERT_TRUE(s.readStart(0));
    short sh;
    long long ll;
    bool bo;
    double d;
    float f;
    EXPECT_TRUE(s.read(i));
    EXPECT_EQ(i, 0x01020304);
    EXPECT_TRUE(s.read(sh));
    EXPECT_EQ(sh, -2);
    EXPECT_TRUE(s.read(ll));
    EXPECT_EQ(ll, 0x1122334455667788LL);
    EXPECT_TRUE(s.read(bo));
    EXPECT_TRUE(bo);
    EXPECT_TRUE(s.read(d));
    EXPECT_EQ(d, 1.5);
    EXPECT_TRUE(s.read(f));
    EXPECT_EQ(f, 2.25f);
    EXPECT_EQ(s.remain(), 0);
    EXPECT_FALSE(s.read(i));
    // A reader at the end continues with bytes appended later.
    s.putTail(static_cast<unsigned char>(0x7F));
    unsigned char c;
    EXPECT_TRUE(s.read(c));
    EXPECT_EQ(c, 0x7F);
    EXPECT_FALSE(s.readStart(s.size()));
}

// Typed puts and reads mixed with the cursor, copies, head changes and large shared pieces,
// checked against a byte model: small values in place, the rest through the general path.
TEST(Stream, TypedValuesInterleavedWithCursorMatchModel)
{
    std::mt19937 rng(777);
    for (int round = 0; round < 30; ++round) {
        Stream s;
        std::string m;
        size_t rd = 0;
        bool cursor = false;
        std::vector<std::pair<Stream, std::string>> keep;
        for (int step = 0; step < 300; ++step) {
            unsigned long long x = (static_cast<unsigned long long>(rng()) << 32) | rng();
            int width = 1 << (rng() % 4);
            switch (rng() % 9) {
            case 0: case 1: case 2: {
                std::string be(static_cast<size_t>(width), '\0');
                for (int k = 0; k < width; ++k) be[static_cast<size_t>(k)] = static_cast<char>(x >> (8 * (width - 1 - k)));
                if (width == 1) s.putTail(static_cast<unsigned char>(x));
                else if (width == 2) s.putTail(static_cast<short>(x));
                else if (width == 4) s.putTail(static_cast<int>(x));
                else s.putTail(static_cast<long long>(x));
                m += be;
                break;
            }
            case 3: case 4: {
                unsigned long long got = 0;
                bool ok;
                if (width == 1) { unsigned char v = 0; ok = s.read(v); got = v; }
                else if (width == 2) { unsigned short v = 0; ok = s.read(v); got = v; }
                else if (width == 4) { unsigned int v = 0; ok = s.read(v); got = v; }
                else { unsigned long long v = 0; ok = s.read(v); got = v; }
                bool fits = cursor && rd + static_cast<size_t>(width) <= m.size();
                ASSERT_EQ(ok, fits) << "round " << round << " step " << step;
                if (fits) {
                    unsigned long long exp = 0;
                    for (int k = 0; k < width; ++k) exp = (exp << 8) | static_cast<unsigned char>(m[rd + static_cast<size_t>(k)]);
                    ASSERT_EQ(got, exp) << "round " << round << " step " << step;
                    rd += static_cast<size_t>(width);
                } else if (cursor) {
                    rd = m.size(); // a short read consumes what was there
                }
                break;
            }
            case 5:
                if (!m.empty()) {
                    rd = rng() % m.size();
                    cursor = s.readStart(static_cast<int>(rd));
                    ASSERT_TRUE(cursor);
                }
                break;
            case 6:
                keep.emplace_back(s, m); // a shared body: later puts must leave it as it was
                if (keep.size() > 3) keep.erase(keep.begin());
                break;
            case 7: {
                std::string big = randomBytes(rng, 129 + static_cast<int>(rng() % 200));
                s.putTail(streamOf(big));
                m += big;
                break;
            }
            case 8:
                s.putHead(static_cast<int>(x));
                for (int k = 0; k < 4; ++k) m.insert(m.begin(), static_cast<char>(x >> (8 * k)));
                if (cursor) rd += 4;
                break;
            }
            ASSERT_EQ(bytesOf(s), m) << "round " << round << " step " << step;
            ASSERT_EQ(s.remain(), static_cast<int>(cursor ? m.size() - rd : m.size()));
        }
        for (auto& [copy, bytes] : keep) ASSERT_EQ(bytesOf(copy), bytes);
    }
}

TEST(Stream, ReadAcrossViewBoundaryAndPartialReads)
{
    Stream a(reinterpret_cast<const unsigned char*>("\x12"), 1);
    std::string big(200, 'z');
    Stream b = streamOf(std::string("\x34") + big);
    a.putTail(b);
    ASSERT_EQ(viewCount(a), 2);
    ASSERT_TRUE(a.readStart(0));
    short v;
    EXPECT_TRUE(a.read(v));
    EXPECT_EQ(v, 0x1234);
    // Too few bytes: what was there is consumed.
    Stream t = streamOf("abc");
    t.readStart(0);
    int i;
    EXPECT_FALSE(t.read(i));
    EXPECT_EQ(t.remain(), 0);
}

TEST(Stream, CursorFollowsHeadChanges)
{
    Stream s = streamOf("0123456789");
    ASSERT_TRUE(s.readStart(0));
    unsigned char c;
    s.read(c);
    s.read(c);
    s.putHead(static_cast<int>(0));
    EXPECT_EQ(s.remain(), 8);
    EXPECT_TRUE(s.read(c));
    EXPECT_EQ(c, '2');
    // Cutting past the read position unsets the cursor.
    s.cutHead(5);
    EXPECT_TRUE(s.read(c));
    EXPECT_EQ(c, '3');
    s.cutHead(5);
    EXPECT_FALSE(s.read(c));
    EXPECT_TRUE(s.readStart(0));
    EXPECT_TRUE(s.read(c));
    EXPECT_EQ(c, '6');
}

TEST(Stream, ReadIntoStream)
{
    Stream s = streamOf(std::string(150, 'q') + std::string(100, 'r'));
    Stream out = streamOf("old");
    ASSERT_TRUE(s.readStart(100));
    EXPECT_TRUE(s.read(out, 0));
    EXPECT_EQ(out.size(), 0);
    EXPECT_FALSE(s.read(out, 200)); // 150 left: those are taken
    EXPECT_EQ(out.size(), 150);
    EXPECT_EQ(bytesOf(out), std::string(50, 'q') + std::string(100, 'r'));
    ASSERT_TRUE(s.readStart(200));
    EXPECT_FALSE(s.read(out, 100)); // 50 left: nothing taken
    EXPECT_EQ(out.size(), 0);
    EXPECT_TRUE(s.read(out, 20));
    EXPECT_EQ(bytesOf(out), std::string(20, 'r'));
}

TEST(Stream, HexCompareAndOperators)
{
    Stream s = streamOf(std::string("A\0", 2));
    EXPECT_TRUE(s.toHexString(-1, true, " ") == "41 00 A.");
    EXPECT_TRUE(Stream().toHexString() == "");
    EXPECT_TRUE(streamOf("ab") < streamOf("abc"));
    EXPECT_FALSE(streamOf("abd") < streamOf("abc"));
    EXPECT_TRUE(streamOf("abc") < streamOf("abd"));
    Stream c(s);
    EXPECT_TRUE(c == s);
    EXPECT_FALSE(c < s);
    EXPECT_EQ(bytesOf(streamOf("ab") + streamOf("cd")), "abcd");
    EXPECT_EQ(s[1], 0);
    EXPECT_EQ(s[0], 'A');
    EXPECT_EQ(s[5], 0);
    EXPECT_EQ(s.getTailBuf(0), nullptr);
    s.swap(c);
    s.clear();
    EXPECT_EQ(s.size(), 0);
    EXPECT_EQ(c.size(), 2);
}

TEST(Stream, GetDataStaysValidAfterChange)
{
    Stream s = streamOf("hello");
    s.putTail(streamOf(std::string(200, 'x')));
    int len = 0;
    const unsigned char* p = s.getData(len, 0);
    ASSERT_EQ(len, 205);
    s.cutHead(3);
    s.putTail(static_cast<unsigned char>('!'));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 5), "hello");
    EXPECT_EQ(bytesOf(s).substr(0, 2), "lo");
    int l2 = 0;
    s.getData(l2, 300);
    EXPECT_EQ(l2, 0);
}

// Several threads append to copies of one shared body: each sees only its own bytes.
TEST(Stream, ConcurrentAppendsToCopiesOfOneBody)
{
    Stream shared = streamOf(std::string(100, 's'));
    std::vector<std::thread> threads;
    std::vector<std::string> results(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::string mine(100, 's');
            for (int k = 0; k < 300; ++k) {
                Stream c(shared);
                std::string piece(static_cast<size_t>(1 + k % 150), static_cast<char>('a' + t));
                c.putTail(reinterpret_cast<const unsigned char*>(piece.data()), static_cast<int>(piece.size()));
                c.putTail(static_cast<int>(k));
                std::string exp = mine + piece;
                exp += static_cast<char>(0);
                exp += static_cast<char>(0);
                exp += static_cast<char>((k >> 8) & 0xFF);
                exp += static_cast<char>(k & 0xFF);
                if (bytesOf(c) != exp) {
                    results[t] = "mismatch";
                    return;
                }
                shared.toString(); // read the shared object meanwhile
            }
            results[t] = "ok";
        });
    }
    for (auto& th : threads) th.join();
    for (auto& r : results) EXPECT_EQ(r, "ok");
    EXPECT_EQ(bytesOf(shared), std::string(100, 's'));
}
