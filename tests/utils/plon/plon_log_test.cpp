// The clients' log read back through the OS log's test hook and its
// label/value collection hook, the statistics lines, short ids and the
// per-thread last error. wexo:sanitize (one argument list read by three
// consumers).
#include "utils/plon/plon_log.h"

#include "tests/utils/plon/plon_log_capture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <type_traits>
#include <string>
#include <thread>
#include <vector>

namespace plon_log_test {

using plon_test::LogCapture;

// One row sets the mask, logs one message at the level and tells what each output must have
// received. The two expectations are separate because debug and verbose messages reach the OS log
// without being collected.
struct LevelCase {
    const char *what;
    int mask;
    int level;
    uint32_t written;   // the OS level, 0 for none
    bool collected;
};

TEST(PlonLog, LevelsMaskAndCollection)
{
    // A message passes when its level has a bit in common with the mask: -17 has every bit but 16
    // set, so level 16 is dropped and 8 passes, and mask 2 drops level 4. A level that is not one
    // of the defined single bits, such as 3 or 64, is still written, as fatal.
    const LevelCase cases[] = {
        {"debug under the release mask", -17, 16, 0, false},
        {"information under the release mask", -17, 8, ZOS_LOG_LEVEL_INFO, true},
        {"fatal", -1, 1, ZOS_LOG_LEVEL_FATAL, true},
        {"error", -1, 2, ZOS_LOG_LEVEL_ERROR, true},
        {"warning", -1, 4, ZOS_LOG_LEVEL_WARN, true},
        {"debug", -1, 16, ZOS_LOG_LEVEL_DEBUG, false},
        {"verbose", -1, 256, ZOS_LOG_LEVEL_FUNC, false},
        {"no single bit", -1, 3, ZOS_LOG_LEVEL_FATAL, true},
        {"an undefined bit", -1, 64, ZOS_LOG_LEVEL_FATAL, true},
        {"masked out", 2, 4, 0, false},
    };
    LogCapture log;
    for (const LevelCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the size checks below would also count the lines of earlier rows.
        log.clear();
        plon::setLogLevel(c.mask, false);
        plon::tvmLog(c.level, PLON_LOG_SITE, "value %d of %s", 42, "x");
        const auto lines = log.lines();
        if (!c.written) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].level, c.written);
            EXPECT_EQ(lines[0].module, "TVM");
            EXPECT_EQ(lines[0].text, "value 42 of x");
        }
        const auto records = log.records();
        if (!c.collected) {
            EXPECT_TRUE(records.empty());
            // Masked-out and uncollected rows stop here, as there is no record to index below.
            continue;
        }
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, c.written);
        EXPECT_EQ(records[0].number, 2u);
        EXPECT_NE(records[0].text.find("\tdm:B06\t"), std::string::npos) << records[0].text;
        // The message is compared with the end of the record, not merely searched for, so nothing
        // may follow it. The size check comes first because substr throws when the subtraction
        // wraps round on a shorter record.
        const std::string tail = "\tcontent:value 42 of x";
        ASSERT_GE(records[0].text.size(), tail.size());
        EXPECT_EQ(records[0].text.substr(records[0].text.size() - tail.size()), tail) << records[0].text;
    }
    // The last row left mask 2 in force. This call checks that the previous mask is returned and
    // also puts the full mask back for the tests that follow in this process.
    EXPECT_EQ(plon::setLogLevel(-1, false), 2) << "the earlier mask";
}

TEST(PlonLog, ModulesAndLongFormats)
{
    LogCapture log;
    plon::plonLog(8, PLON_LOG_SITE, "room %s", "joined");
    PLON_LOG(plon::kLogError, "%s", "macro");
    // 1015 characters of format still fit behind "content:"; 1016 do not.
    const std::string fits = std::string(1013, 'f') + "%d";
    // The limit is on the format, not on the finished text. This format has 1014 + 2 = 1016
    // characters and is refused by the collection although it expands to only 1015; the one above
    // has 1013 + 2 = 1015 and is taken.
    const std::string over = std::string(1014, 'o') + "%d";
    plon::tvmLog(4, PLON_LOG_SITE, fits.c_str(), 1);
    plon::tvmLog(4, PLON_LOG_SITE, over.c_str(), 2);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].module, "PLON");
    EXPECT_EQ(lines[0].text, "room joined");
    EXPECT_EQ(lines[1].module, "PLON");
    EXPECT_EQ(lines[1].text, "macro");
    EXPECT_EQ(lines[2].text, std::string(1013, 'f') + "1");
    EXPECT_EQ(lines[3].text, std::string(1014, 'o') + "2") << "written though not collected";
    const auto records = log.records();
    // Four lines but three records: the over-long format is the missing one, so the last record
    // belongs to the format that just fits.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_NE(records[2].text.find("content:" + std::string(1013, 'f') + "1"), std::string::npos);
}

