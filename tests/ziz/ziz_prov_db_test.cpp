// wexo:sanitize
// The provisioning database: the first-start provisions.xml as listed (and xmllint's view of
// it), settings and texts with quotes read back, the extension parameters, a file that does
// not parse, and the dated backups on a fake wall clock.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/clock_drive.h"
#include "tests/ziz/ziz_test_env.h"
#include "util/xml/xml.h"
#include "ziz/msf/msf_backup.h"
#include "ziz/msp/msp.h"
#include "ziz/ziz.h"
#include "ziz/ziz_prov_db.h"
#include "zos/zos_file.h"
#include "zos/zos_mem.h"

namespace ziz_prov_db_test {

using wexo::test::FakeClock;
using wexo::test::haveProgram;
using wexo::test::readFile;
using wexo::test::runOracle;
using wexo::test::shellQuote;
using wexo::test::writeFile;
using wexo::test::ZizTest;

// Drives the provisioning record against a temporary folder and checks it from two sides: what the
// getters return, and which bytes and file names are left on disk. SetUp starts the OS layer and
// the XML parser but loads nothing, so a test first arranges the folder and any setting needed
// before the load, then calls Ziz_ProvDbLoad itself. Where values must come from the file and not
// from memory, a test drops the record with Ziz_EnvDestroy and loads again. The setters write the
// file on their own, so no save call appears.
class ZizProvDb : public ZizTest {
protected:
    void SetUp() override
    {
        ZizTest::SetUp();
        startOs();
        // The parser starts after the OS layer and goes before it: TearDown destroys it ahead of
        // the base TearDown, which calls Zos_SysDestroy.
        ASSERT_EQ(Xml_Init(), 0u);
        // Only a path so far. The load creates the folder when it is missing; a test that puts a
        // file there first has to call mkdir.
        profiles_ = dir_.file("profiles");
        file_ = profiles_ + "/provisions.xml";
    }
    void TearDown() override
    {
        Ziz_EnvDestroy();
        Msp_Destroy();
        Xml_Destroy();
        ZizTest::TearDown();
    }
    // Dated copies in the profiles folder, oldest first. A folder that cannot be opened gives an
    // empty list, the same as one without copies.
    std::vector<std::string> backups() const
    {
        std::vector<std::string> v;
        ZDIR d = nullptr;
        if (Zfile_DirOpen(profiles_.c_str(), &d) != 0)
            return v;
        char *name = nullptr;
        ST_ZFILE_INFO info;
        while (Zfile_DirReadX(d, &name, &info) == 0) {
            // The form of the name decides, not the content, so a dated file from another source
            // is listed too.
            if (Msf_BackupIsDatedName(name))
                v.push_back(name);
            // Each name read is the caller's to free; push_back has copied it by then.
            Zos_SysStrFree(name);
        }
        Zfile_DirClose(d);
        // Directory order is not defined. The names start with date and time at fixed width, so
        // text order is time order.
        std::sort(v.begin(), v.end());
        return v;
    }
    std::string profiles_, file_;
};

// Compared byte for byte: the UTF-8 byte order mark, the CRLF line ends and the attribute order
// all count.
const char kFirstStart[] =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\" ?>\r\n"
    "<TERMINAL>\r\n"
    "  <GENERAL login_on_pc=\"0\" manual_ip=\"1\" cur_prof_user=\"\" temp_dir=\"\"/>\r\n"
    "  <SERVICE dft_reg_realm=\"wexo.invalid\" dft_proxy_addr=\"192.0.2.12\" dft_auth_in_realm=\"1\" "
    "dft_subs_reg_event=\"0\"/>\r\n"
    "  <EMERGENCY realm=\"\" address=\"\"/>\r\n"
    "  <TEST gui_show_debug=\"1\" mme_dump_debug=\"0\" mme_log_level=\"5\"/>\r\n"
    "  <RING directory=\"ring\"/>\r\n"
    "  <STATISTICS CommitSessSts=\"1\" ArcTcpMode=\"0\" TotalTransmissionSentByte=\"0\" "
    "TotalTransmissionRecvByte=\"0\" TotalMediaSentByte=\"0\" TotalMediaRecvByte=\"0\" "
    "DataTransmissionSentByte=\"0\" DataTransmissionRecvByte=\"0\" DataMediaSentByte=\"0\" "
    "DataMediaRecvByte=\"0\" VoiceCallLen=\"0\" VideoCallLen=\"0\"/>\r\n"
    "</TERMINAL>\r\n";

TEST_F(ZizProvDb, FirstStartWritesTheDefaultsAndTheyReadBack)
{
    if (!haveProgram("xmllint"))
        GTEST_SKIP() << "xmllint missing";
    ASSERT_EQ(Ziz_ProvDbLoad(profiles_.c_str()), 0u);
    EXPECT_EQ(readFile(file_), kFirstStart);
    EXPECT_EQ(runOracle("xmllint --noout " + shellQuote(file_)).exitCode, 0);
    EXPECT_EQ(Ziz_ProvDbGetManualIp(), 1);
    EXPECT_EQ(Ziz_ProvDbGetMmeLogLevel(), 5);
    EXPECT_STREQ(Ziz_ProvDbGetDftRingDir(), "ring");
    EXPECT_STREQ(Ziz_ProvDbGetCurProfUser(), "");
    // The load wrote the first file, so there was no earlier content to copy.
    EXPECT_TRUE(backups().empty());

    // Texts with the characters that would break an attribute, read back by a new record.
    ASSERT_EQ(Ziz_ProvDbSetCurProfUser("a\"b<c>&'d"), 0);
    ASSERT_EQ(Ziz_ProvDbSetMmeLogLevel(300), 0); // the low 8 bits
    ASSERT_EQ(Ziz_ProvDbSetArcTcpMode(1), 0);
    ASSERT_EQ(Ziz_ProvDbAddExtnParm("Key", "v\"1<"), 0);
    EXPECT_EQ(runOracle("xmllint --noout " + shellQuote(file_)).exitCode, 0);
    // Drops the record in memory, so the values checked below can only come from what the setters
    // wrote.
    Ziz_EnvDestroy();
    ASSERT_EQ(Ziz_ProvDbLoad(profiles_.c_str()), 0u);
    EXPECT_STREQ(Ziz_ProvDbGetCurProfUser(), "a\"b<c>&'d");
    // 300 is 256 + 44, and 44 is what the low 8 bits hold.
    EXPECT_EQ(Ziz_ProvDbGetMmeLogLevel(), 44);
    EXPECT_EQ(Ziz_ProvDbGetArcTcpMode(), 1);
    const char *v = nullptr;
    // Names are looked up without regard to case, while the file keeps the spelling given to the
    // add call, here "Key".
    ASSERT_EQ(Ziz_ProvDbGetExtnParm("KEY", &v), 0);
    EXPECT_STREQ(v, "v\"1<");
    EXPECT_EQ(Ziz_ProvDbGetExtnParmCount("key"), 1u); // not doubled by the load's rewrite
    const std::string text = readFile(file_);
    // The parameter's name becomes an attribute name and its value is escaped: the quote as &quot;
    // and the less-than sign as &lt;.
    EXPECT_NE(text.find("  <EXTENSION>\r\n    <parameter Key=\"v&quot;1&lt;\"/>\r\n  </EXTENSION>\r\n"),
              std::string::npos);
}

// The parameters form an ordered list in which a name may occur more than once; a call by name
// acts on the first match.
TEST_F(ZizProvDb, ExtensionParametersByNameIndexAndKind)
{
    ASSERT_EQ(Ziz_ProvDbLoad(profiles_.c_str()), 0u);
    const char *v = nullptr;
    EXPECT_EQ(Ziz_ProvDbGetExtnParm("Mode", &v), 1);
    ASSERT_EQ(Ziz_ProvDbAddExtnParm("Mode", "first"), 0);
    // Adding appends even when the name is there already in another case, so both spellings now
    // count as two entries of one name.
    ASSERT_EQ(Ziz_ProvDbAddExtnParm("mode", "second"), 0);
    EXPECT_EQ(Ziz_ProvDbGetExtnParmCount("MODE"), 2u);
    EXPECT_STREQ(Ziz_ProvDbGetExtnParmX("Mode", 1), "second");
    // An index past the last entry gives an empty text, not null.
    EXPECT_STREQ(Ziz_ProvDbGetExtnParmX("Mode", 2), "");
    ASSERT_EQ(Ziz_ProvDbSetExtnParm("Mode", "changed"), 0);
    EXPECT_STREQ(Ziz_ProvDbGetExtnParmX("Mode", 0), "changed");
    EXPECT_STREQ(Ziz_ProvDbGetExtnParmX("Mode", 1), "second");
    EXPECT_EQ(Ziz_ProvDbAddExtnParm("", "x"), 0);
    EXPECT_EQ(Ziz_ProvDbAddExtnParm(nullptr, "x"), 0);
    // The name has to serve as an XML attribute name, which may neither begin with a digit nor
    // contain a space.
    EXPECT_NE(Ziz_ProvDbAddExtnParm("1bad name", "x"), 0); // no attribute name

    // The result tells whether the text was understood, the flag what it means. "1x" gives 0 and
    // flag 1; "yes" gives 1 and flag 0.
    struct BoolCase {
        const char *value;
        int result, flag;
    } bools[] = {{"ON", 0, 1}, {"true", 0, 1}, {"1x", 0, 1}, {"off", 0, 0}, {"0", 0, 0}, {"yes", 1, 0}, {"", 1, 0}};
    for (const BoolCase &c : bools) {
        SCOPED_TRACE(c.value);
        // The first turn finds no "Flag" yet: setting an absent name adds it.
        ASSERT_EQ(Ziz_ProvDbSetExtnParm("Flag", c.value), 0);
        // 7 is neither outcome, so a getter that left the flag untouched on a refused text would
        // show.
        int flag = 7;
        EXPECT_EQ(Ziz_ProvDbGetExtnParmBool("Flag", &flag), c.result);
        EXPECT_EQ(flag, c.flag);
    }
    int i = 1;
    unsigned u = 1;
    ASSERT_EQ(Ziz_ProvDbSetExtnParmInt("Num", -42), 0);
    EXPECT_EQ(Ziz_ProvDbGetExtnParmInt("Num", &i), 0);
    EXPECT_EQ(i, -42);
    ASSERT_EQ(Ziz_ProvDbSetExtnParm("Num", "many"), 0);
    // Text that is no number reads as 0 with success; only an absent name gives 1, as "Absent"
    // does below.
    EXPECT_EQ(Ziz_ProvDbGetExtnParmUint("Num", &u), 0);
    EXPECT_EQ(u, 0u);
    EXPECT_EQ(Ziz_ProvDbGetExtnParmInt("Absent", &i), 1);

    // Removes the first match, "changed", so "second" moves from index 1 to index 0.
    EXPECT_EQ(Ziz_ProvDbRmvExtnParm("MODE"), 0);
    EXPECT_STREQ(Ziz_ProvDbGetExtnParmX("Mode", 0), "second");
    // Only the first 4 characters of the name count, so "Modex" stands for "Mode" and takes the
    // last entry.
    EXPECT_EQ(Ziz_ProvDbRmvExtnParmN("Modex", 4), 0);
    EXPECT_EQ(Ziz_ProvDbGetExtnParmCount("Mode"), 0u);
    EXPECT_EQ(Ziz_ProvDbRmvExtnParm("Mode"), 1);
    EXPECT_EQ(Ziz_ProvDbRmvExtnParm(""), 1);
}

TEST_F(ZizProvDb, ParameterWithTwoAttributesGivesTwoAndABrokenFileChangesNothing)
{
    ASSERT_EQ(mkdir(profiles_.c_str(), 0755), 0);
    // The element names are in mixed case on purpose: <general> is still read, since login_on_pc
    // becomes 1 where the default is 0.
    ASSERT_TRUE(writeFile(file_, "<TERMINAL>\r\n  <general login_on_pc=\"1\" MANUAL_IP=\"1\" temp_dir=\"/t&amp;t\"/>\r\n"
                                 "  <TEST mme_log_level=\"x\"/>\r\n"
                                 "  <EXTENSION><Parameter a=\"1\" b=\"&lt;2\">text</Parameter></EXTENSION>\r\n"
                                 "</TERMINAL>\r\n"));
    ASSERT_EQ(Ziz_ProvDbLoad(profiles_.c_str()), 0u);
    EXPECT_EQ(Ziz_ProvDbGetLoginOnPC(), 1);
    EXPECT_EQ(Ziz_ProvDbGetManualIp(), 1); // attribute names are exact: the default stays
    EXPECT_STREQ(Ziz_ProvDbGetTempDir(), "/t&t");
    // The "x" in the file reads as 0; it does not fall back to the default of 5.
    EXPECT_EQ(Ziz_ProvDbGetMmeLogLevel(), 0);
    EXPECT_EQ(Ziz_ProvDbGetExtnParmCount("a") + Ziz_ProvDbGetExtnParmCount("b"), 2u);
    EXPECT_STREQ(Ziz_ProvDbGetExtnParmX("b", 0), "<2");
    // The load has rewritten the file in its own form, with one lower-case parameter element for
    // each attribute.
    EXPECT_NE(readFile(file_).find("<parameter a=\"1\"/>\r\n    <parameter b=\"&lt;2\"/>"), std::string::npos);

    // The closing TERMINAL tag is missing, so the text is not well formed.
    const std::string broken = "<TERMINAL><GENERAL login_on_pc=\"0\"/>";
    ASSERT_TRUE(writeFile(file_, broken));
    // Without this the login_on_pc of 1 from the earlier load would still be in memory.
    Ziz_EnvDestroy();
    EXPECT_EQ(Ziz_ProvDbLoad(profiles_.c_str()), 1u);
    EXPECT_EQ(readFile(file_), broken); // not rewritten by the load
    EXPECT_EQ(Ziz_ProvDbGetLoginOnPC(), 0);
}

TEST_F(ZizProvDb, AnUnchangedFolderWritesNothing)
{
    ASSERT_EQ(Ziz_ProvDbLoad(profiles_.c_str()), 0u);
    ASSERT_EQ(Ziz_ProvDbSetTempDir("/tmp/app"), 0);
    // With the file gone, any write shows as the file coming back.
    ASSERT_EQ(remove(file_.c_str()), 0);
    // The same value again succeeds without a write; the different one below writes the file anew.
    EXPECT_EQ(Ziz_ProvDbSetTempDir("/tmp/app"), 0);
    EXPECT_FALSE(Zfile_IsExistFile(file_.c_str()));
    EXPECT_EQ(Ziz_ProvDbSetTempDir("/tmp/other"), 0);
    EXPECT_TRUE(Zfile_IsExistFile(file_.c_str()));
    EXPECT_STREQ(Ziz_ProvDbGetTempDir(), "/tmp/other");
}

TEST_F(ZizProvDb, BackupsKeepTheNewestThreeOnTheWallClock)
{
    // The copies are named by date and time, so the zone is fixed to make the expected names hold
    // on any machine.
    wexo::test::ZoneScope utc("UTC");
    FakeClock clock(0); // the driven wall clock: 2024-01-01 00:00:00 UTC
    auto drive = clock.driveAll();
    EXPECT_EQ(Ziz_ProvCfgSetBackupFileSize(0), 1);
    EXPECT_EQ(Ziz_ProvCfgSetBackupFileSize(-1), 1);
    ASSERT_EQ(Ziz_ProvCfgSetBackupFileSize(3), 0);
    ASSERT_EQ(mkdir(profiles_.c_str(), 0755), 0);
    // The app's other files and the profile's own copies are no backups of this file.
    ASSERT_TRUE(writeFile(profiles_ + "/contact.xml", "<CONTACTS/>"));
    // A dated name, so backups() lists it throughout, but it neither counts towards the three nor
    // is removed.
    ASSERT_TRUE(writeFile(profiles_ + "/20231231_235959_000.xml", "<PROVISION/>"));
    ASSERT_EQ(Ziz_ProvDbLoad(profiles_.c_str()), 0u);
    EXPECT_EQ(backups(), std::vector<std::string>{"20231231_235959_000.xml"});

    // Three writes within one second: three copies; a fourth in the same second drops its own.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Ziz_ProvDbSetLoginOnPC(i & 1), 0);
    // The clock stands still, so the millisecond part is raised to keep the names apart: 000, 001,
    // 002. The first set repeats the default 0 and still makes a copy, unlike the temp dir setter.
    EXPECT_EQ(backups(), (std::vector<std::string>{"20231231_235959_000.xml", "20240101_000000_000.xml",
                                                   "20240101_000000_001.xml", "20240101_000000_002.xml"}));
    clock.advanceMs(500);
    ASSERT_EQ(Ziz_ProvDbSetLoginOnPC(1), 0);
    // The foreign file and the three copies already held.
    EXPECT_EQ(backups().size(), 4u);
    EXPECT_FALSE(Zfile_IsExistFile((profiles_ + "/20240101_000000_500.xml").c_str()));
    // A second later the oldest goes.
    clock.advanceMs(1000);
    ASSERT_EQ(Ziz_ProvDbSetLoginOnPC(0), 0);
    // 500 ms and then 1000 ms have passed, hence 000001_500. It takes the place of 000000_000,
    // which keeps the count at three.
    EXPECT_EQ(backups(), (std::vector<std::string>{"20231231_235959_000.xml", "20240101_000000_001.xml",
                                                   "20240101_000000_002.xml", "20240101_000001_500.xml"}));
    // Each copy is the file as it was before the write.
    EXPECT_NE(readFile(profiles_ + "/20240101_000001_500.xml").find("login_on_pc=\"1\""), std::string::npos);
    EXPECT_TRUE(Zfile_IsExistFile((profiles_ + "/contact.xml").c_str()));
}

TEST_F(ZizProvDb, ConfiguredFileNameIsACopy)
{
    EXPECT_EQ(Ziz_ProvCfgGetUseDft(), 1);
    EXPECT_STREQ(Ziz_ProvCfgGetFileName(), "");
    EXPECT_EQ(Ziz_ProvCfgSetFileName(std::string(1024, 'a').c_str()), 1);
    std::string name = dir_.file("device.xml");
    ASSERT_EQ(Ziz_ProvCfgSetFileName(name.c_str()), 0);
    const std::string kept = name;
    // The length stays the same, so the very buffer handed to the setter is overwritten; a stored
    // pointer would now read as x's.
    name.assign(name.size(), 'x'); // the caller's text changes: the setting does not
    EXPECT_EQ(Ziz_ProvCfgGetFileName(), kept);
    ASSERT_EQ(Ziz_ProvDbLoad(profiles_.c_str()), 0u);
    EXPECT_TRUE(Zfile_IsExistFile(kept.c_str()));
    // A configured name replaces the default path altogether: the load writes there and leaves
    // provisions.xml uncreated.
    EXPECT_FALSE(Zfile_IsExistFile(file_.c_str()));
}

} // namespace ziz_prov_db_test
