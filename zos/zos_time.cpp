// System time: clock readings through the port.
#include "zos/zos_time.h"

#include <string.h>
#include <time.h>

#include "zos/zos_env.h"
#include "zos/zos_log.h"
#include "zos/zos_osdep.h"
#include "zos/zos_str.h"

extern "C" {

// Reads the clocks through the port's function table and converts between epoch seconds,
// broken-down time records and text. Calendar sums are done here for UTC and for turning records
// back into seconds, while local time comes from the port. Formatting and parsing both walk a
// pattern and share one table of numeric tokens. A record's iTimeZone is in seconds west of UTC,
// so zones east of it are negative: nine hours east is -32400.
int64_t Zos_Time(int64_t *pllTime)
{
    auto fn = reinterpret_cast<PFN_ZOSOSDEP_TIME>(Zos_OsdepFind(ZOS_OSDEP_TIME));
    int64_t t = fn ? fn(nullptr) : 0;
    if (pllTime)
        *pllTime = t;
    return t;
}

int64_t Zos_GetHrTime(void)
{
    auto fn = reinterpret_cast<PFN_ZOSOSDEP_GETHRTIME>(Zos_OsdepFind(ZOS_OSDEP_GET_HR_TIME));
    return fn ? fn() : 0;
}

// A port without an init function is accepted; only one that reports failure stops the start. The
// high-resolution clock is read after that init, and Zos_TaskDbgShow later subtracts this value to
// show the running time.
uint32_t Zos_TimeInit(void)
{
    auto init = reinterpret_cast<PFN_ZOSOSDEP_TIMEINIT>(Zos_OsdepFind(ZOS_OSDEP_TIME_INIT));
    if (init && init() != 0)
        return 1;
    ST_ZOS_ENV *env = Zos_EnvLocate();
    if (!env)
        return 1;
    env->llStartTime = Zos_GetHrTime();
    return 0;
}

void Zos_TimeDestroy(void)
{
    auto fn = reinterpret_cast<PFN_ZOSOSDEP_TIMEDESTROY>(Zos_OsdepFind(ZOS_OSDEP_TIME_DESTROY));
    if (fn)
        fn();
}

} // extern "C"

