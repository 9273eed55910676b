// wexo:sanitize
// The print engine against glibc's snprintf, and the engine's own rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/zos/zos_test_env.h"
#include "zos/zos_cfg.h"
#include "zos/zos_mem.h"
#include "zos/zos_print.h"
#include "zos/zos_env.h"
#include "zos/zos_pool.h"

namespace {

// Formats with both engines through the same variadic arguments.
struct Both {
    std::string ours, glibc;
};

template <typename... A>
Both both(const char *fmt, A... args)
{
    char a[512], b[512];
    Zos_SNPrintf(a, sizeof a, fmt, args...);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    snprintf(b, sizeof b, fmt, args...);
#pragma GCC diagnostic pop
    return {a, b};
}

template <typename... A>
std::string ours(const char *fmt, A... args)
{
    char a[512];
    Zos_SNPrintf(a, sizeof a, fmt, args...);
    return a;
}

} // namespace

TEST(PrintEngine, MatchesGlibcOnCommonFormats)
{
    int compared = 0;
    const char *intFormats[] = {"%d", "%i", "%5d", "%-5d|", "%12d", "%-12d|", "%3d", "%1d", "%05d(pos)",
                                "%u", "%x", "%X", "%#x", "%o", "%#o", "%08x", "%-8X|", "[%d]"};
    const int intValues[] = {0, 1, 7, 42, 255, 4096, 65535, INT_MAX, 123456789};
    for (const char *f : intFormats) {
        for (int v : intValues) {
            Both r = both(f, v);
            EXPECT_EQ(r.ours, r.glibc) << f << " " << v;
            ++compared;
        }
    }
    const char *signedFormats[] = {"%d", "%i", "%6d", "%-6d|", "%12d"};
    for (const char *f : signedFormats)
        for (int v : {-1, -42, -1000, INT_MIN}) {
            Both r = both(f, v);
            EXPECT_EQ(r.ours, r.glibc) << f << " " << v;
            ++compared;
        }
    for (const char *f : {"%u", "%x", "%X", "%o"})
        for (unsigned v : {0xFFFFFFFFu, 0x80000000u, 0xDEADBEEFu}) {
            Both r = both(f, v);
            EXPECT_EQ(r.ours, r.glibc) << f << " " << v;
            ++compared;
        }
    for (const char *f : {"%ld", "%lld", "%lu", "%llu", "%lx", "%llX", "%zu", "%zd", "%20lld", "%-20llx|"})
        for (long long v : {0LL, 1LL, -1LL, LLONG_MAX, LLONG_MIN, 1LL << 40, 99999999999LL}) {
            Both r = both(f, v);
            EXPECT_EQ(r.ours, r.glibc) << f << " " << v;
            ++compared;
        }
    for (const char *f : {"%s", "%10s", "%-10s|", "%.3s", "%.0s|", "%8.2s", "<%s>", "%2s"})
        for (const char *v : {"", "a", "abc", "abcdefghijkl", "with space"}) {
            Both r = both(f, v);
            EXPECT_EQ(r.ours, r.glibc) << f << " " << v;
            ++compared;
        }
    for (const char *f : {"%f", "%.2f", "%.3f", "%.0f", "%.6f"})
        for (double v : {0.0, 0.5, 1.25, 100.0, 3.0625, -1.5, 12345.125, 1048576.0}) {
            if (std::string(f) == "%.0f" && (v == 0.5 || v == -1.5 || v == 3.0625 || v == 12345.125))
                continue; // rounding differs by design (own rules)
            Both r = both(f, v);
            EXPECT_EQ(r.ours, r.glibc) << f << " " << v;
            ++compared;
        }
    for (int c : {'a', 'Z', '0', ' '}) {
        Both r = both("%c|%c", c, c);
        EXPECT_EQ(r.ours, r.glibc);
        ++compared;
    }
    Both mix = both("%s=%d (%x) %s %u%%", "key", -12, 0xabc, "tail", 7u);
    EXPECT_EQ(mix.ours, mix.glibc);
    ++compared;
}

