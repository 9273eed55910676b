// wexo:sanitize
// Profiles: which folders count as profiles, creating, selecting, saving with dated backups
// (xmllint after each save) and deleting; names that would leave the profiles folder; the 64
// extension parameters with their cipher flag and the login preferences.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/support/clock_drive.h"
#include "tests/ziz/prof_fixture.h"
#include "util/xml/xml.h"
#include "ziz/ziz.h"
#include "ziz/ziz_prof.h"
#include "ziz/ziz_prof_db.h"
#include "zos/zos_file.h"
#include "zos/zos_mem.h"

namespace ziz_prof_test {

using wexo::test::FakeClock;
using wexo::test::haveProgram;
using wexo::test::ProfTest;
using wexo::test::readFile;
using wexo::test::runOracle;
using wexo::test::shellQuote;
using wexo::test::writeFile;

class ZizProf : public ProfTest {
protected:
    void init(int backups = 0)
    {
        if (backups) {
            ASSERT_EQ(Ziz_ProfCfgSetBackupFileSize(backups), 0);
        }
        ASSERT_EQ(Ziz_ProfInit(profiles_.c_str()), 0u);
    }
    std::string user(const std::string &name) const { return profiles_ + "/" + name; }
    static std::vector<std::string> dated(const std::string &dir)
    {
        std::vector<std::string> out;
        ZDIR d = nullptr;
        if (Zfile_DirOpen(dir.c_str(), &d) != 0)
            return out;
        char *name = nullptr;
        ST_ZFILE_INFO info;
        while (Zfile_DirReadX(d, &name, &info) == 0) {
            if (Msf_BackupIsDatedName(name))
                out.push_back(name);
            Zos_SysStrFree(name);
        }
        Zfile_DirClose(d);
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(ZizProf, OnlyFoldersHoldingAProvisionFileCount)
{
    init();
    EXPECT_EQ(Ziz_ProfGetUserSize(), 0); // no profiles folder yet
    ASSERT_EQ(mkdir(profiles_.c_str(), 0755), 0);
    for (const char *u : {"alice", "bob", "carol", ".hidden", "empty"})
        ASSERT_EQ(mkdir(user(u).c_str(), 0755), 0);
    for (const char *u : {"alice", "bob", "carol", ".hidden"})
        ASSERT_TRUE(writeFile(user(u) + "/provision-v1.xml", "<PROVISION/>"));
    ASSERT_EQ(mkdir((user("empty") + "/provision-v1.xml").c_str(), 0755), 0); // a folder is no file
    ASSERT_TRUE(writeFile(user("plainfile"), "x"));
    ASSERT_EQ(symlink(user("alice").c_str(), user("link").c_str()), 0);

    EXPECT_EQ(Ziz_ProfGetUserSize(), 3);
    std::set<std::string> names;
    for (int i = 0; i < 3; ++i)
        names.insert(Ziz_ProfGetUser(i));
    EXPECT_EQ(names, (std::set<std::string>{"alice", "bob", "carol"}));
    EXPECT_STREQ(Ziz_ProfGetUser(3), "");
    EXPECT_STREQ(Ziz_ProfGetUser(-1), "");
    EXPECT_EQ(Ziz_ProfExistUser("alice"), 1);
    EXPECT_EQ(Ziz_ProfExistUser("empty"), 0);
    EXPECT_EQ(Ziz_ProfExistUser(".hidden"), 0);
    EXPECT_EQ(Ziz_ProfExistUser("nobody"), 0);
    EXPECT_EQ(Ziz_ProfExistUser("link"), 0);
    EXPECT_TRUE(log_.has("ProfGetUserSize 3."));
    // Not opened: no current user even after a selection.
    ASSERT_EQ(Ziz_ProfSelectUser("alice"), 0);
    EXPECT_EQ(Ziz_ProfGetCurUser(), nullptr);
    Ziz_EnvLocate()->ucOpened = 1;
    EXPECT_STREQ(Ziz_ProfGetCurUser(), "alice");
    ASSERT_EQ(Ziz_ProfSelectUser(nullptr), 0);
    EXPECT_STREQ(Ziz_ProfGetCurUser(), "");
    Ziz_EnvLocate()->ucOpened = 0;
}

TEST_F(ZizProf, CreateSelectSaveKeepsThreeBackupsAndDeleteRemovesTheFolder)
{
    wexo::test::ZoneScope utc("UTC");
    FakeClock clock(0); // the driven wall clock: 2024-01-01 00:00:00 UTC
    auto drive = clock.driveAll();
    init(3);
    EXPECT_EQ(Ziz_ProfSave(), 1); // nothing selected
    ASSERT_EQ(Ziz_ProfCreateUser("alice"), 0);
    EXPECT_EQ(Ziz_ProfExistUser("alice"), 0); // no file until it is opened
    // A file left behind in the folder is no profile of the new user.
    ASSERT_TRUE(writeFile(user("alice") + "/provision-v1.xml", "<PROVISION><stale/></PROVISION>"));
    ASSERT_EQ(Ziz_ProfCreateUser("alice"), 0);
    EXPECT_FALSE(Zfile_IsExistFile((user("alice") + "/provision-v1.xml").c_str()));
    EXPECT_EQ(Ziz_ProfSelectUser("nobody"), 1);
    EXPECT_TRUE(log_.has("ProfSelect <nobody> without profile(" + user("nobody") + ")."));

    ASSERT_EQ(Ziz_ProfSelectUser("alice"), 0);
    const std::string file = user("alice") + "/provision-v1.xml";
    ASSERT_TRUE(Zfile_IsExistFile(file.c_str()));
    EXPECT_EQ(Ziz_ProfExistUser("alice"), 1);
    EXPECT_EQ(Ziz_ProfGetUserSize(), 1);
    const bool lint = haveProgram("xmllint");
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(Ziz_ProfDbSetExtParm("Ue.Version", ("v" + std::to_string(i) + "<&>").c_str()), 0);
        ASSERT_EQ(Ziz_ProfSave(), 0);
        if (lint) {
            EXPECT_EQ(runOracle("xmllint --noout " + shellQuote(file)).exitCode, 0) << i;
        }
        clock.advanceMs(1500);
    }
    // Four saves, the newest three copies kept; each copy is the file as saved.
    EXPECT_EQ(dated(user("alice")), (std::vector<std::string>{"20240101_000001_500.xml", "20240101_000003_000.xml",
                                                              "20240101_000004_500.xml"}));
    EXPECT_EQ(readFile(user("alice") + "/20240101_000004_500.xml"), readFile(file));
    EXPECT_FALSE(Zfile_IsExistFile((file + "2ss").c_str()));
    EXPECT_FALSE(Zfile_IsExistFile((file + "2ss.tmp").c_str()));
    EXPECT_NE(readFile(file).find("v3&lt;&amp;&gt;"), std::string::npos);
    // The scrambled form's copy too (made from the file, not from the text).
    ASSERT_EQ(Ziz_CliCfgSetProvisionUnreadable(1), 0);
    ASSERT_EQ(Ziz_ProfSave(), 0);
    EXPECT_EQ(readFile(file).compare(0, 4, "\x00\x8B\xAD\xCF", 4), 0);
    EXPECT_EQ(readFile(user("alice") + "/" + dated(user("alice")).back()), readFile(file));
    ASSERT_EQ(Ziz_CliCfgSetProvisionUnreadable(0), 0);
    clock.advanceMs(1500);

    // The saved value comes back from the file.
    ASSERT_EQ(Ziz_ProfDbSetExtParm("Ue.Version", "changed"), 0);
    ASSERT_EQ(Ziz_ProfLoadProvision(), 0);
    EXPECT_STREQ(Ziz_ProfDbGetExtParm("Ue.Version"), "v3<&>");

    // A later selection finds the copies on disk: a further save still keeps three.
    ASSERT_EQ(Ziz_ProfSelectUser("alice"), 0);
    ASSERT_EQ(Ziz_ProfSave(), 0);
    EXPECT_EQ(dated(user("alice")).size(), 3u);

    EXPECT_EQ(Ziz_ProfDeleteUser("alice"), 0);
    EXPECT_FALSE(Zfile_IsExistDir(user("alice").c_str()));
    EXPECT_TRUE(Zfile_IsExistDir(profiles_.c_str()));
    EXPECT_EQ(Ziz_ProfDeleteUser("alice"), 0);
}

TEST_F(ZizProf, NamesOutsideOneFolderAreRefusedAndNothingOutsideChanges)
{
    init();
    ASSERT_EQ(mkdir(profiles_.c_str(), 0755), 0);
    // Beside the profiles folder: what "../x" names.
    ASSERT_EQ(mkdir(dir_.file("x").c_str(), 0755), 0);
    ASSERT_TRUE(writeFile(dir_.file("x") + "/provision-v1.xml", "<PROVISION/>"));
    ASSERT_EQ(mkdir(dir_.file(".x").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(user("a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((user("a") + "/b").c_str(), 0755), 0);
    ASSERT_TRUE(writeFile(user("a") + "/b/provision-v1.xml", "<PROVISION/>"));
    for (const char *bad : {"../x", "a/b", ".x", "..", ".", "/etc", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Ziz_ProfCreateUser(bad), 1);
        EXPECT_EQ(Ziz_ProfDeleteUser(bad), 1);
        EXPECT_EQ(Ziz_ProfExistUser(bad), 0);
        if (*bad) {
            EXPECT_EQ(Ziz_ProfSelectUser(bad), 1);
        }
    }
    EXPECT_EQ(Ziz_ProfCreateUser(nullptr), 1);
    EXPECT_EQ(Ziz_ProfDeleteUser(nullptr), 1);
    EXPECT_EQ(Ziz_ProfCreateUser(std::string(300, 'u').c_str()), 1);
    EXPECT_EQ(readFile(dir_.file("x") + "/provision-v1.xml"), "<PROVISION/>");
    EXPECT_TRUE(Zfile_IsExistDir(dir_.file(".x").c_str()));
    EXPECT_EQ(readFile(user("a") + "/b/provision-v1.xml"), "<PROVISION/>");
    EXPECT_FALSE(Zfile_IsExistDir(user(".x").c_str()));

    // A link in the profiles folder goes itself; the folder it names stays whole.
    ASSERT_EQ(symlink(dir_.file("x").c_str(), user("link").c_str()), 0);
    EXPECT_EQ(Ziz_ProfCreateUser("link"), 1);
    EXPECT_EQ(Ziz_ProfSelectUser("link"), 1);
    EXPECT_EQ(Ziz_ProfDeleteUser("link"), 0);
    EXPECT_FALSE(Zfile_IsExistFile(user("link").c_str()));
    EXPECT_EQ(readFile(dir_.file("x") + "/provision-v1.xml"), "<PROVISION/>");
}

TEST_F(ZizProf, SixtyFourExtensionParametersWithTheirCipherFlag)
{
    EXPECT_EQ(Ziz_ProfDbGetExtParm("a"), nullptr);
    init();
    ASSERT_EQ(Ziz_ProfSelectUser(nullptr), 0); // the single-user profile
    EXPECT_TRUE(Zfile_IsExistFile((profiles_ + "/provision-v1.xml").c_str()));
    int dec = -1;
    EXPECT_EQ(Ziz_ProfDbGetExtParmInner("absent", &dec), nullptr);
    EXPECT_EQ(dec, 0);

    const std::string secret = "s3cret-Value";
    ASSERT_EQ(Ziz_ProfDbSetExtParmInner("Arc.Password", secret.c_str(), 1), 0);
    ST_ZIZ_PROF_DB *db = Ziz_ProfDbLocate();
    ASSERT_NE(db, nullptr);
    ASSERT_NE(db->astExt[0].pcValue, nullptr);
    EXPECT_EQ(std::string(db->astExt[0].pcValue).rfind("ENC(", 0), 0u);
    EXPECT_STREQ(Ziz_ProfDbGetExtParmInner("Arc.Password", &dec), secret.c_str());
    EXPECT_EQ(dec, 1);
    ASSERT_EQ(Ziz_ProfDbSetExtParm("plain", "a&amp;b"), 0); // stored as given
    EXPECT_STREQ(Ziz_ProfDbGetExtParmInner("plain", &dec), "a&amp;b");
    EXPECT_EQ(dec, 0);
    ASSERT_EQ(Ziz_ProfDbSetExtParm("plain", "new"), 0);
    EXPECT_STREQ(Ziz_ProfDbGetExtParm("plain"), "new");
    // A null value for an absent name takes a slot with an empty value; for a present one frees it.
    ASSERT_EQ(Ziz_ProfDbSetExtParm("nothing", nullptr), 0);
    EXPECT_STREQ(Ziz_ProfDbGetExtParm("nothing"), "");
    ASSERT_EQ(Ziz_ProfDbSetExtParm("plain", nullptr), 0);
    EXPECT_EQ(Ziz_ProfDbGetExtParm("plain"), nullptr);

    for (int i = 0; i < 62; ++i)
        ASSERT_EQ(Ziz_ProfDbSetExtParm(("k" + std::to_string(i)).c_str(), "v"), 0) << i;
    EXPECT_EQ(Ziz_ProfDbSetExtParm("one-too-many", "v"), 1);
    EXPECT_TRUE(log_.has("ProfDbSetExtParmInner name<one-too-many> no slot."));
    EXPECT_EQ(Ziz_ProfDbSetExtParm("k5", "still"), 0); // a known name still changes
    ASSERT_EQ(Ziz_ProfDbSetExtParm("k0", nullptr), 0);
    EXPECT_EQ(Ziz_ProfDbSetExtParm("one-too-many", "v"), 0);
    EXPECT_EQ(Ziz_ProfDbSetExtParm(std::string(5000, 'v').c_str(), nullptr), 1);

    // Saved enciphered: the secret is neither in the file nor in any log line.
    ASSERT_EQ(Ziz_ProfSave(), 0);
    EXPECT_EQ(readFile(profiles_ + "/provision-v1.xml").find(secret), std::string::npos);
    EXPECT_TRUE(logFree(secret));
    EXPECT_TRUE(logFree("a&amp;b"));

    // With an empty store password values are stored plain and "ENC(...)" reads back as written.
    Common::setFixedPassword(Common::String(""));
    ASSERT_EQ(Ziz_ProfDbSetExtParmInner("k1", "open", 1), 0);
    EXPECT_STREQ(Ziz_ProfDbGetExtParmInner("k1", &dec), "open");
    EXPECT_EQ(dec, 0);
    const std::string enc = Ziz_ProfDbLocate()->astExt[0].pcValue;
    EXPECT_STREQ(Ziz_ProfDbGetExtParmInner("Arc.Password", &dec), enc.c_str());
    EXPECT_EQ(dec, 0);
}

TEST_F(ZizProf, LoginPreferencesAndTheirFallbacks)
{
    Ziz_ProfDbDetach();
    EXPECT_STREQ(Ziz_ProfDbGetAppVer(), "");
    EXPECT_EQ(Ziz_ProfDbSetAppVer("1.0"), 1);
    EXPECT_EQ(Ziz_ProfDbSetAutoLogin(1), 0);
    EXPECT_EQ(Ziz_ProfDbGetAutoLogin(), 0);
    EXPECT_STREQ(Ziz_ProfDbGetCountryCode(), "");
    ASSERT_EQ(Ziz_ProfDbAttach(), 0u);
    init();
    ASSERT_EQ(Ziz_ProfSelectUser(nullptr), 0);
    EXPECT_EQ(Ziz_ProfDbGetAppVer(), nullptr);
    EXPECT_EQ(Ziz_ProfDbGetRemPwd(), 1);
    EXPECT_EQ(Ziz_ProfDbGetCpEnable(), 1);
    ASSERT_EQ(Ziz_ProfDbSetAppVer("1.0"), 0);
    ASSERT_EQ(Ziz_ProfDbSetAutoLogin(2), 0);
    EXPECT_EQ(Ziz_ProfDbGetAutoLogin(), 0); // only a stored 1 is on
    ASSERT_EQ(Ziz_ProfDbSetAutoLogin(1), 0);
    ASSERT_EQ(Ziz_ProfDbSetCountryCode("86"), 0);
    ASSERT_EQ(Ziz_ProfDbSetAvatarFile("/a.png"), 0);
    ASSERT_EQ(Ziz_ProfSave(), 0);
    ASSERT_EQ(Ziz_ProfDbSetCountryCode("1"), 0);
    ASSERT_EQ(Ziz_ProfLoadProvision(), 0);
    EXPECT_STREQ(Ziz_ProfDbGetAppVer(), "1.0");
    EXPECT_EQ(Ziz_ProfDbGetAutoLogin(), 1);
    EXPECT_STREQ(Ziz_ProfDbGetCountryCode(), "86");
    EXPECT_STREQ(Ziz_ProfDbGetAvatarFile(), "/a.png");
    ASSERT_EQ(Ziz_ProfDbSetRemPwd(0), 0);
    EXPECT_EQ(Ziz_ProfDbGetRemPwd(), 0);
    EXPECT_EQ(Ziz_ProfResetProvision(), 0); // birth values again
    EXPECT_EQ(Ziz_ProfDbGetRemPwd(), 1);
}

TEST_F(ZizProf, WithProfileFilesOffNothingIsWritten)
{
    EXPECT_EQ(Ziz_ProfCfgSetBackupFileSize(0), 1);
    EXPECT_EQ(Ziz_ProfCfgGetUseDft(), 1);
    EXPECT_EQ(Ziz_ProfCfgSetUseDft(0), 1);
    EXPECT_EQ(Ziz_ProfCfgGetUseDft(), 0);
    init();
    EXPECT_EQ(Ziz_ProfCreateUser("alice"), 1);
    EXPECT_EQ(Ziz_ProfGetUserSize(), 0);
    EXPECT_EQ(Ziz_ProfSelectUser("alice"), 0); // birth values in memory
    EXPECT_EQ(Ziz_ProfSave(), 1);
    EXPECT_STREQ(Ziz_ProfGetDir(), "");
    EXPECT_FALSE(Zfile_IsExistDir(profiles_.c_str()));
    EXPECT_EQ(Ziz_ProfDbSetExtParm("k", "v"), 0); // the store still runs
    EXPECT_STREQ(Ziz_ProfDbGetExtParm("k"), "v");
}

} // namespace ziz_prof_test

namespace ziz_prof_test {

TEST_F(ZizProf, CleanTempFilesEmptiesTheFolderAndKeepsIt)
{
    init();
    EXPECT_EQ(Ziz_CliCleanTempFiles(), 1); // no temporary folder before the client opens
    const std::string temp = dir_.file("temp");
    ASSERT_EQ(mkdir(temp.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((temp + "/sub").c_str(), 0755), 0);
    ASSERT_TRUE(writeFile(temp + "/sub/a.tmp", "a"));
    ASSERT_TRUE(writeFile(temp + "/b.tmp", "b"));
    ASSERT_TRUE(writeFile(dir_.file("outside.txt"), "keep"));
    ASSERT_EQ(symlink(dir_.file("outside.txt").c_str(), (temp + "/link").c_str()), 0);
    ST_ZIZ_PROF_ENV *p = Ziz_ProfLocate();
    p->pcTempDir = Zos_SysStrAlloc(temp.c_str()); // what Ziz_CliOpen sets
    EXPECT_STREQ(Ziz_ProfGetTempDir(), temp.c_str());
    EXPECT_EQ(Ziz_CliCleanTempFiles(), 0);
    EXPECT_TRUE(Zfile_IsExistDir(temp.c_str()));
    struct stat st;
    EXPECT_NE(lstat((temp + "/link").c_str(), &st), 0);
    EXPECT_FALSE(Zfile_IsExistFile((temp + "/b.tmp").c_str()));
    EXPECT_FALSE(Zfile_IsExistDir((temp + "/sub").c_str()));
    EXPECT_EQ(readFile(dir_.file("outside.txt")), "keep");
}

} // namespace ziz_prof_test
