// XML decoder, document type declarations, XPath, SAX actions and encoder.
// wexo:sanitize
#include "util/xml/xml.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "zos/zos_dbuf.h"
#include "zos/zos_file.h"
#include "zos/zos_mem.h"
#include "zos/zos_sbuf.h"

namespace {

using wexo::test::haveProgram;
using wexo::test::runOracle;
using wexo::test::runPython;

// Runs the XML library over short texts and checks the tree, the recorded declarations, XPath
// results, SAX callbacks and encoder output, in places against xmllint. The fixture starts the
// memory, buffer and XML modules for each test. Doc decodes a text into a tree, which str, local
// and item read for the assertions. The SAX callbacks write to the log that g_sax points at, so a
// test sets that pointer before it parses.
class Xml : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The memory manager comes first because the data buffers rest on it; TearDown stops the
        // modules in the reverse order.
        Zos_MemInit();
        Zos_PMemInit();
        Zos_DbufInit();
        ASSERT_EQ(Xml_Init(), 0u);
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

// Keeps the input text alive as long as the tree, so a tree string that refers to the input cannot
// dangle. msg stays null when the text is refused, so a test checks ok() before it calls root().
struct Doc {
    std::string text;
    XML_MSG* msg = nullptr;
    explicit Doc(std::string t) : text(std::move(t))
    {
        ST_ZOS_SSTR in{text.data(), static_cast<uint32_t>(text.size())};
        Xml_MsgLoadDR(&in, 0, &msg);
    }
    ~Doc() { Xml_MsgDelete(msg); }
    bool ok() const { return msg != nullptr; }
    XML_ELEM* root() const { return &msg->stDoc.stRoot; }
};

// The length bounds the string, not a NUL. A null pointer reads as empty, so a missing string and
// an empty one look the same to a test.
std::string str(const ST_ZOS_USTR& s)
{
    return s.pcData != nullptr ? std::string(s.pcData, s.iLen) : std::string();
}

std::string local(const XML_ELEM* e)
{
    return std::string(reinterpret_cast<const char*>(e->stName.pucLocal), e->stName.iLocalLen);
}

// Takes i steps along the content list and gives null past its end: with two items, index 2 steps
// off the second one and returns null. Callers check the count or the type before they use the
// result.
XML_CITEM* item(const XML_ELEM* e, uint32_t i)
{
    XML_LST_NODE* n = XML_LST_FIRST(&e->stContent);
    for (; n != nullptr && i > 0; --i) {
        n = n->pstNext;
    }
    return n != nullptr ? static_cast<XML_CITEM*>(n->pData) : nullptr;
}

bool accepts(const std::string& text)
{
    Doc d(text);
    return d.ok();
}

TEST_F(Xml, AcceptAndRefuse)
{
    // Several cases come in pairs that differ in one point. A prefix must appear in both tags, so
    // "<p:a></a>" fails and "<p:a></p:a>" passes; a target that merely begins with xml, such as
    // xml-stylesheet, is an ordinary processing instruction, while xml itself is refused inside an
    // element.
    struct Case {
        // A C string ends at its first NUL, so the case that starts with FF FE hands the decoder
        // three bytes.
        const char* text;
        bool ok;
    } cases[] = {
        {"<a/>", true},
        {"<?xml version=\"1.0\"?><a/>", true},
        {"<?xml version='1.1' encoding='UTF-8' standalone='no' ?>\n<a/>", true},
        {"<?xml version=\"1.0\" encoding=\"ascii\"?><a/>", false},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", false},
        {"<?xml version=\"2.0\"?><a/>", false},
        {"<?xml-stylesheet href=\"s.xsl\"?><a/>", true},
        {"<a x='1'y='2'/>", false},
        {"<a x='1' />", true},
        {"<a></b>", false},
        {"<p:a></a>", false},
        {"<p:a></p:a>", true},
        {"<a>x]]>y</a>", false},
        {"<a><!-- a -- b --></a>", false},
        {"<a><?pi ?></a>", true},
        {"<a><?xml x?></a>", false},
        {"<a/> trailing <junk", true},
        {"<a>text", false},
        {"<a", false},
        {"\xFF\xFE<\0a\0/\0>\0", false},
        {"<a>caf\xC3\xA9</a>", false},
        {"\xEF\xBB\xBF<a>caf\xC3\xA9</a>", true},
        {"<?xml version=\"1.0\" encoding=\"utf-8\"?><a>caf\xC3\xA9</a>", true},
        {"<9a/>", true},
        {"<-a/>", true}, // element names are NCNames, which have no start-character rule
        {"<a>&#x41;&amp;&#65;</a>", true},
        {"<a>&am p;</a>", false},
        {"<a><![CDATA[<x>&]]></a>", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(accepts(c.text), c.ok) << c.text;
    }
}

TEST_F(Xml, TreeContent)
{
    Doc d("<a><b/>x &amp; y</a>");
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.msg->stDoc.stProlog.stDecl.bPresent, 0);
    XML_ELEM* a = d.root();
    EXPECT_EQ(a->stContent.iCount, 2u);
    ASSERT_EQ(item(a, 0)->ucType, XML_CITEM_ELEM);
    EXPECT_EQ(item(a, 0)->u.stElem.bEmptyTag, 1);
    EXPECT_EQ(item(a, 0)->u.stElem.pstParent, a);
    ASSERT_EQ(item(a, 1)->ucType, XML_CITEM_CHRDATA);
    // Character data keeps its references as written: "&amp;" stays five characters and does not
    // split the text into several items.
    EXPECT_EQ(str(item(a, 1)->u.stText.stText), "x &amp; y");

    Doc ws("<a>  x  </a>");
    ASSERT_TRUE(ws.ok());
    ASSERT_EQ(ws.root()->stContent.iCount, 1u);
    // Blanks before the text are dropped and those after it are kept, so "  x  " is stored as "x
    // ".
    EXPECT_EQ(str(item(ws.root(), 0)->u.stText.stText), "x  ");

    Doc attrs("<r k=\"v&amp;w\" p:q='2'/>");
    ASSERT_TRUE(attrs.ok());
    ASSERT_EQ(attrs.root()->stAttrs.iCount, 2u);
    XML_ATTR* k = static_cast<XML_ATTR*>(XML_LST_FIRST(&attrs.root()->stAttrs)->pData);
    // Unlike element text, an attribute value is split at its references: "v&amp;w" gives v, the
    // reference and w, hence three parts.
    EXPECT_EQ(k->stValues.iCount, 3u);
    EXPECT_EQ(k->pstOwner, attrs.root());
}

TEST_F(Xml, DocumentTypeDeclarations)
{
    // The grammar is taken loosely in places: "(b|c,d)+" mixes both separators and still passes,
    // and an ATTLIST may name no attribute. The keywords are strict, though: "ELEMENTS" fails
    // because an S follows ELEMENT where a blank is needed, and the last case fails because the
    // subset is not closed.
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"<!DOCTYPE a><a/>", true},
        {"<!DOCTYPE a SYSTEM \"a.dtd\"><a/>", true},
        {"<!DOCTYPE a PUBLIC \"-//X//Y//EN\" 'a.dtd'><a/>", true},
        {"<!DOCTYPE a [<!ELEMENT a (#PCDATA|b|c)*>]><a/>", true},
        {"<!DOCTYPE a [<!ELEMENT a (#PCDATA)>]><a/>", true},
        {"<!DOCTYPE a [<!ELEMENT a (b|c,d)+>]><a/>", true},
        {"<!DOCTYPE a [<!ELEMENT a ((b,c)|d?)>]><a/>", true},
        {"<!DOCTYPE a [<!ATTLIST a>]><a/>", true},
        {"<!DOCTYPE a [<!ATTLIST a x CDATA #IMPLIED y (p|q) 'p' z NOTATION (n) #FIXED \"n\">]><a/>", true},
        {"<!DOCTYPE a [<!ENTITY e \"v&amp;%p;\"><!ENTITY % p SYSTEM \"p.ent\">%p;]><a/>", true},
        {"<!DOCTYPE a [<!ENTITY img SYSTEM \"i.gif\" NDATA gif><!NOTATION gif PUBLIC \"gif\">]><a/>", true},
        {"<!DOCTYPE a [<!-- c --><?pi d?>]><a/>", true},
        {"<!DOCTYPE a [<!ELEMENTS a ANY>]><a/>", false},
        {"<!DOCTYPE a [<!FOO a>]><a/>", false},
        {"<!DOCTYPE a [<!ELEMENT a ANY>", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(accepts(c.text), c.ok) << c.text;
    }
    // Two external entities, one with NDATA and one without, show that bNData separates unparsed
    // entities from parsed ones. The subset list keeps the order of the text, so img is first and
    // t last.
    Doc d("<!DOCTYPE a [<!ENTITY img SYSTEM \"i.gif\" NDATA gif><!ENTITY t SYSTEM \"t.xml\">]><a/>");
    ASSERT_TRUE(d.ok());
    const XML_DOCTYPE& t = d.msg->stDoc.stProlog.stDoctype;
    ASSERT_EQ(t.stSubset.iCount, 2u);
    const auto* first = static_cast<XML_SUBSET_ITEM*>(XML_LST_FIRST(&t.stSubset)->pData);
    const auto* second = static_cast<XML_SUBSET_ITEM*>(XML_LST_LAST(&t.stSubset)->pData);
    EXPECT_EQ(first->u.stDecl.u.stEnt.bNData, 1);
    EXPECT_EQ(str(first->u.stDecl.u.stEnt.stNotation), "gif");
    EXPECT_EQ(second->u.stDecl.u.stEnt.bNData, 0);
}

