// wexo:sanitize
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "tests/zos/zos_test_env.h"
#include "zos/zos_str.h"

using Str = wexo::test::ZosEnvTest;

// The table is read one place up: the entry for byte c sits at t[c + 1], so 'A' (65) is at t[66],
// and t[0] stays 0. Code that indexes with the bare byte would get the class of its neighbour.
TEST(StrTable, ClassesMatchTheCLocale)
{
    const uint8_t *t = Zos_GetZosCType();
    EXPECT_EQ(t[0], 0);
    for (int c = 0; c < 256; ++c) {
        uint8_t k = t[c + 1];
        // Bytes 128 to 255 must carry no class here, whatever the C library would say of them. The
        // && also turns the library's arbitrary nonzero result into a bool that can be compared
        // with the masked bit.
        bool ascii = c < 128;
        EXPECT_EQ(!!(k & ZOS_CTYPE_UPPER), ascii && isupper(c)) << c;
        EXPECT_EQ(!!(k & ZOS_CTYPE_LOWER), ascii && islower(c)) << c;
        EXPECT_EQ(!!(k & ZOS_CTYPE_DIGIT), ascii && isdigit(c)) << c;
        EXPECT_EQ(!!(k & ZOS_CTYPE_SPACE), ascii && isspace(c)) << c;
        EXPECT_EQ(!!(k & ZOS_CTYPE_PUNCT), ascii && ispunct(c)) << c;
        EXPECT_EQ(!!(k & ZOS_CTYPE_CNTRL), ascii && iscntrl(c)) << c;
        EXPECT_EQ(!!(k & ZOS_CTYPE_BLANK), ascii && isblank(c)) << c;
        EXPECT_EQ(!!(k & ZOS_CTYPE_XDIGIT), ascii && isxdigit(c)) << c;
    }
}

TEST(StrText, NullSafeAndOrdered)
{
    EXPECT_EQ(Zos_StrLen(nullptr), 0u);
    EXPECT_EQ(Zos_StrCpy(nullptr, "a"), nullptr);
    EXPECT_EQ(Zos_StrCmp(nullptr, "a"), -1);
    EXPECT_LT(Zos_StrCmp("a", "b"), 0);
    EXPECT_LT(Zos_StrCmp("\xff", "a"), 0); // bytes compare as signed values
    EXPECT_EQ(Zos_StrICmp("HeLLo", "hello"), 0);
    EXPECT_GT(Zos_StrICmp("b", "A"), 0);
    // After two equal folded letters the terminator (0) meets 'c', so the shorter text sorts
    // first.
    EXPECT_LT(Zos_StrICmp("ab", "ABC"), 0);
    EXPECT_EQ(Zos_StrNCmp("abc", "abd", 2), 0);
    EXPECT_LT(Zos_StrNCmp("abc", "abd", 3), 0);
    // A null text is read as an empty one, so the result is the byte difference 0 - 'b'.
    // Zos_StrCmp above gives a fixed -1 for null instead.
    EXPECT_EQ(Zos_StrNCmp(nullptr, "b", 3), -'b');
    EXPECT_EQ(Zos_StrNCmp("a", nullptr, 3), 'a');
    EXPECT_EQ(Zos_StrNCmp(nullptr, nullptr, 3), 0);
    EXPECT_EQ(Zos_StrNICmp("ABX", "abY", 2), 0);
    // The byte weighs 255 against 97 here but -1 against 97 in Zos_StrCmp, so the two functions
    // order such bytes in opposite ways and can't be swapped in a sort.
    EXPECT_GT(Zos_StrNCmp("\xff", "a", 1), 0); // here unsigned

    const char *t = "a,b;c";
    EXPECT_EQ(Zos_StrChr(t, ';'), t + 3);
    EXPECT_EQ(Zos_StrChr(t, '\0'), t + 5);
    EXPECT_EQ(Zos_StrChrN(t, 3, ';'), nullptr);
    const char *abca = "abca";
    EXPECT_EQ(Zos_StrRChr(abca, 'a'), abca + 3);
    // The count, not the NUL, ends this search: the match at index 2 lies behind the NUL at index
    // 1, and the array has no terminator.
    const char buf[] = {'x', '\0', 'x', 'y'};
    EXPECT_EQ(Zos_StrRChrN(buf, 4, 'x'), buf + 2);
    const char *hello = "Hello World";
    EXPECT_EQ(Zos_StrIStr(hello, "WORLD"), hello + 6);
    EXPECT_EQ(Zos_StrStr(abca, ""), abca);
    const char *f = "abcdef";
    // "cd" fills indexes 2 and 3, so 4 is the smallest count that can hold the match.
    EXPECT_EQ(Zos_StrStrN(f, 4, "cd"), f + 2);
    EXPECT_EQ(Zos_StrStrN(f, 3, "cd"), nullptr); // would end beyond 3 bytes
    EXPECT_EQ(Zos_StrStrN("ab\0cd", 5, "cd"), nullptr); // stops at the NUL
    EXPECT_EQ(Zos_StrStrN("abc", 0, "a"), nullptr);

    char s[] = "a,,b";
    // cur carries the position between calls, and a null first argument continues from it.
    // Adjacent separators yield no empty token, and cur turns null with the last token, which
    // makes the following call return null.
    char *cur = nullptr;
    EXPECT_STREQ(Zos_StrTok(s, ",", &cur), "a");
    EXPECT_STREQ(Zos_StrTok(nullptr, ",", &cur), "b");
    EXPECT_EQ(cur, nullptr);
    EXPECT_EQ(Zos_StrTok(nullptr, ",", &cur), nullptr);
    char d[] = ",,";
    EXPECT_EQ(Zos_StrTok(d, ",", &cur), nullptr);
}

