// wexo:sanitize
// The provisioning file: the text the store writes against an independent Python writer of
// the layout rules (byte for byte), xmllint and xml.etree reading every value back, and the
// load table (versions, absent and empty elements, absent components, the scrambled form and
// a file that does not parse).
#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include "Common/Pbe.h"
#include "tests/ziz/msp_fixture.h"
#include "util/xml/xml.h"
#include "ziz/ziz.h"
#include "ziz/ziz_prof_db.h"
#include "zos/zos_inet.h"

namespace msp_xml_test {

using wexo::test::haveProgram;
using wexo::test::MspTest;
using wexo::test::readFile;
using wexo::test::runOracle;
using wexo::test::runPython;
using wexo::test::shellQuote;
using wexo::test::toHex;
using wexo::test::writeFile;

// Fills the store with known values, writes them to the XML file and loads that file again, whole,
// edited or damaged, to see which fields change. Kinds is the data of a test component; its two
// tables say where each field stands in the file, and the fixture attaches it beside the client's
// own component "ZIZ". The same table rows also go as a text dump to a Python script that builds
// the expected file. Attaching, birth and setting the fields come before a write, and the scanner
// must outlive the store's document.
struct Kinds {
    uint32_t iVersion;
    int32_t bFlag;
    uint32_t iCount;
    uint16_t wPort;
    uint32_t iAddr;
    // Sixteen raw address bytes, not text: zeros among them would end a string comparison early.
    char *pcAddr6;
    char *pcText;
    char *pcLong;
    char *pcSecret;
};

// Rows hold byte offsets, so one table fits whichever Kinds object it is applied to; dumpTable
// reaches a field as data plus iOffset. offsetof needs Kinds to stay plain data.
#define KOFF(f) static_cast<uint32_t>(offsetof(Kinds, f))

// The value path continues the element path: "Port/text()" is a child of NET/Local, while
// "/text()" is the text of the element itself, here Version. The row of null paths ends the table
// and must stay last, because dumpTable stops there.
const ST_MSP_FIELD kKindsSys[] = {
    {MSP_KIND_VERSION, "Version", "/text()", KOFF(iVersion)},
    {MSP_KIND_USHORT, "NET/Local", "Port/text()", KOFF(wPort)},
    {0, nullptr, nullptr, 0},
};
// Row order decides the layout, since an element stays open while the next path continues it.
// Going from A/B/C to A/B/D closes C alone, so A and B are written once. T[2] does not continue
// T[1], so the first T is closed and a second one opened. An A row moved below the T rows would
// open a second A.
const ST_MSP_FIELD kKindsUser[] = {
    {MSP_KIND_BOOL, "A", "Flag/text()", KOFF(bFlag)},
    {MSP_KIND_UINT, "A/B/C", "Count/text()", KOFF(iCount)},
    {MSP_KIND_IPV4, "A/B/D", "IP/text()", KOFF(iAddr)},
    {MSP_KIND_IPV6, "A/B/D", "IPv6/text()", KOFF(pcAddr6)},
    {MSP_KIND_STR, "T[1]", "Text/text()", KOFF(pcText)},
    {MSP_KIND_STR, "T[2]", "Text/text()", KOFF(pcLong)},
    {MSP_KIND_ENCSTR, "S", "Secret/text()", KOFF(pcSecret)},
    {0, nullptr, nullptr, 0},
};

// Counts the calls of kLoaded. It outlives a single test, so SetUp puts it back to 0.
int g_loaded = 0;
uint32_t kInit(void *) { return 0; }
uint32_t kDestroy(void *) { return 0; }
// Gives KINDS version 3, which the Python check reads back. Being different from 12, it is left
// alone by the tests that edit "<Version>12</Version>".
uint32_t kBorn(void *d, uint32_t)
{
    static_cast<Kinds *>(d)->iVersion = 3;
    return 0;
}
uint32_t kLoaded(void *)
{
    ++g_loaded;
    return 0;
}
uint32_t kApply(const char *) { return 0; }

// 4990 letters and 9 more characters make 4999. The characters that XML must escape stand near the
// end, so a text cut short or a late escape gone wrong shows in the comparison.
const std::string kLongText = std::string(4990, 'x') + "<&\"'>tail";

class MspXml : public MspTest {
protected:
    // Runs before each test. The fixed password is set again here because the scrambled-form test
    // sets its own and TearDown does not undo it.
    void SetUp() override
    {
        MspTest::SetUp();
        startOs(); // buffers and files of the OS layer
        ASSERT_EQ(Xml_Init(), 0u); // the client starts the XML scanner
        g_loaded = 0;
        Common::setFixedPassword(Common::String(""));
        Ziz_CliCfgSetProvisionUnreadable(0);
        path_ = dir_.file("provision-v1.xml");
    }
    // Undoes attachAll and SetUp from the last step back: the components leave the store first,
    // then the store goes, then the scanner, then the base fixture.
    void TearDown() override
    {
        Msp_DetachComp("KINDS");
        Ziz_ProfDbDetach();
        Ziz_CliCfgSetProvisionUnreadable(0);
        Msp_Destroy(); // its document goes before the scanner
        Xml_Destroy();
        MspTest::TearDown();
    }
    // "ZIZ" and "KINDS" attached and born, every KINDS field and eight extensions set.
    Kinds *attachAll()
    {
        EXPECT_EQ(Ziz_ProfDbAttach(), 0u);
        // sizeof(Kinds) goes with the two tables, as their offsets are only valid inside data of
        // that size.
        EXPECT_EQ(Msp_AttachComp("KINDS", kInit, kDestroy, kBorn, kLoaded, kApply, kKindsSys, kKindsUser,
                                 sizeof(Kinds)),
                  0u);
        // Runs kBorn, so the version is in place before the other fields are filled in.
        Msp_Born(0);
        // The store holds this data. Tests keep the pointer across loads and read the loaded
        // values through it, so it must not be used after KINDS is detached.
        auto *k = static_cast<Kinds *>(Msp_LocateComp("KINDS"));
        k->bFlag = 1;
        // The largest values of both unsigned types: a conversion through a signed type would show
        // here, for example as -1 in place of 4294967295.
        k->iCount = 4294967295u;
        k->wPort = 65535;
        Zos_InetAddr("192.0.2.7", &k->iAddr);
        // The address 2001:db8::1. Its length is passed explicitly, since the fifth byte is
        // already zero.
        uint8_t a6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
        Msp_FieldSetUStr(&k->pcAddr6, a6, 16);
        Msp_FieldSetUStr(&k->pcText, "<&\"'>", 5);
        Msp_FieldSetUStr(&k->pcLong, kLongText.data(), uint32_t(kLongText.size()));
        Msp_FieldSetStr(&k->pcSecret, "open sesame");
        ST_ZIZ_PROF_DB *z = Ziz_ProfDbLocate();
        // Fills slots 0, 8, 16 and so on up to 56 of the 64 extensions. The script still wants 64
        // EXT elements, so empty slots are written too, and it looks for "Key1" at index 8. The
        // length 4 holds because i stays a single digit.
        for (int i = 0; i < 8; ++i) {
            Msp_FieldSetUStr(&z->astExt[i * 8].pcName, ("Key" + std::to_string(i)).c_str(), 4);
            Msp_FieldSetUStr(&z->astExt[i * 8].pcValue, "v&1", 3);
        }
        return k;
    }
    // Every table as lines "C name", "U", "Y", "E kind elem value hex(text)" for the writer.
    static void dumpTable(std::string &out, const ST_MSP_FIELD *t, const void *data)
    {
        // The null path of the closing row ends the loop.
        for (; t->pcElemPath; ++t) {
            // The texts come from the store's own converters, so the byte comparison proves the
            // layout but not the values. Those are checked apart, by the script's table of
            // expected values read through xml.etree.
            PFN_MSPWRITECONV w = t->iKind == MSP_KIND_VERSION ? Msp_Uint2Str : Msp_KindWriteConv(t->iKind);
            const char *text = w(static_cast<const char *>(data) + t->iOffset);
            // Hex keeps spaces and line breaks in a value from breaking the dump, which the script
            // splits at exactly those characters.
            out += "E " + std::string(t->pcElemPath) + " " + t->pcValuePath + " " + toHex(text) + "\n";
        }
    }
    // Components are listed in the order the file must have them, and the user table goes before
    // the system table. Another order here would fail the byte comparison.
    std::string dumpAll()
    {
        std::string out;
        // The user table is the second argument and the system table the third, the reverse of the
        // order Msp_AttachComp takes.
        auto comp = [&](const char *name, const ST_MSP_FIELD *u, const ST_MSP_FIELD *s, const void *d) {
            out += std::string("C ") + name + "\nU\n";
            dumpTable(out, u, d);
            out += "Y\n";
            dumpTable(out, s, d);
        };
        comp("MSP", m_astMspUserCfgTbl, m_astMspSysCfgTbl, Msp_EnvLocateProv());
        comp("ZIZ", m_astZizProfDbUsrTbl, m_astZizProfDbSysTbl, Ziz_ProfDbLocate());
        comp("KINDS", kKindsUser, kKindsSys, Msp_LocateComp("KINDS"));
        return out;
    }
    std::string path_;
};

// The layout rules, written again from their description.
const char *kWriter = R"PY(
import sys, re
lines = open(sys.argv[1]).read().split("\n")
out = ["\ufeff<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\" ?>\r\n", "<PROVISION>\r\n"]
comps = []
for l in lines:
    if not l: continue
    f = l.split(" ")
    if f[0] == "C": comps.append([f[1], [], []]); cur = comps[-1][1]
    elif f[0] == "U": cur = comps[-1][1]
    elif f[0] == "Y": cur = comps[-1][2]
    else: cur.append((f[1], f[2], bytes.fromhex(f[3]).decode() if len(f) > 3 else ""))
def table(entries, level=2):
    o = []; stack = []; last = {}; opentag = [False]
    def ind(n): return " " * n
    def finish():
        if opentag[0]: o.append(">\n"); opentag[0] = False
    def pop():
        n = stack.pop()[0]; o.append(ind(2 * (level + len(stack) + 1)) + "</" + n + ">\n")
    for elem, val, text in entries:
        path = []
        for c in elem.split("/"):
            m = re.fullmatch(r"(\w+)\[(\d+)\]", c)
            path.append((m.group(1), int(m.group(2))) if m else (c, 0))
        def prefix():
            if len(stack) > len(path): return False
            return all(s[0] == p[0] and (p[1] == 0 or p[1] == s[1]) for s, p in zip(stack, path))
        while stack and not prefix():
            finish(); pop()
        for d in range(len(stack), len(path)):
            name, n = path[d]
            ln, lo = last.get(d, ("", 0))
            occ = lo + 1 if (name == ln and n == lo + 1) else 1
            finish()
            stack.append((name, occ)); last[d] = (name, occ)
            o.append(ind(2 * (level + d + 1)) + "<" + name); opentag[0] = True
        if val == "/text()":
            o.append(">" + text + "</" + stack[-1][0] + ">\n"); opentag[0] = False; stack.pop()
        else:
            finish()
            child = val[:-len("/text()")]
            o.append(ind(2 * (level + 1 + len(stack))) + "<" + child + ">" + text + "</" + child + ">\n")
    while stack:
        finish(); pop()
    return "".join(o)
for name, user, sysc in comps:
    out.append("  <%s>\r\n    <UserConfig>\r\n" % name)
    out.append(table(user))
    out.append("    </UserConfig>\r\n    <SysConfig>\r\n")
    out.append(table(sysc))
    out.append("    </SysConfig>\r\n  </%s>\r\n" % name)
out.append("</PROVISION>\r\n")
want = "".join(out).encode()
got = open(sys.argv[2], "rb").read()
if want != got:
    i = next((i for i in range(min(len(want), len(got))) if want[i] != got[i]), min(len(want), len(got)))
    print("differ at %d: want %r got %r" % (i, want[max(0, i - 60):i + 40], got[max(0, i - 60):i + 40]))
    sys.exit(1)
import xml.etree.ElementTree as ET
root = ET.parse(sys.argv[2]).getroot()
k = root.find("KINDS")
vals = {
    "UserConfig/A/Flag": "1", "UserConfig/A/B/C/Count": "4294967295", "UserConfig/A/B/D/IP": "192.0.2.7",
    "UserConfig/A/B/D/IPv6": "2001:db8::1", "UserConfig/T[1]/Text": "<&\"'>",
    "UserConfig/T[2]/Text": "x" * 4990 + "<&\"'>tail", "UserConfig/S/Secret": "open sesame",
    "SysConfig/Version": "3", "SysConfig/NET/Local/Port": "65535",
}
for p, v in vals.items():
    e = k.find(p)
    if e is None or (e.text or "") != v:
        print("KINDS", p, repr(None if e is None else e.text)); sys.exit(1)
exts = root.findall("ZIZ/UserConfig/EXT")
if len(exts) != 64 or exts[8].find("Name").text != "Key1" or exts[8].find("Value").text != "v&1":
    print("EXT", len(exts)); sys.exit(1)
m = root.find("MSP")
if m.find("SysConfig/Version").text != "12" or m.find("UserConfig/STUN/Server/Port").text != "3478":
    print("MSP"); sys.exit(1)
print("ok")
)PY";

