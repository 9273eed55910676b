// wexo:sanitize
#include "util/zbase64.h"
#include "zos/zos_dbuf.h"
#include "zos/zos_mem.h"
#include "zos/zos_sbuf.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/support/test_support.h"
#include "tests/util/util_test_helpers.h"

using namespace wexo::test;

namespace {

// Encodes in two calls: the first passes no output and gets the needed size in n, the second fills
// a string of that size and sets n to the characters written. Failure comes back as "<err>", which
// no encoding can equal because '<' is in neither alphabet.
std::string enc(const std::string &in, bool url = false)
{
    uint32_t n = 0;
    if (Zbase64_Encode(in.data(), (uint32_t)in.size(), url, nullptr, &n) != 0) return "<err>";
    std::string out(n, '\0');
    if (Zbase64_Encode(in.data(), (uint32_t)in.size(), url, out.data(), &n) != 0) return "<err>";
    out.resize(n);
    return out;
}

// Same two-call pattern as enc, but here the first size is only an upper bound. For "Zg==" it is
// 3, and the second call lowers n to 1, so the final resize is what removes the bytes that padding
// stands for.
bool dec(const std::string &in, std::string *out)
{
    uint32_t n = 0;
    if (Zbase64_Decode(in.data(), (uint32_t)in.size(), nullptr, &n) != 0) return false;
    out->assign(n, '\0');
    if (Zbase64_Decode(in.data(), (uint32_t)in.size(), out->data(), &n) != 0) return false;
    out->resize(n);
    return true;
}

} // namespace

