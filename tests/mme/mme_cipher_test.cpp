// SM4-ICM and ZUC-EEA3 cipher types: SM4 against its standard vectors and
// OpenSSL's SM4-CTR, ZUC against the 3GPP core and all five 128-EEA3 test sets, the
// cipher-type contract (lengths, counters, partial words), and the known
// answers the descriptors carry against an independent regeneration.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mme/mme_sm4.h"
#include "mme/mme_zuc.h"
#include "tests/support/test_support.h"

namespace {

using wexo::test::runOracle;
using wexo::test::shellQuote;
using wexo::test::sourceDir;
using wexo::test::toHex;

// Takes two digits at a time, so "0123" gives the bytes 01 and 23. An odd last digit is dropped,
// and an empty string gives an empty vector.
std::vector<uint8_t> unhex(const std::string &h)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

// The length goes into the string constructor, so zero bytes inside the data are kept and do not
// end the text.
std::string hexOf(const uint8_t *p, size_t n)
{
    return toHex(std::string(reinterpret_cast<const char *>(p), n));
}

// A context of a type, freed on scope exit.
struct Ctx {
    // Null until the constructor's alloc fills it. The type is held by reference, so the
    // descriptor has to outlive the context.
    srtp_cipher_t *c = nullptr;
    const srtp_cipher_type_t &type;
    explicit Ctx(const srtp_cipher_type_t &t, const std::vector<uint8_t> &key) : type(t)
    {
        // 30 bytes are a 16-byte key followed by a 14-byte salt. init gets a bare pointer with no
        // length, so the vector passed in must hold all 30.
        EXPECT_EQ(type.alloc(&c, 30, 0), srtp_err_status_ok);
        EXPECT_EQ(type.init(c->state, key.data()), srtp_err_status_ok);
    }
    ~Ctx() { type.dealloc(c); }
    // Taken by value, so that set_iv gets a writable buffer of its own and the caller's vector can
    // be used again for another context.
    void iv(std::vector<uint8_t> v) { EXPECT_EQ(type.set_iv(c->state, v.data(), srtp_direction_encrypt), srtp_err_status_ok); }
    srtp_err_status_t run(std::vector<uint8_t> &buf)
    {
        // encrypt takes the length by pointer. The buffer is changed in place and keeps its size;
        // what the call leaves in n is not looked at.
        unsigned n = static_cast<unsigned>(buf.size());
        return type.encrypt(c->state, buf.data(), &n);
    }
};

// In the standard's example the key and the plaintext are the same 16 bytes, hence key.data() in
// both roles.
TEST(Sm4, StandardVectors)
{
    auto key = unhex("0123456789abcdeffedcba9876543210");
    uint32_t rk[32];
    Mme_SM4_set_key(key.data(), rk);
    uint8_t out[16];
    Mme_SM4_encrypt(key.data(), out, rk);
    EXPECT_EQ(hexOf(out, 16), "681edf34d206965e86b3e94f536e4246");
    // The same block encrypted 1 000 000 times.
    uint8_t block[16];
    memcpy(block, key.data(), 16);
    // Input and output are the same buffer, so each result is the next input. This also needs the
    // cipher to read its whole input before it writes, and to leave the round keys as they are.
    for (int i = 0; i < 1000000; i++)
        Mme_SM4_encrypt(block, block, rk);
    EXPECT_EQ(hexOf(block, 16), "595298c7c6fd271f0402f804c33d3f66");
}

TEST(Sm4Icm, KeystreamEqualsOpensslSm4Ctr)
{
    // The fixed seed gives the same 200 rounds on every run, so the round number in a failure
    // message is enough to reproduce it.
    std::mt19937 rng(4711);
    for (int round = 0; round < 200; round++) {
        // Lengths run from 1 to 700 bytes, so both whole and partial last blocks come up.
        std::vector<uint8_t> key(30), iv(16), data(1 + rng() % 700);
        for (auto &b : key)
            b = static_cast<uint8_t>(rng());
        for (auto &b : iv)
            b = static_cast<uint8_t>(rng());
        for (auto &b : data)
            b = static_cast<uint8_t>(rng());
        // Counter = salt XOR IV (the salt covers bytes 0-13); keep the block count
        // from carrying out of byte 14, where our counter stops and OpenSSL's goes on.
        unsigned blocks = (static_cast<unsigned>(data.size()) + 15) / 16;
        // Example: 700 bytes are 44 blocks. With bytes 14 and 15 at 0xFFF0, 65520 + 44 is above
        // 65536, so byte 14 becomes 0 and the count starts at 0x00F0. Even from 0x00FF, 44 blocks
        // stay far below the limit.
        if (((iv[14] << 8) | iv[15]) + blocks > 0x10000)
            iv[14] = 0;
        std::vector<uint8_t> counter(16);
        for (int i = 0; i < 16; i++)
            counter[i] = (i < 14 ? key[16 + i] : 0) ^ iv[i];
        // OpenSSL knows no salt: it gets the first 16 key bytes as its key and the finished
        // counter block as its IV.
        auto r = runOracle("openssl enc -sm4-ctr -K " + hexOf(key.data(), 16) + " -iv " + hexOf(counter.data(), 16),
                           std::string(data.begin(), data.end()));
        ASSERT_EQ(r.exitCode, 0);
        Ctx ctx(srtp_sm4_icm, key);
        ctx.iv(iv);
        std::vector<uint8_t> ours = data;
        ASSERT_EQ(ctx.run(ours), srtp_err_status_ok);
        ASSERT_EQ(std::string(ours.begin(), ours.end()), r.out) << "round " << round;
    }
}

TEST(Sm4Icm, PartialBlocksAndCounterLimit)
{
    std::vector<uint8_t> key(30, 0x11);
    // With a zero IV the counter block is the salt, 14 bytes of 0x11, followed by 0000. Encrypting
    // 48 zero bytes yields the bare keystream of three blocks.
    auto ks = runOracle("openssl enc -sm4-ctr -K " + std::string(32, '1') + " -iv " + std::string(28, '1') + "0000",
                        std::string(48, '\0'));
    ASSERT_EQ(ks.out.size(), 48u);
    Ctx ctx(srtp_sm4_icm, key);
    ctx.iv(std::vector<uint8_t>(16, 0));
    // 20 bytes use block one and 4 bytes of block two. The other 12 bytes of block two are thrown
    // away, so the second call reads the keystream from offset 32, not 20.
    std::vector<uint8_t> a(20, 0), b(16, 0);
    ASSERT_EQ(ctx.run(a), srtp_err_status_ok);
    auto *st = static_cast<ST_SRTP_SM4_ICM_CTX *>(ctx.c->state);
    EXPECT_EQ(st->aucCounter[15], 2); // two blocks used by 20 bytes
    ASSERT_EQ(ctx.run(b), srtp_err_status_ok);
    EXPECT_EQ(std::string(a.begin(), a.end()), ks.out.substr(0, 20));
    EXPECT_EQ(std::string(b.begin(), b.end()), ks.out.substr(32, 16)); // starts on the third block

    // Length plus block count above 65535: the terminus code, buffer untouched.
    std::vector<uint8_t> iv(16, 0);
    // 0xFFF0 is 65520. Adding 16 bytes gives 65536, which is refused; adding 15 gives 65535, which
    // still passes. The second run sets no new IV, so a refused call must also leave the counter
    // where it was.
    iv[14] = 0xFF;
    iv[15] = 0xF0; // counter bytes 14, 15 = 0xFFF0
    ctx.iv(iv);
    std::vector<uint8_t> big(16, 0xAA);
    EXPECT_EQ(ctx.run(big), srtp_err_status_terminus);
    EXPECT_EQ(big, std::vector<uint8_t>(16, 0xAA));
    std::vector<uint8_t> fits(15, 0xAA);
    EXPECT_EQ(ctx.run(fits), srtp_err_status_ok);
}

TEST(CipherTypes, AllocRefusesOtherKeyLengthsAndCountsContexts)
{
    for (const srtp_cipher_type_t *t : {&srtp_sm4_icm, &srtp_zuc_eea3}) {
        SCOPED_TRACE(t->description);
        srtp_cipher_t *c = nullptr;
        // 16 would be a key without a salt, and 46 a 32-byte key with one. A refusal must leave
        // the caller's pointer null.
        EXPECT_EQ(t->alloc(&c, 16, 0), srtp_err_status_bad_param);
        EXPECT_EQ(t->alloc(&c, 46, 0), srtp_err_status_bad_param);
        EXPECT_EQ(c, nullptr);
        EXPECT_EQ(t->dealloc(nullptr), srtp_err_status_bad_param);
        // The count is shared by all contexts of a type in the process, so the test compares it
        // with the value before the alloc and not with zero.
        int before = t == &srtp_sm4_icm ? srtp_sm4_icm_ref_count() : srtp_zuc_eea3_ref_count();
        ASSERT_EQ(t->alloc(&c, 30, 10), srtp_err_status_ok);
        EXPECT_EQ(c->key_len, 30);
        EXPECT_EQ((t == &srtp_sm4_icm ? srtp_sm4_icm_ref_count() : srtp_zuc_eea3_ref_count()), before + 1);
        t->dealloc(c);
        EXPECT_EQ((t == &srtp_sm4_icm ? srtp_sm4_icm_ref_count() : srtp_zuc_eea3_ref_count()), before);
    }
    EXPECT_EQ(srtp_sm4_icm.id, 17);
    EXPECT_EQ(srtp_zuc_eea3.id, 16);
    EXPECT_STREQ(srtp_mod_sm4_icm.name, "sm4 icm");
    EXPECT_STREQ(srtp_mod_zuc_eea3.name, "zuc eea3");
}

TEST(Zuc, CoreTestVectors)
{
    const struct {
        const char *key, *iv;
        uint32_t z1, z2;
    } cases[] = {
        {"00000000000000000000000000000000", "00000000000000000000000000000000", 0x27bede74, 0x018082da},
        {"ffffffffffffffffffffffffffffffff", "ffffffffffffffffffffffffffffffff", 0x0657cfa0, 0x7096398b},
        {"3d4c4be96a82fdaeb58f641db17b455b", "84319aa8de6915ca1f6bda6bfbd8c766", 0x14f1c272, 0x3279c419},
    };
    for (const auto &c : cases) {
        // A fresh state for each case. The order is fixed: load key and IV, begin the keystream,
        // then draw words. The first word drawn after that must already be z1.
        ST_ZUC_STATE s;
        auto k = unhex(c.key), iv = unhex(c.iv);
        ZUC_Reg_Init(&s, k.data(), iv.data());
        ZUC_EEA3_KS_Begin(&s);
        EXPECT_EQ(ZUC_EEA3_KS_Get_U(&s), c.z1) << c.key;
        EXPECT_EQ(ZUC_EEA3_KS_Get_U(&s), c.z2) << c.key;
    }
}

// The five 128-EEA3 test sets of the 3GPP implementors' test data, as
// published (tests/mme/eea3_test_sets.txt).
TEST(Zuc, Eea3TestSets)
{
    std::istringstream in(wexo::test::readFile(sourceDir() + "/tests/mme/eea3_test_sets.txt"));
    struct Set {
        std::map<std::string, std::string> f;
    };
    std::vector<Set> sets;
    std::string line;
    // Blank lines and lines starting with # are skipped. SET opens a new set, and any other line
    // is a name and one value, stored in the set opened last. Only the first word after the name
    // is kept, so a long hex value has to stand on one line.
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name, value;
        if (!(words >> name) || name[0] == '#')
            continue;
        if (name == "SET")
            sets.emplace_back();
        else if (!sets.empty() && words >> value)
            sets.back().f[name] = value;
    }
    // Without this check a missing or empty data file would make the loop below pass with nothing
    // tested.
    ASSERT_EQ(sets.size(), 5u);
    for (const auto &t : sets) {
        SCOPED_TRACE(t.f.at("KEY"));
        uint8_t iv[16];
        // COUNT and BEARER are written in hex, DIRECTION and LENGTH in decimal. at() throws if a
        // set lacks a field.
        ZUC_Vector_Init(uint32_t(std::stoul(t.f.at("COUNT"), nullptr, 16)),
                        uint8_t(std::stoul(t.f.at("BEARER"), nullptr, 16)),
                        uint8_t(std::stoul(t.f.at("DIRECTION"))), iv);
        auto key = unhex(t.f.at("KEY"));
        ST_ZUC_STATE s;
        ZUC_Reg_Init(&s, key.data(), iv);
        ZUC_EEA3_KS_Begin(&s);
        auto data = unhex(t.f.at("PLAINTEXT"));
        unsigned bits = unsigned(std::stoul(t.f.at("LENGTH")));
        // LENGTH counts bits: 193 bits would need (193 + 7) / 8 = 25 bytes.
        ASSERT_EQ(data.size(), (bits + 7) / 8);
        for (size_t i = 0; i < data.size(); i += 4) {
            uint32_t z = ZUC_EEA3_KS_Get_U(&s);
            // Each word is applied from its top byte down: shifts 24, 16, 8, 0. The second
            // condition stops inside the last word, so 25 bytes take only the top byte of the
            // seventh.
            for (size_t j = 0; j < 4 && i + j < data.size(); j++)
                data[i + j] ^= static_cast<uint8_t>(z >> (24 - 8 * j));
        }
        // Bits past the message length are zero in the test data.
        if (bits % 8)
            data.back() &= static_cast<uint8_t>(0xFF << (8 - bits % 8));
        EXPECT_EQ(hexOf(data.data(), data.size()), t.f.at("CIPHERTEXT"));
    }
}

