// wexo:sanitize
// Video statistics texts: the templates against golden texts built by a
// Python script, the value writers' placement and cutting, and random writes
// checked row by row with awk.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "mme/mme_internal.h"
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

// The string writer's bytes for each value length around its limits (16 at
// column 18, the room after the colon, beyond it) in rows whose value area
// starts at columns 10, 14, 16, 17 and 18 (row 18's label runs into it), each
// over a longer value written first; the rest of the text never moves.
TEST(MvdwStat, StringWriterBytesForEveryLengthAndValueColumn)
{
    std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string v100;
    while (v100.size() < 100)
        v100 += alphabet;
    v100.resize(100);
    const struct Case {
        unsigned row;
        size_t len;
        const char *want; // columns 0 to 33
    } cases[] = {
        {1, 0, "Sent Statistics:                  "},
        {1, 1, "Sent Statistics:  0               "},
        {1, 16, "Sent Statistics:  0123456789abcdef"},
        {1, 17, "Sent Statistics:0123456789abcdefg "},
        {1, 35, "Sent Statistics:0123456789abcdefgh"},
        {1, 36, "Sent Statistics:0123456789abcdefgh"},
        {1, 100, "Sent Statistics:0123456789abcdefgh"},
        {2, 0, "  Packets:                        "},
        {2, 1, "  Packets:        0               "},
        {2, 16, "  Packets:        0123456789abcdef"},
        {2, 17, "  Packets:0123456789abcdefg       "},
        {2, 35, "  Packets:0123456789abcdefghijklmn"},
        {2, 36, "  Packets:0123456789abcdefghijklmn"},
        {2, 100, "  Packets:0123456789abcdefghijklmn"},
        {6, 0, "  FPS/Key-F/SLI-F:                "},
        {6, 1, "  FPS/Key-F/SLI-F:0               "},
        {6, 16, "  FPS/Key-F/SLI-F:0123456789abcdef"},
        {6, 17, "  FPS/Key-F/SLI-F:0123456789abcdef"},
        {6, 35, "  FPS/Key-F/SLI-F:0123456789abcdef"},
        {6, 36, "  FPS/Key-F/SLI-F:0123456789abcdef"},
        {6, 100, "  FPS/Key-F/SLI-F:0123456789abcdef"},
        {8, 0, "  Bitrate(Total):                 "},
        {8, 1, "  Bitrate(Total): 0               "},
        {8, 16, "  Bitrate(Total): 0123456789abcdef"},
        {8, 17, "  Bitrate(Total):0123456789abcdefg"},
        {8, 35, "  Bitrate(Total):0123456789abcdefg"},
        {8, 36, "  Bitrate(Total):0123456789abcdefg"},
        {8, 100, "  Bitrate(Total):0123456789abcdefg"},
        {18, 0, "Received Statistic                "},
        {18, 1, "Received Statistic0               "},
        {18, 16, "Received Statistic0123456789abcdef"},
        {18, 17, "Received Statistic0123456789abcdef"},
        {18, 35, "Received Statistic0123456789abcdef"},
        {18, 36, "Received Statistic0123456789abcdef"},
        {18, 100, "Received Statistic0123456789abcdef"},
        {75, 0, "  Render Name:                    "},
        {75, 1, "  Render Name:    0               "},
        {75, 16, "  Render Name:    0123456789abcdef"},
        {75, 17, "  Render Name:0123456789abcdefg   "},
        {75, 35, "  Render Name:0123456789abcdefghij"},
        {75, 36, "  Render Name:0123456789abcdefghij"},
        {75, 100, "  Render Name:0123456789abcdefghij"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << ", " << c.len << " characters");
        std::string t = g_pcMvdwStatTemplate;
        Mvdw_StatPutValueStr(t.data(), c.row, v100.c_str());
        // A value in a buffer of its own size: the writer reads no further.
        std::vector<char> v(v100.begin(), v100.begin() + static_cast<long>(c.len));
        v.push_back('\0');
        Mvdw_StatPutValueStr(t.data(), c.row, v.data());
        EXPECT_EQ(row(t, static_cast<int>(c.row)), std::string(c.want) + "\r\n");
        std::string tmpl = g_pcMvdwStatTemplate;
        const size_t at = (c.row - 1) * MVDW_STAT_ROW;
        EXPECT_EQ(t.substr(0, at), tmpl.substr(0, at));
        EXPECT_EQ(t.substr(at + MVDW_STAT_ROW), tmpl.substr(at + MVDW_STAT_ROW));
    }
    // Row 0 and a missing text are left alone.
    std::string t = g_pcMvdwStatTemplate;
    Mvdw_StatPutValueStr(t.data(), 0, "x");
    EXPECT_EQ(t, g_pcMvdwStatTemplate);
    Mvdw_StatPutValueStr(nullptr, 1, "x");
    Mvdw_StatPutValueInt(nullptr, 1, 5);
    Mvdw_StatPutValueBool(nullptr, 1, 1);
}

