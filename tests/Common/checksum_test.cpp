// wexo:sanitize
#include "Common/Checksum.h"
#include "Common/Base64Raw.h"
#include "Common/Common.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/support/test_support.h"

using wexo::test::runPython;
using wexo::test::toHex;

namespace {

std::string md5Hex(const std::string& s)
{
    char out[33];
    MD5_sign(reinterpret_cast<const unsigned char*>(s.data()), (int)s.size(), out);
    return out;
}

} // namespace

TEST(Md5, Rfc1321TestSuite)
{
    struct {
        const char* in;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (auto& c : cases)
        EXPECT_EQ(md5Hex(c.in), c.digest) << c.in;
}

TEST(Md5, IncrementalUpdatesMatchOneCallAndWipeContext)
{
    std::string data(1000, 0);
    std::mt19937 rng(7);
    for (auto& c : data)
        c = (char)rng();
    MD5Context ctx;
    MD5_init(&ctx);
    // Uneven pieces cross the 64-byte block boundary in every way.
    size_t pos = 0;
    for (size_t step = 1; pos < data.size(); step = step * 3 % 97 + 1) {
        size_t n = std::min(step, data.size() - pos);
        MD5_update(&ctx, reinterpret_cast<const unsigned char*>(data.data()) + pos, (uint32_t)n);
        pos += n;
    }
    unsigned char digest[16];
    MD5_fini(digest, &ctx);
    EXPECT_EQ(toHex(std::string((char*)digest, 16)), md5Hex(data));
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&ctx);
    for (size_t i = 0; i < sizeof ctx; ++i)
        ASSERT_EQ(raw[i], 0) << i;
}

TEST(Crc32, TableAndSumsMatchZlib)
{
    EXPECT_EQ(Common::__crc32[0], 0u);
    EXPECT_EQ(Common::__crc32[1], 0x77073096u);
    EXPECT_EQ(Common::__crc32[255], 0x2D02EF8Du);
    EXPECT_EQ(Common::__crc32.calc("123456789", 9), 0xCBF43926u); // the standard check value

    std::mt19937 rng(11);
    std::string blob(5000, 0);
    for (auto& c : blob)
        c = (char)rng();
    std::vector<std::string> inputs = {"", "a", "The quick brown fox jumps over the lazy dog", blob};
    std::string args;
    for (auto& s : inputs)
        args += toHex(s) + "\n";
    auto r = runPython("import sys, zlib\n"
                       "for line in sys.stdin.read().split('\\n')[:-1]:\n"
                       "    print(zlib.crc32(bytes.fromhex(line)))\n",
                       {}, args);
    ASSERT_EQ(r.exitCode, 0);
    std::string expected;
    for (auto& s : inputs)
        expected += std::to_string(Common::__crc32.calc(s.data(), s.size())) + "\n";
    EXPECT_EQ(r.out, expected);

    // Continuing a sum gives the sum of the whole.
    uint32_t part = Common::__crc32.calc(blob.data(), 1234);
    EXPECT_EQ(Common::__crc32.calc(blob.data() + 1234, blob.size() - 1234, part),
              Common::__crc32.calc(blob.data(), blob.size()));
}

TEST(Distance, HaversineOnTheEarth)
{
    EXPECT_DOUBLE_EQ(Common::distance(31.2, 121.5, 31.2, 121.5), 0.0);
    EXPECT_NEAR(Common::distance(0, 0, 0, 1), 111.3, 0.05);
    EXPECT_NEAR(Common::distance(0, 1, 0, 0), 111.3, 0.05);
    // Antipodes: half the circumference, never NaN.
    EXPECT_NEAR(Common::distance(0, 0, 0, 180), 12756.274 * M_PI / 2, 0.5);
    EXPECT_NEAR(Common::distance(90, 0, -90, 0), 12756.274 * M_PI / 2, 0.5);
}

TEST(Base64Bytes, BothAlphabetsAndMalformedTexts)
{
    using Common::detail::base64Decode;
    using Common::detail::base64Encode;
    const unsigned char fbff[] = {0xFB, 0xFF};
    EXPECT_EQ(base64Encode(fbff, 2, false), "+/8=");
    EXPECT_EQ(base64Encode(fbff, 2, true), "-_8=");
    EXPECT_EQ(base64Encode(fbff, 0, false), "");

    struct {
        std::string in;
        bool ok;
        std::string out;
    } cases[] = {
        {"-_8=", true, "\xFB\xFF"},
        {"+/8=", true, "\xFB\xFF"},
        {"+_8=", true, "\xFB\xFF"},
        {"  Zm9v\r\n", true, "foo"},
        {"Zm8=", true, "fo"},
        {"Zg==", true, "f"},
        {"", true, ""},
        {"   ", true, ""},
        {"abc", false, ""},
        {"ab=c", false, ""},
        {"Zg==Zm9v", false, ""},
        {"Z===", false, ""},
        {"Zm9*", false, ""},
        {std::string("Zm\0v", 4), false, ""},
    };
    for (auto& c : cases) {
        std::string out;
        EXPECT_EQ(base64Decode(c.in.data(), c.in.size(), out), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(out, c.out) << c.in;
        }
    }

    std::mt19937 rng(3);
    for (int n = 0; n < 70; ++n) {
        std::string s(n, 0);
        for (auto& c : s)
            c = (char)rng();
        for (bool url : {false, true}) {
            std::string t = base64Encode((const unsigned char*)s.data(), s.size(), url), back;
            ASSERT_TRUE(base64Decode(t.data(), t.size(), back));
            EXPECT_EQ(back, s);
        }
    }
}

TEST(ChecksumText, StringAndStreamForms)
{
    using namespace Common;
    EXPECT_EQ(md5(String()), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5(String("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5(String("a\0b", 3)), md5Hex(std::string("a\0b", 3)).c_str());

    const unsigned char fbff[] = {0xFB, 0xFF};
    EXPECT_EQ(encodeBase64(Stream(fbff, 2), 0), "+/8=");
    EXPECT_EQ(encodeBase64(Stream(fbff, 2), 1), "-_8=");
    EXPECT_EQ(encodeBase64(Stream(), 0), "");
    Stream out;
    ASSERT_TRUE(decodeBase64(String(" -_8=\n"), out));
    EXPECT_EQ(out, Stream(fbff, 2));
    EXPECT_FALSE(decodeBase64(String("abc"), out));
    ASSERT_TRUE(decodeBase64(String(""), out));
    EXPECT_EQ(out.size(), 0);
}