TEST_F(MspXml, WrittenFileIsTheLayoutByteForByteAndReadsBackEverywhere)
{
    if (!haveProgram("python3") || !haveProgram("xmllint"))
        GTEST_SKIP() << "python3 or xmllint missing";
    Kinds *k = attachAll();
    // The flush and the dump must see the same values, so no field may change between these two
    // calls.
    ASSERT_EQ(Msp_XmlFlush(path_.c_str()), 0u);
    ASSERT_TRUE(writeFile(dir_.file("tables"), dumpAll()));
    auto r = runPython(kWriter, {dir_.file("tables"), path_});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(runOracle("xmllint --noout " + shellQuote(path_)).exitCode, 0);

    // Read back into cleared fields: every value as written.
    Msp_FieldSetStr(&k->pcText, nullptr);
    Msp_FieldSetStr(&k->pcLong, nullptr);
    Msp_FieldSetStr(&k->pcSecret, nullptr);
    Msp_FieldSetStr(&k->pcAddr6, nullptr);
    // Cleared values differ from the written ones, so the checks below can pass only if the load
    // really filled the fields.
    k->iCount = k->iAddr = 0;
    k->bFlag = 0;
    ASSERT_EQ(Msp_XmlLoad(path_.c_str()), 0u);
    // One load gives one call of kLoaded; the flush before it adds none.
    EXPECT_EQ(g_loaded, 1);
    EXPECT_STREQ(k->pcText, "<&\"'>");
    EXPECT_EQ(std::string(k->pcLong), kLongText);
    EXPECT_STREQ(k->pcSecret, "open sesame");
    EXPECT_EQ(k->iCount, 4294967295u);
    EXPECT_EQ(k->bFlag, 1);
    ASSERT_NE(k->pcAddr6, nullptr);
    EXPECT_EQ(uint8_t(k->pcAddr6[0]), 0x20);
    // The last byte lies behind the run of zeros, so it shows that the address was not cut at the
    // first zero.
    EXPECT_EQ(uint8_t(k->pcAddr6[15]), 0x01);
    // Slot 8 was filled as number 1 of the eight; its ampersand must come back as a single
    // character.
    EXPECT_STREQ(Ziz_ProfDbLocate()->astExt[8].pcValue, "v&1");
}

