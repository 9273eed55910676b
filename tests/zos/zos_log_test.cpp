// wexo:sanitize
#include "zos/zos_log.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/zos/zos_test_env.h"
#include "zos/zos_cfg.h"

using namespace wexo::test;

namespace {

const char kHeader[] = "#ZOSLOG#\r\n";

// Log files (name to content) in a folder, plain as read.
std::map<std::string, std::string> logFiles(const std::string &dir)
{
    std::map<std::string, std::string> files;
    DIR *d = opendir(dir.c_str());
    while (struct dirent *e = d ? readdir(d) : nullptr) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        files[name] = readFile(dir + "/" + name);
    }
    if (d) closedir(d);
    return files;
}

std::vector<std::string> splitLines(const std::string &s)
{
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < s.size()) {
        size_t nl = s.find('\n', pos);
        if (nl == std::string::npos) {
            out.push_back(s.substr(pos));
            break;
        }
        out.push_back(s.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

// time stamp, thread, module, level, object id, message
const std::regex kLine(R"(^\d{8}T\d\d:\d\d:\d\d\.\d{3}([+-]\d{4}|0000) +\S+\(\d+\)    ZOS:  INFO: +\d{1,10} (.*)$)");

} // namespace

class ZosLog : public ZosEnvTest {
protected:
    void SetUp() override
    {
        ZosEnvTest::SetUp();
        Zos_CfgSetLogPrint(0);
        ASSERT_EQ(Zos_CfgSetLogDir(dir.path().c_str()), 0u);
    }
    void TearDown() override
    {
        Zos_LogDestroy();
        ZosEnvTest::TearDown();
    }
    TempDir dir;
};

TEST_F(ZosLog, RotatesAndKeepsTheNewestFiles)
{
    Zos_CfgSetLogFileSize(20000);
    Zos_CfgSetLogFileCount(4);
    ASSERT_EQ(Zos_LogInit(), 0u);
    ZOS_LOG_ID id = Zos_LogGetZosId();
    ASSERT_NE(id, nullptr);
    const int kLines = 30000;   // about 3 MB
    std::string pad(40, 'x');
    for (int i = 0; i < kLines; ++i) ASSERT_EQ(Zos_LogInfo(id, (uint32_t)i, "line %d %s", i, pad.c_str()), 0u);
    Zos_LogDestroy();

    auto files = logFiles(dir.path());
    ASSERT_LE(files.size(), 4u);
    ASSERT_GE(files.size(), 3u);
    std::vector<int> seen;
    for (auto &[name, content] : files) {
        EXPECT_TRUE(std::regex_match(name, std::regex(R"(zos\d{8}_\d{6}_\d{3}\.log)"))) << name;
        ASSERT_EQ(content.compare(0, 10, kHeader), 0) << name;
        EXPECT_LE(content.size(), 20000u + 10 + 200);
        for (auto &line : splitLines(content.substr(10))) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
            if (m[2].str().rfind("line ", 0) == 0) seen.push_back(std::stoi(m[2].str().substr(5)));
        }
    }
    // The newest lines survive without a gap; the oldest files are gone.
    std::sort(seen.begin(), seen.end());
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), kLines - 1);
    EXPECT_GT(seen.front(), 0);
    EXPECT_EQ(seen.back() - seen.front() + 1, (int)seen.size());
}

// Threads writing at once while files rotate: every line whole, none lost.
TEST_F(ZosLog, ConcurrentWritersKeepLinesWhole)
{
    Zos_CfgSetLogFileSize(50000);
    Zos_CfgSetLogFileCount(64);
    ASSERT_EQ(Zos_LogInit(), 0u);
    const int kThreads = 4, kEach = 3000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) Zos_LogInfo(Zos_LogGetZosId(), (uint32_t)t, "w%d n%d end", t, i);
        });
    for (auto &th : threads) th.join();
    Zos_LogDestroy();
    std::set<std::pair<int, int>> seen;
    size_t files = 0;
    for (auto &[name, content] : logFiles(dir.path())) {
        ++files;
        ASSERT_EQ(content.compare(0, 10, kHeader), 0) << name;
        for (auto &line : splitLines(content.substr(10))) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
            int t = -1, i = -1;
            if (sscanf(m[2].str().c_str(), "w%d n%d end", &t, &i) == 2) {
                EXPECT_TRUE(seen.insert({t, i}).second);
            }
        }
    }
    EXPECT_GT(files, 10u);
    EXPECT_EQ(seen.size(), (size_t)(kThreads * kEach));
}

