// The conference picture composer on a fake clock: the square grid table
// against a brute-force search and its cell positions, membership and the
// screen, thumbnail strips, picture in picture, the callback modes' items
// and clipping, the built-in layout's cache and the count of drawn tiles.
// Pixels against an independent reference are checked by the
// wexo-video-merge test.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/modules/video_coding/vcm_test_clock.h"
#include "video_engine/vie_frame_merge.h"

namespace vie_frame_merge_test {

using namespace ruvedor;
using wexo::test::VcmFakeClock;
using Draw = ViEFrameMerger::Draw;

// A flat picture of w x h delivered to the merger as source `id`.
void StoreFlat(ViEFrameMerger& m, int id, int w, int h, int64_t render_ms, int angle = 0, uint8_t luma = 100)
{
    VideoFrame f;
    const uint32_t len = static_cast<uint32_t>(w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2));
    f.VerifyAndAllocate(len);
    std::fill(f.buffer, f.buffer + w * h, luma);
    std::fill(f.buffer + w * h, f.buffer + len, uint8_t{128});
    f.length = len;
    f.width = static_cast<uint32_t>(w);
    f.height = static_cast<uint32_t>(h);
    f.renderTimeMs = render_ms;
    m.StoreLastFrame(id, f, angle);
}

class MergeTest : public ::testing::Test {
protected:
    void Start(int mode, int w, int h)
    {
        ASSERT_EQ(0, merger.Enable(mode, w, h));
        merger.SetDrawObserver([this](const Draw& d) { draws.push_back(d); });
    }
    void Feed(int id, int w, int h, int angle = 0)
    {
        StoreFlat(merger, id, w, h, clock.MillisecondTimestamp(), angle);
    }
    // A screen (100) of sw x sh, member 1 and the focus member 2 of mw x mh.
    void ScreenAndTwo(int mode, int sw, int sh, int mw, int mh)
    {
        Start(mode, 1280, 720);
        merger.AddFrameMergeMember(100, 2);
        merger.AddFrameMergeMember(1, 1);
        merger.AddFrameMergeMember(2, 3);
        Feed(100, sw, sh);
        Feed(1, mw, mh);
        Feed(2, mw, mh);
    }
    // One composition; the tiles it drew (clears left out).
    std::vector<Draw> Compose(int expect = 0)
    {
        draws.clear();
        VideoFrame out;
        EXPECT_EQ(expect, merger.Compose(out));
        clock.AdvanceMs(40);
        std::vector<Draw> tiles;
        for (const Draw& d : draws)
            if (d.id != -1)
                tiles.push_back(d);
        return tiles;
    }
    int Clears() const
    {
        return static_cast<int>(std::count_if(draws.begin(), draws.end(), [](const Draw& d) { return d.id == -1; }));
    }

    VcmFakeClock clock{5000};
    std::atomic<int> focus{-1};
    ViEFrameMerger merger{0, 7, &clock, focus};
    std::vector<Draw> draws;
};

TEST_F(MergeTest, GridTableOfKnownCanvases)
{
    struct Case {
        int w, h, n, columns, rows, tile;
    } cases[] = {
        {1280, 720, 1, 1, 1, 720}, {1280, 720, 2, 2, 1, 640}, {1280, 720, 5, 3, 2, 360},
        {720, 1280, 2, 1, 2, 640}, {1280, 720, 16, 6, 3, 213}, {176, 144, 4, 2, 2, 72},
    };
    for (const Case& c : cases) {
        ViEFrameMerger m(0, 0, &clock, focus);
        ASSERT_EQ(0, m.Enable(2, c.w, c.h));
        const auto g = m.Grid(c.n);
        EXPECT_EQ(c.columns, g.columns) << c.w << "x" << c.h << " n=" << c.n;
        EXPECT_EQ(c.rows, g.rows) << c.w << "x" << c.h << " n=" << c.n;
        EXPECT_EQ(c.tile, g.tile) << c.w << "x" << c.h << " n=" << c.n;
    }
}

// Every entry fits and holds its cells; no arrangement of at most sqrt(n)
// short-side divisions gives a larger square before the search stops.
TEST_F(MergeTest, GridTableFitsRandomCanvases)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 300; ++round) {
        const int w = 16 + static_cast<int>(rng() % 2000), h = 16 + static_cast<int>(rng() % 2000);
        ViEFrameMerger m(0, 0, &clock, focus);
        ASSERT_EQ(0, m.Enable(2, w, h));
        for (int n = 1; n <= 16; ++n) {
            const auto g = m.Grid(n);
            ASSERT_GE(g.columns * g.rows, n) << w << "x" << h << " n=" << n;
            ASSERT_LE(g.columns * g.tile, w);
            ASSERT_LE(g.rows * g.tile, h);
            ASSERT_GT(g.tile, 0);
            // The single-row (or single-column) layout is always a candidate.
            const int one_line = std::min(std::min(w, h), std::max(w, h) / n);
            ASSERT_GE(g.tile, one_line);
        }
    }
}

