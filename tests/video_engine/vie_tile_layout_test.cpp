// Tile layouts: the documented cases, error codes as a table, and a
// brute-force property check over random canvases, tile counts and modes
// (tiles inside the canvas, no overlap where the mode promises it, levels
// consistent with each tile's pixel area).
// wexo:sanitize
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "video_engine/vie_tile_layout.h"

namespace {

using namespace ruvedor;
using Row = std::array<int, 8>;

// Column order is width, height, x, y, big factor, marker, level, alignment. A layout reads the
// source size from columns 0 and 1 and writes the placed size back into them, so a row serves one
// call and has to be rebuilt before the next.
Row tile(int w, int h, int big = 1, int marker = 0, int align = 0)
{
    return Row{w, h, 0, 0, big, marker, 0, align};
}

// Joins the rows into the single int array the layouts take. With extra above 0, that many 777
// guard values follow each row, so a wrong stride or a write past column 7 shows up.
std::vector<int> flat(const std::vector<Row>& rows, int extra = 0)
{
    std::vector<int> out;
    for (const Row& r : rows) {
        out.insert(out.end(), r.begin(), r.end());
        out.insert(out.end(), static_cast<size_t>(extra), 777);
    }
    return out;
}

// Row i starts at i * (8 + extra), so extra must be the number given to flat; with extra 2, row 1
// starts at index 10.
Row rowOf(const std::vector<int>& v, int i, int extra = 0)
{
    Row r;
    std::copy_n(v.begin() + i * (8 + extra), 8, r.begin());
    return r;
}

TEST(TileLayout, OneTileFitsAndConverts)
{
    std::vector<int> rows = flat({tile(640, 480, 1, 0, 1)});
    ASSERT_EQ(oneLayout(1280, 720, rows.data(), -1, true), 1);
    // The scale is min(1280 / 640, 720 / 480) = 1.5, giving 960 x 720 and x = (1280 - 960) / 2 =
    // 160. The area is 691200, the largest that still counts as level 3.
    EXPECT_EQ(rowOf(rows, 0), (Row{960, 720, 160, 0, 1, 0, 3, 1}));
    rows = flat({tile(640, 480, 1, 0, 1)});
    ASSERT_EQ(oneLayout(1280, 720, rows.data(), -1, false), 1);
    // The same placement in ten-thousandths of the canvas: 960 / 1280 is 7500 and 160 / 1280 is
    // 1250. The level still comes from the pixel area.
    EXPECT_EQ(rowOf(rows, 0), (Row{7500, 10000, 1250, 0, 1, 0, 3, 1}));
    // The entry point fits a single tile whatever the mode.
    for (int mode : {0, 1, 6, 13, 17, 18}) {
        rows = flat({tile(640, 480, 1, 0, 1)});
        EXPECT_EQ(IntellegenceAutoLayout(1280, 720, mode, 0, 0, 1, rows.data(), 0, false, 17), 1);
        EXPECT_EQ(rowOf(rows, 0), (Row{7500, 10000, 1250, 0, 1, 0, 3, 1})) << mode;
    }
}

TEST(TileLayout, OneTileInPixelsKeepsOrAnchorsY)
{
    // A wide source on a tall area: full width, height by aspect.
    std::vector<int> rows = flat({Row{1280, 720, 37, 55, 1, 0, 0, 0}});
    ASSERT_EQ(oneLayout(360, 640, rows.data(), 1, true), 1);
    // The height is 360 * 720 / 1280 = 202.5, cut to 202. The incoming x of 37 is replaced by 0,
    // and 360 * 202 = 72720 pixels is level 2.
    EXPECT_EQ(rowOf(rows, 0), (Row{360, 202, 0, 55, 1, 0, 2, 0}));  // y kept
    rows = flat({Row{1280, 720, 37, 55, 1, 0, 0, 0}});
    // The fourth argument decides y: 1 left the row's own 55 in place, 4 replaces it with 640 -
    // 202 = 438.
    ASSERT_EQ(oneLayout(360, 640, rows.data(), 4, true), 1);
    EXPECT_EQ(rowOf(rows, 0)[3], 640 - 202);  // bottom of the area
}

TEST(TileLayout, ErrorsAsTable)
{
    struct Case {
        const char* what;
        int w, h, mode, count;
        int expect;
    };
    const Case cases[] = {
        {"canvas 0 x 720", 0, 720, 0, 2, -1},   {"canvas 10001 x 720", 10001, 720, 0, 2, -1},
        {"canvas 1280 x 10001", 1280, 10001, 0, 2, -1}, {"no tiles", 1280, 720, 0, 0, -1},
        {"mode 19", 1280, 720, 19, 2, -2},       {"mode -1", 1280, 720, -1, 2, -2},
    };
    for (const Case& c : cases) {
        std::vector<int> rows = flat({tile(640, 480), tile(320, 240)});
        // The error text goes to stdout. gtest allows one capture at a time, so each case has to
        // collect its output before the next one starts.
        testing::internal::CaptureStdout();
        EXPECT_EQ(IntellegenceAutoLayout(c.w, c.h, c.mode, 0, 0, c.count, rows.data(), 0, false, 17),
                  c.expect)
            << c.what;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, c.expect == -1 ? "ERROR:illegal input\n" : "ERROR:illegal mode value\n")
            << c.what;
    }

