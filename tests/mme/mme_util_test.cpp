// Media engine core: configuration record, start and stop, plain log files
// and their rotation, trace-file numbering, per-thread last error, platform
// queries.
// wexo:sanitize
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "mme/mvcw.h"
#include "tests/mme/mme_test_env.h"

namespace {

using wexo::test::MmeTest;
using wexo::test::readFile;
using wexo::test::runOracle;
using wexo::test::shellQuote;
using wexo::test::TempDir;
using wexo::test::writeFile;

using MmeCore = MmeTest;

// The record as the process starts, and as the next test finds it.
class MmeCfg : public ::testing::Test {
protected:
    // Unlike MmeTest, this fixture sets no folders and brings up no OS-layer memory, so the
    // getters in its test return the built-in values and not a temporary path.
    void SetUp() override { wexo::test::resetCoreConfig(); }
    void TearDown() override { wexo::test::resetCoreConfig(); }
};

// The checks run in one sequence on one record: first the defaults, then each setter with its
// read-back. The order matters, because after the first setter the defaults can no longer be seen.
TEST_F(MmeCfg, DefaultsAndSetters)
{
    EXPECT_STREQ(Mme_CfgGetLogDir(), ".");
    EXPECT_STREQ(Mme_CfgGetCfgDir(), ".");
    EXPECT_STREQ(Mme_CfgGetLogFile(), "mme.log");
    EXPECT_EQ(Mme_CfgGetLogLevelX(), 5);
    EXPECT_EQ(Mme_CfgGetPrintDebug(), 1);
    EXPECT_EQ(Mme_CfgGetLogPrint(), 1);
    // The pointer is taken before the setters run and used after them, so the later checks through
    // c also prove that the setters change the record in place.
    const ST_MME_CFG *c = Mme_CfgLocate();
    EXPECT_EQ(c->iTraceFileCount, 4);
    EXPECT_EQ(c->iTraceFileSize, 4000);
    EXPECT_EQ(c->iLogLevel, 65535);

    // Two calls with the same name both return 0, but the values of the first one stand: count and
    // size remain 7 and 100, and the 9 and 200 of the second call are dropped without an error.
    EXPECT_EQ(Mme_CfgSetLogFileXX("mme.slog", 7, 100), 0);
    EXPECT_EQ(Mme_CfgSetLogFileXX("mme.slog", 9, 200), 0);
    EXPECT_STREQ(Mme_CfgGetLogFile(), "mme.slog");
    EXPECT_EQ(c->iTraceFileCount, 7);
    EXPECT_EQ(c->iTraceFileSize, 100);
    EXPECT_EQ(Mme_CfgSetLogLevelX(9), 0);
    EXPECT_EQ(Mme_CfgGetLogLevelX(), 9);
    // The video channels' share is not linked yet.
    EXPECT_EQ(Mme_CfgSetLibDir("/tmp"), -22005);

    // A directory or name that does not fit is refused whole: cut, it
    // would name another one.
    const std::string before = Mme_CfgGetCfgDir();
    std::string longText(700, 'x');
    EXPECT_EQ(Mme_CfgSetCfgDir(longText.c_str()), -1);
    EXPECT_EQ(Mme_CfgGetCfgDir(), before);
    // 511 characters is accepted and reads back whole, while the 700 above returned -1 and left
    // the previous folder in place. The old value is put back afterwards so that the rest of the
    // test does not run on a made-up path.
    EXPECT_EQ(Mme_CfgSetCfgDir(std::string(511, 'y').c_str()), 0);
    EXPECT_EQ(strlen(Mme_CfgGetCfgDir()), 511u);
    EXPECT_EQ(Mme_CfgSetCfgDir(before.c_str()), 0);

    TempDir t;
    std::string d = t.file("logs");
    // Setting the log folder also creates it. The stat below looks at the permission bits alone
    // and wants 0700, so the owner has full access and group and others have none.
    EXPECT_EQ(Mme_CfgSetLogDir(d.c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Follows one core through start, repeated start, stop, restart and repeated stop. The started
// flag and the presence of mme.ini are the two things that tell the states apart.
TEST_F(MmeCore, StartCreatesFolderAndIsIdempotent)
{
    ASSERT_EQ(Mme_Start(), 0);
    struct stat st;
    ASSERT_EQ(stat(dir_.file("cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(Mme_IsExistFile(iniPath().c_str()));
    EXPECT_EQ(Mme_EnvLocate()->ucStarted, 1);
    // The capture is emptied so that the next check sees just the second start, which has to
    // return 0 without writing a single line.
    log_.clear();
    EXPECT_EQ(Mme_Start(), 0);
    EXPECT_TRUE(log_.lines().empty());
    Mme_Stop();
    EXPECT_EQ(Mme_EnvLocate()->ucStarted, 0);
    // Stop writes the file again into a folder that went away meanwhile.
    ASSERT_EQ(Mme_Start(), 0);
    ASSERT_EQ(runOracle("rm -rf " + shellQuote(dir_.file("cfg"))).exitCode, 0);
    Mme_Stop();
    EXPECT_TRUE(Mme_IsExistFile(iniPath().c_str()));
    // A stop on a core that is already stopped has to be harmless. TearDown depends on this as
    // well, since it calls Mme_Stop() whatever the test left behind.
    Mme_Stop();
}

// The self-test is made to fail through a switch. The failed start must return -1 and leave
// neither the started flag nor a provider behind, because a leftover of either would make the
// later start run on half-built state.
TEST_F(MmeCore, FailedCipherSelfTestFailsStartAndALaterStartWorks)
{
    Mme_SrtpTestBreakKat(1);
    EXPECT_EQ(Mme_Start(), -1);
    Mme_SrtpTestBreakKat(0);
    EXPECT_EQ(Mme_EnvLocate()->ucStarted, 0);
    EXPECT_EQ(Mme_EnvLocate()->pstProv, nullptr);
    EXPECT_EQ(Mme_Start(), 0);
    EXPECT_EQ(Mme_EnvLocate()->ucStarted, 1);
    Mme_Stop();
    // This start is left running on purpose: TearDown stops the core and then releases the
    // provider.
    EXPECT_EQ(Mme_Start(), 0);
}

// Builds a line of exactly 120 bytes without a newline: the number in front, dots behind. The
// fixed length makes file sizes predictable, and the number shows which line ended up in which
// file.
std::string line120(int n)
{
    std::string s = "line " + std::to_string(n) + " ";
    s.resize(120, '.');
    return s;
}

TEST_F(MmeCore, LogFilesAlternateEvery100000Lines)
{
    std::string a = dir_.file("log") + "/mme0.log", b = dir_.file("log") + "/mme1.log";
    EXPECT_EQ(Mme_WriteLog(nullptr, 0), -1);
    char buf[130];
    std::string l = line120(0);
    memcpy(buf, l.data(), 120);
    EXPECT_EQ(Mme_WriteLog(buf, 120), -1); // nothing open yet
    ASSERT_EQ(Mme_OpenLogFile(), 0);
    struct stat st;
    for (int i = 1; i <= 200001; i++) {
        l = line120(i);
        memcpy(buf, l.data(), 120);
        ASSERT_EQ(Mme_WriteLog(buf, 120), 0);
        if (i == 9) {
            ASSERT_EQ(stat(a.c_str(), &st), 0);
            EXPECT_EQ(st.st_size, 0); // not flushed before the tenth line
        }
        // The tenth line brings all ten to disk at once: 10 times 120 bytes is 1200.
        if (i == 10) {
            ASSERT_EQ(stat(a.c_str(), &st), 0);
            EXPECT_EQ(st.st_size, 1200);
        }
    }
    fflush(Mme_CfgLocate()->pstLogFile);
    auto r = runOracle("cd " + shellQuote(dir_.file("log")) + " && wc -l mme0.log mme1.log");
    EXPECT_NE(r.out.find("1 mme0.log"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("100000 mme1.log"), std::string::npos) << r.out;
    // Of the 120 bytes handed in, the file shows the first 119 and a newline in the last place, so
    // the line length on disk stays 120.
    EXPECT_EQ(readFile(a), line120(200001).substr(0, 119) + "\n");
    std::string second = readFile(b);
    EXPECT_EQ(second.substr(0, 120), line120(100001).substr(0, 119) + "\n");
    struct stat sa, sb;
    ASSERT_EQ(stat(a.c_str(), &sa), 0);
    ASSERT_EQ(stat(b.c_str(), &sb), 0);
    // Both times are turned into nanoseconds before the comparison, since the two files can be
    // written within the same second. mme0.log took the last line and so may not be the older one.
    EXPECT_GE(sa.st_mtim.tv_sec * 1000000000LL + sa.st_mtim.tv_nsec, sb.st_mtim.tv_sec * 1000000000LL + sb.st_mtim.tv_nsec);
    fclose(Mme_CfgLocate()->pstLogFile);
    // The pointer must be cleared after the fclose, because resetCoreConfig() in TearDown closes
    // whatever stream is still recorded there and would close this one a second time.
    Mme_CfgLocate()->pstLogFile = nullptr;
    Mme_CfgLocate()->iLineCount = 0;
}

TEST_F(MmeCore, OpenPicksMissingThenOlderFile)
{
    std::string dir = dir_.file("log");
    writeFile(dir + "/mme0.log", "x");
    ASSERT_EQ(Mme_OpenLogFile(), 0); // mme1.log missing: chosen though mme0.log may be older
    fclose(Mme_CfgLocate()->pstLogFile);
    Mme_CfgLocate()->pstLogFile = nullptr;
    EXPECT_EQ(readFile(dir + "/mme0.log"), "x");
    EXPECT_TRUE(Mme_IsExistFile((dir + "/mme1.log").c_str()));
    // Sets mme1.log back to second 1000 of the epoch, so it is clearly older than mme0.log without
    // having to wait between two writes.
    struct timespec t[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/mme1.log").c_str(), t, 0), 0);
    // A neighbour whose name merely begins like a log file; the choice below still has to fall on
    // mme1.log.
    writeFile(dir + "/mme1.log.keep", "");
    ASSERT_EQ(Mme_OpenLogFile(), 0); // both exist: the older one, mme1.log
    fputs("y", Mme_CfgLocate()->pstLogFile);
    fclose(Mme_CfgLocate()->pstLogFile);
    Mme_CfgLocate()->pstLogFile = nullptr;
    EXPECT_EQ(readFile(dir + "/mme1.log"), "y");
    EXPECT_EQ(readFile(dir + "/mme0.log"), "x");

    // A folder below /proc cannot be created, so neither candidate can exist. The open fails with
    // -1, and the error line names mme0.log, the first of the pair.
    Mme_CfgSetLogDir("/proc/no/such");
    EXPECT_EQ(Mme_OpenLogFile(), -1);
    EXPECT_TRUE(log_.has("MME failed to open log file /proc/no/such/mme0.log.", ZOS_LOG_LEVEL_ERROR));
}

struct CountCase {
    const char *name;
    const char *traceName;
    int max;
    std::vector<std::pair<std::string, int>> files; // name, mtime (s); mtime < 0: empty file
    int expected;
};

// The result is the highest number found plus one, as long as that does not exceed the maximum:
// files 0 and 6 with maximum 8 give 7. Beyond it, the number of the oldest file is used again:
// with 0 to 4 present and maximum 4 the next would be 5, so the file with time 5, mme_2.log, gives
// 2.
TEST_F(MmeCore, FindLogFileCount)
{
    const CountCase cases[] = {
        {"empty folder", "mme.log", 4, {}, 0},
        {"below the maximum", "mme.log", 4, {{"mme_0.log", 10}, {"mme_1.log", 11}, {"mme_2.log", 12}, {"mme_3.log", 13}}, 4},
        {"full: the oldest", "mme.log", 4,
         {{"mme_0.log", 10}, {"mme_1.log", 11}, {"mme_2.log", 5}, {"mme_3.log", 13}, {"mme_4.log", 14}}, 2},
        {"numbered name gives the same pattern", "mme_7.log", 4, {{"mme_0.log", 10}, {"mme_1.log", 11}}, 2},
        {"empty and foreign files ignored", "mme.log", 4,
         {{"mme_0.log", 10}, {"mme_5.log", -1}, {"mme_x.log", 3}, {"mme_2.txt", 3}, {"other_9.log", 3}}, 1},
        {"gap", "mme.log", 8, {{"mme_0.log", 10}, {"mme_6.log", 11}}, 7},
        {"percent is literal", "a%d.log", 4, {{"a%d_0.log", 10}, {"a%d_1.log", 11}, {"a5_0.log", 12}}, 2},
        {"no extension", "trace", 4, {{"trace_0", 10}, {"trace_0.log", 10}}, 1},
        {"maximum below 1", "mme.log", 0, {{"mme_0.log", 10}}, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        Mme_CfgSetLogDir(t.path().c_str());
        for (const auto &[name, mtime] : c.files) {
            std::string p = t.file(name);
            writeFile(p, mtime < 0 ? "" : "data");
            // An empty file gets time 1, older than the others of its case. If it were counted by
            // mistake, it would win as the oldest and change the result.
            struct timespec ts[2] = {{mtime < 0 ? 1 : mtime, 0}, {mtime < 0 ? 1 : mtime, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
        }
        EXPECT_EQ(Mme_FindLogFileCount(c.traceName, c.max), c.expected);
    }
    // A missing folder is made and counts from 0.
    TempDir t;
    std::string missing = t.file("new");
    Mme_CfgSetLogDir(missing.c_str());
    // Setting the log folder has just created it, so it is removed again here to get a configured
    // folder that does not exist.
    ASSERT_EQ(rmdir(missing.c_str()), 0);
    EXPECT_EQ(Mme_FindLogFileCount("mme.log", 4), 0);
    EXPECT_TRUE(Mme_IsExistDir(missing.c_str()));
}

TEST_F(MmeCore, WalkDirAndMatchStr)
{
    writeFile(dir_.file("f1"), "1");
    std::vector<std::string> seen;
    // The path is given with its slash at the end, and the entry must come back as folder, one
    // slash, name. The search is for one entry and not for the whole list, because the log folder
    // made in SetUp lies there too.
    std::string withSlash = dir_.path() + "/";
    Mme_WalkDir(withSlash.c_str(), [](const char *p, void *ctx) { static_cast<std::vector<std::string> *>(ctx)->push_back(p); }, &seen);
    EXPECT_NE(std::find(seen.begin(), seen.end(), withSlash + "f1"), seen.end());
    Mme_WalkDir("/no/such/dir", [](const char *, void *) { FAIL(); }, nullptr);

    // The arguments are pattern, pattern length and text. A star takes the rest and a pattern
    // without one matches as a prefix, so iPad7 accepts iPad7,3. A text shorter than the pattern
    // does not match.
    EXPECT_EQ(Mme_MatchStr("iPhone10,*", 10, "iPhone10,3"), 1);
    EXPECT_EQ(Mme_MatchStr("iPad7", 5, "iPad7,3"), 1);
    EXPECT_EQ(Mme_MatchStr("iPad2,3", 7, "iPad2"), 0);
    EXPECT_EQ(Mme_MatchStr("iPad2,3", 7, "iPad2,4"), 0);
}

TEST_F(MmeCore, LastErrorIsPerThreadAndDestructive)
{
    char code[MME_LASTERR_CODE_LEN], msg[MME_LASTERR_MSG_LEN];
    // Inert before the start: buffers stay as they were.
    Mme_SetLastError("1B07.", "early");
    strcpy(code, "keep");
    Mme_GetLastError(code, nullptr);
    EXPECT_STREQ(code, "keep");

    ASSERT_EQ(Mme_Start(), 0);
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    // Each thread uses its own code, 24000 to 24007, and a new message per round. A text from
    // another thread or an earlier round would therefore show as a mismatch; the second read in a
    // round must find both texts empty.
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([t, &bad] {
            for (int i = 0; i < 2000; i++) {
                std::string c = std::to_string(24000 + t) + "B07.";
                std::string m = "thread " + std::to_string(t) + " round " + std::to_string(i);
                Mme_SetLastError(c.c_str(), m.c_str());
                char gc[MME_LASTERR_CODE_LEN], gm[MME_LASTERR_MSG_LEN];
                Mme_GetLastError(gc, gm);
                bad += c != gc || m != gm;
                Mme_GetLastError(gc, gm);
                bad += gc[0] != '\0' || gm[0] != '\0';
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(bad.load(), 0);

    // Reading with a null message buffer takes the code alone. The message stays for the next
    // read, where the code is already empty and the 3000 characters have been cut to the buffer
    // length less the terminator.
    Mme_SetLastError("24001B07.", std::string(3000, 'm').c_str());
    Mme_GetLastError(code, nullptr);
    EXPECT_STREQ(code, "24001B07.");
    Mme_GetLastError(code, msg);
    EXPECT_STREQ(code, "");
    EXPECT_EQ(strlen(msg), MME_LASTERR_MSG_LEN - 1u);
    Mme_SetLastError("24001B07.", "m");
    // An error is pending when the core stops. The read after it must leave the buffer alone, as
    // before the first start, and not hand out the old code.
    Mme_Stop();
    strcpy(code, "keep");
    Mme_GetLastError(code, msg);
    EXPECT_STREQ(code, "keep");
}

TEST_F(MmeCore, PlatformQueries)
{
    // Major, minor and patch take one byte each from the top down, and missing parts count as 0.
    // 16.4.1 becomes 0x10, 0x04, 0x01, that is 0x100401, and plain 10 becomes 0xA0000.
    const struct {
        const char *text;
        unsigned value;
    } versions[] = {{"9.3", 0x90300}, {"10", 0xA0000}, {"9.0.0", 0x90000}, {"16.4.1", 0x100401}};
    for (const auto &v : versions) {
        device("iPhone4,1", v.text);
        EXPECT_EQ(Mme_GetOsVersion(), v.value) << v.text;
    }
    device("iPhone4,1", "9.3");
    EXPECT_STREQ(Mme_GetDeviceName(), "iPhone4,1");
    EXPECT_STREQ(Mdm_GetModel(), "iPhone4,1");
    EXPECT_STREQ(Mdm_GetBrand(), "iPhone");
    Papp_SetDeviceName("iPad");
    EXPECT_STREQ(Mdm_GetBrand(), "iPad");
    // The device name has to be taken back here, because TearDown resets the model and the OS
    // version but not this name.
    Papp_SetDeviceName(nullptr);
    EXPECT_STREQ(Mdm_GetOsName(), "9.3");
    EXPECT_STREQ(Mdm_GetFactory(), "Apple");
    EXPECT_STREQ(Mdm_GetCPUType(), "Unknown");
    // Cached: a later change is not seen until the process (or test) resets.
    Papp_SetModel("iPad2,1");
    EXPECT_STREQ(Mme_GetDeviceName(), "iPhone4,1");
    uint64_t t0 = Mme_GetHrTime();
    EXPECT_GE(Mme_GetHrTime(), t0);
    // The core's build id (short commit, build date, version); the version
    // text is the voice adapter's.
    EXPECT_TRUE(std::regex_match(Fesko_GetVersion(), std::regex("[0-9a-f]{7}\\([0-9]{6}\\)-[0-9]+\\.[0-9]+\\.[0-9]+")));
    EXPECT_STREQ(Mme_GetVer(), MvcwEngine::GetVersion());
}

} // namespace