TEST_F(ZosLog, ScrambledFilesDecodeWithTheKeyByte)
{
    Zos_CfgSetLogConfusionType(1);
    Zos_CfgSetLogConfusionKey("1234");
    ASSERT_EQ(Zos_LogInit(), 0u);
    for (int i = 0; i < 50; ++i) Zos_LogInfo(Zos_LogGetZosId(), 7, "secret %d", i);
    Zos_LogDestroy();
    auto files = logFiles(dir.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string &raw = files.begin()->second;
    ASSERT_EQ(raw.compare(0, 10, kHeader), 0);
    EXPECT_EQ(raw.find("secret"), std::string::npos);
    auto py = runPython("import sys\n"
                        "data = open(sys.argv[1], 'rb').read()\n"
                        "key = int(sys.argv[2]) & 0xFF\n"
                        "sys.stdout.write(bytes(b ^ key for b in data[10:]).decode())\n",
                        {dir.path() + "/" + files.begin()->first, "1234"});
    auto lines = splitLines(py.out);
    ASSERT_EQ(lines.size(), 50u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[49], m, kLine)) << lines[49];
    EXPECT_EQ(m[2].str(), "secret 49");
}

TEST_F(ZosLog, EmptyKeyWritesPlainLines)
{
    Zos_CfgSetLogConfusionType(1);
    Zos_CfgSetLogConfusionKey("");
    ASSERT_EQ(Zos_LogInit(), 0u);
    Zos_LogInfo(Zos_LogGetZosId(), 1, "kept");
    Zos_LogDestroy();
    auto files = logFiles(dir.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(files.begin()->second.find("kept\n"), std::string::npos);
}

TEST_F(ZosLog, LevelsAndTheLevelCommand)
{
    ASSERT_EQ(Zos_LogInit(), 0u);
    ZOS_LOG_ID id = Zos_LogGetZosId();
    Zos_LogDbg(id, 0, "hidden debug");
    const char *on[] = {"ll", "zos", "debug", "ON"};
    EXPECT_EQ(Zos_LogDbgSetLevel(4, on), 0u);
    Zos_LogDbg(id, 0, "shown debug");
    const char *badLog[] = {"ll", "nolog", "DEBUG", "on"};
    const char *badLevel[] = {"ll", "ZOS", "LOUD", "on"};
    EXPECT_EQ(Zos_LogDbgSetLevel(4, badLog), 1u);
    EXPECT_EQ(Zos_LogDbgSetLevel(4, badLevel), 1u);
    EXPECT_EQ(Zos_LogDbgSetLevel(3, on), 1u);
    const char *off[] = {"ll", "ZOS", "ALL", "off"};
    EXPECT_EQ(Zos_LogDbgSetLevel(4, off), 0u);
    Zos_LogError(id, 0, "hidden error");

    // The configured level keeps the function-trace bit as it was.
    Zos_LogOpen(id, ZOS_LOG_LEVEL_FUNC);
    Zos_CfgSetLogLevel(ZOS_LOG_LEVEL_ERROR);
    EXPECT_EQ(*id, (uint32_t)(ZOS_LOG_LEVEL_ERROR | ZOS_LOG_LEVEL_FUNC));
    Zos_LogError(id, 0, "shown error");

    EXPECT_EQ(Zos_LogOpen(id, 0), 1u);
    EXPECT_EQ(Zos_LogOpen(nullptr, 1), 1u);
    uint32_t junk[4] = {0, 0, 0, 0};
    EXPECT_EQ(Zos_LogInfo(&junk[2], 0, "x"), 1u);
    Zos_LogDestroy();
    std::string all;
    for (auto &[n, c] : logFiles(dir.path())) all += c;
    EXPECT_EQ(all.find("hidden"), std::string::npos);
    EXPECT_NE(all.find("shown debug"), std::string::npos);
    EXPECT_NE(all.find("shown error"), std::string::npos);
}

TEST_F(ZosLog, LongMessagesAreCut)
{
    ASSERT_EQ(Zos_LogInit(), 0u);
    std::string big(10000, 'y');
    Zos_LogInfo(Zos_LogGetZosId(), 0, "%s", big.c_str());
    Zos_LogStr(Zos_LogGetZosId(), ZOS_LOG_LEVEL_INFO, big.c_str());
    Zos_LogDestroy();
    auto lines = splitLines(logFiles(dir.path()).begin()->second.substr(10));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 4093u);
    EXPECT_EQ(lines[0].back(), 'y');
    EXPECT_GT(lines[1].size(), 10000u);   // a ready text gets a buffer of its size
}