    std::vector<int> rows = flat({tile(640, 480, 11), tile(320, 240)});
    EXPECT_EQ(bigSmallLayout(1280, 720, 2, rows.data(), 0), -4);
    rows = flat({tile(640, 480, 0), tile(320, 240)});
    EXPECT_EQ(bigSmallLayout(1280, 720, 2, rows.data(), 0), -4);

    struct Platform {
        int position, percent, margin, expect;
    };
    // The first line varies only the position and expects -5. The second keeps position 3 and
    // moves percent to 0 and 51, then margin to -1 and 51, expecting -6.
    const Platform platform[] = {
        {7, 20, 0, -5}, {6, 20, 0, -5}, {16, 20, 0, -5}, {-1, 20, 0, -5},
        {3, 0, 0, -6},  {3, 51, 0, -6}, {3, 20, -1, -6}, {3, 20, 51, -6},
    };
    for (const Platform& p : platform) {
        const int params[4] = {16, p.position, p.percent, p.margin};
        rows = flat({tile(1280, 720, 1, 1), tile(320, 240), tile(320, 240)});
        EXPECT_EQ(platformLayout(1280, 720, params, 3, rows.data(), 0), p.expect) << p.position;
        rows = flat({tile(1280, 720, 1, 1), tile(320, 240), tile(320, 240)});
        EXPECT_EQ(coverplatformLayout(1280, 720, params, 3, rows.data(), 0), p.expect) << p.position;
    }
    const int strip[4] = {16, 8, 20, 0};
    rows = flat({tile(320, 240)});
    EXPECT_EQ(adjCPLayout(1280, 720, strip, 1, rows.data(), 0), -5);

    // Sources without a size never divide by zero.
    rows = flat({tile(0, 0), tile(320, 240)});
    EXPECT_EQ(freeLayout(1280, 720, 2, rows.data(), 0, false), -3);
    EXPECT_EQ(oneLayout(1280, 720, rows.data(), -1, false), -3);
    // Here only the width is 0, which must be refused just like a source with neither side.
    rows = flat({tile(0, 480), tile(320, 240)});
    EXPECT_EQ(divideLayout(1280, 720, 2, rows.data(), 0, false), -3);
    // Alignment that rounds a tile away.
    rows = flat({tile(4000, 10, 1, 0, 2)});
    // Scaled to a width of 1280, a 4000 x 10 source is about 3 pixels high; alignment 2 rounds
    // that down to 0 and no tile is left to place.
    EXPECT_EQ(oneLayout(1280, 720, rows.data(), -1, false), -3);
}

TEST(TileLayout, FreeLayoutTwoTilesOnOneLine)
{
    std::vector<int> rows = flat({tile(640, 480), tile(640, 480)}, 2);
    // 480 / 720 is 6666.7 and 120 / 720 is 1666.7 ten-thousandths; both round up, hence 6667 and
    // 1667. The 307200 pixels of each tile are level 3.
    ASSERT_EQ(freeLayout(1280, 720, 2, rows.data(), 2, false), 2);
    // 640 x 480 side by side, centred vertically (y 120), in ten-thousandths.
    EXPECT_EQ(rowOf(rows, 0, 2), (Row{5000, 6667, 0, 1667, 1, 0, 3, 0}));
    EXPECT_EQ(rowOf(rows, 1, 2), (Row{5000, 6667, 5000, 1667, 1, 0, 3, 0}));
    // The extra integers after each row are left alone.
    EXPECT_EQ(rows[8], 777);
    // Index 19 is the last guard of row 1, since two rows take 2 * (8 + 2) integers.
    EXPECT_EQ(rows[19], 777);
}