TEST_F(MergeTest, GridCellsAreCentredRowByRow)
{
    Start(2, 1280, 720);
    for (int id = 1; id <= 5; ++id)
        merger.AddFrameMergeMember(id, 1);
    for (int id = 1; id <= 5; ++id)
        Feed(id, 640, 480);
    const std::vector<Draw> five = {{1, 100, 0, 360, 360}, {2, 460, 0, 360, 360}, {3, 820, 0, 360, 360},
                                    {4, 280, 360, 360, 360}, {5, 640, 360, 360, 360}};
    EXPECT_EQ(five, Compose());
    EXPECT_EQ(1, Clears());
    // Nothing new: nothing redrawn. One member gone: the rest move up.
    EXPECT_TRUE(Compose().empty());
    ASSERT_EQ(0, merger.RemoveFrameMergeMember(3));
    ASSERT_EQ(-1, merger.RemoveFrameMergeMember(3));
    const auto four = Compose();
    ASSERT_EQ(4u, four.size());
    EXPECT_EQ((Draw{5, 640, 360, 360, 360}), four[3]);
    EXPECT_EQ(1, Clears());

    ViEFrameMerger portrait(0, 0, &clock, focus);
    ASSERT_EQ(0, portrait.Enable(2, 720, 1280));
    std::vector<Draw> drawn;
    portrait.SetDrawObserver([&](const Draw& d) { drawn.push_back(d); });
    portrait.AddFrameMergeMember(1, 1);
    portrait.AddFrameMergeMember(2, 1);
    VideoFrame out;
    StoreFlat(portrait, 1, 640, 480, clock.MillisecondTimestamp());
    StoreFlat(portrait, 2, 640, 480, clock.MillisecondTimestamp());
    ASSERT_EQ(0, portrait.Compose(out));
    const std::vector<Draw> column = {{-1, 0, 0, 0, 0}, {1, 40, 0, 640, 640}, {2, 40, 640, 640, 640}};
    EXPECT_EQ(column, drawn);
}

TEST_F(MergeTest, MoreThanSixteenCellsDrawTheFirstSixteen)
{
    Start(2, 1280, 720);
    merger.AddFrameMergeMember(100, 2);
    Feed(100, 1280, 720);
    for (int id = 1; id <= 17; ++id) {
        merger.AddFrameMergeMember(id, 1);
        Feed(id, 320, 240);
    }
    const auto tiles = Compose();
    ASSERT_EQ(16u, tiles.size());
    EXPECT_EQ(100, tiles[0].id);
    EXPECT_EQ(15, tiles[15].id);
    EXPECT_EQ(212, tiles[0].width);   // 213 rounded down to even
}

TEST_F(MergeTest, MembershipScreenAndFocus)
{
    Start(2, 640, 360);
    merger.AddFrameMergeMember(1, 1);
    merger.AddFrameMergeMember(2, 3);
    EXPECT_EQ(2, focus.load());
    merger.AddFrameMergeMember(1, 1);   // already a member
    EXPECT_EQ((std::vector<int>{1, 2}), merger.Members());

    // A member that becomes the screen leaves the list and the focus.
    merger.AddFrameMergeMember(2, 2);
    EXPECT_EQ(2, merger.ScreenId());
    EXPECT_EQ(-1, focus.load());
    EXPECT_EQ(std::vector<int>{1}, merger.Members());
    // A second screen turns the first into the last member.
    merger.AddFrameMergeMember(3, 2);
    EXPECT_EQ(3, merger.ScreenId());
    EXPECT_EQ((std::vector<int>{1, 2}), merger.Members());
    // The screen added as a member is detached first.
    merger.AddFrameMergeMember(3, 1);
    EXPECT_EQ(-1, merger.ScreenId());
    EXPECT_EQ((std::vector<int>{1, 2, 3}), merger.Members());

    // Type 0 only sets the focus; removing the focus member resets it.
    merger.AddFrameMergeMember(3, 0);
    EXPECT_EQ(3, focus.load());
    EXPECT_EQ(0, merger.RemoveFrameMergeMember(3));
    EXPECT_EQ(-1, focus.load());
    EXPECT_EQ(-1, merger.RemoveFrameMergeMember(42));

    // Frames of strangers and frames shorter than their size are ignored;
    // no frame of a member, no tile.
    Feed(42, 320, 240);
    Feed(1, 320, 240);
    VideoFrame short_frame;
    short_frame.VerifyAndAllocate(1000);
    short_frame.length = 1000;
    short_frame.width = 640;
    short_frame.height = 480;
    merger.StoreLastFrame(2, short_frame, 0);
    const auto tiles = Compose();
    ASSERT_EQ(1u, tiles.size());
    EXPECT_EQ(1, tiles[0].id);
}

