// The server reports' short-text decoder: the model's vectors and bounds as
// one table, input no compressor makes, and 2000 report-like texts packed by
// a compressor written in Python from the model's tables
// (tests/utils/plon/shoco_pack.py), which the decoder must give back exactly.
// wexo:sanitize
#include "utils/plon/shoco.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace shoco_test {

// A result above bufsize is a failure: bufsize + 1 when the output does not fit, bufsize + 2 when
// the input is cut short or malformed.
struct Case {
    const char *what;
    std::string in;
    size_t bufsize;
    size_t result;        // characters, or bufsize + 1 / + 2
    std::string out;      // the characters written (before any NUL)
    bool terminated;
};

// Built byte by byte because a string made from a literal would end at the first NUL, and the
// inputs contain NULs.
std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += static_cast<char>(b);
    return s;
}

TEST(Shoco, ModelVectorsAndBounds)
{
    // The 0x80 byte alone stands for two characters. Followed by "ab" it fills a buffer of 4
    // exactly, which leaves no room for the NUL; with 3 the 'b' has no place and the result is 3 +
    // 1 = 4, after "00a" was written.
    const Case cases[] = {
        {"plain ASCII passes", "SU:(12,0);Iv:(3)", 64, 16, "SU:(12,0);Iv:(3)", true},
        {"empty input", "", 4, 0, "", true},
        {"0x80: '0' and its successor 0", bytes({0x80}), 8, 2, "00", true},
        {"an escape carries 0xE9", bytes({0x00, 0xE9}), 8, 1, bytes({0xE9}), true},
        {"an escaped NUL", bytes({0x00, 0x00, 'a'}), 8, 2, bytes({0x00, 'a'}), true},
        {"a lone escape", bytes({0x00}), 8, 10, "", false},
        {"a pack-1 byte at the end", "ab" + bytes({0xC0}), 8, 10, "ab", false},
        {"a pack-2 cut after three bytes", bytes({0xE0, 0x00, 0x00}), 16, 18, "", false},
        {"exactly as large: no NUL", bytes({0x80}) + "ab", 4, 4, "00ab", false},
        {"one byte short", bytes({0x80}) + "ab", 3, 4, "00a", false},
        {"a pack that does not fit", "abc" + bytes({0x80}), 4, 5, "abc", false},
        {"no room for a plain byte", "ab", 1, 2, "a", false},
        {"a pack-1 word: ':' f 0 0", bytes({0xC2, 0x40}), 8, 4, ":f00", true},
        {"a pack-2 word: eight characters", bytes({0xE4, 0x80, 0x00, 0x00}), 16, 8, "iviviviv", true},
        // Input no compressor with this model makes.
        {"a first byte of 0xF0", bytes({0xF0, 0, 0, 0, 0}), 16, 18, "", false},
        {"0xFF", bytes({0xFF}), 16, 18, "", false},
        {"a successor the row lacks", bytes({0xAE}), 16, 18, "", false},
        {"a chain past '|', which has no row", bytes({0xC1, 0x80}), 16, 18, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Eight marked bytes lie beyond the size the decoder is told, and the loop below finds any
        // write into them.
        std::vector<char> out(c.bufsize + 8, '#');
        const size_t r = shoco_decompress(c.in.data(), c.in.size(), out.data(), c.bufsize);
        EXPECT_EQ(r, c.result);
        // A failure code does not tell how much was written, so the expected length is used to
        // compare what was put out before the failure.
        const size_t written = r <= c.bufsize ? r : c.out.size();
        EXPECT_EQ(std::string(out.data(), written), c.out);
        if (r <= c.bufsize) {
            if (c.terminated) {
                EXPECT_EQ(out[r], '\0');
            } else {
                // A missing NUL is accepted only when the text fills the whole buffer.
                EXPECT_EQ(r, c.bufsize) << "a NUL wherever there is room";
            }
        }
        for (size_t i = c.bufsize; i < out.size(); ++i)
            ASSERT_EQ(out[i], '#') << "written past the buffer at " << i;
    }
    EXPECT_EQ(shoco_decompress(nullptr, 5, nullptr, 0), 0u);
}

std::string unhex(const std::string &h)
{
    std::string s;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return s;
}

TEST(Shoco, TextsPackedByAnIndependentCompressor)
{
    // The script prints pairs of words, the text and its packed form. Both are in hex, so blanks
    // inside a text cannot split a word when the stream is read.
    const auto r = wexo::test::runOracle("/usr/bin/python3 " +
                                         wexo::test::shellQuote(wexo::test::sourceDir() +
                                                                "/tests/utils/plon/shoco_pack.py") +
                                         " 2000 20240101");
    ASSERT_EQ(r.exitCode, 0);
    std::istringstream lines(r.out);
    std::string textHex, packedHex;
    int n = 0, shorter = 0;
    while (lines >> textHex >> packedHex) {
        const std::string text = unhex(textHex), packed = unhex(packedHex);
        // One more than the text, so that the NUL fits.
        std::vector<char> out(text.size() + 1);
        ASSERT_EQ(shoco_decompress(packed.data(), packed.size(), out.data(), out.size()), text.size()) << textHex;
        ASSERT_EQ(std::string(out.data(), text.size()), text) << textHex;
        EXPECT_EQ(out[text.size()], '\0');
        // The exact fit, and one byte less.
        EXPECT_EQ(shoco_decompress(packed.data(), packed.size(), out.data(), text.size()), text.size());
        // The size less one would wrap round for an empty text. For the others the failure code
        // equals the text's length: a text of 16 characters in a buffer of 15 gives 15 + 1 = 16.
        if (!text.empty()) {
            EXPECT_EQ(shoco_decompress(packed.data(), packed.size(), out.data(), text.size() - 1), text.size());
        }
        shorter += packed.size() < text.size();
        ++n;
    }
    // Reading simply stops when the output ends, so this count is what notices a script that
    // printed too few pairs.
    EXPECT_EQ(n, 2000);
    EXPECT_GT(shorter, 1500) << "most texts are packed";
}

} // namespace shoco_test