TEST(TileLayout, SpeakerCornerIsOneTwentiethOfTheCanvas)
{
    struct Case {
        int align, w, h;
    };
    // One twentieth of 1280 x 720 is 46080 pixels; 284 x 160 comes to 45440 at the source's 16:9
    // shape. Alignment 1 trims the width to 280.
    for (const Case c : {Case{0, 284, 160}, Case{1, 280, 160}}) {
        std::vector<int> rows =
            flat({tile(1280, 720, 1, 1), tile(640, 360, 1, 0, c.align), tile(320, 240)});
        // The result counts visible tiles: the marked one and the corner, not the hidden third.
        ASSERT_EQ(speakerLayout(1280, 720, 3, rows.data(), 0), 2);
        const Row corner = rowOf(rows, 1);
        // Division rounded up, as the layout converts. For 284 of 1280, (2840000 + 1279) / 1280 is
        // 2219, and x = 996 gives 7782. Together they make 10001, the one unit of slack
        // checkInside allows.
        auto up = [](int v, int canvas) { return (v * 10000 + canvas - 1) / canvas; };
        EXPECT_EQ(corner[0], up(c.w, 1280));
        EXPECT_EQ(corner[1], up(c.h, 720));
        EXPECT_EQ(corner[2], up(1280 - c.w, 1280));
        EXPECT_EQ(corner[3], up(720 - c.h, 720));
        EXPECT_EQ(rowOf(rows, 0), (Row{10000, 10000, 0, 0, 1, 1, 4, 0}));
        EXPECT_EQ(rowOf(rows, 2)[0], 0);  // a later unmarked row is hidden
        EXPECT_EQ(rowOf(rows, 2)[1], 0);
    }
}

TEST(TileLayout, ScreenSubModeSwitchesToScreenShare)
{
    // A marked row with sub-mode 15 turns any mode into the screen-share
    // layout; 19 and 20 leave the mode alone.
    std::vector<int> rows = flat({tile(640, 480), tile(1920, 1080, 1, 1), tile(320, 240)});
    // The marked row is the middle one, so a layout that simply took row 0 would fail here.
    ASSERT_EQ(IntellegenceAutoLayout(1280, 720, 0, 15, 0, 3, rows.data(), 0, false, 17), 1);
    EXPECT_EQ(rowOf(rows, 0)[0], 0);
    EXPECT_EQ(rowOf(rows, 2)[1], 0);
    EXPECT_EQ(rowOf(rows, 1)[0], 10000);
    EXPECT_EQ(rowOf(rows, 1)[1], 10000);
    for (int sub : {19, 20}) {
        rows = flat({tile(640, 480), tile(1920, 1080, 1, 1), tile(320, 240)});
        ASSERT_EQ(IntellegenceAutoLayout(1280, 720, 0, sub, 0, 3, rows.data(), 0, false, 17), 3);
        EXPECT_GT(rowOf(rows, 0)[0], 0) << sub;
    }
}

TEST(TileLayout, PlatformPercentBelowTenActsAsTen)
{
    // Hands back all the rows, so the comparisons below cover the position, size and level of each
    // tile.
    auto run = [](int percent) {
        const int params[4] = {16, 3, percent, 0};
        std::vector<int> rows =
            flat({tile(1280, 720, 1, 1), tile(640, 480), tile(640, 480), tile(320, 240)});
        EXPECT_EQ(platformLayout(1280, 720, params, 4, rows.data(), 0), 4);
        return rows;
    };
    EXPECT_EQ(run(5), run(10));
    // Without this check the one above would also pass if percent were ignored.
    EXPECT_NE(run(20), run(10));
}

TEST(TileLayout, BigSmallWithoutBigTileIsFreeLayoutWithFlag)
{
    // Each big factor is 1, which is what counts as having no big tile.
    const std::vector<Row> in = {tile(640, 480), tile(640, 360), tile(320, 240)};
    std::vector<int> a = flat(in), b = flat(in);
    EXPECT_EQ(bigSmallLayout(1280, 720, 3, a.data(), 0), 3);
    EXPECT_EQ(freeLayout(1280, 720, 3, b.data(), 0, true), 3);
    EXPECT_EQ(a, b);
}