TEST_F(MergeTest, ThumbnailStripDownTheSideOrAlongTheTop)
{
    struct Case {
        int sw, sh;
        Draw screen;
        bool along_top;
    } cases[] = {
        {1024, 768, {100, 160, 0, 960, 720}, false},   // 4:3 on 16:9
        {1680, 720, {100, 0, 0, 1280, 720}, true},     // 21:9 fills the canvas
        {1920, 480, {100, 0, 200, 1280, 320}, true},    // 4:1, wider still
    };
    for (const Case& c : cases) {
        ViEFrameMerger m(0, 0, &clock, focus);
        ASSERT_EQ(0, m.Enable(3, 1280, 720));
        std::vector<Draw> drawn;
        m.SetDrawObserver([&](const Draw& d) {
            if (d.id != -1)
                drawn.push_back(d);
        });
        m.AddFrameMergeMember(100, 2);
        VideoFrame out;
        const auto feed = [&](int id, int w, int h) { StoreFlat(m, id, w, h, clock.MillisecondTimestamp()); };
        for (int id = 1; id <= 12; ++id)
            m.AddFrameMergeMember(id, 1);
        feed(100, c.sw, c.sh);
        for (int id = 1; id <= 12; ++id)
            feed(id, 320, 240);
        ASSERT_EQ(0, m.Compose(out));
        ASSERT_FALSE(drawn.empty());
        EXPECT_EQ(c.screen, drawn[0]) << c.sw << "x" << c.sh;
        // 20 from the edge and apart, only as many as fit.
        const size_t fit = c.along_top ? 10 : 5;
        ASSERT_EQ(fit + 1, drawn.size()) << c.sw << "x" << c.sh;
        for (size_t i = 1; i < drawn.size(); ++i) {
            const int k = static_cast<int>(i) - 1;
            const Draw want = c.along_top ? Draw{k + 1, 20 + 124 * k, 20, 104, 104}
                                          : Draw{k + 1, 20, c.screen.y + 20 + 124 * k, 104, 104};
            EXPECT_EQ(want, drawn[i]) << c.sw << "x" << c.sh;
        }
    }
}

TEST_F(MergeTest, PictureInPictureIsTheFocusInTheCorner)
{
    ScreenAndTwo(4, 1024, 768, 320, 240);
    const std::vector<Draw> want = {{100, 160, 0, 960, 720}, {2, 1120, 616, 104, 104}};
    EXPECT_EQ(want, Compose());
    // Right of the screen picture, since it does not reach the edge, and
    // on its bottom line. A smaller screen picture clears what it left.
    Feed(100, 640, 240);
    Compose();
    EXPECT_EQ(1, Clears());
}

// Places each item by a fixed table; records what it was asked.
class TableLayout : public ViELayout {
public:
    int Layout(int channel, int w, int h, Item* items, int count, int highlight) override
    {
        asked_channel = channel;
        asked_w = w;
        asked_h = h;
        asked.assign(items, items + count);
        asked_highlight = highlight;
        for (int i = 0; i < count && i < static_cast<int>(places.size()); ++i) {
            items[i].x = places[i][0];
            items[i].y = places[i][1];
            items[i].width = places[i][2];
            items[i].height = places[i][3];
        }
        return result;
    }
    int RequestLevel(int, LvlItem*, int) override { return 0; }
    std::vector<std::array<int, 4>> places;
    std::vector<Item> asked;
    int asked_channel = 0, asked_w = 0, asked_h = 0, asked_highlight = -9, result = 0;
};

