/*
 * Runs the static Trace calls end to end: messages go in through Trace::Add, a writer thread takes
 * them off a queue, and the tests read them back from a callback or from files in a temporary
 * folder. The callback and the level filter are shared by the whole process, so the fixture resets
 * them around each test. Delivery happens on another thread, so results are read after a counted
 * wait or after ReturnTrace. Many expectations rest on a fixed column layout in which the message
 * text starts at character 71.
 */
#include "system_wrappers/interface/trace.h"
#include "system_wrappers/source/trace_impl.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace ruvedor;
using wexo::test::TempDir;
using wexo::test::readFile;

namespace {

// Print runs on the trace's writer thread while the test runs on its own, hence the mutex. The
// three vectors grow together, so one index means the same message in all of them. `levels` and
// `lengths` are read without the lock, which is sound only once ReturnTrace has ended the writer.
// The trace is given a plain pointer, so a Collector has to outlive the trace that calls it.
class Collector : public TraceCallback {
public:
    void Print(TraceLevel level, const char* text, int length) override
    {
        std::lock_guard<std::mutex> lock(m_);
        levels.push_back(level);
        lengths.push_back(length);
        // Copies up to the NUL and takes no notice of `length`, so a test can compare the reported
        // length with the real one.
        lines.emplace_back(text);
        cv_.notify_all();
    }
    bool waitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(m_);
        // The predicate is tested before the first sleep, so lines that came earlier count. `>=`
        // lets extra lines through; a test that needs an exact count checks the snapshot as well.
        // Without enough lines the result is false after 10 s.
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return lines.size() >= n; });
    }
    std::vector<std::string> snapshot()
    {
        std::lock_guard<std::mutex> lock(m_);
        return lines;
    }
    std::vector<TraceLevel> levels;
    std::vector<int> lengths;
    std::vector<std::string> lines;

private:
    std::mutex m_;
    std::condition_variable cv_;
};

// Each test starts without a trace and leaves none behind.
class TraceTest : public ::testing::Test {
protected:
    // The level filter outlives a trace, so a test that widened it would change what the next one
    // sees.
    void SetUp() override
    {
        Trace::SetTraceCallback(nullptr);
        Trace::SetLevelFilter(kTraceError);
    }
    void TearDown() override
    {
        Trace::SetTraceCallback(nullptr);
        Trace::SetLevelFilter(kTraceError);
    }
};

// getline drops the newline, and a newline at the very end adds no empty entry, so the count
// equals the number of written lines. An empty line in the middle is kept: "a\n\nb" gives three
// entries. The file header checks rely on that for their blank third line.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

// Columns of one line: 12 characters of level label, 22 of time, 25 of module and ids, 12 of a
// right-aligned number, then the message from character 71 on. Group 1 is the label, group 2 the
// ids (one number, or two), group 3 the message. `.` matches no newline, so a line handed over
// with its line end still on it would fail.
const std::regex kLineLayout(
    R"(^(STATEINFO |WARNING   |ERROR     |CRITICAL  |APICALL   |MODULECALL|MEMORY    |TIMER     |)"
    R"(STREAM    |DEBUG     |DEBUGINFO |TEST      ); )"
    R"(\([ \d]\d:[ \d]\d:[ \d]\d:[ \d]{2}\d \|[ \d]{4}\d\) )"
    R"([ A-Z/]{12}:([ -]{0,10}-?\d+;|[ -]{0,4}-?\d+ [ ]{0,4}\d+;))"
    R"([ \d]{9}\d; (.*)$)");

} // namespace

TEST_F(TraceTest, FiltersLevelsAndNeedsATrace)
{
    uint32_t filter = 0;
    Trace::LevelFilter(filter);
    EXPECT_EQ(filter, static_cast<uint32_t>(kTraceError));

    Collector c;
    EXPECT_EQ(Trace::SetTraceCallback(&c), 1);   // remembered for the trace made later
    // Dropped, not queued for the trace made next: the callback ends up with two lines, not three.
    Trace::Add(kTraceError, kTraceVoice, -1, "before any trace");
    Trace::CreateTrace();
    Trace::Add(kTraceWarning, kTraceVoice, -1, "filtered out");
    Trace::Add(kTraceError, kTraceVoice, -1, "error passes");
    ASSERT_TRUE(c.waitFor(1));
    Trace::SetLevelFilter(kTraceWarning);
    EXPECT_EQ(Trace::SetTraceFile("ignored.log"), 1);   // ERROR is not in the filter
    Trace::Add(kTraceWarning, kTraceVoice, -1, "warning passes now");
    ASSERT_TRUE(c.waitFor(2));
    Trace::ReturnTrace();
    auto lines = c.snapshot();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("error passes"), std::string::npos);
    EXPECT_NE(lines[1].find("warning passes now"), std::string::npos);
    // The length handed to the callback counts the closing NUL, hence one more than the string's
    // size.
    EXPECT_EQ(c.lengths[0], static_cast<int>(lines[0].size()) + 1);
}

