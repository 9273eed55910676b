// The statistics getters (refusals, whole 8,191-character texts, one thread's
// buffer left alone by another), the statistics writers on the FakeClock and
// the device tests, through the C functions against the media client's double.
#include "client/plon.h"
#include "tests/client/plon_media_fixture.h"
#include "tests/zos/zos_test_env.h"

#include <atomic>
#include <regex>
#include <thread>

namespace plon_stats_test {

using plon_media_fixture::MediaTest;

class PlonStats : public MediaTest {};

TEST_F(PlonStats, GettersRefuseWithAnEmptyTextAndTheErrorLine)
{
    join("r1");
    tvm_.setText("actor a", "ACT");
    wexo::test::LogCapture log;
    struct Case {
        const char *name;
        std::function<const char *()> get;
        const char *error, *line;
    };
    const Case cases[] = {
        {"null actor", [] { return Plon_GetActorStatistics("r1", nullptr); },
         "30002B06. GetActorStatistics(r1,(null))", "-30002=GetActorStatistics(r1,(null))"},
        {"unknown room", [] { return Plon_GetActorStatistics("ghost", "a"); }, "30003B06. GetActorStatistics(ghost,a)",
         "-30003=GetActorStatistics(ghost,a)"},
        {"null room", [] { return Plon_GetNetworkStatistics(nullptr, nullptr); },
         "30003B06. GetNetworkStatistics(,)", "-30003=GetNetworkStatistics(,)"},
        {"json", [] { return Plon_GetJsonStats("ghost"); }, "30003B06. GetJsonStats(ghost)",
         "-30003=GetJsonStats(ghost)"},
        {"config", [] { return Plon_GetConfigStatistics(nullptr); }, "30003B06. GetConfigStatistics()",
         "-30003=GetConfigStatistics()"},
    };
    for (const Case &c : cases) {
        const char *t = c.get();
        ASSERT_NE(t, nullptr) << c.name;
        EXPECT_STREQ(t, "") << c.name;
        EXPECT_EQ(lastError(), c.error) << c.name;
        EXPECT_TRUE(log.has(c.line, ZOS_LOG_LEVEL_FATAL)) << c.name;
    }
    // A media client's failure: an empty text, its code as last error...
    tvm_.setResult("getStatistics", -30012);
    EXPECT_STREQ(Plon_GetActorStatistics("r1", "a"), "");
    EXPECT_EQ(lastError(), "30012B06. GetActorStatistics(r1,a)");
    // ...except -30004, whose error the media client recorded.
    tvm_.setResult("getStatistics", -30004);
    EXPECT_STREQ(Plon_GetActorStatistics("r1", "a"), "");
    EXPECT_EQ(lastError(), "30012B06. GetActorStatistics(r1,a)");
}

TEST_F(PlonStats, TextsComeBackWholeFromEachKind)
{
    join("r1");
    const std::string full(8191, 'x');
    tvm_.setText("actor a", full);
    tvm_.setText("network a", "NET");
    tvm_.setText("network ", "NET-ALL");
    tvm_.setText("config", "CFG");
    tvm_.setStats(R"({"j":1})");
    EXPECT_EQ(std::string(Plon_GetActorStatistics("r1", "a")), full);
    tvm_.setText("actor a", std::string(9000, 'y'));
    EXPECT_EQ(std::string(Plon_GetActorStatistics("r1", "a")), std::string(8191, 'y'));
    EXPECT_STREQ(Plon_GetNetworkStatistics("r1", "a"), "NET");
    EXPECT_STREQ(Plon_GetNetworkStatistics("r1", nullptr), "NET-ALL");
    EXPECT_STREQ(Plon_GetJsonStats("r1"), R"({"j":1})");
    EXPECT_STREQ(Plon_GetConfigStatistics("r1"), "CFG");
    // Each kind has its own buffer: a network text leaves the actor text alone.
    const char *actor = Plon_GetActorStatistics("r1", "a");
    Plon_GetNetworkStatistics("r1", "a");
    EXPECT_EQ(std::string(actor), std::string(8191, 'y'));
}

TEST_F(PlonStats, OneThreadsCallLeavesAnothersBufferAlone)
{
    join("r1");
    tvm_.setText("actor a", std::string(3000, 'a'));
    tvm_.setText("actor b", std::string(5000, 'b'));
    std::atomic<bool> go{false};
    std::atomic<int> wrong{0};
    auto reader = [&](const char *actor, char c, size_t n) {
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < 1000; ++i) {
            // Another thread's calls meanwhile must not touch this text.
            const char *t = Plon_GetActorStatistics("r1", actor);
            if (std::strlen(t) != n || t[0] != c || t[n - 1] != c)
                ++wrong;
        }
    };
    std::thread a(reader, "a", 'a', 3000), b(reader, "b", 'b', 5000);
    go = true;
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The statistics writers.

// "#<ms> HH:MM:SS YYYY/mm/dd " and 50 '='.
void expectHeader(const std::string &line, int64_t ms)
{
    EXPECT_TRUE(std::regex_match(line, std::regex("#" + std::to_string(ms) +
                                                  R"( \d\d:\d\d:\d\d \d{4}/\d\d/\d\d ={50}\n)")))
        << line;
}

TEST_F(PlonStats, AWriterWritesTheKeysEachPeriod)
{
    join("r1");
    tvm_.setText("network a", "NET-a\n");
    tvm_.setText("actor a", "ACT-a\n");
    tvm_.setText("actor b", "ACT-b\n");
    ASSERT_EQ(Plon_StartStatistics("r1", "s.txt", 1000, ",a,,b,"), 0);
    ASSERT_EQ(Plon_StartStatistics("r2", "empty.txt", 500, nullptr), 0);   // a writer needs no room yet
    tasks_.advance(990);
    EXPECT_EQ(read(path("s.txt")), "");
    tasks_.advance(10);
    const int64_t first = clock_.nowMs();
    tasks_.advance(1000);
    const int64_t second = clock_.nowMs();
    Plon_StopStatistics("r1");
    Plon_StopStatistics("r2");
    const std::string body = "NET-a\nAcotrId: a\nACT-a\nAcotrId: b\nACT-b\n";
    const std::string text = read(path("s.txt"));
    const size_t h1 = text.find('\n') + 1, block = h1 + body.size();
    ASSERT_GT(text.size(), block);
    expectHeader(text.substr(0, h1), first);
    EXPECT_EQ(text.substr(h1, body.size()), body);
    const size_t h2 = text.find('\n', block) + 1;
    expectHeader(text.substr(block, h2 - block), second);
    EXPECT_EQ(text.substr(h2), body);
    // No keys: header lines only.
    const std::string empty = read(path("empty.txt"));
    EXPECT_EQ(std::count(empty.begin(), empty.end(), '\n'), 4);
    EXPECT_EQ(std::count(empty.begin(), empty.end(), '='), 200);
    // Stopped: nothing more.
    tasks_.advance(3000);
    EXPECT_EQ(read(path("s.txt")), text);
}

TEST_F(PlonStats, RefusalsAndASecondStartStopTheWriter)
{
    wexo::test::LogCapture log;
    EXPECT_EQ(Plon_StartStatistics(nullptr, "s.txt", 1000, "a"), -1);
    EXPECT_TRUE(log.has("Plon_StartStatistics: invalid param", ZOS_LOG_LEVEL_WARN));
    for (const char *file : {static_cast<const char *>(nullptr), "../s.txt", "sub/s.txt", "..", "/tmp/s.txt"})
        EXPECT_EQ(Plon_StartStatistics("r1", file, 1000, "a"), -1) << (file ? file : "(null)");
    EXPECT_EQ(Plon_StartStatistics("r1", "s.txt", 100, "a"), -1);
    EXPECT_EQ(log.count("Plon_StartStatistics: invalid param"), 7u);
    EXPECT_FALSE(exists(path("s.txt")));
    EXPECT_EQ(Plon_StartStatistics("r1", "s.txt", 101, "a"), 0);
    EXPECT_EQ(Plon_StartStatistics("r1", "t.txt", 1000, "a"), -1);
    EXPECT_TRUE(log.has("Plon_StartStatistics: stats already writing", ZOS_LOG_LEVEL_WARN));
    tasks_.advance(2000);
    EXPECT_EQ(read(path("s.txt")), "");   // the second start stopped the first
    // A log folder that is no folder.
    write(path("plain"), "");
    Mme_CfgSetLogDir(path("plain").c_str());
    EXPECT_EQ(Plon_StartStatistics("r1", "s.txt", 1000, "a"), -1);
    EXPECT_TRUE(log.has("Plon_StartStatistics: open stats file", ZOS_LOG_LEVEL_WARN));
    Mme_CfgSetLogDir(dir_.c_str());
    tasks_.refuseFree = true;
    EXPECT_EQ(Plon_StartStatistics("r1", "s.txt", 1000, "a"), -1);
    EXPECT_TRUE(log.has("Plon_StartStatistics: open stats timer", ZOS_LOG_LEVEL_WARN));
    tasks_.refuseFree = false;
    EXPECT_EQ(Plon_StartStatistics("r1", "s.txt", 1000, "a"), 0);
}

TEST_F(PlonStats, TerminateRemovesEveryWriterAndStopsTheDeviceTests)
{
    join("r1");
    ASSERT_EQ(Plon_StartStatistics("r1", "s.txt", 1000, "a"), 0);
    ASSERT_EQ(Plon_StartStatistics("r3", "u.txt", 1000, "a"), 0);
    tvm_.clear();
    Plon_Terminate();
    EXPECT_EQ(tasks_.count(), 0u);   // heartbeat, room and statistics timers all gone
    EXPECT_EQ(tvm_.calls("stoptest "), (std::vector<std::string>{"1", "2", "3"}));
    ASSERT_EQ(Plon_Initialize(nullptr, onEvent, "sdk-5"), 0);
    EXPECT_EQ(Plon_StartStatistics("r1", "s.txt", 1000, "a"), 0);
}

TEST_F(PlonStats, DeviceTestsGiveTheMediaClientsCodes)
{
    wexo::test::LogCapture log;
    struct Step {
        int32_t type;
        const char *file;
        int32_t result;
    };
    const Step steps[] = {
        {1, "", 0}, {1, "", -30108}, {2, "", -30009}, {2, "x.pcm", 0}, {2, "y.amr", -30108},
        {3, "", 0}, {3, "", 0},      {7, "", -30002}, {0, "", -30002},
    };
    for (const Step &s : steps)
        EXPECT_EQ(Plon_StartTest(s.type, s.file), s.result) << s.type << " " << s.file;
    EXPECT_TRUE(log.has("unknow device type:7", ZOS_LOG_LEVEL_FATAL));
    EXPECT_EQ(lastError(), "30002B06. Plon_StartTest(0,)");
    tvm_.clear();
    Plon_StopTest(1);
    Plon_StopTest(3);
    Plon_StopTest(9);
    EXPECT_EQ(tvm_.calls("stoptest "), std::vector<std::string>{"1"});
    EXPECT_TRUE(log.has("unknow device type:9", ZOS_LOG_LEVEL_FATAL));
    EXPECT_EQ(Plon_StartTest(1, ""), 0);
    Plon_Terminate();
    ASSERT_EQ(Plon_Initialize(nullptr, onEvent, "sdk-5"), 0);
    EXPECT_EQ(Plon_StartTest(1, ""), 0);
    EXPECT_EQ(Plon_StartTest(2, "x.pcm"), 0);
}

} // namespace plon_stats_test