TEST_F(ZosLog, StartUpKeepsTheConfiguredCountAndAppends)
{
    // Eleven old log files and one foreign file; a count of 10 drops the oldest.
    for (int i = 0; i < 11; ++i) {
        std::string p = dir.path() + "/old" + std::to_string(i) + ".log";
        writeFile(p, std::string(kHeader) + "old line\n");
        struct utimbuf t = {1000000 + i * 100, 1000000 + i * 100};
        utime(p.c_str(), &t);
    }
    writeFile(dir.path() + "/notes.txt", "not a log");
    Zos_CfgSetLogFileCount(10);
    ASSERT_EQ(Zos_LogInit(), 0u);
    Zos_LogInfo(Zos_LogGetZosId(), 0, "appended");
    Zos_LogDestroy();
    auto files = logFiles(dir.path());
    EXPECT_EQ(files.count("old0.log"), 0u);
    EXPECT_EQ(files.count("notes.txt"), 1u);
    EXPECT_EQ(files.size(), 11u);
    // The newest file was below the size limit: appended, no second header.
    const std::string &newest = files["old10.log"];
    EXPECT_EQ(newest.rfind(kHeader), 0u);
    EXPECT_NE(newest.find("appended"), std::string::npos);
}

TEST_F(ZosLog, StartUpReadsOnlyRegularFiles)
{
    // A FIFO in the log folder (a shared /tmp has them) must not block
    // start-up; a link to a log file counts as that file.
    const std::string fifo = dir.path() + "/a-fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    writeFile(dir.path() + "/real.log", std::string(kHeader) + "old line\n");
    ASSERT_EQ(symlink((dir.path() + "/real.log").c_str(), (dir.path() + "/link.log").c_str()), 0);
    auto init = std::async(std::launch::async, [] { return Zos_LogInit(); });
    if (init.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        FILE *unblock = fopen(fifo.c_str(), "w");   // lets the stuck open return
        if (unblock) fclose(unblock);
        FAIL() << "start-up blocked on the FIFO";
    }
    ASSERT_EQ(init.get(), 0u);
    Zos_LogInfo(Zos_LogGetZosId(), 0, "appended");
    Zos_LogDestroy();
    EXPECT_NE(readFile(dir.path() + "/real.log").find("appended"), std::string::npos);
}

TEST_F(ZosLog, PathWithoutDotOrSlashWritesNoFile)
{
    Zos_CfgSetLogFile("plainname");
    ASSERT_EQ(Zos_LogInit(), 0u);
    Zos_LogInfo(Zos_LogGetZosId(), 0, "nowhere");
    Zos_LogDestroy();
    EXPECT_TRUE(logFiles(dir.path()).empty());
}

namespace {
std::vector<std::string> g_disp;
std::vector<std::string> g_dispX;
void disp(const char *line) { g_disp.push_back(line); }
void dispX(const char *level, const char *time, const char *thread, const char *msg)
{
    g_dispX.push_back(std::string(level) + "|" + (time[0] ? "T" : "") + "|" + thread + "|" + msg);
}
} // namespace

TEST_F(ZosLog, DisplayCallbacks)
{
    g_disp.clear();
    g_dispX.clear();
    Zos_CfgSetLogPrint(1);
    Zos_CfgSetLogDisp(disp);
    Zos_CfgSetLogDispX(dispX);
    ASSERT_EQ(Zos_LogInit(), 0u);
    Zos_LogWarn(Zos_LogGetZosId(), 3, "look %s", "here");
    Zos_LogNameStr("XML", ZOS_LOG_LEVEL_ERROR, 9, "parse %d", 5);
    Zos_LogSetPrint(Zos_LogGetZosId(), 0);
    Zos_LogWarn(Zos_LogGetZosId(), 3, "not shown");
    Zos_CfgSetLogDisp(nullptr);
    Zos_CfgSetLogDispX(nullptr);
    ASSERT_EQ(g_disp.size(), 2u);
    EXPECT_NE(g_disp[0].find("   ZOS:  WARN:          3 look here\n"), std::string::npos);
    EXPECT_NE(g_disp[1].find("   XML: ERROR:          9 parse 5\n"), std::string::npos);
    ASSERT_EQ(g_dispX.size(), 2u);
    EXPECT_EQ(g_dispX[0].substr(0, 7), "WARN|T|");
    EXPECT_EQ(g_dispX[0].substr(g_dispX[0].size() - 10), "|look here");
}

TEST_F(ZosLog, LtsvNeedsACollectionHook)
{
    ASSERT_EQ(Zos_LogInit(), 0u);
    va_list ap{};
    EXPECT_EQ(Zos_LogCollectLTSVVFStr(Zos_LogGetZosId(), "CONF", ZOS_LOG_LEVEL_INFO, 0, "k:v", ap), 1u);
    static std::string record;
    ASSERT_EQ(Zos_LogSetCollectHook(
                  Zos_LogGetZosId(), [](uint32_t, uint32_t, uint32_t, const char *r) { record = r; }, 5),
              0u);
    EXPECT_EQ(Zos_LogCollectLTSVVFStr(Zos_LogGetZosId(), "CONF", ZOS_LOG_LEVEL_ERROR, 0, "k:v", ap), 0u);
    EXPECT_NE(record.find("\tlv:ERR\tdm:CONF\tthread:"), std::string::npos) << record;
    EXPECT_EQ(record.substr(record.size() - 4), "\tk:v");
}