TEST(StrEq, EqualityTests)
{
    // These functions return 0 for equal and 1 otherwise, and two empty texts count as not equal.
    // '[' and '{' differ by 0x20, the same distance as between upper and lower case, so folding
    // that skipped the letter check would match them.
    struct Case {
        uint32_t got, want;
        const char *what;
    } cases[] = {
        {Zos_StrCmpL("", ""), 1, "two empty texts"},
        {Zos_StrCmpL("abc", "abc"), 0, "equal"},
        {Zos_StrCmpL("abc", "abd"), 1, "different"},
        {Zos_StrCmpL(nullptr, "a"), 1, "null"},
        {Zos_StrICmpL("ABC", "abc"), 0, "case folded"},
        {Zos_StrICmpL("AB[", "ab{"), 1, "only letters fold"},
        {Zos_StrCmpN("ab", "abc", 2), 0, "first 2 bytes"},
        {Zos_StrCmpN("ab", "abc", 3), 1, "first 3 bytes"},
        {Zos_StrICmpN("AB", "abc", 2), 0, "first 2 bytes folded"},
        {Zos_NStrCmp("abc", 3, "abc", 3), 0, "counted"},
        {Zos_NStrCmp("abc", 3, "abc", 2), 1, "lengths differ"},
        {Zos_NStrICmp("aBc", 3, "AbC", 3), 0, "counted folded"},
        {Zos_NStrCmp("", 0, "", 0), 1, "empty counted"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(StrCopy, BoundedCopies)
{
    char b[8];
    // The size includes the terminator, so 4 leaves room for three characters. Cutting the text
    // still returns 0, which means the caller isn't told of the loss.
    EXPECT_EQ(Zos_NStrCpy(b, 4, "abcdef"), 0u);
    EXPECT_STREQ(b, "abc");
    EXPECT_EQ(Zos_NStrCpy(b, 0, "a"), 1u);
    EXPECT_EQ(Zos_NStrCpy(nullptr, 4, "a"), 1u);
    EXPECT_EQ(Zos_NStrNCpy(b, 8, "abcdef", 2), 0u);
    EXPECT_STREQ(b, "ab");
    ST_ZOS_SSTR ss{const_cast<char *>("hello"), 5};
    EXPECT_EQ(Zos_NStrUXCpy(b, 3, &ss), 0u);
    EXPECT_STREQ(b, "he");
    // A null source succeeds and empties the target, while a null target with a nonzero size
    // fails.
    EXPECT_EQ(Zos_NStrUXCpy(b, 3, nullptr), 0u);
    EXPECT_STREQ(b, "");
    EXPECT_EQ(Zos_NStrUXCpy(nullptr, 3, &ss), 1u);
    EXPECT_EQ(Zos_NStrUXCpy(nullptr, 0, nullptr), 0u);

    char out[8];
    char *cur = out;
    // room falls from 8 to 5 to 3, counting text without its terminator. "fgh" needs 3 + 1 bytes
    // and is refused whole, leaving the cursor where it was, so "fg" then fits exactly in the last
    // three bytes.
    uint16_t room = 8;
    EXPECT_EQ(Zos_StrFCpy(&cur, &room, "abc"), 0u);
    EXPECT_EQ(Zos_StrFCpy(&cur, &room, "de"), 0u);
    EXPECT_STREQ(out, "abcde");
    EXPECT_EQ(room, 3);
    EXPECT_EQ(Zos_StrFCpy(&cur, &room, "fgh"), 1u); // needs 4 bytes
    EXPECT_EQ(Zos_StrFCpy(&cur, &room, "fg"), 0u);
    EXPECT_STREQ(out, "abcdefg");

    char n[] = "abcdef";
    EXPECT_EQ(Zos_StrNCpy(n, "xy", 5), n);
    // Only "xy" and one NUL are written. Unlike strncpy, the rest of the 5 bytes isn't filled with
    // zeros, so "def" survives.
    EXPECT_EQ(std::string(n, 6), std::string("xy\0def", 6));
    Zos_MemCpy(n, n, 3); // same pointer: nothing
    EXPECT_EQ(Zos_MemCmp("ab", "ac", 2), 'b' - 'c');
    // Null compares as equal, so a result of 0 alone doesn't prove that both buffers exist.
    EXPECT_EQ(Zos_MemCmp(nullptr, "a", 1), 0);
}

TEST(StrTrim, TrimVariants)
{
    // Where inner blanks are collapsed, a run keeps its first character: "a\t \tb" becomes "a\tb",
    // not "a b". Line ends are trimmed only when crlf is 1.
    struct Case {
        uint32_t (*fn)(char **, uint32_t *, uint32_t);
        const char *in;
        uint32_t crlf;
        const char *want;
    } cases[] = {
        {Zos_TrimLeft, "  \tab ", 0, "ab "},
        {Zos_TrimLeft, "   ", 0, ""},
        {Zos_TrimLeft, "\r\nab", 0, "\r\nab"},
        {Zos_TrimLeft, "\r\nab", 1, "ab"},
        {Zos_TrimRight, "ab \t", 0, "ab"},
        {Zos_TrimRight, "   ", 0, "   "}, // only blanks: unchanged
        {Zos_TrimRight, "ab\r\n", 0, "ab\r\n"},
        {Zos_TrimRight, "ab\r\n", 1, "ab"},
        {Zos_Trim, "  ab  ", 0, "ab"},
        {Zos_Trim, "   ", 0, ""},
        {Zos_TrimX, "   ", 0, ""},
        {Zos_TrimX, " \ta b\t ", 0, "a b"},
        {Zos_TrimAllX, " a \t  b ", 0, "a b"},
        {Zos_TrimAllX, "a\t \tb  c", 0, "a\tb c"},
        {Zos_TrimAll, "x  y", 0, "x y"},
    };
    // Every case runs in both modes: a null length pointer means NUL-terminated text, otherwise
    // the length is read and updated. The vectors give each run its own writable copy, and p and q
    // are separate pointers because the trimmers may move them forward.
    for (const auto &c : cases) {
        std::string text = c.in;
        std::vector<char> z(text.begin(), text.end());
        z.push_back('\0');
        char *p = z.data();
        EXPECT_EQ(c.fn(&p, nullptr, c.crlf), 0u);
        EXPECT_STREQ(p, c.want) << "NUL-terminated: [" << c.in << "]";

        std::vector<char> counted(text.begin(), text.end());
        counted.push_back('#'); // no NUL after the counted bytes
        char *q = counted.data();
        uint32_t len = static_cast<uint32_t>(text.size());
        EXPECT_EQ(c.fn(&q, &len, c.crlf), 0u);
        EXPECT_EQ(std::string(q, len), c.want) << "counted: [" << c.in << "]";
    }
    EXPECT_EQ(Zos_TrimX(nullptr, nullptr, 0), 1u);
}

TEST(StrNumber, DecimalAndHexReaders)
{
    uint32_t u = 7;
    // A length of 0 means the whole text up to its NUL.
    EXPECT_EQ(Zos_StrToUint("4294967295", 0, &u), 0u);
    EXPECT_EQ(u, 4294967295u);
    // 4294967296 is one past the 32-bit maximum. Signs and leading blanks are refused as well, and
    // on these failures the output is set to 0 rather than keeping its earlier value.
    for (const char *bad : {"4294967296", "12a", " 1", "12345678901", "", "-1", "+1"}) {
        EXPECT_EQ(Zos_StrToUint(bad, 0, &u), 1u) << bad;
        EXPECT_EQ(u, 0u);
    }
    EXPECT_EQ(Zos_StrToUint("123", 2, &u), 0u); // only the given length
    EXPECT_EQ(u, 12u);
    int32_t i = 0;
    // The negative limit has a magnitude one larger than INT32_MAX, so the accepted range depends
    // on the sign: 2147483648 passes only with a minus.
    EXPECT_EQ(Zos_StrToInt("-2147483648", 0, &i), 0u);
    EXPECT_EQ(i, INT32_MIN);
    EXPECT_EQ(Zos_StrToInt("+2147483647", 0, &i), 0u);
    EXPECT_EQ(i, INT32_MAX);
    EXPECT_EQ(Zos_StrToInt("-2147483649", 0, &i), 1u);
    EXPECT_EQ(Zos_StrToInt("2147483648", 0, &i), 1u);
    EXPECT_EQ(Zos_StrToInt("-", 0, &i), 1u);
    long l = 0;
    EXPECT_EQ(Zos_StrToLong("-2147483648", 0, &l), 0u);
    EXPECT_EQ(l, -2147483648L);
    // The range is that of 32 bits even where long is wider, so 3000000000 fails on 64-bit systems
    // too.
    EXPECT_EQ(Zos_StrToLong("3000000000", 0, &l), 1u);
    int16_t s = 0;
    EXPECT_EQ(Zos_StrToShort("-32768", 0, &s), 0u);
    EXPECT_EQ(s, INT16_MIN);
    EXPECT_EQ(Zos_StrToShort("32768", 0, &s), 1u);
    uint16_t us = 0;
    EXPECT_EQ(Zos_StrToUs("65535", 0, &us), 0u);
    EXPECT_EQ(Zos_StrToUs("65536", 0, &us), 1u);
    int8_t c = 0;
    EXPECT_EQ(Zos_StrToChar("-128", 0, &c), 0u);
    EXPECT_EQ(Zos_StrToChar("-129", 0, &c), 1u);
    uint8_t uc = 0;
    EXPECT_EQ(Zos_StrToUc("255", 0, &uc), 0u);
    EXPECT_EQ(Zos_StrToUc("256", 0, &uc), 1u);
    EXPECT_EQ(Zos_StrToUc("1000", 0, &uc), 1u);

    EXPECT_EQ(Zos_XStrToUint("fF", 0, &u), 0u);
    EXPECT_EQ(u, 255u);
    EXPECT_EQ(Zos_XStrToUint("DEADbeef", 0, &u), 0u);
    EXPECT_EQ(u, 0xDEADBEEFu);
    // No prefix is accepted, as 'x' isn't a hex digit. Eight digits fill 32 bits, which is why
    // nine fail below.
    EXPECT_EQ(Zos_XStrToUint("0x1", 0, &u), 1u);
    EXPECT_EQ(Zos_XStrToUint("123456789", 0, &u), 1u);
}

TEST_F(Str, BoolAndNumberTexts)
{
    uint32_t b = 5;
    // Any nonzero number is stored as 1, here from "2".
    EXPECT_EQ(Zos_StrToBool("2", 1, &b), 0u);
    EXPECT_EQ(b, 1u);
    EXPECT_EQ(Zos_StrToBool("0", 1, &b), 0u);
    EXPECT_EQ(b, 0u);
    // Length 0 is an error here, whereas the number readers take it as the whole text. The failure
    // is also logged, hence the fixture with its log_.
    EXPECT_EQ(Zos_StrToBool("1", 0, &b), 1u);
    EXPECT_TRUE(log_.has("StrToBool get data.", ZOS_LOG_LEVEL_ERROR));

    char out[16];
    // Size 4 holds three digits and the terminator, so 98765 is cut to "987" and the call still
    // returns 0. Callers must size the buffer themselves.
    EXPECT_EQ(Zos_UintToStr(98765, out, 4), 0u);
    EXPECT_STREQ(out, "987");
    EXPECT_EQ(Zos_IntToStr(-42, out, sizeof out), 0u);
    EXPECT_STREQ(out, "-42");
    EXPECT_EQ(Zos_LongToStr(-2147483648L, out, sizeof out), 0u);
    EXPECT_STREQ(out, "-2147483648");
    EXPECT_EQ(Zos_UlToStr(4294967295UL, out, sizeof out), 0u);
    EXPECT_STREQ(out, "4294967295");
    EXPECT_EQ(Zos_UsToStr(65535, out, sizeof out), 0u);
    EXPECT_STREQ(out, "65535");
    EXPECT_EQ(Zos_UcToStr(200, out, sizeof out), 0u);
    EXPECT_STREQ(out, "200");
    EXPECT_EQ(Zos_UintToStr(1, nullptr, 4), 1u);
    EXPECT_EQ(Zos_UintToStr(1, out, 0), 1u);
}