// What one edit of the written file does on load: the store's fields and KINDS afterwards.
struct LoadCase {
    const char *name;
    // Must occur in the written text, otherwise the test stops instead of passing without an edit.
    const char *from; // every occurrence replaced in the written text
    const char *to;
    uint32_t stunPort;     // user section
    uint16_t discoverPort; // system section
    bool acvUrlSet;
    bool alilogSet;
    // Expected number of kLoaded calls: 0 when the file has no KINDS element.
    int kindsLoaded;
};

// Adds one table row to the fixture, so each case runs with its own SetUp and TearDown.
class MspXmlLoad : public MspXml, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(MspXmlLoad, EditedFileLoadsAsTheRulesSay)
{
    const LoadCase &c = GetParam();
    attachAll();
    ST_MSP_PROV *p = Msp_EnvLocateProv();
    ASSERT_EQ(Msp_SetAcvUrl("https://acv.wexo.invalid/up"), 0u);
    ASSERT_EQ(Msp_SetAlilogEndpoint("log.wexo.invalid"), 0u);
    // Three values tell the outcomes apart: 9000 is in the file and 2 in memory at load time, so a
    // port of 2 afterwards means the load left the field alone.
    p->iStunPort = 4000;
    p->wDiscoverPort = 9000;
    ASSERT_EQ(Msp_XmlFlush(path_.c_str()), 0u);
    // Back to other values in memory: what the load brings is seen.
    p->iStunPort = 1;
    p->wDiscoverPort = 2;
    std::string text = readFile(path_);
    ASSERT_NE(text.find(c.from), std::string::npos) << c.from;
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text, as in AsWritten, does not loop forever. Replacing "KINDS>" changes the opening and the
    // closing tag alike, which keeps the file well formed.
    for (size_t at = 0; (at = text.find(c.from, at)) != std::string::npos; at += strlen(c.to))
        text.replace(at, strlen(c.from), c.to);
    ASSERT_TRUE(writeFile(path_, text));
    EXPECT_EQ(Msp_XmlLoad(path_.c_str()), 0u);
    EXPECT_EQ(p->iStunPort, c.stunPort);
    EXPECT_EQ(p->wDiscoverPort, c.discoverPort);
    EXPECT_EQ(Msp_GetAcvUrl() != nullptr, c.acvUrlSet);
    EXPECT_EQ(Msp_GetAlilogEndpoint() != nullptr, c.alilogSet);
    EXPECT_EQ(g_loaded, c.kindsLoaded);
    // Memory holds version 12 after each load, even when the file said 11, "twelve" or nothing.
    EXPECT_EQ(p->iVersion, 12u);
}

