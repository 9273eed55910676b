// wexo:sanitize
#include "util/zz.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/support/test_support.h"

using namespace wexo::test;

namespace {

// Compresses in pieces, reading after each, then finishes.
std::string compress(const std::string &in, int level, int bits, int format, size_t piece = 1000)
{
    ZZ_STRM s = Zz_CompCreate(level, bits, 8, format);
    if (!s) return "<null>";
    std::string out;
    // Smaller than the default piece of 1000, so one write can yield more than one bufferful and
    // the reads have to loop.
    char buf[777];
    for (size_t off = 0; off < in.size(); off += piece) {
        size_t n = std::min(piece, in.size() - off);
        EXPECT_EQ(Zz_CompWrite(s, in.data() + off, (uint32_t)n), 0);
        // len goes in as the room in buf and comes back as the bytes produced. A full buffer may
        // mean that more is waiting, so the loop reads again until a read comes back short.
        for (;;) {
            uint32_t len = sizeof(buf);
            int rc = Zz_CompRead(s, 0, buf, &len);
            EXPECT_GE(rc, 0);
            out.append(buf, len);
            if (rc < 0 || len < sizeof(buf)) break;
        }
    }
    // Flag 1 asks for the end of the stream. A short read does not end this loop as it does the
    // one above; it runs on to ZZ_STATUS_END, or closing bytes could be lost. For empty input the
    // loop above is skipped and the whole stream comes from here.
    for (;;) {
        uint32_t len = sizeof(buf);
        int rc = Zz_CompRead(s, 1, buf, &len);
        if (rc < 0) {
            ADD_FAILURE() << "deflate " << rc;
            break;
        }
        out.append(buf, len);
        if (rc == ZZ_STATUS_END) break;
    }
    Zz_CompDelete(s);
    return out;
}

// Inflates; returns false on a negative status.
bool decompress(const std::string &in, int bits, int format, std::string *out)
{
    ZZ_STRM s = Zz_DecompCreate(bits, format);
    if (!s) return false;
    out->clear();
    EXPECT_EQ(Zz_DecompWrite(s, in.data(), (uint32_t)in.size()), 0);
    char buf[500];
    bool ok = false;
    // Bounds the loop if reads kept succeeding without reaching the end; ok is then still false.
    // Output gathered before a failure stays in *out.
    for (int guard = 0; guard < 1000000; ++guard) {
        uint32_t len = sizeof(buf);
        int rc = Zz_DecompRead(s, buf, &len);
        if (rc < 0) break;
        out->append(buf, len);
        if (rc == ZZ_STATUS_END) {
            ok = true;
            break;
        }
    }
    Zz_DecompDelete(s);
    return ok;
}

// Draws from the caller's generator, so a fixed seed gives the same bytes on each run. About one
// step in four adds a random byte, which may be NUL, so results are compared as whole strings.
std::string sample(std::mt19937 &rng, size_t n)
{
    // Compressible text with random bytes mixed in.
    std::string s;
    const char *words[] = {"alpha ", "beta ", "gamma ", "delta\n"};
    while (s.size() < n) {
        if (rng() % 4 == 0)
            s += (char)rng();
        else
            s += words[rng() % 4];
    }
    s.resize(n);
    return s;
}

} // namespace

TEST(Zz, CreateArguments)
{
    EXPECT_EQ(Zz_CompCreate(-1, 15, 8, 3), nullptr);
    EXPECT_EQ(Zz_DecompCreate(15, 4), nullptr);
    EXPECT_EQ(Zz_CompCreate(42, 15, 8, 0), nullptr);   // zlib refuses the level
    uint32_t n = 10;
    char buf[10];
    // A null handle gives 1, which is not negative. The loops in compress() and decompress() test
    // rc < 0 and would miss it, so both need their own null check first.
    EXPECT_EQ(Zz_CompWrite(nullptr, "a", 1), 1);
    EXPECT_EQ(Zz_CompRead(nullptr, 1, buf, &n), 1);
    EXPECT_EQ(Zz_DecompRead(nullptr, buf, &n), 1);
    Zz_CompDelete(nullptr);
    Zz_DecompDelete(nullptr);

    // Window bits clamp: 20 acts as 15 and 4 as 8 (zlib header of a zlib stream).
    std::string big = compress("hello hello hello", 9, 20, ZZ_FORMAT_ZLIB);
    ASSERT_GE(big.size(), 2u);
    EXPECT_EQ((uint8_t)big[0] >> 4, 7);   // CINFO = 15 - 8
    std::string small = compress("hello hello hello", 9, 4, ZZ_FORMAT_ZLIB);
    ASSERT_GE(small.size(), 2u);
    EXPECT_LE((uint8_t)small[0] >> 4, 1);   // 8 (zlib may raise it to 9)
    std::string back;
    ASSERT_TRUE(decompress(small, 15, ZZ_FORMAT_ZLIB, &back));
    EXPECT_EQ(back, "hello hello hello");
    // Inflate clamps the same way: 20 reads a 15-bit stream, 4 a raw 8-bit one.
    ASSERT_TRUE(decompress(big, 20, ZZ_FORMAT_ZLIB, &back));
    EXPECT_EQ(back, "hello hello hello");
    // A raw stream carries no window size to check against. Nine input bytes keep every match
    // distance well inside the 256-byte window of 8 bits.
    ASSERT_TRUE(decompress(compress("abcabcabc", 9, 9, ZZ_FORMAT_RAW), 4, ZZ_FORMAT_RAW, &back));
    EXPECT_EQ(back, "abcabcabc");
}

