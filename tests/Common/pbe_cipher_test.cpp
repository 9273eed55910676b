// wexo:sanitize
#include "Common/Pbe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/test_support.h"

using wexo::test::haveProgram;
using wexo::test::runOracle;
using wexo::test::runPython;
using wexo::test::toHex;
using wexo::test::shellQuote;

namespace {

// The function hands back the same buffer twice, as its result and through the last argument, so
// it is freed once. Lengths are passed explicitly, which lets text and pass phrase contain zero
// bytes.
std::string encrypt(const std::string& plain, const std::string& pass)
{
    char* out = nullptr;
    char* r = PBEWithMD5AndDES_encrypt((const unsigned char*)plain.data(), (int)plain.size(),
                                       (const unsigned char*)pass.data(), (int)pass.size(), &out);
    EXPECT_TRUE(r != nullptr);
    EXPECT_EQ(r, out);
    std::string s = r ? r : "";
    std::free(r);
    return s;
}

// Returns false for a refused text and leaves plain as it was. On success the buffer has a zero
// byte behind its len bytes, but the copy goes by len because the plain text may contain zeros.
bool decrypt(const std::string& text, const std::string& pass, std::string& plain)
{
    unsigned char* out = nullptr;
    int len = -1;
    unsigned char* r = PBEWithMD5AndDES_decrypt(text.c_str(), (const unsigned char*)pass.data(),
                                                (int)pass.size(), &out, &len);
    if (!r)
        return false;
    EXPECT_EQ(r, out);
    EXPECT_EQ(r[len], 0);
    plain.assign((const char*)r, (size_t)len);
    std::free(r);
    return true;
}

std::string base64Of(const std::string& bytes)
{
    char* t = openssl_base64_encode((const unsigned char*)bytes.data(), (int)bytes.size());
    std::string s = t;
    std::free(t);
    return s;
}

// Key and IV in hex as a second implementation derives them (MD5 applied 1000 times).
const char* kDerivePy = "import hashlib, sys\n"
                        "pw = bytes.fromhex(sys.argv[1]); salt = bytes.fromhex(sys.argv[2])\n"
                        "d = hashlib.md5(pw + salt).digest()\n"
                        "for _ in range(999): d = hashlib.md5(d).digest()\n"
                        "print(d[:8].hex(), d[8:].hex())\n";

// The script prints 16 hex digits, a space and 16 more, followed by a newline. Taking exactly 16
// after the space keeps that newline out of the IV.
bool pythonKey(const std::string& pass, const std::string& salt, std::string& key, std::string& iv)
{
    auto r = runPython(kDerivePy, {toHex(pass), toHex(salt)});
    if (r.exitCode != 0)
        return false;
    auto sp = r.out.find(' ');
    key = r.out.substr(0, sp);
    iv = r.out.substr(sp + 1, 16);
    return true;
}

// mode is "-e" or "-d". Key and IV are given directly, so the program derives nothing itself and
// adds no header of its own. DES lives in the legacy provider and needs it loaded.
std::string openssl(const std::string& mode, const std::string& key, const std::string& iv,
                    const std::string& input, int& rc)
{
    auto r = runOracle("openssl enc " + mode + " -des-cbc -provider legacy -provider default -K " + key +
                           " -iv " + iv,
                       input);
    rc = r.exitCode;
    return r.out;
}

} // namespace

TEST(PbeCipher, LengthsFollowThePadding)
{
    EXPECT_EQ(encrypt("", "pw").size(), 24u);      // salt + one block of eight 08 bytes
    // Seven bytes and one of padding fill a block: 8 of salt plus 8 make 16 bytes, or 24 base64
    // characters. Eight bytes need a whole extra block of padding, which gives 24 bytes and 32
    // characters.
    EXPECT_EQ(encrypt("1234567", "pw").size(), 24u);
    EXPECT_EQ(encrypt("12345678", "pw").size(), 32u);
}

