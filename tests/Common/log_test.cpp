/*
 * Drives the process-wide logger through its three outputs, callback, file and console, and checks
 * the masking of logged values. The LogTest fixture shuts the logger down around each test and
 * installs a callback that gathers records, which tests read as a copy. A test sets its own level,
 * since logging is off until then. Tests that look into a log file flush first, and the bulk ones
 * remove the callback. The masking tests need no logger state and run without the fixture.
 */
#include "Common/Common.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <sys/resource.h>
#include <chrono>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace log_test {

using Common::Handle;
using Common::String;

namespace {

// Holds copies of what the callback was given, so a record stays valid after the callback returns.
struct Record {
    int level;
    std::string module;
    std::string text;
};

// Guards g_records between logging threads and the test that reads them.
std::mutex g_mutex;
std::vector<Record> g_records;

void collect(int level, const char* module, const String& text)
{
    std::lock_guard<std::mutex> l(g_mutex);
    g_records.push_back({level, module, text.c_str()});
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The shutdown comes first because it also drops the callback; installed before it,
        // collect would receive nothing.
        Common::logShutdown();
        g_records.clear();
        Common::setLogCallback(&collect);
    }
    void TearDown() override
    {
        Common::logShutdown();
        // Console output and the module mask are put back by hand, so a test that changed them
        // does not affect the next one.
        Common::setLogPrint(false);
        Common::setLogModules(0);
    }
    // Returns a copy made under the lock, so a result taken earlier does not grow with later
    // records and has to be fetched again.
    std::vector<Record> records()
    {
        std::lock_guard<std::mutex> l(g_mutex);
        return g_records;
    }
    // Splits at newlines and drops them. A final newline yields no extra empty element, so the
    // number of elements is the number of log lines.
    static std::vector<std::string> lines(const std::string& text)
    {
        std::vector<std::string> out;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) out.push_back(line);
        return out;
    }
};

// Uses the stored size, so a zero byte inside the text does not cut it short.
std::string str(const String& s) { return std::string(s.c_str(), static_cast<size_t>(s.size())); }

} // namespace

TEST_F(LogTest, LevelsFilterRecords)
{
    // Off by default: not even errors.
    UTIL_LOG_ERR("M", "hidden");
    EXPECT_TRUE(records().empty());
    Common::setLogLevel(2);
    // With the limit at 2, levels 0, 1 and 2 pass and 3 and 4 are dropped. The formatted IFO
    // record passes too and the DBG one does not, which makes four.
    for (int level = 0; level <= 4; ++level) COMMON_LOG_AT(level, "M", String(level));
    UTIL_LOGFMT_IFO("M", "n=%d", 5);
    UTIL_LOGFMT_DBG("M", "n=%d", 6);
    auto r = records();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].text, "0");
    EXPECT_EQ(r[2].text, "2");
    EXPECT_EQ(r[3].text, "n=5");
    EXPECT_EQ(r[3].module, "M");
    // The masked form also needs a module bit in common.
    Common::logFmt("f", 1, "g", 1, 1, 0, 0x4u, "CH", "masked %d", 1);
    // The record's mask 0x4 shares a bit with 0x6, so the second call gets through. The first was
    // dropped because no module bit was set, although its level was allowed.
    Common::setLogModules(0x6);
    Common::logFmt("f", 1, "g", 1, 1, 0, 0x4u, "CH", "masked %d", 2);
    r = records();
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[4].text, "masked 2");
    // After shutdown nothing is written until a level is set again.
    Common::logShutdown();
    // The callback is installed again so that a missing record can be put down to the level and
    // not to a missing receiver.
    Common::setLogCallback(&collect);
    UTIL_LOG_ERR("M", "gone");
    EXPECT_EQ(records().size(), 5u);
}