namespace {

struct TzName {
    int32_t offset;
    const char *name;
};

constexpr TzName kTzNames[] = {
    {-43200, "IDLE"}, {-36000, "GST"}, {-32400, "JST"}, {-28800, "CCT"}, {-25200, "WAST"},
    {-21600, "ZP6"},  {-18000, "ZP5"}, {-16200, "AFT"}, {-14400, "ZP4"}, {-10800, "BT"},
    {-7200, "EET"},   {-3600, "CET"},  {0, "GMT"},      {3600, "WAT"},   {7200, "AT"},
    {10800, "ADT"},   {14400, "AST"},  {18000, "EST"},  {21600, "CST"},  {25200, "MST"},
    {28800, "PST"},   {32400, "YST"},  {36000, "HST"},  {39600, "NT"},   {43200, "IDLW"},
};

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d)
{
    // Years are counted from 1 March, which puts the leap day last, so January and February belong
    // to the year before. For 1970-01-01 that gives year 1969, era 4, year of era 369 and day of
    // year 306, and 584388 + 135080 - 719468 = 0.
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil: z is moved to count from 0000-03-01, split into 400-year eras of
// 146097 days, and then into year, month and day.
void civilFromDays(int64_t z, int64_t *y, uint32_t *m, uint32_t *d)
{
    z += 719468;
    // Subtracting 146096 first makes the division round down for negative z; plain division rounds
    // towards zero and would pick the wrong era.
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March, so 0 is March and 10 is January (10 - 9 = 1), and the year goes
    // up by one for January and February.
    int64_t mp = (5 * doy + 2) / 153;
    *d = static_cast<uint32_t>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<uint32_t>(mp < 10 ? mp + 3 : mp - 9);
    *y = yoe + era * 400 + (*m <= 2);
}

// 0 is Sunday. The remainder lies between -6 and 6, so adding 11 keeps the sum positive: day 0
// gives 11 % 7 = 4, and day -1 gives 10 % 7 = 3, a Wednesday.
uint8_t weekDay(int64_t days) { return static_cast<uint8_t>(((days % 7) + 11) % 7); } // 1970-01-01 was a Thursday

// Local broken-down time of an instant, with that instant's own zone offset.
bool localOf(int64_t secs, ST_ZOS_SYS_TIME *t)
{
    auto fn = reinterpret_cast<PFN_ZOSOSDEP_LOCALTIME>(Zos_OsdepFind(ZOS_OSDEP_LOCAL_TIME));
    struct tm *tm = fn ? fn(secs) : nullptr;
    if (!tm)
        return false;
    t->wYear = static_cast<uint16_t>(tm->tm_year + 1900);
    t->ucMonth = static_cast<uint8_t>(tm->tm_mon + 1);
    t->ucDay = static_cast<uint8_t>(tm->tm_mday);
    t->ucWeekDay = static_cast<uint8_t>(tm->tm_wday);
    t->ucHour = static_cast<uint8_t>(tm->tm_hour);
    t->ucMinute = static_cast<uint8_t>(tm->tm_min);
    t->ucSecond = static_cast<uint8_t>(tm->tm_sec);
    t->iMilliSecond = 0;
    // tm_gmtoff counts seconds east, so the sign is turned: 28800 for UTC+8 is stored as -28800.
    t->iTimeZone = static_cast<int32_t>(-tm->tm_gmtoff);
    return true;
}

// Output with a bound: every write keeps room for the NUL.
struct Out {
    char *buf;
    uint32_t size;
    uint32_t n = 0;
    // Stays false after the first piece that does not fit, so a later, shorter piece cannot slip
    // in behind a gap.
    bool ok = true;
    void put(const char *s, uint32_t len)
    {
        // The 1 is for the NUL: with size 5 and nothing written yet, four characters fit and five
        // do not.
        if (!ok || n + len + 1 > size) {
            ok = false;
            return;
        }
        memcpy(buf + n, s, len);
        n += len;
    }
    void num(uint32_t v, int digits)
    {
        // Filled from the last digit backwards, which pads with zeros: 7 in two digits becomes 07.
        // Digits beyond the width are dropped.
        char tmp[12];
        for (int i = digits - 1; i >= 0; --i, v /= 10)
            tmp[i] = static_cast<char>('0' + v % 10);
        put(tmp, static_cast<uint32_t>(digits));
    }
};

bool startsWith(const char *p, const char *tok) { return strncmp(p, tok, strlen(tok)) == 0; }

// The numeric tokens, longest first where one begins another ("YYYY" before "YY").
struct NumToken {
    const char *tok;
    uint32_t digits, lo, hi;
    uint32_t (*get)(const ST_ZOS_SYS_TIME &);
    void (*set)(ST_ZOS_SYS_TIME &, uint32_t);
};

// Case matters: MM is the month and mm the minute. The upper limit of 60 for ss admits a leap
// second.
const NumToken kNumTokens[] = {
    {"YYYY", 4, 0, 9999, [](const ST_ZOS_SYS_TIME &t) -> uint32_t { return t.wYear; },
     [](ST_ZOS_SYS_TIME &t, uint32_t v) { t.wYear = static_cast<uint16_t>(v); }},
    // Two-digit years: 00-69 are 2000-2069, 70-99 are 1970-1999.
    {"YY", 2, 0, 99, [](const ST_ZOS_SYS_TIME &t) -> uint32_t { return t.wYear % 100u; },
     [](ST_ZOS_SYS_TIME &t, uint32_t v) { t.wYear = static_cast<uint16_t>(v < 70 ? 2000 + v : 1900 + v); }},
    {"MM", 2, 1, 12, [](const ST_ZOS_SYS_TIME &t) -> uint32_t { return t.ucMonth; },
     [](ST_ZOS_SYS_TIME &t, uint32_t v) { t.ucMonth = static_cast<uint8_t>(v); }},
    {"DD", 2, 1, 31, [](const ST_ZOS_SYS_TIME &t) -> uint32_t { return t.ucDay; },
     [](ST_ZOS_SYS_TIME &t, uint32_t v) { t.ucDay = static_cast<uint8_t>(v); }},
    {"hh", 2, 0, 23, [](const ST_ZOS_SYS_TIME &t) -> uint32_t { return t.ucHour; },
     [](ST_ZOS_SYS_TIME &t, uint32_t v) { t.ucHour = static_cast<uint8_t>(v); }},
    {"mm", 2, 0, 59, [](const ST_ZOS_SYS_TIME &t) -> uint32_t { return t.ucMinute; },
     [](ST_ZOS_SYS_TIME &t, uint32_t v) { t.ucMinute = static_cast<uint8_t>(v); }},
    {"ss", 2, 0, 60, [](const ST_ZOS_SYS_TIME &t) -> uint32_t { return t.ucSecond; },
     [](ST_ZOS_SYS_TIME &t, uint32_t v) { t.ucSecond = static_cast<uint8_t>(v); }},
    {"fff", 3, 0, 999, [](const ST_ZOS_SYS_TIME &t) -> uint32_t { return t.iMilliSecond % 1000u; },
     [](ST_ZOS_SYS_TIME &t, uint32_t v) { t.iMilliSecond = v; }},
};

const NumToken *numTokenAt(const char *p)
{
    for (const auto &k : kNumTokens)
        if (startsWith(p, k.tok))
            return &k;
    return nullptr;
}

// Writes + for east: -19800 becomes +0530, or +05:30 with the colon. Widening before the negation
// avoids overflow for the lowest int32_t value, and left-over seconds are dropped.
void putZone(Out &o, int32_t west, bool colon)
{
    uint32_t mag = static_cast<uint32_t>(west < 0 ? -static_cast<int64_t>(west) : west);
    o.put(west <= 0 ? "+" : "-", 1);
    o.num(mag / 3600, 2);
    if (colon)
        o.put(":", 1);
    o.num((mag % 3600) / 60, 2);
}

// Reads n decimal digits within [lo, hi] at text[pos].
bool readNum(const char *text, uint32_t len, uint32_t &pos, uint32_t n, uint32_t lo, uint32_t hi,
             uint32_t *out)
{
    if (pos + n > len)
        return false;
    // Each character has to be a digit before the conversion is called, so a sign or blank cannot
    // count towards the width.
    for (uint32_t i = 0; i < n; ++i)
        if (text[pos + i] < '0' || text[pos + i] > '9')
            return false;
    uint32_t v = 0;
    if (Zos_StrToUint(text + pos, n, &v) != 0 || v < lo || v > hi)
        return false;
    pos += n;
    *out = v;
    return true;
}

// A zone as sign, hours and minutes (with or without a colon); '+' is east,
// stored as seconds west.
bool readZone(const char *text, uint32_t len, uint32_t &pos, bool colon, int32_t *west)
{
    // +0530 gives 5 * 3600 + 30 * 60 = 19800, stored as -19800. pos may already have moved when
    // this fails, so the caller has to give up on the text.
    if (pos >= len || (text[pos] != '+' && text[pos] != '-'))
        return false;
    bool east = text[pos++] == '+';
    uint32_t h, m;
    if (!readNum(text, len, pos, 2, 0, 23, &h))
        return false;
    if (colon) {
        if (pos >= len || text[pos] != ':')
            return false;
        ++pos;
    }
    if (!readNum(text, len, pos, 2, 0, 59, &m))
        return false;
    int32_t secs = static_cast<int32_t>(h * 3600 + m * 60);
    *west = east ? -secs : secs;
    return true;
}

} // namespace

