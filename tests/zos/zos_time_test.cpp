// wexo:sanitize
// Time records and patterns, checked against Python's datetime and zoneinfo
// for the same instants (daylight-saving changes included).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/zos/zos_test_env.h"
#include "zos/zos_time.h"

namespace {

using wexo::test::ZoneScope;

// Instants: epoch, leap day, New York's 2024 spring-forward and fall-back
// edges, Shanghai's 1991 summer time, the year-2038 edge, the ends of the
// "YY" window.
const int64_t kInstants[] = {
    0,          951782400,  951868799,  1710053999, 1710054000, 1730613599, 1730613600,
    1730617200, 681321600,  2147483647, 2147483648, 946684799,  3155759999, 1706662800,
};

// One line of the script's output: the local fields first, then the same instant in UTC with a
// leading u. Weekdays count from Sunday as 0. offsetEast is in seconds east of UTC, the opposite
// sign of iTimeZone.
struct PyTime {
    int year, month, day, hour, minute, second, weekday, offsetEast;
    int uyear, umonth, uday, uhour, uminute, usecond, uweekday;
};

// Asks one Python process for all instants in the given zone and returns the records in the order
// of kInstants.
std::vector<PyTime> pythonTimes(const std::string &zone)
{
    // The order of the printed values must match the extraction below. isoweekday() gives 7 for
    // Sunday, and the modulo turns it into 0.
    std::string prog =
        "import sys, datetime, zoneinfo\n"
        "z = zoneinfo.ZoneInfo(sys.argv[1])\n"
        "for a in sys.argv[2:]:\n"
        "    t = int(a)\n"
        "    d = datetime.datetime.fromtimestamp(t, z)\n"
        "    u = datetime.datetime.fromtimestamp(t, datetime.timezone.utc)\n"
        "    off = int(d.utcoffset().total_seconds())\n"
        "    print(d.year, d.month, d.day, d.hour, d.minute, d.second, d.isoweekday() % 7, off,\n"
        "          u.year, u.month, u.day, u.hour, u.minute, u.second, u.isoweekday() % 7)\n";
    std::vector<std::string> args{zone};
    for (int64_t t : kInstants)
        args.push_back(std::to_string(t));
    auto r = wexo::test::runPython(prog, args);
    EXPECT_EQ(r.exitCode, 0);
    std::vector<PyTime> out;
    std::istringstream in(r.out);
    PyTime p;
    // Reading stops at the first incomplete record, so broken output gives a shorter vector, which
    // the caller catches by its size.
    while (in >> p.year >> p.month >> p.day >> p.hour >> p.minute >> p.second >> p.weekday >>
           p.offsetEast >> p.uyear >> p.umonth >> p.uday >> p.uhour >> p.uminute >> p.usecond >> p.uweekday)
        out.push_back(p);
    return out;
}

// Builds the expected zone text from an offset in seconds: -18000 gives "-05:00" with the colon
// and "-0500" without. Zero has forms of its own and no sign.
std::string zoneText(int east, bool colon)
{
    if (east == 0)
        return colon ? "Z" : "0000";
    char b[16];
    // The sign is printed separately, so hours and minutes are taken from the absolute value.
    int m = east < 0 ? -east : east;
    snprintf(b, sizeof b, colon ? "%c%02d:%02d" : "%c%02d%02d", east > 0 ? '+' : '-', m / 3600, (m % 3600) / 60);
    return b;
}

} // namespace