TEST_F(LogTest, FixedFieldsInOrder)
{
    Common::setLogLevel(4);
    Common::setLogContext("ctx");
    // The first argument selects which option bits to change and the second gives their values.
    // Here all are replaced, leaving the line and function fields. The printed line number is the
    // fifth argument of log, 42, and not the 17.
    Common::setLogOpt(0xFF, 4 | 8);
    Common::log("/src/dir/file.cpp", 17, "func", 4, 42, 1, "M", "text");
    Common::setLogOpt(0xFF, 1 | 2 | 4 | 8 | 16 | 32);
    Common::log("/src/dir/file.cpp", 17, "func", 4, 42, 1, "M", "all");
    // The options were 63 and become 62. With bit 1 cleared, bit 2 alone asks for the file name
    // without its directories.
    Common::setLogOpt(1, 0); // only bit 1 changes: the base name now
    Common::log("/src/dir/file.cpp", 17, "func", 4, 7, 1, "M", "base");
    // An empty context removes the leading field altogether, so the following records begin with
    // their own fields.
    Common::setLogContext("");
    Common::setLogOpt(0xFF, 0);
    Handle<Common::LogContext> ctx = Common::LogContext::create();
    ctx->setContext("key", "v", 0);
    ctx->setContext("k", "w", 0);
    // The path uses backslashes, which must count as separators too: the record with the file
    // field shows "x.cpp".
    Common::logContext("c:\\win\\x.cpp", 12, "f", 1, 3, 2, "M", ctx, "with context");
    Common::setLogOpt(0xFF, 2);
    Common::logContext("c:\\win\\x.cpp", 12, "f", 1, 3, 2, "M", ctx, "win");
    auto r = records();
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0].text, "ctx\tline:42\tfunc:func\ttext");
    // The process id can be compared exactly, while the thread id is matched as digits.
    std::string pid = std::to_string(Common::getPid());
    std::regex all("ctx\tfile:/src/dir/file\\.cpp\tline:42\tfunc:func\tthread:[0-9]+\tpid:" + pid + "\tall");
    EXPECT_TRUE(std::regex_match(r[1].text, all)) << r[1].text;
    EXPECT_TRUE(r[2].text.rfind("ctx\tfile:file.cpp\tline:7\t", 0) == 0) << r[2].text;
    // Context fields in key order, shorter keys first.
    EXPECT_EQ(r[3].text, "k:w\tkey:v\twith context");
    EXPECT_EQ(r[4].text, "file:x.cpp\tk:w\tkey:v\twin");
}

TEST_F(LogTest, AppNameFileNameAndContext)
{
    wexo::test::TempDir dir;
    Common::setLogApp("a.b.c");
    // The placeholders are filled from the application name, so it has to be set first. For
    // "a.b.c", #s becomes "a" and #a the full name, giving "log_a_a.b.c.txt".
    Common::setLogFile("log_#s_#a.txt", (dir.path() + "/").c_str(), 1);
    Common::setLogLevel(2);
    UTIL_LOG_IFO("M", "one");
    // Lines may still be waiting in memory, so the file is read after a flush.
    Common::logFlush();
    EXPECT_NE(wexo::test::readFile(dir.file("log_a_a.b.c.txt")), "");
    Common::setLogContext("x");
    UTIL_LOG_IFO("M", "two");
    Common::setLogContext("");
    UTIL_LOG_IFO("M", "three");
    auto r = records();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1].text, "x\ttwo");
    EXPECT_EQ(r[2].text, "three");
    // A new name deletes the previous file and its ".old" copy.
    wexo::test::writeFile(dir.file("log_a_a.b.c.txt.old"), "old");
    // The directory is given without a closing slash this time, and the file must still end up
    // inside it.
    Common::setLogFile("other.txt", dir.path().c_str(), 1);
    EXPECT_EQ(wexo::test::readFile(dir.file("log_a_a.b.c.txt")), "");
    EXPECT_EQ(wexo::test::readFile(dir.file("log_a_a.b.c.txt.old")), "");
    UTIL_LOG_IFO("M", "four");
    Common::logFlush();
    EXPECT_NE(wexo::test::readFile(dir.file("other.txt")).find("four"), std::string::npos);
    // The same path again keeps the file.
    Common::setLogFile("other.txt", dir.path().c_str(), 1);
    Common::logFlush();
    EXPECT_NE(wexo::test::readFile(dir.file("other.txt")).find("four"), std::string::npos);
}

