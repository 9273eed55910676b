// Character classes and scanners of the XML action tables.
// wexo:sanitize
#include "util/xml/xml_ucs.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace {

using wexo::test::runPython;
using wexo::test::readFile;
using wexo::test::sourceDir;

// Checks the XML character classes and scanners directly on bytes, without the decoder. hexBitmap
// writes a class as 16384 hex digits, one bit for each code point below 0x10000, so that a whole
// class compares as one string with the output of appendix_b.py. Scan sets up scanner state over a
// text, and once runs one scanner on a fresh Scan. Scanners report a length in iScanned and leave
// iRemain alone, while checkers consume input and lower iRemain.
std::string hexBitmap(uint32_t (*isIn)(uint32_t))
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint32_t byte = 0; byte < 8192; ++byte) {
        unsigned v = 0;
        for (uint32_t bit = 0; bit < 8; ++bit) {
            // The lowest bit is the lowest code point: 'A' is 65, so it lands in byte 8, bit 1.
            // The predicate has to return exactly 0 or 1, or the shift would spill into
            // neighbouring bits.
            v |= isIn(byte * 8 + bit) << bit;
        }
        out += digits[v >> 4];
        out += digits[v & 15];
    }
    return out;
}

TEST(XmlUcs, CodePointTablesEqualAppendixB)
{
    const std::string program = readFile(sourceDir() + "/tests/util/xml/appendix_b.py");
    ASSERT_FALSE(program.empty());
    auto r = runPython(program);
    ASSERT_EQ(r.exitCode, 0);
    const size_t nl = r.out.find('\n');
    ASSERT_NE(nl, std::string::npos);
    const std::string letter = r.out.substr(0, nl);
    // The script prints letters on the first line and name characters on the second. 8192 bytes
    // make 16384 digits, and the fixed length cuts off the line end.
    const std::string name = r.out.substr(nl + 1, 16384);
    ASSERT_EQ(letter.size(), 16384u);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 16384 digits.
    EXPECT_TRUE(hexBitmap(Xml_UcsIsLetter) == letter);
    EXPECT_TRUE(hexBitmap(Xml_UcsIsNameChr) == name);
    EXPECT_EQ(Xml_UcsIsLetter(0x10000), 0u);
}

TEST(XmlUcs, ByteClassMasks)
{
    for (int c = 0; c < 256; ++c) {
        const uint32_t v = g_aiXmlUcsAsciiTable[c];
        EXPECT_EQ((v & XML_MASK_CHR) != 0, c >= 1 && c <= 127) << c;
        const bool pubid = c == 0x20 || c == 0xD || c == 0xA || isalnum(c) ||
                           (c != 0 && std::string("-'()+,./:=?;!*#@$_%").find(char(c)) != std::string::npos);
        // The limit of 128 settles the high bytes, for which isalnum may depend on the locale.
        EXPECT_EQ((v & XML_MASK_PUB_QUOT) != 0, c < 128 && pubid) << c;
        EXPECT_EQ((v & XML_MASK_PUB_APOS) != 0, c < 128 && pubid && c != '\'') << c;
    }
    EXPECT_EQ(g_aiXmlUcsAsciiTable[uint8_t('<')] & XML_MASK_AV_QUOT, 0u);
    EXPECT_EQ(g_aiXmlUcsAsciiTable[uint8_t('&')] & XML_MASK_AV_APOS, 0u);
    // A double quote is ordinary text in a value quoted by apostrophes, but it ends a system
    // literal quoted by double quotes.
    EXPECT_NE(g_aiXmlUcsAsciiTable[uint8_t('"')] & XML_MASK_AV_APOS, 0u);
    EXPECT_EQ(g_aiXmlUcsAsciiTable[uint8_t('"')] & XML_MASK_SYS_QUOT, 0u);
}

// The state points into text, so a Scan has to stay where it was built. Token start and cursor
// both begin at the first byte, and iRemain begins at the full length.
struct Scan {
    std::string text;
    XML_SCAN s{};
    explicit Scan(std::string t, bool refs = false) : text(std::move(t))
    {
        s.pucBase = s.pucTkn = s.pucCur = reinterpret_cast<uint8_t*>(text.data());
        s.iTotal = s.iRemain = static_cast<uint32_t>(text.size());
        s.bRefInText = refs;
    }
    uint32_t scannedLen() const { return s.iScanned; }
};

uint32_t once(uint32_t (*op)(XML_SCAN*), const char* text)
{
    Scan s(text);
    return op(&s.s);
}

