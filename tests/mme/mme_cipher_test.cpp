// SM4-ICM and ZUC-EEA3 cipher types: SM4 against its standard vectors and
// OpenSSL's SM4-CTR, ZUC against the 3GPP core and 128-EEA3 test data, the
// cipher-type contract (lengths, counters, partial words), and the known
// answers the descriptors carry against an independent regeneration.
#include <gtest/gtest.h>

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

std::vector<uint8_t> unhex(const std::string &h)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

std::string hexOf(const uint8_t *p, size_t n)
{
    return toHex(std::string(reinterpret_cast<const char *>(p), n));
}

// A context of a type, freed on scope exit.
struct Ctx {
    srtp_cipher_t *c = nullptr;
    const srtp_cipher_type_t &type;
    explicit Ctx(const srtp_cipher_type_t &t, const std::vector<uint8_t> &key) : type(t)
    {
        EXPECT_EQ(type.alloc(&c, 30, 0), srtp_err_status_ok);
        EXPECT_EQ(type.init(c->state, key.data()), srtp_err_status_ok);
    }
    ~Ctx() { type.dealloc(c); }
    void iv(std::vector<uint8_t> v) { EXPECT_EQ(type.set_iv(c->state, v.data(), srtp_direction_encrypt), srtp_err_status_ok); }
    srtp_err_status_t run(std::vector<uint8_t> &buf)
    {
        unsigned n = static_cast<unsigned>(buf.size());
        return type.encrypt(c->state, buf.data(), &n);
    }
};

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
    for (int i = 0; i < 1000000; i++)
        Mme_SM4_encrypt(block, block, rk);
    EXPECT_EQ(hexOf(block, 16), "595298c7c6fd271f0402f804c33d3f66");
}

TEST(Sm4Icm, KeystreamEqualsOpensslSm4Ctr)
{
    std::mt19937 rng(4711);
    for (int round = 0; round < 200; round++) {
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
        if (((iv[14] << 8) | iv[15]) + blocks > 0x10000)
            iv[14] = 0;
        std::vector<uint8_t> counter(16);
        for (int i = 0; i < 16; i++)
            counter[i] = (i < 14 ? key[16 + i] : 0) ^ iv[i];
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
    auto ks = runOracle("openssl enc -sm4-ctr -K " + std::string(32, '1') + " -iv " + std::string(28, '1') + "0000",
                        std::string(48, '\0'));
    ASSERT_EQ(ks.out.size(), 48u);
    Ctx ctx(srtp_sm4_icm, key);
    ctx.iv(std::vector<uint8_t>(16, 0));
    std::vector<uint8_t> a(20, 0), b(16, 0);
    ASSERT_EQ(ctx.run(a), srtp_err_status_ok);
    auto *st = static_cast<ST_SRTP_SM4_ICM_CTX *>(ctx.c->state);
    EXPECT_EQ(st->aucCounter[15], 2); // two blocks used by 20 bytes
    ASSERT_EQ(ctx.run(b), srtp_err_status_ok);
    EXPECT_EQ(std::string(a.begin(), a.end()), ks.out.substr(0, 20));
    EXPECT_EQ(std::string(b.begin(), b.end()), ks.out.substr(32, 16)); // starts on the third block

    // Length plus block count above 65535: the terminus code, buffer untouched.
    std::vector<uint8_t> iv(16, 0);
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
        EXPECT_EQ(t->alloc(&c, 16, 0), srtp_err_status_bad_param);
        EXPECT_EQ(t->alloc(&c, 46, 0), srtp_err_status_bad_param);
        EXPECT_EQ(c, nullptr);
        EXPECT_EQ(t->dealloc(nullptr), srtp_err_status_bad_param);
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
        ST_ZUC_STATE s;
        auto k = unhex(c.key), iv = unhex(c.iv);
        ZUC_Reg_Init(&s, k.data(), iv.data());
        ZUC_EEA3_KS_Begin(&s);
        EXPECT_EQ(ZUC_EEA3_KS_Get_U(&s), c.z1) << c.key;
        EXPECT_EQ(ZUC_EEA3_KS_Get_U(&s), c.z2) << c.key;
    }
}