// Distinct line tops and the number of tiles on each.
std::vector<int> lineCounts(const std::vector<int>& rows, int count)
{
    // Tiles share a line only when their y is exactly equal, which suits the equal sources the
    // caller uses. Rows must lie 8 integers apart, without guards.
    std::vector<std::pair<int, int>> ys;
    for (int i = 0; i < count; ++i) {
        int y = rows[i * 8 + 3];
        auto it = std::find_if(ys.begin(), ys.end(), [&](auto& p) { return p.first == y; });
        if (it == ys.end())
            ys.push_back({y, 1});
        else
            ++it->second;
    }
    // Pairs sort by y first, so the counts come out from top to bottom.
    std::sort(ys.begin(), ys.end());
    std::vector<int> out;
    for (auto& p : ys)
        out.push_back(p.second);
    return out;
}

TEST(TileLayout, DivideDealsCellsShortLineFirst)
{
    struct Case {
        int count;
        std::vector<int> lines;
    };
    // Leftover tiles form a shorter top line: 5 is 2 + 3 and 13 is 1 + 3 * 4, while 4 and 9 fill
    // their lines evenly.
    for (const Case& c : {Case{5, {2, 3}}, Case{13, {1, 4, 4, 4}}, Case{4, {2, 2}}, Case{9, {3, 3, 3}}}) {
        std::vector<Row> in(static_cast<size_t>(c.count), tile(1280, 720));
        std::vector<int> rows = flat(in);
        ASSERT_EQ(divideLayout(1280, 720, c.count, rows.data(), 0, false), c.count);
        EXPECT_EQ(lineCounts(rows, c.count), c.lines) << c.count;
    }
}

// ---- properties over random inputs ---------------------------------------

struct Rect {
    long x0, y0, x1, y1;  // in pixels, scaled back from ten-thousandths
};

// gtest builds a new fixture for each test, so both tests start from the same seed and draws added
// to one do not shift the other.
class Properties : public testing::Test {
protected:
    std::mt19937 rng{20261219};
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    // One alignment for all tiles, as the merging encoder gives them: with
    // mixed alignments a line of rounded-down tiles can sit up to 15 pixels
    // into the next.
    std::vector<Row> randomTiles(int n, int markers)
    {
        const int align = pick(0, 2);
        std::vector<Row> out;
        const int sizes[][2] = {{1280, 720}, {640, 480}, {720, 1280}, {320, 240}, {1920, 1080},
                                {480, 640}, {352, 288}, {176, 144}};
        for (int i = 0; i < n; ++i) {
            // The bound 7 is the last index of sizes and has to follow its length.
            const auto& s = sizes[pick(0, 7)];
            // Marked tiles come first, so a markers value of 1 marks tile 0.
            out.push_back(tile(s[0], s[1], 1, i < markers ? 1 : 0, align));
        }
        return out;
    }
};

// Every visible tile inside the canvas (ten-thousandths rounded up: one unit
// of slack), level matching its area within that rounding.
void checkInside(const std::vector<int>& rows, int count, int W, int H, const std::string& what)
{
    for (int i = 0; i < count; ++i) {
        const int* r = &rows[i * 8];
        // Only 0 x 0 means hidden; a row with a single zero side goes on and fails below.
        if (r[0] == 0 && r[1] == 0)
            continue;
        ASSERT_GE(r[0], 1) << what;
        ASSERT_GE(r[1], 1) << what;
        ASSERT_GE(r[2], 0) << what;
        ASSERT_GE(r[3], 0) << what;
        ASSERT_LE(r[2] + r[0], 10001) << what << " tile " << i;
        ASSERT_LE(r[3] + r[1], 10001) << what << " tile " << i;
        // Pixel area bounds from ten-thousandths rounded up.
        const double wHi = r[0] * W / 10000.0, wLo = (r[0] - 1) * W / 10000.0;
        // A value v stands for a length above v - 1 and up to v ten-thousandths, so the true area
        // lies between wLo * hLo and wHi * hHi.
        const double hHi = r[1] * H / 10000.0, hLo = (r[1] - 1) * H / 10000.0;
        // Each threshold is four times the one before, and an area equal to a threshold belongs to
        // the lower level.
        auto level = [](double a) { return a <= 43200 ? 1 : a <= 172800 ? 2 : a <= 691200 ? 3 : 4; };
        // Near a threshold the two bounds can give different levels, and either is accepted. A
        // failed ASSERT_ leaves only this helper, so the caller goes on to its next check.
        ASSERT_GE(r[6], level(wLo * hLo)) << what;
        ASSERT_LE(r[6], level(wHi * hHi)) << what;
    }
}