TEST_F(Xml, NestingIsBounded)
{
    std::string deep;
    // 300 levels lie above the limit in force at the start and below the 1000 set afterwards, so
    // the same text is first refused and then accepted.
    for (int i = 0; i < 300; ++i) {
        deep += "<a>";
    }
    for (int i = 0; i < 300; ++i) {
        deep += "</a>";
    }
    EXPECT_FALSE(accepts(deep));
    // The limit belongs to the library and not to a document, so a value left here could reach
    // later tests; that is why it is set to 0 before the test ends.
    Xml_CfgSetMaxDepth(1000);
    EXPECT_TRUE(accepts(deep));
    Xml_CfgSetMaxDepth(0);
    // A '<' followed by another '<' never forms a tag, so this must be refused whatever the depth
    // limit is.
    EXPECT_FALSE(accepts(std::string(100000, '<')));
}

TEST_F(Xml, ErrorReport)
{
    // The end tag "chld" does not match "child", so decoding starts well and fails in the middle
    // of the tree.
    const std::string text = "<root><child>text</chld></root>";
    XML_ERR err{};
    Xml_ErrInit(&err);
    XML_DECODER dec;
    // ST_ZOS_SSTR holds a non-const pointer, hence the cast on a const string.
    ST_ZOS_SSTR in{const_cast<char*>(text.data()), uint32_t(text.size())};
    ST_ZOS_SBUF* mem = Zos_SbufCreate(512);
    ASSERT_EQ(Xml_DecodeInitD(&dec, &in, mem, nullptr, &err), 0u);
    XML_MSG msg{};
    EXPECT_EQ(Xml_DecodeMsg(&dec, &msg), 1u);
    // The report is built from the error list and the scan state, so it has to be printed before
    // Xml_ErrDestroy. It is a string of its own, released with Zos_SysStrFree; the buffer given to
    // the decoder goes last.
    char* report = Xml_ErrPrintStr(&err, &dec.stScan);
    ASSERT_NE(report, nullptr);
    const std::string r = report;
    EXPECT_NE(r.find("XML Decode Error, More Detail See Below:"), std::string::npos) << r;
    EXPECT_NE(r.find("  XML Error Code 0"), std::string::npos) << r;
    Zos_SysStrFree(report);
    Xml_ErrDestroy(&err);
    Zos_SbufDelete(mem);
}