TEST(Zz, RoundTripsInEveryFormat)
{
    std::mt19937 rng(3);
    std::string data = sample(rng, 200000);
    std::string back;
    std::string raw = compress(data, 9, 15, ZZ_FORMAT_RAW);
    ASSERT_TRUE(decompress(raw, 15, ZZ_FORMAT_RAW, &back));
    EXPECT_EQ(back, data);
    std::string gz = compress(data, -1, 14, ZZ_FORMAT_GZIP, 3000);
    ASSERT_TRUE(decompress(gz, 15, ZZ_FORMAT_AUTO, &back));
    EXPECT_EQ(back, data);
    ASSERT_TRUE(decompress(gz, 15, ZZ_FORMAT_GZIP, &back));
    EXPECT_EQ(back, data);
    std::string zl = compress(data, 1, 12, ZZ_FORMAT_ZLIB, 65536);
    ASSERT_TRUE(decompress(zl, 15, ZZ_FORMAT_AUTO, &back));
    EXPECT_EQ(back, data);
    // A zlib stream lacks the 1F 8B that opens a gzip stream, so the fixed gzip format refuses
    // what AUTO accepted.
    EXPECT_FALSE(decompress(zl, 15, ZZ_FORMAT_GZIP, &back));
}

TEST(Zz, FinishWithoutInput)
{
    std::string gz = compress("", -1, 15, ZZ_FORMAT_GZIP);
    // A gzip header alone takes 10 bytes, so more than that shows that something follows it.
    EXPECT_GT(gz.size(), 10u);
    std::string back = "x";
    ASSERT_TRUE(decompress(gz, 15, ZZ_FORMAT_AUTO, &back));
    EXPECT_EQ(back, "");
}

// Our gzip through gzip -dc and Python zlib; theirs through us.
TEST(Zz, MatchesGzipAndPythonZlib)
{
    ASSERT_TRUE(haveProgram("gzip")) << "gzip missing (scripts/debian-packages.txt)";
    std::mt19937 rng(11);
    // One byte, exactly one default piece, and 150 pieces that together exceed the 32768-byte
    // window.
    for (size_t n : {1u, 1000u, 150000u}) {
        std::string data = sample(rng, n);
        EXPECT_EQ(runOracle("gzip -dc", compress(data, -1, 14, ZZ_FORMAT_GZIP)).out, data) << n;
        std::string back;
        ASSERT_TRUE(decompress(runOracle("gzip -c -9", data).out, 15, ZZ_FORMAT_GZIP, &back));
        EXPECT_EQ(back, data);

        const char *pyInflateRaw =
            "import sys, zlib; sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read(), -15))";
        EXPECT_EQ(runPython(pyInflateRaw, {}, compress(data, 9, 15, ZZ_FORMAT_RAW)).out, data);
        const char *pyDeflateRaw =
            "import sys, zlib; c = zlib.compressobj(6, zlib.DEFLATED, -15); "
            "sys.stdout.buffer.write(c.compress(sys.stdin.buffer.read()) + c.flush())";
        ASSERT_TRUE(decompress(runPython(pyDeflateRaw, {}, data).out, 15, ZZ_FORMAT_RAW, &back));
        EXPECT_EQ(back, data);
        const char *pyZlib = "import sys, zlib; sys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read()))";
        ASSERT_TRUE(decompress(runPython(pyZlib, {}, data).out, 15, ZZ_FORMAT_ZLIB, &back));
        EXPECT_EQ(back, data);
    }
}

TEST(Zz, DamagedInputFails)
{
    std::mt19937 rng(8);
    std::string data = sample(rng, 5000);
    std::string gz = compress(data, 6, 15, ZZ_FORMAT_GZIP);
    std::string back;
    // Cut short: zlib's buffer error once the input runs out.
    EXPECT_FALSE(decompress(gz.substr(0, gz.size() / 2), 15, ZZ_FORMAT_GZIP, &back));
    std::string bad = gz;
    // Bytes 20 and 21 lie past the 10-byte gzip header, so the deflate data is hit. If it still
    // decodes, the checksum in the trailer is there to catch it.
    bad[20] ^= 0x55;
    bad[21] ^= 0xAA;
    EXPECT_FALSE(decompress(bad, 15, ZZ_FORMAT_GZIP, &back));
    // 'g' is 0x67: not gzip's first byte 0x1F, and its low nibble 7 is not the 8 a zlib header
    // needs.
    EXPECT_FALSE(decompress("garbage garbage", 15, ZZ_FORMAT_AUTO, &back));
    // A zlib stream that asks for a preset dictionary cannot be read here.
    const std::string withDict = runPython(
        "import sys, zlib; c = zlib.compressobj(zdict=b'dictionary'); "
        "sys.stdout.buffer.write(c.compress(b'dictionary text') + c.flush())").out;
    // With no output from Python there is no real stream to test, and refusing empty input would
    // prove nothing about dictionaries.
    if (!withDict.empty()) {
        EXPECT_FALSE(decompress(withDict, 15, ZZ_FORMAT_ZLIB, &back));
    }
}