// Sets 1, 2 and 4 of the 3GPP implementors' test data for 128-EEA3.
TEST(Zuc, Eea3TestSets)
{
    const struct {
        const char *key;
        uint32_t count;
        uint8_t bearer, direction;
        unsigned bits;
        const char *plain, *cipher;
    } sets[] = {
        {"173d14ba5003731d7a60049470f00a29", 0x66035492, 0xf, 0, 193,
         "6cf65340735552ab0c9752fa6f9025fe0bd675d9005875b200000000",
         "a6c85fc66afb8533aafc2518dfe784940ee1e4b030238cc800000000"},
        {"e5bd3ea0eb55ade866c6ac58bd54302a", 0x56823, 0x18, 1, 800,
         "14a8ef693d678507bbe7270a7f67ff5006c3525b9807e467c4e56000ba338f5d429559036751822246c80d3b38f07f4be2d8ff58"
         "05f5132229bde93bbbdcaf382bf1ee972fbf9977bada8945847a2a6c9ad34a667554e04d1f7fa2c33241bd8f01ba220d",
         "131d43e0dea1be5c5a1bfd971d852cbf712d7b4f57961fea3208afa8bca433f456ad09c7417e58bc69cf8866d1353f74865e8078"
         "1d202dfb3ecff7fcbc3b190fe82a204ed0e350fc0f6f2613b2f2bca6df5a473a57a4a00d985ebad880d6f23864a07b01"},
        {"db84b4fbccda563b66227bfe456f0f77", 0xe4850fe1, 0x10, 1, 2798,
         "e539f3b8973240da03f2b8aa05ee0a00dbafc0e182055dfe3d7383d92cef40e92928605d52d05f4f9018a1f189ae3997ce19155f"
         "b1221db8bb0951a853ad852ce16cff07382c93a157de00ddb125c7539fd85045e4ee07e0c43f9e9d6f414fc4d1c62917813f74c0"
         "0fc83f3e2ed7c45ba5835264b43e0b20afda6b3053bfb6423b7fce25479ff5f139dd9b5b995558e2a56be18dd581cd017c735e6f"
         "0d0d97c4ddc1d1da70c6db4a12cc92778e2fbbd6f3ba52af91c9c6b64e8da4f7a2c266d02d001753df08960393c5d56888bf49eb"
         "5c16d9a80427a416bcb597df5bfe6f13890a07ee1340e6476b0d9aa8f822ab0fd1ab0d204f40b7ce6f2e136eb67485e507804d50"
         "4588ad37ffd816568b2dc40311dfb654cdead47e2385c3436203dd836f9c64d97462ad5dfa63b5cfe08acb9532866f5ca787566f"
         "ca93e6b1693ee15cf6f7a2d689d9741798dc1c238e1be650733b18fb34ff880e16bbd21b47ac0000",
         "4bbfa91ba25d47db9a9f190d962a19ab323926b351fbd39e351e05da8b8925e30b1cce0d1221101095815cc7cb6319509ec0d679"
         "40491987e13f0affac332aa6aa64626d3e9a1917519e0b97b655c6a165e44ca9feac0790d2a321ad3d86b79c5138739fa38d887e"
         "c7def449ce8abdd3e7f8dc4ca9e7b73314ad310f9025e61946b3a56dc649ec0da0d63943dff592cf962a7efb2c8524e35a2a6e78"
         "79d62604ef268695fa4003027e22e6083077522064bd4a5b906b5f531274f235ed506cff0154c754928a0ce5476f2cb1020a1222"
         "d32c1455ecaef1e368fb344d1735bfbedeb71d0a33a2a54b1da5a294e679144ddf11eb1a3de8cf0cc061917974f35c1d9ca0ac81"
         "807f8fcce6199a6c7712da865021b04ce0439516f1a526ccda9fd9abbd53c3a684f9ae1e7ee6b11da138ea826c5516b5aadf1abb"
         "e36fa7fff92e3a1176064e8d95f2e4882b5500b93228b2194a475c1a27f63f9ffd264989a1bc0000"},
    };
    for (const auto &t : sets) {
        uint8_t iv[16];
        ZUC_Vector_Init(t.count, t.bearer, t.direction, iv);
        auto key = unhex(t.key);
        ST_ZUC_STATE s;
        ZUC_Reg_Init(&s, key.data(), iv);
        ZUC_EEA3_KS_Begin(&s);
        auto data = unhex(t.plain);
        for (size_t i = 0; i < data.size(); i += 4) {
            uint32_t z = ZUC_EEA3_KS_Get_U(&s);
            for (size_t j = 0; j < 4 && i + j < data.size(); j++)
                data[i + j] ^= static_cast<uint8_t>(z >> (24 - 8 * j));
        }
        // Bits past the message length are zero in the test data.
        size_t whole = t.bits / 8;
        if (t.bits % 8)
            data[whole] &= static_cast<uint8_t>(0xFF << (8 - t.bits % 8)), whole++;
        for (size_t i = whole; i < data.size(); i++)
            data[i] = 0;
        EXPECT_EQ(hexOf(data.data(), data.size()), t.cipher) << t.key;
    }
}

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
    ASSERT_NE(z->next_test_case, nullptr);
    EXPECT_EQ(z->plaintext_length_octets, 27u);
    EXPECT_EQ(hexOf(z->ciphertext, 27), zuc1);
    EXPECT_EQ(z->next_test_case->plaintext_length_octets, 16u);
    EXPECT_EQ(hexOf(z->next_test_case->ciphertext, 16), zuc2);
    // And libsrtp's own runner accepts them.
    EXPECT_EQ(srtp_cipher_type_self_test(&srtp_sm4_icm), srtp_err_status_ok);
    EXPECT_EQ(srtp_cipher_type_self_test(&srtp_zuc_eea3), srtp_err_status_ok);
}

} // namespace