// No two visible tiles overlap by more than the rounding unit.
void checkDisjoint(const std::vector<int>& rows, const std::vector<int>& which, const std::string& what)
{
    for (size_t a = 0; a < which.size(); ++a)
        for (size_t b = a + 1; b < which.size(); ++b) {
            const int* p = &rows[which[a] * 8];
            const int* q = &rows[which[b] * 8];
            // Rounding up can push neighbours one unit together: 426-pixel tiles on a 1280 canvas
            // are 3329 wide, so the second ends at 3329 + 3329 = 6658 while the third starts at
            // 6657.
            const int ox = std::min(p[2] + p[0], q[2] + q[0]) - std::max(p[2], q[2]);
            const int oy = std::min(p[3] + p[1], q[3] + q[1]) - std::max(p[3], q[3]);
            // Both axes must overlap, since tiles on one line share their whole height without
            // touching.
            ASSERT_FALSE(ox > 1 && oy > 1) << what << ": tiles " << which[a] << " and " << which[b];
        }
}

TEST_F(Properties, RandomLayoutsStayInsideAndApart)
{
    for (int round = 0; round < 3000; ++round) {
        const int W = pick(64, 3840), H = pick(64, 2160);
        const int n = pick(2, 16);
        const int mode = pick(0, 18);
        // Modes 15 to 18 get tile 0 marked; the others run without a marker.
        const int markers = mode == 15 || mode == 17 || mode == 18 || mode == 16 ? 1 : 0;
        std::vector<Row> in = randomTiles(n, markers);
        std::vector<int> rows = flat(in);
        // The text holds the inputs of the round, so a failure can be rebuilt as a fixed case.
        std::string what = "round " + std::to_string(round) + " mode " + std::to_string(mode) +
                           " " + std::to_string(W) + "x" + std::to_string(H) + " tiles";
        for (const Row& t : in)
            what += " " + std::to_string(t[0]) + "x" + std::to_string(t[1]) + ":align=" +
                    std::to_string(t[7]) + (t[5] ? ":mark" : "");
        // Both -1 and n name no tile, so out-of-range speakers are covered as well.
        const int speaker = pick(-1, n), param = pick(1, 50);
        const bool flag = pick(0, 1) == 1;
        what += " speaker " + std::to_string(speaker) + " param " + std::to_string(param) +
                (flag ? " flag" : "");
        const int r =
            IntellegenceAutoLayout(W, H, mode, 0, speaker, n, rows.data(), 0, flag, param);
        if (r < 1)
            continue;  // a failed layout is the caller's to handle; it must not crash
        checkInside(rows, n, W, H, what);
        // Hidden tiles can stay in this list: with a width of 0 their overlap never rises above 0.
        std::vector<int> all(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            all[i] = i;
        // Tiles of the side-by-side layouts never overlap; the platform
        // and overlay modes put small tiles over the marked ones.
        if (mode <= 10 || mode == 13 || mode == 14)
            checkDisjoint(rows, all, what);
        // Mode 16 leaves its marked tile out, as the small ones may lie on it; modes 11 and 12
        // were given no marker.
        if (mode == 16 || mode == 11 || mode == 12) {
            std::vector<int> small;
            for (int i = 0; i < n; ++i)
                if (rows[i * 8 + 5] != 1)
                    small.push_back(i);
            checkDisjoint(rows, small, what);
        }
    }
}

TEST_F(Properties, LayoutsFailCleanlyOnHostileRows)
{
    // Huge, tiny and negative sources, odd alignments and big factors.
    for (int round = 0; round < 3000; ++round) {
        const int n = pick(1, 12);
        std::vector<int> rows;
        for (int i = 0; i < n; ++i) {
            // Sides reach 2^30, where a product such as width * 10000 no longer fits in 32 bits.
            const int v[8] = {pick(-5, 1 << 30), pick(-5, 1 << 30), pick(-9, 9), pick(-9, 9),
                              pick(-1, 12), pick(0, 1), pick(-9, 9), pick(-1, 3)};
            rows.insert(rows.end(), v, v + 8);
        }
        // Nothing is compared: the test fails only if a call crashes or a sanitizer in the build
        // reports. Modes run from -1 to 20, past both ends of the valid 0 to 18.
        IntellegenceAutoLayout(pick(1, 10000), pick(1, 10000), pick(-1, 20), pick(0, 20),
                               pick(-2, 14), n, rows.data(), 0, pick(0, 1) == 1, pick(-5, 60));
    }
}

}  // namespace