extern "C" {

uint32_t Zos_SysTime(ST_ZOS_SYS_TIME *pstTime)
{
    if (!pstTime)
        return 1;
    auto fn = reinterpret_cast<PFN_ZOSOSDEP_GETEPOCHTIME>(Zos_OsdepFind(ZOS_OSDEP_GET_EPOCH_TIME));
    ST_ZOS_EPOCH_TIME e;
    if (!fn || fn(&e) != 0 || !localOf(e.llSec, pstTime))
        return 1;
    // Set after localOf, which puts 0 here: 123456789 ns gives 123.
    pstTime->iMilliSecond = static_cast<uint32_t>(e.llNsec / 1000000);
    return 0;
}

uint32_t Zos_Time2SysTime(int64_t llTime, ST_ZOS_SYS_TIME *pstTime)
{
    if (!pstTime || !localOf(llTime, pstTime)) {
        Zos_LogError(Zos_LogGetZosId(), 0, "Time2SysTime convert local time.");
        return 1;
    }
    return 0;
}

uint32_t Zos_Time2SysTimeU(int64_t llTime, ST_ZOS_SYS_TIME *pstTime)
{
    if (!pstTime) {
        Zos_LogError(Zos_LogGetZosId(), 0, "Time2SysTime convert local time.");
        return 1;
    }
    // Rounds down for times before 1970: -1 gives day -1 and a remainder of 86399, which is
    // 23:59:59 on 1969-12-31. Plain division would give day 0 and a negative remainder.
    int64_t days = llTime >= 0 ? llTime / 86400 : -((-llTime + 86399) / 86400);
    int64_t rem = llTime - days * 86400;
    int64_t y;
    uint32_t m, d;
    civilFromDays(days, &y, &m, &d);
    // wYear has 16 bits, so years outside it are refused before a field is written.
    if (y < 0 || y > 65535) {
        Zos_LogError(Zos_LogGetZosId(), 0, "Time2SysTime convert local time.");
        return 1;
    }
    pstTime->wYear = static_cast<uint16_t>(y);
    pstTime->ucMonth = static_cast<uint8_t>(m);
    pstTime->ucDay = static_cast<uint8_t>(d);
    pstTime->ucWeekDay = weekDay(days);
    pstTime->ucHour = static_cast<uint8_t>(rem / 3600);
    pstTime->ucMinute = static_cast<uint8_t>((rem % 3600) / 60);
    pstTime->ucSecond = static_cast<uint8_t>(rem % 60);
    pstTime->iMilliSecond = 0;
    pstTime->iTimeZone = 0;
    return 0;
}

// Turns the fields into days and seconds, then adds the seconds west to reach UTC: 08:00 on
// 1970-01-01 with zone -28800 gives 28800 - 28800 = 0. Milliseconds are not carried over.
uint32_t Zos_SysTime2Time(const ST_ZOS_SYS_TIME *pstTime, int64_t *pllTime)
{
    if (!pstTime || !pllTime)
        return 1;
    if (pstTime->wYear < 1900) {
        Zos_LogError(Zos_LogGetZosId(), 0, "SysTime2Time less than 1900.");
        return 1;
    }
    if (pstTime->ucMonth < 1 || pstTime->ucMonth > 12 || pstTime->ucDay < 1 || pstTime->ucDay > 31 ||
        pstTime->ucHour > 23 || pstTime->ucMinute > 59 || pstTime->ucSecond > 60) {
        Zos_LogError(Zos_LogGetZosId(), 0, "SysTime2Time mktime.");
        return 1;
    }
    // The fields are a civil time at the record's own zone offset.
    int64_t days = daysFromCivil(pstTime->wYear, pstTime->ucMonth, pstTime->ucDay);
    *pllTime = days * 86400 + pstTime->ucHour * 3600 + pstTime->ucMinute * 60 + pstTime->ucSecond +
               pstTime->iTimeZone;
    return 0;
}

const char *Zos_TzOffset2Name(int32_t iOffset)
{
    for (const auto &t : kTzNames)
        if (t.offset == iOffset)
            return t.name;
    return "";
}

// Needs an exact match in length and case, and the name need not end in a NUL. An unknown name
// gives 0, the same value as GMT.
int32_t Zos_TzName2Offset(const char *pcName, uint32_t iLen)
{
    if (!pcName)
        return 0;
    for (const auto &t : kTzNames)
        if (strlen(t.name) == iLen && memcmp(t.name, pcName, iLen) == 0)
            return t.offset;
    return 0;
}

uint32_t Zos_SysTime2StrX(char *pcBuf, uint32_t iSize, const char *pcPattern,
                          const ST_ZOS_SYS_TIME *pstTime)
{
    if (!pcBuf || iSize == 0)
        return 1;
    const char *pat = (pcPattern && *pcPattern) ? pcPattern : ZOS_TIME_DEFAULT_PATTERN;
    if (strlen(pat) >= iSize)
        return 1;
    ST_ZOS_SYS_TIME now;
    if (!pstTime) {
        if (Zos_SysTime(&now) != 0)
            return 1;
        pstTime = &now;
    }
    const ST_ZOS_SYS_TIME &t = *pstTime;
    Out o{pcBuf, iSize};
    // The order of the tests matters: TZN and TZD are tried before TZ, which begins both. A
    // character that starts no token is copied as it stands.
    for (const char *p = pat; *p && o.ok;) {
        if (const NumToken *k = numTokenAt(p)) {
            o.num(k->get(t), static_cast<int>(k->digits));
            p += strlen(k->tok);
        } else if (startsWith(p, "TZN")) {
            if (t.iTimeZone == 0)
                o.put("0000", 4);
            else
                putZone(o, t.iTimeZone, false);
            p += 3;
        } else if (startsWith(p, "TZD")) {
            if (t.iTimeZone == 0)
                o.put("Z", 1);
            else
                putZone(o, t.iTimeZone, true);
            p += 3;
        } else if (startsWith(p, "TZ")) {
            const char *name = Zos_TzOffset2Name(t.iTimeZone);
            o.put(name, static_cast<uint32_t>(strlen(name)));
            p += 2;
        } else {
            o.put(p, 1);
            ++p;
        }
    }
    // pcBuf may then hold part of the text without a NUL, so callers must not read it after a
    // result of 1.
    if (!o.ok)
        return 1;
    pcBuf[o.n] = '\0';
    return 0;
}

const char *Zos_SysTime2Str(const char *pcPattern, const ST_ZOS_SYS_TIME *pstTime)
{
    // One buffer per thread: a second call in the same thread overwrites the first result, so two
    // results cannot be used in one print call.
    static thread_local char s_buf[128];
    if (Zos_SysTime2StrX(s_buf, sizeof s_buf, pcPattern, pstTime) != 0)
        return "NA";
    return s_buf;
}

uint32_t Zos_Str2SysTime(const char *pcPattern, const char *pcText, uint32_t iLen,
                         ST_ZOS_SYS_TIME *pstTime)
{
    if (!pcText || iLen == 0 || !pstTime) {
        Zos_LogError(Zos_LogGetZosId(), 0, "Str2SysTime null parameter.");
        return 1;
    }
    memset(pstTime, 0, sizeof *pstTime);
    const char *pat = (pcPattern && *pcPattern) ? pcPattern : ZOS_TIME_DEFAULT_PATTERN;
    uint32_t pos = 0;
    uint32_t v = 0;
    ST_ZOS_SYS_TIME &t = *pstTime;
    for (const char *p = pat; *p;) {
        bool ok = true;
        if (const NumToken *k = numTokenAt(p)) {
            ok = readNum(pcText, iLen, pos, k->digits, k->lo, k->hi, &v);
            if (ok)
                k->set(t, v);
            p += strlen(k->tok);
        } else if (startsWith(p, "TZN")) {
            // A zero zone is written without a sign, and readZone demands one, so this form is
            // tested first; +0000 is also accepted, through readZone.
            if (pos + 4 <= iLen && memcmp(pcText + pos, "0000", 4) == 0) {
                t.iTimeZone = 0;
                pos += 4;
            } else {
                ok = readZone(pcText, iLen, pos, false, &t.iTimeZone);
            }
            p += 3;
        } else if (startsWith(p, "TZD")) {
            if (pos < iLen && pcText[pos] == 'Z') {
                t.iTimeZone = 0;
                ++pos;
            } else {
                ok = readZone(pcText, iLen, pos, true, &t.iTimeZone);
            }
            p += 3;
        } else if (startsWith(p, "TZ")) {
            t.iTimeZone = Zos_TzName2Offset(pcText + pos, iLen - pos);
            p += 2;
        } else {
            ok = pos < iLen && pcText[pos] == *p;
            ++pos;
            ++p;
        }
        if (!ok)
            return 1;
    }
    // Text left over after the pattern is only warned about and does not make the call fail.
    if (pos < iLen)
        Zos_LogWarn(Zos_LogGetZosId(), 0, "Str2SysTime tail exist.");
    // A pattern without a full date, such as hh:mm, still succeeds; ucWeekDay then stays 0 from
    // the clearing at the start.
    if (t.wYear < 1900 || t.ucMonth == 0 || t.ucDay == 0) {
        Zos_LogWarn(Zos_LogGetZosId(), 0, "Str2SysTime incompleted format.");
        return 0;
    }
    // The weekday is worked out from the date, as no token reads it.
    t.ucWeekDay = weekDay(daysFromCivil(t.wYear, t.ucMonth, t.ucDay));
    return 0;
}

} // extern "C"