// Accept/refuse agreement with xmllint on a small corpus. Documented
// departures (expected divergences, not in the corpus or listed below): the
// decoder records but never validates a DTD, takes control characters as
// text, lets names begin with a digit and element names with "-" or ".",
// ignores what follows the trailing comments, reads only US-ASCII and UTF-8
// (bytes from 0x80 up need a byte-order mark or an encoding declaration),
// accepts duplicate attributes and does not check that references are
// declared or in range.
TEST_F(Xml, AgreesWithXmllint)
{
    // A missing xmllint fails this test, because without it there is nothing to compare with. The
    // encoder test merely leaves out its xmllint step.
    ASSERT_TRUE(haveProgram("xmllint")) << "xmllint missing (scripts/debian-packages.txt)";
    const std::vector<std::string> corpus = {
        "<a/>", "<a><b>t</b><c x='1'/></a>", "<?xml version=\"1.0\"?>\n<a>\n  <b/>\n</a>\n",
        "<a></b>", "<a x='1'y='2'/>", "<a>x]]>y</a>", "<a><!-- -- --></a>", "<a b='<'/>",
        "<a>&#x41;&lt;</a>", "<a><![CDATA[ <> & ]]></a>", "<!DOCTYPE a [<!ELEMENT a (#PCDATA)>]><a>t</a>",
        "<a>", "<p:a xmlns:p='u'></p:a>", "<a><?pi data?></a>", "<?xml version='1.0' standalone='yes'?><a/>",
        "<a x=\"1\" x2='2'/>", "<a>\xC3\xA9</a>", "<?xml version='1.0' encoding='UTF-8'?><a>\xC3\xA9</a>",
        "<a><b></a></b>", "<a/><!-- after -->", "<!-- before --><a/>", "<a attr/>",
    };
    const std::set<std::string> divergent = {
        "<a>\xC3\xA9</a>", // US-ASCII without a declaration or byte-order mark
    };
    // A divergent text stays in the corpus but is skipped, so the list shows the disagreement
    // without failing on it.
    for (const auto& text : corpus) {
        if (divergent.count(text) != 0) {
            continue;
        }
        // xmllint exits with 0 for a well-formed document. Its messages are dropped, since the
        // exit code alone decides.
        const auto r = runOracle("xmllint --noout - 2>/dev/null", text);
        EXPECT_EQ(accepts(text), r.exitCode == 0) << text;
    }
}