TEST_F(TraceTest, FixedWidthLayoutIdsAndCutLongMessages)
{
    Collector c;
    Trace::SetLevelFilter(kTraceAll & ~kTraceStateInfo);
    Trace::CreateTrace();
    Trace::SetTraceCallback(&c);
    Trace::Add(kTraceApiCall, kTraceVoice, -1, "first api");
    // An id other than -1 is shown as two signed 16-bit halves: 0x00020005 gives 2 and 5, and
    // 0xFFFF0001 below gives -1 and 1.
    Trace::Add(kTraceWarning, kTraceRtpRtcp, 0x00020005, "id %d", 7);
    Trace::Add(kTraceError, kTraceTransport, static_cast<int32_t>(0xFFFF0001), "negative instance");
    Trace::Add(kTraceTest, kTraceUtility, -1, "%s", std::string(300, 'x').c_str());
    Trace::Add(static_cast<TraceLevel>(0x0040), kTraceVoice, -1, "unlabelled");
    ASSERT_TRUE(c.waitFor(5));
    Trace::ReturnTrace();
    auto lines = c.snapshot();
    ASSERT_EQ(lines.size(), 5u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(std::regex_match(lines[i], kLineLayout)) << lines[i];
    EXPECT_EQ(lines[4].rfind("(", 0), 0u);   // a level without a label gets none
    EXPECT_EQ(lines[0].substr(0, 12), "APICALL   ; ");
    // 12 characters of label and 22 of time come before the module, so this column starts at 34.
    EXPECT_EQ(lines[0].substr(12 + 22, 25), "       VOICE:         -1;");
    EXPECT_EQ(lines[0].substr(12 + 14, 8), "|    0) ");   // first line of its class
    EXPECT_EQ(lines[1].substr(12 + 22, 25), "    RTP/RTCP:    2     5;");
    EXPECT_EQ(lines[2].substr(12 + 22, 25), "   TRANSPORT:   -1     1;");
    EXPECT_EQ(lines[1].substr(71), "id 7");
    // The long message is cut so that the line and its NUL fit 255 bytes.
    EXPECT_EQ(lines[3].size(), 254u);
    // Of the 300 characters, 183 are left behind the 71 of the prefix: 254, and 255 with the NUL.
    EXPECT_EQ(c.lengths[3], 255);
}

TEST_F(TraceTest, RotatesOverNumberedFilesWithFreshHeaders)
{
    TempDir dir;
    Trace::SetLevelFilter(kTraceError | kTraceTest);
    Trace::CreateTrace();
    // The number 0 turns "t.log" into "t_0.log"; 2 is the highest file number and 1 the size in
    // KiB. After t_2 the numbering goes back to t_0.
    ASSERT_EQ(Trace::SetTraceFile(dir.file("t.log").c_str(), 0, 2, 1), 0);
    EXPECT_EQ(Trace::SetTraceFile(dir.file("t_0.log").c_str(), 0, 2, 1), 0);   // same name: kept
    // 100-byte lines: 10 fit a file of 1 KiB with its header.
    for (int i = 0; i < 35; ++i)
        Trace::Add(kTraceTest, kTraceFile, -1, "line %04d %018d", i, 0);
    Trace::ReturnTrace();   // writes what is queued and closes the file

    // Ten lines go to a file: 0 to 9 to t_0, 10 to 19 to t_1, 20 to 29 to t_2, and 30 to 34 to t_0
    // again, which loses its first ten. Read in the order t_1, t_2, t_0, the numbers run from 10
    // to 34.
    std::vector<int> order;
    for (const char* name : {"t_1.log", "t_2.log", "t_0.log"}) {
        std::string text = readFile(dir.file(name));
        auto lines = splitLines(text);
        ASSERT_GE(lines.size(), 4u) << name;
        EXPECT_EQ(lines[0].rfind("Local Date: ", 0), 0u) << name;
        EXPECT_EQ(lines[1].rfind("Build info: ", 0), 0u) << name;
        // The prefix takes 12 characters and the ending 2, so more than 14 means that something
        // stands between them.
        EXPECT_TRUE(lines[1].size() > 14 && lines[1].substr(lines[1].size() - 2) == " r");
        EXPECT_EQ(lines[2], "");
        // A file may pass its 1 KiB by up to one 100-byte line.
        EXPECT_LE(text.size(), 1024u + 100u);
        for (size_t i = 3; i < lines.size(); ++i) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(lines[i], m, kLineLayout)) << lines[i];
            EXPECT_EQ(lines[i].size(), 100u - 1);
            // The message begins with "line " and four digits, so the number sits at offset 5.
            order.push_back(std::stoi(m[3].str().substr(5, 4)));
        }
    }
    // t_0 was replaced by the fourth file: the numbers run on across the set.
    ASSERT_EQ(order.size(), 25u);
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(order[i], static_cast<int>(i) + 10);
}