TEST(XmlUcs, NameScanners)
{
    // A name may start with a digit but not with "-"; an NCName may.
    EXPECT_EQ(once(Xml_AsciiIsNameStr, "9ab c"), 1u);
    EXPECT_EQ(once(Xml_AsciiIsNameStr, "-ab"), 0u);
    EXPECT_EQ(once(Xml_AsciiIsNcNameStr, "-ab"), 1u);
    Scan colon("a:b c");
    EXPECT_EQ(Xml_AsciiIsNcNameStr(&colon.s), 1u);
    EXPECT_EQ(colon.scannedLen(), 1u);

    // UTF-8: e-acute is a letter; US-ASCII ends the run at the first byte >= 0x80.
    Scan u("\xC3\xA9t\xC3\xA9 ");
    EXPECT_EQ(Xml_Utf8IsNameStr(&u.s), 1u);
    // The count is in bytes, not characters: 2 + 1 + 2 = 5.
    EXPECT_EQ(u.scannedLen(), 5u);
    EXPECT_EQ(once(Xml_AsciiIsNameStr, "\xC3\xA9t"), 0u);
    // A sequence cut by the end of the input ends the run before it.
    Scan cut("ab\xE4\xB8");
    EXPECT_EQ(Xml_Utf8IsNameStr(&cut.s), 1u);
    EXPECT_EQ(cut.scannedLen(), 2u);
    // An empty run leaves cursor and count unchanged.
    Scan none(" x");
    EXPECT_EQ(Xml_Utf8IsNameStr(&none.s), 0u);
    EXPECT_EQ(none.s.pucCur, none.s.pucTkn);
    EXPECT_EQ(none.scannedLen(), 0u);
}

TEST(XmlUcs, PiTargetRefusesXmlOnly)
{
    EXPECT_EQ(once(Xml_AsciiIsPiTargetStr, "xml "), 0u);
    EXPECT_EQ(once(Xml_AsciiIsPiTargetStr, "XmL?"), 0u);
    Scan sheet("xml-stylesheet href");
    EXPECT_EQ(Xml_AsciiIsPiTargetStr(&sheet.s), 1u);
    // The name xml is refused in any case, but just as a whole: here the run goes on through
    // "-stylesheet" to 14 bytes.
    EXPECT_EQ(sheet.scannedLen(), 14u);
}

TEST(XmlUcs, TextScannersKeepTheirTail)
{
    Scan cd("ab]]>cd");
    EXPECT_EQ(Xml_AsciiIsCDataStr(&cd.s), 1u);
    EXPECT_EQ(cd.scannedLen(), 2u);
    Scan com("a-b--c");
    EXPECT_EQ(Xml_AsciiIsCommentStr(&com.s), 1u);
    // A single '-' belongs to the comment; the run stops before "--", so "a-b" gives 3.
    EXPECT_EQ(com.scannedLen(), 3u);
    Scan tail("abcd");
    EXPECT_EQ(Xml_AsciiIsChrDataStr(&tail.s), 1u);
    // With no end mark in sight, the last two bytes are held back, since they could be the start
    // of a "]]>" that is not complete yet. Of "abcd" that leaves 2.
    EXPECT_EQ(tail.scannedLen(), 2u);
    Scan pi("data?>");
    EXPECT_EQ(Xml_AsciiIsPiStr(&pi.s), 1u);
    EXPECT_EQ(pi.scannedLen(), 4u);

    // References stop character data unless they are taken into the text.
    Scan plain("a&amp;b</x>");
    EXPECT_EQ(Xml_AsciiIsChrDataStr(&plain.s), 1u);
    EXPECT_EQ(plain.scannedLen(), 1u);
    Scan refs("a&amp;b&#x41;&#;c</x>", true);
    EXPECT_EQ(Xml_AsciiIsChrDataStr(&refs.s), 1u);
    // 1 + 5 + 1 + 6 + 3 + 1 = 17: the references count with their '&' and ';', and "&#;" passes
    // without a digit.
    EXPECT_EQ(refs.scannedLen(), 17u);
    Scan bad("a&am p;</x>", true);
    EXPECT_EQ(Xml_AsciiIsChrDataStr(&bad.s), 1u);
    EXPECT_EQ(bad.scannedLen(), 1u);
    // US-ASCII: a byte from 0x80 up ends character data; UTF-8 takes it.
    Scan hi("a\xC3\xA9z</x>");
    EXPECT_EQ(Xml_AsciiIsChrDataStr(&hi.s), 1u);
    EXPECT_EQ(hi.scannedLen(), 1u);
    Scan hi8("a\xC3\xA9z</x>");
    EXPECT_EQ(Xml_Utf8IsChrDataStr(&hi8.s), 1u);
    EXPECT_EQ(hi8.scannedLen(), 4u);
}