TEST_F(Xml, XPath)
{
    // The second Port holds just a blank. It gets no text item but still counts as a position, so
    // 5061 is Port[3]. The prefix p is bound nowhere, so the paths below match it as written.
    Doc d("<PROVISION><UserConfig><Port>5060</Port><Port> </Port><Port>5061</Port></UserConfig>"
          "<SysConfig a='1' p:b='2'/><p:x/><p:y/></PROVISION>");
    ASSERT_TRUE(d.ok());
    void* node = nullptr;
    // The return value is the element reached, or the owner of the text or attribute reached; node
    // receives the exact hit. Every call shares the one node, so it has to be read before the next
    // eval. Without a context the path starts above the root and names the root first; with one it
    // starts at the children of that element.
    const auto eval = [&](const char* path, XML_ELEM* ctx = nullptr) {
        return Xpath_EvalX(nullptr, d.msg, ctx, path, uint32_t(strlen(path)), nullptr, &node);
    };
    EXPECT_EQ(eval("PROVISION"), d.root());
    EXPECT_EQ(eval("OTHER"), nullptr);
    XML_ELEM* user = eval("/PROVISION/UserConfig");
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(local(user), "UserConfig");
    // Several Port elements match and the first in document order wins, so node is the text 5060
    // while the result is its element.
    XML_ELEM* port = eval("Port/text()", user);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(str(static_cast<XML_TEXT*>(node)->stText), "5060");
    EXPECT_NE(eval("Port[3]", user), nullptr);
    EXPECT_EQ(str(static_cast<XML_TEXT*>(static_cast<XML_CITEM*>(
                  XML_LST_FIRST(&static_cast<XML_ELEM*>(node)->stContent)->pData)->pRecord)->stText), "5061");
    // Positions count from 1, so 0 finds nothing. The forms last(), "//", ".." and "self::" find
    // nothing either; the evaluator covers a part of XPath.
    EXPECT_EQ(eval("Port[0]", user), nullptr);
    EXPECT_EQ(eval("Port[last()]", user), nullptr);
    EXPECT_EQ(eval("PROVISION//Port"), nullptr);
    EXPECT_EQ(eval("PROVISION/../x"), nullptr);
    EXPECT_EQ(eval("self::PROVISION"), nullptr);
    XML_ELEM* owner = eval("PROVISION/SysConfig/@a");
    // local() reads through the pointer without a check, so a null result has to stop the test
    // here.
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(local(owner), "SysConfig");
    EXPECT_EQ(static_cast<XML_ATTR*>(node)->pstOwner, owner);
    // An attribute has no children, so a further step after "@a" finds nothing.
    EXPECT_EQ(eval("PROVISION/SysConfig/@a/x"), nullptr);
    EXPECT_EQ(local(eval("PROVISION/p:*")), "x");
    EXPECT_EQ(local(eval("PROVISION/p:y")), "y");
    EXPECT_EQ(eval("PROVISION/x"), nullptr) << "no prefix does not match a prefixed element";
    EXPECT_EQ(eval("PROVISION/UserConfig/Port[2]/text()"), nullptr) << "white space holds no text item";
}