TEST_F(TraceTest, UnnumberedFileStartsOverAndSizeIsCapped)
{
    TempDir dir;
    Trace::SetLevelFilter(kTraceError | kTraceTest);
    Trace::CreateTrace();
    // With -1 the name is used as it stands, without a number, so a full file is written again
    // from its start instead of giving way to the next one.
    ASSERT_EQ(Trace::SetTraceFile(dir.file("plain.log").c_str(), -1, 0, 1), 0);
    Collector c;
    Trace::SetTraceCallback(&c);
    for (int i = 0; i < 15; ++i)
        Trace::Add(kTraceTest, kTraceFile, -1, "line %04d %018d", i, 0);
    ASSERT_TRUE(c.waitFor(15));   // written before the file is closed below
    // A file that cannot be opened gives -1.
    EXPECT_EQ(Trace::SetTraceFile(dir.file("missing/x.log").c_str(), -1, 0, 10000), -1);
    Trace::ReturnTrace();
    auto lines = splitLines(readFile(dir.file("plain.log")));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("Local Date: ", 0), 0u);
    // Rewound after line 9: lines 10..14 follow a new header at the start.
    EXPECT_NE(lines[3].find("line 0010"), std::string::npos) << lines[3];
}

TEST_F(TraceTest, ScrambledFileDecodesToThePlainText)
{
    TempDir dir;
    Collector c;
    Trace::SetLevelFilter(kTraceError | kTraceTest);
    Trace::CreateTrace();
    Trace::SetTraceCallback(&c);
    // Nothing but the ".slog" ending asks for scrambling here. The callback still gets plain text,
    // which makes it the reference for the decoded file.
    ASSERT_EQ(Trace::SetTraceFile(dir.file("s.slog").c_str(), 0, 1, 100), 0);
    for (int i = 0; i < 20; ++i)
        Trace::Add(kTraceTest, kTraceVideo, TraceId(1, i), "scrambled %d", i);
    Trace::ReturnTrace();
    std::string raw = readFile(dir.file("s_0.slog"));
    ASSERT_FALSE(raw.empty());
    EXPECT_EQ(raw.find("scrambled"), std::string::npos);
    // Complementing every byte again gives the plain text.
    auto decoded = wexo::test::runPython(
        "import sys\nd = open(sys.argv[1], 'rb').read()\n"
        "sys.stdout.buffer.write(bytes(255 - b for b in d))",
        {dir.file("s_0.slog")});
    ASSERT_EQ(decoded.exitCode, 0);
    auto lines = splitLines(decoded.out);
    auto plain = c.snapshot();
    // The three extra lines are the header: date, build info and a blank line.
    ASSERT_EQ(lines.size(), plain.size() + 3);
    EXPECT_EQ(lines[0].rfind("Local Date: ", 0), 0u);
    for (size_t i = 0; i < plain.size(); ++i)
        EXPECT_EQ(lines[i + 3], plain[i]);
}