// With another version the user section still loads (4000) but the system section does not (2
// stays). A string whose element is gone is cleared while its group is present; with the whole
// group renamed it is kept. The row's name becomes the test's name, so it must be unique and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, MspXmlLoad,
    ::testing::Values(
        LoadCase{"AsWritten", "<PROVISION>", "<PROVISION>", 4000, 9000, true, true, 1},
        LoadCase{"Version11", "<Version>12</Version>", "<Version>11</Version>", 4000, 2, true, true, 1},
        LoadCase{"VersionMissing", "<Version>12</Version>", "", 4000, 2, true, true, 1},
        LoadCase{"VersionInvalid", "<Version>12</Version>", "<Version>twelve</Version>", 4000, 2, true, true, 1},
        LoadCase{"EmptyStringCleared", "<Url>https://acv.wexo.invalid/up</Url>", "<Url></Url>", 4000, 9000, false,
                 true, 1},
        LoadCase{"AbsentStringCleared", "<Endpoint>log.wexo.invalid</Endpoint>", "", 4000, 9000, true, false, 1},
        LoadCase{"AbsentGroupKept", "ALILOG>", "OLDLOG>", 4000, 9000, true, true, 1},
        LoadCase{"AbsentComponent", "KINDS>", "OTHER>", 4000, 9000, true, true, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MspXml, AbsentComponentElementLeavesItsDataAndAnAbsentGroupItsStrings)
{
    Kinds *k = attachAll();
    ASSERT_EQ(Msp_SetAlilogEndpoint("log.wexo.invalid"), 0u);
    // A well-formed file with nothing but the version: no user section and no KINDS.
    ASSERT_TRUE(writeFile(path_, "<PROVISION><MSP><SysConfig><Version>12</Version></SysConfig></MSP></PROVISION>"));
    ASSERT_EQ(Msp_XmlLoad(path_.c_str()), 0u);
    EXPECT_STREQ(Msp_GetAlilogEndpoint(), "log.wexo.invalid"); // no ALILOG element at all
    EXPECT_STREQ(k->pcText, "<&\"'>");
    EXPECT_EQ(g_loaded, 0);
}

TEST_F(MspXml, LoadRewritesAsVersion12AndKeepsABrokenFileOnce)
{
    attachAll();
    ASSERT_EQ(Msp_XmlFlush(path_.c_str()), 0u);
    std::string text = readFile(path_);
    // The searched text is 21 characters long; the first occurrence alone is changed.
    text.replace(text.find("<Version>12</Version>"), 21, "<Version>11</Version>");
    ASSERT_TRUE(writeFile(path_, text));
    // Unlike Msp_XmlLoad, which reads, Msp_Load also writes the file again, so the new version can
    // be checked on disk.
    ASSERT_EQ(Msp_Load(path_.c_str()), 0u);
    EXPECT_NE(readFile(path_).find("<Version>12</Version>"), std::string::npos);
    // An older version still parses, so no copy is put aside.
    EXPECT_TRUE(readFile(path_ + ".broken").empty());

    const std::string broken = "<PROVISION><MSP><UserConfig>";
    ASSERT_TRUE(writeFile(path_, broken));
    // Reading alone reports the failure as 1 and leaves the file where it is; the next call still
    // finds it and answers 0 after keeping a copy.
    EXPECT_EQ(Msp_XmlLoad(path_.c_str()), 1u);
    ASSERT_EQ(Msp_Load(path_.c_str()), 0u);
    EXPECT_EQ(readFile(path_ + ".broken"), broken);
    EXPECT_EQ(Msp_XmlLoad(path_.c_str()), 0u); // the rewrite parses
    ASSERT_TRUE(writeFile(path_, "no xml"));
    ASSERT_EQ(Msp_Load(path_.c_str()), 0u);
    EXPECT_EQ(readFile(path_ + ".broken"), "no xml"); // one copy: the latest
    // A file that does not exist counts as success, unlike one that does not parse.
    EXPECT_EQ(Msp_XmlLoad(dir_.file("absent.xml").c_str()), 0u);
}

TEST_F(MspXml, ScrambledFormLoadsBackAndAPlainFileIsStillAccepted)
{
    // Set before the first write and left until the last read, so the texts are written and read
    // under one password.
    Common::setFixedPassword(Common::String("314159"));
    Kinds *k = attachAll();
    Ziz_CliCfgSetProvisionUnreadable(1);
    ASSERT_EQ(Msp_XmlFlush(path_.c_str()), 0u);
    const std::string raw = readFile(path_);
    ASSERT_FALSE(raw.empty());
    // Without the byte order mark that starts the plain form, and without element names or values,
    // the file does not show its structure either.
    EXPECT_NE(raw.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(raw.find("STUN"), std::string::npos);
    EXPECT_EQ(raw.find("open sesame"), std::string::npos);
    // Cleared so that the value checked below can come only from the file.
    Msp_FieldSetStr(&k->pcSecret, nullptr);
    k->iCount = 0;
    ASSERT_EQ(Msp_XmlLoad(path_.c_str()), 0u);
    EXPECT_EQ(k->iCount, 4294967295u);
    EXPECT_STREQ(k->pcSecret, "open sesame");

    // Switch off: plain text, the secret as "ENC(...)", still read whatever the switch says.
    Ziz_CliCfgSetProvisionUnreadable(0);
    ASSERT_EQ(Msp_XmlFlush(path_.c_str()), 0u);
    const std::string plain = readFile(path_);
    EXPECT_EQ(plain.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_NE(plain.find("<Secret>ENC("), std::string::npos);
    EXPECT_EQ(plain.find("open sesame"), std::string::npos);
    // The switch now says scrambled while the file on disk is plain, so the load must go by the
    // content and not by the setting.
    Ziz_CliCfgSetProvisionUnreadable(1);
    Msp_FieldSetStr(&k->pcSecret, nullptr);
    ASSERT_EQ(Msp_XmlLoad(path_.c_str()), 0u);
    EXPECT_STREQ(k->pcSecret, "open sesame");
    // Covers the whole test: neither form may leave the secret in the log.
    EXPECT_TRUE(logFree("open sesame"));
}

} // namespace msp_xml_test
