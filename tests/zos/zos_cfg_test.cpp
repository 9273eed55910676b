/*
 * Checks the configuration's defaults and how its setters accept, adjust or refuse values. The
 * settings belong to an environment that the first getter creates and Zos_OsenvDetach ends, after
 * which the defaults are back. Setters return 0 even when they adjust a value to fit, and 1 when
 * they refuse it, so the tests read the setting back after the call. Where a field is checked
 * directly, the record comes from Zos_CfgLocate.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/zos/zos_test_env.h"
#include "zos/zos_cfg.h"
#include "zos/zos_osdep.h"

using Cfg = wexo::test::ZosEnvTest;

TEST_F(Cfg, FirstGetterCreatesEnvironmentWithDefaults)
{
    // Must come before any getter, since the getter on the next line brings the environment into
    // being.
    EXPECT_EQ(Zos_OsenvLocate(), nullptr);
    EXPECT_EQ(Zos_CfgGetTaskCount(), 50u);
    EXPECT_NE(Zos_OsenvLocate(), nullptr);
    EXPECT_EQ(Zos_CfgGetOsMutexSupt(), 1);
    EXPECT_EQ(Zos_CfgGetOsSharexSupt(), 1);
    EXPECT_EQ(Zos_CfgGetOsSocketRO(), 0);
    EXPECT_EQ(Zos_CfgGetLogFileSize(), 100000u);
    EXPECT_EQ(Zos_CfgGetLogFileCount(), 10u);
    EXPECT_EQ(Zos_CfgGetLogCellCount(), 10u);
    EXPECT_EQ(Zos_CfgGetLogTaskPriority(), 8u);
    EXPECT_EQ(Zos_CfgGetModDrvMode(), 1u);
    EXPECT_EQ(Zos_CfgGetQueueSize(), 100u);
    EXPECT_EQ(Zos_CfgGetWaitSecBeforeAbort(), 10u);
    EXPECT_EQ(Zos_CfgGetTimerCount(), 600u);
    EXPECT_EQ(Zos_CfgGetTimerDrvMode(), 0u);
    EXPECT_EQ(Zos_CfgGetTimerTaskPriority(), 4);
    // The default is the pattern text itself, with no date filled in.
    EXPECT_STREQ(Zos_CfgGetDiagBufFileName(), "event-YYYYMMDD-hhmmss-fff.log");
    EXPECT_STREQ(Zos_CfgGetDiagBufDir(), ".");
    // Only the scheme and the last nine characters, "/eventlog", are checked; the host between
    // them is left open.
    std::string uri = Zos_CfgGetDiagUploadUri();
    EXPECT_EQ(uri.rfind("https://", 0), 0u);
    EXPECT_EQ(uri.substr(uri.size() - 9), "/eventlog");
    EXPECT_EQ(Zos_CfgGetDiagIntervalMs(), 3600000u);
    EXPECT_EQ(Zos_CfgGetDiagMinCommitCount(), 500u);
    EXPECT_STREQ(Zos_CfgGetLogDir(), "");
    ST_ZOS_CFG *c = Zos_CfgLocate();
    EXPECT_STREQ(c->acLogFile, "zos.log");
    EXPECT_EQ(c->iLogLevel, 0xFFFFu);
    EXPECT_STREQ(c->stMemPoolInfo.pcName, "zos memory");
    EXPECT_EQ(c->stMemPoolInfo.ucBktCount, 13);
    EXPECT_EQ(c->stMemPoolInfo.pfnAlloc, nullptr);
    EXPECT_EQ(c->stDbufPoolInfo.ucBktCount, 12);
    EXPECT_EQ(c->stDbufPoolInfo.pstBktInfo[0].iSize, 56u);
    EXPECT_EQ(c->stPMemPoolInfo.pstBktInfo[8].iSize, 65536u);
}

TEST_F(Cfg, SettersStoreAndRefuse)
{
    // Too few files is an error but too many is not: 1 is refused, while 100 returns 0 and is
    // stored as 64. The real count has to be read back.
    EXPECT_EQ(Zos_CfgSetLogFileCount(1), 1u);
    EXPECT_EQ(Zos_CfgSetLogFileCount(100), 0u);
    EXPECT_EQ(Zos_CfgGetLogFileCount(), 64u);
    EXPECT_EQ(Zos_CfgSetLogFileCount(2), 0u);
    EXPECT_EQ(Zos_CfgGetLogFileCount(), 2u);

    // One below 1000 is refused, and the default interval stays in place.
    EXPECT_EQ(Zos_CfgSetDiagIntervalMs(999), 1u);
    EXPECT_EQ(Zos_CfgGetDiagIntervalMs(), 3600000u);
    EXPECT_EQ(Zos_CfgSetDiagMinCommitCount(9), 1u);
    EXPECT_EQ(Zos_CfgSetDiagCommitMode(2), 1u);
    EXPECT_EQ(Zos_CfgSetDiagCommitMode(1), 0u);

    // Switches are stored as 0 or 1, so 7 reads back as 1.
    EXPECT_EQ(Zos_CfgSetOsThreadSupt(7), 0u);
    EXPECT_EQ(Zos_CfgGetOsThreadSupt(), 1);
    EXPECT_EQ(Zos_CfgSetOsThreadSupt(0), 0u);
    EXPECT_EQ(Zos_CfgGetOsThreadSupt(), 0);

    ST_ZOS_CFG *c = Zos_CfgLocate();
    // Zero selects the default of 60000 instead of a cycle of no length.
    EXPECT_EQ(Zos_CfgSetLogTaskCycleTimeLen(0), 0u);
    EXPECT_EQ(c->iLogTaskCycleTimeLen, 60000u);
    EXPECT_EQ(Zos_CfgSetLogTaskCycleTimeLen(1000), 0u);
    EXPECT_EQ(c->iLogTaskCycleTimeLen, 1000u);

    // An overlong key is refused whole, as a cut key would be a different number: 512 digits fail,
    // and 511 are stored in full.
    std::string longKey(512, '7');
    EXPECT_EQ(Zos_CfgSetLogConfusionKey(longKey.c_str()), 1u);
    EXPECT_EQ(Zos_CfgSetLogConfusionKey(longKey.substr(1).c_str()), 0u);
    EXPECT_EQ(std::string(Zos_CfgGetLogConfusionKey()).size(), 511u);
    EXPECT_EQ(Zos_CfgSetLogConfusionKey(nullptr), 0u);
    EXPECT_STREQ(Zos_CfgGetLogConfusionKey(), "");

    // Unlike the key, an overlong address is cut and accepted: 600 characters become 511 with
    // result 0.
    std::string longUri(600, 'u');
    EXPECT_EQ(Zos_CfgSetDiagUploadUri(longUri.c_str()), 0u);
    EXPECT_EQ(std::string(Zos_CfgGetDiagUploadUri()).size(), 511u);
}

TEST_F(Cfg, LogDirectoryJoinsThePathsFileName)
{
    // The steps build on each other: a null file keeps the name left by the step before, and a new
    // directory replaces the old one instead of nesting in it. "a/b.txt" with "c" gives "c/b.txt";
    // "a/" has no file name, so zos.log is used.
    struct Step {
        const char *file; // set first when not null
        const char *dir;
        uint32_t result;
        const char *path;
    } steps[] = {
        {nullptr, "/var/log", 0, "/var/log/zos.log"},
        {nullptr, "/tmp/", 0, "/tmp/zos.log"},
        {"a/b.txt", "c", 0, "c/b.txt"},
        {"a/", "d", 0, "d/zos.log"},
        {"x.log", "", 0, "x.log"},
    };
    ST_ZOS_CFG *c = Zos_CfgLocate();
    for (const auto &s : steps) {
        if (s.file)
            Zos_CfgSetLogFile(s.file);
        EXPECT_EQ(Zos_CfgSetLogDir(s.dir), s.result) << s.dir;
        EXPECT_STREQ(c->acLogFile, s.path) << s.dir;
    }
    // The separator counts too: 505 + 1 + 5 = 511 characters, while 506 would make 512.
    std::string longDir(505, 'd'); // 505 + "x.log" = 510 fits, 506 does not
    EXPECT_EQ(Zos_CfgSetLogDir(longDir.c_str()), 0u);
    // Resetting the path first lets the last check show that a refused directory leaves it
    // unchanged.
    Zos_CfgSetLogFile("x.log");
    EXPECT_EQ(Zos_CfgSetLogDir((longDir + "d").c_str()), 1u);
    EXPECT_STREQ(c->acLogFile, "x.log");
}

TEST_F(Cfg, LogLevelKeepsFunctionTraceBit)
{
    ZOS_LOG_ID log = Zos_LogGetZosId();
    // The level word is changed through its pointer here, so its old value is put back at the end
    // for the tests that follow.
    uint32_t saved = *log;
    Zos_LogOpen(log, ZOS_LOG_LEVEL_FUNC);
    // Setting a level replaces the other bits but carries an open function trace bit over; with
    // the bit closed, 0xFFFF is stored exactly.
    EXPECT_EQ(Zos_CfgSetLogLevel(0x3), 0u);
    EXPECT_EQ(*log, 0x3u | ZOS_LOG_LEVEL_FUNC);
    Zos_LogClose(log, ZOS_LOG_LEVEL_FUNC);
    EXPECT_EQ(Zos_CfgSetLogLevel(0xFFFF), 0u);
    EXPECT_EQ(*log, 0xFFFFu);
    *log = saved;
}

TEST_F(Cfg, DefaultsReturnAfterTheEnvironmentEnds)
{
    Zos_CfgSetLogFileSize(5);
    EXPECT_EQ(Zos_CfgGetLogFileSize(), 5u);
    Zos_OsenvDetach();
    // This getter runs without an environment and so creates a new one, where the 5 is gone.
    EXPECT_EQ(Zos_CfgGetLogFileSize(), 100000u);
}

// The log's scrambling key is a decimal number; any other text (which would
// give key byte 0, plain text on disk) is refused and the key kept.
TEST_F(Cfg, ScramblingKeyMustBeADecimalNumber)
{
    ASSERT_EQ(Zos_CfgSetLogConfusionKey("1234"), 0u);
    // A leading sign is allowed, but not a sign alone, a space, a hex prefix or trailing letters.
    const struct {
        const char *key;
        uint32_t rc;
    } cases[] = {{"-7", 0}, {"+300", 0}, {"0", 0}, {"key", 1}, {"12ab", 1}, {" 12", 1},
                 {"+", 1},  {"1 2", 1},  {"0x1F", 1}};
    for (const auto &c : cases) {
        // Set again for each case, so that a refused key is compared with "1234" and not with the
        // last accepted one.
        ASSERT_EQ(Zos_CfgSetLogConfusionKey("1234"), 0u);
        EXPECT_EQ(Zos_CfgSetLogConfusionKey(c.key), c.rc) << c.key;
        // An accepted key is kept as the text given: "+300" reads back with its sign.
        EXPECT_STREQ(Zos_CfgGetLogConfusionKey(), c.rc ? "1234" : c.key) << c.key;
    }
    EXPECT_TRUE(log_.has("CfgSetLogConfusionKey key is not a decimal number."));
    EXPECT_EQ(Zos_CfgSetLogConfusionKey(""), 0u); // no scrambling
    EXPECT_STREQ(Zos_CfgGetLogConfusionKey(), "");
}
