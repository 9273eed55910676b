/*
 * Checks single DES and the framed messages built on it against fixed vectors, round trips and the
 * openssl program. Zdes reads keys and blocks as little-endian 32-bit words, so data is passed
 * through swapHalves whenever it crosses between Zdes and standard DES byte order. A framed
 * message is a length byte, the data and filler up to a multiple of 8, enciphered block by block.
 * The openssl test looks at that plaintext directly, which a round trip alone could not prove.
 */
#include "util/zdes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/support/test_support.h"

using namespace wexo::test;

namespace {

// Each 4-byte half reversed: how a block in DES byte order is stored for Zdes.
std::string swapHalves(const std::string &s)
{
    // 01 23 45 67 89 AB CD EF becomes 67 45 23 01 EF CD AB 89. Applying it twice restores the
    // input, so one function serves both directions; a tail shorter than 8 bytes is left as it is.
    std::string r = s;
    for (size_t i = 0; i + 8 <= r.size(); i += 8) {
        std::reverse(r.begin() + i, r.begin() + i + 4);
        std::reverse(r.begin() + i + 4, r.begin() + i + 8);
    }
    return r;
}

std::string fromHex(const std::string &h)
{
    std::string r;
    for (size_t i = 0; i < h.size(); i += 2) r += (char)std::stoi(h.substr(i, 2), nullptr, 16);
    return r;
}

std::string toHexUpper(const std::string &s)
{
    static const char d[] = "0123456789ABCDEF";
    std::string r;
    // Unsigned is required: a negative char would give a negative index into the digit table.
    for (unsigned char c : s) {
        r += d[c >> 4];
        r += d[c & 15];
    }
    return r;
}

std::string runBlock(const std::string &keyDes, const std::string &blockDes)
{
    std::string key = swapHalves(keyDes);
    std::string in = swapHalves(blockDes);
    ZDES_KEY_SCHED sched;
    Zdes_MakeEncKey(&sched, (const uint8_t *)key.data());
    uint32_t w[2], o[2];
    memcpy(w, in.data(), 8);   // little-endian words
    Zdes_Run(&sched, w, o);
    std::string out(8, '\0');
    memcpy(out.data(), o, 8);
    return swapHalves(out);
}

} // namespace