TEST_F(LogTest, LinesFollowTheLayoutAndRotate)
{
    wexo::test::TempDir dir;
    // Leaves the file as the output under test; thousands of records need not be gathered in
    // memory as well.
    Common::setLogCallback(nullptr);
    Common::setLogApp("app");
    std::string path = dir.file("rot.log");
    // Stands for the result of an earlier rotation, which the next one has to replace.
    wexo::test::writeFile(path + ".old", "older");
    // The full path is given as the name with an empty directory. The size limit of 1 means
    // 1048576 bytes, as the checks below show.
    Common::setLogFile(path.c_str(), "", 1);
    Common::setLogLevel(7);
    std::string payload(1000, 'p');
    long long written = 0;
    int n = 0;
    while (written < 1048576) {
        int level = n % 8;
        COMMON_LOG_AT(level, "Mod", String(payload.c_str()));
        // Counts 1040 bytes per line, so the loop ends after 1009 lines. The real prefix and
        // newline are a little longer, which means the limit has been reached by then.
        written += static_cast<long long>(payload.size()) + 40; // a lower bound of each line
        ++n;
    }
    // Keep writing until the rotation has happened for sure.
    for (int i = 0; i < 200; ++i) COMMON_LOG_AT(0, "Mod", String(payload.c_str()));
    Common::logFlush();
    std::string old = wexo::test::readFile(path + ".old");
    std::string cur = wexo::test::readFile(path);
    EXPECT_GE(old.size(), 1048576u);
    // The file is rotated once it has reached the limit, so it may exceed it by the last lines.
    // The allowance of 2000 bytes is less than two of these lines.
    EXPECT_LT(old.size(), 1048576u + 2000u);
    EXPECT_NE(old.substr(0, 5), "older");
    EXPECT_LT(cur.size(), old.size());
    std::regex layout("\\[app\\] \\[(ERR|WRN|IFO|DBG|VBS|---)\\] \\[[0-9]{4}/[0-9]{2}/[0-9]{2} "
                      "[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3}\\] Mod: p{1000}");
    int tagged = 0;
    for (const auto& text : {old, cur}) {
        for (const auto& line : lines(text)) {
            ASSERT_TRUE(std::regex_match(line, layout)) << line.substr(0, 80);
            if (line.find("[---]") != std::string::npos) ++tagged;
        }
    }
    EXPECT_GT(tagged, 0); // levels 5 to 7 carry "---"
    // The rotated file ends with a complete line; a record is not split between the two files.
    EXPECT_EQ(old.back(), '\n');
}

TEST_F(LogTest, ConsoleLine)
{
    Common::setLogApp("cons");
    Common::setLogPrint(true);
    Common::setLogLevel(2);
    // Capturing starts before the record is written. The pattern below must match the whole
    // output, so a second line or a missing newline fails too.
    testing::internal::CaptureStdout();
    UTIL_LOG_WRN("Mc", "to console");
    std::string out = testing::internal::GetCapturedStdout();
    std::regex layout("\\[cons\\] \\[WRN\\] \\[[0-9/: ]+\\] Mc: to console\n");
    EXPECT_TRUE(std::regex_match(out, layout)) << out;
}

namespace {
// Set by the helper thread after it has passed through the logger's locks, and read by the
// callback and the test.
std::atomic<bool> g_otherDone{false};
void callbackTakingLocks(int, const char*, const String& text)
{
    // Ends the recursion: the callback logs "nested" itself and would otherwise be entered again
    // without end. Returning before collect also keeps that record out of the list.
    if (text == "nested") return;
    // Another thread needs both log locks while this callback runs: it would wait forever if the
    // callback were called with one of them held.
    g_otherDone = false;
    std::thread t([] {
        Common::logFlush();
        Common::setLogFile("", "", 0);
        Common::addLogShieldCall("op.X.M", 3);
        g_otherDone = true;
    });
    // Waits at most 400 times 5 ms, about two seconds. If the helper is still blocked it is
    // detached, because joining it would hang the test instead of failing it.
    for (int i = 0; i < 400 && !g_otherDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (g_otherDone) t.join();
    else t.detach();
    UTIL_LOG_ERR("M", "nested"); // the callback may log itself
    collect(0, "cb", text);
}
} // namespace

TEST_F(LogTest, CallbackRunsOutsideTheLocks)
{
    // Replaces the collector installed by SetUp; the new callback passes the outer record on to
    // it.
    Common::setLogCallback(&callbackTakingLocks);
    Common::setLogLevel(2);
    UTIL_LOG_ERR("M", "outer");
    EXPECT_TRUE(g_otherDone);
    auto r = records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].text, "outer");
}

