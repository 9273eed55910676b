// wexo:sanitize
// The client configuration before Ziz_CliInit: log levels as the masks of the media engine,
// the OS layer, the resolver and the component framework and what the app's log functions
// then write; the bounds of folders, app version and trace; the log sizes; and the store
// password as the key of the scrambled log file, read back from the file.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "mme/mme_util.h"
#include "protocol/dns/dns_sres.h"
#include "tests/ziz/ziz_test_env.h"
#include "zos/zos_file.h"
#include "zos/zos_logtask.h"

namespace {

using wexo::test::ZizTest;

class ZizCliCfg : public ZizTest {};

TEST_F(ZizCliCfg, LevelsGiveOneMaskToEveryLogAndSwitchTheMediaLog)
{
    const uint32_t masks[] = {0, 0x3, 0x207, 0x10207, 0x30207, 0x30207, 0x30207, 0x30207};
    for (unsigned level = 0; level < 8; ++level) {
        SCOPED_TRACE(level);
        EXPECT_EQ(Ziz_CliCfgSetLogLevel(level), 0);
        EXPECT_EQ(Zos_CfgLocate()->iLogLevel, masks[level]);
        EXPECT_EQ(Msf_CfgGetLogLevel(), masks[level]);
        EXPECT_EQ(Dns_CfgLocate()->iLogLevel, masks[level]);
        EXPECT_EQ(static_cast<uint32_t>(Mme_CfgLocate()->iLogLevel), masks[level]);
        EXPECT_EQ(Mme_CfgGetLogPrint(), level == 0 ? 0 : 1);
    }
    EXPECT_EQ(Ziz_EnvLocate(), nullptr); // all before the client exists
}

TEST_F(ZizCliCfg, AppLogLinesFollowTheClientMask)
{
    startOs();
    struct Case {
        unsigned level;
        bool err, info, dbg;
    } cases[] = {{0, false, false, false}, {1, true, false, false}, {2, true, true, false},
                 {3, true, true, true},    {4, true, true, true},   {7, true, true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        Ziz_CliCfgSetLogLevel(c.level);
        log_.clear();
        Ziz_AnyLogErrStr("APP", "err %d", 1);
        Ziz_AnyLogInfoStr("APP", "info %s", "x");
        Ziz_AnyLogDbgStr("APP", "dbg %u", 3u);
        Ziz_AnyLogStr("APP", 1, "typed err");
        Ziz_AnyLogStr("APP", 2, "typed %s info");
        Ziz_AnyLogStr("APP", 3, "typed dbg");
        Ziz_AnyLogStr("APP", 4, "typed other");
        EXPECT_EQ(log_.has("err 1", ZOS_LOG_LEVEL_ERROR), c.err);
        EXPECT_EQ(log_.has("typed err", ZOS_LOG_LEVEL_ERROR), c.err);
        EXPECT_EQ(log_.has("info x", ZOS_LOG_LEVEL_INFO), c.info);
        EXPECT_EQ(log_.has("typed %s info", ZOS_LOG_LEVEL_INFO), c.info); // a text, not a format
        EXPECT_EQ(log_.has("dbg 3", ZOS_LOG_LEVEL_DEBUG), c.dbg);
        EXPECT_EQ(log_.has("typed dbg", ZOS_LOG_LEVEL_DEBUG), c.dbg);
        EXPECT_FALSE(log_.has("typed other"));
        for (const auto &l : log_.lines()) {
            if (l.text.find("err 1") != std::string::npos) {
                EXPECT_EQ(l.module, "APP");
            }
        }
    }
    // The client's mask alone decides, whatever the OS layer's log takes.
    Zos_CfgSetLogLevel(0x3FFFF);
    Msf_CfgSetLogLevel(0x3);
    log_.clear();
    Ziz_AnyLogInfoStr("APP", "quiet");
    Ziz_AnyLogErrStr("APP", "loud");
    EXPECT_FALSE(log_.has("quiet"));
    EXPECT_TRUE(log_.has("loud"));
    Ziz_AnyLogFlush();
    Msf_CfgSetLogLevel(0x207);
    Ziz_AnyLogFlush();
    EXPECT_TRUE(log_.has("any log flush.", ZOS_LOG_LEVEL_INFO));
}

TEST_F(ZizCliCfg, LogFolderBoundsAndTheCurrentFolder)
{
    // A folder of 499 characters whose parent exists: created and used by both logs.
    std::string parent = dir_.path();
    while (499 - parent.size() - 1 > 200) {
        parent += "/" + std::string(150, 'p');
        ASSERT_EQ(mkdir(parent.c_str(), 0755), 0) << parent;
    }
    std::string dir = parent + "/" + std::string(499 - parent.size() - 1, 'd');
    ASSERT_EQ(dir.size(), 499u);
    EXPECT_EQ(Ziz_CliCfgSetLogDir(dir.c_str()), 0);
    EXPECT_TRUE(Zfile_IsExistDir(dir.c_str()));
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(std::string(Ziz_CliCfgGetLogDir()), dir);
    EXPECT_EQ(std::string(Mme_CfgGetLogDir()), dir);
    EXPECT_EQ(std::string(Zos_CfgLocate()->acLogFile), dir + "/ziz.log");

    const std::string tooLong = dir + "x";
    EXPECT_EQ(Ziz_CliCfgSetLogDir(tooLong.c_str()), 1);
    EXPECT_TRUE(log_.has("Directory too long.", ZOS_LOG_LEVEL_ERROR));
    EXPECT_EQ(std::string(Ziz_CliCfgGetLogDir()), dir);

    EXPECT_EQ(Ziz_CliCfgSetLogDir(""), 0);
    EXPECT_STREQ(Ziz_CliCfgGetLogDir(), ".");
    EXPECT_STREQ(Zos_CfgLocate()->acLogFile, "./ziz.log");
    EXPECT_STREQ(Mme_CfgGetLogDir(), ".");
}

TEST_F(ZizCliCfg, TextBoundsSizesAndSwitches)
{
    EXPECT_EQ(Ziz_CliCfgSetAppVer(std::string(100, 'v').c_str()), 0);
    EXPECT_EQ(std::string(Ziz_CliCfgGetAppVer()), std::string(63, 'v'));

    EXPECT_EQ(Ziz_CliCfgSetTrace(std::string(1023, 't').c_str()), 0);
    EXPECT_EQ(Ziz_CliCfgSetTrace(std::string(1024, 'u').c_str()), 1);
    EXPECT_EQ(std::string(Ziz_CliCfgGetTrace()), std::string(1023, 't'));

    const uint32_t count = Zos_CfgGetLogFileCount();
    EXPECT_EQ(Ziz_CliCfgSetLogSize(1, 123456), 0);
    EXPECT_EQ(Zos_CfgGetLogFileCount(), count);
    EXPECT_EQ(Zos_CfgGetLogFileSize(), 123456u);
    EXPECT_EQ(Ziz_CliCfgSetLogSize(100, 2000), 0);
    EXPECT_EQ(Zos_CfgGetLogFileCount(), 64u);

    EXPECT_EQ(Ziz_CliCfgSetMmeLogFileUnreadable(1), 0);
    EXPECT_STREQ(Mme_CfgGetLogFile(), "mme.slog");
    EXPECT_EQ(Ziz_CliCfgSetMmeLogFileUnreadable(0), 0);
    EXPECT_STREQ(Mme_CfgGetLogFile(), "mme.log");

    // The analytics folder: owner only, bounded, empty allowed.
    const std::string ulma = dir_.file("ulma");
    EXPECT_EQ(Ziz_CliCfgSetUlmaLogDir(ulma.c_str()), 0);
    struct stat st {};
    ASSERT_EQ(stat(ulma.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(std::string(Ziz_CliCfgGetUlmaLogDir()), ulma);
    EXPECT_EQ(Ziz_CliCfgSetUlmaLogDir(std::string(512, 'x').c_str()), 1);
    EXPECT_EQ(Ziz_CliCfgSetUlmaLogDir(dir_.file("no/such/parent").c_str()), 1);
    EXPECT_TRUE(log_.has("Ziz_CliCfgSetUlmaLogDir create <" + dir_.file("no/such/parent") + ">."));
    EXPECT_EQ(std::string(Ziz_CliCfgGetUlmaLogDir()), ulma);
    EXPECT_EQ(Ziz_CliCfgSetUlmaLogDir(""), 0);
    EXPECT_STREQ(Ziz_CliCfgGetUlmaLogDir(), "");

    EXPECT_EQ(Ziz_CliCfgSetWaitMsBeforeSuspend(5000), 0);
    EXPECT_TRUE(Common::getSleepSuspend());
    EXPECT_EQ(Ziz_CliCfgSetWaitMsBeforeSuspend(0), 0);
    EXPECT_FALSE(Common::getSleepSuspend());
    EXPECT_EQ(Ziz_CliCfgSetWaitMsBeforeSuspend(static_cast<unsigned long>(-1)), 0); // -1 as int
    EXPECT_FALSE(Common::getSleepSuspend());

    EXPECT_EQ(Ziz_CliCfgSetDiagEnable(1), 0);
    EXPECT_EQ(Ziz_CliCfgGetDiagEnable(), 1);
    EXPECT_EQ(Ziz_CliCfgSetProvisionUnreadable(7), 0);
    EXPECT_EQ(Ziz_CliCfgGetProvisionUnreadable(), 1);
    EXPECT_EQ(Ziz_EnvLocate(), nullptr);
}

// The bytes of every file in a folder, one after the other.
std::string folderBytes(const std::string &dir)
{
    std::string all;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                all += wexo::test::readFile(dir + "/" + e->d_name);
        closedir(d);
    }
    return all;
}

std::string xorBytes(const std::string &s, uint8_t key)
{
    std::string out = s;
    for (char &c : out)
        c = static_cast<char>(c ^ key);
    return out;
}

TEST_F(ZizCliCfg, TheStorePasswordScramblesTheLogFileAndAnEmptyOneLeavesItPlain)
{
    struct Case {
        const char *password; // null: the default
        bool plain;
    } cases[] = {{nullptr, false}, {"123457", false}, {"", true}};
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.password ? c.password : "(default)");
        if (c.password) {
            EXPECT_EQ(Ziz_CliCfgSetFixedPassword(c.password), 0);
        }
        const std::string password = Common::getFixedPassword().c_str();
        if (!c.password) {
            EXPECT_EQ(password.size(), 6u);
        }
        const std::string logDir = dir_.file("log" + std::to_string(round++));
        ASSERT_EQ(Ziz_CliCfgSetLogDir(logDir.c_str()), 0);
        Zos_CfgSetLogFileEnable(1);
        Zos_CfgSetLogTaskSupt(0);
        ASSERT_EQ(Ziz_CliCfgSetLogConfusionEnable(1), 0);
        EXPECT_EQ(std::string(Zos_CfgGetLogConfusionKey()), password);
        startOs();
        Ziz_CliCfgSetLogLevel(2);
        const std::string text = "scramble check " + std::to_string(round);
        Ziz_AnyLogInfoStr("APP", "%s", text.c_str());
        Zos_LogFlush(Zos_LogGetZosId());
        Ziz_EnvDestroy();
        Zos_SysDestroy();
        const std::string bytes = folderBytes(logDir);
        const uint8_t key = static_cast<uint8_t>(std::strtoul(password.c_str(), nullptr, 10));
        if (c.plain) {
            EXPECT_NE(bytes.find(text), std::string::npos);
            // The app's lines carry the id text of nine blanks and a zero.
            EXPECT_NE(bytes.find("         0 " + text), std::string::npos);
        } else {
            ASSERT_NE(key, 0);
            EXPECT_EQ(bytes.find(text), std::string::npos);
            EXPECT_NE(xorBytes(bytes, key).find(text), std::string::npos);
        }
        for (const auto &l : log_.lines()) {
            if (!password.empty()) {
                EXPECT_EQ(l.text.find(password), std::string::npos) << l.text;
            }
        }
        Zos_OsenvDetach();
        quiet();
    }
    EXPECT_EQ(Ziz_CliCfgSetLogConfusionEnable(0), 0);
    EXPECT_EQ(Zos_CfgGetLogConfusionType(), 0u);
}

TEST_F(ZizCliCfg, APasswordSetWhileScramblingFollowsAsTheKey)
{
    ASSERT_EQ(Ziz_CliCfgSetLogConfusionEnable(1), 0);
    EXPECT_EQ(Ziz_CliCfgSetFixedPassword("987654"), 0);
    EXPECT_STREQ(Zos_CfgGetLogConfusionKey(), "987654");
    EXPECT_STREQ(Common::getFixedPassword().c_str(), "987654");
    // The OS layer scrambles with decimal keys only; the password is kept all the same.
    EXPECT_EQ(Ziz_CliCfgSetFixedPassword("pass word"), 1);
    EXPECT_STREQ(Common::getFixedPassword().c_str(), "pass word");
    EXPECT_STREQ(Zos_CfgGetLogConfusionKey(), "987654");
    for (const auto &l : log_.lines())
        EXPECT_EQ(l.text.find("pass word"), std::string::npos) << l.text;
}

} // namespace
