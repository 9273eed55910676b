// INI reader: edge cases and agreement with Python's configparser.
// wexo:sanitize
#include "util/zini.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"
#include "zos/zos_dbuf.h"
#include "zos/zos_mem.h"

namespace {

using wexo::test::runPython;
using wexo::test::TempDir;
using wexo::test::writeFile;

// Starts the memory manager, the pool memory and the data buffers before each test and stops them
// in reverse order, since each later one relies on the earlier.
class Zini : public ::testing::Test {
protected:
    void SetUp() override
    {
        Zos_MemInit();
        Zos_PMemInit();
        Zos_DbufInit();
    }
    // What the fixture started goes again: a later test that stops the
    // memory manager must not leave the data buffers pointing into it.
    void TearDown() override
    {
        Zos_DbufDestroy();
        Zos_PMemDestroy();
        Zos_MemDestroy();
    }
};

// Owns one decoded document for a scope. A failed decode is kept too, so tests can look at both rc
// and what was read before the error.
struct Ini {
    ZINI* doc = nullptr;
    int32_t rc = 99;
    explicit Ini(const std::string& text) { rc = Zini_CreateFromText(text.data(), uint32_t(text.size()), &doc); }
    ~Ini() { Zini_Delete(doc); }
    // "<dft>" stands out from any value in the test texts, so getting it means the lookup found
    // nothing. The result is a copy and doesn't depend on the document afterwards.
    std::string get(const char* s, const char* k) { return Zini_GetStr(doc, s, k, "<dft>"); }
};

TEST_F(Zini, LinesKeysAndComments)
{
    Ini a("[s]\na=b=c\nx = y ; note\r\nempty=\n  [ two words ]  ; sect note\n k=v");
    ASSERT_EQ(a.rc, 0);
    // Only the first '=' separates name and value.
    EXPECT_EQ(a.get("s", "a"), "b=c");
    EXPECT_EQ(a.get("s", "x"), "y");
    // A key with an empty value reads as if it were missing, yet it is stored: the count below is
    // 3 and it sits at index 2.
    EXPECT_EQ(a.get("s", "empty"), "<dft>");
    EXPECT_EQ(Zini_GetKeyCount(a.doc, 0), 3u);
    EXPECT_STREQ(Zini_GetKeyStr(a.doc, 0, 2, "d"), "d");
    EXPECT_STREQ(Zini_GetSectName(a.doc, 1), "two words");
    EXPECT_EQ(a.get("two words", "k"), "v");
    // There is no getter for comments, so this walks the lists to the second key of the first
    // section. The comment is a counted string, hence the explicit length.
    const INI_KEY* x = static_cast<INI_KEY*>(
        ZINI_LST_FIRST(&static_cast<INI_SECT*>(ZINI_LST_FIRST(&a.doc->stSects)->pData)->stKeys)->pstNext->pData);
    EXPECT_EQ(std::string(x->stComment.pcData, x->stComment.iLen), "note");
    EXPECT_STREQ(Zini_GetKeyName(a.doc, 0, 1), "x");
    EXPECT_EQ(Zini_GetKeyName(a.doc, 0, 9), nullptr);

    Ini empty("[]\nk=v\n");
    ASSERT_EQ(empty.rc, 0);
    EXPECT_EQ(Zini_GetSectName(empty.doc, 0), nullptr);
}

TEST_F(Zini, DecodeFailuresKeepWhatCameBefore)
{
    struct Case {
        const char* text;
        uint32_t sections; // decoded before the failure
    } cases[] = {
        {"[s]\na b=c\n", 1},
        {"k=v\n[s]\n", 0},
        {"[s]\nk=v\r[t]\n", 1},
        {"[s]\nk=v ; note", 1},
        {"[s]\nk=v\n; last comment", 1},
        {"[s]\nk=v\n;", 1},
    };
    for (const Case& c : cases) {
        Ini i(c.text);
        EXPECT_EQ(i.rc, ZINI_BAD_TEXT) << c.text;
        // The count includes the section in which decoding stopped. The second case has 0 because
        // a key before any section header fails at once.
        EXPECT_EQ(Zini_GetSectCount(i.doc), c.sections) << c.text;
    }
    // A value or a section header may end the text without a newline; the cases above show that a
    // comment may not.
    Ini last("[s]\nk=v");
    EXPECT_EQ(last.rc, 0);
    Ini lastSect("[s]\nk=v\n[t]");
    EXPECT_EQ(lastSect.rc, 0);
    EXPECT_EQ(Zini_GetSectCount(lastSect.doc), 2u);
}

TEST_F(Zini, SameSectionTwiceAndPut)
{
    Ini i("[s]\nk=1\n[s]\nk=2\n");
    ASSERT_EQ(i.rc, 0);
    // Both sections are kept, and reading by name takes the later one. Writing goes to the first,
    // so the check after the put reads by index.
    EXPECT_EQ(i.get("s", "k"), "2");
    ST_ZOS_SSTR v{const_cast<char*>("3"), 1};
    ASSERT_EQ(Zini_PutStr(i.doc, "s", "k", &v), 0u);
    EXPECT_STREQ(Zini_GetKeyStr(i.doc, 0, 0, ""), "3") << "put changes the first section";
    // A section or key that doesn't exist yet is created by the put, while an empty value is
    // refused below.
    ASSERT_EQ(Zini_PutStr(i.doc, "new", "n", &v), 0u);
    EXPECT_EQ(i.get("new", "n"), "3");
    ST_ZOS_SSTR none{nullptr, 0};
    EXPECT_EQ(Zini_PutStr(i.doc, "s", "k", &none), 1u);
}

TEST_F(Zini, Files)
{
    TempDir dir;
    ZINI* doc = nullptr;
    EXPECT_EQ(Zini_Create(nullptr, &doc), ZINI_NO_PATH);
    Zini_Delete(doc);
    // A file that can't be loaded still yields a usable empty document, which the put below fills
    // and the caller must delete.
    EXPECT_EQ(Zini_Create(dir.file("missing/mme.ini").c_str(), &doc), ZINI_LOAD_FAILED);
    ST_ZOS_SSTR v{const_cast<char*>("on"), 2};
    EXPECT_EQ(Zini_PutStr(doc, "audio", "aec", &v), 0u);
    EXPECT_STREQ(Zini_GetStr(doc, "audio", "aec", nullptr), "on");
    Zini_Delete(doc);
    EXPECT_EQ(Zini_Create("x", nullptr), 1);

    ASSERT_TRUE(writeFile(dir.file("mme.ini"), "[audio]\naec=1\n"));
    ASSERT_EQ(Zini_Create(dir.file("mme.ini").c_str(), &doc), 0);
    EXPECT_STREQ(Zini_GetStr(doc, "audio", "aec", nullptr), "1");
    Zini_Delete(doc);
}

// Well-formed files read the same as with configparser (which lower-cases
// nothing here: optionxform keeps names).
TEST_F(Zini, AgreesWithConfigparser)
{
    const std::string text =
        "; settings\n"
        "[General]\n"
        "Name = Wexo Client\n"
        "Level=3\n"
        "\n"
        "[Audio]\r\n"
        "  aec = on\r\n"
        "codecs=opus,pcmu ; preferred first\r\n"
        "path = /var/lib/x=y\n"
        "[Video Settings]\n"
        "fps=30\n";
    Ini i(text);
    ASSERT_EQ(i.rc, 0);
    std::string ours;
    for (uint32_t s = 0; s < Zini_GetSectCount(i.doc); ++s) {
        for (uint32_t k = 0; k < Zini_GetKeyCount(i.doc, s); ++k) {
            // Builds one "section|key|value" line per key in file order, the same form the Python
            // script prints, so order is compared as well as content.
            ours += std::string(Zini_GetSectName(i.doc, s)) + "|" + Zini_GetKeyName(i.doc, s, k) + "|" +
                    Zini_GetKeyStr(i.doc, s, k, "") + "\n";
        }
    }
    // configparser keeps inline comments in the value unless given a prefix for them, and
    // interpolation is off so that it takes values literally.
    const auto r = runPython(
        "import configparser,sys\n"
        "c = configparser.ConfigParser(inline_comment_prefixes=(';',), interpolation=None)\n"
        "c.optionxform = str\n"
        "c.read_string(sys.stdin.read())\n"
        "for s in c.sections():\n"
        "    for k, v in c.items(s):\n"
        "        print('%s|%s|%s' % (s, k, v))\n",
        {}, text);
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(ours, r.out);
}

} // namespace