// The engine's own rules, each with its expected text.
TEST(PrintEngine, OwnRules)
{
    struct Rule {
        std::string got, want, why;
    } rules[] = {
        {ours("%+d", 5), "5", "plus flag prints no sign"},
        {ours("%+r", -5), "-5", "%r with plus is signed"},
        {ours("%r", -5), "4294967291", "%r is unsigned in the radix"},
        {ours("%05d", -42), "00-42", "pad before the sign"},
        {ours("%-05d", 42), "42000", "left-adjusted pad uses the pad character"},
        {ours("%#X", 255), "0xFF", "alternate form writes a lower-case x"},
        {ours("%#x", 0), "0", "no prefix for zero"},
        {ours("%.3d", 7), "7", "precision ignored for integers"},
        {ours("%p", static_cast<void *>(nullptr)), "0", "null pointer"},
        {ours("%p", reinterpret_cast<void *>(0xbeef)), "0xbeef", "pointer without width"},
        {ours("%16p", reinterpret_cast<void *>(0xbeef)), "            beef", "pointer with width: no 0x"},
        {ours("%.2f", 2.679), "2.67", "fractions are truncated"},
        {ours("%.0f", 2.9), "2", "precision 0: no point, truncated"},
        {ours("%f", -0.5), "-0.500000", "negative below one"},
        {ours("%10f|", 1.5), "1.500000|", "width ignored for f"},
        {ours("%.1e", 1500.0), "1.5e03", "no plus in the exponent"},
        {ours("%.1e", 0.015), "1.5e-02", "negative exponent"},
        {ours("%e", 0.0), "0.000000e00", "zero"},
        {ours("%e", -2.5), "-2.500000e00", "negative mantissa"},
        {ours("%e", INFINITY), "nan", "infinite value"},
        {ours("%f", NAN), "nan", "not a number"},
        {ours("%f", 1e300), "nan", "text longer than the work area"},
        {ours("%.200f", 1.5), "1.500000", "precision above 125 is 6"},
        {ours("%.2z0000000000d", 7), "7", "a precision of many zeros is capped"},
        {ours("%.1z00000000000000000000000000000000s", "abc"), "abc", "capped precision keeps the text whole"},
        {ours("%hd", 3), "%hd", "h is copied literally, no argument used"},
        {ours("%lllx%d", 7), "7", "three l print nothing and use no argument"},
        {ours("%n|%d", 4), "%n|4", "n is copied literally"},
        {ours("%*d|%d", 9), "%*d|9", "star is copied literally"},
        {ours("%5c|", 'a'), "a|", "width ignored for c"},
        {ours("%5%|"), "%|", "width ignored for %%"},
        {ours("%05s", "ab"), "000ab", "text padded with the pad character"},
        {ours("%s", static_cast<const char *>(nullptr)), "(null)", "missing text"},
        {ours("100%"), "100%", "a lone % at the end"},
        {ours("50%-"), "50%-", "a format ending inside a conversion"},
        {ours(nullptr), "(pcFmt null)\n", "missing format"},
    };
    for (const auto &r : rules)
        EXPECT_EQ(r.got, r.want) << r.why;
}

TEST(PrintEngine, BoundedAndMeasuredFormatting)
{
    char buf[8];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(Zos_SNPrintf(buf, 4, "%s", "abcdef"), 4);
    EXPECT_STREQ(buf, "abc");
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(Zos_SNPrintf(buf, 0, "%s", "abcdef"), 0);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(Zos_SNPrintf(buf, 8, "%d", 12), 2);
    EXPECT_STREQ(buf, "12");
    char big[64];
    EXPECT_EQ(Zos_SPrintf(big, "%s-%d", "ab", 5), 4);
    EXPECT_STREQ(big, "ab-5");
    // The radix of %r comes from the caller.
    struct Radix {
        static int32_t run(char *out, int radix, const char *fmt, ...)
        {
            va_list ap;
            va_start(ap, fmt);
            int32_t n = Zos_Kvprintf(fmt, nullptr, out, radix, ap);
            va_end(ap);
            out[n] = '\0';
            return n;
        }
    };
    Radix::run(big, 2, "%r", 5);
    EXPECT_STREQ(big, "101");
    Radix::run(big, 36, "%r", 35);
    EXPECT_STREQ(big, "z");
    Radix::run(big, 99, "%r", 35); // outside 2..36: decimal
    EXPECT_STREQ(big, "35");
}