TEST(Zdes, CoreMatchesStandardVectors)
{
    // Classic DES vectors (key, plaintext, ciphertext) in DES byte order.
    const char *v[][3] = {
        {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
        {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
        {"0101010101010101", "95F8A5E5DD31D900", "8000000000000000"},
        {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
        {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
    };
    for (auto &t : v) EXPECT_EQ(toHexUpper(runBlock(fromHex(t[0]), fromHex(t[1]))), t[2]) << t[0];
}

TEST(Zdes, FramedMessageLayout)
{
    const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t out[300];
    uint8_t back[300];
    // 7 bytes plus the length byte fill one block exactly, while 8 need a second. 255 is the
    // longest length one byte can state, so 256 is refused below.
    for (uint32_t len : {1u, 7u, 8u, 15u, 255u}) {
        std::string data(len, 'x');
        uint32_t n = sizeof(out);
        ASSERT_EQ(Zdes_EncData(key, data.data(), len, out, &n), 0);
        EXPECT_EQ(n, (len + 1 + 7) / 8 * 8) << len;
        uint32_t m = sizeof(back);
        ASSERT_EQ(Zdes_DecData(key, out, n, back, &m), 0);
        EXPECT_EQ(std::string((char *)back, m), data);
    }
    uint32_t n = 7;
    EXPECT_EQ(Zdes_EncData(key, "abcdefg", 7, out, &n), 1);   // needs 8
    n = sizeof(out);
    EXPECT_EQ(Zdes_EncData(key, "", 0, out, &n), 1);
    EXPECT_EQ(Zdes_EncData(key, std::string(256, 'a').data(), 256, out, &n), 1);
    EXPECT_EQ(Zdes_EncData(nullptr, "a", 1, out, &n), 1);

    // Deciphering wants a non-zero multiple of 8 and room for the data.
    uint32_t m = sizeof(back);
    EXPECT_EQ(Zdes_DecData(key, out, 12, back, &m), 1);
    EXPECT_EQ(Zdes_DecData(key, out, 0, back, &m), 1);
    n = sizeof(out);
    ASSERT_EQ(Zdes_EncData(key, "abcdefgh", 8, out, &n), 0);
    m = 7;
    EXPECT_EQ(Zdes_DecData(key, out, n, back, &m), 1);
    // The length byte must lie below the enciphered length.
    m = sizeof(back);
    // Only the first of the two blocks is passed. Its length byte says 8, which is not below 8, so
    // the message is refused despite the ample output room.
    EXPECT_EQ(Zdes_DecData(key, out, 8, back, &m), 1);
}

// The framed plaintext, checked by deciphering with openssl (DES byte order, no padding).
TEST(Zdes, MatchesOpensslDesEcb)
{
    ASSERT_TRUE(haveProgram("openssl")) << "openssl missing (scripts/debian-packages.txt)";
    std::mt19937 rng(99);
    // Seven bytes is the longest filler possible, needed when the length byte starts a new block
    // alone, as with 8 data bytes. Shorter fillers start from the same first byte: 1 data byte is
    // followed by the first six.
    const std::string filler = fromHex("3E2E1E0E5A5A5A");
    for (uint32_t len : {1u, 6u, 7u, 8u, 20u, 100u, 255u}) {
        uint8_t key[8];
        for (auto &k : key) k = (uint8_t)rng();
        std::string data(len, '\0');
        for (auto &c : data) c = (char)rng();
        uint8_t out[264];
        uint32_t n = sizeof(out);
        ASSERT_EQ(Zdes_EncData(key, data.data(), len, out, &n), 0);

        std::string desKey = swapHalves(std::string((char *)key, 8));
        // -nopad makes openssl return the filler instead of trying to strip padding. Single DES
        // sits in the legacy provider, and naming one provider means the default one has to be
        // named too.
        std::string cmd = "openssl enc -d -des-ecb -nopad -provider legacy -provider default -K " + toHexUpper(desKey);
        auto r = runOracle(cmd, swapHalves(std::string((char *)out, n)));
        ASSERT_EQ(r.exitCode, 0);
        std::string plain = swapHalves(r.out);
        ASSERT_EQ(plain.size(), n);
        EXPECT_EQ((uint8_t)plain[0], len);
        EXPECT_EQ(plain.substr(1, len), data);
        EXPECT_EQ(plain.substr(1 + len), filler.substr(0, n - 1 - len)) << len;

        // And the other way: openssl's ciphertext of a framed message deciphers here.
        std::string cipher = runOracle("openssl enc -e -des-ecb -nopad -provider legacy -provider default -K " +
                                           toHexUpper(desKey), swapHalves(plain)).out;
        uint8_t back[256];
        uint32_t m = sizeof(back);
        ASSERT_EQ(Zdes_DecData(key, swapHalves(cipher).data(), n, back, &m), 0);
        EXPECT_EQ(std::string((char *)back, m), data);
    }
}

TEST(Zdes, WrongKeyGivesNoData)
{
    const uint8_t key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    // The last byte becomes 0xE2 against 0xF1. DES ignores the lowest bit of each key byte, so a
    // change in that bit alone would be the same key; here higher bits differ.
    const uint8_t other[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF2 ^ 0x10};
    uint8_t out[16], back[16];
    uint32_t n = sizeof(out), m = sizeof(back);
    ASSERT_EQ(Zdes_EncData(key, "secret", 6, out, &n), 0);
    int rc = Zdes_DecData(other, out, n, back, &m);
    // A wrong key is refused if the deciphered length byte is 8 or more; otherwise some other
    // bytes come back. Either outcome passes, and m is read only when the call succeeded.
    EXPECT_TRUE(rc == 1 || std::string((char *)back, m) != "secret");
}
