// Application statistics: the two maps, listings and the statistics file.
#include "Common/CommonI/ApplicationI.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace application_stats_test {

using namespace Common;
using wexo::test::readFile;
using wexo::test::TempDir;

namespace {

std::string stat(const Handle<ApplicationI>& app, const char* name)
{
    String v;
    return app->getStatistic(name, v) ? std::string(v.c_str()) : std::string("<absent>");
}

// A bare application whose statistics are only the given ones.
Handle<ApplicationI> emptyStats()
{
    Handle<ApplicationI> app = new ApplicationI("Stats");
    StrStrMap all;
    app->getStatistics(all);
    for (const auto& e : all) app->setStatistics(e.first, String());
    return app;
}

} // namespace

TEST(ApplicationStatistics, TextAndNumericMapsHoldANameOnce)
{
    Handle<ApplicationI> app = emptyStats();
    app->setStatistics("A", "1");
    app->setStatisticsLong("A", 5);
    EXPECT_EQ(stat(app, "A"), "5");
    StrStrMap texts;
    app->getStatistics(texts);
    EXPECT_EQ(texts.size(), 1u);

    app->setStatistics("B", "10");
    EXPECT_EQ(app->addStatisticsLong("B", 3), 13);
    EXPECT_EQ(app->addStatisticsLong("C", 2), 2);
    EXPECT_EQ(app->addStatisticsLong("C", -5), -3);
    app->setStatistics("D", "not a number");
    EXPECT_EQ(app->addStatisticsLong("D", 4), 4);

    app->setStatistics("B", "");
    EXPECT_EQ(stat(app, "B"), "<absent>");
    EXPECT_EQ(std::string(app->getStatistic("B").c_str()), "");

    app->setStatistics("Network.X", "x");
    app->setStatisticsLong("Network.Y", 7);
    StrStrMap net;
    net["Network.Keep"] = "kept";
    app->getStatistics("Network.", net);
    EXPECT_EQ(net.size(), 3u);
    EXPECT_EQ(std::string(net["Network.Y"].c_str()), "7");
    StrStrMap picked;
    app->getStatistics(StrVec{"C", "Missing", "Network.X"}, picked);
    EXPECT_EQ(picked.size(), 2u);
    EXPECT_EQ(std::string(picked["C"].c_str()), "-3");
}

TEST(ApplicationStatistics, FileLayoutIsByteExact)
{
    TempDir dir;
    std::string path = dir.file("stats.txt");
    Handle<ApplicationI> app = emptyStats();
    app->setConfig("global.Statistics.File", path.c_str());
    app->setStatistics("Common.Version", "3.6.40 (2433)");
    app->setStatisticsLong("Network.MaxSockets", 32);
    app->dumpStatistics();
    // Longest name 18 characters: the column is 20.
    EXPECT_EQ(readFile(path), "Common.Version      3.6.40 (2433)\n"
                              "Network.MaxSockets  32\n");

    // Text statistics first, then numeric ones, each group in name order (shorter names first); a
    // 20-character name moves the column to 24.
    app->setStatistics("Z", "last");
    app->setStatisticsLong("Counter.TwentyChars.", -4);
    app->dumpStatistics();
    EXPECT_EQ(readFile(path), "Z                       last\n"
                              "Common.Version          3.6.40 (2433)\n"
                              "Network.MaxSockets      32\n"
                              "Counter.TwentyChars.    -4\n");
    EXPECT_EQ(readFile(path + ".tmp"), "");

    // A folder that does not exist: nothing written, nothing thrown.
    app->setConfig("global.Statistics.File", (dir.path() + "/missing/stats.txt").c_str());
    app->dumpStatistics();
}

TEST(ApplicationStatistics, DebugCountersComeAndGo)
{
    Handle<ApplicationI> app = emptyStats();
    app->setDebug(true);
    app->setDebugCounters();
    StrStrMap debug;
    app->getStatistics("Debug.", debug);
    EXPECT_EQ(debug.size(), 12u);
    EXPECT_EQ(std::string(debug["Debug.AgentCallCount"].c_str()), "0");
    app->setDebug(false);
    debug.clear();
    app->getStatistics("Debug.", debug);
    EXPECT_TRUE(debug.empty());
}

}  // namespace application_stats_test