TEST(PbeCipher, RoundTripsWithFreshSalt)
{
    std::string pass("p\0ss", 4); // an embedded zero byte belongs to the pass phrase
    for (std::string plain : {std::string(), std::string("secret"), std::string("x\0y\xff", 4),
                              std::string(100, 'q')}) {
        // The same input is enciphered twice and must differ, even when it is empty, because each
        // text starts with its own salt. Both must still decipher.
        std::string a = encrypt(plain, pass), b = encrypt(plain, pass), back;
        EXPECT_NE(a, b);
        ASSERT_TRUE(decrypt(a, pass, back));
        EXPECT_EQ(back, plain);
        ASSERT_TRUE(decrypt(b, pass, back));
        EXPECT_EQ(back, plain);
    }
    std::string other;
    // A wrong key can produce valid padding by chance, so a successful return is allowed as long
    // as the text differs. "p" is what remains of the phrase if it is cut at its zero byte.
    EXPECT_FALSE(decrypt(encrypt("secret", pass), "p", other) && other == "secret");
}

TEST(PbeCipher, RefusesMalformedTexts)
{
    std::string out;
    EXPECT_FALSE(decrypt("", "pw", out));
    EXPECT_FALSE(decrypt(base64Of("12345678"), "pw", out));            // salt only
    // Behind the salt there are five bytes, which is not a multiple of the block size of eight.
    EXPECT_FALSE(decrypt(base64Of(std::string(8 + 5, 'a')), "pw", out)); // partial block
    EXPECT_FALSE(decrypt("not base64!", "pw", out));
}

TEST(PbeCipher, InteroperatesWithPythonAndOpensslEnc)
{
    ASSERT_TRUE(haveProgram("openssl")) << "openssl missing (scripts/debian-packages.txt)";
    const std::string pass = "correct horse";
    const std::string plain = "db-password=S3cr3t; port 5432";

    // Ours -> theirs.
    std::string text = encrypt(plain, pass);
    unsigned char* raw = nullptr;
    int rawLen = 0;
    ASSERT_EQ(openssl_base64_decode(text.c_str(), &raw, &rawLen), 0);
    std::string bytes((const char*)raw, (size_t)rawLen);
    std::free(raw);
    std::string key, iv;
    // The first 8 decoded bytes are the salt and the rest is the cipher text. Both sides must
    // derive the same key from it.
    ASSERT_TRUE(pythonKey(pass, bytes.substr(0, 8), key, iv));
    int rc = -1;
    EXPECT_EQ(openssl("-d", key, iv, bytes.substr(8), rc), plain);
    EXPECT_EQ(rc, 0);

    // Theirs -> ours, with a salt of our choosing.
    std::string salt = "\x01\x02\x03\x04\xa5\xb6\xc7\xd8";
    ASSERT_TRUE(pythonKey(pass, salt, key, iv));
    std::string cipher = openssl("-e", key, iv, plain, rc);
    ASSERT_EQ(rc, 0);
    std::string back;
    // The text is put together in the same layout, salt in front, before it is encoded.
    ASSERT_TRUE(decrypt(base64Of(salt + cipher), pass, back));
    EXPECT_EQ(back, plain);
}

TEST(Pbe, ObjectEnciphersUnderItsPassPhrase)
{
    using namespace Common;
    // The length 16 covers the whole literal, including the zero byte after "phrase".
    Handle<Pbe> pbe = Pbe::create(PBEWithMD5AndDES, String("phrase\0with zero", 16));
    ASSERT_TRUE(pbe);
    String plain("x\0y", 3), cipher, back;
    ASSERT_TRUE(pbe->encrypt(plain, cipher));
    EXPECT_EQ(cipher.size(), 24);
    ASSERT_TRUE(pbe->decrypt(cipher, back));
    EXPECT_EQ(back, plain);

    // The phrase is used whole: cutting it at the zero byte gives another key.
    Handle<Pbe> cut = Pbe::create(PBEWithMD5AndDES, String("phrase"));
    String other("unchanged");
    // The wrong key usually breaks the padding, and then the output must be untouched. If the
    // padding happens to fit, the result must at least differ.
    bool ok = cut->decrypt(cipher, other);
    EXPECT_TRUE(!ok || other != plain);
    if (!ok) {
        EXPECT_EQ(other, "unchanged");
    }

    String kept("kept");
    EXPECT_FALSE(pbe->decrypt(String("AAAAAAAAAAA="), kept)); // 8 bytes: salt only
    EXPECT_EQ(kept, "kept");

    // A type the factory does not know gives a null handle. Using it throws an exception with a
    // reason instead of following a null pointer.
    Handle<Pbe> none = Pbe::create((PbeType)1, String("p"));
    EXPECT_FALSE(none);
    try {
        none->encrypt(plain, cipher);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.reason().subequ(0, "null pointer", -1));
    }
}