// Every buffer size cuts a line with short and long literal runs, paddings
// and numbers where glibc cuts it, writes nothing past the terminator, and
// leaves a bounded context's cursor and room where the cut is; a caller's
// character function and the measuring call see the whole line.
TEST(PrintEngine, EveryBufferSizeCutsTheLineWhereGlibcDoes)
{
    static const char kFmt[] = "%6s: %5s: %10u task<%s:%u> rc=%d -- a literal run of more than sixteen "
                               "bytes %-12s|%08x|%lld|%s.";
    const char *longText = "a field text longer than sixteen bytes";
    auto ourLine = [&](char *buf, uint32_t size) {
        return Zos_SNPrintf(buf, size, kFmt, "ZOS", "INFO", 4242u, "MOD_MGR", 241u, -17, "peer", 0xbeefu,
                            -1234567890123LL, longText);
    };
    char full[512];
    const int len = snprintf(full, sizeof full, kFmt, "ZOS", "INFO", 4242u, "MOD_MGR", 241u, -17, "peer", 0xbeefu,
                             -1234567890123LL, longText);
    ASSERT_GT(len, 100);
    for (int size = 0; size <= len + 2; ++size) {
        char a[512], b[512];
        memset(a, '#', sizeof a);
        memset(b, '#', sizeof b);
        const int32_t n = ourLine(a, static_cast<uint32_t>(size));
        snprintf(b, static_cast<size_t>(size), kFmt, "ZOS", "INFO", 4242u, "MOD_MGR", 241u, -17, "peer", 0xbeefu,
                 -1234567890123LL, longText);
        EXPECT_EQ(n, std::min(len, size)) << size;
        EXPECT_EQ(std::string(a, sizeof a), std::string(b, sizeof b)) << size;
    }

    struct Run {
        static int32_t kv(const char *fmt, PFN_ZOSPRINTCHAR fn, void *ctx, ...)
        {
            va_list ap;
            va_start(ap, ctx);
            int32_t n = Zos_Kvprintf(fmt, fn, ctx, 10, ap);
            va_end(ap);
            return n;
        }
        static void collect(int32_t c, void *ctx) { static_cast<std::string *>(ctx)->push_back(static_cast<char>(c)); }
    };
    char cut[40];
    ST_ZOS_SNPRINTF_CTX ctx{cut, sizeof cut};
    EXPECT_EQ(Run::kv(kFmt, Zos_SnprintfFunc, &ctx, "ZOS", "INFO", 4242u, "MOD_MGR", 241u, -17, "peer", 0xbeefu,
                      -1234567890123LL, longText),
              len);
    EXPECT_EQ(ctx.pcCursor, cut + sizeof cut - 1);
    EXPECT_EQ(ctx.iRoom, 1u);
    EXPECT_EQ(std::string(cut, sizeof cut - 1), std::string(full, sizeof cut - 1));
    std::string seen;
    EXPECT_EQ(Run::kv(kFmt, Run::collect, &seen, "ZOS", "INFO", 4242u, "MOD_MGR", 241u, -17, "peer", 0xbeefu,
                      -1234567890123LL, longText),
              len);
    EXPECT_EQ(seen, full);
    EXPECT_EQ(Run::kv(kFmt, nullptr, nullptr, "ZOS", "INFO", 4242u, "MOD_MGR", 241u, -17, "peer", 0xbeefu,
                      -1234567890123LL, longText),
              len);
}

using PrintOut = wexo::test::ZosEnvTest;

TEST_F(PrintOut, AllocatedTexts)
{
    char *s = Zos_PrintStrFAlloc("%s=%d", "n", 10);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "n=10");
    Zos_PrintFree(s);
    EXPECT_EQ(Zos_PrintStrFAlloc("%s", ""), nullptr);
    EXPECT_EQ(Zos_PrintStrFAlloc(nullptr), nullptr);
    EXPECT_EQ(Zos_PrintStrAlloc(""), nullptr);
    EXPECT_EQ(Zos_PrintAlloc(0), nullptr);
    EXPECT_EQ(Zos_PrintAlloc(2147483647u), nullptr);
    char *sys = Zos_SysStrFAlloc("%05d", 42);
    ASSERT_NE(sys, nullptr);
    EXPECT_STREQ(sys, "00042");
    Zos_SysStrFree(sys);
    EXPECT_EQ(Zos_SysStrFAlloc("%s", ""), nullptr);
    EXPECT_TRUE(log_.has("SysStrFAlloc alloc mem."));
}

