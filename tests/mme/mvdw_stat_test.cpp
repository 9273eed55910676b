// wexo:sanitize
// Video statistics texts: the templates against golden texts built by a
// Python script, the value writers' placement and cutting, and random writes
// checked row by row with awk.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "mme/mvdw.h"
#include "tests/support/test_support.h"

namespace mvdw_stat_test {

namespace {

using namespace wexo::test;

std::string row(const std::string &t, int r)
{
    return t.substr(static_cast<size_t>(r - 1) * MVDW_STAT_ROW, MVDW_STAT_ROW);
}

TEST(MvdwStat, TemplatesEqualTheGoldenTexts)
{
    TempDir dir;
    std::string full = dir.file("full"), sent = dir.file("sent"), recv = dir.file("recv");
    auto r = runOracle("/usr/bin/python3 " + shellQuote(sourceDir() + "/tests/mme/mvdw_stat_golden.py") + " " +
                       shellQuote(full) + " " + shellQuote(sent) + " " + shellQuote(recv));
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(std::string(g_pcMvdwStatTemplate), readFile(full));
    EXPECT_EQ(std::string(g_pcMvdwSentTemplate), readFile(sent));
    EXPECT_EQ(std::string(g_pcMvdwRecvTemplate), readFile(recv));
    EXPECT_EQ(std::strlen(g_pcMvdwStatTemplate), size_t{MVDW_STAT_ROWS * MVDW_STAT_ROW});
}

TEST(MvdwStat, WritersPlaceCutAndClearValues)
{
    const std::string v20(20, 'x'), v30 = "abcdefghijklmnopqrstuvwxyz0123";
    const struct Case {
        const char *what;
        int row;
        std::string value; // "\x01" for null
        const char *before; // written first, or null
        std::string want;
    } cases[] = {
        {"8 characters at column 18", 7, "1280x720", nullptr, "  Resolution:     1280x720        \r\n"},
        {"20 characters after the colon", 2, v20, nullptr, "  Packets:" + v20 + "    \r\n"},
        {"30 cut to the room", 2, v30, nullptr, "  Packets:" + v30.substr(0, 24) + "\r\n"},
        {"16 still at column 18", 2, "0123456789abcdef", nullptr, "  Packets:        0123456789abcdef\r\n"},
        {"17 right after the colon", 2, "0123456789abcdefg", nullptr, "  Packets:0123456789abcdefg       \r\n"},
        {"no colon before 17: cut to 16", 6, v30, nullptr, "  FPS/Key-F/SLI-F:" + v30.substr(0, 16) + "\r\n"},
        {"null", 3, "\x01", nullptr, "  Lost:           null            \r\n"},
        {"a shorter value leaves no remains", 2, "7", "0123456789abcdefghij",
         "  Packets:        7               \r\n"},
        {"empty", 2, "", "N/A", "  Packets:                        \r\n"},
    };
    for (const Case &c : cases) {
        std::string t = g_pcMvdwStatTemplate;
        if (c.before)
            Mvdw_StatPutValueStr(t.data(), c.row, c.before);
        Mvdw_StatPutValueStr(t.data(), c.row, c.value == "\x01" ? nullptr : c.value.c_str());
        EXPECT_EQ(row(t, c.row), c.want) << c.what;
        // No other byte moved.
        std::string rest = t, tmpl = g_pcMvdwStatTemplate;
        rest.replace((c.row - 1) * MVDW_STAT_ROW, MVDW_STAT_ROW, MVDW_STAT_ROW, '-');
        tmpl.replace((c.row - 1) * MVDW_STAT_ROW, MVDW_STAT_ROW, MVDW_STAT_ROW, '-');
        EXPECT_EQ(rest, tmpl) << c.what;
    }

    std::string t = g_pcMvdwRecvTemplate;
    Mvdw_StatPutValueBool(t.data(), 1, 0);
    EXPECT_EQ(row(t, 1), "  Packets:        off             \r\n");
    Mvdw_StatPutValueBool(t.data(), 1, 7);
    EXPECT_EQ(row(t, 1), "  Packets:        on              \r\n");
    Mvdw_StatPutValueInt(t.data(), 8, -5);
    EXPECT_EQ(row(t, 8), "  PvMos:          -5              \r\n");
    Mvdw_StatPutValueInt(t.data(), 8, -2147483647 - 1);
    EXPECT_EQ(row(t, 8), "  PvMos:          -2147483648     \r\n");
}

TEST(MvdwStat, RandomWritesKeepEveryRowAtThirtyFourCharacters)
{
    std::mt19937 rng(20261220);
    std::string t = g_pcMvdwStatTemplate;
    std::uniform_int_distribution<int> rowOf(1, MVDW_STAT_ROWS), lenOf(0, 40), ch(0x20, 0x7e);
    for (int i = 0; i < 10000; i++) {
        std::string v(static_cast<size_t>(lenOf(rng)), ' ');
        for (char &c : v)
            c = static_cast<char>(ch(rng));
        switch (i % 3) {
        case 0: Mvdw_StatPutValueStr(t.data(), static_cast<unsigned>(rowOf(rng)), v.c_str()); break;
        case 1: Mvdw_StatPutValueInt(t.data(), static_cast<unsigned>(rowOf(rng)), static_cast<int>(rng())); break;
        default: Mvdw_StatPutValueBool(t.data(), static_cast<unsigned>(rowOf(rng)), i & 4); break;
        }
    }
    ASSERT_EQ(t.size(), size_t{MVDW_STAT_ROWS * MVDW_STAT_ROW});
    TempDir dir;
    std::string path = dir.file("stat.txt");
    writeFile(path, t);
    // awk splits on LF: every record is 34 characters and a CR, and the
    // labels are where the template put them.
    auto r = runOracle("awk 'length($0) != 35 || substr($0, 35, 1) != \"\\r\" { bad++ } END { print NR, bad + 0 }' " +
                       shellQuote(path));
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "75 0\n");
    for (int k = 1; k <= MVDW_STAT_ROWS; k++) {
        std::string tmpl = row(g_pcMvdwStatTemplate, k);
        size_t colon = tmpl.find(':');
        if (colon <= 16) {
            EXPECT_EQ(row(t, k).substr(0, colon + 1), tmpl.substr(0, colon + 1)) << k;
        }
    }
}

} // namespace
} // namespace mvdw_stat_test