struct SaxLog {
    std::vector<std::string> events;
    int depthOfChild = -1;
};
// The callbacks are plain functions that write through this pointer without a null check. The log
// is local to a test, so the pointer is cleared before the log goes away.
SaxLog* g_sax = nullptr;

uint32_t childStart(SAXX_ACT* a, const ST_ZOS_USTR* n, XML_ATTR_LST*)
{
    // The depth is counted from the element that set the action: its direct children p1 and p2
    // report 2, and q inside p1 reports 3.
    g_sax->events.push_back("child-start " + str(*n) + " " + std::to_string(SaxX_ActGetChildDeep(a)));
    return 0;
}

uint32_t scopedEnd(SAXX_ACT*, const ST_ZOS_USTR* n)
{
    g_sax->events.push_back("end " + str(*n));
    return 0;
}

uint32_t rootStart(SAXX_ACT* a, const ST_ZOS_USTR* n, XML_ATTR_LST* attrs)
{
    std::string e = "start " + str(*n);
    // Attribute values are logged raw and without their names, so G shows up as "start G a&amp;b".
    for (XML_LST_NODE* k = XML_LST_FIRST(attrs); k != nullptr; k = k->pstNext) {
        const XML_ATTR* at = static_cast<XML_ATTR*>(k->pData);
        e += " " + std::string(reinterpret_cast<const char*>(at->pucRaw), at->iRawLen);
    }
    g_sax->events.push_back(e);
    // The new actions hold for the inside of this element. p1, q and p2 go to childStart, their
    // end tags are not reported, and the end of EXTENSION itself reaches scopedEnd. S comes after
    // it and goes to rootStart again.
    if (str(*n) == "EXTENSION") {
        SaxX_ActSetElemAction(a, childStart, scopedEnd);
        SaxX_ActSetIgnChildsEnd(a, 1);
    }
    return 0;
}

TEST_F(Xml, SaxActionsScopePerElement)
{
    SaxLog log;
    g_sax = &log;
    const std::string text = "<T><G v='a&amp;b'/><EXTENSION><p1><q/></p1><p2/></EXTENSION><S/></T>";
    ST_ZOS_SSTR in{const_cast<char*>(text.data()), uint32_t(text.size())};
    // No end callback is passed for the whole document, so G, S and T log no end event.
    ASSERT_EQ(SaxX_ParseDataX(&in, rootStart, nullptr, 0, 0, 0), 0u);
    const std::vector<std::string> want = {
        "start T", "start G a&amp;b", "start EXTENSION", "child-start p1 2", "child-start q 3",
        "child-start p2 2", "end EXTENSION", "start S",
    };
    EXPECT_EQ(log.events, want);

    // H is still open when "</T>" arrives, so the parse fails there, after the start tags of T and
    // G have been reported.
    const std::string bad = "<T><G/><H></T>";
    ST_ZOS_SSTR badIn{const_cast<char*>(bad.data()), uint32_t(bad.size())};
    log.events.clear();
    EXPECT_EQ(SaxX_ParseDataX(&badIn, rootStart, nullptr, 0, 0, 0), 1u);
    EXPECT_GE(log.events.size(), 2u) << "callbacks made before the failure stay made";
    g_sax = nullptr;
}