TEST_F(LogTest, ShieldLevelsAndCommands)
{
    // The largest int is the answer for a command without a shield.
    EXPECT_EQ(Common::getLogShieldLevel("a.B.C"), 2147483647);
    Common::addLogShieldCall("a.B.C", 3);
    // Adding the same command with a lower level does not lower it: the entry stays at 3.
    Common::addLogShieldCall("a.B.C", 1);
    EXPECT_EQ(Common::getLogShieldLevel("a.B.C"), 3);
    // Semicolon, space, tab and line ends all separate names. A listed command is reported as
    // unshielded, whatever level was added for it.
    Common::setLogCmds("x.Y.Z; a.B.C\tq\r\n");
    EXPECT_EQ(Common::getLogShieldLevel("a.B.C"), 2147483647);
    EXPECT_EQ(Common::getLogShieldLevel("q"), 2147483647);
    // Clearing the list brings back the 3, so the shield entry was hidden and not erased. The
    // shutdown further down does erase it.
    Common::setLogCmds("");
    EXPECT_EQ(Common::getLogShieldLevel("a.B.C"), 3);
    Common::setLogCallVerbose(2, 3);
    EXPECT_EQ(Common::logCallVerboseServerLevel(), 2);
    EXPECT_EQ(Common::logCallVerboseAgentLevel(), 3);
    Common::logShutdown();
    EXPECT_EQ(Common::getLogShieldLevel("a.B.C"), 2147483647);
}

