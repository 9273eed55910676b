// wexo:sanitize
// The beauty filter's outside input without GL: its JSON parameter texts and
// setter ranges, and the PNG reader of its lookup tables against pictures
// written by Pillow.
#include "zez/ios/zez_gles2_beauty.h"

#include "tests/support/test_support.h"
#include "tests/zez/zez_test_util.h"

namespace {

using zez::ios::ZezGLES2Beauty;

// The framework builds a new fixture for each test, so parameters stored by one test cannot reach
// the other.
class BeautyInputTest : public zeztest::ZezTest {
protected:
    ZezGLES2Beauty beauty;
};

TEST_F(BeautyInputTest, StoresOnlyValidParameters)
{
    using P = ZezGLES2Beauty::Params;
    // Compares all eight fields, so a value that slips into a neighbouring parameter is caught as
    // well.
    auto same = [](P a, P b) {
        return a.constant == b.constant && a.hue == b.hue && a.sat == b.sat && a.smooth == b.smooth &&
               a.filter == b.filter && a.whiten == b.whiten && a.red == b.red && a.filterIndex == b.filterIndex;
    };
    beauty.Beauty_Strength(10, 20, 30, 40, 50, 60, 70);
    // Each value is judged alone: 150 is above 100, so the hue keeps 20 while the other six are
    // stored, and the call still returns 0.
    EXPECT_EQ(beauty.Beauty_Strength(1, 150, 3, 4, 5, 6, 7), 0);
    EXPECT_TRUE(same(beauty.params(), P{1, 20, 3, 4, 5, 6, 7, 1}));
    // The ends 0 and 100 are accepted. -1, 101 and -5 leave the earlier 1, 20 and 3 in place.
    beauty.Beauty_Strength(-1, 101, -5, 0, 100, 0, 0);
    EXPECT_TRUE(same(beauty.params(), P{1, 20, 3, 0, 100, 0, 0, 1}));

    struct Case {
        const char *json;
        P expect;
        // Text expected in exactly one log line, or null where the case checks no log.
        const char *log;
    } cases[] = {
        {R"({"hue":"70"})", {1, 70, 3, 0, 100, 0, 0, 1}, "hue invalid"},
        {R"({"constant":5,"saturation":200,"smooth":9,"redden":[1]})", {5, 70, 3, 9, 100, 0, 0, 1}, "redden invalid"},
        {R"({"whiten":12,"OpenAll":1,"whiten":99})", {0, 50, 50, 80, 50, 40, 0, 1}, nullptr},
        {R"({"filter":"x","unknown":{"hue":3}})", {0, 50, 50, 80, 50, 40, 0, 1}, "filter invalid"},
        {R"({"hue":)", {0, 50, 50, 80, 50, 40, 0, 1}, nullptr},
    };
    // The cases share one object and must run in this order, since each expectation builds on the
    // one before. A string "70" is stored although it is logged as invalid. OpenAll replaces the
    // whole set, so whiten ends at 40 and not at 12 or 99. The hue nested under an unknown key is
    // ignored, and cut-off JSON changes nothing.
    for (const Case &c : cases) {
        clearCaptured();
        EXPECT_EQ(beauty.ReadJson(c.json), 0);
        EXPECT_TRUE(same(beauty.params(), c.expect)) << c.json;
        if (c.log) {
            EXPECT_EQ(logsWith(c.log).size(), 1u) << c.json;
        }
    }
    // Picks 0 and 13 lie outside the range and give index 1; 12 and 5 are taken as they are.
    for (auto [pick, index] : {std::pair{0, 1}, {13, 1}, {12, 12}, {5, 5}}) {
        beauty.Filterselect(pick);
        EXPECT_EQ(beauty.params().filterIndex, index) << pick;
    }
}

TEST_F(BeautyInputTest, ReadsPngTablesAndRefusesBrokenFiles)
{
    std::string dir = wexo::test::binaryDir() + "/beauty_png_test";
    // The steps are chained with &&, so "ok" is printed only when every picture was written and
    // cut.png holds the first 60 bytes of rgb.png.
    auto made = wexo::test::runOracle(
        "mkdir -p " + wexo::test::shellQuote(dir) + " && cd " + wexo::test::shellQuote(dir) +
        " && /usr/bin/python3 -c \"from PIL import Image\n"
        "im = Image.new('RGB', (3, 2)); im.putdata([(1,2,3),(4,5,6),(7,8,9),(10,11,12),(13,14,15),(16,17,18)]);"
        " im.save('rgb.png'); Image.new('LA', (2, 2), (9, 128)).save('la.png');"
        " Image.new('L', (1, 5000)).save('tall.png')\" && head -c 60 rgb.png > cut.png && echo ok");
    ASSERT_EQ(made.out, "ok\n");
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(zez::ios::loadPngRgba(dir + "/rgb.png", rgba, w, h));
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    // RGB has no alpha, so each pixel gains 255 as its fourth byte: 3 x 2 pixels give 24 bytes.
    EXPECT_EQ(rgba, (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255, 13, 14, 15, 255,
                                          16, 17, 18, 255}));
    ASSERT_TRUE(zez::ios::loadPngRgba(dir + "/la.png", rgba, w, h)); // grey with alpha becomes RGBA
    EXPECT_EQ(std::vector<uint8_t>(rgba.begin(), rgba.begin() + 4), (std::vector<uint8_t>{9, 9, 9, 128}));
    // One file is cut short, one is a complete picture of 1 x 5000 pixels, and one does not exist.
    // All three must come back as false.
    for (const char *bad : {"cut.png", "tall.png", "missing.png"})
        EXPECT_FALSE(zez::ios::loadPngRgba(dir + "/" + bad, rgba, w, h)) << bad;
    // Starts like a PNG signature but goes on with zeros, so checking only the first four bytes
    // would not be enough to refuse it.
    const uint8_t junk[] = {0x89, 'P', 'N', 'G', 0, 0, 0, 0, 1, 2, 3};
    EXPECT_FALSE(zez::ios::decodePngRgba(junk, sizeof junk, rgba, w, h));
    EXPECT_FALSE(zez::ios::decodePngRgba(nullptr, 0, rgba, w, h));
}

} // namespace