// The row as the writer is meant to leave it, one column at a time: the first
// colon among columns 0 to 16 (none: the value area starts at 18), blanks to
// column 33, a value of up to 16 at column 18, a longer one after the colon
// cut to the room.
std::string plainPut(std::string r, const char *value)
{
    size_t a = 18;
    for (size_t c = 0; c <= 16; c++)
        if (r[c] == ':') {
            a = c + 1;
            break;
        }
    for (size_t c = a; c < 34; c++)
        r[c] = ' ';
    const std::string v = value ? value : "null";
    const size_t room = 34 - a;
    if (v.size() <= 16)
        r.replace(18, v.size(), v);
    else
        r.replace(a, std::min(v.size(), room), v.substr(0, std::min(v.size(), room)));
    return r;
}

// Three pages, the outer two unreadable: a value placed at the start of the
// middle page or ending on its last byte lies right beside a page that faults.
class GuardedPages {
public:
    GuardedPages() : m_page(static_cast<size_t>(sysconf(_SC_PAGESIZE)))
    {
        void *p = mmap(nullptr, 3 * m_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(p, MAP_FAILED);
        m_base = static_cast<char *>(p);
        EXPECT_EQ(mprotect(m_base, m_page, PROT_NONE), 0);
        EXPECT_EQ(mprotect(m_base + 2 * m_page, m_page, PROT_NONE), 0);
    }
    ~GuardedPages() { munmap(m_base, 3 * m_page); }
    GuardedPages(const GuardedPages &) = delete;
    GuardedPages &operator=(const GuardedPages &) = delete;

    // The value at this offset into the middle page, among bytes that are
    // neither zero nor blank (so a byte read past the end would show).
    const char *place(const std::string &v, size_t offset)
    {
        char *page = m_base + m_page;
        for (size_t i = 0; i < m_page; i++)
            page[i] = "J:#"[i % 3];
        std::memcpy(page + offset, v.c_str(), v.size() + 1);
        return page + offset;
    }
    size_t size() const { return m_page; }

private:
    size_t m_page;
    char *m_base = nullptr;
};

// The writer's paths this build and machine have: the one the library
// chose (-1) and each forced one (0 plain, 1 SSE2, 2 AVX-512).
std::vector<int> writerPaths()
{
    std::vector<int> paths{-1};
    for (int path = 0; path <= 2; path++)
        if (Mvdw_StatPutValueStrPath(path))
            paths.push_back(path);
    return paths;
}

void putVia(int path, char *text, unsigned row, const char *value)
{
    (path < 0 ? Mvdw_StatPutValueStr : Mvdw_StatPutValueStrPath(path))(text, row, value);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define MVDW_STAT_TEST_SAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MVDW_STAT_TEST_SAN 1
#endif

// The plain writer always; outside sanitizer builds on x86-64 the SSE2 one,
// and the AVX-512 one exactly where the processor has it.
TEST(MvdwStat, StringWriterHasThePathsOfThisMachine)
{
    EXPECT_NE(Mvdw_StatPutValueStrPath(0), nullptr);
    EXPECT_EQ(Mvdw_StatPutValueStrPath(3), nullptr);
    EXPECT_EQ(Mvdw_StatPutValueStrPath(-1), nullptr);
#if defined(__x86_64__) && !defined(MVDW_STAT_TEST_SAN)
    EXPECT_NE(Mvdw_StatPutValueStrPath(1), nullptr);
    __builtin_cpu_init();
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi2");
    EXPECT_EQ(Mvdw_StatPutValueStrPath(2) != nullptr, avx512);
#else
    EXPECT_EQ(Mvdw_StatPutValueStrPath(1), nullptr);
    EXPECT_EQ(Mvdw_StatPutValueStrPath(2), nullptr);
#endif
    for (int path : writerPaths()) {
        std::string t = g_pcMvdwStatTemplate;
        putVia(path, t.data(), 1, "x");
        EXPECT_EQ(t.substr(0, MVDW_STAT_ROW), std::string("Sent Statistics:  x") + std::string(15, ' ') + "\r\n")
            << path;
    }
}

// Every value length 0 to 40 and null, in rows whose first colon is at
// columns 0 to 17 or missing, over a value area full of other characters,
// with the value on the heap and at the edges of a page beside unreadable
// ones: the row equals the plain writer's, and no other byte moves; through
// each of the writer's paths.
TEST(MvdwStat, StringWriterMatchesAPlainWriterForEveryLengthColonAndPlace)
{
    for (int path : writerPaths()) {
        SCOPED_TRACE(testing::Message() << "path " << path);
        const int colonCols[] = {0, 1, 2, 5, 9, 12, 14, 15, 16, 17, -1};
        std::string text;
        for (int col : colonCols) {
            std::string r(34, '#');
            for (int c = 0; c < 34; c++)
                r[static_cast<size_t>(c)] = c < col ? static_cast<char>('A' + c) : c == col ? ':' : '#';
            if (col < 0)
                r.replace(0, 18, "NO COLON ANYWHERE@");
            text += r + "\r\n";
        }
        // Letters with and without the blank's bit, so that a blank merged into a
        // kept byte shows.
        std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ@[]^_0123456789a";
        GuardedPages pages;
        for (int len = -1; len <= 40; len++) { // -1: null
            const std::string v = len < 0 ? "" : alphabet.substr(0, static_cast<size_t>(len));
            const size_t need = v.size() + 1;
            const size_t offsets[] = {0, 1, 15, 16, 17, pages.size() - 32 - need, pages.size() - 33,
                                      pages.size() - 32, pages.size() - need};
            for (int place = -1; place < static_cast<int>(std::size(offsets)); place++) { // -1: heap
                if (place >= 0 && offsets[place] + need > pages.size())
                    continue;
                std::vector<char> heap(v.begin(), v.end());
                heap.push_back('\0');
                const char *value = len < 0 ? nullptr : place < 0 ? heap.data() : pages.place(v, offsets[place]);
                for (unsigned k = 1; k <= std::size(colonCols); k++) {
                    SCOPED_TRACE(testing::Message() << "length " << len << ", place " << place << ", colon column "
                                                    << colonCols[k - 1]);
                    std::string t = text;
                    putVia(path, t.data(), k, value);
                    const size_t at = (k - 1) * MVDW_STAT_ROW;
                    ASSERT_EQ(t.substr(at, MVDW_STAT_ROW), plainPut(text.substr(at, MVDW_STAT_ROW), value));
                    ASSERT_EQ(t.substr(0, at), text.substr(0, at));
                    ASSERT_EQ(t.substr(at + MVDW_STAT_ROW), text.substr(at + MVDW_STAT_ROW));
                }
            }
        }
    }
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