TEST_F(TraceTest, ClosingTheFileKeepsItsContent)
{
    TempDir dir;
    Trace::SetLevelFilter(kTraceError | kTraceTest);
    Trace::CreateTrace();
    ASSERT_EQ(Trace::SetTraceFile(dir.file("keep.log").c_str()), 0);
    Trace::Add(kTraceTest, kTraceVoice, -1, "kept line");
    Collector c;
    Trace::SetTraceCallback(&c);
    Trace::Add(kTraceTest, kTraceVoice, -1, "sync");
    // Lines are handed over in order, so whichever one the collector gets first, the writer has by
    // then reached "kept line".
    ASSERT_TRUE(c.waitFor(1));
    // A null name closes the current file and counts as success; the trace itself runs on.
    EXPECT_EQ(Trace::SetTraceFile(nullptr, -1, 5, 4000), 0);
    Trace::Add(kTraceTest, kTraceVoice, -1, "after close");
    Trace::ReturnTrace();
    std::string text = readFile(dir.file("keep.log"));
    EXPECT_NE(text.find("kept line"), std::string::npos);
    EXPECT_EQ(text.find("after close"), std::string::npos);
}

TEST_F(TraceTest, FullQueueKeepsNewestLinesAndMarksTheGap)
{
    Trace::SetLevelFilter(kTraceTest);
    Trace::CreateTrace();
    // No consumer: lines stay queued.
    for (int i = 0; i < 2000; ++i)
        Trace::Add(kTraceTest, kTraceVoice, -1, "q%d", i);
    Trace::SetLevelFilter(kTraceTest | kTraceError);
    Collector c;
    Trace::SetTraceCallback(&c);
    Trace::Add(kTraceTest, kTraceVoice, -1, "final");
    // 502 lines are 499 old ones, the marker, "q1999" and "final". The first 1500 messages are
    // gone.
    ASSERT_TRUE(c.waitFor(502));
    Trace::ReturnTrace();
    auto lines = c.snapshot();
    ASSERT_EQ(lines.size(), 502u);
    for (int i = 0; i < 499; ++i)
        EXPECT_EQ(lines[i].substr(71), "q" + std::to_string(1500 + i));
    EXPECT_EQ(lines[499], "WARNING MISSING TRACE MESSAGES\n");
    // The marker gets through although warnings are not in the filter set above.
    EXPECT_EQ(c.levels[499], kTraceWarning);
    // 30 characters and the newline; unlike for ordinary lines, the NUL is not counted.
    EXPECT_EQ(c.lengths[499], 31);
    EXPECT_EQ(lines[500].substr(71), "q1999");
    EXPECT_EQ(lines[501].substr(71), "final");
}

TEST_F(TraceTest, ManyThreadsKeepTheirOrder)
{
    Collector c;
    Trace::SetLevelFilter(kTraceTest | kTraceError);
    Trace::CreateTrace();
    Trace::SetTraceCallback(&c);
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                Trace::Add(kTraceTest, kTraceVoice, t, "t%d %d", t, i);
                // The short pauses give the writer time to empty the queue, which keeps a limited
                // number of lines when the threads outrun it.
                if (i % 50 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    for (auto& t : ts)
        t.join();
    ASSERT_TRUE(c.waitFor(800));
    Trace::ReturnTrace();
    int next[4] = {0, 0, 0, 0};
    for (const auto& l : c.snapshot()) {
        int t = 0, i = 0;
        ASSERT_EQ(sscanf(l.substr(71).c_str(), "t%d %d", &t, &i), 2);
        // Lines of different threads may mix, but within one thread the numbers must follow
        // without a gap, so this catches lost lines as well as swapped ones.
        EXPECT_EQ(i, next[t]++);
    }
}

// The writer thread must never hold a reference of its own: had it traced its own start, a trace
// returned meanwhile was deleted on the writer, which then waited for itself and ran on in the
// freed thread object.
TEST_F(TraceTest, TraceReturnedWhileItsWriterStartsIsDeletedByItsOwner)
{
    Trace::SetLevelFilter(kTraceAll);
    for (int i = 0; i < 300; ++i) {
        auto start = std::chrono::steady_clock::now();
        Trace::CreateTrace();
        Trace::ReturnTrace();
        // The clock covers both calls, so a ReturnTrace that stalls on the writer fails the round
        // it happens in.
        ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "round " << i;
    }
    // No trace is left: nothing is written.
    Collector c;
    Trace::SetTraceCallback(&c);
    Trace::Add(kTraceError, kTraceVoice, -1, "after");
    EXPECT_TRUE(c.snapshot().empty());
}