TEST(LogMask, EveryKind)
{
    // Packs the mode: the kind in the low bits, the fill from bit 16, the trailing count from bit
    // 21 and the leading count from bit 26. mode(1, 2, 2, 3) is 0x0C420001 and turns "0123456789"
    // into "012...89", three characters in front and two behind.
    auto mode = [](unsigned kind, unsigned fill, unsigned trail, unsigned lead) {
        return kind | (fill << 16) | (trail << 21) | (lead << 26);
    };
    std::string forty;
    // Neighbouring letters differ, so a cut one position off is noticed. The first case keeps the
    // first 20 and the last 9 of these 40 characters.
    for (int i = 1; i <= 40; ++i) forty += static_cast<char>('A' + (i % 26));
    // In the rows of kinds 3 and 4 the fill counts are 15 and 31, yet six marks appear, one for
    // each hidden character. Kind 8 writes the number of hidden characters between the first and
    // the last.
    struct Case {
        std::string value;
        unsigned mode;
        std::string expect;
    } cases[] = {
        {forty, 0x94117516u, forty.substr(0, 20) + "..." + forty.substr(31)},
        {"0123456789", mode(1, 2, 2, 3), "012...89"},
        {"0123456789", mode(2, 0, 1, 1), "0*9"},
        {"0123456789", mode(3, 15, 2, 2), "01xxxxxx89"},
        {"0123456789", mode(4, 31, 0, 4), "0123XXXXXX"},
        {"0123456789", mode(5, 1, 3, 0), "00789"},
        {"abc", mode(2, 2, 2, 2), "***"}, // too short to show its ends: all hidden
        {"abc", mode(2, 20, 2, 2), "***"},
        {"", mode(1, 2, 2, 2), ""},
        {"secret", mode(6, 0, 0, 0), ""},
        {"", mode(7, 0, 0, 0), "Null"},
        {"x", mode(7, 0, 0, 0), "NotNull"},
        {"abcdef", mode(8, 0, 0, 0), "a4f"},
        {"ab", mode(8, 0, 0, 0), "2"},
        {"abc", mode(9, 0, 0, 0), ""},
        {"abc", 0xFFu, "abc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(str(Common::maskValue(String(c.value.data(), static_cast<int>(c.value.size())), c.mode)), c.expect)
            << c.value << " mode " << std::hex << c.mode;
}

TEST(LogMask, ContextForms)
{
    std::string longValue(40, 'v');
    Handle<Common::LogContext> ctx = Common::LogContext::create();
    ctx->setContext("short", "s", 0);
    ctx->setContext("long", longValue.c_str(), 0);
    // The number is the masking mode: 0 shortens long values and leaves short ones as they are, -1
    // keeps the value whole, and 8 gives "a4f".
    ctx->setContext("raw", longValue.c_str(), -1);
    ctx->setContext("kind", "abcdef", 8);
    Common::StrStrMap m;
    // With "zz" the map has nine entries but the logged form stops after six, so 6, 7 and the long
    // value do not appear.
    for (int i = 0; i < 8; ++i) m[String(i)] = String(i * 10);
    m["zz"] = longValue.c_str();
    ctx->setContext("map", m);
    // Elements are masked one by one and each is closed by a semicolon, the last one included.
    ctx->setContext("vec", Common::StrVec{"a", longValue.c_str(), "c"});
    ctx->setContext("set", Common::StrSet{"b", "a"});
    ctx->setContext("short", "t", 0); // replaces
    Common::StrStrMap f = ctx->fields();
    std::string masked = std::string(20, 'v') + "..." + std::string(9, 'v');
    EXPECT_EQ(str(f["short"]), "t");
    EXPECT_EQ(str(f["long"]), masked);
    EXPECT_EQ(str(f["raw"]), longValue);
    EXPECT_EQ(str(f["kind"]), "a4f");
    EXPECT_EQ(str(f["map"]), "0,0;1,10;2,20;3,30;4,40;5,50;");
    EXPECT_EQ(str(f["vec"]), "a;" + masked + ";c;");
    EXPECT_EQ(str(f["set"]), "a;b;");
}


// Writes that fail (here: the file-size limit of the process) never cut the log file short;
// once writing works again, lines are appended behind what was kept.
TEST_F(LogTest, FailedWritesKeepTheFile)
{
    wexo::test::TempDir dir;
    Common::setLogCallback(nullptr);
    std::string path = dir.file("full.log");
    // The limit of 16 is far above what is written here, so no rotation mixes with the failing
    // writes.
    Common::setLogFile(path.c_str(), "", 16);
    Common::setLogLevel(2);
    UTIL_LOG_IFO("M", "first line");
    // The first line must be on disk before the size limit is lowered, since the test later looks
    // for it.
    Common::logFlush();

    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the logger can handle.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Lowers the soft limit and keeps the hard one, so that the old value can be restored without
    // privileges.
    small.rlim_cur = 20000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    testing::internal::CaptureStderr();
    std::string payload(500, 'q');
    // The payloads add up to 100000 bytes, five times the limit, so writes are certain to fail.
    for (int i = 0; i < 200; ++i) UTIL_LOG_IFO("M", String(payload.c_str()));
    Common::logFlush();
    std::string err = testing::internal::GetCapturedStderr();
    // The limit is lifted before the next record, which has to reach the file again.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, oldHandler);

    UTIL_LOG_IFO("M", "after the failure");
    Common::logFlush();
    std::string text = wexo::test::readFile(path);
    EXPECT_NE(text.find("first line"), std::string::npos);
    // The line still stands at the start, so the file was neither emptied nor moved aside.
    EXPECT_LT(text.find("first line"), 100u);
    EXPECT_NE(text.find("after the failure"), std::string::npos);
    EXPECT_NE(err.find("full.log"), std::string::npos);
    // The first and the last occurrence coincide, which means one message for many failed writes.
    EXPECT_EQ(err.find("full.log"), err.rfind("full.log")) << err; // reported once
}

// Writers on several threads while the file rotates: every line arrives whole, none is lost.
TEST_F(LogTest, ConcurrentWritersAndRotation)
{
    wexo::test::TempDir dir;
    Common::setLogCallback(nullptr);
    Common::setLogApp("mt");
    std::string path = dir.file("mt.log");
    Common::setLogFile(path.c_str(), "", 1);
    Common::setLogLevel(2);
    // Adds the thread field, which the pattern below expects in front of the text.
    Common::setLogOpt(0xFF, 16);
    // The 10000 lines take roughly 180 bytes each, about 1.8 million in all. That is enough for
    // one rotation at 1 MiB but not for two; a second one would replace the ".old" file and its
    // lines would be missing from the count.
    const int kThreads = 4, kLines = 2500;
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t) {
        ts.emplace_back([t] {
            // Each thread writes one letter of its own, 120 times. Text mixed from two threads
            // would not match the pattern, which wants a run of a single letter.
            std::string body(120, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) UTIL_LOGFMT_IFO("W", "%d %s", i, body.c_str());
        });
    }
    for (auto& th : ts) th.join();
    // Flushed after all writers are joined, so both files are complete when they are read.
    Common::logFlush();
    std::string all = wexo::test::readFile(path + ".old") + wexo::test::readFile(path);
    EXPECT_FALSE(wexo::test::readFile(path + ".old").empty());
    std::regex layout("\\[mt\\] \\[IFO\\] \\[[0-9/: ]+\\] W: thread:[0-9]+\t[0-9]+ (a{120}|b{120}|c{120}|d{120})");
    int count = 0;
    for (const auto& line : lines(all)) {
        ASSERT_TRUE(std::regex_match(line, layout)) << line.substr(0, 100);
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace log_test