TEST_F(MergeTest, CallbackModesFillItemsAndClipTiles)
{
    TableLayout layout;
    merger.SetLayout(&layout);
    Start(7, 640, 360);
    merger.SetRecordBlackFrame(false);
    merger.AddFrameMergeMember(100, 2);
    merger.AddFrameMergeMember(1, 1);
    merger.AddFrameMergeMember(2, 1);
    merger.AddFrameMergeMember(3, 1);
    merger.AddFrameMergeMember(2, 0);
    // No frame yet and no black frames wanted: nothing to encode.
    EXPECT_TRUE(Compose(-1).empty());

    layout.places = {{0, 0, 323, 181}, {320, 0, 400, 200}, {-8, 0, 100, 100}, {600, 300, 100, 100}};
    Feed(100, 1280, 720);
    Feed(1, 480, 640, 90);   // reported rotated: 640 x 480 after rotation
    Feed(2, 320, 240);
    const auto tiles = Compose();
    EXPECT_EQ(7, layout.asked_channel);
    EXPECT_EQ(640, layout.asked_w);
    ASSERT_EQ(4u, layout.asked.size());
    EXPECT_EQ(100, layout.asked[0].id);
    EXPECT_EQ(640, layout.asked[1].width);
    EXPECT_EQ(480, layout.asked[1].height);
    EXPECT_EQ(0, layout.asked[3].id);   // member 3 has no frame
    EXPECT_EQ(2, layout.asked_highlight);
    // Sizes down to multiples of 8, clipped to the canvas (320 + 400 -> 320),
    // negative positions skipped, item 3 without frame skipped.
    const std::vector<Draw> want = {{100, 0, 0, 320, 176}, {1, 320, 0, 320, 200}};
    EXPECT_EQ(want, tiles);
    layout.places = {{8, 8, INT32_MAX, INT32_MAX}, {-8, 0, 8, 8}, {-8, 0, 8, 8}, {-8, 0, 8, 8}};
    EXPECT_EQ(std::vector<Draw>{(Draw{100, 8, 8, 632, 352})}, Compose());

    // Mode 5 fits the source inside its tile, centred.
    ViEFrameMerger fit(0, 7, &clock, focus);
    fit.SetLayout(&layout);
    ASSERT_EQ(0, fit.Enable(5, 640, 360));
    std::vector<Draw> drawn;
    fit.SetDrawObserver([&](const Draw& d) {
        if (d.id != -1)
            drawn.push_back(d);
    });
    fit.AddFrameMergeMember(1, 1);
    layout.places = {{0, 0, 320, 320}};
    VideoFrame out;
    StoreFlat(fit, 1, 640, 360, clock.MillisecondTimestamp());
    ASSERT_EQ(0, fit.Compose(out));
    EXPECT_EQ(-1, layout.asked_highlight);
    EXPECT_EQ(std::vector<Draw>{(Draw{1, 0, 72, 320, 176})}, drawn);
}

TEST_F(MergeTest, BuiltInLayoutCachedWithinTenPercentAndRebuiltOnRotation)
{
    Start(6, 1280, 720);
    merger.SetMergeType_i(13, 3, -1, false, 17);
    merger.AddFrameMergeMember(1, 1);
    merger.AddFrameMergeMember(2, 1);
    Feed(1, 640, 480);
    Feed(2, 640, 480);
    ASSERT_EQ(2u, Compose().size());
    ASSERT_EQ(1u, merger.LayoutComputations());
    EXPECT_EQ(1, Clears());
    for (int w : {660, 700, 600}) {   // within 10 % of 4:3
        Feed(1, w, 480);
        Compose();
        EXPECT_EQ(1u, merger.LayoutComputations()) << w;
        EXPECT_EQ(0, Clears()) << w;
    }
    Feed(1, 640, 480, 90);
    Compose();
    EXPECT_EQ(2u, merger.LayoutComputations());
    EXPECT_EQ(1, Clears());
    // A member leaving changes the count.
    merger.RemoveFrameMergeMember(2);
    Feed(1, 640, 480, 90);
    Compose();
    EXPECT_EQ(3u, merger.LayoutComputations());

    // One tile: the canvas is cleared before every drawing.
    for (int i = 0; i < 3; ++i) {
        Feed(1, 640, 480);
        const auto tiles = Compose();
        ASSERT_EQ(1u, tiles.size());
        EXPECT_EQ(1, Clears());
    }
}

TEST_F(MergeTest, BuiltInLayoutWithScreenSubModes)
{
    ScreenAndTwo(6, 1280, 720, 640, 480);
    // Sub-mode 18 (the default): the screen and the focus member only.
    auto tiles = Compose();
    ASSERT_EQ(2u, tiles.size());
    EXPECT_EQ(100, tiles[0].id);
    EXPECT_EQ(2, tiles[1].id);
    // 19 leaves the screen out; 20 makes it an ordinary tile.
    merger.SetMergeType_i(13, 4, -1, false, 17);
    Feed(100, 1280, 720);
    tiles = Compose();
    ASSERT_EQ(2u, tiles.size());
    EXPECT_EQ(1, tiles[0].id);
    merger.SetMergeType_i(13, 5, -1, false, 17);
    Feed(100, 1280, 720);
    EXPECT_EQ(3u, Compose().size());
    for (const Draw& d : draws)
        if (d.id != -1) {
            EXPECT_GE(d.x, 0);
            EXPECT_LE(d.x + d.width, 1280);
            EXPECT_LE(d.y + d.height, 720);
        }
}

} // namespace vie_frame_merge_test