TEST(PlonLog, EveryConsumerReadsItsOwnArguments)
{
    LogCapture log;
    plon::setLogLevel(-1, true);   // the system-log hook takes the arguments too
    // Two strings and a number make a misplaced read visible: a consumer that started where
    // another one stopped would take its values from the wrong arguments. In C and C++ an argument
    // list that one reader has walked cannot simply be read again; each needs its own copy.
    const std::string room(300, 'r');
    plon::tvmLog(2, PLON_LOG_SITE, "%s/%s/%d", room.c_str(), "peer", 7);
    // A debug message skips the collection, so the arguments are also checked on the path with one
    // consumer fewer.
    plon::tvmLog(16, PLON_LOG_SITE, "%s %s", "not", "collected");
    const std::string want = room + "/peer/7";
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, want);
    EXPECT_EQ(lines[1].text, "not collected");
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].text.find("content:" + want), std::string::npos);
}

TEST(PlonLog, NothingWithoutTheOsLog)
{
    // No OS log and no hook: every call returns quietly.
    plon::setLogLevel(-1, true);
    EXPECT_EQ(plon::tvmLog(1, PLON_LOG_SITE, "%s", "nowhere"), 0);
    plon::tvmStats(8, PLON_LOG_SITE, "t", "a:\nb\n");
    plon::flushLogFile();
    // The system-log switch is process-wide state, so it is turned off again for later tests.
    plon::setLogLevel(-1, false);
}

TEST(PlonLog, StatisticsLines)
{
    // The expected lines are compared exactly, including a space at the end.
    struct Case {
        const char *what;
        std::string text;
        std::vector<std::string> lines;
    };
    // Blanks and tabs inside a line vanish, and a line ending in ':' opens a new log line that
    // collects what follows. Each line feed after some text becomes one space: "Send:", "  rate =
    // 300 kbps" and "  loss = 0 %" give "Send: rate=300kbps loss=0% " with its final space, while
    // "a b  c" without a line feed gives "abc" with none. Empty lines add nothing.
    const Case cases[] = {
        {"two sections", "Send:\n  rate = 300 kbps\n  loss = 0 %\nRecv:\n  rate\t= 280\n",
         {"STATS: Chan 1 Send: rate=300kbps loss=0% ", "STATS: Chan 1 Recv: rate=280 "}},
        {"empty", "", {}},
        {"only line feeds", "\n\n\n", {}},
        {"no line feed", "a b  c", {"STATS: Chan 1 abc"}},
        {"a header first stays with its lines", "Head:\nx\n\ny", {"STATS: Chan 1 Head: x y"}},
        {"headers back to back", "A:\nB:\n", {"STATS: Chan 1 A: ", "STATS: Chan 1 B: "}},
    };
    LogCapture log;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        plon::tvmStats(8, PLON_LOG_SITE, "Chan 1", c.text);
        std::vector<std::string> got;
        for (const auto &l : log.lines()) {
            EXPECT_EQ(l.module, "TVM");
            got.push_back(l.text);
        }
        // Comparing whole lists checks number, order and text together; for the empty inputs it
        // proves that nothing was logged.
        EXPECT_EQ(got, c.lines);
    }
}