namespace {
std::string g_shown;
void show(const char *text) { g_shown += text; }
} // namespace

TEST_F(PrintOut, GoesToTheDisplayCallbackAndHonoursClose)
{
    g_shown.clear();
    Zos_CfgSetPrintDisp(show);
    EXPECT_EQ(Zos_Printf("before %d;", 1), 0u); // before init: straight to the callback
    ASSERT_EQ(Zos_PrintInit(), 0u);
    EXPECT_EQ(Zos_Printf("after %s;", "init"), 0u);
    EXPECT_EQ(Zos_Printf("%s", ""), 1u);
    Zos_PrintClose();
    EXPECT_EQ(Zos_Printf("closed;"), 0u);
    Zos_PrintOpen();
    std::string longText(1200, 'q');
    EXPECT_EQ(Zos_PrintNStr(longText.data(), static_cast<uint32_t>(longText.size())), 0u);
    EXPECT_EQ(Zos_PrintNStr(nullptr, 3), 1u);
    Zos_PrintDestroy();
    EXPECT_EQ(g_shown, "before 1;after init;" + longText);

    // Line accumulator: lines are emitted whole when the next piece would overflow.
    g_shown.clear();
    char line[512];
    char *text = nullptr;
    uint32_t pos = 0;
    ASSERT_EQ(Zos_PrintOutStart(line, &text, &pos), 0u);
    for (int i = 0; i < 100; ++i)
        Zos_PrintOutPutFmt(nullptr, line, &pos, "%04d,", i);
    Zos_PrintOutEnd(nullptr, text, pos);
    std::string want;
    for (int i = 0; i < 100; ++i) {
        char b[8];
        snprintf(b, sizeof b, "%04d,", i);
        want += b;
    }
    EXPECT_EQ(g_shown, want);
    EXPECT_EQ(Zos_PrintOutEnd(nullptr, text, 0), 1u);
    Zos_CfgSetPrintDisp(nullptr);
}

TEST_F(PrintOut, TextsComeFromThePrintPoolOnceSetUp)
{
    g_shown.clear();
    Zos_CfgSetPrintDisp(show);
    EXPECT_EQ(Zos_PrintDbgShow(), 1u); // no pool yet
    char *early = Zos_PrintStrAlloc("made before set-up");
    ASSERT_EQ(Zos_PrintInit(), 0u);
    auto *pool = static_cast<ST_ZOS_POOL *>(Zos_EnvLocate()->stPrint.pPool);
    ASSERT_NE(pool, nullptr);
    EXPECT_STREQ(pool->pcName, "zos print");
    EXPECT_EQ(Zos_PoolHoldD(pool, early), 0u);
    char *text = Zos_PrintStrFAlloc("%s-%d", "pooled", 7);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(Zos_PoolHoldD(pool, text), 1u);
    Zos_PrintFree(early); // back to the general allocator, not the pool

    g_shown.clear();
    ASSERT_EQ(Zos_PrintDbgShow(), 0u);
    EXPECT_NE(g_shown.find("    BUCKET      TOTAL       FREE  PEEK ALLOC    REQUEST    RELEASE\r\n"),
              std::string::npos);
    EXPECT_NE(g_shown.find("        32          2          1           1          1          0\r\n"),
              std::string::npos)
        << g_shown;
    EXPECT_NE(g_shown.find("      8192          0          0           0          0          0\r\n"),
              std::string::npos);
    EXPECT_NE(g_shown.find("Mem:    "), std::string::npos);

    // A text still held when printing stops keeps its pool until it is freed.
    Zos_PrintDestroy();
    EXPECT_STREQ(text, "pooled-7");
    Zos_PrintFree(text);
    ASSERT_EQ(Zos_PrintInit(), 0u);
    Zos_PrintDestroy();
    EXPECT_EQ(Zos_EnvLocate()->stPrint.pPool, nullptr);
    Zos_CfgSetPrintDisp(nullptr);
    EXPECT_FALSE(log_.has("PoolFree"));
}
