/*
 * Checks MD5 and SHA-1 against published digests and the coreutils programs, then the hex text
 * forms, the SHA-1 context's error codes, and the random number and UUID helpers. Both hashes
 * follow the same path of reset, any number of input pieces, then the result, and the digests are
 * compared as lower-case hex. The random and UUID tests can only judge form and variety, since
 * there is no fixed value to expect.
 */
#include "util/zmd5.h"
#include "util/zrandom.h"
#include "util/zsha1.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/util/util_test_helpers.h"

using namespace wexo::test;

namespace {

std::string hexLower(const uint8_t *p, size_t n)
{
    return toHex(std::string(reinterpret_cast<const char *>(p), n));
}

std::string md5Hex(const std::string &s)
{
    uint8_t d[16];
    Zmd5_Str(s.data(), s.size(), d);
    return hexLower(d, 16);
}

std::string sha1Hex(const std::string &s)
{
    ZSHA1_CTX c;
    uint8_t d[20];
    // The expectations don't stop the helper, so a failing step is reported and the digest
    // comparison in the caller still runs.
    EXPECT_EQ(Zsha1_Reset(&c), 0);
    EXPECT_EQ(Zsha1_Input(&c, s.data(), s.size()), 0);
    EXPECT_EQ(Zsha1_Result(&c, d), 0);
    return hexLower(d, 20);
}

} // namespace

TEST(Zmd5, Rfc1321TestSuite)
{
    const std::pair<const char *, const char *> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (auto &[in, want] : cases) EXPECT_EQ(md5Hex(in), want) << in;
}

TEST(Zsha1, Rfc3174TestSuite)
{
    EXPECT_EQ(sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    std::string million(1000000, 'a');
    EXPECT_EQ(sha1Hex(million), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// Random inputs, fed in random pieces, against md5sum and sha1sum.
TEST(ZHashes, MatchCoreutilsOnRandomInput)
{
    ASSERT_TRUE(haveProgram("md5sum") && haveProgram("sha1sum")) << "coreutils missing";
    std::mt19937 rng(1234);
    // Sizes sit around the 64-byte block. 55 bytes plus the marker byte and the 8-byte length fill
    // one block, 56 spill into a second, and 119 and 120 repeat this one block later.
    const size_t sizes[] = {1, 55, 56, 63, 64, 65, 119, 120, 1000, 4096, 100003};
    for (size_t n : sizes) {
        std::string data = randomBytes(rng, n);
        ZMD5_CTX m;
        ZSHA1_CTX s;
        Zmd5_Init(&m);
        Zsha1_Reset(&s);
        for (size_t off = 0; off < n;) {
            // Gives 0 to 129 bytes, so pieces may be empty or span more than two blocks. An empty
            // piece must change nothing; the loop simply draws again.
            size_t piece = std::min<size_t>(n - off, rng() % 130);
            Zmd5_Update(&m, data.data() + off, piece);
            ASSERT_EQ(Zsha1_Input(&s, data.data() + off, piece), 0);
            off += piece;
        }
        uint8_t md[16], sd[20];
        Zmd5_Final(md, &m);
        ASSERT_EQ(Zsha1_Result(&s, sd), 0);
        // md5sum prints a file name after the digest, so cut keeps the 32 digits and tr drops the
        // newline.
        EXPECT_EQ(hexLower(md, 16), runOracle("md5sum | cut -c1-32 | tr -d '\\n'", data).out) << n;
        EXPECT_EQ(hexLower(sd, 20), runOracle("sha1sum | cut -c1-40 | tr -d '\\n'", data).out) << n;
    }
}

TEST(Zmd5, HexTextFormsAndBufferLimits)
{
    char buf[80];
    // "%02X" with no separator into the 40-byte buffer the diagnostics use.
    EXPECT_STREQ(Zmd5_StrXr("abc", 3, 0, "", buf, 40), "900150983CD24FB0D6963F7D28E17F72");
    // 32 digits plus the terminating zero need 33 bytes; a short buffer gives null, not a
    // truncated text.
    EXPECT_EQ(Zmd5_StrXr("abc", 3, 0, nullptr, buf, 32), nullptr);
    EXPECT_NE(Zmd5_StrXr("abc", 3, 0, nullptr, buf, 33), nullptr);
    // Prefix and ":" need 64 + 15 characters and the zero.
    EXPECT_EQ(Zmd5_StrXr("abc", 3, 1, ":", buf, 79), nullptr);
    ASSERT_NE(Zmd5_StrXr("abc", 3, 1, ":", buf, 80), nullptr);
    // The prefix is repeated for each byte, not put once in front of the whole text.
    EXPECT_EQ(std::string(buf).substr(0, 10), "0x90:0x01:");
    EXPECT_EQ(strlen(buf), 79u);
    EXPECT_EQ(std::string(buf).substr(74), ":0x72");
    EXPECT_STREQ(Zmd5_StrX("", 0, 0, "-"),
                 "D4-1D-8C-D9-8F-00-B2-04-E9-80-09-98-EC-F8-42-7E");
}

TEST(Zsha1, ContextStates)
{
    ZSHA1_CTX c;
    uint8_t d[20], d2[20];
    EXPECT_EQ(Zsha1_Reset(nullptr), 1);
    Zsha1_Reset(&c);
    // The refused null input, the empty input and the later null result pointer must all leave the
    // context usable: the digest at the end is still that of "abc".
    EXPECT_EQ(Zsha1_Input(&c, nullptr, 3), 1);
    EXPECT_EQ(Zsha1_Input(&c, "abc", 0), 0);
    EXPECT_EQ(Zsha1_Input(&c, "abc", 3), 0);
    EXPECT_EQ(Zsha1_Result(&c, nullptr), 1);
    EXPECT_EQ(Zsha1_Result(&c, d), 0);
    // Input after the result is refused, and the context keeps answering it.
    EXPECT_EQ(Zsha1_Input(&c, "x", 1), 3);
    EXPECT_EQ(c.iCorrupted, 3);
    EXPECT_EQ(Zsha1_Result(&c, d2), 3);
    EXPECT_EQ(hexLower(d, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");

    // A length that overflows 64 bits marks the context with code 1.
    Zsha1_Reset(&c);
    // The length is counted in bits and set to 2^64 - 8, so the very first byte overflows it. That
    // call still returns 0; the code is only stored, and the following calls report it.
    c.iLenLow = 0xFFFFFFF8u;
    c.iLenHigh = 0xFFFFFFFFu;
    EXPECT_EQ(Zsha1_Input(&c, "ab", 2), 0);
    EXPECT_EQ(c.iCorrupted, 1);
    EXPECT_EQ(Zsha1_Input(&c, "a", 1), 1);
    EXPECT_EQ(Zsha1_Result(&c, d), 1);
}

TEST(Zrandom, ValuesVaryWithTheClock)
{
    std::set<uint32_t> seen32;
    std::set<uint16_t> seen16;
    for (int i = 0; i < 64; ++i) {
        seen32.insert(Zrandom_N32());
        seen16.insert(Zrandom_N16());
    }
    // The clock moves between calls; a handful of collisions at most.
    EXPECT_GT(seen32.size(), 48u);
    EXPECT_GT(seen16.size(), 40u);
}

TEST(Zuuid, FreshUpperCaseTexts)
{
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    std::string a = Zuuid_Uuid();
    std::string b = Zuuid_Uuid();
    // regex_match must cover the whole text, so extra characters before or after the UUID fail as
    // well.
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_TRUE(std::regex_match(b, form)) << b;
    EXPECT_NE(a, b);
}