TEST(PlonLog, NiceIds)
{
    // A bracketed id yields the part between the ':' and the last '@'. Where that form does not
    // apply, an id over 20 characters keeps its first 9 and last 10 around a '*', which makes
    // exactly 20: the 26 letters lose "jklmnop".
    const struct {
        const char *id;
        const char *nice;
    } cases[] = {
        {"[username:alice@example.com]", "alice"},
        {"[u:a@r]", "a"},
        {"abcdefghijklmnopqrstuvwxyz", "abcdefghi*qrstuvwxyz"},
        {"abcdefghijklmnopqrst", "abcdefghijklmnopqrst"},          // 20: unchanged
        {"abcdefghijklmnopqrstu", "abcdefghi*lmnopqrstu"},         // 21: shortened
        {"[realm@host:name-of-twenty-one]", "[realm@ho*wenty-one]"}, // ':' after the last '@'
        {"[a:@]", ""},
        {"[:]", "[:]"},                                             // under 5 characters
        {"no:brackets@here", "no:brackets@here"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(plon::niceId(c.id), c.nice) << c.id;
}

TEST(PlonLastErrorTest, CodeTextsAndMessages)
{
    std::string code, message;
    plon::setLastError(-30002, "bad %s %d", "argument", 3);
    ASSERT_TRUE(plon::getLastError(code, message));
    EXPECT_EQ(code, "-30002B06.");
    EXPECT_EQ(message, "bad argument 3");

    // The smallest number takes 11 characters and "B06." four more, which makes 15. The message is
    // longer than the store keeps and must come back cut to 2047 characters.
    plon::setLastError(INT32_MIN, "%s", std::string(3000, 'm').c_str());
    plon::getLastError(code, message);
    EXPECT_EQ(code, "-2147483648B06.") << "the longest code text, 15 characters";
    EXPECT_EQ(message, std::string(2047, 'm'));

    // Codes given as text get "B06" without the final point that numeric codes have. At most 12
    // characters of the code are kept, so that 12 + 3 stays within the same 15.
    const struct {
        const char *code;
        const char *text;
    } cases[] = {
        {"-24001", "-24001B06"},
        {"123456789012", "123456789012B06"},
        {"1234567890123456", "123456789012B06"},   // cut so that "B06" stays
        {"", "B06"},
        {nullptr, "B06"},
    };
    for (const auto &c : cases) {
        plon::setLastError(c.code, "engine said no");
        plon::getLastError(code, message);
        EXPECT_EQ(code, c.text);
        EXPECT_EQ(message, "engine said no");
    }
    // The loop above left "engine said no" behind, so an empty message here shows that a null
    // format replaces the old text and does not keep it.
    plon::setLastError("-1", nullptr);
    plon::getLastError(code, message);
    EXPECT_EQ(message, "");
}

TEST(PlonLastErrorTest, EachThreadKeepsItsOwn)
{
    // The main thread's entry exists before the others start, and is read again at the end to show
    // that their 4000 writes did not touch it.
    plon::setLastError(-30012, "main");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &wrong] {
            std::string code, message;
            if (plon::getLastError(code, message))
                wrong++;   // nothing of another thread's
            for (int i = 0; i < 500; ++i) {
                // The code differs by thread and the message by thread and round, so both a
                // foreign entry and a stale one are noticed. Thread 3 in round 10 must read
                // "-30003B06." and "thread 3 round 10".
                plon::setLastError(-30000 - t, "thread %d round %d", t, i);
                plon::getLastError(code, message);
                if (code != std::to_string(-30000 - t) + "B06." || message != "thread " + std::to_string(t) +
                                                                                  " round " + std::to_string(i))
                    wrong++;
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    std::string code, message;
    plon::getLastError(code, message);
    EXPECT_EQ(code, "-30012B06.");
    EXPECT_EQ(message, "main");
}

// Threads that end while the process exits erase their entries from a store that exit leaves
// alone: a child whose threads end during its static destructors exits cleanly (and
// ThreadSanitizer sees no race with a destructor).
static_assert(!std::is_destructible_v<plon::PlonLastError>, "the store is never destroyed");

TEST(PlonLastErrorTest, ThreadsEndingDuringExitFindTheStore)
{
    // The process started below runs this same test and takes this branch because of the variable.
    // It leaves through exit, so it never reaches the fork and starts no further child.
    if (getenv("PLON_EXIT_CHILD")) {
        // The child: eight threads with entries end while exit runs the destructors.
        static std::atomic<bool> go{false};
        // Both flags are static because the detached threads outlive this scope, and because the
        // exit handler cannot capture anything.
        static std::atomic<int> ready{0};
        for (int i = 0; i < 8; ++i)
            std::thread([] {
                plon::setLastError(-30004, "ending at exit");
                ready++;
                while (!go.load())
                    std::this_thread::yield();
            }).detach();
        // Every thread must have stored its entry before exit begins; otherwise one could end with
        // nothing to erase and the case would not be tested.
        while (ready.load() < 8)
            std::this_thread::yield();
        // Handlers run before the destructors of what was built earlier.
        atexit([] { go = true; });
        // exit calls the handler, which releases the threads, and then goes on to the static
        // destructors while they are ending.
        exit(0);
    }
    // The same case in a fresh process of this executable (not a fork of a threaded one).
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Set after the fork, so the parent's environment stays unchanged and its later tests do
        // not see the variable.
        setenv("PLON_EXIT_CHILD", "1", 1);
        execl("/proc/self/exe", "plon_exit_child", "--gtest_filter=PlonLastErrorTest.ThreadsEndingDuringExitFindTheStore",
              static_cast<char *>(nullptr));
        // Reached only if execl failed. _exit keeps the copied process from running the parent's
        // exit handlers or further tests, and the 127 makes the parent's check fail.
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal fails the first condition, and one that reports an error through
    // its exit code fails the second.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(PlonLastErrorTest, AnEndedThreadLeavesNothing)
{
    // The main thread may already have an entry from earlier tests, so the size is compared with
    // this value and not with zero.
    const size_t before = plon::PlonLastError::Instance().Size();
    for (int round = 0; round < 50; ++round) {
        std::thread t([] { plon::setLastError(-30004, "lower layer"); });
        t.join();
    }
    EXPECT_EQ(plon::PlonLastError::Instance().Size(), before);
    // The system may give a new thread the identity of an ended one, so a leftover entry could
    // show up here as this thread's own error.
    std::thread t([] {
        std::string code, message;
        EXPECT_FALSE(plon::getLastError(code, message));
        EXPECT_EQ(code, "");
    });
    t.join();
}

} // namespace plon_log_test