uint32_t countStart(SAXX_ACT*, const ST_ZOS_USTR* n, XML_ATTR_LST*)
{
    g_sax->events.push_back(str(*n));
    return 0;
}

TEST_F(Xml, SaxReadsScrambledAndPlainFiles)
{
    wexo::test::TempDir dir;
    const std::string doc = "<provisions><EXTENSION><P/></EXTENSION></provisions>";
    const std::string scrambled = dir.file("provisions.xml");
    // The library's own writer produces the file, and the parse below needs the same key "123".
    ASSERT_EQ(Zfile_UnreadableFileSaveData(scrambled.c_str(), ZFILE_CONFUSION_XOR, 0, "123", doc.data(),
                                           uint32_t(doc.size())),
              0u);
    // The length 4 is given because the first byte is NUL, where a plain C string would end.
    EXPECT_EQ(wexo::test::readFile(scrambled).compare(0, 4, std::string("\0\x8B\xAD\xCF", 4)), 0);
    EXPECT_EQ(wexo::test::readFile(scrambled).find("<provisions>"), std::string::npos);
    const std::string plain = dir.file("plain.xml");
    ASSERT_TRUE(wexo::test::writeFile(plain, doc));
    // One call with one key must read both files and give the same events; the plain file simply
    // has no use for the key.
    for (const std::string& path : {scrambled, plain}) {
        SaxLog log;
        g_sax = &log;
        EXPECT_EQ(SaxX_ParseUnreadableFile(path.c_str(), "123", countStart, nullptr, 0), 0u) << path;
        EXPECT_EQ(log.events, (std::vector<std::string>{"provisions", "EXTENSION", "P"})) << path;
        g_sax = nullptr;
    }
    // g_sax is null here, so this also relies on no callback being made for a file that cannot be
    // opened.
    EXPECT_EQ(SaxX_ParseUnreadableFile(dir.file("missing.xml").c_str(), "123", countStart, nullptr, 0), 1u);
}

std::string dbufText(ST_ZOS_DBUF* d)
{
    std::string s(Zos_DbufLen(d), '\0');
    Zos_DbufCopyD(d, 0, uint32_t(s.size()), s.data());
    return s;
}