TEST(XmlUcs, CheckersConsume)
{
    uint8_t t = 99;
    Scan mk("<!ELEMENTS x");
    EXPECT_EQ(Xml_AsciiChkMarkDeclType(&mk.s, &t), 0u);
    EXPECT_EQ(t, 0);
    // The checker matches the keyword as a prefix. It consumes the 9 bytes of "<!ELEMENT" and
    // leaves "S x", so the caller has to insist on a blank.
    EXPECT_EQ(mk.s.iRemain, 3u);

    // Keywords that share a beginning must give the longest match: IDREFS takes 6 bytes and not
    // the 2 of ID. A count of 0 means the checker just looked ahead and leaves the text to the
    // next step, as with "(a,b)" and "#FIXED".
    struct Case {
        const char* text;
        uint32_t (*chk)(XML_SCAN*, uint8_t*);
        uint8_t code;
        uint32_t consumed;
    } cases[] = {
        {"IDREFS x", Xml_AsciiChkAttTypeType, 3, 6},
        {"IDREF x", Xml_AsciiChkAttTypeType, 2, 5},
        {"ID x", Xml_AsciiChkAttTypeType, 1, 2},
        {"ENTITIES", Xml_AsciiChkAttTypeType, 5, 8},
        {"NMTOKENS", Xml_AsciiChkAttTypeType, 7, 8},
        {"(a|b)", Xml_AsciiChkAttTypeType, 9, 0},
        {"( #PCDATA)", Xml_AsciiChkContentSpecType, 2, 9},
        {"(a,b)", Xml_AsciiChkContentSpecType, 3, 0},
        {"ANY>", Xml_AsciiChkContentSpecType, 1, 3},
        {"#IMPLIED", Xml_AsciiChkDftDeclType, 1, 8},
        {"#FIXED 'a'", Xml_AsciiChkDftDeclType, 2, 0},
        {"'a'", Xml_AsciiChkDftDeclType, 2, 0},
        {"<![CDATA[x]]>", Xml_Utf8ChkItemType, XML_CITEM_CDSECT, 9},
        {"<a/>", Xml_Utf8ChkItemType, XML_CITEM_ELEM, 0},
        {"&lt;", Xml_Utf8ChkItemType, XML_CITEM_REF, 1},
        {"x", Xml_Utf8ChkItemType, XML_CITEM_CHRDATA, 0},
        {"+", Xml_AsciiChkChildSymType, 2, 1},
    };
    for (const Case& c : cases) {
        Scan s(c.text);
        uint8_t code = 99;
        EXPECT_EQ(c.chk(&s.s, &code), 0u) << c.text;
        EXPECT_EQ(code, c.code) << c.text;
        EXPECT_EQ(s.text.size() - s.s.iRemain, c.consumed) << c.text;
    }
    for (const char* bad : {"</a>", "<!x", "<"}) {
        Scan s(bad);
        EXPECT_EQ(Xml_AsciiChkItemType(&s.s, &t), 1u) << bad;
        // A refusal consumes nothing, so the caller can still read "</a>" as an end tag.
        EXPECT_EQ(s.s.iRemain, s.text.size());
    }
    // White space is scanned, not consumed.
    Scan ws("  x");
    EXPECT_EQ(Xml_AsciiChkItemType(&ws.s, &t), 0u);
    EXPECT_EQ(t, XML_CITEM_S);
    EXPECT_EQ(ws.scannedLen(), 2u);
    EXPECT_EQ(ws.s.iRemain, 3u);
}

TEST(XmlUcs, EqConsumesBlanks)
{
    Scan eq(" = 'a'");
    EXPECT_EQ(Xml_AsciiIsEq(&eq.s), 1u);
    EXPECT_EQ(eq.s.iRemain, 3u);
    Scan noEq("  'a'");
    EXPECT_EQ(Xml_AsciiIsEq(&noEq.s), 0u);
    // The leading blanks are consumed even when no '=' follows: of 5 bytes, 3 remain.
    EXPECT_EQ(noEq.s.iRemain, 3u);
}

TEST(XmlUcs, ContentReference)
{
    for (const char* ok : {"&amp;", "&#x1F;", "&#;", "&#12;", "&\xC3\xA9t\xC3\xA9;"}) {
        Scan s(ok);
        // The cursor must already be past the '&', yet the returned length includes it: "&amp;"
        // gives 5.
        s.s.pucCur++;
        const uint8_t* ref = nullptr;
        uint32_t len = 0;
        EXPECT_EQ(Xml_GetContentRefStr(&s.s, &ref, &len), 0u) << ok;
        EXPECT_EQ(len, s.text.size()) << ok;
    }
    for (const char* bad : {"&a b;", "&#xZ;", "&amp", "&;"}) {
        Scan s(bad);
        s.s.pucCur++;
        // Both result pointers may be null when just the check is wanted.
        EXPECT_EQ(Xml_GetContentRefStr(&s.s, nullptr, nullptr), 1u) << bad;
    }
}

TEST(XmlUcs, ActionTablesFilled)
{
    // The tables start zeroed, so a slot that Init leaves out would compare as null and fail.
    XML_ACTION a{};
    XML_ACTION u{};
    Xml_AsciiInit(&a);
    Xml_Utf8Init(&u);
    EXPECT_EQ(a.pfnIsNameStr, &Xml_AsciiIsNameStr);
    EXPECT_EQ(u.pfnIsChrDataStr, &Xml_Utf8IsChrDataStr);
    EXPECT_EQ(u.pfnChkDftDeclType, &Xml_Utf8ChkDftDeclType);
}

} // namespace