class TimeZones : public wexo::test::ZosEnvTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(TimeZones, RecordsPrintAndParseLikePython)
{
    ASSERT_TRUE(wexo::test::haveProgram("/usr/bin/python3")) << "/usr/bin/python3 missing (scripts/debian-packages.txt)";
    // The conversions below get no zone argument and use the local one, so the zone has to be set
    // before them.
    ZoneScope zs(GetParam());
    std::vector<PyTime> py = pythonTimes(GetParam());
    // Results and instants are paired by index, so a size mismatch must stop the test here.
    ASSERT_EQ(py.size(), std::size(kInstants));
    for (size_t i = 0; i < py.size(); ++i) {
        const PyTime &p = py[i];
        int64_t t = kInstants[i];
        SCOPED_TRACE(std::string(GetParam()) + " @" + std::to_string(t));
        ST_ZOS_SYS_TIME r;
        ASSERT_EQ(Zos_Time2SysTime(t, &r), 0u);
        EXPECT_EQ(r.wYear, p.year);
        EXPECT_EQ(r.ucMonth, p.month);
        EXPECT_EQ(r.ucDay, p.day);
        EXPECT_EQ(r.ucHour, p.hour);
        EXPECT_EQ(r.ucMinute, p.minute);
        EXPECT_EQ(r.ucSecond, p.second);
        EXPECT_EQ(r.ucWeekDay, p.weekday);
        // In New York the neighbouring instants 1710053999 and 1710054000 give 18000 and 14400, so
        // an offset fixed once per process would fail.
        EXPECT_EQ(r.iTimeZone, -p.offsetEast); // the offset of this instant

        ST_ZOS_SYS_TIME u;
        ASSERT_EQ(Zos_Time2SysTimeU(t, &u), 0u);
        EXPECT_EQ(u.wYear, p.uyear);
        EXPECT_EQ(u.ucMonth, p.umonth);
        EXPECT_EQ(u.ucDay, p.uday);
        EXPECT_EQ(u.ucHour, p.uhour);
        EXPECT_EQ(u.ucMinute, p.uminute);
        EXPECT_EQ(u.ucSecond, p.usecond);
        EXPECT_EQ(u.ucWeekDay, p.uweekday);
        EXPECT_EQ(u.iTimeZone, 0);

        // The instants are whole seconds. Setting 42 shows that fff pads to three digits, "042".
        r.iMilliSecond = 42;
        char want[96];
        // The zone name comes from the layer's own function, so this part checks only that TZ
        // prints the name belonging to the record's offset.
        snprintf(want, sizeof want, "%04d-%02d-%02dT%02d:%02d:%02d.042%s|%02d%02d%02d%s|%s", p.year, p.month,
                 p.day, p.hour, p.minute, p.second, zoneText(p.offsetEast, true).c_str(), p.year % 100,
                 p.month, p.day, zoneText(p.offsetEast, false).c_str(),
                 Zos_TzOffset2Name(-p.offsetEast));
        char got[96];
        // TZD and TZN must be recognised before the shorter TZ, or their last letter would remain
        // as text.
        ASSERT_EQ(Zos_SysTime2StrX(got, sizeof got, "YYYY-MM-DDThh:mm:ss.fffTZD|YYMMDDTZN|TZ", &r), 0u);
        EXPECT_STREQ(got, want);

        // Back from each printed form to the same instant.
        for (const char *pat : {"YYYY-MM-DDThh:mm:ss.fffTZD", "YYMMDDhhmmssTZN", ""}) {
            char text[64];
            ASSERT_EQ(Zos_SysTime2StrX(text, sizeof text, pat, &r), 0u);
            ST_ZOS_SYS_TIME back;
            // The parse has to succeed for every year, even where the instant is not compared
            // below.
            ASSERT_EQ(Zos_Str2SysTime(pat, text, static_cast<uint32_t>(strlen(text)), &back), 0u) << text;
            // A two-digit year can stand only for 1970 to 2069. This leaves out the epoch in New
            // York, which is still 1969 there, and 3155759999 in Shanghai, where 2070 has begun.
            if (p.year >= 1970 && p.year < 2070) {
                int64_t secs = 0;
                ASSERT_EQ(Zos_SysTime2Time(&back, &secs), 0u);
                // The offset in the text is what separates the two passes through 01:00 to 02:00
                // when New York falls back.
                EXPECT_EQ(secs, t) << pat << " " << text;
                EXPECT_EQ(back.ucWeekDay, p.weekday);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, TimeZones, ::testing::Values("UTC", "Asia/Shanghai", "America/New_York"),
                         [](const auto &info) {
                             // Test names may not contain a slash, so "Asia/Shanghai" becomes
                             // "Asia_Shanghai".
                             std::string n = info.param;
                             for (char &c : n)
                                 if (c == '/')
                                     c = '_';
                             return n;
                         });

using TimeText = wexo::test::ZosEnvTest;

TEST_F(TimeText, PatternEdges)
{
    // The fourth value is the weekday, 3 for Wednesday, and the last is the offset in seconds
    // west, so -28800 prints as +08:00.
    ST_ZOS_SYS_TIME t{2024, 1, 31, 3, 9, 5, 7, 0, -28800};
    char b[64];
    ASSERT_EQ(Zos_SysTime2StrX(b, sizeof b, nullptr, &t), 0u);
    EXPECT_STREQ(b, "2024-01-31T09:05:07+08:00");
    t.iTimeZone = 0;
    ASSERT_EQ(Zos_SysTime2StrX(b, sizeof b, "", &t), 0u);
    EXPECT_STREQ(b, "2024-01-31T09:05:07Z");
    t.iTimeZone = 18000;
    ASSERT_EQ(Zos_SysTime2StrX(b, sizeof b, "TZN TZ", &t), 0u);
    EXPECT_STREQ(b, "-0500 EST");
    ASSERT_EQ(Zos_SysTime2StrX(b, sizeof b, "MMM YYY T Y", &t), 0u);
    // Tokens are taken from the left: MMM is MM followed by a plain M, and YYY is YY followed by a
    // plain Y. A lone T or Y is copied as it is.
    EXPECT_STREQ(b, "01M 24Y T Y");
    // Exactly one character too small fails.
    ASSERT_EQ(Zos_SysTime2StrX(b, 11, "YYYY-MM-DD", &t), 0u);
    // The result has 10 characters and needs an 11th for the terminator.
    EXPECT_EQ(Zos_SysTime2StrX(b, 10, "YYYY-MM-DD", &t), 1u);
    // Six bytes hold "09:05" and its terminator, but not the zone after it.
    EXPECT_EQ(Zos_SysTime2StrX(b, 6, "hh:mmTZD", &t), 1u);
    EXPECT_STREQ(Zos_SysTime2Str("hh", &t), "09");
    // This form returns the text itself, so a result that doesn't fit is reported as "NA".
    EXPECT_STREQ(Zos_SysTime2Str(std::string(200, 'x').c_str(), &t), "NA");
}

TEST_F(TimeText, ParsingRules)
{
    ST_ZOS_SYS_TIME t;
    // A result of 1 means refused. Second 60 is accepted as a leap second and 61 is not. The other
    // cases cover values out of range, a letter among digits, a wrong separator and a text that
    // ends too early.
    struct Case {
        const char *pat, *text;
        uint32_t result;
    } cases[] = {
        {"ss", "60", 0}, {"ss", "61", 1}, {"hh", "24", 1}, {"mm", "60", 1},
        {"MM", "13", 1}, {"MM", "00", 1}, {"DD", "32", 1}, {"YYYY", "20x4", 1},
        {"hh:mm", "10-20", 1}, {"YYYY", "202", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Zos_Str2SysTime(c.pat, c.text, static_cast<uint32_t>(strlen(c.text)), &t), c.result)
            << c.pat << " " << c.text;

    ASSERT_EQ(Zos_Str2SysTime("YY", "69", 2, &t), 0u);
    // Two-digit years from 70 on belong to the 1900s, those below to the 2000s.
    EXPECT_EQ(t.wYear, 2069);
    ASSERT_EQ(Zos_Str2SysTime("YY", "70", 2, &t), 0u);
    EXPECT_EQ(t.wYear, 1970);
    ASSERT_EQ(Zos_Str2SysTime("TZN", "+0800", 5, &t), 0u);
    // East of UTC is negative: 8 * 3600 = 28800 for +0800. The "-05:30" below gives 5 * 3600 + 30
    // * 60 = 19800.
    EXPECT_EQ(t.iTimeZone, -28800);
    ASSERT_EQ(Zos_Str2SysTime("TZN", "0000", 4, &t), 0u);
    EXPECT_EQ(t.iTimeZone, 0);
    ASSERT_EQ(Zos_Str2SysTime("TZD", "-05:30", 6, &t), 0u);
    EXPECT_EQ(t.iTimeZone, 19800);
    ASSERT_EQ(Zos_Str2SysTime("hh TZ", "10 CCT", 6, &t), 0u);
    EXPECT_EQ(t.iTimeZone, -28800);

    // Dropping the earlier lines ensures that the warning found below comes from this parse.
    log_.clear();
    ASSERT_EQ(Zos_Str2SysTime("YYYY-MM-DD", "2024-02-29 and more", 19, &t), 0u);
    EXPECT_TRUE(log_.has("Str2SysTime tail exist.", ZOS_LOG_LEVEL_WARN));
    // The pattern has no weekday, so it is worked out from the date.
    EXPECT_EQ(t.ucWeekDay, 4); // a Thursday
    // A pattern without a date still succeeds, and only the log tells that the record is
    // incomplete.
    ASSERT_EQ(Zos_Str2SysTime("hh:mm", "10:20", 5, &t), 0u);
    EXPECT_TRUE(log_.has("Str2SysTime incompleted format."));
    // An empty text is refused like a missing argument.
    EXPECT_EQ(Zos_Str2SysTime("hh", "", 0, &t), 1u);
    EXPECT_TRUE(log_.has("Str2SysTime null parameter.", ZOS_LOG_LEVEL_ERROR));

    ST_ZOS_SYS_TIME old{1899, 12, 31, 0, 0, 0, 0, 0, 0};
    int64_t secs;
    EXPECT_EQ(Zos_SysTime2Time(&old, &secs), 1u);
    EXPECT_TRUE(log_.has("SysTime2Time less than 1900."));
}

TEST_F(TimeText, ZoneNames)
{
    EXPECT_EQ(Zos_TzName2Offset("CCT", 3), -28800);
    // The whole name has to match, so a prefix of CCT finds nothing. An unknown name gives 0, the
    // same value as UTC.
    EXPECT_EQ(Zos_TzName2Offset("CC", 2), 0);
    EXPECT_EQ(Zos_TzName2Offset("XYZ", 3), 0);
    // An offset without a name gives an empty string, not null.
    EXPECT_STREQ(Zos_TzOffset2Name(19800), "");
    // Positive offsets lie west, so 43200 is the western side of the date line and -43200 the
    // eastern.
    EXPECT_STREQ(Zos_TzOffset2Name(43200), "IDLW");
    EXPECT_STREQ(Zos_TzOffset2Name(-43200), "IDLE");
}

TEST_F(TimeText, ClockReadings)
{
    ZoneScope zs("Asia/Shanghai");
    ST_ZOS_SYS_TIME now;
    ASSERT_EQ(Zos_SysTime(&now), 0u);
    EXPECT_EQ(now.iTimeZone, -28800);
    EXPECT_LT(now.iMilliSecond, 1000u);
    int64_t secs = 0;
    ASSERT_EQ(Zos_SysTime2Time(&now, &secs), 0u);
    // The local record, converted back with its own offset, must agree with the system clock. The
    // tolerance covers a second passing between the two readings.
    EXPECT_NEAR(static_cast<double>(secs), static_cast<double>(time(nullptr)), 2.0);
    EXPECT_EQ(Zos_SysTime(nullptr), 1u);
    ASSERT_EQ(Zos_TimeInit(), 0u);
    int64_t a = Zos_GetHrTime();
    // Two readings may fall on the same tick, so equal values are accepted and only a step back
    // fails.
    EXPECT_GE(Zos_GetHrTime(), a);
}