TEST_F(Xml, EncoderOutputPassesXmllint)
{
    ST_ZOS_DBUF* d = nullptr;
    // The header call creates the buffer and the later calls append to it, so it must come first.
    // The test owns the buffer and deletes it after copying the text out.
    ASSERT_EQ(Xml_BufMsgAddHdrX(1, &d), 0u);
    ASSERT_EQ(Xml_BufMsgAddElemStart(d, 0, "TERMINAL"), 0u);
    ASSERT_EQ(Xml_BufMsgAddElemStart(d, 1, "GENERAL"), 0u);
    ASSERT_EQ(Xml_BufMsgAddElemX(d, 2, "Name", "a<b & \"c\""), 0u);
    // A null value and an empty one are written differently: null gives "<Empty/>", while "" gives
    // "<Blank></Blank>".
    ASSERT_EQ(Xml_BufMsgAddElemX(d, 3, "Empty", nullptr), 0u);
    // Each level indents by two blanks, so level 3 gives six, but level 9 gives fewer than 18
    // because the indent stops growing.
    ASSERT_EQ(Xml_BufMsgAddElemX(d, 9, "Blank", ""), 0u);
    ASSERT_EQ(Xml_BufMsgAddElemAttrX(d, 2, "Port", "5060", "proto", "u<d'p"), 0u);
    ASSERT_EQ(Xml_BufMsgAddElemAttrX(d, 2, "Flag", nullptr, "on", ""), 0u);
    // Escaping is applied to the arguments and not to the format: the quotes around %s stay as
    // they are, while "a&b<c>" becomes "a&amp;b&lt;c&gt;".
    ASSERT_EQ(Xml_BufMsgAddElemAttrLstX(d, 2, "Srv", "x&y", "id=\"%d\" host=\"%s\"", 7, "a&b<c>"), 0u);
    ASSERT_EQ(Xml_BufMsgAddElemEnd(d, 1, "GENERAL"), 0u);
    ASSERT_EQ(Xml_BufMsgAddElemEnd(d, 0, "TERMINAL"), 0u);
    // An empty name is refused and adds nothing, which the exact comparison below confirms.
    EXPECT_EQ(Xml_BufMsgAddElemX(d, 0, "", "x"), 1u);
    const std::string out = dbufText(d);
    Zos_DbufDelete(d);
    const std::string want =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\" ?>\r\n"
        "<TERMINAL>\r\n"
        "  <GENERAL>\r\n"
        "    <Name>a&lt;b &amp; &quot;c&quot;</Name>\r\n"
        "      <Empty/>\r\n"
        "              <Blank></Blank>\r\n"
        "    <Port proto=\"u&lt;d&apos;p\">5060</Port>\r\n"
        "    <Flag on=\"\"/>\r\n"
        "    <Srv id=\"7\" host=\"a&amp;b&lt;c&gt;\">x&amp;y</Srv>\r\n"
        "  </GENERAL>\r\n"
        "</TERMINAL>\r\n";
    EXPECT_EQ(out, want);
    if (haveProgram("xmllint")) {
        EXPECT_EQ(runOracle("xmllint --noout - 2>&1", out).exitCode, 0);
    }
    // Our decoder reads it back.
    EXPECT_TRUE(accepts(out));
}

TEST_F(Xml, EscapeAndNormalise)
{
    char* out = nullptr;
    // Success with a null result means there was nothing to escape, so the caller goes on using
    // its own string. An empty input counts as a failure.
    EXPECT_EQ(Xml_DataChkEscapedStrX("plain", &out), 0u);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(Xml_DataChkEscapedStrX("", &out), 1u);
    ASSERT_EQ(Xml_DataCpyEscapedStrX("<'&'>", &out), 0u);
    EXPECT_STREQ(out, "&lt;&apos;&amp;&apos;&gt;");
    Zos_SysStrFree(out);

    // Replacement is a single pass: "&amp;lt;" becomes "&lt;" and not "<". The five names match in
    // any case. A reference without its ';', a numeric one and an unknown name are left alone.
    struct Case {
        const char* in;
        const char* out; // null: unchanged
    } cases[] = {
        {"a &amp;lt; b", "a &lt; b"}, {"&AMP;&Lt;&gT;&APOS;&quot;", "&<>'\""}, {"x &amp", nullptr},
        {"&#65; &unknown;", nullptr},
    };
    for (const Case& c : cases) {
        char* n = nullptr;
        EXPECT_EQ(Xml_DataChkNormalizedStrX(c.in, &n), 0u);
        if (c.out == nullptr) {
            EXPECT_EQ(n, nullptr) << c.in;
        } else {
            ASSERT_NE(n, nullptr) << c.in;
            EXPECT_STREQ(n, c.out);
        }
        Zos_SysStrFree(n);
    }
    ST_ZOS_SBUF* mem = Zos_SbufCreate(512);
    // The 8 is the length of "1 &lt; 2" without the closing NUL.
    ST_ZOS_SSTR s{const_cast<char*>("1 &lt; 2"), 8};
    XML_NSTR* rec = nullptr;
    ASSERT_EQ(Xml_DataChkNormalizedStr(mem, &s, &rec), 0u);
    ASSERT_NE(rec, nullptr);
    // The record comes from mem, so it has to be read before mem is deleted.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rec->pucData), rec->iLen), "1 < 2");
    Zos_SbufDelete(mem);
}

} // namespace