TEST(Zbase64, Rfc4648Section10Vectors)
{
    const std::pair<const char *, const char *> v[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (auto &[plain, text] : v) {
        std::string p = plain;
        // Empty input is refused with 1 in both directions, even for a size query, so this row
        // can't go through enc and dec like the others.
        if (p.empty()) {
            uint32_t n = 10;
            EXPECT_EQ(Zbase64_Encode("", 0, 0, nullptr, &n), 1);
            EXPECT_EQ(Zbase64_Decode("", 0, nullptr, &n), 1);
            continue;
        }
        EXPECT_EQ(enc(p), text);
        std::string back;
        ASSERT_TRUE(dec(text, &back));
        EXPECT_EQ(back, p);
        EXPECT_EQ(Zbase64_IsValid(text, (uint32_t)strlen(text)), 1);
    }
}

TEST(Zbase64, AlphabetsAndPadding)
{
    // 0xFB is 11111011, so its first six bits are 62, the '+' or '-' mark, and the remaining 11
    // padded with zeros gives 48, which is 'w'. The three-byte input below yields 62, 63, 62, 63
    // and so covers both marks that differ between the alphabets.
    EXPECT_EQ(enc("\xFB", false), "+w==");
    EXPECT_EQ(enc("\xFB", true), "-w==");
    EXPECT_EQ(enc("\xFB\xFF\xBF", false), "+/+/");
    EXPECT_EQ(enc("\xFB\xFF\xBF", true), "-_-_");

    std::string out;
    EXPECT_TRUE(dec("-_-_", &out));
    EXPECT_EQ(out, "\xFB\xFF\xBF");
    EXPECT_TRUE(dec("+w==", &out));
    EXPECT_EQ(out, "\xFB");
    // Mixed alphabets across groups fail; within one group the standard mark wins.
    EXPECT_FALSE(dec("ab+cAAAAab_c", &out));
    EXPECT_FALSE(dec("ab_cab+c", &out));
    // A single group holding both '+' and '_' is accepted and settles the text on the standard
    // alphabet. That is why a later '-' fails in the next check while a later '/' passes in the
    // one after it.
    EXPECT_TRUE(dec("a+_c", &out));
    EXPECT_FALSE(dec("a+_cab-c", &out));
    EXPECT_TRUE(dec("a+_cab/c", &out));
    EXPECT_EQ(Zbase64_IsValid("ab+cab_c", 8), 0);

    // Bad lengths and characters.
    EXPECT_FALSE(dec("Zm9vY", &out));
    // Eight characters is a valid length, so it is the '*' that gets refused. The next check
    // passes its length explicitly for the same reason: the zero byte must reach the decoder as a
    // fourth character.
    EXPECT_FALSE(dec("Zm9v*mFy", &out));
    EXPECT_FALSE(dec(std::string("Zm9\0", 4), &out));
    EXPECT_EQ(Zbase64_IsValid("Zm9", 3), 0);
    EXPECT_EQ(Zbase64_IsValid("===", 3), 0);
    EXPECT_EQ(Zbase64_IsValid("Zm 9", 4), 0);
    // '=' in the middle counts as the value 0.
    EXPECT_TRUE(dec("Zg==Zg==", &out));
    // The first group is 25, 32, 0, 0, which gives 0x66 and two zero bytes, all kept. Only the
    // padding of the last group shortens the result, so the total is 3 + 1 bytes.
    EXPECT_EQ(out, std::string("f\0\0f", 4));
}

TEST(Zbase64, BufferSizes)
{
    uint32_t n = 0;
    EXPECT_EQ(Zbase64_Encode("abcd", 4, 0, nullptr, &n), 0);
    // Four bytes take two groups of four characters. The count has no room for a terminating zero,
    // and a buffer of 7 is refused below.
    EXPECT_EQ(n, 8u);
    char buf[8];
    n = 7;
    EXPECT_EQ(Zbase64_Encode("abcd", 4, 0, buf, &n), 1);
    EXPECT_EQ(Zbase64_Encode("abcd", 4, 0, buf, nullptr), 1);
    EXPECT_EQ(Zbase64_Encode(nullptr, 4, 0, buf, &n), 1);
    // Decoding needs room for length / 4 * 3 even when padding drops bytes.
    EXPECT_EQ(Zbase64_Decode("Zg==", 4, nullptr, &n), 0);
    EXPECT_EQ(n, 3u);
    n = 2;
    EXPECT_EQ(Zbase64_Decode("Zg==", 4, buf, &n), 1);
    n = 3;
    EXPECT_EQ(Zbase64_Decode("Zg==", 4, buf, &n), 0);
    // On success n changes meaning from the room offered to the bytes produced, so callers must
    // set it again before reusing it.
    EXPECT_EQ(n, 1u);
}

// Random data both ways against coreutils base64 (standard) and basenc (URL-safe).
TEST(Zbase64, MatchesCoreutils)
{
    ASSERT_TRUE(haveProgram("base64")) << "base64 missing";
    // basenc is optional: without it only the URL-safe comparisons are skipped, while a missing
    // base64 fails the test.
    bool haveBasenc = haveProgram("basenc");
    std::mt19937 rng(77);
    // Lengths 1 to 5 go through all padding cases. 57 bytes make exactly 76 characters, the width
    // at which base64 wraps by default, hence -w0, which also leaves out the final newline.
    for (size_t n : {1u, 2u, 3u, 4u, 5u, 57u, 58u, 59u, 1000u, 65536u}) {
        std::string data = randomBytes(rng, n);
        std::string ours = enc(data);
        EXPECT_EQ(ours, runOracle("base64 -w0", data).out) << n;
        std::string back;
        ASSERT_TRUE(dec(runOracle("base64 -w0", data).out, &back));
        EXPECT_EQ(back, data);
        if (haveBasenc) {
            std::string url = enc(data, true);
            EXPECT_EQ(url, runOracle("basenc --base64url -w0", data).out) << n;
            EXPECT_EQ(runOracle("basenc --base64url -d", url).out, data);
        }
        EXPECT_EQ(runOracle("base64 -d", ours).out, data);
    }
}

TEST(Zbase16, EncodeDecode)
{
    char buf[16];
    uint32_t n = sizeof(buf);
    ASSERT_EQ(Zbase16_Encode("\x01\xAB\xFF", 3, buf, &n), 0);
    EXPECT_EQ(std::string(buf, n), "01ABFF");
    n = 0;
    // With no output buffer the incoming n of 0 is ignored and replaced by two characters per
    // byte.
    EXPECT_EQ(Zbase16_Encode("\x01", 1, nullptr, &n), 0);
    EXPECT_EQ(n, 2u);
    n = 1;
    EXPECT_EQ(Zbase16_Encode("\x01", 1, buf, &n), 1);
    EXPECT_EQ(Zbase16_Encode("", 0, buf, &n), 1);

    uint8_t out[8];
    n = sizeof(out);
    ASSERT_EQ(Zbase16_Decode("01ABFF", 6, out, &n), 0);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(out[1], 0xAB);
    n = sizeof(out);
    // Only upper-case digits are accepted, so decoding is stricter than most hex readers. Odd
    // lengths and non-hex letters are refused too.
    EXPECT_EQ(Zbase16_Decode("01abff", 6, out, &n), 1);
    EXPECT_EQ(Zbase16_Decode("01A", 3, out, &n), 1);
    EXPECT_EQ(Zbase16_Decode("0G", 2, out, &n), 1);
    n = 2;
    EXPECT_EQ(Zbase16_Decode("01ABFF", 6, out, &n), 1);
    EXPECT_EQ(Zbase16_Decode("01ABFF", 6, nullptr, &n), 0);
    EXPECT_EQ(n, 3u);

    // Random bytes against Python's upper-case hex.
    std::mt19937 rng(5);
    std::string data = randomBytes(rng, 300);
    // Exactly 300 * 2 characters, with no spare byte, so the encoder must succeed without room for
    // a terminating zero.
    std::string text(600, '\0');
    n = 600;
    ASSERT_EQ(Zbase16_Encode(data.data(), 300, text.data(), &n), 0);
    EXPECT_EQ(text, runPython("import sys; sys.stdout.write(sys.stdin.buffer.read().hex().upper())", {}, data).out);
}

TEST(Zbase64, StreamingDecoder)
{
    ZBASE64_DEC *d = Zbase64_DecodeCreate();
    ASSERT_NE(d, nullptr);
    uint8_t out[64];
    // Half a group is kept for later: the read returns 0, meaning more text is needed, and the
    // next two characters complete "Zm9v".
    ASSERT_EQ(Zbase64_DecodeWrite(d, "Zm", 2), 0u);
    EXPECT_EQ(Zbase64_DecodeRead(d, out, sizeof(out)), 0);
    ASSERT_EQ(Zbase64_DecodeWrite(d, "9v", 2), 0u);
    EXPECT_EQ(Zbase64_DecodeRead(d, out, sizeof(out)), 3);
    EXPECT_EQ(std::string((char *)out, 3), "foo");
    // A buffer under 3 bytes can't hold a group and is an error, not an empty read, even though
    // nothing is waiting here.
    EXPECT_EQ(Zbase64_DecodeRead(d, out, 2), -1);
    // Reads are limited to whole groups that fit the buffer.
    ASSERT_EQ(Zbase64_DecodeWrite(d, "YmFyYmF6", 8), 0u);
    // Two groups wait, worth 6 bytes, but 5 bytes of room fit only one. "YmF6" stays behind and
    // comes out with the "f" of "Zg==" as the 4 bytes read further down.
    EXPECT_EQ(Zbase64_DecodeRead(d, out, 5), 3);
    EXPECT_EQ(std::string((char *)out, 3), "bar");
    ASSERT_EQ(Zbase64_DecodeWrite(d, "Zg==", 4), 0u);
    EXPECT_EQ(Zbase64_DecodeWrite(d, "Zg==", 4), 1u);   // the text has ended
    EXPECT_EQ(Zbase64_DecodeRead(d, out, sizeof(out)), 4);
    EXPECT_EQ(std::string((char *)out, 4), "bazf");
    EXPECT_EQ(Zbase64_DecodeRead(d, out, sizeof(out)), 0);
    Zbase64_DecodeDelete(d);

    // Mixed alphabets across pieces fail; bad arguments too.
    d = Zbase64_DecodeCreate();
    ASSERT_EQ(Zbase64_DecodeWrite(d, "ab+c", 4), 0u);
    EXPECT_EQ(Zbase64_DecodeRead(d, out, sizeof(out)), 3);
    // The write accepts the text; the clash with the earlier '+' shows only at the read. The
    // chosen alphabet is thus remembered after its group has been read out.
    ASSERT_EQ(Zbase64_DecodeWrite(d, "ab_c", 4), 0u);
    EXPECT_EQ(Zbase64_DecodeRead(d, out, sizeof(out)), -1);
    EXPECT_EQ(Zbase64_DecodeWrite(d, "", 0), 1u);
    EXPECT_EQ(Zbase64_DecodeWrite(nullptr, "ab", 2), 1u);
    EXPECT_EQ(Zbase64_DecodeRead(nullptr, out, 3), -1);
    Zbase64_DecodeDelete(d);
    Zbase64_DecodeDelete(nullptr);

    // A long text in random pieces equals the one-shot decode.
    std::mt19937 rng(42);
    std::string data = randomBytes(rng, 10000);
    std::string text = enc(data);
    d = Zbase64_DecodeCreate();
    std::string got;
    for (size_t off = 0; off < text.size();) {
        // Pieces of 1 to 700 characters cut the text at arbitrary places, so groups are regularly
        // split between writes.
        size_t n = std::min<size_t>(text.size() - off, 1 + rng() % 700);
        ASSERT_EQ(Zbase64_DecodeWrite(d, text.data() + off, (uint32_t)n), 0u);
        off += n;
        // Each read offers 3 to 63 bytes; less than 3 would return -1. The loop drains whole
        // groups until 0, and a negative value is caught by the assertion after it.
        int32_t r;
        while ((r = Zbase64_DecodeRead(d, out, 3 + rng() % (sizeof(out) - 3))) > 0) got.append((char *)out, r);
        ASSERT_GE(r, 0);
    }
    Zbase64_DecodeDelete(d);
    EXPECT_EQ(got, data);
}

TEST(Zbase64, AllocatingForms)
{
    char *text = nullptr;
    uint32_t n = 0;
    // Without a memory block the result is the caller's to release with Zos_SysStrFree, as done
    // below for both text and bytes.
    ASSERT_EQ(Zbase64_EncodeX(nullptr, "foob", 4, 0, &text, &n), 0u);
    EXPECT_EQ(n, 8u);
    EXPECT_STREQ(text, "Zm9vYg==");
    uint8_t *bytes = nullptr;
    ASSERT_EQ(Zbase64_DecodeX(nullptr, text, n, &bytes, &n), 0u);
    EXPECT_EQ(n, 4u);
    // Comparing five characters checks that a zero follows the four decoded bytes, although n
    // doesn't count it.
    EXPECT_EQ(std::string((char *)bytes, 5), std::string("foob\0", 5));
    Zos_SysStrFree(text);
    Zos_SysStrFree((char *)bytes);
    // Into a memory block: freed with the block.
    ASSERT_EQ(Zos_MemInit(), 0u);
    ASSERT_EQ(Zos_PMemInit(), 0u);
    ST_ZOS_SBUF *sbuf = Zos_SbufCreate(4096);
    ASSERT_NE(sbuf, nullptr);
    ASSERT_EQ(Zbase64_EncodeX(sbuf, "\xFB", 1, 1, &text, &n), 0u);
    EXPECT_STREQ(text, "-w==");
    ASSERT_EQ(Zbase64_DecodeX(sbuf, text, n, &bytes, &n), 0u);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(bytes[0], 0xFB);
    // Releases text and bytes as well, so neither may be read or freed from here on.
    Zos_SbufDelete(sbuf);
    Zos_PMemDestroy();
    Zos_DbufDestroy(); // its pool lives in the memory being stopped
    Zos_MemDestroy();
    EXPECT_EQ(Zbase64_EncodeX(nullptr, "", 0, 0, &text, &n), 1u);
    // text still held the pointer from the deleted block, so this shows that a failed call resets
    // the output to null. The same holds for bytes below.
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(Zbase64_DecodeX(nullptr, "Zm9", 3, &bytes, &n), 1u);
    EXPECT_EQ(Zbase64_DecodeX(nullptr, "Zm*v", 4, &bytes, &n), 1u);
    EXPECT_EQ(bytes, nullptr);
}