// The 3-byte call uses three bytes of the first word; the fourth must be kept for the next call,
// which then takes four more from the second word. SM4-ICM differs: there a new call starts on a
// new block.
TEST(ZucEea3, WordsCarryOverBetweenCalls)
{
    std::vector<uint8_t> key(30);
    for (int i = 0; i < 30; i++)
        key[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> iv(16, 0x5A);
    Ctx once(srtp_zuc_eea3, key), split(srtp_zuc_eea3, key);
    once.iv(iv);
    split.iv(iv);
    std::vector<uint8_t> all(8, 0), a(3, 0), b(5, 0);
    once.run(all);
    split.run(a);
    split.run(b);
    a.insert(a.end(), b.begin(), b.end());
    EXPECT_EQ(a, all);
}

TEST(CipherTypes, KnownAnswersEqualAnIndependentRegeneration)
{
    auto r = runOracle("/usr/bin/python3 " + shellQuote(sourceDir() + "/tests/mme/srtp_oracle.py") + " kat");
    ASSERT_EQ(r.exitCode, 0);
    std::istringstream in(r.out);
    std::string name, hex, sm4, zuc1, zuc2;
    // Picks the string to assign by name. A name other than sm4 or zuc1 lands in zuc2, and an
    // answer that never arrives stays empty and fails its comparison.
    while (in >> name >> hex)
        (name == "sm4" ? sm4 : name == "zuc1" ? zuc1 : zuc2) = hex;
    const srtp_cipher_test_case_t *s = srtp_sm4_icm.test_data;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->key_length_octets, 30);
    EXPECT_EQ(hexOf(s->idx, 16), std::string(32, '0'));
    EXPECT_EQ(s->plaintext_length_octets, 32u);
    EXPECT_EQ(hexOf(s->ciphertext, 32), sm4);
    const srtp_cipher_test_case_t *z = srtp_zuc_eea3.test_data;
    ASSERT_NE(z, nullptr);
    // The second ZUC case hangs off the first as a linked list, so the link is checked before it
    // is followed.
    ASSERT_NE(z->next_test_case, nullptr);
    // 27 bytes are six words and three bytes, so this answer also covers a partial last word.
    EXPECT_EQ(z->plaintext_length_octets, 27u);
    EXPECT_EQ(hexOf(z->ciphertext, 27), zuc1);
    EXPECT_EQ(z->next_test_case->plaintext_length_octets, 16u);
    EXPECT_EQ(hexOf(z->next_test_case->ciphertext, 16), zuc2);
    // And libsrtp's own runner accepts them.
    EXPECT_EQ(srtp_cipher_type_self_test(&srtp_sm4_icm), srtp_err_status_ok);
    EXPECT_EQ(srtp_cipher_type_self_test(&srtp_zuc_eea3), srtp_err_status_ok);
}

} // namespace
